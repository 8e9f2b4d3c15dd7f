// Small operations the user agent and the script object call on transactions.
#include "sip/transaction.h"

// Answers hold queries over a transaction and its chain of Base transactions, records end reasons,
// and forwards hold and resume retry timers to the SIPPutOnHold hook.
BOOL SIPIsOnHold(const SIPTransactionPtr& transaction, BOOL includeBases) {
  SIPTransaction* t = transaction.get();
  if (t == nullptr) return 0;
  if (t->LocalHold != 0 || t->RemoteHold != 0) return 1;
  if (!includeBases) return 0;
  SIPTransactionPtr current;
  current.ShareFrom(t->Base);
  // The bound ends the walk with 0 if the chain of bases should run in a circle.
  for (int guard = 0; guard < 1024; ++guard) {
    if (!SIPIsValidTransaction(current)) return 0;
    if (current->LocalHold != 0 || current->RemoteHold != 0) return 1;
    SIPTransactionPtr next;
    next.ShareFrom(current->Base);
    current.Assign(next);
    if (!next.IsSet()) current.Release();
  }
  return 0;
}

BOOL SIPSetTransactionEndReason(DWORD reason, BOOL force, const SIPTransactionPtr& transaction) {
  if (!SIPIsValidTransaction(transaction)) return 0;
  SIPLockScope lock;
  // The first reason stays unless force is set: with a reason already stored, an unforced call
  // changes nothing and returns 0.
  const BOOL stored = force || transaction->EndReason == 0 ? 1 : 0;
  if (stored) transaction->EndReason = reason;
  return stored;
}

BOOL SIPMarkRefused(SIPTransactionPair* pair) {
  SIPSetTransactionEndReason(SIP_END_REFUSED, 1, pair->second);
  return 1;
}

BOOL SIPReleasePointerPair(SIPTransactionPair* pair) {
  pair->first.Release();
  pair->second.Release();
  return 1;
}

BOOL SIPResetEventFlag(SIPTransaction* transaction) {
  if (transaction != nullptr && transaction->EventFlag != 0) transaction->EventFlag = 0;
  return 1;
}

namespace {

void RunHold(SIPTIMER* timer, DWORD userData, INT32 hold) {
  SIPTransactionPtr transaction;
  // The timer carries an id instead of a pointer, so the transaction is looked up when the timer
  // fires, and the retry is dropped if it is no longer valid.
  transaction.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(userData));
  if (!SIPIsValidTransaction(transaction)) return;
  if (SIPGetHooks().SIPPutOnHold != nullptr) SIPGetHooks().SIPPutOnHold(transaction, hold, timer);
}

}  // namespace

void SIPHoldRetryTimerProc(SIPTIMER* timer, DWORD userData) {
  RunHold(timer, userData, 1);
}

void SIPResumeRetryTimerProc(SIPTIMER* timer, DWORD userData) {
  RunHold(timer, userData, 0);
}
