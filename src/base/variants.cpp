/*
 * Converts between native values and OLE VARIANTs, carries script arguments from one call form to
 * another, and keeps script functions in registration lists. Builders initialise the destination
 * through one shared step and then fill in the payload; the coercions go the other way, unwrapping
 * a by-reference VARIANT by recursion before they look at its type. Objects that must be stored go
 * into a StoredValue as an interface table cookie and come back from it as a fresh reference.
 * Argument blocks hold the last argument first while script arrays hold the first one first, so
 * conversions between the two reverse the order. The list functions lock the list around their
 * search and removal, and an item's destroy callback gives back what registration acquired.
 */
#include "base/variants.h"

#include <platform/text.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/args.h"
#include "base/colors.h"
#include "base/comptr.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/idtable.h"
#include "base/strings.h"

namespace {

// Shared first step of the builders. VariantInit overwrites the destination without releasing
// anything, so a VARIANT that still owns a string, array or object must be cleared before it is
// passed in.
BOOL Start(VARIANT* out, VARTYPE type) {
  if (!out) return FALSE;
  VariantInit(out);
  out->vt = type;
  return TRUE;
}

// Element count of every dimension together.
LONG ElementCount(SAFEARRAY* array) {
  // An array of 3 by 4 elements counts as 12. Callers walk the data as one flat block, so the
  // shape of the array does not matter to them.
  if (!array || array->cDims == 0) return 0;
  LONG count = 1;
  for (USHORT d = 0; d < array->cDims; ++d) count *= static_cast<LONG>(array->rgsabound[d].cElements);
  return count;
}

// The cookie of an object reference text, or 0.
DWORD ObjectReferenceCookie(const VARIANT& item) {
  if (item.vt != VT_BSTR || !item.bstrVal) return 0;
  const WCHAR* text = item.bstrVal;
  const WCHAR* prefix = ZEL_OBJECT_REFERENCE_PREFIX;
  for (int i = 0; i < kObjectReferencePrefixLength; ++i) {
    // A text shorter than the prefix ends the comparison at its own terminator, because the prefix
    // has no zero within its 48 characters. Nothing past the end of the text is read.
    if (text[i] != prefix[i]) return 0;
  }
  // Digits are read up to the first other character, so "17" after the prefix gives 17. A prefix
  // without digits leaves 0, which callers treat the same as a plain text.
  DWORD cookie = 0;
  for (const WCHAR* p = text + kObjectReferencePrefixLength; *p >= '0' && *p <= '9'; ++p)
    cookie = cookie * 10 + (*p - '0');
  return cookie;
}

}  // namespace

BOOL VariantFromInt(VARIANT* out, LONG value) {
  if (!Start(out, VT_I4)) return FALSE;
  out->lVal = value;
  return TRUE;
}

BOOL VariantFromUInt(VARIANT* out, ULONG value) {
  if (!Start(out, VT_UI4)) return FALSE;
  out->ulVal = value;
  return TRUE;
}

BOOL VariantFromDouble(VARIANT* out, double value) {
  if (!Start(out, VT_R8)) return FALSE;
  out->dblVal = value;
  return TRUE;
}

BOOL VariantFromBool(VARIANT* out, BOOL flag) {
  if (!Start(out, VT_BOOL)) return FALSE;
  // VARIANT_TRUE is -1, so a flag of 1 or 5 is stored with all bits set, as automation code
  // expects.
  out->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return TRUE;
}

BOOL VariantFromBoolValue(VARIANT* out, VARIANT_BOOL value) {
  if (!Start(out, VT_BOOL)) return FALSE;
  // The word is stored as it comes, without being normalised to VARIANT_TRUE or VARIANT_FALSE.
  out->boolVal = value;
  return TRUE;
}

BOOL VariantSetNull(VARIANT* out) {
  return Start(out, VT_NULL);
}

BOOL VariantFromDispatch(VARIANT* out, IDispatch* object) {
  // A null object becomes VT_NULL rather than a VT_DISPATCH with a null pointer, so readers can
  // tell from the type alone that there is no object.
  if (!Start(out, object ? VT_DISPATCH : VT_NULL)) return FALSE;
  if (object) {
    // The VARIANT holds a reference of its own, which VariantClear releases later. The caller
    // keeps the one it had.
    object->AddRef();
    out->pdispVal = object;
  }
  return TRUE;
}

