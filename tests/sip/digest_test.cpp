/*
 * Checks digest authentication at two levels: the bare hash functions against fixed vectors, and
 * the credentials line of whole requests built from a parsed challenge. The flow tests feed a 401
 * or 407 header to SIPParseChallenge, let SIPPrepareRequestBuffer write the request, cut the
 * credentials out of MessageBuffer and recompute the response with Md5. The cnonce is read back
 * from the line, since the expected hash depends on it. The account sits in a root transaction
 * under which the other transactions are created, and the last test swaps in send hooks so that
 * resends are counted.
 */
#include "sip/digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/crypto.h"
#include "sip/builder.h"
#include "sip_test_support.h"

namespace {

// Sixteen bytes give 32 hex digits, hence 33 characters with the terminator.
std::string Hex(const BYTE digest[16]) {
  char text[33];
  DigestToHex(digest, text);
  return text;
}

// Hashes size() bytes rather than up to a terminator, which the MD5-sess check needs because its
// input starts with a raw digest that may contain zero bytes.
std::string Md5(const std::string& text) {
  char hex[33];
  MD5Buffer(static_cast<DWORD>(text.size()), text.data(), hex);
  return hex;
}

// The value of one parameter of the credentials line.
std::string CredentialParam(const std::string& line, const std::string& name) {
  // The leading comma keeps "nonce" from matching inside "cnonce"; the form with a space finds the
  // first parameter, which follows the scheme name.
  SIZE_T at = line.find("," + name + "=");
  if (at == std::string::npos) at = line.find(" " + name + "=");
  if (at == std::string::npos) return "<absent>";
  // Skips the separator, the name and the equals sign: for ",qop=" that is 3 + 2 = 5 characters.
  at += name.size() + 2;
  // The value ends at the next comma, even a quoted one, so this helper suits only values without
  // commas.
  SIZE_T end = line.find(',', at);
  std::string value = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // Quotes are dropped, so a comparison does not tell a quoted value from a bare one.
  if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

TEST(SipDigest, Rfc2617WorkedExample) {
  char ha1[33];
  char response[33];
  const char password[] = "Circle Of Life";
  // The password goes in with an explicit length, and the resulting ha1 is the input of the
  // response calculation below.
  DigestCalcHA1("MD5", "Mufasa", "testrealm@host.com", password, strlen(password), "dcbdc0a96b4eb3b8587296442b31dbc51e",
                "0a4f113b", ha1);
  DigestCalcResponse(ha1, "dcbdc0a96b4eb3b8587296442b31dbc51e", "00000001", "0a4f113b", "auth", "GET",
                     "/dir/index.html", "", response);
  EXPECT_STREQ(response, "6629fae49393a05397450978507c4ef1");
}

TEST(SipDigest, HmacMd5Vectors) {
  // The keys carry their length, and the rows use 4, 16 and 80 bytes to cover both sides of the
  // 64-byte block.
  struct {
    std::string key;
    std::string message;
    const char* digest;
  } rows[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
  };
  for (const auto& row : rows) {
    BYTE digest[16];
    HMACMD5(static_cast<DWORD>(row.key.size()), row.key.data(), row.message.data(),
            static_cast<DWORD>(row.message.size()), digest);
    EXPECT_EQ(Hex(digest), row.digest) << row.message;
  }
  // A key over 64 bytes stands for its MD5.
  std::string longKey(80, 'k');
  BYTE keyDigest[16];
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, longKey.data(), 80);
  MD5Final(keyDigest, &context);
  BYTE a[16];
  BYTE b[16];
  HMACMD5(80, longKey.data(), "m", 1, a);
  HMACMD5(16, keyDigest, "m", 1, b);
  EXPECT_EQ(Hex(a), Hex(b));
}

// Gives each test a fresh root transaction with alice's account, plus helpers that lead from a
// challenge header to the finished credentials line.
class SipDigestFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    root = SIPCreateTransaction(none, none, none);
    SIPAccount& a = root->Account;
    strcpy(a.DisplayName, "Alice");
    strcpy(a.User, "alice");
    strcpy(a.AuthenticationUser, "alice");
    strcpy(a.Domain, "example.com");
    const char secret[] = "s3cret";
    // The six password bytes are stored without a terminator, so the length has to be set
    // separately.
    memcpy(a.AuthenticationPassword.Alloc(sizeof(secret) - 1), secret, sizeof(secret) - 1);
    a.AuthenticationPassword.length = sizeof(secret) - 1;
  }

  SIPTransactionPtr Register() {
    SIPTransactionPtr t = SIPCreateTransaction(root, none, none);
    t->Type = 2;
    t->CSeqNumber = 1;
    return t;
  }

  // The challenge of a 401 parsed into the transaction, ready for a resend.
  void Challenge(const SIPTransactionPtr& t, const std::string& header) {
    std::string wire = "SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: " + header + "\r\n\r\n";
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(SIPParseChallenge("WWW-Authenticate", wire.c_str(), t.get()));
    // The answer goes under another header name than the challenge. Tests that build a request
    // without SIPPrepareAuthenticateResponse need it set here, and CredentialsOf searches for it.
    strcpy(t->Challenge.HeaderName, "Authorization");
  }

  std::string CredentialsOf(const SIPTransactionPtr& t, const char* method, const char* body = "") {
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(SIPPrepareRequestBuffer(method, body[0] ? "text/plain" : "", body, t).IsSet());
    std::string text = t->MessageBuffer;
    // The leading line break keeps a Proxy-Authorization header from matching.
    SIZE_T at = text.find("\r\nAuthorization: ");
    if (at == std::string::npos) return "";
    // Both offsets of 2 drop the leading line break: with at = 100 and the next break at 300, the
    // 198 characters from 102 are returned.
    return text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
  }

  // Declared first, so it is constructed before the transaction handles and destroyed after them.
  SipTestServices services;
  SIPTransactionPtr none;
  SIPTransactionPtr root;
};

