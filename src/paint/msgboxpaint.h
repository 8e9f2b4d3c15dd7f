// The skin-layer painters a message box's layout calls for each layer of its skin: one animation
// frame of a static or mesh layer from the layer's cached frames, and a layer from its cache strip.
// Both read the cached bitmaps under the skin's cache lock, so a cache rebuild on another thread
// never swaps them mid-paint.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>

#include "paint/skin.h"
#include "paint/skinhelpers.h"

// Paints frame `frame` (clamped to the cached frames) of the layer into {x, y, width, height},
// limited to `clip`. With `layerIndex` >= 0 a static layer goes to its own rectangle in that area.
// A mesh layer draws its four edge pieces (each only when present) and fills its centre. 0 when
// the layer has no cached frames, else 1.
int SKINDrawLayerFrame(ZELBASESKIN* skin, const RECT* clip, int layerIndex, UINT frame, LONG x, LONG y, LONG width,
                       LONG height, const SkinDrawing* target);
// Paints the layer's current frame from its cache strip into the layer's rectangle (the area when
// `layerIndex` < 0) limited to `clip`. 0 when the strip is missing, the area is clipped away or the
// layer is neither static nor mesh; else what SKINDrawImagePart answers.
int SKINDrawLayerCache(int layerIndex, ZELBASESKIN* skin, const RECT* clip, LONG x, LONG y, LONG width, LONG height,
                       const SkinDrawing* target);
