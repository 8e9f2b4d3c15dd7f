// Message box placement over its owner, in numbers.
#include "windows/msgboxplace.h"

#include <gtest/gtest.h>
#include <platform/windowing.h>

#include "base/heap.h"

namespace {

// Checks where MessageBoxPlaceOnOwner puts a box and which blocks IsMessageBoxRecord accepts. The
// tests make plain popup or child windows with Make, which keeps them for TearDown, then compare
// the rectangle that Where reads back in screen coordinates with worked positions. The expected
// positions count on a work area that reaches the screen's edges.
struct Placement : ::testing::Test {
  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PlacementTestWindow";
    RegisterClassA(&wc);
  }
  void TearDown() override {
    // Newest first: a box is made after its owner, and destroying the owner first would take the
    // box with it and leave a dead handle in the list.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) DestroyWindow(*it);
  }
  HWND Make(DWORD style, RECT r, HWND parent = nullptr) {
    HWND w = CreateWindowExA(0, "PlacementTestWindow", "", style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             parent, nullptr, nullptr, nullptr);
    windows.push_back(w);
    return w;
  }
  static RECT Where(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
  }
  std::vector<HWND> windows;
  const LONG screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const LONG screenHeight = GetSystemMetrics(SM_CYSCREEN);
};

TEST_F(Placement, CentredOnTheOwnerAndKeptOnScreen) {
  struct Case {
    const char* rule;
    RECT owner;
    SIZE box;
    POINT expected;  // negative: from the screen's right or bottom end
  } cases[] = {
      {"centred over the owner", {100, 100, 500, 400}, {200, 100}, {200, 200}},
      {"pulled left at the right edge", {screenWidth - 100, 100, screenWidth, 300}, {200, 100}, {-200, 150}},
      {"pulled up at the bottom edge", {100, screenHeight - 50, 300, screenHeight}, {100, 200}, {150, -200}},
      {"wider than the work area starts at 0", {100, 100, 300, 300}, {screenWidth + 50, 100}, {0, 150}},
  };
  for (const Case& c : cases) {
    HWND owner = Make(WS_POPUP | WS_VISIBLE, c.owner);
    HWND box = Make(WS_POPUP, {0, 0, c.box.cx, c.box.cy}, owner);
    // First case: x = 100 + (400 - 200) / 2 = 200, y = 100 + (300 - 100) / 2 = 200. Second case:
    // centring gives screenWidth - 150, so 50 pixels would hang over the right edge, and the box
    // moves back to screenWidth - 200.
    EXPECT_TRUE(MessageBoxPlaceOnOwner(box, owner, 0));
    const RECT r = Where(box);
    const LONG x = c.expected.x < 0 ? screenWidth + c.expected.x : c.expected.x;
    const LONG y = c.expected.y < 0 ? screenHeight + c.expected.y : c.expected.y;
    EXPECT_EQ(x, r.left) << c.rule;
    EXPECT_EQ(y, r.top) << c.rule;
    EXPECT_EQ(c.box.cx, r.right - r.left) << c.rule;
    EXPECT_TRUE(IsWindowVisible(box)) << c.rule;
  }
}

TEST_F(Placement, ChildModalBoxNeverGoesNegative) {
  HWND owner = Make(WS_POPUP | WS_VISIBLE, {300, 200, 400, 260});
  HWND box = Make(WS_CHILD, {0, 0, 250, 150}, owner);
  SetPropA(box, "MESSAGEBOX::CHILDMODAL", reinterpret_cast<HANDLE>(1));
  // Centring would give (100 - 250) / 2 = -75 and (60 - 150) / 2 = -45 in the owner; both are
  // raised to 0.
  EXPECT_TRUE(MessageBoxPlaceOnOwner(box, owner, 0));
  const RECT r = Where(box);
  EXPECT_EQ(300, r.left);  // 0, 0 of the owner
  EXPECT_EQ(200, r.top);
  RemovePropA(box, "MESSAGEBOX::CHILDMODAL");
}

TEST_F(Placement, FlagEightMovesButKeepsHidden) {
  HWND owner = Make(WS_POPUP | WS_VISIBLE, {100, 100, 500, 400});
  HWND box = Make(WS_POPUP, {0, 0, 200, 100}, owner);
  EXPECT_TRUE(MessageBoxPlaceOnOwner(box, owner, MSGBOXPLACE_KEEPHIDDEN));
  EXPECT_EQ(200, Where(box).left);
  EXPECT_FALSE(IsWindowVisible(box));
}

TEST_F(Placement, RecordTest) {
  auto* record = static_cast<ZELMESSAGEBOX*>(HeapAllocExt(sizeof(ZELMESSAGEBOX)));
  TaggedHeaderInit(record, ZELMESSAGEBOX_TAG);
  EXPECT_TRUE(IsMessageBoxRecord(record));
  TaggedHeaderInit(record, "+ZELOTHER");
  EXPECT_FALSE(IsMessageBoxRecord(record));
  HeapFreeExt(record);
  ZELMESSAGEBOX onStack{};
  // The same tag that passed on the heap: the tag alone does not make a record.
  TaggedHeaderInit(&onStack, ZELMESSAGEBOX_TAG);
  EXPECT_FALSE(IsMessageBoxRecord(&onStack));  // not a heap block
  EXPECT_FALSE(IsMessageBoxRecord(nullptr));
}

}  // namespace
