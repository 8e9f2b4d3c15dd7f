/*
 * Answers script calls that open, close, find, show, move, slide and style program windows.
 * ZELCCInvokeWindows lets the name table deal with registration, finds the container the calling
 * object belongs to, wraps it with the parameters in a ZELScriptCall and passes that to StateSet
 * or Run. Run checks the argument count before a handler reads any argument; the handlers turn
 * arguments into window handles and work on the window's record. A wrong count or unknown id comes
 * back as the HRESULT, while a failure that a handler finds goes into the script's answer and the
 * HRESULT stays S_OK.
 */
#include "windows/windowfunctions.h"

#include <platform/display.h>
#include <platform/process.h>
#include <platform/shell.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/args.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/hosthooks.h"
#include "base/jsarray.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/params.h"
#include "base/startup.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/handles.h"
#include "browser/ibc.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/options.h"
#include "browser/scriptcall.h"
#include "package/vfs.h"
#include "paint/cursors.h"
#include "paint/skinimages.h"
#include "windows/modal.h"
#include "windows/placement.h"
#include "windows/skinstate.h"
#include "windows/windowclass.h"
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
    {u"ZELWaitWindowToClose", DISPID_ZELWAITWINDOWTOCLOSE},
    {u"ZELWindowSimulateModal", DISPID_ZELWINDOWSIMULATEMODAL},
    {u"ZELShowWindow", DISPID_ZELSHOWWINDOW},
    {u"ZELMinimizeWindow", DISPID_ZELMINIMIZEWINDOW},
    {u"ZELMaximizeWindow", DISPID_ZELMAXIMIZEWINDOW},
    {u"ZELFullScreenWindow", DISPID_ZELFULLSCREENWINDOW},
    {u"ZELRestoreWindow", DISPID_ZELRESTOREWINDOW},
    {u"ZELEnumTopLevelWindows", DISPID_ZELENUMTOPLEVELWINDOWS},
    {u"ZELEnumExclusiveWindows", DISPID_ZELENUMEXCLUSIVEWINDOWS},
    {u"ZELSetWindowAlwaysOnTop", DISPID_ZELSETWINDOWALWAYSONTOP},
    {u"ZELGetWindowState", DISPID_ZELGETWINDOWSTATE},
    {u"ZELGetWindowRect", DISPID_ZELGETWINDOWRECT},
    {u"ZELSetWindowPos", DISPID_ZELSETWINDOWPOS},
    {u"ZELSetWindowSize", DISPID_ZELSETWINDOWSIZE},
    {u"ZELFlashWindow", DISPID_ZELFLASHWINDOW},
    {u"ZELSetWindowCursor", DISPID_ZELSETWINDOWCURSOR},
    {u"ZELEnableWindow", DISPID_ZELENABLEWINDOW},
    {u"ZELSetWindowFocus", DISPID_ZELSETWINDOWFOCUS},
    {u"ZELSetWindowForeground", DISPID_ZELSETWINDOWFOREGROUND},
    {u"ZELSlideWindow", DISPID_ZELSLIDEWINDOW},
    {u"ZELSlideContainer", DISPID_ZELSLIDECONTAINER},
    {u"ZELShowWindowAsSlideRL", DISPID_ZELSHOWWINDOWASSLIDERL},
    {u"ZELShowWindowAsSlideBT", DISPID_ZELSHOWWINDOWASSLIDEBT},
    {u"ZELGetWindowOpenerType", DISPID_ZELGETWINDOWOPENERTYPE},
    {u"ZELSetWindowMinMaxInfo", DISPID_ZELSETWINDOWMINMAXINFO},
    {u"ZELSetWindowIcon", DISPID_ZELSETWINDOWICON},
    {u"ZELSetWindowParent", DISPID_ZELSETWINDOWPARENT},
    {u"ZELSetWindowAttributes", DISPID_ZELSETWINDOWATTRIBUTES},
    {u"ZELSetWindowPlacement", DISPID_ZELSETWINDOWPLACEMENT},
    {u"ZELSetWindowTitleBarText", DISPID_ZELSETWINDOWTITLEBARTEXT},
    {u"ZELGetWindowAttributes", DISPID_ZELGETWINDOWATTRIBUTES},
    {u"ZELGetWindowZimraClass", DISPID_ZELGETWINDOWZIMRACLASS},
    {u"ZELSetContainerSize", DISPID_ZELSETCONTAINERSIZE},
    {u"ZELGetBestPosition", DISPID_ZELGETBESTPOSITION},
    {u"ZELStateSet", DISPID_ZELSTATESET, ZELMEMBER_PROPERTY},
    // A method for script, although the table lists it with the properties.
    {u"ZELGetFocus", DISPID_ZELGETFOCUS},
};

// Windows opened from script always hold a page of the program's own mode, sized by its content.
constexpr DWORD kNewWindowFlags = WB_ALLOWSZEL | WB_SIZERELATIVETOCONTAINER;
constexpr DWORD kWindowCloseDenied = 0x40;    // window flag of WB_DENYCLOSE
constexpr DWORD kCloseForce = 0x1;            // ZELCloseWindow: close a window that denies closing
constexpr DWORD kWaitAllInput = 0x1;          // ZELWaitWindowToClose: wake for all input
constexpr DWORD kStateFixedFrame = 0x400;     // state word: the frame does not move the window
constexpr DWORD kFlagSizingBorder = 0x10000;  // window flag: sized at its border
// Modes of ZELSetWindowPlacement. BindFollower acts on these two values alone; any other mode
// leaves the follower lists as they are.
constexpr LONG kPlacementAttach = 0;
constexpr LONG kPlacementDetach = 1;

// The top-level window around a container, null for an empty pointer.
HWND WindowOf(const ZELContainerPtr& container) {
  // The pointer is tested before its window is read, and a container that has no window answers
  // null instead of starting a climb from a null handle.
  return container.IsSet() && container->window ? GetTopLevelWindowExt(container->window) : nullptr;
}

