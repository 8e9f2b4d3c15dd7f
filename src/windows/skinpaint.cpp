// The skin painter over the paint library's layer caches and image drawing.
#include "windows/skinpaint.h"

#include <platform/display.h>
#include <platform/windowing.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "package/definitions.h"
#include "paint/drawing.h"
#include "paint/msgboxpaint.h"
#include "paint/skindraw.h"
#include "paint/skinhelpers.h"
#include "paint/skinrender.h"
#include "paint/textout.h"
#include "windows/modal.h"

namespace {

// An area larger than either limit is prepared by ZELSkinPrepareLayersLarge instead of frame by
// frame; 1000 x 200 itself is still within them.
constexpr LONG kLargeWidth = 1000;
constexpr LONG kLargeHeight = 200;
// Opacities are out of 255: 60 is about 24 per cent and 75 about 29.
constexpr BYTE kDisabledOpacity = 60;
constexpr BYTE kInactiveBrandOpacity = 75;

// Holds the skin's cache lock for a scope. One paint takes it up to three times on the same thread
// (ZELSkinPaint, ZELSkinPrepare, ZELSkinPrepareLayersLarge), so the lock has to allow nesting. The
// skin must be non-null and outlive the holder.
class SkinLock {
 public:
  explicit SkinLock(ZELBASESKIN* skin) : skin_(skin) { LockRecord(&skin_->cacheLock); }
  ~SkinLock() { UnlockRecord(&skin_->cacheLock); }
  SkinLock(const SkinLock&) = delete;
  SkinLock& operator=(const SkinLock&) = delete;

