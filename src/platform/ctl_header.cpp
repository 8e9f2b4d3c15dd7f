// "SysHeader32": column headers with texts, images and sort marks, hit tests, layout, clicks and
// divider tracking with HDN_* notifications, owner-drawn and custom-drawn items.
#include <platform/commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ctl_internal.h"

namespace platform::ctl {

namespace {

// Implements the window procedure of a column header control, with its state kept in a per-window
// structure that is attached on WM_NCCREATE and detached on WM_NCDESTROY. Items are stored by
// index, while a separate order value decides where each is drawn, so painting, hit testing and
// layout all walk the sorted index list. A mouse press is resolved by the hit test into either a
// divider drag or a pressed button, and capture holds that state until release or loss of capture.
// Width changes from dragging and item changes by message share one path that asks the parent
// first. Parent handlers run synchronously and may destroy the window, so code that continues
// after a notification checks the window again.
constexpr int kDividerGrab = 5;
constexpr UINT kOdtHeader = 100;

struct HeaderItem {
  int width = 50;
  std::string text;
  int fmt = HDF_LEFT | HDF_STRING;
  LPARAM lParam = 0;
  int image = -1;
  // Zero-based display position, separate from the item's index in the vector. Insert and delete
  // shift the other items' values to make room or close the gap.
  int order = 0;
};

// State of one header window. pressed and tracking hold item indexes, not display positions, and
// -1 means none.
struct Header : Control {
  std::vector<HeaderItem> items;
  HIMAGELIST images = nullptr;
  int pressed = -1;
  int tracking = -1;  // the item whose divider is dragged
  // Client x of the button press. Together with trackWidth it lets each mouse move compute the
  // width from the start of the drag, so rounding or clamping in earlier moves never accumulates.
  int trackStart = 0;
  int trackWidth = 0;
  bool moved = false;
};

DWORD Style(const Header& h) {
  return static_cast<DWORD>(GetWindowLongA(h.hwnd, GWL_STYLE));
}

int Count(const Header& h) {
  return static_cast<int>(h.items.size());
}

// Items in display order.
std::vector<int> Order(const Header& h) {
  std::vector<int> order(h.items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // The sort is stable, so items with equal order values keep their index order. Orders {2, 0, 1}
  // give the index list {1, 2, 0}.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return h.items[static_cast<size_t>(a)].order < h.items[static_cast<size_t>(b)].order;
  });
  return order;
}

// Adds up the widths of the items displayed before this one. The right edge is not clipped to the
// client area, and an index that is not found gives an empty rectangle.
RECT ItemRect(const Header& h, int index) {
  RECT client;
  GetClientRect(h.hwnd, &client);
  int x = 0;
  for (int i : Order(h)) {
    const int w = std::max(0, h.items[static_cast<size_t>(i)].width);
    if (i == index) return {x, 0, x + w, client.bottom};
    x += w;
  }
  return {0, 0, 0, 0};
}

int HeaderHeight(const Header& h) {
  return Measure(FontOf(h)).height + 7;
}

// Sends an HDN_* code through the NMHDR at the start of the structure and returns the parent's
// answer. For the codes that ask permission, callers treat nonzero as a refusal.
LRESULT Notify(Header& h, UINT code, int item, HDITEMA* pitem, int button = 0) {
  NMHEADERA nm{};
  nm.iItem = item;
  nm.iButton = button;
  nm.pitem = pitem;
  return NotifyParent(h.hwnd, code, &nm.hdr);
}

// Writes only the fields selected by the caller's mask and leaves the others untouched.
void Fill(const HeaderItem& item, HDITEMA* out) {
  const UINT mask = out->mask;
  if (mask & HDI_WIDTH) out->cxy = item.width;
  if (mask & HDI_TEXT) CopyOut(item.text, out->pszText, out->cchTextMax);
  if (mask & HDI_FORMAT) out->fmt = item.fmt;
  if (mask & HDI_LPARAM) out->lParam = item.lParam;
  if (mask & HDI_IMAGE) out->iImage = item.image;
  if (mask & HDI_ORDER) out->iOrder = item.order;
}

void Apply(HeaderItem* item, const HDITEMA& in) {
  if (in.mask & HDI_WIDTH) item->width = in.cxy;
  // The text is copied into the item, so the caller's buffer need not outlive the call.
  // LPSTR_TEXTCALLBACKA is a marker value rather than a readable pointer, and it must be ruled out
  // before the copy; the old text then stays.
  if ((in.mask & HDI_TEXT) && in.pszText && in.pszText != LPSTR_TEXTCALLBACKA) item->text = in.pszText;
  if (in.mask & HDI_FORMAT) item->fmt = in.fmt;
  if (in.mask & HDI_LPARAM) item->lParam = in.lParam;
  if (in.mask & HDI_IMAGE) item->image = in.iImage;
}

// Changes an item with HDN_ITEMCHANGING (which may refuse) and HDN_ITEMCHANGED.
bool Change(Header& h, int index, const HDITEMA& change) {
  HWND self = h.hwnd;
  // The parent gets a copy, so edits it makes to the structure do not alter what is applied below.
  HDITEMA copy = change;
  if (Notify(h, HDN_ITEMCHANGINGA, index, &copy)) return false;
  // The handler may have destroyed the window or deleted items, so both are checked before the
  // vector is indexed.
  if (!IsWindow(self) || index >= Count(h)) return false;
  Apply(&h.items[static_cast<size_t>(index)], change);
  InvalidateRect(self, nullptr, TRUE);
  copy = change;
  Notify(h, HDN_ITEMCHANGEDA, index, &copy);
  return true;
}

UINT HitTest(const Header& h, POINT p, int* item) {
  RECT client;
  GetClientRect(h.hwnd, &client);
  *item = -1;
  if (p.y < 0) return HHT_ABOVE;
  if (p.y >= client.bottom) return HHT_BELOW;
  if (p.x < 0) return HHT_TOLEFT;
  const std::vector<int> order = Order(h);
  // Dividers first: the right edge of each item, the last one's too.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const RECT r = ItemRect(h, *it);
    // The zone reaches to both sides of the edge. For a first item 50 wide, x from 45 to 54 is the
    // divider and x = 10 falls through to the header test.
    if (p.x >= r.right - kDividerGrab && p.x < r.right + kDividerGrab) {
      *item = *it;
      return r.right - r.left == 0 ? HHT_ONDIVOPEN : HHT_ONDIVIDER;
    }
  }
  for (int i : order) {
    const RECT r = ItemRect(h, i);
    if (p.x >= r.left && p.x < r.right) {
      *item = i;
      return HHT_ONHEADER;
    }
  }
  if (p.x >= client.right) return HHT_TORIGHT;
  return HHT_NOWHERE;
}

