// GUIDs: the record, comparison, text forms and random generation.
//
// Text forms are the platform's: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case from
// StringFromGUID2, lower case without braces from UuidToStringA. New GUIDs are random (version 4)
// from the kernel's random source (getrandom).
#pragma once

#include <platform/types.h>

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];

  bool operator==(const GUID&) const = default;
};
using IID = GUID;
using CLSID = GUID;
using UUID = GUID;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using RPC_CSTR = unsigned char*;
using RPC_STATUS = LONG;

#ifndef CO_E_CLASSSTRING
#define CO_E_CLASSSTRING ZELCC_HR(0x800401F3)
#endif
#ifndef RPC_S_OK
#define RPC_S_OK 0L
#define RPC_S_OUT_OF_MEMORY 14L
#endif
#ifndef NOERROR
#define NOERROR 0
#endif

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

inline BOOL IsEqualGUID(REFGUID a, REFGUID b) {
  return a == b ? TRUE : FALSE;
}
inline BOOL IsEqualIID(REFIID a, REFIID b) {
  return IsEqualGUID(a, b);
}
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) {
  return IsEqualGUID(a, b);
}

// Writes "{...}" and its NUL; returns the characters written including the NUL (39), or 0 when
// the buffer is shorter than that.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax);
// Reads "{...}" (hex digits in either case). A null text gives CLSID_NULL. Class names are not
// looked up: anything but the braced form is CO_E_CLASSSTRING.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
// As CLSIDFromString, answering E_INVALIDARG for a malformed text.
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
// Lower case, no braces; the text is freed with RpcStringFreeA.
RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text);
RPC_STATUS RpcStringFreeA(RPC_CSTR* text);
HRESULT CoCreateGuid(GUID* guid);
