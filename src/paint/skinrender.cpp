/*
 * Paints skin pictures cut into a mesh: corners keep their size, edges repeat to fill the target,
 * and the centre gets a plain colour. A picture holds its frames side by side, so a frame is
 * chosen by shifting the source rectangle by the frame width. Direct drawing goes from the scan
 * words to mesh parts and then to single pieces, while the region builder follows the same layout
 * with GDI regions instead of pixels. The cache builders run the same drawing into memory bitmaps
 * kept on the layer, holding the skin's cache lock while they replace them. Menu items are painted
 * straight from the layer, without those caches.
 */
#include "paint/skinrender.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/locks.h"
#include "paint/drawing.h"
#include "paint/paint_internal.h"
#include "paint/skindraw.h"

namespace {

using paint::Height;
using paint::Width;

// Holds the skin's cache lock for a scope, so early returns release it too. Copying is disabled
// because a second destructor would unlock the record twice.
struct CacheLock {
  explicit CacheLock(ZELBASESKIN* s) : skin(s) { LockRecord(&skin->cacheLock); }
  ~CacheLock() { UnlockRecord(&skin->cacheLock); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
  ZELBASESKIN* skin;
};

// Source and target have the same size, so the piece is copied unscaled. Empty pieces are dropped
// here, which lets callers pass mesh cells of zero width or height.
void Piece(HDC dc, ZELBitmap* image, LONG sx, LONG sy, LONG sw, LONG sh, LONG x, LONG y) {
  if (sw <= 0 || sh <= 0) return;
  const RECT target{x, y, x + sw, y + sh};
  SKINDrawImagePart(&target, sh, sx, sy, sw, 0, 255, dc, image);
}

// A piece repeated along a span as one picture: the piece's prepared pixels copied side by side (or
// one under the other) in memory, so a long edge costs one blend instead of one per repeat. Null
// when the picture's pixels cannot be read or the piece does not lie inside it.
HBITMAP TiledPiece(ZELBitmap* image, LONG sx, LONG sy, LONG sw, LONG sh, LONG length, bool across) {
  DIBSECTION from{};
  if (!image->handle || !IsDIB32(image->handle, &from)) return nullptr;
  // As the blend of each piece would: the effect is applied to the picture first.
  ZELBitmapPrepare(static_cast<HBITMAP>(image->handle), image->width, image->height, 0, 0, image, &image->effect);
  const BITMAP& b = from.dsBm;
  // The rows below are copied straight from pixel memory, so the piece must lie wholly inside the
  // bitmap. A null result is no error for the caller: Repeat then draws the copies one at a time.
  if (sx < 0 || sy < 0 || sw <= 0 || sh <= 0 || sx + sw > b.bmWidth || sy + sh > b.bmHeight || length <= 0)
    return nullptr;
  const LONG w = across ? length : sw, h = across ? sh : length;
  void* bits = nullptr;
  HBITMAP tiled = CreateDIBSection32(nullptr, w, -h, &bits);
  DIBSECTION to{};
  if (!tiled || !IsDIB32(tiled, &to)) {
    if (tiled) DeleteObject(tiled);
    return nullptr;
  }
  // Rows counted from the top, whichever way the bitmaps are stored.
  auto row = [](const DIBSECTION& s, LONG y) {
    const LONG line = s.dsBmih.biHeight > 0 ? s.dsBm.bmHeight - 1 - y : y;
    return static_cast<BYTE*>(s.dsBm.bmBits) + static_cast<size_t>(line) * s.dsBm.bmWidthBytes;
  };
  for (LONG y = 0; y < h; ++y) {
    // Going down, the source row wraps at the piece's height: with sh 3, target row 7 reads row sy
    // + 1. Going across, the strip is just sh rows high, so no wrap is needed.
    const auto* source = reinterpret_cast<const uint32_t*>(row(from, sy + (across ? y : y % sh))) + sx;
    auto* target = reinterpret_cast<uint32_t*>(row(to, y));
    if (!across) {
      std::memcpy(target, source, static_cast<size_t>(sw) * 4);
      continue;
    }
    // The last copy is shortened so it can't run past the row: with w 10 and sw 4 the copies are
    // 4, 4 and 2 pixels wide.
    for (LONG x = 0; x < w; x += sw) std::memcpy(target + x, source, static_cast<size_t>(std::min(sw, w - x)) * 4);
  }
  GdiFlush();
  return tiled;
}

// Repeats a piece along a span; the last copy is cut to fit.
void Repeat(HDC dc, ZELBitmap* image, LONG sx, LONG sy, LONG sw, LONG sh, LONG x, LONG y, LONG end, bool across) {
  const LONG step = across ? sw : sh;
  if (step <= 0) return;
  const LONG length = end - (across ? x : y);
  // A strip pays off just when more than one copy is needed. A span no longer than one piece goes
  // to the loop below, which cuts the piece to fit, and an empty span draws nothing.
  if (length > step) {
    if (HBITMAP tiled = TiledPiece(image, sx, sy, sw, sh, length, across)) {
      ZELBitmap strip(tiled);
      // TiledPiece has already applied the effect to the copied pixels, so the strip is marked
      // prepared to keep the effect from being applied again. The transparency flags come from the
      // picture because the pixels were copied unchanged.
      strip.prepared = TRUE;
      strip.premultiplied = image->premultiplied;
      strip.partialTransparency = image->partialTransparency;
      strip.effect = image->effect;
      Piece(dc, &strip, 0, 0, across ? length : sw, across ? sh : length, x, y);
      return;
    }
  }
  // From 10 to 20 with a step of 4, pieces start at 10, 14 and 18, and the last is cut to 2.
  for (LONG at = across ? x : y; at < end; at += step) {
    const LONG left = std::min(step, end - at);
    if (across)
      Piece(dc, image, sx, sy, left, sh, at, y);
    else
      Piece(dc, image, sx, sy, sw, left, x, at);
  }
}

// Replaces what the target region holds in the destination box by the matching part of the source
// region. The box is subtracted before the part is added; with the union alone, holes in the
// source would stay filled wherever the target was already set. The target outside the box is
// untouched.
void CopyRegionPiece(HRGN source, HRGN target, const RECT& from, LONG x, LONG y) {
  if (Width(from) <= 0 || Height(from) <= 0) return;
  HRGN part = CreateRectRgn(from.left, from.top, from.right, from.bottom);
  CombineRgn(part, part, source, RGN_AND);
  OffsetRgn(part, x - from.left, y - from.top);
  HRGN box = CreateRectRgn(x, y, x + Width(from), y + Height(from));
  CombineRgn(target, target, box, RGN_DIFF);
  CombineRgn(target, target, part, RGN_OR);
  DeleteObject(box);
  DeleteObject(part);
}

// The region counterpart of Repeat: it steps the same way and also cuts the last copy, so the
// shape follows the drawn edges.
void RepeatRegion(HRGN source, HRGN target, const RECT& from, LONG x, LONG y, LONG end, bool across) {
  const LONG step = across ? Width(from) : Height(from);
  if (step <= 0) return;
  for (LONG at = across ? x : y; at < end; at += step) {
    RECT cut = from;
    if (across)
      cut.right = cut.left + std::min(step, end - at);
    else
      cut.bottom = cut.top + std::min(step, end - at);
    CopyRegionPiece(source, target, cut, across ? at : x, across ? y : at);
  }
}

bool HasBitmap(const SkinImage& image) {
  return image.bitmap.IsSet() && image.bitmap->handle;
}

}  // namespace

// The four horizontal and four vertical cut positions divide a frame into three columns and three
// rows. With h = {0, 5, 25, 30} and a target 100 wide, the side columns are 5 wide and the 20 wide
// top piece repeats over the 90 between them: four whole copies and one of 10. Of the source
// rectangle just the left and top are used, as the frame's origin. The centre cell isn't drawn;
// SKINFillMeshCentre covers it.
void SKINDrawMeshParts(HDC dc, const RECT* source, const RECT* target, const SkinMesh* mesh, ZELBitmap* image,
                       DWORD parts) {
  const LONG* h = mesh->horizontal;
  const LONG* v = mesh->vertical;
  const LONG sx = source->left, sy = source->top;
  const LONG lw = h[1] - h[0], mw = h[2] - h[1], rw = h[3] - h[2];
  const LONG th = v[1] - v[0], mh = v[2] - v[1], bh = v[3] - v[2];
  const RECT& t = *target;
  if (parts & SKINMESH_LEFT) {
    Repeat(dc, image, sx + h[0], sy + v[1], lw, mh, t.left, t.top + th, t.bottom - bh, false);
    Piece(dc, image, sx + h[0], sy + v[0], lw, th, t.left, t.top);
    Piece(dc, image, sx + h[0], sy + v[2], lw, bh, t.left, t.bottom - bh);
  }
  if (parts & SKINMESH_TOP) Repeat(dc, image, sx + h[1], sy + v[0], mw, th, t.left + lw, t.top, t.right - rw, true);
  if (parts & SKINMESH_BOTTOM)
    Repeat(dc, image, sx + h[1], sy + v[2], mw, bh, t.left + lw, t.bottom - bh, t.right - rw, true);
  if (parts & SKINMESH_RIGHT) {
    Repeat(dc, image, sx + h[2], sy + v[1], rw, mh, t.right - rw, t.top + th, t.bottom - bh, false);
    Piece(dc, image, sx + h[2], sy + v[0], rw, th, t.right - rw, t.top);
    Piece(dc, image, sx + h[2], sy + v[2], rw, bh, t.right - rw, t.bottom - bh);
  }
}

// The scan words choose the parts and their order, so later words paint over earlier ones where
// they overlap. A null or empty scan means all three words, and unknown words are skipped.
// "center" stands for the top and bottom edges, not the middle. Without a picture nothing is
// drawn, yet the result is TRUE as long as a source was given.
BOOL SKINDrawMesh(HDC dc, const RECT* source, const RECT* target, const char* scan, const SkinMesh* mesh,
                  ZELBitmap* image) {
  const bool picture = image && image->handle;
  if (!picture && !source) return FALSE;
  if (!picture) return TRUE;
  const RECT whole{0, 0, image->width, image->height};
  const RECT& from = source ? *source : whole;
  // Corners keep their full size even in a target smaller than the two of them together, so the
  // clip stops them spilling outside. The saved state brings the caller's clip back afterwards.
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, target->left, target->top, target->right, target->bottom);
  std::string words = scan && *scan ? scan : "left center right";
  for (char& c : words)
    if (c == ',') c = ' ';
  size_t at = 0;
  while (at < words.size()) {
    const size_t start = words.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(start, end - start);
    DWORD parts = 0;
    if (word == "left")
      parts = SKINMESH_LEFT;
    else if (word == "center")
      parts = SKINMESH_TOP | SKINMESH_BOTTOM;
    else if (word == "right")
      parts = SKINMESH_RIGHT;
    if (parts) SKINDrawMeshParts(dc, &from, target, mesh, image, parts);
    at = end;
  }
  RestoreDC(dc, saved);
  return TRUE;
}

