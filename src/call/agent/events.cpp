/*
 * Raises the events that a page's handlers answer and ties the end of a transaction to the answer.
 * InvokeEvent is the common path: it drops what must not be reported, traces the rest and calls
 * the installed delivery. ZELInvokeSIPDestroyTransactionEvent chooses the name of the end event,
 * parks it on the transaction while media streams, and destroys the transaction unless a handler
 * cancels that. The disconnection functions work from flag bits and a result code in the account's
 * listener record and finish with that same end event.
 */
#include "call/agent/events.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "call/agent/agent_internal.h"
#include "call/agent/media_table.h"
#include "call/agent/transfer.h"
#include "sip/listener.h"
#include "sip/trace.h"

using sipagent::Load;

namespace {

// Single bits of the listener's event flags. SIPUpdateListenerEventFlags is given the bits to set
// and the bits to clear, and its result is tested as the flags before the change.
constexpr DWORD kListenerErrorReported = 8;
constexpr DWORD kListenerRegistered = 4;
constexpr DWORD kListenerRemote = 2;
constexpr DWORD kListenerLocal = 1;

std::atomic<SIPEventDelivery> g_delivery{nullptr};
// Only the pointer is kept, so the hooks must stay in place as long as they are installed.
// InvokeEvent loads it once per event and works with that one value throughout.
std::atomic<const SIPEventOwnerHooks*> g_ownerHooks{nullptr};

void TraceEvent(const SIPTransactionPtr& t, const std::string& name, const char* direction, DWORD result,
                INT32 code, LONG detail) {
  // Large enough for the longest case: InvokeEvent cuts names to 64 characters, and 7 + 64 + 14 +
  // 3 + 1 makes 89 characters for direction "OUT", plus the NUL.
  char mode[128];
  std::snprintf(mode, sizeof mode, "Label=\"%s\", Direction=\"%s\"", name.c_str(), direction);
  char message[48];
  // Code 5 with detail 12 reads "Code: 5/12"; without a detail it reads "Code: 5".
  if (detail != 0) {
    std::snprintf(message, sizeof message, "Code: %d/%d", code, static_cast<int>(detail));
  } else {
    std::snprintf(message, sizeof message, "Code: %d", code);
  }
  SIPWriteTraceRecord("SIP:Event", "", "", result, message, mode, "", 0, 0, t, SIPTransactionPtr());
}

// An INVITE made for a transfer shares its word with REFER, so the same page handlers serve both.
// Null makes the end event return early, without destroying the transaction.
const char* MethodWord(const SIPTransaction* t) {
  switch (SIPGetTransactionMethod(t)) {
    case SIP_METHOD_REGISTER:
      return "Register";
    case SIP_METHOD_INVITE:
      return Load(t->TransferCall) != 0 ? "Transfer" : "Invite";
    case SIP_METHOD_REFER:
      return "Transfer";
    case SIP_METHOD_NOTIFY:
      return "Notify";
    case SIP_METHOD_OPTIONS:
      return "Options";
    case SIP_METHOD_INFO:
      return "Info";
    case SIP_METHOD_SUBSCRIBE:
      return "Subscribe";
    case SIP_METHOD_MESSAGE:
      return "Message";
    default:
      return nullptr;
  }
}

// Null for a transaction that has no end reason yet, as for a reason without a word here; no end
// event can be named then.
const char* ReasonWord(DWORD reason) {
  switch (reason) {
    case SIP_END_REFUSED:
      return "Refused";
    case SIP_END_CANCELLED:
      return "Cancelled";
    case SIP_END_FINALIZED:
      return "Finalized";
    case SIP_END_REDIRECTED:
      return "Redirected";
    case SIP_END_EXPIRED:
      return "Expired";
    default:
      return nullptr;
  }
}

}  // namespace

SIPEventArgument SIPEventNumber(LONG value) {
  SIPEventArgument a;
  a.kind = SIPEventArgument::Number;
  a.number = value;
  return a;
}

SIPEventArgument SIPEventUnsigned(DWORD value) {
  SIPEventArgument a;
  a.kind = SIPEventArgument::Unsigned;
  // Keeps the bits rather than the value: 0xFFFFFFFF becomes -1 where LONG has 32 bits, and the
  // kind tells the reader to turn it back.
  a.number = static_cast<LONG>(value);
  return a;
}

SIPEventArgument SIPEventBoolean(BOOL value) {
  SIPEventArgument a;
  a.kind = SIPEventArgument::Boolean;
  a.number = value ? 1 : 0;
  return a;
}

