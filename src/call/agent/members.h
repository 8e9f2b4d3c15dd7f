// The native steps of the call members of a ZELSIP object: Invite, AcceptInvite, RefuseInvite /
// CancelInvite / FinalizeSession and RedirectInvite, each over the object's transaction and
// returning the member's ZELERROR_* number. The script object adds the Invoke frame and the
// argument conversion.
#pragma once

#include <platform/types.h>

#include "base/resultcodes.h"
#include "sip/message.h"
#include "sip/transaction.h"

// The Request-URI of a call (or a blind transfer's target) from the URI text: parsed, a scheme
// required, and the reserved characters of the user part percent-escaped. 0 (logged) when the text
// does not parse or has no scheme.
BOOL SIPPrepareINVITERequestURI(const char* text, SIPAddress* address);

// Places the call T (a transaction based on the account) to the target URI text (at most 512
// characters): 0 sent; 107 the call's media could not be prepared; 2 the URI does not parse or has
// no scheme; 504 the INVITE did not go out.
INT32 SIPMemberInvite(const SIPTransactionPtr& transaction, const char* target);
// Answers the incoming call T with 200 and the SDP answer, and starts its media: 0; 501 (after
// answering 488) when T has no dialog; 107 no media; 2 no common codec or no SDP; 504 T cannot
// be accepted any more.
INT32 SIPMemberAcceptInvite(const SIPTransactionPtr& transaction);
// Refuses (with `code`, below 300: 480), cancels or hangs up the call T, whatever its phase: 0.
INT32 SIPMemberFinalizeSession(const SIPTransactionPtr& transaction, INT32 code);
// Answers the incoming call T with 302 to the contact URI text: 0 sent; 2 the URI does not parse
// or the answer was not sent; 504 T cannot be completed any more.
INT32 SIPMemberRedirectInvite(const SIPTransactionPtr& transaction, const char* contact);

// Sends an INFO with the content type and body in the dialog of the call; its transaction is based
// on the call (so the call's account answers a challenge and owns its events). The send result; 0
// without a dialog; the error event's result (932) when the INFO cannot start.
BOOL SIPINFOSendRequest(const SIPTransactionPtr& call, const char* contentType, const char* body);
