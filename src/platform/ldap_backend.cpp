#include <ldap.h>

#include "ldap_internal.h"

namespace ldap_backend {

int Initialize(const std::string& url, ldap** handle) { return ldap_initialize(handle, url.c_str()); }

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
  for (berval** v = found; *v; ++v) values->emplace_back((*v)->bv_val, (*v)->bv_len);
  ldap_value_free_len(found);
  return true;
}

int MessageFree(ldapmsg* message) { return ldap_msgfree(message); }
int Unbind(ldap* handle) { return ldap_unbind_ext_s(handle, nullptr, nullptr); }
const char* ErrorText(int code) { return ldap_err2string(code); }

}  // namespace ldap_backend
