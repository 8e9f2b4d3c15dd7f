// Top-level windows opened by page script: ZELNewWindow from the call to the completed page of the
// new window, beside the same page shown by the browser object in a bare platform window (client
// site, in-place activation, Navigate2 to DocumentComplete), in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/variants.h"
#include "browser/ibcobject.h"
#include "fixture.h"
#include "html/browser_host.h"
#include "windows/windowfunctions.h"

namespace {

using namespace wintest;

constexpr char kPage[] =
    "<html><head><title>Bench</title><script>var x = 1;</script></head>"
    "<body><p>text</p><div style='width:200px;height:100px;background:#c0c0ff'>box</div></body></html>";

VARIANT Int(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT Str(const std::string& text) {
  VARIANT v;
  VariantFromAnsi(&v, text.c_str());
  return v;
}

void BM_NewWindowToDocumentComplete(benchmark::State& state) {
  SetUpProcess();
  Entry("bench\\caller.htm", "<html><body>caller</body></html>");
  Entry("bench\\opened.htm", kPage);
  HWND caller = nullptr;
  ZELIBCCreate("caller", "caller", Url("bench\\caller.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0,
               &caller, {}, {});
  if (!caller || !WaitReady(caller)) {
    state.SkipWithError("the calling page did not complete");
    return;
  }
  CZELDispatchEx* object = CZELDispatchEx::Create(u"ZELCC", ContainerOf(caller)->window, ZELDispatchForwardGetDispID,
                                                  ZELCCInvokeWindows, ZELDISPATCH_NAMES);
  const std::string location = Url("bench\\opened.htm");
  for (auto _ : state) {
    // Script order: parent, location, title, x, y, width, height, reserved, argument, name, skin,
    // open flags, friend options; DISPPARAMS hold them last first.
    std::vector<VARIANT> arguments = {Int(0), Str(location), Str("Bench"), Int(-1), Int(-1), Int(320), Int(200),
                                      Int(0), Int(0),        Str("bench"), Str(""), Int(0),  Str("")};
    std::vector<VARIANT> block(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{block.data(), nullptr, static_cast<UINT>(block.size()), 0};
    VARIANT result;
    VariantInit(&result);
    object->Invoke(DISPID_ZELNEWWINDOW, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    ZELContainerPtr opened;
    if (result.vt & VT_ARRAY) {
      LONG i = 1;
      VARIANT item;
      VariantInit(&item);
      if (SUCCEEDED(SafeArrayGetElement(result.parray, &i, &item))) ZELBaseContainerFromVariant(&opened, item);
      VariantClear(&item);
    }
    HWND window = opened.IsSet() ? GetTopLevelWindowExt(opened->window) : nullptr;
    if (!window || !WaitReady(window)) state.SkipWithError("the new window did not complete its page");
    state.PauseTiming();
    VariantClear(&result);
    for (VARIANT& v : arguments) VariantClear(&v);
    opened.Release();
    if (window) DestroyWindow(window);
    state.ResumeTiming();
  }
  object->Release();
  DestroyWindow(caller);
}
BENCHMARK(BM_NewWindowToDocumentComplete)->Unit(benchmark::kMillisecond);

void BM_BareBrowserWindowToDocumentComplete(benchmark::State& state) {
  SetUpProcess();
  Entry("bench\\opened.htm", kPage);
  const std::string location = Url("bench\\opened.htm");
  for (auto _ : state) {
    auto* host = new browser_test::Host;
    host->Embed();
    if (!host->Go(location)) state.SkipWithError("the bare browser did not complete its page");
    state.PauseTiming();
    delete host;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareBrowserWindowToDocumentComplete)->Unit(benchmark::kMillisecond);

}  // namespace
