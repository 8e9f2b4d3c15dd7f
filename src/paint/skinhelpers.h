// Skin operations that behaviors, windows and message boxes share: loading every picture and mask
// of a skin ahead of painting, resetting and tearing down a skin's painter state, drawing one skin
// image, hit-testing layers with per-pixel transparency, and the region that shapes a skinned
// top-level window.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <string>

#include "paint/skin.h"

BOOL SKINLoadAllImages(ZELBASESKIN* skin);
// Loads `file` into `bitmap` (an empty bitmap when it fails, with a log line); fills the image's
// size from it when 0.
void SKINLoadSkinImage(SkinImage* image, ZELBASESKIN* skin, ZELBitmapPtr* bitmap, const std::string& file,
                       int iconSize);
// The region of a mask file: ".mask" files hold region data, other files are pictures whose
// transparent pixels are cut out. An empty file name leaves the holder empty.
void SKINLoadImageMask(const std::string& maskFile, ZELBASESKIN* skin, LockedPtr<HandleHolder>* region,
                       SkinImage* image);
void SKINImageEnsureLoaded(SkinImage* image, ZELBASESKIN* skin);
// Under the cache lock: cache size, layer caches, the window region and the image clip dropped.
void SkinStateReset(ZELBASESKIN* skin);
// The record's teardown before its memory goes (run by the destructor).
void SKINDestroy(ZELBASESKIN* skin);
// Whether the point of an element of width x height hits one of the first `count` layers; with
// `track` each examined layer's hit mark is updated. Under the cache lock.
BOOL SKINHitTestLayers(ZELBASESKIN* skin, LONG x, LONG y, LONG width, LONG height, int count, BOOL track);
// The drawing parameters of the skin painter: flags and alpha of SKINDrawImagePart, then the DC.
struct SkinDrawing {
  DWORD flags = 0;
  BYTE alpha = 255;
  HDC dc = nullptr;
};
int SKINDrawImage(const RECT* rect, LONG height, ZELBASESKIN* skin, SkinImage* image, LONG width, int layer,
                  DWORD stateFlags, const SkinDrawing* drawing);
// Builds the skin's window region for the window's size (once per state change). FALSE only for
// an empty skin.
BOOL SKINBuildWindowRegion(HWND window, ZELSkinPtr skin);
// Whether the skin holds a shaping region built for the window's present size and state.
BOOL SKINWindowRegionCurrent(HWND window, ZELBASESKIN* skin);
// The region of the pixels of a 32-bit picture whose alpha is not 0, within the area.
HRGN RegionFromBitmapAlpha(HBITMAP bitmap, const RECT* area);
