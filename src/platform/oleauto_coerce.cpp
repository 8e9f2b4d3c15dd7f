/*
 * Converts automation values between types under one set of rules. VariantChangeTypeEx
 * dereferences the source, handles equal types, arrays and objects itself, and leaves plain values
 * to ConvertScalar. That function reduces a source to an integer, a real or a decimal and then
 * range-checks and stores it as the target type, while text targets are formatted separately. The
 * single Var...From... conversions nearly all wrap their argument in a VARIANT and take the same
 * path. Results are built in a local VARIANT, so the destination changes only after the conversion
 * has succeeded.
 */
#include <platform/oleauto.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oleauto_internal.h"

namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

const UInt128 kDecimalLimit = static_cast<UInt128>(1) << 96;  // DECIMAL mantissas are below this
// 10^28 is below 2^96 (about 7.9 * 10^28), so 28 digits always fit a mantissa, while a 29-digit
// number may or may not.
constexpr int kMaxScale = 28;

// A decimal number: sign, 96-bit mantissa, scale.
struct Dec {
  // The value is mantissa / 10^scale, negated when `negative` is set. A zero may still carry the
  // sign, so code that writes text or a DECIMAL has to drop it.
  bool negative = false;
  UInt128 mantissa = 0;
  int scale = 0;
};

