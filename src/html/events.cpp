// Events: event objects, handler lists, connection points and dispatch.
#include "html/events.h"

#include <algorithm>

#include "html/document.h"
#include "html/parser.h"
#include "html/script.h"
#include "html/window.h"

namespace html {

namespace {
// Pairs a script event name with the dispatch id its sinks are called with. Names are lower case
// without "on", because EventDispid compares them exactly.
struct EventEntry {
  const char16_t* name;
  DISPID id;
};
// EventDispid scans this table in order. An event missing here can still reach script handlers,
// which are found by name, but connection point sinks are not called for it.
constexpr EventEntry kEvents[] = {
    {u"click", -600},          {u"dblclick", -601},        {u"keydown", -602},         {u"keypress", -603},
    {u"keyup", -604},          {u"mousedown", -605},       {u"mousemove", -606},       {u"mouseup", -607},
    {u"readystatechange", -609}, {u"blur", ZELCC_HR(0x80010000)}, {u"focus", ZELCC_HR(0x80010001)},
    {u"beforeupdate", ZELCC_HR(0x80010004)}, {u"afterupdate", ZELCC_HR(0x80010005)},
    {u"rowexit", ZELCC_HR(0x80010006)}, {u"rowenter", ZELCC_HR(0x80010007)},
    {u"mouseover", ZELCC_HR(0x80010008)}, {u"mouseout", ZELCC_HR(0x80010009)}, {u"help", ZELCC_HR(0x8001000A)},
    {u"dragstart", ZELCC_HR(0x8001000B)}, {u"selectstart", ZELCC_HR(0x8001000C)},
    {u"dataavailable", ZELCC_HR(0x8001000D)}, {u"datasetchanged", ZELCC_HR(0x8001000E)},
    {u"datasetcomplete", ZELCC_HR(0x8001000F)}, {u"errorupdate", ZELCC_HR(0x80010010)},
    {u"filterchange", ZELCC_HR(0x80010011)}, {u"losecapture", ZELCC_HR(0x80010012)},
    {u"propertychange", ZELCC_HR(0x80010013)}, {u"drag", ZELCC_HR(0x80010014)}, {u"dragend", ZELCC_HR(0x80010015)},
    {u"dragenter", ZELCC_HR(0x80010016)}, {u"dragover", ZELCC_HR(0x80010017)}, {u"dragleave", ZELCC_HR(0x80010018)},
    {u"drop", ZELCC_HR(0x80010019)}, {u"beforecut", ZELCC_HR(0x8001001A)}, {u"cut", ZELCC_HR(0x8001001B)},
    {u"beforecopy", ZELCC_HR(0x8001001C)}, {u"copy", ZELCC_HR(0x8001001D)}, {u"beforepaste", ZELCC_HR(0x8001001E)},
    {u"paste", ZELCC_HR(0x8001001F)}, {u"rowsdelete", ZELCC_HR(0x80010020)},
    {u"rowsinserted", ZELCC_HR(0x80010021)}, {u"cellchange", ZELCC_HR(0x80010022)},
    {u"abort", 1000},          {u"change", 1001},          {u"error", 1002},           {u"load", 1003},
    {u"select", 1006},         {u"submit", 1007},          {u"unload", 1008},          {u"scroll", 1014},
    {u"reset", 1015},          {u"resize", 1016},          {u"beforeunload", 1017},    {u"contextmenu", 1023},
    {u"stop", 1026},           {u"beforeeditfocus", 1027}, {u"layoutcomplete", 1030},  {u"page", 1031},
    {u"mousewheel", 1033},     {u"beforedeactivate", 1034}, {u"move", 1035},          {u"controlselect", 1036},
    {u"selectionchange", 1037}, {u"movestart", 1038},      {u"moveend", 1039},         {u"resizestart", 1040},
    {u"resizeend", 1041},      {u"mouseenter", 1042},      {u"mouseleave", 1043},      {u"activate", 1044},
    {u"deactivate", 1045},     {u"beforeactivate", 1047},  {u"focusin", 1048},         {u"focusout", 1049},
};
}  // namespace

namespace {
// These must equal the submit and reset rows of kEvents, since FireEvent compares them with the id
// looked up there to keep form events away from other nodes' sinks.
constexpr DISPID kSubmitDispid = 1007, kResetDispid = 1015;
}  // namespace

// Expects a name already passed through EventName: "click" gives -600, while "onclick" or "Click"
// matches no row and gives 0. Callers take 0 to mean that there is no id to fire.
DISPID EventDispid(TextView eventName) {
  for (const auto& e : kEvents)
    if (eventName == e.name) return e.id;
  return 0;
}

// Gives the key under which handlers are stored and looked up, so "onClick" and "click" both
// become "click". The length test keeps a bare "on" from turning into an empty name.
Text EventName(TextView name) {
  Text n = LowerAscii(name);
  if (n.size() > 2 && n.compare(0, 2, u"on") == 0) n = n.substr(2);
  return n;
}

// Event objects.
EventObject::EventObject() {
  // Both variants need a valid empty state from the start, because the destructor and later
  // assignments call VariantClear on them.
  VariantInit(&returnValue);
  VariantInit(&detail);
  // FILETIME counts 100 ns steps from 1601; 11644473600 s lie between 1601 and 1970.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Joins the two 32-bit halves, then divides by 10000 to turn 100 ns steps into milliseconds. A
  // tick count of 116444736000000000 gives 11644473600000, and so a timeStamp of 0 at the start of
  // 1970.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  timeStamp = static_cast<double>(ticks / 10000 - 11644473600000ull);
}
EventObject::~EventObject() {
  VariantClear(&returnValue);
  VariantClear(&detail);
}

// Only a boolean false cancels. An empty returnValue, a string or the number 0 leaves the default
// action in place.
bool EventObject::cancelled() const {
  return returnValue.vt == VT_BOOL ? returnValue.boolVal == VARIANT_FALSE : false;
}

const MemberSet& EventObject::Members() const {
  // Built once, on the first call, and then shared by every event object, so the set must not
  // depend on the state of one event.
  static const MemberSet members = [] {
    MemberSet set;
    ZEL_IHTMLEVENTOBJ_MEMBERS(ZEL_NAME)
    ZEL_IHTMLEVENTOBJ2_MEMBERS(ZEL_NAME)
    set.Add("wheelDelta", false);
    set.Add("target", false);
    // The second argument is true for the names Member handles as calls, such as this one, and
    // false for those it handles as values.
    set.Add("preventDefault", true);
    set.Add("stopPropagation", true);
    set.Add("stopImmediatePropagation", true);
    set.Add("timeStamp", false);
    set.Add("initEvent", true);
    set.Add("initUIEvent", true);
    set.Add("initMouseEvent", true);
    set.Add("initCustomEvent", true);
    set.Add("bubbles", false);
    set.Add("cancelable", false);
    set.Add("defaultPrevented", false);
    set.Add("currentTarget", false);
    set.Add("eventPhase", false);
    set.Add("detail", false);
    set.Add("relatedTarget", false);
    set.Add("metaKey", false);
    return set;
  }();
  return members;
}

// The pointer must be converted to the exact interface asked for, since each base may sit at a
// different address. For IID_IZelEventObject that is DispatchObject, which From relies on when it
// casts back.
void* EventObject::QueryOwn(REFIID riid) {
  if (riid == IID_IHTMLEventObj) return static_cast<IHTMLEventObj*>(this);
  if (riid == IID_IHTMLEventObj2) return static_cast<IHTMLEventObj2*>(this);
  if (riid == IID_IZelEventObject || riid == IID_IZelPlainObject) return static_cast<DispatchObject*>(this);
  return nullptr;
}

// Recognises this program's own event objects by asking for a private interface, so a foreign
// object yields null instead of a bad cast. The pointer returned carries no reference of its own;
// a caller that keeps it must add one, as DispatchScriptEvent does with its Ref.
EventObject* EventObject::From(IUnknown* object) {
  if (!object) return nullptr;
  DispatchObject* ours = nullptr;
  if (FAILED(object->QueryInterface(IID_IZelEventObject, reinterpret_cast<void**>(&ours))) || !ours) return nullptr;
  ours->Release();  // the object lives on through the caller's reference
  return static_cast<EventObject*>(ours);
}

// Serves property reads, property writes and method calls alike. The four lambdas below cover
// fields script may both read and write; for read-only properties a write is accepted and ignored
// with S_OK.
HRESULT EventObject::Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  auto number = [&](LONG& field) -> HRESULT {
    if (put) field = ArgLong(args[0]);
    return put ? S_OK : SetLong(result, field);
  };
  auto flag = [&](bool& field) -> HRESULT {
    if (put) field = ArgBool(args[0]);
    return put ? S_OK : SetBool(result, field);
  };
  auto text = [&](Text& field) -> HRESULT {
    if (put) field = ArgText(args[0]);
    return put ? S_OK : SetText(result, field);
  };
  auto element = [&](Ref<Element>& field) -> HRESULT {
    if (put) field = AsElementArg(args[0]);
    return put ? S_OK : SetDispatch(result, field ? field->dispatch() : nullptr);
  };
  // Members are told apart by the hash of their name. Two names with equal hashes would be
  // duplicate case labels, so a clash shows up when compiling.
  switch (MemberHash(id)) {
    case H("type"): return text(type);
    case H("srcElement"):
    case H("target"): return element(srcElement);
    case H("fromElement"): return element(fromElement);
    case H("toElement"): return element(toElement);
    case H("returnValue"):
      if (put) {
        VariantClear(&returnValue);
        // VariantCopyInd follows a by-reference argument and stores the value itself, so the event
        // does not keep a pointer into the caller's storage.
        return VariantCopyInd(&returnValue, &args[0]);
      }
      return result ? VariantCopy(result, &returnValue) : S_OK;
    case H("cancelBubble"): return flag(cancelBubble);
    case H("altKey"): return flag(altKey);
    case H("ctrlKey"): return flag(ctrlKey);
    case H("shiftKey"): return flag(shiftKey);
    case H("keyCode"): return number(keyCode);
    case H("button"): return number(button);
    case H("reason"): return number(reason);
    case H("x"): return number(x);
    case H("y"): return number(y);
    case H("clientX"): return number(clientX);
    case H("clientY"): return number(clientY);
    case H("offsetX"): return number(offsetX);
    case H("offsetY"): return number(offsetY);
    case H("screenX"): return number(screenX);
    case H("screenY"): return number(screenY);
    case H("wheelDelta"): return number(wheelDelta);
    case H("propertyName"): return text(propertyName);
    case H("qualifier"): return text(qualifier);
    case H("srcUrn"): return text(srcUrn);
    case H("preventDefault"):
      // An event that is not cancelable ignores the call without an error. Otherwise the boolean
      // false stored below is what cancelled() and defaultPrevented look for.
      if (!cancelable) return S_OK;
      VariantClear(&returnValue);
      return SetBool(&returnValue, false);
    case H("defaultPrevented"):
      return put ? S_OK : SetBool(result, cancelled());
    case H("bubbles"):
      return put ? S_OK : SetBool(result, bubbles);
    case H("cancelable"):
      return put ? S_OK : SetBool(result, cancelable);
    case H("eventPhase"):
      return put ? S_OK : SetLong(result, eventPhase);
    case H("currentTarget"):
      return put ? S_OK : SetDispatch(result, currentTarget.get());
    case H("detail"):
      return put || !result ? S_OK : VariantCopy(result, &detail);
    case H("relatedTarget"): {
      // The related element is the other end of the pointer's move: where it goes for mouseout,
      // where it came from for other types. initMouseEvent makes the same choice when it stores
      // its last argument.
      Element* related = (type == u"mouseout" ? toElement : fromElement).get();
      return put ? S_OK : SetDispatch(result, related ? related->dispatch() : nullptr);
    }
    case H("metaKey"):
      return put ? S_OK : SetBool(result, false);
    case H("initEvent"):
    case H("initUIEvent"):
    case H("initMouseEvent"):
    case H("initCustomEvent"): {
      // (type, bubbles, cancelable, ...): a custom event's detail, a UI event's view and detail, a
      // mouse event's screen and client points, keys, button and related target.
      type = ArgText(args[0]);
      bubbles = ArgBool(args[1]);
      cancelable = ArgBool(args[2]);
      // DispatchScriptEvent refuses an event made by CreateScriptEvent until this is set. The
      // lines below also drop the outcome of an earlier dispatch, so that a reused event does not
      // start out cancelled or stopped.
      initialized = true;
      VariantClear(&returnValue);
      cancelBubble = false;
      VariantClear(&detail);
      const unsigned member = MemberHash(id);
      // The detail sits at index 3 for a custom event, but at index 4 for UI and mouse events,
      // where index 3 is the view, which is not read.
      if (member == H("initCustomEvent") && args.has(3)) VariantCopyInd(&detail, &args[3]);
      if ((member == H("initUIEvent") || member == H("initMouseEvent")) && args.has(4))
        SetLong(&detail, ArgLong(args[4]));
      if (member == H("initMouseEvent")) {
        // Missing trailing arguments count as 0, so a short argument list is accepted.
        auto at = [&](unsigned i) { return args.has(i) ? ArgLong(args[i]) : 0; };
        screenX = at(5);
        screenY = at(6);
        // The client point also sets x and y, so a client X of 40 reads back as 40 from both
        // clientX and x.
        clientX = x = at(7);
        clientY = y = at(8);
        ctrlKey = args.has(9) && ArgBool(args[9]);
        altKey = args.has(10) && ArgBool(args[10]);
        shiftKey = args.has(11) && ArgBool(args[11]);
        // Index 12, the meta key, is skipped, in keeping with metaKey, which reads as false.
        button = at(13);
        // Relies on type having been assigned above, as it decides which of the two fields
        // relatedTarget will later read.
        if (args.has(14)) (type == u"mouseout" ? toElement : fromElement) = AsElementArg(args[14]);
      }
      return S_OK;
    }
    case H("stopPropagation"):
      // Handlers still waiting on the current node run, since RunHandlers checks only
      // stopImmediate. FireEvent looks at cancelBubble once it is done with a node.
      cancelBubble = true;
      return S_OK;
    case H("stopImmediatePropagation"):
      // stopImmediate makes RunHandlers return before its next attached handler or listener, and
      // cancelBubble keeps the event from moving on to further nodes.
      cancelBubble = stopImmediate = true;
      return S_OK;
    case H("timeStamp"):
      return put ? S_OK : SetDouble(result, timeStamp);
    case H("setAttribute"):
      SetExpando(ArgText(args[0]), args[1]);
      return S_OK;
    case H("getAttribute"):
      if (GetExpando(ArgText(args[0]), result) == S_OK) return S_OK;
      // An attribute that was not set reads as null and is not an error.
      return SetNull(result);
    case H("removeAttribute"):
      return SetBool(result, RemoveExpando(ArgText(args[0])));
    case H("srcFilter"):
    case H("bookmarks"):
    case H("recordset"):
    case H("boundElements"):
    case H("dataTransfer"):
      // These members exist for script that probes them, but hold nothing here: reads give null
      // and writes are ignored.
      return put ? S_OK : SetNull(result);
    case H("dataFld"):
      return put ? S_OK : SetText(result, u"");
    case H("repeat"):
      return put ? S_OK : SetBool(result, false);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Connection points.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& iid)
    : container_(container), iid_(iid) {}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
  *object = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

ULONG ConnectionPoint::AddRef() { return ++refs_; }

ULONG ConnectionPoint::Release() {
  // The count is copied first because refs_ is gone once the object has deleted itself.
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = container_;
  if (!container_) return E_UNEXPECTED;
  // The caller receives a counted reference and must release it.
  container_->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  // Sinks are called through IDispatch::Invoke, so one that does not offer IDispatch is turned
  // away here, with the cookie left at 0.
  Ref<IDispatch> d;
  if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(d.Out()))) || !d)
    return CONNECT_E_CANNOTCONNECT;
  *cookie = nextCookie_++;
  // The list keeps its own reference to the sink until Unadvise. Cookies come from a running
  // counter, so removing one sink does not change the cookies of the others.
  sinks_.emplace_back(*cookie, d);
  return S_OK;
}

