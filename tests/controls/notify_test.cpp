// Notifications of list, header and menu-bar controls on real pages reach the page as element
// events, and the page's answers steer the controls.
#include <platform/controls.h>
#include <platform/win32.h>

#include <string>

#include "base/messages.h"
#include "browser/basecontainer.h"
#include "controls/notify.h"
#include "listpage.h"
#include "paint/skin.h"

using listtest::ListPage;

namespace {

// Counts only records equal to the whole text, so "end 0,140" does not match an end at another
// width. Records pile up until they are cleared, so a second identical event makes the count 2.
int NotifyRecordCount(const std::string& text) {
  int n = 0;
  for (const std::string& r : wintest::Records()) n += r == text ? 1 : 0;
  return n;
}

// The mask asks for the width alone. The item starts zeroed, so a column the header does not fill
// in reads as width 0.
int ColumnWidth(HWND header, int column) {
  HDITEMA item{};
  item.mask = HDI_WIDTH;
  SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
  return item.cxy;
}

// Drags the divider right of the first column by 40 pixels.
void DragFirstDivider(HWND header) {
  // The first column begins at x 0, so its right divider lies at x equal to its width: with 100
  // the drag runs from 100 to 140 and asks for a width of 140.
  const int x = ColumnWidth(header, 0);
  // The messages are sent, not posted, so the whole drag is over when this function returns and
  // callers can check widths and records at once.
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 10));
  SendMessageA(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 40, 10));
  SendMessageA(header, WM_LBUTTONUP, 0, MAKELPARAM(x + 40, 10));
}

// The page's begin handler answers with window.allow, read anew at each event, so flipping that
// variable changes the outcome of the next drag on the same header.
TEST_F(ListPage, AHeaderHandlerAnsweringFalseStopsTheResize) {
  Open("header.htm",
       "<div id=\"head\" style=\"behavior:url(#default#ZELHeader);width:300px;height:24px\" "
       "onbegintrack=\"external.record('begin ' + event.ZELEventData); event.returnValue = window.allow\" "
       "onendtrack=\"external.record('end ' + event.ZELEventData)\"></div>"
       "<script>var head = document.getElementById('head'); window.allow = false;</script>");
  ZELBehavior* behavior = Behavior("head");
  ASSERT_NE(nullptr, behavior);
  HWND header = behavior->window;
  ASSERT_NE(nullptr, header);
  EXPECT_EQ("0,0", Eval("head.ZELAddColumn(0, 'Name', 100, 7) + ',' + head.ZELAddColumn(1, 'Number', 80, 8)"));
  DragFirstDivider(header);
  EXPECT_EQ(1, NotifyRecordCount("begin 0"));
  EXPECT_EQ(100, ColumnWidth(header, 0));
  EXPECT_EQ(0, NotifyRecordCount("end 0,140"));
  Eval("window.allow = true; ''");
  DragFirstDivider(header);
  // The count includes the refused drag: the begin event is raised both times, while the end event
  // comes only for the drag that was allowed.
  EXPECT_EQ(2, NotifyRecordCount("begin 0"));
  EXPECT_EQ(140, ColumnWidth(header, 0));
  EXPECT_EQ(1, NotifyRecordCount("end 0,140"));
}

TEST_F(ListPage, HeaderMethodsCutLongTextsAndMarkTheSortedColumn) {
  Open("headermethods.htm",
       "<div id=\"head\" style=\"behavior:url(#default#ZELHeader);width:300px;height:24px\"></div>"
       "<script>var head = document.getElementById('head');"
       "var long = new Array(201).join('x');</script>");
  ZELBehavior* behavior = Behavior("head");
  ASSERT_NE(nullptr, behavior);
  HWND header = behavior->window;
  EXPECT_EQ("0", Eval("head.ZELAddColumn(0, long, 100, 5)"));
  // Joining 201 empty slots gives 200 letters, of which 128 come back; the width 100 and the
  // parameter 5 are unaffected by the cut.
  EXPECT_EQ("128,100,5", Eval("var c = head.ZELGetColumn(0); [c[0].length, c[1], c[2]].join()"));
  EXPECT_EQ("0,0,0", Eval("[head.ZELSetColumnText(0, 'Name'), head.ZELSetColumnWidth(0, 90),"
                          " head.ZELSetColumnParam(0, 9)].join()"));
  EXPECT_EQ("Name,90,9", Eval("head.ZELGetColumn(0).join()"));
  // Only column 0 exists. For column 5 the setter answers 2 instead of 0, and the getter answers
  // something of length 0 rather than throwing.
  EXPECT_EQ("2,0", Eval("head.ZELSetColumnWidth(5, 10) + ',' + head.ZELGetColumn(5).length"));
  EXPECT_EQ("0", Eval("head.ZELSetSort(0, 2)"));
  // Column 0 is stored as 1, because a stored 0 would look the same as a missing property, for
  // which GetPropA answers null. The mode is stored as given.
  EXPECT_EQ(1, reinterpret_cast<INT_PTR>(GetPropA(header, "HEADER::SORTED")));
  EXPECT_EQ(2, reinterpret_cast<INT_PTR>(GetPropA(header, "HEADER::SORTEDMODE")));
  // Mode 0 takes the sort mark away, so the property must be gone, not merely changed.
  Eval("head.ZELSetSort(0, 0); ''");
  EXPECT_EQ(nullptr, GetPropA(header, "HEADER::SORTED"));
}

