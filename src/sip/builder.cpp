// Request and response builders, the optional headers and the reason phrases.
#include "sip/builder.h"

#include <platform/invariant.h>
#include <platform/sync.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/heap.h"
#include "base/locks.h"
#include "sip/digest.h"
#include "sip/services.h"
#include "sip/text_internal.h"

using namespace sipinternal;

namespace {

// kValueMax cuts a single header value and kLineMax a formatted line. VFormat's buffer is sized by
// kLineMax, so a larger limit would have no effect.
constexpr SIZE_T kValueMax = 512;
constexpr SIZE_T kLineMax = 1024;

const char kAllowEventsList[] = "presence, message-summary, refer";
const char kSupportedList[] = "replaces";
const char kOptionsAccept[] =
    "application/sdp, application/pidf+xml, application/xpidf+xml, application/simple-message-summary, "
    "message/sipfrag;version=2.0, text/plain";
const char kPresenceAccept[] = "application/pidf+xml, application/xpidf+xml";
const char kSummaryAccept[] = "application/simple-message-summary";

// Created on first use and never deleted, so the lock stays valid for threads that still run while
// the process shuts down.
CRITICAL_SECTION* DialogSection() {
  static CRITICAL_SECTION* section = [] {
    auto* created = new CRITICAL_SECTION;
    InitializeCriticalSectionAndSpinCount(created, 4000);
    return created;
  }();
  return section;
}

// Overlong text is cut silently: first to 1024 characters by the buffer, then to `limit`. With a
// limit of 512, a result of 600 characters keeps its first 512.
std::string VFormat(SIZE_T limit, const char* format, va_list args) {
  char buffer[kLineMax + 1];
  vsnprintf(buffer, sizeof(buffer), format, args);
  std::string text(buffer);
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::string Format(SIZE_T limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Format(SIZE_T limit, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(limit, format, args);
  va_end(args);
  return text;
}

std::string Uri(const SIPAddress* address, DWORD flags) {
  char buffer[kValueMax + 1];
  SIPFormatURI(address, buffer, sizeof(buffer), flags);
  return buffer;
}

// Gives an empty string when no normalised form comes back; the heap string is copied before it is
// freed.
std::string NormalizedUser(const char* user) {
  char* normalized = SIPNormalizeUserPart(user);
  std::string text = normalized != nullptr ? normalized : "";
  HeapFreeExt(normalized);
  return text;
}

bool IsRequestKind(INT32 kind) {
  return kind == SIP_MESSAGE_REQUEST || kind == SIP_MESSAGE_DIALOG_REQUEST;
}

// The method the header rules look at: the transaction's type, else the CSeq method it carries.
INT32 RuleMethod(const SIPTransaction* t) {
  INT32 method = SIPGetTransactionMethod(t);
  if (method == 0) method = SIPGetMethodFromText(t->CSeqMethod);
  return method;
}

// The prefix is compared whole, with its colon and space, and one not named here passes. Custom
// headers go through the same gate, so a custom Expires on an INVITE is dropped.
bool LineAllowed(const SIPTransaction* t, const char* prefix) {
  INT32 method = RuleMethod(t);
  if (EqualNoCase(prefix, "Contact: ")) {
    if (t->Type == SIP_TYPE_PROBE || method == SIP_METHOD_CANCEL) return false;
    if (!IsRequestKind(t->MessageKind) && method == SIP_METHOD_ACK) return false;
  } else if (EqualNoCase(prefix, "Expires: ")) {
    if (t->Type == SIP_TYPE_PROBE) return false;
    if (method != SIP_METHOD_REGISTER && method != SIP_METHOD_SUBSCRIBE) return false;
  } else if (EqualNoCase(prefix, "User-Agent: ")) {
    if (!IsRequestKind(t->MessageKind)) return false;
  }
  return true;
}

void AppendLine(std::string* text, const SIPTransaction* t, const std::string& prefix, const std::string& value) {
  // An empty value drops the whole header, which lets the callers pass optional parts without
  // testing them.
  if (value.empty() || !LineAllowed(t, prefix.c_str())) return;
  // The line break goes in front of each line but the first, so the text does not end in one;
  // AppendBody relies on that.
  if (!text->empty()) text->append("\r\n");
  text->append(prefix);
  text->append(value);
}

const char* TransportName(INT32 transport) {
  switch (transport) {
    case 2:
      return "TCP";
    case 3:
      return "TLS";
    default:
      return "UDP";
  }
}

std::string ViaLines(const SIPTransaction* t, INT32 kind) {
  if (IsRequestKind(t->MessageKind)) {
    const SIPListenerInfo* listener = SIPGetRootListenerInfo(const_cast<SIPTransaction*>(t));
    // The doubled percent signs leave the placeholders %listener_ip% and %listener_port% in the
    // text. A request names just this one hop, with the branch of the first Via entry.
    return Format(kLineMax, "Via: %s/%s %%listener_ip%%:%%listener_port%%;branch=%s;rport", "SIP/2.0",
                  TransportName(listener->Transport), t->Via[0].Branch);
  }
  std::string lines;
  // A response repeats the request's Via entries in their order. The loop stops at the first
  // absent one, so the entries must be packed from index 0.
  for (int i = 0; i < SIP_MAX_VIA && t->Via[i].Present; ++i) {
    std::string one;
    SIPFormatVia(&t->Via[i], &one, kind);
    if (!lines.empty()) lines.append("\r\n");
    lines.append(one);
  }
  return lines;
}

std::string AddressValue(const SIPAddressHeader* header, const SIPAccount* account) {
  if (header->Address.Host[0] != '\0')
    return Format(kValueMax, "\"%s\"<%s>", header->Address.DisplayName, Uri(&header->Address, 0).c_str());
  return Format(kValueMax, "\"%s\"<sip:%s@%s>", account->DisplayName, NormalizedUser(account->User).c_str(),
                account->Domain);
}

// method: the name of the request being built, or null for a response.
std::string FromValue(const SIPTransaction* t) {
  std::string value = AddressValue(&t->From, SIPGetRootAccount(const_cast<SIPTransaction*>(t)));
  if (t->From.Tag[0] != '\0') value += std::string(";tag=") + t->From.Tag;
  return value.substr(0, kValueMax);
}

// The To tag is written in responses, ACK and CANCEL only; another request built here leaves it
// out even if the record has one. Requests inside a dialog take their tag through DialogValue
// instead.
std::string ToValue(const SIPTransaction* t, const char* method) {
  std::string value = AddressValue(&t->To, SIPGetRootAccount(const_cast<SIPTransaction*>(t)));
  bool response = t->MessageKind == SIP_MESSAGE_RESPONSE || t->MessageKind == SIP_MESSAGE_TRANSACTION_RESPONSE;
  bool ackOrCancel = method != nullptr && (EqualNoCase(method, "ACK") || EqualNoCase(method, "CANCEL"));
  if ((response || ackOrCancel) && t->To.Tag[0] != '\0') value += std::string(";tag=") + t->To.Tag;
  return value.substr(0, kValueMax);
}

std::string ContactValue(const SIPTransaction* t) {
  const SIPAccount* account = SIPGetRootAccount(const_cast<SIPTransaction*>(t));
  std::string value;
  bool response = t->MessageKind == SIP_MESSAGE_RESPONSE || t->MessageKind == SIP_MESSAGE_TRANSACTION_RESPONSE;
  // The redirect target is only ours to write in the 302 we send; a request built on a transaction
  // that received a 302 must still name our own contact.
  if (response && t->StatusCode == 302) {
    // The angle bracket stays open here, so that the transport parameter below lands inside the
    // URI.
    value = Format(kValueMax, "\"%s\"<%s", t->Contact.Address.DisplayName,
                   Uri(&t->Contact.Address, SIPURI_DEFAULT_SCHEME).c_str());
  } else {
    value = Format(kValueMax, "\"%s\"<sip:%s@%%contact_ip%%:%%contact_port%%", account->DisplayName,
                   NormalizedUser(account->User).c_str());
  }
  // Transport 2 is TCP, as in TransportName. The lower-case search avoids a second parameter when
  // the address already carries one in any case.
  if (SIPGetRootListenerInfo(const_cast<SIPTransaction*>(t))->Transport == 2 &&
      Lower(value).find("transport=tcp") == std::string::npos)
    value += ";transport=tcp";
  value += ">";
  // Placed after the bracket, so it is a parameter of the header and not of the URI. An expiry of
  // 0 asks the registrar to remove the binding; AppendExpires leaves out its header in the same
  // case.
  if (t->Type == SIP_TYPE_REGISTER_CLIENT && t->EndReason != 0) value += ";expires=0";
  return value.substr(0, kValueMax);
}

// Unlike ToValue, this writes the tag whenever the dialog has one, whatever the method.
std::string DialogValue(const SIPAddress* address, const char* displayName, const char* tag) {
  std::string value = Format(kValueMax, "\"%s\"<%s>", displayName, Uri(address, 0).c_str());
  if (tag[0] != '\0') value += std::string(";tag=") + tag;
  return value.substr(0, kValueMax);
}

// ---- Optional headers ----

bool IsRequestMethod(const SIPTransaction* t, INT32 method) {
  // Both tests are needed: the response to a SUBSCRIBE has the same rule method but must not
  // repeat the request's headers.
  return IsRequestKind(t->MessageKind) && RuleMethod(t) == method;
}

BOOL AppendEvent(std::string* text, const SIPTransaction* t) {
  if (!(IsRequestMethod(t, SIP_METHOD_SUBSCRIBE) || IsRequestMethod(t, SIP_METHOD_NOTIFY)) || t->EventType[0] == '\0')
    return 0;
  // Type presence with id 7 gives "presence;id=7".
  std::string value = t->EventId[0] != '\0' ? Format(kValueMax, "%s;id=%s", t->EventType, t->EventId) : t->EventType;
  AppendLine(text, t, "Event: ", value);
  return 1;
}

// The state comes first and each parameter only if it is set: "active;expires=600", or
// "terminated;reason=timeout".
BOOL AppendSubscriptionState(std::string* text, const SIPTransaction* t) {
  const SIPSubscriptionStateInfo& s = t->SubscriptionState;
  if (!IsRequestMethod(t, SIP_METHOD_NOTIFY) || s.State[0] == '\0') return 0;
  std::string value = s.State;
  if (s.Expires[0] != '\0') value += std::string(";expires=") + s.Expires;
  if (s.Reason[0] != '\0') value += std::string(";reason=") + s.Reason;
  if (s.RetryAfter[0] != '\0') value += std::string(";retry-after=") + s.RetryAfter;
  AppendLine(text, t, "Subscription-State: ", value.substr(0, kValueMax));
  return 1;
}

BOOL AppendExpires(std::string* text, const SIPTransaction* t) {
  if (RuleMethod(t) == SIP_METHOD_REGISTER) {
    // A registration that is ending writes no Expires line, because ContactValue already says
    // expires=0.
    if (t->EndReason != 0) return 0;
    AppendLine(text, t, "Expires: ",
               Format(kValueMax, "%d", SIPGetRootAccount(const_cast<SIPTransaction*>(t))->RegisterExpiration));
    return 1;
  }
  if (t->ExpiresText[0] == '\0') return 0;
  // LineAllowed still drops this line for methods other than SUBSCRIBE, so the 1 returned means
  // that there was a text, not that it was written.
  AppendLine(text, t, "Expires: ", t->ExpiresText);
  return 1;
}

BOOL AppendReferTo(std::string* text, const SIPTransaction* t) {
  if (!IsRequestMethod(t, SIP_METHOD_REFER) || t->ReferTo.Address.Host[0] == '\0') return 0;
  std::string value = "<" + Uri(&t->ReferTo.Address, 0) + ">";
  // Added after the bracket, so these are parameters of the header and not of the target URI.
  if (t->ReferTo.Params[0] != '\0') value += std::string(";") + t->ReferTo.Params.c_str();
  AppendLine(text, t, "Refer-To: ", value.substr(0, kValueMax));
  return 1;
}

BOOL AppendReferredBy(std::string* text, const SIPTransaction* t) {
  if (!(IsRequestMethod(t, SIP_METHOD_REFER) || IsRequestMethod(t, SIP_METHOD_INVITE)) ||
      t->ReferredBy.Address.Host[0] == '\0')
    return 0;
  const SIPAccount* account = SIPGetRootAccount(const_cast<SIPTransaction*>(t));
  // The display name comes from the account but the URI from the transaction. For a REFER,
  // SIPSetReferredByFromAccount has filled that URI just before; for an INVITE it is whatever the
  // record holds.
  std::string value = Format(kValueMax, "\"%s\"<%s>", account->DisplayName, Uri(&t->ReferredBy.Address, 0).c_str());
  if (t->ReferredBy.Cid[0] != '\0') value += std::string(";cid=") + t->ReferredBy.Cid;
  if (t->ReferredBy.Params[0] != '\0') value += std::string(";") + t->ReferredBy.Params.c_str();
  AppendLine(text, t, "Referred-By: ", value.substr(0, kValueMax));
  return 1;
}

BOOL AppendReplaces(std::string* text, const SIPTransaction* t) {
  const SIPReplaces& r = t->Replaces;
  if (!IsRequestMethod(t, SIP_METHOD_INVITE) || r.CallId[0] == '\0') return 0;
  // The Call-ID of the dialog to replace leads and the tags follow it: "abc;to-tag=1;from-tag=2".
  std::string value = r.CallId;
  if (r.ToTag[0] != '\0') value += std::string(";to-tag=") + r.ToTag;
  if (r.FromTag[0] != '\0') value += std::string(";from-tag=") + r.FromTag;
  if (r.EarlyOnly) value += ";early-only";
  if (r.Params[0] != '\0') value += std::string(";") + r.Params.c_str();
  AppendLine(text, t, "Replaces: ", value.substr(0, kValueMax));
  return 1;
}

BOOL AppendCapabilities(std::string* text, const SIPTransaction* t) {
  INT32 method = RuleMethod(t);
  // OPTIONS gets the full list in requests and responses alike, since reporting capabilities is
  // its purpose.
  if (method == SIP_METHOD_OPTIONS) {
    AppendLine(text, t, "Allow: ", SIPAllowList());
    AppendLine(text, t, "Allow-Events: ", kAllowEventsList);
    AppendLine(text, t, "Supported: ", kSupportedList);
    return 1;
  }
  bool allow = false;
  if (t->MessageKind == SIP_MESSAGE_REQUEST || t->MessageKind == SIP_MESSAGE_DIALOG_REQUEST ||
      t->MessageKind == SIP_MESSAGE_TRANSACTION_RESPONSE) {
    allow = method == SIP_METHOD_REGISTER || method == SIP_METHOD_INVITE;
  } else if (t->MessageKind == SIP_MESSAGE_RESPONSE) {
    // A plain response names the allowed methods only with 405, where SIP requires them.
    allow = t->StatusCode == 405;
  }
  if (!allow) return 0;
  AppendLine(text, t, "Allow: ", SIPAllowList());
  return 1;
}

BOOL AppendAccept(std::string* text, const SIPTransaction* t) {
  INT32 method = RuleMethod(t);
  if (method == SIP_METHOD_OPTIONS) {
    AppendLine(text, t, "Accept: ", kOptionsAccept);
    AppendLine(text, t, "Accept-Language: ", "en");
    return 1;
  }
  if (method != SIP_METHOD_SUBSCRIBE) return 0;
  // The accepted body types depend on the event package; a SUBSCRIBE for another package gets no
  // Accept line.
  if (EqualNoCase(t->EventType, "presence")) {
    AppendLine(text, t, "Accept: ", kPresenceAccept);
    return 1;
  }
  if (EqualNoCase(t->EventType, "message-summary")) {
    AppendLine(text, t, "Accept: ", kSummaryAccept);
    return 1;
  }
  return 0;
}

BOOL AppendCustomHeaders(std::string* text, const SIPTransaction* t) {
  // Requests and responses have separate lists, so a header queued for one does not appear in the
  // other.
  const SIPExtraHeaders& list = IsRequestKind(t->MessageKind) ? t->RequestHeaders : t->ResponseHeaders;
  for (const auto& item : list.Items) AppendLine(text, t, item.first + ": ", item.second.substr(0, kLineMax));
  return list.Items.empty() ? 0 : 1;
}

// Must come last: it ends the header section with the blank line, and anything added later would
// belong to the body. The length is counted in bytes by strlen, so a body cannot contain a null
// byte. The content type is ignored when the body is null or empty.
void AppendBody(std::string* text, const char* contentType, const char* body) {
  if (body != nullptr && body[0] != '\0') {
    if (contentType != nullptr && contentType[0] != '\0') text->append("\r\nContent-Type: ").append(contentType);
    text->append(Format(kLineMax, "\r\nContent-Length: %d", static_cast<int>(strlen(body))));
    text->append("\r\n\r\n").append(body);
  } else {
    text->append("\r\nContent-Length: 0\r\n\r\n");
  }
}

// An empty field leaves its line out. The start line, via, routes and extra hold complete lines
// and are appended without a prefix; the others hold only the value.
struct BlockParts {
  std::string startLine;
  std::string via;
  std::string routes;
  std::string from;
  std::string to;
  std::string contact;
  std::string callId;
  std::string extra;  // credentials line of a request
};

std::string BuildHeaderBlock(const BlockParts& p, const char* contentType, const char* body, const SIPTransaction* t) {
  std::string text;
  AppendLine(&text, t, "", p.startLine);
  AppendLine(&text, t, "", p.via);
  AppendLine(&text, t, "", p.routes);
  AppendLine(&text, t, "From: ", p.from);
  AppendLine(&text, t, "To: ", p.to);
  AppendLine(&text, t, "Contact: ", p.contact);
  AppendLine(&text, t, "Call-ID: ", p.callId);
  // Number and method come from the record, so the builders must have set both before they call
  // this.
  AppendLine(&text, t, "CSeq: ", Format(kLineMax, "%d %s", t->CSeqNumber, t->CSeqMethod));
  bool request = IsRequestKind(t->MessageKind);
  if (request)
    AppendLine(&text, t, "Max-Forwards: ",
               Format(kLineMax, "%d", SIPGetRootAccount(const_cast<SIPTransaction*>(t))->MaxForwards));
  AppendEvent(&text, t);
  AppendSubscriptionState(&text, t);
  AppendExpires(&text, t);
  AppendReferTo(&text, t);
  AppendReferredBy(&text, t);
  AppendReplaces(&text, t);
  if (request) AppendLine(&text, t, "", p.extra);
  AppendLine(&text, t, "User-Agent: ", t->UserAgent);
  AppendCapabilities(&text, t);
  AppendAccept(&text, t);
  AppendCustomHeaders(&text, t);
  AppendBody(&text, contentType, body);
  return text;
}

// Parses the built text back into the transaction and keeps it as MessageBuffer.
// A builder writes the record's message fields (kind, status, Request-URI, CSeq, and everything the
// text is parsed back into) under the global SIP lock: the matcher and the trace records read them
// under it from other threads, e.g. a call's media thread while the call's answer is being built.
// Lock order: the SIP lock, then the dialog lock, so no builder may be entered with the dialog lock.
class WritingScope {
 public:
  WritingScope() { ZELCC_ASSERT(!SIPDialogLockHeld()); }
  WritingScope(const WritingScope&) = delete;
  WritingScope& operator=(const WritingScope&) = delete;

 private:
  // Held until the builder returns, early returns included, so parsing the finished text falls
  // under the lock too.
  SIPLockScope lock_;
};

// Gives the parsed transaction, or an empty pointer on failure. MessageBuffer is replaced only
// after parsing has succeeded, so a failure leaves the previous text in place.
SIPTransactionPtr Finish(const std::string& text, const char* body, const SIPTransactionPtr& transaction,
                         const char* caller) {
  SIPTransactionPtr none;
  SIPTransaction* t = transaction.get();
  // A text of exactly SIP_MESSAGE_BUFFER characters is already refused.
  if (text.size() >= SIP_MESSAGE_BUFFER) {
    SIPLog("%s: [FAILED] - SIP: %08X - message of %zu characters", caller, SIPTraceId(t), text.size());
    return none;
  }
  // AppendBody has written the blank line, so the search succeeds; the 4 keeps that line in the
  // head. The body is handed over separately.
  SIZE_T end = text.find("\r\n\r\n");
  std::string head = text.substr(0, end + 4);
  SIPTransactionPtr parsed = SIPCreateParsed(head.c_str(), body, transaction, nullptr);
  if (!parsed.IsSet()) {
    SIPLog("%s: [FAILED] - SIP: %08X\r\n%s\r\n%s", caller, SIPTraceId(t), head.c_str(), body != nullptr ? body : "");
    return none;
  }
  HeapFreeExt(t->MessageBuffer);
  t->MessageBuffer = StrDupExt(text.c_str());
  return parsed;
}

void SetCSeqMethod(SIPTransaction* t, const char* method) {
  CopyField(t->CSeqMethod, method, "CSeq method");
}

// Route lines and the final Request-URI of a request to `target` over the route set.
void ApplyRoutes(const SIPRouteSet& routes, const SIPAddress* target, std::string* requestUri, std::string* lines) {
  // With routes A and B and target T, a loose first hop gives Request-URI T and Route lines A, B.
  // A strict one gives Request-URI A and Route lines B, T, because that hop replaces the URI as it
  // forwards. The callers make sure that the first route is present.
  if (routes[0].Address.LooseRoute) {
    *requestUri = Uri(target, 0);
    SIPFormatRouteLines(nullptr, routes, lines, "Route", 0);
  } else {
    *requestUri = Uri(&routes[0].Address, 0);
    SIPFormatRouteLines(target, routes, lines, "Route", 1);
  }
}

}  // namespace

// Answers 0 and adds nothing for a null list, an empty name or a forbidden character. Duplicates
// are not merged: adding a name twice gives two lines.
BOOL SIPAddExtraHeader(SIPExtraHeaders* list, std::string_view name, std::string_view value) {
  if (list == nullptr || name.empty()) return 0;
  for (char c : name) {
    // A separator in the name would move the point where the name ends.
    if (c == '\r' || c == '\n' || c == '\0' || c == ':' || c == ' ' || c == '\t') return 0;
  }
  for (char c : value) {
    // A line break in a value would end the header and start another one. Colons and blanks are
    // allowed here.
    if (c == '\r' || c == '\n' || c == '\0') return 0;
  }
  list->Items.emplace_back(std::string(name), std::string(value));
  return 1;
}

BOOL SIPAppendHeaderLine(std::string* text, const SIPTransaction* t, const char* prefix, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string value = VFormat(kLineMax, format, args);
  va_end(args);
  AppendLine(text, t, prefix, value);
  // Also 1 when AppendLine left the line out.
  return 1;
}

void SIPFormatVia(const SIPVia* via, std::string* out, INT32 kind) {
  std::string text = Format(kLineMax, "Via: %s %s", via->Protocol, via->SentBy);
  if (via->Branch[0] != '\0') text += std::string(";branch=") + via->Branch;
  // A response reports where the request came from, for example ";rport=5062". A request carries
  // rport without a value, which asks the next hop to fill it in.
  if (kind == SIP_MESSAGE_RESPONSE || kind == SIP_MESSAGE_TRANSACTION_RESPONSE) {
    if (via->Received[0] != '\0') text += std::string(";received=") + via->Received;
    if (via->RPort > 0) text += Format(32, ";rport=%d", via->RPort);
  } else {
    text += ";rport";
  }
  if (via->Params[0] != '\0') text += std::string(";") + via->Params.c_str();
  *out = text.substr(0, kLineMax);
}

// Adds to `out` rather than replacing it, so repeated calls build up a list of lines.
void SIPAppendAddressLine(const SIPRoute* route, std::string* out, const char* headerName) {
  if (!out->empty()) out->append("\r\n");
  out->append(headerName).append(": ");
  if (route->Address.DisplayName[0] != '\0') out->append("\"").append(route->Address.DisplayName).append("\"");
  if (route->Address.Host[0] != '\0') out->append("<").append(Uri(&route->Address, 0)).append(">");
}

void SIPFormatRouteLines(const SIPAddress* extra, const SIPRouteSet& routes, std::string* out, const char* headerName,
                         BOOL skipFirst) {
  for (int i = skipFirst ? 1 : 0; i < SIP_MAX_ROUTES && routes[i].Present; ++i)
    SIPAppendAddressLine(&routes[i], out, headerName);
  if (extra != nullptr) {
    // The extra address is wrapped in a blank route so that it is formatted like the others. It
    // comes last, where strict routing expects the real target.
    SIPRoute last{};
    last.Present = 1;
    last.Address = *extra;
    SIPAppendAddressLine(&last, out, headerName);
  }
}

SIPTransactionPtr SIPPrepareRequestBuffer(const char* method, const char* contentType, const char* body,
                                          const SIPTransactionPtr& transaction) {
  SIPTransactionPtr none;
  SIPTransaction* t = transaction.get();
  if (t == nullptr || method == nullptr) return none;
  WritingScope writing;
  // Set before anything is formatted, because the Via, Contact, To and header rules all read the
  // kind.
  t->MessageKind = SIP_MESSAGE_REQUEST;
  bool ack = EqualNoCase(method, "ACK");
  bool cancel = EqualNoCase(method, "CANCEL");
  bool registerRequest = EqualNoCase(method, "REGISTER");
  SIPTransactionPtr acked;
  if (ack) {
    // An ACK repeats the INVITE's Request-URI, Via, From, Call-ID and CSeq number, so that the
    // peer can match the two; without that INVITE it cannot be built.
    acked.ShareFrom(t->AckedInvite);
    if (!acked.IsSet()) {
      SIPLog("SIPPrepareRequestBuffer: [FAILED] SIP: %08X - ACK With no request", SIPTraceId(t));
      return none;
    }
  }
  const SIPAccount* account = SIPGetRootAccount(t);
  std::string requestUri;
  if (ack) {
    requestUri = Uri(&acked->RequestURI, 0);
  } else if (cancel) {
    // A CANCEL must carry the Request-URI of the request it cancels, so the stored one is used and
    // not derived again from To.
    requestUri = Uri(&t->RequestURI, 0);
  } else if (registerRequest) {
    // A REGISTER addresses the domain itself, so its URI has no user part.
    requestUri = Format(kValueMax, "sip:%s", account->Domain);
  } else {
    // Stored in the record as well, where a later CANCEL or ACK reads it.
    t->RequestURI = t->To.Address;
    requestUri = Uri(&t->RequestURI, 0);
  }
  BlockParts parts;
  parts.via = ViaLines(ack ? acked.get() : t, SIP_MESSAGE_REQUEST);
  if (!registerRequest && t->RouteSet[0].Present) {
    // A CANCEL lists the whole route set and keeps its Request-URI, even when the first hop is a
    // strict router.
    if (cancel)
      SIPFormatRouteLines(nullptr, t->RouteSet, &parts.routes, "Route", 0);
    else
      ApplyRoutes(t->RouteSet, &t->To.Address, &requestUri, &parts.routes);
  }
  // Formatted only now, since ApplyRoutes may have replaced the Request-URI.
  parts.startLine = Format(kLineMax, "%s %s %s", method, requestUri.c_str(), "SIP/2.0");
  if (ack) {
    // The acknowledged INVITE's From carries our tag as it was sent.
    parts.from = FromValue(acked.get());
  } else {
    parts.from = FromValue(t);
  }
  // The To tag rule needs the method before CSeq is written.
  SetCSeqMethod(t, method);
  parts.to = ToValue(t, method);
  parts.contact = ContactValue(t);
  SIPSetReferredByFromAccount(method, t);
  // The digest covers the method and the Request-URI, so it has to follow the routing step. The
  // next call turns its outcome into the credentials line.
  SIPComputeDigestResponse(requestUri.c_str(), method, t, body);
  SIPPrepareAuthenticateResponseHeader(&parts.extra, t);
  if (ack) {
    parts.callId = acked->CallId;
    // An ACK takes over the INVITE's number with its own method name; other requests use the
    // number already in the record.
    t->CSeqNumber = acked->CSeqNumber;
  } else {
    parts.callId = t->CallId;
  }
  std::string text = BuildHeaderBlock(parts, contentType, body, t);
  return Finish(text, body, transaction, "SIPPrepareRequestBuffer");
}

SIPTransactionPtr SIPPrepareDialogRequestBuffer(const char* method, const char* contentType, const char* body,
                                                SIPDialog* dialog, const SIPTransactionPtr& transaction) {
  SIPTransactionPtr none;
  SIPTransaction* t = transaction.get();
  if (t == nullptr || dialog == nullptr || method == nullptr) return none;
  WritingScope writing;
  t->MessageKind = SIP_MESSAGE_DIALOG_REQUEST;
  // (an ACK given a branch already is the one sent before for the same 2xx)
  if (!EqualNoCase(method, "ACK") || t->Via[0].Branch[0] == '\0') SIPGenerateBranch(t);
  // Inside a dialog the request goes to the peer's current target, not to the To address.
  std::string requestUri = Uri(&dialog->RemoteTarget, 0);
  BlockParts parts;
  parts.via = ViaLines(t, SIP_MESSAGE_DIALOG_REQUEST);
  if (dialog->RouteSet[0].Present) ApplyRoutes(dialog->RouteSet, &dialog->RemoteTarget, &requestUri, &parts.routes);
  parts.startLine = Format(kLineMax, "%s %s %s", method, requestUri.c_str(), "SIP/2.0");
  // ACK and CANCEL refer to an earlier request and keep its number; any other method takes the
  // next one of the dialog.
  if (!EqualNoCase(method, "ACK") && !EqualNoCase(method, "CANCEL")) {
    // Held just for the counter, so that two threads cannot draw the same number. It is taken
    // under the SIP lock, which is the required order.
    SIPDialogLockScope hold;
    // Zero means that no request was numbered yet. With a low tick byte of 32 and a record number
    // of 1 the counter starts at 33, and this request goes out as 34.
    if (dialog->LocalCSeq == 0) dialog->LocalCSeq = static_cast<INT32>(GetTickCount() & 0xFF) + t->CSeqNumber;
    ++dialog->LocalCSeq;
    t->CSeqNumber = dialog->LocalCSeq;
  }
  SetCSeqMethod(t, method);
  // From is the local side and To the remote side of the dialog, whichever end opened it, so the
  // addresses of the transaction are not used.
  parts.from = DialogValue(&dialog->LocalAddress, dialog->LocalDisplayName, dialog->LocalTag);
  parts.to = DialogValue(&dialog->RemoteAddress, dialog->RemoteDisplayName, dialog->RemoteTag);
  parts.contact = ContactValue(t);
  SIPSetReferredByFromAccount(method, t);
  SIPComputeDigestResponse(requestUri.c_str(), method, t, body);
  SIPPrepareAuthenticateResponseHeader(&parts.extra, t);
  parts.callId = dialog->CallId;
  std::string text = BuildHeaderBlock(parts, contentType, body, t);
  return Finish(text, body, transaction, "SIPPrepareDialogRequestBuffer");
}

namespace {

SIPTransactionPtr BuildResponse(INT32 kind, INT32 code, const char* reason, const char* contentType, const char* body,
                                const SIPTransactionPtr& transaction, const SIPRouteSet& routes) {
  SIPTransaction* t = transaction.get();
  WritingScope writing;
  t->MessageKind = kind;
  // Set before the parts are built: ContactValue looks for 302 and AppendCapabilities for 405.
  t->StatusCode = code;
  // Null selects the standard phrase, while an empty string is kept as an empty phrase. 100 is
  // handled here because SIPGetReasonPhrase has no entry for it.
  std::string phrase = reason != nullptr ? reason : (code == 100 ? "Trying" : SIPGetReasonPhrase(code));
  // The status line buffer holds 145 characters for a plain response.
  std::string status =
      Format(kind == SIP_MESSAGE_RESPONSE ? 145 : kLineMax, "%s %d %s", "SIP/2.0", code, phrase.c_str());
  BlockParts parts;
  parts.startLine = status;
  parts.via = ViaLines(t, kind);
  // The peer learns its route set from these responses, so Record-Route goes only into those that
  // can set up a dialog: 180 to 189 and 2xx.
  if ((code >= 200 && code <= 299) || (code >= 180 && code <= 189))
    SIPFormatRouteLines(nullptr, routes, &parts.routes, "Record-Route", 0);
  parts.from = FromValue(t);
  // The method is null, so the To tag depends on the message kind set above.
  parts.to = ToValue(t, nullptr);
  parts.contact = ContactValue(t);
  parts.callId = t->CallId;
  std::string text = BuildHeaderBlock(parts, contentType, body, t);
  return Finish(text, body, transaction,
                kind == SIP_MESSAGE_RESPONSE ? "SIPPrepareResponseBuffer" : "SIPPrepareTransactionResponse");
}

}  // namespace

SIPTransactionPtr SIPPrepareResponseBuffer(INT32 code, const char* reason, const char* contentType, const char* body,
                                           const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return SIPTransactionPtr();
  // A plain response has no dialog to ask, so the routes come from the transaction itself.
  return BuildResponse(SIP_MESSAGE_RESPONSE, code, reason, contentType, body, transaction, transaction->RouteSet);
}

SIPTransactionPtr SIPPrepareTransactionResponse(INT32 code, const char* reason, const char* contentType,
                                                const char* body, const SIPTransactionPtr& transaction,
                                                SIPDialog* dialog) {
  SIPTransaction* t = transaction.get();
  if (t == nullptr) return SIPTransactionPtr();
  INT32 method = RuleMethod(t);
  // Only a 2xx goes through the dialog checks. SIPDialogCheckRemoteCSeq calls back into this
  // function with 500, which skips this block, so the recursion ends there.
  if ((method == SIP_METHOD_INVITE || method == SIP_METHOD_SUBSCRIBE || method == SIP_METHOD_REFER ||
       method == SIP_METHOD_NOTIFY) &&
      code >= 200 && code <= 299) {
    // An out-of-order request has been answered 500 by the check; a 2xx after it would contradict it.
    if (!SIPDialogCheckRemoteCSeq(dialog, transaction) && dialog != nullptr) return SIPTransactionPtr();
    // Only the peer's request refreshes the target: once a provisional answer was built into the
    // record, its Contact is our own, and a dialog aimed at it would send its BYE back to us.
    if (t->MessageKind == SIP_MESSAGE_REQUEST) SIPDialogUpdateRemoteTarget(dialog, transaction);
  }
  // Stands in when there is no dialog, so no Record-Route lines are written.
  static const SIPRouteSet kNoRoutes;
  return BuildResponse(SIP_MESSAGE_TRANSACTION_RESPONSE, code, reason, contentType, body, transaction,
                       dialog != nullptr ? dialog->RouteSet : kNoRoutes);
}

// Answers 1 when the request is in order and its number was recorded. Answers 0 for a null
// argument, or after an older request was handled with a 500.
BOOL SIPDialogCheckRemoteCSeq(SIPDialog* dialog, const SIPTransactionPtr& transaction) {
  SIPTransaction* t = transaction.get();
  if (dialog == nullptr || t == nullptr) return 0;
  {
    SIPDialogLockScope hold;
    // Zero means that no remote number is known yet. An equal number is accepted: with 5 stored, 5
    // and 6 pass and 4 is refused.
    if (dialog->RemoteCSeq == 0 || static_cast<DWORD>(t->CSeqNumber) >= static_cast<DWORD>(dialog->RemoteCSeq)) {
      dialog->RemoteCSeq = t->CSeqNumber;
      memcpy(dialog->RemoteCSeqMethod, t->CSeqMethod, sizeof(dialog->RemoteCSeqMethod));
      return 1;
    }
  }
  // An older request is answered 500 outside the dialog lock (the answer reads the dialog again).
  SIPTransactionPtr built = SIPPrepareTransactionResponse(500, "Server Internal Error", "", "", transaction, dialog);
  const SIPHooks& hooks = SIPGetHooks();
  // The original transaction is sent, not `built`: Finish has just put the new text into its
  // MessageBuffer.
  if (built.IsSet() && hooks.SendSIPMessage != nullptr) hooks.SendSIPMessage(transaction);
  return 0;
}

BOOL SIPDialogUpdateRemoteTarget(SIPDialog* dialog, const SIPTransactionPtr& transaction) {
  SIPTransaction* t = transaction.get();
  if (dialog == nullptr || t == nullptr) return 0;
  SIPDialogLockScope hold;
  // Without a Contact host the old target stays, and the call still answers 1.
  if (t->Contact.Address.Host[0] != '\0') dialog->RemoteTarget = t->Contact.Address;
  return 1;
}

void SIPDialogLock() {
  // A critical section may be entered again by its owner, so nested holds work as long as each has
  // its unlock.
  EnterCriticalSection(DialogSection());
}

void SIPDialogUnlock() {
  LeaveCriticalSection(DialogSection());
}

// Lets WritingScope assert the lock order.
BOOL SIPDialogLockHeld() {
  return HeldByThisThread(DialogSection()) ? 1 : 0;
}

const char* SIPGetReasonPhrase(INT32 code) {
  switch (code) {
    case 180:
      return "Ringing";
    case 181:
      return "Call Is Being Forwarded";
    case 182:
      return "Queued";
    case 183:
      return "Session Progress";
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Moved Temporarily";
    case 305:
      return "Use Proxy";
    case 380:
      return "Alternative Service";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Unsupported URI Scheme";
    case 420:
      return "Bad Extension";
    case 421:
      return "Extension Required";
    case 423:
      return "Interval Too Brief";
    case 480:
      return "Temporarily Unavailable";
    case 481:
      return "Call Transaction/Dialog Does Not Exist";
    case 482:
      return "Loop Detected";
    case 483:
      return "Too Many Hops";
    case 484:
      return "Address Incomplete";
    case 485:
      return "Ambiguous";
    case 486:
      return "Busy Here";
    case 487:
      return "Request Terminated";
    case 488:
      return "Not Acceptable Here";
    case 489:
      return "Bad Event";
    case 491:
      return "Request Pending";
    case 493:
      return "Undecipherable";
    case 500:
      return "Server Internal Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Server Timeout";
    case 505:
      return "Version Not Supported";
    case 513:
      return "Message Too Large";
    case 600:
      return "Busy Everywhere";
    case 603:
      return "Decline";
    case 604:
      return "Does Not Exist Anywhere";
    case 606:
      return "Not Acceptable";
    // Any code not listed, 100 included, gets this text.
    default:
      return "Undefined";
  }
}

// Changes only the finished text; the parsed fields of the record stay as they were. It answers 1
// in every case, also when there is no message to change.
BOOL SIPAppendHeader(SIPTransaction* t, const char* prefix, const char* format, ...) {
  if (t == nullptr || t->MessageBuffer == nullptr) return 1;
  va_list args;
  va_start(args, format);
  std::string value = VFormat(kLineMax, format, args);
  va_end(args);
  // Copied first, because the old buffer is freed below.
  std::string text = t->MessageBuffer;
  SIZE_T end = text.find("\r\n\r\n");
  if (end == std::string::npos) return 1;
  // Inserted at the start of the blank line, so the new header follows the last one and the blank
  // line still ends the section.
  text.insert(end, std::string("\r\n") + prefix + value);
  HeapFreeExt(t->MessageBuffer);
  t->MessageBuffer = StrDupExt(text.c_str());
  return 1;
}

BOOL SIPBuildTargetURI(SIPTransaction* t, const SIPAddress* address) {
  // Clears the old tag and parameters along with the address.
  t->To = SIPAddressHeader{};
  if (address != nullptr) {
    t->To.Address = *address;
    // The user part doubles as the display name.
    memcpy(t->To.Address.DisplayName, address->User, sizeof(t->To.Address.DisplayName));
    return 1;
  }
  // Without an address, the target is the account's own URI.
  const SIPAccount* account = SIPGetRootAccount(t);
  std::string text = Format(kValueMax, "sip:%s@%s", NormalizedUser(account->User).c_str(), account->Domain);
  SIPParseURI(&t->To.Address, text.c_str());
  return 1;
}

char* SIPBuildSubscriptionURI(SIPTransaction* t) {
  const SIPAccount* account = SIPGetBaseChainAccount(t);
  // The user goes in unchanged, because the finished URI is normalised as a whole.
  std::string text = Format(kValueMax, "sip:%s@%s", account->User, account->Domain);
  return SIPNormalizeURI(text.c_str());
}

// Does nothing unless a REFER is being built, and needs MessageKind to be set first. It fills
// scheme, user and host and leaves the Cid and the parameters alone. Both request builders call it
// before the header block, as AppendReferredBy skips an empty host.
BOOL SIPSetReferredByFromAccount(const char* method, SIPTransaction* t) {
  if (method == nullptr || !EqualNoCase(method, "REFER") || !IsRequestKind(t->MessageKind)) return 0;
  const SIPAccount* account = SIPGetRootAccount(t);
  SIPAddress& a = t->ReferredBy.Address;
  CopyField(a.Scheme, "sip", "scheme");
  CopyField(a.User, NormalizedUser(account->User), "user");
  CopyField(a.Host, Lower(account->Domain), "host");
  return 1;
}

// Writes 1 for open, 2 for away, 3 for busy, 4 for on the phone and 0 otherwise. Without a PIDF
// body it answers 0 and leaves `status` untouched.
BOOL SIPGetPresenceStatus(INT32* status, const SIPTransaction* t) {
  if (!SIPHasPIDFBody(t) || t->Body == nullptr) return 0;
  // Blanks and line breaks are taken out so that "<basic> open </basic>" or a wrapped element
  // still matches.
  std::string copy;
  for (const char* p = t->Body; *p != '\0'; ++p) {
    if (p[0] == '\r' && p[1] == '\n') {
      ++p;
      continue;
    }
    if (*p != ' ' && *p != '\t') copy += *p;
  }
  std::string lower = Lower(copy);
  INT32 value = lower.find("<basic>open</basic>") != std::string::npos ? 1 : 0;
  // An activity overrides the basic state, and the first match wins in the order phone, away,
  // busy. A body with both open and away gives 2.
  if (lower.find("rpid:on-the-phone") != std::string::npos)
    value = 4;
  else if (lower.find("rpid:away") != std::string::npos)
    value = 2;
  else if (lower.find("rpid:busy") != std::string::npos)
    value = 3;
  *status = value;
  return 1;
}

namespace {

// The number after the first "expires=" in the text, or -1.
INT32 ExpiresIn(std::string_view text) {
  SIZE_T at = text.find("expires=");
  if (at == std::string_view::npos) return -1;
  SIZE_T p = at + 8;
  // Requires a digit right after the equals sign, so a quoted or absent number gives -1 and not 0.
  if (p >= text.size() || !isdigit(static_cast<unsigned char>(text[p]))) return -1;
  return ReadInt(text.substr(p));
}

// The Contact element of `line` that contains `needle` (up to the next comma outside quotes).
std::string ElementWith(const std::string& line, const std::string& needle) {
  SIZE_T at = line.find(needle);
  if (at == std::string::npos) return "";
  SIZE_T start = 0;
  // Moves `start` past each comma that lies before the match. In "<a>,<b>,<c>" with needle "b" at
  // 5, the comma at 3 sets the start to 4 and the one at 7 ends the loop, giving "<b>".
  for (SIZE_T p = 0;;) {
    SIZE_T comma = FindOutsideQuotes(line, ",", p);
    if (comma == std::string::npos || comma > at) break;
    start = comma + 1;
    p = comma + 1;
  }
  SIZE_T end = FindOutsideQuotes(line, ",", at);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// Gives the granted seconds, or -1 if the response names none. A Contact's own expires value takes
// precedence over the Expires header.
INT32 SIPGetGrantedExpires(SIPTransaction* t, const char* response) {
  if (t == nullptr || response == nullptr) return -1;
  std::string text = response;
  std::vector<std::string> lines;
  for (SIZE_T p = text.find("Contact:"); p != std::string::npos; p = text.find("Contact:", p + 8)) {
    SIZE_T end = text.find("\r\n", p);
    lines.push_back(text.substr(p, end == std::string::npos ? std::string::npos : end - p));
  }
  INT32 granted = -1;
  // A single Contact line is read without checking whose it is. With several, other devices of the
  // account may be listed, so our own element has to be found first.
  if (lines.size() == 1) {
    granted = ExpiresIn(lines[0]);
  } else if (lines.size() > 1) {
    std::string element;
    // The id is written in hex: 255 gives "x-ZELih=ff".
    std::string marker = Format(64, "x-ZELih=%x", static_cast<unsigned>(t->UniqueId));
    for (const auto& line : lines) {
      element = ElementWith(line, marker);
      if (!element.empty()) break;
    }
    if (element.empty()) {
      const SIPAccount* account = SIPGetRootAccount(t);
      const SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
      // Tried in this order when the marker is not found: the account's contact address, the
      // listener's local address, then the address the server saw us under.
      std::string candidates[3] = {
          Format(kValueMax, "%s@%s:%d", account->User, account->ContactAddress, account->ContactPort),
          Format(kValueMax, "%s@%s:%d", account->User, listener->LocalAddressText, listener->LocalPort),
          Format(kValueMax, "%s@%s:%d", account->User, t->Via[0].Received, listener->LocalPort)};
      for (const auto& candidate : candidates) {
        // The first candidate found anywhere in the response decides; the later ones are not
        // tried, even if no Contact element matches it.
        if (text.find(candidate) == std::string::npos) continue;
        for (const auto& line : lines) {
          element = ElementWith(line, candidate);
          if (!element.empty()) break;
        }
        break;
      }
    }
    if (!element.empty()) granted = ExpiresIn(element);
  }
  // Zero is a valid answer, a removed binding, so only -1 goes on to the Expires header.
  if (granted >= 0) return granted;
  std::string value;
  if (FindHeader(response, "Expires", &value) != nullptr) {
    int seconds = 0;
    if (sscanf((":" + value).c_str(), ":%d", &seconds) == 1) return seconds;
  }
  return -1;
}
