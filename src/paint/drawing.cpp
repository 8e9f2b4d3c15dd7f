/*
 * Works out where the parts of a skin go and draws them on a device context through GDI and GDI+.
 * Placement words become codes, codes and margins become rectangles, and the drawing routines take
 * those rectangles, as SKINDrawLayerRectangles does from a layer's list down to DrawRoundRectGdip.
 * Colours are 0xAARRGGBB numbers, and 32-bit DIB sections are blended as premultiplied pictures.
 * Off-screen painting comes as a pair: CreateMemoryDC fills a record, and MemoryDCEnd copies the
 * picture back and gives up what the record holds. Round rectangles that are not regions try a
 * per-thread cache first and are drawn directly when it declines.
 */
#include "paint/drawing.h"

#include <platform/gdiplus.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "base/heap.h"
#include "base/timers.h"
#include "paint/paint_internal.h"
#include "paint/skin.h"

namespace {

struct Keyword {
  const char* word;
  DWORD code;
};
// Words are compared whole, so the order of the rows does not matter: "top" cannot catch
// "topleft".
constexpr Keyword kPlacements[] = {
    {"hidden", ZELPLACE_HIDDEN},
    {"vertical", ZELPLACE_VERTICAL},
    {"horizontal", ZELPLACE_HORIZONTAL},
    {"tiled", ZELPLACE_TILED},
    {"stretched", ZELPLACE_STRETCHED},
    {"left", ZELPLACE_LEFT},
    {"leftright", ZELPLACE_LEFTRIGHT},
    {"lefttop", ZELPLACE_LEFTTOP},
    {"leftbottom", ZELPLACE_LEFTBOTTOM},
    {"leftcenter", ZELPLACE_LEFTCENTER},
    {"top", ZELPLACE_TOP},
    {"topleft", ZELPLACE_TOPLEFT},
    {"topright", ZELPLACE_TOPRIGHT},
    {"topbottom", ZELPLACE_TOPBOTTOM},
    {"topcenter", ZELPLACE_TOPCENTER},
    {"centerleft", ZELPLACE_CENTERLEFT},
    {"centerright", ZELPLACE_CENTERRIGHT},
    {"centertop", ZELPLACE_CENTERTOP},
    {"center", ZELPLACE_CENTER},
    {"centerbottom", ZELPLACE_CENTERBOTTOM},
    {"right", ZELPLACE_RIGHT},
    {"rightleft", ZELPLACE_RIGHTLEFT},
    {"righttop", ZELPLACE_RIGHTTOP},
    {"rightcenter", ZELPLACE_RIGHTCENTER},
    {"rightbottom", ZELPLACE_RIGHTBOTTOM},
    {"bottom", ZELPLACE_BOTTOM},
    {"bottomleft", ZELPLACE_BOTTOMLEFT},
    {"bottomtop", ZELPLACE_BOTTOMTOP},
    {"bottomright", ZELPLACE_BOTTOMRIGHT},
    {"bottomcenter", ZELPLACE_BOTTOMCENTER},
};

using paint::Height;
using paint::Width;

// Replaces the path's contents with the outline. Corners run top left, top right, bottom right,
// bottom left, and each value is the size of the arc's box, so the radius is half of it: 10 gives
// a radius of 5.
void AddRoundRectPath(GpPath* path, int x, int y, int width, int height, const int corners[4]) {
  GdipResetPath(path);
  if (!corners[0] && !corners[1] && !corners[2] && !corners[3]) {
    GdipAddPathRectangleI(path, x, y, width - 1, height - 1);
    return;
  }
  // Once one corner is round, a corner of 0 is drawn as an arc of size 1, so that all four arcs
  // have a size and the outline stays one figure.
  const int tl = corners[0] ? corners[0] : 1, tr = corners[1] ? corners[1] : 1;
  const int br = corners[2] ? corners[2] : 1, bl = corners[3] ? corners[3] : 1;
  GdipAddPathArc(path, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(tl), static_cast<REAL>(tl), 180,
                 90);
  // With x 0, width 100 and a corner of 10 the arc's box runs from 88 to 98. GDI+ joins each arc
  // to the end of the one before with a straight line, so the arcs have to follow each other
  // clockwise.
  GdipAddPathArc(path, static_cast<REAL>(x + width - tr - 2), static_cast<REAL>(y), static_cast<REAL>(tr),
                 static_cast<REAL>(tr), 270, 90);
  GdipAddPathArc(path, static_cast<REAL>(x + width - br - 2), static_cast<REAL>(y + height - br - 2),
                 static_cast<REAL>(br), static_cast<REAL>(br), 0, 90);
  GdipAddPathArc(path, static_cast<REAL>(x), static_cast<REAL>(y + height - bl - 2), static_cast<REAL>(bl),
                 static_cast<REAL>(bl), 90, 90);
  // Draws the last side, from the bottom left arc back up to the start of the top left one.
  GdipClosePathFigure(path);
}

}  // namespace

// The comparison is case-sensitive; a null text and an unknown word both give the caller's
// default.
DWORD ParseImagePlacement(DWORD defaultCode, const char* text) {
  if (!text) return defaultCode;
  for (const Keyword& k : kPlacements)
    if (!strcmp(text, k.word)) return k.code;
  return defaultCode;
}

