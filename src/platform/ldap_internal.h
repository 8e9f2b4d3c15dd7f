// The libldap side of the LDAP client calls (ldap_backend.cpp, the only file that sees OpenLDAP's
// header): plain functions over the opaque handles, so that winldap.cpp can keep the platform's
// signatures, whose names OpenLDAP declares with other types.
#pragma once

#include <string>
#include <vector>

struct ldap;
struct ldapmsg;

namespace ldap_backend {

// 0, or LDAP's result code.
int Initialize(const std::string& url, ldap** handle);
int SetProtocolVersion(ldap* handle, int version);
int StartTls(ldap* handle);
int SimpleBind(ldap* handle, const char* dn, const char* password);
int Search(ldap* handle, const char* base, int scope, const char* filter, char** attrs, int attrsOnly, int sizeLimit,
           ldapmsg** result);
ldapmsg* FirstEntry(ldap* handle, ldapmsg* result);
ldapmsg* NextEntry(ldap* handle, ldapmsg* entry);
// False when the entry has no such attribute; the values are the raw (UTF-8) bytes.
bool Values(ldap* handle, ldapmsg* entry, const char* attribute, std::vector<std::string>* values);
int MessageFree(ldapmsg* message);
int Unbind(ldap* handle);
const char* ErrorText(int code);

}  // namespace ldap_backend
