/*
 * Answers the messages of subclassed windows in stages: the program's own registered messages
 * first, then the installed paint handler, then ordinary window messages, with the window's
 * previous procedure as the default. One message record, built for each call, carries the window,
 * its parameter block and its class name through all stages. Registered messages often bring a
 * payload that the receiver must free, so the drain at teardown follows the same ownership rules
 * as the handlers. Teardown runs on WM_NCDESTROY in a fixed order, since it frees the parameter
 * block that the other handlers rely on. Features of other modules are reached through optional
 * service pointers, which are tested before use.
 */
#include "windows/containerproc.h"

#include <platform/clipboard.h>
#include <platform/com.h>
#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/display.h>
#include <platform/gdi.h>
#include <platform/process.h>
#include <platform/text.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/comptr.h"
#include "base/encodings.h"
#include "base/locks.h"
#include "base/imagerecords.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/startup.h"
#include "base/strings.h"
#include "base/timers.h"
#include "base/windowext.h"
#include "browser/behavior.h"
#include "browser/delivery.h"
#include "browser/eventtarget.h"
#include "browser/handles.h"
#include "browser/ibc.h"
#include "browser/lookups.h"
#include "browser/pagescript.h"
#include "browser/renderer.h"
#include "package/helpers.h"
#include "paint/linkhover.h"
#include "paint/skindraw.h"
#include "windows/messagebox.h"
#include "windows/modal.h"
#include "windows/skinstate.h"
#include "windows/splash.h"
#include "windows/windowclass.h"
#include "windows/windowservices.h"

namespace {

// Null until a handler is installed; the window procedure then goes straight from the registered
// messages to the ordinary ones.
std::atomic<ZELContainerMessageHandler> g_paintHandler{nullptr};

// Window messages of a mixer opened with a window callback.
constexpr UINT MM_MIXM_LINE_CHANGE = 0x3D0;
constexpr UINT MM_MIXM_CONTROL_CHANGE = 0x3D1;

// An id still 0 matches nothing. Without that test a message that was not registered would match
// WM_NULL, which is 0 and has its own meaning in WindowMessage.
bool Is(UINT message, UINT registered) {
  return registered != 0 && message == registered;
}

// Compares without regard to case, so "Edit" and "EDIT" are the same class. The name was read once
// by the window procedure, which spares a system call for each test.
bool ClassIs(const ZELContainerMessage& m, const char* name) {
  return _stricmp(m.className, name) == 0;
}

bool IsTreeView(const ZELContainerMessage& m) {
  return ClassIs(m, "TREEVIEW") || ClassIs(m, "SYSTREEVIEW32");
}

// For windows other than the message's own, whose class name is not at hand. A null window gives
// false, so the result of GetParent can be passed in untested.
bool ClassOf(HWND window, const char* name) {
  char text[129] = {};
  return window && GetClassNameA(window, text, sizeof text) > 0 && _stricmp(text, name) == 0;
}

// A dead handle is ruled out first; the process id then tells whether the window belongs to this
// process.
bool OwnWindow(HWND window) {
  if (!window || !IsWindow(window)) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

// Null when the window has no container or the container has no renderer. The callers release the
// browser they get, so a new caller has to do that too.
IWebBrowser2* BrowserOf(HWND window) {
  ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  if (!container.IsSet() || !container->renderer) return nullptr;
  return ZELIBCGetWebBrowser(container->renderer);
}

// Runs the command without a prompt to the user. A missing browser is passed over, and of the
// failures only "not supported" is traced; callers learn of neither.
void BrowserCommand(HWND window, OLECMDID command, VARIANT* in) {
  if (IWebBrowser2* browser = BrowserOf(window)) {
    const HRESULT hr = browser->ExecWB(command, OLECMDEXECOPT_DONTPROMPTUSER, in, nullptr);
    if (hr == OLECMDERR_E_NOTSUPPORTED)
      ZELTrace("ZELContainerWindowProc: the browser command %d is not available", static_cast<int>(command));
    browser->Release();
  }
}

// ---- Scripted calls for other threads ----

void ExecuteAsyncScript(HWND window, WPARAM wParam, LPARAM flags) {
  // The flags say what wParam is: a function object, a BSTR or ANSI text, tested in that order.
  // The first two are always released here; ANSI text is freed only with ZELASYNCSCRIPT_FREETEXT
  // and otherwise stays the sender's.
  if (flags & ZELASYNCSCRIPT_FUNCTION) {
    auto* function = reinterpret_cast<IUnknown*>(wParam);
    IDispatchEx* callable = nullptr;
    if (function && SUCCEEDED(function->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&callable))) &&
        callable) {
      // DISPID_VALUE invokes the function object itself, here without arguments. Nobody waits for
      // the result, so it is cleared at once.
      DISPPARAMS none{};
      VARIANT result;
      VariantInit(&result);
      callable->InvokeEx(DISPID_VALUE, 1033, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
      VariantClear(&result);
      callable->Release();
    }
    // Drops the reference that travelled with the message, also when the object gave no
    // IDispatchEx and nothing was called.
    if (function) function->Release();
  } else if (flags & ZELASYNCSCRIPT_BSTR) {
    BSTR text = reinterpret_cast<BSTR>(wParam);
    ZELContainerExecScript(window, nullptr, text);
    SysFreeString(text);
  } else {
    auto* text = reinterpret_cast<char*>(wParam);
    ZELContainerExecScript(window, text, nullptr);
    if (flags & ZELASYNCSCRIPT_FREETEXT) HeapFreeExt(text);
  }
  // A skin layer's action handed this script over; its layer is released now.
  HWND related = static_cast<HWND>(GetPropA(window, "SKINSTATE::RELATEDSKINWINDOW"));
  // The property holds a bare window handle, which may have died or been reused since it was
  // stored, so it is checked before the skin is looked up.
  if (related && OwnWindow(related)) {
    ZELSkinPtr skin;
    // Layers are counted from 1 in the property: layer 1 is layers[0]. A missing property reads as
    // 0 and fails the range test below.
    const LONG layer = static_cast<LONG>(reinterpret_cast<INT_PTR>(GetPropA(window, "SKINSTATE::RELATEDSKINLAYER")));
    if (ZELGetWindowSkin(related, &skin) && layer >= 1 && layer <= kSkinLayers) {
      SkinLayer& l = skin->layers[layer - 1];
      // Only the two fields are changed under the lock; it is released before the repaint and the
      // state change are asked for.
      LockRecord(&skin->cacheLock);  // other threads' windows may paint this skin
      l.word = -1;
      l.hitMarkChanged = 1;
      UnlockRecord(&skin->cacheLock);
      InvalidateRect(related, nullptr, FALSE);
      ZELSkinLayerSetState(layer - 1, ZELSKINBUTTON_UPDATE, skin.get());
    }
  }
  // Both properties go even when no layer was released, so a later script run in this window does
  // not act on the same layer again.
  RemovePropA(window, "SKINSTATE::RELATEDSKINWINDOW");
  RemovePropA(window, "SKINSTATE::RELATEDSKINLAYER");
}

// Runs a constructor on this window's thread for a sender that may wait on the record's event. The
// outcome is left in the record: the code, the exception details and, for an object, a cookie.
void ConstructObject(LPARAM lParam) {
  auto* record = reinterpret_cast<ZELConstructRecord*>(lParam);
  if (!record) return;
  // Set beforehand, so that a missing object or one without IDispatchEx is reported as a failure;
  // the real code replaces it once the call is made.
  record->code = DISP_E_EXCEPTION;
  IDispatchEx* type = nullptr;
  if (record->object && SUCCEEDED(record->object->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&type))) &&
      type) {
    DISPPARAMS none{};
    // InvokeEx needs a parameter structure even for no arguments, hence the empty one when the
    // record brings none.
    record->code =
        type->InvokeEx(record->dispid, 1033, DISPATCH_CONSTRUCT, record->arguments ? record->arguments : &none,
                       &record->result, &record->exception, nullptr);
    // A constructor that succeeds but returns something other than an object leaves the cookie as
    // the sender set it.
    if (SUCCEEDED(record->code) && record->result.vt == VT_DISPATCH && record->result.pdispVal) {
      IDispatchEx* made = nullptr;
      if (SUCCEEDED(record->result.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&made))) &&
          made) {
        record->cookie = GITRegisterUnknown(made);
        made->Release();
      }
    }
    // The object crosses threads only as its cookie.
    VariantClear(&record->result);
    type->Release();
  }
  // Must stay the last step: once signalled, the sender may read and free the record, so nothing
  // here may touch it afterwards.
  if (record->event) SetEvent(record->event);
}

