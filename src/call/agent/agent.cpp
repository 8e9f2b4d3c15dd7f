/*
 * Connects the SIP transport to the user agent through records of function pointers. Incoming
 * messages enter through the routing functions, which reorder their arguments for the agent's own
 * handlers and turn to two handler tables for methods and types without a fixed case. Hooks that
 * may be called on other threads pass their work through sipagent::RunOnSipThread, so that work
 * can still be pending when the hook returns. Install and uninstall run the same SetAgentHooks
 * with the flag turned round, so a hook added there is both filled and emptied.
 */
#include "call/agent/agent.h"

#include <platform/clock.h>
#include <platform/threads.h>

#include <array>
#include <atomic>
#include <string>

#include "call/agent/agent_internal.h"
#include "call/agent/dialog.h"
#include "call/agent/events.h"
#include "call/agent/hold.h"
#include "call/agent/incoming.h"
#include "call/agent/notify.h"
#include "call/agent/options.h"
#include "call/agent/presence.h"
#include "call/agent/subscription.h"
#include "call/agent/transfer.h"
#include "call/agent/outgoing.h"
#include "call/agent/registration.h"
#include "sip/listener.h"
#include "sip/routing.h"
#include "sip/send.h"
#include "sip/timers.h"
#include "sip/trace.h"

