// The message box window: its record, its creation (modal, modeless, child-modal and
// application-modal), its window procedure, its closing protocol and its results.
#include "windows/messagebox.h"

#include <platform/controls.h>
#include <platform/display.h>
#include <platform/gdi.h>
#include <platform/msgbox.h>
#include <platform/process.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/args.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "base/listvalues.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "browser/handles.h"
#include "paint/cursors.h"
#include "windows/containerpaint.h"
#include "windows/containerproc.h"
#include "windows/modal.h"
#include "windows/subclass.h"
#include "windows/windowclass.h"
#include "windows/windowops.h"

namespace {

// Builds a message box around one heap record that travels through window creation into a window
// property, from which later messages get it back. ZELMessageBoxCreate fills the record and
// creates the window; the window procedure runs Create during WM_CREATE, turns buttons into close
// requests in Command, settles the result in Close and undoes the modal state in Destroy. A modal
// call then waits in a message loop and afterwards reads and frees the record itself, while a
// modeless record is freed in Destroy. The modal marks set on owner and parent must therefore be
// taken back before the record goes.
constexpr char kClassName[] = "ZELCC MessageBox Window";
// Single-byte ANSI escapes; a hex escape swallows following hex digits, so a letter from a to f
// directly after one needs a split literal.
constexpr char kAttention[] = "Aten\xE7\xE3o";
// Holds the pointer to the record from WM_CREATE until WM_DESTROY; without it the window procedure
// just hands messages on.
constexpr char kData[] = "MESSAGEBOX::DATA";
// On the owner this holds the box's handle, on the box itself merely the mark 1.
constexpr char kChildModal[] = "MESSAGEBOX::CHILDMODAL";
// Marks a close that came from a button whose code is 0, so that Close does not turn that 0 into
// 8.
constexpr char kButtonClose[] = "MESSAGEBOX::BUTTONCLOSE";
// The callback answer that refuses: after the open call the box is asked to close again, after the
// closing call it stays open.
constexpr LONG kActionCancel = 8194;

// The box's window class. Start-up registers it with the program's other classes; a box shown
// before that (a start-up error) or in a program without that start-up registers it here, on its
// first use, so that only a box pays for the arrow cursor's picture.
void RegisterBoxClass() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExA(instance, kClassName, &existing)) return;
  WNDCLASSA c{};
  c.style = CS_DBLCLKS;
  c.lpfnWndProc = dlgMessageBox;
  c.hInstance = instance;
  c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  c.lpszClassName = kClassName;
  RegisterClassA(&c);  // another thread's box may have registered it meanwhile
}

// A marker, not a window: such a box gets no parent, sends no callbacks and is made topmost.
HWND NoOwner() {
  return reinterpret_cast<HWND>(static_cast<INT_PTR>(-1));
}

// Tests only for null and the marker; the owner may have been destroyed meanwhile, so code that
// runs late checks the handle as well.
bool HasOwner(const ZELMESSAGEBOX* r) {
  return r->owner && r->owner != NoOwner();
}

bool SameProcess(HWND window) {
  DWORD process = 0;
  return window && IsWindow(window) && GetWindowThreadProcessId(window, &process) && process == GetCurrentProcessId();
}