// 10^38 is the largest power of ten that fits 128 bits; callers must keep n at or below 38. For n
// of zero or less the result is 1.
UInt128 Pow10(int n) {
  UInt128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Divides by 10^n rounding half to even (the platform's rounding for every narrowing conversion).
UInt128 DivRoundEven(UInt128 value, int n) {
  if (n <= 0) return value;
  // 10^39 would overflow, and even the largest 128-bit value is less than half of it, so the
  // rounded quotient is 0.
  if (n > 38) return 0;
  const UInt128 p = Pow10(n);
  UInt128 q = value / p;
  const UInt128 r = value % p;
  // p is a multiple of ten here, so the half is exact and a tie can be recognised by equality.
  const UInt128 half = p / 2;
  // On a tie only an odd quotient goes up: 25 with n = 1 stays 2, while 35 becomes 4.
  if (r > half || (r == half && (q & 1) != 0)) ++q;
  return q;
}

// A source value reduced to one of three forms.
struct Num {
  // `kind` tells which of i, r and d holds the value. The default matters: integer sources set
  // only `i` and rely on a fresh Num being kInt.
  enum Kind { kInt, kReal, kDecimal } kind = kInt;
  Int128 i = 0;
  double r = 0;
  Dec d;
};

// Expects digits without leading zeros; an empty string stands for zero. Returns false when the
// integer part needs more than a 96-bit mantissa, whereas excess fraction digits are rounded away.
bool DecFromDigits(bool negative, const std::string& digits, long exponent, Dec* out) {
  // value = digits * 10^exponent, rounded to at most 29 digits and a scale of at most 28.
  out->negative = negative;
  out->mantissa = 0;
  out->scale = 0;
  if (digits.empty()) return true;
  if (exponent >= 0) {
    // Checked before multiplying, so that the product stays far inside 128 bits. Anything of 30
    // digits already exceeds the mantissa limit and is refused below.
    if (static_cast<long>(digits.size()) + exponent > 30) return false;
    UInt128 m = 0;
    for (char c : digits) m = m * 10 + static_cast<unsigned>(c - '0');
    m *= Pow10(static_cast<int>(exponent));
    if (m >= kDecimalLimit) return false;
    out->mantissa = m;
    return true;
  }
  long scale = -exponent;
  // `drop` counts the trailing digits to round off, first to bring the scale down to 28 and then
  // to keep at most 29 digits. Digits "12345" with exponent -30 give drop 2, hence mantissa 123
  // and scale 28.
  long drop = 0;
  if (scale > kMaxScale) drop = scale - kMaxScale;
  if (static_cast<long>(digits.size()) - drop > 29) drop = static_cast<long>(digits.size()) - 29;
  // Each pass starts again from the original digits. Rounding an already rounded mantissa once
  // more could turn a value just below a tie into a tie.
  for (;;) {
    if (drop > scale) return false;  // more than 29 integer digits
    // `keep` can be zero or negative for tiny values. At zero the first digit alone decides
    // between 0 and 1 in the last place; below zero the value is too small to round up and the
    // mantissa stays 0.
    const long keep = static_cast<long>(digits.size()) - drop;
    UInt128 m = 0;
    for (long k = 0; k < keep; ++k) m = m * 10 + static_cast<unsigned>(digits[static_cast<size_t>(k)] - '0');
    if (drop > 0 && keep >= 0) {
      // Round half to even on the dropped digits.
      const char first = digits[static_cast<size_t>(keep)];
      bool restNonZero = false;
      for (size_t k = static_cast<size_t>(keep) + 1; k < digits.size(); ++k) restNonZero |= digits[k] != '0';
      if (first > '5' || (first == '5' && (restNonZero || (m & 1) != 0))) ++m;
    }
    if (m < kDecimalLimit) {
      out->mantissa = m;
      out->scale = static_cast<int>(scale - drop);
      return true;
    }
    // Twenty-nine digits can exceed 2^96, or reach it by rounding up. Giving up one more fraction
    // digit leaves 28, which fit; if no fraction digit is left, the next pass reports failure.
    ++drop;
  }
}

bool DecFromDouble(double x, int digits, Dec* out) {
  if (!std::isfinite(x)) return false;
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", digits - 1, x);
  // d.ddddde[+-]xx
  std::string mantissa;
  bool negative = false;
  const char* p = text;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') mantissa += *p;  // whatever the radix character of the C library
  }
  // The collected digits are read as an integer, so the exponent drops by the number of digits
  // after the point. For 0.1 at 15 digits that is -1 - 14 = -15.
  const long exponent = std::strtol(p + 1, nullptr, 10) - (digits - 1);
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  // Each trailing zero removed raises the exponent by one. In the example 14 zeros go, which
  // leaves digit "1" with exponent -1.
  const long trimmed = static_cast<long>(digits) - static_cast<long>(mantissa.size());
  // DecFromDigits takes zero as an empty digit string.
  if (mantissa == "0") mantissa.clear();
  return DecFromDigits(negative, mantissa, exponent + trimmed, out);
}

// A Num holds a FLOAT widened to double, so the source type is passed along to limit it to its 7
// meaningful digits. With 15 digits the binary noise of the FLOAT would show up in the decimal.
bool ToDec(const Num& n, Dec* out, VARTYPE sourceType) {
  switch (n.kind) {
    case Num::kInt: {
      out->negative = n.i < 0;
      out->mantissa = static_cast<UInt128>(n.i < 0 ? -n.i : n.i);
      out->scale = 0;
      return out->mantissa < kDecimalLimit;
    }
    case Num::kReal:
      return DecFromDouble(n.r, sourceType == VT_R4 ? 7 : 15, out);
    case Num::kDecimal:
      *out = n.d;
      return true;
  }
  return false;
}

double DecToDouble(const Dec& d) {
  // Where long double is wider than double, the error of up to 28 divisions stays mostly below the
  // precision of the returned value.
  long double v = static_cast<long double>(d.mantissa);
  for (int k = 0; k < d.scale; ++k) v /= 10;
  return static_cast<double>(d.negative ? -v : v);
}

double ToDouble(const Num& n) {
  switch (n.kind) {
    case Num::kInt:
      return static_cast<double>(n.i);
    case Num::kReal:
      return n.r;
    case Num::kDecimal:
      return DecToDouble(n.d);
  }
  return 0;
}

// Rounds to an integer (half to even); false when the value is not finite or far out of range.
bool ToInteger(const Num& n, Int128* out) {
  switch (n.kind) {
    case Num::kInt:
      *out = n.i;
      return true;
    case Num::kReal: {
      // The bound keeps the cast within 128 bits, since casting an out-of-range double is
      // undefined. Values this large exceed the 64-bit targets anyway. nearbyint rounds half to
      // even in the default rounding mode.
      if (!std::isfinite(n.r) || std::fabs(n.r) >= 1e30) return false;
      *out = static_cast<Int128>(std::nearbyint(n.r));
      return true;
    }
    case Num::kDecimal: {
      // The mantissa is below 2^96, so the quotient can be cast to the signed type and negated
      // without overflow.
      const UInt128 q = DivRoundEven(n.d.mantissa, n.d.scale);
      *out = n.d.negative ? -static_cast<Int128>(q) : static_cast<Int128>(q);
      return true;
    }
  }
  return false;
}

// Negative zero counts as zero. NaN does not, so as a boolean it becomes true.
bool IsZero(const Num& n) {
  switch (n.kind) {
    case Num::kInt:
      return n.i == 0;
    case Num::kReal:
      return n.r == 0;
    case Num::kDecimal:
      return n.d.mantissa == 0;
  }
  return true;
}

// Number text, en-US: blanks around, a sign in front or behind or parentheses, "," between digits
// of the integer part, "." and an exponent. Hexadecimal and other prefixes are not numbers.
bool ParseNumber(const std::string& s, bool* negative, std::string* digits, long* exponent) {
  // The text is consumed from left to right by `i`, and the three outputs are written only when
  // all of it has been accepted. The value is digits * 10^exponent, with the sign apart.
  size_t i = 0;
  const size_t n = s.size();
  auto blank = [&](size_t k) { return k < n && (s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n'); };
  while (blank(i)) ++i;
  bool neg = false;
  bool signSeen = false;
  bool parens = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    signSeen = true;
    ++i;
  } else if (i < n && s[i] == '(') {
    parens = true;
    // Parentheses are accounting notation for a negative number: "(12)" is -12.
    neg = true;
    ++i;
  }
  std::string d;
  long exp = 0;
  bool anyDigit = false;
  bool lastWasDigit = false;
  for (; i < n; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      lastWasDigit = true;
      // Zeros in front of the integer part are dropped, but they still count as digits seen, so
      // "0" is a valid number.
      if (!d.empty() || c != '0') d += c;
    } else if (c == ',' && lastWasDigit) {
      // A comma needs a digit directly before it, so "1,,2" stops at the second comma and is
      // refused at the end. The size of the groups is not checked: "1,234" gives 1234 and "1,2"
      // gives 12.
      lastWasDigit = false;
    } else {
      break;
    }
  }
  if (i < n && s[i] == '.') {
    ++i;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
      anyDigit = true;
      d += s[i];
      // Every fraction digit is appended to the same run and lowers the exponent, so "12.50"
      // becomes digits "1250" with exponent -2.
      --exp;
    }
  }
  if (!anyDigit) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNeg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
      expNeg = s[i] == '-';
      ++i;
    }
    // An exponent letter without a digit after it makes the whole text invalid, instead of ending
    // the number before the letter.
    if (i >= n || s[i] < '0' || s[i] > '9') return false;
    long e = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Stops growing once it reaches 100000, yet goes on consuming digits. That avoids overflow
      // while the exponent stays far beyond the range of a double or a DECIMAL.
      if (e < 100000) e = e * 10 + (s[i] - '0');
    }
    exp += expNeg ? -e : e;
  }
  if (parens) {
    if (i >= n || s[i] != ')') return false;
    ++i;
  } else if (!signSeen && i < n && (s[i] == '+' || s[i] == '-')) {
    // A trailing sign counts only when nothing marked the sign in front: "12-" is -12, whereas
    // "-12-" leaves a character over and fails.
    neg = s[i] == '-';
    ++i;
  }
  while (blank(i)) ++i;
  // Leftover characters reject the text, which is what refuses "0x10" after its leading zero has
  // been read.
  if (i != n) return false;
  // Leading zeros of the fraction were kept in `d`; strip zeros that lead the whole digit run.
  size_t lead = 0;
  while (lead < d.size() && d[lead] == '0') ++lead;
  // "0.05" was collected as "05" with exponent -2 and becomes "5"; the exponent is unaffected. A
  // zero ends up as an empty string, which both users of the digits handle.
  d.erase(0, lead);
  *negative = neg;
  *digits = d;
  *exponent = exp;
  return true;
}

