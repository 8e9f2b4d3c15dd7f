// The active list and its match indexes (see listed_internal.h).
#include <platform/invariant.h>

#include <cctype>
#include <unordered_map>

#include "sip/listed_internal.h"

namespace sipinternal {

namespace {

using Bucket = std::vector<ListedEntry*>;
using Index = std::unordered_map<uint64_t, Bucket>;

// Ends of a doubly linked chain in order of adding; the chain holds every listed entry, the
// indexes only those filed with a request.
ListedEntry* g_first = nullptr;
ListedEntry* g_last = nullptr;
LONG g_count = 0;
uint64_t g_order = 0;

// Every function of the list runs under the global SIP lock, and the chain's ends agree with the
// count.
void CheckHeld() {
  ZELCC_ASSERT(SIPLockHeld());
  ZELCC_ASSERT(g_count >= 0 && (g_count == 0) == (g_first == nullptr) && (g_first == nullptr) == (g_last == nullptr));
}

Index& BranchIndex() {
  // Allocated once and not deleted, so the index stays usable while other static objects are
  // destroyed at exit.
  static auto* index = new Index();
  return *index;
}

Index& CallIndex() {
  static auto* index = new Index();
  return *index;
}

// 64-bit FNV-1a; a collision only adds a candidate that the full comparison then refuses.
uint64_t Hash(const char* text, bool foldCase) {
  uint64_t h = 1469598103934665603ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    h ^= foldCase ? static_cast<unsigned char>(tolower(*p)) : *p;
    h *= 1099511628211ull;
  }
  return h;
}

void Insert(Index& index, uint64_t key, ListedEntry* entry) {
  index[key].push_back(entry);
}

void Erase(Index& index, uint64_t key, ListedEntry* entry) {
  auto found = index.find(key);
  if (found == index.end()) return;
  Bucket& bucket = found->second;
  for (size_t i = 0; i < bucket.size(); ++i) {
    if (bucket[i] == entry) {
      // The last element fills the gap, which avoids shifting but does not keep the bucket in
      // order of adding.
      bucket[i] = bucket.back();
      bucket.pop_back();
      break;
    }
  }
  if (bucket.empty()) index.erase(found);
  // The table gives its buckets back as it empties, so that memory returns to its level once a
  // flood of transactions is gone (amortised: a shrink waits until seven eighths have gone).
  if (index.empty()) {
    // Swapping hands the old bucket array to a temporary that frees it; erasing the last key alone
    // would leave the array allocated.
    Index().swap(index);
  } else if (index.bucket_count() > 64 && index.size() * 8 < index.bucket_count()) {
    // With 128 buckets this starts at 15 keys, as 15 * 8 = 120 is below 128 and 16 * 8 is not.
    index.rehash(0);
  }
}

void Unfile(ListedEntry* entry) {
  if (!entry->Filed) return;
  // Uses the keys stored at filing, so the entry is found even if the request's branch or Call-ID
  // has changed since.
  Erase(BranchIndex(), entry->BranchKey, entry);
  Erase(CallIndex(), entry->CallKey, entry);
  entry->Filed = false;
}

void File(ListedEntry* entry) {
  const SIPTransaction* request = entry->Share->Request.get();
  // Without a request the entry stays on the chain but in neither index, until a ListedRefile
  // finds one.
  if (request == nullptr) return;
  entry->BranchKey = ListedBranchKey(request->Via[0].Branch);
  entry->CallKey = ListedCallKey(request->CallId);
  Insert(BranchIndex(), entry->BranchKey, entry);
  Insert(CallIndex(), entry->CallKey, entry);
  entry->Filed = true;
}

const Bucket* Find(const Index& index, uint64_t key) {
  auto found = index.find(key);
  return found != index.end() ? &found->second : nullptr;
}

}  // namespace

// Folds case, so branches that differ only in case share a key; ListedCallKey keeps case apart.
uint64_t ListedBranchKey(const char* branch) {
  return Hash(branch, true);
}

uint64_t ListedCallKey(const char* callId) {
  return Hash(callId, false);
}

bool ListedAdd(const SIPTransactionPtr& transaction) {
  CheckHeld();
  SIPTransaction* t = transaction.get();
  if (t == nullptr || t->Listed != nullptr) return false;
  auto* entry = new ListedEntry{SIPTransactionPtr(transaction), ++g_order, g_last, nullptr, false, 0, 0};
  if (g_last != nullptr) {
    g_last->Next = entry;
  } else {
    g_first = entry;
  }
  g_last = entry;
  ++g_count;
  t->Listed = entry;
  File(entry);
  return true;
}

// Takes the entry off the chain and out of the indexes but does not free it: the caller now owns
// it and releases it with ListedDelete. Returns null for a transaction that is not listed.
ListedEntry* ListedRemove(SIPTransaction* transaction) {
  CheckHeld();
  ListedEntry* entry = transaction != nullptr ? transaction->Listed : nullptr;
  if (entry == nullptr) return nullptr;
  Unfile(entry);
  if (entry->Previous != nullptr) {
    entry->Previous->Next = entry->Next;
  } else {
    g_first = entry->Next;
  }
  if (entry->Next != nullptr) {
    entry->Next->Previous = entry->Previous;
  } else {
    g_last = entry->Previous;
  }
  --g_count;
  transaction->Listed = nullptr;
  return entry;
}

void ListedDelete(ListedEntry* entry) {
  delete entry;
}

LONG ListedCount() {
  CheckHeld();
  return g_count;
}

ListedEntry* ListedFirst() {
  CheckHeld();
  return g_first;
}

// Gives candidates by hash, or null if there are none. The vector may change or vanish with the
// next add, removal or refile, so it must not be kept past the lock.
const std::vector<ListedEntry*>* ListedByBranch(uint64_t key) {
  CheckHeld();
  return Find(BranchIndex(), key);
}

const std::vector<ListedEntry*>* ListedByCall(uint64_t key) {
  CheckHeld();
  return Find(CallIndex(), key);
}

// Needed when the request, its branch or its Call-ID changes after ListedAdd; the entry keeps its
// place in the chain and its order number.
void ListedRefile(SIPTransaction* transaction) {
  CheckHeld();
  ListedEntry* entry = transaction != nullptr ? transaction->Listed : nullptr;
  if (entry == nullptr) return;
  Unfile(entry);
  File(entry);
}

}  // namespace sipinternal
