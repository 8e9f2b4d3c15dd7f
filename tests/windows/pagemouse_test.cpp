// Mouse input in a program window's page: mouse-move events for pages that ask for them (none while
// a behavior holds the mouse), and the links of a static's drawn text: lit under the cursor and
// opened on release.
#include <gtest/gtest.h>
#include <platform/controls.h>
#include <platform/display.h>

#include "base/appstate.h"

#include "browser/lookups.h"
#include "fixture.h"
#include "windows/subclass.h"
#include "windows/windowpaint.h"
#include "windows/windowservices.h"

using namespace wintest;
using platform::wm::InjectMouse;

namespace {

bool g_moveEvents = false;
bool g_behaviorHolds = false;

class PageMouse : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
    ZELInstallPaintServices();
    ZELWindowServices services{};
    services.mouseMoveEvents = [](HWND) -> BOOL { return g_moveEvents; };
    services.behaviorHoldsMouse = [](HWND) -> BOOL { return g_behaviorHolds; };
    ZELSetWindowServices(&services);
    Entry("mouse\\page.htm",
          "<html><body><script>"
          "function ZELOnContainerMouseMove() { external.record('move'); return 8194; }"
          "function ZELOnMouseStartMoving() { external.record('start'); return 0; }"
          "</script></body></html>");
    ZELIBCCreate("mouse", "Mouse", Url("mouse\\page.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window_,
                 {}, {});
    ASSERT_TRUE(window_ && WaitReady(window_));
  }
  void TearDown() override {
    ZELSetWindowServices(nullptr);
    g_moveEvents = g_behaviorHolds = false;
    if (window_) DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

TEST_F(PageMouse, MoveEventsOnlyWhenAskedAndNoBehaviorHoldsTheMouse) {
  HWND server = FindIEServerWindow(window_);
  ASSERT_TRUE(server);
  EXPECT_TRUE(ZELWindowParamBlockFind(server)) << "the page's window is subclassed with the program window";
  struct {
    bool asked, held;
    size_t events;
  } cases[] = {{false, false, 0}, {true, true, 0}, {true, false, 1}};
  for (const auto& c : cases) {
    ClearRecords();
    g_moveEvents = c.asked;
    g_behaviorHolds = c.held;
    EXPECT_EQ(0, SendMessageA(server, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20)));
    // A move that is heard follows (deliveries keep their order): whatever the first one gave
    // has arrived once this one has.
    g_moveEvents = true;
    g_behaviorHolds = false;
    EXPECT_EQ(0, SendMessageA(server, WM_MOUSEMOVE, 0, MAKELPARAM(21, 20)));
    ASSERT_TRUE(PumpUntil([&] { return Records().size() >= c.events + 1; }));
    ASSERT_EQ(c.events + 1, Records().size()) << "asked " << c.asked << " held " << c.held;
    EXPECT_EQ("move", Records().front()) << "the page's cancel ends the move there (no drag check)";
  }
}

TEST_F(PageMouse, TextLinksLightUpAndOpenOnRelease) {
  HWND host = ZELGetBrowserHostWindow(window_);
  ASSERT_TRUE(host);
  ShowWindow(window_, SW_SHOWNA);  // hidden windows collect no update region
  HWND text = CreateWindowExA(0, "STATIC", "[link href=javascript:external.record('opened')]open[/link] more words",
                              WS_CHILD | WS_VISIBLE, 0, 0, 300, 40, host, nullptr, nullptr, nullptr);
  ASSERT_TRUE(text);
  ASSERT_TRUE(ZELSubclassChildControl(text));
  // Painted once (into a memory picture: the window is not shown), which lays the text out.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP picture = CreateCompatibleBitmap(screen, 300, 40);
  HGDIOBJ old = SelectObject(memory, picture);
  SendMessageA(text, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  SelectObject(memory, old);
  DeleteObject(picture);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  ValidateRect(text, nullptr);
  RECT update{};
  SendMessageA(text, WM_MOUSEMOVE, 0, MAKELPARAM(250, 30));
  EXPECT_FALSE(GetUpdateRect(text, &update, FALSE)) << "nothing lit away from the link";
  SendMessageA(text, WM_MOUSEMOVE, 0, MAKELPARAM(6, 8));
  EXPECT_TRUE(GetUpdateRect(text, &update, FALSE)) << "the link under the cursor repaints";
  EXPECT_LE(update.left, 6);
  EXPECT_GE(update.right, 6);

  SendMessageA(text, WM_LBUTTONUP, 0, MAKELPARAM(250, 30));  // off the link: opens nothing
  EXPECT_EQ(0, SendMessageA(text, WM_LBUTTONUP, 0, MAKELPARAM(6, 8)));
  ASSERT_TRUE(PumpUntil([] { return !Records().empty(); }));
  // Deliveries keep their order: an opening by the first release would have come before.
  EXPECT_EQ(std::vector<std::string>{"opened"}, Records()) << "only the release on the link opened it";
  DestroyWindow(text);
}

// While the application closes no page can answer a mouse event: the click still reaches the
// control instead of being swallowed by the refused delivery.
TEST_F(PageMouse, ClicksReachControlsWhileTheApplicationCloses) {
  HWND host = ZELGetBrowserHostWindow(window_);
  ASSERT_TRUE(host);
  ShowWindow(window_, SW_SHOWNA);
  HWND button =
      CreateWindowExA(0, "BUTTON", "b", WS_CHILD | WS_VISIBLE, 0, 0, 60, 20, host, nullptr, nullptr, nullptr);
  ASSERT_TRUE(button);
  SetWindowPos(button, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_TRUE(ZELSubclassChildControl(button));
  POINT at{30, 10};
  ClientToScreen(button, &at);
  InjectMouse(at);
  ASSERT_TRUE(PumpUntil([&] { return GetWindowUnderCursor() == button; }));
  const DWORD state = ZELGetApplicationState();
  ZELSetApplicationState(2);
  SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 10));
  SendMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(30, 10));
  ZELSetApplicationState(state);
  EXPECT_EQ(BST_CHECKED, SendMessageA(button, BM_GETCHECK, 0, 0));
  DestroyWindow(button);
}

}  // namespace
