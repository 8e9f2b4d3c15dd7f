/*
 * Turns the browser's element events into changes of a behavior's pointer state, settings, scroll
 * position and windows. ZELBehaviorSinkInvoke finds the behavior behind a sink, holds a reference
 * to it, fetches the page's current event and passes both to React, which picks the handler by
 * event id and, for many events, by a bit of eventsMask. Handlers that change the look store the
 * new state in the behavior and its skin and then ask for a repaint. PropertyChange decides from a
 * changed name what has to be read again. Windows with a scroll bar drag are kept in a locked set
 * that ZELBehaviorHoldsMouse queries.
 */
#include "behaviors/sink.h"

#include <platform/text.h>
#include <platform/windowing.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/log.h"
#include "base/mainwindow.h"
#include "base/msgloop.h"
#include "base/timers.h"
#include "base/windowext.h"
#include "behaviors/behaviors_internal.h"
#include "behaviors/elementhelpers.h"
#include "behaviors/events.h"
#include "behaviors/kinds.h"
#include "behaviors/properties.h"
#include "behaviors/snap.h"
#include "browser/lookups.h"
#include "browser/pagescript.h"
#include "package/definitions.h"
#include "paint/linkhover.h"
#include "paint/skinhelpers.h"

namespace {

// Null stands for GetTickCount. It is atomic so that the source can be replaced while
// ZELBehaviorTick runs on another thread.
std::atomic<ZELTickSource> g_tickSource{nullptr};

// Container windows whose scroll bar holds the mouse (a drag of its thumb).
std::mutex g_dragLock;
// Guarded by g_dragLock. A set holds a window once however many presses came, so one release is
// enough to remove it.
std::set<HWND> g_dragging;

void SetScrollDrag(ZELBehavior* behavior, bool on) {
  if (!behavior->container.IsSet()) return;
  HWND host = behavior->container->window;
  std::lock_guard<std::mutex> hold(g_dragLock);
  if (on)
    g_dragging.insert(host);
  else
    g_dragging.erase(host);
}

// The element's document window's current event.
bool CurrentEvent(IHTMLElement* element, Com<IHTMLEventObj>* event) {
  // The sink gets no event object it could use, so the event is reached from the element through
  // its document and that document's window. If a step fails the answer is false, and
  // ZELBehaviorSinkInvoke then runs no handler.
  Com<IDispatch> documentObject;
  if (FAILED(element->get_document(documentObject.Out())) || !documentObject) return false;
  Com<IHTMLDocument2> document;
  QueryInto(documentObject.get(), IID_IHTMLDocument2, &document);
  if (!document) return false;
  Com<IHTMLWindow2> window;
  if (FAILED(document->get_parentWindow(window.Out())) || !window) return false;
  return SUCCEEDED(window->get_event(event->Out())) && *event;
}

// The getter is passed as a member pointer, so one function serves offsetX, clientY, button and
// the rest. A getter that fails reads as 0, which callers cannot tell from a real 0.
LONG EventLong(IHTMLEventObj* event, HRESULT (STDMETHODCALLTYPE IHTMLEventObj::*get)(LONG*)) {
  LONG value = 0;
  if (FAILED((event->*get)(&value))) value = 0;
  return value;
}

// A property of the event object read by its script name (for those without an interface slot).
LONG EventNamedLong(IHTMLEventObj* event, const WCHAR* name) {
  Com<IDispatch> object;
  QueryInto(event, IID_IDispatch, &object);
  if (!object) return 0;
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return 0;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  LONG result = 0;
  if (SUCCEEDED(object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))) {
    VARIANT number;
    VariantInit(&number);
    // The property may come back as another numeric type or as text. What cannot be turned into a
    // VT_I4 leaves the result at 0.
    if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I4))) result = number.lVal;
    VariantClear(&number);
  }
  VariantClear(&value);
  return result;
}

// Stops the bubbling and the element's default action: false goes into the event's returnValue and
// also into the handler's own result. The result must be an initialised VARIANT, because it is
// cleared before it is overwritten.
HRESULT Cancel(IHTMLEventObj* event, VARIANT* result) {
  event->put_cancelBubble(VARIANT_TRUE);
  VARIANT no;
  no.vt = VT_BOOL;
  no.boolVal = VARIANT_FALSE;
  event->put_returnValue(no);
  if (result) {
    VariantClear(result);
    *result = no;
  }
  return S_OK;
}

// Unlike Cancel, this leaves the default action and the handler's result as they are.
void StopBubble(IHTMLEventObj* event) {
  event->put_cancelBubble(VARIANT_TRUE);
}

// Replaces the low 16 bits and keeps the upper flags, such as focus: 0x00050002 with state 1
// becomes 0x00050001. Behavior and skin each hold a copy, and both are written here so that they
// agree.
void SetLowState(ZELBehavior* behavior, DWORD state) {
  behavior->mouseState = (behavior->mouseState & 0xFFFF0000u) | state;
  if (ZELBASESKIN* skin = behavior->skin.object) skin->flags = (skin->flags & 0xFFFF0000u) | state;
}

// Changes just the given bits, again in both copies, because looking up the skin's state record
// uses the skin's flags and not the behavior's.
void SetBits(ZELBehavior* behavior, DWORD bits, bool on) {
  if (on) {
    behavior->mouseState |= bits;
    if (ZELBASESKIN* skin = behavior->skin.object) skin->flags |= bits;
  } else {
    behavior->mouseState &= ~bits;
    if (ZELBASESKIN* skin = behavior->skin.object) skin->flags &= ~bits;
  }
}

