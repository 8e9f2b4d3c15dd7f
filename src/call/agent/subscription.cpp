/*
 * Takes an event subscription from its creation to its end: a record is made for one request,
 * listed, and matched against later requests and answers, whose values are copied into it. The
 * handlers for answers, time-outs, destroyed transactions and timers write a new state first and
 * then call the commit, which turns that state into effects: an end with its events, a retry timer
 * or an expiry timer. Two lists hold shares of the records, one for the listed subscriptions and
 * one for those served to peers. One re-entrant lock guards both lists and the changing fields, so
 * the helpers here can take it again while a caller holds it.
 */
#include "call/agent/subscription.h"

#include <platform/sync.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "call/agent/events.h"
#include "call/agent/presence.h"
#include "sip/matching.h"

namespace {

// The section and both lists are created on first use and never deleted, so they remain usable for
// calls that arrive while static objects are being destroyed. The language runs the initializer
// once even when several threads make the first call together.
CRITICAL_SECTION* ListSection() {
  static CRITICAL_SECTION* section = [] {
    auto* created = new CRITICAL_SECTION;
    InitializeCriticalSectionAndSpinCount(created, 4000);
    return created;
  }();
  return section;
}

// Both under the list lock.
std::vector<SIPSubscriptionPtr>& Listed() {
  static auto* list = new std::vector<SIPSubscriptionPtr>();
  return *list;
}
std::vector<SIPSubscriptionPtr>& Served() {
  static auto* list = new std::vector<SIPSubscriptionPtr>();
  return *list;
}

// The size comes from the destination array, so a plain pointer does not compile as a destination.
// Null is copied as an empty text, and a longer source is cut: 40 characters going into a 36-byte
// field leave 35 and the terminator.
template <size_t N>
void CopyText(char (&to)[N], const char* from) {
  std::snprintf(to, N, "%s", from != nullptr ? from : "");
}

// An empty tag on either side matches anything, so a message seen before both tags are known still
// finds its subscription. Two non-empty tags must be identical, including case.
bool TagEqual(const char* a, const char* b) {
  return a[0] == '\0' || b[0] == '\0' || std::strcmp(a, b) == 0;
}

// An empty pointer gives 0, which lets callers write their log line before they test the pointer.
DWORD IdOf(const SIPSubscriptionPtr& subscription) {
  return subscription.IsSet() ? LockedPtrGetWeakId(subscription) : 0;
}

// Keeps the low 32 bits of the timer's address. Here it only labels log lines; on a 64-bit build
// it cannot be turned back into a pointer.
DWORD SubscriptionTimerId(const ZELTIMER* timer) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(timer));
}

bool IsRefer(const SIPTransactionPtr& transaction) {
  return transaction.IsSet() && SIPGetTransactionMethod(transaction.get()) == SIP_METHOD_REFER;
}

// Step 3 of the look-up: the event the transaction names against the subscription's.
bool EventMatches(const SIPSUBSCRIPTION* s, const SIPTransaction* t) {
  // For a subscription made by a REFER the package is taken as "refer" whatever the transaction's
  // event type says, so only the event id can tell two transfers in one dialog apart.
  const char* package = IsRefer(s->transaction) ? "refer" : t->EventType;
  return SIPEventMatches(s->eventPackage, s->eventId, package, t->EventId) != 0;
}

// A request that is not a NOTIFY belongs by its request's identity alone; a NOTIFY by Call-ID and
// the subscriber's tag, then by its event; with a dialog, by that dialog and the event.
bool Belongs(const SIPSUBSCRIPTION* s, const SIPTransactionPtr& transaction) {
  const SIPTransaction* t = transaction.get();
  // The flag records that a dialog was given at creation. SIPSubscriptionSetOwnDialog does not set
  // it, so a subscription that gained its dialog from a 2xx is still matched by the identity rules
  // below.
  if (s->hasDialog) {
    SIPDialogPtr ours = SIPFindDialogTransaction(s->transaction);
    if (!ours.IsSet() || ours.get() != SIPFindDialogTransaction(transaction).get()) return false;
    return EventMatches(s, t);
  }
  // The CSeq number must be equal here, so the stored identity has to follow the request whenever
  // it is sent again with a higher number.
  if (strcasecmp(t->MethodText, "NOTIFY") != 0) {
    return t->CSeqNumber == s->cseq.number && TagEqual(t->From.Tag, s->fromTag) &&
           std::strcmp(t->CallId, s->callId) == 0;
  }
  // A NOTIFY travels from the notifier to the subscriber, so the subscriber's own From tag comes
  // back in To.
  if (!TagEqual(t->To.Tag, s->fromTag) || std::strcmp(t->CallId, s->callId) != 0) return false;
  return EventMatches(s, t);
}

