// Kept answers of completed server transactions (see completed.h).
#include "sip/completed.h"

#include <platform/clock.h>
#include <platform/heap.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/heap.h"
#include "sip/send.h"
#include "sip/text_internal.h"

namespace {

// Timer J of UDP: 64*T1.
constexpr ULONGLONG kTimerJMs = 32000;
// Freed blocks after which an emptied store gives the allocator's free pages back.
constexpr LONG kCompactAfter = 1024;

// One heap block: this header, then the branch, sent-by, method and response texts, each ending in
// a NUL.
struct Kept {
  Kept* Younger;  // the next to expire after this one
  Kept* SameKey;  // the next one filed under the same key
  ULONGLONG Due;  // tick count at which Timer J runs out
  uint64_t Key;
  uint32_t BranchLength;
  uint32_t SentByLength;
  uint32_t MethodLength;
  uint32_t TextLength;

  char* Data() { return reinterpret_cast<char*>(this + 1); }
  const char* Branch() const { return reinterpret_cast<const char*>(this + 1); }
  const char* SentBy() const { return Branch() + BranchLength + 1; }
  const char* Method() const { return SentBy() + SentByLength + 1; }
  std::string_view Text() const { return {Method() + MethodLength + 1, TextLength}; }
};

struct Store {
  std::mutex Lock;
  std::unordered_map<uint64_t, Kept*> Index;
  Kept* Oldest = nullptr;
  Kept* Youngest = nullptr;
  LONG Count = 0;
  LONG FreedSinceCompact = 0;
  SIPTIMER* Timer = nullptr;
};

Store& Kepts() {
  static auto* store = new Store();  // never destroyed: the timer thread may sweep at exit
  return *store;
}

// 64-bit FNV-1a of the branch without regard to case (branches compare so, RFC 3261 17.2.3).
uint64_t KeyOf(std::string_view branch) {
  uint64_t h = 1469598103934665603ull;
  for (char c : branch) {
    h ^= static_cast<unsigned char>(base::FoldAscii(c));
    h *= 1099511628211ull;
  }
  return h;
}

bool HasCookie(const char* branch) {
  return sipinternal::StartsWithNoCase(branch, "z9hG4bK");
}

const SIPTimerService* Service() {
  const SIPTimerService* service = SIPGetTimerService();
  return service != nullptr && service->Set != nullptr && service->Kill != nullptr ? service : nullptr;
}

// Under the store's lock.
void Unfile(Store& s, Kept* k) {
  auto found = s.Index.find(k->Key);
  if (found == s.Index.end()) return;
  if (found->second == k) {
    if (k->SameKey != nullptr) {
      found->second = k->SameKey;
    } else {
      s.Index.erase(found);
    }
    return;
  }
  for (Kept* p = found->second; p->SameKey != nullptr; p = p->SameKey) {
    if (p->SameKey == k) {
      p->SameKey = k->SameKey;
      return;
    }
  }
}

// Under the store's lock: the timer runs out with the oldest entry.
void ArmFor(Store& s, ULONGLONG now) {
  const SIPTimerService* service = Service();
  if (service == nullptr) return;
  if (s.Oldest == nullptr) {
    if (s.Timer != nullptr) service->Kill(s.Timer);
    s.Timer = nullptr;
    return;
  }
  const ULONGLONG wait = s.Oldest->Due > now ? s.Oldest->Due - now : 1;
  s.Timer = service->Set(s.Timer, static_cast<DWORD>(wait), SIP_TIMER_EXPIRE_KEPT, 0, 0);
}

}  // namespace

BOOL SIPCanKeepCompletedAnswer(const SIPTransaction* t) {
  if (t == nullptr || t->UserHandled != 0) return 0;
  if (t->Type != SIP_TYPE_OPTIONS_SERVER && t->Type != SIP_TYPE_BYE_SERVER && t->Type != SIP_TYPE_CANCEL_SERVER)
    return 0;
  // Over a stream Timer J is zero: there is nothing to wait for.
  if (SIPIsTCPTransport(t) || Service() == nullptr) return 0;
  const SIPTransaction* request = t->Request.get();
  return request != nullptr && HasCookie(request->Via[0].Branch) && request->Via[0].SentBy[0] != '\0' ? 1 : 0;
}

