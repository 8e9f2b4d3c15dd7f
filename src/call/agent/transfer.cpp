/*
 * Transfers calls in both directions with REFER. For our own transfer, SIPMemberTransfer checks
 * the call, builds the REFER transaction and its subscription, asks the page, lists the
 * subscription and sends. For a received REFER, the handler accepts it, places the new call and
 * reports progress to the transferor as NOTIFYs. The subscription ties the two halves together: it
 * must be listed before anything is sent that could bring a message back, and its final report
 * goes out through one function that works once.
 */
#include "call/agent/transfer.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "call/agent/agent_internal.h"
#include "call/agent/events.h"
#include "call/agent/media_table.h"
#include "call/agent/members.h"
#include "call/agent/notify.h"
#include "call/agent/outgoing.h"
#include "call/agent/registration.h"
#include "sip/builder.h"
#include "sip/matching.h"
#include "sip/send.h"

using sipagent::Answer;
using sipagent::SendBuilt;

namespace {

// A longer target is cut to this length rather than refused.
constexpr size_t kMaxTransferTarget = 128;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3986 percent-decoding; a "%" not followed by two hexadecimal digits stays as it is.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // "%3B" gives 3 * 16 + 11 = 59, a semicolon. The text is decoded in one pass, so "%2541"
    // becomes "%41" and is not decoded again.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The Replaces value that the Refer-To URI's headers carry ("Replaces=<escaped value>", among other
// headers joined by "&"), decoded; false when there is none or it names no call.
bool ReadReplaces(const char* headers, SIPReplaces* replaces) {
  const std::string text = headers;
  // The lower-case copy serves only to find the name in any case; positions are the same in both
  // texts, and the value is taken from the original because Call-ID and tags are case-sensitive.
  const std::string lower = base::LowerAscii(text);
  const size_t at = lower.find("replaces=");
  if (at == std::string::npos) return false;
  const size_t start = at + std::strlen("replaces=");
  const size_t end = text.find('&', start);
  // The value is cut at "&" before it is decoded, so an escaped "%26" inside it does not end it.
  // "a%40h%3Bto-tag%3D1%3Bfrom-tag%3D2" becomes "a@h;to-tag=1;from-tag=2".
  const std::string value = PercentDecode(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
  const std::string header = "Replaces: " + value + "\r\n";
  SIPReplaces parsed{};
  if (!SIPParseReplaces(&parsed, header.c_str()) || parsed.CallId[0] == '\0') return false;
  *replaces = parsed;
  return true;
}

// Subscription state and NOTIFY of the transfer that made `call`, with the status line of `code`.
void ReportToTransferor(const SIPSubscriptionPtr& subscription, const SIPTransactionPtr& call, INT32 state,
                        const char* reason, INT32 code, const char* phrase) {
  // The state is written before the NOTIFY so that the message can show it, and the commit comes
  // last because it may end the subscription. Code 100 gives the body "SIP/2.0 100 Trying".
  SIPSetSubscriptionState(state, subscription, reason, nullptr);
  SIPNotifySubscriber(call, subscription, "message/sipfrag", "%s %d %s", "SIP/2.0", code, phrase);
  SIPSubscriptionCommit(subscription);
}

}  // namespace

// A valid `replaced` makes an attended transfer to that call's remote party, and `target` is then
// unused; otherwise `target` is where the transferee is sent. A resend keeps To and Refer-To from
// the first sending and only moves the CSeq on.
BOOL SIPREFERSendRequest(const SIPAddress* target, BOOL resend, const SIPTransactionPtr& refer,
                         const SIPDialogPtr& dialog, const SIPSubscriptionPtr& subscription,
                         const SIPTransactionPtr& replaced) {
  if (!SIPIsValidTransaction(refer)) return 0;
  SIPTransaction* r = refer.get();
  sipagent::ListOwnRequest(SIP_TYPE_REFER_CLIENT, refer, SIPTransactionPtr(), SIPTransactionPtr());
  if (!SIPSetTransactionState(refer, SIP_STATE_CALLING)) {
    return SIPInvokeErrorEvent(refer, SIP_ERROR_REQUEST_NOT_STARTED, 0);
  }
  ++r->CSeqNumber;
  if (!resend) {
    if (SIPIsValidTransaction(replaced)) {
      SIPDialogPtr other = SIPFindDialogTransaction(replaced);
      if (!other.IsSet()) return SIPInvokeErrorEvent(refer, SIP_ERROR_REPLACED_NO_DIALOG, 0);
      const SIPAddressHeader* party = nullptr;
      // The remote party is in From when the peer placed the call and in To when we did.
      if (replaced->Type == SIP_TYPE_INVITE_SERVER) {
        party = &replaced->From;
      } else if (replaced->Type == SIP_TYPE_INVITE_CLIENT) {
        party = &replaced->To;
      } else {
        return SIPInvokeErrorEvent(refer, SIP_ERROR_REPLACED_NOT_A_CALL, 0);
      }
      r->To = SIPAddressHeader{};
      r->To.Address = party->Address;
      r->ReferTo = SIPReferToInfo{};
      r->ReferTo.Address = r->To.Address;
      std::string value;
      {
        SIPDialogLockScope hold;
        // The tags are named from the view of the party that will receive the Replaces: its own
        // tag is our remote one, so that goes into to-tag. The dialog lock keeps the three values
        // consistent.
        value = std::string(other->CallId) + ";to-tag=" + other->RemoteTag + ";from-tag=" + other->LocalTag;
      }
      // Escaping turns one character into at most three, so a value of 25 characters needs up to
      // 75 bytes and the terminator.
      std::vector<char> escaped(3 * value.size() + 1);
      std::memcpy(escaped.data(), value.c_str(), value.size() + 1);
      SIPEscapeReserved(escaped.data(), escaped.size());
      const std::string headers = std::string("Replaces=") + escaped.data();
      // Too long a value is refused instead of cut, because a shortened Replaces would no longer
      // name the call.
      if (headers.size() >= r->ReferTo.Address.Headers.Width) {
        SIPLog("SIPREFERSendRequest: SIP: %08X - [ERROR] Replaces of %zu characters", SIPTraceId(r), headers.size());
        return 0;
      }
      r->ReferTo.Address.Headers = headers;
    } else {
      SIPBuildTargetURI(r, target);
      r->ReferTo = SIPReferToInfo{};
      r->ReferTo.Address = r->To.Address;
    }
  }
  const SIPTransactionPtr built = dialog.IsSet()
                                      ? SIPPrepareDialogRequestBuffer("REFER", nullptr, nullptr, dialog.get(), refer)
                                      : SIPPrepareRequestBuffer("REFER", nullptr, nullptr, refer);
  if (!built.IsSet()) return 0;
  // Done after the CSeq was raised and before sending, so that an early answer or NOTIFY already
  // matches. With CSeq 7 the event id becomes "7".
  SIPSubscriptionSetIdentity(subscription, refer);
  if (subscription.IsSet()) {
    // The transferee's NOTIFYs name the REFER's CSeq, which a resend moves on.
    SIPSubscriptionLockScope hold;
    std::snprintf(subscription->eventId, sizeof subscription->eventId, "%d", r->CSeqNumber);
  }
  sipagent::KeepSentRequest(refer);
  return SendSIPMessage(refer, 0);
}

BOOL SIPREFERProccessRequest(const SIPTransactionPtr& transaction) {
  const SIPTransactionPtr& t = transaction;
  if (!t.IsSet()) return 1;
  const DWORD id = SIPTraceId(t.get());
  if (sipagent::Retransmitted(t)) return 1;
  // Without a To tag the REFER is outside any dialog, and transfers are accepted only within a
  // call.
  if (t->To.Tag[0] == '\0') {
    sipagent::ListReceivedRequest(SIP_TYPE_REFER_SERVER, t, SIPTransactionPtr());
    if (SIPSetTransactionState(t, SIP_STATE_TRYING)) {
      SIPLog("SIPREFERProccessRequest: SIP: %08X - [SUBSCRIPTION-REFRESH] - Dialog not found...", id);
      Answer(481, t);
      SIPSetTransactionState(t, SIP_STATE_COMPLETED);
    }
    return 1;
  }
  SIPDialogPtr dialog = SIPFindDialogTransaction(t);
  if (!dialog.IsSet()) {
    SIPLog("SIPREFERProccessRequest: SIP: %08X - [SUBSCRIPTION-REFRESH] - Dialog not found...", id);
    Answer(481, t);
    return 1;
  }
  SIPTransactionPtr call = SIPDialogTransaction(dialog);
  // The call's own INVITE is not finished yet, so the transferor is told to try again after 2
  // seconds, and no subscription is made.
  if (!SIPIsTransactionCompleted(call)) {
    SIPLog("SIPREFERProccessRequest: SIP: %08X - [REFER] - Server Internal Error...", id);
    sipagent::AnswerWithHeaders(500, t, {{"Retry-After: ", 2}});
    return 1;
  }
  sipagent::ListReceivedRequest(SIP_TYPE_REFER_SERVER, t, call);
  if (!SIPSetTransactionState(t, SIP_STATE_TRYING)) return 1;
  if (t->ReferTo.Address.Host[0] == '\0') {
    SendBuilt(SIPPrepareTransactionResponse(400, nullptr, nullptr, nullptr, t, dialog.get()), t);
    SIPSetTransactionState(t, SIP_STATE_COMPLETED);
    return 1;
  }
  // 202 only accepts the request. How the new call fares is told later by NOTIFYs, so the answer
  // need not wait for it.
  SendBuilt(SIPPrepareTransactionResponse(202, nullptr, nullptr, nullptr, t, dialog.get()), t);
  SIPSetTransactionState(t, SIP_STATE_COMPLETED);

  SIPSubscriptionPtr subscription =
      SIPCreateSubscription("REFER", SIP_SUBSCRIPTION_NEW, "refer", "", SIP_REFER_SUBSCRIPTION_SECONDS,
                            SIPSubscriptionExpiredTimer, SIPSubscriptionExpiredTimerDestroyFunc, t, dialog);
  SIPPushSubscription(subscription);
  SIPTransactionPtr newCall = SIPCreateTransaction(SIPGetRootTransaction(t), SIPTransactionPtr(), t);
  if (!newCall.IsSet()) return 1;
  sipagent::Store(newCall->UserHandled, 1);
  sipagent::InheritCallSettings(newCall);
  // Without media for the new call the transfer ends here; the subscription expires on its own.
  if (!sipagent::MediaSetRTP(newCall)) return 1;
  ReportToTransferor(subscription, newCall, SIP_SUBSCRIPTION_ACTIVE, nullptr, 100, "Trying");

  // The headers are taken out of the URI before it is copied, so the Replaces travels in the new
  // call's own field and not a second time inside its target address.
  SIPAddress& target = t->ReferTo.Address;
  if (target.Headers[0] != '\0') {
    SIPReplaces replaces{};
    if (ReadReplaces(target.Headers, &replaces)) newCall->Replaces = replaces;
    target.Headers.clear();
  }
  newCall->ReferredBy = t->ReferredBy;
  const SIPAddress to = target;
  const BOOL sent = SIPINVITESendRequest(&to, 0, newCall);
  // When the call could not be started the transferor gets 403. If the failure was already
  // reported on the way, the report below finds the subscription terminated and sends nothing
  // more.
  if (sent != 1 || sipagent::Load(newCall->LastError) != 0) {
    SIPTransferReportFinal(subscription, newCall, 403);
  }
  return 1;
}

// Goes from the call's Partner, the REFER in the case of a transfer, to the subscription listed
// for it. A call without such a partner gives an empty result.
SIPSubscriptionPtr SIPTransferSubscription(const SIPTransactionPtr& call) {
  if (!call.IsSet()) return SIPSubscriptionPtr();
  SIPTransactionPtr refer;
  refer.ShareFrom(call->Partner);
  return SIPFindTransactionSubscription(refer);
}

BOOL SIPTransferReportFinal(const SIPSubscriptionPtr& subscription, const SIPTransactionPtr& call, INT32 code) {
  // This also returns 0 for an empty subscription, so a failed call that came from no transfer can
  // be passed in and nothing is sent.
  if (!SIPSubscriptionTerminateOnce(subscription, "noresource")) return 0;
  SIPNotifySubscriber(call, subscription, "message/sipfrag", "%s %d %s", "SIP/2.0", code,
                      code == 100 ? "Trying" : SIPGetReasonPhrase(code));
  SIPSubscriptionCommit(subscription);
  return 1;
}

BOOL SIPTransferCallFailed(const SIPTransactionPtr& call, INT32 code) {
  return SIPTransferReportFinal(SIPTransferSubscription(call), call, code);
}

SIPMemberResult SIPMemberTransfer(const SIPTransactionPtr& call, const char* target, const SIPTransactionPtr& other) {
  SIPMemberResult result{ZELERROR_GENERALFAILURE, SIPTransactionPtr()};
  if (!SIPIsValidTransaction(call)) return result;
  // Null is replaced first because a string cannot be built from it; the null test further down
  // still rejects a blind transfer without a target.
  const std::string text = std::string(target != nullptr ? target : "").substr(0, kMaxTransferTarget);
  SIPDialogPtr dialog = SIPFindDialogTransaction(call);
  if (!dialog.IsSet()) return result;
  SIPTransactionPtr invite = SIPDialogTransaction(dialog);
  if (!SIPIsTransactionCompleted(invite)) {
    result.code = ZELERROR_TRYAGAIN;
    return result;
  }
  // With a valid second call the target text is ignored. That call must be completed too, since
  // its dialog and tags go into the Replaces.
  const bool attended = SIPIsValidTransaction(other) != 0;
  SIPAddress address{};
  if (attended) {
    if (!SIPIsTransactionCompleted(other)) {
      result.code = ZELERROR_TRYAGAIN;
      return result;
    }
  } else if (target == nullptr || !SIPPrepareINVITERequestURI(text.c_str(), &address)) {
    return result;
  }
  SIPTransactionPtr base;
  base.ShareFrom(call->Base);
  SIPTransactionPtr refer = SIPCreateTransaction(base, invite, SIPTransactionPtr());
  if (!refer.IsSet()) return result;
  sipagent::Store(refer->UserHandled, 1);
  if (!sipagent::MediaSetRTP(refer)) {
    result.code = ZELERROR_OUTOFRANGE;
    return result;
  }
  SIPSubscriptionPtr subscription =
      SIPCreateSubscription("REFER", SIP_SUBSCRIPTION_NEW, "refer", "", SIP_REFER_SUBSCRIPTION_SECONDS,
                            SIPSubscriptionExpiredTimer, SIPSubscriptionExpiredTimerDestroyFunc, refer, dialog);
  if (!subscription.IsSet()) return result;
  sipagent::Store(refer->TransferCall, 1);
  // The page is asked before the subscription is listed or the REFER sent, so a cancel needs no
  // cleanup beyond dropping the local shares.
  if (SIPInvokeEvent(refer, "ZELOnSIPTransfer", 2, {SIPEventCall(invite)}, 0x200) == ZELACTION_CANCEL) {
    result.code = ZELERROR_CANCELLED;
    return result;
  }
  // Pushing first starts the expiry timer and lets the answer and the NOTIFYs find the
  // subscription as soon as the REFER is out.
  SIPPushSubscription(subscription);
  if (SIPREFERSendRequest(attended ? nullptr : &address, 0, refer, dialog, subscription,
                          attended ? other : SIPTransactionPtr()) == 1) {
    result.code = ZELERROR_NOERROR;
    result.transaction = refer;
  }
  return result;
}