// A cookie that is unknown or already removed gives CONNECT_E_NOCONNECTION and leaves the list as
// it was.
HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.first == cookie; });
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  sinks_.erase(it);
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (connections) *connections = nullptr;
  return E_NOTIMPL;
}

// Calls every sink even after one has objected, and returns false if at least one answered with a
// boolean false. The event must not be null.
bool ConnectionPoint::Fire(DISPID id, EventObject* event) {
  bool proceed = true;
  auto sinks = sinks_;  // a sink may unadvise while called
  for (auto& [cookie, sink] : sinks) {
    // The argument borrows the event's reference and is therefore not cleared; the caller has to
    // keep the event alive throughout the loop.
    VARIANT arg;
    arg.vt = VT_DISPATCH;
    arg.pdispVal = event->dispatch();
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    UINT argErr = 0;
    // The HRESULT is ignored. A sink that does not handle the id leaves the result empty, which
    // counts as consent.
    sink->Invoke(id, IID_NULL, 0x0409, DISPATCH_METHOD, &params, &result, nullptr, &argErr);
    if (result.vt == VT_BOOL && result.boolVal == VARIANT_FALSE) proceed = false;
    VariantClear(&result);
  }
  return proceed;
}

// General form of Fire for calls with other arguments. It drops the sinks' return values and hands
// each HRESULT to the callback, which may be empty.
void ConnectionPoint::Invoke(DISPID id, DISPPARAMS* params,
                             const std::function<void(IDispatch* sink, HRESULT answer)>& each) {
  auto sinks = sinks_;  // a sink may unadvise while called
  for (auto& [cookie, sink] : sinks) {
    VARIANT result;
    VariantInit(&result);
    UINT argErr = 0;
    const HRESULT hr = sink->Invoke(id, IID_NULL, 0x0409, DISPATCH_METHOD, params, &result, nullptr, &argErr);
    VariantClear(&result);
    if (each) each(sink.get(), hr);
  }
}

