// "LISTBOX" and "ComboLBox": lists of texts or owner-drawn items (fixed or variable heights), sorted
// or not, with single, multiple or extended selection, keyboard and mouse selection, type-ahead,
// LBN_* notifications; the combo box's list is the same control reporting to its combo box.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <platform/clock.h>

#include "ctl_internal.h"

namespace platform::ctl {

namespace {

// One row of the list. The selection lives here as a flag per item, so it travels with the row
// when items are inserted or erased around it, and no index list has to be corrected.
struct Item {
  std::string text;
  // The caller's value. In an owner-drawn list without LBS_HASSTRINGS it is the item itself, taken
  // from the lParam of the insert and compared by LB_FINDSTRING.
  ULONG_PTR data = 0;
  bool selected = false;
  // Read through HeightOf only in a variable-height list; other lists use the common itemHeight.
  int height = 0;
};

// State of one list window. Messages enter through ListBoxMessage; user input is turned into an
// index and goes through UserSelect, which changes the flags, scrolls and then notifies, while the
// LB_* messages change the same state without a selection notification. Painting and hit testing
// both count item heights down from top, so they agree on where a row lies.
struct ListBox : Control {
  std::vector<Item> items;
  int caret = -1;   // the focus item (the selection of a single-selection list)
  int anchor = -1;  // where an extended selection starts
  // Index of the item drawn at the top edge of the client area; scrolling moves by whole items,
  // never by pixels.
  int top = 0;
  int itemHeight = 0;
  bool focus = false;
  // True between a button press in the list and its release or the loss of capture; a release
  // without it chooses nothing.
  bool tracking = false;
  HWND combo = nullptr;  // the combo box a "ComboLBox" belongs to
  bool scrollBar = false;  // made with WS_VSCROLL: shows it while the items need it
  // The type-ahead prefix so far, restarted by CharTyped when typedAt is more than a second old.
  std::string typed;
  DWORD typedAt = 0;
};

// Read from the window each time instead of being cached, so a later change of the style bits
// takes effect at once.
DWORD Style(const ListBox& l) {
  return static_cast<DWORD>(GetWindowLongA(l.hwnd, GWL_STYLE));
}
bool OwnerDraw(const ListBox& l) {
  return (Style(l) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
}
// Decides which half of an Item counts: the text, or only the data value. An owner-drawn list has
// texts only with LBS_HASSTRINGS.
bool HasStrings(const ListBox& l) {
  return !OwnerDraw(l) || (Style(l) & LBS_HASSTRINGS);
}
bool Multiple(const ListBox& l) {
  return (Style(l) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
}
bool Variable(const ListBox& l) {
  return (Style(l) & LBS_OWNERDRAWVARIABLE) != 0;
}
int Count(const ListBox& l) {
  return static_cast<int>(l.items.size());
}
// In a variable-height list the index must be valid, as the item is read without a check;
// otherwise it is not used.
int HeightOf(const ListBox& l, int i) {
  return Variable(l) ? l.items[static_cast<size_t>(i)].height : l.itemHeight;
}

// Who hears about the list: the combo box's parent for a combo list, else the parent.
HWND Owner(const ListBox& l) {
  return l.combo ? GetParent(l.combo) : GetParent(l.hwnd);
}
// The window whose handle and id appear in owner-draw, compare and delete messages. For a combo
// list it is the combo box, so the receiver sees the control it knows and not the inner list.
HWND Reporter(const ListBox& l) {
  return l.combo ? l.combo : l.hwnd;
}
UINT OwnerKind(const ListBox& l) {
  return l.combo ? ODT_COMBOBOX : ODT_LISTBOX;
}

// Only the selection codes depend on LBS_NOTIFY; the focus codes are sent without it.
void Notify(ListBox& l, WORD code) {
  if (l.combo) return;  // the combo box tells its parent itself
  const DWORD style = Style(l);
  if ((code == LBN_SELCHANGE || code == LBN_DBLCLK || code == LBN_SELCANCEL) && !(style & LBS_NOTIFY)) return;
  CommandParent(l.hwnd, code);
}

// Number of whole items that fit from the current top, at least 1 so that page sizes and scrolling
// never work with zero. With fixed heights a client area of 100 and items of 16 give 6; the
// cut-off seventh row is not counted. With variable heights the answer depends on top and must be
// asked again after top moves.
int Visible(const ListBox& l) {
  RECT client;
  GetClientRect(l.hwnd, &client);
  if (!Variable(l)) return std::max(1, static_cast<int>(client.bottom / std::max(1, l.itemHeight)));
  int y = 0, n = 0;
  for (int i = l.top; i < Count(l); ++i) {
    y += HeightOf(l, i);
    if (y > client.bottom) break;
    ++n;
  }
  return std::max(1, n);
}

// Client rectangle of an item, also for one scrolled out of view: with top 5 and rows of 16, item
// 3 starts at y = -32. The index must be valid in a variable-height list.
RECT ItemRect(const ListBox& l, int index) {
  RECT client;
  GetClientRect(l.hwnd, &client);
  int y = 0;
  if (index >= l.top) {
    for (int i = l.top; i < index; ++i) y += HeightOf(l, i);
  } else {
    for (int i = index; i < l.top; ++i) y -= HeightOf(l, i);
  }
  return {0, y, client.right, y + HeightOf(l, index)};
}

// The item under a client point; `outside` when the point is beyond the items or the client area.
int ItemAt(const ListBox& l, POINT p, bool* outside) {
  RECT client;
  GetClientRect(l.hwnd, &client);
  *outside = !PtInRect(&client, p);
  if (Count(l) == 0) {
    *outside = true;
    return 0;
  }
  // Above the client area the answer is the item just before the top, so dragging upwards scrolls
  // back one item per mouse move. Below it, the loop runs on past the client edge and finds the
  // hidden items there, which scrolls a drag downwards.
  if (p.y < 0) return std::max(0, l.top - 1);
  int y = 0;
  for (int i = l.top; i < Count(l); ++i) {
    y += HeightOf(l, i);
    if (p.y < y) return i;
  }
  *outside = true;
  // Below the last item the nearest item is still returned, with the outside flag telling the
  // caller that it was not hit.
  return Count(l) - 1;
}

// Must run after each change of the item count, top, heights or client size, since the scroll bar
// holds its own copy of these values. The range is in items, so its last position is Count - 1,
// and the page is the number of whole items shown.
void UpdateScroll(ListBox& l) {
  if (!l.scrollBar) return;
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, Count(l) - 1),
                static_cast<UINT>(Visible(l)), l.top, 0};
  if (Style(l) & LBS_DISABLENOSCROLL) si.fMask |= SIF_DISABLENOSCROLL;
  SetScrollInfo(l.hwnd, SB_VERT, &si, TRUE);
}

// Invalidates the whole client area and leaves the drawing to WM_PAINT, so several changes in a
// row cost one repaint.
void Redraw(ListBox& l) {
  if (l.redraw && !(Style(l) & LBS_NOREDRAW)) InvalidateRect(l.hwnd, nullptr, TRUE);
}

// The highest top index: the one that shows the last item at the bottom. Counted from the end, since
// with variable heights the page above the last item holds a different number of items than the one
// below the current top.
int LastTop(const ListBox& l) {
  if (!Variable(l)) return std::max(0, Count(l) - Visible(l));
  RECT client;
  GetClientRect(l.hwnd, &client);
  // Walks up from the end while items still fit. With heights 10, 20, 30, 40 and a client height
  // of 60, item 3 fits (40), item 2 would make 70, so the last top is 3.
  int y = 0, top = Count(l);
  while (top > 0 && y + HeightOf(l, top - 1) <= client.bottom) y += HeightOf(l, --top);
  // When even the last item is taller than the client area the loop takes none and top stays at
  // Count; the limit brings it back to the last item.
  return std::min(top, std::max(0, Count(l) - 1));
}

// The way for scrolling requests to move top: any value may be passed, since it is clamped to
// 0..LastTop. Nothing is redrawn when top stays the same, so a caller that changed something else
// must update the scroll bar and repaint itself.
void SetTop(ListBox& l, int top) {
  top = std::clamp(top, 0, LastTop(l));
  if (top == l.top) return;
  l.top = top;
  UpdateScroll(l);
  Redraw(l);
}

// Scrolls as little as needed to show the item. An index outside the list, such as the -1 of an
// empty selection, is ignored.
void EnsureVisible(ListBox& l, int index) {
  if (index < 0 || index >= Count(l)) return;
  if (index < l.top) {
    SetTop(l, index);
  } else {
    // Visible is asked again on each step because with variable heights it changes with top. With
    // 5 rows visible, top 0 and index 7, top moves to 3, which puts item 7 in the last row. The
    // second condition ends the loop at the item itself when it does not fit whole.
    while (index >= l.top + Visible(l) && l.top < index) {
      l.top++;
    }
    UpdateScroll(l);
    Redraw(l);
  }
}

// Asks the owner for an item's height. The structure starts with the list's common height, so an
// owner that leaves it alone gets that, and a result of zero is raised to 1.
int MeasureItem(ListBox& l, int index, ULONG_PTR data) {
  MEASUREITEMSTRUCT mi{OwnerKind(l), static_cast<UINT>(GetDlgCtrlID(Reporter(l))), static_cast<UINT>(index), 0,
                       static_cast<UINT>(l.itemHeight), data};
  SendMessageA(Owner(l), WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
  return std::max(1, static_cast<int>(mi.itemHeight));
}

// Orders an existing item against a new one, strcmp style: negative, zero or positive. Texts
// compare without regard to case; without texts the owner decides through WM_COMPAREITEM, where
// the new item has index -1 because it has no place yet.
int Compare(ListBox& l, const Item& a, int indexA, const Item& b) {
  if (HasStrings(l)) return strcasecmp(a.text.c_str(), b.text.c_str());
  COMPAREITEMSTRUCT ci{OwnerKind(l), static_cast<UINT>(GetDlgCtrlID(Reporter(l))), Reporter(l),
                       static_cast<UINT>(indexA), a.data, static_cast<UINT>(-1), b.data, 0};
  return static_cast<int>(SendMessageA(Owner(l), WM_COMPAREITEM, ci.CtlID, reinterpret_cast<LPARAM>(&ci)));
}

// Adds an item and returns its index. In a sorted insert the given index is ignored; otherwise a
// negative index appends and one beyond the end fails with LB_ERR.
int Insert(ListBox& l, int index, LPARAM value, bool sorted) {
  Item item;
  if (HasStrings(l)) {
    item.text = value ? reinterpret_cast<LPCSTR>(value) : "";
  } else {
    item.data = static_cast<ULONG_PTR>(value);
  }
  if (sorted) {
    int lo = 0, hi = Count(l);
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      // Going right on equality places a new item after its equals: adding "B" to a, b, b, c tries
      // index 2, then 3, and ends at 3. The search relies on the items already being in order,
      // which LB_INSERTSTRING does not keep.
      if (Compare(l, l.items[static_cast<size_t>(mid)], mid, item) <= 0)
        lo = mid + 1;
      else
        hi = mid;
      if (!IsWindow(l.hwnd)) return LB_ERR;
    }
    index = lo;
  } else if (index < 0 || index > Count(l)) {
    if (index > Count(l)) return LB_ERR;
    index = Count(l);
  }
  // A usable height until the owner has answered: the item is already in the list while
  // WM_MEASUREITEM is out, and the owner may send messages to the list meanwhile.
  item.height = l.itemHeight;
  l.items.insert(l.items.begin() + index, item);
  if (Variable(l)) {
    const int h = MeasureItem(l, index, item.data);
    if (!IsWindow(l.hwnd)) return LB_ERR;
    l.items[static_cast<size_t>(index)].height = h;
  }
  // Caret and anchor stay on the items they were on: with the caret at 3, an insert at 1 moves it
  // to 4.
  if (l.caret >= index && Count(l) > 1) ++l.caret;
  if (l.anchor >= index && Count(l) > 1) ++l.anchor;
  UpdateScroll(l);
  Redraw(l);
  return index;
}

// Gives the owner the chance to free what the item's data refers to. It must go out while the item
// is still in the list, because index and data are read from it.
void DeleteNotify(ListBox& l, int index) {
  if (!OwnerDraw(l)) return;
  const Item& item = l.items[static_cast<size_t>(index)];
  DELETEITEMSTRUCT di{OwnerKind(l), static_cast<UINT>(GetDlgCtrlID(Reporter(l))), static_cast<UINT>(index), Reporter(l),
                      item.data};
  SendMessageA(Owner(l), WM_DELETEITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
}

// Removes an item and returns how many are left, or LB_ERR.
int Delete(ListBox& l, int index) {
  if (index < 0 || index >= Count(l)) return LB_ERR;
  // The handle is copied because the owner may destroy the window while handling WM_DELETEITEM;
  // the state object is then gone and must not be read. The count is checked again for the same
  // reason: the owner may have removed items itself.
  HWND self = l.hwnd;
  DeleteNotify(l, index);
  if (!IsWindow(self) || index >= Count(l)) return LB_ERR;
  l.items.erase(l.items.begin() + index);
  // Deleting the selected item of a single-selection list leaves no selection. In a
  // multiple-selection list the caret keeps its index and so lands on the item that moved up, or
  // on the new last item.
  if (l.caret == index && !Multiple(l))
    l.caret = -1;
  else if (l.caret > index)
    --l.caret;
  if (l.caret >= Count(l)) l.caret = Count(l) - 1;
  if (l.anchor >= Count(l)) l.anchor = Count(l) - 1;
  l.top = std::clamp(l.top, 0, std::max(0, Count(l) - 1));
  UpdateScroll(l);
  Redraw(l);
  return Count(l);
}

void Reset(ListBox& l) {
  HWND self = l.hwnd;
  for (int i = Count(l) - 1; i >= 0 && IsWindow(self); --i) {
    // Notifications run from the last item to the first with all items still present; the test
    // covers an owner that shortens the list while being told.
    if (i < Count(l)) DeleteNotify(l, i);
  }
  if (!IsWindow(self)) return;
  l.items.clear();
  l.caret = l.anchor = -1;
  l.top = 0;
  UpdateScroll(l);
  Redraw(l);
}

// Searches all items once, beginning after the given one and wrapping round, so that item itself
// is tried last: with 4 items and after = 2 the order is 3, 0, 1, 2. An index of -1 or one out of
// range starts at 0. Without texts the pointer value itself is compared with the item data.
int Find(const ListBox& l, int after, const char* text, bool exact) {
  const int n = Count(l);
  if (n == 0 || !text) return LB_ERR;
  const size_t len = std::strlen(text);
  const int start = (after < -1 || after >= n) ? 0 : after + 1;
  for (int k = 0; k < n; ++k) {
    const int i = (start + k) % n;
    const Item& item = l.items[static_cast<size_t>(i)];
    if (!HasStrings(l)) {
      if (item.data == reinterpret_cast<ULONG_PTR>(text)) return i;
      continue;
    }
    if (exact ? strcasecmp(item.text.c_str(), text) == 0 : strncasecmp(item.text.c_str(), text, len) == 0) return i;
  }
  return LB_ERR;
}

// Single selection: makes `index` the selection (and caret); true when it changed.
bool SelectOne(ListBox& l, int index) {
  bool changed = false;
  for (int i = 0; i < Count(l); ++i) {
    const bool on = i == index;
    if (l.items[static_cast<size_t>(i)].selected != on) {
      l.items[static_cast<size_t>(i)].selected = on;
      changed = true;
    }
  }
  // A moved caret counts as a change too, even when no flag differed.
  if (l.caret != index) changed = true;
  l.caret = index;
  // Clearing the selection with -1 leaves the anchor where it was.
  if (index >= 0) l.anchor = index;
  Redraw(l);
  return changed;
}

// Sets the flag of each item in the range, ends included and in either order, so an anchor may lie
// above or below the caret. Ends beyond the list do no harm, as only existing items are visited.
// Caret and anchor are left to the caller.
void SelectRange(ListBox& l, int from, int to, bool on, bool clearOthers) {
  if (from > to) std::swap(from, to);
  for (int i = 0; i < Count(l); ++i) {
    const bool in = i >= from && i <= to;
    if (in)
      l.items[static_cast<size_t>(i)].selected = on;
    else if (clearOthers)
      l.items[static_cast<size_t>(i)].selected = false;
  }
  Redraw(l);
}

UINT ItemState(const ListBox& l, int i) {
  UINT state = 0;
  if (l.items[static_cast<size_t>(i)].selected) state |= ODS_SELECTED;
  if (l.focus && i == l.caret) state |= ODS_FOCUS;
  if (!IsWindowEnabled(l.hwnd)) state |= ODS_DISABLED;
  return state;
}

void Paint(ListBox& l, HDC dc, const RECT& client) {
  // The font goes in before the parent is asked for its brush, and the colours are read after it,
  // because the parent may set text and background colours in the DC while answering.
  SelectObject(dc, FontOf(l));
  HWND colorFrom = l.combo ? l.combo : l.hwnd;
  HBRUSH background = ParentBrush(colorFrom, dc, WM_CTLCOLORLISTBOX);
  FillRect(dc, &client, background);
  const COLORREF text = GetTextColor(dc), bk = GetBkColor(dc);
  for (int i = l.top; i < Count(l); ++i) {
    const RECT r = ItemRect(l, i);
    // Stops at the first row that starts below the client area; a row cut off by the edge is still
    // drawn.
    if (r.top >= client.bottom) break;
    const Item& item = l.items[static_cast<size_t>(i)];
    if (OwnerDraw(l)) {
      DRAWITEMSTRUCT di{OwnerKind(l), static_cast<UINT>(GetDlgCtrlID(Reporter(l))), static_cast<UINT>(i), ODA_DRAWENTIRE,
                        ItemState(l, i), Reporter(l), dc, r, item.data};
      // Whatever font, colours or clipping the owner sets for its item is undone before the next
      // one is drawn.
      const int saved = SaveDC(dc);
      SendMessageA(Owner(l), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
      RestoreDC(dc, saved);
      if (!IsWindow(l.hwnd)) return;
      continue;
    }
    RECT cell = r;
    if (item.selected) {
      FillRect(dc, &cell, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    } else {
      // The colours are set again for each row, since a selected row before it has changed them in
      // the DC.
      SetTextColor(dc, IsWindowEnabled(l.hwnd) ? text : GetSysColor(COLOR_GRAYTEXT));
      SetBkColor(dc, bk);
    }
    SetBkMode(dc, TRANSPARENT);
    // Only the text is indented; the highlight was filled before this and spans the full width.
    cell.left += 2;
    DrawTextA(dc, item.text.c_str(), -1, &cell,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | ((Style(l) & LBS_USETABSTOPS) ? DT_EXPANDTABS : 0));
    if (l.focus && i == l.caret) {
      RECT f = r;
      DrawFocusRect(dc, &f);
    }
  }
  if (OwnerDraw(l) && l.focus && Count(l) == 0) {
    // An empty owner-drawn list still shows where the focus is.
    RECT r{0, 0, client.right, l.itemHeight};
    DrawFocusRect(dc, &r);
  }
}

// A user's selection step (keys or mouse) at `index`.
void UserSelect(ListBox& l, int index, bool shift, bool control, bool toggle) {
  if (Count(l) == 0 || (Style(l) & LBS_NOSEL)) return;
  index = std::clamp(index, 0, Count(l) - 1);
  const DWORD style = Style(l);
  bool changed = false;
  // In an LBS_MULTIPLESEL list moving the caret selects nothing; only a toggle changes a flag and
  // is reported.
  if (style & LBS_MULTIPLESEL) {
    l.caret = index;
    if (toggle) {
      l.items[static_cast<size_t>(index)].selected = !l.items[static_cast<size_t>(index)].selected;
      changed = true;
    }
    Redraw(l);
  } else if (style & LBS_EXTENDEDSEL) {
    // Shift selects from the anchor, which stays put so that the next shifted step can grow or
    // shrink the range. With the anchor at 2, going to 5 and then to 4 leaves 2 to 4 selected.
    // Control keeps the items outside the range as they are.
    if (shift && l.anchor >= 0) {
      SelectRange(l, l.anchor, index, true, !control);
    } else if (control) {
      if (toggle) l.items[static_cast<size_t>(index)].selected = !l.items[static_cast<size_t>(index)].selected;
      l.anchor = index;
    } else {
      SelectRange(l, index, index, true, true);
      l.anchor = index;
    }
    l.caret = index;
    changed = true;
    Redraw(l);
  } else {
    changed = SelectOne(l, index);
  }
  EnsureVisible(l, index);
  // Notifying comes after all changes and scrolling, because the receiver may read the new
  // selection or destroy the list; the state is not touched afterwards.
  if (changed) {
    if (l.combo) {
      ComboListSelected(l.combo, index);
    } else {
      Notify(l, LBN_SELCHANGE);
    }
  }
}

void KeyDown(ListBox& l, WPARAM key) {
  HWND self = l.hwnd;
  if ((Style(l) & LBS_WANTKEYBOARDINPUT) && !l.combo) {
    const LRESULT r = SendMessageA(GetParent(self), WM_VKEYTOITEM, MAKEWPARAM(static_cast<WORD>(key), static_cast<WORD>(std::max(l.caret, 0))),
                                   reinterpret_cast<LPARAM>(self));
    // By the WM_VKEYTOITEM convention -2 means the parent has dealt with the key, an index of 0 or
    // more asks for that item, and -1 falls through to the normal handling.
    if (!IsWindow(self) || r == -2) return;
    if (r >= 0) {
      UserSelect(l, static_cast<int>(r), false, false, false);
      return;
    }
  }
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  // One item less than a full page, so that a row from the old page stays in view: 8 visible rows
  // move by 7.
  const int page = std::max(1, Visible(l) - 1);
  const int cur = std::max(l.caret, 0);
  switch (key) {
    case VK_UP:
    case VK_LEFT:
      // Without a caret the first arrow key goes to item 0 in either direction.
      UserSelect(l, l.caret < 0 ? 0 : cur - 1, shift, control, false);
      break;
    case VK_DOWN:
    case VK_RIGHT:
      UserSelect(l, l.caret < 0 ? 0 : cur + 1, shift, control, false);
      break;
    case VK_PRIOR:
      UserSelect(l, cur - page, shift, control, false);
      break;
    case VK_NEXT:
      UserSelect(l, cur + page, shift, control, false);
      break;
    case VK_HOME:
      UserSelect(l, 0, shift, control, false);
      break;
    case VK_END:
      UserSelect(l, Count(l) - 1, shift, control, false);
      break;
    case VK_SPACE:
      // Control is passed as set so that space flips the caret's item and leaves the others alone,
      // even in an extended-selection list.
      if (Multiple(l)) UserSelect(l, cur, shift, true, true);
      break;
    default:
      break;
  }
}

// Without texts there is nothing to match, so the parent may pick the item through WM_CHARTOITEM;
// otherwise the character extends the type-ahead prefix.
void CharTyped(ListBox& l, WPARAM ch) {
  HWND self = l.hwnd;
  if (!HasStrings(l)) {
    if ((Style(l) & LBS_WANTKEYBOARDINPUT) && !l.combo) {
      const LRESULT r = SendMessageA(GetParent(self), WM_CHARTOITEM,
                                     MAKEWPARAM(static_cast<WORD>(ch), static_cast<WORD>(std::max(l.caret, 0))),
                                     reinterpret_cast<LPARAM>(self));
      if (IsWindow(self) && r >= 0) UserSelect(l, static_cast<int>(r), false, false, false);
    }
    return;
  }
  if (ch < 32) return;
  // Type-ahead: letters typed within a moment make one prefix.
  const DWORD now = GetTickCount();
  // The unsigned difference stays right when the tick count wraps round to zero.
  if (now - l.typedAt > 1000) l.typed.clear();
  l.typedAt = now;
  l.typed += static_cast<char>(ch);
  // A first letter searches after the caret, so a repeated letter steps on to the next match. A
  // longer prefix starts at the caret itself, so typing "ba" stays on "Bank" if "b" had already
  // found it.
  int found = Find(l, l.typed.size() == 1 ? l.caret : l.caret - 1, l.typed.c_str(), false);
  if (found == LB_ERR && l.typed.size() > 1) {
    // When the longer prefix matches nothing, the last letter begins a new one; typing "b" twice
    // thus moves on to the next item with b if none starts with "bb".
    l.typed = std::string(1, static_cast<char>(ch));
    found = Find(l, l.caret, l.typed.c_str(), false);
  }
  if (found != LB_ERR) UserSelect(l, found, false, false, false);
}

}  // namespace

// Common window procedure of both classes. The state is made on WM_NCCREATE and gone after
// WM_NCDESTROY; messages outside that span get the default handling. The comboList flag only
// matters at creation, where it fills the combo field that the rest of the code tests.
LRESULT ListBoxMessage(HWND w, UINT message, WPARAM wParam, LPARAM lParam, bool comboList) {
  auto* l = StateOf<ListBox>(w);
  if (message == WM_NCCREATE) {
    auto* state = new ListBox;
    Attach(w, state);
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    // For a combo list the creation parameter is the handle of its combo box.
    if (comboList && cs) state->combo = static_cast<HWND>(cs->lpCreateParams);
    state->scrollBar = cs && (cs->style & WS_VSCROLL);
    state->itemHeight = std::max(1, platform::ctl::Measure(FontOf(*state)).height);
    return DefWindowProcA(w, message, wParam, lParam);
  }
  if (!l) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  // WM_SETFONT is kept from the common handling because a new font also changes the row height and
  // with it the scroll page.
  if (message != WM_SETFONT && CommonMessage(l, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCDESTROY:
      Detach(w);
      return 0;
    case WM_CREATE:
      // With fixed owner-drawn rows the owner is asked once, here; variable rows are measured one
      // by one in Insert.
      if (Style(*l) & LBS_OWNERDRAWFIXED) {
        l->itemHeight = MeasureItem(*l, 0, 0);
        if (!IsWindow(w)) return -1;
      }
      UpdateScroll(*l);
      return 0;
    case WM_SIZE:
      UpdateScroll(*l);
      // A taller client area can lower the last possible top, so the old one is clamped again. The
      // scroll bar is updated separately before, as SetTop does nothing when top stays valid.
      SetTop(*l, l->top);
      return 0;
    case WM_SETFONT:
      l->font = reinterpret_cast<HFONT>(wParam);
      // Owner-drawn rows keep the height the owner gave.
      if (!OwnerDraw(*l)) l->itemHeight = std::max(1, platform::ctl::Measure(FontOf(*l)).height);
      UpdateScroll(*l);
      if (LOWORD(lParam)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { Paint(*l, dc, client); });
    case WM_ERASEBKGND:
      // Paint fills the whole client area itself, so erasing first would only cause flicker.
      return 1;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      l->focus = true;
      Redraw(*l);
      Notify(*l, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      l->focus = false;
      Redraw(*l);
      Notify(*l, LBN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN:
      KeyDown(*l, wParam);
      return 0;
    case WM_CHAR:
      CharTyped(*l, wParam);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      bool outside = false;
      const int index = ItemAt(*l, p, &outside);
      if (l->combo) {
        RECT client;
        GetClientRect(w, &client);
        if (!PtInRect(&client, p)) {
          // A click outside the dropped list closes it without a choice.
          ComboListDone(l->combo, false);
          return 0;
        }
        // Marks that the press came inside the list. The release that follows the click which
        // opened the list has no such press and so is not taken as a choice.
        l->tracking = true;
        if (!outside) SelectOne(*l, index);
        return 0;
      }
      SetFocus(w);
      // Moving the focus sends notifications whose receiver may destroy this window. The test uses
      // the handle parameter, which remains usable when the state is gone.
      if (!IsWindow(w)) return 0;
      if (!outside || Count(*l) > 0) {
        const bool shift = (wParam & MK_SHIFT) != 0, control = (wParam & MK_CONTROL) != 0;
        // A plain click toggles in an LBS_MULTIPLESEL list; in an extended one it takes control to
        // do so. A click below the last item selects nothing.
        if (!outside) UserSelect(*l, index, shift, control, (Style(*l) & LBS_MULTIPLESEL) || control);
      }
      if (!IsWindow(w)) return 0;
      if (message == WM_LBUTTONDBLCLK && !outside) {
        Notify(*l, LBN_DBLCLK);
        return 0;
      }
      l->tracking = true;
      SetCapture(w);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (l->combo || (l->tracking && GetCapture() == w)) {
        bool outside = false;
        const int index = ItemAt(*l, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, &outside);
        if (l->combo) {
          // In a combo list the highlight follows the mouse without a button held and without
          // telling the combo box; only the release reports a choice.
          if (!outside && index != l->caret) SelectOne(*l, index);
        } else if (!Multiple(*l) && index != l->caret) {
          UserSelect(*l, index, false, false, false);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (l->combo) {
        bool outside = false;
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const int index = ItemAt(*l, p, &outside);
        if (l->tracking && !outside) {
          l->tracking = false;
          SelectOne(*l, index);
          ComboListDone(l->combo, true);
        }
        return 0;
      }
      if (l->tracking) {
        l->tracking = false;
        if (GetCapture() == w) ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Also reached through ReleaseCapture and when another window takes the capture, so a drag
      // cannot go on without its button release.
      l->tracking = false;
      return 0;
    case WM_VSCROLL: {
      const int page = std::max(1, Visible(*l) - 1);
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
          SetTop(*l, Count(*l));
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
      // Three items per wheel notch: with top 10 and a delta of 120 the new top is 7.
      SetTop(*l, l->top - 3 * GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA);
      return 0;
    case LB_ADDSTRING:
      return Insert(*l, -1, lParam, (Style(*l) & LBS_SORT) != 0);
    case LB_INSERTSTRING:
      return Insert(*l, static_cast<int>(static_cast<LONG>(wParam)), lParam, false);
    case LB_DELETESTRING:
      return Delete(*l, static_cast<int>(wParam));
    case LB_RESETCONTENT:
      Reset(*l);
      return 0;
    case LB_GETCOUNT:
      return Count(*l);
    case LB_GETTEXT: {
      const int i = static_cast<int>(wParam);
      if (i < 0 || i >= Count(*l) || !lParam) return LB_ERR;
      if (!HasStrings(*l)) {
        std::memcpy(reinterpret_cast<void*>(lParam), &l->items[static_cast<size_t>(i)].data, sizeof(ULONG_PTR));
        return sizeof(ULONG_PTR);
      }
      const std::string& t = l->items[static_cast<size_t>(i)].text;
      // Copies the terminator too, so the caller's buffer needs one character more than
      // LB_GETTEXTLEN reports; the returned length leaves it out.
      std::memcpy(reinterpret_cast<char*>(lParam), t.c_str(), t.size() + 1);
      return static_cast<LRESULT>(t.size());
    }
    case LB_GETTEXTLEN: {
      const int i = static_cast<int>(wParam);
      if (i < 0 || i >= Count(*l)) return LB_ERR;
      return HasStrings(*l) ? static_cast<LRESULT>(l->items[static_cast<size_t>(i)].text.size()) : sizeof(ULONG_PTR);
    }
    case LB_GETITEMDATA: {
      const int i = static_cast<int>(wParam);
      if (i < 0 || i >= Count(*l)) return LB_ERR;
      return static_cast<LRESULT>(l->items[static_cast<size_t>(i)].data);
    }
    case LB_SETITEMDATA: {
      const int i = static_cast<int>(wParam);
      if (i < 0 || i >= Count(*l)) return LB_ERR;
      l->items[static_cast<size_t>(i)].data = static_cast<ULONG_PTR>(lParam);
      return TRUE;
    }
    case LB_SETCURSEL: {
      if (Multiple(*l)) return LB_ERR;
      const int i = static_cast<int>(static_cast<LONG>(wParam));
      if (i < -1 || i >= Count(*l)) {
        SelectOne(*l, -1);
        return LB_ERR;
      }
      SelectOne(*l, i);
      EnsureVisible(*l, i);
      // Clearing the selection with -1 also returns LB_ERR, though it has worked.
      return i < 0 ? LB_ERR : i;
    }
    case LB_GETCURSEL:
      // With multiple selection this is the caret, whether or not its item is selected; with
      // single selection the item must be selected as well.
      if (Multiple(*l)) return l->caret;
      return l->caret >= 0 && l->caret < Count(*l) && l->items[static_cast<size_t>(l->caret)].selected ? l->caret : LB_ERR;
    case LB_SETSEL: {
      if (!Multiple(*l)) return LB_ERR;
      const int i = static_cast<int>(static_cast<LONG>(lParam));
      // An index of -1 means all items and leaves the caret alone.
      if (i == -1) {
        SelectRange(*l, 0, Count(*l) - 1, wParam != 0, false);
        return 0;
      }
      if (i < 0 || i >= Count(*l)) return LB_ERR;
      l->items[static_cast<size_t>(i)].selected = wParam != 0;
      l->caret = i;
      Redraw(*l);
      return 0;
    }
    case LB_GETSEL: {
      const int i = static_cast<int>(wParam);
      if (i < 0 || i >= Count(*l)) return LB_ERR;
      return l->items[static_cast<size_t>(i)].selected ? 1 : 0;
    }
    case LB_GETSELCOUNT: {
      if (!Multiple(*l)) return LB_ERR;
      return std::count_if(l->items.begin(), l->items.end(), [](const Item& i) { return i.selected; });
    }
    case LB_GETSELITEMS: {
      if (!Multiple(*l)) return LB_ERR;
      auto* out = reinterpret_cast<int*>(lParam);
      int n = 0;
      for (int i = 0; i < Count(*l) && n < static_cast<int>(wParam); ++i)
        if (l->items[static_cast<size_t>(i)].selected) out[n++] = i;
      return n;
    }
    case LB_SELITEMRANGE:
      if (!Multiple(*l)) return LB_ERR;
      SelectRange(*l, LOWORD(lParam), HIWORD(lParam), wParam != 0, false);
      return 0;
    case LB_SELITEMRANGEEX: {
      if (!Multiple(*l)) return LB_ERR;
      const int a = static_cast<int>(wParam), b = static_cast<int>(lParam);
      // The order of the ends carries the meaning: 2 to 5 selects these items, 5 to 2 clears the
      // same ones.
      SelectRange(*l, std::min(a, b), std::max(a, b), a <= b, false);
      return 0;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return Find(*l, static_cast<int>(static_cast<LONG>(wParam)), reinterpret_cast<const char*>(lParam),
                  message == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      const int i = Find(*l, static_cast<int>(static_cast<LONG>(wParam)), reinterpret_cast<const char*>(lParam), false);
      if (i == LB_ERR || Multiple(*l)) return LB_ERR;
      SelectOne(*l, i);
      EnsureVisible(*l, i);
      return i;
    }
    case LB_GETTOPINDEX:
      return l->top;
    case LB_SETTOPINDEX:
      if (static_cast<int>(wParam) >= Count(*l) && Count(*l) > 0) return LB_ERR;
      SetTop(*l, static_cast<int>(wParam));
      return 0;
    case LB_GETITEMRECT: {
      const int i = static_cast<int>(wParam);
      // Index 0 is accepted in an empty list and gives the place where a first item would be, one
      // row high and as wide as the client area.
      if (i < 0 || (i >= Count(*l) && !(i == 0 && Count(*l) == 0)) || !lParam) return LB_ERR;
      RECT r = Count(*l) == 0 ? RECT{0, 0, 0, l->itemHeight} : ItemRect(*l, i);
      if (Count(*l) == 0) {
        RECT client;
        GetClientRect(w, &client);
        r.right = client.right;
      }
      *reinterpret_cast<RECT*>(lParam) = r;
      return 1;
    }
    case LB_SETITEMHEIGHT: {
      const int h = LOWORD(lParam);
      // The height comes from the low word and must be 1 to 255. In a list without variable rows
      // it applies to all items and the index is ignored.
      if (h <= 0 || h > 255) return LB_ERR;
      if (Variable(*l)) {
        const int i = static_cast<int>(wParam);
        if (i < 0 || i >= Count(*l)) return LB_ERR;
        l->items[static_cast<size_t>(i)].height = h;
      } else {
        l->itemHeight = h;
      }
      UpdateScroll(*l);
      Redraw(*l);
      return 0;
    }
    case LB_GETITEMHEIGHT: {
      if (Variable(*l)) {
        const int i = static_cast<int>(wParam);
        // An empty variable-height list reports the common height, as there is no item to ask.
        if (i < 0 || i >= Count(*l)) return Count(*l) == 0 ? l->itemHeight : LB_ERR;
        return l->items[static_cast<size_t>(i)].height;
      }
      return l->itemHeight;
    }
    case LB_ITEMFROMPOINT: {
      bool outside = false;
      const int i = ItemAt(*l, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, &outside);
      // Low word: the nearest item; high word: 1 when the point hit no item. The caller must test
      // the high word, since an empty list also answers item 0.
      return MAKELRESULT(static_cast<WORD>(i), outside ? 1 : 0);
    }
    case LB_SETCARETINDEX: {
      const int i = static_cast<int>(wParam);
      if (i < 0 || i >= Count(*l)) return LB_ERR;
      if (!Multiple(*l)) {
        SelectOne(*l, i);
      } else {
        l->caret = i;
        Redraw(*l);
      }
      // A zero low word asks for the item to be scrolled into view; otherwise the caret may end up
      // out of sight.
      if (!LOWORD(lParam)) EnsureVisible(*l, i);
      return 0;
    }
    case LB_GETCARETINDEX:
      return l->caret < 0 ? 0 : l->caret;
    case LB_SETANCHORINDEX:
      // A negative index is accepted and means no anchor; a shifted step is then handled as if
      // shift were up.
      if (static_cast<int>(wParam) >= Count(*l)) return LB_ERR;
      l->anchor = static_cast<int>(wParam);
      return 0;
    case LB_GETANCHORINDEX:
      return l->anchor;
    case LB_INITSTORAGE:
      l->items.reserve(l->items.size() + wParam);
      return static_cast<LRESULT>(l->items.capacity());
    case LB_SETTABSTOPS:
      return TRUE;
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

LRESULT CALLBACK ListBoxProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  return ListBoxMessage(w, message, wParam, lParam, false);
}

LRESULT CALLBACK ComboListProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  return ListBoxMessage(w, message, wParam, lParam, true);
}

}  // namespace platform::ctl
