// The menu window's size and place on a 1024 x 768 desktop: the width from the widest text and
// the areas, requested widths, the right edge and the side flag, sub-menus that open upward, and
// the scroll buttons of a menu taller than the monitor.
#include <gtest/gtest.h>

#include <string>

#include "menufixture.h"
#include "paint/textout.h"

using namespace menutest;

namespace {

// Measures with no device context and an empty rectangle; the measured size comes back in r. The
// width cases compare this result with real menu windows, so the face, size and weight here have
// to agree with what a menu uses for its plain items.
LONG TextWidth(const char* text) {
  RECT r{0, 0, 0, 0};
  ZELTextOut(nullptr, nullptr, text, &r, "Segoe UI", 12, 400, 0xFF000000, ZELTEXT_MEASURE);
  return r.right - r.left;
}

RECT ScreenRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

// A child's rectangle in its parent's client area, as "left,top,width,height".
std::string ChildBox(HWND child) {
  // GetWindowRect answers in screen coordinates. The null source window tells MapWindowPoints to
  // convert from the screen, and the count of 2 makes it treat the RECT as its two corner points.
  RECT r = ScreenRect(child);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) + "," +
         std::to_string(r.bottom - r.top);
}

// Every item gets command 1 and goes to the end, so items are indexed in the order of the calls.
// ASSERT_TRUE returns from this helper only: a failed insert marks the test as failed, but the
// caller runs on.
void Add(VMENUWINDOW* menu, const char* text, DWORD style = 0) {
  ASSERT_TRUE(VMenuInsertItem(style, nullptr, menu, 1, text, nullptr, LL_APPEND, -1, nullptr, nullptr));
}

constexpr char kShort[] = "Open";
constexpr char kLong[] = "Export the selected contacts";
// Has to measure well over 300 pixels, because the -300 case expects the cap and not the text to
// decide the width.
const std::string kVeryLong(120, 'W');

TEST_F(Menus, WidthFromTextsAndAreas) {
  const LONG widest = TextWidth(kLong);
  // The expected widths are built from kLong alone, which holds only while it is the wider of the
  // two texts.
  ASSERT_GT(widest, TextWidth(kShort));
  // If kLong measured 150, the automatic width would be 150 + 16 + 16 + 24 = 206, and 222 with a
  // sub-menu arrow. The row with an unused cap needs that sum to stay at or below 300, so kLong
  // may measure 244 at most. "More" and "Ask" must stay narrower than kLong, or they would set the
  // width themselves.
  struct Case {
    LONG requested;
    const char* extra;  // text of an added item, or null
    DWORD extraStyle;
    LONG width;
    const char* rule;
  } cases[] = {
      {0, nullptr, 0, widest + 16 + 16 + 24, "widest text + icon + mark + 24"},
      {-1, nullptr, 0, widest + 16 + 16 + 24, "-1 is automatic"},
      {0, "More", VMIS_SUBMENU, widest + 16 + 16 + 24 + 16, "a sub-menu adds the arrow's 16"},
      {0, "Ask", VMIS_CALLBACK, widest + 16 + 16 + 24 + 16, "so does a callback sub-menu"},
      {-300, kVeryLong.c_str(), 0, 300, "-300 caps a wide menu"},
      {-300, nullptr, 0, widest + 16 + 16 + 24, "a cap above the width changes nothing"},
      {250, nullptr, 0, 250, "a positive width is fixed"},
  };
  for (const auto& c : cases) {
    // A new record for each row, so an arrow or a wide text from one case cannot widen the next.
    VMENUWINDOW* menu = NewMenu(c.requested);
    Add(menu, kShort);
    Add(menu, kLong);
    if (c.extra) Add(menu, c.extra, c.extraStyle);
    HWND window = Prepare(menu, POINT{100, 100});
    const RECT r = ScreenRect(window);
    EXPECT_EQ(r.right - r.left, c.width) << c.rule;
    EXPECT_EQ(r.left, 100) << c.rule;
    EXPECT_EQ(r.top, 100) << c.rule;
    // From (100, 100) there is room to the right and below, so the window keeps the requested
    // corner and neither direction flips.
    EXPECT_EQ(menu->placement, VMPLACE_DOWN | VMPLACE_RIGHT) << c.rule;
  }
}

