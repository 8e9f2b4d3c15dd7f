/*
 * Creates, resets, queries and copies skin records. LockedSkinCreate builds a record whose layers
 * are made one by one on first use, and SkinLayers publishes them without a lock. The queries
 * choose a state with SKINGetStateRecord and combine its per-layer flags and positions with the
 * layers' own geometry, falling back to the default state, which the constructor marks as defined.
 * The copy helpers move settings between skins but leave out what was built for one skin, such as
 * frame caches and window regions.
 */
#include "paint/skin.h"

#include <platform/heap.h>
#include <platform/sync.h>

#include <algorithm>
#include <cstring>

#include "base/heap.h"
#include "base/timers.h"
#include "paint/skinhelpers.h"

namespace {

// Shared by the skins of the process and raised with InterlockedIncrement, so threads creating
// skins at once get different ids. The first skin gets 1.
LONG volatile g_skinIds = 0;

}  // namespace

// A new image holds a fresh bitmap from InitNew, the same condition SKINDropCachedImages puts it
// back into.
SkinImage::SkinImage() {
  bitmap.InitNew();
}

SkinState::SkinState() {
  SKINStateSetReset(this);
}

SkinLayers::~SkinLayers() {
  // Relaxed loads are enough, since no other thread may still use the layers while they are
  // destroyed.
  for (std::atomic<SkinLayer*>& slot : slots_) delete slot.load(std::memory_order_relaxed);
}

// Returns the layer in the slot and makes it if there is none, without a lock. Threads may build
// one at the same moment, but the exchange lets a single one in, so callers end up with the same
// layer. The index isn't checked here and must lie within the slots.
SkinLayer& SkinLayers::Make(int index) const {
  std::atomic<SkinLayer*>& slot = slots_[index];
  if (SkinLayer* made = slot.load(std::memory_order_acquire)) return *made;
  auto* fresh = new SkinLayer();
  SkinLayer* expected = nullptr;
  if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
    return *fresh;
  delete fresh;
  // The failed exchange has put the winner's pointer into `expected`, and its acquire order makes
  // that layer's contents visible to this thread.
  return *expected;
}

SkinSource::~SkinSource() {
  // A description that is merely borrowed is left for its owner to free.
  if (ownsDescription && description) LLRefFree(description);
  description = nullptr;
}

// Puts the layer lists back to "nothing set": -1 stands for no layer, flags of 0 keep a layer from
// being picked by SKINFirstActiveLayer, and the unset position makes SKINGetLayerOffset use the
// layer's own. The state's label and image are not touched.
void SKINStateSetReset(SkinState* state) {
  state->defined = 0;
  state->listedCount = 0;
  for (int i = 0; i < kSkinLayers; ++i) {
    state->listed[i] = -1;
    state->layerFlags[i] = 0;
    state->paddings[i] = RECT{0, 0, 0, 0};
    state->positions[i] = POINT{kSkinPositionUnset, kSkinPositionUnset};
  }
  state->textLayer = -1;
  state->tipLayer = -1;
}

ZELBASESKIN::ZELBASESKIN() : tag{}, id(0) {
  pair.InitNew();
  NamedLockInitNamed(&cacheLock, "+ZELBASESKIN");
  strcpy(tag, "+ZELBASESKIN");
  id = InterlockedIncrement(&g_skinIds);
  // SKINGetStateRecord falls back to this state whenever the chosen one isn't defined, so it has
  // to count as defined from the start, with its layers shown.
  stateDefault.defined = 1;
  for (DWORD& f : stateDefault.layerFlags) f = SKINSTATE_SHOWN;
}

ZELBASESKIN::~ZELBASESKIN() {
  // Runs while the cache lock still exists; the lock is deleted after the contents are gone.
  // Blanking the tag last makes a tag check on the dead record fail.
  SKINDestroy(this);
  NamedLockDelete(&cacheLock);
  tag[0] = 0;
}

ZELBASESKIN* LockedSkinCreate(ZELSkinPtr* out) {
  if (!out) return nullptr;
  // Whatever `out` held is let go before the new record is built, so it ends up empty if creation
  // throws.
  out->Release();
  // The record is some sixteen kilobytes (the state sets, text styles and top-level parts; the
  // layers come later, each on its first use) and its constructor writes all of it: its pages are
  // made present at once rather than one fault each (start-up makes a skin for every skin class
  // and every skinned element).
  void* block = HeapAllocPresent(GetProcessHeap(), HEAP_ZERO_MEMORY | HEAP_GENERATE_EXCEPTIONS, sizeof(ZELBASESKIN));
  ZELBASESKIN* skin = nullptr;
  try {
    // Placement new runs the constructor in the heap block and won't free that block if the
    // constructor throws, hence the catch.
    skin = new (block) ZELBASESKIN();
  } catch (...) {
    HeapFreeExt(block);
    throw;
  }
  out->Attach(skin);
  return skin;
}

