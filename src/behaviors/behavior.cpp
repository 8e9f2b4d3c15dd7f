/*
 * Carries an element behavior from construction through Init, Notify and Detach to its destructor,
 * and keeps the state that painting reads. Init stores the sites, Notify reads the element's names
 * at content ready and joins the container's list and the event sink at document ready, and Detach
 * undoes this while the container and window are still known. The attribute readers store a switch
 * and pass it through ZELBehaviorApplyDisabled, so mouse state, skin flags and window stay in
 * step. List membership is a counted reference, given back by the item's destroy callback. The
 * size and style-name helpers at the end serve the painters.
 */
#include "behaviors/behavior.h"

#include <platform/process.h>
#include <platform/text.h>

#include <cstring>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/timers.h"
#include "behaviors/events.h"
#include "behaviors/kinds.h"
#include "behaviors/properties.h"
#include "behaviors/sink.h"
#include "behaviors/timers.h"
#include "browser/lookups.h"
#include "paint/motion.h"
#include "paint/textout.h"

namespace {

// A list item that holds a behavior gives its reference back when it is freed, whether by a
// removal or by the list being cleared (a container's list at navigation).
LONG ReleaseListedBehavior(LLITEM* item, ULONG_PTR) {
  // The item carries the behavior in value1. It is zeroed after the release, so a second run on
  // the same item gives nothing back twice.
  if (auto* behavior = reinterpret_cast<ZELBehavior*>(item->value1))
    static_cast<IElementBehavior*>(behavior)->Release();
  item->value1 = 0;
  return 0;
}

// Runs from Detach and again from the destructor; the final reset to empty slots makes the second
// run find nothing to free. Raw strings, link items and the motion are freed before their records,
// because deleting the record would lose the pointers to them.
void FreeKindRecords(ZELKindRecords* r) {
  // The audio teardowns come before the deletes further down, while the records they work on still
  // exist.
  ZELAudioMeterTeardown(r->audioMeter);
  ZELAudioScopeTeardown(r->audioScope);
  if (r->motion) {
    ZELMotionHolderRelease(r->motion);
    delete r->motion;
  }
  if (r->bkColor) HeapFreeExt(r->bkColor->text);
  if (r->radio) HeapFreeExt(r->radio->group);
  if (r->text) {
    HeapFreeExt(r->text->text);
    LLRefFree(&r->text->items);
  }
  delete r->frame;
  delete r->button;
  delete r->image;
  delete r->bkColor;
  delete r->progress;
  delete r->radio;
  delete r->checkBox;
  delete r->treeView;
  delete r->text;
  delete r->roundRect;
  delete r->innerText;
  delete r->audioMeter;
  delete r->audioScope;
  delete r->snap;
  *r = ZELKindRecords{};
}

// Walks element, document, location and href, and gives an empty string when a step fails. Each
// interface is released on the way, so the caller owns nothing but the returned copy.
std::string ElementDocumentUrl(IHTMLElement* element) {
  std::string url;
  IDispatch* documentObject = nullptr;
  if (FAILED(element->get_document(&documentObject)) || !documentObject) return url;
  IHTMLDocument2* document = nullptr;
  documentObject->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&document));
  documentObject->Release();
  if (!document) return url;
  IHTMLLocation* location = nullptr;
  if (SUCCEEDED(document->get_location(&location)) && location) {
    BSTR href = nullptr;
    if (SUCCEEDED(location->get_href(&href)) && href) {
      HeapBlockPtr<char> text(WideToAnsi(href, 0));
      if (text) url = text.get();
    }
    SysFreeString(href);
    location->Release();
  }
  document->Release();
  return url;
}

void RemoveFromList(LLRef* list, ZELBehavior* behavior) {
  if (!list || !list->list) return;
  // One lock spans the search and the removal, so the index found still names the same item when
  // it is removed. The removal may give back the list's reference, so the caller must hold one of
  // its own if it goes on using the behavior.
  LockedListRefLock(list);
  const LONG at = LockedListRefFind(list, behavior);
  if (at >= 0) LockedListRefRemoveAt(list, at);
  LockedListRefUnlock(list);
}

