// Sorted locked list with case-insensitive text keys: insertion, lookup and removal at 10^2,
// 10^4 and 10^5 keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/lockedlist.h"

namespace {

// The keys are distinct because 1000003 is prime and larger than any count used here. Odd indexes
// get a capital: 1 gives "Item.00007919", 2 gives "item.00015838", and 127 wraps round to
// "Item.00005710".
std::vector<std::string> MakeKeys(size_t n) {
  std::vector<std::string> keys(n);
  char text[32];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, i % 2 ? "Item.%08zu" : "item.%08zu", i * 7919 % 1000003);
    keys[i] = text;
  }
  // A fixed seed gives the same order in every run.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

void Fill(LockedList* list, const std::vector<std::string>& keys) {
  for (const auto& k : keys) LockedListInsertSortedText(k.c_str(), 0, list, 0, 0, FALSE);
}

void BM_SortedInsert(benchmark::State& state) {
  auto keys = MakeKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    LLRef holder{};
    LockedListCreate(&holder);
    Fill(holder.list, keys);
    // Creating the list is timed with the insertions; freeing it is not.
    state.PauseTiming();
    LockedListFree(&holder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortedInsert)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SortedFind(benchmark::State& state) {
  auto keys = MakeKeys(static_cast<size_t>(state.range(0)));
  LLRef holder{};
  LockedListCreate(&holder);
  Fill(holder.list, keys);
  size_t i = 0;
  for (auto _ : state) {
    // The keys are looked up in shuffled order, starting over after the last, and each of them is
    // in the list, so misses are not measured.
    benchmark::DoNotOptimize(LockedListFindSortedText(keys[i++ % keys.size()].c_str(), holder.list, FALSE, 0));
  }
  LockedListFree(&holder);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SortedFind)->Arg(100)->Arg(10000)->Arg(100000);

void BM_SortedRemove(benchmark::State& state) {
  auto keys = MakeKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Removal empties the list, so each iteration needs a newly filled one, built while the clock
    // is stopped.
    state.PauseTiming();
    LLRef holder{};
    LockedListCreate(&holder);
    Fill(holder.list, keys);
    state.ResumeTiming();
    for (const auto& k : keys) LockedListRemoveSortedText(holder.list, k.c_str());
    state.PauseTiming();
    LockedListFree(&holder);
    state.ResumeTiming();
  }
  // One iteration removes range(0) keys, so the rate is per key, as it is for insertion and for
  // the single look-up of BM_SortedFind.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortedRemove)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
