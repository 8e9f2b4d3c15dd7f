#include "script/globalfunctions.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/heap.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/variants.h"
#include "browser/globaltables.h"
#include "browser/ibcobject.h"
#include "browser/renderer.h"
#include "browser/scriptclasses.h"
#include "browser/wbfunctions.h"
#include "script/application.h"
#include "script/dataclasses.h"
#include "script/devices.h"
#include "script/filesystem.h"
#include "script/globalobjects.h"
#include "script/ibcmembers.h"
#include "script/inifile.h"
#include "script/ipcfunctions.h"
#include "script/logfunctions.h"
#include "script/monitors.h"
#include "script/namedobjects.h"
#include "script/objectfunctions.h"
#include "script/pickers.h"
#include "script/systemfunctions.h"
#include "script/plugins.h"
#include "script/processfunctions.h"
#include "script/shellfunctions.h"
#include "script/shellwatch.h"
#include "script/systemservice.h"
#include "script/textfunctions.h"
#include "script/trayfunctions.h"
#include "script/zelsqlite.h"
#include "script/zelthread.h"
#include "windows/containerfunctions.h"
#include "windows/windowfunctions.h"

namespace {

bool Named(const WCHAR* name, const char* text) {
  if (!name) return false;
  for (; *text; ++name, ++text) {
    if (*name != static_cast<WCHAR>(*text)) return false;
  }
  return *name == 0;
}

// The chain behind the object's own functions, in the order it is asked; tables of higher
// libraries (sound, mail, call recording ...) join at its end through the renderer.
HRESULT WebBrowserTable(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) {
  return ZELCCInvokeWebBrowser(object, id, lcid, flags, params, result, excep, caller, nullptr);
}

constexpr ZELInvokeProc kChain[] = {ZELCCInvokeApplication, ZELCCInvokeObjects,    ZELCCInvokeContainers,
                                    WebBrowserTable,        ZELCCInvokeWindows,    ZELCCInvokeFileSystem,
                                    ZELCCInvokePickers,     ZELCCInvokeIPC,        ZELCCInvokeProcesses,
                                    ZELCCInvokeShellExecute, ZELCCInvokePlugIns,    ZELCCInvokeNamedObjects,
                                    ZELCCInvokeDevices};

// The table that last answered each id, asked first the next time: a function far down the chain
// would otherwise cost every table's look at the id. A slot read while another thread rewrites it
// may pair an id with another id's table; that table does not know the id and answers
// DISP_E_MEMBERNOTFOUND, and the whole chain is asked as before.
struct Answerer {
  std::atomic<DISPID> id{0};
  std::atomic<ZELInvokeProc> table{nullptr};
};
constexpr size_t kAnswererSlots = 512;
Answerer g_answerers[kAnswererSlots];

Answerer& AnswererOf(DISPID id) {
  return g_answerers[(static_cast<uint32_t>(id) * 2654435761u) >> 23];
}
static_assert(kAnswererSlots == 1u << (32 - 23));

void RememberAnswerer(DISPID id, ZELInvokeProc table) {
  Answerer& slot = AnswererOf(id);
  if (slot.id.load(std::memory_order_relaxed) == id && slot.table.load(std::memory_order_relaxed) == table) return;
  slot.table.store(table, std::memory_order_release);
  slot.id.store(id, std::memory_order_release);
}

// Calls the chain (the create call included) and answers its first answer other than
// DISP_E_MEMBERNOTFOUND.
HRESULT Chain(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
              EXCEPINFO* excep, IServiceProvider* caller) {
  const bool lifecycle = (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) != 0;
  const bool remember = !lifecycle && id != 0;
  // A table that has just answered DISP_E_MEMBERNOTFOUND is not asked the same again in the walk (a
  // page's read of a method is answered so by the method's own table).
  ZELInvokeProc asked = nullptr;
  if (remember) {
    Answerer& slot = AnswererOf(id);
    if (slot.id.load(std::memory_order_acquire) == id) {
      if (ZELInvokeProc table = slot.table.load(std::memory_order_acquire)) {
        const HRESULT hr = table(object, id, lcid, flags, params, result, excep, caller);
        if (hr != DISP_E_MEMBERNOTFOUND) return hr;
        asked = table;
      }
    }
  }
  for (ZELInvokeProc table : kChain) {
    if (table == asked) continue;
    const HRESULT hr = table(object, id, lcid, flags, params, result, excep, caller);
    if (!lifecycle && hr != DISP_E_MEMBERNOTFOUND) {
      if (remember) RememberAnswerer(id, table);
      return hr;
    }
  }
  for (ZELInvokeProc table : ZELGetGlobalFunctionTables()) {
    if (table == asked) continue;
    const HRESULT hr = table(object, id, lcid, flags, params, result, excep, caller);
    if (!lifecycle && hr != DISP_E_MEMBERNOTFOUND) {
      if (remember) RememberAnswerer(id, table);
      return hr;
    }
  }
  return lifecycle ? S_OK : DISP_E_MEMBERNOTFOUND;
}

// The array is written directly: the version is asked for often, and a script array would cost a
// list with its records for seven numbers.
HRESULT GetVersion(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  if (!result) return S_OK;
  static constexpr ULONG kVersion[] = {0u, 4u, 0u, 10u, 2u, 5u, 0u};
  constexpr ULONG kCount = sizeof kVersion / sizeof kVersion[0];
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, kCount);
  VARIANT* items = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)))) {
    if (array) SafeArrayDestroy(array);
    return S_OK;
  }
  for (ULONG i = 0; i < kCount; ++i) {
    items[i].vt = VT_UI4;
    items[i].ulVal = kVersion[i];
  }
  SafeArrayUnaccessData(array);
  result->vt = VT_ARRAY | VT_VARIANT;
  result->parray = array;
  return S_OK;
}

