#include "base/lockedptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string>* g_events = nullptr;

struct Probe {
  int value;
  explicit Probe(int v = 0) : value(v) {}
  ~Probe() {
    if (g_events) g_events->push_back("destroy " + std::to_string(value));
  }
};

LONG ProbeDeleter(void* object) {
  if (g_events) g_events->push_back("deleter " + std::to_string(static_cast<Probe*>(object)->value));
  return 1;
}

class LockedPtrTest : public ::testing::Test {
 protected:
  void SetUp() override { g_events = &events; }
  void TearDown() override { g_events = nullptr; }
  std::vector<std::string> events;
};

LONG Count(const LockedPtr<Probe>& p) {
  return p.control ? p.control->count : 0;
}

TEST_F(LockedPtrTest, ObjectDiesAtTheLastOfThreeReleasesInAnyOrder) {
  std::array<int, 3> order = {0, 1, 2};
  do {
    events.clear();
    std::array<LockedPtr<Probe>, 3> p;
    p[0].InitNew(7);
    p[0].deleter = ProbeDeleter;
    p[1] = p[0];
    p[2] = p[1];
    EXPECT_EQ(Count(p[0]), 3);
    EXPECT_EQ(p[2].get(), p[0].get());
    p[order[0]].Release();
    p[order[1]].Release();
    EXPECT_TRUE(events.empty());
    p[order[2]].Release();
    EXPECT_EQ(events, (std::vector<std::string>{"deleter 7", "destroy 7"}));
    for (auto& q : p) EXPECT_FALSE(q.IsSet());
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(LockedPtrTest, SelfAssignmentAndEmptyCopies) {
  LockedPtr<Probe> a;
  a.InitNew(1);
  a.Assign(a);
  a.AssignTemp(&a);
  EXPECT_EQ(Count(a), 1);
  EXPECT_TRUE(events.empty());

  LockedPtr<Probe> copy(a);
  LockedPtr<Probe> empty;
  copy.Assign(empty);  // releases the destination's share and leaves it empty
  EXPECT_FALSE(copy.IsSet());
  EXPECT_EQ(Count(a), 1);
  EXPECT_TRUE(LockedPtrIsSet(a));
  EXPECT_FALSE(LockedPtrIsSet(empty));
}

TEST_F(LockedPtrTest, MovesHandOverTheShare) {
  LockedPtr<Probe> creator;
  creator.InitNew(3);
  LockedPtr<Probe> moved(std::move(creator));
  EXPECT_FALSE(creator.IsSet());
  EXPECT_EQ(Count(moved), 1);

  LockedPtr<Probe> copy(moved);
  LockedPtr<Probe> target;
  target.InitNew(4);
  target = std::move(copy);  // drops 4, takes over the copy's share of 3
  EXPECT_EQ(events, std::vector<std::string>{"destroy 4"});
  EXPECT_FALSE(copy.IsSet());
  EXPECT_EQ(Count(moved), 2);
  target.Clear();
  EXPECT_FALSE(target.IsSet()) << "a moved copy is still a copy";
  EXPECT_EQ(Count(moved), 1);
  // A pointer moved into is a copy, as one copied into is: Clear releases it (callers keep a
  // returned pointer and clear it later).
  moved.Clear();
  EXPECT_FALSE(moved.IsSet());
  EXPECT_EQ(events, (std::vector<std::string>{"destroy 4", "destroy 3"}));
}

TEST_F(LockedPtrTest, ClearReleasesOnlyCopies) {
  LockedPtr<Probe> creator;
  creator.InitNew(2);
  LockedPtr<Probe> copy(creator);
  creator.Clear();
  EXPECT_TRUE(creator.IsSet());
  copy.Clear();
  EXPECT_FALSE(copy.IsSet());
  EXPECT_EQ(Count(creator), 1);
}

TEST_F(LockedPtrTest, WeakIds) {
  LockedPtr<Probe> a, b;
  a.InitNew(1);
  b.InitNew(2);
  LockedPtr<Probe> a2(a);
  DWORD idA = LockedPtrGetWeakId(a);
  EXPECT_EQ(LockedPtrGetWeakId(a2), idA);
  EXPECT_EQ(LockedPtrGetWeakId(b), idA + 1);

  LockedPtr<Probe>* live = LockedPtrFromWeakId<Probe>(idA);
  EXPECT_TRUE(live->temporary);
  EXPECT_EQ(live->get(), a.get());
  EXPECT_EQ(Count(a), 3);
  LockedPtr<Probe> held;
  held.AssignTemp(live);  // takes the share and deletes the temporary
  EXPECT_EQ(Count(a), 3);
  held.Release();
  EXPECT_EQ(Count(a), 2);

  BOOL found = FALSE;
  LockedPtr<Probe>* none = LockedPtrFromWeakIdEx<Probe>(0, &found);
  EXPECT_TRUE(found);
  EXPECT_FALSE(none->IsSet());
  EXPECT_NE(none->control, nullptr);
  none->DeletePtr();

  DWORD idB = LockedPtrGetWeakId(b);
  LONG registered = LockedPtrRegistryCount();
  b.Release();
  EXPECT_EQ(LockedPtrRegistryCount(), registered - 1);
  LockedPtr<Probe>* stale = LockedPtrFromWeakIdEx<Probe>(idB, &found);
  EXPECT_FALSE(found);
  EXPECT_FALSE(stale->IsSet());
  stale->DeletePtr();
}

// Threads copy and release pointers to shared objects while others turn the objects' weak ids
// back into pointers: a lookup never returns an object whose count reached 0, and every object is
// destroyed exactly once.
struct Tracked {
  static constexpr int kObjects = 64;
  static std::atomic<int> alive[kObjects];
  static std::atomic<int> destroyed;
  int slot;
  explicit Tracked(int s) : slot(s) { alive[slot].store(1); }
  ~Tracked() {
    EXPECT_EQ(alive[slot].exchange(0), 1);
    destroyed.fetch_add(1);
  }
};
std::atomic<int> Tracked::alive[Tracked::kObjects];
std::atomic<int> Tracked::destroyed{0};

TEST(LockedPtrStress, WeakLookupsNeverResurrect) {
  constexpr int kRounds = 40;
  Tracked::destroyed = 0;
  std::atomic<int> resurrected{0};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<LockedPtr<Tracked>*> owners(Tracked::kObjects);
    std::vector<DWORD> ids(Tracked::kObjects);
    for (int i = 0; i < Tracked::kObjects; ++i) {
      owners[i] = HeapNew<LockedPtr<Tracked>>();
      owners[i]->InitNew(i);
      ids[i] = LockedPtrGetWeakId(*owners[i]);
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        for (int n = 0; n < 200; ++n) {
          DWORD id = ids[(n * 7 + t) % Tracked::kObjects];
          LockedPtr<Tracked>* p = LockedPtrFromWeakId<Tracked>(id);
          if (p->IsSet()) {
            if (Tracked::alive[p->get()->slot].load() != 1) resurrected.fetch_add(1);
            LockedPtr<Tracked> copy(*p);  // copy and release under contention
            LockedPtr<Tracked> again;
            again = copy;
          }
          p->DeletePtr();
        }
      });
    }
    // Copier threads hold their own pointer values, copy them around and drop them one by one,
    // so the last release of an object happens on any of the threads.
    std::vector<std::vector<LockedPtr<Tracked>>> held(2, std::vector<LockedPtr<Tracked>>(Tracked::kObjects));
    for (auto& mine : held)
      for (int i = 0; i < Tracked::kObjects; ++i) mine[i] = *owners[i];
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < Tracked::kObjects; ++i) {
          int k = t == 0 ? i : Tracked::kObjects - 1 - i;
          LockedPtr<Tracked> copy(held[t][k]);
          LockedPtr<Tracked> second;
          second = copy;
          held[t][k].Release();
        }
      });
    }
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < Tracked::kObjects; ++i) {
        owners[i]->DeletePtr();  // drop the owner's share while lookups run
      }
    });
    go = true;
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(resurrected.load(), 0);
  EXPECT_EQ(Tracked::destroyed.load(), kRounds * Tracked::kObjects);
  for (auto& a : Tracked::alive) EXPECT_EQ(a.load(), 0);
}

