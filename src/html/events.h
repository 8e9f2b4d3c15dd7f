// Events: the event object (window.event, IHTMLEventObj/2, with expandos such as
// "ZELEventData"), handler lists of a target, connection points for native sinks, and dispatch:
// the target's handlers, then each parent's up to the document, until cancelBubble.
//
// Per target, handlers run in this order: the handler property (onclick, from markup or script),
// attachEvent handlers in attach order, addEventListener listeners in add order, then native
// sinks advised on the target's default source interface with the event's DISPID. A handler
// property answering false, event.returnValue = false, or a sink answering VT_BOOL false cancels
// the default action; the caller sees it as the result.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "html/dom.h"

namespace html {

class Window;

// The DISPID of an event on the source interfaces ("click" -> -600), 0 for names without one.
DISPID EventDispid(TextView eventName);
// "onclick" and "click" both name the event "click".
Text EventName(TextView name);

// Answers the engine's own event objects (as their DispatchObject), so that event objects of
// other origins are told apart.
inline constexpr IID IID_IZelEventObject = {0x2C7F0A93, 0x55E1, 0x4B0E, {0x8D, 0x3A, 0x16, 0x9B, 0xE4, 0x0C, 0x72, 0x5D}};

class EventObject : public DispatchObject, public ImplIHTMLEventObj<EventObject>, public ImplIHTMLEventObj2<EventObject> {
 public:
  EventObject();
  // The engine's event object behind an interface, or null for any other object.
  static EventObject* From(IUnknown* object);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return DispatchObject::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }

  Text type;  // without "on"
  Ref<Element> srcElement;
  Ref<Element> fromElement;
  Ref<Element> toElement;
  VARIANT returnValue{};  // VT_EMPTY until set
  bool cancelBubble = false;
  bool altKey = false, ctrlKey = false, shiftKey = false;
  LONG keyCode = 0, button = 0, reason = 0;
  LONG x = 0, y = 0, clientX = 0, clientY = 0, offsetX = 0, offsetY = 0, screenX = 0, screenY = 0;
  LONG wheelDelta = 0;
  Text propertyName, qualifier, srcUrn;
  // Events made by script (document.createEvent): dispatchable once an init method named the type.
  bool bubbles = true, cancelable = true, initialized = true;
  VARIANT detail{};              // initCustomEvent's, initMouseEvent's click count
  Ref<IDispatch> currentTarget;  // while handlers run
  LONG eventPhase = 0;           // 1 capturing, 2 at the target, 3 bubbling, 0 outside dispatch
  bool stopImmediate = false;    // stopImmediatePropagation: no further handler runs
  double timeStamp = 0;          // milliseconds since 1970 when the event was made
  bool fromBehavior = false;     // raised by an element behavior as its own event

  // Whether returnValue says to cancel (is false).
  bool cancelled() const;

 protected:
  ~EventObject() override;
  const MemberSet& Members() const override;
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider* caller) override;
  void* QueryOwn(REFIID riid) override;
};

// A connection point of one source interface; sinks are called with Invoke(DISPID of the event).
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, const IID& iid);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

  // Calls every sink; false when one answered VT_BOOL false.
  bool Fire(DISPID id, EventObject* event);
  // Calls every sink with the given arguments (the platform's reversed order); `each` (may be
  // null) sees what each sink's Invoke answered.
  void Invoke(DISPID id, DISPPARAMS* params, const std::function<void(IDispatch* sink, HRESULT answer)>& each = nullptr);
  bool empty() const { return sinks_.empty(); }
  // The container is not held (it holds this point); it clears the link when it goes.
  void Detach() { container_ = nullptr; }

 private:
  std::atomic<ULONG> refs_{1};
  IConnectionPointContainer* container_;
  IID iid_;
  std::vector<std::pair<DWORD, Ref<IDispatch>>> sinks_;
  DWORD nextCookie_ = 1;
};

// Fires event `name` ("click" or "onclick") at `target` (an element or the document). `event`
// carries the properties (a new object when null); its type and srcElement are set here.
// Bubbles through the parents unless `bubbles` is false. Answers true unless cancelled.
bool FireEvent(Node* target, TextView name, EventObject* event, bool bubbles = true);
// A new event object for document.createEvent's interface name ("MouseEvents"), or null for a
// name the engine does not make.
Ref<EventObject> CreateScriptEvent(TextView interfaceName);
// dispatchEvent of elements, documents and windows: fires a script-made event at `target` (or at
// `window` when `target` is null). Answers false when a handler prevented its default.
HRESULT DispatchScriptEvent(Node* target, Window* window, const VARIANT& event, VARIANT* result, EXCEPINFO* excep);
// Fires at the window only (load, unload, resize ...).
bool FireWindowEvent(Window* window, TextView name, EventObject* event);

// The members every event target answers: handler properties (onclick ...) and the handler list
// members. DISP_E_MEMBERNOTFOUND for any other member.
// A handler property set as text (markup, setAttribute) reads as a function once `window` (may be
// null) can compile it.
HRESULT EventTargetMember(EventListeners& listeners, DISPID id, WORD flags, const Args& args, VARIANT* result,
                          Window* window = nullptr);
// Handler list members of script (attachEvent and the like) shared by elements, documents and
// windows. `name` is the member name; answers DISP_E_MEMBERNOTFOUND for other members.
HRESULT ListenerMember(EventListeners& listeners, uint32_t member, const Args& args, VARIANT* result);
// The handler property `eventName` (get, or put of a function object or text).
HRESULT HandlerProperty(EventListeners& listeners, TextView eventName, WORD flags, const Args& args, VARIANT* result,
                        Window* window = nullptr);

}  // namespace html
