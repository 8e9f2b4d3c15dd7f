// The focus of a page and its frames. Each document has an active element; a page's focus is its
// top document's active element, followed through each frame element there into the active
// element of the frame's document. An element inside a frame that takes the focus makes each frame
// element around it the active element of the document holding it, so the keys reach it.
#pragma once

#include "html/dom.h"

namespace html {

class Document;

// Whether the element is of a kind that takes the focus (a form control, a link, or one with a
// tab index), and is not disabled.
bool Focusable(const Element* element);
// The document a FRAME or IFRAME element shows (null: none, or another element).
Document* FrameDocument(const Element* element);
// Whether the element may take the focus as it stands: rendered (no display:none on it or above
// it, nor on a frame element around its document), visible (visibility neither hidden nor
// collapse, nor on a frame element around it) and not disabled.
bool CanTakeFocus(Element* element);
// The focused element of the page whose top document is `top` (null: none). A frame element
// whose document has no active element is the focused element itself.
Element* FocusedElement(Document* top);
// Moves the focus of the page whose top document is `top` to `element` (in that page, or null:
// the page keeps none): each document on the way from the top to it gets its part of the chain as
// its active element, documents left off the chain lose theirs; then blur at the element that had
// it and, with `focusEvent`, focus at the new one. Nothing happens when it has the focus already.
void MoveFocus(Document* top, Element* element, bool focusEvent);

}  // namespace html
