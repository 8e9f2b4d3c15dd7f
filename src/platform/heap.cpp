// The process heap: calloc/free with a registry of live blocks.
//
// The registry is split into shards by 64 KiB address chunk. Each shard keeps a hash table of the
// blocks that start in its chunks (start -> size asked for), which answers every lookup by a
// block's own address in constant time. Blocks above kLookBack are also listed in an ordered map
// of the shard of every chunk they cover, so the large block holding an address is found in that
// address's shard; a smaller block holding an address starts less than kLookBack below it, and is
// found by looking back through the hash tables.
#include <malloc.h>
#include <platform/heap.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

#include "internal.h"
#include "small_blocks.h"

namespace {

constexpr unsigned kChunkShift = 16;
constexpr size_t kShardCount = 64;

// Blocks up to this size are taken with malloc; larger ones come from calloc.
constexpr SIZE_T kSmallBlock = 4096;
// Blocks up to this size (a locked list's first index among them) are found from inside by
// looking back; larger ones are listed in the ordered maps.
constexpr SIZE_T kLookBack = 8192;

// The registry takes its own memory straight from the C library: a global operator new built on
// HeapAlloc must not re-enter the registry.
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

// Block starts and sizes: open addressing with linear probing; a start of 0 marks a free slot.
class BlockTable {
 public:
  bool Find(UINT_PTR start, SIZE_T* size) const {
    if (!slots_) return false;
    for (size_t i = Home(start);; i = (i + 1) & mask_) {
      if (slots_[i].start == start) {
        *size = slots_[i].size;
        return true;
      }
      if (slots_[i].start == 0) return false;
    }
  }

  // False when the table could not grow.
  bool Put(UINT_PTR start, SIZE_T size) {
    if ((used_ + 1) * 2 > capacity() && !Grow()) return false;
    size_t i = Home(start);
    while (slots_[i].start != 0 && slots_[i].start != start) i = (i + 1) & mask_;
    if (slots_[i].start == 0) ++used_;
    slots_[i] = {start, size};
    return true;
  }

  // Removes the entry and moves back the entries of its probe run, so that no search stops early.
  void Erase(UINT_PTR start) {
    SIZE_T size = 0;
    Take(start, &size);
  }

  // Erase, answering the entry's size; false when there was none.
  bool Take(UINT_PTR start, SIZE_T* size) {
    if (!slots_) return false;
    size_t i = Home(start);
    while (slots_[i].start != start) {
      if (slots_[i].start == 0) return false;
      i = (i + 1) & mask_;
    }
    *size = slots_[i].size;
    for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (slots_[j].start == 0) break;
      const size_t home = Home(slots_[j].start);
      // The entry at j may fill the hole at i when its home does not lie in (i, j].
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = {0, 0};
    --used_;
    return true;
  }

 private:
  struct Slot {
    UINT_PTR start;
    SIZE_T size;
  };

  size_t capacity() const { return slots_ ? mask_ + 1 : 0; }
  size_t Home(UINT_PTR start) const { return static_cast<size_t>((start >> 4) * 0x9E3779B97F4A7C15ull >> shift_); }

  bool Grow() {
    const size_t oldCapacity = capacity();
    const size_t newCapacity = oldCapacity ? oldCapacity * 2 : 256;
    auto* fresh = static_cast<Slot*>(std::calloc(newCapacity, sizeof(Slot)));
    if (!fresh) return false;
    Slot* old = slots_;
    slots_ = fresh;
    mask_ = newCapacity - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(newCapacity));
    used_ = 0;
    for (size_t i = 0; i < oldCapacity; ++i)
      if (old[i].start != 0) Put(old[i].start, old[i].size);
    std::free(old);
    return true;
  }

  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t used_ = 0;
};

