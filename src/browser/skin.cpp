/*
 * Sets up skin records and answers where their layers lie. SKINGetLayerRect takes the area, gets a
 * static layer's position through SKINGetLayerOffset, which consults the state set chosen by
 * SKINGetStateRecord, and lets AlignRectInArea place the box. The default state set is the
 * fallback throughout, so it must stay defined.
 */
#include "browser/skin.h"

#include <platform/sync.h>

#include <cstring>

namespace {

LONG volatile g_skinIds = 0;

}  // namespace

void SKINStateSetReset(SkinState* state) {
  state->defined = 0;
  state->listedCount = 0;
  for (int i = 0; i < kSkinLayers; ++i) {
    state->listed[i] = -1;
    state->layerFlags[i] = 0;
    state->paddings[i] = RECT{0, 0, 0, 0};
    state->positions[i] = POINT{kSkinPositionUnset, kSkinPositionUnset};
  }
}

ZELBASESKIN::ZELBASESKIN()
    : tag{}, id(InterlockedIncrement(&g_skinIds)), layers{}, layerCount(0), flags(0), hoverLayer(-1), pressedLayer(-1) {
  for (SkinLayer& layer : layers) layer.visible = 1;
  // Resets all four sets first, then defines the default one with every layer shown; the reset
  // would undo the reverse order.
  for (SkinState* state : {&stateDefault, &stateFocus, &stateDisabled, &namedState}) SKINStateSetReset(state);
  stateDefault.defined = 1;
  for (DWORD& f : stateDefault.layerFlags) f = 1;
  strcpy(tag, "+ZELBASESKIN");
}

ZELBASESKIN* LockedSkinCreate(ZELSkinPtr* out) {
  if (!out) return nullptr;
  // Lets go of the skin that `out` held before a new one is made.
  out->Release();
  return out->InitNew();
}

SkinState* SKINGetStateRecord(const char* name, ZELBASESKIN* skin, DWORD flags) {
  SkinState* chosen;
  // These names do not choose a set themselves: "focus" without the focus flag gives the default
  // set. Disabled outranks focus when both flags are set.
  if (!name || !*name || !strcmp(name, "default") || !strcmp(name, "focus") || !strcmp(name, "disabled")) {
    chosen = (flags & SKINSTATE_DISABLED) ? &skin->stateDisabled
             : (flags & SKINSTATE_FOCUS)  ? &skin->stateFocus
                                          : &skin->stateDefault;
  } else {
    chosen = &skin->namedState;
  }
  return chosen->defined ? chosen : &skin->stateDefault;
}

BOOL SKINGetLayerOffset(int index, ZELBASESKIN* skin, LONG* x, LONG* y) {
  const SkinState* state = SKINGetStateRecord(skin->stateName.c_str(), skin, skin->flags);
  POINT at = skin->layers[index].staticPosition;
  const POINT& set = state->positions[index];
  // Both words must be set: with x 10 and y unset, the static position is used for both. The index
  // is not checked here.
  if (set.x != kSkinPositionUnset && set.y != kSkinPositionUnset) at = set;
  if (x) *x = at.x;
  if (y) *y = at.y;
  return TRUE;
}

BOOL SKINGetLayerRect(int index, ZELBASESKIN* skin, LONG left, RECT* rect, LONG top, LONG right, LONG bottom) {
  // The area is stored before the layer's type is tested, so `rect` is also changed when an
  // unknown type gives FALSE.
  if (!skin || !rect || index < 0 || index >= kSkinLayers) return FALSE;
  *rect = RECT{left, top, right, bottom};
  const SkinLayer& layer = skin->layers[index];
  switch (layer.type) {
    case SKINLAYER_STATIC: {
      POINT offset{0, 0};
      SKINGetLayerOffset(index, skin, &offset.x, &offset.y);
      AlignRectInArea(layer.mesh.vertical[3] - layer.mesh.vertical[0],
                      layer.mesh.horizontal[3] - layer.mesh.horizontal[0], rect, &offset, layer.staticAlignment);
      return TRUE;
    }
    case SKINLAYER_MESH:
    case SKINLAYER_VECTOR:
      return TRUE;
    default:
      return FALSE;
  }
}

// The code selects a shift of the area's top left corner. A box 20 wide and 10 high centred in
// 0,0,100,50 shifts by 40 and 20 and gives 40,20,60,30. A box larger than the area gets negative
// shifts when centred and sticks out on both sides.
BOOL AlignRectInArea(LONG height, LONG width, RECT* area, const POINT* offset, DWORD code) {
  const LONG w = area->right - area->left, h = area->bottom - area->top;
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
      if (offset) {
        // With a width of 100, an x of -30 becomes 70, so the box starts 30 before the right edge.
        dx = offset->x < 0 ? offset->x + w : offset->x;
        dy = offset->y < 0 ? offset->y + h : offset->y;
      } else {
        width = height = 0;
      }
      break;
  }
  area->left += dx;
  area->top += dy;
  area->right = area->left + width;
  area->bottom = area->top + height;
  return TRUE;
}

BOOL IsPrimaryButtonDown() {
  // GetAsyncKeyState reports the physical buttons, so a swap has to be applied here. Bit 0x8000
  // means down now.
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(button) & 0x8000) != 0;
}
