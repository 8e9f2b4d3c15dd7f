// The LDAP client calls the program makes, over OpenLDAP's libldap: a connection by host and port
// (or by an "ldap://", "ldaps://" or "ldapi://" URL in the host text), the protocol version
// option, a simple bind, synchronous searches, the entries of a result and the values of an
// attribute, and StartTLS. Directory values are UTF-8; ldap_get_values hands them out in the ANSI
// code page (Windows-1252, characters it lacks as "?"). Error codes are LDAP's result codes, which
// both sides share. TLS (StartTLS or an "ldaps://" URL) demands a server certificate that chains to
// an authority the system trusts, or to one in the file the standard SSL_CERT_FILE names, and that
// names the host connected to. Stands on types.h.
#pragma once

#include <platform/types.h>

typedef struct ldap LDAP;
typedef struct ldapmsg LDAPMessage;

#define LDAP_PORT 389
#define LDAP_SSL_PORT 636
#define LDAP_VERSION3 3
#define LDAP_OPT_PROTOCOL_VERSION 0x11
#define LDAP_SCOPE_BASE 0x00
#define LDAP_SCOPE_ONELEVEL 0x01
#define LDAP_SCOPE_SUBTREE 0x02
#define LDAP_SUCCESS 0x00
#define LDAP_OPERATIONS_ERROR 0x01
#define LDAP_SIZELIMIT_EXCEEDED 0x04
#define LDAP_NO_SUCH_OBJECT 0x20
#define LDAP_INVALID_CREDENTIALS 0x31
#define LDAP_SERVER_DOWN 0x51
#define LDAP_CONNECT_ERROR 0x5b
#define LDAP_FILTER_ERROR 0x57
#define LDAP_PARAM_ERROR 0x59
#define LDAP_NO_MEMORY 0x5a

// A connection that is made at the first operation; null when the host text is empty or not a
// usable URL (the last error is then set).
LDAP* ldap_init(const char* host, ULONG port);
ULONG ldap_set_option(LDAP* ld, int option, const void* value);
ULONG ldap_simple_bind_s(LDAP* ld, const char* dn, const char* password);
// attrs null: all attributes. timeout null: no limit. The controls are not supported (must be null).
ULONG ldap_search_ext_s(LDAP* ld, const char* base, ULONG scope, const char* filter, char** attrs, ULONG attrsonly,
                        void* serverControls, void* clientControls, void* timeout, ULONG sizeLimit,
                        LDAPMessage** result);
LDAPMessage* ldap_first_entry(LDAP* ld, LDAPMessage* result);
LDAPMessage* ldap_next_entry(LDAP* ld, LDAPMessage* entry);
// The values of an attribute of an entry as a null-terminated array of ANSI texts, or null when
// the entry has no such attribute; freed with ldap_value_free.
char** ldap_get_values(LDAP* ld, LDAPMessage* entry, const char* attribute);
ULONG ldap_count_values(char** values);
ULONG ldap_value_free(char** values);
ULONG ldap_msgfree(LDAPMessage* message);
// Turns the connection into TLS (the StartTLS extended operation). The server's own answer and
// result message and the controls are not supported (must be null).
ULONG ldap_start_tls_s(LDAP* ld, PULONG serverReturnValue, LDAPMessage** result, void* serverControls,
                       void* clientControls);
// Closes the connection and frees the handle.
ULONG ldap_unbind(LDAP* ld);
// A static English text for the code.
char* ldap_err2string(ULONG code);