// The caller holds the list lock, because the timer field is written here. The timer carries the
// weak id rather than a pointer, so it keeps no share of the subscription and its callback must
// expect the record to be gone.
void ArmTimer(SIPSUBSCRIPTION* s, DWORD weakId, INT32 seconds) {
  s->timer = ZELSetTimer(nullptr, s->timer, static_cast<DWORD>(seconds) * 1000u, s->timerCallback,
                         s->timerDestroyCallback, reinterpret_cast<void*>(static_cast<std::uintptr_t>(weakId)), 0);
}

// Hands the erased share to the caller, so that if it is the last one, the destructor runs after
// the lock has been released.
bool ForgetServed(const SIPSubscriptionPtr& subscription, SIPSubscriptionPtr* removed) {
  SIPSubscriptionLockScope hold;
  std::vector<SIPSubscriptionPtr>& served = Served();
  for (auto it = served.begin(); it != served.end(); ++it) {
    if (it->get() == subscription.get()) {
      *removed = *it;
      served.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

SIPSUBSCRIPTION::~SIPSUBSCRIPTION() {
  if (timer != nullptr) ZELKillTimer(&timer);
  if (ownsDialog) SIPPopDialog(dialog);
}

void SIPSubscriptionLock() {
  EnterCriticalSection(ListSection());
}

void SIPSubscriptionUnlock() {
  LeaveCriticalSection(ListSection());
}

// The lock is taken again inside SIPSubscriptionSetIdentity, which works because it is re-entrant.
// The result has no timer and is on no list until it is pushed or kept as served; until then the
// caller's share alone keeps it alive.
SIPSubscriptionPtr SIPCreateSubscription(const char* kind, INT32 state, const char* package, const char* id,
                                         INT32 expires, ZELTimerCallback timerCallback,
                                         ZELTimerCallback timerDestroyCallback, const SIPTransactionPtr& transaction,
                                         const SIPDialogPtr& dialog) {
  SIPSubscriptionPtr subscription;
  if (!SIPIsValidTransaction(transaction)) return subscription;
  SIPSubscriptionLockScope hold;
  SIPSUBSCRIPTION* s = subscription.InitNew();
  CopyText(s->kind, kind);
  s->transaction = transaction;
  s->hasDialog = dialog.IsSet() ? 1 : 0;
  s->dialog = dialog;
  s->state = state;
  CopyText(s->eventPackage, package);
  CopyText(s->eventId, id);
  s->expires = expires;
  s->retryInterval = SIP_SUBSCRIPTION_RETRY_SECONDS;
  s->timerCallback = timerCallback;
  s->timerDestroyCallback = timerDestroyCallback;
  SIPSubscriptionSetIdentity(subscription, transaction);
  return subscription;
}

BOOL SIPSubscriptionPtrIsSet(const SIPSubscriptionPtr& subscription) {
  return subscription.IsSet() ? 1 : 0;
}

void SIPPushSubscription(const SIPSubscriptionPtr& subscription) {
  SIPLog("SIPPushSubscription: SIPSUBSCRIPTION: %08X - Push subscription", IdOf(subscription));
  if (!subscription.IsSet()) return;
  {
    // The check and the insertion share one lock scope, so two threads pushing the same
    // subscription cannot list it twice.
    SIPSubscriptionLockScope hold;
    if (!SIPIsSubscriptionListed(subscription)) Listed().push_back(subscription);
  }
  // Listing comes before the commit, since the commit takes the subscription off the list again
  // when its state is terminated or its expires is 0.
  SIPSubscriptionCommit(subscription);
  if (strcasecmp(subscription->eventPackage, "presence") == 0) SIPPresenceRegisterSubscription(subscription, -1);
}

BOOL SIPPopSubscription(const SIPSubscriptionPtr& subscription) {
  SIPLog("SIPPopSubscription: SIPSUBSCRIPTION: %08X - Pop subscription", IdOf(subscription));
  SIPRemoveSubscription(subscription);
  return 1;
}

BOOL SIPRemoveSubscription(const SIPSubscriptionPtr& subscription) {
  if (!subscription.IsSet()) return 0;
  SIPSubscriptionPtr removed;  // released after the lock
  {
    SIPSubscriptionLockScope hold;
    std::vector<SIPSubscriptionPtr>& list = Listed();
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->get() != subscription.get()) continue;
      SIPLog("SIPRemoveSubscription: SIPSUBSCRIPTION: %08X", IdOf(subscription));
      // This copy keeps the record alive past the erase; the presence code below still needs it
      // after the lock is released.
      removed = *it;
      list.erase(it);
      break;
    }
    if (!removed.IsSet()) return 0;
    if (removed->timer != nullptr) ZELKillTimer(&removed->timer);
  }
  // Dropping the presence entry may end the subscription (a commit), which finds it unlisted.
  if (strcasecmp(removed->eventPackage, "presence") == 0) SIPPresenceRemoveSubscription(removed);
  return 1;
}

BOOL SIPIsSubscriptionListed(const SIPSubscriptionPtr& subscription) {
  SIPSubscriptionLockScope hold;
  for (const SIPSubscriptionPtr& s : Listed()) {
    if (s.get() == subscription.get()) return 1;
  }
  return 0;
}

// Returns a copy, so the caller can walk it without the lock. A subscription in it may have left
// the list meanwhile, but its share keeps it valid.
std::vector<SIPSubscriptionPtr> SIPListedSubscriptions() {
  SIPSubscriptionLockScope hold;
  return Listed();
}

SIPSubscriptionPtr SIPFindTransactionSubscription(const SIPTransactionPtr& transaction) {
  if (!SIPIsValidTransaction(transaction)) return SIPSubscriptionPtr();
  SIPSubscriptionLockScope hold;
  // The first match in listing order wins, which matters when empty tags let more than one
  // subscription fit.
  for (const SIPSubscriptionPtr& s : Listed()) {
    if (s.IsSet() && Belongs(s.get(), transaction)) return s;
  }
  return SIPSubscriptionPtr();
}

BOOL SIPSubscriptionFillNotify(const SIPTransactionPtr& transaction, const SIPSubscriptionPtr& subscription) {
  if (!SIPIsValidTransaction(transaction) || !subscription.IsSet()) return 0;
  SIPSubscriptionLockScope hold;
  SIPTransaction* t = transaction.get();
  const SIPSUBSCRIPTION* s = subscription.get();
  CopyText(t->EventType, s->eventPackage);
  CopyText(t->EventId, s->eventId);
  const std::string expires = std::to_string(s->expires);
  // A negative expires means no lifetime, so the Expires text is left empty instead of showing -1.
  CopyText(t->ExpiresText, s->expires >= 0 ? expires.c_str() : "");
  SIPSubscriptionStateInfo& state = t->SubscriptionState;
  std::memset(&state, 0, sizeof state);
  CopyText(state.Expires, expires.c_str());
  // The block was zeroed above, so the new and timed-out states leave the state text empty. Reason
  // and retry-after are filled for a terminated subscription only.
  switch (s->state) {
    case SIP_SUBSCRIPTION_ACTIVE:
      CopyText(state.State, "active");
      break;
    case SIP_SUBSCRIPTION_PENDING:
      CopyText(state.State, "pending");
      break;
    case SIP_SUBSCRIPTION_TERMINATED:
      CopyText(state.State, "terminated");
      CopyText(state.Reason, s->reason);
      CopyText(state.RetryAfter, s->retryAfter);
      break;
    default:
      break;
  }
  return 1;
}

// Fields that are empty in the message leave the subscription's values untouched, and an unknown
// state word keeps the old state. For example "active" with expires "3600" gives state 2 and 3600
// seconds, for which the commit arms 3595. The caller has to commit afterwards; nothing is armed
// or ended here.
BOOL SIPSubscriptionReadState(const SIPSubscriptionPtr& subscription, const SIPTransactionPtr& transaction) {
  if (!SIPIsValidTransaction(transaction) || !subscription.IsSet()) return 0;
  SIPSubscriptionLockScope hold;
  SIPSUBSCRIPTION* s = subscription.get();
  const SIPSubscriptionStateInfo& state = transaction->SubscriptionState;
  // A text that does not start with a number reads as 0, which the next commit treats as the end
  // of the subscription.
  if (state.Expires[0] != '\0') s->expires = std::atoi(state.Expires);
  if (state.Reason[0] != '\0') CopyText(s->reason, state.Reason);
  if (state.RetryAfter[0] != '\0') CopyText(s->retryAfter, state.RetryAfter);
  if (strcasecmp(state.State, "active") == 0) {
    s->state = SIP_SUBSCRIPTION_ACTIVE;
  } else if (strcasecmp(state.State, "pending") == 0) {
    s->state = SIP_SUBSCRIPTION_PENDING;
  } else if (strcasecmp(state.State, "terminated") == 0) {
    s->state = SIP_SUBSCRIPTION_TERMINATED;
  }
  return 1;
}

// Null or empty texts keep the reason and retry-after stored earlier. Only the record changes; the
// callers commit to make the new state take effect.
BOOL SIPSetSubscriptionState(INT32 state, const SIPSubscriptionPtr& subscription, const char* reason,
                             const char* retryAfter) {
  if (!subscription.IsSet()) return 1;
  SIPSubscriptionLockScope hold;
  SIPSUBSCRIPTION* s = subscription.get();
  s->state = state;
  if (reason != nullptr && reason[0] != '\0') CopyText(s->reason, reason);
  if (retryAfter != nullptr && retryAfter[0] != '\0') CopyText(s->retryAfter, retryAfter);
  return 1;
}

BOOL SIPSubscriptionTerminateOnce(const SIPSubscriptionPtr& subscription, const char* reason) {
  if (!subscription.IsSet()) return 0;
  SIPSubscriptionLockScope hold;
  SIPSUBSCRIPTION* s = subscription.get();
  // The test and the write lie in one lock scope, so of two threads ending the same subscription
  // one gets 1 and the other gets 0 and leaves the first reason in place.
  if (s->state == SIP_SUBSCRIPTION_TERMINATED) return 0;
  s->state = SIP_SUBSCRIPTION_TERMINATED;
  if (reason != nullptr && reason[0] != '\0') CopyText(s->reason, reason);
  return 1;
}

// Belongs compares later messages with these copies, not with the transaction, so they must be
// refreshed after its CSeq number moves.
BOOL SIPSubscriptionSetIdentity(const SIPSubscriptionPtr& subscription, const SIPTransactionPtr& transaction) {
  if (!SIPIsValidTransaction(transaction) || !subscription.IsSet()) return 0;
  SIPSubscriptionLockScope hold;
  SIPSUBSCRIPTION* s = subscription.get();
  const SIPTransaction* t = transaction.get();
  s->cseq.number = t->CSeqNumber;
  CopyText(s->cseq.method, t->MethodText);
  CopyText(s->callId, t->CallId);
  CopyText(s->fromTag, t->From.Tag);
  return 1;
}

// An empty pointer gives -1, which is none of the states.
INT32 SIPSubscriptionState(const SIPSubscriptionPtr& subscription) {
  if (!subscription.IsSet()) return -1;
  SIPSubscriptionLockScope hold;
  return subscription->state;
}

void SIPSubscriptionSetExpires(const SIPSubscriptionPtr& subscription, INT32 expires) {
  if (!subscription.IsSet()) return;
  SIPSubscriptionLockScope hold;
  subscription->expires = expires;
}

SIPDialogPtr SIPSubscriptionDialog(const SIPSubscriptionPtr& subscription) {
  if (!subscription.IsSet()) return SIPDialogPtr();
  SIPSubscriptionLockScope hold;
  return subscription->dialog;
}

void SIPSubscriptionSetOwnDialog(const SIPSubscriptionPtr& subscription, const SIPDialogPtr& dialog) {
  if (!subscription.IsSet() || !dialog.IsSet()) return;
  SIPSubscriptionLockScope hold;
  subscription->dialog = dialog;
  // From here on the destructor takes the dialog off the dialog list, so a dialog shared with a
  // call must not be stored through this function.
  subscription->ownsDialog = 1;
}

bool SIPSubscriptionAddress(const SIPSubscriptionPtr& subscription, std::string* address) {
  address->clear();
  if (!subscription.IsSet()) return false;
  SIPTransactionPtr t;
  {
    SIPSubscriptionLockScope hold;
    // Only the share is copied under the lock; formatting the address needs no list lock.
    t = subscription->transaction;
  }
  if (!t.IsSet()) return false;
  char text[513];
  const BOOL formatted = SIPFormatAddress(&t->To.Address, text, sizeof text);
  *address = text;
  return formatted != 0;
}

SIPSubscriptionPtr SIPSubscriptionCommit(const SIPSubscriptionPtr& subscription) {
  SIPSubscriptionPtr result(subscription);
  const DWORD id = IdOf(subscription);
  if (!subscription.IsSet()) {
    SIPLog("SIPSubscriptionCommit: SIPSUBSCRIPTION: %08X - Invalid subscription", id);
    return result;
  }
  SIPSUBSCRIPTION* s = subscription.get();
  std::string address;
  const bool formatted = SIPSubscriptionAddress(subscription, &address);
  SIPTransactionPtr transaction;
  INT32 state = 0;
  INT32 expires = 0;
  {
    // Takes one consistent snapshot of the fields and decides on it without the lock. A change
    // made after this point takes effect with the commit that follows that change.
    SIPSubscriptionLockScope hold;
    transaction = s->transaction;
    state = s->state;
    expires = s->expires;
  }
  // Once the request is completed, its address no longer has to wait in the pending table of
  // presence.
  if (formatted && SIPIsTransactionCompleted(transaction)) SIPPresenceErasePending(address);
  // The events of an ending subscription are raised without the list lock: a page handler may
  // subscribe or transfer from its own thread meanwhile.
  if (state == SIP_SUBSCRIPTION_TERMINATED || expires == 0) {
    SIPLog("SIPSubscriptionCommit: SIPSUBSCRIPTION: %08X - TERMINATED", id);
    // Unlisting comes before the events, so a handler that looks for this subscription no longer
    // finds it, and a nested commit gets 0 from the removal.
    SIPPopSubscription(subscription);
    SIPSubscriptionPtr served;
    ForgetServed(subscription, &served);
    // The text may be non-empty although formatting failed, so the event can still go out with an
    // incomplete address. An address without a known status is reported with 0.
    if (!address.empty()) {
      INT32 status = 0;
      if (!SIPPresenceLookupStatus(address.c_str(), &status)) status = 0;
      SIPInvokePresenceEvent(address.c_str(), status, 0x15, subscription);
    }
    SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, transaction);
    ZELInvokeSIPDestroyTransactionEvent(transaction, nullptr);
  } else if (state == SIP_SUBSCRIPTION_TIMED_OUT) {
    SIPLog("SIPSubscriptionCommit: SIPSUBSCRIPTION: %08X - TIMED OUT", id);
    // Only presence is retried. Another package stays listed in the timed-out state and gets no
    // new timer here.
    if (strcasecmp(s->eventPackage, "presence") == 0) {
      SIPPresenceRegisterSubscription(subscription, 0);
      SIPSubscriptionLockScope hold;
      ArmTimer(s, id, s->retryInterval);
      SIPLog("SIPSubscriptionCommit: SIPSUBSCRIPTION: %08X - Start Timer %08X to %ds", id, SubscriptionTimerId(s->timer),
             s->retryInterval);
    }
  } else if (expires != -1) {
    SIPSubscriptionLockScope hold;
    // With expires 3600 the timer runs 3595 seconds; with 8 the difference would be 3, so the
    // minimum of 5 applies. The log line below shows the full expires, not this delay.
    ArmTimer(s, id, std::max(expires - SIP_SUBSCRIPTION_REFRESH_MARGIN, SIP_SUBSCRIPTION_REFRESH_MARGIN));
    SIPLog("SIPSubscriptionCommit: SIPSUBSCRIPTION: %08X - Start Timer %08X to %ds", id, SubscriptionTimerId(s->timer), expires);
  }
  return result;
}

