/*
 * Starts programs through the shell for page script and follows the process as far as the flags
 * ask. It can return at once, wait for the exit code, or hand the process to a watcher thread that
 * sends the page one event before waiting and another afterwards. The process handle has one owner
 * at a time: ShellExecute closes it unless the thread has started, and from then on the thread
 * closes it and frees the watch record.
 */
#include "script/shellwatch.h"

#include <platform/com.h>
#include <platform/process.h>
#include <platform/shell.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <cstring>
#include <string>

#include "base/heap.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/msgloop.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "script/arguments_internal.h"

namespace {

constexpr DISPID kShellExecute = 4004;
// These bits come from the seventh script argument. Watching is tested before waiting, so a value
// of 3 watches and does not wait.
constexpr DWORD kWatchFlag = 2;
constexpr DWORD kWaitFlag = 1;
constexpr DWORD kNoConsoleFlag = 4;
constexpr ULONG kMask = 0x540;            // no-close-process, DDE wait, no UI
constexpr ULONG kMaskNoConsole = 0x4540;  // ... and no console

// Cuts longer text to kShellTextSize - 1 bytes so that the terminator always fits.
void CopyText(char (&target)[kShellTextSize], const std::string& text) {
  const size_t n = text.size() < kShellTextSize - 1 ? text.size() : kShellTextSize - 1;
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

// Fixes the argument order that both events share. The final event puts a status before these six
// values and, if the process ended, its exit code after them.
void PushTexts(JSARRAY* array, const ZELShellWatch* watch) {
  JSArrayPushString(array, watch->operation);
  JSArrayPushString(array, watch->file);
  JSArrayPushString(array, watch->parameters);
  JSArrayPushString(array, watch->directory);
  JSArrayPushUInt(array, watch->show);
  JSArrayPushUInt(array, watch->flags);
}

// The container named by the argument, else the calling page's.
HWND TargetWindow(CZELDispatchEx* object, DISPPARAMS* params, UINT index) {
  if (IDispatch* named = VariantGetDispatch(ZELArgument(params, index))) {
    ZELContainerPtr container = GetBaseContainerFromDispatch(named);
    named->Release();
    if (container.IsSet() && container->window) return container->window;
  }
  // Also reached when the argument names an object that is not a container or has no window.
  return object->owner;
}

void ShellExecute(CZELDispatchEx* object, DISPPARAMS* params, ZELAnswer* answer) {
  const std::string verb = ZELArgumentText(params, 0);
  // The converted path is a heap text; it is copied and freed at once, so no later return has to
  // release it.
  char* converted = ZELVariantToFilePath(ZELArgument(params, 1));
  const std::string file = converted ? converted : "";
  HeapFreeExt(converted);
  const std::string parameters = ZELArgumentText(params, 2);
  const std::string directory = ZELArgumentText(params, 3);
  const int show = ZELArgumentInt(params, 4);
  const HWND target = TargetWindow(object, params, 5);
  const DWORD flags = static_cast<DWORD>(ZELArgumentInt(params, 6));

  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.hwnd = target;
  info.nShow = show;
  info.fMask = (flags & kNoConsoleFlag) ? kMaskNoConsole : kMask;
  // The structure only points into the local strings, which must live until ShellExecuteExA
  // returns. Empty texts become null, which for the verb selects the shell's default.
  info.lpVerb = verb.empty() ? nullptr : verb.c_str();
  info.lpFile = file.empty() ? nullptr : file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
  HANDLE process = nullptr;
  DWORD error = 0;
  // Values of hInstApp up to 32 are error codes. Success can still come without a process handle,
  // for example when a running program takes over the document.
  if (ShellExecuteExA(&info) && reinterpret_cast<INT_PTR>(info.hInstApp) > 32) {
    process = info.hProcess;
  } else {
    error = GetLastError();
  }
  if (!process) {
    if (error == ERROR_NOT_SUPPORTED) {
      answer->Code(503);  // a verb this system cannot carry out
    } else if (error) {
      // The system error code follows the general failure, so script can tell the causes apart.
      JSArrayPushUInt(answer->Code(ZELERROR_GENERALFAILURE), error);
    } else {
      answer->Succeed();
    }
    return;
  }
  if (flags & kWatchFlag) {
    auto* watch = static_cast<ZELShellWatch*>(HeapAllocExt(sizeof(ZELShellWatch)));
    // Zeroing leaves extra null, which the thread tests before it clears and frees it.
    std::memset(watch, 0, sizeof *watch);
    std::strcpy(watch->tag, "+ZELTHUNKDATA");
    watch->target = target;
    watch->process = process;
    watch->show = static_cast<DWORD>(show);
    watch->flags = flags;
    CopyText(watch->operation, verb);
    CopyText(watch->file, file);
    CopyText(watch->parameters, parameters);
    CopyText(watch->directory, directory);
    const UINT_PTR thread = _beginthreadex(nullptr, 0, thShellExecuteWatch, watch, 0, nullptr);
    // The thread never took over, so the handle and the record still belong to this function.
    if (!thread) {
      CloseHandle(process);
      HeapFreeExt(watch);
      JSArrayPushUInt(answer->Code(ZELERROR_GENERALFAILURE), GetLastError());
      return;
    }
    // Closing the thread's handle does not stop the thread; nobody here waits for it.
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    answer->Succeed();
    return;
  }
  if (flags & kWaitFlag) {
    HANDLE waited = process;
    // The answer becomes a success only if the wait reports the process itself. Any other return
    // leaves it unset, and the process keeps running.
    if (WaitForSingleObjectExt(&waited, INFINITE, object->owner, ZELWAIT_ALLINPUT | ZELWAIT_COM) == 1) {
      DWORD code = 0;
      GetExitCodeProcess(process, &code);
      // The code is passed as signed, so a program that exits with 0xFFFFFFFF gives -1.
      JSArrayPushInt(answer->Succeed(), static_cast<LONG>(code));
    }
    CloseHandle(process);
    return;
  }
  CloseHandle(process);
  answer->Succeed();
}

}  // namespace

// Owns the record from its first line and frees it on every path. The wait runs here, so the
// page's own thread is not held up.
unsigned __stdcall thShellExecuteWatch(void* record) {
  auto* watch = static_cast<ZELShellWatch*>(record);
  ZELContainerRef container = ZELGetBaseContainer(watch->target);
  OleInitialize(nullptr);
  bool closing = false;
  if (container) {
    JSARRAY arguments;
    JSArrayInit(&arguments);
    PushTexts(&arguments, watch);
    // The page can cancel the watch from this event, but the cancel counts only while
    // ZELDeliveryAllowed returns false. The wait and the final event are then skipped, and the
    // program itself goes on.
    closing = ZELDeliverAPCEx(watch->target, "ZELOnShellExecuteInitialize", &arguments, nullptr, ZELAPC_ACTION, nullptr,
                              0, nullptr, nullptr) == ZELACTION_CANCEL &&
              !ZELDeliveryAllowed();
    JSArrayDestroy(&arguments);
  }
  if (!closing) {
    HANDLE waited = watch->process;
    // No window and no wake mask are passed, because this thread has only the process to wait for.
    const bool ended = WaitForSingleObjectExt(&waited, INFINITE, nullptr, 0) == 1;
    JSARRAY arguments;
    JSArrayInit(&arguments);
    JSArrayPushUInt(&arguments, ended ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
    PushTexts(&arguments, watch);
    if (ended) {
      DWORD code = 0;
      GetExitCodeProcess(watch->process, &code);
      JSArrayPushUInt(&arguments, code);
    }
    // Looked up again because the wait has no time limit and the window may have lost its
    // container meanwhile.
    if (ZELGetBaseContainer(watch->target)) {
      ZELDeliverAPCEx(watch->target, "ZELOnShellExecuteFinalize", &arguments, nullptr, ZELAPC_ACTION, nullptr, 0,
                      nullptr, nullptr);
    }
    JSArrayDestroy(&arguments);
  }
  CloseHandle(watch->process);
  if (watch->extra) {
    VariantClear(watch->extra);
    HeapFreeExt(watch->extra);
  }
  // The tag's first character changes from + to - just before the block is freed.
  watch->tag[0] = '-';
  HeapFreeExt(watch);
  OleUninitialize();
  container.reset();
  return 0;
}

HRESULT ZELCCInvokeShellExecute(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) return S_OK;
  // A window without a base container gets the same answer as an unknown member, so nothing is
  // started for it.
  if (id != kShellExecute || !(flags & DISPATCH_METHOD) || !ZELGetBaseContainer(object->owner))
    return DISP_E_MEMBERNOTFOUND;
  if (result) VariantInit(result);
  const UINT count = ZELArgumentCount(params);
  // Seven arguments are the ordinary call; the form with nine also carries another user's
  // credentials.
  if (count != 7 && count != 9) return DISP_E_BADPARAMCOUNT;
  ZELAnswer answer;
  if (count == 9) {
    // Starting a program as another user with a password has no counterpart here; the password is
    // never read.
    ZELTrace("ZELShellExecute: [NOT SUPPORTED] Starting a program as another user");
    answer.Code(503);
  } else {
    ShellExecute(object, params, &answer);
  }
  return answer.Out(result);
}
