/*
 * Registers an account with its server, renews and withdraws that registration, and cleans up
 * after it. The first REGISTER, the refresh and the unregistration share one send path; the
 * handler of the 200 answer tells them apart by the end reason and the registered flag. A first
 * success raises the connect events and starts a keep-alive thread, at most one per account, which
 * holds its own reference to the transaction. The application-closing flag and the list of windows
 * to redraw are also kept here, each safe to use from several threads.
 */
#include "call/agent/registration.h"

#include <platform/threads.h>
#include <platform/windowing.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/windowext.h"
#include "call/agent/agent_internal.h"
#include "call/agent/events.h"
#include "call/agent/presence.h"
#include "sip/builder.h"
#include "sip/connection.h"
#include "sip/keepalive.h"
#include "sip/listener.h"
#include "sip/send.h"

namespace {

// Bits of the listener's event flags, tested with masks because other bits may be set beside them.
constexpr DWORD kRegistered = 4;
constexpr DWORD kRemoteAnswered = 2;

std::atomic<BOOL> g_closing{0};
std::atomic<DWORD> g_lastRegistered{0};
// Raised before the thread is created and lowered by the thread as its last step, or by
// StartKeepAlive when creation fails.
std::atomic<LONG> g_keepAlives{0};

std::mutex& WindowsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<HWND>& RedrawWindows() {
  static auto* windows = new std::vector<HWND>();
  return *windows;
}

// The keep-alive thread's handle lives in the listener record; only this file touches it.
std::mutex& KeepAliveLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Allocated by StartKeepAlive and owned by the thread once that runs; if the thread cannot be
// created, the starter frees it.
struct KeepAliveStart {
  ZELCCMARSHAL* envelope;
  SIPListenerInfo* listener;  // inside the record the envelope keeps alive
  HANDLE handle;
};

DWORD WINAPI KeepAliveThread(LPVOID parameter) {
  auto* start = static_cast<KeepAliveStart*>(parameter);
  SIPTransactionPtr t;
  t.Unmarshal(start->envelope);
  SIPKeepAlive(t);
  {
    // Taking the lock makes a thread that finishes very quickly wait until StartKeepAlive has
    // stored the handle. The listener's field is cleared only if it still holds this thread's
    // handle.
    std::lock_guard<std::mutex> hold(KeepAliveLock());
    if (start->listener->KeepAliveThread == start->handle) start->listener->KeepAliveThread = nullptr;
    CloseHandle(start->handle);
  }
  delete start;
  // Released only after the last use of the listener, which lives inside the record this reference
  // keeps alive. The count drops after that, so a count of 0 means no keep-alive thread still
  // holds a registration.
  t.Release();
  g_keepAlives.fetch_sub(1);
  return 0;
}

void StartKeepAlive(const SIPTransactionPtr& t) {
  SIPListenerInfo* listener = SIPGetRootListenerInfo(t.get());
  std::lock_guard<std::mutex> hold(KeepAliveLock());
  if (listener->KeepAliveThread != nullptr) return;  // one thread per account
  // The thread gets its own marshalled reference, so the transaction outlives the caller's
  // pointer.
  auto* start = new KeepAliveStart{SIPTransactionPtr(t).Marshal(1), listener, nullptr};
  g_keepAlives.fetch_add(1);
  HANDLE thread = CreateThread(nullptr, 0, KeepAliveThread, start, 0, nullptr);
  if (thread == nullptr) {
    // Undoes both earlier steps. The listener's handle stays null, so a later call can try again.
    ZELCCMarshalFree<SIPTransaction>(start->envelope);
    delete start;
    g_keepAlives.fetch_sub(1);
    return;
  }
  // The thread takes the lock before it looks at its handle, so both are set by then.
  start->handle = thread;
  listener->KeepAliveThread = thread;
}

// Lists the registration for its next REGISTER: a new branch, as every request is a new
// transaction (RFC 3261 8.1.1.7); a refresh that kept the old one could be taken by a proxy for a
// retransmission of the last REGISTER.
BOOL StartRegister(const SIPTransactionPtr& t, bool unregister) {
  SIPGenerateBranch(t.get());
  sipagent::ListOwnRequest(SIP_TYPE_REGISTER_CLIENT, t, SIPTransactionPtr(), SIPTransactionPtr());
  // Listing clears the end reason; a finalized REGISTER is built with a zero lifetime.
  if (unregister) SIPSetTransactionEndReason(SIP_END_FINALIZED, 1, t);
  if (!SIPSetTransactionState(t, SIP_STATE_TRYING)) return SIPInvokeErrorEvent(t, SIP_ERROR_REQUEST_NOT_STARTED, 0);
  // Raised before the request is built, because each REGISTER of a registration needs a higher
  // CSeq than the one before.
  ++t->CSeqNumber;
  if (!SIPPrepareRequestBuffer("REGISTER", nullptr, nullptr, t).IsSet()) return 0;
  sipagent::KeepSentRequest(t);
  return SendSIPMessage(t, 0) != 0 ? 1 : 0;
}

}  // namespace

