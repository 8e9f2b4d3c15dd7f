// Small shared helpers: durations, grouped numbers, percentages, file times, CRAM-MD5, path bases
// and the log seam.
#include "base/helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/heap.h"

namespace {

TEST(Helpers, DurationTexts) {
  const struct {
    DWORD seconds;
    const char* text;
  } cases[] = {{3600, "01 hr"},        {61, "01 min 01 seg"},  {0, ""},         {3661, "01 hr 01 min 01 seg"},
               {3660, "01 hr 01 min"}, {3601, "01 hr 01 seg"}, {120, "02 min"}, {7, "07 seg"}};
  for (const auto& c : cases) {
    char out[64];
    EXPECT_EQ(DurationText(c.seconds, out), c.text[0] ? TRUE : FALSE);
    EXPECT_STREQ(out, c.text) << c.seconds;
  }
}

TEST(Helpers, NumbersAndPercentages) {
  char out[64];
  FormatGroupedNumber(1234567, out);
  EXPECT_STREQ(out, "1.234.567");
  FormatGroupedNumber(999, out);
  EXPECT_STREQ(out, "999");
  FormatGroupedNumber(-1000, out);
  EXPECT_STREQ(out, "-1.000");
  EXPECT_EQ(PercentRatio(1, 3), 33u);
  EXPECT_EQ(PercentRatio(0, 3), 0u);
  EXPECT_EQ(PercentRatio(-1, 3), 0u);
  EXPECT_EQ(PercentOf(50, 9), 4u);
  EXPECT_EQ(PercentOf(50, 0), 0u);
  EXPECT_FALSE(IsValidHandleValue(nullptr));
  EXPECT_FALSE(IsValidHandleValue(INVALID_HANDLE_VALUE));
  EXPECT_TRUE(IsValidHandleValue(reinterpret_cast<HANDLE>(4)));
}

TEST(Helpers, FileTimes) {
  char out[32];
  FILETIME zero{0, 0};
  FileTimeToText(FALSE, &zero, out);
  EXPECT_STREQ(out, "00/00/0000 00:00:00");
  FILETIME year1800{0xD6534000u, 0x00DF1A8Cu};
  FileTimeToText(FALSE, &year1800, out);
  EXPECT_STREQ(out, "00/00/0000 00:00:00");
  // 2024-03-05 06:07:08 UTC.
  const ULONGLONG value = 133540924280000000ull;
  FILETIME time{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  FileTimeToText(FALSE, &time, out);
  EXPECT_STREQ(out, "03/05/2024 06:07:08");
}

TEST(Helpers, CramMd5AnswerOfRfc2195) {
  char challenge[] = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+";
  char* answer = SMTPCramMD5Response("tanstaaftanstaaf", challenge, "tim");
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
  HeapFreeExt(answer);
}

TEST(Helpers, PathBases) {
  WCHAR out[MAX_PATH];
  ASSERT_TRUE(GetPathBaseW(u"C:\\apps/demo\\index.html", out));
  EXPECT_EQ(std::u16string(out), u"C:\\apps\\demo\\");
  ASSERT_TRUE(GetPathBaseW(u"http://host/a\\b.html", out));
  EXPECT_EQ(std::u16string(out), u"http://host/a/");
  EXPECT_FALSE(GetPathBaseW(u"plain", out));
}

std::string* g_lines = nullptr;
void Sink(const char* line) {
  *g_lines += line;
}

TEST(Helpers, LogSeamKeepsTheText) {
  std::string lines;
  g_lines = &lines;
  ZELTraceText("dropped %d", 1);
  SetZELTraceSink(Sink);
  ZELTraceText("ZELKillTimer: [FAILED] Id: %08X", 0xABCu);
  SetZELTraceSink(nullptr);
  EXPECT_EQ(lines, "ZELKillTimer: [FAILED] Id: 00000ABC");
}

}  // namespace
