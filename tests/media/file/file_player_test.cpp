/*
 * Plays and records audio files through FilePlayer and FileRecorder and compares the results with
 * known samples, tones, header fields and trace messages. Input is either written byte by byte
 * into a temporary folder or made by a recorder, which is stopped before its file is read or
 * played. Two fixture helpers work in 10 ms steps: one cuts samples into frames for the recorder,
 * the other pulls blocks from the player until it fails or runs dry.
 */
#include "media/file/file_player.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/coding/acm_test_util.h"
#include "media/file/file_recorder.h"
#include "media/file/file_test_util.h"
#include "media/system/trace_capture.h"

namespace dederi {
namespace {

using file_test::Bytes;

// Create and Destroy belong together, so the smart pointer releases through Destroy and not with
// delete.
struct PlayerDeleter {
  void operator()(FilePlayer* p) const { FilePlayer::Destroy(p); }
};
struct RecorderDeleter {
  void operator()(FileRecorder* r) const { FileRecorder::Destroy(r); }
};
using PlayerPtr = std::unique_ptr<FilePlayer, PlayerDeleter>;
using RecorderPtr = std::unique_ptr<FileRecorder, RecorderDeleter>;

class FilePlayerTest : public ::testing::Test {
 protected:
  FilePlayerTest() : scope_(&trace_) {}

  // Plays the file to its end (or `blocks` blocks) at `hz`.
  std::vector<int16_t> PlayAll(FilePlayer& player, int hz, int blocks = 100000) {
    std::vector<int16_t> out;
    // The cap keeps a file that never ends from hanging the test: 100000 blocks are 1000 s of
    // audio.
    for (int i = 0; i < blocks; ++i) {
      int16_t block[1920];
      uint32_t samples = 0;
      // A failure and a block of zero samples end the loop alike, so callers check how much came
      // out.
      if (player.Get10msAudioFromFile(block, samples, hz) != 0 || samples == 0) break;
      EXPECT_EQ(static_cast<uint32_t>(hz / 100), samples);
      out.insert(out.end(), block, block + samples);
    }
    return out;
  }

  // Records 10 ms frames of the interleaved samples at `hz`.
  static void RecordFrames(FileRecorder& recorder, const std::vector<int16_t>& samples, int hz, int channels) {
    const size_t perFrame = static_cast<size_t>(hz / 100 * channels);
    // A tail shorter than a full frame is left out. A frame is 160 values both for 16 kHz mono and
    // for 8 kHz stereo.
    for (size_t at = 0; at + perFrame <= samples.size(); at += perFrame) {
      AudioFrame frame;
      frame.sample_rate_hz_ = hz;
      frame.num_channels_ = channels;
      frame.samples_per_channel_ = hz / 100;
      std::copy(samples.begin() + static_cast<long>(at), samples.begin() + static_cast<long>(at + perFrame),
                frame.data_);
      // On failure ASSERT leaves just this helper; the calling test goes on.
      ASSERT_EQ(0, recorder.RecordAudioToFile(frame));
    }
  }

  // Declared before scope_, which takes its address: members are built in this order and destroyed
  // in reverse, so the capture outlives the scope that uses it.
  test::TraceCapture trace_;
  test::ScopedTraceCapture scope_;
  file_test::TempFolder folder_;
};

TEST_F(FilePlayerTest, FactoriesServeTheAudioFormats) {
  for (int format : {0, 5, 6, 10, -1}) {
    EXPECT_EQ(nullptr, PlayerPtr(FilePlayer::Create(1, format))) << format;
    EXPECT_EQ(nullptr, RecorderPtr(FileRecorder::Create(1, format))) << format;
  }
  for (int format : {1, 2, 4, 7, 8, 9}) {
    EXPECT_NE(nullptr, PlayerPtr(FilePlayer::Create(1, format))) << format;
    RecorderPtr recorder(FileRecorder::Create(1, format));
    ASSERT_NE(nullptr, recorder) << format;
    EXPECT_EQ(format, static_cast<int>(recorder->FormatOfRecording()));
  }
  // Called directly because unique_ptr does not run its deleter on null, so the checks above do
  // not reach this case.
  FilePlayer::Destroy(nullptr);
  FileRecorder::Destroy(nullptr);

  PlayerPtr player(FilePlayer::Create(3, 1));
  int16_t block[480];
  uint32_t samples = 5;
  EXPECT_EQ(-1, player->Get10msAudioFromFile(block, samples, 16000));
  EXPECT_TRUE(
      trace_.Contains("FilePlayerImpl::Get10msAudioFromFile() playing not started! codecFreq = 0, wantedFreq = 16000"));
  EXPECT_EQ(-1, player->OutputFrequency());
}

TEST_F(FilePlayerTest, A44kHzStereoWavPlaysAs16kHzMono) {
  // Two seconds of a 1 kHz tone at 44.1 kHz, both channels alike.
  const auto tone = file_test::Tone(1000, 44100, 88200, 10000, 2);
  const std::string path = folder_.File("tone44.wav");
  file_test::WriteAll(path, file_test::MakeWav({1, 2, 44100, 16, nullptr, true}, file_test::Samples16(tone)));
  PlayerPtr player(FilePlayer::Create(9, 1));
  file_test::RecordingCallback callback;
  player->SetFileCallback(&callback);
  ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0, 0, nullptr));
  EXPECT_EQ(32000, player->OutputFrequency());
  CodecInst codec{};
  player->FileAudioCodec(codec);
  EXPECT_EQ(44000, codec.plfreq);

