// Subclassed controls: their style changes, skins by class name, owner painting and the background
// rules of the painting-mode properties, hit tests of the frame's edges, the drag threshold, the
// tree wheel, locked input and the check state of program-drawn buttons.
#include "windows/containerpaint.h"

#include <gtest/gtest.h>
#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/display.h>
#include <platform/files.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser/basecontainer.h"
#include "package/classfiles.h"
#include "paint/paintutil.h"
#include "paint/skinreader.h"
#include "browser/lookups.h"
#include "windows/subclass.h"
#include "windows/windowpaint.h"
#include "windows/windowservices.h"

using platform::wm::InjectMouse;
using platform::wm::MouseAction;

namespace {

// The tests depend on these values: the `back` colours are read back as 0xFF203040 and 0x506070,
// and the corners of 10, the border of 4 and the three sides give the hit-test table its points.
// `#cpButton` is public and is found by its bare name. `#cpFrame` is not, so it needs the file's
// path in front.
constexpr char kSkins[] =
    "@define #cpButton as public\r\n"
    "\tlayer1\r\n\t\ttype: vector\r\n"
    "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF203040\r\n"
    "\tstateset\r\n\t\tselected\r\n\t\t\tlayer1\r\n\t\t\t\tproperty: text\r\n"
    "@define #cpFrame\r\n"
    "\tlayer1\r\n\t\ttype: vector\r\n"
    "\t\tvector\r\n\t\t\tround\r\n\t\t\t\tcorners: 10,10,10,10\r\n"
    "\t\tresize\r\n\t\t\tborder\r\n\t\t\t\tside: left, top, right\r\n\t\t\t\tsize: 4\r\n"
    "\t\tstate\r\n\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF506070\r\n";

// Counts what a test reads back in a property of the window.
void CountIn(HWND window, const char* name) {
  // The property's value is the count itself, not a pointer, so nothing has to be freed. A missing
  // property reads as null: the first call stores 1, and removing the property starts the count
  // again at zero.
  SetPropA(window, name, reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(GetPropA(window, name)) + 1));
}

// Window procedure of the test's own parent windows. It counts before the default handling, so a
// notification that a control sends up to its parent can be checked afterwards as a property of
// that parent.
LRESULT CALLBACK Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN) CountIn(window, "PRESSES");
  // The list view codes are negative constants while `code` is unsigned, hence the cast before
  // comparing.
  if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == static_cast<UINT>(LVN_COLUMNCLICK))
    CountIn(window, "COLUMNCLICKS");
  return DefWindowProcA(window, message, wParam, lParam);
}

