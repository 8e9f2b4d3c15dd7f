// "SysListView32": items with sub-item texts, images, states and lParams in the icon, small icon,
// list and report views; columns on a "SysHeader32" child; text and image callbacks; state-image
// check boxes; selection by keys and mouse; label editing; hit tests and item rectangles; sorting
// by callback over a snapshot; custom draw and LVN_* notifications.
#include <platform/commctrl.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <platform/display.h>

#include "ctl_internal.h"

namespace platform::ctl {

namespace {

// Implements the list-view window procedure and its helpers around one ListView object attached to
// each window. Messages enter ListViewProc, change items or columns through the helpers, then
// recompute scroll ranges and invalidate. Painting, hit tests and rectangle queries share the same
// geometry, worked out on demand by Cell and PartsOf from the view style, scroll position, font
// and image lists. Notifications run the parent's code in the middle of an operation, so helpers
// keep a copy of the window handle and recheck both it and the item index before touching state
// again.
constexpr int kHeaderId = 0;
// Icon view places items on a fixed grid of cells this many pixels wide and kIconSpacingY high.
// With four columns and no scrolling, item 5 falls in column 1 of row 1, at x 75 and y 70.
constexpr int kIconSpacingX = 75;
constexpr int kIconSpacingY = 70;

// One row of the list. Sub-item storage grows only when a text is set, so a short or empty sub
// vector is normal and ItemText reads the absent entries as empty strings.
struct LvItem {
  std::string text;
  // While this is set, text stays empty and ItemText asks the parent for the label each time it is
  // needed.
  bool textCallback = false;
  // Index into the normal or small image list, or I_IMAGECALLBACK to have ItemImage ask the
  // parent.
  int image = 0;
  // LVIS_* bits, including the one-based state image number held in the LVIS_STATEIMAGEMASK bits.
  // The LVIS_FOCUSED bit has to agree with ListView::focus.
  UINT state = 0;
  LPARAM lParam = 0;
  int indent = 0;
  std::vector<std::string> sub;  // sub-item texts, index 1 at [0]
  // Runs parallel to sub: SetItem grows the two together and column deletion erases from both, so
  // their sizes must stay equal.
  std::vector<bool> subCallback;
};

// Painting, hit tests and scroll ranges read the width from here. SyncHeader rebuilds the header
// control from these records, and a width dragged in the header is written back by the WM_NOTIFY
// handler.
struct Column {
  int fmt = LVCFMT_LEFT;
  int width = 50;
  std::string text;
  int subItem = 0;
  int image = -1;
};

// State of one control, attached at WM_NCCREATE and detached at WM_NCDESTROY. The item indexes
// kept here use -1 for none, and focus and mark must be shifted whenever items are inserted,
// deleted or reordered.
struct ListView : Control {
  std::vector<LvItem> items;
  std::vector<Column> columns;
  HWND header = nullptr;
  // Unless LVS_SHAREIMAGELISTS is set, the control destroys these lists at WM_NCDESTROY. A state
  // list made by the control itself is destroyed whatever that style says.
  HIMAGELIST normal = nullptr, small = nullptr, state = nullptr;
  bool ownState = false;  // the check-box list made for LVS_EX_CHECKBOXES
  DWORD exStyle = 0;
  // CLR_DEFAULT is stored as it stands and turned into a system colour by Resolve at the time of
  // use, so a changed system colour shows at the next paint.
  COLORREF bk = CLR_DEFAULT, text = CLR_DEFAULT, textBk = CLR_DEFAULT;
  UINT callbackMask = 0;
  int top = 0;      // first row shown (report, icon rows) or column (list)
  int scrollX = 0;  // report: pixels
  // Index of the item carrying LVIS_FOCUSED. SetState and InsertItem keep at most one such item by
  // clearing the bit on the previous one.
  int focus = -1;
  // Fixed end of a Shift selection. UserSelect moves it on a plain or Ctrl selection and leaves it
  // in place while a range is being extended.
  int mark = -1;
  int hot = -1;
  int listColumnWidth = 0;  // list view: 0 = from the widest label
  HWND edit = nullptr;
  // Item whose label the edit box shows. It is meaningful only while edit is not null, and EndEdit
  // resets both before it notifies the parent.
  int editing = -1;
  bool focused = false;
  unsigned generation = 0;  // bumped on every insertion or deletion
  // Client position of the last button press. WM_MOUSEMOVE measures the drag distance from it, and
  // LVN_BEGINDRAG reports it rather than the current position.
  POINT pressAt{0, 0};
  // Item under the left button while it is held, or -1. A press outside the items or with the
  // right button stores -1, so it cannot start a drag.
  int pressed = -1;
  // Limits LVN_BEGINDRAG to one per press; the next button press clears it.
  bool dragSent = false;
  ItemTips tips;  // item = index + 1
};

DWORD Style(const ListView& l) {
  return static_cast<DWORD>(GetWindowLongA(l.hwnd, GWL_STYLE));
}
UINT View(const ListView& l) {
  return Style(l) & LVS_TYPEMASK;
}
int Count(const ListView& l) {
  return static_cast<int>(l.items.size());
}
// Also used after notifications, because the parent may have deleted items while it handled one.
// It reads l, so the window check has to come first.
bool Valid(const ListView& l, int i) {
  return i >= 0 && i < Count(l);
}

// Falls back to a square of the given size when the list is null or its size cannot be read, so
// callers can do layout without testing for an image list.
SIZE IconSize(HIMAGELIST list, int fallback) {
  int cx = 0, cy = 0;
  if (list && ImageList_GetIconSize(list, &cx, &cy)) return {cx, cy};
  return {fallback, fallback};
}

int FontHeight(const ListView& l) {
  return Measure(FontOf(l)).height;
}

// A hidden header takes no height, so report rows then start at the top of the client area.
int HeaderHeight(const ListView& l) {
  if (!l.header || !IsWindowVisible(l.header)) return 0;
  RECT r;
  GetWindowRect(l.header, &r);
  return r.bottom - r.top;
}

// Takes the tallest of the text plus 2 pixels and the small and state images plus 1. A font height
// of 13 gives 15, and with 16-pixel small images the row becomes 17. A new font or image list
// therefore changes the scroll ranges too.
int RowHeight(const ListView& l) {
  int h = FontHeight(l) + 2;
  if (l.small) h = std::max(h, static_cast<int>(IconSize(l.small, 16).cy) + 1);
  if (l.state) h = std::max(h, static_cast<int>(IconSize(l.state, 16).cy) + 1);
  return h;
}

// The area available to items. Only report view gives up the header strip, so the header must be
// laid out before anything is measured with this.
RECT Client(const ListView& l) {
  RECT r;
  GetClientRect(l.hwnd, &r);
  if (View(l) == LVS_REPORT) r.top += HeaderHeight(l);
  return r;
}

// Sends WM_NOTIFY; the control may be gone afterwards (the caller checks IsWindow).
LRESULT Notify(ListView& l, UINT code, NMHDR* header) {
  return NotifyParent(l.hwnd, code, header);
}

// Fills the common NMLISTVIEW record and returns the parent's answer, which callers read as a veto
// or an option. An index outside the list, such as the -1 used for column clicks, is sent with
// lParam 0.
LRESULT NotifyItem(ListView& l, UINT code, int item, int subItem = 0, UINT newState = 0, UINT oldState = 0,
                   UINT changed = 0, POINT at = {0, 0}) {
  NMLISTVIEW nm{};
  nm.iItem = item;
  nm.iSubItem = subItem;
  nm.uNewState = newState;
  nm.uOldState = oldState;
  nm.uChanged = changed;
  nm.ptAction = at;
  nm.lParam = Valid(l, item) ? l.items[static_cast<size_t>(item)].lParam : 0;
  return Notify(l, code, &nm.hdr);
}

// The item's text for a column, asking the parent for callback texts.
std::string ItemText(ListView& l, int index, int sub) {
  if (!Valid(l, index)) return {};
  const LvItem& item = l.items[static_cast<size_t>(index)];
  // Sub-item n lives at position n - 1, and the size test comes first because an item may have
  // fewer entries than there are columns.
  bool callback = sub == 0 ? item.textCallback
                           : (static_cast<size_t>(sub) <= item.subCallback.size() && item.subCallback[static_cast<size_t>(sub) - 1]);
  if (!callback) {
    if (sub == 0) return item.text;
    return static_cast<size_t>(sub) <= item.sub.size() ? item.sub[static_cast<size_t>(sub) - 1] : std::string();
  }
  // The parent may either fill this buffer or replace pszText with its own pointer. The zero fill
  // makes an unanswered request yield an empty string.
  char buffer[1024] = {};
  NMLVDISPINFOA info{};
  info.item.mask = LVIF_TEXT;
  info.item.iItem = index;
  info.item.iSubItem = sub;
  info.item.pszText = buffer;
  info.item.cchTextMax = sizeof buffer;
  info.item.lParam = item.lParam;
  // The parent's code runs here, so the item reference taken above is not used again, and callers
  // must recheck the window and the index once this method returns.
  Notify(l, LVN_GETDISPINFOA, &info.hdr);
  if (!info.item.pszText) return {};
  // The parent may point at a text of its own.
  return std::string(info.item.pszText, strnlen(info.item.pszText, info.item.pszText == buffer ? sizeof buffer - 1 : 1023));
}

// Gives the stored image or asks the parent for it. The request starts at -1, so a parent that
// does not answer leaves the item without an image.
int ItemImage(ListView& l, int index) {
  if (!Valid(l, index)) return -1;
  const LvItem& item = l.items[static_cast<size_t>(index)];
  if (item.image != I_IMAGECALLBACK) return item.image;
  NMLVDISPINFOA info{};
  info.item.mask = LVIF_IMAGE;
  info.item.iItem = index;
  info.item.lParam = item.lParam;
  info.item.iImage = -1;
  Notify(l, LVN_GETDISPINFOA, &info.hdr);
  return info.item.iImage;
}

// Sums the widths of the columns before this one and subtracts the horizontal scroll. With widths
// 50, 80 and 60 and no scroll, column 2 starts at 130; passing the column count gives the right
// edge of the last column.
int ColumnLeft(const ListView& l, int column) {
  int x = -l.scrollX;
  for (int c = 0; c < column && c < static_cast<int>(l.columns.size()); ++c) x += l.columns[static_cast<size_t>(c)].width;
  return x;
}

int TotalWidth(const ListView& l) {
  int w = 0;
  for (const Column& c : l.columns) w += c.width;
  return w;
}

SIZE TextSize(ListView& l, int index) {
  return TextExtent(FontOf(l), ItemText(l, index, 0));
}

// A width set by LVM_SETCOLUMNWIDTH wins. Otherwise the labels are measured on each call, which
// can send text requests to the parent. A widest label of 60 with 16-pixel small images and no
// state list gives 60 + 18 + 8 = 86; the result is at least 40.
int ListColumnWidth(ListView& l) {
  if (l.listColumnWidth > 0) return l.listColumnWidth;
  int widest = 0;
  for (int i = 0; i < Count(l); ++i) widest = std::max(widest, static_cast<int>(TextSize(l, i).cx));
  const int icon = l.small ? IconSize(l.small, 16).cx + 2 : 0;
  const int state = l.state ? IconSize(l.state, 16).cx : 0;
  return std::max(40, widest + icon + state + 8);
}

// Counts whole rows only and never returns 0, because Cell and the scroll methods divide by it.
int RowsPerColumn(ListView& l) {
  const RECT c = Client(l);
  return std::max(1, static_cast<int>((c.bottom - c.top) / RowHeight(l)));
}

// Number of cells across in the icon and small icon views. It is at least 1 even in a window
// narrower than a cell, since the result is used as a divisor.
int IconColumns(ListView& l) {
  const RECT c = Client(l);
  const int cell = View(l) == LVS_ICON ? kIconSpacingX : ListColumnWidth(l);
  return std::max(1, static_cast<int>((c.right - c.left) / cell));
}

// The whole cell of an item in its view, in client coordinates.
RECT Cell(ListView& l, int index) {
  // Items above or left of the scrolled position get negative coordinates; callers such as Visible
  // do the clipping.
  const RECT c = Client(l);
  const int rh = RowHeight(l);
  switch (View(l)) {
    case LVS_REPORT: {
      // Here top counts rows, so the first shown row lands directly under the header.
      const int y = c.top + (index - l.top) * rh;
      return {-l.scrollX, y, -l.scrollX + std::max(TotalWidth(l), 0), y + rh};
    }
    case LVS_LIST: {
      const int rows = RowsPerColumn(l), w = ListColumnWidth(l);
      // Items run down each column before going right, and top counts columns. With 3 rows per
      // column and top 1, item 7 is in column 7 / 3 - 1 = 1, row 7 % 3 = 1.
      const int col = index / rows - l.top, row = index % rows;
      return {col * w, c.top + row * rh, col * w + w, c.top + row * rh + rh};
    }
    case LVS_SMALLICON: {
      const int cols = IconColumns(l), w = ListColumnWidth(l);
      // Items run across each row before going down, and top counts rows, the opposite of list
      // view.
      const int row = index / cols - l.top, col = index % cols;
      return {col * w, c.top + row * rh, col * w + w, c.top + row * rh + rh};
    }
    default: {
      const int cols = IconColumns(l);
      const int row = index / cols - l.top, col = index % cols;
      return {col * kIconSpacingX, c.top + row * kIconSpacingY, col * kIconSpacingX + kIconSpacingX,
              c.top + row * kIconSpacingY + kIconSpacingY};
    }
  }
}

// Rectangles of one item in client coordinates, as used by drawing, hit tests, label editing, tips
// and the rectangle messages. A missing image list gives a zero-width state or small icon part, so
// the label closes up to the left.
struct Parts {
  RECT bounds;  // LVIR_BOUNDS
  RECT state;   // the state image (check box)
  RECT icon;    // LVIR_ICON
  RECT label;   // LVIR_LABEL
};

// Splits an item's cell into its parts. The index must be valid, and a callback label may be
// requested from the parent to measure the text outside report view.
Parts PartsOf(ListView& l, int index) {
  Parts p{};
  const RECT cell = Cell(l, index);
  const UINT view = View(l);
  if (view == LVS_ICON) {
    const SIZE icon = IconSize(l.normal, 32);
    // Centres the icon in its cell: a 32-pixel icon in the cell from 0 to 75 starts at (75 - 32) /
    // 2 = 21. The 32-pixel fallback keeps this layout when no image list is set.
    const int x = (cell.left + cell.right - icon.cx) / 2;
    p.icon = {x, cell.top + 2, x + icon.cx, cell.top + 2 + icon.cy};
    const SIZE st = l.state ? IconSize(l.state, 16) : SIZE{0, 0};
    // The state image sits to the left of the icon with their bottom edges level, and is not
    // counted in bounds.
    p.state = {p.icon.left - st.cx, p.icon.bottom - st.cy, p.icon.left, p.icon.bottom};
    const SIZE t = TextSize(l, index);
    // Label boxes stop 2 pixels short of the cell width, so neighbouring labels do not touch.
    const int w = std::min<int>(t.cx + 4, kIconSpacingX - 2);
    const int lx = (cell.left + cell.right - w) / 2;
    p.label = {lx, p.icon.bottom + 2, lx + w, p.icon.bottom + 2 + FontHeight(l) + 2};
    p.bounds = {std::min(p.icon.left, p.label.left), p.icon.top, std::max(p.icon.right, p.label.right), p.label.bottom};
    return p;
  }
  int x = cell.left;
  // Only report view honours the indent, one small-image width per level, with 16 pixels per level
  // when there is no small image list.
  if (view == LVS_REPORT) x += l.items[static_cast<size_t>(index)].indent * IconSize(l.small, 16).cx;
  const SIZE st = l.state ? IconSize(l.state, 16) : SIZE{0, 0};
  p.state = {x, cell.top, x + st.cx, cell.bottom};
  x += st.cx;
  const int iconWidth = l.small ? IconSize(l.small, 16).cx : 0;
  p.icon = {x, cell.top, x + iconWidth, cell.bottom};
  x += iconWidth;
  int right;
  if (view == LVS_REPORT) {
    // In report view the label runs to the right edge of column 0 whatever the text length.
    // Without columns it has no width at this point.
    right = l.columns.empty() ? x : ColumnLeft(l, 1);
  } else {
    right = std::min(cell.right, static_cast<LONG>(x + TextSize(l, index).cx + 6));
  }
  // The maximum stops the rectangle from turning inside out when column 0 is narrower than the
  // indent and images.
  p.label = {x, cell.top, std::max(x, right), cell.bottom};
  p.bounds = view == LVS_REPORT ? cell : RECT{cell.left, cell.top, p.label.right, cell.bottom};
  return p;
}

bool Visible(ListView& l, int index) {
  RECT r = Cell(l, index), c = Client(l), out;
  return IntersectRect(&out, &r, &c) != FALSE;
}

// Converts the scroll position, which counts rows or list columns, into an item index. With 4
// items across and top 3 in icon view, the first item is 12.
int FirstVisible(ListView& l) {
  switch (View(l)) {
    case LVS_REPORT:
      return l.top;
    case LVS_LIST:
      return l.top * RowsPerColumn(l);
    default:
      return l.top * IconColumns(l);
  }
}

// Counts items that fit completely, so a partly visible last line is left out; the Page Up and
// Page Down keys move by this amount.
int PerPage(ListView& l) {
  const RECT c = Client(l);
  switch (View(l)) {
    case LVS_REPORT:
      return std::max(1, static_cast<int>((c.bottom - c.top) / RowHeight(l)));
    case LVS_LIST:
      return RowsPerColumn(l) * std::max(1, static_cast<int>((c.right - c.left) / ListColumnWidth(l)));
    case LVS_SMALLICON:
      return IconColumns(l) * std::max(1, static_cast<int>((c.bottom - c.top) / RowHeight(l)));
    default:
      return IconColumns(l) * std::max(1, static_cast<int>((c.bottom - c.top) / kIconSpacingY));
  }
}

// Rows (or list columns) the view scrolls through.
int Lines(ListView& l) {
  // The divisions round up so that a partly filled last line can still be scrolled to: 7 items at
  // 3 per line make (7 + 2) / 3 = 3 lines.
  switch (View(l)) {
    case LVS_REPORT:
      return Count(l);
    case LVS_LIST:
      return (Count(l) + RowsPerColumn(l) - 1) / RowsPerColumn(l);
    default:
      return (Count(l) + IconColumns(l) - 1) / IconColumns(l);
  }
}

// Uses the same unit as top and Lines, whereas PerPage counts items. SetTop and the scroll bar
// page size must both use this one.
int LinesPerPage(ListView& l) {
  const RECT c = Client(l);
  switch (View(l)) {
    case LVS_REPORT:
    case LVS_SMALLICON:
      return std::max(1, static_cast<int>((c.bottom - c.top) / RowHeight(l)));
    case LVS_LIST:
      return std::max(1, static_cast<int>((c.right - c.left) / ListColumnWidth(l)));
    default:
      return std::max(1, static_cast<int>((c.bottom - c.top) / kIconSpacingY));
  }
}

void UpdateScroll(ListView& l) {
  if (Style(l) & LVS_NOSCROLL) return;
  const bool horizontalLines = View(l) == LVS_LIST;
  // The upper limit is inclusive, hence the minus one. With 100 lines and a page of 20 the range
  // is 0 to 99 and the thumb stops at 80, the same limit SetTop applies.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, Lines(l) - 1),
                static_cast<UINT>(LinesPerPage(l)), l.top, 0};
  SetScrollInfo(l.hwnd, horizontalLines ? SB_HORZ : SB_VERT, &si, TRUE);
  // Report view alone uses the second bar, which measures pixels across the columns rather than
  // lines.
  if (View(l) == LVS_REPORT) {
    const RECT c = Client(l);
    SCROLLINFO h{sizeof h, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, TotalWidth(l) - 1),
                 static_cast<UINT>(std::max<LONG>(1, c.right - c.left)), l.scrollX, 0};
    SetScrollInfo(l.hwnd, SB_HORZ, &h, TRUE);
  }
}

