/*
 * Keeps track of which remote users are being watched and what their last known status is, and
 * sends the SUBSCRIBE requests that start, refresh and end that watching. A subscribe or
 * unsubscribe call first collects the matching accounts, then sends one request and marks the
 * address pending, which holds back further requests for it until the mark is erased. The refresh
 * timer sends an active subscription's request again, or starts afresh after a time-out. Both
 * tables hold weak ids, so being listed here keeps no subscription alive. Code that ends
 * subscriptions copies what it needs under the locks and does the ending after releasing them.
 */
#include "call/agent/presence.h"

#include <platform/sync.h>
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "base/heap.h"
#include "call/agent/agent_internal.h"
#include "call/agent/events.h"
#include "call/agent/members.h"
#include "call/agent/notify.h"
#include "call/agent/registration.h"
#include "sip/builder.h"
#include "sip/connection.h"
#include "sip/matching.h"
#include "sip/send.h"

namespace {

// The weak id does not own the subscription: it may be gone by the time the entry is read, so
// whatever SubscriptionOf returns for it has to be tested with IsSet.
struct PresenceEntry {
  DWORD weakId;
  INT32 status;
};

// The presence table and its lock (made before first use, spin count 4000).
CRITICAL_SECTION* PresenceSection() {
  // A function-local static is initialised once even if two threads arrive together, so no caller
  // can enter a section that is not yet initialised. It is never deleted, which keeps it usable
  // while other statics are being destroyed at exit.
  static CRITICAL_SECTION* section = [] {
    auto* created = new CRITICAL_SECTION;
    InitializeCriticalSectionAndSpinCount(created, 4000);
    return created;
  }();
  return section;
}
std::map<std::string, PresenceEntry>& Presence() {
  static auto* table = new std::map<std::string, PresenceEntry>();
  return *table;
}
// Ties the lock to a scope, so an early return or continue releases it too. A critical section may
// be entered again by the thread that owns it, but it becomes free only when the outermost scope
// ends.
struct PresenceLockScope {
  PresenceLockScope() { EnterCriticalSection(PresenceSection()); }
  ~PresenceLockScope() { LeaveCriticalSection(PresenceSection()); }
  PresenceLockScope(const PresenceLockScope&) = delete;
  PresenceLockScope& operator=(const PresenceLockScope&) = delete;
};

// The pending table, under the subscription-list lock.
std::map<std::string, DWORD>& Pending() {
  static auto* table = new std::map<std::string, DWORD>();
  return *table;
}

// Keeps the low 32 bits of the pointer, enough for the %08X of the log line; the value cannot be
// turned back into a pointer on a 64-bit build.
DWORD TimerId(const ZELTIMER* timer) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(timer));
}

// Gives an unset pointer for id 0. While the returned pointer is held the subscription can be used
// without the list lock, though its fields still need that lock.
SIPSubscriptionPtr SubscriptionOf(DWORD weakId) {
  SIPSubscriptionPtr subscription;
  if (weakId != 0) subscription.AssignTemp(LockedPtrFromWeakId<SIPSUBSCRIPTION>(weakId));
  return subscription;
}

SIPTransactionPtr TransactionOf(DWORD weakId) {
  SIPTransactionPtr transaction;
  if (weakId != 0) transaction.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(weakId));
  return transaction;
}

// Copies the transaction pointer while the subscription-list lock is held; the return value is
// made before the scope ends, so the caller gets its own reference and needs no lock to use it.
SIPTransactionPtr TransactionOf(const SIPSubscriptionPtr& subscription) {
  SIPSubscriptionLockScope hold;
  return subscription.IsSet() ? subscription->transaction : SIPTransactionPtr();
}

// Returns an empty user and leaves `host` untouched when the address cannot be split, so callers
// start with an empty host string.
std::string UserPart(const std::string& address, std::string* host) {
  char user[260] = {};
  char domain[260] = {};
  if (!SIPSplitUserHost(domain, sizeof domain, address.c_str(), user, sizeof user)) return "";
  if (host != nullptr) *host = domain;
  return user;
}

