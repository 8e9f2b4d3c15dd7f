/*
 * Converts GUIDs to and from text and makes random ones. One formatter serves the braced UTF-16
 * text of the COM calls and the bare lowercase text of the RPC call, and both parsing calls share
 * one strict routine. Parsing and generating both fill 16 bytes in text order and then assemble
 * the integer fields from them.
 */
#include <platform/guid.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Needs room for 37 characters: 32 digits, 4 hyphens and the terminator.
void FormatGuid(const GUID& g, char* out, bool upper) {
  std::snprintf(
      out, 37,
      upper ? "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X" : "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
      g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
      g.Data4[7]);
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses exactly "{8-4-4-4-12}" followed by the end of the text.
bool ParseBraced(LPCOLESTR text, GUID* out) {
  static const char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  BYTE bytes[16] = {};
  int nibble = 0;
  // A short text is not read past its end, because its terminator matches neither a punctuation
  // mark nor a hex digit.
  for (int i = 0; kShape[i] != 0; ++i) {
    const char16_t c = text[i];
    if (kShape[i] != 'x') {
      if (c != static_cast<char16_t>(kShape[i])) return false;
      continue;
    }
    const int v = HexValue(c);
    if (v < 0) return false;
    // The first digit of a pair is shifted up by the second: '4' then 'f' gives 0x04 and then
    // 0x4F.
    bytes[nibble / 2] = static_cast<BYTE>(bytes[nibble / 2] << 4 | v);
    ++nibble;
  }
  if (text[sizeof(kShape) - 1] != 0) return false;
  // The text is big-endian, so shifts build the fields the same way on any byte order.
  out->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
               static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
  out->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  out->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
  std::memcpy(out->Data4, bytes + 8, 8);
  return true;
}

}  // namespace

int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax) {
  // 38 characters of text and the terminator; a smaller buffer is left untouched.
  if (text == nullptr || cchMax < 39) return 0;
  char narrow[37];
  FormatGuid(guid, narrow, true);
  text[0] = u'{';
  for (int i = 0; i < 36; ++i) text[i + 1] = static_cast<OLECHAR>(narrow[i]);
  text[37] = u'}';
  text[38] = 0;
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  if (text == nullptr) {
    *clsid = CLSID_NULL;
    return NOERROR;
  }
  GUID parsed;
  // On failure the caller's value stays as it was.
  if (!ParseBraced(text, &parsed)) return CO_E_CLASSSTRING;
  *clsid = parsed;
  return NOERROR;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (iid == nullptr) return E_INVALIDARG;
  if (text == nullptr) {
    *iid = IID_NULL;
    return S_OK;
  }
  GUID parsed;
  if (!ParseBraced(text, &parsed)) return E_INVALIDARG;
  *iid = parsed;
  return S_OK;
}

RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text) {
  if (uuid == nullptr || text == nullptr) return ERROR_INVALID_PARAMETER;
  // To be released with RpcStringFreeA, which uses the matching free.
  auto* out = static_cast<unsigned char*>(std::malloc(37));
  if (out == nullptr) return RPC_S_OUT_OF_MEMORY;
  FormatGuid(*uuid, reinterpret_cast<char*>(out), false);
  *text = out;
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR* text) {
  if (text != nullptr) {
    std::free(*text);
    *text = nullptr;
  }
  return RPC_S_OK;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  BYTE bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked or be interrupted, so the loop continues from
    // what it has.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    got += static_cast<size_t>(n);
  }
  // Only the top bits change: 0xAB becomes 0x4B here, so the third text group starts with 4, and
  // the fourth then starts with 8, 9, A or B.
  bytes[6] = static_cast<BYTE>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<BYTE>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  guid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
  guid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return S_OK;
}