void Redraw(ListView& l) {
  // Does nothing while the redraw flag is off, so bulk changes can be made without repainting for
  // each one.
  if (l.redraw) InvalidateRect(l.hwnd, nullptr, TRUE);
}

void LayoutHeader(ListView& l) {
  if (!l.header) return;
  const bool show = View(l) == LVS_REPORT && !(Style(l) & LVS_NOCOLUMNHEADER);
  RECT client;
  GetClientRect(l.hwnd, &client);
  WINDOWPOS pos{};
  HDLAYOUT layout{&client, &pos};
  // The header works out its own position and height from the client rectangle and returns them in
  // pos.
  SendMessageA(l.header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
  // Scrolling moves the header window left by scrollX and widens it by as much, so its right end
  // still covers the client area while its items stay over their columns.
  SetWindowPos(l.header, nullptr, pos.x - l.scrollX, pos.y, std::max(pos.cx + l.scrollX, TotalWidth(l) + 200), pos.cy,
               SWP_NOZORDER | SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void SetTop(ListView& l, int top) {
  // Callers may pass a line outside the range and rely on this clamp. With 30 lines and a page of
  // 10, the largest top is 20, and with less than a page of lines it is 0.
  top = std::clamp(top, 0, std::max(0, Lines(l) - LinesPerPage(l)));
  if (top == l.top) return;
  l.top = top;
  UpdateScroll(l);
  Redraw(l);
}

void EnsureVisible(ListView& l, int index) {
  if (!Valid(l, index)) return;
  // The item index is first converted to the unit top is counted in, which depends on the view.
  int line;
  switch (View(l)) {
    case LVS_REPORT:
      line = index;
      break;
    case LVS_LIST:
      line = index / RowsPerColumn(l);
      break;
    default:
      line = index / IconColumns(l);
      break;
  }
  const int page = LinesPerPage(l);
  if (line < l.top) SetTop(l, line);
  if (line >= l.top + page) SetTop(l, line - page + 1);
}

// Changes an item's state with LVN_ITEMCHANGING (which may refuse) and LVN_ITEMCHANGED.
bool SetState(ListView& l, int index, UINT state, UINT mask) {
  if (!Valid(l, index)) return false;
  HWND self = l.hwnd;
  const UINT old = l.items[static_cast<size_t>(index)].state;
  // Only bits in mask are taken from state. Selecting with state 2 and mask 2 on an item whose
  // state is 1 gives 3, which keeps its focus bit.
  const UINT now = (old & ~mask) | (state & mask);
  // An unchanged state sends no notifications, so loops over the whole list stay quiet for items
  // already in the wanted state.
  if (now == old) return true;
  if (NotifyItem(l, LVN_ITEMCHANGING, index, 0, now, old, LVIF_STATE)) return false;
  // The veto request ran the parent's code, which may have destroyed the window or removed the
  // item, so both are checked before the new state is stored.
  if (!IsWindow(self) || !Valid(l, index)) return false;
  l.items[static_cast<size_t>(index)].state = now;
  if ((now & LVIS_FOCUSED) && !(old & LVIS_FOCUSED)) {
    // One focused item.
    const int before = l.focus;
    // The new focus is recorded before the previous item is changed, so a parent handling that
    // item's notification already sees the new focus index.
    l.focus = index;
    if (before != index && Valid(l, before) && (l.items[static_cast<size_t>(before)].state & LVIS_FOCUSED)) {
      l.items[static_cast<size_t>(before)].state &= ~static_cast<UINT>(LVIS_FOCUSED);
      // The previous item has already lost its bit, so the old state is rebuilt by adding it back.
      // The loss of focus is reported but cannot be refused.
      NotifyItem(l, LVN_ITEMCHANGED, before, 0, l.items[static_cast<size_t>(before)].state,
                 l.items[static_cast<size_t>(before)].state | LVIS_FOCUSED, LVIF_STATE);
      if (!IsWindow(self)) return false;
    }
  } else if (!(now & LVIS_FOCUSED) && (old & LVIS_FOCUSED) && l.focus == index) {
    l.focus = -1;
  }
  if ((now & LVIS_SELECTED) && (Style(l) & LVS_SINGLESEL)) {
    for (int i = 0; i < Count(l); ++i) {
      if (i != index && (l.items[static_cast<size_t>(i)].state & LVIS_SELECTED)) {
        // The recursive call only clears a bit, so it does not enter this loop again. Each
        // deselected item sends its own notifications, and the window may vanish in any of them.
        if (!SetState(l, i, 0, LVIS_SELECTED)) return false;
      }
    }
  }
  Redraw(l);
  NotifyItem(l, LVN_ITEMCHANGED, index, 0, now, old, LVIF_STATE);
  return IsWindow(self);
}

// Deselects the other items before selecting this one, so the parent does not see two selected
// items on the way unless it refuses a change. The window is tested before Count on each pass
// because a notification may destroy it.
void SelectOnly(ListView& l, int index) {
  HWND self = l.hwnd;
  for (int i = 0; IsWindow(self) && i < Count(l); ++i)
    if (i != index && (l.items[static_cast<size_t>(i)].state & LVIS_SELECTED)) SetState(l, i, 0, LVIS_SELECTED);
  if (IsWindow(self) && Valid(l, index)) SetState(l, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

bool Checkboxes(const ListView& l) {
  return (l.exStyle & LVS_EX_CHECKBOXES) != 0;
}

void MakeCheckImages(ListView& l) {
  // A state list supplied by the application is kept and used for the check boxes; only a list the
  // control made earlier is replaced.
  if (l.state && !l.ownState) return;
  const int size = 16;
  HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 2, 0);
  BITMAPINFO info{};
  // The negative height makes a top-down bitmap. It is two images wide, 32 by 16 pixels, and
  // ImageList_Add cuts it into the unchecked and the checked box.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), size * 2, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, size * 2, size};
  FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
  for (int i = 0; i < 2; ++i) {
    RECT r{i * size + 2, 2, i * size + 15, 15};
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONCHECK | (i ? DFCS_CHECKED : 0));
  }
  // The bitmap must be out of the device context before it is added to the image list and deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  ImageList_Add(list, bitmap, nullptr);
  DeleteObject(bitmap);
  if (l.state && l.ownState) ImageList_Destroy(l.state);
  l.state = list;
  l.ownState = true;
}

int StateImage(const LvItem& item) {
  // The number is one-based and 0 means no state image: a state of 0x2000 gives 2, which is drawn
  // from list position 1. For check boxes, 1 is unchecked and 2 is checked.
  return static_cast<int>((item.state & LVIS_STATEIMAGEMASK) >> 12);
}

// The index must be valid. The change goes through SetState, so the parent can refuse it and hears
// about it like any other state change.
void ToggleCheck(ListView& l, int index) {
  const LvItem& item = l.items[static_cast<size_t>(index)];
  // Anything other than checked becomes checked, including an item that had no state image.
  const int now = StateImage(item) == 2 ? 1 : 2;
  SetState(l, index, INDEXTOSTATEIMAGEMASK(now), LVIS_STATEIMAGEMASK);
}

// Returns the item at a client point, or -1, and says through flags which part was hit. The result
// in sub is 0 unless a report cell right of the first column was hit.
int HitTest(ListView& l, POINT p, UINT* flags, int* sub) {
  const RECT c = Client(l);
  *flags = 0;
  if (sub) *sub = 0;
  if (p.y < c.top) *flags |= LVHT_ABOVE;
  if (p.y >= c.bottom) *flags |= LVHT_BELOW;
  if (p.x < c.left) *flags |= LVHT_TOLEFT;
  if (p.x >= c.right) *flags |= LVHT_TORIGHT;
  // A point outside the item area gives only direction flags, and two may be combined, such as
  // above and to the left. In report view the header strip counts as above.
  if (*flags) return -1;
  const int first = FirstVisible(l);
  const int last = std::min(Count(l), first + PerPage(l) + LinesPerPage(l) + 2);
  for (int i = first; i < last; ++i) {
    const Parts parts = PartsOf(l, i);
    // The state image is tested first and only when there is a list for it, so a click on a check
    // box is not taken for a click on the icon or label.
    if (l.state && PtInRect(&parts.state, p)) {
      *flags = LVHT_ONITEMSTATEICON;
      return i;
    }
    if (PtInRect(&parts.icon, p)) {
      *flags = LVHT_ONITEMICON;
      return i;
    }
    if (PtInRect(&parts.label, p)) {
      *flags = LVHT_ONITEMLABEL;
      return i;
    }
    if (View(l) == LVS_REPORT && PtInRect(&parts.bounds, p)) {
      // Sub-item cells count as the label.
      *flags = LVHT_ONITEMLABEL;
      if (sub) {
        // Keeps the last column whose left edge is not beyond the point. With widths 50, 80 and
        // 60, x 140 passes the edges at 50 and 130 and ends as sub-item 2.
        for (int col = 1; col < static_cast<int>(l.columns.size()); ++col)
          if (p.x >= ColumnLeft(l, col)) *sub = col;
      }
      return i;
    }
  }
  *flags = LVHT_NOWHERE;
  return -1;
}

void EndEdit(ListView& l, bool keep);

// Sits in front of the edit control's own procedure while a label is edited. Enter and focus loss
// keep the text and Escape drops it. The comparison with l->edit turns this off once EndEdit has
// cleared the field.
LRESULT CALLBACK EditSubclass(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND list = GetParent(edit);
  auto* l = StateOf<ListView>(list);
  if (l && l->edit == edit) {
    // Asks for all keys so that a dialog does not take Enter or Escape as its default or cancel
    // button.
    if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS;
    if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
      EndEdit(*l, wParam == VK_RETURN);
      return 0;
    }
    // The key-down has already been acted on, so the matching character is swallowed before it
    // reaches the edit control.
    if (message == WM_CHAR && (wParam == '\r' || wParam == 27)) return 0;
    if (message == WM_KILLFOCUS) {
      // The edit control handles the focus loss first because EndEdit destroys it. The list state
      // is then looked up again, since the default handling may already have ended the edit or
      // removed the list.
      const LRESULT r = EditProc(edit, message, wParam, lParam);
      if (auto* again = StateOf<ListView>(list); again && again->edit == edit) EndEdit(*again, true);
      return r;
    }
  }
  return EditProc(edit, message, wParam, lParam);
}

HWND BeginEdit(ListView& l, int index) {
  if (!Valid(l, index)) return nullptr;
  // Only one edit box exists at a time; starting another commits the text of the first.
  if (l.edit) EndEdit(l, true);
  HWND self = l.hwnd;
  NMLVDISPINFOA info{};
  info.item.mask = LVIF_TEXT | LVIF_PARAM;
  info.item.iItem = index;
  std::string text = ItemText(l, index, 0);
  info.item.pszText = text.data();
  info.item.lParam = l.items[static_cast<size_t>(index)].lParam;
  // A nonzero answer from the parent forbids editing, and no edit box is created.
  if (Notify(l, LVN_BEGINLABELEDITA, &info.hdr)) return nullptr;
  if (!IsWindow(self) || !Valid(l, index)) return nullptr;
  // Scrolling comes before PartsOf, because the label rectangle moves with the scroll position.
  EnsureVisible(l, index);
  const Parts parts = PartsOf(l, index);
  RECT r = parts.label;
  // Gives short or empty labels an edit box at least 60 pixels wide to type in.
  r.right = std::max(r.right, r.left + 60);
  l.editing = index;
  l.edit = CreateWindowExA(0, "EDIT", text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, self, nullptr, nullptr, nullptr);
  if (!l.edit) return nullptr;
  SetWindowLongPtrA(l.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditSubclass));
  SendMessageA(l.edit, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(l)), FALSE);
  SetFocus(l.edit);
  SendMessageA(l.edit, EM_SETSEL, 0, -1);
  return l.edit;
}