// A colour of 0 counts as unset: the mesh style comes first, then the layer's back colour if there
// is a skin, and if that is 0 too the centre is left as it was. The style index is clamped to
// 0..2, but the back colour is asked for with the frame as given.
void SKINFillMeshCentre(const SkinMesh* mesh, int frame, ZELBASESKIN* skin, HDC dc, const RECT* target, int layer) {
  const LONG* h = mesh->horizontal;
  const LONG* v = mesh->vertical;
  const RECT centre{target->left + h[1] - h[0], target->top + v[1] - v[0], target->right - (h[3] - h[2]),
                    target->bottom - (v[3] - v[2])};
  if (IsRectEmpty(&centre)) return;
  const int state = std::clamp(frame, 0, 2);
  DWORD color = mesh->styles[state].fore;
  if (!color && skin) color = SKINGetBackColor(skin, layer, frame);
  if (color) ZELGdipFillRectangle(&centre, dc, color);
}

// None of the pieces covers the centre, so the region passed in keeps there whatever it held
// before; the caller decides whether the middle belongs to the shape. Cut positions are used
// directly as source coordinates, with no frame offset.
BOOL SKINBuildMeshRegion(const SIZE* extent, const RECT* target, const LONG h[4], const LONG v[4], HRGN source,
                         HRGN region) {
  if (!source || !region) return FALSE;
  const LONG lw = h[1] - h[0], rw = h[3] - h[2], th = v[1] - v[0], bh = v[3] - v[2];
  const RECT& t = *target;
  const LONG right = t.right - rw, bottom = t.bottom - bh;
  (void)extent;
  // Left column, top and bottom edges, right column: as the mesh is drawn.
  RepeatRegion(source, region, RECT{h[0], v[1], h[1], v[2]}, t.left, t.top + th, bottom, false);
  CopyRegionPiece(source, region, RECT{h[0], v[0], h[1], v[1]}, t.left, t.top);
  CopyRegionPiece(source, region, RECT{h[0], v[2], h[1], v[3]}, t.left, bottom);
  RepeatRegion(source, region, RECT{h[1], v[0], h[2], v[1]}, t.left + lw, t.top, right, true);
  RepeatRegion(source, region, RECT{h[1], v[2], h[2], v[3]}, t.left + lw, bottom, right, true);
  RepeatRegion(source, region, RECT{h[2], v[1], h[3], v[2]}, right, t.top + th, bottom, false);
  CopyRegionPiece(source, region, RECT{h[2], v[0], h[3], v[1]}, right, t.top);
  CopyRegionPiece(source, region, RECT{h[2], v[2], h[3], v[3]}, right, bottom);
  return TRUE;
}

