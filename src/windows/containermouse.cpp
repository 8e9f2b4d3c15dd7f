// Mouse input of subclassed windows: page events, window dragging, hit tests and the tree wheel.
#include "windows/containermouse.h"

#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/display.h>
#include <platform/msgbox.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>

#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/zelapp.h"
#include "paint/cursors.h"
#include "paint/linkhover.h"
#include "windows/containerpaint.h"
#include "windows/modal.h"
#include "windows/windowservices.h"

namespace {

// ZELContainerMouseMessage is the entry: it sorts a window's mouse messages to the handlers here,
// which let the page cancel first, then do the window's own work, then fall back to
// ZELContainerDefault. A drag of the window spans several messages: a press in the browser window
// stores its point on the container's host window, later moves measure the distance from it, and a
// move far enough, once the page agrees, becomes a caption drag of the top-level window. State
// that must outlast a message (press point, hover mark, wheel remainder) is kept in window
// properties. Skinned windows add a hit test that finds their resize borders.
constexpr LONG kDragThreshold = 3;
constexpr int kWheelLine = 120;
constexpr UINT kLastNcMouseMessage = 0x00AD;  // WM_NCXBUTTONDBLCLK

HANDLE Prop(HWND window, const char* name) {
  return GetPropExt(window, name);
}

bool IsServer(const ZELContainerMessage& m) {
  return ZELMessageClassIs(m, "Internet Explorer_Server");
}

ZELContainerPtr NearestContainer(HWND window) {
  return ZELGetBaseContainerPtr(GetBaseContainerWindow(window));
}

// The container's press point, the start of a page drag: kept on its host window as a property
// (x + 1 in the high half, y + 1 in the low half; none: no property).
constexpr char kPressPoint[] = "ZELPRESSPOINT";

POINT PressPoint(HWND host) {
  // A missing property reads as zero, which is why the stored halves are one higher than the
  // coordinates. Both halves need a 64-bit ULONG_PTR.
  const auto packed = reinterpret_cast<ULONG_PTR>(GetPropExt(host, kPressPoint));
  if (!packed) return POINT{-1, -1};
  return POINT{static_cast<LONG>(static_cast<uint32_t>(packed >> 32)) - 1,
               static_cast<LONG>(static_cast<uint32_t>(packed)) - 1};
}

void SetPressPoint(HWND host, POINT at) {
  // An x of -1 is the mark for no press, so writing back a reset point removes the property.
  if (at.x == -1) {
    RemovePropA(host, kPressPoint);
    return;
  }
  // Point (10, 20) is stored as 11 and 21, and (0, 0) still gives a nonzero property. The casts to
  // uint32_t come before the halves are joined, so a negative y cannot spread its sign bits over
  // x.
  const ULONG_PTR packed =
      (static_cast<ULONG_PTR>(static_cast<uint32_t>(at.x + 1)) << 32) | static_cast<uint32_t>(at.y + 1);
  SetPropA(host, kPressPoint, reinterpret_cast<HANDLE>(packed));
}

bool AllowsEvents(const ZELContainerPtr& container) {
  return container.IsSet() && (container->flags & WB_ALLOWSZEL);
}

// Delivers a mouse event to the container's page and answers the page's action (a failed delivery
// answers neither 8193 nor 8194, so it never swallows the message). While the application closes
// no page can answer: the delivery's refusal (8194) must not swallow the mouse.
LONG DeliverMouseEvent(const ZELContainerPtr& container, const char* name) {
  if (!container.IsSet() || !container->window || !ZELDeliveryAllowed()) return 0;
  return static_cast<LONG>(
      ZELDeliverAPC(container->window, name, nullptr, {}, nullptr, nullptr, ZELAPC_ACTION, nullptr, 0, nullptr));
}

bool Cancelled(const ZELContainerPtr& container, const char* name) {
  return DeliverMouseEvent(container, name) == ZELACTION_CANCEL;
}

// The list and tree views' own mouse handling, when the controls floor installed it.
bool ListTreeMouse(const ZELContainerMessage& m, LRESULT* result) {
  // The handler is optional. When this returns false the message is still unanswered, and the
  // caller must go on to its default path.
  const ZELWindowServices services = ZELGetWindowServices();
  return services.listTreeMouse && services.listTreeMouse(m.window, m.message, m.wParam, m.lParam, m.block->previous, result);
}

void HidePopupMenus() {
  const ZELWindowServices services = ZELGetWindowServices();
  if (services.hidePopupMenus) services.hidePopupMenus();
}

bool HasSkin(const ZELContainerMessage& m) {
  return m.block && m.block->skin.IsSet();
}

// A skinned control repaints as the mouse enters, leaves, presses and releases it.
void TrackHover(const ZELContainerMessage& m) {
  // The property marks a window whose leave message is already requested, so only the first move
  // of a visit repaints it. WM_MOUSELEAVE clears the mark. If the request fails, no mark is set
  // and the next move tries again.
  if (!HasSkin(m) || Prop(m.window, "ZELMOUSETRACKED")) return;
  TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m.window, 0};
  if (TrackMouseEvent(&track)) SetPropA(m.window, "ZELMOUSETRACKED", reinterpret_cast<HANDLE>(1));
  InvalidateRect(m.window, nullptr, FALSE);
}

