/*
 * Checks how VARIANT values convert between types, mostly through tables of cases. A row holds a
 * source, a target type, the expected result code and the expected value; RunCases converts the
 * source, compares with Same, describes a mismatch with Show and then frees what the row owns.
 * Small builder functions make the values for the rows. What a row can't express, such as in-place
 * conversion, references, arrays and object reference counts, is written out by hand, and so are
 * the tests of the single-type Var functions and of the SYSTEMTIME conversions.
 */
#include <gtest/gtest.h>
#include <platform/oleauto.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "com_test_object.h"

namespace {

// Zeroes the whole VARIANT before setting the tag, so pointer members start out null and the bytes
// beside a narrow value are zero. Show relies on this when it prints a narrow source through the
// 64-bit member.
VARIANT Make(VARTYPE vt) {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  v.vt = vt;
  return v;
}
VARIANT I1(CHAR x) {
  VARIANT v = Make(VT_I1);
  v.cVal = x;
  return v;
}
VARIANT UI1(BYTE x) {
  VARIANT v = Make(VT_UI1);
  v.bVal = x;
  return v;
}
VARIANT I2(SHORT x) {
  VARIANT v = Make(VT_I2);
  v.iVal = x;
  return v;
}
VARIANT UI2(USHORT x) {
  VARIANT v = Make(VT_UI2);
  v.uiVal = x;
  return v;
}
VARIANT I4(LONG x) {
  VARIANT v = Make(VT_I4);
  v.lVal = x;
  return v;
}
VARIANT UI4(ULONG x) {
  VARIANT v = Make(VT_UI4);
  v.ulVal = x;
  return v;
}
VARIANT Int(INT x) {
  VARIANT v = Make(VT_INT);
  v.intVal = x;
  return v;
}
VARIANT UInt(UINT x) {
  VARIANT v = Make(VT_UINT);
  v.uintVal = x;
  return v;
}
VARIANT I8(LONGLONG x) {
  VARIANT v = Make(VT_I8);
  v.llVal = x;
  return v;
}
VARIANT UI8(ULONGLONG x) {
  VARIANT v = Make(VT_UI8);
  v.ullVal = x;
  return v;
}
VARIANT R4(FLOAT x) {
  VARIANT v = Make(VT_R4);
  v.fltVal = x;
  return v;
}
VARIANT R8(DOUBLE x) {
  VARIANT v = Make(VT_R8);
  v.dblVal = x;
  return v;
}
VARIANT Date(DATE x) {
  VARIANT v = Make(VT_DATE);
  v.date = x;
  return v;
}
// Takes the raw currency integer, which counts ten-thousandths: Cy(12345) is 1.2345 and Cy(-1) is
// -0.0001.
VARIANT Cy(LONGLONG scaled) {
  VARIANT v = Make(VT_CY);
  v.cyVal.int64 = scaled;
  return v;
}
VARIANT Bool(bool x) {
  VARIANT v = Make(VT_BOOL);
  v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
// The value is mantissa / 10^scale, so Dec(35, 1, true) is -3.5. Hi32 stays zero from Make; a
// mantissa wider than 64 bits needs it set afterwards, as TextToNumbers does for the largest
// value.
VARIANT Dec(ULONGLONG mantissa, BYTE scale, bool negative = false) {
  VARIANT v = Make(VT_EMPTY);
  v.decVal.Lo64 = mantissa;
  v.decVal.scale = scale;
  v.decVal.sign = negative ? DECIMAL_NEG : 0;
  // The DECIMAL overlays the entire VARIANT, tag included, so the tag is written after the
  // number's fields.
  v.vt = VT_DECIMAL;
  return v;
}
// Allocates the text, so whoever receives the VARIANT must clear it. In the tables RunCases does
// that for both the source and the expected value.
VARIANT Str(const char16_t* text) {
  VARIANT v = Make(VT_BSTR);
  v.bstrVal = SysAllocString(text);
  return v;
}
// RunCases doesn't compare it, because the rows that use it expect a failure code, and clearing an
// empty VARIANT frees nothing.
const VARIANT kNone = Make(VT_EMPTY);  // expectation of a failing case

// Describes a value for failure messages as its numeric tag and content. Text is narrowed one unit
// at a time, so characters outside ASCII don't print faithfully.
std::string Show(const VARIANT& v) {
  std::string s = "vt=" + std::to_string(v.vt);
  if (v.vt == VT_BSTR) {
    s += " \"";
    for (const OLECHAR* p = v.bstrVal; p != nullptr && *p != 0; ++p) s += static_cast<char>(*p);
    s += "\"";
  } else if (v.vt == VT_R4) {
    s += " " + std::to_string(v.fltVal);
  } else if (v.vt == VT_R8 || v.vt == VT_DATE) {
    s += " " + std::to_string(v.dblVal);
  } else {
    // The remaining types print as a raw 64-bit integer. A currency of 1.5 therefore shows as
    // 15000, and a DECIMAL shows no scale or sign.
    s += " " + std::to_string(v.llVal);
  }
  return s;
}

// Strict equality: the tags must match first, then only the bytes that belong to the type are
// compared. The width matters because VariantInit sets just the tag of a result, so the bytes
// beside a 1, 2 or 4-byte value may hold leftovers.
bool Same(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_BSTR:
      // Both strings must be non-null, and the comparison stops at the first NUL character.
      return std::u16string(a.bstrVal) == std::u16string(b.bstrVal);
    case VT_DECIMAL:
      // Scale is part of the comparison, so equal numbers written differently do not match:
      // "123.4500" has to give 1234500 with scale 4, and 12345 with scale 2 would fail.
      return a.decVal.scale == b.decVal.scale && a.decVal.sign == b.decVal.sign && a.decVal.Hi32 == b.decVal.Hi32 &&
             a.decVal.Lo64 == b.decVal.Lo64;
    case VT_R4:
      // Reals are compared exactly, without a tolerance, so an expected value must be the very
      // same float or double. Negative zero still equals zero.
      return a.fltVal == b.fltVal;
    case VT_R8:
    case VT_DATE:
      return a.dblVal == b.dblVal;
    case VT_I1:
    case VT_UI1:
      // Signed and unsigned types of one width share their storage, so comparing the unsigned
      // member covers both: -5 and -5 have the same bits.
      return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return a.uiVal == b.uiVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      return a.ulVal == b.ulVal;
    default:
      return a.ullVal == b.ullVal;
  }
}

// One conversion and its expected outcome. The row owns any text in from and expect until RunCases
// clears them, so a table can be run only once.
struct Case {
  VARIANT from;
  VARTYPE to;
  HRESULT hr;
  VARIANT expect;
  // Comes last with a default so that rows needing no flags can leave it out.
  USHORT flags = 0;
};

// Runs each row with a fresh destination. Failures are reported with EXPECT, so one bad row
// doesn't stop the others, and the index in the message counts rows from zero.
void RunCases(std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    // Taken by reference because the clears at the end must change the row itself; a copy would
    // leave the row pointing at freed text.
    Case& c = cases[i];
    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = VariantChangeTypeEx(&out, &c.from, 0x409, c.flags, c.to);
    EXPECT_EQ(hr, c.hr) << "case " << i << ": " << Show(c.from) << " -> vt " << c.to;
    // The value is compared only if success was both expected and delivered. In other combinations
    // the code check above has already reported the row, and there is no meaningful value to
    // compare.
    if (SUCCEEDED(hr) && SUCCEEDED(c.hr)) {
      EXPECT_TRUE(Same(out, c.expect)) << "case " << i << ": " << Show(c.from) << " gave " << Show(out) << ", expected "
                                       << Show(c.expect);
    }
    // A failed conversion must leave the destination as VariantInit set it, with no partial
    // result.
    if (FAILED(hr)) {
      EXPECT_EQ(out.vt, VT_EMPTY) << "case " << i;
    }
    VariantClear(&out);
    VariantClear(&c.from);
    VariantClear(&c.expect);
  }
}

}  // namespace

