// Parsed SIP messages: the records a message is parsed into, the normaliser, the message parser and
// the header and URI parsers.
//
// Network input is bounded: a normalised message longer than SIP_MAX_MESSAGE is refused, every
// fixed-width field is filled with a bounded copy, and an identifier that is used for matching
// (Call-ID, tags, branch) that does not fit its field refuses the message instead of being cut,
// since a cut one could match another transaction. Other over-long values are cut and logged.
#pragma once

#include <platform/types.h>

#include <string>
#include <string_view>

#include "base/lockedptr.h"
#include "sip/fields.h"

struct SIPTransaction;
struct SIPSOCKET;

inline constexpr SIZE_T SIP_MAX_MESSAGE = 64 * 1024;
inline constexpr int SIP_MAX_VIA = 15;
inline constexpr int SIP_MAX_ROUTES = 10;
inline constexpr int SIP_MAX_HEADER_NAME = 512;

struct SIPAddress {
  char DisplayName[129];
  char Scheme[17];
  char User[129];
  char Host[129];
  char Port[17];
  char MAddr[129];
  char Transport[17];
  char UserParam[129];
  SIPText<516> Method;
  INT32 Ttl;
  INT32 LooseRoute;
  SIPText<513> Params;
  SIPText<515> Headers;

  bool operator==(const SIPAddress&) const = default;
};

struct SIPAddressHeader {
  SIPAddress Address;
  char Tag[129];
  double Q;
  INT32 Expires;
  SIPText<516> Params;
};

struct SIPVia {
  INT32 Present;
  char Protocol[17];
  char SentBy[129];
  char Branch[129];
  char Received[33];
  char MAddr[132];
  INT32 RPort;
  INT32 Ttl;
  SIPText<516> Params;
};

struct SIPRoute {
  INT32 Present;
  SIPAddress Address;
  SIPText<516> Params;
};

struct SIPReplaces {
  char CallId[129];
  char ToTag[129];
  char FromTag[129];
  INT32 EarlyOnly;
  SIPText<516> Params;
};

struct SIPSubscriptionStateInfo {
  char State[129];
  char Reason[129];
  char RetryAfter[9];
  char Expires[9];
};

struct SIPReferToInfo {
  SIPAddress Address;
  SIPText<516> Params;
};

struct SIPReferredByInfo {
  SIPAddress Address;
  char Cid[129];
  SIPText<515> Params;
};

// The digest challenge of a 401 or 407; the digest code fills and reads it. The password is never
// copied here: it stays in the account record and HA1 is computed when a response is built.
struct SIPChallenge {
  char Realm[129];
  char Scheme[65];
  char Uri[129];
  char Username[129];
  char HeaderName[65];
  char Nonce[65];
  char Opaque[65];
  char Stale[65];
  char Algorithm[65];
  char Qop[65];
  char Cnonce[65];
  char Nc[10];
  char Response[33];
};

// One parsed SDP body. Present is 1 once a body was parsed into the slot.
struct SIPSDPInfo {
  INT32 Present;
  INT32 HasAudio;
  char NetType[65];
  char AddrType[65];
  char Address[130];
  INT32 Port;
  char Proto[65];
  char Formats[131];
  INT32 PTime;     // -1 when absent
  INT32 MaxPTime;  // -1 when absent
  INT32 SessionId;
  INT32 SessionVersion;
  INT32 Direction;     // 0 sendrecv, 1 sendonly, 2 recvonly, -1 inactive
  SIPText<4100> Text;  // the whole body (most records never hold one)
};

// One flag per recognised header name, in this order.
enum SIPHeaderId {
  SIPH_ACCEPT,
  SIPH_ACCEPT_ENCODING,
  SIPH_ACCEPT_LANGUAGE,
  SIPH_ALERT_INFO,
  SIPH_AUTHENTICATION_INFO,
  SIPH_CALL_INFO,
  SIPH_CONTACT,
  SIPH_CONTENT_ENCODING,
  SIPH_CONTENT_LANGUAGE,
  SIPH_ERROR_INFO,
  SIPH_IN_REPLY_TO,
  SIPH_PROXY_REQUIRE,
  SIPH_RECORD_ROUTE,
  SIPH_REQUIRE,
  SIPH_ROUTE,
  SIPH_SUPPORTED,
  SIPH_UNSUPPORTED,
  SIPH_VIA,
  SIPH_WARNING,
  SIPH_ALLOW,
  SIPH_FROM,
  SIPH_TO,
  SIPH_EXPIRES,
  SIPH_REASON,
  SIPH_MAX_EXPIRES,
  SIPH_EVENT,
  SIPH_SUBSCRIPTION_STATE,
  SIPH_CSEQ,
  SIPH_USER_AGENT,
  SIPH_CALL_ID,
  SIPH_WWW_AUTHENTICATE,
  SIPH_PROXY_AUTHENTICATE,
  SIPH_REFER_TO,
  SIPH_REFERRED_BY,
  SIPH_REPLACES,
  SIPH_COUNT
};

