// Element behaviors of the host's factory: their sites (IElementBehaviorSite, the site's object
// model for custom events, the paint site) and their lifecycle on the pages of a browser.
#include <platform/process.h>
#include <platform/windowing.h>

#include <algorithm>
#include <atomic>

#include "html/browser_internal.h"
#include "html/document.h"
#include "html/events.h"
#include "html/parser.h"

namespace html {

namespace {

// Connects behavior objects made by the host's factory to elements of a page and keeps them
// informed until they leave. BehaviorHost::Attach asks the factory for a behavior, hands it a
// BehaviorSite as its way back to the element, and records the pair under a cookie. DocumentReady,
// Submit, Remove and Unload later find their behaviors in that one list. The list can change
// whenever a behavior is called, so these methods take what they need from it before calling out.
// At the end the behavior is detached first and its site second, so the behavior can still reach
// its element while it cleans up.
class BehaviorSite final : public IElementBehaviorSite, public IElementBehaviorSiteOM, public IHTMLPaintSite {
 public:
  BehaviorSite(Element* element, HWND window) : element_(element), window_(window) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown is answered with the IElementBehaviorSite base, so a caller comparing identities
    // gets one pointer whichever interface it asked through.
    if (riid == IID_IUnknown || riid == IID_IElementBehaviorSite) *object = static_cast<IElementBehaviorSite*>(this);
    else if (riid == IID_IElementBehaviorSiteOM) *object = static_cast<IElementBehaviorSiteOM*>(this);
    else if (riid == IID_IHTMLPaintSite) *object = static_cast<IHTMLPaintSite*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because refs_ is gone once the object deletes itself.
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }

