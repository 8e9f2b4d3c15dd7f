// Common controls: list views, tree views, headers, tool tips, tabs, the bars and image lists —
// notification orders, navigation tables, hit tests, callbacks and handlers that change the control.
#include <functional>
#include <numeric>

#include "controls_support.h"

namespace {

using namespace ctl_test;

// Builds a list of count square images, each in one flat colour of its own. The caller must
// destroy the list.
HIMAGELIST SmallImages(int count, int size = 16) {
  HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, count, 0);
  BITMAPINFO info{};
  // All images lie side by side in one strip. The negative height puts the top row first in
  // memory.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), size * count, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Dividing by the image width tells which image a pixel belongs to, and the remainder starts
  // again on each row. With size 16 and count 2, pixel 20 falls in image 1 and gets 0x204060,
  // while pixel 32 opens the second row and is image 0 again. The top byte keeps the pixels
  // opaque.
  for (int i = 0; i < size * size * count; ++i) static_cast<uint32_t*>(bits)[i] = 0xFF000000u | (0x102030u * ((i / size) % count + 1));
  ImageList_Add(list, bitmap, nullptr);
  // ImageList_Add copies the pixels, so the bitmap is no longer needed.
  DeleteObject(bitmap);
  return list;
}

// Returns the index the control gave the item, or -1 when the insertion failed. The parameter is
// what searches, sorts and callbacks later identify the item by.
int InsertItem(HWND list, int index, const char* text, LPARAM param) {
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = index;
  item.pszText = const_cast<char*>(text);
  item.lParam = param;
  return static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
}

// Rows run in order on one list, so each builds on what the earlier ones left: the item inserted
// first is selected, then gets a new parameter, then is deleted.
TEST(ListView, NotificationOrders) {
  Parent parent;
  HWND list = parent.Child(WC_LISTVIEWA, "", LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0, 300, 200, 11);
  ASSERT_NE(list, nullptr);
  LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH, 0, 120, const_cast<char*>("Name"), 0, 0, 0, 0, 0, 0, 0};
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
  struct Row {
    const char* what;
    std::function<void()> act;
    // The notification codes expected, in the order they must arrive.
    std::vector<UINT> codes;
  };
  const Row rows[] = {
      {"insert", [&] { InsertItem(list, 0, "a", 100); }, {LVN_INSERTITEM}},
      {"set state", [&] {
         LVITEMA s{};
         // The mask names the bits to change and the state gives their new values; setting both to
         // the same bit turns it on.
         s.stateMask = s.state = LVIS_SELECTED;
         SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&s));
       }, {LVN_ITEMCHANGING, LVN_ITEMCHANGED}},
      {"set param", [&] {
         LVITEMA s{};
         s.mask = LVIF_PARAM;
         s.lParam = 7;
         SendMessageA(list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&s));
       }, {LVN_ITEMCHANGING, LVN_ITEMCHANGED}},
      {"delete all", [&] {
         // A second item makes the count of deletion notes meaningful: one for the whole list,
         // then one for each of the two items. The insertion's own note is cleared before the
         // deletion.
         InsertItem(list, 1, "b", 200);
         parent.recorder.heard.clear();
         SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
       }, {LVN_DELETEALLITEMS, LVN_DELETEITEM, LVN_DELETEITEM}},
  };
  for (const Row& r : rows) {
    parent.recorder.heard.clear();
    r.act();
    std::vector<UINT> got;
    // Custom-draw notes come with painting, which is not part of the orders under test.
    for (const Heard& h : parent.recorder.heard)
      if (h.message == WM_NOTIFY && h.code != NM_CUSTOMDRAW) got.push_back(h.code);
    EXPECT_EQ(got, r.codes) << r.what;
  }
  // A refused change leaves the state; TRUE from LVN_DELETEALLITEMS spares the per-item notes.
  InsertItem(list, 0, "c", 1);
  // From here the parent refuses state changes and declines the notes for single items.
  parent.recorder.answers = {{LVN_ITEMCHANGING, TRUE}, {LVN_DELETEALLITEMS, TRUE}};
  LVITEMA s{};
  s.stateMask = s.state = LVIS_SELECTED;
  EXPECT_FALSE(SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&s)));
  // The item's state is read back because a false result alone would not show that the state
  // stayed unchanged.
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMSTATE, 0, LVIS_SELECTED), 0);
  parent.recorder.heard.clear();
  SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
  // The item is still deleted; TRUE only stops LVN_DELETEITEM from following.
  EXPECT_EQ(parent.recorder.codes(WM_NOTIFY), (std::vector<UINT>{LVN_DELETEALLITEMS}));
}

TEST(ListView, FindByParamWithWrapAndSortByCallback) {
  Parent parent;
  HWND list = parent.Child(WC_LISTVIEWA, "", LVS_REPORT, 0, 0, 300, 200, 11);
  const LPARAM params[] = {40, 10, 30, 20};
  // The text of each item is its parameter in digits, so searches by number and by text can be
  // checked on the same rows.
  for (int i = 0; i < 4; ++i) InsertItem(list, i, std::to_string(params[i]).c_str(), params[i]);
  // Started at the last item, the search wraps round to the front.
  LVFINDINFOA find{LVFI_PARAM | LVFI_WRAP, nullptr, 10, {0, 0}, 0};
  // The search starts after the given index. After item 3 nothing is left, so only wrapping
  // reaches parameter 10 at index 1.
  EXPECT_EQ(SendMessageA(list, LVM_FINDITEMA, 3, reinterpret_cast<LPARAM>(&find)), 1);
  find.flags = LVFI_PARAM;
  EXPECT_EQ(SendMessageA(list, LVM_FINDITEMA, 3, reinterpret_cast<LPARAM>(&find)), -1);
  find.flags = LVFI_PARAM | LVFI_WRAP;
  find.lParam = 99;
  // A start of -1 means before the first item. No item has 99, and wrapping must still end the
  // search.
  EXPECT_EQ(SendMessageA(list, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), -1);
  LVFINDINFOA byText{LVFI_STRING, "30", 0, {0, 0}, 0};
  EXPECT_EQ(SendMessageA(list, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&byText)), 2);
  // The comparator sees lParams; one that deletes items mid-sort leaves the list whole.
  static HWND target;
  // The comparator is passed as a plain function pointer and cannot capture the list, so it finds
  // it through this static.
  target = list;
  // The third argument is the value sent with the sort message: 1 sorts upwards, and -1 would turn
  // the order round.
  auto ascending = [](LPARAM a, LPARAM b, LPARAM sign) -> int { return static_cast<int>(sign * (a - b)); };
  // The unary plus turns the lambda into a function pointer, which the cast needs.
  EXPECT_TRUE(SendMessageA(list, LVM_SORTITEMS, 1, reinterpret_cast<LPARAM>(+ascending)));
  std::vector<LPARAM> order;
  for (int i = 0; i < 4; ++i) {
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = i;
    SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    order.push_back(item.lParam);
  }
  EXPECT_EQ(order, (std::vector<LPARAM>{10, 20, 30, 40}));
  auto meddling = [](LPARAM a, LPARAM b, LPARAM) -> int {
    // Every comparison asks for the first item to be deleted while the sort is running.
    SendMessageA(target, LVM_DELETEITEM, 0, 0);
    return static_cast<int>(b - a);
  };
  SendMessageA(list, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(+meddling));
  // How many items go depends on how many comparisons the sort makes, so only the bounds are
  // checked: at least one deletion took effect, and the count did not fall below zero.
  EXPECT_LT(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 4);
  EXPECT_GE(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST(ListView, WideFormsReadAndFindWhatTheNarrowFormsWrote) {
  Parent parent;
  HWND list = parent.Child(WC_LISTVIEWA, "", LVS_REPORT, 0, 0, 300, 200, 11);
  LVCOLUMNA column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = 90;
  // The literal is split because the letter e is a hex digit and would otherwise be read as part
  // of the escape before it.
  column.pszText = const_cast<char*>("Gr\xF6\xDF" "e");  // Windows-1252
  ASSERT_EQ(SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column)), 0);
  WCHAR text[8];
  LVCOLUMNW wide{};
  wide.mask = LVCF_TEXT | LVCF_WIDTH;
  wide.pszText = text;
  // Four characters hold three letters and the terminator, so the five-letter heading comes back
  // as its first three.
  wide.cchTextMax = 4;  // cut and terminated
  ASSERT_TRUE(SendMessageA(list, LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&wide)));
  EXPECT_EQ(std::u16string(text), u"Gr\u00F6");
  EXPECT_EQ(wide.cx, 90);
  InsertItem(list, 0, "Tea", 1);
  InsertItem(list, 1, "Caf\xE9", 2);
  // The search text begins with a small c and the stored label with a capital one, so the match
  // ignores case as well as crossing from the narrow to the wide form.
  LVFINDINFOW find{LVFI_STRING, u"caf\u00E9", 0, {0, 0}, 0};
  EXPECT_EQ(SendMessageA(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), 1);
  // The same structure now searches by parameter; 1 belongs to the first item.
  find = {LVFI_PARAM, nullptr, 1, {0, 0}, 0};
  EXPECT_EQ(SendMessageA(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), 0);
}

