/*
 * Checks text conversion between 8-bit code pages, UTF-8 and UTF-16, the wide and narrow string
 * functions, and the test that tells UTF-16 text from 8-bit text. Two helpers size and then fill a
 * string through the conversion calls, and most conversion tests compare their results with
 * literals or with the input after a round trip. Tests about lengths, buffer limits and error
 * codes call the conversion functions directly, because the helpers reduce a failure to an empty
 * string. The last error is read right after the call that set it, since a later call may replace
 * it.
 */
#include <gtest/gtest.h>
#include <platform/system.h>
#include <platform/text.h>

#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

namespace {

// The first call passes no buffer and only asks for the length, the second fills a string of
// exactly that size. The explicit source length lets embedded NULs through and adds no terminator.
// A refused input gives 0 and so an empty string, which callers passing MB_ERR_INVALID_CHARS use
// as the sign of refusal.
std::u16string ToWide(UINT codePage, const std::string& text, DWORD flags = 0) {
  const int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Works in the same two steps as ToWide, and both calls receive usedDefault. Leave that pointer
// null for CP_UTF8: with it set the conversion fails and the result is empty.
std::string ToNarrow(UINT codePage, const std::u16string& text, DWORD flags = 0, BOOL* usedDefault = nullptr) {
  const int n = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    usedDefault);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) {
    WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        usedDefault);
  }
  return out;
}

TEST(CodePage1252, EveryByteRoundTrips) {
  EXPECT_EQ(GetACP(), 1252u);
  std::string all;
  // The counter is an int because a byte-sized one could not reach 256. Byte 0 comes first, so the
  // text holds a NUL and only its explicit size describes it.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::u16string wide = ToWide(CP_ACP, all);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(wide[0x80], u'\u20AC');
  EXPECT_EQ(wide[0x81], u'\u0081') << "an unassigned byte maps to its C1 control";
  EXPECT_EQ(wide[0x9F], u'\u0178');
  EXPECT_EQ(wide[0xE9], u'\u00E9');
  // Starts as TRUE so that the FALSE expected below must have been written by the conversion.
  BOOL usedDefault = TRUE;
  EXPECT_EQ(ToNarrow(CP_ACP, wide, 0, &usedDefault), all);
  EXPECT_FALSE(usedDefault);
}

TEST(CodePage1252, UnmappableCharactersGetBestFitOrDefault) {
  BOOL usedDefault = FALSE;
  // U+0100 has a best fit (A); U+4E2D (CJK) has none.
  EXPECT_EQ(ToNarrow(CP_ACP, u"\u0100x\u4E2D", 0, &usedDefault), "Ax?");
  EXPECT_TRUE(usedDefault);
  // Cleared so that the next check does not pass on the flag left by the one before.
  usedDefault = FALSE;
  // The same U+0100 that became A above now falls to the default character, because the flag rules
  // out best fits.
  EXPECT_EQ(ToNarrow(CP_ACP, u"\u0100", WC_NO_BEST_FIT_CHARS, &usedDefault), "?");
  EXPECT_TRUE(usedDefault);
  char out[4] = {};
  const char star = '*';
  // Two UTF-16 units go in and one byte comes out: the caller's star replaces the whole pair, not
  // each half. The null last argument shows that the used-default report is optional.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\U0001F600", 2, out, 4, &star, nullptr), 1)
      << "a surrogate pair is one character";
  EXPECT_EQ(out[0], '*');
}

TEST(CodePage437, OemBytesMapToTheirGlyphs) {
  EXPECT_EQ(GetOEMCP(), 437u);
  EXPECT_EQ(ToWide(CP_OEMCP, "\x80\xB0\xE1\xFF"), u"\u00C7\u2591\u00DF\u00A0");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // A full round trip also proves that no two bytes share a character, since only one of them
  // could come back.
  EXPECT_EQ(ToNarrow(437, ToWide(437, all)), all);
}