TEST_F(Menus, HeightFromRows) {
  VMENUWINDOW* menu = NewMenu();
  Add(menu, kShort);
  Add(menu, "", VMIS_SEPARATOR);
  Add(menu, kLong, VMIS_LARGEICON);
  Add(menu, "[b]Bold[/b] and plain", VMIS_BOLD);
  HWND window = Prepare(menu, POINT{10, 10});
  HWND list = VMenuGetList(menu);
  ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 4);
  // Text rows depend on the font, so their heights are read back from the list. Only the separator
  // and the large icon have fixed heights to compare with.
  const LONG rows[4] = {static_cast<LONG>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0)),
                        static_cast<LONG>(SendMessageA(list, LB_GETITEMHEIGHT, 1, 0)),
                        static_cast<LONG>(SendMessageA(list, LB_GETITEMHEIGHT, 2, 0)),
                        static_cast<LONG>(SendMessageA(list, LB_GETITEMHEIGHT, 3, 0))};
  EXPECT_GE(rows[0], 20) << "at least 20";
  EXPECT_EQ(rows[1], 10) << "a separator is 10 high";
  EXPECT_EQ(rows[2], 40) << "a large icon's 32 + 8";
  const RECT r = ScreenRect(window);
  // No skin is given here, so nothing is added around the rows and the window is exactly as high
  // as their sum.
  EXPECT_EQ(r.bottom - r.top, rows[0] + rows[1] + rows[2] + rows[3]);
  EXPECT_EQ(ChildBox(list), "0,0," + std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top));
  EXPECT_EQ(menu->scrollStep, 30);
  EXPECT_FALSE(menu->arrowsShown);
}

TEST_F(Menus, RightEdgeAndSideFlag) {
  VMENUWINDOW* menu = NewMenu();
  Add(menu, kLong);
  Add(menu, "More", VMIS_SUBMENU);
  // Only 24 pixels remain between x = 1000 and the edge at 1024, while the icon, mark, padding and
  // arrow alone take 72. The menu is expected to end at the screen edge, not at the requested
  // point.
  HWND window = Prepare(menu, POINT{1000, 50});
  const RECT r = ScreenRect(window);
  EXPECT_EQ(r.right, kScreenWidth) << "placed with its right side at the edge";
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(menu->placement, VMPLACE_DOWN | VMPLACE_LEFT);
  EXPECT_TRUE(menu->sideFlags & VMSIDE_LEFT);

  // A sub-menu that takes the side flag opens left of its parent, though it would fit to the right.
  VMENUWINDOW* sub = NewMenu();
  Add(sub, kShort);
  // The link to the parent is set by hand because no item is being opened. Index 1 is the "More"
  // item added above.
  sub->parentMenu = menu;
  sub->indexInParent = 1;
  sub->sideFlags = menu->sideFlags;
  HWND subWindow = Prepare(sub, POINT{r.left + 20, r.top + 20});
  const RECT s = ScreenRect(subWindow);
  // The requested point lies inside the parent, yet the result is measured from the parent's left
  // side. A RECT's right is exclusive, so r.left + 1 covers just the parent's first pixel column.
  EXPECT_EQ(s.right, r.left + 1) << "beside the parent, overlapping it by one pixel";
  EXPECT_EQ(sub->placement, VMPLACE_DOWN | VMPLACE_LEFT);
  EXPECT_TRUE(sub->sideFlags & VMSIDE_LEFT);

  // Without the flag, a menu that fits opens to the right again and clears it.
  VMENUWINDOW* other = NewMenu();
  Add(other, kShort);
  // Without a parent there is nothing to open beside, so the flag sends the menu to the screen
  // edge even though it would fit at x = 100.
  other->sideFlags = VMSIDE_LEFT;
  Prepare(other, POINT{100, 100});
  EXPECT_EQ(ScreenRect(other->menuWindow).right, kScreenWidth) << "the flag pushes a top menu to the edge";
  VMENUWINDOW* plain = NewMenu();
  Add(plain, kShort);
  Prepare(plain, POINT{100, 100});
  EXPECT_EQ(plain->placement, VMPLACE_DOWN | VMPLACE_RIGHT);
  EXPECT_FALSE(plain->sideFlags & VMSIDE_LEFT);
}