// Replaces the area with a rectangle of the given size placed inside it; note that height comes
// before width. The size is kept even when it exceeds the area, in which case the centred and
// far-edge shifts turn negative and the result sticks out.
BOOL AlignRectInArea(LONG height, LONG width, RECT* area, const POINT* offset, DWORD code) {
  const LONG w = Width(*area), h = Height(*area);
  // In an area 100 wide, a width of 40 gives (100 - 40) / 2 = 30, so the result spans 30 to 70
  // from the area's left edge.
  const LONG middleX = (w - width) / 2, middleY = (h - height) / 2;
  LONG dx = 0, dy = 0;
  switch (code) {
    case ZELPLACE_LEFTTOP:
      break;
    case ZELPLACE_LEFTCENTER:
    case ZELPLACE_CENTERLEFT:
      dy = middleY;
      break;
    case ZELPLACE_LEFTBOTTOM:
    case ZELPLACE_BOTTOMLEFT:
      dy = h - height;
      break;
    case ZELPLACE_TOPCENTER:
    case ZELPLACE_CENTERTOP:
      dx = middleX;
      break;
    case ZELPLACE_CENTER:
      dx = middleX;
      dy = middleY;
      break;
    case ZELPLACE_BOTTOMCENTER:
    case ZELPLACE_CENTERBOTTOM:
      dx = middleX;
      dy = h - height;
      break;
    case ZELPLACE_RIGHTTOP:
    case ZELPLACE_TOPRIGHT:
      dx = w - width;
      break;
    case ZELPLACE_RIGHTCENTER:
    case ZELPLACE_CENTERRIGHT:
      dx = w - width;
      dy = middleY;
      break;
    case ZELPLACE_RIGHTBOTTOM:
    case ZELPLACE_BOTTOMRIGHT:
      dx = w - width;
      dy = h - height;
      break;
    default:
      // Codes without a case of their own use the explicit offset. A negative one counts back from
      // the far edge: -10 in an area 100 wide becomes 90. Without an offset the result is an empty
      // rectangle at the area's top left corner.
      if (offset) {
        dx = offset->x < 0 ? offset->x + w : offset->x;
        dy = offset->y < 0 ? offset->y + h : offset->y;
      } else {
        width = height = 0;
      }
      break;
  }
  area->left += dx;
  area->top += dy;
  // Right and bottom are taken from the already shifted left and top, so the shift has to come
  // first.
  area->right = area->left + width;
  area->bottom = area->top + height;
  return TRUE;
}

// Packs the alignment into the high word over a fixed low word: ZELPLACE_LEFTTOP gives 0x00090010,
// and a code without a case gives 0x00000010. The one-sided codes left, right, top and bottom
// count as centred on the other axis here, while AlignRectInArea sends them to its offset branch.
DWORD AlignmentToTextFlags(DWORD code) {
  DWORD high = 0;
  switch (code) {
    case ZELPLACE_LEFTTOP:
      high = 0x0009;
      break;
    case ZELPLACE_LEFTBOTTOM:
    case ZELPLACE_BOTTOMLEFT:
      high = 0x0021;
      break;
    case ZELPLACE_LEFTCENTER:
    case ZELPLACE_LEFT:
    case ZELPLACE_CENTERLEFT:
      high = 0x0011;
      break;
    case ZELPLACE_RIGHTTOP:
    case ZELPLACE_TOPRIGHT:
      high = 0x000C;
      break;
    case ZELPLACE_RIGHTBOTTOM:
    case ZELPLACE_BOTTOMRIGHT:
      high = 0x0024;
      break;
    case ZELPLACE_RIGHTCENTER:
    case ZELPLACE_RIGHT:
    case ZELPLACE_CENTERRIGHT:
      high = 0x0014;
      break;
    case ZELPLACE_TOPCENTER:
    case ZELPLACE_TOP:
    case ZELPLACE_CENTERTOP:
      high = 0x000A;
      break;
    case ZELPLACE_BOTTOMCENTER:
    case ZELPLACE_BOTTOM:
    case ZELPLACE_CENTERBOTTOM:
      high = 0x0022;
      break;
    case ZELPLACE_CENTER:
      high = 0x0012;
      break;
    default:
      break;
  }
  return (high << 16) | 0x0010;
}

// Height and width are those of the whole surface. For a width of 200 and area margins of 10 on
// both sides the room is 10 to 190; an image 20 wide, centred, lands at 90 to 110, and an
// offsetLeft of 5 moves it to 95 to 115. On FALSE the rectangle is left untouched.
BOOL SKINGetImageRect(LONG height, LONG width, const SkinImage* image, RECT* rect) {
  if (!image || !rect || !image->bitmap.IsSet() || !image->bitmap->handle) return FALSE;
  if (image->alignment == ZELPLACE_HIDDEN || image->index < 0 || image->height <= 0 || image->width <= 0) return FALSE;
  *rect = RECT{image->area.left, image->area.top, width - image->area.right, height - image->area.bottom};
  // A stretched image fills the whole room; the others keep their own size and are placed in it.
  if (image->alignment != ZELPLACE_STRETCHED)
    AlignRectInArea(image->height, image->width, rect, &image->position, image->alignment);
  // The offset moves both edges alike, so it shifts the image without resizing it, and may push it
  // outside the room.
  rect->left += image->offsetLeft;
  rect->right += image->offsetLeft;
  rect->top += image->offsetTop;
  rect->bottom += image->offsetTop;
  return TRUE;
}

// A negative left or top margin is measured from the opposite edge: on a rectangle from 0 to 100,
// a left margin of -30 and a right margin of 10 give 70 to 90.
BOOL DeflateRectByMargins(RECT* rect, const RECT* margins) {
  const RECT old = *rect;
  rect->left = margins->left + (margins->left < 0 ? old.right : old.left);
  rect->top = margins->top + (margins->top < 0 ? old.bottom : old.top);
  // Margins larger than the rectangle collapse it to zero size instead of turning it inside out.
  rect->right = std::max(old.right - margins->right, rect->left);
  rect->bottom = std::max(old.bottom - margins->bottom, rect->top);
  return TRUE;
}

