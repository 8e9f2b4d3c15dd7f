// Windows: the page's global object, its timers, message boxes and script errors.
#include "html/window.h"

#include <platform/clock.h>
#include <platform/msgbox.h>
#include <platform/process.h>
#include <platform/windowing.h>

#include <algorithm>

#include "html/events.h"
#include "html/form_controls.h"
#include "html/layout.h"
#include "html/parser.h"
#include "html/script.h"
#include "html/style.h"
#include "html/url_parts.h"

namespace html {
namespace {

// Timers of this thread's windows by the window manager's timer id.
thread_local std::map<UINT_PTR, std::pair<Window*, LONG>> threadTimers;

// KillTimer does not take back a timer message already in the queue, so an id that is no longer in
// the map is dropped here. The Ref holds the window while its handlers run, as one of them may let
// go of the last other reference.
void CALLBACK TimerProc(HWND, UINT, UINT_PTR systemId, DWORD) {
  auto found = threadTimers.find(systemId);
  if (found == threadTimers.end()) return;
  Ref<Window> window(found->second.first);
  window->TimerFired(found->second.second);
}

// Windows waiting to fire scroll events, by the window manager's timer id.
thread_local std::map<UINT_PTR, Window*> scrollTimers;

void CALLBACK ScrollTimerProc(HWND, UINT, UINT_PTR systemId, DWORD) {
  auto found = scrollTimers.find(systemId);
  // A system timer repeats until it is killed, so one that belongs to no window is stopped here.
  // For a known window FireScrolls does that itself, before any handler runs.
  if (found == scrollTimers.end()) {
    ::KillTimer(nullptr, systemId);
    return;
  }
  Ref<Window> window(found->second);
  window->FireScrolls();
}

// location and navigator.
class Location : public DispatchObject, public ImplIHTMLLocation<Location> {
 public:
  // The window pointer is not counted: the window owns this object, and a counted pointer back
  // would keep both alive. Script can hold the location longer than the window lives, so the
  // window's destructor calls Detach, and Url and Navigate check for null.
  explicit Location(Window* window) : window_(window) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return DispatchObject::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }
  void Detach() { window_ = nullptr; }

 protected:
  const MemberSet& Members() const override {
    static const MemberSet members = [] {
      MemberSet set;
      ZEL_IHTMLLOCATION_MEMBERS(ZEL_NAME)
      return set;
    }();
    return members;
  }
  void* QueryOwn(REFIID riid) override {
    return riid == IID_IHTMLLocation ? static_cast<IHTMLLocation*>(this) : nullptr;
  }
  // Window::Member sends an assignment to window.location here by way of DISPID_VALUE, so
  // `location = x` and `location.href = x` both end in Navigate.
  HRESULT DefaultMember(WORD flags, const Args& args, VARIANT* result) override {
    if (flags & DISPATCH_PROPERTYPUT) return Navigate(ArgText(args[0]));
    return SetText(result, Url());
  }
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    Text url = Url();
    switch (MemberHash(id)) {
      case H("href"):
      case H("toString"):
        if (put) return Navigate(ArgText(args[0]));
        return SetText(result, url);
      case H("assign"):
      case H("replace"):
        return Navigate(ArgText(args[0]));
      case H("reload"):
        return Navigate(url);
      case H("protocol"):
      case H("host"):
      case H("hostname"):
      case H("port"):
      case H("pathname"):
      case H("search"): {
        Text part;
        GetUrlPart(SplitUrl(url), MemberHash(id), &part);
        return put ? E_NOTIMPL : SetText(result, part);
      }
      case H("hash"):
        if (put) {
          Text fragment = ArgText(args[0]);
          if (!fragment.empty() && fragment[0] == u'#') fragment.erase(0, 1);
          return Navigate(url.substr(0, url.find(u'#')) + u"#" + fragment);
        }
        return SetText(result, SplitUrl(url).hash());
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  Text Url() const { return window_ && window_->document() ? window_->document()->url() : Text(u"about:blank"); }
  // The host does the navigation; this only resolves the address against the current document.
  // After Detach, or when the host gave no navigate hook, the answer is E_NOTIMPL.
  HRESULT Navigate(const Text& url) {
    if (!window_ || !window_->hooks().navigate) return E_NOTIMPL;
    return window_->hooks().navigate(window_->document()->ResolveUrl(url), Text());
  }
  Window* window_;
};

class Navigator : public DispatchObject {
 protected:
  const MemberSet& Members() const override {
    static const MemberSet members = [] {
      MemberSet set;
      // The flag is true only for javaEnabled, the one name here that is called as a method. A
      // name added to this list also needs a case in Member, or it falls to the default there and
      // answers "en-US".
      for (const char* n : {"appCodeName", "appName", "appVersion", "userAgent", "platform", "cookieEnabled",
                            "onLine", "language", "userLanguage", "browserLanguage", "systemLanguage", "javaEnabled"})
        set.Add(n, std::string_view(n) == "javaEnabled");
      return set;
    }();
    return members;
  }
  HRESULT Member(DISPID id, WORD, const Args&, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    switch (MemberHash(id)) {
      case H("appCodeName"): return SetText(result, u"Mozilla");
      case H("appName"): return SetText(result, u"zelcc");
      case H("appVersion"): return SetText(result, u"5.0 (X11; Linux; zelcc)");
      case H("userAgent"): return SetText(result, u"Mozilla/5.0 (X11; Linux; zelcc)");
      case H("platform"): return SetText(result, u"Linux");
      case H("cookieEnabled"):
      case H("onLine"): return SetBool(result, true);
      case H("javaEnabled"): return SetBool(result, false);
      // Reached by the four language members, which share one answer.
      default: return SetText(result, u"en-US");
    }
  }
};

}  // namespace

Ref<Window> Window::Create(HWND hwnd, const ScriptSettings& settings) {
  Ref<Window> w = Ref<Window>::Adopt(new Window(hwnd, settings));
  // The engine is made only once a Ref owns the window, so that a reference taken and dropped
  // during its creation cannot be the last one.
  w->script_ = ScriptEngine::Create(w.get(), settings);
  return w;
}

Window::Window(HWND hwnd, const ScriptSettings& settings) : hwnd_(hwnd), settings_(settings) {
  document_ = Ref<Document>::Adopt(new Document(this));
  location_ = Ref<DispatchObject>::Adopt(new Location(this));
  navigator_ = Ref<DispatchObject>::Adopt(new Navigator());
}

// Close ends the page first, while the document and the script engine are still there. What
// follows cuts the uncounted pointers back to this window from objects that others may still hold:
// the connection point, the document and the location.
Window::~Window() {
  Close();
  if (eventPoint_) {
    eventPoint_->Detach();
    eventPoint_->Release();
  }
  if (document_) document_->DetachWindow();
  static_cast<Location*>(location_.get())->Detach();
}

HRESULT Window::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points) *points = nullptr;
  return E_NOTIMPL;
}