HRESULT NumFromText(BSTR text, VARTYPE target, Num* out) {
  bool negative;
  std::string digits;
  long exponent;
  // AsciiOf turns characters outside ASCII into a control character that no number contains, so
  // such text fails here rather than being read in part.
  if (!ParseNumber(platform::AsciiOf(text == nullptr ? u"" : text), &negative, &digits, &exponent)) {
    return DISP_E_TYPEMISMATCH;
  }
  if (target == VT_R4 || target == VT_R8 || target == VT_DATE) {
    // Rebuilds the number without separators or a radix character, so that strtod gives the same
    // result in any C locale: "1,234.5" is passed as "12345e-1".
    std::string t = (negative ? "-" : "") + (digits.empty() ? std::string("0") : digits) + "e" +
                    std::to_string(digits.empty() ? 0 : exponent);
    out->kind = Num::kReal;
    out->r = std::strtod(t.c_str(), nullptr);
    // strtod reports a magnitude too large for a double as infinity.
    if (!std::isfinite(out->r)) return DISP_E_OVERFLOW;
    return S_OK;
  }
  // The remaining targets, integers included, go through decimal so that long integers stay exact.
  // "9223372036854775807" would lose its last digits in a double.
  out->kind = Num::kDecimal;
  return DecFromDigits(negative, digits, exponent, &out->d) ? S_OK : DISP_E_OVERFLOW;
}

// Needs a freshly constructed Num, because the integer cases leave `kind` alone. Returns false for
// types without a numeric value, text among them, which callers report as a type mismatch.
bool NumFromScalar(const VARIANT& v, Num* out) {
  switch (v.vt) {
    case VT_EMPTY:
      out->kind = Num::kInt;
      out->i = 0;
      return true;
    case VT_I1:
      out->i = v.cVal;
      return true;
    case VT_UI1:
      out->i = v.bVal;
      return true;
    case VT_I2:
      out->i = v.iVal;
      return true;
    case VT_UI2:
      out->i = v.uiVal;
      return true;
    case VT_I4:
      out->i = v.lVal;
      return true;
    case VT_UI4:
      out->i = v.ulVal;
      return true;
    case VT_INT:
      out->i = v.intVal;
      return true;
    case VT_UINT:
      out->i = v.uintVal;
      return true;
    case VT_I8:
      out->i = v.llVal;
      return true;
    case VT_UI8:
      out->i = v.ullVal;
      return true;
    case VT_BOOL:
      // The signed field is widened as it is, so VARIANT_TRUE becomes -1 and not 1.
      out->i = v.boolVal;
      return true;
    case VT_R4:
      out->kind = Num::kReal;
      out->r = v.fltVal;
      return true;
    case VT_R8:
    case VT_DATE:
      out->kind = Num::kReal;
      out->r = v.dblVal;
      return true;
    case VT_CY:
      out->kind = Num::kDecimal;
      out->d.negative = v.cyVal.int64 < 0;
      // Widening to 128 bits comes before the negation, because the lowest 64-bit value has no
      // positive counterpart in 64 bits.
      out->d.mantissa = static_cast<UInt128>(v.cyVal.int64 < 0 ? -static_cast<Int128>(v.cyVal.int64)
                                                               : static_cast<Int128>(v.cyVal.int64));
      // A CY counts ten-thousandths: 15000 is 1.5.
      out->d.scale = 4;
      return true;
    case VT_DECIMAL:
      // A larger scale is not a valid DECIMAL, and the code that divides by powers of ten counts
      // on this limit.
      if (v.decVal.scale > kMaxScale) return false;
      out->kind = Num::kDecimal;
      out->d.negative = (v.decVal.sign & DECIMAL_NEG) != 0;
      out->d.mantissa = static_cast<UInt128>(v.decVal.Hi32) << 64 | v.decVal.Lo64;
      out->d.scale = v.decVal.scale;
      return true;
    default:
      return false;
  }
}