namespace {

// Whether `f` is still listed in `h` with `capture` (a listener removed while the event is
// dispatched is not called afterwards).
bool StillListed(const EventHandlers* h, IDispatch* f, bool capture) {
  // The entry is looked up afresh by the caller and may have gone, hence the null test. Comparing
  // plain pointers is enough, because f was copied from this same list.
  if (!h) return false;
  for (const auto& l : h->listeners)
    if (l.capture == capture && l.function.get() == f) return true;
  return false;
}

// The handler property as a function, compiled from its text on first use; null when there is none.
Ref<IDispatch> HandlerFunction(Window* window, EventListeners& listeners, const Text& name) {
  EventHandlers* h = listeners.Find(name, false);
  if (!h) return Ref<IDispatch>();
  if (h->property.vt == VT_BSTR) {
    // Without a script engine the text stays in place, so a later call can still compile it.
    if (!window || !window->script()) return Ref<IDispatch>();
    // Markup handlers are compiled when their event first fires or script reads them.
    Text code = BstrText(h->property.bstrVal);
    Ref<IDispatch> function;
    // A failed compile also leaves the text stored, so the next firing or read tries again.
    if (FAILED(window->script()->CompileHandler(code, name, &function)) || !function) return Ref<IDispatch>();
    // Looked up again so that nothing is written through a pointer obtained before the compile.
    // The function then replaces the text, and later calls skip compiling.
    h = listeners.Find(name, true);
    VariantClear(&h->property);
    SetDispatch(&h->property, function.get());
  }
  if (h->property.vt == VT_DISPATCH && h->property.pdispVal) return Ref<IDispatch>(h->property.pdispVal);
  return Ref<IDispatch>();
}

// Runs the handlers of `eventName` in `listeners` for the event's phase; `self` is `this` of the
// handler property and listeners (attachEvent handlers run with the window as `this`). Capturing
// runs the capture listeners only, bubbling the others; at the target every listener runs in add
// order, after the handler property and attachEvent's handlers.
void RunHandlers(Window* window, EventListeners& listeners, IDispatch* self, EventObject* event) {
  const Text name = EventName(event->type);
  EventHandlers* h = listeners.Find(name, false);
  // With no entry for the name, or no script engine, there is nothing to run and the event is left
  // untouched.
  if (!h || !window || !window->script()) return;
  ScriptEngine* engine = window->script();
  VARIANT arg;
  arg.vt = VT_DISPATCH;
  arg.pdispVal = event->dispatch();
  const LONG phase = event->eventPhase;
  // Phases 2 and 3 get here, and so does 0, the value an event has when FireWindowEvent is called
  // without setting a phase.
  if (phase != 1) {
    if (Ref<IDispatch> function = HandlerFunction(window, listeners, name)) {
      VARIANT result;
      VariantInit(&result);
      engine->CallHandler(function.get(), self, &arg, 1, &result);
      // Of the three kinds of handler, only the property's return value counts: returning false
      // cancels the default action. Attached handlers and listeners are called without a result
      // and must change the event itself.
      if (result.vt == VT_BOOL && result.boolVal == VARIANT_FALSE) {
        VariantClear(&event->returnValue);
        SetBool(&event->returnValue, false);
      }
      VariantClear(&result);
    }
    // The handler just run may have added or removed handlers, so the earlier pointer is not
    // reused.
    h = listeners.Find(name, false);
    if (!h) return;
    // Iterating over a copy keeps the loop valid and the functions alive when a handler attaches
    // or detaches. One attached during the loop waits for the next event.
    std::vector<Ref<IDispatch>> attached = h->attached;
    for (auto& f : attached) {
      if (event->stopImmediate) return;
      engine->CallHandler(f.get(), nullptr, &arg, 1, nullptr);
    }
  }
  h = listeners.Find(name, false);
  if (!h) return;
  std::vector<EventHandlers::Listener> added = h->listeners;
  for (auto& l : added) {
    if (event->stopImmediate) return;
    // Phase 1 keeps capture listeners and phase 3 the others; in phase 2 neither test holds, so
    // both kinds run.
    if ((phase == 1 && !l.capture) || (phase == 3 && l.capture)) continue;
    // The entry is fetched again for each listener, since the one before it may have removed this
    // one.
    if (!StillListed(listeners.Find(name, false), l.function.get(), l.capture)) continue;
    engine->CallHandler(l.function.get(), self, &arg, 1, nullptr);
  }
}

}  // namespace

