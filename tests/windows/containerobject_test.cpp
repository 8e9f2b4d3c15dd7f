// The "ZELContainer" object of an element that hosts a nested container, attached the way a
// behavior-hosted container is: the owner page's window hears of the new container and makes the
// object; then its members on the real nested container (start page, z-order, navigation state,
// events, unload question, its container object).
#include "windows/containerobject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/heap.h"
#include "base/heapptr.h"
#include "base/messages.h"
#include "base/variants.h"
#include "browser/ibc.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/siteservices.h"
#include "fixture.h"

using namespace wintest;

namespace {

// The element's behavior: keeps the site the engine gives it.
class Holder final : public CZELBehavior {
 public:
  HRESULT STDMETHODCALLTYPE Init(IElementBehaviorSite* site) override {
    elementSite = site;
    site->AddRef();
    return S_OK;
  }
};
Holder* g_holder = nullptr;
HRESULT FindHolder(const ZELContainerPtr& container, BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** made) {
  g_holder = new Holder;
  g_holder->container = container;
  g_holder->AddRef();  // the test's reference
  *made = g_holder;
  return S_OK;
}

// The body's margin must not move the nested window off its element.
const char kObjectPage[] =
    "<html><body style='margin:21px 16px'>"
    "<div id='box' TopMost='yes' style='position:absolute; left:30px; top:40px; width:120px; height:70px'></div>"
    "<script>var box = document.getElementById('box');"
    "box.ZELOnInterfaceReady = function (e) { external.record('ready'); };</script>"
    "</body></html>";

class ElementContainerObject : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
    ZELInstallContainerAttach();
    Entry("co\\page.htm", kObjectPage);
    Entry("co\\inner.htm", "<html><body>inner</body></html>");
    ZELIBCCreate("co", "Container object", Url("co\\page.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0,
                 &window_, {}, {});
    ASSERT_TRUE(WaitReady(window_));
    container_ = ContainerOf(window_);
    ZELSetBehaviorFinder(FindHolder);
    ASSERT_EQ("ok", Eval(container_, "box.addBehavior('#default#ZELContainer') ? 'ok' : 'none'"));
    ZELSetBehaviorFinder(nullptr);
    ASSERT_NE(nullptr, g_holder);
    IUnknown* behavior = static_cast<IElementBehavior*>(g_holder);
    ZELBehaviorCreateContainer(FALSE, "nested", Url("co\\inner.htm").c_str(), nullptr, "body { color: red }", "",
                               WB_ALLOWSZEL | WB_ALLOWSRENAVIGATION, 0, container_, container_, container_, {},
                               behavior);
    // The owner's window attaches it when its message comes.
    ASSERT_TRUE(PumpUntil([] { return g_holder->inner != nullptr; }, 5000));
    nestedWindow_ = g_holder->window;
    nested_ = ZELGetBaseContainerPtr(nestedWindow_);
    ASSERT_TRUE(nested_.IsSet());
    object_ = g_holder->inner;
  }
  void TearDown() override {
    nested_.Release();
    container_.Release();
    if (nestedWindow_ && IsWindow(nestedWindow_)) DestroyWindow(nestedWindow_);
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
    if (g_holder) g_holder->Release();
    g_holder = nullptr;
    ZELSetAttachedContainerHook(nullptr, nullptr);
    PumpUntil([] { return false; }, 20);
  }
  // A member by name: the HRESULT, the answer in `out` (cleared by the caller).
  HRESULT Member(const WCHAR* name, WORD flags, std::vector<VARIANT> arguments, VARIANT* out) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    if (object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK) return DISP_E_UNKNOWNNAME;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{arguments.data(), (flags & DISPATCH_PROPERTYPUT) ? &named : nullptr,
                      static_cast<UINT>(arguments.size()), (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
    VariantInit(out);
    const HRESULT hr = object_->Invoke(id, IID_NULL, 0, flags, &params, out, nullptr, nullptr);
    for (VARIANT& v : arguments) VariantClear(&v);
    return hr;
  }
  std::string Text(const WCHAR* name) {
    VARIANT out;
    EXPECT_EQ(S_OK, Member(name, DISPATCH_PROPERTYGET, {}, &out));
    HeapBlockPtr<char> text(VariantToAnsiAlloc(out, 0));
    VariantClear(&out);
    return text ? text.get() : "";
  }
  VARIANT_BOOL Flag(const WCHAR* name) {
    VARIANT out;
    EXPECT_EQ(S_OK, Member(name, DISPATCH_PROPERTYGET, {}, &out));
    EXPECT_EQ(VT_BOOL, out.vt);
    return out.boolVal;
  }
  static VARIANT Str(const char* text) {
    VARIANT v;
    VariantFromAnsi(&v, text);
    return v;
  }
  static VARIANT Bool(bool value) {
    VARIANT v;
    VariantFromBool(&v, value ? TRUE : FALSE);
    return v;
  }

  HWND window_ = nullptr;
  HWND nestedWindow_ = nullptr;
  ZELContainerPtr container_;
  ZELContainerPtr nested_;
  IDispatchEx* object_ = nullptr;
};

TEST_F(ElementContainerObject, AttachingMakesTheObjectOverTheElement) {
  EXPECT_EQ(std::vector<std::string>{"ready"}, Records());
  // Over the element in the page, marked top-most by its attribute, and showing its start page.
  EXPECT_EQ(FindIEServerWindow(container_->window), GetParent(nestedWindow_));
  RECT r{};
  GetWindowRect(nestedWindow_, &r);
  POINT origin{0, 0};
  ClientToScreen(GetParent(nestedWindow_), &origin);
  EXPECT_EQ("30,40,150,110", RectText({r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y}));
  EXPECT_TRUE(GetWindowLongA(nestedWindow_, GWL_STYLE) & WS_VISIBLE);
  EXPECT_TRUE(GetPropA(nestedWindow_, "TOPMOST"));
  EXPECT_TRUE(PumpUntil([&] { return Eval(nested_, "document.body ? document.body.innerText : ''") == "inner"; }));
  // The members and their call forms.
  EXPECT_EQ("body { color: red }", Text(u"LoaderCSS"));
  VARIANT out;
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Member(u"LoaderCSS", DISPATCH_PROPERTYPUT, {Str("x")}, &out));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Member(u"Quit", DISPATCH_PROPERTYGET, {}, &out));
  EXPECT_EQ(E_INVALIDARG, Member(u"ZELId", DISPATCH_PROPERTYPUT, {Bool(true)}, &out));
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Member(u"RegisterEvent", DISPATCH_METHOD, {}, &out));
  EXPECT_EQ(S_OK, Member(u"RegisterEvent", DISPATCH_METHOD, {Str("onZELThing")}, &out));
  EXPECT_EQ(VT_BOOL, out.vt);
  EXPECT_EQ(VARIANT_TRUE, out.boolVal);
}

