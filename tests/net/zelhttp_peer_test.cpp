// The ZELHTTP object against a real HTTP server (Python's http.server running http_app.py).
#include <gtest/gtest.h>
#include <platform/oleauto.h>
#include <platform/wininet.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/variants.h"
#include "browser/dispatchex.h"
#include "net/inetclear.h"
#include "net/zelhttp.h"
#include "platform/inet/http_peer.h"
#include "zelhttp_object.h"

using zelhttp_test::Arg;
using zelhttp_test::Object;

namespace {

const bool kFreshHome = inet_test::UseFreshHome();

class ZELHTTPPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kFreshHome);
    if (!inet_test::HttpPeer::Available()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(peer_.Start());
  }
  static Object New() { return Object(ZELHTTPCreate(nullptr, 0, nullptr, nullptr, 0)); }
  inet_test::HttpPeer peer_;
};

TEST_F(ZELHTTPPeer, TransactionalRequestsCarryTheirBodiesAndHeaders) {
  Object http = New();
  Object opened = http.Call(u"Open", {"POST", peer_.Url("/echo?x=1")});
  EXPECT_EQ("0", opened.Get(u"ErrorCode"));
  EXPECT_EQ("-1", opened.Get(u"SystemErrorCode"));
  EXPECT_EQ("", opened.Get(u"ErrorDescription"));
  EXPECT_EQ(std::to_string(peer_.port()), http.Get(u"Port"));
  EXPECT_EQ("true", http.Call(u"AddHeader", {"X-Test", "yes"}).Get(u"Success"));
  http.Call(u"AddHeader", {"X-Gone", "soon"});
  http.Call(u"DeleteHeader", {"X-Gone"});
  EXPECT_EQ("yes", http.Call(u"GetHeader", {"X-Test", ZELHTTP_REQUEST}).Get(u"Header"));

  const char* bodies[] = {"hello=world&x=1", "second body, same request"};
  for (const char* body : bodies) {
    EXPECT_EQ("0", http.Call(u"Send", {body}).Get(u"ErrorCode"));
    Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
    EXPECT_EQ("0", received.Get(u"ErrorCode"));
    EXPECT_EQ("true", received.Get(u"Finished"));
    EXPECT_EQ("200", received.Get(u"HeaderStatusCode"));
    const std::string content = received.Get(u"Content");
    EXPECT_EQ(0u, content.find("POST /echo?x=1\n")) << content;
    EXPECT_NE(std::string::npos, content.find("X-Test: yes\n")) << content;
    EXPECT_EQ(std::string::npos, content.find("X-Gone")) << content;
    EXPECT_NE(std::string::npos, content.find("Content-Length: " + std::to_string(std::strlen(body)) + "\n"));
    EXPECT_EQ(std::string("\n\n") + body, content.substr(content.size() - std::strlen(body) - 2));
    EXPECT_EQ(std::to_string(content.size()), received.Get(u"ContentLength"));
    // What was taken is gone.
    EXPECT_EQ("<none>", http.Call(u"Receive").Get(u"Content"));
  }
  EXPECT_EQ("105", http.Call(u"Open", {"GET", peer_.Url("/echo")}).Get(u"ErrorCode"));
  EXPECT_EQ("true", http.Call(u"Close").Get(u"Success"));
}