void SKINDropLayerCaches(SkinLayer* layer) {
  layer->frameCache.clear();
  layer->stripCache.Release();
}

// Draws the layer's frames into one bitmap, side by side: three frames 40 wide give a strip of
// 120, with frame 2 at 80..120. A static layer keeps the picture's frame size, while a mesh is
// laid out at the target's size with its centre filled in. The old strip is released first, so a
// later failure leaves the layer without one. Takes no lock itself; SKINBuildLayerCaches holds it
// around the call.
void SKINBuildLayerStrip(ZELBASESKIN* skin, HDC dc, const RECT* target, int index) {
  SkinLayer& layer = skin->layers[index];
  if (!HasBitmap(layer.image) || layer.frameCount <= 0) return;
  layer.stripCache.Release();
  ZELBitmap* picture = layer.image.bitmap.get();
  const LONG fw = layer.mesh.horizontal[3] - layer.mesh.horizontal[0];
  const LONG fh = layer.mesh.vertical[3] - layer.mesh.vertical[0];
  LONG w = 0, h = 0;
  if (layer.type == SKINLAYER_STATIC) {
    w = fw;
    h = fh;
  } else if (layer.type == SKINLAYER_MESH) {
    w = Width(*target);
    h = Height(*target);
  } else {
    return;
  }
  if (w <= 0 || h <= 0) return;
  void* bits = nullptr;
  // Top-down, so drawing into it works on its pixels in place.
  HBITMAP strip = CreateDIBSection32(dc, w * layer.frameCount, -h, &bits);
  if (!strip) return;
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, strip);
  for (int frame = 0; frame < layer.frameCount; ++frame) {
    const RECT to{frame * w, 0, frame * w + w, h};
    const RECT from{frame * fw, 0, frame * fw + fw, fh};
    if (layer.type == SKINLAYER_STATIC) {
      SKINDrawImagePart(&to, fh, from.left, 0, fw, 0, 255, memory, picture);
    } else {
      SKINDrawMesh(memory, &from, &to, layer.mesh.scan.c_str(), &layer.mesh, picture);
      SKINFillMeshCentre(&layer.mesh, frame, skin, memory, &to, index);
    }
  }
  // The strip must be out of the memory DC before the layer takes it over, since GDI won't select
  // a bitmap into two DCs at once or delete one that is still selected.
  SelectObject(memory, old);
  DeleteDC(memory);
  layer.stripCache.InitNew(strip);
  layer.stripCache->premultiplied = TRUE;
  layer.stripCache->effect = picture->effect;
  // The strip holds drawn (premultiplied) pixels; the effect was applied to the picture already.
  layer.stripCache->prepared = TRUE;
}

