// The top-level window procedure: hit tests from the skin's layers and sizing edges, skin size
// limits on a desktop of two monitors (the second left of the primary), window events, the title
// and the "maximized" skin state in pixels.
#include "windows/topwindow.h"

#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/shell.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/appbar.h"
#include "base/appstate.h"
#include "base/hosthooks.h"
#include "base/mainwindow.h"
#include "base/windowext.h"
#include "package/classfiles.h"
#include "paint/skinreader.h"
#include "topfixture.h"
#include "windows/subclass.h"
#include "windows/windowclass.h"

using namespace wintest;
using namespace toptest;

namespace {

// Read before the first window exists: the primary 1920 x 1080 at 0, 0 and a 1280 x 1024 monitor
// left of it.
const bool g_desktop = setenv("ZELCC_DESKTOP", "1920x1080,1280x1024-1280+0", 0) == 0;

class TopWindow : public SkinnedWindows {
 protected:
  LRESULT HitAt(HWND window, POINT at) {
    SetCursorPos(kWindowAt.x + at.x, kWindowAt.y + at.y);
    return SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(kWindowAt.x + at.x, kWindowAt.y + at.y));
  }
  std::vector<std::string> Settled(size_t count) {
    PumpUntil([&] { return Records().size() >= count; }, 3000);
    PumpUntil([] { return false; }, 100);
    return Records();
  }
};

TEST_F(TopWindow, HitTestsFromLayerActionsAndSizingEdges) {
  ASSERT_TRUE(g_desktop);
  HWND window = Open(0);
  ASSERT_TRUE(window);
  ZELSkinPtr skin = Skin(window);
  ZELWindowPtr record = ZELGetWindowParam(window);
  const POINT middle{100, 70};
  // The frame layer takes clicks: its hit action decides.
  skin->stateDefault.layerFlags[0] = SKINSTATE_SHOWN;
  const struct {
    DWORD kind;
    DWORD flags;
    LRESULT code;
  } actions[] = {{0x1, 0, HTCLIENT},     {0x2, 0, HTLEFT},        {0x3, 0, HTTOP},
                 {0x4, 0, HTTOPLEFT},    {0x5, 0, HTTOPRIGHT},    {0x6, 0, HTBOTTOM},
                 {0x7, 0, HTBOTTOMLEFT}, {0x8, 0, HTBOTTOMRIGHT}, {0x9, 0, HTRIGHT},
                 {0xA, 0, HTGROWBOX},    {0xB, 0, HTCAPTION},     {0xB, ZELWF_DONTMOVEFRAME, HTNOWHERE}};
  for (const auto& a : actions) {
    skin->layers[0].hitAction = a.kind << 28;
    record->flags = (record->flags & ~ZELWF_DONTMOVEFRAME) | a.flags;
    EXPECT_EQ(a.code, HitAt(window, middle)) << "hit kind " << a.kind;
    EXPECT_EQ(0, skin->hoverLayer);
  }
  record->flags &= ~ZELWF_DONTMOVEFRAME;
  // Without a hovered layer the frame's edges size the window.
  skin->stateDefault.layerFlags[0] = SKINSTATE_SHOWN | SKINSTATE_NOMOUSECLICK;
  const struct {
    POINT at;
    LRESULT code;
  } zones[] = {{{1, 60}, HTLEFT},   {{198, 60}, HTRIGHT},        {{100, 1}, HTTOP}, {{100, 118}, HTBOTTOM},
               {{1, 1}, HTTOPLEFT}, {{198, 118}, HTBOTTOMRIGHT}, {middle, HTCLIENT}};
  for (const auto& z : zones) {
    EXPECT_EQ(z.code, HitAt(window, z.at)) << z.at.x << "," << z.at.y;
    EXPECT_EQ(-1, skin->hoverLayer);
  }
  // A caption button is the hovered layer (no hit action: the default answer).
  EXPECT_EQ(HTCLIENT, HitAt(window, Center(kClose)));
  EXPECT_EQ(1, skin->hoverLayer);
  // A frame that does not move takes no sizing either.
  record->flags |= ZELWF_DONTMOVEFRAME;
  EXPECT_EQ(HTNOWHERE, HitAt(window, POINT{1, 60}));
  // Docked (still a fixed frame), only the border away from the screen edge sizes.
  ZELAPPBAR* bar = ZELAppBarCreate();
  bar->window = window;
  ASSERT_TRUE(ZELAppBarPublish(bar));
  const struct {
    LONG edge;
    POINT at;
    LRESULT code;
  } docked[] = {{ABE_LEFT, {198, 60}, HTRIGHT}, {ABE_LEFT, {1, 60}, HTNOWHERE},    {ABE_LEFT, middle, HTNOWHERE},
                {ABE_RIGHT, {1, 60}, HTLEFT},   {ABE_RIGHT, {198, 60}, HTNOWHERE}, {ABE_TOP, {100, 118}, HTNOWHERE}};
  for (const auto& d : docked) {
    bar->edge = d.edge;
    EXPECT_EQ(d.code, HitAt(window, d.at)) << "edge " << d.edge << " at " << d.at.x;
  }
  ZELAppBarUnpublish(window);
  ZELAppBarRelease(bar);
}

