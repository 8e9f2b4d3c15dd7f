// The four transaction state machines and the timer slots they arm and kill.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sip/completed.h"
#include "sip/transaction.h"

namespace {

// Indexed by slot number, so the order here must follow the SIP_SLOT_ values.
const char* const kSlotNames[SIP_SLOT_COUNT] = {
    "Timer A (RETRY)",     "Timer B (TIMEOUT)", "Timer C (?)",          "Timer D (TERMINATE)", "Timer E (RETRY)",
    "Timer F (TIMEOUT)",   "Timer G (RETRY)",   "Timer H (TIMEOUT)",    "Timer I (TERMINATE)", "Timer J (TERMINATE)",
    "Timer K (TERMINATE)", "Timer L (TIMEOUT)", "Timer CANCEL (RETRY)", "Timer 2xx (RETRY)",   "Timer HOLD (RETRY)"};

// Keeps only the low 32 bits of the pointer. That is enough for log text, but two timers could
// show the same id, so it must not be used to find one.
DWORD TimerId(const SIPTIMER* timer) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(timer));
}

// A true result also proves that the timer service exists, which SIPTransactionDestroyTimer relies
// on when it calls Kill without a check of its own.
bool TimerValid(SIPTIMER* timer) {
  const SIPTimerService* service = SIPGetTimerService();
  return timer != nullptr && service != nullptr && service->IsValid != nullptr && service->IsValid(timer);
}

// Returns either a literal or `buffer`, so the buffer must outlive the use of the result. State 1
// is shared by both client machines, and the method picks the word. A number without a name, say
// 42, becomes "STATUS: 42".
const char* StateText(INT32 state, INT32 method, char* buffer, SIZE_T size) {
  switch (state) {
    case SIP_STATE_READY:
      return "READY";
    case 1:
      return method == SIP_METHOD_INVITE ? "CALLING" : "TRYING";
    case SIP_STATE_PROCEEDING:
      return "PROCEEDING";
    case SIP_STATE_COMPLETED:
      return "COMPLETED";
    case SIP_STATE_CONFIRMED:
      return "CONFIRMED";
    case SIP_STATE_ACCEPTED:
      return "ACCEPTED";
    case SIP_STATE_TERMINATED:
      return "TERMINATED";
    default:
      snprintf(buffer, size, "STATUS: %d", state);
      return buffer;
  }
}

// Arms a slot, or leaves it null when SIPTransactionCreateTimer refuses, as it does for a
// retransmit timer over TCP. The state change goes ahead either way.
void Start(const SIPTransactionPtr& tp, INT32 slot, DWORD interval, SIPTimerKind kind) {
  SIPTransaction* t = tp.get();
  t->TimerSlots[slot] = SIPTransactionCreateTimer(interval, kind, 0, tp, slot);
  // Logged only after the slot is filled, because the log finds the timer's name by searching the
  // slots for this pointer.
  SIPTransactionLogTimer("SIPTransactionCreateTimer", t, t->TimerSlots[slot]);
}

// An empty slot is left alone, so a transition may kill a timer that was never armed, such as
// Timer A over TCP. SIPTransactionDestroyTimer clears the slot.
void Kill(const SIPTransactionPtr& tp, INT32 slot) {
  SIPTIMER* timer = tp->TimerSlots[slot];
  if (timer != nullptr) SIPTransactionDestroyTimer(timer, tp);
}

// Terminate timers fire at once over TCP.
DWORD TerminateInterval(const SIPTransaction* t, DWORD udp) {
  return SIPIsTCPTransport(t) ? 0 : udp;
}