  // 88200 samples at 440 a block are 200 blocks and 200 samples over; that remainder does not fill
  // a block and does not show up in the output.
  const std::vector<int16_t> out = PlayAll(*player, 16000);
  // 440 samples per 10 ms of a 44.1 kHz file: it plays 0.2 % slow.
  EXPECT_EQ(200u * 160, out.size());
  const std::vector<int16_t> steady(out.begin() + 1600, out.end());
  // The slowed tone is about 997.7 Hz. The tolerance of 2 keeps 1000 Hz out of range, so
  // resampling from the true 44100 would fail here.
  EXPECT_NEAR(1000.0 * 44000 / 44100, file_test::ToneFrequency(steady, 16000), 2.0);
  // A sine's RMS is its amplitude over the square root of two, about 7071. Both channels are
  // alike, so mixing them to mono by averaging keeps the level.
  EXPECT_NEAR(10000 / std::sqrt(2.0), file_test::Rms(steady), 150);
  EXPECT_EQ((std::vector<std::string>{"play ended 9"}), callback.Events());
  uint32_t samples = 1;
  int16_t block[160];
  EXPECT_EQ(-1, player->Get10msAudioFromFile(block, samples, 16000));  // stopped at the end
}

TEST_F(FilePlayerTest, ScalingSaturates) {
  const std::string path = folder_.File("loud.pcm");
  // 160 samples are one 10 ms block at 16 kHz. Doubled, 20000 becomes 40000 and must stop at
  // 32767; wrapped around it would be -25536.
  file_test::WriteAll(path, file_test::Samples16(std::vector<int16_t>(160, 20000)));
  PlayerPtr player(FilePlayer::Create(1, 7));
  ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 2.0f, 0, 0, nullptr));
  const std::vector<int16_t> out = PlayAll(*player, 16000);
  ASSERT_EQ(160u, out.size());
  EXPECT_EQ(32767, out[100]);
  EXPECT_EQ(-1, player->SetAudioScaling(2.5f));
  EXPECT_TRUE(trace_.Contains("FilePlayerImpl::SetAudioScaling() not allowed scale factor"));
  EXPECT_EQ(0, player->SetAudioScaling(0.0f));
}

TEST_F(FilePlayerTest, L16WavRoundTripIsExact) {
  const std::string path = folder_.File("l16.wav");
  RecorderPtr recorder(FileRecorder::Create(2, 1));
  ASSERT_EQ(0, recorder->StartRecordingAudioFile(path.c_str(), coding_test::Codec(-1, "L16", 16000, 320, 1, 0), 0));
  CodecInst codec{};
  EXPECT_EQ(0, recorder->codec_info(codec));
  std::vector<int16_t> input;
  // A ramp from -10000 that wraps before 10000. Its 16000 samples fill 100 frames and exactly 50
  // packets of 320, so no part of a packet is left over at the stop.
  for (int i = 0; i < 16000; ++i) input.push_back(static_cast<int16_t>((i * 37) % 20000 - 10000));
  RecordFrames(*recorder, input, 16000, 1);
  ASSERT_EQ(0, recorder->StopRecording());
  EXPECT_EQ(-1, recorder->codec_info(codec));

  PlayerPtr player(FilePlayer::Create(2, 1));
  ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0, 0, nullptr));
  // Equal rates, one channel and a scale of 1.0 leave nothing to convert, so the samples must
  // match exactly.
  EXPECT_EQ(input, PlayAll(*player, 16000));
}

