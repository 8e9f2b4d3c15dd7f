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
#include "browser/lookups.h"
#include "controls/menus/menuinstall.h"
#include "html/script.h"
#include "html/window.h"
#include "net/zelhttp.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

const char kBase[] = "<div style=\"behavior: url(#default#ZELBase)\"></div>";

// Called by the page at every turn: notes how many native objects the calling page's script holds.
class HeldProbe final : public IDispatch {
 public:
  size_t most = 0;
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

}  // namespace
