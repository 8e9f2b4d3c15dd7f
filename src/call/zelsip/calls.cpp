// The call-control members of a ZELSIP object.
#include "call/zelsip/calls.h"

HRESULT ZELSIPInvokeCloseTransaction(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeDestroyTransaction(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeStartListener(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeStopListener(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeInvite(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeAcceptInvite(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeRefuseInvite(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeCancelInvite(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeFinalizeSession(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeRedirectInvite(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeTransfer(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeSendDTMF(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeSendOptionsRequest(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeUpdateConnectionIfNeeded(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
HRESULT ZELSIPInvokeProxyLocalPort(ZELSIPCall&) {
  return DISP_E_MEMBERNOTFOUND;
}
