#include <gtest/gtest.h>
#include <malloc.h>
#include <platform/heap.h>
#include <platform/oleauto.h>
#include <platform/sanitizers.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

TEST(Heap, BlocksAreZeroedAndSizedAsAsked) {
  HANDLE heap = GetProcessHeap();
  auto* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 10));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(HeapSize(heap, 0, block), 10u);
  block[9] = 0xAB;
  block = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 4000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[9], 0xAB);
  for (int i = 10; i < 4000; ++i) ASSERT_EQ(block[i], 0) << "grown bytes are zero at " << i;
  EXPECT_EQ(HeapSize(heap, 0, block), 4000u);
  EXPECT_TRUE(HeapFree(heap, 0, block));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

TEST(Heap, PeakCountsBothBlocksOfAMove) {
  HANDLE heap = GetProcessHeap();
  constexpr SIZE_T kMiB = 1 << 20;
  const SIZE_T before = HeapLiveBytes();
  HeapResetPeak();
  void* block = HeapAlloc(heap, 0, 4 * kMiB);
  EXPECT_GE(HeapLiveBytes(), before + 4 * kMiB);
  block = HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 8 * kMiB);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(HeapPeakBytes(), before + 12 * kMiB) << "old and new block may both be live during a move";
  HeapFree(heap, 0, block);
  // Other threads of the test program allocate too: compare with slack.
  EXPECT_LT(HeapLiveBytes(), before + kMiB);
  HeapResetPeak();
  EXPECT_LT(HeapPeakBytes(), before + kMiB);
}

// Blocks that move to other addresses on growth are still counted once.
TEST(Heap, LiveBlocksFollowAllocationsMovesAndFrees) {
  HANDLE heap = GetProcessHeap();
  constexpr long kBlocks = 1000;
  // Other threads of the test program allocate too: compare with slack.
  constexpr long kSlack = 16;
  auto grown = [before = static_cast<long>(HeapLiveBlocks())] { return static_cast<long>(HeapLiveBlocks()) - before; };
  std::vector<void*> blocks;
  for (long i = 0; i < kBlocks; ++i) blocks.push_back(HeapAlloc(heap, 0, 24));
  EXPECT_NEAR(grown(), kBlocks, kSlack);
  for (void*& block : blocks) {
    block = HeapReAlloc(heap, 0, block, 5000);
    ASSERT_NE(block, nullptr);
  }
  EXPECT_NEAR(grown(), kBlocks, kSlack);
  for (void* block : blocks) EXPECT_TRUE(HeapFree(heap, 0, block));
  EXPECT_NEAR(grown(), 0, kSlack);
}

TEST(Heap, ForeignAndFreedBlocksAreRefused) {
  HANDLE heap = GetProcessHeap();
  void* block = HeapAlloc(heap, 0, 16);
  EXPECT_TRUE(HeapFree(heap, 0, block));
  EXPECT_FALSE(HeapFree(heap, 0, block)) << "a double free is caught, not passed on";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  int local = 0;
  EXPECT_FALSE(HeapFree(heap, 0, &local));
  EXPECT_EQ(HeapSize(heap, 0, &local), static_cast<SIZE_T>(-1));
  EXPECT_EQ(HeapReAlloc(heap, 0, &local, 8), nullptr);
}