// Finishes a label edit, with keep false for a cancel, and does nothing when no edit is open. It
// is reached from the edit box, from mouse clicks, from LVM_EDITLABEL and from item deletion.
void EndEdit(ListView& l, bool keep) {
  HWND edit = l.edit;
  if (!edit) return;
  const int index = l.editing;
  // Cleared before the parent is notified and the edit box destroyed, because destroying it can
  // send WM_KILLFOCUS, which would otherwise come back here and end the same edit twice.
  l.edit = nullptr;
  l.editing = -1;
  HWND self = l.hwnd;
  // GetWindowTextA needs room for the terminator: a label of 5 characters is read into 6 and then
  // cut back to 5.
  std::string text(static_cast<size_t>(GetWindowTextLengthA(edit)) + 1, '\0');
  GetWindowTextA(edit, text.data(), static_cast<int>(text.size()));
  text.resize(text.size() - 1);
  NMLVDISPINFOA info{};
  info.item.mask = LVIF_TEXT;
  info.item.iItem = index;
  // A null text tells the parent that the edit was cancelled.
  info.item.pszText = keep ? text.data() : nullptr;
  info.item.cchTextMax = static_cast<int>(text.size()) + 1;
  info.item.lParam = Valid(l, index) ? l.items[static_cast<size_t>(index)].lParam : 0;
  const LRESULT accept = Notify(l, LVN_ENDLABELEDITA, &info.hdr);
  if (IsWindow(edit)) DestroyWindow(edit);
  if (!IsWindow(self)) return;
  // The new label is stored only if the parent accepts it with a nonzero answer. A callback label
  // belongs to the parent, which has to store the change itself.
  if (keep && accept && Valid(l, index) && !l.items[static_cast<size_t>(index)].textCallback) {
    l.items[static_cast<size_t>(index)].text = text;
    Redraw(l);
  }
  // Takes the focus back only when destroying the edit box left it nowhere. If the user has moved
  // to another window, that window keeps it.
  if (GetFocus() == nullptr) SetFocus(self);
}

// Deletes one item, telling the parent first (LVN_DELETEITEM).
bool DeleteItem(ListView& l, int index, bool tell) {
  HWND self = l.hwnd;
  if (tell) {
    NotifyItem(l, LVN_DELETEITEM, index);
    if (!IsWindow(self) || !Valid(l, index)) return false;
  }
  l.items.erase(l.items.begin() + index);
  // Lets a running Sort notice that its snapshot no longer matches the list.
  ++l.generation;
  if (l.focus == index)
    l.focus = -1;
  else if (l.focus > index)
    --l.focus;
  if (l.mark == index)
    l.mark = -1;
  else if (l.mark > index)
    --l.mark;
  if (l.editing == index) EndEdit(l, false);
  return true;
}

void DeleteAll(ListView& l) {
  HWND self = l.hwnd;
  if (Count(l) == 0) return;
  // A nonzero answer means the parent does not want an LVN_DELETEITEM for each item; the items are
  // then removed without one.
  const bool skipEach = NotifyItem(l, LVN_DELETEALLITEMS, -1) != 0;
  if (!IsWindow(self)) return;
  while (IsWindow(self) && Count(l) > 0) {
    // Removing from the end moves no other items and keeps the lower indexes unchanged for the
    // parent while it handles the notifications.
    if (!DeleteItem(l, Count(l) - 1, !skipEach)) break;
  }
  if (!IsWindow(self)) return;
  l.top = 0;
  l.focus = l.mark = -1;
  UpdateScroll(l);
  Redraw(l);
}

// Answers the masked fields of an item query. The caller has checked the index. Image and text are
// treated differently: an image callback mark is returned as it is, while a callback text is
// normally fetched from the parent.
void FillItem(ListView& l, int index, LVITEMA* out) {
  LvItem& item = l.items[static_cast<size_t>(index)];
  const int sub = out->iSubItem;
  if (out->mask & LVIF_TEXT) {
    const bool callback = sub == 0 ? item.textCallback
                                   : (static_cast<size_t>(sub) <= item.subCallback.size() && item.subCallback[static_cast<size_t>(sub) - 1]);
    if (callback && out->pszText == LPSTR_TEXTCALLBACKA) {
      // Asking for the callback mark itself.
    } else {
      CopyOut(ItemText(l, index, sub), out->pszText, out->cchTextMax);
    }
  }
  // Fetching the text may have run the parent's code, so the index is checked and the reference
  // taken again before the remaining fields are read.
  if (!Valid(l, index)) return;
  LvItem& again = l.items[static_cast<size_t>(index)];
  if (out->mask & LVIF_IMAGE) out->iImage = sub == 0 ? again.image : 0;
  if (out->mask & LVIF_PARAM) out->lParam = again.lParam;
  if (out->mask & LVIF_STATE) out->state = again.state & out->stateMask;
  if (out->mask & LVIF_INDENT) out->iIndent = again.indent;
}

