// Snapping: an element names an anchor element in its "Snap" attribute and is kept placed (and,
// unless told otherwise, sized) over the anchor's client area. The anchor carries one snap
// behavior, found again through the anchor's attribute kSnapAttribute, which holds the snap
// behavior's id from the id table (never its address): a value that names no live snap behavior of
// that anchor counts as absent.
#pragma once

#include <platform/types.h>

#include "behaviors/behavior.h"

inline constexpr WCHAR kSnapAttribute[] = u"ZELSnap_68FBF4A0-C9B2-4E88-A176-0EA40E997EDB";

// Reads "Snap", "SnapParent", "SnapPadding" (of the anchor), "SnapExpand", "SnapNoSize" and
// "SnapPosition", links the behavior with the anchor's snap behavior and places the element. A
// "Snap" that names no element changes nothing. 1.
BOOL ReadSnapAttributes(ZELBehavior* behavior, IHTMLElement* element);
// The anchor's snap behavior with one reference added, attached first when the anchor has none;
// null when none could be attached.
ZELBehavior* GetOrAttachSnapBehavior(ZELBehavior* behavior, IHTMLElement* anchor);
// Writes the linked element's style position (and size) from the anchor's client area and the
// snap settings. FALSE when the snap behavior carries no live link.
BOOL ApplySnapPosition(ZELBehavior* snap, IHTMLElement* anchor);
// Whether the behavior's element may snap to an anchor: every kind but the snap behavior itself
// and the kinds without a look (dummy, form, base).
BOOL ZELBehaviorSnaps(const ZELBehavior* behavior);
// Content ready of a snap behavior: the attaching call above learns which behavior it made.
void ZELSnapContentReady(ZELBehavior* snap);
