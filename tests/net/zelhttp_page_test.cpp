// ZELHTTP as page script sees it: the class and its constants in a real page, its handlers and the
// proxy credential event delivered into the page while the request thread waits for the answers,
// against the scripted HTTP server (python3 http.server running http_app.py).
#include <gtest/gtest.h>

#include <string>

#include "base/variants.h"
#include "browser/pagehost.h"
#include "browser/scriptclasses.h"
#include "net/zelhttp.h"
#include "platform/inet/http_peer.h"
#include "folder_entries.h"

using namespace bridgetest;

namespace {

const bool kFreshHome = inet_test::UseFreshHome();

class ZELHTTPPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kFreshHome);
    if (!inet_test::HttpPeer::Available()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(peer_.Start());
    ZELHTTPRegisterScriptClass();
    ZELSetHTTPProxyAuthentication("", "");
    // window.external.setProxy(user, password) stands for the script function of that name.
    external_.Add(u"setProxy", [](DISPPARAMS* params, VARIANT*) {
      if (params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
      char* user = VariantToAnsiAlloc(params->rgvarg[1], 0);
      char* password = VariantToAnsiAlloc(params->rgvarg[0], 0);
      ZELSetHTTPProxyAuthentication(user, password);
      HeapFreeExt(user);
      HeapFreeExt(password);
      return S_OK;
    });
    page = TestContainer::Create("http", "<p></p>", &external_);
    ASSERT_TRUE(ZELRegisterScriptClasses(page));
    page->Eval("var url = '" + peer_.Url("") + "';");
  }
  void TearDown() override {
    if (page) page->Close();
    ZELSetHTTPProxyAuthentication("", "");
  }
  // Pumps this thread (the page's) until the page's object has ended its request; bounded.
  bool Finish(const std::string& object) {
    return PumpUntil([&] { return page->Eval(object + ".GetInfo().Finished") == "true"; }, 20000);
  }

  inet_test::HttpPeer peer_;
  External external_;
  std::shared_ptr<TestContainer> page;
};

TEST_F(ZELHTTPPage, TheClassAndItsConstantsAreInThePage) {
  EXPECT_EQ("function:8:256:2:80000000:1000000",
            page->Eval("[typeof ZELHTTP, ZELHTTP_OPEN_IGNORE_UNKNOWN_CA, ZELHTTP_OPEN_IGNORE_PROXY_CACHE, "
                       "ZELHTTP_RECEIVE_ALL, (ZELHTTP_OPEN_RELOAD >>> 0).toString(16), "
                       "ZELHTTP_OFFLINE.toString(16)].join(':')"));
  page->Eval("var h = new ZELHTTP(ZELHTTP_DIRECT); var opened = h.Open('POST', url + '/echo'); h.Send('from the page');");
  EXPECT_EQ("true:1", page->Eval("opened.Success + ':' + h.AccessType"));
  ASSERT_TRUE(Finish("h"));
  const std::string content = page->Eval("h.Receive(ZELHTTP_RECEIVE_ALL).Content");
  EXPECT_EQ(0u, content.find("POST /echo\n")) << content;
  EXPECT_EQ("\n\nfrom the page", content.substr(content.size() - 15));
  page->Eval("h.Close()");
}

TEST_F(ZELHTTPPage, AWaitingGetMadeBeforeThePageIsReadyCallsItsHandlerAtOnce) {
  // As in the page's onload: its script runs while the page does not take calls from elsewhere yet.
  page->state = 0;
  const DWORD started = GetTickCount();
  page->Eval(
      "var states = [];"
      "var h = new ZELHTTP(ZELHTTP_DIRECT);"
      "h.ZELOnReadyStateChange = function (v, o) { states.push(h.ZELReadyState); return 8193; };"
      "h.Open('GET', url + '/echo'); h.Send('');"
      "var got = h.Receive(ZELHTTP_RECEIVE_ALL); h.Close();");
  const DWORD took = GetTickCount() - started;
  page->state = ZELCONTAINER_READY;
  EXPECT_LT(took, 5000u);
  EXPECT_EQ("0:true", page->Eval("got.ErrorCode + ':' + (got.Content.indexOf('GET /echo') == 0)"));
  // Each state once, in order.
  EXPECT_EQ("10,20,30,40,60", page->Eval("states.join()"));
}