// ---- Notification-area icons ----

LRESULT NotificationArea(HWND window, WPARAM wParam, LPARAM lParam) {
  // While a modal window blocks this one (depth 1 or more), a click on the icon brings the window
  // to the front instead of raising a script event. Mouse moves are let through to the table
  // below, or merely passing over the icon would steal the foreground.
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (record.IsSet() && record->blockingDepth >= 1 && lParam != WM_MOUSEMOVE)
    return IsWindow(record->window) ? SetForegroundWindow(record->window) : 0;
  // lParam holds only the mouse message, so the position is taken from the cursor at the time of
  // handling.
  POINT at{};
  GetCursorPos(&at);
  // The icon's id finds its owner only while the icon lives.
  const DWORD icon = static_cast<DWORD>(wParam);
  ZELContainerPtr container = ZELNotifyIconOwner(icon);
  if (!container.IsSet()) return 0;
  // Maps the icon's message to the script event and its button argument. Three entries end in the
  // same context menu event; a message without an entry, such as a right double click, raises
  // nothing.
  static const struct {
    LPARAM message;
    const char* button;
    const char* event;
  } kEvents[] = {{WM_MOUSEMOVE, "undefined", "ZELOnNAMouseMove"},
                 {WM_LBUTTONDOWN, "left", "ZELOnNAMouseDown"},
                 {WM_LBUTTONUP, "left", "ZELOnNAMouseUp"},
                 {WM_LBUTTONDBLCLK, "any", "ZELOnNADoubleClick"},
                 {WM_RBUTTONDOWN, "right", "ZELOnNAMouseDown"},
                 {WM_RBUTTONUP, "right", "ZELOnNAMouseUp"},
                 {WM_CONTEXTMENU, "undefined", "ZELOnNAContextMenu"},
                 {0x400, "undefined", "ZELOnNAContextMenu"},
                 {0x401, "undefined", "ZELOnNAContextMenu"}};
  // The messages in the table are distinct, so the first match ends the search. A WM_RBUTTONUP
  // with the cursor at 100, 200 delivers ZELOnNAMouseUp with the icon's handle, 100, 200 and
  // "right".
  for (const auto& e : kEvents) {
    if (e.message != lParam) continue;
    JSARRAY arguments{};
    JSArrayInit(&arguments);
    CZELDispatchEx* handle = ZELHandleCreate(nullptr, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(container->window)),
                                             ZELHANDLE_NOTIFYICON, ZELNotifyIconHandleValue(icon), nullptr);
    // Null takes the handle's place when it could not be made, so that the coordinates and the
    // button keep their positions in the argument list.
    if (handle) {
      JSArrayPushDispatch(&arguments, static_cast<IDispatchEx*>(handle));
      handle->Release();
    } else {
      JSArrayPushNull(&arguments);
    }
    JSArrayPushUInt(&arguments, static_cast<ULONG>(at.x));
    JSArrayPushUInt(&arguments, static_cast<ULONG>(at.y));
    JSArrayPushString(&arguments, e.button);
    ZELDeliverAPCEx(container->eventWindow, e.event, &arguments, nullptr, ZELAPC_COALESCE, nullptr, 0, nullptr,
                    ZELPageContainerOf(container));
    JSArrayDestroy(&arguments);
    break;
  }
  return 0;
}

// ---- The simulated scroll bar beside a window (sibling id 3000) ----

void AdjustRelatedScroll(HWND window, WPARAM force) {
  // Fits the simulated bar to the state of the window's real vertical scroll bar. Both are
  // children of the same parent; without a sibling of id 3000 there is nothing to do.
  HWND parent = GetParent(window);
  HWND companion = parent ? GetDlgItem(parent, 3000) : nullptr;
  if (!companion) return;
  // Under a hidden parent the companion is put away without measuring, unless the sender forces
  // the layout with a nonzero wParam.
  if (!IsWindowVisible(parent) && !force) {
    SetWindowPosExt(companion, nullptr, 0, 0, 0, 0, 0x83);
    return;
  }
  const int width = static_cast<int>(reinterpret_cast<INT_PTR>(GetPropA(window, "SCROLLBAR:WIDTH")));
  RECT outer{};
  GetClientRect(parent, &outer);
  // The window gets the parent's full width whether or not the bar shows; the companion lies over
  // its right edge. With a client area of 200 by 300 and a width of 12, the companion goes to x
  // 188, 12 wide and 300 high.
  const int w = outer.right - outer.left, h = outer.bottom - outer.top;
  SCROLLBARINFO info{};
  info.cbSize = sizeof info;
  // Element 0 of rgstate describes the bar as a whole. A failed query counts as no bar, like one
  // that is invisible or off screen.
  const bool visible = GetScrollBarInfo(window, OBJID_VSCROLL, &info) &&
                       !(info.rgstate[0] & (STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_OFFSCREEN));
  if (visible) {
    SetPropA(companion, "SCROLLBAR:VISIBLE", reinterpret_cast<HANDLE>(1));
    SetWindowPosExt(companion, nullptr, w - width, 0, width, h, 0x604);
    SetWindowPosExt(companion, nullptr, 0, 0, 0, 0, 0x43);
    SetWindowPosExt(window, nullptr, 0, 0, w, h, 0x606);
  } else {
    SetWindowPosExt(window, nullptr, 0, 0, w, h, 0x606);
    SetWindowPosExt(companion, nullptr, 0, 0, 0, 0, 0x83);
  }
}