// The window of a base-window handle: the window object a modeless message box answers, whose
// window hosts no container. Null for any other value, and for a window that is gone.
HWND HandleWindow(VARIANT value) {
  // The kind of handle is checked first, because the envelope may be unmarshalled as a window
  // record only when the handle is of the window kind.
  const LockedPtr<ZELHandleRecord> handle = ZELHandleFromVariant(&value);
  if (!ZELHandleCheckType(handle, ZELHANDLE_WINDOW) || !handle->envelope) return nullptr;
  ZELWindowPtr record;
  record.Unmarshal(handle->envelope);
  // The record can outlast its window, so the stored handle is checked with IsWindow before it is
  // given out.
  return record.IsSet() && IsWindow(record->window) ? record->window : nullptr;
}

// The window that argument `i` names: a window object's, or a container's.
HWND WindowArg(const ZELScriptCall& call, UINT i) {
  // The window object is tried first because it has no container to fall back on. An argument that
  // yields neither gives null, so callers test the window or its record before they use it.
  if (HWND window = HandleWindow(call.Arg(i))) return window;
  return WindowOf(call.Container(i));
}

// ... of an optional argument: the calling page's window when there are only `plain` arguments.
HWND WindowArg(const ZELScriptCall& call, UINT i, UINT plain) {
  // `plain` is the number of arguments the call has without the optional window. ZELEnableWindow
  // passes i = 1 and plain = 1: with one argument the calling page's window is used, with two
  // argument 1 names it. An argument that is present but names no window gives null, not the
  // caller's window.
  return call.Count() > plain ? WindowArg(call, i) : WindowOf(call.Caller());
}

// The nearest window up from `window` that publishes a top container: up the parents, and from a
// top-level window on to the host window of the parent container of the container it shows; the
// main container window when the climb ends without one.
HWND TopContainerWindow(HWND window) {
  // Each pass moves one step, to a parent or across to another container's window. The limit of
  // 256 steps ends the climb even if the links form a ring, and the main container window is then
  // the answer.
  for (int guard = 0; window && IsWindow(window) && guard < 256; ++guard) {
    if (GetPropA(window, "ZELTOPCONTAINER")) return window;
    // Only a child window is followed with GetParent: for a top-level popup that function returns
    // the owner, which is not the way this climb goes.
    if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) {
      window = GetParent(window);
      continue;
    }
    // A top-level window is left through the container in its browser host. When that container or
    // its parent is empty, `window` becomes null, the loop ends and the main container window is
    // returned.
    const ZELContainerPtr shown = ZELGetBaseContainerPtr(GetDlgItem(window, kBrowserHostId));
    window = shown.IsSet() && shown->parent.IsSet() ? shown->parent->window : nullptr;
  }
  return ZELGetMainContainerWindow();
}

// [0, the container object of the window's record] when the window has a record.
void AnswerWindow(ZELScriptCall& call, HWND window) {
  ZELWindowPtr record = ZELGetWindowParam(window);
  // Succeed() starts the answer with its code and the container object follows it, so it is called
  // only once a record is found. Without one, Array() answers with neither.
  if (record.IsSet()) ZELArrayAppendIBCObject(record->container, call.Succeed());
  call.Array();
}

// A start page given as a file-system path ("C:\app\page.html", also inside the virtual file
// system) opens through the program's own protocol, as the loader page does: the browser navigates
// URLs only.
std::string StartPage(std::string location) {
  // The size test comes first so that index 2 may be read. "C:\app\page.html" becomes
  // "zel:C:\app\page.html", while "about:blank" has no colon at index 1 and stays as it is.
  const bool drive = location.size() > 2 && location[1] == ':' && (location[2] == '\\' || location[2] == '/');
  // rfind with position 0 can match only at the start, so this asks whether the path begins with
  // two backslashes, as a network share does.
  const bool share = location.rfind("\\\\", 0) == 0;
  if (drive || share) location.insert(0, "zel:");
  return location;
}

// Reads the 13 arguments in order, creates the window through ZELIBCCreate with the calling
// container and the parent, and answers the creation code together with the new window's container
// object. Run has checked the count, so indexes 0 to 12 are all present.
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
  // The fixed flags are added after the script's own, so a script can add flags but cannot switch
  // these two off.
  const DWORD flags = static_cast<DWORD>(call.Int(11)) | kNewWindowFlags;
  const std::string friendOptions = call.Text(12);
  // Empty options mean no friend flags, and the parser is not called for them.
  const DWORD friendFlags = friendOptions.empty() ? 0 : ZELParseWindowFriendOptions(friendOptions.c_str());
  HWND window = nullptr;
  const int code = ZELIBCCreate(name.c_str(), title.c_str(), location.c_str(), position, arguments, name.c_str(), flags,
                                friendFlags, &window, call.Caller(), parent, skin.c_str());
  // `window` stays null unless ZELIBCCreate fills it in. Both the modal hold and the container in
  // the answer depend on the record found here.
  ZELWindowPtr record = ZELGetWindowParam(window);
  // A skinned window opened modal over its owner holds the owner until it ends.
  // (every record carries a skin; one without layers is no skin: its window's end would not end the hold)
  if (record.IsSet() && code != static_cast<int>(ZELERROR_ALREADYEXISTS) && SKINHasLayers(record->skin) &&
      (record->flags & ZELWF_MODAL) && IsWindow(record->owner)) {
    // The condition leaves out ZELERROR_ALREADYEXISTS, so asking again for a window that is
    // already open does not begin a second hold on its owner. The owner needs a record of its own,
    // since the hold is begun on that record.
    const ZELWindowPtr owner = ZELGetWindowParam(record->owner);
    if (owner.IsSet()) ZELWindowModalState(window, ZELMODAL_BEGIN | ZELMODAL_MODAL, owner.get());
  }
  // The creation code is passed on as it is, so a script can get ZELERROR_ALREADYEXISTS and, next
  // to it, the container of the window.
  if (record.IsSet()) ZELArrayAppendIBCObject(record->container, call.Succeed(static_cast<DWORD>(code)));
  call.Array();
}

