/*
 * Lets a test drive the SIP stack from its own thread through a message-only window. Socket
 * notifications and timer runs arrive as messages, Procedure routes them to the stack, and
 * PumpSipQueue alternates timer scans with draining the queue until a condition holds. Since
 * message queues belong to threads, the window must be created on the thread that pumps. Log lines
 * are captured separately behind their own lock, and the remaining helpers fill in the account and
 * listener fields.
 */
#include "sip_window_support.h"

#include <arpa/inet.h>
#include <platform/clock.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/messages.h"
#include "base/timers.h"
#include "sip/connection.h"
#include "sip/receive.h"
#include "sip/services.h"

namespace {

// One handler serves the whole process: creating another window replaces it for the earlier
// windows too.
bool (*g_extra)(UINT, WPARAM, LPARAM) = nullptr;

std::mutex g_logLock;
// The vector is never destroyed, so a line logged while the process shuts down still has somewhere
// to go.
std::vector<std::string>& Lines() {
  static auto* lines = new std::vector<std::string>();
  return *lines;
}

void Capture(const char* line) {
  std::lock_guard<std::mutex> hold(g_logLock);
  // Once the limit is reached new lines are dropped and the oldest are kept, so after a very long
  // run a search can miss recent lines.
  if (Lines().size() < 50000) Lines().emplace_back(line);
}

// Socket and timer messages are handled before the extra handler is asked, so a test never sees
// them there.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == SipSocketMessage()) {
    SIPOnSocketMessage(wParam, lParam);
    return 0;
  }
  if (message == CMSG_ZELTIMER) {
    ZELTimerRunFromMessage(lParam);
    return 0;
  }
  if (g_extra != nullptr && g_extra(message, wParam, lParam)) return 0;
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// Registering the same text gives the same number throughout the system, so this agrees with other
// code that registers this name.
UINT SipSocketMessage() {
  static const UINT message = RegisterWindowMessageA("CMSG_WSA_SIPTCP_EVENTMESSAGE");
  return message;
}

HWND CreateSipTestWindow(bool (*extra)(UINT message, WPARAM wParam, LPARAM lParam)) {
  // A class name can be registered only once per process, so the first call does it and the
  // outcome is remembered. After a failure, every later call returns null.
  static const bool registered = [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = "ZelccSipTestWindow";
    return RegisterClassA(&windowClass) != 0;
  }();
  if (!registered) return nullptr;
  // Set before the window is created, because creation itself already sends messages to the
  // procedure.
  g_extra = extra;
  return CreateWindowExA(0, "ZelccSipTestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// Even with a timeout of 0 there is one timer scan and one drain before giving up, and `done` is
// tested before the clock, so work finished in the last pass still counts.
bool PumpSipQueue(const std::function<bool()>& done, int timeoutMs) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  // Scans the timers on entry and then every 10 ms, as the timer thread does: a scan after every
  // notification would walk every listed timer once per message under load.
  ULONGLONG scanned = 0;
  for (bool first = true;; first = false) {
    if (first || GetTickCount64() - scanned >= 10) {
      ZELTimerScan();
      scanned = GetTickCount64();
    }
    DrainSipQueue();
    if (done()) return true;
    // One reading serves both the check and the wait below, so the unsigned difference cannot
    // wrap. With 200 ms left the wait is 5 ms, with 3 ms left it is 3.
    const ULONGLONG now = GetTickCount64();
    if (now >= until) return false;
    // Wakes for the next queued notification, or after a little while for the timer scan.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now < 5 ? until - now : 5), QS_ALLINPUT);
  }
}

// Takes messages for all windows of the calling thread, and goes on with those posted during
// dispatch until the queue is empty.
void DrainSipQueue() {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Turning the capture off clears the lines as well, so read them first.
void SipLogCapture(bool on) {
  {
    std::lock_guard<std::mutex> hold(g_logLock);
    Lines().clear();
  }
  SIPSetLogFunction(on ? Capture : nullptr);
}

std::vector<std::string> SipLogLines() {
  std::lock_guard<std::mutex> hold(g_logLock);
  return Lines();
}

bool SipLogged(const std::string& fragment) {
  for (const std::string& line : SipLogLines()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::string SipLogTail(size_t lines) {
  std::vector<std::string> all = SipLogLines();
  std::string text;
  // The comparison guards the unsigned subtraction: with 50 lines and 10 wanted the loop starts at
  // 40, with 3 lines it starts at 0.
  for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) text += all[i] + "\n";
  return text;
}

void SetTestAccount(SIPAccount* a, const std::string& user, const std::string& domain, const std::string& password) {
  std::snprintf(a->DisplayName, sizeof a->DisplayName, "%s", user.c_str());
  std::snprintf(a->User, sizeof a->User, "%s", user.c_str());
  std::snprintf(a->AuthenticationUser, sizeof a->AuthenticationUser, "%s", user.c_str());
  std::snprintf(a->Domain, sizeof a->Domain, "%s", domain.c_str());
  // An empty password leaves the account's present one untouched. Otherwise the bytes are copied
  // without a terminator, and the length has to be stored beside them.
  if (!password.empty()) {
    std::memcpy(a->AuthenticationPassword.Alloc(static_cast<LONG>(password.size())), password.data(), password.size());
    a->AuthenticationPassword.length = static_cast<LONG>(password.size());
  }
}

bool ListenOnLoopback(const SIPTransactionPtr& root, SOCKET s, int localPort, int serverPort, bool tcp) {
  SIPAccount& a = root->Account;
  std::snprintf(a.ContactAddress, sizeof a.ContactAddress, "127.0.0.1");
  a.ContactPort = localPort;
  SIPListenerInfo& l = root->Listener;
  // Transport 2 is TCP and 1 is UDP. The mask at the end follows the same choice: UDP has no
  // accept step, so its socket is entered as a connection, while the TCP socket is entered as
  // listening.
  l.Transport = tcp ? 2 : 1;
  std::snprintf(l.LocalAddressText, sizeof l.LocalAddressText, "127.0.0.1");
  l.LocalPort = localPort;
  l.LocalAddress = htonl(INADDR_LOOPBACK);
  std::snprintf(l.ServerHost, sizeof l.ServerHost, "127.0.0.1");
  std::snprintf(l.ServerAddressText, sizeof l.ServerAddressText, "127.0.0.1");
  l.ServerAddress = htonl(INADDR_LOOPBACK);
  l.ServerPort = serverPort;
  // The listener carries the traffic to and from the server: sends find it by the server's address.
  return SIPAddConnection(SIPNewSocket(s), tcp ? SIP_MASK_LISTENING : SIP_MASK_CONNECTION, l.ServerAddress,
                          l.ServerPort, root, 1) != 0;
}