BOOL RectFromLayout(const RECT* area, const RECT* layout, RECT* out) {
  // 0 stands for the area's own edge, a negative value counts back from that edge, and a positive
  // one is taken as it is, without adding the area's origin.
  auto resolve = [](LONG value, LONG edge) { return value == 0 ? edge : value < 0 ? edge + value : value; };
  const LONG x = resolve(layout->left, area->left), y = resolve(layout->top, area->top);
  // A positive right or bottom works as a size, because left or top is added to it below: left 10
  // and right 20 span 10 to 30. With right 0 in an area ending at 100 the sum is 110, and the
  // minimum brings it back to 100.
  const LONG r = resolve(layout->right, area->right), b = resolve(layout->bottom, area->bottom);
  *out = RECT{x, y, std::min(area->right, r + layout->left), std::min(area->bottom, b + layout->top)};
  return TRUE;
}

// The margins come from layer 0. A defined label takes its strip off the top afterwards, the
// bottom of its rectangle serving as the strip's height.
void SKINGetClientRect(RECT* rect, ZELBASESKIN* skin) {
  if (!rect || !skin) return;
  DeflateRectByMargins(rect, &skin->layers[0].client.rect);
  if (skin->label.defined) rect->top += skin->label.area.rect.bottom;
}

WORD SKINClampFrameIndex(int layer, ZELBASESKIN* skin, int frame) {
  if (!skin || layer < 0 || layer >= kSkinLayers) return 0;
  const int last = skin->layers[layer].frameCount - 1;
  // The upper limit is applied before the lower one, so a layer with no frames (last is -1) still
  // gives 0 and not -1.
  if (frame > last) frame = last;
  if (frame < 0) frame = 0;
  return static_cast<WORD>(frame);
}

BOOL SKINSetCacheSize(const RECT* rect, SkinCacheSize* size) {
  *size = SkinCacheSize{1, Width(*rect), Height(*rect)};
  return TRUE;
}

// Returns the flags as they were before the change, so that a caller can compare or restore them.
// A value that fits neither branch changes nothing.
DWORD SKINSetFlags(DWORD value, ZELBASESKIN* skin, BOOL on) {
  const DWORD old = skin->flags;
  // Values 0 to 2 are a state number that replaces the whole low word and ignores `on`: 1 over
  // 0x00010002 gives 0x00010001. The values in the next branch are single flags, set or cleared
  // beside it.
  if (value <= 2) {
    skin->flags = (skin->flags & 0xFFFF0000u) | value;
  } else if (value == SKINSTATE_DISABLED || value == SKINSTATE_FOCUS || value == 0x40000000u) {
    skin->flags = on ? (skin->flags | value) : (skin->flags & ~value);
  }
  return old;
}

LONG SKINGetTextLayerMargins(ZELBASESKIN* skin) {
  const SkinState* state = SKINGetStateRecord(skin->stateName.c_str(), skin, skin->flags);
  // A text layer outside the skin's layers falls back to layer 0, which keeps the index below in
  // range.
  const LONG layer = state->textLayer >= 0 && state->textLayer < kSkinLayers ? state->textLayer : 0;
  return skin->layers[layer].client.rect.left + skin->layers[layer].client.rect.right;
}

// Gets the DC that suits the painting message and, when asked, the rectangle to paint. How the DC
// is given back depends on the message: EndPaint after WM_PAINT, ReleaseDC after WM_NCPAINT, and
// nothing for the others, whose DC belongs to the sender. Other messages give null.
HDC BeginPaintExt(UINT message, HWND window, RECT* rect, WPARAM wParam, LPARAM lParam, PAINTSTRUCT* paint) {
  HDC dc = nullptr;
  switch (message) {
    case WM_PAINT:
      dc = BeginPaint(window, paint);
      if (dc && rect) *rect = paint->rcPaint;
      return dc;
    case WM_NCPAINT:
      // For WM_NCPAINT wParam is either a region handle or 1, which means the whole frame; 1 must
      // not be passed on as a region.
      dc = wParam > 1 ? GetDCEx(window, reinterpret_cast<HRGN>(wParam), 0xA9) : GetWindowDC(window);
      break;
    case WM_PRINT:
    case WM_PRINTCLIENT:
      // The default handling runs first, so that whatever the caller draws lands on top of it.
      DefWindowProcA(window, message, wParam, lParam);
      dc = reinterpret_cast<HDC>(wParam);
      break;
    case WM_ERASEBKGND:
      dc = reinterpret_cast<HDC>(wParam);
      break;
    default:
      return nullptr;
  }
  // These messages carry no update rectangle, so the clip box stands in for it.
  if (dc && rect) GetClipBox(dc, rect);
  return dc;
}

// Answers the painting messages without drawing anything itself and leaves all others to the
// dialog manager.
INT_PTR CALLBACK BlankDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT && message != WM_ERASEBKGND && message != WM_NCPAINT && message != WM_PRINT &&
      message != WM_PRINTCLIENT)
    return FALSE;
  PAINTSTRUCT paint{};
  HDC dc = BeginPaintExt(message, dialog, nullptr, wParam, lParam, &paint);
  if (message == WM_PAINT) {
    // The BeginPaint and EndPaint pair validates the window; without it Windows would keep sending
    // WM_PAINT.
    EndPaint(dialog, &paint);
  } else if (message == WM_NCPAINT && dc) {
    ReleaseDC(dialog, dc);
  }
  return TRUE;
}

