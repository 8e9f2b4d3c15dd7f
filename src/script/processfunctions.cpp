/*
 * Answers the page's process calls through one entry point, which checks a call against the table
 * and then switches on its id. The lookups fill a ZELAnswer and mark it successful only once there
 * is something to report, so every early return leaves it as constructed. Ending and waiting skip
 * that object and write a plain status number instead. Each helper closes or frees whatever it
 * opened before it returns, so nothing is shared between calls.
 */
#include "script/processfunctions.h"

#include <platform/process.h>
#include <platform/processlist.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/windowing.h>
#include <strings.h>

#include <cstdio>
#include <string>

#include "base/msgloop.h"
#include "base/params.h"
#include "base/processes.h"
#include "base/startup.h"
#include "base/timers.h"
#include "script/arguments_internal.h"

namespace {

constexpr DISPID kGetProcessInfo = 1020;
constexpr DISPID kTerminateProcess = 1021;
constexpr DISPID kGetProcessIdByPath = 1022;
constexpr DISPID kEnumRunningProcesses = 1023;
constexpr DISPID kGetCurrentProcessId = 1024;
constexpr DISPID kWaitProcessToClose = 1025;

// The last two columns match the fewest and most arguments the helpers read: WaitForProcess reads
// indexes 0 to 2, hence 3 and 3.
constexpr ZELTableRow kProcessRows[] = {
    {u"ZELGetProcessInfo", kGetProcessInfo, 1, 4},           {u"ZELGetProcessIdByPath", kGetProcessIdByPath, 1, 1},
    {u"ZELTerminateProcess", kTerminateProcess, 2, 2},       {u"ZELEnumRunningProcesses", kEnumRunningProcesses, 1, 1},
    {u"ZELGetCurrentProcessId", kGetCurrentProcessId, 0, 0}, {u"ZELWaitProcessToClose", kWaitProcessToClose, 3, 3},
};

constexpr size_t kClassCompare = 127;
constexpr size_t kTextCompare = 1024;
constexpr size_t kEntryTextLimit = 520;

// A text argument that is there and not null.
bool Given(DISPPARAMS* params, UINT index, std::string* text) {
  // An argument can be a reference to another variant, so references are unwrapped first;
  // otherwise a reference to null would count as given.
  VARIANT* value = ZELArgument(params, index);
  while (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  if (!value || value->vt == VT_NULL || value->vt == VT_EMPTY) return false;
  *text = ZELArgumentText(params, index);
  // An empty text still counts as given; GetProcessInfo relies on this to tell an empty title from
  // a missing one.
  return true;
}

// A missing argument reads as 0. The cast turns -1 into 0xFFFFFFFF, the value of INFINITE when
// used as a timeout.
DWORD ArgumentWord(DISPPARAMS* params, UINT index) {
  VARIANT* value = ZELArgument(params, index);
  return value ? static_cast<DWORD>(VariantToInt(*value)) : 0;
}

// Carries the criteria into the enumeration and the first match back out. An empty criterion
// accepts every window.
struct ChildSearch {
  std::string className, text;
  HWND found = nullptr;
};

// Returning TRUE moves on to the next child and FALSE ends the enumeration, so the first match
// wins. Both comparisons ignore case.
BOOL CALLBACK MatchChild(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<ChildSearch*>(param);
  if (!search->className.empty()) {
    char name[kClassCompare + 1] = {};
    GetClassNameA(window, name, sizeof name);
    if (strncasecmp(name, search->className.c_str(), kClassCompare) != 0) return TRUE;
  }
  if (!search->text.empty()) {
    std::string text(kTextCompare + 1, '\0');
    const int n = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    // A window without text cannot match here, because the wanted text is known to be non-empty.
    if (n <= 0 || strncasecmp(text.c_str(), search->text.c_str(), kTextCompare) != 0) return TRUE;
  }
  search->found = window;
  return FALSE;
}

void GetProcessInfo(DISPPARAMS* params, ZELAnswer* answer) {
  std::string className, title, childClass, childTitle;
  const bool hasClass = Given(params, 0, &className);
  if (!Given(params, 1, &title)) return;
  HWND window = nullptr;
  // An empty title means this program's own main window, and the class argument then plays no
  // part.
  if (title.empty()) {
    window = ZELApp().mainWindow ? ZELApp().mainWindow : GetZELMainWindow();
  } else {
    window = FindWindowA(hasClass ? className.c_str() : nullptr, title.c_str());
  }
  if (!window || !IsWindow(window)) return;
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  const bool hasChildClass = Given(params, 2, &childClass);
  const bool hasChildTitle = Given(params, 3, &childTitle);
  // The child criteria act as a filter: the id is answered only if a matching child exists and
  // belongs to the same process as the top window.
  if (hasChildClass || hasChildTitle) {
    ChildSearch search{childClass, childTitle};
    EnumChildWindows(window, MatchChild, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return;
    DWORD childProcess = 0;
    GetWindowThreadProcessId(search.found, &childProcess);
    if (childProcess != processId) return;
  }
  JSArrayPushUInt(answer->Succeed(), processId);
}

// The running processes whose executable the pattern list accepts, in the order the system lists
// them: ids, or the texts "\"path\", id".
void MatchingProcesses(DISPPARAMS* params, bool asText, ZELAnswer* answer) {
  const std::string patterns = ZELArgumentText(params, 0);
  if (patterns.empty()) return;
  auto* list = new ProcessList;
  if (!ProcessListLoad(list) || !ProcessListBuild(list)) {
    ProcessListFree(list);
    return;
  }
  JSARRAY* values = nullptr;
  DWORD status = 0;
  ProcessListEntry entry{};
  while (ProcessListNext(list, &status, &entry)) {
    if (!MatchPatternList(patterns.c_str(), entry.path, 0)) continue;
    // The answer becomes a success at the first match, so a list without matches stays distinct
    // from a successful one.
    if (!values) values = answer->Succeed();
    if (asText) {
      char text[kEntryTextLimit + 1];
      // A process 42 at C:\a.exe gives "C:\a.exe", 42 with the quotes included; snprintf cuts the
      // text at 520 characters.
      std::snprintf(text, sizeof text, "\"%s\", %d", entry.path, static_cast<int>(entry.id));
      JSArrayPushString(values, text);
    } else {
      JSArrayPushUInt(values, static_cast<ULONG>(entry.id));
    }
  }
  ProcessListFree(list);
}

LONG TerminateById(DISPPARAMS* params) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, ArgumentWord(params, 0));
  if (!process) return ZELERROR_GENERALFAILURE;
  // TerminateProcess only starts the ending, so success does not mean the process is already gone.
  // Its exit code reads as -1 when signed.
  const BOOL ended = TerminateProcess(process, 0xFFFFFFFF);
  CloseHandle(process);
  return ended ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

LONG WaitForProcess(CZELDispatchEx* object, DISPPARAMS* params) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, ArgumentWord(params, 0));
  if (!process) return ZELERROR_GENERALFAILURE;
  const DWORD timeout = ArgumentWord(params, 1);
  const DWORD flags = ArgumentWord(params, 2);
  HANDLE waited = process;
  // Bit 0 of the flags drops the input wake mask. Only a return of 1 counts as the process having
  // ended; any other outcome becomes a general failure.
  const DWORD signalled = WaitForSingleObjectExt(&waited, timeout, object->owner, (flags & 1) ? 0 : ZELWAIT_ALLINPUT);
  CloseHandle(process);
  return signalled == 1 ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

}  // namespace

HRESULT ZELCCInvokeProcesses(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO*, IServiceProvider*) {
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) return S_OK;
  if (const HRESULT checked = ZELCheckTableCall(kProcessRows, object, id, flags, params, result); checked != S_OK)
    return checked;
  ZELAnswer answer;
  switch (id) {
    case kGetProcessInfo:
      GetProcessInfo(params, &answer);
      return answer.Out(result);
    case kGetProcessIdByPath:
    case kEnumRunningProcesses:
      MatchingProcesses(params, id == kEnumRunningProcesses, &answer);
      return answer.Out(result);
    case kTerminateProcess:
      ZELSetVariantInt(result, TerminateById(params));
      return S_OK;
    case kWaitProcessToClose:
      ZELSetVariantInt(result, WaitForProcess(object, params));
      return S_OK;
    // The table check has already rejected unknown ids, so only kGetCurrentProcessId arrives here.
    default:
      if (result) {
        result->vt = VT_UI4;
        result->ulVal = GetCurrentProcessId();
      }
      return S_OK;
  }
}
