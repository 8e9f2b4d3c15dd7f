// One painter per behavior kind. Each reads its kind's properties (cached between two refreshes)
// and draws into the engine's DC with the behavior's drawing rectangle (0, 0, width, height in the
// element's own coordinates). Kinds without a painter look as the engine or their windows draw them.
#include <platform/windowing.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/colors.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/params.h"
#include "behaviors/audiometer.h"
#include "behaviors/audioscope.h"
#include "behaviors/behaviors_internal.h"
#include "behaviors/draw.h"
#include "behaviors/drawattrs.h"
#include "behaviors/properties.h"
#include "behaviors/roundrect.h"
#include "behaviors/timers.h"
#include "browser/basecontainer.h"
#include "paint/drawing.h"
#include "paint/motion.h"
#include "paint/skindraw.h"
#include "paint/textout.h"
#include "windows/skinpaint.h"

namespace {

LONG Width(const RECT& r) {
  return r.right - r.left;
}
LONG Height(const RECT& r) {
  return r.bottom - r.top;
}

// Only the low byte of the alpha is kept, and it replaces whatever the colour had in its top byte:
// colour 0x00112233 with alpha 128 gives 0x80112233, while an alpha of 256 would wrap to 0.
DWORD WithAlpha(DWORD color, LONG alpha) {
  return (static_cast<DWORD>(alpha & 0xFF) << 24) | (color & 0xFFFFFF);
}

// The skin drawn for the state the behavior shows, laid out for the drawing rectangle.
void PaintSkin(ZELBehavior* behavior, HDC dc) {
  ZELBASESKIN* skin = behavior->skin.object;
  // Without a skin nothing is drawn. Callers that prepare the skin's state must do so before this
  // call, because the drawing takes the skin as it stands.
  if (!skin) return;
  const RECT& r = behavior->drawRect;
  ZELSkinPaint(skin, dc, &r, 0, 0, Width(r), Height(r));
}

// Goes from the container to its window, from there to that window's record, and draws the
// background through the window named in the record. A missing link anywhere on this way leaves
// the DC untouched.
void PaintWindowBackground(ZELBehavior* behavior, HDC dc) {
  if (!behavior->container.IsSet()) return;
  HWND child = behavior->container->window;
  const ZELWindowPtr record = ZELGetWindowParam(child);
  if (!record.IsSet() || !record->window) return;
  DrawWindowSkinBackground(&behavior->drawRect, dc, child, record->window, nullptr);
}

// Reads the style, builds the text from prefix, inner text and suffix, renews the layout cache if
// that text changed, and draws through the cache.
void PaintText(ZELBehavior* behavior, IHTMLElement* element, HDC dc) {
  ZELTextRecord* record = behavior->records.text;
  if (!record) return;
  ReadTextStyle(record, element);
  BSTR inner = nullptr;
  std::string text;
  // An element with no inner text leaves the text empty, so the prefix and suffix are not drawn on
  // their own.
  if (SUCCEEDED(element->get_innerText(&inner)) && inner && *inner) {
    HeapBlockPtr<char> ansi(WideToAnsi(inner, 0));
    if (ansi) text = record->textPrefix + ansi.get() + record->textSuffix;
  }
  // The string belongs to this method whether or not the conversion worked; SysFreeString accepts
  // null, so one call serves both outcomes.
  SysFreeString(inner);
  if (text.empty()) return;
  // The layout cache holds the text it was made for: a new text lays out anew.
  if (!record->text || text != record->text) {
    // The cache goes together with the text it was laid out for. If only the text were replaced,
    // the drawing below would get a layout made for other words.
    MarkupLayoutFree(&record->cache);
    HeapFreeExt(record->text);
    record->text = StrDupExt(text.c_str());
  }
  RECT client{};
  Com<IHTMLElement2> element2;
  QueryInto(element, IID_IHTMLElement2, &element2);
  if (element2) {
    element2->get_clientWidth(&client.right);
    element2->get_clientHeight(&client.bottom);
  }
  // The paddings move only the left and top edges. With a client width of 200 and a left padding
  // of 8 the box runs from 8 to 200, not to 192.
  client.left = record->padding[0];
  client.top = record->padding[1];
  // The origin is the element's corner: links under the mouse are found relative to it.
  GetViewportOrgEx(dc, &record->origin);
  ZELTextOutContext blend;
  blend.dc = dc;
  ZELTextOut(&record->cache, &blend, text.c_str(), &client, record->fontFace.c_str(), record->fontSize,
             record->fontWeight, record->color, record->formatFlags);
}

// Draws the current frame of a picture strip, limited to the area being updated. The motion's
// attributes are read first, since they can change the frame geometry used further down.
void PaintAnimatedImage(ZELBehavior* behavior, IHTMLElement* element, HDC dc) {
  ZELMotionHolder* holder = behavior->records.motion;
  if (!holder || !ZELIsValidMotion(holder->motion)) return;
  ZELElementAttributeSource source(element);
  // The flag travels through a local BOOL because the reader takes a pointer to one; the result is
  // written back after the call.
  BOOL pending = behavior->refreshPending;
  ZELMotionReadAttributes(
      holder->motion, source, &pending,
      [](ZELMOTION*, void* context) { ZELMotionRestartTimer(static_cast<ZELMotionHolder*>(context)); }, holder);
  behavior->refreshPending = pending;
  ZELMOTION* motion = holder->motion;
  ZELBitmap* picture = motion->bitmap.object;
  if (!picture || !picture->handle) return;
  // A negative frame number shows the first frame instead of reaching in front of the strip.
  const LONG frame = motion->currentFrame < 0 ? 0 : motion->currentFrame;
  // Frames lie below one another in a vertical strip and side by side otherwise: frame 3 of a
  // vertical strip with 32-pixel frames starts at y = 96.
  POINT from = motion->vertical ? POINT{motion->offsetX, frame * motion->frameHeight}
                                : POINT{frame * motion->frameWidth, motion->offsetY};
  RECT area{};
  if (!IntersectRect(&area, &behavior->updateRect, &behavior->drawRect)) return;
  // The source point moves by as much as the update cut off at the left and top. If only x from 10
  // onward is repainted, the picture is also read from 10 pixels further right, so the parts join
  // up.
  from.x += area.left - behavior->drawRect.left;
  from.y += area.top - behavior->drawRect.top;
  SKINDrawImagePart(&area, Height(area), from.x, from.y, Width(area), 0, 255, dc, picture);
}

// Fills a borderless rectangle with the same rounding at all four corners. The scroll bar uses it
// for both track and thumb.
void FillRound(HDC dc, const RECT& r, LONG corners, DWORD color) {
  ZELRoundRect request;
  request.x = r.left;
  request.y = r.top;
  request.width = Width(r);
  for (int& corner : request.corners) corner = corners;
  request.borderWidth = 0;
  request.fill.color = color;
  DrawRoundRectGdip(&request, dc, Height(r));
}

void PaintScrollBar(ZELBehavior* behavior, IHTMLElement* element, HDC dc) {
  // This has to run before the flag is tested, as the header asks for it ahead of the scroll bar's
  // reader.
  BeginPropertyRead(behavior, element);
  if (behavior->refreshPending) {
    ReadScrollBarProperties(behavior, element);
    behavior->refreshPending = 0;
  }
  Com<IHTMLElement2> element2;
  QueryInto(element, IID_IHTMLElement2, &element2);
  if (!element2) return;
  LONG clientHeight = 0, scrollHeight = 0, scrollTop = 0;
  element2->get_clientHeight(&clientHeight);
  element2->get_scrollHeight(&scrollHeight);
  element2->get_scrollTop(&scrollTop);
  // Content that fits needs no bar. The second test also keeps the divisions below from dividing
  // by zero when both heights are 0.
  if (scrollHeight <= clientHeight || scrollHeight <= 0) return;
  RECT r = behavior->drawRect;
  // The bar hugs the right edge of the drawing rectangle and takes its whole height as the track.
  r.left = r.right - behavior->scrollBarWidth;
  FillRound(dc, r, behavior->roundCorners, behavior->scrollBack.first);
  const float ratio = static_cast<float>(clientHeight) / static_cast<float>(scrollHeight);
  // The thumb takes the share of the track that is visible of the content: 200 of 800 pixels give
  // a ratio of 0.25 and a thumb of 50.
  LONG thumb = static_cast<LONG>(ratio * static_cast<float>(clientHeight));
  // Very long content would shrink the thumb to almost nothing: 200 of 10000 pixels give 4, which
  // is raised to 10.
  if (thumb < 10) thumb = 10;
  // The product is formed in 64 bits because height times scroll position can exceed a LONG. With
  // 200 visible of 800 and a scroll position of 400 the thumb starts at 100.
  const LONG top = static_cast<LONG>(static_cast<long long>(clientHeight) * scrollTop / scrollHeight);
  r.top = top;
  r.bottom = top + thumb;
  FillRound(dc, r, behavior->roundCorners, behavior->scrollThumb.first);
}

// Shows the percentage by temporarily widening the right padding of one skin layer, painting the
// skin, and putting the padding back.
void PaintProgress(ZELBehavior* behavior, IHTMLElement* element, HDC dc) {
  ZELProgressRecord* record = behavior->records.progress;
  ZELBASESKIN* skin = behavior->skin.object;
  if (!record || !skin) return;
  if (!ReadProgressProperties(record, element)) return;
  if (skin->layerCount < record->percentLayer) return;
  // The percentage comes from the element at every paint and is not taken from the cached record.
  const LONG percent = ZELElementReadInt(element, u"ZELProgressPercentValue", 0);
  const LONG width = Width(behavior->drawRect);
  // A percent layer outside the state's paddings paints the skin as it is.
  LONG* padding = nullptr;
  if (record->percentLayer >= 0 && record->percentLayer < kSkinLayers) {
    SkinState* state = SKINGetStateRecord(skin->stateName.c_str(), skin, skin->flags);
    // Points into the skin's own state record, so a change made through it is what PaintSkin sees.
    padding = &state->paddings[record->percentLayer].right;
  }
  const LONG saved = padding ? *padding : 0;
  // The layer loses the part not yet reached: at 30 percent of a width of 200, the filled part is
  // 60 and the padding grows by 140.
  if (padding) *padding += width - PercentOf(static_cast<int>(percent), static_cast<int>(width));
  PaintSkin(behavior, dc);
  // The state record outlives this paint. Left as it is, the next paint would add its 140 on top
  // of the first 140.
  if (padding) *padding = saved;
}

}  // namespace

