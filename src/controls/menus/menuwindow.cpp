// The menu window: creation and set-up of the window and its children, the list's content and
// item heights, the layout on the monitor and the window procedure.
#include "controls/menus/menuwindow.h"

#include <platform/controls.h>
#include <platform/display.h>
#include <platform/process.h>
#include <platform/win32.h>

#include <algorithm>
#include <cstring>

#include "base/jsarray.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/startup.h"
#include "base/windowext.h"
#include "browser/delivery.h"
#include "browser/lookups.h"
#include "browser/pagescript.h"
#include "html/exdisp.h"
#include "package/definitions.h"
#include "paint/cursors.h"
#include "paint/drawing.h"
#include "paint/linkhover.h"
#include "paint/textout.h"
#include "windows/subclass.h"
#include "windows/tooltip.h"
#include "windows/windowclass.h"

namespace {

// Its slots stay empty until VMenuSetWindowCallbacks fills them, so every use tests its slot
// first. This keeps the window code free of direct calls into tracking and list input.
VMenuWindowCallbacks g_callbacks{};

constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | BS_OWNERDRAW;
// LBS_HASSTRINGS is left out on purpose of the design: the list then stores the LB_ADDSTRING
// argument itself as item data, which is how a row comes to hold a VMENUITEM pointer.
constexpr DWORD kListStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | LBS_NOTIFY | LBS_SORT |
                             LBS_OWNERDRAWVARIABLE | LBS_NOINTEGRALHEIGHT | LBS_WANTKEYBOARDINPUT;
static_assert(kButtonStyle == 0x5600000B && kListStyle == 0x56000523);

constexpr int kSeparatorHeight = 10;
constexpr int kMinimumRowHeight = 20;
constexpr int kRowPadding = 8;
constexpr int kWidthPadding = 24;
constexpr int kSubMenuArrowWidth = 16;

HANDLE One() {
  return reinterpret_cast<HANDLE>(1);
}

// Width in pixels reserved for an icon. The no-icon bit wins over the large-icon bit, so an item
// with both gets 0.
int IconArea(DWORD style) {
  if (style & VMIS_NOICONAREA) return 0;
  return (style & VMIS_LARGEICON) ? 32 : 16;
}

int MarkArea(DWORD style) {
  return (style & VMIS_NOMARKAREA) ? 0 : 16;
}

// Bold items are measured bold unless their text makes itself bold.
DWORD MeasureFlags(const VMENUITEM* item) {
  const bool bold = (item->style & VMIS_BOLD) && !strstr(item->text, "[b]");
  return bold ? (ZELTEXT_MEASURE | ZELTEXT_BOLD) : ZELTEXT_MEASURE;
}

SIZE MeasureText(VMENUITEM* item, const char* face, int size) {
  // An item caches two extents, one for the font of VMenuMeasureItem and one for the font of
  // VMenuLayout. The key is face and size alone, so code that changes an item's text or bold bit
  // must also reset its slots.
  for (const auto& known : item->measured)
    if (known.extent.cx >= 0 && known.size == size && known.face == face) return known.extent;
  RECT r{0, 0, 0, 0};
  ZELTextOut(nullptr, nullptr, item->text, &r, face, size, 400, 0xFF000000, MeasureFlags(item));
  // A negative width marks an unused slot. The first measurement fills slot 0 and a later one for
  // another font goes to slot 1, so a third font would replace the second.
  auto& slot = item->measured[item->measured[0].extent.cx < 0 ? 0 : 1];
  slot.face = face;
  slot.size = size;
  slot.extent = SIZE{r.right - r.left, r.bottom - r.top};
  return slot.extent;
}

int RowHeight(const VMENUITEM* item, int textHeight) {
  if (item->style & VMIS_SEPARATOR) return kSeparatorHeight;
  // With a 16 pixel icon and text 13 high the row is 16 + 8 = 24; without an icon area and with
  // text 10 high, 18 is raised to the minimum of 20. A large icon gives at least 40.
  return std::max(std::max(IconArea(item->style), textHeight) + kRowPadding, kMinimumRowHeight);
}

VMENUITEM* ListItem(HWND list, LONG index) {
  // The row holds a raw pointer owned by the record, so an item must not be freed while its row
  // can still be asked for.
  const LRESULT data = SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
  if (data == LB_ERR || data == 0) return nullptr;
  return reinterpret_cast<VMENUITEM*>(data);
}

bool IsPrimaryMouseButtonDown() {
  // GetAsyncKeyState reports the physical buttons, so with swapped buttons the primary one is the
  // right button.
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(button) & 0x8000) != 0;
}