namespace {

// Both tables are indexed by the number itself. The added 1 makes SIP_METHOD_MESSAGE the last
// valid index, and slot 0 stays empty because the setters and the dispatchers demand a value above
// 0.
constexpr size_t kMethods = SIP_METHOD_MESSAGE + 1;
constexpr size_t kTypes = 25;

// The slots are atomic because a handler may be set or removed while a message is being
// dispatched. A dispatcher loads the slot once into a local and tests and calls that copy, so a
// removal in between cannot lead to a call through null.
std::array<std::atomic<SIPRequestHandler>, kMethods> g_requests{};
std::array<std::atomic<SIPSuccessHandler>, kTypes> g_successes{};

// The four methods in the switch return before the table is read, so a handler registered for one
// of them is stored but not called.
void OnRequest(INT32 method, const SIPTransactionPtr& message, const char* body) {
  switch (method) {
    case SIP_METHOD_INVITE:
      SIPINVITEProccessRequest(message);
      return;
    case SIP_METHOD_ACK:
      SIPACKProccessRequest(message);
      return;
    case SIP_METHOD_BYE:
      SIPBYEProccessRequest(message);
      return;
    case SIP_METHOD_CANCEL:
      SIPCANCELProccessRequest(message);
      return;
    default:
      break;
  }
  if (method > 0 && static_cast<size_t>(method) < kMethods) {
    SIPRequestHandler handler = g_requests[static_cast<size_t>(method)].load();
    if (handler != nullptr) handler(message, body);
  }
}

void OnProvisional(INT32 status, const SIPTransactionPtr& transaction, const SIPTransactionPtr& message) {
  SIPINVITEProccessProvisionalResponse(status, message, transaction);
}

// Types 2 and 4 go straight to the agent and the rest look in the table. Type 16 finds
// SubscribeAnswered after the install, while type 30 lies outside the table, counts as having no
// handler and just completes the transaction.
void OnSuccess(INT32 type, const SIPTransactionPtr& transaction, const SIPTransactionPtr& message) {
  switch (type) {
    case 2:
      SIPREGISTERProccess200Response(message, transaction);
      return;
    case 4:
      SIPINVITEProccess200Response(message, transaction);
      return;
    default:
      break;
  }
  SIPSuccessHandler handler =
      type > 0 && static_cast<size_t>(type) < kTypes ? g_successes[static_cast<size_t>(type)].load() : nullptr;
  if (handler != nullptr) {
    handler(transaction, message);
  } else {
    SIPSetTransactionState(transaction, SIP_STATE_COMPLETED);
  }
}

void OnFinal(INT32 status, const SIPTransactionPtr& transaction, const SIPTransactionPtr& message) {
  SIPProccessErrorResponse(status, message, transaction);
}

void OnRedirect(INT32 status, const SIPTransactionPtr& transaction, const SIPTransactionPtr& message) {
  SIPINVITEProccessRedirect(status, message, transaction);
}

// SIP wants an ACK for any final answer to an INVITE, an authentication challenge included. No
// dialog is handed over for it.
void OnChallengedInvite(const SIPTransactionPtr& transaction) {
  SIPACKSendRequest(transaction, SIPDialogPtr());
}

void OnEnd(const SIPTransactionPtr& transaction) {
  ZELInvokeSIPDestroyTransactionEvent(transaction, nullptr);
}

// Entries are matched by position. The four response handlers share one signature, so two of them
// swapped would still compile and send answers to the wrong place.
const SIPRoutingHandlers kRouting = {OnRequest, OnProvisional, OnSuccess, OnFinal, OnRedirect, OnChallengedInvite,
                                     OnEnd, SIPINVITEProccessLate2xx};

BOOL AskTerminate(const SIPTransactionPtr& transaction) {
  return SIPAskTerminateExpiredCalling(transaction);
}

void CloseOnTimeout(const SIPTransactionPtr& transaction) {
  sipagent::RunOnSipThread(transaction, [](const SIPTransactionPtr& t) { SIPTimeoutCloseConnection(t); });
}

void SubscriptionTimedOut(const SIPTransactionPtr& transaction) {
  SIPSubscriptionOnTransactionTimeout(transaction);
}

const SIPTimerHooks kTimers = {AskTerminate, CloseOnTimeout, SubscriptionTimedOut, SIPOnTransactionTimeout};

// The listener start raises its events on its own thread; they go in order to the SIP thread.
void ListenerEvent(const SIPTransactionPtr& transaction, const char* name, INT32 number, DWORD flags,
                   const SIPTransactionPtr& argument) {
  // The task may run after this function has returned, so it owns a string copy of the name and
  // its own pointer to the argument instead of referring to the caller's.
  sipagent::RunOnSipThread(transaction, [event = std::string(name), number, flags,
                                         argument](const SIPTransactionPtr& t) {
    SIPEventArguments arguments;
    // An unset argument gives an event with an empty argument list, not one with an empty
    // argument.
    if (argument.IsSet()) arguments.push_back(SIPEventCall(argument));
    SIPInvokeEvent(t, event.c_str(), static_cast<DWORD>(number), arguments, flags);
  });
}

void ListenerDisconnected(const SIPTransactionPtr& transaction) {
  sipagent::RunOnSipThread(transaction, [](const SIPTransactionPtr& t) { SIPSendDisconnectionEvents(t); });
}

const SIPListenerHooks kListener = {ListenerEvent, ListenerDisconnected};

// A refresh of a registered account that the registrar never answered: the registration lapsed.
void TransportError(const SIPTransactionPtr& transaction, INT32 code) {
  sipagent::RunOnSipThread(transaction, [code](const SIPTransactionPtr& t) {
    // The refresh test is made inside the task, so it sees the transaction as it is on the SIP
    // thread. A 504 for anything but a refresh, and any other code, reaches the event unchanged.
    SIPInvokeErrorEvent(t, code == 504 && SIPIsRegisterRefresh(t) ? SIP_ERROR_REGISTRATION_LAPSED : code, 0);
  });
}

// The listener start's first REGISTER and the keep-alive's refreshes are sent on the SIP thread;
// the start thread learns the outcome from the registration's answer.
BOOL SendRegister(const SIPTransactionPtr& transaction) {
  if (sipagent::OnSipThread()) return SIPREGISTERSendRequest(transaction, 1);
  sipagent::RunOnSipThread(transaction, [](const SIPTransactionPtr& t) { SIPREGISTERSendRequest(t, 1); });
  // Here 1 means that the REGISTER was queued, not that it was sent; the real result comes back
  // only when the call is already on the SIP thread.
  return 1;
}

BOOL SendUnregister(const SIPTransactionPtr& transaction) {
  if (sipagent::OnSipThread()) return SIPREGISTERSendUnregister(transaction);
  sipagent::RunOnSipThread(transaction, [](const SIPTransactionPtr& t) { SIPREGISTERSendUnregister(t); });
  return 1;
}

BOOL SendInvite(const SIPTransactionPtr& transaction) {
  // A challenged re-INVITE goes out again itself; a new call keeps its target.
  if (SIPIsValidTransaction(transaction->Owner)) return SIPResendReINVITE(transaction);
  return SIPINVITESendRequest(nullptr, 1, transaction);
}

void RegisterDestroyed(const LockedPtr<SIPTransaction>& transaction) {
  SIPREGISTERProccessDestroy(transaction);
}

BOOL SendMessage(const LockedPtr<SIPTransaction>& transaction) {
  return SendSIPMessage(transaction, 0);
}

SIPTransactionPtr DialogTransactionOf(const SIPTransactionPtr& message) {
  return SIPDialogTransaction(SIPFindDialogTransaction(message));
}

// ---- Subscriptions, presence, transfer and OPTIONS ----

void OptionsRequest(const SIPTransactionPtr& message, const char*) {
  SIPOPTIONSProccessRequest(message);
}
void SubscribeRequest(const SIPTransactionPtr& message, const char*) {
  SIPSUBSCRIBEProccessRequest(message);
}
void NotifyRequest(const SIPTransactionPtr& message, const char*) {
  SIPNOTIFYProccessRequest(message);
}
void ReferRequest(const SIPTransactionPtr& message, const char*) {
  SIPREFERProccessRequest(message);
}
// The success table passes our transaction first and the answer second, while the agent's
// functions take them the other way round. Both have the same type, so the compiler does not
// notice a mix-up.
void OptionsAnswered(const SIPTransactionPtr& transaction, const SIPTransactionPtr& message) {
  SIPOPTIONSProccess200Response(message, transaction);
}
void SubscribeAnswered(const SIPTransactionPtr& transaction, const SIPTransactionPtr& message) {
  SIPSUBSCRIBEProccess200Response(message, transaction);
}
void ReferAnswered(const SIPTransactionPtr& transaction, const SIPTransactionPtr& message) {
  SIPREFERProccess200Response(message, transaction);
}

void SubscriptionDestroyed(const LockedPtr<SIPTransaction>& transaction) {
  SIPSubscriptionOnTransactionDestroyed(transaction);
}

// A SUBSCRIBE, REFER or NOTIFY of ours that was challenged goes out again with its credentials.
BOOL ResendSubscriptionRequest(const LockedPtr<SIPTransaction>& transaction, INT32 method) {
  SIPSubscriptionPtr subscription = SIPFindTransactionSubscription(transaction);
  switch (method) {
    case SIP_METHOD_SUBSCRIBE:
      return SIPSUBSCRIBESendRequest(transaction, SIPSubscriptionDialog(subscription), subscription);
    case SIP_METHOD_REFER:
      return SIPREFERSendRequest(nullptr, 1, transaction, SIPSubscriptionDialog(subscription), subscription,
                                 SIPTransactionPtr());
    case SIP_METHOD_NOTIFY: {
      // Type and body are copied because the send call is given the same transaction these texts
      // belong to. A null Body becomes an empty string.
      const std::string type = transaction->ContentType;
      const std::string body = transaction->Body != nullptr ? transaction->Body : "";
      return SIPNOTIFYSendRequest(type.c_str(), body.c_str(), transaction, subscription);
    }
    default:
      return 0;
  }
}

void SetSubscriptionHandlers(bool on) {
  SIPSetRequestHandler(SIP_METHOD_OPTIONS, on ? OptionsRequest : nullptr);
  SIPSetRequestHandler(SIP_METHOD_SUBSCRIBE, on ? SubscribeRequest : nullptr);
  SIPSetRequestHandler(SIP_METHOD_NOTIFY, on ? NotifyRequest : nullptr);
  SIPSetRequestHandler(SIP_METHOD_REFER, on ? ReferRequest : nullptr);
  // These types must stay below kTypes, since the setter drops a number outside the table without
  // a sign.
  SIPSetSuccessHandler(14, on ? OptionsAnswered : nullptr);
  SIPSetSuccessHandler(16, on ? SubscribeAnswered : nullptr);
  SIPSetSuccessHandler(18, on ? ReferAnswered : nullptr);
}

}  // namespace

