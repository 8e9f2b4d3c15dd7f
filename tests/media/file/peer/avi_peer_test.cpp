// AVI files against ffmpeg: ffprobe and ffmpeg read the files we write (I420 with PCMU, VP8 with
// 16-bit PCM) and decode them to the frames we wrote; we read ffmpeg's AVI files chunk by chunk;
// recordings of the AVI recorder play in ffmpeg as they play in our AVI player.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/coding/audio_frame.h"
#include "media/file/avi_file.h"
#include "media/file/avi_recorder.h"
#include "media/file/avi_test_util.h"
#include "media/file/file_player.h"
#include "media/file/file_recorder.h"
#include "media/file/file_test_util.h"
#include "media/rtp/pcap_test_helpers.h"
#include "media/system/tick_util.h"
#include "media/video/video_coding_module.h"
#include "media/video/video_test_util.h"

namespace dederi {
namespace {

using file_test::Bytes;
using file_test::ReadStream;
using testing::HaveProgram;
using testing::RunCommand;

// ffprobe's fields of stream `index` ("key=value" lines).
std::map<std::string, std::string> ProbeStream(const std::string& path, int index) {
  std::map<std::string, std::string> fields;
  // -count_frames makes ffprobe read the whole stream, which fills in nb_read_frames with the
  // frames really found rather than a number from a header.
  std::istringstream out(RunCommand("ffprobe -v error -select_streams " + std::to_string(index) +
                                    " -show_streams -count_frames -of default=nw=1 '" + path + "'"));
  for (std::string line; std::getline(out, line);) {
    const size_t eq = line.find('=');
    // The first value of a key wins, so a repeated key further down cannot replace it. Splitting
    // at the first '=' leaves a value that contains one intact.
    if (eq != std::string::npos && fields.count(line.substr(0, eq)) == 0) {
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return fields;
}

// Chunk boundaries disappear here, so the result can be compared with the single raw stream that
// ffmpeg writes.
Bytes Concatenated(const std::vector<Bytes>& chunks) {
  Bytes all;
  for (const Bytes& c : chunks) all.insert(all.end(), c.begin(), c.end());
  return all;
}

class AviPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so machines without the two programs
    // report a skip and not a failure.
    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
  }
  // With errors as the only log output, and those sent into the returned text, an empty string
  // means that ffmpeg had nothing to complain about. -y lets it overwrite a file without asking.
  std::string Ffmpeg(const std::string& arguments) { return RunCommand("ffmpeg -v error -y " + arguments + " 2>&1"); }
  file_test::TempFolder folder_;
};

// Writes one second of known pictures and sound, then lets ffmpeg describe the file and hand both
// streams back.
TEST_F(AviPeerTest, FfmpegReadsOurI420AndPcmuFile) {
  const std::string path = folder_.File("ours.avi");
  // Everything handed to the writer is collected here as well, to be compared with what ffmpeg
  // reads.
  Bytes pictures, audio;
  {
    AviFile avi;
    ASSERT_EQ(0, avi.AddVideoStream(file_test::VideoHeader("I420", 176, 144, 30),
                                    file_test::VideoFormat("I420", 176, 144), nullptr, 0));
    ASSERT_EQ(0, avi.AddAudioStream(file_test::AudioHeader(7, 8000), file_test::AudioFormat(7, 8000)));
    ASSERT_EQ(0, avi.CreateForWriting(path.c_str()));
    for (int block = 0, picture = 0; block < 100; ++block) {
      Bytes pcmu(80);
      // The bytes count on across blocks and wrap at 256, so a lost or swapped block shifts the
      // pattern.
      for (size_t i = 0; i < pcmu.size(); ++i) pcmu[i] = static_cast<uint8_t>(block * 80 + i);
      ASSERT_GT(avi.AppendAudioChunk(pcmu.data(), 80), 0);
      audio.insert(audio.end(), pcmu.begin(), pcmu.end());
      // Picks blocks 0, 3 and 6 of each ten, which makes 3 pictures per 100 ms and 30 in the 100
      // blocks.
      if (block % 10 % 3 == 0 && block % 10 != 9) {
        const Bytes p = file_test::I420Picture(176, 144, picture++);
        ASSERT_GT(avi.AppendVideoChunk(p.data(), static_cast<int32_t>(p.size())), 0);
        pictures.insert(pictures.end(), p.begin(), p.end());
      }
    }
    // The file has to be closed before ffprobe opens it below.
    ASSERT_EQ(0, avi.Close());
  }

  // Not const, because operator[] inserts an empty string for a field ffprobe did not print; the
  // comparison then fails instead of the lookup.
  auto video = ProbeStream(path, 0);
  EXPECT_EQ("rawvideo", video["codec_name"]);
  EXPECT_EQ("yuv420p", video["pix_fmt"]);
  EXPECT_EQ("176", video["width"]);
  EXPECT_EQ("144", video["height"]);
  EXPECT_EQ("30/1", video["r_frame_rate"]);
  EXPECT_EQ("30", video["nb_read_frames"]);
  EXPECT_EQ("1.000000", video["duration"]);  // 1000 ms per 30 frames
  auto sound = ProbeStream(path, 1);
  EXPECT_EQ("pcm_mulaw", sound["codec_name"]);
  EXPECT_EQ("8000", sound["sample_rate"]);

  const std::string yuv = folder_.File("out.yuv"), mulaw = folder_.File("out.ulaw");
  // Both streams in one run of the peer, one output each.
  EXPECT_EQ("", Ffmpeg("-i '" + path + "' -map 0:v -f rawvideo -pix_fmt yuv420p '" + yuv +
                       "' -map 0:a -c:a copy -f mulaw '" + mulaw + "'"));
  EXPECT_TRUE(pictures == file_test::ReadAll(yuv));
  EXPECT_TRUE(audio == file_test::ReadAll(mulaw));
}

// Goes both ways: files made by ffmpeg are read chunk by chunk, and its VP8 frames are put into a
// file of ours that ffmpeg must decode to the same pictures.
TEST_F(AviPeerTest, WeReadFfmpegsFilesAndFfmpegReadsOurVp8File) {
  // ffmpeg's raw I420 with mu-law.
  const std::string raw = folder_.File("theirs.avi");
  ASSERT_EQ("", Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=30 -f lavfi -i sine=sample_rate=8000 -t 1 "
                       "-c:v rawvideo -pix_fmt yuv420p -c:a pcm_mulaw '" +
                       raw + "'"));
  {
    AviFile avi;
    ASSERT_EQ(0, avi.OpenAVIFile(AviFile::AVI_VIDEO, raw.c_str()));
    AviStreamHeader header;
    AviBitmapInfoHeader format;
    int32_t codecLength = 0;
    ASSERT_EQ(0, avi.VideoStreamHeaders(header, format, nullptr, codecLength));
    EXPECT_EQ(MakeFourCc("I420"), format.biCompression);
    EXPECT_EQ(176, format.biWidth);
    // The frame rate is stored as a fraction, dwRate over dwScale; a scale of 0 is taken as 1 to
    // avoid dividing by zero.
    EXPECT_EQ(30u, header.dwRate / (header.dwScale == 0 ? 1 : header.dwScale));
  }
  const std::vector<Bytes> frames = ReadStream(raw, AviFile::AVI_VIDEO);
  EXPECT_EQ(30u, frames.size());
  const std::string yuv = folder_.File("theirs.yuv"), mulaw = folder_.File("theirs.ulaw");
  // The output text is not looked at here. If ffmpeg failed, the files would be missing, ReadAll
  // would give nothing and the comparisons below would fail.
  Ffmpeg("-i '" + raw + "' -map 0:v -f rawvideo -pix_fmt yuv420p '" + yuv + "' -map 0:a -c:a copy -f mulaw '" + mulaw +
         "'");
  EXPECT_TRUE(Concatenated(frames) == file_test::ReadAll(yuv));
  EXPECT_TRUE(Concatenated(ReadStream(raw, AviFile::AVI_AUDIO)) == file_test::ReadAll(mulaw));

