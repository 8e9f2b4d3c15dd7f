// The web browser functions of the global functions object on real pages: argument counts, the
// travel log of a container that navigated (listed, added to, removed from, counted; from another
// thread too), going back, cookies with the HttpOnly rule, ending the session, and the answers of
// navigations that fail at once or later.
#include <gtest/gtest.h>
#include <platform/wininet.h>

#include <string>
#include <thread>
#include <vector>

#include "base/variants.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/wbfunctions.h"
#include "fixture.h"
#include "free_port.h"
#include "scriptvalues.h"
#include "html/exdisp.h"

using namespace wintest;
using namespace scriptvalues;

namespace {

JSARRAY* Codes() {
  static JSARRAY* codes = [] {
    auto* array = new JSARRAY;
    JSArrayInit(array);
    return array;
  }();
  return codes;
}

HRESULT TableInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* excep, IServiceProvider* caller) {
  return ZELCCInvokeWebBrowser(object, id, lcid, flags, params, result, excep, caller, Codes());
}

class WebBrowserFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
    for (const char* name : {"one", "two", "three"}) {
      Entry(std::string("wb\\") + name + ".htm", std::string("<html><head><title>") + name +
                                                     "</title></head><body>" + name + "</body></html>");
    }
  }
  void TearDown() override {
    if (object_) object_->Release();
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
  }
  ZELContainerPtr Open(const char* page) {
    const std::string url = Url(std::string("wb\\") + page);
    ZELIBCCreate("win", "Title", url.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | WB_ALLOWSRENAVIGATION, 0,
                 &window_, {}, {});
    EXPECT_TRUE(WaitReady(window_));
    container_ = ContainerOf(window_);
    object_ = CZELDispatchEx::Create(u"ZELCC", container_->window, ZELDispatchForwardGetDispID, TableInvoke,
                                     ZELDISPATCH_NAMES);
    return container_;
  }
  void Go(const char* page) {
    ASSERT_EQ(0, ZELContainerNavigate(container_, container_, Url(std::string("wb\\") + page).c_str(), nullptr, 0,
                                      nullptr, nullptr));
    ASSERT_TRUE(WaitReady(window_));
  }
  // Calls a function by name with the arguments in script order; the HRESULT, and the answer.
  HRESULT Invoke(const WCHAR* name, std::vector<VARIANT> arguments, std::string* answer, WORD flags = DISPATCH_METHOD) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    if (object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK) return DISP_E_UNKNOWNNAME;
    std::vector<VARIANT> block(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{block.data(), nullptr, static_cast<UINT>(block.size()), 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = object_->Invoke(id, IID_NULL, 0, flags, &params, &result, nullptr, nullptr);
    if (answer) *answer = Show(result);
    VariantClear(&result);
    for (VARIANT& v : arguments) VariantClear(&v);
    return hr;
  }
  std::string Call(const WCHAR* name, std::vector<VARIANT> arguments = {}) {
    std::string answer;
    EXPECT_EQ(S_OK, Invoke(name, std::move(arguments), &answer)) << html_name(name);
    return answer;
  }
  static std::string html_name(const WCHAR* name) { return std::string(name, name + std::char_traits<char16_t>::length(name)); }

  HWND window_ = nullptr;
  ZELContainerPtr container_;
  CZELDispatchEx* object_ = nullptr;
};

TEST_F(WebBrowserFunctions, NamesCountsAndPlainAnswers) {
  Open("one.htm");
  const struct {
    const WCHAR* name;
    DISPID id;
  } names[] = {{u"ZELWBRefresh", 15005},   {u"ZELWBNavigateBack", 15400},  {u"ZELWBNavigateToURL", 15403},
               {u"ZELWBGetCookie", 1036}, {u"ZELWBEndSessions", 1041},   {u"ZELWBGetCountFromHistoryList", 15407}};
  for (const auto& n : names) {
    DISPID id = 0;
    LPOLESTR text[1] = {const_cast<LPOLESTR>(n.name)};
    EXPECT_EQ(S_OK, object_->GetIDsOfNames(IID_NULL, text, 1, 0, &id));
    EXPECT_EQ(n.id, id);
  }
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Invoke(u"ZELWBNavigateBack", {I(1), I(2)}, nullptr));
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Invoke(u"ZELWBNavigateToURL", {}, nullptr));
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Invoke(u"ZELWBGetCookie", {S("http://a/")}, nullptr));
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Invoke(u"ZELWBEndSessions", {I(1)}, nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Invoke(u"ZELWBEndSessions", {}, nullptr, DISPATCH_PROPERTYGET));
  EXPECT_EQ("1", Call(u"ZELWBEndSessions"));  // with no session open too
  EXPECT_EQ("2", Call(u"ZELWBNavigateToURL", {S("")}));
  EXPECT_EQ("0", Call(u"ZELWBRefresh", {I(REFRESH_COMPLETELY)}));
  ASSERT_TRUE(WaitReady(window_));
}