// Optionally hands the section's description to the caller, which is meaningful only when the
// result is TRUE.
BOOL IsDIB32(HANDLE bitmap, DIBSECTION* section) {
  DIBSECTION local{};
  DIBSECTION* out = section ? section : &local;
  // GetObject fills a whole DIBSECTION only for bitmaps made as DIB sections; for a
  // device-dependent bitmap it returns the smaller size of a BITMAP, which fails this comparison.
  if (!bitmap || GetObjectA(bitmap, sizeof *out, out) != static_cast<int>(sizeof *out)) return FALSE;
  return out->dsBm.bmBitsPixel == 32 && out->dsBm.bmBits != nullptr;
}

// Makes an off-screen DC with a bitmap of the given size, a 32-bit DIB section if the template is
// one. The record owns both until MemoryDCEnd. On failure the result is null and the record stays
// cleared.
HDC CreateMemoryDC(HDC source, const RECT* copy, MemoryDCRecord* record, int width, int height, HBITMAP templ) {
  *record = MemoryDCRecord{};
  HDC dc = CreateCompatibleDC(source);
  if (!dc) return nullptr;
  // The bitmap is made against the source and not the new DC: a fresh memory DC holds a one-pixel
  // monochrome bitmap, and a bitmap compatible with it would be monochrome too. The width is
  // checked here because CreateCompatibleBitmapExt checks only the height.
  HBITMAP bitmap = templ ? CreateBitmapLikeTemplate(height, source, templ, width)
                         : (width > 0 ? CreateCompatibleBitmapExt(height, source, width) : nullptr);
  HGDIOBJ previous = bitmap ? SelectObject(dc, bitmap) : nullptr;
  if (!bitmap || !previous || previous == HGDI_ERROR) {
    DeleteIconOrBitmap(bitmap);
    DeleteDC(dc);
    return nullptr;
  }
  record->dc = dc;
  record->bitmap = bitmap;
  record->previous = previous;
  // The copied rectangle is also where MemoryDCEnd puts the picture back, although its pixels
  // start at (0, 0) in the memory DC. Without one, the picture goes back to the target's origin.
  if (copy) {
    record->source = *copy;
    BitBlt(dc, 0, 0, Width(*copy), Height(*copy), source, copy->left, copy->top, SRCCOPY);
  } else {
    record->source = RECT{0, 0, width, height};
  }
  record->target = RECT{0, 0, width, height};
  record->active = TRUE;
  return dc;
}

// Ends what CreateMemoryDC began: copies the picture to the target (a null target skips that),
// then takes the DC apart. With `keep` the bitmap is returned and belongs to the caller; otherwise
// it is deleted and the result is null.
HBITMAP MemoryDCEnd(MemoryDCRecord* record, HDC target, BOOL keep) {
  DIBSECTION section{};
  BITMAP plain{};
  const BOOL dib = IsDIB32(record->bitmap, &section);
  if (!dib && GetObjectA(record->bitmap, sizeof plain, &plain) == 0) return nullptr;
  const RECT& s = record->source;
  if (target && !IsRectEmpty(&s)) {
    // A 32-bit section is blended by its own alpha, so its colours must be premultiplied and
    // pixels left at zero let the target show through. Other bitmaps overwrite the target.
    if (dib) {
      BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
      AlphaBlend(target, s.left, s.top, Width(s), Height(s), record->dc, 0, 0, Width(s), Height(s), blend);
    } else {
      BitBlt(target, s.left, s.top, Width(s), Height(s), record->dc, 0, 0, SRCCOPY);
    }
  }
  // The bitmap has to leave the DC first: GDI does not delete a bitmap that is still selected, and
  // a kept one could not be selected into another DC.
  SelectObject(record->dc, record->previous);
  HBITMAP kept = nullptr;
  if (keep) {
    kept = record->bitmap;
  } else {
    DeleteIconOrBitmap(record->bitmap);
  }
  DeleteDC(record->dc);
  record->dc = nullptr;
  record->bitmap = nullptr;
  record->previous = nullptr;
  record->active = FALSE;
  record->ended = TRUE;
  return kept;
}

HBITMAP CreateCompatibleBitmapExt(int height, HDC dc, int width) {
  if (height <= 0) return nullptr;
  if (dc) return CreateCompatibleBitmap(dc, width, height);
  // Without a DC the screen's format is used; the bitmap does not depend on the DC once made, so
  // that can be released at once.
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

// Follows the template's kind and not its size. A 32-bit DIB section gives another one; any other
// template, or a failed section, gives a device-compatible bitmap.
HBITMAP CreateBitmapLikeTemplate(int height, HDC dc, HBITMAP templ, int width) {
  if (!templ || height <= 0 || width <= 0) return nullptr;
  HDC own = nullptr, window = nullptr;
  HWND main = GetZELMainWindow();
  if (!dc) {
    window = GetDC(main);
    own = CreateCompatibleDC(window);
    dc = own;
  }
  HBITMAP bitmap = IsDIB32(templ) ? CreateDIBSection32(dc, width, height) : nullptr;
  if (!bitmap) bitmap = CreateCompatibleBitmap(dc, width, height);
  // Only the DCs obtained here are given back; one passed in stays with the caller.
  if (own) DeleteDC(own);
  if (window) ReleaseDC(main, window);
  return bitmap;
}

HBITMAP CreateDIBSection32(HDC dc, int width, int height, void** bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A positive height makes the rows run bottom-up, which code reading `bits` must allow for. The
  // pixel memory belongs to the bitmap and goes away with it.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* local = nullptr;
  return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits ? bits : &local, nullptr, 0);
}

