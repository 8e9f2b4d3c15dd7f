// Text helpers of the script functions and pre-processors: comma-separated fields, byte-order
// marks, dots in names and appended words.
#include "base/texthelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(TextHelpers, CommaSeparatedFields) {
  struct Case {
    const char* text;
    size_t capacity;
    const char* field;
    const char* rest;  // where the field ended; null at the end of the text
  } cases[] = {
      {"plain,next", 64, "plain", ",next"},
      {"\"say \"\"hi\"\"\",x", 64, "say \"hi\"", ",x"},           // doubled quotes stand for one
      {"\"a,b\r\nc\";d", 64, "a,b\r\nc", ";d"},                    // literal inside quotes (delimiter ';')
      {"line\r\nnext", 64, "line", "\r\nnext"},                    // a line end ends a bare field
      {"last", 64, "last", nullptr},
      {"", 64, "", nullptr},
      {"\"open", 64, "open", nullptr},                             // an unclosed quote runs to the end
      {"truncated,x", 5, "trun", ",x"},                            // bounded, and the scan goes on
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    const char delimiter = std::strchr(c.text, ';') ? ';' : ',';
    const char* end = ParseCsvField(out, c.text, delimiter, c.capacity);
    EXPECT_STREQ(c.field, out) << c.text;
    if (c.rest) {
      ASSERT_NE(nullptr, end) << c.text;
      EXPECT_STREQ(c.rest, end) << c.text;
    } else {
      EXPECT_EQ(nullptr, end) << c.text;
    }
  }
}

TEST(TextHelpers, ByteOrderMarks) {
  struct Case {
    std::string bytes;
    DWORD mark;
  } cases[] = {
      {"\xEF\xBB\xBFx", 2}, {"\xFE\xFF", 8}, {"\xFF\xFE\x41", 4}, {"\xEF\xBB", 0}, {"ab", 0}, {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.mark, DetectTextBOM(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size())) << c.bytes;
  EXPECT_EQ(0u, DetectTextBOM(nullptr, 3));
}

TEST(TextHelpers, DotsAndWords) {
  const char* name = "a.b.c";
  EXPECT_EQ(name + 1, StrFindNthDot(name, 1));
  EXPECT_EQ(name + 3, StrFindNthDot(name, 2));
  for (int n : {0, -1, 3}) EXPECT_EQ(nullptr, StrFindNthDot(name, n)) << n;

  char text[12] = "";
  EXPECT_TRUE(AppendWord(text, sizeof text, "one"));
  EXPECT_TRUE(AppendWord(text, sizeof text, "two"));
  EXPECT_STREQ("one two", text);
  std::strcpy(text, "end ");
  EXPECT_TRUE(AppendWord(text, sizeof text, "x"));
  EXPECT_STREQ("end x", text);
  EXPECT_FALSE(AppendWord(text, sizeof text, "toolong"));  // "end x toolong" needs 14 bytes
  EXPECT_STREQ("end x", text);
}

TEST(TextHelpers, QuotedParametersAndTags) {
  struct Case {
    const char* name;
    const char* text;
    BOOL found;
    const char* value;
  } const cases[] = {
      {"port=", "host=a port=5060 x", TRUE, "5060"},
      {"port=", "note='port=1' port=2;rest", TRUE, "2"},  // the quoted one is not the name
      {"id=", "id=\"a b,c\",next", TRUE, "\"a b,c\""},    // separators inside quotes belong to the value
      {"id=", "x=\"id=1\"", FALSE, ""},
      {"end=", "end=", TRUE, ""},
  };
  for (const Case& c : cases) {
    std::string value = "stale";
    EXPECT_EQ(c.found, ExtractParameterAfter(c.name, c.text, &value)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
  }

  const char* page = "<p>text about body</p>< \tBODY class=x>";
  EXPECT_EQ(std::strstr(page, "< "), FindTagStart(page, "body"));  // the first "body" has no "<" before it
  EXPECT_EQ(nullptr, FindTagStart("body <x body", "body"));
  EXPECT_EQ(nullptr, FindTagStart(page, ""));
}

TEST(TextHelpers, WideCopiesNamesAndPaths) {
  WCHAR buffer[kWideCopySize + 4];
  std::u16string shortText(511, u'a'), longText(600, u'b');
  EXPECT_EQ(S_OK, WideCopy512(shortText.c_str(), buffer));
  EXPECT_EQ(shortText, buffer);
  buffer[kWideCopySize] = u'z';
  EXPECT_EQ(static_cast<HRESULT>(0x8007007A), WideCopy512(longText.c_str(), buffer));
  EXPECT_EQ(std::u16string(511, u'b'), buffer);
  EXPECT_EQ(u'z', buffer[kWideCopySize]);  // nothing written past the 512 characters

  for (auto [text, expected] : {std::pair<const char*, BOOL>{"a.b.c", TRUE}, {"a.-b", FALSE}, {nullptr, TRUE}})
    EXPECT_EQ(expected, HasNoDotDash(text)) << (text ? text : "null");

  struct Case {
    const char* path;
    BOOL valid;
  } const paths[] = {
      {"C:\\dir\\file.txt", TRUE}, {"\\\\server\\share\\f", TRUE},
      {"C:\\a:b", FALSE},          {"C:\\a*.txt", FALSE},
      {"C:\\a?", FALSE},           {"C:\\\"a\"", FALSE},
      {"C:\\a<b>", FALSE},         {"C:\\a|b", FALSE},
      {"relative.txt", FALSE},     {"", FALSE},
      // "zel:" and "file:" forms: the drive-colon rule holds behind the scheme and its slashes.
      {"zel:\\\\server\\share", TRUE}, {"file:///C:/dir/a.txt", TRUE},
      {"file:///C:/a:b", FALSE},       {"zel:C:\\a:b", FALSE},
  };
  for (const Case& c : paths) EXPECT_EQ(c.valid, IsValidFilePath(c.path)) << c.path;
}

TEST(TextHelpers, DevicePathsLoseReferenceAndClass) {
  struct Case {
    const char* path;
    const char* prepared;
  } const cases[] = {
      {"\\\\?\\usb#vid_1&pid_2#5&1a#{a5dcbf10-6530-11d2-901f-00c04fb951ed}\\ref", "\\\\?\\usb#vid_1&pid_2#5&1a"},
      {"USB\\VID_1&PID_2\\5&1A#{guid}", "USB\\VID_1&PID_2\\5&1A"},  // no backslash after the "#": not cut
      {"USB#VID_1#{guid}", "USB#VID_1"},
      {"C:\\dir\\file", "C:\\dir"},  // no "#": cut at the last backslash
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    char text[128];
    std::strcpy(text, c.path);
    EXPECT_STREQ(c.prepared, PathMacroPrepare(text)) << c.path;
  }
}

}  // namespace