// When the parent is a reference container of this process, the parent is destroyed instead and
// takes the child with it; destroying just the child would leave an empty container window.
void DestroyBehaviorWindow(HWND window) {
  if (!window || !IsWindow(window)) return;
  HWND target = window;
  HWND parent = GetParent(window);
  DWORD process = 0;
  if (parent) GetWindowThreadProcessId(parent, &process);
  if (parent && process == GetCurrentProcessId() && GetPropA(parent, "CBEHAVIORREFCONTAINER")) target = parent;
  // DestroyWindow works only on the thread that created the window, so from another thread the
  // request is posted and the window may outlive this call.
  if (GetWindowThreadProcessId(target, nullptr) == GetCurrentThreadId())
    DestroyWindow(target);
  else
    PostMessageA(target, CMSG_DESTROYWND, 0, 0);
}

}  // namespace

ZELBehavior::ZELBehavior() {
  LLRefCreate(&events);
  if (events.list) events.list->flags |= LL_SORTED;
  BitmapSlotInit(&cacheBitmap);
}

ZELBehavior::~ZELBehavior() {
  // Comes before the members are torn down. The steps after it also cover a behavior that was
  // never detached; after a Detach the records and siteOM are already empty.
  BeginDestruction();
  FreeKindRecords(&records);
  BitmapSlotDestroy(&cacheBitmap);
  HeapFreeExt(behaviorClass);
  LLRefFree(&events);
  if (siteOM) siteOM->Release();
  siteOM = nullptr;
}

ZELBehavior* ZELBehaviorOf(IUnknown* object) {
  if (!object) return nullptr;
  IElementBehavior* primary = nullptr;
  if (FAILED(object->QueryInterface(IID_IZELBehavior, reinterpret_cast<void**>(&primary))) || !primary) return nullptr;
  // The static cast relies on this private interface id being answered by CZELBehavior objects;
  // the dynamic cast then gives null for a shell that is not a ZELBehavior.
  auto* behavior = dynamic_cast<ZELBehavior*>(static_cast<CZELBehavior*>(primary));
  // The query's reference is dropped before returning, so the result lives only as long as the
  // caller's own hold on the object.
  primary->Release();
  return behavior;
}

HRESULT ZELBehavior::Init(IElementBehaviorSite* site) {
  ZELContainerPtr held = container;
  // Without a container the behavior stays unbound: elementSite remains null, and Notify then
  // stops before touching the element.
  if (!held.IsSet()) return S_FALSE;
  if (!site) return E_POINTER;
  site->AddRef();
  elementSite = site;
  site->QueryInterface(IID_IElementBehaviorSiteOM, reinterpret_cast<void**>(&siteOM));
  // The paint site decides the result, so a site without one makes Init fail, while a missing
  // siteOM is tolerated. The references taken here are given back in Detach.
  return site->QueryInterface(IID_IHTMLPaintSite, reinterpret_cast<void**>(&paintSite));
}

HRESULT ZELBehavior::Notify(LONG event, VARIANT*) {
  if (event != BEHAVIOREVENT_CONTENTREADY && event != BEHAVIOREVENT_DOCUMENTREADY) return S_OK;
  // Set before the element is looked up, so it holds even when the site gives no element and the
  // rest is skipped.
  if (event == BEHAVIOREVENT_DOCUMENTREADY) documentReady = 1;
  IHTMLElement* element = nullptr;
  if (!elementSite || FAILED(elementSite->GetElement(&element)) || !element) return S_OK;
  if (event == BEHAVIOREVENT_CONTENTREADY) {
    HeapBlockPtr<char> tagText(ZELGetElementTagName(element));
    HeapBlockPtr<char> idText(ZELGetElementId(element));
    // Missing texts are stored as "", which lets later code read these buffers without a null
    // check.
    ZELSizedBufferSet(&tagName, tagText ? tagText.get() : "");
    ZELSizedBufferSet(&elementId, idText ? idText.get() : "");
    ZELSizedBufferSet(&documentUrl, ElementDocumentUrl(element).c_str());
    if (kind != ZELKIND_BASE) ZELBehaviorRegisterEventName(this, u"onclick", 1);
    ZELBehaviorContentReady(this, element);
  } else {
    if (kind != ZELKIND_BASE && kind != ZELKIND_CONTAINER) {
      VARIANT result;
      VariantInit(&result);
      ZELInvokeScriptEvent(this, u"ZELOnInterfaceReady", 1, nullptr, nullptr, &result);
      VariantClear(&result);
    }
    ZELBehaviorDocumentReady(this, element);
    if (container.IsSet() && container->behaviors.list) {
      // The list's reference is taken before the item is inserted and is returned by the item's
      // destroy callback, or at once below when the insertion fails.
      AddRef();
      LLITEM* item = LockedListRefPushFront(&container->behaviors, 0, this, reinterpret_cast<ULONG_PTR>(this));
      if (item) {
        item->destroy = ReleaseListedBehavior;
      } else {
        Release();
      }
    }
    if (kind == ZELKIND_FORM) ZELBehaviorConnectForm(this, element);
    // The null test keeps a repeated document-ready notification from connecting a second sink. A
    // sink that cannot be connected is released and cleared, so Detach will not try to disconnect
    // it.
    if (eventsMask != 0 && !eventSink) {
      eventSink = new CBehaviorEventSink(static_cast<CZELBehavior*>(this));
      if (!EventSinkAdvise(static_cast<IElementBehavior*>(this), eventSink, element)) {
        eventSink->Release();
        eventSink = nullptr;
      }
    }
    ZELBehaviorSyncWindowVisibility(this);
  }
  element->Release();
  return S_OK;
}