bool NoActivateButton(const ZELContainerMessage& m) {
  return ZELMessageClassIs(m, "BUTTON") && Prop(GetTopLevelWindowExt(m.window), "NOACTIVATE");
}

bool MouseMoveEvents(HWND host) {
  const ZELWindowServices services = ZELGetWindowServices();
  return services.mouseMoveEvents && services.mouseMoveEvents(host);
}

bool BehaviorHoldsMouse(HWND host) {
  const ZELWindowServices services = ZELGetWindowServices();
  return services.behaviorHoldsMouse && services.behaviorHoldsMouse(host);
}

// The drawn markup text of the window, when it has one laid out.
MarkupLayout* DrawnText(HWND window, ZELTextOutManager** manager) {
  *manager = ZELTextOutGetManager(window);
  return *manager ? (*manager)->layout : nullptr;
}

// The message's point in client coordinates (the non-client forms carry screen coordinates).
POINT ClientPoint(const ZELContainerMessage& m) {
  // The SHORT casts keep the sign of coordinates left of or above the primary monitor: a low word
  // of 0xFFF6 is -10, not 65526.
  POINT at{static_cast<SHORT>(LOWORD(m.lParam)), static_cast<SHORT>(HIWORD(m.lParam))};
  if (m.message >= WM_NCMOUSEMOVE && m.message <= kLastNcMouseMessage) ScreenToClient(m.window, &at);
  return at;
}

LRESULT MouseMove(const ZELContainerMessage& m) {
  if (IsServer(m)) {
    // The page keeps its own mouse moves (hover, selection) unless it cancels them or a drag of
    // the window starts.
    const ZELContainerPtr container = NearestContainer(m.window);
    // While a behavior holds the mouse, the page gets no move event and no drag can start.
    if (!container.IsSet() || BehaviorHoldsMouse(container->window)) return ZELContainerDefault(m);
    if (MouseMoveEvents(container->window) && Cancelled(container, "ZELOnContainerMouseMove")) return 0;
    POINT press = PressPoint(container->window);
    // The threshold test resets press to -1 when it passes, so the original point is copied first
    // for the drag to start from.
    const POINT from = press;
    const bool passed = AllowsEvents(container) && ZELDragThresholdPassed(&press.x, &press.y);
    // Stored before the page is asked: after a passed threshold this removes the property, so one
    // press offers at most one drag, whatever the page answers and whatever moves arrive
    // meanwhile.
    SetPressPoint(container->window, press);
    // Only an explicit continue starts the drag. A delivery that did not run answers 0 and leaves
    // the move to the default handling.
    if (passed && DeliverMouseEvent(container, "ZELOnMouseStartMoving") == ZELACTION_CONTINUE) {
      const ZELWindowPtr record = ZELGetWindowParam(m.window);
      // A window without a record may be dragged; one with a record can forbid it by flag.
      if (!record.IsSet() || !(record->flags & ZELWF_DONTMOVEFRAME)) {
        ZELStartWindowDrag(m.window, &from);
        return 0;
      }
    }
    return ZELContainerDefault(m);
  }
  LRESULT result = 0;
  if (ZELMessageIsTreeOrList(m) && ListTreeMouse(m, &result)) return result;
  ZELTextOutManager* manager = nullptr;
  if (MarkupLayout* text = DrawnText(m.window, &manager)) {
    const POINT at = ClientPoint(m);
    TextLinkHoverUpdate(text, at.y, manager, at.x, 0);
  }
  TrackHover(m);
  return ZELContainerDefault(m);
}

