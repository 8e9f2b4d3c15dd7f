// Menu list input (selection, hover opening, the keep-open test, clicks and keys) and item
// activation (sub-menus, callback menus, context events, commands and item scripts).
#include "controls/menus/menuinput.h"

#include <platform/controls.h>
#include <platform/win32.h>

#include <string>

#include "base/heap.h"
#include "base/jsarray.h"
#include "base/messages.h"
#include "base/timers.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "controls/menus/menuobject.h"
#include "controls/menus/menutrack.h"
#include "controls/menus/menuwindow.h"
#include "paint/linkhover.h"
#include "windows/containerproc.h"

namespace {

// Turns the mouse, key and timer messages of a menu's list box into highlighting, sub-menu opening
// and item activation. VMenuListProc finds the menu's record through the list's parent window and
// hands the message to a helper. From there VMenuSelectItem moves the highlight and starts the
// hover timer, while VMenuItemCommand filters an input and calls VMenuOpenItem, which opens a
// sub-menu or chooses the item. They share state in the VMENUWINDOW record. Events and hiding
// menus can run script that removes the record, so code after such calls tests it again with
// IsVMenuWindow.
constexpr DWORD kOpensMenu = VMIS_SUBMENU | VMIS_CALLBACK;
constexpr int kWaitCursor = 3;

// Times are compared by unsigned subtraction, which survives the wrap of the tick count: from
// 0xFFFFFFF0 to 0x10 gives 0x20, 32 ms.
DWORD Now() {
  return GetTickCount();
}

HWND ListTarget(HWND list) {
  return static_cast<HWND>(GetPropA(list, kPropVMenuTarget));
}

void StartHoverTimer(HWND list, VMENUWINDOW* record) {
  record->hoverTimer = static_cast<LONG>(kVMenuHoverTimer);
  ZELSetW32Timer(list, kVMenuHoverTimer, kVMenuHoverPeriodMs, nullptr, nullptr);
}

// The list may be null, as when a parent menu has no list; the record's field is cleared all the
// same.
void KillHoverTimer(HWND list, VMENUWINDOW* record) {
  if (list) KillW32Timer(kVMenuHoverTimer, list);
  record->hoverTimer = 0;
}

// This leaves the openSubMenu pointer itself alone, so readers test it with IsVMenuWindow before
// use.
void HideOpenSubMenu(VMENUWINDOW* record) {
  if (IsVMenuWindow(record->openSubMenu) && record->openSubMenu->menuWindow)
    VMenuHideWindow(record->openSubMenu->menuWindow);
}

POINT CursorIn(HWND list) {
  POINT p{};
  GetCursorPos(&p);
  ScreenToClient(list, &p);
  return p;
}

// Whether the pointer (screen) is on its way from the opening point into the open sub-menu.
bool HeadingForSubMenu(const VMENUWINDOW* record, const VMENUWINDOW* sub) {
  RECT area{};
  if (!sub->menuWindow || !GetWindowRect(sub->menuWindow, &area)) return false;
  POINT p{};
  GetCursorPos(&p);
  const POINT from = record->openingPoint;
  // Screen y grows downwards. For a sub-menu opening down from y 100 with its bottom at 300, a
  // pointer at 100 to 300 passes and one at 99 fails.
  const bool vertical =
      (sub->placement & VMPLACE_UP) ? (p.y >= area.top && p.y <= from.y) : (p.y >= from.y && p.y <= area.bottom);
  // The pointer must have moved more than the slack towards the sub-menu: opened at x 200, 206
  // counts to the right and 205 does not; to the left 194 counts.
  const bool horizontal =
      (sub->placement & VMPLACE_LEFT) ? p.x < from.x - kVMenuHeadingSlack : p.x > from.x + kVMenuHeadingSlack;
  return vertical && horizontal;
}

// With no sub-menu open this waits out the delay and opens the selected item's one; with one open
// it hides it once another item is selected. The result is 1 on each path, which VMenuSelectItem
// reads when it sends the keep-open test.
LRESULT HoverTick(HWND list, VMENUWINDOW* record, UINT_PTR id) {
  if (!IsWindowVisible(list)) return 1;
  const POINT cursor = CursorIn(list);
  const LONG under = VMenuItemFromPoint(list, cursor.x, cursor.y);
  VMENUWINDOW* sub = record->openSubMenu;
  if (!IsVMenuWindow(sub)) {
    VMENUITEM* item = VMenuGetItem(record, record->selectedIndex);
    if (item && (item->style & kOpensMenu)) {
      // -1 means that no wait is running, so the first tick starts it.
      if (record->hoverStart == -1) record->hoverStart = static_cast<LONG>(Now());
      const DWORD delay = id == kVMenuOpenNowTimer ? 0 : kVMenuHoverDelayMs;
      // The pointer must rest on the selected row itself; an item reached by the arrow keys does
      // not open while the pointer is elsewhere. With a start of 10,000, a tick at 10,450 waits
      // and one at 10,500 opens.
      if (under == record->selectedIndex && Now() - static_cast<DWORD>(record->hoverStart) >= delay)
        VMenuOpenItem(list, record->selectedIndex, ListTarget(list));
    }
  } else if (record->selectedIndex != -1 && record->selectedIndex != sub->indexInParent) {
    // Only the keep-open test spares a sub-menu the pointer is heading for. A plain hover tick
    // hides it, but mouse moves kill that timer, so the tick comes only once the pointer has
    // paused.
    if (id != kVMenuKeepOpenTimer || !HeadingForSubMenu(record, sub)) VMenuHideWindow(sub->menuWindow);
  }
  // Opening an item above may have run script, so the record is tested again before the highlight
  // is dropped.
  if (IsVMenuWindow(record) && GetPropA(list, kPropMMenu) && under < 0 && !IsVMenuWindow(record->openSubMenu)) {
    SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    record->selectedIndex = -1;
    record->hoverStart = -1;
  }
  return 1;
}

void MouseMove(HWND list, VMENUWINDOW* record, LPARAM lParam) {
  // Each move stops the timer; VMenuSelectItem restarts it with a fresh hoverStart, so the delay
  // counts from the last move over an item.
  KillHoverTimer(list, record);
  if (GetPropA(list, kPropMMenu) && GetActiveWindow() != GetAncestor(list, GA_ROOT)) return;
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  // Windows also sends WM_MOUSEMOVE when the pointer has not moved. Without this test such a
  // message would take the highlight back from the arrow keys.
  if (p.x == record->lastMouse.x && p.y == record->lastMouse.y) return;
  record->lastMouse = p;
  const LONG index = VMenuItemFromPoint(list, p.x, p.y);
  if (index < 0) return;
  VMENUITEM* item = VMenuGetItem(record, index);
  if (!item) return;
  if (item->textLayout) {
    if (ZELTextOutManager* manager = ZELTextOutGetManager(list)) {
      RECT row{};
      SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&row));
      // The text layout works in row coordinates: y 52 in a row whose top is 40 is passed as 12.
      TextLinkHoverUpdate(item->textLayout, p.y - row.top, manager, p.x, row.top);
    }
  }
  VMenuSelectItem(list, index, 0);
}