void PaintBkColor(ZELBkColorRecord* record, HDC dc, const RECT* rect) {
  if (!record || !dc || !rect) return;
  const DWORD first = WithAlpha(record->color, record->alpha);
  // Two colours take precedence over rounding: the gradient fills the plain rectangle and the
  // corners are not looked at.
  if (record->dual) {
    const DWORD second = WithAlpha(record->color2, record->alpha2);
    ZELGdipFillGradient(dc, rect->left, rect->top, Width(*rect), Height(*rect), first, second,
                        record->vertical ? 90.0f : 0.0f, 0);
    return;
  }
  const LONG* c = record->corners;
  // One nonzero corner is enough for the rounded path; the plain fill is left for four zeros.
  if (c[0] || c[1] || c[2] || c[3]) {
    ZELRoundRect request;
    request.x = rect->left;
    request.y = rect->top;
    request.width = Width(*rect);
    for (int i = 0; i < 4; ++i) request.corners[i] = c[i];
    request.borderWidth = 0;
    request.fill.color = first;
    DrawRoundRectGdip(&request, dc, Height(*rect));
    return;
  }
  ZELGdipFillRect(dc, rect->left, rect->top, Width(*rect), Height(*rect), first, 0, 0.0f, 0);
}

// Picks the painter by kind. For the kinds drawn from a skin, the record and skin are checked
// first, then the reader runs, and the skin is painted only if the reader answers nonzero. The
// order matters, since the reader brings the properties up to date.
void ZELBehaviorPaintKind(ZELBehavior* behavior, IHTMLElement* element, HDC dc) {
  ZELKindRecords& r = behavior->records;
  switch (behavior->kind) {
    case ZELKIND_WINDOWBACKGROUND:
      PaintWindowBackground(behavior, dc);
      break;
    case ZELKIND_BKCOLOR:
      if (r.bkColor && ReadBkColorProperties(r.bkColor, element)) PaintBkColor(r.bkColor, dc, &behavior->drawRect);
      break;
    case ZELKIND_TEXT:
      PaintText(behavior, element, dc);
      break;
    case ZELKIND_FRAME:
      if (r.frame && behavior->skin.IsSet() && ReadFrameProperties(r.frame, element)) PaintSkin(behavior, dc);
      break;
    case ZELKIND_BUTTON:
      if (r.button && behavior->skin.IsSet() && ReadButtonProperties(r.button, element)) PaintSkin(behavior, dc);
      break;
    case ZELKIND_RADIOBUTTON:
      if (r.radio && behavior->skin.IsSet() && ReadRadioButtonProperties(r.radio, element)) PaintSkin(behavior, dc);
      break;
    case ZELKIND_CHECKBOX:
      if (r.checkBox && behavior->skin.IsSet() && ReadCheckBoxProperties(r.checkBox, element))
        PaintSkin(behavior, dc);
      break;
    case ZELKIND_IMAGE:
      if (r.image && behavior->skin.IsSet() && ReadImageBehaviorProperties(r.image, element)) PaintSkin(behavior, dc);
      break;
    case ZELKIND_ROUNDRECT:
      if (r.roundRect) PaintRoundRect(r.roundRect, element, dc);
      break;
    case ZELKIND_ANIMATEDIMAGE:
      PaintAnimatedImage(behavior, element, dc);
      break;
    case ZELKIND_SCROLLBAR:
      PaintScrollBar(behavior, element, dc);
      break;
    case ZELKIND_PROGRESS:
      PaintProgress(behavior, element, dc);
      break;
    case ZELKIND_AUDIOMETER: {
      // The meter clips in device units: it is told where the element's corner lies.
      POINT origin{0, 0};
      // Logical point (0, 0) turned into device units is the element's corner, whatever origin or
      // scaling the DC has at the moment.
      LPtoDP(dc, &origin, 1);
      AudioMeterDraw(behavior, element, dc, origin, &behavior->drawRect);
      break;
    }
    case ZELKIND_AUDIOSCOPE:
      AudioScopeDraw(behavior, element, dc, &behavior->drawRect);
      break;
    default:
      break;
  }
}
