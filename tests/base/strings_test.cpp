/*
 * Pins down the text helpers by small examples: trimming, quote-aware searching, replacing,
 * copying and formatting, for both char and WCHAR texts. Many of the helpers edit the caller's
 * buffer, so InPlace and InPlaceW run them on a zeroed local copy with spare room and return what
 * is left. Helpers that allocate are tested on heap texts, which the test then frees with
 * HeapFreeExt. The searches compare exact positions, which shows how quotes, escapes and letter
 * case steer them.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/heap.h"

namespace {

// Runs an in-place operation on a copy with room to grow.
template <class F>
std::string InPlace(const std::string& text, F op) {
  // The zeroed buffer supplies the terminator that memcpy does not copy. The text and whatever the
  // operation adds must stay below 256 bytes.
  char buffer[256] = {};
  std::memcpy(buffer, text.data(), text.size());
  op(buffer);
  return buffer;
}

std::u16string InPlaceW(const std::u16string& text, WCHAR* (*op)(WCHAR*)) {
  // Same scheme with 128 units; a plain function pointer is enough here because no wide case needs
  // extra arguments.
  WCHAR buffer[128] = {};
  std::copy(text.begin(), text.end(), buffer);
  op(buffer);
  return buffer;
}

TEST(Strings, TrimmingAndQuotes) {
  struct Case {
    const char* name;
    char* (*op)(char*);
    const char* in;
    const char* out;
  };
  // Unquoting needs a quote character at both ends, but the two may differ, and a lone quote is
  // kept because it cannot serve as both. The accent case shows that 0xDD, 0xDF and 0xC6 have no
  // replacement and stay. Its literal is split after 0xC7 because the next letter, a, would extend
  // the hex escape.
  const Case cases[] = {
      {"trim", StrTrim, " \t a b \t ", "a b"},
      {"trim only blanks", StrTrim, " \t\t ", ""},
      {"trim keeps newlines", StrTrim, "\n a \r\n", "\n a \r\n"},
      {"unquote double", StrTrimQuotes, "  \"abc\" ", "abc"},
      {"unquote mixed", StrTrimQuotes, "\"abc'", "abc"},
      {"unquote single quote char", StrTrimQuotes, "\"", "\""},
      {"unquote needs both ends", StrTrimQuotes, "\"abc", "\"abc"},
      {"collapse spaces", StrCollapseBlanks, "a   b \"x   y\"  c", "a b \"x   y\" c"},
      {"normalize", StrNormalizeBlanks, " a \t b \"c  d\" ", "a b \"c  d\""},
      {"unescape", StrUnescapeQuotes, "say \"hi\" \\\"there\\\"", "say hi \"there\""},
      {"unescape doubled backslash", StrUnescapeQuotes, "a\\\\b", "a\\b"},
      {"alnum", StrKeepAlnum, "a-b_c 1.2", "abc12"},
      {"accents", RemoveAccents,
       "\xC7"
       "a ne fait rien \xE0\xE9\xEE\xF5\xFC\xFF\xDD\xDF\xC6",
       "Ca ne fait rien aeiouy\xDD\xDF\xC6"},
  };
  for (const Case& c : cases) EXPECT_EQ(InPlace(c.in, c.op), c.out) << c.name;

  EXPECT_EQ(InPlace("xxaxbxx", [](char* t) { StrTrimChar(t, 'x'); }), "axb");
  // TRUE keeps one character of each run and FALSE removes them all; text inside quotes is
  // untouched either way.
  EXPECT_EQ(InPlace("a   b  \"c   d\"", [](char* t) { StrRemoveCharOutsideQuotes(t, ' ', TRUE); }), "a b \"c   d\"");
  EXPECT_EQ(InPlace("a b \"c d\"", [](char* t) { StrRemoveCharOutsideQuotes(t, ' ', FALSE); }), "ab\"c d\"");
  EXPECT_EQ(InPlace("a//b///c", [](char* t) { StrCollapseDoubled('/', t); }), "a/b/c");
  // The blanks go first, then both layers of quotes, the double and the single ones.
  EXPECT_EQ(InPlaceW(u"  \"'quoted'\" ", TrimAndUnquoteW), u"quoted");
  EXPECT_EQ(InPlaceW(u"a---b\"--\"", WStrCollapseDashes), u"a-b\"--\"");
  EXPECT_EQ(StrTrim(nullptr), nullptr);
}

TEST(Strings, SmallTests) {
  EXPECT_TRUE(IsStrEmpty(nullptr));
  EXPECT_TRUE(IsStrEmpty(""));
  EXPECT_FALSE(IsWStrEmpty(u"x"));
  EXPECT_FALSE(IsValidId(0));
  EXPECT_FALSE(IsValidId(-1));
  EXPECT_TRUE(IsValidId(7));
  EXPECT_TRUE(HasWildcards("a*"));
  EXPECT_FALSE(HasWildcards("abc"));
  EXPECT_EQ(TextCompareNoCase(nullptr, ""), 0);
  // A null text compares like an empty one, and the result is the difference of the first unequal
  // characters: 0 - 'b' here.
  EXPECT_EQ(TextCompareNoCase("", "b"), -'b');
  EXPECT_EQ(TextCompareNoCase("a", nullptr), 'a');
  EXPECT_EQ(TextCompareNoCase("ABC", "abc"), 0);
  EXPECT_LT(TextCompareNoCase("abc", "ABD"), 0);
  EXPECT_TRUE(CharEqualNoCase('q', 'Q'));
  EXPECT_FALSE(CharEqualNoCase('\xE0', '\xC0'));  // only ASCII letters fold
}

TEST(Strings, Searching) {
  const char* t = "abxab";
  EXPECT_EQ(StrFindLast(t, "ab", TRUE), t + 3);
  EXPECT_EQ(StrFindLast(t, "AB", FALSE), t + 3);
  EXPECT_EQ(StrFindLast(t, "AB", TRUE), nullptr);
  const char* hello = "Hello";
  EXPECT_EQ(StrFindNoCase(hello, "LLO"), hello + 2);
  // An empty search text counts as not found, unlike strstr, which would return the start.
  EXPECT_EQ(StrFindNoCase(hello, ""), nullptr);
  const char* csv = "a,b,c";
  // Occurrences are counted from 1, so 2 means the comma at index 3.
  EXPECT_EQ(StrFindNthChar(csv, ',', 2, TRUE), csv + 3);
  EXPECT_EQ(StrFindNthChar(csv, ',', 3, TRUE), nullptr);
  EXPECT_EQ(StrFindCharNoCase('B', csv), csv + 2);
  EXPECT_EQ(StrCountChar("aAa", 'a', FALSE), 3);
  EXPECT_EQ(StrCountChar("aAa", 'a', TRUE), 2);
  EXPECT_EQ(StrCountChar(nullptr, 'a', TRUE), 0);

  // Quote-aware: the set is not looked for inside quotes; an escaped quote does not toggle.
  const char* q = "a\"x;y\\\"z;\";b";
  // The quoted part runs from index 1 to 9, since the escaped quote at 6 does not end it. The
  // semicolons at 3 and 8 are therefore passed over and the one at 10 is found.
  EXPECT_EQ(StrFindCharOutsideQuotes(";", q, TRUE, TRUE), q + 10);
  EXPECT_EQ(StrFindCharOutsideQuotes(";", q, TRUE, FALSE), q + 3);
  // The closing quote itself is tested against the set.
  const char* closing = "\"ab\"c";
  // The opening quote at index 0 is not reported, but the closing one at 3 is.
  EXPECT_EQ(StrFindCharOutsideQuotes("\"", closing, TRUE, TRUE), closing + 3);
  const char* axb = "axb";
  EXPECT_EQ(StrFindCharOutsideQuotes('X', axb, FALSE, TRUE), axb + 1);
  EXPECT_EQ(StrFindCharOutsideQuotes('X', axb, TRUE, TRUE), nullptr);
  const char* sip = "To: \"Tag;x\" <sip:a>;TAG=1";
  // The quoted "Tag" at index 5 is skipped in favour of the parameter at 20; without quote
  // handling the first one wins.
  EXPECT_EQ(StrFindOutsideQuotesNoCase(sip, "tag", TRUE), sip + 20);
  EXPECT_EQ(StrFindOutsideQuotesNoCase(sip, "tag", FALSE), sip + 5);

  const WCHAR* w = u"say 'a;b' \"c;d\";e";
  // The wide search treats single quotes as quotes too: it passes the semicolons at 6 and 12 and
  // stops at 15.
  EXPECT_EQ(WStrFindCharOutsideQuotes(TRUE, u';', w, TRUE, TRUE), w + 15);
  EXPECT_EQ(WStrFindCharOutsideQuotes(TRUE, u';', w, TRUE, FALSE), w + 6);
  const WCHAR* keys = u"\"KEY\" key";
  EXPECT_EQ(WStrFindOutsideQuotesNoCase(keys, u"KEY"), keys + 6);
  // The exact-case search finds nothing, because the only upper-case KEY stands inside quotes.
  EXPECT_EQ(WStrFindOutsideQuotes(keys, u"KEY"), nullptr);
  EXPECT_EQ(WCharInSet(u'B', FALSE, u"abc"), WCharInSet(u'b', TRUE, u"abc"));
  EXPECT_EQ(WCharInSet(u'B', TRUE, u"abc"), nullptr);
  EXPECT_EQ(CountContactHeaders("Contact: a\r\nContact: b\r\ncontact: c"), 2);
  EXPECT_STREQ(SkipZelScheme("ZEL:/x"), "/x");
  EXPECT_STREQ(SkipZelScheme("http:/x"), "http:/x");
}

TEST(Strings, QuoteAwareIndexes) {
  struct Case {
    const char* text;
    const char* needle;
    int first_of;
    int find;
  };
  // The two numbers belong to the two functions below, which agree for a needle of one character.
  // A backslash hides the character after it, so "a\=b=c" matches at 4 and not at 2.
  const Case cases[] = {
      {"a=b", "=", 1, 1},        {"'a=b'=c", "=", 5, 5},
      {"\"it's\"=x", "=", 6, 6},  // a single quote inside double quotes does not open a quote
      {"a\\=b=c", "=", 4, 4},    {"\"=\"", "=", -1, -1},
  };
  for (const Case& c : cases) {
    // The argument order differs: this function takes the characters first and the text second,
    // the next one the reverse.
    EXPECT_EQ(FindFirstOfOutsideQuotes(c.needle, c.text), c.first_of) << c.text;
    EXPECT_EQ(FindOutsideQuotes(c.text, c.needle), c.find) << c.text;
  }
  EXPECT_EQ(FindOutsideQuotes("", "x"), -1);
  // An empty needle yields the length of the text, 3, not 0 or -1.
  EXPECT_EQ(FindOutsideQuotes("abc", ""), 3);
  EXPECT_TRUE(TextContainsWord("import", "x; import 'y'"));
  EXPECT_FALSE(TextContainsWord("import", "x; 'import y'"));
}

TEST(Strings, Replacing) {
  int count = 0;
  // Inserted text is not scanned again; otherwise replacing "a" by "aa" would never finish.
  EXPECT_EQ(InPlace("aaa", [&](char* t) { count = StrReplaceAll(t, "a", "aa", TRUE); }), "aaaaaa");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(InPlace("xAbyaBz", [&](char* t) { count = StrReplaceAll(t, "ab", "-", FALSE); }), "x-y-z");
  EXPECT_EQ(count, 2);
  // Replacing a text by itself is skipped and counts as no replacement.
  EXPECT_EQ(InPlace("same", [&](char* t) { count = StrReplaceAll(t, "same", "same", TRUE); }), "same");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(InPlace("a.b.c", [](char* t) { StrReplaceChar('/', t, '.'); }), "a/b/c");
  // A replacement of 0 deletes the character instead of cutting the text off there.
  EXPECT_EQ(InPlace("a.b.c", [](char* t) { StrReplaceChar(0, t, '.'); }), "abc");
  EXPECT_EQ(InPlace("abc", [](char* t) { StrDeleteChar(t + 1); }), "ac");
  EXPECT_EQ(InPlace("world", [](char* t) { StrPrepend("hello ", t); }), "hello world");
  EXPECT_EQ(StrPrepend(nullptr, nullptr), nullptr);

  std::string escaped = InPlace("a\\b\rc", [&](char* t) { count = StrEscapeC(t, FALSE); });
  EXPECT_EQ(escaped, "a\\\\b\\rc");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(InPlace("\t\"'\n", [](char* t) { StrEscapeC(t, FALSE); }), "\\t\\\"\\'\\n");
  char counted[] = "x\ny";
  // With TRUE the call only counts the characters that need escaping, so a caller can size its
  // buffer first.
  EXPECT_EQ(StrEscapeC(counted, TRUE), 1);
  EXPECT_STREQ(counted, "x\ny");

  // Growing a heap text in place.
  char* text = StrDupExt("one two three");
  int length = 13;
  // The first argument is the length from the start of the range to the end of the text, 13 - 4 =
  // 9. Three characters become 14, so the length grows to 13 - 3 + 14 = 24, and the result points
  // just behind the inserted text.
  char* after = StrReplaceRange(length - 4, &text, &length, 3, "TWO-AND-A-HALF", 14, 4);
  EXPECT_STREQ(text, "one TWO-AND-A-HALF three");
  EXPECT_EQ(length, 24);
  EXPECT_STREQ(after, " three");
  // The same call shrinks the text: 24 - 14 + 1 = 11.
  after = StrReplaceRange(length - 4, &text, &length, 14, "2", 1, 4);
  EXPECT_STREQ(text, "one 2 three");
  EXPECT_EQ(length, 11);
  HeapFreeExt(text);

  char* url = UrlEscapeSpaces("a b c");
  EXPECT_STREQ(url, "a%20b%20c");
  HeapFreeExt(url);
  url = UrlEscapeSpaces(std::string(3000, ' ').c_str());  // more than the 2,049 spare bytes allow
  // Each of the 3,000 spaces becomes three characters.
  EXPECT_EQ(std::strlen(url), 9000u);
  HeapFreeExt(url);
}

TEST(Strings, CopyingAndFormatting) {
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  // The count excludes the terminator: 4 characters and a zero fill five bytes, and the sixth
  // keeps its 'z'. The destination therefore needs one byte more than the count.
  StrCopyN(4, buffer, "0123456789");
  EXPECT_EQ(std::string(buffer, 5), std::string("0123\0", 5));
  EXPECT_EQ(buffer[5], 'z');
  StrCopyN(6, buffer, "ab");
  EXPECT_STREQ(buffer, "ab");
  StrCopyN(3, buffer, nullptr);
  // A null source zeroes the destination instead of leaving the old text there.
  EXPECT_EQ(std::string(buffer, 3), std::string(3, '\0'));
  EXPECT_EQ(StrCopyN(3, nullptr, "x"), nullptr);

  // The 10 is room beyond the formatted text, and the ten digits appended below use all of it.
  char* formatted = StrFormatAlloc(10, "%s-%04d", "id", 42);
  EXPECT_STREQ(formatted, "id-0042");
  std::strcat(formatted, "0123456789");  // the extra room is usable
  HeapFreeExt(formatted);
  EXPECT_EQ(StdStringFormat("%d/%s", 7, "x"), "7/x");
  EXPECT_EQ(StdStringFormat("%s", ""), "");

  // %S takes a narrow text and converts it from code page 1252, where 0x80 is the euro sign. 2.25
  // lies exactly between two results and rounds to the even digit, 2.2.
  EXPECT_EQ(WStdStringFormat(u"%s=%d;%S;%5.1f|%-3c|%x%%", u"k\u00e9y", -12, "n\x80rrow", 2.25, u'Z', 255u),
            u"k\u00e9y=-12;n\u20acrrow;  2.2|Z  |ff%");
  EXPECT_EQ(
      WStdStringFormat(u"%I64d %ld %08X %.2s", static_cast<LONGLONG>(1) << 40, static_cast<LONG>(-5), 0xABCu, u"wide"),
      u"1099511627776 -5 00000ABC wi");
  std::u16string base = u"a";
  WStrAppendFormat(base, u"%s%d", u"b", 1);
  EXPECT_EQ(base, u"ab1");

  void* dup = MemDup("xyz", 3);
  // The copy has a zero after its 3 bytes, so it can also be used as a text.
  EXPECT_EQ(std::memcmp(dup, "xyz\0", 4), 0);
  HeapFreeExt(dup);

  size_t capacity = 0, length = 0;
  WCHAR* wide = nullptr;
  // The text starts as a null pointer with no capacity; the helper allocates and grows it,
  // updating all three variables through their addresses.
  for (int i = 0; i < 2000; ++i) WStrAppendChar(&capacity, &wide, &length, static_cast<WCHAR>(u'a' + i % 26));
  EXPECT_EQ(length, 2000u);
  EXPECT_EQ(wide[1999], u'a' + 1999 % 26);
  EXPECT_EQ(wide[2000], 0);
  HeapFreeExt(wide);
}

}  // namespace