// A container that navigates without end keeps its latest pages only: the first page has gone
// from the list, and an entry added does not grow it past its bound either.
TEST_F(WebBrowserFunctions, TheTravelLogKeepsTheLatestPages) {
  Open("one.htm");
  for (int i = 0; i < 55; ++i) Go(i % 2 ? "three.htm" : "two.htm");
  EXPECT_EQ("[0,50]", Call(u"ZELWBGetCountFromHistoryList", {I(TLEF_ABSOLUTE)}));
  EXPECT_EQ("[0,49]", Call(u"ZELWBGetCountFromHistoryList", {I(TLEF_RELATIVE_BACK)}));
  EXPECT_EQ(std::string::npos, Call(u"ZELWBGetHistoryList", {I(TLEF_ABSOLUTE)}).find("[one,"));
  EXPECT_EQ("0", Call(u"ZELWBAddToHistoryList", {I(-1), S("http://127.0.0.1/added"), S("added"), I(1)}));
  EXPECT_EQ("[0,50]", Call(u"ZELWBGetCountFromHistoryList", {I(TLEF_ABSOLUTE)}));
  EXPECT_NE(std::string::npos, Call(u"ZELWBGetHistoryList", {I(TLEF_RELATIVE_BACK)}).find("[added,"));
}

TEST_F(WebBrowserFunctions, TheTravelLogOfAContainer) {
  Open("one.htm");
  // A fresh page has nothing behind it.
  EXPECT_EQ("[701]", Call(u"ZELWBGetHistoryList", {I(TLEF_RELATIVE_BACK)}));
  Go("two.htm");
  EXPECT_EQ("0", Call(u"ZELWBNavigateToURL", {S(Url("wb\\three.htm")), I(0)}));
  ASSERT_TRUE(PumpUntil([&] { return Eval(container_, "document.title") == "three"; }));
  ASSERT_TRUE(WaitReady(window_));

  EXPECT_EQ("[0,3]", Call(u"ZELWBGetCountFromHistoryList", {I(TLEF_ABSOLUTE)}));
  EXPECT_EQ("[0,2]", Call(u"ZELWBGetCountFromHistoryList", {I(TLEF_RELATIVE_BACK)}));
  const std::string back = Call(u"ZELWBGetHistoryList", {I(TLEF_RELATIVE_BACK)});
  EXPECT_EQ("[0,[two," + Url("wb\\two.htm") + "],[one," + Url("wb\\one.htm") + "]]", back);

  // A container argument comes first and names the container meant.
  VARIANT self;
  ZELVariantFromIBCObject(container_, &self);
  EXPECT_EQ("[0,2]", Call(u"ZELWBGetCountFromHistoryList", {self, I(TLEF_RELATIVE_BACK)}));

  // Added after the entry one step back, then removed again.
  EXPECT_EQ("0", Call(u"ZELWBAddToHistoryList", {I(-1), S("http://127.0.0.1/added"), S("added"), I(1)}));
  EXPECT_EQ("[0,3]", Call(u"ZELWBGetCountFromHistoryList", {I(TLEF_RELATIVE_BACK)}));
  EXPECT_EQ("[0,[added,http://127.0.0.1/added],[two," + Url("wb\\two.htm") + "],[one," + Url("wb\\one.htm") + "]]",
            Call(u"ZELWBGetHistoryList", {I(TLEF_RELATIVE_BACK)}));
  EXPECT_EQ("0", Call(u"ZELWBRemoveFromHistoryList", {I(-1), I(0)}));
  EXPECT_EQ("[0,2]", Call(u"ZELWBGetCountFromHistoryList", {I(TLEF_RELATIVE_BACK)}));
  EXPECT_EQ("2", Call(u"ZELWBRemoveFromHistoryList", {I(-10), I(0)}));  // no such entry

  // Another thread reaches the travel log through the container's window.
  LONG counted = -2;
  std::thread other([&] { counted = ZELWBHistory(ZELWBHISTORY_COUNT, container_, 0, nullptr, nullptr, nullptr,
                                                 TLEF_RELATIVE_BACK); });
  PumpUntil([&] { return counted != -2; }, 5000);
  other.join();
  EXPECT_EQ(2, counted);

  EXPECT_EQ("0", Call(u"ZELWBNavigateBack"));
  EXPECT_TRUE(PumpUntil([&] { return Eval(container_, "document.title") == "two"; }));
}

