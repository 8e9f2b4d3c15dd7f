/*
 * Turns the file names stored in a skin into bitmaps and regions, then draws, hit-tests and shapes
 * windows from them. A picture is loaded before its mask, because the mask is only wanted for a
 * picture that loaded and the picture should be first to fill in the image's size. Regions are
 * costly to build, so they stay in holders and are reused until a holder is emptied;
 * SkinStateReset empties the window region, and the next SKINBuildWindowRegion builds it again.
 * Reset and hit testing both run under the skin's cacheLock.
 */
#include "paint/skinhelpers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/timers.h"
#include "base/windowext.h"
#include "paint/drawing.h"
#include "paint/paint_internal.h"
#include "paint/skindraw.h"
#include "paint/skinimages.h"
#include "paint/skinrender.h"

namespace {

using paint::Height;
using paint::Width;

// Both tests are needed: a failed or empty load still leaves a bitmap object in place whose handle
// is null.
bool Loaded(const SkinImage& image) {
  return image.bitmap.IsSet() && image.bitmap->handle;
}

bool ExtensionIs(const std::string& path, const char* ext) {
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && !strcasecmp(path.c_str() + dot + 1, ext);
}

// The handle passes to the holder, so callers must not delete it afterwards. Passing null leaves a
// holder that is set but empty, which is why readers test IsSet and the handle together.
void NewHolder(LockedPtr<HandleHolder>* holder, HANDLE handle) {
  holder->Release();
  holder->InitNew(handle);
}

}  // namespace

// Scans the alpha bytes row by row, collects each run of non-zero pixels as a one-row rectangle
// and lets ExtCreateRegion join them. The result is relative to the area's top left corner and
// belongs to the caller; a bitmap that is not a 32-bit DIB gives null.
HRGN RegionFromBitmapAlpha(HBITMAP bitmap, const RECT* area) {
  DIBSECTION section{};
  if (!IsDIB32(bitmap, &section)) return nullptr;
  const BITMAP& b = section.dsBm;
  const bool bottomUp = section.dsBmih.biHeight > 0;
  RECT r = area ? *area : RECT{0, 0, b.bmWidth, b.bmHeight};
  // The area may reach past the picture; clamping it keeps every read below inside the bits.
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, b.bmWidth);
  r.bottom = std::min<LONG>(r.bottom, b.bmHeight);
  std::vector<RECT> runs;
  for (LONG y = r.top; y < r.bottom; ++y) {
    // Bottom-up bitmaps store the last row first: in a picture 10 rows high, row 0 from the top
    // lies at stored row 9.
    const BYTE* row = static_cast<const BYTE*>(b.bmBits) + (bottomUp ? b.bmHeight - 1 - y : y) * b.bmWidthBytes;
    LONG x = r.left;
    // Alpha values 0, 255, 255, 0 give one run from 1 to 3, the right edge being exclusive. The
    // test against start drops the empty run left when a row ends in transparent pixels.
    while (x < r.right) {
      while (x < r.right && row[x * 4 + 3] == 0) ++x;
      const LONG start = x;
      while (x < r.right && row[x * 4 + 3] != 0) ++x;
      if (x > start) runs.push_back(RECT{start - r.left, y - r.top, x - r.left, y - r.top + 1});
    }
  }
  std::vector<BYTE> block(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
  auto* data = reinterpret_cast<RGNDATA*>(block.data());
  data->rdh.dwSize = sizeof(RGNDATAHEADER);
  data->rdh.iType = RDH_RECTANGLES;
  data->rdh.nCount = static_cast<DWORD>(runs.size());
  data->rdh.nRgnSize = static_cast<DWORD>(runs.size() * sizeof(RECT));
  data->rdh.rcBound = RECT{0, 0, Width(r), Height(r)};
  if (!runs.empty()) memcpy(data->Buffer, runs.data(), runs.size() * sizeof(RECT));
  return ExtCreateRegion(nullptr, static_cast<DWORD>(block.size()), data);
}

// An empty file name still gives the caller a fresh bitmap object, so its handle can be read
// without checking the pointer first.
void SKINLoadSkinImage(SkinImage* image, ZELBASESKIN*, ZELBitmapPtr* bitmap, const std::string& file, int iconSize) {
  if (file.empty()) {
    bitmap->Release();
    bitmap->InitNew();
    return;
  }
  SKINLoadImage(file.c_str(), bitmap, iconSize, &image->effect, nullptr);
  if ((*bitmap)->handle) {
    // Only a size of 0 is filled in, so a size already set by the skin, or by an earlier load,
    // wins over the picture's own.
    if (image->width == 0) image->width = (*bitmap)->width;
    if (image->height == 0) image->height = (*bitmap)->height;
  } else {
    ZELTrace("%s - Failed to load.", file.c_str());
  }
}

