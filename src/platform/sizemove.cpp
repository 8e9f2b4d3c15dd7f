// What DefWindowProc does with the mouse and keys on a window's frame: the move and size loop
// (WM_SYSCOMMAND SC_MOVE and SC_SIZE), caption buttons that act on release, a double click on the
// caption, Alt+F4, the window commands, the cursor over the frame, and mouse activation and wheels
// handed up to parents.
#include <platform/threads.h>

#include <algorithm>

#include "display_internal.h"
#include "window_internal.h"

namespace platform::wm {

namespace {

POINT PointOf(LPARAM lParam) {
  return {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

void Place(HWND window, const RECT& screen, UINT flags) {
  RECT r = screen;
  if (HWND parent = (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : nullptr)
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               flags | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The rectangle that a size by (dx, dy) on `edge` gives, kept within the tracking limits with the
// opposite edges staying put.
RECT Sized(const RECT& from, int edge, LONG dx, LONG dy, const MINMAXINFO& mm) {
  RECT r = from;
  const bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
  const bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
  const bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
  const bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
  const auto fit = [](LONG size, LONG low, LONG high) { return std::max(low, high > 0 ? std::min(size, high) : size); };
  if (left || right) {
    const LONG width = fit((from.right - from.left) + (right ? dx : -dx), mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x);
    if (left) r.left = from.right - width;
    if (right) r.right = from.left + width;
  }
  if (top || bottom) {
    const LONG height = fit((from.bottom - from.top) + (bottom ? dy : -dy), mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y);
    if (top) r.top = from.bottom - height;
    if (bottom) r.bottom = from.top + height;
  }
  return r;
}

MINMAXINFO Limits(HWND window) {
  const RECT all = VirtualScreen();
  MINMAXINFO mm{};
  mm.ptMaxSize = {all.right - all.left, all.bottom - all.top};
  mm.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  mm.ptMaxTrackSize = {all.right - all.left, all.bottom - all.top};
  SendMessageA(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  return mm;
}

// The release of the press that began a loop. It may have been taken from the input before the loop
// took the capture (a look for other messages in the press's handler takes the input up to them),
// and then came as the non-client release it was without the capture.
bool IsRelease(UINT message) {
  return message == WM_LBUTTONUP || message == WM_NCLBUTTONUP;
}

// The move and size loop: the window follows the pointer until the button goes up; Escape puts it
// back where it was.
void MoveSizeLoop(HWND window, WPARAM command, POINT start) {
  const bool moving = (command & 0xFFF0) == SC_MOVE;
  const int edge = static_cast<int>(command & 0x000F);
  if (!moving && (edge < WMSZ_LEFT || edge > WMSZ_BOTTOMRIGHT)) return;
  // A maximised window stays where it is (a window manager moves no maximised window either: the
  // program took the window to be where the drag would have put it).
  if (IsZoomed(window)) return;
  RECT original;
  GetWindowRect(window, &original);
  const MINMAXINFO mm = moving ? MINMAXINFO{} : Limits(window);
  // Started without the button down (from the keyboard): any click or Enter ends it.
  const bool byMouse = (GetKeyState(VK_LBUTTON) & 0x8000) != 0;
  SetCapture(window);
  SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
  bool restore = false;
  POINT followed = start;  // the pointer's place the window last followed
  for (;;) {
    MSG msg;
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!IsWindow(window) || GetCapture() != window) break;
    // The release point counts as a move too: moves queued behind a busy thread come together, and
    // the last may arrive only with the release.
    const bool released = IsRelease(msg.message) && byMouse;
    if (released && msg.pt.x == followed.x && msg.pt.y == followed.y) break;
    if (msg.message == WM_MOUSEMOVE || released) {
      followed = msg.pt;
      const LONG dx = msg.pt.x - start.x, dy = msg.pt.y - start.y;
      RECT r = original;
      if (moving) {
        OffsetRect(&r, dx, dy);
        SendMessageA(window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
      } else {
        r = Sized(original, edge, dx, dy, mm);
        SendMessageA(window, WM_SIZING, static_cast<WPARAM>(edge), reinterpret_cast<LPARAM>(&r));
      }
      if (!IsWindow(window)) break;
      Place(window, r, moving ? SWP_NOSIZE : 0);
      if (released) break;
      continue;
    }
    if (IsRelease(msg.message) || (!byMouse && msg.message == WM_LBUTTONDOWN)) break;
    if (msg.message == WM_KEYDOWN && (msg.wParam == VK_ESCAPE || msg.wParam == VK_RETURN)) {
      restore = msg.wParam == VK_ESCAPE;
      break;
    }
    if ((msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) || msg.message == WM_KEYUP ||
        msg.message == WM_CHAR)
      continue;  // the loop has the mouse and keyboard meanwhile
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (IsWindow(window)) {
    if (restore) Place(window, original, 0);
    if (GetCapture() == window) ReleaseCapture();
    SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
  }
}

// A caption button acts when the button goes up over it.
void TrackFrameButton(HWND window, LRESULT hit) {
  SetCapture(window);
  bool over = false;
  POINT at{0, 0};
  for (;;) {
    MSG msg;
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!IsWindow(window) || GetCapture() != window) break;
    if (IsRelease(msg.message)) {
      at = msg.pt;
      over = SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)) == hit;
      break;
    }
    if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (!IsWindow(window)) return;
  if (GetCapture() == window) ReleaseCapture();
  if (!over) return;
  WPARAM command = SC_CLOSE;
  if (hit == HTMINBUTTON) command = SC_MINIMIZE;
  if (hit == HTMAXBUTTON) command = IsZoomed(window) ? SC_RESTORE : SC_MAXIMIZE;
  SendMessageA(window, WM_SYSCOMMAND, command, MAKELPARAM(at.x, at.y));
}

HCURSOR FrameCursor(LRESULT hit) {
  switch (hit) {
    case HTLEFT:
    case HTRIGHT:
      return LoadCursorA(nullptr, IDC_SIZEWE);
    case HTTOP:
    case HTBOTTOM:
      return LoadCursorA(nullptr, IDC_SIZENS);
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
      return LoadCursorA(nullptr, IDC_SIZENWSE);
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
    case HTGROWBOX:
      return LoadCursorA(nullptr, IDC_SIZENESW);
    default:
      return LoadCursorA(nullptr, IDC_ARROW);
  }
}

}  // namespace

bool FrameDefault(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  const bool child = (style & WS_CHILD) != 0;
  *result = 0;
  switch (message) {
    case WM_SETCURSOR: {
      // A parent may choose for its children.
      if (child && SendMessageA(GetParent(window), WM_SETCURSOR, wParam, lParam)) {
        *result = TRUE;
        return true;
      }
      const LRESULT hit = static_cast<SHORT>(LOWORD(lParam));
      if (hit == HTCLIENT) {
        HCURSOR cursor = ClassCursorOf(window);
        if (cursor) SetCursor(cursor);
        *result = cursor ? TRUE : FALSE;
        return true;
      }
      if (hit == HTERROR) return true;
      SetCursor(FrameCursor(hit));
      *result = hit >= HTLEFT && hit <= HTBOTTOMRIGHT ? TRUE : FALSE;
      return true;
    }
    case WM_MOUSEACTIVATE:
      // A child asks its parent first.
      if (child) {
        if (LRESULT answer = SendMessageA(GetParent(window), WM_MOUSEACTIVATE, wParam, lParam)) {
          *result = answer;
          return true;
        }
      }
      *result = MA_ACTIVATE;
      return true;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      // Wheels turn what the focus window's parents scroll.
      if (child) *result = SendMessageA(GetParent(window), message, wParam, lParam);
      return true;
    case WM_NCLBUTTONDOWN: {
      const LRESULT hit = static_cast<LRESULT>(wParam);
      if (hit == HTCAPTION) {
        SendMessageA(window, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
        return true;
      }
      if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) {
        SendMessageA(window, WM_SYSCOMMAND, SC_SIZE | static_cast<WPARAM>(hit - HTLEFT + WMSZ_LEFT), lParam);
        return true;
      }
      if (hit == HTCLOSE || hit == HTMINBUTTON || hit == HTMAXBUTTON) {
        TrackFrameButton(window, hit);
        return true;
      }
      return false;
    }
    case WM_NCLBUTTONDBLCLK:
      if (wParam == HTCAPTION) {
        if (style & WS_MAXIMIZEBOX)
          SendMessageA(window, WM_SYSCOMMAND, (style & (WS_MAXIMIZE | WS_MINIMIZE)) ? SC_RESTORE : SC_MAXIMIZE, lParam);
        return true;
      }
      if (wParam == HTCLOSE || wParam == HTMINBUTTON || wParam == HTMAXBUTTON) {
        // The second press of a quick pair is a press like the first.
        TrackFrameButton(window, static_cast<LRESULT>(wParam));
        return true;
      }
      return false;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (lParam & 0x20000000)) {
        SendMessageA(GetAncestor(window, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
      }
      if (wParam == VK_SPACE && (lParam & 0x20000000)) {
        SendMessageA(GetAncestor(window, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, ' ');
        return true;
      }
      return false;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_MOVE:
        case SC_SIZE:
          MoveSizeLoop(window, wParam, PointOf(lParam));
          return true;
        case SC_MINIMIZE:
          ShowWindow(window, SW_MINIMIZE);
          return true;
        case SC_MAXIMIZE:
          ShowWindow(window, SW_MAXIMIZE);
          return true;
        case SC_RESTORE:
          ShowWindow(window, SW_RESTORE);
          return true;
        case SC_CLOSE:
          SendMessageA(window, WM_CLOSE, 0, 0);
          return true;
        case SC_KEYMENU:
        case SC_MOUSEMENU:
          LogDisplayLimit("the window menu (system menu) is not supported");
          return true;
        default:
          return true;
      }
    default:
      return false;
  }
}

}  // namespace platform::wm
