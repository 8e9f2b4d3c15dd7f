// Menu tracking, the modal loop, hiding and the three tracking events.
#include "controls/menus/menutrack.h"

#include <platform/controls.h>
#include <platform/win32.h>

#include <atomic>
#include <cstring>
#include <set>

#include "base/heap.h"
#include "base/hosthooks.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/timers.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/delivery.h"
#include "browser/pagescript.h"
#include "browser/returndata.h"
#include "controls/menus/menuwindow.h"
#include "paint/skindraw.h"

namespace {

// The top-level menu window showing now.
std::atomic<HWND> g_topMenuWindow{nullptr};

constexpr UINT kHideFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_HIDEWINDOW;

// The menus whose modal loop runs on this thread. A menu tracked again from inside its own loop
// (a page's click handler that the loop dispatched) would run a second loop on the same window,
// and the first, resumed once the second ended, would go on with a menu that no key ends.
thread_local std::set<const VMENUWINDOW*> t_inLoop;

void PushText(JSARRAY* array, const char* text) {
  if (text)
    JSArrayPushString(array, text);
  else
    JSArrayPushNull(array);
}

// The command and data of the item at the menu's selected index, while the window exists.
void SelectedCommand(VMENUWINDOW* record, LONG* command, const char** data) {
  *command = -1;
  *data = nullptr;
  if (!record->menuWindow) return;
  if (VMENUITEM* item = VMenuGetItem(record, record->selectedIndex)) {
    *command = item->command;
    *data = item->data;
  }
}

void SetElementTarget(VMENUWINDOW* record, IHTMLElement* element) {
  IUnknown* now = nullptr;
  IUnknown* given = nullptr;
  if (record->elementTarget) record->elementTarget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&now));
  element->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&given));
  const bool same = now && now == given;
  if (now) now->Release();
  if (given) given->Release();
  if (same) return;
  if (record->elementTarget) record->elementTarget->Release();
  element->AddRef();
  record->elementTarget = element;
}

// A parent menu forgets the sub-menu that shows nothing.
void ForgetInParent(VMENUWINDOW* record) {
  VMENUWINDOW* parent = record->parentMenu;
  if (!IsVMenuWindow(parent)) return;
  if (parent->openSubMenu == record) parent->openSubMenu = nullptr;
  parent->activationGuard = 0;
  record->parentMenu = nullptr;
}

LONG FireTrack(VMENUWINDOW* record) {
  LONG command = -1;
  const char* data = nullptr;
  SelectedCommand(record, &command, &data);
  RECT r{};
  GetWindowRect(record->menuWindow, &r);
  JSARRAY arguments{};
  VMenuEventBegin(record, "ZELOnTrackMenu", &arguments);
  JSArrayPushInt(&arguments, command);
  JSArrayPushInt(&arguments, r.left);
  JSArrayPushInt(&arguments, r.top);
  JSArrayPushInt(&arguments, record->position.x);
  JSArrayPushInt(&arguments, record->position.y);
  JSArrayPushInt(&arguments, r.right - r.left);
  JSArrayPushInt(&arguments, r.bottom - r.top);
  JSArrayPushBool(&arguments, record->arrowsShown ? TRUE : FALSE);
  JSArrayPushInt(&arguments, record->placement);
  PushText(&arguments, data);
  return VMenuFireEvent(record, "ZELOnTrackMenu", &arguments, ZELAPC_ACTION);
}

// Whether a button press at the screen point lies outside this menu and every other menu window.
bool PressOutsideMenus(VMENUWINDOW* record, POINT screen) {
  RECT content = record->content;
  MapWindowPoints(record->menuWindow, nullptr, reinterpret_cast<POINT*>(&content), 2);
  if (PtInRect(&content, screen)) return false;
  HWND under = WindowFromPoint(screen);
  HWND top = under ? GetAncestor(under, GA_ROOT) : nullptr;
  return VMenuFromWindow(top) == nullptr;
}

enum class Pass { kGoOn, kEnd };