void SKINBuildLayerCaches(ZELBASESKIN* skin, HDC dc, const RECT* target) {
  CacheLock hold(skin);
  for (int i = 0; i < kSkinLayers; ++i)
    if (const SkinLayer* layer = skin->layers.Made(i); layer && layer->defined) SKINBuildLayerStrip(skin, dc, target, i);
  // Recorded under the same lock as the strips, so whoever holds the lock sees a size that belongs
  // to them.
  skin->cacheSize = target ? SkinCacheSize{1, Width(*target), Height(*target)} : SkinCacheSize{1, 0, 0};
}

// Keeps separate bitmaps per frame instead of one strip: slots 0 to 3 are a mesh's left, right,
// top and bottom, and slot 4 is a whole static picture. The mesh centre isn't part of them. A part
// with no area, or whose bitmap can't be created, leaves its slot empty.
void SKINBuildLayerFrames(int index, const RECT* target, ZELBASESKIN* skin, HDC dc) {
  CacheLock hold(skin);
  SkinLayer& layer = skin->layers[index];
  if (!HasBitmap(layer.image) || layer.frameCount <= 0) return;
  ZELBitmap* picture = layer.image.bitmap.get();
  const SkinMesh& m = layer.mesh;
  const LONG fw = m.horizontal[3] - m.horizontal[0], fh = m.vertical[3] - m.vertical[0];
  const LONG lw = m.horizontal[1] - m.horizontal[0], rw = m.horizontal[3] - m.horizontal[2];
  const LONG tw = Width(*target), th = Height(*target);
  std::vector<SkinLayerFrame> frames(static_cast<size_t>(layer.frameCount));
  auto render = [&](ZELBitmapPtr* slot, LONG w, LONG h, LONG dx, DWORD parts, const RECT& from) {
    if (w <= 0 || h <= 0) return;
    HBITMAP bitmap = CreateDIBSection32(dc, w, -h);
    if (!bitmap) return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (parts) {
      // Drawn at its place in a target of the full size, moved so the part starts at 0.
      const RECT to{-dx, 0, tw - dx, th};
      SKINDrawMeshParts(memory, &from, &to, &m, picture, parts);
    } else {
      const RECT to{0, 0, w, h};
      SKINDrawImagePart(&to, fh, from.left, from.top, fw, 0, 255, memory, picture);
    }
    SelectObject(memory, old);
    DeleteDC(memory);
    slot->Release();
    slot->InitNew(bitmap);
    (*slot)->premultiplied = (*slot)->prepared = TRUE;
  };
  for (int frame = 0; frame < layer.frameCount; ++frame) {
    const RECT from{frame * fw, 0, frame * fw + fw, fh};
    SkinLayerFrame& entry = frames[static_cast<size_t>(frame)];
    if (layer.type == SKINLAYER_STATIC) {
      render(&entry.parts[4], tw, th, 0, 0, from);
    } else if (layer.type == SKINLAYER_MESH) {
      render(&entry.parts[0], lw, th, 0, SKINMESH_LEFT, from);
      render(&entry.parts[1], rw, th, tw - rw, SKINMESH_RIGHT, from);
      render(&entry.parts[2], tw - lw - rw, th, lw, SKINMESH_TOP, from);
      render(&entry.parts[3], tw - lw - rw, th, lw, SKINMESH_BOTTOM, from);
    }
  }
  // The new frames replace the old ones in one step, after all have been rendered.
  layer.frameCache = std::move(frames);
}