 private:
  ZELBASESKIN* skin_;
};

LONG RectWidth(const RECT& r) {
  return r.right - r.left;
}
LONG RectHeight(const RECT& r) {
  return r.bottom - r.top;
}

bool Loaded(const SkinImage& image) {
  return image.bitmap.IsSet() && image.bitmap->handle;
}

// The paint effect: flags 0 draws as is, SKINDRAW_ALPHA blends with opacity alpha / 255.
SkinDrawing DrawingOf(HDC dc, DWORD flags, BYTE alpha) {
  SkinDrawing drawing;
  drawing.dc = dc;
  drawing.flags = flags;
  // Without flags the given alpha is ignored and the drawing is fully opaque.
  drawing.alpha = flags ? alpha : 255;
  return drawing;
}

// Only the size is compared, not the position, so an equally large area elsewhere uses the same
// pieces. Code that changes what the pieces are made from has to invalidate the size to get them
// built again.
bool PreparedFor(const ZELBASESKIN* skin, const RECT* area) {
  return area && skin->cacheSize.valid && skin->cacheSize.width == RectWidth(*area) &&
         skin->cacheSize.height == RectHeight(*area);
}

void RecordSize(ZELBASESKIN* skin, const RECT& area) {
  skin->cacheSize = SkinCacheSize{1, RectWidth(area), RectHeight(area)};
}

// A mesh drawn straight from its picture, through a scratch bitmap when it is to be blended.
void DrawMeshDirect(ZELBASESKIN* skin, int index, int frame, const RECT& rect, const SkinDrawing& drawing) {
  SkinLayer& layer = skin->layers[index];
  ZELBitmap* picture = layer.image.bitmap.get();
  const LONG fw = layer.mesh.horizontal[3] - layer.mesh.horizontal[0];
  const LONG fh = layer.mesh.vertical[3] - layer.mesh.vertical[0];
  const RECT from{frame * fw, 0, frame * fw + fw, fh};
  if (!(drawing.flags & SKINDRAW_ALPHA)) {
    SKINDrawMesh(drawing.dc, &from, &rect, layer.mesh.scan.c_str(), &layer.mesh, picture);
    SKINFillMeshCentre(&layer.mesh, frame, skin, drawing.dc, &rect, index);
    return;
  }
  const LONG w = RectWidth(rect), h = RectHeight(rect);
  if (w <= 0 || h <= 0) return;
  // The mesh is put together at full strength first and blended as one picture, so the opacity
  // applies once even where the centre fill meets the other pieces.
  HBITMAP scratch = CreateDIBSection32(drawing.dc, w, -h);
  if (!scratch) return;
  HDC memory = CreateCompatibleDC(drawing.dc);
  HGDIOBJ old = SelectObject(memory, scratch);
  const RECT to{0, 0, w, h};
  SKINDrawMesh(memory, &from, &to, layer.mesh.scan.c_str(), &layer.mesh, picture);
  SKINFillMeshCentre(&layer.mesh, frame, skin, memory, &to, index);
  // Each pixel's own alpha is multiplied by the drawing's opacity.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, drawing.alpha, AC_SRC_ALPHA};
  AlphaBlend(drawing.dc, rect.left, rect.top, w, h, memory, 0, 0, w, h, blend);
  // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(scratch);
}

// One image or mesh layer in its rectangle. The prepared pieces are made at the area's size, so
// they serve layers that fill the area; a padded layer is drawn from its picture.
void DrawImageLayer(ZELBASESKIN* skin, int index, int frame, const RECT& rect, const RECT& area, const RECT& clip,
                    const SkinDrawing& drawing) {
  SkinLayer& layer = skin->layers[index];
  ZELBitmap* picture = layer.image.bitmap.get();
  // A static image takes its place inside the rectangle from SKINGetLayerRect and never uses the
  // prepared pieces.
  if (layer.type == SKINLAYER_STATIC) {
    const LONG fw = layer.mesh.horizontal[3] - layer.mesh.horizontal[0];
    const LONG fh = layer.mesh.vertical[3] - layer.mesh.vertical[0];
    RECT box = rect;
    SKINGetLayerRect(index, skin, rect.left, &box, rect.top, rect.right, rect.bottom);
    SKINDrawImagePart(&box, fh, frame * fw, 0, fw, drawing.flags, drawing.alpha, drawing.dc, picture);
    return;
  }
  // From here on the sources are tried in order: the piece of this frame, the strip that holds the
  // frames, then the original picture. The first two require a rectangle equal to the area.
  const bool fills = EqualRect(&rect, &area) != 0;
  if (fills && static_cast<size_t>(frame) < layer.frameCache.size()) {
    SKINDrawLayerFrame(skin, &clip, index, static_cast<UINT>(frame), rect.left, rect.top, RectWidth(rect), RectHeight(rect),
                       &drawing);
    return;
  }
  if (fills && layer.stripCache.IsSet() && layer.stripCache->handle) {
    // SKINDrawLayerCache is given no frame, so the frame has to be stored in the layer before the
    // call.
    layer.currentFrame = frame;
    SKINDrawLayerCache(index, skin, &clip, rect.left, rect.top, RectWidth(rect), RectHeight(rect), &drawing);
    return;
  }
  DrawMeshDirect(skin, index, frame, rect, drawing);
}

// The area in the back colour with a one-pixel outline inside it (the back colour without a line
// colour).
void FillWithOutline(HDC dc, const RECT& area, DWORD back, DWORD line) {
  // A colour of 0 stands for none: without a back colour only the outline is drawn, and with
  // neither nothing is.
  if (back) ZELGdipFillRectangle(&area, dc, back);
  if (!line) line = back;
  if (!line || back == line) return;
  // The side edges leave out the corner pixels, so a translucent line colour is not laid on twice
  // there. In a 100 x 20 area the top edge covers x 0 to 100 and the left edge y 1 to 19.
  const RECT edges[4] = {{area.left, area.top, area.right, area.top + 1},
                         {area.left, area.bottom - 1, area.right, area.bottom},
                         {area.left, area.top + 1, area.left + 1, area.bottom - 1},
                         {area.right - 1, area.top + 1, area.right, area.bottom - 1}};
  for (const RECT& edge : edges)
    if (!IsRectEmpty(&edge)) ZELGdipFillRectangle(&edge, dc, line);
}

// The window a skin paints for, its top-level window and that window's flags, looked up when a
// layer or the brand first asks about them: most skins (those of page elements) never do.
struct PaintWindow {
  explicit PaintWindow(HWND window) : source(window) {}
  // Has to be called before top or flags is read. It is marked as done before the window is
  // tested, and a null window leaves both at their zero defaults.
  void Know() {
    if (known) return;
    known = true;
    if (!source) return;
    top = GetTopLevelWindowExt(source);
    const ZELWindowPtr record = ZELGetWindowParam(source);
    if (record.IsSet()) flags = ZELWindowFlagsOf(record.get());
  }
  HWND source;
  bool known = false;
  HWND top = nullptr;
  DWORD flags = 0;
};

// Whether the layer may show given the window it paints for (the top-level window's maximised and
// active states, the window's caption-button flags) and the state index.
bool ShownForWindow(const SkinLayer& layer, PaintWindow& window, DWORD stateIndex) {
  const LONG display = layer.displayConditions;
  if ((display & SKINDISPLAY_OVER) && stateIndex == 0) return false;
  if ((display & SKINDISPLAY_NOTOVER) && stateIndex != 0) return false;
  const bool maximize = !strcasecmp(layer.name.c_str(), "maximize");
  const bool minimize = !strcasecmp(layer.name.c_str(), "minimize");
  constexpr LONG kWindowConditions =
      SKINDISPLAY_MAXIMIZED | SKINDISPLAY_NOTMAXIMIZED | SKINDISPLAY_ACTIVE | SKINDISPLAY_INACTIVE;
  // Leaves before the window is looked up, unless a condition or one of the two button names needs
  // it.
  if (!(display & kWindowConditions) && !maximize && !minimize) return true;
  window.Know();
  const HWND top = window.top;
  const DWORD windowFlags = window.flags;
  const bool zoomed = top && IsZoomed(top);
  const bool active = top && GetActiveWindow() == top;
  if ((display & SKINDISPLAY_MAXIMIZED) && !zoomed) return false;
  if ((display & SKINDISPLAY_NOTMAXIMIZED) && zoomed) return false;
  if ((display & SKINDISPLAY_ACTIVE) && !active) return false;
  if ((display & SKINDISPLAY_INACTIVE) && active) return false;
  if (maximize && !(windowFlags & ZELWF_ALLOWSMAXIMIZE)) return false;
  // Both bits are required, so the whole mask is compared; testing for non-zero would accept
  // either one.
  if (minimize &&
      (windowFlags & (ZELWF_ALLOWSMINIMIZE | ZELWF_SYSTEMAPPWINDOW)) != (ZELWF_ALLOWSMINIMIZE | ZELWF_SYSTEMAPPWINDOW))
    return false;
  return true;
}

// Restores the DC's viewport origin when the paint moved it.
class ViewportShift {
 public:
  ViewportShift(HDC dc, int x, int y) : dc_(dc), moved_(x != 0 || y != 0) {
    // Stores the previous origin, which the destructor sets again on every way out of the paint.
    if (moved_) OffsetViewportOrgEx(dc_, x, y, &previous_);
  }
  ~ViewportShift() {
    if (moved_) SetViewportOrgEx(dc_, previous_.x, previous_.y, nullptr);
  }
  ViewportShift(const ViewportShift&) = delete;
  ViewportShift& operator=(const ViewportShift&) = delete;

