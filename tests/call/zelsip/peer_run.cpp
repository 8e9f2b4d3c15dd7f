/*
 * Runs a SIP user agent on loopback against a peer process, sipp or baresip, and hands the agent's
 * account to a page. The state sits in one Impl, whose port serves as the agent's server port. A
 * sipp callee or baresip is therefore started before the agent, while a sipp caller comes after it
 * because it needs the agent's local port. The destructor takes down the call media, the agent and
 * the event delivery, in that order.
 */
#include "peer_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/jsarray.h"
#include "browser/delivery.h"
#include "call/baresip_peer.h"
#include "call/call_peer_support.h"
#include "call/media/callmedia.h"
#include "call/media/tone.h"
#include "call/zelsip/events.h"
#include "call/zelsip/zelsip.h"
#include "sip/listener.h"
#include "platform/audio_file_device.h"

namespace peertest {

namespace {

// The agent's audio device for the whole process: the voice engine opens it once and keeps it.
wavtest::FileDevice* g_device = nullptr;
class DeviceEnvironment : public ::testing::Environment {
 public:
  // The engine keeps the device open until the process ends: only its files go.
  void TearDown() override {
    // Still null when no baresip run took place in this process; there is then no directory to
    // remove.
    if (g_device != nullptr) std::system(("rm -rf " + g_device->dir).c_str());
  }
};
// The constant exists so that the registration runs during static initialisation, ahead of
// RUN_ALL_TESTS. GoogleTest owns the environment and deletes it, so nothing here may.
const auto* const kDeviceEnvironment = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

}  // namespace

bool SippInstalled() {
  return PeerProgramInstalled(kSipp);
}

bool BaresipInstalled() {
  return PeerProgramInstalled(kBaresip);
}

// Members are destroyed in reverse order: the agent first, then the peers, and last the folder
// that holds their files.
struct PeerRun::Impl {
  PeerFolder folder;
  PeerProcess sipp;
  std::unique_ptr<BaresipPeer> bob;
  bool media = false;
  AgentHarness agent;
  // Chosen at construction for sipp; a baresip run overwrites it with bob's port, which SippPort()
  // then returns.
  int sippPort = PeerFreePort(SOCK_DGRAM);
};

PeerRun::PeerRun() : impl_(new Impl) {}

PeerRun::~PeerRun() {
  if (impl_->media) ZELCallMediaUninstall();
  impl_->agent.Stop();
  ZELSIPEventsUninstall();
  delete impl_;
}

bool PeerRun::StartSipp(const char* scenario, bool caller, const std::vector<std::string>& keys) {
  std::vector<std::string> args =
      SippArguments(Scenario(scenario), impl_->sippPort, false,
                    caller ? "127.0.0.1:" + std::to_string(impl_->agent.LocalPort()) : std::string());
  // Takes whole pairs only: {"a", "1", "b"} passes just a=1. Writing i + 1 < size also keeps an
  // empty list from wrapping below zero.
  for (size_t i = 0; i + 1 < keys.size(); i += 2) {
    args.push_back("-key");
    args.push_back(keys[i]);
    args.push_back(keys[i + 1]);
  }
  if (!impl_->sipp.Start(args, impl_->folder.path, impl_->folder.path + "/peer.log")) return false;
  // A callee has to be listening before the agent sends to it, hence the wait; a caller speaks
  // first and needs none.
  return caller || PeerWaitForPort(SOCK_DGRAM, impl_->sippPort, 30000);
}

bool PeerRun::StartAgent(bool listenerStart, const char* password) {
  AgentSettings settings;
  settings.serverPort = impl_->sippPort;
  settings.listenerStart = listenerStart;
  // A null password leaves the default of AgentSettings in place.
  if (password != nullptr) settings.password = password;
  if (!impl_->agent.Start(settings)) return false;
  // Events go to the page instead of the harness.
  ZELSIPEventsInstall();
  return true;
}

bool PeerRun::StartBaresipAndAgent(const wavtest::Wav* microphone) {
  // Later runs reuse the first device, so their microphone argument has no effect.
  if (g_device == nullptr) g_device = new wavtest::FileDevice(microphone != nullptr ? *microphone : Tone(16000, 440, 30));
  const std::string tone = impl_->folder.path + "/tone.wav";
  if (!wavtest::WriteWav(tone, Tone(8000, 1000, 30))) return false;
  impl_->bob = std::make_unique<BaresipPeer>();
  if (!impl_->bob->Start(false, tone)) return false;
  // Must precede StartAgent, which reads this port as the agent's server.
  impl_->sippPort = impl_->bob->SipPort();
  if (!StartAgent(false, nullptr)) return false;
  ZELCallMediaInstall();
  // Set only after the install, so that the early returns above leave the destructor no media to
  // uninstall.
  impl_->media = true;
  return true;
}

std::string PeerRun::BaresipUri() const {
  return impl_->bob ? impl_->bob->Uri() : std::string();
}

bool PeerRun::WaitBaresip(const std::string& type, int count) {
  return impl_->bob && WaitPeer(impl_->agent, *impl_->bob, type, count);
}

int PeerRun::SippPort() const {
  return impl_->sippPort;
}

bool PeerRun::GiveAccount(HWND window) {
  SIPTransactionPtr account = impl_->agent.Account();
  // The owner is set before the delivery, so it is in place when TakeAccount runs.
  ZELSIPSetAccountOwner(account, window);
  JSARRAY array{};
  JSArrayInit(&array);
  ZELSIPPushObject(&array, account);
  // The code is kept in a local so that the array is released on success and failure alike.
  const DWORD code =
      ZELDeliverAPCEx(window, "TakeAccount", &array, nullptr, ZELAPC_NOCALLER | ZELAPC_ARRAY, nullptr, 0, nullptr, nullptr);
  JSArrayDestroy(&array);
  return code == ZELAPC_OK;
}

bool PeerRun::Pump(const std::function<bool()>& done, int timeoutMs) {
  return impl_->agent.Pump(done, timeoutMs);
}

bool PeerRun::WaitListenerStarted(int timeoutMs) {
  SIPTransactionPtr account = impl_->agent.Account();
  return impl_->agent.Pump([&] { return !SIPIsListenerStarting(account); }, timeoutMs);
}

void PeerRun::MisplaceListenerPort() {
  // Needs an agent that already has a root listener. Only the recorded number changes, for example
  // 5070 to 5071; no socket is touched here.
  SIPListenerInfo* listener = SIPGetRootListenerInfo(impl_->agent.Account().get());
  listener->LocalPort += 1;
}

int PeerRun::FinishSipp(int timeoutMs) {
  return WaitForExit(impl_->agent, impl_->sipp, timeoutMs);
}

int PeerRun::CountSent(const std::string& fragment) const {
  return impl_->agent.CountSent(fragment);
}

std::vector<std::string> PeerRun::SentStarting(const std::string& start) const {
  // The leading :: selects the global helper; without it the name would find this member.
  return ::SentStarting(impl_->agent, start);
}

std::string PeerRun::Diagnostics() const {
  return impl_->agent.LogTail(60) + "\n--- sipp ---\n" + impl_->folder.Log() +
         (impl_->bob ? "\n--- baresip ---\n" + impl_->bob->Log() : std::string());
}

void PeerRun::SetStreaming(bool streaming) {
  AgentHarness::SetMediaStreaming(streaming);
}

}  // namespace peertest
