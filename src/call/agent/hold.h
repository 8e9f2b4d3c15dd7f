// Hold and resume of a call from this side: a re-INVITE whose SDP says "a=sendonly" (hold) or
// "a=sendrecv" (resume), the local hold flag, the channel's hold state and "ZELOnSIPHoldChange".
// While the call cannot take a re-INVITE (not answered yet, or another INVITE of its dialog
// pending) a 500-ms retry timer asks again; a newer opposite request only cancels it.
#pragma once

#include <platform/types.h>

#include "sip/services.h"
#include "sip/transaction.h"

inline constexpr DWORD SIP_HOLD_RETRY_MS = 500;

// `timer` is the retry timer the call runs under, or null for a new request. 1 when the request
// was handled (sent, applied locally, unnecessary or superseded); 0 when T is invalid or ended,
// when the retry timer was cancelled, or when a retry timer was armed.
BOOL SIPPutOnHold(const SIPTransactionPtr& transaction, INT32 hold, SIPTIMER* timer);
// Sends a challenged re-INVITE again with credentials (the transport's resend after 401 or 407).
BOOL SIPResendReINVITE(const SIPTransactionPtr& reinvite);
// True when a transaction up T's base chain is held either way.
BOOL SIPIsBaseChainOnHold(const SIPTransactionPtr& transaction);