TEST(Utf8, MultiByteSequencesAndSurrogatePairs) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"A", u"A"},
      {"\xC3\xA9", u"\u00E9"},              // 2 bytes
      {"\xE2\x82\xAC", u"\u20AC"},          // 3 bytes
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // 4 bytes: a surrogate pair
      {"\xEF\xBF\xBD", u"\uFFFD"},          // a real replacement character is valid
  };
  for (const Case& c : cases) {
    // Strict flags are used in both directions, so a valid sequence wrongly refused would show up
    // as an empty string.
    EXPECT_EQ(ToWide(CP_UTF8, c.utf8, MB_ERR_INVALID_CHARS), c.utf16) << c.utf8;
    EXPECT_EQ(ToNarrow(CP_UTF8, c.utf16, WC_ERR_INVALID_CHARS), c.utf8) << c.utf8;
  }
}

// The number of replacements follows how far a sequence could still have been valid. E2 82 is a
// proper start of a three-byte character, so its two bytes give one U+FFFD. C0 can never start a
// character, ED cannot be followed by A0, nor F4 by 90, so there each byte is replaced on its own.
// An ASCII byte after a broken sequence is kept.
TEST(Utf8, InvalidInputIsReplacedOrRefused) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string replaced;
  } cases[] = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated sequence", "\xE2\x82", u"\uFFFD"},
      {"truncated before ASCII", "\xE2\x82z", u"\uFFFDz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToWide(CP_UTF8, c.utf8), c.replaced) << c.what;
    // Clears the code left by the previous case, which would be the same one expected here.
    SetLastError(0);
    // The length query alone must already refuse the text, without a buffer to write to.
    EXPECT_EQ(
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8.data(), static_cast<int>(c.utf8.size()), nullptr, 0),
        0)
        << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << c.what;
  }
  const std::u16string lone = u"a\xD800z";
  EXPECT_EQ(ToNarrow(CP_UTF8, lone), "a\xEF\xBF\xBDz");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 3, nullptr, 0, nullptr, nullptr), 0);
}

TEST(Utf8, AsciiRunsBesideOtherCharactersAndTheBuffersEnd) {
  // Runs shorter and longer than eight bytes, in every order, with the buffer exactly as long as
  // the text and one unit short (the shortfall falls in a different run each time).
  const std::pair<std::string, std::u16string> pieces[] = {
      {"abcdefghijklmnopq", u"abcdefghijklmnopq"}, {"\xC3\xA9", u"\u00E9"},  {"0123456", u"0123456"},
      {"\xE2\x82\xAC", u"\u20AC"},                  {"x", u"x"},             {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"ABCDEFGHIJ", u"ABCDEFGHIJ"},                  {"\x7F", u"\u007F"}};
  constexpr size_t kCount = std::size(pieces);
  // Each pass rotates the list: first = 6 gives pieces 6, 7, 0 and so on to 5. The text then ends
  // with the surrogate pair, so the buffer that is one unit short has room for only half of it.
  for (size_t first = 0; first < kCount; ++first) {
    std::string utf8;
    std::u16string utf16;
    for (size_t i = 0; i < kCount; ++i) {
      utf8 += pieces[(first + i) % kCount].first;
      utf16 += pieces[(first + i) % kCount].second;
    }
    SCOPED_TRACE(first);
    EXPECT_EQ(ToWide(CP_UTF8, utf8, MB_ERR_INVALID_CHARS), utf16);
    const int size = static_cast<int>(utf8.size()), units = static_cast<int>(utf16.size());
    std::u16string out(utf16.size(), u'\0');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), units), units);
    EXPECT_EQ(out, utf16);
    // The whole text is 45 bytes, so cut takes 1, 4, 7 and so on up to 43.
    for (int cut = 1; cut <= size; cut += 3) {
      // Every prefix that ends on a character: counted alike, converted alike.
      const std::string part = utf8.substr(0, static_cast<size_t>(cut));
      // The part holds at least one byte, so an empty result can only mean that the strict
      // conversion refused it.
      if (ToWide(CP_UTF8, part, MB_ERR_INVALID_CHARS).empty()) continue;  // inside a character
      EXPECT_EQ(utf16.substr(0, ToWide(CP_UTF8, part).size()), ToWide(CP_UTF8, part)) << cut;
    }
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), units - 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  }
  // A lone byte above 0x7F at each place of a long ASCII text is replaced where it stands.
  for (size_t at = 0; at < 20; ++at) {
    // 24 characters make three groups of eight. Places 0 to 19 put the bad byte at every offset of
    // the first two groups and in the first half of the third.
    std::string text(24, 'k');
    text[at] = '\x80';
    std::u16string want(24, u'k');
    want[at] = u'\uFFFD';
    EXPECT_EQ(ToWide(CP_UTF8, text), want) << at;
  }
  // Both strings need their length of 5 spelled out, as a constructor taking only the literal
  // would stop at the NUL.
  EXPECT_EQ(ToWide(CP_UTF8, std::string("ab\0cd", 5)), std::u16string(u"ab\0cd", 5)) << "NUL is a character";
}

