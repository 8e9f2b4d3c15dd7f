// Rendering skin layers: nine-slice meshes (corners at their size, edges repeated, the centre
// filled with the state colour), window regions from a mesh mask, the per-size layer caches and a
// menu item painted with the skin's second layer. Cache work runs under the skin's cache lock.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>

#include "paint/skin.h"

// Part sets of a mesh: 1 left column, 2 top edge, 4 bottom edge, 8 right column.
inline constexpr DWORD SKINMESH_LEFT = 1;
inline constexpr DWORD SKINMESH_TOP = 2;
inline constexpr DWORD SKINMESH_BOTTOM = 4;
inline constexpr DWORD SKINMESH_RIGHT = 8;

// Draws the mesh parts the scan words name ("left", "center", "right"; an empty scan draws all
// three) from the source rectangle (the whole picture when null) into the target. 0 without a
// picture.
BOOL SKINDrawMesh(HDC dc, const RECT* source, const RECT* target, const char* scan, const SkinMesh* mesh,
                  ZELBitmap* image);
void SKINDrawMeshParts(HDC dc, const RECT* source, const RECT* target, const SkinMesh* mesh, ZELBitmap* image,
                       DWORD parts);
// Fills the target less the mesh's columns and rows with the mesh colour of the frame, else the
// layer state's back colour.
void SKINFillMeshCentre(const SkinMesh* mesh, int frame, ZELBASESKIN* skin, HDC dc, const RECT* target, int layer);
// Assembles a target region from the pieces of a source mask region laid out as a mesh of the
// given source extent. 0 without either region.
BOOL SKINBuildMeshRegion(const SIZE* sourceExtent, const RECT* target, const LONG horizontal[4], const LONG vertical[4],
                         HRGN source, HRGN targetRegion);
// Builds every defined layer's strip for the target size; the cache size follows it.
void SKINBuildLayerCaches(ZELBASESKIN* skin, HDC dc, const RECT* target);
void SKINBuildLayerStrip(ZELBASESKIN* skin, HDC dc, const RECT* target, int layer);
void SKINBuildLayerFrames(int layer, const RECT* target, ZELBASESKIN* skin, HDC dc);
// Drops the caches of a layer (callers hold the cache lock).
void SKINDropLayerCaches(SkinLayer* layer);
// Paints a menu item with layer index 1 in the state the flags give.
void SKINPaintMenuItem(ZELBASESKIN* skin, HDC dc, const RECT* item, DWORD state);