// The connection point is made at the first request and then shared by all callers. The window
// keeps one reference until its destructor; the AddRef is the caller's. Any other event interface
// answers CONNECT_E_NOCONNECTION with `*point` null.
HRESULT Window::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (riid != DIID_HTMLWindowEvents2) return CONNECT_E_NOCONNECTION;
  if (!eventPoint_) eventPoint_ = new ConnectionPoint(this, DIID_HTMLWindowEvents2);
  *point = eventPoint_;
  eventPoint_->AddRef();
  return S_OK;
}

Window* Window::top() {
  Window* w = this;
  while (w->parent_) w = w->parent_;
  return w;
}

// No link to the frame element is stored, so the parent's document is searched for the element
// whose contentWindow is this one. The answer is null for a top window, and for a frame whose
// element is no longer in that tree.
Element* Window::frameElement() const {
  Document* outer = parent_ ? parent_->document() : nullptr;
  if (!outer) return nullptr;
  for (Element* e : outer->ElementsByTag(u"*", outer))
    if (e->contentWindow.get() == this) return e;
  return nullptr;
}

// S_OK means that the page was taken, not that it is complete: the parse may stop to wait for
// style sheets and go on later from Arrived. The first Load uses the document and engine made with
// the window; a later one ends the old page and makes new ones.
HRESULT Window::Load(TextView html, TextView url, PageLoader loader, TextView base) {
  if (closed_) return E_UNEXPECTED;
  Ref<Window> keep(this);
  if (loaded_) {
    // A new page in this window: the old one ends, with its script, timers and handlers; the
    // window, its name and its host stay.
    Unload();
    // The unload handlers and the host's hook run inside Unload and may close the window, in which
    // case there is nothing left to load into.
    if (closed_) return E_UNEXPECTED;
    EndPage();
    document_->DetachWindow();
    document_ = Ref<Document>::Adopt(new Document(this));
    script_ = ScriptEngine::Create(this, settings_);
    scriptsStopped_ = false;
  }
  loaded_ = true;
  // Fetches carry the page number they were started under. Raising it makes Arrived drop late
  // answers for the old page, which is why both counters can start again from zero.
  ++page_;
  pendingLoads_ = 0;
  pendingSheets_ = 0;
  parsing_ = true;
  if (!hostStyle_.empty()) document_->SetHostStyleSheet(hostStyle_);
  document_->SetUrl(url);
  document_->SetBaseUrl(base);
  document_->SetLoader(std::move(loader));
  document_->SetReadyState(u"loading");
  // A script waits for the style sheets before it (it may read their style); the sheets come
  // without waiting.
  parser_ = std::make_shared<DocumentParser>(
      document_.get(), [this](Element* script) { RunScriptElement(this, script); },
      [this](Element* script) { return pendingSheets_ > 0 && !script->GetAttribute(u"defer"); });
  parser_->StartDocument(ToUtf8(html));
  GoOnParsing();
  return S_OK;
}

// Runs the rest of the load as far as it can get: parse, deferred scripts, DOMContentLoaded,
// images, completion. It returns early whenever sheets are awaited, and Arrived calls it again
// once the last of them is in.
void Window::GoOnParsing() {
  // A sheet that comes while a script of the parse runs (one that pumps messages) is taken up
  // by the parse that runs: it asks again before the next script.
  if (inParse_ || closed_) return;
  Ref<Window> keep(this);
  // Any script run below may close the window or load another page. The number is compared after
  // each such step, so that this run does not touch the parser, the deferred scripts or the
  // counters of the page that came after.
  const unsigned page = page_;
  inParse_ = true;
  // Clears the flag on each of the many ways out; if it stayed set, no later call could take the
  // parse up again.
  struct Leave {
    Window* w;
    ~Leave() { w->inParse_ = false; }
  } leave{this};
  // The local shared_ptr keeps the parser alive while Resume runs, since a script in it may end
  // the page and EndPage resets parser_. Once the parse is over parser_ is empty, so a call after
  // a wait for sheets goes straight on to the deferred scripts.
  if (std::shared_ptr<DocumentParser> parser = parser_) {
    if (!parser->Resume() || closed_ || page != page_) return;
    parser_.reset();
    // <body onload>, <body onbeforeunload> and <body onunload> are the window's handlers of
    // those events (the window, not the body, is where they fire).
    if (Element* body = document_->body())
      for (const char16_t* event : {u"load", u"beforeunload", u"unload"})
        if (const Text* code = body->GetAttribute(Text(u"on") + event)) {
          // This runs after the parse, so the body's attribute replaces a handler that a script of
          // the page set on the window meanwhile. The old value is cleared first, as it may hold a
          // reference to a function. The code is kept as text here.
          EventHandlers* h = listeners_.Find(event, true);
          VariantClear(&h->property);
          SetText(&h->property, *code);
        }
    AttachBehaviors(document_.get(), true);
    document_->SetReadyState(u"interactive");
  }
  // Deferred scripts, each after the sheets.
  while (!deferred_.empty()) {
    // Checked before each script and not just once, because a deferred script may itself add a
    // sheet that the next one has to wait for.
    if (pendingSheets_ > 0) return;
    // The Ref is taken before the list lets go of the element, and holds it even if the script
    // removes itself from the document.
    Ref<Element> script = deferred_.front();
    deferred_.erase(deferred_.begin());
    script->scriptStarted = false;
    script->parserInserted = false;
    RunScriptElement(this, script.get());
    if (closed_ || page != page_) return;
  }
  // While this was true, Arrived left completion to this method. From here on, the last counted
  // answer to arrive completes the page.
  parsing_ = false;
  // The document is parsed and its deferred scripts have run: DOMContentLoaded goes to the document
  // and bubbles to the window, before the page's images and its load.
  {
    auto event = Ref<EventObject>::Adopt(new EventObject());
    event->type = u"DOMContentLoaded";
    event->cancelable = false;
    FireEvent(document_.get(), event->type, event.get(), true);
  }
  if (closed_ || page != page_) return;
  LoadImages();
  // With fetches still open, Arrived calls Complete when the last counted one is in. With none
  // open, no answer would come to do it, so it is done here.
  if (!pendingLoads_ && !closed_) Complete();
}

