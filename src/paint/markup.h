// The markup text that every skin, menu, message box and script drawing shows: plain text with
// tags in square brackets (or angle brackets) for fonts, colours, alignment, links, symbols,
// pictures, line breaks and text effects. Splitting turns the text into an item list; the layout
// engine measures the items with GDI+, breaks them into lines and aligns them in one or more
// passes (a pass that finds fitted text too large asks for another with a smaller font); drawing
// puts the laid-out elements on a device context with shadows, glows, outlines and the hover
// underline of links. A layout record may be kept by the caller and drawn again while its
// rectangle stays the same.
#pragma once

#include <platform/gdi.h>
#include <platform/gdiplus.h>
#include <platform/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/imagerecords.h"

// Item types.
inline constexpr LONG MARKUPITEM_TEXT = 1;
inline constexpr LONG MARKUPITEM_TAG = 2;

// Element kinds.
inline constexpr LONG MARKUPEL_FONT = 1;
inline constexpr LONG MARKUPEL_TEXT = 2;
inline constexpr LONG MARKUPEL_LINE = 3;
inline constexpr LONG MARKUPEL_COLOR = 4;
inline constexpr LONG MARKUPEL_PICTURE = 5;
inline constexpr LONG MARKUPEL_LINK = 6;
inline constexpr LONG MARKUPEL_SYMBOL = 7;

// Element flags: the alignment of a line, link membership and elements cut away by a maximum width.
inline constexpr DWORD MARKUPEL_LEFT = 0x10;
inline constexpr DWORD MARKUPEL_CENTER = 0x20;
inline constexpr DWORD MARKUPEL_RIGHT = 0x40;
inline constexpr DWORD MARKUPEL_VCENTER = 0x80;
inline constexpr DWORD MARKUPEL_INLINK = 0x200;
inline constexpr DWORD MARKUPEL_LINKSTART = 0x300;
inline constexpr DWORD MARKUPEL_LINKEND = 0x400;
inline constexpr DWORD MARKUPEL_HIDDEN = 0x10000;

// Text effects.
inline constexpr LONG MARKUPFX_NONE = 0;
inline constexpr LONG MARKUPFX_SHADOW = 1;
inline constexpr LONG MARKUPFX_GLOW = 2;
inline constexpr LONG MARKUPFX_OUTLINE = 3;

// The tags, in the order they are matched.
enum class MarkupTag {
  kOther,
  kStart,
  kEnd,
  kDef,
  kAlign,
  kLink,
  kLinkEnd,
  kIndent,
  kIndentEnd,
  kBullets,
  kBulletsEnd,
  kSymbol,
  kParagraph,
  kMaxWidth,
  kMaxWidthEnd,
  kBreak,
  kHeight,
  kHeightEnd,
  kNoBreak,
  kNoBreakEnd,
  kImage,
  kFont,
  kFontEnd,
  kBold,
  kBoldEnd,
  kItalic,
  kItalicEnd,
  kStrike,
  kStrikeEnd,
  kUnderline,
  kUnderlineEnd,
  kColor,
  kColorEnd,
  kShadow,
  kShadowEnd,
  kGlow,
  kGlowEnd,
  kOutline,
  kOutlineEnd,
};

// The tag a tag item's content names (kOther re-applies the font and style only).
MarkupTag MarkupTagKind(const std::u16string& content);

// Attribute values of a tag's content. Each answers false (and leaves `out`) when the attribute is
// absent or its value does not read as the type.
bool MarkupAttributeWord(const std::u16string& content, const char* name, std::u16string* out);
bool MarkupAttributeInt(const std::u16string& content, const char* name, int* out);
bool MarkupAttributeFloat(const std::u16string& content, const char* name, float* out);

// The text a symbol name draws ("stop" gives "<"); any other name is its own text.
std::u16string MarkupSymbolChar(const std::u16string& name);
// What a character of the "Webdings" symbol font is drawn as in the stand-in font (DejaVu Sans):
// arrows, media marks, square, circle and check; other characters stay themselves.
std::u16string WebdingsToUnicode(const std::u16string& text);

