// Painting and background messages of subclassed windows, and the helpers they share.
#include "windows/containerpaint.h"

#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/display.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "package/definitions.h"
#include "paint/drawing.h"
#include "paint/linkhover.h"
#include "paint/skindraw.h"
#include "paint/skinhelpers.h"
#include "paint/textout.h"
#include "windows/containermouse.h"
#include "windows/skinpaint.h"
#include "windows/skinstate.h"
#include "windows/splash.h"
#include "windows/windowservices.h"

namespace {

constexpr DWORD kNavigationErrorColor = 0xFF0000;
constexpr int kScrollCompanionId = 3000;

HANDLE PaintProp(HWND window, const char* name) {
  return GetPropExt(window, name);
}

ZELSkinPtr SkinOf(const ZELContainerMessage& m) {
  return m.block ? m.block->skin : ZELSkinPtr();
}

// The skin of the window's top-level window's record; empty when that skin has no layers.
ZELSkinPtr TopSkin(HWND window) {
  const ZELWindowPtr record = ZELGetWindowParam(window);
  return record.IsSet() && SKINHasLayers(record->skin) ? record->skin : ZELSkinPtr();
}

// The program paints every class but the browser's own window; the ten control classes only
// inside a program window with a skin, a header only with a skin of its own.
bool OwnerPainted(const ZELContainerMessage& m) {
  if (ZELMessageClassIs(m, "Internet Explorer_Server")) return false;
  // A header paints its items from its own skin; without one the control draws itself, or its
  // row would stay as the surface was (black on a screen).
  if (ZELMessageClassIs(m, "SYSHEADER32")) return SkinOf(m).IsSet();
  static const char* const kControls[] = {"BUTTON",        "EDIT",          "MSCTLS_PROGRESS32", "COMBOBOX", "LISTVIEW",
                                          "SYSLISTVIEW32", "SYSTREEVIEW32", "SYSTABCONTROL32",   "TREEVIEW", "LISTBOX"};
  for (const char* name : kControls)
    if (ZELMessageClassIs(m, name)) return TopSkin(m.window).IsSet();
  return true;
}

SIZE WindowSize(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// The top-level window's skin painted behind the window, as if the window were not there.
BOOL PaintTopSkinBehind(HWND window, HDC dc) {
  HWND top = GetTopLevelWindowExt(window);
  const ZELSkinPtr skin = TopSkin(window);
  if (!top || !skin.IsSet()) return FALSE;
  RECT topRect{}, own{};
  GetWindowRect(top, &topRect);
  GetWindowRect(window, &own);
  return ZELSkinPaint(skin.get(), dc, nullptr, topRect.left - own.left, topRect.top - own.top,
                      topRect.right - topRect.left, topRect.bottom - topRect.top);
}

// Without any skin, a child's background is its parent's image behind it: the parent erases
// into the child's DC, moved to the child's place.
void PaintParentBehind(HWND window, HDC dc) {
  if (!(GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) return;
  HWND parent = GetParent(window);
  if (!parent) return;
  POINT at{0, 0};
  MapWindowPoints(window, parent, &at, 1);
  POINT old{};
  OffsetViewportOrgEx(dc, -at.x, -at.y, &old);
  SendMessageA(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  SetViewportOrgEx(dc, old.x, old.y, nullptr);
}


// A control's own state (pressed, under the cursor, focus, disabled) as its skin's state flags,
// keeping the other bits.
void TrackControlState(HWND window, ZELBASESKIN* skin) {
  DWORD flags = GetControlStateFlags(window);
  if ((flags & 0xFFFF) != 2 && (SendMessageA(window, BM_GETSTATE, 0, 0) & BST_PUSHED)) flags = (flags & ~0xFFFFu) | 2;
  skin->flags = (skin->flags & ~(0xFFFFu | SKINSTATE_FOCUS | SKINSTATE_DISABLED)) | flags;
}

bool BehaviorLook(HWND window, ZELBehaviorLook* look) {
  const ZELWindowServices services = ZELGetWindowServices();
  return services.behaviorLook && services.behaviorLook(window, look);
}

// A round rectangle of the behavior's scroll-bar style.
void ScrollBarPart(HDC dc, int top, int width, int height, DWORD fill, DWORD border, int radius) {
  ZELRoundRect part;
  part.y = top;
  part.width = width;
  for (int& corner : part.corners) corner = radius * 2;
  part.borderWidth = 1;
  part.border.color = border;
  part.fill.color = fill;
  DrawRoundRectGdip(&part, dc, height);
}

// A STATIC standing in for another window's vertical scroll bar, in that window's behavior's
// style: the track over the whole STATIC and the thumb where the real one is, lengthened by the
// system's thumb height at both ends (and 20 pixels more at the bottom).
bool PaintSimulatedScrollBar(const ZELContainerMessage& m, HDC dc, const RECT& rect) {
  HWND target = static_cast<HWND>(PaintProp(m.window, "SCROLLBAR:SIMULATE"));
  if (!target || !IsWindow(target)) return false;
  SCROLLBARINFO info{};
  info.cbSize = sizeof info;
  ZELBehaviorLook look;
  if (!GetScrollBarInfo(target, OBJID_VSCROLL, &info) || (info.rgstate[0] & STATE_SYSTEM_INVISIBLE) ||
      !BehaviorLook(target, &look))
    return true;
  PaintTopSkinBehind(m.window, dc);
  const int width = rect.right - rect.left, t = GetSystemMetrics(SM_CYVTHUMB);
  ScrollBarPart(dc, 0, width, rect.bottom - rect.top, look.trackFill, look.trackBorder, look.cornerRadius);
  const int top = info.xyThumbTop - t, bottom = info.xyThumbBottom + t + 20;
  ScrollBarPart(dc, top, width, bottom - top, look.thumbFill, look.thumbBorder, look.cornerRadius);
  return true;
}

// A popup menu's scroll button: the 16 x 16 arrow of the skin's image strip (up at x 16, down at
// x 48) in the middle of the button.
void PaintMenuArrow(const ZELContainerMessage& m, HDC dc, const RECT& rect) {
  const bool up = PaintProp(m.window, "ZELMENU_UPBUTTON") != nullptr;
  if (!up && !PaintProp(m.window, "ZELMENU_DOWNBUTTON")) return;
  const ZELSkinPtr skin = SkinOf(m);
  if (!skin.IsSet() || skin->imageList.file.empty()) return;
  if (!skin->imageList.bitmap.IsSet() || !skin->imageList.bitmap->handle) SKINLoadAllImages(skin.get());
  ZELBitmap* strip = skin->imageList.bitmap.IsSet() ? skin->imageList.bitmap.get() : nullptr;
  if (!strip || !strip->handle) return;
  constexpr int kArrow = 16;
  const LONG x = std::max<LONG>(0, (rect.right - rect.left - kArrow) / 2);
  const LONG y = std::max<LONG>(0, (rect.bottom - rect.top - kArrow) / 2);
  const RECT place{x, y, x + kArrow, y + kArrow};
  SKINDrawImagePart(&place, kArrow, up ? 16 : 48, 0, kArrow, 0, 255, dc, strip);
}

void PaintStatic(const ZELContainerMessage& m, HDC dc, const RECT& rect) {
  if (PaintProp(m.window, "ZELSPLASH")) {
    // A splash: the outer window shows what is behind the page, the inner one the current frame.
    if (!ZELSplashPaintFrame(m.window, dc)) PaintTopSkinBehind(m.window, dc);
    return;
  }
  const DWORD type = static_cast<DWORD>(GetWindowLongA(m.window, GWL_STYLE)) & 0xFF;
  if (type == SS_ICON) {
    HICON icon = reinterpret_cast<HICON>(SendMessageA(m.window, STM_GETIMAGE, IMAGE_ICON, 0));
    if (icon) SKINDrawIcon(dc, icon, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    return;
  }
  if (type == SS_BITMAP) {
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(SendMessageA(m.window, STM_GETIMAGE, IMAGE_BITMAP, 0));
    if (!bitmap) return;
    // The control keeps its bitmap; the record only borrows it.
    ZELBitmap borrowed(bitmap);
    borrowed.ownsHandle = FALSE;
    SKINDrawImagePart(&rect, -1, 0, 0, -1, 0, 255, dc, &borrowed);
    borrowed.handle = nullptr;
    return;
  }
  if (auto* envelope = static_cast<ZELCCMARSHAL*>(PaintProp(m.window, "ZELIMAGE::MARSHAL"))) {
    ZELBitmapPtr image;
    image.Unmarshal(envelope);
    if (image.IsSet() && image->handle) {
      RECT place = rect;
      if (image->referenceFlags & 1) {
        place = RECT{0, 0, image->width, image->height};
        CenterRect(&place, &rect);
      }
      SKINDrawImagePart(&place, image->height, 0, 0, image->width, 0, 255, dc, image.get());
    }
    return;
  }
  const ZELSkinPtr top = TopSkin(m.window);
  const DWORD color = top.IsSet() ? SKINGetForeColor(0, top.get(), 0) : 0xFF000000;
  ZELWindowDrawText(m.window, dc, rect, GetSystemFontName(), GetSystemFontSize(), 400, color ? color : 0xFF000000);
}

void PaintHeader(const ZELContainerMessage& m, HDC dc, const RECT& rect) {
  const ZELSkinPtr skin = SkinOf(m);
  if (skin.IsSet()) ZELGdipFillRectangle(&rect, dc, SKINGetBackColor(skin.get(), 0, 0));
  const int count = static_cast<int>(SendMessageA(m.window, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    RECT item{};
    if (SendMessageA(m.window, HDM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)) &&
        !IsRectEmpty(&item))
      ZELHeaderDrawItem(m.window, &item, dc, i);
  }
}

BOOL EndPaintMessage(const ZELContainerMessage& m, HDC dc, PAINTSTRUCT* paint) {
  if (m.message == WM_PAINT) return EndPaint(m.window, paint);
  if (m.message == WM_NCPAINT) ReleaseDC(m.window, dc);
  return TRUE;
}

LRESULT PaintMessage(const ZELContainerMessage& m) {
  PAINTSTRUCT paint{};
  const SIZE size = WindowSize(m.window);
  const RECT rect{0, 0, size.cx, size.cy};
  if (PaintProp(m.window, "PAINTING::NO") || PaintProp(m.window, "PAINTING:DISABLED")) {
    // Validated all the same, or the window would be sent WM_PAINT for ever.
    HDC dc = BeginPaintExt(m.message, m.window, nullptr, m.wParam, m.lParam, &paint);
    EndPaintMessage(m, dc, &paint);
    return 1;
  }
  const ZELSkinPtr skin = SkinOf(m);
  if (ZELMessageClassIs(m, "EDIT") || ZELMessageClassIs(m, "RICHEDIT20A") || ZELMessageIsTreeOrList(m)) {
    const LRESULT own = ZELContainerDefault(m);
    if (m.message == WM_PRINT || !skin.IsSet() || ZELMessageIsTreeOrList(m)) return own;
    HDC window = GetWindowDC(m.window);
    ZELMemoryPaint memory(window, size.cx, size.cy);
    if (memory.dc) {
      PaintTopSkinBehind(m.window, memory.dc);
      ZELSkinClipContent(window, &rect, skin.get());
      ZELSkinPaint(skin.get(), memory.dc, &rect, 0, 0, size.cx, size.cy);
      BitBlt(window, 0, 0, size.cx, size.cy, memory.dc, 0, 0, SRCCOPY);
    }
    ReleaseDC(m.window, window);
    return own;
  }
  HDC dc = m.message == WM_PAINT ? BeginPaint(m.window, &paint) : reinterpret_cast<HDC>(m.wParam);
  if (!dc) return 1;
  if (ZELMessageClassIs(m, "BUTTON")) Sleep(0);
  ZELMemoryPaint memory(dc, size.cx, size.cy);
  if (memory.dc) {
    memory.CopyFrom(dc, size.cx, size.cy);
    if (PaintProp(m.window, "TRANSPARENT")) PaintTopSkinBehind(m.window, memory.dc);
    if (skin.IsSet() && !ZELMessageClassIs(m, "SYSHEADER32")) {
      if (ZELMessageClassIs(m, "BUTTON")) TrackControlState(m.window, skin.get());
      ZELSkinPaint(skin.get(), memory.dc, &rect, 0, 0, size.cx, size.cy);
    }
    if (!ZELGetBaseContainerPtr(m.window).IsSet()) {
      if (ZELMessageClassIs(m, "STATIC")) {
        if (!PaintSimulatedScrollBar(m, memory.dc, rect)) PaintStatic(m, memory.dc, rect);
      } else if (ZELMessageClassIs(m, "BUTTON")) {
        PaintMenuArrow(m, memory.dc, rect);
      } else if (ZELMessageClassIs(m, "SYSHEADER32")) {
        PaintHeader(m, memory.dc, rect);
      }
    }
    BitBlt(dc, 0, 0, size.cx, size.cy, memory.dc, 0, 0, SRCCOPY);
  }
  if (m.message == WM_PAINT) EndPaint(m.window, &paint);
  return 1;
}

// A transparent tree's background below its last visible item: the behavior's background colour,
// else the top-level skin, else (no skin either) the tree's own background colour; the items paint
// their own rows. A tree without a behavior is erased too, or what was there before stays below
// its items. The simulated scroll bar beside it (control id 3000) is repainted over the new
// background.
void EraseBelowTree(HWND tree, HDC dc) {
  RECT clip{};
  GetClipBox(dc, &clip);
  const auto last = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_LASTVISIBLE, 0));
  if (last) {
    RECT item{};
    std::memcpy(&item, &last, sizeof last);  // the message takes the item in the rectangle
    if (SendMessageA(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&item))) clip.top = item.bottom;
  }
  if (!IsRectEmpty(&clip)) {
    ZELBehaviorLook look;
    const bool behaviorColour = BehaviorLook(tree, &look) && look.hasBackground;
    const LONG w = clip.right - clip.left, h = clip.bottom - clip.top;
    ZELMemoryPaint memory(dc, w, h);
    if (memory.dc) {
      const RECT all{0, 0, w, h};
      bool painted = false;
      if (behaviorColour) {
        painted = ZELGdipFillRectangle(&all, memory.dc, look.background) != FALSE;
      } else {
        POINT old{};
        SetViewportOrgEx(memory.dc, -clip.left, -clip.top, &old);
        painted = PaintTopSkinBehind(tree, memory.dc) != FALSE;
        SetViewportOrgEx(memory.dc, old.x, old.y, nullptr);
      }
      if (!painted) {
        const COLORREF own = static_cast<COLORREF>(SendMessageA(tree, TVM_GETBKCOLOR, 0, 0));
        const COLORREF colour = own == static_cast<COLORREF>(-1) ? GetSysColor(COLOR_WINDOW) : own;
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(memory.dc, &all, brush);
        DeleteObject(brush);
      }
      BitBlt(dc, clip.left, clip.top, w, h, memory.dc, 0, 0, SRCCOPY);
    }
  }
  if (HWND bar = GetDlgItem(GetParent(tree), kScrollCompanionId))
    RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
}

LRESULT EraseMessage(const ZELContainerMessage& m, bool* handled) {
  *handled = true;
  HDC dc = reinterpret_cast<HDC>(m.wParam);
  if (PaintProp(m.window, "PAINT:DISABLED")) return 1;
  if (PaintProp(m.window, "SCROLLBAR:SIMULATE")) return 1;
  if (HANDLE frozen = PaintProp(m.window, "PAINTING::FROZEN")) {
    const SIZE size = WindowSize(m.window);
    const RECT rect{0, 0, size.cx, size.cy};
    ZELBitmap borrowed(frozen);
    borrowed.ownsHandle = FALSE;
    SKINDrawBitmap(dc, 0, 0, -1, &borrowed, -1, &rect);
    borrowed.handle = nullptr;
    return 1;
  }
  if (PaintProp(m.window, "PAINTING::DEFAULT")) {
    *handled = false;
    return 0;
  }
  if (PaintProp(m.window, "ZELCNAVIGATIONERROR")) {
    const SIZE size = WindowSize(m.window);
    const RECT rect{0, 0, size.cx, size.cy};
    ZELGdipFillRectangle(&rect, dc, 0xFF000000 | kNavigationErrorColor);
    return 1;
  }
  if (PaintProp(m.window, "PAINTING::NO") || PaintProp(m.window, "NOPAINTBACKGROUND")) return 1;
  if (ZELMessageIsTree(m) && PaintProp(m.window, "TRANSPARENT")) {
    EraseBelowTree(m.window, dc);
    return 1;
  }
  const bool container = ZELGetBaseContainerPtr(m.window).IsSet();
  if (!container && !PaintProp(m.window, "TRANSPARENT")) {
    *handled = false;
    return 0;
  }
  // The skin of the top-level window behind, else the container's or window's back colour over
  // the clip box (the whole window under a child-modal message box).
  if (!PaintTopSkinBehind(m.window, dc)) {
    const ZELContainerPtr hosted = ZELGetBaseContainerPtr(m.window);
    const ZELSkinPtr skin = hosted.IsSet() && hosted->skin.IsSet() ? hosted->skin : SkinOf(m);
    RECT area{};
    if (PaintProp(m.window, "MESSAGEBOX::CHILDMODAL")) {
      const SIZE size = WindowSize(m.window);
      area = RECT{0, 0, size.cx, size.cy};
    } else {
      GetClipBox(dc, &area);
    }
    if (skin.IsSet())
      ZELGdipFillRectangle(&area, dc, SKINGetBackColor(skin.get(), 0, skin->flags & 0xFFFF));
    else
      PaintParentBehind(m.window, dc);
  }
  return 1;
}

}  // namespace

void ZELSkinClipContent(HDC dc, const RECT* rect, ZELBASESKIN* skin) {
  if (!dc || !rect || !skin) return;
  RECT content = *rect;
  DeflateRectByMargins(&content, &skin->frame.work.rect);
  HRGN region = CreateRectRgn(content.left, content.top, content.right, content.bottom);
  ExtSelectClipRgn(dc, region, RGN_DIFF);
  DeleteObject(region);
}

BOOL ZELWindowDrawText(HWND window, HDC dc, RECT rect, const char* face, int size, int weight, DWORD color) {
  ZELTextOutManager* manager = ZELTextOutGetManager(window);
  if (!manager) manager = ZELTextOutCreateManager(window);
  const int length = GetWindowTextLengthA(window);
  std::vector<char> text(static_cast<size_t>(std::max(length, 0)) + 512, '\0');
  GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  // A plain text is shown as it is written: its brackets are not tags.
  const std::string shown = GetPropExt(window, "PLAIN") ? ZELPlainTextAsMarkup(text.data()) : std::string(text.data());
  // The manager keeps the layout for hover and clicks; a new text is laid out again.
  if (manager->text != shown) {
    MarkupLayoutFree(&manager->layout);
    manager->text = shown;
  }
  if (shown.empty()) return FALSE;
  ZELTextOutContext blend;
  TextOutContextInit(&blend, dc);
  return ZELTextOut(&manager->layout, &blend, shown.c_str(), &rect, face, size, weight, color, ZELTEXT_WORDWRAP);
}

std::string ZELPlainTextAsMarkup(const std::string& text) {
  std::string markup;
  markup.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' || c == '[' || c == ']') {
      markup += '\\';
      markup += c;
    } else if (c == '\r' || c == '\n') {
      // The drawer drops line ends; a plain text keeps its lines.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      markup += "[br]";
    } else {
      markup += c;
    }
  }
  return markup;
}

