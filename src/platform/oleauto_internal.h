// Shared between the automation files; not part of the layer's interface.
#pragma once

#include <platform/oleauto.h>

namespace platform {

// Sizes of the storable base types by type number (every one is below 32); 0 for a type that
// cannot be stored.
inline constexpr unsigned char kAutomationTypeSizes[32] = {
    0, 0, 2, 4, 4, 8, 8, 8, sizeof(BSTR), sizeof(IUnknown*), 4, 2, sizeof(VARIANT), sizeof(IUnknown*), sizeof(DECIMAL),
    0, 1, 1, 2, 4, 8, 8, 4, 4};

// Size of one value of a scalar, text or interface type as stored in a SAFEARRAY or behind a
// VT_BYREF pointer (VT_VARIANT included); 0 for a type that cannot be stored.
inline UINT AutomationTypeSize(VARTYPE base) {
  return base < 32 ? kAutomationTypeSizes[base] : 0;
}

// Whether a VARIANT may hold this type word (VT_BYREF / VT_ARRAY combinations included).
inline bool IsVariantTypeSupported(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE extra = vt & ~VT_TYPEMASK;
  if (extra == 0) return base == VT_EMPTY || base == VT_NULL || (base != VT_VARIANT && AutomationTypeSize(base) != 0);
  if ((extra & ~(VT_BYREF | VT_ARRAY)) != 0) return false;
  return AutomationTypeSize(base) != 0;
}

// Whether clearing a VARIANT of this (supported) type frees or releases anything.
inline bool VariantOwnsResource(VARTYPE vt) {
  return (vt & (VT_BYREF | VT_ARRAY)) == VT_ARRAY || vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN;
}

// A non-owning view of a VT_BYREF VARIANT's target as a plain VARIANT. A reference to a VARIANT
// gives that VARIANT's content; a reference to a reference answers E_INVALIDARG.
HRESULT VariantDereference(const VARIANT* src, VARIANT* view);

}  // namespace platform

#include <string>

namespace platform {

// UTF-16 text as ASCII for the number and date readers; any other character becomes 0x01, which
// no reader accepts.
std::string AsciiOf(const OLECHAR* text);
// A new BSTR of an ASCII text; null when out of memory.
BSTR BstrOfAscii(const std::string& text);

// Date text in the en-US forms; DISP_E_TYPEMISMATCH for text that is not a date.
HRESULT DateFromText(const OLECHAR* text, DATE* out);
// DISP_E_OVERFLOW for a DATE outside 1 January 100 .. 31 December 9999.
HRESULT DateToText(DATE date, ULONG flags, std::string* out);
bool IsValidDate(double date);

}  // namespace platform
