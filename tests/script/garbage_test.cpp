// Script garbage that holds native objects, in a page of a real program window: a page that makes
// its objects in timer callbacks (HTTP clients, windows it opens and closes, menus, dictionaries)
// leaves each in a closure, a cycle that only a full collection of its heap frees. The number of
// native objects the page's script holds, read from the heap's own table of them at every turn,
// levels off instead of growing with the turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/startup.h"
#include "behaviors/behavior.h"
#include "browser/dispatchex.h"
#include "browser/lookups.h"
#include "controls/menus/menuinstall.h"
#include "html/script.h"
#include "html/window.h"
#include "net/zelhttp.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"
#include "folder_entries.h"

using namespace wintest;

namespace {

const char kBase[] = "<div style=\"behavior: url(#default#ZELBase)\"></div>";

// Called by the page at every turn: notes how many native objects the calling page's script holds,
// and how many of the program's script objects are alive.
class HeldProbe final : public IDispatch {
 public:
  size_t most = 0;
  size_t mostLive = 0;
  size_t turns = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives in the test
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    html::Window* page = html::RunningScriptWindow();
    if (!page || !page->script()) return E_UNEXPECTED;
    most = std::max(most, page->script()->HeldNativeObjects());
    mostLive = std::max(mostLive, ZELDispatchLiveObjects());
    ++turns;
    return S_OK;
  }
};

class ScriptGarbage : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    ZELHTTPRegisterScriptClass();
    static const bool menus = [] {
      ZELStartupServices services{};
      ZELMenusInstall(&services);  // "ZELMenu" joins the script classes
      return true;
    }();
    (void)menus;
    Entry("garbage\\opened.htm", "<html><head><title>Opened</title></head><body>opened</body></html>");
    Entry("garbage\\host.htm", std::string("<html><head><title>Host</title></head><body>") + kBase + "</body></html>");
    const std::string page = Url("garbage\\host.htm");
    ASSERT_EQ(0, ZELIBCCreate("garbage", "Host", page.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | WB_TOPWINDOW,
                              0, &window_, {}, {}));
    ASSERT_TRUE(window_ && WaitReady(window_));
    host_ = ContainerOf(window_);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_DISPATCH;
    value.pdispVal = &probe_;
    IWebBrowser2* browser = ZELIBCGetWebBrowser(host_->renderer);
    IDispatchEx* scope = GetBrowserWindowDispatchEx(browser);
    ASSERT_TRUE(ZELDispatchPutProperty(scope, u"held", &value));
    if (scope) scope->Release();
    if (browser) browser->Release();
  }
  void TearDown() override {
    host_ = ZELContainerPtr();
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
    PumpUntil([] { return false; }, 50);
  }
  // A page's address as a script string literal.
  static std::string Literal(const std::string& name) {
    std::string out = "'";
    for (char c : Url(name)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "'";
  }

  HWND window_ = nullptr;
  ZELContainerPtr host_;
  HeldProbe probe_;
};

TEST_F(ScriptGarbage, ObjectsMadeInCallbacksLevelOff) {
  const size_t budget = html::ScriptSettings().nativeObjectsPerCollection;
  // Each turn makes one of each and leaves it to the next turn's closure.
  const std::string make =
      "var h = new ZELHTTP(ZELHTTP_DIRECT); h.Open('GET', 'http://127.0.0.1:9/'); h.Close();"
      "var d = new ZELDictionary(''); d.Set('turn', i);"
      "var m = new ZELMenu('m' + i); m.AppendString('item', 1); m.Destroy();"
      "var w = external.ZELNewWindow(null, " + Literal("garbage\\opened.htm") +
      ", 'Opened', -1, -1, 200, 100, 0, null, 'opened' + i, '', 0, '');"
      "external.ZELCloseWindow(w[1], 0, 0);"
      "var made = [h, d, m, w];";
  constexpr int kTurns = 300;
  ASSERT_EQ("started", Eval(host_, "var done = 0;"
                                   "function turn(i) {" + make +
                                   "  held();"
                                   "  if (i == " + std::to_string(kTurns) + ") { done = i; return; }"
                                   "  setTimeout(function() { turn(i + 1); return made; }, 0);"
                                   "}"
                                   "turn(1); 'started'"));
  ASSERT_TRUE(PumpUntil([&] { return Eval(host_, "done") == std::to_string(kTurns); }, 120000))
      << probe_.turns << " turns";
  // Five or more objects a turn: without collections they pass the budget by a multiple.
  EXPECT_LE(probe_.most, 2 * budget + 32) << "native objects held by script grew with the turns";
}

// A page function that a native object holds for the page, made where that object is in scope: the
// object holds the function, the function's scope holds the object. Each turn of a page makes one
// such pair and drops it; the objects alive must level off (with no collection asked for), and a
// collection the page asks for at the end leaves about what there was before the turns.
struct Cycle {
  const char* name;
  const char* turn;  // one turn's script (`i` is the turn)
};

class NativeCycles : public ScriptGarbage, public ::testing::WithParamInterface<Cycle> {};

