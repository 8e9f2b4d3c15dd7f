// A page's list element of 10,000 and 100,000 items driven through its script object (the list's
// Invoke routine): "AddItem", "SortItems" with the page's comparison function (numbers, and the
// items' texts compared in the page) and a full repaint after scrolling to the middle with the
// program's item painting. The same operations on the platform list used directly are
// BM_ListViewInsert, BM_ListViewSortByCallback and BM_ListViewRepaint of this run.
#include <benchmark/benchmark.h>
#include <platform/commctrl.h>
#include <platform/oleauto.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../tests/controls/listpage.h"
#include "../ratio.h"

namespace {

// The page with the list, made once per process.
struct Page {
  HWND window = nullptr;
  HWND list = nullptr;
  IDispatchEx* object = nullptr;
  ZELContainerPtr container;
};

Page& ListPage() {
  static Page page = [] {
    Page p;
    behaviortest::SetUpBehaviors();
    listtest::InstallControls();
    p.window = behaviortest::OpenPage(
        "bench\\list.htm",
        "<html><body style=\"margin:0\">"
        "<div id=\"list\" style=\"behavior:url(#default#ZELListView);width:600px;height:440px\"></div>"
        "<script>var list = document.getElementById('list');"
        // The platform benchmark's scrambled order, on the item ids.
        "function scrambled(a, b) { var x = (a * 7919) % 10000, y = (b * 7919) % 10000;"
        " return x < y ? -1 : x > y ? 1 : 0; }"
        "function byText(a, b) { var x = list.GetItemCustomParam(a), y = list.GetItemCustomParam(b);"
        " return x < y ? -1 : x > y ? 1 : 0; }"
        "</script></body></html>");
    // Shown, so that a repaint paints (the platform list's parent is visible too).
    if (p.window) ShowWindow(p.window, SW_SHOWNA);
    p.container = wintest::ContainerOf(p.window);
    ZELBehavior* behavior = behaviortest::Find(p.container, "list");
    if (behavior) {
      p.list = behavior->window;
      p.object = behavior->inner;
      static_cast<IElementBehavior*>(behavior)->Release();
    }
    wintest::Eval(p.container, "list.SetMode(1); list.AddColumn(0, 'Name', 200); ''");
    return p;
  }();
  return page;
}

VARIANT Int(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// Calls a list method with the arguments in script order (reversed for DISPPARAMS).
HRESULT Call(DISPID id, std::initializer_list<VARIANT> arguments) {
  std::vector<VARIANT> reversed(arguments.begin(), arguments.end());
  std::reverse(reversed.begin(), reversed.end());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = ListPage().object->InvokeEx(id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  VariantClear(&result);
  for (VARIANT& v : reversed) VariantClear(&v);
  return hr;
}

constexpr DISPID kAddItem = 601009, kDeleteItem = 601011, kSortItems = 601019;

void Fill(int count) {
  Call(kDeleteItem, {Int(-1)});
  char16_t text[32];
  for (int i = 0; i < count; ++i) {
    const std::string name = "Item number " + std::to_string(i);
    size_t n = 0;
    for (char c : name) text[n++] = static_cast<char16_t>(c);
    text[n] = 0;
    // The custom text is the item's text: the page's text comparison reads it back.
    Call(kAddItem, {Int(i), Text(text), Text(u""), Text(u""), Text(text), Int(0), Int(0)});
  }
}

void BM_PageListAddItem(benchmark::State& state) {
  if (!ListPage().object) {
    state.SkipWithError("the page's list did not come up");
    return;
  }
  for (auto _ : state) {
    Fill(static_cast<int>(state.range(0)));
    state.PauseTiming();
    Call(kDeleteItem, {Int(-1)});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PageListAddItem)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

void Sort(benchmark::State& state, const char16_t* function) {
  if (!ListPage().object) {
    state.SkipWithError("the page's list did not come up");
    return;
  }
  Fill(static_cast<int>(state.range(0)));
  for (auto _ : state) Call(kSortItems, {Text(function)});
  Call(kDeleteItem, {Int(-1)});
}

void BM_PageListSortItemsByPageFunction(benchmark::State& state) {
  Sort(state, u"scrambled");
}
BENCHMARK(BM_PageListSortItemsByPageFunction)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PageListSortItemsByTextInThePage(benchmark::State& state) {
  Sort(state, u"byText");
}
// The page function's sort beside the list's own sort with a native comparison (10,000 items).
ZELCC_BENCH_RATIO(BM_PageListSortItemsByPageFunction, BM_ListViewSortByCallback, 20);

BENCHMARK(BM_PageListSortItemsByTextInThePage)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PageListRepaintAfterScrolling(benchmark::State& state) {
  Page& page = ListPage();
  if (!page.object) {
    state.SkipWithError("the page's list did not come up");
    return;
  }
  Fill(static_cast<int>(state.range(0)));
  SendMessageA(page.list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(state.range(0) / 2), FALSE);
  for (auto _ : state) {
    InvalidateRect(page.list, nullptr, TRUE);
    UpdateWindow(page.list);
  }
  Call(kDeleteItem, {Int(-1)});
}
BENCHMARK(BM_PageListRepaintAfterScrolling)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
