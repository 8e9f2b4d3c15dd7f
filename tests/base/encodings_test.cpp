/*
 * Checks conversions between Windows-1252, UTF-8 and UTF-16, along with bounded copies and the
 * guessing of a loaded text's encoding. Converted texts come back as new heap blocks that each
 * test releases with HeapFreeExt, except BSTRs, which go to SysFreeString, and the calls that fill
 * a caller's buffer. The decoding tests put raw bytes in a heap block and pass the addresses of
 * pointer and size, because a conversion may replace both; whatever pointer is left afterwards is
 * the one to free.
 */
#include "base/encodings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"

namespace {

// A loaded file: a heap block of the bytes (with the heap's zero bytes behind them).
char* Load(const std::string& bytes) {
  // memcpy is used because UTF-16 samples contain zero bytes, and the two bytes past the copy stay
  // zero, enough to end wide text too.
  char* block = static_cast<char*>(HeapAllocExt(bytes.size() + 2));
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

TEST(Encodings, EveryWindows1252ByteRoundTrips) {
  // Byte 0 is left out because it would be the terminator. Bytes that Windows-1252 leaves
  // undefined, such as 0x81, must still survive the trip.
  for (int b = 1; b < 256; ++b) {
    const char text[2] = {static_cast<char>(b), 0};
    WCHAR* wide = AnsiToWide(text, 0);
    ASSERT_NE(wide, nullptr);
    EXPECT_NE(wide[0], 0) << b;
    EXPECT_EQ(wide[1], 0) << b;
    char* back = WideToAnsi(wide, 0);
    // Where char is signed, 0xE9 would read as -23 without this cast.
    EXPECT_EQ(static_cast<unsigned char>(back[0]), b) << b;
    EXPECT_EQ(back[1], 0);
    HeapFreeExt(wide);
    HeapFreeExt(back);
  }
  WCHAR* euro = AnsiToWide("\x80\xE9", 4);
  EXPECT_EQ(std::u16string(euro), u"\u20AC\u00E9");
  HeapFreeExt(euro);
}

TEST(Encodings, Utf8AndAnsiConversions) {
  const WCHAR* mixed = u"caf\u00e9 \u4e2d \U0001F600";
  // Starting at -1 exposes a call that leaves the length unwritten.
  int length = -1;
  char* utf8 = WideToUtf8(mixed, &length, 0);
  EXPECT_STREQ(utf8, "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80");
  EXPECT_EQ(length, static_cast<int>(std::strlen(utf8)));
  WCHAR* wide = Utf8ToWide(utf8, &length);
  EXPECT_EQ(std::u16string(wide), mixed);
  // Lengths count UTF-16 units: seven single ones plus a surrogate pair for U+1F600 make 9.
  EXPECT_EQ(length, 9);
  char* ansi = WideToAnsi(mixed, 0);  // characters outside the code page are replaced
  EXPECT_EQ(std::string(ansi, 5), "caf\xE9 ");
  // Some other character must be present, so unsupported ones are not simply dropped; 0xE4, the
  // first UTF-8 byte of U+4E2D, must not leak through.
  EXPECT_NE(std::string(ansi).find_first_not_of("caf\xE9 "), std::string::npos);
  EXPECT_EQ(std::string(ansi).find('\xE4'), std::string::npos);
  char* fromUtf8 = Utf8ToAnsi("na\xC3\xAFve", &length);
  EXPECT_STREQ(fromUtf8, "na\xEFve");
  EXPECT_EQ(length, 5);
  char* toUtf8 = AnsiToUtf8("na\xEFve", &length, 2);
  EXPECT_STREQ(toUtf8, "na\xC3\xAFve");
  // The third argument is added to the reported length: 6 bytes of UTF-8 plus 2 give 8.
  EXPECT_EQ(length, 8);
  for (void* p : {static_cast<void*>(utf8), static_cast<void*>(wide), static_cast<void*>(ansi),
                  static_cast<void*>(fromUtf8), static_cast<void*>(toUtf8)}) {
    HeapFreeExt(p);
  }

  // Empty text still yields a block, with 0 + 5 as its length, whereas null input yields null.
  char* empty = WideToAnsiEx(u"", &length, 5);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(length, 5);
  HeapFreeExt(empty);
  EXPECT_EQ(AnsiToWide(nullptr, 0), nullptr);
  EXPECT_EQ(WideToUtf8(nullptr, &length, 0), nullptr);

  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_STREQ(Utf8ToAnsiInPlace("\xC3\xA0 la", buffer), "\xE0 la");

  BSTR b = AnsiToBSTR("\xE9t\xE9");
  EXPECT_EQ(std::u16string(b), u"\u00e9t\u00e9");
  EXPECT_EQ(SysStringLen(b), 3u);
  SysFreeString(b);
  BSTR none = AnsiToBSTR("");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(SysStringLen(none), 0u);
  SysFreeString(none);
  EXPECT_EQ(AnsiToBSTR(nullptr), nullptr);
}

TEST(Encodings, AsciiRunsNarrowUpToTheFirstOtherCharacter) {
  // Every length across the eight-character steps and the characters left after them.
  for (size_t length = 0; length <= 35; ++length) {
    std::u16string text;
    // The values stay within 0x21 to 0x7E, and as 7 and 94 share no factor, none repeats within 35
    // characters, so a swapped or misplaced one shows.
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(0x21 + (i * 7) % 0x5E));
    char out[40];
    ASSERT_EQ(NarrowAsciiRun(text.data(), length, out), length);
    EXPECT_EQ(std::string(out, length), std::string(text.begin(), text.end())) << length;
  }
  // A character that stops the run, at each place of a step and in the rest.
  for (const char16_t stop : {u'\0', u'\x80', u'\xff', u'\x100', u'\x141', u'\xff41', u'\xffff'}) {
    // Nineteen characters make two steps of eight and three left over. Stops such as 0x141 and
    // 0xFF41 have the low byte of 'A', so testing only low bytes would miss them.
    for (size_t at = 0; at < 19; ++at) {
      std::u16string text(19, u'a');
      text[at] = stop;
      text[0] = at == 0 ? stop : u'\x7f';  // the highest ASCII character stays in the run
      char out[20];
      EXPECT_EQ(NarrowAsciiRun(text.data(), text.size(), out), at) << static_cast<int>(stop) << " at " << at;
      if (at > 0) {
        EXPECT_EQ(out[0], '\x7f');
      }
    }
  }
}

TEST(Encodings, BoundedCopies) {
  WCHAR buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'z');
  // Four characters are copied and a terminator follows at index 4, so the buffer must hold one
  // more than the count; the 'z' at index 5 shows nothing goes further.
  WideStrCopyN(u"abcdefgh", buffer, 4);
  EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"abcd\0", 5));
  EXPECT_EQ(buffer[5], u'z');
  WideStrCopyN(u"ab", buffer, 6);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  EXPECT_EQ(WideStrCopyN(u"ab", nullptr, 3), nullptr);

  char narrow[4];
  std::memset(narrow, 'x', sizeof narrow);
  // Here the size includes the terminator: "abc" fills all four bytes.
  EXPECT_STREQ(WideToAnsiBuffer(4, u"abc", narrow), "abc");
  EXPECT_STREQ(WideToAnsiBuffer(4, u"abcd", narrow), "");  // no room for the terminator
  EXPECT_STREQ(WideToAnsiBuffer(4, nullptr, narrow), "");

  WCHAR* dup = WideStrDup(u"xy", 3);
  EXPECT_EQ(std::u16string(dup), u"xy");
  HeapFreeExt(dup);
  WCHAR* chars = AllocWideChars(3);
  EXPECT_EQ(chars[3], 0);
  HeapFreeExt(chars);
}