HRESULT ZELBehavior::Detach() {
  documentReady = 0;
  // The order matters from here on: whatever needs the window, the records or the container runs
  // before that member is cleared. The blink list and the container lists hold references, so
  // leaving them is also what lets the count fall.
  ZELBlinkRemove(static_cast<IElementBehavior*>(this));
  ZELBehaviorResetCache(this);
  // A window timer is identified by window and id together, so it is stopped while the window
  // still exists.
  if (timer && window && IsWindow(window)) KillTimer(window, timer);
  timer = 0;
  ZELBehaviorKindsDetach(this);
  FreeKindRecords(&records);
  if (container.IsSet()) {
    RemoveFromList(&container->behaviors, this);
    RemoveFromList(&container->windowedBehaviors, this);
    // A window background is listed in the container around its own one, found through the parent
    // of the container's window.
    if (HWND host = container->window; host && IsWindow(host)) {
      if (HWND parent = GetParent(host)) {
        ZELContainerPtr outer = ZELGetBaseContainerPtr(parent);
        if (outer.IsSet()) RemoveFromList(&outer->windowBackgrounds, this);
      }
    }
  }
  if (window) {
    // Read before ZELBehaviorDetachWindows, which may clear the window; afterwards the parent
    // could no longer be found from it.
    HWND parent = GetParent(window);
    ZELBehaviorDetachWindows(this);
    // A window given back to where it came from leaves its reference container behind.
    if (window) {
      DestroyBehaviorWindow(window);
    } else if (parent && GetPropA(parent, "CBEHAVIORREFCONTAINER")) {
      if (GetWindowThreadProcessId(parent, nullptr) == GetCurrentThreadId())
        DestroyWindow(parent);
      else
        PostMessageA(parent, CMSG_DESTROYWND, 0, 0);
    }
    window = nullptr;
  }
  skin = LockedPtr<ZELBASESKIN>();
  attachedFrom = ZELContainerPtr();
  container = ZELContainerPtr();
  // The partner is kept by id rather than by pointer, so one that is already gone simply is not
  // found. The lookup returns a counted reference, released after the partner's link flag is
  // cleared.
  if (CZELBehavior* peer = ZELBehaviorFromId(snapPeer)) {
    if (auto* partner = dynamic_cast<ZELBehavior*>(peer)) partner->snapLinked = 0;
    peer->Release();
  }
  snapPeer = 0;
  if (eventSink) {
    EventSinkUnadvise(eventSink);
    eventSink->Release();
    eventSink = nullptr;
  }
  if (inner) inner->Release();
  inner = nullptr;
  if (paintSite) paintSite->Release();
  paintSite = nullptr;
  if (siteOM) siteOM->Release();
  siteOM = nullptr;
  if (elementSite) elementSite->Release();
  elementSite = nullptr;
  return S_OK;
}

// ---- Listed references ----

BOOL ZELBehaviorListInsert(LLRef* list, ZELBehavior* behavior) {
  if (!list || !list->list || !behavior) return FALSE;
  // Taken before the insertion so the item never stands in the list without a reference behind it;
  // a failed insertion gives it back.
  static_cast<IElementBehavior*>(behavior)->AddRef();
  LLITEM* item = LockedListRefPushFront(list, 0, behavior, reinterpret_cast<ULONG_PTR>(behavior));
  if (!item) {
    static_cast<IElementBehavior*>(behavior)->Release();
    return FALSE;
  }
  item->destroy = ReleaseListedBehavior;
  return TRUE;
}

