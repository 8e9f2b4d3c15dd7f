/*
 * Loads native libraries for pages and lets the two sides call each other. LoadPlugin opens the
 * library with ZELPlugInOpen, runs its initialiser and hands the record to a script handle;
 * CallFunction finds the record again through that handle. UnloadPlugin closes the handle, whose
 * close action, ClosePlugInHandle, leads to ZELPlugInClose; this depends on
 * ZELPlugInRegisterCloseAction having run before. In the other direction,
 * ZELPlugInInvokeSZInterface turns a plug-in's call into a delivery to the page.
 */
#include "script/plugins.h"

#include <platform/oleauto.h>
#include <platform/resources.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/idtable.h"
#include "base/variants.h"
#include "browser/container.h"
#include "browser/delivery.h"
#include "browser/handles.h"
#include "script/arguments_internal.h"

namespace {

void ClosePlugInHandle(ZELHandleRecord* record) {
  ZELPlugInClose(static_cast<ZELPLUGIN*>(record->object));
  record->object = nullptr;
}

constexpr DISPID kLoadPlugin = 60000;
constexpr DISPID kUnloadPlugin = 60001;
constexpr DISPID kCallFunctionFromPlugin = 60002;

// ZELCallFunctionFromPlugin answers its own failure for a short call, whatever the count.
constexpr ZELTableRow kPluginRows[] = {
    {u"ZELLoadPlugin", kLoadPlugin, 2, 2},
    {u"ZELCallFunctionFromPlugin", kCallFunctionFromPlugin, 0, 0xFFFF},
    {u"ZELUnloadPlugin", kUnloadPlugin, 2, 2},
};

// The id table's kind for call contexts (plug-in records themselves are entered as kind 10).
constexpr DWORD kCallContextKind = 0x100 | ZELHANDLE_PLUGIN;
constexpr LCID kSystemLocale = LOCALE_SYSTEM_DEFAULT;

HRESULT LoadPlugin(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  char* path = ZELVariantToFilePath(ZELArgument(params, 0));
  ZELPLUGIN* plugin = path && FileExistsExt(path) ? ZELPlugInOpen(path) : nullptr;
  HeapFreeExt(path);
  if (!plugin) return answer.Out(result);
  // The plug-in interface carries a window as 32 bits; ZELPlugInInvokeSZInterface widens such a
  // value back to a window handle when the plug-in calls in.
  const DWORD window = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(object->owner));
  auto initialize = reinterpret_cast<ZELPlugInInitializeProc>(reinterpret_cast<void*>(plugin->initialize));
  if (!initialize || initialize(window, plugin) == 0) {
    // A plug-in that refuses leaves nothing behind.
    ZELPlugInDiscard(plugin);
    return answer.Out(result);
  }
  // From here the plug-in belongs to the handle and ends through ZELPlugInClose, not
  // ZELPlugInDiscard, because its initialiser has run.
  CZELDispatchEx* handle = ZELHandleCreate(nullptr, window, ZELHANDLE_PLUGIN, plugin, nullptr);
  JSArrayPushDispatch(answer.Succeed(), static_cast<IDispatchEx*>(handle));
  handle->Release();
  return answer.Out(result);
}

ZELPLUGIN* PlugInOf(DISPPARAMS* params) {
  ZELPLUGIN* plugin = nullptr;
  ZELHandleVisit(ZELHandleFromVariant(ZELArgument(params, 0)), ZELHANDLE_PLUGIN,
                 [&](ZELHandleRecord* record) { plugin = static_cast<ZELPLUGIN*>(record->object); });
  return plugin;
}

HRESULT CallFunction(DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const UINT count = ZELArgumentCount(params);
  // With fewer than two arguments the plug-in stays null, which makes the name and both entry
  // points null as well; the single test below then covers a short call, a wrong handle and a
  // library lacking an export.
  ZELPLUGIN* plugin = count >= 2 ? PlugInOf(params) : nullptr;
  const WCHAR* name = plugin ? ZELArgumentString(params, 1) : nullptr;
  auto lookup = plugin ? reinterpret_cast<ZELInterfaceGetIDsOfNamesProc>(
                             reinterpret_cast<void*>(plugin->getIDsOfNames))
                       : nullptr;
  auto invoke =
      plugin ? reinterpret_cast<ZELInterfaceInvokeProc>(reinterpret_cast<void*>(plugin->invoke)) : nullptr;
  if (!name || !lookup || !invoke) return answer.Out(result);
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(lookup(IID_NULL, names, 1, kSystemLocale, &id))) return answer.Out(result);

  auto* context = static_cast<ZELPLUGINCALLCONTEXT*>(HeapAllocExt(sizeof(ZELPLUGINCALLCONTEXT)));
  std::memset(context, 0, sizeof *context);
  std::strcpy(context->tag, "+ZELHANDLE");
  context->kind = ZELHANDLE_PLUGIN;
  context->plugin = plugin;
  const DWORD contextId = IdTableAdd(context, kCallContextKind);

  // The context first in script order, then copies of the further arguments in theirs.
  const UINT arguments = count - 1;
  // DISPPARAMS holds arguments last first. For a call with handle, name, a and b, count is 4 and
  // arguments is 3: values[2] takes the context id, values[0] takes b (script index 3) and
  // values[1] takes a (index 2). With just handle and name, the context is the one argument
  // passed.
  std::vector<VARIANT> values(arguments);
  // VariantCopyInd clears its destination first, so each slot must already be a valid empty
  // variant. It also resolves references, so a plug-in that overwrites an argument does not change
  // the page's variable.
  for (VARIANT& v : values) VariantInit(&v);
  values[arguments - 1].vt = VT_UI4;
  values[arguments - 1].ulVal = contextId;
  for (UINT j = 0; j + 1 < arguments; ++j) {
    if (VARIANT* source = ZELArgument(params, count - 1 - j)) VariantCopyInd(&values[j], source);
  }
  DISPPARAMS call{values.data(), nullptr, arguments, 0};
  VARIANT value;
  VariantInit(&value);
  UINT argumentError = 0;
  invoke(id, IID_NULL, kSystemLocale, DISPATCH_METHOD, &call, &value, nullptr, &argumentError);

  // The id leaves the table before its record is freed, so that it does not lead a lookup to
  // released memory.
  IdTableRemove(contextId, kCallContextKind);
  HeapFreeExt(context);
  if (result) JSArrayPushVariant(answer.Succeed(), &value);
  for (VARIANT& v : values) VariantClear(&v);
  VariantClear(&value);
  return answer.Out(result);
}