TEST(Encodings, DecodeTextByMark) {
  struct Case {
    std::string bytes;
    DWORD result;
    std::string text;  // ANSI afterwards
  };
  // The UTF-8 mark is a separate literal because the hex escape would otherwise swallow the
  // letters c, a and f. Literals with zero bytes carry an explicit length, or they would end at
  // the first zero.
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       TEXT_FROM_UTF8, "caf\xE9"},
      {std::string("\xFF\xFE"
                   "h\0\xE9\0",
                   6),
       TEXT_FROM_UTF16, "h\xE9"},
      {std::string("\xFE\xFF\0h", 4), 0, std::string("\xFE\xFF\0h", 4)},
      {"plain ANSI \xE9t\xE9", 0, "plain ANSI \xE9t\xE9"},
      {std::string("u\0n\0m\0a\0r\0k\0e\0d\0", 16), TEXT_UNMARKED_UTF16, "unmarked"},
  };
  for (const Case& c : cases) {
    char* text = Load(c.bytes);
    char* before = text;
    DWORD size = static_cast<DWORD>(c.bytes.size());
    EXPECT_EQ(DecodeTextBOM(&text, &size), c.result) << c.text;
    EXPECT_EQ(std::string(text, size), c.text);
    if (c.result == 0) {
      EXPECT_EQ(text, before);  // the block is kept
    }
    HeapFreeExt(text);
  }
  char* none = nullptr;
  DWORD size = 0;
  EXPECT_EQ(DecodeTextBOM(&none, &size), 0u);
}