// Fixture that gives each test a fresh visible top window. The window class and the skin file are
// made once per process and shared by the tests, so a test must not change them.
class Controls : public painttest::Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    ZELInstallPaintServices();
    // Registering a class name a second time in one process fails. The static initialiser
    // registers it in the first test and keeps the result for the assertion in later ones.
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = Plain;
      wc.lpszClassName = "ControlsTestParent";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    // Registers the tab, tree view and list view classes that the tests pass to `Child` by name;
    // without them those windows could not be created.
    InitCommonControls();
    // Public classes are defined once per process.
    static const std::string file = [] {
      // The process id in both names keeps test processes that run at the same time from
      // overwriting each other's files.
      const std::string host = "/tmp/zelcc-controls-" + std::to_string(getpid()) + ".hdc";
      // A strip of four 16-pixel cells: the menu's up arrow red at x 16, its down arrow blue at 48.
      const std::string arrows = "/tmp/zelcc-controls-" + std::to_string(getpid()) + "-arrows.png";
      // Cells 0 and 2 stay opaque black, so a button that took the wrong cell would show neither
      // red nor blue.
      painttest::Picture strip(64, 16, 0xFF000000);
      strip.Fill(16, 0, 16, 16, 0xFFFF0000);
      strip.Fill(48, 0, 16, 16, 0xFF0000FF);
      Write(arrows, painttest::Png(strip));
      // `#cpMenuButton` is appended here and not in `kSkins` because its image path is known only
      // at run time.
      Write(host, std::string(kSkins) + "@define #cpMenuButton as public\r\n\timagelist\r\n\t\tfile: " +
                      platform::SystemPath(arrows) + "\r\n");
      std::string normalised;
      // The result of the call is not looked at; an empty name is caught by the assertion on
      // `skinFile_` below. This name is what stands before "#cpFrame" in the tests.
      ZELPreprocessScript(nullptr, platform::SystemPath(host).c_str(), 0, &normalised);
      return normalised;
    }();
    skinFile_ = file;
    SKINInstallSkinEngine();
    ASSERT_FALSE(skinFile_.empty());
    // Without a border, client point 0,0 is screen point 100,100, and the window ends at 400,300.
    // The tests that inject the mouse or hit-test the frame count on this position.
    top_ = CreateWindowExA(0, "ControlsTestParent", "", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
    ASSERT_TRUE(top_);
  }
  void TearDown() override {
    // The injected mouse state outlives a test, so the button is let go and the pointer moved to
    // the corner before the next one starts.
    InjectMouse({0, 0}, MouseAction::LeftUp);
    DestroyWindow(top_);
    Folder::TearDown();
  }
  // In `at`, right and bottom are the width and height, not edges: {10, 10, 80, 30} makes a
  // control of 80 x 30 at 10,10. For a child window the menu argument carries the control's id.
  HWND Child(const char* cls, DWORD style, int id = 0, HWND parent = nullptr, RECT at = {0, 0, 60, 20}) {
    return CreateWindowExA(0, cls, "text", WS_CHILD | WS_VISIBLE | style, at.left, at.top, at.right, at.bottom,
                           parent ? parent : top_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  // The top window as a program window with a skin, so that its controls are painted by us.
  ZELWindowPtr SkinTop(const char* name) {
    // The record is made without a skin name and its skin is replaced afterwards. An unknown name
    // leaves `skin` unset, which a caller can assert on through the returned record.
    ZELWindowPtr record = ZELCreateWindowParam(top_, nullptr, "top", 0);
    record->skin = ZELSkinCreateForWindow(name, top_);
    return record;
  }
  // Handles what is waiting now, pending paints included, and returns without waiting for more.
  // Messages sent from another thread are also answered while it peeks.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  std::string skinFile_;
  HWND top_ = nullptr;
};

// Calls the enumeration callback directly on one control of each kind. TRUE lets a walk go on,
// FALSE ends it. Rows 4 and 7 are used again by index after the loop, so new rows belong at the
// end.
TEST_F(Controls, StylesByClass) {
  // Made before the table because the last row's edit needs it as its parent.
  HWND combo = Child("COMBOBOX", CBS_DROPDOWNLIST);
  struct {
    const char* rule;
    HWND window;
    BOOL result;
    DWORD mask, style;
  } cases[] = {
      {"plain static: owner-drawn with notify", Child("STATIC", SS_LEFT), TRUE, 0x1FF, 0x10D},
      {"icon static keeps its type", Child("STATIC", SS_ICON), TRUE, 0x1FF, SS_ICON},
      {"bitmap static keeps its type", Child("STATIC", SS_BITMAP), TRUE, 0x1FF, SS_BITMAP},
      {"radio button: owner-drawn bits or-ed in", Child("BUTTON", BS_AUTORADIOBUTTON), TRUE, 0xF, 0x9 | 0xB},
      {"push button", Child("BUTTON", BS_PUSHBUTTON), TRUE, 0xF, 0xB},
      {"tab 2001 loses multiline", Child(WC_TABCONTROLA, TCS_MULTILINE, 2001), TRUE, TCS_MULTILINE, 0},
      {"another tab ends the walk untouched", Child(WC_TABCONTROLA, TCS_MULTILINE, 2002), FALSE, TCS_MULTILINE,
       TCS_MULTILINE},
      {"edit in a combo box", Child("EDIT", 0, 0, combo), TRUE, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.window) << c.rule;
    EXPECT_EQ(c.result, ZELEnumChildControlsProc(c.window, 0)) << c.rule;
    const DWORD style = static_cast<DWORD>(GetWindowLongA(c.window, GWL_STYLE));
    // Only the masked bits count. The static mask 0x1FF takes in the type and the notify bit, so
    // the icon row also shows that notify is not added. For the radio button 0x9 | 0xB is 0xB: its
    // own type disappears in the owner-drawn one. The edit's mask of 0 compares nothing.
    EXPECT_EQ(c.style, style & c.mask) << c.rule;
    // A control has a block exactly when the callback accepted it; the refused tab must be left
    // with none.
    EXPECT_EQ(c.result, ZELWindowParamBlockFind(c.window) != nullptr) << c.rule;
    if (c.result) {
      EXPECT_EQ(WS_CLIPSIBLINGS | WS_CLIPCHILDREN, style & (WS_CLIPSIBLINGS | WS_CLIPCHILDREN)) << c.rule;
    }
  }
  HWND edit = cases[7].window;
  // An edit inside a combo box is linked both ways: it is marked transparent, and the combo box
  // remembers its handle.
  EXPECT_TRUE(GetPropA(edit, "TRANSPARENT"));
  EXPECT_EQ(edit, static_cast<HWND>(GetPropA(combo, "EMBEDEDIT")));
  EXPECT_FALSE(ZELEnumChildControlsProc(top_, 0)) << "not a child";

  // Subclassed once: the first saved procedure stays.
  HWND button = cases[4].window;
  // If a second call saved the current procedure again, `previous` would become
  // `ZELContainerWindowProc` itself, and the control's original procedure would be lost.
  const WNDPROC first = ZELWindowParamBlockFind(button)->previous;
  EXPECT_NE(nullptr, first);
  EXPECT_TRUE(ZELSubclassChildControl(button));
  EXPECT_EQ(first, ZELWindowParamBlockFind(button)->previous);
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(ZELContainerWindowProc), GetWindowLongPtrA(button, GWLP_WNDPROC));
}