// Returns at most 260 characters; longer window texts are cut.
std::string Text(HWND window) {
  char text[261] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

char* Copy(const char* text) {
  return text ? StrDupExt(text) : nullptr;
}

// Frees everything the record owns, the stored user data included. The block is zeroed first,
// which also wipes the header written by TaggedHeaderInit.
void FreeRecord(ZELMESSAGEBOX* r) {
  if (!r) return;
  for (char* text : {r->text, r->title, r->labels[0], r->labels[1], r->labels[2], r->checkBox, r->input, r->note,
                     r->details, r->image, r->callback, r->resultText})
    HeapFreeExt(text);
  if (r->userData) StoredVariantFree(r->userData);
  std::memset(r, 0, sizeof *r);
  HeapFreeExt(r);
}

// Every program window but the box (application-modal boxes disable them while they are open).
std::vector<HWND> ProgramWindows(HWND box) {
  std::vector<HWND> windows;
  for (const ZELWindowPtr& record : ZELTopWindowRecords())
    if (record->window != box && IsWindow(record->window)) windows.push_back(record->window);
  return windows;
}

// The container window of the owner's page: the owner's own, else the one its window hosts.
HWND OwnerPage(HWND owner) {
  if (HWND page = GetBaseContainerWindow(owner)) return page;
  const ZELWindowPtr record = ZELGetWindowParam(owner);
  return record.IsSet() && record->container.IsSet() ? record->container->window : nullptr;
}

// The open and close calls of the caller's callback: [the box's window object, what happened].
LONG NotifyCallback(HWND box, ZELMESSAGEBOX* r, const char* what) {
  // The 0 returned here and below differs from kActionCancel, so a box without owner, callback or
  // window record opens unhindered.
  if (!HasOwner(r) || !r->callback || !*r->callback) return 0;
  const ZELWindowPtr record = ZELGetWindowParam(box);
  if (!record.IsSet()) return 0;
  HWND target = OwnerPage(r->owner);
  const ZELContainerPtr container = ZELGetBaseContainerPtr(target);
  JSARRAY arguments{};
  JSArrayInit(&arguments);
  ZELHandlePush(&arguments, container.IsSet() ? LockedPtrGetWeakId(container) : 0, record);
  JSArrayPushString(&arguments, what);
  VARIANT answer;
  VariantInit(&answer);
  const DWORD code = ZELDeliverAPCEx(target, r->callback, &arguments, &answer,
                                     ZELAPC_NOCALLER | ZELAPC_ACTION | ZELAPC_ARRAY, nullptr, 0, nullptr, {});
  JSArrayDestroy(&arguments);
  // The delivery's own code counts as the answer unless the callback returned something that
  // converts to a 32-bit integer.
  LONG value = static_cast<LONG>(code);
  if (answer.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&answer, &answer, 0, VT_I4))) value = answer.lVal;
  VariantClear(&answer);
  return value;
}

// Picks the default handling by the window's current style, since child and top-level windows have
// different procedures behind them.
LRESULT HandOn(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) return ZELContainerWindowProc(window, message, wParam, lParam);
  return ZELTopWindowDispatch(window, message, wParam, lParam);
}