// The work area of the monitor under the cursor, else the virtual screen.
RECT MonitorArea() {
  POINT cursor{};
  GetCursorPos(&cursor);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTONULL);
  // MONITOR_DEFAULTTONULL yields no monitor for a cursor outside all of them, which leads to the
  // virtual screen below. That rectangle can start at negative coordinates.
  if (monitor && GetMonitorInfoA(monitor, &info)) return info.rcWork;
  const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return RECT{x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN), y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// The margins the skin keeps around the list: the client area of its first layer.
RECT SkinMargins(const VMENUWINDOW* record) {
  if (!SKINHasLayers(record->skin)) return RECT{0, 0, 0, 0};
  return record->skin->layers[0].client.rect;
}

void HideWindowSubMenu(VMENUWINDOW* record) {
  // Hiding the sub-menu's window sends it WM_WINDOWPOSCHANGED, and its own procedure does the rest
  // of the closing. The openSubMenu field is left as it is here.
  VMENUWINDOW* sub = record->openSubMenu;
  if (IsVMenuWindow(sub) && sub->menuWindow)
    SetWindowPosExt(sub->menuWindow, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_HIDEWINDOW | SWP_NOACTIVATE);
}

void Scroll(VMENUWINDOW* record, HWND window, int direction) {
  // The sub-menu goes first because scrolling moves the row it was opened beside.
  HideWindowSubMenu(record);
  HWND list = GetDlgItem(window, kVMenuListId);
  if (!list) return;
  const LRESULT top = SendMessageA(list, LB_GETTOPINDEX, 0, 0);
  if (top == LB_ERR) return;
  // A held primary button scrolls ten rows at a time, while the timer's hover scrolling moves one.
  const LONG step = IsPrimaryMouseButtonDown() ? 10 : 1;
  if (direction < 0) {
    // From top row 3 with a step of 10, 3 - 10 = -7 is raised to 0.
    if (top > 0) SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(std::max<LONG>(0, top - step)), 0);
  } else {
    const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
    // With 12 items, top row 8 and a step of 10, the request is row 11 and not 18. The list box
    // itself stops earlier when the last page is already in view.
    if (count > 0) SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(std::min<LONG>(count - 1, top + step)), 0);
  }
}

// Asks the page which class the menu should have. The answer is read and not used: the window's
// parameters always take the record's class name.
void QueryMenuClass(VMENUWINDOW* record) {
  std::string name;
  ZELContainerPtr container = VMenuGetContainer(record, nullptr, &name);
  if (!container.IsSet()) return;
  JSARRAY arguments{};
  JSArrayInit(&arguments);
  VARIANT answer;
  VariantInit(&answer);
  // The two routes carry different arguments: the element's handler gets the event name, the
  // browser and the menu's name, while the page delivery takes the event name separately and gets
  // the menu's name alone.
  if (record->elementTarget) {
    JSArrayPushString(&arguments, "ZELOnQueryMenuClass");
    IWebBrowser2* browser = container->renderer ? ZELIBCGetWebBrowser(container->renderer) : nullptr;
    JSArrayPushDispatch(&arguments, reinterpret_cast<IDispatch*>(browser));
    JSArrayPushString(&arguments, record->name);
    ZELExecScriptFunctionArray(record->elementTarget, u"oncontextmenu", u"ZELEventData", &arguments, &answer);
    // The browser reference is held until the handler has returned, because the argument array
    // refers to the browser during the call.
    if (browser) browser->Release();
  } else {
    JSArrayPushString(&arguments, record->name);
    ZELDeliverAPCEx(container->window, "ZELOnQueryMenuClass", &arguments, &answer, 0, nullptr, 0, nullptr, nullptr);
  }
  JSArrayDestroy(&arguments);
  VariantClear(&answer);
}

