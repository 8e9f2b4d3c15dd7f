// Matching a received message to the active transaction it belongs to: by branch when the top Via
// carries the magic cookie, by the older field comparison otherwise.
#pragma once

#include <platform/types.h>

#include "sip/transaction.h"

// Top Vias equal: protocol and sent-by (no case), and M's branch "0" or the branches equal (no case).
BOOL SIPViaEqual(const SIPVia* request, const SIPVia* message);
BOOL SIPURIEqual(const SIPAddress* a, const SIPAddress* b);
// Either tag empty, or both equal exactly.
BOOL SIPTagMatches(const char* a, const char* b);
BOOL SIPTextEqual(const char* a, const char* b);

// The active transaction the message belongs to, or a copy of the message's own pointer when none
// does (test the result with SIPIsOtherTransaction). exactAck: an ACK is matched by CSeq number
// instead of branch (the ACK of a 2xx); cancelTarget: a CANCEL matches the request it cancels
// instead of an earlier CANCEL. An ACK or CANCEL never matches a transaction of another call; a
// request matches only a server transaction, a response only a client transaction. Candidates are
// looked up by branch (or, where the comparison does without it, by Call-ID), so the cost does not
// grow with the number of listed transactions; of several that match, the oldest listed wins.
SIPTransactionPtr SIPFindMatchingTransaction(const SIPTransactionPtr& message, INT32 exactAck, INT32 cancelTarget);

// A request without a To tag that has the Call-ID, From tag and CSeq (number and method) of a listed
// server transaction but matches none (another top Via branch or sent-by): the same request reached
// us again by another path while the first is in progress, a merged request to be answered 482 (RFC
// 3261 8.2.2.2). 0 otherwise, and always for ACK and CANCEL, which name the request they belong to.
// Candidates are looked up by Call-ID.
BOOL SIPIsMergedRequest(const SIPTransactionPtr& request);

// For tests: with the check on, every look-up is made a second time by walking all listed
// transactions, and an answer of the index that differs is logged and counted.
void SIPSetMatchingSelfCheck(BOOL on);
LONG SIPMatchingSelfCheckFailures();