// Builds a header for the bitmap in a heap block the caller owns, with room for a colour table
// behind it. The table's entries are not filled in here.
BITMAPINFO* BitmapInfoFromBitmap(HBITMAP bitmap) {
  BITMAP b{};
  if (!bitmap || GetObjectA(bitmap, sizeof b, &b) == 0) return nullptr;
  const int depth = b.bmPlanes * b.bmBitsPixel;
  size_t entries = depth == 1 ? 2 : depth <= 4 ? 16 : depth <= 8 ? 256 : depth <= 16 ? 65536 : 0;
  size_t size = sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD);
  if (depth > 24) size += 4;  // room for a mask word beyond the header
  auto* info = static_cast<BITMAPINFO*>(HeapAllocExt(size));
  if (!info) return nullptr;
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = b.bmWidth;
  info->bmiHeader.biHeight = b.bmHeight;
  info->bmiHeader.biPlanes = b.bmPlanes;
  info->bmiHeader.biBitCount = static_cast<WORD>(b.bmBitsPixel);
  info->bmiHeader.biCompression = BI_RGB;
  if (depth < 24) info->bmiHeader.biClrUsed = 1u << depth;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 gives 4 words,
  // so 16 bytes a row.
  info->bmiHeader.biSizeImage = ((depth * b.bmWidth + 31) / 32) * 4 * b.bmHeight;
  return info;
}

HBITMAP CopyBitmapExt(HBITMAP bitmap) {
  BITMAP b{};
  if (!bitmap || GetObjectA(bitmap, sizeof b, &b) == 0) return nullptr;
  // The flag keeps a copy of a 32-bit section a DIB section too, so IsDIB32 and the alpha blending
  // that rests on it still apply to the copy.
  return static_cast<HBITMAP>(CopyImage(bitmap, IMAGE_BITMAP, 0, 0, IsDIB32(bitmap) ? LR_CREATEDIBSECTION : 0));
}

// Stores the handle itself, not a copy. A null or unreadable bitmap gives a size of 0 by 0, and
// the record still counts as loaded.
void BitmapRecordInit(HBITMAP bitmap, ZELBitmap* record) {
  record->handle = bitmap;
  record->width = record->height = 0;
  BITMAP b{};
  if (bitmap && GetObjectA(bitmap, sizeof b, &b)) {
    record->width = b.bmWidth;
    record->height = b.bmHeight;
  }
  record->loaded = TRUE;
  record->prepared = record->premultiplied = record->partialTransparency = FALSE;
}

HBITMAP BitmapRecordCopyBitmap(const ZELBitmap* record) {
  if (!record || !record->handle) return nullptr;
  return static_cast<HBITMAP>(CopyImage(record->handle, IMAGE_BITMAP, 0, 0, 0));
}

// 0 means "leave the DC's colour alone", so black has to be given with alpha bits, as 0xFF000000.
// The red and blue bytes change places for GDI and the alpha is dropped. The result is the colour
// passed in, not the previous one.
DWORD SetBkColorExt(DWORD color, HDC dc) {
  if (color) SetBkColor(dc, RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF));
  return color;
}

DWORD SetTextColorExt(DWORD color, HDC dc) {
  if (color) SetTextColor(dc, RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF));
  return color;
}

// Chooses among three brushes: the stock null brush for 0, a solid brush for a colour without
// alpha when the DC's bitmap is not a 32-bit section, else a one-pixel pattern that carries alpha.
HBRUSH CreateAlphaBrush(HDC dc, DWORD color) {
  if (color == 0) return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  const DWORD alpha = color >> 24;
  if (alpha == 0 && !IsDIB32(dc ? GetCurrentObject(dc, OBJ_BITMAP) : nullptr))
    return CreateSolidBrush(RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF));
  // A packed DIB: 32-bit BI_RGB has no colour table, so the pixel must follow the header directly.
  struct {
    BITMAPINFOHEADER header;
    BYTE pixel[4];
  } dib{};
  dib.header.biSize = sizeof dib.header;
  dib.header.biWidth = 1;
  dib.header.biHeight = 1;
  dib.header.biPlanes = 1;
  dib.header.biBitCount = 32;
  dib.header.biCompression = BI_RGB;
  // Bytes run blue, green, red, alpha, with the colours premultiplied: 0x80FF0000 has alpha 128,
  // red becomes 255 * 128 / 255 = 128, and the bytes are 0, 0, 128, 128.
  dib.pixel[0] = static_cast<BYTE>((color & 0xFF) * alpha / 255);
  dib.pixel[1] = static_cast<BYTE>(((color >> 8) & 0xFF) * alpha / 255);
  dib.pixel[2] = static_cast<BYTE>(((color >> 16) & 0xFF) * alpha / 255);
  dib.pixel[3] = static_cast<BYTE>(alpha);
  return CreateDIBPatternBrushPt(&dib, DIB_RGB_COLORS);
}

