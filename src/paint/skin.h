// The skin record: the parsed look of a window or an element, made of up to fifteen image layers
// with per-layer text colours for three mouse states, state sets that show, hide and move layers,
// and the parts only top-level windows use (title, frame, cursors, menu strip, size limits, splash
// animation). Containers, window records, painters and behaviors all hold skins
// (LockedPtr<ZELBASESKIN>). The description reader fills a skin once before it is shared; after
// that only the layer caches change, under the skin's cache lock.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/dictionary.h"
#include "base/imagerecords.h"
#include "base/listvalues.h"
#include "base/lockedptr.h"
#include "base/locks.h"
#include "package/classfiles.h"
#include "paint/drawing.h"

inline constexpr int kSkinLayers = 15;
inline constexpr int kSkinRectangles = 10;

// Layer kinds.
inline constexpr LONG SKINLAYER_STATIC = 1;
inline constexpr LONG SKINLAYER_MESH = 2;
inline constexpr LONG SKINLAYER_VECTOR = 3;

// Layer property flags and display conditions.
inline constexpr LONG SKINLAYERPROP_HIDDEN = 1;
inline constexpr LONG SKINLAYERPROP_OVERDRAW = 2;
inline constexpr LONG SKINDISPLAY_MAXIMIZED = 2;
inline constexpr LONG SKINDISPLAY_NOTMAXIMIZED = 4;
inline constexpr LONG SKINDISPLAY_ACTIVE = 8;
inline constexpr LONG SKINDISPLAY_INACTIVE = 0x10;
inline constexpr LONG SKINDISPLAY_OVER = 0x20;
inline constexpr LONG SKINDISPLAY_NOTOVER = 0x40;

// Layer flags of a state set.
inline constexpr DWORD SKINSTATE_SHOWN = 1;
inline constexpr DWORD SKINSTATE_HIDDEN = 2;
inline constexpr DWORD SKINSTATE_HIT = 4;
inline constexpr DWORD SKINSTATE_NOMOUSEDOWN = 8;
inline constexpr DWORD SKINSTATE_NOMOUSECLICK = 0x10;
inline constexpr DWORD SKINSTATE_OVERDRAW = 0x20;
inline constexpr DWORD SKINSTATE_NOHIT = 0x40;

// State flags of a skin (low 16 bits: the state index 0 default, 1 over, 2 down).
inline constexpr DWORD SKINSTATE_DISABLED = 0x10000000;
inline constexpr DWORD SKINSTATE_FOCUS = 0x20000000;

// Position words of a state set that are not set.
inline constexpr LONG kSkinPositionUnset = static_cast<LONG>(0xCCCCCCCC);

struct SkinTextStyle {
  DWORD fore = 0;
  DWORD back = 0;
  DWORD line = 0;
  DWORD shadow = 0;
  DWORD separator = 0;
  DWORD disabled = 0;
  std::string format;
};

// Nine-slice division of a picture frame: start, start of the middle, end of the middle, end.
// A static or vector layer sets only the fourth values (its height and width). The three styles
// carry the mesh's centre colours for the default, over and down states (fore colours only).
struct SkinMesh {
  LONG vertical[4] = {0, 0, 0, 0};
  LONG horizontal[4] = {0, 0, 0, 0};
  std::string scan;
  SkinTextStyle styles[3];
};

// One image reference with its placement.
struct SkinImage {
  SkinImage();
  std::string file;
  ZELBitmapPtr bitmap;  // an empty bitmap until loaded
  SkinEffect effect;
  LONG offsetLeft = 0;
  LONG offsetTop = 0;
  LONG height = 0;
  LONG width = 0;
  LONG index = 0;
  DWORD alignment = 0;  // placement code; 0: at the position
  POINT position{0, 0};
  RECT area{0, 0, 0, 0};
  std::string maskFile;
  LockedPtr<HandleHolder> maskRegion;  // the region made from the mask file
  LockedPtr<HandleHolder> clipRegion;  // the clip SKINDrawImage fitted to the target
  SkinMesh maskVertex;
  RECT maskPosition{0, 0, 0, 0};
  LONG stateRelative = 0;
};

struct SkinFont {
  std::string face;
  LONG height = 0;
  LONG weight = 0;
  DWORD alignment = ZELPLACE_CENTER;
};