// On failure the region holder keeps what it had. A picture mask is loaded through the same image
// record, so its effect applies to the mask picture too.
void SKINLoadImageMask(const std::string& maskFile, ZELBASESKIN* skin, LockedPtr<HandleHolder>* region,
                       SkinImage* image) {
  if (maskFile.empty()) return;
  HRGN made = nullptr;
  if (ExtensionIs(maskFile, "mask")) {
    BYTE* data = nullptr;
    LONG length = 0;
    // ExtCreateRegion reads a whole header from the buffer, so a file shorter than that is not
    // passed on.
    if (ReadFileToBuffer(maskFile.c_str(), &data, &length) && data &&
        length >= static_cast<LONG>(sizeof(RGNDATAHEADER)))
      made = ExtCreateRegion(nullptr, static_cast<DWORD>(length), reinterpret_cast<const RGNDATA*>(data));
    HeapFreeExt(data);
  } else {
    ZELBitmapPtr picture;
    SKINLoadSkinImage(image, skin, &picture, maskFile, 0);
    if (picture->handle) made = RegionFromBitmapAlpha(static_cast<HBITMAP>(picture->handle), nullptr);
  }
  if (made) NewHolder(region, made);
}

// Does nothing for an image already loaded, so it can be called before each use. A file that
// failed is tried again on the next call, since its handle is still null.
void SKINImageEnsureLoaded(SkinImage* image, ZELBASESKIN* skin) {
  if (Loaded(*image) || image->file.empty()) return;
  SKINLoadSkinImage(image, skin, &image->bitmap, image->file, image->width);
  if (Loaded(*image)) SKINLoadImageMask(image->maskFile, skin, &image->maskRegion, image);
}

// Returns TRUE even when pictures fail to load. Layer pictures are loaded here and not through
// SKINImageEnsureLoaded because the frame count has to be worked out right after a fresh load.
BOOL SKINLoadAllImages(ZELBASESKIN* skin) {
  if (!skin) return TRUE;
  const int count = std::clamp<LONG>(skin->layerCount, 0, kSkinLayers);
  for (int i = 0; i < count; ++i) {
    SkinLayer& layer = skin->layers[i];
    SkinImage& image = layer.image;
    if (!image.file.empty() && !Loaded(image)) {
      SKINLoadSkinImage(&image, skin, &image.bitmap, image.file, image.width);
      if (Loaded(image)) {
        // The mesh spans one frame, and frames lie side by side in the picture: a mesh from 0 to
        // 30 on a picture 90 wide gives 3 frames. A wider picture still counts as 3, and one
        // narrower than the mesh as 0.
        const LONG frameWidth = layer.mesh.horizontal[3] - layer.mesh.horizontal[0];
        if (layer.type != SKINLAYER_VECTOR && frameWidth > 0)
          layer.frameCount = std::min<LONG>(3, image.bitmap->width / frameWidth);
        SKINLoadImageMask(image.maskFile, skin, &image.maskRegion, &image);
      }
    }
    SKINImageEnsureLoaded(&layer.client.image, skin);
  }
  for (SkinImage* image : {&skin->brandImage, &skin->image, &skin->imageList, &skin->overlay, &skin->stateDefault.image,
                           &skin->stateFocus.image, &skin->stateDisabled.image, &skin->namedState.image})
    SKINImageEnsureLoaded(image, skin);
  return TRUE;
}

// The loaded pictures and the frame's mask region survive; only what was derived for a certain
// size or state goes.
void SkinStateReset(ZELBASESKIN* skin) {
  LockRecord(&skin->cacheLock);
  skin->cacheSize.width = skin->cacheSize.height = 0;
  const int count = std::clamp<LONG>(skin->layerCount, 0, kSkinLayers);
  for (int i = 0; i < count; ++i) SKINDropLayerCaches(&skin->layers[i]);
  NewHolder(&skin->frame.windowRegion, nullptr);
  NewHolder(&skin->image.clipRegion, nullptr);
  UnlockRecord(&skin->cacheLock);
}

// The timer is stopped first, so that it does not outlive the record it was set for.
void SKINDestroy(ZELBASESKIN* skin) {
  if (skin->windowTimer) {
    KillW32Timer(skin->windowTimer, skin->source.window);
    skin->windowTimer = 0;
  }
  SkinStateReset(skin);
  // The members go with the record, in reverse order of construction.
}

