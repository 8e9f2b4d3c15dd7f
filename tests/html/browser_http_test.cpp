// The web browser object on http pages from Python's http.server on loopback: events, failures,
// post data, forms, cookies shared with the jar, and what the Internet zone keeps from a page.
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/wininet.h>

#include <string>
#include <vector>

#include "browser_host.h"
#include "platform/inet/http_peer.h"

namespace browser_test {
namespace {

const bool kHome = inet_test::UseFreshHome();

struct Environment {
  Environment() { CoInitialize(nullptr); }
};
const Environment kEnvironment;

class BrowserHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inet_test::HttpPeer::Available()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(peer_.Start()) << "the HTTP server did not start";
    host_.Embed();
  }
  void TearDown() override { host_.Close(); }
  std::vector<std::string> Without(const std::vector<std::string>& events, std::vector<const char*> prefixes) {
    std::vector<std::string> out;
    for (const std::string& e : events) {
      bool skip = false;
      for (const char* p : prefixes) skip = skip || e.rfind(p, 0) == 0;
      if (!skip) out.push_back(e);
    }
    return out;
  }
  inet_test::HttpPeer peer_;
  Host host_;
};

TEST_F(BrowserHttpTest, HttpPagesNavigateAndFail) {
  peer_.Write("page.html", "<html><head><title>Web</title></head><body><p id=p>web page</p></body></html>");
  const std::string url = peer_.Url("/page.html");
  ASSERT_TRUE(host_.Go(url));
  EXPECT_EQ((std::vector<std::string>{"BeforeNavigate2 top " + url, "DownloadBegin", "NavigateComplete2 top " + url,
                                      "TitleChange Web", "DownloadComplete", "DocumentComplete top " + url}),
            Without(host_.Events(), {"GetHostInfo", "CommandStateChange", "ShowObject", "OnInPlace"}));
  EXPECT_EQ("web page", host_.Eval("document.getElementById('p').innerText"));
  // The Internet zone: no window.external, and the host is not asked for it.
  EXPECT_EQ("true", host_.Eval("window.external == null"));
  const auto events = host_.Events();
  EXPECT_EQ(events.end(), std::find(events.begin(), events.end(), "GetExternal"));
  // A missing page: NavigateError with the HTTP status; a refused connection: with the bind's result.
  size_t from = host_.events.size();
  ASSERT_TRUE(host_.Go(peer_.Url("/missing.html")));
  auto failed = host_.Events(from);
  EXPECT_NE(failed.end(), std::find(failed.begin(), failed.end(), "NavigateError " + peer_.Url("/missing.html") + " 404"));
  from = host_.events.size();
  ASSERT_TRUE(host_.Go("http://127.0.0.1:1/"));
  failed = host_.Events(from);
  EXPECT_NE(failed.end(),
            std::find(failed.begin(), failed.end(), "NavigateError http://127.0.0.1:1/ " + std::to_string(INET_E_CANNOT_CONNECT)));
  EXPECT_EQ("web page", host_.Eval("document.getElementById('p').innerText"));
}

TEST_F(BrowserHttpTest, PostDataAndForms) {
  // Navigate2 with a body as a byte array.
  ASSERT_TRUE(host_.Go(peer_.Url("/echo"), [](VARIANT* post) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 9);
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    std::memcpy(data, "x=1&y=two", 9);
    SafeArrayUnaccessData(array);
    post->vt = VT_ARRAY | VT_UI1;
    post->parray = array;
  }));
  std::string echo = host_.Eval("document.body.innerText");
  EXPECT_EQ(0u, echo.find("POST /echo")) << echo;
  EXPECT_NE(std::string::npos, echo.find("x=1&y=two")) << echo;
  // A form posts its controls.
  peer_.Write("form.html",
              "<form id=f method=post action=\"/echo\"><input name=a value=\"1 2\"><input type=checkbox name=c>"
              "<input type=checkbox name=d checked value=on><textarea name=t>text</textarea></form>");
  ASSERT_TRUE(host_.Go(peer_.Url("/form.html")));
  const size_t from = host_.events.size();
  host_.Eval("document.getElementById('f').submit()");
  ASSERT_TRUE(Pump([&] {
    for (const std::string& e : host_.Events(from))
      if (e == "DocumentComplete top " + peer_.Url("/echo")) return true;
    return false;
  }));
  echo = host_.Eval("document.body.innerText");
  EXPECT_NE(std::string::npos, echo.find("a=1+2&d=on&t=text")) << echo;
  EXPECT_NE(std::string::npos, echo.find("Content-Type: application/x-www-form-urlencoded")) << echo;
}