// A release on a header item (not on a divider) is a column click: a list view parent hears
// LVN_COLUMNCLICK (unless the header is made of buttons, which tell the list themselves), any
// other header's behavior "oncolumnclick".
void HeaderColumnClick(HWND header, POINT at) {
  HDHITTESTINFO hit{};
  // The hit test expects client coordinates of the header, which is why LeftUp passes the
  // converted point.
  hit.pt = at;
  const int column = static_cast<int>(SendMessageA(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (column < 0 || !(hit.flags & HHT_ONHEADER) || (hit.flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN))) return;
  HWND parent = GetParent(header);
  char cls[32] = "";
  if (parent) GetClassNameA(parent, cls, sizeof cls);
  if (!strcasecmp(cls, WC_LISTVIEWA) || !strcasecmp(cls, "LISTVIEW")) {
    // A header of buttons tells its list itself.
    if (GetWindowLongA(header, GWL_STYLE) & HDS_BUTTONS) return;
    // The notice goes to the list itself and names the list, not the header, as its sender. A
    // click on the third column gives iSubItem 2, with iItem -1 because no row is meant.
    NMLISTVIEW notice{};
    notice.hdr.hwndFrom = parent;
    notice.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(parent));
    notice.hdr.code = static_cast<UINT>(LVN_COLUMNCLICK);
    notice.iItem = -1;
    notice.iSubItem = column;
    SendMessageA(parent, WM_NOTIFY, notice.hdr.idFrom, reinterpret_cast<LPARAM>(&notice));
    return;
  }
  const ZELWindowServices services = ZELGetWindowServices();
  if (services.behaviorEvent) services.behaviorEvent(header, "oncolumnclick", column);
}

LRESULT LeftDown(const ZELContainerMessage& m) {
  // Tooltips go away even when the page cancels the press; hiding menus, moving the focus and
  // storing the press point happen only after the page has let it through.
  ZELHideTrackingTooltips(m.window, ZELTIP_HIDEONBUTTON);
  const ZELContainerPtr container = NearestContainer(m.window);
  if (AllowsEvents(container) && Cancelled(container, "ZELOnMouseLeftButtonDown")) return 0;
  HidePopupMenus();
  if (IsServer(m)) {
    // The point comes from GetMessagePoint, as does the one ZELDragThresholdPassed compares it
    // with, so the two can be subtracted.
    if (AllowsEvents(container)) SetPressPoint(container->window, GetMessagePoint());
  } else {
    // The focus moves before the list and tree handler runs, because that handler may answer the
    // message and end the function here.
    if (GetFocus() != m.window) SetFocus(m.window);
    LRESULT result = 0;
    if (ZELMessageIsTreeOrList(m) && ListTreeMouse(m, &result)) return result;
    if (ZELMessageClassIs(m, "SYSHEADER32")) InvalidateRect(m.window, nullptr, FALSE);
  }
  if (HasSkin(m)) InvalidateRect(m.window, nullptr, FALSE);
  ZELSkinTrackMessage(m.window, m.message, m.wParam, m.lParam);
  return ZELContainerDefault(m);
}

