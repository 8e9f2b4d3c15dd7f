// Delivery to page script with real threads, the real window manager and real pages: inline runs,
// posts waited for with the waiter pumping, callbacks, coalescing, debounced and repeating delays,
// exclusive runs, containers that are not ready, shutdown, and what every path leaves behind.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/com.h>
#include <platform/manualclock.h>
#include <platform/sync.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "base/appstate.h"
#include "base/comptr.h"
#include "base/logcapture.h"
#include "base/messages.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "pagehost.h"

using namespace bridgetest;

namespace {

const char kDeliveryPage[] = R"(<script>
  var log = [];
  function hit(n) { log.push(n); return n; }
  function seven() { return 7; }
  function answer(n) { return n + 1; }
  function ask(n) { return window.external.AskA(n) * 10; }
  function done(value) { log.push('done ' + value); }
</script>)";

VARIANT DeliveryInt(LONG v) {
  VARIANT out;
  VariantFromInt(&out, v);
  return out;
}

VARIANT Text(const char* text) {
  VARIANT out;
  VariantFromAnsi(&out, text);
  return out;
}

struct DeliveryTest : public ::testing::Test {
  void SetUp() override {
    records = ZELInterfaceLiveCount();
    registrations = ZelccGitLiveRegistrations();
  }
  void TearDown() override {
    PumpPending();
    EXPECT_EQ(records, ZELInterfaceLiveCount());
    EXPECT_EQ(registrations, ZelccGitLiveRegistrations());
  }
  LONG records = 0;
  LONG registrations = 0;
};

}  // namespace

TEST(DeliveryNames, SyncPrefixesAreStripped) {
  struct Case {
    const char* name;
    int kind;
    const char* rest;
  };
  const Case cases[] = {{"async:run", 2, "run"}, {"SYNC:run", 1, "run"}, {"run", 0, "run"},
                        {"asyncrun", 0, "asyncrun"}, {"sync:", 1, ""}};
  for (const Case& c : cases) {
    char text[32];
    std::snprintf(text, sizeof text, "%s", c.name);
    EXPECT_EQ(c.kind, ZELParseSyncPrefix(text)) << c.name;
    EXPECT_STREQ(c.rest, text) << c.name;
  }
}

TEST_F(DeliveryTest, OnTheTargetThreadTheCallRunsAtOnce) {
  auto page = TestContainer::Create("inline", kDeliveryPage);
  VARIANT argument = DeliveryInt(4), result;
  VariantInit(&result);
  EXPECT_EQ(0u, ZELDeliverAPC(page->Window(), "  hit ", nullptr, nullptr, &argument, &result, ZELAPC_NOCALLER,
                              nullptr, 0, nullptr));
  EXPECT_EQ(VT_EMPTY, argument.vt);  // consumed
  EXPECT_EQ("4", ValueText(result));
  EXPECT_EQ("4", page->Eval("log.join()"));
  VariantClear(&result);
  EXPECT_EQ(7u, ZELDeliverAPC(page->Window(), "seven", nullptr, nullptr, nullptr, &result,
                              ZELAPC_NOCALLER | ZELAPC_ACTION, nullptr, 0, nullptr));
  // The receiving page's call counter moves with every call.
  EXPECT_EQ(2, page->pageCalls.load());
  // A window without a container: 104 and the line.
  LogCapture log;
  EXPECT_EQ(ZELAPC_NOTARGET, ZELDeliverAPCCallback(nullptr, "hit", 0));
  EXPECT_EQ("*** ZELDeliverAPC: [INVALID TARGET IBC] - Target IBC: 00000000, From IBC: Unespecified, HWND: 00000000, "
            "Interface: \"hit\", Callback: \"\"",
            log.Lines().back());
  EXPECT_TRUE(ZELProbeHTTPAuthenticate(page->Window()) == FALSE);
  page->Eval("function ZELOnHTTPAuthenticate() { log.push('called'); }");
  EXPECT_TRUE(ZELProbeHTTPAuthenticate(page->Window()));
  EXPECT_EQ("4", page->Eval("log.join()"));
}

