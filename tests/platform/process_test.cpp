#include <gtest/gtest.h>
#include <platform/process.h>
#include <platform/sanitizers.h>
#include <platform/text.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Environment, SetGetAndCaseInsensitiveLookup) {
  ASSERT_TRUE(SetEnvironmentVariableA("ZELCC_TEST_VALUE", "forty-two"));
  char buffer[64];
  EXPECT_EQ(GetEnvironmentVariableA("ZELCC_TEST_VALUE", buffer, sizeof buffer), 9u);
  EXPECT_STREQ(buffer, "forty-two");
  EXPECT_EQ(GetEnvironmentVariableA("zelcc_test_value", buffer, sizeof buffer), 9u);
  EXPECT_EQ(GetEnvironmentVariableA("ZELCC_TEST_VALUE", buffer, 4), 10u) << "too small: the size needed";
  EXPECT_TRUE(SetEnvironmentVariableA("ZELCC_TEST_VALUE", nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("ZELCC_TEST_VALUE", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
}

TEST(Environment, ExpandKeepsUnknownAndUnterminatedReferences) {
  SetEnvironmentVariableA("ZELCC_TEST_HOME", "C:\\Users\\zel");
  struct Case {
    const char* source;
    const char* expanded;
  } cases[] = {
      {"%ZELCC_TEST_HOME%\\app", "C:\\Users\\zel\\app"},
      {"%ZELCC_TEST_UNKNOWN%\\app", "%ZELCC_TEST_UNKNOWN%\\app"},
      {"50%ZELCC_TEST_HOME", "50%ZELCC_TEST_HOME"},
      {"%ZELCC_TEST_UNKNOWN%ZELCC_TEST_HOME%", "%ZELCC_TEST_UNKNOWN%ZELCC_TEST_HOME%"},
      {"100%% sure", "100%% sure"},
  };
  for (const Case& c : cases) {
    char out[128];
    const DWORD needed = ExpandEnvironmentStringsA(c.source, out, sizeof out);
    EXPECT_STREQ(out, c.expanded) << c.source;
    EXPECT_EQ(needed, std::strlen(c.expanded) + 1) << c.source;
  }
  char tiny[4];
  EXPECT_EQ(ExpandEnvironmentStringsA("%ZELCC_TEST_HOME%", tiny, sizeof tiny), 13u);
  WCHAR wide[64];
  ExpandEnvironmentStringsW(u"[%ZELCC_TEST_HOME%]", wide, 64);
  EXPECT_EQ(std::u16string(wide), u"[C:\\Users\\zel]");
  SetEnvironmentVariableA("ZELCC_TEST_HOME", nullptr);
}

TEST(Process, CommandLineIsQuotedAsThePlatformSplitsIt) {
  const char* argv[] = {"/opt/zel cc/zelcc", "plain", "two words", "say \"hi\"", "trail\\", ""};
  SetProcessCommandLine(6, argv);
  EXPECT_STREQ(GetCommandLineA(), "\"/opt/zel cc/zelcc\" plain \"two words\" \"say \\\"hi\\\"\" trail\\ \"\"");
  EXPECT_EQ(std::u16string(GetCommandLineW()).size(), std::strlen(GetCommandLineA()));
}

TEST(Process, ModuleFileNameUsesBackslashesAndTruncates) {
  char path[1024];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(path).find('/'), std::string::npos);
  EXPECT_EQ(path[0], '\\');
  EXPECT_NE(std::string(path).find("test_platform"), std::string::npos);
  char small[5];
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), small, sizeof small), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[4], '\0');
  WCHAR wide[1024];
  EXPECT_EQ(GetModuleFileNameW(nullptr, wide, 1024), n);
}

TEST(Process, DebugOutputKeepsTheLastError) {
  SetLastError(ERROR_ACCESS_DENIED);
  testing::internal::CaptureStderr();
  OutputDebugStringA("debug line\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "debug line\n");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Process, ExitProcessEndsWithItsCode) {
  // A process of its own: under the leak checker ExitProcess looks for leaks, and a copy of a
  // process that earlier tests left threads in holds blocks only those threads pointed to.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitProcess(3), testing::ExitedWithCode(3), "");
}

#if defined(ZELCC_LEAK_CHECKED)
// Blocks nothing points to any more (no copy of an address left in this frame's registers).
[[gnu::noinline]] void Lose(size_t blocks) {
  for (size_t i = 0; i < blocks; ++i) {
    void* volatile block = std::malloc(77);
    block = nullptr;
    (void)block;
  }
}

// A program that ends through ExitProcess, as the page's ZELCCExit ends it, is checked for leaks:
// the quick exit skips the check that exit() runs.
TEST(Process, ExitProcessReportsWhatLeaked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process of its own: only this test's leaks
  EXPECT_EXIT(
      {
        Lose(64);
        ExitProcess(0);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "detected memory leaks");
  EXPECT_EXIT(ExitProcess(0), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
