// Digest authentication (RFC 2617 as RFC 3261 uses it).
#include "sip/digest.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "sip/services.h"
#include "sip/text_internal.h"

using namespace sipinternal;

namespace {

// Answers a 401 or 407 digest challenge using the Challenge record of a transaction as the shared
// state. Parsing fills the record from the received header and wipes what was there, so the
// credentials header name has to be set after it. Preparing the resend sets that name, makes a new
// branch and calls the hook for the kind of request. Computing the response then adds Uri, Cnonce,
// Nc and Response, and must run before the credentials line is printed from the same record. A
// non-empty HeaderName marks a record as holding credentials.
void Update(MD5Context* context, const char* text) {
  MD5Update(context, text, static_cast<DWORD>(strlen(text)));
}

// The challenge's parameters: comma-separated name=value pairs, commas inside quotes kept.
std::vector<std::pair<std::string, std::string>> ChallengeParams(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> params;
  SIZE_T p = 0;
  // The bound includes text.size() so that a trailing comma is followed by one empty item, which
  // has no "=" and is skipped; substr at exactly the size is still valid.
  while (p <= text.size()) {
    SIZE_T comma = FindOutsideQuotes(text, ",", p);
    std::string item = Trim(text.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
    SIZE_T eq = item.find('=');
    // The split is at the first "=", so nonce="ab==" gives the name nonce and the value ab==.
    // Names are lowered here because Param compares them exactly.
    if (eq != std::string::npos)
      params.emplace_back(Lower(Trim(item.substr(0, eq))), Unquote(Trim(item.substr(eq + 1))));
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  return params;
}

// The first of two equal names wins. A missing parameter and an empty one both come back as "".
std::string Param(const std::vector<std::pair<std::string, std::string>>& params, const char* name) {
  for (const auto& p : params) {
    if (p.first == name) return p.second;
  }
  return "";
}

// The qop this request answers with: "auth" whenever it is offered, "auth-int" only when it is the
// only choice, else the text as offered.
std::string ChosenQop(const char* offered) {
  std::string text = offered;
  if (text.find(',') == std::string::npos) return Trim(text);
  std::string single;
  for (SIZE_T p = 0; p <= text.size();) {
    SIZE_T comma = text.find(',', p);
    std::string token = Trim(text.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
    // With "auth-int, auth" the first token is kept in single, then the second one returns "auth"
    // at once. With "auth-int, x" the loop ends and the kept "auth-int" is the answer.
    if (EqualNoCase(token, "auth")) return "auth";
    if (single.empty()) single = token;
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  return single;
}

}  // namespace

// Hashes user:realm:password and writes 32 hex digits and a NUL. The password is taken by length
// and needs no terminator; the other texts do. The nonce and cnonce are read for MD5-sess alone.
void DigestCalcHA1(const char* algorithm, const char* user, const char* realm, const char* password,
                   SIZE_T passwordLength, const char* nonce, const char* cnonce, char ha1[33]) {
  MD5Context context;
  BYTE digest[16];
  MD5Init(&context);
  Update(&context, user);
  Update(&context, ":");
  Update(&context, realm);
  Update(&context, ":");
  MD5Update(&context, password, static_cast<DWORD>(passwordLength));
  MD5Final(digest, &context);
  if (EqualNoCase(algorithm, "MD5-SESS")) {
    // The session key hashes the first digest's bytes, as peers of this program expect.
    MD5Init(&context);
    MD5Update(&context, digest, 16);
    Update(&context, ":");
    Update(&context, nonce);
    Update(&context, ":");
    Update(&context, cnonce);
    MD5Final(digest, &context);
  }
  DigestToHex(digest, ha1);
  // Whoever holds these bytes can compute responses without the password, so they do not stay on
  // the stack.
  explicit_bzero(digest, sizeof(digest));
}

// Hashes ha1:nonce:nc:cnonce:qop:ha2, or just ha1:nonce:ha2 when qop is empty, where ha2 is the
// hash of method:uri. Exactly 32 characters of ha1 are read, whatever follows them.
void DigestCalcResponse(const char* ha1, const char* nonce, const char* nc, const char* cnonce, const char* qop,
                        const char* method, const char* digestUri, const char* entityHash, char response[33]) {
  MD5Context context;
  BYTE digest[16];
  char ha2[33];
  MD5Init(&context);
  Update(&context, method);
  Update(&context, ":");
  Update(&context, digestUri);
  if (EqualNoCase(qop, "AUTH-INT")) {
    Update(&context, ":");
    // Reads 32 characters without looking for a NUL, so a caller that passes "auth-int" must
    // supply a finished hash, even for an empty body.
    MD5Update(&context, entityHash, 32);
  }
  MD5Final(digest, &context);
  DigestToHex(digest, ha2);
  MD5Init(&context);
  MD5Update(&context, ha1, 32);
  Update(&context, ":");
  Update(&context, nonce);
  Update(&context, ":");
  if (qop[0] != '\0') {
    Update(&context, nc);
    Update(&context, ":");
    Update(&context, cnonce);
    Update(&context, ":");
    Update(&context, qop);
    Update(&context, ":");
  }
  MD5Update(&context, ha2, 32);
  MD5Final(digest, &context);
  DigestToHex(digest, response);
}

// A missing header still returns 1. The record is then left zeroed, and its empty Realm makes
// SIPComputeDigestResponse do nothing.
BOOL SIPParseChallenge(const char* headerName, const char* text, SIPTransaction* t) {
  SIPChallenge& c = t->Challenge;
  explicit_bzero(&c, sizeof(c));
  std::string value;
  if (FindHeader(text, headerName, &value) == nullptr) return 1;
  value = Trim(value);
  // A value without a blank is a scheme alone: the whole text goes to Scheme and the parameter
  // list is empty.
  SIZE_T blank = value.find_first_of(" \t");
  CopyField(c.Scheme, value.substr(0, blank), "digest scheme");
  auto params = ChallengeParams(blank == std::string::npos ? "" : value.substr(blank + 1));
  CopyField(c.Realm, Param(params, "realm"), "realm");
  // Uri holds the domain for the time being; SIPComputeDigestResponse replaces it with the URI of
  // the request.
  CopyField(c.Uri, Param(params, "domain"), "domain");
  CopyField(c.Username, SIPGetRootAccount(t)->AuthenticationUser, "user name");
  CopyField(c.Nc, Param(params, "nc"), "nc");
  CopyField(c.Nonce, Param(params, "nonce"), "nonce");
  CopyField(c.Opaque, Param(params, "opaque"), "opaque");
  CopyField(c.Stale, Param(params, "stale"), "stale");
  CopyField(c.Algorithm, Param(params, "algorithm"), "algorithm");
  // An unnamed algorithm means MD5. Since the default is stored, the credentials line also states
  // it.
  if (c.Algorithm[0] == '\0') strcpy(c.Algorithm, "MD5");
  CopyField(c.Qop, Param(params, "qop"), "qop");
  return 1;
}

BOOL SIPComputeDigestResponse(const char* requestUri, const char* method, SIPTransaction* t, const char* body) {
  SIPChallenge& c = t->Challenge;
  if (c.HeaderName[0] == '\0') {
    SIPTransaction* o = nullptr;
    if (SIPIsValidTransaction(t->Owner)) o = t->Owner.get();
    // c is a reference, so this copies the owner's record into the transaction, which from here on
    // has a HeaderName, Cnonce and Nc of its own.
    if (o != nullptr && o != t && o->Challenge.HeaderName[0] != '\0') c = o->Challenge;
  }
  // Without a realm there is no challenge to answer; the request goes on with Response as it was.
  if (c.Realm[0] == '\0') return 1;
  // A challenge is parsed from a received message before it is tied to its account, so the user
  // name is taken again from the account that sends this request.
  const char* user = SIPGetRootAccount(t)->AuthenticationUser;
  if (user[0] != '\0') CopyField(c.Username, user, "user name");
  std::string uri = Unquote(requestUri != nullptr ? requestUri : "");
  // A bare "example.org" is hashed as "sip:example.org". The result is stored in Uri so that the
  // header line shows the same text that was hashed.
  if (uri.find("sip:") == std::string::npos && uri.find("sips:") == std::string::npos) uri = "sip:" + uri;
  CopyField(c.Uri, uri, "digest uri");
  std::string qop = ChosenQop(c.Qop);
  if (!qop.empty()) {
    if (!SIPGenerateTag(c.Cnonce, sizeof(c.Cnonce))) c.Cnonce[0] = '\0';
    // Nc counts the uses of the nonce. The empty text of a fresh challenge reads as 0, so the
    // first request carries 00000001.
    unsigned count = static_cast<unsigned>(strtoul(c.Nc, nullptr, 10)) + 1;
    snprintf(c.Nc, sizeof(c.Nc), "%08u", count);
  }
  char entity[33] = {};
  if (EqualNoCase(qop, "auth-int")) {
    const char* b = body != nullptr ? body : "";
    // A null body is hashed as the empty text, so the entity hash has its 32 digits in this case
    // too.
    MD5Buffer(static_cast<DWORD>(strlen(b)), b, entity);
  }
  const SIPAccount* account = SIPGetRootAccount(t);
  const char* password = account->AuthenticationPassword.data != nullptr ? account->AuthenticationPassword.data : "";
  SIZE_T passwordLength =
      account->AuthenticationPassword.data != nullptr ? static_cast<SIZE_T>(account->AuthenticationPassword.length) : 0;
  // The stored length may include a terminating NUL, which must not be hashed: "abc" stored with
  // length 4 is cut back to 3.
  if (passwordLength > 0 && password[passwordLength - 1] == '\0') passwordLength = strlen(password);
  char ha1[33];
  // Comes after the new Cnonce is made, because MD5-sess mixes the cnonce into ha1 and the header
  // must show the same one.
  DigestCalcHA1(c.Algorithm, c.Username, c.Realm, password, passwordLength, c.Nonce, c.Cnonce, ha1);
  DigestCalcResponse(ha1, c.Nonce, c.Nc, c.Cnonce, qop.c_str(), method, c.Uri, entity, c.Response);
  explicit_bzero(ha1, sizeof(ha1));
  return 1;
}

BOOL SIPPrepareAuthenticateResponseHeader(std::string* out, SIPTransaction* t) {
  SIPChallenge c;
  if (t->Challenge.HeaderName[0] != '\0') {
    SIPLog("SIPPrepareAuthenticateResponseHeader: SIP: %08X - Taking credentials from transaction...", SIPTraceId(t));
    c = t->Challenge;
  } else if (SIPIsValidTransaction(t->Owner) && t->Owner->Challenge.HeaderName[0] != '\0') {
    SIPLog("SIPPrepareAuthenticateResponseHeader: SIP: %08X - Taking credentials from related transaction %08X...",
           SIPTraceId(t), SIPTraceId(t->Owner.get()));
    c = t->Owner->Challenge;
  } else {
    SIPLog("SIPPrepareAuthenticateResponseHeader: SIP: %08X - Credentials not found...", SIPTraceId(t));
    return 1;
  }
  // Chosen again from the stored offer by the same function that SIPComputeDigestResponse uses, so
  // the qop printed is the qop that was hashed.
  std::string qop = ChosenQop(c.Qop);
  std::string line = std::string(c.HeaderName) + ": " + c.Scheme + " username=\"" + c.Username + "\",realm=\"" +
                     c.Realm + "\",nonce=\"" + c.Nonce + "\",response=\"" + c.Response + "\",uri=\"" + c.Uri + "\"";
  if (c.Opaque[0] != '\0') line += std::string(",opaque=\"") + c.Opaque + "\"";
  if (c.Algorithm[0] != '\0') line += std::string(",algorithm=") + c.Algorithm;
  if (!qop.empty()) line += ",qop=" + qop + ",cnonce=\"" + c.Cnonce + "\",nc=" + c.Nc;
  *out = line.substr(0, 1024);
  explicit_bzero(&c, sizeof(c));
  return 1;
}

// The first challenge is answered; a further one is answered when it is marked stale, meaning that
// the nonce was too old. A wrong password is therefore not sent round and round: with AuthAttempts
// at 1 and no stale=true the result is 0.
BOOL SIPShouldResendCredentials(const SIPTransaction* t, const SIPTransaction* message) {
  if (t->AuthAttempts != 0 && !EqualNoCase(message->Challenge.Stale, "TRUE")) return 0;
  return 1;
}

BOOL SIPPrepareAuthenticateResponse(INT32 code, const SIPTransactionPtr& transaction) {
  SIPTransaction* t = transaction.get();
  if (t == nullptr) return 0;
  const char* name = code == 401 ? "Authorization" : code == 407 ? "Proxy-Authorization" : nullptr;
  if (name == nullptr) {
    SIPLog("SIPPrepareAuthenticateResponse: SIP: %08X - [%d] - Invalid response code...", SIPTraceId(t), code);
    return 0;
  }
  CopyField(t->Challenge.HeaderName, name, "header name");
  if (!SIPSetTransactionState(transaction, SIP_STATE_COMPLETED)) return 0;
  // Counted before the hook runs, so a send that fails uses up the first attempt as well.
  ++t->AuthAttempts;
  SIPGenerateBranch(t);
  if (t->Request.IsSet()) {
    // The resend is a new transaction to the peer and needs the new branch in its topmost Via; the
    // stored request is brought in line with the transaction here.
    memcpy(t->Request->Via[0].Branch, t->Via[0].Branch, sizeof(t->Via[0].Branch));
    SIPRefileTransaction(t);  // the answer to the resend is looked up by the new branch
  }
  const SIPHooks& hooks = SIPGetHooks();
  switch (t->Type) {
    case 2:
      // A registration that already has an end reason is being taken down, so the challenged
      // request was the unregister and that one is repeated.
      if (t->EndReason == 0)
        return hooks.SIPREGISTERSendRequest != nullptr ? hooks.SIPREGISTERSendRequest(transaction) : 0;
      return hooks.SIPUnREGISTERSendRequest != nullptr ? hooks.SIPUnREGISTERSendRequest(transaction) : 0;
    case 4:
      // A challenged re-INVITE (a hold or resume) is sent again itself: asking the call for the
      // hold once more would find it applied already and send nothing. The call keeps the
      // credentials for its later requests.
      if (SIPIsValidTransaction(t->Owner)) {
        t->Owner->Challenge = t->Challenge;
      } else if (hooks.SIPRemoveTransactionDialogs != nullptr) {
        hooks.SIPRemoveTransactionDialogs(transaction);
      }
      return hooks.SIPSendINVITE != nullptr ? hooks.SIPSendINVITE(transaction) : 0;
    case 12:
    case 16:
    case 18: {
      INT32 method = t->Type == SIP_TYPE_NOTIFY_CLIENT ? SIP_METHOD_NOTIFY : t->Type == SIP_TYPE_SUBSCRIBE_CLIENT ? SIP_METHOD_SUBSCRIBE : SIP_METHOD_REFER;
      return hooks.SIPResendSubscriptionRequest != nullptr ? hooks.SIPResendSubscriptionRequest(transaction, method)
                                                           : 0;
    }
    default:
      return 0;
  }
}
