/*
 * Handles both sides of SIP event subscriptions: the peer's SUBSCRIBE requests, the NOTIFYs this
 * side sends for them, and the NOTIFYs it receives for its own. A SUBSCRIBE creates or refreshes a
 * served subscription, and SIPNotifySubscriber reports its state in a new transaction. A received
 * NOTIFY is sorted by event package into transfer progress or presence, and the page gets the
 * matching event. Subscriptions are shared, so their fields are copied under
 * SIPSubscriptionLockScope and used after it is released. Changes end with SIPSubscriptionCommit.
 */
#include "call/agent/notify.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "call/agent/agent_internal.h"
#include "call/agent/dialog.h"
#include "call/agent/events.h"
#include "call/agent/presence.h"
#include "call/agent/registration.h"
#include "sip/builder.h"
#include "sip/matching.h"
#include "sip/send.h"

using sipagent::Answer;
using sipagent::Retransmitted;
using sipagent::SendBuilt;

namespace {

constexpr INT32 kMinimumExpires = 2;  // a subscription of 1 second or less is too brief

bool AnswerInDialog(INT32 code, const SIPTransactionPtr& transaction, const SIPDialogPtr& dialog) {
  return SendBuilt(SIPPrepareTransactionResponse(code, nullptr, nullptr, nullptr, transaction, dialog.get()),
                   transaction);
}

// A refresh of a subscription this side serves sets its new lifetime (0 ends it at once).
void RefreshServed(const SIPTransactionPtr& refresh, const SIPDialogPtr& dialog) {
  SIPSubscriptionPtr served = SIPFindServedSubscription(dialog);
  // A refresh without an Expires value keeps the present lifetime; it must not reach atoi, which
  // would read it as 0 and end the subscription.
  if (!served.IsSet() || refresh->ExpiresText[0] == '\0') return;
  const INT32 expires = std::atoi(refresh->ExpiresText);
  SIPSubscriptionSetExpires(served, expires);
  // Expires 0 is how a subscriber leaves. The state is set before the NOTIFY, so this last message
  // can report the end.
  if (expires == 0) {
    SIPSetSubscriptionState(SIP_SUBSCRIPTION_TERMINATED, served, nullptr, nullptr);
    SIPNotifySubscriber(SIPDialogTransaction(dialog), served, nullptr, nullptr);
  }
  SIPSubscriptionCommit(served);
}

void SubscriptionRefresh(const SIPTransactionPtr& t) {
  const DWORD id = SIPTraceId(t.get());
  SIPDialogPtr dialog = SIPFindDialogTransaction(t);
  if (!dialog.IsSet()) {
    SIPLog("SIPSUBSCRIBEProccessRequest: SIP: %08X - [SUBSCRIPTION-REFRESH] - Dialog not found...", id);
    Answer(481, t);
    return;
  }
  SIPTransactionPtr owner = SIPDialogTransaction(dialog);
  // The SUBSCRIBE that made the dialog has no final answer yet, so the peer is told to come back
  // in 2 seconds.
  if (!SIPIsTransactionCompleted(owner)) {
    SIPLog("SIPSUBSCRIBEProccessRequest: SIP: %08X - [SUBSCRIBE] - Server Internal Error...", id);
    sipagent::AnswerWithHeaders(500, t, {{"Retry-After: ", 2}});
    return;
  }
  sipagent::ListReceivedRequest(SIP_TYPE_SUBSCRIBE_SERVER, t, owner);
  if (!SIPSetTransactionState(t, SIP_STATE_TRYING)) return;
  // The new lifetime counts only once the 200 has been sent. This order also puts the closing
  // NOTIFY of an ended subscription after the 200.
  if (SendBuilt(SIPPrepareTransactionResponse(200, "OK", nullptr, nullptr, t, dialog.get()), t)) {
    RefreshServed(t, dialog);
  }
  SIPSetTransactionState(t, SIP_STATE_COMPLETED);
}

// The subscription is created before the page is asked, so it exists while the event runs. The
// page can refuse it with 403; otherwise the lifetime decides between 200 and 423.
void NewSubscription(const SIPTransactionPtr& t) {
  SIPGenerateTag(t->To.Tag, sizeof t->To.Tag);
  SIPDialogPtr dialog = SIPCreateDialog(t);
  const INT32 expires = std::atoi(t->ExpiresText);
  SIPSubscriptionPtr subscription =
      SIPCreateSubscription("SUBSCRIBE", SIP_SUBSCRIPTION_NEW, t->EventType, t->EventId, expires,
                            SIPSUBSCRIBERefreshTimer, SIPSUBSCRIBERefreshTimerDestroyFunc, t, dialog);
  SIPSubscriptionSetOwnDialog(subscription, dialog);
  sipagent::Store(t->UserHandled, 1);
  sipagent::ListReceivedRequest(SIP_TYPE_SUBSCRIBE_SERVER, t, SIPTransactionPtr());
  if (SIPSetTransactionState(t, SIP_STATE_TRYING)) {
    const INT32 result = SIPInvokeEvent(t, "ZELOnSIPSubscribe", 1, {}, 0x200);
    if (result == ZELACTION_CANCEL) {
      if (SIPSetTransactionState(t, SIP_STATE_COMPLETED)) {
        sipagent::Store(t->LastError, 403);
        Answer(403, t);
      }
    } else if (expires > 1) {
      // The order matters: the subscriber gets its 200 first, then the subscription becomes active
      // and is kept, and only then does the first NOTIFY go out, reporting the active state.
      if (SIPSetTransactionState(t, SIP_STATE_PROCEEDING)) {
        AnswerInDialog(200, t, dialog);
        SIPSetSubscriptionState(SIP_SUBSCRIPTION_ACTIVE, subscription, nullptr, nullptr);
        SIPKeepServedSubscription(subscription);
        SIPNotifySubscriber(t, subscription, nullptr, nullptr);
        SIPSetTransactionState(t, SIP_STATE_COMPLETED);
      }
    } else if (SIPSetTransactionState(t, SIP_STATE_COMPLETED)) {
      // RFC 3261 21.4.17: a 423 names the shortest lifetime this side takes.
      sipagent::AnswerWithHeaders(423, t, {{"Min-Expires: ", kMinimumExpires}, {"Retry-After: ", 1}});
    }
  }
  // Reached on the refused paths too, not just after a 200.
  SIPSubscriptionCommit(subscription);
}

// Transfer progress on the call being transferred (the dialog's INVITE).
void ReferProgress(const SIPTransactionPtr& t, const SIPSubscriptionPtr& subscription, const SIPDialogPtr& dialog) {
  SIPTransactionPtr call = SIPDialogTransaction(dialog);
  if (!call.IsSet() || SIPGetTransactionMethod(call.get()) != SIP_METHOD_INVITE) {
    // Every NOTIFY gets one final answer, also one of a transfer made outside a call.
    AnswerInDialog(200, t, dialog);
    return;
  }
  INT32 code = 0;
  // The body must hold a status line of the new call; without a readable one the NOTIFY gets 406
  // and the transfer is left as it was.
  if (!SIPGetSipfragStatus(&code, t.get())) {
    AnswerInDialog(406, t, dialog);
    return;
  }
  AnswerInDialog(200, t, dialog);
  SIPTransactionPtr refer;
  {
    // Held only to copy the transaction pointer, so the page's handlers below run without the
    // lock.
    SIPSubscriptionLockScope hold;
    refer = subscription->transaction;
  }
  // Other provisional codes, such as 100, match no branch here and raise no event.
  if (code == 180 || code == 183) {
    SIPInvokeEvent(refer, "ZELOnSIPTransferRinging", 2, {SIPEventCall(call)}, 0x200);
  } else if (code >= 200 && code <= 299) {
    // Any 2xx of the new call is a transfer done (202 Accepted as much as 200 OK).
    SIPInvokeEvent(refer, "ZELOnAcceptSIPTransfer", 2, {SIPEventCall(call)}, 0x200);
  } else if (code < 100 || code > 299) {
    // A final code outside 2xx ends the transfer: with 486 in the body, the REFER's last error
    // becomes 486 and its transaction is destroyed. The call being transferred is not touched.
    SIPSetTransactionEndReason(SIP_END_REFUSED, 0, refer);
    sipagent::Store(refer->LastError, code);
    ZELInvokeSIPDestroyTransactionEvent(refer, nullptr);
  }
}

void PresenceNotify(const SIPTransactionPtr& t, const SIPSubscriptionPtr& subscription, const SIPDialogPtr& dialog) {
  INT32 status = 0;
  if (!SIPGetPresenceStatus(&status, t.get())) {
    AnswerInDialog(406, t, dialog);
    return;
  }
  AnswerInDialog(200, t, dialog);
  const std::string address = SIPPresenceRegisterSubscription(subscription, status);
  // An empty address means there is nothing to report, so the page gets no event though the NOTIFY
  // was answered with 200.
  if (!address.empty()) SIPInvokePresenceEvent(address.c_str(), status, 1, subscription);
}

}  // namespace

