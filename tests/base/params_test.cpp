/*
 * Checks the text helpers for parameters, lists, wildcards, numbers and lines, mostly through
 * tables of inputs with the results they must give. Where a helper may change its input, the row
 * is copied into a local buffer first, and results start from values that no row expects, so an
 * output left unwritten shows up. Parts and lines that come back as heap blocks are freed by the
 * test.
 */
#include "base/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "base/heap.h"

namespace {

TEST(GetParameterValue, Table) {
  struct Case {
    const char* text;
    const char* name;
    const char* start;
    const char* end;
    DWORD flags;
    const char* value;
    // In "x;tag=12;y" this is 8, the ';' behind the value. When the value is cut out it is the
    // place where the text closes up, 4 for "a=1;tag=xy;;b=2", and when the name is not found it
    // is 0, the start.
    int returned;       // offset of the returned position
    const char* after;  // the text afterwards
    // Stays 0 in the rows without a name, even though they return a value.
    DWORD found;
  };
  const Case cases[] = {
      {"x;tag=12;y", "tag", "^ \t=", "^;", 0, "12", 8, "x;tag=12;y", 1},
      {"x;TAG = 12;y", "tag", "^ \t=", "^;", 0, "12", 10, "x;TAG = 12;y", 1},
      {"x;TAG=12;y", "tag", "^ \t=", "^;", PARAM_EXACT, "", 0, "x;TAG=12;y", 0},
      {"xtag=5;tag=7", "tag", "^ \t=", "^;", PARAM_TOKEN, "7", 12, "xtag=5;tag=7", 1},
      {"xtag=5", "tag", "^ \t=", "^;", PARAM_TOKEN, "", 0, "xtag=5", 0},
      {"tag=1;b=2", "tag", "^ \t=", "^;", PARAM_TOKEN, "1", 5, "tag=1;b=2", 1},
      // Extract with the following separators: the rest closes up.
      {"a=1;tag=xy;;b=2", "tag", "^ \t=", "^;", 18, "xy", 4, "a=1;b=2", 1},
      {"a=1;tag=xy", "tag", "^ \t=", "^;", 18, "xy", 4, "a=1;", 1},
      // Quoted values may hold the end character; an escaped quote does not close them.
      {"d=\"a;b\\\"c;d\";e=1", "d", "^ \t=", "^;", PARAM_QUOTES, "\"a;b\\\"c;d\"", 12, "d=\"a;b\\\"c;d\";e=1", 1},
      {"d=\"a;b\";e=1", "d", "^ \t=", "^;", 0, "\"a", 4, "d=\"a;b\";e=1", 1},
      // No name: everything up to the first ">" outside quotes, cut with the ">".
      {"\"a>b\" <sip:x@y>;tag=9", nullptr, nullptr, "^>", 26, "\"a>b\" <sip:x@y", 0, ";tag=9", 0},
      {"To: <sip:b@c>;to-tag=abc;x", "to-tag", "^ \t=", "^;", 22, "abc", 14, "To: <sip:b@c>;x", 1},
      {"no parameters here", "tag", "^ \t=", "^;", 0, "", 0, "no parameters here", 0},
      {"tag", "tag", "^ \t=", "^;", 0, "", 3, "tag", 1},
      {"a=1 ;; ", nullptr, nullptr, "^;", PARAM_SEPARATORS, "a=1 ", 6, "a=1 ;; ", 0},
  };
  for (const Case& c : cases) {
    char text[128];
    std::strcpy(text, c.text);
    // A name that is not found must still clear the value and set found to 0, which these starting
    // values make visible.
    std::string value = "stale";
    DWORD found = 77;
    char* r = GetParameterValue(text, c.name, &value, c.start, c.end, c.flags, &found);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(r - text, c.returned) << c.text;
    EXPECT_STREQ(text, c.after) << c.text;
    EXPECT_EQ(found, c.found) << c.text;
  }
  std::string value = "x";
  EXPECT_EQ(GetParameterValue(nullptr, "a", &value, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(value, "");
}

TEST(ListTokens, NarrowAndWide) {
  const char* t = "a, b=1";
  // The result points just behind the token: 'b' is at offset 3, so 4 is the '='. With TRUE the
  // ';' and ':' around "B" are not accepted; with FALSE they are, and case is ignored.
  EXPECT_EQ(FindListToken(t, "b", TRUE), t + 4);
  EXPECT_EQ(FindListToken("ab, b", "b", TRUE), nullptr);  // only the first occurrence counts
  EXPECT_EQ(FindListToken("x;B:", "b", TRUE), nullptr);
  const char* u = "x;B:";
  EXPECT_EQ(FindListToken(u, "b", FALSE), u + 3);
  EXPECT_EQ(FindListToken("bx", "b", FALSE), nullptr);
  EXPECT_TRUE(WStrHasListToken(u"gzip, Deflate;q=1", u"deflate"));
  // Unlike FindListToken above, which accepts "b=1", this one refuses a token followed by '='.
  EXPECT_FALSE(WStrHasListToken(u"deflate=1", u"deflate"));
  EXPECT_FALSE(WStrHasListToken(u"undeflate", u"deflate"));
}

TEST(StrSplit, BlankRulesAndQuotes) {
  struct Case {
    const char* text;
    int parts;
    int produced;
    const char* p[3];
  };
  // Blanks after a separator are dropped while those before one are kept, so "a , b ,c" gives "a
  // ", "b " and "c". The last part takes the whole rest, separators included, as "c,d" shows, and
  // a separator inside quotes does not split.
  const Case cases[] = {
      {"a , b ,c", 3, 3, {"a ", "b ", "c"}},          {"a,b,c,d", 3, 3, {"a", "b", "c,d"}},
      {"\"x,y\",z", 3, 2, {"\"x,y\"", "z", nullptr}}, {" a ,  ", 2, 2, {" a ", "", nullptr}},
      {"solo  ", 2, 1, {"solo  ", nullptr, nullptr}},
  };
  for (const Case& c : cases) {
    char text[64];
    std::strcpy(text, c.text);
    char* out[3] = {};
    int size[3] = {};
    int produced = StrSplit(text, ',', 2, c.parts, &out[0], &size[0], &out[1], &size[1], &out[2], &size[2]);
    EXPECT_EQ(produced, c.produced) << c.text;
    for (int i = 0; i < 3; ++i) {
      if (c.p[i]) {
        ASSERT_NE(out[i], nullptr) << c.text << " part " << i;
        EXPECT_STREQ(out[i], c.p[i]) << c.text << " part " << i;
        // The size is the text plus its closing zero plus the 2 extra bytes asked for in the call,
        // so "solo  " reports 6 + 1 + 2 = 9.
        EXPECT_EQ(size[i], static_cast<int>(std::strlen(c.p[i])) + 3);
      } else {
        EXPECT_EQ(out[i], nullptr) << c.text << " part " << i;
      }
      HeapFreeExt(out[i]);
    }
  }
  EXPECT_EQ(StrSplit(nullptr, ',', 0, 0), 1);
}

TEST(Wildcards, MatchAndLists) {
  struct Case {
    const char* pattern;
    const char* text;
    DWORD flags;
    BOOL match;
  };
  // Flag 1 makes case count. Flag 2 lets wildcards in the text work as well, so "abc" matches
  // "a?c" only with it. The reported length is that of the whole text on a match and 0 otherwise.
  const Case cases[] = {
      {"*.txt", "notes.TXT", 0, TRUE},
      {"*.txt", "notes.TXT", 1, FALSE},
      {"a?c", "abc", 0, TRUE},
      {"a?c", "ac", 0, FALSE},
      {"a**b***", "axxb", 0, TRUE},
      {"*", "", 0, TRUE},
      {"", "", 0, TRUE},
      {"", "a", 0, FALSE},
      {"a*b*c", "abxbc", 0, TRUE},
      {"a*b*c", "abxbd", 0, FALSE},
      {"abc", "a?c", 0, FALSE},
      {"abc", "a?c", 2, TRUE},
      {"abcdef", "ab*", 2, TRUE},
      {"ab*", "ab*", 0, TRUE},
  };
  for (const Case& c : cases) {
    int length = -1;
    EXPECT_EQ(WildcardMatch(c.pattern, c.text, c.flags, &length), c.match) << c.pattern << " / " << c.text;
    EXPECT_EQ(length, c.match ? static_cast<int>(std::strlen(c.text)) : 0);
  }

  struct ListCase {
    const char* list;
    const char* text;
    BOOL match;
  };
  // An entry with '-' shuts texts out: "*.txt,-a*" refuses "abc" but passes "bcd", which neither
  // entry matches, while "x,y" refuses the unmatched "w". In "-a*,*.txt" the exclusion holds for
  // "a.txt" although the later entry fits. A null list lets the text pass, and quotes keep a comma
  // inside an entry.
  const ListCase lists[] = {
      {"*.txt,-a*", "bcd", TRUE},    {"*.txt,-a*", "abc", FALSE}, {"*.txt,-a*", "x.txt", TRUE},
      {"-a*,*.txt", "a.txt", FALSE}, {"x, y ,z", "y", TRUE},      {"x,y", "w", FALSE},
      {nullptr, "any", TRUE},        {"*", "any", TRUE},          {" \"a,b\" , c", "a,b", TRUE},
      {"-b*", "abc", TRUE},          {"*.TXT", "a.txt", TRUE},
  };
  for (const ListCase& c : lists) EXPECT_EQ(MatchPatternList(c.list, c.text, 0), c.match) << c.list << " / " << c.text;
  EXPECT_FALSE(MatchPatternList("*.TXT", "a.txt", 1));
}

// On texts without wildcards both matchers (pattern-only and two-sided) must agree.
TEST(Wildcards, BothMatchersAgreeOnPlainTexts) {
  // The fixed seed repeats the same trials on every run. Patterns run to 6 characters and texts to
  // 7, empty ones included.
  std::mt19937 rng(3);
  const char alphabet[] = "ab*?";
  for (int trial = 0; trial < 20000; ++trial) {
    std::string pattern, text;
    for (int i = rng() % 7; i > 0; --i) pattern += alphabet[rng() % 4];
    for (int i = rng() % 8; i > 0; --i) text += "abAB"[rng() % 4];
    ASSERT_EQ(WildcardMatch(pattern.c_str(), text.c_str(), 0, nullptr),
              WildcardMatch(pattern.c_str(), text.c_str(), 2, nullptr))
        << pattern << " / " << text;
  }
  // The star has to cover over a million characters, so a matcher that recursed once for each
  // would need a stack just as deep.
  std::string longText(1 << 20, 'x');
  longText += ".log";
  EXPECT_TRUE(WildcardMatch("*x?log", longText.c_str(), 0, nullptr));
  EXPECT_FALSE(WildcardMatch("*.txt", longText.c_str(), 0, nullptr));
}

TEST(NumberParsers, PairsSizesAddresses) {
  int pair[2] = {9, 9};
  const char* t = "10,-20,30";
  // Offset 7 is the '3' behind the second comma, where the next pair would start. With nothing
  // after the pair the result is null, yet both numbers are stored, so null alone does not mean a
  // failed parse.
  EXPECT_EQ(ParseIntCommaList(t, pair), t + 7);
  EXPECT_EQ(pair[0], 10);
  EXPECT_EQ(pair[1], -20);
  EXPECT_EQ(ParseIntCommaList("4,5", pair), nullptr);
  EXPECT_EQ(pair[1], 5);
  EXPECT_EQ(ParseIntCommaList("4", pair), nullptr);
  EXPECT_EQ(ParseIntCommaList("", pair), nullptr);
  EXPECT_EQ(pair[0], 0);

  EXPECT_EQ(ParseSizeValue("50%", 300), 150);
  EXPECT_EQ(ParseSizeValue("-50%", 300), 0);
  EXPECT_EQ(ParseSizeValue("12", 300), 12);
  EXPECT_EQ(ParseSizeValue("33%", 0), 0);
  // A tenth-part remainder is lost: 33% of 10 is 3.3 and gives 3.
  EXPECT_EQ(ParseSizeValue("33%", 10), 3);

  struct Case {
    const char* text;
    DWORD address;
    BOOL isText;
  };
  const std::string tooLong = "1.2.3.4" + std::string(61, ' ');
  const Case cases[] = {
      {"10.0.0.1", 0x0100000A, TRUE},
      {"192.168.1.254", 0xFE01A8C0, TRUE},
      {"1.2.3", 0, FALSE},
      {"256.1.1.1", 0, FALSE},
      {"1.2.3.4.5", 0, FALSE},
      {"1..3.4", 0, FALSE},
      {"1.2.3.", 0, FALSE},
      {"-1.2.3.4", 0, FALSE},
      {"1x.2.3.4", 0, FALSE},
      {"0001.2.3.4", 0x04030201, FALSE},
      {"192.1.061.0610790107906", 0, FALSE},  // a run of digits longer than any int
      {tooLong.c_str(), 0, FALSE},
      {"", 0, FALSE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDottedIPv4(c.text), c.address) << c.text;
    EXPECT_EQ(IsIPv4Text(c.text), c.isText) << c.text;
  }
  EXPECT_EQ(IsDottedIPv4(nullptr), 0u);
}

TEST(StrGetLineAt, LineAroundPosition) {
  const char* text = "first\r\n  second line \nthird";
  char* line = nullptr;
  // "first" and its line break take 7 characters, so offset 12 lies inside "second", and the line
  // is found by looking both ways from there. Flag 1 also strips the blanks at both ends. Each
  // call stores a new block in line, so the old one is freed first.
  ASSERT_TRUE(StrGetLineAt(text + 12, text, &line, 0));
  EXPECT_STREQ(line, "  second line ");
  HeapFreeExt(line);
  ASSERT_TRUE(StrGetLineAt(text + 12, text, &line, 1));
  EXPECT_STREQ(line, "second line");
  HeapFreeExt(line);
  ASSERT_TRUE(StrGetLineAt(text + 2, text, &line, 0));
  EXPECT_STREQ(line, "first");
  HeapFreeExt(line);
  EXPECT_FALSE(StrGetLineAt(nullptr, text, &line, 0));
}

}  // namespace
