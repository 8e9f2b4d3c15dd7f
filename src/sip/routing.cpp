#include "sip/routing.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "base/heap.h"
#include "sip/builder.h"
#include "sip/completed.h"
#include "sip/digest.h"
#include "sip/matching.h"
#include "sip/receive.h"
#include "sip/send.h"
#include "sip/text_internal.h"
#include "sip/trace.h"

namespace {

std::atomic<const SIPRoutingHandlers*> g_handlers{nullptr};

const SIPRoutingHandlers& Handlers() {
  static const SIPRoutingHandlers none{};
  const SIPRoutingHandlers* h = g_handlers.load();
  return h != nullptr ? *h : none;
}

std::mutex g_lossLock;
std::map<std::string, int, base::NoCaseLess>& LossCounters() {
  static auto* counters = new std::map<std::string, int, base::NoCaseLess>();
  return *counters;
}

// Test loss: of every five messages of a Call-ID the first and the third are dropped.
bool DropForTest(const char* callId) {
  if (callId[0] == '\0') return false;
  std::lock_guard<std::mutex> hold(g_lossLock);
  int& counter = LossCounters()[callId];
  if (++counter > 4) counter = 0;
  return (counter % 2) == 1;
}

void Answer(INT32 code, const SIPTransactionPtr& message) {
  SIPTransactionPtr built = SIPPrepareResponseBuffer(code, nullptr, nullptr, nullptr, message);
  if (built.IsSet()) SendSIPMessage(built, 0);
}

// A 400 names the request's CSeq as it came (RFC 3261 8.2.6.2): a malformed value is copied, not
// read as 0, and a request without one gets an answer without one.
void AnswerBadRequest(const SIPTransactionPtr& message, const SIPParseCheck& check) {
  SIPTransactionPtr built = SIPPrepareResponseBuffer(400, nullptr, nullptr, nullptr, message);
  if (!built.IsSet()) return;
  SIPTransaction* t = built.get();
  const bool has = check.Present.Present[SIPH_CSEQ] != 0;
  if (t->MessageBuffer != nullptr && (!has || !check.CSeqWellFormed)) {
    std::string text = t->MessageBuffer;
    const size_t line = text.find("\r\nCSeq: ");
    if (line != std::string::npos) {
      const size_t value = line + 8;
      const size_t end = text.find("\r\n", value);
      if (has) {
        text.replace(value, end - value, check.MalformedCSeq);
      } else {
        text.erase(line, end - line);
      }
      HeapFreeExt(t->MessageBuffer);
      t->MessageBuffer = StrDupExt(text.c_str());
    }
  }
  SendSIPMessage(built, 0);
}

void Response(INT32 status, const SIPTransactionPtr& m) {
  const SIPRoutingHandlers& h = Handlers();
  SIPTransactionPtr t = SIPFindMatchingTransaction(m, 0, 1);
  if (!SIPIsOtherTransaction(t, m)) {
    // A 2xx sent again after our INVITE's transaction ended still needs our ACK, or its sender ends
    // the call when it gives up.
    if (SIPAnswerRetransmitted2xx(m)) return;
    if (status >= 200 && status <= 299 && h.Late2xx != nullptr) {
      const SIPTransactionPtr invite = SIPTakeEndedInvite(m);
      if (invite.IsSet()) {
        h.Late2xx(invite, m);
        return;
      }
    }
    SIPLog("SIPListenerProcessMessage: SIP: %08X - [%d] - Transaction doesn't exist...", SIPTraceId(m.get()), status);
    return;
  }
  const INT32 type = t->Type;
  // A 2xx of another dialog than the one the INVITE's 2xx made (another To tag, RFC 3261 13.2.2.4)
  // is no answer of the call's: the call's record keeps its own dialog's fields, and the user agent
  // finds the other dialog in the message.
  const bool otherDialog = type == SIP_TYPE_INVITE_CLIENT && status >= 200 && status <= 299 &&
                           SIPGetTransactionState(t.get()) == SIP_STATE_COMPLETED && t->StatusCode >= 200 &&
                           t->StatusCode <= 299 && t->To.Tag[0] != '\0' && m->To.Tag[0] != '\0' &&
                           std::strcmp(t->To.Tag, m->To.Tag) != 0;
  if (!otherDialog) SIPCopyParsedMessage(t, m);
  if (status >= 100 && status <= 199) {
    if (SIPGetTransactionState(t.get()) != SIP_STATE_PROCEEDING) SIPSetTransactionState(t, SIP_STATE_PROCEEDING);
    const INT32 code = status == 100 || status == 180 || status == 183 ? status : 183;
    if (type == 4 && h.Invite1xx != nullptr) h.Invite1xx(code, t, m);
    return;
  }
  if (status == 200 || status == 202) {
    switch (type) {
      case 8:
        if (status == 200) {
          SIPBYEProccess200Response(t, m);
          return;
        }
        break;
      case 6:
        if (status == 200) {
          SIPCANCELProccess200Response(t, m);
          return;
        }
        break;
      case 12:
        if (status == 200) {
          SIPNOTIFYProccess200Response(t, m);
          return;
        }
        break;
      case 2:
      case 14:
      case 4:
        if (status != 200) break;
        [[fallthrough]];
      case 16:
      case 18:
        if (h.Success != nullptr) h.Success(type, t, m);
        return;
      default:
        break;
    }
    SIPSetTransactionState(t, SIP_STATE_COMPLETED);
    return;
  }
  if (status == 301 || status == 302) {
    if (h.Redirect != nullptr) {
      h.Redirect(status, t, m);
    } else if (h.Final != nullptr) {
      h.Final(status, t, m);
    }
    return;
  }
  if (status == 401 || status == 407) {
    if (SIPShouldResendCredentials(t.get(), m.get())) {
      if (type == 4 && h.SendACK != nullptr) h.SendACK(t);
      if (SIPPrepareAuthenticateResponse(status, t)) return;
    } else {
      SIPLog("SIPEnsureToSendCredentials: SIP: %08X - [%d] - Credentials wont be sent...", SIPTraceId(m.get()), status);
    }
    if (t->EndReason != 0) status = 504;
  }
  if (h.Final != nullptr) h.Final(status, t, m);
}

}  // namespace

