/*
 * Brings the SIP side of the program up and takes it down again. The start installs event
 * delivery, transport, user agent and the socket message hook. The stop raises the closing flag,
 * unhooks events and sockets and then works on one snapshot of transactions: roots are told to
 * give up and waited for, their listener keys and connections go, and valid transactions are
 * destroyed before user agent and transport are uninstalled.
 */
#include "call/zelsip/startup.h"

#include <platform/clock.h>
#include <platform/threads.h>

#include <vector>

#include "base/messages.h"
#include "browser/ibc.h"
#include "call/agent/agent.h"
#include "call/agent/registration.h"
#include "call/zelsip/events.h"
#include "call/zelsip/zelsip.h"
#include "sip/connection.h"
#include "sip/listener.h"
#include "sip/receive.h"
#include "sip/transaction.h"
#include "sip/transport.h"

namespace {

void OnSocketMessage(HWND, WPARAM socket, LPARAM event) {
  SIPOnSocketMessage(socket, event);
}

// The listed transactions, and the accounts and calls that only page objects hold (an account
// whose registration completed is no longer listed), each once.
std::vector<SIPTransactionPtr> LiveTransactions() {
  std::vector<SIPTransactionPtr> all = SIPListedTransactions();
  std::vector<DWORD> held;
  ZELSIPVisitObjects([&](CZELDispatchEx* object) {
    if (ZELSIPObjectData* data = ZELSIPObjectDataOf(object)) held.push_back(data->weakId);
  });
  for (DWORD weakId : held) {
    SIPTransactionPtr t;
    if (weakId != 0) t.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(weakId));
    if (!t.IsSet()) continue;
    bool known = false;
    // Several page objects can stand for one transaction, so each candidate is compared with all
    // gathered so far, including those this loop added.
    for (const SIPTransactionPtr& other : all) known = known || !SIPIsOtherTransaction(other, t);
    if (!known) all.push_back(t);
  }
  return all;
}

bool IsRoot(const SIPTransactionPtr& transaction) {
  return !SIPIsOtherTransaction(SIPGetRootTransaction(transaction), transaction);
}

}  // namespace

void ZELSIPStart() {
  SIPSetApplicationClosing(0);
  ZELSIPEventsInstall();
  SIPTransportInstall(nullptr, CMSG_WSA_SIPTCP_EVENTMESSAGE);
  SIPUserAgentInstall();
  ZELSetSIPSocketMessageHook(OnSocketMessage);
}

BOOL ZELSIPStop(DWORD waitMs) {
  const ULONGLONG until = GetTickCount64() + waitMs;
  SIPSetApplicationClosing(1);
  // The pages may be gone already: what the teardown reports reaches none of them.
  ZELSIPEventsUninstall();
  ZELSetSIPSocketMessageHook(nullptr);
  const std::vector<SIPTransactionPtr> listed = LiveTransactions();
  std::vector<SIPTransactionPtr> roots;
  for (const SIPTransactionPtr& t : listed) {
    if (IsRoot(t)) roots.push_back(t);
  }
  // A start thread waiting for its first registration's outcome gives up.
  for (const SIPTransactionPtr& root : roots) {
    if (SIPIsListenerStarting(root)) SIPSetRegisterResult(root, 0);
  }
  // All roots share one deadline: with 500 ms, a first root that takes 300 leaves 200 for the
  // others.
  for (const SIPTransactionPtr& root : roots) {
    while (SIPIsListenerStarting(root) && GetTickCount64() < until) Sleep(10);
  }
  for (const SIPTransactionPtr& root : roots) {
    SIPRemoveListenerKey(root);
    SIPCloseRootRelatedConnections(1, root);
  }
  for (const SIPTransactionPtr& t : listed) {
    if (SIPIsValidTransaction(t)) SIPDestroyTransaction(t);
  }
  const ULONGLONG now = GetTickCount64();
  // The user agent gets what is left of the wait; passing 0 after the deadline keeps the unsigned
  // subtraction from wrapping.
  const BOOL ended = SIPUserAgentUninstall(now < until ? static_cast<DWORD>(until - now) : 0);
  SIPTransportUninstall();
  bool starting = false;
  for (const SIPTransactionPtr& root : roots) starting = starting || SIPIsListenerStarting(root);
  return ended && !starting ? TRUE : FALSE;
}
