/*
 * Puts a call on hold or resumes it by sending a new INVITE in the call's dialog, and tries again
 * later while the dialog is busy. SIPPutOnHold works under the transaction's HoldLock: it settles
 * a waiting retry, sends the offer unless the account holds locally, then updates the flag and the
 * media and tells the page. The hold timer slot and HoldRetryHold link a postponed request to its
 * retry. SIPResendReINVITE repeats an earlier offer through the same SendDialogInvite.
 */
#include "call/agent/hold.h"

#include <atomic>
#include <string>

#include <platform/invariant.h>

#include "base/locks.h"
#include "base/timers.h"
#include "call/agent/agent_internal.h"
#include "call/agent/dialog.h"
#include "call/agent/events.h"
#include "call/agent/media_table.h"
#include "call/agent/registration.h"
#include "sip/builder.h"
#include "sip/sdp.h"
#include "sip/send.h"

using sipagent::Load;
using sipagent::Store;

namespace {

constexpr DWORD kLocalOnlyHold = 1;  // bit 0 of the account's option word

// Points into the transaction, so the caller's handle must outlive the scope.
class HoldLockScope {
 public:
  explicit HoldLockScope(SIPTransaction* t) : lock_(&t->HoldLock) { LockRecord(lock_); }
  ~HoldLockScope() { UnlockRecord(lock_); }
  HoldLockScope(const HoldLockScope&) = delete;
  HoldLockScope& operator=(const HoldLockScope&) = delete;

 private:
  NamedLock* lock_;
};

// Asks the timer service about the pointer, since a slot may still name a timer that has ended.
// Without a service no timer counts as live.
bool TimerLive(SIPTIMER* timer) {
  const SIPTimerService* service = SIPGetTimerService();
  return timer != nullptr && service != nullptr && service->IsValid != nullptr && service->IsValid(timer);
}

}  // namespace

void sipagent::CancelHoldRetry(SIPTransaction* t) {
  ZELCC_ASSERT(HeldByThisThread(NamedLockSection(&t->HoldLock)));
  SIPTIMER* timer = t->TimerSlots[SIP_SLOT_HOLD];
  // Emptying the slot also stops a retry that has fired and waits for HoldLock: SIPPutOnHold finds
  // that its timer is no longer the one in the slot.
  t->TimerSlots[SIP_SLOT_HOLD] = nullptr;
  if (TimerLive(timer)) SIPGetTimerService()->Kill(timer);
}

namespace {

void RaiseHoldChange(const SIPTransactionPtr& call) {
  SIPInvokeEvent(call, "ZELOnSIPHoldChange", 2,
                 {SIPEventBoolean(Load(call->LocalHold)), SIPEventBoolean(Load(call->RemoteHold)),
                  SIPEventBoolean(SIPIsBaseChainOnHold(call))},
                 1);
}

BOOL SendDialogInvite(const SIPTransactionPtr& reinvite, const SIPDialogPtr& dialog, const std::string& sdp) {
  if (!SIPPrepareDialogRequestBuffer("INVITE", "application/sdp", sdp.c_str(), dialog.get(), reinvite).IsSet()) {
    return 0;
  }
  sipagent::KeepSentRequest(reinvite);
  return SendSIPMessage(reinvite, 0);
}

}  // namespace