// A walk over the window's children subclasses those that another thread made (a splash's windows,
// made by the splash's thread while the window's thread walks them), not just their block.
TEST_F(Controls, AWalkSubclassesTheControlsOfAnotherThread) {
  // The other thread writes `made` and `thread` before it sets the event, and they are read here
  // after the wait, so the event orders the access. `ended` is polled while that thread still runs
  // and is therefore atomic.
  HWND made = nullptr;
  DWORD thread = 0;
  std::atomic<bool> ended{false};
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread other([&] {
    thread = GetCurrentThreadId();
    // A window belongs to the thread that creates it. That thread has to run its message loop and
    // is the one that must destroy it.
    made = Child("STATIC", SS_LEFT);
    SetEvent(ready);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    DestroyWindow(made);
    ended = true;
  });
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 10000));
  CloseHandle(ready);
  ASSERT_TRUE(made);
  // Read before the walk, as this is the procedure that the block must have saved.
  const LONG_PTR own = GetWindowLongPtrA(made, GWLP_WNDPROC);
  EnumChildWindows(top_, ZELEnumChildControlsProc, 0);
  ASSERT_NE(nullptr, ZELWindowParamBlockFind(made));
  EXPECT_EQ(own, reinterpret_cast<LONG_PTR>(ZELWindowParamBlockFind(made)->previous));
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(ZELContainerWindowProc), GetWindowLongPtrA(made, GWLP_WNDPROC));
  // The other thread's control asks this thread's window for its colours while it ends.
  PostThreadMessageA(thread, WM_QUIT, 0, 0);
  // Waits up to about ten seconds, 2000 turns of 5 ms. A plain `join` would handle no messages,
  // and the two threads could then wait for each other, so it comes after the loop.
  for (int i = 0; i < 2000 && !ended; ++i) {
    Pump();
    Sleep(5);
  }
  EXPECT_TRUE(ended);
  other.join();
}

// The order of creation matters: the walk has to meet `before`, then the tab, then `after`. Id
// 2002 makes the tab a foreign one; 2001 is accepted, as the table in `StylesByClass` shows.
TEST_F(Controls, WalkStopsAtAForeignTab) {
  HWND before = Child("STATIC", SS_LEFT);
  Child(WC_TABCONTROLA, 0, 2002);
  HWND after = Child("STATIC", SS_LEFT);
  EnumChildWindows(top_, ZELEnumChildControlsProc, 0);
  EXPECT_NE(nullptr, ZELWindowParamBlockFind(before));
  EXPECT_EQ(nullptr, ZELWindowParamBlockFind(after)) << "children after the tab stay plain";
}

