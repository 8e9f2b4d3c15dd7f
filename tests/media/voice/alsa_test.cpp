// The engine over the ALSA driver, with ALSA itself as the peer: a configuration of the test's own
// whose default device plays into a raw `file` and records from a raw `infile`. The engine
// initialises, plays a channel's tone into the file and hands what it records to the channel.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <platform/audio.h>

#include "media/voice/voice_test_util.h"

namespace dederi {
namespace {

using voice_test::TestChannel;

std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

TEST(VoiceEngineOverAlsa, InitialisesPlaysAndRecords) {
  char tmpl[] = "/tmp/zelcc-voice-alsa-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string out = dir + "/out.raw", in = dir + "/in.raw";
  {
    // A second of a 1 kHz tone at 48 kHz stereo as what the microphone hears.
    std::vector<int16_t> tone;
    for (int16_t s : voice_test::Tone(1000, 6000, 48000, 48000)) {
      tone.push_back(s);
      tone.push_back(s);
    }
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * 2));
  }
  std::ofstream conf(dir + "/asound.conf");
  conf << "pcm.zelccnull { type null }\n"
          "pcm.zelccplay { type file slave.pcm \"zelccnull\" format \"raw\" file \"" << out << "\" }\n"
          "pcm.zelccrec { type file slave.pcm \"zelccnull\" format \"raw\" file \"/dev/null\" infile \"" << in
       << "\" }\n"
          "pcm.!default {\n  type asym\n  playback.pcm \"zelccplay\"\n  capture.pcm \"zelccrec\"\n"
          "  hint { show on description \"Test file device\" }\n}\n";
  conf.close();
  setenv("ALSA_CONFIG_PATH", (dir + "/asound.conf").c_str(), 1);
  setenv("ZELCC_AUDIO", "alsa", 1);
  ZelccAudioReset();
  {
    voice_test::Engine e;
    ASSERT_EQ(e.base->Init(), 0);
    const int ch = e.base->CreateChannel();
    TestChannel* c = TestChannel::Get(ch);
    c->SetPlayout(voice_test::Tone(440, 8000, 8000, 8000 * 5), 8000);
    ASSERT_EQ(e.base->StartPlayout(ch), 0);
    ASSERT_EQ(e.base->StartSend(ch), 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c->demuxed < 60 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(c->demuxed, 60);
    EXPECT_EQ(e.base->StopSend(ch), 0);
    EXPECT_EQ(e.base->StopPlayout(ch), 0);
    // The recorded tone reaches the channel, at the engine's 8 kHz.
    const std::vector<AudioFrame> frames = c->Frames();
    const AudioFrame& f = frames[40];
    EXPECT_EQ(f.sample_rate_hz_, 8000);
    EXPECT_GT(voice_test::Goertzel(f.data_, 80, 1000, 8000), 2000);
    EXPECT_EQ(e.base->Terminate(), 0);
  }
  // The played tone reached the file.
  const std::vector<int16_t> played = ReadRaw(out);
  ASSERT_GT(played.size(), 48000u / 5);
  EXPECT_GT(voice_test::Rms(played.data(), played.size()), 1000);
  unsetenv("ZELCC_AUDIO");
  unsetenv("ALSA_CONFIG_PATH");
  ZelccAudioReset();
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace dederi
