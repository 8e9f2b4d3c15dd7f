// The user agent on loopback with a sipp peer, for page tests of the ZELSIP members.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/wav_file.h"

namespace peertest {

bool SippInstalled();
bool BaresipInstalled();

class PeerRun {
 public:
  PeerRun();
  ~PeerRun();
  PeerRun(const PeerRun&) = delete;
  PeerRun& operator=(const PeerRun&) = delete;

  // sipp playing the scenario (a callee or registrar on its own port; a caller once the agent is
  // up, calling the agent). `keys` are "-key" name/value pairs.
  bool StartSipp(const char* scenario, bool caller, const std::vector<std::string>& keys = {});
  // The agent with sipp's port as its server: through the listener start (with the password), or
  // on a loopback socket of its own that listens at once.
  bool StartAgent(bool listenerStart, const char* password);
  int SippPort() const;
  // baresip as bob on loopback, answering calls by itself and playing a tone; the agent's server is
  // its port. Then the agent with the real call media (on a file audio device, whose microphone is
  // `microphone` or a steady tone; the first run of the process chooses it).
  bool StartBaresipAndAgent(const wavtest::Wav* microphone = nullptr);
  std::string BaresipUri() const;
  // Pumps until baresip reported the event (CALL_CLOSED, ...) `count` times.
  bool WaitBaresip(const std::string& type, int count);
  // The page of `window` owns the account and gets its ZELSIP object through its function
  // TakeAccount(account).
  bool GiveAccount(HWND window);
  bool Pump(const std::function<bool()>& done, int timeoutMs);
  // Pumps until the account's listener start thread has ended.
  bool WaitListenerStarted(int timeoutMs);
  // The account's listener record takes another local port, as if the network had moved its socket.
  void MisplaceListenerPort();
  // Pumps until sipp ended; its exit status (-1000: not in time).
  int FinishSipp(int timeoutMs);
  int CountSent(const std::string& fragment) const;
  // The sent messages whose first line starts with `start`.
  std::vector<std::string> SentStarting(const std::string& start) const;
  std::string Diagnostics() const;
  static void SetStreaming(bool streaming);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace peertest
