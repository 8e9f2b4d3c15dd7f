// The cookie jar through InternetSetCookieEx/InternetGetCookieEx (RFC 6265 rules), its life
// across processes and sessions, and the cookie entries of the URL cache.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/wininet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One $ZELCC_HOME for this process, set before the jar is first opened.
std::string g_home;
const bool kHome = [] {
  char folder[] = "/tmp/zelcc-cookies-XXXXXX";
  if (!mkdtemp(folder)) return false;
  g_home = folder;
  setenv("ZELCC_HOME", folder, 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_home, ignored);
  });
  return true;
}();

std::string Get(const std::string& url, DWORD flags = INTERNET_COOKIE_HTTPONLY, const char* name = nullptr) {
  DWORD size = 0;
  if (!InternetGetCookieExA(url.c_str(), name, nullptr, &size, flags, nullptr)) return "<none>";
  std::string text(size, '\0');
  if (!InternetGetCookieExA(url.c_str(), name, text.data(), &size, flags, nullptr)) return "<error>";
  text.resize(size - 1);
  return text;
}

DWORD Set(const std::string& url, const std::string& data, DWORD flags = INTERNET_COOKIE_HTTPONLY) {
  return InternetSetCookieExA(url.c_str(), nullptr, data.c_str(), flags, 0);
}

// Each case begins a browser session of its own: the session cookies an earlier case (or this one,
// in an earlier pass of a repeated run) set for the same hosts are gone.
class InternetCookies : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0)); }
};

TEST_F(InternetCookies, DomainPathSecureAndHttpOnlyRules) {
  struct Case {
    const char* setUrl;
    const char* cookie;
    const char* getUrl;
    DWORD getFlags;
    const char* expected;
  };
  // Each case uses its own host so that the cases do not see each other's cookies.
  const Case cases[] = {
      // Host-only cookies stay on their host.
      {"http://h1.example/", "a=1", "http://h1.example/x", INTERNET_COOKIE_HTTPONLY, "a=1"},
      {"http://h2.example/", "a=1", "http://sub.h2.example/", INTERNET_COOKIE_HTTPONLY, "<none>"},
      // A Domain attribute covers the subdomains, not look-alikes.
      {"http://www.d1.example/", "a=1; Domain=d1.example", "http://other.d1.example/", INTERNET_COOKIE_HTTPONLY, "a=1"},
      {"http://www.d2.example/", "a=1; Domain=.d2.example", "http://d2.example/", INTERNET_COOKIE_HTTPONLY, "a=1"},
      {"http://www.d3.example/", "a=1; Domain=d3.example", "http://notd3.example/", INTERNET_COOKIE_HTTPONLY, "<none>"},
      // A domain the host is not in, or a bare top-level name, is refused.
      {"http://www.d4.example/", "a=1; Domain=elsewhere.example", "http://elsewhere.example/", INTERNET_COOKIE_HTTPONLY,
       "<none>"},
      {"http://www.d5.example/", "a=1; Domain=example", "http://www.d5.example/", INTERNET_COOKIE_HTTPONLY, "<none>"},
      // Paths match on whole segments; the default path is the folder of the URL.
      {"http://p1.example/", "a=1; Path=/docs", "http://p1.example/docs/x", INTERNET_COOKIE_HTTPONLY, "a=1"},
      {"http://p2.example/", "a=1; Path=/docs", "http://p2.example/docsx", INTERNET_COOKIE_HTTPONLY, "<none>"},
      {"http://p3.example/a/b/page.htm", "a=1", "http://p3.example/a/b/other", INTERNET_COOKIE_HTTPONLY, "a=1"},
      {"http://p4.example/a/b/page.htm", "a=1", "http://p4.example/a/other", INTERNET_COOKIE_HTTPONLY, "<none>"},
      // Secure cookies go to https only.
      {"https://s1.example/", "a=1; Secure", "http://s1.example/", INTERNET_COOKIE_HTTPONLY, "<none>"},
      {"https://s2.example/", "a=1; Secure", "https://s2.example/", INTERNET_COOKIE_HTTPONLY, "a=1"},
      // HttpOnly cookies only with the flag.
      {"http://o1.example/", "a=1; HttpOnly", "http://o1.example/", 0, "<none>"},
      {"http://o2.example/", "a=1; HttpOnly", "http://o2.example/", INTERNET_COOKIE_HTTPONLY, "a=1"},
      // Expiry: a date in the past deletes at once; Max-Age wins over Expires.
      {"http://e1.example/", "a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "http://e1.example/", INTERNET_COOKIE_HTTPONLY,
       "<none>"},
      {"http://e2.example/", "a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Max-Age=600", "http://e2.example/",
       INTERNET_COOKIE_HTTPONLY, "a=1"},
      {"http://e3.example/", "a=1; Max-Age=0", "http://e3.example/", INTERNET_COOKIE_HTTPONLY, "<none>"},
      // Schemes other than http(s) have no cookies.
      {"file:///tmp/x.htm", "a=1", "file:///tmp/x.htm", INTERNET_COOKIE_HTTPONLY, "<none>"},
      // A control character anywhere (a tab aside) refuses the whole line: stored, it would end
      // the Cookie header of every later request and start another.
      {"http://c1.example/", "a=1\r\nX-Injected: 1", "http://c1.example/", INTERNET_COOKIE_HTTPONLY, "<none>"},
      {"http://c2.example/", "a=1; Path=/\n", "http://c2.example/", INTERNET_COOKIE_HTTPONLY, "<none>"},
      {"http://c4.example/", "a=1\x7f", "http://c4.example/", INTERNET_COOKIE_HTTPONLY, "<none>"},
      {"http://c5.example/", "a=1;\tPath=/", "http://c5.example/", INTERNET_COOKIE_HTTPONLY, "a=1"},
  };
  for (const Case& c : cases) {
    Set(c.setUrl, c.cookie);
    EXPECT_EQ(Get(c.getUrl, c.getFlags), c.expected) << c.setUrl << " | " << c.cookie << " | " << c.getUrl;
  }
}