void ZELBehaviorListRemove(LLRef* list, ZELBehavior* behavior) {
  RemoveFromList(list, behavior);
}

// ---- Painting state ----

void ZELBehaviorResetCache(ZELBehavior* behavior) {
  if (!behavior) return;
  // Just the picture handle is dropped; the bitmap object stays for the next paint to fill.
  if (ZELBitmap* cached = behavior->cacheBitmap.object) ZELBitmapSetHandle(cached, nullptr);
  if (behavior->skin.object) SKINDropCachedImages(behavior->skin.object);
  if (behavior->records.text && behavior->records.text->items.list)
    LockedListClear(behavior->records.text->items.list, FALSE);
  if (behavior->records.text) MarkupLayoutFree(&behavior->records.text->cache);
  // Passes FALSE for the cache reset, because TRUE would call this function again without end.
  if (behavior->kind == ZELKIND_ROUNDRECT) ZELBehaviorEnablePainting(behavior, TRUE, FALSE);
  ZELSizedBufferSet(&behavior->imageCacheFile, nullptr);
}

void ZELBehaviorEnablePainting(ZELBehavior* behavior, BOOL enable, BOOL resetCache) {
  if (!behavior) return;
  if (enable) {
    if (resetCache) ZELBehaviorResetCache(behavior);
    behavior->stylesCached = 0;
    behavior->attributesRead = 0;
  }
  // Turning it off merely clears the pending mark; cached styles stay valid and no repaint is
  // asked for.
  behavior->refreshPending = enable;
  if (enable) ZELBehaviorInvalidate(behavior);
}

void ZELBehaviorApplyState(ZELBehavior* behavior) {
  if (!behavior) return;
  ZELBASESKIN* skin = behavior->skin.object;
  if (behavior->disabled) {
    behavior->mouseState |= ZELSTATE_DISABLED;
    if (skin) skin->flags |= ZELSTATE_DISABLED;
  } else {
    behavior->mouseState &= ~ZELSTATE_DISABLED;
    if (skin) skin->flags &= ~ZELSTATE_DISABLED;
  }
  // A recompute happens once: the low 16 bits are rebuilt from hovered and pressed, with pressed
  // winning, and the flag bits above are kept. For example 0x10000002 with hovered 1 and pressed 0
  // becomes 0x10000001.
  if (behavior->forcedState == ZELFORCED_RECOMPUTE) {
    DWORD state = ZELSTATE_DEFAULT;
    if (behavior->hovered) state = ZELSTATE_OVER;
    if (behavior->pressed) state = ZELSTATE_DOWN;
    behavior->mouseState = (behavior->mouseState & 0xFFFF0000u) | state;
    behavior->forcedState = ZELFORCED_NONE;
  } else if (behavior->forcedState != ZELFORCED_NONE) {
    // Any other forced value replaces the whole word, flag bits included, and applies again at
    // every call until forcedState changes.
    behavior->mouseState = static_cast<DWORD>(behavior->forcedState);
  }
  if (skin) skin->flags = behavior->mouseState;
}

void ZELBehaviorApplyDisabled(ZELBehavior* behavior) {
  if (!behavior) return;
  ZELBehaviorApplyState(behavior);
  HWND window = behavior->window;
  if (!window || !IsWindow(window)) return;
  if (behavior->disabled)
    EnableWindow(window, FALSE);
  else if (!IsWindowEnabled(window))
    EnableWindow(window, TRUE);
}

void ZELBehaviorReadDisabled(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !element) return;
  // The current value is the fallback, so an element without the setting keeps its state.
  const LONG now = ZELElementReadSwitch(element, u"ZELDisabled", behavior->disabled);
  // Focus is taken away only on the change from enabled to disabled, not at each reading.
  if (now && !behavior->disabled) {
    IHTMLElement2* element2 = nullptr;
    if (SUCCEEDED(element->QueryInterface(IID_IHTMLElement2, reinterpret_cast<void**>(&element2))) && element2) {
      element2->blur();
      element2->Release();
    }
  }
  behavior->disabled = now;
  ZELBehaviorApplyDisabled(behavior);
}

void ZELBehaviorReadDrawEnabled(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !element) return;
  // A flag: an attribute counts as on unless it is empty, "false" or "no"; a style only as "true"
  // or "yes". The first paint reads it the same way (ReadDrawingAttributes).
  behavior->drawEnabled = ReadAttributeOrStyleBool(element, u"DrawEnabled", behavior->drawEnabled);
  ZELBehaviorApplyDisabled(behavior);
}