// Like the other three machines, makes one transition and returns true, or returns false with
// nothing changed when the pair is not listed. `from` must be the state read under the lock the
// caller still holds.
bool InviteClient(const SIPTransactionPtr& tp, INT32 from, INT32 to) {
  SIPTransaction* t = tp.get();
  const char* prefix = "SIPSetTransactionState: INVITE Client Transaction: SIP: %08X - %s";
  if (from == SIP_STATE_READY && to == SIP_STATE_CALLING) {
    SIPLog(prefix, SIPTraceId(t), "[CALLING]");
    t->State = to;
    Start(tp, SIP_SLOT_A, 500, SIP_TIMER_RETRANSMIT);
    // CallingTimeout is in seconds, so 30 arms Timer B at 30000 ms. The move to PROCEEDING kills
    // Timer A alone and leaves this one armed.
    Start(tp, SIP_SLOT_B, static_cast<DWORD>(SIPGetRootAccount(t)->CallingTimeout) * 1000u, SIP_TIMER_TIMEOUT);
    return true;
  }
  if (from == SIP_STATE_CALLING && to == SIP_STATE_PROCEEDING) {
    SIPLog(prefix, SIPTraceId(t), "[PROCEEDING]");
    t->State = to;
    Kill(tp, SIP_SLOT_A);
    return true;
  }
  // A final answer may come with no provisional one before it, so Timer A can still be armed here.
  // Coming from PROCEEDING its slot is normally empty and the kill does nothing.
  if ((from == SIP_STATE_CALLING || from == SIP_STATE_PROCEEDING) && to == SIP_STATE_COMPLETED) {
    SIPLog(prefix, SIPTraceId(t), "[COMPLETED]");
    t->State = to;
    Kill(tp, SIP_SLOT_A);
    Kill(tp, SIP_SLOT_B);
    // Over TCP the interval is 0, yet the end still comes through the timer and not from within
    // this call, so the caller sees COMPLETED first.
    Start(tp, SIP_SLOT_D, TerminateInterval(t, 32000), SIP_TIMER_TERMINATE);
    return true;
  }
  return false;
}

bool RegularClient(const SIPTransactionPtr& tp, INT32 from, INT32 to) {
  SIPTransaction* t = tp.get();
  const char* prefix = "SIPSetTransactionState: Regular Client Transaction: SIP: %08X - %s";
  if (from == SIP_STATE_READY && to == SIP_STATE_TRYING) {
    SIPLog(prefix, SIPTraceId(t), "[TRYING]");
    t->State = to;
    Start(tp, SIP_SLOT_E, 500, SIP_TIMER_RETRANSMIT);
    // Only REGISTER takes its limit from the account, again in seconds: 20 gives 20000 ms. Other
    // requests get a fixed 32000 ms.
    DWORD timeout = t->Type == SIP_TYPE_REGISTER_CLIENT
                        ? static_cast<DWORD>(SIPGetRootAccount(t)->RegisterTimeout) * 1000u
                        : 32000u;
    Start(tp, SIP_SLOT_F, timeout, SIP_TIMER_TIMEOUT);
    return true;
  }
  // No timer is touched, so Timer E goes on resending until COMPLETED kills it.
  if (from == SIP_STATE_TRYING && to == SIP_STATE_PROCEEDING) {
    SIPLog(prefix, SIPTraceId(t), "[PROCEEDING]");
    t->State = to;
    return true;
  }
  if ((from == SIP_STATE_TRYING || from == SIP_STATE_PROCEEDING) && to == SIP_STATE_COMPLETED) {
    SIPLog(prefix, SIPTraceId(t), "[COMPLETED]");
    t->State = to;
    Kill(tp, SIP_SLOT_E);
    Start(tp, SIP_SLOT_K, TerminateInterval(t, 5000), SIP_TIMER_TERMINATE);
    return true;
  }
  return false;
}

