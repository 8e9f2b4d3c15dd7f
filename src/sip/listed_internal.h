// The active list behind SIPPushTransaction and SIPPopTransaction: the listed transactions in
// listing order, and two indexes over their Request records (the top branch without regard to case,
// the Call-ID exactly) in which transaction matching looks its candidates up. Every function here
// is called under the global SIP lock.
#pragma once

#include <platform/types.h>

#include <cstdint>
#include <vector>

#include "sip/transaction.h"

namespace sipinternal {

struct ListedEntry {
  SIPTransactionPtr Share;  // the list's own reference
  uint64_t Order;           // listing order: an older entry has the smaller number
  ListedEntry* Previous;
  ListedEntry* Next;
  bool Filed;  // in the indexes, under the keys below (a transaction without a Request record is not)
  uint64_t BranchKey;
  uint64_t CallKey;
};

uint64_t ListedBranchKey(const char* branch);
uint64_t ListedCallKey(const char* callId);

// Lists the transaction at the end; false when it is listed already.
bool ListedAdd(const SIPTransactionPtr& transaction);
// Takes the transaction's entry out of the list and the indexes; the caller deletes it (outside the
// lock: it holds the list's reference). Null when the transaction is not listed.
ListedEntry* ListedRemove(SIPTransaction* transaction);
void ListedDelete(ListedEntry* entry);
LONG ListedCount();
ListedEntry* ListedFirst();
// The entries filed under a key (in no particular order); null when there are none.
const std::vector<ListedEntry*>* ListedByBranch(uint64_t key);
const std::vector<ListedEntry*>* ListedByCall(uint64_t key);
// Files a listed transaction again under its current Request record.
void ListedRefile(SIPTransaction* transaction);

}  // namespace sipinternal