// ZELCloseWindow (c, return value, close flags): the value goes to the container for whoever
// waits on the window; the window is closed on its own thread.
void CloseWindow(ZELScriptCall& call) {
  // The return value is stored before the close is requested, because the window closes later on
  // its own thread and its waiters receive what the container holds by then. The value stays
  // stored even if the close is refused further down.
  const ZELContainerPtr container = call.Container(0);
  if (container.IsSet()) {
    VARIANT value = call.Arg(1);
    SetStoredVariant(VariantCreateMarshalable(&value), &container->returnValue);
  }
  // (a window object names a window without a container: a modeless box, which then has no value)
  HWND window = WindowArg(call, 0);
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  const DWORD closeFlags = static_cast<DWORD>(call.Int(2));
  // Force takes the denial away before it is tested on the next line. With close flags 1, a window
  // that has flag 0x40 loses it and goes on to close; with close flags 0 the flag stays and the
  // call answers ZELERROR_NOTAPPLICABLE.
  if (closeFlags & kCloseForce) ZELWindowChangeFlags(record.get(), kWindowCloseDenied, false);
  if (record->flags & kWindowCloseDenied) return call.Code(ZELERROR_NOTAPPLICABLE);
  // A forced close skips the closing events.
  if (closeFlags & kCloseForce) record->state |= ZELWINDOW_SILENTCLOSE;
  // The force parameter is FALSE even for a forced close: force has already done its work through
  // the cleared flag and the silent state, and a force request could be refused by the window.
  // Success means that the close was asked for, not that the window is gone; ZELWaitWindowToClose
  // waits for that.
  ZELWindowRequestClose(FALSE, window, 0);
  call.Code(ZELERROR_NOERROR);
}

// ZELShowWindow: (show), (show, c), (show, c, options) or (activate, show, c, options).
void ShowOrHide(ZELScriptCall& call) {
  const UINT n = call.Count();
  // `at` is the index of `show`. With four arguments `activate` takes index 0, so show, window and
  // options are at 1, 2 and 3; with fewer they start at 0. With (show) alone the count equals at +
  // 1 and the calling page's window is used.
  const UINT at = n == 4 ? 1 : 0;
  const bool activate = n == 4 ? call.Bool(0) : true;
  const bool show = call.Bool(at);
  const std::string options = n >= 3 ? call.Text(at + 2) : "";
  HWND window = WindowArg(call, at + 1, at + 1);
  if (!window) return call.Code(ZELERROR_GENERALFAILURE);
  if (show) {
    // The options count only when showing. "center" is tested before "auto" and wins when both are
    // given; `activate` matters only when neither is there.
    if (FindListToken(options.c_str(), "center", TRUE)) {
      ZELCenterWindow(window, 0);
    } else if (!FindListToken(options.c_str(), "auto", TRUE)) {
      // "auto": the page shows the window itself later.
      ShowWindowExt(window, activate ? SW_SHOW : SW_SHOWNA);
    }
  } else {
    // The followers are told to hide before the window itself is hidden. A window without a record
    // has no follower lists and is just hidden.
    const ZELWindowPtr record = ZELGetWindowParam(window);
    if (record.IsSet())
      ZELWindowMoveFollowers(nullptr, nullptr, ZELFOLLOW_ASYNC | ZELFOLLOW_HIDEALL | ZELFOLLOW_VISIBILITY, record);
    HideWindowExt(window);
  }
  call.Code(ZELERROR_NOERROR);
}

// Each bit is asked of Windows at the time of the call and nothing is remembered. GetActiveWindow
// and GetFocus look only at the calling thread's input queue, so the active and focus bits stay
// clear for a window of an unrelated thread, while the foreground bit holds for the whole desktop.
// A plain visible, enabled window in the background gives just those two bits.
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

// ZELWaitWindowToClose ([c [, wait flags]]): waits, handling messages, until the window is gone;
// [0, the return value its page closed it with].
void WaitToClose(ZELScriptCall& call) {
  HWND window = WindowArg(call, 0, 0);
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet()) return call.Array();
  // Without a flags argument the wait wakes for all input, so the calling page keeps responding
  // while it waits.
  const DWORD flags = call.Count() > 1 ? static_cast<DWORD>(call.Int(1)) : kWaitAllInput;
  // The window's closing writes its page's return value into every waiter's holder.
  auto* holder = HeapNew<VARIANT>();
  VariantInit(holder);
  // The holder must be on the waiters' list before the wait begins, or a window that closes at
  // once would have nowhere to write its value. The list keeps the bare pointer as the key, so the
  // holder has to stay allocated until it is taken off again.
  LockedListInsert(0, record->closeWaiters.list, holder, LL_APPEND, 0, 0, LLF_VALUEITEM, nullptr);
  // A window without this property is not waited for; the answer then carries the holder as it
  // stands, which is an empty VARIANT if nothing was written to it.
  if (HANDLE alive = GetPropA(window, "HWND::ALIVEEVENT")) {
    WaitForSingleObjectExt(&alive, INFINITE, call.Caller()->window, flags);
  }
  // The holder leaves the list first, so that no closing can write to it any more; only then is
  // its value put in the answer and its memory cleared and freed. Another order could let a late
  // write hit freed memory.
  LockedListRemoveKey(holder, &record->closeWaiters);
  JSArrayPushVariant(call.Succeed(), holder);
  VariantClear(holder);
  HeapDelete(holder);
  call.Array();
}

// The loop runs over a copy of the list that was taken under its lock. Windows may therefore open
// or close while the container objects are made, and the lock is not held during that work.
void EnumTopLevelWindows(ZELScriptCall& call) {
  JSARRAY* values = call.Succeed();
  for (const ZELWindowPtr& record : ZELTopWindowRecords()) ZELArrayAppendIBCObject(record->container, values);
  call.Array();
}

