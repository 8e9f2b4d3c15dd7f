/*
 * Fills the backgrounds of skinned controls and puts pictures and icons on device contexts. A
 * control's background comes from its skin, looked up through a service table that the window code
 * registers, and otherwise from its parent, which is asked to erase itself into the same DC. Image
 * drawing first prepares the picture's pixels in place, once for its lifetime, then alpha-blends
 * 32-bit pictures and plainly copies others. The table pointer is the one piece of state shared
 * here; until it is set, skin lookups fail and controls take the parent path.
 */
#include "paint/skindraw.h"

#include <platform/gdiplus.h>
#include <platform/threads.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/windowext.h"
#include "paint/drawing.h"
#include "paint/paint_internal.h"

namespace {

// Each reader loads this once into a local, so its null checks and its call see the same table
// even if another thread swaps the pointer.
std::atomic<const ZELPaintWindowServices*> g_services{nullptr};

using paint::Height;
using paint::Width;

// c * a / 255, truncating, without a division.
inline BYTE Scale(unsigned c, unsigned a) {
  // Matches c * a / 255 for bytes: 200 * 128 = 25600 gives 25701 >> 8 = 100. The added 1 matters
  // at full alpha: 255 * 255 gives 65280 >> 8 = 255, where 65279 would give 254 and darken opaque
  // pixels.
  const unsigned v = c * a;
  return static_cast<BYTE>((v + 1 + (v >> 8)) >> 8);
}

}  // namespace

// Keeps the pointer and not a copy, so the table must stay alive as long as anything here may
// paint.
void ZELSetPaintWindowServices(const ZELPaintWindowServices* services) {
  g_services = services;
}

BOOL ZELGetWindowSkin(HWND window, ZELSkinPtr* skin) {
  const ZELPaintWindowServices* services = g_services;
  // Released before the lookup, so a caller that gets FALSE for want of a table is not left with
  // the skin it passed in.
  skin->Release();
  return services && services->getWindowSkin && services->getWindowSkin(window, skin) && skin->IsSet();
}

BOOL ZELGetMenuOverrideCursor(HWND window, HCURSOR** cursor, LONG** count) {
  const ZELPaintWindowServices* services = g_services;
  return services && services->getMenuOverrideCursor && services->getMenuOverrideCursor(window, cursor, count);
}

LRESULT SendEraseBackground(HWND window, HDC dc) {
  if (!IsWindow(window)) return 0;
  // A window of this thread gets a direct call. For another thread's window the send gives up when
  // that thread hangs, so painting can't block on it for good; a failed send reads as 0,
  // background not erased.
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
    return SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0,
                           SMTO_ABORTIFHUNG | SMTO_NOTIMEOUTIFNOTHUNG, 250, &result))
    return 0;
  return static_cast<LRESULT>(result);
}

BOOL PaintParentBackground(HWND child, int x, int y, HWND parent, HDC dc) {
  if (!child || !parent || !dc) return TRUE;
  POINT at{x, y};
  MapWindowPoints(child, parent, &at, 1);
  POINT old{};
  // The parent paints in its own coordinates, so the origin moves by the child's place in it. For
  // a child at 30,40 in the parent, the parent's point 30,40 then lands on the child's 0,0. The
  // old origin must come back afterwards, or the caller's later drawing would be shifted.
  OffsetWindowOrgEx(dc, at.x - x, at.y - y, &old);
  const LRESULT answer = SendEraseBackground(parent, dc);
  SetWindowOrgEx(dc, old.x, old.y, nullptr);
  return static_cast<BOOL>(answer);
}

DWORD GetControlStateFlags(HWND window) {
  DWORD flags = 0;
  // A pressed control stays 2 wherever the cursor is; the cursor is looked at only when neither
  // property is set.
  if (GetPropExt(window, "CLICKED") || GetPropExt(window, "PUSHED")) {
    flags = 2;
  } else {
    POINT cursor{};
    GetCursorPos(&cursor);
    // The window itself must be topmost at the cursor; a child window lying there leaves the state
    // at 0.
    if (WindowFromPoint(cursor) == window) flags = 1;
  }
  if (GetFocus() == window) flags += SKINSTATE_FOCUS;
  if (!IsWindowEnabled(window)) flags |= SKINSTATE_DISABLED;
  return flags;
}

// Unlike PtInRect, the right and bottom edges count: 10,10 is inside 0,0,10,10.
BOOL PtInRectInclusive(const RECT* rect, LONG x, LONG y) {
  return x >= rect->left && x <= rect->right && y >= rect->top && y <= rect->bottom;
}

