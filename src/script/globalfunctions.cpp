#include "script/globalfunctions.h"

#include <cstring>
#include <string>

#include "base/heap.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/variants.h"
#include "browser/renderer.h"
#include "browser/scriptclasses.h"
#include "browser/siteservices.h"
#include "browser/wbfunctions.h"
#include "script/application.h"
#include "windows/windowfunctions.h"

namespace {

bool Named(const WCHAR* name, const char* text) {
  if (!name) return false;
  for (; *text; ++name, ++text) {
    if (*name != static_cast<WCHAR>(*text)) return false;
  }
  return *name == 0;
}

bool NamedNoCase(const WCHAR* name, const char* lower) {
  if (!name) return false;
  for (; *lower; ++name, ++lower) {
    const WCHAR c = (*name >= u'A' && *name <= u'Z') ? static_cast<WCHAR>(*name + 32) : *name;
    if (c != static_cast<WCHAR>(*lower)) return false;
  }
  return *name == 0;
}

// The tables chained behind the object's own functions, in the order they are asked.
HRESULT WebBrowserTable(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller) {
  return ZELCCInvokeWebBrowser(object, id, lcid, flags, params, result, excep, caller, nullptr);
}

constexpr ZELInvokeProc kChain[] = {ZELCCInvokeApplication, WebBrowserTable, ZELCCInvokeWindows};

HRESULT GetVersion(DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
  JSARRAY array;
  JSArrayInit(&array);
  for (ULONG value : {0u, 4u, 0u, 10u, 2u, 5u, 0u}) JSArrayPushUInt(&array, value);
  if (result) JSArrayToSafeArrayOut(result, &array);
  JSArrayDestroy(&array);
  return S_OK;
}

// ZELLog and ZELAppendToLog: one log line marked as coming from script; the text is never read as
// a format.
HRESULT Log(DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  char* text = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
  if (!text) return ZELSetVariantInt(result, ZELERROR_GENERALFAILURE), S_OK;
  std::string line(1, static_cast<char>(0xFF));
  line += text;
  HeapFreeExt(text);
  ZELTraceLine(line.c_str());
  ZELSetVariantInt(result, ZELERROR_NOERROR);
  return S_OK;
}

struct OwnFunction {
  const WCHAR* name;
  DISPID id;
  HRESULT (*run)(DISPPARAMS* params, VARIANT* result);
};

// This routine's functions, in registration order (the other core functions join with their tables).
constexpr OwnFunction kOwn[] = {
    {u"ZELAppendToLog", 1055, Log},
    {u"ZELLog", 1060, Log},
};

// The page asks for the behavior "ZELBase" (the core script's element): pages of the program's own
// mode then get the script classes and constants. The element-behavior factory of the behaviors
// library answers the other names; until it exists they have no behavior.
HRESULT FindBehavior(const ZELContainerPtr& container, BSTR name, BSTR, IElementBehaviorSite*,
                     IElementBehavior** behavior) {
  if (behavior) *behavior = nullptr;
  if (name && NamedNoCase(name, "zelbase") && container.IsSet() && (container->flags & WB_ALLOWSZEL))
    ZELRegisterScriptClasses(ZELGetBaseContainer(container->window));
  return E_NOTIMPL;
}

// The window and container option flags page script passes to ZELNewWindow, in registration
// order; two names end in a blank, as pages have always written them.
constexpr ZELScriptConstant kWindowOptionConstants[] = {
    {u"WB_MODAL", 0x1, nullptr},
    {u"WB_VISIBLE", 0x2, nullptr},
    {u"WB_ALLOWSRENAVIGATION", 0x4, nullptr},
    {u"WB_USESPLASH", 0x8, nullptr},
    {u"WB_CENTERONDESKTOP", 0x10, nullptr},
    {u"WB_SIZERELATIVETOCONTAINER", 0x20, nullptr},
    {u"WB_ZELLOADERWINDOW", 0x80, nullptr},
    {u"WB_DONTMOVEFRAME", 0x100, nullptr},
    {u"WB_ALLOWSSCROLLBAR", 0x400, nullptr},
    {u"WB_ROOTWINDOW", 0x800, nullptr},
    {u"WB_ALLOWSMINIMIZE", 0x1000, nullptr},
    {u"WB_ALLOWSMAXIMIZE", 0x2000, nullptr},
    {u"WB_ASYNC", 0x4000, nullptr},
    {u"WB_ALLOWSFULLSCREEN", 0x8000, nullptr},
    {u"WB_ALLOWSRESIZEGRIP", 0x10000, nullptr},
    {u"WB_DENYCLOSE", 0x20000, nullptr},
    {u"WB_SEPARATEDTHREAD", 0x80000, nullptr},
    {u"WB_ALLOWSZEL", 0x100000, nullptr},
    {u"WB_EXCLUSIVE", 0x200000, nullptr},
    {u"WB_ALLOWSTITLEICON", 0x800000, nullptr},
    {u"WB_WAITRENDERCOMPLETE", 0x1000000, nullptr},
    {u"WB_SYSTEMAPPWINDOW", 0x2000000, nullptr},
    {u"WB_MAINWINDOW", 0x4000000, nullptr},
    {u"WB_USEADDRESSASCODE ", 0x8000000, nullptr},
    {u"WB_TRACKCHILDREN ", 0x10000000, nullptr},
    {u"WB_ALWAYSHIDDEN", 0x40000000, nullptr},
    {u"WB_TOPWINDOW", static_cast<LONG>(0x80000000u), nullptr},
    {u"WB_STARTMAXIMIZED", 0x40000, nullptr},
    {u"WB_STARTMINIMIZED", 0x400000, nullptr},
};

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
  if (ZELContainerRef container = ZELGetBaseContainer(object->owner); container && !(container->Flags() & WB_ALLOWSZEL)) {
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  return ZELDispatchGetDispID(object, name, id);
}

HRESULT ZELCCInvokeCore(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller) {
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_UNKNOWNINTERFACE;
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) {
    // The create call registers the names of the chained tables, then this routine's own.
    if (object->callState == ZELCALL_CREATE) {
      for (ZELInvokeProc table : kChain) table(object, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      for (const OwnFunction& f : kOwn) ZELDispatchAddMember(f.name, object, f.id, ZELMEMBER_METHOD);
    }
    return S_OK;
  }
  if (!ZELGetBaseContainer(object->owner)) return DISP_E_MEMBERNOTFOUND;
  if (id == DISPID_ZELGETVERSION) {
    if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
    if (flags & DISPATCH_METHOD) return GetVersion(params, result);
  }
  for (const OwnFunction& f : kOwn) {
    if (f.id == id && (flags & DISPATCH_METHOD)) return f.run(params, result);
  }
  for (ZELInvokeProc table : kChain) {
    const HRESULT hr = table(object, id, lcid, flags, params, result, excep, caller);
    if (hr != DISP_E_MEMBERNOTFOUND) return hr;
  }
  return DISP_E_MEMBERNOTFOUND;
}

void ZELRegisterGlobalFunctions() {
  ZELSetGlobalFunctionsClass(ZELCCGetDispID, ZELCCInvokeCore);
  ZELSetBehaviorFinder(FindBehavior);
  ZELAddScriptConstants(kWindowOptionConstants, sizeof kWindowOptionConstants / sizeof kWindowOptionConstants[0]);
}