// ZELSetWindowCursor ([c,] kind): the page's cursor kind, forced on the window over its skin's.
void SetCursor(ZELScriptCall& call) {
  const UINT n = call.Count();
  const ZELContainerPtr container = call.Target(0, 1);
  // The kind is the last argument in both forms: index 0 for (kind) and index 1 for (c, kind).
  const LONG kind = call.Int(n - 1);
  HWND window = WindowOf(container);
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  // The container may be used here without a test of its own: WindowOf answers null for an empty
  // one, and the record check above has then already returned.
  HWND page = FindIEServerWindow(container->window);
  const struct {
    LONG kind;
    const char* property;
    LPCSTR system;
  } kinds[] = {{ZELWINDOWCURSOR_HAND, "HANDCURSOR", IDC_HAND},
               {ZELWINDOWCURSOR_WAIT, "WAITCURSOR", IDC_WAIT},
               {ZELWINDOWCURSOR_ARROW, "ARROWCURSOR", IDC_ARROW}};
  HCURSOR cursor = nullptr;
  // This kind clears the marks of all three cursors and matches no entry in the loop below, so the
  // override is called with a null cursor.
  if (kind == ZELWINDOWCURSOR_NONE) {
    for (const auto& k : kinds) RemovePropA(page, k.property);
  }
  for (const auto& k : kinds) {
    if (k.kind != kind) continue;
    // The skin's own cursor goes first. The system cursor is loaded whenever `cursor` is still
    // null, which covers a window without a skin, a skin without this cursor and a skin cursor
    // with a null handle.
    if (record->skin.IsSet()) {
      const SkinFrame& frame = record->skin->frame;
      const SkinCursor& own = kind == ZELWINDOWCURSOR_HAND   ? frame.hand
                              : kind == ZELWINDOWCURSOR_WAIT ? frame.wait
                                                             : frame.arrow;
      if (own.cursor.IsSet()) cursor = static_cast<HCURSOR>(own.cursor->handle);
    }
    if (!cursor) cursor = LoadCursorA(nullptr, k.system);
    SetPropA(page, k.property, reinterpret_cast<HANDLE>(1));
  }
  call.Code(ZELOverrideWindowCursor(cursor, window) == 1 ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
}

// ZELSetWindowMinMaxInfo (c, maximised width, height, left, top, largest tracking width, height,
// smallest tracking width, height): the skin's size limits.
void SetMinMaxInfo(ZELScriptCall& call) {
  const ZELWindowPtr record = ZELGetWindowParam(WindowArg(call, 0));
  // The limits are kept in the skin and not in the record, so a window without a skin has nowhere
  // to store them and the call fails.
  if (!record.IsSet() || !record->skin.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  ZELBASESKIN* skin = record->skin.get();
  // The four pairs are stored before SetWindowPos is called, so that the window answers with the
  // new values when it is asked for its limits.
  skin->maximumSize = POINT{call.Int(1), call.Int(2)};
  skin->maximumPosition = POINT{call.Int(3), call.Int(4)};
  skin->maximumTracking = POINT{call.Int(5), call.Int(6)};
  skin->minimumTracking = POINT{call.Int(7), call.Int(8)};
  // The desktop learns the new limits (the window is asked for them again).
  SetWindowPos(WindowArg(call, 0), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  call.Code(ZELERROR_NOERROR);
}

void SetIcon(ZELScriptCall& call) {
  HWND window = WindowArg(call, 0);
  const ZELWindowPtr record = ZELGetWindowParam(window);
  const std::string path = call.FilePath(1);
  // The path is checked before anything is loaded, so an empty or missing file leaves the present
  // icons untouched.
  if (!record.IsSet() || path.empty() || !FileExistsExt(path.c_str())) return call.Code(ZELERROR_GENERALFAILURE);
  // The images are kept in the record because the window goes on using the handles after
  // WM_SETICON, which does not copy them.
  SKINLoadImage(path.c_str(), &record->bigIcon, 32, nullptr, nullptr);
  SKINLoadImage(path.c_str(), &record->smallIcon, 16, nullptr, nullptr);
  HANDLE big = record->bigIcon.IsSet() ? record->bigIcon->handle : nullptr;
  HANDLE small = record->smallIcon.IsSet() ? record->smallIcon->handle : nullptr;
  // A null handle in WM_SETICON takes that icon away from the window. One size is enough for
  // success; the call fails only when both handles are null.
  SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  if (!big && !small) return call.Code(ZELERROR_GENERALFAILURE);
  InvalidateWindowExt(window);
  call.Code(ZELERROR_NOERROR);
}

// Attaches (mode 0) or detaches (mode 1) the container to one follower list of a leader.
void BindFollower(LLRef* list, const ZELContainerPtr& follower, LONG mode) {
  // A negative index means that the follower is not on the list. Attaching it a second time
  // therefore adds nothing, and detaching one that is not there does nothing. The container's raw
  // pointer is the key, and the envelope is the value stored with it.
  const LONG at = LockedListFind(list->list, follower.get(), 0, TRUE);
  if (mode == kPlacementAttach && at < 0) {
    ZELContainerPtr copy = follower;
    ZELCCMARSHAL* envelope = copy.Marshal(0);
    LLITEM* item = LockedListInsert(0, list->list, follower.get(), LL_APPEND, reinterpret_cast<ULONG_PTR>(envelope), 0,
                                    LLF_VALUEITEM, nullptr);
    if (item) {
      // From here the list item is responsible for the envelope, through its destroy function. If
      // the insertion failed there is no item to do that, so the other branch frees the envelope
      // at once.
      item->destroy = ZELContainerEnvelopeItemFree;
    } else {
      ZELCCMarshalFree<ZELBASECONTAINER>(envelope);
    }
  } else if (mode == kPlacementDetach && at >= 0) {
    LockedListRemoveAt(at, list->list);
  }
}

// ZELSetWindowPlacement (c, z-order leader, visibility leader, position leader, modal leader,
// z-order anchor, anchor text, mode).
void SetPlacement(ZELScriptCall& call) {
  const ZELContainerPtr container = call.Container(0);
  const ZELWindowPtr record = ZELGetWindowParam(WindowOf(container));
  // Both are needed: the container is what goes on the leaders' lists, and the record is what
  // holds this window's own z-order anchor.
  if (!container.IsSet() || !record.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  const LONG mode = call.Int(7);
  // The two tables and the arguments go by the same index and must stay in the same order. For i =
  // 2 the leader is argument 3, the list is positionFollowers and the refresh is ZELFOLLOW_MOVE.
  // The modal list has 0, which means that no refresh is made.
  constexpr LLRef ZELBASEWINDOW::*kLists[] = {&ZELBASEWINDOW::zOrderFollowers, &ZELBASEWINDOW::visibilityFollowers,
                                              &ZELBASEWINDOW::positionFollowers, &ZELBASEWINDOW::modalFollowers};
  constexpr DWORD kRefresh[] = {ZELFOLLOW_ASYNC | ZELFOLLOW_ZORDER, ZELFOLLOW_ASYNC | ZELFOLLOW_VISIBILITY,
                                ZELFOLLOW_ASYNC | ZELFOLLOW_MOVE, 0};
  for (UINT i = 0; i < 4; ++i) {
    const ZELWindowPtr leader = ZELGetWindowParam(WindowArg(call, i + 1));
    // An argument that names no window with a record is passed over, so one call can change a
    // single relation and leave the others alone.
    if (!leader.IsSet()) continue;
    BindFollower(&(leader.get()->*kLists[i]), container, mode);
    if (kLists[i] == &ZELBASEWINDOW::positionFollowers) {
      const std::string anchor = call.Text(6);
      // The anchor text belongs to the leader and is replaced on every call that names a position
      // leader, in either mode; an empty text is kept as null. The old string is freed last, so
      // the record never points to freed memory.
      char* old = leader->anchorText;
      leader->anchorText = anchor.empty() ? nullptr : StrDupExt(anchor.c_str());
      HeapFreeExt(old);
    }
    if (kRefresh[i]) ZELWindowMoveFollowers(nullptr, nullptr, kRefresh[i], leader);
  }
  const ZELContainerPtr anchor = call.Container(5);
  // Without an anchor argument the present anchor is kept. With one, mode 0 stores its window and
  // any other mode clears the anchor. Slide later passes this same field to ZELSlideWindowRect.
  if (anchor.IsSet()) record->anchor = mode == kPlacementAttach ? WindowOf(anchor) : nullptr;
  call.Code(ZELERROR_NOERROR);
}

// ZELSetWindowAttributes (c, attribute, on): one of the window's flags, styles or state bits.
void SetAttributes(ZELScriptCall& call) {
  HWND window = WindowArg(call, 0);
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  const LONG attribute = call.Int(1);
  const bool on = call.RawBool(2);
  // Turns the given bits of a word on or off and leaves the rest. With bits 0x400, the word 0x3
  // becomes 0x403 when `on` is true, and 0x403 becomes 0x3 when it is false.
  const auto flag = [on](DWORD* word, DWORD bits) { *word = on ? (*word | bits) : (*word & ~bits); };
  // The cases change this copy of the style and set `styled`; it is written back once after the
  // switch. A new case that changes `style` but does not set `styled` would have no effect on the
  // window.
  LONG style = GetWindowLongA(window, GWL_STYLE);
  bool styled = false;
  switch (attribute) {
    case ZELWINDOWATTR_CLOSELOCK:
      ZELWindowCloseLock(record.get(), on);
      break;
    // The refusal of force requests and the close lock are switched together, so turning this
    // attribute off also passes `off` to the lock.
    case ZELWINDOWATTR_NOFORCECLOSE:
      flag(&record->state, ZELWINDOW_NOFORCECLOSE);
      ZELWindowCloseLock(record.get(), on);
      break;
    case ZELWINDOWATTR_SILENTCLOSE:
      flag(&record->state, ZELWINDOW_SILENTCLOSE);
      break;
    // This attribute lives in two words, a bit in the state and one in the flags, and both must
    // change together.
    case ZELWINDOWATTR_FIXEDFRAME:
      flag(&record->state, kStateFixedFrame);
      flag(&record->flags, ZELWF_DONTMOVEFRAME);
      break;
    case ZELWINDOWATTR_MINIMIZE:
      flag(&record->flags, ZELWF_ALLOWSMINIMIZE);
      style = on ? (style | WS_MINIMIZEBOX) : ((style & ~WS_MINIMIZEBOX) | WS_MAXIMIZEBOX);
      styled = true;
      break;
    case ZELWINDOWATTR_MAXIMIZE:
      flag(&record->flags, ZELWF_ALLOWSMAXIMIZE);
      style = on ? (style | WS_MAXIMIZEBOX) : (style & ~WS_MAXIMIZEBOX);
      styled = true;
      break;
    case ZELWINDOWATTR_SIZEBOX:
      flag(&record->flags, kFlagSizingBorder);
      style = on ? (style | WS_THICKFRAME) : (style & ~WS_THICKFRAME);
      styled = true;
      break;
    // The change is in the extended style, so `styled` stays false and neither the style write nor
    // the frame refresh after the switch runs for it.
    case ZELWINDOWATTR_TASKBAR: {
      flag(&record->flags, ZELWF_SYSTEMAPPWINDOW);
      const LONG extended = GetWindowLongA(window, GWL_EXSTYLE);
      SetWindowLongA(window, GWL_EXSTYLE, on ? (extended | WS_EX_APPWINDOW) : (extended & ~WS_EX_APPWINDOW));
      ITaskbarList* taskbar = nullptr;
      if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                     reinterpret_cast<void**>(&taskbar)))) {
        on ? taskbar->AddTab(window) : taskbar->DeleteTab(window);
        taskbar->Release();
      }
      break;
    }
    default:
      // An unknown attribute returns before the style is written, so nothing about the window has
      // changed.
      return call.Code(ZELERROR_GENERALFAILURE);
  }
  if (styled) SetWindowLongA(window, GWL_STYLE, style);
  // Windows keeps a window's frame as last calculated, so a new style shows at the border only
  // after a SetWindowPos with SWP_FRAMECHANGED. The fixed-frame attribute changes no style but
  // needs the same recalculation.
  if (styled || attribute == ZELWINDOWATTR_FIXEDFRAME) {
    SetWindowPosExt(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  call.Code(ZELERROR_NOERROR);
}

// ZELMinimizeWindow, ZELMaximizeWindow, ZELRestoreWindow, ZELFullScreenWindow ([c [, fire events]]).
void ShowState(ZELScriptCall& call, DISPID id) {
  HWND window = WindowArg(call, 0, 0);
  const ZELWindowPtr record = ZELGetWindowParam(window);
  // These states are offered only to windows whose skin has layers; others get
  // ZELERROR_NOTAPPLICABLE and stay as they are.
  if (!record.IsSet() || !SKINHasLayers(record->skin)) return call.Code(ZELERROR_NOTAPPLICABLE);
  const BOOL fire = call.Count() > 1 ? call.Bool(1) : TRUE;
  if (id == DISPID_ZELMINIMIZEWINDOW) {
    ZELWindowMinimize(window, fire);
  } else if (id == DISPID_ZELMAXIMIZEWINDOW) {
    ZELWindowMaximizeOrRestore(window, fire);
  } else if (id == DISPID_ZELRESTOREWINDOW && (IsIconic(window) || IsZoomed(window))) {
    // A window in its normal state has nothing to restore: it is not maximised.
    ZELWindowMaximizeOrRestore(window, fire);
  }
  call.Code(ZELERROR_NOERROR);
}

// ZELSlideWindow and ZELSlideContainer (c, left, top, right, bottom, duration, slide flags): the
// window takes no input while it slides.
void Slide(ZELScriptCall& call) {
  HWND window = WindowArg(call, 0);
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  // The numbers are edges and not a size: 100, 50, 500, 350 is a rectangle 400 wide and 300 high.
  RECT target{call.Int(1), call.Int(2), call.Int(3), call.Int(4)};
  // The begin and the end further down are a pair and must use the same slide flag and record. A
  // return placed between them would leave the window without input.
  ZELWindowModalState(window, ZELMODAL_BEGIN | ZELMODAL_SLIDE, record.get());
  ZELSlideWindowRect(window, record->anchor, &target, static_cast<DWORD>(call.Int(5)), static_cast<DWORD>(call.Int(6)));
  ZELWindowModalState(window, ZELMODAL_END | ZELMODAL_SLIDE, record.get());
  call.Code(ZELERROR_NOERROR);
}

// ZELSetContainerSize (c, width, height): the window just large enough for the container to get
// the size (-1 keeps the present one).
void SetContainerSize(ZELScriptCall& call) {
  const ZELContainerPtr container = call.Container(0);
  HWND window = WindowOf(container);
  RECT host{};
  if (!window || !GetWindowRect(container->window, &host)) return call.Code(ZELERROR_GENERALFAILURE);
  LONG x = host.left, y = host.top;
  // Each negative size is replaced on its own by the container's present one, while 0 is taken as
  // given. For a container of 800 by 600, the arguments 1000 and -1 give 1000 by 600.
  LONG width = call.Int(1) < 0 ? host.right - host.left : call.Int(1);
  LONG height = call.Int(2) < 0 ? host.bottom - host.top : call.Int(2);
  // The sizes go in as the container's and come out as those of the whole window around it. The
  // position is converted too but is not used, because SWP_NOMOVE keeps the window where it is.
  if (!ZELWindowSizeFromContainerSize(container->window, &x, &y, &width, &height))
    return call.Code(ZELERROR_GENERALFAILURE);
  SetWindowPosExt(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  call.Code(ZELERROR_NOERROR);
}

// ZELShowWindowAsSlideRL and BT (c, show, slide flags): in to the screen's corner or out past its edge.
void SlideShow(ZELScriptCall& call, bool bottomTop) {
  HWND window = WindowArg(call, 0);
  if (!window) return call.Code(ZELERROR_GENERALFAILURE);
  const DWORD flags = static_cast<DWORD>(call.Int(2));
  // `show` chooses between in and out, and `bottomTop` the direction. The results of the slides
  // are not looked at, so success means only that the window was found.
  if (call.RawBool(1)) {
    bottomTop ? ZELSlideInBottomTop(window, flags) : ZELSlideInRightLeft(window, flags);
  } else {
    bottomTop ? ZELSlideOutBottomTop(window, flags) : ZELSlideOutRightLeft(window, flags);
  }
  call.Code(ZELERROR_NOERROR);
}

// ZELStateSet: the calling window's skin state by name.
HRESULT StateSet(ZELScriptCall& call, WORD flags) {
  const ZELWindowPtr record = ZELGetWindowParam(WindowOf(call.Caller()));
  // Setting takes exactly one value. For a window without a skin it is accepted and changes
  // nothing, and reading leaves the result empty, as ZELCCInvokeWindows initialised it.
  if (flags & DISPATCH_PROPERTYPUT) {
    if (call.Count() != 1) return DISP_E_BADPARAMCOUNT;
    if (record.IsSet() && record->skin.IsSet()) {
      ZELSkinSetState(record->skin.get(), call.Text(0).c_str());
      // A new state name alone draws nothing; the whole window is marked for repainting so that
      // the new state shows.
      InvalidateRect(record->window, nullptr, TRUE);
    }
    return S_OK;
  }
  // Only the property-get bit is tested, so a call that sets the method bit as well is still
  // answered as a read.
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  if (record.IsSet() && record->skin.IsSet()) call.AnswerText(record->skin->stateName.c_str());
  return S_OK;
}

// ZELGetWindowZimraClass (c): a new script skin object for the container's skin, else null.
void ZimraClass(ZELScriptCall& call) {
  VARIANT* result = call.Result();
  if (!result) return;
  VariantClear(result);
  // The result is null from here on, so each early return below already has its answer. The
  // factory comes from the start-up services and may not be there, which also gives null.
  result->vt = VT_NULL;
  const ZELWindowPtr record = ZELGetWindowParam(WindowArg(call, 0));
  const auto create = ZELGetStartupServices().createZimra;
  if (!create || !record.IsSet() || !record->container.IsSet() || !record->container->skin.IsSet()) return;
  if (IDispatch* zimra = create(record->container->skin)) {
    result->vt = VT_DISPATCH;
    result->pdispVal = zimra;
  }
}

// Chooses the handler by id. The count check in each case is what lets the handlers read their
// arguments by fixed index, so a handler that takes one more argument needs its check changed with
// it. Once the count is right the cases end in S_OK, and trouble with the window is told in the
// answer.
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
      AnswerWindow(call, WindowArg(call, 0, 0));
      break;
    case DISPID_ZELGETTOPWINDOW: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      const ZELContainerPtr c = call.Target(0, 0);
      // The climb ends at the window that publishes a top container, which can be a child, so the
      // top-level window around it is looked up before the answer is made.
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
      ZELWindowPtr record = ZELGetWindowParam(WindowArg(call, 0, 0));
      // The answer is the owner noted in the window's record, not what GetParent would return.
      AnswerWindow(call, record.IsSet() ? record->owner : nullptr);
      break;
    }
    case DISPID_ZELGETFOCUS: {
      if (n != 0) return DISP_E_BADPARAMCOUNT;
      // GetFocus knows only the calling thread's focus; while another thread's window has it, the
      // handle is null.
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
      if (HWND window = WindowArg(call, 0, 0)) JSArrayPushUInt(call.Succeed(), StateBits(window));
      call.Array();
      break;
    }
    case DISPID_ZELGETWINDOWRECT: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      RECT rect{};
      if (HWND window = WindowArg(call, 0, 0); window && GetWindowRect(window, &rect)) {
        JSARRAY* values = call.Succeed();
        // Screen coordinates of the four edges, in RECT order; a script gets the width as the
        // third value minus the first.
        for (LONG v : {rect.left, rect.top, rect.right, rect.bottom}) JSArrayPushInt(values, v);
      }
      call.Array();
      break;
    }
    case DISPID_ZELSETWINDOWPOS: {
      if (!count(5, 6)) return DISP_E_BADPARAMCOUNT;
      HWND window = WindowArg(call, 0);
      const LONG x = call.Int(1), y = call.Int(2), width = call.Int(3), height = call.Int(4);
      UINT flags = SWP_NOZORDER;
      // The size is kept only when both numbers are negative: (c, 10, 20, -1, -1) just moves the
      // window. ZELSetWindowSize differs, as it treats width and height separately.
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
      HWND window = WindowArg(call, 0);
      RECT rect{};
      BOOL sized = FALSE;
      if (window && GetWindowRect(window, &rect)) {
        // For a window of 800 by 600, the arguments -1 and 400 give 800 by 400.
        const LONG width = call.Int(1) < 0 ? rect.right - rect.left : call.Int(1);
        const LONG height = call.Int(2) < 0 ? rect.bottom - rect.top : call.Int(2);
        sized = SetWindowPosExt(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
      }
      call.Code(sized ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
      break;
    }
    case DISPID_ZELSETWINDOWALWAYSONTOP: {
      if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
      if (HWND window = WindowArg(call, 1, 1)) {
        // SWP_NOZORDER is left out here on purpose of the call: the place in the z-order is the
        // one thing that changes, while position and size are kept.
        SetWindowPosExt(window, call.RawBool(0) ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
      }
      call.Code(ZELERROR_NOERROR);
      break;
    }
    case DISPID_ZELENABLEWINDOW: {
      if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
      if (HWND window = WindowArg(call, 1, 1)) EnableWindow(window, call.RawBool(0) ? TRUE : FALSE);
      call.Code(ZELERROR_NOERROR);
      break;
    }
    case DISPID_ZELFLASHWINDOW: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      if (HWND window = WindowArg(call, 0, 0); window && GetForegroundWindow() != window) {
        // FALSE puts the caption back to its normal state and TRUE then inverts it. Each call so
        // starts from the same state, whereas TRUE alone would switch an already flashing window
        // back.
        FlashWindow(window, FALSE);
        FlashWindow(window, TRUE);
        if (ZELWindowPtr record = ZELGetWindowParam(window); record.IsSet()) record->flashing = 1;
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
      // Windows may refuse to bring a window to the foreground. The result is not looked at, so
      // the answer is ZELERROR_NOERROR in either case.
      if (HWND window = WindowArg(call, 0, 0); window && IsWindow(window)) SetForegroundWindow(window);
      call.Code(ZELERROR_NOERROR);
      break;
    }
    case DISPID_ZELGETWINDOWOPENERTYPE: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      if (HWND window = WindowArg(call, 0, 0)) {
        JSArrayPushString(call.Succeed(), GetPropA(window, "WEBB_INTERNALOPENER") ? "DHTML" : "ZEL");
      }
      call.Array();
      break;
    }
    case DISPID_ZELSETWINDOWTITLEBARTEXT: {
      if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
      HWND window = WindowArg(call, 0, 1);
      // Code() puts the failure in the script's answer, and the comma then returns S_OK: the call
      // itself was well formed.
      if (!ZELGetWindowParam(window).IsSet()) return call.Code(ZELERROR_GENERALFAILURE), S_OK;
      // The text is the last argument in both forms, index 0 for (text) and index 1 for (c, text).
      ZELSetWindowTitleText(call.Expanded(n - 1).c_str(), window);
      call.Code(ZELERROR_NOERROR);
      break;
    }
    case DISPID_ZELSETWINDOWPARENT: {
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      HWND window = WindowArg(call, 0);
      HWND owner = WindowArg(call, 1);
      BOOL owned = FALSE;
      if (window) {
        // For a top-level window this index sets the owner and not a parent. When argument 1 names
        // no window, `owner` is null: the window loses its owner, and the comparison below counts
        // that as success.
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
      ZELWindowPtr record = ZELGetWindowParam(WindowArg(call, 0));
      // This is the state word alone. The close bits and the fixed frame that
      // ZELSetWindowAttributes puts there can be read back, but not what it keeps in the flags or
      // the window styles.
      if (record.IsSet()) JSArrayPushUInt(call.Succeed(), record->state);
      call.Array();
      break;
    }
    case DISPID_ZELGETBESTPOSITION: {
      if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
      HWND window = WindowArg(call, 0, 0);
      const POINT at = window ? GetDefaultWindowPosition(window) : POINT{-1, -1};
      // The fixed text takes 21 characters and two numbers at most 11 each, so with the closing
      // zero 44 bytes are the most that can be written. Without a window both numbers are -1.
      char text[64];
      snprintf(text, sizeof text, "{ \"left\": %d, \"top\": %d }", static_cast<int>(at.x), static_cast<int>(at.y));
      call.AnswerText(text);
      break;
    }
    case DISPID_ZELWAITWINDOWTOCLOSE:
      if (!count(0, 2)) return DISP_E_BADPARAMCOUNT;
      WaitToClose(call);
      break;
    case DISPID_ZELENUMTOPLEVELWINDOWS:
      if (n != 0) return DISP_E_BADPARAMCOUNT;
      EnumTopLevelWindows(call);
      break;
    case DISPID_ZELENUMEXCLUSIVEWINDOWS: {
      if (n != 0) return DISP_E_BADPARAMCOUNT;
      JSARRAY* values = call.Succeed();
      for (HWND window : ZELExclusiveWindows()) {
        // These windows are answered as plain numbers, not as container objects. The cast to 32
        // bits loses nothing, because Windows uses only the lower 32 bits of a window handle.
        JSArrayPushUInt(values, static_cast<ULONG>(reinterpret_cast<UINT_PTR>(window)));
      }
      call.Array();
      break;
    }
    case DISPID_ZELSETWINDOWCURSOR:
      if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
      SetCursor(call);
      break;
    case DISPID_ZELSHOWWINDOWASSLIDERL:
    case DISPID_ZELSHOWWINDOWASSLIDEBT:
      if (n != 3) return DISP_E_BADPARAMCOUNT;
      SlideShow(call, id == DISPID_ZELSHOWWINDOWASSLIDEBT);
      break;
    case DISPID_ZELSETWINDOWMINMAXINFO:
      if (n != 9) return DISP_E_BADPARAMCOUNT;
      SetMinMaxInfo(call);
      break;
    case DISPID_ZELSETWINDOWICON:
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      SetIcon(call);
      break;
    case DISPID_ZELSETWINDOWPLACEMENT:
      if (n != 8) return DISP_E_BADPARAMCOUNT;
      SetPlacement(call);
      break;
    case DISPID_ZELGETWINDOWZIMRACLASS:
      if (n != 1) return DISP_E_BADPARAMCOUNT;
      ZimraClass(call);
      break;
    case DISPID_ZELWINDOWSIMULATEMODAL: {
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      HWND window = WindowArg(call, 0);
      const ZELWindowPtr record = ZELGetWindowParam(window);
      if (!record.IsSet()) return call.Code(ZELERROR_GENERALFAILURE), S_OK;
      // The script's flags are passed on unchanged, so a script that begins a modal state has to
      // end it with a second call. The window's own record is given here, whereas NewWindow gives
      // that of the owner.
      ZELWindowModalState(window, static_cast<DWORD>(call.Int(1)), record.get());
      call.Code(ZELERROR_NOERROR);
      break;
    }
    case DISPID_ZELMINIMIZEWINDOW:
    case DISPID_ZELMAXIMIZEWINDOW:
    case DISPID_ZELRESTOREWINDOW:
    case DISPID_ZELFULLSCREENWINDOW:
      if (!count(0, 2)) return DISP_E_BADPARAMCOUNT;
      ShowState(call, id);
      break;
    case DISPID_ZELSLIDEWINDOW:
    case DISPID_ZELSLIDECONTAINER:
      if (n != 7) return DISP_E_BADPARAMCOUNT;
      Slide(call);
      break;
    case DISPID_ZELSETWINDOWATTRIBUTES:
      if (n != 3) return DISP_E_BADPARAMCOUNT;
      SetAttributes(call);
      break;
    case DISPID_ZELSETCONTAINERSIZE:
      if (n != 3) return DISP_E_BADPARAMCOUNT;
      SetContainerSize(call);
      break;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}

}  // namespace

BOOL ZELSetWindowTitleText(const char* text, HWND window) {
  // An empty text is refused, so a title can be replaced through this function but not cleared.
  if (!text || !*text) return FALSE;
  // A top-level window keeps its title in its record: the caption paints it from there.
  ZELWindowPtr record = (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) ? ZELWindowPtr{} : ZELGetWindowParam(window);
  // Child windows, windows without a record and windows that only reach another window's record
  // take the plain route; otherwise the title of the wrong window would be changed.
  if (!record.IsSet() || record->window != window) return SetWindowTextA(window, text);
  // The copy is made before the old title is freed because `text` may be that very string. For the
  // same reason the window gets `copy` below: `text` may no longer be valid by then.
  char* copy = StrDupExt(text);
  HeapFreeExt(record->title);
  record->title = copy;
  SetWindowTextA(window, copy);
  // The caption shows the new title at once.
  if (IsWindowVisible(window)) RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
  return TRUE;
}

// Answers S_OK for a registration call and DISP_E_MEMBERNOTFOUND for an id that is not in this
// table, or when the calling object no longer leads to a container.
HRESULT ZELCCInvokeWindows(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO*, IServiceProvider*) {
  if (!object) return DISP_E_MEMBERNOTFOUND;
  if (ZELCallNamesRegistration(kNames, object, id, flags, params)) return S_OK;
  // The result starts out empty, so a handler that answers nothing leaves a valid VARIANT behind.
  if (result) VariantInit(result);
  // Every other table's id passes here: the id is checked before the calling container is looked up.
  if (!ZELCallNameKnown(kNames, id)) return DISP_E_MEMBERNOTFOUND;
  ZELContainerPtr caller = ZELGetBaseContainerPtr(GetBaseContainerWindow(object->owner));
  if (!caller.IsSet()) return DISP_E_MEMBERNOTFOUND;
  ZELScriptCall call(params, result, std::move(caller));
  // The property is taken out before the method test, because a property call need not carry
  // DISPATCH_METHOD and would be turned away there.
  if (id == DISPID_ZELSTATESET) return StateSet(call, flags);
  if (!(flags & DISPATCH_METHOD))
    return id == DISPID_ZELGETWINDOWZIMRACLASS ? DISP_E_TYPEMISMATCH : DISP_E_MEMBERNOTFOUND;
  return Run(id, call);
}
