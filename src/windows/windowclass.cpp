#include "windows/windowclass.h"

#include <platform/controls.h>
#include <platform/process.h>

#include "base/appstate.h"
#include "base/hosthooks.h"
#include "base/instance.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/timers.h"
#include "browser/ibc.h"
#include "browser/objectsupport.h"
#include "package/helpers.h"

namespace {

LRESULT Create(HWND window, const CREATESTRUCTA* create) {
  auto* request = create ? static_cast<ZELIBCCreateParams*>(create->lpCreateParams) : nullptr;
  if (!request) return -1;
  const char* name = request->name.data ? request->name.data : "";
  ZELWindowPtr record = ZELCreateWindowParam(window, nullptr, name, ZELMapWindowOpenFlags(request->flags));
  if (!record.IsSet()) return -1;
  record->state |= ZELWINDOW_CREATING;
  HWND host = ZELCreatePlaceholderWindow(kBrowserHostId, window);
  ZELContainerPtr container;
  if (host) {
    container = ZELCreateBaseContainer((request->flags & WB_TOPWINDOW) ? TRUE : FALSE, request->caller, request->parent,
                                       host, record->skin, request->id.data, request->loader.data, request->arguments,
                                       nullptr, nullptr, request->flags, request->friendFlags);
  }
  if (!container.IsSet()) {
    if (host) DestroyWindow(host);
    ZELWindowParamBlockFree(window);
    return -1;
  }
  SetWindowPos(host, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
  request->created = 1;
  record->created = 1;
  return 0;
}

// The browser host window fills the window's client area.
void PlaceHost(HWND window) {
  HWND host = GetDlgItem(window, kBrowserHostId);
  if (!host) return;
  RECT client{};
  GetClientRect(window, &client);
  SetWindowPos(host, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

}  // namespace

LRESULT CALLBACK ZELCCWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    if (message == WM_CREATE) return Create(window, reinterpret_cast<const CREATESTRUCTA*>(lParam));
    if (message != 0 && message == CMSG_ZELTIMER) {
      ZELTimerRunFromMessage(lParam);
      return 0;
    }
    if (message != 0 && (message == CMSG_CLOSEWINDOW || message == CMSG_DESTROYWND)) {
      DestroyWindow(window);
      return 0;
    }
    if (message != 0 && message == CMSG_ADJUSTWINDOWCHILDREN) PlaceHost(window);
    switch (message) {
      case WM_SIZE:
        PlaceHost(window);
        break;
      case WM_DESTROY:
        ZELExclusiveWindowClosed(window);
        ZELLeaveUIThreadObject(window);
        break;
      case WM_NCDESTROY:
        ZELWindowParamBlockFree(window);
        // The application's main window is gone while the application runs: the program ends.
        if (window == ZELGetMainTopWindow() && ZELGetApplicationState() == 0) ZELCCExitProcess();
        break;
      default:
        break;
    }
  } catch (...) {
    ZELTrace("!ZELCCWindowProc: Unexpected exception...");
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

BOOL ZELRegisterContainerWindowClass() {
  WNDCLASSA c{};
  c.style = CS_DBLCLKS | CS_PARENTDC;
  c.lpfnWndProc = ZELCCWindowProc;
  c.hInstance = GetModuleHandleA(nullptr);
  c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  c.lpszClassName = "ZELCC Window";
  if (RegisterClassA(&c)) return TRUE;
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS ? TRUE : FALSE;
}