BOOL VariantFromUnknown(VARIANT* out, IUnknown* object) {
  if (!Start(out, object ? VT_UNKNOWN : VT_NULL)) return FALSE;
  if (object) {
    object->AddRef();
    out->punkVal = object;
  }
  return TRUE;
}

BOOL VariantFromWide(VARIANT* out, const WCHAR* text) {
  if (!Start(out, VT_BSTR)) return FALSE;
  // A null text becomes an empty BSTR. The text is copied, so the caller's buffer may go away
  // afterwards.
  out->bstrVal = SysAllocString(text ? text : u"");
  return TRUE;
}

BOOL VariantFromAnsi(VARIANT* out, const char* text) {
  if (!Start(out, VT_BSTR)) return FALSE;
  out->bstrVal = (text && *text) ? AnsiToBSTR(text) : SysAllocString(u"");
  // A conversion that yields nothing falls back to an empty string, so that the failure reads as
  // an empty text.
  if (!out->bstrVal) out->bstrVal = SysAllocString(u"");
  return TRUE;
}

BOOL VariantFromUtf8(VARIANT* out, const char* text) {
  if (!Start(out, VT_BSTR)) return FALSE;
  if (!text || !*text) {
    out->bstrVal = SysAllocString(u"");
    return TRUE;
  }
  // With a length of -1 the count includes the terminator: "abc" gives 4. SysAllocStringLen adds
  // room for a terminator by itself, so it is asked for 3 characters and the second call can still
  // write 4.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  out->bstrVal = SysAllocStringLen(nullptr, n > 0 ? static_cast<UINT>(n - 1) : 0);
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, out->bstrVal, n);
  return TRUE;
}

BOOL VariantFromVariantRef(VARIANT* out, VARIANT* source) {
  if (!Start(out, VT_BYREF | VT_VARIANT)) return FALSE;
  // Only the address is stored. The source must outlive the reference, and clearing the result
  // leaves the source untouched.
  out->pvarVal = source;
  return TRUE;
}

BOOL VariantFromUInt64(VARIANT* out, DWORD low, DWORD high) {
  // The two halves are joined as a double: high 1 and low 5 give 4294967301. Values above 2 to the
  // power of 53 lose their lowest bits.
  return VariantFromDouble(out, static_cast<double>(high) * 4294967296.0 + static_cast<double>(low));
}

BOOL VariantFromByteArray(VARIANT* out, SAFEARRAY* array) {
  if (!Start(out, VT_ARRAY | VT_UI1)) return FALSE;
  // The array is taken over, not copied. Clearing the VARIANT destroys it, so the caller must not
  // destroy it as well.
  out->parray = array;
  return TRUE;
}

BOOL VariantFromVariantArray(VARIANT* out, SAFEARRAY* array) {
  if (!Start(out, VT_ARRAY | VT_VARIANT)) return FALSE;
  out->parray = array;
  return TRUE;
}

SAFEARRAY* BytesToVariantArray(const char* bytes) {
  // The length comes from strlen, so the bytes end at the first zero and a null pointer gives an
  // array of no elements.
  const ULONG n = bytes ? static_cast<ULONG>(std::strlen(bytes)) : 0;
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, n);
  if (!array) return nullptr;
  VARIANT* items = nullptr;
  if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)))) {
    SafeArrayDestroy(array);
    return nullptr;
  }
  for (ULONG i = 0; i < n; ++i) {
    items[i].vt = VT_UI1;
    // The cast keeps bytes above 127 positive: a char of -1 is stored as 255.
    items[i].bVal = static_cast<BYTE>(bytes[i]);
  }
  SafeArrayUnaccessData(array);
  return array;
}

BOOL VariantFromBytes(VARIANT* out, const char* bytes) {
  if (!out) return FALSE;
  return VariantFromVariantArray(out, BytesToVariantArray(bytes));
}