HPEN CreatePenExt(DWORD color, int width) {
  const COLORREF gdi = RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
  // Width 0 needs the null style, since GDI draws a solid pen of width 0 one pixel wide.
  return CreatePen(width && color ? PS_SOLID : PS_NULL, width, gdi);
}
// A second colour other than 0 turns the fill into a gradient; the angle and flags count only
// then. The result is 1 even when nothing could be drawn.
int ZELGdipFillRect(HDC dc, int x, int y, int width, int height, DWORD color1, DWORD color2, float angle, DWORD flags) {
  if (color2 != 0) return ZELGdipFillGradient(dc, x, y, width, height, color1, color2, angle, flags);
  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(dc, &graphics) != Ok || !graphics) return 1;
  GraphicsState saved = 0;
  GdipSaveGraphics(graphics, &saved);
  GdipSetPageUnit(graphics, UnitPixel);
  GpSolidFill* brush = nullptr;
  if (GdipCreateSolidFill(color1, &brush) == Ok && brush) {
    GdipFillRectangleI(graphics, reinterpret_cast<GpBrush*>(brush), x, y, width, height);
    GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
  }
  GdipRestoreGraphics(graphics, saved);
  GdipDeleteGraphics(graphics);
  return 1;
}

int ZELGdipFillGradient(HDC dc, int x, int y, int width, int height, DWORD color1, DWORD color2, float angle,
                        DWORD flags) {
  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(dc, &graphics) != Ok || !graphics) return 1;
  GdipSetPageUnit(graphics, UnitPixel);
  const GpRect area(x, y, width, height);
  GpLineGradient* brush = nullptr;
  if (GdipCreateLineBrushFromRectWithAngleI(&area, color1, color2, angle, FALSE, WrapModeTile, &brush) == Ok && brush) {
    // Flag 1 mirrors the gradient, running from color1 to color2 in the middle and back. It works
    // only at angle 0; at other angles the plain two-colour run stays.
    if (angle == 0.0f && (flags & 1)) {
      const ARGB colors[3] = {color1, color2, color1};
      const REAL positions[3] = {0.0f, 0.5f, 1.0f};
      GdipSetLinePresetBlend(brush, colors, positions, 3);
    }
    GdipFillRectangleI(graphics, reinterpret_cast<GpBrush*>(brush), x, y, width, height);
    GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
  }
  GdipDeleteGraphics(graphics);
  return 1;
}

int ZELGdipFillRectangle(const RECT* rect, HDC dc, DWORD color) {
  return ZELGdipFillRect(dc, rect->left, rect->top, Width(*rect), Height(*rect), color, 0, 0.0f, 0);
}

namespace {

// The fill and outline of a round rectangle (not the region) at (x, y) on the graphics. A plain
// rectangle's outline stops one pixel short at a left or top edge of 0 (`atLeft`, `atTop`).
void PaintRoundRect(GpGraphics* graphics, const ZELRoundRect* r, int x, int y, int width, int height, bool atLeft,
                    bool atTop) {
  const bool round = r->corners[0] || r->corners[1] || r->corners[2] || r->corners[3];
  // A border without a colour of its own takes the fill's.
  const DWORD line = r->border.color ? r->border.color : r->fill.color;
  GpSolidFill* brush = nullptr;
  GpPen* pen = nullptr;
  if (round) {
    if (!(r->flags & ROUNDRECT_NOANTIALIAS)) GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
    if (!(r->flags & ROUNDRECT_DEFAULTINTERPOLATION)) GdipSetInterpolationMode(graphics, InterpolationModeHighQuality);
    GpPath* path = nullptr;
    if (GdipCreatePath(FillModeAlternate, &path) == Ok && path) {
      AddRoundRectPath(path, x, y, width, height, r->corners);
      if (GdipCreateSolidFill(r->fill.color, &brush) == Ok && brush)
        GdipFillPath(graphics, reinterpret_cast<GpBrush*>(brush), path);
      if (r->borderWidth > 0 && GdipCreatePen1(line, static_cast<REAL>(r->borderWidth), UnitPixel, &pen) == Ok && pen) {
        GdipSetPenMode(pen, (r->flags & ROUNDRECT_INSET) ? PenAlignmentInset : PenAlignmentCenter);
        GdipDrawPath(graphics, pen, path);
      }
      GdipDeletePath(path);
    }
  } else {
    if (GdipCreateSolidFill(r->fill.color, &brush) == Ok && brush)
      GdipFillRectangleI(graphics, reinterpret_cast<GpBrush*>(brush), x, y, width, height);
    if (r->borderWidth > 0 && GdipCreatePen1(line, static_cast<REAL>(r->borderWidth), UnitPixel, &pen) == Ok && pen) {
      GdipSetPenMode(pen, (r->flags & ROUNDRECT_INSET) ? PenAlignmentInset : PenAlignmentCenter);
      GdipDrawRectangleI(graphics, pen, x, y, atLeft ? width - 1 : width, atTop ? height - 1 : height);
    }
  }
  // Brush and pen are released here for both shapes; either may be null if its creation failed or
  // there is no border.
  if (brush) GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
  if (pen) GdipDeletePen(pen);
}

// A page draws the same few round rectangles over and over (a skin's layer on every button, one
// background on every cell), and rasterising a path costs far more than copying its pixels. Each
// shape is drawn once into a premultiplied picture with a transparent margin and blended onto the
// target after. Drawing over transparency and blending that picture gives the pixels the direct
// drawing gives (coverage edges within a unit); the shapes do not depend on where they stand, so
// the key is all but the place. Kept per thread (each UI thread paints its own windows): at most
// 256 shapes and 4 MB of pictures, the least recently used going first.
class RoundRectCache {
 public:
  static constexpr int kMaxEntries = 256;
  // The limit for one picture, margins included. A 256 by 256 shape without a border becomes 260
  // by 260, or 67600 pixels, and is over it.
  static constexpr int kMaxPixels = 256 * 256;
  static constexpr long long kMaxCachedPixels = 1 << 20;  // 4 MB of pictures per thread