// One pass of the modal loop; `closing` keeps the press that closed the menu.
Pass TrackPass(VMENUWINDOW* record, HWND window, MSG* closing) {
  MSG msg{};
  const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
  if (got == 0) {
    PostQuitMessage(static_cast<int>(msg.wParam));
    return Pass::kEnd;
  }
  if (got == -1) return Pass::kEnd;
  TranslateMessage(&msg);
  bool dispatch = true;
  switch (msg.message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // a second press soon after the first is a press all the same
    case WM_RBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN: {
      POINT cursor{};
      GetCursorPos(&cursor);
      if (PressOutsideMenus(record, cursor)) {
        ZELHidePopupMenus(nullptr);
        record->closeReason = VMCLOSE_CLICKOUTSIDE;
        *closing = msg;
        return Pass::kEnd;
      }
      break;
    }
    case WM_KEYDOWN: {
      HWND list = GetDlgItem(window, kVMenuListId);
      if (list && SendMessageA(list, WM_KEYDOWN, msg.wParam, msg.lParam) == 0) dispatch = false;
      if (!IsVMenuWindow(record)) return Pass::kEnd;
      if (msg.wParam == VK_ESCAPE) {
        record->closeReason = VMCLOSE_ESCAPE;
        return Pass::kEnd;
      }
      if (msg.wParam == VK_LEFT && IsVMenuWindow(record->parentMenu)) {
        record->closeReason = VMCLOSE_LEFTARROW;
        return Pass::kEnd;
      }
      break;
    }
    default:
      break;
  }
  if (dispatch) DispatchMessageA(&msg);
  if (!IsVMenuWindow(record) || !IsWindow(window) || !IsWindowVisible(window)) {
    if (IsVMenuWindow(record)) record->closeReason = VMCLOSE_HIDDEN;
    return Pass::kEnd;
  }
  return Pass::kGoOn;
}

void TrackLoop(VMENUWINDOW* record, HWND window, MSG* closing) {
  struct InLoop {
    const VMENUWINDOW* record;
    explicit InLoop(const VMENUWINDOW* r) : record(r) { t_inLoop.insert(r); }
    ~InLoop() { t_inLoop.erase(record); }
    InLoop(const InLoop&) = delete;
    InLoop& operator=(const InLoop&) = delete;
  } inLoop(record);
  for (;;) {
    try {
      if (TrackPass(record, window, closing) == Pass::kEnd) return;
    } catch (...) {
      ZELTrace("!Menu Track: Unexpected exception...");
    }
  }
}

// What the menu left after its tracking: the after event, the closing press handed on, the window
// gone unless it stays.
LONG FinishTracking(VMENUWINDOW* record, HWND window, bool keepWindow, const MSG* closing) {
  if (!IsVMenuWindow(record)) return -1;
  if (VMenuFireAfterTrack(record) == kVMenuNotDelivered) return record->command;
  if (!IsVMenuWindow(record)) return -1;
  if (record->closeReason == VMCLOSE_CLICKOUTSIDE && closing->hwnd && IsWindow(closing->hwnd))
    PostMessageA(closing->hwnd, closing->message, closing->wParam, closing->lParam);
  if (!(record->trackOptions & VMTRACK_NOMODAL) && !keepWindow && window && record->menuWindow == window) {
    // Hidden first, as a window going away is: its hide routine tells the parent menu and posts
    // the window's destruction.
    if (IsWindowVisible(window)) VMenuHideWindow(window);
    if (IsVMenuWindow(record) && record->menuWindow == window) {
      PostMessageA(window, CMSG_DESTROYWND, 0, 0);
      record->menuWindow = nullptr;
    }
  }
  return IsVMenuWindow(record) ? record->command : -1;
}

