#include "windows/windowclass.h"

#include <platform/controls.h>
#include <platform/process.h>

#include <cstring>

#include "base/appstate.h"
#include "base/hosthooks.h"
#include "base/instance.h"
#include "base/log.h"
#include "base/mainwindow.h"
#include "base/messages.h"
#include "base/resultcodes.h"
#include "base/timers.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/delivery.h"
#include "browser/ibc.h"
#include "browser/objectsupport.h"
#include "package/helpers.h"
#include "paint/cursors.h"
#include "paint/drawing.h"
#include "paint/skinhelpers.h"
#include "windows/containerpaint.h"
#include "windows/containerproc.h"
#include "windows/debugwindow.h"
#include "windows/modal.h"
#include "windows/skinstate.h"
#include "windows/splash.h"
#include "windows/subclass.h"
#include "windows/tooltip.h"
#include "windows/topwindow.h"

namespace {

LONG FreeWindowEnvelope(LLITEM* item, ULONG_PTR) {
  auto* envelope = reinterpret_cast<ZELCCMARSHAL*>(item->value1);
  item->value1 = 0;
  if (envelope && IsMarshalEnvelope(envelope)) ZELCCMarshalFree<ZELBASEWINDOW>(envelope);
  return 1;
}

void EnterTopWindow(const ZELWindowPtr& record) {
  auto* envelope = HeapNew<ZELCCMARSHAL>();
  ZELCCMarshalCreate(envelope, record);
  LLITEM* item = LockedListInsert(0, ZELTopWindowList(), record->window, LL_APPEND,
                                  reinterpret_cast<ULONG_PTR>(envelope), 0, LLF_VALUEITEM, nullptr);
  if (!item) {
    ZELCCMarshalFree<ZELBASEWINDOW>(envelope);
    return;
  }
  item->destroy = FreeWindowEnvelope;
}

LRESULT Create(HWND window, const CREATESTRUCTA* create) {
  auto* request = create ? static_cast<ZELIBCCreateParams*>(create->lpCreateParams) : nullptr;
  if (!request) return -1;
  const char* name = request->name.data ? request->name.data : "";
  ZELWindowPtr record = ZELCreateWindowParam(window, request->skin.data, name, ZELMapWindowOpenFlags(request->flags));
  if (!record.IsSet()) return -1;
  record->state |= ZELWINDOW_CREATING;
  ZELWindowSetModuleIcons(window);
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
  SetWindowPosExt(host, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
  // Nothing to tell the owner of the new window: the only record an owner keeps of its windows,
  // the creator's list of tracked children, gets the window from ZELIBCCreate once it exists, and
  // follower lists are bound by page script.
  // Styles, fonts, the fit to the skin and the tool tip; the host window and the controls take the
  // container window procedure.
  ZELCreateWindowTooltip(window, request->title.data, record->skin.get());
  request->created = 1;
  record->created = 1;
  EnterTopWindow(record);
  return 0;
}

// The browser host window fills the window's content area: inside the skin's frame and caption
// when the window has a skin.
void PlaceHost(HWND window) {
  HWND host = GetDlgItem(window, kBrowserHostId);
  if (!host) return;
  RECT client{};
  GetClientRect(window, &client);
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (record.IsSet() && SKINHasLayers(record->skin)) DeflateRectByMargins(&client, &record->skin->frame.work.rect);
  SetWindowPosExt(host, nullptr, client.left, client.top, client.right - client.left, client.bottom - client.top,
                  SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
}

void SetUpMainWindow(HWND window) {
  // Minimise allowed, a frame that does not move.
  ZELWindowPtr record = ZELCreateWindowParam(window, nullptr, "ZELCCMain", ZELWF_DONTMOVEFRAME | ZELWF_ALLOWSMINIMIZE);
  // The main window has no owner to tell of it.
  if (record.IsSet()) ZELCreateWindowTooltip(window, nullptr, record->skin.get());
}

void CancelClose(const ZELWindowPtr& record) {
  if (!record.IsSet()) return;
  record->state &= ~ZELWINDOW_CLOSING;
  record->state2 &= ~ZELWINDOW2_DESTROYING;
}

}  // namespace

std::vector<ZELWindowPtr> ZELTopWindowRecords() {
  std::vector<ZELWindowPtr> records;
  LockedList* list = ZELTopWindowList();
  LockedListLock(list);
  for (LONG i = 0; i < LockedListGetCount(list); ++i) {
    ZELWindowPtr record;
    record.Unmarshal(reinterpret_cast<ZELCCMARSHAL*>(LockedListGetItemValue(list, i)));
    if (record.IsSet()) records.push_back(std::move(record));
  }
  LockedListUnlock(list);
  return records;
}

LockedList* ZELTopWindowList() {
  // Kept to the end of the process: windows may still go during static destruction.
  static LLRef* holder = [] {
    auto* created = static_cast<LLRef*>(HeapAllocExt(sizeof(LLRef)));
    LLRefCreate(created);
    return created;
  }();
  return holder->list;
}

LRESULT ZELTopWindowDispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    ZELExclusiveWindowClosed(window);
    ZELLeaveUIThreadObject(window);
  }
  return ZELTopWindowProc(window, message, wParam, lParam);
}

void ZELInstallMainWindowHooks() {
  const ZELMainWindowHooks hooks{SetUpMainWindow, ZELTopWindowDispatch};
  ZELSetMainWindowHooks(&hooks);
  // Containers opened with WB_USESPLASH show their skin's splash; the main window's hot key opens
  // the debug output window.
  ZELInstallSplash();
  ZELHostHooks host = ZELGetHostHooks();
  host.createStatisticsWindow = ZELCreateDebugWindow;
  ZELSetHostHooks(&host);
}

