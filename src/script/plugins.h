// Plug-ins: shared objects of application authors that pages load to reach native code. This file
// keeps the record of a loaded plug-in (its layout is part of the plug-in interface), the page
// functions that load, call and unload plug-ins, the close of their script handle (kind 10), and
// the export through which a plug-in calls page script.
//
// A plug-in is loaded with its symbols resolved at once; its entry points are looked up by name and
// may be missing. Closing its handle calls its "ZELPlugInUninitialize" (when it has one) under the
// handle table's lock, then unloads it. A plug-in calls back with ZELPlugInInvokeSZInterface, which
// the executable exports, from any thread.
#pragma once

#include <platform/com.h>
#include <platform/oleauto.h>
#include <platform/types.h>

class CZELDispatchEx;

// The fields keep their order with the platform's pointer sizes.
struct ZELPLUGIN {
  char tag[65];  // "+ZELPLUGIN"
  DWORD reserved;
  ZELPLUGIN* self;
  char path[264];
  HMODULE module;
  FARPROC initialize;  // "ZELPlugInInitialize"
  void* reserved2;
  FARPROC getIDsOfNames;  // "ZELInterfaceGetIDsOfNames"
  FARPROC invoke;         // "ZELInterfaceInvoke"
};

// The entry points a plug-in exports by name (the C calling convention): "ZELPlugInInitialize"
// gets the loading container's window value and the plug-in's record and accepts the load with a
// non-zero answer; the other two take the arguments of the dispatch interface's name lookup and
// call.
using ZELPlugInInitializeProc = INT32 (*)(DWORD window, ZELPLUGIN* plugin);
using ZELInterfaceGetIDsOfNamesProc = HRESULT (*)(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
using ZELInterfaceInvokeProc = HRESULT (*)(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* excep, UINT* argumentError);

// What a plug-in sees of one call: the first argument of every call is this record's id in the
// base id table (VT_UI4), never its address; the record lives for the call only.
struct ZELPLUGINCALLCONTEXT {
  char tag[580];  // "+ZELHANDLE"
  DWORD kind;     // 10
  ZELPLUGIN* plugin;
  char reserved[8];
};
static_assert(sizeof(ZELPLUGINCALLCONTEXT) == 600);

// Loads the plug-in at the (host) path and answers its new record; null when the path does not
// fit the record (263 characters) or the library does not load.
ZELPLUGIN* ZELPlugInOpen(const char* path);
// Unloads a plug-in that was never initialised (no "ZELPlugInUninitialize") and frees its record.
void ZELPlugInDiscard(ZELPLUGIN* plugin);
// The handle close of a plug-in: "ZELPlugInUninitialize" (no arguments) when exported, the library
// unloaded, the record freed. Null is ignored.
void ZELPlugInClose(ZELPLUGIN* plugin);
// The chained table that answers ZELLoadPlugin, ZELCallFunctionFromPlugin and ZELUnloadPlugin.
HRESULT ZELCCInvokePlugIns(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
// Start-up: plug-in handles (kind 10) close with ZELPlugInClose.
void ZELPlugInRegisterCloseAction();

// The export: delivers `text` (null: the empty text) to the page function `interfaceName` of the
// container of the window whose 32-bit value is `window`, with `flags` as the delivery flags.
// Answers 0 delivered, 8194 the application is closing, 104 no live container for the window, 102
// the page refused the interface, or the page's own code.
extern "C" INT32 ZELPlugInInvokeSZInterface(DWORD window, const char* interfaceName, const char* text, DWORD flags);
