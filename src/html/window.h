// Windows: the global object of a page, holding its document, its script engine, its timers and
// the event being dispatched (window.event), and the way to the host: the site it asks for
// message boxes (IDocHostShowUI) and script errors (IOleCommandTarget), and the object it hands
// page script as window.external.
//
// A window and everything in it belong to the thread that made it. Close() ends the page: timers
// stop, the script engine is destroyed (which lets go of every object script held) and the
// document is emptied; a window is freed by its last Release after Close().
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "html/document.h"
#include "html/dom.h"

namespace html {

class ScriptEngine;
class EventObject;
class DocumentParser;

// Settings of a window's page script.
struct ScriptSettings {
  // Memory the interpreter of one window may hold; an allocation past it fails inside script
  // with an out-of-memory error that ends that script.
  size_t memoryLimit = size_t{1} << 30;
  // Native objects script may come to hold beyond those that lived through the last full
  // collection (or beyond as many again as those, when they are more) before the heap is
  // collected in full at the end of the current entry into script. The interpreter frees an object
  // in a cycle (every closure is one) only at a full collection, which it starts by counting its own
  // allocations, blind to what a native object holds; 0 leaves it to the interpreter alone.
  size_t nativeObjectsPerCollection = 256;
};

// A behavior attached to an element: the cookie removeBehavior takes (0: none attached) and the
// behavior's script object, whose members script reaches on the element.
struct BehaviorAttachment {
  LONG cookie = 0;
  Ref<IDispatch> object;  // what script reaches on the element (may be null)
  Ref<IUnknown> behavior;  // the behavior itself, asked for its painter (null: `object` is)
};

// What the web browser object tells a window about where it runs. Each hook is optional; a
// window without one keeps to itself (no navigation, no behaviors, cookies of its own).
struct WindowHooks {
  // Navigation asked by script (location, navigate): url and target name.
  std::function<HRESULT(const Text& url, const Text& target)> navigate;
  // window.open: the new window's object, or null when no window opened.
  std::function<Ref<IDispatch>(const Text& url, const Text& name, const Text& features)> open;
  // window.close.
  std::function<void()> close;
  // A frame or iframe element entered the document: load `url` (empty: none) into `frame`, the
  // element's new window; an iframe with a srcdoc shows that instead. Without this hook the page's
  // loader serves the frame.
  std::function<void(Element* element, Window* frame, const Text& url)> loadFrame;
  // An element behavior named by addBehavior or the "behavior" style ("#default#Name" or a URL).
  std::function<BehaviorAttachment(Element* element, const Text& url)> addBehavior;
  std::function<bool(Element* element, LONG cookie)> removeBehavior;
  // The page has been parsed and its scripts have run (readyState "complete", before onload).
  std::function<void(Window* window)> documentReady;
  // The page is going (a new one is loaded, or the window closes), after its onunload.
  std::function<void(Window* window)> unload;
  // Whether script may move the focus now (element.focus()); without the hook it may.
  std::function<bool()> allowFocus;
  // form.submit() of a FORM element.
  std::function<void(Element* form)> submit;
  // document.cookie of a page at `url`.
  std::function<Text(const Text& url)> getCookie;
  std::function<void(const Text& url, const Text& cookie)> setCookie;
  // Fetches a resource of the page (an image) without waiting for it: `done` runs later on the
  // window's thread with the result and the bytes. Without the hook the page's loader serves
  // images at once.
  std::function<void(const Text& url, std::function<void(HRESULT result, std::string bytes)> done)> fetch;
  // The browser object that shows a frame's window: what its FRAME or IFRAME element answers for
  // IWebBrowser2.
  std::function<HRESULT(Window* frame, REFIID riid, void** object)> frameObject;
  // The page has loaded, its images in, after window.onload (Load returns before that while
  // images are still coming).
  std::function<void(Window* window)> loaded;
};

class Window : public DispatchObject, public ImplIHTMLWindow2Base<Window>, public IConnectionPointContainer {
 public:
  // Native sinks of the window's events (DIID_HTMLWindowEvents2).
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;
  ConnectionPoint* eventPoint() const { return eventPoint_; }
  // A new window with an empty document, owned by the calling thread. `hwnd` is the window the
  // page is shown in (message boxes are owned by it; may be null).
  static Ref<Window> Create(HWND hwnd = nullptr, const ScriptSettings& settings = ScriptSettings());

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return DispatchObject::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }

