// Requests of the peer that the user agent answers: INVITE (a new call, a call that replaces
// another, a re-INVITE inside a call), and the ACK, BYE and CANCEL that follow. The routing hands
// each handler the transaction that carries the received request; that transaction becomes the
// server transaction (and, for a new INVITE, the call). Every handler runs on the thread that
// receives SIP messages and returns 1 when it handled the request, also with an error answer.
#pragma once

#include <platform/types.h>

#include "sip/transaction.h"

// 0 only when an INVITE with Replaces names no known dialog (after answering 481).
INT32 SIPINVITEProccessRequest(const SIPTransactionPtr& transaction);
BOOL SIPACKProccessRequest(const SIPTransactionPtr& transaction);
BOOL SIPBYEProccessRequest(const SIPTransactionPtr& transaction);
BOOL SIPCANCELProccessRequest(const SIPTransactionPtr& transaction);