BOOL SIPPutOnHold(const SIPTransactionPtr& transaction, INT32 hold, SIPTIMER* timer) {
  if (!transaction.IsSet()) return 0;
  SIPTransaction* t = transaction.get();
  HoldLockScope scope(t);
  if (!SIPIsValidTransaction(transaction) || sipagent::EndReasonOf(transaction) != 0) return 0;
  // Reduced to 0 or 1 for the comparisons below; a raw 5 would look like a change to a call
  // already held with 1.
  hold = hold != 0 ? 1 : 0;
  SIPTIMER* pending = t->TimerSlots[SIP_SLOT_HOLD];
  if (timer != nullptr) {
    // A retry: a timer that was cancelled or replaced since it was armed does nothing.
    if (timer != pending) return 0;
    t->TimerSlots[SIP_SLOT_HOLD] = nullptr;  // a one-shot timer: it ends with this run
  } else if (TimerLive(pending)) {
    // LocalHold does not change while a request is postponed. Resuming a held call and then
    // holding it again therefore needs only the retry dropped; a request in the same direction
    // drops it and tries at once.
    const bool opposite = Load(t->HoldRetryHold) != hold;
    sipagent::CancelHoldRetry(t);
    if (opposite) return 1;
  }
  t->TimerSlots[SIP_SLOT_HOLD] = nullptr;
  if (Load(t->LocalHold) == hold) return 1;

  SIPTransactionPtr call;
  // With bit 0 set, as in 5 & 1, no INVITE goes out and the peer is not told; the flag, the media
  // and the event follow as usual.
  if ((SIPGetRootAccount(t)->Options & kLocalOnlyHold) != 0) {
    call = transaction;
  } else if (SIPDialogPtr dialog = SIPFindDialogTransaction(transaction); dialog.IsSet()) {
    call = SIPDialogTransaction(dialog);
    if (!SIPIsTransactionCompleted(call) || SIPHasPendingDialogRequest("INVITE", dialog, call)) {
      // Not now: asked again in 500 ms, unless a newer request comes first.
      SIPTIMER* retry = SIPTransactionCreateTimer(SIP_HOLD_RETRY_MS, hold ? SIP_TIMER_HOLD : SIP_TIMER_RESUME,
                                                  ZELTIMER_ONESHOT, transaction, SIP_SLOT_HOLD);
      // Stored while HoldLock is held, so even a timer that fires at once finds itself in the slot
      // when its retry gets the lock.
      t->TimerSlots[SIP_SLOT_HOLD] = retry;
      Store(t->HoldRetryHold, hold);
      SIPTransactionLogTimer("SIPPutOnHold - SIPTransactionCreateTimer:", t, retry);
      SIPLog("SIPPutOnHold: [LEAVE] [CREATED TIMER to %s] SIP: %08X, Id: %08X", hold ? "ENABLE" : "DISABLE",
             SIPTraceId(t), static_cast<DWORD>(reinterpret_cast<UINT_PTR>(retry)));
      return 0;
    }
    SIPTransactionPtr reinvite = SIPCreateTransaction(call, call, SIPTransactionPtr());
    sipagent::ListOwnRequest(SIP_TYPE_INVITE_CLIENT, reinvite, call, SIPTransactionPtr());
    if (reinvite.IsSet() && SIPSetTransactionState(reinvite, SIP_STATE_CALLING)) {
      SIPTransaction* c = call.get();
      reinvite->Challenge = c->Challenge;
      // A changed session description needs a higher version, so the counter moves before the text
      // is prepared.
      std::atomic_ref<DWORD>(c->SDPSessionVersion).fetch_add(1);
      std::string sdp;
      SIPPrepareSDPUpdate(1, hold, Load(c->RemoteHold), c, &sdp);
      SendDialogInvite(reinvite, dialog, sdp);
    }
  }
  // Must precede RaiseHoldChange, which reads the flags when it builds its arguments.
  Store(t->LocalHold, hold);
  SIPVOICEENGINE* record = &t->Media.VoiceEngine;
  if (record->Wrapper != nullptr && record->Wrapper->Base != nullptr) SIPVOICEENGINE::SetOnHold(record, hold);
  sipagent::MediaRefreshActivity(transaction);
  // Empty when no dialog was found: the local flag and media have changed, but no event is raised.
  if (call.IsSet()) {
    RaiseHoldChange(call);
    sipagent::MediaRefreshActivity(call);
  }
  return 1;
}

// Reuses the same transaction and leaves the SDP version alone, because the text has not changed.
BOOL SIPResendReINVITE(const SIPTransactionPtr& reinvite) {
  SIPTransactionPtr call = SIPGetOwnerTransaction(reinvite);
  if (!call.IsSet()) return 0;
  SIPDialogPtr dialog = SIPFindDialogTransaction(call);
  if (!dialog.IsSet()) return 0;
  sipagent::ListOwnRequest(SIP_TYPE_INVITE_CLIENT, reinvite, call, SIPTransactionPtr());
  if (!SIPSetTransactionState(reinvite, SIP_STATE_CALLING)) {
    return SIPInvokeErrorEvent(reinvite, SIP_ERROR_REQUEST_NOT_STARTED, 0);
  }
  // The offer it carried the first time, now with credentials and the dialog's next CSeq.
  return SendDialogInvite(reinvite, dialog, std::string(reinvite->OfferSDP.Text.view()));
}

// Judges the transaction's Base alone; its own hold flags play no part, and a missing or invalid
// base gives 0.
BOOL SIPIsBaseChainOnHold(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  SIPTransactionPtr base;
  base.ShareFrom(transaction->Base);
  return SIPIsValidTransaction(base) && SIPIsOnHold(base, 1) ? 1 : 0;
}
