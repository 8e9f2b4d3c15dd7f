// Putting skin images on a device context: plain and stretched copies, alpha blending of
// premultiplied pixels, the one-time preparation of an image with its colour effect, icons and
// memory DCs; the backgrounds of skinned controls; the control state word; small rectangle helpers.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/imagerecords.h"
#include "paint/skin.h"

// What painters need of the floors above: a window's skin, whether it has a base container, and
// the override cursor fields of the menu record a menu window carries. The window code fills the
// table at start-up; without it a window has no skin, and an empty menu slot means no window
// carries a menu record.
struct ZELPaintWindowServices {
  BOOL (*getWindowSkin)(HWND window, ZELSkinPtr* skin);
  BOOL (*hasBaseContainer)(HWND window);
  BOOL (*getMenuOverrideCursor)(HWND window, HCURSOR** cursor, LONG** count);
};
void ZELSetPaintWindowServices(const ZELPaintWindowServices* services);
BOOL ZELGetWindowSkin(HWND window, ZELSkinPtr* skin);
// The override cursor and count of the valid menu record ("VMENUWINDOW") of the window; FALSE
// when it has none.
BOOL ZELGetMenuOverrideCursor(HWND window, HCURSOR** cursor, LONG** count);

// Drawing flag of SKINDrawImagePart: the given alpha applies.
inline constexpr DWORD SKINDRAW_ALPHA = 2;

LRESULT SendEraseBackground(HWND window, HDC dc);
BOOL PaintParentBackground(HWND child, int x, int y, HWND parent, HDC dc);
// Low word 2 pressed ("CLICKED"/"PUSHED"), 1 under the cursor, 0; SKINSTATE_FOCUS, SKINSTATE_DISABLED.
DWORD GetControlStateFlags(HWND window);

BOOL PtInRectInclusive(const RECT* rect, LONG x, LONG y);
BOOL CenterRect(RECT* rect, const RECT* outer);
BOOL IsBoundsEmpty(LONG x, LONG y, LONG width, LONG height);

// The window's skin layer background (its client area or mesh centre, in the state's back colour),
// else the parent's background.
BOOL SKINPaintControlBackground(HWND window, HDC dc, const RECT* rect);
BOOL SKINFillLayerBackground(const RECT* rect, ZELBASESKIN* skin, HDC dc, int layer, DWORD state);

// Copies (stretches) part of an image; a negative source size takes the smaller of target and image.
BOOL SKINDrawBitmap(HDC dc, int sourceX, int sourceY, int sourceWidth, ZELBitmap* image, int sourceHeight,
                    const RECT* target);
// Blends part of a 32-bit image (prepared once) or copies another bitmap.
BOOL SKINDrawImagePart(const RECT* target, int sourceHeight, int sourceX, int sourceY, int sourceWidth, DWORD flags,
                       BYTE alpha, HDC dc, ZELBitmap* image);
// Premultiplies the image's pixels once, applying its colour effect on the way. 0 for an image
// without pixel bits.
BOOL ZELBitmapPrepare(HBITMAP destination, int width, int height, int sourceX, int sourceY, ZELBitmap* image,
                      const SkinEffect* effect);
BOOL SKINDrawIcon(HDC dc, HICON icon, int x, int y, int width, int height);