// The user of an entry's key (after its scheme, up to the at sign).
std::string EntryUser(const std::string& key) {
  if (key.size() <= 4) return "";
  const size_t at = key.find('@', 4);
  return at == std::string::npos ? "" : key.substr(4, at - 4);
}

struct Pair {
  DWORD weakId;  // the account's root (subscribe) or the subscription (unsubscribe)
  std::string address;
};

// A notifier's subscription ends with its terminating NOTIFY; the subscriber is never sent a
// SUBSCRIBE of ours.
void EndServed(const SIPSubscriptionPtr& subscription, const SIPTransactionPtr& transaction) {
  // The subscription is already terminated, with its reason, when the NOTIFY is sent; the commit
  // comes last.
  SIPSetSubscriptionState(SIP_SUBSCRIPTION_TERMINATED, subscription, "timeout", nullptr);
  SIPNotifySubscriber(transaction, subscription, nullptr, nullptr);
  SIPSubscriptionCommit(subscription);
}

}  // namespace

// The normalised string is a heap block owned here and is freed only after the call that reads it.
// A null address is handled as an empty one.
INT32 ZELSIPPresenceSubscribe(const char* address, BOOL keep, BOOL subscribe) {
  char* normalized = SIPNormalizeURI(address != nullptr ? address : "");
  const INT32 result = SIPPresenceSubscribe(normalized, keep, subscribe);
  HeapFreeExt(normalized);
  return result != 0 ? ZELERROR_NOERROR : ZELERROR_NOTFOUND;
}

// Works in two passes. The first picks the accounts whose domain is the address's host and copies
// what is needed under the presence lock; the second creates and sends without that lock. If two
// accounts share the domain, both are collected, but the first request sent makes the address
// pending and the second pair is then skipped; if the first could not be created, the second gets
// its turn.
INT32 SIPPresenceSubscribe(const char* address, BOOL keep, BOOL subscribe) {
  if (!subscribe && SIPIsApplicationClosing()) return 1;
  const std::string text = address != nullptr ? address : "";
  if (text.find('@') == std::string::npos) return 0;
  std::string host;
  UserPart(text, &host);
  std::vector<Pair> pairs;
  for (DWORD ownerId : SIPConnectionOwnerIds()) {
    SIPTransactionPtr root = SIPGetRootTransaction(TransactionOf(ownerId));
    if (!SIPIsValidTransaction(root)) continue;
    const SIPAccount* account = SIPGetRootAccount(root.get());
    if (account->EnablePresence == 0) continue;
    PresenceLockScope hold;
    // An exact, case-sensitive comparison, so the host has to be spelled as in the account's
    // domain.
    if (std::strcmp(account->Domain, host.c_str()) != 0) continue;
    auto found = Presence().find(text);
    if (subscribe && found == Presence().end()) {
      pairs.push_back({LockedPtrGetWeakId(root), text});
    } else if (!subscribe && found != Presence().end()) {
      pairs.push_back({found->second.weakId, text});
    }
  }
  INT32 result = 0;
  for (const Pair& pair : pairs) {
    SIPTransactionPtr root;
    SIPSubscriptionPtr subscription;
    if (subscribe) {
      root = TransactionOf(pair.weakId);
    } else {
      subscription = SubscriptionOf(pair.weakId);
      if (subscription.IsSet()) root = SIPGetRootTransaction(TransactionOf(subscription));
    }
    // The pending test is made anew for each pair, because an earlier round of this loop may have
    // just marked the same address.
    if (!root.IsSet() || SIPPresenceIsPending(pair.address)) continue;
    if (subscribe) {
      SIPTransactionPtr t = SIPCreateTransaction(root, SIPTransactionPtr(), SIPTransactionPtr());
      if (!t.IsSet()) continue;
      sipagent::Store(t->UserHandled, 1);
      std::snprintf(t->EventType, sizeof t->EventType, "presence");
      SIPParseURI(&t->To.Address, pair.address.c_str());
      // The lifetime is kept as text on the transaction and read back from there for the
      // subscription, so the request and the subscription start from the same number.
      std::snprintf(t->ExpiresText, sizeof t->ExpiresText, "%d", SIPGetRootAccount(root.get())->PresenceExpiration);
      subscription = SIPCreateSubscription("SUBSCRIBE", SIP_SUBSCRIPTION_NEW, "presence", t->EventId,
                                           std::atoi(t->ExpiresText), SIPSUBSCRIBERefreshTimer,
                                           SIPSUBSCRIBERefreshTimerDestroyFunc, t, SIPDialogPtr());
      if (!subscription.IsSet()) continue;
      {
        SIPSubscriptionLockScope hold;
        // `keep` has no part in this request; the refresh timer reads it under the same lock and
        // passes it on when it subscribes again after a time-out.
        subscription->keep = keep ? 1 : 0;
      }
      SIPPushSubscription(subscription);
      SIPSUBSCRIBESendRequest(t, SIPDialogPtr(), subscription);
    } else if (subscription.IsSet()) {
      SIPTransactionPtr t = TransactionOf(subscription);
      // In SIP a SUBSCRIBE with a lifetime of 0 ends the subscription. It goes out in the
      // subscription's own dialog, since that is how the notifier knows which one is meant.
      std::snprintf(t->ExpiresText, sizeof t->ExpiresText, "0");
      SIPSUBSCRIBESendRequest(t, SIPSubscriptionDialog(subscription), subscription);
    }
    {
      SIPSubscriptionLockScope hold;
      Pending()[pair.address] = subscription.IsSet() ? LockedPtrGetWeakId(subscription) : 0;
    }
    result = 1;
  }
  return result;
}

