// AVI files with video through the media file module, the AVI recorder and the AVI player:
// streams and codecs as written and read back, the recorder's interleaving, queue limits and
// frame-rate rounding, and the player's due times and pictures.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>

#include <chrono>
#include <thread>

#include "media/coding/audio_frame.h"
#include "media/file/avi_file.h"
#include "media/file/avi_recorder.h"
#include "media/file/avi_test_util.h"
#include "media/file/file_player.h"
#include "media/file/file_recorder.h"
#include "media/file/file_test_util.h"
#include "media/system/tick_util.h"
#include "media/system/trace_capture.h"
#include "media/video/video_coding_bridge.h"
#include "media/video/video_test_util.h"

namespace dederi {
namespace {

using file_test::Bytes;
using file_test::ReadStream;
using video_test::MakePicture;

// One byte a sample, so the 80-sample packet is 10 ms and 80 bytes at 8 kHz. The tests count on
// that when they pass 80-byte blocks and equate one block with 10 ms.
CodecInst Pcmu() {
  CodecInst c{};
  c.pltype = 0;
  std::strcpy(c.plname, "PCMU");
  c.plfreq = 8000;
  c.pacsize = 80;
  c.channels = 1;
  c.rate = 64000;
  return c;
}

// Packet and rate both follow from the frequency: 16000 Hz gives 160 samples for 10 ms and 256000
// bit/s. At two bytes a sample such a packet is 320 bytes.
CodecInst L16(int frequency) {
  CodecInst c{};
  c.pltype = 107;
  std::strcpy(c.plname, "L16");
  c.plfreq = frequency;
  c.pacsize = frequency / 100;
  c.channels = 1;
  c.rate = 16 * frequency;
  return c;
}

// Starts from the coding module's own entry and overrides size and rate: entry 0 for the name VP8,
// entry 1 for any other name. kbps takes effect for VP8 alone. fps is narrowed to eight bits, so a
// value above 255 would wrap.
VideoCodec Video(const char* name, int width, int height, int fps, int kbps = 1500) {
  VideoCodec codec;
  VideoCodingModule::Codec(std::strcmp(name, "VP8") == 0 ? 0 : 1, &codec);
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.maxFramerate = static_cast<uint8_t>(fps);
  if (std::strcmp(name, "VP8") == 0) codec.startBitrate = static_cast<uint32_t>(kbps);
  return codec;
}

// Lays the planes out in one buffer of exactly the packed I420 size, so that pictures can be
// compared byte by byte with chunks read from a file. A 176 x 144 picture takes 176 x 144 x 3 / 2
// = 38016 bytes.
Bytes Packed(const I420Picture& picture) {
  Bytes out(static_cast<size_t>(PackedPictureSize(kVideoI420, picture.Width(), picture.Height())));
  PackPicture(picture, static_cast<int>(out.size()), out.data());
  return out;
}

// An I420 AVI file of `frames` pictures at `fps`, with PCMU audio unless videoOnly.
std::vector<Bytes> WriteI420File(const std::string& path, int width, int height, int fps, int frames, bool videoOnly) {
  std::unique_ptr<MediaFile> file(MakeMediaFile(1));
  std::vector<Bytes> pictures;
  // The checks here are EXPECT because ASSERT returns without a value, which does not compile in a
  // function that returns the pictures.
  EXPECT_EQ(file->StartRecordingVideoToFile(path.c_str(), FileFormat::Avi, Pcmu(), Video("I420", width, height, fps),
                                            videoOnly),
            0);
  for (int i = 0; i < frames; ++i) {
    I420Picture picture;
    MakePicture(picture, width, height, i);
    pictures.push_back(Packed(picture));
    EXPECT_EQ(file->IncomingVideoData(reinterpret_cast<const int8_t*>(pictures.back().data()),
                                      static_cast<uint32_t>(pictures.back().size())),
              0);
    if (!videoOnly) {
      int8_t pcmu[80];
      std::memset(pcmu, 0x55 + i, sizeof(pcmu));
      // Fills one picture's time with 10 ms blocks: at 10 fps 100 / 10 = 10 blocks, or 100 ms. The
      // division truncates, so 15 fps would give 6 blocks, 60 ms against a picture time of about
      // 66.7 ms; audio stays level with the video when fps divides 100.
      for (int block = 0; block < 100 / fps; ++block) EXPECT_EQ(file->IncomingData(pcmu, sizeof(pcmu)), 0);
    }
  }
  EXPECT_EQ(file->StopRecording(), 0);
  return pictures;
}

// The recorder's thread keeps the machine's pace: wait for what it must reach, within a bound
// that a loaded machine still meets.
template <typename Done>
bool WaitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tried before the deadline, so a state reached during the last sleep still
  // counts as success.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

AudioFrame Tone8k(int index) {
  AudioFrame frame;
  frame.sample_rate_hz_ = 8000;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = 80;
  for (int i = 0; i < 80; ++i) {
    // The sample position runs on over the blocks, so that consecutive blocks join into one tone
    // without a jump in phase: block 1 starts at sample 80, where block 0 left off.
    frame.data_[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (index * 80 + i) / 8000.0));
  }
  return frame;
}

}  // namespace