  // ffmpeg's VP8, read by us and written again into our own file beside 16 kHz PCM.
  const std::string vp8 = folder_.File("theirs-vp8.avi");
  ASSERT_EQ("", Ffmpeg("-f lavfi -i testsrc=size=176x144:rate=30 -t 1 -c:v libvpx -deadline realtime -b:v 500k '" +
                       vp8 + "'"));
  const std::vector<Bytes> vp8Frames = ReadStream(vp8, AviFile::AVI_VIDEO);
  ASSERT_EQ(30u, vp8Frames.size());
  const std::string ours = folder_.File("ours-vp8.avi");
  {
    AviFile avi;
    ASSERT_EQ(0, avi.AddVideoStream(file_test::VideoHeader("VP80", 176, 144, 30),
                                    file_test::VideoFormat("VP80", 176, 144), nullptr, 0));
    ASSERT_EQ(0, avi.AddAudioStream(file_test::AudioHeader(1, 16000), file_test::AudioFormat(1, 16000)));
    ASSERT_EQ(0, avi.CreateForWriting(ours.c_str()));
    const Bytes silence(320, 0);
    for (size_t i = 0; i < vp8Frames.size(); ++i) {
      ASSERT_GT(avi.AppendVideoChunk(vp8Frames[i].data(), static_cast<int32_t>(vp8Frames[i].size())), 0);
      // A picture lasts 33.3 ms but a sound block 10 ms, so the blocks go 3, 3, 4: ten for three
      // pictures, and 100 blocks for all 30.
      for (int b = 0; b < 3 + (i % 3 == 2 ? 1 : 0); ++b) ASSERT_GT(avi.AppendAudioChunk(silence.data(), 320), 0);
    }
    ASSERT_EQ(0, avi.Close());
  }
  auto video = ProbeStream(ours, 0);
  EXPECT_EQ("vp8", video["codec_name"]);
  EXPECT_EQ("176", video["width"]);
  EXPECT_EQ("30", video["nb_read_frames"]);
  auto sound = ProbeStream(ours, 1);
  EXPECT_EQ("pcm_s16le", sound["codec_name"]);
  EXPECT_EQ("16000", sound["sample_rate"]);
  // The VP8 data is the same in both files, so any difference in the decoded pictures must come
  // from how the container was written or read.
  const std::string theirsDecoded = folder_.File("theirs-vp8.yuv"), oursDecoded = folder_.File("ours-vp8.yuv");
  Ffmpeg("-i '" + vp8 + "' -f rawvideo -pix_fmt yuv420p '" + theirsDecoded + "'");
  EXPECT_EQ("", Ffmpeg("-i '" + ours + "' -map 0:v -f rawvideo -pix_fmt yuv420p '" + oursDecoded + "'"));
  const Bytes decoded = file_test::ReadAll(oursDecoded);
  // 176 * 144 * 3 / 2 = 38016 bytes per picture. The size check keeps two empty results from
  // passing as equal.
  EXPECT_EQ(30u * 176 * 144 * 3 / 2, decoded.size());
  EXPECT_TRUE(decoded == file_test::ReadAll(theirsDecoded));
}

// Records `seconds` of 30 fps pictures and 10 ms audio blocks in real time through the AVI
// recorder; answers the pictures it was given, packed.
std::vector<Bytes> RecordInRealTime(const std::string& path, const CodecInst& audio, const char* videoName, int width,
                                    int height, int seconds) {
  std::vector<Bytes> given;
  std::unique_ptr<FileRecorder> recorder(FileRecorder::Create(9, 3));
  VideoCodec video;
  VideoCodingModule::Codec(std::string(videoName) == "VP8" ? 0 : 1, &video);
  video.width = static_cast<uint16_t>(width);
  video.height = static_cast<uint16_t>(height);
  if (std::string(videoName) == "VP8") video.startBitrate = 1200;
  EXPECT_EQ(0, recorder->StartRecordingVideo(path.c_str(), audio, video));
  // Deadlines are counted from one starting time, so an oversleep in one round does not push back
  // the later ones.
  auto next = std::chrono::steady_clock::now();
  int picture = 0;
  for (int block = 0; block < seconds * 100; ++block) {
    // Picture n is due once block * 30 reaches n * 100, which puts pictures at blocks 0, 4, 7 and
    // 10. That is three per ten blocks, or 90 in three seconds.
    if (block * 30 >= picture * 100) {
      dederi::I420Picture frame;
      video_test::MakePicture(frame, width, height, picture++);
      frame.SetRenderTimeMs(TickTime::Now());
      // The caller's copy is packed from the same picture the recorder gets, so it can be compared
      // with the bytes read back later.
      Bytes packed(static_cast<size_t>(PackedPictureSize(kVideoI420, width, height)));
      PackPicture(frame, static_cast<int>(packed.size()), packed.data());
      given.push_back(std::move(packed));
      EXPECT_EQ(0, recorder->RecordVideoToFile(frame));
    }
    AudioFrame tone;
    tone.sample_rate_hz_ = audio.plfreq;
    tone.num_channels_ = 1;
    tone.samples_per_channel_ = audio.plfreq / 100;
    for (int i = 0; i < tone.samples_per_channel_; ++i) {
      // The sample index runs on over the blocks, so the 500 Hz tone has no jump where one block
      // meets the next.
      tone.data_[i] = static_cast<int16_t>(
          6000 * std::sin(2 * M_PI * 500 * (block * tone.samples_per_channel_ + i) / audio.plfreq));
    }
    const int64_t playout = TickTime::Now();
    EXPECT_EQ(0, recorder->RecordAudioToFile(tone, &playout));
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  // The recorder's thread writes what is queued before the recording stops. It writes a block
  // only once the block's playout time has passed, wakes only when a block arrives, and writes
  // sound only beside a picture that is due, so the last blocks can stay queued (one at least;
  // more where a loaded machine let several arrive before the thread ran). So this waits until
  // one is left or the queue stops shrinking for a second; the callers count what was written.
  auto* avi = static_cast<AviRecorder*>(recorder.get());
  // An upper bound for the whole wait, so a queue that shrinks very slowly cannot hold the test
  // for longer than about 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t queued = avi->QueuedAudioBlocks();
  auto shrunk = std::chrono::steady_clock::now();
  while (queued > 1 && std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - shrunk < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const size_t now = avi->QueuedAudioBlocks();
    // The one-second patience starts afresh each time the queue gets shorter, and not when it
    // stays the same.
    if (now < queued) shrunk = std::chrono::steady_clock::now();
    queued = now;
  }
  EXPECT_EQ(0, recorder->StopRecording());
  return given;
}

// Pictures are lossy here, so the two decoders are compared with each other and not with the
// pictures given; that is why the return value is not used.
TEST_F(AviPeerTest, RecorderFilesPlayInFfmpegAsInOurPlayer) {
  const std::string path = folder_.File("recorded-vp8.avi");
  CodecInst pcmu{0, "PCMU", 8000, 160, 1, 64000};
  RecordInRealTime(path, pcmu, "VP8", 352, 288, 3);
  const std::vector<Bytes> video = ReadStream(path, AviFile::AVI_VIDEO);
  const std::vector<Bytes> audio = ReadStream(path, AviFile::AVI_AUDIO);
  EXPECT_GE(video.size(), 80u);   // about 90 pictures in 3 s
  // Three seconds hold 150 packets of 20 ms. The lower bound leaves room for blocks still queued
  // when the recording stopped.
  EXPECT_GE(audio.size(), 140u);  // 20 ms packets

  auto picture = ProbeStream(path, 0);
  EXPECT_EQ("vp8", picture["codec_name"]);
  EXPECT_EQ("352", picture["width"]);
  // The number of recorded pictures depends on timing, so ffprobe's count is checked against our
  // own reader and not against a fixed number.
  EXPECT_EQ(std::to_string(video.size()), picture["nb_read_frames"]);
  auto sound = ProbeStream(path, 1);
  EXPECT_EQ("pcm_mulaw", sound["codec_name"]);
  EXPECT_EQ("8000", sound["sample_rate"]);

  const std::string yuv = folder_.File("recorded.yuv"), mulaw = folder_.File("recorded.ulaw");
  EXPECT_EQ("", Ffmpeg("-i '" + path + "' -map 0:v -f rawvideo -pix_fmt yuv420p '" + yuv +
                       "' -map 0:a -c:a copy -f mulaw '" + mulaw + "'"));
  EXPECT_TRUE(Concatenated(audio) == file_test::ReadAll(mulaw));
  const Bytes theirs = file_test::ReadAll(yuv);
  const size_t pictureBytes = 352 * 288 * 3 / 2;
  // This has to be fatal, because the loop below indexes theirs by picture number and would run
  // past its end if ffmpeg had written fewer pictures.
  ASSERT_EQ(video.size() * pictureBytes, theirs.size());

  // Our player decodes the same pictures.
  std::unique_ptr<FilePlayer> player(FilePlayer::Create(8, 3));
  ASSERT_EQ(0, player->StartPlayingVideo(path.c_str(), false, true));
  // 99 stands for identical pictures and is the highest value, so the minimum taken in the loop
  // keeps the least similar one.
  double worst = 99;
  for (size_t i = 0; i < video.size(); ++i) {
    ASSERT_GE(player->TimeUntilNextVideoFrame(), 0) << i;
    dederi::I420Picture frame;
    ASSERT_EQ(0, player->NextVideoFrame(frame)) << i;
    Bytes ours(pictureBytes);
    PackPicture(frame, static_cast<int>(ours.size()), ours.data());
    double sum = 0;
    // Just the first 352 * 288 bytes are compared, which is the brightness plane; the colour
    // planes follow it in the packed picture.
    for (size_t p = 0; p < 352 * 288; ++p) {
      const double d = double(ours[p]) - theirs[i * pictureBytes + p];
      sum += d * d;
    }
    // Peak signal-to-noise ratio in decibels. Identical pictures have a sum of 0, which would be
    // divided by, so they are given 99 directly.
    worst = std::min(worst, sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * 352 * 288 / sum));
  }
  // 35 dB corresponds to a mean squared difference of about 20.6 per pixel, or roughly 4.5
  // brightness steps.
  EXPECT_GT(worst, 35.0);
}

// I420 is stored without loss, so the recorded pictures can be checked byte for byte against those
// handed to the recorder.
TEST_F(AviPeerTest, RawRecordingsDecodeToThePicturesGiven) {
  const std::string path = folder_.File("recorded-i420.avi");
  CodecInst l16{107, "L16", 16000, 160, 1, 256000};
  const std::vector<Bytes> given = RecordInRealTime(path, l16, "I420", 176, 144, 1);
  const std::vector<Bytes> video = ReadStream(path, AviFile::AVI_VIDEO);
  // One second brings 30 pictures; a few may be missing because the recorder works in real time.
  ASSERT_GE(video.size(), 25u);
  for (const Bytes& picture : video) {
    EXPECT_NE(std::find(given.begin(), given.end(), picture), given.end());  // whole pictures, repeated at most
  }
  const std::string yuv = folder_.File("raw.yuv"), pcm = folder_.File("raw.pcm");
  EXPECT_EQ("", Ffmpeg("-i '" + path + "' -map 0:v -f rawvideo -pix_fmt yuv420p '" + yuv + "' -map 0:a -f s16le '" +
                       pcm + "'"));
  EXPECT_TRUE(Concatenated(video) == file_test::ReadAll(yuv));
  // The sound is 16-bit PCM in the file as well, so joining the chunks must give exactly the
  // samples ffmpeg extracts.
  EXPECT_TRUE(Concatenated(ReadStream(path, AviFile::AVI_AUDIO)) == file_test::ReadAll(pcm));
  auto sound = ProbeStream(path, 1);
  EXPECT_EQ("pcm_s16le", sound["codec_name"]);
  EXPECT_EQ("16000", sound["sample_rate"]);
}

}  // namespace
}  // namespace dederi
