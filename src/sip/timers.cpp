/*
 * Decides what happens when a transaction timer fires, and supplies the timers themselves. For the
 * three transaction kinds a small adapter passes the fired record and the weak id in its userData
 * to the matching callback, which looks the transaction up again and returns if it is no longer
 * valid. Role (1 client, 0 server), type and state then choose between resending, expiring and
 * terminating. Re-arming goes through the installed service back to ServiceSet, which keeps the
 * run count that drives the growing intervals.
 */
#include "sip/timers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/timers.h"
#include "sip/completed.h"
#include "sip/send.h"

namespace {

// The doubling starts from kT1 and callers that want a ceiling pass kT2, which is reached at run 3
// (500 x 8 = 4000).
constexpr DWORD kT1 = 500;
constexpr DWORD kT2 = 4000;

std::atomic<const SIPTimerHooks*> g_hooks{nullptr};

// Falls back to an empty table, so callers test only the single hook for null and not the table as
// well.
const SIPTimerHooks& Hooks() {
  static const SIPTimerHooks none{};
  const SIPTimerHooks* h = g_hooks.load();
  return h != nullptr ? *h : none;
}

// Id 0 gives an unset pointer without a lookup; a cleared timer reports that id, so callers must
// check the result before using it.
SIPTransactionPtr FromWeakId(DWORD id) {
  SIPTransactionPtr result;
  if (id != 0) result.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(id));
  return result;
}

// 500 x 2^n, capped when cap is non-zero.
DWORD Backoff(LONG runCount, DWORD cap) {
  // A negative count would make the shift undefined, and 20 is enough: 500 << 20 is 524,288,000,
  // which still fits below the uncapped limit. With a cap of 4000, runs 1, 2, 3 and 4 give 1000,
  // 2000, 4000 and 4000.
  const int shift = std::clamp<LONG>(runCount, 0, 20);
  const ULONGLONG value = static_cast<ULONGLONG>(kT1) << shift;
  return static_cast<DWORD>(cap != 0 ? std::min<ULONGLONG>(value, cap) : std::min<ULONGLONG>(value, 0x7FFFFFFF));
}

// Passes the fired timer as the key, which lets ServiceSet re-arm the same record instead of
// starting a new count. Without a service nothing is re-armed.
void Reset(SIPTIMER* timer, DWORD interval, SIPTimerKind kind, DWORD userData) {
  const SIPTimerService* service = SIPGetTimerService();
  if (service != nullptr && service->Set != nullptr) service->Set(timer, interval, kind, userData, 0);
}

// The first line of the last message, carriage returns removed, at most 1,024 characters.
std::string FirstLine(const SIPTransaction* t) {
  std::string line = t->LastMessage.data != nullptr ? t->LastMessage.data : "";
  // When there is no newline, find returns npos and the minimum becomes 1024; substr itself stops
  // at the end of a shorter text.
  line = line.substr(0, std::min<size_t>(line.find('\n'), 1024));
  std::erase(line, '\r');
  return line + "...";
}

void ErrorEvent(const SIPTransactionPtr& t, INT32 code);

// Returns -1 for a timer that sits in none of the transaction's slots.
INT32 SlotOf(const SIPTransaction* t, SIPTIMER* timer) {
  for (INT32 slot = 0; slot < SIP_SLOT_COUNT; ++slot) {
    if (t->TimerSlots[slot] == timer) return slot;
  }
  return -1;
}

void KillSlot(const SIPTransactionPtr& tp, INT32 slot) {
  SIPTIMER* timer = tp->TimerSlots[slot];
  if (timer != nullptr) SIPTransactionDestroyTimer(timer, tp);
}

}  // namespace

const SIPTimerHooks& SIPGetTimerHooks() {
  return Hooks();
}

void SIPSetTimerHooks(const SIPTimerHooks* hooks) {
  // Only the address is stored, so the table must outlive its use; null brings back the empty
  // table.
  g_hooks.store(hooks);
}

BOOL SIPRetransmit(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  const SIPTransaction* t = transaction.get();
  if (t->LastMessage.data != nullptr && t->LastMessage.data[0] != '\0')
    return SendSIPMessage(transaction, SIP_SEND_RESEND);
  return 0;
}