// Takes the rectangles the control reports and asks it what lies at their centres. Layout and hit
// test must agree in all four views, for icon and label alike.
TEST(ListView, HitTestAtTheIconCentreInEveryView) {
  Parent parent(500, 400);
  HWND list = parent.Child(WC_LISTVIEWA, "", LVS_REPORT, 0, 0, 400, 300, 11);
  // The two lists differ in image size, 20 and 32, so icon rectangles depend on which list a view
  // uses.
  HIMAGELIST small = SmallImages(2, 20), large = SmallImages(2, 32);
  SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(small));
  SendMessageA(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(large));
  // The first value is the mask of bits to change and the second their new setting, so all the
  // bits named here are turned on and must read back unchanged.
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0x4430 | LVS_EX_CHECKBOXES, 0x4430 | LVS_EX_CHECKBOXES);
  EXPECT_EQ(SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), 0x4430 | LVS_EX_CHECKBOXES);
  LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH, 0, 150, const_cast<char*>("Name"), 0, 0, 0, 0, 0, 0, 0};
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
  for (int i = 0; i < 12; ++i) InsertItem(list, i, ("item " + std::to_string(i)).c_str(), i);
  for (DWORD view : {LVS_REPORT, LVS_LIST, LVS_SMALLICON, LVS_ICON}) {
    // The view is a number held in a few bits of the style, not a set of flags. The old number is
    // cleared first; adding the new one on top could produce a third view.
    SetWindowLongA(list, GWL_STYLE, (GetWindowLongA(list, GWL_STYLE) & ~LVS_TYPEMASK) | static_cast<LONG>(view));
    SendMessageA(list, WM_STYLECHANGED, GWL_STYLE, 0);
    // The first, a middle and the last of the twelve items, so errors that grow along a row or
    // column show up.
    for (int i : {0, 5, 11}) {
      for (int part : {LVIR_ICON, LVIR_LABEL}) {
        RECT r{};
        // The message reads the wanted part from the left field before it overwrites the
        // rectangle.
        r.left = part;
        ASSERT_TRUE(SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)));
        // The item starts at -1, so the structure does not hold a right answer before the call.
        LVHITTESTINFO hit{{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, 0, -1, 0, 0};
        EXPECT_EQ(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), i) << view << " " << part;
        EXPECT_EQ(hit.flags, part == LVIR_ICON ? static_cast<UINT>(LVHT_ONITEMICON) : static_cast<UINT>(LVHT_ONITEMLABEL))
            << view << " item " << i;
      }
    }
  }
  // The check box: a click on the state image toggles it without selecting the item.
  SetWindowLongA(list, GWL_STYLE, (GetWindowLongA(list, GWL_STYLE) & ~LVS_TYPEMASK) | LVS_REPORT);
  SendMessageA(list, WM_STYLECHANGED, GWL_STYLE, 0);
  RECT icon{};
  icon.left = LVIR_ICON;
  SendMessageA(list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&icon));
  // The state image lies directly left of the icon, so 8 pixels before the icon's edge is inside
  // the check box.
  LVHITTESTINFO hit{{icon.left - 8, (icon.top + icon.bottom) / 2}, 0, -1, 0, 0};
  EXPECT_EQ(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 2);
  EXPECT_EQ(hit.flags, static_cast<UINT>(LVHT_ONITEMSTATEICON));
  Click(list, hit.pt.x, hit.pt.y);
  // State image 1 is the empty box and 2 the ticked one, so a single click must leave 2.
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMSTATE, 2, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMSTATE, 2, LVIS_SELECTED), 0);
  DestroyWindow(list);
  ImageList_Destroy(small);
  ImageList_Destroy(large);
}

TEST(ListView, CallbacksAndLabelEditing) {
  Parent parent;
  HWND list = parent.Child(WC_LISTVIEWA, "", LVS_REPORT | LVS_EDITLABELS, 0, 0, 300, 200, 11);
  LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH, 0, 120, const_cast<char*>("Name"), 0, 0, 0, 0, 0, 0, 0};
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  // The control stores no text for this item and asks the parent each time it needs it.
  item.pszText = LPSTR_TEXTCALLBACKA;
  item.lParam = 77;
  SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  // Plays the parent's part: it supplies the callback text and accepts the finished label edit.
  // Notes it does not know get 0.
  parent.recorder.onNotify = [](NMHDR* h, void*) -> LRESULT {
    if (h->code == LVN_GETDISPINFOA) {
      auto* info = reinterpret_cast<NMLVDISPINFOA*>(h);
      // The text is made from the item's parameter, so 77 gives cb77 and proves that the control
      // filled in the parameter before asking. The write is limited to the buffer size the control
      // states.
      if (info->item.mask & LVIF_TEXT) snprintf(info->item.pszText, static_cast<size_t>(info->item.cchTextMax), "cb%d", static_cast<int>(info->item.lParam));
    }
    // TRUE accepts the edited label; 0 would make the control drop the new text.
    if (h->code == LVN_ENDLABELEDITA) return TRUE;
    return 0;
  };
  char text[16];
  LVITEMA get{};
  get.pszText = text;
  get.cchTextMax = sizeof text;
  SendMessageA(list, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&get));
  EXPECT_STREQ(text, "cb77");
  // The second item has text of its own, so the edited label has a place to be stored.
  InsertItem(list, 1, "plain", 5);
  HWND edit = reinterpret_cast<HWND>(SendMessageA(list, LVM_EDITLABELA, 1, 0));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0)), edit);
  SetWindowTextA(edit, "renamed");
  // Return ends the edit and commits it; the edit window is destroyed with it.
  Key(edit, VK_RETURN);
  EXPECT_FALSE(IsWindow(edit));
  // The structure still points at the same buffer, which now receives the second item's text.
  SendMessageA(list, LVM_GETITEMTEXTA, 1, reinterpret_cast<LPARAM>(&get));
  EXPECT_STREQ(text, "renamed");
  auto codes = parent.recorder.codes(WM_NOTIFY);
  // Only presence is checked, because other notes may come between the two.
  EXPECT_NE(std::find(codes.begin(), codes.end(), LVN_BEGINLABELEDITA), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), LVN_ENDLABELEDITA), codes.end());
}

// The parent destroys the list while the list is still waiting for the answer to its own note. The
// outer call must return without going on to the remaining items of a window that no longer
// exists.
TEST(ListView, DestroyedByItsOwnNotification) {
  Parent parent;
  HWND list = parent.Child(WC_LISTVIEWA, "", LVS_REPORT, 0, 0, 300, 200, 11);
  InsertItem(list, 0, "a", 1);
  InsertItem(list, 1, "b", 2);
  parent.recorder.onNotify = [](NMHDR* h, void*) -> LRESULT {
    if (h->code == LVN_ITEMCHANGING) DestroyWindow(h->hwndFrom);
    return 0;
  };
  LVITEMA s{};
  s.stateMask = s.state = LVIS_SELECTED;
  // An index of -1 applies the change to all items, so there is more work pending when the first
  // note destroys the window.
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&s));
  EXPECT_FALSE(IsWindow(list));
}

// A tree for the navigation table:
//   A
//   ├ A1
//   │ └ A1a
//   └ A2
//   B
struct TreeFixture {
  // Declared before the tree handle, so the parent window exists when the constructor creates the
  // tree in it.
  Parent parent;
  HWND tree;
  // Handles of the five items, named after their labels. They are not updated when a test deletes
  // an item, and some tests use them afterwards to check that a dead handle is refused.
  HTREEITEM a, a1, a1a, a2, b;
  TreeFixture() {
    tree = parent.Child(WC_TREEVIEWA, "", TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, 0, 0, 200,
                        300, 12);
    // Each item goes after its last sibling, so the order of these calls gives the order shown in
    // the drawing above. Nothing is expanded yet.
    a = Add(nullptr, "A");
    a1 = Add(a, "A1");
    a1a = Add(a1, "A1a");
    a2 = Add(a, "A2");
    b = Add(nullptr, "B");
  }
  // Adds an item as the last child of parentItem, or at the top level when that is null. A child
  // count of 0 is not sent at all; any other value, including the callback marker, is.
  HTREEITEM Add(HTREEITEM parentItem, const char* text, int children = 0, LPARAM param = 0) {
    TVINSERTSTRUCTA in{};
    in.hParent = parentItem ? parentItem : TVI_ROOT;
    in.hInsertAfter = TVI_LAST;
    in.item.mask = TVIF_TEXT | TVIF_PARAM | (children ? TVIF_CHILDREN : 0);
    in.item.pszText = const_cast<char*>(text);
    in.item.cChildren = children;
    in.item.lParam = param;
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
  }
  // Asks the tree for a related item; relations such as the root or the caret need no starting
  // item and take null.
  HTREEITEM Next(UINT code, HTREEITEM from) {
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
  }
  UINT State(HTREEITEM item, UINT mask) { return static_cast<UINT>(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), mask)); }
};

