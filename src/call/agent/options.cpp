/*
 * Carries OPTIONS in both directions. For page script, a new transaction is derived from the given
 * one, then numbered, built and sent; its 2xx later completes it and raises the end event. A
 * peer's request is answered and completed within a single call.
 */
#include "call/agent/options.h"

#include "call/agent/agent_internal.h"
#include "call/agent/dialog.h"
#include "call/agent/events.h"
#include "call/agent/members.h"
#include "call/agent/registration.h"
#include "sip/builder.h"
#include "sip/matching.h"
#include "sip/send.h"

BOOL SIPOPTIONSSendRequest(const SIPTransactionPtr& transaction) {
  if (!SIPIsValidTransaction(transaction)) return 0;
  sipagent::ListOwnRequest(SIP_TYPE_OPTIONS_CLIENT, transaction, SIPTransactionPtr(), SIPTransactionPtr());
  if (!SIPSetTransactionState(transaction, SIP_STATE_CALLING)) {
    return SIPInvokeErrorEvent(transaction, SIP_ERROR_REQUEST_NOT_STARTED, 0);
  }
  // Raised before the buffer is built, so a transaction that holds 4 goes out as 5.
  ++transaction->CSeqNumber;
  SIPBuildTargetURI(transaction.get(), nullptr);
  if (!SIPPrepareRequestBuffer("OPTIONS", nullptr, nullptr, transaction).IsSet()) return 0;
  sipagent::KeepSentRequest(transaction);
  return SendSIPMessage(transaction, 0);
}

BOOL SIPOPTIONSProccessRequest(const SIPTransactionPtr& transaction) {
  const SIPTransactionPtr& t = transaction;
  if (!t.IsSet() || sipagent::Retransmitted(t)) return 1;
  sipagent::ListReceivedRequest(SIP_TYPE_OPTIONS_SERVER, t, SIPTransactionPtr());
  if (!SIPSetTransactionState(t, SIP_STATE_TRYING)) return 1;
  // The tag has to be in place before the answer is built from this transaction.
  SIPGenerateTag(t->To.Tag, sizeof t->To.Tag);
  sipagent::Answer(200, t);
  SIPSetTransactionState(t, SIP_STATE_COMPLETED);
  return 1;
}

BOOL SIPOPTIONSProccess200Response(const SIPTransactionPtr&, const SIPTransactionPtr& transaction) {
  // A refused state change skips only the page's event; the end reason and end event still follow.
  if (SIPSetTransactionState(transaction, SIP_STATE_COMPLETED)) {
    SIPInvokeEvent(transaction, "ZELOnSIPOptions", 1, {}, 0x201);
  }
  SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, transaction);
  ZELInvokeSIPDestroyTransactionEvent(transaction, nullptr);
  return 1;
}

SIPMemberResult SIPMemberSendOptionsRequest(const SIPTransactionPtr& transaction) {
  SIPMemberResult result{ZELERROR_GENERALFAILURE, SIPTransactionPtr()};
  if (!SIPIsValidTransaction(transaction)) {
    result.code = ZELERROR_NOTAPPLICABLE;
    return result;
  }
  SIPTransactionPtr options = SIPCreateTransaction(transaction, SIPTransactionPtr(), SIPTransactionPtr());
  if (!options.IsSet()) return result;
  sipagent::Store(options->UserHandled, 1);
  // A failed start returns the error event's result, 932, which is nonzero too, so only exactly 1
  // counts as sent.
  if (SIPOPTIONSSendRequest(options) == 1) {
    result.code = ZELERROR_NOERROR;
    result.transaction = options;
  }
  return result;
}