LRESULT LeftUp(const ZELContainerMessage& m) {
  const ZELContainerPtr container = NearestContainer(m.window);
  if (AllowsEvents(container) && Cancelled(container, "ZELOnMouseLeftButtonUp")) return 0;
  // Only a release over the button that received the message counts as a click; released
  // elsewhere, it takes the general path below.
  if (GetWindowUnderCursor() == m.window && ZELMessageClassIs(m, "BUTTON")) {
    if (NoActivateButton(m)) {
      // WM_MOUSEACTIVATE is answered with MA_NOACTIVATEANDEAT for such a button, which discards
      // the press, so the click is reported by hand. The command carries the control id in the low
      // word and BN_CLICKED (0) in the high word, and is posted so that the parent acts after this
      // release is handled.
      SendMessageA(m.window, BM_SETSTATE, 0, 0);
      PostMessageA(GetParent(m.window), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(m.window)),
                   reinterpret_cast<LPARAM>(m.window));
      return ZELContainerDefault(m);
    }
    // The new state is the opposite of the "checked" property: absent becomes checked, present
    // becomes unchecked.
    ZELWindowSetChecked(m.window, Prop(m.window, "checked") ? FALSE : TRUE);
    InvalidateRect(m.window, nullptr, FALSE);
    return ZELContainerDefault(m);
  }
  if (ZELMessageClassIs(m, "SYSHEADER32") && GetWindowUnderCursor() == m.window) {
    // The header finishes its own release handling before anyone hears of the click, and its
    // answer is the one returned.
    const LRESULT own = ZELContainerDefault(m);
    HeaderColumnClick(m.window, ClientPoint(m));
    return own;
  }
  LRESULT result = 0;
  if (ZELMessageIsTreeOrList(m) && ListTreeMouse(m, &result)) return result;
  ZELTextOutManager* manager = nullptr;
  if (MarkupLayout* text = DrawnText(m.window, &manager)) {
    // A release that opens a link in the drawn text ends here; the window's own procedure does not
    // see it.
    if (MessageBoxOpenLink(TextLayoutElementAtPoint(text, ClientPoint(m)), m.window, text)) return 0;
  }
  if (HasSkin(m)) InvalidateRect(m.window, nullptr, FALSE);
  ZELSkinTrackMessage(m.window, m.message, m.wParam, m.lParam);
  return ZELContainerDefault(m);
}

// Picks the page event for double clicks and right buttons. A double click needs only a container,
// while the right button events also need WB_ALLOWSZEL. With no event chosen, the message goes
// straight on to the window's own handling.
LRESULT OtherButton(const ZELContainerMessage& m) {
  const ZELContainerPtr container = NearestContainer(m.window);
  const char* event = nullptr;
  switch (m.message) {
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDBLCLK:
      ZELHideTrackingTooltips(m.window, ZELTIP_HIDEONBUTTON);
      if (container.IsSet()) event = "ZELOnContainerDblClick";
      break;
    case WM_RBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
      ZELHideTrackingTooltips(m.window, ZELTIP_HIDEONBUTTON);
      HidePopupMenus();
      if (AllowsEvents(container)) event = "ZELOnMouseRightButtonDown";
      break;
    // The dispatcher sends only right button releases this way, in their client and non-client
    // forms.
    default:
      if (AllowsEvents(container)) event = "ZELOnMouseRightButtonUp";
      break;
  }
  if (event && Cancelled(container, event)) return 0;
  LRESULT result = 0;
  if (ZELMessageIsTreeOrList(m) && ListTreeMouse(m, &result)) return result;
  return ZELContainerDefault(m);
}

LRESULT MouseWheel(const ZELContainerMessage& m) {
  if (Prop(m.window, "IESERVERACTIVATING")) return 0;
  if (!ZELMessageIsTree(m)) return ZELContainerDefault(m);
  const LONG stored = static_cast<LONG>(reinterpret_cast<LONG_PTR>(Prop(m.window, "MOUSEWHEEL::DELTA")));
  // Movement smaller than a notch is carried over, with its sign, from one message to the next, so
  // fine-grained wheels add up. Turning back first uses up the remainder: 60 stored and -30
  // arriving leaves 30.
  const LONG total = stored + static_cast<SHORT>(HIWORD(m.wParam));
  const bool up = total >= 1;
  // A notch scrolls the desktop's wheel lines, each a line of the tree (an item).
  UINT lines = 3;
  SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  // The division comes first, so only whole notches scroll. With 3 lines a notch, a total of -300
  // posts 2 * 3 = 6 line-down messages and leaves -60 for the next message.
  for (LONG i = 0; i < std::labs(total) / kWheelLine * static_cast<LONG>(lines); ++i)
    PostMessageA(m.window, WM_VSCROLL, up ? SB_LINEUP : SB_LINEDOWN, 0);
  const LONG rest = (std::labs(total) % kWheelLine) * (up ? 1 : -1);
  SetPropA(m.window, "MOUSEWHEEL::DELTA", reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(rest)));
  return 0;
}

}  // namespace