 private:
  HDC dc_;
  bool moved_;
  POINT previous_{0, 0};
};

// Draws the state's or the skin's text over the painted layers. It reads visible and currentFrame,
// which ZELSkinPaint writes in its layer loop, so it has to come after that loop.
void DrawLabel(ZELBASESKIN* skin, HDC dc, const RECT& area, const SkinState* state, bool isDefault,
               const SkinDrawing& drawing) {
  int layer = state->textLayer;
  int frame;
  // A state without a text layer uses layer 0 with the state index as frame; otherwise the text
  // follows the frame its layer was painted with, clamped to the frames there are.
  if (layer < 0) {
    layer = 0;
    frame = static_cast<int>(skin->flags & 0xFFFF);
  } else {
    const SkinLayer& text = skin->layers[std::min(layer, kSkinLayers - 1)];
    frame = text.currentFrame;
    if (text.frameCount > 0) frame = std::min<int>(frame, text.frameCount - 1);
  }
  layer = std::min(layer, kSkinLayers - 1);
  const SkinLayer& text = skin->layers[layer];
  if (!text.visible) return;
  // The layer asked for a colour is limited to those the skin has: with one layer and a text layer
  // of 4 the colour comes from layer 0.
  DWORD color = SKINGetForeColor(std::min<int>(layer, std::max<LONG>(skin->layerCount - 1, 0)), skin, frame);
  if (state->textLayer < 0 && isDefault && (skin->flags & SKINSTATE_DISABLED)) color &= 0x00FFFFFF;
  // The state's label replaces the skin's as a whole. A state label without a colour falls back to
  // the layer's colour, not to that of the skin's label.
  const SkinLabel& label = state->label.defined ? state->label : skin->label;
  if (label.hasColor) color = label.color;
  RECT rect = area;
  DeflateRectByMargins(&rect, &text.client.rect);
  // The label's own area is measured from the area's corner and replaces the left and top margins,
  // while the right and bottom margins still limit it. With a 200 x 40 area, margins of 10 and a
  // label area of 20, 5, 300, 20 the rectangle becomes 20, 5, 190, 25.
  if (label.hasArea) {
    const RECT& a = label.area.rect;  // x, y, width, height
    rect.left = a.left;
    rect.top = a.top;
    rect.right = std::min(rect.right, a.left + a.right);
    rect.bottom = std::min(rect.bottom, a.top + a.bottom);
  }
  rect.left += label.padding.left;
  rect.top += label.padding.top;
  rect.right -= label.padding.right;
  rect.bottom -= label.padding.bottom;
  RECT image{};
  // Text without an area of its own starts to the right of the layer's client image: a 16 pixel
  // wide image moves the left edge by 16.
  if (!label.hasArea && text.client.hasImage && SKINGetImageRect(RectHeight(rect), RectWidth(rect), &text.client.image, &image))
    rect.left += RectWidth(image);
  const SkinFont* font = label.area.hasFont ? &label.area.font : &text.client.font;
  if (IsRectEmpty(&rect) || label.text.empty()) return;
  ZELTextOutContext blend;
  TextOutContextInit(&blend, dc);
  if (drawing.flags & SKINDRAW_ALPHA) {
    blend.mode = 2;
    // The text context takes per cent: an alpha of 60 gives 60 * 100 / 255 = 23.
    blend.opacity = static_cast<DWORD>(drawing.alpha) * 100 / 255;
  }
  ZELSkinDrawLabelText(font, rect, skin, label.text.c_str(), color, layer, frame, &blend);
}

}  // namespace

