/*
 * Checks that a record can be found only through its live id and the kind it was added with, and
 * that an id stays dead once removed. The table is shared by the whole process, so each test
 * removes what it adds.
 */
#include "base/idtable.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace {

constexpr DWORD kKind = 0x7E57;

TEST(IdTable, LiveIdsFindTheirRecordAndNothingElseDoes) {
  int a = 0, b = 0;
  DWORD idA = IdTableAdd(&a, kKind);
  DWORD idB = IdTableAdd(&b, kKind);
  ASSERT_NE(idA, 0u);
  ASSERT_NE(idB, 0u);
  EXPECT_NE(idA, idB);
  EXPECT_EQ(IdTableGet(idA, kKind), &a);
  EXPECT_EQ(IdTableGet(idB, kKind), &b);
  EXPECT_EQ(IdTableGet(idA, kKind + 1), nullptr);  // a foreign kind is no record
  EXPECT_FALSE(IdTableRemove(idA, kKind + 1));
  EXPECT_EQ(IdTableGet(0, kKind), nullptr);
  EXPECT_EQ(IdTableGet(0xFFFFFFFFu, kKind), nullptr);
  // A null record is refused with 0, which is therefore never a usable id.
  EXPECT_EQ(IdTableAdd(nullptr, kKind), 0u);

  EXPECT_TRUE(IdTableRemove(idA, kKind));
  EXPECT_EQ(IdTableGet(idA, kKind), nullptr);  // stale
  EXPECT_FALSE(IdTableRemove(idA, kKind));
  EXPECT_EQ(IdTableGet(idB, kKind), &b);
  EXPECT_TRUE(IdTableRemove(idB, kKind));
}

// 2^20 create/destroy cycles with a few long-lived records: no id is issued twice, and no stale id
// ever finds a record again.
TEST(IdTable, IdsAreNeverReissuedOverAMillionCycles) {
  // Taken as a baseline, since other code in the process may hold ids; only the difference is
  // judged at the end.
  DWORD before = IdTableLiveCount();
  int records[8] = {};
  std::vector<DWORD> longLived;
  for (int& r : records) longLived.push_back(IdTableAdd(&r, kKind));
  std::unordered_set<DWORD> issued(longLived.begin(), longLived.end());
  issued.reserve(1u << 21);
  int churn = 0;
  DWORD firstStale = 0;
  for (DWORD i = 0; i < (1u << 20); ++i) {
    DWORD id = IdTableAdd(&churn, kKind);
    ASSERT_NE(id, 0u);
    // insert reports false in second when the id was already in the set, which is how a repeated
    // id is caught.
    ASSERT_TRUE(issued.insert(id).second) << "id reissued after " << i << " cycles";
    ASSERT_TRUE(IdTableRemove(id, kKind));
    if (firstStale == 0) firstStale = id;
  }
  EXPECT_EQ(IdTableGet(firstStale, kKind), nullptr);
  for (size_t i = 0; i < longLived.size(); ++i) {
    EXPECT_EQ(IdTableGet(longLived[i], kKind), &records[i]);
    EXPECT_TRUE(IdTableRemove(longLived[i], kKind));
  }
  EXPECT_EQ(IdTableLiveCount(), before);
}

}  // namespace