// The host's documentReady comes before the page's load event and its loaded hook after it. Each
// step can run code that closes the window, so closed_ is asked again before the next; the Ref
// keeps the window valid to the end.
void Window::Complete() {
  Ref<Window> keep(this);
  document_->SetReadyState(u"complete");
  if (!closed_ && hooks_.documentReady) hooks_.documentReady(this);
  if (!closed_) FireWindowEvent(this, u"load", nullptr);
  if (!closed_ && hooks_.loaded) hooks_.loaded(this);
}

void Window::LoadImages() {
  const PageLoader& loader = document_->loader();
  if (!loader && !hooks_.fetch) return;
  // The images are gathered as references first: without a fetch hook, Fetch fires load or error
  // at once, and a handler may change the tree while the loop is still going.
  std::vector<Ref<Element>> images;
  for (Element* e : document_->ElementsByTag(u"IMG", document_.get())) images.emplace_back(e);
  // One count held while they start, so that an image told at once does not complete the page.
  ++pendingLoads_;
  for (auto& image : images)
    if (!closed_ && !image->resource) Fetch(image, false, true);
  --pendingLoads_;
}

// For images added or changed by script. While the document is still loading nothing is done,
// because LoadImages picks up the images of the tree after the parse. An image that starts before
// the page is complete holds back its load event; a later one does not.
void Window::LoadImage(Element* image) {
  if (closed_ || !loaded_ || document_->loading() || image->document() != document_.get() || !image->connected())
    return;
  Fetch(Ref<Element>(image), false, document_->readyState() != u"complete");
}

// Unlike LoadImage, this also works during the parse, since scripts further down the page wait for
// the sheet.
void Window::LoadSheet(Element* link) {
  if (closed_ || !loaded_ || link->document() != document_.get() || !link->connected()) return;
  // The page is complete when the sheets that came with it are in.
  Fetch(Ref<Element>(link), true, document_->readyState() != u"complete");
}

// With a fetch hook the answer comes through Arrived, and the counters track it. Without one the
// document's loader delivers the bytes before it returns, so nothing is pending and nothing is
// counted. An element with an empty or absent address fetches nothing and fires no event.
void Window::Fetch(const Ref<Element>& element, bool sheet, bool counted) {
  const Text* name = element->GetAttribute(sheet ? u"href" : u"src");
  if (!name || name->empty()) return;
  const Text url = document_->ResolveUrl(*name);
  if (hooks_.fetch) {
    // Counted before the hook is called, because the hook may answer at once and Arrived takes the
    // counts down again.
    if (counted) ++pendingLoads_;
    if (sheet) ++pendingSheets_;
    Ref<Window> self(this);
    // The closure holds the window and the element until the host answers or drops it. The url and
    // page number are those of the moment of asking, which Arrived compares with the present ones.
    hooks_.fetch(url, [self, element, url, page = page_, sheet, counted](HRESULT result, std::string bytes) {
      self->Arrived(element.get(), url, page, sheet, counted, result, std::move(bytes));
    });
    return;
  }
  const PageLoader& loader = document_->loader();
  if (!loader) return;
  std::string bytes;
  const bool ok = SUCCEEDED(loader(url, &bytes));
  if (ok) Take(element.get(), sheet, std::move(bytes));
  FireEvent(element.get(), ok ? u"load" : u"error", nullptr, false);
}

void Window::Arrived(Element* element, const Text& url, unsigned page, bool sheet, bool counted, HRESULT result,
                     std::string bytes) {
  // An answer for a closed window or an earlier page must not touch the counters, which by now
  // belong to something else.
  if (closed_ || page != page_ || (counted && pendingLoads_ <= 0)) return;
  Ref<Window> keep(this);
  // What a src or href that changed meanwhile asked for is the element's; this is not.
  const Text* name = element->GetAttribute(sheet ? u"href" : u"src");
  const bool current = name && element->document() == document_.get() && document_->ResolveUrl(*name) == url;
  const bool ok = SUCCEEDED(result);
  if (current && ok) Take(element, sheet, std::move(bytes));
  if (current) FireEvent(element, ok ? u"load" : u"error", nullptr, false);
  // The load or error handler may have closed the window or loaded a new page, whose counters must
  // stay as they are.
  if (closed_ || page != page_) return;
  if (counted) --pendingLoads_;
  // The counts go down even when the fetch failed or is out of date, or the page would wait
  // forever. With two sheets open, the first answer leaves 1 and the parse still waits; the second
  // leaves 0 and GoOnParsing runs. That method also completes the page if nothing else is pending.
  if (sheet && --pendingSheets_ == 0 && parsing_) GoOnParsing();
  else if (counted && !pendingLoads_ && !parsing_) Complete();
}

void Window::Take(Element* element, bool sheet, std::string bytes) {
  // New rules for the cascade, or a picture's size and pixels: layout and paint again.
  if (sheet) {
    element->linkedStyle = std::move(bytes);
    document_->TouchSheets();
  } else {
    element->resource = std::make_shared<const std::string>(std::move(bytes));
    document_->Touch();
  }
}

// A window that never loaded a page has nothing to unload, so neither the event nor the hook
// fires. The page's handlers run before the host's hook.
void Window::Unload() {
  if (!loaded_) return;
  FireWindowEvent(this, u"unload", nullptr);
  if (hooks_.unload) hooks_.unload(this);
}

