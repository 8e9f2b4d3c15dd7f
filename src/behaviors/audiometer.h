// The audio meter: one bar whose length follows the level of a sound source (a ZELSIP call, a
// sound player or a wave recorder) given as the element's "SourceData", or the element's "Level".
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>

#include "behaviors/behavior.h"

// "Orientation" codes; any other word gives 0 and no bar.
inline constexpr DWORD ZELMETER_TOPBOTTOM = 0x81200000;
inline constexpr DWORD ZELMETER_BOTTOMTOP = 0x81700000;
inline constexpr DWORD ZELMETER_LEFTRIGHT = 0x80600000;
inline constexpr DWORD ZELMETER_RIGHTLEFT = 0x80b00000;

// The companion record as the factory makes it: both texts empty, no source, no level yet.
void ZELAudioMeterRecordInit(ZELAudioMeterRecord* record, ZELBehavior* behavior);
// While the behavior's refresh is pending: picture, colour, corners, orientation, flags and the
// source are read (attribute first, computed style second; the source only as an attribute), and
// the refresh is done. 1.
BOOL ReadAudioMeterAttributes(ZELAudioMeterRecord* painter, IHTMLElement* element);
// Only "SourceData" and "SourceType", without ending the refresh (the level timer's first reads).
void ReadAudioMeterSource(ZELAudioMeterRecord* painter, IHTMLElement* element);
// The level 0 .. 99 of the source ("BOTH" of a call: the mean of input and output), or the
// element's "Level" when it has one; 0 without an element.
LONG AudioMeterGetLevel(ZELAudioMeterRecord* painter);
// Draws the bar for the painter's last level into rect (0, 0, width, height); `origin` is where the
// drawing rectangle lies in device units (the clip region's offset). 1 when a bar was drawn.
BOOL AudioMeterPaint(ZELAudioMeterRecord* painter, HDC dc, POINT origin, const RECT* rect);
// The paint of the behavior: attributes read when pending, then AudioMeterPaint.
BOOL AudioMeterDraw(ZELBehavior* behavior, IHTMLElement* element, HDC dc, POINT origin, const RECT* rect);
