// Small shared helpers: durations, grouped numbers, percentages, file times, CRAM-MD5, path bases
// and the log seam.
#include "base/helpers.h"

#include <gtest/gtest.h>
#include <platform/windowing.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/listvalues.h"

namespace {

// Parts that are zero are left out, even in the middle: 3601 seconds is one hour, no minutes and
// one second, giving "01 hr 01 seg". Zero seconds leave an empty text and return FALSE.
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
  // Results are cut, not rounded: 1 of 3 is 33.3 and gives 33, and 9 percent of 50 is 4.5 and
  // gives 4. Negative input counts as 0.
  EXPECT_EQ(PercentRatio(1, 3), 33u);
  EXPECT_EQ(PercentRatio(0, 3), 0u);
  EXPECT_EQ(PercentRatio(-1, 3), 0u);
  EXPECT_EQ(PercentOf(50, 9), 4u);
  EXPECT_EQ(PercentOf(50, 0), 0u);
  EXPECT_FALSE(IsValidHandleValue(nullptr));
  EXPECT_FALSE(IsValidHandleValue(INVALID_HANDLE_VALUE));
  // Only the value is judged; 4 passes without being an open handle.
  EXPECT_TRUE(IsValidHandleValue(reinterpret_cast<HANDLE>(4)));
}