BOOL ZELVariantsToSafeArray(ULONG count, const VARIANT* items, VARIANT* out) {
  if (!out) return FALSE;
  // The result is made empty before the checks, so after a failure the caller finds VT_EMPTY and
  // can clear it without harm.
  VariantInit(out);
  if (count && !items) return FALSE;
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, count);
  if (!array) return FALSE;
  VARIANT* target = nullptr;
  if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&target)))) {
    SafeArrayDestroy(array);
    return FALSE;
  }
  bool copied = true;
  for (ULONG i = 0; i < count && copied; ++i) {
    // With three items, target 0 receives item 2, target 1 item 1 and target 2 item 0. VariantCopy
    // makes deep copies, so the new array does not depend on the argument block.
    copied = SUCCEEDED(VariantCopy(&target[i], const_cast<VARIANT*>(&items[count - 1 - i])));
  }
  SafeArrayUnaccessData(array);
  if (!copied) {
    // Destroying the array also clears the elements copied before the failure.
    SafeArrayDestroy(array);
    return FALSE;
  }
  return VariantFromVariantArray(out, array);
}

BOOL VariantFromValueRecord(VARIANT* out, const StoredValue* stored) {
  if (!out) return FALSE;
  VariantInit(out);
  if (!stored) return FALSE;
  // The cookie takes precedence over the stored value, because VariantCreateMarshalable leaves the
  // value empty when it registers an object.
  if (stored->cookie) {
    // A cookie the table no longer holds gives an empty value and 0, as a null record does.
    IDispatch* object = QueryIDispatch(stored->cookie);
    if (!object) return FALSE;
    VariantFromDispatch(out, object);
    // VariantFromDispatch has taken its own reference, so the one obtained from the table is given
    // back here.
    object->Release();
    return TRUE;
  }
  VariantCopy(out, &stored->value);
  return TRUE;
}

BOOL VariantInitCopy(VARIANT* out, const VARIANT* source) {
  if (!out) return FALSE;
  // Initialising first matters because VariantCopy clears its destination, and the destination may
  // be raw memory here.
  VariantInit(out);
  VariantCopy(out, source);
  return TRUE;
}