// WM_LBUTTONDOWN, WM_MOUSEACTIVATE (left button) and WM_LBUTTONUP.
LRESULT Button(HWND list, VMENUWINDOW* record, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC previous) {
  const bool activate = message == WM_MOUSEACTIVATE;
  // The lParam of WM_MOUSEACTIVATE holds a hit-test code and a message, not a position, so the
  // cursor is asked.
  const POINT p = activate ? CursorIn(list) : POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (message != WM_LBUTTONUP) {
    // A zero activationTick means nothing was activated yet. After an activation at 50,000, a
    // press at 51,999 is swallowed and one at 52,000 goes through. Releases are not held back
    // here.
    if (ZELGetWindowCursorKind(list) == kWaitCursor ||
        (record->activationTick && Now() - record->activationTick < kVMenuClickGuardMs))
      return activate ? MA_NOACTIVATE : 0;
    if (GetPropA(list, kPropMMenu)) {
      HWND top = GetAncestor(list, GA_ROOT);
      if (GetForegroundWindow() != top) SetForegroundWindow(top);
    }
    const LONG index = VMenuItemFromPoint(list, p.x, p.y);
    // MA_NOACTIVATEANDEAT also discards the click, so no WM_LBUTTONDOWN follows.
    if (index < 0) return activate ? MA_NOACTIVATEANDEAT : 1;
    record->selectedIndex = index;
    // VMenuItemCommand accepts a release on an item with a command only when this is set, so a
    // button pressed elsewhere and released here chooses nothing.
    record->buttonDown = 1;
  }
  const LONG index = VMenuItemFromPoint(list, p.x, p.y);
  if (index < 0) return activate ? MA_NOACTIVATEANDEAT : 0;
  VMENUITEM* item = VMenuGetItem(record, index);
  if (!item) return activate ? MA_NOACTIVATEANDEAT : 0;
  const bool realButton = message == WM_LBUTTONDOWN || message == WM_LBUTTONUP;
  if (message == WM_LBUTTONUP && item->textLayout) {
    RECT row{};
    SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&row));
    // Only a link of the text takes the click; the rest of the text chooses the item.
    if (MessageBoxOpenLink(TextLayoutElementAtPoint(item->textLayout, POINT{p.x, p.y - row.top}), list,
                           item->textLayout))
      return 0;
  }
  if (item->style & kOpensMenu) {
    // Posted, so the sub-menu opens after the activation message is answered. The open-now id
    // makes the delay 0, and selectedIndex was set to this row above, as HoverTick requires.
    if (activate && !IsVMenuWindow(record->openSubMenu)) PostMessageA(list, WM_TIMER, kVMenuOpenNowTimer, 0);
  } else if (message == WM_LBUTTONDOWN) {
    // A press on a plain item is only noted; the release chooses it.
    return 0;
  }
  const bool nomodal = (record->trackOptions & VMTRACK_NOMODAL) != 0;
  if (nomodal || realButton) {
    const BOOL taken = VMenuItemCommand(list, message, index, 0, ListTarget(list));
    // The command may have removed the menu, so the record is tested before the end of a non-modal
    // tracking is reported.
    if (message == WM_LBUTTONUP && nomodal && IsVMenuWindow(record)) {
      record->command = index;
      VMenuFireAfterTrack(record);
    }
    return activate ? MA_NOACTIVATE : taken;
  }
  // Only WM_MOUSEACTIVATE gets this far, since real button messages have returned above. An item
  // with an edit window leaves the answer to the list's previous procedure.
  if (item->editWindow) return previous ? CallWindowProcA(previous, list, message, wParam, lParam) : MA_NOACTIVATE;
  return MA_NOACTIVATEANDEAT;
}