// LVM_SETITEM and LVM_SETITEMTEXT: changes with LVN_ITEMCHANGING and LVN_ITEMCHANGED.
bool SetItem(ListView& l, const LVITEMA& in) {
  const int index = in.iItem;
  if (!Valid(l, index)) return false;
  HWND self = l.hwnd;
  const int sub = in.iSubItem;
  // Sub-items accept text only; a request that also carries an image, state or other field is
  // rejected before anything changes.
  if (sub < 0 || (sub > 0 && (in.mask & ~static_cast<UINT>(LVIF_TEXT)))) return false;
  LvItem& item = l.items[static_cast<size_t>(index)];
  if (in.mask & LVIF_TEXT) {
    const bool callback = in.pszText == LPSTR_TEXTCALLBACKA;
    const std::string text = callback || !in.pszText ? std::string() : in.pszText;
    if (sub == 0) {
      item.text = text;
      item.textCallback = callback;
    } else {
      // Setting sub-item 3 on an item without any creates three entries, of which the first two
      // are empty texts without callbacks.
      if (item.sub.size() < static_cast<size_t>(sub)) {
        item.sub.resize(static_cast<size_t>(sub));
        item.subCallback.resize(static_cast<size_t>(sub), false);
      }
      item.sub[static_cast<size_t>(sub) - 1] = text;
      item.subCallback[static_cast<size_t>(sub) - 1] = callback;
    }
  }
  if (sub == 0) {
    const UINT changed = in.mask & (LVIF_IMAGE | LVIF_PARAM | LVIF_INDENT);
    if (changed) {
      // One veto request covers image, lParam and indent together. State is left to SetState,
      // which sends its own pair of notifications.
      if (NotifyItem(l, LVN_ITEMCHANGING, index, 0, 0, 0, changed)) return false;
      if (!IsWindow(self) || !Valid(l, index)) return false;
      // A fresh reference is taken because the parent may have inserted or deleted items during
      // the notification, which can move the storage.
      LvItem& again = l.items[static_cast<size_t>(index)];
      if (in.mask & LVIF_IMAGE) again.image = in.iImage;
      if (in.mask & LVIF_PARAM) again.lParam = in.lParam;
      if (in.mask & LVIF_INDENT) again.indent = in.iIndent;
      NotifyItem(l, LVN_ITEMCHANGED, index, 0, 0, 0, changed);
      if (!IsWindow(self) || !Valid(l, index)) return false;
    }
    if ((in.mask & LVIF_STATE) && !SetState(l, index, in.state, in.stateMask)) return false;
  }
  if (IsWindow(self)) Redraw(l);
  return true;
}

// Builds the whole item first, then inserts it and tells the parent. Returns the final position,
// which can differ from the requested one, or -1 for a sub-item request or when the window is
// destroyed by the notification.
int InsertItem(ListView& l, const LVITEMA& in) {
  if (in.iSubItem != 0) return -1;
  HWND self = l.hwnd;
  LvItem item;
  if (in.mask & LVIF_TEXT) {
    item.textCallback = in.pszText == LPSTR_TEXTCALLBACKA;
    if (!item.textCallback && in.pszText) item.text = in.pszText;
  }
  if (in.mask & LVIF_IMAGE) item.image = in.iImage;
  if (in.mask & LVIF_PARAM) item.lParam = in.lParam;
  if (in.mask & LVIF_INDENT) item.indent = in.iIndent;
  UINT state = (in.mask & LVIF_STATE) ? (in.state & in.stateMask) : 0;
  // With check boxes on, an item that brings no state image starts as unchecked, so that a box is
  // drawn for it.
  if (Checkboxes(l) && !(state & LVIS_STATEIMAGEMASK)) state |= INDEXTOSTATEIMAGEMASK(1);
  // A position past the end appends, so a caller can pass a very large index to add at the end.
  int index = std::clamp(in.iItem, 0, Count(l));
  const DWORD style = Style(l);
  if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
    const bool down = (style & LVS_SORTDESCENDING) != 0;
    index = 0;
    while (index < Count(l)) {
      const int c = strcasecmp(item.text.c_str(), l.items[static_cast<size_t>(index)].text.c_str());
      // Stops at the first item that sorts after the new one, so equal texts keep their insertion
      // order. Adding "b" to "a", "b", "c" gives position 2.
      if (down ? c > 0 : c < 0) break;
      ++index;
    }
  }
  // The focus bit is held back until the old holder has been cleared below, otherwise two items
  // would carry it.
  item.state = state & ~static_cast<UINT>(LVIS_FOCUSED);
  l.items.insert(l.items.begin() + index, item);
  ++l.generation;
  // Items from the insertion point on move up by one, so a focus of 3 becomes 4 after an insertion
  // at 2. The value -1 is below any position and stays.
  if (l.focus >= index) ++l.focus;
  if (l.mark >= index) ++l.mark;
  if (state & LVIS_FOCUSED) {
    if (Valid(l, l.focus)) l.items[static_cast<size_t>(l.focus)].state &= ~static_cast<UINT>(LVIS_FOCUSED);
    l.items[static_cast<size_t>(index)].state |= LVIS_FOCUSED;
    l.focus = index;
  }
  UpdateScroll(l);
  Redraw(l);
  NotifyItem(l, LVN_INSERTITEM, index);
  if (!IsWindow(self)) return -1;
  return index;
}

// Searches from the item after start, or from the first item when start is negative. A search by
// lParam takes precedence over text, and text is compared without regard to case.
int Find(ListView& l, int start, const LVFINDINFOA& info) {
  const int n = Count(l);
  if (n == 0) return -1;
  const int from = start < 0 ? 0 : start + 1;
  // With wrapping, all n items are visited and the start item comes last. Without it, 5 items and
  // start 4 give from 5 and a span of 0, so nothing is searched.
  const int span = (info.flags & LVFI_WRAP) ? n : n - std::min(from, n);
  for (int k = 0; k < span; ++k) {
    const int i = (from + k) % n;
    const LvItem& item = l.items[static_cast<size_t>(i)];
    if (info.flags & LVFI_PARAM) {
      if (item.lParam == info.lParam) return i;
      continue;
    }
    if ((info.flags & (LVFI_STRING | LVFI_PARTIAL)) && info.psz) {
      const std::string text = ItemText(l, i, 0);
      if (!Valid(l, i)) return -1;
      const bool hit = (info.flags & LVFI_PARTIAL) ? strncasecmp(text.c_str(), info.psz, std::strlen(info.psz)) == 0
                                                   : strcasecmp(text.c_str(), info.psz) == 0;
      if (hit) return i;
    }
  }
  return -1;
}

// Info and label tips (LVS_EX_INFOTIP, LVS_EX_LABELTIP): over the icon and label of the item under
// the mouse.
void TrackItemTip(ListView& l, WPARAM keys, LPARAM at) {
  if (!(l.exStyle & (LVS_EX_INFOTIP | LVS_EX_LABELTIP))) return;
  UINT flags = 0;
  int index = HitTest(l, {GET_X_LPARAM(at), GET_Y_LPARAM(at)}, &flags, nullptr);
  // Over a check box or empty space the tip is withdrawn; only the icon and label carry one.
  if (!(flags & (LVHT_ONITEMICON | LVHT_ONITEMLABEL))) index = -1;
  RECT over{};
  if (index >= 0) {
    const Parts p = PartsOf(l, index);
    UnionRect(&over, &p.icon, &p.label);
  }
  // The tip's item number is the index plus one, which leaves 0 free to mean no item.
  l.tips.Track(l.hwnd, index >= 0 ? static_cast<UINT_PTR>(index) + 1 : 0, over, keys, at);
}

// The tip asks for its text. A label cut short by its column is "folded": the parent's info tip
// starts from the whole label, and a label tip is that label. Empty: no tip.
void ItemTipText(ListView& l, NMTTDISPINFOA* request) {
  const int index = static_cast<int>(l.tips.item) - 1;
  if (!Valid(l, index)) return;
  HWND self = l.hwnd;
  const std::string label = ItemText(l, index, 0);
  if (!IsWindow(self) || !Valid(l, index)) return;
  const Parts p = PartsOf(l, index);
  // The 4 pixels match the 2-pixel inset on each side that DrawItem gives the text, so a label
  // counts as folded when its text is wider than the space it is drawn in.
  const bool folded = TextExtent(FontOf(l), label).cx > p.label.right - p.label.left - 4;
  std::string text;
  if (l.exStyle & LVS_EX_INFOTIP) {
    std::vector<char> buffer(INFOTIPSIZE, '\0');
    // A folded label is placed in the buffer first so that the parent can add to it; otherwise the
    // flag tells the parent that the label is already fully shown.
    if (folded) CopyOut(label, buffer.data(), INFOTIPSIZE);
    NMLVGETINFOTIPA info{};
    info.dwFlags = folded ? 0 : LVGIT_UNFOLDED;
    info.pszText = buffer.data();
    info.cchTextMax = INFOTIPSIZE;
    info.iItem = index;
    info.lParam = l.items[static_cast<size_t>(index)].lParam;
    Notify(l, LVN_GETINFOTIPA, &info.hdr);
    if (!IsWindow(self) || StateOf<ListView>(self) != &l) return;
    text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
  if (text.empty() && (l.exStyle & LVS_EX_LABELTIP) && folded) text = label;
  // The text is kept in the control because the tooltip receives only a pointer and reads it after
  // this method has returned.
  l.tips.text = text;
  request->lpszText = l.tips.text.data();
}

// Finds the next item holding all the requested state bits, never returning start itself. With a
// direction flag it steps through the layout of the view; without one it goes by index, and a
// start of -1 includes item 0.
int NextItem(ListView& l, int start, UINT flags) {
  const int n = Count(l);
  const UINT want = flags & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
  auto matches = [&](int i) {
    const UINT state = l.items[static_cast<size_t>(i)].state;
    return (state & want) == want;
  };
  if (flags & (LVNI_ABOVE | LVNI_BELOW | LVNI_TOLEFT | LVNI_TORIGHT)) {
    if (!Valid(l, start)) return -1;
    int step = 0;
    switch (View(l)) {
      case LVS_REPORT:
        // Report view has nothing to the left or right, so those directions leave the step at 0
        // and the search returns -1.
        step = (flags & LVNI_ABOVE) ? -1 : (flags & LVNI_BELOW) ? 1 : 0;
        break;
      case LVS_LIST:
        // Moving sideways jumps a whole column and keeps the row: with 10 rows per column, going
        // right from item 13 reaches item 23.
        step = (flags & LVNI_ABOVE)   ? -1
               : (flags & LVNI_BELOW) ? 1
               : (flags & LVNI_TOLEFT) ? -RowsPerColumn(l)
                                       : RowsPerColumn(l);
        break;
      default:
        step = (flags & LVNI_ABOVE)   ? -IconColumns(l)
               : (flags & LVNI_BELOW) ? IconColumns(l)
               : (flags & LVNI_TOLEFT) ? -1
                                       : 1;
        break;
    }
    if (!step) return -1;
    for (int i = start + step; i >= 0 && i < n; i += step)
      if (matches(i)) return i;
    return -1;
  }
  for (int i = start < 0 ? 0 : start + 1; i < n; ++i)
    if (matches(i)) return i;
  return -1;
}

// Sorts over a snapshot: the comparator sees lParams (or indexes) of the list as it was, and the
// new order is applied only when the list did not change meanwhile.
bool Sort(ListView& l, LPARAM param, PFNLVCOMPARE compare, bool byIndex) {
  if (!compare) return false;
  HWND self = l.hwnd;
  const unsigned generation = l.generation;
  std::vector<LPARAM> keys;
  keys.reserve(l.items.size());
  // The keys are copied, so the comparator never reads from the live items and later changes to
  // them cannot disturb the sort.
  for (int i = 0; i < Count(l); ++i) keys.push_back(byIndex ? i : l.items[static_cast<size_t>(i)].lParam);
  std::vector<int> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return compare(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)], param) < 0;
  });
  // Comparing the attached state as well as the window handle covers a handle that now belongs to
  // a different control.
  if (!IsWindow(self) || StateOf<ListView>(self) != &l || l.generation != generation) return false;
  std::vector<LvItem> sorted;
  sorted.reserve(l.items.size());
  int focus = -1, mark = -1;
  for (size_t k = 0; k < order.size(); ++k) {
    sorted.push_back(std::move(l.items[static_cast<size_t>(order[k])]));
    // Focus and mark follow their items. If order is 2, 0, 1 and item 0 had the focus, it is found
    // at k = 1 and the focus becomes 1.
    if (order[k] == l.focus) focus = static_cast<int>(k);
    if (order[k] == l.mark) mark = static_cast<int>(k);
  }
  l.items = std::move(sorted);
  l.focus = focus;
  l.mark = mark;
  Redraw(l);
  return true;
}

