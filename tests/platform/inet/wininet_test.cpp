// HTTP requests against Python's http.server on loopback: heads and bodies, headers, redirects,
// cookies through the jar, streamed bodies both ways, credentials, failures and cancellation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <platform/files.h>
#include <platform/registry.h>
#include <platform/sanitizers.h>
#include <platform/sync.h>
#include <platform/wininet.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "platform/inet/http_peer.h"

namespace {

const bool kWininetHome = inet_test::UseFreshHome();

class WinInet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inet_test::HttpPeer::Available()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(peer_.Start()) << "the HTTP server did not start";
    session_ = InternetOpenA("zelcc-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, session_);
    connection_ = InternetConnectA(session_, "127.0.0.1", static_cast<INTERNET_PORT>(peer_.port()), nullptr, nullptr,
                                   INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(nullptr, connection_);
  }
  void TearDown() override {
    if (connection_) InternetCloseHandle(connection_);
    if (session_) InternetCloseHandle(session_);
  }
  HINTERNET Open(const char* path, const char* verb = "GET", DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE) {
    return HttpOpenRequestA(connection_, verb, path, nullptr, nullptr, nullptr, flags, 0);
  }
  static std::string Body(HINTERNET request) {
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (InternetReadFile(request, buffer, sizeof buffer, &got) && got) out.append(buffer, got);
    return out;
  }
  static std::string Query(HINTERNET request, DWORD level, DWORD* index = nullptr) {
    char buffer[1024];
    DWORD size = sizeof buffer;
    if (!HttpQueryInfoA(request, level, buffer, &size, index)) return "<" + std::to_string(GetLastError()) + ">";
    return std::string(buffer, size);
  }
  static DWORD Status(HINTERNET request) {
    DWORD status = 0, size = sizeof status;
    HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
    return status;
  }
  // GET path and answer the body (empty on failure).
  std::string Fetch(const char* path, DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE) {
    HINTERNET r = Open(path, "GET", flags);
    std::string body;
    if (r && HttpSendRequestA(r, nullptr, 0, nullptr, 0)) body = Body(r);
    if (r) InternetCloseHandle(r);
    return body;
  }

  inet_test::HttpPeer peer_;
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
};

TEST_F(WinInet, FileHeadAndBody) {
  peer_.Write("page.html", "<p>served</p>");
  HINTERNET r = Open("/page.html");
  ASSERT_NE(nullptr, r);
  // Before the request is sent there are no response headers.
  EXPECT_EQ(Query(r, HTTP_QUERY_STATUS_CODE), "<" + std::to_string(ERROR_INTERNET_INCORRECT_HANDLE_STATE) + ">");
  ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  EXPECT_EQ(200u, Status(r));
  EXPECT_EQ(Query(r, HTTP_QUERY_STATUS_TEXT), "OK");
  EXPECT_EQ(Query(r, HTTP_QUERY_VERSION), "HTTP/1.1");
  EXPECT_EQ(Query(r, HTTP_QUERY_CONTENT_TYPE), "text/html");
  EXPECT_EQ(Query(r, HTTP_QUERY_CONTENT_LENGTH), "13");
  EXPECT_EQ(Query(r, HTTP_QUERY_CONTENT_DISPOSITION),
            "<" + std::to_string(ERROR_HTTP_HEADER_NOT_FOUND) + ">");
  char name[64] = "content-type";
  DWORD size = sizeof name;
  EXPECT_TRUE(HttpQueryInfoA(r, HTTP_QUERY_CUSTOM, name, &size, nullptr));
  EXPECT_STREQ(name, "text/html");
  // A short buffer gives the size needed, terminator included.
  char tiny[4];
  size = sizeof tiny;
  EXPECT_FALSE(HttpQueryInfoA(r, HTTP_QUERY_CONTENT_TYPE, tiny, &size, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(10u, size);
  const std::string raw = Query(r, HTTP_QUERY_RAW_HEADERS_CRLF);
  EXPECT_EQ(0u, raw.find("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(std::string::npos, raw.find("\r\nContent-Length: 13\r\n"));
  EXPECT_EQ(raw.size() - 4, raw.rfind("\r\n\r\n"));
  EXPECT_EQ(Body(r), "<p>served</p>");
  EXPECT_TRUE(InternetCloseHandle(r));
  EXPECT_FALSE(InternetCloseHandle(r));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(WinInet, HttpErrorsAreResponsesAndUnreachableServersFail) {
  HINTERNET r = Open("/missing.html");
  ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  EXPECT_EQ(404u, Status(r));
  InternetCloseHandle(r);
  // A port nobody listens on.
  HINTERNET c = InternetConnectA(session_, "127.0.0.1", test_ports::FreePort(), nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                 0, 0);
  HINTERNET refused = HttpOpenRequestA(c, nullptr, "/", nullptr, nullptr, nullptr, 0, 0);
  EXPECT_FALSE(HttpSendRequestA(refused, nullptr, 0, nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT), GetLastError());
  InternetCloseHandle(refused);
  InternetCloseHandle(c);
  // What the subset does not do fails plainly.
  EXPECT_FALSE(InternetSetOptionA(session_, INTERNET_OPTION_HANDLE_TYPE, nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
}

TEST_F(WinInet, RequestHeadersAndBodyReachTheServer) {
  HINTERNET r = Open("/echo?x=1", "POST");
  ASSERT_TRUE(HttpAddRequestHeadersA(r, "X-One: 1\r\nX-Two: 2\r\n", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
  ASSERT_TRUE(HttpAddRequestHeadersA(r, "X-One: 3", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_REPLACE));
  ASSERT_TRUE(HttpAddRequestHeadersA(r, "X-Two: 4", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA));
  EXPECT_FALSE(HttpAddRequestHeadersA(r, "X-Two: 5", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  EXPECT_EQ(static_cast<DWORD>(ERROR_HTTP_HEADER_ALREADY_EXISTS), GetLastError());
  char body[] = "name=value&k=v";
  const char* type = "Content-Type: application/x-www-form-urlencoded\r\n";
  ASSERT_TRUE(HttpSendRequestA(r, type, static_cast<DWORD>(-1), body, static_cast<DWORD>(strlen(body))));
  const std::string echo = Body(r);
  EXPECT_EQ(0u, echo.find("POST /echo?x=1\n")) << echo;
  EXPECT_NE(std::string::npos, echo.find("X-One: 3\n")) << echo;
  EXPECT_NE(std::string::npos, echo.find("X-Two: 2, 4\n")) << echo;
  EXPECT_NE(std::string::npos, echo.find("User-Agent: zelcc-test\n")) << echo;
  EXPECT_NE(std::string::npos, echo.find("Content-Length: 14\n")) << echo;
  EXPECT_EQ(echo.size() - 14, echo.rfind("\n\nname=value&k=v") + 2) << echo;
  // The request side of the headers can be read back.
  DWORD index = 0;
  char name[32] = "X-One";
  DWORD size = sizeof name;
  EXPECT_TRUE(HttpQueryInfoA(r, HTTP_QUERY_FLAG_REQUEST_HEADERS | HTTP_QUERY_CUSTOM, name, &size, &index));
  EXPECT_STREQ("3", name);
  EXPECT_EQ(1u, index);
  InternetCloseHandle(r);
}

TEST_F(WinInet, RedirectsAreFollowedUnlessAskedNot) {
  const std::string to = peer_.Url("/echo");
  const std::string path = "/redirect?to=" + to;
  HINTERNET r = Open(path.c_str());
  ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  EXPECT_EQ(200u, Status(r));
  EXPECT_EQ(0u, Body(r).find("GET /echo\n"));
  char url[256];
  DWORD size = sizeof url;
  EXPECT_TRUE(InternetQueryOptionA(r, INTERNET_OPTION_URL, url, &size));
  EXPECT_EQ(to, url);
  InternetCloseHandle(r);

  r = Open(path.c_str(), "GET", INTERNET_FLAG_NO_AUTO_REDIRECT);
  ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  EXPECT_EQ(302u, Status(r));
  EXPECT_EQ(Query(r, HTTP_QUERY_LOCATION), to);
  InternetCloseHandle(r);

  // A POST answered with 303 goes on as a GET; with 307 it is sent again as it was.
  for (const char* code : {"303", "307"}) {
    const std::string p = "/redirect?code=" + std::string(code) + "&to=/echo";
    r = Open(p.c_str(), "POST");
    char body[] = "payload";
    ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, body, 7));
    const std::string echo = Body(r);
    if (std::string(code) == "303") {
      EXPECT_EQ(0u, echo.find("GET /echo\n")) << echo;
    } else {
      EXPECT_EQ(0u, echo.find("POST /echo\n")) << echo;
      EXPECT_EQ(echo.size() - 7, echo.rfind("payload")) << echo;
    }
    InternetCloseHandle(r);
  }
}

TEST_F(WinInet, CookiesGoThroughTheJar) {
  // A browser session of its own: the session cookies it set in an earlier pass of a repeated run
  // are gone.
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
  // Set-Cookie answers reach the jar, for every hop of a redirect too.
  const std::string set = "/redirect?to=/set-cookie%3Fc%3Dhop%253D1&x=1";
  const std::string cookies =
      "/set-cookie?c=plain%3D1&c=scoped%3D2%3B%20Path%3D/echo&c=secret%3D3%3B%20HttpOnly"
      "&c=secure%3D4%3B%20Secure&c=gone%3D5%3B%20Expires%3DThu,%2001%20Jan%201970%2000:00:00%20GMT";
  EXPECT_EQ(Fetch(cookies.c_str()), "ok");
  EXPECT_EQ(Fetch(set.c_str()), "ok");
  // The request carries what the jar holds for it (HttpOnly included, Secure not over http).
  EXPECT_EQ(Fetch("/cookies"), "plain=1; secret=3; hop=1");
  EXPECT_NE(std::string::npos, Fetch("/echo").find("Cookie: scoped=2; plain=1; secret=3; hop=1\n"));
  EXPECT_EQ(Fetch("/cookies", INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES), "");
  // Script-side readers see no HttpOnly cookie.
  const std::string url = peer_.Url("/cookies");
  char data[256];
  DWORD size = sizeof data;
  ASSERT_TRUE(InternetGetCookieExA(url.c_str(), nullptr, data, &size, 0, nullptr));
  EXPECT_STREQ("plain=1; hop=1", data);
  size = sizeof data;
  ASSERT_TRUE(InternetGetCookieExA(url.c_str(), nullptr, data, &size, INTERNET_COOKIE_HTTPONLY, nullptr));
  EXPECT_STREQ("plain=1; secret=3; hop=1", data);
  // And a cookie set by script goes out with the next request.
  EXPECT_EQ(COOKIE_STATE_ACCEPT, InternetSetCookieExA(url.c_str(), "fromScript", "7", 0, 0));
  EXPECT_EQ(Fetch("/cookies"), "plain=1; secret=3; hop=1; fromScript=7");
}

TEST_F(WinInet, LargeBodiesStreamInBothDirections) {
  // 20 MB read in small pieces: every byte in order.
  HINTERNET r = Open("/bytes?n=20000000");
  ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  char buffer[7001];
  DWORD got = 0;
  size_t total = 0;
  bool same = true;
  while (InternetReadFile(r, buffer, sizeof buffer, &got) && got) {
    for (DWORD i = 0; i < got; ++i) same = same && static_cast<unsigned char>(buffer[i]) == (total + i) % 256;
    total += got;
  }
  EXPECT_EQ(20000000u, total);
  EXPECT_TRUE(same);
  InternetCloseHandle(r);
  // A body handed over in pieces with its length announced first.
  r = Open("/echo", "POST");
  INTERNET_BUFFERSA in{};
  in.dwStructSize = sizeof in;
  in.dwBufferTotal = 10;
  ASSERT_TRUE(HttpSendRequestExA(r, &in, nullptr, 0, 0));
  DWORD written = 0;
  ASSERT_TRUE(InternetWriteFile(r, "0123", 4, &written));
  EXPECT_EQ(4u, written);
  ASSERT_TRUE(InternetWriteFile(r, "456789", 6, &written));
  ASSERT_TRUE(HttpEndRequestA(r, nullptr, 0, 0));
  const std::string echo = Body(r);
  EXPECT_NE(std::string::npos, echo.find("Content-Length: 10\n")) << echo;
  EXPECT_EQ(echo.size() - 10, echo.rfind("0123456789")) << echo;
  InternetCloseHandle(r);
}

TEST_F(WinInet, GetResponsesReadToTheirEndAreCached) {
  struct Case {
    const char* path;
    const char* verb;
    DWORD flags;
    bool readAll;
    bool cached;
  };
  const Case cases[] = {
      {"/bytes?n=300000", "GET", 0, true, true},
      {"/bytes?n=300001", "GET", 0, false, false},  // closed before its end
      {"/bytes?n=300002", "GET", INTERNET_FLAG_NO_CACHE_WRITE, true, false},
      {"/echo?post", "POST", 0, true, false},
      {"/status/404", "GET", 0, true, false},
  };
  for (const Case& c : cases) {
    HINTERNET r = Open(c.path, c.verb, c.flags);
    ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0)) << c.path;
    std::string body;
    char buffer[4096];
    DWORD got = 0;
    if (c.readAll) body = Body(r);
    else ASSERT_TRUE(InternetReadFile(r, buffer, sizeof buffer, &got) && got) << c.path;
    InternetCloseHandle(r);
    const std::string url = peer_.Url(c.path);
    DWORD size = 0;
    EXPECT_FALSE(GetUrlCacheEntryInfoA(url.c_str(), nullptr, &size));
    ASSERT_EQ(static_cast<DWORD>(c.cached ? ERROR_INSUFFICIENT_BUFFER : ERROR_FILE_NOT_FOUND), GetLastError()) << c.path;
    if (!c.cached) continue;
    std::vector<char> entryBuffer(size);
    auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(entryBuffer.data());
    ASSERT_TRUE(GetUrlCacheEntryInfoA(url.c_str(), entry, &size));
    EXPECT_EQ(body.size(), entry->dwSizeLow);
    EXPECT_EQ(0u, std::string(entry->lpHeaderInfo).find("HTTP/1.1 200 OK\r\n"));
    HANDLE file = CreateFileA(entry->lpszLocalFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << entry->lpszLocalFileName;
    std::string stored(body.size() + 1, '\0');
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, stored.data(), static_cast<DWORD>(stored.size()), &read, nullptr));
    CloseHandle(file);
    stored.resize(read);
    EXPECT_TRUE(stored == body) << c.path;
  }
}

// The files in the cache folder.
std::set<std::string> CacheFiles() {
  std::set<std::string> files;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(std::string(getenv("ZELCC_HOME")) + "/cache", error))
    files.insert(item.path().string());
  return files;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The local files of the URL's entries in the index, as the enumeration (which first writes
// every queued row) lists them.
std::vector<std::string> ListedFiles(const std::string& url) {
  std::vector<std::string> files;
  std::vector<char> buffer(8192);
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
  DWORD size = static_cast<DWORD>(buffer.size());
  HANDLE find = FindFirstUrlCacheEntryA(nullptr, entry, &size);
  if (!find) return files;
  do {
    if (url == entry->lpszSourceUrlName) files.push_back(platform::HostPath(entry->lpszLocalFileName));
    size = static_cast<DWORD>(buffer.size());
  } while (FindNextUrlCacheEntryA(find, entry, &size));
  FindCloseUrlCache(find);
  return files;
}

// Index rows are written in batches after the requests: every response is seen at once, the
// latest one wins, and the files of replaced responses go, whether the row they replace was
// already written (the first) or still queued (the second).
TEST_F(WinInet, RepeatedGetsLeaveOneEntryWithTheLatestBody) {
  const std::string url = peer_.Url("/again.txt");
  std::vector<std::string> locals;
  const std::string bodies[] = {"first", "second response", "third"};
  for (const std::string& body : bodies) {
    peer_.Write("again.txt", body);
    ASSERT_EQ(body, Fetch("/again.txt", 0));
    std::vector<char> buffer(4096);
    auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    DWORD size = static_cast<DWORD>(buffer.size());
    ASSERT_TRUE(GetUrlCacheEntryInfoA(url.c_str(), entry, &size)) << body;
    EXPECT_EQ(body.size(), entry->dwSizeLow);
    locals.push_back(platform::HostPath(entry->lpszLocalFileName));
    EXPECT_EQ(body, FileText(locals.back()));
    // The file keeps the URL's extension and is the user's alone.
    EXPECT_EQ(".txt", std::filesystem::path(locals.back()).extension().string());
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(locals.back()).permissions());
    if (body == bodies[0]) {
      EXPECT_EQ(std::vector<std::string>{locals.back()}, ListedFiles(url));
    }
  }
  const std::string local = locals.back();
  EXPECT_EQ(std::vector<std::string>{local}, ListedFiles(url));
  // The earlier files went, and no other file of the folder holds a body (spare files made ahead
  // of responses are empty).
  for (const std::string& earlier : locals) {
    if (earlier != local) {
      EXPECT_FALSE(std::filesystem::exists(earlier)) << earlier;
    }
  }
  for (const std::string& file : CacheFiles()) {
    for (const std::string& body : bodies) {
      if (file != local) {
        EXPECT_NE(body, FileText(file)) << file;
      }
    }
  }
  EXPECT_TRUE(DeleteUrlCacheEntryA(url.c_str()));
  EXPECT_FALSE(std::filesystem::exists(local));
}

// One text of each entry in the index (cookie groups aside), as the enumeration (which first writes
// every queued row) lists them.
template <typename Text>
std::set<std::string> IndexEntries(Text text) {
  std::set<std::string> texts;
  std::vector<char> buffer(8192);
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
  DWORD size = static_cast<DWORD>(buffer.size());
  HANDLE find = FindFirstUrlCacheEntryA(nullptr, entry, &size);
  if (!find) return texts;
  do {
    if (entry->CacheEntryType != COOKIE_CACHE_ENTRY) texts.insert(text(*entry));
    size = static_cast<DWORD>(buffer.size());
  } while (FindNextUrlCacheEntryA(find, entry, &size));
  FindCloseUrlCache(find);
  return texts;
}

// The URLs in the index.
std::set<std::string> CachedUrls() {
  return IndexEntries([](const INTERNET_CACHE_ENTRY_INFOA& e) { return std::string(e.lpszSourceUrlName); });
}

// The user's cache limit, set for one test and removed after it.
class CacheLimitKB {
 public:
  explicit CacheLimitKB(DWORD kb) {
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    RegSetValueExA(key_, "CacheLimit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kb), sizeof kb);
  }
  ~CacheLimitKB() {
    RegDeleteValueA(key_, "CacheLimit");
    RegCloseKey(key_);
  }
  CacheLimitKB(const CacheLimitKB&) = delete;
  CacheLimitKB& operator=(const CacheLimitKB&) = delete;

 private:
  static constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Content";
  HKEY key_ = nullptr;
};

// With room for four 4 KiB files, each step's GET (or other act) leaves the cache holding the
// four most recently used entries, an entry whose file a caller holds staying past its turn;
// the files of the entries removed go with them.
TEST_F(WinInet, TheCacheKeepsItsLimitRemovingTheLeastRecentlyUsedFirst) {
  for (const std::string& other : CachedUrls()) ASSERT_TRUE(DeleteUrlCacheEntryA(other.c_str())) << other;
  const CacheLimitKB limit(16);
  auto url = [&](const std::string& name) { return peer_.Url("/" + name + ".txt"); };
  auto local = [&](const std::string& name) {
    std::vector<char> buffer(4096);
    auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    DWORD size = static_cast<DWORD>(buffer.size());
    return GetUrlCacheEntryInfoA(url(name).c_str(), entry, &size) ? platform::HostPath(entry->lpszLocalFileName)
                                                                   : std::string();
  };
  auto retrieve = [&](const std::string& name) {
    std::vector<char> buffer(4096);
    DWORD size = static_cast<DWORD>(buffer.size());
    return RetrieveUrlCacheEntryFileA(url(name).c_str(), reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data()),
                                      &size, 0) != FALSE;
  };
  struct Step {
    const char* act;   // "get", "use" (take the file and give it back), "hold", "release", "delete"
    const char* name;
    std::set<std::string> cached;  // afterwards
  };
  const Step steps[] = {
      {"get", "c0", {"c0"}},
      {"get", "c1", {"c0", "c1"}},
      {"get", "c2", {"c0", "c1", "c2"}},
      {"get", "c3", {"c0", "c1", "c2", "c3"}},
      {"use", "c0", {"c0", "c1", "c2", "c3"}},
      {"get", "c4", {"c0", "c2", "c3", "c4"}},  // c1 is the least recently used, c0 was used
      {"get", "c5", {"c0", "c3", "c4", "c5"}},
      {"get", "c3", {"c0", "c3", "c4", "c5"}},  // a second GET of c3 replaces its entry
      {"get", "c6", {"c3", "c4", "c5", "c6"}},
      {"hold", "c3", {"c3", "c4", "c5", "c6"}},
      {"get", "c7", {"c3", "c5", "c6", "c7"}},
      {"get", "c8", {"c3", "c6", "c7", "c8"}},
      {"get", "c9", {"c3", "c7", "c8", "c9"}},
      {"get", "c10", {"c3", "c8", "c9", "c10"}},  // c3 is held: c7 goes in its place
      {"release", "c3", {"c3", "c8", "c9", "c10"}},
      {"delete", "c9", {"c3", "c8", "c10"}},
      {"get", "c11", {"c3", "c8", "c10", "c11"}},  // the deleted entry's room is free again
      {"get", "c12", {"c8", "c10", "c11", "c12"}},
  };
  for (const Step& step : steps) {
    const std::string act = step.act, name = step.name;
    if (act == "get") {
      peer_.Write(name + ".txt", std::string(4096, name.back()));
      ASSERT_EQ(4096u, Fetch(("/" + name + ".txt").c_str(), 0).size()) << name;
    } else if (act == "use") {
      ASSERT_TRUE(retrieve(name));
      ASSERT_TRUE(UnlockUrlCacheEntryFileA(url(name).c_str(), 0));
    } else if (act == "hold") {
      ASSERT_TRUE(retrieve(name));
    } else if (act == "release") {
      ASSERT_TRUE(UnlockUrlCacheEntryFileA(url(name).c_str(), 0));
    } else {
      ASSERT_TRUE(DeleteUrlCacheEntryA(url(name).c_str()));
    }
    std::set<std::string> expected;
    for (const std::string& cached : step.cached) expected.insert(url(cached));
    EXPECT_EQ(expected, CachedUrls()) << act << " " << name;
  }
  // Exactly the files of the entries left are in the folder (but spares, which are empty).
  std::set<std::string> kept, present;
  for (const char* name : {"c8", "c10", "c11", "c12"}) kept.insert(local(name));
  for (const std::string& file : CacheFiles())
    if (std::filesystem::file_size(file) > 0) present.insert(file);
  EXPECT_EQ(kept, present);
}

// An index edited by hand beside the process (another connection to the database), with a size
// no file has, in one row or in the usage the index keeps: the cache goes on without overflowing
// its sums, and a few GETs later again holds the four most recently used entries of 4 KiB each.
TEST_F(WinInet, TheCacheKeepsItsLimitAfterAnAbsurdSizeInItsIndex) {
  struct Edit {
    const char* sql;    // with ? for the URL of c1 where it names one
    const char* after;  // then: "" (nothing), "get" or "delete" c1
  };
  const Edit edits[] = {
      {"UPDATE cache SET size = 9223372036854775807 WHERE url = ?", ""},
      {"UPDATE cache SET size = 4611686018427387904 WHERE url = ?", ""},
      {"UPDATE cache SET size = -1 WHERE url = ?", ""},
      {"UPDATE cache SET size = 9223372036854775807 WHERE url = ?", "get"},
      {"UPDATE cache SET size = 9223372036854775807 WHERE url = ?", "delete"},
      {"UPDATE cache_usage SET bytes = 9223372036854775807", ""},
      {"UPDATE cache_usage SET bytes = -5", ""},
  };
  const CacheLimitKB limit(16);
  auto url = [&](int n) { return peer_.Url("/c" + std::to_string(n) + ".txt"); };
  auto get = [&](int n) {
    const std::string name = "c" + std::to_string(n) + ".txt";
    peer_.Write(name, std::string(4096, static_cast<char>('a' + n)));
    return Fetch(("/" + name).c_str(), 0).size() == 4096;
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(std::string(edit.sql) + " then " + edit.after);
    for (const std::string& other : CachedUrls()) ASSERT_TRUE(DeleteUrlCacheEntryA(other.c_str())) << other;
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(get(n));
    ASSERT_EQ((std::set<std::string>{url(0), url(1), url(2), url(3)}), CachedUrls());
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((std::string(getenv("ZELCC_HOME")) + "/internet.db").c_str(), &db));
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, edit.sql, -1, &st, nullptr));
    if (sqlite3_bind_parameter_count(st)) sqlite3_bind_text(st, 1, url(1).c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
    EXPECT_EQ(1, sqlite3_changes(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (std::string(edit.after) == "get") {
      ASSERT_TRUE(get(1));
    } else if (std::string(edit.after) == "delete") {
      ASSERT_TRUE(DeleteUrlCacheEntryA(url(1).c_str()));
    }
    for (int n = 4; n <= 8; ++n) {
      ASSERT_TRUE(get(n));
      const std::set<std::string> cached = CachedUrls();
      EXPECT_LE(cached.size(), 4u) << "after c" << n;
      EXPECT_EQ(1u, cached.count(url(n))) << "after c" << n;
    }
    EXPECT_EQ((std::set<std::string>{url(5), url(6), url(7), url(8)}), CachedUrls());
  }
}

// An index from before its usage was kept, with rows of absurd sizes, still opens: a process that
// opens it (a child made by fork opens its own connection) finds the entries.
TEST_F(WinInet, AnIndexWithoutItsUsageAndWithAbsurdSizesOpens) {
  peer_.Write("opens.txt", "opens");
  ASSERT_EQ("opens", Fetch("/opens.txt", 0));
  const std::string url = peer_.Url("/opens.txt");
  ASSERT_EQ(1u, CachedUrls().count(url));
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((std::string(getenv("ZELCC_HOME")) + "/internet.db").c_str(), &db));
  sqlite3_busy_timeout(db, 10000);
  const char* edit =
      "DROP TABLE cache_usage;"
      "INSERT INTO cache SELECT 'http://absurd.example/' || n, '', 4611686018427387904, 0, 0, 0, 0, 0, '', ''"
      " FROM (SELECT 1 AS n UNION SELECT 2 UNION SELECT 3);";
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, edit, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
  sqlite3_close(db);
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char> info(4096);
    DWORD size = static_cast<DWORD>(info.size());
    _exit(GetUrlCacheEntryInfoA(url.c_str(), reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(info.data()), &size) ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(0, status);
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(DeleteUrlCacheEntryA(("http://absurd.example/" + std::to_string(n)).c_str()));
  EXPECT_TRUE(DeleteUrlCacheEntryA(url.c_str()));
}

// Whether the cache folder holds an empty file.
bool HasEmptyFile() {
  std::error_code error;
  for (const std::string& file : CacheFiles())
    if (std::filesystem::file_size(file, error) == 0 && !error) return true;
  return false;
}

// Cache files are made ahead of the responses that take them. A child made by fork never takes
// one of its parent's: both would write into it.
TEST_F(WinInet, SpareCacheFilesStayWithTheirProcess) {
  peer_.Write("parent.txt", "parent body");
  peer_.Write("child.txt", "child body");
  ASSERT_EQ("parent body", Fetch("/parent.txt", 0));
  // The parent's spares for ".txt" are made a moment later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!HasEmptyFile() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(HasEmptyFile());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::set<std::string> beforeChild = CacheFiles();
  int report[2];
  ASSERT_EQ(0, pipe(report));
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    // Its own connection: the parent's stays the parent's.
    HINTERNET r = Open("/child.txt", "GET", 0);
    bool ok = r && HttpAddRequestHeadersA(r, "Connection: close", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD) &&
              HttpSendRequestA(r, nullptr, 0, nullptr, 0) && Body(r) == "child body";
    if (r) InternetCloseHandle(r);
    char info[4096];
    DWORD size = sizeof info;
    ok = ok && GetUrlCacheEntryInfoA(peer_.Url("/child.txt").c_str(), reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(info), &size);
    const std::string local = ok ? platform::HostPath(reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(info)->lpszLocalFileName) : "";
    ok = ok && write(report[1], local.data(), local.size()) == static_cast<ssize_t>(local.size());
    close(report[1]);
    // Not exit(): the test program's exit handlers would remove the home folder.
    _exit(ok ? 0 : 1);
  }
  close(report[1]);
  std::string childFile;
  char piece[256];
  for (ssize_t n; (n = read(report[0], piece, sizeof piece)) > 0;) childFile.append(piece, static_cast<size_t>(n));
  close(report[0]);
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_EQ(0, status);
  EXPECT_EQ(0u, beforeChild.count(childFile)) << childFile;
  EXPECT_EQ("child body", FileText(childFile));
  // The parent goes on with its own spares.
  ASSERT_EQ("parent body", Fetch("/parent.txt", 0));
  std::vector<char> buffer(4096);
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
  DWORD size = static_cast<DWORD>(buffer.size());
  ASSERT_TRUE(GetUrlCacheEntryInfoA(peer_.Url("/parent.txt").c_str(), entry, &size));
  EXPECT_EQ(1u, beforeChild.count(platform::HostPath(entry->lpszLocalFileName)));
  EXPECT_EQ("child body", FileText(childFile));
  EXPECT_EQ("parent body", FileText(platform::HostPath(entry->lpszLocalFileName)));
  unlink(childFile.c_str());  // the child's entry never reached the index
}

// The local files that the index names.
std::set<std::string> IndexedFiles() {
  return IndexEntries(
      [](const INTERNET_CACHE_ENTRY_INFOA& e) { return std::string(platform::HostPath(e.lpszLocalFileName)); });
}

// A process that ends by the quick exit (as ExitProcess does) right after its GETs leaves no file
// in the cache folder that the index does not name: its queued entries are written and its spare
// files removed on the way out.
TEST_F(WinInet, AProcessEndedByAQuickExitLeavesEveryCacheFileIndexed) {
  constexpr int kGets = 20;
  for (int i = 0; i < kGets; ++i) peer_.Write("quick" + std::to_string(i) + ".txt", "quick body " + std::to_string(i));
  const std::set<std::string> before = CacheFiles();  // this process's own spares among them
  const pid_t child = fork();
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < kGets && ok; ++i) {
      HINTERNET r = Open(("/quick" + std::to_string(i) + ".txt").c_str(), "GET", 0);
      ok = r && HttpAddRequestHeadersA(r, "Connection: close", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD) &&
           HttpSendRequestA(r, nullptr, 0, nullptr, 0) && Body(r) == "quick body " + std::to_string(i);
      if (r) InternetCloseHandle(r);
    }
    std::quick_exit(ok ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_EQ(0, status);
  const std::set<std::string> indexed = IndexedFiles();
  for (const std::string& file : CacheFiles()) {
    if (!before.count(file)) {
      EXPECT_EQ(1u, indexed.count(file)) << file << " is named by no entry";
    }
  }
  const std::set<std::string> urls = CachedUrls();
  for (int i = 0; i < kGets; ++i) {
    const std::string url = peer_.Url("/quick" + std::to_string(i) + ".txt");
    EXPECT_EQ(1u, urls.count(url)) << url;
    DeleteUrlCacheEntryA(url.c_str());
  }
}

// A file that one process holds (RetrieveUrlCacheEntryFile) stays while another's GETs push the
// cache past its limit, and goes once the holder has ended.
TEST_F(WinInet, AFileHeldByAnotherProcessStaysPastTheLimit) {
  for (const std::string& other : CachedUrls()) ASSERT_TRUE(DeleteUrlCacheEntryA(other.c_str())) << other;
  const CacheLimitKB limit(16);
  auto get = [&](const std::string& name) {
    peer_.Write(name + ".txt", std::string(4096, name.back()));
    return Fetch(("/" + name + ".txt").c_str(), 0).size() == 4096;
  };
  ASSERT_TRUE(get("h0"));
  const std::string held = peer_.Url("/h0.txt");
  ASSERT_EQ(1u, CachedUrls().count(held));  // indexed (the listing writes what is queued), for the child to find
  int toParent[2], toChild[2];
  ASSERT_EQ(0, pipe(toParent));
  ASSERT_EQ(0, pipe(toChild));
  const pid_t child = fork();
  if (child == 0) {
    close(toParent[0]);
    close(toChild[1]);
    std::vector<char> buffer(4096);
    DWORD size = static_cast<DWORD>(buffer.size());
    auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    const char said = RetrieveUrlCacheEntryFileA(held.c_str(), entry, &size, 0) ? 'h' : 'n';
    char done = 0;
    const bool ok = write(toParent[1], &said, 1) == 1 && read(toChild[0], &done, 1) >= 0;
    _exit(ok && said == 'h' ? 0 : 1);  // not exit(): the test program's handlers would remove the home
  }
  close(toParent[1]);
  close(toChild[0]);
  char said = 0;
  ASSERT_EQ(1, read(toParent[0], &said, 1));
  EXPECT_EQ('h', said);
  std::vector<char> buffer(4096);
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
  DWORD size = static_cast<DWORD>(buffer.size());
  ASSERT_TRUE(GetUrlCacheEntryInfoA(held.c_str(), entry, &size));
  const std::string file = platform::HostPath(entry->lpszLocalFileName);
  // Five more files of 4 KiB where four fit: h0, the least recently used, is the first to go but
  // for the hold.
  for (const char* name : {"h1", "h2", "h3", "h4", "h5"}) ASSERT_TRUE(get(name)) << name;
  EXPECT_EQ(1u, CachedUrls().count(held));
  EXPECT_TRUE(std::filesystem::exists(file));
  close(toChild[1]);
  close(toParent[0]);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(0, status);
  ASSERT_TRUE(get("h6"));
  EXPECT_EQ(0u, CachedUrls().count(held));
  EXPECT_FALSE(std::filesystem::exists(file));
  for (const std::string& other : CachedUrls()) DeleteUrlCacheEntryA(other.c_str());
}

// A process killed in the middle of its GETs settles nothing: its spare files and the files of
// responses whose rows were still queued stay in the cache folder, named by no row. The next
// process to use the cache enters each file that holds a whole response and removes the others (a
// spare, a body cut short), but leaves alone the files a live process holds (its spares).
TEST_F(WinInet, TheNextProcessSettlesTheFilesOfAKilledOne) {
#if defined(ZELCC_TSAN)
  GTEST_SKIP() << "the thread sanitizer ends a child of a threaded process that starts a thread";
#endif
  constexpr int kGets = 20;
  auto body = [](int i) { return "killed body " + std::to_string(i); };
  for (int i = 0; i < kGets; ++i) peer_.Write("killed" + std::to_string(i) + ".txt", body(i));
  peer_.Write("live.txt", "live body");
  ASSERT_EQ("live body", Fetch("/live.txt", 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!HasEmptyFile() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The files this process holds: a lock of another description of the file is refused.
  auto heldHere = [] {
    std::set<std::string> held;
    for (const std::string& file : CacheFiles()) {
      const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) held.insert(file);
      if (fd >= 0) close(fd);
    }
    return held;
  };
  const std::set<std::string> held = heldHere();
  EXPECT_FALSE(held.empty()) << "this process holds none of its spare files";
  // A body cut short, named by no row: the process that wrote it died in the middle of it.
  const std::string cut = std::string(getenv("ZELCC_HOME")) + "/cache/cutshort.txt";
  { std::ofstream(cut) << "killed bo"; }

  const pid_t killed = fork();
  if (killed == 0) {
    for (int i = 0; i < kGets; ++i) {
      HINTERNET r = Open(("/killed" + std::to_string(i) + ".txt").c_str(), "GET", 0);
      const bool ok = r && HttpAddRequestHeadersA(r, "Connection: close", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD) &&
                      HttpSendRequestA(r, nullptr, 0, nullptr, 0) && Body(r) == body(i);
      if (r) InternetCloseHandle(r);
      if (!ok) _exit(1);
    }
    raise(SIGKILL);
  }
  int status = -1;
  waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // (this process may make more spares meanwhile)
  auto unsettled = [&] {
    std::set<std::string> files;
    const std::set<std::string> indexed = IndexedFiles(), holding = heldHere();
    for (const std::string& file : CacheFiles())
      if (!indexed.count(file) && !holding.count(file)) files.insert(file);
    return files;
  };
  ASSERT_GT(unsettled().size(), 1u) << "the killed process left nothing but the file cut short";

  // The next process's first use of the cache (here its enumeration) settles them.
  const pid_t next = fork();
  if (next == 0) {
    std::vector<char> buffer(8192);
    DWORD size = static_cast<DWORD>(buffer.size());
    HANDLE find = FindFirstUrlCacheEntryA(nullptr, reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data()), &size);
    if (find) FindCloseUrlCache(find);
    _exit(find ? 0 : 1);  // not exit(): the test program's handlers would remove the home
  }
  waitpid(next, &status, 0);
  ASSERT_EQ(0, status);
  EXPECT_EQ(std::set<std::string>(), unsettled());
  EXPECT_FALSE(std::filesystem::exists(cut));
  const std::set<std::string> holding = heldHere();
  for (const std::string& file : held) EXPECT_EQ(1u, holding.count(file)) << file << " went or is no longer held";
  for (int i = 0; i < kGets; ++i) {
    const std::string url = peer_.Url("/killed" + std::to_string(i) + ".txt");
    std::vector<char> buffer(4096);
    auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    DWORD size = static_cast<DWORD>(buffer.size());
    ASSERT_TRUE(GetUrlCacheEntryInfoA(url.c_str(), entry, &size)) << url;
    EXPECT_EQ(body(i), FileText(platform::HostPath(entry->lpszLocalFileName))) << url;
    EXPECT_EQ(0u, std::string(entry->lpHeaderInfo).find("HTTP/1.1 200 OK\r\n")) << url;
    DeleteUrlCacheEntryA(url.c_str());
  }
  DeleteUrlCacheEntryA(peer_.Url("/live.txt").c_str());
}

TEST_F(WinInet, ClosingARequestCancelsARead) {
  HINTERNET r = Open("/bytes?n=10000000&delay=200");
  ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  std::thread closer([r] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    InternetCloseHandle(r);
  });
  const auto start = std::chrono::steady_clock::now();
  char buffer[65536];
  DWORD got = 0;
  BOOL ok = TRUE;
  while ((ok = InternetReadFile(r, buffer, sizeof buffer, &got)) && got) {
  }
  closer.join();
  EXPECT_FALSE(ok);
  const DWORD error = GetLastError();
  EXPECT_TRUE(error == ERROR_INTERNET_OPERATION_CANCELLED || error == ERROR_INVALID_HANDLE) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(WinInet, CredentialsAreSentWhenAsked) {
  HINTERNET r = Open("/auth");
  ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  EXPECT_EQ(401u, Status(r));
  InternetCloseHandle(r);
  HINTERNET c = InternetConnectA(session_, "127.0.0.1", static_cast<INTERNET_PORT>(peer_.port()), "user", "secret",
                                 INTERNET_SERVICE_HTTP, 0, 0);
  r = HttpOpenRequestA(c, nullptr, "/auth", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  EXPECT_EQ(200u, Status(r));
  EXPECT_EQ(Body(r), "welcome");
  InternetCloseHandle(r);
  InternetCloseHandle(c);
}

// What an asynchronous session's callback saw, and a wait for each completion.
struct AsyncLog {
  struct Call {
    HINTERNET handle;
    DWORD_PTR context;
    DWORD status;
    INTERNET_ASYNC_RESULT result;
    std::thread::id thread;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Call> calls;
  size_t completions = 0;

  static void CALLBACK Record(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (status != INTERNET_STATUS_HANDLE_CREATED && status != INTERNET_STATUS_REQUEST_COMPLETE &&
        status != INTERNET_STATUS_HANDLE_CLOSING)
      return;
    if (!context) return;  // the session's own handle
    AsyncLog& log = *reinterpret_cast<AsyncLog*>(context);
    INTERNET_ASYNC_RESULT result{};
    if (status != INTERNET_STATUS_HANDLE_CLOSING && length == sizeof result) std::memcpy(&result, info, sizeof result);
    std::lock_guard<std::mutex> hold(log.lock);
    log.calls.push_back({handle, context, status, result, std::this_thread::get_id()});
    if (status == INTERNET_STATUS_REQUEST_COMPLETE) ++log.completions;
    log.changed.notify_all();
  }
  // The outcome of a call: at once, or through its completion (bounded wait).
  template <class Call>
  INTERNET_ASYNC_RESULT Outcome(Call call) {
    size_t before;
    {
      std::lock_guard<std::mutex> hold(lock);
      before = completions;
    }
    if (call()) return {TRUE, 0};
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return {FALSE, error};
    std::unique_lock<std::mutex> hold(lock);
    if (!changed.wait_for(hold, std::chrono::seconds(10), [&] { return completions > before; })) return {FALSE, WAIT_TIMEOUT};
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->status == INTERNET_STATUS_REQUEST_COMPLETE) return it->result;
    return {FALSE, WAIT_TIMEOUT};
  }
};

TEST_F(WinInet, AsynchronousSessionsCompleteThroughTheCallback) {
  peer_.Write("async.html", std::string(300000, 'a'));
  AsyncLog log;
  const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&log);
  HINTERNET session = InternetOpenA("zelcc-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  ASSERT_NE(nullptr, session);
  EXPECT_EQ(nullptr, InternetSetStatusCallback(session, AsyncLog::Record));
  HINTERNET c = InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(peer_.port()), nullptr, nullptr,
                                 INTERNET_SERVICE_HTTP, 0, context);
  ASSERT_NE(nullptr, c);
  // The peer holds the answer until the send has returned, so that it cannot be there at once
  // however late a loaded machine lets that call look for it.
  HINTERNET r =
      HttpOpenRequestA(c, "GET", "/held/async.html", nullptr, nullptr, nullptr, INTERNET_FLAG_NO_CACHE_WRITE, context);
  ASSERT_NE(nullptr, r);
  {
    // Each new handle is announced, on the calling thread, with its value.
    std::lock_guard<std::mutex> hold(log.lock);
    ASSERT_EQ(2u, log.calls.size());
    EXPECT_EQ(INTERNET_STATUS_HANDLE_CREATED, log.calls[0].status);
    EXPECT_EQ(reinterpret_cast<DWORD_PTR>(c), log.calls[0].result.dwResult);
    EXPECT_EQ(reinterpret_cast<DWORD_PTR>(r), log.calls[1].result.dwResult);
    EXPECT_EQ(std::this_thread::get_id(), log.calls[1].thread);
  }
  const INTERNET_ASYNC_RESULT sent = log.Outcome([&] {
    const BOOL ok = HttpSendRequestA(r, nullptr, 0, nullptr, 0);
    const DWORD error = GetLastError();
    EXPECT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), error);
    peer_.Write("async.html.go", "");
    SetLastError(error);
    return ok;
  });
  EXPECT_EQ(static_cast<DWORD_PTR>(TRUE), sent.dwResult);
  EXPECT_NE(std::this_thread::get_id(), log.calls.back().thread);
  EXPECT_EQ(200u, Status(r));
  // Reads complete at once or later; the descriptor's length becomes what was read.
  std::string body;
  char chunk[65536];
  for (;;) {
    INTERNET_BUFFERSA out{};
    out.dwStructSize = sizeof out;
    out.lpvBuffer = chunk;
    out.dwBufferLength = sizeof chunk;
    const INTERNET_ASYNC_RESULT read = log.Outcome([&] { return InternetReadFileExA(r, &out, 0, context); });
    ASSERT_EQ(static_cast<DWORD_PTR>(TRUE), read.dwResult) << read.dwError;
    if (out.dwBufferLength == 0) break;
    body.append(chunk, out.dwBufferLength);
  }
  EXPECT_EQ(std::string(300000, 'a'), body);
  EXPECT_TRUE(InternetCloseHandle(r));

  // A streamed body through pending writes.
  r = HttpOpenRequestA(c, "POST", "/echo", nullptr, nullptr, nullptr, 0, context);
  INTERNET_BUFFERSA in{};
  in.dwStructSize = sizeof in;
  in.dwBufferTotal = 6;
  EXPECT_EQ(static_cast<DWORD_PTR>(TRUE), log.Outcome([&] { return HttpSendRequestExA(r, &in, nullptr, 0, context); }).dwResult);
  DWORD written = 0;
  EXPECT_EQ(static_cast<DWORD_PTR>(TRUE), log.Outcome([&] { return InternetWriteFile(r, "abcdef", 6, &written); }).dwResult);
  EXPECT_EQ(6u, written);
  EXPECT_EQ(static_cast<DWORD_PTR>(TRUE), log.Outcome([&] { return HttpEndRequestA(r, nullptr, 0, context); }).dwResult);
  EXPECT_EQ(200u, Status(r));
  EXPECT_TRUE(InternetCloseHandle(r));

  // A failure is the completion's error; closing a request with a read under way cancels it,
  // reports it, and HANDLE_CLOSING comes last.
  HINTERNET refused = InternetConnectA(session, "127.0.0.1", 1, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, context);
  r = HttpOpenRequestA(refused, "GET", "/", nullptr, nullptr, nullptr, 0, context);
  const INTERNET_ASYNC_RESULT failed = log.Outcome([&] { return HttpSendRequestA(r, nullptr, 0, nullptr, 0); });
  EXPECT_EQ(0u, failed.dwResult);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT), failed.dwError);
  InternetCloseHandle(r);
  InternetCloseHandle(refused);
  // A server that sends the head of a response and none of its body.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t addressLength = sizeof address;
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(listener, 1));
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &addressLength);
  std::thread silent([listener] {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 10000) != 1) return;
    const int peer = accept(listener, nullptr, nullptr);
    char request[4096];
    if (recv(peer, request, sizeof request, 0) > 0) {
      const char head[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
      send(peer, head, sizeof head - 1, MSG_NOSIGNAL);
      // Until the client goes away (bounded).
      pollfd gone{peer, POLLIN, 0};
      poll(&gone, 1, 10000);
    }
    close(peer);
  });
  HINTERNET quiet = InternetConnectA(session, "127.0.0.1", ntohs(address.sin_port), nullptr, nullptr,
                                     INTERNET_SERVICE_HTTP, 0, context);
  r = HttpOpenRequestA(quiet, "GET", "/", nullptr, nullptr, nullptr, 0, context);
  EXPECT_EQ(static_cast<DWORD_PTR>(TRUE), log.Outcome([&] { return HttpSendRequestA(r, nullptr, 0, nullptr, 0); }).dwResult);
  DWORD got = 0;
  EXPECT_FALSE(InternetReadFile(r, chunk, sizeof chunk, &got));
  EXPECT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(InternetCloseHandle(r));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::vector<AsyncLog::Call> last;
  {
    std::lock_guard<std::mutex> hold(log.lock);
    last.assign(log.calls.end() - std::min<size_t>(2, log.calls.size()), log.calls.end());
  }
  InternetCloseHandle(quiet);
  silent.join();
  close(listener);
  ASSERT_EQ(2u, last.size());
  EXPECT_EQ(INTERNET_STATUS_REQUEST_COMPLETE, last[0].status);
  EXPECT_EQ(0u, last[0].result.dwResult);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED), last[0].result.dwError);
  EXPECT_EQ(INTERNET_STATUS_HANDLE_CLOSING, last[1].status);
  EXPECT_EQ(r, last[1].handle);
  InternetCloseHandle(c);
  InternetCloseHandle(session);
}