// The registered messages; FALSE for any other message.
BOOL RegisteredMessage(const ZELContainerMessage& m, LRESULT* result) {
  // The ids are values found at run time and cannot be case labels, hence the chain of tests. A
  // message matched here goes no further, even if its handler found nothing to do, and answers 0
  // unless a branch sets the result.
  const UINT msg = m.message;
  HWND window = m.window;
  *result = 0;
  if (Is(msg, CMSG_ZELTIMER)) {
    *result = ZELTimerRunFromMessage(m.lParam) ? 1 : 0;
  } else if (Is(msg, CMSG_WSA_SIPTCP_EVENTMESSAGE)) {
    if (ZELSocketMessageHook hook = ZELGetSIPSocketMessageHook()) hook(window, m.wParam, m.lParam);
  } else if (Is(msg, CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE)) {
    if (ZELSocketMessageHook hook = ZELGetHTTPServerMessageHook()) hook(window, m.wParam, m.lParam);
  } else if (Is(msg, CMSG_ZELBLINK)) {
    // The behavior repaints in its new phase; the poster's reference is ours to drop.
    InvalidateRect(window, nullptr, FALSE);
    // The poster's reference is dropped at the end even if the object does not answer to
    // IID_IZELBehavior. That query also decides whether the cast to CZELBehavior is made.
    if (auto* object = reinterpret_cast<IUnknown*>(m.lParam)) {
      IElementBehavior* primary = nullptr;
      if (SUCCEEDED(object->QueryInterface(IID_IZELBehavior, reinterpret_cast<void**>(&primary))) && primary) {
        static_cast<CZELBehavior*>(primary)->OnBlink(static_cast<int>(m.wParam));
        primary->Release();
      }
      object->Release();
    }
  } else if (Is(msg, CMSG_NOTIFICATIONAREA)) {
    *result = NotificationArea(window, m.wParam, m.lParam);
  } else if (Is(msg, CMSG_DESTROYWND)) {
    // DestroyWindow works only on the thread that created the window, so from any other thread the
    // request is put in the window's own queue.
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
      DestroyWindow(window);
    else
      PostMessageA(window, CMSG_DESTROYWND, 0, 0);
  } else if (Is(msg, CMSG_REDRAWWINDOW)) {
    InvalidateWindowExt(window);
  } else if (Is(msg, CMSG_SETACTIVEIESERVER)) {
    // A hidden window is neither activated nor given the focus.
    if (IsWindowVisible(window)) {
      SetActiveWindowExt(window);
      // A window not yet marked as activated is sent a click. The sends are synchronous, so the
      // activating mark stands exactly while the two messages are handled, and code they reach can
      // tell this click from the user's.
      if (!GetPropA(window, "IESERVERACTIVATED")) {
        SetPropA(window, "IESERVERACTIVATING", reinterpret_cast<HANDLE>(1));
        // Both coordinates are 0x8000, which read as signed words are -32768: the click lies far
        // outside the client area and lands on no page element.
        SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, static_cast<LPARAM>(0x80008000));
        SendMessageA(window, WM_LBUTTONUP, MK_LBUTTON, static_cast<LPARAM>(0x80008000));
        RemovePropA(window, "IESERVERACTIVATING");
      }
      // lParam decides whether the window takes the keyboard focus as well, whether or not the
      // click was needed.
      if (m.lParam) SetFocusExt(window);
    }
  } else if (Is(msg, CMSG_REDRAWBEHAVIOR)) {
    // The message carries the behavior's id: one detached meanwhile is not found.
    if (CZELBehavior* behavior = ZELBehaviorFromId(static_cast<DWORD>(m.lParam))) {
      ZELBehaviorInvalidate(behavior);
      behavior->Release();
    }
  } else if (Is(msg, CMSG_ZELIBCZOOM)) {
    ZELContainerPtr container = ZELGetBaseContainerPtr(window);
    if (container.IsSet()) {
      // The message carries no factor; the container's current one is read when the message is
      // handled, so several queued messages all apply the latest value.
      VARIANT zoom;
      VariantInit(&zoom);
      zoom.vt = VT_I4;
      zoom.lVal = container->zoom;
      BrowserCommand(window, OLECMDID_OPTICAL_ZOOM, &zoom);
    }
  } else if (Is(msg, CMSG_WEBBROWSERSCROLLTO)) {
    // The name belongs to the receiver and is freed below even when there is no browser to scroll.
    auto* name = reinterpret_cast<char*>(m.lParam);
    if (IWebBrowser2* browser = BrowserOf(window)) {
      WebBrowserScrollIntoView(browser, name);
      browser->Release();
    }
    HeapFreeExt(name);
  } else if (Is(msg, CMSG_ZELIBCPRINT)) {
    BrowserCommand(window, OLECMDID_PRINT, nullptr);
  } else if (Is(msg, CMSG_ZELIBCPRINTPREVIEW)) {
    BrowserCommand(window, OLECMDID_PRINTPREVIEW, nullptr);
  } else if (Is(msg, CMSG_ZELIBCSHOWPAGESETUP)) {
    BrowserCommand(window, OLECMDID_SHOWPAGESETUP, nullptr);
  } else if (Is(msg, CMSG_EXECUTEASYNCHSCRIPT)) {
    ExecuteAsyncScript(window, m.wParam, m.lParam);
  } else if (Is(msg, CMSG_ATTACHZELCONTAINER)) {
    // The record may be gone once the container is made (its owner frees it): the sender's event
    // is read first.
    if (auto* record = reinterpret_cast<ZELUIThreadObjectParams*>(m.wParam)) {
      HANDLE done = record->done;
      ZELCCCreateUIThreadObject(record);
      if (done) SetEvent(done);
    }
  } else if (Is(msg, CMSG_SHOWPOPUPMENU)) {
    // A menu bar in the page's window asks for its tab's menu, as in a top window.
    if (auto show = ZELGetWindowServices().showMenuBarMenu)
      show(reinterpret_cast<HWND>(m.lParam), static_cast<int>(m.wParam));
  } else if (Is(msg, CMSG_ZELMODALHOLD)) {
    // A dialog of another thread (a file or folder picker) begins (wParam 1) or ends (0) holding the
    // window as a modal window does: the blocking depth counts it.
    if (ZELWindowPtr record = ZELGetWindowParam(window); record.IsSet())
      ZELWindowModalState(nullptr, (m.wParam ? ZELMODAL_BEGIN : ZELMODAL_END) | ZELMODAL_MODAL, record.get());
  } else if (Is(msg, CMSG_ATTACHEDZELCONTAINER)) {
    *result = ZELAttachedContainerReceive(window, m.wParam);
  } else if (Is(msg, CMSG_ZELWBHISTORY)) {
    *result = ZELWBHistoryReceive(m.lParam);
  } else if (Is(msg, CMSG_ZELVBCNAVIGATEASYNCH)) {
    // The sender hands over the text, which is freed after the navigation call.
    // ZELDrainPendingDeliveries frees it instead if the window goes before the message is handled.
    char* url = reinterpret_cast<char*>(m.lParam);
    ZELContainerNavigate(ZELContainerPtr(), ZELGetBaseContainerPtr(window), url, nullptr, 0, nullptr, nullptr);
    HeapFreeExt(url);
  } else if (Is(msg, CMSG_ZELINVOKEEX)) {
    *result = ZELInvokeExReceive(window, m.lParam);
  } else if (Is(msg, CMSG_ZELINVOKEINTERFACE)) {
    *result = ZELInterfaceReceive(window, m.lParam);
  } else if (Is(msg, CMSG_WINDOWADJUSTRELATEDSCROLL)) {
    AdjustRelatedScroll(window, m.wParam);
  } else if (Is(msg, CMSG_FIREBEHAVIOREVENT)) {
    *result = ZELFireBehaviorEventReceive(m.lParam);
  } else if (Is(msg, CMSG_ZELSCOPEDOBJECT_THCONSTRUCTOR)) {
    ConstructObject(m.lParam);
  } else {
    return FALSE;
  }
  return TRUE;
}

