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

// Settings of a window's page script.
struct ScriptSettings {
  // Memory the interpreter of one window may hold; an allocation past it fails inside script
  // with an out-of-memory error that ends that script.
  size_t memoryLimit = size_t{1} << 30;
};

// What the web browser object tells a window about where it runs.
struct WindowHooks {
  // Navigation asked by script (location, window.open, navigate): url and target name.
  std::function<HRESULT(const Text& url, const Text& target)> navigate;
  // An element behavior named by addBehavior or the "behavior" style ("#default#Name" or a URL);
  // answers a cookie that removeBehavior takes, 0 when none was attached.
  std::function<LONG(Element* element, const Text& url)> addBehavior;
  std::function<bool(Element* element, LONG cookie)> removeBehavior;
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
  // then fires the load events. The loader serves <script src> and style sheet links. Loading
  // again replaces the page: a new document and a new script global, the old timers gone.
  HRESULT Load(TextView html, TextView url, PageLoader loader = nullptr);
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
  Window* top();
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

  // Timers (setTimeout/setInterval): `code` is a function object or script text.
  LONG SetTimer(const VARIANT& code, LONG milliseconds, bool repeat, std::vector<VARIANT> extra);
  void ClearTimer(LONG id);
  void RunTimer(LONG id);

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
  HRESULT GlobalMember(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                       IServiceProvider* caller);
  struct Timer {
    VARIANT code;
    std::vector<VARIANT> extra;
    bool repeat;
    UINT_PTR systemId;
  };

  HWND hwnd_;
  ScriptSettings settings_;
  Ref<Document> document_;
  std::unique_ptr<ScriptEngine> script_;
  Ref<IUnknown> site_;
  Ref<IDispatch> external_;
  WindowHooks hooks_;
  Window* parent_ = nullptr;
  Text name_;
  Text status_;
  bool closed_ = false;
  bool loaded_ = false;
  bool scriptsStopped_ = false;
  bool inErrorHandler_ = false;
  std::vector<Ref<EventObject>> events_;
  std::map<LONG, Timer> timers_;
  LONG nextTimer_ = 0;
  Ref<DispatchObject> location_;
  Ref<DispatchObject> navigator_;
  EventListeners listeners_;
  ConnectionPoint* eventPoint_ = nullptr;  // owns one reference
  std::vector<Ref<Element>> deferred_;
  std::vector<Text> globalNames_;  // dynamic ids of the page's global names
};

}  // namespace html