// Paints from back to front: fill and outline, layers, state or skin image, brand, label, overlay.
// The drawing uses coordinates from 0, 0, as the viewport carries the offset. The result is TRUE
// when a layer was drawn or the skin has no layers; the label is attempted in either case.
BOOL ZELSkinPaint(ZELBASESKIN* skin, HDC dc, const RECT* update, int offsetX, int offsetY, int width, int height) {
  if (!skin || !dc) return FALSE;
  SkinLock hold(skin);
  const RECT area{0, 0, width, height};
  if (!ZELSkinPrepare(&area, skin, dc)) return FALSE;
  ViewportShift shift(dc, offsetX, offsetY);

  // A skin without its own focus or disabled set shows those states through the default set.
  SkinDrawing drawing = DrawingOf(dc, 0, 0);
  SkinState* state = SKINGetStateRecord(skin->stateName.c_str(), skin, skin->flags);
  const bool isDefault = state == &skin->stateDefault;
  if (isDefault) {
    // The state index in the low word is replaced and the high word kept. The change is written to
    // the skin itself, so the later calls that are passed skin->flags see the same state.
    if (skin->flags & SKINSTATE_FOCUS) skin->flags = (skin->flags & 0xFFFF0000) | 1;
    if (skin->flags & SKINSTATE_DISABLED) {
      skin->flags &= 0xFFFF0000;
      drawing = DrawingOf(dc, SKINDRAW_ALPHA, kDisabledOpacity);
    }
  }
  // Read only now, after the default set may have changed the low word above.
  const DWORD stateIndex = skin->flags & 0xFFFF;

  FillWithOutline(dc, area, skin->frame.back, skin->frame.line);

  PaintWindow window(skin->source.window);
  const RECT clip = update ? *update : area;
  BOOL painted = skin->layerCount <= 0;
  for (int i = 0; i < skin->layerCount && i < kSkinLayers; ++i) {
    SkinLayer& layer = skin->layers[i];
    if (!layer.defined) continue;
    const DWORD listed = state->layerFlags[i];
    bool visible = false;
    // Limited to the frames the layer has: state index 3 on a layer with two frames gives frame 1,
    // and a layer without a frame count gives 0.
    LONG frame = std::min<LONG>(static_cast<LONG>(stateIndex), std::max<LONG>(layer.frameCount - 1, 0));
    const RECT& pad = state->paddings[i];
    const RECT rect{pad.left, pad.top, width - pad.right, height - pad.bottom};
    // A skin with a single layer shows it whether or not the state lists it.
    if (skin->layerCount < 2 || (listed & SKINSTATE_SHOWN)) {
      visible = true;
    } else if (listed & SKINSTATE_HIT) {
      visible = true;
      // Without a hit mark the layer is shown at rest, whatever the state index.
      if (!layer.hitMark) frame = 0;
    }
    // A layer that ignores the mouse button shows frame 1 in place of the pressed frame 2. Any
    // other pressed layer is set to 2 even past its last frame; the limit further down corrects
    // that.
    if (listed & SKINSTATE_NOMOUSEDOWN) {
      if (frame == 2) frame = 1;
    } else if (i == skin->pressedLayer) {
      frame = 2;
    }
    // An overdraw layer has nothing to show at rest and appears only from frame 1 on.
    if (((layer.propertyFlags & SKINLAYERPROP_OVERDRAW) || (listed & SKINSTATE_OVERDRAW)) && frame == 0)
      visible = false;
    // A fixed frame overrides the state's, but only after the overdraw test, which therefore still
    // goes by the state's frame.
    if (layer.word >= 0) frame = layer.word;
    if (frame < 0) visible = false;
    if (visible && !ShownForWindow(layer, window, stateIndex)) visible = false;
    // Stored before the hidden test below: a layer hidden by the state still counts as visible for
    // DrawLabel, so its text is drawn although its picture is not.
    layer.visible = visible ? 1 : 0;
    layer.currentFrame = frame;
    if (!visible || (listed & SKINSTATE_HIDDEN)) continue;
    if (layer.frameCount > 0) {
      // Only the low 16 bits are used, limited to the last frame; the stored frame is brought in
      // line for the label.
      frame = std::min<LONG>(static_cast<WORD>(frame), layer.frameCount - 1);
      layer.currentFrame = frame;
    }
    if (layer.type == SKINLAYER_VECTOR) {
      ZELRoundRect round;
      round.x = rect.left;
      round.y = rect.top;
      round.width = RectWidth(rect);
      round.corners[0] = layer.vectorCorners.left;
      round.corners[1] = layer.vectorCorners.top;
      round.corners[2] = layer.vectorCorners.right;
      round.corners[3] = layer.vectorCorners.bottom;
      round.borderWidth = layer.vectorLineWidth;
      round.border.color = SKINGetLineColor(skin, i, static_cast<int>(frame));
      round.fill.color = SKINGetBackColor(skin, i, static_cast<int>(frame));
      DrawRoundRectGdip(&round, dc, RectHeight(rect));
    } else if ((layer.type == SKINLAYER_STATIC || layer.type == SKINLAYER_MESH) && Loaded(layer.image)) {
      DrawImageLayer(skin, i, static_cast<int>(frame), rect, area, clip, drawing);
    }
    const RECT& work = skin->frame.work.rect;
    // Filled directly after the bottom layer, so that its picture does not show in the work area
    // and the layers above still lie on the fill.
    if (i == 0 && (work.left || work.top || work.right || work.bottom)) ZELSkinFillWorkArea(skin, &area, dc);
    SKINDrawLayerRectangles(&rect, skin, dc, i);
    if (layer.client.hasImage && Loaded(layer.client.image)) {
      // The client image is placed in the whole area less the layer's client margins; the state's
      // paddings do not apply to it.
      RECT client = area;
      DeflateRectByMargins(&client, &layer.client.rect);
      SKINDrawImage(&client, RectHeight(client), skin, &layer.client.image, RectWidth(client), i, skin->flags, &drawing);
    }
    painted = TRUE;
  }
  if (painted) {
    // The state's own image takes precedence over the skin's; the index -1 says that the image
    // belongs to no layer.
    SkinImage* image = Loaded(state->image) ? &state->image : &skin->image;
    SKINDrawImage(&area, height, skin, image, width, -1, skin->flags, &drawing);
    if (Loaded(skin->brandImage)) {
      window.Know();
      const bool active = window.top && GetActiveWindow() == window.top;
      const SkinDrawing brand = active ? DrawingOf(dc, 0, 0) : DrawingOf(dc, SKINDRAW_ALPHA, kInactiveBrandOpacity);
      SKINDrawImage(&area, height, skin, &skin->brandImage, width, -1, skin->flags, &brand);
    }
  }
  DrawLabel(skin, dc, area, state, isDefault, drawing);
  // Comes after the label, so the overlay can cover the text.
  if (painted) SKINDrawImage(&area, height, skin, &skin->overlay, width, -1, skin->flags, &drawing);
  return painted;
}