struct SIPHeaderPresence {
  INT32 Present[SIPH_COUNT];
};

// Method numbers.
enum {
  SIP_METHOD_REGISTER = 1,
  SIP_METHOD_INVITE = 2,
  SIP_METHOD_ACK = 3,
  SIP_METHOD_BYE = 4,
  SIP_METHOD_CANCEL = 5,
  SIP_METHOD_NOTIFY = 6,
  SIP_METHOD_OPTIONS = 7,
  SIP_METHOD_INFO = 8,
  SIP_METHOD_SUBSCRIBE = 9,
  SIP_METHOD_REFER = 10,
  SIP_METHOD_PRACK = 11,
  SIP_METHOD_MESSAGE = 12,
};

// The Via stack of a message (top entry first) and a route set, in the order of their header lines.
using SIPViaStack = SIPSlots<SIPVia, SIP_MAX_VIA>;
using SIPRouteSet = SIPSlots<SIPRoute, SIP_MAX_ROUTES>;

using SIPTransactionPtr = LockedPtr<SIPTransaction>;

// ---- Normalisation and the message parser ----

// SIPNormalizeMessage: normalises the message into a new heap text (*normalized, HeapFreeExt) and
//   returns a new presence record (HeapFreeExt). Null (and *normalized null) when a header line has
//   no colon outside quotes, a header name is longer than SIP_MAX_HEADER_NAME or the text would
//   outgrow SIP_MAX_MESSAGE.
SIPHeaderPresence* SIPNormalizeMessage(const char* text, char** normalized);

// SIPCreateParsed: parses the message into the transaction (a new one when `transaction` is empty;
//   it gets no Call-ID, branch or tag of its own, the message brings them). `connection` asks for the
//   base lookup of a received message; builders pass null. The normalised text is handed back in
//   *normalized (HeapFreeExt) when that is not null. Returns a share of the record, or an empty
//   pointer: the start line is neither a request line (any method token) nor a status line, a
//   header line has no colon, an identifier does not fit its field, or the connection names no
//   transaction. A given `transaction` may be partly filled when parsing fails.
SIPTransactionPtr SIPCreateParsed(const char* message, const char* body, const SIPTransactionPtr& transaction,
                                  LockedPtr<SIPSOCKET>* connection, char** normalized = nullptr);

// What the receive path checks of a request besides its fields: the recognised headers it carried,
// whether its CSeq was a number below 2^31 followed by a method, and the CSeq value as received
// (blanks trimmed) when it was not.
struct SIPParseCheck {
  SIPHeaderPresence Present;
  BOOL CSeqWellFormed;
  std::string MalformedCSeq;
};
// SIPCreateParsedMessage: SIPCreateParsed for a received message, with the same results. The body
//   is any octets (NUL included: Body then holds them all and BodyLength says how many), and *check
//   (when not null) is filled once the start line was recognised.
SIPTransactionPtr SIPCreateParsedMessage(const char* message, std::string_view body,
                                         const SIPTransactionPtr& transaction, LockedPtr<SIPSOCKET>* connection,
                                         char** normalized, SIPParseCheck* check);

// ---- Start lines and message kinds ----

// SIPGetMethodFromText: the method number of a request line's method (names are case-sensitive:
//   "invite" is no INVITE); 0 for a method outside the table and for text whose first line is no
//   request line. The line may end in CR LF or a bare LF.
// SIPIsRequestLine: 1 when the first line is a request line: a method token (any, known or not),
//   the Request-URI and "SIP/" digits "." digits; 0 otherwise and for null.
// SIPIsVersionText: 1 for "SIP/" digits "." digits ("SIP" in any case) and nothing else.
// SIPIsRequestText: 1 when the first line is a request line of a method in the table (an extension
//   method gives 0, although SIPIsRequestLine takes it).
// SIPIsStatusLine: 1 when the text starts "SIP/2.0", then blanks and a number other than -1 (no
//   reason phrase needed).
// SIPParseRequestLine: fills MethodText, RequestURI and Version from the first line; 0 only when
//   the line has no word at all. The URI and the version are left as they were when missing.
// SIPParseStatusLine: fills Version, StatusCode and ReasonPhrase from the first line; 0 only when
//   the line has no word. It answers 1 with StatusCode untouched when the code is not a number.
INT32 SIPGetMethodFromText(const char* text);
BOOL SIPIsRequestLine(const char* text);
BOOL SIPIsVersionText(const char* text);
BOOL SIPIsRequestText(const char* text);
BOOL SIPIsStatusLine(const char* text);
BOOL SIPParseRequestLine(const char* text, SIPTransaction* transaction);
BOOL SIPParseStatusLine(const char* text, SIPTransaction* transaction);

