// Events of the SIP user agent to the page that owns the account: the one routine every event goes
// through, the error event, the end event of a transaction, the disconnection events of an account
// and the question asked before a ringing outgoing call expires.
//
// The routine keeps the rules that need no page: an event of a transaction nobody took charge of,
// or an ordinary event of an account that does not listen, is dropped; an account reports one
// registration error per listener start. What passes goes to the delivery that the script layer
// installs (SIPSetEventDelivery), which runs the page's handler and returns its result. Without a
// delivery no page takes an event: the answer is ZELACTION_CANCEL, and an incoming call is refused.
#pragma once

#include <platform/types.h>

#include <string>
#include <vector>

#include "base/resultcodes.h"
#include "sip/transaction.h"

// Flags of an event, passed on to the delivery with 0x300 added.
inline constexpr DWORD SIP_EVENT_FORCED = 0x4;    // delivered while the account does not listen
inline constexpr DWORD SIP_EVENT_NO_TRACE = 0x10;  // no "SIP:Event" trace records

// One further argument of an event, after the transaction's object and the event code.
struct SIPEventArgument {
  enum Kind { Number, Unsigned, Boolean, Text, Call };
  Kind kind = Number;
  LONG number = 0;          // Number, Unsigned (as its bits) and Boolean (0 or 1)
  std::string text;         // Text
  SIPTransactionPtr call;   // Call: shown to the page as that transaction's script object
};
using SIPEventArguments = std::vector<SIPEventArgument>;

// Arguments of each kind, as the page sees them.
SIPEventArgument SIPEventNumber(LONG value);
SIPEventArgument SIPEventUnsigned(DWORD value);
SIPEventArgument SIPEventBoolean(BOOL value);
SIPEventArgument SIPEventText(const std::string& value);
SIPEventArgument SIPEventCall(const SIPTransactionPtr& call);

// Runs the handler `name` (without the "!") of the page that owns the transaction's account with
// the transaction, the code and the arguments, on that page's thread, and returns its result, or
// SIP_EVENT_NOT_DELIVERED when no page ran it (the page or its handler is gone, the application
// closes); the event's result is ZELACTION_CANCEL then.
inline constexpr INT32 SIP_EVENT_NOT_DELIVERED = -1;
using SIPEventDelivery = INT32 (*)(const SIPTransactionPtr& transaction, const char* name, DWORD code,
                                   const SIPEventArguments& arguments, DWORD flags);
// Installs the delivery (null: none, every event answers ZELACTION_CANCEL).
void SIPSetEventDelivery(SIPEventDelivery delivery);

// What the script layer knows of an account and a call: whether the account has an owner page
// (an event of an account without one is dropped, "[IGNORE NO IBC]"), and the engine error behind
// the last media failure of the call (shown in the event's trace record; 0 none). Null hooks: every
// account has an owner, no call has an error detail.
struct SIPEventOwnerHooks {
  BOOL (*HasOwner)(const SIPTransactionPtr& transaction);
  LONG (*ErrorDetail)(const SIPTransactionPtr& transaction);
};
void SIPSetEventOwnerHooks(const SIPEventOwnerHooks* hooks);

// Raises an event. A leading "!" in the name, or SIP_EVENT_FORCED, delivers it while the account
// does not listen. Returns the handler's result, ZELACTION_IGNORE when the event was dropped, or
// ZELACTION_CANCEL when no page took it.
INT32 SIPInvokeEvent(const SIPTransactionPtr& transaction, const char* name, DWORD code,
                     const SIPEventArguments& arguments, DWORD flags);
// Stores the code as the transaction's LastError (and as the account's registration error for a
// REGISTER) and raises "!ZELOnSIPError" with it; a transaction nobody took charge of is terminated
// instead. 1 when the page answered ZELACTION_CONTINUE or nobody took charge of the transaction.
BOOL SIPInvokeErrorEvent(const SIPTransactionPtr& transaction, INT32 code, DWORD flags);
// Raises the end event of a transaction ("ZELOnSIP" + method + reason, or `name`) and destroys the
// transaction unless the page's handler answered ZELACTION_CANCEL (an event no page ran still
// destroys it, so that nothing of the call outlives its page). While the call's media streams the event waits for
// the media to stop (it is raised again then). ZELACTION_IGNORE when the event was dropped or a
// second end event was asked for.
INT32 ZELInvokeSIPDestroyTransactionEvent(const SIPTransactionPtr& transaction, const char* name);
// The error, unregister and disconnect events of an account whose connection ends, then its end
// event; 1.
BOOL SIPSendDisconnectionEvents(const SIPTransactionPtr& transaction);
// The account's registration is over (it no longer listens, and a start waiting for it ends),
// then SIPSendDisconnectionEvents; 1. The time-out form is the same.
BOOL SIPCloseConnection(const SIPTransactionPtr& transaction);
BOOL SIPTimeoutCloseConnection(const SIPTransactionPtr& transaction);
// A final error to a BYE we sent: the BYE is refused and its call ends; 1.
BOOL SIPRefuseWithRelated(const SIPTransactionPtr& answer, const SIPTransactionPtr& ours);
// Asks the page whether a ringing outgoing call may expire: 0 when it answered ZELACTION_CANCEL
// (or nobody took the question), which keeps the call ringing for another calling time-out.
BOOL SIPAskTerminateExpiredCalling(const SIPTransactionPtr& transaction);
// 1 for a request received from the peer (odd Type, or none yet), 2 for one this side sent.
INT32 SIPEventSideCode(const SIPTransactionPtr& transaction);
