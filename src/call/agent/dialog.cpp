/*
 * Builds dialog records from the transactions that establish them, keeps them in one list and
 * finds them again for later messages. SIPCreateDialog fills a record and lists it through
 * SIPPushDialog; SIPFindDialogTransaction turns a message's transaction into a key that
 * SIPFindDialog tries on the entries with SIPDialogMatches. Functions that walk or change the list
 * take the dialog lock themselves, and those that unlist a dialog keep a handle to it until the
 * lock is free. The predicates at the end read or set fields of transactions and leave the list
 * alone.
 */
#include "call/agent/dialog.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include <platform/invariant.h>

#include "base/text.h"
#include "call/agent/agent_internal.h"
#include "sip/timers.h"

// The vector is made on first use and not deleted, so its handles are not torn down among the
// other statics at process exit. The reference may be used only while the lock is held.
std::vector<SIPDialogPtr>& sipagent::Dialogs() {
  ZELCC_ASSERT(SIPDialogLockHeld());
  static auto* dialogs = new std::vector<SIPDialogPtr>();
  return *dialogs;
}

namespace {

using sipagent::Dialogs;

// Counts records from SIPCreateDialog until their deleter runs, so it can exceed the listed count
// while handles elsewhere still hold an unlisted dialog.
std::atomic<LONG> g_liveDialogs{0};


LONG CountDown(void*) {
  g_liveDialogs.fetch_sub(1);
  return 0;
}

// N comes from the target array: text longer than N - 1 characters is cut and still ends in NUL,
// so "abcdefghij" becomes "abcdefg" in a char[8]. The source must not be null.
template <size_t N>
void CopyText(char (&to)[N], const char* from) {
  std::snprintf(to, N, "%s", from);
}

bool IsClient(const SIPTransaction* t) {
  return SIPIsClientTransaction(t) == 1;
}

// Called under the dialog lock.
void CopyRoutes(SIPDialog* d, const SIPTransaction* t) {
  ZELCC_ASSERT(SIPDialogLockHeld());
  // Emptied first because SIPDialogSetRouteSet runs this on a dialog that may have routes already;
  // a shorter new set would leave old entries at the end.
  d->RouteSet.clear();
  int next = 0;
  // Absent slots are skipped and the gaps closed: with slots 0, 1 and 3 present, a client gets 3,
  // 1, 0 and a server 0, 1, 3. Proxies add their entry on top, so the caller has to reverse the
  // list to begin with its nearest hop.
  if (IsClient(t)) {
    for (int i = SIP_MAX_ROUTES - 1; i >= 0; --i) {
      if (t->RouteSet[i].Present) d->RouteSet[next++] = t->RouteSet[i];
    }
  } else {
    for (int i = 0; i < SIP_MAX_ROUTES; ++i) {
      if (t->RouteSet[i].Present) d->RouteSet[next++] = t->RouteSet[i];
    }
  }
}

// Compares identity, not content: two records with equal Call-ID and tags stay distinct, and an
// empty handle matches nothing, not even another empty one.
bool SameRecord(const SIPDialogPtr& a, const SIPDialogPtr& b) {
  return a.get() != nullptr && a.get() == b.get();
}

bool ListedLocked(const SIPDialogPtr& dialog) {
  for (const SIPDialogPtr& d : Dialogs()) {
    if (SameRecord(d, dialog)) return true;
  }
  return false;
}

// Reads the state once, so the whole list is compared with a single value even if the transaction
// moves on meanwhile.
bool StateIn(const SIPTransactionPtr& t, std::initializer_list<INT32> states) {
  if (!t.IsSet()) return false;
  const INT32 state = SIPGetTransactionState(t.get());
  for (INT32 s : states) {
    if (s == state) return true;
  }
  return false;
}

}  // namespace