// Each row gives a relation, the item to start from and the answers wanted before and after
// expansion. The table runs twice on the same tree.
TEST(TreeView, EveryRelationExpandedAndCollapsed) {
  TreeFixture f;
  struct Row {
    UINT code;
    HTREEITEM from;
    HTREEITEM collapsed;  // with everything collapsed
    HTREEITEM expanded;   // with A and A1 expanded
  };
  const Row rows[] = {
      {TVGN_ROOT, nullptr, f.a, f.a},
      {TVGN_NEXT, f.a, f.b, f.b},
      {TVGN_NEXT, f.b, nullptr, nullptr},
      {TVGN_PREVIOUS, f.a2, f.a1, f.a1},
      {TVGN_PARENT, f.a1a, f.a1, f.a1},
      {TVGN_PARENT, f.a, nullptr, nullptr},
      {TVGN_CHILD, f.a, f.a1, f.a1},
      {TVGN_CHILD, nullptr, f.a, f.a},
      {TVGN_CHILD, f.b, nullptr, nullptr},
      {TVGN_FIRSTVISIBLE, nullptr, f.a, f.a},
      {TVGN_NEXTVISIBLE, f.a, f.b, f.a1},
      {TVGN_NEXTVISIBLE, f.a1, f.a2, f.a1a},
      {TVGN_NEXTVISIBLE, f.a1a, nullptr, f.a2},
      {TVGN_PREVIOUSVISIBLE, f.b, f.a, f.a2},
      {TVGN_PREVIOUSVISIBLE, f.a, nullptr, nullptr},
      {TVGN_LASTVISIBLE, nullptr, f.b, f.b},
      {TVGN_CARET, nullptr, nullptr, f.a2},
      {TVGN_DROPHILITE, nullptr, nullptr, f.b},
  };
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      // The second pass opens both branches and sets a caret and a drop target. That is why the
      // last two rows expect null at first and an item later.
      SendMessageA(f.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(f.a));
      SendMessageA(f.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(f.a1));
      SendMessageA(f.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(f.a2));
      SendMessageA(f.tree, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(f.b));
    }
    for (const Row& r : rows) {
      // The next-visible relations of hidden items answer nothing while collapsed.
      HTREEITEM want = pass ? r.expanded : r.collapsed;
      // In the first pass A1 and A1a are hidden, so this overrides the table's collapsed column
      // for them. The row from A1 names A2 there, but null is wanted until A is open.
      if (!pass && (r.code == TVGN_NEXTVISIBLE || r.code == TVGN_PREVIOUSVISIBLE) && (r.from == f.a1 || r.from == f.a1a))
        want = nullptr;
      EXPECT_EQ(f.Next(r.code, r.from), want) << "code " << r.code << " pass " << pass;
    }
  }
  // The count covers hidden items as well as shown ones.
  EXPECT_EQ(SendMessageA(f.tree, TVM_GETCOUNT, 0, 0), 5);
}

TEST(TreeView, SelectionWithAndWithoutVeto) {
  TreeFixture f;
  auto& rec = f.parent.recorder;
  rec.heard.clear();
  EXPECT_TRUE(SendMessageA(f.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(f.b)));
  // The asking note comes before the change and the telling note after it.
  EXPECT_EQ(rec.codes(WM_NOTIFY), (std::vector<UINT>{TVN_SELCHANGINGA, TVN_SELCHANGEDA}));
  rec.heard.clear();
  rec.answers = {{TVN_SELCHANGINGA, TRUE}};
  EXPECT_FALSE(SendMessageA(f.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(f.a)));
  // After a refusal the second note must not come, since nothing changed.
  EXPECT_EQ(rec.codes(WM_NOTIFY), (std::vector<UINT>{TVN_SELCHANGINGA}));
  EXPECT_EQ(f.Next(TVGN_CARET, nullptr), f.b);
  EXPECT_TRUE(f.State(f.b, TVIS_SELECTED));
  // Selecting a hidden item opens its parents.
  rec.answers.clear();
  // A1a lies two levels down, so both A1 and A must open to show it.
  SendMessageA(f.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(f.a1a));
  EXPECT_TRUE(f.State(f.a1, TVIS_EXPANDED));
  EXPECT_TRUE(f.State(f.a, TVIS_EXPANDED));
}

TEST(TreeView, ExpandNotifiesOnceAndCollapseResetStartsAgain) {
  TreeFixture f;
  auto& rec = f.parent.recorder;
  struct Row {
    const char* what;
    UINT code;
    std::vector<UINT> heard;
  };
  // The rows depend on each other. The first expansion sends its two notes and marks the item as
  // expanded once; the collapse and the second expansion are then silent. Collapse-reset removes
  // A1, A1a and A2, hence three deletion notes.
  const Row rows[] = {
      {"first expand", TVE_EXPAND, {TVN_ITEMEXPANDINGA, TVN_ITEMEXPANDEDA}},
      {"collapse after it", TVE_COLLAPSE, {}},
      {"expand again", TVE_EXPAND, {}},
      {"collapse-reset", TVE_COLLAPSE | TVE_COLLAPSERESET, {TVN_DELETEITEMA, TVN_DELETEITEMA, TVN_DELETEITEMA}},
  };
  for (const Row& r : rows) {
    rec.heard.clear();
    SendMessageA(f.tree, TVM_EXPAND, r.code, reinterpret_cast<LPARAM>(f.a));
    EXPECT_EQ(rec.codes(WM_NOTIFY), r.heard) << r.what;
  }
  // The reset clears the mark as well as the children, so the item is as it was before its first
  // expansion.
  EXPECT_FALSE(f.State(f.a, TVIS_EXPANDEDONCE));
  EXPECT_EQ(f.Next(TVGN_CHILD, f.a), nullptr);
  // With a child count by callback, expanding asks for it and notifies again.
  HTREEITEM lazy = f.Add(nullptr, "lazy", I_CHILDRENCALLBACK, 5);
  rec.onNotify = [](NMHDR* h, void*) -> LRESULT {
    if (h->code == TVN_GETDISPINFOA) {
      auto* info = reinterpret_cast<NMTVDISPINFOA*>(h);
      // Items are told apart by their parameter: 5 claims one child and any other value none.
      if (info->item.mask & TVIF_CHILDREN) info->item.cChildren = info->item.lParam == 5 ? 1 : 0;
    }
    return 0;
  };
  rec.heard.clear();
  // No child has been inserted under this item. The parent's claim that there is one is enough for
  // the expansion to go through.
  EXPECT_TRUE(SendMessageA(f.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(lazy)));
  EXPECT_EQ(rec.codes(WM_NOTIFY), (std::vector<UINT>{TVN_GETDISPINFOA, TVN_ITEMEXPANDINGA, TVN_ITEMEXPANDEDA}));
  EXPECT_TRUE(f.State(lazy, TVIS_EXPANDED | TVIS_EXPANDEDONCE) == (TVIS_EXPANDED | TVIS_EXPANDEDONCE));
  // An item that answers no children does not expand.
  HTREEITEM empty = f.Add(nullptr, "empty", I_CHILDRENCALLBACK, 6);
  EXPECT_FALSE(SendMessageA(f.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(empty)));
}

TEST(TreeView, SingleExpandAnswers) {
  TreeFixture f;
  SetWindowLongA(f.tree, GWL_STYLE, GetWindowLongA(f.tree, GWL_STYLE) | TVS_SINGLEEXPAND);
  // B needs a child, or there would be nothing to expand when it is selected.
  HTREEITEM b1 = f.Add(f.b, "B1");
  (void)b1;
  SetFocus(f.tree);
  // The answer to the single-expand note decides separately about the item being left and the item
  // being entered.
  struct Row {
    LRESULT answer;
    bool aExpanded;  // after clicking B with A open
    bool bExpanded;
  };
  // By default A closes and B opens. SKIPOLD keeps A open, and SKIPNEW keeps B closed while A
  // still closes.
  const Row rows[] = {{TVNRET_DEFAULT, false, true}, {TVNRET_SKIPOLD, true, true}, {TVNRET_SKIPNEW, false, false}};
  for (const Row& r : rows) {
    // Each round starts from the same state: B closed, A selected and open. The extra selection
    // flag stops this preparation from setting off a single expand of its own.
    SendMessageA(f.tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(f.b));
    SendMessageA(f.tree, TVM_SELECTITEM, TVGN_CARET | TVSI_NOSINGLEEXPAND, reinterpret_cast<LPARAM>(f.a));
    SendMessageA(f.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(f.a));
    // The answer is set after the preparation, so it applies only to the move that follows.
    f.parent.recorder.answers = {{TVN_SINGLEEXPAND, r.answer}};
    f.parent.recorder.heard.clear();
    // End goes to the last shown item. B is closed at this point, so that is B and not its child
    // B1.
    Key(f.tree, VK_END);  // the user moves to B
    EXPECT_EQ(f.Next(TVGN_CARET, nullptr), f.b);
    auto codes = f.parent.recorder.codes(WM_NOTIFY);
    EXPECT_NE(std::find(codes.begin(), codes.end(), TVN_SINGLEEXPAND), codes.end());
    EXPECT_EQ(f.State(f.a, TVIS_EXPANDED) != 0, r.aExpanded) << r.answer;
    EXPECT_EQ(f.State(f.b, TVIS_EXPANDED) != 0, r.bExpanded) << r.answer;
  }
}

