// Element behaviors at work: 10,000 mouse over/out pairs fired on an element whose "ZELButton"
// behavior's sink turns them into states and repaints, beside the same events on a plain element;
// and a page of 1,000 "ZELButton" elements from container creation to the completed page (factory,
// content ready, document ready, sink advise), beside the same page without the behavior line.
#include <benchmark/benchmark.h>
#include <platform/oleauto.h>

#include <string>

#include "behaviors/behavior.h"
#include "browser/ibc.h"
#include "browser/lookups.h"
#include "fixture.h"

namespace {

using namespace wintest;

// Measures what an attached behavior adds to event handling and to page loading, each time against
// a reference that runs the same code without it. Both benchmark bodies register the behaviors
// once per process, write a page with Entry(), open it in a container window and wait until it is
// ready. OverOutPairs() then fires events at one element found by id, while PageOfButtons() times
// the opening itself and creates a new window in each iteration. A page that fails to complete is
// reported as an error instead of a time.
void SetUp() {
  SetUpProcess();
  static const bool registered = [] {
    ZELRegisterBehaviors();
    return true;
  }();
  (void)registered;
}

// The element of the id in the container's page (AddRef'd), or null.
IHTMLElement3* ElementById(const ZELContainerPtr& container, const char16_t* id) {
  // Each interface is released as soon as the next one has been asked for, so the returned element
  // is the only reference left, and the caller must release it.
  IHTMLDocument2* document = ZELGetContainerDocument(container);
  if (!document) return nullptr;
  IHTMLDocument3* third = nullptr;
  document->QueryInterface(IID_IHTMLDocument3, reinterpret_cast<void**>(&third));
  document->Release();
  if (!third) return nullptr;
  IHTMLElement* element = nullptr;
  BSTR name = SysAllocString(id);
  third->getElementById(name, &element);
  SysFreeString(name);
  third->Release();
  IHTMLElement3* out = nullptr;
  if (element) {
    element->QueryInterface(IID_IHTMLElement3, reinterpret_cast<void**>(&out));
    element->Release();
  }
  return out;
}

// Both elements stand on the same page, so the id passed in is the only difference between the two
// benchmarks that call this.
void OverOutPairs(benchmark::State& state, const char16_t* id) {
  SetUp();
  Entry("bench\\sink.htm",
        "<html><body><div id=\"button\" style=\"behavior:url(#default#ZELButton);width:80px;height:20px\">b</div>"
        "<div id=\"plain\" style=\"width:80px;height:20px\">p</div></body></html>");
  const std::string page = Url("bench\\sink.htm");
  HWND window = nullptr;
  const LONG position[4] = {0, 0, 320, 240};
  ZELIBCCreate("bench", "bench", page.c_str(), position, nullptr, nullptr, WB_ALLOWSZEL, 0, &window, {}, {});
  if (!window || !WaitReady(window)) {
    state.SkipWithError("the page did not complete");
    return;
  }
  IHTMLElement3* element = ElementById(ContainerOf(window), id);
  if (!element) {
    state.SkipWithError("no element");
    DestroyWindow(window);
    return;
  }
  BSTR over = SysAllocString(u"onmouseover");
  BSTR out = SysAllocString(u"onmouseout");
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      VARIANT_BOOL done = VARIANT_FALSE;
      element->fireEvent(over, nullptr, &done);
      element->fireEvent(out, nullptr, &done);
    }
    // The clock stands still while the queue is pumped, so the timed part holds the firing of the
    // events but not the painting that follows from it.
    state.PauseTiming();
    PumpUntil([] { return false; }, 0);  // the repaints the events asked for
    state.ResumeTiming();
  }
  // Counts single events, not pairs: 10,000 rounds of one over and one out make 20,000 per
  // iteration.
  state.SetItemsProcessed(state.iterations() * 20000);
  SysFreeString(over);
  SysFreeString(out);
  element->Release();
  DestroyWindow(window);
}

void BM_SinkOverOutPairs(benchmark::State& state) {
  OverOutPairs(state, u"button");
}
BENCHMARK(BM_SinkOverOutPairs)->Unit(benchmark::kMillisecond);

void BM_PlainElementOverOutPairsReference(benchmark::State& state) {
  OverOutPairs(state, u"plain");
}
BENCHMARK(BM_PlainElementOverOutPairsReference)->Unit(benchmark::kMillisecond);

void PageOfButtons(benchmark::State& state, bool withBehavior) {
  SetUp();
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "<span class=\"b\">" + std::to_string(i) + "</span>";
  // The reference page keeps an empty style element, so the two pages differ in the rule and not
  // in their structure.
  const std::string style =
      withBehavior ? "<style>.b { behavior: url(#default#ZELButton); }</style>" : "<style></style>";
  const std::string name = withBehavior ? "bench\\buttons.htm" : "bench\\plain.htm";
  Entry(name, "<html><head>" + style + "</head><body>" + body + "</body></html>");
  const std::string page = Url(name);
  for (auto _ : state) {
    HWND window = nullptr;
    ZELIBCCreate("bench", "bench", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window, {}, {});
    if (!window || !WaitReady(window)) state.SkipWithError("the container did not complete its page");
    // The check and the closing of the window are left out of the time, which covers creation up
    // to the ready page.
    state.PauseTiming();
    if (withBehavior) {
      const ZELContainerPtr container = ContainerOf(window);
      // A container that is not set or has no list counts as 0, so a page whose behaviors did not
      // attach is reported as an error and not as a fast load.
      const LONG count =
          container.IsSet() && container->behaviors.list ? LockedListGetCount(container->behaviors.list) : 0;
      if (count < 1000) state.SkipWithError("the buttons did not all get their behavior");
    }
    DestroyWindow(window);
    state.ResumeTiming();
  }
}

void BM_PageOf1000Buttons(benchmark::State& state) {
  PageOfButtons(state, true);
}
BENCHMARK(BM_PageOf1000Buttons)->Unit(benchmark::kMillisecond);

void BM_PageOf1000PlainSpansReference(benchmark::State& state) {
  PageOfButtons(state, false);
}
BENCHMARK(BM_PageOf1000PlainSpansReference)->Unit(benchmark::kMillisecond);

}  // namespace
