// An event raised on a container's "ZELIBC" object and fanned out to 1, 10 and 100 listeners (the
// same page function registered that often), beside one plain delivery of that function in the
// same run.
#include <benchmark/benchmark.h>

#include <string>

#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "fixture.h"

namespace {

using namespace wintest;

struct Page {
  // Loads the page, attaches the script object to the container's window and fetches onPing once.
  // The page and browser pointers are needed only for that fetch, so they are released here, while
  // function stays held for later registrations and runs.
  Page() {
    SetUpProcess();
    Entry("bench\\fanout.htm", "<html><head><script>var n = 0; function onPing(o, x) { n += x; return n; }"
                               "</script></head><body>x</body></html>");
    const std::string url = Url("bench\\fanout.htm");
    ZELIBCCreate("bench", "bench", url.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window, {}, {});
    WaitReady(window);
    container = ContainerOf(window);
    object = ZELIBCCreateScriptObject(container);
    // The cast goes through IDispatchEx to name one particular IUnknown base of the object.
    SetPropA(container->window, "CZELBASEBEHAVIOR::ZELInitialize", static_cast<IUnknown*>(static_cast<IDispatchEx*>(object)));
    IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer);
    IDispatchEx* page = GetBrowserWindowDispatchEx(browser);
    VariantInit(&function);
    ZELDispatchExGetProperty(page, u"onPing", &function);
    page->Release();
    browser->Release();
  }
  // Tops the registrations up to count, using the running number as each one's key. Runs with 1,
  // 10 and 100 add 1, 9 and 90 listeners, and a smaller count later would remove none.
  void Listeners(int count) {
    for (; registered < count; ++registered)
      ZELRegisterEventSink(object->Members()->Listeners(), registered, reinterpret_cast<ULONG_PTR>(container->window),
                           u"ping", &function);
  }
  HWND window = nullptr;
  ZELContainerPtr container;
  CZELDispatchEx* object = nullptr;
  VARIANT function;
  int registered = 0;
};

Page& TheFanOutPage() {
  // The page is shared by both benchmarks and lives until the process ends, so the listeners
  // already registered carry over from run to run.
  static Page page;
  return page;
}

void BM_FanOut(benchmark::State& state) {
  Page& page = TheFanOutPage();
  page.Listeners(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // DISPPARAMS holds arguments in reverse order: args[1] is the first one, the event name
    // "ping", and args[0] is the second, the number 1.
    VARIANT args[2];
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(u"ping");
    args[0].vt = VT_I4;
    args[0].lVal = 1;
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT answers;
    VariantInit(&answers);
    benchmark::DoNotOptimize(ZELFireObjectEvent(page.object, &params, &answers));
    // The answers are cleared in each iteration, and the name's string is freed here because this
    // loop allocated it.
    VariantClear(&answers);
    SysFreeString(args[1].bstrVal);
  }
  // One item is one listener, so 100 listeners count as 100 items per iteration and the item rates
  // of the three runs can be compared.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Listeners only grow: the runs go from 1 to 100.
BENCHMARK(BM_FanOut)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// The reference: one delivery of the same function by name.
void BM_PlainDelivery(benchmark::State& state) {
  // This uses the same container and page function as BM_FanOut. The argument array is built and
  // destroyed inside the loop, just as the fan-out builds its arguments in each iteration, so both
  // timings include that preparation.
  Page& page = TheFanOutPage();
  for (auto _ : state) {
    JSARRAY arguments;
    JSArrayInit(&arguments);
    JSArrayPushInt(&arguments, 1);
    benchmark::DoNotOptimize(
        ZELDeliverAPCEx(page.container->window, "onPing", &arguments, nullptr, ZELAPC_ARRAY, nullptr, 0, nullptr, nullptr));
    JSArrayDestroy(&arguments);
  }
}
BENCHMARK(BM_PlainDelivery)->Unit(benchmark::kMicrosecond);

}  // namespace