LONG UnloadPlugin(DISPPARAMS* params) {
  LockedPtr<ZELHandleRecord> record = ZELHandleFromVariant(ZELArgument(params, 0));
  if (!ZELHandleCheckType(record, ZELHANDLE_PLUGIN)) return ZELERROR_GENERALFAILURE;
  return ZELHandleClose(TRUE, record) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

}  // namespace

HRESULT ZELCCInvokePlugIns(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO*, IServiceProvider*) {
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) return S_OK;
  if (const HRESULT checked = ZELCheckTableCall(kPluginRows, object, id, flags, params, result); checked != S_OK)
    return checked;
  // Whatever passes the check and is not one of the two cases unloads, so a new row in kPluginRows
  // needs its own case here.
  switch (id) {
    case kLoadPlugin:
      return LoadPlugin(object, params, result);
    case kCallFunctionFromPlugin:
      return CallFunction(params, result);
    default:
      ZELSetVariantInt(result, UnloadPlugin(params));
      return S_OK;
  }
}

ZELPLUGIN* ZELPlugInOpen(const char* path) {
  if (!path || !*path || std::strlen(path) >= sizeof(ZELPLUGIN::path)) return nullptr;
  HMODULE module = LoadLibraryA(path);
  if (!module) return nullptr;
  auto* plugin = static_cast<ZELPLUGIN*>(HeapAllocExt(sizeof(ZELPLUGIN)));
  std::memset(plugin, 0, sizeof *plugin);
  std::strcpy(plugin->tag, "+ZELPLUGIN");
  plugin->self = plugin;
  std::strcpy(plugin->path, path);
  plugin->module = module;
  // A missing export leaves its field null and does not fail the open: LoadPlugin refuses a
  // plug-in without an initialiser, CallFunction one without the other two.
  plugin->initialize = GetProcAddress(module, "ZELPlugInInitialize");
  plugin->getIDsOfNames = GetProcAddress(module, "ZELInterfaceGetIDsOfNames");
  plugin->invoke = GetProcAddress(module, "ZELInterfaceInvoke");
  return plugin;
}

void ZELPlugInDiscard(ZELPLUGIN* plugin) {
  if (!plugin) return;
  if (plugin->module) FreeLibrary(plugin->module);
  plugin->tag[0] = '-';
  HeapFreeExt(plugin);
}

// The uninitialiser is looked up at closing time, since the record has no field for it, and must
// run before FreeLibrary, which may unmap its code.
void ZELPlugInClose(ZELPLUGIN* plugin) {
  if (!plugin) return;
  if (plugin->module) {
    // Called with the type it has: no arguments, no result.
    if (FARPROC entry = GetProcAddress(plugin->module, "ZELPlugInUninitialize"))
      reinterpret_cast<void (*)()>(reinterpret_cast<void*>(entry))();
    FreeLibrary(plugin->module);
  }
  plugin->tag[0] = '-';
  HeapFreeExt(plugin);
}

void ZELPlugInRegisterCloseAction() {
  ZELHandleSetCloseAction(ZELHANDLE_PLUGIN, ClosePlugInHandle);
}

// C linkage keeps the exported name plain so that a plug-in can bind to it, and the attributes
// keep the symbol present and visible even when nothing in the program calls it.
extern "C" __attribute__((visibility("default"), used)) INT32 ZELPlugInInvokeSZInterface(DWORD window,
                                                                                         const char* interfaceName,
                                                                                         const char* text,
                                                                                         DWORD flags) {
  HWND target = reinterpret_cast<HWND>(static_cast<UINT_PTR>(window));
  ZELContainerRef container = ZELGetBaseContainer(target);
  VARIANT argument;
  VariantInit(&argument);
  VariantFromAnsi(&argument, text ? text : "");
  return static_cast<INT32>(
      ZELDeliverAPC(target, interfaceName, nullptr, container, &argument, nullptr, flags, nullptr, 0, nullptr));
}
