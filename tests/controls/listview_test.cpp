// List elements on real pages: items added, queried and removed through the list's script methods,
// sorting through page functions, the check-box click and the list and header notifications.
#include <platform/controls.h>
#include <platform/display.h>
#include <platform/win32.h>

#include <string>
#include <vector>

#include "base/idtable.h"
#include "listpage.h"
#include "../paint/paintutil.h"
#include "controls/notify.h"
#include "windows/subclass.h"

using listtest::ListPage;

namespace {

// Counts exact matches only, so "item 1" does not count "item 10".
int RecordCount(const std::string& text) {
  int n = 0;
  for (const std::string& r : wintest::Records()) n += r == text ? 1 : 0;
  return n;
}

// Answers 0 when the list has no small image list or its size can't be read. The image list stays
// the control's and is not destroyed here.
int SmallImageWidth(HWND list) {
  auto images = reinterpret_cast<HIMAGELIST>(SendMessageA(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
  int width = 0, height = 0;
  if (!images || !ImageList_GetIconSize(images, &width, &height)) return 0;
  return width;
}

// Puts the cursor over a point of the list's client area.
void CursorTo(HWND list, POINT at) {
  ClientToScreen(list, &at);
  SetCursorPos(at.x, at.y);
}

// LVM_GETITEMRECT reads the wanted part (LVIR_ICON, LVIR_LABEL) from the left field of the
// rectangle it then fills, so left has to be set before the call. The result is in client
// coordinates.
RECT ItemRect(HWND list, int index, int part) {
  RECT r{};
  r.left = part;
  SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
  return r;
}

// The cases build on one another: a, b, c and d are page globals made by earlier scripts, and the
// last case empties the list. They can't be reordered or run alone.
TEST_F(ListPage, ScriptMethodsFillQueryAndEmptyTheList) {
  HWND list = OpenList("methods.htm");
  ASSERT_NE(nullptr, list);
  // The index 1e6 lies far past the end, so each item is appended. The method answers the new
  // item's id, which the scripts keep for later calls.
  Eval("function add(text, subs, options) { return list.AddItem(1e6, text, subs, options, 'c-' + text, null, 0); }"
       "function info(r) { return r.join('|'); } ''");
  // In the answers, 0 leads a found item and 104 stands for none. Items without a check box count
  // as unchecked, which is why a and b are listed there along with d. In the first case the text
  // a,"b,c",d is split only at the two commas outside the quotes.
  const struct {
    const char* what;
    const char* script;
    const char* expected;
  } cases[] = {
      {"quoted commas stay inside one sub-item",
       "var a = add('a', 'a,\"b,c\",d', ''); [1, 2, 3].map(function (c) { return list.GetSubItem(a, c)[2]; }).join('/')",
       "a/b,c/d"},
      {"two quotes give an empty sub-item", "var b = add('b', '\"\"', ''); var s = list.GetSubItem(b, 1); s[0] + ':' + s[2]",
       "0:"},
      {"GetItem answers code, index, text, state, image and id",
       "var r = list.GetItem(a); [r[0], r[1], r[2], r[5] == a].join('|')", "0|0|a|true"},
      {"the custom text", "list.GetItemCustomParam(b)", "c-b"},
      {"an unknown id is no item", "info(list.GetItem(123456)) + ' ' + list.GetItemCustomParam(123456)", "104 "},
      {"check-box words in any case and order",
       "var c = add('c', '', 'CheckBox, CHECKED'); var d = add('d', '', 3);"
       "(list.GetCheckedItems(-1).join() == String(c)) + ',' + (list.GetUncheckedItems(-1).join() == [a, b, d].join())",
       "true,true"},
      {"NavigateItems from 0 starts after the first item, from -1 at the first",
       "(list.NavigateItems(0, 0)[5] == b) + ',' + (list.NavigateItems(-1, 0)[5] == a)", "true,true"},
      {"NavigateItems past the last item", "info(list.NavigateItems(d, 0))", "104"},
      {"UpdateItem of a removed item fails", "list.DeleteItem(d); list.UpdateItem(d, 'x', '', 0)", "2"},
      {"a removed item is no item", "info(list.GetItem(d))", "104"},
      {"DeleteItem -1 empties the list", "list.DeleteItem(-1); list.GetItems(-1, 0).length", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, Eval(c.script)) << c.what;
}

TEST_F(ListPage, ARecordLeavesTheIdTableWhenItsItemGoes) {
  HWND list = OpenList("records.htm");
  ASSERT_NE(nullptr, list);
  // Taken once the page is open, so that ids the page itself uses are part of the baseline.
  const DWORD before = IdTableLiveCount();
  // The item gets sub-items, a custom text, a font and an expando, so that its record has much to
  // release. All of that still takes a single id, hence the + 1 below.
  const DWORD id = static_cast<DWORD>(std::stoul(Eval("var e = list.AddItem(1e6, 'e', 'x,y', 'checkbox', 'custom', null, 0);"
                                                      "list.SetItemFont(e, 'Liberation Sans', 14, 700, true, false, false);"
                                                      "list.SetItemExpando(e, 'Key', 'value'); e")));
  ASSERT_NE(nullptr, ListItemFromId(id));
  // Expando names ignore case, so 'Key' is found as 'KEY'; a name that was not set answers 2.
  EXPECT_EQ("value 2", Eval("list.GetItemExpando(e, 'KEY') + ' ' + list.GetItemExpando(e, 'other')"));
  EXPECT_EQ(before + 1, IdTableLiveCount());
  EXPECT_EQ("0", Eval("list.DeleteItem(e)"));
  EXPECT_EQ(nullptr, ListItemFromId(id));
  EXPECT_EQ(before, IdTableLiveCount());
  // The list's own end frees what it still holds.
  Eval("for (var i = 0; i < 5; ++i) list.AddItem(1e6, 'i' + i, '', '', '', null, 0); ''");
  EXPECT_EQ(before + 5, IdTableLiveCount());
  // The window goes with five items still in it and no DeleteItem call, so the records must be
  // freed by the destruction itself.
  DestroyWindow(list);
  EXPECT_EQ(before, IdTableLiveCount());
}

TEST_F(ListPage, CheckBoxItemsWidenASmallImageListOnce) {
  HWND list = OpenList("images.htm");
  ASSERT_NE(nullptr, list);
  // Starts 16 pixels wide. A plain item leaves that alone, the first check-box item makes it 20,
  // and a plain item after it changes nothing more.
  HIMAGELIST narrow = ImageList_Create(16, 16, ILC_MASK | ILC_COLOR16, 0, 0);
  SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(narrow));
  Eval("list.AddItem(1e6, 'plain', '', '', '', null, 0); ''");
  EXPECT_EQ(16, SmallImageWidth(list));
  Eval("list.AddItem(1e6, 'boxed', '', 'checkbox', '', null, 0); ''");
  EXPECT_EQ(20, SmallImageWidth(list));
  Eval("list.AddItem(1e6, 'plain again', '', '', '', null, 0); ''");
  EXPECT_EQ(20, SmallImageWidth(list));
}

TEST_F(ListPage, GetItemFromPointReadsTheCursorForMinusOne) {
  HWND list = OpenList("point.htm");
  ASSERT_NE(nullptr, list);
  Eval("var f = list.AddItem(1e6, 'first', '', '', '', null, 0); var g = list.AddItem(1e6, 'second', '', '', '', null, 0); ''");
  const RECT second = ItemRect(list, 1, LVIR_LABEL);
  // Three pixels into the label and at half the row's height, so that rounding at the edges can't
  // pick a neighbour.
  CursorTo(list, {second.left + 3, (second.top + second.bottom) / 2});
  EXPECT_EQ("0,true", Eval("var r = list.GetItemFromPoint(-1, -1, 0); r[0] + ',' + (r[1] == g)"));
  // Given coordinates win over the cursor; a state filter the item lacks hits nothing.
  const RECT first = ItemRect(list, 0, LVIR_LABEL);
  // The cursor still rests on the second item here, so an answer of f can only come from the
  // coordinates passed in.
  const std::string x = std::to_string(first.left + 3), y = std::to_string((first.top + first.bottom) / 2);
  EXPECT_EQ("true", Eval("list.GetItemFromPoint(" + x + ", " + y + ", 0)[1] == f"));
  EXPECT_EQ("104", Eval("list.GetItemFromPoint(" + x + ", " + y + ", 8).join()"));
  // Inside the 300 x 200 list but below its two rows, so there is a point to test and no item
  // under it.
  CursorTo(list, {290, 190});
  EXPECT_EQ("104", Eval("list.GetItemFromPoint(-1, -1, 0).join()"));
}

TEST_F(ListPage, WrongArgumentCountsAndOtherCallsAreRefused) {
  HWND list = OpenList("counts.htm");
  ASSERT_NE(nullptr, list);
  // Calls the element's object directly, since the test needs control of the argument count, the
  // flags and the member id, including combinations a script would not produce.
  IDispatchEx* object = Behavior("list")->inner;
  ASSERT_NE(nullptr, object);
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_I4;
  argument.lVal = 1;
  DISPPARAMS one{&argument, nullptr, 1, 0};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // 601021 takes exactly one argument and is a method only; 601009 does not accept one, and 601022
  // is no method at all.
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, object->InvokeEx(601021, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, object->InvokeEx(601009, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, object->InvokeEx(601021, 0, DISPATCH_PROPERTYGET, &one, &result, nullptr, nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, object->InvokeEx(601022, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr));
  // The same id with the right count and flag succeeds, which shows that the refusals above were
  // not due to the id.
  EXPECT_EQ(S_OK, object->InvokeEx(601021, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr));
  VariantClear(&result);
}

// A thousand items with shuffled custom texts; the page's comparison orders them by that text.
TEST_F(ListPage, SortingCallsThePageFunctionWithTwoItemIds) {
  // OpenList puts this script ahead of the one that declares list. That works because the
  // functions look the variable up when they are called, not when they are defined.
  HWND list = OpenList("sort.htm",
                       "<script>"
                       "function byCustom(a, b) { var x = list.GetItemCustomParam(a), y = list.GetItemCustomParam(b);"
                       " return x < y ? -1 : x > y ? 1 : 0; }"
                       "function throws(a, b) { throw new Error('no'); }"
                       "function text(a, b) { return 'later'; }"
                       "function customs() { var r = list.GetItems(-1, 0), out = [];"
                       " for (var i = 0; i < r.length; ++i) out.push(list.GetItemCustomParam(r[i])); return out; }"
                       "function sorted(a) { for (var i = 1; i < a.length; ++i) if (a[i - 1] > a[i]) return false;"
                       " return a.length == 1000; }"
                       "</script>");
  ASSERT_NE(nullptr, list);
  // 7919 and 1000 share no factor, so (i * 7919) % 1000 meets each value from 0 to 999 once and
  // the custom texts are all different. They start 100000, 100919, 100838. All have six digits, so
  // comparing them as strings gives the numeric order.
  Eval("for (var i = 0; i < 1000; ++i) { var k = String(100000 + (i * 7919) % 1000);"
       " list.AddItem(i, 'item ' + i, '', '', k, null, 0); } ''");
  const std::string original = Eval("customs().join()");
  // If the list were sorted already, the checks after the sort would prove nothing.
  ASSERT_EQ("false", Eval("sorted(customs())"));
  // A missing function, one that throws and one that answers no number leave the order alone.
  for (const char* function : {"missing", "throws", "text"}) {
    // SortItems answers 0 even for a function it can't use, so only the comparison of the order
    // tells whether the list was left alone.
    EXPECT_EQ("0", Eval(std::string("list.SortItems('") + function + "')")) << function;
    EXPECT_EQ(original, Eval("customs().join()")) << function;
  }
  EXPECT_EQ("0", Eval("list.SortItems('byCustom')"));
  // The helper also demands 1000 entries, so an item lost during the sort fails here too.
  EXPECT_EQ("true", Eval("sorted(customs())"));
  // The sort is stable: items the function finds equal keep the order they had.
  Eval("function byTen(a, b) { return a % 10 - b % 10; }"
       "function stable(ids) { var out = []; for (var k = 0; k < 10; ++k)"
       " for (var i = 0; i < ids.length; ++i) if (ids[i] % 10 == k) out.push(ids[i]); return out.join(); } ''");
  // Worked out from the present order before the sort: the ids ending in 0 as they stand now, then
  // those ending in 1, and so on. An unstable sort would mix the ids within such a group.
  const std::string expected = Eval("stable(list.GetItems(-1, 0))");
  EXPECT_EQ("0", Eval("list.SortItems('byTen')"));
  EXPECT_EQ(expected, Eval("list.GetItems(-1, 0).join()"));
  // A function that removes an item while the sort runs leaves the others in their order.
  Eval("var removed = false;"
       "function removing(a, b) { if (!removed) { removed = true; list.DeleteItem(list.GetItems(-1, 0)[500]); }"
       " return b - a; } ''");
  // The expected order is taken beforehand, without the entry at position 500 that the first
  // comparison removes. The function asks for descending ids, so a match also shows that the
  // sort's result was not applied to the changed list.
  const std::string before = Eval("var r = list.GetItems(-1, 0); r.splice(500, 1); r.join()");
  EXPECT_EQ("0", Eval("list.SortItems('removing')"));
  EXPECT_EQ(before, Eval("list.GetItems(-1, 0).join()"));
}

// A press on an item and a move of more than 4 px start the item's drag, and the page's
// "ZELOnDragStart" answer decides it: an empty answer drags nothing; a text starts the drag, which
// ends at its first input (the button is up): the page hears the drop, refuses it, hears the end.
TEST_F(ListPage, DraggingAnItemDragsWhatThePageAnswers) {
  HWND list = OpenList("drag.htm",
                       "<script>var answer = '';"
                       "function ZELOnDragStart() { var a = arguments, n = a.length;"
                       " external.record('start|' + a[n - 2] + '|' + (a[n - 3] ? 'scope' : 'none')); return answer; }"
                       "function ZELOnDrop() { external.record('drop'); return 1; }"
                       "function ZELOnDragEnd() { external.record('end'); }"
                       "</script>");
  ASSERT_NE(nullptr, list);
  Eval("list.AddItem(1, 'dragged', '', '', '', null, 0); ''");
  const RECT label = ItemRect(list, 0, LVIR_LABEL);
  const POINT at{label.left + 4, (label.top + label.bottom) / 2};
  // Performs one complete gesture and returns what the page recorded during it. The records are
  // cleared first, so a second gesture is not judged by the first one's.
  const auto drag = [&] {
    wintest::ClearRecords();
    CursorTo(list, at);
    SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    // A move waiting in the queue: the drag's loop asks the page at its first input.
    POINT screen{at.x + 12, at.y};
    // The injected move is given in screen coordinates, while the messages sent to the list carry
    // client coordinates.
    ClientToScreen(list, &screen);
    platform::wm::InjectMouse(screen);
    // Ten pixels, well past the limit of 4. The drag's loop runs inside this call, so the input it
    // waits for has to be queued before it.
    SendMessageA(list, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(at.x + 10, at.y));
    SendMessageA(list, WM_LBUTTONUP, 0, MAKELPARAM(at.x + 10, at.y));
    // The condition is never true, so this pumps for the full 200 ms. Missing records can't be
    // waited for, so the first gesture needs a fixed time to show that nothing follows the start.
    wintest::PumpUntil([] { return false; }, 200);
    std::vector<std::string> heard;
    for (const std::string& r : wintest::Records())
      if (r.rfind("item", 0) != 0) heard.push_back(r);
    return heard;
  };
  EXPECT_EQ(std::vector<std::string>{"start|0|scope"}, drag());
  Eval("answer = '4,0,hello'; ''");
  const std::vector<std::string> heard = drag();
  // The gesture is the same as before and only the answer differs, so the drop and the end come
  // from the text being non-empty.
  EXPECT_EQ((std::vector<std::string>{"start|0|scope", "drop", "end"}), heard);
}

TEST_F(ListPage, ACheckBoxClickTogglesWithoutSelectingOrItemClick) {
  HWND list = OpenList("click.htm");
  ASSERT_NE(nullptr, list);
  // The handlers are the element's attributes.
  Eval("list.setAttribute('oncheckboxitemclick', \"external.record('check')\");"
       "list.setAttribute('onitemclick', \"external.record('item ' + event.ZELEventData.length)\"); ''");
  const DWORD id = static_cast<DWORD>(std::stoul(Eval("list.AddItem(1e6, 'boxed', '', 'checkbox', '', null, 0)")));
  Eval("list.AddItem(1e6, 'plain', '', '', '', null, 0); ''");
  // The list owns the record. The pointer stays usable below because the item is not removed
  // during the test.
  ZELLVItem* record = ListItemFromId(id);
  ASSERT_NE(nullptr, record);
  ASSERT_EQ(1, record->checkBox);
  const RECT icon = ItemRect(list, 0, LVIR_ICON);
  // The check box is drawn in the item's icon part, so a point 5 pixels in from its corner lies on
  // the box and not on the label.
  const POINT box{icon.left + 5, icon.top + 5};
  CursorTo(list, box);
  SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(box.x, box.y));
  SendMessageA(list, WM_LBUTTONUP, 0, MAKELPARAM(box.x, box.y));
  // The notification reaches the page later than the click, so the test pumps until it is
  // recorded, for at most 2 seconds.
  wintest::PumpUntil([] { return RecordCount("check") == 1; }, 2000);
  EXPECT_EQ(1, record->checked);
  EXPECT_EQ(1, RecordCount("check"));
  EXPECT_EQ(0, SendMessageA(list, LVM_GETITEMSTATE, 0, LVIS_SELECTED));
  // The handler records the length of the event's data, which is 1 when one item is selected. No
  // such record means that the box's click reported no selection.
  EXPECT_EQ(0, RecordCount("item 1"));
  EXPECT_EQ(std::to_string(id), Eval("list.GetCheckedItems(-1).join()"));
  // A click beside the box selects the item and reports the selection.
  const RECT label = ItemRect(list, 1, LVIR_LABEL);
  const POINT text{label.left + 4, (label.top + label.bottom) / 2};
  CursorTo(list, text);
  SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(text.x, text.y));
  SendMessageA(list, WM_LBUTTONUP, 0, MAKELPARAM(text.x, text.y));
  wintest::PumpUntil([] { return RecordCount("item 1") == 1; }, 2000);
  EXPECT_EQ(1, RecordCount("item 1"));
  EXPECT_EQ(LVIS_SELECTED, SendMessageA(list, LVM_GETITEMSTATE, 1, LVIS_SELECTED));
  // Still the one toggle from before: a click on the label of an item without a box adds none.
  EXPECT_EQ(1, RecordCount("check"));
}

}  // namespace

// A list element's control is readied at content ready: full-row selection, label and info tips
// and column drag and drop; a list window with a skin takes its first layer's back colour as its
// background and text background and the layer's fore colour as its text colour.
TEST_F(ListPage, ContentReadyGivesTheListItsExtendedStylesAndTheSkinsColours) {
  // Being static, the classes are defined once per process even if the test is repeated, while the
  // outcome is asserted on each run.
  static const bool defined = behaviortest::DefineSkinClasses(
      "@define #ListPrepared as public\n"
      "\tlayer1\n"
      "\t\ttype: vector\n"
      "\t\tstate\n"
      "\t\t\tdefault\n"
      "\t\t\t\tcolor\n"
      "\t\t\t\t\tback: #FF204060\n"
      "\t\t\t\t\tfore: #FFF0E0D0\n",
      "listprepare");
  ASSERT_TRUE(defined);
  HWND list = OpenList("prepared.htm");
  ASSERT_NE(nullptr, list);
  const DWORD extended = static_cast<DWORD>(SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  // 0x4430 is the sum of full-row selection 0x20, label tips 0x4000, info tips 0x400 and header
  // drag and drop 0x10. Masking lets other style bits differ.
  EXPECT_EQ(0x4430u, extended & 0x4430u) << std::hex << extended;
  // Remembered so that the check below can rule out a list that had the skin's colour all along.
  const COLORREF before = static_cast<COLORREF>(SendMessageA(list, LVM_GETBKCOLOR, 0, 0));
  const ZELSkinPtr skin = ZELSkinCreateForWindow("#ListPrepared", list);
  ASSERT_TRUE(skin.IsSet());
  ASSERT_TRUE(ZELSetWindowSkin(list, skin));
  Eval("list.AddItem(0, 'gone', '', '', '', null, 0); ''");
  // The skin was set after the page's content was ready, so the preparation has to run again to
  // pick up its colours. It also empties the list, which the item added above makes visible.
  ListViewPrepare(list);
  EXPECT_EQ(0, SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)) << "the items go";
  constexpr COLORREF kSkinBack = 0x604020;  // #204060 in the GDI order
  EXPECT_NE(kSkinBack, before);
  EXPECT_EQ(kSkinBack, static_cast<COLORREF>(SendMessageA(list, LVM_GETBKCOLOR, 0, 0)));
  EXPECT_EQ(kSkinBack, static_cast<COLORREF>(SendMessageA(list, LVM_GETTEXTBKCOLOR, 0, 0)));
  // The fore colour #F0E0D0 with its red and blue bytes swapped, as a COLORREF stores them.
  EXPECT_EQ(0xD0E0F0u, static_cast<COLORREF>(SendMessageA(list, LVM_GETTEXTCOLOR, 0, 0)));
}

// A wheel notch over the list scrolls the desktop's three rows.
TEST_F(ListPage, AWheelNotchScrollsThreeRows) {
  HWND list = OpenList("wheel.htm");
  ASSERT_NE(nullptr, list);
  // Forty rows are far more than 200 pixels can show, so the scrolling below does not run into the
  // end of the list.
  Eval("for (var i = 0; i < 40; ++i) list.AddItem(i, 'item ' + i, '', '', '', null, 0); ''");
  // Sends the wheel movement and answers the index of the top row. The delta travels as a 16-bit
  // value in the high word, so -120 goes in as 0xFF88 and is read back as signed.
  auto wheel = [&](int delta) {
    SendMessageA(list, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), 0);
    return static_cast<int>(SendMessageA(list, LVM_GETTOPINDEX, 0, 0));
  };
  // A notch is 120 and the positions add up: one notch down gives 3, two more give 3 + 6 = 9, and
  // one up gives 9 - 3 = 6.
  EXPECT_EQ(3, wheel(-120));
  EXPECT_EQ(9, wheel(-240));
  EXPECT_EQ(6, wheel(120));
}

// Where the application defines "#messagebox.checkbox", an item's check box is that skin's state
// strip: its "selected" state for a checked item, its default state for the others.
TEST_F(ListPage, CheckBoxesComeFromTheCheckBoxSkinsStates) {
  // Each state shows one layer and hides the other: the white layer1 by default, the blue layer2
  // when selected. One pixel is thus enough to tell the states apart.
  static const bool defined = behaviortest::DefineSkinClasses(
      "@define #messagebox.checkbox as public\n"
      "\tlayer1\n\t\ttype: vector\n\t\tstate\n\t\t\tdefault\n\t\t\t\tcolor\n\t\t\t\t\tback: #FFFFFFFF\n"
      "\tlayer2\n\t\ttype: vector\n\t\tstate\n\t\t\tdefault\n\t\t\t\tcolor\n\t\t\t\t\tback: #FF2050A0\n"
      "\tstateset\n"
      "\t\tdefault\n\t\t\tlayer1\n\t\t\t\tpadding: 0,0,0,0\n\t\t\tlayer2\n\t\t\t\tproperty: hidden\n"
      "\t\tselected\n\t\t\tlayer1\n\t\t\t\tproperty: hidden\n\t\t\tlayer2\n\t\t\t\tpadding: 0,0,0,0\n",
      "listcheckskin");
  ASSERT_TRUE(defined);
  HWND list = OpenList("checkskin.htm");
  ASSERT_NE(nullptr, list);
  // Makes sure the list really finds the skin, so that a lookup failure is reported here and not
  // as a wrong colour.
  ASSERT_TRUE(ListViewCheckBoxSkin(list).IsSet());
  Eval("list.AddItem(0, 'on', '', 'checkbox checked', '', null, 0); list.AddItem(1, 'off', '', 'checkbox', '', null, 0); ''");
  // The grey differs from both layers, so a box that was not painted at all fails either check.
  painttest::Surface surface(300, 60, 0xFF808080);
  // Passes the notification for the stage after an item's painting directly to the handler, with
  // the surface's device context in place of the window's. The boxes can then be read back without
  // a paint of the window.
  for (int index = 0; index < 2; ++index) {
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr = {list, 0, static_cast<UINT>(NM_CUSTOMDRAW)};
    draw.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
    draw.nmcd.hdc = surface.dc;
    draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(index);
    // The record tells the painter whether the item has a box and whether it is checked, so each
    // item needs its own.
    draw.nmcd.lItemlParam = reinterpret_cast<LPARAM>(ListViewGetItemRecord(index, list));
    ZELControlNotify(&draw.nmcd.hdr, nullptr, GetParent(list));
  }
  // The rectangles are client coordinates and the surface shares that origin, so they index its
  // pixels directly. Eight pixels in at half height falls within the box.
  const RECT on = ItemRect(list, 0, LVIR_ICON), off = ItemRect(list, 1, LVIR_ICON);
  EXPECT_EQ(0xFF2050A0u, surface.At(on.left + 8, (on.top + on.bottom) / 2)) << std::hex << surface.At(on.left + 8, (on.top + on.bottom) / 2);
  EXPECT_EQ(0xFFFFFFFFu, surface.At(off.left + 8, (off.top + off.bottom) / 2)) << std::hex << surface.At(off.left + 8, (off.top + off.bottom) / 2);
}
