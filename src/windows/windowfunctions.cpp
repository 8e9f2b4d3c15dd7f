#include "windows/windowfunctions.h"

#include <platform/display.h>
#include <platform/process.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/args.h"
#include "base/heap.h"
#include "base/hosthooks.h"
#include "base/jsarray.h"
#include "base/messages.h"
#include "base/params.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/ibc.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/options.h"
#include "browser/scriptcall.h"
#include "package/vfs.h"
#include "windows/windowops.h"

namespace {

// In registration order.
constexpr ZELCallName kNames[] = {
    {u"ZELNewWindow", DISPID_ZELNEWWINDOW},
    {u"ZELCloseWindow", DISPID_ZELCLOSEWINDOW},
    {u"ZELGetTopWindow", DISPID_ZELGETTOPWINDOW},
    {u"ZELGetWindow", DISPID_ZELGETWINDOW},
    {u"ZELGetMainWindow", DISPID_ZELGETMAINWINDOW},
    {u"ZELGetBaseWindow", DISPID_ZELGETBASEWINDOW},
    {u"ZELGetParentWindow", DISPID_ZELGETPARENTWINDOW},
    {u"ZELValidateWindow", DISPID_ZELVALIDATEWINDOW},
    {u"ZELShowWindow", DISPID_ZELSHOWWINDOW},
    {u"ZELSetWindowAlwaysOnTop", DISPID_ZELSETWINDOWALWAYSONTOP},
    {u"ZELGetWindowState", DISPID_ZELGETWINDOWSTATE},
    {u"ZELGetWindowRect", DISPID_ZELGETWINDOWRECT},
    {u"ZELSetWindowPos", DISPID_ZELSETWINDOWPOS},
    {u"ZELSetWindowSize", DISPID_ZELSETWINDOWSIZE},
    {u"ZELFlashWindow", DISPID_ZELFLASHWINDOW},
    {u"ZELEnableWindow", DISPID_ZELENABLEWINDOW},
    {u"ZELSetWindowFocus", DISPID_ZELSETWINDOWFOCUS},
    {u"ZELSetWindowForeground", DISPID_ZELSETWINDOWFOREGROUND},
    {u"ZELGetWindowOpenerType", DISPID_ZELGETWINDOWOPENERTYPE},
    {u"ZELSetWindowTitleBarText", DISPID_ZELSETWINDOWTITLEBARTEXT},
    {u"ZELSetWindowParent", DISPID_ZELSETWINDOWPARENT},
    {u"ZELGetWindowAttributes", DISPID_ZELGETWINDOWATTRIBUTES},
    {u"ZELGetBestPosition", DISPID_ZELGETBESTPOSITION},
    {u"ZELGetFocus", DISPID_ZELGETFOCUS},
};

// Windows opened from script always hold a page of the program's own mode, sized by its content.
constexpr DWORD kNewWindowFlags = WB_ALLOWSZEL | WB_SIZERELATIVETOCONTAINER;
constexpr DWORD kWindowCloseDenied = 0x40;  // window flag of WB_DENYCLOSE
constexpr DWORD kCloseForce = 0x1;          // ZELCloseWindow: close a window that denies closing

// The top-level window around a container, null for an empty pointer.
HWND WindowOf(const ZELContainerPtr& container) {
  return container.IsSet() && container->window ? GetTopLevelWindowExt(container->window) : nullptr;
}

// The nearest window up from `window` that publishes a top container: up the parents, and from a
// top-level window on to the host window of the parent container of the container it shows; the
// main container window when the climb ends without one.
HWND TopContainerWindow(HWND window) {
  for (int guard = 0; window && IsWindow(window) && guard < 256; ++guard) {
    if (GetPropA(window, "ZELTOPCONTAINER")) return window;
    if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) {
      window = GetParent(window);
      continue;
    }
    const ZELContainerPtr shown = ZELGetBaseContainerPtr(GetDlgItem(window, kBrowserHostId));
    window = shown.IsSet() && shown->parent.IsSet() ? shown->parent->window : nullptr;
  }
  return ZELGetMainContainerWindow();
}

// [0, the container object of the window's record] when the window has a record.
void AnswerWindow(ZELScriptCall& call, HWND window) {
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (record.IsSet()) ZELArrayAppendIBCObject(record->container, call.Succeed());
  call.Array();
}