  // Runs when the thread ends, as the cache is thread-local, and releases the GDI objects still
  // held.
  ~RoundRectCache() {
    for (auto& [key, entry] : entries_) Free(entry);
  }

  // Draws the request from the cache; false when it cannot (the caller draws it directly).
  bool Draw(const ZELRoundRect* r, HDC dc, int width, int height) {
    const bool round = r->corners[0] || r->corners[1] || r->corners[2] || r->corners[3];
    // A centred outline reaches outside the box by half its width, and smoothing a little further;
    // a border of 3 gets a margin of 5.
    const int margin = std::max(r->borderWidth, 0) + 2;
    if (width <= 0 || height <= 0 || r->borderWidth > 64 || width > 4096 || height > 4096) return false;
    // Corners larger than the box draw arcs outside it, beyond the margin: those go directly.
    for (int c : r->corners)
      if (c < 0 || c > std::min(width, height)) return false;
    const int w = width + 2 * margin, h = height + 2 * margin;
    if (static_cast<long long>(w) * h > kMaxPixels) return false;
    Key key{};
    key.width = width;
    key.height = height;
    std::copy(std::begin(r->corners), std::end(r->corners), key.corners);
    key.borderWidth = r->borderWidth;
    key.fill = r->fill.color;
    key.line = r->border.color;
    // Only flags that change the pixels belong in the key. The interpolation mode concerns scaled
    // images, which these shapes do not use, so it is left out. Anything new that PaintRoundRect
    // reads has to be added to the key, its comparison and its hash.
    key.flags = r->flags & (ROUNDRECT_INSET | ROUNDRECT_NOANTIALIAS);
    // Just a plain rectangle's outline depends on standing at 0, so round shapes leave these false
    // and share one picture at every place.
    key.atLeft = !round && r->x == 0;
    key.atTop = !round && r->y == 0;
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      Entry made{nullptr, nullptr, nullptr, margin, w, h, RECT{}, 0};
      // Rendering comes before evicting, so a failure costs no cached picture.
      if (!Render(r, key, &made)) return false;
      const long long pixels = static_cast<long long>(w) * h;
      // Evicts until both limits hold. One picture is at most 65536 pixels against a total of
      // 1048576, so an emptied cache always has room.
      while (!entries_.empty() && (entries_.size() >= kMaxEntries || cachedPixels_ + pixels > kMaxCachedPixels))
        Evict();
      cachedPixels_ += pixels;
      it = entries_.emplace(key, made).first;
    }
    Entry& e = it->second;
    e.used = ++clock_;
    const RECT& p = e.painted;
    // True here tells the caller the request is done; false would make it draw the shape again
    // directly.
    if (IsRectEmpty(&p)) return true;  // nothing shows (transparent colours)
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // Maps the painted part back to the target by taking off the margin: with x 10, margin 3 and a
    // painted left of 3 it lands at 10. A failed blend returns false, and the caller draws
    // directly.
    return AlphaBlend(dc, r->x - e.margin + p.left, r->y - e.margin + p.top, p.right - p.left, p.bottom - p.top, e.dc,
                      p.left, p.top, p.right - p.left, p.bottom - p.top, blend) != FALSE;
  }

 private:
  struct Key {
    int width, height, corners[4], borderWidth;
    DWORD fill, line, flags;
    bool atLeft, atTop;
    bool operator==(const Key& o) const {
      return width == o.width && height == o.height && std::equal(std::begin(corners), std::end(corners), o.corners) &&
             borderWidth == o.borderWidth && fill == o.fill && line == o.line && flags == o.flags &&
             atLeft == o.atLeft && atTop == o.atTop;
    }
  };
  struct KeyHash {
    // Mixes in the same fields that operator== compares, so equal keys hash alike. Two different
    // keys with one hash cost only an extra comparison.
    size_t operator()(const Key& k) const {
      size_t h = 1469598103934665603ull;
      auto mix = [&h](unsigned long long v) { h = (h ^ v) * 1099511628211ull; };
      mix(static_cast<unsigned>(k.width));
      mix(static_cast<unsigned>(k.height));
      for (int c : k.corners) mix(static_cast<unsigned>(c));
      mix(static_cast<unsigned>(k.borderWidth));
      mix(k.fill);
      mix(k.line);
      mix(k.flags | (k.atLeft ? 0x100u : 0u) | (k.atTop ? 0x200u : 0u));
      return h;
    }
  };
  // The picture stays selected into a DC of its own, ready to be blended.
  struct Entry {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ previous;
    int margin, width, height;
    RECT painted;  // the part of the picture with pixels that are not transparent
    // The clock's value at the last draw; the smallest one is evicted first.
    unsigned long long used;
  };

  // Also takes half-built entries, as Render passes them on failure. The old bitmap goes back into
  // the DC before either is deleted.
  static void Free(Entry& e) {
    if (e.dc && e.previous) SelectObject(e.dc, e.previous);
    if (e.dc) DeleteDC(e.dc);
    if (e.bitmap) DeleteObject(e.bitmap);
  }