BOOL ZELSkinPrepareLayersLarge(ZELBASESKIN* skin, const RECT* area, HDC dc) {
  SkinLock hold(skin);
  SKINBuildLayerCaches(skin, dc, area);
  // Without an area no size is recorded, and the next ZELSkinPrepare builds the pieces again.
  if (area) RecordSize(skin, *area);
  return TRUE;
}

BOOL ZELSkinPrepare(const RECT* area, ZELBASESKIN* skin, HDC dc) {
  if (!skin) return FALSE;
  SkinLock hold(skin);
  if (!PreparedFor(skin, area)) {
    // Invalidated before any building and recorded only after it, so the skin is not taken as
    // prepared while its pieces are being replaced. A null area leaves it invalid.
    skin->cacheSize = SkinCacheSize{};
    if (!area) return FALSE;
    SkinStateReset(skin);
    if (skin->layerCount <= 0) {
      RecordSize(skin, *area);
    } else if (RectWidth(*area) > kLargeWidth || RectHeight(*area) > kLargeHeight) {
      ZELSkinPrepareLayersLarge(skin, area, dc);
    } else {
      for (int i = 0; i < skin->layerCount && i < kSkinLayers; ++i)
        if (skin->layers[i].defined) SKINBuildLayerFrames(i, area, skin, dc);
      RecordSize(skin, *area);
    }
  }
  return PreparedFor(skin, area) ? TRUE : FALSE;
}