TEST_F(SipDigestFlow, QopAuthHeaderForm) {
  SIPTransactionPtr t = Register();
  Challenge(t, "Digest realm=\"example.com\", nonce=\"n0nce\", qop=\"auth,auth-int\", opaque=\"op\"");
  EXPECT_STREQ(t->Challenge.Scheme, "Digest");
  // The record keeps the whole offered list; the choice of plain auth shows up only in the
  // credentials.
  EXPECT_STREQ(t->Challenge.Qop, "auth,auth-int");
  EXPECT_STREQ(t->Challenge.Algorithm, "MD5");
  std::string line = CredentialsOf(t, "REGISTER");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(line.rfind("Authorization: Digest username=\"alice\",realm=\"example.com\",nonce=\"n0nce\",response=\"", 0),
            0u)
      << line;
  EXPECT_EQ(CredentialParam(line, "uri"), "sip:example.com");
  EXPECT_EQ(CredentialParam(line, "opaque"), "op");
  EXPECT_EQ(CredentialParam(line, "algorithm"), "MD5");
  EXPECT_EQ(CredentialParam(line, "qop"), "auth");
  EXPECT_EQ(CredentialParam(line, "nc"), "00000001");
  std::string cnonce = CredentialParam(line, "cnonce");
  EXPECT_EQ(cnonce.size(), 16u);
  std::string ha1 = Md5("alice:example.com:s3cret");
  std::string ha2 = Md5("REGISTER:sip:example.com");
  // With qop the response covers ha1, nonce, nc, cnonce, qop and ha2, joined by colons.
  EXPECT_EQ(CredentialParam(line, "response"), Md5(ha1 + ":n0nce:00000001:" + cnonce + ":auth:" + ha2));
  // The order of the parameters is fixed.
  EXPECT_LT(line.find(",opaque="), line.find(",algorithm="));
  EXPECT_LT(line.find(",algorithm="), line.find(",qop="));
  EXPECT_LT(line.find(",cnonce="), line.find(",nc="));
  // The next request under the same challenge counts on.
  EXPECT_EQ(CredentialParam(CredentialsOf(t, "REGISTER"), "nc"), "00000002");
  // The challenge record never holds the password.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t->Challenge), sizeof(t->Challenge)).find("s3cret"),
            std::string::npos);
}

