// One container function called through the global functions object's chain (ZELGetContainerRect,
// answered by the third table) beside ZELGetVersion, which the object answers itself, on the same
// object of a live page in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "browser/dispatchex.h"
#include "fixture.h"
#include "script/globalfunctions.h"

namespace {

using namespace wintest;

// The ids start as DISPID_UNKNOWN so that Call can tell a name that was not resolved and skip the
// run.
struct Page {
  HWND window = nullptr;
  CZELDispatchEx* object = nullptr;
  DISPID rect = DISPID_UNKNOWN;
  DISPID version = DISPID_UNKNOWN;
};

// The page is built on the first call and kept for the rest of the process, so both benchmarks
// invoke the same object. The order matters: the entry exists before the container opens its URL,
// and the page is ready before the object is made for its window.
Page& Shared() {
  static Page page = [] {
    Page p;
    SetUpProcess();
    Entry("bench\\call.htm", "<html><body>call</body></html>");
    ZELIBCCreate("bench", "Calls", Url("bench\\call.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0,
                 &p.window, {}, {});
    WaitReady(p.window);
    p.object = CZELDispatchEx::Create(u"ZELCC", ContainerOf(p.window)->window, ZELCCGetDispID, ZELCCInvokeCore,
                                      ZELDISPATCH_NAMES);
    // The names are resolved once here, so the timed loop measures InvokeEx without the name
    // look-up.
    for (auto [name, id] : {std::pair{u"ZELGetContainerRect", &p.rect}, std::pair{u"ZELGetVersion", &p.version}}) {
      LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
      p.object->GetIDsOfNames(IID_NULL, names, 1, 0, id);
    }
    return p;
  }();
  return page;
}

void Call(benchmark::State& state, DISPID id) {
  Page& page = Shared();
  if (id == DISPID_UNKNOWN) {
    state.SkipWithError("the name is not registered");
    return;
  }
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  for (auto _ : state) {
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = page.object->InvokeEx(id, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(hr);
    // Each result is released within its iteration so that nothing it holds piles up. That cost is
    // part of both timings.
    VariantClear(&result);
  }
}

void BM_GetContainerRectThroughTheChain(benchmark::State& state) {
  // Shared() is evaluated as an argument, so the page is built before the timed loop starts.
  Call(state, Shared().rect);
}
void BM_GetVersionOnTheSameObject(benchmark::State& state) {
  Call(state, Shared().version);
}

BENCHMARK(BM_GetVersionOnTheSameObject);
BENCHMARK(BM_GetContainerRectThroughTheChain);

}  // namespace