// Range checks between integer types: a value that doesn't fit is an overflow and is never
// wrapped, so -1 fails for each unsigned target. Empty converts to 0, while null converts to no
// number. Booleans are the exception to the range rule: true is -1 and becomes 255 in one unsigned
// byte. Going to boolean, any nonzero value counts as true without rounding first, so 0.1 is true
// although it would round to 0.
TEST(Coerce, IntegersRangesAndSigns) {
  std::vector<Case> cases = {
      {I4(255), VT_UI1, S_OK, UI1(255)},
      {I4(256), VT_UI1, DISP_E_OVERFLOW, kNone},
      {I4(-1), VT_UI1, DISP_E_OVERFLOW, kNone},
      {I4(-1), VT_UI2, DISP_E_OVERFLOW, kNone},
      {I4(-1), VT_UI4, DISP_E_OVERFLOW, kNone},
      {I4(-1), VT_UI8, DISP_E_OVERFLOW, kNone},
      {I4(-1), VT_UINT, DISP_E_OVERFLOW, kNone},
      {I4(-128), VT_I1, S_OK, I1(-128)},
      {I4(-129), VT_I1, DISP_E_OVERFLOW, kNone},
      {I4(32768), VT_I2, DISP_E_OVERFLOW, kNone},
      {I4(-32768), VT_I2, S_OK, I2(-32768)},
      {I4(65535), VT_UI2, S_OK, UI2(65535)},
      {UI4(0xFFFFFFFFu), VT_I4, DISP_E_OVERFLOW, kNone},
      {UI4(0xFFFFFFFFu), VT_I8, S_OK, I8(0xFFFFFFFFll)},
      {I8(2147483648ll), VT_I4, DISP_E_OVERFLOW, kNone},
      {I8(-2147483648ll), VT_INT, S_OK, Int(INT32_MIN)},
      {UI8(std::numeric_limits<ULONGLONG>::max()), VT_I8, DISP_E_OVERFLOW, kNone},
      {I8(std::numeric_limits<LONGLONG>::min()), VT_UI8, DISP_E_OVERFLOW, kNone},
      {I1(-5), VT_I4, S_OK, I4(-5)},
      {UI1(200), VT_UI4, S_OK, UI4(200)},
      {I2(-300), VT_I4, S_OK, I4(-300)},
      {UI2(60000), VT_UI4, S_OK, UI4(60000)},
      {UInt(7), VT_I2, S_OK, I2(7)},
      {Make(VT_EMPTY), VT_I4, S_OK, I4(0)},
      {Make(VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {Make(VT_EMPTY), VT_NULL, S_OK, Make(VT_NULL)},
      {I4(1), VT_NULL, DISP_E_TYPEMISMATCH, kNone},
      // Flags: true is -1, stored into unsigned types as all bits set.
      {Bool(true), VT_I4, S_OK, I4(-1)},
      {Bool(true), VT_UI1, S_OK, UI1(255)},
      {Bool(false), VT_UI4, S_OK, UI4(0)},
      {Bool(true), VT_R8, S_OK, R8(-1)},
      {I4(5), VT_BOOL, S_OK, Bool(true)},
      {I4(0), VT_BOOL, S_OK, Bool(false)},
      {R8(0.1), VT_BOOL, S_OK, Bool(true)},
  };
  RunCases(cases);
}

// Ties go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. The range is checked
// after rounding, so 255.5 becomes 256 and overflows a byte, and -0.5 becomes 0 and fits an
// unsigned type where -0.6 becomes -1 and doesn't. NaN and infinity count as overflow.
TEST(Coerce, RealsRoundHalfToEven) {
  // Currency rounds at its fourth decimal in the same way: 1.23456 is 12345.6 ten-thousandths and
  // gives 12346, while 0.00005 is half of one and gives 0. Its limit is the 64-bit integer behind
  // it: 9e14 scales to 9e18 and fits, 1e15 scales to 1e19 and doesn't. A double becomes a DECIMAL
  // with 15 significant digits, so 1/3 gives 333333333333333 with scale 15.
  std::vector<Case> cases = {
      {R8(-0.5), VT_I4, S_OK, I4(0)},
      {R8(0.5), VT_I4, S_OK, I4(0)},
      {R8(1.5), VT_I4, S_OK, I4(2)},
      {R8(2.5), VT_I4, S_OK, I4(2)},
      {R8(-1.5), VT_I4, S_OK, I4(-2)},
      {R8(-2.5), VT_I2, S_OK, I2(-2)},
      {R8(2.6), VT_UI1, S_OK, UI1(3)},
      {R8(255.5), VT_UI1, DISP_E_OVERFLOW, kNone},  // rounds to 256
      {R8(-0.5), VT_UI4, S_OK, UI4(0)},
      {R8(-0.6), VT_UI4, DISP_E_OVERFLOW, kNone},
      {R8(2147483647.4), VT_I4, S_OK, I4(2147483647)},
      {R8(2147483647.5), VT_I4, DISP_E_OVERFLOW, kNone},
      {R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, kNone},
      {R8(INFINITY), VT_I8, DISP_E_OVERFLOW, kNone},
      {R8(9.3e18), VT_I8, DISP_E_OVERFLOW, kNone},
      {R4(-1.0f), VT_UI4, DISP_E_OVERFLOW, kNone},
      {R4(3.5f), VT_UI4, S_OK, UI4(4)},
      {R8(1e300), VT_R4, DISP_E_OVERFLOW, kNone},
      {R8(0.25), VT_R4, S_OK, R4(0.25f)},
      {Cy(15000), VT_I4, S_OK, I4(2)},
      {Cy(25000), VT_I4, S_OK, I4(2)},
      {Cy(-25001), VT_I4, S_OK, I4(-3)},
      {Cy(12345), VT_R8, S_OK, R8(1.2345)},
      {R8(1.23456), VT_CY, S_OK, Cy(12346)},
      {R8(0.00005), VT_CY, S_OK, Cy(0)},
      {R8(9e14), VT_CY, S_OK, Cy(9000000000000000000ll)},
      {R8(1e15), VT_CY, DISP_E_OVERFLOW, kNone},
      {I4(-3), VT_CY, S_OK, Cy(-30000)},
      {Dec(25, 1), VT_I4, S_OK, I4(2)},
      {Dec(35, 1, true), VT_I4, S_OK, I4(-4)},
      {Dec(125, 2), VT_R8, S_OK, R8(1.25)},
      {Dec(123456, 5), VT_CY, S_OK, Cy(12346)},
      {I4(-7), VT_DECIMAL, S_OK, Dec(7, 0, true)},
      {R8(0.1), VT_DECIMAL, S_OK, Dec(1, 1)},
      {R8(1.0 / 3), VT_DECIMAL, S_OK, Dec(333333333333333ull, 15)},
      {Cy(12500), VT_DECIMAL, S_OK, Dec(12500, 4)},
      {R8(1e30), VT_DECIMAL, DISP_E_OVERFLOW, kNone},
  };
  RunCases(cases);
}

// Two kinds of failure are kept apart: text that is no number is a type mismatch, and a
// well-formed number outside the target's range is an overflow. Blanks and tabs around the number,
// a thousands comma, a trailing minus and parentheses for negatives are accepted; hexadecimal, an
// exponent without digits and inner blanks are not. A number too small for a double, such as
// 1e-400, becomes 0 instead of failing.
TEST(Coerce, TextToNumbers) {
  // Ties are decided on the decimal digits as written: 1.00005 is 10000.5 ten-thousandths and goes
  // down to 10000, while 1.00015 is 10001.5 and goes up to 10002. A DECIMAL keeps trailing zeros
  // in its scale, but zero loses both sign and scale. The words true and false, in either case,
  // convert only to boolean.
  std::vector<Case> cases = {
      {Str(u"1e3"), VT_I4, S_OK, I4(1000)},
      {Str(u" 12 "), VT_I4, S_OK, I4(12)},
      {Str(u"\t-7\t"), VT_I2, S_OK, I2(-7)},
      {Str(u"+8"), VT_UI1, S_OK, UI1(8)},
      {Str(u"1,000"), VT_I4, S_OK, I4(1000)},
      {Str(u"(5)"), VT_I4, S_OK, I4(-5)},
      {Str(u"5-"), VT_I4, S_OK, I4(-5)},
      {Str(u"2.5"), VT_I4, S_OK, I4(2)},
      {Str(u"3.5"), VT_I4, S_OK, I4(4)},
      {Str(u"-3.5"), VT_I4, S_OK, I4(-4)},
      {Str(u"0x1F"), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"true"), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"false"), VT_R8, DISP_E_TYPEMISMATCH, kNone},
      {Str(u""), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"  "), VT_R8, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"1 2"), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"."), VT_R8, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"1e"), VT_R8, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"--1"), VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"\u0661"), VT_I4, DISP_E_TYPEMISMATCH, kNone},  // only ASCII digits
      {Str(u"300"), VT_UI1, DISP_E_OVERFLOW, kNone},
      {Str(u"-1"), VT_UI4, DISP_E_OVERFLOW, kNone},
      {Str(u"4294967295"), VT_UI4, S_OK, UI4(0xFFFFFFFFu)},
      {Str(u"2147483648"), VT_I4, DISP_E_OVERFLOW, kNone},
      {Str(u"18446744073709551615"), VT_UI8, S_OK, UI8(std::numeric_limits<ULONGLONG>::max())},
      {Str(u"99999999999999999999"), VT_I8, DISP_E_OVERFLOW, kNone},
      {Str(u"1e400"), VT_R8, DISP_E_OVERFLOW, kNone},
      {Str(u"1e-400"), VT_R8, S_OK, R8(0)},
      {Str(u"1e-400"), VT_I4, S_OK, I4(0)},
      {Str(u"1.25"), VT_R8, S_OK, R8(1.25)},
      {Str(u".5"), VT_R8, S_OK, R8(0.5)},
      {Str(u"5."), VT_R4, S_OK, R4(5.0f)},
      {Str(u"0.1"), VT_R8, S_OK, R8(0.1)},
      {Str(u"1E+20"), VT_R8, S_OK, R8(1e20)},
      {Str(u"12.345"), VT_CY, S_OK, Cy(123450)},
      {Str(u"1.00005"), VT_CY, S_OK, Cy(10000)},
      {Str(u"1.00015"), VT_CY, S_OK, Cy(10002)},
      {Str(u"123.4500"), VT_DECIMAL, S_OK, Dec(1234500, 4)},
      {Str(u"-0.000"), VT_DECIMAL, S_OK, Dec(0, 0)},
      {Str(u"79228162514264337593543950335"), VT_DECIMAL, S_OK, Dec(0, 0)},  // checked below
      {Str(u"79228162514264337593543950336"), VT_DECIMAL, DISP_E_OVERFLOW, kNone},
      {Str(u"true"), VT_BOOL, S_OK, Bool(true)},
      {Str(u" False "), VT_BOOL, S_OK, Bool(false)},
      {Str(u"#TRUE#"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"0"), VT_BOOL, S_OK, Bool(false)},
      {Str(u"-2"), VT_BOOL, S_OK, Bool(true)},
      {Str(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, kNone},
  };
  // The largest DECIMAL: all 96 bits set.
  VARIANT& max = cases[40].expect;
  // Index 40 is the row for 79228162514264337593543950335, which is 2^96 - 1. Inserting or
  // removing a row above it means changing the index, or the patch lands on another case.
  max.decVal.Lo64 = std::numeric_limits<ULONGLONG>::max();
  max.decVal.Hi32 = 0xFFFFFFFFu;
  RunCases(cases);
}