// ---- Window messages ----

void DeliverContainerEvent(HWND window, const char* name, JSARRAY* arguments) {
  // Without a container the event is dropped. The arguments stay the caller's, who destroys them
  // after this returns.
  ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  if (!container.IsSet()) return;
  ZELDeliverAPCEx(container->eventWindow, name, arguments, nullptr, ZELAPC_COALESCE, nullptr, 0, nullptr,
                  ZELPageContainerOf(container));
}

// Serves the events on both sides of a change: "before" from WM_WINDOWPOSCHANGING and "after" from
// WM_WINDOWPOSCHANGED.
void DeliverVisible(HWND window, const char* name, BOOL visible) {
  ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  if (container.IsSet()) ZELDeliverAPCBool(container->eventWindow, name, visible, ZELAPC_COALESCE);
}

void HideContainerPopupMenus() {
  if (auto hide = ZELGetWindowServices().hidePopupMenus) hide();
}

LRESULT EditContextMenu(const ZELContainerMessage& m) {
  // Without the menu service the control shows its standard menu.
  const ZELWindowServices services = ZELGetWindowServices();
  if (!services.trackPopupMenu) return ZELContainerDefault(m);
  // The pointers receive full 32-bit positions; the packed return value of EM_GETSEL holds only 16
  // bits each. Equal positions mean a bare caret and no selection.
  DWORD start = 0, end = 0;
  SendMessageA(m.window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const bool selection = start != end;
  // At most 8 entries are used: undo and a separator, copy, cut and a separator, paste, clear, and
  // the closing separator. Adding commands means checking this size.
  ZELPopupItem items[10];
  int n = 0;
  if (SendMessageA(m.window, EM_CANUNDO, 0, 0)) {
    items[n++] = {"Desfazer", WM_UNDO};
    items[n++] = {nullptr, 0};
  }
  if (selection) {
    items[n++] = {"Copiar", WM_COPY};
    items[n++] = {"Recortar", WM_CUT};
    items[n++] = {nullptr, 0};
  }
  if (IsClipboardFormatAvailable(CF_TEXT)) items[n++] = {"Colar", WM_PASTE};
  if (selection) items[n++] = {"Limpar", WM_CLEAR};
  items[n++] = {nullptr, 0};
  POINT at{};
  GetCursorPos(&at);
  const UINT command =
      services.trackPopupMenu(m.window, "ZELCCEditContextMenu", "#zelcc#edit context menu", items, n, at, 300);
  // Each item's id is the very message that carries it out, so the choice is simply sent to the
  // control; 0 means nothing was chosen. WM_PASTE comes back through Keyboard, where the control
  // key service sees it as well.
  if (command) SendMessageA(m.window, command, 0, 0);
  return 0;
}

// ---- Tree-view keys ----

HTREEITEM TreeNext(HWND tree, HTREEITEM item, UINT code) {
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// A null item leaves the selection as it is, so the result of a search that found nothing can be
// passed straight in.
void TreeSelect(HWND tree, HTREEITEM item) {
  if (item) SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

// Puts a press and a release into the system's input stream. They arrive later as ordinary key
// messages at whichever window then has the focus, and for a tree pass through Keyboard and
// TreeKey again. The extended flag marks the separate arrow and navigation keys rather than those
// of the number pad.
void PressKey(BYTE key) {
  keybd_event(key, 0, KEYEVENTF_EXTENDEDKEY, 0);
  keybd_event(key, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
}

// Without the service no item counts as a header, and so none is skipped.
bool TreeItemSkipped(HWND tree, HTREEITEM item) {
  auto isHeader = ZELGetWindowServices().treeItemIsHeader;
  return item && isHeader && isHeader(tree, item);
}

// TVM_GETITEMRECT takes the item in the rectangle it fills.
RECT ItemRectRequest(HTREEITEM item) {
  // The handle takes the first 4 or 8 of the rectangle's 16 bytes, depending on the platform;
  // copying the bytes avoids reading one type as another.
  RECT rect{};
  memcpy(&rect, &item, sizeof item);
  return rect;
}

// Scrolls the caret item into view line by line, stopping when nothing moves any more.
void TreeScrollCaretIntoView(HWND tree) {
  RECT client{};
  GetClientRect(tree, &client);
  // The cap ends the loop where steps up and down could undo each other, as with an item taller
  // than the client area.
  for (int guard = 0; guard < 10000; ++guard) {
    HTREEITEM caret = TreeNext(tree, nullptr, TVGN_CARET);
    if (!caret) return;
    RECT item = ItemRectRequest(caret);
    // The request fails for an item with no place in the list, such as one under a collapsed
    // parent; no scrolling would then help.
    if (!SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&item))) return;
    WPARAM step;
    // With a client area from 0 to 100, an item at 110 to 130 and lines of 20, the first step
    // brings it to 90 to 110 and the second to 70 to 90, where the loop ends.
    if (item.top < client.top)
      step = SB_LINEUP;
    else if (item.bottom > client.bottom)
      step = SB_LINEDOWN;
    else
      return;
    const int before = item.top;
    SendMessageA(tree, WM_VSCROLL, step, 0);
    // The rectangle has to be made anew with the handle in it, because the answer to the last
    // request overwrote it.
    RECT after = ItemRectRequest(caret);
    SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&after));
    if (after.top == before) return;
  }
}

// Must name the same keys as the switch in TreeKey. A key added only there would still go to the
// default procedure when pressed with Alt.
bool TreeOwnKey(WPARAM key) {
  switch (key) {
    case VK_HOME:
    case VK_END:
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_RIGHT:
    case VK_ADD:
    case VK_LEFT:
    case VK_SUBTRACT:
      return true;
    default:
      return false;
  }
}

