// Start-up of the SIP user agent: the transport reaches the agent only through the hook records it
// declares (routing handlers, transaction-timer hooks, SIPHooks, listener hooks, the error-event
// sink, the dialog lookup of trace records). SIPUserAgentInstall fills them; requests the agent
// does not answer itself (OPTIONS, SUBSCRIBE, NOTIFY, REFER) and the 2xx of the requests it does
// not send go to handlers that other parts of the user agent register here.
#pragma once

#include <platform/types.h>

#include "sip/transaction.h"

// A received request of one method (the message's transaction and its body).
using SIPRequestHandler = void (*)(const SIPTransactionPtr& message, const char* body);
// A 2xx answer to a request of ours of one Type (our transaction, the answer).
using SIPSuccessHandler = void (*)(const SIPTransactionPtr& transaction, const SIPTransactionPtr& message);

// Fills the transport's hooks with the user agent (the SIPHooks entries it does not own are kept).
void SIPUserAgentInstall();
// Empties what SIPUserAgentInstall filled and waits (at most `waitMs`) for the keep-alive threads
// of ended accounts to leave; false when one still runs.
BOOL SIPUserAgentUninstall(DWORD waitMs);

// Handlers of the requests and answers the agent leaves to others (null removes one). Without a
// request handler a request goes unanswered; without a success handler the answer completes the
// transaction.
void SIPSetRequestHandler(INT32 method, SIPRequestHandler handler);
void SIPSetSuccessHandler(INT32 type, SIPSuccessHandler handler);
