// The focus of a page and its frames (see focus.h).
#include "html/focus.h"

#include <algorithm>
#include <vector>

#include "html/document.h"
#include "html/events.h"
#include "html/form_controls.h"
#include "html/layout.h"
#include "html/style.h"
#include "html/window.h"

namespace html {

bool Focusable(const Element* e) {
  if (e->GetAttribute(u"disabled")) return false;
  if (e->Is(u"INPUT")) {
    const Text* type = e->GetAttribute(u"type");
    return !type || !EqualNoCase(*type, u"hidden");
  }
  if (e->Is(u"SELECT") || e->Is(u"TEXTAREA") || e->Is(u"BUTTON")) return true;
  if (e->Is(u"A") && e->GetAttribute(u"href")) return true;
  return e->GetAttribute(u"tabindex") != nullptr;
}

Document* FrameDocument(const Element* e) {
  if (!e || !(e->Is(u"IFRAME") || e->Is(u"FRAME")) || !e->contentWindow || e->contentWindow->closed()) return nullptr;
  return e->contentWindow->document();
}

bool CanTakeFocus(Element* element) {
  if (!element || element->GetAttribute(u"disabled")) return false;
  // The element in its document, then the frame element showing that document, up to the top.
  for (Element* e = element; e;) {
    Document* d = e->document();
    ElementBoxes boxes;
    if (!d || !d->layout().Boxes(e, &boxes)) return false;
    const Text visibility = ComputedValue(e, u"visibility");
    if (visibility == u"hidden" || visibility == u"collapse") return false;
    Window* w = d->window();
    e = w ? w->frameElement() : nullptr;
  }
  return true;
}

Element* FocusedElement(Document* top) {
  Element* e = top ? top->activeElement() : nullptr;
  for (Document* inner = FrameDocument(e); inner && inner->activeElement(); inner = FrameDocument(e))
    e = inner->activeElement();
  return e;
}

void MoveFocus(Document* top, Element* element, bool focusEvent) {
  if (!top) return;
  Ref<Element> old(FocusedElement(top));
  if (old.get() == element) return;
  Ref<Element> keep(element);
  // The new chain: the element, then each frame element around it, up to the top document.
  std::vector<Element*> chain;
  for (Element* e = element; e && e->document();) {
    chain.push_back(e);
    if (e->document() == top) break;
    Window* w = e->document()->window();
    e = w ? w->frameElement() : nullptr;
  }
  if (element && (chain.empty() || chain.back()->document() != top)) return;  // not of this page
  struct Change {
    Ref<Document> document;
    Ref<Element> before;
    Ref<Element> after;
  };
  std::vector<Change> changes;
  // Documents of the old chain that the new one leaves out lose their active element; those on
  // the new one take theirs.
  for (Element* e = top->activeElement(); e && e->document();) {
    Document* d = e->document();
    if (std::none_of(chain.begin(), chain.end(), [d](Element* c) { return c->document() == d; }))
      changes.push_back({Ref<Document>(d), Ref<Element>(e), Ref<Element>()});
    Document* inner = FrameDocument(e);
    e = inner ? inner->activeElement() : nullptr;
  }
  for (Element* e : chain)
    if (e->document()->activeElement() != e)
      changes.push_back({Ref<Document>(e->document()), Ref<Element>(e->document()->activeElement()), Ref<Element>(e)});
  for (const Change& c : changes) c.document->SetActiveElement(c.after.get());
  // Each side restyles in its own document (a frame's element in the frame's).
  for (const Change& c : changes) FocusMoved(c.document.get(), c.before.get(), c.after.get());
  if (old) {
    ControlBlur(old.get());
    FireEvent(old.get(), u"blur", nullptr, false);
  }
  if (element) {
    ControlFocus(element);
    if (focusEvent) FireEvent(element, u"focus", nullptr, false);
  }
}

}  // namespace html
