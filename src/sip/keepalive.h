// Keep-alive of a registered account: the REGISTER is refreshed before it expires, the
// registration is declared lost when it expired, and a small ping keeps the NAT binding towards
// the server open.
#pragma once

#include <platform/types.h>

#include <string>

#include "sip/transaction.h"

struct SIPKeepAliveState {
  DWORD LastRegister;  // GetTickCount of the last REGISTER sent
  DWORD LastPingPass;  // GetTickCount of the last ping pass
};

// One pass at `now` (GetTickCount); false when the thread is to leave.
bool SIPKeepAlivePass(const SIPTransactionPtr& transaction, SIPKeepAliveState* state, DWORD now);
// The thread body: passes every 250 ms until the transaction ends or its registration expired.
DWORD SIPKeepAlive(const SIPTransactionPtr& transaction);

// The address and port the server saw, from the top Via of a parsed answer.
BOOL SIPGetReceivedAddress(const SIPTransaction* message, std::string* address, INT32* port);
