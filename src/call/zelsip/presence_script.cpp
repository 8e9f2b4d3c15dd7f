/*
 * Gives page script one global function that starts or ends a presence subscription. The same
 * handler serves two phases: a create call adds the name to the global object, and later method
 * calls convert three arguments, forward them and put the integer answer into the result.
 * Registration at start-up joins the handler to the global function tables.
 */
#include "call/zelsip/presence_script.h"

#include "base/heap.h"
#include "base/variants.h"
#include "browser/container.h"
#include "browser/dispatchex.h"
#include "browser/renderer.h"
#include "call/agent/presence.h"

HRESULT ZELCCInvokeSIPPresence(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) {
    ZELDispatchAddMember(u"ZELSIPPresenceSubscribe", object, ZELSIPID_PRESENCESUBSCRIBE, ZELMEMBER_METHOD);
    return S_OK;
  }
  if (object->callState & ZELCALL_DESTROY) return S_OK;
  if (id != ZELSIPID_PRESENCESUBSCRIBE || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!ZELGetBaseContainer(object->owner)) return DISP_E_MEMBERNOTFOUND;
  if (ZELArgumentCount(params) != 3) return DISP_E_BADPARAMCOUNT;
  char* address = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
  const BOOL keep = VariantToBool(*ZELArgument(params, 1));
  const BOOL subscribe = VariantToBool(*ZELArgument(params, 2));
  // A conversion that yields null goes on as empty text, so the callee gets a real string.
  const INT32 code = ZELSIPPresenceSubscribe(address != nullptr ? address : "", keep, subscribe);
  HeapFreeExt(address);
  if (result) {
    VariantClear(result);
    VariantFromInt(result, code);
  }
  return S_OK;
}

void ZELSIPRegisterPresenceFunction() {
  ZELAddGlobalFunctionTable(ZELCCInvokeSIPPresence);
}