// Returns false when the default action was cancelled. A null target counts as not cancelled, and
// a null event is replaced by a fresh one. The order is window capture, ancestors' capture,
// target, bubbling ancestors, then window.
bool FireEvent(Node* target, TextView name, EventObject* event, bool bubbles) {
  if (!target) return true;
  Ref<EventObject> e(event);
  if (!e) e = Ref<EventObject>::Adopt(new EventObject());
  // A type script gave keeps its case ("myEvent"); handlers are found without regard to it.
  if (LowerAscii(e->type) != EventName(name)) e->type = EventName(name);
  // Filled in only when empty, so a source chosen by the caller stays. A target that is not an
  // element, such as the document, leaves it null.
  if (!e->srcElement && target->AsElement()) e->srcElement = target->AsElement();
  Document* document = target->document();
  // Held for the whole dispatch, because handlers may drop the window and PopEvent must still be
  // called on it.
  Ref<Window> window(document ? document->window() : nullptr);
  // The path is fixed before handlers run; they may move nodes.
  std::vector<Ref<Node>> path;
  for (Node* n = target; n; n = n->parent()) {
    path.emplace_back(n);
    // An event that does not bubble has just the target in its path; its ancestors are still
    // visited in the capture pass.
    if (!bubbles) break;
  }
  DISPID id = EventDispid(EventName(e->type));
  // Must be matched by PopEvent at the end, so the code in between may break out of loops but must
  // not return.
  if (window) window->PushEvent(e.get());
  // Cleared so that an event stopped in an earlier dispatch runs its handlers again.
  e->stopImmediate = false;
  // Capture listeners of the ancestors first, from the top down (bubbling or not).
  // A capture listener that stops the event stops it before the target; a cancelBubble the event
  // came with stops it after the target, as before.
  std::vector<Ref<Node>> ancestors;
  // Collected from the parent upwards; the capture pass walks it backwards to go from the root
  // down.
  for (Node* n = target->parent(); n; n = n->parent()) ancestors.emplace_back(n);
  // The window is above its document: its capture listeners hear first, and a bubbling event ends
  // there. A load of something in the page is not the window's load.
  const Node* top = ancestors.empty() ? target : ancestors.back().get();
  // Null when the target's topmost ancestor is not the window's document, as in a detached
  // subtree: such an event does not reach the window's listeners.
  Window* above = window && window->document() == top && EventName(e->type) != u"load" ? window.get() : nullptr;
  // Tells a stop made during capture from one the event arrived with. If cancelBubble was already
  // true, stopped stays false through the capture pass, the target is still served, and the loop
  // over the path then ends after it.
  const bool cameStopped = e->cancelBubble;
  bool stopped = false;
  if (above) {
    e->currentTarget = above->dispatch();
    // RunHandlers reads the phase from the event, so it has to be set before each call.
    e->eventPhase = 1;
    RunHandlers(above, above->listeners(), above->dispatch(), e.get());
    stopped = e->cancelBubble && !cameStopped;
  }
  for (auto it = ancestors.rbegin(); it != ancestors.rend() && !stopped; ++it) {
    e->currentTarget = (*it)->dispatch();
    e->eventPhase = 1;
    RunHandlers(window.get(), (*it)->listeners(), (*it)->dispatch(), e.get());
    stopped = e->cancelBubble && !cameStopped;
  }
  for (auto& node : path) {
    if (stopped) break;
    e->currentTarget = node->dispatch();
    e->eventPhase = node.get() == target ? 2 : 3;
    // An event type a behavior of the element took over reaches its handlers only from the behavior.
    const Element* element = node->AsElement();
    bool takenOver = false;
    // An event raised by the behavior itself is let through, otherwise its handlers would not hear
    // it at all. Being taken over affects script handlers only; the sinks below are still called.
    if (element && !e->fromBehavior) {
      const std::vector<Text>& taken = element->behaviorEvents;
      takenOver = std::find(taken.begin(), taken.end(), EventName(e->type)) != taken.end();
    }
    if (!takenOver) RunHandlers(window.get(), node->listeners(), node->dispatch(), e.get());
    // A form's own events (submit, reset) belong to the form's source interface: the sinks of the
    // elements and the document it bubbles through do not hear them, as the platform's do not.
    const bool formEvent = id == kSubmitDispid || id == kResetDispid;
    // For a submit that bubbles from a form through the body to the document, only the form's
    // sinks are called; a click is offered to the sinks of every node on the path.
    if (id != 0 && (!formEvent || (element && element->Is(u"FORM")))) {
      if (ConnectionPoint* point = node->EventPoint(false)) {
        // Keeps the connection point alive while its sinks run, even if one of them releases the
        // node.
        Ref<IConnectionPoint> hold(point);
        if (!point->Fire(id, e.get())) {
          VariantClear(&e->returnValue);
          SetBool(&e->returnValue, false);
        }
      }
    }
    // Tested after the node's handlers and sinks have run, so stopping here affects only the nodes
    // further up.
    if (e->cancelBubble) break;
  }
  // The path must end at the document, so a bubbling event that was not stopped on the way gets
  // its last stop at the window.
  if (above && bubbles && !stopped && !e->cancelBubble && !path.empty() && path.back().get() == top) {
    e->currentTarget = above->dispatch();
    e->eventPhase = 3;
    RunHandlers(above, above->listeners(), above->dispatch(), e.get());
  }
  // Script may keep the event after dispatch; it then sees no current target and phase 0.
  e->currentTarget = Ref<IDispatch>();
  e->eventPhase = 0;
  if (window) window->PopEvent();
  return !e->cancelled();
}

