/*
 * Runs the aligned allocator on logging hooks over malloc and free, so that the tests can compare
 * what a caller receives with what the heap was asked for. The fixture installs the hooks and the
 * log before a test and puts the saved hooks back after it. The hooks are plain functions that
 * reach the log through a global pointer, so they work only between SetUp and TearDown.
 */
#include "g729/prim_alloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "g729/vec.h"

namespace {

struct HeapLog {
  std::vector<size_t> asked;
  std::vector<void*> given;
  std::vector<void*> released;
  bool exhausted = false;
};
HeapLog* g_log = nullptr;

void* LoggedAllocate(size_t bytes) {
  g_log->asked.push_back(bytes);
  void* p = g_log->exhausted ? nullptr : std::malloc(bytes);
  // A failed request stays in asked but adds nothing to given.
  if (p) g_log->given.push_back(p);
  return p;
}
void LoggedRelease(void* p) {
  g_log->released.push_back(p);
  std::free(p);
}

class PrimAlloc : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = PrimAllocatorHooks;
    g_log = &log_;
    PrimAllocatorHooks.allocate = &LoggedAllocate;
    PrimAllocatorHooks.release = &LoggedRelease;
  }
  void TearDown() override {
    PrimAllocatorHooks = saved_;
    g_log = nullptr;
  }
  HeapLog log_;
  PrimAllocHooks saved_{};
};

TEST_F(PrimAlloc, SizeZeroOrNegativeNeverTouchesTheHeap) {
  for (int32_t size : {0, -1, INT32_MIN}) {
    EXPECT_EQ(PrimAlignedAlloc(size), nullptr);
    EXPECT_EQ(VecMalloc(size), nullptr);
  }
  EXPECT_TRUE(log_.asked.empty());
}

TEST_F(PrimAlloc, BlocksAreAlignedAndKeepTheRawAddressBelow) {
  for (int32_t size : {1, 2, 31, 32, 33, 80, 10280, 1 << 20}) {
    void* user = VecMalloc(size);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(user) % 32, 0u);
    // With 8-byte pointers, 80 bytes become a request for 120.
    EXPECT_EQ(log_.asked.back(), static_cast<size_t>(size) + 32 + sizeof(void*));
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<char*>(user) - sizeof(void*), sizeof raw);
    EXPECT_EQ(raw, log_.given.back());
    const ptrdiff_t gap = static_cast<char*>(user) - static_cast<char*>(raw);
    EXPECT_GE(gap, static_cast<ptrdiff_t>(sizeof(void*)));
    // The pointer plus at most 31 bytes of alignment: 39 with 8-byte pointers, within the 40 extra
    // bytes.
    EXPECT_LE(gap, static_cast<ptrdiff_t>(31 + sizeof(void*)));
    std::memset(user, 0x11, static_cast<size_t>(size));  // the whole block is usable
    VecFree(user);
    EXPECT_EQ(log_.released.back(), raw);
  }
}

TEST_F(PrimAlloc, ExhaustedHeapAndNullFree) {
  log_.exhausted = true;
  EXPECT_EQ(VecMalloc(100), nullptr);
  EXPECT_EQ(log_.asked.size(), 1u);
  VecFree(nullptr);
  PrimAlignedFree(nullptr);
  EXPECT_TRUE(log_.released.empty());
}

}  // namespace