TEST(TreeView, SubtreeDeletedInsideAHandler) {
  TreeFixture f;
  // A is opened so that its children have rows when the handler deletes some of them.
  SendMessageA(f.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(f.a));
  // The handler captures nothing and reaches the tree through this static, which is set to the
  // local fixture for the length of the test.
  static TreeFixture* fixture;
  fixture = &f;
  // While B is deleted, its handler deletes A's branch too.
  f.parent.recorder.onNotify = [](NMHDR* h, void*) -> LRESULT {
    if (h->code == TVN_DELETEITEMA) {
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(h);
      // Only the deletion of B triggers the second one. The notes for A1 and A1a come through this
      // same handler and must not start another.
      if (nm->itemOld.hItem == fixture->b) SendMessageA(fixture->tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(fixture->a1));
    }
    return 0;
  };
  // The caret is put on A1a, so the nested deletion also removes the selected item.
  SendMessageA(f.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(f.a1a));
  EXPECT_TRUE(SendMessageA(f.tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(f.b)));
  // Of five items, B goes by the outer call and A1 with its child A1a by the nested one, which
  // leaves two.
  EXPECT_EQ(SendMessageA(f.tree, TVM_GETCOUNT, 0, 0), 2);  // A and A2
  // The links between the survivors must be mended: A2 moves up to first child, and A has no next
  // sibling now that B is gone.
  EXPECT_EQ(f.Next(TVGN_CHILD, f.a), f.a2);
  EXPECT_EQ(f.Next(TVGN_NEXT, f.a), nullptr);
  // Deleted handles stay dead: a new item never takes an old id.
  HTREEITEM fresh = f.Add(nullptr, "C");
  // A program may still hold the old handles. If a new item took over one of them, such a program
  // would act on the wrong item.
  EXPECT_NE(fresh, f.b);
  EXPECT_NE(fresh, f.a1a);
  TVITEMA get{};
  get.mask = TVIF_PARAM;
  get.hItem = f.a1a;
  EXPECT_FALSE(SendMessageA(f.tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get)));
  // Deleting everything inside a handler of the first deletion.
  f.parent.recorder.onNotify = [](NMHDR* h, void*) -> LRESULT {
    // Each deletion note asks for the whole tree to be deleted again, so the requests nest inside
    // one another while A is being removed.
    if (h->code == TVN_DELETEITEMA) SendMessageA(fixture->tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    return 0;
  };
  SendMessageA(f.tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(f.a));
  // A, A2 and C were there before. The test leaves open whether the last item survives the
  // nesting, but not more than one may.
  EXPECT_LE(SendMessageA(f.tree, TVM_GETCOUNT, 0, 0), 1);
}

TEST(TreeView, HitTestItemRectsIntegralHeightsAndSorting) {
  TreeFixture f;
  TVITEMEXA tall{};
  tall.mask = TVIF_INTEGRAL | TVIF_HANDLE;
  tall.hItem = f.a;
  // A takes three line heights. As it is collapsed, B is the next row and begins at three times
  // the height.
  tall.iIntegral = 3;
  SendMessageA(f.tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&tall));
  const int h = static_cast<int>(SendMessageA(f.tree, TVM_GETITEMHEIGHT, 0, 0));
  RECT r{};
  // The message reads the item handle from the first bytes of the rectangle it will fill. Copying
  // the bytes avoids writing a pointer through a field of another type.
  std::memcpy(&r, &f.b, sizeof f.b);
  // TRUE asks for the label alone, not the full row, which is why the centre below is expected to
  // hit the label.
  ASSERT_TRUE(SendMessageA(f.tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
  EXPECT_EQ(r.top, 3 * h);
  TVHITTESTINFO hit{{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, 0, nullptr};
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageA(f.tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))), f.b);
  EXPECT_EQ(hit.flags, static_cast<UINT>(TVHT_ONITEMLABEL));
  hit.pt = {r.left - 10, r.top + 2};  // the button column of B's row
  SendMessageA(f.tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  EXPECT_EQ(hit.hItem, f.b);
  EXPECT_EQ(hit.flags, static_cast<UINT>(TVHT_ONITEMBUTTON));
  // The rows end after four line heights; thirteen is well below the last one.
  hit.pt = {5, 3 * h + 10 * h};
  SendMessageA(f.tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  EXPECT_EQ(hit.flags, static_cast<UINT>(TVHT_NOWHERE));
  // Collapsed children have no rectangle.
  std::memcpy(&r, &f.a1, sizeof f.a1);
  EXPECT_FALSE(SendMessageA(f.tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r)));
  // Sorting by callback reverses A's children; by text without one.
  TVSORTCB sort{f.a, [](LPARAM x, LPARAM y, LPARAM) -> int { return x < y ? 1 : x > y ? -1 : 0; }, 0};
  TVITEMA param{};
  param.mask = TVIF_PARAM | TVIF_HANDLE;
  param.hItem = f.a1;
  // A1 gets 1 and A2 gets 2. The comparator puts the larger parameter first, so the callback sort
  // must move A2 to the front.
  param.lParam = 1;
  SendMessageA(f.tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&param));
  param.hItem = f.a2;
  param.lParam = 2;
  SendMessageA(f.tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&param));
  SendMessageA(f.tree, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
  EXPECT_EQ(f.Next(TVGN_CHILD, f.a), f.a2);
  // Without a callback the labels decide, and A1 comes before A2 again.
  SendMessageA(f.tree, TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(f.a));
  EXPECT_EQ(f.Next(TVGN_CHILD, f.a), f.a1);
}

TEST(TreeView, TheTallestShownLineFollowsExpansionAndHeights) {
  TreeFixture f;
  // Sets how many line heights an item takes; the changes below are written in the same unit.
  auto setLines = [&](HTREEITEM item, int lines) {
    TVITEMEXA set{};
    set.mask = TVIF_INTEGRAL | TVIF_HANDLE;
    set.hItem = item;
    set.iIntegral = lines;
    SendMessageA(f.tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&set));
  };
  auto expand = [&](HTREEITEM item, UINT code) {
    SendMessageA(f.tree, TVM_EXPAND, code, reinterpret_cast<LPARAM>(item));
  };
  const LONG h = static_cast<LONG>(SendMessageA(f.tree, TVM_GETITEMHEIGHT, 0, 0));
  // The tall items are hidden at first: A1a with five lines two levels down, and A2 with three
  // inside A. The rest have one line.
  setLines(f.a1a, 5);
  setLines(f.a2, 3);
  struct Step {
    std::function<void()> change;
    // An item to leave out of the search for the tallest, or null to consider all shown items.
    HTREEITEM except;
    LONG lines;  // the tallest shown line, in item heights
  };
  // Each step changes the tree the previous one left; an empty change asks a new question of the
  // same tree. With A1a shown the answer is 5, and without it A2's 3. Making a hidden item visible
  // reopens A, and since A1 stayed expanded, A1a counts again until it is deleted.
  const Step steps[] = {
      {[] {}, nullptr, 1},                                   // A and B only
      {[&] { expand(f.a, TVE_EXPAND); }, nullptr, 3},        // A2 shows
      {[] {}, f.a2, 1},                                      // ... left out: the next tallest
      {[&] { expand(f.a1, TVE_EXPAND); }, nullptr, 5},       // A1a shows
      {[] {}, f.a1a, 3},
      {[&] { setLines(f.b, 5); }, f.a1a, 5},                 // a tie: leaving one out keeps the other
      {[&] { setLines(f.b, 1); }, nullptr, 5},
      {[&] { expand(f.a, TVE_COLLAPSE); }, nullptr, 1},      // hidden again, though A1 stays expanded
      {[&] { SendMessageA(f.tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(f.a1a)); }, nullptr, 5},
      {[&] { SendMessageA(f.tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(f.a1a)); }, nullptr, 3},
  };
  int index = 0;
  for (const Step& step : steps) {
    step.change();
    // Starts at a value no line can have, so a call that reports success without storing a height
    // fails the comparison.
    LONG height = -1;
    ASSERT_TRUE(ZelccTreeViewTallestLine(f.tree, step.except, &height));
    EXPECT_EQ(height, step.lines * h) << "step " << index++;
  }
  // Rows laid out before a collapse do not answer for the hidden items afterwards.
  expand(f.a, TVE_COLLAPSE);
  RECT r{};
  std::memcpy(&r, &f.a2, sizeof f.a2);
  // A2 had a row while A was open. After the collapse that old position must not be given out.
  EXPECT_FALSE(SendMessageA(f.tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r)));
  EXPECT_EQ(f.Next(TVGN_NEXTVISIBLE, f.a1), nullptr);
  EXPECT_EQ(f.Next(TVGN_NEXTVISIBLE, f.a), f.b);
  LONG height = 0;
  // A window that is not a tree view is refused, and so is a missing place for the result.
  EXPECT_FALSE(ZelccTreeViewTallestLine(f.parent.hwnd, nullptr, &height));
  EXPECT_FALSE(ZelccTreeViewTallestLine(f.tree, nullptr, nullptr));
}