TEST(AviMediaFileTest, WrittenStreamsReadBack) {
  file_test::TempFolder folder;
  const std::string path = folder.File("mf.avi");
  const std::vector<Bytes> pictures = WriteI420File(path, 176, 144, 10, 5, false);
  EXPECT_EQ(ReadStream(path, AviFile::AVI_VIDEO), pictures);
  // Five pictures at 10 fps bring 10 audio blocks each, and each block is a chunk of its own.
  EXPECT_EQ(ReadStream(path, AviFile::AVI_AUDIO).size(), 50u);

  std::unique_ptr<MediaFile> file(MakeMediaFile(2));
  ASSERT_EQ(file->StartPlayingVideoFromFile(path.c_str(), false, false, FileFormat::Avi), 0);
  VideoCodec codec;
  ASSERT_EQ(file->VideoCodecInfo(codec), 0);
  EXPECT_STREQ(codec.plName, "I420");
  EXPECT_EQ(codec.codecType, kVideoCodecI420);
  EXPECT_EQ(codec.width, 176);
  EXPECT_EQ(codec.height, 144);
  EXPECT_EQ(codec.maxFramerate, 10);
  CodecInst audio;
  ASSERT_EQ(file->CodecInfo(audio), 0);
  EXPECT_STREQ(audio.plname, "PCMU");
  // Room for a whole 38016-byte picture with some to spare; length goes in as the room available
  // and comes back as the bytes read.
  std::vector<int8_t> buffer(40000);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  ASSERT_EQ(file->PlayoutVideoData(buffer.data(), length), 0);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), pictures[0]);
  // length still holds the picture's size from the read before, so it is set anew for one 80-byte
  // audio block.
  length = 80;
  ASSERT_EQ(file->PlayoutData(buffer.data(), length), 0);
  EXPECT_EQ(length, 80u);
  file->StopPlaying();

  // Refusals: the writer knows I420 and VP8 video, PCMU, PCMA and L16 audio.
  test::TraceCapture capture;
  test::ScopedTraceCapture scoped(&capture);
  // The same call with I420 goes through, whatever the file is called, so the refusal further down
  // comes from the codec name and not from the other arguments.
  EXPECT_EQ(file->StartRecordingVideoToFile(folder.File("h264.avi").c_str(), FileFormat::Avi, Pcmu(),
                                            Video("I420", 176, 144, 10), false),
            0);
  file->StopRecording();
  VideoCodec h264 = Video("I420", 176, 144, 10);
  // Just the name is changed and codecType stays that of I420, which shows that the writer goes by
  // plName.
  std::strcpy(h264.plName, "H264");
  EXPECT_EQ(file->StartRecordingVideoToFile(folder.File("x.avi").c_str(), FileFormat::Avi, Pcmu(), h264, false), -1);
  EXPECT_TRUE(capture.Contains("InitAviWriting() Codec not supported"));
  // The other PCMU settings are kept and the video codec is a supported one, so the audio name
  // alone causes the refusal.
  CodecInst g722 = Pcmu();
  std::strcpy(g722.plname, "G722");
  EXPECT_EQ(file->StartRecordingVideoToFile(folder.File("y.avi").c_str(), FileFormat::Avi, g722,
                                            Video("VP8", 176, 144, 10), false),
            -1);
  EXPECT_EQ(file->StartPlayingVideoFromFile(folder.File("missing.avi").c_str(), false, false, FileFormat::Avi), -1);
  EXPECT_TRUE(capture.Contains("Unable to open AVI file (video)"));
}