BOOL ZELSkinFillWorkArea(ZELBASESKIN* skin, const RECT* area, HDC dc) {
  if (!skin || !skin->hasFrame) return FALSE;
  RECT work = *area;
  DeflateRectByMargins(&work, &skin->frame.work.rect);
  // When the margins leave nothing of the area the intersection is empty and nothing is filled,
  // though the result is still TRUE.
  if (IntersectRect(&work, &work, area)) ZELGdipFillRectangle(&work, dc, skin->frame.back);
  return TRUE;
}

BOOL ZELSkinDrawLabelText(const SkinFont* font, RECT rect, ZELBASESKIN* skin, const char* text, DWORD color, int layer,
                          int frame, const ZELTextOutContext* blend) {
  SkinFont fallback;
  // A font without a face is replaced as a whole, its height, weight and alignment included. The
  // fallback is a local that lives until the text is drawn.
  if (!font || font->face.empty()) {
    fallback.face = GetSystemFontName();
    fallback.height = 12;
    fallback.weight = 400;
    fallback.alignment = ZELPLACE_CENTER;
    font = &fallback;
  }
  if (font->alignment == ZELPLACE_HIDDEN) return FALSE;
  const DWORD flags = AlignmentToTextFlags(font->alignment) | ZELTEXT_ENDELLIPSIS;
  // In a skin without a frame the text moves one pixel right and down with the pressed frame 2,
  // like a button going in.
  if (!skin->hasFrame && frame == 2) OffsetRect(&rect, 1, 1);
  std::string drawn = text ? text : "";
  // The style's format goes in front of the text in the same string, so the text output receives
  // both together.
  if (const SkinTextStyle* style = SKINGetTextStyle(skin, layer, frame); style && !style->format.empty())
    drawn = style->format + drawn;
  // No DC is passed here: the blend context, which DrawLabel set up with the DC, carries it.
  ZELTextOut(nullptr, blend, drawn.c_str(), &rect, font->face.c_str(), font->height, font->weight, color, flags);
  return TRUE;
}