// PROCEEDING has two ways out: COMPLETED, guarded by Timers G and H, and ACCEPTED, guarded by
// Timer L and the 2xx timer. Both lead on to CONFIRMED. Over TCP the two retransmit timers are
// refused, which leaves H or L alone.
bool InviteServer(const SIPTransactionPtr& tp, INT32 from, INT32 to) {
  SIPTransaction* t = tp.get();
  const char* prefix = "SIPSetTransactionState: INVITE Server Transaction: SIP: %08X - %s";
  if (from == SIP_STATE_READY && to == SIP_STATE_PROCEEDING) {
    SIPLog(prefix, SIPTraceId(t), "[PROCEEDING]");
    t->State = to;
    return true;
  }
  if (from == SIP_STATE_PROCEEDING && to == SIP_STATE_COMPLETED) {
    SIPLog(prefix, SIPTraceId(t), "[COMPLETED]");
    t->State = to;
    Start(tp, SIP_SLOT_G, 500, SIP_TIMER_RETRANSMIT);
    Start(tp, SIP_SLOT_H, 32000, SIP_TIMER_TIMEOUT);
    return true;
  }
  if ((from == SIP_STATE_COMPLETED || from == SIP_STATE_ACCEPTED) && to == SIP_STATE_CONFIRMED) {
    SIPLog(prefix, SIPTraceId(t), "[CONFIRMED]");
    t->State = to;
    Kill(tp, SIP_SLOT_G);
    Start(tp, SIP_SLOT_I, TerminateInterval(t, 5000), SIP_TIMER_TERMINATE);
    return true;
  }
  if (from == SIP_STATE_PROCEEDING && to == SIP_STATE_ACCEPTED) {
    SIPLog(prefix, SIPTraceId(t), "[ACCEPTED]");
    t->State = to;
    Kill(tp, SIP_SLOT_G);
    // Slot L is armed even when the transaction is no longer listed; the 2xx slot below has no
    // such exception in SIPTransactionCreateTimer.
    Start(tp, SIP_SLOT_L, 32000, SIP_TIMER_TIMEOUT);
    Start(tp, SIP_SLOT_2XX, 500, SIP_TIMER_RETRANSMIT);
    return true;
  }
  return false;
}

// *kept: the transaction handed over to its kept answer and is to be terminated now.
bool RegularServer(const SIPTransactionPtr& tp, INT32 from, INT32 to, bool* kept) {
  SIPTransaction* t = tp.get();
  const char* prefix = "SIPSetTransactionState: Regular Server Transaction: SIP: %08X - %s";
  if (from == SIP_STATE_READY && to == SIP_STATE_TRYING) {
    SIPLog(prefix, SIPTraceId(t), "[TRYING]");
    t->State = to;
    return true;
  }
  if (from == SIP_STATE_TRYING && to == SIP_STATE_PROCEEDING) {
    SIPLog(prefix, SIPTraceId(t), "[PROCEEDING]");
    t->State = to;
    return true;
  }
  // Ends in one of two ways. If the answer is kept, no timer is started and *kept asks the caller
  // to terminate the transaction once its lock scope has closed. Otherwise the whole transaction
  // stays in COMPLETED until Timer J.
  if ((from == SIP_STATE_TRYING || from == SIP_STATE_PROCEEDING) && to == SIP_STATE_COMPLETED) {
    SIPLog(prefix, SIPTraceId(t), "[COMPLETED]");
    t->State = to;
    // Over UDP only its answer waits for retransmissions until Timer J; the record goes now.
    if (SIPCanKeepCompletedAnswer(t) && SIPKeepCompletedAnswer(tp)) {
      SIPLog(prefix, SIPTraceId(t), "[COMPLETED] - Answer kept for Timer J");
      *kept = true;
      return true;
    }
    Start(tp, SIP_SLOT_J, TerminateInterval(t, 32000), SIP_TIMER_TERMINATE);
    return true;
  }
  return false;
}

}  // namespace