namespace {

// Files the request's key with `text` (empty: absorbed without an answer) until Timer J.
BOOL KeepKey(const SIPTransaction* request, const std::string& text) {
  const std::string_view branch = request->Via[0].Branch;
  const std::string_view sentBy = request->Via[0].SentBy;
  const std::string_view method = request->MethodText;
  const SIZE_T size = sizeof(Kept) + branch.size() + sentBy.size() + method.size() + text.size() + 4;
  auto* k = static_cast<Kept*>(HeapAllocExt(size));
  if (k == nullptr) return 0;
  k->BranchLength = static_cast<uint32_t>(branch.size());
  k->SentByLength = static_cast<uint32_t>(sentBy.size());
  k->MethodLength = static_cast<uint32_t>(method.size());
  k->TextLength = static_cast<uint32_t>(text.size());
  char* at = k->Data();
  for (std::string_view part : {branch, sentBy, method, std::string_view(text)}) {
    std::memcpy(at, part.data(), part.size());
    at += part.size();
    *at++ = '\0';
  }
  k->Key = KeyOf(branch);
  const ULONGLONG now = GetTickCount64();
  k->Due = now + kTimerJMs;

  Store& s = Kepts();
  std::lock_guard<std::mutex> hold(s.Lock);
  // Without the timer nothing would ever run the answer out: the transaction keeps its record.
  if (s.Timer == nullptr) s.Timer = Service()->Set(nullptr, static_cast<DWORD>(kTimerJMs), SIP_TIMER_EXPIRE_KEPT, 0, 0);
  if (s.Timer == nullptr) {
    HeapFreeExt(k);
    return 0;
  }
  Kept*& head = s.Index[k->Key];
  k->SameKey = head;
  head = k;
  if (s.Youngest != nullptr) {
    s.Youngest->Younger = k;
  } else {
    s.Oldest = k;
  }
  s.Youngest = k;
  ++s.Count;
  return 1;
}

}  // namespace

BOOL SIPKeepCompletedAnswer(const SIPTransactionPtr& transaction) {
  const SIPTransaction* t = transaction.get();
  if (t == nullptr || t->Request.get() == nullptr) return 0;
  const std::string text = SIPTakeLastSentText(transaction);
  if (text.empty()) return 0;
  return KeepKey(t->Request.get(), text);
}

BOOL SIPKeepAnsweredInvite(const SIPTransaction* t) {
  if (t == nullptr || t->Type != SIP_TYPE_INVITE_SERVER || SIPIsTCPTransport(t) || Service() == nullptr) return 0;
  const SIPTransaction* request = t->Request.get();
  if (request == nullptr || !HasCookie(request->Via[0].Branch) || request->Via[0].SentBy[0] == '\0') return 0;
  SIPLog("SIPKeepAnsweredInvite: SIP: %08X - INVITE absorbed from now on", SIPTraceId(t));
  return KeepKey(request, std::string());
}

BOOL SIPAbsorbRetransmission(const SIPTransactionPtr& message) {
  SIPTransaction* m = message.get();
  if (m == nullptr || !HasCookie(m->Via[0].Branch)) return 0;
  std::string answer;
  bool matched = false;
  {
    Store& s = Kepts();
    std::lock_guard<std::mutex> hold(s.Lock);
    if (s.Count == 0) return 0;
    auto found = s.Index.find(KeyOf(m->Via[0].Branch));
    if (found == s.Index.end()) return 0;
    for (const Kept* k = found->second; k != nullptr && !matched; k = k->SameKey) {
      matched = base::EqualNoCase(k->Branch(), m->Via[0].Branch) && std::strcmp(k->SentBy(), m->Via[0].SentBy) == 0 &&
                base::EqualNoCase(k->Method(), m->CSeqMethod);
      if (matched) answer.assign(k->Text());
    }
  }
  if (!matched) return 0;
  if (answer.empty()) {
    // The 2xx of an answered INVITE was acknowledged or its call is over: nothing to send.
    SIPLog("SIPListenerProcessMessage: SIP: %08X - [%s] - Retransmission of an answered INVITE absorbed", SIPTraceId(m),
           m->MethodText);
    return 1;
  }
  SIPLog("SIPListenerProcessMessage: SIP: %08X - [%s] - Retransmission, completed answer sent again", SIPTraceId(m),
         m->MethodText);
  {
    SIPLockScope lock;  // the record's message fields are written under it, as the builders do
    HeapFreeExt(m->MessageBuffer);
    m->MessageBuffer = StrDupExt(answer.c_str());
    m->MessageKind = SIP_MESSAGE_RESPONSE;
  }
  SendSIPMessage(message, 0);
  SIPTakeLastSentText(message);  // the record goes with the routing: nothing will ask for its text
  return 1;
}