TEST_F(ElementContainerObject, TheStartPageChangesAsPageOrAsCode) {
  const std::string before = Text(u"Loader");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before, Text(u"LoaderAsCode"));
  VARIANT out;
  EXPECT_EQ(E_INVALIDARG, Member(u"Loader", DISPATCH_PROPERTYPUT, {Str("")}, &out));
  EXPECT_EQ(before, Text(u"Loader"));
  ASSERT_EQ(S_OK, Member(u"LoaderAsCode", DISPATCH_PROPERTYPUT, {Str("<html><body>from code</body></html>")}, &out));
  const std::string built = Text(u"Loader");
  EXPECT_FALSE(built.empty());
  EXPECT_NE(before, built);
  EXPECT_EQ(0u, nested_->flags & WB_USEADDRESSASCODE) << "the container's own flags stay";
  // The code became a page held in memory, and its navigation is on its way.
  EXPECT_NE(std::string::npos, built.find(".html"));
  EXPECT_NE(before, built);
  MSG queued;
  EXPECT_TRUE(PeekMessageA(&queued, nestedWindow_, CMSG_ZELVBCNAVIGATEASYNCH, CMSG_ZELVBCNAVIGATEASYNCH, PM_NOREMOVE));
  // A container that refuses renavigation once its page began.
  nested_->flags &= ~WB_ALLOWSRENAVIGATION;
  nested_->state |= ZELCONTAINER_NAVIGATING;
  EXPECT_EQ(E_ACCESSDENIED, Member(u"Loader", DISPATCH_PROPERTYPUT, {Str(Url("co\\inner.htm").c_str())}, &out));
  EXPECT_EQ(S_OK, Member(u"ResetNavigationState", DISPATCH_METHOD, {}, &out));
  EXPECT_EQ(0u, nested_->state & ZELCONTAINER_NAVIGATING);
}