struct SkinArea {
  RECT rect{0, 0, 0, 0};
  LONG hasFont = 0;
  SkinFont font;
  LONG hasImage = 0;
  SkinImage image;
};

struct SkinRectangle {
  LONG defined = 0;
  RECT area{0, 0, 0, 0};
  LONG relativeToClient = 0;
  LONG lineWidth = 0;
  DWORD lineColor = 0;
  DWORD fillColor = 0;
  RECT border{0, 0, 0, 0};
};

// A layer's frames rendered at the cache size: left column, right column, top edge, bottom edge
// (mesh layers) and the whole frame (static layers).
struct SkinLayerFrame {
  ZELBitmapPtr parts[5];
};

struct SkinLayer {
  std::string name;
  LONG defined = 0;
  LONG visible = 1;
  LONG type = 0;  // 0 none, SKINLAYER_*
  LONG propertyFlags = 0;
  LONG displayConditions = 0;
  LONG frameCount = 0;
  DWORD hitAction = 0;  // window hit code in the top four bits
  std::string clickScript;
  std::string tip;
  DWORD staticAlignment = 0;  // 0: at the static position
  POINT staticPosition{0, 0};
  SkinImage image;
  SkinMesh mesh;
  RECT vectorCorners{0, 0, 0, 0};
  LONG vectorLineWidth = 0;
  LONG vectorShadow = 0;  // 1 inner, 2 outer
  SkinArea header;
  SkinArea client;
  SkinArea footer;
  SkinRectangle rectangles[kSkinRectangles];
  SkinEffect loadEffect;
  LONG hitMark = 0;
  LONG hitMarkChanged = 0;
  LONG currentFrame = 0;
  LONG word = -1;
  LONG resizeSides = 15;  // 1 left, 2 top, 4 right, 8 bottom
  LONG resizeBorderSize = 4;
  std::vector<SkinLayerFrame> frameCache;
  ZELBitmapPtr stripCache;  // every frame side by side at the cache size; empty until built
};

// The fifteen layer slots of a skin. A layer is made on its first use and reads as a fresh
// SkinLayer until then: a layer with its three areas and their images is some four kilobytes, and
// most skins use one to three of their slots (an unskinned window's skin none). Two threads may
// make the same layer at once; one of them keeps it. Walking the table with begin() and end()
// visits the layers made so far, which is every layer that is not a fresh one.
class SkinLayers {
 public:
  SkinLayers() = default;
  ~SkinLayers();
  SkinLayers(const SkinLayers&) = delete;
  SkinLayers& operator=(const SkinLayers&) = delete;

  SkinLayer& operator[](int index) { return Make(index); }
  const SkinLayer& operator[](int index) const { return Make(index); }
  // The layer when it has been made, else null: for walks that would otherwise make every layer.
  SkinLayer* Made(int index) const {
    return index >= 0 && index < kSkinLayers ? slots_[index].load(std::memory_order_acquire) : nullptr;
  }

  template <typename Layer>
  class Walk {
   public:
    Walk(const SkinLayers* table, int index) : table_(table), index_(index) { Skip(); }
    Layer& operator*() const { return *table_->Made(index_); }
    Walk& operator++() {
      ++index_;
      Skip();
      return *this;
    }
    bool operator!=(const Walk& other) const { return index_ != other.index_; }

   private:
    void Skip() {
      while (index_ < kSkinLayers && !table_->Made(index_)) ++index_;
    }
    const SkinLayers* table_;
    int index_;
  };
  Walk<SkinLayer> begin() { return {this, 0}; }
  Walk<SkinLayer> end() { return {this, kSkinLayers}; }
  Walk<const SkinLayer> begin() const { return {this, 0}; }
  Walk<const SkinLayer> end() const { return {this, kSkinLayers}; }

 private:
  SkinLayer& Make(int index) const;
  mutable std::atomic<SkinLayer*> slots_[kSkinLayers] = {};
};

struct SkinLabel {
  LONG defined = 0;
  std::string text;
  LONG hasColor = 0;
  DWORD color = 0;
  LONG hasArea = 0;
  SkinArea area;
  RECT padding{0, 0, 0, 0};
};

