// Calls this side places and ends: the INVITE, the answers to it (provisional, 200, redirection,
// every other final answer) and the ACK we send, the CANCEL and BYE, and the end of a call in
// whatever phase it is (refused while ringing here, cancelled while ringing there, hung up once
// answered), with the teardown of its media.
//
// A call cancelled before any provisional answer sends its CANCEL when the first provisional answer
// comes (a CANCEL must not overtake it, RFC 3261 9.1); a 2xx that crosses our CANCEL is
// acknowledged and the call is then ended with BYE, so the far end never keeps a call we dropped.
#pragma once

#include <platform/types.h>

#include "call/agent/dialog.h"
#include "sip/transaction.h"

// Program error codes of a call.
inline constexpr INT32 SIP_ERROR_CALL_NOT_CONTINUED = 933;  // the page did not let the call go on
inline constexpr INT32 SIP_ERROR_NO_COMMON_CODEC = 488;
inline constexpr INT32 SIP_ERROR_TRANSFER_NO_MEDIA = 934;  // the transferring call's media failed

// Sends the INVITE of the call T to `target` (unless `resend`: the same call again after a
// challenge, with a new CSeq and without a second "ZELOnSIPInvite"). The send result on success,
// the error event's result on a failure (932, 933), 0 for an invalid T.
BOOL SIPINVITESendRequest(const SIPAddress* target, BOOL resend, const SIPTransactionPtr& transaction);
// Sends the CANCEL of our INVITE I: the send result, 0 when nothing is sent now.
BOOL SIPCANCELSendRequest(const SIPTransactionPtr& invite);
// Sends the BYE of the call C: the send result, 0 when C is not valid or has no dialog.
BOOL SIPBYESendRequest(const SIPTransactionPtr& call);
// Ends the call T with `code` as the refusal of a ringing incoming call (below 300: 480); 1.
BOOL SIPFinalizeINVITE(INT32 code, const SIPTransactionPtr& transaction);

// Answers to our INVITE I carried by R (the router's handlers).
BOOL SIPINVITEProccessProvisionalResponse(INT32 code, const SIPTransactionPtr& response,
                                          const SIPTransactionPtr& invite);
BOOL SIPINVITEProccess200Response(const SIPTransactionPtr& response, const SIPTransactionPtr& invite);
// 301 and 302 to a new call: acknowledged, and a new call to the answer's Contact replaces it.
BOOL SIPINVITEProccessRedirect(INT32 code, const SIPTransactionPtr& response, const SIPTransactionPtr& invite);
// A 2xx of an INVITE of ours that ended before any 2xx (the INVITE as SIPTakeEndedInvite gives
// it): acknowledged in the dialog it made, which is ended at once with a BYE, no event raised.
void SIPINVITEProccessLate2xx(const SIPTransactionPtr& invite, const SIPTransactionPtr& response);
// Every other final answer to a request of ours; 1.
BOOL SIPProccessErrorResponse(INT32 code, const SIPTransactionPtr& response, const SIPTransactionPtr& ours);
BOOL SIPINVITEProccessErrorResponse(INT32 code, const SIPTransactionPtr& response, const SIPTransactionPtr& invite);
// Sends the ACK of our INVITE I: in the dialog for a 2xx, outside it (empty handle) for any other
// final answer. The send result, 0 when I is not valid.
BOOL SIPACKSendRequest(const SIPTransactionPtr& invite, const SIPDialogPtr& dialog);
// The transaction-end hook of the transport's time-outs: a ringing call of ours that expired sends
// its CANCEL first (the far end stops ringing) and ends when that is answered.
void SIPOnTransactionTimeout(const SIPTransactionPtr& transaction);
