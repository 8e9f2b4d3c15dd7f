/*
 * Wraps libldap for connecting, binding, searching and reading entries. Initialize creates the
 * handle with its TLS checks already set, the other calls work on that handle, and Unbind releases
 * it. A search result stays with the caller until MessageFree; the entries from FirstEntry and
 * NextEntry point into it and must not be used after that.
 */
#include <ldap.h>

#include <cstdlib>

#include "ldap_internal.h"

namespace ldap_backend {

namespace {

// TLS of the handle (StartTLS or ldaps://): the server's certificate is demanded and checked, against
// the authorities of SSL_CERT_FILE when it names a file, else against the library's (the system's).
int ConfigureTls(ldap* handle) {
  int demand = LDAP_OPT_X_TLS_DEMAND;
  int code = ldap_set_option(handle, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  const char* authorities = std::getenv("SSL_CERT_FILE");
  if (code == LDAP_OPT_SUCCESS && authorities && *authorities) {
    code = ldap_set_option(handle, LDAP_OPT_X_TLS_CACERTFILE, authorities);
    int server = 0;
    // The certificate settings take effect on this handle only when a new TLS context is built
    // from them, so this must come last; 0 asks for a client context.
    if (code == LDAP_OPT_SUCCESS) code = ldap_set_option(handle, LDAP_OPT_X_TLS_NEWCTX, &server);
  }
  return code;
}

}  // namespace

int Initialize(const std::string& url, ldap** handle) {
  int code = ldap_initialize(handle, url.c_str());
  if (code == LDAP_SUCCESS && *handle) code = ConfigureTls(*handle);
  // A handle that could not be set up fully is freed and nulled here, so after a failure the
  // caller has nothing to unbind.
  if (code != LDAP_SUCCESS && *handle) {
    ldap_unbind_ext_s(*handle, nullptr, nullptr);
    *handle = nullptr;
  }
  return code;
}

int StartTls(ldap* handle) { return ldap_start_tls_s(handle, nullptr, nullptr); }

int SetProtocolVersion(ldap* handle, int version) {
  return ldap_set_option(handle, LDAP_OPT_PROTOCOL_VERSION, &version);
}

int SimpleBind(ldap* handle, const char* dn, const char* password) {
  berval credentials{};
  credentials.bv_val = const_cast<char*>(password ? password : "");
  credentials.bv_len = password ? std::char_traits<char>::length(password) : 0;
  return ldap_sasl_bind_s(handle, dn && *dn ? dn : nullptr, LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr,
                          nullptr);
}

int Search(ldap* handle, const char* base, int scope, const char* filter, char** attrs, int attrsOnly, int sizeLimit,
           ldapmsg** result) {
  return ldap_search_ext_s(handle, base, scope, filter, attrs, attrsOnly, nullptr, nullptr, nullptr, sizeLimit,
                           result);
}

ldapmsg* FirstEntry(ldap* handle, ldapmsg* result) { return ldap_first_entry(handle, result); }
ldapmsg* NextEntry(ldap* handle, ldapmsg* entry) { return ldap_next_entry(handle, entry); }

bool Values(ldap* handle, ldapmsg* entry, const char* attribute, std::vector<std::string>* values) {
  berval** found = ldap_get_values_len(handle, entry, attribute);
  if (!found) return false;
  // Appends to values without clearing it, by explicit length so that bytes after a zero are kept.
  for (berval** v = found; *v; ++v) values->emplace_back((*v)->bv_val, (*v)->bv_len);
  ldap_value_free_len(found);
  return true;
}

int MessageFree(ldapmsg* message) { return ldap_msgfree(message); }
int Unbind(ldap* handle) { return ldap_unbind_ext_s(handle, nullptr, nullptr); }
const char* ErrorText(int code) { return ldap_err2string(code); }

}  // namespace ldap_backend