namespace {

// Tests the layers one by one by mapping the element's point back to a pixel of the layer's
// picture and reading its alpha. It goes on after a hit, because each layer has its own mark to
// update. The caller must hold cacheLock.
BOOL HitTestLayersLocked(ZELBASESKIN* skin, LONG x, LONG y, LONG width, LONG height, int count, BOOL track) {
  count = std::min<int>(count, skin->layerCount);
  // A skin without layers counts as hit everywhere.
  BOOL any = skin->layerCount == 0;
  for (int i = 0; i < count; ++i) {
    SkinLayer& layer = skin->layers[i];
    const SkinMesh& m = layer.mesh;
    const LONG fw = m.horizontal[3] - m.horizontal[0], fh = m.vertical[3] - m.vertical[0];
    BOOL hit = FALSE;
    // A vector layer has no picture to look into, so it is hit whatever the point is.
    if (layer.type == SKINLAYER_VECTOR) {
      hit = TRUE;
    } else {
      const SkinState* state =
          SKINGetStateRecord(skin->stateName.c_str(), skin, static_cast<DWORD>(layer.currentFrame));
      // Skipping with continue also passes over the tracking below, so such a layer keeps its
      // former marks.
      if (!Loaded(layer.image) || (state->layerFlags[i] & SKINSTATE_NOHIT)) continue;
      RECT r{0, 0, width, height};
      const RECT& pad = state->paddings[i];
      r.left += pad.left;
      r.top += pad.top;
      r.right -= pad.right;
      r.bottom -= pad.bottom;
      if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) {
        LONG px = x, py = y;
        // A static layer is not stretched: the box is aligned the way the picture is placed, and
        // the point is taken relative to it.
        if (layer.type == SKINLAYER_STATIC) {
          POINT offset{0, 0};
          SKINGetLayerOffset(i, skin, &offset.x, &offset.y);
          RECT box = r;
          AlignRectInArea(fh, fw, &box, &offset, layer.staticAlignment);
          px = x - box.left;
          py = y - box.top;
        } else if (layer.type == SKINLAYER_MESH) {
          px = x - r.left;
          py = y - r.top;
          const LONG* h = m.horizontal;
          const LONG* v = m.vertical;
          // Cells are numbered 1 to 9 row by row, so 2 and 8 are the top and bottom middle, 4 and
          // 6 the left and right middle.
          const int cell = SKINMeshCellFromPoint(i, skin, x, y, &r);
          if (cell == 2 || cell == 8) {
            // The middle part repeats, so the point is wrapped into it. With h of 0, 10, 20, 30
            // and px 47, over is 37 and px becomes 10 + 37 % 10 = 17. A middle of no width would
            // divide by zero, hence the 0.
            const LONG over = px - (h[1] - h[0]);
            if (over > h[2] - h[1]) px = h[2] - h[1] > 0 ? h[1] + over % (h[2] - h[1]) : 0;
          }
          if (cell == 4 || cell == 6) {
            const LONG over = py - (v[1] - v[0]);
            if (over > v[2] - v[1]) py = v[2] - v[1] > 0 ? v[1] + over % (v[2] - v[1]) : 0;
          }
          if (cell == 3 || cell == 6 || cell == 9) px += h[3] - r.right;
          if (cell == 7 || cell == 8 || cell == 9) py += v[3] - height;
          // One pixel just inside the middle cell answers for the whole centre.
          if (cell == 5) {
            px = h[1] + 1;
            py = v[1] + 1;
          }
        }
        // The layer's current frame, rows from the picture's top; outside the bits is no hit.
        DIBSECTION section{};
        if (px >= 0 && px < fw && py >= 0 && py < fh && IsDIB32(layer.image.bitmap->handle, &section)) {
          const BITMAP& b = section.dsBm;
          // Moves from the frame to the whole picture: frame 2 with a width of 30 and px 5 reads
          // column 65. A negative frame number reads the first frame.
          const LONG column = std::max<LONG>(layer.currentFrame, 0) * fw + px;
          if (column < b.bmWidth && py < b.bmHeight) {
            const bool bottomUp = section.dsBmih.biHeight > 0;
            const BYTE* row = static_cast<const BYTE*>(b.bmBits) +
                              static_cast<size_t>(bottomUp ? b.bmHeight - 1 - py : py) * b.bmWidthBytes;
            hit = row[column * 4 + 3] != 0;
          }
        }
      }
    }
    if (track) {
      layer.hitMarkChanged = (hit != 0) != (layer.hitMark != 0);
      layer.hitMark = hit ? 1 : 0;
    }
    if (hit) any = TRUE;
  }
  // Comes after the loop, when this call's marks are already written; it is refreshed without
  // tracking too.
  skin->hoverLayer = SKINFirstActiveLayer(skin, skin->stateName.c_str());
  return any;
}

}  // namespace