// Moves the selection in place of the control's own key handling. Two marker items bound the list:
// "ITEM::ROOT" is the parent of the first selectable item and "ITEM::DUMMY" follows the last one;
// the keys handled here step around both.
LRESULT TreeKey(const ZELContainerMessage& m) {
  // Key releases and characters are answered without reaching the control, so its own search by
  // typed letters does not run.
  if (m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN) return 0;
  HWND tree = m.window;
  HTREEITEM caret = TreeNext(tree, nullptr, TVGN_CARET);
  HTREEITEM root = static_cast<HTREEITEM>(GetPropA(tree, "ITEM::ROOT"));
  HTREEITEM dummy = static_cast<HTREEITEM>(GetPropA(tree, "ITEM::DUMMY"));
  const WPARAM key = m.wParam;
  BYTE repeat = 0;
  switch (key) {
    case VK_HOME:
      TreeSelect(tree, TreeNext(tree, root, TVGN_CHILD));
      break;
    case VK_END:
      TreeSelect(tree, TreeNext(tree, dummy, TVGN_PREVIOUSVISIBLE));
      break;
    case VK_UP: {
      // On the first item the one before is the root marker. The selection then goes through a
      // Home press, which also covers a tree without a caret.
      HTREEITEM before = caret ? TreeNext(tree, caret, TVGN_PREVIOUSVISIBLE) : nullptr;
      if (before && before != root) {
        TreeSelect(tree, before);
        repeat = VK_UP;
      } else {
        PressKey(VK_HOME);
      }
      break;
    }
    case VK_DOWN: {
      if (!caret) {
        PressKey(VK_HOME);
        break;
      }
      HTREEITEM after = TreeNext(tree, caret, TVGN_NEXTVISIBLE);
      // On the last item the next one is the dummy marker and the selection stays. The repeat set
      // below then has no effect, since the caret did not move.
      if (after && after != dummy) TreeSelect(tree, after);
      repeat = VK_DOWN;
      break;
    }
    case VK_PRIOR:
    case VK_NEXT:
      // The control pages by itself. If that leaves the caret where it was, less than a page
      // remains in that direction, and a Home or End press takes it to the edge.
      CallWindowProcA(m.block->previous ? m.block->previous : DefWindowProcA, tree, m.message, m.wParam, m.lParam);
      if (TreeNext(tree, nullptr, TVGN_CARET) == caret) PressKey(key == VK_PRIOR ? VK_HOME : VK_END);
      break;
    case VK_RIGHT:
    case VK_ADD:
    case VK_LEFT:
    case VK_SUBTRACT:
      // Right and plus expand, left and minus collapse. Without the service or a caret item the
      // key does nothing.
      if (auto expand = ZELGetWindowServices().treeExpandItem; expand && caret)
        expand(tree, caret, (key == VK_RIGHT || key == VK_ADD) ? TVE_EXPAND : TVE_COLLAPSE);
      break;
    default:
      break;
  }
  TreeScrollCaretIntoView(tree);
  HTREEITEM now = TreeNext(tree, nullptr, TVGN_CARET);
  // Steps over headers by pressing the same key again. With items A, header H and B, Down on A
  // selects H, and the repeated Down selects B. The test that the caret moved stops this at a
  // header at the end of the list, which would otherwise repeat the key forever.
  if (repeat && now != caret && TreeItemSkipped(tree, now)) PressKey(repeat);
  return 0;
}

// The control key service gets the first say for every class. What it leaves goes to the default
// procedure for other controls and to TreeKey for trees.
LRESULT Keyboard(const ZELContainerMessage& m) {
  const bool tree = IsTreeView(m);
  const bool keyDown = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
  // The tree does not draw while the service may be changing it. Each path out of here for a key
  // press has to turn drawing on again, or the tree would stay frozen on the screen.
  if (tree && keyDown) SendMessageA(m.window, WM_SETREDRAW, FALSE, 0);
  LRESULT answered = 0;
  if (auto controlKey = ZELGetWindowServices().controlKey;
      controlKey && controlKey(m.window, m.message, m.wParam, m.lParam, m.block->previous, &answered)) {
    if (tree && keyDown) SendMessageA(m.window, WM_SETREDRAW, TRUE, 0);
    return answered;
  }
  if (!tree) {
    const LRESULT result = ZELContainerDefault(m);
    // Index 0 of a dialog's window data is where it keeps a message's result, so the control's
    // answer is recorded there for a parent of the dialog class.
    if (ClassOf(GetParent(m.window), "#32770")) SetWindowLongPtrA(GetParent(m.window), 0, result);
    return result;
  }
  if (keyDown) SendMessageA(m.window, WM_SETREDRAW, TRUE, 0);
  // The tree acts on its own keys; the window's (Alt+F4, Alt+Space) go on to it as from any control.
  if (m.message == WM_SYSKEYDOWN && !TreeOwnKey(m.wParam)) return ZELContainerDefault(m);
  return TreeKey(m);
}

LRESULT WindowPosChanging(const ZELContainerMessage& m) {
  auto* position = reinterpret_cast<WINDOWPOS*>(m.lParam);
  if (position) {
    // Leaves 18 pixels free at the left of a combo box's edit field: a request 100 wide becomes 82
    // wide at x 18, and one pixel taller.
    if (ClassIs(m, "EDIT") && ClassOf(GetParent(m.window), "COMBOBOX")) {
      position->x = 18;
      position->cx -= 18;
      position->cy += 1;
    }
    // These events go out before the system applies the change.
    if (GetPropA(m.window, "ZELBASECONTAINER")) {
      if (position->flags & SWP_SHOWWINDOW) DeliverVisible(m.window, "ZELOnBeforeContainerVisible", TRUE);
      if (position->flags & SWP_HIDEWINDOW) DeliverVisible(m.window, "ZELOnBeforeContainerVisible", FALSE);
    }
    // Whatever restacks the window brings it to the top of its siblings (a window marked
    // "TOPMOST" into the topmost band), so the page it stands over never covers it. A move to the
    // bottom or out of the topmost band, asked for a window not marked (TopMost = false of its
    // container object), is meant as it is.
    const HWND asked = position->hwndInsertAfter;
    const bool topMost = GetPropA(m.window, "TOPMOST") != nullptr;
    // A marked window becomes HWND_TOPMOST even when HWND_BOTTOM was asked for; an unmarked one
    // keeps that request. The flags are left alone, so with SWP_NOZORDER the system ignores this
    // field and the order does not change.
    if (topMost || (asked != HWND_BOTTOM && asked != HWND_NOTOPMOST))
      position->hwndInsertAfter = topMost ? HWND_TOPMOST : HWND_TOP;
  }
  return ZELContainerDefault(m);
}