LRESULT Create(HWND box, const CREATESTRUCTA* create) {
  auto* r = static_cast<ZELMESSAGEBOX*>(create ? create->lpCreateParams : nullptr);
  // No property is set in this case, so every later message of the window is simply handed on.
  if (!IsMessageBoxRecord(r)) return 0;
  // Comes first because the steps below can send messages to the box, and those find the record
  // only through this property.
  SetPropA(box, kData, r);
  const DWORD defaultBits = r->style & ZELMB_DEFAULTMASK;
  // Drops the low twelve bits (button set, image, default button) and keeps the behaviour bits.
  const DWORD rest = r->style & ~0xFFFu;
  const bool childModal = (r->creationFlags & ZELMBF_CHILDMODAL) != 0;
  if (childModal && HasOwner(r)) {
    SetPropA(r->owner, kChildModal, box);
    SetPropA(box, kChildModal, reinterpret_cast<HANDLE>(1));
    SetPropA(box, "TOPMOST", reinterpret_cast<HANDLE>(1));
    SetParent(box, r->owner);
    SetWindowPosExt(r->owner, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  ZELWindowPtr record;
  // Only a box without WS_CHILD gets a window record. For a child the variable stays unset, and
  // the icon and flashing steps below are skipped.
  if (GetWindowLongA(box, GWL_STYLE) & WS_CHILD) {
    ZELSetWindowSkin(box, ZELSkinCreateForWindow("#messagebox", box));
  } else {
    const DWORD flags = (r->parent && IsWindowVisible(r->parent)) ? 0x600 : 0x80600;
    record = ZELCreateWindowParam(box, "#messagebox", "MessageBox", flags);
    // A borrowed pointer; Destroy clears it before a modeless record is freed.
    if (record.IsSet()) record->messageBox = r;
  }
  // Asked before the layout, so the callback sees a box that has no controls yet.
  if (NotifyCallback(box, r, "ZELMessageBoxOpen") == kActionCancel) {
    ZELWindowRequestClose(TRUE, box, 0);
    return 0;
  }
  // Creates the controls, so each GetDlgItem below depends on this having run.
  ZELMessageBoxLayout(box, r);
  if (record.IsSet()) {
    if (record->bigIcon.IsSet() && record->bigIcon->handle)
      SendMessageA(box, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(record->bigIcon->handle));
    if (record->smallIcon.IsSet() && record->smallIcon->handle)
      SendMessageA(box, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(record->smallIcon->handle));
  }
  // For example, style 0x20101 gives the bits 0x100 and so button 2, which in set 1 is "OK".
  // Values above 0x200 give 0, no default. DefaultButtonId holds the same mapping; change both
  // together.
  const int defaultId = defaultBits == 0       ? ZELMB_BUTTON1
                        : defaultBits == 0x100 ? ZELMB_BUTTON2
                        : defaultBits == 0x200 ? ZELMB_BUTTON3
                                               : 0;
  if (HWND button = defaultId ? GetDlgItem(box, defaultId) : nullptr) {
    SetPropA(box, "DEFAULTBUTTON", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(defaultId)));
    // The push-button style is sent only where no skin layers draw the button.
    if (!record.IsSet() || !SKINHasLayers(record->skin)) {
      SendMessageA(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
    SetFocusExt(button);
  }
  // Runs after the default button took the focus, so the input control wins: style 0x20101 has
  // both, and typing goes to the input while button 2 stays the default.
  if (rest & ZELMB_FOCUSINPUT)
    if (HWND input = GetDlgItem(box, ZELMB_INPUT)) SetFocusExt(input);
  if ((rest & ZELMB_TOPMOST) || r->owner == NoOwner())
    SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Blocks the owner before the box is placed. A child-modal box marks only its owner window;
  // another modal box puts the parent's window record into the modal state. Destroy reverses both.
  if (HasOwner(r) && !(rest & ZELMB_MODELESS)) {
    if (childModal) {
      SetPropA(r->owner, "ZELDISABLEUSERINPUT", reinterpret_cast<HANDLE>(1));
    } else if (ZELWindowPtr parent = ZELGetWindowParam(r->parent); parent.IsSet()) {
      ZELWindowModalState(box, ZELMODAL_BEGIN | ZELMODAL_MODAL, parent.get());
    }
  }
  if (rest & ZELMB_APPMODAL)
    for (HWND window : ProgramWindows(box)) EnableWindow(window, FALSE);
  // Placement; a modeless box stays hidden until its caller shows it.
  const DWORD mode = r->creationFlags & ZELMBF_MODELESS;
  // A child is first placed over its actual parent without being shown; the placement below then
  // decides its final position and visibility.
  if (GetWindowLongA(box, GWL_STYLE) & WS_CHILD) MessageBoxPlaceOnOwner(box, GetParent(box), MSGBOXPLACE_KEEPHIDDEN);
  if ((rest & ZELMB_CENTERONOWNER) || childModal)
    MessageBoxPlaceOnOwner(box, HasOwner(r) ? r->owner : nullptr, mode);
  else
    ZELCenterWindow(box, mode);
  // The box is visible but another window has the foreground. The first call puts the caption back
  // to its normal state, so the second is sure to invert it.
  if (record.IsSet() && GetForegroundWindow() != box && IsWindowVisible(box)) {
    FlashWindow(box, FALSE);
    FlashWindow(box, TRUE);
    record->flashing = 1;
  }
  return 0;
}

// Names the button that Enter presses and that answers when there is no screen. It returns 0 for
// default bits above 0x200, and callers still check that the control exists, as a set may have
// fewer buttons.
int DefaultButtonId(const ZELMESSAGEBOX* r) {
  switch (r->style & ZELMB_DEFAULTMASK) {
    case 0x000:
      return ZELMB_BUTTON1;
    case 0x100:
      return ZELMB_BUTTON2;
    case 0x200:
      return ZELMB_BUTTON3;
    default:
      return 0;
  }
}

// Runs the details window until a click outside it or until it is hidden.
void RunDetails(HWND box, ZELMESSAGEBOX* r) {
  HWND button = GetDlgItem(box, ZELMB_DETAILS);
  const ZELWindowPtr boxRecord = ZELGetWindowParam(box);
  const bool skinned = boxRecord.IsSet() && SKINHasLayers(boxRecord->skin);
  // An unskinned details button is held down for as long as the details window is open.
  if (!skinned && button) SendMessageA(button, BM_SETSTATE, TRUE, 0);
  HWND details = ZELMessageBoxOpenDetails(box, r);
  MSG message{};
  while (details && IsWindow(details)) {
    try {
      const BOOL got = GetMessageA(&message, nullptr, 0, 0);
      // WM_QUIT ends this inner loop only, so it is posted again for the loop outside.
      if (got == 0) {
        PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      if (!GetMessageExt(got)) break;
      TranslateMessage(&message);
      const UINT m = message.message;
      // A press outside the details window closes it and is posted again to reach its target. A
      // press on the details button itself is swallowed, since it would otherwise open the window
      // again at once.
      if (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_NCLBUTTONDOWN || m == WM_NCRBUTTONDOWN) {
        POINT cursor{};
        GetCursorPos(&cursor);
        HWND under = WindowFromPoint(cursor);
        HWND top = under ? GetAncestor(under, GA_ROOT) : nullptr;
        if (top != details) {
          if (under != button) PostMessageA(message.hwnd, m, message.wParam, message.lParam);
          break;
        }
      }
      DispatchMessageA(&message);
      // The details window may close itself by hiding; the loop ends then and the window is
      // destroyed below.
      if (!IsWindowVisible(details)) break;
    } catch (...) {
      ZELTrace("!dlgMessageBox: Unexpected exception...");
    }
  }
  // Messages dispatched by the loop may have destroyed the box and its button, hence the check.
  if (!skinned && button && IsWindow(button)) SendMessageA(button, BM_SETSTATE, FALSE, 0);
  if (details && IsWindow(details)) DestroyWindow(details);
}

// Setting *handedOn to true means the message is finished: the window procedure then returns at
// once and does not hand it on.
LRESULT Command(HWND box, ZELMESSAGEBOX* r, WPARAM wParam, LPARAM lParam, bool* handedOn) {
  const int id = LOWORD(wParam);
  switch (id) {
    case IDOK: {
      HWND focus = GetFocus();
      // Only a direct child of the box counts. A focused push button takes precedence over the
      // default one, so Enter presses the button the user moved to.
      const int focused = focus && GetParent(focus) == box ? GetDlgCtrlID(focus) : 0;
      if (focused >= ZELMB_BUTTON1 && focused <= ZELMB_BUTTON3) {
        PostMessageA(box, WM_COMMAND, static_cast<WPARAM>(focused), 0);
      } else if (const int d = DefaultButtonId(r); d && GetDlgItem(box, d)) {
        PostMessageA(box, WM_COMMAND, static_cast<WPARAM>(d), 0);
      }
      break;
    }
    case IDCANCEL:
      // Asks to close with code 0, which Close records as 8 when no button mark is set.
      ZELWindowRequestClose(TRUE, box, 0);
      break;
    case ZELMB_BUTTON1:
    case ZELMB_BUTTON2:
    case ZELMB_BUTTON3:
      // Control ids are consecutive, so the id gives the index: 5015 - 5013 = 2, and in set 3
      // index 2 gives 6, yes.
      r->result = ZELMessageBoxButtonResult(r->style, id - ZELMB_BUTTON1);
      // The "OK" of an unknown set answers 0, which the close would otherwise read as "no button".
      if (r->result == 0) SetPropA(box, kButtonClose, reinterpret_cast<HANDLE>(1));
      ZELWindowRequestClose(TRUE, box, static_cast<WPARAM>(r->result));
      *handedOn = true;
      return 0;
    case ZELMB_DETAILS:
      // The inner loop may have seen the box destroyed and a modeless record freed, so neither is
      // touched afterwards.
      RunDetails(box, r);
      *handedOn = true;
      return 0;
    default:
      break;
  }
  (void)lParam;
  return 0;
}

LRESULT Close(HWND box, ZELMESSAGEBOX* r, WPARAM wParam) {
  HWND input = GetDlgItem(box, ZELMB_INPUT);
  // When the input is a nested page, the owner's page is asked first. A refusal returns before
  // result, check state or text are changed.
  if (HasOwner(r) && ZELGetWindowParam(box).IsSet() && input && GetPropA(input, "WEBBROWSER")) {
    const ZELContainerPtr container = ZELGetBaseContainerPtr(input);
    if (container.IsSet()) {
      VARIANT answer;
      VariantInit(&answer);
      const DWORD code =
          ZELDeliverAPC(OwnerPage(r->owner), "ZELOnMessageBoxClosing", nullptr, ZELPageContainerOf(container), nullptr,
                        &answer, ZELAPC_ACTION, nullptr, 0, nullptr);
      LONG value = static_cast<LONG>(code);
      if (answer.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&answer, &answer, 0, VT_I4))) value = answer.lVal;
      VariantClear(&answer);
      if (value == kActionCancel) return 0;
    }
  }
  // A code from the request is kept, so 6 stays 6. A request with 0 becomes 0 if the button mark
  // was set and 8 if not; reading the mark also removes it.
  r->result = wParam ? static_cast<LONG>(wParam) : RemovePropA(box, kButtonClose) ? 0 : 8;
  r->checkState = 0;
  HeapFreeExt(r->resultText);
  r->resultText = nullptr;
  // Collected while the controls exist: the platform destroys a window's children before it.
  ZELMessageBoxCollectResult(box);
  // Destroying the window runs Destroy, which frees a modeless record, so the record must not be
  // used after this call.
  ZELWindowDestroy(box);
  return 0;
}

void Destroy(HWND box, ZELMESSAGEBOX* r) {
  // The owner may already be gone or its handle reused by another process, so its properties are
  // touched only after this check.
  if (HasOwner(r) && SameProcess(r->owner)) {
    RemovePropA(r->owner, "ZELDISABLEUSERINPUT");
    RemovePropA(r->owner, kChildModal);
  }
  // Also serves a box that is destroyed without passing through Close.
  if (GetWindow(box, GW_CHILD)) ZELMessageBoxCollectResult(box);
  if (HasOwner(r)) {
    if (!(r->style & ZELMB_MODELESS) || (r->style & ZELMB_APPMODAL)) {
      if (r->creationFlags & ZELMBF_CHILDMODAL) {
        if (SameProcess(r->owner)) RemovePropA(r->owner, "ZELDISABLEUSERINPUT");
      } else if (ZELWindowPtr parent = ZELGetWindowParam(r->parent); parent.IsSet()) {
        ZELWindowModalState(box, ZELMODAL_END | ZELMODAL_MODAL, parent.get());
      }
    }
    // Sent after the owner is released from the modal state and while the box's window record can
    // still be looked up.
    NotifyCallback(box, r, "ZELMessageBoxClose");
  }
  // The window list is taken anew, so windows opened since the box appeared are enabled too.
  if (r->style & ZELMB_APPMODAL)
    for (HWND window : ProgramWindows(box)) EnableWindow(window, TRUE);
  if (ZELWindowPtr record = ZELGetWindowParam(box); record.IsSet() && record->window == box)
    record->messageBox = nullptr;
  // From here on, the window's remaining messages find no record and are handed on.
  RemovePropA(box, kData);
  // A modeless record belongs to the window and ends with it. A modal one must survive, because
  // ZELMessageBoxCreate still reads the result from it after its loop.
  if (r->creationFlags & ZELMBF_MODELESS) FreeRecord(r);
}

}  // namespace

LONG ZELMessageBoxButtonResult(DWORD style, int index) {
  // One row per set and one column per button, counted from the rightmost; 0 fills unused places.
  // Rows must match kSets: set 4 is "no, yes" there and 7, 6 here.
  static const LONG kResults[][3] = {{1, 0, 0}, {2, 1, 0}, {5, 4, 3}, {2, 7, 6}, {7, 6, 0}, {2, 4, 0}, {11, 10, 2}};
  const DWORD set = style & ZELMB_BUTTONSETMASK;
  if (index < 0 || index > 2) return 0;
  if (set <= 6) return kResults[set][index];
  if (set == 9) return index == 0 ? 2 : 0;
  return 0;
}

const ZELMessageBoxButtonSet& ZELMessageBoxButtons(DWORD style) {
  static const ZELMessageBoxButtonSet kSets[] = {
      {1, {"OK"}, "alert"},
      {2, {"Cancelar", "OK"}, "alert"},
      {3, {"Ignorar", "Repetir", "Abortar"}, "error"},
      {3, {"Cancelar", "N\xE3o", "Sim"}, "question"},
      {2, {"N\xE3o", "Sim"}, "question"},
      {2, {"Cancelar", "Repetir"}, "alert"},
      {3, {"Continuar", "Tentar", "Cancelar"}, "alert"},
  };
  static const ZELMessageBoxButtonSet kCancel = {1, {"Cancelar"}, "error"};
  const DWORD set = style & ZELMB_BUTTONSETMASK;
  if (set <= 6) return kSets[set];
  if (set == 9) return kCancel;
  return kSets[0];
}

ZELMESSAGEBOX* ZELMessageBoxRecord(HWND box) {
  // The property holds a pointer, which means nothing outside the process that set it, so windows
  // of other processes are refused before it is read.
  if (!SameProcess(box)) return nullptr;
  auto* r = static_cast<ZELMESSAGEBOX*>(GetPropA(box, kData));
  return IsMessageBoxRecord(r) ? r : nullptr;
}

BOOL ZELMessageBoxDrawButton(HWND window, const DRAWITEMSTRUCT* item) {
  if (!item || item->CtlType != ODT_BUTTON) return FALSE;
  if (const ZELWindowPtr record = ZELGetWindowParam(window); record.IsSet() && SKINHasLayers(record->skin))
    return FALSE;
  RECT r = item->rcItem;
  const bool pressed = (item->itemState & ODS_SELECTED) != 0;
  const bool checkBox = GetPropA(item->hwndItem, "BUTTON::CHECKBOX") != nullptr;
  FillRect(item->hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
  if (checkBox) {
    // Centres a 13-pixel mark vertically: in a 21-pixel-high control it starts (21 - 13) / 2 = 4
    // pixels down. The label begins 17 pixels from the left edge.
    const LONG side = 13, top = r.top + (r.bottom - r.top - side) / 2;
    RECT mark{r.left, top, r.left + side, top + side};
    // The check mark follows the "checked" property, the same one ZELMessageBoxCollectResult
    // reads.
    DrawFrameControl(item->hDC, &mark, DFC_BUTTON,
                     DFCS_BUTTONCHECK | (GetPropA(item->hwndItem, "checked") ? DFCS_CHECKED : 0));
    r.left += side + 4;
  } else {
    DrawFrameControl(item->hDC, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
  }
  char label[261] = "";
  GetWindowTextA(item->hwndItem, label, sizeof label);
  SetBkMode(item->hDC, TRANSPARENT);
  SetTextColor(item->hDC, GetSysColor(COLOR_BTNTEXT));
  HGDIOBJ old = SelectObject(item->hDC, GetStockObject(DEFAULT_GUI_FONT));
  DrawTextA(item->hDC, label, -1, &r, (checkBox ? DT_LEFT : DT_CENTER) | DT_VCENTER | DT_SINGLELINE);
  // The focused control shows it: a dotted rectangle inside the button, around a check box's label.
  if (item->itemState & ODS_FOCUS) {
    RECT focus = item->rcItem;
    if (checkBox) {
      focus = r;
      // Measuring keeps the top left corner and shrinks the rectangle to the text. It is then
      // centred by hand, widened by one pixel and clipped to the control.
      DrawTextA(item->hDC, label, -1, &focus, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
      const LONG height = focus.bottom - focus.top;
      focus.top = r.top + (r.bottom - r.top - height) / 2;
      focus.bottom = focus.top + height;
      InflateRect(&focus, 1, 1);
      IntersectRect(&focus, &focus, &item->rcItem);
    } else {
      InflateRect(&focus, -4, -4);
    }
    DrawFocusRect(item->hDC, &focus);
  }
  // The drawing context belongs to the sender of the message, so its font is put back.
  SelectObject(item->hDC, old);
  return TRUE;
}

INT_PTR ZELMessageBoxCreate(HWND owner, const char* text, const char* details, const char* title, DWORD style,
                            DWORD creationFlags, const char* button1, const char* button2, const char* button3,
                            const char* input, const char* checkBox, const char* note, const char* image,
                            LONG* checkState, char** resultText, StoredValue* userData, const char* callbackName) {
  const bool modeless = (creationFlags & ZELMBF_MODELESS) != 0;
  // Outputs are cleared before anything can fail, so a modal caller finds 0 and null even when no
  // box appears.
  if (!modeless) {
    if (checkState) *checkState = 0;
    if (resultText) *resultText = nullptr;
  }
  auto* r = static_cast<ZELMESSAGEBOX*>(HeapAllocExt(sizeof(ZELMESSAGEBOX)));
  if (!r) {
    // The user data is the box's from the call on, so it is freed even when no record exists to
    // hold it.
    if (userData) StoredVariantFree(userData);
    return 0;
  }
  TaggedHeaderInit(r, ZELMESSAGEBOX_TAG);
  const bool realOwner = owner && owner != NoOwner();
  r->owner = owner;
  // A child-modal box hangs on the owner itself, any other on the owner's top-level window.
  r->parent = !realOwner ? nullptr : (creationFlags & ZELMBF_CHILDMODAL) ? owner : GetTopLevelWindowExt(owner);
  r->style = style;
  r->creationFlags = creationFlags;
  r->text = Copy(text);
  r->title = Copy(title);
  r->labels[0] = Copy(button1);
  r->labels[1] = Copy(button2);
  r->labels[2] = Copy(button3);
  r->checkBox = Copy(checkBox);
  r->input = Copy(input);
  r->note = Copy(note);
  r->details = Copy(details);
  r->image = Copy(image);
  r->callback = Copy(callbackName);
  r->userData = userData;

  // The title wins over the fixed caption. The window has it from its creation and the layout
  // shows it: a text that stands is not set again (each new text of a top-level window is
  // published to the other processes).
  std::string caption = kAttention;
  if (r->title && *r->title) {
    std::string expanded = ExpandMacrosText(r->title);
    if (!expanded.empty()) caption = std::move(expanded);
  }
  RegisterBoxClass();
  // Remembered now because Create moves the focus while the window is being made.
  HWND before = GetFocus();
  // The whole of Create runs inside this call, with the record passed as creation parameter. The
  // size is zero here because the layout sizes the box.
  HWND box = CreateWindowExA(0, kClassName, caption.c_str(), WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0,
                             0, r->parent, nullptr, GetModuleHandleA(nullptr), r);
  if (box && Text(box) != caption) SetWindowTextA(box, caption.c_str());
  // Set only after creation, so code running under WM_CREATE has to use the window handle it is
  // given.
  r->box = box;
  // The box's texts in the log, as every message box of the program.
  const std::string line = std::string("MessageBox: ") + (box ? Text(box) : "") + ": " + (text ? text : "") + "\n";
  OutputDebugStringA(line.c_str());
  if (!box) {
    ZELTrace("ZELMessageBoxCreate: the message box window could not be created (%lu)",
             static_cast<unsigned long>(GetLastError()));
    FreeRecord(r);
    return 0;
  }
  if (modeless) {
    ZELWindowPtr record = ZELGetWindowParam(box);
    if (!record.IsSet() || record->window != box) return 0;
    // The box lives on after this return and its record is now freed by Destroy, not here.
    return reinterpret_cast<INT_PTR>(record.Marshal(0));
  }
  // Nobody can answer without a screen: the default button answers at once (none: closed).
  if (!ZelccInteractive()) {
    const int d = DefaultButtonId(r);
    // Posted, not sent, so the message loop below handles it like a user's click. Without a
    // default button the box closes as cancelled, which gives 8.
    PostMessageA(box, WM_COMMAND, d && GetDlgItem(box, d) ? static_cast<WPARAM>(d) : IDCANCEL, 0);
  }
  // Destroy leaves a modal record alone, so its fields can still be read after this loop.
  RunMessageLoop(box);
  if (checkState) *checkState = r->checkState;
  // The caller gets its own copy, since FreeRecord releases the record's text.
  if (resultText) *resultText = r->resultText ? StrDupExt(r->resultText) : nullptr;
  // The keyboard goes back to the control that had it before the box when that control is the
  // owner or lies inside it (a page's view, a control of the owner's page), else to the owner.
  if (HasOwner(r) && IsWindow(r->owner)) {
    // The earlier focus window may have been destroyed while the box was open, so it is checked
    // before being compared with the owner.
    const bool inOwner = before && IsWindow(before) && (before == r->owner || IsChild(r->owner, before));
    SetFocusExt(inOwner && IsWindowEnabled(before) && IsWindowVisible(before) ? before : r->owner);
  }
  const LONG result = r->result;
  FreeRecord(r);
  return result;
}

BOOL ZELMessageBoxCollectResult(HWND box) {
  ZELMESSAGEBOX* r = ZELMessageBoxRecord(box);
  if (!r) return TRUE;
  HWND input = GetDlgItem(box, ZELMB_INPUT);
  // Stays empty without an input control, so neither branch below matches and the result text is
  // left as it is.
  char className[129] = "";
  if (input) GetClassNameA(input, className, sizeof className);
  if (_stricmp(className, "EDIT") == 0) {
    // The whole text, not only its first line.
    const int n = std::max(GetWindowTextLengthA(input), 0);
    auto* text = static_cast<char*>(HeapAllocExt(static_cast<SIZE_T>(n) + 3));
    if (text) {
      // The property is on the control only while its text is read, so setting and removing it
      // must stay paired around the read.
      SetPropA(input, "PASSWORDMAGICNUMBER", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0xF134)));
      GetWindowTextA(input, text, n + 1);
      RemovePropA(input, "PASSWORDMAGICNUMBER");
      // The old text is freed only once its replacement exists, so repeated collecting neither
      // leaks nor loses a text when memory runs out.
      HeapFreeExt(r->resultText);
      r->resultText = text;
    }
  } else if (_stricmp(className, "COMBOBOX") == 0) {
    // Eleven bytes hold the largest index, 2147483647, with its terminator. A combo box without a
    // selection gives "-1".
    auto* text = static_cast<char*>(HeapAllocExt(11));
    if (text) {
      snprintf(text, 11, "%d", static_cast<int>(SendMessageA(input, CB_GETCURSEL, 0, 0)));
      HeapFreeExt(r->resultText);
      r->resultText = text;
    }
  }
  r->checkState = 0;
  HWND check = GetDlgItem(box, ZELMB_CHECKBOX);
  if (check && SameProcess(check)) r->checkState = GetPropA(check, "checked") ? 1 : 0;
  return TRUE;
}

LRESULT CALLBACK dlgMessageBox(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    // Looks at each message first; a nonzero answer ends the message here with 1.
    if (TrackWindowMessage(lParam, window, message)) return 1;
    // Handled before the record lookup, because Create is what stores the record in the window.
    if (message == WM_CREATE) {
      Create(window, reinterpret_cast<const CREATESTRUCTA*>(lParam));
      return HandOn(window, message, wParam, lParam);
    }
    ZELMESSAGEBOX* r = ZELMessageBoxRecord(window);
    // Covers messages that arrive before WM_CREATE and after WM_DESTROY.
    if (!r) return HandOn(window, message, wParam, lParam);
    // The test for nonzero keeps an ordinary message 0 from closing the box while CMSG_CLOSEWINDOW
    // is itself 0.
    if (message != 0 && message == CMSG_CLOSEWINDOW) return Close(window, r, wParam);
    switch (message) {
      case WM_COMMAND: {
        bool done = false;
        const LRESULT result = Command(window, r, wParam, lParam, &done);
        if (done) return result;
        break;
      }
      case WM_DRAWITEM:
        if (ZELMessageBoxDrawButton(window, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
        break;
      case WM_DESTROY:
        // May free the record, so the hand-on below uses only the message's own parameters.
        Destroy(window, r);
        break;
      default:
        break;
    }
    return HandOn(window, message, wParam, lParam);
  } catch (...) {
    // Exceptions end here, as they must not travel through the system's call into the window
    // procedure; the message then answers 0.
    ZELTrace("!dlgMessageBox: Unexpected exception...");
  }
  return 0;
}