TEST_F(ListPage, ListColumnClicksAndFocusReachThePage) {
  HWND list = OpenList("listnotify.htm");
  ASSERT_NE(nullptr, list);
  Eval("list.setAttribute('oncolumnclick', \"external.record('column ' + event.ZELEventData)\");"
       "list.onfocus = function () { external.record('focus'); }; ''");
  HWND parent = GetParent(list);
  NMLISTVIEW click{};
  click.hdr = {list, static_cast<UINT_PTR>(GetDlgCtrlID(list)), static_cast<UINT>(LVN_COLUMNCLICK)};
  // A column click concerns no item, so iItem is -1 and the column travels in iSubItem, which
  // becomes the event's data.
  click.iItem = -1;
  click.iSubItem = 1;
  SendMessageA(parent, WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ(1, NotifyRecordCount("column 1"));
  NMHDR focus{list, click.hdr.idFrom, static_cast<UINT>(NM_SETFOCUS)};
  // Starts as FALSE so that the check below proves the call itself set it.
  BOOL handled = FALSE;
  ZELControlNotify(&focus, &handled, parent);
  EXPECT_TRUE(handled);
  EXPECT_EQ(1, NotifyRecordCount("focus"));
}

TEST_F(ListPage, ItemPaintingAsksForItemStagesAndTheRecordsColours) {
  HWND list = OpenList("paint.htm");
  ASSERT_NE(nullptr, list);
  // The script's last expression is the new item's id, which ListItemFromId later turns into the
  // record that the item stage expects in lItemlParam.
  const DWORD id =
      static_cast<DWORD>(std::stoul(Eval("var i = list.AddItem(0, 'x', '', '', '', null, 0);"
                                         "list.SetItemColor(i, '#102030', '#405060'); i")));
  NMLVCUSTOMDRAW draw{};
  draw.nmcd.hdr = {list, 0, static_cast<UINT>(NM_CUSTOMDRAW)};
  draw.nmcd.dwDrawStage = CDDS_PREPAINT;
  // A list view sends the item stages only when the prepaint stage is answered with this value;
  // without it the record's colours would never be asked for.
  EXPECT_EQ(CDRF_NOTIFYITEMDRAW, ZELControlNotify(&draw.nmcd.hdr, nullptr, GetParent(list)));
  draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
  draw.nmcd.lItemlParam = reinterpret_cast<LPARAM>(ListItemFromId(id));
  ZELControlNotify(&draw.nmcd.hdr, nullptr, GetParent(list));
  // The first colour given to SetItemColor is the background and the second the text. '#102030'
  // has red first, while a COLORREF keeps red in its low byte, hence RGB.
  EXPECT_EQ(RGB(0x10, 0x20, 0x30), draw.clrTextBk);
  EXPECT_EQ(RGB(0x40, 0x50, 0x60), draw.clrText);
}

TEST_F(ListPage, AMenuBarClickAsksItsWindowForTheTabsMenu) {
  Open("menubar.htm", "<p>bar</p>");
  HWND tabs = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 24, window_, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(nullptr, tabs);
  SetPropA(tabs, "VMAINMENU", reinterpret_cast<HANDLE>(1));
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<char*>("File");
  SendMessageA(tabs, TCM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  item.pszText = const_cast<char*>("Edit");
  SendMessageA(tabs, TCM_INSERTITEMA, 1, reinterpret_cast<LPARAM>(&item));
  RECT second{};
  SendMessageA(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
  POINT at{(second.left + second.right) / 2, (second.top + second.bottom) / 2};
  ClientToScreen(tabs, &at);
  // The click's NMHDR carries no point, so the real cursor has to be over the "Edit" tab before
  // the notification is made.
  SetCursorPos(at.x, at.y);
  NMHDR click{tabs, 0, static_cast<UINT>(NM_CLICK)};
  ZELControlNotify(&click, nullptr, window_);
  MSG posted{};
  // The request is posted to the window, so it waits in the queue. Removing it here matters: left
  // there, it would be found by the last check, which expects none.
  ASSERT_TRUE(PeekMessageA(&posted, window_, CMSG_SHOWPOPUPMENU, CMSG_SHOWPOPUPMENU, PM_REMOVE));
  // The request names the tab by its zero-based index, so "Edit" is 1, and passes the tab control
  // as the other parameter.
  EXPECT_EQ(1u, posted.wParam);
  EXPECT_EQ(reinterpret_cast<LPARAM>(tabs), posted.lParam);
  // Outside every tab nothing is asked for.
  at = {190, 12};
  // The new point is in the control's own coordinates, near the right end of its 200 pixels and
  // past the two short tabs, so it needs converting again.
  ClientToScreen(tabs, &at);
  SetCursorPos(at.x, at.y);
  ZELControlNotify(&click, nullptr, window_);
  EXPECT_FALSE(PeekMessageA(&posted, window_, CMSG_SHOWPOPUPMENU, CMSG_SHOWPOPUPMENU, PM_REMOVE));
  DestroyWindow(tabs);
}

}  // namespace

namespace {

// A window skin of two vector layers with tips; the state set shows the first.
ZELSkinPtr TipSkin(DWORD flags, LONG tipLayer) {
  ZELSkinPtr skin;
  ZELBASESKIN* s = LockedSkinCreate(&skin);
  for (int i = 0; i < 2; ++i) {
    s->layers[i].defined = 1;
    s->layers[i].type = SKINLAYER_VECTOR;
    s->layers[i].tip = i == 0 ? "first tip" : "second tip";
  }
  s->layerCount = 2;
  s->stateDefault.defined = 1;
  s->stateDefault.listedCount = 1;
  s->stateDefault.listed[0] = 0;
  s->stateDefault.layerFlags[0] = SKINSTATE_SHOWN | flags;
  // The second layer is hidden and unlisted, so its tip can be reached only through tipLayer.
  s->stateDefault.layerFlags[1] = SKINSTATE_HIDDEN;
  s->stateDefault.tipLayer = tipLayer;
  return skin;
}

TEST_F(ListPage, SkinTipsComeFromTheLayerUnderTheCursor) {
  Open("tips.htm", "<p>tips</p>");
  RECT client{};
  GetClientRect(window_, &client);
  POINT middle{client.right / 2, client.bottom / 2};
  ClientToScreen(window_, &middle);
  SetCursorPos(middle.x, middle.y);
  const struct {
    DWORD flags;
    LONG tipLayer;
    const char* tip;
    int layer;
  } cases[] = {{SKINSTATE_HIT, -1, "first tip", 0}, {SKINSTATE_HIT, 1, "second tip", 1}, {0, -1, nullptr, -1}};
  // With the hit flag and tipLayer -1, the layer under the cursor gives its own tip, layer 0. With
  // tipLayer 1 the hit still happens on layer 0, but layer 1's tip is answered. Without the flag
  // nothing is hit: null and -1.
  for (const auto& c : cases) {
    ZELSkinPtr skin = TipSkin(c.flags, c.tipLayer);
    ZELWindowPtr record = ZELGetWindowParam(window_);
    ASSERT_TRUE(record.IsSet());
    record->skin = skin;
    skin->source.window = window_;
    // 7 is none of the expected layers, so even the -1 of a miss must have been written by the
    // call.
    int layer = 7;
    const char* tip = SKINHitTestWindow(window_, &layer);
    // EXPECT_STREQ accepts null pointers and treats two nulls as equal, which the case without a
    // tip relies on.
    EXPECT_STREQ(c.tip, tip) << c.flags << " " << c.tipLayer;
    EXPECT_EQ(c.layer, layer);
    // The tooltip's request gets the same text.
    NMTTDISPINFOA request{};
    request.hdr = {window_, 0, static_cast<UINT>(TTN_GETDISPINFOA)};
    ZELControlNotify(&request.hdr, nullptr, window_);
    EXPECT_STREQ(c.tip, request.lpszText);
  }
}

}  // namespace
