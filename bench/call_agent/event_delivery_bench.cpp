// SIP events from the SIP side's thread to a page handler on the page's own thread: events per
// second and p50/p99 latency of SIPInvokeEvent through the ZELSIP delivery (a new ZELSIP object,
// the code and two further arguments, waited for, the answer read as an action code), with and
// without the "SIP:Event" trace records. Reference in the same run: the bare ZELDeliverAPC of a
// trivial page function across the same two threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "browser/delivery.h"
#include "browser/pagehost.h"
#include "browser/scriptclasses.h"
#include "call/zelsip/event_calls.h"
#include "call/zelsip/zelsip.h"
#include "sip/listener.h"

using namespace bridgetest;

namespace {

const char kPage[] =
    "<script>var n = 0; function tick(a) { ++n; return n; }"
    "function ZELOnSIPInvite(s, code, a, b) { ++n; return 8193; }</script>";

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

void BM_SIPEventToPage(benchmark::State& state) {
  BridgeSetUp();
  PageThread page("events", kPage);
  eventtest::Install();
  SIPTransactionPtr account;
  page.Run([&] {
    ZELSIPRegisterClass();
    ZELRegisterScriptClasses(page.container()->shared_from_this());
    page.container()->Eval("var account = new ZELSIP();");
    ZELSIPVisitObjects([&](CZELDispatchEx* object) {
      SIPTransactionPtr t = LockedPtrFromScriptObject(object);
      if (t.IsSet() && ZELSIPAccountOwnerWindow(t) == page.window()) account = t;
    });
  });
  if (!account.IsSet()) {
    state.SkipWithError("no account");
    return;
  }
  SIPSetRegisterResult(account, 1);
  const DWORD flags = state.range(0) ? 0 : eventtest::kNoTrace;
  Latencies latencies;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const INT32 result = eventtest::Raise(account, "ZELOnSIPInvite", 1, flags);
    latencies.Add(std::chrono::steady_clock::now() - start);
    if (result != eventtest::kContinue) state.SkipWithError("event not delivered");
  }
  latencies.Report(state);
  state.SetItemsProcessed(state.iterations());
  SIPSetRegisterResult(account, 0);
  page.Run([&] { page.container()->Eval("account = null;"); });
  SIPDestroyTransaction(account);
  eventtest::Uninstall();
}
BENCHMARK(BM_SIPEventToPage)->Arg(0)->ArgName("trace")->UseRealTime();
BENCHMARK(BM_SIPEventToPage)->Arg(1)->ArgName("trace")->UseRealTime();

// Reference: the bare delivery of a trivial page function between the same two threads.
void BM_BareDeliverAPC(benchmark::State& state) {
  BridgeSetUp();
  PageThread page("bare", kPage);
  Latencies latencies;
  for (auto _ : state) {
    VARIANT result;
    VariantInit(&result);
    const auto start = std::chrono::steady_clock::now();
    const DWORD code = ZELDeliverAPC(page.window(), "tick", nullptr, nullptr, nullptr, &result, ZELAPC_NOCALLER,
                                     nullptr, 0, nullptr);
    latencies.Add(std::chrono::steady_clock::now() - start);
    if (code != 0) state.SkipWithError("delivery failed");
    VariantClear(&result);
  }
  latencies.Report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareDeliverAPC)->UseRealTime();

}  // namespace