// Properties and attributes are read again at the next paint, which is asked for now.
void Refresh(ZELBehavior* behavior, bool keepStyles = false) {
  if (!keepStyles) behavior->stylesCached = 0;
  ZELBehaviorResetCache(behavior);
  behavior->attributesRead = 0;
  // Set before the repaint is asked for, so that the paint finds the refresh pending.
  behavior->refreshPending = 1;
  ZELBehaviorInvalidate(behavior);
}

bool LeftButtonDown() {
  // GetAsyncKeyState reports the physical buttons, so with swapped buttons the user's left button
  // is VK_RBUTTON. The 0x8000 bit means that it is down now.
  return (GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000) != 0;
}

// Places each windowed behavior of the container over its element (showing it when asked).
void PlaceWindowed(ZELBehavior* behavior, bool byVisibility) {
  if (!behavior->container.IsSet()) return;
  LLRef* list = &behavior->container->windowedBehaviors;
  if (!list->list) return;
  std::vector<ZELBehavior*> listed;
  // The behaviors are collected under the list's lock and handled after it is released, so no
  // element or window call is made while the lock is held. The added reference keeps each one
  // alive in between and is given back at the end of the second loop.
  LockedListRefLock(list);
  for (LONG i = 0, n = LockedListGetCount(list->list); i < n; ++i) {
    auto* other = reinterpret_cast<ZELBehavior*>(LockedListRefGetItemValue(list, i));
    if (other && IsValidBehavior(other)) {
      static_cast<IElementBehavior*>(other)->AddRef();
      listed.push_back(other);
    }
  }
  LockedListRefUnlock(list);
  for (ZELBehavior* other : listed) {
    IHTMLElement* element = nullptr;
    if (other->window && other->elementSite && SUCCEEDED(other->elementSite->GetElement(&element)) && element) {
      if (byVisibility) {
        const BOOL shown = ElementTreeCheckAll(element);
        // The window is placed before it is shown, so that it does not appear at its old position
        // first. A window that is to be hidden is not moved.
        if (shown) ZELBehaviorPlaceWindow(other->window, element, 1);
        ZELBehaviorWindowShow(shown ? 1 : 0, other->window);
      } else {
        ZELBehaviorPlaceWindow(other->window, element, 0);
      }
      element->Release();
    }
    static_cast<IElementBehavior*>(other)->Release();
  }
}

// An anchor that is hidden or shown takes the element glued to it along: the anchor's current
// value of the style is written to that element's own style. Only a live link counts, so an element
// that has since snapped elsewhere is left alone.
void CopyVisibilityToSnapped(ZELBehavior* snap, IHTMLElement* anchor, bool display) {
  if (snap->snapLinked != 1) return;
  // The link is kept as an id, so a peer that no longer exists is simply not found. The reference
  // gained here is released as soon as the peer's element is held, since the rest needs the
  // element alone.
  CZELBehavior* found = ZELBehaviorFromId(snap->snapPeer);
  auto* peer = dynamic_cast<ZELBehavior*>(found);
  IHTMLElement* element = nullptr;
  if (peer && peer->elementSite) peer->elementSite->GetElement(&element);
  if (found) found->Release();
  if (!element) return;
  char value[132] = {};
  if (display)
    ZELGetElementCurrentDisplay(value, anchor);
  else
    ZELGetElementCurrentVisibility(value, anchor);
  IHTMLStyle* style = nullptr;
  // An empty reading writes nothing, so the glued element keeps the style it has.
  if (value[0] && SUCCEEDED(element->get_style(&style)) && style) {
    const std::u16string wide(value, value + std::strlen(value));
    BSTR text = SysAllocString(wide.c_str());
    if (display)
      style->put_display(text);
    else
      style->put_visibility(text);
    SysFreeString(text);
    style->Release();
  }
  element->Release();
}

// "zelImageFile" → "-zel-image-file"; other names unchanged.
std::string DashedName(const std::string& name) {
  // The prefix is matched without regard to case, and a name that already has a dash is taken as
  // converted. Each capital after the prefix gets its own dash: "ZELLabel" gives "-zel-label",
  // while "zelABC" gives "-zel-a-b-c".
  if (name.size() < 3 || _strnicmp(name.c_str(), "zel", 3) != 0 || name.find('-') != std::string::npos) return name;
  std::string dashed = "-zel";
  for (size_t i = 3; i < name.size(); ++i) {
    const char c = name[i];
    if (std::isupper(static_cast<unsigned char>(c))) {
      dashed += '-';
      dashed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      dashed += c;
    }
  }
  return dashed;
}

// The same setting can arrive as an attribute or as a style, so "blink" is matched by both "Blink"
// and "style.blink".
bool NameIs(const std::string& name, const char* attribute) {
  if (_stricmp(name.c_str(), attribute) == 0) return true;
  return _strnicmp(name.c_str(), "style.", 6) == 0 && _stricmp(name.c_str() + 6, attribute) == 0;
}

