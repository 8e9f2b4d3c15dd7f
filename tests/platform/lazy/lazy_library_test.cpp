// Libraries of optional features are loaded by their first call, which reaches the library as if
// it had been linked: every argument register arrives, variadic calls and calls from several
// threads at once included.
#include <curl/curl.h>
#include <curl/mprintf.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "own_process.h"

namespace {

bool Loaded(const char* soname) {
  void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST(LazyLibrary, LoadsOnTheFirstCallWithEveryArgument) {
#if defined(ZELCC_LIBRARIES_LINKED)
  GTEST_SKIP() << "this build links the optional libraries at start (ZELCC_LAZY_LIBRARIES is off)";
#endif
  if (!lazytest::InAProcessOfItsOwn()) return;
  ASSERT_FALSE(Loaded("libcurl.so.4")) << "loaded before anything called it";
  // Six integer registers, a vector register and the stack, in a variadic call: the first call of
  // the function goes through the loader and must leave them all as the caller set them.
  char text[128];
  const int n = curl_msnprintf(text, sizeof text, "%d %d %d %d %.2f %s %ld %d", 1, 2, 3, 4, 2.5, "five", 6L, 7);
  EXPECT_STREQ(text, "1 2 3 4 2.50 five 6 7");
  EXPECT_EQ(n, static_cast<int>(std::string(text).size()));
  EXPECT_TRUE(Loaded("libcurl.so.4"));
}

TEST(LazyLibrary, FirstCallsFromManyThreadsAtOnce) {
  if (!lazytest::InAProcessOfItsOwn()) return;  // first calls only while the library is not loaded
  std::vector<std::thread> threads;
  std::vector<std::string> answers(8);
  for (size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&answers, i] { answers[i] = curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL); });
  for (std::thread& t : threads) t.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, "Unsupported protocol");
}

}  // namespace