TEST_F(SipDigestFlow, NoQopAndSessionAlgorithm) {
  SIPTransactionPtr t = Register();
  Challenge(t, "Digest realm=\"example.com\",nonce=\"abc\"");
  std::string line = CredentialsOf(t, "REGISTER");
  EXPECT_EQ(CredentialParam(line, "qop"), "<absent>");
  EXPECT_EQ(CredentialParam(line, "cnonce"), "<absent>");
  EXPECT_EQ(CredentialParam(line, "nc"), "<absent>");
  EXPECT_EQ(CredentialParam(line, "algorithm"), "MD5");
  std::string ha1 = Md5("alice:example.com:s3cret");
  // Without qop the shorter formula applies: only ha1, nonce and ha2 are hashed.
  EXPECT_EQ(CredentialParam(line, "response"), Md5(ha1 + ":abc:" + Md5("REGISTER:sip:example.com")));

  // MD5-sess hashes the first digest's bytes with the nonces.
  char ha1Sess[33];
  // The lower-case spelling also checks that the algorithm name is matched regardless of case.
  DigestCalcHA1("md5-sess", "alice", "example.com", "s3cret", 6, "abc", "cn", ha1Sess);
  BYTE first[16];
  MD5Context context;
  MD5Init(&context);
  // 24 is the length of the text: 5 + 1 + 11 + 1 + 6.
  MD5Update(&context, "alice:example.com:s3cret", 24);
  MD5Final(first, &context);
  std::string session(reinterpret_cast<const char*>(first), 16);
  EXPECT_EQ(std::string(ha1Sess), Md5(session + ":abc:cn"));
}

TEST_F(SipDigestFlow, AuthIntHashesTheBody) {
  SIPTransactionPtr t = SIPCreateTransaction(root, none, none);
  t->Type = 24;  // MESSAGE client
  // The uri in the credentials comes from this To address, unlike REGISTER, where it is the
  // account's domain.
  SIPParseNameAddr(&t->To.Address, "<sip:bob@example.org>");
  Challenge(t, "Digest realm=\"r\",nonce=\"n\",qop=\"auth-int\"");
  std::string line = CredentialsOf(t, "MESSAGE", "hello");
  ASSERT_EQ(CredentialParam(line, "qop"), "auth-int");
  // For auth-int, ha2 takes the MD5 of the body as a third part, so a changed body changes the
  // response.
  std::string ha2 = Md5("MESSAGE:sip:bob@example.org:" + Md5("hello"));
  std::string expected = Md5(Md5("alice:r:s3cret") + ":n:" + CredentialParam(line, "nc") + ":" +
                             CredentialParam(line, "cnonce") + ":auth-int:" + ha2);
  EXPECT_EQ(CredentialParam(line, "response"), expected);
}

TEST_F(SipDigestFlow, ResendDecisions) {
  SIPTransactionPtr t = Register();
  SIPTransactionPtr message = SIPCreateMessageRecord();
  EXPECT_TRUE(SIPShouldResendCredentials(t.get(), message.get()));
  // After one attempt a further challenge normally means the credentials were refused, and
  // repeating them could loop. Only stale=true, which says that just the nonce has expired, allows
  // another try.
  t->AuthAttempts = 1;
  strcpy(message->Challenge.Stale, "false");
  EXPECT_FALSE(SIPShouldResendCredentials(t.get(), message.get()));
  strcpy(message->Challenge.Stale, "true");
  EXPECT_TRUE(SIPShouldResendCredentials(t.get(), message.get()));

  EXPECT_FALSE(SIPPrepareAuthenticateResponse(403, t));
  EXPECT_TRUE(SipTestServices::Logged("[403] - Invalid response code..."));
}