// Handled keys give 0. The others give 1 and are not passed to the list box, so its own key
// handling does not run.
LRESULT KeyDown(HWND list, VMENUWINDOW* record, WPARAM key) {
  switch (key) {
    case VK_UP:
      // Up from item 0 asks for -1, which VMenuSelectItem takes as a request to clear the
      // highlight, not as a step past the items.
      VMenuSelectItem(list, record->selectedIndex - 1, VK_UP);
      return 0;
    case VK_DOWN:
      VMenuSelectItem(list, record->selectedIndex + 1, VK_DOWN);
      return 0;
    case VK_RIGHT:
      VMenuItemCommand(list, WM_KEYDOWN, record->selectedIndex, kVMenuKeyRight, ListTarget(list));
      return 0;
    case VK_RETURN:
      VMenuItemCommand(list, WM_KEYDOWN, record->selectedIndex, kVMenuKeyReturn, ListTarget(list));
      return 0;
    default:
      return 1;
  }
}

void FireContextMenu(VMENUWINDOW* record, const VMENUITEM* item) {
  if (!VMenuGetContainer(record, nullptr, nullptr).IsSet()) return;
  // The command and data are copied before the sub-menu is hidden, because hiding may run script
  // that frees the item. hasData keeps an empty string apart from no data, which is sent as null.
  const LONG command = item->command;
  std::string data = item->data ? item->data : "";
  const bool hasData = item->data != nullptr;
  HideOpenSubMenu(record);
  JSARRAY arguments{};
  VMenuEventBegin(record, "ZELOnMenuContextMenu", &arguments);
  if (!record->elementTarget) ZELMenuCreateObject(&arguments, record);
  JSArrayPushInt(&arguments, command);
  if (hasData)
    JSArrayPushString(&arguments, data.c_str());
  else
    JSArrayPushNull(&arguments);
  VMenuFireEvent(record, "ZELOnMenuContextMenu", &arguments, 0);
}