// The area object of "calculatearea".
void StoreArea(VMENUWINDOW* record, VARIANT* area) {
  RECT r{};
  GetWindowRect(record->menuWindow, &r);
  CZELDispatchEx* object = ZELCreateReturnObject(record->targetWindow, 1, 1, 0xFFFFFFFF, 4);
  ZELReturnDataAddUInt(object, u"mouseX", static_cast<ULONG>(record->position.x));
  ZELReturnDataAddUInt(object, u"mouseY", static_cast<ULONG>(record->position.y));
  ZELReturnDataAddUInt(object, u"Left", static_cast<ULONG>(r.left));
  ZELReturnDataAddUInt(object, u"Top", static_cast<ULONG>(r.top));
  ZELReturnDataAddUInt(object, u"Width", static_cast<ULONG>(r.right - r.left));
  ZELReturnDataAddUInt(object, u"Height", static_cast<ULONG>(r.bottom - r.top));
  ZELReturnDataAddBool(object, u"Arrows", record->arrowsShown ? TRUE : FALSE);
  ZELReturnDataAddUInt(object, u"Alignment", static_cast<ULONG>(record->placement));
  VariantClear(area);
  area->vt = VT_DISPATCH;
  area->pdispVal = static_cast<IDispatchEx*>(object);
}

}  // namespace

HWND VMenuResolveOwnerWindow(HWND window) {
  if (!window || !GetPropA(window, kPropVMenuContent)) return window;
  VMENUWINDOW* record = VMenuFromWindow(GetParent(window));
  if (!record) return window;
  HWND target = record->targetWindow;
  HWND mainContainer = ZELGetMainContainerWindow();
  if (target && mainContainer && target == GetParent(mainContainer)) return mainContainer;
  return target;
}

void VMenuEventBegin(VMENUWINDOW* record, const char* name, JSARRAY* arguments) {
  JSArrayInit(arguments);
  if (IsVMenuWindow(record) && record->elementTarget) JSArrayPushString(arguments, name);
}

LONG VMenuFireEvent(VMENUWINDOW* record, const char* name, JSARRAY* arguments, DWORD flags, VARIANT* result) {
  LONG answer = kVMenuNotDelivered;
  VARIANT value;
  VariantInit(&value);
  ZELContainerPtr container = VMenuGetContainer(record, nullptr, nullptr);
  if (container.IsSet() && record->elementTarget) {
    IHTMLElement* element = record->elementTarget;
    element->AddRef();
    ZELExecScriptFunctionArray(element, u"oncontextmenu", u"ZELEventData", arguments, &value);
    element->Release();
    answer = VariantToInt(value);
  } else if (container.IsSet()) {
    answer = static_cast<LONG>(
        ZELDeliverAPCEx(container->eventWindow, name, arguments, &value, flags, nullptr, 0, nullptr, nullptr));
  }
  if (result) {
    VariantClear(result);
    *result = value;
  } else {
    VariantClear(&value);
  }
  JSArrayDestroy(arguments);
  return answer;
}

LONG VMenuFireBeforeTrack(VMENUWINDOW* record) {
  if (!IsVMenuWindow(record)) return kVMenuNotDelivered;
  LONG command = -1;
  const char* data = nullptr;
  SelectedCommand(record, &command, &data);
  JSARRAY arguments{};
  VMenuEventBegin(record, "ZELOnBeforeTrackMenu", &arguments);
  JSArrayPushInt(&arguments, command);
  JSArrayPushInt(&arguments, record->placement);
  PushText(&arguments, data);
  return VMenuFireEvent(record, "ZELOnBeforeTrackMenu", &arguments, ZELAPC_ACTION);
}

LONG VMenuFireAfterTrack(VMENUWINDOW* record) {
  if (!IsVMenuWindow(record)) return kVMenuNotDelivered;
  JSARRAY arguments{};
  VMenuEventBegin(record, "ZELOnAfterTrackMenu", &arguments);
  JSArrayPushInt(&arguments, record->command);
  PushText(&arguments, record->commandData);
  JSArrayPushUInt(&arguments, static_cast<ULONG>(record->closeReason));
  JSArrayPushInt(&arguments, record->placement);
  PushText(&arguments, record->selectedData);
  return VMenuFireEvent(record, "ZELOnAfterTrackMenu", &arguments, ZELAPC_ACTION);
}