void SIPExpireKeptAnswers() {
  Store& s = Kepts();
  bool compact = false;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    const ULONGLONG now = GetTickCount64();
    while (s.Oldest != nullptr && s.Oldest->Due <= now) {
      Kept* k = s.Oldest;
      s.Oldest = k->Younger;
      if (s.Oldest == nullptr) s.Youngest = nullptr;
      Unfile(s, k);
      HeapFreeExt(k);
      --s.Count;
      ++s.FreedSinceCompact;
    }
    if (s.Oldest == nullptr) {
      // The index gives its buckets back with its last entry.
      std::unordered_map<uint64_t, Kept*>().swap(s.Index);
      compact = s.FreedSinceCompact >= kCompactAfter;
      if (compact) s.FreedSinceCompact = 0;
    } else if (s.Index.bucket_count() > 64 && s.Index.size() * 8 < s.Index.bucket_count()) {
      s.Index.rehash(0);
    }
    ArmFor(s, now);
  }
  // After a flood the allocator keeps the freed records' pages; they go back to the system here.
  if (compact) HeapCompact(GetProcessHeap(), 0);
}

LONG SIPKeptAnswerCount() {
  Store& s = Kepts();
  std::lock_guard<std::mutex> hold(s.Lock);
  return s.Count;
}

namespace {

// An ACK of a 2xx, as sent, with what its destination is computed from (the account is found again
// by its weak id when the ACK goes again: nothing here keeps it alive). About a kilobyte each.
struct KeptAck {
  ULONGLONG Due;
  std::string ToTag;   // the dialog's
  std::string Text;
  DWORD Root;
  INT32 MessageKind;
  SIPAddress RequestURI;
  SIPRouteSet Routes;
};

// Records filed by a key and expired in the order kept, which is the order they run out in (each
// runs 64*T1 from its filing). Every 2xx we acknowledge files its ACK here, so both the filing and
// the look-up go by the key, whatever the number of calls answered in the last 64*T1.
template <typename Record>
struct ExpiringStore {
  std::mutex Lock;
  std::unordered_map<std::string, Record> Index;
  std::deque<std::pair<ULONGLONG, std::string>> Order;  // due time and key, oldest first

  // Under the lock.
  void DropExpired() {
    const ULONGLONG now = GetTickCount64();
    while (!Order.empty() && Order.front().first <= now) {
      auto found = Index.find(Order.front().second);
      if (found != Index.end() && found->second.Due <= now) Index.erase(found);
      Order.pop_front();
    }
  }
};

// The ACKs of 2xx, under the INVITE's branch (without regard to case) and the To tag.
ExpiringStore<KeptAck>& Acks() {
  static auto* store = new ExpiringStore<KeptAck>();  // never destroyed, as the answers' store
  return *store;
}

std::string AckKey(std::string_view branch, std::string_view toTag) {
  std::string key;
  key.reserve(branch.size() + 1 + toTag.size());
  for (char c : branch) key += base::FoldAscii(c);
  key += '\n';
  key += toTag;
  return key;
}

// An INVITE of ours that ended before a 2xx of it was acknowledged, as sent.
struct EndedInvite {
  ULONGLONG Due;
  std::string Text;
  DWORD Root;
};

// Filed under the INVITE's branch (without regard to case).
ExpiringStore<EndedInvite>& Ended() {
  static auto* store = new ExpiringStore<EndedInvite>();  // never destroyed, as the answers' store
  return *store;
}

}  // namespace

BOOL SIPKeepAckOf2xx(const SIPTransactionPtr& ack, const char* inviteBranch) {
  const SIPTransaction* a = ack.get();
  if (a == nullptr || inviteBranch == nullptr || !HasCookie(inviteBranch)) return 0;
  const SIPTransactionPtr root = SIPGetRootTransaction(ack);
  if (!root.IsSet()) return 0;
  KeptAck kept{};
  {
    SIPLockScope lock;  // the record's fields are written under it
    kept.ToTag = a->To.Tag;
    kept.MessageKind = a->MessageKind;
    kept.RequestURI = a->RequestURI;
    kept.Routes = a->RouteSet;
  }
  std::string key = AckKey(inviteBranch, kept.ToTag);
  auto& s = Acks();
  {
    // The ACK of the same 2xx sent again is the same request: it is kept once.
    std::lock_guard<std::mutex> hold(s.Lock);
    s.DropExpired();
    if (s.Index.count(key) != 0) return 1;
  }
  kept.Text = SIPLastSentText(ack);
  if (kept.Text.empty()) return 0;
  kept.Due = GetTickCount64() + kTimerJMs;
  kept.Root = LockedPtrGetWeakId(root);
  std::lock_guard<std::mutex> hold(s.Lock);
  if (s.Index.count(key) != 0) return 1;
  s.Order.emplace_back(kept.Due, key);
  s.Index.emplace(std::move(key), std::move(kept));
  return 1;
}

