// Clearing the shared URL cache and cookie jar, with cookies and cache entries made over HTTP.
#include <gtest/gtest.h>
#include <platform/urlmon.h>
#include <platform/wininet.h>

#include <string>

#include "net/inetclear.h"
#include "platform/inet/http_peer.h"

namespace {

const bool kClearFreshHome = inet_test::UseFreshHome();

class ClearPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kClearFreshHome);
    if (!inet_test::HttpPeer::Available()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(peer_.Start());
    // Each case begins with an empty jar: the cookies that an earlier case (or this one, in an
    // earlier pass of a repeated run) left for the peer's host are gone.
    ASSERT_TRUE(ClearInternetCache(nullptr, "*", 0));
  }
  // And ends with one: a cookie a case keeps for 127.0.0.1 would go out with the requests of the
  // other suites' cases that come later in this process.
  void TearDown() override { ClearInternetCache(nullptr, "*", 0); }

  // A GET through the internet layer (the same jar as the browser's), kept out of the cache that
  // the tests count; the body.
  std::string Get(const std::string& path) {
    HINTERNET session = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection = InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(peer_.port()), nullptr,
                                            nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequestA(connection, "GET", path.c_str(), nullptr, nullptr, nullptr,
                                          INTERNET_FLAG_NO_CACHE_WRITE, 0);
    std::string body;
    if (HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
      char buffer[512];
      DWORD read = 0;
      while (InternetReadFile(request, buffer, sizeof(buffer), &read) && read > 0) body.append(buffer, read);
    }
    InternetCloseHandle(request);
    InternetCloseHandle(connection);
    InternetCloseHandle(session);
    return body;
  }

  std::string Jar() {
    char cookies[512] = {};
    DWORD size = sizeof(cookies);
    if (!InternetGetCookieExA(peer_.Url("/").c_str(), nullptr, cookies, &size, INTERNET_COOKIE_HTTPONLY, nullptr)) return "";
    return cookies;
  }

  // Entries of the cache: ordinary ones and cookie groups.
  void Count(int* pages, int* cookieGroups) {
    *pages = *cookieGroups = 0;
    std::string buffer(8192, '\0');
    auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    DWORD size = static_cast<DWORD>(buffer.size());
    HANDLE find = FindFirstUrlCacheEntryA(nullptr, entry, &size);
    for (bool ok = find != nullptr; ok; ok = FindNextUrlCacheEntryA(find, entry, &size)) {
      ++*((entry->CacheEntryType & COOKIE_CACHE_ENTRY) ? cookieGroups : pages);
      size = static_cast<DWORD>(buffer.size());
    }
    if (find) FindCloseUrlCache(find);
  }

  inet_test::HttpPeer peer_;
};

TEST_F(ClearPeer, ExpiredCookiesAreNoLongerSent) {
  Get("/set-cookie?c=a%3D1&c=b%3D2%3B%20HttpOnly&c=c%3D3%3B%20Max-Age%3D3600");
  const std::string jar = Jar();
  for (const char* cookie : {"a=1", "b=2", "c=3"}) EXPECT_NE(std::string::npos, jar.find(cookie)) << jar;
  EXPECT_EQ("a=1; b=2; c=3", Get("/cookies"));
  EXPECT_TRUE(ExpireURLCookies(peer_.Url("/").c_str()));
  EXPECT_EQ("", Get("/cookies"));
  EXPECT_EQ("", Jar());
  EXPECT_FALSE(ExpireURLCookies(peer_.Url("/").c_str()));  // nothing left to expire
}

TEST_F(ClearPeer, ClearingSelectsEntriesByKindAndPattern) {
  struct Case {
    const char* urls;
    const char* cookies;
    DWORD flags;
    int pagesLeft;
    bool cookieSent;
  };
  const Case cases[] = {
      {nullptr, nullptr, 0, 2, true},      // absent lists select nothing
      {"*", nullptr, 0, 0, true},          // clearing the cache keeps the cookies
      {"", nullptr, 0, 0, true},           // an empty list is every entry of its kind
      {"*/echo?2", nullptr, 0, 1, true},
      {"-*/echo?2,*", nullptr, 0, 1, true},
      {nullptr, "*", 0, 2, false},         // deleting cookies keeps the cache
      {nullptr, "*", kClearExpireCookies, 2, false},
      {nullptr, "*@nowhere.example*", kClearExpireCookies, 2, true},
  };
  for (const Case& c : cases) {
    ClearInternetCache("*", "*", 0);
    Get("/set-cookie?c=k%3Dv%3B%20Max-Age%3D3600");
    for (const char* path : {"/echo?1", "/echo?2"}) {
      char file[1024] = {};
      ASSERT_EQ(S_OK, URLDownloadToCacheFileA(nullptr, peer_.Url(path).c_str(), file, sizeof(file), 0, nullptr));
    }
    int pages = 0, groups = 0;
    Count(&pages, &groups);
    ASSERT_EQ(2, pages);
    ASSERT_EQ(1, groups);
    EXPECT_TRUE(ClearInternetCache(c.urls, c.cookies, c.flags));
    Count(&pages, &groups);
    EXPECT_EQ(c.pagesLeft, pages) << (c.urls ? c.urls : "(none)");
    EXPECT_EQ(c.cookieSent, Get("/cookies") == "k=v") << (c.cookies ? c.cookies : "(none)") << " flags " << c.flags;
  }
}

}  // namespace