SIPEventArgument SIPEventText(const std::string& value) {
  SIPEventArgument a;
  a.kind = SIPEventArgument::Text;
  a.text = value;
  return a;
}

SIPEventArgument SIPEventCall(const SIPTransactionPtr& call) {
  SIPEventArgument a;
  a.kind = SIPEventArgument::Call;
  a.call = call;
  return a;
}

// An event that has already loaded the old pointer still calls it, so the previous function must
// remain callable for a while after this returns.
void SIPSetEventDelivery(SIPEventDelivery delivery) {
  g_delivery.store(delivery);
}

void SIPSetEventOwnerHooks(const SIPEventOwnerHooks* hooks) {
  g_ownerHooks.store(hooks);
}

namespace {

// SIPInvokeEvent; `delivered` (may be null) tells whether a page ran the handler.
INT32 InvokeEvent(const SIPTransactionPtr& transaction, const char* name, DWORD code,
                  const SIPEventArguments& arguments, DWORD flags, bool* delivered) {
  // Cleared up front, so that each early return below reports an event no handler ran.
  if (delivered != nullptr) *delivered = false;
  // The cut counts a leading "!", which leaves 63 characters for such a name. A null name becomes
  // an empty one.
  std::string event = std::string(name != nullptr ? name : "").substr(0, 64);
  const DWORD id = SIPTraceId(transaction.get());
  // Validity comes first because the next checks ask about the transaction itself. An event
  // dropped here or below gives ZELACTION_IGNORE and leaves no trace record.
  if (!SIPIsValidTransaction(transaction)) {
    SIPLog("SIPInvokeEvent: %08X [IGNORE NOT ACTIVE] %s", id, event.c_str());
    return ZELACTION_IGNORE;
  }
  const SIPEventOwnerHooks* owner = g_ownerHooks.load();
  if (owner != nullptr && owner->HasOwner != nullptr && !owner->HasOwner(transaction)) {
    SIPLog("SIPInvokeEvent: %08X [IGNORE NO IBC] %s", id, event.c_str());
    return ZELACTION_IGNORE;
  }
  if (Load(transaction->UserHandled) == 0) {
    SIPLog("SIPInvokeEvent: %08X [IGNORE NOT USER HANDLED] %s", id, event.c_str());
    return ZELACTION_IGNORE;
  }
  // Worked out before the mark is removed: "!ZELOnSIPError" is forced, and the comparison below
  // and the page both see "ZELOnSIPError". Forcing lifts the listening check alone; the three
  // checks above still apply.
  const bool forced = (!event.empty() && event[0] == '!') || (flags & SIP_EVENT_FORCED) != 0;
  if (!event.empty() && event[0] == '!') event.erase(0, 1);
  if (!forced && !SIPIsListening(transaction)) {
    SIPLog("*** SIPInvokeEvent: %08X [IGNORE NOT LISTENING] %s", id, event.c_str());
    return ZELACTION_IGNORE;
  }
  INT32 traceCode = 0;
  if (strcasecmp(event.c_str(), "ZELOnSIPError") == 0) {
    if (SIPGetTransactionMethod(transaction.get()) == SIP_METHOD_REGISTER) {
      SIPListenerInfo* listener = SIPGetRootListenerInfo(transaction.get());
      // One registration error per listener start, which clears the flag.
      if ((SIPUpdateListenerEventFlags(listener, kListenerErrorReported, 0) & kListenerErrorReported) != 0) {
        SIPLog("*** SIPInvokeEvent: %08X [ERROR ALREALDY SENT] %s", id, event.c_str());
        return ZELACTION_IGNORE;
      }
    }
    // A call made for a transfer failed, whatever the cause: the transferor hears the end of it.
    SIPTransferCallFailed(transaction, Load(transaction->LastError));
    // Only the error event shows its first argument in the trace; other events show code 0.
    if (!arguments.empty()) traceCode = arguments.front().number;
  }
  const bool trace = (flags & SIP_EVENT_NO_TRACE) == 0;
  // Asked once before the delivery, so the IN and OUT records carry the same detail whatever the
  // handler does.
  const LONG detail = trace && owner != nullptr && owner->ErrorDetail != nullptr ? owner->ErrorDetail(transaction) : 0;
  if (trace) TraceEvent(transaction, event, "IN", 0, traceCode, detail);
  SIPEventDelivery delivery = g_delivery.load();
  INT32 result =
      delivery != nullptr ? delivery(transaction, event.c_str(), code, arguments, flags | 0x300) : SIP_EVENT_NOT_DELIVERED;
  // A missing delivery and one that found no page end alike: ZELACTION_CANCEL with `delivered`
  // still false. The end event needs that flag to tell this from a handler's own ZELACTION_CANCEL.
  if (result == SIP_EVENT_NOT_DELIVERED) {
    result = ZELACTION_CANCEL;
  } else if (delivered != nullptr) {
    *delivered = true;
  }
  if (trace) TraceEvent(transaction, event, "OUT", static_cast<DWORD>(result), traceCode, detail);
  return result;
}

}  // namespace