// Objects that never get a weak id end without the registry's lock, and objects made in one block
// with their control block (LockedPtrNewShared) go with that block: either way each is destroyed
// exactly once, by whichever of the racing threads lets go last.
TEST(LockedPtrStress, LastReleasesWithoutWeakIdsAndInOneBlock) {
  constexpr int kRounds = 40;
  Tracked::destroyed = 0;
  const LONG registered = LockedPtrRegistryCount();
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::vector<LockedPtr<Tracked>>> held(3, std::vector<LockedPtr<Tracked>>(Tracked::kObjects));
    for (int i = 0; i < Tracked::kObjects; ++i) {
      LockedPtr<Tracked> first;
      if (i % 2) {
        LockedPtrControl* control = nullptr;
        Tracked* made = LockedPtrNewShared<Tracked>(&control, i);
        first.AdoptShare(made, control);
      } else {
        first.InitNew(i);
      }
      if (i % 4 == 3) LockedPtrGetWeakId(first);  // some of the one-block objects have an id
      for (auto& mine : held) mine[i] = first;
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < Tracked::kObjects; ++i) {
          const int k = t == 1 ? Tracked::kObjects - 1 - i : i;
          LockedPtr<Tracked> copy(held[t][k]);
          held[t][k].Release();
        }
      });
    }
    go = true;
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(Tracked::destroyed.load(), kRounds * Tracked::kObjects);
  for (auto& a : Tracked::alive) EXPECT_EQ(a.load(), 0);
  EXPECT_EQ(LockedPtrRegistryCount(), registered);
}

