// Completed non-INVITE server transactions over UDP, kept small until their Timer J. In COMPLETED
// such a transaction only absorbs retransmissions of its request by sending its final response
// again (RFC 3261 17.2.2), so it keeps only what that needs: the key its request is matched by (top
// branch, sent-by and method, RFC 3261 17.2.3) and the response as it was sent, a few hundred bytes
// in one heap block. The full record is released at once instead of 32 s later. All entries wait
// the same 64*T1, so they expire in the order they were kept: one timer of the timer service runs
// the oldest out, whatever the number kept.
//
// Only transactions that nothing else observes are kept this way: no page script holds them, their
// request carried the RFC 3261 branch, and their method leaves nothing behind at its end (OPTIONS,
// BYE, CANCEL). An INVITE answered 2xx leaves its key alone, with no answer, when it goes from the
// list before its Timer L (below).
//
// The client side keeps the ACK of each 2xx of our INVITEs the same 64*T1: the far end sends its 2xx
// again until an ACK reaches it, and our INVITE's transaction may be gone by then (its Timer D, zero
// over TCP, or the call ended), so the retransmission would match nothing.
#pragma once

#include <platform/types.h>

#include "sip/transaction.h"

// SIPCanKeepCompletedAnswer: 1 when the server transaction, entering COMPLETED, may hand over to a
//   kept answer (see above; a timer service must be installed and a final response sent); 0
//   otherwise. Called under the global SIP lock.
// SIPKeepCompletedAnswer: keeps the key and the last response sent by the transaction until Timer J
//   (32 s); 1 when kept, 0 when the transaction has no key or sent text.
// SIPKeepAnsweredInvite: an INVITE server transaction that answered 2xx and leaves the active list
//   while its Timer L runs (its ACK came, or its call ended first) keeps the key of its INVITE for
//   64*T1 without an answer: a retransmission of that INVITE read late (a proxy sends it again until
//   it hears from us, and a loaded machine may read it after the ACK) is absorbed (RFC 3261 17.2.1 as
//   RFC 6026 amends it) instead of being taken for a new call; so is one that answered 300-699 (the
//   confirmed state of RFC 3261 17.2.1 absorbs what comes after the ACK). 1 when kept; 0 for another type, over
//   TCP (nothing is sent again), without a timer service or without an RFC 3261 branch.
// SIPAbsorbRetransmission: when the received request matches a kept answer, sends that answer again
//   (on the request's own record, as any answer of the routing goes; nothing for an answered INVITE)
//   and returns 1; 0 otherwise.
// SIPExpireKeptAnswers: drops the answers whose Timer J has run out and re-arms the timer for the
//   next one; once all are gone after a flood, free memory goes back to the system.
// SIPKeptAnswerCount: the answers kept now.
// SIPKeepAckOf2xx: keeps the ACK just sent for a 2xx of our INVITE for 64*T1, filed under the
//   INVITE's branch and the dialog's To tag (the ACK's own); `ack` is the ACK's record as it was sent.
//   A later ACK of the same 2xx, the same request, files nothing new. 1 when kept (or kept already).
// SIPKeepEndedInvite: an INVITE of ours that opened a call (not a re-INVITE) and leaves the active
//   list before a 2xx of it was acknowledged (its calling time-out, its CANCEL's, a refusal) keeps
//   its text for 64*T1 under its branch: a 2xx the far end sent as the call ended there still gets
//   its ACK, and the call it made is ended with a BYE (RFC 3261 13.2.2.4). 1 when kept.
// SIPTakeEndedInvite: the INVITE kept for the received 2xx, parsed again from its text on its
//   account, and forgotten (the ACK then sent is kept for the 2xx's copies); empty when none.
// SIPAnswerRetransmitted2xx: when the received 2xx of an INVITE matches a kept ACK, sends that same
//   ACK again and returns 1 (RFC 3261 13.2.2.4; RFC 6026 keeps the transaction "Accepted" for this),
//   whether the INVITE's transaction is gone or its dialog is; 0 otherwise.
BOOL SIPCanKeepCompletedAnswer(const SIPTransaction* transaction);
BOOL SIPKeepCompletedAnswer(const SIPTransactionPtr& transaction);
BOOL SIPKeepAnsweredInvite(const SIPTransaction* transaction);
BOOL SIPAbsorbRetransmission(const SIPTransactionPtr& message);
void SIPExpireKeptAnswers();
LONG SIPKeptAnswerCount();
BOOL SIPKeepAckOf2xx(const SIPTransactionPtr& ack, const char* inviteBranch);
BOOL SIPAnswerRetransmitted2xx(const SIPTransactionPtr& response);
BOOL SIPKeepEndedInvite(const SIPTransactionPtr& invite);
SIPTransactionPtr SIPTakeEndedInvite(const SIPTransactionPtr& response);