TEST_F(DeliveryTest, AcrossThreadsTheSenderWaitsPumpingAndCallsMayReenter) {
  auto a = TestContainer::Create("a", kDeliveryPage);
  External external;
  // B's page asks A (on this thread) while this thread waits for B: only a waiter that pumps its
  // messages lets that call through.
  external.Add(u"AskA", [&](DISPPARAMS* params, VARIANT* result) {
    VARIANT argument;
    VariantInitCopy(&argument, ZELArgument(params, 0));
    const DWORD code = ZELDeliverAPC(a->Window(), "answer", nullptr, nullptr, &argument, result, ZELAPC_NOCALLER,
                                     nullptr, 0, nullptr);
    return code == 0 ? S_OK : E_FAIL;
  });
  PageThread b("b", kDeliveryPage, &external);
  VARIANT argument = DeliveryInt(4), result;
  VariantInit(&result);
  EXPECT_EQ(0u, ZELDeliverAPC(b.window(), "ask", nullptr, nullptr, &argument, &result, ZELAPC_NOCALLER, nullptr, 0,
                              nullptr));
  EXPECT_EQ("50", ValueText(result));
  VariantClear(&result);
  // The result of B's function goes to A's callback (posted to A, which is this thread).
  argument = DeliveryInt(1);
  EXPECT_EQ(0u, ZELDeliverAPC(b.window(), "ask", "done", a, &argument, &result, ZELAPC_NOCALLER, a->Window(), 0,
                              nullptr));
  EXPECT_TRUE(PumpUntil([&] { return a->Eval("log.join()") == "done 20"; }));
  // An object argument crosses through the interface table and is released with its record.
  CZELDispatchEx* object = CZELDispatchEx::Create(u"ZELArg", nullptr, nullptr, nullptr, ZELDISPATCH_INSTANCE);
  VariantFromDispatch(&argument, static_cast<IDispatchEx*>(object));
  object->Release();
  EXPECT_EQ(0u, ZELDeliverAPC(b.window(), "JS:return typeof hit", nullptr, nullptr, &argument, &result, 0, nullptr, 0,
                              nullptr));
  EXPECT_EQ("function", ValueText(result));
  VariantClear(&result);
}

TEST_F(DeliveryTest, FrozenCoalescingHoldsTheLatestUntilUnfrozen) {
  auto page = TestContainer::Create("coalesce", kDeliveryPage);
  for (int n = 1; n <= 3; ++n) {
    VARIANT argument = DeliveryInt(n);
    EXPECT_EQ(0u, ZELDeliverAPC(page->Window(), "hit", nullptr, nullptr, &argument, nullptr,
                                ZELAPC_COALESCE | ZELAPC_FREEZE | ZELAPC_NOCALLER, nullptr, 0, nullptr));
  }
  PumpPending();
  EXPECT_EQ("1", page->Eval("log.join()"));  // the first opened the slot; the third replaced the second
  ZELUnfreezeAPC("hit", page->Id());
  PumpPending();
  EXPECT_EQ("1,3", page->Eval("log.join()"));
  // The held record asked to freeze: the slot is open again.
  VARIANT argument = DeliveryInt(4);
  ZELDeliverAPC(page->Window(), "hit", nullptr, nullptr, &argument, nullptr, ZELAPC_COALESCE | ZELAPC_NOCALLER,
                nullptr, 0, nullptr);
  PumpPending();
  EXPECT_EQ("1,3", page->Eval("log.join()"));
  ZELUnfreezeAPC("hit", page->Id());
  ZELUnfreezeAPC("hit", page->Id());  // nothing held: the slot goes
  PumpPending();
  EXPECT_EQ("1,3,4", page->Eval("log.join()"));
  // Without an open slot every coalescing delivery is posted.
  for (int n = 5; n <= 6; ++n) {
    argument = DeliveryInt(n);
    ZELDeliverAPC(page->Window(), "hit", nullptr, nullptr, &argument, nullptr, ZELAPC_COALESCE | ZELAPC_NOCALLER,
                  nullptr, 0, nullptr);
  }
  PumpPending();
  EXPECT_EQ("1,3,4,5,6", page->Eval("log.join()"));
}

