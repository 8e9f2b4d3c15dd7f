// A page of a web server behind "zel:" in an own-mode container: Internet content, so no
// window.external and no local rights.
#include <gtest/gtest.h>

#include "browser/siteservices.h"
#include "fixture.h"
#include "html/parser.h"
#include "platform/inet/http_peer.h"

using namespace wintest;

namespace {

// Serves a page from a local web server, opens it through a "zel:" address with WB_ALLOWSZEL and
// checks that it still gets no window.external. The page reports through its title, and the
// security manager must put the same address in the Internet zone.
TEST(WebPages, AZelAddressOfAWebServerIsInternetContent) {
  if (!inet_test::HttpPeer::Available()) GTEST_SKIP() << "python3 is not installed";
  SetUpProcess();
  ClearRecords();
  inet_test::HttpPeer server;
  ASSERT_TRUE(server.Start());
  server.Write("page.htm",
               "<html><head><script>document.title = window.external ? 'external' : 'none';"
               "try { external.record('reached'); } catch (e) {}</script></head><body></body></html>");
  const std::string url = "zel:" + server.Url("/page.htm");
  HWND window = nullptr;
  ZELIBCCreate("web", "web", url.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window, {}, {});
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(WaitReady(window, 20000));
  EXPECT_EQ("none", Eval(ContainerOf(window), "document.title"));
  EXPECT_TRUE(Records().empty());
  IInternetSecurityManager* manager = ZELNewInternetSecurityManager();
  DWORD zone = 0;
  // The address is passed with its "zel:" prefix, so the zone must follow from the web address
  // behind it.
  EXPECT_EQ(S_OK, manager->MapUrlToZone(html::FromUtf8(url).c_str(), &zone, 0));
  EXPECT_EQ(static_cast<DWORD>(URLZONE_INTERNET), zone);
  manager->Release();
  DestroyWindow(window);
}

}  // namespace