// The single entry point for state changes. TERMINATED is handled here for every role; other
// states go to the machine that matches the role and type. Returns 1 when the change was made, 0
// for an invalid transaction or a pair no machine lists.
BOOL SIPSetTransactionState(const SIPTransactionPtr& transaction, INT32 state) {
  SIPTransactionPtr tp(transaction);  // a destroy below may drop the caller's list share
  if (!SIPIsValidTransaction(tp)) return 0;
  SIPTransaction* t = tp.get();
  if (state == SIP_STATE_TERMINATED) {
    SIPLockScope lock;
    // Tested under the lock, so of two threads that both terminate the transaction only the first
    // goes on to pop or destroy it; the second gets 0.
    if (t->State == SIP_STATE_TERMINATED) {
      const INT32 current = t->State;
      SIPLog("SIPSetTransactionState: SIP: %08X - Invalid State - Current: %d to New: %d", SIPTraceId(t), current,
             state);
      return 0;
    }
    SIPLog("SIPSetTransactionState: SIP: %08X - [TERMINATED] - User Handled: %d", SIPTraceId(t), t->UserHandled);
    t->State = SIP_STATE_TERMINATED;
    // A transaction marked UserHandled is only popped here, not destroyed. The log line in the
    // other branch comes before the destroy call.
    if (t->UserHandled) {
      SIPPopTransaction(tp);
    } else {
      SIPLog("SIPDestroyTransaction %08X: Called from SIPSetTransactionState( TERMINATED )", SIPTraceId(t));
      SIPDestroyTransaction(tp);
    }
    return 1;
  }
  INT32 from = 0;
  bool made = false;
  bool kept = false;
  {
    // One lock covers both reading the old state and making the move, so no other holder of the
    // lock can change the state between them. The scope ends before the recursive call below.
    SIPLockScope lock;
    from = t->State;
    // A role other than 1 or 0 matches no machine; `made` stays false and the request is logged as
    // invalid.
    const INT32 role = SIPIsClientTransaction(t);
    if (role == 1) {
      made = t->Type == SIP_TYPE_INVITE_CLIENT ? InviteClient(tp, from, state) : RegularClient(tp, from, state);
    } else if (role == 0) {
      made = t->Type == SIP_TYPE_INVITE_SERVER ? InviteServer(tp, from, state) : RegularServer(tp, from, state, &kept);
    }
  }
  if (!made) {
    SIPLog("SIPSetTransactionState: SIP: %08X - Invalid State - Current: %d to New: %d", SIPTraceId(t), from, state);
    return 0;
  }
  // The state is COMPLETED by now, so this takes the TERMINATED branch above. Its result is not
  // passed on: the move that was asked for has already succeeded.
  if (kept) SIPSetTransactionState(tp, SIP_STATE_TERMINATED);
  return 1;
}

// `out` must have room for 65 bytes. Anything that is not a client is written as "UAS".
BOOL SIPTransactionStateName(char* out, const SIPTransactionPtr& transaction) {
  const SIPTransaction* t = transaction.get();
  if (out == nullptr || t == nullptr) return 0;
  // The longest fallback text, "STATUS: -2147483648", needs 20 bytes with its terminator.
  char buffer[32];
  INT32 state = SIPGetTransactionState(t);
  snprintf(out, 65, "%s, %d, %s", StateText(state, SIPGetTransactionMethod(t), buffer, sizeof(buffer)), t->Type,
           SIPIsClientTransaction(t) == 1 ? "UAC" : "UAS");
  return 1;
}

// ---- Timer slots ----