TEST_F(DeliveryTest, DelaysDebounceRepeatAndStop) {
  auto page = TestContainer::Create("delay", kDeliveryPage);
  // Two deliveries with one key within the delay: one run, with the second's argument.
  for (const char* text : {"first", "second"}) {
    VARIANT argument = Text(text);
    EXPECT_EQ(0u, ZELDeliverAPC(page->Window(), "hit", nullptr, nullptr, &argument, nullptr,
                                ZELAPC_COALESCE | ZELAPC_NOCALLER, nullptr, 20, "key"));
  }
  EXPECT_TRUE(PumpUntil([&] { return page->Eval("log.length") == "1"; }));
  Sleep(60);
  PumpPending();
  EXPECT_EQ("second", page->Eval("log.join()"));
  // "immediate" posts at once and again after the delay.
  page->Eval("log = []");
  VARIANT argument = Text("now");
  ZELDeliverAPC(page->Window(), "hit", nullptr, nullptr, &argument, nullptr,
                ZELAPC_COALESCE | ZELAPC_NOCALLER | ZELAPC_IMMEDIATE, nullptr, 20, nullptr);
  // Only the posted run: a thread scheduled late would also find the delay's timer due.
  MSG posted;
  ASSERT_TRUE(PeekMessageA(&posted, nullptr, CMSG_ZELINVOKEINTERFACE, CMSG_ZELINVOKEINTERFACE, PM_REMOVE));
  DispatchMessageA(&posted);
  EXPECT_EQ("now", page->Eval("log.join()"));
  EXPECT_TRUE(PumpUntil([&] { return page->Eval("log.length") == "2"; }));
  // An interval runs every period until its timer is stopped; the result names the timer.
  page->Eval("log = []");
  argument = Text("tick");
  VARIANT timer;
  VariantInit(&timer);
  ZELDeliverAPC(page->Window(), "hit", nullptr, nullptr, &argument, &timer,
                ZELAPC_COALESCE | ZELAPC_NOCALLER | ZELAPC_REPEAT, nullptr, 10, nullptr);
  ASSERT_EQ(VT_UI4, timer.vt);
  // At least: one pass of the pump runs every run that fell due while this thread waited.
  EXPECT_TRUE(PumpUntil([&] { return page->Eval("log.length >= 3") == "true"; }));
  EXPECT_TRUE(ZELInterfaceStopDelay(timer.ulVal));
  EXPECT_FALSE(ZELInterfaceStopDelay(timer.ulVal));
  PumpPending();
  const std::string runs = page->Eval("log.length");
  Sleep(50);
  PumpPending();
  EXPECT_EQ(runs, page->Eval("log.length"));
}

TEST_F(DeliveryTest, ExclusiveRunsAreNotEnteredAgain) {
  External external;
  external.Add(u"Pump", [](DISPPARAMS*, VARIANT*) {
    // Runs this thread's messages for a while: the interval's next posts arrive meanwhile. The last
    // pass begins when the interval's next run is long due, however late this thread was scheduled.
    const DWORD start = GetTickCount();
    for (;;) {
      const bool last = GetTickCount() - start >= 60;
      PumpPending();
      if (last) break;
      Sleep(2);
    }
    return S_OK;
  });
  auto page = TestContainer::Create(
      "exclusive", "<script>var depth = 0, most = 0, runs = 0;"
                   "function tick() { ++runs; ++depth; most = Math.max(most, depth);"
                   "  if (runs == 1) window.external.Pump(); --depth; }</script>",
      &external);
  for (DWORD exclusive : {ZELAPC_EXCLUSIVE, 0u}) {
    page->Eval("depth = 0; most = 0; runs = 0;");
    VARIANT timer;
    VariantInit(&timer);
    ZELDeliverAPC(page->Window(), "tick", nullptr, nullptr, nullptr, &timer,
                  ZELAPC_COALESCE | ZELAPC_NOCALLER | ZELAPC_REPEAT | exclusive, nullptr, 10, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return page->Eval("runs > 1 && depth == 0") == "true"; }));
    ZELInterfaceStopDelay(timer.ulVal);
    EXPECT_EQ(exclusive ? "1" : "2", page->Eval("most")) << exclusive;
  }
}

