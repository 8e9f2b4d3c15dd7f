// A list view of 10,000 and 100,000 items and a tree view of 10,000 items: the list's insertion,
// callback sort and full repaint, the tree's expansion of everything and repaint; beside them,
// std::sort of the same lParams with the same comparator and the same rows drawn directly with
// DrawTextA. (listscript_bench.cpp runs the same list operations through a page's list element.)
#include <benchmark/benchmark.h>
#include <platform/commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Besides being the smaller list size, this is the modulus in Compare, so changing it changes the
// sort order as well as the amount of work.
constexpr int kItems = 10000;

// The key is lParam * 7919 modulo 10,000: item 1 gets 7919 and item 2 gets 5838, so item 2 sorts
// before item 1. 7919 shares no factor with 10,000, so the lParams 0 to 9,999 all get different
// keys.
int CALLBACK Compare(LPARAM a, LPARAM b, LPARAM) {
  // A scrambled order, so the sort has work to do.
  const auto key = [](LPARAM v) { return (v * 7919) % kItems; };
  // Zero comes back only for equal keys. In the 100,000-item list that happens for lParams a
  // multiple of 10,000 apart, such as 1 and 10,001.
  return key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0;
}

HWND Parent() {
  // The static initializer registers the class and creates the window on the first call only;
  // later calls return the same handle. The window is visible because a child of a hidden parent
  // would get no paint.
  static HWND parent = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "BenchControlsParent";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "BenchControlsParent", "", WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
  }();
  return parent;
}

HWND MakeList() {
  HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 600, 440, Parent(), nullptr,
                              nullptr, nullptr);
  // Report view shows its rows under columns, so the list needs one before its items can be seen.
  // The cast is there because pszText is not const, though an insertion only reads it.
  LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH, 0, 200, const_cast<char*>("Name"), 0, 0, 0, 0, 0, 0, 0};
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
  return list;
}

void Fill(HWND list, int count = kItems) {
  char text[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "Item number %d", i);
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = i;
    item.pszText = text;
    // The sort hands these values to Compare, not indexes or texts, so each item must carry its
    // own number here.
    item.lParam = i;
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  }
}

void BM_ListViewInsert(benchmark::State& state) {
  for (auto _ : state) {
    HWND list = MakeList();
    Fill(list, static_cast<int>(state.range(0)));
    // Destroying the list stays out of the timing, while creating it is part of each measured
    // pass.
    state.PauseTiming();
    DestroyWindow(list);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ListViewInsert)->Arg(kItems)->Arg(10 * kItems)->Unit(benchmark::kMillisecond);

void BM_ListViewSortByCallback(benchmark::State& state) {
  HWND list = MakeList();
  Fill(list, static_cast<int>(state.range(0)));
  // Compare travels in the LPARAM; the zero WPARAM becomes its unused third argument.
  for (auto _ : state) SendMessageA(list, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(Compare));
  DestroyWindow(list);
}
BENCHMARK(BM_ListViewSortByCallback)->Arg(kItems)->Arg(10 * kItems)->Unit(benchmark::kMillisecond);

void BM_ReferenceStdSortOfParams(benchmark::State& state) {
  std::vector<LPARAM> params(kItems);
  for (int i = 0; i < kItems; ++i) params[static_cast<size_t>(i)] = i;
  for (auto _ : state) {
    // Each pass sorts a new copy, so it always starts from ascending values; the copying is timed
    // too.
    std::vector<LPARAM> copy = params;
    // The algorithm wants a less-than predicate, so the three-way result is tested for being
    // negative.
    std::stable_sort(copy.begin(), copy.end(), [](LPARAM a, LPARAM b) { return Compare(a, b, 0) < 0; });
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_ReferenceStdSortOfParams)->Unit(benchmark::kMillisecond);

void BM_ListViewRepaint(benchmark::State& state) {
  HWND list = MakeList();
  Fill(list, static_cast<int>(state.range(0)));
  // Scrolled to the middle, as the page lists' repaint is measured.
  SendMessageA(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(state.range(0) / 2), FALSE);
  for (auto _ : state) {
    // Invalidation only marks the area; UpdateWindow then sends the paint at once, which keeps the
    // drawing inside the timed pass.
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
  }
  DestroyWindow(list);
}
BENCHMARK(BM_ListViewRepaint)->Arg(kItems)->Arg(10 * kItems)->Unit(benchmark::kMillisecond);

// The rows a repaint shows, drawn straight onto the same window with DrawTextA.
void BM_ReferenceDrawTextRows(benchmark::State& state) {
  HWND list = MakeList();
  // 440 / 17 rounds down to 25 rows.
  const int rows = 440 / 17;
  for (auto _ : state) {
    HDC dc = GetDC(list);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT all{0, 0, 600, 440};
    FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
    char text[32];
    for (int i = 0; i < rows; ++i) {
      std::snprintf(text, sizeof text, "Item number %d", i);
      // Rows are 17 pixels high and start at 20: row 0 spans 20 to 37 and row 24 spans 428 to 445,
      // its end clipped by the 440-pixel window.
      RECT r{2, 20 + i * 17, 200, 37 + i * 17};
      DrawTextA(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    ReleaseDC(list, dc);
  }
  DestroyWindow(list);
}
BENCHMARK(BM_ReferenceDrawTextRows)->Unit(benchmark::kMillisecond);

HWND MakeTree() {
  HWND tree = CreateWindowExA(0, WC_TREEVIEWA, "", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, 0,
                              0, 600, 440, Parent(), nullptr, nullptr, nullptr);
  // 100 branches of 99 leaves.
  char text[32];
  for (int b = 0; b < 100; ++b) {
    std::snprintf(text, sizeof text, "Branch %d", b);
    TVINSERTSTRUCTA in{};
    in.hParent = TVI_ROOT;
    in.hInsertAfter = TVI_LAST;
    in.item.mask = TVIF_TEXT;
    in.item.pszText = text;
    // The message returns the new item's handle, which the leaves need as their parent.
    auto branch = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
    // The same structure now serves the leaves; its text pointer still refers to the buffer, which
    // is rewritten before each insertion.
    in.hParent = branch;
    for (int l = 0; l < 99; ++l) {
      std::snprintf(text, sizeof text, "Leaf %d.%d", b, l);
      SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in));
    }
  }
  return tree;
}

void BM_TreeViewExpandAll(benchmark::State& state) {
  HWND tree = MakeTree();
  for (auto _ : state) {
    // Only the top level is walked, from the root item through its siblings until a null handle;
    // leaves have no children to expand.
    for (auto b = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); b;
         b = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(b))))
      SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(b));
    // Collapsing every branch again, untimed, gives the next pass a closed tree to expand.
    state.PauseTiming();
    for (auto b = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); b;
         b = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(b))))
      SendMessageA(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(b));
    state.ResumeTiming();
  }
  DestroyWindow(tree);
}
BENCHMARK(BM_TreeViewExpandAll)->Unit(benchmark::kMillisecond);

void BM_TreeViewRepaintExpanded(benchmark::State& state) {
  HWND tree = MakeTree();
  // Expanded once before timing, so the loop measures painting alone.
  for (auto b = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); b;
       b = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(b))))
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(b));
  for (auto _ : state) {
    InvalidateRect(tree, nullptr, TRUE);
    UpdateWindow(tree);
  }
  DestroyWindow(tree);
}
BENCHMARK(BM_TreeViewRepaintExpanded)->Unit(benchmark::kMillisecond);

}  // namespace
