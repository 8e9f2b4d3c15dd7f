// The ZELHTTP object against nginx: static files and large bodies both ways, a chunked body,
// redirects, basic authentication with an htpasswd file, and TLS with a certificate of the test's
// own authority.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "net/zelhttp.h"
#include "nginx_peer.h"
#include "platform/inet/http_peer.h"
#include "zelhttp_object.h"

using zelhttp_test::Arg;
using zelhttp_test::NginxPeer;
using zelhttp_test::Object;

namespace {

// Drives the ZELHTTP object against a private nginx and compares the received or stored bytes with
// generated bodies. Each case gets its own fixture, and so its own server and folder. Most
// requests go through Fetch, which opens, sends, receives and closes, and hands back the result of
// Receive; cases that need headers, credentials or several sends make the calls themselves in that
// same order. The constant is set during static initialization, before the tests run, and SetUp
// insists that it succeeded.
const bool kNginxFreshHome = inet_test::UseFreshHome();

// Bytes that show misplaced or lost pieces: every value, in an order that does not repeat soon.
std::string Pattern(size_t size) {
  std::string out(size, '\0');
  // The start value is fixed, so each run makes the same bytes. It must not be zero, because these
  // shifts and XORs would then give only zeros.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

// Printable text of the same kind (bodies that Send takes as text).
std::string Text(size_t size) {
  std::string out = Pattern(size);
  // Without the unsigned cast a negative char would give a negative remainder and leave the
  // alphabet; as unsigned, 0xFF is 255, 255 % 26 is 21, and the letter is 'v'.
  for (char& c : out) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
  return out;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison with the expected body.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ZELHTTPNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kNginxFreshHome);
    if (!NginxPeer::Available()) GTEST_SKIP() << "nginx (nginx-light) or openssl is not installed";
    ASSERT_TRUE(nginx_.Start("user", "open sesame"));
  }
  static Object New() { return Object(ZELHTTPCreate(nullptr, 0, nullptr, nullptr, 0)); }
  // One request; its Receive result. With an output file the body goes there.
  static Object Fetch(const std::string& verb, const std::string& url, const std::string& body = "",
                      const std::string& outputFile = "", int flags = 0) {
    Object http = New();
    if (!outputFile.empty()) http.Put(u"OutputFile", outputFile);
    http.Put(u"ReceiveBufferSize", 65536);
    // Open reports 0 even for the server whose certificate is refused later; that error appears in
    // the result of Receive.
    EXPECT_EQ("0", http.Call(u"Open", {verb, url, 0, flags}).Get(u"ErrorCode")) << url;
    http.Call(u"Send", {body});
    Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
    http.Call(u"Close");
    // The result is an object of its own, and callers read its properties after the connection is
    // closed.
    return received;
  }
  NginxPeer nginx_;
};