TEST(Conversions, SizesTerminatorsAndErrors) {
  WCHAR wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4) << "-1 counts the terminator";
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(wcscmp(wide, u"abc"), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char narrow[8];
  // Five characters and the terminator make 6, with U+00E9 taking a single byte in code page 1252.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc\u00E9d", -1, narrow, 8, nullptr, nullptr), 6);
  // The literal is split because \xE9d would be read as one longer hex escape.
  EXPECT_STREQ(narrow, "abc\xE9" "d");
  // Eight letters and the terminator need 9 bytes, one more than the buffer has.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abcdefgh", -1, narrow, 8, nullptr, nullptr), 0)
      << "no room for the terminator";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A source length of 0 is an error, not an empty success, so ToWide returns an empty string for
  // empty input by way of this failure.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_COMPOSITE, "\xE9", 1, wide, 8), 0) << "not pretended";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "abc", -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, nullptr, 0, nullptr, &used), 0)
      << "UTF-8 takes no default character";
}

TEST(WideText, FunctionsWorkOnWchar) {
  WCHAR buffer[32];
  wcscpy(buffer, u"Hello");
  wcscat(buffer, u", World");
  EXPECT_EQ(wcslen(buffer), 12u);
  EXPECT_EQ(wcscmp(buffer, u"Hello, World"), 0);
  EXPECT_LT(wcscmp(u"abc", u"abd"), 0);
  EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(wcschr(buffer, u','), buffer + 5);
  EXPECT_EQ(wcsrchr(buffer, u'o'), buffer + 8);
  EXPECT_EQ(wcsstr(buffer, u"World"), buffer + 7);
  EXPECT_EQ(wcsstr(buffer, u"world"), nullptr);
  // Searching for NUL finds the terminator itself, at index 12 of the 12-character text.
  EXPECT_EQ(wcschr(buffer, u'\0'), buffer + 12);
  WCHAR padded[6];
  wcsncpy(padded, u"ab", 6);
  // wcsncpy fills the rest of the count with zeros, here indexes 2 to 5.
  EXPECT_EQ(padded[5], 0);
  EXPECT_EQ(_wcsicmp(u"\u00C9T\u00C9", u"\u00E9t\u00E9"), 0);
  EXPECT_EQ(_wcsnicmp(u"ABCx", u"abcy", 3), 0);
  // The underscore is 0x5F, between A (0x41) and a (0x61), so folding to upper case would reverse
  // this order.
  EXPECT_LT(_wcsicmp(u"_", u"A"), 0) << "compared in lower case, as the platform does";
  // Both calls below change this array in place, the second working on the first one's result.
  // U+00FF has its capital at U+0178, so a fixed offset between cases would not do.
  WCHAR mixed[] = u"\u0160a\u00FFZ";
  EXPECT_EQ(std::u16string(_wcsupr(mixed)), u"\u0160A\u0178Z");
  EXPECT_EQ(std::u16string(_wcslwr(mixed)), u"\u0161a\u00FFz");
  EXPECT_EQ(wcstol(u"  -42x", nullptr, 10), -42);
  EXPECT_EQ(_wtoi(u"17"), 17);
}