  // IElementBehaviorSite
  HRESULT STDMETHODCALLTYPE GetElement(IHTMLElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    // After Detach the site may live on in the behavior's references; it then answers E_FAIL with
    // a null element.
    if (!element_) return E_FAIL;
    *element = static_cast<IHTMLElement*>(element_.get());
    (*element)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterNotification(LONG) override { return S_OK; }

  // IElementBehaviorSiteOM: custom events of the element, which page script handles like the
  // element's own (a handler attribute of the event's name, attachEvent, the on... property).
  HRESULT STDMETHODCALLTYPE RegisterEvent(LPOLESTR name, LONG flags, LONG* cookie) override {
    if (!name || !*name) return E_INVALIDARG;
    // A name registered again gets its first cookie back, and the flags of the first registration
    // stay in force.
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i].first == name) {
        if (cookie) *cookie = static_cast<LONG>(i);
        return S_OK;
      }
    // The cookie is the index in events_: the first event gets 0, the second 1. Entries must not
    // be removed or reordered, or cookies already handed out would name other events.
    events_.emplace_back(name, flags);
    if (cookie) *cookie = static_cast<LONG>(events_.size() - 1);
    // An event of a standard name replaces the engine's own unless it is to be added to it.
    if (element_ && !(flags & BEHAVIOREVENTFLAGS_STANDARDADDITIVE))
      element_->behaviorEvents.push_back(EventName(name));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEventCookie(LPOLESTR name, LONG* cookie) override {
    if (!name || !cookie) return E_INVALIDARG;
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i].first == name) {
        *cookie = static_cast<LONG>(i);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE FireEvent(LONG cookie, IHTMLEventObj* event) override {
    if (cookie < 0 || static_cast<size_t>(cookie) >= events_.size()) return E_INVALIDARG;
    if (!element_) return E_FAIL;
    // Name and flags are copied, and the element is held by a reference of its own, because
    // handlers run below may register more events (moving the vector's storage) or detach this
    // site.
    const auto [name, flags] = events_[static_cast<size_t>(cookie)];
    Ref<Element> element = element_;
    // A markup attribute named as the event (as written, "on" or not) is its handler.
    const Text type = EventName(name);
    if (const Text* code = element->GetAttribute(name)) {
      EventHandlers* handlers = element->listeners().Find(type, true);
      // The attribute's text fills the handler slot only while that is empty, so a handler set by
      // script is not overwritten, nor is the slot filled again at the next firing.
      if (handlers->property.vt == VT_EMPTY) SetText(&handlers->property, *code);
    }
    Ref<EventObject> object(EventObject::From(event));
    if (!object) object = Ref<EventObject>::Adopt(new EventObject());
    object->fromBehavior = true;
    // The html:: prefix is needed: inside the class, the plain name finds this method and not the
    // function that dispatches the event.
    html::FireEvent(element.get(), name, object.get(), (flags & BEHAVIOREVENTFLAGS_BUBBLE) != 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateEventObject(IHTMLEventObj** event) override {
    if (!event) return E_POINTER;
    Ref<EventObject> e = Ref<EventObject>::Adopt(new EventObject());
    // The local reference is dropped on return, leaving the caller with the one QueryInterface
    // added.
    return e->QueryInterface(IID_IHTMLEventObj, reinterpret_cast<void**>(event));
  }
  HRESULT STDMETHODCALLTYPE RegisterName(LPOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RegisterUrn(LPOLESTR) override { return S_OK; }

  // IHTMLPaintSite: repainting is asked of the page's window (its layout paints behaviors).
  HRESULT STDMETHODCALLTYPE InvalidatePainterInfo() override {
    ++painterInfoChanges;
    Invalidate();
    return S_OK;
  }
  // The rectangle is ignored and the whole window is marked for repainting.
  HRESULT STDMETHODCALLTYPE InvalidateRect(RECT*) override {
    ++invalidations;
    Invalidate();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InvalidateRegion(HRGN) override {
    ++invalidations;
    Invalidate();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDrawInfo(LONG, HTML_PAINT_DRAW_INFO* info) override {
    if (!info) return E_POINTER;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TransformGlobalToLocal(POINT global, POINT* local) override {
    if (!local) return E_POINTER;
    *local = global;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TransformLocalToGlobal(POINT local, POINT* global) override {
    if (!global) return E_POINTER;
    *global = local;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHitTestCookie(LONG* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    return S_OK;
  }

  // The behavior has been detached: the site no longer answers for an element, whose events it
  // registered are the engine's again.
  void Detach() {
    // Must run before element_ is cleared, since the names are given back through it. One entry is
    // erased per registered event, so if two behaviors took the same name on this element, the
    // other's entry remains.
    if (element_) {
      std::vector<Text>& taken = element_->behaviorEvents;
      for (const auto& [name, flags] : events_) {
        if (flags & BEHAVIOREVENTFLAGS_STANDARDADDITIVE) continue;
        const auto at = std::find(taken.begin(), taken.end(), EventName(name));
        if (at != taken.end()) taken.erase(at);
      }
    }
    element_ = Ref<Element>();
  }
  Element* element() const { return element_.get(); }
  LONG invalidations = 0, painterInfoChanges = 0;

 private:
  void Invalidate() {
    // The window can be destroyed while a behavior still holds its site, hence the IsWindow check.
    // The leading :: picks the system function over the method of the same name.
    if (window_ && IsWindow(window_)) ::InvalidateRect(window_, nullptr, FALSE);
  }
  std::atomic<ULONG> refs_{1};
  Ref<Element> element_;
  HWND window_;
  std::vector<std::pair<Text, LONG>> events_;
};

}  // namespace

struct BehaviorHost::Attached {
  LONG cookie;
  // Used only as a key to compare with, not called through.
  Window* window;
  Ref<IElementBehavior> behavior;
  Ref<BehaviorSite> site;
  // Set before BEHAVIOREVENT_DOCUMENTREADY is sent, so a behavior gets that notification at most
  // once.
  bool documentReady = false;
};

BehaviorHost::BehaviorHost(WebBrowser* browser) : browser_(browser) {}

BehaviorHost::~BehaviorHost() {
  // The list is emptied before the first call out, so a behavior that calls back into the host
  // finds nothing left to remove.
  auto attached = std::move(attached_);
  for (auto& a : attached) {
    a->behavior->Detach();
    a->site->Detach();
  }
}

BehaviorAttachment BehaviorHost::Attach(Element* element, const Text& url) {
  Document* document = element ? element->document() : nullptr;
  Window* window = document ? document->window() : nullptr;
  if (!window) return BehaviorAttachment();
  // Pages of the Internet zone get no behavior of the host.
  if (browser_->ZoneOf(window) >= URLZONE_INTERNET) {
    // The comparison is by zone number, so URLZONE_UNTRUSTED (4) is refused as well as
    // URLZONE_INTERNET (3).
    BrowserLog("behavior " + ToUtf8(url) + " refused to a page of the Internet zone");
    return BehaviorAttachment();
  }
  const Text prefix = u"#default#";
  // The prefix has nine characters and matches in any ASCII case; a url of just those nine is
  // refused because no name would follow. "#DEFAULT#Foo" passes and yields the name "Foo", its
  // case kept.
  if (url.size() <= prefix.size() || LowerAscii(url.substr(0, prefix.size())) != prefix) {
    BrowserLog("behavior " + ToUtf8(url) + ": only the host's behaviors (#default#Name) are supported");
    return BehaviorAttachment();
  }
  Ref<IElementBehaviorFactory> factory =
      SiteService<IElementBehaviorFactory>(browser_->site(), SID_SElementBehaviorFactory, IID_IElementBehaviorFactory);
  if (!factory) return BehaviorAttachment();
  Ref<Element> hold(element);
  // A new site starts with a count of 1, which Adopt takes over without adding another.
  Ref<BehaviorSite> site = Ref<BehaviorSite>::Adopt(new BehaviorSite(element, browser_->serverWindow()));
  const Text name = url.substr(prefix.size());
  BSTR bname = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  BSTR burl = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
  Ref<IElementBehavior> behavior;
  HRESULT hr = factory->FindBehavior(bname, burl, site.get(), behavior.Out());
  // Both strings remain the caller's, and are freed before the result is tested so that the
  // failure return does not leak them.
  SysFreeString(bname);
  SysFreeString(burl);
  if (FAILED(hr) || !behavior) return BehaviorAttachment();
  // A behavior that fails Init is never recorded, so its site is detached here to give back event
  // names it may have registered already.
  if (FAILED(behavior->Init(site.get()))) {
    site->Detach();
    return BehaviorAttachment();
  }
  auto record = std::make_unique<Attached>(Attached{nextCookie_++, window, behavior, site, false});
  Attached* a = record.get();
  attached_.push_back(std::move(record));
  // The element is complete when it is attached; the document may be too.
  behavior->Notify(BEHAVIOREVENT_CONTENTREADY, nullptr);
  // A document that is already complete is announced here instead of waiting for DocumentReady. If
  // that ran during the notification above, the flag is set and nothing is sent twice.
  if (!a->documentReady && document->readyState() == u"complete" && !document->loading()) {
    a->documentReady = true;
    behavior->Notify(BEHAVIOREVENT_DOCUMENTREADY, nullptr);
  }
  BehaviorAttachment result;
  result.cookie = a->cookie;
  // A behavior without IDispatch still counts as attached; only the result's object stays empty.
  behavior->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(result.object.Out()));
  behavior->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(result.behavior.Out()));
  return result;
}

bool BehaviorHost::Remove(Element* element, LONG cookie) {
  for (auto it = attached_.begin(); it != attached_.end(); ++it) {
    // Cookie and element must both match, so a cookie presented with another element removes
    // nothing and the result is false.
    if ((*it)->cookie != cookie || (*it)->site->element() != element) continue;
    // The record leaves the list before the behavior is called, because its Detach may change the
    // list and invalidate the iterator.
    std::unique_ptr<Attached> a = std::move(*it);
    attached_.erase(it);
    a->behavior->Detach();
    a->site->Detach();
    return true;
  }
  return false;
}

void BehaviorHost::DocumentReady(Window* window) {
  // Behaviors are collected first and notified afterwards, as a notification may attach or remove
  // others. The references keep each one alive even if an earlier one removes it.
  std::vector<Ref<IElementBehavior>> ready;
  for (auto& a : attached_)
    if (a->window == window && !a->documentReady) {
      a->documentReady = true;
      ready.push_back(a->behavior);
    }
  for (auto& behavior : ready) behavior->Notify(BEHAVIOREVENT_DOCUMENTREADY, nullptr);
}

void BehaviorHost::Unload(Window* window) {
  std::vector<std::unique_ptr<Attached>> going;
  for (auto it = attached_.begin(); it != attached_.end();) {
    if ((*it)->window == window) {
      going.push_back(std::move(*it));
      // erase returns the following position, so the iterator advances only in the other branch.
      it = attached_.erase(it);
    } else {
      ++it;
    }
  }
  // By now none of the page's records is in the list, so a call back into the host cannot detach
  // one a second time.
  for (auto& a : going) {
    a->behavior->Detach();
    a->site->Detach();
  }
}

void BehaviorHost::Submit(Element* form, IHTMLSubmitData* data) {
  // Gathered in order of attachment, which need not be the order of the elements in the form, and
  // copied out because GetSubmitInfo may change the list.
  std::vector<Ref<IElementBehavior>> inside;
  for (auto& a : attached_)
    if (a->site->element() && form->Contains(a->site->element())) inside.push_back(a->behavior);
  for (auto& behavior : inside) {
    // Behaviors that do not implement IElementBehaviorSubmit add nothing to the data and do not
    // stop the others.
    Ref<IElementBehaviorSubmit> submit;
    if (SUCCEEDED(behavior->QueryInterface(IID_IElementBehaviorSubmit, reinterpret_cast<void**>(submit.Out()))) && submit)
      submit->GetSubmitInfo(data);
  }
}

}  // namespace html