TEST(Encodings, TextToWideByMark) {
  struct Case {
    std::string bytes;
    DWORD result;
    std::u16string text;
  };
  // Here size counts bytes, not characters: the three-byte "\x80 5" has result 0, for no mark, yet
  // is still widened to 6 bytes.
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       TEXT_FROM_UTF8, u"caf\u00e9"},
      {std::string("\xFF\xFE"
                   "h\0\xE9\0",
                   6),
       TEXT_FROM_UTF16, u"h\u00e9"},
      // Big-endian text comes out in the reading order, its mark dropped like the little-endian one.
      {std::string("\xFE\xFF"
                   "\0h\0\xE9",
                   6),
       TEXT_FROM_UTF16, u"h\u00e9"},
      {std::string("a\0b\0", 4), TEXT_UNMARKED_UTF16, u"ab"},  // unmarked UTF-16 keeps every character
      {"\x80 5", 0, u"\u20AC 5"},
  };
  for (const Case& c : cases) {
    void* text = Load(c.bytes);
    DWORD size = static_cast<DWORD>(c.bytes.size());
    EXPECT_EQ(TextToWideByBOM(&text, &size), c.result);
    EXPECT_EQ(std::u16string(static_cast<WCHAR*>(text), size / 2), c.text);
    EXPECT_EQ(static_cast<WCHAR*>(text)[size / 2], 0);
    HeapFreeExt(text);
  }
  // Flag routing: 4 without 8 widens, 4 with 8 leaves the text alone.
  char* text = Load("abc");
  DWORD size = 3;
  EXPECT_EQ(DecodeTextByFlags(&size, &text, 4 | 8), 0u);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(DecodeTextByFlags(&size, &text, 4), 0u);
  // Three characters became 6 bytes, although the return value is 0 both times.
  EXPECT_EQ(size, 6u);
  HeapFreeExt(text);
}

TEST(Encodings, Utf16Heuristic) {
  EXPECT_FALSE(LooksLikeUtf16("abcd", 4));
  EXPECT_FALSE(LooksLikeUtf16("abc", 3));
  EXPECT_TRUE(LooksLikeUtf16(std::string("a\0b\0", 4).data(), 4));
  // A zero character at the end is accepted, but one followed by more text rules UTF-16 out.
  EXPECT_TRUE(LooksLikeUtf16(std::string("a\0b\0\0\0", 6).data(), 6));
  EXPECT_FALSE(LooksLikeUtf16(std::string("a\0\0\0b\0", 6).data(), 6));
  EXPECT_FALSE(LooksLikeUtf16(nullptr, 4));
}

TEST(Encodings, ConcatAssign) {
  std::u16string target = u"old";
  WStringAssignConcat(&target, u"{'t':", u"1}");
  EXPECT_EQ(target, u"{'t':1}");
}

}  // namespace
