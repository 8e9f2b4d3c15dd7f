// App bars of the window manager: reserved strips leave the work area, maximised windows stay out
// of them, bars hear of each other's changes and of full-screen windows; the taskbar list object
// gives and takes taskbar buttons; a window can refuse to be shown from WM_WINDOWPOSCHANGING.
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/display.h>
#include <platform/shell.h>
#include <platform/windowing.h>

#include <vector>

namespace {

constexpr UINT kCallback = WM_APP + 7;

struct AppBarHeard {
  HWND window;
  WPARAM code;
  LPARAM lParam;
};
std::vector<AppBarHeard>* g_heard = nullptr;
bool g_refuseShow = false;

LRESULT CALLBACK BarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kCallback && g_heard) g_heard->push_back({window, wParam, lParam});
  if (message == WM_SHOWWINDOW && g_heard) g_heard->push_back({window, 0x1000 + wParam, 0});
  if (message == WM_WINDOWPOSCHANGING && g_refuseShow) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
    pos->flags = (pos->flags & ~static_cast<UINT>(SWP_SHOWWINDOW)) | SWP_NOACTIVATE;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void PumpAppBar() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

RECT WorkArea() {
  RECT r{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

struct AppBars : ::testing::Test {
  std::vector<AppBarHeard> heard;
  std::vector<HWND> windows;

  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = BarProc;
    wc.lpszClassName = "AppBarTestWindow";
    RegisterClassA(&wc);
  }
  void SetUp() override {
    ZelccSetVirtualDesktop(1920, 1080);
    g_heard = &heard;
    g_refuseShow = false;
  }
  void TearDown() override {
    for (HWND w : windows) DestroyWindow(w);
    PumpAppBar();
    g_heard = nullptr;
  }
  HWND Make(int x, int y, int cx, int cy, DWORD style = WS_POPUP | WS_VISIBLE, DWORD exStyle = 0) {
    HWND w =
        CreateWindowExA(exStyle, "AppBarTestWindow", "bar", style, x, y, cx, cy, nullptr, nullptr, nullptr, nullptr);
    windows.push_back(w);
    return w;
  }
  static APPBARDATA Data(HWND w, UINT edge = ABE_RIGHT, RECT rc = {}) {
    APPBARDATA d{};
    d.cbSize = sizeof d;
    d.hWnd = w;
    d.uCallbackMessage = kCallback;
    d.uEdge = edge;
    d.rc = rc;
    return d;
  }
  // Registers and reserves a strip the way a bar places itself: ask, keep the width, set.
  static RECT Dock(HWND w, UINT edge, int width) {
    APPBARDATA d = Data(w, edge, {0, 0, 1920, 1080});
    if (edge == ABE_LEFT) d.rc.right = width;
    if (edge == ABE_RIGHT) d.rc.left = 1920 - width;
    SHAppBarMessage(ABM_NEW, &d);
    EXPECT_EQ(SHAppBarMessage(ABM_QUERYPOS, &d), TRUE);
    if (edge == ABE_LEFT) d.rc.right = d.rc.left + width;
    if (edge == ABE_RIGHT) d.rc.left = d.rc.right - width;
    EXPECT_EQ(SHAppBarMessage(ABM_SETPOS, &d), TRUE);
    return d.rc;
  }
  int Count(HWND w, WPARAM code, LPARAM lParam = -1) {
    int n = 0;
    for (const AppBarHeard& h : heard) n += h.window == w && h.code == code && (lParam == -1 || h.lParam == lParam);
    return n;
  }
};

TEST_F(AppBars, ADockedStripLeavesTheWorkAreaAndMaximisedWindows) {
  HWND before = Make(10, 10, 300, 200, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ShowWindow(before, SW_MAXIMIZE);
  RECT r;
  GetWindowRect(before, &r);
  EXPECT_EQ(r.right, 1920);

  HWND bar = Make(500, 100, 120, 400);
  APPBARDATA fresh = Data(bar);
  EXPECT_EQ(SHAppBarMessage(ABM_NEW, &fresh), TRUE);
  APPBARDATA again = Data(bar);
  EXPECT_EQ(SHAppBarMessage(ABM_NEW, &again), FALSE);  // registered once
  const RECT strip = Dock(bar, ABE_RIGHT, 120);
  EXPECT_EQ(strip.left, 1800);
  EXPECT_EQ(strip.right, 1920);
  EXPECT_EQ(strip.top, 0);
  EXPECT_EQ(strip.bottom, 1080);
  EXPECT_EQ(WorkArea().right, 1800);
  MONITORINFO info{sizeof info, {}, {}, 0};
  GetMonitorInfoA(MonitorFromWindow(bar, MONITOR_DEFAULTTONEAREST), &info);
  EXPECT_EQ(info.rcWork.right, 1800);
  EXPECT_EQ(info.rcMonitor.right, 1920);

  // The window maximised before moved out of the strip; one maximised now stays out of it.
  PumpAppBar();
  GetWindowRect(before, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 1800);
  HWND after = Make(20, 20, 300, 200, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ShowWindow(after, SW_MAXIMIZE);
  GetWindowRect(after, &r);
  EXPECT_EQ(r.right, 1800);

  // Removed: the work area is whole again and the maximised windows take it.
  APPBARDATA gone = Data(bar);
  EXPECT_EQ(SHAppBarMessage(ABM_REMOVE, &gone), TRUE);
  EXPECT_EQ(WorkArea().right, 1920);
  PumpAppBar();
  GetWindowRect(after, &r);
  EXPECT_EQ(r.right, 1920);
}

TEST_F(AppBars, LaterBarsGoBesideEarlierOnesAndHearOfTheirChanges) {
  HWND first = Make(0, 0, 100, 300);
  HWND second = Make(0, 0, 100, 300);
  HWND top = Make(0, 0, 300, 50);
  Dock(first, ABE_LEFT, 80);
  EXPECT_EQ(Dock(second, ABE_LEFT, 60).left, 80);
  EXPECT_EQ(WorkArea().left, 140);
  // A top bar runs between the left bars and the right edge; the left bars do not move for it.
  APPBARDATA d = Data(top, ABE_TOP, {0, 0, 1920, 50});
  SHAppBarMessage(ABM_NEW, &d);
  SHAppBarMessage(ABM_SETPOS, &d);
  EXPECT_EQ(d.rc.left, 140);
  EXPECT_EQ(WorkArea().top, 50);
  PumpAppBar();
  EXPECT_EQ(Count(first, ABN_POSCHANGED), 2);
  EXPECT_EQ(Count(second, ABN_POSCHANGED), 1);
  EXPECT_EQ(Count(top, ABN_POSCHANGED), 0);
  // Setting the same strip again tells nobody.
  heard.clear();
  SHAppBarMessage(ABM_SETPOS, &d);
  PumpAppBar();
  EXPECT_TRUE(heard.empty());
  // The first bar's window goes: its strip is free and the others are told.
  DestroyWindow(first);
  PumpAppBar();
  EXPECT_EQ(WorkArea().left, 140);  // the second bar keeps 80..140 until it places itself again
  EXPECT_EQ(Count(second, ABN_POSCHANGED), 1);
  EXPECT_EQ(Dock(second, ABE_LEFT, 60).left, 0);
  EXPECT_EQ(WorkArea().left, 60);
  // Unregistered windows and unknown edges are refused; the state says always on top.
  HWND stranger = Make(0, 0, 10, 10);
  APPBARDATA s = Data(stranger, ABE_LEFT, {0, 0, 10, 10});
  EXPECT_EQ(SHAppBarMessage(ABM_SETPOS, &s), FALSE);
  APPBARDATA odd = Data(second, 7, {0, 0, 10, 10});
  EXPECT_EQ(SHAppBarMessage(ABM_QUERYPOS, &odd), FALSE);
  EXPECT_EQ(SHAppBarMessage(ABM_GETSTATE, &s), static_cast<UINT_PTR>(ABS_ALWAYSONTOP));
  EXPECT_EQ(SHAppBarMessage(ABM_SETAUTOHIDEBAR, &s), 0u);
  for (HWND w : {second, top}) {
    APPBARDATA r = Data(w);
    SHAppBarMessage(ABM_REMOVE, &r);
  }
  EXPECT_EQ(WorkArea().left, 0);
  EXPECT_EQ(WorkArea().top, 0);
}

TEST_F(AppBars, BarsHearWhenAWindowCoversTheirMonitor) {
  HWND bar = Make(0, 0, 100, 300);
  Dock(bar, ABE_LEFT, 100);
  HWND big = Make(300, 300, 200, 200);
  PumpAppBar();
  heard.clear();
  SetWindowPos(big, nullptr, 0, 0, 1920, 1080, SWP_NOZORDER | SWP_NOACTIVATE);
  PumpAppBar();
  EXPECT_EQ(Count(bar, ABN_FULLSCREENAPP, TRUE), 1);
  SetWindowPos(big, nullptr, 0, 0, 1920, 1080, SWP_NOZORDER | SWP_NOACTIVATE);  // still covering: once
  ShowWindow(big, SW_HIDE);
  PumpAppBar();
  EXPECT_EQ(Count(bar, ABN_FULLSCREENAPP, TRUE), 1);
  EXPECT_EQ(Count(bar, ABN_FULLSCREENAPP, FALSE), 1);
  APPBARDATA d = Data(bar);
  SHAppBarMessage(ABM_REMOVE, &d);
}

TEST_F(AppBars, TheTaskbarListGivesAndTakesButtons) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  ITaskbarList* list = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                             reinterpret_cast<void**>(&list)),
            S_OK);
  EXPECT_EQ(list->HrInit(), S_OK);
  HWND plain = Make(0, 0, 50, 50);
  HWND tool = Make(0, 0, 50, 50, WS_POPUP, WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ZelccHasTaskbarButton(plain));
  EXPECT_FALSE(ZelccHasTaskbarButton(tool));
  EXPECT_EQ(list->DeleteTab(plain), S_OK);
  EXPECT_FALSE(ZelccHasTaskbarButton(plain));
  EXPECT_EQ(list->AddTab(plain), S_OK);
  EXPECT_TRUE(ZelccHasTaskbarButton(plain));
  EXPECT_EQ(list->AddTab(tool), S_OK);
  EXPECT_TRUE(ZelccHasTaskbarButton(tool));
  EXPECT_EQ(list->DeleteTab(reinterpret_cast<HWND>(0x1234)), E_INVALIDARG);
  list->Release();
  CoUninitialize();
}

TEST_F(AppBars, AWindowCanRefuseToBeShown) {
  HWND w = Make(0, 0, 50, 50, WS_POPUP);
  g_refuseShow = true;
  ShowWindow(w, SW_SHOW);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_NE(GetActiveWindow(), w);
  EXPECT_EQ(Count(w, 0x1000 + TRUE), 0);  // no WM_SHOWWINDOW for a show that did not happen
  g_refuseShow = false;
  ShowWindow(w, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(Count(w, 0x1000 + TRUE), 1);
}

}  // namespace