void SIPSetRoutingHandlers(const SIPRoutingHandlers* handlers) {
  g_handlers.store(handlers);
}

void SIPListenerProcessMessage(const char* header, const char* body, const char* address, INT32 port,
                               const SIPTransactionPtr& connection) {
  SIPReceivedMessage received{header != nullptr ? header : "", body != nullptr ? body : "", address, port, 0};
  SIPListenerProcessReceived(received, connection);
}

void SIPListenerProcessReceived(const SIPReceivedMessage& received, const SIPTransactionPtr& connection) {
  const char* address = received.Address != nullptr ? received.Address : "";
  const INT32 port = received.Port;
  INT32 refusal = received.Refusal;
  // Header text holds no NUL: such a request is refused, and read with blanks in place of the NULs
  // only so that the refusal can name its Via, tags, Call-ID and CSeq.
  std::string header(received.Header);
  if (header.find('\0') != std::string::npos) {
    std::replace(header.begin(), header.end(), '\0', ' ');
    if (refusal == 0) refusal = 400;
  }
  const std::string body(received.Body);
  SIPParseCheck check{};
  SIPTransactionPtr m = SIPCreateParsedMessage(header.c_str(), body, SIPTransactionPtr(), nullptr, nullptr, &check);
  if (!m.IsSet()) {
    SIPLog("SIPListenerProcessMessage: SIP: %08X - Error Parsing ZELSIP Message", 0u);
    return;
  }
  // Received on the connection's account: its root names the listener and the account.
  if (connection.IsSet() && !m->Base.IsSet()) SIPTransaction::SetBased(m.get(), connection);
  // "<header>\r\n\r\n<body>", written in place.
  const size_t keptSize = header.size() + 4 + body.size();
  char* kept = m->ReceivedMessage.Alloc(static_cast<LONG>(keptSize) + 1);
  std::memcpy(kept, header.data(), header.size());
  std::memcpy(kept + header.size(), "\r\n\r\n", 4);
  std::memcpy(kept + header.size() + 4, body.data(), body.size());
  kept[keptSize] = '\0';
  m->ReceivedMessage.length = static_cast<LONG>(keptSize);

  if (SIPGetRootAccount(m.get())->TestOptions & 2) {
    if (DropForTest(m->CallId)) {
      SIPWriteTraceRecord("SIP:Message", header.c_str(), body.c_str(), 2, "", "Direction=\"IN\"", address, port, 0, m,
                          connection);
      return;
    }
  }
  SIPWriteTraceRecord("SIP:Message", header.c_str(), body.c_str(), 0, "", "Direction=\"IN\"", address, port, 0, m,
                      connection);

  const INT32* has = check.Present.Present;
  const bool complete =
      has[SIPH_VIA] && has[SIPH_FROM] && has[SIPH_TO] && has[SIPH_CALL_ID] && m->CallId[0] != '\0' && has[SIPH_CSEQ];
  if (SIPIsRequestMessage(m.get())) {
    // Without a Via there is nowhere to answer, and an ACK is never answered.
    const bool ack = std::strcmp(m->MethodText, "ACK") == 0;
    if (!has[SIPH_VIA] || (ack && (refusal != 0 || !complete || !check.CSeqWellFormed))) {
      SIPLog("SIPListenerProcessMessage: SIP: %08X - Malformed %s dropped", SIPTraceId(m.get()), m->MethodText);
      return;
    }
    // Before any answer: every response, the early ones too, goes back where the request came
    // from, which behind a NAT is not the sent-by of the Via.
    SIPVia& via = m->Via[0];
    std::string sentHost = via.SentBy;
    sentHost = sentHost.substr(0, sentHost.find(':'));
    if (strcasecmp(sentHost.c_str(), address) != 0) std::snprintf(via.Received, sizeof via.Received, "%s", address);
    if (via.RPort == 0) via.RPort = port;
    if (refusal != 0) {
      Answer(refusal, m);
      return;
    }
    // A request line with blanks in its Request-URI leaves more than the version at its end.
    const bool lineWellFormed = SIPIsVersionText(m->Version);
    if (lineWellFormed && !sipinternal::EqualNoCase(m->Version, "SIP/2.0")) {
      Answer(505, m);
      return;
    }
    // Call-ID, CSeq, From and To are mandatory, and the CSeq names the request's own method.
    if (!lineWellFormed || !complete || !check.CSeqWellFormed || std::strcmp(m->CSeqMethod, m->MethodText) != 0) {
      AnswerBadRequest(m, check);
      return;
    }
    const INT32 method = SIPMethodNumber(m->MethodText);
    // A retransmission to a transaction that completed gets its answer again and goes no further.
    if (SIPIsServedMethod(method) && SIPAbsorbRetransmission(m)) return;
    if (SIPIsServedMethod(method)) {
      if (Handlers().Request != nullptr) Handlers().Request(method, m, body.c_str());
      return;
    }
    // A method the program knows but does not serve is not allowed here (405, with Allow); one it
    // does not recognise is not implemented (501, RFC 3261 21.5.2). Names are case-sensitive:
    // "options" is not recognised.
    Answer(SIPIsKnownMethod(m->MethodText) ? 405 : 501, m);
    return;
  }
  if (refusal != 0 || !complete) {
    SIPLog("SIPListenerProcessMessage: SIP: %08X - [%d] - Malformed response dropped", SIPTraceId(m.get()),
           m->StatusCode);
    return;
  }
  const INT32 status = m->StatusCode;
  if (status < 100 || status > 699) {
    SIPLog("SIPListenerProcessMessage: SIP: %08X - Undefined Request or Response", SIPTraceId(m.get()));
    SIPWriteTraceRecord("SIP:Message", header.c_str(), body.c_str(), 2, "Undefined Request or Response",
                        "Direction=\"IN\"", address, port, 0, m, connection);
    return;
  }
  Response(status, m);
}

BOOL SIPBYEProccess200Response(const SIPTransactionPtr& transaction, const SIPTransactionPtr&) {
  SIPSetTransactionState(transaction, SIP_STATE_COMPLETED);
  SIPTransactionPtr owner = SIPGetOwnerTransaction(transaction);
  if (owner.IsSet()) {
    SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, owner);
    if (Handlers().DestroyTransactionEvent != nullptr) Handlers().DestroyTransactionEvent(owner);
  }
  return 1;
}

BOOL SIPCANCELProccess200Response(const SIPTransactionPtr& transaction, const SIPTransactionPtr&) {
  SIPSetTransactionState(transaction, SIP_STATE_COMPLETED);
  return 1;
}

BOOL SIPNOTIFYProccess200Response(const SIPTransactionPtr& transaction, const SIPTransactionPtr&) {
  SIPSetTransactionState(transaction, SIP_STATE_COMPLETED);
  return 1;
}
