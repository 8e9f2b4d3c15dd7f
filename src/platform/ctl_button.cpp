// "BUTTON": push and default push buttons, check boxes (two and three states), radio buttons,
// group boxes and owner-drawn buttons; clicked by the mouse, by Space and by BM_CLICK.
#include <strings.h>

#include "ctl_internal.h"

namespace platform::ctl {

namespace {

// Runs a button window from input to notification: ButtonProc attaches a Button at WM_NCCREATE,
// looks it up again for later messages, changes its fields and invalidates the window, and Paint
// then draws from those fields. The mouse, Space and BM_CLICK routes all end in Click, which
// updates the check of the auto kinds through BM_SETCHECK before it notifies the parent. The kind
// is not stored in the state but read from the window style, so a style set by BM_SETSTYLE counts
// from the next message on.
struct Button : Control {
  // Holds a BST_ check value; BM_SETCHECK normalises it before storing, so it stays within 0 to 2.
  UINT check = BST_UNCHECKED;
  bool pushed = false;  // drawn pressed
  bool focus = false;
  // Set from the press of Space to its release or the loss of focus. While it is set, a capture
  // change does not release the button.
  bool spaceDown = false;
  // Handle given by BM_SETIMAGE. Nothing here deletes it, so it must stay valid for as long as the
  // button may paint it.
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;
};

UINT Kind(HWND w) {
  return static_cast<UINT>(GetWindowLongA(w, GWL_STYLE)) & BS_TYPEMASK;
}

bool IsPush(UINT kind) {
  return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON || kind == BS_USERBUTTON || kind == BS_PUSHBOX;
}
bool IsCheck(UINT kind) {
  return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
}
bool IsRadio(UINT kind) {
  return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

// Builds the itemState for an owner-drawn button. The indeterminate check sets no flag, as only
// BST_CHECKED maps to ODS_CHECKED.
UINT DrawState(const Button& b, HWND w) {
  UINT state = 0;
  if (b.pushed) state |= ODS_SELECTED;
  if (b.focus) state |= ODS_FOCUS;
  if (!IsWindowEnabled(w)) state |= ODS_DISABLED;
  if (b.check == BST_CHECKED) state |= ODS_CHECKED;
  return state;
}

void DrawLabel(HDC dc, HWND w, RECT r, UINT format) {
  char text[512];
  GetWindowTextA(w, text, sizeof text);
  // Comes after the caller's own SetTextColor, so grey wins over the normal button text colour
  // when the window is disabled.
  if (!IsWindowEnabled(w)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  SetBkMode(dc, TRANSPARENT);
  DrawTextA(dc, text, -1, &r, format);
}

// Text alignment flags from BS_LEFT/RIGHT/CENTER/TOP/BOTTOM/VCENTER, with a default.
UINT Alignment(DWORD style, UINT defaultH) {
  UINT f = 0;
  // BS_CENTER is BS_LEFT and BS_RIGHT together, so the mask yields four cases; zero means that no
  // alignment was asked for and takes defaultH.
  switch (style & BS_CENTER) {
    case BS_LEFT:
      f |= DT_LEFT;
      break;
    case BS_RIGHT:
      f |= DT_RIGHT;
      break;
    case BS_CENTER:
      f |= DT_CENTER;
      break;
    default:
      f |= defaultH;
      break;
  }
  // DrawText honours the vertical flags only together with DT_SINGLELINE, so wrapped text gets
  // none of them.
  if (style & BS_MULTILINE) {
    f |= DT_WORDBREAK;
  } else {
    f |= DT_SINGLELINE;
    if ((style & BS_VCENTER) == BS_TOP)
      f |= DT_TOP;
    else if ((style & BS_VCENTER) == BS_BOTTOM)
      f |= DT_BOTTOM;
    else
      f |= DT_VCENTER;
  }
  return f;
}

void DrawImage(HDC dc, const Button& b, const RECT& r) {
  if (!b.image) return;
  if (b.imageType == IMAGE_ICON) {
    ICONINFO info{};
    // The system icon size is the fallback when the icon or its bitmap can't be queried.
    int w = GetSystemMetrics(SM_CXICON), h = GetSystemMetrics(SM_CYICON);
    if (GetIconInfo(static_cast<HICON>(b.image), &info)) {
      BITMAP bm{};
      if (GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm)) {
        w = bm.bmWidth;
        // An icon without a colour bitmap keeps its AND and XOR masks stacked in one bitmap, so a
        // 32 by 64 mask means an icon 32 high.
        h = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
      }
      // GetIconInfo creates new bitmaps for the caller, which would leak on each paint if they
      // were not deleted here.
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
    }
    DrawIconEx(dc, (r.left + r.right - w) / 2, (r.top + r.bottom - h) / 2, static_cast<HICON>(b.image), w, h, 0, nullptr,
               DI_NORMAL);
    return;
  }
  BITMAP bm{};
  if (!GetObjectA(b.image, sizeof bm, &bm)) return;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, b.image);
  BitBlt(dc, (r.left + r.right - bm.bmWidth) / 2, (r.top + r.bottom - bm.bmHeight) / 2, bm.bmWidth, bm.bmHeight, mem, 0,
         0, SRCCOPY);
  // The bitmap must be out of the memory DC before that is deleted; a bitmap can also be selected
  // into only one DC at a time.
  SelectObject(mem, old);
  DeleteDC(mem);
}

void Paint(Button& b, HDC dc, const RECT& client) {
  HWND w = b.hwnd;
  const DWORD style = static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE));
  const UINT kind = style & BS_TYPEMASK;
  SelectObject(dc, FontOf(b));
  if (kind == BS_OWNERDRAW) {
    // The structure can live on the stack because SendMessage returns only after the parent has
    // handled it. The parent draws everything, background included, since no fill has happened
    // yet.
    DRAWITEMSTRUCT di{ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(w)), 0, ODA_DRAWENTIRE, DrawState(b, w), w, dc,
                      client, 0};
    SendMessageA(GetParent(w), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
    return;
  }
  const bool pushLike = IsPush(kind) || ((style & BS_PUSHLIKE) && (IsCheck(kind) || IsRadio(kind)));
  HBRUSH background = ParentBrush(w, dc, pushLike ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
  if (pushLike) {
    RECT r = client;
    FillRect(dc, &r, background);
    const bool isDefault = kind == BS_DEFPUSHBUTTON;
    if (isDefault) {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
      InflateRect(&r, -1, -1);
    }
    // A push-like check box or radio button stays down while checked; a real push button looks
    // down only while pressed.
    const bool down = b.pushed || (!IsPush(kind) && b.check == BST_CHECKED);
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (down ? DFCS_PUSHED : 0));
    RECT text = client;
    InflateRect(&text, -4, -4);
    // Moves the label one pixel right and down along with the sunken face.
    if (down) OffsetRect(&text, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    if (style & (BS_ICON | BS_BITMAP))
      DrawImage(dc, b, text);
    else
      DrawLabel(dc, w, text, Alignment(style, DT_CENTER));
    if (b.focus) {
      RECT f = client;
      InflateRect(&f, -4, -4);
      DrawFocusRect(dc, &f);
    }
    return;
  }
  FillRect(dc, &client, background);
  if (kind == BS_GROUPBOX) {
    char text[512];
    GetWindowTextA(w, text, sizeof text);
    const FontSize fs = Measure(FontOf(b));
    RECT frame = client;
    // Lowers the top edge to the middle of the caption line: with a font 16 high the frame starts
    // 8 pixels down.
    frame.top += fs.height / 2;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (text[0]) {
      RECT label{client.left + 8, client.top, client.right - 8, client.top + fs.height};
      RECT calc = label;
      DrawTextA(dc, text, -1, &calc, DT_SINGLELINE | DT_CALCRECT);
      // The measured caption, widened by two pixels on each side, is filled with background to cut
      // a gap in the frame line. This has to follow DrawEdge and precede the text.
      calc.left -= 2;
      calc.right += 2;
      FillRect(dc, &calc, background);
      DrawLabel(dc, w, label, DT_SINGLELINE | DT_LEFT | DT_TOP);
    }
    return;
  }
  // Check boxes and radio buttons: the box, then the text beside it.
  const int box = GetSystemMetrics(SM_CXMENUCHECK);
  const bool leftText = (style & BS_LEFTTEXT) != 0;
  // Centres the mark vertically: a box of 13 in a client area 20 high starts at (20 - 13) / 2 = 3.
  // Right and bottom are filled in from the box size below.
  RECT mark{leftText ? client.right - box : client.left, (client.top + client.bottom - box) / 2, 0, 0};
  mark.right = mark.left + box;
  mark.bottom = mark.top + box;
  UINT state = IsRadio(kind) ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK;
  // Replaces the shape instead of adding to it, as the third state has its own DFCS button type.
  if (b.check == BST_INDETERMINATE) state = DFCS_BUTTON3STATE | DFCS_CHECKED;
  if (b.check == BST_CHECKED) state |= DFCS_CHECKED;
  if (b.pushed) state |= DFCS_PUSHED;
  if (!IsWindowEnabled(w)) state |= DFCS_INACTIVE;
  DrawFrameControl(dc, &mark, DFC_BUTTON, state);
  RECT text = client;
  if (leftText)
    text.right = mark.left - 4;
  else
    text.left = mark.right + 4;
  DrawLabel(dc, w, text, Alignment(style, DT_LEFT));
  if (b.focus) {
    char label[512];
    GetWindowTextA(w, label, sizeof label);
    RECT calc = text;
    // DT_CALCRECT only measures. The height is then centred by hand: text 16 high in a client area
    // of 20 gives 2 to 18, and the inflated focus rectangle runs from 1 to 19 before clipping.
    DrawTextA(dc, label, -1, &calc, (Alignment(style, DT_LEFT) & ~static_cast<UINT>(DT_VCENTER)) | DT_CALCRECT);
    const int h = calc.bottom - calc.top;
    calc.top = (client.top + client.bottom - h) / 2;
    calc.bottom = calc.top + h;
    InflateRect(&calc, 1, 1);
    IntersectRect(&calc, &calc, &client);
    DrawFocusRect(dc, &calc);
  }
}

void SetPushed(Button& b, bool pushed) {
  // Mouse moves call this repeatedly, so an unchanged state must not cause a repaint.
  if (b.pushed == pushed) return;
  b.pushed = pushed;
  InvalidateRect(b.hwnd, nullptr, FALSE);
}

// The button was clicked: auto kinds change their check, then the parent hears BN_CLICKED.
void Click(HWND w) {
  auto* b = StateOf<Button>(w);
  if (!b) return;
  const UINT kind = Kind(w);
  if (kind == BS_AUTOCHECKBOX) {
    SendMessageA(w, BM_SETCHECK, b->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  } else if (kind == BS_AUTO3STATE) {
    // Cycles unchecked 0, checked 1, indeterminate 2 and back to 0.
    SendMessageA(w, BM_SETCHECK, (b->check + 1) % 3, 0);
  } else if (kind == BS_AUTORADIOBUTTON) {
    // The others of its group go off.
    HWND parent = GetParent(w);
    // GetNextDlgGroupItem wraps round within the group, so coming back to w ends the loop. The
    // others are cleared by message, which also repaints them and drops their tab stop.
    for (HWND other = GetNextDlgGroupItem(parent, w, FALSE); other && other != w;
         other = GetNextDlgGroupItem(parent, other, FALSE)) {
      char cls[16];
      GetClassNameA(other, cls, sizeof cls);
      if (strcasecmp(cls, "BUTTON") == 0 && Kind(other) == BS_AUTORADIOBUTTON) SendMessageA(other, BM_SETCHECK, 0, 0);
    }
    SendMessageA(w, BM_SETCHECK, BST_CHECKED, 0);
  }
  // The messages sent above can run other code that destroys the window, hence the check before
  // notifying.
  if (IsWindow(w)) CommandParent(w, BN_CLICKED);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* b = StateOf<Button>(w);
  if (message == WM_NCCREATE) {
    Attach(w, new Button);
    return DefWindowProcA(w, message, wParam, lParam);
  }
  // Without attached state, as before WM_NCCREATE, only default handling is possible.
  if (!b) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  if (CommonMessage(b, message, wParam, lParam, &result)) return result;
  const UINT kind = Kind(w);
  switch (message) {
    case WM_NCDESTROY:
      Detach(w);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { Paint(*b, dc, client); });
    case WM_ERASEBKGND:
      // Claims the erase as done because Paint fills the background itself, or leaves it to the
      // parent for owner-drawn buttons; this avoids flicker.
      return 1;
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcA(w, message, wParam, lParam);
      InvalidateRect(w, nullptr, TRUE);
      return r;
    }
    case WM_NCHITTEST:
      // Group boxes let the point through to what lies under them.
      if (kind == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProcA(w, message, wParam, lParam);
    case WM_GETDLGCODE:
      if (kind == BS_GROUPBOX) return DLGC_STATIC;
      if (IsRadio(kind)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (IsPush(kind) || kind == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    case WM_SETFOCUS:
      b->focus = true;
      InvalidateRect(w, nullptr, FALSE);
      if (GetWindowLongA(w, GWL_STYLE) & BS_NOTIFY) CommandParent(w, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      b->focus = false;
      // Forgets the held Space, so its release after the focus has gone does not click.
      b->spaceDown = false;
      if (GetCapture() == w) ReleaseCapture();
      SetPushed(*b, false);
      if (GetWindowLongA(w, GWL_STYLE) & BS_NOTIFY) CommandParent(w, BN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (kind == BS_GROUPBOX) return 0;
      // Only radio and owner-drawn buttons with BS_NOTIFY report a double click. For the rest the
      // second press counts as an ordinary one, so two fast clicks give two BN_CLICKED.
      if (message == WM_LBUTTONDBLCLK && (IsRadio(kind) || kind == BS_OWNERDRAW) &&
          (GetWindowLongA(w, GWL_STYLE) & BS_NOTIFY)) {
        CommandParent(w, BN_DOUBLECLICKED);
        return 0;
      }
      SetFocus(w);
      SetCapture(w);
      SetPushed(*b, true);
      return 0;
    case WM_MOUSEMOVE:
      if (GetCapture() == w) {
        RECT client;
        GetClientRect(w, &client);
        // Dragging off the button releases it visually and dragging back presses it again; the
        // capture keeps the moves coming meanwhile.
        SetPushed(*b, PtInRect(&client, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == w) {
        // Must be read before ReleaseCapture, which sends WM_CAPTURECHANGED and so clears pushed.
        const bool inside = b->pushed;
        ReleaseCapture();
        SetPushed(*b, false);
        // Comes last because the parent's reaction may destroy the button; b is not used after it.
        if (inside) Click(w);
      }
      return 0;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lParam) != w && !b->spaceDown) SetPushed(*b, false);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && kind != BS_GROUPBOX) {
        b->spaceDown = true;
        SetPushed(*b, true);
        return 0;
      }
      if ((wParam == VK_ADD || wParam == 0xBB) && (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX)) return 0;
      return DefWindowProcA(w, message, wParam, lParam);
    case WM_KEYUP:
      if (wParam == VK_SPACE && b->spaceDown) {
        b->spaceDown = false;
        SetPushed(*b, false);
        Click(w);
        return 0;
      }
      return DefWindowProcA(w, message, wParam, lParam);
    case WM_ENABLE:
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case BM_GETCHECK:
      return (IsCheck(kind) || IsRadio(kind)) ? b->check : BST_UNCHECKED;
    case BM_SETCHECK: {
      UINT check = static_cast<UINT>(wParam);
      // Only the three-state kinds can hold the indeterminate value: 2 sent to a BS_AUTOCHECKBOX
      // is stored as 1, and so is any value above 2 for every checkable kind.
      if (check == BST_INDETERMINATE && kind != BS_3STATE && kind != BS_AUTO3STATE) check = BST_CHECKED;
      if (!IsCheck(kind) && !IsRadio(kind)) return 0;
      if (check > BST_INDETERMINATE) check = BST_CHECKED;
      if (b->check != check) {
        b->check = check;
        InvalidateRect(w, nullptr, FALSE);
      }
      // A checked radio button is a tab stop, an unchecked one is not (as dialogs expect).
      if (IsRadio(kind)) {
        const LONG style = GetWindowLongA(w, GWL_STYLE);
        SetWindowLongA(w, GWL_STYLE, check ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
      }
      return 0;
    }
    case BM_GETSTATE:
      // The check takes the low two bits and the flags lie above it: checked, pushed and focused
      // give 1 | 4 | 8 = 13.
      return ((IsCheck(kind) || IsRadio(kind)) ? b->check : 0) | (b->pushed ? BST_PUSHED : 0) |
             (b->focus ? BST_FOCUS : 0);
    case BM_SETSTATE:
      SetPushed(*b, wParam != 0);
      return 0;
    case BM_SETSTYLE: {
      const LONG style = GetWindowLongA(w, GWL_STYLE);
      // Replaces only the low word, where the BS_ bits are; the WS_ bits above survive. Style
      // 0x50010000 with wParam 1 becomes 0x50010001.
      SetWindowLongA(w, GWL_STYLE, (style & ~0xFFFFL) | static_cast<LONG>(wParam & 0xFFFF));
      if (LOWORD(lParam)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    }
    case BM_CLICK:
      if (!IsWindowEnabled(w)) return 0;
      // Leaves the button released whatever its state was before, and the click follows without
      // taking focus or capture.
      SetPushed(*b, true);
      SetPushed(*b, false);
      Click(w);
      return 0;
    case BM_SETIMAGE: {
      HANDLE old = b->image;
      b->imageType = static_cast<UINT>(wParam);
      b->image = reinterpret_cast<HANDLE>(lParam);
      InvalidateRect(w, nullptr, TRUE);
      // Hands the previous handle back, so the caller can dispose of it.
      return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE:
      // A query for a type other than the stored one gets 0, even when an image is set.
      return wParam == b->imageType ? reinterpret_cast<LRESULT>(b->image) : 0;
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace platform::ctl