// Formats the body, then sends it in a new transaction built on `base` and the dialog's
// transaction. A null format is allowed and leaves only the line ends added below.
BOOL SIPNotifySubscriber(const SIPTransactionPtr& base, const SIPSubscriptionPtr& subscription,
                         const char* contentType, const char* format, ...) {
  std::string body;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up the argument list, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A text of 30 characters gets 51 bytes: its length, the terminator and 20 spare. A formatting
    // error gives a negative length, which counts as 0.
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1 + 20);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    body = text.data();
  }
  body += "\r\n\r\n";
  const SIPDialogPtr dialog = SIPSubscriptionDialog(subscription);
  SIPTransactionPtr notify = SIPCreateTransaction(base, SIPDialogTransaction(dialog), SIPTransactionPtr());
  if (!notify.IsSet()) return 0;
  return SIPNOTIFYSendRequest(contentType, body.c_str(), notify, subscription);
}

BOOL SIPNOTIFYSendRequest(const char* contentType, const char* body, const SIPTransactionPtr& notify,
                          const SIPSubscriptionPtr& subscription) {
  if (!SIPIsValidTransaction(notify)) return 0;
  sipagent::ListOwnRequest(SIP_TYPE_NOTIFY_CLIENT, notify, SIPTransactionPtr(), SIPTransactionPtr());
  if (!SIPSetTransactionState(notify, SIP_STATE_CALLING)) {
    return SIPInvokeErrorEvent(notify, SIP_ERROR_REQUEST_NOT_STARTED, 0);
  }
  // Has to run before the message is built, since the builders work from what it puts into the
  // transaction.
  SIPSubscriptionFillNotify(notify, subscription);
  const SIPDialogPtr dialog = SIPSubscriptionDialog(subscription);
  // Without a dialog the NOTIFY goes out as a request of its own.
  const SIPTransactionPtr built =
      dialog.IsSet() ? SIPPrepareDialogRequestBuffer("NOTIFY", contentType, body, dialog.get(), notify)
                     : SIPPrepareRequestBuffer("NOTIFY", contentType, body, notify);
  if (!built.IsSet()) return 0;
  sipagent::KeepSentRequest(notify);
  return SendSIPMessage(notify, 0);
}