HWND CreateChild(HWND window, const char* className, DWORD exStyle, DWORD style, int id) {
  // For a child window the menu parameter is the control id, which is what lets GetDlgItem find it
  // later. The child starts with size 0 and gets its place from VMenuLayout.
  return CreateWindowExA(exStyle, className, "", style, 0, 0, 0, 0, window,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
}

void CreateButton(HWND window, int id, const char* marker) {
  // Set-up can run again for the same window, so an existing button is kept.
  if (GetDlgItem(window, id)) return;
  HWND button = CreateChild(window, "BUTTON", WS_EX_NOACTIVATE, kButtonStyle, id);
  if (!button) return;
  // The marker property tells the up button from the down button; its value is just a non-null
  // handle.
  SetPropA(button, marker, One());
  SetPropA(button, "TRANSPARENT", One());
  ZELEnumChildControlsProc(button, 0);
}

void CreateList(HWND window) {
  if (GetDlgItem(window, kVMenuListId)) return;
  HWND list = CreateChild(window, "LISTBOX", 0, kListStyle, kVMenuListId);
  if (!list) return;
  SetPropA(list, kPropVMenuContent, One());
  // The link-hover record is the list procedure's: it reads it and frees it when the list goes.
  if (!g_callbacks.listProc) return;
  ZELTextOutCreateManager(list);
  // A block that already has a previous procedure has been subclassed before and is left alone, so
  // the list procedure is not put in front of itself.
  ZELWINDOWPARAM* block = ZELWindowParamBlockFind(list);
  if (!block || !block->previous) ZELWindowParamSubclass(list, g_callbacks.listProc);
}

}  // namespace

void VMenuSetWindowCallbacks(const VMenuWindowCallbacks* callbacks) {
  // A null argument empties every slot, which returns the window to its behaviour without
  // tracking.
  g_callbacks = callbacks ? *callbacks : VMenuWindowCallbacks{};
}

HWND VMenuCreateWindow(VMENUWINDOW* record) {
  if (!IsVMenuWindow(record)) return nullptr;
  // The record travels as the creation parameter; WM_CREATE stores it as the window's property, so
  // VMenuFromWindow works before this call returns. The record's menuWindow field is set
  // afterwards and must not be relied on during creation.
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, kVMenuWindowClass, "", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                0, 0, 0, 0, nullptr, nullptr, GetModuleHandleA(nullptr), record);
  // Stored even when creation failed, so that the record does not keep the handle of an earlier
  // window.
  record->menuWindow = window;
  if (!window) return nullptr;
  SetWindowTextA(window, "");
  // Clears the selection and hover start and frees the cached text layouts of the last showing.
  VMenuResetItemState(record);
  // The drop shadow is a class style, so it is set on the window class and not on this one window.
  if (record->shadow)
    SetClassLongA(window, GCL_STYLE, static_cast<LONG>(GetClassLongA(window, GCL_STYLE) | CS_DROPSHADOW));
  return window;
}

BOOL VMenuSetupWindow(VMENUWINDOW* record) {
  if (!IsVMenuWindow(record) || !record->menuWindow || !IsWindow(record->menuWindow)) return FALSE;
  HWND window = record->menuWindow;
  // The parameters are made once per window, so the page is asked for the class on the first
  // set-up only, unless creating them failed.
  if (!ZELGetWindowParam(window).IsSet()) {
    QueryMenuClass(record);
    const char* className = record->className[0] ? record->className : kVMenuDefaultClass;
    ZELWindowPtr created = ZELCreateWindowParam(window, className, record->name, kVMenuWindowKind);
    if (created.IsSet()) {
      // A menu window has no owner, so no owner's records to tell of it. A window without a
      // described skin gets a system frame there; a menu keeps its plain popup.
      const LONG style = GetWindowLongA(window, GWL_STYLE);
      ZELCreateWindowTooltip(window, nullptr, created->skin.get());
      if (GetWindowLongA(window, GWL_STYLE) != style) {
        SetWindowLongA(window, GWL_STYLE, style);
        // SWP_FRAMECHANGED makes Windows recompute the frame; without it the restored style would
        // not show in the window's client area.
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
      }
    }
  }
  // Looked up again because the parameters may come from an earlier set-up. Without them no child
  // is made, yet the answer is still TRUE, and it is VMenuFillList that then fails for want of a
  // list.
  if (ZELGetWindowParam(window).IsSet()) {
    CreateButton(window, kVMenuUpButtonId, kPropMenuUpButton);
    CreateList(window);
    CreateButton(window, kVMenuDownButtonId, kPropMenuDownButton);
  }
  return TRUE;
}