TEST_F(ZELHTTPPage, DataAvailableIsRateLimitedAndItsRefusalAborts) {
  // Ten chunks within about 300 ms, read four bytes at a time: many reads.
  page->Eval(
      "var calls = {};"
      "function start(name, rate, answer) {"
      "  var h = new ZELHTTP(); calls[name] = 0;"
      "  h.ZELOnDataAvaliableRate = rate; h.ReceiveBufferSize = 4;"
      "  h.ZELOnDataAvailable = function(o) { calls[name]++; return answer; };"
      "  h.Open('GET', url + '/trickle?n=10&delay=30'); h.Send('');"
      "  return h;"
      "}"
      "var limited = start('limited', 1000, true), every = start('every', 0, true),"
      "    refused = start('refused', 0, undefined);");
  for (const char* name : {"limited", "every", "refused"}) ASSERT_TRUE(Finish(name)) << name;
  // Only the first chunk is reported within the rate; without a rate, every read.
  EXPECT_EQ("1", page->Eval("calls.limited"));
  EXPECT_EQ("true", page->Eval("calls.every >= 23")) << page->Eval("calls.every");
  EXPECT_EQ("0:90", page->Eval("var r = limited.Receive(ZELHTTP_RECEIVE_ALL); r.ErrorCode + ':' + r.BytesReceived"));
  EXPECT_EQ("0:90", page->Eval("r = every.Receive(ZELHTTP_RECEIVE_ALL); r.ErrorCode + ':' + r.BytesReceived"));
  // A handler that answers nothing ends the transfer after the first chunk.
  EXPECT_EQ("1", page->Eval("calls.refused"));
  EXPECT_EQ("303:4", page->Eval("r = refused.Receive(ZELHTTP_RECEIVE_ALL); r.ErrorCode + ':' + r.BytesReceived"));
  // Closing ends the request threads and releases the handlers.
  page->Eval("limited.Close(); every.Close(); refused.Close();");
}

TEST_F(ZELHTTPPage, HeaderStatusContinueRepeatsTheRequestAndEachSendIsReported) {
  page->Eval(
      "var sent = [], heads = [];"
      "var h = new ZELHTTP();"
      "h.ZELOnDataSent = function(status, o) { sent.push(status); return true; };"
      "h.ZELOnHeaderStatusChange = function(status, o) { heads.push(status); return heads.length < 3; };"
      "h.Open('POST', url + '/echo');");
  EXPECT_EQ("0", page->Eval("h.Send('abc').ErrorCode"));
  ASSERT_TRUE(Finish("h"));
  EXPECT_EQ("200,200,200", page->Eval("heads.join()"));
  EXPECT_EQ("0,0,0", page->Eval("sent.join()"));
  const std::string content = page->Eval("h.Receive(ZELHTTP_RECEIVE_ALL).Content");
  EXPECT_EQ("\n\nabc", content.substr(content.size() - 5)) << content;
  page->Eval("h.Close()");
}

TEST_F(ZELHTTPPage, AProxysDemandAsksThePageOnceAndLaterRequestsUseItsAnswer) {
  page->Eval(
      "var asked = [];"
      "function ZELOnQueryHTTPProxyAuthentication(status, o) {"
      "  asked.push(status); window.external.setProxy('proxyuser', 'proxysecret'); return 8193;"
      "}"
      "var proxy = url.replace('http://', '').replace(/\\/$/, '');"
      "function start() {"
      "  var h = new ZELHTTP(ZELHTTP_PROXY, proxy, '', 0);"
      "  h.Open('GET', 'http://proxied.test/echo'); h.Send('');"
      "  return h;"
      "}"
      "var first = start();");
  ASSERT_TRUE(Finish("first"));
  EXPECT_EQ("407", page->Eval("asked.join()"));
  std::string content = page->Eval("var r = first.Receive(ZELHTTP_RECEIVE_ALL); r.HeaderStatusCode + ' ' + r.Content");
  EXPECT_EQ(0u, content.find("200 GET http://proxied.test/echo\n")) << content;
  EXPECT_NE(std::string::npos, content.find("Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5c2VjcmV0")) << content;
  // The credentials the page set answer the next request's demand without asking again.
  page->Eval("var second = start();");
  ASSERT_TRUE(Finish("second"));
  EXPECT_EQ("407", page->Eval("asked.join()"));
  EXPECT_EQ("200", page->Eval("second.Receive(ZELHTTP_RECEIVE_ALL).HeaderStatusCode"));
  // Declining the demand leaves the 407 as the answer.
  ZELSetHTTPProxyAuthentication("", "");
  page->Eval("function ZELOnQueryHTTPProxyAuthentication(status, o) { asked.push(status); return 8194; }"
             "var third = start();");
  ASSERT_TRUE(Finish("third"));
  EXPECT_EQ("407,407", page->Eval("asked.join()"));
  EXPECT_EQ("407 proxy denied", page->Eval("r = third.Receive(ZELHTTP_RECEIVE_ALL); r.HeaderStatusCode + ' ' + r.Content"));
  page->Eval("first.Close(); second.Close(); third.Close();");
}

}  // namespace