  Document* document() const { return document_.get(); }
  ScriptEngine* script() const { return script_.get(); }
  HWND hwnd() const { return hwnd_; }

  // Parses `html` as the window's document (its URL `url`) and runs its scripts as they come,
  // loads its images, then fires the load events. The loader serves <script src>, style sheet
  // links and images; with the fetch hook sheets and images come later, and the page completes
  // (readyState "complete", onload, the loaded hook) when the last of them is in. A script of the
  // page runs only when the sheets before it are in: the parse stops there, Load returns, and the
  // parse goes on when they have come. Loading again replaces the page (its onunload first): a
  // new document and a new script global, the old timers gone. `base`, when given, is what the
  // page's relative URLs resolve against instead of `url`.
  HRESULT Load(TextView html, TextView url, PageLoader loader = nullptr, TextView base = {});
  // Loads the picture of an IMG element that script inserted or gave a new src after the page
  // was parsed (those of the parse come with the page).
  void LoadImage(Element* image);
  // Loads the style sheet of a LINK element that entered the document (load or error fires on it).
  void LoadSheet(Element* link);
  // Ends the page (see above). Idempotent.
  void Close();
  bool closed() const { return closed_; }

  // The host: site (IDocHostShowUI, IOleCommandTarget, IServiceProvider are asked of it) and
  // window.external (what the host's GetExternal answered; null leaves it null).
  void SetSite(IUnknown* site) { site_ = site; }
  IUnknown* site() const { return site_.get(); }
  void SetExternal(IDispatch* external) { external_ = external; }
  IDispatch* external() const { return external_.get(); }
  void SetHooks(WindowHooks hooks) { hooks_ = std::move(hooks); }
  const WindowHooks& hooks() const { return hooks_; }
  void SetParent(Window* parent) { parent_ = parent; }
  Window* parent() const { return parent_; }
  // window.opener.
  void SetOpener(IDispatch* opener) { opener_ = opener; }
  // The host's style sheet (what its GetHostInfo answered), given to every page of the window.
  void SetHostStyleSheet(std::string css) { hostStyle_ = std::move(css); }
  // The origin of the page ("scheme://host:port"): script of another origin is refused the
  // window's document and global names. Empty: no check.
  void SetSecurityOrigin(Text origin) { origin_ = std::move(origin); }
  const Text& securityOrigin() const { return origin_; }
  // Whether script of the window running now may reach this window's content.
  bool AccessibleFromCallingScript() const;
  Window* top();
  // The FRAME or IFRAME element of the parent's document that shows this window (null: a top
  // window, or a frame whose element has left its document).
  Element* frameElement() const;
  const Text& name() const { return name_; }

  // Runs `code` in the page ("JScript"/"JavaScript"; anything else E_INVALIDARG).
  HRESULT ExecScript(TextView code, TextView language, VARIANT* result);

  // The event being dispatched, or null.
  EventObject* currentEvent() const { return events_.empty() ? nullptr : events_.back().get(); }
  void PushEvent(EventObject* event);
  void PopEvent();

  // Hands the behaviors named by the "behavior" style of `root` (and with `subtree` of every
  // element below it) to the hooks' addBehavior, each once per element.
  void AttachBehaviors(Node* root, bool subtree);

  // Reports an uncaught script error to the host; false when the host asked to stop scripts.
  bool ReportScriptError(const Text& message, LONG line, LONG character, HRESULT code, const Text& url);
  bool scriptsStopped() const { return scriptsStopped_; }

  // Message boxes of alert/confirm/prompt: the host's IDocHostShowUI first, then a message box.
  LRESULT ShowMessage(const Text& text, DWORD type);

  // Members of the window, which script sees as global names.
  const MemberSet& MembersForScript() const { return Members(); }
  // Handlers of window events (onload, onerror ...).
  EventListeners& listeners() { return listeners_; }
  // A deferred script of the page, run when parsing ends.
  void Defer(Element* script) { deferred_.emplace_back(script); }