// Keeps the size of rect and moves it. Halves truncate toward zero: a width of 20 in 0 to 51
// starts at 15. A rectangle larger than outer sticks out on both sides.
BOOL CenterRect(RECT* rect, const RECT* outer) {
  const LONG w = Width(*rect), h = Height(*rect);
  rect->left = outer->left + (Width(*outer) - w) / 2;
  rect->top = outer->top + (Height(*outer) - h) / 2;
  rect->right = rect->left + w;
  rect->bottom = rect->top + h;
  return TRUE;
}

// True when the width or the height is zero or negative.
BOOL IsBoundsEmpty(LONG x, LONG y, LONG width, LONG height) {
  const RECT r{x, y, x + width, y + height};
  return IsRectEmpty(&r);
}

BOOL SKINPaintControlBackground(HWND window, HDC dc, const RECT* rect) {
  const ZELPaintWindowServices* services = g_services;
  ZELSkinPtr skin;
  if (services && services->hasBaseContainer && services->hasBaseContainer(window) && ZELGetWindowSkin(window, &skin)) {
    // Two states meet here: the skin's own name and flags choose the state set, whose first listed
    // layer is used (layer 0 if none), while the control's pressed or hover state chooses that
    // layer's colour.
    const SkinState* state = SKINGetStateRecord(skin->stateName.c_str(), skin.get(), skin->flags);
    const int layer = state->listedCount > 0 && state->listed[0] >= 0 ? state->listed[0] : 0;
    return SKINFillLayerBackground(rect, skin.get(), dc, layer, GetControlStateFlags(window));
  }
  return PaintParentBackground(window, rect->left, rect->top, GetParentWindowExt(window), dc);
}

BOOL SKINFillLayerBackground(const RECT* rect, ZELBASESKIN* skin, HDC dc, int layer, DWORD state) {
  // Checked before the layer table is indexed, since indexing makes a layer that does not exist
  // yet. Here and for an empty rectangle, TRUE is returned with nothing drawn.
  if (!skin || layer < 0 || layer >= kSkinLayers) return TRUE;
  const SkinLayer& l = skin->layers[layer];
  RECT r = *rect;
  const RECT& client = l.client.rect;
  // The client values serve as margins, not as a rectangle. When all four are 0 the mesh borders
  // are cut off instead: horizontal 0, 5, 95, 100 takes 5 pixels from each side.
  if (client.left || client.top || client.right || client.bottom) {
    DeflateRectByMargins(&r, &client);
  } else {
    const SkinMesh& m = l.mesh;
    r.left += m.horizontal[1] - m.horizontal[0];
    r.top += m.vertical[1] - m.vertical[0];
    r.right -= m.horizontal[3] - m.horizontal[2];
    r.bottom -= m.vertical[3] - m.vertical[2];
  }
  if (IsRectEmpty(&r)) return TRUE;
  // The focus and disabled flags lie above the low word and must be masked off, as the colour
  // lookup takes a plain state index.
  ZELGdipFillRectangle(&r, dc, SKINGetBackColor(skin, layer, static_cast<int>(state & 0xFFFF)));
  return TRUE;
}

BOOL SKINDrawBitmap(HDC dc, int sourceX, int sourceY, int sourceWidth, ZELBitmap* image, int sourceHeight,
                    const RECT* target) {
  BITMAP b{};
  if (!image || !image->handle || GetObjectA(image->handle, sizeof b, &b) == 0) return FALSE;
  // With a negative width, a 64-pixel picture on a 100-pixel target is stretched from 64, while on
  // a 40-pixel target 40 pixels are copied unscaled. Height works likewise.
  if (sourceWidth < 0) sourceWidth = std::min<LONG>(Width(*target), b.bmWidth);
  if (sourceHeight < 0) sourceHeight = std::min<LONG>(Height(*target), b.bmHeight);
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = memory ? SelectObject(memory, image->handle) : nullptr;
  if (!old || old == HGDI_ERROR) {
    if (memory) DeleteDC(memory);
    return TRUE;
  }
  if (Width(*target) == sourceWidth && Height(*target) == sourceHeight)
    BitBlt(dc, target->left, target->top, sourceWidth, sourceHeight, memory, sourceX, sourceY, SRCCOPY);
  else
    StretchBlt(dc, target->left, target->top, Width(*target), Height(*target), memory, sourceX, sourceY, sourceWidth,
               sourceHeight, SRCCOPY);
  // The bitmap must leave the memory DC, because GDI lets a bitmap be selected into one DC at a
  // time.
  SelectObject(memory, old);
  DeleteDC(memory);
  return TRUE;
}