// A case that breaks goes on to the default procedure at the end; one that returns has either
// called it already or means to keep the message from it.
LRESULT WindowMessage(const ZELContainerMessage& m) {
  HWND window = m.window;
  switch (m.message) {
    case WM_NULL:
      InvalidateWindowExt(window);
      break;
    case WM_DESTROY:
      ZELHideTrackingTooltips(window, static_cast<DWORD>(-1));
      if (IsWindowVisible(window)) HideContainerPopupMenus();
      if (GetPropA(window, "ZELBASECONTAINER")) {
        // The browser goes while its windows still exist.
        RevokeDragDrop(window);
        ZELContainerCloseRenderer(ZELGetBaseContainerPtr(window));
      }
      break;
    case WM_NCDESTROY: {
      // Our controls free their own state on WM_NCDESTROY: the procedure put back gets it last.
      const WNDPROC previous = m.block->previous;
      ZELChildWindowDestroyed(window);
      return previous ? CallWindowProcA(previous, window, m.message, m.wParam, m.lParam) : 0;
    }
    case WM_MOVE:
    case WM_SIZE: {
      ZELHideTrackingTooltips(window, ZELTIP_HIDEONMOVE);
      // The content is fitted before the size event goes out.
      if (m.message == WM_SIZE) ZELWindowFitContent(window);
      if (GetPropA(window, "ZELBASECONTAINER")) {
        JSARRAY arguments{};
        JSArrayInit(&arguments);
        // The cast to SHORT keeps the sign of positions left of or above the origin: a low word of
        // 0xFFF6 is -10 and not 65526. For WM_SIZE the third argument is the kind of sizing.
        JSArrayPushInt(&arguments, static_cast<SHORT>(LOWORD(m.lParam)));
        JSArrayPushInt(&arguments, static_cast<SHORT>(HIWORD(m.lParam)));
        JSArrayPushInt(&arguments, static_cast<LONG>(m.wParam));
        DeliverContainerEvent(window, m.message == WM_MOVE ? "ZELOnContainerMoved" : "ZELOnContainerSized", &arguments);
        JSArrayDestroy(&arguments);
      }
      break;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
      // A window that takes no input ignores the focus altogether: no repaint, no skin change and
      // no default handling.
      if (m.message == WM_SETFOCUS && !ZELWindowAcceptsInputAndEnabled(window)) return 0;
      // A window that hosts a page hands the keyboard on to the page, which gives it to its focused
      // element, as the top-level window does (a message box gives the focus back to its owner, which
      // is the container's window for echo and prompt: the keys typed after the box went nowhere).
      if (m.message == WM_SETFOCUS && GetPropA(window, "ZELBASECONTAINER"))
        if (HWND page = FindIEServerWindow(window); page && IsWindowEnabled(page)) {
          SetFocusExt(page);
          return 0;
        }
      InvalidateWindowExt(window);
      if (ClassIs(m, "EDIT") && m.message != WM_ENABLE) {
        HWND parent = GetParent(window);
        if (ClassOf(parent, "COMBOBOX")) {
          const LRESULT result = ZELContainerDefault(m);
          // The low word is the start and the high word the end: 0xFFFF0000 is 0 to -1, which
          // selects all the text, while a start of -1 removes the selection. Posting lets the
          // combo box finish its own focus handling first, which could change the selection again.
          PostMessageA(parent, CB_SETEDITSEL, 0,
                       m.message == WM_SETFOCUS ? static_cast<LPARAM>(0xFFFF0000) : static_cast<LPARAM>(-1));
          return result;
        }
        // From 0 to -1 is the whole text. It is posted so that it takes effect after the control's
        // own handling of the focus message.
        PostMessageA(window, EM_SETSEL, 0, -1);
        if (GetPropA(window, "MENUEDITBOX")) InvalidateWindowExt(parent);
      }
      ZELSkinTrackMessage(window, m.message, m.wParam, m.lParam);
      break;
    case WM_SETTEXT: {
      // The output manager was built for the old text; the next drawing makes a new one.
      ZELTextOutFree(window);
      const LRESULT result = ZELContainerDefault(m);
      InvalidateWindowExt(window);
      return result;
    }
    case WM_GETTEXT:
      // A password field gives its text only while the property holds the expected number.
      // Otherwise the caller gets length 0 and, if its buffer has room for one character, an empty
      // string.
      if (ClassIs(m, "EDIT") && (GetWindowLongA(window, GWL_STYLE) & ES_PASSWORD) &&
          reinterpret_cast<INT_PTR>(GetPropA(window, "PASSWORDMAGICNUMBER")) != 61748) {
        if (m.lParam && m.wParam) *reinterpret_cast<char*>(m.lParam) = '\0';
        return 0;
      }
      break;
    case WM_GETFONT: {
      ZELWindowPtr record = ZELGetWindowParam(window);
      // The font recorded for the window is the answer, whatever the control itself was told; a
      // null one stands for the system font.
      if (record.IsSet()) return reinterpret_cast<LRESULT>(record->font);
      break;
    }
    case WM_WINDOWPOSCHANGING:
      return WindowPosChanging(m);
    case WM_WINDOWPOSCHANGED: {
      const auto* position = reinterpret_cast<const WINDOWPOS*>(m.lParam);
      if (position && GetPropA(window, "ZELBASECONTAINER")) {
        if (position->flags & SWP_SHOWWINDOW) {
          ZELHideTrackingTooltips(window, ZELTIP_HIDEONSHOW);
          DeliverVisible(window, "ZELOnAfterContainerVisible", TRUE);
        }
        if (position->flags & SWP_HIDEWINDOW) DeliverVisible(window, "ZELOnAfterContainerVisible", FALSE);
      }
      break;
    }
    case WM_NOTIFY:
      if (auto notify = ZELGetWindowServices().controlNotify) {
        LRESULT result = 0;
        if (notify(window, m.wParam, m.lParam, &result)) return result;
      }
      break;
    case WM_CONTEXTMENU:
      if (ClassIs(m, "EDIT") || ClassIs(m, "RICHEDIT20A")) return EditContextMenu(m);
      break;
    case WM_NCCALCSIZE:
      if (GetPropA(window, "MENUEDITBOX")) {
        const LRESULT result = ZELContainerDefault(m);
        // lParam points to a rectangle in both forms of this message, since the larger structure
        // begins with one. The pixel at the left and top is taken after the default procedure has
        // set the client area.
        if (auto* rect = reinterpret_cast<RECT*>(m.lParam)) {
          rect->left += 1;
          rect->top += 1;
        }
        return result;
      }
      if (IsTreeView(m) && GetPropA(window, "SCROLLBAR:NO")) {
        // Widens the tree past its right edge before the default procedure places the scroll bar,
        // so that only the wanted width of the bar stays inside. With a metric of 17 and a width
        // of 12, the edge moves out by 5; a wanted width above the metric moves nothing.
        if (GetWindowLongA(window, GWL_STYLE) & WS_VSCROLL) {
          const int width = static_cast<int>(reinterpret_cast<INT_PTR>(GetPropA(window, "SCROLLBAR:WIDTH")));
          const int outwards = GetSystemMetrics(SM_CYVTHUMB) - width;
          if (auto* rect = reinterpret_cast<RECT*>(m.lParam)) rect->right += outwards > 0 ? outwards : 0;
        }
        // Posted, so the companion is fitted once the new frame is in force. It is sent without a
        // scroll bar style too, since the companion must then be hidden.
        PostMessageA(window, CMSG_WINDOWADJUSTRELATEDSCROLL, 0, 0);
      }
      break;
    case WM_GETDLGCODE: {
      const ZELWindowServices services = ZELGetWindowServices();
      const LRESULT code = services.dialogCode ? services.dialogCode(window, m.wParam, m.lParam, m.block->previous)
                                               : ZELContainerDefault(m);
      if (ClassIs(m, "#32770")) SetWindowLongPtrA(window, 0, code);
      return code;
    }
    case EM_SETSEL:
      // An embedded edit field keeps its selection while the user is sizing it or its top-level
      // window is hidden: the request is dropped and answered with 0.
      if (GetPropA(GetParent(window), "EMBEDEDIT")) {
        ZELWindowPtr record = ZELGetWindowParam(window);
        if ((record.IsSet() && record->userSizing) || !IsWindowVisible(GetTopLevelWindowExt(window))) return 0;
      }
      break;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSCHAR:
    case WM_PASTE:
      return Keyboard(m);
    case WM_TIMER:
      ZELSkinTrackMessage(window, m.message, m.wParam, m.lParam);
      if (ClassIs(m, "BUTTON"))
        if (auto noActivate = ZELGetWindowServices().buttonNoActivate) noActivate(window, m.wParam);
      break;
    case WM_HSCROLL:
    case WM_VSCROLL: {
      HideContainerPopupMenus();
      if (!IsTreeView(m)) break;
      // The tree is scrolled with drawing off and then drawn in one go, and the simulated bar
      // beside it is repainted to match. The line steps of TreeScrollCaretIntoView come through
      // here too.
      SendMessageA(window, WM_SETREDRAW, FALSE, 0);
      const LRESULT result = ZELContainerDefault(m);
      SendMessageA(window, WM_SETREDRAW, TRUE, 0);
      if (HWND bar = GetDlgItem(GetParent(window), 3000)) RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE);
      return result;
    }
    case MM_MIXM_LINE_CHANGE:
    case MM_MIXM_CONTROL_CHANGE:
      // Systems from Vista on tell pages of mixer changes through the mixer objects instead.
      if (!IsWindowsVistaOrLater()) {
        ZELContainerPtr container = ZELGetBaseContainerPtr(window);
        if (container.IsSet() && (container->flags & WB_ALLOWSZEL))
          ZELDeliverAPCCallback(container->eventWindow,
                                m.message == MM_MIXM_LINE_CHANGE ? "ZELOnMixerLineChange" : "ZELOnMixerControlChange",
                                ZELAPC_COALESCE);
      }
      break;
    case 0x130C:  // TCM_SETCURSEL
      // The current selection has to be asked for before the default procedure changes it.
      // Selecting the tab that is already current causes no repaint.
      if (static_cast<WPARAM>(SendMessageA(window, 0x130B, 0, 0)) != m.wParam) InvalidateWindowExt(window);
      break;
    default:
      break;
  }
  return ZELContainerDefault(m);
}

}  // namespace