// A start page given as a file-system path ("C:\app\page.html", also inside the virtual file
// system) opens through the program's own protocol, as the loader page does: the browser navigates
// URLs only.
std::string StartPage(std::string location) {
  const bool drive = location.size() > 2 && location[1] == ':' && (location[2] == '\\' || location[2] == '/');
  const bool share = location.rfind("\\\\", 0) == 0;
  if (drive || share) location.insert(0, "zel:");
  return location;
}

void NewWindow(ZELScriptCall& call) {
  const ZELContainerPtr parent = call.Container(0);
  const std::string location = StartPage(call.Path(1));
  const std::string title = call.Expanded(2);
  const LONG position[4] = {call.Int(3), call.Int(4), call.Int(5), call.Int(6)};
  (void)call.Int(7);  // reserved
  VARIANT argument = call.Arg(8);
  StoredValue* arguments = VariantCreateMarshalable(&argument);
  // The name is the window's and its container's: with WB_EXCLUSIVE, name and location are the key.
  const std::string name = call.Expanded(9);
  const std::string skin = call.Text(10);
  const DWORD flags = static_cast<DWORD>(call.Int(11)) | kNewWindowFlags;
  const std::string friendOptions = call.Text(12);
  const DWORD friendFlags = friendOptions.empty() ? 0 : ZELParseWindowFriendOptions(friendOptions.c_str());
  HWND window = nullptr;
  const int code = ZELIBCCreate(name.c_str(), title.c_str(), location.c_str(), position, arguments, name.c_str(), flags,
                                friendFlags, &window, call.Caller(), parent, skin.c_str());
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (record.IsSet()) ZELArrayAppendIBCObject(record->container, call.Succeed(static_cast<DWORD>(code)));
  call.Array();
}