BOOL SKINDrawImagePart(const RECT* target, int sourceHeight, int sourceX, int sourceY, int sourceWidth, DWORD flags,
                       BYTE alpha, HDC dc, ZELBitmap* image) {
  DIBSECTION section{};
  BITMAP b{};
  if (!image || !image->handle || GetObjectA(image->handle, sizeof b, &b) == 0) return FALSE;
  if (sourceWidth < 0) sourceWidth = std::min<LONG>(Width(*target), b.bmWidth);
  if (sourceHeight < 0) sourceHeight = std::min<LONG>(Height(*target), b.bmHeight);
  // Must come before the blend: AC_SRC_ALPHA expects colours already multiplied by their alpha.
  // The result is not checked, since a bitmap that is not 32-bit takes the plain copy below.
  ZELBitmapPrepare(static_cast<HBITMAP>(image->handle), image->width, image->height, 0, 0, image, &image->effect);
  if (!IsDIB32(image->handle, &section))
    return SKINDrawBitmap(dc, sourceX, sourceY, sourceWidth, image, sourceHeight, target);
  BYTE constant = (flags & SKINDRAW_ALPHA) ? alpha : 255;
  // An "acb" effect carries its own alpha, which replaces the caller's even when SKINDRAW_ALPHA is
  // given.
  if (image->effect.kinds & SKINEFFECT_ACB) constant = static_cast<BYTE>(image->effect.first);
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = memory ? SelectObject(memory, image->handle) : nullptr;
  if (!old || old == HGDI_ERROR) {
    if (memory) DeleteDC(memory);
    return FALSE;
  }
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, constant, AC_SRC_ALPHA};
  const BOOL done = AlphaBlend(dc, target->left, target->top, Width(*target), Height(*target), memory, sourceX, sourceY,
                               sourceWidth, sourceHeight, blend);
  SelectObject(memory, old);
  DeleteDC(memory);
  return done;
}

