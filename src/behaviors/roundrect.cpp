/*
 * Draws a panel with rounded corners, optional header and footer bands, extra lines, cut-out areas
 * and a label set into the top edge. The reader fills the record from the element's properties and
 * clears the behavior's refreshPending, so later paints use the cached values until the flag is
 * set again. The painter calls the reader, cuts the label box and the clip rectangles out of the
 * DC's clip region, draws panel, bands and lines, restores the region and only then writes the
 * label. While it works it moves the top of the behavior's own drawRect and moves it back at the
 * end.
 */
#include "behaviors/roundrect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/colors.h"
#include "base/params.h"
#include "behaviors/draw.h"
#include "behaviors/properties.h"
#include "package/definitions.h"
#include "paint/drawing.h"
#include "paint/textout.h"

namespace {

// The numbered names ("RoundRectLine%dColor" ...) as the readers take them.
std::u16string Name(const char* format, int number) {
  char text[48];
  std::snprintf(text, sizeof text, format, number);
  // Widening character by character is enough because the names are plain ASCII: number 3 in
  // "RoundRectLine%dColor" gives RoundRectLine3Color.
  return std::u16string(text, text + std::strlen(text));
}

std::string Text(IHTMLElement* element, const std::u16string& name) {
  return ReadAttributeOrStyleText(element, name.c_str(), nullptr);
}
DWORD Color(IHTMLElement* element, const std::u16string& name, DWORD fallback) {
  return GetStyleColorValue(element, name.c_str(), fallback);
}
// Takes the reference before the fallback, the reverse of GetStyleSizeValue, so arguments cannot
// be copied from one call to the other unchanged.
LONG Size(IHTMLElement* element, const std::u16string& name, LONG reference, LONG fallback) {
  return GetStyleSizeValue(element, name.c_str(), fallback, reference);
}

// A coordinate at or below 0 that counts from the far edge.
LONG FromFarEdge(LONG value, LONG extent) {
  // With an extent of 300, -20 becomes 280 and 0 becomes 300.
  return extent - std::abs(value);
}

// Panel, header and footer all pass through here, so they share the record's line width and line
// colour and differ in rectangle, corners and fill.
void DrawPanelPart(HDC dc, const RECT& r, const ZELRoundRectRecord* record, const LONG corners[4], DWORD fill) {
  ZELRoundRect request;
  request.x = r.left;
  request.y = r.top;
  request.width = r.right - r.left;
  for (int i = 0; i < 4; ++i) request.corners[i] = corners[i];
  request.borderWidth = record->lineWidth;
  request.border.color = record->lineColor;
  request.fill.color = fill;
  DrawRoundRectGdip(&request, dc, r.bottom - r.top);
}

}  // namespace