// Sends again on a request whose connection stays open go out on that connection; each
// completes exactly once: at once (TRUE, no completion callback) or through its completion.
TEST_F(WinInet, AsynchronousCallsCompleteOnceEitherAtOnceOrThroughTheCallback) {
  peer_.Write("again.txt", "again");
  AsyncLog log;
  const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&log);
  HINTERNET session = InternetOpenA("zelcc-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  InternetSetStatusCallback(session, AsyncLog::Record);
  HINTERNET c = InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(peer_.port()), nullptr, nullptr,
                                 INTERNET_SERVICE_HTTP, 0, context);
  // The peer holds the first answer until the first send has returned, so that it cannot be there
  // at once however late a loaded machine lets that call look for it.
  HINTERNET r =
      HttpOpenRequestA(c, "GET", "/held/again.txt", nullptr, nullptr, nullptr, INTERNET_FLAG_NO_CACHE_WRITE, context);
  ASSERT_NE(nullptr, r);
  size_t pended = 0;
  // The call's outcome; a pending one is waited for (bounded) and counted.
  auto complete = [&](auto call) -> INTERNET_ASYNC_RESULT {
    size_t before;
    {
      std::lock_guard<std::mutex> hold(log.lock);
      before = log.completions;
    }
    if (call()) return {TRUE, 0};
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return {FALSE, error};
    ++pended;
    std::unique_lock<std::mutex> hold(log.lock);
    if (!log.changed.wait_for(hold, std::chrono::seconds(10), [&] { return log.completions > before; }))
      return {FALSE, WAIT_TIMEOUT};
    return log.calls.back().result;
  };
  for (int round = 0; round < 6; ++round) {
    const size_t pendedBefore = pended;
    const INTERNET_ASYNC_RESULT sent = complete([&] {
      const BOOL done = HttpSendRequestA(r, nullptr, 0, nullptr, 0);
      const DWORD error = GetLastError();
      if (round == 0) peer_.Write("again.txt.go", "");
      SetLastError(error);
      return done;
    });
    ASSERT_EQ(static_cast<DWORD_PTR>(TRUE), sent.dwResult) << "round " << round << ": " << sent.dwError;
    // The first send has to open the connection: it cannot be answered at once.
    if (round == 0) {
      EXPECT_EQ(pendedBefore + 1, pended);
    }
    EXPECT_EQ(200u, Status(r));
    std::string body;
    char chunk[64];
    for (;;) {
      DWORD got = 0;
      const INTERNET_ASYNC_RESULT read = complete([&] { return InternetReadFile(r, chunk, sizeof chunk, &got); });
      ASSERT_EQ(static_cast<DWORD_PTR>(TRUE), read.dwResult) << read.dwError;
      if (got == 0) break;
      body.append(chunk, got);
    }
    EXPECT_EQ("again", body) << "round " << round;
  }
  // Closing waits for every call; no completion came for a call that completed at once.
  EXPECT_TRUE(InternetCloseHandle(r));
  {
    std::lock_guard<std::mutex> hold(log.lock);
    EXPECT_EQ(pended, log.completions);
  }
  InternetCloseHandle(c);
  InternetCloseHandle(session);
}