// Serves first requests, refreshes and unsubscriptions alike: with a dialog the request is built
// inside it, without one it is built as a new request. The lifetime is whatever the caller left in
// ExpiresText.
BOOL SIPSUBSCRIBESendRequest(const SIPTransactionPtr& transaction, const SIPDialogPtr& dialog,
                             const SIPSubscriptionPtr& subscription) {
  if (!SIPIsValidTransaction(transaction)) return 0;
  sipagent::ListOwnRequest(SIP_TYPE_SUBSCRIBE_CLIENT, transaction, SIPTransactionPtr(), SIPTransactionPtr());
  if (!SIPSetTransactionState(transaction, SIP_STATE_CALLING)) {
    return SIPInvokeErrorEvent(transaction, SIP_ERROR_REQUEST_NOT_STARTED, 0);
  }
  // Raised before the buffer is built, so the request carries the new number; one that could not
  // enter the calling state has returned above and uses up no number.
  ++transaction->CSeqNumber;
  const SIPTransactionPtr built =
      dialog.IsSet() ? SIPPrepareDialogRequestBuffer("SUBSCRIBE", nullptr, nullptr, dialog.get(), transaction)
                     : SIPPrepareRequestBuffer("SUBSCRIBE", nullptr, nullptr, transaction);
  if (!built.IsSet()) return 0;
  SIPSubscriptionSetIdentity(subscription, transaction);
  sipagent::KeepSentRequest(transaction);
  return SendSIPMessage(transaction, 0);
}

// The timer carries a weak id in its user data, not a pointer, so one that fires after its
// subscription has gone finds nothing and returns. A served subscription is told apart by its
// transaction type before the state is looked at, as it must never send a SUBSCRIBE.
void SIPSUBSCRIBERefreshTimer(ZELTIMER* timer) {
  SIPSubscriptionPtr subscription =
      SubscriptionOf(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(timer->userData)));
  if (!subscription.IsSet()) return;
  const SIPTransactionPtr transaction = TransactionOf(subscription);
  const INT32 state = SIPSubscriptionState(subscription);
  if (transaction.IsSet() && transaction->Type == SIP_TYPE_SUBSCRIBE_SERVER) {
    EndServed(subscription, transaction);
  } else if (state == SIP_SUBSCRIPTION_ACTIVE) {
    SIPSUBSCRIBESendRequest(transaction, SIPSubscriptionDialog(subscription), subscription);
  } else if (state == SIP_SUBSCRIPTION_TIMED_OUT) {
    // Address and `keep` are read before the subscription is popped. The new attempt is a full
    // SIPPresenceSubscribe, which looks for the account by domain again and makes a new
    // transaction and subscription; it would skip the address if that were still pending.
    std::string address;
    SIPSubscriptionAddress(subscription, &address);
    INT32 keep = 0;
    {
      SIPSubscriptionLockScope hold;
      keep = subscription->keep;
    }
    SIPPopSubscription(subscription);
    // A SUBSCRIBE that timed out never completed: the address would stay pending for ever.
    SIPPresenceErasePending(address);
    SIPPresenceSubscribe(address.c_str(), keep, 1);
  }
}