INT32 SIPInvokeEvent(const SIPTransactionPtr& transaction, const char* name, DWORD code,
                     const SIPEventArguments& arguments, DWORD flags) {
  return InvokeEvent(transaction, name, code, arguments, flags, nullptr);
}

BOOL SIPInvokeErrorEvent(const SIPTransactionPtr& transaction, INT32 code, DWORD flags) {
  if (!transaction.IsSet()) return 0;
  // Stored before the event, since InvokeEvent reads LastError to report a failed transfer call.
  sipagent::Store(transaction->LastError, code);
  if (SIPGetTransactionMethod(transaction.get()) == SIP_METHOD_REGISTER) {
    SIPTransactionPtr root = SIPGetRootTransaction(transaction);
    // Kept on the account as well, where SIPSendDisconnectionEvents reads it when the connection
    // ends.
    SIPGetRootListenerInfo(transaction.get())->ResultCode = code;
    // A listener start waiting for its first registration learns the outcome.
    if (SIPIsListenerStarting(root)) SIPSetRegisterResult(root, 0);
  }
  INT32 result = ZELACTION_CONTINUE;
  // InvokeEvent would drop the event of a transaction nobody took charge of, so it is ended here;
  // the initial ZELACTION_CONTINUE then makes the result 1.
  if (Load(transaction->UserHandled) != 0) {
    result = SIPInvokeEvent(transaction, "!ZELOnSIPError", 0, {SIPEventNumber(code)}, flags);
  } else {
    SIPSetTransactionState(transaction, SIP_STATE_TERMINATED);
  }
  return result == ZELACTION_CONTINUE ? 1 : 0;
}

INT32 ZELInvokeSIPDestroyTransactionEvent(const SIPTransactionPtr& transaction, const char* name) {
  if (!transaction.IsSet()) return ZELACTION_IGNORE;
  SIPTransactionPtr t(transaction);  // the destroy below may drop the caller's share
  const DWORD reason = sipagent::EndReasonOf(t);
  // The reason is set to this value below, before the handler runs, so a handler that asks for the
  // end again is turned away here.
  if (reason == SIP_END_DESTROYED) {
    SIPLog("ZELInvokeSIPDestroyTransactionEvent: [IGNORE #2]");
    return ZELACTION_IGNORE;
  }
  INT32 code = SIPEventSideCode(t);
  std::string event;
  {
    SIPLockScope lock;
    // Name and code are taken and cleared under one lock hold, so a parked event is raised by one
    // caller only.
    if (!t->PendingEndEvent.empty()) {
      event = t->PendingEndEvent;
      code = t->PendingEndCode;
      t->PendingEndEvent.clear();
      t->PendingEndCode = -1;
    }
  }
  // A parked event skips this whole block, the media check included, and so cannot be parked a
  // second time.
  if (event.empty()) {
    if (name != nullptr) {
      event = name;
    } else {
      const char* method = MethodWord(t.get());
      if (method == nullptr) {
        SIPLog("ZELInvokeSIPDestroyTransactionEvent - Transation type %d is unsupported!", t->Type);
        return ZELACTION_IGNORE;
      }
      const char* word = ReasonWord(reason);
      if (word == nullptr) {
        SIPLog("ZELInvokeSIPDestroyTransactionEvent - Transation status %d is invalid!", static_cast<int>(reason));
        return ZELACTION_IGNORE;
      }
      // A cancelled INVITE gives "ZELOnSIPInviteCancelled", or "ZELOnSIPTransferCancelled" when
      // TransferCall is set.
      event = std::string("ZELOnSIP") + method + word;
    }
    // Forced, because the end must reach the page even after the account has stopped listening.
    if (event[0] != '!') event.insert(0, "!");
    if (sipagent::MediaIsStreaming(t)) {
      // Raised again by the media thread once it has stopped.
      {
        SIPLockScope lock;
        t->PendingEndEvent = event;
        t->PendingEndCode = code;
      }
      // Signalled only after the event is parked; a media thread that stops at once must already
      // find it.
      sipagent::MediaSignalToTerminate(t);
      return ZELACTION_IGNORE;
    }
  }
  // Done only now because the event name was built from the earlier reason.
  SIPSetTransactionEndReason(SIP_END_DESTROYED, 1, t);
  bool delivered = false;
  const INT32 result = InvokeEvent(t, event.c_str(), static_cast<DWORD>(code), {}, 0x200, &delivered);
  // Only a page that ran the handler and answered ZELACTION_CANCEL keeps the transaction.
  if (result != ZELACTION_CANCEL || !delivered) {
    SIPLog("SIPDestroyTransaction %08X: Called from ZELInvokeSIPDestroyTransactionEvent( TERMINATED )",
           SIPTraceId(t.get()));
    SIPDestroyTransaction(t);
  }
  return result;
}

