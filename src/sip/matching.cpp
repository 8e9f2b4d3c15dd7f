#include "sip/matching.h"

#include <platform/invariant.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sip/listed_internal.h"
#include "sip/text_internal.h"

using sipinternal::ListedBranchKey;
using sipinternal::ListedByBranch;
using sipinternal::ListedByCall;
using sipinternal::ListedCallKey;
using sipinternal::ListedEntry;
using sipinternal::ListedFirst;
using sipinternal::ReadInt;
using sipinternal::StartsWithNoCase;

namespace {

constexpr const char* kCookie = "z9hG4bK";

bool Same(const char* a, const char* b) {
  return std::strcmp(a, b) == 0;
}

// The fields that tie a request to the dialog or call of R: without them an ACK or CANCEL matched
// by CSeq alone could hit a transaction of another call. `toTag` is the To tag T answered with.
bool SameCall(const SIPTransaction* r, const SIPTransaction* m, const char* toTag) {
  return SIPTextEqual(r->CallId, m->CallId) && SIPTagMatches(r->From.Tag, m->From.Tag) &&
         SIPTagMatches(toTag, m->To.Tag);
}

bool MatchCookie(const SIPTransaction* t, const SIPTransaction* r, const SIPTransaction* m, INT32 exactAck,
                 INT32 cancelTarget) {
  if (exactAck == 0 && !base::EqualNoCase(m->Via[0].Branch, r->Via[0].Branch)) return false;
  if (SIPIsResponseMessage(m)) return base::EqualNoCase(m->CSeqMethod, r->MethodText);
  if (!Same(m->Via[0].SentBy, r->Via[0].SentBy)) return false;
  // Without the branch test only the call fields keep an ACK or CANCEL to its own call.
  if (exactAck != 0 && !SameCall(r, m, t->To.Tag)) return false;
  if (base::EqualNoCase(m->CSeqMethod, "ACK")) {
    if (!base::EqualNoCase(r->MethodText, "INVITE")) return false;
    return exactAck == 0 || m->CSeqNumber == r->CSeqNumber;
  }
  if (base::EqualNoCase(m->CSeqMethod, "CANCEL") && cancelTarget != 0) {
    return !base::EqualNoCase(r->MethodText, "CANCEL") && !base::EqualNoCase(r->MethodText, "ACK");
  }
  return base::EqualNoCase(m->CSeqMethod, r->MethodText);
}

// Request-URI, tags, Call-ID, CSeq number and top Via: the older identity of a request.
bool SameRequest(const SIPTransaction* r, const SIPTransaction* m, const char* toTag) {
  return SIPURIEqual(&r->RequestURI, &m->RequestURI) && SIPTagMatches(toTag, m->To.Tag) &&
         SIPTagMatches(r->From.Tag, m->From.Tag) && SIPTextEqual(r->CallId, m->CallId) &&
         r->CSeqNumber == m->CSeqNumber && SIPViaEqual(&r->Via[0], &m->Via[0]);
}

bool MatchFallback(const SIPTransaction* t, const SIPTransaction* r, const SIPTransaction* m, INT32 exactAck,
                   INT32 cancelTarget) {
  if (!Same(m->Via[0].Branch, "0") && !base::EqualNoCase(m->Via[0].Branch, r->Via[0].Branch)) return false;
  if (SIPIsResponseMessage(m)) return Same(m->CSeqMethod, r->MethodText);
  if (base::EqualNoCase(m->CSeqMethod, "ACK")) {
    if (!Same(r->MethodText, "INVITE") || !SameRequest(r, m, t->To.Tag)) return false;
    return m->To.Tag[0] != '\0' ? exactAck != 0 : exactAck == 0;
  }
  if (base::EqualNoCase(m->CSeqMethod, "CANCEL")) {
    if (Same(r->MethodText, "CANCEL") || Same(r->MethodText, "ACK")) return false;
    if (!SameRequest(r, m, r->To.Tag)) return false;
    return Same(r->MethodText, "INVITE") ? cancelTarget != 0 : cancelTarget == 0;
  }
  return SameRequest(r, m, r->To.Tag) && Same(r->CSeqMethod, m->CSeqMethod);
}

bool Matches(const SIPTransaction* t, const SIPTransaction* m, bool cookie, INT32 exactAck, INT32 cancelTarget) {
  const SIPTransaction* r = t->Request.get();
  if (r == nullptr) return false;
  // A request belongs to a transaction that received one, a response to one that sent one (RFC 3261
  // 17.2.3, 17.1.3): so a request of one user agent of this process never passes for a
  // retransmission at another, whose client transaction carries the same branch and sent-by.
  if (SIPIsClientTransaction(t) != (SIPIsResponseMessage(m) ? 1 : 0)) return false;
  if (cookie) return MatchCookie(t, r, m, exactAck, cancelTarget);
  return MatchFallback(t, r, m, exactAck, cancelTarget);
}

std::atomic<bool> g_selfCheck{false};
std::atomic<LONG> g_selfCheckFailures{0};

// The first entry in listing order that matches, among `entries` (null: every listed one). Called
// under the list's lock (the global SIP lock): entries are unlisted and freed under it.
const ListedEntry* Oldest(const std::vector<ListedEntry*>* candidates, bool everyEntry, const SIPTransaction* m,
                          bool cookie, INT32 exactAck, INT32 cancelTarget) {
  ZELCC_ASSERT(SIPLockHeld());
  const ListedEntry* best = nullptr;
  auto consider = [&](const ListedEntry* e) {
    const SIPTransaction* t = e->Share.get();
    if (t == nullptr || t == m || (best != nullptr && best->Order < e->Order)) return;
    if (Matches(t, m, cookie, exactAck, cancelTarget)) best = e;
  };
  if (everyEntry) {
    for (const ListedEntry* e = ListedFirst(); e != nullptr && best == nullptr; e = e->Next) consider(e);
  } else if (candidates != nullptr) {
    for (const ListedEntry* e : *candidates) consider(e);
  }
  return best;
}

}  // namespace