TEST(Helpers, FileTimes) {
  char out[32];
  FILETIME zero{0, 0};
  FileTimeToText(FALSE, &zero, out);
  EXPECT_STREQ(out, "00/00/0000 00:00:00");
  // A real date, about 199 years after the FILETIME epoch of 1601, yet it is written as zeros just
  // like an empty time.
  FILETIME year1800{0xD6534000u, 0x00DF1A8Cu};
  FileTimeToText(FALSE, &year1800, out);
  EXPECT_STREQ(out, "00/00/0000 00:00:00");
  // 2024-03-05 06:07:08 UTC.
  const ULONGLONG value = 133540924280000000ull;
  // FILETIME holds the 64-bit count of 100 ns units as two halves, low half first.
  FILETIME time{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  FileTimeToText(FALSE, &time, out);
  // The month comes before the day: this is 5 March.
  EXPECT_STREQ(out, "03/05/2024 06:07:08");
}

TEST(Helpers, CramMd5AnswerOfRfc2195) {
  char challenge[] = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+";
  // The arguments are password, challenge and user. The challenge is decoded from Base64 and
  // hashed with HMAC-MD5 under the password; the answer is the Base64 of the user name, a space
  // and the 32 hexadecimal digits.
  char* answer = SMTPCramMD5Response("tanstaaftanstaaf", challenge, "tim");
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
  HeapFreeExt(answer);
}

// The result ends just after the last separator of either kind, and separators are made uniform:
// backslashes for a drive path, forward slashes for a URL. Text without a separator has no base
// and returns FALSE.
TEST(Helpers, PathBases) {
  WCHAR out[MAX_PATH];
  ASSERT_TRUE(GetPathBaseW(u"C:\\apps/demo\\index.html", out));
  EXPECT_EQ(std::u16string(out), u"C:\\apps\\demo\\");
  ASSERT_TRUE(GetPathBaseW(u"http://host/a\\b.html", out));
  EXPECT_EQ(std::u16string(out), u"http://host/a/");
  EXPECT_FALSE(GetPathBaseW(u"plain", out));
}

// The sink is a plain function with no context argument, so it finds its string through this
// global, which must be set before the sink is installed.
std::string* g_lines = nullptr;
void Sink(const char* line) {
  *g_lines += line;
}

TEST(Helpers, LogSeamKeepsTheText) {
  std::string lines;
  g_lines = &lines;
  // No sink is installed yet, so this line must not appear in the result.
  ZELTraceText("dropped %d", 1);
  SetZELTraceSink(Sink);
  ZELTraceText("ZELKillTimer: [FAILED] Id: %08X", 0xABCu);
  // Removed before the local string dies, or a later trace would write through a dangling pointer.
  SetZELTraceSink(nullptr);
  EXPECT_EQ(lines, "ZELKillTimer: [FAILED] Id: 00000ABC");
}

TEST(Helpers, DictionaryTextsReplace) {
  Dictionary dictionary{};
  EXPECT_TRUE(DictionarySetText(&dictionary, "log.level", "1"));
  EXPECT_TRUE(DictionarySetText(&dictionary, "log.level", "2"));
  // The dotted key is looked up by its two parts, "log" and "level". The second set replaces the
  // first, so the count stays 1.
  EXPECT_STREQ(DictionaryGetValue(&dictionary, "log", "level", nullptr, nullptr), "2");
  EXPECT_EQ(LockedListGetCount(dictionary.list), 1);
  LockedListClear(dictionary.list, FALSE);
  LLDelete(dictionary.list);
}

TEST(Helpers, KeyEventsReachTheFocusWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "KeyEventWindow";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "KeyEventWindow", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  // Key events go to the window with the focus; without these two calls nothing would be queued
  // for this one.
  SetForegroundWindow(window);
  SetFocus(window);
  SendKeyEvent(TRUE, 0x25);  // left arrow: an extended key
  SendKeyEvent(FALSE, 'A');
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, window, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(msg.wParam, 0x25u);
  // Bits 16 to 23 hold the scan code and bit 24 the extended flag, so nine bits are kept: 0x100 +
  // 0x4B = 0x14B. The check for 'A' keeps only the eight scan code bits.
  EXPECT_EQ((msg.lParam >> 16) & 0x1FF, 0x14B);  // scan code 0x4B, extended
  ASSERT_TRUE(PeekMessageA(&msg, window, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYUP));
  EXPECT_EQ((msg.lParam >> 16) & 0xFF, 0x1E);
  EXPECT_TRUE(DetachWindowThreadInput(window, nullptr));
  DestroyWindow(window);
}

// Whether a path (with the system's separators) exists, asked of the file system directly.
std::string Native(std::string path) {
  // The helpers take backslashes, but fopen and access on the host know only "/" as a separator.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool Exists(const std::string& path) {
  return access(Native(path).c_str(), F_OK) == 0;
}

TEST(Helpers, FolderTreesCopyMatchingFiles) {
  char base[] = "/tmp/zelcc-copytree-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string root = base;
  ASSERT_TRUE(CreateDirectoryPath((root + "\\from\\sub").c_str()));
  // One file matches, one has another extension, one lies in a subfolder, and one matches "*.txt"
  // but is hidden by its leading dot and must be skipped.
  for (const char* name : {"\\from\\a.txt", "\\from\\b.bin", "\\from\\sub\\c.txt", "\\from\\.hidden.txt"}) {
    FILE* f = std::fopen(Native(root + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
  }
  const std::string from = root + "\\from";
  EXPECT_TRUE(CopyFolderTree(from.c_str(), (root + "\\flat").c_str(), "*.txt", 0, 0));
  EXPECT_TRUE(Exists(root + "\\flat\\a.txt"));
  EXPECT_FALSE(Exists(root + "\\flat\\b.bin"));
  EXPECT_FALSE(Exists(root + "\\flat\\.hidden.txt"));
  EXPECT_FALSE(Exists(root + "\\flat\\sub"));
  // Only the last argument differs from the call above: 1 takes subfolders along, 0 stays in the
  // top folder.
  EXPECT_TRUE(CopyFolderTree(from.c_str(), (root + "\\deep").c_str(), "*.txt", 0, 1));
  EXPECT_TRUE(Exists(root + "\\deep\\sub\\c.txt"));
  EXPECT_FALSE(CopyFolderTree("", (root + "\\x").c_str(), "*", 0, 0));
  std::filesystem::remove_all(root);
}

}  // namespace