TEST(NarrowText, PlatformRuntimeAdditions) {
  // The literals are split so that the letter after \xDF is not taken as another hex digit.
  EXPECT_EQ(_stricmp("Stra\xDF"
                     "E",
                     "STRA\xDF"
                     "e"),
            0);
  EXPECT_EQ(_stricmp("\xC9t\xE9", "\xE9T\xC9"), 0) << "Latin-1 letters fold";
  EXPECT_EQ(_stricmp("\x8A", "\x9A"), 0) << "S caron folds";
  // These two differ by 0x20, just as the Latin-1 letter pairs do, so folding by that bit alone
  // would wrongly match them.
  EXPECT_NE(_stricmp("\xD7", "\xF7"), 0) << "times and divide are not a case pair";
  EXPECT_EQ(_strnicmp("abcD", "ABCe", 3), 0);
  EXPECT_EQ(_memicmp("A\0B", "a\0b", 3), 0) << "memory compare runs past zeros";
  // Byte FF has its capital at 9F in code page 1252. The lower-case call then starts from the
  // upper-case result.
  char text[] = "mIxEd \xE0\xFF";
  EXPECT_STREQ(_strupr(text), "MIXED \xC0\x9F");
  EXPECT_STREQ(_strlwr(text), "mixed \xE0\xFF");
  // Each result needs its own buffer because all of them are compared only after the last
  // conversion. In the table a minus sign appears in base 10 only: -1 in base 16 prints its bit
  // pattern.
  char b[8][72];
  struct Case {
    const char* got;
    const char* expected;
  } cases[] = {
      {_itoa(-255, b[0], 10), "-255"},
      {_itoa(-1, b[1], 16), "ffffffff"},
      {_itoa(255, b[2], 2), "11111111"},
      {_ultoa(4294967295ul, b[3], 10), "4294967295"},
      {_ltoa(-7, b[4], 10), "-7"},
      {_i64toa(-9223372036854775807ll - 1, b[5], 10), "-9223372036854775808"},
      {_i64toa(-1, b[6], 16), "ffffffffffffffff"},
      {_ui64toa(35, b[7], 36), "z"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.got, c.expected);
  // The value does not fit in 32 bits, so a narrower intermediate would show.
  EXPECT_EQ(_atoi64("-12345678901"), -12345678901ll);
  char small[4];
  EXPECT_EQ(_snprintf(small, sizeof small, "%d", 1234567), -1) << "does not fit";
  // The length of 4 is given because the buffer holds no terminator to stop at.
  EXPECT_EQ(std::string(small, 4), "1234") << "no terminator when it does not fit";
  EXPECT_EQ(_snprintf(small, sizeof small, "%d", 12), 2);
  EXPECT_STREQ(small, "12");
}

}  // namespace

// UTF-16 detection counts long buffers a block at a time and may stop early: the verdict is that
// of the whole buffer, whatever falls where.
TEST(TextDetection, LongBuffersAreJudgedWhole) {
  // Builds a text from runs of a count and a unit, so {5000, u'a'} appends 5000 copies.
  const auto units = [](std::initializer_list<std::pair<int, char16_t>> runs) {
    std::u16string text;
    for (const auto& [count, unit] : runs) text.append(static_cast<size_t>(count), unit);
    return text;
  };
  struct Case {
    const char* name;
    std::u16string text;
    bool unicode;
  };
  // Equal counts, 10002 of each, still pass as Unicode, while one Latin character fewer does not.
  // In the third case the first 6000 units alone would point the other way from the 14000 that
  // follow. The unit 0x7878 is two bytes of the letter x, so the last case is 40000 bytes of plain
  // narrow text.
  const Case cases[] = {
      {"Latin text ending in a NUL", units({{9999, u'a'}, {1, 0}}), true},
      {"a NUL in the middle", units({{5000, u'a'}, {1, 0}, {4999, u'a'}}), false},
      {"other characters first, Latin after", units({{6000, u'\u4e00'}, {14000, u'a'}}), true},
      {"as many Latin characters as others", units({{10002, u'\u4e00'}, {10002, u'a'}}), true},
      {"one Latin character fewer", units({{10002, u'\u4e00'}, {10001, u'a'}}), false},
      {"two-byte ANSI text", units({{20000, 0x7878}}), false},
  };
  // The function takes a size in bytes, hence the doubling, and its BOOL is turned into a bool
  // before the comparison.
  for (const Case& c : cases)
    EXPECT_EQ(c.unicode, IsTextUnicode(c.text.data(), static_cast<int>(c.text.size() * 2), nullptr) != FALSE) << c.name;
  const std::u16string latin = units({{9000, u'a'}});
  // 17999 bytes cannot be whole 16-bit units, and the answer is no although the text is Latin
  // throughout.
  EXPECT_FALSE(IsTextUnicode(latin.data(), static_cast<int>(latin.size() * 2 - 1), nullptr));
}