struct MarkupLayout;

struct MarkupEffect {
  LONG kind = MARKUPFX_NONE;
  DWORD color = 0;
  LONG hasFill = 0;
  DWORD fill = 0;
  float angle = 0;
  float size = 0;
  float offsetX = 0;
  float offsetY = 0;
};

// A laid-out piece of an item; made again on every pass.
struct MarkupElement {
  MarkupLayout* layout = nullptr;
  LONG kind = 0;
  LONG hover = 0;    // set by callers to underline the element
  LONG quality = 1;  // 1 anti-aliased, 0 plain
  std::shared_ptr<GpFont> font;
  std::u16string face;  // the family the font was made from, for glyph paths
  INT style = 0;
  float fontSize = 0;
  float x = 0, y = 0, width = 0, height = 0;
  float textWidth = 0;  // the drawn text's box (the element may be wider by its effect)
  MarkupEffect effect;
  DWORD color = 0;  // colour elements
  float ascent = 0;
  ZELBitmapPtr picture;
  std::shared_ptr<GpBitmap> bitmap;
  DWORD flags = 0;
  LONG link = -1;             // index of the item that opened the link, -1 none
  std::u16string linkTarget;  // held by the link's first element
  std::u16string symbol;
  LONG line = 0;  // index of the line the element sits on
};

struct MarkupItem {
  std::u16string text;
  LONG type = MARKUPITEM_TEXT;
  std::unique_ptr<MarkupElement> element;
  LONG inserted = 0;  // made by a pass (wrap breaks, cut marks, bullets); dropped before the next
  LONG fitSize = -1;  // a fitted font tag's size of the last pass
};

struct MarkupLine {
  DWORD align = MARKUPEL_LEFT;
  float y = 0;
  float width = 0;
  float height = 0;
  float ascent = 0;
};

struct TextHoverRecord;

struct MarkupLayout {
  MarkupLayout() = default;
  MarkupLayout(const MarkupLayout&) = delete;
  MarkupLayout& operator=(const MarkupLayout&) = delete;
  ~MarkupLayout();

  LONG x = 0, y = 0, width = 0, height = 0;  // the area
  std::string source;  // the font, colour and flags ZELTextOut laid out with: a cache matches only them
  std::vector<MarkupItem> items;
  float verticalOffset = 0;
  float drawX = 0, drawY = 0, drawWidth = 0, drawHeight = 0;
  DWORD color = 0xFF000000;  // the colour drawing is at
  DWORD flags = 0;           // the ZELTextOut flags
  LONG weight = 0;           // above 700 the text starts bold
  std::vector<MarkupLine> lines;
  float measuredWidth = 0, measuredHeight = 0;
  LONG passes = 0;
  TextHoverRecord* hover = nullptr;  // the link hover of the window showing this text
};
using TextLayout = MarkupLayout;

// Splits markup into items: tags between `open` and `close`, a backslash making the next
// character literal, CR, LF and TAB dropped, an unclosed tag at the end dropped with what follows
// its bracket.
void SplitMarkup(const WCHAR* text, size_t length, WCHAR open, WCHAR close, std::vector<MarkupItem>* items);
// Text between tags: backslashes removed (a doubled one kept once), then one item per word and
// per blank.
void AddMarkupItems(std::vector<MarkupItem>* items, const WCHAR* text, size_t length);

// One layout pass over the items, measuring on `dc`: 1 when laid out, -1 when font fitting asks
// for another pass with a smaller size.
int MarkupLayoutPass(MarkupLayout* layout, HDC dc);
// Draws a laid-out record on `dc`, clipped to its area; with blend mode 2 every colour's alpha
// is scaled by `opacity` percent. 0 without a DC.
BOOL MarkupDraw(MarkupLayout* layout, HDC dc, DWORD blendMode, DWORD opacity);
