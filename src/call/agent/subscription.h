// Event subscriptions of the user agent (SUBSCRIBE sent or received, and the implicit subscription
// of a REFER in either direction): the subscription record, the process-wide subscription list, how
// a transaction finds its subscription, the copies of Event, Expires and Subscription-State between
// a subscription and a transaction, and the commit that applies a subscription's state (it ends the
// subscription, arms its expiry or refresh timer, or schedules a retry).
//
// Subscription timers run on the hidden main window's thread and reach their subscription by weak
// id. The list's lock (re-entrant) also guards the pending table of presence and every field of a
// subscription that changes after it was made; it is taken before the presence table's lock.
#pragma once

#include <platform/types.h>

#include <string>
#include <vector>

#include "base/lockedptr.h"
#include "base/timers.h"
#include "call/agent/dialog.h"
#include "sip/transaction.h"

// States of a subscription.
inline constexpr INT32 SIP_SUBSCRIPTION_NEW = 0;
inline constexpr INT32 SIP_SUBSCRIPTION_ACTIVE = 2;
inline constexpr INT32 SIP_SUBSCRIPTION_PENDING = 3;
inline constexpr INT32 SIP_SUBSCRIPTION_TERMINATED = 5;
inline constexpr INT32 SIP_SUBSCRIPTION_TIMED_OUT = 0xffff;

// Seconds before a timed-out presence subscription is tried again, and before expiry a
// subscription is refreshed (never less than that either).
inline constexpr INT32 SIP_SUBSCRIPTION_RETRY_SECONDS = 300;
inline constexpr INT32 SIP_SUBSCRIPTION_REFRESH_MARGIN = 5;

struct SIPSubscriptionCSeq {
  INT32 number;
  char method[36];
};

struct SIPSUBSCRIPTION {
  char kind[36];  // "SUBSCRIBE" or "REFER": the request that made the subscription
  SIPTransactionPtr transaction;
  INT32 hasDialog;  // made with a dialog
  SIPDialogPtr dialog;
  // The subscription made its dialog (from a 2xx, a NOTIFY or a received SUBSCRIBE) and takes it off
  // the dialog list when it goes; a transfer's subscription shares the call's dialog and leaves it.
  INT32 ownsDialog;
  INT32 state;
  char reason[129];
  char retryAfter[9];
  char eventPackage[129];
  char eventId[129];
  INT32 expires;  // seconds; -1: no timer
  INT32 retryInterval;
  SIPSubscriptionCSeq cseq;
  char callId[132];
  char fromTag[129];
  ZELTIMER* timer;
  ZELTimerCallback timerCallback;
  ZELTimerCallback timerDestroyCallback;
  INT32 keep;  // handed back when a presence subscription is renewed

  // The last share going: the timer is killed and an own dialog leaves the dialog list.
  ~SIPSUBSCRIPTION();
};
using SIPSubscriptionPtr = LockedPtr<SIPSUBSCRIPTION>;

// The subscription-list lock (re-entrant).
void SIPSubscriptionLock();
void SIPSubscriptionUnlock();
struct SIPSubscriptionLockScope {
  SIPSubscriptionLockScope() { SIPSubscriptionLock(); }
  ~SIPSubscriptionLockScope() { SIPSubscriptionUnlock(); }
  SIPSubscriptionLockScope(const SIPSubscriptionLockScope&) = delete;
  SIPSubscriptionLockScope& operator=(const SIPSubscriptionLockScope&) = delete;
};

// A new, unlisted subscription of the transaction T (empty when T is not valid), with T's identity.
SIPSubscriptionPtr SIPCreateSubscription(const char* kind, INT32 state, const char* package, const char* id,
                                         INT32 expires, ZELTimerCallback timerCallback,
                                         ZELTimerCallback timerDestroyCallback, const SIPTransactionPtr& transaction,
                                         const SIPDialogPtr& dialog);
