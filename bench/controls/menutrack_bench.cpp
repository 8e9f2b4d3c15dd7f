// Popup menus tracked: a 30-item menu with icons from its creation to the last row painted
// ("visible nomodal" tracking, then the list's paint), beside a WS_POPUP window holding a plain
// platform LISTBOX of the same 30 strings created, filled and painted in the same run; and tracking
// an existing menu again. Headless: the window surfaces are painted, no screen.
#include <benchmark/benchmark.h>
#include <platform/controls.h>
#include <platform/files.h>
#include <platform/windowing.h>

#include <string>

#include "base/startup.h"
#include "controls/menus/menuinstall.h"
#include "controls/menus/menutrack.h"
#include "controls/menus/menuwindow.h"
#include "fixture.h"
#include "test_tree.h"
#include "paint/skinhelpers.h"
#include "windows/subclass.h"
#include "windows/windowpaint.h"

namespace {

constexpr int kItems = 30;

// The menus' skin, made in code: a background layer with 3-pixel margins, a highlight layer with a
// frame per state, and the demo's image list for the icons.
ZELSkinPtr g_skin;

ZELSkinPtr MenuSkin(const char* name, HWND window) {
  if (name && std::string(name) == kVMenuDefaultClass) {
    ZELSkinPtr copy;
    LockedSkinCreate(&copy);
    ZELSkinCopyInto(copy.get(), g_skin.get());
    return copy;
  }
  return ZELSkinCreateForWindow(name, window);
}

void MakeSkin() {
  ZELBASESKIN* s = LockedSkinCreate(&g_skin);
  for (int i = 0; i < 2; ++i) {
    SkinLayer& layer = s->layers[i];
    layer.defined = 1;
    layer.type = SKINLAYER_VECTOR;
    layer.vectorCorners = {3, 3, 3, 3};
    layer.frameCount = i == 0 ? 1 : 3;
  }
  s->layers[0].client.rect = {3, 3, 3, 3};
  const DWORD back[3] = {0xFFF4F6FA, 0xFF2B5797, 0xFFE0E8F4};
  for (int state = 0; state < 3; ++state) {
    s->textStyles[state].back = back[0];
    s->textStyles[state].fore = 0xFF202020;
    s->textStyles[3 + state].back = back[state];
    s->textStyles[3 + state].fore = state == 1 ? 0xFFFFFFFF : 0xFF202020;
  }
  s->layerCount = 2;
  s->imageList.file = platform::SystemPath(test_tree::Source("demo/skins/menu.png"));
  s->stateDefault.defined = 1;
  s->stateDefault.listedCount = 1;
  s->stateDefault.layerFlags[0] = SKINSTATE_SHOWN;
  s->stateDefault.layerFlags[1] = SKINSTATE_HIDDEN;
  SKINLoadAllImages(s);
}

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// The process as start-up leaves it for menus, and the window whose page hears the menus.
HWND Host() {
  static HWND host = [] {
    wintest::SetUpProcess();
    ZELInstallPaintServices();
    MakeSkin();
    static const ZELWindowSkinHooks hooks{MenuSkin, ZELSetWindowSkin, nullptr};
    ZELSetWindowSkinHooks(&hooks);
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS | CS_PARENTDC;
    wc.lpfnWndProc = VMenuWindowProc;
    wc.lpszClassName = kVMenuWindowClass;
    RegisterClassA(&wc);
    ZELStartupServices services{};
    ZELMenusInstall(&services);
    wintest::Entry("bench\\menus.htm", "<html><body></body></html>");
    HWND window = nullptr;
    ZELIBCCreate("menus", "Menus", wintest::Url("bench\\menus.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0,
                 &window, {}, {});
    if (!window || !wintest::WaitReady(window)) return static_cast<HWND>(nullptr);
    HWND child = GetDlgItem(window, kBrowserHostId);
    return child ? child : window;
  }();
  return host;
}

VMENUWINDOW* FillMenu(VMenuPtr* menu, int count) {
  VMENUWINDOW* record = VMenuCreate(menu, "bench", nullptr, Host(), 0, 0);
  for (int i = 0; i < count; ++i) {
    const std::string text = "Menu item number " + std::to_string(i + 1);
    VMenuInsertItem(0, nullptr, record, i + 1, text.c_str(), nullptr, 0x7FFFFFFF, 10 + i % 3, nullptr, nullptr);
  }
  return record;
}

// Shown without a loop, every row painted; then hidden (the window goes).
bool OpenAndPaint(VMENUWINDOW* record) {
  VMenuTrack(record, 100, 100, reinterpret_cast<HWND>(-1), 0, VMTRACK_VISIBLE | VMTRACK_NOMODAL, nullptr, nullptr);
  HWND list = VMenuGetList(record);
  if (!list) return false;
  UpdateWindow(record->menuWindow);
  UpdateWindow(list);
  return true;
}

void Close(VMENUWINDOW* record) {
  if (record->menuWindow) VMenuHideWindow(record->menuWindow);
  Pump();
}

void BM_MenuOpenToPaint(benchmark::State& state) {
  if (!Host()) {
    state.SkipWithError("the page did not complete");
    return;
  }
  for (auto _ : state) {
    VMenuPtr menu;
    VMENUWINDOW* record = FillMenu(&menu, kItems);
    if (!OpenAndPaint(record)) {
      state.SkipWithError("the menu did not open");
      return;
    }
    state.PauseTiming();
    Close(record);
    menu.Release();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MenuOpenToPaint)->Unit(benchmark::kMicrosecond);

// The reference: a popup window with a plain owner-less list box of the same strings.
void BM_PlainListBoxOpenToPaint(benchmark::State& state) {
  if (!Host()) {
    state.SkipWithError("the page did not complete");
    return;
  }
  for (auto _ : state) {
    HWND popup = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "", WS_POPUP, 100, 100, 190, 30 * 24 + 6, nullptr, nullptr,
                                 nullptr, nullptr);
    HWND list = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_NOINTEGRALHEIGHT, 3, 3, 184, 30 * 24,
                                popup, reinterpret_cast<HMENU>(3001), nullptr, nullptr);
    for (int i = 0; i < kItems; ++i) {
      const std::string text = "Menu item number " + std::to_string(i + 1);
      SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SetWindowPos(popup, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    UpdateWindow(popup);
    UpdateWindow(list);
    state.PauseTiming();
    DestroyWindow(popup);
    Pump();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainListBoxOpenToPaint)->Unit(benchmark::kMicrosecond);

void BM_MenuTrackAgain(benchmark::State& state) {
  if (!Host()) {
    state.SkipWithError("the page did not complete");
    return;
  }
  VMenuPtr menu;
  VMENUWINDOW* record = FillMenu(&menu, kItems);
  for (auto _ : state) {
    if (!OpenAndPaint(record)) {
      state.SkipWithError("the menu did not open");
      return;
    }
    state.PauseTiming();
    Close(record);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MenuTrackAgain)->Unit(benchmark::kMicrosecond);

}  // namespace
