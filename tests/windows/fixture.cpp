/*
 * Drives container windows from tests and collects what their pages report. SetUpProcess installs
 * RecordGetDispId and RecordInvoke as the global functions class, so a page's call of record
 * resolves to id 1, lands in g_records, and is read back through Records. Entry, Url and the
 * virtual file system's root all build on kRoot, which keeps a file's path and its URL in step.
 * Waiting goes through PumpUntil, which handles messages on the calling thread; SetUpProcess has
 * to come before any of this.
 */
#include "fixture.h"

#include <platform/process.h>
#include <platform/registry.h>
#include <platform/text.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/comptr.h"
#include "base/messages.h"
#include "browser/dispatchex.h"
#include "browser/globaltables.h"
#include "browser/renderer.h"
#include "browser/zelapp.h"
#include "html/parser.h"
#include "package/vfs.h"
#include "package/vfshandle.h"
#include "windows/windowclass.h"

namespace wintest {

const char kRoot[] = "C:\\ZELCVFS\\PID.2B";

namespace {

// Held for every access to g_records, since pages may record from threads other than the test's.
std::mutex g_lock;
std::vector<std::string> g_records;

HRESULT RecordGetDispId(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id) {
  // The match is case-sensitive, and id 1 must stay the one RecordInvoke tests for.
  if (name && html::ToUtf8(name) == "record") {
    *id = 1;
    return S_OK;
  }
  return ZELDispatchForwardGetDispID(object, name, grfdex, id);
}

// The tables that libraries linked into the test add (recording, sound ...), asked after this
// class's own "record" as the program's class asks them at the end of its chain.
HRESULT AddedTables(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* excep, IServiceProvider* caller) {
  const bool lifecycle = (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) != 0;
  // Create and destroy calls reach every table, whatever each returns. An ordinary call stops at
  // the first table that answers with anything but DISP_E_MEMBERNOTFOUND, so a real failure is
  // passed back too.
  for (ZELInvokeProc table : ZELGetGlobalFunctionTables()) {
    const HRESULT hr = table(object, id, lcid, flags, params, result, excep, caller);
    if (!lifecycle && hr != DISP_E_MEMBERNOTFOUND) return hr;
  }
  return lifecycle ? S_OK : DISP_E_MEMBERNOTFOUND;
}

HRESULT RecordInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excep, IServiceProvider* caller) {
  // Create and destroy calls are passed on even when id is 1, so they never add a record.
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY) || id != 1)
    return AddedTables(object, id, lcid, flags, params, result, excep, caller);
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_records.push_back(html::ToUtf8(html::ArgText(params->rgvarg[0])));
  }
  if (result) VariantInit(result);
  return S_OK;
}

}  // namespace

void Entry(const std::string& name, const std::string& content) {
  ZELVFSAddEntry((std::string(kRoot) + "\\" + name).c_str(), content.data(), static_cast<DWORD>(content.size()));
}

std::string Url(const std::string& name) {
  return std::string("zel:") + kRoot + "\\" + name;
}

std::vector<std::string> Records() {
  std::lock_guard<std::mutex> hold(g_lock);
  // Returned as a copy, which the caller can compare after the lock is gone.
  return g_records;
}

void ClearRecords() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_records.clear();
}

bool PumpUntil(const std::function<bool()>& done, int limitMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    // Tested after the queue is drained and before the time limit, so a condition is checked at
    // least once even with a limit of 0.
    if (done()) return true;
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 gives 32.
    if (static_cast<int>(GetTickCount() - start) > limitMs) return false;
    // Wakes for a message or after 5 ms, so a condition changed by another thread without a
    // message is still noticed.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

ZELContainerPtr ContainerOf(HWND window) {
  return ZELGetBaseContainerPtr(GetDlgItem(window, kBrowserHostId));
}

bool WaitReady(HWND window, int limitMs) {
  return PumpUntil(
      [&] {
        // Looked up anew on each pass, because the container may not exist yet when waiting
        // starts.
        ZELContainerPtr c = ContainerOf(window);
        return c.IsSet() && (c->state & ZELCONTAINER_READY);
      },
      limitMs);
}

std::string Eval(const ZELContainerPtr& container, const std::string& code) {
  IHTMLDocument2* document = ZELRendererDocument(container->renderer);
  if (!document) return "<no document>";
  IHTMLWindow2* window = nullptr;
  document->get_parentWindow(&window);
  document->Release();
  if (!window) return "<no window>";
  VARIANT result;
  VariantInit(&result);
  BSTR text = SysAllocString(html::FromUtf8(code).c_str());
  BSTR language = SysAllocString(u"JScript");
  const HRESULT hr = window->execScript(text, language, &result);
  SysFreeString(text);
  SysFreeString(language);
  window->Release();
  // The text has to be taken before VariantClear frees the value.
  std::string out = FAILED(hr) ? "<error>" : result.vt == VT_NULL ? "null" : html::ToUtf8(html::ArgText(result));
  VariantClear(&result);
  return out;
}

void SetUpProcess() {
  static bool done = [] {
    // The registry of the test process, removed when the process ends.
    static char folder[] = "/tmp/zelcc-windows-XXXXXX";
    // mkdtemp rewrites the name in place; the array is static so that the exit handler can still
    // read it.
    if (mkdtemp(folder)) {
      platform::SetRegistryDatabasePath(std::string(folder) + "/registry.db");
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      });
    }
    // Applies only to the thread that makes the first call, as the whole block runs once.
    CoInitialize(nullptr);
    RegisterZELMessages();
    GITInitialize();
    ZELRegisterContainerWindowClass();
    ZELInstallContainerLookup();
    ZELSetGlobalFunctionsClass(RecordGetDispId, RecordInvoke);
    ZELCCInitializeMSHTML();
    ZELVFSInstallHooks();
    ZELVFSSetRoot(kRoot);
    return true;
  }();
  (void)done;
}

RECT WindowRectOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

}  // namespace wintest
