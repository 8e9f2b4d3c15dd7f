// The call-control members of a ZELSIP object: listener, calls, transfer, DTMF, OPTIONS and the
// end of transactions. The Invoke frame (zelsip.cpp) calls each with DISPATCH_METHOD and the
// argument count of the member table checked, also when the object's transaction is gone (each
// member answers that case itself), and returns what it returns.
#pragma once

#include <platform/types.h>

#include "call/zelsip/zelsip.h"

HRESULT ZELSIPInvokeCloseTransaction(ZELSIPCall& call);
HRESULT ZELSIPInvokeDestroyTransaction(ZELSIPCall& call);
HRESULT ZELSIPInvokeStartListener(ZELSIPCall& call);
HRESULT ZELSIPInvokeStopListener(ZELSIPCall& call);
HRESULT ZELSIPInvokeInvite(ZELSIPCall& call);
HRESULT ZELSIPInvokeAcceptInvite(ZELSIPCall& call);
HRESULT ZELSIPInvokeRefuseInvite(ZELSIPCall& call);
HRESULT ZELSIPInvokeCancelInvite(ZELSIPCall& call);
HRESULT ZELSIPInvokeFinalizeSession(ZELSIPCall& call);
HRESULT ZELSIPInvokeRedirectInvite(ZELSIPCall& call);
HRESULT ZELSIPInvokeTransfer(ZELSIPCall& call);
HRESULT ZELSIPInvokeSendDTMF(ZELSIPCall& call);
HRESULT ZELSIPInvokeSendOptionsRequest(ZELSIPCall& call);
HRESULT ZELSIPInvokeUpdateConnectionIfNeeded(ZELSIPCall& call);
HRESULT ZELSIPInvokeProxyLocalPort(ZELSIPCall& call);