// Resends the last message and re-arms the timer while the state still calls for it. The lock is
// held from the state checks through to the resend.
void SIPTransactionRetransmitTimer(SIPTIMER* timer, DWORD userData, LONG runCount) {
  SIPTransactionPtr tp = FromWeakId(userData);
  if (!SIPIsValidTransaction(tp)) return;
  SIPTransaction* t = tp.get();
  SIPLockScope lock;
  char name[65];
  char state[65];
  SIPTransactionTimerName(timer, t, name);
  SIPTransactionStateName(state, tp);
  SIPLog(
      "SIPTransactionRetransmitTimer: SIP: %08X, %s - Id: %08X, Retry: %d ( \"%s\" ) - Current Transaction Status: "
      "[%s]",
      SIPTraceId(t), name, static_cast<DWORD>(reinterpret_cast<uintptr_t>(timer)), static_cast<int>(runCount),
      FirstLine(t).c_str(), state);
  const INT32 role = SIPIsClientTransaction(t);
  // Zero doubles as "nothing to do": a state that none of the branches below names leaves the
  // timer without a re-arm and sends nothing.
  DWORD interval = 0;
  if (role == 1 && t->Type != SIP_TYPE_INVITE_CLIENT) {
    if (t->State == SIP_STATE_TRYING) interval = Backoff(runCount, kT2);
    // Once the state is PROCEEDING the interval no longer grows but stays at 4000.
    if (t->State == SIP_STATE_PROCEEDING) interval = kT2;
  } else if (role == 1) {
    // A client INVITE has no 4000 ceiling: run 4 gives 8000 and run 5 gives 16000.
    if (t->State == SIP_STATE_CALLING) interval = Backoff(runCount, 0);
  } else if (role == 0) {
    if (t->Type == SIP_TYPE_INVITE_SERVER && (t->State == SIP_STATE_COMPLETED || t->State == SIP_STATE_ACCEPTED)) {
      interval = Backoff(runCount, kT2);
    }
  } else {
    SIPLog("SIPTransactionRetransmitTimer: SIP: %08X - Invalid UA Mode - Timer: %d, Current Transaction Status: %d",
           SIPTraceId(t), SlotOf(t, timer), t->State);
  }
  if (interval != 0) {
    // The next run is armed before the resend, so it does not depend on the result of sending.
    Reset(timer, interval, SIP_TIMER_RETRANSMIT, userData);
    SIPTransactionLogTimer("ZELResetTimer", t, timer);
    SIPRetransmit(tp);
  }
}