TEST_F(ElementContainerObject, TopMostRestacksAmongTheSiblings) {
  HWND parent = GetParent(nestedWindow_);
  HWND sibling = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, parent, nullptr, nullptr, nullptr);
  SetWindowPos(sibling, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_NE(nestedWindow_, GetWindow(parent, GW_CHILD));
  VARIANT out;
  EXPECT_EQ(S_OK, Member(u"TopMost", DISPATCH_PROPERTYPUT, {Bool(true)}, &out));
  EXPECT_EQ(nestedWindow_, GetWindow(parent, GW_CHILD));
  EXPECT_EQ(VARIANT_TRUE, Flag(u"TopMost"));
  // Marked top-most, it stays on top whatever a restack asks.
  SetWindowPos(nestedWindow_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(nestedWindow_, GetWindow(parent, GW_CHILD));
  EXPECT_EQ(S_OK, Member(u"TopMost", DISPATCH_PROPERTYPUT, {Bool(false)}, &out));
  EXPECT_FALSE(GetPropA(nestedWindow_, "TOPMOST"));
  EXPECT_EQ(VARIANT_FALSE, Flag(u"TopMost"));
  // False moves it below its siblings.
  EXPECT_EQ(nullptr, GetWindow(nestedWindow_, GW_HWNDNEXT));
  EXPECT_EQ(sibling, GetWindow(nestedWindow_, GW_HWNDPREV));
  // Any other restack still brings it to the top: placed after its sibling, it goes above it.
  SetWindowPos(nestedWindow_, sibling, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(nestedWindow_, GetWindow(parent, GW_CHILD));
  DestroyWindow(sibling);
}

TEST_F(ElementContainerObject, QuitAsksOnlyARegisteredBrowserAndTheIdFollowsTheContainer) {
  VARIANT out;
  EXPECT_EQ(S_OK, Member(u"Quit", DISPATCH_METHOD, {}, &out));
  EXPECT_EQ(VT_EMPTY, out.vt);
  nested_->registeredAsBrowser = 1;
  EXPECT_EQ(S_OK, Member(u"Quit", DISPATCH_METHOD, {}, &out));
  EXPECT_EQ(VT_BOOL, out.vt);
  EXPECT_EQ(VARIANT_TRUE, out.boolVal);

  ASSERT_EQ(S_OK, Member(u"ZELId", DISPATCH_PROPERTYGET, {}, &out));
  ASSERT_EQ(VT_DISPATCH, out.vt);
  ZELContainerPtr named;
  ZELBaseContainerFromVariant(&named, out);
  EXPECT_EQ(nested_.get(), named.get());
  VariantClear(&out);
  // The container goes while its window stays: null.
  ZELUnpublishContainer(nestedWindow_);
  ASSERT_EQ(S_OK, Member(u"ZELId", DISPATCH_PROPERTYGET, {}, &out));
  EXPECT_EQ(VT_NULL, out.vt);
  // Without the behavior's window nothing answers.
  DestroyWindow(nestedWindow_);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Member(u"ZELId", DISPATCH_PROPERTYGET, {}, &out));
}

}  // namespace
