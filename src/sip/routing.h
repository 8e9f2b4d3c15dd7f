// Incoming message routing: a received message is parsed, traced and handed to the handler of its
// method, answered automatically (400, 405, 501, 505), or matched to its client transaction and passed to
// the response handlers.
#pragma once

#include <platform/types.h>

#include "sip/transaction.h"

// The user agent's handlers; any may be left null (the message then goes nowhere).
struct SIPRoutingHandlers {
  // Requests by method (INVITE, ACK, CANCEL, BYE, OPTIONS, SUBSCRIBE, NOTIFY, REFER); body for NOTIFY.
  void (*Request)(INT32 method, const SIPTransactionPtr& message, const char* body);
  void (*Invite1xx)(INT32 status, const SIPTransactionPtr& transaction, const SIPTransactionPtr& message);
  // 2xx handlers by transaction Type (REGISTER, OPTIONS, INVITE, SUBSCRIBE, REFER clients).
  void (*Success)(INT32 type, const SIPTransactionPtr& transaction, const SIPTransactionPtr& message);
  void (*Final)(INT32 status, const SIPTransactionPtr& transaction, const SIPTransactionPtr& message);
  // 301 and 302: the redirect with its page-script event and the new INVITE.
  void (*Redirect)(INT32 status, const SIPTransactionPtr& transaction, const SIPTransactionPtr& message);
  // Acknowledges a final response to an INVITE (before the credentials resend).
  void (*SendACK)(const SIPTransactionPtr& transaction);
  void (*DestroyTransactionEvent)(const SIPTransactionPtr& transaction);
  // A 2xx of an INVITE of ours whose transaction ended before any 2xx (SIPTakeEndedInvite's record).
  void (*Late2xx)(const SIPTransactionPtr& invite, const SIPTransactionPtr& message);
};
void SIPSetRoutingHandlers(const SIPRoutingHandlers* handlers);

void SIPListenerProcessMessage(const char* header, const char* body, const char* address, INT32 port,
                               const SIPTransactionPtr& connection);
// The same for a message of the receive path: a body of any octets, and a request refused by the
// transport (its Refusal) answered with that status. Requests that lack Call-ID, CSeq, From or To,
// whose CSeq is malformed or names another method, or whose header holds a NUL are answered 400
// (with the CSeq as received, none when there was none); methods known but not served 405 (with
// Allow), methods not recognised 501; other versions 505. Responses with any of these faults, and
// ACKs, are dropped, as is a request without Via.
struct SIPReceivedMessage;
void SIPListenerProcessReceived(const SIPReceivedMessage& message, const SIPTransactionPtr& connection);

BOOL SIPBYEProccess200Response(const SIPTransactionPtr& transaction, const SIPTransactionPtr& message);
BOOL SIPCANCELProccess200Response(const SIPTransactionPtr& transaction, const SIPTransactionPtr& message);
BOOL SIPNOTIFYProccess200Response(const SIPTransactionPtr& transaction, const SIPTransactionPtr& message);