// Only logs: the user data is a number, so there is nothing to free.
void SIPSUBSCRIBERefreshTimerDestroyFunc(ZELTIMER* timer) {
  SIPLog("SIPSUBSCRIBERefreshTimerDestroyFunc: ZELTIMER: %08X", TimerId(timer));
}

std::string SIPPresenceRegisterSubscription(const SIPSubscriptionPtr& subscription, INT32 status) {
  std::string address;
  if (!subscription.IsSet() || !SIPSubscriptionAddress(subscription, &address)) return "";
  SIPPresenceSetStatus(address, LockedPtrGetWeakId(subscription), status);
  ZELRedrawRegisteredWindows();
  return address;
}

// A new address is inserted even with an unknown status, which makes it count as watched. An
// existing entry keeps its first weak id, whichever one is passed in: with status 1 stored, a call
// with -1 changes nothing and a call with 3 stores 3.
void SIPPresenceSetStatus(const std::string& address, DWORD weakId, INT32 status) {
  PresenceLockScope hold;
  auto found = Presence().find(address);
  if (found == Presence().end()) {
    Presence()[address] = {weakId, status};
  } else if (status != SIP_PRESENCE_UNKNOWN) {
    found->second.status = status;
  }
}

BOOL SIPPresenceLookupStatus(const char* key, INT32* status) {
  const std::string wanted = key != nullptr ? key : "";
  const bool whole = wanted.find('@') != std::string::npos;
  BOOL found = 0;
  DWORD best = 0;
  {
    PresenceLockScope hold;
    for (const auto& [entry, value] : Presence()) {
      bool matches = false;
      if (whole) {
        matches = entry == wanted;
      } else {
        matches = entry.find('@') == std::string::npos ? entry == wanted : EntryUser(entry) == wanted;
      }
      if (!matches) continue;
      // Unknown is left out before the cast: as a DWORD, -1 would be the largest value and would
      // win over any real status.
      if (value.status != SIP_PRESENCE_UNKNOWN) {
        const DWORD candidate = static_cast<DWORD>(value.status);
        if (!found || candidate > best) best = candidate;
        found = 1;
      }
      // Map keys are unique, so a full address can match no second entry.
      if (whole) break;
    }
  }
  if (status != nullptr) *status = found ? static_cast<INT32>(best) : 0;
  return found;
}

// An address counts as pending even if its subscription has died or its id is 0; only the
// relisting needs a live one. The id is copied out so that the list lock is free again before the
// presence lock is taken.
bool SIPPresenceIsPending(const std::string& address) {
  DWORD weakId = 0;
  {
    SIPSubscriptionLockScope hold;
    auto found = Pending().find(address);
    if (found == Pending().end()) return false;
    weakId = found->second;
  }
  if (SubscriptionOf(weakId).IsSet()) SIPPresenceSetStatus(address, weakId, SIP_PRESENCE_UNKNOWN);
  return true;
}

void SIPPresenceErasePending(const std::string& address) {
  SIPSubscriptionLockScope hold;
  Pending().erase(address);
}

void SIPPresenceRemoveSubscription(const SIPSubscriptionPtr& subscription) {
  std::string address;
  SIPSubscriptionAddress(subscription, &address);
  SIPPresenceRemoveURI(address);
}

void SIPPresenceRemoveURI(const std::string& address) {
  PresenceEntry entry{};
  {
    PresenceLockScope hold;
    auto found = Presence().find(address);
    if (found == Presence().end()) return;
    // Copied out so that the lock is released before the drop. If it were still held here, the
    // scope inside SIPPresenceDropEntry would not really free it, and the commit would run under
    // the lock.
    entry = found->second;
  }
  SIPPresenceDropEntry(address, entry.weakId, entry.status);
}

