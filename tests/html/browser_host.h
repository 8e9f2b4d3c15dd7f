// A host of the web browser object for tests, written as a host application writes one: a window,
// a client site answering the site interfaces (in-place site, UI handler, show-UI, command target,
// services), an event sink on DWebBrowserEvents2, and window.external. It records every call it
// gets, with the thread it came on, and answers as each test asks.
#pragma once

#include <gtest/gtest.h>
#include <platform/msgbox.h>
#include <platform/windowing.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "html/browser.h"
#include "html/exdisp.h"
#include "html/parser.h"
#include "platform/inet/test_protocol.h"

namespace browser_test {

using html::Text;

inline std::string Utf8(const Text& t) { return html::ToUtf8(t); }

using inet_test::Pump;

// Handles this thread's messages for `milliseconds`.
inline void PumpFor(int milliseconds) {
  // The deadline is on the steady clock, so a change of the system time cannot lengthen or cut
  // short the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Pump([&] { return std::chrono::steady_clock::now() > end; });
}

// Owns one COM reference and releases it at the end of its scope. It cannot be copied, since two
// holders of one pointer would release the same reference twice.
template <class I>
struct Com {
  I* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  I* operator->() const { return p; }
  // Gives the slot for a call that returns an interface. What was held is released first, so a
  // holder can be reused. Called with its result ignored, it simply drops the reference, as
  // Host::Close does.
  I** Out() {
    if (p) p->Release();
    p = nullptr;
    return &p;
  }
  // For calls that take an interface id and a void**. The cast checks nothing: the id passed
  // beside it must be that of I.
  void** Void() { return reinterpret_cast<void**>(Out()); }
};

// window.external: records the calls of its one method, "record(text)".
class External final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count never deletes the object: it is a plain member of Host and lives exactly as long as
  // the Host does.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    // Looks up the first name only, and the match is exact, including case. The id 1 given here is
    // the one Invoke accepts.
    if (Text(names[0]) == u"record") {
      ids[0] = 1;
      return S_OK;
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (id != 1 || !params || params->cArgs < 1) return DISP_E_MEMBERNOTFOUND;
    // Arguments arrive last first, so the script's first argument is at the highest index: for
    // record('a', 'b') cArgs is 2 and rgvarg[1] holds 'a'. Further arguments are ignored.
    calls.push_back(Utf8(html::ArgText(params->rgvarg[params->cArgs - 1])));
    return S_OK;
  }
  std::vector<std::string> calls;

 private:
  std::atomic<ULONG> refs_{1};
};

struct Event {
  std::string text;
  // The thread Note ran on, which is the thread the browser made its call on.
  DWORD thread;
};