TEST_F(DeliveryTest, ARepeatedCallAnswersWhatADeliveryAnswers) {
  auto page = TestContainer::Create("repeated", std::string(kDeliveryPage) + R"(<script>
    function pair(a, b) { return a - b; }
    function texts(a, b) { return a + b; }
    function quiet() { }
    function throws() { throw new Error('no'); }
  </script>)");
  struct Case {
    const char* name;
    std::vector<VARIANT> arguments;
    DWORD code;
    const char* result;
  };
  const Case cases[] = {
      {"  answer ", {DeliveryInt(4)}, 0, "5"},
      {"pair", {DeliveryInt(7), DeliveryInt(2)}, 0, "5"},  // in script order
      {"texts", {Text("x"), Text("y")}, 0, "xy"},
      {"quiet", {}, 0, "0"},               // no answer: the code
      {"throws", {DeliveryInt(1)}, ZELAPC_NOTARGET, "104"},
      {"missing", {DeliveryInt(1)}, ZELAPC_NOTARGET, "104"},
      {"JS:return 3;", {}, 0, "3"},        // script code goes through a delivery
  };
  for (const Case& c : cases) {
    ZELRepeatedPageCall call(page->Window(), c.name);
    // Twice: the second call reuses what the first looked up.
    for (int round = 0; round < 2; ++round) {
      const LONG calls = page->pageCalls.load();
      VARIANT result;
      VariantInit(&result);
      EXPECT_EQ(c.code, call.Call(c.arguments.data(), static_cast<UINT>(c.arguments.size()), &result)) << c.name;
      EXPECT_EQ(c.result, ValueText(result)) << c.name;
      EXPECT_EQ(calls + 1, page->pageCalls.load()) << c.name;
      VariantClear(&result);
      // The delivery itself answers the same.
      JSARRAY array;
      JSArrayInit(&array);
      for (const VARIANT& v : c.arguments) JSArrayPushVariant(&array, &v);
      EXPECT_EQ(c.code, ZELDeliverAPCEx(page->Window(), c.name, &array, &result, ZELAPC_ARRAY, nullptr, 0, nullptr,
                                        nullptr))
          << c.name;
      EXPECT_EQ(c.result, ValueText(result)) << c.name;
      JSArrayDestroy(&array);
      VariantClear(&result);
    }
  }
  for (const Case& c : cases)
    for (VARIANT v : c.arguments) VariantClear(&v);
  // A function the page replaces between calls is the new one; a page that is not ready, or an
  // application that is closing, answers as a delivery does.
  ZELRepeatedPageCall call(page->Window(), "answer");
  VARIANT argument = DeliveryInt(4), result;
  VariantInit(&result);
  EXPECT_EQ(0u, call.Call(&argument, 1, &result));
  EXPECT_EQ("5", ValueText(result));
  page->Eval("answer = function(n) { return n * 2; }; ''");
  EXPECT_EQ(0u, call.Call(&argument, 1, &result));
  EXPECT_EQ("8", ValueText(result));
  page->state = 0;
  EXPECT_EQ(ZELAPC_NOTARGET, call.Call(&argument, 1, &result));
  EXPECT_EQ(VT_EMPTY, result.vt);
  page->state = ZELCONTAINER_READY;
  ZELSetApplicationState(2);
  {
    LogCapture log;
    EXPECT_EQ(ZELACTION_CANCEL, call.Call(&argument, 1, &result));
  }
  ZELSetApplicationState(0);
  EXPECT_EQ(0u, call.Call(&argument, 1, &result));
  EXPECT_EQ("8", ValueText(result));
  VariantClear(&result);
}

// A whole sort inside the page: the order std::stable_sort makes with the page's answers; no
// sort where a call would not reach the function directly.
TEST_F(DeliveryTest, ARepeatedCallSortsInsideThePage) {
  auto page = TestContainer::Create("sorted", std::string(kDeliveryPage) + R"(<script>
    var calls = 0;
    function byTen(a, b) { ++calls; return a % 10 - b % 10; }
    function byText(a, b) { return a < b ? -1 : a > b ? 1 : 0; }
    function later(a, b) { return 'later'; }
    function throws(a, b) { throw new Error('no'); }
  </script>)");
  const auto order = [&](const char* function, std::vector<VARIANT> values, BOOL (*keepGoing)(void*) = nullptr,
                         void* context = nullptr) {
    ZELRepeatedPageCall call(page->Window(), function);
    std::vector<UINT> out(values.size(), 7);
    std::string text;
    if (call.Sort(values.data(), static_cast<UINT>(values.size()), out.data(), keepGoing, context)) {
      for (UINT index : out) text += std::to_string(index) + " ";
    } else {
      text = "no sort";
    }
    for (VARIANT& v : values) VariantClear(&v);
    return text;
  };
  // Equal keys keep their places; texts arrive as texts.
  EXPECT_EQ("2 0 3 1 ", order("byTen", {DeliveryInt(21), DeliveryInt(5), DeliveryInt(30), DeliveryInt(11)}));
  EXPECT_EQ("1 2 0 ", order("byText", {Text("pear"), Text("apple"), Text("fig")}));
  EXPECT_EQ("0 1 2 ", order("later", {DeliveryInt(3), DeliveryInt(2), DeliveryInt(1)}));
  EXPECT_EQ("0 1 2 ", order("throws", {DeliveryInt(3), DeliveryInt(2), DeliveryInt(1)}));
  EXPECT_EQ("no sort", order("missing", {DeliveryInt(3), DeliveryInt(2)}));
  EXPECT_EQ("no sort", order("JS:return 1;", {DeliveryInt(3), DeliveryInt(2)}));
  // Once the caller says stop, no further call is made and the rest compares equal.
  static int allowed;
  allowed = 2;
  page->Eval("calls = 0; ''");
  order("byTen", {DeliveryInt(9), DeliveryInt(8), DeliveryInt(7), DeliveryInt(6), DeliveryInt(5)}, [](void*) { return --allowed >= 0 ? TRUE : FALSE; });
  EXPECT_EQ("2", page->Eval("calls"));
  page->state = 0;
  EXPECT_EQ("no sort", order("byTen", {DeliveryInt(3), DeliveryInt(2)}));
  page->state = ZELCONTAINER_READY;
}