// A self-signed certificate (and its key) for `name`, in a PEM file under `folder`.
std::string SelfSigned(const std::string& folder, const std::string& name) {
  const std::string file = folder + "/" + name + ".pem";
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
                              " -addext subjectAltName=DNS:" + name + " -keyout '" + folder + "/key.pem' -out '" +
                              folder + "/cert.pem' >/dev/null 2>&1 && cat '" + folder + "/cert.pem' '" + folder +
                              "/key.pem' > '" + file + "'";
  return std::system(command.c_str()) == 0 ? file : std::string();
}

TEST(WinInetTls, AnUnknownAuthorityIsRefusedUntilTheRequestAcceptsIt) {
  if (!inet_test::HttpPeer::Available()) GTEST_SKIP() << "python3 is not installed";
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  char folder[] = "/tmp/zelcc-tls-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string local = SelfSigned(folder, "localhost");
  ASSERT_FALSE(local.empty());
  inet_test::HttpPeer peer;
  ASSERT_TRUE(peer.Start(local)) << "the HTTPS server did not start";
  peer.Write("secret.txt", "over tls");
  HINTERNET session = InternetOpenA("zelcc-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  auto fetch = [&](const char* host, bool acceptUnknown) -> DWORD {
    HINTERNET c = InternetConnectA(session, host, static_cast<INTERNET_PORT>(peer.port()), nullptr, nullptr,
                                   INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET r = HttpOpenRequestA(c, "GET", "/secret.txt", nullptr, nullptr, nullptr,
                                   INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (acceptUnknown) {
      // As a caller does after ERROR_INTERNET_INVALID_CA: read the flags, add the one, set them.
      DWORD flags = 0, size = sizeof flags;
      EXPECT_TRUE(InternetQueryOptionA(r, INTERNET_OPTION_SECURITY_FLAGS, &flags, &size));
      flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      EXPECT_TRUE(InternetSetOptionA(r, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
    }
    DWORD error = ERROR_SUCCESS;
    if (!HttpSendRequestA(r, nullptr, 0, nullptr, 0)) error = GetLastError();
    else EXPECT_EQ("over tls", [&] {
      std::string body;
      char buffer[256];
      DWORD got = 0;
      while (InternetReadFile(r, buffer, sizeof buffer, &got) && got) body.append(buffer, got);
      return body;
    }());
    InternetCloseHandle(r);
    InternetCloseHandle(c);
    return error;
  };
  EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_INVALID_CA), fetch("localhost", false));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), fetch("localhost", true));
  // The name is still checked: the certificate is not for 127.0.0.1.
  EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_CN_INVALID), fetch("127.0.0.1", true));
  InternetCloseHandle(session);
  peer.Stop();
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