// A new window record takes the skin its window opens with into the record and the window's block;
// without one (no name, an unknown name) it carries an empty skin, which leaves the window's
// controls to their own painting.
TEST_F(Controls, NewRecordsWearTheSkinTheirWindowOpensWith) {
  // Kept in a variable of its own because the table holds a pointer into this string.
  const std::string frame = skinFile_ + "#cpFrame";
  struct {
    const char* skin;
    bool layers;
  } cases[] = {{frame.c_str(), true}, {nullptr, false}, {"#cpMissing", false}};
  for (const auto& c : cases) {
    HWND window = CreateWindowExA(0, "ControlsTestParent", "w", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                                  nullptr);
    HWND button = Child("BUTTON", BS_PUSHBUTTON, 0, window);
    const ZELWindowPtr record = ZELCreateWindowParam(window, c.skin, "w", 0);
    ASSERT_TRUE(record.IsSet() && record->skin.IsSet()) << (c.skin ? c.skin : "no name");
    EXPECT_EQ(c.layers, SKINHasLayers(record->skin)) << (c.skin ? c.skin : "no name");
    EXPECT_EQ(record->skin.get(), ZELWindowParamBlockFind(window)->skin.get());
    EXPECT_EQ(c.layers, ZELWindowUsesSkinPaint(button) != FALSE) << (c.skin ? c.skin : "no name");
    // The program paints the window's buttons only when the window's skin has layers.
    ZELSubclassChildControl(button);
    painttest::Surface own(60, 20);
    LRESULT result = 0;
    // The message is built by hand and given straight to the paint function, since its return
    // value tells whether the program painted. Sending the message to the button would not show
    // that.
    const ZELContainerMessage m{button, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(own.dc), PRF_CLIENT,
                                ZELWindowParamBlockFind(button), "BUTTON"};
    EXPECT_EQ(c.layers, ZELContainerPaintMessage(m, &result) != FALSE) << (c.skin ? c.skin : "no name");
    // A second call for the same window returns the existing record and ignores the new skin name.
    EXPECT_EQ(record.get(), ZELCreateWindowParam(window, "#cpButton", "again", 0).get());
    EXPECT_EQ(record->skin.get(), ZELWindowParamBlockFind(window)->skin.get()) << "an existing record keeps its skin";
    // The block is found by the window's handle, and handles can be reused, so it is dropped here
    // before the next turn creates a window.
    DestroyWindow(window);
    ZELWindowParamBlockFree(window);
  }
}

TEST_F(Controls, SkinsByNameAndPaintingModes) {
  HWND button = Child("BUTTON", BS_PUSHBUTTON);
  const ZELSkinPtr publicSkin = ZELSkinCreateForWindow("#cpButton", button);
  ASSERT_TRUE(publicSkin.IsSet()) << "a public class by its bare name";
  EXPECT_EQ(button, publicSkin->source.window);
  EXPECT_NE(publicSkin.get(), SKINFindSkin("#cpButton").get()) << "a private copy";
  const std::string prefixed = skinFile_ + "#cpFrame";
  EXPECT_TRUE(ZELSkinCreateForWindow(prefixed.c_str(), top_).IsSet()) << "a class file before the name";
  // An unknown or empty name gives an unset pointer here, whereas `ZELCreateWindowParam` turns the
  // same failure into an empty skin.
  EXPECT_FALSE(ZELSkinCreateForWindow("#cpMissing", top_).IsSet());
  EXPECT_FALSE(ZELSkinCreateForWindow("", top_).IsSet());

  // Both marks are set first, so that their absence afterwards proves that setting a skin clears
  // them. The block then holds the very skin passed in, not a copy.
  SetPropA(button, "PAINTING::DEFAULT", reinterpret_cast<HANDLE>(1));
  SetPropA(button, "PAINTING::NO", reinterpret_cast<HANDLE>(1));
  EXPECT_TRUE(ZELSetWindowSkin(button, publicSkin));
  EXPECT_EQ(nullptr, GetPropA(button, "PAINTING::DEFAULT"));
  EXPECT_EQ(nullptr, GetPropA(button, "PAINTING::NO"));
  EXPECT_EQ(publicSkin.get(), ZELWindowParamBlockFind(button)->skin.get());
}