// SIPIsRequestMessage / SIPIsResponseMessage: 1 when the record's MessageKind is one of the request
//   kinds (SIP_MESSAGE_REQUEST, SIP_MESSAGE_DIALOG_REQUEST) / response kinds; both 0 for a record
//   that holds no message yet (SIP_MESSAGE_NONE).
// SIPGetTransactionMethod: the method number of the transaction's type; 0 for a null record and for
//   a type outside 1 to 24 (a message record's -1 among them).
// SIPIsClientTransaction: 1 client, 0 server, by the type (even types are clients); a record without
//   a type (-1) is decided by its message: 0 for a request, 1 for a response, -1 when it holds none.
BOOL SIPIsRequestMessage(const SIPTransaction* transaction);
BOOL SIPIsResponseMessage(const SIPTransaction* transaction);
INT32 SIPGetTransactionMethod(const SIPTransaction* transaction);
INT32 SIPIsClientTransaction(const SIPTransaction* transaction);

// ---- Bodies ----

// SIPParseContentHeaders: copies Content-Type and Content-Length where the text has them (fields of
//   absent headers stay as they were); always 1.
// SIPHasSDPBody / SIPHasSipfragBody / SIPHasPIDFBody: 1 when Content-Length is above 0 and the
//   content type is application/sdp (exactly, in any case) / starts with application/sipfrag or
//   message/sipfrag / starts with application/pidf+xml or application/xpidf+xml. The body itself is
//   not looked at.
// SIPGetSipfragStatus: 1 with *status set when the record carries a sipfrag body that starts with a
//   status line; 0 (and *status untouched) otherwise.
BOOL SIPParseContentHeaders(const char* text, SIPTransaction* transaction);
BOOL SIPHasSDPBody(const SIPTransaction* transaction);
BOOL SIPHasSipfragBody(const SIPTransaction* transaction);
BOOL SIPHasPIDFBody(const SIPTransaction* transaction);
BOOL SIPGetSipfragStatus(INT32* status, const SIPTransaction* transaction);

// SIPCopyParsedMessage: copies the parsed fields of the source's message (start line, CSeq, Via,
//   route set, Call-ID, and each other header the source has) into the destination, under the global
//   SIP lock. Returns a share of the destination; empty when either is empty or the source holds no
//   message (the destination is then left as it was but for its Version).
SIPTransactionPtr SIPCopyParsedMessage(const SIPTransactionPtr& destination, const SIPTransactionPtr& source);

// SIPMethodName: the method name of a method number ("" for 0 and unknown numbers).
// SIPMethodNumber: the number of a name (exact, case-sensitive; 0 for any other name and for null).
const char* SIPMethodName(INT32 method);
INT32 SIPMethodNumber(const char* name);
// SIPIsServedMethod: 1 for the methods the routing hands to the user agent (INVITE, ACK, CANCEL,
//   OPTIONS, BYE, REFER, NOTIFY, SUBSCRIBE); 0 for the rest.
// SIPIsKnownMethod: 1 for a method of the table and the other standard ones (PUBLISH, UPDATE), named
//   exactly (case-sensitive); 0 otherwise and for null. A request of a known method that is not
//   served gets 405, of any other method 501.
// SIPAllowList: the served methods as an Allow value ("INVITE, ACK, ...").
BOOL SIPIsServedMethod(INT32 method);
BOOL SIPIsKnownMethod(const char* name);
const char* SIPAllowList();

// ---- Header parsers ----

// FindHeaderValue: finds the header at a line start; scans its value (the rest of the line after
//   the colon, starting with the blank) into *value (cut at valueSize - 1). Returns the start of the
//   header name, or null when no line carries it (*value is then untouched).
const char* FindHeaderValue(const char* text, const char* name, char* value, SIZE_T valueSize);

