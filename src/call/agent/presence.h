// Presence: watching other users through SUBSCRIBE requests for the event package "presence".
//
// Two process-wide tables: the presence table maps each watched address ("sip:user@host") to the
// weak id of the subscription that first registered it and to its last known status; the pending
// table holds the addresses whose SUBSCRIBE (or un-SUBSCRIBE) is under way. The presence table has a
// lock of its own; the pending table is under the subscription-list lock, which is always taken
// first. Every status change reaches the page as "ZELOnSIPPresence", raised twice: with the full
// address, then with its user part.
#pragma once

#include <platform/types.h>

#include <string>

#include "base/timers.h"
#include "call/agent/dialog.h"
#include "call/agent/subscription.h"
#include "sip/transaction.h"

// Presence statuses (as the PIDF reader gives them; -1 not yet reported).
inline constexpr INT32 SIP_PRESENCE_UNKNOWN = -1;
inline constexpr INT32 SIP_PRESENCE_CLOSED = 0;
inline constexpr INT32 SIP_PRESENCE_OPEN = 1;
inline constexpr INT32 SIP_PRESENCE_AWAY = 2;
inline constexpr INT32 SIP_PRESENCE_BUSY = 3;
inline constexpr INT32 SIP_PRESENCE_ON_THE_PHONE = 4;

// The native steps of the script function ZELSIPPresenceSubscribe: the address is normalised
// (host lower-cased, "sip:" added) and subscribed (`subscribe`) or unsubscribed; `keep` is handed
// back when the subscription is renewed. ZELERROR_NOERROR when a request went out (or an
// unsubscribe while the application closes), ZELERROR_NOTFOUND otherwise (no at sign, no account of
// the domain with presence enabled, already watched or not watched, a request under way).
INT32 ZELSIPPresenceSubscribe(const char* address, BOOL keep, BOOL subscribe);
// 1 when at least one request was sent (or an unsubscribe while closing); 0 otherwise.
INT32 SIPPresenceSubscribe(const char* address, BOOL keep, BOOL subscribe);
// Sends the SUBSCRIBE of the subscription on T (in the dialog when one is given): the send result,
// 0 for an invalid T, the error event's result (932) when T cannot start.
BOOL SIPSUBSCRIBESendRequest(const SIPTransactionPtr& transaction, const SIPDialogPtr& dialog,
                             const SIPSubscriptionPtr& subscription);
// The timer of SUBSCRIBE subscriptions: an active one is refreshed, a timed-out one subscribed
// again, a subscription served to a peer ends with its terminating NOTIFY.
void SIPSUBSCRIBERefreshTimer(ZELTIMER* timer);
void SIPSUBSCRIBERefreshTimerDestroyFunc(ZELTIMER* timer);

// Puts the subscription's address into the presence table with the status (-1 keeps a known one),
// redraws the registered windows and returns the address ("" when it cannot be formatted).
std::string SIPPresenceRegisterSubscription(const SIPSubscriptionPtr& subscription, INT32 status);
// Under the presence lock: inserts the address, or changes its status when `status` is not -1.
void SIPPresenceSetStatus(const std::string& address, DWORD weakId, INT32 status);
// 1 when a known status (not -1) matches the key: a bare user matches that user in every domain
// (the largest status), an address only itself. `status` (may be null) gets it, 0 when none.
BOOL SIPPresenceLookupStatus(const char* key, INT32* status);
// True when a request for the address is under way (and its subscription, when alive, keeps the
// address listed in the presence table).
bool SIPPresenceIsPending(const std::string& address);
// The subscription's transaction completed: its address is no longer pending.
void SIPPresenceErasePending(const std::string& address);
// Drops the subscription's address from the presence table (which may end the subscription).
void SIPPresenceRemoveSubscription(const SIPSubscriptionPtr& subscription);
void SIPPresenceRemoveURI(const std::string& address);
// Erases the entry; ends its subscription when that is alive, not ended and no other known status
// matches the address (1), else 0.
BOOL SIPPresenceDropEntry(const std::string& address, DWORD weakId, INT32 status);
// Raises "ZELOnSIPPresence" on the subscription's transaction with [address, status, the
// subscription's weak id], then with the user part; 0 without subscription or at sign.
BOOL SIPInvokePresenceEvent(const char* address, INT32 status, DWORD flags, const SIPSubscriptionPtr& subscription);

// Ends the presence watching of an account (its own address's entries, then its subscriptions).
void SIPPresenceDropAccount(const SIPTransactionPtr& transaction);
// Takes every listed subscription made from the account's From address off the list; true when T
// was valid.
BOOL SIPPopAccountSubscriptions(const SIPTransactionPtr& transaction);

// Watched addresses (tests and status displays).
size_t SIPPresenceTableSize();
// Empties the presence and pending tables (the agent's uninstall).
void SIPPresenceClear();