HWND VMenuGetList(const VMENUWINDOW* record) {
  if (!IsVMenuWindow(record) || !record->menuWindow) return nullptr;
  return GetDlgItem(record->menuWindow, kVMenuListId);
}

BOOL VMenuFillList(VMENUWINDOW* record) {
  HWND list = VMenuGetList(record);
  if (!list) return FALSE;
  // Rows hold raw item pointers and the separator clean-up frees items, so the list must be
  // emptied before it runs.
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  VMenuNormalizeSeparators(record);
  // Counted after the clean-up, which may have shortened the record.
  const LONG count = VMenuItemCount(record);
  for (LONG i = 0; i < count; ++i)
    if (VMENUITEM* item = VMenuGetItem(record, i)) VMenuAddItemToList(record, item);
  return TRUE;
}

BOOL VMenuAddItemToList(VMENUWINDOW* record, VMENUITEM* item) {
  HWND list = VMenuGetList(record);
  if (!list || !item) return FALSE;
  // A contact's item shows its presence: the list repaints when presences change.
  if (item->address && *item->address) ZELAddPresenceWindow(list);
  const LRESULT index = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  // The list's refusal leaves the item in the record, so a later VMenuFillList tries it again.
  if (index == LB_ERR || index == LB_ERRSPACE) return FALSE;
  // The height is asked for by hand, through the same WM_MEASUREITEM the list box would send, once
  // the row has its index. The answer comes back in itemHeight, which LB_SETITEMHEIGHT then
  // applies.
  MEASUREITEMSTRUCT request{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(list)), static_cast<UINT>(index), 0,
                            0,           reinterpret_cast<ULONG_PTR>(item)};
  SendMessageA(GetParent(list), WM_MEASUREITEM, request.CtlID, reinterpret_cast<LPARAM>(&request));
  SendMessageA(list, LB_SETITEMHEIGHT, static_cast<WPARAM>(index), static_cast<LPARAM>(request.itemHeight));
  return TRUE;
}

BOOL VMenuMeasureItem(HWND list, MEASUREITEMSTRUCT* request) {
  if (!request || request->CtlType != ODT_LISTBOX) return TRUE;
  if (request->itemID == static_cast<UINT>(-1)) return TRUE;
  VMENUITEM* item = ListItem(list, static_cast<LONG>(request->itemID));
  // While the list is still adding a row, its index may not yet lead to the item; the request
  // carries the same pointer as its item data.
  if (!item) item = reinterpret_cast<VMENUITEM*>(request->itemData);
  if (!item || !item->text) return TRUE;
  // This uses the system font, whereas VMenuLayout measures with its own face and size and then
  // overwrites textWidth.
  const SIZE text = MeasureText(item, GetSystemFontName(), GetSystemFontSize());
  item->textWidth = text.cx;
  request->itemHeight = static_cast<UINT>(RowHeight(item, text.cy));
  item->height = static_cast<LONG>(request->itemHeight);
  return TRUE;
}

