// Digest authentication of client requests: the challenge record, the response computation, the
// credentials header and the resend after a 401 or 407. MD5 and "MD5-sess" are supported.
#pragma once

#include <platform/types.h>

#include <string>

#include "sip/transaction.h"

// Fills the transaction's challenge from the first header line of that name; always 1.
BOOL SIPParseChallenge(const char* headerName, const char* text, SIPTransaction* transaction);
// Computes Uri, Cnonce, Nc and Response for a request. The credentials of the Owner serve a
// transaction that holds none of its own. The body is hashed only for qop "auth-int".
BOOL SIPComputeDigestResponse(const char* requestUri, const char* method, SIPTransaction* transaction,
                              const char* body = nullptr);
// The whole credentials line, or nothing when no credentials are available; always 1.
BOOL SIPPrepareAuthenticateResponseHeader(std::string* out, SIPTransaction* transaction);
BOOL SIPShouldResendCredentials(const SIPTransaction* transaction, const SIPTransaction* message);
BOOL SIPPrepareAuthenticateResponse(INT32 code, const SIPTransactionPtr& transaction);

// RFC 2617 section 5; texts of 32 lower-case hexadecimal digits (33 bytes with the NUL).
void DigestCalcHA1(const char* algorithm, const char* user, const char* realm, const char* password,
                   SIZE_T passwordLength, const char* nonce, const char* cnonce, char ha1[33]);
void DigestCalcResponse(const char* ha1, const char* nonce, const char* nc, const char* cnonce, const char* qop,
                        const char* method, const char* digestUri, const char* entityHash, char response[33]);