BOOL SKINHitTestLayers(ZELBASESKIN* skin, LONG x, LONG y, LONG width, LONG height, int count, BOOL track) {
  if (!skin) return FALSE;
  // A painter on another thread (a splash painting the skin of the window it stands over) writes
  // the layers' frames read here and reads the marks written here.
  LockRecord(&skin->cacheLock);
  const BOOL any = HitTestLayersLocked(skin, x, y, width, height, count, track);
  UnlockRecord(&skin->cacheLock);
  return any;
}

// With a layer index of 0 or more the image is placed inside rect and moved to its corner; with a
// negative one it is placed in width by height from the origin.
int SKINDrawImage(const RECT* rect, LONG height, ZELBASESKIN* skin, SkinImage* image, LONG width, int layer,
                  DWORD stateFlags, const SkinDrawing* drawing) {
  if (!skin || !image || !Loaded(*image) || !drawing) return 0;
  RECT place{};
  if (layer >= 0) {
    if (!SKINGetImageRect(Height(*rect), Width(*rect), image, &place)) return 0;
    OffsetRect(&place, rect->left, rect->top);
  } else if (!SKINGetImageRect(height, width, image, &place)) {
    return 0;
  }
  // Only the low word is compared, so 0x10002 counts as 2 as well.
  if ((stateFlags & 0xFFFF) == 2 && !skin->hasFrame && (layer >= 0 || image->stateRelative)) OffsetRect(&place, 1, 1);
  HDC dc = drawing->dc;
  HANDLE mask = image->maskRegion.IsSet() ? image->maskRegion->handle : nullptr;
  // The mask is fitted once and then kept in clipRegion, so a change of size shows only after that
  // holder has been emptied.
  if (mask && !(image->clipRegion.IsSet() && image->clipRegion->handle)) {
    const RECT& mp = image->maskPosition;
    const LONG cw = width - mp.left - mp.right, ch = height - mp.top - mp.bottom;
    HRGN fitted = CreateRectRgn(0, 0, 0, 0);
    const SIZE extent{image->maskVertex.horizontal[3], image->maskVertex.vertical[3]};
    const RECT target{0, 0, cw, ch};
    if (fitted && SKINBuildMeshRegion(&extent, &target, image->maskVertex.horizontal, image->maskVertex.vertical,
                                      static_cast<HRGN>(mask), fitted)) {
      HRGN box = CreateRectRgn(0, 0, cw, ch);
      CombineRgn(fitted, fitted, box, RGN_AND);
      DeleteObject(box);
      NewHolder(&image->clipRegion, fitted);
    } else if (fitted) {
      DeleteObject(fitted);
    }
  }
  HRGN clip = image->clipRegion.IsSet() ? static_cast<HRGN>(image->clipRegion->handle) : nullptr;
  int saved = 0;
  if (clip) {
    saved = SaveDC(dc);
    POINT origin{};
    // Clip regions are in device units, so the viewport origin has to be added by hand.
    // ExtSelectClipRgn works on a copy, which lets the kept region be moved back for the next
    // call.
    GetViewportOrgEx(dc, &origin);
    const LONG dx = origin.x + image->maskPosition.left, dy = origin.y + image->maskPosition.top;
    OffsetRgn(clip, dx, dy);
    ExtSelectClipRgn(dc, clip, RGN_AND);
    OffsetRgn(clip, -dx, -dy);
  }
  int result = 0;
  const size_t dot = image->file.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : image->file.substr(dot + 1);
  if (!strcasecmp(ext.c_str(), "ico") || !strcasecmp(ext.c_str(), "icon")) {
    result =
        SKINDrawIcon(dc, static_cast<HICON>(image->bitmap->handle), place.left, place.top, image->width, image->height);
  } else if (image->alignment == ZELPLACE_TILED) {
    // Copies of the picture at its own size, left to right and top to bottom.
    ZELBitmap* picture = image->bitmap.get();
    // The size tests stop a picture with no height or width from looping forever.
    for (LONG ty = place.top; ty < place.bottom && picture->height > 0; ty += picture->height)
      for (LONG tx = place.left; tx < place.right && picture->width > 0; tx += picture->width) {
        const RECT tile{tx, ty, tx + picture->width, ty + picture->height};
        SKINDrawImagePart(&tile, picture->height, 0, 0, picture->width, 0, 255, dc, picture);
      }
  } else if (image->index == 10000) {
    SKINDrawIcon(dc, LoadIconA(nullptr, IDI_APPLICATION), place.left, place.top, -1, -1);
  } else {
    // Pictures of a list lie side by side: with a width of 16, index 3 starts at x = 48.
    SKINDrawImagePart(&place, image->height, image->width * image->index, 0, image->width, drawing->flags,
                      drawing->alpha, dc, image->bitmap.get());
  }
  if (saved) RestoreDC(dc, saved);
  return result;
}

