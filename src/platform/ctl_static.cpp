// "STATIC": text, icons, bitmaps, rectangles, frames, etched lines and owner-drawn statics;
// SS_NOTIFY reports clicks.
#include "ctl_internal.h"

namespace platform::ctl {

namespace {

// Per-control state on top of Control. SetImage writes the handle and its type together, and
// nothing here deletes the image, so freeing it is left to whoever sent it.
struct Static : Control {
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;
};

// A null handle, or one that GetObjectA can't read as a bitmap, measures {0, 0}. An icon that
// can't be queried falls back to the system icon size.
SIZE ImageSize(HANDLE image, UINT type) {
  if (!image) return {0, 0};
  if (type == IMAGE_ICON) {
    ICONINFO info{};
    SIZE s{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
    if (GetIconInfo(static_cast<HICON>(image), &info)) {
      BITMAP bm{};
      // A monochrome icon has no colour bitmap; its mask stacks two halves, so a mask 32 wide and
      // 64 high means a 32 by 32 icon.
      if (GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm))
        s = {bm.bmWidth, info.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
      // GetIconInfo creates both bitmaps for the caller, so without these deletes each measurement
      // would leak GDI objects.
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
    }
    return s;
  }
  BITMAP bm{};
  if (!GetObjectA(image, sizeof bm, &bm)) return {0, 0};
  return {bm.bmWidth, bm.bmHeight};
}

// The style is read again on each paint. Owner-drawn, rectangle, frame and etched kinds return
// early; pictures and text share the background and sunken edge further down.
void Paint(Static& s, HDC dc, const RECT& client) {
  HWND w = s.hwnd;
  const DWORD style = static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE));
  const UINT kind = style & SS_TYPEMASK;
  SelectObject(dc, FontOf(s));
  if (kind == SS_OWNERDRAW) {
    DRAWITEMSTRUCT di{ODT_STATIC, static_cast<UINT>(GetDlgCtrlID(w)), 0, ODA_DRAWENTIRE,
                      IsWindowEnabled(w) ? 0u : static_cast<UINT>(ODS_DISABLED), w, dc, client, 0};
    // The parent draws the whole control before this returns. It must not keep the pointer, since
    // di lives on this stack.
    SendMessageA(GetParent(w), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
    return;
  }
  RECT r = client;
  switch (kind) {
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT: {
      const int color = kind == SS_BLACKRECT ? COLOR_3DDKSHADOW : kind == SS_GRAYRECT ? COLOR_3DSHADOW : COLOR_3DHIGHLIGHT;
      FillRect(dc, &r, GetSysColorBrush(color));
      return;
    }
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME: {
      const int color = kind == SS_BLACKFRAME ? COLOR_3DDKSHADOW : kind == SS_GRAYFRAME ? COLOR_3DSHADOW : COLOR_3DHIGHLIGHT;
      FrameRect(dc, &r, GetSysColorBrush(color));
      return;
    }
    case SS_ETCHEDHORZ:
      r.bottom = r.top + 2;
      DrawEdge(dc, &r, EDGE_ETCHED, BF_TOP | BF_BOTTOM);
      return;
    case SS_ETCHEDVERT:
      r.right = r.left + 2;
      DrawEdge(dc, &r, EDGE_ETCHED, BF_LEFT | BF_RIGHT);
      return;
    case SS_ETCHEDFRAME:
      DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
      return;
    default:
      break;
  }
  HBRUSH background = ParentBrush(w, dc, WM_CTLCOLORSTATIC);
  // SS_SIMPLE skips the fill; its text is drawn in OPAQUE mode below and so paints a background
  // only behind the characters.
  if (kind != SS_SIMPLE) FillRect(dc, &r, background);
  // BF_ADJUST shrinks r by the edge, which keeps the picture or text inside it.
  if (style & SS_SUNKEN) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  if (kind == SS_ICON || kind == SS_BITMAP) {
    if (!s.image) return;
    const SIZE size = ImageSize(s.image, s.imageType);
    int x = r.left, y = r.top;
    if (style & SS_CENTERIMAGE) {
      // In a client area 100 wide, a 32 pixel image starts at (0 + 100 - 32) / 2 = 34. A larger
      // image gets a negative start and loses both sides evenly.
      x = (r.left + r.right - size.cx) / 2;
      y = (r.top + r.bottom - size.cy) / 2;
    }
    // The type of the stored handle picks the drawing call, not the style, so an icon sent to an
    // SS_BITMAP control is still drawn as an icon.
    if (s.imageType == IMAGE_ICON) {
      DrawIconEx(dc, x, y, static_cast<HICON>(s.image), size.cx, size.cy, 0, nullptr, DI_NORMAL);
    } else {
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, s.image);
      BitBlt(dc, x, y, size.cx, size.cy, mem, 0, 0, SRCCOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
    }
    return;
  }
  char text[4096];
  GetWindowTextA(w, text, sizeof text);
  UINT format = DT_EXPANDTABS;
  switch (kind) {
    case SS_CENTER:
      format |= DT_CENTER | DT_WORDBREAK;
      break;
    case SS_RIGHT:
      format |= DT_RIGHT | DT_WORDBREAK;
      break;
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP:
      format |= DT_SINGLELINE;
      break;
    default:
      format |= DT_WORDBREAK;
      break;
  }
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  if ((style & SS_CENTERIMAGE) && !(format & DT_WORDBREAK)) format |= DT_VCENTER;
  // DT_VCENTER works only on a single line, so vertical centring gives up word wrap.
  if ((style & SS_CENTERIMAGE) && (format & DT_WORDBREAK)) format = (format & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
  // SS_WORDELLIPSIS has the bits of both other ellipsis styles set, so it doubles as the mask for
  // all three.
  switch (style & SS_WORDELLIPSIS) {
    case SS_ENDELLIPSIS:
      format |= DT_END_ELLIPSIS | DT_SINGLELINE;
      break;
    case SS_PATHELLIPSIS:
      format |= DT_PATH_ELLIPSIS | DT_SINGLELINE;
      break;
    case SS_WORDELLIPSIS:
      format |= DT_WORD_ELLIPSIS | DT_SINGLELINE;
      break;
    default:
      break;
  }
  // An ellipsis style may have added DT_SINGLELINE to a wrapping format; the single line wins.
  if (format & DT_SINGLELINE) format &= ~static_cast<UINT>(DT_WORDBREAK);
  if (!IsWindowEnabled(w)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  SetBkMode(dc, kind == SS_SIMPLE ? OPAQUE : TRANSPARENT);
  DrawTextA(dc, text, -1, &r, format);
}

// Returns the previous handle as the message result, so the sender can free it. A null image
// clears the picture and leaves the window's size alone.
LRESULT SetImage(Static& s, UINT type, HANDLE image) {
  HANDLE old = s.image;
  s.image = image;
  s.imageType = type;
  const DWORD style = static_cast<DWORD>(GetWindowLongA(s.hwnd, GWL_STYLE));
  // The control takes the image's size unless asked to centre it.
  if (image && !(style & SS_CENTERIMAGE)) {
    const SIZE size = ImageSize(image, type);
    SetWindowPos(s.hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(s.hwnd, nullptr, TRUE);
  return reinterpret_cast<LRESULT>(old);
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<Static>(w);
  // s was read before Attach and is of no use in this branch, which therefore returns straight
  // away.
  if (message == WM_NCCREATE) {
    Attach(w, new Static);
    return DefWindowProcA(w, message, wParam, lParam);
  }
  if (!s) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  // WM_ENABLE is kept from the shared handler so that the case below can repaint and send
  // STN_ENABLE or STN_DISABLE.
  if (message != WM_ENABLE && CommonMessage(s, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCDESTROY:
      Detach(w);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { Paint(*s, dc, client); });
    case WM_ERASEBKGND:
      return 1;
    case WM_SETTEXT: {
      // The default procedure stores the text first; the repaint then reads it back with
      // GetWindowTextA.
      const LRESULT r = DefWindowProcA(w, message, wParam, lParam);
      InvalidateRect(w, nullptr, TRUE);
      return r;
    }
    case WM_NCHITTEST:
      // Without SS_NOTIFY a static lets the mouse through to its parent.
      if (!(GetWindowLongA(w, GWL_STYLE) & SS_NOTIFY)) return HTTRANSPARENT;
      return HTCLIENT;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (GetWindowLongA(w, GWL_STYLE) & SS_NOTIFY)
        CommandParent(w, message == WM_LBUTTONDOWN ? STN_CLICKED : STN_DBLCLK);
      return 0;
    case WM_ENABLE:
      InvalidateRect(w, nullptr, TRUE);
      if (GetWindowLongA(w, GWL_STYLE) & SS_NOTIFY) CommandParent(w, wParam ? STN_ENABLE : STN_DISABLE);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case STM_SETICON:
      return SetImage(*s, IMAGE_ICON, reinterpret_cast<HANDLE>(wParam));
    case STM_GETICON:
      return s->imageType == IMAGE_ICON ? reinterpret_cast<LRESULT>(s->image) : 0;
    case STM_SETIMAGE:
      return SetImage(*s, static_cast<UINT>(wParam), reinterpret_cast<HANDLE>(lParam));
    case STM_GETIMAGE:
      return wParam == s->imageType ? reinterpret_cast<LRESULT>(s->image) : 0;
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace platform::ctl
