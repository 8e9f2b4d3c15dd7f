// The plain drawing attributes of every painting behavior (painting on or off, the placeholder
// text, the badge) and the text behavior's look from the element's ordinary CSS properties. Values
// are looked up as the "-zel-" properties are: the attribute first, the computed style second.
#pragma once

#include "behaviors/behavior.h"
#include "html/mshtml.h"

// Reads the drawing attributes once (until painting is enabled again); answers 1.
BOOL ReadDrawingAttributes(ZELBehavior* behavior, IHTMLElement* element);
// ReadDrawingAttributes, the behavior's state into its skin, `stylesCached` = 1.
void BeginPropertyRead(ZELBehavior* behavior, IHTMLElement* element);
// The text kind's font, colour, paddings, prefix, suffix and ZELTextOut flags; answers 1.
BOOL ReadTextStyle(ZELTextRecord* record, IHTMLElement* element);
