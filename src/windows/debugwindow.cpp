/*
 * Shows a white output window at the bottom of the screen, into which callers send lines of text
 * by message. Creation runs the dialog procedure's set-up, which makes the window's parameter
 * record and its two fonts. Each WM_USER message then carries a packed position and a heap text,
 * which is drawn straight to the window and freed. No text is kept, so an erased line cannot be
 * redrawn. The plus and minus keys rebuild both fonts one step larger or smaller.
 */
#include "windows/debugwindow.h"

#include <platform/controls.h>
#include <platform/gdi.h>
#include <platform/process.h>

#include "base/heap.h"
#include "base/log.h"
#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "paint/cursors.h"
#include "windows/placement.h"
#include "windows/tooltip.h"
#include "windows/windowclass.h"

namespace {

// An application window that may be minimised and maximised.
constexpr DWORD kDebugWindowFlags = 0x80030;
constexpr LONG kStartFontHeight = -12;
constexpr LONG kLineHeight = 20;
constexpr LONG kLineIndent = 5;

LONG FontHeight(HFONT font) {
  LOGFONTA face{};
  // Covers a missing font too, so zooming then starts from -12.
  if (!font || !GetObjectA(font, sizeof face, &face)) return kStartFontHeight;
  return face.lfHeight;
}

// Both fonts again at the height, the earlier ones deleted.
void MakeFonts(ZELBASEWINDOW* record, LONG height) {
  for (auto [font, weight] : {std::pair{&record->font, FW_NORMAL}, std::pair{&record->secondFont, FW_BOLD}}) {
    // The new font is made before the old one is deleted; the record owns both, and the size is
    // stored nowhere but in them.
    HFONT made = CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Courier new");
    if (*font) DeleteObject(*font);
    *font = made;
  }
}

void DrawLine(HWND window, const ZELBASEWINDOW* record, WPARAM position, char* text) {
  // The high word is x and the low word y, both signed: negative values count back from the far
  // edge. In a client area 200 high, y = -20 becomes 180 and the line fills 180 to 200.
  LONG x = static_cast<SHORT>(HIWORD(position));
  LONG y = static_cast<SHORT>(LOWORD(position));
  RECT client{};
  GetClientRect(window, &client);
  HFONT font = record->font;
  const char* shown = text;
  // A leading '!' selects the bold font and is not drawn itself.
  if (*shown == '!') {
    ++shown;
    font = record->secondFont;
  }
  if (y < 0) y += client.bottom;
  // Counted from the right edge as y is from the bottom: "width - x" would put the line past it.
  if (x < 0) x += client.right;
  RECT line{x + kLineIndent, y, client.right, y + kLineHeight};
  if (HDC dc = GetDC(window)) {
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, OPAQUE);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    // Clears the whole strip first, so a shorter line leaves no remains of a longer one at the
    // same position.
    FillRect(dc, &line, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawTextA(dc, shown, -1, &line, DT_NOPREFIX | DT_EXPANDTABS | DT_SINGLELINE | DT_VCENTER);
    if (old) SelectObject(dc, old);
    ReleaseDC(window, dc);
  }
  // FALSE matters: an erase would paint white over the text just drawn.
  InvalidateRect(window, &line, FALSE);
}

}  // namespace

HWND ZELCreateDebugWindow(HWND parent) {
  HWND window =
      CreateDialogIndirectParamA(GetModuleHandleA(nullptr), ZELBlankDialogTemplate(), parent, dlgDebugOutput, 0);
  if (!window) return nullptr;
  const int width = GetSystemMetrics(SM_CXMAXIMIZED), height = GetSystemMetrics(SM_CYMAXIMIZED);
  // (No interim title: the one set up at WM_INITDIALOG, "Debug Output", is what the window shows.)
  SetWindowPosExt(window, nullptr, 50, height - 300, width - 100, 260, SWP_NOZORDER);
  ShowWindowExt(window, SW_SHOW);
  return window;
}

INT_PTR CALLBACK dlgDebugOutput(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    if (TrackWindowMessage(lParam, window, message)) return 1;
    switch (message) {
      case WM_INITDIALOG: {
        ZELWindowPtr record = ZELCreateWindowParam(window, nullptr, "ZELCCDebug", kDebugWindowFlags);
        if (!record.IsSet()) return 1;
        ZELCreateWindowTooltip(window, "Debug Output", record->skin.get());
        MakeFonts(record.get(), kStartFontHeight);
        return 1;
      }
      case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        // A dialog procedure hands back a message's result through this slot; its own return value
        // only says the message was handled.
        SetWindowLongPtrA(window, DWLP_MSGRESULT, 1);
        return 1;
      }
      case WM_CHAR:
        if (wParam == '+' || wParam == '-') {
          ZELWindowPtr record = ZELGetWindowParam(window);
          if (record.IsSet()) {
            // A more negative character height is a larger font.
            const LONG height = FontHeight(record->font) + (wParam == '+' ? -1 : 1);
            InvalidateRect(window, nullptr, TRUE);
            MakeFonts(record.get(), height);
          }
        }
        break;
      case WM_USER:
        // The dialog manager asks DM_GETDEFID (the same number) with no text: not a line.
        if (lParam) {
          char* text = reinterpret_cast<char*>(lParam);
          ZELWindowPtr record = ZELGetWindowParam(window);
          if (record.IsSet()) DrawLine(window, record.get(), wParam, text);
          // The receiver owns the text, so it is freed even when the window has no record and
          // nothing is drawn.
          HeapFreeExt(text);
        }
        break;
      default:
        break;
    }
  } catch (...) {
    ZELTrace("!dlgDebugOutput: Unexpected exception...");
  }
  return ZELTopWindowDispatch(window, message, wParam, lParam);
}