// ZELLog and ZELAppendToLog: one log line marked as coming from script; the text is never read as
// a format.
HRESULT Log(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  char* text = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
  if (!text) return ZELSetVariantInt(result, ZELERROR_GENERALFAILURE), S_OK;
  std::string line(1, static_cast<char>(0xFF));
  line += text;
  HeapFreeExt(text);
  ZELTraceLine(line.c_str());
  ZELSetVariantInt(result, ZELERROR_NOERROR);
  return S_OK;
}

constexpr UINT kAny = 0xFFFF;
constexpr DISPID kRecordServerFirst = 60308;
constexpr DISPID kRecordServerLast = 60311;

// One function of the object: its name and id, the argument counts it accepts and its body. A
// function whose body lives in a higher library (or is not there yet) has none here: its call goes
// down the chain with the arguments unchanged.
struct CoreFunction {
  const WCHAR* name;
  DISPID id;
  UINT minArgs;
  UINT maxArgs;
  ZELCoreFunctionBody run;
};

// The object's names in registration order.
constexpr CoreFunction kCore[] = {
    {u"ZELCCSendIPCMessage", 1019, 3, 3, nullptr},
    {u"ZELCCGetVolumeID", 1015, 2, 2, nullptr},
    {u"ZELGetUSBVolumeInfo", 1028, 2, 2, nullptr},
    {u"ZELFormatDrive", 1029, 1, 1, nullptr},
    {u"ZELGetVolumeType", 1016, 1, 1, nullptr},
    {u"ZELCompareDeviceInterface", 21153, 2, 2, nullptr},
    {u"ZELQueryHIDevices", 22000, 1, 1, nullptr},
    {u"ZELQueryDiskDevices", 22001, 1, 1, nullptr},
    {u"ZELQueryCDROMDevices", 22002, 1, 1, nullptr},
    {u"ZELQueryPartitionDevices", 22003, 1, 1, nullptr},
    {u"ZELQueryTapeDevices", 22004, 1, 1, nullptr},
    {u"ZELQueryWriteOnceDevices", 22005, 1, 1, nullptr},
    {u"ZELQueryVolumeDevices", 22006, 1, 1, nullptr},
    {u"ZELQueryMediumChangerDevices", 22007, 1, 1, nullptr},
    {u"ZELQueryFloppyDevices", 22008, 1, 1, nullptr},
    {u"ZELQueryCDChangerDevices", 22009, 1, 1, nullptr},
    {u"ZELQueryStoragePortDevices", 22010, 1, 1, nullptr},
    {u"ZELQueryCOMPortDevices", 22011, 1, 1, nullptr},
    {u"ZELLoadPlugin", 60000, 2, 2, nullptr},
    {u"ZELCallFunctionFromPlugin", 60002, 2, kAny, nullptr},
    {u"ZELUnloadPlugin", 60001, 2, 2, nullptr},
    {u"ZELCreateProfiler", 60100, 1, 1, nullptr},
    {u"ZELResetProfiler", 60101, 1, 1, nullptr},
    {u"ZELGetProfilerInfo", 60102, 2, 2, nullptr},
    {u"ZELCreateEventObject", 1600, 1, 2, nullptr},
    {u"ZELOpenEventObject", 1601, 1, 1, nullptr},
    {u"ZELWaitEventObject", 1602, 3, 3, nullptr},
    {u"ZELSignalEventObject", 1603, 2, 2, nullptr},
    {u"ZELResetEventObject", 1604, 1, 1, nullptr},
    {u"ZELDestroyEventObject", 1605, 1, 1, nullptr},
    {u"ZELCreateTip", 1066, 1, 1, ZELCreateTip},
    {u"ZELShowTip", 1067, 5, 6, ZELShowTip},
    {u"ZELHideTip", 1068, 1, 1, ZELHideTip},
    {u"ZELDestroyTip", 1069, 1, 1, ZELDestroyTip},
    {u"ZELAppBarAttach", 60306, 4, 4, ZELAppBarAttach},
    {u"ZELRegisterMacro", 1303, 2, 2, ZELRegisterMacro},
    {u"ZELProcessMacro", 1305, 1, 1, ZELProcessMacro},
    {u"ZELProcessSystemMacro", 1306, 1, 1, ZELProcessSystemMacro},
    {u"ZELSendEMail", 35500, 7, 7, nullptr},
    {u"ZELGetEnvironmentData", 10000, 0, 0, ZELGetEnvironmentData},
    {u"ZELGetSystemBootTime", 1071, 0, 0, ZELGetSystemBootTime},
    {u"ZELGetTickCount", 1085, 0, 0, ZELGetTickCount},
    {u"ZELSleep", 1086, 1, 3, ZELSleep},
    {u"ZELDNSToIP", 60200, 1, 1, ZELDNSToIP},
    {u"ZELGetDomainResolvers", 60203, 1, 1, ZELGetDomainResolvers},
    {u"ZELGetLastInputTickCount", 60201, 0, 0, ZELGetLastInputTickCount},
    {u"ZELGetBits", 1084, 3, 3, ZELGetBits},
    {u"ZELSetBits", 1083, 4, 4, ZELSetBits},
    {u"ZELCreateUUID", 1056, 0, 0, ZELCreateUUID},
    {u"ZELSimulateKeyboardEvent", 1450, 2, 2, ZELSimulateKeyboardEvent},
    {u"ZELGetKeyState", 1451, 1, 1, ZELGetKeyState},
    {u"ZELGetCursorPos", 1400, 1, 1, ZELGetCursorPos},
    {u"ZELGetButtonsState", 1401, 0, 0, ZELGetButtonsState},
    {u"ZELTakeScreenshot", 20710, 1, 1, ZELTakeScreenshot},
    {u"ZELGetScreenInfo", 1070, 0, 0, ZELGetScreenInfo},
    {u"ZELSetHTTPProxyAuthentication", 1092, 2, 2, ZELSetHTTPProxyAuthenticationFunction},
    {u"ZELGetSystemScrollInfo", 1393, 0, 0, ZELGetSystemScrollInfo},
    {u"ZELGetFormatedTime", 1300, 1, 1, ZELGetFormatedTime},
    {u"ZELGetFormatedNumber", 1301, 1, 1, ZELGetFormatedNumber},
    {u"ZELGetFormatedFileSize", 1302, 1, 1, ZELGetFormatedFileSize},
    {u"ZELCalculateHTMLTextExtents", 1065, 3, 3, ZELCalculateHTMLTextExtents},
    {u"ZELCalculateTextExtents", 1091, 3, 3, ZELCalculateTextExtents},
    {u"ZELAdjustURLString", 1304, 2, 2, nullptr},
    {u"ZELRemoveStringAccents", 1033, 1, 1, ZELRemoveStringAccents},
    {u"ZELMatchWildcard", 1058, 3, 3, ZELMatchWildcard},
    {u"ZELSplit", 15902, 4, 4, ZELSplit},
    {u"ZELResizeImage", 1081, 5, 5, ZELResizeImage},
    {u"ZELAppendToLog", 1055, 1, 1, Log},
    {u"ZELLog", 1060, 1, 1, Log},
    {u"ZELShowDebugWindow", 1047, 0, 0, ZELShowDebugWindow},
    {u"ZELSetDebugMethod", 1049, 0, kAny, nullptr},
    {u"ZELSetTestMethod", 1050, 1, 1, ZELSetTestMethod},
    {u"ZELStartLogFile", 1053, 1, 2, ZELStartLogFile},
    {u"ZELClearLogFile", 1054, 1, 1, ZELClearLogFile},
    {u"ZELGetDebugMethod", 1051, 0, kAny, nullptr},
    {u"ZELOutputDebugString", 1048, 3, 3, ZELOutputDebugString},
    {u"ZELOutputToConsole", 1062, 1, 1, ZELOutputToConsole},
    {u"ZELGetLogParseableEntries", 1052, 3, 3, ZELGetLogParseableEntries},
    {u"ZELConvertToBase64", 4502, 2, 2, ZELConvertToBase64},
    {u"ZELConvertFromBase64", 4503, 1, 1, ZELConvertFromBase64},
    {u"ZELAnsiToUTF8", 1075, 2, 2, ZELAnsiToUTF8},
    {u"ZELUTF8ToAnsi", 1076, 2, 2, ZELUTF8ToAnsi},
    {u"ZELUTF8ToUTF16", 1077, 2, 2, ZELUTF8ToUTF16},
    {u"ZELEncryptBuffer", 4500, 3, 3, ZELEncryptBuffer},
    {u"ZELDecryptBuffer", 4501, 3, 3, ZELDecryptBuffer},
    {u"ZELMD5", 1057, 1, 2, ZELMD5},
    {u"ZELRestartSystemIconCache", 1027, 0, 0, ZELRestartSystemIconCache},
    {u"ZELShellExecute", 4004, 7, 9, nullptr},
    {u"ZELShellGetPath", 4007, 1, 1, ZELShellGetPath},
    {u"ZELSelectSaveFileName", 15202, 6, 6, nullptr},
    {u"ZELSelectOpenFolderName", 15203, 4, 4, nullptr},
    {u"ZELSelectOpenFileName", 15201, 6, 6, nullptr},
    {u"ZELShowColorPicker", 15200, 1, 1, ZELShowColorPicker},
    {u"ZELNACreate", 4100, 6, 6, ZELNACreate},
    {u"ZELNAModify", 4101, 6, 6, ZELNAModify},
    {u"ZELNADestroy", 4102, 1, 1, ZELNADestroy},
    {u"ZELGetProcessInfo", 1020, 1, 4, nullptr},
    {u"ZELGetProcessIdByPath", 1022, 1, 1, nullptr},
    {u"ZELTerminateProcess", 1021, 2, 2, nullptr},
    {u"ZELEnumRunningProcesses", 1023, 1, 1, nullptr},
    {u"ZELGetCurrentProcessId", 1024, 0, 0, nullptr},
    {u"ZELWaitProcessToClose", 1025, 3, 3, nullptr},
    {u"ZELStartSIPRecordServer", 60308, 1, 1, nullptr},
    {u"ZELStartSIPRecordClient", 60309, 2, 2, nullptr},
    {u"ZELStopSIPRecordClient", 60310, 0, 0, nullptr},
    {u"ZELEvaluateSIPRecordFilter", 60311, 4, 4, nullptr},
    {u"ZELSIPPresenceSubscribe", 60312, 3, 3, nullptr},
};
static_assert(sizeof kCore / sizeof kCore[0] == 107);