void SIPSubscriptionExpiredTimer(ZELTIMER* timer) {
  SIPLog("SIPSubscriptionExpiredTimer: ZELTIMER: %08X", SubscriptionTimerId(timer));
  SIPSubscriptionPtr subscription;
  subscription.AssignTemp(
      LockedPtrFromWeakId<SIPSUBSCRIPTION>(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(timer->userData))));
  // The weak id gives an empty pointer when the subscription went away before its timer fired.
  if (!subscription.IsSet()) return;
  SIPSetSubscriptionState(SIP_SUBSCRIPTION_TERMINATED, subscription, nullptr, nullptr);
  SIPSubscriptionCommit(subscription);
}

void SIPSubscriptionExpiredTimerDestroyFunc(ZELTIMER* timer) {
  SIPLog("SIPSubscriptionExpiredTimerDestroyFunc: ZELTIMER: %08X", SubscriptionTimerId(timer));
}

BOOL SIPSubscriptionOnTransactionTimeout(const SIPTransactionPtr& transaction) {
  SIPSubscriptionPtr subscription = SIPFindTransactionSubscription(transaction);
  if (subscription.IsSet()) {
    SIPSetSubscriptionState(SIP_SUBSCRIPTION_TIMED_OUT, subscription, nullptr, nullptr);
    SIPSubscriptionCommit(subscription);
  }
  return 1;
}