// Ends a transaction whose time ran out. It opens no SIPLockScope of its own, unlike the other two
// callbacks, so the hooks and the error event run without a lock taken here.
void SIPTransactionTimeoutTimer(SIPTIMER* timer, DWORD userData) {
  SIPTransactionPtr tp = FromWeakId(userData);
  if (!SIPIsValidTransaction(tp)) return;
  SIPTransaction* t = tp.get();
  char name[65];
  char state[65];
  SIPTransactionTimerName(timer, t, name);
  SIPTransactionStateName(state, tp);
  // Looked up before the timer is destroyed; the CANCEL checks and the log lines below use this
  // value, not the slots as they are afterwards.
  const INT32 slot = SlotOf(t, timer);
  SIPLog("SIPTransactionTimeoutTimer: [ENTER] SIP: %08X - %s - Id: %08X, Current Transaction Status: [%s]",
         SIPTraceId(t), name, static_cast<DWORD>(reinterpret_cast<uintptr_t>(timer)), state);
  // The fired timer goes first in every case, so a branch that wants more time has to create a new
  // one.
  SIPTransactionDestroyTimer(timer, tp);

  // The branches decide on this one reading of the state; the closing log lines read it again to
  // show what the handling changed.
  const INT32 current = SIPGetTransactionState(t);
  const INT32 role = SIPIsClientTransaction(t);
  // "expired" sets the end reason and raises the destroy event; "error" adds the 504 transport
  // error. A CANCEL that times out sets only the first.
  bool expired = false;
  bool error = false;
  if (role == 1 && t->Type != SIP_TYPE_INVITE_CLIENT) {
    if (current == SIP_STATE_TRYING) KillSlot(tp, SIP_SLOT_E);
    expired = error = current == SIP_STATE_TRYING || current == SIP_STATE_PROCEEDING;
  } else if (role == 1 && slot == SIP_SLOT_CANCEL) {
    // Tested before the state, so a timed-out CANCEL ends the call whatever state it is in.
    expired = true;
  } else if (role == 1) {
    if (current == SIP_STATE_CALLING) {
      KillSlot(tp, SIP_SLOT_A);
      expired = error = true;
    } else if (current == SIP_STATE_PROCEEDING) {
      // Only a hook that is present and answers 0 keeps the call; a missing hook lets it expire.
      const SIPTimerHooks& hooks = Hooks();
      if (hooks.AskTerminateExpiredCalling != nullptr && hooks.AskTerminateExpiredCalling(tp) == 0) {
        // The call keeps ringing for another calling time-out.
        const DWORD again = static_cast<DWORD>(SIPGetRootAccount(t)->CallingTimeout) * 1000u;
        t->TimerSlots[SIP_SLOT_B] = SIPTransactionCreateTimer(again, SIP_TIMER_TIMEOUT, 0, tp, SIP_SLOT_B);
        SIPTransactionLogTimer("ZELResetTimer", t, t->TimerSlots[SIP_SLOT_B]);
        KillSlot(tp, SIP_SLOT_A);
        SIPLog("SIPTransactionTimeoutTimer: [CANCELLED] SIP: %08X - Timer: %d, Current Transaction Status: %d",
               SIPTraceId(t), slot, SIPGetTransactionState(t));
        // Leaves before the end reason, the method hooks and the destroy event, since the call
        // goes on.
        return;
      }
      expired = error = true;
    } else if (current == SIP_STATE_COMPLETED) {
      expired = error = true;
    }
  } else if (role == 0 && t->Type == SIP_TYPE_INVITE_SERVER) {
    if (current == SIP_STATE_COMPLETED) {
      // Stops the resending timer that belongs to this state: slot G for COMPLETED, the 2XX slot
      // for ACCEPTED below.
      KillSlot(tp, SIP_SLOT_G);
      expired = error = true;
    } else if (current == SIP_STATE_ACCEPTED) {
      KillSlot(tp, SIP_SLOT_2XX);
      expired = error = true;
    }
  } else if (role == -1) {
    SIPLog("SIPTransactionTimeoutTimer: SIP: %08X - Invalid UA Mode - Timer: %d, Current Transaction Status: %d",
           SIPTraceId(t), slot, current);
  }
  if (expired) {
    // The CANCEL's own time-out ends a call that was already ending: its reason (cancelled) stays.
    SIPSetTransactionEndReason(SIP_END_EXPIRED, slot != SIP_SLOT_CANCEL, tp);
    if (error) ErrorEvent(tp, 504);
  }
  // These two hooks depend on the method alone, so they run even when the state left nothing to
  // expire.
  const INT32 method = SIPGetTransactionMethod(t);
  if (method == SIP_METHOD_REGISTER && Hooks().CloseConnection != nullptr) Hooks().CloseConnection(tp);
  if (method == SIP_METHOD_SUBSCRIBE && Hooks().SubscriptionTimeout != nullptr) Hooks().SubscriptionTimeout(tp);
  if (expired) {
    // Comes after the other hooks because it ends the transaction; the log line after it still
    // reads t, which relies on tp being held until the function returns.
    if (Hooks().DestroyTransactionEvent != nullptr) Hooks().DestroyTransactionEvent(tp);
    SIPLog("SIPTransactionTimeoutTimer: [LEAVE] SIP: %08X - Timer: %d, Current Transaction Status: %d", SIPTraceId(t),
           slot, SIPGetTransactionState(t));
  } else {
    SIPLog("SIPTransactionTimeoutTimer: [LEAVE - INVALID STATE] SIP: %08X - Timer: %d, Current Transaction Status: %d",
           SIPTraceId(t), slot, SIPGetTransactionState(t));
  }
}

// Moves a finished transaction to TERMINATED. Clients and non-INVITE servers must be in COMPLETED
// and INVITE servers in CONFIRMED; in other states the run is only logged.
void SIPTransactionTerminateTimer(SIPTIMER* timer, DWORD userData) {
  SIPTransactionPtr tp = FromWeakId(userData);
  if (!SIPIsValidTransaction(tp)) return;
  SIPTransaction* t = tp.get();
  SIPLockScope lock;
  char name[65];
  char state[65];
  SIPTransactionTimerName(timer, t, name);
  SIPTransactionStateName(state, tp);
  SIPLog("SIPTransactionTerminateTimer: SIP: %08X - %s - Id: %08X, Current Transaction Status: [%s] ( %s )",
         SIPTraceId(t), name, static_cast<DWORD>(reinterpret_cast<uintptr_t>(timer)), state, FirstLine(t).c_str());
  const INT32 role = SIPIsClientTransaction(t);
  const bool inviteServer = t->Type == SIP_TYPE_INVITE_SERVER;
  if (role == -1) {
    SIPLog("SIPTransactionTerminateTimer: SIP: %08X - Invalid UA Mode - Timer: %d, Current Transaction Status: %d",
           SIPTraceId(t), SlotOf(t, timer), t->State);
  } else if ((role == 1 && t->State == SIP_STATE_COMPLETED) ||
             (role == 0 && inviteServer && t->State == SIP_STATE_CONFIRMED) ||
             (role == 0 && !inviteServer && t->State == SIP_STATE_COMPLETED)) {
    SIPSetTransactionState(tp, SIP_STATE_TERMINATED);
  }
}

