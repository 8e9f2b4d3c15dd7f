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

}  // namespace