BOOL ReadRoundRectAttributes(ZELRoundRectRecord* record, IHTMLElement* element) {
  ZELBehavior* behavior = record ? record->behavior : nullptr;
  if (!behavior || !element) return 1;
  // Nothing is read while the cached values still hold. The answer is 1 on all paths, so it does
  // not tell whether a reading took place.
  if (!ZELBehaviorPropertiesPending(behavior, element)) return 1;
  RECT reference{};
  BehaviorGetClientSize(element, behavior, &reference);
  // Percentages below refer to this client size: widths to the first value, heights and the
  // label's font size to the second.
  const LONG width = reference.right, height = reference.bottom;

  record->lineColor = Color(element, u"RoundRectLineColor", 0);
  record->backColor = Color(element, u"RoundRectBkColor", 0);
  // The line colour is the fallback here, so it has to be read first.
  record->labelColor = Color(element, u"RoundRectLabelFontColor", record->lineColor);
  record->labelBackColor = Color(element, u"RoundRectLabelFontBkColor", 0);
  record->headerBackColor = Color(element, u"RoundRectHeaderBkColor", 0);
  record->footerBackColor = Color(element, u"RoundRectFooterBkColor", 0);
  record->lineWidth = Size(element, u"RoundRectLineWidth", width, 1);
  const LONG cornerWidth = Size(element, u"RoundRectBorderWidth", width, 0);
  const LONG cornerHeight = Size(element, u"RoundRectBorderHeight", height, 0);
  for (int i = 0; i < 4; ++i) {
    const bool across = i == 0 || i == 2;
    // Slots 0 and 2 are measured against the width, 1 and 3 against the height. On an element of
    // 200 by 100, "10%" gives 20 for RoundRectBorder1 and 10 for RoundRectBorder2.
    record->corners[i] = Size(element, Name("RoundRectBorder%d", i + 1), across ? width : height, across ? cornerWidth : cornerHeight);
  }
  record->bordersText = Text(element, u"RoundRectBorders");
  if (!record->bordersText.empty()) {
    // This text replaces all four corners, including any set one by one above. Numbers that are
    // missing count as 0: "8 8" gives 8, 8, 0, 0. They are plain pixels separated by blanks, with
    // no percentages.
    int c[4] = {0, 0, 0, 0};
    std::sscanf(record->bordersText.c_str(), "%d %d %d %d", &c[0], &c[1], &c[2], &c[3]);
    for (int i = 0; i < 4; ++i) record->corners[i] = c[i];
  }
  record->footerHeight = Size(element, u"RoundRectFooterHeight", height, 0);
  record->headerHeight = Size(element, u"RoundRectHeaderHeight", height, 0);
  record->labelFontSize = Size(element, u"RoundRectLabelFontSize", height, GetSystemFontSize());
  record->labelFontWeight = Size(element, u"RoundRectLabelFontWeight", height, 400);
  record->label = Text(element, u"RoundRectLabel");
  record->labelFont = Text(element, u"RoundRectLabelFontName");
  if (record->labelFont.empty()) record->labelFont = GetSystemFontName();

  const RECT area{0, 0, width, height};
  for (int i = 0; i < kRoundRectSlots; ++i) {
    const std::string clip = Text(element, Name("RoundRectClipping%d", i + 1));
    // The flag decides whether the slot is used. A rectangle left from an earlier reading may stay
    // in the record, but is ignored once its text is gone.
    record->clipDefined[i] = clip.empty() ? 0 : 1;
    if (!clip.empty()) {
      RECT r{};
      ParseRectText(clip.c_str(), &r, &area);  // x, y, width, height
      if (r.left < 0) r.left = FromFarEdge(r.left, width);
      if (r.top < 0) r.top = FromFarEdge(r.top, height);
      // Right and bottom are a size here, so 0 means the full extent and -20 the extent less 20.
      if (r.right <= 0) r.right = FromFarEdge(r.right, width);
      if (r.bottom <= 0) r.bottom = FromFarEdge(r.bottom, height);
      record->clipRect[i] = r;
    }
    const std::string line = Text(element, Name("RoundRectLine%d", i + 1));
    record->lineDefined[i] = line.empty() ? 0 : 1;
    if (!line.empty()) {
      RECT r{};
      ParseRectText(line.c_str(), &r, &area);  // x1, y1, x2, y2
      if (r.left < 0) r.left = FromFarEdge(r.left, width);
      if (r.top < 0) r.top = FromFarEdge(r.top, height);
      // For a line these are end points, so 0 is a real coordinate at the near edge and only
      // negative values count from the far one. In a width of 300, -20 ends the line at 280.
      if (r.right < 0) r.right = FromFarEdge(r.right, width);
      if (r.bottom < 0) r.bottom = FromFarEdge(r.bottom, height);
      record->lineRect[i] = r;
      // A line without its own colour or width takes those of the panel, which were read further
      // up.
      record->lineColors[i] = Color(element, Name("RoundRectLine%dColor", i + 1), record->lineColor);
      record->lineWidths[i] = Size(element, Name("RoundRectLine%dWidth", i + 1), width, record->lineWidth);
    }
  }
  behavior->refreshPending = 0;
  return 1;
}

