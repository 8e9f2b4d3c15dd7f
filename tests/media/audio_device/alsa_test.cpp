// The module over the ALSA driver, with ALSA itself as the peer: a configuration of the test's
// own with a `file` PCM over a null PCM, whose `file` receives what is played and whose `infile`
// feeds what is recorded. aplay on the same configuration is the reference.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "media/audio_device/audio_device_impl.h"
#include "media/audio_device/audio_test_support.h"
#include "media/audio_device/win/audio_mixer_manager_win.h"

namespace dederi {
namespace {

// Runs the audio device module against ALSA with plain files standing in for the sound card, and
// compares samples one by one. The fixture writes a configuration into a temporary directory,
// points the environment at it and resets the audio layer. PlayAndRecord then runs the module in
// both directions until the transport has seen enough blocks, and stops it. CheckFiles comes only
// after that, because it reads the transport's vectors without their lock and expects an output
// file that is no longer growing.
std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes. A
  // file that cannot be opened also ends up here as an empty vector.
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

void WriteRaw(const std::string& path, const std::vector<int16_t>& s) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
}

class AlsaPeer : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/aplay", X_OK) != 0) GTEST_SKIP() << "alsa-utils (aplay) is not installed";
    dir_ = audiotest::TempDir();
    out_ = dir_ + "/out.raw";
    in_ = dir_ + "/in.raw";
    std::ofstream conf(dir_ + "/asound.conf");
    // One device: playback into the `file`, capture from the `infile`.
    conf << "pcm.zelccnull { type null }\n"
            "pcm.zelccplay { type file slave.pcm \"zelccnull\" format \"raw\" file \"" << out_ << "\" }\n"
            "pcm.zelccrec { type file slave.pcm \"zelccnull\" format \"raw\" file \"/dev/null\" infile \""
         << in_ << "\" }\n"
            "pcm.!default {\n  type asym\n  playback.pcm \"zelccplay\"\n  capture.pcm \"zelccrec\"\n"
            "  hint { show on description \"Test file device\" }\n}\n";
    // Creates the `infile` empty, so that the path named in the configuration exists even in tests
    // that record nothing.
    WriteRaw(in_, {});
    // Flushes the configuration to disk before the environment names it; the stream would
    // otherwise stay open until the end of SetUp.
    conf.close();
    setenv("ALSA_CONFIG_PATH", (dir_ + "/asound.conf").c_str(), 1);
    setenv("ZELCC_AUDIO", "alsa", 1);
    ZelccAudioReset();
  }
  void TearDown() override {
    unsetenv("ZELCC_AUDIO");
    ZelccAudioReset();
    // TearDown also runs when SetUp skipped the test, and then no directory was made and dir_ is
    // still empty.
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // Plays the tone and records `speech` through the layer; returns the transport.
  void PlayAndRecord(AudioDeviceModule::AudioLayer layer, uint16_t channels, const wavtest::Wav& speech,
                     audiotest::ToneTransport* t) {
    // The speech has to be in the `infile` before the module starts recording from it.
    WriteRaw(in_, speech.samples);
    AudioDeviceModule* m = AudioDeviceModuleImpl::Create(1, layer);
    ASSERT_NE(m, nullptr);
    m->AddRef();
    AudioDeviceModule::AudioLayer active;
    m->ActiveAudioLayer(&active);
    EXPECT_EQ(active, layer);
    m->RegisterAudioCallback(t);
    ASSERT_EQ(m->Init(), 0);
    ASSERT_EQ(m->PlayoutDevices(), 1);
    char name[128];
    ASSERT_EQ(m->PlayoutDeviceName(0, name, nullptr), 0);
    EXPECT_STREQ(name, "Test file device");
    // Playout is chosen by index and recording by the default device constant, so both ways of
    // choosing a device are used.
    ASSERT_EQ(m->SetPlayoutDevice(uint16_t{0}), 0);
    ASSERT_EQ(m->SetRecordingDevice(AudioDeviceModule::kDefaultDevice), 0);
    ASSERT_EQ(m->SetStereoPlayout(channels == 2), 0);
    ASSERT_EQ(m->SetStereoRecording(channels == 2), 0);
    ASSERT_EQ(m->InitPlayout(), 0);
    ASSERT_EQ(m->InitRecording(), 0);
    ASSERT_EQ(m->StartPlayout(), 0);
    ASSERT_EQ(m->StartRecording(), 0);
    // A timeout is a non-fatal failure, so the stops, Terminate and Release below still run and
    // the module lets go of the transport.
    EXPECT_TRUE(audiotest::WaitUntil([&] { return t->RecordedBlocks() >= 40 && t->PlayBlocks() >= 40; }));
    EXPECT_EQ(m->StopRecording(), 0);
    EXPECT_EQ(m->StopPlayout(), 0);
    EXPECT_EQ(m->Terminate(), 0);
    m->Release();
  }

  void CheckFiles(const audiotest::ToneTransport& t, const wavtest::Wav& speech, size_t leadFrames, uint16_t channels) {
    // Capture from `infile` arrives intact.
    ASSERT_GE(t.recorded.size(), 30u * 480 * channels);
    // std::equal reads as many samples from the speech as were recorded, so the speech must last
    // at least as long as the recording.
    EXPECT_TRUE(std::equal(t.recorded.begin(), t.recorded.end(), speech.samples.begin()));
    // The `file` output holds the leading silence, then what the transport delivered.
    const std::vector<int16_t> out = ReadRaw(out_);
    // The tone itself starts with a zero, sin(0), so its own first sound is subtracted. In mono at
    // 48 kHz the tone first sounds at index 1; with 1440 frames of silence ahead, the file first
    // sounds at 1441, and the lead is 1440.
    const size_t lead = audiotest::FirstSound(out) - audiotest::FirstSound(t.played);
    EXPECT_EQ(lead, leadFrames * channels);
    ASSERT_GE(out.size(), lead + 20u * 480 * channels);
    // The file may hold less than the transport delivered but not more, which also keeps the
    // comparison below within t.played.
    ASSERT_LE(out.size() - lead, t.played.size());
    EXPECT_TRUE(std::equal(out.begin() + lead, out.end(), t.played.begin()));
  }

  std::string dir_, out_, in_;
};

