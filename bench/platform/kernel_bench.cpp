// Costs that every other part pays: heap blocks with their registry, the liveness query,
// critical sections alone and shared between threads, and a wait on a signalled event.
#include <benchmark/benchmark.h>
#include <platform/heap.h>
#include <platform/sync.h>

namespace {

void BM_HeapAllocFree(benchmark::State& state) {
  HANDLE heap = GetProcessHeap();
  const SIZE_T size = static_cast<SIZE_T>(state.range(0));
  for (auto _ : state) {
    void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY | HEAP_GENERATE_EXCEPTIONS, size);
    benchmark::DoNotOptimize(block);
    HeapFree(heap, 0, block);
  }
}
BENCHMARK(BM_HeapAllocFree)->Arg(16)->Arg(256)->Arg(1 << 20)->ThreadRange(1, 4);

void BM_HeapIsLiveRange(benchmark::State& state) {
  HANDLE heap = GetProcessHeap();
  // Many live blocks, as in a running system.
  static constexpr int kBlocks = 10000;
  static void* blocks[kBlocks];
  if (state.thread_index() == 0) {
    for (void*& block : blocks) block = HeapAlloc(heap, 0, 96);
  }
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HeapIsLiveRange(static_cast<char*>(blocks[i]) + 8, 64));
    i = (i + 7) % kBlocks;
  }
  if (state.thread_index() == 0) {
    for (void* block : blocks) HeapFree(heap, 0, block);
  }
}
BENCHMARK(BM_HeapIsLiveRange)->Threads(1);

void BM_CriticalSectionUncontended(benchmark::State& state) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  for (auto _ : state) {
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
  }
  DeleteCriticalSection(&section);
}
BENCHMARK(BM_CriticalSectionUncontended);

// Threads taking one section in turn for a short piece of work, with a little work of their own
// between: the throughput of a lock that all of a program's threads share.
void BM_CriticalSectionContended(benchmark::State& state) {
  static CRITICAL_SECTION section;  // (zero-filled: free)
  static long shared = 0;
  long own = 0;
  for (auto _ : state) {
    EnterCriticalSection(&section);
    for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(shared += i);
    LeaveCriticalSection(&section);
    for (int i = 0; i < 40; ++i) benchmark::DoNotOptimize(own += i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CriticalSectionContended)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_WaitOnSignalledEvent(benchmark::State& state) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(event, 0));
  CloseHandle(event);
}
BENCHMARK(BM_WaitOnSignalledEvent);

}  // namespace
