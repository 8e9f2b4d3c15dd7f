// HTTPS through the ZELHTTP object against `openssl s_server`, with an authority, server and client
// certificates and a PFX file made by `openssl` for the test: what is refused, what the page's
// ignore flags forgive, and client certificates imported from the PFX when the server asks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <platform/wincrypt.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "certificates.h"
#include "net/zelhttp.h"
#include "zelhttp_object.h"

using zelhttp_test::Accepts;
using zelhttp_test::Arg;
using zelhttp_test::Certificates;
using zelhttp_test::FreePort;
using zelhttp_test::Object;

namespace {

constexpr DWORD kIgnoreName = 0x1000;       // ZELHTTP_OPEN_IGNORE_CERT_CN_INVALID
constexpr DWORD kIgnoreProxyCache = 0x100;  // ZELHTTP_OPEN_IGNORE_PROXY_CACHE

// `openssl s_server -www` with one of the server certificates; with `demandClient` it refuses
// connections without a client certificate of the authority (-Verify 1).
class TlsServer {
 public:
  TlsServer(const Certificates& certificates, const std::string& name, bool demandClient) {
    port_ = FreePort();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string port = std::to_string(port_), cert = certificates.Path(name + ".pem"),
                        key = certificates.Path(name + ".key"), ca = certificates.Path("ca.pem");
      std::vector<const char*> args = {"openssl", "s_server", "-accept", port.c_str(), "-cert", cert.c_str(),
                                       "-key", key.c_str(), "-www", "-quiet"};
      if (demandClient) args.insert(args.end(), {"-Verify", "1", "-CAfile", ca.c_str()});
      args.push_back(nullptr);
      execvp("openssl", const_cast<char* const*>(args.data()));
      _exit(127);
    }
  }
  ~TlsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Up within ten seconds, or not at all.
  bool Up() const {
    for (int i = 0; i < 200; ++i) {
      if (Accepts(port_)) return true;
      usleep(50000);
    }
    return false;
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class ZELHTTPTls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Certificates::Available()) GTEST_SKIP() << "openssl is not installed";
    ASSERT_TRUE(certificates_.Make());
  }
  // One GET: its result object.
  static Object Get(const TlsServer& server, DWORD flags, const std::string& certificate = "",
                    const std::string& password = "") {
    Object http(ZELHTTPCreate(nullptr, 0, nullptr, nullptr, 0));
    if (!certificate.empty()) http.Put(u"Certificate", certificate);
    if (!password.empty()) http.Put(u"CertificatePassword", password);
    // No secure flag: the https scheme alone makes the request go over TLS.
    EXPECT_EQ("0", http.Call(u"Open", {"GET", server.Url(), 0, static_cast<int>(flags)}).Get(u"ErrorCode"));
    http.Call(u"Send", {""});
    return http.Call(u"Receive", {ZELHTTP_RECEIVE_ALL});
  }
  Certificates certificates_;
};

TEST_F(ZELHTTPTls, AServerCertificateIsAcceptedOnlyForWhatThePageForgives) {
  struct Case {
    const char* server;
    DWORD flags;
    const char* error;  // "0" or the system error
  };
  const Case cases[] = {
      {"here", 0, "12045"},
      {"here", kIgnoreProxyCache, "12045"},  // the proxy-cache flag forgives nothing
      {"here", ZELHTTP_OPEN_IGNORE_UNKNOWN_CA, "0"},
      {"elsewhere", ZELHTTP_OPEN_IGNORE_UNKNOWN_CA, "12038"},  // the name is still checked
      {"elsewhere", ZELHTTP_OPEN_IGNORE_UNKNOWN_CA | kIgnoreName, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " flags " + std::to_string(c.flags));
    TlsServer server(certificates_, c.server, false);
    ASSERT_TRUE(server.Up());
    Object received = Get(server, c.flags);
    if (std::string(c.error) == "0") {
      EXPECT_EQ("0", received.Get(u"ErrorCode"));
      EXPECT_NE(std::string::npos, received.Get(u"Content").find("s_server")) << received.Get(u"Content");
    } else {
      EXPECT_EQ("2", received.Get(u"ErrorCode"));
      EXPECT_EQ(c.error, received.Get(u"SystemErrorCode"));
      EXPECT_EQ("<none>", received.Get(u"Content"));
    }
  }
  // The refusal's text is the internet layer's.
  TlsServer server(certificates_, "here", false);
  ASSERT_TRUE(server.Up());
  EXPECT_EQ(0u, Get(server, 0).Get(u"ErrorDescription").find("The certificate authority is invalid or incorrect"));
}

TEST_F(ZELHTTPTls, AServerThatDemandsAClientCertificateGetsTheFirstOfThePfxFile) {
  struct Case {
    const char* certificate;
    const char* password;
    const char* error;
  };
  const std::string pfx = certificates_.Path("client.pfx");
  const Case cases[] = {
      {"", "", "12044"},                             // none named: one more try, then failure
      {pfx.c_str(), "wrong", "12044"},               // the file cannot be opened with this password
      {"/nonexistent/client.pfx", "s3cret", "12044"},  // nor read at all
      {pfx.c_str(), "s3cret", "0"},
  };
  TlsServer server(certificates_, "here", true);
  ASSERT_TRUE(server.Up());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " / " + c.password);
    Object received = Get(server, ZELHTTP_OPEN_IGNORE_UNKNOWN_CA, c.certificate, c.password);
    if (std::string(c.error) == "0") {
      EXPECT_EQ("0", received.Get(u"ErrorCode"));
      const std::string content = received.Get(u"Content");
      EXPECT_NE(std::string::npos, content.find("Client certificate")) << content;
      EXPECT_NE(std::string::npos, content.find("Subject: CN=zelcc client")) << content;
    } else {
      EXPECT_EQ("2", received.Get(u"ErrorCode"));
      EXPECT_EQ(c.error, received.Get(u"SystemErrorCode"));
    }
  }
}

TEST_F(ZELHTTPTls, PfxStoresHandOutTheirCertificatesAsCountedContexts) {
  std::string bytes = certificates_.Read("client.pfx");
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  SetLastError(0);
  EXPECT_EQ(nullptr, PFXImportCertStore(&blob, u"wrong", 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PASSWORD), GetLastError());
  std::string garbage = "not a pfx at all";
  CRYPT_DATA_BLOB bad{static_cast<DWORD>(garbage.size()), reinterpret_cast<BYTE*>(garbage.data())};
  EXPECT_EQ(nullptr, PFXImportCertStore(&bad, u"s3cret", 0));
  EXPECT_EQ(CRYPT_E_BAD_ENCODE, GetLastError());

  HCERTSTORE store = PFXImportCertStore(&blob, u"s3cret", 0);
  ASSERT_NE(nullptr, store);
  // The client certificate (whose key the file holds) first, then the authority.
  std::vector<std::string> encoded;
  PCCERT_CONTEXT kept = nullptr;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c)) {
    encoded.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
    EXPECT_EQ(store, c->hCertStore);
    if (!kept) kept = CertDuplicateCertificateContext(c);
  }
  EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());
  ASSERT_EQ(2u, encoded.size());
  EXPECT_NE(encoded[0], encoded[1]);
  // A held context keeps the store's contents alive past its close.
  SetLastError(0);
  EXPECT_FALSE(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));
  EXPECT_EQ(CRYPT_E_PENDING_CLOSE, GetLastError());
  EXPECT_EQ(encoded[0], std::string(reinterpret_cast<const char*>(kept->pbCertEncoded), kept->cbCertEncoded));
  EXPECT_TRUE(CertFreeCertificateContext(kept));
}

}  // namespace
