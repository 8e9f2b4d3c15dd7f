// The container's script object on real pages: its way back to the container, the fan-out of
// events raised on it to the listeners pages registered, and the containers that a page's
// new-window answer turns into browser windows with their window-chrome events.
#include "browser/ibcobject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/variants.h"
#include "browser/ibc.h"
#include "browser/lookups.h"
#include "browser/renderer.h"
#include "fixture.h"
#include "html/exdisp.h"

using namespace wintest;

namespace {

class ContainerObject : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
  }
  void TearDown() override {
    for (HWND window : windows_) {
      if (IsWindow(window)) DestroyWindow(window);
    }
  }
  // An own-mode container showing a page of the given script; waits until it is ready.
  ZELContainerPtr Open(const std::string& name, const std::string& script, DWORD flags = 0) {
    Entry("ibc\\" + name, "<html><head><title>" + name + "</title><script>" + script +
                              "</script></head><body>x</body></html>");
    HWND window = nullptr;
    const std::string url = Url("ibc\\" + name);
    ZELIBCCreate("win", "Title", url.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL | flags, 0, &window, {}, {});
    windows_.push_back(window);
    EXPECT_TRUE(WaitReady(window));
    return ContainerOf(window);
  }
  std::vector<HWND> windows_;
};

size_t IbcRecordCount(const std::string& record) {
  const auto all = Records();
  return static_cast<size_t>(std::count(all.begin(), all.end(), record));
}

// A page value by name, and a page property set to a value.
VARIANT PageValue(const ZELContainerPtr& container, const WCHAR* name) {
  VARIANT value;
  VariantInit(&value);
  IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer);
  IDispatchEx* window = GetBrowserWindowDispatchEx(browser);
  EXPECT_TRUE(ZELDispatchExGetProperty(window, name, &value));
  if (window) window->Release();
  if (browser) browser->Release();
  return value;
}

void SetPageValue(const ZELContainerPtr& container, const WCHAR* name, VARIANT* value) {
  IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer);
  IDispatchEx* window = GetBrowserWindowDispatchEx(browser);
  EXPECT_TRUE(ZELDispatchPutProperty(window, name, value));
  if (window) window->Release();
  if (browser) browser->Release();
}

// FireEvent's arguments in script order: the name, then integers.
struct Call {
  explicit Call(const char* name, std::vector<LONG> numbers = {}) {
    values.resize(numbers.size() + 1);
    for (VARIANT& v : values) VariantInit(&v);
    // The block holds the arguments last first.
    VariantFromAnsi(&values.back(), name);
    for (size_t i = 0; i < numbers.size(); ++i) {
      VARIANT& v = values[numbers.size() - 1 - i];
      v.vt = VT_I4;
      v.lVal = numbers[i];
    }
    params = {values.data(), nullptr, static_cast<UINT>(values.size()), 0};
  }
  ~Call() {
    for (VARIANT& v : values) VariantClear(&v);
  }
  std::vector<VARIANT> values;
  DISPPARAMS params{};
};

void Listen(CZELDispatchEx* object, const WCHAR* event, HWND window, VARIANT* listener) {
  static LONG number = 0;
  ASSERT_NE(nullptr, ZELRegisterEventSink(object->Members()->Listeners(), ++number, reinterpret_cast<ULONG_PTR>(window),
                                          event, listener));
}

TEST_F(ContainerObject, LeadsBackToItsContainerWhileItLives) {
  ZELContainerPtr container = Open("back.htm", "");
  VARIANT value;
  ASSERT_TRUE(ZELVariantFromIBCObject(container, &value));
  ASSERT_EQ(VT_DISPATCH, value.vt);
  ZELContainerPtr found;
  ZELBaseContainerFromVariant(&found, value);
  EXPECT_EQ(container.get(), found.get());

  // Another program object is no container, even with user data of its own.
  CZELDispatchEx* other = CZELDispatchEx::Create(u"ZELPackage", nullptr, ZELDispatchForwardGetDispID,
                                                 [](CZELDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                                    EXCEPINFO*, IServiceProvider*) { return S_OK; },
                                                 ZELDISPATCH_NAMES);
  DWORD data = LockedPtrGetWeakId(container);
  other->userData = &data;
  VARIANT otherValue;
  VariantInit(&otherValue);
  otherValue.vt = VT_DISPATCH;
  otherValue.pdispVal = other;
  ZELBaseContainerFromVariant(&found, otherValue);
  EXPECT_FALSE(found.IsSet());
  other->userData = nullptr;
  other->Release();

  // Once the container is gone the object still answers, but leads nowhere.
  HWND window = windows_.back();
  found.Release();
  container.Release();
  DestroyWindow(window);
  PumpUntil([] { return false; }, 200);
  ZELBaseContainerFromVariant(&found, value);
  EXPECT_FALSE(found.IsSet());
  VariantClear(&value);

  JSARRAY array;
  JSArrayInit(&array);
  EXPECT_TRUE(ZELArrayAppendIBCObject({}, &array));
  EXPECT_EQ(VT_NULL, JSArrayFirstItem(&array)->vt);
  JSArrayDestroy(&array);
}

