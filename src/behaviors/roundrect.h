// The round-rectangle panel: a rounded rectangle with its own line and fill colours, optional
// header and footer bands, an optional label set into its top line, up to 64 straight lines and up
// to 64 rectangles cut out of the painting, all configured by "RoundRect..." attributes (or style
// values of the same names).
#pragma once

#include <platform/gdi.h>

#include "behaviors/behavior.h"

// Reads the panel's settings into the record while the behavior's refresh is pending. 1.
BOOL ReadRoundRectAttributes(ZELRoundRectRecord* record, IHTMLElement* element);
// Reads the settings and paints the panel with the behavior's drawing rectangle (element
// coordinates), the label over the gap it leaves in the outline.
void PaintRoundRect(ZELRoundRectRecord* record, IHTMLElement* element, HDC dc);