void VMenuShowWindow(HWND window) {
  SetWindowPosExt(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
  SetWindowPosExt(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

void VMenuHideWindow(HWND window) {
  if (window) SetWindowPosExt(window, nullptr, 0, 0, 0, 0, kHideFlags);
}

LONG VMenuTrack(VMENUWINDOW* record, LONG x, LONG y, HWND target, LONG alignment, LONG options, VARIANT* area,
                IHTMLElement* element) {
  if (area) VariantClear(area);
  if (!IsVMenuWindow(record)) return -1;
  if (t_inLoop.count(record)) return -1;
  record->alignment = alignment;
  record->trackOptions = options;
  record->tracking = 1;
  record->activationGuard = 0;
  // The click guard keeps a double click from choosing twice in the menu it chose in; a menu
  // tracked anew takes its first click, however soon it opens again.
  record->activationTick = 0;
  // A release chooses only after a press of this tracking: one whose press the menu took before
  // (shown at the same place, closed while the button was down) is no click on the new one.
  record->buttonDown = 0;
  if (IsVMenuWindow(record->parentMenu)) record->parentMenu->activationGuard = 0;
  record->command = -1;
  if (element) SetElementTarget(record, element);

  if (!VMenuGetContainer(record, nullptr, nullptr).IsSet()) return record->command;
  if (VMenuItemCount(record) == 0) {
    ForgetInParent(record);
    return record->command;
  }
  if (VMenuFireBeforeTrack(record) == kVMenuNotDelivered || !IsVMenuWindow(record)) return -1;

  if (x == -1 && y == -1) {
    POINT cursor{};
    GetCursorPos(&cursor);
    x = cursor.x;
    y = cursor.y;
  }
  record->position = {x, y};

  const bool kept = record->menuWindow && IsWindow(record->menuWindow);
  if (!kept) record->menuWindow = VMenuCreateWindow(record);
  HWND window = record->menuWindow;
  if (!window) return record->command;
  if (!(options & VMTRACK_TAKEFOCUS)) SetPropA(window, kPropNoActivate, reinterpret_cast<HANDLE>(1));
  // The same for the screen: shown, the menu floats as a popup that no click and no window manager
  // activates (the window it serves would lose the activation and hide it at once). A menu that
  // takes the focus is activated by its tracking alone.
  SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_NOACTIVATE);

  VMenuSetupWindow(record);
  ZELSkinPtr skin;
  if (!ZELGetWindowSkin(window, &skin) || !skin.IsSet()) return record->command;
  record->skin = skin;

  MSG closing{};
  HWND list = GetDlgItem(window, kVMenuListId);
  SetPropA(list, kPropVMenuTarget, target);
  VMenuFillList(record);
  if (SendMessageA(list, LB_GETCOUNT, 0, 0) > 0) {
    VMenuLayout(record);
    const bool delivered =
        !VMenuGetContainer(record, nullptr, nullptr).IsSet() || FireTrack(record) != kVMenuNotDelivered;
    if (!IsVMenuWindow(record)) return -1;
    if (delivered) {
      if (options & VMTRACK_CALCULATEAREA) {
        if (area) {
          StoreArea(record, area);
          record->command = -1;
          return record->command;
        }
      }
      // What the thread was sent before the menu shows is handled first: news of the screen from
      // before the menu (the program deactivated as its last window on the screen went a moment
      // ago) would otherwise reach the menu's loop and end it at once.
      MSG sent;
      PeekMessageA(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      if (options & VMTRACK_VISIBLE) VMenuShowWindow(window);
      if (options & VMTRACK_TAKEFOCUS) {
        const LONG keep = record->keepOthersOpen;
        record->keepOthersOpen = 1;
        SetForegroundWindow(window);
        // The keys come to the menu's list (with no focus window they would come as system keys
        // to the active window, which the loop does not read).
        if (HWND items = GetDlgItem(window, kVMenuListId); items && GetFocus() != items) SetFocus(items);
        record->keepOthersOpen = keep;
      }
      if (options & VMTRACK_NOMODAL) return record->command;
      if (!record->parentWindow) {
        // (a kept window tracked again may still be the one registered)
        if (g_topMenuWindow.load() != window) ZELHidePopupMenus(nullptr);
        g_topMenuWindow = window;
      }
      TrackLoop(record, window, &closing);
    }
  }
  return FinishTracking(record, window, kept, &closing);
}

BOOL VMenuOnHide(VMENUWINDOW* record) {
  if (!IsVMenuWindow(record)) return FALSE;
  if (IsVMenuWindow(record->openSubMenu) && record->openSubMenu->menuWindow)
    VMenuHideWindow(record->openSubMenu->menuWindow);
  if (!record->parentWindow) ZELHidePopupMenus(nullptr);

  HWND window = record->menuWindow;
  HWND list = VMenuGetList(record);
  if (list && record->hoverTimer) KillW32Timer(static_cast<UINT_PTR>(record->hoverTimer), list);
  record->hoverTimer = 0;
  record->openSubMenu = nullptr;
  record->openState = 0;
  record->activationGuard = 0;
  record->selectedIndex = -1;
  record->hoverStart = -1;
  record->indexInParent = -1;
  if (list) SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  record->sideFlags &= ~VMSIDE_LEFT;

  // The chosen command, read once: a window kept for the next tracking must not report it again.
  if (list && GetPropA(list, kPropVMenuCommand)) {
    record->command = static_cast<LONG>(reinterpret_cast<LONG_PTR>(RemovePropA(list, kPropVMenuCommand)));
    HeapFreeExt(record->commandData);
    record->commandData = static_cast<char*>(RemovePropA(list, kPropVMenuCommandData));
  }
  if (list && GetPropA(list, kPropVMenuIndex)) {
    // Stored as index + 1, so that the first item reads as present.
    const LONG index = static_cast<LONG>(reinterpret_cast<LONG_PTR>(RemovePropA(list, kPropVMenuIndex))) - 1;
    HeapFreeExt(record->selectedData);
    record->selectedData = nullptr;
    if (VMENUITEM* item = VMenuGetItem(record, index); item && item->data) record->selectedData = StrDupExt(item->data);
  }

  if (IsVMenuWindow(record->attachedChild)) {
    HWND child = record->attachedChild->menuWindow;
    if (child && IsWindowVisible(child)) VMenuHideWindow(child);
  }
  record->attachedChild = nullptr;

  if (VMENUWINDOW* parent = record->parentMenu; IsVMenuWindow(parent)) {
    parent->command = record->command;
    HeapFreeExt(parent->commandData);
    parent->commandData = record->commandData ? StrDupExt(record->commandData) : nullptr;
    parent->activationGuard = 0;
    parent->openSubMenu = nullptr;
    parent->hoverStart = -1;
    HWND parentList = VMenuGetList(parent);
    if (parentList && parent->hoverTimer) KillW32Timer(static_cast<UINT_PTR>(parent->hoverTimer), parentList);
    parent->hoverTimer = 0;
    if (parentList) SendMessageA(parentList, LB_SETCURSEL, static_cast<WPARAM>(parent->selectedIndex), 0);
  }
  record->parentMenu = nullptr;
  record->indexInParent = -1;

  if (window) {
    PostMessageA(window, CMSG_DESTROYWND, 0, 0);
    record->menuWindow = nullptr;
  }
  return TRUE;
}

BOOL ZELHidePopupMenus(HWND window) {
  if (window) {
    HWND top = GetAncestor(window, GA_ROOT);
    DWORD process = 0;
    GetWindowThreadProcessId(top, &process);
    if (top && process == GetCurrentProcessId() && GetPropA(top, kPropIgnoreHidePopupMenu)) return FALSE;
  }
  HWND current = g_topMenuWindow.load();
  VMENUWINDOW* record = VMenuFromWindow(current);
  if (!record) return FALSE;
  if (!record->keepOthersOpen) {
    // Cleared before hiding: the menu's hide routine comes back here.
    g_topMenuWindow.compare_exchange_strong(current, nullptr);
    VMenuHideWindow(current);
  }
  return TRUE;
}

HWND VMenuCurrentTopWindow() {
  return g_topMenuWindow.load();
}
