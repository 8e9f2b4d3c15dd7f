// Menu rows in pixels, read from the menu window's surface: the selected row's highlight, a colour
// swatch without text, the check cell, where text starts, sort marks and sub-menu arrows, and the
// edit box of an edit-box item.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "browser/presence.h"

#include "menufixture.h"

using namespace menutest;

namespace {

// Surface points of a list row.
struct Rows {
  // Pixels are read from this top-level window's surface, while the list gives the row positions,
  // so both handles are needed.
  HWND window;
  HWND list;
  // LB_GETITEMRECT answers in the list's client coordinates. Mapping the rectangle as two points
  // moves it into the menu window's, which is what SurfacePixel expects.
  RECT Row(int index) const {
    RECT r{};
    SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    MapWindowPoints(list, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  // x and y count from the row's top left corner. A point off the surface yields 0xDEADBEEF, so a
  // misplaced row fails a comparison instead of reading outside the pixels.
  uint32_t At(int index, int x, int y) const {
    const RECT r = Row(index);
    return SurfacePixel(window, r.left + x, r.top + y);
  }
  // The first x of the row (from its left) whose pixel is neither of the colours; -1 when none.
  int FirstOther(int index, uint32_t a, uint32_t b) const {
    const RECT r = Row(index);
    // Columns form the outer loop, so the result is the leftmost differing pixel at any height of
    // the row.
    for (int x = 0; x < r.right - r.left; ++x)
      for (int y = 0; y < r.bottom - r.top; ++y) {
        const uint32_t p = SurfacePixel(window, r.left + x, r.top + y);
        if (!Near(p, a, 24) && !Near(p, b, 24)) return x;
      }
    return -1;
  }
  // Searches the columns from fromX up to but not including toX, over the full row height. The
  // tolerance of 40 per channel lets blended glyph pixels count as the text's colour.
  bool HasColor(int index, int fromX, int toX, uint32_t color) const {
    const RECT r = Row(index);
    for (int x = fromX; x < toX; ++x)
      for (int y = 0; y < r.bottom - r.top; ++y)
        if (Near(SurfacePixel(window, r.left + x, r.top + y), color, 40)) return true;
    return false;
  }
};

class MenuRows : public Menus {
 protected:
  // RDW_UPDATENOW paints before the call returns, so the surface can be read right after it.
  // RDW_ALLCHILDREN takes in the list, whose rows the tests look at.
  static void Paint(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
  // Brings a menu up without its tracking loop, so no input is needed to end it. Items must be
  // added before, because Prepare fills the list and lays it out.
  Rows Show(VMENUWINDOW* menu) {
    const ZELSkinPtr skin = MakeSkin();
    HWND window = Prepare(menu, POINT{200, 150}, &skin);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    Paint(window);
    return Rows{window, VMenuGetList(menu)};
  }
  // Each item gets command 1, since only its looks matter here. A failed assertion leaves this
  // helper alone; the calling test runs on.
  void Add(VMENUWINDOW* menu, const char* text, DWORD style = 0, LONG icon = -1, const char* address = nullptr) {
    ASSERT_TRUE(VMenuInsertItem(style, nullptr, menu, 1, text, nullptr, LL_APPEND, icon, nullptr, address));
  }
};

TEST_F(MenuRows, SelectedRowTakesTheHighlightLayer) {
  VMENUWINDOW* menu = NewMenu(200, 0, Target());
  Add(menu, "First");
  Add(menu, "Second");
  Rows rows = Show(menu);
  // Selects in the list box directly, without pointer or keys, so the row has to be painted again
  // before its pixels are read.
  SendMessageA(rows.list, LB_SETCURSEL, 1, 0);
  Paint(rows.window);
  const RECT second = rows.Row(1);
  const int cx = (second.right - second.left) / 2, cy = (second.bottom - second.top) / 2;
  // The point lies 30 pixels right of the row's centre, clear of the short text that starts near
  // the left, so it shows the bare layer.
  EXPECT_EQ(rows.At(1, cx + 30, cy), kHighlight[1]) << "state 1 of the second layer behind the selected row";
  EXPECT_EQ(rows.At(0, cx + 30, cy), kBackground) << "the menu background behind the others";
  EXPECT_TRUE(rows.HasColor(1, 0, 120, kTextColor[1])) << "selected text in state 1's fore colour";
  EXPECT_TRUE(rows.HasColor(0, 0, 120, kTextColor[0]));
  EXPECT_EQ(SurfacePixel(rows.window, 1, 1), kBackground) << "the skin's margin around the list";
}

TEST_F(MenuRows, CellsAndTextPlaces) {
  VMENUWINDOW* menu = NewMenu(220, 0, Target());
  Add(menu, "Plain");                                                                // 0
  Add(menu, "#FF0000", VMIS_COLORITEM);                                              // 1
  Add(menu, "Checked", VMIS_CHECKED, 3);                                             // 2
  Add(menu, "Ascending", VMIS_ASCENDING);                                            // 3
  Add(menu, "More", VMIS_SUBMENU);                                                   // 4
  // The text is empty so that no glyph can cover the check cell once the mark area and margins are
  // gone.
  Add(menu, "", VMIS_CHECKED | VMIS_NOMARKAREA | VMIS_NOICONAREA | VMIS_NOMARGINS);  // 5
  Rows rows = Show(menu);
  const int width = rows.Row(0).right - rows.Row(0).left;

  // Giving the background twice makes this a search for the first pixel that is not background.
  // The plain item has neither mark nor icon, so that pixel belongs to its text.
  const int text = rows.FirstOther(0, kBackground, kBackground);
  EXPECT_GE(text, 40) << "mark 16 + 2, icon 16 + 2, margin 4";
  EXPECT_LE(text, 42);

  const RECT swatch = rows.Row(1);
  const int h = swatch.bottom - swatch.top;
  // x = 45 is past 40, where text would begin, so this also shows that the swatch fills the text's
  // place.
  EXPECT_EQ(rows.At(1, 45, h / 2), 0xFFFF0000u) << "the swatch in the item's colour";
  EXPECT_EQ(rows.At(1, width - 3, h / 2), 0xFFFF0000u) << "out to 2 pixels from the right";
  EXPECT_EQ(rows.At(1, width - 1, h / 2), kBackground);
  EXPECT_EQ(rows.At(1, 45, 1), kBackground) << "2 pixels free at the top";
  EXPECT_EQ(rows.FirstOther(1, kBackground, 0xFFFF0000), -1) << "no text pixels";

  const int mid = (rows.Row(2).bottom - rows.Row(2).top) / 2;
  // The 16-pixel cell covers x = 2 to 17, so both its edges and the pixels just outside are
  // probed. CellColor(4) is 0xFFD05050 and CellColor(3), the item's own icon, is 0xFFC04040.
  EXPECT_EQ(rows.At(2, 2, mid), CellColor(4)) << "the check cell at x = 2";
  EXPECT_EQ(rows.At(2, 17, mid), CellColor(4));
  EXPECT_EQ(rows.At(2, 1, mid), kBackground);
  EXPECT_EQ(rows.At(2, 18, mid), CellColor(3)) << "the icon cell after the mark area";
  EXPECT_EQ(rows.At(3, width - 8, mid), CellColor(7)) << "the ascending mark in the right cell";
  EXPECT_EQ(rows.At(4, width - 8, mid), CellColor(2)) << "the sub-menu arrow";
  EXPECT_EQ(rows.At(5, 2, mid), CellColor(4)) << "a check without a mark area still at x = 2";
  EXPECT_EQ(rows.At(0, width - 8, mid), kBackground) << "a plain item has no right cell";
}

TEST_F(MenuRows, SeparatorsAndDisabledText) {
  VMENUWINDOW* menu = NewMenu(200, 0, Target());
  Add(menu, "Top");
  Add(menu, "", VMIS_SEPARATOR);
  Add(menu, "Off", VMIS_DISABLED);
  Rows rows = Show(menu);
  ASSERT_EQ(SendMessageA(rows.list, LB_GETCOUNT, 0, 0), 3);
  // With a height of 10, y = 5 below is on the line and y = 1 is well clear of it.
  EXPECT_EQ(rows.Row(1).bottom - rows.Row(1).top, 10);
  // The line fades out at its ends and is strongest in the middle.
  const int width = rows.Row(1).right - rows.Row(1).left;
  EXPECT_TRUE(Near(rows.At(1, width / 2, 5), kSeparator, 8)) << "the separator line across the row's middle";
  EXPECT_TRUE(Near(rows.At(1, 0, 5), kBackground, 8)) << "faded out at the left end";
  EXPECT_EQ(rows.At(1, width / 2, 1), kBackground);
  EXPECT_TRUE(rows.HasColor(2, 0, 150, kDisabled)) << "disabled text in the skin's disabled colour";
  EXPECT_FALSE(rows.HasColor(2, 0, 150, kTextColor[0]));
}

TEST_F(MenuRows, ASkinWithoutASeparatorColourStillShowsTheLine) {
  VMENUWINDOW* menu = NewMenu(200, 0, Target());
  Add(menu, "Top");
  Add(menu, "", VMIS_SEPARATOR);
  Add(menu, "Bottom");
  ZELSkinPtr skin = MakeSkin();
  // Index 3 is the second layer's state 0 (1 * 3 + 0), the style where MakeSkin put the separator
  // colour. It has to be cleared before Prepare, and Show would make a skin of its own, so the
  // steps are spelled out here.
  skin->textStyles[3].separator = 0;
  HWND window = Prepare(menu, POINT{200, 150}, &skin);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  Paint(window);
  const Rows rows{window, VMenuGetList(menu)};
  const int width = rows.Row(1).right - rows.Row(1).left;
  // The expected grey is 96 per channel away from kSeparator, so with a tolerance of 8 the skin's
  // usual colour could not pass.
  EXPECT_TRUE(Near(rows.At(1, width / 2, 5), 0xFFA0A0A0, 8)) << "a grey line across the row's middle";
  EXPECT_EQ(rows.At(1, width / 2, 1), kBackground);
}

TEST_F(MenuRows, EditBoxItem) {
  VMENUWINDOW* menu = NewMenu(240, 0, Target());
  Add(menu, "Find:", VMIS_EDITBOX);
  Rows rows = Show(menu);
  VMENUITEM* item = VMenuGetItem(menu, 0);
  ASSERT_TRUE(item->editWindow) << "made at the first paint";
  EXPECT_EQ(GetParent(item->editWindow), rows.list);
  EXPECT_EQ(GetPropA(item->editWindow, kPropVMenuItem), item);
  EXPECT_TRUE(GetPropA(item->editWindow, kPropMenuEditBox));
  RECT edit{};
  GetWindowRect(item->editWindow, &edit);
  // GetWindowRect gives screen coordinates. In the list's own, the first row starts at 0, so
  // edit.top is directly the gap above the box.
  MapWindowPoints(nullptr, rows.list, reinterpret_cast<POINT*>(&edit), 2);
  const RECT row = rows.Row(0);
  EXPECT_EQ(edit.top, 2);
  EXPECT_EQ(edit.bottom, row.bottom - row.top - 2);
  EXPECT_GT(edit.left, 40 + item->textWidth) << "after the label";
  // y = 1 is above the edit box, which starts at 2, so the row's own layer shows there.
  EXPECT_EQ(rows.At(0, 20, 1), kHighlight[2]) << "the row in the edit-box state";

  // The handle is copied first because the item must not be read once it has been removed.
  HWND editWindow = item->editWindow;
  VMenuRemoveAllItems(menu);
  EXPECT_FALSE(IsWindow(editWindow)) << "the edit box goes with its item";
}

// The agent's presence table as the menus see it.
BOOL LookupPresence(const char* address, INT32* state) {
  // The lookup is exact and case-sensitive, so a row matches only if the menu has already brought
  // its address into the form of these keys.
  static const std::map<std::string, INT32> table = {
      {"sip:ana@example.com", 2}, {"sip:bob@example.com", 4}, {"sip:cid@example.com", 1}};
  const auto found = table.find(address);
  if (found == table.end()) return FALSE;
  *state = found->second;
  return TRUE;
}

TEST_F(MenuRows, AContactsPresenceTakesThePlaceOfItsIcon) {
  // A strip long enough for the presence cells (62 to 65).
  painttest::Picture cells(16 * 66, 16);
  // From cell 15 on the product runs past 24 bits, but the top byte is FF anyway and the lower
  // ones still differ: cell 63 is 0xFF840400 and cell 65 is 0xFFA42420.
  for (int n = 0; n < 66; ++n) cells.Fill(n * 16, 0, 16, 16, CellColor(n));
  Write(Host("presence.png"), painttest::Png(cells));
  struct Case {
    const char* address;
    LONG icon;
    // The cell expected with the lookup set; without it the icon's own cell is expected.
    int cell;
  };
  const Case cases[] = {
      {"sip:ana@Example.COM", 3, 65},   // away; the address is keyed with its host in lower case
      {"sip:bob@example.com", 3, 64},   // on the phone
      {"cid@example.com", 3, 63},       // open
      {"sip:dan@example.com", 3, 62},   // no entry
      {"sip:ana@example.com", 11, 11},  // cell 11 stays
      {nullptr, 3, 3},                  // no address
  };
  for (bool agent : {true, false}) {
    ZELSetPresenceLookup(agent ? LookupPresence : nullptr);
    VMENUWINDOW* menu = NewMenu(200, 0, Target());
    for (const Case& c : cases) Add(menu, "Contact", 0, c.icon, c.address);
    const ZELSkinPtr skin = MakeSkin();
    skin->imageList.file = Sys("presence.png");
    // MakeSkin has already loaded the 12-cell strip, so its bitmap is dropped along with the file
    // name; cells 62 to 65 exist only in the new picture.
    skin->imageList.bitmap = ZELBitmapPtr();
    HWND window = Prepare(menu, POINT{200, 150}, &skin);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    Paint(window);
    const Rows rows{window, VMenuGetList(menu)};
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
      const int mid = (rows.Row(i).bottom - rows.Row(i).top) / 2;
      // Without the agent every item keeps its icon.
      EXPECT_EQ(rows.At(i, 18, mid), CellColor(agent ? cases[i].cell : static_cast<int>(cases[i].icon)))
          << i << (agent ? " with" : " without") << " the agent";
    }
  }
  ZELSetPresenceLookup(nullptr);
}

// A shown menu with a contact follows the contact's presence: a change repaints its row.
TEST_F(MenuRows, AShownMenuWithAContactRepaintsWhenPresenceChanges) {
  painttest::Picture cells(16 * 66, 16);
  for (int n = 0; n < 66; ++n) cells.Fill(n * 16, 0, 16, 16, CellColor(n));
  Write(Host("presence.png"), painttest::Png(cells));
  // Static, so that the lambda below needs no capture and converts to a plain function pointer. It
  // is set apart from its declaration so that a repeated run starts at 1 again.
  static INT32 state;
  state = 1;
  ZELSetPresenceLookup([](const char* address, INT32* out) -> BOOL {
    if (std::string(address) != "sip:ana@example.com") return FALSE;
    *out = state;
    return TRUE;
  });
  VMENUWINDOW* menu = NewMenu(200, 0, Target());
  Add(menu, "Ana", 0, 3, "sip:ana@example.com");
  Add(menu, "Plain");
  const ZELSkinPtr skin = MakeSkin();
  skin->imageList.file = Sys("presence.png");
  skin->imageList.bitmap = ZELBitmapPtr();
  HWND window = Prepare(menu, POINT{200, 150}, &skin);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  Paint(window);
  const Rows rows{window, VMenuGetList(menu)};
  const int mid = (rows.Row(0).bottom - rows.Row(0).top) / 2;
  EXPECT_EQ(rows.At(0, 18, mid), CellColor(63)) << "open";
  state = 2;
  ZELRedrawPresenceWindows();
  // UpdateWindow paints only what is already marked invalid. Had the call before it not marked the
  // list, cell 63 would still be there; Paint would force a redraw and hide that.
  UpdateWindow(rows.list);
  EXPECT_EQ(rows.At(0, 18, mid), CellColor(65)) << "away, without anything else asking the menu to paint";
  // The lookup outlives the menu, so it is taken back before other tests run.
  ZELSetPresenceLookup(nullptr);
}

}  // namespace