BOOL VMenuLayout(VMENUWINDOW* record) {
  HWND list = VMenuGetList(record);
  if (!list) return FALSE;
  HWND window = record->menuWindow;
  record->arrowsShown = 0;
  const RECT monitor = MonitorArea();
  const LONG monitorWidth = monitor.right - monitor.left, monitorHeight = monitor.bottom - monitor.top;

  // The items: widest text, total height, and whether any opens a sub-menu.
  const char* face = IsWindowsVistaOrLater() ? "Segoe UI" : IsWindowsXPOrLater() ? "Tahoma" : "Arial";
  // Size 11 belongs to the systems from XP up to, but not including, Vista; older and newer ones
  // get 12.
  const int size = IsWindowsXPOrLater() && !IsWindowsVistaOrLater() ? 11 : 12;
  bool opensMenus = false;
  LONG iconArea = 16, markArea = 16, widest = 0, total = 0;
  // LB_ERR is -1, so a failed count simply skips the loop.
  const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LONG i = 0; i < count; ++i) {
    VMENUITEM* item = ListItem(list, i);
    if (!item) continue;
    // One such item is enough to widen the whole menu by the arrow column. Callback items count
    // too.
    if (item->style & (VMIS_SUBMENU | VMIS_CALLBACK)) opensMenus = true;
    iconArea = IconArea(item->style);
    markArea = MarkArea(item->style);
    LONG textHeight = 0;
    if (item->text && item->text[0]) {
      const SIZE text = MeasureText(item, face, size);
      item->textWidth = text.cx;
      widest = std::max(widest, text.cx);
      textHeight = text.cy;
    }
    total += RowHeight(item, textHeight);
  }

  // A positive request is taken as it is. Otherwise a widest text of 120 with 16 pixel icon and
  // mark areas and one sub-menu gives 120 + 16 + 16 + 24 + 16 = 192.
  LONG width = record->requestedWidth > 0
                   ? record->requestedWidth
                   : widest + iconArea + markArea + kWidthPadding + (opensMenus ? kSubMenuArrowWidth : 0);
  LONG height = total;
  // A requested height also replaces the total, so the scroll buttons then appear only if
  // placement on the monitor cuts the menu below it.
  if (record->requestedHeight > 0) height = total = record->requestedHeight;
  // From here on coordinates are relative to the monitor's corner; the corner is added back after
  // placement.
  LONG x = record->position.x - monitor.left, y = record->position.y - monitor.top;
  record->content = RECT{0, 0, width, height};
  // A negative request -n (n > 1) is a cap; -1 counts as automatic.
  const LONG capWidth = record->requestedWidth < -1 ? -record->requestedWidth : 0;
  const LONG capHeight = record->requestedHeight < -1 ? -record->requestedHeight : 0;
  const auto applyCaps = [&] {
    if (capWidth && width > capWidth) width = capWidth;
    if (capHeight && height > capHeight) height = capHeight;
  };
  // The caps are applied here and once more after placement, because the skin's margins come in
  // between. With a cap of 300 and margins of 4 on each side, 400 becomes 300, then 308, then 300
  // again.
  applyCaps();

  // The item of the parent that opened this menu: on a menu bar or in the parent's list.
  VMENUWINDOW* parent = IsVMenuWindow(record->parentMenu) ? record->parentMenu : nullptr;
  HWND parentWindow = parent ? parent->menuWindow : nullptr;
  const bool parentIsBar = parentWindow && GetPropA(parentWindow, kPropVMainMenu);
  RECT opener{0, 0, 0, 0};
  RECT parentRect{0, 0, 0, 0};
  // The rectangle comes in the client coordinates of the bar or list, but only its height is used,
  // so it needs no conversion.
  if (parentWindow) {
    if (parentIsBar)
      SendMessageA(parentWindow, TCM_GETITEMRECT, static_cast<WPARAM>(record->indexInParent),
                   reinterpret_cast<LPARAM>(&opener));
    else if (HWND parentList = VMenuGetList(parent))
      SendMessageA(parentList, LB_GETITEMRECT, static_cast<WPARAM>(record->indexInParent),
                   reinterpret_cast<LPARAM>(&opener));
    GetWindowRect(parentWindow, &parentRect);
  }
  const LONG openerHeight = opener.bottom - opener.top;

  LONG placement = VMPLACE_DOWN;
  const RECT margins = SkinMargins(record);
  width += margins.left + margins.right;
  height += margins.top + margins.bottom;

  // The menu would pass the lower edge. Alignment bit 2 turns this whole correction off.
  if (!(record->alignment & 2) && y + height > monitorHeight) {
    const LONG below = monitorHeight - y;
    // A sub-menu stays below and shrinks when there is at least as much room below as above. With
    // total 700, y 400 and a monitor 1080 high, 680 remain, so the height becomes 680 and the
    // scroll buttons appear.
    if (parent && y < total && (below >= total || y <= below)) {
      height = below;
    } else {
      // Opening upwards, a bar's menu ends at the top of its tab: y 900, tab 20 and total 300 give
      // 580, so it ends at 880. A list's sub-menu lines up with its row's lower edge instead: y
      // 900, row 24 and total 300 give 624, ending at 924.
      if (parentIsBar)
        y -= openerHeight + total;
      else if (parentWindow)
        y += openerHeight - total;
      else
        y -= height;
      placement = VMPLACE_UP;
    }
  }

  // The left flag is sticky: once set it satisfies this test by itself, so later layouts keep
  // opening left until other code clears it.
  if (x + width > monitorWidth || (record->sideFlags & VMSIDE_LEFT)) {
    // A sub-menu beside a list opens left of its parent; a menu of its own goes to the edge.
    if (parentWindow && !parentIsBar)
      x = parentRect.left - monitor.left - width;
    else
      x = monitorWidth - width;
    placement |= VMPLACE_LEFT;
    record->sideFlags |= VMSIDE_LEFT;
  } else {
    placement |= VMPLACE_RIGHT;
    record->sideFlags &= ~VMSIDE_LEFT;
  }

  // A sub-menu placed left of a parent near the monitor's edge can get a negative x and is moved
  // back to the edge.
  x = std::max<LONG>(x, 0);
  y = std::max<LONG>(y, 0);
  if (width - x > monitorWidth) {
    x = 0;
    width = monitorWidth;
  }
  if (height - y > monitorHeight) {
    y = 0;
    height = monitorHeight;
  }
  x += monitor.left;
  y += monitor.top;
  applyCaps();

  // Compares the items' full height with the final window height, after caps and placement have
  // had their say.
  record->arrowsShown = total > height ? 1 : 0;
  // The menu is moved one pixel towards its parent so that their borders overlap: on a bar
  // vertically, beside a list horizontally.
  if (parentWindow) {
    if (parentIsBar) {
      if (placement & VMPLACE_UP) y += 1;
      if (placement & VMPLACE_DOWN) y -= 1;
    } else {
      if (placement & VMPLACE_LEFT) x += 1;
      if (placement & VMPLACE_RIGHT) x -= 1;
    }
  }
  record->placement = placement;
  SetWindowPosExt(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  RECT content{0, 0, width, height};
  DeflateRectByMargins(&content, &margins);
  // A skin with a label keeps the top of the content free for it.
  if (SKINHasLayers(record->skin) && record->skin->label.defined) content.top += record->skin->label.area.rect.bottom;
  record->content = content;
  const LONG contentWidth = content.right - content.left;
  HWND up = GetDlgItem(window, kVMenuUpButtonId), down = GetDlgItem(window, kVMenuDownButtonId);
  constexpr UINT kPlace = SWP_NOZORDER | SWP_NOACTIVATE;
  // The buttons take 16 pixels each from the content: for content from 0 to 300 the list starts at
  // 16 with a height of 268 and the lower button starts at 284.
  if (record->arrowsShown) {
    SetWindowPosExt(up, nullptr, content.left, content.top, contentWidth, kVMenuButtonHeight, kPlace);
    SetWindowPosExt(list, nullptr, content.left, content.top + kVMenuButtonHeight, contentWidth,
                    content.bottom - content.top - 2 * kVMenuButtonHeight, kPlace);
    SetWindowPosExt(down, nullptr, content.left, content.bottom - kVMenuButtonHeight, contentWidth, kVMenuButtonHeight,
                    kPlace);
  } else {
    SetWindowPosExt(list, nullptr, content.left, content.top, contentWidth, content.bottom - content.top, kPlace);
    // Buttons of an earlier, taller showing must not stay over the list.
    SetWindowPosExt(up, nullptr, 0, 0, 0, 0, kPlace | SWP_NOMOVE);
    SetWindowPosExt(down, nullptr, 0, 0, 0, 0, kPlace | SWP_NOMOVE);
  }
  record->listWidth[0] = record->listWidth[1] = contentWidth;
  record->scrollStep = kVMenuScrollStep;
  return TRUE;
}