// The changed name passes several stages in turn: visibility, class name or skin setting, then
// settings of one kind, then settings by attribute name, then a re-read by kind. A stage does not
// end the method, so one change can act in more than one. A round rectangle, for instance, is
// refreshed in the last switch whichever property changed.
void PropertyChange(ZELBehavior* behavior, IHTMLElement* element, IHTMLEventObj* event) {
  Com<IHTMLEventObj2> event2;
  QueryInto(event, IID_IHTMLEventObj2, &event2);
  BSTR property = nullptr;
  if (!event2 || FAILED(event2->get_propertyName(&property)) || !property) return;
  HeapBlockPtr<char> text(WideToAnsi(property, 0));
  SysFreeString(property);
  const std::string name = text ? text.get() : "";
  const LONG kind = behavior->kind;

  if (_stricmp(name.c_str(), "style.visibility") == 0 || _stricmp(name.c_str(), "style.display") == 0) {
    if (kind == ZELKIND_SNAP) {
      CopyVisibilityToSnapped(behavior, element, _stricmp(name.c_str(), "style.display") == 0);
    } else if (behavior->window) {
      const BOOL shown = ElementTreeCheckAll(element) && ElementIsShown(element);
      if (shown) ZELBehaviorPlaceWindow(behavior->window, element, 1);
      ZELBehaviorWindowShow(shown ? 1 : 0, behavior->window);
    }
    // Hiding or showing an element also affects what lies inside it, so the container's other
    // windowed behaviors are checked too, not just this one.
    PlaceWindowed(behavior, true);
  } else if (_stricmp(name.c_str(), "className") == 0 || _stricmp(name.c_str(), "style.className") == 0) {
    ZELBehaviorApplyAttributes(behavior, element);
    Refresh(behavior);
  } else {
    // Brings the forms of a name down to one. "style.zelImageFile" becomes "-zel-image-file" and
    // then "image-file"; for a behavior of class "x", "-zel-x-image-file" ends as "image-file" as
    // well. A key of five characters or fewer without the class prefix gives an empty part, which
    // matches none of the settings below.
    std::string key = name;
    if (_strnicmp(key.c_str(), "style.", 6) == 0) key.erase(0, 6);
    key = DashedName(key);
    // The part after -zel-<class>-, else the name past "-zel-".
    HeapBlockPtr<char> cls(WideToAnsi(behavior->behaviorClass ? behavior->behaviorClass : u"", 0));
    const std::string prefix = std::string("-zel-") + (cls ? cls.get() : "") + "-";
    std::string part;
    if (const size_t at = key.find(prefix); at != std::string::npos)
      part = key.substr(at + prefix.size());
    else
      part = key.size() > 5 ? key.substr(5) : std::string();
    if (_stricmp(part.c_str(), "zimra-class") == 0) {
      ZELBehaviorApplyAttributes(behavior, element);
      Refresh(behavior);
    } else if (_stricmp(part.c_str(), "z-order") == 0) {
      ReadZOrderProperty(behavior, element);
    } else if (_stricmp(part.c_str(), "image-file") == 0) {
      Refresh(behavior);
    } else if (_stricmp(part.c_str(), "label") == 0) {
      // The system font with weight 400 applies unless the skin's label has a face of its own.
      // Face, size and weight are then replaced together, so that one font's size is not combined
      // with another's face.
      std::string face = GetSystemFontName();
      int size = GetSystemFontSize(), weight = 400;
      if (ZELBASESKIN* skin = behavior->skin.object) {
        // The skin's text is updated first, because ApplyAutosize below is given the label from
        // the skin.
        skin->label.text = ZELElementReadValue(element, u"label", nullptr);
        const SkinFont& font = skin->label.area.font;
        if (skin->label.area.hasFont && !font.face.empty()) {
          face = font.face;
          size = font.height;
          weight = font.weight;
        }
      }
      ApplyAutosize(behavior, element, behavior->skin.object ? behavior->skin.object->label.text.c_str() : "",
                    face.c_str(), size, weight);
      ZELBehaviorInvalidate(behavior);
    }
  }

  if (kind == ZELKIND_ANIMATEDIMAGE && NameIs(name, "OnStopGoToFrame")) {
    if (ZELMOTION* motion = behavior->records.motion ? behavior->records.motion->motion : nullptr) {
      motion->stopToFrame = ZELElementReadInt(element, u"OnStopGoToFrame", -1);
      // With no timer running, the image goes to the frame at once. While one runs, the new value
      // is just stored.
      if (!motion->timer) motion->currentFrame = motion->stopToFrame;
    }
  } else if (kind == ZELKIND_IMAGE && NameIs(name, "imageOffsetTop")) {
    if (ZELBASESKIN* skin = behavior->skin.object) {
      // The current offset is passed as the fallback value.
      skin->image.offsetTop = ZELElementReadInt(element, u"imageOffsetTop", skin->image.offsetTop);
      ZELBehaviorInvalidate(behavior);
    }
  }

  if (NameIs(name, "DrawEnabled")) {
    ZELBehaviorReadDrawEnabled(behavior, element);
    ZELBehaviorInvalidate(behavior);
  } else if (NameIs(name, "zelWindowClass")) {
    ZELApplyWindowClassSkin(element, behavior, u"zelWindowClass");
    Refresh(behavior);
  } else if (NameIs(name, "ZELForceState")) {
    behavior->forcedState = ZELElementReadInt(element, u"ZELForceState", ZELFORCED_NONE);
    ZELBehaviorInvalidate(behavior);
  } else if (NameIs(name, "ZELDisabled")) {
    ZELBehaviorReadDisabled(behavior, element);
    ZELBehaviorInvalidate(behavior);
  } else if (NameIs(name, "blink")) {
    ZELBehaviorReadBlink(behavior, element);
    ZELBehaviorInvalidate(behavior);
  } else if (NameIs(name, "EmptyText") || NameIs(name, "EmptyTextEnabled") || NameIs(name, "m_szEmptyText")) {
    Refresh(behavior);
  } else if (NameIs(name, "zelLabel")) {
    // The one refresh here that keeps the cached styles.
    Refresh(behavior, true);
  } else if (NameIs(name, "ProtectAgainstAccidentalClick")) {
    // Writing the attribute lifts the guard that MouseUp sets for the value -1, so one more click
    // gets through.
    behavior->clickGuardOnce = 0;
  }

  // A check box or radio button shows its input's checked state.
  if (_stricmp(name.c_str(), "checked") == 0) {
    if (kind == ZELKIND_RADIOBUTTON) ZELReadCheckedState(element, behavior->skin.object);
    if (kind == ZELKIND_CHECKBOX) ZELSkinStateFromChecked(element, behavior->skin.object);
  }

  switch (kind) {
    case ZELKIND_PARSEINNERTEXT:
      // The page changed the element: its macros are expanded again (not while it writes its own).
      if (behavior->records.innerText && !behavior->records.innerText->busy) {
        behavior->records.innerText->busy = 1;
        behavior->refreshPending = 1;
        ZELParseInnerText(element, behavior->records.innerText);
        behavior->records.innerText->busy = 0;
      }
      break;
    case ZELKIND_AUDIOSCOPE:
    case ZELKIND_TEXT:
    case ZELKIND_BKCOLOR:
    case ZELKIND_RADIOBUTTON:
    case ZELKIND_CHECKBOX:
    case ZELKIND_AUDIOMETER:
    case ZELKIND_ROUNDRECT:
      Refresh(behavior);
      break;
    default:
      break;
  }
  // An element that names another anchor (or the frame to find it in) is placed over it anew. The
  // anchor's own snap behavior never snaps: it is the other end of the link.
  if ((_stricmp(name.c_str(), "Snap") == 0 || _stricmp(name.c_str(), "SnapParent") == 0) && ZELBehaviorSnaps(behavior))
    ReadSnapAttributes(behavior, element);
}

