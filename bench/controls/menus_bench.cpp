// A 1,000-item popup menu: its list filled and the menu laid out as a tracking does (every text
// measured, the window sized and placed, list and buttons moved), the first time and again; beside
// them, in the same run, a plain popup with a platform list box of the same texts, filled, every
// text measured with the platform's DrawTextA and the window sized.
#include <benchmark/benchmark.h>
#include <platform/win32.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "controls/menus/menuwindow.h"
#include "controls/menus/vmenu.h"

namespace {

constexpr int kItems = 1000;

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    char text[48];
    for (int i = 0; i < kItems; ++i) {
      std::snprintf(text, sizeof text, "Menu item number %d of the long menu", i);
      out.emplace_back(text);
    }
    return out;
  }();
  return texts;
}

void RegisterMenuClass() {
  static const bool done = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = VMenuWindowProc;
    wc.lpszClassName = kVMenuWindowClass;
    return RegisterClassA(&wc) != 0;
  }();
  (void)done;
}

VMENUWINDOW* Menu(VMenuPtr* holder) {
  RegisterMenuClass();
  VMENUWINDOW* record = VMenuCreate(holder, "bench", nullptr, nullptr, 0, 0);
  for (const std::string& text : Texts())
    VMenuInsertItem(0, nullptr, record, 1, text.c_str(), nullptr, LL_APPEND, 3, nullptr, nullptr);
  record->position = POINT{100, 100};
  VMenuCreateWindow(record);
  VMenuSetupWindow(record);
  return record;
}

// The first showing: items never measured before.
void BM_MenuFillAndLayout1000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    VMenuPtr holder;
    VMENUWINDOW* record = Menu(&holder);
    state.ResumeTiming();
    VMenuFillList(record);
    benchmark::DoNotOptimize(VMenuLayout(record));
    state.PauseTiming();
    DestroyWindow(record->menuWindow);
    record->menuWindow = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_MenuFillAndLayout1000)->Unit(benchmark::kMillisecond);

// Tracked again: the list is filled anew, the texts keep their sizes.
void BM_MenuRefillAndLayout1000(benchmark::State& state) {
  VMenuPtr holder;
  VMENUWINDOW* record = Menu(&holder);
  VMenuFillList(record);
  for (auto _ : state) {
    VMenuFillList(record);
    benchmark::DoNotOptimize(VMenuLayout(record));
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  DestroyWindow(record->menuWindow);
}
BENCHMARK(BM_MenuRefillAndLayout1000)->Unit(benchmark::kMillisecond);

void BM_ReferenceListBoxMeasure1000(benchmark::State& state) {
  HWND window =
      CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND list = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_NOINTEGRALHEIGHT, 0, 0, 10, 10, window,
                              nullptr, nullptr, nullptr);
  HDC dc = GetDC(window);
  for (auto _ : state) {
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    LONG widest = 0, total = 0;
    for (const std::string& text : Texts()) {
      SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      RECT r{0, 0, 0, 0};
      DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      widest = std::max(widest, r.right);
      total += std::max<LONG>(r.bottom + 8, 20);
    }
    SetWindowPos(window, nullptr, 100, 0, widest + 56, std::min<LONG>(total, 1080), SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(list, nullptr, 0, 0, widest + 56, std::min<LONG>(total, 1080), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  ReleaseDC(window, dc);
  DestroyWindow(window);
}
BENCHMARK(BM_ReferenceListBoxMeasure1000)->Unit(benchmark::kMillisecond);

}  // namespace