// Clears the grid lines, the scan data and the styles' format text. The colours in the styles stay
// as they are.
void SKINMeshReset(SkinMesh* mesh) {
  for (int i = 0; i < 4; ++i) mesh->vertical[i] = mesh->horizontal[i] = 0;
  mesh->scan.clear();
  for (SkinTextStyle& style : mesh->styles) style.format.clear();
}

void SKINMeshFromCorners(SkinLayer* layer) {
  SKINMeshReset(&layer->mesh);
  const RECT& c = layer->vectorCorners;
  // The outer lines lie on the corner rectangle and the inner ones 5 units inside it: left 0 and
  // right 60 give 0, 5, 55, 60.
  const LONG h[4] = {c.left, c.left + 5, c.right - 5, c.right};
  const LONG v[4] = {c.top, c.top + 5, c.bottom - 5, c.bottom};
  std::copy(h, h + 4, layer->mesh.horizontal);
  std::copy(v, v + 4, layer->mesh.vertical);
}

// Finds a style in the flat array, which holds three per layer: layer 2, state 1 is entry 7. Layer
// and state are clamped instead of refused, so the result is not null. A layer with 2 frames turns
// state 2 into 1, one with 5 frames turns state 4 into 2, and a layer without frames uses state 0.
const SkinTextStyle* SKINGetTextStyle(ZELBASESKIN* skin, int layer, int state) {
  const int last = std::max(0, static_cast<int>(skin->layerCount) - 1);
  layer = std::clamp(layer, 0, std::min(last, kSkinLayers - 1));
  const int frames = skin->layers[layer].frameCount;
  state = frames > 0 ? std::clamp(state, 0, std::min(frames, 3) - 1) : 0;
  return &skin->textStyles[layer * 3 + state];
}

DWORD SKINGetForeColor(int layer, ZELBASESKIN* skin, int state) {
  return SKINGetTextStyle(skin, layer, state)->fore;
}

DWORD SKINGetBackColor(ZELBASESKIN* skin, int layer, int state) {
  return SKINGetTextStyle(skin, layer, state)->back;
}

DWORD SKINGetLineColor(ZELBASESKIN* skin, int layer, int state) {
  return SKINGetTextStyle(skin, layer, state)->line;
}

DWORD SKINGetDisabledColor(ZELBASESKIN* skin) {
  // Entry 3 is the first style of layer 1 (1 * 3 + 0); a skin without layers uses the very first
  // entry.
  return skin->textStyles[skin->layerCount > 0 ? 3 : 0].disabled;
}

DWORD SKINGetSeparatorColor(ZELBASESKIN* skin) {
  return skin->textStyles[skin->layerCount > 0 ? 3 : 0].separator;
}

void SKINDropCachedImages(ZELBASESKIN* skin) {
  // Replaces just the bitmap and keeps the image's other settings. Bitmaps with nothing loaded are
  // skipped, as there is nothing to drop.
  auto drop = [](SkinImage& image) {
    if (image.bitmap.IsSet() && image.bitmap->handle) {
      image.bitmap.Release();
      image.bitmap.InitNew();
    }
  };
  for (SkinLayer& layer : skin->layers)
    if (layer.defined) drop(layer.image);
  for (SkinImage* image : {&skin->brandImage, &skin->image, &skin->imageList, &skin->overlay, &skin->stateDefault.image,
                           &skin->stateFocus.image, &skin->stateDisabled.image, &skin->namedState.image})
    drop(*image);
  SkinStateReset(skin);
}

// Picks a state and doesn't return null. For an empty name or one of the three built-in names the
// flags decide, not the name: "focus" with the disabled flag set gives stateDisabled, and disabled
// wins over focus. Other names lead to namedState without being compared with anything.
SkinState* SKINGetStateRecord(const char* name, ZELBASESKIN* skin, DWORD flags) {
  SkinState* chosen;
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
  // The state's position overrides the layer's when both coordinates are set; one alone is
  // ignored.
  if (set.x != kSkinPositionUnset && set.y != kSkinPositionUnset) at = set;
  if (x) *x = at.x;
  if (y) *y = at.y;
  return TRUE;
}

