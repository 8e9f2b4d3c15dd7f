/*
 * Drives MediaFile through its public calls and checks what it plays, records, reports and
 * refuses. The fixture writes bytes into a temporary folder, starts playout and pulls one block
 * per call; a block of length zero marks the end, after which the same object can start again.
 * Results are checked in three places: the returned values and bytes, the texts kept by the
 * callback, and the captured trace messages. The callback's list is not emptied within a test, so
 * later expectations also contain earlier events. The trace is cleared where a message from an
 * earlier step could hide a missing one.
 */
#include "media/file/media_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/coding/acm_test_util.h"
#include "media/file/file_test_util.h"
#include "media/system/trace_capture.h"

namespace dederi {
namespace {

using file_test::Bytes;
using file_test::MakeWav;
using file_test::WavLayout;

// The id is part of the event texts the tests compare, such as "play 7 30" and "play ended 7", so
// those strings change with it.
constexpr int32_t kId = 7;

// One MediaFile serves a whole test, so a test that starts several files has to end or stop each
// one before the next start.
class MediaFileTest : public ::testing::Test {
 protected:
  MediaFileTest() : scope_(&trace_), file_(MakeMediaFile(kId)) { file_->SetFileCallback(&callback_); }

  // Writes the bytes into the folder and starts playing them.
  int32_t Play(const Bytes& bytes, FileFormat format, const CodecInst* codec = nullptr, uint32_t start = 0,
               uint32_t stop = 0, bool loop = false, uint32_t notification = 0) {
    const std::string path = folder_.File("in.bin");
    file_test::WriteAll(path, bytes);
    // StartPlayingFromFile takes the notification time and the loop flag ahead of the format,
    // unlike this helper, which keeps the arguments that tests often leave out at the end.
    return file_->StartPlayingFromFile(path.c_str(), notification, loop, format, codec, start, stop);
  }

  // One block as delivered; empty once the file ended.
  Bytes Block() {
    // length goes in as the room offered and comes back as the bytes delivered. The 8000 bytes are
    // far more than the largest block expected here, 960 bytes at 48 kHz.
    Bytes block(8000);
    uint32_t length = static_cast<uint32_t>(block.size());
    // EXPECT is needed here because a fatal ASSERT can only be used in functions returning void.
    // The end of a file is no error: the call still answers 0, with length 0.
    EXPECT_EQ(0, file_->PlayoutData(reinterpret_cast<int8_t*>(block.data()), length));
    block.resize(length);
    return block;
  }