SIPDialogPtr SIPCreateDialog(const SIPTransactionPtr& transaction) {
  SIPDialogPtr dialog;
  const SIPTransaction* t = transaction.get();
  if (t == nullptr || t->To.Tag[0] == '\0') return dialog;
  // Held until the return: CopyRoutes asserts it, and SIPPushDialog takes it again on this thread,
  // so the lock has to allow nesting.
  SIPDialogLockScope hold;
  SIPDialog* d = dialog.InitNew();
  // The deleter and the increment belong together; one without the other would leave the live
  // count wrong for good.
  dialog.deleter = CountDown;
  g_liveDialogs.fetch_add(1);
  d->DialogTransaction.ShareFrom(transaction);
  CopyRoutes(d, t);
  const bool ours = IsClient(t);
  const SIPAddressHeader& local = ours ? t->From : t->To;
  const SIPAddressHeader& remote = ours ? t->To : t->From;
  d->LocalAddress = local.Address;
  CopyText(d->LocalTag, local.Tag);
  CopyText(d->LocalDisplayName, local.Address.DisplayName);
  // One message shows the sequence number of its sender only: CSeq 102 gives local 102 and remote
  // 0 when it is ours, local 0 and remote 102 when it is the peer's.
  d->LocalCSeq = ours ? t->CSeqNumber : 0;
  d->RemoteAddress = remote.Address;
  CopyText(d->RemoteTag, remote.Tag);
  CopyText(d->RemoteDisplayName, remote.Address.DisplayName);
  d->RemoteCSeq = ours ? 0 : t->CSeqNumber;
  if (!ours) CopyText(d->RemoteCSeqMethod, t->CSeqMethod);
  CopyText(d->CallId, t->CallId);
  SIPDialogUpdateRemoteTarget(d, transaction);
  // Listed last, so that a search can only meet a record whose fields are filled.
  SIPPushDialog(dialog);
  return dialog;
}

// The check and the insertion share one lock hold, so two threads cannot list the same record
// twice. SIPRemoveListedDialog relies on that: it stops at the first match.
BOOL SIPPushDialog(const SIPDialogPtr& dialog) {
  if (!dialog.IsSet()) return 0;
  SIPDialogLockScope hold;
  if (!ListedLocked(dialog)) Dialogs().push_back(dialog);
  return 1;
}

// The result speaks of the handle, not of the list: a dialog that was not listed gives 1 as well.
// SIPRemoveListedDialog tells the two apart.
BOOL SIPPopDialog(const SIPDialogPtr& dialog) {
  if (!dialog.IsSet()) return 0;
  SIPRemoveListedDialog(dialog);
  return 1;
}

int SIPRemoveListedDialog(const SIPDialogPtr& dialog) {
  SIPDialogPtr removed;  // released after the lock, with whatever the dialog still holds
  {
    SIPDialogLockScope hold;
    std::vector<SIPDialogPtr>& list = Dialogs();
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (SameRecord(*it, dialog)) {
        removed = *it;
        list.erase(it);
        break;
      }
    }
  }
  return removed.IsSet() ? 1 : 0;
}

int SIPIsDialogListed(const SIPDialogPtr& dialog) {
  SIPDialogLockScope hold;
  return ListedLocked(dialog) ? 1 : 0;
}

// With local tag a1 and remote tag b2, our message matches as To b2, From a1, and the peer's as To
// a1, From b2.
BOOL SIPDialogMatches(const SIPDialogPtr& dialog, BOOL isClient, const char* callId, const char* toTag,
                      const char* fromTag) {
  const SIPDialog* d = dialog.get();
  if (d == nullptr || !base::EqualNoCase(d->CallId, callId)) return 0;
  if (isClient) return base::EqualNoCase(toTag, d->RemoteTag) && base::EqualNoCase(fromTag, d->LocalTag) ? 1 : 0;
  return base::EqualNoCase(toTag, d->LocalTag) && base::EqualNoCase(fromTag, d->RemoteTag) ? 1 : 0;
}

SIPDialogPtr SIPFindDialog(BOOL isClient, const char* callId, const char* toTag, const char* fromTag) {
  SIPDialogLockScope hold;
  for (const SIPDialogPtr& d : Dialogs()) {
    if (SIPDialogMatches(d, isClient, callId, toTag, fromTag)) return d;
  }
  return SIPDialogPtr();
}

BOOL SIPDialogSetRouteSet(const SIPDialogPtr& dialog, const SIPTransactionPtr& transaction) {
  if (!dialog.IsSet() || !transaction.IsSet()) return 0;
  SIPDialogLockScope hold;
  CopyRoutes(dialog.get(), transaction.get());
  return 1;
}

SIPDialogPtr SIPFindDialogTransaction(const SIPTransactionPtr& transaction) {
  const SIPTransaction* t = transaction.get();
  if (t == nullptr) return SIPDialogPtr();
  return SIPFindDialog(IsClient(t) ? 1 : 0, t->CallId, t->To.Tag, t->From.Tag);
}

