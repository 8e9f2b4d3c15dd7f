// The message box's controls: created, measured and placed in one pass while the box is created,
// so that the box grows with its content up to limits taken from the screen; its input control
// from a one-line description; the details window; the content rectangle and the fit of a window's
// content after a size change.
#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/gdi.h>
#include <platform/process.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/args.h"
#include "base/dictionary.h"
#include "base/heap.h"
#include "base/strings.h"
#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "browser/ibc.h"
#include "package/definitions.h"
#include "package/helpers.h"
#include "paint/skinimages.h"
#include "paint/textout.h"
#include "windows/containerpaint.h"
#include "windows/messagebox.h"
#include "windows/placement.h"
#include "windows/splash.h"
#include "windows/subclass.h"
#include "windows/tooltip.h"
#include "windows/topwindow.h"
#include "windows/windowfunctions.h"

namespace {

// Child, clip siblings and children, owner-drawn; a tab stop, so that Tab reaches it.
constexpr DWORD kButtonStyle = 0x4600000B | WS_TABSTOP;
constexpr DWORD kStaticStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr char kLayoutAttention[] = "Aten\xE7\xE3o";
// An unskinned box's button row: 30 high, 4 above the bottom of the content.
constexpr LONG kUnskinnedButtonRow = 34;
constexpr LONG kButtonRowHeight = 30;

HANDLE One() {
  return reinterpret_cast<HANDLE>(1);
}

HWND Control(HWND box, const char* className, const char* text, DWORD style, int id, DWORD exStyle = 0) {
  return CreateWindowExA(exStyle, className, text ? text : "", style, 0, 0, 0, 0, box,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
}

// The size of markup text in the system font (or another face); wrapped at `wrap` pixels when it
// is above 0.
SIZE Measure(const std::string& text, LONG wrap = 0, LONG weight = 400, const char* face = GetSystemFontName()) {
  RECT r{0, 0, wrap > 0 ? wrap : 32767, 32767};
  ZELTextOutContext blend;
  TextOutContextInit(&blend, nullptr);
  if (!ZELTextOut(nullptr, &blend, text.c_str(), &r, face, GetSystemFontSize(), weight, 0xFF000000,
                  ZELTEXT_MEASURE | (wrap > 0 ? ZELTEXT_WORDWRAP : 0)))
    return SIZE{0, 0};
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// The client width in which a desktop's caption shows the window's title whole: the title in a
// bold caption font, beside the caption's icon and up to three buttons, with gaps between and
// around the five and on either side of the title inside its label. A window manager draws the
// caption in its own font, commonly the desktop's sans (DejaVu Sans on Debian), which runs wider
// than the system font's stand-in: the title takes the wider of the two.
LONG CaptionWidthForTitle(HWND window) {
  char title[512] = "";
  GetWindowTextA(window, title, sizeof title);
  if (!*title) return 0;
  const std::string markup = ZELPlainTextAsMarkup(title);
  const LONG text = std::max(Measure(markup, 0, 700).cx, Measure(markup, 0, 700, "DejaVu Sans").cx);
  return text + GetSystemMetrics(SM_CXSMICON) + 3 * GetSystemMetrics(SM_CXSIZE) + 8 * 4;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool Usable(const ZELSkinPtr& skin) {
  return skin.IsSet() && skin->source.description != nullptr;
}

// The horizontal padding of the skin's first listed layer in its current state.
LONG HorizontalPadding(const ZELSkinPtr& skin) {
  const SkinState& state = skin->stateDefault;
  const LONG layer = state.listedCount > 0 && state.listed[0] >= 0 ? state.listed[0] : 0;
  return state.paddings[layer].left + state.paddings[layer].right;
}

// A control takes a public skin class when the skin has a description; its horizontal padding.
LONG ApplyControlSkin(HWND control, const char* skinClass, const std::string& label) {
  SetPropA(control, "TRANSPARENT", One());
  ZELSkinPtr skin = ZELSkinCreateForWindow(skinClass, control);
  if (!Usable(skin)) {
    // Unskinned program buttons draw themselves (the box draws them on WM_DRAWITEM).
    ZELSubclassChildControl(control);
    SetPropA(control, "PAINTING::DEFAULT", One());
    return 0;
  }
  skin->label.text = label;
  ZELSetWindowSkin(control, skin);
  return HorizontalPadding(skin);
}

// A link or path reference names an image itself; any other name is looked up in the skin.
bool IsLinkOrPath(const std::string& name) {
  return name.find(':') != std::string::npos || name.find('\\') != std::string::npos ||
         name.find('/') != std::string::npos;
}

std::string ResolveImage(const std::string& name, const ZELSkinPtr& skin) {
  if (IsLinkOrPath(name)) return name;
  if (!skin.IsSet() || !skin->source.description) return "";
  char value[261] = "";
  DictionaryGetString(skin->source.description, "#class", ("image." + name).c_str(), value, sizeof value, "");
  return value;
}

// Loads the image into a program static (a motion image plays its frames); its size (a motion's
// frame size), or {0, 0} when nothing could be loaded.
SIZE SetStaticImage(HWND control, const std::string& reference) {
  SIZE size{0, 0};
  return ZELStaticSetImage(control, reference.c_str(), &size.cx, &size.cy) ? size : SIZE{0, 0};
}

// Fills a drop-down list from "item, item, ...": items are split at commas outside double quotes
// and lose one pair of enclosing quotes. An item quoted with a comma inside it, as "text, true",
// still holds that comma: it is cut there, and a "true" after it marks the item to select (else the
// first). The widest item in the default GUI font.
LONG FillCombo(HWND combo, const std::string& data) {
  std::vector<std::string> items;
  std::string rest = data;
  for (;;) {
    const size_t comma = ZELMessageBoxCommaOutsideQuotes(rest);
    items.push_back(rest.substr(0, comma));
    if (comma == std::string::npos) break;
    rest = rest.substr(comma + 1);
  }
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  LONG widest = 0;
  std::string marked;
  bool hasMark = false;
  for (std::string item : items) {
    std::vector<char> unquoted(item.begin(), item.end());
    unquoted.push_back(0);
    item = StrTrimQuotes(unquoted.data());
    if (const size_t comma = ZELMessageBoxCommaOutsideQuotes(item); comma != std::string::npos) {
      const bool mark = _stricmp(Trim(item.substr(comma + 1)).c_str(), "true") == 0;
      item = Trim(item.substr(0, comma));
      if (mark) {
        marked = item;
        hasMark = true;
      }
    }
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    SIZE extent{0, 0};
    GetTextExtentPoint32A(dc, item.c_str(), static_cast<int>(item.size()), &extent);
    widest = std::max(widest, extent.cx);
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  if (hasMark) {
    const LRESULT index =
        SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(marked.c_str()));
    if (index != CB_ERR) SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  return widest;
}

constexpr char kCheckBoxProc[] = "MESSAGEBOX::CHECKBOXPROC";
constexpr char kSpaceDown[] = "MESSAGEBOX::SPACEDOWN";

// The check box is an owner-drawn button, which the dialog keys take for a push button: Enter on
// it would press it instead of the box's default button. It answers as a check box does, and
// Space turns it as a click does.
LRESULT CALLBACK CheckBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto previous = reinterpret_cast<WNDPROC>(GetPropA(window, kCheckBoxProc));
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_BUTTON;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && !(lParam & 0x40000000)) SetPropA(window, kSpaceDown, One());
      break;
    case WM_KILLFOCUS:
      RemovePropA(window, kSpaceDown);
      break;
    case WM_KEYUP:
      if (wParam == VK_SPACE && RemovePropA(window, kSpaceDown)) {
        ZELWindowSetChecked(window, GetPropA(window, "checked") ? FALSE : TRUE);
        InvalidateRect(window, nullptr, FALSE);
      }
      break;
    default:
      break;
  }
  return previous ? CallWindowProcA(previous, window, message, wParam, lParam)
                  : DefWindowProcA(window, message, wParam, lParam);
}

void Place(HWND control, LONG x, LONG y, LONG w, LONG h) {
  if (!control) return;
  // One placement that also shows the control.
  SetWindowPos(control, nullptr, x, y, w, h, SWP_SHOWWINDOW | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

size_t ZELMessageBoxCommaOutsideQuotes(const std::string& text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ',' && !quoted) return i;
  }
  return std::string::npos;
}

std::string ZELMessageBoxUnquote(const std::string& text) {
  std::string t = Trim(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

SIZE ZELMessageBoxCreateInput(HWND box, const char* description) {
  const std::string d = description ? description : "";
  size_t commas[4];
  size_t at = 0;
  for (size_t& comma : commas) {
    comma = d.find(',', at);
    if (comma == std::string::npos) return SIZE{0, 0};
    at = comma + 1;
  }
  const std::string className = Trim(d.substr(0, commas[0]));
  LONG width = atoi(d.c_str() + commas[0] + 1);
  LONG height = atoi(d.c_str() + commas[1] + 1);
  const DWORD style = static_cast<DWORD>(atoi(d.c_str() + commas[2] + 1));
  const std::string data = d.substr(commas[3] + 1);
  const ZELWindowPtr record = ZELGetWindowParam(box);
  const ZELSkinPtr skin = record.IsSet() ? record->skin : ZELSkinPtr();
  HWND control = nullptr;
  auto is = [&](const char* name) { return _stricmp(className.c_str(), name) == 0; };
  if (is("WEBBROWSER")) {
    control = ZELCreatePlaceholderWindow(ZELMB_INPUT, box);
    if (!control) return SIZE{0, 0};
    SetPropA(control, "WEBBROWSER", const_cast<char*>("TRUE"));
    const std::string address = ZELMessageBoxUnquote(data);
    const ZELContainerPtr container =
        ZELCreateBaseContainer(FALSE, ZELContainerPtr(), ZELContainerPtr(), control, skin, nullptr, address.c_str(),
                               nullptr, nullptr, nullptr, style | 0x1000002, 0);
    if (container.IsSet()) {
      if (record.IsSet()) record->container = container;
      ZELContainerNavigate(ZELContainerPtr(), container, nullptr, nullptr, 0, nullptr, nullptr);
      ShowWindow(control, SW_SHOWNA);
    }
  } else if (is("IMAGE")) {
    const std::string name = ZELMessageBoxUnquote(data);
    if (name.empty()) return SIZE{0, 0};
    control = Control(box, "STATIC", nullptr, kStaticStyle, ZELMB_INPUT);
    const SIZE size = SetStaticImage(control, ResolveImage(name, skin));
    if (height == -1) height = size.cy;
  } else if (is("EDIT")) {
    const std::string text = ZELMessageBoxUnquote(data);
    control = Control(box, "EDIT", text.c_str(), 0x50010080 | style, ZELMB_INPUT, WS_EX_CLIENTEDGE);
    if (!control) return SIZE{0, 0};
    if (!text.empty()) SendMessageA(control, EM_SETSEL, 0, -1);
    ZELSkinPtr own = ZELSkinCreateForWindow("#messagebox.edit", control);
    if (own.IsSet()) {
      SetPropA(control, "TRANSPARENT", One());
      ZELSetWindowSkin(control, own);
    }
  } else if (is("COMBOBOX")) {
    control = Control(box, "COMBOBOX", nullptr, 0x50210603, ZELMB_INPUT, WS_EX_CLIENTEDGE);
    if (!control) return SIZE{0, 0};
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    const LONG widest = FillCombo(control, data);
    if (width == -2) width = widest + 30;
    ZELSkinPtr own = ZELSkinCreateForWindow("#messagebox.combobox", control);
    if (own.IsSet()) {
      SetPropA(control, "TRANSPARENT", One());
      ZELSetWindowSkin(control, own);
    }
  } else if (is("TRACKBAR")) {
    control = Control(box, TRACKBAR_CLASSA, nullptr, 0x50010001, ZELMB_INPUT);
    if (!control) return SIZE{0, 0};
    SendMessageA(control, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
    SendMessageA(control, TBM_SETPOS, TRUE, 10);
    SendMessageA(control, TBM_SETPAGESIZE, 0, 4);
    SendMessageA(control, TBM_SETSEL, FALSE, MAKELONG(0, 50));
    SendMessageA(control, TBM_SETSELSTART, FALSE, 0);
    SendMessageA(control, TBM_SETSELEND, TRUE, 40);
  } else {
    return SIZE{0, 0};
  }
  if (!control) return SIZE{0, 0};
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return SIZE{width, height};
}

void ZELMessageBoxLayout(HWND box, ZELMESSAGEBOX* r) {
  const LONG screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  const LONG maxW = screenW - screenW / 5, maxH = screenH - screenH / 3;
  ZELWindowPtr record = ZELGetWindowParam(box);
  if (record.IsSet() && record->window != box) record = ZELWindowPtr();
  const ZELSkinPtr skin = record.IsSet() ? record->skin : ZELGetWindowBlockSkin(box);
  const bool skinned = Usable(skin);

  // Buttons, rightmost first.
  const ZELMessageBoxButtonSet& set = ZELMessageBoxButtons(r->style);
  if (!r->image || !*r->image) {
    HeapFreeExt(r->image);
    r->image = StrDupExt(set.image);
  }
  HWND buttons[3] = {nullptr, nullptr, nullptr};
  std::string labels[3];
  for (int i = 0; i < set.count; ++i) {
    labels[i] = (r->labels[i] && *r->labels[i]) ? r->labels[i] : set.labels[i];
    labels[i] = labels[i].substr(0, 260);
    buttons[i] = Control(box, "BUTTON", nullptr, kButtonStyle, ZELMB_BUTTON1 + i);
  }
  const LONG nominalRow = 85 * set.count;
  // The caption takes the title at once (the fixed caption only without one).
  const std::string title = r->title ? ExpandMacrosText(r->title) : std::string();
  if (record.IsSet()) {
    ZELCreateWindowTooltip(box, title.empty() ? kLayoutAttention : title.c_str(), skin.get());
  } else if (!title.empty()) {
    ZELSetWindowTitleText(title.c_str(), box);
  }
  RECT margin{4, 4, 4, 4};
  LONG minTextWidth = 0;
  if (skinned) {
    margin = skin->frame.work.rect;
    minTextWidth = std::max<LONG>(skin->minimumTracking.x, 0);
  }

  LONG widths[3] = {0, 0, 0}, buttonSum = 0;
  int buttonCount = 0;
  for (int i = 0; i < 3; ++i) {
    if (!buttons[i]) continue;
    const std::string label = ExpandMacrosText(labels[i]);
    const LONG padding = ApplyControlSkin(buttons[i], "#messagebox.button", label);
    widths[i] = std::max<LONG>(Measure(label).cx + 26 + padding, 80);
    SetWindowTextA(buttons[i], label.c_str());
    ++buttonCount;
    buttonSum += widths[i];
  }

  int rows = 0;
  LONG rowSum = 0, spacing = 0;
  LONG detailsW = 0, detailsH = 0;
  HWND detailsButton = nullptr;
  if (r->details && *r->details) {
    const std::string details = r->details;
    const size_t comma = ZELMessageBoxCommaOutsideQuotes(details);
    if (comma != std::string::npos) {
      const std::string label = details.substr(0, comma);
      detailsButton = Control(box, "BUTTON", label.c_str(), kButtonStyle, ZELMB_DETAILS);
      ApplyControlSkin(detailsButton, "#messagebox.button", label);
      SetWindowPos(detailsButton, nullptr, 0, 0, 0, 0,
                   SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      const SIZE m = Measure(label);
      detailsW = m.cx + 16;
      detailsH = m.cy + 8;
      rows = 1;
      rowSum = detailsH;
      spacing = 4;
    }
  }

  LONG checkW = 0, checkH = 0;
  HWND check = nullptr;
  if (r->checkBox && *r->checkBox) {
    check = Control(box, "BUTTON", nullptr, kButtonStyle, ZELMB_CHECKBOX);
    SetPropA(check, "BUTTON::CHECKBOX", One());
    const std::string field = r->checkBox;
    const size_t comma = ZELMessageBoxCommaOutsideQuotes(field);
    const std::string label = ExpandMacrosText(ZELMessageBoxUnquote(field.substr(0, comma)));
    if (comma != std::string::npos && _stricmp(Trim(field.substr(comma + 1)).c_str(), "true") == 0)
      ZELWindowSetChecked(check, TRUE);
    LONG padding = ApplyControlSkin(check, "#messagebox.checkbox", label);
    SetPropA(
        check, kCheckBoxProc,
        reinterpret_cast<HANDLE>(SetWindowLongPtrA(check, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CheckBoxProc))));
    // Unskinned, the box draws a 13-pixel mark and a gap before the label.
    if (!Usable(ZELGetWindowBlockSkin(check))) padding = 17;
    const SIZE m = Measure(label);
    checkW = padding + m.cx;
    checkH = std::max<LONG>(m.cy, 20);
    SetWindowTextA(check, label.c_str());
    ++rows;
    rowSum += checkH;
    spacing += 4;
  }

  LONG inputW = 0, inputH = 0;
  char inputClass[129] = "";
  if (r->input && *r->input) {
    const SIZE s = ZELMessageBoxCreateInput(box, r->input);
    inputW = s.cx;
    inputH = s.cy;
    if (HWND input = GetDlgItem(box, ZELMB_INPUT)) GetClassNameA(input, inputClass, sizeof inputClass);
    if (inputH > 0) spacing += 4;
  }
  const bool hasInput = inputH > 0 && GetDlgItem(box, ZELMB_INPUT);

  LONG noteH = 0;
  HWND note = nullptr;
  if (r->note && *r->note) {
    note = Control(box, "STATIC", nullptr, kStaticStyle, ZELMB_NOTE);
    SetPropA(note, "TRANSPARENT", One());
    ZELSubclassChildControl(note);
    ShowWindow(note, SW_SHOWNA);
    const std::string text = std::string(r->note).substr(0, 260);
    SetWindowTextA(note, text.c_str());
    noteH = Measure(text).cy;
    ++rows;
    rowSum += noteH;
    spacing += 4;
  }

  LONG imageW = 0, imageH = 0, imageGap = 0;
  HWND imageControl = nullptr;
  if (r->image && *r->image && (r->style & ZELMB_IMAGEMASK) != ZELMB_NOIMAGE) {
    if (skinned) {
      std::string path = ResolveImage(r->image, skin);
      path = ZELMessageBoxUnquote(path);
      if (!path.empty()) {
        imageControl = Control(box, "STATIC", nullptr, kStaticStyle, ZELMB_IMAGE);
        const SIZE s = SetStaticImage(imageControl, path);
        if (s.cx > 0 && s.cy > 0) {
          imageW = s.cx;
          imageH = s.cy;
          imageGap = 4;
        }
      }
    }
    spacing += 4;
  }
  rowSum += 4 * rows;

  HWND text = Control(box, "STATIC", nullptr, kStaticStyle, ZELMB_TEXT);
  SetPropA(text, "TRANSPARENT", One());
  ZELSubclassChildControl(text);
  LONG wrap = (r->style & ZELMB_WRAP400) ? 400 : 0;
  if (r->creationFlags & ZELMBF_CHILDMODAL) {
    RECT owner{};
    GetWindowRect(r->owner, &owner);
    wrap = owner.right - owner.left - imageW - 50;
  }
  const bool plain = (r->creationFlags & ZELMBF_PLAINTEXT) != 0;
  if (plain) SetPropA(text, "PLAIN", One());
  const LONG rowWidth = std::max(nominalRow, buttonSum);
  const std::string message = r->text ? r->text : "";
  SetWindowTextA(text, message.c_str());
  // Measured as it will be drawn.
  SIZE m = Measure(plain ? ZELPlainTextAsMarkup(message) : message, wrap);
  LONG W = m.cx, H = m.cy;
  if (char* value = MacroGetValue("%zelmbwidth%")) {
    W = std::max<LONG>(W, atoi(value));
    HeapFreeExt(value);
  }
  W = std::max(W, minTextWidth);
  const LONG X = imageGap + imageW;
  LONG CW = std::min(std::max(X + W, rowWidth), maxW);
  if (inputW == -1) inputW = W;
  CW = std::min(std::max(CW, inputW), maxW);
  if (W > CW - X) W = CW - X;
  // An unskinned box wears the desktop's caption: it is as wide as its title there needs, as far
  // as the box may grow.
  if (!skinned) CW = std::max(CW, std::min(CaptionWidthForTitle(box) - margin.left - margin.right, maxW));
  CW = std::max(CW, buttonSum + 4 * std::max(buttonCount - 1, 0));
  CW = std::max<LONG>(CW, 100);
  H = std::min(H, maxH);
  if (char* value = MacroGetValue("%zelmbheight%")) {
    H = std::max<LONG>(H, atoi(value));
    HeapFreeExt(value);
  }
  // The button row is counted for a skinned box too: its skin's frame margins surround the content
  // and do not hold the buttons, which would otherwise be laid over the text.
  LONG CH = checkH + noteH + detailsH + spacing + (hasInput ? inputH : 0) + H + kButtonRowHeight;
  if (imageH > CH - rowSum) CH += imageH - (CH - rowSum) + 4;
  SetWindowPosExt(box, nullptr, 0, 0, margin.left + margin.right + CW, margin.top + margin.bottom + CH,
                  SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT C{};
  ZELWindowContentRect(box, &C);
  ZELWindowSkinRefresh(box);
  imageH = std::min(imageH, C.bottom - C.top);

  Place(imageControl, margin.left, margin.top, imageW, imageH);
  Place(text, margin.left + X, margin.top, W, H);
  if (hasInput) {
    HWND input = GetDlgItem(box, ZELMB_INPUT);
    if (inputW == -1) inputW = W;
    if (inputW > CW) inputW = CW - X;
    const LONG height = _stricmp(inputClass, "COMBOBOX") == 0 ? inputH + margin.right : inputH;
    Place(input, margin.left + X, margin.top + H + 4, inputW, height);
    if (_stricmp(inputClass, "STATIC") == 0 && ZELGetBaseContainerPtr(input).IsSet()) ZELWindowFitContent(input);
  }
  const LONG rowLimit = X + CW;
  // The button row lies at the bottom of the content (counted in its height), so the rows stand on
  // that row instead of under the buttons. A skinned box's content starts below its top margin.
  LONG y = skinned ? C.bottom - kButtonRowHeight - rowSum : (C.bottom - C.top) - rowSum - kUnskinnedButtonRow;
  if (detailsButton) {
    Place(detailsButton, margin.left, y, std::min(detailsW, rowLimit), detailsH);
    y += detailsH + 4;
  }
  if (check) {
    Place(check, margin.left, y, std::min(checkW, rowLimit), checkH);
    y += checkH + 4;
  }
  if (note) {
    RECT n{};
    GetWindowRect(note, &n);
    Place(note, margin.left, y, std::min(Measure(r->note).cx, rowLimit), noteH);
  }
  RECT B{};
  ZELGetContentRect(box, &B);
  if (skinned) {
    B.top = B.bottom - kButtonRowHeight;
  } else {
    B.top = B.bottom - kUnskinnedButtonRow;
    B.right -= 4;
  }
  LONG right = B.right;
  for (int i = 0; i < 3; ++i) {
    if (!buttons[i]) continue;
    right -= widths[i];
    Place(buttons[i], right, B.top, widths[i], 30);
    right -= 4;
  }
  // Tab follows the reading order: the input control, the rows, then the buttons from the left.
  for (HWND control :
       {hasInput ? GetDlgItem(box, ZELMB_INPUT) : nullptr, detailsButton, check, buttons[2], buttons[1], buttons[0]})
    if (control) SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (!skinned) ZELWindowSetSystemFrame(0, box);
}

BOOL ZELGetContentRect(HWND window, RECT* rect) {
  if (!rect) return FALSE;
  const ZELSkinPtr skin = ZELGetWindowBlockSkin(window);
  if (Usable(skin)) {
    RECT w{};
    if (!GetWindowRect(window, &w)) return FALSE;
    *rect = RECT{0, 0, w.right - w.left, w.bottom - w.top};
    DeflateRectByMargins(rect, &skin->frame.work.rect);
    return TRUE;
  }
  WINDOWINFO info{};
  info.cbSize = sizeof info;
  if (!GetWindowInfo(window, &info)) return FALSE;
  *rect = RECT{0, 0, info.rcClient.right - info.rcClient.left, info.rcClient.bottom - info.rcClient.top};
  return TRUE;
}

BOOL ZELWindowFitContent(HWND window) {
  if (HWND box = static_cast<HWND>(GetPropExt(window, "MESSAGEBOX::CHILDMODAL")); box && IsWindow(box))
    MessageBoxPlaceOnOwner(box, window, MSGBOXPLACE_KEEPHIDDEN);
  RECT content{};
  GetClientRect(window, &content);
  if (IsRectEmpty(&content)) return TRUE;
  const ZELSkinPtr skin = ZELGetWindowBlockSkin(window);
  if (SKINHasLayers(skin)) {
    ZELSkinApplyWindowRegion(window, skin, window);
    // The skin's frame margins hold its caption too (as the content rectangle of a program window).
    DeflateRectByMargins(&content, &skin->frame.work.rect);
    InvalidateRect(window, nullptr, FALSE);
  }
  const ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  if (!container.IsSet()) return TRUE;
  BrowserObjectSetRect(container.get(), &content);
  if (GetPropA(window, "ZELSPLASH")) ZELSplashFit(window);
  return TRUE;
}
