// The event routines as the tests raise them.
#pragma once

#include <platform/types.h>

#include "sip/transaction.h"

namespace eventtest {

inline constexpr INT32 kContinue = 8193;
inline constexpr INT32 kCancel = 8194;
inline constexpr INT32 kIgnore = 8195;
inline constexpr DWORD kForced = 0x4;
inline constexpr DWORD kNoTrace = 0x10;

void Install();
void Uninstall();
// The event with the further arguments "x" and 7.
INT32 Raise(const SIPTransactionPtr& transaction, const char* name, DWORD code, DWORD flags);
// The event with the further arguments (the object of `other`, true).
INT32 RaiseWithCall(const SIPTransactionPtr& transaction, const char* name, DWORD code,
                    const SIPTransactionPtr& other);
BOOL Error(const SIPTransactionPtr& transaction, INT32 code);
INT32 End(const SIPTransactionPtr& transaction);
// Gives the call its voice-engine channel and RTP ports on the real call media; the RTP port, 0
// on failure. RemoveCallMedia takes the call media out again.
int GiveCallPorts(const SIPTransactionPtr& call);
void RemoveCallMedia();
// Whether a UDP socket can bind the port on every address.
bool PortFree(int port);

}  // namespace eventtest