TEST_F(TopWindow, SkinLimitsUseTheWorkAreaOfTheWindowsMonitor) {
  HWND window = Open(0);
  ASSERT_TRUE(window);
  ZELSkinPtr skin = Skin(window);
  // On the monitor left of the primary.
  SetWindowPos(window, nullptr, -1000, 100, kWidth, kHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  MINMAXINFO info{};
  SendMessageA(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(-1280, info.ptMaxPosition.x);
  EXPECT_EQ(0, info.ptMaxPosition.y);
  EXPECT_EQ(1280, info.ptMaxSize.x);
  EXPECT_EQ(1024, info.ptMaxSize.y);
  EXPECT_EQ(kMargins.left + kMargins.right, info.ptMinTrackSize.x) << "the frame's layout";
  EXPECT_EQ(kMargins.top + kMargins.bottom, info.ptMinTrackSize.y);

  skin->maximumSize = POINT{800, 600};
  skin->maximumPosition = POINT{10, 20};
  skin->maximumTracking = POINT{100000, 700};
  skin->minimumTracking = POINT{300, 200};
  info = MINMAXINFO{};
  SendMessageA(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(10, info.ptMaxPosition.x);
  EXPECT_EQ(20, info.ptMaxPosition.y);
  EXPECT_EQ(800, info.ptMaxSize.x);
  EXPECT_EQ(600, info.ptMaxSize.y);
  EXPECT_GE(3200, info.ptMaxTrackSize.x) << "limited to the largest tracking size";
  EXPECT_LT(0, info.ptMaxTrackSize.x);
  EXPECT_EQ(700, info.ptMaxTrackSize.y);
  EXPECT_EQ(300, info.ptMinTrackSize.x);
  EXPECT_EQ(200, info.ptMinTrackSize.y);
}

TEST_F(TopWindow, MovesReportSignedPositionsAndEachMoveLoopEntersAndLeavesOnce) {
  HWND window = Open(0);
  ASSERT_TRUE(window);
  Settled(0);
  ClearRecords();
  SetWindowPos(window, nullptr, -1000, 100, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
  // (where the client area went: inside the system frame of this unskinned window)
  POINT client{0, 0};
  ClientToScreen(window, &client);
  ASSERT_LT(client.x, 0);
  EXPECT_EQ(std::vector<std::string>{"Moved " + std::to_string(client.x) + "," + std::to_string(client.y)}, Settled(1));

  for (int loop = 0; loop < 2; ++loop) {
    ClearRecords();
    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    for (int step = 0; step < 3; ++step) {
      RECT r{10 + step, 20, 210 + step, 140};
      SendMessageA(window, WM_MOVING, WMSZ_LEFT, reinterpret_cast<LPARAM>(&r));
      Settled(static_cast<size_t>(step + 1));
    }
    SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
    const std::vector<std::string> expected{"EnterMoving 10,20", "Moving 11,20,211,140", "Moving 12,20,212,140",
                                            "LeaveMoving -1000,100"};
    EXPECT_EQ(expected, Settled(expected.size())) << "loop " << loop;
  }
}

TEST_F(TopWindow, ADragOnTheCaptionMovesTheWindowByItsDistanceAlsoWhenQueuedWhole) {
  HWND window = Open(0);
  ASSERT_TRUE(window);
  Skin(window);
  const POINT caption{100, 12};  // the caption band: no layer takes clicks there
  const auto at = [&] {
    RECT r{};
    GetWindowRect(window, &r);
    return POINT{r.left, r.top};
  };
  using platform::wm::MouseAction;
  Burst(window, {{caption, MouseAction::Move},
                 {caption, MouseAction::LeftDown},
                 {POINT{caption.x + 10, caption.y + 5}, MouseAction::Move},
                 {POINT{caption.x + 30, caption.y + 20}, MouseAction::Move},
                 {POINT{caption.x + 30, caption.y + 20}, MouseAction::LeftUp}});
  EXPECT_TRUE(PumpUntil([&] { return at().x != kWindowAt.x; }, 3000));
  EXPECT_EQ(kWindowAt.x + 30, at().x);
  EXPECT_EQ(kWindowAt.y + 20, at().y);
  EXPECT_EQ(nullptr, GetCapture()) << "the move loop ended with the release";
}

TEST_F(TopWindow, TheTitleTakesTheActiveAndTheInactiveColours) {
  HWND window = Open(0);
  HWND other = Open(0);
  ASSERT_TRUE(window && other);
  ZELSkinPtr skin = Skin(window);
  SkinTitle& title = skin->title;
  title.font.height = 12;
  title.activeBack = 0xFF20C020;
  title.inactiveBack = 0xFF802080;
  title.activeFore = title.inactiveFore = 0xFFFFFFFF;
  title.position = RECT{10, 4, -1, -1};
  SetWindowTextA(window, "T");
  RECT rect{};
  ZELWindowTitleRect(skin.get(), window, &rect);
  EXPECT_EQ(10, rect.left);
  EXPECT_EQ(kWidth - kMargins.right - 10 - kMargins.left, rect.right) << "the content's right less the left value";
  EXPECT_EQ(16, rect.bottom) << "the font size below the top";
  const POINT inside{120, 6};
  struct {
    HWND active;
    uint32_t color;
  } steps[] = {{window, title.activeBack}, {other, title.inactiveBack}, {window, title.activeBack}};
  for (const auto& s : steps) {
    SetActiveWindow(s.active);
    PumpUntil([] { return false; }, 50);
    UpdateWindow(window);
    EXPECT_TRUE(SameColor(SurfacePixel(window, inside.x, inside.y), s.color))
        << std::hex << SurfacePixel(window, inside.x, inside.y);
  }
  EXPECT_TRUE(SameColor(SurfacePixel(window, 100, 19), kFrame)) << "below the title";
  // No title font, no title.
  title.font.height = 0;
  EXPECT_FALSE(ZELPaintWindowTitle(window, nullptr, TRUE, skin.get()));
}

// A page asks for the size of a new window's content: the window grows by its frame around it,
// and its container fills that size below the caption.
TEST_F(TopWindow, NewWindowsGrowByTheirFrameAroundTheAskedContainerSize) {
  Write(Host("sized.hdc"),
        "@define #sizedWindow\r\n"
        "\tframe\r\n\t\twork\r\n\t\t\tarea: 4,30,4,4\r\n"
        "\tlayer1\r\n\t\ttype: vector\r\n"
        "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF102030\r\n");
  std::string normalised;
  ASSERT_TRUE(ZELPreprocessScript(this, Sys("sized.hdc").c_str(), 0, &normalised));
  HWND opener = Open(0);
  ASSERT_TRUE(opener);
  struct {
    std::string skin;
    LONG x, y, width, height;
    SIZE window;     // expected outer size; 0 x 0: the asked size grown by the system frame
    POINT content;   // where the container sits in the window
  } cases[] = {
      {normalised + "#sizedWindow", 60, 50, 760, 520, {768, 554}, {4, 30}},
      {normalised + "#sizedWindow", -1, -1, 300, 200, {308, 234}, {4, 30}},
      {"", 80, 70, 400, 300, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    const std::string name = "sized" + std::to_string(c.width);
    ASSERT_EQ(0, Script(opener, u"ZELNewWindow",
                        {Window(opener), Text(Url("top\\bare.htm")), Text("Sized " + std::to_string(c.width)),
                         Number(c.x), Number(c.y), Number(c.width), Number(c.height), Number(0), Number(0), Text(name),
                         Text(c.skin), Number(0), Text("")}));
    HWND window = FindWindowA("ZELCC Window", ("Sized " + std::to_string(c.width)).c_str());
    ASSERT_TRUE(window) << name;
    windows_.push_back(window);
    RECT outer{}, client{}, host{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    const ZELWindowPtr record = ZELGetWindowParam(window);
    ASSERT_TRUE(record.IsSet() && record->container.IsSet());
    GetWindowRect(record->container->window, &host);
    EXPECT_EQ(c.width, host.right - host.left) << name << ": the container has the asked width";
    EXPECT_EQ(c.height, host.bottom - host.top) << name;
    if (c.window.cx) {
      EXPECT_EQ(c.window.cx, outer.right - outer.left) << name;
      EXPECT_EQ(c.window.cy, outer.bottom - outer.top) << name;
      EXPECT_EQ(c.content.x, host.left - outer.left) << name;
      EXPECT_EQ(c.content.y, host.top - outer.top) << name;
    } else {
      // Unskinned: a system frame and caption around a client area of the asked size.
      EXPECT_EQ(c.width, client.right) << name;
      EXPECT_EQ(c.height, client.bottom) << name;
      POINT origin{0, 0};
      ClientToScreen(window, &origin);
      EXPECT_EQ(origin.x, host.left) << name << ": the container starts below the caption";
      EXPECT_EQ(origin.y, host.top) << name;
    }
    if (c.x != -1) {
      EXPECT_EQ(c.x, outer.left) << name << ": at the asked place";
      EXPECT_EQ(c.y, outer.top) << name;
    }
    // The title given at creation is the record's, shown by the caption and the window text.
    ASSERT_NE(nullptr, record->title) << name;
    EXPECT_EQ("Sized " + std::to_string(c.width), std::string(record->title));
  }
}

// A minimised window takes its followers off the desktop with it and brings them back restored.
TEST_F(TopWindow, MinimisingHidesTheFollowersAndRestoringShowsThem) {
  HWND leader = Open(0);
  HWND follower = Open(0);
  ASSERT_TRUE(leader && follower);
  ASSERT_EQ(0, Script(leader, u"ZELSetWindowPlacement",
                      {Window(follower), Number(0), Window(leader), Number(0), Number(0), Number(0), Text(""), Number(0)}));
  ASSERT_TRUE(IsWindowVisible(follower));
  ShowWindow(leader, SW_SHOWMINIMIZED);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(follower); }, 2000)) << "hidden with the minimised leader";
  // A skin that changes its state (its pressed minimise button let go) sizes the window anew: 0, no restore.
  SendMessageA(leader, WM_SIZE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(follower)) << "shown while the leader is minimised";
  ShowWindow(leader, SW_RESTORE);
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(follower) != FALSE; }, 2000)) << "back with the restored leader";
  ShowWindow(leader, SW_SHOWMINIMIZED);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(follower); }, 2000));
  ShowWindow(leader, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(follower) != FALSE; }, 2000)) << "back when maximised from there";
}