TEST(Heap, ExhaustionRaisesOnlyWhenAsked) {
  HANDLE heap = GetProcessHeap();
  const SIZE_T huge = static_cast<SIZE_T>(1) << 62;
  EXPECT_EQ(HeapAlloc(heap, 0, huge), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_THROW(HeapAlloc(heap, HEAP_ZERO_MEMORY | HEAP_GENERATE_EXCEPTIONS, huge), std::bad_alloc);
}

// A block made present before it is zeroed is a block like any other: zero even where freed
// memory written over is handed out again, live at its size, freed by HeapFree, refused when too
// large.
TEST(Heap, PresentBlocksAreZeroedLiveAndFreedLikeOthers) {
  HANDLE heap = GetProcessHeap();
  for (const SIZE_T size : {SIZE_T{10}, SIZE_T{4096}, SIZE_T{72 * 1024 + 3}, SIZE_T{3} << 20}) {
    auto* dirty = static_cast<unsigned char*>(HeapAlloc(heap, 0, size));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xCD, size);
    HeapFree(heap, 0, dirty);
    auto* block = static_cast<unsigned char*>(HeapAllocPresent(heap, HEAP_ZERO_MEMORY, size));
    ASSERT_NE(block, nullptr) << size;
    for (SIZE_T i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << "byte " << i << " of " << size;
    EXPECT_EQ(HeapSize(heap, 0, block), size);
    EXPECT_TRUE(HeapIsLiveRange(block, size));
    EXPECT_TRUE(HeapFree(heap, 0, block));
    EXPECT_FALSE(HeapIsLiveRange(block, 1));
  }
  const SIZE_T huge = static_cast<SIZE_T>(1) << 62;
  EXPECT_EQ(HeapAllocPresent(heap, 0, huge), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_THROW(HeapAllocPresent(heap, HEAP_GENERATE_EXCEPTIONS, huge), std::bad_alloc);
  EXPECT_EQ(HeapAllocPresent(nullptr, 0, 64), nullptr);
}

// The sanitizers' allocators keep freed blocks aside and hand out fresh memory on purpose.
// A read of many rows makes a few megabytes of blocks, uses them and frees them all. The next read
// finds them in the process: their pages are not given back to the system at the end of one read,
// to be faulted in again (a fault per page) by the next. The blocks are the C library's own here,
// so that no block the heap keeps for itself lies between them and the top of the C library's heap.
TEST(Heap, BlocksFreedTogetherAreUsedAgainWithoutFaultingTheirPagesIn) {
#ifdef ZELCC_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator does not reuse freed blocks";
#else
  const auto pageFaults = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
  };
  HANDLE heap = GetProcessHeap();
  HeapFree(heap, 0, HeapAlloc(heap, 0, 64 * 1024));  // the heap in use
  constexpr size_t kBlock = 32 * 1024;
  constexpr int kBlocks = 96;  // 3 MiB, 768 pages
  constexpr long kPages = kBlocks * (kBlock / 4096);
  std::vector<void*> blocks(kBlocks);
  const auto read = [&] {
    for (void*& block : blocks) {
      block = std::malloc(kBlock);
      ASSERT_NE(block, nullptr);
      std::memset(block, 0x5A, kBlock);
    }
    for (void* block : blocks) std::free(block);
  };
  read();
  for (int round = 0; round < 3; ++round) {
    const long before = pageFaults();
    read();
    const long faults = pageFaults() - before;
    EXPECT_LT(faults, kPages / 8) << "round " << round;
  }
#endif
}

// Small blocks freed by a thread are handed out again for its later requests of other sizes: each
// must still be zeroed and hold every byte asked for, whatever size the block had before.
TEST(Heap, ReusedSmallBlocksAreZeroedAndHoldWhatIsAsked) {
  HANDLE heap = GetProcessHeap();
  constexpr SIZE_T kLargest = 300;
  for (SIZE_T before = 0; before <= kLargest; ++before) {
    void* freed = HeapAlloc(heap, 0, before);
    ASSERT_NE(freed, nullptr);
    std::memset(freed, 0xA5, before);
    HeapFree(heap, 0, freed);
    for (SIZE_T size = 0; size <= kLargest; ++size) {
      auto* block = static_cast<unsigned char*>(HeapAlloc(heap, 0, size));
      ASSERT_NE(block, nullptr);
      ASSERT_GE(malloc_usable_size(block), size) << before << " then " << size;
      for (SIZE_T i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << before << " then " << size << " at " << i;
      std::memset(block, 0xA5, size);
      HeapFree(heap, 0, block);
    }
  }
  // Texts take their blocks the same way.
  constexpr UINT kLongest = 140;
  for (UINT before = 0; before <= kLongest; ++before) {
    BSTR freed = SysAllocStringLen(nullptr, before);
    ASSERT_NE(freed, nullptr);
    std::memset(freed, 0xA5, before * sizeof(OLECHAR));
    SysFreeString(freed);
    for (UINT length = 0; length <= kLongest; ++length) {
      BSTR text = SysAllocStringLen(nullptr, length);
      ASSERT_NE(text, nullptr);
      ASSERT_EQ(SysStringLen(text), length);
      ASSERT_GE(malloc_usable_size(reinterpret_cast<char*>(text) - sizeof(DWORD)),
                sizeof(DWORD) + (length + 1) * sizeof(OLECHAR))
          << before << " then " << length;
      for (UINT i = 0; i <= length; ++i) ASSERT_EQ(text[i], 0) << before << " then " << length << " at " << i;
      std::memset(text, 0xA5, length * sizeof(OLECHAR));
      SysFreeString(text);
    }
  }
}

// A thread keeps some of the small blocks it frees (also blocks another thread made) for its own
// next ones; when it ends, they go back. Threads that come and go must not leave blocks behind.
TEST(Heap, SmallBlocksAThreadKeptGoBackWhenItEnds) {
  HANDLE heap = GetProcessHeap();
  constexpr SIZE_T kLargest = 300;
  const auto round = [&] {
    std::vector<BSTR> texts;
    for (UINT length = 0; length < 130; ++length)
      for (int copy = 0; copy < 16; ++copy) texts.push_back(SysAllocStringLen(nullptr, length));
    std::thread other([&] {
      std::vector<void*> blocks;
      for (SIZE_T size = 1; size <= kLargest; ++size)
        for (int copy = 0; copy < 16; ++copy) blocks.push_back(HeapAlloc(heap, 0, size));
      for (void* block : blocks) HeapFree(heap, 0, block);
      for (BSTR text : texts) SysFreeString(text);
    });
    // Meanwhile this thread takes and frees blocks of the same sizes.
    for (SIZE_T size = 1; size <= kLargest; ++size) {
      void* block = HeapAlloc(heap, 0, size);
      std::memset(block, 0x5A, size);
      HeapFree(heap, 0, block);
    }
    other.join();
  };
  // The threads' arenas, the C library's own bookkeeping and the heap's registry grow to their size.
  for (int i = 0; i < 4; ++i) round();
  constexpr int kThreads = 16;
#ifdef ZELCC_SANITIZED
  // The sanitizer's allocator keeps no counts of the C library's: the threads run all the same.
  for (int i = 0; i < kThreads; ++i) round();
#else
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < kThreads; ++i) round();
  const size_t after = mallinfo2().uordblks;
  // A thread's kept blocks are some 18 KB: 16 threads that kept theirs would leave about 300 KB.
  EXPECT_LT(after, before + 64 * 1024) << before << " -> " << after;
#endif
}

TEST(HeapIsLiveRange, AcceptsOnlyRangesInsideOneLiveBlock) {
  HANDLE heap = GetProcessHeap();
  // Large enough to span several registry chunks.
  const SIZE_T size = 300000;
  auto* block = static_cast<char*>(HeapAlloc(heap, 0, size));
  auto* small = static_cast<char*>(HeapAlloc(heap, 0, 24));
  auto* medium = static_cast<char*>(HeapAlloc(heap, 0, 6000));
  int onStack = 0;
  struct Case {
    const char* what;
    const void* p;
    SIZE_T bytes;
    bool live;
  } cases[] = {
      {"whole block", block, size, true},
      {"range inside", block + 1000, 5000, true},
      {"interior far from the start", block + size - 8, 8, true},
      {"runs past the end", block + size - 8, 9, false},
      {"starts at the end", block + size, 1, false},
      {"small block", small, 24, true},
      {"small block plus one", small, 25, false},
      {"inside a small block", small + 8, 16, true},
      {"runs past a small block", small + 20, 5, false},
      {"end of a medium block", medium + 5990, 10, true},
      {"runs past a medium block", medium + 5990, 11, false},
      {"null", nullptr, 0, false},
      {"stack address", &onStack, sizeof onStack, false},
      {"wraps the address space", block + 1, ~SIZE_T{0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(HeapIsLiveRange(c.p, c.bytes), c.live) << c.what;
  HeapFree(heap, 0, block);
  HeapFree(heap, 0, small);
  HeapFree(heap, 0, medium);
  EXPECT_FALSE(HeapIsLiveRange(block, 1)) << "freed block";
  EXPECT_FALSE(HeapIsLiveRange(block + 200000, 1)) << "freed block, interior";
  EXPECT_FALSE(HeapIsLiveRange(small, 1)) << "freed small block";
}

// Thousands of blocks listed and taken back in an interleaved order: every live one is still found
// by its address and from inside, every freed one is not.
TEST(HeapIsLiveRange, RegistryKeepsEveryBlockThroughManyChanges) {
  HANDLE heap = GetProcessHeap();
  std::vector<char*> blocks;
  for (int i = 0; i < 20000; ++i) blocks.push_back(static_cast<char*>(HeapAlloc(heap, 0, 16 + i % 200)));
  for (size_t i = 0; i < blocks.size(); i += 3) HeapFree(heap, 0, blocks[i]);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const SIZE_T size = 16 + i % 200;
    if (i % 3 == 0) continue;
    ASSERT_EQ(HeapSize(heap, 0, blocks[i]), size) << i;
    ASSERT_TRUE(HeapIsLiveRange(blocks[i] + size - 1, 1)) << i;
    ASSERT_FALSE(HeapIsLiveRange(blocks[i] + size - 1, 2)) << i;
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    if (i % 3 != 0) HeapFree(heap, 0, blocks[i]);
  auto* empty = static_cast<char*>(HeapAlloc(heap, 0, 0));
  EXPECT_TRUE(HeapIsLiveRange(empty, 0)) << "a block of no bytes holds the empty range at its start";
  EXPECT_FALSE(HeapIsLiveRange(empty, 1));
  HeapFree(heap, 0, empty);
}

TEST(HeapIsLiveRange, ConsistentUnderConcurrentUse) {
  HANDLE heap = GetProcessHeap();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([heap] {
      for (int i = 0; i < 2000; ++i) {
        auto* p = static_cast<char*>(HeapAlloc(heap, 0, 64 + i % 128));
        ASSERT_TRUE(HeapIsLiveRange(p + 8, 32));
        HeapFree(heap, 0, p);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
