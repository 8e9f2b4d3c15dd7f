// The details window of a message box: a tool window under the box's details button showing the
// longer text and a "Fechar" button, sized to the text within the screen.
#include <platform/controls.h>
#include <platform/process.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "package/definitions.h"
#include "paint/cursors.h"
#include "paint/drawing.h"
#include "paint/textout.h"
#include "windows/messagebox.h"
#include "windows/subclass.h"
#include "windows/tooltip.h"
#include "windows/topwindow.h"
#include "windows/windowclass.h"

namespace {

void PutWord(std::vector<BYTE>* bytes, WORD value) {
  bytes->push_back(static_cast<BYTE>(value & 0xFF));
  bytes->push_back(static_cast<BYTE>(value >> 8));
}

void PutDword(std::vector<BYTE>* bytes, DWORD value) {
  PutWord(bytes, static_cast<WORD>(value & 0xFFFF));
  PutWord(bytes, static_cast<WORD>(value >> 16));
}

void PutText(std::vector<BYTE>* bytes, const char* text) {
  for (const char* c = text; *c; ++c) PutWord(bytes, static_cast<BYTE>(*c));
  PutWord(bytes, 0);
}

void Align(std::vector<BYTE>* bytes, size_t to) {
  while (bytes->size() % to) bytes->push_back(0);
}

void PutItem(std::vector<BYTE>* bytes, DWORD style, WORD id, WORD classAtom) {
  Align(bytes, 4);
  PutDword(bytes, style);
  PutDword(bytes, 0);
  for (int i = 0; i < 4; ++i) PutWord(bytes, 0);  // placed by the procedure
  PutWord(bytes, id);
  PutWord(bytes, 0xFFFF);
  PutWord(bytes, classAtom);
  PutWord(bytes, 0);  // no title
  PutWord(bytes, 0);  // no creation data
}

// "MESSAGEBOXDETAILS": a tool popup in Tahoma 8 with a push button 5100 and a static 5000.
const std::vector<BYTE>& DetailsTemplate() {
  static const std::vector<BYTE> bytes = [] {
    std::vector<BYTE> b;
    PutDword(&b, WS_POPUP | DS_SETFONT);
    PutDword(&b, WS_EX_TOOLWINDOW);
    PutWord(&b, 2);
    for (int i = 0; i < 4; ++i) PutWord(&b, 0);
    PutWord(&b, 0);  // menu
    PutWord(&b, 0);  // class
    PutWord(&b, 0);  // title
    PutWord(&b, 8);
    PutText(&b, "Tahoma");
    PutItem(&b, WS_CHILD | WS_VISIBLE | WS_TABSTOP, ZELMB_DETAILSCLOSE, 0x0080);
    PutItem(&b, WS_CHILD | WS_VISIBLE | WS_GROUP, ZELMB_TEXT, 0x0082);
    return b;
  }();
  return bytes;
}

void InitDetails(HWND window, ZELMESSAGEBOX* r) {
  ZELWindowPtr record = ZELCreateWindowParam(window, nullptr, "MessageBoxDetails", 0x408);
  if (record.IsSet()) {
    record->messageBox = r;
    ZELCreateWindowTooltip(window, nullptr, record->skin.get());
  }
  HWND close = GetDlgItem(window, ZELMB_DETAILSCLOSE);
  HWND text = GetDlgItem(window, ZELMB_TEXT);
  if (close) SetWindowTextA(close, "Fechar");
  std::string details;
  if (r && r->details) {
    const std::string field = r->details;
    const size_t comma = ZELMessageBoxCommaOutsideQuotes(field);
    if (comma != std::string::npos) details = ZELMessageBoxUnquote(field.substr(comma + 1));
  }
  if (text) {
    SetWindowTextA(text, details.c_str());
    ZELSubclassChildControl(text);
  }
  const ZELSkinPtr skin = record.IsSet() ? record->skin : ZELSkinPtr();
  const bool skinned = skin.IsSet() && skin->source.description;
  RECT margin{4, 4, 4, 4};
  LONG minimum = 0;
  if (skinned) {
    margin = skin->frame.work.rect;
    minimum = std::max<LONG>(skin->minimumTracking.x, 0);
  }
  if (text) SetWindowPos(text, nullptr, 0, 0, 20, 20, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Below the box, in line with its details button: under the button itself it would cover the
  // check box and the push buttons. No wider than the box's content, which is as far in from its
  // right edge as the button from its left: the text wraps instead of running past the box.
  HWND box = r ? r->box : nullptr;
  HWND button = box ? GetDlgItem(box, ZELMB_DETAILS) : nullptr;
  RECT at{};
  if (button) GetWindowRect(button, &at);
  const LONG screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  LONG widest = screenW - screenW / 5;
  RECT content{};
  if (button && GetClientRect(box, &content)) {
    MapWindowPoints(box, nullptr, reinterpret_cast<POINT*>(&content), 2);
    widest = std::min(widest, content.right - (at.left - content.left) - at.left - margin.left - margin.right);
  }
  widest = std::max<LONG>(widest, 68);
  RECT measured{0, 0, widest, 32767};
  ZELTextOutContext blend;
  TextOutContextInit(&blend, nullptr);
  if (!ZELTextOut(nullptr, &blend, details.c_str(), &measured, GetSystemFontName(), GetSystemFontSize(), 400,
                  0xFF000000, ZELTEXT_MEASURE | ZELTEXT_WORDWRAP))
    measured = RECT{0, 0, 0, 0};
  LONG w = std::max<LONG>({measured.right - measured.left, 68, minimum});
  w = std::min(w, widest);
  LONG h = std::min<LONG>(measured.bottom - measured.top + 20, screenH - screenH / 3);
  SetWindowPos(window, nullptr, 0, 0, w + margin.left + margin.right, h + margin.top + margin.bottom + 24,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (text) SetWindowPos(text, nullptr, margin.left, margin.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  if (close)
    SetWindowPos(close, nullptr, margin.left + w - 60, margin.top + h + 4, 60, 20, SWP_NOZORDER | SWP_NOACTIVATE);
  // Shown without taking the activation from the box.
  RECT boxRect{};
  if (box && GetWindowRect(box, &boxRect)) at.bottom = std::max(at.bottom, boxRect.bottom);
  SetWindowPos(window, nullptr, at.left, at.bottom, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetPropA(window, "NOACTIVATE", reinterpret_cast<HANDLE>(1));
  ShowWindow(window, SW_SHOWNOACTIVATE);
}

}  // namespace

INT_PTR CALLBACK dlgMessageBoxDetails(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (TrackWindowMessage(lParam, window, message)) return 1;
  if (message != 0 && message == CMSG_CLOSEWINDOW) {
    ZELWindowDestroy(window);
    return 0;
  }
  switch (message) {
    case WM_INITDIALOG:
      InitDetails(window, reinterpret_cast<ZELMESSAGEBOX*>(lParam));
      return 0;
    case WM_DRAWITEM:
      // Its button is owner-drawn as the program's controls are; without a skin it is drawn here.
      if (ZELMessageBoxDrawButton(window, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == ZELMB_DETAILSCLOSE) {
        ZELWindowRequestClose(FALSE, window, 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return ZELTopWindowDispatch(window, message, wParam, lParam);
}

HWND ZELMessageBoxOpenDetails(HWND box, ZELMESSAGEBOX* record) {
  const std::vector<BYTE>& bytes = DetailsTemplate();
  return CreateDialogIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(bytes.data()), box,
                                    dlgMessageBoxDetails, reinterpret_cast<LPARAM>(record));
}