// One state set: the layers it lists and, per layer, its flags, padding and position.
struct SkinState {
  SkinState();
  LONG defined;
  LONG listedCount;
  LONG listed[kSkinLayers];       // -1 in free slots
  DWORD layerFlags[kSkinLayers];  // SKINSTATE_SHOWN ... SKINSTATE_NOHIT
  RECT paddings[kSkinLayers];
  POINT positions[kSkinLayers];  // kSkinPositionUnset in both words: not set
  SkinImage image;
  SkinLabel label;
  LONG textLayer;
  LONG tipLayer;
};

struct SkinTitle {
  SkinFont font;
  DWORD activeBack = static_cast<DWORD>(-1);
  DWORD activeFore = static_cast<DWORD>(-1);
  DWORD inactiveBack = static_cast<DWORD>(-1);
  DWORD inactiveFore = static_cast<DWORD>(-1);
  DWORD alignment = 0;
  RECT position{0, 0, 0, 0};
};

struct SkinCursor {
  std::string file;
  LockedPtr<HandleHolder> cursor;
};

struct SkinFrame {
  SkinArea work;
  DWORD fore = 0;
  DWORD back = 0;
  DWORD line = 0;
  LONG overrideCount = 0;
  ZELBitmapPtr overrideCursor;
  SkinCursor hand;
  SkinCursor wait;
  SkinCursor arrow;
  LONG menuHeight = 0;
  RECT menuPosition{0, 0, 0, 0};
  LONG menuReserveArea = 0;
  RECT clip{0, 0, 0, 0};  // x, y, width, height
  LockedPtr<HandleHolder> clipRegion;
  // What the window painter keeps: the shaping region, the mask it is cut from and whether that
  // mask must be made again.
  LockedPtr<HandleHolder> windowRegion;
  LockedPtr<HandleHolder> maskRegion;
  LONG rebuildMask = 1;
  // The window size and layer the shaping region was built for.
  SIZE windowRegionSize{-1, -1};
  int windowRegionLayer = -1;
};

struct ZELBASESKIN;

// Where a description came from.
struct SkinSource {
  SkinSource() = default;
  SkinSource(const SkinSource&) = delete;
  SkinSource& operator=(const SkinSource&) = delete;
  ~SkinSource();
  const void* ownerKey = nullptr;  // the reader's context: skins of one owner read each other
  HWND window = nullptr;
  LockedPtr<ZELBASESKIN> parent;  // "#parent" in value references
  LockedPtr<ZELBASESKIN> base;    // the skin after "based"
  LONG isPublic = 0;
  std::string className;
  std::string sourcePath;             // the file that declared the skin
  Dictionary* description = nullptr;  // reference-counted
  LONG ownsDescription = 0;
  ZELSkinClassPtr classRecord;  // keeps the description alive
};

struct SkinCacheSize {
  LONG valid = 0;
  LONG width = 0;
  LONG height = 0;
};

struct ZELBASESKIN {
  ZELBASESKIN();
  ~ZELBASESKIN();
  ZELBASESKIN(const ZELBASESKIN&) = delete;
  ZELBASESKIN& operator=(const ZELBASESKIN&) = delete;

  char tag[65];  // "+ZELBASESKIN"
  LONG id;       // from a process-wide counter
  SkinSource source;
  LONG hasFrame = 0;
  LockedPtr<ListPair> pair;
  SkinTitle title;
  SkinImage splashImage;
  POINT splashPosition{0, 0};
  POINT splashSize{0, 0};
  double splashFramesPerSecond = 0;
  LONG splashStopAtFirstFrame = 0;
  LONG splashVertical = 0;
  POINT maximumSize{-1, -1};
  POINT maximumPosition{-1, -1};
  POINT minimumTracking{-1, -1};
  POINT maximumTracking{-1, -1};
  SkinFrame frame;
  SkinImage imageList;
  SkinImage brandImage;
  SkinImage image;
  SkinImage overlay;
  SkinLabel label;
  SkinLayers layers;
  LONG layerCount = 0;
  SkinTextStyle textStyles[kSkinLayers * 3];  // layer index x 3 + layer state
  SkinState stateDefault;
  SkinState stateFocus;
  SkinState stateDisabled;
  NamedLock cacheLock;
  SkinCacheSize cacheSize;
  SkinState namedState;
  std::string stateName;     // the named state set in force ("" for none)
  DWORD flags = 0;           // state flags (SKINSTATE_*, low 16 bits the state index)
  LONG hoverLayer = -1;      // the layer under the cursor, -1 none
  LONG pressedLayer = -1;    // the layer the primary button went down on, -1 none
  UINT_PTR windowTimer = 0;  // a timer of source.window owned by the skin
};

