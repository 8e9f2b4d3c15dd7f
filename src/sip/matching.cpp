#include "sip/matching.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/marshal.h"
#include "sip/text_internal.h"

using sipinternal::ReadInt;
using sipinternal::StartsWithNoCase;

namespace {

constexpr const char* kCookie = "z9hG4bK";

bool Same(const char* a, const char* b) {
  return std::strcmp(a, b) == 0;
}
// Equal but for letter case, without measuring either text first: most candidates differ early.
bool SameNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b && tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    if (*a == '\0') return true;
  }
}

// The fields that tie a request to the dialog or call of R: without them an ACK or CANCEL matched
// by CSeq alone could hit a transaction of another call. `toTag` is the To tag T answered with.
bool SameCall(const SIPTransaction* r, const SIPTransaction* m, const char* toTag) {
  return SIPTextEqual(r->CallId, m->CallId) && SIPTagMatches(r->From.Tag, m->From.Tag) &&
         SIPTagMatches(toTag, m->To.Tag);
}

bool MatchCookie(const SIPTransaction* t, const SIPTransaction* r, const SIPTransaction* m, INT32 exactAck,
                 INT32 cancelTarget) {
  if (exactAck == 0 && !SameNoCase(m->Via[0].Branch, r->Via[0].Branch)) return false;
  if (SIPIsResponseMessage(m)) return SameNoCase(m->CSeqMethod, r->MethodText);
  if (!Same(m->Via[0].SentBy, r->Via[0].SentBy)) return false;
  // Without the branch test only the call fields keep an ACK or CANCEL to its own call.
  if (exactAck != 0 && !SameCall(r, m, t->To.Tag)) return false;
  if (SameNoCase(m->CSeqMethod, "ACK")) {
    if (!SameNoCase(r->MethodText, "INVITE")) return false;
    return exactAck == 0 || m->CSeqNumber == r->CSeqNumber;
  }
  if (SameNoCase(m->CSeqMethod, "CANCEL") && cancelTarget != 0) {
    return !SameNoCase(r->MethodText, "CANCEL") && !SameNoCase(r->MethodText, "ACK");
  }
  return SameNoCase(m->CSeqMethod, r->MethodText);
}

// Request-URI, tags, Call-ID, CSeq number and top Via: the older identity of a request.
bool SameRequest(const SIPTransaction* r, const SIPTransaction* m, const char* toTag) {
  return SIPURIEqual(&r->RequestURI, &m->RequestURI) && SIPTagMatches(toTag, m->To.Tag) &&
         SIPTagMatches(r->From.Tag, m->From.Tag) && SIPTextEqual(r->CallId, m->CallId) &&
         r->CSeqNumber == m->CSeqNumber && SIPViaEqual(&r->Via[0], &m->Via[0]);
}

bool MatchFallback(const SIPTransaction* t, const SIPTransaction* r, const SIPTransaction* m, INT32 exactAck,
                   INT32 cancelTarget) {
  if (!Same(m->Via[0].Branch, "0") && !SameNoCase(m->Via[0].Branch, r->Via[0].Branch)) return false;
  if (SIPIsResponseMessage(m)) return Same(m->CSeqMethod, r->MethodText);
  if (SameNoCase(m->CSeqMethod, "ACK")) {
    if (!Same(r->MethodText, "INVITE") || !SameRequest(r, m, t->To.Tag)) return false;
    return m->To.Tag[0] != '\0' ? exactAck != 0 : exactAck == 0;
  }
  if (SameNoCase(m->CSeqMethod, "CANCEL")) {
    if (Same(r->MethodText, "CANCEL") || Same(r->MethodText, "ACK")) return false;
    if (!SameRequest(r, m, r->To.Tag)) return false;
    return Same(r->MethodText, "INVITE") ? cancelTarget != 0 : cancelTarget == 0;
  }
  return SameRequest(r, m, r->To.Tag) && Same(r->CSeqMethod, m->CSeqMethod);
}

bool Matches(const SIPTransaction* t, const SIPTransaction* m, bool cookie, INT32 exactAck, INT32 cancelTarget) {
  const SIPTransaction* r = t->Request.get();
  if (r == nullptr) return false;
  if (cookie) return MatchCookie(t, r, m, exactAck, cancelTarget);
  return MatchFallback(t, r, m, exactAck, cancelTarget);
}

// The share an entry of the active list carries, or null. Called under the list's lock: the list
// frees an envelope only after removing it under that lock, so the entry is a live envelope block
// and its tag alone tells a live envelope from a retired one.
SIPTransactionPtr* ListedShare(LockedList* list, LONG position) {
  const auto* item = static_cast<const LLITEM*>(LockedListGetItem(list, position, TRUE));
  if (item == nullptr) return nullptr;
  const auto* envelope = reinterpret_cast<const ZELCCMARSHAL*>(item->value1);
  if (!IsMarshalEnvelopeTagged(envelope)) return nullptr;
  return static_cast<SIPTransactionPtr*>(envelope->carried);
}

}  // namespace

BOOL SIPViaEqual(const SIPVia* request, const SIPVia* message) {
  if (!SameNoCase(request->Protocol, message->Protocol) || !SameNoCase(request->SentBy, message->SentBy)) return 0;
  return Same(message->Branch, "0") || SameNoCase(request->Branch, message->Branch) ? 1 : 0;
}

BOOL SIPURIEqual(const SIPAddress* a, const SIPAddress* b) {
  return Same(a->Scheme, b->Scheme) && Same(a->User, b->User) && SameNoCase(a->Host, b->Host) &&
                 SameNoCase(a->MAddr, b->MAddr) && SameNoCase(a->Transport, b->Transport) &&
                 SameNoCase(a->UserParam, b->UserParam) && SameNoCase(a->Method, b->Method) &&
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
  const bool cookie = StartsWithNoCase(m->Via[0].Branch, kCookie);
  SIPLock();
  LockedList* list = SIPTransactionList();
  const LONG count = LockedListGetCount(list);
  for (LONG i = 0; i < count; ++i) {
    // Compared in place: the list's share keeps every candidate alive while the lock is held, and
    // only the one that matches is copied out.
    SIPTransactionPtr* share = ListedShare(list, i);
    const SIPTransaction* candidate = share != nullptr ? share->get() : nullptr;
    if (candidate == nullptr || candidate == m) continue;
    if (Matches(candidate, m, cookie, exactAck, cancelTarget)) {
      SIPTransactionPtr found(*share);
      SIPUnlock();
      return found;
    }
  }
  SIPUnlock();
  return message;
}
