// The device buffer between a back end and the transport: channel selection, size limits, the
// delay warning, silence where the transport gives nothing, and the raw files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "media/audio_device/audio_device_buffer.h"
#include "media/audio_device/audio_test_support.h"
#include "media/system/trace_capture.h"

namespace dederi {
namespace {

// Drives the device buffer by hand in the place of a back end, with a tone transport on the other
// side. Rates and channel counts are set first. A recorded block then goes in through
// SetRecordedBuffer and on to the transport through DeliverRecordedData, while for playout
// RequestPlayoutData pulls a block from the transport and GetPlayoutData copies it out. These
// calls come from the test's own thread, so the transport's vectors are read directly.
TEST(AudioDeviceBufferTest, RightChannelOfAStereoRecordingKeepsTheOddSamples) {
  AudioDeviceBuffer buffer;
  audiotest::ToneTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(48000);
  buffer.SetRecordingChannels(2);
  ASSERT_EQ(buffer.SetRecordingChannel(AudioDeviceModule::kChannelRight), 0);
  int16_t stereo[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(buffer.SetRecordedBuffer(stereo, 4), 0);
  ASSERT_EQ(buffer.DeliverRecordedData(), 0);
  // The transport keeps nSamples * nBytesPerSample / 2 values, here 4 * 2 / 2 = 4. Were the block
  // still announced with the 4 bytes of a stereo frame, it would take 8.
  EXPECT_EQ(transport.recorded, (std::vector<int16_t>{1, 3, 5, 7}));
  EXPECT_EQ(transport.recFrames, 4u);
  // One channel of a stereo block goes on as 2 bytes per frame.
  ASSERT_EQ(buffer.SetRecordingChannel(AudioDeviceModule::kChannelLeft), 0);
  buffer.SetRecordedBuffer(stereo, 4);
  buffer.DeliverRecordedData();
  // The transport appends, so the first four values are still the right channel's block.
  EXPECT_EQ(std::vector<int16_t>(transport.recorded.begin() + 4, transport.recorded.end()),
            (std::vector<int16_t>{0, 2, 4, 6}));
}

// The refused choice must also leave the setting as it was, which reading the channel back shows.
TEST(AudioDeviceBufferTest, MonoRecordingRefusesAChannelChoice) {
  AudioDeviceBuffer buffer;
  buffer.SetRecordingChannels(1);
  EXPECT_EQ(buffer.SetRecordingChannel(AudioDeviceModule::kChannelRight), -1);
  AudioDeviceModule::ChannelType channel;
  buffer.RecordingChannel(channel);
  EXPECT_EQ(channel, AudioDeviceModule::kChannelBoth);
}

TEST(AudioDeviceBufferTest, BlocksUpTo3840BytesPass) {
  AudioDeviceBuffer buffer;
  // Room for 961 stereo frames, so that the calls over the limit still point at valid memory.
  std::vector<int16_t> samples(2 * 961);
  EXPECT_EQ(buffer.SetRecordedBuffer(samples.data(), 960), -1);  // no channels set yet
  buffer.SetRecordingChannels(2);
  buffer.SetPlayoutChannels(2);
  buffer.SetPlayoutSampleRate(48000);
  // 960 frames * 2 channels * 2 bytes are exactly 3840 bytes; one frame more makes 3844 and is
  // refused.
  EXPECT_EQ(buffer.SetRecordedBuffer(samples.data(), 960), 0);
  EXPECT_EQ(buffer.SetRecordedBuffer(samples.data(), 961), -1);
  EXPECT_EQ(buffer.RequestPlayoutData(961), -1);
  // With no transport registered an accepted request returns 0 frames, which differs from the -1
  // of a refused one.
  EXPECT_EQ(buffer.RequestPlayoutData(960), 0);
}

// The sum of both delays counts, and it must exceed 300: 200 + 101 = 301 warns, 200 + 100 = 300
// does not, and 0 + 301 shows that one side alone is enough.
TEST(AudioDeviceBufferTest, DelaysAbove300MsWarnOncePerBlock) {
  test::TraceCapture capture;
  test::ScopedTraceCapture scope(&capture);
  AudioDeviceBuffer buffer;
  struct Case {
    uint32_t play, rec;
    bool warns;
  } const cases[] = {{200, 101, true}, {200, 100, false}, {0, 301, true}};
  for (const Case& c : cases) {
    // Drops the lines of the case before, so that the count below belongs to this case alone.
    capture.Clear();
    buffer.SetDelayEstimates(c.play, c.rec, 0);
    int lines = 0;
    for (const auto& line : capture.Lines()) lines += line.text.find("too long delay (play:") != std::string::npos;
    EXPECT_EQ(lines, c.warns ? 1 : 0) << c.play << "+" << c.rec;
  }
}

TEST(AudioDeviceBufferTest, PlayoutWithoutTransportOrWithAShortBlockIsSilence) {
  AudioDeviceBuffer buffer;
  buffer.SetPlayoutSampleRate(48000);
  buffer.SetPlayoutChannels(1);
  audiotest::ToneTransport transport;
  buffer.RegisterAudioCallback(&transport);
  int16_t out[480];
  ASSERT_EQ(buffer.RequestPlayoutData(480), 480);
  ASSERT_EQ(buffer.GetPlayoutData(out), 480);
  // Index 0 would prove nothing, since the tone starts at zero. Sample 10 is 8000 * sin(75
  // degrees), about 7727.
  EXPECT_NE(out[10], 0);
  // Without a transport the count stays as asked and nothing of the last block remains.
  buffer.RegisterAudioCallback(nullptr);
  EXPECT_EQ(buffer.RequestPlayoutData(480), 0);
  ASSERT_EQ(buffer.GetPlayoutData(out), 480);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  // A transport that writes only part of the block leaves the rest silent.
  struct Short : audiotest::ToneTransport {
    int32_t NeedMorePlayData(uint32_t n, uint8_t b, uint8_t c, uint32_t r, void* out, uint32_t& written) override {
      // Asks the tone for half the frames, so `written` becomes 240 of the 480 and the second half
      // of the block is left untouched.
      ToneTransport::NeedMorePlayData(n / 2, b, c, r, out, written);
      return 0;
    }
  } shortTransport;
  buffer.RegisterAudioCallback(&shortTransport);
  // The request reports the 240 frames the transport wrote, yet GetPlayoutData still hands out the
  // full 480.
  EXPECT_EQ(buffer.RequestPlayoutData(480), 240);
  ASSERT_EQ(buffer.GetPlayoutData(out), 480);
  EXPECT_NE(out[10], 0);
  for (int i = 240; i < 480; ++i) ASSERT_EQ(out[i], 0);
}

// The input file is filled by SetRecordedBuffer itself, after the channel choice: nothing is
// delivered to the transport here, and two stereo blocks leave 11, 13 twice.
TEST(AudioDeviceBufferTest, RawFilesHoldTheSamplesAndRestartTruncates) {
  const std::string dir = audiotest::TempDir();
  const std::string in = dir + "/in.pcm", out = dir + "/out.pcm";
  AudioDeviceBuffer buffer;
  audiotest::ToneTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(16000);
  buffer.SetRecordingChannels(2);
  buffer.SetPlayoutSampleRate(16000);
  buffer.SetPlayoutChannels(1);
  ASSERT_EQ(buffer.StartInputFileRecording(in.c_str()), 0);
  ASSERT_EQ(buffer.StartOutputFileRecording(out.c_str()), 0);
  buffer.SetRecordingChannel(AudioDeviceModule::kChannelRight);
  int16_t stereo[4] = {10, 11, 12, 13};
  buffer.SetRecordedBuffer(stereo, 2);
  buffer.SetRecordedBuffer(stereo, 2);
  int16_t block[160];
  buffer.RequestPlayoutData(160);
  buffer.GetPlayoutData(block);
  // Both files are stopped before they are read back, so that no samples are still waiting to be
  // written.
  buffer.StopInputFileRecording();
  buffer.StopOutputFileRecording();
  auto read = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  };
  EXPECT_EQ(read(in), (std::vector<int16_t>{11, 13, 11, 13}));
  EXPECT_EQ(read(out), std::vector<int16_t>(block, block + 160));
  // No block is recorded between this start and the stop, so an empty file shows that starting
  // alone discards the old samples.
  ASSERT_EQ(buffer.StartInputFileRecording(in.c_str()), 0);
  buffer.StopInputFileRecording();
  EXPECT_TRUE(read(in).empty());
  // The directory does not exist, so the file cannot be created and the start has to report it.
  EXPECT_EQ(buffer.StartInputFileRecording((dir + "/missing/x.pcm").c_str()), -1);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace dederi