// With `refreshCheck` a REGISTER still under way suppresses the new one; without it the request is
// sent regardless.
BOOL SIPREGISTERSendRequest(const SIPTransactionPtr& transaction, BOOL refreshCheck) {
  if (!SIPIsValidTransaction(transaction)) {
    SIPLog("SIPREGISTERSendRequest: [TRANSACTION IS INACTIVE] SIP: %08X", SIPTraceId(transaction.get()));
    return 0;
  }
  if (refreshCheck && SIPIsTransactionProceeding(transaction)) {
    SIPLog("SIPREGISTERSendRequest: [TRANSACTION IS STILL REGISTERING] SIP: %08X", SIPTraceId(transaction.get()));
    return 0;
  }
  return StartRegister(transaction, false);
}

// While the application closes this reports success and sends nothing.
BOOL SIPREGISTERSendUnregister(const SIPTransactionPtr& transaction) {
  if (!SIPIsValidTransaction(transaction)) return 0;
  if (g_closing.load()) return 1;
  const DWORD flags = SIPUpdateListenerEventFlags(SIPGetRootListenerInfo(transaction.get()), 0, 0);
  // Both bits are needed, 4 | 2 = 6: flags of 7 give 6 and pass, flags of 4 give 4 and nothing is
  // sent.
  if ((flags & (kRegistered | kRemoteAnswered)) != (kRegistered | kRemoteAnswered)) return 0;
  return StartRegister(transaction, true);
}

BOOL SIPREGISTERProccess200Response(const SIPTransactionPtr& message, const SIPTransactionPtr& transaction) {
  // If the change to completed is refused, the answer counts as handled and raises no events.
  if (!SIPSetTransactionState(transaction, SIP_STATE_COMPLETED)) return 1;
  SIPTransaction* t = transaction.get();
  // Listing a REGISTER clears the end reason and StartRegister sets it again only to unregister,
  // so a reason found here marks the answer to an unregistration.
  if (sipagent::EndReasonOf(transaction) != 0) {
    // The answer to the unregistration.
    SIPSetRegisterResult(transaction, 0);
    SIPSendDisconnectionEvents(transaction);
    return 1;
  }
  SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
  // A negative value means the answer named no lifetime, while 0 is taken as granted. A grant of
  // 300 stores 300; with -1 and an account setting of 3600, 3600 is stored.
  const INT32 granted = SIPGetGrantedExpires(t, message.IsSet() ? message->ReceivedMessage.data : nullptr);
  INT32 expires = granted;
  if (granted >= 0) {
    SIPLog("SIPREGISTERProccess200Response: SIP: %08X - Expires defined to: %d", SIPTraceId(t), granted);
  } else {
    expires = SIPGetRootAccount(t)->RegisterExpiration;
    SIPLog("SIPREGISTERProccess200Response: SIP: %08X - Expires not found - Defined as %d", SIPTraceId(t), expires);
  }
  // The keep-alive thread measures every refresh against the lifetime granted last.
  sipagent::Store(listener->RegisterExpiry, expires);
  // An account already flagged as registered has only been refreshed, so the connect events and
  // the thread start are skipped.
  if ((SIPUpdateListenerEventFlags(listener, 0, 0) & kRegistered) != 0) {
    SIPInvokeEvent(transaction, "ZELOnSIPReRegister", 1, {}, 0x200);
  } else {
    SIPSetRegisterResult(transaction, 1);
    SIPFireConnectEvents(transaction);
    StartKeepAlive(transaction);
    g_lastRegistered.store(LockedPtrGetWeakId(transaction));
  }
  // The address the account's socket now leaves from may not be the one it registered.
  SIPUpdateConnection(transaction);
  return 1;
}

