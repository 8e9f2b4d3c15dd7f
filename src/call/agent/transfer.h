// Call transfer in both roles. As transferor a REFER goes out in the call's dialog, blind (Refer-To
// names the target) or attended (Refer-To names the remote party of a second call, with a Replaces
// value for that call); its implicit "refer" subscription takes the transferee's NOTIFYs. As
// transferee a REFER received in an established call is answered 202, a new call goes to the
// Refer-To target carrying Replaces and Referred-By, and its progress goes back as message/sipfrag
// NOTIFYs.
#pragma once

#include <platform/types.h>

#include "call/agent/dialog.h"
#include "call/agent/subscription.h"
#include "sip/message.h"
#include "sip/transaction.h"

// Program error codes of a REFER.
inline constexpr INT32 SIP_ERROR_REPLACED_NOT_A_CALL = 930;  // neither a received nor a placed INVITE
inline constexpr INT32 SIP_ERROR_REPLACED_NO_DIALOG = 931;

// The implicit subscription of a REFER lasts this long unless a NOTIFY says otherwise.
inline constexpr INT32 SIP_REFER_SUBSCRIPTION_SECONDS = 60;

// Sends the REFER of the subscription: to `target` (blind), or naming the remote party of the
// call `replaced` with its Replaces value (attended). With `resend` (after a challenge) the first
// Refer-To stays and only the CSeq moves on. The send result; 0 for an invalid REFER; the error
// event's result for 930, 931 and 932.
BOOL SIPREFERSendRequest(const SIPAddress* target, BOOL resend, const SIPTransactionPtr& refer,
                         const SIPDialogPtr& dialog, const SIPSubscriptionPtr& subscription,
                         const SIPTransactionPtr& replaced);
// A REFER of a peer (the router's handler); 1.
BOOL SIPREFERProccessRequest(const SIPTransactionPtr& transaction);

// What a member that makes a transaction answers: its ZELERROR_* code and, on success, the new
// transaction (the script object appended to the member's result array).
struct SIPMemberResult {
  INT32 code;
  SIPTransactionPtr transaction;
};

// The native steps of the ZELSIP member Transfer on the established call `call`: blind to the
// target URI text (at most 128 characters) when `other` is not a valid call, else attended,
// replacing the call `other`. Codes: 0 sent (with the REFER transaction); 2 no dialog, a target
// that does not parse, or nothing sent; 202 a call not yet established; 107 no media; 307 the page
// did not take "ZELOnSIPTransfer".
SIPMemberResult SIPMemberTransfer(const SIPTransactionPtr& call, const char* target, const SIPTransactionPtr& other);

// The transfer steps of the call the transferee places (its transferTransaction is the REFER):
// the subscription of that transfer, and its end. SIPTransferReportFinal terminates the subscription
// ("noresource") with a last NOTIFY whose status line carries `code`, once: whichever path ends the
// transfer first (the call's answer, its error event, a failed send) sends it, the others find the
// subscription terminated and send nothing. 1 when this call ended it. SIPTransferCallFailed does
// it for the call's own subscription.
SIPSubscriptionPtr SIPTransferSubscription(const SIPTransactionPtr& call);
BOOL SIPTransferReportFinal(const SIPSubscriptionPtr& subscription, const SIPTransactionPtr& call, INT32 code);
BOOL SIPTransferCallFailed(const SIPTransactionPtr& call, INT32 code);
