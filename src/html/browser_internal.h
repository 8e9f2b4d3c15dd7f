// Shared by the files of the web browser object (browser.cpp, navigation.cpp, travel_log.cpp,
// behavior_sites.cpp); not part of the engine's interface.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "html/browser.h"
#include "html/events.h"
#include "html/exdisp.h"
#include "html/page_view.h"
#include "html/window.h"

namespace html {

// A line of the browser object's log (the debug output).
inline void BrowserLog(const std::string& text) {
  OutputDebugStringA(("html: " + text + "\n").c_str());
}

class WebBrowser;
class NavigationCallback;

// One page of the travel log.
struct TravelEntry {
  Text url, title;
};

// The back and forward list of a top-level browser. It keeps at most kMaxEntries pages, as
// browsers do: a page that stays open for days navigates without end, and every entry is held.
class TravelLog {
 public:
  static constexpr size_t kMaxEntries = 50;

  // A navigation to `url` was committed: a new entry after the current one (the forward entries
  // go), unless it travelled to `travelled`, which becomes the current entry.
  void Committed(const Text& url, const std::shared_ptr<TravelEntry>& travelled);
  void SetTitle(const Text& title);
  bool CanGoBack() const { return current_ > 0; }
  bool CanGoForward() const { return current_ >= 0 && static_cast<size_t>(current_) + 1 < entries_.size(); }
  // The entry `offset` away from the current one (0: the current one), or null.
  std::shared_ptr<TravelEntry> Relative(int offset) const;
  // The entries that `flags` (TLEF_*) choose: back ones nearest first, the current one, then
  // forward ones nearest first.
  std::vector<std::shared_ptr<TravelEntry>> Select(DWORD flags) const;
  bool Remove(const std::shared_ptr<TravelEntry>& entry);
  // A new entry before or after `relativeTo` (the current one when null).
  std::shared_ptr<TravelEntry> Insert(const Text& url, const Text& title, const std::shared_ptr<TravelEntry>& relativeTo,
                                      bool before);
  bool Contains(const std::shared_ptr<TravelEntry>& entry) const;

 private:
  // Drops the oldest entries beyond kMaxEntries, never the current one or `added`.
  void Trim(const std::shared_ptr<TravelEntry>& added);

  std::vector<std::shared_ptr<TravelEntry>> entries_;
  int current_ = -1;
};

// The ITravelLogStg service of a browser (and its entries and their enumerations).
IUnknown* CreateTravelLogService(WebBrowser* browser);
ITravelLogEntry* CreateTravelLogEntry(const std::shared_ptr<TravelEntry>& entry);
std::shared_ptr<TravelEntry> TravelEntryOf(ITravelLogEntry* entry);

// The element behaviors of a browser's pages: each attached behavior with its site.
class BehaviorHost {
 public:
  explicit BehaviorHost(WebBrowser* browser);
  ~BehaviorHost();
  BehaviorHost(const BehaviorHost&) = delete;
  BehaviorHost& operator=(const BehaviorHost&) = delete;
  // The hooks of a window: asks the host's factory, binds the behavior, tells it when the
  // element's content is ready (at once: elements are attached when they are complete).
  BehaviorAttachment Attach(Element* element, const Text& url);
  bool Remove(Element* element, LONG cookie);
  // The document of `window` is ready: every behavior of it hears so.
  void DocumentReady(Window* window);
  // The page of `window` goes: its behaviors are detached.
  void Unload(Window* window);
  // GetSubmitInfo of the behaviors of the elements in `form`.
  void Submit(Element* form, IHTMLSubmitData* data);

 private:
  struct Attached;
  WebBrowser* browser_;
  std::vector<std::unique_ptr<Attached>> attached_;
  LONG nextCookie_ = 1;
};

// The host's services (IServiceProvider of its client site).
template <class I>
Ref<I> SiteService(IUnknown* site, const GUID& service, const IID& iid) {
  Ref<I> out;
  Ref<IServiceProvider> provider;
  if (site && SUCCEEDED(site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(provider.Out()))) &&
      provider)
    provider->QueryService(service, iid, reinterpret_cast<void**>(out.Out()));
  return out;
}