// Doubles print with at most 15 significant digits, so 123456789012345678 becomes
// 1.23456789012346E+17, and exponents have at least two digits, as in 1.5E-07. Trailing zeros are
// dropped: 100 with scale 5 is 0.00100 and prints as 0.001. Negative zero loses its sign. A
// boolean prints as a number unless VARIANT_ALPHABOOL asks for the word.
TEST(Coerce, NumbersToText) {
  std::vector<Case> cases = {
      {I4(-42), VT_BSTR, S_OK, Str(u"-42")},
      {UI4(0xFFFFFFFFu), VT_BSTR, S_OK, Str(u"4294967295")},
      {I8(std::numeric_limits<LONGLONG>::min()), VT_BSTR, S_OK, Str(u"-9223372036854775808")},
      {UI1(7), VT_BSTR, S_OK, Str(u"7")},
      {R8(0.1), VT_BSTR, S_OK, Str(u"0.1")},
      {R8(2.5), VT_BSTR, S_OK, Str(u"2.5")},
      {R8(100), VT_BSTR, S_OK, Str(u"100")},
      {R8(-0.0), VT_BSTR, S_OK, Str(u"0")},
      {R8(1e20), VT_BSTR, S_OK, Str(u"1E+20")},
      {R8(1.5e-7), VT_BSTR, S_OK, Str(u"1.5E-07")},
      {R8(123456789012345678.0), VT_BSTR, S_OK, Str(u"1.23456789012346E+17")},
      {R8(1.0 / 3), VT_BSTR, S_OK, Str(u"0.333333333333333")},
      {R4(0.1f), VT_BSTR, S_OK, Str(u"0.1")},
      {Cy(125000), VT_BSTR, S_OK, Str(u"12.5")},
      {Cy(-1), VT_BSTR, S_OK, Str(u"-0.0001")},
      {Dec(100, 5), VT_BSTR, S_OK, Str(u"0.001")},
      {Dec(1234500, 4, true), VT_BSTR, S_OK, Str(u"-123.45")},
      {Bool(true), VT_BSTR, S_OK, Str(u"-1")},
      {Bool(false), VT_BSTR, S_OK, Str(u"0")},
      {Bool(true), VT_BSTR, S_OK, Str(u"True"), VARIANT_ALPHABOOL},
      {Make(VT_EMPTY), VT_BSTR, S_OK, Str(u"")},
      {Make(VT_NULL), VT_BSTR, DISP_E_TYPEMISMATCH, kNone},
  };
  RunCases(cases);
}