namespace {

// The transport's hooks filled with the agent (`on`) or emptied; the SIPHooks entries that others
// fill (SDP, media, script) are kept either way.
void SetAgentHooks(bool on) {
  SIPSetRoutingHandlers(on ? &kRouting : nullptr);
  SIPSetTimerHooks(on ? &kTimers : nullptr);
  SIPSetListenerHooks(on ? &kListener : nullptr);
  SIPSetErrorEventSink(on ? TransportError : nullptr);
  SIPSetDialogTransactionLookup(on ? DialogTransactionOf : nullptr);
  // SIPSetHooks takes a whole record, so the current one is read first and only the agent's
  // entries are changed. Nothing else should set hooks between the read and the write.
  SIPHooks hooks = SIPGetHooks();
  hooks.SIPREGISTERProccessDestroy = on ? RegisterDestroyed : nullptr;
  hooks.SIPRemoveTransactionDialogs = on ? SIPRemoveTransactionDialogs : nullptr;
  hooks.SIPPutOnHold = on ? SIPPutOnHold : nullptr;
  hooks.SendSIPMessage = on ? SendMessage : nullptr;
  hooks.SIPREGISTERSendRequest = on ? SendRegister : nullptr;
  hooks.SIPUnREGISTERSendRequest = on ? SendUnregister : nullptr;
  hooks.SIPSendINVITE = on ? SendInvite : nullptr;
  hooks.SubscriptionTeardown = on ? SubscriptionDestroyed : nullptr;
  hooks.SIPResendSubscriptionRequest = on ? ResendSubscriptionRequest : nullptr;
  SIPSetHooks(&hooks);
  SetSubscriptionHandlers(on);
}

}  // namespace