TEST(AviMediaFileTest, SixteenBitAudioCountsBySamples) {
  file_test::TempFolder folder;
  std::unique_ptr<MediaFile> file(MakeMediaFile(1));
  ASSERT_EQ(file->StartRecordingVideoToFile(folder.File("l16.avi").c_str(), FileFormat::Avi, L16(16000),
                                            Video("VP8", 176, 144, 30), false),
            0);
  // 320 bytes are 160 samples of two bytes, 10 ms at 16 kHz. Ten blocks make 100 ms; counting a
  // byte as a sample would give 200.
  int8_t block[320] = {};
  for (int i = 0; i < 10; ++i) ASSERT_EQ(file->IncomingData(block, sizeof(block)), 0);
  uint32_t ms = 0;
  ASSERT_EQ(file->RecordedMs(ms), 0);
  EXPECT_EQ(ms, 100u);
  ASSERT_EQ(file->StopRecording(), 0);
}

TEST(AviRecorderTest, VideoOnlyFramesFollowTheWallClock) {
  struct Case {
    uint32_t fps;
    // The interval L is whole milliseconds, which makes the pictures run fast: at 30 fps L = 33,
    // 1000 mod 33 = 10, and 30 x 33 / 10 = 99, so one picture in 99 is left out. 15 fps has L = 66
    // and the same remainder, 15 x 66 / 10 = 99. At 25 and 10 fps the interval divides 1000 and
    // nothing is skipped.
    std::vector<uint64_t> skipped;  // among pictures 1..300
  } cases[] = {{30, {99, 198, 297}}, {15, {99, 198, 297}}, {25, {}}, {10, {}}, {7, {165}}};
  for (const Case& c : cases) {
    std::vector<uint64_t> skipped;
    for (uint64_t n = 1; n <= 300; ++n) {
      if (AviRecorder::SkipsVideoOnlyPicture(n, c.fps)) skipped.push_back(n);
    }
    EXPECT_EQ(skipped, c.skipped) << c.fps;
  }
  // 7 fps: L = 142, 1000 mod 142 = 6, period 7 x 142 / 6 = 165.
  EXPECT_TRUE(AviRecorder::SkipsVideoOnlyPicture(330, 7));
  // A rate of zero has no interval to compute with and is answered with no skip.
  EXPECT_FALSE(AviRecorder::SkipsVideoOnlyPicture(5, 0));
}