BOOL SIPViaEqual(const SIPVia* request, const SIPVia* message) {
  if (!base::EqualNoCase(request->Protocol, message->Protocol) || !base::EqualNoCase(request->SentBy, message->SentBy))
    return 0;
  return Same(message->Branch, "0") || base::EqualNoCase(request->Branch, message->Branch) ? 1 : 0;
}

BOOL SIPURIEqual(const SIPAddress* a, const SIPAddress* b) {
  return Same(a->Scheme, b->Scheme) && Same(a->User, b->User) && base::EqualNoCase(a->Host, b->Host) &&
                 base::EqualNoCase(a->MAddr, b->MAddr) && base::EqualNoCase(a->Transport, b->Transport) &&
                 base::EqualNoCase(a->UserParam, b->UserParam) && base::EqualNoCase(a->Method, b->Method) &&
                 ReadInt(a->Port) == ReadInt(b->Port) && a->Ttl == b->Ttl && a->LooseRoute == b->LooseRoute
             ? 1
             : 0;
}

BOOL SIPTagMatches(const char* a, const char* b) {
  return a[0] == '\0' || b[0] == '\0' || Same(a, b) ? 1 : 0;
}

BOOL SIPTextEqual(const char* a, const char* b) {
  return Same(a, b) ? 1 : 0;
}

SIPTransactionPtr SIPFindMatchingTransaction(const SIPTransactionPtr& message, INT32 exactAck, INT32 cancelTarget) {
  const SIPTransaction* m = message.get();
  if (m == nullptr) return message;
  // The message may be a listed record that a builder rewrites: read it under the lock too.
  SIPLockScope lock;
  const char* branch = m->Via[0].Branch;
  const bool cookie = StartsWithNoCase(branch, kCookie);
  // Every rule of the comparison holds a candidate to M's branch, or (without it) to M's Call-ID;
  // only a response that names no branch ("0") leaves every listed transaction a candidate.
  const std::vector<ListedEntry*>* candidates = nullptr;
  bool everyEntry = false;
  if (cookie ? exactAck == 0 : !Same(branch, "0")) {
    candidates = ListedByBranch(ListedBranchKey(branch));
  } else if (!SIPIsResponseMessage(m)) {
    candidates = ListedByCall(ListedCallKey(m->CallId));
  } else {
    everyEntry = true;
  }
  const ListedEntry* found = Oldest(candidates, everyEntry, m, cookie, exactAck, cancelTarget);
  if (g_selfCheck.load(std::memory_order_relaxed) && !everyEntry &&
      Oldest(nullptr, true, m, cookie, exactAck, cancelTarget) != found) {
    g_selfCheckFailures.fetch_add(1);
    SIPLog("SIPFindMatchingTransaction: SIP: %08X - [INDEX MISSED A MATCH]", SIPTraceId(m));
  }
  return SIPTransactionPtr(found != nullptr ? found->Share : message);
}

BOOL SIPIsMergedRequest(const SIPTransactionPtr& request) {
  const SIPTransaction* m = request.get();
  if (m == nullptr || !SIPIsRequestMessage(m) || m->To.Tag[0] != '\0' || m->From.Tag[0] == '\0' ||
      base::EqualNoCase(m->MethodText, "ACK") || base::EqualNoCase(m->MethodText, "CANCEL"))
    return 0;
  SIPLockScope lock;
  const std::vector<ListedEntry*>* candidates = ListedByCall(ListedCallKey(m->CallId));
  if (candidates == nullptr) return 0;
  const bool cookie = StartsWithNoCase(m->Via[0].Branch, kCookie);
  bool merged = false;
  for (const ListedEntry* e : *candidates) {
    const SIPTransaction* t = e->Share.get();
    const SIPTransaction* r = t != nullptr && t != m ? t->Request.get() : nullptr;
    if (r == nullptr || SIPIsClientTransaction(t) != 0) continue;
    // A retransmission belongs to its transaction: that is no merged request.
    if (Matches(t, m, cookie, 0, 0)) return 0;
    if (Same(r->CallId, m->CallId) && Same(r->From.Tag, m->From.Tag) && r->CSeqNumber == m->CSeqNumber &&
        base::EqualNoCase(r->CSeqMethod, m->CSeqMethod))
      merged = true;
  }
  return merged ? 1 : 0;
}

void SIPSetMatchingSelfCheck(BOOL on) {
  g_selfCheck.store(on != 0);
  g_selfCheckFailures.store(0);
}

LONG SIPMatchingSelfCheckFailures() {
  return g_selfCheckFailures.load();
}
