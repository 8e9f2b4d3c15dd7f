// A page tree of 10,000 items (100 branches of 99 children) with the program's own item drawing:
// every branch expanded through the tree code (expand events, spacer) and collapsed again, and a
// full repaint with every line drawn by the program. The plain platform tree of the same shape
// (BM_TreeViewExpandAll, BM_TreeViewRepaintExpanded) runs beside it in the same program. The
// tree's skin has a marks strip, so every branch line draws its expander cell.
#include <benchmark/benchmark.h>
#include <platform/commctrl.h>
#include <platform/gdi.h>

#include <cstdio>
#include <cstring>

#include "../ratio.h"
#include "controls/treeview.h"
#include "windows/windowservices.h"

namespace {

constexpr int kBranches = 100;
constexpr int kChildren = 99;

// A behavior with no element: the tree's events go nowhere, its drawing runs in full.
class BenchBehavior final : public CZELBehavior {};

BenchBehavior* Behavior() {
  static BenchBehavior* behavior = new BenchBehavior;
  return behavior;
}

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    return TreeViewNotify(Behavior(), header, window);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A skin whose marks strip holds three 16-pixel cells, given to every window that asks.
BOOL MarksSkin(HWND, ZELSkinPtr* skin) {
  static ZELSkinPtr marks = [] {
    ZELSkinPtr made;
    ZELBASESKIN* s = LockedSkinCreate(&made);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 48;
    info.bmiHeader.biHeight = -16;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP strip = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (strip && bits) std::memset(bits, 0x80, 48 * 16 * 4);
    ZELBitmapSetHandle(s->imageList.bitmap.InitNew(), strip);
    s->imageList.width = s->imageList.height = 16;
    return made;
  }();
  *skin = marks;
  return TRUE;
}

HWND Parent() {
  static HWND parent = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "BenchPageTreeParent";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "BenchPageTreeParent", "", WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                           nullptr);
  }();
  return parent;
}

HWND MakePageTree() {
  ZELWindowServices services = ZELGetWindowServices();
  services.behaviorSkin = MarksSkin;
  ZELSetWindowServices(&services);
  HWND tree = CreateWindowExA(0, WC_TREEVIEWA, "", WS_CHILD | WS_VISIBLE, 0, 0, 600, 440, Parent(), nullptr, nullptr,
                              nullptr);
  TreeViewReset(tree);
  char text[48];
  for (int b = 0; b < kBranches; ++b) {
    auto* record = new ZELTVItem;
    record->integralHeight = 18;
    std::snprintf(text, sizeof text, "Group [b]%d[/b]", b);
    HTREEITEM branch = TreeViewInsertItem(text, tree, nullptr, TVI_LAST, record);
    for (int c = 0; c < kChildren; ++c) {
      auto* child = new ZELTVItem;
      child->integralHeight = 18;
      std::snprintf(text, sizeof text, "Contact %d of group %d", c, b);
      TreeViewInsertItem(text, tree, branch, TVI_LAST, child);
    }
  }
  return tree;
}

void ForEachBranch(HWND tree, UINT action) {
  HTREEITEM root = TreeViewGetRoot(tree);
  for (auto b = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(root)));
       b; b = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(b))))
    TreeViewExpandItem(tree, b, action);
}

void BM_PageTreeExpandAll(benchmark::State& state) {
  HWND tree = MakePageTree();
  for (auto _ : state) {
    ForEachBranch(tree, kTreeExpand);
    state.PauseTiming();
    ForEachBranch(tree, kTreeCollapse);
    state.ResumeTiming();
  }
  DestroyWindow(tree);
}
BENCHMARK(BM_PageTreeExpandAll)->Unit(benchmark::kMillisecond);

void BM_PageTreeRepaintExpanded(benchmark::State& state) {
  HWND tree = MakePageTree();
  ForEachBranch(tree, kTreeExpand);
  for (auto _ : state) {
    InvalidateRect(tree, nullptr, TRUE);
    UpdateWindow(tree);
  }
  DestroyWindow(tree);
}
BENCHMARK(BM_PageTreeRepaintExpanded)->Unit(benchmark::kMillisecond);

// The page tree beside the plain platform tree of the same shape.
ZELCC_BENCH_RATIO(BM_PageTreeExpandAll, BM_TreeViewExpandAll, 2);
ZELCC_BENCH_RATIO(BM_PageTreeRepaintExpanded, BM_TreeViewRepaintExpanded, 2);

}  // namespace