TEST_F(DeliveryTest, AContainerThatIsNotReadyGetsTheCallOnceReady) {
  PageThread b("late", kDeliveryPage);
  b.container()->state = 0;
  std::thread later([&] {
    Sleep(50);
    b.container()->state = ZELCONTAINER_READY;
  });
  VARIANT argument = DeliveryInt(9), result;
  VariantInit(&result);
  EXPECT_EQ(0u, ZELDeliverAPC(b.window(), "hit", nullptr, nullptr, &argument, &result, ZELAPC_NOCALLER, nullptr, 0,
                              nullptr));
  later.join();
  EXPECT_EQ("9", ValueText(result));
  EXPECT_EQ("9", b.Eval("log.join()"));
}

TEST_F(DeliveryTest, AContainerThatNeverGetsReadyReleasesItsSenderWith104) {
  PageThread b("never", kDeliveryPage);
  b.container()->state = 0;
  LogCapture log;
  {
    // Ten thousand 10 ms re-posts: a test clock lets them pass at once.
    ManualClock clock(GetTickCount() * 1000000ull);
    ScopedClockSource use(&clock);
    EXPECT_EQ(ZELAPC_NOTARGET, ZELDeliverAPC(b.window(), "hit", nullptr, nullptr, nullptr, nullptr, ZELAPC_NOCALLER,
                                             nullptr, 0, nullptr));
  }
  bool logged = false;
  for (const std::string& line : log.Lines())
    logged = logged || line.find("[POST REJECTED - TOO MANY RETRIES] - Interface: \"hit\", Callback: \"\"") !=
                           std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ("", b.Eval("log.join()"));
}

TEST_F(DeliveryTest, AWindowThatGoesReleasesItsSenderWith104) {
  PageThread b("gone", kDeliveryPage);
  b.container()->state = 0;
  const HWND window = b.window();
  std::thread closer([&] {
    Sleep(50);
    b.Run([&] { DestroyWindow(window); });
  });
  EXPECT_EQ(ZELAPC_NOTARGET,
            ZELDeliverAPC(window, "hit", nullptr, nullptr, nullptr, nullptr, ZELAPC_NOCALLER, nullptr, 0, nullptr));
  closer.join();
}

TEST_F(DeliveryTest, ClosingRefusesEveryDeliveryAndRevokesItsRegistrations) {
  auto page = TestContainer::Create("closing", kDeliveryPage);
  CZELDispatchEx* object = CZELDispatchEx::Create(u"ZELArg", nullptr, nullptr, nullptr, ZELDISPATCH_INSTANCE);
  const DWORD cookie = GITRegisterUnknown(static_cast<IDispatchEx*>(object));
  const DWORD callback = GITRegisterUnknown(static_cast<IDispatchEx*>(object));
  const std::string name = std::to_string(cookie), back = std::to_string(callback);
  VARIANT argument = DeliveryInt(1);
  LogCapture log;
  ZELSetApplicationState(2);
  EXPECT_EQ(ZELACTION_CANCEL, ZELDeliverAPC(page->Window(), name.c_str(), back.c_str(), nullptr, &argument, nullptr,
                                            0, nullptr, 0, nullptr));
  ZELSetApplicationState(0);
  EXPECT_EQ(VT_EMPTY, argument.vt);
  EXPECT_EQ(0u, log.Lines().back().find("*** ZELDeliverAPC: [INVALID TO INVOKE] - HWND: "));
  EXPECT_EQ(nullptr, GITGetInterface(cookie));
  EXPECT_EQ(nullptr, GITGetInterface(callback));
  // Kept registrations stay.
  const DWORD kept = GITRegisterUnknown(static_cast<IDispatchEx*>(object));
  const std::string keptName = std::to_string(kept);
  ZELSetApplicationState(0x80000000);
  EXPECT_EQ(ZELACTION_CANCEL, ZELDeliverAPCCallback(page->Window(), keptName.c_str(), ZELAPC_KEEPINTERFACE));
  ZELSetApplicationState(0);
  IUnknown* still = GITGetInterface(kept);
  EXPECT_NE(nullptr, still);
  if (still) still->Release();
  GITRevokeInterface(kept);
  object->Release();
}