BOOL IsNumericVarType(VARTYPE type) {
  // VT_BOOL, currency and dates do not count as numeric, and neither do by-reference types, since
  // the comparison is with the whole type word.
  switch (type) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL IsVariantArrayType(VARTYPE type) {
  return type == (VT_ARRAY | VT_VARIANT);
}
BOOL IsEmptyVarType(VARTYPE type) {
  return type == VT_EMPTY;
}
BOOL IsDispatchVarType(VARTYPE type) {
  return type == VT_DISPATCH;
}
BOOL IsBoolVarType(VARTYPE type) {
  return type == VT_BOOL;
}
BOOL IsBstrVarType(VARTYPE type) {
  return type == VT_BSTR;
}

IDispatch* VariantGetDispatch(const VARIANT* value) {
  if (!value) return nullptr;
  IDispatch* object = nullptr;
  // A wrapped VARIANT is followed to the inner one. That call already adds the reference, so its
  // result is returned directly.
  if (value->vt == (VT_BYREF | VT_VARIANT)) return VariantGetDispatch(value->pvarVal);
  if (value->vt == VT_DISPATCH) {
    object = value->pdispVal;
  } else if (value->vt == (VT_BYREF | VT_DISPATCH)) {
    object = value->ppdispVal ? *value->ppdispVal : nullptr;
  } else if (value->vt == (VT_BYREF | VT_UNKNOWN)) {
    // The referenced pointer is handed out as it is, as callers expect of this form.
    object = value->ppunkVal ? reinterpret_cast<IDispatch*>(*value->ppunkVal) : nullptr;
  }
  // The caller owns one reference and must release it. The VARIANT keeps its own.
  if (object) object->AddRef();
  return object;
}

SAFEARRAY* VariantGetArray(const VARIANT* value) {
  if (!value) return nullptr;
  if (value->vt == (VT_BYREF | VT_VARIANT)) return VariantGetArray(value->pvarVal);
  // The array bit is tested whatever the element type is, so callers that need VARIANTs or bytes
  // must know what the array holds. The array stays owned by the VARIANT.
  if (!(value->vt & VT_ARRAY)) return nullptr;
  if (value->vt & VT_BYREF) return value->pparray ? *value->pparray : nullptr;
  return value->parray;
}

BOOL VariantClearCallback(VARIANT* value) {
  if (value) VariantClear(value);
  return TRUE;
}

namespace {

// A negative float is truncated toward zero like a double; others convert as unsigned.
LONG FloatToInt(float f) {
  ULONG u = 0;
  // -2.7 gives -2. Values at or below -2147483648 give 0.
  if (f < 0) return f > -2147483648.0f ? static_cast<LONG>(std::trunc(f)) : 0;
  // Going through the unsigned type lets values from 2147483648 up to the unsigned limit keep
  // their bit pattern, so they come back as negative LONGs. A failed conversion gives 0.
  return SUCCEEDED(VarUI4FromR4(f, &u)) ? static_cast<LONG>(u) : 0;
}

// Truncated toward zero to 64 bits, low 32 bits taken.
LONG DoubleToInt(double d) {
  // The comparison is written in the negative because any comparison with a NaN is false, so a NaN
  // also ends here.
  if (!(std::fabs(d) < 9.2e18)) return 0;  // out of 64-bit range or not a number
  // 4294967298.7 becomes 4294967298 and then 2, while 3000000000.0 comes back as -1294967296.
  return static_cast<LONG>(static_cast<ULONGLONG>(static_cast<LONGLONG>(d)) & 0xFFFFFFFFu);
}

// By-reference forms match their own type exactly, so each reads its own width.
template <typename T>
T Deref(const T* pointer) {
  return pointer ? *pointer : T{};
}

}  // namespace

LONG VariantToInt(VARIANT value) {
  switch (value.vt) {
    case VT_BYREF | VT_VARIANT:
      return value.pvarVal ? VariantToInt(*value.pvarVal) : 0;
    case VT_BSTR: {
      if (!value.bstrVal || !value.bstrVal[0]) return 0;
      // The seventeenth byte is never written and stays zero, so atoi finds an end even when all
      // 16 bytes are filled.
      char buffer[17] = {0};
      // At most 16 bytes of the text are read.
      WideCharToMultiByte(CP_ACP, 0, value.bstrVal, static_cast<int>(std::min<UINT>(SysStringLen(value.bstrVal), 16)),
                          buffer, 16, nullptr, nullptr);
      // atoi stops at the first character that does not fit: "12px" gives 12 and "abc" gives 0.
      return std::atoi(buffer);
    }
    case VT_I1:
      return value.cVal;
    case VT_BYREF | VT_I1:
      return Deref(value.pcVal);
    case VT_UI1:
      return value.bVal;
    case VT_BYREF | VT_UI1:
      return Deref(value.pbVal);
    case VT_I2:
      return value.iVal;
    case VT_BYREF | VT_I2:
      return Deref(value.piVal);
    case VT_UI2:
      return value.uiVal;
    case VT_BYREF | VT_UI2:
      return Deref(value.puiVal);
    case VT_I4:
    case VT_UI4:
    case VT_INT:
      // The three types share one 32-bit storage, so an unsigned 4294967295 is returned as -1.
      return value.lVal;
    case VT_BYREF | VT_I4:
    case VT_BYREF | VT_UI4:
    case VT_BYREF | VT_INT:
      return Deref(value.plVal);
    case VT_R4:
      return FloatToInt(value.fltVal);
    case VT_BYREF | VT_R4:
      return FloatToInt(Deref(value.pfltVal));
    case VT_R8:
      return DoubleToInt(value.dblVal);
    case VT_BYREF | VT_R8:
      return DoubleToInt(Deref(value.pdblVal));
    default:
      return 0;  // empty, null, flags, currency, dates, decimals, 64-bit integers ...
  }
}

double VariantToDouble(VARIANT value) {
  switch (value.vt) {
    case VT_BYREF | VT_VARIANT:
      return value.pvarVal ? VariantToDouble(*value.pvarVal) : 0;
    case VT_BSTR: {
      // Unlike the integer coercion, the whole text is converted, so long decimals keep their
      // digits. The temporary text is freed here.
      char* text = VariantToAnsiAlloc(value, 0);
      const double d = text ? std::atof(text) : 0.0;
      HeapFreeExt(text);
      return d;
    }
    case VT_I1:
      return value.cVal;
    case VT_BYREF | VT_I1:
      return Deref(value.pcVal);
    case VT_UI1:
      return value.bVal;
    case VT_BYREF | VT_UI1:
      return Deref(value.pbVal);
    case VT_I2:
      return value.iVal;
    case VT_BYREF | VT_I2:
      return Deref(value.piVal);
    case VT_UI2:
      return value.uiVal;
    case VT_BYREF | VT_UI2:
      return Deref(value.puiVal);
    case VT_I4:
    case VT_UI4:
    case VT_INT:
      return value.lVal;  // as a signed integer
    case VT_BYREF | VT_I4:
    case VT_BYREF | VT_UI4:
    case VT_BYREF | VT_INT:
      return Deref(value.plVal);
    case VT_R8:
      return value.dblVal;
    case VT_BYREF | VT_R8:
      return Deref(value.pdblVal);
    case VT_R4:
      return value.fltVal;  // floats are widened
    case VT_BYREF | VT_R4:
      return Deref(value.pfltVal);
    default:
      return 0;
  }
}

BOOL VariantToBool(VARIANT value) {
  const VARTYPE t = value.vt;
  if (t == (VT_BYREF | VT_VARIANT)) return value.pvarVal ? VariantToBool(*value.pvarVal) : FALSE;
  if (t == VT_EMPTY) return FALSE;
  if (t == VT_BOOL) return value.boolVal != 0;
  if (t == (VT_BYREF | VT_BOOL)) return value.pboolVal && *value.pboolVal != 0;
  // Numbers are tested after conversion to an integer, so 0.5 is FALSE and 1.5 is TRUE. Types that
  // are neither numeric nor handled above give FALSE.
  if (t != VT_BSTR) return IsNumericVarType(t) && VariantToInt(value) != 0;
  char* text = VariantToAnsiAlloc(value, 0);
  BOOL result = TRUE;
  // Apart from an empty text, just "FALSE" and "NO" in any letter case count as false. The text
  // "0" is therefore TRUE, although the number 0 is FALSE.
  if (!text || !*text || strcasecmp(text, "FALSE") == 0 || strcasecmp(text, "NO") == 0) result = FALSE;
  HeapFreeExt(text);
  return result;
}

COLORREF VariantToColor(VARIANT value) {
  if (value.vt == (VT_BYREF | VT_VARIANT)) return value.pvarVal ? VariantToColor(*value.pvarVal) : 0;
  if (value.vt == VT_BSTR) return ParseColorRefW(value.bstrVal ? value.bstrVal : u"");
  const DWORD n = static_cast<DWORD>(VariantToInt(value));
  // Exchanges the lowest and the third byte and keeps the other two: 0xFF8000 becomes 0x0080FF.
  // This turns red-first notation into the blue-first order of a COLORREF. Texts take the parser
  // above instead.
  return (n & 0xFF00FF00u) | ((n & 0xFF) << 16) | ((n >> 16) & 0xFF);
}

namespace {

// Tells "is a text, but has no string" apart from "is no text". A null by-reference pointer still
// sets the flag, and the caller then produces an empty text instead of null.
const BSTR* TextOf(const VARIANT& value, bool* isText) {
  *isText = true;
  if (value.vt == VT_BSTR) return &value.bstrVal;
  if (value.vt == (VT_BYREF | VT_BSTR)) return value.pbstrVal;
  *isText = false;
  return nullptr;
}

// Common body of the narrow text conversions. VT_NULL gives an empty text and other non-text types
// give null; the caller frees the result. The VARIANT arrives as a shallow copy and is not cleared
// here, because its string still belongs to the caller.
char* ConvertAlloc(VARIANT value, int extra, UINT codePage) {
  if (value.vt == (VT_BYREF | VT_VARIANT))
    return value.pvarVal ? ConvertAlloc(*value.pvarVal, extra, codePage) : nullptr;
  if (extra < 0) extra = 0;
  bool isText = false;
  const BSTR* text = TextOf(value, &isText);
  if (!isText && value.vt != VT_NULL) return nullptr;
  const WCHAR* wide = text && *text ? *text : u"";
  // ASCII is the same bytes in either code page: such a text is narrowed as it stands.
  size_t length = 0;
  while (wide[length] != 0 && wide[length] < 0x80) ++length;
  if (wide[length] == 0) {
    // "abc" with 10 spare bytes allocates 14. The terminator is not written, so this relies on
    // HeapAllocExt returning zeroed memory.
    char* out = static_cast<char*>(HeapAllocExt(length + 1 + static_cast<size_t>(extra)));
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>(wide[i]);
    return out;
  }
  const int n = WideCharToMultiByte(codePage, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // The count from the first call includes the terminator. When it is 0, one byte is still
  // allocated, so the caller gets an empty text rather than null.
  char* out = static_cast<char*>(HeapAllocExt(static_cast<SIZE_T>(std::max(n, 1) + extra)));
  if (n > 0) WideCharToMultiByte(codePage, 0, wide, -1, out, n, nullptr, nullptr);
  return out;
}

}  // namespace

char* VariantToAnsiAlloc(VARIANT value, int extra) {
  return ConvertAlloc(value, extra, CP_ACP);
}

char* VariantToUtf8Alloc(VARIANT value, int extra) {
  return ConvertAlloc(value, extra, CP_UTF8);
}

char* VariantToExpandedText(int extra, VARIANT value) {
  char* text = VariantToAnsiAlloc(value, extra);
  if (!text) return nullptr;
  if (*text) {
    int length = static_cast<int>(std::strlen(text));
    // The expansion may return a different block, so its result replaces the pointer and the old
    // one must not be used afterwards. Empty texts skip it.
    text = ExpandMacros(nullptr, text, &length, nullptr, EXPAND_HEAP_TEXT);
  }
  StrTrim(text);
  return text;
}

VariantArray* DispParamsCopyArgs(const DISPPARAMS* params) {
  auto* array = HeapNew<VariantArray>();
  if (!params || params->cArgs <= params->cNamedArgs || !params->rgvarg) return array;
  const UINT count = params->cArgs - params->cNamedArgs;
  array->items = static_cast<VARIANT*>(HeapAllocExt(sizeof(VARIANT) * count));
  array->count = static_cast<LONG>(count);
  // Named arguments stand at the front of the block. With 5 arguments of which 2 are named,
  // entries 2 to 4 are copied, still with the last argument first. Without positional arguments
  // the result is an empty array, not null.
  for (UINT i = 0; i < count; ++i) VariantInitCopy(&array->items[i], &params->rgvarg[params->cNamedArgs + i]);
  return array;
}

DISPPARAMS* DispParamsCopy(const DISPPARAMS* params) {
  auto* copy = static_cast<DISPPARAMS*>(HeapAllocExt(sizeof(DISPPARAMS)));
  // An empty block is still a valid result that VariantArrayFree accepts. This relies on the
  // zeroed memory of HeapAllocExt for the count and the pointers.
  if (!params || params->cArgs == 0 || !params->rgvarg) return copy;
  copy->rgvarg = static_cast<VARIANT*>(HeapAllocExt(sizeof(VARIANT) * params->cArgs));
  copy->cArgs = params->cArgs;
  // All values are copied, named ones included, but the named count and its ids are not carried
  // over.
  for (UINT i = 0; i < params->cArgs; ++i) VariantInitCopy(&copy->rgvarg[i], &params->rgvarg[i]);
  return copy;
}

// Builds a call block from a script array of VARIANTs. Since blocks run backwards, `self` in entry
// 0 is the last argument and `extra` in the highest entry is the first. With two elements and both
// objects, the entries are self, element 1, element 0, extra. The result is null if the array is
// missing or cannot be accessed.
DISPPARAMS* DispParamsFromSafeArray(IDispatch* self, SAFEARRAY* array, IDispatch* extra) {
  VARIANT* elements = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&elements)))) return nullptr;
  const LONG n = ElementCount(array);
  UINT cArgs = static_cast<UINT>(n) + (self ? 1 : 0);
  auto* params = static_cast<DISPPARAMS*>(HeapAllocExt(sizeof(DISPPARAMS)));
  params->rgvarg = static_cast<VARIANT*>(HeapAllocExt(sizeof(VARIANT) * (cArgs + (extra ? 1 : 0) + 1)));
  if (self) VariantFromDispatch(&params->rgvarg[0], self);
  for (LONG i = 0; i < n; ++i) {
    VARIANT* item = &params->rgvarg[cArgs - 1 - static_cast<UINT>(i)];
    const DWORD cookie = ObjectReferenceCookie(elements[i]);
    // A text that names an object is replaced by the object itself. If the table does not know the
    // cookie, the text is passed on unchanged.
    IDispatch* object = cookie ? QueryIDispatch(cookie) : nullptr;
    if (object) {
      VariantFromDispatch(item, object);
      object->Release();
    } else {
      VariantInitCopy(item, &elements[i]);
    }
  }
  if (extra) {
    VariantFromDispatch(&params->rgvarg[cArgs], extra);
    ++cArgs;
  }
  params->cArgs = cArgs;
  SafeArrayUnaccessData(array);
  return params;
}