// Expansions, collapses and insertions lay out only the rows they change: after every step each
// item's line is where a walk of the shown items puts it, and hidden items have none.
TEST(TreeView, RowsLaidOutInPlaceMatchAWalkOfTheShownItems) {
  TreeFixture f;
  const LONG h = static_cast<LONG>(SendMessageA(f.tree, TVM_GETITEMHEIGHT, 0, 0));
  // Holds every item, shown or not; insert adds to it, so later steps check the new items too.
  std::vector<HTREEITEM> all{f.a, f.a1, f.a1a, f.a2, f.b};
  // Inserts an item of the given height after a chosen sibling, or first or last among them. A
  // null parent means the top level.
  auto insert = [&](HTREEITEM parentItem, HTREEITEM after, int lines) {
    TVINSERTSTRUCTA in{};
    in.hParent = parentItem ? parentItem : TVI_ROOT;
    in.hInsertAfter = after;
    in.itemex.mask = TVIF_TEXT | TVIF_INTEGRAL;
    in.itemex.pszText = const_cast<char*>("M");
    in.itemex.iIntegral = lines;
    all.push_back(reinterpret_cast<HTREEITEM>(SendMessageA(f.tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in))));
  };
  auto expand = [&](HTREEITEM item, UINT code) { SendMessageA(f.tree, TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)); };
  auto lines = [&](HTREEITEM item) {
    TVITEMEXA get{};
    get.mask = TVIF_INTEGRAL | TVIF_HANDLE;
    get.hItem = item;
    SendMessageA(f.tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get));
    // An item counts for at least one line, even if the tree reports 0 for it.
    return std::max(1, get.iIntegral);
  };
  // The order matters, as each step needs the layout left by the one before. Together they insert
  // before, inside and after open blocks, under collapsed items, and change branches that are
  // themselves hidden.
  const std::function<void()> steps[] = {
      [&] { expand(f.a, TVE_EXPAND); },
      [&] { insert(f.a, TVI_FIRST, 2); },           // before A1, whose block follows
      [&] { insert(f.a1, TVI_LAST, 1); },           // under a collapsed item: no row
      [&] { expand(f.a1, TVE_EXPAND); },
      [&] { insert(f.a1, f.a1a, 3); },              // after a sibling in an expanded block
      [&] { insert(nullptr, TVI_FIRST, 1); },
      [&] { insert(nullptr, f.a, 2); },             // after A's whole block
      [&] { expand(f.a1, TVE_COLLAPSE); },
      [&] { insert(f.b, TVI_LAST, 1); expand(f.b, TVE_EXPAND); },
      [&] { expand(f.a, TVE_COLLAPSE); expand(f.a1, TVE_EXPAND); },  // expanded under a hidden item
      [&] { expand(f.a, TVE_EXPAND); },
  };
  int step = 0;
  for (const auto& change : steps) {
    change();
    // The walk: every shown item, depth first, one after the other.
    std::vector<std::pair<HTREEITEM, LONG>> shown;
    LONG line = 0;
    // The function calls itself for the children of an open item, which is why it is a
    // std::function captured by reference and not a plain lambda.
    std::function<void(HTREEITEM)> walk = [&](HTREEITEM first) {
      for (HTREEITEM i = first; i; i = f.Next(TVGN_NEXT, i)) {
        shown.push_back({i, line});
        // An item's line is the sum of the heights before it. After the first two steps A is at 0,
        // the new two-line item at 1, A1 at 3, A2 at 4 and B at 5.
        line += lines(i);
        // Children of a closed item are skipped together with everything below them, even if one
        // of them is marked as expanded.
        if (f.State(i, TVIS_EXPANDED) & TVIS_EXPANDED) walk(f.Next(TVGN_CHILD, i));
      }
    };
    walk(f.Next(TVGN_ROOT, nullptr));
    for (HTREEITEM item : all) {
      RECT r{};
      std::memcpy(&r, &item, sizeof item);
      // FALSE asks for the full row, whose top and height are compared below.
      const BOOL has = static_cast<BOOL>(SendMessageA(f.tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r)));
      auto it = std::find_if(shown.begin(), shown.end(), [&](const auto& s) { return s.first == item; });
      // An item must have a rectangle exactly when the walk found it. The test stops here on a
      // mismatch, because the next comparison would otherwise read past the end of the list.
      ASSERT_EQ(it != shown.end(), has != FALSE) << "step " << step;
      if (has) {
        EXPECT_EQ(it->second * h, r.top) << "step " << step;
        EXPECT_EQ(lines(item) * h, r.bottom - r.top) << "step " << step;
      }
    }
    LONG tallest = 0;
    ASSERT_TRUE(ZelccTreeViewTallestLine(f.tree, nullptr, &tallest));
    // The tallest line is worked out again from the walk, so the tree's own answer is checked
    // against a result that does not depend on its bookkeeping.
    LONG expected = 0;
    for (const auto& s : shown) expected = std::max<LONG>(expected, lines(s.first) * h);
    EXPECT_EQ(expected, tallest) << "step " << step;
    ++step;
  }
}

TEST(TreeView, KeysExpandCollapseAndMove) {
  TreeFixture f;
  SetFocus(f.tree);
  SendMessageA(f.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(f.a));
  // Right on a closed item opens it and leaves the caret; a second press moves to the first child.
  Key(f.tree, VK_RIGHT);
  EXPECT_TRUE(f.State(f.a, TVIS_EXPANDED));
  Key(f.tree, VK_RIGHT);
  EXPECT_EQ(f.Next(TVGN_CARET, nullptr), f.a1);
  // A1 is closed, so the next row down is A2 and not A1a.
  Key(f.tree, VK_DOWN);
  EXPECT_EQ(f.Next(TVGN_CARET, nullptr), f.a2);
  // A2 has nothing to close, so Left goes up to its parent. On A, which is open, Left then closes
  // it.
  Key(f.tree, VK_LEFT);
  EXPECT_EQ(f.Next(TVGN_CARET, nullptr), f.a);
  Key(f.tree, VK_LEFT);
  EXPECT_FALSE(f.State(f.a, TVIS_EXPANDED));
  // The multiply key opens the whole branch, so A1 is expanded along with A.
  Key(f.tree, VK_MULTIPLY);
  EXPECT_TRUE(f.State(f.a1, TVIS_EXPANDED));
}