// Asks the page for a callback item's sub-menu; the menu it answers stays with the item.
void AskCallbackMenu(VMENUWINDOW* record, VMENUITEM* item) {
  if (!VMenuGetContainer(record, nullptr, nullptr).IsSet()) return;
  JSARRAY arguments{};
  VMenuEventBegin(record, "ZELOnCallbackMenu", &arguments);
  ZELMenuCreateObject(&arguments, record);
  JSArrayPushInt(&arguments, item->command);
  if (item->data)
    JSArrayPushString(&arguments, item->data);
  else
    JSArrayPushNull(&arguments);
  VARIANT answer;
  VariantInit(&answer);
  VMenuFireEvent(record, "ZELOnCallbackMenu", &arguments, 0, &answer);
  VMenuPtr menu;
  // The page's script may have removed the menu, so the item is touched only if the record still
  // exists and the answer is a menu.
  if (IsVMenuWindow(record) && ZELMenuShareFromVariant(&answer, &menu)) {
    menu->createdByCallback = 1;
    // Storing the menu here is what stops OpenSubMenu from asking again while that menu exists.
    item->subMenu = menu;
    item->command = static_cast<LONG>(menu->id);
  }
  VariantClear(&answer);
}

void OpenSubMenu(HWND list, VMENUWINDOW* record, VMENUITEM* item, LONG index, HWND target) {
  if (item->style & VMIS_CALLBACK) {
    if (!IsVMenuWindow(item->subMenu.get())) AskCallbackMenu(record, item);
    if (!IsVMenuWindow(record)) return;
  }
  VMENUWINDOW* sub = item->subMenu.get();
  // An item without a live menu, or one that leads back to its own menu, opens nothing.
  if (!IsVMenuWindow(sub) || sub == record) {
    record->openSubMenu = nullptr;
    return;
  }
  record->openSubMenu = sub;
  // A list without a target of its own reports to its parent window; this also replaces a target
  // of -1, which is not null.
  if ((GetPropA(list, kPropMMenu) || target) && !ListTarget(list)) target = GetParent(list);
  // The same menu may still be showing from before; it is hidden before its parent links are
  // rewritten.
  if (sub->menuWindow) VMenuHideWindow(sub->menuWindow);
  sub->parentMenu = record;
  sub->indexInParent = index;
  if (record->sideFlags & VMSIDE_LEFT) sub->sideFlags |= VMSIDE_LEFT;
  sub->parentWindow = record->tracking ? record->menuWindow : nullptr;
  RECT row{};
  SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&row));
  // The sub-menu starts at the row's top right corner: with the list at screen (100, 50), a row
  // with right 180 and top 40 gives (280, 90).
  POINT corner{row.right, row.top};
  ClientToScreen(list, &corner);
  VMenuInvalidateItem(index, list);
  // HeadingForSubMenu measures the pointer's travel from this point.
  GetCursorPos(&record->openingPoint);
  record->openState = 2;
  // Tells VMenuItemCommand that the next release belongs to the click that opened the sub-menu and
  // must not close it.
  record->subMenuJustOpened = 1;
  // No target (-1 or none): the sub-menu reports to where its parent does.
  const bool noTarget = !target || target == reinterpret_cast<HWND>(-1);
  sub->targetWindow = noTarget ? record->targetWindow : target;
  VMenuTrack(sub, corner.x, corner.y, target, kVMenuSubMenuAlignment, VMTRACK_VISIBLE, nullptr, nullptr);
}