// True only for a REGISTER that is not an unregistration, on an account already registered. The
// end reason is tested by bit, so other reasons do not rule a refresh out.
BOOL SIPIsRegisterRefresh(const SIPTransactionPtr& transaction) {
  if (!SIPIsValidTransaction(transaction) || SIPGetTransactionMethod(transaction.get()) != SIP_METHOD_REGISTER) {
    return 0;
  }
  if ((sipagent::EndReasonOf(transaction) & SIP_END_FINALIZED) != 0) return 0;
  return (SIPUpdateListenerEventFlags(SIPGetRootListenerInfo(transaction.get()), 0, 0) & kRegistered) != 0 ? 1 : 0;
}

// Returns 0 for a first registration or an unregistration, leaving those to the caller. The
// expired reason is set before the event is raised and the connection closed.
BOOL SIPREGISTEREndFailedRefresh(const SIPTransactionPtr& transaction) {
  if (!SIPIsRegisterRefresh(transaction)) return 0;
  SIPSetTransactionEndReason(SIP_END_EXPIRED, 0, transaction);
  SIPInvokeErrorEvent(transaction, SIP_ERROR_REGISTRATION_LAPSED, 0);
  SIPCloseConnection(transaction);
  return 1;
}

BOOL SIPREGISTERProccessDestroy(const SIPTransactionPtr& transaction) {
  SIPLog("SIPREGISTERProccessDestroy: SIP: %08X", SIPTraceId(transaction.get()));
  SIPCloseRootRelatedConnections(1, transaction);
  // The account may start its listener again.
  SIPRemoveListenerKey(transaction);
  SIPPresenceDropAccount(transaction);
  ZELRedrawRegisteredWindows();
  return 1;
}

void ZELRedrawRegisteredWindows() {
  // Works on a copy so that no window call is made under the lock. A listed window may have been
  // destroyed since, hence the IsWindow test.
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> hold(WindowsLock());
    windows = RedrawWindows();
  }
  for (HWND window : windows) {
    if (IsWindow(window)) InvalidateRect(window, nullptr, FALSE);
  }
  ZELRedrawPresenceWindows();
}

void ZELRegisterRedrawWindow(HWND window) {
  std::lock_guard<std::mutex> hold(WindowsLock());
  // A window is listed once however often it registers, so a single unregister removes it.
  if (std::find(RedrawWindows().begin(), RedrawWindows().end(), window) == RedrawWindows().end()) {
    RedrawWindows().push_back(window);
  }
}

void ZELUnregisterRedrawWindow(HWND window) {
  std::lock_guard<std::mutex> hold(WindowsLock());
  std::erase(RedrawWindows(), window);
}

// Once set, unregistering and unsubscribing report success without sending, and presence clean-up
// of accounts is skipped.
void SIPSetApplicationClosing(BOOL closing) {
  g_closing.store(closing);
}

BOOL SIPIsApplicationClosing() {
  return g_closing.load();
}

// A weak id, 0 until a first registration succeeds. It is not reset here when that account
// unregisters, so it may refer to one that has ended.
DWORD SIPLastRegisteredAccount() {
  return g_lastRegistered.load();
}

LONG SIPKeepAliveThreadCount() {
  return g_keepAlives.load();
}