TEST(AviRecorderTest, TenSecondsOfVideoAndAudioInterleaved) {
  file_test::TempFolder folder;
  const std::string path = folder.File("rec.avi");
  std::unique_ptr<FileRecorder> recorder(FileRecorder::Create(3, static_cast<int>(FileFormat::Avi)));
  ASSERT_NE(recorder, nullptr);
  // The factory returns the base type, and the cast is unchecked: it holds because Create was
  // asked for the AVI format. The queue and written counters the test waits on are reached through
  // it.
  auto* avi = static_cast<AviRecorder*>(recorder.get());
  // Raw I420: every picture written is a chunk (VP8 pictures fed faster than real time would meet
  // the rate control's frame dropper).
  ASSERT_EQ(recorder->StartRecordingVideo(path.c_str(), Pcmu(), Video("I420", 352, 288, 30)), 0);
  EXPECT_TRUE(recorder->IsRecording());

  // 10 s of audio blocks and 300 pictures, all due at once; fed as fast as the recorder takes them.
  int nextPicture = 0;
  for (int block = 0; block < 1000; ++block) {
    // A picture goes in when audio time has reached it, block / 100 s against picture / 30 s,
    // cross-multiplied to stay in integers. Pictures 0, 1, 2 and 3 go in at blocks 0, 4, 7 and 10;
    // block 999 gives 29970, past 299 x 100, so 300 pictures are fed in all.
    if (block * 30 >= nextPicture * 100) {
      I420Picture picture;
      MakePicture(picture, 352, 288, nextPicture);
      // Five milliseconds back makes the picture due at once, and older than the audio block that
      // follows with its one millisecond.
      picture.SetRenderTimeMs(TickTime::Now() - 5);
      ASSERT_EQ(recorder->RecordVideoToFile(picture), 0);
      ++nextPicture;
    }
    const int64_t playout = TickTime::Now() - 1;
    ASSERT_EQ(recorder->RecordAudioToFile(Tone8k(block), &playout), 0);
    // Until a picture is written, audio older than the newest due picture is dropped: let the
    // first picture go in before the next ones come.
    if (block == 0) {
      ASSERT_TRUE(WaitFor([&] { return avi->WrittenVideoFrames() == 1; }));
    }
    // Holds the feeder to about half of what the queue takes. The recorder stops itself when a
    // block comes on top of 101 waiting ones, which an unthrottled loop of 1000 could bring about.
    ASSERT_TRUE(WaitFor([&] { return avi->QueuedAudioBlocks() <= 50; }));
  }
  // Blocks leave the queue once written, with the pictures that go with them.
  ASSERT_TRUE(WaitFor([&] { return avi->QueuedAudioBlocks() == 0; }));
  EXPECT_EQ(avi->WrittenAudioMs(), 10000);
  EXPECT_EQ(avi->WrittenVideoFrames(), 300u);
  // 300 pictures make the full 10 s. Whole intervals of 33 ms would come to just 9900, so the
  // missing 10 ms of each second are made up.
  EXPECT_EQ(avi->WrittenVideoMs(), 10000);
  ASSERT_EQ(recorder->StopRecording(), 0);
  EXPECT_FALSE(recorder->IsRecording());

  const std::vector<Bytes> video = ReadStream(path, AviFile::AVI_VIDEO);
  EXPECT_EQ(video.size(), 300u);
  EXPECT_EQ(ReadStream(path, AviFile::AVI_AUDIO).size(), 1000u);
  const Bytes bytes = file_test::ReadAll(path);
  // Offset 48 is 12 bytes of RIFF header, 12 of the header list, 8 of the avih chunk header and 16
  // for the four fields before the total.
  EXPECT_EQ(file_test::Get32(bytes, 48), video.size());  // total frames of the main header
}

TEST(AviRecorderTest, PacketsLastTheirCodecsPacketTime) {
  file_test::TempFolder folder;
  std::unique_ptr<FileRecorder> recorder(FileRecorder::Create(3, static_cast<int>(FileFormat::Avi)));
  auto* avi = static_cast<AviRecorder*>(recorder.get());
  CodecInst pcmu20 = Pcmu();
  pcmu20.pacsize = 160;  // one packet every other 10 ms frame
  ASSERT_EQ(recorder->StartRecordingVideo(folder.File("20ms.avi").c_str(), pcmu20, Video("I420", 176, 144, 30)), 0);
  I420Picture picture;
  MakePicture(picture, 176, 144, 0);
  // Earlier than the audio's playout times, since blocks older than the newest due picture would
  // be dropped until a picture is written.
  picture.SetRenderTimeMs(TickTime::Now() - 5);
  ASSERT_EQ(recorder->RecordVideoToFile(picture), 0);
  // The 100 frames go in without a pause; at two frames a packet that is 50 packets at most, well
  // under the queue's limit.
  for (int block = 0; block < 100; ++block) {
    const int64_t playout = TickTime::Now() - 1;
    ASSERT_EQ(recorder->RecordAudioToFile(Tone8k(block), &playout), 0);
  }
  // Blocks leave the queue once written, with the pictures that go with them.
  ASSERT_TRUE(WaitFor([&] { return avi->QueuedAudioBlocks() == 0; }));
  EXPECT_EQ(avi->WrittenAudioMs(), 1000);  // 50 packets of 20 ms
  // One picture was fed and 30 are written: the last picture is repeated to cover 1000 ms of audio
  // at 30 fps.
  EXPECT_EQ(avi->WrittenVideoFrames(), 30u);
  ASSERT_EQ(recorder->StopRecording(), 0);
}