// Day 0 is 12/30/1899 and the fraction is the time of day. For negative dates the fraction still
// counts forward from midnight: -1.25 is day -1, 12/29/1899, at 6:00 AM. In text, a midnight time
// is left out, and day 0 prints as a time alone.
TEST(Coerce, DatesAndTheirText) {
  // In 13/1/2024 the first number can't be a month, so it is read as the day, which gives January
  // 13: 45292 + 12 = 45304. Two-digit years fall in either century: 99 gives 1999 and 29 gives
  // 2029. Impossible dates and times are type mismatches, while day numbers out of range are
  // overflows. Dates convert to integers by the same rounding to even, so noon on day 45292 stays
  // 45292 and noon on day 45293 gives 45294.
  std::vector<Case> cases = {
      {Date(45292.5), VT_BSTR, S_OK, Str(u"1/1/2024 12:00:00 PM")},
      {Date(45292), VT_BSTR, S_OK, Str(u"1/1/2024")},
      {Date(0.25), VT_BSTR, S_OK, Str(u"6:00:00 AM")},
      {Date(0), VT_BSTR, S_OK, Str(u"12:00:00 AM")},
      {Date(-1.25), VT_BSTR, S_OK, Str(u"12/29/1899 6:00:00 AM")},
      {Date(2958465 + 86399 / 86400.0), VT_BSTR, S_OK, Str(u"12/31/9999 11:59:59 PM")},
      {Str(u"1/1/2024 12:00:00 PM"), VT_DATE, S_OK, Date(45292.5)},
      {Str(u"2024-01-02"), VT_DATE, S_OK, Date(45293)},
      {Str(u"2024-01-02 18:00"), VT_DATE, S_OK, Date(45293.75)},
      {Str(u"January 2, 2024 6:00 PM"), VT_DATE, S_OK, Date(45293.75)},
      {Str(u"Tue, 2 Jan 2024"), VT_DATE, S_OK, Date(45293)},
      {Str(u"13/1/2024"), VT_DATE, S_OK, Date(45304)},
      {Str(u"12/31/99"), VT_DATE, S_OK, Date(36525)},
      {Str(u"1/1/29"), VT_DATE, S_OK, Date(47119)},
      {Str(u"6:00 AM"), VT_DATE, S_OK, Date(0.25)},
      {Str(u"12:00 AM"), VT_DATE, S_OK, Date(0)},
      {Str(u"12/29/1899 6:00:00 AM"), VT_DATE, S_OK, Date(-1.25)},
      {Str(u"2/30/2024"), VT_DATE, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"25:00"), VT_DATE, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"13:00 PM"), VT_DATE, DISP_E_TYPEMISMATCH, kNone},
      {Str(u"hello"), VT_DATE, DISP_E_TYPEMISMATCH, kNone},
      {Str(u""), VT_DATE, DISP_E_TYPEMISMATCH, kNone},
      {Date(45292.5), VT_I4, S_OK, I4(45292)},
      {Date(45293.5), VT_I4, S_OK, I4(45294)},
      {Date(45292.25), VT_R8, S_OK, R8(45292.25)},
      {R8(3e6), VT_DATE, DISP_E_OVERFLOW, kNone},
      {R8(-657435), VT_DATE, DISP_E_OVERFLOW, kNone},
      {I4(2), VT_DATE, S_OK, Date(2)},
      {Date(3e6), VT_BSTR, DISP_E_OVERFLOW, kNone},
  };
  RunCases(cases);
}

