// A test double of the user agent: the least of one that lets the transport and transaction layers
// work against a real peer. It registers an account (REGISTER, the resend with credentials after a
// challenge, the refresh), answers an INVITE with 100 Trying and then 200 with an SDP answer, takes
// the ACK, and answers BYE with 200. The listener is a UDP socket on 127.0.0.1 entered in the
// connection table; socket notifications and transaction timers reach one message-only window,
// whose queue the caller pumps on its own thread.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <functional>
#include <string>
#include <vector>

#include "sip/transaction.h"

struct UserAgentSettings {
  std::string user = "alice";
  std::string password;
  std::string domain = "127.0.0.1";
  int serverPort = 0;  // the registrar (or peer) on 127.0.0.1
  int registerTimeout = 32;
  int callingTimeout = 32;
  bool captureLog = true;  // off: the SIP log lines are dropped (benchmarks)
  // The account is brought up by the listener start (server list, socket, first REGISTER) instead
  // of a listener socket of the double's own; name look-ups then go to a loopback name server that
  // knows no name.
  bool listenerStart = false;
  bool tcp = false;  // the double's own listener accepts TCP connections instead of UDP datagrams
  // Every match is made twice, by the index and by walking all listed transactions; a difference
  // ends the process at Stop. Off in benchmarks (the walk costs what the index saves).
  bool matchingSelfCheck = true;
};

struct UserAgentCounts {
  int registerSends = 0;  // REGISTER requests built and sent (first, resends, refreshes)
  int registered = 0;     // 200 answers to a REGISTER
  int grantedExpires = -1;
  int finalStatus = 0;  // the last final response that was not a success
  int invites = 0;      // new INVITE server transactions
  int inviteRetransmissions = 0;
  int acks = 0;  // ACKs matched to an answered INVITE
  int byes = 0;  // BYEs answered 200
  int timeouts = 0;
};

class UserAgentDouble {
 public:
  UserAgentDouble() = default;
  UserAgentDouble(const UserAgentDouble&) = delete;
  UserAgentDouble& operator=(const UserAgentDouble&) = delete;
  ~UserAgentDouble() { Stop(); }

  // Installs the double (only one may run at a time) and binds the listener; false on failure.
  bool Start(const UserAgentSettings& settings);
  void Stop();
  int LocalPort() const { return localPort_; }
  SIPTransactionPtr Account() const { return root_; }
  SIPTransactionPtr Registration() const { return registration_; }
  const UserAgentCounts& Counts() const { return counts_; }

  // Sends the first REGISTER of a new registration (with listenerStart: starts the listener, whose
  // start thread asks for it).
  bool Register();
  // Sends the next REGISTER of the registration (as the keep-alive's refresh does).
  bool Refresh();
  // Pumps the window's queue and scans the timers until `done` holds; false after the time.
  bool Pump(const std::function<bool()>& done, int timeoutMs);

  // The SIP log lines seen since Start.
  std::vector<std::string> Log() const;
  bool Logged(const std::string& fragment) const;
  std::string LogTail(size_t lines) const;

  // Called by the installed handlers.
  UserAgentCounts& MutableCounts() { return counts_; }
  void Remember(const SIPTransactionPtr& transaction) { created_.push_back(transaction); }
  // Lets go of the remembered transactions that are no longer listed (their timers ended them), so
  // that what a flood of requests made can go.
  void ReleaseEnded();
  bool NewRegistration();
  bool UsesListenerStart() const { return settings_.listenerStart; }

 private:
  UserAgentSettings settings_;
  SIPTransactionPtr root_;
  SIPTransactionPtr registration_;
  std::vector<SIPTransactionPtr> created_;
  UserAgentCounts counts_;
  HWND window_ = nullptr;
  HWND previousMain_ = nullptr;
  int localPort_ = 0;
  bool running_ = false;
  struct NameServer;
  NameServer* names_ = nullptr;
};
