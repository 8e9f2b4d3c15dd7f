// What the internet layer needs of a certificate context to present it as a client certificate.
#pragma once

#include <platform/wincrypt.h>

#include <string>

namespace platform::crypt {

// The certificate and its private key in PEM (the key unencrypted: the caller wipes it). False for
// a context without a private key.
bool ClientCertificatePem(PCCERT_CONTEXT context, std::string* certificate, std::string* key);

}  // namespace platform::crypt