  // Members are destroyed in reverse order, so the order matters: file_ goes first, while the
  // callback it was given, the folder with its files and the trace still exist. scope_ holds the
  // address of trace_ and so comes after it.
  test::TraceCapture trace_;
  test::ScopedTraceCapture scope_;
  file_test::TempFolder folder_;
  file_test::RecordingCallback callback_;
  std::unique_ptr<MediaFile> file_;
};

// 16-bit samples 0, 1, 2, ... as little-endian bytes.
Bytes Ramp(size_t samples) {
  std::vector<int16_t> s(samples);
  // Each value is its own index, so a sample tells where it came from: at 16 kHz the value 1600
  // lies 100 ms into the audio. Above 32767 the values would no longer match the index.
  for (size_t i = 0; i < samples; ++i) s[i] = static_cast<int16_t>(i);
  return file_test::Samples16(s);
}

// index counts samples, not bytes. The block must hold at least 2 * index + 2 bytes, so an empty
// block must not be passed.
int16_t SampleAt(const Bytes& block, size_t index) {
  return static_cast<int16_t>(block[2 * index] | block[2 * index + 1] << 8);
}

// Each case puts a few known samples at the start of a one-second file and checks the reported
// codec, the size of the first block, its first samples and the position after it.
TEST_F(MediaFileTest, WavFilesAreReadAsMonoBlocks) {
  Bytes list;
  // The body is 14 bytes, an even size, so no pad byte follows. The reader has to step over it by
  // its size field to reach the data chunk.
  file_test::PutChunk(list, "LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 2, 0, 0, 0, 'x', 0});
  // A reader that skipped just the 5 counted bytes would stand on the pad byte and read the next
  // chunk id one byte off.
  Bytes odd;
  file_test::PutChunk(odd, "note", Bytes{'a', 'b', 'c', 'd', 'e'});  // 5 bytes and a pad byte
  // desc is what the header says and the later fields are what MediaFile reports, which can
  // differ: 44100 Hz is reported as 44000 and 11025 Hz as 11000. pacsize counts samples, while
  // block counts bytes.
  struct Case {
    const char* what;
    WavLayout desc;
    Bytes data;
    const char* name;
    int freq, pacsize, channels, pltype;  // 16-bit PCM at 8, 16, 32 kHz: packets of 20 ms
    size_t block;                         // bytes of one delivered block
    std::vector<int16_t> samples;         // first samples delivered (16-bit formats)
  };
  // Stereo is averaged with halves rounded up: (100 + 201) / 2 = 150.5 gives 151, and (-3 + 0) / 2
  // = -1.5 gives -1. The pair of -32768 has a sum that does not fit 16 bits. Eight-bit samples are
  // unsigned around 0x80 and are scaled by 256, so 0x00 becomes -128 * 256 = -32768 and 0xFF
  // becomes 127 * 256 = 32512.
  const Case cases[] = {
      {"8 kHz 16-bit mono",
       {1, 1, 8000, 16, nullptr, true},
       file_test::Samples16({5, -5, 300}),
       "L16",
       8000,
       160,
       1,
       -1,
       160,
       {5, -5, 300}},
      {"16 kHz stereo averaged with rounding",
       {1, 2, 16000, 16, nullptr, true},
       file_test::Samples16({100, 201, -3, 0, -32768, -32768}),
       "L16",
       16000,
       320,
       2,
       -1,
       320,
       {151, -1, -32768}},
      {"44.1 kHz stereo in blocks of 440",
       {1, 2, 44100, 16, nullptr, true},
       file_test::Samples16({10, 20}),
       "L16",
       44000,
       440,
       2,
       -1,
       880,
       {15}},
      {"48 kHz mono", {1, 1, 48000, 16, nullptr, true}, file_test::Samples16({9}), "L16", 48000, 480, 1, -1, 960, {9}},
      {"8-bit stereo: 0x00 and 0xFF meet at 0x80",
       {1, 2, 8000, 8, nullptr, true},
       Bytes{0x00, 0xFF, 0xFF, 0xFF},
       "L16",
       8000,
       80,
       2,
       -1,
       160,
       {0, 32512}},
      {"8-bit mono widened",
       {1, 1, 11025, 8, nullptr, true},
       Bytes{0x00, 0x80, 0xFF},
       "L16",
       11000,
       110,
       1,
       -1,
       220,
       {-32768, 0, 32512}},
      {"A-law", {6, 1, 8000, 8, nullptr, true}, Bytes{0xD5, 0x55}, "PCMA", 8000, 80, 1, 8, 80, {}},
      {"mu-law", {7, 1, 8000, 8, nullptr, true}, Bytes{0xFF, 0x7F}, "PCMU", 8000, 80, 1, 0, 80, {}},
      {"a LIST chunk before the data",
       {1, 1, 16000, 16, &list, true},
       file_test::Samples16({42}),
       "L16",
       16000,
       320,
       1,
       -1,
       320,
       {42}},
      {"an odd-sized chunk and its pad byte",
       {1, 1, 16000, 16, &odd, true},
       file_test::Samples16({-42}),
       "L16",
       16000,
       320,
       1,
       -1,
       320,
       {-42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A second of audio behind the leading samples.
    Bytes data = c.data;
    // Bytes in one second, for example 8000 * 1 * 16 / 8 = 16000. The leading samples are shorter
    // than this, so resize keeps them and appends zeros.
    data.resize(static_cast<size_t>(c.desc.rate) * c.desc.channels * c.desc.bits / 8, 0);
    ASSERT_EQ(0, Play(MakeWav(c.desc, data), FileFormat::Wav));
    CodecInst codec{};
    ASSERT_EQ(0, file_->CodecInfo(codec));
    EXPECT_STREQ(c.name, codec.plname);
    EXPECT_EQ(c.freq, codec.plfreq);
    EXPECT_EQ(c.pacsize, codec.pacsize);
    EXPECT_EQ(c.channels, codec.channels);
    EXPECT_EQ(c.pltype, codec.pltype);
    // The stereo flag describes the file, although PlayoutData delivers the two channels mixed
    // into one.
    EXPECT_EQ(c.channels == 2, file_->IsStereo());
    const Bytes block = Block();
    ASSERT_EQ(c.block, block.size());
    for (size_t i = 0; i < c.samples.size(); ++i) EXPECT_EQ(c.samples[i], SampleAt(block, i)) << i;
    // The A-law and mu-law cases list no samples because their bytes are delivered still encoded,
    // so they are compared with the file's own bytes.
    if (c.samples.empty()) {
      EXPECT_EQ(0, memcmp(block.data(), c.data.data(), c.data.size()));
    }
    // One block is 10 ms at each of these rates, including those whose pacsize stands for 20 ms.
    uint32_t position = 0;
    EXPECT_EQ(0, file_->PositionMs(position));
    EXPECT_EQ(10u, position);
    // Most of the second is still unread, so the file would count as playing and the next case's
    // start would be refused.
    file_->StopPlaying();
  }
}

// Left and right samples alternate in the file and have to arrive in separate buffers, unmixed.
TEST_F(MediaFileTest, StereoWavFilesSplitIntoChannels) {
  const Bytes data = file_test::Samples16({1, -1, 2, -2});
  Bytes second = data;
  // 640 bytes are 160 pairs of 16-bit samples, exactly 10 ms at 16 kHz, so the second call already
  // meets the end.
  second.resize(640, 0);
  ASSERT_EQ(0, Play(MakeWav({1, 2, 16000, 16, nullptr, true}, second), FileFormat::Wav));
  int8_t left[320], right[320];
  // length counts the bytes of one channel, not of both buffers together. The call overwrites it,
  // so it is set again before each use.
  uint32_t length = 320;
  ASSERT_EQ(0, file_->PlayoutStereoData(left, right, length));
  ASSERT_EQ(320u, length);
  // Four bytes are two samples of one channel.
  EXPECT_EQ((std::vector<int16_t>{1, 2}), file_test::ToSamples(left, 4));
  EXPECT_EQ((std::vector<int16_t>{-1, -2}), file_test::ToSamples(right, 4));
  // The end of the file ends the playout.
  length = 320;
  EXPECT_EQ(0, file_->PlayoutStereoData(left, right, length));
  EXPECT_EQ(0u, length);
  EXPECT_FALSE(file_->IsPlaying());
  EXPECT_EQ((std::vector<std::string>{"play ended 7"}), callback_.Events());

  // A mono file has no stereo data.
  ASSERT_EQ(0, Play(MakeWav({1, 1, 16000, 16, nullptr, true}, second), FileFormat::Wav));
  length = 320;
  // The refusal comes from the mono header, since the data bytes are the same as in the stereo
  // file above.
  EXPECT_EQ(-1, file_->PlayoutStereoData(left, right, length));
  EXPECT_TRUE(trace_.Contains("Not currently playing stereo!"));
}

// Each bad file must leave two messages, the specific reason and the general one, and must leave
// the object idle so that the next case can start.
TEST_F(MediaFileTest, BadWavFilesAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  // Offset 3 is the last letter of "RIFF" and offset 11 the last letter of "WAVE"; the rest of
  // both files stays valid.
  Bytes rifx = MakeWav({}, Bytes(320));
  rifx[3] = 'X';
  Bytes wavx = MakeWav({}, Bytes(320));
  wavx[11] = 'X';
  Bytes truncatedFmt = MakeWav({}, Bytes(320));
  // The body of the fmt chunk covers bytes 20 to 35, so a file of 30 bytes ends ten bytes into it.
  truncatedFmt.resize(30);
  // Where a header value is the reason for refusal, the data still holds a matching 10 ms, for
  // example 16000 * 3 * 16 / 8 / 100 = 960 bytes for three channels.
  const Case cases[] = {
      {"too short", Bytes{'R', 'I', 'F', 'F'}, "Not a wave file (too short)"},
      {"no RIFF", rifx, "Not a wave file (does not have RIFF)"},
      {"no WAVE", wavx, "Not a wave file (does not have WAVE)"},
      {"cut inside fmt", truncatedFmt, "File corrupted, reached EOF (reading fmt)"},
      {"float samples", MakeWav({3, 1, 16000, 32, nullptr, true}, Bytes(640)),
       "Coding formatTag value=3 not supported!"},
      {"three channels", MakeWav({1, 3, 16000, 16, nullptr, true}, Bytes(960)), "nChannels value=3 not supported!"},
      {"24-bit samples", MakeWav({1, 1, 16000, 24, nullptr, true}, Bytes(480)),
       "nBitsPerSample value=24 not supported!"},
      {"12 kHz PCM", MakeWav({1, 1, 12000, 16, nullptr, true}, Bytes(240)), "Unsupported PCM frequency!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the general message of the previous case would satisfy the check below.
    trace_.Clear();
    EXPECT_EQ(-1, Play(c.bytes, FileFormat::Wav));
    EXPECT_TRUE(trace_.Contains(c.message));
    EXPECT_TRUE(trace_.Contains("Not a valid WAV file!"));
    EXPECT_FALSE(file_->IsPlaying());
  }
  // Without a data chunk the file plays as empty.
  ASSERT_EQ(0, Play(MakeWav({1, 1, 16000, 16, nullptr, false}, {}), FileFormat::Wav));
  EXPECT_TRUE(Block().empty());
  EXPECT_FALSE(file_->IsPlaying());
  // The single event belongs to the file without data; the refused files above caused none.
  EXPECT_EQ((std::vector<std::string>{"play ended 7"}), callback_.Events());
}

// Raw PCM holding a ramp makes the points visible: at 16 samples per ms, the value of a sample
// divided by 16 is its time in the file.
TEST_F(MediaFileTest, StartAndStopPoints) {
  const CodecInst pcm16 = coding_test::Codec(-1, "L16", 16000, 160, 1, 0);
  const Bytes second = Ramp(16000);
  struct Refused {
    uint32_t start, stop;
    const char* message;
  };
  // 100 to 119 is 19 ms, one short of the minimum. Equal points are reported as a wrong order, not
  // as too short a duration.
  for (const Refused& r : {Refused{100, 119, "minimum play duration for files is 20 ms!"},
                           Refused{100, 100, "startPointMs must be less than stopPointMs!"},
                           Refused{200, 100, "startPointMs must be less than stopPointMs!"}}) {
    trace_.Clear();
    EXPECT_EQ(-1, Play(second, FileFormat::Pcm16kHz, &pcm16, r.start, r.stop));
    EXPECT_TRUE(trace_.Contains(r.message)) << r.start << "/" << r.stop;
  }

  // 100 to 120 plays two blocks: samples 1600 to 1919.
  ASSERT_EQ(0, Play(second, FileFormat::Pcm16kHz, &pcm16, 100, 120));
  uint32_t position = 0;
  file_->PositionMs(position);
  // The position counts from the start of the file and already stands at the start point before a
  // block is taken.
  EXPECT_EQ(100u, position);
  Bytes block = Block();
  ASSERT_EQ(320u, block.size());
  // 100 ms * 16 samples = 1600. Two blocks of 160 samples then end at 1600 + 320 - 1 = 1919.
  EXPECT_EQ(1600, SampleAt(block, 0));
  block = Block();
  ASSERT_EQ(320u, block.size());
  EXPECT_EQ(1919, SampleAt(block, 159));
  // Reaching the stop point looks the same to the caller as reaching the end of the file: an empty
  // block, and the object is idle.
  EXPECT_TRUE(Block().empty());
  EXPECT_FALSE(file_->IsPlaying());

  // A stop point of 0 plays to the end.
  ASSERT_EQ(0, Play(second, FileFormat::Pcm16kHz, &pcm16, 900, 0));
  int blocks = 0;
  while (!Block().empty()) ++blocks;
  // From 900 ms to the end of the one-second file there are 100 ms, or ten blocks.
  EXPECT_EQ(10, blocks);

  // The notification must fall inside what is played, unless the file loops.
  trace_.Clear();
  // Just 100 ms lie between the points, so a notification at 150 ms could not come in one pass.
  // With looping, the same request is accepted below.
  EXPECT_EQ(-1, Play(second, FileFormat::Pcm16kHz, &pcm16, 100, 200, false, 150));
  EXPECT_TRUE(trace_.Contains("specified notification time is longer than amount of ms that will be played"));
  ASSERT_EQ(0, Play(second, FileFormat::Pcm16kHz, &pcm16, 100, 200, true, 150));
  // Looping between the points: the eleventh block starts at 100 ms again.
  for (int i = 0; i < 10; ++i) Block();
  // Ten blocks use up 100 to 200 ms. Going back to the start of the file instead of the start
  // point would give 0 here.
  EXPECT_EQ(1600, SampleAt(Block(), 0));
  file_->StopPlaying();
}

// Checks the order of blocks across the loop and how often a notification comes, then compares
// with a run that ends by itself.
TEST_F(MediaFileTest, LoopingAndNotifications) {
  // 50 ms of 16 kHz audio, looped.
  ASSERT_EQ(0, Play(MakeWav({}, Ramp(800)), FileFormat::Wav, nullptr, 0, 0, true, 30));
  std::vector<int16_t> firsts;
  for (int i = 0; i < 12; ++i) firsts.push_back(SampleAt(Block(), 0));
  // 800 samples are five blocks of 160, so the first samples climb from 0 to 640 and begin again
  // without a gap or an empty block between rounds.
  EXPECT_EQ((std::vector<int16_t>{0, 160, 320, 480, 640, 0, 160, 320, 480, 640, 0, 160}), firsts);
  // Twelve blocks pass the 30 ms mark in more than one round, yet the notification comes once per
  // start.
  EXPECT_EQ((std::vector<std::string>{"play 7 30"}), callback_.Events());
  EXPECT_EQ(0, file_->StopPlaying());
  // Stopping is not repeatable: with nothing playing it fails and leaves a trace message.
  EXPECT_EQ(-1, file_->StopPlaying());
  EXPECT_TRUE(trace_.Contains("playing is not active!"));

  // Without looping the same file ends after five blocks.
  ASSERT_EQ(0, Play(MakeWav({}, Ramp(800)), FileFormat::Wav, nullptr, 0, 0, false, 20));
  int blocks = 0;
  while (!Block().empty()) ++blocks;
  EXPECT_EQ(5, blocks);
  // The first entry is left from the looped run. That run was ended by StopPlaying, which adds no
  // "play ended" event.
  EXPECT_EQ((std::vector<std::string>{"play 7 30", "play 7 20", "play ended 7"}), callback_.Events());
}

// Compares a recorded WAV file byte for byte, header and samples, after two writes of unequal
// length.
TEST_F(MediaFileTest, WavHeaderAsWritten) {
  const std::string path = folder_.File("out.wav");
  ASSERT_EQ(
      0, file_->StartRecordingToFile(path.c_str(), FileFormat::Wav, coding_test::Codec(-1, "L16", 16000, 160, 1, 0)));
  const Bytes data = Ramp(500);  // 1000 bytes
  ASSERT_EQ(0, file_->IncomingData(reinterpret_cast<const int8_t*>(data.data()), 640));
  // 640 bytes are 20 ms, but the remaining 360 bytes are 180 samples or 11.25 ms, so the recording
  // does not end on a whole 10 ms block. The total of 31.25 ms is reported as 31.
  ASSERT_EQ(0, file_->IncomingData(reinterpret_cast<const int8_t*>(data.data()) + 640, 360));
  uint32_t recorded = 0;
  EXPECT_EQ(0, file_->RecordedMs(recorded));
  EXPECT_EQ(31u, recorded);  // 320 + 180 samples at 16 per ms
  ASSERT_EQ(0, file_->StopRecording());
  const Bytes file = file_test::ReadAll(path);
  ASSERT_EQ(44u + 1000u, file.size());
  // The sizes in the header count whole 10 ms blocks: 1000 bytes hold three blocks of 320, so data
  // is 960 (C0 03) and RIFF is 960 + 36 = 996 (E4 03). The other numbers are 16000 Hz (80 3E) and
  // 32000 bytes per second (00 7D).
  const Bytes expected = {'R', 'I', 'F', 'F', 0xE4, 0x03, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm', 't',
                          ' ', 16,  0,   0,   0,    1,    0,   1,   0,   0x80, 0x3E, 0,    0,   0,   0x7D,
                          0,   0,   2,   0,   16,   0,    'd', 'a', 't', 'a',  0xC0, 0x03, 0,   0};
  EXPECT_EQ(expected, Bytes(file.begin(), file.begin() + 44));  // data 960, RIFF 996
  EXPECT_EQ(data, Bytes(file.begin() + 44, file.end()));
}

// Lists which formats accept which codecs for recording. A refused start must leave the object
// idle; an accepted one must take data and stop again.
TEST_F(MediaFileTest, RecordingRules) {
  const int8_t block[640] = {};
  struct Case {
    const char* what;
    FileFormat format;
    CodecInst codec;
    int result;
    // Null for the cases that succeed, where no message is looked for.
    const char* message;
  };
  const Case cases[] = {
      {"stereo L16 into WAV", FileFormat::Wav, coding_test::Codec(-1, "L16", 16000, 160, 2, 0), 0, nullptr},
      {"stereo PCMU into WAV", FileFormat::Wav, coding_test::Codec(0, "PCMU", 8000, 160, 2, 0), 0, nullptr},
      {"stereo into raw PCM", FileFormat::Pcm16kHz, coding_test::Codec(-1, "L16", 16000, 160, 2, 0), -1,
       "Stereo is only allowed for WAV files"},
      {"stereo pre-encoded", FileFormat::PreEncoded, coding_test::Codec(0, "PCMU", 8000, 160, 2, 0), -1,
       "Stereo is only allowed for WAV files"},
      {"G.722 into WAV", FileFormat::Wav, coding_test::Codec(9, "G722", 16000, 320, 1, 0), -1,
       "codecInst identifies unsupported codec for WAV file!"},
      {"32 kHz raw PCM", FileFormat::Pcm32kHz, coding_test::Codec(-1, "L16", 32000, 320, 1, 0), -1,
       "Invalid file format 9 specified!"},
      {"AVI without video", FileFormat::Avi, coding_test::Codec(0, "PCMU", 8000, 160, 1, 0), -1,
       "InitAviWriting() Codec not supported"},
      {"format 5", static_cast<FileFormat>(5), coding_test::Codec(0, "PCMU", 8000, 160, 1, 0), -1,
       "Invalid file format 5 specified!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace_.Clear();
    const std::string path = folder_.File("rec.bin");
    EXPECT_EQ(c.result, file_->StartRecordingToFile(path.c_str(), c.format, c.codec));
    if (c.message != nullptr) {
      EXPECT_TRUE(trace_.Contains(c.message));
    }
    // A refused start that still counted as recording would also make the next case fail.
    EXPECT_EQ(c.result == 0, file_->IsRecording());
    if (c.result == 0) {
      // Among the accepted cases both have two channels, so this checks that the stereo flag
      // follows the codec while recording too.
      EXPECT_EQ(c.codec.channels == 2, file_->IsStereo());
      EXPECT_EQ(0, file_->IncomingData(block, 640));
      EXPECT_EQ(0, file_->StopRecording());
    }
  }
  // A format 9 file plays all the same.
  const CodecInst pcm32 = coding_test::Codec(-1, "L16", 32000, 320, 1, 0);
  ASSERT_EQ(0, Play(Ramp(640), FileFormat::Pcm32kHz, &pcm32));
  // 640 samples are 20 ms at 32 kHz. One block is half of that, 320 samples or 640 bytes.
  EXPECT_EQ(640u, Block().size());
}

// One object does one thing at a time, and a refused start must not disturb what is already
// running.
TEST_F(MediaFileTest, PlayAndRecordExcludeEachOther) {
  const std::string path = folder_.File("rec.wav");
  ASSERT_EQ(0,
            file_->StartRecordingToFile(path.c_str(), FileFormat::Wav, coding_test::Codec(-1, "L16", 8000, 80, 1, 0)));
  const CodecInst pcm16 = coding_test::Codec(-1, "L16", 16000, 160, 1, 0);
  EXPECT_EQ(-1, Play(Ramp(1600), FileFormat::Pcm16kHz, &pcm16));
  // The message names the file being recorded, not the one that was to be played.
  EXPECT_TRUE(trace_.Contains("StartPlaying called, but already playing or recording file " + path));
  EXPECT_TRUE(file_->IsRecording());
  const int8_t block[160] = {};
  // The recording still takes data after the refused start; 160 bytes are 10 ms at 8 kHz.
  EXPECT_EQ(0, file_->IncomingData(block, 160));
  EXPECT_EQ(0, file_->StopRecording());
  EXPECT_EQ(-1, file_->StopRecording());
  EXPECT_TRUE(trace_.Contains("recording is not active!"));
}

// The last two arguments of the start call are the notification time, 20 ms, and the size limit,
// 700 bytes. Each block is 320 bytes or 10 ms, so the second block brings the notification and two
// blocks, 640 bytes, fit the limit.
TEST_F(MediaFileTest, NotificationsAndTheSizeLimitWhileRecording) {
  const std::string path = folder_.File("limited.pcm");
  ASSERT_EQ(0, file_->StartRecordingToFile(path.c_str(), FileFormat::Pcm16kHz,
                                           coding_test::Codec(-1, "L16", 16000, 160, 1, 0), 20, 700));
  const int8_t block[320] = {};
  EXPECT_EQ(0, file_->IncomingData(block, 320));
  EXPECT_EQ(0, file_->IncomingData(block, 320));
  // The third block would pass 700 bytes: the stream refuses it and the recording ends.
  EXPECT_EQ(-1, file_->IncomingData(block, 320));
  EXPECT_FALSE(file_->IsRecording());
  EXPECT_TRUE(trace_.Contains("Failed to write all requested bytes!"));
  // Hitting the limit ends the recording without a call of StopRecording, and the callback is told
  // so.
  EXPECT_EQ((std::vector<std::string>{"record 7 20", "record ended 7"}), callback_.Events());
  // The refused block is not written in part, though 60 bytes were still free.
  EXPECT_EQ(640u, file_test::ReadAll(path).size());
}

// An iLBC file is a 9-byte text line naming the frame length, followed by frames of fixed size, so
// codec and position can be worked out from the file alone.
TEST_F(MediaFileTest, IlbcFiles) {
  const std::string path = folder_.File("speech.lbc");
  const CodecInst ilbc20 = coding_test::Codec(102, "ilbc", 8000, 160, 1, 15200);
  ASSERT_EQ(0, file_->StartRecordingToFile(path.c_str(), FileFormat::Compressed, ilbc20));
  for (int frame = 0; frame < 10; ++frame) {
    // Each frame is filled with its own number, so the first byte of a block shows which frame was
    // delivered. 38 bytes per 20 ms are the 15200 bit/s of the codec above.
    const std::vector<int8_t> bytes(38, static_cast<int8_t>(frame));
    ASSERT_EQ(0, file_->IncomingData(bytes.data(), 38));
  }
  uint32_t recorded = 0;
  file_->RecordedMs(recorded);
  EXPECT_EQ(200u, recorded);
  ASSERT_EQ(0, file_->StopRecording());
  const Bytes file = file_test::ReadAll(path);
  ASSERT_EQ(9u + 380u, file.size());
  EXPECT_EQ("#!iLBC20\n", std::string(file.begin(), file.begin() + 9));

  uint32_t duration = 0;
  EXPECT_EQ(0, file_->DurationOfFile(path.c_str(), duration, FileFormat::Compressed, 8000));
  // The duration is estimated from the whole file size, header included. 304 is the bits of a
  // 38-byte frame and 160 its samples, so 389 bytes give 204 ms, though the ten frames hold 200.
  EXPECT_EQ(389u * 160 / 304, duration);

  // A start point of 40 ms begins at the fourth frame (60 ms).
  ASSERT_EQ(0, file_->StartPlayingFromFile(path.c_str(), 0, false, FileFormat::Compressed, nullptr, 40, 0));
  CodecInst codec{};
  ASSERT_EQ(0, file_->CodecInfo(codec));
  EXPECT_STREQ("ilbc", codec.plname);
  // No codec was passed to the start call, so name, payload type and packet size come from the
  // header line.
  EXPECT_EQ(102, codec.pltype);
  EXPECT_EQ(160, codec.pacsize);
  uint32_t position = 0;
  file_->PositionMs(position);
  // The position is 60, not the 40 asked for: frames 0 to 2 are passed over, and playing goes on
  // from the frame with number 3.
  EXPECT_EQ(60u, position);
  Bytes block = Block();
  ASSERT_EQ(38u, block.size());
  EXPECT_EQ(3, block[0]);
  // Starts at 1 for the block already taken. Frames 3 to 9 make seven.
  int frames = 1;
  while (!Block().empty()) ++frames;
  EXPECT_EQ(7, frames);
  EXPECT_EQ((std::vector<std::string>{"play ended 7"}), callback_.Events());

  // 30 ms frames, and headers of neither kind.
  const CodecInst ilbc30 = coding_test::Codec(102, "ilbc", 8000, 240, 1, 13300);
  ASSERT_EQ(0, file_->StartRecordingToFile(path.c_str(), FileFormat::Compressed, ilbc30));
  ASSERT_EQ(0, file_->StopRecording());
  // The file was rewritten and no frame was added, so the text line is all it holds. The start
  // call alone is enough to write it.
  EXPECT_EQ("#!iLBC30\n", std::string(reinterpret_cast<const char*>(file_test::ReadAll(path).data()), 9));
  // 80 samples would be 10 ms frames, neither of the two lengths that the header line can name.
  EXPECT_EQ(-1, file_->StartRecordingToFile(path.c_str(), FileFormat::Compressed,
                                            coding_test::Codec(-1, "ilbc", 8000, 80, 1, 0)));
  EXPECT_TRUE(trace_.Contains("codecInst defines unsupported compression codec!"));
  EXPECT_EQ(-1, Play(Bytes{'#', '!', 'i', 'L', 'B', 'C', '4', '0', '\n'}, FileFormat::Compressed));
  EXPECT_TRUE(trace_.Contains("Not a valid Compressed file!"));
}

// Pre-encoded files keep frames of varying length as they came, so the frame boundaries themselves
// are under test.
TEST_F(MediaFileTest, PreEncodedFiles) {
  const std::string path = folder_.File("frames.pre");
  const CodecInst pcmu = coding_test::Codec(0, "PCMU", 8000, 160, 1, 64000);
  ASSERT_EQ(0, file_->StartRecordingToFile(path.c_str(), FileFormat::PreEncoded, pcmu));
  const int8_t frame[3] = {1, 2, 3};
  ASSERT_EQ(0, file_->IncomingData(frame, 3));
  ASSERT_EQ(0, file_->IncomingData(frame, 2));
  ASSERT_EQ(0, file_->StopRecording());
  // One id byte, 7 for this codec, then for each frame a two-byte length, low byte first, and its
  // bytes: 3 0 before 1 2 3, and 2 0 before 1 2.
  EXPECT_EQ((Bytes{7, 3, 0, 1, 2, 3, 2, 0, 1, 2}), file_test::ReadAll(path));

  // Frames come back whole, with no notification (they carry no time), then the end.
  ASSERT_EQ(0, file_->StartPlayingFromFile(path.c_str(), 10, false, FileFormat::PreEncoded, &pcmu));
  EXPECT_EQ((Bytes{1, 2, 3}), Block());
  EXPECT_EQ((Bytes{1, 2}), Block());
  EXPECT_TRUE(Block().empty());
  EXPECT_EQ((std::vector<std::string>{"play ended 7"}), callback_.Events());

  // The codec must match the file's id byte; an iLBC file (id 9) needs 20 ms iLBC.
  const CodecInst pcma = coding_test::Codec(8, "PCMA", 8000, 160, 1, 0);
  EXPECT_EQ(-1, file_->StartPlayingFromFile(path.c_str(), 0, false, FileFormat::PreEncoded, &pcma));
  EXPECT_TRUE(trace_.Contains("Pre-encoded file format codec mismatch!"));
  // The id byte alone is not enough to start playing; the caller has to supply the codec.
  EXPECT_EQ(-1, file_->StartPlayingFromFile(path.c_str(), 0, false, FileFormat::PreEncoded, nullptr));
  EXPECT_TRUE(trace_.Contains("Codec info required for file format specified!"));
  const CodecInst ilbc20 = coding_test::Codec(102, "ilbc", 8000, 160, 1, 0),
                  ilbc30 = coding_test::Codec(102, "ilbc", 8000, 240, 1, 0);
  // The bytes are the id 9 and one frame of length 1 holding the value 5. 240 samples per packet
  // are 30 ms frames and are refused, while 160 samples are accepted.
  EXPECT_EQ(-1, Play(Bytes{9, 1, 0, 5}, FileFormat::PreEncoded, &ilbc30));
  ASSERT_EQ(0, Play(Bytes{9, 1, 0, 5}, FileFormat::PreEncoded, &ilbc20));
  EXPECT_EQ((Bytes{5}), Block());
}

// Covers durations worked out from sizes, together with the formats and rates for which none can
// be given.
TEST_F(MediaFileTest, Durations) {
  struct Case {
    const char* what;
    Bytes bytes;
    FileFormat format;
    int result;
    uint32_t duration;
    const char* message;
  };
  // Duration is data bytes over bytes per second: 32000 bytes take 1000 ms at 16 kHz and 2000 ms
  // at 8 kHz, and 4000 bytes of mu-law take 500 ms. The iLBC file counts 509 bytes with its
  // header, at 240 samples per 400 bits, which gives 305.
  const Case cases[] = {
      {"WAV, a second at 16 kHz", MakeWav({}, Bytes(32000)), FileFormat::Wav, 0, 1000, nullptr},
      {"WAV, mu-law", MakeWav({7, 1, 8000, 8, nullptr, true}, Bytes(4000)), FileFormat::Wav, 0, 500, nullptr},
      {"WAV whose byte rate is under 1000", MakeWav({1, 1, 400, 16, nullptr, true}, Bytes(800)), FileFormat::Wav, -1, 0,
       "WAV byte rate 800 too low!"},
      {"16 kHz PCM", Bytes(32000), FileFormat::Pcm16kHz, 0, 1000, nullptr},
      {"8 kHz PCM", Bytes(32000), FileFormat::Pcm8kHz, 0, 2000, nullptr},
      {"32 kHz PCM", Bytes(32000), FileFormat::Pcm32kHz, -1, 0, "unsupported file format 9!"},
      {"pre-encoded", Bytes(100), FileFormat::PreEncoded, -1, 0, "cannot determine duration of Pre-Encoded file!"},
      {"iLBC 30 ms",
       [] {
         Bytes b{'#', '!', 'i', 'L', 'B', 'C', '3', '0', '\n'};
         b.resize(9 + 50 * 10);
         return b;
       }(),
       FileFormat::Compressed, 0, 509 * 240 / 400, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace_.Clear();
    const std::string path = folder_.File("d.bin");
    file_test::WriteAll(path, c.bytes);
    // Starts at a value no case expects, so the failing cases also prove that the call sets the
    // result to 0.
    uint32_t duration = 12345;
    EXPECT_EQ(c.result, file_->DurationOfFile(path.c_str(), duration, c.format, 16000));
    EXPECT_EQ(c.duration, duration);
    if (c.message != nullptr) {
      EXPECT_TRUE(trace_.Contains(c.message));
    }
  }
  uint32_t duration = 1;
  EXPECT_EQ(-1, file_->DurationOfFile(folder_.File("missing").c_str(), duration, FileFormat::Wav, 16000));
  // d.bin is still there from the last case; this time the call is refused for the frequency
  // argument.
  EXPECT_EQ(-1, file_->DurationOfFile(folder_.File("d.bin").c_str(), duration, FileFormat::Wav, 44100));
  EXPECT_TRUE(trace_.Contains("Frequency should be 8000, 16000 or 32000 (Hz)"));
}

// Plays from a stream object owned by the test, which must survive the playout and be rewound by
// MediaFile at its end.
TEST_F(MediaFileTest, StreamsStayTheCallers) {
  // A stream that loops through Rewind.
  class MemoryStream : public InStream {
   public:
    explicit MemoryStream(Bytes bytes) : bytes_(std::move(bytes)) {}
    int Read(void* buf, int length) override {
      // Hands out what is left when less than length remains, and 0 at the end, which is how the
      // reader learns that the data is used up.
      const int n = std::min<int>(length, static_cast<int>(bytes_.size() - at_));
      std::memcpy(buf, bytes_.data() + at_, static_cast<size_t>(n));
      at_ += static_cast<size_t>(n);
      return n;
    }
    int Rewind() override {
      at_ = 0;
      ++rewinds;
      return 0;
    }
    int rewinds = 0;

   private:
    Bytes bytes_;
    size_t at_ = 0;
  };
  // 320 samples are two blocks, so the third call needs the start of the stream again. No loop
  // argument is given here.
  MemoryStream stream(MakeWav({}, Ramp(320)));
  ASSERT_EQ(0, file_->StartPlayingFromStream(stream, 0, FileFormat::Wav));
  EXPECT_EQ(0, SampleAt(Block(), 0));
  EXPECT_EQ(160, SampleAt(Block(), 0));
  EXPECT_EQ(0, SampleAt(Block(), 0));  // rewound
  EXPECT_GT(stream.rewinds, 0);
  // stream is a local variable while file_ lives on in the fixture, so playing has to stop before
  // stream goes out of scope.
  EXPECT_EQ(0, file_->StopPlaying());

  EXPECT_EQ(-1, file_->TimeUntilNextProcess());
  EXPECT_EQ(-1, file_->Process());
  EXPECT_TRUE(trace_.Contains("Process: This method is not used by MediaFile class."));
  CodecInst codec{};
  // After the stop there is no current file, and the earlier codec is not kept for asking.
  EXPECT_EQ(-1, file_->CodecInfo(codec));
  EXPECT_TRUE(trace_.Contains("Neither playout nor recording has been initialized!"));
}

}  // namespace
}  // namespace dederi