void SKINPaintMenuItem(ZELBASESKIN* skin, HDC dc, const RECT* item, DWORD state) {
  if (!skin || skin->layerCount < 2) return;
  SkinLayer& layer = skin->layers[1];
  // The window frame's clip, when one is set, is cut out of the item.
  HRGN clip = nullptr;
  const RECT& c = skin->frame.clip;
  if (skin->frame.clipRegion.IsSet() && skin->frame.clipRegion->handle && c.right > 0 && c.bottom > 0) {
    // The clip's right and bottom are used as width and height: {10, 5, 30, 20} covers 10..40
    // across and 5..25 down.
    clip = CreateRectRgn(c.left, c.top, c.left + c.right, c.top + c.bottom);
    ExtSelectClipRgn(dc, clip, RGN_XOR);
  }
  const LONG frames = layer.frameCount;
  // The low 16 bits of the state are the frame number, limited to the frames there are: state 5
  // with 3 frames gives frame 2, and a layer without frames uses 0.
  LONG frame = static_cast<LONG>(state & 0xFFFF);
  frame = frames > 0 ? std::min(frame, frames - 1) : 0;
  const LONG previous = layer.currentFrame;
  // The item's frame is set on the shared layer just while it is painted and put back at the end.
  // A return added in between would leave it there, and would skip the clip cleanup as well.
  layer.currentFrame = frame;
  const SkinState* set = SKINGetStateRecord(skin->stateName.c_str(), skin, state);
  RECT r = *item;
  DeflateRectByMargins(&r, &set->paddings[1]);
  ZELBitmap* picture = layer.image.bitmap.IsSet() ? layer.image.bitmap.get() : nullptr;
  const LONG fw = layer.mesh.horizontal[3] - layer.mesh.horizontal[0];
  const LONG fh = layer.mesh.vertical[3] - layer.mesh.vertical[0];
  if (layer.type == SKINLAYER_STATIC && picture && picture->handle) {
    POINT offset{0, 0};
    SKINGetLayerOffset(1, skin, &offset.x, &offset.y);
    RECT box = r;
    AlignRectInArea(fh, fw, &box, &offset, layer.staticAlignment);
    SKINDrawImagePart(&box, fh, frame * fw, 0, fw, 0, 255, dc, picture);
  } else if (layer.type == SKINLAYER_MESH && picture && picture->handle) {
    // The picture may hold fewer frames than the layer counts: at 60 wide with frames of 30, frame
    // 2 would need 90, so the first is drawn. The centre colour then follows frame 0 too.
    if (picture->width < (frame + 1) * fw) frame = 0;
    const RECT from{frame * fw, 0, frame * fw + fw, fh};
    SKINDrawMesh(dc, &from, &r, layer.mesh.scan.c_str(), &layer.mesh, picture);
    SKINFillMeshCentre(&layer.mesh, frame, skin, dc, &r, 1);
  } else if (layer.type == SKINLAYER_VECTOR) {
    const ZELRoundRect round =
        paint::RoundRectOf(r, layer.vectorCorners, layer.vectorLineWidth, SKINGetLineColor(skin, 1, frame),
                           SKINGetBackColor(skin, 1, frame), 0);
    DrawRoundRectGdip(&round, dc, Height(r));
  }
  layer.currentFrame = previous;
  if (clip) {
    SelectClipRgn(dc, nullptr);
    DeleteObject(clip);
  }
}
