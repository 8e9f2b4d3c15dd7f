// Snapping an element to an anchor element (see snap.h).
#include "behaviors/snap.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/encodings.h"
#include "base/params.h"
#include "behaviors/behaviors_internal.h"
#include "behaviors/properties.h"

namespace {

// The snap behavior the current attach made (set from its content ready, on this thread).
thread_local bool t_capturing = false;
// Set by ZELSnapContentReady with a reference already added. GetOrAttachSnapBehavior takes it over
// as the reference it returns, so clearing this pointer afterwards must not release it.
thread_local ZELBehavior* t_captured = nullptr;

// Names were read in the code page; widened byte by byte, a letter beyond ASCII found nothing.
BSTR Wide(const std::string& text) { return AnsiToBSTR(text.c_str()); }

// The element comes back with a reference that the caller must release. It is null for a null
// behavior or one without an element site.
IHTMLElement* ElementOf(ZELBehavior* behavior) {
  IHTMLElement* element = nullptr;
  if (behavior && behavior->elementSite) behavior->elementSite->GetElement(&element);
  return element;
}

// COM promises a stable pointer for one object only through IUnknown, so two interface pointers
// are compared after asking both for it. Two nulls do not count as the same object.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  Com<IUnknown> ua, ub;
  a->QueryInterface(IID_IUnknown, ua.OutVoid());
  b->QueryInterface(IID_IUnknown, ub.OutVoid());
  return ua.get() && ua.get() == ub.get();
}

// The element of that id, else the first of that name, in the element's document.
IHTMLElement* FindInDocument(IHTMLElement* element, const std::string& name) {
  Com<IDispatch> document;
  if (FAILED(element->get_document(document.Out())) || !document) return nullptr;
  Com<IHTMLDocument3> document3;
  QueryInto(document.get(), IID_IHTMLDocument3, &document3);
  if (!document3) return nullptr;
  BSTR text = Wide(name);
  IHTMLElement* found = nullptr;
  document3->getElementById(text, &found);
  // The name is tried only after the id lookup found nothing. Whichever lookup succeeds, the
  // caller owns one reference on the result.
  if (!found) {
    Com<IHTMLElementCollection> named;
    document3->getElementsByName(text, named.Out());
    if (named) {
      VARIANT index;
      VariantInit(&index);
      index.vt = VT_I4;
      index.lVal = 0;
      Com<IDispatch> first;
      named->item(index, index, first.Out());
      if (first) first->QueryInterface(IID_IHTMLElement, reinterpret_cast<void**>(&found));
    }
  }
  SysFreeString(text);
  return found;
}

// The element's position on the page: its offsets up the offset parents.
POINT PagePosition(IHTMLElement* element) {
  POINT at{0, 0};
  IHTMLElement* current = element;
  // The loop releases each element as it moves on to the parent, so the starting one needs a
  // reference of its own. Without it the caller's reference would be used up.
  if (current) current->AddRef();
  while (current) {
    LONG left = 0, top = 0;
    current->get_offsetLeft(&left);
    current->get_offsetTop(&top);
    at.x += left;
    at.y += top;
    IHTMLElement* parent = nullptr;
    current->get_offsetParent(&parent);
    current->Release();
    current = parent;
  }
  return at;
}

// Only the first letter counts, so "auto" and the lone "a" that ReadSnapAttributes fills in are
// both automatic. An empty word is not.
bool Automatic(const char* word) {
  return word[0] == 'a' || word[0] == 'A';
}

}  // namespace

BOOL ZELBehaviorSnaps(const ZELBehavior* behavior) {
  if (!behavior) return FALSE;
  switch (behavior->kind) {
    case ZELKIND_SNAP:
    case ZELKIND_DUMMY:
    case ZELKIND_FORM:
    case ZELKIND_BASE:
      return FALSE;
    // A kind added later may snap unless it is listed above.
    default:
      return TRUE;
  }
}

void ZELSnapContentReady(ZELBehavior* snap) {
  // Counts only while GetOrAttachSnapBehavior is inside addBehavior on this thread. The first snap
  // behavior to get here is kept and later ones are ignored.
  if (t_capturing && !t_captured && snap && snap->kind == ZELKIND_SNAP) {
    static_cast<IElementBehavior*>(snap)->AddRef();
    t_captured = snap;
  }
}

