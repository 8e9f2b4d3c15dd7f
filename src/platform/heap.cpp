// The process heap: calloc/free with a registry of live blocks.
//
// The registry is split into shards by 64 KiB address chunk; a block is listed in the shard of
// every chunk it covers, so the block holding an address is always found in that address's shard.
#include <malloc.h>
#include <platform/heap.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "internal.h"

namespace {

constexpr unsigned kChunkShift = 16;
constexpr size_t kShardCount = 64;

// The registry takes its own memory straight from the C library: the system's global operator
// new comes back to HeapAlloc, which must not re-enter the registry.
template <typename T>
struct MallocAllocator {
  using value_type = T;
  MallocAllocator() = default;
  template <typename U>
  MallocAllocator(const MallocAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = std::malloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  template <typename U>
  bool operator==(const MallocAllocator<U>&) const {
    return true;
  }
};

struct Shard {
  std::mutex lock;
  // start -> size asked for
  std::map<UINT_PTR, SIZE_T, std::less<UINT_PTR>, MallocAllocator<std::pair<const UINT_PTR, SIZE_T>>> blocks;
};

// Never destroyed: blocks are freed until the very end of the process.
std::array<Shard, kShardCount>& Shards() {
  alignas(std::array<Shard, kShardCount>) static unsigned char storage[sizeof(std::array<Shard, kShardCount>)];
  static auto* shards = ::new (storage) std::array<Shard, kShardCount>;
  return *shards;
}

size_t ShardOf(UINT_PTR chunk) {
  return (chunk ^ (chunk >> 6)) % kShardCount;
}

// Calls `visit` once for each shard that lists a block [start, start + size).
template <typename Visit>
void ForEachShard(UINT_PTR start, SIZE_T size, Visit visit) {
  const UINT_PTR first = start >> kChunkShift;
  const UINT_PTR last = (start + (size ? size - 1 : 0)) >> kChunkShift;
  if (last - first + 1 >= kShardCount) {
    for (size_t i = 0; i < kShardCount; ++i) visit(Shards()[i]);
    return;
  }
  std::array<bool, kShardCount> seen{};
  for (UINT_PTR chunk = first; chunk <= last; ++chunk) {
    const size_t index = ShardOf(chunk);
    if (!seen[index]) {
      seen[index] = true;
      visit(Shards()[index]);
    }
  }
}

std::atomic<SIZE_T> g_liveBytes{0};
std::atomic<SIZE_T> g_liveBlocks{0};
std::atomic<SIZE_T> g_peakBytes{0};

void CountUp(SIZE_T size) {
  const SIZE_T live = g_liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
  SIZE_T peak = g_peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void CountDown(SIZE_T size) {
  g_liveBytes.fetch_sub(size, std::memory_order_relaxed);
}

void Register(void* block, SIZE_T size) {
  const auto start = reinterpret_cast<UINT_PTR>(block);
  ForEachShard(start, size, [&](Shard& shard) {
    std::lock_guard<std::mutex> guard(shard.lock);
    shard.blocks[start] = size;
  });
}

void Unregister(void* block, SIZE_T size) {
  const auto start = reinterpret_cast<UINT_PTR>(block);
  ForEachShard(start, size, [&](Shard& shard) {
    std::lock_guard<std::mutex> guard(shard.lock);
    shard.blocks.erase(start);
  });
}

// The size of the live block that starts exactly at `p`, or false.
bool LiveBlockSize(const void* p, SIZE_T* size) {
  const auto start = reinterpret_cast<UINT_PTR>(p);
  Shard& shard = Shards()[ShardOf(start >> kChunkShift)];
  std::lock_guard<std::mutex> guard(shard.lock);
  auto it = shard.blocks.find(start);
  if (it == shard.blocks.end()) return false;
  *size = it->second;
  return true;
}

int g_processHeap;

// No request above this can succeed; refusing it here keeps it away from the C library (and from
// sanitizers that treat it as a bug rather than an exhausted heap).
constexpr SIZE_T kLargestBlock = SIZE_T{1} << 40;

// Small blocks are taken with malloc and zeroed here: the C library's calloc skips its per-thread
// cache of freed blocks and takes the arena's slow path every time. Large blocks come from calloc,
// which knows fresh pages are already zero.
constexpr SIZE_T kSmallBlock = 4096;

void* Allocate(SIZE_T bytes) {
  if (bytes <= kSmallBlock) {
    void* block = std::malloc(bytes ? bytes : 1);
    if (block) std::memset(block, 0, bytes);
    return block;
  }
  void* block = bytes > kLargestBlock ? nullptr : std::calloc(1, bytes);
  if (block) platform::AdviseHugePages(block, bytes);
  return block;
}

LPVOID Fail(DWORD flags) {
  if (flags & HEAP_GENERATE_EXCEPTIONS) throw std::bad_alloc();
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

}  // namespace

namespace platform {

void AdviseHugePages(void* block, size_t bytes) {
  constexpr UINT_PTR kHuge = UINT_PTR{2} << 20;
  if (bytes < 4 * kHuge) return;
  const UINT_PTR start = (reinterpret_cast<UINT_PTR>(block) + kHuge - 1) & ~(kHuge - 1);
  const UINT_PTR end = (reinterpret_cast<UINT_PTR>(block) + bytes) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace platform

HANDLE GetProcessHeap() {
  return &g_processHeap;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Every block is zeroed: cheaper than tracking which callers rely on it.
  void* block = Allocate(bytes);
  if (!block) return Fail(flags);
  CountUp(bytes);
  Register(block, bytes);
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes) {
  SIZE_T oldSize = 0;
  if (!heap || !memory || !LiveBlockSize(memory, &oldSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
    if (bytes > oldSize) return Fail(flags);
    Unregister(memory, oldSize);
    Register(memory, bytes);
    CountDown(oldSize - bytes);
    return memory;
  }
  // The C library moves large blocks by remapping their pages instead of copying them; the count
  // takes both blocks as live meanwhile, since a smaller block may still be copied.
  CountUp(bytes);
  Unregister(memory, oldSize);
  void* block = bytes > kLargestBlock ? nullptr : std::realloc(memory, bytes ? bytes : 1);
  if (!block) {
    Register(memory, oldSize);
    CountDown(bytes);
    return Fail(flags);
  }
  if (bytes > oldSize) std::memset(static_cast<char*>(block) + oldSize, 0, bytes - oldSize);
  Register(block, bytes);
  CountDown(oldSize);
  return block;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (!memory) return TRUE;
  SIZE_T size = 0;
  if (!heap || !LiveBlockSize(memory, &size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Unregister(memory, size);
  std::free(memory);
  CountDown(size);
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  return TRUE;
}

SIZE_T HeapSize(HANDLE heap, DWORD, LPCVOID memory) {
  SIZE_T size = 0;
  if (!heap || !memory || !LiveBlockSize(memory, &size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<SIZE_T>(-1);
  }
  return size;
}

BOOL HeapValidate(HANDLE heap, DWORD, LPCVOID memory) {
  if (!heap) return FALSE;
  SIZE_T size = 0;
  return !memory || LiveBlockSize(memory, &size) ? TRUE : FALSE;
}

bool HeapIsLiveRange(const void* p, SIZE_T bytes) {
  if (!p) return false;
  const auto start = reinterpret_cast<UINT_PTR>(p);
  if (bytes > ~UINT_PTR{0} - start) return false;
  Shard& shard = Shards()[ShardOf(start >> kChunkShift)];
  std::lock_guard<std::mutex> guard(shard.lock);
  auto it = shard.blocks.upper_bound(start);
  if (it == shard.blocks.begin()) return false;
  --it;
  // Blocks do not overlap, so the nearest start at or below p is the only candidate.
  const UINT_PTR blockStart = it->first;
  const SIZE_T blockSize = it->second;
  const UINT_PTR offset = start - blockStart;
  return offset < (blockSize ? blockSize : 1) && bytes <= blockSize - (offset < blockSize ? offset : blockSize);
}

SIZE_T HeapLiveBytes() {
  return g_liveBytes.load(std::memory_order_relaxed);
}

SIZE_T HeapPeakBytes() {
  return g_peakBytes.load(std::memory_order_relaxed);
}

SIZE_T HeapLiveBlocks() {
  return g_liveBlocks.load(std::memory_order_relaxed);
}

SIZE_T HeapCompact(HANDLE heap, DWORD) {
  if (heap) malloc_trim(0);
  return 0;
}

void HeapResetPeak() {
  g_peakBytes.store(g_liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}