using ZELSkinPtr = LockedPtr<ZELBASESKIN>;
// A skin that draws something: set and with a layer (a window without a skin of its own carries
// an empty one).
inline bool SKINHasLayers(const ZELSkinPtr& skin) {
  return skin.IsSet() && skin->layerCount > 0;
}

// Creates an empty skin (default state set defined, every layer shown; no layers) owned by `out`.
ZELBASESKIN* LockedSkinCreate(ZELSkinPtr* out);
// Resets a state set: not defined, nothing listed, flags and paddings 0, positions unset, no
// text or tip layer; its image and label stay.
void SKINStateSetReset(SkinState* state);
void SKINMeshReset(SkinMesh* mesh);
// Derives a layer's mesh from its vector corners: left, left + 5, right - 5, right (likewise
// top to bottom).
void SKINMeshFromCorners(SkinLayer* layer);

// The colours of a layer's text style for a layer state: the layer index is limited to the last
// defined layer, the state to the layer's frames (0 without frames).
DWORD SKINGetForeColor(int layer, ZELBASESKIN* skin, int state);
DWORD SKINGetBackColor(ZELBASESKIN* skin, int layer, int state);
DWORD SKINGetLineColor(ZELBASESKIN* skin, int layer, int state);
const SkinTextStyle* SKINGetTextStyle(ZELBASESKIN* skin, int layer, int state);
// The disabled and separator colours of layer 1 (layer 0 without layers), state 0.
DWORD SKINGetDisabledColor(ZELBASESKIN* skin);
DWORD SKINGetSeparatorColor(ZELBASESKIN* skin);

// Puts back empty bitmaps for every loaded picture of the skin and drops its layer caches; the
// next paint loads the files again.
void SKINDropCachedImages(ZELBASESKIN* skin);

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
// The first defined layer the state set for `name` shows, that takes clicks and that the last hit
// test found under the mouse; -1 when none.
int SKINFirstActiveLayer(ZELBASESKIN* skin, const char* name);
// The cell (1 top-left ... 9 bottom-right) of the layer's mesh laid over the rectangle that holds
// the point, edges inclusive and shared edges to the lower number; -1 outside.
int SKINMeshCellFromPoint(int layer, ZELBASESKIN* skin, LONG x, LONG y, const RECT* rect);

// Skin record constructors, destructors and copies, for the records that embed skin parts. Texts
// and images are owned by value, so a copy shares every bitmap and handle holder of the source
// (its locked pointers) and duplicates the texts.
void SkinImageInit(SkinImage* image);
void SkinImageCopy(const SkinImage* source, SkinImage* target);
void SkinLabelCopy(SkinLabel* target, const SkinLabel* source);
// An area: its rectangle 0,0,0,0, no font, an empty image. The destructor drops the image and the
// font's face.
void SkinSlotInit(SkinArea* slot);
void SkinSlotDestroy(SkinArea* slot);
void SkinTextRecordCopy(SkinArea* target, const SkinArea* source);
void SkinLayerInit(SkinLayer* layer);
void SkinLayerDestroy(SkinLayer* layer);
void SkinLayerCopy(SkinLayer* target, const SkinLayer* source);
void SkinStateInit(SkinState* state);
// A state set's image and label dropped; its lists stay.
void SkinPartDestroy(SkinState* part);
void SkinPartCopy(SkinState* target, const SkinState* source);
// The window frame part without what the window painter caches (its shaping region and mask).
void SkinStateRecordCopy(SkinFrame* target, const SkinFrame* source);
void SkinSubRecordCopy(const SkinTextStyle* source, SkinTextStyle* target);
// Both divisions, the scan text and the three state styles.
void SkinPartRecordCopy(const SkinMesh* source, SkinMesh* target);
// The layer's mesh in 5-pixel bands inside its vector corners (SKINMeshFromCorners).
void SkinSetBorderZones(SkinLayer* layer);
// Everything but the source record and the caches.
void SKINCopyContents(ZELBASESKIN* source, ZELBASESKIN* target);
// The four images whose bitmaps are loaded, and the label when defined.
void SKINCopyImagesAndLabel(ZELSkinPtr target, ZELSkinPtr source);