// Both the site the browser is embedded in and the sink of its events. Calls worth checking go
// through Note into `events`, and tests steer the answers through the public fields. The owner is
// the test, not the reference count, so a Host has to outlive whatever still points to it.
class Host final : public IOleClientSite,
                   public IOleInPlaceSite,
                   public IDocHostUIHandler2,
                   public IDocHostShowUI,
                   public IOleCommandTarget,
                   public IServiceProvider,
                   public IDispatch,
                   public INewWindowManager,
                   public IElementBehaviorFactory,
                   public IAuthenticate {
 public:
  Host() {
    // A function's static is initialized once per process, so the class is registered by the first
    // Host and later ones reuse it; registering the same name again would fail.
    static bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "BrowserTestHost";
      return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    // Created without WS_VISIBLE, so the window stays hidden while it serves as the browser's
    // parent.
    window = CreateWindowExA(0, "BrowserTestHost", "host", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr, nullptr,
                             nullptr, nullptr);
    html::RegisterWebBrowser();
  }
  ~Host() {
    // The browser goes first, while the window it was activated in still exists.
    Close();
    if (window) DestroyWindow(window);
  }

  // Makes the browser, embeds it in the window and listens to it.
  void Embed() {
    // A failed ASSERT returns from Embed alone; the calling test goes on unless it checks for the
    // failure. The steps after it are then left undone, which Close allows for by testing its
    // pointers.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IWebBrowser2, browser.Void()));
    Com<IOleObject> ole;
    ASSERT_EQ(S_OK, browser->QueryInterface(IID_IOleObject, ole.Void()));
    // The site has to be set before the activation below, which works through it for the window
    // and the in-place calls.
    ASSERT_EQ(S_OK, ole->SetClientSite(static_cast<IOleClientSite*>(this)));
    RECT r{0, 0, 800, 600};
    ASSERT_EQ(S_OK, ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(this), 0, window, &r));
    Com<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, browser->QueryInterface(IID_IConnectionPointContainer, container.Void()));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.Out()));
    // Connected last, so events fired during activation are not recorded, while direct calls to
    // the site are. The cast picks one base, as Host has several IUnknown bases and the conversion
    // would otherwise be ambiguous. The cookie is what Unadvise needs in Close.
    ASSERT_EQ(S_OK, point->Advise(static_cast<IDispatch*>(this), &cookie));
  }
  void Close() {
    // Stops the events first, so closing the browser adds none to the record. Both holders are
    // emptied on the way, so a second call, such as the destructor's after a test's TearDown, does
    // nothing.
    if (point.p) {
      point->Unadvise(cookie);
      point.Out();
    }
    if (browser.p) {
      Com<IOleObject> ole;
      if (SUCCEEDED(browser->QueryInterface(IID_IOleObject, ole.Void()))) {
        ole->Close(OLECLOSE_NOSAVE);
        // Makes the browser let go of this site before the last reference held here is dropped.
        ole->SetClientSite(nullptr);
      }
      browser.Out();
    }
  }
  // Navigates and waits for the top document's DocumentComplete (or a NavigateError).
  bool Go(const std::string& url, const std::function<void(VARIANT*)>& extra = nullptr) {
    // Taken before the navigation starts, because events can already arrive inside Navigate2 and
    // Ended would miss them with a later index.
    const size_t before = events.size();
    // Does not wait when Navigate2 itself fails. True means the navigation ended, not that the
    // page was found: a 404 ends one too.
    return SUCCEEDED(Start(url, extra)) && Ended(before);
  }
  // Navigate2's answer, without waiting.
  HRESULT Start(const std::string& url, const std::function<void(VARIANT*)>& extra = nullptr) {
    VARIANT u;
    u.vt = VT_BSTR;
    const Text wide = html::FromUtf8(url);
    u.bstrVal = SysAllocString(wide.c_str());
    HRESULT hr;
    if (extra) {
      VARIANT post;
      VariantInit(&post);
      // The callback fills the post data variant and gives up what it puts there: VariantClear
      // below frees it, for example the byte array of a form body.
      extra(&post);
      hr = browser->Navigate2(&u, nullptr, nullptr, &post, nullptr);
      VariantClear(&post);
    } else {
      hr = browser->Navigate2(&u, nullptr, nullptr, nullptr, nullptr);
    }
    VariantClear(&u);
    return hr;
  }
  // Waits for the end of a navigation whose events begin at `before`.
  bool Ended(size_t before) {
    // A frame's DocumentComplete does not count, as its text goes on with "frame" and not "top". A
    // navigation that fails or is cancelled may bring no DocumentComplete, so a DownloadComplete
    // also ends the wait once the browser is idle. The whole range is looked at on each pass, so a
    // DownloadComplete seen while busy can still count later.
    return Pump([&] {
      for (size_t i = before; i < events.size(); ++i)
        if (events[i].text.rfind("DocumentComplete top", 0) == 0 ||
            (events[i].text.rfind("DownloadComplete", 0) == 0 && !Busy()))
          return true;
      return false;
    });
  }
  bool Busy() {
    // Set beforehand, so a call that fails without writing a value reads as not busy.
    VARIANT_BOOL busy = VARIANT_FALSE;
    browser->get_Busy(&busy);
    return busy != VARIANT_FALSE;
  }
  // The events from `from` on, as text.
  std::vector<std::string> Events(size_t from = 0) const {
    std::vector<std::string> out;
    for (size_t i = from; i < events.size(); ++i) out.push_back(events[i].text);
    return out;
  }
  // Runs script in the top document and answers its value as text.
  std::string Eval(const std::string& code) {
    Com<IDispatch> document;
    // The angle-bracket texts let a test compare a failure like any other value: script refused
    // access to another origin's frame gives "<error>".
    if (FAILED(browser->get_Document(document.Out())) || !document.p) return "<no document>";
    Com<IHTMLDocument2> doc;
    document->QueryInterface(IID_IHTMLDocument2, doc.Void());
    Com<IHTMLWindow2> window;
    doc->get_parentWindow(window.Out());
    VARIANT result;
    VariantInit(&result);
    BSTR text = SysAllocString(html::FromUtf8(code).c_str());
    BSTR language = SysAllocString(u"JScript");
    const HRESULT hr = window->execScript(text, language, &result);
    SysFreeString(text);
    SysFreeString(language);
    std::string out = FAILED(hr) ? "<error>" : Utf8(html::ArgText(result));
    // Script's null gets a text of its own, so a test can tell it from an empty string. The
    // variant is cleared only after both reads.
    if (result.vt == VT_NULL) out = "null";
    VariantClear(&result);
    return out;
  }

  // IUnknown: one identity.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // COM identity requires the same pointer for each IUnknown request, so one of the several
    // bases is fixed for it. The new-window, behavior and credential interfaces are not answered
    // here; the browser reaches them through QueryService.
    if (riid == IID_IUnknown || riid == IID_IOleClientSite) *object = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite) *object = static_cast<IOleInPlaceSite*>(this);
    else if (riid == IID_IDocHostUIHandler || riid == IID_IDocHostUIHandler2)
      *object = static_cast<IDocHostUIHandler2*>(this);
    else if (riid == IID_IDocHostShowUI) *object = static_cast<IDocHostShowUI*>(this);
    else if (riid == IID_IOleCommandTarget) *object = static_cast<IOleCommandTarget*>(this);
    else if (riid == IID_IServiceProvider) *object = static_cast<IServiceProvider*>(this);
    else if (riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) *object = static_cast<IDispatch*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Reaching zero deletes nothing, since the Host belongs to the test. The atomic count stays
  // right when calls come on several threads.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE ShowObject() override {
    Note("ShowObject");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  // IOleWindow, IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* w) override {
    *w = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
    Note("OnInPlaceActivate");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO) override {
    *frame = nullptr;
    *document = nullptr;
    // Position and clip are both the full client area, so nothing of the browser is clipped. There
    // is no frame or document window to share menus or borders with.
    GetClientRect(window, position);
    GetClientRect(window, clip);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
    Note("OnInPlaceDeactivate");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return E_NOTIMPL; }
  // IDocHostUIHandler2
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
    Note("ShowContextMenu");
    // S_OK tells the browser that the host has shown a menu of its own, so no menu appears and
    // none blocks the test.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
    Note("GetHostInfo");
    info->dwFlags = hostFlags;
    const Text css = hostCss;
    // The string goes to the caller, who frees it with CoTaskMemFree, so it needs that allocator
    // and room for the terminator: 5 characters take 6 units, 12 bytes. An empty hostCss is still
    // passed as an allocated empty string, not null.
    info->pchHostCss = static_cast<OLECHAR*>(CoTaskMemAlloc((css.size() + 1) * sizeof(WCHAR)));
    std::memcpy(info->pchHostCss, css.c_str(), (css.size() + 1) * sizeof(WCHAR));
    info->pchHostNS = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                   IOleInPlaceUIWindow*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID*, DWORD) override {
    // S_OK means the host took the key and the browser must leave it alone; S_FALSE, also the
    // answer when no callback is set, lets the browser handle it.
    return accelerator && accelerator(*message) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    *key = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override {
    *target = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** value) override {
    Note("GetExternal");
    *value = &external;
    // The caller receives a counted reference, though the object itself is a member and is not
    // freed by its Release.
    external.AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
    *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
    *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetOverrideKeyPath(LPOLESTR* key, DWORD) override {
    *key = nullptr;
    return S_FALSE;
  }
  // IDocHostShowUI
  HRESULT STDMETHODCALLTYPE ShowMessage(HWND, LPOLESTR text, LPOLESTR, DWORD, LPOLESTR, DWORD,
                                        LRESULT* result) override {
    // The message is recorded and answered with OK at once, so no dialog waits for a user.
    Note("ShowMessage " + Utf8(text));
    *result = IDOK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override { return S_OK; }
  // IOleCommandTarget
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD[], OLECMDTEXT*) override {
    return OLECMDERR_E_UNKNOWNGROUP;
  }
  HRESULT STDMETHODCALLTYPE Exec(const GUID*, DWORD command, DWORD, VARIANT*, VARIANT* out) override {
    // Only the command number is recorded, so equal numbers from different command groups look the
    // same in `events`.
    Note("Exec " + std::to_string(command));
    if (out) {
      out->vt = VT_BOOL;
      out->boolVal = VARIANT_TRUE;
    }
    return S_OK;
  }
  // IServiceProvider
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    *object = nullptr;
    if (service == IID_INewWindowManager && riid == IID_INewWindowManager) {
      *object = static_cast<INewWindowManager*>(this);
    } else if (service == IID_IElementBehaviorFactory && riid == IID_IElementBehaviorFactory && behaviorFactory) {
      // The factory's QueryInterface adds the reference for the pointer it returns, so this
      // returns directly; falling through would add one to the Host instead.
      return behaviorFactory->QueryInterface(riid, object);
    } else if (service == IID_IInternetSecurityManager && securityManager) {
      return securityManager->QueryInterface(riid, object);
    } else if (service == IID_IAuthenticate && riid == IID_IAuthenticate && !user.empty()) {
      *object = static_cast<IAuthenticate*>(this);
    }
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // INewWindowManager
  HRESULT STDMETHODCALLTYPE EvaluateNewWindow(LPCWSTR url, LPCWSTR, LPCWSTR, LPCWSTR, BOOL, DWORD, DWORD) override {
    Note("EvaluateNewWindow " + Utf8(url ? url : u""));
    // A failure code blocks the window and S_OK allows it.
    return blockNewWindows ? E_FAIL : S_OK;
  }
  // IAuthenticate: the credentials for a server that asks.
  HRESULT STDMETHODCALLTYPE Authenticate(HWND* window, LPWSTR* name, LPWSTR* password) override {
    Note("Authenticate");
    *window = nullptr;
    auto copy = [](const Text& text) {
      // The receiver frees both strings with CoTaskMemFree, hence this allocator and the extra
      // unit for the terminator.
      auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
      std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
      return out;
    };
    *name = copy(user);
    *password = copy(secret);
    return S_OK;
  }
  // IElementBehaviorFactory (unused: behaviorFactory answers)
  HRESULT STDMETHODCALLTYPE FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior**) override {
    return E_NOTIMPL;
  }
  // IDispatch: the browser's events.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override;

  // What the host does.
  DWORD hostFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO;  // GetHostInfo
  // When unset, no navigation is cancelled.
  std::function<bool(const std::string& url)> cancelNavigation;       // BeforeNavigate2
  // Cancelling by default keeps the browser from showing an error page, so the earlier document
  // stays. It must hold a callable, as Invoke calls it without testing.
  std::function<bool(LONG status)> cancelError = [](LONG) { return true; };  // NavigateError
  // The pointer returned is borrowed: Invoke does not release it.
  std::function<IWebBrowser2*(const std::string& url)> newWindow;     // NewWindow3: a browser, or null to cancel
  bool keepOnClose = false;                                           // WindowClosing: cancel
  bool blockNewWindows = false;
  // When false, NewWindow3 is answered as an unknown member and is not recorded, like a host that
  // handles only NewWindow2, which carries no URL.
  bool knowsNewWindow3 = true;
  // Neither this pointer nor securityManager is counted here, so the test keeps both objects alive
  // while the browser may ask for them.
  IUnknown* behaviorFactory = nullptr;
  IUnknown* securityManager = nullptr;
  Text hostCss;
  std::function<bool(const MSG& key)> accelerator;  // TranslateAccelerator: true takes the key
  Text user, secret;  // IAuthenticate answers these when `user` is set
  External external;
  // Only ever appended to, so a test can take the size as a mark and later read what came after
  // it.
  std::vector<Event> events;
  HWND window = nullptr;
  Com<IWebBrowser2> browser;
  Com<IConnectionPoint> point;
  // Means something only while `point` holds a connection.
  DWORD cookie = 0;

  void Note(const std::string& text) { events.push_back({text, GetCurrentThreadId()}); }

 private:
  std::atomic<ULONG> refs_{1};
};