// The scroll bar's thumb: its top and length for the element's client and scroll heights.
struct Thumb {
  LONG top = 0, length = 0;
};
// Scales the element's heights to the bar. With a client height of 200, a scroll height of 1000
// and a scrollTop of 300, the length is 200 * 200 / 1000 = 40 and the top is 300 * 200 / 1000 =
// 60. The products are formed in 64 bits, as they could overflow a LONG for long pages. The scroll
// height must not be 0, and long content still leaves a thumb of 10 pixels.
Thumb ThumbOf(LONG clientHeight, LONG scrollHeight, LONG scrollTop) {
  Thumb t;
  t.length = std::max<LONG>(10, static_cast<LONG>(static_cast<long long>(clientHeight) * clientHeight / scrollHeight));
  t.top = static_cast<LONG>(static_cast<long long>(scrollTop) * clientHeight / scrollHeight);
  return t;
}

// A press beside the thumb scrolls by a tenth of the scroll height; a press on it starts a drag.
// With the thumb at 60 to 100 in content 1000 high and scrolled to 300, a press at y = 30 scrolls
// to 200.
void ScrollPress(ZELBehavior* behavior, IHTMLElement* element, IHTMLEventObj* event) {
  // The container counts as held from here on, even if the press turns out to do nothing below.
  // The release in React takes it out again.
  SetScrollDrag(behavior, true);
  Com<IHTMLElement2> element2;
  QueryInto(element, IID_IHTMLElement2, &element2);
  if (!element2) return;
  LONG clientHeight = 0, scrollHeight = 0, scrollTop = 0;
  element2->get_clientHeight(&clientHeight);
  element2->get_scrollHeight(&scrollHeight);
  element2->get_scrollTop(&scrollTop);
  const LONG x = EventLong(event, &IHTMLEventObj::get_offsetX);
  const LONG y = EventLong(event, &IHTMLEventObj::get_offsetY);
  // Leaves when the content fits and there is nothing to scroll. This also keeps the divisor in
  // ThumbOf above zero.
  if (scrollHeight <= clientHeight || clientHeight <= 0 || x < 0 || y < 0) return;
  const Thumb thumb = ThumbOf(clientHeight, scrollHeight, scrollTop);
  if (y < thumb.top) {
    element2->put_scrollTop(scrollTop - scrollHeight / 10);
  } else if (y > thumb.top + thumb.length) {
    element2->put_scrollTop(scrollTop + scrollHeight / 10);
  } else {
    behavior->dragOriginX = x;
    behavior->dragOriginY = y;
    // With the capture, moves outside the element still arrive during the drag.
    element2->setCapture(VARIANT_TRUE);
  }
}

