/*
 * Implements the ANSI winldap calls on top of an LDAP library reached through ldap_backend. A
 * session starts with ldap_init, whose handle the option, TLS, bind and search calls take, and
 * ends with ldap_unbind. Names, filters and passwords go out through ToUtf8, values come back
 * through ToAnsi, and ToPlatformCode renumbers the library's results. A search result is the
 * caller's to free with ldap_msgfree, a value array with ldap_value_free.
 */
#include <platform/heap.h>
#include <platform/text.h>
#include <platform/winldap.h>

#include <cstring>
#include <string>
#include <vector>

#include "ldap_internal.h"

namespace {

// libldap reports its client-side failures with negative codes; the platform numbers them from
// 0x51 (server down) upwards.
ULONG ToPlatformCode(int code) { return code < 0 && code >= -17 ? static_cast<ULONG>(0x50 - code) : static_cast<ULONG>(code); }
// The inverse of ToPlatformCode: 0x51 gives 0x50 - 0x51 = -1 and 0x61 gives -17. Codes outside
// that range pass unchanged in both directions.
int ToLibraryCode(ULONG code) { return code >= 0x51 && code <= 0x61 ? 0x50 - static_cast<int>(code) : static_cast<int>(code); }

// Searching backwards from position 0 matches only at the start, so a scheme further into the text
// does not count.
bool HasScheme(const std::string& host) {
  return host.rfind("ldap://", 0) == 0 || host.rfind("ldaps://", 0) == 0 || host.rfind("ldapi://", 0) == 0;
}

// UTF-8 to the ANSI code page, through wide text.
std::string ToAnsi(const std::string& utf8) {
  if (utf8.empty()) return utf8;
  const int wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // Text that cannot be converted is handed back as it came instead of being lost.
  if (wideLength <= 0) return utf8;
  std::vector<WCHAR> wide(static_cast<size_t>(wideLength));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), wideLength);
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, ansi.data(), length, nullptr, nullptr);
  return ansi;
}

// ANSI texts from the program (names, filters, passwords) to UTF-8 for the directory.
std::string ToUtf8(const char* ansi) {
  if (!ansi || !*ansi) return std::string();
  const int wideLength = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
  std::vector<WCHAR> wide(static_cast<size_t>(wideLength > 0 ? wideLength : 1));
  MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide.data(), wideLength);
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length > 0 ? length : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, utf8.data(), length, nullptr, nullptr);
  // The length of -1 made the conversions count the terminator too. It is cut off here, or size()
  // would be one too large.
  utf8.resize(std::strlen(utf8.c_str()));
  return utf8;
}

}  // namespace

LDAP* ldap_init(const char* host, ULONG port) {
  if (!host || !*host) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string url = host;
  if (!HasScheme(url)) {
    const bool bracket = url.find(':') != std::string::npos && url.front() != '[';
    url = "ldap://" + (bracket ? "[" + url + "]" : url) + ":" + std::to_string(port ? port : LDAP_PORT);
  }
  LDAP* ld = nullptr;
  if (ldap_backend::Initialize(url, &ld) != 0 || !ld) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return ld;
}

ULONG ldap_set_option(LDAP* ld, int option, const void* value) {
  if (!ld || !value) return LDAP_PARAM_ERROR;
  // Comes out as 0x50 + 12 = 0x5C.
  if (option != LDAP_OPT_PROTOCOL_VERSION) return ToPlatformCode(-12);  // not supported
  return ToPlatformCode(ldap_backend::SetProtocolVersion(ld, *static_cast<const int*>(value)));
}

ULONG ldap_start_tls_s(LDAP* ld, PULONG serverReturnValue, LDAPMessage** result, void* serverControls,
                       void* clientControls) {
  if (!ld) return LDAP_PARAM_ERROR;
  // Refused rather than ignored, so a caller never believes that its controls took effect.
  if (serverReturnValue || result || serverControls || clientControls) return ToPlatformCode(-12);  // not supported
  return ToPlatformCode(ldap_backend::StartTls(ld));
}