BOOL VariantArrayFree(DISPPARAMS* params) {
  if (!params) return TRUE;
  if (params->rgvarg) {
    // The values are cleared before their block is freed, because each may own a string, an array
    // or a reference.
    for (UINT i = 0; i < params->cArgs; ++i) VariantClear(&params->rgvarg[i]);
    HeapFreeExt(params->rgvarg);
  }
  HeapFreeExt(params);
  return TRUE;
}

StoredValue* VariantCreateMarshalable(const VARIANT* value) {
  auto* stored = static_cast<StoredValue*>(HeapAllocExt(sizeof(StoredValue)));
  VariantInit(&stored->value);
  if (!value) return stored;
  if (value->vt == VT_DISPATCH) {
    // A bare interface pointer is tied to the thread it came from, so the object is held through
    // the table cookie. The value beside it stays empty.
    stored->cookie = GITRegisterUnknown(value->pdispVal);
  } else {
    VariantCopy(&stored->value, value);
  }
  return stored;
}

BYTE* VariantArrayToBytes(LONG* count, const VARIANT* value) {
  SAFEARRAY* array = VariantGetArray(value);
  VARIANT* elements = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&elements)))) return nullptr;
  const LONG n = ElementCount(array);
  auto* out = static_cast<BYTE*>(HeapAllocExt(static_cast<SIZE_T>(n) + 3));
  // Elements are coerced one by one, and the low byte is kept: 300 becomes 44 and -1 becomes 255.
  // The elements must be VARIANTs.
  for (LONG i = 0; i < n; ++i) out[i] = static_cast<BYTE>(VariantToInt(elements[i]) & 0xFF);
  SafeArrayUnaccessData(array);
  if (count) *count = n;
  return out;
}