// The header parsers read the first header of their name in `text` (a normalised header block) into
// the record. Unless said otherwise they answer 1 whether or not the header is there, and clear
// their fields first, so a missing header leaves them empty.
// SIPParseAddressHeader: the address, tag, q, expires and other parameters of header `name`.
// SIPParseVia: every Via line in order, up to SIP_MAX_VIA (later ones are ignored).
// SIPParseRouteSet: every line of header `name` up to SIP_MAX_ROUTES; for "Route" an entry that
//   names our own listener address and port is dropped.
// SIPParseCallId: 0 when there is no Call-ID (the field then keeps its value).
// SIPParseCSeq: number and method; fields stay as they were when the header is missing or has no
//   number.
// SIPParseExpires / SIPParseReason: fields stay as they were when the header is missing.
// An identifier (Call-ID, tags, branch, the Replaces fields) too long for its field is left empty
// and marks the parse as failed (SIPCreateParsed then refuses the message); other long values are
// cut at their field's width.
BOOL SIPParseAddressHeader(SIPAddressHeader* record, const char* name, const char* text);
BOOL SIPParseVia(const char* text, SIPTransaction* transaction);
BOOL SIPParseRouteSet(const char* name, const char* text, SIPTransaction* transaction);
BOOL SIPParseCallId(const char* text, SIPTransaction* transaction);
BOOL SIPParseCSeq(const char* text, SIPTransaction* transaction);
BOOL SIPParseEvent(const char* text, SIPTransaction* transaction);
BOOL SIPParseSubscriptionState(const char* text, SIPTransaction* transaction);
BOOL SIPParseExpires(const char* text, SIPTransaction* transaction);
BOOL SIPParseReason(const char* text, SIPTransaction* transaction);
BOOL SIPParseReferTo(const char* text, SIPTransaction* transaction);
BOOL SIPParseReferredBy(const char* text, SIPTransaction* transaction);
BOOL SIPParseReplaces(SIPReplaces* record, const char* text);

// ---- URI functions ----

// SIPParseURI: parses a bare URI into the address; every field but DisplayName is cleared first.
// SIPParseNameAddr: parses a name-addr (display name and URI, or a bare URI); the whole address is
//   cleared first. Both answer 1 for any text (null reads as ""); what cannot be read stays empty.
// SIPSplitAddressParams: cuts the address off `value` into `address` (addressSize bytes); the
//   header parameters stay in `value`. Always 1.
BOOL SIPParseNameAddr(SIPAddress* address, const char* text);
BOOL SIPParseURI(SIPAddress* address, const char* text);
BOOL SIPSplitAddressParams(char* address, SIZE_T addressSize, char* value);

inline constexpr DWORD SIPURI_NO_SCHEME = 0x1;
inline constexpr DWORD SIPURI_NO_METHOD = 0x2;
inline constexpr DWORD SIPURI_NO_HEADERS = 0x4;
inline constexpr DWORD SIPURI_DEFAULT_SCHEME = 0x8;
inline constexpr DWORD SIPURI_NAME_ADDR = 0x10;
inline constexpr DWORD SIPURI_USER_HOST = 0x20;

// SIPFormatURI: writes at most outSize - 1 characters; returns the length the whole text would
//   have (so a result of outSize or more means the text was cut).
// SIPFormatAddress: writes "scheme:user@host"; 0 when the address has no user (only "sip:" or its
//   scheme is written) or no host.
// SIPNormalizeUserPart / SIPNormalizeURI: a new heap text (HeapFreeExt), never null; null input
//   reads as "". SIPNormalizeURI lowers the part from "@" on and makes the scheme "sip"; a text
//   without "@" comes back unchanged.
// SIPEscapeReserved: edits in place and returns `text`; the buffer must hold three times the text.
// SIPEnsureSipScheme: edits in place and returns `text`; the buffer must have room for four more
//   characters.
// SIPSplitUserHost: 0 (outputs untouched) when the text has no "@"; else the user part without
//   "sip:" and the host in lower case.
// SIPEventMatches: 1 when the event types are equal ("refer" without regard to case, others
//   exactly) and the ids are equal or either is empty or null.
// SIPCountRoutes / SIPCountVias: the entries present, wherever they sit.
SIZE_T SIPFormatURI(const SIPAddress* address, char* out, SIZE_T outSize, DWORD flags);
BOOL SIPFormatAddress(const SIPAddress* address, char* out, SIZE_T outSize);
char* SIPNormalizeUserPart(const char* text);
char* SIPEscapeReserved(char* text, SIZE_T size);
char* SIPEnsureSipScheme(char* text, SIZE_T size);
char* SIPNormalizeURI(const char* text);
BOOL SIPSplitUserHost(char* host, SIZE_T hostSize, const char* text, char* user, SIZE_T userSize);
BOOL SIPEventMatches(const char* typeA, const char* idA, const char* typeB, const char* idB);
INT32 SIPCountRoutes(const SIPRouteSet& routes);
INT32 SIPCountVias(const SIPViaStack& vias);