TEST_P(NativeCycles, LevelOffAndGoWithACollection) {
  const size_t budget = html::ScriptSettings().nativeObjectsPerCollection;
  std::string make = GetParam().turn;
  for (size_t at; (at = make.find("OPENED")) != std::string::npos;) make.replace(at, 6, Literal("garbage\\opened.htm"));
  // 3,000 pairs: ten a turn, each in a scope of its own.
  constexpr int kTurns = 300;
  ASSERT_EQ("2", Eval(host_, "CollectGarbage(); 2"));
  const size_t before = ZELDispatchLiveObjects();
  ASSERT_EQ("started", Eval(host_, "var done = 0;"
                                   "function make(i) {" + make + "}"
                                   "function turn(t) {"
                                   "  for (var k = 0; k < 10; ++k) make(t * 10 + k);"
                                   "  held();"
                                   "  if (t == " + std::to_string(kTurns) + ") { done = t; return; }"
                                   "  setTimeout(function() { turn(t + 1); }, 0);"
                                   "}"
                                   "turn(1); 'started'"));
  ASSERT_TRUE(PumpUntil([&] { return Eval(host_, "done") == std::to_string(kTurns); }, 300000))
      << probe_.turns << " turns";
  EXPECT_LE(probe_.mostLive, before + 4 * budget) << "objects held in cycles through native code grew with the turns";
  ASSERT_EQ("2", Eval(host_, "CollectGarbage(); 2"));
  PumpUntil([] { return false; }, 100);  // windows closing, request threads ending
  EXPECT_LE(ZELDispatchLiveObjects(), before + 16) << "a collection left objects of the turns";
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, NativeCycles,
    ::testing::Values(
        // The handler does not name the object: being made where `h` lives is enough.
        Cycle{"HttpHandlerInScope",
              "var h = new ZELHTTP(ZELHTTP_DIRECT); h.ZELOnReadyStateChange = function (v, o) { return 8193; };"
              "h.Open('GET', 'http://127.0.0.1:9/'); h.Close();"},
        Cycle{"HttpExpandoNamingIt",
              "var h = new ZELHTTP(ZELHTTP_DIRECT); h.finish = function () { h.Close(); };"
              "h.Open('GET', 'http://127.0.0.1:9/'); h.finish();"},
        Cycle{"WindowClosed",
              "var w = external.ZELNewWindow(null, OPENED, 'Opened', -1, -1, 200, 100, 0, null, 'opened' + i, '', 0, '')[1];"
              "w.ZELOnReadyStateChange = function () { return w; }; w.tag = function () { return w; };"
              "external.ZELCloseWindow(w, 0, 0);"},
        Cycle{"MenuDestroyed",
              "var m = new ZELMenu('m' + i); m.AppendString('item', 1);"
              "m.ZELOnReadyStateChange = function () { return m; }; m.pick = function () { m.Destroy(); }; m.pick();"},
        Cycle{"DictionaryHoldingAFunction",
              "var d = new ZELDictionary(''); d.Set('turn', i); d.self = function () { return d; };"},
        Cycle{"ListHoldingAFunction", "var l = new ZELList(); l.AddLast(function () { return l; });"}),
    [](const ::testing::TestParamInfo<Cycle>& info) { return std::string(info.param.name); });

// HTTP clients a page opens and drops without closing them: once the page collected, their request
// threads have ended and their descriptors are closed.
TEST_F(ScriptGarbage, DroppedUnclosedClientsEndTheirThreads) {
  ASSERT_EQ("2", Eval(host_, "CollectGarbage(); 2"));
  PumpUntil([] { return false; }, 100);
  const size_t threads = FolderEntries("/proc/self/task"), descriptors = FolderEntries("/proc/self/fd");
  ASSERT_EQ("600", Eval(host_, "var clients = [];"
                               "for (var i = 0; i < 600; ++i) {"
                               "  var h = new ZELHTTP(ZELHTTP_DIRECT);"
                               "  if (h.Open('GET', 'http://127.0.0.1:9/').Success) clients.push(h);"
                               "}"
                               "h = null; clients.length"));
  EXPECT_GE(FolderEntries("/proc/self/task"), threads + 600) << "each open client has its request thread";
  ASSERT_EQ("2", Eval(host_, "clients = null; CollectGarbage(); 2"));
  EXPECT_TRUE(PumpUntil(
      [&] { return FolderEntries("/proc/self/task") <= threads + 5 && FolderEntries("/proc/self/fd") <= descriptors + 5; }, 10000))
      << FolderEntries("/proc/self/task") << " threads (" << threads << " before), " << FolderEntries("/proc/self/fd")
      << " descriptors (" << descriptors << " before)";
}

// A native object that another one holds keeps the values script handed it when script drops it:
// read back through its holder, its function still works, whether it names the object (its proxy
// then comes back with it) or not; once the holder goes too, a collection frees them all.
TEST_F(ScriptGarbage, ValuesOfAnObjectHeldElsewhereStayWithIt) {
  struct Case {
    const char* function;
    const char* answer;
  };
  for (const Case& c : {Case{"function () { return 'kept:' + typeof inner.Set; }", "kept:function"},
                        Case{"function () { return 'kept'; }", "kept"}}) {
    ASSERT_EQ("2", Eval(host_, "CollectGarbage(); 2"));
    const size_t before = ZELDispatchLiveObjects();
    Eval(host_, std::string("var outer = new ZELDictionary('');"
                            "(function () {"
                            "  var inner = new ZELDictionary(''); inner.f = ") +
                    c.function +
                    "; outer.inner = inner;"
                    "})();"
                    "CollectGarbage();");
    EXPECT_EQ(c.answer, Eval(host_, "CollectGarbage(); outer.inner.f()")) << c.function;
    EXPECT_EQ(c.answer, Eval(host_, "CollectGarbage(); CollectGarbage(); outer.inner.f()")) << c.function;
    ASSERT_EQ("2", Eval(host_, "outer = null; CollectGarbage(); 2"));
    EXPECT_LE(ZELDispatchLiveObjects(), before) << c.function;
  }
}

}  // namespace