BOOL SIPSendDisconnectionEvents(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 1;
  SIPLog("SIPSendDisconnectionEvents: SIP: %08X", SIPTraceId(transaction.get()));
  SIPListenerInfo* listener = SIPGetRootListenerInfo(transaction.get());
  const INT32 error = listener->ResultCode;
  if (error != 0) SIPInvokeEvent(transaction, "!ZELOnSIPError", 0, {SIPEventNumber(error)}, 0x200);
  // Cleared and tested in one call, so a second run for the same account does not repeat an event
  // whose flag was used up. The remote flag works the same way.
  if ((SIPUpdateListenerEventFlags(listener, 0, kListenerRegistered) & kListenerRegistered) != 0) {
    SIPInvokeEvent(transaction, "!ZELOnSIPUnRegister", 1, {}, 0x200);
  }
  if ((SIPUpdateListenerEventFlags(listener, 0, kListenerRemote) & kListenerRemote) != 0) {
    SIPInvokeEvent(transaction, "!ZELOnSIPRemoteDisconnect", 0, {}, 0x200);
  }
  // The order of the two tests matters: while a listener start is under way the flag is not
  // touched and stays for a later disconnection.
  if (!SIPIsListenerStarting(SIPGetRootTransaction(transaction)) &&
      (SIPUpdateListenerEventFlags(listener, 0, kListenerLocal) & kListenerLocal) != 0) {
    SIPInvokeEvent(transaction, "!ZELOnSIPLocalDisconnect", 0, {}, 0x200);
  }
  // Last, because it may destroy the transaction that the events above are raised on.
  ZELInvokeSIPDestroyTransactionEvent(transaction, nullptr);
  return 1;
}

BOOL SIPCloseConnection(const SIPTransactionPtr& transaction) {
  // The registration is over: the account no longer listens, and a start waiting for it ends.
  if (transaction.IsSet()) SIPSetRegisterResult(SIPGetRootTransaction(transaction), 0);
  return SIPSendDisconnectionEvents(transaction);
}

BOOL SIPTimeoutCloseConnection(const SIPTransactionPtr& transaction) {
  return SIPCloseConnection(transaction);
}

BOOL SIPRefuseWithRelated(const SIPTransactionPtr&, const SIPTransactionPtr& ours) {
  SIPSetTransactionEndReason(SIP_END_REFUSED, 0, ours);
  SIPTransactionPtr call = SIPGetOwnerTransaction(ours);
  if (call.IsSet()) {
    // The reason has to be in place before the end event, which takes its name from it:
    // "ZELOnSIPInviteFinalized" for an ordinary call.
    SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, call);
    ZELInvokeSIPDestroyTransactionEvent(call, nullptr);
  }
  return 1;
}

BOOL SIPAskTerminateExpiredCalling(const SIPTransactionPtr& transaction) {
  const INT32 result = SIPInvokeEvent(transaction, "ZELOnSIPShouldTerminateExpiredCalling",
                                      static_cast<DWORD>(SIPEventSideCode(transaction)), {}, 0x200);
  // Any answer but ZELACTION_CANCEL lets the call expire, including ZELACTION_IGNORE for an event
  // that was dropped on the way.
  return result == ZELACTION_CANCEL ? 0 : 1;
}

INT32 SIPEventSideCode(const SIPTransactionPtr& transaction) {
  const INT32 type = transaction.IsSet() ? transaction->Type : -1;
  // Both tests together choose between 1 and 2: Type 4 gives 2, Type 5 gives 1, and an empty
  // handle counts as -1 and gives 1.
  return type == -1 || (type & 1) != 0 ? 1 : 2;
}