TEST_F(ZELHTTPNginx, StaticFilesAndRedirectsArriveWhole) {
  // The odd seven bytes make the last read a short one: 384 full buffers of 65536 bytes, then 7.
  const std::string big = Pattern(24 * 1024 * 1024 + 7);
  nginx_.Write("big.bin", big);
  nginx_.Write("hello.txt", "hello from nginx\n");
  struct Case {
    const char* path;
    const char* file;  // what the body must equal
  };
  // The last row takes two hops: /redirect/redirect/hello.txt leads to /redirect/hello.txt, and
  // that to /hello.txt.
  const Case cases[] = {
      {"/hello.txt", "hello.txt"},
      {"/big.bin", "big.bin"},
      {"/redirect/big.bin", "big.bin"},
      {"/redirect/redirect/hello.txt", "hello.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The cases share one output file, so the short text that follows the large body also shows
    // that old content is cut off.
    const std::string out = nginx_.Folder("out.bin");
    Object received = Fetch("GET", nginx_.Url(c.path), "", out);
    EXPECT_EQ("0", received.Get(u"ErrorCode"));
    EXPECT_EQ("200", received.Get(u"HeaderStatusCode"));
    const std::string expected = nginx_.Read(c.file);
    // In the redirect rows this holds only if the bodies of the 302 answers are left out of the
    // count.
    EXPECT_EQ(std::to_string(expected.size()), received.Get(u"BytesReceived"));
    EXPECT_TRUE(ReadFile(out) == expected);
  }
  EXPECT_EQ("404", Fetch("GET", nginx_.Url("/missing.txt")).Get(u"HeaderStatusCode"));
}

TEST_F(ZELHTTPNginx, AChunkedBodyArrivesWhole) {
  std::string words, expected;
  for (int i = 0; i < 20000; ++i) {
    words += "hello " + std::to_string(i) + "\n";
    expected += "HELLO " + std::to_string(i) + "\n";
  }
  nginx_.Write("sub/words.txt", words);
  // Fetch would not do here, since the header is asked of the object itself before Close.
  Object http = New();
  http.Call(u"Open", {"GET", nginx_.Url("/sub/words.txt")});
  http.Call(u"Send", {""});
  Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
  EXPECT_EQ("chunked", http.Call(u"GetHeader", {"Transfer-Encoding"}).Get(u"Header"));
  EXPECT_EQ("0", received.Get(u"ErrorCode"));
  EXPECT_TRUE(received.Get(u"Content") == expected);
  http.Call(u"Close");
}

TEST_F(ZELHTTPNginx, LargeBodiesAreStoredExactlyWhetherSentWholeOrStreamed) {
  const std::string whole = Text(12 * 1024 * 1024);
  Object stored = Fetch("PUT", nginx_.Url("/upload/whole.txt"), whole);
  // nginx answers 201 only when the PUT creates the file; replacing one gives 204. The fresh
  // folder of each case keeps this true.
  EXPECT_EQ("201", stored.Get(u"HeaderStatusCode"));
  EXPECT_EQ(std::to_string(whole.size()), stored.Get(u"BytesSent"));
  EXPECT_TRUE(nginx_.Read("upload/whole.txt") == whole);

  // Streamed: one announced length, sent in pieces of 1 MB and a rest.
  const std::string streamed = Text(5 * 1024 * 1024 + 123);
  Object http = New();
  // The total is announced before Open, and the pieces must add up to it: five of 1048576 bytes
  // and one of 123 make 5243003.
  http.Call(u"SetOutputStream", {static_cast<int>(streamed.size())});
  ASSERT_EQ("0", http.Call(u"Open", {"PUT", nginx_.Url("/upload/streamed.txt")}).Get(u"ErrorCode"));
  for (size_t at = 0; at < streamed.size(); at += 1024 * 1024)
    EXPECT_EQ("0", http.Call(u"Send", {streamed.substr(at, 1024 * 1024)}).Get(u"ErrorCode"));
  Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
  EXPECT_EQ("201", received.Get(u"HeaderStatusCode"));
  EXPECT_EQ(std::to_string(streamed.size()), received.Get(u"BytesSent"));
  EXPECT_TRUE(nginx_.Read("upload/streamed.txt") == streamed);
  http.Call(u"Close");
}

TEST_F(ZELHTTPNginx, BasicCredentialsAreCheckedAgainstTheHtpasswdFile) {
  nginx_.Write("private/secret.txt", "for members\n");
  struct Case {
    const char* user;
    const char* password;
    const char* status;
  };
  // The row with no credentials follows a successful one, so it also shows that an accepted
  // password is not reused for a later request.
  const Case cases[] = {{"user", "open sesame", "200"}, {"user", "open", "401"}, {"", "", "401"}, {"other", "open sesame", "401"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + ":" + c.password);
    Object http = New();
    http.Put(u"User", c.user);
    http.Put(u"UserPassword", c.password);
    http.Call(u"Open", {"GET", nginx_.Url("/private/secret.txt")});
    http.Call(u"Send", {""});
    Object received = http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
    EXPECT_EQ(c.status, received.Get(u"HeaderStatusCode"));
    // A 401 carries the server's error page as its body, so the content is compared only on
    // success.
    if (std::string(c.status) == "200") {
      EXPECT_EQ("for members\n", received.Get(u"Content"));
    }
    http.Call(u"Close");
  }
}

TEST_F(ZELHTTPNginx, TlsWithTheTestsOwnAuthorityNeedsThePagesConsent) {
  const std::string body = Pattern(3 * 1024 * 1024);
  nginx_.Write("secure.bin", body);
  Object refused = Fetch("GET", nginx_.SecureUrl("/secure.bin"));
  EXPECT_EQ("2", refused.Get(u"ErrorCode"));
  // 12045 is WinINet's code for a certificate authority that is not known; the 2 above is the
  // object's own error code.
  EXPECT_EQ("12045", refused.Get(u"SystemErrorCode"));
  const std::string out = nginx_.Folder("secure.out");
  Object accepted = Fetch("GET", nginx_.SecureUrl("/secure.bin"), "", out, ZELHTTP_OPEN_IGNORE_UNKNOWN_CA);
  EXPECT_EQ("0", accepted.Get(u"ErrorCode"));
  EXPECT_TRUE(ReadFile(out) == body);
  // The forgiving connection was not kept: a later request without the flag is refused again.
  EXPECT_EQ("12045", Fetch("GET", nginx_.SecureUrl("/secure.bin")).Get(u"SystemErrorCode"));
}

}  // namespace