std::string DigitsOf(UInt128 v) {
  // The loop below produces nothing for zero.
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

std::string DecText(const Dec& d) {
  std::string digits = DigitsOf(d.mantissa);
  if (d.scale > 0) {
    // Pads with zeros until one digit stands before the point: mantissa 5 with scale 2 becomes
    // "005" and then "0.05".
    if (static_cast<int>(digits.size()) <= d.scale)
      digits.insert(0, static_cast<size_t>(d.scale) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(d.scale), ".");
    while (digits.back() == '0') digits.pop_back();
    // Trimming runs only when there is a fraction, so it stops at the point at the latest:
    // "1.0000" shrinks to "1", and the zeros of an integer such as 100 are not touched.
    if (digits.back() == '.') digits.pop_back();
  }
  // A negative zero is written without its sign.
  if (d.negative && digits != "0") digits.insert(0, "-");
  return digits;
}

// `digits` is the number of significant digits, 7 for FLOAT and 15 for DOUBLE. That hides binary
// noise: 0.1 + 0.2 prints as "0.3". Large values switch to an exponent, as in "1E+20".
std::string RealText(double x, int digits) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Also catches negative zero, which the C library would print as "-0".
  if (x == 0) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "%.*G", digits, x);
  // The C library writes the radix character of its current locale; automation text uses ".".
  std::string out = text;
  const char radix = *std::localeconv()->decimal_point;
  if (radix != '.') {
    for (char& c : out) c = c == radix ? '.' : c;
  }
  return out;
}

HRESULT TextOf(const VARIANT& v, USHORT flags, std::string* out) {
  switch (v.vt) {
    case VT_EMPTY:
      out->clear();
      return S_OK;
    case VT_BOOL:
      // Either flag selects the same English words; without them a boolean is written as its
      // numeric value.
      if ((flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) != 0) {
        *out = v.boolVal != 0 ? "True" : "False";
      } else {
        *out = v.boolVal != 0 ? "-1" : "0";
      }
      return S_OK;
    case VT_R4:
      *out = RealText(v.fltVal, 7);
      return S_OK;
    case VT_R8:
      *out = RealText(v.dblVal, 15);
      return S_OK;
    case VT_DATE:
      return platform::DateToText(v.date, 0, out);
    default: {
      // Integers, CY and DECIMAL end up here. Reals were handled above, so a kind other than
      // kDecimal means an integer. Negating in 128 bits is fine even for the lowest 64-bit value.
      Num n;
      if (!NumFromScalar(v, &n)) return DISP_E_TYPEMISMATCH;
      if (n.kind == Num::kDecimal) {
        *out = DecText(n.d);
      } else {
        *out = n.i < 0 ? "-" + DigitsOf(static_cast<UInt128>(-n.i)) : DigitsOf(static_cast<UInt128>(n.i));
      }
      return S_OK;
    }
  }
}