  // Expects margin, width and height already set in the entry and fills in the rest. On failure it
  // has released whatever it made, so the caller must not free the entry again.
  static bool Render(const ZELRoundRect* r, const Key& key, Entry* e) {
    void* bits = nullptr;
    e->dc = CreateCompatibleDC(nullptr);
    e->bitmap = e->dc ? CreateDIBSection32(e->dc, e->width, e->height, &bits) : nullptr;
    GpGraphics* graphics = nullptr;
    if (!e->bitmap || !bits || !(e->previous = SelectObject(e->dc, e->bitmap)) ||
        GdipCreateFromHDC(e->dc, &graphics) != Ok || !graphics) {
      Free(*e);
      return false;
    }
    // Zero is a fully transparent pixel, so the margin and the space outside the corners blend to
    // nothing.
    std::memset(bits, 0, static_cast<size_t>(e->width) * static_cast<size_t>(e->height) * 4);
    GdipSetPageUnit(graphics, UnitPixel);
    PaintRoundRect(graphics, r, e->margin, e->margin, key.width, key.height, key.atLeft, key.atTop);
    // The graphics goes before the pixels are read, so that no drawing is still pending on the
    // bitmap.
    GdipDeleteGraphics(graphics);
    // Only the pixels that show are blended each time.
    const auto* pixels = static_cast<const uint32_t*>(bits);
    RECT& p = e->painted;
    // Starts inside out, so the first visible pixel sets all four edges; if there is none, right
    // stays 0 and the rectangle is made empty below.
    p = RECT{e->width, e->height, 0, 0};
    for (int y = 0; y < e->height; ++y) {
      // The picture's rows run bottom-up.
      const uint32_t* row = pixels + static_cast<size_t>(e->height - 1 - y) * static_cast<size_t>(e->width);
      for (int x = 0; x < e->width; ++x)
        if (row[x]) {
          p.left = std::min<LONG>(p.left, x);
          p.right = std::max<LONG>(p.right, x + 1);
          p.top = std::min<LONG>(p.top, y);
          p.bottom = std::max<LONG>(p.bottom, y + 1);
        }
    }
    if (p.right <= p.left) p = RECT{0, 0, 0, 0};
    return true;
  }

  // Needs at least one entry. It scans them all, which kMaxEntries keeps short.
  void Evict() {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    // The size is read before the entry is erased, and must match what Draw added, or the total
    // would drift.
    cachedPixels_ -= static_cast<long long>(oldest->second.width) * oldest->second.height;
    Free(oldest->second);
    entries_.erase(oldest);
  }

  std::unordered_map<Key, Entry, KeyHash> entries_;
  unsigned long long clock_ = 0;
  // The sum of width times height over the cached pictures, kept in step by Draw and Evict.
  long long cachedPixels_ = 0;
};

}  // namespace

// With ROUNDRECT_REGION nothing is drawn and the shape comes back as a region the caller owns;
// otherwise it is drawn and the result is null. The height comes from the parameter and the width
// from the request.
HRGN DrawRoundRectGdip(const ZELRoundRect* r, HDC dc, int height) {
  const bool region = (r->flags & ROUNDRECT_REGION) != 0;
  // Regions are made one pixel larger each way: a request 10 wide at x 0 gives a plain region from
  // 0 to 11.
  const int width = region ? r->width + 1 : r->width;
  if (region) ++height;
  const bool round = r->corners[0] || r->corners[1] || r->corners[2] || r->corners[3];
  if (!round && region) return CreateRectRgn(r->x, r->y, r->x + width, r->y + height);
  if (!region) {
    thread_local RoundRectCache cache;
    // A null result is the normal answer for a finished drawing, so it cannot be told from a
    // failure.
    if (cache.Draw(r, dc, width, height)) return nullptr;
  }
  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(dc, &graphics) != Ok || !graphics) return nullptr;
  GdipSetPageUnit(graphics, UnitPixel);
  HRGN result = nullptr;
  if (region) {
    if (!(r->flags & ROUNDRECT_NOANTIALIAS)) GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
    if (!(r->flags & ROUNDRECT_DEFAULTINTERPOLATION)) GdipSetInterpolationMode(graphics, InterpolationModeHighQuality);
    GpPath* path = nullptr;
    if (GdipCreatePath(FillModeAlternate, &path) == Ok && path) {
      AddRoundRectPath(path, r->x, r->y, width, height, r->corners);
      GpRegion* shape = nullptr;
      if (GdipCreateRegionPath(path, &shape) == Ok && shape) {
        GdipGetRegionHRgn(shape, graphics, &result);
        GdipDeleteRegion(shape);
      }
      GdipDeletePath(path);
    }
  } else {
    PaintRoundRect(graphics, r, r->x, r->y, width, height, r->x == 0, r->y == 0);
  }
  GdipDeleteGraphics(graphics);
  return result;
}

// Draws the layer's defined rectangles in list order, so later ones cover earlier ones. Each is
// laid out within the area less either the layer's client margins or the skin frame's work
// margins.
BOOL SKINDrawLayerRectangles(const RECT* area, ZELBASESKIN* skin, HDC dc, int layer) {
  if (!skin || layer < 0 || layer >= kSkinLayers) return TRUE;
  const SkinLayer& l = skin->layers[layer];
  for (const SkinRectangle& rectangle : l.rectangles) {
    if (!rectangle.defined) continue;
    // Deflating changes its argument, so every rectangle starts from a fresh copy of the area.
    RECT inner = *area;
    DeflateRectByMargins(&inner, rectangle.relativeToClient ? &l.client.rect : &skin->frame.work.rect);
    RECT box{};
    RectFromLayout(&inner, &rectangle.area, &box);
    const ZELRoundRect request = paint::RoundRectOf(box, rectangle.border, rectangle.lineWidth, rectangle.lineColor,
                                                    rectangle.fillColor, ROUNDRECT_INSET);
    DrawRoundRectGdip(&request, dc, Height(box));
  }
  return TRUE;
}