BOOL ZELBitmapPrepare(HBITMAP destination, int width, int height, int sourceX, int sourceY, ZELBitmap* image,
                      const SkinEffect* effect) {
  if (!image) return FALSE;
  // The pixels are overwritten, so a second pass would multiply by alpha twice and darken them. It
  // also means that the first call's effect stays; a later call with another effect changes
  // nothing.
  if (image->prepared) return TRUE;
  DIBSECTION section{};
  if (!image->handle || !IsDIB32(image->handle, &section)) return FALSE;
  const BITMAP& b = section.dsBm;
  width = std::min<int>(width, b.bmWidth);
  height = std::min<int>(height, b.bmHeight);
  // A positive height means the bottom row is stored first: in a picture 10 rows high, row 0 is
  // stored row 9.
  const bool bottomUp = section.dsBmih.biHeight > 0;
  // Row y counted from the picture's top.
  auto row = [&](int y) {
    return static_cast<BYTE*>(b.bmBits) + static_cast<size_t>(bottomUp ? b.bmHeight - 1 - y : y) * b.bmWidthBytes;
  };
  const LONG kinds = effect ? effect->kinds : 0;
  if (kinds) {
    DIBSECTION target{};
    if (sourceX < 0 || sourceY < 0 || !IsDIB32(destination, &target)) return FALSE;
    RECT area = effect->area;  // x, y, width, height
    if (area.left < 0) area.left = 0;
    if (area.top < 0) area.top = 0;
    // A negative size reaches to the picture's edge, while a zero size makes the effect cover
    // everything. For a 64-pixel-wide picture, an area of 10, 5, -1, 8 covers columns 10 to 63 and
    // rows 5 to 12.
    if (area.right < 0) area.right = width;
    if (area.bottom < 0) area.bottom = height;
    const bool whole = area.right == 0 || area.bottom == 0;
    auto inArea = [&](int x, int y) {
      return whole || (x >= area.left && x < area.left + area.right && y >= area.top && y < area.top + area.bottom);
    };
    // One effect is applied even when several bits are set, in the order acb, mcb, dlb; whatever
    // else is nonzero counts as gcb.
    LONG kind = (kinds & SKINEFFECT_ACB)   ? SKINEFFECT_ACB
                : (kinds & SKINEFFECT_MCB) ? SKINEFFECT_MCB
                : (kinds & SKINEFFECT_DLB) ? SKINEFFECT_DLB
                                           : SKINEFFECT_GCB;
    // "dlb" takes its mask from the lower half of the picture (whose upper half is what is drawn),
    // so it never reads outside the bits; a picture of odd height has no mask half and gets "mcb".
    int effectHeight = height;
    if (kind == SKINEFFECT_DLB) {
      if (height % 2 == 0)
        effectHeight = height / 2;
      else
        kind = SKINEFFECT_MCB;
    }
    if (kind != SKINEFFECT_ACB) {
      const DWORD f = effect->first, k = effect->second;
      // Index 0 goes with p[0], the blue byte, so these colour words hold blue in the low byte,
      // the reverse of a COLORREF.
      const unsigned fore[3] = {f & 0xFF, (f >> 8) & 0xFF, (f >> 16) & 0xFF};
      const unsigned back[3] = {k & 0xFF, (k >> 8) & 0xFF, (k >> 16) & 0xFF};
      BOOL partial = FALSE;
      for (int y = sourceY; y < sourceY + height; ++y) {
        BYTE* p = row(y) + sourceX * 4;
        // Rows run downward, so each mask row is read before the loop reaches it and multiplies it
        // by alpha. Rows of the lower half have no mask and are only premultiplied.
        const BYTE* mask = kind == SKINEFFECT_DLB && y < effectHeight ? row(y + effectHeight) + sourceX * 4 : nullptr;
        for (int x = sourceX; x < sourceX + width; ++x, p += 4) {
          const unsigned a = p[3];
          if (a < 255) partial = TRUE;
          const bool apply = inArea(x, y) && (kind != SKINEFFECT_DLB || mask);
          if (apply && kind == SKINEFFECT_GCB) {
            const unsigned grey = (30u * p[2] + 59u * p[1] + 11u * p[0]) / 100;
            p[0] = p[1] = p[2] = Scale(grey, a);
          } else if (apply) {
            // Red and green are saved first because the loop overwrites them. Red (for "dlb" the
            // mask's green) scales the second colour, then green mixes in the first. For "mcb"
            // with red 255, green 0 and a second colour channel of 200: 51000 >> 8 = 199, then 199
            // * 255 >> 8 = 198.
            const unsigned r = p[2], g = p[1];
            const unsigned m = mask ? mask[(x - sourceX) * 4 + 1] : 0;
            for (int c = 0; c < 3; ++c) {
              const unsigned base = kind == SKINEFFECT_MCB ? (back[c] * r) >> 8 : (back[c] * m) >> 8;
              p[c] = Scale((base * (255 - g) + fore[c] * g) >> 8, a);
            }
          } else {
            // Pixels outside the effect area still need premultiplying, as the flag set below
            // speaks for the whole picture.
            for (int c = 0; c < 3; ++c) p[c] = Scale(p[c], a);
          }
        }
      }
      image->premultiplied = TRUE;
      image->partialTransparency = partial;
      image->prepared = TRUE;
      return TRUE;
    }
    // "acb": its alpha applies when drawing.
    image->partialTransparency = TRUE;
  }
  if (!image->premultiplied) {
    BOOL partial = FALSE;
    for (int y = 0; y < b.bmHeight; ++y) {
      BYTE* p = row(y);
      for (int x = 0; x < b.bmWidth; ++x, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        partial = TRUE;
        p[0] = Scale(p[0], a);
        p[1] = Scale(p[1], a);
        p[2] = Scale(p[2], a);
      }
    }
    image->premultiplied = TRUE;
    // The OR keeps the TRUE set for "acb", whose constant alpha can make even a fully opaque
    // picture see-through.
    image->partialTransparency = partial || image->partialTransparency;
  }
  image->prepared = TRUE;
  return TRUE;
}

BOOL SKINDrawIcon(HDC dc, HICON icon, int x, int y, int width, int height) {
  if (!icon) return FALSE;
  if (width < 0 || height < 0) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return FALSE;
    BITMAP b{};
    if (GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof b, &b)) {
      if (width < 0) width = b.bmWidth;
      // An icon without a colour bitmap stacks its two masks in one bitmap of double height, so 64
      // rows mean a 32-pixel icon.
      if (height < 0) height = info.hbmColor ? b.bmHeight : b.bmHeight / 2;
    }
    // GetIconInfo hands out new bitmaps that the caller owns; without these deletes every call
    // with a negative size would leak them.
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
  }
  MemoryDCRecord record{};
  const RECT at{x, y, x + width, y + height};
  HDC memory = CreateMemoryDC(dc, &at, &record, width, height, nullptr);
  // Without a memory DC the icon is drawn straight onto the target.
  if (!memory) return DrawIconEx(dc, x, y, icon, width, height, 0, nullptr, DI_NORMAL);
  DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  // Copied back as drawn: the memory DC holds the target's pixels under the icon.
  record.source = RECT{0, 0, 0, 0};
  BitBlt(dc, x, y, width, height, memory, 0, 0, SRCCOPY);
  MemoryDCEnd(&record, nullptr, FALSE);
  return TRUE;
}