TEST_F(Controls, PaintingModes) {
  // The top window needs a skin with layers, or its button would be left to its own painting.
  ASSERT_TRUE(SkinTop((skinFile_ + "#cpFrame").c_str())->skin.IsSet());
  HWND button = Child("BUTTON", BS_PUSHBUTTON, 0, nullptr, RECT{10, 10, 80, 30});
  ZELSetWindowSkin(button, ZELSkinCreateForWindow("#cpButton", button));
  // The surface has the button's size and starts white, so a pixel that nobody painted cannot pass
  // for the skin's colour.
  painttest::Surface s(80, 30, 0xFFFFFFFF);
  SendMessageA(button, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(s.dc), PRF_CLIENT);
  EXPECT_EQ(0xFF203040u, s.At(40, 15)) << "the button's skin";

  // "PAINTING::NO": painted once, validated, never again.
  HWND quiet = Child("STATIC", SS_LEFT);
  ZELSubclassChildControl(quiet);
  SetPropA(quiet, "PAINTING::NO", reinterpret_cast<HANDLE>(1));
  // Makes a paint pending, which `Pump` then dispatches. If the handler did not validate the
  // region, `GetUpdateRect` would still report it.
  InvalidateRect(quiet, nullptr, TRUE);
  Pump();
  RECT update{};
  EXPECT_FALSE(GetUpdateRect(quiet, &update, FALSE)) << "the update region was validated";

  // A navigation error erases to one colour (0xFF0000 read as BGRA).
  SetPropA(quiet, "ZELCNAVIGATIONERROR", reinterpret_cast<HANDLE>(1));
  painttest::Surface error(60, 20, 0xFFFFFFFF);
  EXPECT_EQ(1, SendMessageA(quiet, WM_ERASEBKGND, reinterpret_cast<WPARAM>(error.dc), 0));
  EXPECT_EQ(0xFF0000u, error.At(30, 10) & 0xFFFFFF);
}

TEST_F(Controls, FrameHitTest) {
  SkinTop((skinFile_ + "#cpFrame").c_str());
  // The frame at 100,100 .. 400,300; corners of 10, border 4; left, top and right can be sized.
  struct {
    const char* rule;
    LONG x, y;
    LRESULT code;
  } cases[] = {
      {"left edge", 101, 200, HTLEFT},
      {"top edge", 250, 102, HTTOP},
      {"right edge", 398, 200, HTRIGHT},
      {"bottom cannot be sized", 250, 298, 0},
      {"top-left corner", 101, 101, HTTOPLEFT},
      {"top-right corner", 398, 101, HTTOPRIGHT},
      {"bottom-left: only the left edge", 101, 298, HTLEFT},
      {"inside the border", 110, 200, 0},
      {"the middle", 250, 200, 0},
  };
  // The frame's 300 x 200 pixels put the left border at x 100 to 103 and the right one at 396 to
  // 399: 101 and 398 hit, 110 does not. At 101,298 the bottom is not among the sides, so the
  // corner gives just the left edge. Note the argument order: x, window, y.
  for (const auto& c : cases) EXPECT_EQ(c.code, ZELSkinHitTest(c.x, top_, c.y)) << c.rule;
  // The child covers 100,100 to 160,120 on screen. The point 101,110 lies on it and on the frame's
  // left edge, just below the corner of 10.
  EXPECT_EQ(HTLEFT, ZELSkinHitTest(101, Child("STATIC", 0), 110)) << "a child on the frame's edge hands it on";
}

// The threshold reads the button and the pointer of the message being handled, not the live ones.
TEST_F(Controls, DragThreshold) {
  SetCapture(top_);  // the test's input comes to this thread
  // Takes mouse messages off the queue without dispatching them. Retrieving a message is what
  // moves the thread's button state and message position forward, so `last` decides how much of
  // the input counts as handled.
  auto take = [](UINT last) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_MOUSEFIRST, last, PM_REMOVE)) {
    }
  };
  // A distance of 3 on either axis, in either direction, passes; 2 on both does not. Without the
  // button held no distance does.
  struct {
    LONG dx, dy;
    bool held, releasedBehind, passed;
  } cases[] = {{2, 2, true, false, false},
               {3, 0, true, false, true},
               {0, -3, true, false, true},
               {5, 5, false, false, false},
               {5, 0, true, true, true}};  // the release is queued behind the move, not yet handled
  for (const auto& c : cases) {
    InjectMouse({200, 200}, c.held ? MouseAction::LeftDown : MouseAction::LeftUp);
    InjectMouse({200 + c.dx, 200 + c.dy});
    if (c.releasedBehind) InjectMouse({200 + c.dx, 200 + c.dy}, MouseAction::LeftUp);
    // The range ends at the press, whose number follows the move's and precedes the release's. In
    // the last case the release therefore stays queued, and the button still counts as held.
    take(WM_LBUTTONDOWN);  // the press and the move, not a release
    LONG x = 200, y = 200;
    EXPECT_EQ(c.passed, ZELDragThresholdPassed(&x, &y) != FALSE) << c.dx << "," << c.dy;
    // The case {5, 5} without the button is not passed and still resets x to -1; {2, 2} with it
    // held keeps 200, so the drag can go on.
    EXPECT_EQ(c.passed || !c.held ? -1 : 200, x) << "the press point is reset once passed or released";
    // Releases the button and empties the queue, including the release left behind in the last
    // case, so the next case starts from nothing.
    InjectMouse({200, 200}, MouseAction::LeftUp);
    take(WM_MOUSELAST);
  }
  ReleaseCapture();
}