TEST_F(InternetCookies, OrderReplacementAndNames) {
  const std::string url = "http://order.example/a/b/page";
  Set(url, "first=1; Path=/");
  Set(url, "deep=2; Path=/a/b");
  Set(url, "second=3; Path=/");
  // Longer paths first, then older cookies first.
  EXPECT_EQ(Get(url), "deep=2; first=1; second=3");
  // A cookie of the same name, domain and path replaces the old one in its place.
  Set(url, "first=9; Path=/");
  EXPECT_EQ(Get(url), "deep=2; first=9; second=3");
  EXPECT_EQ(Get(url, INTERNET_COOKIE_HTTPONLY, "second"), "second=3");
  // The name argument joins name and data.
  EXPECT_EQ(COOKIE_STATE_ACCEPT, InternetSetCookieExA(url.c_str(), "named", "v; Path=/", 0, 0));
  EXPECT_EQ(Get(url, 0, "named"), "named=v");
  // Sizes: a null buffer asks; a short one fails with the size needed.
  DWORD size = 0;
  ASSERT_TRUE(InternetGetCookieExA(url.c_str(), nullptr, nullptr, &size, 0, nullptr));
  std::string small(3, '\0');
  DWORD smallSize = 3;
  EXPECT_FALSE(InternetGetCookieExA(url.c_str(), nullptr, small.data(), &smallSize, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(size, smallSize);
  EXPECT_FALSE(InternetGetCookieExA("http://nothing.example/", nullptr, nullptr, &size, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), GetLastError());
}

TEST_F(InternetCookies, ScriptCannotSetOrReplaceHttpOnlyCookies) {
  const std::string url = "http://script.example/";
  EXPECT_EQ(COOKIE_STATE_UNKNOWN, Set(url, "h=1; HttpOnly", 0));
  EXPECT_EQ(Get(url), "<none>");
  EXPECT_EQ(COOKIE_STATE_ACCEPT, Set(url, "h=1; HttpOnly"));
  EXPECT_EQ(COOKIE_STATE_UNKNOWN, Set(url, "h=2", 0));
  EXPECT_EQ(Get(url), "h=1");
  EXPECT_EQ(COOKIE_STATE_ACCEPT, Set(url, "plain=1", 0));
  EXPECT_EQ(Get(url, 0), "plain=1");
}

TEST_F(InternetCookies, ExpiresDatesAreReadAsTheWebWritesThem) {
  struct Case {
    const char* date;
    bool valid;  // a valid date here lies in the past, so the cookie goes
  };
  const Case cases[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", true},  {"Wednesday, 09-Jun-21 10:18:14 GMT", true},
      {"Wed Jun  9 10:18:14 2021", true},       {"09 jun 2021 10:18:14", true},
      {"Thu, 01 Jan 1970 00:00:01 GMT", true},  {"Wed, 30-Oct-1974 00:00:00 GMT", true},
      {"Wed, 30-Out-1974 00:00:00 GMT", false},  // no month
      {"Wed, 31 Jun 2021 10:18:14 GMT", false},  // no such day
      {"Wed, 09 Jun 2021 24:00:00 GMT", false},  {"Wed, 09 Jun 1600 10:18:14 GMT", false},
      {"tomorrow", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string url = "http://date" + std::to_string(n++) + ".example/";
    Set(url, "d=1");
    Set(url, std::string("d=2; Expires=") + c.date);
    // An unreadable date is no expiry: the cookie stays, as a session cookie.
    EXPECT_EQ(Get(url), c.valid ? "<none>" : "d=2") << c.date;
  }
}

TEST_F(InternetCookies, PersistentCookiesOutliveTheProcessAndSessionCookiesDoNot) {
  const std::string url = "http://restart.example/";
  const pid_t child = fork();
  if (child == 0) {
    const bool ok = Set(url, "kept=1; Max-Age=3600") == COOKIE_STATE_ACCEPT && Set(url, "session=1") == COOKIE_STATE_ACCEPT;
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_EQ(0, status);
  EXPECT_EQ(Get(url), "kept=1");
  // The end of the browser session drops this process's session cookies.
  Set(url, "mine=1");
  EXPECT_EQ(Get(url), "kept=1; mine=1");
  EXPECT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
  EXPECT_EQ(Get(url), "kept=1");
}

// A jar that is no database is moved aside when a process first opens it, said once, and a new jar
// keeps cookies.
TEST_F(InternetCookies, ADamagedJarIsMovedAsideAndANewOneBegun) {
  namespace fs = std::filesystem;
  const std::string home = g_home + "/damaged";
  fs::remove_all(home);  // a jar begun by an earlier run of this case is no damaged one
  fs::create_directories(home);
  std::ofstream(home + "/internet.db") << std::string(3000, '#');
  const std::string said = home + "/stderr.txt";
  const pid_t child = fork();
  if (child == 0) {
    if (!std::freopen(said.c_str(), "w", stderr)) _exit(2);
    setenv("ZELCC_HOME", home.c_str(), 1);
    const std::string url = "http://damaged.example/";
    const bool ok = Set(url, "kept=1; Max-Age=3600") == COOKIE_STATE_ACCEPT && Get(url) == "kept=1";
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(0, status);
  std::ifstream in(said);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("internet.db is damaged")) << text;
  EXPECT_EQ(text.find("is damaged"), text.rfind("is damaged")) << text;
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(home))
    aside += entry.path().filename().string().rfind("internet.db.damaged-", 0) == 0;
  EXPECT_EQ(1, aside);
}

// A process keeps what it looked up; a change made by another process (set, replaced, expired,
// or its group deleted) is seen by its next look-up all the same.
TEST_F(InternetCookies, ChangesByAnotherProcessAreSeenAtOnce) {
  const std::string url = "http://shared.example/";
  Set(url, "kept=1; Max-Age=3600");
  Set(url, "gone=1; Max-Age=3600");
  ASSERT_EQ(Get(url), "kept=1; gone=1");
  const std::string user = getenv("USER") ? getenv("USER") : "user";
  const std::string group = "Cookie:" + user + "@shared.example/";
  struct Step {
    std::string change;  // done by the child: a cookie to set, or "delete" for the group
    const char* expected;
  };
  const Step steps[] = {
      {"added=1; Max-Age=3600", "kept=1; gone=1; added=1"},
      {"kept=2; Max-Age=3600", "kept=2; gone=1; added=1"},
      {"gone=1; Max-Age=0", "kept=2; added=1"},
      {"delete", "<none>"},
  };
  for (const Step& step : steps) {
    const pid_t child = fork();
    if (child == 0) {
      const bool ok = step.change == "delete" ? DeleteUrlCacheEntryA(group.c_str()) != FALSE
                                              : Set(url, step.change) == COOKIE_STATE_ACCEPT;
      _exit(ok ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_EQ(0, status) << step.change;
    EXPECT_EQ(Get(url), step.expected) << step.change;
  }
}

TEST_F(InternetCookies, PersistentCookiesExpireWithTheClock) {
  ManualClock clock;
  ScopedClockSource use(&clock);
  const std::string url = "http://clock.example/";
  Set(url, "short=1; Max-Age=60");
  Set(url, "long=1; Max-Age=600");
  clock.Advance(61ull * 1000000000);
  EXPECT_EQ(Get(url), "long=1");
}

TEST_F(InternetCookies, CookieGroupsAreCacheEntries) {
  Set("http://entries.example/app/page", "a=1; Path=/app; Max-Age=3600");
  Set("http://entries.example/", "b=1");
  const std::string user = getenv("USER") ? getenv("USER") : "user";
  std::vector<std::string> urls;
  std::vector<BYTE> buffer(64);
  DWORD size = static_cast<DWORD>(buffer.size());
  auto* info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
  HANDLE find = FindFirstUrlCacheEntryA("cookie:", info, &size);
  ASSERT_EQ(nullptr, find);
  ASSERT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  buffer.resize(4096);
  size = static_cast<DWORD>(buffer.size());
  info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
  find = FindFirstUrlCacheEntryA("cookie:", info, &size);
  ASSERT_NE(nullptr, find);
  do {
    EXPECT_EQ(static_cast<DWORD>(COOKIE_CACHE_ENTRY), info->CacheEntryType);
    urls.push_back(info->lpszSourceUrlName);
    size = static_cast<DWORD>(buffer.size());
  } while (FindNextUrlCacheEntryA(find, info, &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), GetLastError());
  EXPECT_TRUE(FindCloseUrlCache(find));
  const std::string app = "Cookie:" + user + "@entries.example/app";
  const std::string root = "Cookie:" + user + "@entries.example/";
  EXPECT_NE(std::find(urls.begin(), urls.end(), app), urls.end());
  EXPECT_NE(std::find(urls.begin(), urls.end(), root), urls.end());
  // Deleting a group's entry deletes its cookies (persistent and session alike).
  EXPECT_TRUE(DeleteUrlCacheEntryA(app.c_str()));
  EXPECT_EQ(Get("http://entries.example/app/page"), "b=1");
  EXPECT_TRUE(DeleteUrlCacheEntryA(root.c_str()));
  EXPECT_EQ(Get("http://entries.example/app/page"), "<none>");
  EXPECT_FALSE(DeleteUrlCacheEntryA(root.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

}  // namespace