TEST(Header, HitTestsLayoutAndDividerTracking) {
  Parent parent;
  HWND header = parent.Child(WC_HEADERA, "", HDS_BUTTONS | HDS_FULLDRAG, 0, 0, 300, 24, 13);
  // Three columns of 80 pixels end at 80, 160 and 240, inside a header 300 wide.
  for (int i = 0; i < 3; ++i) {
    HDITEMA item{};
    item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT | HDI_LPARAM;
    item.cxy = 80;
    item.pszText = const_cast<char*>("col");
    item.fmt = HDF_STRING;
    item.lParam = 100 + i;
    EXPECT_EQ(SendMessageA(header, HDM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item)), i);
  }
  RECT area{0, 0, 300, 200};
  WINDOWPOS pos{};
  HDLAYOUT layout{&area, &pos};
  ASSERT_TRUE(SendMessageA(header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout)));
  // The header takes its height from the top of the area, and what remains is left for the rows
  // below it.
  EXPECT_EQ(area.top, pos.cy);
  EXPECT_GT(pos.cy, 0);
  struct Row {
    int x;
    UINT flags;
    int item;
  };
  // 79 and 238 are close enough to the edges at 80 and 240 to count as dividers of the columns
  // they end. 280 is past the last column but inside the window, while 400 lies beyond the
  // window's right side.
  const Row rows[] = {{40, HHT_ONHEADER, 0}, {79, HHT_ONDIVIDER, 0}, {120, HHT_ONHEADER, 1}, {238, HHT_ONDIVIDER, 2},
                      {280, HHT_NOWHERE, -1}, {400, HHT_TORIGHT, -1}};
  for (const Row& r : rows) {
    HDHITTESTINFO hit{{r.x, 5}, 0, -1};
    SendMessageA(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    EXPECT_EQ(hit.flags, r.flags) << r.x;
    EXPECT_EQ(hit.iItem, r.item) << r.x;
  }
  // Drag the first divider 30 pixels right.
  parent.recorder.heard.clear();
  // The drag starts on the edge of the first column and ends 30 pixels further, so the column must
  // end at 110.
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, At(80, 5));
  SendMessageA(header, WM_MOUSEMOVE, MK_LBUTTON, At(110, 5));
  SendMessageA(header, WM_LBUTTONUP, 0, At(110, 5));
  const auto codes = parent.recorder.codes(WM_NOTIFY);
  ASSERT_FALSE(codes.empty());
  // The start must be announced before anything else, since the parent can refuse the drag at that
  // point.
  EXPECT_EQ(codes.front(), HDN_BEGINTRACKA);
  EXPECT_NE(std::find(codes.begin(), codes.end(), HDN_ENDTRACKA), codes.end());
  RECT r;
  SendMessageA(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.right, 110);
  // Refusing the start leaves the width.
  parent.recorder.answers = {{HDN_BEGINTRACKA, TRUE}};
  // The drag now starts at 110, where the divider has moved to. With the start refused, the 40
  // pixels of movement must have no effect.
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, At(110, 5));
  SendMessageA(header, WM_MOUSEMOVE, MK_LBUTTON, At(150, 5));
  SendMessageA(header, WM_LBUTTONUP, 0, At(150, 5));
  SendMessageA(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.right, 110);
  parent.recorder.heard.clear();
  // The second column now runs from 110 to 190, so 150 is in its middle, away from both dividers.
  Click(header, 150, 5);
  EXPECT_EQ(parent.recorder.codes(WM_NOTIFY), (std::vector<UINT>{HDN_ITEMCLICKA}));
}

// Time as the tool tips see it while FakeClock is installed. Tests move it on by hand, so no test
// has to wait for a real delay.
DWORD g_now = 1000;
DWORD FakeClock() {
  return g_now;
}

TEST(ToolTip, SubclassedToolShowsAfterTheDelayAndNeverActivates) {
  Parent parent;
  HWND button = parent.Child("BUTTON", "tool", BS_PUSHBUTTON, 20, 20, 80, 24, 1);
  HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, parent.hwnd, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(tip, nullptr);
  // The creation call did not ask for a topmost window; the control adds that itself.
  EXPECT_TRUE(GetWindowLongA(tip, GWL_EXSTYLE) & WS_EX_TOPMOST);
  ZelccSetToolTipClock(FakeClock);
  TTTOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  // The first flag says that the tool is a window whose handle is the id. The second lets the tip
  // watch that window's messages itself, so nothing has to be passed on by the program.
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = parent.hwnd;
  ti.uId = reinterpret_cast<UINT_PTR>(button);
  // The tip asks the parent for the text when it needs it; the handler below supplies it.
  ti.lpszText = LPSTR_TEXTCALLBACKA;
  ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
  parent.recorder.onNotify = [](NMHDR* h, void*) -> LRESULT {
    if (h->code == TTN_GETDISPINFOA) std::strcpy(reinterpret_cast<NMTTDISPINFOA*>(h)->szText, "Tip text");
    return 0;
  };
  SetActiveWindow(parent.hwnd);
  // The mouse comes over the button.
  SetCursorPos(60, 30);
  // The cursor position is in screen units and the message's in the button's. As the button lies
  // at 20, 20 in the parent, 60, 30 and 40, 10 are one point when the parent's client area starts
  // at the screen's corner.
  g_now = 1000;
  SendMessageA(button, WM_MOUSEMOVE, 0, At(40, 10));
  // The timer message is sent by hand. The clock has not moved since the mouse came, so the delay
  // has not passed.
  SendMessageA(tip, WM_TIMER, 0x7001, 0);
  EXPECT_FALSE(IsWindowVisible(tip));  // not yet
  // Moves the clock on by exactly the initial delay, the earliest moment at which the tip may
  // show.
  g_now += SendMessageA(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0);
  SendMessageA(tip, WM_TIMER, 0x7001, 0);
  EXPECT_TRUE(IsWindowVisible(tip));
  // Showing the tip must not take activation from the program's window.
  EXPECT_EQ(GetActiveWindow(), parent.hwnd);
  const auto codes = parent.recorder.codes(WM_NOTIFY);
  EXPECT_NE(std::find(codes.begin(), codes.end(), TTN_GETDISPINFOA), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), TTN_SHOW), codes.end());
  EXPECT_EQ(SendMessageA(tip, WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
  // The bubble fits the text and TTM_ADJUSTRECT goes both ways.
  const LRESULT bubble = SendMessageA(tip, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&ti));
  // TRUE turns a text rectangle into the window around it and FALSE goes back, so the right side
  // must return to 50.
  RECT text{0, 0, 50, 20};
  SendMessageA(tip, TTM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&text));
  SendMessageA(tip, TTM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&text));
  EXPECT_EQ(text.right, 50);
  RECT shown;
  GetWindowRect(tip, &shown);
  // The bubble size packs the width into the low word, and the shown window must have that width.
  EXPECT_EQ(shown.right - shown.left, LOWORD(bubble));
  // The mouse leaves: the tip goes.
  SetCursorPos(300, 250);
  // The cursor is now outside the button, which spans 20 to 100 across and 20 to 44 down. The tip
  // finds this out when its timer comes.
  SendMessageA(tip, WM_TIMER, 0x7001, 0);
  EXPECT_FALSE(IsWindowVisible(tip));
  // The clock setting lasts beyond this test, so it is reset before the window goes.
  ZelccSetToolTipClock(nullptr);
  DestroyWindow(tip);
}

TEST(ToolTip, TrackingTipStaysOnTheScreen) {
  Parent parent;
  HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_BALLOON, 0, 0, 0, 0,
                             parent.hwnd, nullptr, nullptr, nullptr);
  TTTOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  // A tracking tip is shown and moved by messages, not by the mouse. The absolute flag asks for
  // the exact position given, and keeping the tip on the screen must still win over it.
  ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
  ti.hwnd = parent.hwnd;
  ti.uId = 1;
  ti.lpszText = const_cast<char*>("A rather long tracking text that wraps at the maximum width");
  SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, 120);
  SendMessageA(tip, TTM_SETTITLEA, TTI_INFO, reinterpret_cast<LPARAM>("Title"));
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // One point near the bottom right corner, one beyond the top left and one with room on all
  // sides.
  for (POINT at : {POINT{sw - 5, sh - 5}, POINT{-40, -40}, POINT{100, 100}}) {
    // The coordinates travel as 16-bit halves, so -40 arrives properly only if the control reads
    // them as signed.
    SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
    RECT r;
    GetWindowRect(tip, &r);
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, sw);
    EXPECT_LE(r.bottom, sh);
    // The maximum width of 120 applies to the text; the further 40 leave room for the margins and
    // border around it.
    EXPECT_LE(r.right - r.left, 120 + 40);
  }
  SendMessageA(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
  EXPECT_FALSE(IsWindowVisible(tip));
  DestroyWindow(tip);
}