void ZELSetContainerPaintHandler(ZELContainerMessageHandler handler) {
  // The store is atomic, so the handler can be set while windows on other threads are handling
  // messages.
  g_paintHandler = handler;
}

// Also the way for handlers to let the control act first and then adjust its result. A window with
// no previous procedure gets the system's default.
LRESULT ZELContainerDefault(const ZELContainerMessage& m) {
  WNDPROC previous = m.block ? m.block->previous : nullptr;
  return previous ? CallWindowProcA(previous, m.window, m.message, m.wParam, m.lParam)
                  : DefWindowProcA(m.window, m.message, m.wParam, m.lParam);
}

BOOL ZELContainerSubclass(HWND window) {
  return ZELWindowParamSubclass(window, ZELContainerWindowProc);
}

// The order of the stages matters: a message taken by one is never seen by the next. An exception
// in any of them is traced, and the message then still goes to the previous procedure, so the
// control does not miss it.
LRESULT CALLBACK ZELContainerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ZELWINDOWPARAM* block = ZELWindowParamBlockFind(window);
  if (!block) return 0;
  char className[129] = {};
  GetClassNameA(window, className, sizeof className);
  // The record points to the class name on this stack frame and to the block, so a handler must
  // not keep it beyond the call.
  const ZELContainerMessage m{window, message, wParam, lParam, block, className};
  const WNDPROC previous = block->previous;
  try {
    LRESULT result = 0;
    if (RegisteredMessage(m, &result)) return result;
    // The pointer is loaded once, so the test and the call use the same handler even if another
    // thread changes it in between.
    if (ZELContainerMessageHandler paint = g_paintHandler.load(); paint && paint(m, &result)) return result;
    return WindowMessage(m);
  } catch (...) {
    ZELTrace("!ZELContainerWindowProc: Unexpected exception...");
  }
  // A fault on the way to the window's teardown still cleans it up.
  // The block may be gone by now; the procedure saved before the message stands.
  if (message == WM_NCDESTROY && ZELWindowParamBlockFind(window) == block) ZELChildWindowDestroyed(window);
  return previous ? CallWindowProcA(previous, window, message, wParam, lParam)
                  : DefWindowProcA(window, message, wParam, lParam);
}

// Runs script later on the window's thread. The text is copied, since the caller's may be gone by
// then, and trimmed: "  go() " is posted as "go()", while null or blank text posts nothing and
// gives FALSE. After TRUE the receiver owns the copy; on failure it is freed here.
BOOL PostScriptText(const char* text, HWND window) {
  char* copy = StrTrim(StrDupExt(text ? text : ""));
  if (copy && *copy &&
      PostMessageA(window, CMSG_EXECUTEASYNCHSCRIPT, reinterpret_cast<WPARAM>(copy), ZELASYNCSCRIPT_FREETEXT))
    return TRUE;
  HeapFreeExt(copy);
  return FALSE;
}