ZELBehavior* GetOrAttachSnapBehavior(ZELBehavior* behavior, IHTMLElement* anchor) {
  if (!behavior || !anchor) return nullptr;
  BSTR name = SysAllocString(kSnapAttribute);
  VARIANT value;
  VariantInit(&value);
  ZELBehavior* snap = nullptr;
  if (SUCCEEDED(anchor->getAttribute(name, 1, &value)) && value.vt != VT_NULL && value.vt != VT_EMPTY) {
    VARIANT number;
    VariantInit(&number);
    // Zero counts as no id, as does a value that cannot be turned into an unsigned number.
    if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_UI4)) && number.ulVal != 0) {
      // Only a live snap behavior of this very anchor counts; anything else the page wrote there
      // is as good as nothing.
      if (CZELBehavior* found = ZELBehaviorFromId(number.ulVal)) {
        auto* candidate = dynamic_cast<ZELBehavior*>(found);
        // The id table also holds behaviors of other classes and kinds, so both are checked before
        // the element is asked for.
        Com<IHTMLElement> element(candidate && candidate->kind == ZELKIND_SNAP ? ElementOf(candidate) : nullptr);
        // A copied attribute can bring the id of another anchor's snap behavior, and comparing the
        // elements rejects it. On a match, the reference from ZELBehaviorFromId is kept and passed
        // on to the caller.
        if (element && SameObject(element.get(), anchor)) {
          snap = candidate;
        } else {
          found->Release();
        }
      }
    }
    VariantClear(&number);
  }
  VariantClear(&value);
  if (!snap) {
    Com<IHTMLElement2> anchor2;
    QueryInto(anchor, IID_IHTMLElement2, &anchor2);
    if (anchor2) {
      BSTR url = SysAllocString(u"#default#ZELSnap");
      LONG cookie = 0;
      // Capturing has to be on before addBehavior, because the new behavior reports itself through
      // ZELSnapContentReady during that call. If it does not report by the time the call returns,
      // the result is null.
      t_capturing = true;
      t_captured = nullptr;
      if (SUCCEEDED(anchor2->addBehavior(url, nullptr, &cookie)) && cookie) behavior->dummyCookie = cookie;
      snap = t_captured;
      t_captured = nullptr;
      t_capturing = false;
      SysFreeString(url);
    }
    // Storing the id lets the next call find this behavior instead of attaching a second one. The
    // name is written with the same case-sensitive flag it is read with.
    if (snap) {
      VARIANT id;
      VariantInit(&id);
      id.vt = VT_UI4;
      id.ulVal = snap->id;
      anchor->setAttribute(name, id, 1);
    }
  }
  SysFreeString(name);
  return snap;
}

BOOL ReadSnapAttributes(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !element) return 1;
  BOOL haveParent = FALSE;
  const std::string parentName = ZELElementReadValue(element, u"SnapParent", &haveParent);
  const std::string anchorName = ZELElementReadValue(element, u"Snap", nullptr);
  if (anchorName.empty()) return 1;
  Com<IHTMLElement> anchor;
  if (haveParent && !parentName.empty()) {
    Com<IHTMLElement> parent(FindInDocument(element, parentName));
    if (!parent) return 1;
    // The lookup covers the whole document, not just the parent's subtree. The containment test
    // below then drops an anchor that lies elsewhere.
    Com<IHTMLElement> candidate(FindInDocument(parent.get(), anchorName));
    VARIANT_BOOL inside = VARIANT_FALSE;
    if (candidate) parent->contains(candidate.get(), &inside);
    if (inside != VARIANT_FALSE) {
      // Both candidate and anchor release the element when they go out of scope, so the second
      // holder needs its own reference.
      candidate->AddRef();
      *anchor.Out() = candidate.get();
    }
  } else {
    *anchor.Out() = FindInDocument(element, anchorName);
  }
  if (!anchor) return 1;

  // The former partner is unlinked first, so that after a change of anchor the old snap behavior
  // no longer places this element. If the anchor is the same, the link is set again below. The
  // early returns above leave an existing link as it was.
  if (CZELBehavior* old = ZELBehaviorFromId(behavior->snapPeer)) {
    if (auto* partner = dynamic_cast<ZELBehavior*>(old)) partner->snapLinked = 0;
    old->Release();
  }
  ZELBehavior* snap = GetOrAttachSnapBehavior(behavior, anchor.get());
  if (!snap) return 1;
  // The two sides know each other by id and hold no references. Either may go away first, and
  // ApplySnapPosition then finds no peer and returns FALSE.
  behavior->snapPeer = snap->id;
  snap->snapPeer = behavior->id;
  snap->snapLinked = 1;
  if (ZELSnapRecord* record = snap->records.snap) {
    GetStyleFourInts(anchor.get(), u"SnapPadding", record->padding);
    GetStyleFourInts(element, u"SnapExpand", record->expand);
    record->noSize = ZELElementReadSwitch(element, u"SnapNoSize", 0);
    BOOL found = FALSE;
    std::string position = ZELElementReadValue(element, u"SnapPosition", &found);
    if (!found) position = "auto auto auto auto";
    for (char& c : position) {
      if (c == ',' || c == ';') c = ' ';
    }
    // Words the attribute leaves out stay automatic, because sscanf stops at the end of the text.
    // "10,20" becomes "10 20" and sets the first two words, while the last two remain "a".
    for (auto& word : record->position) {
      std::memset(word, 0, sizeof word);
      word[0] = 'a';
    }
    // Each word is cut at 16 characters.
    std::sscanf(position.c_str(), "%16s %16s %16s %16s", record->position[0], record->position[1], record->position[2],
                record->position[3]);
  }
  ApplySnapPosition(snap, anchor.get());
  static_cast<IElementBehavior*>(snap)->Release();
  return 1;
}

