// The audio meter's attributes, level and bar (see audiometer.h).
#include "behaviors/audiometer.h"

#include <platform/gdiplus.h>

#include <cstring>
#include <string>

#include "base/fileext.h"
#include "base/heap.h"
#include "behaviors/audio_internal.h"
#include "behaviors/audiosources.h"
#include "behaviors/behaviors_internal.h"
#include "paint/colorsext.h"
#include "paint/drawing.h"
#include "paint/skindraw.h"
#include "paint/skinimages.h"

namespace {

using audioread::PictureReference;
using audioread::SetText;

// Case is ignored, so "LeftRight" works too. A missing attribute arrives as an empty word and
// gives 0.
DWORD OrientationCode(const std::string& word) {
  static constexpr struct {
    const char* name;
    DWORD code;
  } kCodes[] = {{"topbottom", ZELMETER_TOPBOTTOM},
                {"bottomtop", ZELMETER_BOTTOMTOP},
                {"leftright", ZELMETER_LEFTRIGHT},
                {"rightleft", ZELMETER_RIGHTLEFT}};
  for (const auto& row : kCodes) {
    if (_stricmp(word.c_str(), row.name) == 0) return row.code;
  }
  return 0;
}

// GetElement hands out a counted reference, so the caller has to release what this returns. Null
// when the behavior has no site.
IHTMLElement* ElementOf(ZELBehavior* behavior) {
  IHTMLElement* element = nullptr;
  if (behavior && behavior->elementSite) behavior->elementSite->GetElement(&element);
  return element;
}

}  // namespace

ZELAudioMeterRecord::~ZELAudioMeterRecord() {
  VariantClear(&sourceData);
}

void ZELAudioMeterRecordInit(ZELAudioMeterRecord* record, ZELBehavior* behavior) {
  if (!record) return;
  record->behavior = behavior;
  record->imagePath.Free();
  record->imagePath.length = 0;
  record->sourceType.Free();
  record->sourceType.length = 0;
  // VariantClear reads the type already stored, so sourceData must be a valid VARIANT before this
  // runs.
  VariantClear(&record->sourceData);
  // -1 stands for no level taken yet; AudioMeterPaint treats it as 0 and draws no bar.
  record->lastLevel = -1;
  record->timer = 0;
}

void ReadAudioMeterSource(ZELAudioMeterRecord* painter, IHTMLElement* element) {
  if (!painter || !element) return;
  // The source is an object script put on the element: only the attribute itself counts.
  VARIANT value;
  VariantInit(&value);
  BSTR name = SysAllocString(u"SourceData");
  // A failed read leaves an empty VARIANT, so the record then ends up without a source.
  if (FAILED(element->getAttribute(name, 0, &value))) VariantInit(&value);
  SysFreeString(name);
  VariantClear(&painter->sourceData);
  // The plain copy moves ownership of the object into the record, which is why value is not
  // cleared on this path. Clearing it would release the object the record now holds.
  if (value.vt != VT_NULL)
    painter->sourceData = value;
  else
    VariantClear(&value);
  BOOL found = FALSE;
  const std::string type = ZELElementReadValue(element, u"SourceType", &found);
  SetText(&painter->sourceType, found && !type.empty() ? type : "BOTH");
}

BOOL ReadAudioMeterAttributes(ZELAudioMeterRecord* painter, IHTMLElement* element) {
  ZELBehavior* behavior = painter ? painter->behavior : nullptr;
  // Reading the element is costly compared with painting, so nothing is read again until the flag
  // is set. The answer is 1 here as well, also for missing arguments.
  if (!behavior || !element || !behavior->refreshPending) return 1;
  const std::string path = PictureReference(element, u"ImagePath");
  SetText(&painter->imagePath, path);
  // Colour and corners matter only to a bar without a picture, so with a path set they keep their
  // former values. A picture that is already loaded is not loaded again.
  if (path.empty()) {
    painter->barColor = audioread::Color(element, u"BarColor", 0xFFFFFFFF);
    painter->barRoundCorners = ZELElementReadInt(element, u"BarRoundCorners", 0);
  } else if (IsLocalPath(path.c_str()) && !(behavior->cacheBitmap.IsSet() && behavior->cacheBitmap->loaded)) {
    SKINLoadImage(path.c_str(), &behavior->cacheBitmap, 0, nullptr, nullptr);
  }
  painter->orientation = OrientationCode(ZELElementReadValue(element, u"Orientation", nullptr));
  // The search is case-sensitive and finds the word anywhere in the text, so it may stand among
  // others.
  painter->flags = ZELElementReadValue(element, u"Flags", nullptr).find("transparent") != std::string::npos ? 1 : 0;
  ReadAudioMeterSource(painter, element);
  behavior->refreshPending = 0;
  return 1;
}