TEST(TreeView, InfoTipAsksTheParentForTheItemUnderTheMouse) {
  TreeFixture f;
  ZelccSetToolTipClock(FakeClock);
  // Written by the handler, which captures nothing, so it is static and cleared at the start.
  static HTREEITEM asked;
  asked = nullptr;
  f.parent.recorder.onNotify = [](NMHDR* h, void*) -> LRESULT {
    if (h->code == TVN_GETINFOTIPA) {
      auto* info = reinterpret_cast<NMTVGETINFOTIPA*>(h);
      asked = info->hItem;
      std::snprintf(info->pszText, static_cast<size_t>(info->cchTextMax), "More about this item");
    }
    return 0;
  };
  // Puts the mouse on the middle of an item's label: the real cursor is moved as well as the
  // message sent, so that both agree when the tip checks where the mouse is.
  auto hover = [&](HTREEITEM item) {
    RECT r{};
    std::memcpy(&r, &item, sizeof item);
    SendMessageA(f.tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // Packed before the conversion, because ClientToScreen overwrites the point and the message
    // needs the client position.
    const LPARAM client = MAKELPARAM(at.x, at.y);
    ClientToScreen(f.tree, &at);
    SetCursorPos(at.x, at.y);
    SendMessageA(f.tree, WM_MOUSEMOVE, 0, client);
  };
  // Without TVS_INFOTIP the tree makes no tips.
  hover(f.b);
  EXPECT_EQ(SendMessageA(f.tree, TVM_GETTOOLTIPS, 0, 0), 0);
  // The style is switched on after creation, so the tree has to notice it on a later mouse move
  // and make its tip then.
  SetWindowLongA(f.tree, GWL_STYLE, GetWindowLongA(f.tree, GWL_STYLE) | TVS_INFOTIP);
  hover(f.b);
  const HWND tip = reinterpret_cast<HWND>(SendMessageA(f.tree, TVM_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tip, nullptr);
  const LRESULT delay = SendMessageA(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0);
  // No time has passed on the fake clock, so a timer message alone must not show the tip.
  SendMessageA(tip, WM_TIMER, 0x7001, 0);
  EXPECT_FALSE(IsWindowVisible(tip));
  g_now += static_cast<DWORD>(delay);
  SendMessageA(tip, WM_TIMER, 0x7001, 0);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(asked, f.b);
  TTTOOLINFOA current{};
  current.cbSize = sizeof current;
  ASSERT_TRUE(SendMessageA(tip, TTM_GETCURRENTTOOLA, 0, reinterpret_cast<LPARAM>(&current)));
  char text[64] = "";
  // TTM_GETTEXTA writes to the buffer that lpszText points to, so it is set before the call.
  current.lpszText = text;
  SendMessageA(tip, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&current));
  EXPECT_STREQ(text, "More about this item");
  // On to another item: the tip goes, and comes back for that item after the delay.
  hover(f.a);
  // The tip goes as soon as the mouse reaches another item, without waiting for the timer.
  EXPECT_FALSE(IsWindowVisible(tip));
  g_now += static_cast<DWORD>(delay);
  SendMessageA(tip, WM_TIMER, 0x7001, 0);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(asked, f.a);
  // The tips go with the tree.
  DestroyWindow(f.tree);
  // The tree made the tip window itself and must destroy it too.
  EXPECT_FALSE(IsWindow(tip));
  ZelccSetToolTipClock(nullptr);
}

TEST(ListView, InfoAndLabelTipsForTheItemUnderTheMouse) {
  Parent parent;
  HWND list = parent.Child(WC_LISTVIEWA, "", LVS_REPORT, 0, 0, 300, 200, 11);
  LVCOLUMNA column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  // Too narrow for the second label but wide enough for the first; the two kinds of tip depend on
  // that difference.
  column.cx = 60;
  column.pszText = const_cast<char*>("Name");
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
  InsertItem(list, 0, "Tea", 1);
  InsertItem(list, 1, "A label far too long for its column", 2);
  ZelccSetToolTipClock(FakeClock);
  static struct {
    int item;
    DWORD flags;
    std::string given;
  } asked;
  parent.recorder.onNotify = [](NMHDR* h, void*) -> LRESULT {
    if (h->code == LVN_GETINFOTIPA) {
      auto* info = reinterpret_cast<NMLVGETINFOTIPA*>(h);
      // Keeps what the list passed in, before the handler may write its own text over it.
      asked = {info->iItem, info->dwFlags, info->pszText};
      // A short label gets a tip of its own; a cut one keeps the whole label it was given.
      if (info->iItem == 0) std::snprintf(info->pszText, static_cast<size_t>(info->cchTextMax), "Hot drink");
    }
    return 0;
  };
  // Hovers over the item's label until its tip is due; the tip's text, empty when none shows.
  auto tipOver = [&](int item) -> std::string {
    // The part wanted goes in the left field, so the tip is looked for over the label and not the
    // icon.
    RECT r{LVIR_LABEL, 0, 0, 0};
    SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    const LPARAM client = MAKELPARAM(at.x, at.y);
    ClientToScreen(list, &at);
    SetCursorPos(at.x, at.y);
    SendMessageA(list, WM_MOUSEMOVE, 0, client);
    HWND tip = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETTOOLTIPS, 0, 0));
    // The list makes its tip window only when a tip style asks for one.
    if (!tip) return "";
    g_now += static_cast<DWORD>(SendMessageA(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
    SendMessageA(tip, WM_TIMER, 0x7001, 0);
    if (!IsWindowVisible(tip)) return "";
    TTTOOLINFOA current{};
    current.cbSize = sizeof current;
    SendMessageA(tip, TTM_GETCURRENTTOOLA, 0, reinterpret_cast<LPARAM>(&current));
    char text[64] = "";
    current.lpszText = text;
    SendMessageA(tip, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&current));
    return text;
  };
  EXPECT_EQ(tipOver(0), "");  // no tip styles, no tips
  EXPECT_EQ(SendMessageA(list, LVM_GETTOOLTIPS, 0, 0), 0);
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP | LVS_EX_LABELTIP, LVS_EX_INFOTIP | LVS_EX_LABELTIP);
  EXPECT_EQ(tipOver(0), "Hot drink");
  EXPECT_EQ(asked.item, 0);
  // This flag says that the whole label can be seen, so the list offers no text of its own and the
  // buffer arrives empty.
  EXPECT_EQ(asked.flags, static_cast<DWORD>(LVGIT_UNFOLDED));
  EXPECT_EQ(asked.given, "");
  EXPECT_EQ(tipOver(1), "A label far too long for its column");
  EXPECT_EQ(asked.item, 1);
  // No flag means that the label is cut. The list then passes the full label, and as the handler
  // leaves it alone, that is what shows.
  EXPECT_EQ(asked.flags, 0u);
  EXPECT_EQ(asked.given, "A label far too long for its column");
  // Label tips alone: only the cut label has one, and the parent is not asked.
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP, 0);
  // The mask named just the info tip bit, so label tips stay on. An item of -1 shows afterwards
  // whether the parent was asked at all.
  asked = {-1, 0, ""};
  EXPECT_EQ(tipOver(0), "");
  EXPECT_EQ(tipOver(1), "A label far too long for its column");
  EXPECT_EQ(asked.item, -1);
  HWND tip = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETTOOLTIPS, 0, 0));
  DestroyWindow(list);
  EXPECT_FALSE(IsWindow(tip));
  ZelccSetToolTipClock(nullptr);
}