// The hook lambdas capture nothing, so they record their calls in static members. These outlive a
// test and must be reset before use.
struct HookCalls {
  static inline int registers = 0;
  static inline int invites = 0;
  static inline const SIPTransaction* invite = nullptr;
};

TEST_F(SipDigestFlow, ResendRegisterAndReInvite) {
  HookCalls::registers = HookCalls::invites = 0;
  HookCalls::invite = nullptr;
  SIPHooks hooks{};
  // The incremented counter is nonzero and so doubles as the hook's success result.
  hooks.SIPREGISTERSendRequest = [](const SIPTransactionPtr&) -> BOOL { return ++HookCalls::registers; };
  hooks.SIPSendINVITE = [](const SIPTransactionPtr& t) -> BOOL {
    HookCalls::invite = t.get();
    return ++HookCalls::invites;
  };
  SIPSetHooks(&hooks);

  SIPTransactionPtr t = Register();
  SIPPushTransaction(2, t, none, none);
  ASSERT_TRUE(SIPSetTransactionState(t, SIP_STATE_TRYING));
  Challenge(t, "Digest realm=\"example.com\",nonce=\"abc\"");
  // Copied before the resend, because the branch is replaced in place and a resent request needs a
  // new one.
  std::string branch = t->Via[0].Branch;
  EXPECT_TRUE(SIPPrepareAuthenticateResponse(401, t));
  EXPECT_EQ(HookCalls::registers, 1);
  EXPECT_EQ(t->AuthAttempts, 1);
  EXPECT_STRNE(t->Via[0].Branch, branch.c_str());

  // A 407 to a re-INVITE of a held call: the call takes the credentials and the re-INVITE itself
  // is sent again.
  SIPTransactionPtr call = SIPCreateTransaction(root, none, none);
  call->LocalHold = 1;
  SIPTransactionPtr reinvite = SIPCreateTransaction(root, call, none);
  SIPPushTransaction(4, reinvite, call, none);
  ASSERT_TRUE(SIPSetTransactionState(reinvite, SIP_STATE_CALLING));
  std::string wire =
      "SIP/2.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"px\",nonce=\"q\"\r\n\r\n";
  // Parsed directly, since the Challenge helper is tied to WWW-Authenticate and would preset the
  // header name that is checked below.
  SIPParseChallenge("Proxy-Authenticate", wire.c_str(), reinvite.get());
  EXPECT_TRUE(SIPPrepareAuthenticateResponse(407, reinvite));
  EXPECT_EQ(HookCalls::invites, 1);
  EXPECT_EQ(HookCalls::invite, reinvite.get());
  EXPECT_STREQ(call->Challenge.HeaderName, "Proxy-Authorization");
  EXPECT_STREQ(call->Challenge.Realm, "px");

  // The next request of the call carries the call's credentials, computed for that request.
  SIPTransactionPtr next = SIPCreateTransaction(root, call, none);
  next->Type = 4;
  SIPParseNameAddr(&next->To.Address, "<sip:bob@example.org>");
  ASSERT_TRUE(SIPPrepareRequestBuffer("INVITE", "", "", next).IsSet());
  std::string text = next->MessageBuffer;
  SIZE_T at = text.find("\r\nProxy-Authorization: Digest username=\"alice\",realm=\"px\"");
  ASSERT_NE(at, std::string::npos) << text;
  std::string line = text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
  EXPECT_EQ(CredentialParam(line, "uri"), "sip:bob@example.org");
  // This challenge has no qop, so the short formula applies, with the proxy's realm "px" in ha1
  // and the new request's own method and uri in ha2.
  EXPECT_EQ(CredentialParam(line, "response"), Md5(Md5("alice:px:s3cret") + ":q:" + Md5("INVITE:sip:bob@example.org")));
  // The hook table is a local of this test, so it is unregistered before it goes out of scope.
  SIPSetHooks(nullptr);
}

}  // namespace