// The browser object's verbs: the stored rectangle is where the object sits after each of them.
TEST_F(ContainerObject, BrowserObjectVerbsUseTheStoredRectangle) {
  ZELContainerPtr container = Open("verbs.htm", "");
  ASSERT_TRUE(container.IsSet());
  IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer);
  ASSERT_NE(nullptr, browser);
  const RECT placed{3, 4, 123, 84};
  EXPECT_TRUE(BrowserObjectSetRect(container.get(), &placed));
  EXPECT_TRUE(EqualRect(&placed, &container->objectRect));
  LONG left = 0, width = 0;
  browser->get_Left(&left);
  browser->get_Width(&width);
  EXPECT_EQ(3, left);
  EXPECT_EQ(120, width);
  EXPECT_TRUE(BrowserObjectActivate(container.get()));
  EXPECT_TRUE(BrowserObjectShow(container.get()));
  browser->get_Width(&width);
  EXPECT_EQ(120, width);
  browser->Release();

  ZELBASECONTAINER bare;  // no browser object
  EXPECT_FALSE(BrowserObjectShow(&bare));
  EXPECT_FALSE(BrowserObjectActivate(&bare));
  EXPECT_FALSE(BrowserObjectSetRect(&bare, &placed));
  EXPECT_TRUE(EqualRect(&placed, &bare.objectRect));
  EXPECT_FALSE(BrowserObjectShow(nullptr));
}

TEST_F(ContainerObject, EventsReachEveryListenerOfTheirExactName) {
  ZELContainerPtr a = Open("a.htm",
                           "function onPing(o, x, y) { external.record('ping ' + x + ' ' + y); return 7; }"
                           "var target = { pingpong: function(o, x) { external.record('member ' + x); } };");
  ZELContainerPtr b = Open("b.htm", "function ping(o, x) { external.record('b ping ' + x); }");
  CZELDispatchEx* first = ZELIBCCreateScriptObject(a);
  CZELDispatchEx* second = ZELIBCCreateScriptObject(a);
  ASSERT_TRUE(first && second);

  // A page whose initializer has not run takes no events.
  {
    Call call("ping", {1, 2});
    EXPECT_EQ(2u, ZELFireObjectEvent(second, &call.params, nullptr));
  }
  SetPropA(a->window, "CZELBASEBEHAVIOR::ZELInitialize", static_cast<IUnknown*>(static_cast<IDispatchEx*>(first)));
  {
    Call call("ping", {1, 2});
    EXPECT_EQ(104u, ZELFireObjectEvent(second, &call.params, nullptr));  // no listener yet
  }

  // Listeners added through one object are fired through the other: a function, an object with a
  // member of the event's name, and another container's object (its page takes the name).
  VARIANT function = PageValue(a, u"onPing");
  VARIANT object = PageValue(a, u"target");
  VARIANT other;
  ZELVariantFromIBCObject(b, &other);
  Listen(first, u"ping", a->window, &function);
  Listen(first, u"pingpong", a->window, &object);
  Listen(first, u"ping", a->window, &other);

  VARIANT answers;
  VariantInit(&answers);
  {
    Call call("ping", {1, 2});
    EXPECT_EQ(0u, ZELFireObjectEvent(second, &call.params, &answers));
  }
  EXPECT_EQ(1u, IbcRecordCount("ping 1 2"));
  EXPECT_EQ(1u, IbcRecordCount("b ping 1"));
  EXPECT_EQ(0u, IbcRecordCount("member 1"));  // "ping" is only a prefix of "pingpong"
  ASSERT_EQ(VT_ARRAY | VT_VARIANT, answers.vt);
  LONG upper = -1;
  SafeArrayGetUBound(answers.parray, 1, &upper);
  EXPECT_EQ(1, upper);  // one answer per matched listener
  VARIANT firstAnswer;
  VariantInit(&firstAnswer);
  LONG index = 0;
  SafeArrayGetElement(answers.parray, &index, &firstAnswer);
  VariantChangeType(&firstAnswer, &firstAnswer, 0, VT_I4);
  EXPECT_EQ(7, firstAnswer.lVal);
  VariantClear(&answers);

  {
    Call call("pingpong", {3});
    EXPECT_EQ(0u, ZELFireObjectEvent(first, &call.params, nullptr));
  }
  EXPECT_EQ(1u, IbcRecordCount("member 3"));

  // A name nobody listens to answers 2 and leaves the result alone.
  {
    Call call("pin", {4});
    EXPECT_EQ(2u, ZELFireObjectEvent(first, &call.params, &answers));
    EXPECT_EQ(VT_EMPTY, answers.vt);
  }

  // "async:" fires the same listeners, posted: nothing has run when the call returns.
  {
    Call call("async:ping", {5, 6});
    EXPECT_EQ(0u, ZELFireObjectEvent(first, &call.params, nullptr));
  }
  EXPECT_EQ(0u, IbcRecordCount("ping 5 6"));
  EXPECT_TRUE(PumpUntil([] { return IbcRecordCount("ping 5 6") == 1 && IbcRecordCount("b ping 5") == 1; }));

  RemovePropA(a->window, "CZELBASEBEHAVIOR::ZELInitialize");
  VariantClear(&function);
  VariantClear(&object);
  VariantClear(&other);
  first->Release();
  second->Release();
}