// Access is refused only when a script of another window is running and both windows have an
// origin and the two differ. Calls from the host, with no script running, are let through, as is a
// window without an origin.
bool Window::AccessibleFromCallingScript() const {
  const Window* caller = RunningScriptWindow();
  if (!caller || caller == this || origin_.empty() || caller->origin_.empty()) return true;
  return caller->origin_ == origin_;
}

// Takes down all that belongs to the page and leaves what belongs to the window: its name, hooks
// and site. Load and Close share it, and both fire unload first, because no handler is left
// afterwards.
void Window::EndPage() {
  Ref<Window> keep(this);
  for (auto& [id, timer] : timers_) {
    ::KillTimer(nullptr, timer.systemId);
    // The map holds a plain pointer to this window, so each entry has to go with its timer.
    threadTimers.erase(timer.systemId);
    VariantClear(&timer.code);
    for (auto& v : timer.extra) VariantClear(&v);
  }
  timers_.clear();
  StopScrollTimer();
  scrolled_.clear();
  events_.clear();
  listeners_.Clear();
  deferred_.clear();
  parser_.reset();
  globalNames_.clear();
  if (script_) script_->Close();
  // Handlers held by nodes may hold script functions; the tree goes with the page (and frames
  // close as they leave it).
  if (document_) {
    // Handlers are cleared while the tree is still whole: after RemoveAllChildren this walk would
    // no longer reach the nodes, and a node held elsewhere would keep its script functions.
    for (Node* n = document_->children().empty() ? nullptr : document_->children().front(); n;
         n = Node::NextInTree(n, document_.get()))
      n->listeners().Clear();
    document_->listeners().Clear();
    document_->DropExpandoReferences();
    document_->RemoveAllChildren();
  }
  // Objects of the page that are not its nodes (style objects, collections...) may still hold
  // only each other.
  DispatchObject::CollectExpandoCycles();
}

// A second call does nothing, which also covers a handler that calls close during unload and the
// call from the destructor. The hooks are dropped last, since Unload still needs one of them.
void Window::Close() {
  if (closed_) return;
  Ref<Window> keep(this);
  // Closed first, so that the page's onunload and the hooks see a window that is going for good.
  closed_ = true;
  Unload();
  EndPage();
  site_ = Ref<IUnknown>();
  external_ = Ref<IDispatch>();
  opener_ = Ref<IDispatch>();
  hooks_ = WindowHooks();
}

// Attaches what the computed `behavior` style names, for the root alone or for all elements under
// it too. A root that is a document is not an element, so then only its descendants count.
void Window::AttachBehaviors(Node* root, bool subtree) {
  if (!hooks_.addBehavior || !root) return;
  std::vector<Ref<Element>> elements;
  if (Element* e = root->AsElement()) elements.emplace_back(e);
  for (Node* n = !subtree || root->children().empty() ? nullptr : root->children().front(); n;
       n = Node::NextInTree(n, root))
    if (Element* e = n->AsElement()) elements.emplace_back(e);
  // The elements were collected beforehand because addBehavior runs host code that may change the
  // tree.
  for (auto& e : elements) {
    for (const Text& url : BehaviorUrls(ComputedValue(e.get(), u"behavior"))) {
      bool attached = false;
      // A behavior already on the element is not attached twice, so the method can be called again
      // for the same nodes.
      for (const auto& b : e->behaviors)
        if (b.url == url) attached = true;
      if (attached || closed_) continue;
      BehaviorAttachment added = hooks_.addBehavior(e.get(), url);
      // A zero cookie means that the host attached nothing; it is not recorded, so a later call
      // asks the host again.
      if (added.cookie) e->behaviors.push_back({added.cookie, url, added.object, added.behavior});
    }
  }
}

// The language is compared without regard to case, and an empty one is taken as JScript. Anything
// else fails with E_INVALIDARG before the engine is asked.
HRESULT Window::ExecScript(TextView code, TextView language, VARIANT* result) {
  Text lang = LowerAscii(language);
  if (!lang.empty() && lang != u"jscript" && lang != u"javascript") {
    OutputDebugStringA(("html: execScript: language not supported: " + ToUtf8(language) + "\n").c_str());
    return E_INVALIDARG;
  }
  if (!script_) return E_UNEXPECTED;
  return script_->Run(code, document_->url(), 1, result);
}

// Events nest, as a handler can cause another event, so they are kept as a stack. Each push needs
// its pop. EndPage may empty the stack while a handler runs, which is why PopEvent accepts an
// empty one.
void Window::PushEvent(EventObject* event) { events_.emplace_back(event); }
void Window::PopEvent() {
  if (!events_.empty()) events_.pop_back();
}