namespace {

void ErrorEvent(const SIPTransactionPtr& t, INT32 code) {
  SIPInvokeTransportErrorEvent(t, code);
}

// ---- The service over the runtime base's timers ----

DWORD UserData(ZELTIMER* z) {
  // The weak id travels in the pointer field itself and is 32 bits wide, so the casts lose
  // nothing. After OnDestroy this yields 0, which FromWeakId turns into an unset pointer.
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(z->userData));
}

// The only adapter that passes the run count, because the backoff is computed from it.
void OnRetransmit(ZELTIMER* z) {
  SIPTransactionRetransmitTimer(reinterpret_cast<SIPTIMER*>(z), UserData(z), z->runCount);
}
void OnTimeout(ZELTIMER* z) {
  SIPTransactionTimeoutTimer(reinterpret_cast<SIPTIMER*>(z), UserData(z));
}
void OnTerminate(ZELTIMER* z) {
  SIPTransactionTerminateTimer(reinterpret_cast<SIPTIMER*>(z), UserData(z));
}
void OnHold(ZELTIMER* z) {
  SIPHoldRetryTimerProc(reinterpret_cast<SIPTIMER*>(z), UserData(z));
}
void OnResume(ZELTIMER* z) {
  SIPResumeRetryTimerProc(reinterpret_cast<SIPTIMER*>(z), UserData(z));
}
void OnExpireKept(ZELTIMER*) {
  SIPExpireKeptAnswers();
}
// A late run after the kill finds no transaction.
void OnDestroy(ZELTIMER* z) {
  z->userData = nullptr;
}

// Starts a timer or re-arms the one given as key. The flags matter only when ZELSetTimer is
// reached, not on the re-arming path.
SIPTIMER* ServiceSet(SIPTIMER* key, DWORD interval, SIPTimerKind kind, DWORD userData, DWORD flags) {
  // A kind not named here falls through to OnExpireKept, so a new kind needs its own line.
  ZELTimerCallback callback = kind == SIP_TIMER_RETRANSMIT  ? OnRetransmit
                              : kind == SIP_TIMER_TIMEOUT   ? OnTimeout
                              : kind == SIP_TIMER_TERMINATE ? OnTerminate
                              : kind == SIP_TIMER_HOLD      ? OnHold
                              : kind == SIP_TIMER_RESUME    ? OnResume
                                                            : OnExpireKept;
  ZELTIMER* existing = reinterpret_cast<ZELTIMER*>(key);
  // Re-arming keeps the record and its run count.
  if (existing != nullptr && ZELIsValidTimer(existing) && existing->callback == callback &&
      UserData(existing) == userData) {
    // A null result falls through to ZELSetTimer, as does a key with another callback or weak id.
    if (ZELTimerLookup(existing, interval) != nullptr) return key;
  }
  return reinterpret_cast<SIPTIMER*>(ZELSetTimer(GetZELMainWindow(), existing, interval, callback, OnDestroy,
                                                 reinterpret_cast<void*>(static_cast<uintptr_t>(userData)),
                                                 static_cast<LONG>(flags)));
}
BOOL ServiceKill(SIPTIMER* timer) {
  ZELTIMER* z = reinterpret_cast<ZELTIMER*>(timer);
  // The kill gets the address of a local copy, so the caller's own pointer stays as it was.
  return ZELKillTimer(&z);
}
BOOL ServiceIsValid(SIPTIMER* timer) {
  return ZELIsValidTimer(reinterpret_cast<ZELTIMER*>(timer));
}
DWORD ServiceInterval(SIPTIMER* timer) {
  ZELTIMER* z = reinterpret_cast<ZELTIMER*>(timer);
  // The record is read only after the validity check; 0 stands for a timer that is not valid.
  return ZELIsValidTimer(z) ? z->interval : 0;
}
// Filled by position, so the order must follow the members of SIPTimerService. It is static
// because the service is installed by address.
const SIPTimerService kZELService = {ServiceSet, ServiceKill, ServiceIsValid, ServiceInterval};

}  // namespace

void SIPInstallTransactionTimerService() {
  SIPSetTimerService(&kZELService);
}