// The shards' lock: held for a few dozen instructions, so a waiter spins, and gives the processor
// away only when the holder seems to have been preempted.
class SpinLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) {
      for (int spin = 0; held_.load(std::memory_order_relaxed); ++spin) {
        if (spin < 200) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        } else {
          sched_yield();
        }
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

struct Shard {
  SpinLock lock;
  BlockTable blocks;  // every block that starts in the shard's chunks
  // Blocks entered here less blocks taken out (a block that moves may leave one shard and enter
  // another, so one shard's count may be negative); the shards' sum is the live block count.
  std::ptrdiff_t entered = 0;
  // Blocks above kLookBack covering one of the shard's chunks: start -> size asked for.
  std::map<UINT_PTR, SIZE_T, std::less<UINT_PTR>, MallocAllocator<std::pair<const UINT_PTR, SIZE_T>>> large;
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

Shard& ShardAt(UINT_PTR address) {
  return Shards()[ShardOf(address >> kChunkShift)];
}

// Calls `visit` once for each shard that lists a block [start, start + size) in its map.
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
std::atomic<SIZE_T> g_peakBytes{0};

// The low address bits seen set in any block start: small blocks are looked for at starts of the
// alignment every block has had.
std::atomic<UINT_PTR> g_startLowBits{0};

UINT_PTR StartStep() {
  const UINT_PTR bits = g_startLowBits.load(std::memory_order_relaxed) | 16;
  return bits & (~bits + 1);
}

void CountUp(SIZE_T size) {
  const SIZE_T live = g_liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
  SIZE_T peak = g_peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void CountDown(SIZE_T size) {
  g_liveBytes.fetch_sub(size, std::memory_order_relaxed);
}

// False when the registry had no memory for it.
bool Register(void* block, SIZE_T size) {
  const auto start = reinterpret_cast<UINT_PTR>(block);
  if (const UINT_PTR low = start & 15; low && (g_startLowBits.load(std::memory_order_relaxed) & low) != low)
    g_startLowBits.fetch_or(low, std::memory_order_relaxed);
  {
    Shard& shard = ShardAt(start);
    std::lock_guard<SpinLock> guard(shard.lock);
    if (!shard.blocks.Put(start, size)) return false;
    ++shard.entered;
  }
  if (size > kLookBack) {
    ForEachShard(start, size, [&](Shard& shard) {
      std::lock_guard<SpinLock> guard(shard.lock);
      shard.large[start] = size;
    });
  }
  return true;
}

void Unregister(void* block, SIZE_T size) {
  const auto start = reinterpret_cast<UINT_PTR>(block);
  if (size > kLookBack) {
    ForEachShard(start, size, [&](Shard& shard) {
      std::lock_guard<SpinLock> guard(shard.lock);
      shard.large.erase(start);
    });
  }
  Shard& shard = ShardAt(start);
  std::lock_guard<SpinLock> guard(shard.lock);
  shard.blocks.Erase(start);
  --shard.entered;
}

// Takes the live block that starts exactly at `p` out of the registry; its size, or false when
// there is none.
bool Take(void* p, SIZE_T* size) {
  const auto start = reinterpret_cast<UINT_PTR>(p);
  {
    Shard& shard = ShardAt(start);
    std::lock_guard<SpinLock> guard(shard.lock);
    if (!shard.blocks.Take(start, size)) return false;
    --shard.entered;
  }
  if (*size > kLookBack) {
    ForEachShard(start, *size, [&](Shard& shard) {
      std::lock_guard<SpinLock> guard(shard.lock);
      shard.large.erase(start);
    });
  }
  return true;
}

// The size of the live block that starts exactly at `p`, or false.
bool LiveBlockSize(const void* p, SIZE_T* size) {
  const auto start = reinterpret_cast<UINT_PTR>(p);
  Shard& shard = ShardAt(start);
  std::lock_guard<SpinLock> guard(shard.lock);
  return shard.blocks.Find(start, size);
}

// Whether [p, p + bytes) lies in the block [start, start + size).
bool Inside(UINT_PTR p, SIZE_T bytes, UINT_PTR start, SIZE_T size) {
  const UINT_PTR offset = p - start;
  return p >= start && offset < (size ? size : 1) && bytes <= size - (offset < size ? offset : size);
}

int g_processHeap;

// No request above this can succeed; refusing it here keeps it away from the C library (and from
// sanitizers that treat it as a bug rather than an exhausted heap).
constexpr SIZE_T kLargestBlock = SIZE_T{1} << 40;

// Small blocks are taken with malloc and zeroed here: the C library's calloc skips its per-thread
// cache of freed blocks and takes the arena's slow path every time. Large blocks come from calloc,
// which knows fresh pages are already zero.

// The C library gives the top of its heap back to the system whenever more than its trim threshold
// lies free there, and the next blocks fault those pages in again, one page fault per page (tens of
// microseconds each on a virtual machine). The threshold starts at 128 KiB and only grows, to twice
// the largest block freed from a mapping of its own (up to 32 MiB), so it depended on what the
// process had happened to free before: the same read of 10,000 rows gave back and faulted in 2 MB
// every time in one process and nothing in another. The heap starts the threshold as though a
// block of kTrimStart had been freed: at most twice that stays free on top, and blocks below it come
// from the heap instead of a mapping made and faulted in for each. The threshold grows from there as
// before (setting it outright would stop that, and every block above the set size would be mapped
// and faulted in afresh each time).
constexpr SIZE_T kTrimStart = SIZE_T{4} << 20;

void StartTrimThreshold() {
  static const bool started = [] {
    void* block = std::malloc(kTrimStart);
    // Kept from being folded away with its free: only the block's mapping and its release matter.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
    return true;
  }();
  (void)started;
}

void* Allocate(SIZE_T bytes) {
  if (bytes <= kSmallBlock) {
    void* block = platform::SmallBlockAlloc(bytes ? bytes : 1);
    if (block) std::memset(block, 0, bytes);
    return block;
  }
  StartTrimThreshold();
  void* block = bytes > kLargestBlock ? nullptr : std::calloc(1, bytes);
  if (block) platform::AdviseHugePages(block, bytes);
  return block;
}

void PopulateForWriting(void* start, SIZE_T bytes) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (!start || page == 0) return;
  // Only whole pages inside the block: the pages at its ends may hold other blocks.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)bytes;
#endif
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

namespace small_blocks {

constinit thread_local Cache t_cache __attribute__((tls_model("initial-exec"))){};

namespace {

pthread_key_t g_endKey;

// Gives the ending thread's kept blocks back. Thread-local destructors ran before this; a block
// the thread frees after it goes straight back to the C library.
void GiveBack(void*) {
  Cache& cache = t_cache;
  cache.state = kEnded;
  for (size_t c = 0; c < kClasses; ++c) {
    while (FreeBlock* block = cache.head[c]) {
      cache.head[c] = block->next;
      std::free(block);
    }
    cache.count[c] = 0;
  }
}

}  // namespace

void FreeOther(void* block, size_t sizeClass) {
  Cache& cache = t_cache;
  if (block && sizeClass < kClasses && cache.state == kUnused) {
    static const bool keyMade = pthread_key_create(&g_endKey, GiveBack) == 0;
    // The key's value only makes the thread's end call GiveBack.
    if (keyMade && pthread_setspecific(g_endKey, &cache) == 0) {
      cache.state = kLive;
      auto* kept = static_cast<FreeBlock*>(block);
      kept->next = nullptr;
      cache.head[sizeClass] = kept;
      cache.count[sizeClass] = 1;
      return;
    }
  }
  std::free(block);
}

}  // namespace small_blocks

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
  if (!Register(block, bytes)) {
    std::free(block);
    return Fail(flags);
  }
  CountUp(bytes);
  return block;
}

LPVOID HeapAllocPresent(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (!heap || bytes <= kSmallBlock) return HeapAlloc(heap, flags, bytes);
  StartTrimThreshold();
  // calloc would zero the block a page fault at a time, before its pages could be made present.
  void* block = bytes > kLargestBlock ? nullptr : std::malloc(bytes);
  if (!block) return Fail(flags);
  PopulateForWriting(block, bytes);
  std::memset(block, 0, bytes);
  if (!Register(block, bytes)) {
    std::free(block);
    return Fail(flags);
  }
  CountUp(bytes);
  return block;
}

LPVOID HeapAllocUnlisted(SIZE_T bytes) {
  void* block = Allocate(bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

void HeapFreeUnlisted(LPVOID memory) {
  std::free(memory);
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
    Register(memory, bytes);  // its slot was just given up
    CountDown(oldSize - bytes);
    return memory;
  }
  // The C library moves large blocks by remapping their pages instead of copying them; the count
  // takes both blocks as live meanwhile, since a smaller block may still be copied.
  CountUp(bytes);
  Unregister(memory, oldSize);
  void* block = bytes > kLargestBlock ? nullptr : std::realloc(memory, platform::SmallBlockBytes(bytes ? bytes : 1));
  if (!block) {
    Register(memory, oldSize);
    CountDown(bytes);
    return Fail(flags);
  }
  if (bytes > oldSize) std::memset(static_cast<char*>(block) + oldSize, 0, bytes - oldSize);
  if (!Register(block, bytes)) {
    // No room to list the moved block: give back the old size's worth in a block that is listed.
    void* back = std::realloc(block, platform::SmallBlockBytes(oldSize ? oldSize : 1));
    if (back) block = back;
    Register(block, oldSize);
    CountDown(bytes);
    return Fail(flags);
  }
  CountDown(oldSize);
  return block;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (!memory) return TRUE;
  SIZE_T size = 0;
  if (!heap || !Take(memory, &size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::SmallBlockFree(memory, size ? size : 1);
  CountDown(size);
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
  {
    Shard& shard = ShardAt(start);
    std::lock_guard<SpinLock> guard(shard.lock);
    // Blocks do not overlap: one that starts at p, or the large block with the nearest start at or
    // below p, is the only candidate of its kind.
    SIZE_T size = 0;
    if (shard.blocks.Find(start, &size)) return Inside(start, bytes, start, size);
    auto it = shard.large.upper_bound(start);
    if (it != shard.large.begin() && Inside(start, bytes, std::prev(it)->first, std::prev(it)->second)) return true;
  }
  // A smaller block holding p starts less than kLookBack below it; the nearest start is the only
  // candidate. Each shard is held while its chunk's starts are looked at.
  const UINT_PTR step = StartStep();
  const UINT_PTR lowest = start > kLookBack - 1 ? start - (kLookBack - 1) : 1;
  UINT_PTR candidate = (start - 1) & ~(step - 1);
  while (candidate >= lowest && candidate != 0) {
    Shard& shard = ShardAt(candidate);
    const UINT_PTR chunkStart = candidate & ~((UINT_PTR{1} << kChunkShift) - 1);
    std::lock_guard<SpinLock> guard(shard.lock);
    for (; candidate >= lowest && candidate >= chunkStart && candidate != 0; candidate -= step) {
      SIZE_T size = 0;
      if (shard.blocks.Find(candidate, &size)) return Inside(start, bytes, candidate, size);
    }
  }
  return false;
}

SIZE_T HeapLiveBytes() {
  return g_liveBytes.load(std::memory_order_relaxed);
}

SIZE_T HeapPeakBytes() {
  return g_peakBytes.load(std::memory_order_relaxed);
}

SIZE_T HeapLiveBlocks() {
  std::ptrdiff_t live = 0;
  for (Shard& shard : Shards()) {
    std::lock_guard<SpinLock> guard(shard.lock);
    live += shard.entered;
  }
  return live > 0 ? static_cast<SIZE_T>(live) : 0;
}

SIZE_T HeapCompact(HANDLE heap, DWORD) {
  if (heap) malloc_trim(0);
  return 0;
}

void HeapPrefaultForWriting(const void* start, SIZE_T bytes) {
  PopulateForWriting(const_cast<void*>(start), bytes);
}

void HeapResetPeak() {
  g_peakBytes.store(g_liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}