void ScrollDrag(ZELBehavior* behavior, IHTMLElement* element, IHTMLEventObj* event) {
  // A dragOriginY of -1 means that no drag is under way.
  if ((behavior->mouseState & 0xFFFF) == 0 || behavior->dragOriginY < 0) return;
  const LONG y = EventLong(event, &IHTMLEventObj::get_offsetY);
  if (y < 0 || y == behavior->dragOriginY) return;
  Com<IHTMLElement2> element2;
  QueryInto(element, IID_IHTMLElement2, &element2);
  if (!element2) return;
  LONG clientHeight = 0, scrollHeight = 0, clientWidth = 0, scrollTop = 0;
  element2->get_clientHeight(&clientHeight);
  element2->get_scrollHeight(&scrollHeight);
  element2->get_clientWidth(&clientWidth);
  element2->get_scrollTop(&scrollTop);
  // A drag that began within 8 pixels of the right client edge is scaled: 4 pixels on the bar with
  // heights 200 and 1000 scroll the content by 4 * 1000 / 200 = 20. A drag that began elsewhere
  // scrolls by the pointer's own distance.
  LONG delta = y - behavior->dragOriginY;
  // A press near the right edge is on the bar: the thumb moves, and the content by its scale.
  if (behavior->dragOriginX >= clientWidth - 8 && clientHeight > 0)
    delta = static_cast<LONG>(static_cast<long long>(delta) * scrollHeight / clientHeight);
  element2->put_scrollTop(scrollTop + delta);
  // The origin follows the pointer, so the next move adds its own distance and not the whole way
  // again.
  behavior->dragOriginY = y;
}

// One notch of the wheel is 120 and scrolls 22 pixels, with positive values going up: 240 gives 2
// steps and takes 44 off scrollTop. The integer division drops less than a full notch, so 60 does
// nothing. The bar reacts only while its pointer state is not zero.
void Wheel(ZELBehavior* behavior, IHTMLElement* element, IHTMLEventObj* event) {
  if (behavior->kind != ZELKIND_SCROLLBAR || (behavior->mouseState & 0xFFFF) == 0) return;
  const LONG delta = EventNamedLong(event, u"wheelDelta");
  const LONG steps = delta / 120;
  if (steps == 0) return;
  Com<IHTMLElement2> element2;
  QueryInto(element, IID_IHTMLElement2, &element2);
  if (!element2) return;
  LONG scrollTop = 0;
  element2->get_scrollTop(&scrollTop);
  element2->put_scrollTop(scrollTop - steps * 22);
}

// The pointer over a text element's laid-out links: the text record and the point relative to the
// text's origin. False for other kinds and for a text not drawn yet.
bool TextLinkPoint(ZELBehavior* behavior, IHTMLEventObj* event, ZELTextRecord** record, POINT* at) {
  ZELTextRecord* text = behavior->kind == ZELKIND_TEXT ? behavior->records.text : nullptr;
  if (!text || !text->cache || !behavior->container.IsSet()) return false;
  // The window is remembered in the record and looked up again once the handle is no longer valid.
  if (!text->links.window || !IsWindow(text->links.window))
    text->links.window = FindIEServerWindow(behavior->container->window);
  if (!text->links.window) return false;
  *record = text;
  // Event coordinates are relative to the page's client area, while the layout counts from the
  // text's own origin: a pointer at 120 with an origin of 100 is at 20 in the text.
  at->x = EventLong(event, &IHTMLEventObj::get_clientX) - text->origin.x;
  at->y = EventLong(event, &IHTMLEventObj::get_clientY) - text->origin.y;
  return true;
}

// A link under the pointer is underlined (its area in the page's window repainted); one it left
// is not.
void TextLinkHover(ZELBehavior* behavior, IHTMLEventObj* event) {
  ZELTextRecord* text = nullptr;
  POINT at{};
  if (TextLinkPoint(behavior, event, &text, &at))
    TextLinkHoverUpdate(text->cache, at.y, &text->links, at.x, text->origin.y, text->origin.x);
}

// A click on a link runs or opens its target.
void TextLinkClick(ZELBehavior* behavior, IHTMLEventObj* event) {
  ZELTextRecord* text = nullptr;
  POINT at{};
  if (!TextLinkPoint(behavior, event, &text, &at)) return;
  if (const MarkupItem* item = TextLayoutElementAtPoint(text->cache, at))
    MessageBoxOpenLink(item, text->links.window, text->cache);
}

void LogProtected(const char* kind, ZELBehavior* behavior, LONG timeout) {
  const char* id = behavior->elementId.data ? behavior->elementId.data : "";
  // A negative timeout selects the wording without one, as used for the one-time guard.
  if (timeout < 0)
    ZELTrace("*** Protected Against Accidental Click: [%s] %08X - Id: \"%s\"", kind, behavior->id, id);
  else
    ZELTrace("*** Protected Against Accidental Click: [%s] %08X - Id: \"%s\", Timeout: %d", kind, behavior->id, id,
             timeout);
}