void PaintItem(Header& h, HDC dc, int index, const RECT& r) {
  const HeaderItem& item = h.items[static_cast<size_t>(index)];
  const bool pressed = h.pressed == index && (Style(h) & HDS_BUTTONS);
  if (item.fmt & HDF_OWNERDRAW) {
    // Owner-drawn items are left wholly to the parent, which receives the item index and its
    // lParam; none of the default drawing below runs.
    DRAWITEMSTRUCT di{kOdtHeader, static_cast<UINT>(GetDlgCtrlID(h.hwnd)), static_cast<UINT>(index), ODA_DRAWENTIRE,
                      pressed ? static_cast<UINT>(ODS_SELECTED) : 0u, h.hwnd, dc, r, static_cast<ULONG_PTR>(item.lParam)};
    SendMessageA(GetParent(h.hwnd), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
    return;
  }
  RECT cell = r;
  FillRect(dc, &cell, GetSysColorBrush(COLOR_3DFACE));
  if (Style(h) & HDS_FLAT) {
    RECT line{cell.right - 1, cell.top + 2, cell.right, cell.bottom - 2};
    FillRect(dc, &line, GetSysColorBrush(COLOR_3DSHADOW));
  } else {
    DrawEdge(dc, &cell, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_SOFT);
  }
  RECT text = r;
  InflateRect(&text, -6, 0);
  if (pressed) OffsetRect(&text, 1, 1);
  if ((item.fmt & HDF_IMAGE) && h.images && item.image >= 0) {
    int cx = 0, cy = 0;
    ImageList_GetIconSize(h.images, &cx, &cy);
    ImageList_Draw(h.images, item.image, dc, text.left, (r.top + r.bottom - cy) / 2, ILD_TRANSPARENT);
    // The text starts after the image plus a gap of 4, so the two do not overlap.
    text.left += cx + 4;
  }
  const bool sortMark = (item.fmt & (HDF_SORTUP | HDF_SORTDOWN)) != 0;
  // Reserves room for the triangle. With an unpressed item whose right edge is 100, the text area
  // ends at 94, then at 82, and the mark is centred at 88, spanning 84 to 92.
  if (sortMark) text.right -= 12;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(IsWindowEnabled(h.hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  UINT format = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
  // fmt also carries image, string and sort flags, so the justification bits are masked out before
  // comparing. Left alignment needs no flag.
  if ((item.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT) format |= DT_RIGHT;
  if ((item.fmt & HDF_JUSTIFYMASK) == HDF_CENTER) format |= DT_CENTER;
  if (item.fmt & HDF_STRING) DrawTextA(dc, item.text.c_str(), -1, &text, format);
  if (sortMark) {
    // A small triangle at the right: up for ascending, down for descending.
    const int cx = text.right + 6, cy = (r.top + r.bottom) / 2;
    const bool up = (item.fmt & HDF_SORTUP) != 0;
    const POINT tri[3] = {{cx - 4, up ? cy + 2 : cy - 2}, {cx + 4, up ? cy + 2 : cy - 2}, {cx, up ? cy - 2 : cy + 2}};
    // System brushes and stock pens must not be deleted, so the old objects are only selected
    // back.
    HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_3DSHADOW));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Polygon(dc, tri, 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  }
}

void Paint(Header& h, HDC dc, const RECT& client) {
  SelectObject(dc, FontOf(h));
  HWND self = h.hwnd;
  NMCUSTOMDRAW cd{};
  cd.dwDrawStage = CDDS_PREPAINT;
  cd.hdc = dc;
  cd.rc = client;
  // The answer to this first stage governs the whole paint: skip it all, ask for a notification
  // for each item, or ask for one after painting.
  const LRESULT pre = NotifyParent(self, NM_CUSTOMDRAW, &cd.hdr);
  if (!IsWindow(self) || (pre & CDRF_SKIPDEFAULT)) return;
  FillRect(dc, &client, GetSysColorBrush(COLOR_3DFACE));
  int right = 0;
  for (int i : Order(h)) {
    const RECT r = ItemRect(h, i);
    right = r.right;
    if (pre & CDRF_NOTIFYITEMDRAW) {
      NMCUSTOMDRAW item{};
      item.dwDrawStage = CDDS_ITEMPREPAINT;
      item.hdc = dc;
      item.rc = r;
      item.dwItemSpec = static_cast<DWORD_PTR>(i);
      item.uItemState = h.pressed == i ? CDIS_SELECTED : 0;
      item.lItemlParam = h.items[static_cast<size_t>(i)].lParam;
      const LRESULT answer = NotifyParent(self, NM_CUSTOMDRAW, &item.hdr);
      if (!IsWindow(self)) return;
      // Skips only this item. right is already updated, so the filler after the last item still
      // begins at the proper place.
      if (answer & CDRF_SKIPDEFAULT) continue;
    }
    PaintItem(h, dc, i, r);
  }
  if (right < client.right && !(Style(h) & HDS_FLAT)) {
    RECT rest{right, 0, client.right, client.bottom};
    DrawEdge(dc, &rest, EDGE_RAISED, BF_RECT | BF_SOFT);
  }
  if (pre & CDRF_NOTIFYPOSTPAINT) {
    cd.dwDrawStage = CDDS_POSTPAINT;
    NotifyParent(self, NM_CUSTOMDRAW, &cd.hdr);
  }
}

}  // namespace

LRESULT CALLBACK HeaderProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* h = StateOf<Header>(w);
  if (message == WM_NCCREATE) {
    Attach(w, new Header);
    return DefWindowProcA(w, message, wParam, lParam);
  }
  if (!h) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  // Shared messages are handled first, so the switch below sees only what CommonMessage did not
  // take.
  if (CommonMessage(h, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCDESTROY:
      Detach(w);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { Paint(*h, dc, client); });
    case WM_ERASEBKGND:
      // Reports the background as erased because Paint fills it itself, which avoids a flash
      // between erasing and drawing.
      return 1;
    case WM_SETCURSOR: {
      POINT p;
      // WM_SETCURSOR carries no mouse position, so it is fetched and converted to client
      // coordinates for the hit test.
      GetCursorPos(&p);
      ScreenToClient(w, &p);
      int item;
      const UINT hit = HitTest(*h, p, &item);
      if (hit == HHT_ONDIVIDER || hit == HHT_ONDIVOPEN) {
        SetCursor(LoadCursorA(nullptr, IDC_SIZEWE));
        return TRUE;
      }
      return DefWindowProcA(w, message, wParam, lParam);
    }
    case WM_LBUTTONDOWN: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      int item;
      const UINT hit = HitTest(*h, p, &item);
      if ((hit == HHT_ONDIVIDER || hit == HHT_ONDIVOPEN) && item >= 0) {
        HDITEMA info{};
        info.mask = HDI_WIDTH;
        info.cxy = h->items[static_cast<size_t>(item)].width;
        if (Notify(*h, HDN_BEGINTRACKA, item, &info, 0)) return 0;  // refused
        if (!IsWindow(w)) return 0;
        h->tracking = item;
        h->trackStart = p.x;
        h->trackWidth = h->items[static_cast<size_t>(item)].width;
        SetCapture(w);
      } else if (hit == HHT_ONHEADER && (GetWindowLongA(w, GWL_STYLE) & HDS_BUTTONS)) {
        h->pressed = item;
        h->moved = false;
        SetCapture(w);
        InvalidateRect(w, nullptr, FALSE);
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      // Without capture no drag is in progress, and the move is ignored.
      if (h->tracking < 0 || GetCapture() != w) return 0;
      // A 50 wide item grabbed at x = 48 and moved to x = 78 becomes 80 wide. Captured moves can
      // report negative x, so the result is clamped at 0.
      const int width = std::max(0, h->trackWidth + GET_X_LPARAM(lParam) - h->trackStart);
      HDITEMA info{};
      info.mask = HDI_WIDTH;
      info.cxy = width;
      // With HDS_FULLDRAG each move changes the stored width, subject to the parent's consent.
      // Otherwise the parent is only told, and the width is stored on release.
      if (GetWindowLongA(w, GWL_STYLE) & HDS_FULLDRAG) {
        Change(*h, h->tracking, info);
      } else {
        Notify(*h, HDN_TRACKA, h->tracking, &info);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (h->tracking >= 0) {
        const int item = h->tracking;
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED synchronously and resets
        // the same field; the index lives on in the local copy.
        h->tracking = -1;
        if (GetCapture() == w) ReleaseCapture();
        HDITEMA info{};
        info.mask = HDI_WIDTH;
        info.cxy = std::max(0, h->trackWidth + p.x - h->trackStart);
        // A separate copy for the notification, so the width committed below is the one computed
        // from the release point.
        HDITEMA ended = info;
        Notify(*h, HDN_ENDTRACKA, item, &ended);
        if (IsWindow(w) && item < Count(*h)) Change(*h, item, info);
        return 0;
      }
      if (h->pressed >= 0) {
        const int item = h->pressed;
        h->pressed = -1;
        if (GetCapture() == w) ReleaseCapture();
        InvalidateRect(w, nullptr, FALSE);
        int under;
        // A click counts only when the button is released over the body of the item that was
        // pressed; moving onto another item or a divider cancels it.
        if (HitTest(*h, p, &under) == HHT_ONHEADER && under == item) Notify(*h, HDN_ITEMCLICKA, item, nullptr, 0);
      }
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      int item;
      const UINT hit = HitTest(*h, p, &item);
      if (hit == HHT_ONDIVIDER && item >= 0) Notify(*h, HDN_DIVIDERDBLCLICKA, item, nullptr);
      if (hit == HHT_ONHEADER && item >= 0) Notify(*h, HDN_ITEMDBLCLICKA, item, nullptr);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // lParam names the window gaining capture. When it is another window or none, a drag or
      // press is abandoned without HDN_ENDTRACKA or HDN_ITEMCLICKA.
      if (reinterpret_cast<HWND>(lParam) != w) {
        h->tracking = -1;
        if (h->pressed >= 0) {
          h->pressed = -1;
          InvalidateRect(w, nullptr, FALSE);
        }
      }
      return 0;
    case HDM_GETITEMCOUNT:
      return Count(*h);
    case HDM_INSERTITEMA: {
      auto* in = reinterpret_cast<const HDITEMA*>(lParam);
      if (!in) return -1;
      // An index past the end appends, and a negative one inserts at the front.
      int index = std::clamp(static_cast<int>(wParam), 0, Count(*h));
      HeaderItem item;
      item.order = index;
      Apply(&item, *in);
      // Runs before the insertion, so the new item's own order is not shifted. With orders {0, 1,
      // 2} and index 1, the existing items become {0, 2, 3} and the new one takes 1.
      for (auto& other : h->items)
        if (other.order >= index) ++other.order;
      h->items.insert(h->items.begin() + index, item);
      InvalidateRect(w, nullptr, TRUE);
      return index;
    }
    case HDM_DELETEITEM: {
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= Count(*h)) return FALSE;
      // Read before the erase, since it is needed afterwards to close the gap: deleting order 1
      // from {0, 1, 2} leaves {0, 1}.
      const int order = h->items[static_cast<size_t>(index)].order;
      h->items.erase(h->items.begin() + index);
      for (auto& other : h->items)
        if (other.order > order) --other.order;
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case HDM_GETITEMA: {
      const int index = static_cast<int>(wParam);
      auto* out = reinterpret_cast<HDITEMA*>(lParam);
      if (!out || index < 0 || index >= Count(*h)) return FALSE;
      Fill(h->items[static_cast<size_t>(index)], out);
      return TRUE;
    }
    case HDM_SETITEMA: {
      const int index = static_cast<int>(wParam);
      auto* in = reinterpret_cast<const HDITEMA*>(lParam);
      if (!in || index < 0 || index >= Count(*h)) return FALSE;
      // FALSE can also mean that the parent refused the change in HDN_ITEMCHANGINGA.
      return Change(*h, index, *in) ? TRUE : FALSE;
    }
    case HDM_LAYOUT: {
      auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
      if (!layout || !layout->prc || !layout->pwpos) return FALSE;
      RECT* r = layout->prc;
      // A hidden header takes no height, so the caller's rectangle keeps its full size.
      const int height = (GetWindowLongA(w, GWL_STYLE) & HDS_HIDDEN) ? 0 : HeaderHeight(*h);
      *layout->pwpos = {w, nullptr, r->left, r->top, r->right - r->left, height, SWP_NOZORDER};
      // Leaves the caller the area below the header. A rectangle from 0 to 200 with a height of 20
      // places the header at 0 and continues at 20.
      r->top += height;
      return TRUE;
    }
    case HDM_HITTEST: {
      auto* info = reinterpret_cast<HDHITTESTINFO*>(lParam);
      if (!info) return -1;
      info->flags = HitTest(*h, info->pt, &info->iItem);
      return info->iItem;
    }
    case HDM_GETITEMRECT: {
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= Count(*h) || !lParam) return FALSE;
      *reinterpret_cast<RECT*>(lParam) = ItemRect(*h, index);
      return TRUE;
    }
    case HDM_SETIMAGELIST: {
      HIMAGELIST old = h->images;
      h->images = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(w, nullptr, TRUE);
      // The previous list goes back to the caller and is not destroyed here.
      return reinterpret_cast<LRESULT>(old);
    }
    case HDM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(h->images);
    case HDM_ORDERTOINDEX: {
      const std::vector<int> order = Order(*h);
      const int at = static_cast<int>(wParam);
      // A position outside the range is returned unchanged.
      return at >= 0 && at < static_cast<int>(order.size()) ? order[static_cast<size_t>(at)] : static_cast<LRESULT>(at);
    }
    case HDM_GETORDERARRAY: {
      auto* out = reinterpret_cast<int*>(lParam);
      // wParam is the capacity of the caller's array in elements; a smaller one is refused before
      // anything is written.
      if (!out || static_cast<int>(wParam) < Count(*h)) return FALSE;
      const std::vector<int> order = Order(*h);
      std::copy(order.begin(), order.end(), out);
      return TRUE;
    }
    case HDM_SETORDERARRAY: {
      const auto* in = reinterpret_cast<const int*>(lParam);
      if (!in || static_cast<int>(wParam) != Count(*h)) return FALSE;
      // Every entry is range-checked before any order is written, so a rejected array leaves the
      // display order as it was.
      for (int k = 0; k < Count(*h); ++k) {
        if (in[k] < 0 || in[k] >= Count(*h)) return FALSE;
      }
      // The array lists item indexes from left to right. {2, 0, 1} gives item 2 order 0, item 0
      // order 1 and item 1 order 2.
      for (int k = 0; k < Count(*h); ++k) h->items[static_cast<size_t>(in[k])].order = k;
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace platform::ctl
