// The user agent on its own: the agent installed over the transport, a message-only window that
// stands for the main container (its queue carries the socket notifications and timer runs and
// the caller pumps it), an event delivery that stands for the page, and a stand-in for the call
// media (codecs, local port and SDP of the transport's builders; no voice engine).
#pragma once

#include <platform/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "call/agent/events.h"
#include "sip/transaction.h"

struct AgentSettings {
  std::string user = "alice";
  std::string password;
  std::string domain = "127.0.0.1";
  int serverPort = 0;  // registrar, proxy or peer on 127.0.0.1
  bool tcp = false;
  // The account comes up through the listener start (server list, socket, first REGISTER); name
  // look-ups go to a loopback name server that knows no name. Otherwise a socket of the harness
  // on 127.0.0.1 is the account's listener and nothing is registered.
  bool listenerStart = false;
  int registerExpiration = 15;
  int registerTimeout = 32;
  int callingTimeout = 32;
  int outbound = 2;     // 2: every request to the server; 1: by Request-URI and route set
  DWORD options = 0;    // the account's option word
  bool presence = false;  // the account watches presence
  bool captureLog = true;
  // Every match is made twice, by the index and by walking all listed transactions; a difference
  // ends the process at Stop. Off in benchmarks (the walk costs what the index saves).
  bool matchingSelfCheck = true;
};

struct AgentEvent {
  std::string name;
  DWORD code = 0;
  SIPEventArguments arguments;
  SIPTransactionPtr transaction;
};

class AgentHarness {
 public:
  AgentHarness() = default;
  AgentHarness(const AgentHarness&) = delete;
  AgentHarness& operator=(const AgentHarness&) = delete;
  ~AgentHarness() { Stop(); }

  // Installs the agent (one harness at a time) and makes the account; false on failure.
  bool Start(const AgentSettings& settings);
  void Stop();
  SIPTransactionPtr Account() const { return account_; }
  int LocalPort() const { return localPort_; }

  // Installs the call media stand-in again (Start installs it).
  static void InstallStandInMedia();
  // Whether the stand-in reports every call's media as streaming (off at Start).
  static void SetMediaStreaming(bool streaming);
  // With listenerStart: starts the listener (SIPStartListener's result).
  INT32 StartListener();
  // A new call object of the account, as page script makes one.
  SIPTransactionPtr NewCall();
  // Pumps the window's queue and scans the timers until `done` holds; false after the time.
  bool Pump(const std::function<bool()>& done, int timeoutMs);
  // Pumps for the time given.
  void Idle(int milliseconds);

  // The page's handler of an event (any thread): the default answers ZELACTION_CONTINUE.
  void OnEvent(const std::string& name, std::function<INT32(const AgentEvent&)> handler);
  std::vector<AgentEvent> Events() const;
  std::vector<std::string> EventNames() const;
  int Count(const std::string& name) const;
  bool WaitEvent(const std::string& name, int count, int timeoutMs);
  void ClearEvents();
  INT32 Deliver(const AgentEvent& event);

  // Media starts the stand-in saw (call, SDP source), and hang-ups.
  std::vector<std::pair<const SIPTransaction*, INT32>> MediaStarts() const;
  int MediaStops() const;

  // The SIP messages sent (trace records of "SIP:Message", direction out), oldest first.
  std::vector<std::string> Sent() const;
  int CountSent(const std::string& fragment) const;

  std::vector<std::string> Log() const;
  bool Logged(const std::string& fragment) const;
  std::string LogTail(size_t lines) const;

 private:
  struct NameServerHolder;
  AgentSettings settings_;
  SIPTransactionPtr account_;
  HWND window_ = nullptr;
  HWND previousMain_ = nullptr;
  int localPort_ = 0;
  bool running_ = false;
  NameServerHolder* names_ = nullptr;
  mutable std::mutex lock_;
  std::vector<AgentEvent> events_;
  std::map<std::string, std::function<INT32(const AgentEvent&)>> handlers_;
};

// The first line of a text.
std::string FirstLine(const std::string& text);