TEST_F(Controls, TreeWheelCollectsHalfTurns) {
  HWND tree = Child(WC_TREEVIEWA, 0);
  ZELSubclassChildControl(tree);
  // Counts the posted line scrolls and removes them without dispatching, so each call reports only
  // what came since the one before.
  auto scrolls = [&] {
    int n = 0;
    MSG msg;
    while (PeekMessageA(&msg, tree, WM_VSCROLL, WM_VSCROLL, PM_REMOVE)) n += msg.wParam == SB_LINEDOWN ? 1 : 0;
    return n;
  };
  // The delta is a signed value in the high word, hence the cast. A full notch is 120: the first
  // -60 is only stored, and the second makes -120 and scrolls.
  SendMessageA(tree, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-60)), 0);
  EXPECT_EQ(0, scrolls());
  SendMessageA(tree, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-60)), 0);
  EXPECT_EQ(3, scrolls()) << "two half turns make one notch: the desktop's three lines";
  EXPECT_EQ(nullptr, GetPropA(tree, "MOUSEWHEEL::DELTA")) << "nothing left over";
}

TEST_F(Controls, ButtonClicksToggleTheCheckStateUnlessLocked) {
  SkinTop("#cpButton");
  HWND button = Child("BUTTON", BS_PUSHBUTTON, 7, nullptr, RECT{10, 10, 80, 30});
  const ZELSkinPtr skin = ZELSkinCreateForWindow("#cpButton", button);
  ZELSetWindowSkin(button, skin);
  // The button starts at screen point 110,110, so 150,120 is its client point 40,10, the same
  // point that `click` sends. Pointer and messages must agree on where the click happens.
  InjectMouse({150, 120});
  Pump();
  ASSERT_EQ(button, GetWindowUnderCursor());
  auto click = [&] {
    SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 10));
    SendMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(40, 10));
  };
  click();
  EXPECT_EQ(BST_CHECKED, SendMessageA(button, BM_GETCHECK, 0, 0));
  // The name comes from the `stateset` of `#cpButton` in `kSkins`; checking the button selects
  // that state in the skin.
  EXPECT_EQ("selected", skin->stateName);
  click();
  EXPECT_EQ(BST_UNCHECKED, SendMessageA(button, BM_GETCHECK, 0, 0));
  EXPECT_EQ("", skin->stateName) << "back to the default state";

  // The button is unchecked at this point, so a click that got through would read as checked.
  SetPropA(button, "ZELDISABLEUSERINPUT", reinterpret_cast<HANDLE>(1));
  click();
  EXPECT_EQ(BST_UNCHECKED, SendMessageA(button, BM_GETCHECK, 0, 0)) << "a locked window swallows the click";
  RemovePropA(button, "ZELDISABLEUSERINPUT");
}

// What the test's behaviors look like: green track, red thumb, blue background.
BOOL TestBehaviorLook(HWND, ZELBehaviorLook* look) {
  // Fill and border share a colour, so a sample gives the same answer wherever it falls within the
  // track or the thumb.
  look->trackFill = look->trackBorder = 0xFF00FF00;
  look->thumbFill = look->thumbBorder = 0xFFFF0000;
  look->hasBackground = TRUE;
  look->background = 0xFF0000FF;
  return TRUE;
}