BOOL SIPSUBSCRIBEProccessRequest(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet() || Retransmitted(transaction)) return 1;
  // A To tag means the peer already has a dialog with us, so this is a refresh.
  if (transaction->To.Tag[0] != '\0') {
    SubscriptionRefresh(transaction);
  } else {
    NewSubscription(transaction);
  }
  return 1;
}

BOOL SIPNOTIFYProccessRequest(const SIPTransactionPtr& transaction) {
  const SIPTransactionPtr& t = transaction;
  if (!t.IsSet() || Retransmitted(t)) return 1;
  sipagent::ListReceivedRequest(SIP_TYPE_NOTIFY_SERVER, t, SIPTransactionPtr());
  if (!SIPSetTransactionState(t, SIP_STATE_TRYING)) return 1;
  // The lookup decides who answers: a NOTIFY of a known subscription is answered here by its
  // package, any other by the page's verdict.
  SIPSubscriptionPtr subscription = SIPFindTransactionSubscription(t);
  if (!subscription.IsSet()) {
    // The page sees a NOTIFY of no subscription of ours, and answers it.
    sipagent::Store(t->UserHandled, 1);
    const char* text = t->ReceivedMessage.data != nullptr ? t->ReceivedMessage.data : "";
    const INT32 result = SIPInvokeEvent(t, "ZELOnSIPNotify", 1, {SIPEventText(text)}, 0x200);
    // A declined event gives 489, the SIP code for an event that is not supported.
    Answer(result == ZELACTION_CANCEL ? 489 : 200, t);
    SIPSetTransactionState(t, SIP_STATE_COMPLETED);
    return 1;
  }
  // SIP lets a NOTIFY overtake the answer to its SUBSCRIBE, so a subscription may have no dialog
  // yet; the NOTIFY then supplies it.
  if (!SIPSubscriptionDialog(subscription).IsSet()) SIPSubscriptionSetOwnDialog(subscription, SIPCreateDialog(t));
  const SIPDialogPtr dialog = SIPSubscriptionDialog(subscription);
  // Takes the state the NOTIFY reports before its body is handled, so the handlers below see the
  // subscription up to date.
  SIPSubscriptionReadState(subscription, t);
  char package[129];
  {
    SIPSubscriptionLockScope hold;
    // The copy lets the comparisons and handlers run after the lock is released; ReferProgress
    // takes the lock again itself.
    std::snprintf(package, sizeof package, "%s", subscription->eventPackage);
  }
  if (strcasecmp(package, "refer") == 0) {
    ReferProgress(t, subscription, dialog);
  } else if (strcasecmp(package, "presence") == 0) {
    PresenceNotify(t, subscription, dialog);
  } else {
    AnswerInDialog(489, t, dialog);
  }
  SIPSubscriptionCommit(subscription);
  SIPSetTransactionState(t, SIP_STATE_COMPLETED);
  return 1;
}