// Decides first whether the click guard swallows the release, then brings the look in line with
// the pointer, and raises onclick last. A swallowed release therefore still changes the state and
// repaints, but takes no focus, follows no link and raises no onclick.
void MouseUp(ZELBehavior* behavior, IHTMLElement* element, IHTMLEventObj* event) {
  SetScrollDrag(behavior, false);
  bool swallowed = false;
  if (behavior->clickGuardOnce) {
    LogProtected("ONCE", behavior, -1);
    swallowed = true;
  } else if (!behavior->disabled) {
    const LONG guard = ZELElementReadInt(element, u"ProtectAgainstAccidentalClick", 0);
    const DWORD now = ZELBehaviorTick();
    // With -1 this click still goes through and later ones are swallowed. A positive value is a
    // minimum distance in ticks: with 500 and an accepted click at 1000, a release at 1300 is
    // swallowed and one at 1600 passes. A swallowed release does not move the stored time. The
    // unsigned subtraction stays correct when the tick count wraps, and a stored time of 0 means
    // that there was no click yet.
    if (guard == -1) {
      behavior->clickGuardOnce = 1;
    } else if (guard > 0 && behavior->clickGuardTime != 0 &&
               now - behavior->clickGuardTime < static_cast<DWORD>(guard)) {
      LogProtected("TIMEOUT", behavior, guard);
      swallowed = true;
    }
    if (!swallowed) behavior->clickGuardTime = now;
  }
  // A swallowed click still lets the element's look go back from down.
  RECT area{};
  ZELBehaviorGetElementRect(element, behavior, &area);
  const POINT at{EventLong(event, &IHTMLEventObj::get_clientX), EventLong(event, &IHTMLEventObj::get_clientY)};
  if (PtInRect(&area, at)) {
    VARIANT result;
    VariantInit(&result);
    // Page script runs here and may remove the behavior. The reference held by
    // ZELBehaviorSinkInvoke keeps the object valid for the lines that follow.
    ZELExecScriptFunction(element, u"onmouseover", nullptr, nullptr, &result);
    VariantClear(&result);
    // The over event may not come back to this sink (its mask): the state follows the pointer.
    behavior->hovered = 1;
    SetLowState(behavior, ZELSTATE_OVER);
  } else {
    behavior->hovered = 0;
    SetLowState(behavior, ZELSTATE_DEFAULT);
  }
  ZELBehaviorInvalidate(behavior);
  // Only a release that follows a press on this behavior can be a click. The flag is cleared
  // before the test for a swallowed release, so that it does not remain set for a later one.
  if (!behavior->pressed) return;
  behavior->pressed = 0;
  if (swallowed) return;
  // A release of another button is no click, so it must not use up the one-time guard that may
  // have been set above.
  if (EventLong(event, &IHTMLEventObj::get_button) != 1) {
    behavior->clickGuardOnce = 0;
    return;
  }
  ZELElementTakeFocus(element);
  TextLinkClick(behavior, event);
  VARIANT data;
  VariantInit(&data);
  ZELBASESKIN* skin = behavior->skin.object;
  // Sends the name of the layer under the pointer along with the click as ZELEventData. Layer 0
  // and an index outside the skin's layers send no data.
  if (skin && skin->hoverLayer > 0 && skin->hoverLayer < skin->layerCount) {
    HeapBlockPtr<WCHAR> layer(AnsiToWide(skin->layers[skin->hoverLayer].name.c_str(), 0));
    data.vt = VT_BSTR;
    data.bstrVal = SysAllocString(layer ? layer.get() : u"");
  }
  VARIANT result;
  VariantInit(&result);
  ZELInvokeScriptEvent(behavior, u"onclick", ZELEVENT_ASYNC, data.vt != VT_EMPTY ? u"ZELEventData" : nullptr, &data,
                       &result);
  VariantClear(&result);
  VariantClear(&data);
}

void DoubleClickTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  // The timer carries the behavior's id and not its pointer, since the behavior may be gone when
  // it fires; the lookup then finds nothing. The value is read before the timer is removed, and
  // the timer is removed before script runs, so it fires once.
  auto behaviorId = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(GetW32Timer(window, id)));
  KillW32Timer(id, window);
  CZELBehavior* found = ZELBehaviorFromId(behaviorId);
  if (!found) return;
  IHTMLElement* element = nullptr;
  if (found->elementSite && SUCCEEDED(found->elementSite->GetElement(&element)) && element) {
    VARIANT result;
    VariantInit(&result);
    ZELExecScriptFunction(element, u"onmouseup", nullptr, nullptr, &result);
    VariantClear(&result);
    element->Release();
  }
  found->Release();
}

// While the debug output window is open, each mouse move over a behavior names the element under
// the pointer there.
void Inspect(ZELBehavior* behavior, IHTMLEventObj* event) {
  HWND debug = ZELGetStatisticsWindow();
  if (!debug || !IsWindow(debug)) return;
  // Tag, id and class come from the element that raised the event, which can be a child of the
  // behavior's element. The type, skin class and address are the behavior's own.
  Com<IHTMLElement> source;
  if (FAILED(event->get_srcElement(source.Out())) || !source) return;
  HeapBlockPtr<char> tag(ZELGetElementTagName(source.get()));
  HeapBlockPtr<char> id(ZELGetElementId(source.get()));
  HeapBlockPtr<char> cls(ZELGetElementClassName(source.get()));
  const char* skinClass = behavior->skinClassName.data && *behavior->skinClassName.data ? behavior->skinClassName.data
                                                                                        : "HDC n\xC3\xA3o definido.";
  const char* url = behavior->documentUrl.data && *behavior->documentUrl.data ? behavior->documentUrl.data
                                                                              : "Source n\xC3\xA3o encontrado.";
  PostThrottledUserMessage(5, nullptr, debug, -20,
                           "HTML Inspector: Tag: \"%s\", Type: %d, Id: \"%s\", Class: \"%s\", Locale: \"%s\", "
                           "Source: \"%s\"",
                           tag ? tag.get() : "", static_cast<int>(behavior->kind), id ? id.get() : "",
                           cls ? cls.get() : "", skinClass, url);
}

// These ids have the top bit set and DISPID is signed, hence the casts.
constexpr DISPID kBlur = static_cast<DISPID>(0x80010000);
constexpr DISPID kFocus = static_cast<DISPID>(0x80010001);
constexpr DISPID kMouseOver = static_cast<DISPID>(0x80010008);
constexpr DISPID kMouseOut = static_cast<DISPID>(0x80010009);
constexpr DISPID kPropertyChange = static_cast<DISPID>(0x80010013);
// The ids from -600 to -607 are the standard OLE event ids.
constexpr DISPID kClick = -600, kDoubleClick = -601, kKeyDown = -602, kKeyPress = -603, kKeyUp = -604;
constexpr DISPID kMouseDown = -605, kMouseMove = -606, kMouseUp = -607;
constexpr DISPID kSubmit = 1007, kScroll = 1014, kResize = 1016, kMouseWheel = 1033, kMove = 1035;
constexpr UINT_PTR kDoubleClickTimer = 0x5A44;

