// Painting of the element behaviors: the HTML engine calls each behavior's painter (Draw) with a
// device context of the window surface and the element's bounds, and each kind paints itself from
// its skin, its "-zel" properties or its attributes. Also the painter's answers to the engine (its
// flags, z-order and expand area, its hit test, its resize and move notices) and the few drawing
// helpers only painting uses.
//
// Everything here runs on the UI thread of the element's browser window.
#pragma once

#include <platform/gdi.h>
#include <platform/windowing.h>

#include "behaviors/behavior.h"
#include "paint/motion.h"

// Whether the point (relative to the element) hits the behavior: 0 without an element or with the
// flag "HITDisabled" set, the skin's layer hit test with a skin that has layers, else 1.
BOOL BehaviorHitTest(ZELBehavior* behavior, LONG x, LONG y);

// Paints the part of the top window's skin that lies behind `rect` of the child window `window`
// (`offset`, when given, moves the child's place first). 1; 0 when the top window has no record.
BOOL DrawWindowSkinBackground(const RECT* rect, HDC dc, HWND window, HWND topWindow, const POINT* offset);

// The DC's clip region as a new region, or null when the DC has no clip region; RestoreClipRegion
// selects it back (null: no clip region) and deletes it.
HRGN SaveClipRegion(HDC dc);
void RestoreClipRegion(HDC dc, HRGN region);

// The background colour painter: a two-colour gradient (vertical or horizontal), else a round
// rectangle filled with the first colour when a corner is set, else a plain fill.
void PaintBkColor(ZELBkColorRecord* record, HDC dc, const RECT* rect);

// Runs the painter of the behavior's kind on the DC (origin already at the element when the kind
// paints in its own coordinates) with the drawing rectangle.
void ZELBehaviorPaintKind(ZELBehavior* behavior, IHTMLElement* element, HDC dc);

// Removes a rectangle given in the DC's logical coordinates from its clip region.
void ExcludeLogicalRect(HDC dc, const RECT* rect);

// An element's settings for the animation reader: its attribute of the name, else its computed
// style of the same name.
class ZELElementAttributeSource final : public ZELAttributeSource {
 public:
  explicit ZELElementAttributeSource(IHTMLElement* element) : element_(element) {}
  bool Get(const char* name, std::string* value) const override;

 private:
  IHTMLElement* element_;
};