// Answers whether scripts may go on. The page's onerror is asked first; if it does not handle the
// error, the host's command target is. Without a site that offers one, the answer is true.
bool Window::ReportScriptError(const Text& message, LONG line, LONG character, HRESULT code, const Text& url) {
  Ref<Window> keep(this);
  Ref<EventObject> e = Ref<EventObject>::Adopt(new EventObject());
  e->type = u"error";
  VARIANT v;
  VariantInit(&v);
  SetText(&v, message);
  e->SetExpando(u"errorMessage", v);
  VariantClear(&v);
  SetLong(&v, line);
  e->SetExpando(u"errorLine", v);
  SetLong(&v, character);
  e->SetExpando(u"errorCharacter", v);
  SetLong(&v, code);
  e->SetExpando(u"errorCode", v);
  SetText(&v, url);
  e->SetExpando(u"errorUrl", v);
  VariantClear(&v);
  OutputDebugStringA(
      ("html: script error: " + ToUtf8(message) + " (" + ToUtf8(url) + ":" + std::to_string(line) + ")\n").c_str());
  // The page's own error handler (window.onerror) sees it first; answering true handles it. An
  // error inside that handler is not handed to it again.
  EventHandlers* handler = listeners_.Find(u"error", false);
  if (handler && !inErrorHandler_ && script_) {
    Ref<IDispatch> function;
    // A handler given as text is compiled each time an error comes; one set by script is already a
    // function object.
    if (handler->property.vt == VT_BSTR) script_->CompileHandler(BstrText(handler->property.bstrVal), u"error", &function);
    else if (handler->property.vt == VT_DISPATCH) function = handler->property.pdispVal;
    if (function) {
      ScopedVariant args[3];
      SetText(&args[0].v, message);
      SetText(&args[1].v, url);
      SetLong(&args[2].v, line);
      // Plain copies of the three values with no references of their own: `args` owns them and
      // frees them, so `plain` must not be cleared.
      VARIANT plain[3] = {args[0].v, args[1].v, args[2].v};
      ScopedVariant handled;
      inErrorHandler_ = true;
      PushEvent(e.get());
      script_->CallHandler(function.get(), nullptr, plain, 3, &handled.v);
      PopEvent();
      inErrorHandler_ = false;
      // Only a real boolean true counts as handled. A handler that returns nothing, or the number
      // 1, passes the error on to the host.
      if (handled.v.vt == VT_BOOL && handled.v.boolVal != VARIANT_FALSE) return true;
    }
  }
  Ref<IOleCommandTarget> target;
  if (site_) site_->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(target.Out()));
  if (!target) return true;
  // The error's details are on the event object, so it is made the current event for the length of
  // the call, where the host can read them.
  PushEvent(e.get());
  VARIANT in;
  in.vt = VT_UNKNOWN;
  // Lent to the host for the call without a count of its own, so `in` is not cleared afterwards.
  in.punkVal = static_cast<IHTMLDocument2*>(document_.get());
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = target->Exec(&CGID_DocHostCommandHandler, OLECMDID_SHOWSCRIPTERROR, 0, &in, &out);
  PopEvent();
  // Scripts stop only if the call succeeds and gives an explicit boolean false. A failed call or
  // an empty result lets them go on. The stop lasts until Load starts the next page.
  bool keepRunning = !(SUCCEEDED(hr) && out.vt == VT_BOOL && out.boolVal == VARIANT_FALSE);
  VariantClear(&out);
  if (!keepRunning) scriptsStopped_ = true;
  return keepRunning;
}

// The host may show the message itself. Only S_OK means it did; on S_FALSE or an error the
// system's message box is shown. Either way the result is a button id such as IDOK, which confirm
// and prompt compare.
LRESULT Window::ShowMessage(const Text& text, DWORD type) {
  Ref<IDocHostShowUI> ui;
  if (site_) site_->QueryInterface(IID_IDocHostShowUI, reinterpret_cast<void**>(ui.Out()));
  if (ui) {
    Text caption = u"Message from webpage";
    LRESULT answer = 0;
    HRESULT hr = ui->ShowMessage(hwnd_, const_cast<LPOLESTR>(text.c_str()), const_cast<LPOLESTR>(caption.c_str()),
                                 type, nullptr, 0, &answer);
    if (hr == S_OK) return answer;
  }
  return MessageBoxW(hwnd_, text.c_str(), u"Message from webpage", type);
}

// Answers the window's own timer id, which is separate from the system's, or 0 when no timer was
// made. `code` is copied, while the values in `extra` change hands and are later freed by
// ClearTimer or EndPage.
LONG Window::SetTimer(const VARIANT& code, LONG milliseconds, bool repeat, std::vector<VARIANT> extra) {
  if (closed_) return 0;
  LONG id = ++nextTimer_;
  // A negative delay counts as none: -5 gives 0.
  UINT elapse = milliseconds < 0 ? 0 : static_cast<UINT>(milliseconds);
  UINT_PTR systemId = ::SetTimer(nullptr, 0, elapse, TimerProc);
  if (!systemId) {
    for (auto& v : extra) VariantClear(&v);
    return 0;
  }
  Timer t{};
  VariantInit(&t.code);
  VariantCopy(&t.code, &code);
  t.extra = std::move(extra);
  t.repeat = repeat;
  t.systemId = systemId;
  t.interval = elapse;
  t.due = GetTickCount64() + elapse;
  t.ranEarly = false;
  // A VARIANT has no destructor, so this plain copy hands the references over to the map. Clearing
  // `t.code` here would release what the map now holds.
  timers_[id] = t;
  threadTimers[systemId] = {this, id};
  return id;
}

// An unknown id is ignored, so script may clear a timer that has already run.
void Window::ClearTimer(LONG id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  ::KillTimer(nullptr, found->second.systemId);
  threadTimers.erase(found->second.systemId);
  VariantClear(&found->second.code);
  for (auto& v : found->second.extra) VariantClear(&v);
  timers_.erase(found);
}

// Timer messages need not come in the order the timers are due, so one message runs all that are
// due, earliest first. If timer 5 fires at 1000 and timer 3 was due at 990, 3 runs and then 5.
void Window::TimerFired(LONG id) {
  auto found = timers_.find(id);
  if (found == timers_.end() || closed_ || !script_) return;
  // This timer already ran as part of another one's message, so its own message for that round is
  // skipped once.
  if (found->second.ranEarly) {
    found->second.ranEarly = false;
    return;
  }
  const ULONGLONG now = GetTickCount64();
  // The system's word counts: a timer it fires is due even if our clock reads a little early.
  found->second.due = std::min(found->second.due, now);
  std::vector<std::pair<ULONGLONG, LONG>> due;
  for (const auto& [other, timer] : timers_)
    if (timer.due <= now) due.emplace_back(timer.due, other);
  // Pairs sort by due time and then by id, so of two timers due together the one set first runs
  // first.
  std::sort(due.begin(), due.end());
  // The list was fixed before the first handler ran. A timer that a handler sets, even with no
  // delay, waits for its own message, so a handler that keeps setting new ones cannot hold this
  // loop.
  for (const auto& [when, other] : due) {
    auto t = timers_.find(other);
    if (t == timers_.end() || closed_) continue;  // cleared by a handler that ran before
    if (t->second.repeat) {
      // The next round counts from now and not from the missed time: with an interval of 50, a
      // timer due at 990 that runs at 1000 is next due at 1050. One-shot timers need no mark, as
      // RunTimer removes them together with their system timer.
      t->second.due = now + t->second.interval;
      if (other != id) t->second.ranEarly = true;
    }
    RunTimer(other);
  }
}

