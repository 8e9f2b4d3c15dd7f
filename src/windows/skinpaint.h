// The skin painter: one routine draws a whole skin (frame colours, the layers the current state
// and the window's situation show, state and brand images, the label and the overlay) into a device
// context for an area. Window backgrounds, child windows, the browser host, skinned headers and
// check boxes all paint through it. Layer pieces are prepared once per area size (paint/skinrender)
// and everything runs under the skin's cache lock, which is re-entrant.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>

#include "paint/skin.h"
#include "paint/textout.h"

// Draws the skin into {0, 0, width, height} moved by the offset (the DC's viewport origin is moved
// for the call and put back). `update` limits the layer drawing (the area when null). 1 when a
// layer was painted or the skin has none; 0 when nothing was painted or the layers could not be
// prepared. The focus and disabled bits of a skin without those state sets are folded into its
// state flags here (focus paints as "over", disabled as "normal" at 60/255 opacity).
BOOL ZELSkinPaint(ZELBASESKIN* skin, HDC dc, const RECT* update, int offsetX, int offsetY, int width, int height);

// Prepares the layers for the area's size unless they are prepared for it already: areas wider
// than 1000 or higher than 200 pixels build one strip per layer, smaller ones per-frame pieces.
// Whether the skin is prepared for the area afterwards (0 without an area).
BOOL ZELSkinPrepare(const RECT* area, ZELBASESKIN* skin, HDC dc);
// The strip preparation of every layer, recording the size. 1.
BOOL ZELSkinPrepareLayersLarge(ZELBASESKIN* skin, const RECT* area, HDC dc);

// Fills the area less the "frame.work" margins (negative margins count from the opposite edge) with
// the frame's back colour. 0 for a skin without a frame section, else 1 (also when nothing was left
// to fill).
BOOL ZELSkinFillWorkArea(ZELBASESKIN* skin, const RECT* area, HDC dc);

// Draws the label text in the rectangle with the font (a font without a face: the system font,
// 12 px, weight 400, centred) through the blend descriptor, which carries the target DC and the
// opacity. The text layer's style for the frame may put its own text before it. 0 when the font's
// alignment hides the text, else 1.
BOOL ZELSkinDrawLabelText(const SkinFont* font, RECT rect, ZELBASESKIN* skin, const char* text, DWORD color, int layer,
                          int frame, const ZELTextOutContext* blend);
