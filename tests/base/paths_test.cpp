/*
 * Feeds fixed inputs to the path and URL normalisers, the local and web tests, the wide file-URL
 * conversions and a set of small text and byte helpers, and compares the results with literal
 * values. The path tests are tables: a loop runs the functions over the rows and SCOPED_TRACE
 * names the failing input. The narrow normalisers edit a char buffer in place or return a heap
 * copy the caller frees, while the wide conversions rewrite a std::u16string.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "base/fileext.h"
#include "base/heap.h"
#include "logcapture.h"

namespace {

// Each path goes through the in-place normalisers in a buffer with room to grow.
TEST(PathForms, NormaliseAsATable) {
  struct Case {
    const char* input;
    BOOL smartResult;  // SmartNormalizePath: 1 only for the URL form
    const char* smart;
    const char* copy;  // SmartNormalizePathCopy (canonicalised)
  } const cases[] = {
      {"file:///C:/a%20b/c.txt", FALSE, "C:\\a b\\c.txt", "C:\\a b\\c.txt"},
      {"FILE://server/share/x", FALSE, "\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"file:///C|/x", FALSE, "C|\\x", "C|\\x"},
      {"zel:C:\\dir\\..\\f.txt", FALSE, "C:\\dir\\..\\f.txt", "C:\\f.txt"},
      {"ZEL://host/page.html", FALSE, "\\\\host\\page.html", "\\\\host\\page.html"},
      {"C:/a/./b", FALSE, "C:\\a\\.\\b", "C:\\a\\b"},
      {"http://host/a\\b", TRUE, "http://host/a/b", "http://host/a/b"},
      {"www.example.com", TRUE, "www.example.com", "www.example.com"},
      {"relative\\name", FALSE, "relative\\name", "relative\\name"},
      {"file:///C:/q%3F?x=%20", FALSE, "C:\\q??x=%20", "C:\\q??x=%20"},  // the query stays escaped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    char buffer[300] = {};
    strcpy(buffer, c.input);
    // The in-place form keeps dot segments and the copy resolves them: "zel:C:\dir\..\f.txt"
    // becomes "C:\dir\..\f.txt" here but "C:\f.txt" in the copy below.
    EXPECT_EQ(c.smartResult, SmartNormalizePath(buffer));
    EXPECT_STREQ(c.smart, buffer);
    char* copy = SmartNormalizePathCopy(c.input);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ(c.copy, copy);
    HeapFreeExt(copy);
  }
  LogCapture capture;
  char empty[8] = {};
  EXPECT_FALSE(SmartNormalizePath(empty));
  // Comparing the whole list demands exactly one line, so a second message would fail too.
  EXPECT_EQ(std::vector<std::string>{"SmartNormalizePath: Path Is Empty"}, capture.Lines());
}

TEST(PathForms, LocalAndWebTests) {
  struct Case {
    const char* path;
    BOOL local, web;
  } const cases[] = {
      {"\\\\server\\share", TRUE, FALSE},
      {"zel:\\\\server\\share", TRUE, FALSE},
      {"//server/x", TRUE, TRUE},
      {"C:\\x", TRUE, FALSE},
      {"file:x", TRUE, FALSE},
      {"FILE:x", TRUE, FALSE},
      {"C", FALSE, FALSE},
      {"ab:c", FALSE, FALSE},
      {"http://a", FALSE, TRUE},
      {"zel://host/x", TRUE, TRUE},
      {"zel:C:\\x", TRUE, FALSE},
      {"", FALSE, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.local, IsLocalPath(c.path));
    EXPECT_EQ(c.web, IsWebURL(c.path));
  }
  // Equal once the prefixes go, slashes are turned, ".." is folded and case is ignored: both sides
  // come down to c:\a\c.
  EXPECT_TRUE(IsSamePathExt("zel:C:\\A\\b\\..\\c", "file:///c:/a/c"));
  EXPECT_TRUE(IsSamePathExt("", nullptr));
  EXPECT_FALSE(IsSamePathExt("C:\\a", ""));
}

// The wide forms: zone tests, the "zel:" prefix and the file-URL conversions in both directions.
TEST(PathForms, WideFileUrls) {
  struct Case {
    const char16_t* input;
    BOOL toPath;  // FileUrlToPath
    const char16_t* path;
    // 0 when the URL was made, 1 when the text is no local path; even then slashes may turn, as
    // "relative\name" gives "relative/name".
    DWORD toUrl;  // PathToFileUrl
    const char16_t* url;
  } const cases[] = {
      {u"file:///C:/a%20b/c.txt", TRUE, u"C:\\a b\\c.txt", 0, u"file://C:\\a b\\c.txt"},
      {u"FILE://server/share/x", TRUE, u"\\\\server\\share\\x", 0, u"file://\\\\server\\share\\x"},
      {u"file:///C|/x", TRUE, u"C|\\x", 1, u"C|\\x"},  // "C|" is no drive for the local test
      {u"file:", TRUE, u"\\\\", 0, u"file://\\\\"},
      {u"C:/dir/f.txt", TRUE, u"C:\\dir\\f.txt", 0, u"file://C:\\dir\\f.txt"},
      {u"//host/a%20b", TRUE, u"\\\\host\\a%20b", 0, u"file://\\\\host\\a%20b"},  // only "file:" is unescaped
      {u"relative\\name", FALSE, u"relative\\name", 1, u"relative/name"},
      {u"http://host/x", FALSE, u"http://host/x", 1, u"http://host/x"},
      {u"", FALSE, u"", 1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input, c.input + std::char_traits<char16_t>::length(c.input)));
    // Each conversion gets its own copy, so PathToFileUrl starts from the raw input and not from
    // what FileUrlToPath left.
    std::u16string path = c.input, url = c.input;
    EXPECT_EQ(c.toPath, FileUrlToPath(&path));
    EXPECT_TRUE(path == c.path) << c.toPath;
    EXPECT_EQ(c.toUrl, PathToFileUrl(&url));
    EXPECT_TRUE(url == c.url) << c.toUrl;
  }
  EXPECT_FALSE(FileUrlToPath(nullptr));

  EXPECT_TRUE(ZELIsLocalPath(u"ZEL:c:\\x"));
  EXPECT_FALSE(ZELIsLocalPath(u"ab:c"));
  EXPECT_TRUE(ZELIsWebURL(u"zel:www.example.com"));
  EXPECT_FALSE(ZELIsWebURL(nullptr));
  // An array and not a literal, because the prefix is cut out in place; the second call then finds
  // nothing to strip and returns false.
  WCHAR url[] = u"Zel:page.html";
  EXPECT_TRUE(StripZelPrefix(url));
  EXPECT_EQ(std::u16string(u"page.html"), url);
  EXPECT_FALSE(StripZelPrefix(url));
  EXPECT_FALSE(StripZelPrefix(nullptr));
}

TEST(SmallTexts, EditsPatternsAndSigns) {
  char text[] = "a\rb\nc";
  EXPECT_STREQ("abc", StrEraseChars(text, "\r\n"));
  std::string s = "%id%-%id%";
  StringReplaceAll(s, "%id%", "42");
  EXPECT_EQ("42-42", s);
  s = "aXa";
  StringReplaceAll(s, "a", "aa");  // a replacement holding the find text does not loop
  EXPECT_EQ("aaXaa", s);

  // A pattern without a host has to fill the whole user part after "sip:", up to "@" or the end,
  // so "alice" and "alicex" do not match each other in either direction.
  const UserPattern alice = MakeUserPattern("alice");
  EXPECT_TRUE(UserPatternMatch(alice, "sip:alice@host"));
  EXPECT_TRUE(UserPatternMatch(alice, "sip:alice"));
  EXPECT_FALSE(UserPatternMatch(MakeUserPattern("alicex"), "sip:alice@host"));
  EXPECT_FALSE(UserPatternMatch(alice, "sip:alicex@host"));
  const UserPattern full = MakeUserPattern("bob@x");
  EXPECT_TRUE(UserPatternMatch(full, "bob@x"));
  EXPECT_FALSE(UserPatternMatch(full, "sip:bob@x"));
  const std::vector<std::string> table = {"sip:carol@h", "sip:alice@h"};
  EXPECT_STREQ("sip:alice@h", UserPatternFind(table, alice));

  // Values near zero count as no sign: 0.0004 gives 0, while 0.001 is already outside the zone and
  // gives 1.
  EXPECT_EQ(0, SignWithDeadZone(0.0004));
  EXPECT_EQ(-1, SignWithDeadZone(-0.002));
  EXPECT_EQ(1, SignWithDeadZone(0.001));

  // The first of four bytes is the most significant: FF 00 00 10 makes 0xFF000010.
  const BYTE bytes[8] = {1, 2, 3, 4, 0xFF, 0, 0, 0x10};
  DWORD pair[2];
  LoadBigEndianPair(bytes, pair);
  EXPECT_EQ(0x01020304u, pair[0]);
  EXPECT_EQ(0xFF000010u, pair[1]);
  WCHAR hex[512];
  HexTextW(hex, 0xBEEF);
  EXPECT_EQ(std::u16string(u"beef"), std::u16string(hex));

  std::map<std::string, int> map = {{"Alpha", 1}, {"beta", 2}};
  EXPECT_EQ(2, MapFindNoCase(map, "BETA")->second);
  EXPECT_EQ(map.end(), MapFindNoCase(map, "gamma"));
}

}  // namespace