// The interface name is matched without regard to case and only decides whether an event is made:
// each name gives the same kind of object. An unknown name gives an empty Ref.
Ref<EventObject> CreateScriptEvent(TextView interfaceName) {
  static const char16_t* const kNames[] = {u"Event",         u"Events",     u"HTMLEvents",    u"UIEvent",
                                           u"UIEvents",      u"MouseEvent", u"MouseEvents",   u"CustomEvent",
                                           u"KeyboardEvent", u"FocusEvent", u"MutationEvent", u"MutationEvents"};
  for (const char16_t* n : kNames) {
    if (!EqualNoCase(interfaceName, n)) continue;
    Ref<EventObject> e = Ref<EventObject>::Adopt(new EventObject());
    // Set explicitly so that dispatching before one of the init methods raises
    // UNSPECIFIED_EVENT_TYPE_ERR.
    e->initialized = false;
    e->bubbles = e->cancelable = false;
    return e;
  }
  return Ref<EventObject>();
}

HRESULT DispatchScriptEvent(Node* target, Window* window, const VARIANT& event, VARIANT* result, EXCEPINFO* excep) {
  IDispatch* d = ArgDispatch(event);
  Ref<EventObject> e(d ? EventObject::From(d) : nullptr);
  if (!e) return RaiseError(excep, E_INVALIDARG, u"Invalid argument.");
  if (!e->initialized || e->type.empty()) return RaiseError(excep, E_FAIL, u"UNSPECIFIED_EVENT_TYPE_ERR");
  // Copied because the firing functions take a view of the name, while e->type may be reassigned
  // during the dispatch.
  const Text type = e->type;
  bool proceed;
  if (target) {
    // Overwritten here, unlike in FireEvent, so an event dispatched a second time reports its new
    // target.
    e->srcElement = target->AsElement();
    proceed = FireEvent(target, type, e.get(), e->bubbles);
  } else {
    // FireWindowEvent does not set a phase itself. With 2, script sees the event at its target,
    // and both capture and other listeners run.
    e->eventPhase = 2;
    proceed = FireWindowEvent(window, type, e.get());
    e->eventPhase = 0;
  }
  return SetBool(result, proceed);
}