// The functions by id, in a table made when the program is compiled: a slot by the id's hash, the
// next free one on a collision. An id listed twice is found as its first listing.
constexpr uint32_t kCoreSlots = 256;
constexpr uint8_t kNoCore = 0xFF;
static_assert(sizeof kCore / sizeof kCore[0] < kNoCore && sizeof kCore / sizeof kCore[0] < kCoreSlots / 2);

constexpr uint32_t CoreSlotOf(DISPID id) {
  return (static_cast<uint32_t>(id) * 2654435761u) >> 24;
}
static_assert(kCoreSlots == 1u << (32 - 24));

struct CoreTable {
  DISPID ids[kCoreSlots];
  uint8_t index[kCoreSlots];  // into kCore, kNoCore where the slot is free
};

constexpr CoreTable kCoreById = [] {
  CoreTable table{};
  for (uint8_t& index : table.index) index = kNoCore;
  for (uint8_t i = 0; i < sizeof kCore / sizeof kCore[0]; ++i) {
    uint32_t slot = CoreSlotOf(kCore[i].id);
    while (table.index[slot] != kNoCore && table.ids[slot] != kCore[i].id) slot = (slot + 1) % kCoreSlots;
    if (table.index[slot] != kNoCore) continue;
    table.ids[slot] = kCore[i].id;
    table.index[slot] = i;
  }
  return table;
}();