BOOL SIPAnswerRetransmitted2xx(const SIPTransactionPtr& response) {
  const SIPTransaction* m = response.get();
  if (m == nullptr || m->StatusCode < 200 || m->StatusCode > 299 || !base::EqualNoCase(m->CSeqMethod, "INVITE") ||
      !HasCookie(m->Via[0].Branch))
    return 0;
  const std::string key = AckKey(m->Via[0].Branch, m->To.Tag);
  KeptAck k{};
  {
    auto& s = Acks();
    std::lock_guard<std::mutex> hold(s.Lock);
    s.DropExpired();
    auto found = s.Index.find(key);
    if (found == s.Index.end()) return 0;
    k = found->second;
  }
  SIPTransactionPtr root;
  root.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(k.Root));
  if (!SIPIsValidTransaction(root)) return 0;
  SIPLog("SIPListenerProcessMessage: SIP: %08X - [%d] - 2xx of an ended INVITE, its ACK sent again", SIPTraceId(m),
         m->StatusCode);
  // The ACK goes as it went the first time: the same text, to the destination these fields give.
  const std::string& text = k.Text;
  SIPTransactionPtr again = SIPCreateMessageRecord();
  SIPTransaction* t = again.get();
  t->MessageKind = k.MessageKind;
  t->RequestURI = k.RequestURI;
  t->RouteSet = k.Routes;
  SIPTransaction::SetBased(t, root);
  t->Type = SIP_TYPE_ACK_CLIENT;
  std::memcpy(t->MethodText, "ACK", 4);
  std::memcpy(t->Version, "SIP/2.0", 8);
  char* copy = t->LastMessage.Alloc(static_cast<LONG>(text.size()) + 1);
  std::memcpy(copy, text.c_str(), text.size() + 1);
  t->LastMessage.length = static_cast<LONG>(text.size()) + 1;
  SendSIPMessage(again, SIP_SEND_RESEND);
  SIPTakeLastSentText(again);
  return 1;
}

BOOL SIPKeepEndedInvite(const SIPTransactionPtr& invite) {
  const SIPTransaction* t = invite.get();
  if (t == nullptr) return 0;
  std::string branch;
  {
    SIPLockScope lock;
    const SIPTransaction* sent = t->Request.get();
    branch = (sent != nullptr ? sent : t)->Via[0].Branch;
  }
  if (!HasCookie(branch.c_str())) return 0;
  const SIPTransactionPtr root = SIPGetRootTransaction(invite);
  std::string text = SIPLastSentText(invite);
  if (!root.IsSet() || text.rfind("INVITE ", 0) != 0) return 0;
  const ULONGLONG due = GetTickCount64() + kTimerJMs;
  std::string key = AckKey(branch, "");
  auto& s = Ended();
  std::lock_guard<std::mutex> hold(s.Lock);
  s.DropExpired();
  s.Order.emplace_back(due, key);
  s.Index[std::move(key)] = EndedInvite{due, std::move(text), LockedPtrGetWeakId(root)};
  return 1;
}

SIPTransactionPtr SIPTakeEndedInvite(const SIPTransactionPtr& response) {
  const SIPTransaction* m = response.get();
  if (m == nullptr || m->StatusCode < 200 || m->StatusCode > 299 || !base::EqualNoCase(m->CSeqMethod, "INVITE") ||
      !HasCookie(m->Via[0].Branch))
    return SIPTransactionPtr();
  EndedInvite kept{};
  {
    auto& s = Ended();
    std::lock_guard<std::mutex> hold(s.Lock);
    s.DropExpired();
    auto found = s.Index.find(AckKey(m->Via[0].Branch, ""));
    if (found == s.Index.end()) return SIPTransactionPtr();
    kept = std::move(found->second);
    s.Index.erase(found);
  }
  SIPTransactionPtr root;
  root.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(kept.Root));
  if (!SIPIsValidTransaction(root)) return SIPTransactionPtr();
  const size_t end = kept.Text.find("\r\n\r\n");
  const std::string header = kept.Text.substr(0, end);
  const std::string_view body =
      end == std::string::npos ? std::string_view() : std::string_view(kept.Text).substr(end + 4);
  SIPTransactionPtr invite = SIPCreateParsedMessage(header.c_str(), body, SIPTransactionPtr(), nullptr, nullptr, nullptr);
  if (invite.IsSet()) SIPTransaction::SetBased(invite.get(), root);
  return invite;
}