// Scroll events are fired later, from a zero-delay timer. A target noted several times before then
// gets one event, and one timer serves all targets.
void Window::NoteScroll(Node* target) {
  if (closed_ || !target) return;
  for (const Ref<Node>& noted : scrolled_)
    if (noted.get() == target) return;
  scrolled_.emplace_back(target);
  if (scrollTimer_) return;
  scrollTimer_ = ::SetTimer(nullptr, 0, 0, ScrollTimerProc);
  if (scrollTimer_) scrollTimers[scrollTimer_] = this;
}

// Also called from EndPage: the map holds a plain pointer to this window, so an entry must not
// outlast it.
void Window::StopScrollTimer() {
  if (!scrollTimer_) return;
  ::KillTimer(nullptr, scrollTimer_);
  scrollTimers.erase(scrollTimer_);
  scrollTimer_ = 0;
}

void Window::FireScrolls() {
  Ref<Window> keep(this);
  // Stopped before any handler runs, so that a handler that scrolls finds no timer and NoteScroll
  // can start a new one.
  StopScrollTimer();
  // A handler that scrolls again notes a new round.
  std::vector<Ref<Node>> targets;
  // The swap leaves scrolled_ empty, so the handlers can add to it without disturbing this loop.
  // The references keep the targets alive, and each is checked below for still being in this
  // document.
  targets.swap(scrolled_);
  for (const Ref<Node>& target : targets) {
    if (closed_ || !document_) return;
    if (target.get() == document_.get()) {
      FireWindowEvent(this, u"scroll", nullptr);
      // What follows an element on the page (a window laid over it) hears from the body that it moved.
      Ref<Element> body(document_ && !closed_ ? document_->body() : nullptr);
      if (body) FireEvent(body.get(), u"scroll", nullptr, false);
    } else if (Element* element = target->AsElement();
               element && element->connected() && element->document() == document_.get()) {
      FireEvent(element, u"scroll", nullptr, false);
    }
  }
}

// Works on copies of the code and its arguments. A one-shot timer is removed before it runs, and a
// repeating one may clear itself from its own handler; both free the stored values while the call
// still needs them.
void Window::RunTimer(LONG id) {
  auto found = timers_.find(id);
  if (found == timers_.end() || closed_ || !script_) return;
  VARIANT code;
  VariantInit(&code);
  VariantCopy(&code, &found->second.code);
  std::vector<VARIANT> extra(found->second.extra.size());
  for (size_t i = 0; i < extra.size(); ++i) {
    VariantInit(&extra[i]);
    VariantCopy(&extra[i], &found->second.extra[i]);
  }
  if (!found->second.repeat) ClearTimer(id);
  // A function is called with the extra arguments; anything else is turned into text and run as
  // script, and the extras are not used.
  if (code.vt == VT_DISPATCH && code.pdispVal) {
    script_->CallHandler(code.pdispVal, nullptr, extra.data(), static_cast<UINT>(extra.size()), nullptr);
  } else {
    script_->Run(ArgText(code), document_->url(), 1, nullptr);
  }
  VariantClear(&code);
  for (auto& v : extra) VariantClear(&v);
}

const MemberSet& Window::Members() const {
  static const MemberSet members = [] {
    MemberSet set;
    ZEL_IHTMLFRAMESCOLLECTION2_MEMBERS(ZEL_NAME)
    ZEL_IHTMLWINDOW2_MEMBERS(ZEL_NAME)
    set.Add("attachEvent", true);
    set.Add("detachEvent", true);
    set.Add("addEventListener", true);
    set.Add("removeEventListener", true);
    set.Add("dispatchEvent", true);
    set.Add("getComputedStyle", true);
    return set;
  }();
  return members;
}

