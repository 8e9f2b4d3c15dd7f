// Calls between the agent and baresip carrying real audio: the agent's file device plays 440 Hz and
// records what the agent plays out; baresip plays 1 kHz from a file and records what it hears. Each
// side must hear the other's tone, the focus and hold gating must silence the call, and the end
// event must follow the media thread's stop.
#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "call/agent/members.h"
#include "call/agent_harness.h"
#include "call/baresip_peer.h"
#include "call/call_peer_support.h"
#include "call/media/callmedia.h"
#include "call/media/tone.h"
#include "platform/audio_file_device.h"

namespace {

// The agent's audio device for the whole process (the engine opens it once).
wavtest::FileDevice* g_device = nullptr;
class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_device = new wavtest::FileDevice(Tone(16000, 440, 120)); }
  void TearDown() override {
    delete g_device;
    g_device = nullptr;
  }
};
const auto* const kDeviceEnvironment = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

// The first channel's 16-bit samples of a WAV file that may still be growing (the sizes in its
// header are not trusted).
std::vector<int16_t> Samples(const std::string& path, int* rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) return {};
  uint32_t r = 0;
  uint16_t channels = 1;
  std::memcpy(&r, &bytes[24], 4);
  std::memcpy(&channels, &bytes[22], 2);
  *rate = static_cast<int>(r);
  channels = std::max<uint16_t>(channels, 1);
  std::vector<int16_t> samples((bytes.size() - 44) / 2 / channels);
  for (size_t i = 0; i < samples.size(); ++i) std::memcpy(&samples[i], &bytes[44 + i * 2 * channels], 2);
  return samples;
}

// Amplitude of one frequency (Goertzel) over `n` samples from `from`.
double Goertzel(const std::vector<int16_t>& s, size_t from, size_t n, int rate, double hz) {
  if (n == 0 || rate == 0 || from + n > s.size()) return 0;
  const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < from + n; ++i) {
    const double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / static_cast<double>(n);
}

// Over the last `seconds` of the samples.
double ToneLevel(const std::vector<int16_t>& s, int rate, double hz, double seconds) {
  const size_t n = std::min(s.size(), static_cast<size_t>(rate * seconds));
  return Goertzel(s, s.size() - n, n, rate, hz);
}

// The recording as a string of 250-ms windows: 'T' where the tone is there, '.' where it is not.
std::string TonePattern(const std::vector<int16_t>& s, int rate, double hz, double threshold) {
  std::string pattern;
  const size_t window = static_cast<size_t>(rate / 4);
  for (size_t at = 0; rate > 0 && at + window <= s.size(); at += window) {
    pattern += Goertzel(s, at, window, rate, hz) > threshold ? 'T' : '.';
  }
  return pattern;
}

// baresip's recordings of what it heard (one file per stream start), oldest first.
std::vector<std::string> HeardByPeer(const BaresipPeer& peer) {
  std::vector<std::string> found;
  DIR* dir = opendir(peer.Folder().c_str());
  while (dirent* e = dir != nullptr ? readdir(dir) : nullptr) {
    const std::string name = e->d_name;
    if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0) found.push_back(peer.Folder() + "/" + name);
  }
  if (dir != nullptr) closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

// What the agent played out during the last second: the peer's 1 kHz, and none of its own 440 Hz.
void ExpectAgentHears(bool tone) {
  int rate = 0;
  const std::vector<int16_t> played = Samples(g_device->out, &rate);
  const double heard = ToneLevel(played, rate, 1000, 1.0), own = ToneLevel(played, rate, 440, 1.0);
  if (tone) {
    EXPECT_GT(heard, 1000) << "1 kHz: " << heard;
    EXPECT_LT(own, heard / 10) << "440 Hz: " << own;
  } else {
    EXPECT_LT(heard, 50) << "1 kHz: " << heard;
  }
}

// What baresip heard, once its recording is complete: the agent's tone and never its own. (Its
// recording ends with the first re-INVITE of the call, so the hold is checked on the agent's side.)
void ExpectPeerHeardTone(const BaresipPeer& peer) {
  std::string pattern, other;
  for (const std::string& file : HeardByPeer(peer)) {
    int rate = 0;
    const std::vector<int16_t> heard = Samples(file, &rate);
    pattern += TonePattern(heard, rate, 440, 300) + "|";
    other += TonePattern(heard, rate, 1000, 300);
  }
  EXPECT_NE(pattern.find("TTTT"), std::string::npos) << pattern;
  EXPECT_EQ(other.find('T'), std::string::npos) << other;  // never its own tone
}

class MediaPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PeerProgramInstalled(kBaresip)) GTEST_SKIP() << "baresip (package baresip-core) is not installed";
    tone_ = peerTone_.path + "/tone1k.wav";
    ASSERT_TRUE(wavtest::WriteWav(tone_, Tone(8000, 1000, 120)));
    ASSERT_TRUE(bob_.Start(false, tone_)) << bob_.Log();
    AgentSettings settings;
    settings.serverPort = bob_.SipPort();
    ASSERT_TRUE(agent_.Start(settings));
    ZELCallMediaInstall();
  }
  void TearDown() override {
    ZELCallMediaUninstall();
    agent_.Stop();
  }
  std::string Logs() { return agent_.LogTail(60) + "\n--- baresip\n" + bob_.Log(); }

  // The call carries the peer's tone; unfocused it is held and silent; focused again it carries it.
  void CheckAudioAndGating(const SIPTransactionPtr& call) {
    // Both directions stream (the loop reports them after a second), then a second and a half of it.
    ASSERT_TRUE(agent_.Pump([&] { return agent_.Count("ZELOnRTPStartStreaming") == 2; }, 10000)) << Logs();
    agent_.Idle(1500);
    ExpectAgentHears(true);

    SIPFocusCall(call, 0);  // the call loses the focus: held, and silent both ways
    ASSERT_TRUE(agent_.Pump([&] { return call->LocalHold == 1; }, 8000)) << Logs();
    agent_.Idle(2500);
    ExpectAgentHears(false);

    SIPFocusCall(call, 1);
    ASSERT_TRUE(agent_.Pump([&] { return call->LocalHold == 0; }, 8000)) << Logs();
    agent_.Idle(2500);
    ExpectAgentHears(true);
  }
  void CheckEndAfterMedia(const SIPTransactionPtr& call) {
    ASSERT_TRUE(agent_.WaitEvent("ZELOnSIPInviteFinalized", 1, 8000)) << Logs();
    EXPECT_TRUE(SIPWaitMediaThreads(call, 5000));
    const std::vector<std::string> names = agent_.EventNames();
    const auto stop = std::find(names.begin(), names.end(), "ZELOnStopRTPMedia");
    const auto end = std::find(names.begin(), names.end(), "ZELOnSIPInviteFinalized");
    EXPECT_TRUE(stop < end) << Logs();
    EXPECT_EQ(agent_.Count("ZELOnRTPStopStreaming"), 2);
    EXPECT_EQ(agent_.Count("ZELOnSIPError"), 0) << Logs();
    EXPECT_EQ(call->Media.VoiceEngine.Channel, -1);  // deleted with the call's end
    ASSERT_TRUE(WaitPeer(agent_, bob_, "CALL_CLOSED", 1)) << Logs();  // its recording is complete
    agent_.Idle(300);
    ExpectPeerHeardTone(bob_);
  }

  PeerFolder peerTone_;
  std::string tone_;
  BaresipPeer bob_;
  AgentHarness agent_;
};

TEST_F(MediaPeer, AgentCallsBaresip) {
  SIPTransactionPtr call = agent_.NewCall();
  SIPFocusCall(call, 1);
  ASSERT_EQ(SIPMemberInvite(call, bob_.Uri().c_str()), ZELERROR_NOERROR);
  ASSERT_TRUE(agent_.WaitEvent("ZELOnAcceptSIPInvite", 1, 8000)) << Logs();
  CheckAudioAndGating(call);
  EXPECT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR);
  CheckEndAfterMedia(call);
}

TEST_F(MediaPeer, BaresipCallsAgent) {
  ASSERT_TRUE(bob_.Command("dial", "sip:alice@127.0.0.1:" + std::to_string(agent_.LocalPort())));
  ASSERT_TRUE(agent_.WaitEvent("ZELOnSIPInvite", 1, 8000)) << Logs();
  SIPTransactionPtr call;
  for (const AgentEvent& e : agent_.Events()) {
    if (e.name == "ZELOnSIPInvite") call = e.transaction;
  }
  SIPFocusCall(call, 1);
  EXPECT_EQ(SIPMemberAcceptInvite(call), ZELERROR_NOERROR);
  ASSERT_TRUE(WaitPeer(agent_, bob_, "CALL_ESTABLISHED", 1)) << Logs();
  CheckAudioAndGating(call);
  ASSERT_TRUE(bob_.Command("hangup"));
  CheckEndAfterMedia(call);
}

}  // namespace