BOOL SIPSubscriptionOnTransactionDestroyed(const SIPTransactionPtr& transaction) {
  SIPSubscriptionPtr subscription = SIPFindTransactionSubscription(transaction);
  std::string address;
  // The null argument asks only whether a status exists. A subscription whose address cannot be
  // formatted is left as it is.
  if (subscription.IsSet() && SIPSubscriptionAddress(subscription, &address) &&
      !SIPPresenceLookupStatus(address.c_str(), nullptr)) {
    SIPSetSubscriptionState(SIP_SUBSCRIPTION_TERMINATED, subscription, nullptr, nullptr);
    SIPSubscriptionCommit(subscription);
  }
  return 1;
}

BOOL SIPSUBSCRIBEProccess200Response(const SIPTransactionPtr& message, const SIPTransactionPtr& transaction) {
  // The state is set first because the commit at the end clears the pending presence entry only
  // for a completed transaction.
  SIPSetTransactionState(transaction, SIP_STATE_COMPLETED);
  SIPSubscriptionPtr subscription = SIPFindTransactionSubscription(transaction);
  if (!subscription.IsSet()) return 1;
  if (message.IsSet() && message->ExpiresText[0] != '\0') {
    SIPSubscriptionSetExpires(subscription, std::atoi(message->ExpiresText));
  }
  // A transfer's subscription already has the call's dialog and skips this; a plain SUBSCRIBE gets
  // its dialog from this answer and owns it.
  if (!SIPSubscriptionDialog(subscription).IsSet()) {
    SIPSubscriptionSetOwnDialog(subscription, SIPCreateDialog(transaction));
  }
  // Read after the Expires header, so a lifetime in Subscription-State wins over it. Without
  // either, the lifetime given at creation stays.
  SIPSubscriptionReadState(subscription, message);
  SIPSubscriptionCommit(subscription);
  return 1;
}