LONG VMenuItemFromPoint(HWND list, int x, int y) {
  const LRESULT hit = SendMessageA(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(x, y));
  // A non-zero high word means that the point lies outside the list's client area.
  if (hit == LB_ERR || HIWORD(hit) != 0 || LOWORD(hit) == 0xFFFF) return -1;
  const LONG index = LOWORD(hit);
  RECT r{};
  if (SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) == LB_ERR) return -1;
  // LB_ITEMFROMPOINT answers with the nearest row, so a point in the empty space below the last
  // row has to be ruled out by its rectangle.
  if (!PtInRect(&r, POINT{x, y})) return -1;
  HWND window = GetParent(list);
  if (!GetDlgItem(window, kVMenuUpButtonId) || !GetDlgItem(window, kVMenuDownButtonId)) {
    const LRESULT top = SendMessageA(list, LB_GETTOPINDEX, 0, 0);
    // The returned index is the row hit before this scroll: with top row 5 hit, the list moves to
    // top row 4 and the answer is still 5.
    if (top != LB_ERR && top != 0 && index == top) SendMessageA(list, LB_SETTOPINDEX, static_cast<WPARAM>(top - 1), 0);
  }
  return index;
}

void VMenuInvalidateItem(LONG index, HWND list) {
  RECT r{};
  if (SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) != LB_ERR)
    InvalidateRect(list, &r, FALSE);
}