// Answers the resize border code (HTLEFT, HTTOPRIGHT and so on) for a screen point, or 0 when the
// window has no skin, its layer has no resizable sides, or the point is not on a border.
LRESULT ZELSkinHitTest(LONG x, HWND window, LONG y) {
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet() || !record->skin.IsSet()) return 0;
  ZELBASESKIN* skin = record->skin.get();
  const SkinState* state = SKINGetStateRecord(skin->stateName.c_str(), skin, skin->flags);
  // The first layer listed for the current state decides the borders; a state that lists none uses
  // layer 0.
  const int layer = state->listedCount > 0 ? state->listed[0] : 0;
  const LONG sides = skin->layers[layer].resizeSides;
  const LONG m = skin->layers[layer].resizeBorderSize;
  if (!sides) return 0;
  // A coordinate of -1 asks for the live cursor position, separately for x and y.
  if (x == -1 || y == -1) {
    POINT cursor{};
    GetCursorPos(&cursor);
    if (x == -1) x = cursor.x;
    if (y == -1) y = cursor.y;
  }
  RECT frame{}, own{};
  // The mesh cell is taken from the top-level window's rectangle, while the border distance is
  // measured from the window itself, so a child window shows a border only where it reaches the
  // edge.
  GetWindowRect(GetTopLevelWindowExt(window) ? GetTopLevelWindowExt(window) : window, &frame);
  GetWindowRect(window, &own);
  const int cell = SKINMeshCellFromPoint(layer, skin, x, y, &frame);
  auto outside = [&](LONG px, LONG py) { return !PtInRect(&own, POINT{px, py}); };
  // The bits of sides are 1 left, 2 top, 4 right, 8 bottom. A side is hit when the point, moved
  // outward by the border size, leaves the window. With a left edge at 100 and a size of 4, x =
  // 103 moves to 99 and hits, while 104 moves to 100 and does not.
  const bool left = (sides & 1) && outside(x - m, y), top = (sides & 2) && outside(x, y - m);
  const bool right = (sides & 4) && outside(x + m, y), bottom = (sides & 8) && outside(x, y + m);
  // Cells count row by row from 1 at the top left to 9 at the bottom right. Only corner cells can
  // answer a diagonal code, and they fall back to a single edge when just one side is hit; the
  // middle cell 5 gives 0.
  switch (cell) {
    case 1:
      return left && top ? HTTOPLEFT : left ? HTLEFT : top ? HTTOP : 0;
    case 3:
      return right && top ? HTTOPRIGHT : right ? HTRIGHT : top ? HTTOP : 0;
    case 7:
      return left && bottom ? HTBOTTOMLEFT : left ? HTLEFT : bottom ? HTBOTTOM : 0;
    case 9:
      return right && bottom ? HTBOTTOMRIGHT : right ? HTRIGHT : bottom ? HTBOTTOM : 0;
    case 2:
      return top ? HTTOP : 0;
    case 4:
      return left ? HTLEFT : 0;
    case 6:
      return right ? HTRIGHT : 0;
    case 8:
      return bottom ? HTBOTTOM : 0;
    default:
      return 0;
  }
}