// Events with a mask bit are ignored when that bit is off, which leaves the state as it was;
// clicks, keys, submit and the wheel are handled without asking the mask. While the host window is
// being activated, pointer events do not change the look. A branch that suppresses the event
// returns through Cancel, the others end in S_OK.
HRESULT React(ZELBehavior* b, IHTMLElement* element, IHTMLEventObj* event, DISPID id, VARIANT* result) {
  const DWORD mask = b->eventsMask;
  HWND host = b->container.IsSet() ? b->container->window : nullptr;
  const bool activating = host && ZELIESERVERActivating(host);
  switch (id) {
    case kBlur:
      if (!(mask & ZELEVENTS_BLUR)) break;
      // Does not test for disabled as the focus case does, so a behavior that was disabled while
      // focused can still lose the flag.
      SetBits(b, ZELSTATE_FOCUSED, false);
      ZELBehaviorInvalidate(b);
      break;
    case kFocus:
      if (!(mask & ZELEVENTS_FOCUS) || b->disabled) break;
      SetBits(b, ZELSTATE_FOCUSED, true);
      if (b->window) SetFocusExt(b->window);
      ZELBehaviorInvalidate(b);
      break;
    case kMouseOver:
      if (!(mask & ZELEVENTS_OVER) || activating) break;
      // Entering with the button up means that an earlier drag has ended without its release being
      // seen here, so the origin is dropped.
      if (b->kind == ZELKIND_SCROLLBAR && !LeftButtonDown()) b->dragOriginY = -1;
      b->hovered = 1;
      SetLowState(b, ZELSTATE_OVER);
      ZELBehaviorInvalidate(b);
      break;
    case kMouseOut:
      if (!(mask & ZELEVENTS_OUT) || activating) break;
      // Leaving with the button held belongs to a thumb drag. The state is kept, because
      // ScrollDrag needs it to go on.
      if (b->kind == ZELKIND_SCROLLBAR && LeftButtonDown()) break;
      b->hovered = 0;
      SetLowState(b, ZELSTATE_DEFAULT);
      // Judges the link hover once more with the position at which the pointer left.
      TextLinkHover(b, event);
      ZELBehaviorInvalidate(b);
      break;
    case kPropertyChange:
      if (!(mask & ZELEVENTS_PROPERTY)) break;
      PropertyChange(b, element, event);
      StopBubble(event);
      break;
    case kClick:
      if (activating || b->disabled) return Cancel(event, result);
      break;
    case kDoubleClick: {
      if (activating || b->disabled) return Cancel(event, result);
      VARIANT answer;
      VariantInit(&answer);
      // Script sees onmousedown now and onmouseup when DoubleClickTimer fires, 10 ms later.
      // Without a host window there is nothing to own the timer, and the onmouseup part does not
      // take place.
      ZELExecScriptFunction(element, u"onmousedown", nullptr, nullptr, &answer);
      VariantClear(&answer);
      // The second press of a double click is a press and a release of its own.
      if (host) ZELSetW32Timer(host, kDoubleClickTimer, 10, DoubleClickTimer, reinterpret_cast<void*>(UINT_PTR{b->id}));
      return Cancel(event, result);
    }
    case kKeyDown:
    case kKeyPress:
    case kKeyUp:
      if (b->disabled) return Cancel(event, result);
      break;
    case kMouseDown:
      if (!(mask & ZELEVENTS_DOWN)) break;
      // A press that activates the window does not set the pressed flag, so it cannot become a
      // click on release.
      if (activating) {
        ZELIESERVERFirstActivation(host);
        return Cancel(event, result);
      }
      if (b->disabled) return Cancel(event, result);
      if (b->kind == ZELKIND_SCROLLBAR) {
        ScrollPress(b, element, event);
      } else {
        b->pressed = 1;
        SetLowState(b, ZELSTATE_DOWN);
        ZELBehaviorInvalidate(b);
      }
      break;
    case kMouseMove:
      if (activating) break;
      Inspect(b, event);
      if (b->kind == ZELKIND_SCROLLBAR) {
        ScrollDrag(b, element, event);
      } else if (mask & ZELEVENTS_MOVE) {
        // Layers are tested in coordinates relative to the element. TextLinkHover reads the client
        // coordinates from the event by itself.
        ZELBehaviorTrackHitLayers(b, element, EventLong(event, &IHTMLEventObj::get_offsetX),
                                  EventLong(event, &IHTMLEventObj::get_offsetY));
        TextLinkHover(b, event);
      }
      break;
    case kMouseUp:
      if (!(mask & ZELEVENTS_UP)) break;
      if (activating) {
        ZELIESERVERFirstActivation(host);
        break;
      }
      if (b->kind == ZELKIND_SCROLLBAR) {
        Com<IHTMLElement2> element2;
        QueryInto(element, IID_IHTMLElement2, &element2);
        // Undoes what ScrollPress set up: the capture, the drag origin and the container's entry
        // in the set. This runs for a press beside the thumb too, where there was no capture.
        if (element2) element2->releaseCapture();
        b->dragOriginY = -1;
        SetScrollDrag(b, false);
      } else {
        MouseUp(b, element, event);
      }
      break;
    case kSubmit:
      ZELBehaviorFormSubmitted(b, element, b->id);
      break;
    case kScroll:
    case kResize:
    case kMove:
      if (!(mask & ZELEVENTS_POSITION)) break;
      if (b->kind == ZELKIND_SNAP) {
        // The anchor moved or changed size: the element glued to it follows.
        ApplySnapPosition(b, element);
      } else {
        // Moves the windows without showing or hiding them, as a change of position says nothing
        // about visibility.
        if (b->window) ZELBehaviorPlaceWindow(b->window, element, 0);
        PlaceWindowed(b, false);
      }
      StopBubble(event);
      break;
    case kMouseWheel:
      if (!activating) Wheel(b, element, event);
      break;
    default:
      break;
  }
  return S_OK;
}

}  // namespace