void PaintRoundRect(ZELRoundRectRecord* record, IHTMLElement* element, HDC dc) {
  ZELBehavior* behavior = record ? record->behavior : nullptr;
  if (!behavior || !element || !dc) return;
  // Must come before the font pointer is taken below, as a new reading can replace the string it
  // points into.
  ReadRoundRectAttributes(record, element);
  HRGN savedClip = SaveClipRegion(dc);
  // A reference, not a copy: the shift made below is visible to everyone who uses the behavior's
  // rectangle until it is undone.
  RECT& draw = behavior->drawRect;
  LONG shift = 0;
  ZELTextOutContext blend;
  blend.dc = dc;
  const char* font = record->labelFont.c_str();

  // The label sits in a gap of the top line: the panel moves down by half the label's height and
  // the label's box (widened by that half on each side) is kept out of the painting.
  if (!record->label.empty()) {
    RECT label = draw;
    // This pass only measures and sets the box to the size of the text; the label itself is drawn
    // after the clip region is restored.
    ZELTextOut(nullptr, &blend, record->label.c_str(), &label, font, record->labelFontSize, record->labelFontWeight,
               record->labelColor, ZELTEXT_MEASURE | ZELTEXT_ENDELLIPSIS | ZELTEXT_VCENTER);
    shift = (label.bottom - label.top) / 2;
    // A measured box from 0 to 100 with a height of 20 has a shift of 10 and becomes 10 to 120.
    // The text is later centred in it, which leaves some air on both sides.
    label.left += shift;
    label.right += 2 * shift;
    record->labelRect = label;
    ExcludeLogicalRect(dc, &label);
    // With a label 20 high the panel starts at 10, so its top line runs at the middle of the text.
    draw.top += shift;
  }
  for (int i = 0; i < kRoundRectSlots; ++i) {
    const RECT& c = record->clipRect[i];
    // The stored right and bottom are width and height, so a slot without a positive size cuts out
    // nothing.
    if (!record->clipDefined[i] || c.right <= 0 || c.bottom <= 0) continue;
    // Turns the size into edges and follows the panel downward: 5, 5, 50, 20 with a shift of 10
    // cuts out 5, 15 to 55, 35.
    const RECT cut{c.left, c.top + shift, c.left + c.right, c.top + shift + c.bottom};
    ExcludeLogicalRect(dc, &cut);
  }

  // The whole panel comes first because the bands and lines are painted over it.
  DrawPanelPart(dc, draw, record, record->corners, record->backColor);
  if (record->headerHeight != 0) {
    // Both borders are added to the band, so the header keeps its stated height between them: 24
    // with a line width of 1 makes a band of 26.
    const RECT band{draw.left, draw.top, draw.right, draw.top + record->headerHeight + 2 * record->lineWidth};
    // Only the top corners follow the panel; the lower edge of the header is straight. The footer
    // does the reverse.
    const LONG corners[4] = {record->corners[0], record->corners[1], 0, 0};
    DrawPanelPart(dc, band, record, corners, record->headerBackColor);
  }
  if (record->footerHeight != 0) {
    const RECT band{draw.left, draw.bottom - record->footerHeight - 2 * record->lineWidth, draw.right, draw.bottom};
    const LONG corners[4] = {0, 0, record->corners[2], record->corners[3]};
    DrawPanelPart(dc, band, record, corners, record->footerBackColor);
  }
  for (int i = 0; i < kRoundRectSlots; ++i) {
    if (!record->lineDefined[i]) continue;
    const RECT& l = record->lineRect[i];
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    HPEN pen = CreatePenExt(record->lineColors[i], record->lineWidths[i]);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // Lines were read relative to the unshifted element, so they are moved along with the panel
    // here.
    MoveToEx(dc, l.left, l.top + shift, nullptr);
    LineTo(dc, l.right, l.bottom + shift);
    // The old pen goes back in before the deletion, since GDI does not delete a pen that is still
    // selected into a DC.
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    SelectObject(dc, oldBrush);
  }
  // The label's box is still excluded up to here, so the label would be clipped away if it were
  // drawn any earlier.
  RestoreClipRegion(dc, savedClip);

  if (!record->label.empty()) {
    RECT label = record->labelRect;
    ZELTextOut(nullptr, &blend, record->label.c_str(), &label, font, record->labelFontSize, record->labelFontWeight,
               record->labelColor, ZELTEXT_CENTER | ZELTEXT_VCENTER | ZELTEXT_ENDELLIPSIS);
  }
  // Undoes the shift, which is 0 without a label. Otherwise a rectangle that is kept for the next
  // paint would sink by half a label each time.
  draw.top -= shift;
}