// ZELCloseWindow (c, return value, close flags): the value goes to the container for whoever
// waits on the window; the window is closed on its own thread.
void CloseWindow(ZELScriptCall& call) {
  const ZELContainerPtr container = call.Container(0);
  if (!container.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  VARIANT value = call.Arg(1);
  SetStoredVariant(VariantCreateMarshalable(&value), &container->returnValue);
  HWND window = WindowOf(container);
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  const DWORD closeFlags = static_cast<DWORD>(call.Int(2));
  if (closeFlags & kCloseForce) record->flags &= ~kWindowCloseDenied;
  if (record->flags & kWindowCloseDenied) return call.Code(ZELERROR_NOTAPPLICABLE);
  PostMessageA(window, CMSG_CLOSEWINDOW, 0, 0);
  call.Code(ZELERROR_NOERROR);
}

// ZELShowWindow: (show), (show, c), (show, c, options) or (activate, show, c, options).
void ShowOrHide(ZELScriptCall& call) {
  const UINT n = call.Count();
  const UINT at = n == 4 ? 1 : 0;
  const bool activate = n == 4 ? call.Bool(0) : true;
  const bool show = call.Bool(at);
  const ZELContainerPtr container = call.Target(at + 1, at + 1);
  const std::string options = n >= 3 ? call.Text(at + 2) : "";
  HWND window = WindowOf(container);
  if (!window) return call.Code(ZELERROR_GENERALFAILURE);
  if (show) {
    if (FindListToken(options.c_str(), "center", TRUE)) {
      ZELCenterWindow(window, 0);
    } else if (!FindListToken(options.c_str(), "auto", TRUE)) {
      // "auto": the page shows the window itself later.
      ShowWindowExt(window, activate ? SW_SHOW : SW_SHOWNA);
    }
  } else {
    HideWindowExt(window);
  }
  call.Code(ZELERROR_NOERROR);
}

DWORD StateBits(HWND window) {
  DWORD bits = 0;
  if (IsZoomed(window)) bits |= ZELWINDOWSTATE_MAXIMIZED;
  if (IsIconic(window)) bits |= ZELWINDOWSTATE_MINIMIZED;
  if (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) bits |= ZELWINDOWSTATE_TOPMOST;
  if (GetForegroundWindow() == window) bits |= ZELWINDOWSTATE_FOREGROUND;
  if (GetActiveWindow() == window) bits |= ZELWINDOWSTATE_ACTIVE;
  if (GetFocus() == window) bits |= ZELWINDOWSTATE_FOCUS;
  if (IsWindowVisible(window)) bits |= ZELWINDOWSTATE_VISIBLE;
  if (IsWindowEnabled(window)) bits |= ZELWINDOWSTATE_ENABLED;
  return bits;
}

HRESULT Run(DISPID id, ZELScriptCall& call) {
  const UINT n = call.Count();
  const auto count = [n](UINT low, UINT high) { return n >= low && n <= high; };
  switch (id) {
    case DISPID_ZELNEWWINDOW:
      if (n != 13) return DISP_E_BADPARAMCOUNT;
      NewWindow(call);
      break;
    case DISPID_ZELCLOSEWINDOW:
      if (n != 3) return DISP_E_BADPARAMCOUNT;
      CloseWindow(call);
      break;
    case DISPID_ZELGETWINDOW:
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      AnswerWindow(call, WindowOf(call.Target(0, 0)));
      break;
    case DISPID_ZELGETTOPWINDOW: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      const ZELContainerPtr c = call.Target(0, 0);
      AnswerWindow(call, c.IsSet() ? GetTopLevelWindowExt(TopContainerWindow(c->window)) : nullptr);
      break;
    }
    case DISPID_ZELGETMAINWINDOW: {
      if (n != 0) return DISP_E_BADPARAMCOUNT;
      ZELContainerPtr main = ZELGetBaseContainerPtr(ZELGetMainContainerWindow());
      if (main.IsSet()) ZELArrayAppendIBCObject(main, call.Succeed());
      call.Array();
      break;
    }
    case DISPID_ZELGETBASEWINDOW: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      const ZELContainerPtr c = call.Target(0, 0);
      HWND host = c.IsSet() ? ZELGetBrowserHostWindow(c->window) : nullptr;
      AnswerWindow(call, host ? GetTopLevelWindowExt(host) : nullptr);
      break;
    }
    case DISPID_ZELGETPARENTWINDOW: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      ZELWindowPtr record = ZELGetWindowParam(WindowOf(call.Target(0, 0)));
      AnswerWindow(call, record.IsSet() ? record->owner : nullptr);
      break;
    }
    case DISPID_ZELGETFOCUS: {
      if (n != 0) return DISP_E_BADPARAMCOUNT;
      const ZELContainerPtr c = ZELGetBaseContainerPtr(GetBaseContainerWindow(GetFocus()));
      if (c.IsSet()) ZELArrayAppendIBCObject(c, call.Succeed());
      call.Array();
      break;
    }
    case DISPID_ZELVALIDATEWINDOW:
      if (n != 1) return DISP_E_BADPARAMCOUNT;
      call.Code(call.Container(0).IsSet() ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      break;
    case DISPID_ZELSHOWWINDOW:
      if (!count(1, 4)) return DISP_E_BADPARAMCOUNT;
      ShowOrHide(call);
      break;
    case DISPID_ZELGETWINDOWSTATE: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      if (HWND window = WindowOf(call.Target(0, 0))) JSArrayPushUInt(call.Succeed(), StateBits(window));
      call.Array();
      break;
    }
    case DISPID_ZELGETWINDOWRECT: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      RECT rect{};
      if (HWND window = WindowOf(call.Target(0, 0)); window && GetWindowRect(window, &rect)) {
        JSARRAY* values = call.Succeed();
        for (LONG v : {rect.left, rect.top, rect.right, rect.bottom}) JSArrayPushInt(values, v);
      }
      call.Array();
      break;
    }
    case DISPID_ZELSETWINDOWPOS: {
      if (!count(5, 6)) return DISP_E_BADPARAMCOUNT;
      HWND window = WindowOf(call.Container(0));
      const LONG x = call.Int(1), y = call.Int(2), width = call.Int(3), height = call.Int(4);
      UINT flags = SWP_NOZORDER;
      if (width < 0 && height < 0) flags |= SWP_NOSIZE;
      BOOL placed = FALSE;
      if (window) {
        placed = (n == 6 && call.Bool(5)) ? PlaceWindowOnCursorMonitor(window, x, y, width, height, flags)
                                          : SetWindowPosExt(window, nullptr, x, y, width, height, flags);
      }
      call.Code(placed ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      break;
    }
    case DISPID_ZELSETWINDOWSIZE: {
      if (n != 3) return DISP_E_BADPARAMCOUNT;
      HWND window = WindowOf(call.Container(0));
      RECT rect{};
      BOOL sized = FALSE;
      if (window && GetWindowRect(window, &rect)) {
        const LONG width = call.Int(1) < 0 ? rect.right - rect.left : call.Int(1);
        const LONG height = call.Int(2) < 0 ? rect.bottom - rect.top : call.Int(2);
        sized = SetWindowPosExt(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
      }
      call.Code(sized ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      break;
    }
    case DISPID_ZELSETWINDOWALWAYSONTOP: {
      if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
      if (HWND window = WindowOf(call.Target(1, 1))) {
        SetWindowPosExt(window, call.RawBool(0) ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
      }
      call.Code(ZELERROR_NOERROR);
      break;
    }
    case DISPID_ZELENABLEWINDOW: {
      if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
      if (HWND window = WindowOf(call.Target(1, 1))) EnableWindow(window, call.RawBool(0) ? TRUE : FALSE);
      call.Code(ZELERROR_NOERROR);
      break;
    }
    case DISPID_ZELFLASHWINDOW: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      if (HWND window = WindowOf(call.Target(0, 0)); window && GetForegroundWindow() != window) {
        FlashWindow(window, FALSE);
        FlashWindow(window, TRUE);
      }
      call.Code(ZELERROR_NOERROR);
      break;
    }
    case DISPID_ZELSETWINDOWFOCUS: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      const ZELContainerPtr c = call.Target(0, 0);
      if (HWND window = WindowOf(c)) {
        // The page first, so that typing reaches it; then the window.
        if (HWND server = FindIEServerWindow(c->window); server && GetFocus() != server) SetFocus(server);
        if (GetFocus() != window) SetFocus(window);
      }
      call.Code(ZELERROR_NOERROR);
      break;
    }
    case DISPID_ZELSETWINDOWFOREGROUND: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      if (HWND window = WindowOf(call.Target(0, 0)); window && IsWindow(window)) SetForegroundWindow(window);
      call.Code(ZELERROR_NOERROR);
      break;
    }
    case DISPID_ZELGETWINDOWOPENERTYPE: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      if (HWND window = WindowOf(call.Target(0, 0))) {
        JSArrayPushString(call.Succeed(), GetPropA(window, "WEBB_INTERNALOPENER") ? "DHTML" : "ZEL");
      }
      call.Array();
      break;
    }
    case DISPID_ZELSETWINDOWTITLEBARTEXT: {
      if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
      HWND window = WindowOf(call.Target(0, 1));
      if (!ZELGetWindowParam(window).IsSet()) return call.Code(ZELERROR_GENERALFAILURE), S_OK;
      ZELSetWindowTitleText(call.Expanded(n - 1).c_str(), window);
      call.Code(ZELERROR_NOERROR);
      break;
    }
    case DISPID_ZELSETWINDOWPARENT: {
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      HWND window = WindowOf(call.Container(0));
      HWND owner = WindowOf(call.Container(1));
      BOOL owned = FALSE;
      if (window) {
        SetWindowLongPtrA(window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
        // Success is the owner the window has now: a window that had none before counts too.
        owned = GetWindow(window, GW_OWNER) == owner;
        if (owned) SetWindowPosExt(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
      }
      call.Code(owned ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      break;
    }
    case DISPID_ZELGETWINDOWATTRIBUTES: {
      if (n != 1) return DISP_E_BADPARAMCOUNT;
      ZELWindowPtr record = ZELGetWindowParam(WindowOf(call.Container(0)));
      if (record.IsSet()) JSArrayPushUInt(call.Succeed(), record->state);
      call.Array();
      break;
    }
    case DISPID_ZELGETBESTPOSITION: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      HWND window = WindowOf(call.Target(0, 0));
      const POINT at = window ? GetDefaultWindowPosition(window) : POINT{-1, -1};
      char text[64];
      snprintf(text, sizeof text, "{ \"left\": %d, \"top\": %d }", static_cast<int>(at.x), static_cast<int>(at.y));
      call.AnswerText(text);
      break;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}

}  // namespace

BOOL ZELSetWindowTitleText(const char* text, HWND window) {
  if (!text || !*text) return FALSE;
  return SetWindowTextA(window, text);
}

HRESULT ZELCCInvokeWindows(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO*, IServiceProvider*) {
  if (!object) return DISP_E_MEMBERNOTFOUND;
  if (ZELCallNamesRegistration(kNames, object, id, flags, params)) return S_OK;
  if (result) VariantInit(result);
  ZELContainerPtr caller = ZELGetBaseContainerPtr(GetBaseContainerWindow(object->owner));
  if (!caller.IsSet() || !ZELCallNameKnown(kNames, id) || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  ZELScriptCall call(params, result, std::move(caller));
  return Run(id, call);
}
