// The geometry members of elements and documents, answered from layout (layout.h): offset*,
// client*, scroll*, getBoundingClientRect, scrollIntoView, elementFromPoint.
#include "html/geometry.h"

#include "html/document.h"
#include "html/parser.h"
#include "html/layout.h"
#include "html/style.h"

namespace html {

namespace {

// What getBoundingClientRect and getClientRects answer: a rectangle in client coordinates.
class ClientRect : public DispatchObject {
 public:
  // The rectangle is copied in, so the object is a snapshot: a later scroll or layout leaves the
  // numbers script already holds unchanged.
  explicit ClientRect(const RECT& r) : rect_(r) {}

 protected:
  const MemberSet& Members() const override {
    // Built on the first call and shared by all instances. A name added here needs its own case in
    // Member, or reading it ends in DISP_E_MEMBERNOTFOUND.
    static const MemberSet members = [] {
      MemberSet set;
      for (const char* name : {"left", "top", "right", "bottom", "width", "height"}) set.Add(name, false);
      return set;
    }();
    return members;
  }
  HRESULT Member(DISPID id, WORD flags, const Args&, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    // A write to any member is accepted and dropped before the id is looked at, so an assignment
    // from script neither fails nor changes the rectangle.
    if (flags & DISPATCH_PROPERTYPUT) return S_OK;
    switch (MemberHash(id)) {
      case H("left"):
        return SetLong(result, rect_.left);
      case H("top"):
        return SetLong(result, rect_.top);
      case H("right"):
        return SetLong(result, rect_.right);
      case H("bottom"):
        return SetLong(result, rect_.bottom);
      case H("width"):
        return SetLong(result, rect_.right - rect_.left);
      case H("height"):
        return SetLong(result, rect_.bottom - rect_.top);
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  RECT rect_;
};

// An empty computed value counts as not positioned, the same as "static"; any other value makes
// the element a candidate in OffsetParent's walk.
bool Positioned(Element* e) {
  Text p = ComputedValue(e, u"position");
  return !p.empty() && p != u"static";
}

}  // namespace

// Walks up from the parent to the nearest ancestor that offsets are measured from. Null when the
// element has no document, is the viewport's element or has no boxes in the layout; GeometryMember
// must therefore allow for null.
Element* OffsetParent(Element* element) {
  Document* d = element->document();
  if (!d || IsViewportElement(element)) return nullptr;
  ElementBoxes boxes;
  if (!d->layout().Boxes(element, &boxes)) return nullptr;
  const bool fixed = ComputedValue(element, u"position") == u"fixed";
  for (Element* p = element->parentElement(); p; p = p->parentElement()) {
    if (p->Is(u"BODY")) return p;
    // For a fixed element, positioned ancestors and table parts are passed over, so only a BODY
    // can end the walk early.
    if (fixed) continue;
    if (Positioned(p) || p->Is(u"TD") || p->Is(u"TH") || p->Is(u"TABLE")) return p;
  }
  return d->body();
}

// Answers one member by the hash of its name. Except for scrollLeft and scrollTop, a put on a
// measurement succeeds without effect.
HRESULT GeometryMember(Element* element, uint32_t member, bool put, const Args& args, VARIANT* result) {
  Document* d = element->document();
  // Outside a document there is no layout to ask, so this must come before d->layout(): objects
  // read as null and scrollIntoView does nothing.
  if (!d || !element->connected()) {
    switch (member) {
      case H("offsetParent"):
      case H("getBoundingClientRect"):
        return SetNull(result);
      case H("scrollIntoView"):
        return S_OK;
      default:
        return put ? S_OK : SetLong(result, 0);
    }
  }
  Layout& layout = d->layout();
  ElementBoxes boxes;
  // Fills `boxes`, which `b` and `p` refer to. The cases below test `shown` before they use either
  // rectangle.
  const bool shown = layout.Boxes(element, &boxes);
  const RECT& b = boxes.border;
  const RECT& p = boxes.padding;
  switch (member) {
    case H("offsetParent"): {
      Element* parent = OffsetParent(element);
      return SetDispatch(result, parent ? parent->dispatch() : nullptr);
    }
    case H("offsetLeft"):
    case H("offsetTop"): {
      // The body's own offsets are 0: what it holds already counts from the document's origin
      // (below), so a sum up the offset parents would take the body's margin twice.
      if (put || !shown || element->Is(u"BODY")) return put ? S_OK : SetLong(result, 0);
      LONG x = b.left, y = b.top;
      Element* parent = OffsetParent(element);
      ElementBoxes pb;
      // Offsets run from the parent's padding edge to the element's border edge: a border left of
      // 150 in a parent whose padding starts at 100 gives 50. With BODY or no parent, the document
      // coordinates stay as they are.
      if (parent && !parent->Is(u"BODY") && layout.Boxes(parent, &pb)) {
        x -= pb.padding.left;
        y -= pb.padding.top;
      }
      // Offsets are those of the unscrolled layout: the boxes scrolled between the element and
      // its offset parent (that one included) moved it, not its offset parent.
      for (Element* a = element->parentElement(); a; a = a->parentElement()) {
        const POINT s = layout.ElementScroll(a);
        x += s.x;
        y += s.y;
        // Tested after adding, so the parent's own scroll counts: if it is scrolled 30 to the
        // right, the 50 above becomes 80. With no parent the sum runs to the root.
        if (a == parent) break;
      }
      return SetLong(result, member == H("offsetLeft") ? x : y);
    }
    case H("offsetWidth"):
      return put ? S_OK : SetLong(result, shown ? b.right - b.left : 0);
    case H("offsetHeight"):
      return put ? S_OK : SetLong(result, shown ? b.bottom - b.top : 0);
    case H("clientWidth"):
    case H("clientHeight"): {
      if (put) return S_OK;
      const bool width = member == H("clientWidth");
      // Comes before the `shown` test because the answer is the viewport's size, whatever boxes
      // the element has.
      if (IsViewportElement(element)) {
        SIZE v = layout.Viewport();
        return SetLong(result, width ? v.cx : v.cy);
      }
      if (!shown || boxes.inlineBox) return SetLong(result, 0);
      // Scroll bars take their room from the padding box.
      return SetLong(result, width ? p.right - p.left - boxes.scrollBars.cx : p.bottom - p.top - boxes.scrollBars.cy);
    }
    case H("clientLeft"):
      // The distance between the border and padding edges is the left border's width: edges at 10
      // and 13 give 3.
      return put ? S_OK : SetLong(result, shown && !boxes.inlineBox ? p.left - b.left : 0);
    case H("clientTop"):
      return put ? S_OK : SetLong(result, shown && !boxes.inlineBox ? p.top - b.top : 0);
    case H("scrollWidth"):
    case H("scrollHeight"): {
      if (put) return S_OK;
      SIZE s = IsViewportElement(element) ? layout.DocumentSize() : layout.ScrollSize(element);
      return SetLong(result, member == H("scrollWidth") ? s.cx : s.cy);
    }
    case H("scrollLeft"):
    case H("scrollTop"): {
      POINT s = IsViewportElement(element) ? layout.ViewportScroll() : layout.ElementScroll(element);
      if (!put) return SetLong(result, member == H("scrollLeft") ? s.x : s.y);
      const LONG v = ArgLong(args[0]);
      // The setter takes both axes, so the one not being written is passed back at its current
      // position.
      if (member == H("scrollLeft")) layout.SetElementScroll(element, v, s.y);
      else layout.SetElementScroll(element, s.x, v);
      return S_OK;
    }
    case H("getBoundingClientRect"): {
      RECT r{};
      if (shown) {
        POINT s = layout.ViewportScroll();
        // Boxes are in document coordinates; taking off the viewport's scroll makes them client
        // ones. A top of 500 on a page scrolled by 200 gives 300. An element without boxes keeps
        // the all-zero rectangle.
        r = RECT{b.left - s.x, b.top - s.y, b.right - s.x, b.bottom - s.y};
      }
      auto rect = Ref<DispatchObject>::Adopt(new ClientRect(r));
      return SetDispatch(result, rect->dispatch());
    }
    case H("scrollIntoView"):
      // A missing argument counts as true.
      layout.ScrollIntoView(element, !args.has(0) || ArgBool(args[0]));
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace html