void ChooseItem(HWND list, VMENUWINDOW* record, const VMENUITEM* item, LONG index, HWND target) {
  record->openState = 1;
  // Starts the period in which Button ignores presses.
  record->activationTick = Now();
  if (IsVMenuWindow(record->parentMenu) && record->parentMenu->menuWindow)
    RemovePropA(record->parentMenu->menuWindow, kPropVMainMenuOpened);
  SetPropA(list, kPropVMenuCommand, reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(item->command)));
  // Stored as index + 1, so that the first item reads as present.
  SetPropA(list, kPropVMenuIndex, reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(index) + 1));
  if (item->editWindow && IsWindow(item->editWindow)) {
    const int length = GetWindowTextLengthA(item->editWindow);
    std::string text(static_cast<size_t>(length) + 512, '\0');
    GetWindowTextA(item->editWindow, text.data(), static_cast<int>(text.size()));
    // The property owns a heap copy, so the earlier text is freed before it is replaced; the last
    // one is freed on WM_DESTROY.
    HeapFreeExt(RemovePropA(list, kPropVMenuCommandData));
    SetPropA(list, kPropVMenuCommandData, StrDupExt(text.c_str()));
  }
  // What the activation needs outlives the item: hiding the menus may run script that removes it.
  const LONG command = item->command;
  const DWORD style = item->style;
  char* script = item->script && *item->script ? StrDupExt(item->script) : nullptr;
  const bool tracking = record->tracking != 0;
  HWND parent = GetParent(list);

  // From here on the item must not be read, and the record only after a test; the parent was
  // fetched above because the list may go too.
  ZELHidePopupMenus(nullptr);
  if (!target) target = parent;
  if (script) {
    if (IsVMenuWindow(record)) {
      if (ZELContainerPtr container = VMenuGetContainer(record, nullptr, nullptr); container.IsSet()) {
        // Once posted, the text belongs to the receiver, which frees it; clearing the pointer
        // keeps the call below from freeing it a second time. If the post fails, it is freed here.
        if (PostMessageA(container->window, CMSG_EXECUTEASYNCHSCRIPT, reinterpret_cast<WPARAM>(script),
                         ZELASYNCSCRIPT_FREETEXT))
          script = nullptr;
      }
      if (record->menuWindow) {
        PostMessageA(record->menuWindow, CMSG_DESTROYWND, 0, 0);
        record->menuWindow = nullptr;
      }
    }
    HeapFreeExt(script);
    return;
  }
  // A target of -1 asks for no message; TrackBuiltMenu passes it and takes the command from
  // VMenuTrack's result.
  if (target == reinterpret_cast<HWND>(-1)) return;
  HWND to = tracking ? target : parent;
  // The command goes without the item's script text: the item may be freed before it is read.
  if (style & VMIS_OWNMESSAGE)
    SendMessageA(to, static_cast<UINT>(command), 0, 0);
  else
    SendNotifyMessageA(to, WM_COMMAND, static_cast<WPARAM>(static_cast<ULONG>(command)), 0);
}

}  // namespace