ULONG ldap_simple_bind_s(LDAP* ld, const char* dn, const char* password) {
  if (!ld) return LDAP_PARAM_ERROR;
  std::string secret = ToUtf8(password);
  const ULONG code = ToPlatformCode(ldap_backend::SimpleBind(ld, ToUtf8(dn).c_str(), secret.c_str()));
  std::memset(secret.data(), 0, secret.size());
  return code;
}

ULONG ldap_search_ext_s(LDAP* ld, const char* base, ULONG scope, const char* filter, char** attrs, ULONG attrsonly,
                        void* serverControls, void* clientControls, void* timeout, ULONG sizeLimit,
                        LDAPMessage** result) {
  // Cleared before the checks, so a caller refused by them does not keep a stale pointer that it
  // might free.
  if (result) *result = nullptr;
  if (!ld || !result) return LDAP_PARAM_ERROR;
  if (serverControls || clientControls || timeout) return ToPlatformCode(-12);
  return ToPlatformCode(ldap_backend::Search(ld, ToUtf8(base).c_str(), static_cast<int>(scope),
                                             ToUtf8(filter).c_str(), attrs, attrsonly ? 1 : 0,
                                             static_cast<int>(sizeLimit), result));
}

LDAPMessage* ldap_first_entry(LDAP* ld, LDAPMessage* result) {
  return ld && result ? ldap_backend::FirstEntry(ld, result) : nullptr;
}

LDAPMessage* ldap_next_entry(LDAP* ld, LDAPMessage* entry) {
  return ld && entry ? ldap_backend::NextEntry(ld, entry) : nullptr;
}

// The values are converted first because the block's size depends on their ANSI lengths. With
// 8-byte pointers, "ab" and "c" need 3 * 8 + 3 + 2 = 29 bytes.
char** ldap_get_values(LDAP* ld, LDAPMessage* entry, const char* attribute) {
  std::vector<std::string> values;
  if (!ld || !entry || !attribute || !ldap_backend::Values(ld, entry, attribute, &values)) return nullptr;
  // One block: the pointer array, then the texts.
  std::vector<std::string> texts;
  size_t bytes = (values.size() + 1) * sizeof(char*);
  for (const std::string& value : values) {
    texts.push_back(ToAnsi(value));
    bytes += texts.back().size() + 1;
  }
  char** block = static_cast<char**>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
  if (!block) return nullptr;
  // The texts begin behind one extra pointer. HEAP_ZERO_MEMORY leaves that pointer null, and
  // ldap_count_values stops at it.
  char* text = reinterpret_cast<char*>(block + texts.size() + 1);
  for (size_t i = 0; i < texts.size(); ++i) {
    block[i] = text;
    std::memcpy(text, texts[i].c_str(), texts[i].size() + 1);
    text += texts[i].size() + 1;
  }
  return block;
}

ULONG ldap_count_values(char** values) {
  ULONG count = 0;
  while (values && values[count]) ++count;
  return count;
}

ULONG ldap_value_free(char** values) {
  // Pointers and texts share one block, so this single call releases both; a text must not be
  // freed by itself.
  if (values) HeapFree(GetProcessHeap(), 0, values);
  return LDAP_SUCCESS;
}

ULONG ldap_msgfree(LDAPMessage* message) {
  if (message) ldap_backend::MessageFree(message);
  return LDAP_SUCCESS;
}

ULONG ldap_unbind(LDAP* ld) { return ld ? ToPlatformCode(ldap_backend::Unbind(ld)) : LDAP_PARAM_ERROR; }

// The cast only fits the platform's signature: the text is the library's and must not be written
// to.
char* ldap_err2string(ULONG code) { return const_cast<char*>(ldap_backend::ErrorText(ToLibraryCode(code))); }
