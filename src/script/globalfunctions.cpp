#include "script/globalfunctions.h"

#include <cstring>

#include "base/jsarray.h"
#include "browser/renderer.h"
#include "browser/wbfunctions.h"
#include "script/application.h"

namespace {

bool Named(const WCHAR* name, const char* text) {
  if (!name) return false;
  for (; *text; ++name, ++text) {
    if (*name != static_cast<WCHAR>(*text)) return false;
  }
  return *name == 0;
}

// The tables chained behind the object's own functions, in the order they are asked.
HRESULT WebBrowserTable(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller) {
  return ZELCCInvokeWebBrowser(object, id, lcid, flags, params, result, excep, caller, nullptr);
}

constexpr ZELInvokeProc kChain[] = {ZELCCInvokeApplication, WebBrowserTable};

HRESULT GetVersion(DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
  JSARRAY array;
  JSArrayInit(&array);
  for (ULONG value : {0u, 4u, 0u, 10u, 2u, 5u, 0u}) JSArrayPushUInt(&array, value);
  if (result) JSArrayToSafeArrayOut(result, &array);
  JSArrayDestroy(&array);
  return S_OK;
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
    }
    return S_OK;
  }
  if (!ZELGetBaseContainer(object->owner)) return DISP_E_MEMBERNOTFOUND;
  if (id == DISPID_ZELGETVERSION) {
    if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
    if (flags & DISPATCH_METHOD) return GetVersion(params, result);
  }
  for (ZELInvokeProc table : kChain) {
    const HRESULT hr = table(object, id, lcid, flags, params, result, excep, caller);
    if (hr != DISP_E_MEMBERNOTFOUND) return hr;
  }
  return DISP_E_MEMBERNOTFOUND;
}

void ZELRegisterGlobalFunctions() {
  ZELSetGlobalFunctionsClass(ZELCCGetDispID, ZELCCInvokeCore);
}
