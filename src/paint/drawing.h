// Drawing helpers that painters of windows, skins, menus and behaviors share: placement codes (the
// keywords skins and style properties name them by), rectangle arithmetic with margins, memory
// device contexts and bitmaps, alpha-aware brushes and pens, GDI+ fills and round rectangles.
// Colours handed to these helpers are 0xAARRGGBB.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/imagerecords.h"

struct ZELBASESKIN;
struct SkinImage;
struct SkinCacheSize;

// Placement codes. 0 means at the given position.
inline constexpr DWORD ZELPLACE_HIDDEN = 0xFFFFFFFF;
inline constexpr DWORD ZELPLACE_VERTICAL = 0x80100000;
inline constexpr DWORD ZELPLACE_HORIZONTAL = 0x80200000;
inline constexpr DWORD ZELPLACE_TILED = 0x80300000;
inline constexpr DWORD ZELPLACE_STRETCHED = 0x80500000;
inline constexpr DWORD ZELPLACE_LEFTRIGHT = 0x80600000;
inline constexpr DWORD ZELPLACE_LEFTTOP = 0x80700000;
inline constexpr DWORD ZELPLACE_LEFTBOTTOM = 0x80800000;
inline constexpr DWORD ZELPLACE_LEFTCENTER = 0x80900000;
inline constexpr DWORD ZELPLACE_LEFT = 0x80A00000;
inline constexpr DWORD ZELPLACE_RIGHTLEFT = 0x80B00000;
inline constexpr DWORD ZELPLACE_RIGHTTOP = 0x80C00000;
inline constexpr DWORD ZELPLACE_RIGHTBOTTOM = 0x80D00000;
inline constexpr DWORD ZELPLACE_RIGHTCENTER = 0x80E00000;
inline constexpr DWORD ZELPLACE_RIGHT = 0x80F00000;
inline constexpr DWORD ZELPLACE_TOPLEFT = 0x81000000;
inline constexpr DWORD ZELPLACE_TOPRIGHT = 0x81100000;
inline constexpr DWORD ZELPLACE_TOPBOTTOM = 0x81200000;
inline constexpr DWORD ZELPLACE_TOPCENTER = 0x81300000;
inline constexpr DWORD ZELPLACE_TOP = 0x81400000;
inline constexpr DWORD ZELPLACE_BOTTOMLEFT = 0x81500000;
inline constexpr DWORD ZELPLACE_BOTTOMRIGHT = 0x81600000;
inline constexpr DWORD ZELPLACE_BOTTOMTOP = 0x81700000;
inline constexpr DWORD ZELPLACE_BOTTOMCENTER = 0x81800000;
inline constexpr DWORD ZELPLACE_BOTTOM = 0x81900000;
inline constexpr DWORD ZELPLACE_CENTERLEFT = 0x81A00000;
inline constexpr DWORD ZELPLACE_CENTERRIGHT = 0x81B00000;
inline constexpr DWORD ZELPLACE_CENTERTOP = 0x81C00000;
inline constexpr DWORD ZELPLACE_CENTERBOTTOM = 0x81D00000;
inline constexpr DWORD ZELPLACE_CENTER = 0x81E00000;

// The code of a placement keyword (exact, case-sensitive); the default for any other word.
DWORD ParseImagePlacement(DWORD defaultCode, const char* text);
// Replaces the area by a box of width x height placed in it by the placement code; codes without a
// rule of their own place it at the offset point (a negative coordinate counts from the far edge),
// or leave an empty box at the area's top left without one. 1.
BOOL AlignRectInArea(LONG height, LONG width, RECT* area, const POINT* offset, DWORD code);
// The alignment word of the markup drawer for a placement code (0x10 plus the sides in the high word).
DWORD AlignmentToTextFlags(DWORD code);
// The rectangle of a loaded skin image in a target of the given size: its area read as margins,
// the image placed there by its alignment (unless stretched), moved by its offsets. 0 when the
// image is not loaded, hidden, has a negative index or no size.
BOOL SKINGetImageRect(LONG height, LONG width, const SkinImage* image, RECT* rect);

// Margins {left, top, right, bottom}; a negative left (top) counts from the right (bottom) edge.
// Right and bottom never pass the new left and top. 1.
BOOL DeflateRectByMargins(RECT* rect, const RECT* margins);
// {x, y, width, height} relative to an area: 0 takes the area's edge, a negative value counts from
// it. 1.
BOOL RectFromLayout(const RECT* area, const RECT* layout, RECT* out);
// The rectangle less the client margins of the skin's first layer and the label's height.
void SKINGetClientRect(RECT* rect, ZELBASESKIN* skin);
// The frame number limited to the layer's frames (0 .. frame count - 1).
WORD SKINClampFrameIndex(int layer, ZELBASESKIN* skin, int frame);
BOOL SKINSetCacheSize(const RECT* rect, SkinCacheSize* size);
// 0 .. 2 replace the state index; SKINSTATE_DISABLED, SKINSTATE_FOCUS and 0x40000000 are set or
// cleared. The old flags.
DWORD SKINSetFlags(DWORD value, ZELBASESKIN* skin, BOOL on);
// Left plus right client margin of the current state's text layer.
LONG SKINGetTextLayerMargins(ZELBASESKIN* skin);