TEST(AviRecorderTest, AudioBacklogStopsTheRecording) {
  file_test::TempFolder folder;
  std::unique_ptr<FileRecorder> recorder(FileRecorder::Create(3, static_cast<int>(FileFormat::Avi)));
  ASSERT_EQ(recorder->StartRecordingVideo(folder.File("backlog.avi").c_str(), Pcmu(), Video("I420", 176, 144, 30)), 0);
  const int8_t block[80] = {};
  int8_t big[3841] = {};
  // Without pictures nothing is written: the blocks wait.
  EXPECT_EQ(recorder->StoreEncodedAudio(big, sizeof(big), 10, nullptr), -1);  // too long, the recording goes on
  // 101 waiting blocks are accepted and the next one is refused. That refusal also ends the
  // recording, as the IsRecording check shows without a StopRecording call in between.
  for (int i = 0; i < 101; ++i) ASSERT_EQ(recorder->StoreEncodedAudio(block, sizeof(block), 10, nullptr), 0) << i;
  EXPECT_TRUE(recorder->IsRecording());
  EXPECT_EQ(recorder->StoreEncodedAudio(block, sizeof(block), 10, nullptr), -1);
  EXPECT_FALSE(recorder->IsRecording());
  I420Picture picture;
  MakePicture(picture, 176, 144, 0);
  // The picture itself is valid, so -1 here comes from the stopped recording.
  EXPECT_EQ(recorder->RecordVideoToFile(picture), -1);

  std::unique_ptr<FileRecorder> videoOnly(FileRecorder::Create(4, static_cast<int>(FileFormat::Avi)));
  ASSERT_EQ(videoOnly->StartRecordingVideo(folder.File("vo.avi").c_str(), Pcmu(), Video("I420", 176, 144, 30), 2, true),
            0);
  // The same block was accepted by the recorder above; it is refused here because this recording
  // was started as video only.
  EXPECT_EQ(videoOnly->StoreEncodedAudio(block, sizeof(block), 10, nullptr), -1);
  I420Picture empty;
  EXPECT_EQ(videoOnly->RecordVideoToFile(empty), -1);
  VideoCodec noRate = Video("I420", 176, 144, 30);
  // Zero frames a second leave no picture interval to derive, so the recording is refused at the
  // start.
  noRate.maxFramerate = 0;
  std::unique_ptr<FileRecorder> zero(FileRecorder::Create(5, static_cast<int>(FileFormat::Avi)));
  EXPECT_EQ(zero->StartRecordingVideo(folder.File("zero.avi").c_str(), Pcmu(), noRate), -1);
}

TEST(AviRecorderTest, VideoOnlyRecordingRunsOnItsTimerAndFitsPictures) {
  file_test::TempFolder folder;
  const std::string path = folder.File("timer.avi");
  std::unique_ptr<FileRecorder> recorder(FileRecorder::Create(3, static_cast<int>(FileFormat::Avi)));
  // Taken before the start and compared after the stop, so the measured span covers the whole
  // recording and the upper bound on pictures cannot come out too low.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(recorder->StartRecordingVideo(path.c_str(), Pcmu(), Video("I420", 176, 144, 30), 2, true), 0);
  I420Picture picture;
  MakePicture(picture, 352, 288, 4);  // scaled to the file's size
  picture.SetRenderTimeMs(TickTime::Now());
  // The one picture fed; the later ones in the file are this picture written again on the timer.
  ASSERT_EQ(recorder->RecordVideoToFile(picture), 0);
  auto* avi = static_cast<AviRecorder*>(recorder.get());
  ASSERT_TRUE(WaitFor([&] { return avi->WrittenVideoFrames() >= 5; }));
  ASSERT_EQ(recorder->StopRecording(), 0);
  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const std::vector<Bytes> video = ReadStream(path, AviFile::AVI_VIDEO);
  EXPECT_GE(video.size(), 5u);
  // 30 fps has an interval of 1000 / 30 = 33 ms. A recording of 200 ms may hold 200 / 33 + 2 = 8
  // pictures.
  EXPECT_LE(video.size(), static_cast<size_t>(elapsedMs / 33 + 2));  // one picture a timer tick at most
  for (const Bytes& chunk : video) {
    // 38016 bytes is the 176 x 144 size; unscaled 352 x 288 pictures would take 152064.
    EXPECT_EQ(chunk.size(), 38016u);
    EXPECT_EQ(chunk, video.front());
  }
  EXPECT_TRUE(ReadStream(path, AviFile::AVI_AUDIO).empty());
}

