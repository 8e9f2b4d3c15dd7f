// The drawing attributes and the text behavior's look (see drawattrs.h).
#include "behaviors/drawattrs.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/colors.h"
#include "behaviors/properties.h"
#include "package/definitions.h"
#include "paint/textout.h"

// The markup layout cached in the record is released together with the record.
ZELTextRecord::~ZELTextRecord() {
  MarkupLayoutFree(&cache);
}

namespace {

// Compares the whole text without regard to case: "Bold" matches "bold", but a value of several
// words, such as "underline dotted", matches none of its words.
bool Is(const std::string& text, const char* word) {
  return _stricmp(text.c_str(), word) == 0;
}

// The badge's corner sizes from a mask such as "1020": 0 none, 1 the corners, 2 half, 3 a third,
// 4 a quarter; other characters take no slot. Slots not reached keep their value.
void ReadCornerMask(const std::string& mask, LONG corners, LONG sizes[4]) {
  // With corners 19 the mask "1020" gives 19, 0, 9, 0, since the division drops the remainder.
  // Characters outside 0 to 4 are passed over without using up a slot, so "1x2" fills only the
  // first two sizes with 19 and 9.
  int slot = 0;
  for (char c : mask) {
    if (slot >= 4) break;
    if (c < '0' || c > '4') continue;
    // Zero is handled apart because it would otherwise be the divisor.
    sizes[slot++] = c == '0' ? 0 : corners / (c - '0');
  }
}

}  // namespace

// Does its work once per behavior: `attributesRead` turns later calls into a plain 1, so an
// attribute changed afterwards is not seen until that flag is cleared. Only a null behavior
// answers 0.
BOOL ReadDrawingAttributes(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior) return 0;
  if (behavior->attributesRead) return 1;
  ZELBehaviorReadDrawEnabled(behavior, element);
  ZELBehaviorReadDisabled(behavior, element);
  ZELBehaviorReadBlink(behavior, element);
  behavior->emptyText = ReadAttributeOrStyleText(element, u"EmptyText", nullptr);
  behavior->emptyTextEnabled = ReadAttributeOrStyleBool(element, u"EmptyTextEnabled", 0);
  // The badge is kept for the page; no painter draws it.
  behavior->badgeText = ReadAttributeOrStyleText(element, u"BadgeText", nullptr);
  behavior->badgeTextSize = ReadAttributeOrStyleInt(element, u"BadgeTextSize", GetSystemFontSize());
  behavior->badgeFont = ReadAttributeOrStyleText(element, u"BadgeTextFont", GetSystemFontName());
  const LONG size = behavior->badgeTextSize;
  // The default radius grows with the badge's text size, half as much again plus one: size 12
  // gives 12 + 6 + 1 = 19. It therefore has to be worked out after the size is read, and the mask
  // below divides the result.
  behavior->badgeCorners = ReadAttributeOrStyleInt(element, u"BadgeRoundedCorners", size + size / 2 + 1);
  ReadCornerMask(ReadAttributeOrStyleText(element, u"BadgeRoundedCornersMask", "1111"), behavior->badgeCorners,
                 behavior->badgeCornerSizes);
  behavior->badgeLineColor = GetStyleColorValue(element, u"BadgeLineColor", ParseColor("0xFFFFFFFF", TRUE));
  behavior->badgeLineSize = ReadAttributeOrStyleInt(element, u"BadgeLineSize", 0);
  behavior->badgeForeColor = GetStyleColorValue(element, u"BadgeForeColor", ParseColor("0xFFE0E0E0", TRUE));
  behavior->badgeBackColor = GetStyleColorValue(element, u"BadgeBackColor", ParseColor("0xFFFF0000", TRUE));
  behavior->badgeAlignment = ReadAttributeOrStyleText(element, u"BadgeAlignment", nullptr);
  behavior->attributesRead = 1;
  return 1;
}

// Runs ahead of each property read. The attributes are skipped once read, but the state is applied
// to the skin on every call.
void BeginPropertyRead(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior) return;
  ReadDrawingAttributes(behavior, element);
  ZELBehaviorApplyState(behavior);
  behavior->stylesCached = 1;
}