// The device context of a painting message (WM_PAINT, WM_NCPAINT, WM_PRINT, WM_PRINTCLIENT,
// WM_ERASEBKGND) and the rectangle to paint; null for other messages.
HDC BeginPaintExt(UINT message, HWND window, RECT* rect, WPARAM wParam, LPARAM lParam, PAINTSTRUCT* paint);
// The dialog procedure of the blank dialog: painting messages are opened and closed without drawing
// (TRUE); every other message is left to the dialog manager (FALSE).
INT_PTR CALLBACK BlankDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// A memory DC with a bitmap like the template (else compatible, width x height), the copy
// rectangle of the source copied in. Null, with nothing left behind, on failure.
HDC CreateMemoryDC(HDC source, const RECT* copy, MemoryDCRecord* record, int width, int height, HBITMAP templ);
// Draws the record's bitmap onto its source rectangle of the target (alpha-blended when 32-bit),
// restores and deletes the DC. The bitmap when kept (the caller owns it), else 0.
HBITMAP MemoryDCEnd(MemoryDCRecord* record, HDC target, BOOL keep);
HBITMAP CreateCompatibleBitmapExt(int height, HDC dc, int width);
HBITMAP CreateBitmapLikeTemplate(int height, HDC dc, HBITMAP templ, int width);
// A 32-bit bottom-up DIB section; its bits when asked.
HBITMAP CreateDIBSection32(HDC dc, int width, int height, void** bits = nullptr);
// A zeroed LocalAlloc block with the bitmap's header and room for its colour table.
BITMAPINFO* BitmapInfoFromBitmap(HBITMAP bitmap);
// A copy that stays a DIB section when the source is one; null for a null or unreadable bitmap.
HBITMAP CopyBitmapExt(HBITMAP bitmap);
void BitmapRecordInit(HBITMAP bitmap, ZELBitmap* record);
HBITMAP BitmapRecordCopyBitmap(const ZELBitmap* record);
// Whether the bitmap is a 32-bit DIB section; its description when asked.
BOOL IsDIB32(HANDLE bitmap, DIBSECTION* section = nullptr);

// Colour 0 changes nothing; the colour is returned.
DWORD SetBkColorExt(DWORD color, HDC dc);
DWORD SetTextColorExt(DWORD color, HDC dc);
// Colour 0: the null brush. Alpha 0 on a DC without a 32-bit DIB: a solid brush. Otherwise a 1 x 1
// pattern brush of the premultiplied colour.
HBRUSH CreateAlphaBrush(HDC dc, DWORD color);
// A solid pen of the colour (alpha dropped) when both are non-zero, else a null pen.
HPEN CreatePenExt(DWORD color, int width);

// GDI+ fills in pixels over x, y, width, height. Colour 2 = 0: colour 1 solid (never a gradient).
// Otherwise a linear gradient from colour 1 to colour 2 at the angle (degrees); angle 0 with flag
// bit 0 mirrors it (colour 1, colour 2 at the middle, colour 1). Both answer 1.
int ZELGdipFillRect(HDC dc, int x, int y, int width, int height, DWORD color1, DWORD color2, float angle, DWORD flags);
int ZELGdipFillGradient(HDC dc, int x, int y, int width, int height, DWORD color1, DWORD color2, float angle,
                        DWORD flags);
int ZELGdipFillRectangle(const RECT* rect, HDC dc, DWORD color);

// A colour record of a round rectangle: callers pass kind 1 (solid); only the colour is read.
struct ZELColorRecord {
  LONG kind = 1;
  DWORD color = 0;
  DWORD extra[3] = {0, 0, 0};
};
inline constexpr DWORD ROUNDRECT_REGION = 1;
inline constexpr DWORD ROUNDRECT_INSET = 2;
inline constexpr DWORD ROUNDRECT_NOANTIALIAS = 4;
inline constexpr DWORD ROUNDRECT_DEFAULTINTERPOLATION = 8;
struct ZELRoundRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int corners[4] = {0, 0, 0, 0};  // top-left, top-right, bottom-right, bottom-left (arc diameters)
  int borderWidth = 0;
  ZELColorRecord border;  // colour 0: the fill colour
  ZELColorRecord fill;
  DWORD flags = 0;
};
// Draws the round rectangle, or in region mode returns its region (the caller owns it).
HRGN DrawRoundRectGdip(const ZELRoundRect* request, HDC dc, int height);
// Draws the layer's plain rectangles inside the area. 1.
BOOL SKINDrawLayerRectangles(const RECT* area, ZELBASESKIN* skin, HDC dc, int layer);