BYTE* SafeArrayToBytes(SAFEARRAY* array, LONG* count) {
  BYTE* data = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) return nullptr;
  const LONG n = ElementCount(array);
  auto* out = static_cast<BYTE*>(HeapAllocExt(static_cast<SIZE_T>(n) + 3));
  // Elements are copied as raw memory, one byte each, so this suits byte arrays and not arrays of
  // VARIANTs.
  std::memcpy(out, data, static_cast<size_t>(n));
  SafeArrayUnaccessData(array);
  if (count) *count = n;
  return out;
}

namespace {

constexpr DWORD kEventSinkKind = 0x45564E54;  // "EVNT"

std::u16string EventSinkKey(const WCHAR* eventName, DWORD id, LONG number) {
  std::u16string key = eventName ? eventName : u"";
  char tail[32];
  // An event "onclick" with id 26 and number 3 gives "onclick:0000001a.3". EventSinkItemDestroy
  // parses this form, so the two must change together.
  std::snprintf(tail, sizeof tail, ":%08x.%d", id, number);
  for (const char* p = tail; *p; ++p) key += static_cast<char16_t>(*p);
  return key;
}

LONG FindWide(LockedList* list, const WCHAR* name) {
  if (!list || !name) return -1;
  return LockedListFindWideText(name, list, TRUE);
}

}  // namespace

