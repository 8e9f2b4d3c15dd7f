// Shared between the automation files; not part of the layer's interface.
#pragma once

#include <platform/oleauto.h>

namespace platform {

// Size of one value of a scalar, text or interface type as stored in a SAFEARRAY or behind a
// VT_BYREF pointer (VT_VARIANT included); 0 for a type that cannot be stored.
UINT AutomationTypeSize(VARTYPE base);

// Whether a VARIANT may hold this type word (VT_BYREF / VT_ARRAY combinations included).
bool IsVariantTypeSupported(VARTYPE vt);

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