BOOL ZELHeaderDrawItem(HWND header, const RECT* item, HDC dc, int index) {
  const ZELWINDOWPARAM* block = ZELWindowParamBlockFind(header);
  if (!block || !block->skin.IsSet() || !item) return FALSE;
  ZELBASESKIN* skin = block->skin.get();
  POINT cursor{};
  GetCursorPos(&cursor);
  ScreenToClient(header, &cursor);
  HDHITTESTINFO hit{};
  hit.pt = cursor;
  const int under = static_cast<int>(SendMessageA(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  DWORD state = 0;
  if (index >= 0 && under == index) state = IsPrimaryButtonDown() ? 2 : 1;
  if (index == -1) state |= 0x40000000;
  if (!IsWindowEnabled(header)) state |= SKINSTATE_DISABLED;
  skin->flags = (skin->flags & ~0xFFFFu) | state;
  ZELSkinSetState(skin, "default");
  char text[260] = "";
  if (index >= 0) {
    HDITEMA info{};
    info.mask = HDI_TEXT;
    info.pszText = text;
    info.cchTextMax = sizeof text;
    SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
  }
  skin->label.text = text;
  POINT old{};
  OffsetViewportOrgEx(dc, item->left, item->top, &old);
  const RECT area{0, 0, item->right - item->left, item->bottom - item->top};
  const BOOL painted = ZELSkinPaint(skin, dc, &area, 0, 0, area.right, area.bottom);
  SetViewportOrgEx(dc, old.x, old.y, nullptr);
  return painted;
}

void ZELWindowSetChecked(HWND window, BOOL checked) {
  const ZELWINDOWPARAM* block = ZELWindowParamBlockFind(window);
  ZELBASESKIN* skin = block && block->skin.IsSet() ? block->skin.get() : nullptr;
  if (checked) {
    SetPropA(window, "checked", reinterpret_cast<HANDLE>(1));
    if (skin) ZELSkinSetState(skin, "selected");
  } else {
    RemovePropA(window, "checked");
    if (skin) ZELSkinSetState(skin, "default");
  }
}

BOOL ZELContainerPaintMessage(const ZELContainerMessage& m, LRESULT* result) {
  switch (m.message) {
    case WM_PAINT:
    case WM_PRINT:
    case WM_PRINTCLIENT:
      if (PaintProp(m.window, "PAINTING::DEFAULT") || !OwnerPainted(m)) return FALSE;
      *result = PaintMessage(m);
      return TRUE;
    case WM_ERASEBKGND: {
      bool handled = false;
      *result = EraseMessage(m, &handled);
      return handled ? TRUE : FALSE;
    }
    case WM_NCPAINT:
      if (!PaintProp(m.window, "PAINT:DISABLED")) return FALSE;
      *result = 1;
      return TRUE;
    case BM_GETCHECK:
      *result = PaintProp(m.window, "checked") ? 1 : 0;
      return TRUE;
    case BM_SETCHECK:
      ZELWindowSetChecked(m.window, m.wParam != 0);
      InvalidateRect(m.window, nullptr, FALSE);
      *result = ZELContainerDefault(m);
      return TRUE;
    default:
      return ZELContainerMouseMessage(m, result);
  }
}
