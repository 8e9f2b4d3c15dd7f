// Message boxes (see msgbox.h): a dialog built in memory and laid out from its font.
#include <platform/controls.h>
#include <platform/msgbox.h>
#include <platform/process.h>
#include <platform/sound.h>
#include <platform/text.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <string>
#include <vector>

#include "ctl_internal.h"

namespace {

// Shows a modal message box and returns the id of the button that ended it, or answers by itself
// with the default button while interactive mode is off. The wide entry point narrows its strings
// and forwards to the ANSI one, which logs the message, builds a template of zero-sized controls
// and runs the dialog. During WM_INITDIALOG the dialog procedure fills in text and icon, then has
// the controls measured and placed. One button table drives template, layout, default choice and
// click handling, so these agree on ids and order.
struct Button {
  int id;
  const char* text;
};

// The order is both the left-to-right order on screen and the index the MB_DEFBUTTON bits select.
// Unlisted types fall back to a lone OK, so the result is never empty, which DefaultButton relies
// on.
std::vector<Button> Buttons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL:
      return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
      return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    case MB_CANCELTRYCONTINUE:
      return {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "&Try Again"}, {IDCONTINUE, "&Continue"}};
    default:
      return {{IDOK, "OK"}};
  }
}

int DefaultButton(UINT type) {
  const std::vector<Button> buttons = Buttons(type);
  // The default-button bits hold a zero-based index above the low byte: MB_DEFBUTTON2 is 0x100,
  // which shifts to 1. With a lone OK that is out of range and falls back to index 0.
  UINT which = (type & MB_DEFMASK) >> 8;
  if (which >= buttons.size()) which = 0;
  return buttons[which].id;
}

// Starts false, so boxes answer themselves until ZelccSetInteractive turns them on.
std::atomic<bool> g_interactive{false};

constexpr int kIconId = 0xFFF0;
constexpr int kTextId = 0xFFFF;

struct Box {
  std::string text;
  UINT type;
};

