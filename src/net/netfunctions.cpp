#include "net/netfunctions.h"

#include "browser/basecontainer.h"
#include "browser/ibcobject.h"
#include "browser/renderer.h"
#include "net/ldapcontacts.h"
#include "net/smtp.h"

HRESULT ZELCCInvokeMail(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO*, IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) {
    ZELDispatchAddMember(u"ZELSendEMail", object, kDispIdSendEMail, ZELMEMBER_METHOD);
    return S_OK;
  }
  if (object->callState & ZELCALL_DESTROY) return S_OK;
  if (id != kDispIdSendEMail || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!ZELGetBaseContainerPtr(object->owner).IsSet()) return DISP_E_MEMBERNOTFOUND;
  if (result) VariantClear(result);
  return ZELSendEMail(params, result);
}

HRESULT ZELIBCInvokeContacts(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) {
    ZELDispatchAddMember(u"QueryLDAPContacts", object, kDispIdQueryLDAPContacts, ZELMEMBER_METHOD);
    return S_OK;
  }
  if (object->callState & ZELCALL_DESTROY) return S_OK;
  if (id != kDispIdQueryLDAPContacts) return DISP_E_MEMBERNOTFOUND;
  if (result) VariantClear(result);
  const ZELContainerPtr container = ZELIBCObjectContainer(object);
  if (!container.IsSet()) return DISP_E_EXCEPTION;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  return QueryLDAPContacts(params, result);
}

void ZELNetRegisterScriptFunctions() {
  ZELAddGlobalFunctionTable(ZELCCInvokeMail);
  ZELAddIBCInvokeTable(ZELIBCInvokeContacts);
}
