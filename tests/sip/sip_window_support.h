// What tests that run the SIP stack on their own thread share: the window that stands for the main
// container (socket notifications and window-timer runs come through its queue), the pump over that
// queue, and the capture of the SIP log lines.
#pragma once

#include <platform/sockets.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <functional>
#include <string>
#include <vector>

#include "sip/transaction.h"

// A message-only window whose procedure hands the socket notifications to the receive path and
// runs the window timers; `extra` (may be null) gets the other messages first and returns true for
// those it handled.
HWND CreateSipTestWindow(bool (*extra)(UINT message, WPARAM wParam, LPARAM lParam));
// The registered message of the socket notifications.
UINT SipSocketMessage();

// Scans the timers and dispatches the queue until `done` holds; false after the time.
bool PumpSipQueue(const std::function<bool()>& done, int timeoutMs);
// Dispatches what is queued now.
void DrainSipQueue();

// The SIP log lines from SipLogCapture(true) on (a bounded number).
void SipLogCapture(bool on);
std::vector<std::string> SipLogLines();
bool SipLogged(const std::string& fragment);
std::string SipLogTail(size_t lines);

// The account's user (also its display name and authentication user), domain and password.
void SetTestAccount(SIPAccount* account, const std::string& user, const std::string& domain,
                    const std::string& password);
// Makes the bound socket `s` (port `localPort` on 127.0.0.1; listening already when TCP) the
// account's listener towards a server at 127.0.0.1:serverPort: the listener and contact fields, and
// its entry in the connection table with notifications armed. False when it could not be entered.
bool ListenOnLoopback(const SIPTransactionPtr& root, SOCKET s, int localPort, int serverPort, bool tcp);