TEST_F(Controls, SimulatedScrollBarAndTransparentTreeFollowTheBehavior) {
  ZELWindowServices services{};
  services.behaviorLook = TestBehaviorLook;
  // Stays in force until the call with null further down; everything in between is painted with
  // the behavior's look.
  ZELSetWindowServices(&services);
  // A window scrolled near its end, and a STATIC of 16 x 100 standing in for its scroll bar.
  HWND target = Child("ControlsTestParent", WS_VSCROLL, 0, nullptr, RECT{100, 0, 100, 100});
  // Range 0 to 100, page 10, position 85. The highest reachable position is 100 - 10 + 1 = 91, so
  // the thumb stands low and leaves track above it to sample.
  SCROLLINFO range{sizeof range, SIF_ALL, 0, 100, 10, 85, 0};
  SetScrollInfo(target, SB_VERT, &range, TRUE);
  HWND bar = Child("STATIC", SS_LEFT, 0, nullptr, RECT{200, 0, 16, 100});
  ZELSubclassChildControl(bar);
  SetPropA(bar, "SCROLLBAR:SIMULATE", target);
  SCROLLBARINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetScrollBarInfo(target, OBJID_VSCROLL, &info));
  const int thumbTop = info.xyThumbTop - GetSystemMetrics(SM_CYVTHUMB);
  ASSERT_GT(thumbTop, 4) << "the track shows above the thumb";
  painttest::Surface s(16, 100, 0xFFFFFFFF);
  SendMessageA(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(s.dc), PRF_CLIENT);
  EXPECT_EQ(0xFF00FF00u, s.At(8, thumbTop / 2)) << "the track";
  EXPECT_EQ(0xFFFF0000u, s.At(8, (info.xyThumbTop + info.xyThumbBottom) / 2)) << "the thumb";
  // This answer hands the mouse to the window beneath in the same thread, so the bar only shows
  // the scroll state and takes no clicks.
  EXPECT_EQ(HTTRANSPARENT, SendMessageA(bar, WM_NCHITTEST, 0, 0));
  painttest::Surface erased(16, 100, 0xFFFFFFFF);
  // The 1 reports the erase as done, which keeps the default erase away although no pixel changed.
  EXPECT_EQ(1, SendMessageA(bar, WM_ERASEBKGND, reinterpret_cast<WPARAM>(erased.dc), 0));
  EXPECT_EQ(0xFFFFFFFFu, erased.At(8, 50)) << "the bar erases nothing";

  // A transparent tree: the behavior's background below the last item, the rows left alone.
  HWND tree = Child(WC_TREEVIEWA, 0, 0, nullptr, RECT{0, 0, 80, 100});
  ZELSubclassChildControl(tree);
  SetPropA(tree, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  TVINSERTSTRUCTA item{};
  item.hInsertAfter = TVI_LAST;
  item.item.mask = TVIF_TEXT;
  item.item.pszText = const_cast<char*>("one");
  auto* last = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  RECT row{};
  // `TVM_GETITEMRECT` reads the item's handle from the start of the rectangle that it then fills,
  // so the handle must be copied in before the call.
  std::memcpy(&row, &last, sizeof last);
  ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row)));
  painttest::Surface background(80, 100, 0xFFFFFFFF);
  EXPECT_EQ(1, SendMessageA(tree, WM_ERASEBKGND, reinterpret_cast<WPARAM>(background.dc), 0));
  EXPECT_EQ(0xFFFFFFFFu, background.At(40, (row.top + row.bottom) / 2)) << "the item's row";
  EXPECT_EQ(0xFF0000FFu, background.At(40, (row.bottom + 100) / 2)) << "below the last item";

  // Without a behavior the space below the items is erased too: to the top-level skin behind the
  // tree, else to the tree's own background colour.
  ZELSetWindowServices(nullptr);
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  // A COLORREF holds red in its lowest byte while the surface holds blue there, so the channels
  // are swapped before comparing.
  const uint32_t plain = static_cast<uint32_t>(GetRValue(window) << 16 | GetGValue(window) << 8 | GetBValue(window));
  // The plain case must come first, because the skin given to the top window stays for the rest of
  // the test.
  for (const bool skinned : {false, true}) {
    if (skinned) SkinTop((skinFile_ + "#cpFrame").c_str());
    // The fill differs from the expected colours, so an untouched row can be told from an erased
    // one even where the system's window colour is white.
    painttest::Surface below(80, 100, 0xFF123456);
    EXPECT_EQ(1, SendMessageA(tree, WM_ERASEBKGND, reinterpret_cast<WPARAM>(below.dc), 0));
    EXPECT_EQ(0xFF123456u, below.At(40, (row.top + row.bottom) / 2)) << "the item's row";
    EXPECT_EQ(skinned ? 0x506070u : plain, below.At(40, (row.bottom + 100) / 2) & 0xFFFFFF) << "skinned " << skinned;
  }
}