void SIPUserAgentInstall() {
  SetAgentHooks(true);
}

// The hooks are emptied before the lists, so that requests arriving from then on are not routed to
// handlers that would fill the lists again. A result of 0 leaves everything emptied; a further
// call simply waits again.
BOOL SIPUserAgentUninstall(DWORD waitMs) {
  SetAgentHooks(false);
  SIPSubscriptionsClear();
  SIPPresenceClear();
  // The sum is 64 bits wide, so neither a large wait nor a long uptime wraps it. With waitMs 0 the
  // count is looked at once; with 25 it is looked at about every 10 ms until the deadline has
  // passed.
  const ULONGLONG until = GetTickCount64() + waitMs;
  while (SIPKeepAliveThreadCount() > 0) {
    if (GetTickCount64() >= until) return 0;
    Sleep(10);
  }
  return 1;
}

// A method outside the table is ignored. Uninstalling clears just the slots that
// SetSubscriptionHandlers names, so whoever fills another slot has to empty it too.
void SIPSetRequestHandler(INT32 method, SIPRequestHandler handler) {
  if (method > 0 && static_cast<size_t>(method) < kMethods) g_requests[static_cast<size_t>(method)].store(handler);
}

void SIPSetSuccessHandler(INT32 type, SIPSuccessHandler handler) {
  if (type > 0 && static_cast<size_t>(type) < kTypes) g_successes[static_cast<size_t>(type)].store(handler);
}