// Except for "any", the result starts from the property bit, so attribute changes keep reaching
// PropertyChange whatever the page lists. "over;down:1" gives 0x10 | 0x40 plus that bit. Unknown
// words are ignored, and "any" counts only as the whole text, not as one word among others.
DWORD ZELParseEventsMask(const char* text) {
  if (!text) return ZELEVENTS_PROPERTY;
  if (_stricmp(text, "any") == 0) return ZELEVENTS_ALL;
  static constexpr struct {
    const char* word;
    DWORD bits;
  } kWords[] = {{"focus", 0x3}, {"blur", 0x4}, {"move", 0x8},     {"over", 0x10},     {"out", 0x20},
                {"down", 0x40}, {"up", 0x80},  {"scroll", 0x100}, {"position", 0x200}};
  DWORD mask = ZELEVENTS_PROPERTY;
  const std::string list(text);
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of(" \t,;", start);
    if (end == std::string::npos) end = list.size();
    // Two separators in a row give an empty word, which matches no entry.
    std::string word = list.substr(start, end - start);
    // A word may carry a value after ":" or "=".
    if (const size_t mark = word.find_first_of(":="); mark != std::string::npos) word.resize(mark);
    for (const auto& w : kWords)
      if (_stricmp(word.c_str(), w.word) == 0) mask |= w.bits;
    start = end + 1;
  }
  return mask;
}

void ZELSetBehaviorTickSource(ZELTickSource source) {
  g_tickSource = source;
}

DWORD ZELBehaviorTick() {
  // Loaded once, so that the pointer tested is the pointer called even if the source is replaced
  // in between.
  const ZELTickSource source = g_tickSource.load();
  return source ? source() : GetTickCount();
}

BOOL ZELBehaviorHoldsMouse(HWND host) {
  std::lock_guard<std::mutex> hold(g_dragLock);
  return g_dragging.count(host) ? TRUE : FALSE;
}

// Repaints just the layers whose hit mark changed under the pointer. It leaves early if no layer
// of the current state reacts to hits, which spares the hit test on every mouse move.
// SKINHitTestLayers then updates the marks, and the loop turns each changed one into an invalid
// rectangle.
void ZELBehaviorTrackHitLayers(ZELBehavior* behavior, IHTMLElement* element, LONG x, LONG y) {
  ZELBASESKIN* skin = behavior ? behavior->skin.object : nullptr;
  if (!skin) return;
  const SkinState* state = SKINGetStateRecord(skin->stateName.c_str(), skin, skin->flags);
  if (!state) return;
  bool any = false;
  for (int i = 0; i < kSkinLayers && !any; ++i) any = (state->layerFlags[i] & SKINSTATE_HIT) != 0;
  if (!any) return;
  RECT size{};
  BehaviorGetClientSize(element, behavior, &size);
  SKINHitTestLayers(skin, x, y, size.right, size.bottom, kSkinLayers, TRUE);
  for (int i = 0; i < skin->layerCount; ++i) {
    SkinLayer& layer = skin->layers[i];
    if (!layer.defined || !layer.hitMarkChanged) continue;
    RECT rect{};
    if (behavior->paintSite && SKINGetLayerRect(i, skin, 0, &rect, 0, size.right, size.bottom))
      behavior->paintSite->InvalidateRect(&rect);
    // Cleared once handled, so that the next move does not repaint the layer again.
    layer.hitMarkChanged = 0;
  }
}

// An event that cannot be matched to a live behavior and its element is dropped with S_OK, so the
// browser sees no error. React's own result is returned otherwise.
HRESULT ZELBehaviorSinkInvoke(CBaseEventSink* sink, DISPID id, DISPPARAMS*, VARIANT* result) {
  if (!sink) return S_OK;
  ZELBehavior* behavior = ZELBehaviorOf(sink->owner);
  // The validity test comes before the first read through the pointer, since the sink's owner may
  // no longer be a live behavior.
  if (!behavior || !IsValidBehavior(behavior) || !behavior->elementSite) return S_OK;
  // The behavior stays while its handlers run (a handler may detach it).
  static_cast<IElementBehavior*>(behavior)->AddRef();
  HRESULT hr = S_OK;
  IHTMLElement* element = nullptr;
  if (SUCCEEDED(behavior->elementSite->GetElement(&element)) && element) {
    Com<IHTMLEventObj> event;
    if (CurrentEvent(element, &event)) hr = React(behavior, element, event.get(), id, result);
    element->Release();
  }
  // This may be the last reference, so the behavior is not used after it.
  static_cast<IElementBehavior*>(behavior)->Release();
  return hr;
}