TEST(Tabs, ChangingCanBeRefusedAndRowsWrap) {
  Parent parent;
  // Six tabs do not fit in one row of 150 pixels, so the multi-line style has to wrap them.
  HWND tabs = parent.Child(WC_TABCONTROLA, "", TCS_MULTILINE, 0, 0, 150, 120, 14);
  for (int i = 0; i < 6; ++i) {
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    std::string text = "Tab number " + std::to_string(i);
    item.pszText = text.data();
    SendMessageA(tabs, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
  }
  EXPECT_GT(SendMessageA(tabs, TCM_GETROWCOUNT, 0, 0), 1);
  // The first tab inserted becomes the selected one without being asked for.
  EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 0);
  RECT r;
  SendMessageA(tabs, TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
  parent.recorder.answers = {{TCN_SELCHANGING, TRUE}};
  parent.recorder.heard.clear();
  Click(tabs, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 0);
  // After a refusal TCN_SELCHANGE must be missing. The click itself is reported either way.
  EXPECT_EQ(parent.recorder.codes(WM_NOTIFY), (std::vector<UINT>{NM_CLICK, TCN_SELCHANGING}));
  parent.recorder.answers.clear();
  parent.recorder.heard.clear();
  // The rectangle measured earlier still fits, since the refused change moved no rows.
  Click(tabs, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(parent.recorder.codes(WM_NOTIFY), (std::vector<UINT>{NM_CLICK, TCN_SELCHANGING, TCN_SELCHANGE}));
  TCHITTESTINFO hit{{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, 0};
  // Selecting moved the rows: the selected row lies next to the page now.
  SendMessageA(tabs, TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
  hit.pt = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  EXPECT_EQ(SendMessageA(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 2);
  RECT page{0, 0, 150, 120};
  SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
  // The page area must begin below the selected row, which shows that the row was moved to the
  // page's side.
  EXPECT_GE(page.top, r.bottom);
}

TEST(Bars, ProgressTrackBarAndStatusBar) {
  Parent parent;
  HWND progress = parent.Child(PROGRESS_CLASSA, "", PBS_SMOOTH, 10, 10, 200, 16, 15);
  SendMessageA(progress, PBM_SETRANGE32, 0, 50);
  SendMessageA(progress, PBM_SETSTEP, 20, 0);
  // Steps of 20 in a range of 50 give 20 and 40. The third would be 60, which is 10 past the end,
  // so it continues at 10.
  SendMessageA(progress, PBM_STEPIT, 0, 0);
  SendMessageA(progress, PBM_STEPIT, 0, 0);
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 40);
  SendMessageA(progress, PBM_STEPIT, 0, 0);
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 10);  // wraps past the end
  // The result is the position before the call. The new one is limited to the range, so 500
  // becomes 50.
  EXPECT_EQ(SendMessageA(progress, PBM_SETPOS, 500, 0), 10);
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 50);
  HWND track = parent.Child(TRACKBAR_CLASSA, "", TBS_AUTOTICKS, 10, 40, 200, 30, 16);
  SendMessageA(track, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
  SendMessageA(track, TBM_SETPAGESIZE, 0, 3);
  SetFocus(track);
  // The arrow key moves by one line and Page Down by the page size of 3, which together make 4.
  Key(track, VK_RIGHT);
  Key(track, VK_NEXT);
  EXPECT_EQ(SendMessageA(track, TBM_GETPOS, 0, 0), 4);
  // Position and size are all 0 because a status bar places itself along the parent's lower edge.
  HWND status = parent.Child(STATUSCLASSNAMEA, "ready", SBARS_SIZEGRIP, 0, 0, 0, 0, 17);
  RECT sr, pc;
  GetWindowRect(status, &sr);
  GetClientRect(parent.hwnd, &pc);
  POINT origin{0, 0};
  ClientToScreen(parent.hwnd, &origin);
  // The bar's rectangle is in screen units and the parent's in client units, so the client origin
  // is taken off first.
  EXPECT_EQ(sr.bottom - origin.y, pc.bottom);  // along the bottom
  // Right edges of the three parts; -1 lets the last one run to the end of the bar.
  const int rights[] = {100, 200, -1};
  SendMessageA(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(rights));
  SendMessageA(status, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>("second"));
  char text[16];
  // The low word is the text's length without the terminator.
  EXPECT_EQ(LOWORD(SendMessageA(status, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(text))), 6);
  EXPECT_STREQ(text, "second");
  // The first part still shows the text given at creation.
  SendMessageA(status, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "ready");
}

TEST(ImageLists, MasksIconsAndDrawStyles) {
  HIMAGELIST list = ImageList_Create(8, 8, ILC_COLOR24 | ILC_MASK, 1, 1);
  ASSERT_NE(list, nullptr);
  // Two images in one bitmap: red with a magenta corner (the mask colour), and blue.
  BITMAPINFO info{};
  // Sixteen by eight pixels hold two images of the list's size side by side, again with the top
  // row first.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 16, -8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* px = static_cast<uint32_t*>(bits);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) px[y * 16 + x] = x < 8 ? ((x < 2 && y < 2) ? 0xFF00FF : 0xFF0000) : 0x0000FF;
  // The result is the index of the first image added. Both images come from this one call, since
  // the strip is cut at the list's width.
  EXPECT_EQ(ImageList_AddMasked(list, bitmap, RGB(255, 0, 255)), 0);
  DeleteObject(bitmap);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  // Drawn transparently the corner shows the background; with a background colour it shows that.
  BITMAPINFO canvasInfo{};
  canvasInfo.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* canvasBits = nullptr;
  HBITMAP canvas = CreateDIBSection(nullptr, &canvasInfo, DIB_RGB_COLORS, &canvasBits, nullptr, 0);
  auto* cp = static_cast<uint32_t*>(canvasBits);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, canvas);
  struct Row {
    UINT style;
    COLORREF bk;
    uint32_t corner;
    uint32_t middle;
  };
  // The corner tells the styles apart: green canvas when transparent, dark blue when a background
  // colour is set. The mask style draws white where the image is transparent and black where it is
  // solid.
  const Row rows[] = {{ILD_TRANSPARENT, CLR_NONE, 0x00FF00, 0xFF0000},
                      {ILD_NORMAL, RGB(0, 0, 0x80), 0x000080, 0xFF0000},
                      {ILD_MASK, CLR_NONE, 0xFFFFFF, 0x000000}};
  for (const Row& r : rows) {
    // Each row starts on a green canvas, so nothing drawn by the row before can pass for a result.
    for (int i = 0; i < 64; ++i) cp[i] = 0xFF00FF00u;
    ImageList_SetBkColor(list, r.bk);
    ASSERT_TRUE(ImageList_Draw(list, 0, dc, 0, 0, r.style));
    // The top byte is masked off, as only the colour is compared. Index 0 is the cut-out corner
    // and 36 is row 4, column 4, in the solid part.
    EXPECT_EQ(cp[0] & 0xFFFFFF, r.corner) << r.style;
    EXPECT_EQ(cp[4 * 8 + 4] & 0xFFFFFF, r.middle) << r.style;
  }
  // Selected drawing blends towards the highlight.
  for (int i = 0; i < 64; ++i) cp[i] = 0xFF000000u;
  // Half of blue and half of white keep blue at 255 and bring red to about 128; the tolerance of 2
  // allows for rounding.
  ImageList_DrawEx(list, 1, dc, 0, 0, 0, 0, CLR_NONE, RGB(255, 255, 255), ILD_BLEND50);
  EXPECT_NEAR(static_cast<int>(cp[4 * 8 + 4] & 0xFF), 0xFF, 2);
  EXPECT_NEAR(static_cast<int>((cp[4 * 8 + 4] >> 16) & 0xFF), 0x80, 2);
  // Icons round-trip, and stale ids fail.
  HICON icon = ImageList_GetIcon(list, 0, ILD_NORMAL);
  ASSERT_NE(icon, nullptr);
  // The list held two images, so the icon becomes number 2.
  EXPECT_EQ(ImageList_AddIcon(list, icon), 2);
  DestroyIcon(icon);
  IMAGEINFO ii{};
  ASSERT_TRUE(ImageList_GetImageInfo(list, 2, &ii));
  // Images lie in a row 8 pixels apart, so the third starts at 16.
  EXPECT_EQ(ii.rcImage.left, 16);
  EXPECT_NE(ii.hbmMask, nullptr);
  HIMAGELIST copy = ImageList_Duplicate(list);
  EXPECT_EQ(ImageList_GetImageCount(copy), 3);
  ASSERT_TRUE(ImageList_Destroy(list));
  // The handle is dead after the destruction and answers 0, while the duplicate keeps its own
  // three images.
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  EXPECT_FALSE(ImageList_Draw(list, 0, dc, 0, 0, ILD_NORMAL));
  HIMAGELIST next = ImageList_Create(8, 8, ILC_COLOR32, 0, 1);
  // A new list must not get the old handle, or code still holding that one would draw from the
  // wrong list.
  EXPECT_NE(next, list);
  ImageList_Destroy(next);
  ImageList_Destroy(copy);
  // The canvas is still selected into the device context, so the context goes first and the bitmap
  // after it.
  DeleteDC(dc);
  DeleteObject(canvas);
}

TEST(CommonControls, ClassesAreOrdinaryWindowProcedures) {
  INITCOMMONCONTROLSEX init{sizeof init, ICC_WIN95_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&init));
  for (const char* name : {"BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX", "ComboLBox", "SCROLLBAR", "#32770",
                           WC_LISTVIEWA, WC_TREEVIEWA, WC_HEADERA, TOOLTIPS_CLASSA, PROGRESS_CLASSA, TRACKBAR_CLASSA,
                           WC_TABCONTROLA, STATUSCLASSNAMEA, RICHEDIT_CLASSA}) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // Each control must be found as a registered class with a window procedure, which is what
    // superclassing below relies on.
    EXPECT_TRUE(GetClassInfoExA(nullptr, name, &wc)) << name;
    EXPECT_NE(wc.lpfnWndProc, nullptr) << name;
  }
  // A superclass of EDIT made from its class record works like an edit.
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  GetClassInfoExA(nullptr, "EDIT", &wc);
  // The procedure captures nothing, so it reads the original one from this static.
  static WNDPROC base;
  // Saved before the field is overwritten; the new procedure passes every message on to it.
  base = wc.lpfnWndProc;
  wc.lpszClassName = "UpperEdit";
  wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    // Small and capital letters are 32 apart in ASCII, so a (97) becomes A (65). Other characters
    // pass unchanged.
    if (m == WM_CHAR && wp >= 'a' && wp <= 'z') wp -= 32;
    return CallWindowProcA(base, w, m, wp, lp);
  };
  ASSERT_TRUE(RegisterClassExA(&wc));
  struct Unregister {
    // Locals are destroyed in reverse order. This one is declared before the parent and so runs
    // after it; a class cannot be unregistered while a window of it exists.
    ~Unregister() { UnregisterClassA("UpperEdit", nullptr); }
  } unregister;  // after the parent's windows are gone
  Parent parent;
  HWND edit = parent.Child("UpperEdit", "", ES_AUTOHSCROLL, 0, 0, 100, 20, 1);
  Type(edit, "abc");
  EXPECT_EQ(Text(edit), "ABC");
  // An unknown class name must fail cleanly, with no window and an error that names the reason.
  EXPECT_EQ(CreateWindowExA(0, "NoSuchControl", "", WS_CHILD, 0, 0, 1, 1, parent.hwnd, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

}  // namespace