TEST(Coerce, ReferencesObjectsAndUnsupportedTypes) {
  // The first five rows use types that can't take part in a conversion at all, as target or as
  // source, and get a bad-type code. The last three use valid types between which no conversion
  // exists.
  std::vector<Case> cases = {
      {Make(VT_I4), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, kNone},
      {Make(VT_I4), VT_RECORD, DISP_E_BADVARTYPE, kNone},
      {Make(VT_I4), 0x7F, DISP_E_BADVARTYPE, kNone},
      {Make(VT_RECORD), VT_I4, DISP_E_BADVARTYPE, kNone},
      {Make(VT_VARIANT), VT_I4, DISP_E_BADVARTYPE, kNone},
      {I4(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, kNone},
      {I4(1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, kNone},
      {Make(VT_ERROR), VT_I4, DISP_E_TYPEMISMATCH, kNone},
  };
  RunCases(cases);

  // A reference is read through.
  double number = 2.5;
  // ref only borrows the local number, so it is never cleared.
  VARIANT ref = Make(VT_BYREF | VT_R8);
  ref.pdblVal = &number;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 2);

  // An array converts only to its own type.
  VARIANT array = Make(VT_ARRAY | VT_UI1);
  array.parray = SafeArrayCreateVector(VT_UI1, 0, 2);
  EXPECT_EQ(VariantChangeType(&out, &array, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &array, 0, VT_ARRAY | VT_UI1), S_OK);
  // The result is a separate copy of the array, which is why out and array are both cleared.
  EXPECT_NE(out.parray, array.parray);
  VariantClear(&out);
  VariantClear(&array);

  // In place: the source text is released and replaced by the number.
  VARIANT v = Str(u"12");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  // v holds a plain number now, so assigning new text over it below leaks nothing.
  EXPECT_EQ(v.lVal, 12);
  // A failed conversion leaves the destination as it was.
  v = Str(u"x");
  EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(v.vt, VT_BSTR);
  // The failed conversion left the text in v, so it still has to be freed here.
  VariantClear(&v);
}

TEST(Coerce, ObjectsConvertThroughTheirValue) {
  std::atomic<int> destroyed{0};
  auto* object = new TestObject(42, &destroyed);
  VARIANT v = Make(VT_DISPATCH);
  // The VARIANT takes over the reference the object was created with; clearing v later gives it
  // up.
  v.pdispVal = object;
  VARIANT out;
  VariantInit(&out);
  // Conversion to a plain type first asks the object for its value, here 42, and then converts
  // that value.
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"42");
  VariantClear(&out);
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_R8), S_OK);
  EXPECT_EQ(out.dblVal, 42.0);
  // The flag forbids asking the object for its value, so nothing is left to convert. out keeps the
  // double from before.
  EXPECT_EQ(VariantChangeType(&out, &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(out.punkVal, static_cast<IUnknown*>(static_cast<IDispatch*>(object)));
  // One reference is held by v and one by out. Clearing both must destroy the object exactly once.
  EXPECT_EQ(object->Refs(), 2);
  VariantClear(&out);
  VariantClear(&v);
  EXPECT_EQ(destroyed, 1);
}

// The direct functions follow the same rules as the tables but write through a pointer. They
// overwrite a BSTR output without freeing what it held, so each string is released before s is
// used again.
TEST(Coerce, SingleConversionFunctions) {
  LONG l = 0;
  ULONG ul = 0;
  EXPECT_EQ(VarI4FromI1(-5, &l), S_OK);
  EXPECT_EQ(l, -5);
  EXPECT_EQ(VarI4FromI2(-300, &l), S_OK);
  EXPECT_EQ(l, -300);
  EXPECT_EQ(VarUI4FromUI1(250, &ul), S_OK);
  EXPECT_EQ(ul, 250u);
  EXPECT_EQ(VarUI4FromUI2(65535, &ul), S_OK);
  EXPECT_EQ(ul, 65535u);
  EXPECT_EQ(VarUI4FromR4(-1.0f, &ul), DISP_E_OVERFLOW);
  EXPECT_EQ(VarUI4FromR4(2.5f, &ul), S_OK);
  EXPECT_EQ(ul, 2u);
  EXPECT_EQ(VarI4FromStr(u"x", 0x409, 0, &l), DISP_E_TYPEMISMATCH);
  double d = 0;
  EXPECT_EQ(VarR8FromStr(u"1e3", 0x800, 0, &d), S_OK);
  EXPECT_EQ(d, 1000.0);
  BSTR s = nullptr;
  ASSERT_EQ(VarBstrFromR8(0.1, 0x409, 0, &s), S_OK);
  EXPECT_EQ(std::u16string(s), u"0.1");
  SysFreeString(s);
  // Gives the word without any flag, unlike the VARIANT conversion, which prints -1 by default.
  ASSERT_EQ(VarBstrFromBool(VARIANT_TRUE, 0x409, 0, &s), S_OK);
  EXPECT_EQ(std::u16string(s), u"True");
  SysFreeString(s);
  DATE date = 0;
  ASSERT_EQ(VarDateFromStr(u"3/4/2025 1:02:03 PM", 0x409, 0, &date), S_OK);
  ASSERT_EQ(VarBstrFromDate(date, 0x409, 0, &s), S_OK);
  EXPECT_EQ(std::u16string(s), u"3/4/2025 1:02:03 PM");
  SysFreeString(s);
  // The two flags split the same value: this one keeps only the date part, and the next keeps only
  // the time.
  ASSERT_EQ(VarBstrFromDate(date, 0x409, VAR_DATEVALUEONLY, &s), S_OK);
  EXPECT_EQ(std::u16string(s), u"3/4/2025");
  SysFreeString(s);
  ASSERT_EQ(VarBstrFromDate(date, 0x409, VAR_TIMEVALUEONLY, &s), S_OK);
  EXPECT_EQ(std::u16string(s), u"1:02:03 PM");
  SysFreeString(s);
}

TEST(Coerce, SystemTimeConversions) {
  // The third field is the day of the week. It is 0 here although the date is a Thursday, and the
  // conversion still succeeds; the way back works the day out from the date and gives 4.
  SYSTEMTIME st = {2024, 2, 0, 29, 13, 45, 30, 999};
  double date = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
  // February 29, 2024 is day 45351, and 13:45:30 is 49530 of the day's 86400 seconds.
  EXPECT_DOUBLE_EQ(date, 45351 + (13 * 3600 + 45 * 60 + 30) / 86400.0);  // milliseconds are not kept
  SYSTEMTIME back = {};
  ASSERT_TRUE(VariantTimeToSystemTime(date, &back));
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(back.wHour, 13);
  EXPECT_EQ(back.wMinute, 45);
  EXPECT_EQ(back.wSecond, 30);
  EXPECT_EQ(back.wMilliseconds, 0);

  // Times round to the nearest second, into the next day when needed.
  ASSERT_TRUE(VariantTimeToSystemTime(45351.9999999, &back));
  // 0.9999999 of a day is 86399.99 seconds, which rounds to 86400 and so carries past February 29
  // into March 1.
  EXPECT_EQ(back.wMonth, 3);
  EXPECT_EQ(back.wDay, 1);
  EXPECT_EQ(back.wHour, 0);
  // Before day 0 the fraction still counts from midnight.
  ASSERT_TRUE(VariantTimeToSystemTime(-1.75, &back));
  // Day -1 is December 29, 1899, and 0.75 of a day is 18:00.
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wHour, 18);

  // In order: February 29 in a year that isn't a leap year, a year below the supported range,
  // month 13 and hour 24.
  SYSTEMTIME bad[] = {{2023, 2, 0, 29, 0, 0, 0, 0},
                      {99, 1, 0, 1, 0, 0, 0, 0},
                      {2024, 13, 0, 1, 0, 0, 0, 0},
                      {2024, 1, 0, 1, 24, 0, 0, 0}};
  for (SYSTEMTIME& b : bad) EXPECT_FALSE(SystemTimeToVariantTime(&b, &date));
  // Day 2958465 is 12/31/9999, so this is one day past the upper end. The next line checks one day
  // before the lower end.
  EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &back));
  EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &back));
  EXPECT_FALSE(VariantTimeToSystemTime(std::nan(""), &back));
}