// Takes the level from the source first and uses it only as the fallback for the "Level"
// attribute, which therefore wins whenever it holds a number.
LONG AudioMeterGetLevel(ZELAudioMeterRecord* painter) {
  Com<IHTMLElement> element(ElementOf(painter ? painter->behavior : nullptr));
  if (!element) return 0;
  LONG level = 0;
  const VARIANT* source = &painter->sourceData;
  if (ZELAudioSourceIsCall(source)) {
    const ZELBehaviorCallAudio call = ZELGetBehaviorCallAudio();
    // A call without a voice engine answers -1: it counts as silence.
    const auto levelOf = [&](BOOL output) -> LONG {
      const LONG v = call.level ? call.level(source, output) : 0;
      return v < 0 ? 0 : v;
    };
    const char* type = painter->sourceType.data ? painter->sourceType.data : "BOTH";
    // The type words are compared with their case; an unknown word leaves the level at 0. A call's
    // level is stretched by 11, so 9 gives 99. For "BOTH" the mean is truncated before that: 4 and
    // 7 give 5, then 55.
    if (std::strcmp(type, "INPUT") == 0)
      level = levelOf(FALSE) * 11;
    else if (std::strcmp(type, "OUTPUT") == 0)
      level = levelOf(TRUE) * 11;
    else if (std::strcmp(type, "BOTH") == 0)
      level = (levelOf(FALSE) + levelOf(TRUE)) / 2 * 11;
  } else {
    const LONG v = ZELAudioSourceHandleLevel(source);
    level = v < 0 ? 0 : v;
  }
  return ZELElementReadInt(element.get(), u"Level", level);
}

BOOL AudioMeterPaint(ZELAudioMeterRecord* painter, HDC dc, POINT origin, const RECT* rect) {
  if (!painter || !dc || !rect) return 0;
  ZELBehavior* behavior = painter->behavior;
  const LONG level = painter->lastLevel < 0 ? 0 : painter->lastLevel;
  RECT bar = *rect;
  LONG extent = 0;
  // The sums use bottom and right as the full length, so rect has to start at 0, 0. With a height
  // of 200 and level 25, top to bottom gives 0 to 50 and bottom to top gives 150 to 200.
  switch (painter->orientation) {
    case ZELMETER_TOPBOTTOM:
      bar.bottom = bar.bottom * level / 100;
      extent = bar.bottom - bar.top;
      break;
    case ZELMETER_BOTTOMTOP:
      extent = bar.bottom * level / 100;
      bar.top = bar.bottom - extent;
      break;
    case ZELMETER_LEFTRIGHT:
      bar.right = bar.right * level / 100;
      extent = bar.right - bar.left;
      break;
    case ZELMETER_RIGHTLEFT:
      extent = bar.right * level / 100;
      bar.left = bar.right - extent;
      break;
    default:
      return 0;
  }
  if (extent <= 0) return 0;

  // The whole rectangle is drawn; the clip lets only the bar show, inside what the DC already
  // clips to.
  HRGN saved = CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn answers 1 only when the DC has a clip region. Without one there is nothing to
  // intersect with, so the bar's region is set by itself, and at the end the clip is removed
  // again.
  const bool hadClip = GetClipRgn(dc, saved) == 1;
  // Clip regions are in device units, unlike the drawing calls below, hence the origin.
  // ExtSelectClipRgn works with a copy, so the region can be deleted right after.
  HRGN clip = CreateRectRgn(bar.left + origin.x, bar.top + origin.y, bar.right + origin.x, bar.bottom + origin.y);
  ExtSelectClipRgn(dc, clip, hadClip ? RGN_AND : RGN_COPY);
  DeleteObject(clip);

  const LONG width = rect->right - rect->left;
  const LONG height = rect->bottom - rect->top;
  if (painter->imagePath.data && painter->imagePath.data[0]) {
    if (behavior && behavior->cacheBitmap.IsSet() && behavior->cacheBitmap->loaded) {
      ZELBitmap* image = behavior->cacheBitmap.get();
      // Drawn over the whole rect and not scaled to the bar, so a rising level uncovers more of
      // the picture instead of stretching it.
      SKINDrawImagePart(rect, image->height, 0, 0, image->width, 0, 255, dc, image);
    }
  } else if (painter->barRoundCorners != 0) {
    RoundRect(dc, 0, 0, width + 1, height + 1, painter->barRoundCorners, painter->barRoundCorners);
  } else {
    ZELGdipFillRect(dc, 0, 0, width, height, painter->barColor, 0, 0.0f, 0);
  }

  SelectClipRgn(dc, hadClip ? saved : nullptr);
  DeleteObject(saved);
  return 1;
}

BOOL AudioMeterDraw(ZELBehavior* behavior, IHTMLElement* element, HDC dc, POINT origin, const RECT* rect) {
  ZELAudioMeterRecord* painter = behavior ? behavior->records.audioMeter : nullptr;
  if (!painter) return 0;
  ReadAudioMeterAttributes(painter, element);
  return AudioMeterPaint(painter, dc, origin, rect);
}
