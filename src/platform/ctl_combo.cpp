// "COMBOBOX": a selection field (an "EDIT" child, or the chosen item for CBS_DROPDOWNLIST) over a
// "ComboLBox" list, which is a child for CBS_SIMPLE and otherwise a popup that drops down below the
// field and closes on a choice, on Escape or on a click outside it. CB_* messages go to the list
// as their LB_* forms; the parent hears CBN_* notifications.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ctl_internal.h"

namespace platform::ctl {

namespace {

// Runs the combo box window: ComboBoxProc keeps one Combo per window from WM_NCCREATE to
// WM_NCDESTROY and turns input and messages into calls to Drop, CloseUp and Step. The items live
// in the list window, while the Combo records only which index the field shows; ShowSelection
// changes that index and copies the item's text to the edit or the window. While the list is
// dropped its highlight moves freely, and CloseUp either takes it as the new selection or puts it
// back. Notifications to the parent are sent in mid-operation and may destroy the window, so Drop
// and CloseUp check IsWindow before going on.
constexpr int kEditId = 1001;
constexpr int kListId = 1000;

// Per-window state, created in WM_NCCREATE. The edit stays null for CBS_DROPDOWNLIST, and much of
// the code tests it to tell that kind from the two with a text field.
struct Combo : Control {
  HWND edit = nullptr;
  HWND list = nullptr;
  bool dropped = false;
  bool focus = false;
  bool buttonDown = false;
  // Stays 0 for CBS_SIMPLE, whose window already includes the list.
  int dropHeight = 0;  // the list's height below the field
  // A minimum only: a dropped list is never narrower than the combo box window.
  int droppedWidth = 0;
  // Kept apart from the client height, because a simple combo's client area also holds the list.
  int fieldHeight = 0;
  // An index into the list, or -1 for none.
  int selection = -1;  // what the field shows (the list's highlight may differ while dropped)
};

DWORD Style(const Combo& c) {
  return static_cast<DWORD>(GetWindowLongA(c.hwnd, GWL_STYLE));
}
// The kinds are values of a two-bit field, not separate flags: CBS_DROPDOWNLIST (3) contains the
// bit of CBS_SIMPLE (1), so compare the masked value and don't test single bits.
UINT Kind(const Combo& c) {
  return Style(c) & 3;
}
bool Drops(const Combo& c) {
  return Kind(c) != CBS_SIMPLE;
}

// The extra 8 pixels surround the text. With a text height of 13 the field is 21 high, FieldRect
// takes 2 off at the top and bottom to leave 17, and Layout insets the edit by 1 more to 15.
int FieldHeight(const Combo& c) {
  return Measure(FontOf(c)).height + 8;
}

// In client coordinates; empty for a simple combo, so PtInRect can't hit it.
RECT ButtonRect(const Combo& c) {
  RECT client;
  GetClientRect(c.hwnd, &client);
  if (!Drops(c)) return {0, 0, 0, 0};
  const int w = GetSystemMetrics(SM_CXVSCROLL);
  return {client.right - 2 - w, 2, client.right - 2, c.fieldHeight - 2};
}

RECT FieldRect(const Combo& c) {
  RECT client;
  GetClientRect(c.hwnd, &client);
  RECT r{2, 2, client.right - 2, c.fieldHeight - 2};
  if (Drops(c)) r.right = ButtonRect(c).left;
  return r;
}

// LB_ERR and CB_ERR are both -1, so list results go back to callers of CB_* messages without
// translation.
LRESULT ToList(const Combo& c, UINT message, WPARAM wParam, LPARAM lParam) {
  return c.list ? SendMessageA(c.list, message, wParam, lParam) : CB_ERR;
}

// Gives an empty string for index -1 and for an index the list rejects, so callers needn't check
// the selection first.
std::string ItemText(const Combo& c, int index) {
  if (index < 0) return {};
  const LRESULT n = ToList(c, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (n < 0) return {};
  // An owner-drawn list without strings answers LB_GETTEXT with the item's data value instead of
  // text, so the buffer has room for a ULONG_PTR beyond the reported length.
  std::string t(static_cast<size_t>(n) + sizeof(ULONG_PTR) + 1, '\0');
  ToList(c, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(t.data()));
  t.resize(std::strlen(t.c_str()));
  return t;
}

// The field follows the selection: the edit's text, or a repaint of the chosen item.
void ShowSelection(Combo& c, int index) {
  // Set first, since changing the edit's text below can notify the parent, which may then ask for
  // the selection.
  c.selection = index;
  if (c.edit) {
    const std::string text = ItemText(c, index);
    SetWindowTextA(c.edit, text.c_str());
    if (c.focus) SendMessageA(c.edit, EM_SETSEL, 0, -1);
  } else {
    // Goes straight to DefWindowProcA because this class's own WM_SETTEXT returns CB_ERR when
    // there is no edit.
    DefWindowProcA(c.hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(ItemText(c, index).c_str()));
  }
  InvalidateRect(c.hwnd, nullptr, FALSE);
}

// Opens the list with the current selection highlighted. Does nothing for a simple combo or when
// already open.
void Drop(Combo& c) {
  if (c.dropped || !Drops(c) || !c.list) return;
  HWND self = c.hwnd;
  // Sent before anything is measured, so a parent that fills the list in its CBN_DROPDOWN handler
  // gets a height that fits the new items.
  CommandParent(self, CBN_DROPDOWN);
  if (!IsWindow(self)) return;
  RECT r;
  GetWindowRect(self, &r);
  const int width = std::max<int>(r.right - r.left, c.droppedWidth);
  int height = c.dropHeight;
  // Without CBS_NOINTEGRALHEIGHT the list shows whole items only.
  const int item = static_cast<int>(ToList(c, LB_GETITEMHEIGHT, 0, 0));
  const int count = static_cast<int>(ToList(c, LB_GETCOUNT, 0, 0));
  if (item > 0) {
    // An empty list still gets room for one row. The 2 is the space beyond the rows.
    const int wanted = std::max(1, count) * item + 2;
    height = std::min(height, wanted);
    // Rounds down to whole rows, but keeps at least one. With 16-pixel items, 5 items and a
    // dropHeight of 60, wanted is 82, the height is cut to 60, and 58 / 16 gives 3 rows, so the
    // list is 50 high.
    if (!(Style(c) & CBS_NOINTEGRALHEIGHT)) height = std::max(item, (height - 2) / item * item) + 2;
  }
  // Below the field, or above it when the screen ends.
  int y = r.bottom;
  // Moves above only if the whole list fits there; otherwise it stays below, even if it runs past
  // the screen's edge.
  if (y + height > GetSystemMetrics(SM_CYSCREEN) && r.top - height >= 0) y = r.top - height;
  // Set before the highlight is moved, so that ComboListSelected treats any change from here on as
  // a highlight and not as a choice.
  c.dropped = true;
  ToList(c, LB_SETCURSEL, static_cast<WPARAM>(c.selection), 0);
  SetWindowPos(c.list, HWND_TOPMOST, r.left, y, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  // With the capture, the list also receives clicks made outside it.
  SetCapture(c.list);
  InvalidateRect(self, nullptr, FALSE);
}

// Closes the list. With chosen set, the highlighted item becomes the selection; otherwise the
// highlight returns to the old selection and the field is left alone.
void CloseUp(Combo& c, bool chosen) {
  if (!c.dropped) return;
  HWND self = c.hwnd;
  // Cleared before the capture is released and the list hidden, so a nested call caused by either
  // returns at the check above.
  c.dropped = false;
  // The list held the capture, so the button's release may never have reached this window to clear
  // this.
  c.buttonDown = false;
  if (GetCapture() == c.list) ReleaseCapture();
  SetWindowPos(c.list, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(self, nullptr, FALSE);
  // Read before the parent is notified, so that the choice is the one in effect when the list
  // closed.
  const int now = static_cast<int>(ToList(c, LB_GETCURSEL, 0, 0));
  if (chosen) {
    const bool changed = now != c.selection;
    CommandParent(self, CBN_SELENDOK);
    if (!IsWindow(self)) return;
    CommandParent(self, CBN_CLOSEUP);
    if (!IsWindow(self)) return;
    // CBN_SELCHANGE comes after CBN_SELENDOK and CBN_CLOSEUP, and only for a different item.
    // ShowSelection runs first so that the handler reads the new selection.
    if (changed) {
      ShowSelection(c, now);
      CommandParent(self, CBN_SELCHANGE);
    }
  } else {
    ToList(c, LB_SETCURSEL, static_cast<WPARAM>(c.selection), 0);
    CommandParent(self, CBN_SELENDCANCEL);
    if (!IsWindow(self)) return;
    CommandParent(self, CBN_CLOSEUP);
  }
}

// A keyboard step through the items while the list is closed (or always, in a simple combo).
void Step(Combo& c, int delta, bool absolute) {
  const int count = static_cast<int>(ToList(c, LB_GETCOUNT, 0, 0));
  // Also keeps std::clamp valid, since its upper bound would be -1 for an empty list.
  if (count == 0) return;
  const int from = c.dropped ? static_cast<int>(ToList(c, LB_GETCURSEL, 0, 0)) : c.selection;
  // With nothing selected, a relative step of any size lands on item 0. Steps past an end stop
  // there: from 7 of 10 items, a step of 8 gives 15, cut to 9.
  const int to = std::clamp(absolute ? delta : (from < 0 ? 0 : from + delta), 0, count - 1);
  if (c.dropped) {
    ToList(c, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
    return;
  }
  // At either end of the list the target equals the selection, so a repeated key sends no further
  // notifications.
  if (to == c.selection) return;
  ToList(c, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
  ShowSelection(c, to);
  CommandParent(c.hwnd, CBN_SELCHANGE);
}

// Draws the frame and the button, and the chosen item when there is no edit; an edit paints its
// own text.
void Paint(Combo& c, HDC dc, const RECT& client) {
  HWND w = c.hwnd;
  SelectObject(dc, FontOf(c));
  HBRUSH back = ParentBrush(w, dc, c.edit ? WM_CTLCOLOREDIT : WM_CTLCOLORLISTBOX);
  FillRect(dc, &client, GetSysColorBrush(COLOR_3DFACE));
  RECT frame{0, 0, client.right, c.fieldHeight};
  FillRect(dc, &frame, back);
  DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);
  if (Drops(c)) {
    RECT b = ButtonRect(c);
    DrawFrameControl(dc, &b, DFC_SCROLL,
                     DFCS_SCROLLCOMBOBOX | (c.buttonDown ? DFCS_PUSHED | DFCS_FLAT : 0) |
                         (IsWindowEnabled(w) ? 0 : DFCS_INACTIVE));
  }
  if (c.edit) return;
  RECT field = FieldRect(c);
  InflateRect(&field, -1, -1);
  const DWORD style = Style(c);
  // While the list is open the highlight is shown there, so the field is drawn plain.
  const bool highlight = c.focus && !c.dropped;
  if (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) {
    // With no selection the data is 0 and the itemID below becomes -1 as a UINT, the usual sign of
    // an empty field to an owner-draw parent.
    ULONG_PTR data = c.selection >= 0 ? static_cast<ULONG_PTR>(ToList(c, LB_GETITEMDATA, static_cast<WPARAM>(c.selection), 0)) : 0;
    DRAWITEMSTRUCT di{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(w)), static_cast<UINT>(c.selection), ODA_DRAWENTIRE,
                      static_cast<UINT>(ODS_COMBOBOXEDIT | (highlight ? ODS_SELECTED | ODS_FOCUS : 0) |
                                        (IsWindowEnabled(w) ? 0 : ODS_DISABLED)),
                      w, dc, field, data};
    SendMessageA(GetParent(w), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
    return;
  }
  if (highlight) {
    FillRect(dc, &field, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  } else if (!IsWindowEnabled(w)) {
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  }
  SetBkMode(dc, TRANSPARENT);
  RECT text = field;
  text.left += 2;
  const std::string label = ItemText(c, c.selection);
  DrawTextA(dc, label.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  if (highlight) DrawFocusRect(dc, &field);
}

// Places the children from fieldHeight, so it must run again whenever that changes. A drop-down
// list is left out because Drop positions it each time in screen coordinates.
void Layout(Combo& c) {
  RECT client;
  GetClientRect(c.hwnd, &client);
  const RECT field = FieldRect(c);
  if (c.edit)
    MoveWindow(c.edit, field.left + 1, field.top + 1, field.right - field.left - 2, field.bottom - field.top - 2, TRUE);
  if (c.list && !Drops(c))
    MoveWindow(c.list, 0, c.fieldHeight, client.right, std::max(0, static_cast<int>(client.bottom) - c.fieldHeight), TRUE);
}

}  // namespace

// Takes a new highlight from the list. When closed, as a simple combo always is, this is at once a
// choice.
void ComboListSelected(HWND combo, int index) {
  auto* c = StateOf<Combo>(combo);
  if (!c) return;
  if (c->dropped) return;  // the highlight moves; the choice comes when the list closes
  if (index == c->selection) return;
  ShowSelection(*c, index);
  CommandParent(combo, CBN_SELCHANGE);
}

// Ends a dropped list from the list's side; does nothing if it is already closed.
void ComboListDone(HWND combo, bool chosen) {
  if (auto* c = StateOf<Combo>(combo)) CloseUp(*c, chosen);
}

LRESULT CALLBACK ComboBoxProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* c = StateOf<Combo>(w);
  if (message == WM_NCCREATE) {
    Attach(w, new Combo);
    // Scroll bar styles belong to the list, not to the combo box's own frame.
    SetWindowLongA(w, GWL_STYLE, GetWindowLongA(w, GWL_STYLE) & ~(WS_VSCROLL | WS_HSCROLL));
    return DefWindowProcA(w, message, wParam, lParam);
  }
  if (!c) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  // WM_SETFONT is kept from the shared handler because the font must also reach both children and
  // changes the field's height.
  if (message != WM_SETFONT && CommonMessage(c, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCDESTROY: {
      HWND list = c->list;
      // Cleared before the list is destroyed, so a message arriving meanwhile gets CB_ERR from
      // ToList and isn't sent to a dying window.
      c->list = nullptr;
      // A popup list is owned by the combo box, not its child, and may already be gone by now,
      // hence IsWindow. A simple combo's list is a child and goes with its parent.
      if (list && IsWindow(list) && Drops(*c)) DestroyWindow(list);
      Detach(w);
      return 0;
    }
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      const DWORD style = static_cast<DWORD>(cs->style);
      // Must come first: dropHeight and the window's final height are both derived from it.
      c->fieldHeight = FieldHeight(*c);
      // List styles follow the combo box's.
      DWORD listStyle = WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
      if (style & CBS_SORT) listStyle |= LBS_SORT;
      if (style & CBS_OWNERDRAWFIXED) listStyle |= LBS_OWNERDRAWFIXED;
      if (style & CBS_OWNERDRAWVARIABLE) listStyle |= LBS_OWNERDRAWVARIABLE;
      if (style & CBS_HASSTRINGS) listStyle |= LBS_HASSTRINGS;
      if (style & CBS_DISABLENOSCROLL) listStyle |= LBS_DISABLENOSCROLL;
      if ((style & 3) == CBS_SIMPLE) {
        c->list = CreateWindowExA(WS_EX_CLIENTEDGE, "ComboLBox", "", WS_CHILD | WS_VISIBLE | listStyle, 0, 0, 0, 0, w,
                                  reinterpret_cast<HMENU>(kListId), nullptr, w);
      } else {
        // The height given at creation covers field and list together. Created 120 high with a
        // 21-pixel field, the list gets up to 99 and the window shrinks to 21. The lower bound
        // leaves room for one line of text.
        c->dropHeight = std::max(cs->cy - c->fieldHeight, Measure(FontOf(*c)).height + 2);
        c->list = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "ComboLBox", "", WS_POPUP | WS_BORDER | listStyle, 0,
                                  0, 0, 0, w, reinterpret_cast<HMENU>(kListId), nullptr, w);
        // The window is as high as its field; the list's height is kept for dropping.
        SetWindowPos(w, nullptr, 0, 0, cs->cx, c->fieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      // Returning -1 from WM_CREATE makes the creation of the combo box itself fail.
      if (!c->list) return -1;
      if ((style & 3) != CBS_DROPDOWNLIST) {
        c->edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ((style & CBS_AUTOHSCROLL) ? ES_AUTOHSCROLL : 0),
                                  0, 0, 0, 0, w, reinterpret_cast<HMENU>(kEditId), nullptr, nullptr);
        if (!c->edit) return -1;
      }
      // Needed even though the resize above may already have run Layout through WM_SIZE, since the
      // edit did not exist then.
      Layout(*c);
      return 0;
    }
    case WM_SIZE:
      Layout(*c);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_SETFONT:
      c->font = reinterpret_cast<HFONT>(wParam);
      if (c->edit) SendMessageA(c->edit, WM_SETFONT, wParam, lParam);
      if (c->list) SendMessageA(c->list, WM_SETFONT, wParam, lParam);
      // Overrides any height set earlier with CB_SETITEMHEIGHT.
      c->fieldHeight = FieldHeight(*c);
      if (Drops(*c)) {
        RECT r;
        GetWindowRect(w, &r);
        SetWindowPos(w, nullptr, 0, 0, r.right - r.left, c->fieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      Layout(*c);
      if (LOWORD(lParam)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { Paint(*c, dc, client); });
    // Paint fills the whole client area, so erasing first would only add flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_SETTEXT:
      if (c->edit) {
        // The edit goes first: an EN_CHANGE it raises clears the window's own stored text, which
        // DefWindowProcA then sets.
        SetWindowTextA(c->edit, lParam ? reinterpret_cast<LPCSTR>(lParam) : "");
        return DefWindowProcA(w, message, wParam, lParam);
      }
      return CB_ERR;
    case WM_GETTEXT:
      if (c->edit) return SendMessageA(c->edit, WM_GETTEXT, wParam, lParam);
      return CopyOut(ItemText(*c, c->selection), reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      if (c->edit) return SendMessageA(c->edit, WM_GETTEXTLENGTH, 0, 0);
      return static_cast<LRESULT>(ItemText(*c, c->selection).size());
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      // Null when the question isn't about a particular message.
      auto* msg = reinterpret_cast<MSG*>(lParam);
      // While dropped, Enter and Escape belong to the combo box.
      if (c->dropped && msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
        code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETFOCUS:
      c->focus = true;
      if (c->edit) {
        SetFocus(c->edit);
        SendMessageA(c->edit, EM_SETSEL, 0, -1);
      }
      InvalidateRect(w, nullptr, FALSE);
      CommandParent(w, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS: {
      HWND to = reinterpret_cast<HWND>(wParam);
      // Focus passing to the edit or the list stays within the combo box. WM_SETFOCUS itself
      // causes this by handing the focus to the edit.
      if (to && (to == c->edit || to == c->list)) return 0;
      c->focus = false;
      if (c->dropped) CloseUp(*c, false);
      if (!IsWindow(w)) return 0;
      InvalidateRect(w, nullptr, FALSE);
      CommandParent(w, CBN_KILLFOCUS);
      return 0;
    }
    case WM_COMMAND:
      // From the edit field.
      if (c->edit && reinterpret_cast<HWND>(lParam) == c->edit) {
        switch (HIWORD(wParam)) {
          case EN_CHANGE:
            // Typing makes the window's own stored text out of date, so it is dropped; WM_GETTEXT
            // asks the edit instead.
            DefWindowProcA(w, WM_SETTEXT, 0, 0);
            CommandParent(w, CBN_EDITCHANGE);
            break;
          case EN_UPDATE:
            CommandParent(w, CBN_EDITUPDATE);
            break;
          case EN_KILLFOCUS: {
            HWND to = GetFocus();
            // The edit's counterpart of WM_KILLFOCUS. The test of c->focus keeps the parent from
            // getting CBN_KILLFOCUS twice for one loss.
            if (to != w && to != c->list && c->focus) {
              c->focus = false;
              if (c->dropped) CloseUp(*c, false);
              if (IsWindow(w)) CommandParent(w, CBN_KILLFOCUS);
            }
            break;
          }
          default:
            break;
        }
      }
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      const bool alt = message == WM_SYSKEYDOWN;
      // F4 and Alt+Up or Alt+Down toggle the list, and closing it this way accepts the highlight.
      // Alt+F4 is excluded so that it still reaches DefWindowProcA.
      if ((wParam == VK_F4 && !alt) || (alt && (wParam == VK_DOWN || wParam == VK_UP))) {
        if (c->dropped)
          CloseUp(*c, true);
        else
          Drop(*c);
        return 0;
      }
      if (alt) return DefWindowProcA(w, message, wParam, lParam);
      switch (wParam) {
        case VK_UP:
          Step(*c, -1, false);
          return 0;
        case VK_DOWN:
          Step(*c, 1, false);
          return 0;
        case VK_PRIOR:
          Step(*c, -8, false);
          return 0;
        case VK_NEXT:
          Step(*c, 8, false);
          return 0;
        case VK_HOME:
          // With an edit, Home and End are left to its caret.
          if (!c->edit) Step(*c, 0, true);
          return 0;
        case VK_END:
          if (!c->edit) Step(*c, static_cast<int>(ToList(*c, LB_GETCOUNT, 0, 0)) - 1, true);
          return 0;
        case VK_RETURN:
          if (c->dropped) CloseUp(*c, true);
          return 0;
        case VK_ESCAPE:
          if (c->dropped) CloseUp(*c, false);
          return 0;
        default:
          return 0;
      }
    }
    case WM_CHAR:
      if (!c->edit && wParam >= 32) {
        // Type-ahead in the list.
        const char key[2] = {static_cast<char>(wParam), 0};
        const int from = c->dropped ? static_cast<int>(ToList(*c, LB_GETCURSEL, 0, 0)) : c->selection;
        // The search starts after the given item and wraps round, so repeating a letter cycles
        // through its matches. With "Apple", "Avocado" and "Pear" and item 0 selected, "a" finds
        // 1, then 0 again. A start of -1 searches from the top.
        const int found = static_cast<int>(ToList(*c, LB_FINDSTRING, static_cast<WPARAM>(from), reinterpret_cast<LPARAM>(key)));
        if (found >= 0) Step(*c, found, true);
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!c->focus) SetFocus(c->edit ? c->edit : w);
      if (!IsWindow(w)) return 0;
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const RECT button = ButtonRect(*c);
      // Without an edit the whole field acts as the button. A click while the list is open cancels
      // it.
      if (Drops(*c) && (PtInRect(&button, p) || !c->edit)) {
        if (c->dropped) {
          CloseUp(*c, false);
        } else {
          // Set before Drop, whose repaint then shows the button pushed.
          c->buttonDown = true;
          Drop(*c);
        }
      }
      return 0;
    }
    case WM_LBUTTONUP:
      c->buttonDown = false;
      InvalidateRect(w, nullptr, FALSE);
      return 0;
    case WM_MOUSEWHEEL:
      // Only the wheel's direction counts: one item per message, however large the delta.
      if (!c->dropped) Step(*c, GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? -1 : 1, false);
      return 0;
    case WM_ENABLE:
      if (c->edit) EnableWindow(c->edit, static_cast<BOOL>(wParam));
      if (c->list && !Drops(*c)) EnableWindow(c->list, static_cast<BOOL>(wParam));
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    // The list sends its owner-draw messages to the combo box, which passes them unchanged to the
    // parent that can answer them.
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
    case WM_COMPAREITEM:
    case WM_DELETEITEM:
      return SendMessageA(GetParent(w), message, wParam, lParam);
    case CB_ADDSTRING:
      return ToList(*c, LB_ADDSTRING, wParam, lParam);
    case CB_INSERTSTRING:
      return ToList(*c, LB_INSERTSTRING, wParam, lParam);
    case CB_DELETESTRING: {
      const LRESULT r = ToList(*c, LB_DELETESTRING, wParam, lParam);
      // Keeps the index on the same item after a deletion. With item 4 selected, deleting 2 makes
      // it 3, deleting 4 makes it -1, and deleting 6 changes nothing.
      if (r >= 0 && static_cast<int>(wParam) <= c->selection) {
        c->selection = static_cast<int>(wParam) == c->selection ? -1 : c->selection - 1;
        InvalidateRect(w, nullptr, FALSE);
      }
      return r;
    }
    case CB_RESETCONTENT:
      ToList(*c, LB_RESETCONTENT, 0, 0);
      c->selection = -1;
      if (c->edit) SetWindowTextA(c->edit, "");
      InvalidateRect(w, nullptr, FALSE);
      return CB_OKAY;
    case CB_GETCOUNT:
      return ToList(*c, LB_GETCOUNT, 0, 0);
    case CB_GETCURSEL:
      return c->selection;
    case CB_SETCURSEL: {
      const int count = static_cast<int>(ToList(*c, LB_GETCOUNT, 0, 0));
      // The cast through LONG turns a 32-bit 0xFFFFFFFF into -1 where WPARAM is 64 bits wide.
      int i = static_cast<int>(static_cast<LONG>(wParam));
      // An index out of range clears the selection. The result is then CB_ERR, even when the
      // caller passed -1 on purpose. No CBN_SELCHANGE is sent for a change made by message.
      if (i < 0 || i >= count) i = -1;
      ToList(*c, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
      ShowSelection(*c, i);
      return i < 0 ? CB_ERR : i;
    }
    case CB_GETLBTEXT:
      return ToList(*c, LB_GETTEXT, wParam, lParam);
    case CB_GETLBTEXTLEN:
      return ToList(*c, LB_GETTEXTLEN, wParam, lParam);
    case CB_GETITEMDATA:
      return ToList(*c, LB_GETITEMDATA, wParam, lParam);
    case CB_SETITEMDATA:
      return ToList(*c, LB_SETITEMDATA, wParam, lParam);
    case CB_FINDSTRING:
      return ToList(*c, LB_FINDSTRING, wParam, lParam);
    case CB_FINDSTRINGEXACT:
      return ToList(*c, LB_FINDSTRINGEXACT, wParam, lParam);
    case CB_SELECTSTRING: {
      const int i = static_cast<int>(ToList(*c, LB_FINDSTRING, wParam, lParam));
      // When nothing matches, the present selection stays.
      if (i < 0) return CB_ERR;
      ToList(*c, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
      ShowSelection(*c, i);
      return i;
    }
    case CB_SETITEMHEIGHT:
      // Item -1 means the field. The 6 is the frame and inset around the edit, so a height of 15
      // gives a field of 21; CB_GETITEMHEIGHT takes the same 6 off again.
      if (static_cast<LONG>(wParam) == -1) {
        c->fieldHeight = LOWORD(lParam) + 6;
        Layout(*c);
        InvalidateRect(w, nullptr, TRUE);
        return 0;
      }
      return ToList(*c, LB_SETITEMHEIGHT, wParam, lParam);
    case CB_GETITEMHEIGHT:
      if (static_cast<LONG>(wParam) == -1) return c->fieldHeight - 6;
      return ToList(*c, LB_GETITEMHEIGHT, wParam, 0);
    case CB_SHOWDROPDOWN:
      if (wParam)
        Drop(*c);
      else
        CloseUp(*c, false);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return c->dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return CB_ERR;
      GetWindowRect(w, r);
      // Uses the full height kept for the list, not the one Drop may have cut to fit the items. A
      // window from 200 to 221 with a dropHeight of 99 reports a bottom of 320.
      r->bottom += c->dropHeight;
      return TRUE;
    }
    case CB_SETDROPPEDWIDTH:
      c->droppedWidth = static_cast<int>(wParam);
      return c->droppedWidth;
    case CB_GETDROPPEDWIDTH: {
      RECT r;
      GetWindowRect(w, &r);
      return std::max<int>(c->droppedWidth, r.right - r.left);
    }
    case CB_GETTOPINDEX:
      return ToList(*c, LB_GETTOPINDEX, 0, 0);
    case CB_SETTOPINDEX:
      return ToList(*c, LB_SETTOPINDEX, wParam, 0);
    case CB_LIMITTEXT:
      if (c->edit) SendMessageA(c->edit, EM_LIMITTEXT, wParam, 0);
      return TRUE;
    case CB_GETEDITSEL:
      return c->edit ? SendMessageA(c->edit, EM_GETSEL, wParam, lParam) : CB_ERR;
    case CB_SETEDITSEL:
      if (!c->edit) return CB_ERR;
      // The sign extension turns 0xFFFF into -1, which has a special meaning to EM_SETSEL: a start
      // of 0 with an end of -1 selects the whole text.
      SendMessageA(c->edit, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lParam))),
                   static_cast<LPARAM>(static_cast<short>(HIWORD(lParam))));
      return TRUE;
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace platform::ctl

using namespace platform::ctl;

// Fails with ERROR_INVALID_PARAMETER for a null info or a window of another class; the state isn't
// read until the class name has matched.
BOOL GetComboBoxInfo(HWND combo, PCOMBOBOXINFO info) {
  auto* c = StateOf<Combo>(combo);
  // A longer class name is cut to 15 characters, still more than "COMBOBOX" has, so it can't match
  // by truncation.
  char cls[16];
  if (!info || !GetClassNameA(combo, cls, sizeof cls) || strcasecmp(cls, "COMBOBOX") != 0 || !c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcItem = FieldRect(*c);
  info->rcButton = ButtonRect(*c);
  info->stateButton = c->buttonDown ? STATE_SYSTEM_PRESSED : (Drops(*c) ? 0 : STATE_SYSTEM_INVISIBLE);
  info->hwndCombo = combo;
  // Without an edit the combo box draws the item itself and so reports its own handle.
  info->hwndItem = c->edit ? c->edit : combo;
  info->hwndList = c->list;
  return TRUE;
}
