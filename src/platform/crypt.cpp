// Certificate stores imported from PFX files (see wincrypt.h), over OpenSSL.
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <platform/text.h>
#include <platform/wincrypt.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "crypt_internal.h"

namespace {

struct CertStore;

// What a PCCERT_CONTEXT handed out here really points to; ClientCertificatePem casts back to it.
// encoded backs pbCertEncoded, so it must not be resized once that is set.
struct CertContext : CERT_CONTEXT {
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;  // only the certificate that the file's key belongs to has one
  std::vector<BYTE> encoded;
};

// The store lives while it is open or any of its contexts is held: one reference for the open
// store and one for each context reference handed out.
struct CertStore {
  std::atomic<long> references{1};
  std::vector<CertContext*> certificates;
  // Contexts are freed only here: dropping a context reference just lowers the store's count until
  // this runs.
  ~CertStore() {
    for (CertContext* c : certificates) {
      X509_free(c->certificate);
      EVP_PKEY_free(c->key);
      delete c;
    }
  }
};

void Release(CertStore* store) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  if (store && store->references.fetch_sub(1) == 1) delete store;
}

CertStore* StoreOf(PCCERT_CONTEXT context) { return static_cast<CertStore*>(context->hCertStore); }

// Takes over certificate and key only when it returns true; otherwise the caller still has to free
// them. key may be null.
bool Add(CertStore* store, X509* certificate, EVP_PKEY* key) {
  const int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return false;
  auto* c = new CertContext();
  c->encoded.resize(static_cast<size_t>(length));
  // i2d_X509 moves the pointer it writes through, so it gets a copy and not the buffer's start.
  BYTE* out = c->encoded.data();
  i2d_X509(certificate, &out);
  c->dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  c->pbCertEncoded = c->encoded.data();
  c->cbCertEncoded = static_cast<DWORD>(length);
  c->pCertInfo = nullptr;
  c->hCertStore = store;
  c->certificate = certificate;
  c->key = key;
  store->certificates.push_back(c);
  return true;
}

std::string Utf8(LPCWSTR text) {
  if (!text || !*text) return std::string();
  // The length counts the terminator, which pop_back removes later. 1 or less means there is no
  // text to use.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();
  return out;
}

void Wipe(std::string& text) {
  // Clears the bytes before the length is dropped, with a call the compiler does not optimise
  // away.
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace

HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD) {
  if (!pfx || !pfx->pbData || pfx->cbData == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const unsigned char* in = pfx->pbData;
  PKCS12* file = d2i_PKCS12(nullptr, &in, static_cast<long>(pfx->cbData));
  if (!file) {
    SetLastError(CRYPT_E_BAD_ENCODE);
    return nullptr;
  }
  std::string secret = Utf8(password);
  // A file without a password was made either with an empty one or with none.
  const char* candidates[] = {secret.c_str(), nullptr};
  const char* chosen = nullptr;
  bool found = false;
  // An empty password tries both candidates, any other only the first. The MAC check picks the one
  // that fits before parsing.
  for (size_t i = 0; i < (secret.empty() ? 2u : 1u) && !found; ++i) {
    if (PKCS12_verify_mac(file, candidates[i], -1)) {
      chosen = candidates[i];
      found = true;
    }
  }
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* others = nullptr;
  const bool parsed = found && PKCS12_parse(file, chosen, &key, &certificate, &others) == 1;
  // chosen may point into secret, so this has to wait until PKCS12_parse is done.
  Wipe(secret);
  PKCS12_free(file);
  if (!parsed) {
    // No matching candidate is reported as a wrong password; a file that matched but did not
    // parse, as bad encoding.
    SetLastError(found ? CRYPT_E_BAD_ENCODE : ERROR_INVALID_PASSWORD);
    return nullptr;
  }
  auto* store = new CertStore();
  bool ok = true;
  if (certificate) {
    ok = Add(store, certificate, key);
    if (!ok) {
      X509_free(certificate);
      EVP_PKEY_free(key);
    }
  } else {
    EVP_PKEY_free(key);
  }
  // Shifting takes each certificate off the stack, so the store or the X509_free below deals with
  // it and sk_X509_pop_free is left with an empty stack.
  while (X509* other = others ? sk_X509_shift(others) : nullptr) {
    if (!Add(store, other, nullptr)) {
      X509_free(other);
      ok = false;
    }
  }
  sk_X509_pop_free(others, X509_free);
  if (!ok) {
    // Deletes the store and everything already added to it.
    Release(store);
    SetLastError(CRYPT_E_BAD_ENCODE);
    return nullptr;
  }
  return store;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE handle, PCCERT_CONTEXT previous) {
  auto* store = static_cast<CertStore*>(handle);
  if (!store) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t next = 0;
  if (previous) {
    // A context that is not in this store ends the enumeration.
    auto at = std::find(store->certificates.begin(), store->certificates.end(), previous);
    next = at == store->certificates.end() ? store->certificates.size() : static_cast<size_t>(at - store->certificates.begin()) + 1;
  }
  // The next context is referenced before the previous one is dropped, so the store cannot vanish
  // in between. A loop that runs until null leaves no reference behind; one that stops early must
  // free its last context.
  PCCERT_CONTEXT answer = next < store->certificates.size() ? CertDuplicateCertificateContext(store->certificates[next]) : nullptr;
  if (previous) CertFreeCertificateContext(previous);
  if (!answer) SetLastError(CRYPT_E_NOT_FOUND);
  return answer;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
  if (context) StoreOf(context)->references.fetch_add(1);
  return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (context) Release(StoreOf(context));
  return TRUE;
}

BOOL CertCloseStore(HCERTSTORE handle, DWORD flags) {
  auto* store = static_cast<CertStore*>(handle);
  if (!store) return TRUE;
  // Read before Release, which may delete the store. The open reference is dropped even when the
  // flag makes the call return FALSE.
  const bool held = store->references.load() > 1;
  Release(store);
  if ((flags & CERT_CLOSE_STORE_CHECK_FLAG) && held) {
    SetLastError(CRYPT_E_PENDING_CLOSE);
    return FALSE;
  }
  return TRUE;
}

namespace platform::crypt {

bool ClientCertificatePem(PCCERT_CONTEXT context, std::string* certificate, std::string* key) {
  const auto* c = static_cast<const CertContext*>(context);
  if (!c || !c->certificate || !c->key) return false;
  BIO* out = BIO_new(BIO_s_mem());
  if (!out) return false;
  bool ok = PEM_write_bio_X509(out, c->certificate) == 1;
  char* bytes = nullptr;
  long length = BIO_get_mem_data(out, &bytes);
  // Copied before BIO_free, because bytes points into the BIO's own buffer.
  if (ok) certificate->assign(bytes, static_cast<size_t>(length));
  BIO_free(out);
  out = ok ? BIO_new(BIO_s_secmem()) : nullptr;
  if (!out) return false;
  ok = PEM_write_bio_PrivateKey(out, c->key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  length = BIO_get_mem_data(out, &bytes);
  if (ok) key->assign(bytes, static_cast<size_t>(length));
  BIO_free(out);  // a secure-memory buffer is cleared as it goes
  return ok;
}

}  // namespace platform::crypt
