// The behavior shell and the event sinks: the interface views, the script view's order (inner object
// first), the window properties, showing and hiding a behavior's window, the GDI+ fills, and sinks
// advised on a real browser that stop hearing it once unadvised.
#include <gtest/gtest.h>
#include <platform/gdi.h>

#include <string>

#include "base/messages.h"
#include "browser/behavior.h"
#include "browser/eventsink.h"
#include "browser/renderer.h"
#include "fixture.h"
#include "html/exdisp.h"

using namespace wintest;

namespace {

// A behavior with own names; tells when it goes.
class TestBehavior final : public CZELBehavior {
 public:
  // `gone` may be null; otherwise the destructor writes to it, so the flag must outlive the
  // object.
  TestBehavior(const char16_t* name, DISPID id, bool* gone = nullptr) : name_(name), id_(id), gone_(gone) {}
  // The comparison is exact, case included. A null or different name leaves *id untouched, so the
  // DISPID_UNKNOWN that callers of GetDispID see is set by the base class.
  HRESULT GetDispIDByName(BSTR name, DISPID* id) override {
    if (!name || std::u16string(name) != name_) return DISP_E_UNKNOWNNAME;
    *id = id_;
    return S_OK;
  }

 private:
  // Private, so a test cannot delete a behavior or put one on the stack; it goes through its last
  // Release.
  ~TestBehavior() override {
    if (gone_) *gone_ = true;
  }
  std::u16string name_;
  DISPID id_;
  bool* gone_;
};

TEST(BehaviorShell, ViewsFollowTheOverlayBitAndReleaseDeletes) {
  bool gone = false;
  auto* behavior = new TestBehavior(u"ZELRedraw", 600100, &gone);
  void* view = nullptr;
  EXPECT_EQ(E_NOINTERFACE, behavior->QueryInterface(IID_IHTMLPainterOverlay, &view));
  EXPECT_EQ(nullptr, view);
  // The bit is read at query time: the same object that refused the overlay view above now hands
  // it out.
  behavior->state |= ZELBEHAVIOR_OVERLAY;
  ASSERT_EQ(S_OK, behavior->QueryInterface(IID_IHTMLPainterOverlay, &view));
  EXPECT_EQ(static_cast<IHTMLPainterOverlay*>(behavior), view);
  // A void* must be cast back to exactly the interface that was asked for, because each base of
  // the object has its own address.
  static_cast<IUnknown*>(static_cast<IHTMLPainterOverlay*>(view))->Release();
  // The pointer each view must equal, null meaning refused. IUnknown, IZELBehavior and
  // IElementBehavior share one address, and IDispatch is answered with the IDispatchEx base.
  struct Case {
    IID iid;
    void* expected;
  } cases[] = {
      {IID_IUnknown, static_cast<IElementBehavior*>(behavior)},
      {IID_IZELBehavior, static_cast<IElementBehavior*>(behavior)},
      {IID_IElementBehavior, static_cast<IElementBehavior*>(behavior)},
      {IID_IHTMLPainter, static_cast<IHTMLPainter*>(behavior)},
      {IID_IElementBehaviorSubmit, static_cast<IElementBehaviorSubmit*>(behavior)},
      {IID_IDispatch, static_cast<IDispatchEx*>(behavior)},
      {IID_IDispatchEx, static_cast<IDispatchEx*>(behavior)},
      {IID_IDataObject, nullptr},
  };
  for (const Case& c : cases) {
    // Starting from a non-null value shows that a refused query clears the pointer rather than
    // leaving it alone.
    view = reinterpret_cast<void*>(1);
    const HRESULT hr = behavior->QueryInterface(c.iid, &view);
    EXPECT_EQ(c.expected ? S_OK : E_NOINTERFACE, hr);
    EXPECT_EQ(c.expected, view);
    if (view) static_cast<IElementBehavior*>(behavior)->Release();
  }
  EXPECT_EQ(E_POINTER, behavior->QueryInterface(IID_IUnknown, nullptr));
  // AddRef returns the new count, 2 here, so subtracting 1 gives the count before it: each
  // successful query above was matched by one Release.
  EXPECT_EQ(1u, static_cast<IElementBehavior*>(behavior)->AddRef() - 1);
  static_cast<IElementBehavior*>(behavior)->Release();
  EXPECT_FALSE(gone);
  EXPECT_EQ(0u, static_cast<IElementBehavior*>(behavior)->Release());
  EXPECT_TRUE(gone);
}

TEST(BehaviorShell, TheInnerObjectAnswersNamesFirstAndOnlyTheFirstNameCounts) {
  auto* behavior = new TestBehavior(u"shared", 600100);
  BSTR shared = SysAllocString(u"shared");
  BSTR other = SysAllocString(u"other");
  DISPID id = 0;
  EXPECT_EQ(S_OK, behavior->GetDispID(shared, 0, &id));
  EXPECT_EQ(600100, id);
  EXPECT_EQ(DISP_E_UNKNOWNNAME, behavior->GetDispID(other, 0, &id));
  // A failed lookup overwrites the 600100 left by the first one.
  EXPECT_EQ(DISPID_UNKNOWN, id);
  EXPECT_EQ(E_NOTIMPL, behavior->GetMemberName(600100, nullptr));

  // Both objects know the same name under different ids, so the id that comes back tells which of
  // them answered: 77 is the inner one, 600100 the outer.
  behavior->inner = new TestBehavior(u"shared", 77);  // any IDispatchEx
  EXPECT_EQ(S_OK, behavior->GetDispID(shared, 0, &id));
  EXPECT_EQ(77, id);
  // The unknown name comes first and the known one second. The call fails on the first, and ids[1]
  // keeps its 5, which shows that the second was not looked up.
  LPOLESTR names[2] = {other, shared};
  DISPID ids[2] = {5, 5};
  EXPECT_EQ(DISP_E_UNKNOWNNAME, behavior->GetIDsOfNames(IID_NULL, names, 2, 0, ids));
  EXPECT_EQ(DISPID_UNKNOWN, ids[0]);
  EXPECT_EQ(5, ids[1]);
  SysFreeString(shared);
  SysFreeString(other);
  static_cast<IElementBehavior*>(behavior)->Release();
}

TEST(BehaviorShell, AWindowKeepsItsFirstBehavior) {
  SetUpProcess();
  HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  auto* first = new TestBehavior(u"a", 1);
  auto* second = new TestBehavior(u"b", 2);
  EXPECT_FALSE(ZELSetWindowBehavior(first));  // no window yet
  first->window = second->window = window;
  EXPECT_TRUE(ZELSetWindowBehavior(first));
  EXPECT_FALSE(ZELSetWindowBehavior(second));
  // The lookup returns the behavior with a reference added, which the caller has to release.
  CZELBehavior* found = ZELGetWindowBehavior(window);
  EXPECT_EQ(first, found);
  if (found) static_cast<IElementBehavior*>(found)->Release();
  EXPECT_EQ(nullptr, ZELGetWindowBehavior(nullptr));
  EXPECT_EQ(nullptr, ZELGetPageInitializer(window));
  // The window goes while the test still holds both behaviors, so nothing done during its
  // destruction can meet a freed one.
  DestroyWindow(window);
  static_cast<IElementBehavior*>(first)->Release();
  static_cast<IElementBehavior*>(second)->Release();
}

// 0xFFFF stands for no message seen; the test shows and hides with 1 and 0, so a received value
// cannot be mistaken for it.
UINT g_adjustShow = 0xFFFF;
LRESULT CALLBACK AdjustProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == CMSG_WINDOWADJUSTRELATEDSCROLL) g_adjustShow = static_cast<UINT>(wParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST(BehaviorShell, ShowingAWindowTakesItsReferenceContainerAlong) {
  SetUpProcess();
  g_adjustShow = 0xFFFF;
  // The window needs a class of its own so that AdjustProc sees its messages; a STATIC window
  // would not record them.
  WNDCLASSA wc{};
  wc.lpfnWndProc = AdjustProc;
  wc.lpszClassName = "BehaviorShowTest";
  RegisterClassA(&wc);
  HWND parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND window = CreateWindowExA(0, "BehaviorShowTest", "", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
  SetPropA(parent, "CBEHAVIORREFCONTAINER", reinterpret_cast<HANDLE>(1));
  ZELBehaviorWindowShow(1, window);
  // The style bit is read instead of calling IsWindowVisible, which also depends on the parents
  // and so could not tell the two windows apart.
  EXPECT_TRUE(GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE);
  EXPECT_TRUE(GetWindowLongA(parent, GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(0xFFFFu, g_adjustShow);  // no related scroll bar yet
  // For a child window the menu argument is its id. With a child 3000 beside it, the next show or
  // hide reaches AdjustProc, where the first one did not.
  HWND scroll = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 5, 5, parent, reinterpret_cast<HMENU>(3000),
                                nullptr, nullptr);
  ZELBehaviorWindowShow(0, window);
  EXPECT_EQ(0u, g_adjustShow);
  EXPECT_FALSE(GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(GetWindowLongA(parent, GWL_STYLE) & WS_VISIBLE);
  DestroyWindow(scroll);
  // Destroying the parent also destroys its child `window`, which is why that has no call of its
  // own.
  DestroyWindow(parent);
}

// Pixels of a 40x10 fill on a 32-bit surface.
struct Surface {
  Surface() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 40;
    // A negative height makes the bitmap top-down, so row 0 is the first in memory and At can
    // index from the top.
    info.bmiHeader.biHeight = -10;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    old = SelectObject(dc, bitmap);
  }
  ~Surface() {
    // A bitmap must not be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // At 32 bits a row has no padding, so (39, 5) is element 5 * 40 + 39 = 239. The mask drops the
  // top byte, leaving 0xRRGGBB. Coordinates are not range checked.
  DWORD At(int x, int y) const { return bits[y * 40 + x] & 0xFFFFFF; }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  DWORD* bits = nullptr;
};

TEST(BehaviorShell, FillsAreSolidWithoutASecondColourAndMirroredOnRequest) {
  {
    Surface s;
    // A second colour of 0 means a solid fill, so neither the 45 degree angle nor the mirror flag
    // shows: both ends and the middle are the same blue.
    EXPECT_EQ(1, ZELGdipFillRect(s.dc, 0, 0, 40, 10, 0xFF0000FF, 0, 45.0f, 1));
    for (int x : {0, 19, 39}) EXPECT_EQ(0x0000FFu, s.At(x, 5)) << x;
  }
  {
    Surface s;
    // Mirrored, black runs to white at the middle and back. One pixel of a 20 pixel ramp is about
    // 13 levels, so the limits 0x20 and 0xE0 leave room for rounding.
    EXPECT_EQ(1, ZELGdipFillRect(s.dc, 0, 0, 40, 10, 0xFF000000, 0xFFFFFFFF, 0.0f, 1));
    EXPECT_LT(s.At(0, 5) & 0xFF, 0x20u);
    EXPECT_GT(s.At(20, 5) & 0xFF, 0xE0u);
    EXPECT_LT(s.At(39, 5) & 0xFF, 0x20u);
  }
  {
    Surface s;  // without the flag the gradient runs one way
    ZELGdipFillRect(s.dc, 0, 0, 40, 10, 0xFF000000, 0xFFFFFFFF, 0.0f, 0);
    EXPECT_LT(s.At(0, 5) & 0xFF, 0x20u);
    EXPECT_GT(s.At(39, 5) & 0xFF, 0xE0u);
  }
}

// A sink that counts the browser's completed documents.
class CountingSink final : public CBaseEventSink {
 public:
  CountingSink() : CBaseEventSink(nullptr) {}
  // Other events are accepted with S_OK and ignored, so the count moves on completed documents
  // alone.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id == DISPID_DOCUMENTCOMPLETE) ++completed;
    return S_OK;
  }
  int completed = 0;
};

TEST(EventSinks, TheBaseAnswersOnlyDispatchAndNoNames) {
  auto* sink = new CountingSink;
  void* view = nullptr;
  EXPECT_EQ(S_OK, sink->QueryInterface(IID_IDispatch, &view));
  sink->Release();
  // The events interface itself is refused; a source reaches this sink through the IDispatch view.
  EXPECT_EQ(E_NOINTERFACE, sink->QueryInterface(DIID_DWebBrowserEvents2, &view));
  EXPECT_EQ(nullptr, view);
  UINT count = 9;
  EXPECT_EQ(E_NOTIMPL, sink->GetTypeInfoCount(&count));
  LPOLESTR names[2] = {const_cast<LPOLESTR>(u"a"), const_cast<LPOLESTR>(u"b")};
  DISPID ids[2] = {1, 1};
  // Unlike the behavior's GetIDsOfNames, which leaves the second id alone, the sink sets both to
  // DISPID_UNKNOWN.
  EXPECT_EQ(DISP_E_UNKNOWNNAME, sink->GetIDsOfNames(IID_NULL, names, 2, 0, ids));
  EXPECT_EQ(DISPID_UNKNOWN, ids[0]);
  EXPECT_EQ(DISPID_UNKNOWN, ids[1]);
  // A source without a default event interface is not advised and not kept.
  auto* plain = new TestBehavior(u"x", 1);
  EXPECT_FALSE(EventSinkAdvise(nullptr, sink, static_cast<IElementBehavior*>(plain)));
  EXPECT_EQ(nullptr, sink->source);
  static_cast<IElementBehavior*>(plain)->Release();
  // A count of 0 also shows that the refused advise left no reference on the sink.
  EXPECT_EQ(0u, sink->Release());
}

TEST(EventSinks, AnAdvisedSinkHearsTheBrowserUntilUnadvised) {
  SetUpProcess();
  Entry("sinks\\page.htm",
        "<html><body><div style=\"display:none\"><p><span id=\"hidden\">x</span></p></div>"
        "<p><span id=\"shown\">y</span></p></body></html>");
  HWND window = nullptr;
  ZELIBCCreate("win", "Title", Url("sinks\\page.htm").c_str(), nullptr, nullptr, nullptr,
               WB_ALLOWSZEL | WB_ALLOWSRENAVIGATION, 0, &window, {}, {});
  ASSERT_TRUE(WaitReady(window));
  ZELContainerPtr container = ContainerOf(window);
  IWebBrowser2* browser = container->renderer->browser;
  {
    // An element is displayed only when no ancestor hides it.
    IHTMLDocument2* document = ZELRendererDocument(container->renderer);
    ASSERT_NE(nullptr, document);
    IHTMLDocument3* lookup = nullptr;
    ASSERT_EQ(S_OK, document->QueryInterface(IID_IHTMLDocument3, reinterpret_cast<void**>(&lookup)));
    // The hidden span sits two levels below the div with display:none, so looking at the element
    // and its direct parent would wrongly find it displayed.
    for (const auto& [id, displayed] : {std::pair{u"hidden", FALSE}, std::pair{u"shown", TRUE}}) {
      BSTR name = SysAllocString(id);
      IHTMLElement* element = nullptr;
      ASSERT_EQ(S_OK, lookup->getElementById(name, &element));
      ASSERT_NE(nullptr, element);
      EXPECT_EQ(displayed, ElementTreeCheckAll(element));
      element->Release();
      SysFreeString(name);
    }
    lookup->Release();
    document->Release();
  }
  auto* owner = new TestBehavior(u"x", 1);
  auto* sink = new CountingSink;
  // The sink is advised after the first page is ready, so the count starts at 0 and the next
  // navigation brings it to 1.
  ASSERT_TRUE(EventSinkAdvise(static_cast<IElementBehavior*>(owner), sink, browser));
  EXPECT_EQ(DIID_DWebBrowserEvents2, sink->eventIID);
  EXPECT_NE(0u, sink->cookie);
  ASSERT_EQ(0, ZELContainerNavigate(container, container, Url("sinks\\page.htm").c_str(), nullptr, 0, nullptr, nullptr));
  ASSERT_TRUE(PumpUntil([&] { return sink->completed == 1; }));

  EventSinkUnadvise(sink);
  EXPECT_EQ(nullptr, sink->source);
  EXPECT_EQ(nullptr, sink->owner);
  // The owner's reference went back: this Release is its last.
  EXPECT_EQ(0u, static_cast<IElementBehavior*>(owner)->Release());
  ASSERT_EQ(0, ZELContainerNavigate(container, container, Url("sinks\\page.htm").c_str(), nullptr, 0, nullptr, nullptr));
  ASSERT_TRUE(WaitReady(window));
  // The condition never holds, so this pumps messages for the full 200 ms and gives a late event
  // the chance to raise the count wrongly.
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(1, sink->completed);
  // Nothing but the test's own reference is left: unadvising also gave back those taken on the
  // sink.
  EXPECT_EQ(0u, sink->Release());
  DestroyWindow(window);
}

}  // namespace