BOOL VMenuSelectItem(HWND list, LONG index, LONG key) {
  VMENUWINDOW* record = VMenuFromWindow(GetParent(list));
  if (!record) return FALSE;
  if (index == -1) {
    // While a sub-menu is open its item stays highlighted, though the call still reports success.
    if (!IsVMenuWindow(record->openSubMenu)) {
      record->selectedIndex = -1;
      SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    }
    return TRUE;
  }
  if (index != record->selectedIndex) {
    if (key == VK_DOWN || key == VK_UP) {
      const LONG step = key == VK_DOWN ? 1 : -1;
      // Steps over unselectable items without wrapping round: from 0 with item 1 unselectable,
      // Down lands on 2. Past either end the selection stays as it was.
      for (;;) {
        VMENUITEM* item = VMenuGetItem(record, index);
        if (!item) return FALSE;
        if (!(item->style & VMIS_UNSELECTABLE)) break;
        index += step;
      }
    } else if (!VMenuGetItem(record, index)) {
      return FALSE;
    }
    RECT row{}, client{};
    SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&row));
    GetClientRect(list, &client);
    if (row.bottom > client.bottom) {
      // Highlighted where it is: the list does not scroll under the pointer.
      const LONG old = record->selectedIndex;
      // LB_SETCURSEL scrolls a row into view, so drawing is off until the old top index is
      // restored; both rows are then invalidated by hand. The early return means that this call
      // starts no hover wait.
      SendMessageA(list, WM_SETREDRAW, FALSE, 0);
      const LRESULT top = SendMessageA(list, LB_GETTOPINDEX, 0, 0);
      SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
      SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
      SendMessageA(list, WM_SETREDRAW, TRUE, 0);
      VMenuInvalidateItem(index, list);
      if (old >= 0) VMenuInvalidateItem(old, list);
      record->selectedIndex = index;
      return FALSE;
    }
    record->selectedIndex = index;
    SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (IsVMenuWindow(record->attachedChild) && record->attachedChild->menuWindow &&
        IsWindowVisible(record->attachedChild->menuWindow))
      VMenuHideWindow(record->attachedChild->menuWindow);
    // The pointer may have crossed other parent items on its way here, so the parent's highlight
    // is put back on the item this menu opened from.
    if (VMENUWINDOW* parent = record->parentMenu;
        IsVMenuWindow(parent) && parent->selectedIndex != record->indexInParent) {
      parent->selectedIndex = record->indexInParent;
      if (HWND parentList = VMenuGetList(parent))
        SendMessageA(parentList, LB_SETCURSEL, static_cast<WPARAM>(parent->selectedIndex), 0);
    }
  }
  VMENUITEM* item = VMenuGetItem(record, record->selectedIndex);
  if (!item) return FALSE;
  if (VMENUWINDOW* parent = record->parentMenu; IsVMenuWindow(parent)) {
    // The pointer reached this sub-menu: the parent stops watching it.
    parent->openState = 0;
    parent->openingPoint = {-1, -1};
    parent->hoverStart = -1;
    KillHoverTimer(VMenuGetList(parent), parent);
  }
  if (IsVMenuWindow(record->openSubMenu) && (item->style & kOpensMenu)) {
    // The test hides another item's sub-menu unless the pointer is heading for it. The press sent
    // next then opens this item's menu without the hover delay, or does nothing in
    // VMenuItemCommand if one is still open.
    if (SendMessageA(list, WM_TIMER, kVMenuKeepOpenTimer, 0)) {
      const POINT p = CursorIn(list);
      SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    }
  }
  // The messages sent above can open menus and run script, so the record may be gone.
  if (!IsVMenuWindow(record)) return FALSE;
  record->hoverStart = static_cast<LONG>(Now());
  StartHoverTimer(list, record);
  return TRUE;
}

