/*
 * Checks small helpers against fixed inputs: questions about paths and names, handle checks,
 * buffer copies, console lines, waiting with a message pump, dates as text and placeholder
 * windows. The path predicates run from one table, so each input goes through five checks. The
 * window test works on a list that can already hold entries, so it compares with the count found
 * at the start and not with zero.
 */
#include "package/helpers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/heap.h"
#include "base/paths.h"

namespace {

TEST(PathHelpers, Table) {
  struct {
    const char* path;
    bool web, gz, separator, validName, enabled;
  } cases[] = {
      {"zel://host/x", true, false, false, false, true}, {"zel:C:\\x", false, false, false, false, true},
      {"a.tar.gz", false, true, false, true, true},      {"noext", false, false, false, true, true},
      {"C:\\dir\\", false, false, true, false, true},    {"-hidden", false, false, false, true, false},
      {"name.-off", false, false, false, true, false},   {"HTTPS://x/a.GZ", true, true, false, false, true},
      {"a|b", false, false, false, false, true},
  };
  // !! folds any non-zero BOOL to true. In the table a dash at the start of the name or of the
  // extension (-hidden, name.-off) disables an entry whose name is still valid, and HTTPS and GZ
  // match in upper case.
  for (const auto& c : cases) {
    EXPECT_EQ(c.web, !!IsWebURL(c.path)) << c.path;
    EXPECT_EQ(c.gz, !!ZELHasExtension(c.path, "gz")) << c.path;
    EXPECT_EQ(c.separator, !!ZELEndsWithSeparator(c.path)) << c.path;
    EXPECT_EQ(c.validName, !!ZELIsValidFileName(c.path)) << c.path;
    EXPECT_EQ(c.enabled, !!ZELIsEnabledName(c.path)) << c.path;
  }
  char ext[261] = {};
  EXPECT_TRUE(ZELGetExtension("a.tar.gz", ext));
  EXPECT_STREQ("gz", ext);
  EXPECT_FALSE(ZELGetExtension("noext", ext));
  char path[] = "C:\\dir\\\\";
  EXPECT_TRUE(PathRemoveTrailingSlash(path));
  EXPECT_STREQ("C:\\dir\\", path) << "one separator at a time";
  // Only the value matters: null and INVALID_HANDLE_VALUE fail, while 8 passes without having been
  // opened.
  HANDLE handles[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(8)};
  EXPECT_FALSE(ZELIsValidHandle(&handles[0]));
  EXPECT_FALSE(ZELIsValidHandle(&handles[1]));
  EXPECT_TRUE(ZELIsValidHandle(&handles[2]));
  BYTE* copy = HeapDupBuffer(3, "abc");
  // Comparing 4 bytes after copying 3 checks for a zero byte behind the copy.
  EXPECT_EQ(0, std::memcmp(copy, "abc", 4));
  HeapFreeExt(copy);
}

TEST(ConsoleAndWaiting, LineFeedsAndQuit) {
  testing::internal::CaptureStdout();
  WriteConsoleLine("one");
  WriteConsoleLine("two\n");
  WriteConsoleLine("three\n\r");
  // A line feed is added only to one, which has none; text that already ends in a line feed, or in
  // a line feed and carriage return, stays as it is.
  EXPECT_EQ("one\ntwo\nthree\n\r", testing::internal::GetCapturedStdout());

  const DWORD start = GetTickCount();
  ZELWaitPumpingMessages(0);
  PostQuitMessage(7);
  ZELWaitPumpingMessages(30);
  EXPECT_LT(GetTickCount() - start, 1000u);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(static_cast<UINT>(WM_QUIT), message.message) << "the thread's own loop still sees the quit";
  EXPECT_EQ(7u, message.wParam);
}

TEST(DateText, FormsAndNever) {
  VARIANT v;
  // 2020-01-02 03:04:05 UTC
  const unsigned long long stamp = 132224078450000000ull;
  ASSERT_TRUE(VariantFromDateTime(&v, FALSE, static_cast<DWORD>(stamp), static_cast<DWORD>(stamp >> 32)));
  ASSERT_EQ(VT_BSTR, v.vt);
  EXPECT_EQ(u"01/02/2020 03:04:05", std::u16string(reinterpret_cast<const char16_t*>(v.bstrVal)));
  VariantClear(&v);
  ASSERT_TRUE(VariantFromDateTime(&v, TRUE, 0, 0));
  EXPECT_EQ(u"00/00/0000 00:00:00", std::u16string(reinterpret_cast<const char16_t*>(v.bstrVal)));
  VariantClear(&v);
  EXPECT_FALSE(VariantFromDateTime(nullptr, FALSE, 1, 1));
}

}  // namespace

TEST(PlaceholderWindow, ListedWhileItLives) {
  WNDCLASSEXA type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = DefWindowProcA;
  type.lpszClassName = "ZELCC Test Placeholder Parent";
  RegisterClassExA(&type);
  HWND parent = CreateWindowExA(0, type.lpszClassName, "", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, parent);
  LockedList* list = ZELPlaceholderWindowList();
  const LONG before = LockedListGetCount(list);

  HWND first = ZELCreatePlaceholderWindow(2000, parent);
  HWND second = ZELCreatePlaceholderWindow(2001, parent);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(parent, GetParent(first));
  EXPECT_EQ(2000, GetWindowLongPtrA(first, GWLP_ID));
  // WS_VISIBLE is in the mask but not in the expected value, so the window must start hidden.
  EXPECT_EQ(static_cast<LONG_PTR>(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
            GetWindowLongPtrA(first, GWL_STYLE) & (WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_VISIBLE));
  RECT size{};
  GetWindowRect(first, &size);
  EXPECT_EQ(0, size.right - size.left);
  EXPECT_EQ(reinterpret_cast<HANDLE>(1), GetPropA(first, "PAINTING::DEFAULT"));
  char text[8] = "x";
  EXPECT_EQ(0, GetWindowTextA(first, text, sizeof text));
  ASSERT_EQ(before + 2, LockedListGetCount(list));
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(first),
            reinterpret_cast<ULONG_PTR>(LockedListGetItem(list, before, FALSE)));  // appended in order

  // Destroying a placeholder (alone, or with its parent) takes it off the list.
  DestroyWindow(first);
  EXPECT_EQ(before + 1, LockedListGetCount(list));
  // Destroying the parent destroys its remaining child, second, which brings the count back to the
  // start.
  DestroyWindow(parent);
  EXPECT_EQ(before, LockedListGetCount(list));
  // A parent value that names no window must yield null.
  EXPECT_EQ(nullptr, ZELCreatePlaceholderWindow(2002, reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7777))));
}
