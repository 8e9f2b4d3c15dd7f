// The platform's text toolkit: ASCII-only folding, strcasecmp's order, prefixes, suffixes,
// needles and trims at their edges.
#include <gtest/gtest.h>
#include <platform/textkit.h>
#include <strings.h>

#include <map>
#include <string>

namespace {

using platform::CompareNoCase;
using platform::EqualNoCase;

// Each pair goes through both overloads, the string_view one and the one that walks
// zero-terminated strings, and both must give the same answer.
TEST(TextKit, EqualFoldsAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-LENGTH", true},
      {"", "", true},
      {"abc", "abcd", false},             // a prefix is not equal
      {"\xC9t\xE9", "\xE9T\xE9", false},  // accented letters keep their case (ANSI folding is _stricmp's)
      {"[", "{", false},                  // 0x5B and 0x7B differ by the case bit but are no letters
      {"@", "`", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualNoCase(std::string_view(c.a), std::string_view(c.b)), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualNoCase(c.a, c.b), c.equal) << "walking: " << c.a << " / " << c.b;
  }
  // A null C string counts as empty: it equals "" but not "x".
  EXPECT_TRUE(EqualNoCase(static_cast<const char*>(nullptr), ""));
  EXPECT_FALSE(EqualNoCase(nullptr, "x"));
  EXPECT_TRUE(EqualNoCase(std::u16string_view(u"Window"), u"wINDOW"));
  EXPECT_FALSE(EqualNoCase(std::u16string_view(u"\u00C9"), u"\u00E9"));
}

// Compares signs over all 121 ordered pairs, since strcasecmp promises only a sign. The table
// tells folding to lower case from folding to upper: '_' is 0x5F, which sorts before 'z' (0x7A)
// but after 'Z' (0x5A), so "a_b" must come before "aZb".
TEST(TextKit, CompareSortsAsStrcasecmp) {
  const char* texts[] = {"abc", "ABD", "ab", "", "a_b", "aZb", "a[b", "\xE9", "E", "zz", "Zz"};
  for (const char* a : texts) {
    for (const char* b : texts) {
      const int expected = strcasecmp(a, b);
      const int got = CompareNoCase(a, b);
      EXPECT_EQ((got > 0) - (got < 0), (expected > 0) - (expected < 0)) << a << " / " << b;
    }
  }
  // Under this ordering "Via", "VIA" and "via" are one key, so the lookup finds the entry and the
  // emplace inserts nothing.
  std::map<std::string, int, platform::NoCaseLess> map{{"Via", 1}};
  EXPECT_EQ(map.count("VIA"), 1u);
  EXPECT_FALSE(map.emplace("via", 2).second);
}

TEST(TextKit, PrefixSuffixNeedleAndTrimEdges) {
  EXPECT_TRUE(platform::StartsWithNoCase("ZEL:/x", "zel:"));
  // A text shorter than the prefix does not match, even though its two characters agree.
  EXPECT_FALSE(platform::StartsWithNoCase("ze", "zel:"));
  EXPECT_TRUE(platform::StartsWithNoCase("x", ""));
  EXPECT_TRUE(platform::StartsWithNoCase(std::u16string_view(u"JavaScript:go()"), u"javascript:"));
  EXPECT_TRUE(platform::EndsWithNoCase("SETUP.EXE", ".exe"));
  // Three characters cannot end in a suffix of four.
  EXPECT_FALSE(platform::EndsWithNoCase("exe", ".exe"));
  EXPECT_TRUE(platform::ContainsNoCase("Retry failed", "FAILED"));
  EXPECT_FALSE(platform::ContainsNoCase("fail", "failed"));
  EXPECT_TRUE(platform::ContainsNoCase("", ""));
  EXPECT_EQ(platform::LowerAscii("MiXeD \xC9"), "mixed \xC9");
  EXPECT_EQ(platform::LowerAscii(std::u16string_view(u"DIV")), u"div");

  struct Trim {
    const char* text;
    const char* blanks;
    const char* trimmed;
  } trims[] = {
      {" \t a b \t", " \t", "a b"},           {" \t ", " \t", ""}, {"", " \t", ""},
      {"value\r\n", " \t", "value\r\n"},  // line ends are no blanks unless asked for
      {"\r\n value\r\n", " \t\r\n", "value"},
  };
  // The blanks are a set of characters taken off both ends; the space inside "a b" stays, and a
  // text of blanks alone becomes empty.
  for (const Trim& t : trims) EXPECT_EQ(platform::TrimBlanks(t.text, t.blanks), t.trimmed) << '"' << t.text << '"';
}

}  // namespace