// Places the icon, the text and the buttons from the dialog's font; sizes the dialog around them.
void Layout(HWND dialog, const Box& box) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  // The right edge is the wrapping limit: a 1920-pixel screen allows 720. DT_CALCRECT then draws
  // nothing and replaces right and bottom with the measured size.
  RECT text{0, 0, std::max(200, GetSystemMetrics(SM_CXSCREEN) * 3 / 8), 0};
  DrawTextA(dc, box.text.c_str(), -1, &text, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  const int margin = 11, gap = 7;
  const bool icon = (box.type & MB_ICONMASK) != 0;
  const int iconSize = GetSystemMetrics(SM_CXICON);
  int x = margin;
  if (icon) {
    SetWindowPos(GetDlgItem(dialog, kIconId), nullptr, margin, margin, iconSize, iconSize, SWP_NOZORDER | SWP_NOACTIVATE);
    x += iconSize + gap * 2;
  }
  // The row is as tall as the taller of icon and text, and shorter text is centred in it: 16
  // pixels of text beside a 32-pixel icon moves down 8.
  const int textHeight = std::max<int>(text.bottom, icon ? iconSize : 0);
  SetWindowPos(GetDlgItem(dialog, kTextId), nullptr, x, margin + (textHeight - text.bottom) / 2, text.right, text.bottom,
               SWP_NOZORDER | SWP_NOACTIVATE);
  const std::vector<Button> buttons = Buttons(box.type);
  const int bw = std::max(75, static_cast<int>(tm.tmAveCharWidth) * 12), bh = tm.tmHeight + 10;
  // The last button has no gap after it: three 75-pixel buttons take 3 * 82 - 7 = 239.
  const int rowWidth = static_cast<int>(buttons.size()) * (bw + gap) - gap;
  const int width = std::max(x + static_cast<int>(text.right) + margin, rowWidth + 2 * margin);
  const int top = margin + textHeight + margin + 4;
  int bx = width - margin - rowWidth;
  for (const Button& b : buttons) {
    SetWindowPos(GetDlgItem(dialog, b.id), nullptr, bx, top, bw, bh, SWP_NOZORDER | SWP_NOACTIVATE);
    bx += bw + gap;
  }
  // So far the sizes are client area; the frame and caption are added here, or they would eat into
  // the margins.
  RECT outer{0, 0, width, top + bh + margin};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(dialog, GWL_EXSTYLE)));
  const int ow = outer.right - outer.left, oh = outer.bottom - outer.top;
  SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - ow) / 2, (GetSystemMetrics(SM_CYSCREEN) - oh) / 2, ow, oh,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK BoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const Box& box = *reinterpret_cast<const Box*>(lParam);
      // Kept for WM_COMMAND. The Box lives on MessageBoxA's stack and stays valid because the
      // modal call returns only after the dialog ends.
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetDlgItemTextA(dialog, kTextId, box.text.c_str());
      if (HWND icon = GetDlgItem(dialog, kIconId)) {
        LPCSTR which = IDI_ASTERISK;
        switch (box.type & MB_ICONMASK) {
          case MB_ICONHAND:
            which = IDI_HAND;
            break;
          case MB_ICONQUESTION:
            which = IDI_QUESTION;
            break;
          case MB_ICONEXCLAMATION:
            which = IDI_EXCLAMATION;
            break;
          default:
            break;
        }
        SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(nullptr, which)), 0);
      }
      Layout(dialog, box);
      SendMessageA(dialog, DM_SETDEFID, static_cast<WPARAM>(DefaultButton(box.type)), 0);
      SetFocus(GetDlgItem(dialog, DefaultButton(box.type)));
      // FALSE keeps the focus set above; TRUE would let the dialog manager pick the first tab stop
      // instead.
      return FALSE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const Box* box = reinterpret_cast<const Box*>(GetWindowLongPtrA(dialog, DWLP_USER));
      if (!box || HIWORD(wParam) != BN_CLICKED) return FALSE;
      const std::vector<Button> buttons = Buttons(box->type);
      // Escape arrives as IDCANCEL even where no such button exists. A Yes/No box therefore
      // ignores it and stays open.
      const bool present = std::any_of(buttons.begin(), buttons.end(), [&](const Button& b) { return b.id == id; });
      if (present) {
        EndDialog(dialog, id);
      } else if (id == IDCANCEL && buttons.size() == 1) {
        // Escape or the close box on a lone OK button answers OK.
        EndDialog(dialog, buttons[0].id);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

platform::ctl::TemplateWriter Template(UINT type, const std::string& caption) {
  platform::ctl::TemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                  (type & MB_TOPMOST) ? WS_EX_TOPMOST : 0, 0, 0, caption, 8, "MS Shell Dlg");
  // Placed by Layout once the font is known.
  if (type & MB_ICONMASK) t.Item("STATIC", "", SS_ICON, 0, 0, 0, 0, static_cast<WORD>(kIconId));
  t.Item("STATIC", "", SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, static_cast<WORD>(kTextId));
  const std::vector<Button> buttons = Buttons(type);
  // WS_GROUP on the first button alone puts them all in one group for the arrow keys.
  for (size_t i = 0; i < buttons.size(); ++i)
    t.Item("BUTTON", buttons[i].text, WS_TABSTOP | (i == 0 ? WS_GROUP : 0) | BS_PUSHBUTTON, 0, 0, 0, 0,
           static_cast<WORD>(buttons[i].id));
  return t;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const char* title = caption ? caption : "Error";
  std::string line = "MessageBox: ";
  line += title;
  line += ": ";
  line += text ? text : "";
  line += "\n";
  // Logged before the interactive check, so unattended runs leave a record too.
  OutputDebugStringA(line.c_str());
  // Nobody can answer without a display: the default button answers at once.
  if (!g_interactive.load()) return DefaultButton(type);
  Box box{text ? text : "", type};
  const platform::ctl::TemplateWriter t = Template(type, title);
  // A stale owner handle is dropped, so the box opens unowned.
  HWND parent = owner && IsWindow(owner) ? owner : nullptr;
  const INT_PTR answer =
      DialogBoxIndirectParamA(nullptr, t.Get(), parent, BoxProc, reinterpret_cast<LPARAM>(&box));
  // Zero or -1 means the dialog could not be shown; button ids are positive, so the default stands
  // in.
  return answer > 0 ? static_cast<int>(answer) : DefaultButton(type);
}

void ZelccSetInteractive(BOOL interactive) {
  g_interactive.store(interactive != FALSE);
}

BOOL ZelccInteractive() {
  return g_interactive.load() ? TRUE : FALSE;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::string t = platform::ctl::Narrow(text), c = platform::ctl::Narrow(caption);
  // A null caption is passed on as null so that MessageBoxA substitutes its own title.
  return MessageBoxA(owner, t.c_str(), caption ? c.c_str() : nullptr, type);
}

// The type does not change the tone; it appears only in the failure message.
BOOL MessageBeep(UINT type) {
  // The system sounds are one short tone on the default output; the file device records it.
  constexpr DWORD kToneHz = 880, kToneMs = 100;
  if (Beep(kToneHz, kToneMs)) return TRUE;
  char line[96];
  snprintf(line, sizeof line, "MessageBeep: 0x%X: no sound output device\n", type);
  OutputDebugStringA(line);
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