// Both values are in and out: they are reset to -1 when the button is up or the threshold is
// passed, so a press passes once. The caller must store them back.
BOOL ZELDragThresholdPassed(LONG* pressX, LONG* pressY) {
  // The button and the pointer as of the message being handled, not the live ones.
  if (!IsPrimaryButtonDownAtMessage()) {
    *pressX = *pressY = -1;
    return FALSE;
  }
  if (*pressX == -1) return FALSE;
  const POINT cursor = GetMessagePoint();
  // Either axis is enough: from (100, 100), a move to (102, 102) stays below the threshold and
  // (103, 100) passes.
  if (std::labs(cursor.x - *pressX) < kDragThreshold && std::labs(cursor.y - *pressY) < kDragThreshold) return FALSE;
  *pressX = *pressY = -1;
  return TRUE;
}

void ZELStartWindowDrag(HWND window, const POINT* from) {
  HWND top = GetTopLevelWindowExt(window);
  if (!top) return;
  // Capture held by another window would keep the mouse input from the move that starts below.
  ReleaseCapture();
  POINT cursor{};
  GetCursorPos(&cursor);
  // Starting from the press point keeps the spot the user grabbed under the pointer, although the
  // pointer has already moved past the threshold.
  if (from) cursor = *from;
  const LPARAM at = MAKELPARAM(static_cast<WORD>(cursor.x), static_cast<WORD>(cursor.y));
  // Default handling of a caption press runs the move loop and returns when the move ends, so the
  // release is sent only after that.
  SendMessageA(top, WM_NCLBUTTONDOWN, HTCAPTION, at);
  SendMessageA(top, WM_NCLBUTTONUP, HTCAPTION, at);
}

// TRUE means the message is answered and *result holds the answer. FALSE leaves *result untouched
// and the message to the caller, even where a case has already done some work.
BOOL ZELContainerMouseMessage(const ZELContainerMessage& m, LRESULT* result) {
  const bool activating = Prop(m.window, "IESERVERACTIVATING") != nullptr;
  switch (m.message) {
    case WM_NCHITTEST:
      if (Prop(m.window, "SCROLLBAR:SIMULATE")) {
        *result = HTTRANSPARENT;
        return TRUE;
      }
      // The skin tracker sees the message before the hit test, since a border hit returns early.
      ZELSkinTrackMessage(m.window, m.message, m.wParam, m.lParam);
      // HTTRANSPARENT passes the hit test on to the windows beneath in the same thread, so a frame
      // below a child can offer the resize itself.
      if (!ZELSkinHitTest(GET_X_LPARAM(m.lParam), m.window, GET_Y_LPARAM(m.lParam))) return FALSE;
      *result = HTTRANSPARENT;
      return TRUE;
    case WM_SETCURSOR:
      if (!ZELApplyWindowCursor(reinterpret_cast<HWND>(m.wParam))) return FALSE;
      *result = 1;
      return TRUE;
    case WM_CANCELMODE:
      ReleaseMouseCaptureExt(m.window);
      return FALSE;
    case WM_MOUSEACTIVATE:
      if (activating || !NoActivateButton(m)) return FALSE;
      *result = MA_NOACTIVATEANDEAT;
      return TRUE;
    case WM_MOUSELEAVE:
      // Windows drops the tracking request once it sends this message, so the mark must go too, or
      // the next visit would not request it again.
      RemovePropA(m.window, "ZELMOUSETRACKED");
      if (HasSkin(m)) InvalidateRect(m.window, nullptr, FALSE);
      return FALSE;
    case WM_MOUSEMOVE:
      if (activating) return FALSE;
      *result = MouseMove(m);
      return TRUE;
    case WM_MOUSEWHEEL:
      *result = MouseWheel(m);
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_NCRBUTTONUP:
      if (activating) return FALSE;
      // Locked input is refused before any page event or focus change: the user hears a beep and
      // the button message ends here. Moves and the wheel do not pass this check.
      if (!ZELUserInputAllowed(m.window)) {
        MessageBeep(MB_ICONASTERISK);
        *result = 0;
        return TRUE;
      }
      if (m.message == WM_LBUTTONDOWN || m.message == WM_NCLBUTTONDOWN)
        *result = LeftDown(m);
      else if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP)
        *result = LeftUp(m);
      else
        *result = OtherButton(m);
      return TRUE;
    default:
      return FALSE;
  }
}