void* Window::QueryOwn(REFIID riid) {
  // IHTMLWindow2 derives from IHTMLFramesCollection2, so one pointer serves both.
  if (riid == IID_IHTMLWindow2 || riid == IID_IHTMLFramesCollection2) return static_cast<IHTMLWindow2*>(this);
  if (riid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
  return nullptr;
}

namespace {
// Walks the tree anew at each call, so an index follows the current document order and shifts when
// an earlier frame is removed. Frames inside a frame belong to that frame's own document and are
// not listed.
std::vector<Window*> Frames(Document* document) {
  std::vector<Window*> out;
  if (!document) return out;
  for (Node* n = document->children().empty() ? nullptr : document->children().front(); n;
       n = Node::NextInTree(n, document))
    if (Element* e = n->AsElement(); e && e->contentWindow) out.push_back(e->contentWindow.get());
  return out;
}
// window[0], frames[1]: the frames by index.
constexpr DISPID kFrameIndexBase = kDynamicBase + 0x10000000;

// window.frames for script: the frames by index and by name, with length and item. (Script sees
// the window itself as its global object, which has no such names.)
class FramesCollection : public DispatchObject {
 public:
  explicit FramesCollection(Window* window) : window_(window) {}

 protected:
  const MemberSet& Members() const override {
    static const MemberSet members = [] {
      MemberSet set;
      set.Add("length", false);
      set.Add("item", true);
      return set;
    }();
    return members;
  }
  // The frames are tried in document order, each by index and by name, and the first match wins.
  // With a first frame named "1", the name "1" finds that one and not the second frame.
  HRESULT DynamicId(TextView name, DWORD, DISPID* id) override {
    auto frames = Frames(window_->document());
    for (size_t i = 0; i < frames.size(); ++i)
      if (FromUtf8(std::to_string(i)) == name || frames[i]->name() == name) {
        *id = kDynamicBase + static_cast<DISPID>(i);
        return S_OK;
      }
    return DISP_E_UNKNOWNNAME;
  }
  Text DynamicName(DISPID id) override { return FromUtf8(std::to_string(id - kDynamicBase)); }
  HRESULT DefaultMember(WORD, const Args& args, VARIANT* result) override { return Item(args[0], result); }
  HRESULT Member(DISPID id, WORD, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    auto frames = Frames(window_->document());
    if (id >= kDynamicBase && id < kExpandoBase) {
      const size_t index = static_cast<size_t>(id - kDynamicBase);
      // A frame may have gone between the lookup of its id and this call, so an index past the end
      // answers null and not an error.
      return index < frames.size() ? SetDispatch(result, frames[index]->dispatch()) : SetNull(result);
    }
    switch (MemberHash(id)) {
      case H("length"): return SetLong(result, static_cast<LONG>(frames.size()));
      case H("item"): return Item(args[0], result);
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  // The argument is turned into text first, so item(1) and item("1") take the same path through
  // DynamicId. An unknown frame gives null with success.
  HRESULT Item(const VARIANT& which, VARIANT* result) {
    VARIANT v;
    VariantInit(&v);
    SetText(&v, ArgText(which));
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = DynamicId(BstrText(v.bstrVal), 0, &id);
    VariantClear(&v);
    if (FAILED(hr)) return SetNull(result);
    return Member(id, DISPATCH_PROPERTYGET, Args(nullptr), result, nullptr, nullptr);
  }
  Ref<Window> window_;
};
}  // namespace

// Names the window does not declare come in two kinds: digits are frame indexes, and the rest are
// looked up among the script's globals. A number with no such frame is refused at once and not
// looked up as a global.
HRESULT Window::DynamicId(TextView name, DWORD grfdex, DISPID* id) {
  // At most five digits are taken, so the index is 99999 or less: stoul cannot overflow.
  if (!name.empty() && name.size() < 6 &&
      std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    const size_t index = std::stoul(ToUtf8(name));
    if (index >= Frames(document_.get()).size()) return DISP_E_UNKNOWNNAME;
    *id = kFrameIndexBase + static_cast<DISPID>(index);
    return S_OK;
  }
  if (!script_) return DISP_E_UNKNOWNNAME;
  Ref<IDispatchEx> global = Ref<IDispatchEx>::Adopt(script_->Global());
  if (!global) return DISP_E_UNKNOWNNAME;
  BSTR b = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  // The engine's own id is not handed out, as it could fall among the window's ids. The caller
  // gets a place in globalNames_ instead: the third new name becomes kDynamicBase + 2. Names are
  // only appended while the page lasts, so an id keeps its meaning until EndPage.
  DISPID ignored = 0;
  HRESULT hr = global->GetDispID(b, grfdex, &ignored);
  SysFreeString(b);
  if (FAILED(hr)) return hr;
  auto found = std::find(globalNames_.begin(), globalNames_.end(), name);
  if (found == globalNames_.end()) found = globalNames_.insert(globalNames_.end(), Text(name));
  *id = kDynamicBase + static_cast<DISPID>(found - globalNames_.begin());
  return S_OK;
}

Text Window::DynamicName(DISPID id) {
  if (id >= kFrameIndexBase) return FromUtf8(std::to_string(id - kFrameIndexBase));
  size_t i = static_cast<size_t>(id - kDynamicBase);
  return i < globalNames_.size() ? globalNames_[i] : Text();
}

// Turns the id back into its name and asks the engine for that name at each call, so a global that
// has since gone fails here.
HRESULT Window::GlobalMember(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                             IServiceProvider* caller) {
  Text name = DynamicName(id);
  if (name.empty() || !script_) return DISP_E_MEMBERNOTFOUND;
  if (!AccessibleFromCallingScript()) return E_ACCESSDENIED;
  Ref<IDispatchEx> global = Ref<IDispatchEx>::Adopt(script_->Global());
  if (!global) return DISP_E_MEMBERNOTFOUND;
  BSTR b = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  DISPID gid = 0;
  HRESULT hr = global->GetDispID(b, fdexNameCaseSensitive, &gid);
  SysFreeString(b);
  if (FAILED(hr)) return hr;
  return ForwardCall(global.get(), gid, flags, args, result, excep, caller);
}

HRESULT Window::Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                       IServiceProvider* caller) {
  // Frame ids lie above kDynamicBase too, so this range must be tested before the one for script
  // globals; the other way round, a frame index would be taken for a place in globalNames_.
  if (id >= kFrameIndexBase && id < kExpandoBase) {
    auto frames = Frames(document_.get());
    const size_t index = static_cast<size_t>(id - kFrameIndexBase);
    return index < frames.size() ? SetDispatch(result, frames[index]->dispatch()) : SetNull(result);
  }
  if (id >= kDynamicBase && id < kExpandoBase) return GlobalMember(id, flags, args, result, excep, caller);
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  const uint32_t member = MemberHash(id);
  // Event members are tried first for every declared id; only DISP_E_MEMBERNOTFOUND lets the call
  // go on to the cases below.
  HRESULT handled = EventTargetMember(listeners_, id, flags, args, result, this);
  if (handled != DISP_E_MEMBERNOTFOUND) return handled;
  switch (member) {
    case H("dispatchEvent"):
      return DispatchScriptEvent(nullptr, this, args[0], result, excep);
    case H("getComputedStyle"): {
      Element* e = AsElementArg(args[0]);
      if (!e) return RaiseError(excep, E_INVALIDARG, u"Invalid argument.");
      Ref<CurrentStyle> computed = Ref<CurrentStyle>::Adopt(new CurrentStyle(e, true));
      return SetDispatch(result, computed->dispatch());
    }
    case H("document"):
      // The document is guarded here like the script globals in GlobalMember, against scripts of a
      // window with another origin.
      if (!AccessibleFromCallingScript()) return RaiseError(excep, E_ACCESSDENIED, u"Access is denied.");
      return SetDispatch(result, document_ ? document_->dispatch() : nullptr);
    case H("event"):
      return SetDispatch(result, currentEvent() ? currentEvent()->dispatch() : nullptr);
    case H("external"):
      return SetDispatch(result, external_.get());
    case H("name"):
      if (put) {
        name_ = ArgText(args[0]);
        return S_OK;
      }
      return SetText(result, name_);
    case H("status"):
    case H("defaultStatus"):
      if (put) {
        status_ = ArgText(args[0]);
        return S_OK;
      }
      return SetText(result, status_);
    case H("parent"):
      // A window without a parent answers itself, as top does, so script can compare `parent` with
      // `self`.
      return SetDispatch(result, parent_ ? parent_->dispatch() : dispatch());
    case H("top"):
      return SetDispatch(result, top()->dispatch());
    case H("self"):
    case H("window"):
      return SetDispatch(result, dispatch());
    case H("frames"): {
      Ref<DispatchObject> frames = Ref<DispatchObject>::Adopt(new FramesCollection(this));
      return SetDispatch(result, frames->dispatch());
    }
    case H("location"):
      if (put) return location_->VtCall(DISPID_VALUE, DISPATCH_PROPERTYPUT, const_cast<VARIANT*>(&args[0]), 1, nullptr);
      return SetDispatch(result, location_->dispatch());
    case H("navigator"):
    case H("clientInformation"):
      return SetDispatch(result, navigator_->dispatch());
    case H("length"):
      return SetLong(result, static_cast<LONG>(Frames(document_.get()).size()));
    case H("item"): {
      auto frames = Frames(document_.get());
      const VARIANT& which = args[0];
      if (which.vt == VT_BSTR) {
        Text n = BstrText(which.bstrVal);
        for (Window* f : frames)
          if (f->name_ == n) return SetDispatch(result, f->dispatch());
        return SetNull(result);
      }
      LONG i = ArgLong(which, -1);
      return i >= 0 && static_cast<size_t>(i) < frames.size() ? SetDispatch(result, frames[i]->dispatch())
                                                              : SetNull(result);
    }
    case H("setTimeout"):
    case H("setInterval"): {
      std::vector<VARIANT> extra;
      for (UINT i = 2; i < args.count(); ++i) {
        VARIANT v;
        VariantInit(&v);
        // VariantCopyInd follows by-reference arguments, so the timer keeps the value itself and
        // not a pointer into the caller's variables.
        VariantCopyInd(&v, &args[i]);
        extra.push_back(v);
      }
      // In setTimeout("f()", 10, "JScript") the text "JScript" is taken out of the extras. In
      // setTimeout(f, 10, "a", 1) the function gets both "a" and 1.
      if (!ArgDispatch(args[0]) && args[2].vt == VT_BSTR && !extra.empty()) {
        // setTimeout(text, ms, language): the third argument of code as text names the language;
        // a function gets every argument after the delay.
        VariantClear(&extra[0]);
        extra.erase(extra.begin());
      }
      LONG timer = SetTimer(args[0], ArgLong(args[1]), member == H("setInterval"), std::move(extra));
      return SetLong(result, timer);
    }
    case H("clearTimeout"):
    case H("clearInterval"):
      ClearTimer(ArgLong(args[0]));
      return S_OK;
    case H("alert"):
      ShowMessage(ArgText(args[0]), MB_OK | MB_ICONWARNING);
      return S_OK;
    case H("confirm"):
      return SetBool(result, ShowMessage(ArgText(args[0]), MB_OKCANCEL | MB_ICONQUESTION) == IDOK);
    case H("prompt"): {
      // The message box has no text field: OK answers the default text, Cancel null.
      LRESULT answer = ShowMessage(ArgText(args[0]), MB_OKCANCEL | MB_ICONQUESTION);
      if (answer != IDOK) return SetNull(result);
      return SetText(result, args.has(1) ? ArgText(args[1]) : Text());
    }
    case H("execScript"): {
      HRESULT hr = ExecScript(ArgText(args[0]), args.has(1) ? ArgText(args[1]) : Text(u"JScript"), result);
      // ExecScript passes no exception record back, so DISP_E_EXCEPTION alone would reach the
      // caller without details; a general error is raised in its place.
      if (hr == DISP_E_EXCEPTION) return RaiseError(excep, E_FAIL, u"Could not complete the operation");
      return hr;
    }
    case H("open"): {
      Text url = ArgText(args[0]);
      Text target = args.has(1) ? ArgText(args[1]) : Text(u"_blank");
      // An empty address reaches the host as it is and is not resolved against the page's own.
      if (!url.empty()) url = document_->ResolveUrl(url);
      if (!hooks_.open) return SetNull(result);
      Ref<IDispatch> opened = hooks_.open(url, target, args.has(2) ? ArgText(args[2]) : Text());
      return SetDispatch(result, opened.get());
    }
    case H("navigate"):
      if (hooks_.navigate) return hooks_.navigate(document_->ResolveUrl(ArgText(args[0])), Text());
      return E_NOTIMPL;
    case H("close"):
      if (hooks_.close) hooks_.close();
      return S_OK;
    case H("closed"):
      return SetBool(result, closed_);
    case H("opener"):
      if (put) {
        opener_ = ArgDispatch(args[0]);
        return S_OK;
      }
      return SetDispatch(result, opener_.get());
    case H("offscreenBuffering"):
    case H("history"):
    case H("screen"):
    case H("Option"): {
      if (put) return S_OK;
      Ref<DispatchObject> factory = NewOptionFactory(this);
      return SetDispatch(result, factory->dispatch());
    }
    case H("Image"):
    case H("_newEnum"):
      return put ? S_OK : SetNull(result);
    case H("scroll"):
    case H("scrollTo"):
    case H("scrollBy"): {
      // The page's own scroll, to a point or by a distance (a coordinate not given stays).
      Layout& layout = document_->layout();
      // Layout is brought up to date first, so that the scroll position read next belongs to the
      // page as it stands after the script's latest changes.
      layout.Update();
      const POINT at = layout.ViewportScroll();
      // From (0, 100), scrollBy(0, 50) goes to (0, 150), while scrollTo(0) sets x to 0 and leaves
      // y at 100.
      if (member == H("scrollBy"))
        layout.SetViewportScroll(at.x + ArgLong(args[0]), at.y + ArgLong(args[1]));
      else
        layout.SetViewportScroll(args.has(0) ? ArgLong(args[0]) : at.x, args.has(1) ? ArgLong(args[1]) : at.y);
      return S_OK;
    }
    // These are accepted and do nothing, so that a script that calls them goes on running.
    case H("focus"):
    case H("blur"):
    case H("moveTo"):
    case H("moveBy"):
    case H("resizeTo"):
    case H("resizeBy"):
    case H("showHelp"):
      return S_OK;
    case H("showModalDialog"):
      return E_NOTIMPL;
    case H("toString"):
      return SetText(result, u"[object Window]");
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace html