TEST(AviRecorderTest, PicturesTheEncoderDropsAreNotWritten) {
  file_test::TempFolder folder;
  test::TraceCapture capture;
  test::ScopedTraceCapture scoped(&capture);
  const std::string path = folder.File("drops.avi");
  std::unique_ptr<FileRecorder> recorder(FileRecorder::Create(3, static_cast<int>(FileFormat::Avi)));
  auto* avi = static_cast<AviRecorder*>(recorder.get());
  // 30 kbit/s is far too little for 640 x 480 at 30 fps, so the encoder's rate control has to drop
  // pictures.
  ASSERT_EQ(recorder->StartRecordingVideo(path.c_str(), Pcmu(), Video("VP8", 640, 480, 30, 30)), 0);
  for (int block = 0; block < 200; ++block) {
    // One picture for three audio blocks, or 30 ms, gives 67 pictures over the 2 s of audio.
    if (block % 3 == 0) {
      I420Picture picture;
      MakePicture(picture, 640, 480, block);
      picture.SetRenderTimeMs(TickTime::Now() - 5);
      recorder->RecordVideoToFile(picture);
    }
    const int64_t playout = TickTime::Now() - 1;
    ASSERT_EQ(recorder->RecordAudioToFile(Tone8k(block), &playout), 0);
    ASSERT_TRUE(WaitFor([&] { return avi->QueuedAudioBlocks() <= 50; }));
  }
  // Blocks leave the queue once written, with the pictures that go with them.
  ASSERT_TRUE(WaitFor([&] { return avi->QueuedAudioBlocks() == 0; }));
  // This count includes pictures the encoder dropped, so the file is expected to hold fewer
  // chunks.
  const uint64_t written = avi->WrittenVideoFrames();
  ASSERT_EQ(recorder->StopRecording(), 0);
  EXPECT_TRUE(capture.Contains("frame dropped by encoder bitrate likely to low."));
  EXPECT_LT(ReadStream(path, AviFile::AVI_VIDEO).size(), written);
}

TEST(AviFilePlayerTest, DueTimesAtFifteenFramesPerSecond) {
  file_test::TempFolder folder;
  const std::string path = folder.File("15fps.avi");
  const std::vector<Bytes> pictures = WriteI420File(path, 176, 144, 15, 20, true);
  // Video-only playing runs on the tick count: a clock that moves only when told to.
  ManualClock clock(1000000ull * 1000000);
  // In place before the first TickTime::Now(), so that start and the player's due times come from
  // the same hand-moved clock.
  ScopedClockSource use(&clock);
  std::unique_ptr<FilePlayer> player(FilePlayer::Create(7, static_cast<int>(FileFormat::Avi)));
  ASSERT_NE(player, nullptr);
  I420Picture frame;
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), -1);  // nothing plays
  const int64_t start = TickTime::Now();
  ASSERT_EQ(player->StartPlayingVideo(path.c_str(), false, true), 0);
  // TimeUntilNextVideoFrame does the reading, and NextVideoFrame hands out what that call has
  // read. The two must alternate, asking for the time first.
  EXPECT_EQ(player->NextVideoFrame(frame), -1);  // nothing read yet
  VideoCodec codec;
  ASSERT_EQ(player->FileVideoCodec(codec), 0);
  EXPECT_EQ(codec.maxFramerate, 15);

  std::vector<int64_t> due;
  for (int i = 0; i < 16; ++i) {
    const int32_t wait = player->TimeUntilNextVideoFrame();
    ASSERT_GE(wait, 0) << i;
    // Apart from round 1 the clock stands still, so the wait grows with each picture; adding it to
    // the current tick gives the due time itself, which can be compared across rounds.
    due.push_back(TickTime::Now() + wait);
    if (i == 1) {
      // A second ask reads nothing new: the same due time, less the time gone by.
      clock.AdvanceMilliseconds(20);
      // For picture 1 the wait starts at 67 ms, due 1 + 66 after the start. After 20 ms it is 47,
      // and after 100 more it stops at 0 where the plain difference would be -53.
      EXPECT_EQ(player->TimeUntilNextVideoFrame(), wait - 20);
      clock.AdvanceMilliseconds(100);
      EXPECT_EQ(player->TimeUntilNextVideoFrame(), 0);  // overdue
    }
    // An overdue picture is still delivered in its turn, and its lateness does not shift the due
    // times after it.
    ASSERT_EQ(player->NextVideoFrame(frame), 0) << i;
    EXPECT_EQ(Packed(frame), pictures[static_cast<size_t>(i)]) << i;
  }
  EXPECT_EQ(due[0], start + 1);
  EXPECT_EQ(due[1] - due[0], 66);
  EXPECT_EQ(due[13] - due[0], 13 * 66);
  // Fourteen intervals of 66 ms come to 924, and the 10 added make 934; one more interval reaches
  // 1000, so the truncated intervals do not drift from the second.
  EXPECT_EQ(due[14] - due[0], 14 * 66 + 10);  // the 15th picture also makes up the second's 10 ms
  EXPECT_EQ(due[15] - due[0], 1000);
  // Strides equal to the plane widths mean rows without padding. The planes add up to 25344 + 2 x
  // 6336 = 38016 bytes, the size of the chunk in the file.
  EXPECT_EQ(frame.PlaneStride(kYPlane), 176);
  EXPECT_EQ(frame.PlaneStride(kUPlane), 88);
  EXPECT_EQ(frame.PlaneStride(kVPlane), 88);
  EXPECT_EQ(frame.PlaneSize(kYPlane), 25344);
  EXPECT_EQ(frame.PlaneSize(kUPlane), 6336);
  EXPECT_EQ(frame.PlaneSize(kVPlane), 6336);

  // Scaled on the way out; the end of the file ends the pictures.
  for (int i = 16; i < 20; ++i) {
    ASSERT_GE(player->TimeUntilNextVideoFrame(), 0);
    ASSERT_EQ(player->NextVideoFrame(frame, 88, 72), 0);
    EXPECT_EQ(frame.Width(), 88);
  }
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), -1);
  EXPECT_EQ(player->NextVideoFrame(frame), -1);
  // The failed call leaves the frame empty, so the last picture does not linger in it.
  EXPECT_TRUE(frame.IsEmpty());
}