BOOL SIPREFERProccess200Response(const SIPTransactionPtr& message, const SIPTransactionPtr& transaction) {
  return SIPSUBSCRIBEProccess200Response(message, transaction);
}

BOOL SIPSUBSCRIBEProccessErrorResponse(INT32 code, const SIPTransactionPtr&, const SIPTransactionPtr& transaction) {
  SIPSetTransactionEndReason(SIP_END_REFUSED, 0, transaction);
  SIPSubscriptionPtr subscription = SIPFindTransactionSubscription(transaction);
  if (subscription.IsSet()) {
    // These codes count as temporary: 480 lets a presence subscription try again after its retry
    // interval, while 403 ends the subscription at once.
    const bool retry = code == 481 || code == 480 || code == 423 || code == 486 || code == 600 || code == 504;
    SIPSetSubscriptionState(retry ? SIP_SUBSCRIPTION_TIMED_OUT : SIP_SUBSCRIPTION_TERMINATED, subscription, nullptr,
                            nullptr);
  }
  // The transaction is completed before the commit for the same reason as in the 2xx handler.
  SIPSetTransactionState(transaction, SIP_STATE_COMPLETED);
  if (subscription.IsSet()) SIPSubscriptionCommit(subscription);
  return 0;
}

void SIPKeepServedSubscription(const SIPSubscriptionPtr& subscription) {
  if (!subscription.IsSet()) return;
  SIPSubscriptionLockScope hold;
  for (const SIPSubscriptionPtr& s : Served()) {
    if (s.get() == subscription.get()) return;
  }
  Served().push_back(subscription);
}

// Dialogs are compared by object, not by Call-ID and tags, so the caller must pass the very dialog
// that the subscription stores.
SIPSubscriptionPtr SIPFindServedSubscription(const SIPDialogPtr& dialog) {
  if (!dialog.IsSet()) return SIPSubscriptionPtr();
  SIPSubscriptionLockScope hold;
  for (const SIPSubscriptionPtr& s : Served()) {
    if (s->dialog.get() == dialog.get()) return s;
  }
  return SIPSubscriptionPtr();
}

void SIPSubscriptionsClear() {
  std::vector<SIPSubscriptionPtr> listed;
  std::vector<SIPSubscriptionPtr> served;
  {
    SIPSubscriptionLockScope hold;
    // Swapping empties the lists under the lock and leaves the shares in the local vectors. They
    // are released when the function returns, after the lock, and the destructors then kill timers
    // and drop owned dialogs.
    listed.swap(Listed());
    served.swap(Served());
  }
}
