// Fuzz target: a digest challenge. The bytes are the header part of a 401 or 407 (the first byte
// picks which header is read); the challenge is parsed into a REGISTER of an account with
// credentials, and the request is written again with the computed credentials.
#include <cstdint>
#include <cstring>
#include <string>

#include "sip/builder.h"
#include "sip/digest.h"
#include "sip/transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool proxy = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const SIPTransactionPtr none;
  SIPTransactionPtr root = SIPCreateTransaction(none, none, none);
  SIPAccount& a = root->Account;
  std::strcpy(a.DisplayName, "Alice");
  std::strcpy(a.User, "alice");
  std::strcpy(a.AuthenticationUser, "alice");
  std::strcpy(a.Domain, "example.com");
  const char secret[] = "s3cret";
  std::memcpy(a.AuthenticationPassword.Alloc(sizeof(secret) - 1), secret, sizeof(secret) - 1);
  a.AuthenticationPassword.length = sizeof(secret) - 1;

  SIPTransactionPtr t = SIPCreateTransaction(root, none, none);
  t->Type = 2;
  t->CSeqNumber = 1;
  SIPParseChallenge(proxy ? "Proxy-Authenticate" : "WWW-Authenticate", text.c_str(), t.get());
  std::strcpy(t->Challenge.HeaderName, proxy ? "Proxy-Authorization" : "Authorization");
  SIPPrepareRequestBuffer("REGISTER", "text/plain", "body", t);
  std::string line;
  SIPPrepareAuthenticateResponseHeader(&line, t.get());
  return 0;
}