namespace {

// The size and layer a window's shaping region is built for.
struct RegionKey {
  SIZE size;
  int layer;
};

// The frame is mapped to the window's own coordinates, so right and bottom serve as width and
// height. The first listed layer of the present state gives the shape, or layer 0 when none is
// listed.
RegionKey WindowRegionKey(HWND window, ZELBASESKIN* skin) {
  RECT frame{};
  GetWindowRect(window, &frame);
  MapRectToWindow(&frame, window);
  const SkinState* state = SKINGetStateRecord(skin->stateName.c_str(), skin, skin->flags);
  const int index = state->listedCount > 0 && state->listed[0] >= 0 ? state->listed[0] : 0;
  return RegionKey{SIZE{frame.right, frame.bottom}, index};
}

}  // namespace

BOOL SKINWindowRegionCurrent(HWND window, ZELBASESKIN* skin) {
  if (!skin || !skin->frame.windowRegion.IsSet() || !skin->frame.windowRegion->handle) return FALSE;
  const RegionKey key = WindowRegionKey(window, skin);
  return key.size.cx == skin->frame.windowRegionSize.cx && key.size.cy == skin->frame.windowRegionSize.cy &&
         key.layer == skin->frame.windowRegionLayer;
}

// Only stores the region in the skin. One that already exists is kept whatever the window's size
// is now, so SKINWindowRegionCurrent is the way to find out whether it still fits.
BOOL SKINBuildWindowRegion(HWND window, ZELSkinPtr skinPtr) {
  if (!skinPtr.IsSet()) return FALSE;
  ZELBASESKIN* skin = skinPtr.get();
  HDC dc = GetWindowDC(window);
  const RegionKey key = WindowRegionKey(window, skin);
  const LONG w = key.size.cx, h = key.size.cy;
  const int index = key.layer;
  SkinLayer& layer = skin->layers[index];
  const LONG* H = layer.mesh.horizontal;
  const LONG* V = layer.mesh.vertical;
  if (!(skin->frame.windowRegion.IsSet() && skin->frame.windowRegion->handle)) {
    HRGN candidate = nullptr;
    if (layer.type == SKINLAYER_VECTOR) {
      const ZELRoundRect round = paint::RoundRectOf(RECT{0, 0, w, h}, layer.vectorCorners, layer.vectorLineWidth, 0, 0,
                                                    ROUNDRECT_REGION | ROUNDRECT_INSET);
      candidate = DrawRoundRectGdip(&round, dc, h);
    } else {
      // Reading the alpha is the slow part, so the mask of the first frame is kept and read again
      // only when rebuildMask asks for it.
      if (skin->frame.rebuildMask && Loaded(layer.image)) {
        const RECT extent{0, 0, H[3] - H[0], V[3] - V[0]};
        NewHolder(&skin->frame.maskRegion,
                  RegionFromBitmapAlpha(static_cast<HBITMAP>(layer.image.bitmap->handle), &extent));
        skin->frame.rebuildMask = 0;
      }
      if (skin->frame.maskRegion.IsSet() && skin->frame.maskRegion->handle) {
        // Starts as the stretched middle: with H of 0, 10, 20, 30 and a window 200 wide it runs
        // from 10 to 20 + 200 - 30 = 190.
        candidate = CreateRectRgn(H[1], V[1], H[2] + w - H[3], V[2] + h - V[3]);
        const SIZE extent{H[3] - H[0], V[3] - V[0]};
        const RECT target{0, 0, w, h};
        SKINBuildMeshRegion(&extent, &target, H, V, static_cast<HRGN>(skin->frame.maskRegion->handle), candidate);
      }
    }
    if (candidate) {
      HRGN box = CreateRectRgn(0, 0, w, h);
      CombineRgn(candidate, candidate, box, RGN_AND);
      DeleteObject(box);
      NewHolder(&skin->frame.windowRegion, candidate);
      // Size and layer are stored with the region because SKINWindowRegionCurrent compares just
      // these.
      skin->frame.windowRegionSize = key.size;
      skin->frame.windowRegionLayer = index;
    }
  }
  ReleaseDC(window, dc);
  return TRUE;
}