TEST_F(FilePlayerTest, StereoFramesIntoAMonoFileAreAveraged) {
  const std::string path = folder_.File("mono.wav");
  RecorderPtr recorder(FileRecorder::Create(2, 1));
  ASSERT_EQ(0, recorder->StartRecordingAudioFile(path.c_str(), coding_test::Codec(-1, "L16", 8000, 160, 1, 0), 0));
  std::vector<int16_t> stereo;
  // Four values are two stereo frames, so 80 rounds make 160 frames, 20 ms, which is exactly one
  // packet of the codec.
  for (int i = 0; i < 80; ++i) stereo.insert(stereo.end(), {3, 4, -3, -4});
  RecordFrames(*recorder, stereo, 8000, 2);
  recorder->StopRecording();
  const Bytes file = file_test::ReadAll(path);
  ASSERT_EQ(44u + 160u * 2, file.size());
  EXPECT_EQ(1u, file_test::Get16(file, 22));  // one channel
  const auto samples = file_test::ToSamples(reinterpret_cast<const int8_t*>(file.data()) + 44, 8);
  // (3 + 4 + 1) >> 1 = 4 and (-3 - 4 + 1) >> 1 = -3; without the rounding 1 the results would be 3
  // and -4.
  EXPECT_EQ((std::vector<int16_t>{4, -3, 4, -3}), samples);  // (L + R + 1) >> 1
}

TEST_F(FilePlayerTest, PcmuWavThroughTheCodingModule) {
  // A 16 kHz tone recorded as 8 kHz mu-law, then played at 32 kHz.
  const std::string path = folder_.File("pcmu.wav");
  RecorderPtr recorder(FileRecorder::Create(4, 1));
  ASSERT_EQ(0, recorder->StartRecordingAudioFile(path.c_str(), coding_test::Codec(0, "PCMU", 8000, 160, 1, 64000), 0));
  RecordFrames(*recorder, file_test::Tone(440, 16000, 32000, 8000), 16000, 1);
  ASSERT_EQ(0, recorder->StopRecording());
  const Bytes file = file_test::ReadAll(path);
  // Two seconds at 8 kHz and one byte a sample are 16000 bytes after the 44-byte header.
  EXPECT_EQ(44u + 16000u, file.size());
  EXPECT_EQ(7u, file_test::Get16(file, 20));  // mu-law

  PlayerPtr player(FilePlayer::Create(4, 1));
  ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0, 0, nullptr));
  EXPECT_EQ(8000, player->OutputFrequency());
  // 180 blocks are 1.8 s of the 2 s recorded, so the reading stops short of the file's end.
  const std::vector<int16_t> out = PlayAll(*player, 32000, 180);
  ASSERT_EQ(180u * 320, out.size());
  const std::vector<int16_t> steady(out.begin() + 320 * 20, out.end());
  EXPECT_NEAR(440.0, file_test::ToneFrequency(steady, 32000), 2.0);
  EXPECT_NEAR(8000 / std::sqrt(2.0), file_test::Rms(steady), 300);
}

TEST_F(FilePlayerTest, IlbcWaitsForItsCodec) {
  const std::string path = folder_.File("speech.lbc");
  Bytes ilbc{'#', '!', 'i', 'L', 'B', 'C', '2', '0', '\n'};
  // Nine header bytes and ten frames of 38 bytes make 389 bytes. The frames stay zero, as the
  // start already fails over the codec.
  ilbc.resize(9 + 38 * 10);
  file_test::WriteAll(path, ilbc);
  PlayerPtr player(FilePlayer::Create(5, 2));
  EXPECT_EQ(-1, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0, 0, nullptr));
  EXPECT_TRUE(trace_.Contains("FilePlayerImpl::StartPlayingFile() codec ilbc not supported"));
  EXPECT_FALSE(player->FileIsPlaying());

  RecorderPtr recorder(FileRecorder::Create(5, 2));
  EXPECT_EQ(-1,
            recorder->StartRecordingAudioFile(path.c_str(), coding_test::Codec(102, "ILBC", 8000, 160, 1, 15200), 0));
  EXPECT_TRUE(trace_.Contains("FileRecorder::StartRecording() codec ILBC not supported"));
  EXPECT_FALSE(recorder->IsRecording());
  AudioFrame frame;
  EXPECT_EQ(-1, recorder->RecordAudioToFile(frame));
  EXPECT_TRUE(trace_.Contains("FileRecorder::RecordAudioToFile() recording audio is not turned on"));
}

}  // namespace
}  // namespace dederi