  // The scroll position of `target` moved: an element's, or the page's own for the document.
  // "scroll" fires at it from the message loop, once however often it moved before; the page's
  // own scroll fires at the window, then at the body (not bubbling, as an element's).
  void NoteScroll(Node* target);
  // Fires the scroll events noted since the last time (the system timer NoteScroll set runs it).
  void FireScrolls();

  // Timers (setTimeout/setInterval): `code` is a function object or script text.
  LONG SetTimer(const VARIANT& code, LONG milliseconds, bool repeat, std::vector<VARIANT> extra);
  void ClearTimer(LONG id);
  // The system timer of `id` fired: every timer already due runs, in order of due time, then of
  // setting.
  void TimerFired(LONG id);

 protected:
  ~Window() override;
  const MemberSet& Members() const override;
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider* caller) override;
  void* QueryOwn(REFIID riid) override;
  // The page's global names (its functions and variables) are the window's too.
  HRESULT DynamicId(TextView name, DWORD grfdex, DISPID* id) override;
  Text DynamicName(DISPID id) override;

 private:
  Window(HWND hwnd, const ScriptSettings& settings);
  void EndPage();
  // Fires onunload and tells the hooks the page goes.
  void Unload();
  // Goes on with the page's parse, and once it is done with its deferred scripts, images and
  // completion, as far as the sheets let it.
  void GoOnParsing();
  // Loads the page's images (the count of those still coming in pendingLoads_).
  void LoadImages();
  // Starts loading the picture of an IMG element or the style sheet of a LINK element (`sheet`);
  // `counted`: the page completes when it is in.
  void Fetch(const Ref<Element>& element, bool sheet, bool counted);
  void Arrived(Element* element, const Text& url, unsigned page, bool sheet, bool counted, HRESULT result,
               std::string bytes);
  void Take(Element* element, bool sheet, std::string bytes);
  // The page is complete: readyState, the document-ready hook, onload, the loaded hook.
  void Complete();
  HRESULT GlobalMember(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                       IServiceProvider* caller);
  struct Timer {
    VARIANT code;
    std::vector<VARIANT> extra;
    bool repeat;
    UINT_PTR systemId;
    ULONGLONG due;  // tick count
    UINT interval;
    bool ranEarly;  // a repeating timer run with another's: its own next firing is spent
  };
  void RunTimer(LONG id);
  void StopScrollTimer();

  HWND hwnd_;
  ScriptSettings settings_;
  Ref<Document> document_;
  std::unique_ptr<ScriptEngine> script_;
  Ref<IUnknown> site_;
  Ref<IDispatch> external_;
  Ref<IDispatch> opener_;
  std::string hostStyle_;
  Text origin_;
  WindowHooks hooks_;
  Window* parent_ = nullptr;
  Text name_;
  Text status_;
  bool closed_ = false;
  bool loaded_ = false;
  unsigned page_ = 0;        // counts the pages loaded (images of an earlier one are dropped)
  int pendingLoads_ = 0;     // sheets and images the page completes with, still coming
  int pendingSheets_ = 0;    // sheets still coming (scripts wait for them)
  bool parsing_ = false;     // the page's parse or its deferred scripts are not done
  bool inParse_ = false;
  std::shared_ptr<DocumentParser> parser_;  // the page's parse while it waits for sheets
  bool scriptsStopped_ = false;
  bool inErrorHandler_ = false;
  std::vector<Ref<EventObject>> events_;
  std::map<LONG, Timer> timers_;
  LONG nextTimer_ = 0;
  std::vector<Ref<Node>> scrolled_;  // whose scroll moved, in order, each once
  UINT_PTR scrollTimer_ = 0;         // the system timer that fires their events
  Ref<DispatchObject> location_;
  Ref<DispatchObject> navigator_;
  EventListeners listeners_;
  ConnectionPoint* eventPoint_ = nullptr;  // owns one reference
  std::vector<Ref<Element>> deferred_;
  std::vector<Text> globalNames_;  // dynamic ids of the page's global names
};

}  // namespace html