TEST_F(ZELHTTPPeer, ResponseHeadersContentTypesAndRedirects) {
  struct Case {
    const char* path;
    const char16_t* content;
    const char* length;
  };
  const Case cases[] = {
      {"/utf8", u"h\u00e9llo w\u00f6rld \u20ac", "28"},  // UTF-16 units and the terminator, in bytes
      {"/nul", u"ab", "5"},                                // text cut at the NUL, every byte counted
      {"/redirect?to=/utf8", u"h\u00e9llo w\u00f6rld \u20ac", "28"},
  };
  for (const Case& c : cases) {
    Object http = New();
    http.Call(u"Open", {"GET", peer_.Url(c.path)});
    http.Call(u"Send", {""});
    Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
    EXPECT_EQ(c.content, received.GetWide(u"Content")) << c.path;
    EXPECT_EQ(c.length, received.Get(u"ContentLength")) << c.path;
  }

  Object http = New();
  http.Call(u"Open", {"GET", peer_.Url("/multi")});
  http.Call(u"Send", {""});
  http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
  Object multi = http.Call(u"GetHeader", {"x-multi"});
  EXPECT_EQ("3", multi.Get(u"Count"));
  EXPECT_EQ("one|two|three", multi.Get(u"Headers"));
  Object single = http.Call(u"GetHeader", {"X-Single", ZELHTTP_RESPONSE});
  EXPECT_EQ("1", single.Get(u"Count"));
  EXPECT_EQ("alone", single.Get(u"Header"));
  Object missing = http.Call(u"GetHeader", {"X-None"});
  EXPECT_EQ("false", missing.Get(u"Success"));
  EXPECT_EQ("0", missing.Get(u"Count"));
  const std::string all = http.Call(u"GetAllHeaders").Get(u"Headers");
  EXPECT_EQ(0u, all.find("HTTP/1.1 200 OK|")) << all;
  EXPECT_NE(std::string::npos, all.find("|X-Single: alone")) << all;
  EXPECT_EQ("200", http.Get(u"StatusCode"));
  EXPECT_EQ("OK", http.Get(u"StatusText"));
}

TEST_F(ZELHTTPPeer, ChunkedBodyGoesWholeToTheOutputFileWhileReceiveGivesTheLastChunk) {
  const std::string path = peer_.root() + "/out.txt";
  Object http = New();
  http.Put(u"OutputFile", path);
  // (the server sends the last chunk once the file holds the others: it comes in a read of its own)
  http.Call(u"Open", {"GET", peer_.Url("/trickle?n=10&delay=20&hold=out.txt")});
  http.Call(u"Send", {""});
  Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
  EXPECT_EQ("0", received.Get(u"ErrorCode"));
  EXPECT_EQ("90", received.Get(u"BytesReceived"));
  std::ifstream file(path);
  std::stringstream whole;
  whole << file.rdbuf();
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "chunk00" + std::to_string(i) + "\n";
  EXPECT_EQ(expected, whole.str());
  // Only the latest read is kept: the last chunk, or the end of it.
  const std::string content = received.Get(u"Content");
  ASSERT_FALSE(content.empty());
  EXPECT_LE(content.size(), std::string("chunk009\n").size()) << content;
  EXPECT_EQ(expected.substr(expected.size() - content.size()), content);
}