// Fires at the window alone, without capture or bubbling through nodes: script handlers first,
// then the sinks. Returns false if either cancelled the event, and true for a null window.
bool FireWindowEvent(Window* window, TextView name, EventObject* event) {
  if (!window) return true;
  Ref<Window> keep(window);
  Ref<EventObject> e(event);
  if (!e) e = Ref<EventObject>::Adopt(new EventObject());
  if (LowerAscii(e->type) != EventName(name)) e->type = EventName(name);
  window->PushEvent(e.get());
  e->currentTarget = window->dispatch();
  RunHandlers(window, window->listeners(), window->dispatch(), e.get());
  e->currentTarget = Ref<IDispatch>();
  if (ConnectionPoint* point = window->eventPoint(); point && EventDispid(EventName(e->type)) != 0) {
    Ref<IConnectionPoint> hold(point);
    // A sink's refusal is recorded in returnValue, the same place script handlers use, so
    // cancelled() covers both.
    if (!point->Fire(EventDispid(EventName(e->type)), e.get())) {
      VariantClear(&e->returnValue);
      SetBool(&e->returnValue, false);
    }
  }
  window->PopEvent();
  return !e->cancelled();
}

HRESULT EventTargetMember(EventListeners& listeners, DISPID id, WORD flags, const Args& args, VARIANT* result,
                          Window* window) {
  Text name = MemberName(id);
  // "onclick" is treated as the handler property for "click". Other names, including a bare "on",
  // go on to the listener methods.
  if (name.size() > 2 && name[0] == u'o' && name[1] == u'n')
    return HandlerProperty(listeners, TextView(name).substr(2), flags, args, result, window);
  return ListenerMember(listeners, MemberHash(id), args, result);
}

