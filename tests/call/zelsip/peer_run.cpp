#include "peer_run.h"

#include "base/jsarray.h"
#include "browser/delivery.h"
#include "call/call_peer_support.h"
#include "call/zelsip/events.h"
#include "call/zelsip/zelsip.h"

namespace peertest {

bool SippInstalled() {
  return PeerProgramInstalled(kSipp);
}

struct PeerRun::Impl {
  PeerFolder folder;
  PeerProcess sipp;
  AgentHarness agent;
  int sippPort = PeerFreePort(SOCK_DGRAM);
};

PeerRun::PeerRun() : impl_(new Impl) {}

PeerRun::~PeerRun() {
  impl_->agent.Stop();
  ZELSIPEventsUninstall();
  delete impl_;
}

bool PeerRun::StartSipp(const char* scenario, bool caller, const std::vector<std::string>& keys) {
  std::vector<std::string> args =
      SippArguments(Scenario(scenario), impl_->sippPort, false,
                    caller ? "127.0.0.1:" + std::to_string(impl_->agent.LocalPort()) : std::string());
  for (size_t i = 0; i + 1 < keys.size(); i += 2) {
    args.push_back("-key");
    args.push_back(keys[i]);
    args.push_back(keys[i + 1]);
  }
  if (!impl_->sipp.Start(args, impl_->folder.path, impl_->folder.path + "/peer.log")) return false;
  return caller || PeerWaitForPort(SOCK_DGRAM, impl_->sippPort, 5000);
}

bool PeerRun::StartAgent(bool listenerStart, const char* password) {
  AgentSettings settings;
  settings.serverPort = impl_->sippPort;
  settings.listenerStart = listenerStart;
  if (password != nullptr) settings.password = password;
  if (!impl_->agent.Start(settings)) return false;
  // Events go to the page instead of the harness.
  ZELSIPEventsInstall();
  return true;
}

int PeerRun::SippPort() const {
  return impl_->sippPort;
}

bool PeerRun::GiveAccount(HWND window) {
  SIPTransactionPtr account = impl_->agent.Account();
  ZELSIPSetAccountOwner(account, window);
  JSARRAY array{};
  JSArrayInit(&array);
  ZELSIPPushObject(&array, account);
  const DWORD code =
      ZELDeliverAPCEx(window, "TakeAccount", &array, nullptr, ZELAPC_NOCALLER | ZELAPC_ARRAY, nullptr, 0, nullptr, nullptr);
  JSArrayDestroy(&array);
  return code == ZELAPC_OK;
}

bool PeerRun::Pump(const std::function<bool()>& done, int timeoutMs) {
  return impl_->agent.Pump(done, timeoutMs);
}

int PeerRun::FinishSipp(int timeoutMs) {
  return WaitForExit(impl_->agent, impl_->sipp, timeoutMs);
}

int PeerRun::CountSent(const std::string& fragment) const {
  return impl_->agent.CountSent(fragment);
}

std::vector<std::string> PeerRun::SentStarting(const std::string& start) const {
  return ::SentStarting(impl_->agent, start);
}

std::string PeerRun::Diagnostics() const {
  return impl_->agent.LogTail(60) + "\n--- sipp ---\n" + impl_->folder.Log();
}

void PeerRun::SetStreaming(bool streaming) {
  AgentHarness::SetMediaStreaming(streaming);
}

}  // namespace peertest