// Works from the anchor's side: the snap record holds the settings, and snapPeer leads to the
// element being placed. TRUE means the placement was worked out, even if the style already matched
// and nothing was written.
BOOL ApplySnapPosition(ZELBehavior* snap, IHTMLElement* anchor) {
  if (!snap || !anchor || snap->snapLinked != 1 || !snap->records.snap) return FALSE;
  CZELBehavior* found = ZELBehaviorFromId(snap->snapPeer);
  auto* peer = dynamic_cast<ZELBehavior*>(found);
  if (!peer) {
    if (found) found->Release();
    return FALSE;
  }
  // The element is held by its own reference, so the peer can be released before the layout work
  // starts.
  Com<IHTMLElement> element(ElementOf(peer));
  found->Release();
  if (!element) return FALSE;
  const ZELSnapRecord& r = *snap->records.snap;

  Com<IHTMLElement2> anchor2;
  QueryInto(anchor, IID_IHTMLElement2, &anchor2);
  LONG W = 0, H = 0, clientLeft = 0, clientTop = 0;
  if (anchor2) {
    anchor2->get_clientWidth(&W);
    anchor2->get_clientHeight(&H);
    anchor2->get_clientLeft(&clientLeft);
    anchor2->get_clientTop(&clientTop);
  }
  const POINT page = PagePosition(anchor);
  const LONG x = page.x + clientLeft;
  const LONG y = page.y + clientTop;
  // Style pixels count from the element's offset parent.
  Com<IHTMLElement> offsetParent;
  element->get_offsetParent(offsetParent.Out());
  const POINT base = offsetParent ? PagePosition(offsetParent.get()) : POINT{0, 0};
  // Turns page coordinates into the offset parent's. With the parent at page x 30, a target of 50
  // gives a style left of 20.
  const LONG ox = -base.x;
  const LONG oy = -base.y;

  LONG left = x + r.padding[0];
  LONG top = y + r.padding[1];
  LONG width = W - r.padding[2];
  LONG height = H - r.padding[3];
  // A negative offset counts back from the far edge. With x 10, W 200 and paddings of 5, left
  // starts at 15 and width at 195; an offset of -20 adds 175, giving left 190.
  if (!Automatic(r.position[0])) {
    const LONG v = ParseSizeValue(r.position[0], width);
    left += v < 0 ? v + width : v;
  }
  if (!Automatic(r.position[1])) {
    const LONG v = ParseSizeValue(r.position[1], height);
    top += v < 0 ? v + height : v;
  }
  // An automatic width runs to the anchor's right edge less its padding, wherever left has ended
  // up. With x 10, width 195 and left 190 it is 15, which ends at 205.
  width = Automatic(r.position[2]) ? width + x - left : ParseSizeValue(r.position[2], width);
  height = Automatic(r.position[3]) ? height + y - top : ParseSizeValue(r.position[3], height);
  // Must follow the height calculation, or the automatic height would grow by this expansion as
  // well. The left expansion is taken off later, in newLeft.
  top -= r.expand[1];

  Com<IHTMLStyle> style;
  element->get_style(style.Out());
  if (!style) return FALSE;
  LONG oldLeft = 0, oldTop = 0;
  style->get_pixelLeft(&oldLeft);
  style->get_pixelTop(&oldTop);
  const LONG newLeft = left + ox - r.expand[0];
  const LONG newTop = top + oy;
  // Writing only on a change spares the page a needless new layout when the element is already in
  // place.
  if (oldLeft != newLeft || oldTop != newTop) {
    style->put_pixelLeft(newLeft);
    style->put_pixelTop(newTop);
  }
  if (!r.noSize) {
    Com<IHTMLElement2> element2;
    QueryInto(element.get(), IID_IHTMLElement2, &element2);
    // The -1 matches no ordinary size, so the size is still written when the current one cannot be
    // read.
    LONG clientWidth = -1, clientHeight = -1;
    if (element2) {
      element2->get_clientWidth(&clientWidth);
      element2->get_clientHeight(&clientHeight);
    }
    if (clientWidth != width + r.expand[2] || clientHeight != height + r.expand[3]) {
      style->put_pixelWidth(width + r.expand[2]);
      style->put_pixelHeight(height + r.expand[3]);
    }
  }
  return TRUE;
}