TEST_F(ContainerObject, ResetNavigationPreparesAFreshStart) {
  ZELContainerPtr container = Open("reset.htm", "");
  SetPropA(container->window, "CZELBASEBEHAVIOR::ZELInitialize", reinterpret_cast<HANDLE>(1));
  SetPropA(container->window, "CZELBASEBEHAVIOR::ZELRefreshDocument", reinterpret_cast<HANDLE>(1));
  LockedListAddText(LLF_TEXTKEY, "behavior", container->behaviors.list, LL_APPEND, 0, 0);
  container->loader = StrDupExt("<html></html>");
  ZELContainerResetNavigation(container.get());
  EXPECT_EQ(nullptr, GetPropA(container->window, "CZELBASEBEHAVIOR::ZELInitialize"));
  EXPECT_EQ(nullptr, GetPropA(container->window, "CZELBASEBEHAVIOR::ZELRefreshDocument"));
  EXPECT_EQ(0, LockedListGetCount(container->behaviors.list));
  EXPECT_EQ(nullptr, container->loader);

  VARIANT text;
  VariantFromAnsi(&text, "given");
  ZELContainerSetArguments(VariantCreateMarshalable(&text), container.get());
  VariantClear(&text);
  ASSERT_NE(nullptr, container->arguments);
  EXPECT_EQ(VT_BSTR, container->arguments->value.vt);
}

TEST_F(ContainerObject, ANewWindowAnswerMakesTheGivenContainerABrowserWindow) {
  const char* handlers =
      "function ZELOnWBNewWindow(o, a) { return opened; }"
      "function ZELOnWBTitleChange(t) { external.record('title ' + t); }"
      "function ZELOnWBNavigationBack(e) { external.record('back ' + e); }";
  ZELContainerPtr opener = Open("opener.htm", handlers, WB_ALLOWSRENAVIGATION);
  ZELContainerPtr target = Open("target.htm", "");
  VARIANT value;
  ZELVariantFromIBCObject(target, &value);
  SetPageValue(opener, u"opened", &value);
  VariantClear(&value);
  // The window-chrome events of the opened window come to the opener's page (their one value,
  // without a container object).
  target->eventWindow = opener->window;
  Entry("ibc\\popup.htm", "<html><head><title>Pop</title></head><body>popup</body></html>");

  EXPECT_EQ("true", Eval(opener, "String(window.open('popup.htm') != null)"));
  EXPECT_TRUE(PumpUntil([] { return IbcRecordCount("title Pop") == 1; }));
  EXPECT_EQ(1, target->browserWindow);
  EXPECT_EQ(WB_ALLOWSRENAVIGATION, target->flags & (WB_ALLOWSZEL | WB_ALLOWSRENAVIGATION));
  EXPECT_NE(nullptr, GetPropA(target->window, "WEBB_INTERNALOPENER"));
  EXPECT_EQ("Pop", target->title);
  EXPECT_TRUE(PumpUntil([] { return IbcRecordCount("back true") == 1; }));  // it came from target.htm

  // A container that is no browser window keeps its chrome events to itself.
  Entry("ibc\\again.htm", std::string("<html><head><title>Again</title><script>") + handlers +
                              "</script></head><body>x</body></html>");
  ASSERT_EQ(0, ZELContainerNavigate(opener, opener, Url("ibc\\again.htm").c_str(), nullptr, 0, nullptr, nullptr));
  ASSERT_TRUE(WaitReady(windows_.front()));
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(0u, IbcRecordCount("title Again"));
  EXPECT_TRUE(opener->title.empty());
}

TEST_F(ContainerObject, BrowserWindowsFollowTheirSizeRequestsUnlessSuppressed) {
  ZELContainerPtr container = Open("size.htm", "");
  container->browserWindow = 1;
  HWND top = GetAncestor(container->window, GA_ROOT);
  const auto request = [&](LONG width, LONG height) {
    VARIANT args[2];
    args[1].vt = VT_I4;
    args[1].lVal = width;
    args[0].vt = VT_I4;
    args[0].lVal = height;
    DISPPARAMS params{args, nullptr, 2, 0};
    container->renderer->eventSink->Invoke(DISPID_CLIENTTOHOSTWINDOW, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                                           nullptr, nullptr);
  };
  request(321, 234);
  RECT client{};
  GetClientRect(top, &client);
  EXPECT_EQ(321, client.right - client.left);
  EXPECT_EQ(234, client.bottom - client.top);

  container->suppress = 1;
  request(400, 300);
  GetClientRect(top, &client);
  EXPECT_EQ(321, client.right - client.left);
  RECT outer{};
  GetWindowRect(top, &outer);
  EXPECT_EQ(400 + (outer.right - outer.left) - 321, container->requestedClientWidth);  // stored all the same
}

}  // namespace