SIPTransactionPtr SIPDialogTransaction(const SIPDialogPtr& dialog) {
  SIPTransactionPtr call;
  if (dialog.IsSet()) call.ShareFrom(dialog->DialogTransaction);
  return call;
}

BOOL SIPHasPendingDialogRequest(const char* method, const SIPDialogPtr& dialog,
                                const SIPTransactionPtr& transaction) {
  if (!dialog.IsSet() || !transaction.IsSet()) return 0;
  // The transaction argument contributes its direction and nothing else; the walk below does not
  // leave it out, so it can itself be the pending request.
  const bool direction = IsClient(transaction.get());
  SIPTransactionPtr call = SIPDialogTransaction(dialog);
  if (!call.IsSet() || IsClient(call.get()) != direction) return 0;
  // The dialog lock is taken inside this one, by SIPFindDialogTransaction in the loop. Code that
  // needs both must keep this order or risk a deadlock.
  SIPLockScope lock;
  for (const SIPTransactionPtr& listed : SIPListedTransactions()) {
    const SIPTransaction* t = listed.get();
    if (!base::EqualNoCase(t->CSeqMethod, method) || t->To.Tag[0] == '\0') continue;
    if (SIPFindDialogTransaction(listed).get() != dialog.get()) continue;
    if (SIPIsTransactionCompleted(listed)) continue;
    return 1;
  }
  return 0;
}

// A dialog shares its transaction, so a listed one would keep the call alive; unlisting ends that
// hold. The last release can take the record and its share of the call with it, which is why it
// waits until the lock is free.
void SIPRemoveTransactionDialogs(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return;
  std::vector<SIPDialogPtr> removed;  // released after the lock
  {
    SIPDialogLockScope hold;
    std::vector<SIPDialogPtr>& list = Dialogs();
    for (auto it = list.begin(); it != list.end();) {
      if ((*it)->DialogTransaction.get() == transaction.get()) {
        removed.push_back(*it);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
}

LONG SIPLiveDialogCount() {
  return g_liveDialogs.load();
}

LONG SIPListedDialogCount() {
  SIPDialogLockScope hold;
  return static_cast<LONG>(Dialogs().size());
}

// An empty handle gives 0, so a caller that tests for "not completed", as SIPPutOnHold does,
// treats a missing transaction as still pending.
BOOL SIPIsTransactionCompleted(const SIPTransactionPtr& transaction) {
  return StateIn(transaction, {SIP_STATE_COMPLETED, SIP_STATE_CONFIRMED, SIP_STATE_ACCEPTED, SIP_STATE_TERMINATED})
             ? 1
             : 0;
}

BOOL SIPIsTransactionStateCompleted(const SIPTransactionPtr& transaction) {
  return StateIn(transaction, {SIP_STATE_COMPLETED}) ? 1 : 0;
}

BOOL SIPIsTransactionStateAccepted(const SIPTransactionPtr& transaction) {
  return StateIn(transaction, {SIP_STATE_ACCEPTED}) ? 1 : 0;
}

BOOL SIPIsTransactionOpen(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  SIPLockScope lock;
  return transaction->EndReason == 0 ? 1 : 0;
}

BOOL SIPRetransmitLastMessage(const SIPTransactionPtr& transaction) {
  return SIPRetransmit(transaction);
}

// The exchange stores the new flag and fetches the old one in a single step, so concurrent callers
// each see the value they replaced. A held call whose new SDP has Direction 0 returns 1 and is
// left at 0; a null SDP leaves the flag as it was.
INT32 SIPSetRemoteHold(const SIPTransactionPtr& transaction, const SIPSDPInfo* sdp) {
  if (!transaction.IsSet() || sdp == nullptr) return 0;
  const INT32 held = sdp->Direction != 0 ? 1 : 0;
  return std::atomic_ref<INT32>(transaction->RemoteHold).exchange(held) != 0 ? 1 : 0;
}

BOOL SIPCopyReason(const SIPTransactionPtr& target, const SIPTransactionPtr& source) {
  if (!target.IsSet() || !source.IsSet()) return 0;
  SIPTransaction* t = target.get();
  const SIPTransaction* s = source.get();
  std::memcpy(t->ReasonProtocol, s->ReasonProtocol, sizeof t->ReasonProtocol);
  t->ReasonCause = s->ReasonCause;
  std::memcpy(t->ReasonText, s->ReasonText, sizeof t->ReasonText);
  return 1;
}
