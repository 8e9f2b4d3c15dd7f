// Navigations of a page (two small pages in turn, each to its completed document) while another
// container's page keeps 10,000 script objects alive whose expandos hold other script objects,
// beside the same navigations while that page keeps the same objects with expandos that hold
// numbers. The processor time of the whole process: the end of one page and the start of the next
// run on the navigated container's thread, the loading on others.
#include <benchmark/benchmark.h>

#include <string>

#include "behaviors/behavior.h"
#include "browser/ibc.h"
#include "fixture.h"
#include "ratio.h"
#include "script/globalfunctions.h"

namespace {

using namespace wintest;

constexpr int kKept = 10000;
const char kDataBase[] = "<div style=\"behavior: url(#default#ZELBase)\"></div>";

void SetUp() {
  SetUpProcess();
  static const bool registered = [] {
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    return true;
  }();
  (void)registered;
}

HWND OpenPage(const std::string& name, DWORD flags) {
  HWND window = nullptr;
  const std::string page = Url(name);
  ZELIBCCreate("bench", "bench", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | flags, 0, &window, {}, {});
  if (window && !WaitReady(window)) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

bool NavigateTo(const ZELContainerPtr& container, const char* name, const char* title) {
  if (ZELContainerNavigate(container, container, Url(name).c_str(), nullptr, 0, nullptr, nullptr) != 0) return false;
  return PumpUntil([&] { return Eval(container, "document.title") == title; });
}

void Navigations(benchmark::State& state, bool objectsHeld) {
  SetUp();
  const std::string body = std::string("</title></head><body>") + kDataBase + "</body></html>";
  Entry("bench\\keeper.htm", "<html><head><title>keeper" + body);
  Entry("bench\\one.htm", "<html><head><title>one" + body);
  Entry("bench\\two.htm", "<html><head><title>two" + body);
  HWND keeper = OpenPage("bench\\keeper.htm", 0);
  HWND navigated = OpenPage("bench\\one.htm", WB_ALLOWSRENAVIGATION);
  if (!keeper || !navigated) {
    state.SkipWithError("a page did not complete");
    for (HWND window : {keeper, navigated})
      if (window) DestroyWindow(window);
    return;
  }
  const std::string made =
      Eval(ContainerOf(keeper), "var kept = []; for (var i = 0; i < " + std::to_string(kKept) +
                                    "; ++i) { var a = new ZELDictionary(''), b = new "
                                    "ZELDictionary(''); a.p = " +
                                    (objectsHeld ? "b" : "i") + "; kept.push(a, b); } kept.length");
  if (made != std::to_string(2 * kKept)) state.SkipWithError(("the objects were not made: " + made).c_str());
  const ZELContainerPtr container = ContainerOf(navigated);
  // The script that made the objects touched them all: the collection at the end of the next page
  // looks at them once. The timed navigations are those of a page that comes and goes beside them.
  if (!NavigateTo(container, "bench\\two.htm", "two") || !NavigateTo(container, "bench\\one.htm", "one"))
    state.SkipWithError("a navigation did not complete");
  for (auto _ : state) {
    if (!NavigateTo(container, "bench\\two.htm", "two") || !NavigateTo(container, "bench\\one.htm", "one")) {
      state.SkipWithError("a navigation did not complete");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 2);
  DestroyWindow(navigated);
  DestroyWindow(keeper);
  PumpUntil([] { return false; }, 50);
}

void BM_NavigationsWhile10000HoldersLive(benchmark::State& state) {
  Navigations(state, true);
}
BENCHMARK(BM_NavigationsWhile10000HoldersLive)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_NavigationsWithoutHoldersReference(benchmark::State& state) {
  Navigations(state, false);
}
BENCHMARK(BM_NavigationsWithoutHoldersReference)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

ZELCC_BENCH_RATIO(BM_NavigationsWhile10000HoldersLive, BM_NavigationsWithoutHoldersReference, 1.1);

}  // namespace
