#include "media/rtp/ssrc_database.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>

namespace dederi {
namespace {

// Feeds 15-bit draws from a list; each SSRC is (first << 16) + second.
std::function<uint32_t()> Draws(std::deque<uint32_t> values) {
  auto queue = std::make_shared<std::deque<uint32_t>>(std::move(values));
  return [queue] {
    uint32_t v = queue->front();
    queue->pop_front();
    return v;
  };
}

TEST(SSRCDatabase, NeverHandsOutAnSsrcInUse) {
  SSRCDatabase* db = SSRCDatabase::GetSSRCDatabase();
  db->SetRandomSource(Draws({0, 0, 0, 5,             // 0 is never used
                             0, 5, 0, 7,             // 5 repeats: drawn again
                             0, 9, 0, 11,            // 9 registered below
                             0xFFFF, 0xFFFF, 0, 13,  // all ones is never used
                             0, 5}));
  EXPECT_EQ(db->CreateSSRC(), 5u);
  EXPECT_EQ(db->CreateSSRC(), 7u);
  EXPECT_EQ(db->RegisterSSRC(9), 0);
  EXPECT_EQ(db->RegisterSSRC(9), 0);
  EXPECT_EQ(db->CreateSSRC(), 11u);
  EXPECT_EQ(db->CreateSSRC(), 13u);
  EXPECT_EQ(db->ReturnSSRC(1234), 0);  // not in use: no effect
  EXPECT_EQ(db->ReturnSSRC(5), 0);
  EXPECT_EQ(db->CreateSSRC(), 5u);  // returned, so free again
  SSRCDatabase::ReturnSSRCDatabase();
}

TEST(SSRCDatabase, SharedWhileReferencedFreshAfterLastRelease) {
  SSRCDatabase* a = SSRCDatabase::GetSSRCDatabase();
  SSRCDatabase* b = SSRCDatabase::GetSSRCDatabase();
  EXPECT_EQ(a, b);
  a->SetRandomSource(Draws({0, 42}));
  EXPECT_EQ(a->CreateSSRC(), 42u);
  SSRCDatabase::ReturnSSRCDatabase();
  SSRCDatabase::ReturnSSRCDatabase();

  SSRCDatabase* fresh = SSRCDatabase::GetSSRCDatabase();
  fresh->SetRandomSource(Draws({0, 42}));
  EXPECT_EQ(fresh->CreateSSRC(), 42u);  // the old set went with the old database
  SSRCDatabase::ReturnSSRCDatabase();
}

TEST(SSRCDatabase, GeneratedSsrcsAreDistinctAndNonZero) {
  SSRCDatabase* db = SSRCDatabase::GetSSRCDatabase();
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t ssrc = db->CreateSSRC();
    EXPECT_NE(ssrc, 0u);
    EXPECT_TRUE(seen.insert(ssrc).second);
  }
  for (uint32_t ssrc : seen) {
    db->ReturnSSRC(ssrc);
  }
  SSRCDatabase::ReturnSSRCDatabase();
}

}  // namespace
}  // namespace dederi
