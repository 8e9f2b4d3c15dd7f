// Delivery to page script from another thread: post -> run -> answer latency (p50, p99) and rate
// with a trivial page function, with an object argument (a trip through the interface table), and
// coalesced bursts. References in the same run: a bare PostMessage/GetMessage round trip between
// the same two threads, and a direct IDispatchEx::InvokeEx of the same page function on its thread.
#include <benchmark/benchmark.h>
#include <platform/clock.h>
#include <platform/windowing.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "pagehost.h"

using namespace bridgetest;

namespace {

const char kPage[] = "<script>var n = 0; function tick(a) { ++n; return n; }</script>";

// Latency percentiles of the timed iterations, in microseconds.
class Latencies {
 public:
  void Add(std::chrono::steady_clock::duration d) {
    samples_.push_back(std::chrono::duration<double, std::micro>(d).count());
  }
  void Report(benchmark::State& state) {
    if (samples_.empty()) return;
    std::sort(samples_.begin(), samples_.end());
    state.counters["p50_us"] = samples_[samples_.size() / 2];
    state.counters["p99_us"] = samples_[std::min(samples_.size() - 1, samples_.size() * 99 / 100)];
  }

 private:
  std::vector<double> samples_;
};

void BM_DeliverAcrossThreads(benchmark::State& state) {
  BridgeSetUp();
  PageThread page("bench", kPage);
  const bool withObject = state.range(0) != 0;
  CZELDispatchEx* object = CZELDispatchEx::Create(u"ZELArg", nullptr, nullptr, nullptr, ZELDISPATCH_INSTANCE);
  Latencies latencies;
  for (auto _ : state) {
    VARIANT argument, result;
    VariantInit(&argument);
    VariantInit(&result);
    if (withObject) VariantFromDispatch(&argument, static_cast<IDispatchEx*>(object));
    const auto start = std::chrono::steady_clock::now();
    const DWORD code = ZELDeliverAPC(page.window(), "tick", nullptr, nullptr, withObject ? &argument : nullptr,
                                     &result, ZELAPC_NOCALLER, nullptr, 0, nullptr);
    latencies.Add(std::chrono::steady_clock::now() - start);
    if (code != 0) state.SkipWithError("delivery failed");
    VariantClear(&result);
  }
  latencies.Report(state);
  state.SetItemsProcessed(state.iterations());
  object->Release();
}
BENCHMARK(BM_DeliverAcrossThreads)->Arg(0)->ArgName("object")->UseRealTime();
BENCHMARK(BM_DeliverAcrossThreads)->Arg(1)->ArgName("object")->UseRealTime();

// 100 coalescing deliveries without waiting, then one waited for: every one is posted and run.
// With a frozen slot (the second argument) the burst collapses into the first and the latest.
void BM_DeliverCoalescedBurst(benchmark::State& state) {
  BridgeSetUp();
  PageThread page("burst", kPage);
  const DWORD freeze = state.range(0) ? ZELAPC_FREEZE : 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i)
      ZELDeliverAPC(page.window(), "tick", nullptr, nullptr, nullptr, nullptr,
                    ZELAPC_COALESCE | ZELAPC_NOCALLER | freeze, nullptr, 0, nullptr);
    if (freeze) ZELUnfreezeAPC("tick", page.container()->Id());
    if (freeze) ZELUnfreezeAPC("tick", page.container()->Id());
    ZELDeliverAPC(page.window(), "tick", nullptr, nullptr, nullptr, nullptr, ZELAPC_NOCALLER, nullptr, 0, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * 101);
}
BENCHMARK(BM_DeliverCoalescedBurst)->Arg(0)->ArgName("frozen")->UseRealTime();
BENCHMARK(BM_DeliverCoalescedBurst)->Arg(1)->ArgName("frozen")->UseRealTime();

// Reference: a message to the page thread's window whose answer is posted back to this thread.
void BM_PostMessageRoundTrip(benchmark::State& state) {
  BridgeSetUp();
  PageThread page("roundtrip", kPage);
  const DWORD self = GetCurrentThreadId();
  constexpr UINT kAnswer = WM_USER + 78;
  std::function<void()> answer = [self] { PostThreadMessageA(self, kAnswer, 0, 0); };
  Latencies latencies;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    PostMessageA(page.window(), kRunMessage, 0, reinterpret_cast<LPARAM>(&answer));
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0 && message.message != kAnswer) DispatchMessageA(&message);
    latencies.Add(std::chrono::steady_clock::now() - start);
  }
  latencies.Report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostMessageRoundTrip)->UseRealTime();

// Reference: the page function called directly on its own thread, and delivered there (inline).
void BM_PageFunctionOnItsThread(benchmark::State& state) {
  BridgeSetUp();
  PageThread page("direct", kPage);
  const bool delivered = state.range(0) != 0;
  page.Run([&] {
    IHTMLDocument2* document = page.container()->Document();
    IDispatch* script = nullptr;
    document->get_Script(&script);
    IDispatchEx* global = nullptr;
    script->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&global));
    BSTR name = SysAllocString(u"tick");
    DISPID id = DISPID_UNKNOWN;
    global->GetDispID(name, fdexNameCaseSensitive, &id);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (auto _ : state) {
      VARIANT result;
      VariantInit(&result);
      if (delivered) {
        ZELDeliverAPC(page.window(), "tick", nullptr, nullptr, nullptr, &result, ZELAPC_NOCALLER, nullptr, 0, nullptr);
      } else {
        global->InvokeEx(id, 0x0800, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
      }
      VariantClear(&result);
    }
    SysFreeString(name);
    global->Release();
    script->Release();
    document->Release();
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageFunctionOnItsThread)->Arg(0)->ArgName("delivered")->UseRealTime();
BENCHMARK(BM_PageFunctionOnItsThread)->Arg(1)->ArgName("delivered")->UseRealTime();

}  // namespace