LRESULT CALLBACK ZELCCWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    if (TrackWindowMessage(lParam, window, message)) return 1;
    if (message != 0 && message == CMSG_CLOSEWINDOW) return ZELWindowCloseEvents(window, static_cast<BOOL>(lParam));
    if ((message != 0 && message == CMSG_ADJUSTWINDOWCHILDREN) || message == WM_SIZE) PlaceHost(window);
    if (message == WM_CREATE) return Create(window, reinterpret_cast<const CREATESTRUCTA*>(lParam));
  } catch (...) {
    ZELTrace("!ZELCCWindowProc: Unexpected exception...");
  }
  return ZELTopWindowDispatch(window, message, wParam, lParam);
}

BOOL ZELWindowCloseEvents(HWND window, BOOL force) {
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet() || (record->flags & ZELWF_DENYCLOSE)) {
    CancelClose(record);
    return FALSE;
  }
  record->state |= ZELWINDOW_CLOSING;
  ZELContainerPtr container = record->container;
  const ZELContainerRef source = ZELPageContainerOf(container);
  if (!(record->state & ZELWINDOW_SILENTCLOSE)) {
    if (record->owner && IsWindow(record->owner)) {
      if (HWND ownerHost = GetDlgItem(record->owner, kBrowserHostId)) {
        VARIANT argument;
        VariantFromBool(&argument, force);
        // Posted: it runs after this window and its container are gone, so it names no source (a
        // delivery whose source container has gone is not run).
        ZELDeliverAPC(ownerHost, "ZELOnClosingChildWindow", nullptr, nullptr, &argument, nullptr, ZELAPC_COALESCE,
                      nullptr, 0, nullptr);
      }
    }
    VARIANT argument;
    VariantFromBool(&argument, force);
    const DWORD answer = ZELDeliverAPC(GetDlgItem(window, kBrowserHostId), "ZELOnClosingWindow", nullptr, source,
                                       &argument, nullptr, ZELAPC_ACTION, nullptr, 0, nullptr);
    if (answer == ZELACTION_CANCEL && ZELGetApplicationState() < 2) {
      CancelClose(record);
      return FALSE;
    }
  }
  if (LockedList* waiters = record->closeWaiters.list) {
    LockedListLock(waiters);
    for (LONG i = 0; i < LockedListGetCount(waiters); ++i) {
      auto* item = static_cast<LLITEM*>(LockedListGetItem(waiters, i, TRUE));
      auto* holder = item ? reinterpret_cast<VARIANT*>(item->key) : nullptr;
      if (!holder) continue;
      VariantInit(holder);
      if (container.IsSet() && container->returnValue) VariantFromValueRecord(holder, container->returnValue);
    }
    LockedListUnlock(waiters);
  }
  ZELExclusiveWindowClosed(window);
  ZELWindowDestroy(window);
  return TRUE;
}

BOOL ZELWindowIsProtected(HWND window) {
  char name[64] = {};
  if (window && GetClassNameA(window, name, sizeof name) && strcmp(name, "ZELCC Main Window") == 0) return TRUE;
  ZELContainerPtr container = ZELGetBaseContainerPtr(GetDlgItem(window, kBrowserHostId));
  return container.IsSet() && (container->flags & WB_ZELLOADERWINDOW) ? TRUE : FALSE;
}

BOOL ZELWindowRequestClose(BOOL force, HWND window, WPARAM wParam) {
  if (!window) return FALSE;
  if (ZELWindowIsProtected(window) && ZELGetApplicationState() == 0) return FALSE;
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (force && record.IsSet() && (record->state & ZELWINDOW_NOFORCECLOSE)) return FALSE;
  return PostMessageA(window, CMSG_CLOSEWINDOW, wParam, force);
}

BOOL ZELWindowDestroy(HWND window) {
  if (!window) return FALSE;
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (record.IsSet()) {
    if (record->flags & ZELWF_DENYCLOSE) return FALSE;
    if (record->modalChild && IsWindow(record->modalChild)) ZELWindowRequestClose(FALSE, record->modalChild, 0);
    // A skinned modal window ends its hold on the owner (once: destruction may be asked again).
    if (SKINHasLayers(record->skin) && (record->flags & ZELWF_MODAL) && !(record->state2 & ZELWINDOW2_DESTROYING)) {
      ZELWindowPtr owner = ZELGetWindowParam(record->owner);
      if (owner.IsSet()) ZELWindowModalState(window, ZELMODAL_END | ZELMODAL_MODAL, owner.get());
    }
    record->state2 &= ~0x100u;
    record->state2 |= ZELWINDOW2_DESTROYING;
  }
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
    DestroyWindow(window);
  else
    PostMessageA(window, CMSG_DESTROYWND, 0, 0);
  return TRUE;
}

BOOL ZELRegisterContainerWindowClass() {
  // Host windows of containers run the container window procedure and show their splashes.
  ZELSetHostWindowProc(ZELContainerWindowProc);
  ZELInstallSplash();
  WNDCLASSA c{};
  c.style = CS_DBLCLKS | CS_PARENTDC;
  c.lpfnWndProc = ZELCCWindowProc;
  c.hInstance = GetModuleHandleA(nullptr);
  c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  c.lpszClassName = "ZELCC Window";
  if (RegisterClassA(&c)) return TRUE;
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS ? TRUE : FALSE;
}
