// The skin record: the parsed look of a window or an element, made of up to fifteen image layers
// and state sets that show, hide and move them. Containers, window records, painters and
// behaviors all hold skins (LockedPtr<ZELBASESKIN>), so the record lives here, below them, with
// the lookups that the host's own code needs of it: the state set in force, a layer's offset and
// rectangle, and the placement of a box in an area.
//
// The record holds what these lookups and the host read; the skin reader and the painters fill
// and use the rest.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <string>

#include "base/lockedptr.h"

inline constexpr int kSkinLayers = 15;

// Layer kinds.
inline constexpr LONG SKINLAYER_STATIC = 1;
inline constexpr LONG SKINLAYER_MESH = 2;
inline constexpr LONG SKINLAYER_VECTOR = 3;

// State flags of a skin (low 16 bits: the state index 0 default, 1 over, 2 down).
inline constexpr DWORD SKINSTATE_DISABLED = 0x10000000;
inline constexpr DWORD SKINSTATE_FOCUS = 0x20000000;

// Position words of a state set that are not set.
inline constexpr LONG kSkinPositionUnset = static_cast<LONG>(0xCCCCCCCC);

// Placement codes (the keywords of image and layer alignments).
inline constexpr DWORD ZELPLACE_LEFTTOP = 0x80700000;
inline constexpr DWORD ZELPLACE_LEFTBOTTOM = 0x80800000;
inline constexpr DWORD ZELPLACE_LEFTCENTER = 0x80900000;
inline constexpr DWORD ZELPLACE_LEFT = 0x80A00000;
inline constexpr DWORD ZELPLACE_RIGHTTOP = 0x80C00000;
inline constexpr DWORD ZELPLACE_RIGHTBOTTOM = 0x80D00000;
inline constexpr DWORD ZELPLACE_RIGHTCENTER = 0x80E00000;
inline constexpr DWORD ZELPLACE_TOPRIGHT = 0x81100000;
inline constexpr DWORD ZELPLACE_TOPCENTER = 0x81300000;
inline constexpr DWORD ZELPLACE_BOTTOMLEFT = 0x81500000;
inline constexpr DWORD ZELPLACE_BOTTOMRIGHT = 0x81600000;
inline constexpr DWORD ZELPLACE_BOTTOMCENTER = 0x81800000;
inline constexpr DWORD ZELPLACE_CENTERLEFT = 0x81A00000;
inline constexpr DWORD ZELPLACE_CENTERRIGHT = 0x81B00000;
inline constexpr DWORD ZELPLACE_CENTERTOP = 0x81C00000;
inline constexpr DWORD ZELPLACE_CENTERBOTTOM = 0x81D00000;
inline constexpr DWORD ZELPLACE_CENTER = 0x81E00000;

// Nine-slice division of a layer's picture: start, start of the middle, end of the middle, end.
// A static or vector layer sets only the fourth values (its width and height).
struct SkinMesh {
  LONG vertical[4];
  LONG horizontal[4];
};

struct SkinLayer {
  LONG defined;          // 1 when the layer's section exists
  LONG visible;          // initially 1
  LONG type;             // 0 none, SKINLAYER_*
  DWORD staticAlignment; // placement code; 0: at the static position
  POINT staticPosition;
  SkinMesh mesh;
  LONG hitMark;          // 1 while the cursor is over the layer (the last tracking hit test)
  LONG hitMarkChanged;
  LONG currentFrame;
};

// One state set: the layers it lists and, per layer, its flags, padding and position.
struct SkinState {
  LONG defined;
  LONG listedCount;
  LONG listed[kSkinLayers];      // -1 in free slots
  DWORD layerFlags[kSkinLayers]; // 1 shown, 2 hidden, 4 hit, 8 no mouse down, 0x10 no click, 0x40 no hit
  RECT paddings[kSkinLayers];
  POINT positions[kSkinLayers];  // kSkinPositionUnset in both words: not set
};

struct ZELBASESKIN {
  ZELBASESKIN();

  char tag[65];  // "+ZELBASESKIN"
  LONG id;       // from a process-wide counter
  SkinLayer layers[kSkinLayers];
  LONG layerCount;
  SkinState stateDefault;
  SkinState stateFocus;
  SkinState stateDisabled;
  SkinState namedState;
  std::string stateName;  // the named state set in force ("" for none)
  DWORD flags;            // state flags (SKINSTATE_*, low 16 bits the state index)
  LONG hoverLayer;        // the layer under the cursor, -1 none
  LONG pressedLayer;      // the layer the primary button went down on, -1 none
};

using ZELSkinPtr = LockedPtr<ZELBASESKIN>;

// Creates an empty skin (default state set defined, every layer shown; no layers) owned by `out`.
ZELBASESKIN* LockedSkinCreate(ZELSkinPtr* out);
// Resets a state set: not defined, nothing listed, flags and paddings 0, positions unset.
void SKINStateSetReset(SkinState* state);

// The state set for a name and flags: "", "default", "focus" and "disabled" choose by the flags
// (disabled, else focus, else default), any other name the named set; an undefined choice gives
// the default set. Never null.
SkinState* SKINGetStateRecord(const char* name, ZELBASESKIN* skin, DWORD flags);
// The layer's position in the skin's current state set when set there, else its static position. 1.
BOOL SKINGetLayerOffset(int index, ZELBASESKIN* skin, LONG* x, LONG* y);
// The rectangle of a layer in the area left, top, right, bottom: a static layer's box of its size
// placed by its alignment and offset; a mesh or vector layer keeps the area. 1 for those kinds, 0
// for an undefined or unknown layer.
BOOL SKINGetLayerRect(int index, ZELBASESKIN* skin, LONG left, RECT* rect, LONG top, LONG right, LONG bottom);

// Replaces the area by a box of width x height placed in it by the placement code; codes without a
// rule of their own place it at the offset point (a negative coordinate counts from the far edge),
// or leave an empty box at the area's top left without one. 1.
BOOL AlignRectInArea(LONG height, LONG width, RECT* area, const POINT* offset, DWORD code);

// Whether the primary mouse button (the right one when the buttons are swapped) is down.
BOOL IsPrimaryButtonDown();