TEST_F(BrowserHttpTest, CookiesAreSharedWithTheJar) {
  const std::string set =
      "/set-cookie?c=plain%3D1&c=deep%3D2%3B%20Path%3D/sub&c=domain%3D3%3B%20Domain%3D127.0.0.1"
      "&c=hidden%3D4%3B%20HttpOnly&c=secure%3D5%3B%20Secure"
      "&c=kept%3D6%3B%20Expires%3DWed,%2009%20Jun%202100%2010:18:14%20GMT"
      "&c=old%3D7%3B%20Expires%3DWed,%2009%20Jun%202001%2010:18:14%20GMT";
  ASSERT_TRUE(host_.Go(peer_.Url(set)));
  // Script sees neither the HttpOnly cookie, nor the Secure one over http, nor one of another path.
  EXPECT_EQ("plain=1; domain=3; kept=6", host_.Eval("document.cookie"));
  const std::string url = peer_.Url("/");
  char data[512];
  DWORD size = sizeof data;
  ASSERT_TRUE(InternetGetCookieExA(url.c_str(), nullptr, data, &size, INTERNET_COOKIE_HTTPONLY, nullptr));
  EXPECT_STREQ("plain=1; domain=3; hidden=4; kept=6", data);
  size = sizeof data;
  ASSERT_TRUE(InternetGetCookieExA(peer_.Url("/sub/x").c_str(), nullptr, data, &size, 0, nullptr));
  EXPECT_STREQ("deep=2; plain=1; domain=3; kept=6", data);
  // A cookie script sets goes out with the next request, and script cannot replace an HttpOnly one.
  host_.Eval("document.cookie = 'script=8; path=/'; document.cookie = 'hidden=changed'");
  ASSERT_TRUE(host_.Go(peer_.Url("/cookies")));
  EXPECT_EQ("plain=1; domain=3; hidden=4; kept=6; script=8", host_.Eval("document.body.innerText"));
  // The end of the browser session drops the session cookies.
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
  EXPECT_EQ("kept=6", host_.Eval("document.cookie"));
}

TEST_F(BrowserHttpTest, ServersThatAskForCredentialsGetTheHosts) {
  const size_t from = host_.events.size();
  ASSERT_TRUE(host_.Go(peer_.Url("/auth")));
  auto events = host_.Events(from);
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "NavigateError " + peer_.Url("/auth") + " 401"));
  host_.user = u"user";
  host_.secret = u"secret";
  ASSERT_TRUE(host_.Go(peer_.Url("/auth")));
  EXPECT_EQ("welcome", host_.Eval("document.body.innerText"));
  events = host_.Events(from);
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "Authenticate"));
}

TEST_F(BrowserHttpTest, PagesOfAnotherOriginAreOutOfReach) {
  peer_.Write("outer.html", "<iframe src=\"" + ("http://localhost:" + std::to_string(peer_.port()) + "/inner.html") +
                                "\"></iframe><iframe src=\"inner.html\"></iframe>");
  peer_.Write("inner.html", "<p id=p>inner</p>");
  ASSERT_TRUE(host_.Go(peer_.Url("/outer.html")));
  EXPECT_EQ("<error>", host_.Eval("frames[0].document.getElementById('p').innerText"));
  EXPECT_EQ("inner", host_.Eval("frames[1].document.getElementById('p').innerText"));
}

// A slow image does not hold the page: its script's timers run while it comes, and onload
// waits for it.
TEST_F(BrowserHttpTest, ImagesLoadWithoutHoldingThePage) {
  peer_.Write("page.html",
              "<body onload=\"window.log.push('load')\"><img src='/bytes?n=150000&delay=300' "
              "onload=\"window.log.push('image')\"><script>window.log = [];"
              "setTimeout(function () { window.log.push('tick ' + document.readyState); }, 10)</script></body>");
  ASSERT_TRUE(host_.Go(peer_.Url("/page.html")));
  EXPECT_EQ("tick interactive,image,load", host_.Eval("window.log.join()"));
}

// A style sheet from a slow server holds neither the window nor the page's first paint: the
// parse stops before the script after it while the window handles its messages; the script sees
// the sheet's style once it has come, the title the parse reaches then is told, and a sheet that
// fails fires error without holding the page.
TEST_F(BrowserHttpTest, StyleSheetsLoadWithoutHoldingTheWindow) {
  peer_.Write("look.css", "#box{width:120px}");
  peer_.Write("page.html",
              "<html><head><script>window.log = []</script>"
              "<link rel=stylesheet href='/held/look.css' onload=\"window.log.push('sheet')\">"
              "<link rel=stylesheet href='/status/404' onerror=\"window.log.push('error')\">"
              "<script>window.log.push('head script')</script><title>Styled</title></head>"
              "<body onload=\"window.log.push('load')\"><div id=box></div>"
              "<script>window.log.push('width ' + document.getElementById('box').offsetWidth)</script></body></html>");
  const std::string url = peer_.Url("/page.html");
  const size_t from = host_.events.size();
  VARIANT target;
  target.vt = VT_BSTR;
  target.bstrVal = SysAllocString(html::FromUtf8(url).c_str());
  ASSERT_EQ(S_OK, host_.browser->Navigate2(&target, nullptr, nullptr, nullptr, nullptr));
  VariantClear(&target);
  auto seen = [&](const std::string& event) {
    const auto events = host_.Events(from);
    return std::find(events.begin(), events.end(), event) != events.end();
  };
  ASSERT_TRUE(Pump([&] { return seen("NavigateComplete2 top " + url); }));
  ASSERT_TRUE(Pump([&] { return host_.Eval("window.log.join()") == "error"; }));
  PumpFor(100);
  EXPECT_EQ("loading,error,", host_.Eval("[document.readyState, window.log, document.getElementById('box')].join()"));
  EXPECT_FALSE(seen("TitleChange Styled"));
  peer_.Write("look.css.go", "");
  ASSERT_TRUE(Pump([&] { return seen("DocumentComplete top " + url); }));
  EXPECT_EQ("error,sheet,head script,width 120,load", host_.Eval("window.log.join()"));
  EXPECT_TRUE(seen("TitleChange Styled"));
}

}  // namespace
}  // namespace browser_test