BOOL SIPSubscriptionPtrIsSet(const SIPSubscriptionPtr& subscription);
// Lists the subscription (once), commits it, and puts a presence subscription's address into the
// presence table.
void SIPPushSubscription(const SIPSubscriptionPtr& subscription);
BOOL SIPPopSubscription(const SIPSubscriptionPtr& subscription);
// Takes the subscription off the list, kills its timer and drops a presence subscription's address
// from the presence table; 1 when it was listed.
BOOL SIPRemoveSubscription(const SIPSubscriptionPtr& subscription);
BOOL SIPIsSubscriptionListed(const SIPSubscriptionPtr& subscription);
// The listed subscriptions, in order.
std::vector<SIPSubscriptionPtr> SIPListedSubscriptions();
// The listed subscription that T (a request, a NOTIFY or our request) belongs to, or an empty one.
SIPSubscriptionPtr SIPFindTransactionSubscription(const SIPTransactionPtr& transaction);

// The copies: Event, Expires and Subscription-State of a NOTIFY we send; the Subscription-State of a
// received NOTIFY or answer; the state with an optional reason and retry-after; the identity (CSeq,
// Call-ID, From tag) of the subscription's request.
BOOL SIPSubscriptionFillNotify(const SIPTransactionPtr& transaction, const SIPSubscriptionPtr& subscription);
BOOL SIPSubscriptionReadState(const SIPSubscriptionPtr& subscription, const SIPTransactionPtr& transaction);
BOOL SIPSetSubscriptionState(INT32 state, const SIPSubscriptionPtr& subscription, const char* reason,
                             const char* retryAfter);
BOOL SIPSubscriptionSetIdentity(const SIPSubscriptionPtr& subscription, const SIPTransactionPtr& transaction);
// Moves the subscription to terminated with the reason in one step under the list lock; 1 when this
// call did it, 0 when it was terminated already (another path ends it and sends its last NOTIFY).
BOOL SIPSubscriptionTerminateOnce(const SIPSubscriptionPtr& subscription, const char* reason);

// Field reads and writes under the list lock.
INT32 SIPSubscriptionState(const SIPSubscriptionPtr& subscription);
void SIPSubscriptionSetExpires(const SIPSubscriptionPtr& subscription, INT32 expires);
SIPDialogPtr SIPSubscriptionDialog(const SIPSubscriptionPtr& subscription);
// Stores a dialog the subscription made itself.
void SIPSubscriptionSetOwnDialog(const SIPSubscriptionPtr& subscription, const SIPDialogPtr& dialog);
// The address of the subscription's transaction's To ("sip:user@host"); false when it has no user or
// no host (the text is then incomplete).
bool SIPSubscriptionAddress(const SIPSubscriptionPtr& subscription, std::string* address);

// Applies the state: terminated (or expires 0) ends the subscription, timed out schedules a retry,
// any other arms the timer at expires - 5 s (at least 5 s). Returns a copy of its argument.
SIPSubscriptionPtr SIPSubscriptionCommit(const SIPSubscriptionPtr& subscription);

// Timer callbacks of REFER subscriptions (the expiry ends the subscription without a NOTIFY).
void SIPSubscriptionExpiredTimer(ZELTIMER* timer);
void SIPSubscriptionExpiredTimerDestroyFunc(ZELTIMER* timer);

// The transaction's time-out (a retry later) and destruction (the end, unless its address has a
// known presence status); 1.
BOOL SIPSubscriptionOnTransactionTimeout(const SIPTransactionPtr& transaction);
BOOL SIPSubscriptionOnTransactionDestroyed(const SIPTransactionPtr& transaction);

// Answers to our SUBSCRIBE and REFER (2xx: 1; error: 0).
BOOL SIPSUBSCRIBEProccess200Response(const SIPTransactionPtr& message, const SIPTransactionPtr& transaction);
BOOL SIPREFERProccess200Response(const SIPTransactionPtr& message, const SIPTransactionPtr& transaction);
BOOL SIPSUBSCRIBEProccessErrorResponse(INT32 code, const SIPTransactionPtr& message,
                                       const SIPTransactionPtr& transaction);

// Subscriptions made for SUBSCRIBE requests of peers are not listed; these keep the accepted ones
// alive until they end.
void SIPKeepServedSubscription(const SIPSubscriptionPtr& subscription);
// The served subscription whose dialog is `dialog`, or an empty one.
SIPSubscriptionPtr SIPFindServedSubscription(const SIPDialogPtr& dialog);

// Lets go of every listed and served subscription (without events or NOTIFYs); the agent's
// uninstall.
void SIPSubscriptionsClear();
