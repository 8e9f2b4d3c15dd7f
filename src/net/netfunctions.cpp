/*
 * Serves script calls by name through two invoke functions, one joined to the global functions and
 * one to the container objects. Each invoke function first answers the create and destroy states
 * of its object, then filters by id, call flags and container, and hands accepted calls to the
 * function that does the work. ZELNetRegisterScriptFunctions has to run before either can be
 * reached through the tables it adds to.
 */
#include "net/netfunctions.h"

#include <cstring>

#include "base/heap.h"
#include "base/jsarray.h"
#include "base/resultcodes.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/ibcobject.h"
#include "browser/renderer.h"
#include "net/httptext.h"
#include "net/ldapcontacts.h"
#include "net/smtp.h"

namespace {

// The typed address is completed within 260 more characters.
HRESULT AdjustURLString(DISPPARAMS* params, VARIANT* result) {
  if (ZELArgumentCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  JSARRAY answer;
  JSArrayInit(&answer);
  // The failure code goes in first, so a null text or a failed completion leaves a one-element
  // array. Success overwrites that element and appends the address after it.
  JSArrayPushUInt(&answer, ZELERROR_GENERALFAILURE);
  char* text = VariantToAnsiAlloc(*ZELArgument(params, 0), 260);
  if (text) {
    // The 261 is the 260 spare characters requested above plus the terminator: a 10-character
    // address gives a capacity of 271.
    const size_t capacity = std::strlen(text) + 261;
    if (CompleteTypedURL(text, capacity, static_cast<DWORD>(VariantToInt(*ZELArgument(params, 1))))) {
      ZELSetResultCode(&answer, ZELERROR_NOERROR);
      JSArrayPushString(&answer, text);
    }
    HeapFreeExt(text);
  }
  if (result) JSArrayToSafeArrayOut(result, &answer);
  JSArrayDestroy(&answer);
  return S_OK;
}

}  // namespace

HRESULT ZELCCInvokeMail(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO*, IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) {
    ZELDispatchAddMember(u"ZELSendEMail", object, kDispIdSendEMail, ZELMEMBER_METHOD);
    ZELDispatchAddMember(u"ZELAdjustURLString", object, kDispIdAdjustURLString, ZELMEMBER_METHOD);
    return S_OK;
  }
  if (object->callState & ZELCALL_DESTROY) return S_OK;
  if ((id != kDispIdSendEMail && id != kDispIdAdjustURLString) || !(flags & DISPATCH_METHOD))
    return DISP_E_MEMBERNOTFOUND;
  if (!ZELGetBaseContainerPtr(object->owner).IsSet()) return DISP_E_MEMBERNOTFOUND;
  // Cleared only once the call is accepted; the refusals above leave the result untouched.
  if (result) VariantClear(result);
  return id == kDispIdAdjustURLString ? AdjustURLString(params, result) : ZELSendEMail(params, result);
}

HRESULT ZELIBCInvokeContacts(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO*, IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) {
    ZELDispatchAddMember(u"QueryLDAPContacts", object, kDispIdQueryLDAPContacts, ZELMEMBER_METHOD);
    return S_OK;
  }
  if (object->callState & ZELCALL_DESTROY) return S_OK;
  if (id != kDispIdQueryLDAPContacts) return DISP_E_MEMBERNOTFOUND;
  if (result) VariantClear(result);
  const ZELContainerPtr container = ZELIBCObjectContainer(object);
  if (!container.IsSet()) return DISP_E_EXCEPTION;
  // Tested after the container, so a property read on an object whose container is gone gets
  // DISP_E_EXCEPTION.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  return QueryLDAPContacts(params, result);
}

void ZELNetRegisterScriptFunctions() {
  ZELAddGlobalFunctionTable(ZELCCInvokeMail);
  ZELAddIBCInvokeTable(ZELIBCInvokeContacts);
}
