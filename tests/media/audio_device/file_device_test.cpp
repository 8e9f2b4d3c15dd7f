// End to end on the file device: the module plays a transport's tone into OUT.wav and records
// IN.wav (speech) through the Wave layer and the Core Audio layer, mono and stereo, at the rates
// the Core Audio format search can pick.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "media/audio_device/audio_device_impl.h"
#include "media/audio_device/audio_test_support.h"
#include "platform/audio_file_device.h"

namespace dederi {
namespace {

struct Case {
  AudioDeviceModule::AudioLayer layer;
  uint32_t rate;
  uint16_t channels;
};

std::string Name(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.layer == AudioDeviceModule::kWindowsWaveAudio ? "Wave" : "Core") +
         std::to_string(info.param.rate) + (info.param.channels == 2 ? "Stereo" : "Mono");
}

class FileDeviceEndToEnd : public testing::TestWithParam<Case> {};

// Zero crossings per second of one channel of `samples`.
double CrossingRate(const std::vector<int16_t>& samples, size_t from, size_t frames, uint16_t channels, uint32_t rate) {
  int crossings = 0;
  for (size_t i = from + 1; i < from + frames; ++i) {
    const int16_t a = samples[(i - 1) * channels], b = samples[i * channels];
    crossings += (a < 0 && b >= 0) || (a >= 0 && b < 0);
  }
  return crossings * static_cast<double>(rate) / static_cast<double>(frames) / 2.0;
}

// The recorded samples as runs of `source` in order: a run may start later than the previous one
// ended (frames lost while no buffer was queued, as a real device drops them on a starved
// machine), never earlier, and every sample of a run is the source's. The number of gaps, or -1
// when a stretch of the recording is found nowhere ahead in the source.
int GapsInOrder(const std::vector<int16_t>& recorded, const std::vector<int16_t>& source, uint16_t channels) {
  constexpr size_t kProbe = 64;  // frames that must match where a run starts after a gap
  size_t in = 0, at = 0;
  int gaps = 0;
  while (in < recorded.size()) {
    if (at < source.size() && recorded[in] == source[at]) {
      ++in;
      ++at;
      continue;
    }
    // Not the next source sample: the run continues at a later frame of the source.
    const size_t frame = in - in % channels;
    const size_t probe = std::min(kProbe * channels, recorded.size() - frame);
    size_t next = at - at % channels + channels;
    while (next + probe <= source.size() &&
           !std::equal(recorded.begin() + frame, recorded.begin() + frame + probe, source.begin() + next))
      next += channels;
    if (next + probe > source.size()) return -1;
    in = frame;
    at = next;
    ++gaps;
  }
  return gaps;
}

TEST_P(FileDeviceEndToEnd, PlaysTheToneAndRecordsTheSpeech) {
  const Case c = GetParam();
  const std::string dir = audiotest::TempDir();
  wavtest::Wav speech;
  if (!audiotest::Speech(dir, c.rate, c.channels, &speech)) GTEST_SKIP() << "espeak-ng or sox is missing";
  std::system(("rm -rf " + dir).c_str());
  const bool core = c.layer == AudioDeviceModule::kWindowsCoreAudio;
  wavtest::FileDevice device(
      speech, core ? ";rate=" + std::to_string(c.rate) + ";channels=" + std::to_string(c.channels) : "");

  AudioDeviceModule* m = AudioDeviceModuleImpl::Create(1, c.layer);
  ASSERT_NE(m, nullptr);
  m->AddRef();
  AudioDeviceModule::AudioLayer active;
  ASSERT_EQ(m->ActiveAudioLayer(&active), 0);
  ASSERT_EQ(active, c.layer);
  audiotest::ToneTransport t;
  m->RegisterAudioCallback(&t);
  ASSERT_EQ(m->Init(), 0);
  ASSERT_EQ(m->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
  ASSERT_EQ(m->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
  ASSERT_EQ(m->SetStereoPlayout(c.channels == 2), 0);
  ASSERT_EQ(m->SetStereoRecording(c.channels == 2), 0);
  ASSERT_EQ(m->InitPlayout(), 0);
  ASSERT_EQ(m->InitRecording(), 0);
  ASSERT_EQ(m->StartPlayout(), 0);
  ASSERT_EQ(m->StartRecording(), 0);
  EXPECT_TRUE(audiotest::WaitUntil([&] { return t.RecordedBlocks() >= 40 && t.PlayBlocks() >= 40; }));
  EXPECT_EQ(m->StopRecording(), 0);
  EXPECT_EQ(m->StopPlayout(), 0);
  EXPECT_EQ(m->Terminate(), 0);
  m->Release();

  // 44.1 kHz devices run as 44 kHz.
  const uint32_t engineRate = c.rate == 44100 ? 44000 : c.rate;
  EXPECT_EQ(t.recRate, engineRate);
  EXPECT_EQ(t.recChannels, c.channels);
  EXPECT_EQ(t.playRate, engineRate);
  EXPECT_EQ(t.playChannels, c.channels);
  // The recorded blocks are IN.wav, sample for sample, from its start; a loaded machine may leave
  // the device without a buffer for a moment, and what it captured then is lost as a whole.
  ASSERT_GE(t.recorded.size(), 30u * engineRate / 100 * c.channels);
  ASSERT_LE(t.recorded.size(), speech.samples.size());
  ASSERT_EQ(t.recorded.front(), speech.samples.front());
  const int gaps = GapsInOrder(t.recorded, speech.samples, c.channels);
  EXPECT_GE(gaps, 0) << "a stretch of the recording is not in IN.wav after what preceded it";
  EXPECT_LE(gaps, 3);

  // OUT.wav: the device's leading silence, then exactly what the transport delivered.
  wavtest::Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  EXPECT_EQ(out.rate, c.rate);
  EXPECT_EQ(out.channels, c.channels);
  const size_t lead = audiotest::FirstSound(out.samples) - audiotest::FirstSound(t.played);
  // Core Audio prefills its buffer (the platform's 50 ms shared-mode minimum); Wave starts with
  // 30 ms of silence.
  const uint32_t prefill = core ? c.rate / 20 : 1440u;
  EXPECT_EQ(lead, prefill * c.channels);
  const size_t tone = out.samples.size() - lead;
  ASSERT_GE(tone, 20u * c.rate / 100 * c.channels);
  ASSERT_LE(tone, t.played.size());
  EXPECT_TRUE(std::equal(out.samples.begin() + lead, out.samples.end(), t.played.begin()));
  const double hz = CrossingRate(out.samples, lead / c.channels, tone / c.channels, c.channels, c.rate);
  EXPECT_NEAR(hz, 1000.0 * c.rate / engineRate, 15.0);
  double energy = 0;
  for (size_t i = lead; i < out.samples.size(); ++i) energy += static_cast<double>(out.samples[i]) * out.samples[i];
  EXPECT_NEAR(std::sqrt(energy / tone), 8000 / std::sqrt(2.0), 100.0);
}

std::vector<Case> Cases() {
  std::vector<Case> cases = {{AudioDeviceModule::kWindowsWaveAudio, 48000, 1},
                             {AudioDeviceModule::kWindowsWaveAudio, 48000, 2}};
  for (uint32_t rate : {48000u, 44100u, 16000u, 96000u, 32000u, 8000u}) {
    for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) cases.push_back({AudioDeviceModule::kWindowsCoreAudio, rate, channels});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Layers, FileDeviceEndToEnd, testing::ValuesIn(Cases()), Name);

}  // namespace
}  // namespace dederi