TEST_F(TopWindow, AWindowCoveringTheWorkAreaShowsTheMaximizedState) {
  Write(Host("state.hdc"),
        "@define #topWindow\r\n"
        "\tframe\r\n\t\twork\r\n\t\t\tarea: 4,28,4,4\r\n"
        "\tlayer1\r\n\t\ttype: vector\r\n"
        "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF102030\r\n"
        "\tlayer2\r\n\t\ttype: vector\r\n"
        "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF0000FF\r\n"
        "\tstateset\r\n"
        "\t\tdefault\r\n\t\t\tlayer1\r\n\t\t\t\tproperty: text\r\n"
        "\t\tmaximized\r\n\t\t\tlayer2\r\n\t\t\t\tproperty: text\r\n");
  std::string normalised;
  ASSERT_TRUE(ZELPreprocessScript(this, Sys("state.hdc").c_str(), 0, &normalised));
  const ZELSkinPtr described = SKINFindSkin(normalised + "#topWindow");
  ASSERT_TRUE(described.IsSet());
  HWND window = Open(0);
  ASSERT_TRUE(window);
  ZELWindowPtr record = ZELGetWindowParam(window);
  Adopt(window, ZELSkinCloneForWindow(window, described));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoA(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT work = monitor.rcWork;
  struct {
    RECT at;
    LONG maximized;
    uint32_t color;
  } steps[] = {{work, 1, 0xFF0000FF}, {RECT{100, 100, 100 + kWidth, 100 + kHeight}, 0, 0xFF102030}};
  for (const auto& s : steps) {
    SetWindowPos(window, nullptr, s.at.left, s.at.top, s.at.right - s.at.left, s.at.bottom - s.at.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    PumpUntil([] { return false; }, 50);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(s.maximized, record->maximizedSkinState);
    EXPECT_EQ(s.maximized ? "maximized" : "", record->skin->stateName);
    EXPECT_TRUE(SameColor(SurfacePixel(window, 2, 2), s.color)) << std::hex << SurfacePixel(window, 2, 2);
  }
}

// Page script moves the focus while the application is active: from when the screen activates one
// of its windows (the main top window hears of it) until the application loses the screen's focus.
// Another window hearing of the activation changes nothing.
TEST_F(TopWindow, ScriptMovesTheFocusOnlyWhileTheApplicationIsActive) {
  Entry("top\\field.htm",
        "<html><body><input id='a' onfocus=\"external.record('focus a')\">"
        "<input id='b' onfocus=\"external.record('focus b')\"></body></html>");
  HWND main = Open(0, "top\\field.htm");
  HWND other = Open(0, "top\\field.htm");
  ASSERT_TRUE(main && other);
  const ZELContainerPtr page = ContainerOf(main);
  const HWND before = ZELGetMainContainerWindow();
  ZELSetMainContainerWindow(page->window);
  const std::string focusA = "document.getElementById('a').focus(); (document.activeElement || {}).id || ''";
  const std::string focusB = "document.getElementById('b').focus(); (document.activeElement || {}).id || ''";
  EXPECT_EQ("", Eval(page, focusA)) << "focus moved before any activation";
  SendMessageA(other, WM_ACTIVATEAPP, TRUE, 0);
  EXPECT_EQ("", Eval(page, focusA)) << "a window that is not the main one set the flag";
  SendMessageA(main, WM_ACTIVATEAPP, TRUE, 0);
  EXPECT_EQ("a", Eval(page, focusA));
  EXPECT_EQ("b", Eval(ContainerOf(other), focusB)) << "every page reads the one flag";
  SendMessageA(main, WM_ACTIVATEAPP, FALSE, 0);
  EXPECT_EQ("a", Eval(page, focusB)) << "focus moved after the deactivation";
  EXPECT_EQ((std::vector<std::string>{"focus a", "focus b"}), Settled(2));
  ZELSetMainContainerWindow(before);
}

TEST_F(TopWindow, TheHiddenMainWindowRunsTheTopLevelProcedure) {
  ZELInstallMainWindowHooks();
  HWND main = ZELCCCreateMainWindow();
  ASSERT_TRUE(main);
  ZELWindowPtr record = ZELGetWindowParam(main);
  ASSERT_TRUE(record.IsSet());
  EXPECT_STREQ("ZELCCMain", record->name);
  EXPECT_EQ(ZELWF_DONTMOVEFRAME | ZELWF_ALLOWSMINIMIZE, record->flags);
  // The set-up made the window font, and the top-level procedure answers it.
  EXPECT_NE(nullptr, record->font);
  EXPECT_EQ(record->font, reinterpret_cast<HFONT>(SendMessageA(main, WM_GETFONT, 0, 0)));
  record.Release();
  // Always hidden, and not closed while the application runs; its own messages stay its own.
  ShowWindow(main, SW_SHOW);
  EXPECT_FALSE(IsWindowVisible(main));
  SendMessageA(main, WM_CLOSE, 0, 0);
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(IsWindow(main));
  EXPECT_EQ(1, SendMessageA(main, WM_CONTEXTMENU, 0, 0));
  // Destroyed on its own thread at a request from elsewhere, its record goes with it.
  DestroyWindowExt(main, TRUE);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(main); }, 3000));
  EXPECT_FALSE(ZELGetWindowParam(main).IsSet());
  ZELSetApplicationState(0);
  ZELSetMainWindowHooks(nullptr);
}

}  // namespace