// Lists the targets ConvertScalar reaches through a Num. A type added here also needs an entry in
// IntegerRange or in the final switch of ConvertScalar, or it is still refused as a mismatch.
bool IsNumericTarget(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DECIMAL:
    case VT_DATE:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// The return value also selects the path in ConvertScalar: false means the target is not an
// integer type, which includes VT_BOOL, VT_CY and VT_DATE.
bool IntegerRange(VARTYPE vt, Int128* low, Int128* high) {
  switch (vt) {
    case VT_I1:
      *low = -128, *high = 127;
      return true;
    case VT_UI1:
      *low = 0, *high = 255;
      return true;
    case VT_I2:
      *low = -32768, *high = 32767;
      return true;
    case VT_UI2:
      *low = 0, *high = 65535;
      return true;
    case VT_I4:
    case VT_INT:
      *low = INT32_MIN, *high = INT32_MAX;
      return true;
    case VT_UI4:
    case VT_UINT:
      *low = 0, *high = UINT32_MAX;
      return true;
    case VT_I8:
      *low = INT64_MIN, *high = INT64_MAX;
      return true;
    case VT_UI8:
      *low = 0, *high = UINT64_MAX;
      return true;
    default:
      return false;
  }
}

// The casts truncate silently, so the caller must have checked v against IntegerRange first.
void StoreInteger(VARIANT* out, VARTYPE vt, Int128 v) {
  // Clears the full eight bytes, so that narrow types leave no stale bytes beside their value.
  out->llVal = 0;
  switch (vt) {
    case VT_I1:
      out->cVal = static_cast<CHAR>(v);
      break;
    case VT_UI1:
      out->bVal = static_cast<BYTE>(v);
      break;
    case VT_I2:
      out->iVal = static_cast<SHORT>(v);
      break;
    case VT_UI2:
      out->uiVal = static_cast<USHORT>(v);
      break;
    case VT_I4:
    case VT_INT:
      out->lVal = static_cast<LONG>(v);
      break;
    case VT_UI4:
    case VT_UINT:
      out->ulVal = static_cast<ULONG>(v);
      break;
    case VT_I8:
      out->llVal = static_cast<LONGLONG>(v);
      break;
    case VT_UI8:
      out->ullVal = static_cast<ULONGLONG>(v);
      break;
    default:
      break;
  }
  out->vt = vt;
}

// Converts a plain scalar (no reference, no array, no object) to a scalar type.
HRESULT ConvertScalar(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
  // `out` stays VT_EMPTY until a value is complete, so the caller can clear it after any failure.
  VariantInit(out);
  // Stands before the null test, so even VT_NULL converts to VT_EMPTY. Every other target except
  // VT_NULL itself refuses a null source.
  if (vt == VT_EMPTY) return S_OK;
  if (src.vt == VT_NULL) {
    if (vt != VT_NULL) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  if (vt == VT_NULL) {
    if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  // Error codes convert to nothing but themselves, in either direction.
  if (src.vt == VT_ERROR || vt == VT_ERROR) {
    if (src.vt != vt) return DISP_E_TYPEMISMATCH;
    *out = src;
    return S_OK;
  }
  if (vt == VT_BSTR) {
    // VariantChangeTypeEx copies equal types itself, so this is reached only with the value
    // property of an object. The caller clears that value afterwards, hence a copy of its own is
    // needed.
    if (src.vt == VT_BSTR) return VariantCopy(out, &src);
    std::string text;
    const HRESULT hr = TextOf(src, flags, &text);
    if (FAILED(hr)) return hr;
    // The new string belongs to `out`. The type is set only once the allocation has succeeded, so
    // a failure leaves nothing to free.
    out->bstrVal = platform::BstrOfAscii(text);
    if (out->bstrVal == nullptr) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
  }
  if (!IsNumericTarget(vt)) return DISP_E_TYPEMISMATCH;

  Num n;
  if (src.vt == VT_BSTR) {
    // Text for a date goes to the date parser alone and is not retried as a day number.
    if (vt == VT_DATE) {
      DATE date;
      const HRESULT hr = platform::DateFromText(src.bstrVal == nullptr ? u"" : src.bstrVal, &date);
      if (FAILED(hr)) return hr;
      out->date = date;
      out->vt = VT_DATE;
      return S_OK;
    }
    // The words are matched without regard to case or surrounding blanks. Other text falls through
    // to the number parser, so "2" is true and "yes" is a type mismatch.
    if (vt == VT_BOOL) {
      std::string t = platform::AsciiOf(src.bstrVal == nullptr ? u"" : src.bstrVal);
      const size_t b = t.find_first_not_of(" \t");
      const size_t e = t.find_last_not_of(" \t");
      // Text of blanks only has no first character to find, and substr with npos as its start
      // would throw.
      t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
      for (char& c : t) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      if (t == "TRUE" || t == "#TRUE#" || t == "FALSE" || t == "#FALSE#") {
        // The second test is for the "#TRUE#" form, where the letter follows the hash sign.
        out->boolVal = t[0] == 'T' || t[1] == 'T' ? VARIANT_TRUE : VARIANT_FALSE;
        out->vt = VT_BOOL;
        return S_OK;
      }
    }
    const HRESULT hr = NumFromText(src.bstrVal, vt, &n);
    if (FAILED(hr)) return hr;
  } else if (!NumFromScalar(src, &n)) {
    return DISP_E_TYPEMISMATCH;
  }

  Int128 low, high;
  if (IntegerRange(vt, &low, &high)) {
    // A lower bound of zero singles out the unsigned types. Without this branch the -1 of a true
    // value would fail the range check; with it, true becomes 255 in a VT_UI1.
    if (src.vt == VT_BOOL && low == 0) {
      // The platform stores true (-1) into unsigned types as all bits set.
      StoreInteger(out, vt, src.boolVal != 0 ? high : 0);
      return S_OK;
    }
    Int128 v;
    // Rounding comes before the range check: for VT_UI1, 255.4 becomes 255 and fits, while 255.5
    // rounds to 256 and overflows.
    if (!ToInteger(n, &v) || v < low || v > high) return DISP_E_OVERFLOW;
    StoreInteger(out, vt, v);
    return S_OK;
  }
  switch (vt) {
    case VT_BOOL:
      // Tests the unrounded value, so 0.4 is true although it would convert to the integer 0.
      out->boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
      break;
    case VT_R8:
      out->dblVal = ToDouble(n);
      break;
    case VT_R4: {
      const double d = ToDouble(n);
      // Only finite values can overflow; an infinity or NaN carries over into the FLOAT.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(d);
      break;
    }
    case VT_DATE: {
      const double d = ToDouble(n);
      if (!platform::IsValidDate(d)) return DISP_E_OVERFLOW;
      out->date = d;
      break;
    }
    // Every source kind is brought to a whole number of ten-thousandths in 128 bits, so the exact
    // 64-bit range check can be made once for all of them.
    case VT_CY: {
      Int128 scaled;
      if (n.kind == Num::kReal) {
        const double d = n.r * 10000.0;
        // A coarse bound slightly above the 64-bit maximum of about 9.22e18. It makes the cast
        // valid; the exact limit is applied after the switch over kinds.
        if (!std::isfinite(d) || std::fabs(d) >= 9.3e18) return DISP_E_OVERFLOW;
        scaled = static_cast<Int128>(std::nearbyint(d));
      } else if (n.kind == Num::kInt) {
        scaled = n.i * 10000;
      } else {
        UInt128 m = n.d.mantissa;
        // Fewer than four decimals are scaled up, which cannot overflow from a 96-bit mantissa.
        // More are rounded half to even: 1.23455 has mantissa 123455 and scale 5, and becomes
        // 12346, that is 1.2346.
        m = n.d.scale <= 4 ? m * Pow10(4 - n.d.scale) : DivRoundEven(m, n.d.scale - 4);
        scaled = n.d.negative ? -static_cast<Int128>(m) : static_cast<Int128>(m);
      }
      if (scaled < INT64_MIN || scaled > INT64_MAX) return DISP_E_OVERFLOW;
      out->cyVal.int64 = static_cast<LONGLONG>(scaled);
      break;
    }
    case VT_DECIMAL: {
      Dec d;
      if (!ToDec(n, &d, src.vt)) return DISP_E_OVERFLOW;
      DECIMAL_SETZERO(out->decVal);
      out->decVal.scale = static_cast<BYTE>(d.scale);
      // Zero is stored without a sign, whatever the source carried.
      out->decVal.sign = d.negative && d.mantissa != 0 ? DECIMAL_NEG : 0;
      out->decVal.Hi32 = static_cast<ULONG>(d.mantissa >> 64);
      out->decVal.Lo64 = static_cast<ULONGLONG>(d.mantissa);
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  // Has to come last: in the automation layout a DECIMAL covers the whole VARIANT, including the
  // bytes of vt.
  out->vt = vt;
  return S_OK;
}

bool IsScalarTarget(VARTYPE vt) {
  return vt == VT_EMPTY || vt == VT_NULL || vt == VT_ERROR || vt == VT_BSTR || IsNumericTarget(vt);
}

// Reads an object's value property (DISPID_VALUE) for conversion to a scalar.
HRESULT ValueOfObject(IUnknown* object, LCID lcid, VARIANT* value) {
  // On success the caller owns `value` and must clear it. An object that is null, has no IDispatch
  // or fails to deliver its value is reported as a type mismatch in each case.
  if (object == nullptr) return DISP_E_TYPEMISMATCH;
  IDispatch* dispatch = nullptr;
  if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || dispatch == nullptr) {
    return DISP_E_TYPEMISMATCH;
  }
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // Initialised before the call so that clearing it after a failed Invoke is valid.
  VariantInit(value);
  const HRESULT hr =
      dispatch->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
  // Released before the result is examined, so both outcomes give back the reference from
  // QueryInterface.
  dispatch->Release();
  if (FAILED(hr)) {
    VariantClear(value);
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

}  // namespace

namespace platform {

std::string AsciiOf(const OLECHAR* text) {
  std::string out;
  if (text == nullptr) return out;
  // One output character per UTF-16 unit. Characters outside ASCII become \x01, which matches no
  // digit, sign, blank or keyword, so the parsers refuse them.
  for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '\x01';
  return out;
}

BSTR BstrOfAscii(const std::string& text) {
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
  if (out == nullptr) return nullptr;
  // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended into a
  // different character. The caller owns the returned string.
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<OLECHAR>(static_cast<unsigned char>(text[i]));
  return out;
}

}  // namespace platform

// `lcid` is used only when an object is asked for its value; the conversions of text and numbers
// do not depend on it.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags, VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!platform::IsVariantTypeSupported(src->vt)) return DISP_E_BADVARTYPE;
  if ((vt & VT_BYREF) != 0 || !platform::IsVariantTypeSupported(vt)) return DISP_E_BADVARTYPE;

  // `view` is never cleared here: what it refers to still belongs to `src`, so a result has to
  // take its own copy or reference.
  VARIANT view;
  HRESULT hr = platform::VariantDereference(src, &view);
  if (FAILED(hr)) return hr;

  VARIANT result;
  VariantInit(&result);
  // Tested before the array check, so an array can still be copied to its own type even though no
  // array converts to another one.
  if (view.vt == vt) {
    hr = VariantCopy(&result, &view);
  } else if ((view.vt & VT_ARRAY) != 0 || (vt & VT_ARRAY) != 0) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (view.vt != VT_DISPATCH && view.vt != VT_UNKNOWN) {
      hr = DISP_E_TYPEMISMATCH;
    } else if (view.punkVal == nullptr) {
      result.vt = vt;
      result.punkVal = nullptr;
    } else {
      // The reference obtained here belongs to `result`. The type is set only on success, so
      // clearing after a failure does not release a pointer that was never obtained.
      hr = view.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                        reinterpret_cast<void**>(&result.punkVal));
      if (SUCCEEDED(hr)) {
        result.vt = vt;
      } else {
        hr = vt == VT_DISPATCH ? DISP_E_TYPEMISMATCH : hr;
      }
    }
  } else if (view.vt == VT_DISPATCH || view.vt == VT_UNKNOWN) {
    // Objects convert to scalars through their value property, unless the flag forbids reading it.
    if (!IsScalarTarget(vt) || (flags & VARIANT_NOVALUEPROP) != 0) {
      hr = DISP_E_TYPEMISMATCH;
    } else {
      VARIANT value;
      hr = ValueOfObject(view.punkVal, lcid, &value);
      if (SUCCEEDED(hr)) {
        VARIANT plain;
        hr = platform::VariantDereference(&value, &plain);
        // A value that is itself an object is not followed further.
        if (SUCCEEDED(hr)) {
          hr = (plain.vt == VT_DISPATCH || plain.vt == VT_UNKNOWN || (plain.vt & VT_ARRAY) != 0)
                   ? DISP_E_TYPEMISMATCH
                   : ConvertScalar(plain, flags, vt, &result);
        }
        // Safe for `plain` only at this point: it may refer into `value`, so the conversion has to
        // be finished before the clear.
        VariantClear(&value);
      }
    }
  } else {
    hr = ConvertScalar(view, flags, vt, &result);
  }
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // dest may be src: the result no longer depends on it.
  hr = VariantClear(dest);
  // Clearing can fail, for instance on a locked array, and then `result` must be released here.
  // After the plain assignment below, `dest` owns the contents, so `result` is not cleared any
  // more.
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}

// The single conversions run through the same rules.
namespace {

// `field` must be the member that belongs to `vt`, since nothing checks the pairing. `out` is
// written only on success. The local result is not cleared, because a string in it passes to the
// caller.
template <typename T>
HRESULT Convert(const VARIANT& in, VARTYPE vt, T VARIANT::*field, T* out, ULONG flags = 0) {
  if (out == nullptr) return E_INVALIDARG;
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = VariantChangeTypeEx(&result, &in, LOCALE_USER_DEFAULT, static_cast<USHORT>(flags), vt);
  if (SUCCEEDED(hr)) *out = result.*field;
  return hr;
}

VARIANT Of(VARTYPE vt) {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  v.vt = vt;
  return v;
}

VARIANT OfI4(LONG x) {
  VARIANT v = Of(VT_I4);
  v.lVal = x;
  return v;
}

VARIANT OfR8(DOUBLE x) {
  VARIANT v = Of(VT_R8);
  v.dblVal = x;
  return v;
}

// The pointer has no BSTR length prefix in front. Such a value must therefore not be converted to
// VT_BSTR, where the equal-type branch would hand it to VariantCopy as a real BSTR.
VARIANT OfText(const OLECHAR* text) {
  VARIANT v = Of(VT_BSTR);
  v.bstrVal = const_cast<OLECHAR*>(text == nullptr ? u"" : text);  // read only; never freed
  return v;
}

// The output is set to null first, so that a failed conversion leaves no stale pointer behind. On
// success the caller frees the string with SysFreeString.
HRESULT ToBstr(const VARIANT& in, ULONG flags, BSTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  return Convert(in, VT_BSTR, &VARIANT::bstrVal, out, flags);
}

}  // namespace

// Values outside the narrower type are refused, not truncated: 128 gives DISP_E_OVERFLOW and
// leaves `out` as it was.
HRESULT VarI1FromI4(LONG in, CHAR* out) {
  return Convert(OfI4(in), VT_I1, &VARIANT::cVal, out);
}
HRESULT VarI2FromI4(LONG in, SHORT* out) {
  return Convert(OfI4(in), VT_I2, &VARIANT::iVal, out);
}
HRESULT VarUI1FromI4(LONG in, BYTE* out) {
  return Convert(OfI4(in), VT_UI1, &VARIANT::bVal, out);
}
HRESULT VarUI2FromI4(LONG in, USHORT* out) {
  return Convert(OfI4(in), VT_UI2, &VARIANT::uiVal, out);
}

HRESULT VarI4FromI1(CHAR in, LONG* out) {
  VARIANT v = Of(VT_I1);
  v.cVal = in;
  return Convert(v, VT_I4, &VARIANT::lVal, out);
}
HRESULT VarI4FromI2(SHORT in, LONG* out) {
  VARIANT v = Of(VT_I2);
  v.iVal = in;
  return Convert(v, VT_I4, &VARIANT::lVal, out);
}
HRESULT VarI4FromUI4(ULONG in, LONG* out) {
  VARIANT v = Of(VT_UI4);
  v.ulVal = in;
  return Convert(v, VT_I4, &VARIANT::lVal, out);
}
HRESULT VarI4FromI8(LONG64 in, LONG* out) {
  VARIANT v = Of(VT_I8);
  v.llVal = in;
  return Convert(v, VT_I4, &VARIANT::lVal, out);
}
HRESULT VarI4FromR4(FLOAT in, LONG* out) {
  VARIANT v = Of(VT_R4);
  v.fltVal = in;
  return Convert(v, VT_I4, &VARIANT::lVal, out);
}
// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
HRESULT VarI4FromR8(DOUBLE in, LONG* out) {
  return Convert(OfR8(in), VT_I4, &VARIANT::lVal, out);
}
HRESULT VarI4FromCy(CY in, LONG* out) {
  VARIANT v = Of(VT_CY);
  v.cyVal = in;
  return Convert(v, VT_I4, &VARIANT::lVal, out);
}
// The time of day takes part in the rounding, so a date of 1.75 gives 2.
HRESULT VarI4FromDate(DATE in, LONG* out) {
  VARIANT v = Of(VT_DATE);
  v.date = in;
  return Convert(v, VT_I4, &VARIANT::lVal, out);
}
// VARIANT_TRUE gives -1.
HRESULT VarI4FromBool(VARIANT_BOOL in, LONG* out) {
  VARIANT v = Of(VT_BOOL);
  v.boolVal = in;
  return Convert(v, VT_I4, &VARIANT::lVal, out);
}
HRESULT VarI4FromDec(const DECIMAL* in, LONG* out) {
  if (in == nullptr) return E_INVALIDARG;
  VARIANT v;
  // The order matters: the DECIMAL overlays vt, so the type has to be set after the copy.
  v.decVal = *in;
  v.vt = VT_DECIMAL;
  return Convert(v, VT_I4, &VARIANT::lVal, out);
}
// The locale is ignored, because numbers are read in en-US form. A fraction is rounded half to
// even: "12.5" gives 12.
HRESULT VarI4FromStr(const OLECHAR* in, LCID, ULONG flags, LONG* out) {
  return Convert(OfText(in), VT_I4, &VARIANT::lVal, out, flags);
}

HRESULT VarUI4FromUI1(BYTE in, ULONG* out) {
  VARIANT v = Of(VT_UI1);
  v.bVal = in;
  return Convert(v, VT_UI4, &VARIANT::ulVal, out);
}
HRESULT VarUI4FromUI2(USHORT in, ULONG* out) {
  VARIANT v = Of(VT_UI2);
  v.uiVal = in;
  return Convert(v, VT_UI4, &VARIANT::ulVal, out);
}
// Negative input is an overflow; it is not reinterpreted as a large unsigned value.
HRESULT VarUI4FromI4(LONG in, ULONG* out) {
  return Convert(OfI4(in), VT_UI4, &VARIANT::ulVal, out);
}
HRESULT VarUI4FromR4(FLOAT in, ULONG* out) {
  VARIANT v = Of(VT_R4);
  v.fltVal = in;
  return Convert(v, VT_UI4, &VARIANT::ulVal, out);
}
HRESULT VarUI4FromR8(DOUBLE in, ULONG* out) {
  return Convert(OfR8(in), VT_UI4, &VARIANT::ulVal, out);
}
HRESULT VarUI4FromStr(const OLECHAR* in, LCID, ULONG flags, ULONG* out) {
  return Convert(OfText(in), VT_UI4, &VARIANT::ulVal, out, flags);
}
HRESULT VarI8FromStr(const OLECHAR* in, LCID, ULONG flags, LONG64* out) {
  return Convert(OfText(in), VT_I8, &VARIANT::llVal, out, flags);
}
HRESULT VarUI8FromStr(const OLECHAR* in, LCID, ULONG flags, ULONG64* out) {
  return Convert(OfText(in), VT_UI8, &VARIANT::ullVal, out, flags);
}

HRESULT VarR4FromR8(DOUBLE in, FLOAT* out) {
  return Convert(OfR8(in), VT_R4, &VARIANT::fltVal, out);
}
HRESULT VarR4FromStr(const OLECHAR* in, LCID, ULONG flags, FLOAT* out) {
  return Convert(OfText(in), VT_R4, &VARIANT::fltVal, out, flags);
}
HRESULT VarR8FromI4(LONG in, DOUBLE* out) {
  return Convert(OfI4(in), VT_R8, &VARIANT::dblVal, out);
}
HRESULT VarR8FromCy(CY in, DOUBLE* out) {
  VARIANT v = Of(VT_CY);
  v.cyVal = in;
  return Convert(v, VT_R8, &VARIANT::dblVal, out);
}
// A DATE is already a double, so the value is passed on without a range check.
HRESULT VarR8FromDate(DATE in, DOUBLE* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = in;
  return S_OK;
}
HRESULT VarR8FromBool(VARIANT_BOOL in, DOUBLE* out) {
  VARIANT v = Of(VT_BOOL);
  v.boolVal = in;
  return Convert(v, VT_R8, &VARIANT::dblVal, out);
}
HRESULT VarR8FromDec(const DECIMAL* in, DOUBLE* out) {
  if (in == nullptr) return E_INVALIDARG;
  VARIANT v;
  v.decVal = *in;
  v.vt = VT_DECIMAL;
  return Convert(v, VT_R8, &VARIANT::dblVal, out);
}
HRESULT VarR8FromStr(const OLECHAR* in, LCID, ULONG flags, DOUBLE* out) {
  return Convert(OfText(in), VT_R8, &VARIANT::dblVal, out, flags);
}

HRESULT VarCyFromR8(DOUBLE in, CY* out) {
  return Convert(OfR8(in), VT_CY, &VARIANT::cyVal, out);
}
HRESULT VarCyFromStr(const OLECHAR* in, LCID, ULONG flags, CY* out) {
  return Convert(OfText(in), VT_CY, &VARIANT::cyVal, out, flags);
}
HRESULT VarDecFromI4(LONG in, DECIMAL* out) {
  return Convert(OfI4(in), VT_DECIMAL, &VARIANT::decVal, out);
}
// Keeps 15 significant digits, so 0.1 arrives as exactly 0.1.
HRESULT VarDecFromR8(DOUBLE in, DECIMAL* out) {
  return Convert(OfR8(in), VT_DECIMAL, &VARIANT::decVal, out);
}
HRESULT VarDecFromStr(const OLECHAR* in, LCID, ULONG flags, DECIMAL* out) {
  return Convert(OfText(in), VT_DECIMAL, &VARIANT::decVal, out, flags);
}
HRESULT VarDateFromR8(DOUBLE in, DATE* out) {
  return Convert(OfR8(in), VT_DATE, &VARIANT::date, out);
}

HRESULT VarBoolFromI4(LONG in, VARIANT_BOOL* out) {
  return Convert(OfI4(in), VT_BOOL, &VARIANT::boolVal, out);
}
HRESULT VarBoolFromStr(const OLECHAR* in, LCID, ULONG flags, VARIANT_BOOL* out) {
  return Convert(OfText(in), VT_BOOL, &VARIANT::boolVal, out, flags);
}

HRESULT VarBstrFromI4(LONG in, LCID, ULONG flags, BSTR* out) {
  return ToBstr(OfI4(in), flags, out);
}
HRESULT VarBstrFromUI4(ULONG in, LCID, ULONG flags, BSTR* out) {
  VARIANT v = Of(VT_UI4);
  v.ulVal = in;
  return ToBstr(v, flags, out);
}
HRESULT VarBstrFromI8(LONG64 in, LCID, ULONG flags, BSTR* out) {
  VARIANT v = Of(VT_I8);
  v.llVal = in;
  return ToBstr(v, flags, out);
}
HRESULT VarBstrFromR4(FLOAT in, LCID, ULONG flags, BSTR* out) {
  VARIANT v = Of(VT_R4);
  v.fltVal = in;
  return ToBstr(v, flags, out);
}
HRESULT VarBstrFromR8(DOUBLE in, LCID, ULONG flags, BSTR* out) {
  return ToBstr(OfR8(in), flags, out);
}
// Trailing zeros are not written: a CY of 15000 gives "1.5".
HRESULT VarBstrFromCy(CY in, LCID, ULONG flags, BSTR* out) {
  VARIANT v = Of(VT_CY);
  v.cyVal = in;
  return ToBstr(v, flags, out);
}
HRESULT VarBstrFromDec(const DECIMAL* in, LCID, ULONG flags, BSTR* out) {
  if (in == nullptr) return E_INVALIDARG;
  VARIANT v;
  v.decVal = *in;
  v.vt = VT_DECIMAL;
  return ToBstr(v, flags, out);
}
HRESULT VarBstrFromBool(VARIANT_BOOL in, LCID, ULONG flags, BSTR* out) {
  VARIANT v = Of(VT_BOOL);
  v.boolVal = in;
  // The added flag makes this conversion return "True" or "False", where VariantChangeType without
  // flags returns "-1" or "0".
  return ToBstr(v, flags | VARIANT_ALPHABOOL, out);
}