BOOL SIPPresenceDropEntry(const std::string& address, DWORD weakId, INT32) {
  {
    PresenceLockScope hold;
    Presence().erase(address);
  }
  // The subscription is ended without the presence lock: its commit raises page events.
  SIPSubscriptionPtr subscription = SubscriptionOf(weakId);
  // The entry was erased just above and a full address matches only itself, so a status found here
  // means the address was listed again in between; its subscription is then left running. One that
  // is already terminated is not committed a second time.
  if (!subscription.IsSet() || SIPPresenceLookupStatus(address.c_str(), nullptr) ||
      SIPSubscriptionState(subscription) == SIP_SUBSCRIPTION_TERMINATED) {
    return 0;
  }
  SIPSetSubscriptionState(SIP_SUBSCRIPTION_TERMINATED, subscription, nullptr, nullptr);
  SIPSubscriptionCommit(subscription);
  return 1;
}

BOOL SIPInvokePresenceEvent(const char* address, INT32 status, DWORD flags, const SIPSubscriptionPtr& subscription) {
  if (!subscription.IsSet()) return 0;
  const std::string text = address != nullptr ? address : "";
  if (text.find('@') == std::string::npos) return 0;
  const std::string user = UserPart(text, nullptr);
  const SIPTransactionPtr transaction = TransactionOf(subscription);
  const DWORD id = LockedPtrGetWeakId(subscription);
  for (const std::string& name : {text, user}) {
    SIPInvokeEvent(transaction, "ZELOnSIPPresence", 1,
                   {SIPEventText(name), SIPEventNumber(status), SIPEventUnsigned(id)}, flags);
  }
  return 1;
}

// Does nothing while the application closes. Entries are matched by user and host, not by the
// whole string. They are gathered first and dropped afterwards, because dropping erases from the
// map being walked and may raise events that must not run under these locks.
void SIPPresenceDropAccount(const SIPTransactionPtr& transaction) {
  if (SIPIsApplicationClosing()) return;
  SIPTransactionPtr root = SIPGetRootTransaction(transaction);
  if (!root.IsSet()) return;
  char* uri = SIPBuildSubscriptionURI(root.get());
  std::string host;
  const std::string user = UserPart(uri != nullptr ? uri : "", &host);
  HeapFreeExt(uri);
  if (user.empty() && host.empty()) return;
  std::vector<std::pair<std::string, PresenceEntry>> dropped;
  {
    // List lock first, presence lock second; taking them the other way round could deadlock with
    // SIPPresenceClear, which uses this order.
    SIPSubscriptionLockScope list;
    PresenceLockScope hold;
    for (const auto& [key, entry] : Presence()) {
      std::string keyHost;
      const std::string keyUser = UserPart(key, &keyHost);
      if (keyUser == user && keyHost == host) dropped.emplace_back(key, entry);
    }
  }
  for (const auto& [key, entry] : dropped) SIPPresenceDropEntry(key, entry.weakId, entry.status);
  SIPPopAccountSubscriptions(root);
}

// Collects the matches under the list lock and pops them after it, so the list is not changed
// while it is being walked. The collected pointers keep the subscriptions alive until the last one
// is popped.
BOOL SIPPopAccountSubscriptions(const SIPTransactionPtr& transaction) {
  if (!SIPIsValidTransaction(transaction)) return 0;
  std::vector<SIPSubscriptionPtr> taken;
  {
    SIPSubscriptionLockScope hold;
    for (const SIPSubscriptionPtr& s : SIPListedSubscriptions()) {
      if (s.IsSet() && s->transaction.IsSet() &&
          SIPURIEqual(&s->transaction->From.Address, &transaction->From.Address)) {
        taken.push_back(s);
      }
    }
  }
  for (const SIPSubscriptionPtr& s : taken) SIPPopSubscription(s);
  return 1;
}

size_t SIPPresenceTableSize() {
  PresenceLockScope hold;
  return Presence().size();
}

// Empties the tables without ending any subscription, as they hold nothing but weak ids.
void SIPPresenceClear() {
  SIPSubscriptionLockScope list;
  Pending().clear();
  PresenceLockScope hold;
  Presence().clear();
}