// Objects in blocks the heap does not list, given up two shares at once (as a handle object gives
// up its record): alone they go at once; while another thread still holds or takes a share, or the
// object has a weak id, whichever lets go last destroys it, exactly once, and the heap's count of
// live blocks never saw them.
TEST(LockedPtrStress, TwoSharesGivenUpTogetherInUnlistedBlocks) {
  constexpr int kRounds = 40;
  Tracked::destroyed = 0;
  const LONG registered = LockedPtrRegistryCount();
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Tracked*> objects(Tracked::kObjects);
    std::vector<LockedPtrControl*> controls(Tracked::kObjects);
    std::vector<LockedPtr<Tracked>> others(Tracked::kObjects);
    std::vector<DWORD> ids(Tracked::kObjects);
    const SIZE_T blocks = HeapLiveBlocks();
    for (int i = 0; i < Tracked::kObjects; ++i) {
      void* room = nullptr;
      objects[i] = LockedPtrNewSharedUnlisted<Tracked>(32, &controls[i], &room, i);
      ASSERT_NE(nullptr, room);
      controls[i]->count = 2;  // the two shares given up together
    }
    EXPECT_EQ(HeapLiveBlocks(), blocks);
    for (int i = 0; i < Tracked::kObjects; ++i) {
      if (i % 3 == 1) others[i].AttachShared(objects[i], controls[i]);
      if (i % 3 == 2) {
        LockedPtr<Tracked> named;
        named.AttachShared(objects[i], controls[i]);
        ids[i] = LockedPtrGetWeakId(named);
      }
    }
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < Tracked::kObjects; ++i) {
        if (ids[i]) {
          LockedPtr<Tracked> found;
          found.AssignTemp(LockedPtrFromWeakId<Tracked>(ids[i]));
        }
        others[i].Release();
      }
    });
    go = true;
    for (int i = 0; i < Tracked::kObjects; ++i) LockedPtrReleaseTwoShares(objects[i], controls[i]);
    other.join();
    for (int i = 0; i < Tracked::kObjects; ++i) {
      LockedPtr<Tracked> gone;
      gone.AssignTemp(LockedPtrFromWeakId<Tracked>(ids[i]));
      EXPECT_FALSE(gone.IsSet());
    }
  }
  EXPECT_EQ(Tracked::destroyed.load(), kRounds * Tracked::kObjects);
  for (auto& a : Tracked::alive) EXPECT_EQ(a.load(), 0);
  EXPECT_EQ(LockedPtrRegistryCount(), registered);
}

}  // namespace