COLORREF Resolve(COLORREF c, int sys) {
  return c == CLR_DEFAULT ? GetSysColor(sys) : c;
}

// Draws one item, with the parent's custom draw stages if drawFlags asks for them. Each
// notification may destroy the window or delete the item, so drawing stops whenever either check
// fails.
void DrawItem(ListView& l, HDC dc, int index, DWORD drawFlags) {
  HWND self = l.hwnd;
  const Parts parts = PartsOf(l, index);
  // A copy, because notifications below can change or move the stored items while this one is
  // being drawn.
  const LvItem item = l.items[static_cast<size_t>(index)];
  // Without the focus, a selection is shown only under LVS_SHOWSELALWAYS, and then in the dialog
  // face colour instead of the highlight colour.
  const bool selected = (item.state & LVIS_SELECTED) && (l.focused || (Style(l) & LVS_SHOWSELALWAYS));
  const bool fullRow = (l.exStyle & LVS_EX_FULLROWSELECT) && View(l) == LVS_REPORT;
  NMLVCUSTOMDRAW cd{};
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = parts.bounds;
  cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(index);
  cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0) | ((item.state & LVIS_FOCUSED) && l.focused ? CDIS_FOCUS : 0) |
                       (l.hot == index ? CDIS_HOT : 0);
  cd.nmcd.lItemlParam = item.lParam;
  cd.clrText = selected && l.focused ? GetSysColor(COLOR_HIGHLIGHTTEXT) : Resolve(l.text, COLOR_WINDOWTEXT);
  cd.clrTextBk = selected ? GetSysColor(l.focused ? COLOR_HIGHLIGHT : COLOR_3DFACE) : Resolve(l.textBk, COLOR_WINDOW);
  if (selected && !l.focused) cd.clrText = Resolve(l.text, COLOR_WINDOWTEXT);
  LRESULT answer = CDRF_DODEFAULT;
  // Saved before the parent is asked, so a font or colour it selects for this item does not carry
  // over to the next one.
  const int saved = SaveDC(dc);
  if (drawFlags & CDRF_NOTIFYITEMDRAW) {
    cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    answer = NotifyParent(self, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    if (!IsWindow(self) || !Valid(l, index)) return;
    if (answer & CDRF_SKIPDEFAULT) {
      RestoreDC(dc, saved);
      return;
    }
  }
  // CDRF_NEWFONT means that the parent has already selected a font of its own, which must not be
  // replaced here.
  if (!(answer & CDRF_NEWFONT)) SelectObject(dc, FontOf(l));
  // The state image, the icon, then the texts.
  if (l.state && StateImage(item) > 0)
    ImageList_Draw(l.state, StateImage(item) - 1, dc, parts.state.left,
                   (parts.state.top + parts.state.bottom - IconSize(l.state, 16).cy) / 2, ILD_TRANSPARENT);
  HIMAGELIST icons = View(l) == LVS_ICON ? l.normal : l.small;
  // Asks for the image only when there is a list to draw it from, which avoids a needless request
  // to the parent.
  const int image = icons ? ItemImage(l, index) : -1;
  if (!IsWindow(self) || !Valid(l, index)) return;
  if (icons && image >= 0)
    ImageList_Draw(icons, image, dc, parts.icon.left,
                   View(l) == LVS_ICON ? parts.icon.top : (parts.icon.top + parts.icon.bottom - IconSize(icons, 16).cy) / 2,
                   (item.state & LVIS_OVERLAYMASK) | (selected && l.focused ? ILD_SELECTED : ILD_TRANSPARENT));
  // At least one pass is made, so column 0 is handled even in a report view without columns.
  const int columns = View(l) == LVS_REPORT ? std::max(1, static_cast<int>(l.columns.size())) : 1;
  for (int col = 0; col < columns; ++col) {
    RECT cell = parts.label;
    if (col > 0) cell = {ColumnLeft(l, col), parts.bounds.top, ColumnLeft(l, col + 1), parts.bounds.bottom};
    COLORREF fore = cd.clrText, back = cd.clrTextBk;
    if (col > 0 && (drawFlags & CDRF_NOTIFYITEMDRAW) && (answer & CDRF_NOTIFYSUBITEMDRAW)) {
      cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
      cd.iSubItem = col;
      const LRESULT subAnswer = NotifyParent(self, NM_CUSTOMDRAW, &cd.nmcd.hdr);
      if (!IsWindow(self) || !Valid(l, index)) return;
      if (subAnswer & CDRF_SKIPDEFAULT) continue;
      fore = cd.clrText;
      back = cd.clrTextBk;
    }
    // The selection colour covers only the first column unless full-row selection is on.
    const bool highlight = selected && (col == 0 || fullRow);
    if (!highlight && col > 0) {
      fore = Resolve(l.text, COLOR_WINDOWTEXT);
      if (!(answer & CDRF_NOTIFYSUBITEMDRAW)) back = Resolve(l.textBk, COLOR_WINDOW);
    }
    if (highlight || back != CLR_NONE) {
      HBRUSH brush = CreateSolidBrush(back == CLR_NONE ? Resolve(l.bk, COLOR_WINDOW) : back);
      RECT fill = cell;
      if (col == 0 && View(l) == LVS_REPORT) fill.right = std::max(fill.left, fill.right);
      if (back != CLR_NONE || highlight) FillRect(dc, &fill, brush);
      DeleteObject(brush);
    }
    SetTextColor(dc, IsWindowEnabled(self) ? fore : GetSysColor(COLOR_GRAYTEXT));
    // The cell background has been filled already, or was deliberately left alone, so the text
    // must not paint its own.
    SetBkMode(dc, TRANSPARENT);
    const std::string text = ItemText(l, index, col);
    if (!IsWindow(self) || !Valid(l, index)) return;
    RECT t = cell;
    InflateRect(&t, -2, 0);
    UINT format = DT_NOPREFIX | DT_END_ELLIPSIS;
    if (View(l) == LVS_ICON) {
      format |= DT_CENTER | DT_WORDBREAK | DT_EDITCONTROL;
    } else {
      format |= DT_SINGLELINE | DT_VCENTER;
      if (col < static_cast<int>(l.columns.size())) {
        const int fmt = l.columns[static_cast<size_t>(col)].fmt & LVCFMT_JUSTIFYMASK;
        if (fmt == LVCFMT_RIGHT) format |= DT_RIGHT;
        if (fmt == LVCFMT_CENTER) format |= DT_CENTER;
      }
    }
    DrawTextA(dc, text.c_str(), -1, &t, format);
  }
  if ((item.state & LVIS_FOCUSED) && l.focused) {
    RECT f = fullRow ? parts.bounds : parts.label;
    // The focus frame of a full row starts at the icon, leaving the check box outside it.
    if (View(l) == LVS_REPORT && fullRow) f.left = parts.icon.left;
    DrawFocusRect(dc, &f);
  }
  if (drawFlags & CDRF_NOTIFYITEMDRAW && (answer & CDRF_NOTIFYPOSTPAINT)) {
    cd.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
    NotifyParent(self, NM_CUSTOMDRAW, &cd.nmcd.hdr);
  }
  RestoreDC(dc, saved);
}

// Paints the background, the visible items and the grid lines, in that order. The parent's answer
// to the first custom draw stage decides whether anything is drawn here and whether items send
// stages of their own.
void Paint(ListView& l, HDC dc, const RECT& client) {
  HWND self = l.hwnd;
  SelectObject(dc, FontOf(l));
  NMCUSTOMDRAW cd{};
  cd.dwDrawStage = CDDS_PREPAINT;
  cd.hdc = dc;
  cd.rc = client;
  NMLVCUSTOMDRAW pre{};
  pre.nmcd = cd;
  const LRESULT flags = NotifyParent(self, NM_CUSTOMDRAW, &pre.nmcd.hdr);
  if (!IsWindow(self) || (flags & CDRF_SKIPDEFAULT)) return;
  HBRUSH brush = CreateSolidBrush(Resolve(l.bk, COLOR_WINDOW));
  // CLR_NONE leaves the background as it is.
  if (l.bk != CLR_NONE) FillRect(dc, &client, brush);
  DeleteObject(brush);
  const RECT area = Client(l);
  // Keeps partly scrolled rows from being drawn over the header strip.
  IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
  const int first = FirstVisible(l);
  const int last = std::min(Count(l), first + PerPage(l) + LinesPerPage(l) + 2);
  for (int i = first; IsWindow(self) && i < last; ++i) {
    // The end of the loop was computed beforehand, but a custom draw handler may have deleted
    // items since then.
    if (!Valid(l, i)) break;
    if (!Visible(l, i)) continue;
    DrawItem(l, dc, i, static_cast<DWORD>(flags));
  }
  if (!IsWindow(self)) return;
  if ((l.exStyle & LVS_EX_GRIDLINES) && View(l) == LVS_REPORT) {
    HBRUSH line = GetSysColorBrush(COLOR_3DFACE);
    for (int col = 1; col <= static_cast<int>(l.columns.size()); ++col) {
      // Each line is the last pixel of its column, so a column ending at 130 gets its line at 129
      // and the line moves along with horizontal scrolling.
      RECT v{ColumnLeft(l, col) - 1, area.top, ColumnLeft(l, col), area.bottom};
      FillRect(dc, &v, line);
    }
    const int rh = RowHeight(l);
    // Lines continue at row height down to the bottom of the area, so the grid also covers the
    // empty space below the last item.
    for (int y = area.top + rh - 1; y < area.bottom; y += rh) {
      RECT h{area.left, y, std::min<LONG>(area.right, ColumnLeft(l, static_cast<int>(l.columns.size()))), y + 1};
      FillRect(dc, &h, line);
    }
  }
  if (flags & CDRF_NOTIFYPOSTPAINT) {
    pre.nmcd.dwDrawStage = CDDS_POSTPAINT;
    NotifyParent(self, NM_CUSTOMDRAW, &pre.nmcd.hdr);
  }
}

// Rebuilds the header from the columns by removing all its items and adding them again. Needed
// after changes to the column list or to a width made by message; a drag in the header has already
// updated the header itself.
void SyncHeader(ListView& l) {
  if (!l.header) return;
  while (SendMessageA(l.header, HDM_GETITEMCOUNT, 0, 0) > 0) SendMessageA(l.header, HDM_DELETEITEM, 0, 0);
  for (size_t i = 0; i < l.columns.size(); ++i) {
    const Column& c = l.columns[i];
    HDITEMA h{};
    h.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT;
    h.cxy = c.width;
    h.pszText = const_cast<char*>(c.text.c_str());
    h.fmt = HDF_STRING | (c.fmt & LVCFMT_JUSTIFYMASK);
    SendMessageA(l.header, HDM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&h));
  }
  LayoutHeader(l);
}