TEST(AviFilePlayerTest, VideoWithAudioAndVp8Pictures) {
  file_test::TempFolder folder;
  const std::string path = folder.File("vp8.avi");
  // A VP8 file of 10 pictures at 10 fps with 1 s of PCMU, encoded through the coding bridge.
  std::vector<Bytes> sources;
  {
    std::unique_ptr<MediaFile> file(MakeMediaFile(1));
    const VideoCodec codec = Video("VP8", 320, 240, 10, 1500);
    ASSERT_EQ(file->StartRecordingVideoToFile(path.c_str(), FileFormat::Avi, Pcmu(), codec, false), 0);
    VideoCodingBridge encoder(1);
    ASSERT_EQ(encoder.SelectEncodeCodec(codec), 0);
    EncodedFrameData data;
    for (int i = 0; i < 10; ++i) {
      I420Picture picture;
      MakePicture(picture, 320, 240, i);
      sources.push_back(Packed(picture));
      ASSERT_EQ(encoder.Encode(picture, data), 0);
      // A picture dropped by the rate control would have no payload and leave the file with fewer
      // than ten, which would break the pairing with sources by index.
      ASSERT_GT(data.payloadSize, 0u);
      ASSERT_EQ(file->IncomingVideoData(reinterpret_cast<const int8_t*>(data.payloadData), data.payloadSize), 0);
      int8_t pcmu[80];
      std::memset(pcmu, 0xFF, sizeof(pcmu));
      // Ten blocks are 100 ms, the time of one picture at 10 fps, so audio and video end level at
      // 1 s.
      for (int block = 0; block < 10; ++block) ASSERT_EQ(file->IncomingData(pcmu, sizeof(pcmu)), 0);
    }
    ASSERT_EQ(file->StopRecording(), 0);
  }
  std::unique_ptr<FilePlayer> player(FilePlayer::Create(7, static_cast<int>(FileFormat::Avi)));
  ASSERT_EQ(player->StartPlayingVideo(path.c_str(), false, false), 0);
  CodecInst audio;
  ASSERT_EQ(player->FileAudioCodec(audio), 0);
  EXPECT_STREQ(audio.plname, "PCMU");
  int16_t samples[160];
  uint32_t count = 0;
  for (int i = 0; i < 10; ++i) {
    // With audio the pictures follow the milliseconds of audio delivered.
    const int32_t wait = player->TimeUntilNextVideoFrame();
    EXPECT_EQ(wait, 1) << i;  // picture i is due at 1 + 100 i ms of audio
    I420Picture frame;
    ASSERT_EQ(player->NextVideoFrame(frame), 0);
    const Bytes decoded = Packed(frame);
    double sum = 0;
    // The first 320 x 240 bytes of a packed picture are the luma plane, so chroma stays out of the
    // measure.
    for (size_t p = 0; p < 320 * 240; ++p) {
      const double d = double(decoded[p]) - sources[static_cast<size_t>(i)][p];
      sum += d * d;
    }
    // Peak signal-to-noise ratio: more than 30 dB means a mean squared error below 255 x 255 /
    // 1000, about 65. The floor of 1.0 keeps an exact match from dividing by zero.
    EXPECT_GT(10 * std::log10(255.0 * 255.0 * 320 * 240 / std::max(sum, 1.0)), 30.0) << i;
    for (int block = 0; block < 10; ++block) {
      // Fetching audio is what moves the picture clock in this mode. 160 samples at 16 kHz are 10
      // ms, though the file itself runs at 8 kHz.
      ASSERT_EQ(player->Get10msAudioFromFile(samples, count, 16000), 0);
      EXPECT_EQ(count, 160u);
    }
  }
  player->StopPlayingFile();
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), -1);
  // Played again, the pictures follow the new playing's audio, not the milliseconds played before.
  ASSERT_EQ(player->StartPlayingVideo(path.c_str(), false, false), 0);
  // The first playing delivered 1000 ms. Had that count been kept, the first picture, due at 1 ms,
  // would be overdue and the answer 0.
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), 1);
}