void ZELBehaviorReadBlink(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !element) return;
  // The fallback is 0 here, so removing the setting stops the blinking.
  const LONG blink = ZELElementReadSwitch(element, u"blink", 0);
  if (blink != behavior->blinking) {
    auto* self = static_cast<IElementBehavior*>(behavior);
    // Leaving the list first keeps the behavior from being entered twice.
    ZELBlinkRemove(self);
    behavior->blinking = blink;
    if (blink && behavior->container.IsSet()) {
      ZELBlinkAdd(self, behavior->container->window);
    } else {
      // Back to phase 0 and repainted, so the element does not stay in whichever phase the last
      // tick left.
      behavior->blinkPhase = 0;
      ZELBehaviorInvalidate(behavior);
    }
  }
  ZELBehaviorApplyDisabled(behavior);
}

void ZELBehavior::OnBlink(int phase) {
  blinkPhase = phase;
  ZELBehaviorInvalidate(this);
}

// ---- Sizes ----

BOOL BehaviorGetClientSize(IHTMLElement* element, ZELBehavior* behavior, RECT* rect) {
  LONG width = 0, height = 0;
  const BOOL ok = ZELGetElementRect(element, &width, &height, nullptr, nullptr, nullptr, nullptr);
  // Overrides count from 0 up, so 0 is a real size and -1 means none. The result reports the
  // element lookup alone; the rectangle is written even when that fails.
  if (behavior && behavior->widthOverride >= 0) width = behavior->widthOverride;
  if (behavior && behavior->heightOverride >= 0) height = behavior->heightOverride;
  if (rect) *rect = RECT{0, 0, width, height};
  return ok;
}

BOOL ZELBehaviorGetElementRect(IHTMLElement* element, ZELBehavior* behavior, RECT* rect) {
  LONG width = 0, height = 0, scrollX = 0, scrollY = 0, x = 0, y = 0;
  const BOOL ok = ZELGetElementRect(element, &width, &height, &scrollX, &scrollY, &x, &y);
  if (behavior && behavior->widthOverride >= 0) width = behavior->widthOverride;
  if (behavior && behavior->heightOverride >= 0) height = behavior->heightOverride;
  // The overrides move the right and bottom edges, never the corner: x 10 with a width override of
  // 50 gives a right edge of 60.
  if (rect) *rect = RECT{x, y, x + width, y + height};
  return ok;
}

BOOL ElementIsShown(IHTMLElement* element) {
  if (!element) return FALSE;
  // The buffers start empty, and an empty value counts as shown.
  char visibility[132] = {};
  char display[132] = {};
  ZELGetElementCurrentVisibility(visibility, element);
  ZELGetElementCurrentDisplay(display, element);
  return _stricmp(visibility, "hidden") != 0 && _stricmp(display, "none") != 0;
}

BOOL GetLayerStyleName(const WCHAR* name, WCHAR* out, size_t capacity, const WCHAR* prefix, const WCHAR* className,
                       int layer) {
  if (!name || !out || !prefix || capacity == 0) return FALSE;
  // A missing class or a negative layer leaves nothing between the dashes, which the collapse
  // below repairs: prefix "-zel", no class, layer -1 and name "color" give "-zel--color", then
  // "-zel-color". With class "btn" and layer 2 the result is "-zel-btn-layer2-color".
  std::u16string text(prefix);
  text += u"-";
  if (className) text += className;
  text += u"-";
  if (layer >= 0) {
    for (char c : "layer" + std::to_string(layer)) text += static_cast<char16_t>(c);
    text += u"-";
  }
  text += name;
  // "--" becomes "-" outside double-quoted parts (an escaped quote does not count).
  std::u16string collapsed;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'"' && (i == 0 || text[i - 1] != u'\\')) quoted = !quoted;
    // Compares with the last character kept, not the last one read, so a run of three or more
    // dashes also shrinks to one.
    if (!quoted && c == u'-' && !collapsed.empty() && collapsed.back() == u'-') continue;
    collapsed += c;
  }
  // A name that does not fit is refused rather than cut: a cut name could name another property.
  out[0] = 0;
  // Equality is refused too, since the terminator needs a place: the 10 characters of "-zel-color"
  // need a capacity of 11.
  if (collapsed.size() >= capacity) return FALSE;
  std::memcpy(out, collapsed.data(), collapsed.size() * sizeof(WCHAR));
  out[collapsed.size()] = 0;
  return TRUE;
}