inline std::string ArgUrl(const VARIANT& v) {
  // Events pass a URL either as a reference to a variant or as the value itself; both are read
  // alike.
  const VARIANT* p = v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
  return Utf8(html::ArgText(*p));
}

inline HRESULT Host::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  VARIANT* a = params ? params->rgvarg : nullptr;  // last argument first
  const UINT n = params ? params->cArgs : 0;
  // Tells the top browser from a frame by comparing IUnknown pointers, the only ones COM
  // guarantees equal for one object. `index` is where the event keeps its sender. Both queries add
  // a reference, so both are released.
  auto who = [&](UINT index) {
    IUnknown* top = nullptr;
    IUnknown* sender = nullptr;
    browser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&top));
    a[index].pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&sender));
    const bool isTop = top == sender;
    top->Release();
    sender->Release();
    return std::string(isTop ? "top" : "frame");
  };
  switch (id) {
    case DISPID_BEFORENAVIGATE2: {
      // Seven arguments in reverse: the sender is a[6], the URL a[5] and the cancel flag a[0].
      const std::string url = ArgUrl(a[5]);
      Note("BeforeNavigate2 " + who(6) + " " + url);
      // The flag is written only to cancel; otherwise the browser's own value stands.
      if (cancelNavigation && cancelNavigation(url)) *a[0].pboolVal = VARIANT_TRUE;
      return S_OK;
    }
    case DISPID_DOWNLOADBEGIN: Note("DownloadBegin"); return S_OK;
    case DISPID_DOWNLOADCOMPLETE: Note("DownloadComplete"); return S_OK;
    case DISPID_NAVIGATECOMPLETE2: Note("NavigateComplete2 " + who(1) + " " + ArgUrl(a[0])); return S_OK;
    case DISPID_DOCUMENTCOMPLETE: Note("DocumentComplete " + who(1) + " " + ArgUrl(a[0])); return S_OK;
    case DISPID_NAVIGATEERROR: {
      // Five arguments in reverse, with the status at a[1] and the URL at a[3]. The status is an
      // HTTP code such as 404, or an INET_E result, which prints as a negative number.
      const LONG status = a[1].pvarVal->lVal;
      Note("NavigateError " + ArgUrl(a[3]) + " " + std::to_string(status));
      if (cancelError(status)) *a[0].pboolVal = VARIANT_TRUE;
      return S_OK;
    }
    case DISPID_TITLECHANGE: Note("TitleChange " + Utf8(html::BstrText(a[0].bstrVal))); return S_OK;
    case DISPID_COMMANDSTATECHANGE:
      // The command comes first in the event, so it is a[1], and its new state is a[0].
      Note("CommandStateChange " + std::to_string(a[1].lVal) + " " + (a[0].boolVal ? "on" : "off"));
      return S_OK;
    case DISPID_NEWWINDOW3:
    case DISPID_NEWWINDOW2: {
      if (id == DISPID_NEWWINDOW3 && !knowsNewWindow3) return DISP_E_MEMBERNOTFOUND;
      const std::string url = id == DISPID_NEWWINDOW3 ? Utf8(html::BstrText(a[0].bstrVal)) : std::string();
      Note((id == DISPID_NEWWINDOW3 ? "NewWindow3 " : "NewWindow2 ") + url);
      IWebBrowser2* opened = newWindow ? newWindow(url) : nullptr;
      // Both events begin with the new browser and the cancel flag, so counting from the end
      // serves both: NewWindow3 has 5 arguments and they are a[4] and a[3]; NewWindow2 has 2 and
      // they are a[1] and a[0].
      VARIANT& pp = a[n - 1];
      VARIANT& cancel = a[n - 2];
      if (opened) {
        IDispatch* application = nullptr;
        // The reference this returns is passed on to the browser through the argument, so it is
        // not released here.
        opened->get_Application(&application);
        *pp.ppdispVal = application;
      } else {
        *cancel.pboolVal = VARIANT_TRUE;
      }
      return S_OK;
    }
    case DISPID_WINDOWCLOSING:
      Note("WindowClosing");
      if (keepOnClose) *a[0].pboolVal = VARIANT_TRUE;
      return S_OK;
    default:
      // Other events are accepted but not recorded, so they do not disturb tests that compare the
      // whole list.
      return S_OK;
  }
}

}  // namespace browser_test