// Checks the configuration without the module: if this fails too, the fault lies in the setup and
// not in the device code. Only the first 4800 samples are compared, so the file may be longer than
// the reference.
TEST_F(AlsaPeer, AplayWritesTheFileOutput) {
  WriteRaw(dir_ + "/ref.raw", std::vector<int16_t>(4800, 1234));
  const std::string cmd = "ALSA_CONFIG_PATH=" + dir_ + "/asound.conf aplay -q -D default -t raw -f S16_LE -r 48000 -c 1 " +
                          dir_ + "/ref.raw";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<int16_t> out = ReadRaw(out_);
  ASSERT_GE(out.size(), 4800u);
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 4800), std::vector<int16_t>(4800, 1234));
}

TEST_F(AlsaPeer, WaveLayerPlaysIntoTheFileAndRecordsTheInfile) {
  wavtest::Wav speech;
  if (!audiotest::Speech(dir_, 48000, 1, &speech)) GTEST_SKIP() << "espeak-ng or sox is missing";
  audiotest::ToneTransport t;
  PlayAndRecord(AudioDeviceModule::kWindowsWaveAudio, 1, speech, &t);
  // The lead is given in frames: 1440 are 30 ms at 48 kHz.
  CheckFiles(t, speech, 1440, 1);
}

TEST_F(AlsaPeer, CoreAudioLayerPlaysIntoTheFileAndRecordsTheInfile) {
  wavtest::Wav speech;
  if (!audiotest::Speech(dir_, 48000, 2, &speech)) GTEST_SKIP() << "espeak-ng or sox is missing";
  audiotest::ToneTransport t;
  PlayAndRecord(AudioDeviceModule::kWindowsCoreAudio, 2, speech, &t);
  CheckFiles(t, speech, 2400, 2);  // the 50 ms buffer prefill
}

// Recording and playback differ here: the microphone line can be listed and opened, and only
// setting its volume fails, while the speaker side already fails at listing and opening. A real
// card could bring controls of its own, hence the skip.
TEST_F(AlsaPeer, WithoutACardTheMixerLinesHaveNoControls) {
  if (access("/proc/asound/card0", F_OK) == 0) GTEST_SKIP() << "this machine has a sound card";
  AudioMixerManager mixer(1);
  EXPECT_EQ(mixer.EnumerateSpeakers(), -1);
  ASSERT_EQ(mixer.EnumerateMicrophones(), 0);
  EXPECT_FALSE(mixer.MicrophoneState(0).volumeControlIsValid);
  ASSERT_EQ(mixer.OpenMicrophone(AudioDeviceModule::kDefaultDevice), 0);
  EXPECT_EQ(mixer.SetMicrophoneVolume(100), -1);
  EXPECT_EQ(mixer.OpenSpeaker(AudioDeviceModule::kDefaultDevice), -1);
}

}  // namespace
}  // namespace dederi
