// Message-box layer painters over the layer caches the skin's cache builder made.
#include "paint/msgboxpaint.h"

#include <algorithm>

#include "paint/skindraw.h"
#include "paint/skinrender.h"

namespace {

// Holds the skin's cache lock for a scope.
class CacheLock {
 public:
  explicit CacheLock(ZELBASESKIN* skin) : skin_(skin) {
    if (skin_) LockRecord(&skin_->cacheLock);
  }
  // Runs on each way out of the scope, early returns included, so the painters need no unlock of
  // their own.
  ~CacheLock() {
    if (skin_) UnlockRecord(&skin_->cacheLock);
  }
  // A copy would unlock the same lock a second time.
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

 private:
  ZELBASESKIN* skin_;
};

// A bitmap record can exist without a picture in it, so both the pointer and its handle are
// checked.
bool Readable(const ZELBitmapPtr& bitmap) {
  return bitmap.get() && bitmap->handle;
}

// Draws the part of a piece that meets the clip; the source offset is where the clipped part
// starts inside the piece.
int DrawClipped(const RECT& piece, const RECT* clip, ZELBitmap* image, const SkinDrawing* target, LONG sourceX0 = 0) {
  RECT part;
  if (!IntersectRect(&part, &piece, clip)) return 0;
  // With a piece at left 10, a clip starting at 30 and sourceX0 200, the source column is 200 + 30
  // - 10 = 220.
  return SKINDrawImagePart(&part, part.bottom - part.top, sourceX0 + part.left - piece.left, part.top - piece.top,
                           part.right - part.left, target->flags, target->alpha, target->dc, image);
}

// The layer's rectangle inside the area, or the area itself without an index.
RECT LayerRect(ZELBASESKIN* skin, int index, LONG x, LONG y, LONG width, LONG height) {
  RECT rect{x, y, x + width, y + height};
  // A static layer shrinks to its aligned rectangle here; for the other layer types the area comes
  // back unchanged.
  if (index >= 0) SKINGetLayerRect(index, skin, x, &rect, y, x + width, y + height);
  return rect;
}

}  // namespace

int SKINDrawLayerFrame(ZELBASESKIN* skin, const RECT* clip, int layerIndex, UINT frame, LONG x, LONG y, LONG width,
                       LONG height, const SkinDrawing* target) {
  if (!skin || !clip || !target || layerIndex < 0 || layerIndex >= kSkinLayers) return 0;
  CacheLock lock(skin);
  SkinLayer& layer = skin->layers[layerIndex];
  // The layer's frame count and the cache can differ in length, and the smaller one keeps the
  // index inside both.
  const LONG count = std::min<LONG>(layer.frameCount, static_cast<LONG>(layer.frameCache.size()));
  if (count <= 0) return 0;
  // Just the low 16 bits of `frame` count. With 3 cached frames, a request for frame 5 paints
  // frame 2.
  const LONG index = std::min<LONG>(static_cast<WORD>(frame), count - 1);
  SkinLayerFrame& cached = layer.frameCache[static_cast<size_t>(index)];
  if (layer.type == SKINLAYER_STATIC) {
    // A static layer's cached frame is a single picture kept in slot 4; slots 0 to 3 are the mesh
    // edges.
    if (Readable(cached.parts[4]))
      DrawClipped(LayerRect(skin, layerIndex, x, y, width, height), clip, cached.parts[4].get(), target);
  } else if (layer.type == SKINLAYER_MESH) {
    const LONG* h = layer.mesh.horizontal;
    const LONG* v = layer.mesh.vertical;
    const LONG rightWidth = h[3] - h[2];
    // In the order left, right, top, bottom. Columns 0, 10, 50, 60 in an area 200 wide put the
    // left piece at x to x+10, the right at x+190 to x+200, and the top and bottom between them
    // from x+10 to x+190. The edges keep their thickness and the middle takes up the change in
    // size.
    const RECT pieces[4] = {
        {x, y, x + h[1] - h[0], y + height},
        {x + width - rightWidth, y, x + width, y + height},
        {x + h[1], y, x + width - rightWidth + h[0], y + v[1]},
        {x + h[1], y + height - (v[3] - v[2]), x + width - rightWidth + h[0], y + height},
    };
    for (int i = 0; i < 4; ++i)
      if (Readable(cached.parts[i])) DrawClipped(pieces[i], clip, cached.parts[i].get(), target);
    const RECT area{x, y, x + width, y + height};
    SKINFillMeshCentre(&layer.mesh, static_cast<int>(index), skin, target->dc, &area, layerIndex);
  }
  return 1;
}

int SKINDrawLayerCache(int layerIndex, ZELBASESKIN* skin, const RECT* clip, LONG x, LONG y, LONG width, LONG height,
                       const SkinDrawing* target) {
  if (!skin || !clip || !target || layerIndex >= kSkinLayers) return 0;
  CacheLock lock(skin);
  // A negative index paints layer 0's strip, but into the whole area, since LayerRect then skips
  // the alignment.
  SkinLayer& layer = skin->layers[std::max(layerIndex, 0)];
  if (!Readable(layer.stripCache)) return 0;
  const RECT rect = LayerRect(skin, layerIndex, x, y, width, height);
  // The strip holds its frames side by side, one stride apart. A static frame is as wide as its
  // mesh and a mesh frame as wide as the area, so frame 2 of a static layer 60 wide starts at
  // column 120.
  LONG stride;
  if (layer.type == SKINLAYER_STATIC)
    stride = layer.mesh.horizontal[3] - layer.mesh.horizontal[0];
  else if (layer.type == SKINLAYER_MESH)
    stride = width;
  else
    return 0;
  return DrawClipped(rect, clip, layer.stripCache.get(), target, layer.currentFrame * stride);
}