// Send may answer after the part of the response that is already there was read, but never waits
// for the rest of a slow body.
TEST_F(ZELHTTPPeer, SendAnswersBeforeASlowBodyHasArrived) {
  Object http = New();
  http.Call(u"Open", {"GET", peer_.Url("/trickle?n=6&delay=250")});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("0", http.Call(u"Send", {""}).Get(u"ErrorCode"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ("false", http.Call(u"GetInfo").Get(u"Finished"));
  Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
  EXPECT_EQ("0", received.Get(u"ErrorCode"));
  EXPECT_EQ("54", received.Get(u"BytesReceived"));
  EXPECT_EQ("true", http.Call(u"GetInfo").Get(u"Finished"));
}

TEST_F(ZELHTTPPeer, StreamedBodyIsSentInPiecesUnderOneContentLength) {
  Object http = New();
  EXPECT_EQ("true", http.Call(u"SetOutputStream", {10}).Get(u"Success"));
  EXPECT_EQ("0", http.Call(u"Open", {"POST", peer_.Url("/echo")}).Get(u"ErrorCode"));
  EXPECT_EQ("0", http.Call(u"Send", {"abcd"}).Get(u"ErrorCode"));
  EXPECT_EQ("0", http.Call(u"Send", {"efghij"}).Get(u"ErrorCode"));
  Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
  const std::string content = received.Get(u"Content");
  EXPECT_NE(std::string::npos, content.find("Content-Length: 10\n")) << content;
  EXPECT_EQ("\n\nabcdefghij", content.substr(content.size() - 12)) << content;
  EXPECT_EQ("10", received.Get(u"BytesSent"));
}

TEST_F(ZELHTTPPeer, BasicCredentialsAnswerTheServersDemand) {
  struct Case {
    const char* user;
    const char* password;
    const char* status;
    const char* content;
  };
  const Case cases[] = {{"user", "secret", "200", "welcome"}, {"user", "wrong", "401", "denied"}, {"", "", "401", "denied"}};
  for (const Case& c : cases) {
    Object http = New();
    http.Put(u"User", c.user);
    http.Put(u"UserPassword", c.password);
    EXPECT_EQ("", http.Get(u"AcceptTypes"));
    http.Call(u"Open", {"GET", peer_.Url("/auth")});
    http.Call(u"Send", {""});
    Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
    EXPECT_EQ(c.status, received.Get(u"HeaderStatusCode")) << c.password;
    EXPECT_EQ(c.content, received.Get(u"Content")) << c.password;
  }
}

TEST_F(ZELHTTPPeer, ReceiveTimeOutPutBeforeOpenEndsTheRequest) {
  Object http = New();
  http.Put(u"ReceiveTimeout", 300);
  http.Call(u"Open", {"GET", peer_.Url("/slow?delay=3000")});
  const auto start = std::chrono::steady_clock::now();
  http.Call(u"Send", {""});
  Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ("2", received.Get(u"ErrorCode"));
  EXPECT_EQ("12002", received.Get(u"SystemErrorCode"));
  EXPECT_EQ(0u, received.Get(u"ErrorDescription").find("The operation timed out"));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

TEST_F(ZELHTTPPeer, AbortStopsTheTransferAndCloseEndsTheObject) {
  Object http = New();
  http.Call(u"Open", {"GET", peer_.Url("/trickle?n=200&delay=20")});
  http.Call(u"Send", {""});
  http.Call(u"GetInfo", {ZELHTTP_GETINFO_SYNCH});
  EXPECT_EQ("true", http.Call(u"Abort").Get(u"Success"));
  Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
  EXPECT_EQ("303", received.Get(u"ErrorCode"));
  EXPECT_EQ("303", http.Call(u"GetInfo").Get(u"ErrorCode"));
  EXPECT_EQ("true", http.Call(u"Close").Get(u"Success"));
}

TEST_F(ZELHTTPPeer, CacheableResponsesAreInTheURLCache) {
  struct Case {
    const char* path;
    int flags;
    bool cached;
  };
  const Case cases[] = {
      {"/cached?body=kept", 0, true},
      {"/cached?body=private&cc=private", 0, true},
      {"/cached?body=padded&pad=6000", 0, true},  // an entry larger than a usual one
      {"/cached?body=refused&cc=no-store", 0, false},
      {"/cached?body=unwanted", 0x4000000, false},  // ZELHTTP_OPEN_DONT_ADD_TO_CACHE
      {"/auth", 0, false},  // 401
  };
  for (const Case& c : cases) {
    Object http = New();
    http.Call(u"Open", {"GET", peer_.Url(c.path), 0, c.flags});
    // Nothing is there before the response was read.
    EXPECT_EQ("<none>", http.Call(u"GetInfo").Get(u"CacheLocalFile")) << c.path;
    http.Call(u"Send", {""});
    Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
    const std::string body = received.Get(u"Content");
    Object info = http.Call(u"GetInfo");
    Object locked = http.Call(u"LockCache");
    if (!c.cached) {
      EXPECT_EQ("<none>", info.Get(u"CacheLocalFile")) << c.path;
      EXPECT_EQ("false", locked.Get(u"Success")) << c.path;
      EXPECT_EQ("2", locked.Get(u"ErrorCode")) << c.path;
      continue;
    }
    const std::string file = info.Get(u"CacheLocalFile");
    BYTE* stored = nullptr;
    LONG length = 0;
    ASSERT_TRUE(ReadFileToBuffer(file.c_str(), &stored, &length)) << file;
    EXPECT_EQ(body, std::string(reinterpret_cast<char*>(stored), static_cast<size_t>(length))) << c.path;
    HeapFreeExt(stored);
    EXPECT_EQ(std::to_string(body.size()), info.Get(u"CacheLocalFileSize")) << c.path;
    EXPECT_EQ("10/21/2026 07:28:00", info.Get(u"CacheLastModifiedTime")) << c.path;
    const std::string header = info.Get(u"CacheHeader");
    EXPECT_EQ(0u, header.find("HTTP/1.1 200 OK\r\n")) << header;
    EXPECT_NE(std::string::npos, header.find("Content-Type: text/plain\r\n")) << header;
    if (std::strstr(c.path, "pad=")) {
      EXPECT_NE(std::string::npos, header.find("X-Pad: " + std::string(6000, 'p') + "\r\n"));
    }
    EXPECT_EQ("true", locked.Get(u"Success")) << c.path;
    EXPECT_EQ(file, locked.Get(u"CacheLocalFile")) << c.path;
    // LockCache locked the entry once.
    EXPECT_EQ("true", http.Call(u"UnlockCache").Get(u"Success")) << c.path;
    EXPECT_EQ("false", http.Call(u"UnlockCache").Get(u"Success")) << c.path;
  }
}

TEST_F(ZELHTTPPeer, CookiesSetThroughTheObjectAreTheBrowsersAndExpire) {
  Object http = New();
  http.Call(u"Open", {"GET", peer_.Url("/set-cookie?c=zel%3D1&c=hidden%3D2%3B%20HttpOnly")});
  http.Call(u"Send", {""});
  EXPECT_EQ("ok", http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL}).Get(u"Content"));
  // The jar as the browser reads it for a page's script: HttpOnly cookies are not shown there.
  const std::string root = peer_.Url("/");
  const std::u16string url(root.begin(), root.end());
  WCHAR jar[256] = {};
  DWORD size = 256;
  ASSERT_TRUE(InternetGetCookieExW(url.c_str(), nullptr, jar, &size, 0, nullptr));
  EXPECT_EQ("zel=1", zelhttp_test::Narrow(jar));
  Object again = New();
  again.Call(u"Open", {"GET", peer_.Url("/cookies")});
  again.Call(u"Send", {""});
  EXPECT_EQ("zel=1; hidden=2", again.Call(u"Receive", {ZELHTTP_RECEIVE_ALL}).Get(u"Content"));
  EXPECT_TRUE(ExpireURLCookies(peer_.Url("/").c_str()));
  again.Call(u"Send", {""});
  EXPECT_EQ("<none>", again.Call(u"Receive", {ZELHTTP_RECEIVE_ALL}).Get(u"Content"));
}

TEST(ZELHTTP, OpenWithoutAServerAndTheObjectsOwnRules) {
  Object http(ZELHTTPCreate(nullptr, 0, nullptr, nullptr, 0));
  // Nothing was opened: request-level methods answer 105, Close succeeds and changes nothing.
  EXPECT_EQ("105", http.Call(u"AddHeader", {"A", "b"}).Get(u"ErrorCode"));
  EXPECT_EQ("105", http.Call(u"GetAllHeaders").Get(u"ErrorCode"));
  EXPECT_EQ("true", http.Call(u"Close").Get(u"Success"));
  http.Put(u"ReceiveBufferSize", 0);
  EXPECT_EQ("4096", http.Get(u"ReceiveBufferSize"));
  EXPECT_EQ("1000", http.Get(u"ZELOnDataAvaliableRate"));
  EXPECT_EQ("<null>", http.Get(u"StatusCode"));
  EXPECT_EQ("true", http.Get(u"IgnoreOffline"));
  // An https address is never sent in clear: without a port it goes to 443.
  EXPECT_EQ("0", http.Call(u"Open", {"GET", "https://127.0.0.1/x y"}).Get(u"ErrorCode"));
  EXPECT_EQ("443", http.Get(u"Port"));
  EXPECT_EQ("https://127.0.0.1/x y", http.Get(u"Address"));
  http.Call(u"Close");
}

}  // namespace