LRESULT CALLBACK VMenuListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  ZELWINDOWPARAM* block = ZELWindowParamBlockFind(list);
  WNDPROC previous = block ? block->previous : nullptr;
  auto passOn = [&] {
    return previous ? CallWindowProcA(previous, list, message, wParam, lParam)
                    : DefWindowProcA(list, message, wParam, lParam);
  };
  // What the list keeps goes with it, whether or not its menu's record is still there (a tracked
  // menu's record goes before its windows do).
  if (message == WM_DESTROY) {
    ZELRemovePresenceWindow(list);
    RemovePropA(list, kPropVMenuTarget);
    RemovePropA(list, kPropVMenuCommand);
    RemovePropA(list, kPropVMenuIndex);
    HeapFreeExt(RemovePropA(list, kPropVMenuCommandData));
    RemovePropA(list, kPropMenuEditBoxHasData);
    RemovePropA(list, kPropVMenuItem);
    RemovePropA(list, kPropMMenu);
    ZELTextOutFreeManager(list);
    return passOn();
  }
  VMENUWINDOW* record = VMenuFromWindow(GetParent(list));
  if (!record || !block) return passOn();
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEMOVE:
      MouseMove(list, record, lParam);
      return 0;
    case WM_TIMER:
      if (wParam == kVMenuHoverTimer || wParam == kVMenuKeepOpenTimer || wParam == kVMenuOpenNowTimer)
        return HoverTick(list, record, wParam);
      return passOn();
    case WM_MOUSEACTIVATE:
      // The high word is the mouse message that caused the activation; a right press is still
      // delivered but does not activate the window.
      if (HIWORD(lParam) == WM_RBUTTONDOWN) return MA_NOACTIVATE;
      return Button(list, record, message, wParam, lParam, previous);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      return Button(list, record, message, wParam, lParam, previous);
    case WM_LBUTTONDBLCLK:
      return 0;
    case WM_RBUTTONDOWN:
      HideOpenSubMenu(record);
      return VMenuItemCommand(list, WM_RBUTTONDOWN, record->selectedIndex, 0,
                              static_cast<HWND>(GetPropA(GetParent(list), kPropVMenuTargetDisp)));
    case WM_RBUTTONUP:
      if (ZELGetWindowCursorKind(list) == kWaitCursor) return 0;
      return passOn();
    case WM_KEYDOWN:
      return KeyDown(list, record, wParam);
    default:
      return passOn();
  }
}

BOOL VMenuItemCommand(HWND list, UINT message, LONG index, LONG key, HWND target) {
  VMENUWINDOW* record = VMenuFromWindow(GetParent(list));
  if (!record) return FALSE;
  VMENUITEM* item = VMenuGetItem(record, index);
  if (!item) return FALSE;
  // With a sub-menu open, an input never activates an item. The release that ends the opening
  // click only clears the flag; the release of the next click hides the sub-menu.
  if (IsVMenuWindow(record->openSubMenu)) {
    if (message == WM_LBUTTONUP && !record->subMenuJustOpened) HideOpenSubMenu(record);
    record->subMenuJustOpened = 0;
    return FALSE;
  }
  // An item with command 0, such as a separator of TrackBuiltMenu, is not activated, yet the input
  // counts as taken.
  if (item->command != 0) {
    if (message == WM_LBUTTONUP && !record->buttonDown) return FALSE;
    if (message == WM_RBUTTONDOWN) {
      FireContextMenu(record, item);
      return FALSE;
    }
    // The Right arrow only opens sub-menus; it does not choose a plain item.
    if (key == kVMenuKeyRight && !(item->style & kOpensMenu)) return FALSE;
    if (!VMenuOpenItem(list, record->selectedIndex, target)) return FALSE;
  }
  if (message == WM_LBUTTONUP && IsVMenuWindow(record)) record->buttonDown = 0;
  return TRUE;
}

BOOL VMenuOpenItem(HWND list, LONG index, HWND target) {
  VMENUWINDOW* record = VMenuFromWindow(GetParent(list));
  if (!record) return FALSE;
  KillHoverTimer(list, record);
  // Hiding menus, page events and sent messages can lead back here during an activation. The guard
  // turns such a nested call into a no-op that reports success.
  if (record->activationGuard) return TRUE;
  record->activationGuard = 1;
  if (!record->tracking) ZELHidePopupMenus(nullptr);
  // Hiding the other menus may have removed this one, so the item is looked up only afterwards.
  VMENUITEM* item = IsVMenuWindow(record) ? VMenuGetItem(record, index) : nullptr;
  if (item && !(item->style & VMIS_UNSELECTABLE)) {
    SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (item->style & kOpensMenu) {
      if (!IsVMenuWindow(record->openSubMenu)) OpenSubMenu(list, record, item, index, target);
    } else {
      ChooseItem(list, record, item, index, target);
    }
  }
  if (IsVMenuWindow(record)) record->activationGuard = 0;
  return TRUE;
}
