// Locked pointer copy+release throughput on shared and private objects, and weak-id lookups
// while other threads create and destroy registered objects.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/lockedptr.h"

namespace {

// Times how fast a reference is copied and dropped, and how fast a weak id is turned back into a
// pointer. In the shared case the benchmark threads all copy pointers to the one object
// SharedPointer() made; in the private case each thread creates its own, so comparing the two at
// equal thread counts shows the cost of sharing. The lookup runs on one thread while background
// threads register and drop objects.
struct Payload {
  int value = 0;
};

LockedPtr<Payload>& SharedPointer() {
  static LockedPtr<Payload>* shared = [] {
    // Never deleted, so the object outlasts the benchmark threads; the static's initialiser runs
    // once even if several arrive together.
    auto* p = HeapNew<LockedPtr<Payload>>();
    p->InitNew();
    return p;
  }();
  return *shared;
}

void BM_CopyReleaseShared(benchmark::State& state) {
  LockedPtr<Payload> mine(SharedPointer());
  for (auto _ : state) {
    LockedPtr<Payload> copy(mine);
    benchmark::DoNotOptimize(copy.object);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyReleaseShared)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_CopyReleasePrivate(benchmark::State& state) {
  LockedPtr<Payload> mine;
  mine.InitNew();
  for (auto _ : state) {
    LockedPtr<Payload> copy(mine);
    benchmark::DoNotOptimize(copy.object);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyReleasePrivate)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_WeakIdLookupDuringChurn(benchmark::State& state) {
  constexpr int kLive = 1024;
  std::vector<LockedPtr<Payload>> live(kLive);
  std::vector<DWORD> ids(kLive);
  for (int i = 0; i < kLive; ++i) {
    live[i].InitNew();
    ids[i] = LockedPtrGetWeakId(live[i]);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < static_cast<int>(state.range(0)); ++t) {
    churn.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        LockedPtr<Payload> p;
        p.InitNew();
        benchmark::DoNotOptimize(LockedPtrGetWeakId(p));
      }
    });
  }
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps: lookup 1,024 uses ids[0] again.
    LockedPtr<Payload>* p = LockedPtrFromWeakId<Payload>(ids[i++ % kLive]);
    benchmark::DoNotOptimize(p->object);
    p->DeletePtr();
  }
  // Must precede the joins, since the churn loops end only on this flag.
  stop = true;
  for (auto& t : churn) t.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WeakIdLookupDuringChurn)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