// Mind the parameter order: `rect` sits between left and top. It is set to the area before the
// layer type is looked at, so a layer of another type returns FALSE with the area already written.
BOOL SKINGetLayerRect(int index, ZELBASESKIN* skin, LONG left, RECT* rect, LONG top, LONG right, LONG bottom) {
  if (!skin || !rect || index < 0 || index >= kSkinLayers) return FALSE;
  *rect = RECT{left, top, right, bottom};
  const SkinLayer& layer = skin->layers[index];
  switch (layer.type) {
    case SKINLAYER_STATIC: {
      POINT offset{0, 0};
      SKINGetLayerOffset(index, skin, &offset.x, &offset.y);
      // The vertical extent comes first, then the horizontal one. `rect` goes in as the area and
      // comes back as the layer's place in it.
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

int SKINFirstActiveLayer(ZELBASESKIN* skin, const char* name) {
  const SkinState* state = SKINGetStateRecord(name, skin, skin->flags);
  for (int i = 0; i < kSkinLayers; ++i) {
    // Made looks without creating, so a search doesn't allocate layers nobody has used.
    const SkinLayer* made = skin->layers.Made(i);
    if (!made) continue;
    const SkinLayer& layer = *made;
    // No flags at all means the state doesn't list the layer; hidden layers and those closed to
    // clicks are passed over too.
    const DWORD flags = state->layerFlags[i];
    if (!layer.defined || !flags || (flags & (SKINSTATE_HIDDEN | SKINSTATE_NOMOUSECLICK))) continue;
    if ((layer.propertyFlags & SKINLAYERPROP_OVERDRAW) || !layer.hitMark) continue;
    return i;
  }
  return -1;
}

// Numbers the nine mesh cells 1 to 9, row by row from the top left, and gives -1 outside them. The
// edge cells keep their mesh size and the middle ones take the rest. In a 100 by 60 rectangle at
// the origin with 10-wide edges, the point (95, 5) is in row 0, column 2, so cell 3. Both borders
// of a cell count as inside, so a point on a shared line goes to the earlier cell: x = 10 is still
// column 0.
int SKINMeshCellFromPoint(int layer, ZELBASESKIN* skin, LONG x, LONG y, const RECT* r) {
  if (!skin || !r || layer < 0 || layer >= kSkinLayers) return -1;
  const SkinMesh& m = skin->layers[layer].mesh;
  const LONG lw = m.horizontal[1] - m.horizontal[0], rw = m.horizontal[3] - m.horizontal[2];
  const LONG th = m.vertical[1] - m.vertical[0], bh = m.vertical[3] - m.vertical[2];
  const LONG mw = (r->right - r->left) - lw - rw, mh = (r->bottom - r->top) - th - bh;
  const LONG xs[3] = {r->left, r->left + lw, r->left + lw + mw}, ws[3] = {lw, mw, rw};
  const LONG ys[3] = {r->top, r->top + th, r->top + th + mh}, hs[3] = {th, mh, bh};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      if (x >= xs[column] && x <= xs[column] + ws[column] && y >= ys[row] && y <= ys[row] + hs[row])
        return row * 3 + column + 1;
  return -1;
}

void SkinImageInit(SkinImage* image) {
  *image = SkinImage();
}

void SkinImageCopy(const SkinImage* source, SkinImage* target) {
  if (source != target) *target = *source;
}

void SkinLabelCopy(SkinLabel* target, const SkinLabel* source) {
  if (source != target) *target = *source;
}

void SkinSlotInit(SkinArea* slot) {
  *slot = SkinArea();
}

void SkinSlotDestroy(SkinArea* slot) {
  slot->image = SkinImage();
  slot->font.face.clear();
  // Clearing a string keeps its buffer; shrink_to_fit asks for that memory back.
  slot->font.face.shrink_to_fit();
}

void SkinTextRecordCopy(SkinArea* target, const SkinArea* source) {
  if (source != target) *target = *source;
}

void SkinLayerInit(SkinLayer* layer) {
  *layer = SkinLayer();
}

// Drops the built caches alone; the layer's settings survive and it can be cached again.
void SkinLayerDestroy(SkinLayer* layer) {
  layer->frameCache.clear();
  layer->stripCache.Release();
}

void SkinLayerCopy(SkinLayer* target, const SkinLayer* source) {
  if (source == target) return;
  // The caches belong to the skin they were built for.
  std::vector<SkinLayerFrame> frames = std::move(target->frameCache);
  // Kept aside because the assignment below overwrites the caches along with the settings.
  ZELBitmapPtr strip = target->stripCache;
  *target = *source;
  target->frameCache = std::move(frames);
  target->stripCache = strip;
}

void SkinStateInit(SkinState* state) {
  *state = SkinState();
}

// Resets the label and image, leaving the state's layer flags, positions and defined mark in
// place.
void SkinPartDestroy(SkinState* part) {
  part->label = SkinLabel();
  part->image = SkinImage();
}

void SkinPartCopy(SkinState* target, const SkinState* source) {
  if (source != target) *target = *source;
}

void SkinStateRecordCopy(SkinFrame* target, const SkinFrame* source) {
  if (source == target) return;
  *target = *source;
  // The regions came over with the assignment but belong to the source's window, so they are
  // dropped and the mask is marked for rebuilding.
  target->windowRegion.Release();
  target->maskRegion.Release();
  target->rebuildMask = 1;
}

// The source comes first here, as in SkinImageCopy and SkinPartRecordCopy, while SkinLabelCopy,
// SkinLayerCopy and SkinPartCopy take the target first. Swapped arguments of the same type can
// compile unnoticed.
void SkinSubRecordCopy(const SkinTextStyle* source, SkinTextStyle* target) {
  if (source != target) *target = *source;
}

void SkinPartRecordCopy(const SkinMesh* source, SkinMesh* target) {
  if (source == target) return;
  std::copy(source->vertical, source->vertical + 4, target->vertical);
  std::copy(source->horizontal, source->horizontal + 4, target->horizontal);
  target->scan = source->scan;
  for (int i = 0; i < 3; ++i) SkinSubRecordCopy(&source->styles[i], &target->styles[i]);
}

void SkinSetBorderZones(SkinLayer* layer) {
  SKINMeshFromCorners(layer);
}

// Copies one skin's settings over another's. The target keeps its own id, tag, cache lock and
// layer caches, so it remains a separate record.
void SKINCopyContents(ZELBASESKIN* source, ZELBASESKIN* target) {
  if (!source || !target || source == target) return;
  target->source.className = source->source.className;
  target->hasFrame = source->hasFrame;
  target->layerCount = source->layerCount;
  // Only the layers either side has made: the rest are fresh on both.
  for (int i = 0; i < kSkinLayers; ++i) {
    if (const SkinLayer* from = source->layers.Made(i)) {
      SkinLayerCopy(&target->layers[i], from);
    } else if (SkinLayer* to = target->layers.Made(i)) {
      // A layer the target has but the source lacks must go back to its initial settings, or the
      // old ones would show through the copy.
      const SkinLayer fresh;
      SkinLayerCopy(to, &fresh);
    }
  }
  for (int i = 0; i < kSkinLayers * 3; ++i) SkinSubRecordCopy(&source->textStyles[i], &target->textStyles[i]);
  target->title = source->title;
  target->splashImage = source->splashImage;
  target->splashPosition = source->splashPosition;
  target->splashSize = source->splashSize;
  target->splashFramesPerSecond = source->splashFramesPerSecond;
  target->splashStopAtFirstFrame = source->splashStopAtFirstFrame;
  target->splashVertical = source->splashVertical;
  target->maximumSize = source->maximumSize;
  target->maximumPosition = source->maximumPosition;
  target->minimumTracking = source->minimumTracking;
  target->maximumTracking = source->maximumTracking;
  SkinStateRecordCopy(&target->frame, &source->frame);
  target->imageList = source->imageList;
  target->brandImage = source->brandImage;
  target->image = source->image;
  target->overlay = source->overlay;
  SkinPartCopy(&target->stateDefault, &source->stateDefault);
  SkinPartCopy(&target->stateFocus, &source->stateFocus);
  SkinPartCopy(&target->stateDisabled, &source->stateDisabled);
  SkinPartCopy(&target->namedState, &source->namedState);
  target->stateName = source->stateName;
  target->label = source->label;
}

void SKINCopyImagesAndLabel(ZELSkinPtr target, ZELSkinPtr source) {
  if (!target.IsSet() || !source.IsSet()) return;
  ZELBASESKIN* t = target.get();
  ZELBASESKIN* s = source.get();
  const std::pair<SkinImage*, SkinImage*> images[] = {{&s->imageList, &t->imageList},
                                                      {&s->brandImage, &t->brandImage},
                                                      {&s->image, &t->image},
                                                      {&s->overlay, &t->overlay}};
  // Pictures the source hasn't loaded are skipped, so the target keeps its own there; the label
  // follows the same rule through its defined mark.
  for (const auto& [from, to] : images)
    if (from->bitmap.IsSet() && from->bitmap->handle) SkinImageCopy(from, to);
  if (s->label.defined) SkinLabelCopy(&t->label, &s->label);
}