StoredValue* ZELRegisterEventSink(LLRef* holder, LONG number, ULONG_PTR word, const WCHAR* eventName,
                                  const VARIANT* function) {
  // Checked before anything is acquired, so a refusal here leaves nothing to undo.
  if (!holder || !function || function->vt != VT_DISPATCH || !function->pdispVal) return nullptr;
  if (!holder->list) LLRefCreate(holder);
  const DWORD id = IdTableAdd(function->pdispVal, kEventSinkKind);
  if (id == 0) return nullptr;
  StoredValue* stored = VariantCreateMarshalable(function);
  const std::u16string key = EventSinkKey(eventName, id, number);
  LockedListLock(holder->list);
  LLITEM* item = LockedListAddWideText(LLF_TEXTKEY, key.c_str(), holder->list, LL_APPEND,
                                       reinterpret_cast<ULONG_PTR>(stored), word);
  // The callback is set while the list is still locked, so no other thread that takes the lock can
  // remove the item before its cleanup is in place.
  if (item) item->destroy = EventSinkItemDestroy;
  LockedListUnlock(holder->list);
  if (!item) {
    // No item exists to run the callback, so the stored value and the id are given back by hand.
    StoredVariantFree(stored);
    IdTableRemove(id, kEventSinkKind);
    return nullptr;
  }
  return stored;
}