// The index in kCore of the function with the id, kNoCore when there is none.
constexpr uint8_t CoreIndexOf(DISPID id) {
  for (uint32_t slot = CoreSlotOf(id);; slot = (slot + 1) % kCoreSlots) {
    const uint8_t index = kCoreById.index[slot];
    if (index == kNoCore || kCoreById.ids[slot] == id) return index;
  }
}

// Every function is found, as its id's first listing; ids beside them are not.
static_assert([] {
  for (size_t i = 0; i < sizeof kCore / sizeof kCore[0]; ++i) {
    size_t first = 0;
    while (kCore[first].id != kCore[i].id) ++first;
    if (CoreIndexOf(kCore[i].id) != first) return false;
    for (const DISPID beside : {kCore[i].id - 1, kCore[i].id + 1, -kCore[i].id})
      if (const uint8_t found = CoreIndexOf(beside); found != kNoCore && kCore[found].id != beside) return false;
  }
  return CoreIndexOf(0) == kNoCore && CoreIndexOf(990001) == kNoCore;
}());

const CoreFunction* FindCore(DISPID id) {
  const uint8_t index = CoreIndexOf(id);
  return index == kNoCore ? nullptr : &kCore[index];
}

}  // namespace

HRESULT ZELCCGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD, DISPID* id) {
  if (!id) return E_POINTER;
  if (Named(name, "ZELGetVersion")) {
    *id = DISPID_ZELGETVERSION;
    return S_OK;
  }
  if (Named(name, "ZELGetEnvironmentData")) {
    *id = DISPID_ZELGETENVIRONMENTDATA;
    return S_OK;
  }
  // Pages outside the program's own mode see only the two names above.
  if (ZELContainerRef container = ZELGetBaseContainer(object->owner);
      container && !(container->Flags() & WB_ALLOWSZEL)) {
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  return ZELDispatchGetDispID(object, name, id);
}

HRESULT ZELCCInvokeCore(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) {
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_UNKNOWNINTERFACE;
  if (id == 0 && lcid == 0 && (flags & 0xFFFF) == 0 && !params && !excep && !caller) {
    // The create call registers the names of the chained tables, then this routine's own.
    if (object->callState == ZELCALL_CREATE) {
      Chain(object, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      for (const CoreFunction& f : kCore) ZELDispatchAddMember(f.name, object, f.id, ZELMEMBER_METHOD);
    } else if (object->callState & ZELCALL_DESTROY) {
      Chain(object, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    }
    return S_OK;
  }
  if (!ZELGetBaseContainer(object->owner)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ZELArgumentCount(params);
  if (id == DISPID_ZELGETVERSION) {
    if (count != 0) return DISP_E_BADPARAMCOUNT;
    if (flags & DISPATCH_METHOD) return GetVersion(object, params, result);
  } else if (const CoreFunction* f = FindCore(id); f && f->run) {
    if (flags & DISPATCH_METHOD) {
      if (count < f->minArgs || count > f->maxArgs) return DISP_E_BADPARAMCOUNT;
      return f->run(object, params, result);
    }
  } else if (f && !(flags & DISPATCH_METHOD) && id >= kRecordServerFirst && id <= kRecordServerLast) {
    return DISP_E_TYPEMISMATCH;
  }
  return Chain(object, id, lcid, flags, params, result, excep, caller);
}

void ZELRegisterGlobalFunctions() {
  ZELSetGlobalFunctionsClass(ZELCCGetDispID, ZELCCInvokeCore);
  ZELRegisterGlobalObjectClasses();
  ZELAddScriptClass(u"ZELThread", ZELThreadGetDispID, ZELThreadInvoke);
  ZELAddScriptClass(u"ZELSQLite", ZELDispatchForwardGetDispID, ZELSQLiteInvoke);
  ZELAddScriptClass(u"ZELINIFile", ZELDispatchForwardGetDispID, ZELINIFileInvoke);
  ZELRegisterDataClasses();
  ZELSetIBCInvoke(ZELIBCInvoke);
  ZELPlugInRegisterCloseAction();
  ZELRegisterFilePickers();
  ZELRegisterTrayFunctions();
  ZELRegisterMonitorClasses();
  ZELRegisterSystemServiceClass();
}