// Applies a user's selection with its modifier keys and scrolls the item into view.
// Single-selection lists ignore both modifiers.
void UserSelect(ListView& l, int index, bool shift, bool control) {
  if (!Valid(l, index)) return;
  HWND self = l.hwnd;
  if ((Style(l) & LVS_SINGLESEL) || (!shift && !control)) {
    SelectOnly(l, index);
    l.mark = index;
  } else if (control && !shift) {
    const bool on = (l.items[static_cast<size_t>(index)].state & LVIS_SELECTED) != 0;
    SetState(l, index, (on ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    l.mark = index;
  } else {
    // Without a valid mark the range is the target item alone. With mark 2, a Shift click on 5
    // selects 2 to 5, and a following one on 1 selects 1 to 2.
    const int from = Valid(l, l.mark) ? l.mark : index;
    for (int i = 0; IsWindow(self) && i < Count(l); ++i) {
      const bool in = (i >= std::min(from, index) && i <= std::max(from, index));
      // Shift alone deselects items outside the range, while Ctrl and Shift together add the range
      // to what is already selected.
      if (in || !control) SetState(l, i, in ? LVIS_SELECTED : 0, LVIS_SELECTED);
    }
    if (IsWindow(self)) SetState(l, index, LVIS_FOCUSED, LVIS_FOCUSED);
  }
  if (IsWindow(self)) EnsureVisible(l, index);
}

// Converts a wide item record to the narrow form used by the rest of the code. The result points
// into the caller's string, so that string must live until the item has been stored.
LVITEMA FromWide(const LVITEMW& w, std::string* text) {
  LVITEMA a{};
  // The two records differ only in the character type behind pszText, so the bytes can be copied
  // and that pointer replaced.
  std::memcpy(&a, &w, sizeof a);
  // The callback mark is the pointer value -1, not a readable text, so it must be told apart
  // before any conversion.
  if ((w.mask & LVIF_TEXT) && w.pszText && reinterpret_cast<LONG_PTR>(w.pszText) != -1) {
    *text = Narrow(w.pszText);
    a.pszText = text->data();
  } else if ((w.mask & LVIF_TEXT) && reinterpret_cast<LONG_PTR>(w.pszText) == -1) {
    a.pszText = LPSTR_TEXTCALLBACKA;
  }
  return a;
}

}  // namespace

// Messages that arrive before the state is attached or after it is detached go to the default
// procedure. Cases that can run the parent's code test the window again before they go on using l.
LRESULT CALLBACK ListViewProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* l = StateOf<ListView>(w);
  if (message == WM_NCCREATE) {
    Attach(w, new ListView);
    return DefWindowProcA(w, message, wParam, lParam);
  }
  if (!l) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  // WM_SETFONT is kept from the shared handling because it must also reach the header and change
  // the layout.
  if (message != WM_SETFONT && CommonMessage(l, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCDESTROY: {
      // The list made for the check boxes belongs to the control, so it is destroyed even when the
      // application shares its own image lists.
      if (l->ownState && l->state) ImageList_Destroy(l->state);
      const bool share = (Style(*l) & LVS_SHAREIMAGELISTS) != 0;
      if (!share) {
        if (l->normal) ImageList_Destroy(l->normal);
        if (l->small) ImageList_Destroy(l->small);
        if (l->state && !l->ownState) ImageList_Destroy(l->state);
      }
      Detach(w);
      return 0;
    }
    case WM_CREATE:
      // Created without WS_VISIBLE and with no size; LayoutHeader places it and shows it only in
      // report view.
      l->header = CreateWindowExA(0, WC_HEADERA, "", WS_CHILD | HDS_HORZ | HDS_BUTTONS | HDS_FULLDRAG, 0, 0, 0, 0, w,
                                  reinterpret_cast<HMENU>(kHeaderId), nullptr, nullptr);
      if (Style(*l) & LVS_NOSORTHEADER) {
        const LONG hs = GetWindowLongA(l->header, GWL_STYLE);
        SetWindowLongA(l->header, GWL_STYLE, hs & ~HDS_BUTTONS);
      }
      LayoutHeader(*l);
      return 0;
    case WM_DESTROY:
      // Items go with their notifications while the parent can still hear them.
      DeleteAll(*l);
      l->tips.Destroy();
      return 0;
    case WM_SIZE:
    case WM_STYLECHANGED:
      // The order matters: the header's height decides how many rows fit, and the scroll ranges
      // are computed from that.
      LayoutHeader(*l);
      UpdateScroll(*l);
      Redraw(*l);
      return 0;
    case WM_SETFONT:
      l->font = reinterpret_cast<HFONT>(wParam);
      // The header takes the font before LayoutHeader asks it for its height.
      if (l->header) SendMessageA(l->header, WM_SETFONT, wParam, lParam);
      LayoutHeader(*l);
      UpdateScroll(*l);
      if (LOWORD(lParam)) Redraw(*l);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { Paint(*l, dc, client); });
    case WM_ERASEBKGND:
      // Paint fills the background itself, so erasing it here as well would only cause flicker.
      return 1;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS: {
      l->focused = true;
      Redraw(*l);
      NMHDR nm{};
      NotifyParent(w, NM_SETFOCUS, &nm);
      return 0;
    }
    case WM_KILLFOCUS: {
      l->focused = false;
      Redraw(*l);
      NMHDR nm{};
      NotifyParent(w, NM_KILLFOCUS, &nm);
      return 0;
    }
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lParam);
      if (nm && nm->hwndFrom == l->tips.tips && nm->code == TTN_GETDISPINFOA) {
        ItemTipText(*l, reinterpret_cast<NMTTDISPINFOA*>(lParam));
        return 0;
      }
      if (nm && nm->hwndFrom == l->header) {
        if (nm->code == HDN_ITEMCLICKA) {
          // A header click is passed on as a column click, with the column in iSubItem and -1 as
          // the item.
          NotifyItem(*l, LVN_COLUMNCLICK, -1, reinterpret_cast<NMHEADERA*>(lParam)->iItem);
          return 0;
        }
        if (nm->code == HDN_ITEMCHANGEDA) {
          auto* h = reinterpret_cast<NMHEADERA*>(lParam);
          // A header change may concern only text or format, in which case the width in the record
          // is not filled in and must not be read.
          if (h->pitem && (h->pitem->mask & HDI_WIDTH) && h->iItem >= 0 &&
              h->iItem < static_cast<int>(l->columns.size())) {
            l->columns[static_cast<size_t>(h->iItem)].width = h->pitem->cxy;
            UpdateScroll(*l);
            Redraw(*l);
          }
        }
        // The parent hears the header too.
        return SendMessageA(GetParent(w), WM_NOTIFY, wParam, lParam);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      NMLVKEYDOWN kd{};
      kd.wVKey = static_cast<WORD>(wParam);
      NotifyParent(w, LVN_KEYDOWN, &kd.hdr);
      if (!IsWindow(w)) return 0;
      const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
      const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
      int target = -1;
      // An out-of-date or missing focus counts as none, and the arrow keys then begin at item 0.
      const int cur = Valid(*l, l->focus) ? l->focus : -1;
      switch (wParam) {
        case VK_UP:
          target = cur < 0 ? 0 : NextItem(*l, cur, LVNI_ABOVE);
          break;
        case VK_DOWN:
          target = cur < 0 ? 0 : NextItem(*l, cur, LVNI_BELOW);
          break;
        case VK_LEFT:
          target = cur < 0 ? 0 : NextItem(*l, cur, LVNI_TOLEFT);
          break;
        case VK_RIGHT:
          target = cur < 0 ? 0 : NextItem(*l, cur, LVNI_TORIGHT);
          break;
        case VK_HOME:
          target = 0;
          break;
        case VK_END:
          target = Count(*l) - 1;
          break;
        case VK_PRIOR:
          target = std::max(0, cur - PerPage(*l));
          break;
        case VK_NEXT:
          // Stops at the last item: with 50 items, 20 per page and the focus on 40, the target is
          // 49 rather than 60. In an empty list it is -1 and is ignored below.
          target = std::min(Count(*l) - 1, cur + PerPage(*l));
          break;
        case VK_SPACE:
          if (Checkboxes(*l) && Valid(*l, cur)) ToggleCheck(*l, cur);
          return 0;
        case VK_F2:
          if ((Style(*l) & LVS_EDITLABELS) && Valid(*l, cur)) BeginEdit(*l, cur);
          return 0;
        case VK_RETURN: {
          NMITEMACTIVATE act{};
          act.iItem = cur;
          NotifyParent(w, NM_RETURN, &act.hdr);
          return 0;
        }
        case 'A':
          if (control && !(Style(*l) & LVS_SINGLESEL))
            for (int i = 0; IsWindow(w) && i < Count(*l); ++i) SetState(*l, i, LVIS_SELECTED, LVIS_SELECTED);
          return 0;
        default:
          return 0;
      }
      // At the edge of the list NextItem returns -1, so the key leaves focus and selection as they
      // are.
      if (Valid(*l, target)) {
        // Ctrl with a movement key moves only the focus, so the user can reach another item
        // without losing the selection.
        if (control && !shift) {
          SetState(*l, target, LVIS_FOCUSED, LVIS_FOCUSED);
          if (IsWindow(w)) EnsureVisible(*l, target);
        } else {
          UserSelect(*l, target, shift, false);
        }
      }
      return 0;
    }
    case WM_CHAR:
      // Control characters such as Enter and Tab are left out of the search.
      if (wParam >= 32 && !l->items.empty()) {
        const char key[2] = {static_cast<char>(wParam), 0};
        // The search starts after the focused item and wraps round, so pressing the same letter
        // again steps through the items that begin with it.
        LVFINDINFOA fi{LVFI_PARTIAL | LVFI_WRAP, key, 0, {0, 0}, 0};
        const int found = Find(*l, l->focus, fi);
        if (found >= 0) UserSelect(*l, found, false, false);
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // A click in the list commits an open label edit before the hit test, since the parent's
      // answer may change the items.
      if (l->edit) EndEdit(*l, true);
      if (!IsWindow(w)) return 0;
      SetFocus(w);
      if (!IsWindow(w)) return 0;
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      UINT flags;
      int sub;
      const int index = HitTest(*l, p, &flags, &sub);
      const bool onItem = index >= 0 && (flags & LVHT_ONITEM) &&
                          ((l->exStyle & LVS_EX_FULLROWSELECT) || View(*l) != LVS_REPORT || sub == 0 || true);
      NMITEMACTIVATE act{};
      act.iItem = onItem ? index : -1;
      act.iSubItem = sub;
      act.ptAction = p;
      act.uKeyFlags = (wParam & MK_SHIFT ? 1u : 0u) | (wParam & MK_CONTROL ? 2u : 0u);
      if (message == WM_LBUTTONDBLCLK) {
        NotifyParent(w, NM_DBLCLK, &act.hdr);
        if (IsWindow(w) && onItem) {
          NMITEMACTIVATE again = act;
          NotifyParent(w, LVN_ITEMACTIVATE, &again.hdr);
        }
        return 0;
      }
      // A left click on a check box only toggles it and leaves the selection alone.
      if (onItem && flags == LVHT_ONITEMSTATEICON && Checkboxes(*l) && message == WM_LBUTTONDOWN) {
        ToggleCheck(*l, index);
      } else if (onItem) {
        const bool selected = (l->items[static_cast<size_t>(index)].state & LVIS_SELECTED) != 0;
        // A right click on an item that is already selected keeps the whole selection, so a
        // context menu can act on all of it.
        if (!(message == WM_RBUTTONDOWN && selected))
          UserSelect(*l, index, (wParam & MK_SHIFT) != 0, (wParam & MK_CONTROL) != 0);
      } else if (!(wParam & (MK_SHIFT | MK_CONTROL))) {
        // A click on empty space clears the selection unless Shift or Ctrl is held.
        for (int i = 0; IsWindow(w) && i < Count(*l); ++i) SetState(*l, i, 0, LVIS_SELECTED);
      }
      if (!IsWindow(w)) return 0;
      l->pressed = message == WM_LBUTTONDOWN ? act.iItem : -1;
      l->pressAt = p;
      l->dragSent = false;
      // Capture keeps mouse moves coming when the pointer leaves the control, so a fast drag is
      // still noticed.
      if (message == WM_LBUTTONDOWN) SetCapture(w);
      NotifyParent(w, message == WM_RBUTTONDOWN ? NM_RCLICK : NM_CLICK, &act.hdr);
      return 0;
    }
    case WM_MOUSEMOVE:
      TrackItemTip(*l, wParam, lParam);
      if (!IsWindow(w) || StateOf<ListView>(w) != l) return 0;
      if (l->pressed >= 0 && GetCapture() == w && !l->dragSent) {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // The pointer must move more than 4 pixels along either axis: from x 100, 104 is still a
        // click and 105 starts a drag.
        if (std::abs(p.x - l->pressAt.x) > 4 || std::abs(p.y - l->pressAt.y) > 4) {
          l->dragSent = true;
          // Released before the notification so that the parent can take the capture for its own
          // drag.
          ReleaseCapture();
          NotifyItem(*l, LVN_BEGINDRAG, l->pressed, 0, 0, 0, 0, l->pressAt);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      l->pressed = -1;
      if (GetCapture() == w) ReleaseCapture();
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: {
      // List view scrolls its columns with the horizontal bar and the other views scroll rows with
      // the vertical one; such messages move top, and the rest move scrollX.
      const bool lines = (message == WM_VSCROLL) != (View(*l) == LVS_LIST);
      if (!lines) {
        // Report views scroll sideways by pixels.
        const RECT c = Client(*l);
        int x = l->scrollX;
        switch (LOWORD(wParam)) {
          case SB_LINELEFT:
            x -= 10;
            break;
          case SB_LINERIGHT:
            x += 10;
            break;
          case SB_PAGELEFT:
            x -= c.right - c.left;
            break;
          case SB_PAGERIGHT:
            x += c.right - c.left;
            break;
          case SB_THUMBTRACK:
          case SB_THUMBPOSITION:
            // The short cast restores the sign of a negative position, which LVM_SCROLL can send;
            // the clamp below then turns it into 0.
            x = static_cast<short>(HIWORD(wParam));
            break;
          default:
            return 0;
        }
        // Scrolling stops when the last column reaches the right edge: columns 600 wide in a
        // 400-pixel area allow 0 to 200.
        x = std::clamp(x, 0, std::max(0, TotalWidth(*l) - static_cast<int>(c.right - c.left)));
        if (x != l->scrollX) {
          l->scrollX = x;
          // The header is a separate window and has to be shifted along with the rows.
          LayoutHeader(*l);
          UpdateScroll(*l);
          Redraw(*l);
        }
        return 0;
      }
      const int page = LinesPerPage(*l);
      switch (LOWORD(wParam)) {
        case SB_LINEUP:
          SetTop(*l, l->top - 1);
          break;
        case SB_LINEDOWN:
          SetTop(*l, l->top + 1);
          break;
        case SB_PAGEUP:
          SetTop(*l, l->top - page);
          break;
        case SB_PAGEDOWN:
          SetTop(*l, l->top + page);
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          SetTop(*l, static_cast<short>(HIWORD(wParam)));
          break;
        case SB_TOP:
          SetTop(*l, 0);
          break;
        case SB_BOTTOM:
          // Deliberately past the end; SetTop reduces it to the last full page.
          SetTop(*l, Lines(*l));
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_MOUSEWHEEL: {
      UINT lines = 3;
      SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
      // Turning the wheel forward gives a positive delta and moves up. With 3 lines per notch, a
      // delta of 120 moves 3 lines and one of 60 moves 180 / 120 = 1.
      SetTop(*l, l->top - static_cast<int>(lines) * GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA);
      return 0;
    }
    case LVM_GETBKCOLOR:
      return static_cast<LRESULT>(Resolve(l->bk, COLOR_WINDOW));
    case LVM_SETBKCOLOR:
      l->bk = static_cast<COLORREF>(lParam);
      Redraw(*l);
      return TRUE;
    case LVM_GETTEXTCOLOR:
      return static_cast<LRESULT>(Resolve(l->text, COLOR_WINDOWTEXT));
    case LVM_SETTEXTCOLOR:
      l->text = static_cast<COLORREF>(lParam);
      Redraw(*l);
      return TRUE;
    case LVM_GETTEXTBKCOLOR:
      return static_cast<LRESULT>(Resolve(l->textBk, COLOR_WINDOW));
    case LVM_SETTEXTBKCOLOR:
      l->textBk = static_cast<COLORREF>(lParam);
      Redraw(*l);
      return TRUE;
    case LVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(wParam == LVSIL_NORMAL ? l->normal : wParam == LVSIL_SMALL ? l->small : l->state);
    case LVM_SETIMAGELIST: {
      HIMAGELIST list = reinterpret_cast<HIMAGELIST>(lParam);
      HIMAGELIST old;
      if (wParam == LVSIL_NORMAL) {
        old = l->normal;
        l->normal = list;
      } else if (wParam == LVSIL_SMALL) {
        old = l->small;
        l->small = list;
      } else {
        old = l->state;
        // A check-box list made by the control is destroyed here, and null is returned so that the
        // caller does not receive a dead handle. The application's own previous list is returned
        // to it instead.
        if (l->ownState && old) {
          ImageList_Destroy(old);
          old = nullptr;
        }
        l->state = list;
        l->ownState = false;
      }
      // New images can change the row height, and with it the number of lines on a page.
      UpdateScroll(*l);
      Redraw(*l);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETITEMCOUNT:
      return Count(*l);
    case LVM_INSERTITEMA:
      return lParam ? InsertItem(*l, *reinterpret_cast<const LVITEMA*>(lParam)) : -1;
    case LVM_INSERTITEMW: {
      if (!lParam) return -1;
      std::string text;
      return InsertItem(*l, FromWide(*reinterpret_cast<const LVITEMW*>(lParam), &text));
    }
    case LVM_SETITEMA:
      return lParam && SetItem(*l, *reinterpret_cast<const LVITEMA*>(lParam)) ? TRUE : FALSE;
    case LVM_SETITEMW: {
      if (!lParam) return FALSE;
      std::string text;
      return SetItem(*l, FromWide(*reinterpret_cast<const LVITEMW*>(lParam), &text)) ? TRUE : FALSE;
    }
    case LVM_GETITEMA: {
      auto* out = reinterpret_cast<LVITEMA*>(lParam);
      if (!out || !Valid(*l, out->iItem)) return FALSE;
      FillItem(*l, out->iItem, out);
      return TRUE;
    }
    case LVM_GETITEMW: {
      auto* out = reinterpret_cast<LVITEMW*>(lParam);
      if (!out || !Valid(*l, out->iItem)) return FALSE;
      LVITEMA a{};
      std::memcpy(&a, out, sizeof a);
      a.pszText = nullptr;
      a.mask &= ~static_cast<UINT>(LVIF_TEXT);
      FillItem(*l, out->iItem, &a);
      const LPWSTR buffer = out->pszText;
      const int max = out->cchTextMax;
      std::memcpy(out, &a, sizeof a);
      out->pszText = buffer;
      out->cchTextMax = max;
      if ((out->mask & LVIF_TEXT) && Valid(*l, out->iItem)) CopyOutW(ItemText(*l, out->iItem, out->iSubItem), buffer, max);
      return TRUE;
    }
    case LVM_GETITEMTEXTA: {
      auto* out = reinterpret_cast<LVITEMA*>(lParam);
      if (!out || !Valid(*l, static_cast<int>(wParam))) return 0;
      return CopyOut(ItemText(*l, static_cast<int>(wParam), out->iSubItem), out->pszText, out->cchTextMax);
    }
    case LVM_GETITEMTEXTW: {
      auto* out = reinterpret_cast<LVITEMW*>(lParam);
      if (!out || !Valid(*l, static_cast<int>(wParam))) return 0;
      return CopyOutW(ItemText(*l, static_cast<int>(wParam), out->iSubItem), out->pszText, out->cchTextMax);
    }
    case LVM_SETITEMTEXTA:
    case LVM_SETITEMTEXTW: {
      if (!lParam) return FALSE;
      LVITEMA in{};
      std::string text;
      if (message == LVM_SETITEMTEXTW) {
        in = FromWide(*reinterpret_cast<const LVITEMW*>(lParam), &text);
      } else {
        in = *reinterpret_cast<const LVITEMA*>(lParam);
      }
      // For these messages only the sub-item and the text in the record count; the mask and the
      // index are overwritten, so the caller need not set them.
      in.mask = LVIF_TEXT;
      in.iItem = static_cast<int>(wParam);
      return SetItem(*l, in) ? TRUE : FALSE;
    }
    case LVM_DELETEITEM: {
      const int index = static_cast<int>(wParam);
      if (!Valid(*l, index)) return FALSE;
      if (!DeleteItem(*l, index, true)) return FALSE;
      // DeleteItem does not do this itself, so it follows here once the deletion has succeeded.
      UpdateScroll(*l);
      Redraw(*l);
      return TRUE;
    }
    case LVM_DELETEALLITEMS:
      DeleteAll(*l);
      return TRUE;
    case LVM_GETCALLBACKMASK:
      return l->callbackMask;
    case LVM_SETCALLBACKMASK:
      l->callbackMask = static_cast<UINT>(wParam);
      return TRUE;
    case LVM_GETNEXTITEM:
      return NextItem(*l, static_cast<int>(static_cast<LONG>(wParam)), LOWORD(lParam));
    case LVM_FINDITEMA:
      return lParam ? Find(*l, static_cast<int>(static_cast<LONG>(wParam)), *reinterpret_cast<const LVFINDINFOA*>(lParam)) : -1;
    case LVM_FINDITEMW: {
      if (!lParam) return -1;
      const auto& wide = *reinterpret_cast<const LVFINDINFOW*>(lParam);
      const std::string text = Narrow(wide.psz);
      // A null search text is passed on as null rather than as an empty string, because an empty
      // prefix would match the first item examined.
      const LVFINDINFOA info{wide.flags, wide.psz ? text.c_str() : nullptr, wide.lParam, wide.pt, wide.vkDirection};
      return Find(*l, static_cast<int>(static_cast<LONG>(wParam)), info);
    }
    case LVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      const int index = static_cast<int>(wParam);
      if (!r || !Valid(*l, index)) return FALSE;
      const Parts p = PartsOf(*l, index);
      // The caller puts the LVIR_* code into left before the call, so it must be read before the
      // rectangle is overwritten.
      switch (r->left) {
        case LVIR_BOUNDS:
          *r = p.bounds;
          break;
        case LVIR_ICON:
          *r = p.icon;
          break;
        case LVIR_LABEL:
          *r = p.label;
          break;
        case LVIR_SELECTBOUNDS: {
          RECT u;
          UnionRect(&u, &p.icon, &p.label);
          if (l->exStyle & LVS_EX_FULLROWSELECT) u = p.bounds;
          *r = u;
          break;
        }
        default:
          return FALSE;
      }
      return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      const int index = static_cast<int>(wParam);
      if (!r || !Valid(*l, index) || View(*l) != LVS_REPORT) return FALSE;
      // On entry top holds the sub-item number and left the part wanted; both are read before the
      // result replaces them.
      const int sub = r->top;
      if (sub < 0 || sub >= std::max(1, static_cast<int>(l->columns.size()))) return FALSE;
      const Parts p = PartsOf(*l, index);
      if (sub == 0) {
        *r = r->left == LVIR_ICON ? p.icon : r->left == LVIR_LABEL ? p.label : p.bounds;
      } else {
        *r = {ColumnLeft(*l, sub), p.bounds.top, ColumnLeft(*l, sub + 1), p.bounds.bottom};
      }
      return TRUE;
    }
    case LVM_GETITEMPOSITION: {
      auto* p = reinterpret_cast<POINT*>(lParam);
      if (!p || !Valid(*l, static_cast<int>(wParam))) return FALSE;
      const Parts parts = PartsOf(*l, static_cast<int>(wParam));
      *p = {View(*l) == LVS_ICON ? Cell(*l, static_cast<int>(wParam)).left : parts.bounds.left, parts.bounds.top};
      return TRUE;
    }
    case LVM_GETSTRINGWIDTHA:
      return lParam ? TextExtent(FontOf(*l), reinterpret_cast<LPCSTR>(lParam)).cx + 12 : 0;
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
      if (!info) return -1;
      int sub = 0;
      info->iItem = HitTest(*l, info->pt, &info->flags, &sub);
      if (message == LVM_SUBITEMHITTEST) info->iSubItem = sub;
      return info->iItem;
    }
    case LVM_ENSUREVISIBLE:
      EnsureVisible(*l, static_cast<int>(wParam));
      return Valid(*l, static_cast<int>(wParam)) ? TRUE : FALSE;
    case LVM_SCROLL:
      if (View(*l) == LVS_REPORT) {
        SetTop(*l, l->top + static_cast<int>(lParam) / std::max(1, RowHeight(*l)));
        // Horizontal scrolling reuses the thumb handling. From scrollX 20, a request of -50 sends
        // -30, which ends up as 0.
        if (wParam) SendMessageA(w, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, l->scrollX + static_cast<int>(wParam)), 0);
      } else {
        SetTop(*l, l->top + static_cast<int>(View(*l) == LVS_LIST ? wParam : lParam) / std::max(1, RowHeight(*l)));
      }
      return TRUE;
    case LVM_REDRAWITEMS:
    case LVM_UPDATE:
    case LVM_ARRANGE:
      Redraw(*l);
      return TRUE;
    case LVM_EDITLABELA:
    case LVM_EDITLABELW: {
      const int index = static_cast<int>(static_cast<LONG>(wParam));
      // A negative index cancels an edit in progress without storing its text.
      if (index < 0) {
        EndEdit(*l, false);
        return 0;
      }
      SetFocus(w);
      return reinterpret_cast<LRESULT>(BeginEdit(*l, index));
    }
    case LVM_SETTOOLTIPS:
      return reinterpret_cast<LRESULT>(l->tips.Replace(reinterpret_cast<HWND>(wParam)));
    case LVM_GETTOOLTIPS:
      return reinterpret_cast<LRESULT>(l->tips.tips);
    case LVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(l->edit);
    case LVM_GETCOLUMNA:
    case LVM_GETCOLUMNW: {
      const int index = static_cast<int>(wParam);
      if (!lParam || index < 0 || index >= static_cast<int>(l->columns.size())) return FALSE;
      const Column& c = l->columns[static_cast<size_t>(index)];
      // One generic lambda serves the narrow and the wide record, which share their field names;
      // only the copying of the text differs and is passed in.
      auto fill = [&](auto* out, auto copyText) {
        if (out->mask & LVCF_FMT) out->fmt = c.fmt;
        if (out->mask & LVCF_WIDTH) out->cx = c.width;
        if (out->mask & LVCF_TEXT) copyText(c.text, out->pszText, out->cchTextMax);
        if (out->mask & LVCF_SUBITEM) out->iSubItem = c.subItem;
        if (out->mask & LVCF_IMAGE) out->iImage = c.image;
        if (out->mask & LVCF_ORDER) out->iOrder = index;
      };
      if (message == LVM_GETCOLUMNW) {
        fill(reinterpret_cast<LVCOLUMNW*>(lParam), CopyOutW);
      } else {
        fill(reinterpret_cast<LVCOLUMNA*>(lParam), CopyOut);
      }
      return TRUE;
    }
    case LVM_SETCOLUMNA:
    case LVM_INSERTCOLUMNA:
    case LVM_SETCOLUMNW:
    case LVM_INSERTCOLUMNW: {
      if (!lParam) return message == LVM_INSERTCOLUMNA || message == LVM_INSERTCOLUMNW ? -1 : FALSE;
      LVCOLUMNA in{};
      std::string text;
      if (message == LVM_SETCOLUMNW || message == LVM_INSERTCOLUMNW) {
        const auto* wide = reinterpret_cast<const LVCOLUMNW*>(lParam);
        // As with items, the narrow and wide column records differ only in the text pointer, which
        // is replaced below when it is in use.
        std::memcpy(&in, wide, sizeof in);
        if ((wide->mask & LVCF_TEXT) && wide->pszText) {
          text = Narrow(wide->pszText);
          in.pszText = text.data();
        }
      } else {
        in = *reinterpret_cast<const LVCOLUMNA*>(lParam);
      }
      const bool insert = message == LVM_INSERTCOLUMNA || message == LVM_INSERTCOLUMNW;
      int index = static_cast<int>(wParam);
      if (insert) {
        // A position past the end appends the column, and the position actually used is returned.
        index = std::clamp(index, 0, static_cast<int>(l->columns.size()));
        l->columns.insert(l->columns.begin() + index, Column{});
        l->columns[static_cast<size_t>(index)].subItem = index;
      } else if (index < 0 || index >= static_cast<int>(l->columns.size())) {
        return FALSE;
      }
      Column& c = l->columns[static_cast<size_t>(index)];
      if (in.mask & LVCF_FMT) c.fmt = in.fmt;
      if (in.mask & LVCF_WIDTH) c.width = in.cx;
      if ((in.mask & LVCF_TEXT) && in.pszText) c.text = in.pszText;
      if (in.mask & LVCF_SUBITEM) c.subItem = in.iSubItem;
      if (in.mask & LVCF_IMAGE) c.image = in.iImage;
      SyncHeader(*l);
      UpdateScroll(*l);
      Redraw(*l);
      return insert ? index : TRUE;
    }
    case LVM_DELETECOLUMN: {
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= static_cast<int>(l->columns.size())) return FALSE;
      l->columns.erase(l->columns.begin() + index);
      // Sub-item texts move with their columns.
      if (index > 0)
        for (LvItem& item : l->items)
          if (item.sub.size() >= static_cast<size_t>(index)) {
            // Column 2 has its text at position 1, so deleting it erases that entry and the text
            // of column 3 moves from position 2 to 1. Items with fewer texts have nothing to move.
            item.sub.erase(item.sub.begin() + index - 1);
            item.subCallback.erase(item.subCallback.begin() + index - 1);
          }
      SyncHeader(*l);
      UpdateScroll(*l);
      Redraw(*l);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
      if (View(*l) == LVS_LIST) return ListColumnWidth(*l);
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= static_cast<int>(l->columns.size())) return 0;
      return l->columns[static_cast<size_t>(index)].width;
    }
    case LVM_SETCOLUMNWIDTH: {
      // Read as a signed 16-bit value so that the negative autosize codes survive: a low word of
      // 0xFFFF becomes -1, LVSCW_AUTOSIZE.
      int width = static_cast<short>(LOWORD(lParam));
      if (View(*l) == LVS_LIST) {
        // Zero or a negative width returns list view to the width measured from its labels.
        l->listColumnWidth = width > 0 ? width : 0;
        Redraw(*l);
        return TRUE;
      }
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= static_cast<int>(l->columns.size())) return FALSE;
      if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        int widest = width == LVSCW_AUTOSIZE_USEHEADER ? TextExtent(FontOf(*l), l->columns[static_cast<size_t>(index)].text).cx + 12 : 0;
        for (int i = 0; i < Count(*l); ++i) {
          int w0 = TextExtent(FontOf(*l), ItemText(*l, i, index)).cx + 12;
          // Only the first column shares its width with the state and small images.
          if (index == 0) w0 += (l->small ? IconSize(l->small, 16).cx : 0) + (l->state ? IconSize(l->state, 16).cx : 0);
          widest = std::max(widest, w0);
        }
        if (width == LVSCW_AUTOSIZE_USEHEADER && index == static_cast<int>(l->columns.size()) - 1) {
          const RECT c = Client(*l);
          // The last column also grows to fill the view. Adding scrollX back gives its unscrolled
          // left edge, so with 400 pixels of client width and 250 taken by earlier columns it gets
          // at least 150.
          widest = std::max(widest, static_cast<int>(c.right) - (ColumnLeft(*l, index) + l->scrollX));
        }
        width = widest;
      }
      l->columns[static_cast<size_t>(index)].width = std::max(0, width);
      SyncHeader(*l);
      UpdateScroll(*l);
      Redraw(*l);
      return TRUE;
    }
    case LVM_GETHEADER:
      return reinterpret_cast<LRESULT>(l->header);
    case LVM_GETVIEWRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return FALSE;
      *r = {0, 0, 0, 0};
      for (int i = 0; i < Count(*l); ++i) {
        const RECT b = PartsOf(*l, i).bounds;
        // UnionRect ignores empty rectangles, so the zero rectangle set at the start does not pull
        // the result towards the origin.
        UnionRect(r, r, &b);
      }
      return TRUE;
    }
    case LVM_GETTOPINDEX:
      return FirstVisible(*l);
    case LVM_GETCOUNTPERPAGE:
      return PerPage(*l);
    case LVM_GETORIGIN:
      if (lParam) *reinterpret_cast<POINT*>(lParam) = {View(*l) == LVS_REPORT ? l->scrollX : 0, 0};
      return TRUE;
    case LVM_SETITEMSTATE: {
      const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
      if (!in) return FALSE;
      const int index = static_cast<int>(static_cast<LONG>(wParam));
      // Index -1 applies the change to the whole list. The window is tested on each pass because
      // any of the notifications may destroy it.
      if (index == -1) {
        for (int i = 0; IsWindow(w) && i < Count(*l); ++i) SetState(*l, i, in->state, in->stateMask);
        return TRUE;
      }
      return SetState(*l, index, in->state, in->stateMask) ? TRUE : FALSE;
    }
    case LVM_GETITEMSTATE: {
      const int index = static_cast<int>(wParam);
      if (!Valid(*l, index)) return 0;
      return l->items[static_cast<size_t>(index)].state & static_cast<UINT>(lParam);
    }
    case LVM_SETITEMCOUNT:
      // Only reserves storage to make later insertions cheaper; the number of items does not
      // change.
      l->items.reserve(static_cast<size_t>(wParam));
      return TRUE;
    case LVM_SORTITEMS:
      return Sort(*l, static_cast<LPARAM>(wParam), reinterpret_cast<PFNLVCOMPARE>(lParam), false) ? TRUE : FALSE;
    case LVM_SORTITEMSEX:
      return Sort(*l, static_cast<LPARAM>(wParam), reinterpret_cast<PFNLVCOMPARE>(lParam), true) ? TRUE : FALSE;
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(l->items.begin(), l->items.end(), [](const LvItem& i) { return (i.state & LVIS_SELECTED) != 0; });
    case LVM_GETITEMSPACING:
      return wParam ? MAKELRESULT(ListColumnWidth(*l), RowHeight(*l)) : MAKELRESULT(kIconSpacingX, kIconSpacingY);
    case LVM_SETICONSPACING:
      return MAKELRESULT(kIconSpacingX, kIconSpacingY);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD old = l->exStyle;
      // A mask of 0 means that all the extended styles are replaced; otherwise only the masked
      // ones change. The previous value is returned.
      const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
      l->exStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
      if ((l->exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES)) {
        MakeCheckImages(*l);
        // Items without a state image start as unchecked. Existing state images are kept, so
        // checks made before the style was turned off show again when it is turned back on.
        for (LvItem& item : l->items)
          if (!(item.state & LVIS_STATEIMAGEMASK)) item.state |= INDEXTOSTATEIMAGEMASK(1);
      } else if (!(l->exStyle & LVS_EX_CHECKBOXES) && (old & LVS_EX_CHECKBOXES) && l->ownState) {
        // Only the control's own check images are dropped; a state list set by the application
        // stays. The item states are left unchanged.
        ImageList_Destroy(l->state);
        l->state = nullptr;
        l->ownState = false;
      }
      UpdateScroll(*l);
      Redraw(*l);
      return static_cast<LRESULT>(old);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return static_cast<LRESULT>(l->exStyle);
    case LVM_SETHOTITEM: {
      const int old = l->hot;
      l->hot = static_cast<int>(wParam);
      Redraw(*l);
      return old;
    }
    case LVM_GETHOTITEM:
      return l->hot;
    case LVM_GETSELECTIONMARK:
      return l->mark;
    case LVM_SETSELECTIONMARK: {
      const int old = l->mark;
      // The value is stored without a range check, so code that uses mark must test it with Valid,
      // as UserSelect does.
      l->mark = static_cast<int>(lParam);
      return old;
    }
    case LVM_GETCOLUMNORDERARRAY:
    case LVM_SETCOLUMNORDERARRAY:
      return l->header ? SendMessageA(l->header, message == LVM_GETCOLUMNORDERARRAY ? HDM_GETORDERARRAY : HDM_SETORDERARRAY,
                                      wParam, lParam)
                       : FALSE;
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace platform::ctl