HRESULT ListenerMember(EventListeners& listeners, uint32_t member, const Args& args, VARIANT* result) {
  switch (member) {
    case H("attachEvent"):
    case H("addEventListener"): {
      IDispatch* f = ArgDispatch(args[1]);
      // Without a function nothing is registered; attachEvent reports that as false, while
      // addEventListener succeeds silently.
      if (!f) return member == H("attachEvent") ? SetBool(result, false) : S_OK;
      // Normalising the name puts attachEvent("onclick") and addEventListener("click") in the same
      // entry, which is created if needed.
      EventHandlers* h = listeners.Find(EventName(ArgText(args[0])), true);
      if (member == H("attachEvent")) {
        // Attaching a function twice keeps one entry and still answers true, so it is called once
        // per event.
        for (auto& existing : h->attached)
          if (SameObject(existing.get(), f)) return SetBool(result, true);
        h->attached.emplace_back(f);
        return SetBool(result, true);
      }
      // A missing third argument means false. The flag is part of a listener's identity, so one
      // function can be listed twice, once for capture and once without.
      const bool capture = args.has(2) && ArgBool(args[2]);
      for (auto& existing : h->listeners)
        if (existing.capture == capture && SameObject(existing.function.get(), f)) return S_OK;
      h->listeners.push_back({Ref<IDispatch>(f), capture});
      return S_OK;
    }
    case H("detachEvent"):
    case H("removeEventListener"): {
      IDispatch* f = ArgDispatch(args[1]);
      EventHandlers* h = listeners.Find(EventName(ArgText(args[0])), false);
      // Removing something that was not registered is not an error, and the lookup does not ask
      // for a new entry.
      if (!h || !f) return S_OK;
      if (member == H("detachEvent")) {
        auto& list = h->attached;
        list.erase(
            std::remove_if(list.begin(), list.end(), [&](const Ref<IDispatch>& x) { return SameObject(x.get(), f); }),
            list.end());
        return S_OK;
      }
      const bool capture = args.has(2) && ArgBool(args[2]);
      auto& list = h->listeners;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const EventHandlers::Listener& x) {
                                  // Both parts must match: a listener added with capture true
                                  // stays if it is removed without the third argument.
                                  return x.capture == capture && SameObject(x.function.get(), f);
                                }),
                 list.end());
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT HandlerProperty(EventListeners& listeners, TextView eventName, WORD flags, const Args& args, VARIANT* result,
                        Window* window) {
  // A function is stored as it is and a string as source text, which HandlerFunction compiles when
  // it is first needed. The old handler is cleared first, so a value of another kind leaves the
  // property empty.
  if (flags & DISPATCH_PROPERTYPUT) {
    EventHandlers* h = listeners.Find(eventName, true);
    VariantClear(&h->property);
    const VARIANT& v = args[0];
    if (IDispatch* f = ArgDispatch(v)) return SetDispatch(&h->property, f);
    if (v.vt == VT_BSTR) return SetText(&h->property, BstrText(v.bstrVal));
    return S_OK;  // null clears the handler
  }
  EventHandlers* h = listeners.Find(eventName, false);
  if (!h || h->property.vt == VT_EMPTY) return SetNull(result);
  // Reading a handler given as text compiles it, so script gets a function. If there is no window
  // or the compile fails, the text itself is returned below.
  if (h->property.vt == VT_BSTR && window) {
    if (Ref<IDispatch> function = HandlerFunction(window, listeners, Text(eventName)))
      return SetDispatch(result, function.get());
  }
  return result ? VariantCopy(result, &h->property) : S_OK;
}

}  // namespace html