TEST(AviFilePlayerTest, ShortPicturesAreRefused) {
  file_test::TempFolder folder;
  const std::string path = folder.File("short.avi");
  {
    std::unique_ptr<MediaFile> file(MakeMediaFile(1));
    ASSERT_EQ(file->StartRecordingVideoToFile(path.c_str(), FileFormat::Avi, Pcmu(), Video("I420", 176, 144, 10), true),
              0);
    // 19008 bytes, half a picture. The writer accepts the chunk, and the player still gives a wait
    // for it; the refusal comes when NextVideoFrame has to make a picture of it.
    const Bytes half(38016 / 2, 0x80);
    ASSERT_EQ(file->IncomingVideoData(reinterpret_cast<const int8_t*>(half.data()), static_cast<uint32_t>(half.size())),
              0);
    ASSERT_EQ(file->StopRecording(), 0);
  }
  std::unique_ptr<FilePlayer> player(FilePlayer::Create(7, static_cast<int>(FileFormat::Avi)));
  ASSERT_EQ(player->StartPlayingVideo(path.c_str(), false, true), 0);
  ASSERT_GE(player->TimeUntilNextVideoFrame(), 0);
  I420Picture frame;
  EXPECT_EQ(player->NextVideoFrame(frame), -1);
}

// The video calls are part of the common player and recorder interfaces, so a WAV player and
// recorder have them too and answer each with -1.
TEST(AviFilePlayerTest, OtherPlayersAndRecordersHaveNoVideo) {
  std::unique_ptr<FilePlayer> player(FilePlayer::Create(1, static_cast<int>(FileFormat::Wav)));
  I420Picture frame;
  VideoCodec codec;
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), -1);
  EXPECT_EQ(player->StartPlayingVideo("x.avi", false, true), -1);
  EXPECT_EQ(player->FileVideoCodec(codec), -1);
  EXPECT_EQ(player->NextVideoFrame(frame), -1);
  std::unique_ptr<FileRecorder> recorder(FileRecorder::Create(1, static_cast<int>(FileFormat::Wav)));
  EXPECT_EQ(recorder->StartRecordingVideo("x.avi", Pcmu(), codec), -1);
  EXPECT_EQ(recorder->RecordVideoToFile(frame), -1);
}

}  // namespace dederi
