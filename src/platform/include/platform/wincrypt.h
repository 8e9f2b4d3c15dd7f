// Certificates: the subset that imports a PFX (PKCS #12) file into a certificate store and hands
// its certificates on as contexts, over OpenSSL.
//
// A store holds the file's certificates in order: first the one whose private key the file
// carries, then the others. A context is reference-counted (CertDuplicateCertificateContext adds a
// reference, CertFreeCertificateContext drops one) and keeps its store alive; closing a store drops
// the caller's reference only. A context with a private key can be set on an internet request as
// its client certificate (INTERNET_OPTION_CLIENT_CERT_CONTEXT, wininet.h).
#pragma once

#include <platform/types.h>

using HCERTSTORE = void*;

struct CRYPT_DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using PCRYPT_DATA_BLOB = CRYPT_DATA_BLOB*;

struct CERT_INFO;  // not provided: pCertInfo is null
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;  // X509_ASN_ENCODING | PKCS_7_ASN_ENCODING
  BYTE* pbCertEncoded;       // the certificate in DER
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

#define CRYPT_E_NOT_FOUND static_cast<DWORD>(0x80092004L)
#define CRYPT_E_BAD_ENCODE static_cast<DWORD>(0x80092002L)
#define CRYPT_E_PENDING_CLOSE static_cast<DWORD>(0x8009200FL)
#define ERROR_INVALID_PASSWORD 86L

// Imports the PFX in the blob, decrypted with the password (null or empty: no password; both are
// tried, as files are made either way). Flags are accepted and not used (keys stay in memory).
// Null on failure: ERROR_INVALID_PASSWORD for a wrong password, CRYPT_E_BAD_ENCODE for data that
// is no PFX, ERROR_INVALID_PARAMETER without data.
HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags);
// The certificate after `previous` (null: the first), as a new reference; `previous` is freed.
// Null with CRYPT_E_NOT_FOUND after the last one.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);
// With CERT_CLOSE_STORE_CHECK_FLAG, FALSE with CRYPT_E_PENDING_CLOSE while contexts of the store
// are still held (the store is closed all the same when they go).
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