void ZELDrainPendingDeliveries(HWND window) {
  ZELPurgePendingDeliveries(window);
  // Posted messages whose payload the receiver owns, still queued for the window: their payloads
  // are released here (a waiting sender is let go) instead of being lost with the window.
  MSG msg;
  // The test for 0 is vital: a filter from 0 to 0 means no filter at all, and an unregistered id
  // would then pull every message out of the queue.
  const auto take = [&](UINT message) {
    return message != 0 && PeekWindowMessageKeepQuit(&msg, window, message, message, PM_REMOVE | PM_NOYIELD);
  };
  // Mirrors the cases of ExecuteAsyncScript without running anything. ANSI text without the free
  // flag is left alone because it still belongs to the sender. A new kind of payload has to be
  // added in both places.
  while (take(CMSG_EXECUTEASYNCHSCRIPT)) {
    if (msg.lParam & ZELASYNCSCRIPT_FUNCTION) {
      if (auto* function = reinterpret_cast<IUnknown*>(msg.wParam)) function->Release();
    } else if (msg.lParam & ZELASYNCSCRIPT_BSTR) {
      SysFreeString(reinterpret_cast<BSTR>(msg.wParam));
    } else if (msg.lParam & ZELASYNCSCRIPT_FREETEXT) {
      HeapFreeExt(reinterpret_cast<char*>(msg.wParam));
    }
  }
  while (take(CMSG_ZELVBCNAVIGATEASYNCH)) HeapFreeExt(reinterpret_cast<char*>(msg.lParam));
  while (take(CMSG_ZELINVOKEEX)) ZELInvokeExDrop(msg.lParam);
  while (take(CMSG_FIREBEHAVIOREVENT)) ZELFireBehaviorEventDrop(msg.lParam);
  while (take(CMSG_ZELSCOPEDOBJECT_THCONSTRUCTOR)) {
    if (auto* record = reinterpret_cast<ZELConstructRecord*>(msg.lParam)) {
      // The constructor is not run; the failure code is stored before the event is set, so the
      // sender finds it when it wakes.
      record->code = DISP_E_EXCEPTION;
      if (record->event) SetEvent(record->event);
    }
  }
}

// The ANSI text wins if both are given. The result is 2 when there is no document or the script is
// empty, otherwise that of running it.
LONG ZELContainerExecScript(HWND window, const char* ansi, BSTR text) {
  IHTMLDocument2* document = ZELGetContainerDocument(ZELGetBaseContainerPtr(window));
  if (!document) return 2;
  BSTR code = text;
  if (ansi) code = AnsiToBSTR(ansi);
  const DWORD result = (code && *code) ? ExecScriptText(code, document) : 2;
  // Only the string converted here is freed. A BSTR passed in stays the caller's, which is why
  // ExecuteAsyncScript frees its own after this call.
  if (ansi) SysFreeString(code);
  document->Release();
  return static_cast<LONG>(result);
}

// Hides the tips whose flags share a bit with the mask; the -1 sent on WM_DESTROY matches every
// tip with a flag set. TRUE means only that the window belongs to a container, not that a tip was
// hidden.
BOOL ZELHideTrackingTooltips(HWND window, DWORD mask) {
  if (!GetBaseContainerWindow(window)) return FALSE;
  // Every tracking tip of the process, not only this container's.
  for (DWORD id : ZELHandleTipIds()) {
    // The list holds ids and not references, so a tip may be gone by the time its id is looked up;
    // it is then passed over.
    LockedPtr<ZELHandleRecord> tip;
    tip.AssignTemp(LockedPtrFromWeakId<ZELHandleRecord>(id));
    if (!tip.IsSet() || tip->kind != ZELHANDLE_TIP || !(tip->tipFlags & mask)) continue;
    // (a tip whose window is gone has nothing to hide, whether the mask holds 0x10 or not)
    HWND tipWindow = reinterpret_cast<HWND>(static_cast<UINT_PTR>(tip->owner));
    if (IsWindow(tipWindow)) SendMessageA(tipWindow, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(tip->object));
  }
  return TRUE;
}

void ZELTextOutFree(HWND window) {
  ZELTextOutFreeManager(window);
}

// The order of the steps is part of the contract. What needs the window's record comes before the
// block is freed, and the queue is drained after the steps that could still post to the window.
// Window properties can be read to the end, since the window itself lasts until WM_NCDESTROY
// returns.
void ZELChildWindowDestroyed(HWND window) {
  // 1. The background brush.
  ZELWindowUpdateBackgroundBrush(window, nullptr, ZELBRUSH_RELEASE);
  // 2. The container hosted here: its windows go first, then its browser and properties.
  if (ZELContainerPtr container = ZELGetBaseContainerPtr(window); container.IsSet()) {
    // The handles are copied under the lock and the windows destroyed after it is released:
    // destroying one runs other window procedures, which may change the list during a walk by
    // index.
    if (LockedList* children = container->children.list) {
      LockedListLock(children);
      const LONG count = LockedListGetCount(children);
      std::vector<HWND> windows;
      for (LONG i = 0; i < count; ++i)
        if (auto* item = static_cast<LLITEM*>(LockedListGetItem(children, i, TRUE)))
          windows.push_back(reinterpret_cast<HWND>(item->key));
      LockedListUnlock(children);
      // Checked one at a time, since destroying one window can take others with it, and real child
      // windows are already gone when WM_NCDESTROY arrives.
      for (HWND child : windows)
        if (IsWindow(child)) ZELWindowDestroy(child);
    }
    // WM_DESTROY asks for this too; repeating it covers a window whose handling of that message
    // broke off early.
    ZELContainerCloseRenderer(container);
    ZELUnpublishContainer(window);
  }
  // 3. The placeholder list.
  LLRef placeholders{ZELPlaceholderWindowList()};
  LockedListRemoveKey(window, &placeholders);
  // 4. An element behavior lets go of the window.
  IUnknown* behavior = static_cast<IUnknown*>(GetPropA(window, "CZELBEHAVIOR"));
  if (behavior) {
    // Keeps the behavior alive through the detach, which may drop other references to it, until
    // the release at the very end.
    behavior->AddRef();
    if (auto detach = ZELGetWindowServices().behaviorDetach) detach(window, behavior);
    RemovePropA(window, "CZELBEHAVIOR");
  }
  // 5. Images held by the window.
  for (const char* property : {"HBMPBACKGROUND", "PAINTING::FROZEN"}) {
    // Taking the property off returns the handle, so the image is deleted once and no later reader
    // finds a dead one.
    if (HANDLE image = RemovePropA(window, property)) DeleteIconOrBitmap(image);
  }
  if (auto* envelope = static_cast<ZELCCMARSHAL*>(RemovePropA(window, "ZELIMAGE::MARSHAL"))) {
    // The property goes in either case; the content is freed only if it really is a marshal
    // envelope.
    if (IsMarshalEnvelope(envelope)) ZELCCMarshalFree<ZELBitmap>(envelope);
  }
  ZELSplashWindowDestroyed(window);
  // 6. Fonts, shape and markup text output.
  ZELWindowReleaseSkinResources(window);
  ZELTextOutFree(window);
  // 7. The parameter block (puts the previous procedure back).
  ZELWindowParamBlockFree(window);
  // 8. Deliveries that can no longer arrive.
  ZELDrainPendingDeliveries(window);
  // 9, 10. The thread's loop.
  if (GetPropA(window, "POSTQUITONDESTROY")) {
    RemovePropA(window, "POSTQUITONDESTROY");
    // Ends the message loop of this thread, for windows marked as the one their thread lives for.
    PostQuitMessage(0);
  }
  if (GetPropA(window, "ZELCCUITHREADOBJ")) {
    ZELLeaveUIThreadObject(window);
    // The empty message wakes a loop waiting in GetMessage, so that it can notice that the object
    // has left.
    PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
  }
  if (behavior) behavior->Release();
}