// Answers the browser object itself (no reference counted interface): how the engine knows a
// browser the host handed it is one of its own.
inline constexpr IID IID_IZelWebBrowser = {0x5B0C2E61, 0x3A1D, 0x4C8F, {0x9E, 0x27, 0x71, 0x0D, 0x4A, 0x52, 0xC3, 0x18}};

// The web browser object: a top-level browser embedded by a host, or the browser of a frame of
// one (which fires its events through the top one and has no windows of its own).
class WebBrowser final : public IWebBrowser2,
                         public IOleObject,
                         public IOleInPlaceObject,
                         public IOleInPlaceActiveObject,
                         public IViewObject,
                         public IConnectionPointContainer,
                         public IServiceProvider,
                         public IOleCommandTarget,
                         public IProvideClassInfo2 {
 public:
  static Ref<WebBrowser> Create();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch (of IWebBrowser2: names answer their members)
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) override;
  // IWebBrowser
  HRESULT STDMETHODCALLTYPE GoBack() override;
  HRESULT STDMETHODCALLTYPE GoForward() override;
  HRESULT STDMETHODCALLTYPE GoHome() override;
  HRESULT STDMETHODCALLTYPE GoSearch() override;
  HRESULT STDMETHODCALLTYPE Navigate(BSTR url, VARIANT* flags, VARIANT* targetFrameName, VARIANT* postData,
                                     VARIANT* headers) override;
  HRESULT STDMETHODCALLTYPE Refresh() override;
  HRESULT STDMETHODCALLTYPE Refresh2(VARIANT* level) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE get_Application(IDispatch** value) override;
  HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** value) override;
  HRESULT STDMETHODCALLTYPE get_Container(IDispatch** value) override;
  HRESULT STDMETHODCALLTYPE get_Document(IDispatch** value) override;
  HRESULT STDMETHODCALLTYPE get_TopLevelContainer(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_Type(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Left(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_Left(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_Top(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_Top(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_Width(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_Width(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_Height(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_Height(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_LocationName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL* value) override;
  // IWebBrowserApp
  HRESULT STDMETHODCALLTYPE Quit() override;
  HRESULT STDMETHODCALLTYPE ClientToWindow(int* width, int* height) override;
  HRESULT STDMETHODCALLTYPE PutProperty(BSTR property, VARIANT value) override;
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR property, VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HWND(SHANDLE_PTR* value) override;
  HRESULT STDMETHODCALLTYPE get_FullName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Path(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_StatusBar(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_StatusBar(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_StatusText(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_StatusText(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_ToolBar(int* value) override;
  HRESULT STDMETHODCALLTYPE put_ToolBar(int value) override;
  HRESULT STDMETHODCALLTYPE get_MenuBar(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_MenuBar(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_FullScreen(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_FullScreen(VARIANT_BOOL value) override;
  // IWebBrowser2
  HRESULT STDMETHODCALLTYPE Navigate2(VARIANT* url, VARIANT* flags, VARIANT* targetFrameName, VARIANT* postData,
                                      VARIANT* headers) override;
  HRESULT STDMETHODCALLTYPE QueryStatusWB(OLECMDID command, OLECMDF* status) override;
  HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID command, OLECMDEXECOPT option, VARIANT* in, VARIANT* out) override;
  HRESULT STDMETHODCALLTYPE ShowBrowserBar(VARIANT* clsid, VARIANT* show, VARIANT* size) override;
  HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE* value) override;
  HRESULT STDMETHODCALLTYPE get_Offline(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_Offline(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_Silent(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_Silent(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_RegisterAsBrowser(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_RegisterAsBrowser(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_RegisterAsDropTarget(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_RegisterAsDropTarget(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_TheaterMode(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_TheaterMode(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_AddressBar(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AddressBar(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_Resizable(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_Resizable(VARIANT_BOOL value) override;
  // IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) override;
  HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override;
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) override;
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG message, IOleClientSite* site, LONG index, HWND parent,
                                   LPCRECT position) override;
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override;
  HRESULT STDMETHODCALLTYPE Update() override;
  HRESULT STDMETHODCALLTYPE IsUpToDate() override;
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* type) override;
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override;
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advises) override;
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override;
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* palette) override;
  // IOleWindow (of both in-place interfaces)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enterMode) override;
  // IOleInPlaceObject
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE UIDeactivate() override;
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) override;
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
  // IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override;
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) override;
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) override;
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override;
  // IViewObject
  HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectData, DVTARGETDEVICE* target, HDC targetDevice,
                                 HDC draw, LPCRECTL bounds, LPCRECTL metafileBounds,
                                 BOOL(STDMETHODCALLTYPE* keepGoing)(ULONG_PTR), ULONG_PTR keepGoingArgument) override;
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void* aspectData, DVTARGETDEVICE* target,
                                        HDC targetDevice, LOGPALETTE** colors) override;
  HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void* aspectData, DWORD* freeze) override;
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD freeze) override;
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
  // IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;
  // IServiceProvider: the travel log, then the host's services.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override;
  // IOleCommandTarget: OLECMDID_ONUNLOAD (may the page go?) and the commands of ExecWB.
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD commands[], OLECMDTEXT* text) override;
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD options, VARIANT* in, VARIANT* out) override;
  // IProvideClassInfo2: the default source interface is DWebBrowserEvents2.
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;

  IDispatch* dispatch() { return static_cast<IWebBrowser2*>(this); }
  WebBrowser* top() { return top_ ? top_ : this; }
  Window* window() const { return window_.get(); }
  IOleClientSite* site() { return top()->site_.get(); }
  HWND serverWindow() { return top()->server_; }
  TravelLog& travelLog() { return top()->travelLog_; }
  // Travels to an entry of the log (GoBack, GoForward, ITravelLogStg::TravelTo).
  HRESULT TravelTo(const std::shared_ptr<TravelEntry>& entry);

  // The zone of the page of `window` (URLZONE_*).
  DWORD ZoneOf(Window* window) const;
  bool closed() const { return closed_; }

  // Navigation (navigation.cpp).
  struct Request {
    Text url, target, headers;
    std::string postData;
    DWORD flags = 0;
    bool refresh = false;
    std::shared_ptr<TravelEntry> travel;  // a travel to this entry of the log
    // A page given as text rather than fetched (a frame's srcdoc), and the URL its relative URLs
    // resolve against.
    std::optional<Text> page;
    Text base;
  };
  HRESULT StartNavigation(Request request);
  // The end of a page bind (from its callback).
  void BindEnded(NavigationCallback* callback, HRESULT result, DWORD status, const std::string& bytes, const Text& type,
                 const Text& finalUrl);
  // Loads `url` into a frame of the page, as the parser meets it.
  void LoadFrame(Element* element, Window* frame, const Text& url);
  // The bytes of a resource of a page (script, style sheet, image, frame), fetched synchronously.
  HRESULT LoadResource(const Text& url, std::string* bytes, Text* type, DWORD* status);
  // The same without waiting: `done` runs from the message loop when the bind ended (an HTTP
  // error status fails it).
  void FetchResource(const Text& url, std::function<void(HRESULT result, std::string bytes)> done);

  // Events (through the top browser's connection point).
  bool FireBeforeNavigate2(const Request& request);
  void FireNavigateComplete2(const Text& url);
  void FireDocumentComplete(const Text& url);
  bool FireNavigateError(const Text& url, LONG status);
  void FireSimple(DISPID id);
  void FireText(DISPID id, const Text& text);
  void FireProgress(LONG progress, LONG maximum);
  void FireCommandState(LONG command, bool enabled);
  void FireBool(DISPID id, bool value);
  void FireLong(DISPID id, LONG value);
  bool FireNewWindow(const Text& url, DWORD flags, Ref<IWebBrowser2>* browser);
  bool FireWindowClosing(bool childWindow);
  bool FireFileDownload(bool activeDocument);
  // Fires an event of a boolean argument and a cancel flag; false when the host cancelled.
  bool FireFlagAndCancel(DISPID id, bool flag);

 private:
  WebBrowser();
  ~WebBrowser();
  void Teardown();
  void CreateWindows(HWND parent, const RECT& position);
  void DestroyWindows();
  void PlaceWindows();
  // Moves and sizes the browser's windows within the host's.
  HRESULT Place(LONG left, LONG top, LONG width, LONG height);
  LONG width() const;
  LONG height() const;
  // The window of the page, with the hooks of this browser (made on first use).
  Window* EnsureWindow();
  void Prepare(Window* window, const Text& url);
  WindowHooks HooksFor();
  void Commit(const Text& url, const std::string& bytes, const Text& type, const Request& request);
  void ShowErrorPage(const Text& url, const std::string& body, const Text& type, const Request& request);
  void LoadFrameNow(const Text& url);
  void ApplyFeatures(const Text& features);
  void EndNavigation();
  // The page of `window` loaded with its images: the navigation that committed it ends.
  void PageLoaded(Window* window);
  void SameDocument(const Request& request);
  Ref<IDispatch> OpenWindow(const Text& url, const Text& name, const Text& features);
  void SubmitForm(Element* form);
  WebBrowser* FindFrame(const Text& name);
  static LRESULT CALLBACK ServerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void ContextMenu(POINT point, Element* element);

  std::atomic<ULONG> refs_{1};
  WebBrowser* top_ = nullptr;  // the top browser of a frame's (which outlives it)
  Element* frameElement_ = nullptr;
  Ref<Window> window_;
  // The host.
  Ref<IOleClientSite> site_;
  Ref<IDocHostUIHandler> uiHandler_;
  Ref<IOleInPlaceSite> inPlaceSite_;
  Ref<IDropTarget> dropTarget_;
  DWORD hostFlags_ = 0;
  Text optionKeyPath_;
  // Windows: "Shell Embedding" in the host window, "Shell DocObject View" in it, and the page's
  // "Internet Explorer_Server" in that.
  HWND parent_ = nullptr, embedding_ = nullptr, view_ = nullptr, server_ = nullptr;
  // The page painted in the server window and the input it gets (top browser only).
  std::unique_ptr<PageView> pageView_;
  RECT position_{0, 0, 0, 0};
  SIZEL extent_{0, 0};
  bool inPlace_ = false, uiActive_ = false;
  ConnectionPoint* events_ = nullptr;  // owns one reference
  // Navigation.
  Ref<IBindStatusCallback> pending_;  // a NavigationCallback
  READYSTATE readyState_ = READYSTATE_UNINITIALIZED;
  bool busy_ = false;
  Text url_, pendingUrl_;
  // A committed page still loading its images: its navigation ends when they are in.
  bool awaitingLoad_ = false, awaitingRefresh_ = false;
  Text awaitingUrl_;
  Text awaitingTitle_;  // the title told at the commit (the parse may not have reached the page's)
  TravelLog travelLog_;
  std::unique_ptr<BehaviorHost> behaviors_;
  std::map<Window*, Ref<WebBrowser>> frames_;  // frame browsers by their window
  std::map<Window*, DWORD> zones_;              // the zone of each page (top browser)
  // Closures given to pages hold this instead of a reference: they may outlive the browser.
  std::shared_ptr<WebBrowser*> self_ = std::make_shared<WebBrowser*>(this);
  // Properties.
  LONG zoom_ = 100;
  bool visible_ = true, statusBar_ = false, menuBar_ = false, fullScreen_ = false, offline_ = false, silent_ = false;
  bool registerAsBrowser_ = false, registerAsDropTarget_ = true, theater_ = false, addressBar_ = false;
  bool resizable_ = true;
  int toolBar_ = 0;
  Text statusText_;
  std::map<Text, VARIANT> properties_;
  bool closed_ = false;

  friend class NavigationCallback;
  friend class BehaviorHost;
};

}  // namespace html