// A request in flight whose object the page's script dropped, its handler made where the object is
// in scope and naming it: the handler is still called, the object still works in it, and once the
// request ended and the page collected, the object, its thread and the handler are gone.
TEST_F(ZELHTTPPage, ADroppedRequestInFlightCallsItsHandlerThenGoes) {
  // One request first, closed: the threads the internet layer keeps for the process are running.
  page->Eval("var first = new ZELHTTP(ZELHTTP_DIRECT); first.Open('GET', url + '/echo'); first.Send('');"
             "first.Receive(ZELHTTP_RECEIVE_ALL); first.Close(); first = null; CollectGarbage();");
  PumpUntil([] { return false; }, 300);
  const size_t objects = ZELDispatchLiveObjects(), threads = FolderEntries("/proc/self/task");
  page->Eval(
      "var sent = [];"
      "(function () {"
      "  var h = new ZELHTTP(ZELHTTP_DIRECT);"
      "  h.ZELOnDataSent = function (status, o) { sent.push(status + ':' + (o === h) + ':' + h.GetInfo().Success); };"
      "  h.Open('GET', url + '/trickle?n=3&delay=200'); h.Send('', ZELHTTP_SEND_ASYNCH);"
      "})();"
      "CollectGarbage();");
  ASSERT_TRUE(PumpUntil([&] { return page->Eval("sent.length") != "0"; }, 20000));
  // Its response still comes in after the handler: the object lives on until it ends.
  PumpUntil([] { return false; }, 1000);
  EXPECT_EQ("0:true:true", page->Eval("sent.join()")) << "called once, with its object working";
  page->Eval("CollectGarbage();");
  EXPECT_TRUE(
      PumpUntil([&] { return ZELDispatchLiveObjects() <= objects && FolderEntries("/proc/self/task") <= threads; }, 5000))
      << ZELDispatchLiveObjects() << " objects (" << objects << " before), " << FolderEntries("/proc/self/task")
      << " threads (" << threads << " before)";
}

namespace {

// Hundreds of clients dropped by the page at every stage while collections run between them: sent
// and dropped in flight, opened and dropped unsent, sent and closed by their own handler. Each sent
// request calls its data-sent handler once, its object working in it, and once all have ended and
// the page collected, the objects and their request threads are gone.
TEST_F(ZELHTTPPage, ClientsDroppedAtEveryStageEachEndOnce) {
  page->Eval(
      "var first = new ZELHTTP(ZELHTTP_DIRECT); first.Open('GET', url + '/echo'); first.Send('');"
      "first.Receive(ZELHTTP_RECEIVE_ALL); first.Close(); first = null; CollectGarbage();");
  PumpUntil([] { return false; }, 300);
  const size_t objects = ZELDispatchLiveObjects(), threads = FolderEntries("/proc/self/task");
  constexpr int kClients = 240;
  page->Eval(
      "var calls = {}, wrong = [];"
      "function drop(i) {"
      "  var h = new ZELHTTP(ZELHTTP_DIRECT);"
      "  h.ZELOnDataSent = function (status, o) {"
      "    calls[i] = (calls[i] || 0) + 1;"
      "    if (status != 0 || o !== h || !h.GetInfo().Success) wrong.push(i);"
      "    if (i % 3 == 2) h.Close();"
      "  };"
      "  h.Open('GET', url + '/echo?' + i);"
      "  if (i % 3 != 1) h.Send('', ZELHTTP_SEND_ASYNCH);"
      "}"
      "for (var i = 0; i < " +
      std::to_string(kClients) +
      "; ++i) { drop(i); if (i % 16 == 0) CollectGarbage(); }"
      "CollectGarbage();"
      "function count() { var n = 0; for (var k in calls) n += calls[k]; return n; }");
  const std::string sent = std::to_string(kClients - kClients / 3);
  ASSERT_TRUE(PumpUntil([&] { return page->Eval("count()") == sent; }, 60000)) << page->Eval("count()");
  PumpUntil([] { return false; }, 500);
  EXPECT_EQ(sent, page->Eval("count()")) << "a handler was called more than once";
  EXPECT_EQ("", page->Eval("wrong.join()"));
  page->Eval("CollectGarbage();");
  EXPECT_TRUE(
      PumpUntil([&] { return ZELDispatchLiveObjects() <= objects && FolderEntries("/proc/self/task") <= threads; }, 20000))
      << ZELDispatchLiveObjects() << " objects (" << objects << " before), " << FolderEntries("/proc/self/task")
      << " threads (" << threads << " before)";
}

}  // namespace