TEST_F(Controls, MenuArrowButtons) {
  SkinTop("#cpButton");
  struct {
    const char* property;
    uint32_t color;
  } cases[] = {{"ZELMENU_UPBUTTON", 0xFFFF0000}, {"ZELMENU_DOWNBUTTON", 0xFF0000FF}};
  for (const auto& c : cases) {
    HWND button = Child("BUTTON", BS_PUSHBUTTON, 0, nullptr, RECT{0, 0, 40, 30});
    ZELSetWindowSkin(button, ZELSkinCreateForWindow("#cpMenuButton", button));
    SetPropA(button, c.property, reinterpret_cast<HANDLE>(1));
    // The 16-pixel cell is centred in 40 x 30: (40 - 16) / 2 = 12 and (30 - 16) / 2 = 7. The
    // samples at x 11 and x 28 lie just outside it and catch a neighbouring cell drawn along with
    // it.
    painttest::Surface s(40, 30, 0xFFFFFFFF);
    SendMessageA(button, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(s.dc), PRF_CLIENT);
    // The arrow's cell at (12, 7) .. (28, 23).
    EXPECT_EQ(c.color, s.At(20, 15)) << c.property;
    EXPECT_EQ(c.color, s.At(12, 7)) << c.property;
    EXPECT_NE(c.color, s.At(11, 15)) << c.property;
    EXPECT_NE(c.color, s.At(28, 15)) << c.property;
  }
}

// The list view's notifications, as its parent would see them.
std::vector<std::pair<UINT, int>> g_notices;
// The list view's own procedure, kept globally because a window procedure is called without any
// test object. It must be set before the list gets further messages.
WNDPROC g_listProc = nullptr;
LRESULT CALLBACK RecordNotices(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    const auto* notice = reinterpret_cast<const NMLISTVIEW*>(lParam);
    // Counts column clicks that name the list itself as the sender. The header's own notifications
    // carry the header's handle and pass through uncounted.
    if (notice->hdr.code == static_cast<UINT>(LVN_COLUMNCLICK) && notice->hdr.hwndFrom == window)
      g_notices.emplace_back(notice->hdr.code, notice->iSubItem);
  }
  return CallWindowProcA(g_listProc, window, message, wParam, lParam);
}

TEST_F(Controls, HeaderReleasesClickColumns) {
  // The program's lists have headers without buttons: the release is the click.
  HWND list = Child(WC_LISTVIEWA, LVS_REPORT | LVS_NOSORTHEADER, 0, nullptr, RECT{0, 0, 200, 100});
  for (int i = 0; i < 2; ++i) {
    LVCOLUMNA column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT;
    column.cx = 80;
    column.pszText = const_cast<char*>("column");
    SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  ASSERT_TRUE(header);
  // The header alone is subclassed by the program. The list keeps its own procedure, so the one
  // saved next is the control's original.
  ZELSubclassChildControl(header);
  g_notices.clear();
  g_listProc =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordNotices)));
  RECT second{};
  ASSERT_TRUE(SendMessageA(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second)));
  const int y = (second.top + second.bottom) / 2;
  struct {
    const char* where;
    int x;
    size_t notices;
  } cases[] = {{"the second column", (second.left + second.right) / 2, 1}, {"the divider", second.left, 0}};
  // The columns are 80 wide, so the second one's middle lies well away from the divider at its
  // left edge. A release there belongs to resizing and must not count as a click.
  for (const auto& c : cases) {
    g_notices.clear();
    POINT at{c.x, y};
    ClientToScreen(header, &at);
    InjectMouse(at);
    Pump();
    ASSERT_EQ(header, GetWindowUnderCursor()) << c.where;
    SendMessageA(header, WM_LBUTTONUP, 0, MAKELPARAM(c.x, y));
    // An assertion that ends the test, since the next check reads the first entry.
    ASSERT_EQ(c.notices, g_notices.size()) << c.where;
    if (c.notices) {
      EXPECT_EQ(1, g_notices[0].second) << "the column is the sub-item";
    }
  }
  // A header of buttons: a whole click reaches the list view's parent once, from the list view
  // itself, and the release adds nothing.
  SetWindowLongA(header, GWL_STYLE, GetWindowLongA(header, GWL_STYLE) | HDS_BUTTONS);
  g_notices.clear();
  // The releases above may have reached the parent as well, so its count starts again from zero.
  RemovePropA(top_, "COLUMNCLICKS");
  const int x = (second.left + second.right) / 2;
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageA(header, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  EXPECT_EQ(1u, reinterpret_cast<ULONG_PTR>(GetPropA(top_, "COLUMNCLICKS")));
  // With header buttons the control makes the click itself. A notice recorded here would mean that
  // the program had added a second one.
  EXPECT_TRUE(g_notices.empty());
  // The list gets its own procedure back before the fixture destroys the windows.
  SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_listProc));
}

}  // namespace