ZELContainerPtr VMenuGetContainer(const VMENUWINDOW* record, VMENUWINDOW** owner, std::string* name) {
  if (owner) *owner = nullptr;
  if (name) name->clear();
  if (!IsVMenuWindow(record)) return ZELContainerPtr();
  // Set before the container is looked up, so the caller gets the parent menu even when the
  // container comes back empty.
  if (owner) *owner = VMenuFromWindow(record->parentWindow);
  ZELContainerPtr container = ZELGetBaseContainerPtr(GetBaseContainerWindow(record->targetWindow));
  if (!container.IsSet()) return container;
  if (name) *name = record->containerName ? record->containerName : (container->name ? container->name : "");
  return container;
}

LRESULT CALLBACK VMenuWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    if (TrackWindowMessage(lParam, window, message)) return 1;
    VMENUWINDOW* record = nullptr;
    switch (message) {
      case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetPropA(window, kPropVMenuWindow, create ? create->lpCreateParams : nullptr);
        return 0;
      }
      case WM_CLOSE:
        ZELWindowRequestClose(FALSE, window, 0);
        return 0;
      case WM_ACTIVATEAPP:
        // (the program's activation ends no menu: its news may come late, after the menu showed)
        if (!wParam && g_callbacks.hidePopupMenus) g_callbacks.hidePopupMenus(nullptr);
        break;
      case WM_DRAWITEM: {
        const auto* request = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (!request || request->itemID == static_cast<UINT>(-1)) return 1;
        return VMenuDrawItem(window, request->hwndItem, request);
      }
      case WM_MEASUREITEM: {
        auto* request = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        // Serves both the list box's own requests and those sent by VMenuAddItemToList.
        return VMenuMeasureItem(GetDlgItem(window, request ? static_cast<int>(request->CtlID) : kVMenuListId), request);
      }
      case WM_COMPAREITEM:
        // The list is sorted only so that it asks: every item goes after the others.
        return -1;
      case WM_WINDOWPOSCHANGING:
        // Keeps every move, resize or show of the menu from activating it.
        if (auto* pos = reinterpret_cast<WINDOWPOS*>(lParam)) pos->flags |= SWP_NOACTIVATE;
        break;
      case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        // Every way of hiding the window with SWP_HIDEWINDOW ends here, so the closing work needs
        // no call of its own. The message is not passed on to the common dispatch.
        if (pos && (pos->flags & SWP_HIDEWINDOW)) {
          record = VMenuFromWindow(window);
          if (!record) return 0;
          if (g_callbacks.onHide) {
            g_callbacks.onHide(record);
          } else {
            // Destruction is posted rather than done at once because the window is still handling
            // its own hide message.
            PostMessageA(window, CMSG_DESTROYWND, 0, 0);
            record->menuWindow = nullptr;
          }
          return 0;
        }
        break;
      }
      case WM_COMMAND:
        if (LOWORD(wParam) == kVMenuUpButtonId || LOWORD(wParam) == kVMenuDownButtonId) {
          record = VMenuFromWindow(window);
          if (record) Scroll(record, window, LOWORD(wParam) == kVMenuUpButtonId ? -1 : 1);
          return 0;
        }
        break;
      case WM_TIMER: {
        HWND child = ChildWindowUnderCursor(window);
        const int id = child && child != window ? GetDlgCtrlID(child) : 0;
        if (id == kVMenuUpButtonId || id == kVMenuDownButtonId)
          PostMessageA(window, WM_COMMAND, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(child));
        break;
      }
      default:
        break;
    }
    return ZELTopWindowDispatch(window, message, wParam, lParam);
  } catch (...) {
    // A C++ exception must not travel through the system's window dispatch, so it ends here and
    // the message counts as handled.
    ZELTrace("!VMenuWindowProc: Unexpected exception...");
    return 0;
  }
}