SIPTIMER* SIPTransactionCreateTimer(DWORD intervalMs, SIPTimerKind kind, DWORD flags,
                                    const SIPTransactionPtr& transaction, INT32 slot) {
  SIPTransaction* t = transaction.get();
  if (t == nullptr) return nullptr;
  // TCP delivers reliably by itself, so nothing is resent over it. Callers must accept null as a
  // normal result.
  if (SIPIsTCPTransport(t) && kind == SIP_TIMER_RETRANSMIT) return nullptr;
  bool inSlots = slot >= 0 && slot < SIP_SLOT_COUNT;
  SIPTIMER* current = inSlots ? t->TimerSlots[slot] : nullptr;
  // Normally only a listed transaction may arm a timer. Slots L and HOLD are exempt, and so is a
  // slot number out of range, which means the timer has no slot and the caller must keep the
  // returned pointer.
  if (SIPIsTransactionListed(t) || slot == SIP_SLOT_L || slot == SIP_SLOT_HOLD || !inSlots) {
    const SIPTimerService* service = SIPGetTimerService();
    if (service == nullptr || service->Set == nullptr) return nullptr;
    // The timer already in the slot is passed along with the new interval. The transaction is
    // given by its weak id, not by its pointer.
    return service->Set(current, intervalMs, kind, LockedPtrGetWeakId(transaction), flags);
  }
  SIPLog("*** SIPTransactionCreateTimer: SIP: %08X, Id: %08X - Invalid state", SIPTraceId(t), TimerId(current));
  return nullptr;
}

// Kills the one matching timer, or with SIP_ALL_TIMERS each valid timer in the slots listed below.
// Returns 1 even when nothing matched or the transaction is null, so the result does not tell
// whether a timer was killed.
BOOL SIPTransactionDestroyTimer(SIPTIMER* timer, const SIPTransactionPtr& transaction) {
  SIPTransaction* t = transaction.get();
  if (t == nullptr) return 1;
  SIPLog("SIPTransactionDestroyTimer: [ENTER] SIP: %08X, Id: %08X", SIPTraceId(t), TimerId(timer));
  static const INT32 kOrder[] = {SIP_SLOT_A, SIP_SLOT_B, SIP_SLOT_C,   SIP_SLOT_D,     SIP_SLOT_E,
                                 SIP_SLOT_F, SIP_SLOT_G, SIP_SLOT_H,   SIP_SLOT_I,     SIP_SLOT_J,
                                 SIP_SLOT_K, SIP_SLOT_L, SIP_SLOT_2XX, SIP_SLOT_CANCEL};
  for (INT32 slot : kOrder) {
    SIPTIMER* held = t->TimerSlots[slot];
    // A slot is skipped when it is empty or the service no longer knows its timer; such a slot
    // keeps its value.
    if (!TimerValid(held) || (timer != SIP_ALL_TIMERS && held != timer)) continue;
    // Must come before the kill and before the slot is cleared, since the log asks the service for
    // the interval and the slots for the name.
    SIPTransactionLogTimer("ZELKillTimer", t, held);
    SIPGetTimerService()->Kill(held);
    t->TimerSlots[slot] = nullptr;
  }
  SIPLog("SIPTransactionDestroyTimer: [LEAVE] SIP: %08X, Id: %08X", SIPTraceId(t), TimerId(timer));
  return 1;
}

// `out` needs 65 bytes and is filled in either case; 0 means the name is "Timer Unknown".
BOOL SIPTransactionTimerName(SIPTIMER* timer, const SIPTransaction* transaction, char* out) {
  // A null timer must skip the loop, or it would match the first empty slot and get that slot's
  // name.
  for (INT32 slot = 0; slot < SIP_SLOT_COUNT && timer != nullptr; ++slot) {
    if (transaction->TimerSlots[slot] == timer) {
      snprintf(out, 65, "%s", kSlotNames[slot]);
      return 1;
    }
  }
  snprintf(out, 65, "%s", "Timer Unknown");
  return 0;
}

BOOL SIPTransactionLogTimer(const char* caller, const SIPTransaction* transaction, SIPTIMER* timer) {
  // The null test lets Start log without checking whether a timer was really created.
  if (caller == nullptr || timer == nullptr) return 1;
  char name[65];
  SIPTransactionTimerName(timer, transaction, name);
  const SIPTimerService* service = SIPGetTimerService();
  DWORD interval = service != nullptr && service->Interval != nullptr ? service->Interval(timer) : 0;
  SIPLog("%s: SIP: %08X - %s - Id: %08X, Fire: %dms", caller, SIPTraceId(transaction), name, TimerId(timer),
         static_cast<int>(interval));
  return 1;
}