LONG EventSinkItemDestroy(LLITEM* item, ULONG_PTR) {
  if (!IsLLItem(item)) return 0;
  if (item->value1) StoredVariantFree(reinterpret_cast<StoredValue*>(item->value1));
  // Cleared after the release, so a second pass over the item cannot free the value again.
  item->value1 = 0;
  // The id sits between the last ':' and the following '.'.
  const WCHAR* key = reinterpret_cast<const WCHAR*>(item->key);
  const WCHAR* colon = nullptr;
  for (const WCHAR* p = key; p && *p; ++p) {
    // Event names may contain colons themselves, so the last one counts.
    if (*p == ':') colon = p;
  }
  if (colon) {
    DWORD id = 0;
    for (const WCHAR* p = colon + 1; *p && *p != '.'; ++p) {
      // Only lower-case hex digits are accepted, which matches the format written by EventSinkKey.
      // "0000001a" gives 26 again.
      const int digit = (*p >= '0' && *p <= '9') ? *p - '0' : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10 : -1;
      if (digit < 0) break;
      id = id * 16 + static_cast<DWORD>(digit);
    }
    IdTableRemove(id, kEventSinkKind);
  }
  return 1;
}

LONG ZELUnregisterEventSink(LLRef* holder, StoredValue* stored) {
  if (!holder || !holder->list || !stored) return 104;
  LockedList* list = holder->list;
  LockedListLock(list);
  LONG result = 104;
  const LONG count = LockedListGetCount(list);
  for (LONG i = 0; i < count; ++i) {
    // The handle is compared as an address and not read, so a stale or foreign one is simply not
    // found and gives 104.
    if (LockedListGetItemValue(list, i) == reinterpret_cast<ULONG_PTR>(stored)) {
      LockedListRemoveAt(i, list);
      result = 0;
      break;
    }
  }
  LockedListUnlock(list);
  return result;
}

BOOL MemberListRemoveStored(const WCHAR* name, LockedList* list) {
  if (!list) return FALSE;
  LockedListLock(list);
  BOOL result = FALSE;
  const LONG position = FindWide(list, name);
  if (position >= 0) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(list, position, TRUE));
    if (item && (item->value2 & LL_STORED_VALUE_BIT) && item->value1) {
      StoredVariantFree(reinterpret_cast<StoredValue*>(item->value1));
      // Zeroed before the item is removed, so that a destroy callback that checks this field, as
      // EventSinkItemDestroy does, does not free the value twice.
      item->value1 = 0;
      result = TRUE;
    }
    LockedListRemoveAt(position, list);
  }
  LockedListUnlock(list);
  return result;
}

BOOL MemberListRemoveWide(const WCHAR* name, LLRef* holder) {
  if (!holder || !holder->list) return FALSE;
  LockedListLock(holder->list);
  const LONG position = FindWide(holder->list, name);
  // The search and the removal share one lock, because a position is valid only as long as the
  // list does not change.
  const BOOL removed = position >= 0 && LockedListRemoveAt(position, holder->list);
  LockedListUnlock(holder->list);
  return removed;
}

BOOL MemberListClear(LLRef* holder) {
  if (!holder || !holder->list) return FALSE;
  return LockedListClearVariants(holder->list);
}
