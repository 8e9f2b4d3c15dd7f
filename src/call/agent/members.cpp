/*
 * Carries out the page's actions on a call: place, accept, end or redirect it, and send an INFO
 * inside it. Each function checks its transaction first and turns the outcome into a result code.
 * Accepting and redirecting do their fallible preparation before SIPSetTransactionState, which
 * decides whether the call can still be answered; the answer goes out only after that. Requests go
 * the other way round: the state is set, then the message is built, kept and sent.
 */
#include "call/agent/members.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "call/agent/agent_internal.h"
#include "call/agent/dialog.h"
#include "call/agent/events.h"
#include "call/agent/media_table.h"
#include "call/agent/outgoing.h"
#include "call/agent/registration.h"
#include "sip/builder.h"
#include "sip/sdp.h"
#include "sip/send.h"

namespace {

constexpr size_t kMaxTarget = 512;

// The user part of a Request-URI: the reserved characters that page script may leave in it are
// percent-escaped (RFC 3261 25.1), so the request line stays one token.
std::string EscapeUser(const char* user) {
  // The percent sign is not in the list, so an escape the page has already written, such as %23,
  // passes unchanged.
  static const char kReserved[] = ";/?:@&=+$,\"";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = user; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // A space becomes %20 and a plus sign (0x2B) becomes %2B. The unsigned type matters: as a
    // negative char, a byte above 0x7F would pass the first test and index kHex out of range.
    if (c <= ' ' || std::string_view(kReserved).find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

BOOL SIPPrepareINVITERequestURI(const char* text, SIPAddress* address) {
  *address = SIPAddress{};
  if (!SIPParseURI(address, text) || address->Host[0] == '\0') {
    SIPLog("SIPPrepareINVITERequestURI: [ERROR] Cannot parte URI \"%s\"", text);
    return 0;
  }
  if (address->Scheme[0] == '\0') {
    SIPLog("SIPPrepareINVITERequestURI: [ERROR] Empty Type \"%s\"", text);
    return 0;
  }
  const std::string user = EscapeUser(address->User);
  // Escaping can triple the length, so the size is checked again; a user part that was cut short
  // would call somebody else.
  if (user.size() >= sizeof address->User) return 0;
  std::snprintf(address->User, sizeof address->User, "%s", user.c_str());
  return 1;
}

INT32 SIPMemberInvite(const SIPTransactionPtr& transaction, const char* target) {
  if (!SIPIsValidTransaction(transaction)) return ZELERROR_NOTAPPLICABLE;
  // A longer target is cut to the limit, not refused.
  const std::string text = std::string(target != nullptr ? target : "").substr(0, kMaxTarget);
  sipagent::InheritCallSettings(transaction);
  if (!sipagent::MediaSetRTP(transaction)) return ZELERROR_OUTOFRANGE;
  SIPAddress address{};
  if (!SIPPrepareINVITERequestURI(text.c_str(), &address)) return ZELERROR_GENERALFAILURE;
  // Compared with 1 because other non-zero results are not a sent INVITE.
  return SIPINVITESendRequest(&address, 0, transaction) == 1 ? ZELERROR_NOERROR : ZELERROR_NOTALLOWED;
}

INT32 SIPMemberAcceptInvite(const SIPTransactionPtr& transaction) {
  if (!SIPIsValidTransaction(transaction)) return ZELERROR_NOTAPPLICABLE;
  SIPDialogPtr dialog = SIPFindDialogTransaction(transaction);
  if (!dialog.IsSet()) {
    if (!SIPSetTransactionState(transaction, SIP_STATE_COMPLETED)) return ZELERROR_NOTALLOWED;
    sipagent::Answer(488, transaction);
    return ZELERROR_NOTACCEPTABLE;
  }
  SIPTransactionPtr call = SIPDialogTransaction(dialog);
  // Media, codec match and SDP all come before the state change, so a failure in one of them sends
  // no answer and leaves the call's state as it was.
  if (!sipagent::MediaSetRTP(call)) return ZELERROR_OUTOFRANGE;
  if (!SIPMatchSDPCodecs(&call->OfferSDP, -1, SIP_SDP_ACCEPT_EMPTY, call.get())) return ZELERROR_GENERALFAILURE;
  std::string sdp;
  // An SDP above 4096 bytes counts as a failure, the same as none.
  if (!sipagent::MediaPrepareLocalSDP(call, 0, &sdp) || sdp.size() > 4096) return ZELERROR_GENERALFAILURE;
  // Fails when the call can no longer be accepted, for example after the peer's CANCEL; no 200 is
  // sent then.
  if (!SIPSetTransactionState(call, SIP_STATE_ACCEPTED)) return ZELERROR_NOTALLOWED;
  sipagent::MediaSessionStart(call, SIP_SDP_FROM_REQUEST);
  if (SIPPrepareTransactionResponse(200, "OK", "application/sdp", sdp.c_str(), call, dialog.get()).IsSet()) {
    SendSIPMessage(call, 0);
  }
  SIPInvokeEvent(call, "ZELOnAcceptSIPInvite", 2, {}, 1);
  return ZELERROR_NOERROR;
}

INT32 SIPMemberFinalizeSession(const SIPTransactionPtr& transaction, INT32 code) {
  if (!SIPIsValidTransaction(transaction)) return ZELERROR_NOTAPPLICABLE;
  return SIPFinalizeINVITE(code, transaction) ? ZELERROR_NOERROR : ZELERROR_NOTALLOWED;
}

INT32 SIPMemberRedirectInvite(const SIPTransactionPtr& transaction, const char* contact) {
  if (!SIPIsValidTransaction(transaction)) return ZELERROR_NOTAPPLICABLE;
  SIPAddress parsed{};
  // Checked before the transaction's Contact is cleared, so a text that does not parse changes
  // nothing.
  if (!SIPParseURI(&parsed, contact != nullptr ? contact : "") || parsed.Host[0] == '\0') {
    return ZELERROR_GENERALFAILURE;
  }
  SIPTransaction* t = transaction.get();
  // Cleared as a whole so that nothing of the earlier Contact header ends up in the 302.
  t->Contact = SIPAddressHeader{};
  char text[520];
  SIPFormatURI(&parsed, text, sizeof text, SIPURI_NO_SCHEME);
  if (!SIPParseURI(&t->Contact.Address, text) || t->Contact.Address.Host[0] == '\0') return ZELERROR_GENERALFAILURE;
  if (!SIPSetTransactionState(transaction, SIP_STATE_COMPLETED)) return ZELERROR_NOTALLOWED;
  SIPSetTransactionEndReason(SIP_END_REDIRECTED, 0, transaction);
  return sipagent::Answer(302, transaction) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

BOOL SIPINFOSendRequest(const SIPTransactionPtr& call, const char* contentType, const char* body) {
  if (!SIPIsValidTransaction(call)) return 0;
  SIPDialogPtr dialog = SIPFindDialogTransaction(call);
  if (!dialog.IsSet()) return 0;
  SIPTransactionPtr info = SIPCreateTransaction(call, call, SIPTransactionPtr());
  if (!info.IsSet()) return 0;
  sipagent::ListOwnRequest(SIP_TYPE_INFO_CLIENT, info, call, SIPTransactionPtr());
  if (!SIPSetTransactionState(info, SIP_STATE_TRYING)) return SIPInvokeErrorEvent(info, SIP_ERROR_REQUEST_NOT_STARTED, 0);
  if (!SIPPrepareDialogRequestBuffer("INFO", contentType, body, dialog.get(), info).IsSet()) return 0;
  // Kept before sending, because an answer can arrive on the receiving thread before the send
  // returns.
  sipagent::KeepSentRequest(info);
  return SendSIPMessage(info, 0);
}
