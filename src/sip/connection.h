// SIP sockets and the connection table, and the identity text connections are compared by.
#pragma once

#include <platform/types.h>

#include <string>

#include "sip/transaction.h"

// "sip:user@host" of the From address at the root of the transaction that names the connection
// (a response: the transaction it matches; a server request: the fallback); "" when none.
std::string SIPGetConnectionUserAndDomain(const SIPTransactionPtr& transaction, const SIPTransactionPtr& fallback);