TEST_F(WebBrowserFunctions, CookiesAndTheirHttpOnlyRule) {
  Open("one.htm");
  const std::string site = "http://cookies.test/";
  EXPECT_EQ("0", Call(u"ZELWBSetCookie", {S(site), S("plain"), S("1")}));
  EXPECT_EQ("[0,plain=1]", Call(u"ZELWBGetCookie", {S(site), S("plain")}));
  ASSERT_EQ(static_cast<DWORD>(COOKIE_STATE_ACCEPT),
            InternetSetCookieExA(site.c_str(), "secret", "2; HttpOnly", INTERNET_COOKIE_HTTPONLY, 0));
  // An own-mode container with local content sees HttpOnly cookies; any other does not.
  EXPECT_EQ("[0,secret=2]", Call(u"ZELWBGetCookie", {S(site), S("secret")}));
  container_->flags &= ~WB_ALLOWSZEL;
  EXPECT_EQ("[2]", Call(u"ZELWBGetCookie", {S(site), S("secret")}));
  EXPECT_EQ("2", Call(u"ZELWBSetCookie", {S(site), S("secret"), S("3")}));
  container_->flags |= WB_ALLOWSZEL;
  EXPECT_EQ("[0,secret=2]", Call(u"ZELWBGetCookie", {S(site), S("secret")}));

  EXPECT_EQ("0", Call(u"ZELWBExpireCookie", {S("*cookies.test*")}));
  EXPECT_EQ("[2]", Call(u"ZELWBGetCookie", {S(site), S("plain")}));
  EXPECT_EQ("[2]", Call(u"ZELWBGetCookie", {S(site), S("secret")}));
  EXPECT_EQ("0", Call(u"ZELWBSetCookie", {S(site), S("again"), S("4; expires=Fri, 01 Jan 2100 00:00:00 GMT")}));
  EXPECT_EQ("0", Call(u"ZELWBDeleteCookie", {S("*cookies.test*")}));
  EXPECT_EQ("[2]", Call(u"ZELWBGetCookie", {S(site), S("again")}));
  EXPECT_EQ("0", Call(u"ZELWBClearCache", {S("http://cookies.test/*")}));
}

// A navigation whose bind cannot start (no protocol for the scheme) answers failure, and one that
// fails later answers 0; both keep the page where it was, and the container hears NavigateError
// either way (its own mode marks the window).
TEST_F(WebBrowserFunctions, NavigationsThatFailAtOnceAnswerFailureAndOnesThatFailLaterDoNot) {
  Open("one.htm");
  int port = 0;
  const int refusing = test_ports::BindLoopback(SOCK_STREAM, &port);  // bound, never listening
  const std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/page.htm";
  const struct {
    std::string url;
    const char* answer;
  } cases[] = {
      {"loader:\\x.html", "2"},                   // a root's name without "zel:": no such scheme
      {"zelloader:\\x.html", "2"},                // nor this
      {"nosuch://127.0.0.1/x.htm", "2"},          // nor this
      {"zel:nosuchroot:\\x.html", "0"},           // the protocol's: it fails while loading
      {Url("wb\\missing.htm"), "0"},              // a missing file, so
      {"file:///nonexistent/zelcc/x.html", "0"},  // so
      {refused, "0"},                             // a port that refuses, so
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.answer, Call(u"ZELWBNavigateToURL", {S(c.url), I(0)}));
    EXPECT_TRUE(PumpUntil([&] { return GetPropA(container_->window, "ZELCNAVIGATIONERROR") != nullptr; }));
    EXPECT_EQ("one", Eval(container_, "document.title"));
    Go("one.htm");
  }
  close(refusing);

  // Back to an entry that cannot load answers failure too.
  Go("two.htm");
  EXPECT_EQ("0", Call(u"ZELWBAddToHistoryList", {I(-1), S("loader:\\x.html"), S("bad"), I(1)}));
  EXPECT_EQ("2", Call(u"ZELWBNavigateBack"));
  EXPECT_TRUE(PumpUntil([&] { return GetPropA(container_->window, "ZELCNAVIGATIONERROR") != nullptr; }));
  // A page that sets its location so gets no script error.
  Go("two.htm");
  EXPECT_EQ("kept", Eval(container_, "try { location.href = 'loader:\\\\x.html'; 'kept' } catch (e) { 'threw' }"));
}

}  // namespace