// The CSS properties are read only while `refreshPending` is set. Otherwise the call still brings
// the state up to date through BeginPropertyRead, then answers 1 with the record as the last read
// left it. Code that changes the element's style must set `refreshPending` again for the change to
// show.
BOOL ReadTextStyle(ZELTextRecord* record, IHTMLElement* element) {
  if (!record || !record->behavior) return 0;
  ZELBehavior* behavior = record->behavior;
  BeginPropertyRead(behavior, element);
  if (!behavior->refreshPending) return 1;
  DWORD flags = 0;
  record->textPrefix = ReadAttributeOrStyleText(element, u"textPrefix", "");
  record->textSuffix = ReadAttributeOrStyleText(element, u"textSufix", "");
  record->fontFace = ReadAttributeOrStyleText(element, u"fontFamily", GetSystemFontName());
  record->fontSize = ReadAttributeOrStyleInt(element, u"fontSize", GetSystemFontSize());
  record->fontWeight = ReadAttributeOrStyleInt(element, u"fontWeight", 400);
  record->color = GetStyleColorValue(element, u"color", static_cast<DWORD>(-1));
  // The record keeps its paddings in the order left, top, right, bottom, which is not the
  // top-first order of the CSS shorthand. A padding that is not set counts as "0px".
  static constexpr const WCHAR* kPaddings[] = {u"paddingLeft", u"paddingTop", u"paddingRight", u"paddingBottom"};
  for (int i = 0; i < 4; ++i)
    record->padding[i] = ParseCssPixels(ReadAttributeOrStyleText(element, kPaddings[i], "0px").c_str());

  // The weight is read a second time as text because the word "bold" has no number. Numbers count
  // as bold from 700 up, so "600" keeps the normal face, and so does "bolder", which atoi turns
  // into 0.
  const std::string weight = ReadAttributeOrStyleText(element, u"fontWeight", nullptr);
  if (Is(weight, "bold") || std::atoi(weight.c_str()) > 699) flags |= ZELTEXT_BOLD;
  // Only the exact word "no-wrap" turns wrapping off (pages rely on "nowrap" wrapping).
  if (!Is(ReadAttributeOrStyleText(element, u"whiteSpace", nullptr), "no-wrap")) flags |= ZELTEXT_WORDWRAP;
  if (Is(ReadAttributeOrStyleText(element, u"fontStyle", nullptr), "italic")) flags |= ZELTEXT_ITALIC;
  // Each decoration is recognised only when it is the whole value.
  const std::string decoration = ReadAttributeOrStyleText(element, u"textDecoration", nullptr);
  if (Is(decoration, "underline")) flags |= ZELTEXT_UNDERLINE;
  if (Is(decoration, "line-through")) flags |= ZELTEXT_STRIKEOUT;
  const std::string overflow = ReadAttributeOrStyleText(element, u"textOverflow", nullptr);
  if (Is(overflow, "ellipsis")) flags |= ZELTEXT_ENDELLIPSIS;
  if (Is(overflow, "ellipsiscenter")) flags |= ZELTEXT_PATHELLIPSIS;
  // A value outside these four words, or none at all, leaves the vertical flags unset.
  const std::string vertical = ReadAttributeOrStyleText(element, u"verticalAlign", nullptr);
  if (Is(vertical, "baseline") || Is(vertical, "top")) flags |= 0x80000;
  if (Is(vertical, "middle")) flags |= ZELTEXT_VCENTER;
  if (Is(vertical, "bottom")) flags |= ZELTEXT_BOTTOM;
  const std::string align = ReadAttributeOrStyleText(element, u"textAlign", nullptr);
  // Exactly one horizontal flag is set: whatever is neither "center" nor "right", a missing value
  // included, takes the last branch.
  if (Is(align, "center")) {
    flags |= ZELTEXT_CENTER;
  } else if (Is(align, "right")) {
    flags |= ZELTEXT_RIGHT;
  } else {
    flags |= 0x10000;
  }
  // The flags are gathered in a local and stored in one go, so the record never holds a half-built
  // set. Clearing `refreshPending` comes last and closes the read.
  record->formatFlags = flags;
  behavior->refreshPending = 0;
  return 1;
}