TEST_F(Menus, SubMenuOpensUpward) {
  VMENUWINDOW* menu = NewMenu();
  for (int i = 0; i < 5; ++i) Add(menu, kShort);
  Add(menu, "More", VMIS_SUBMENU);
  // The parent must still open downward here while its last item lies low on the screen. With rows
  // of 20, its six items span 560 to 680 and the last one starts at 660; twelve sub-menu rows from
  // there would reach 900, past 768.
  HWND window = Prepare(menu, POINT{100, 560});
  HWND list = VMenuGetList(menu);
  RECT item{};
  SendMessageA(list, LB_GETITEMRECT, 5, reinterpret_cast<LPARAM>(&item));
  // LB_GETITEMRECT answers in the list's client coordinates; the null target converts them to the
  // screen, where the sub-menu is placed.
  MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&item), 2);

  VMENUWINDOW* sub = NewMenu();
  for (int i = 0; i < 12; ++i) Add(sub, kLong);
  sub->parentMenu = menu;
  sub->indexInParent = 5;
  HWND subWindow = Prepare(sub, POINT{ScreenRect(window).right, item.top});
  const RECT s = ScreenRect(subWindow);
  // Guards the premise: if smaller rows let the sub-menu fit below, the upward checks would fail
  // for the wrong reason.
  ASSERT_GT(item.top + (s.bottom - s.top), kScreenHeight) << "the sub-menu must not fit below";
  EXPECT_EQ(s.bottom, item.bottom) << "its bottom meets the bottom of the opening item";
  EXPECT_EQ(sub->placement, VMPLACE_UP | VMPLACE_RIGHT);
  // The same one-pixel overlap as on the left side, here over the parent's last column.
  EXPECT_EQ(s.left, ScreenRect(window).right - 1);

  // A top menu that does not fit below moves up by its height.
  VMENUWINDOW* top = NewMenu();
  for (int i = 0; i < 12; ++i) Add(top, kLong);
  // Twelve rows of at least 20 need 240 pixels and only 68 remain below 700. With no opening item
  // to align to, the bottom edge lands on the requested y.
  const RECT t = ScreenRect(Prepare(top, POINT{100, 700}));
  EXPECT_EQ(t.bottom, 700);
  EXPECT_EQ(top->placement, VMPLACE_UP | VMPLACE_RIGHT);
}

TEST_F(Menus, TallerThanTheMonitorScrolls) {
  VMENUWINDOW* menu = NewMenu();
  // Fifty rows of at least 20 need 1000 pixels, more than the monitor's 768 in either direction,
  // so the requested y of 200 gives way to the full height.
  for (int i = 0; i < 50; ++i) Add(menu, kShort);
  HWND window = Prepare(menu, POINT{100, 200});
  const RECT r = ScreenRect(window);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.bottom, kScreenHeight) << "as high as the monitor";
  EXPECT_TRUE(menu->arrowsShown);
  const std::string width = std::to_string(r.right - r.left);
  EXPECT_EQ(ChildBox(GetDlgItem(window, kVMenuUpButtonId)), "0,0," + width + ",16");
  // The buttons take 16 pixels at each end, so the list starts at 16 and is 768 - 32 = 736 high,
  // and the lower button starts at 752.
  EXPECT_EQ(ChildBox(VMenuGetList(menu)), "0,16," + width + "," + std::to_string(kScreenHeight - 32));
  EXPECT_EQ(ChildBox(GetDlgItem(window, kVMenuDownButtonId)),
            "0," + std::to_string(kScreenHeight - 16) + "," + width + ",16");

  // The same menu with fewer items again: no buttons over the list.
  VMenuRemoveAllItems(menu);
  Add(menu, kShort);
  // Prepares the same record a second time, so the layout has to undo the scrolling state left by
  // the first pass.
  Prepare(menu, POINT{100, 200});
  EXPECT_FALSE(menu->arrowsShown);
  // substr(4) skips the "0,0," of the position and leaves the width and height, so the button must
  // have no size. The offset fits only while both coordinates have one digit.
  EXPECT_EQ(ChildBox(GetDlgItem(menu->menuWindow, kVMenuUpButtonId)).substr(4), "0,0");
}

TEST_F(Menus, SkinMarginsAroundTheList) {
  const ZELSkinPtr skin = MakeSkin();
  // With a skin, the requested 200 is the width of the list; the margins are added outside it.
  VMENUWINDOW* menu = NewMenu(200);
  Add(menu, kShort);
  Add(menu, kLong);
  HWND window = Prepare(menu, POINT{100, 100}, &skin);
  const RECT r = ScreenRect(window);
  EXPECT_EQ(r.right - r.left, 200 + kMargins.left + kMargins.right);
  HWND list = VMenuGetList(menu);
  const LONG rows =
      static_cast<LONG>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0) + SendMessageA(list, LB_GETITEMHEIGHT, 1, 0));
  EXPECT_EQ(r.bottom - r.top, rows + kMargins.top + kMargins.bottom);
  // The literal 3s are the left and top of kMargins, so a change to those margins has to be
  // repeated here.
  EXPECT_EQ(ChildBox(list), "3,3,200," + std::to_string(rows));
}

TEST_F(Menus, ForgedAndStaleNumbersFindNoMenu) {
  VMENUWINDOW* menu = NewMenu();
  Add(menu, kShort);
  HWND window = Prepare(menu, POINT{10, 10});
  EXPECT_EQ(VMenuFromWindow(window), menu);
  EXPECT_EQ(VMenuFromWindow(VMenuGetList(menu)), nullptr) << "only the menu window carries the record";
  // The window handle was taken before this call, so the lookup below starts from a handle whose
  // record is already destroyed.
  VMenuWindowDestroy(menu);
  EXPECT_EQ(VMenuFromWindow(window), nullptr) << "a destroyed record is not found through its window";
  EXPECT_FALSE(VMenuLayout(menu));
  DestroyWindow(window);
}

}  // namespace
