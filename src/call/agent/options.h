// OPTIONS: sent on behalf of page script to the account's own address (its 2xx reaches the page as
// "ZELOnSIPOptions"), and answered 200 with a fresh To tag when a peer asks (the capabilities are the
// ones the response builder writes into every answer to OPTIONS).
#pragma once

#include <platform/types.h>

#include "call/agent/transfer.h"
#include "sip/transaction.h"

// Sends the OPTIONS T: the send result, 0 for an invalid T, the error event's result (932) when T
// cannot start.
BOOL SIPOPTIONSSendRequest(const SIPTransactionPtr& transaction);
// An OPTIONS of a peer (the router's handler); 1.
BOOL SIPOPTIONSProccessRequest(const SIPTransactionPtr& transaction);
// The 2xx to our OPTIONS: "ZELOnSIPOptions", then the end event; 1.
BOOL SIPOPTIONSProccess200Response(const SIPTransactionPtr& message, const SIPTransactionPtr& transaction);

// The native steps of the ZELSIP member SendOptionsRequest: a new transaction based on T sends the
// OPTIONS. Codes: 0 sent (with the new transaction); 2 nothing sent; 502 T is gone.
SIPMemberResult SIPMemberSendOptionsRequest(const SIPTransactionPtr& transaction);
