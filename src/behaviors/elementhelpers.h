// Small services of the behaviors and of the windows that show their pictures: element attributes
// read as numbers and texts, a check box's state mirrored into its skin, taking the focus and wide
// texts.
//
// Elements are the HTML engine's (html/mshtml.h); skins are the painting library's records. Helpers
// given a null element or window answer 0 or null and change nothing. Heap texts come from the
// process heap (base/heap.h) and are freed with HeapFreeExt.
#pragma once

#include <platform/gdi.h>
#include <platform/windowing.h>

#include "browser/basecontainer.h"
#include "html/mshtml.h"
#include "paint/skin.h"

// The attribute as an integer (getAttribute with flag 1, coerced); `found` tells whether the
// element has it. Without it, `fallback` (0 for a null element). `found` may be null.
LONG GetElementAttributeInt(IHTMLElement* element, LONG fallback, BOOL* found, const WCHAR* name);
// The attribute as a new ANSI heap text (getAttribute with flag 2); null when the element has no
// such attribute. `found` may be null.
char* GetElementAttributeText(BOOL* found, IHTMLElement* element, const WCHAR* name);

// A text cached behind `cursor`: an empty cursor first takes a heap copy of `fallback`. Without
// `out`, answers the cached text (still owned by the cursor). With `out`, the cached text is copied
// into it (cut to `outSize` bytes with its NUL; "" when there is none), the cursor is freed and
// emptied, and `out` is answered.
char* TakeCachedText(const char* fallback, char** cursor, char* out, size_t outSize);

// The `checked` of the element's input: stored as the skin's checked mark (the visibility of its
// second layer, which the radio painter reads). Answers whether it is checked; FALSE for an element
// that is no input.
BOOL ZELReadCheckedState(IHTMLElement* element, ZELBASESKIN* skin);
// The same reading, shown as the skin's named state: "selected" when checked, "default" otherwise.
BOOL ZELSkinStateFromChecked(IHTMLElement* element, ZELBASESKIN* skin);
// Focuses the element unless its "unselectable" (attribute, else computed style) is "on" in any
// case. TRUE when the focus call succeeded.
BOOL ZELElementTakeFocus(IHTMLElement* element);

// Replaces every `character` of the text by `replacement`, or removes it (the rest moving up) when
// the replacement is 0. Answers the text.
WCHAR* WideStrRemoveChar(WCHAR character, WCHAR replacement, WCHAR* text);
// A wide text formatted as the platform's wide printf does (%s a wide text, %S a narrow one) into
// a new zeroed heap block with room for `extra` more characters.
WCHAR* WideFormatAlloc(size_t extra, const WCHAR* format, ...);
