// Markup splitting, layout passes and drawing. Measuring and drawing go through GDI+ on the
// caller's device context with the typographic string format, so the widths a pass measures are
// the widths drawing uses. Pass state lives only for the pass; what must survive a pass (the size
// a fitted font reached) stays on the items.
#include "paint/markup.h"

#include <platform/text.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "base/colors.h"
#include "base/log.h"
#include "package/definitions.h"
#include "paint/linkhover.h"
#include "paint/skinimages.h"

namespace {

constexpr double kAngleToRadians = 3.1415193 / 180.0;  // the constant existing pages' shadows were made with
// The cut mark is recognised by this exact text together with the item's inserted flag; the layout
// and the run joining both compare against it.
const std::u16string kDots = u"...";

// Folds ASCII letters only, which is enough for tag and attribute names.
WCHAR Lower(WCHAR c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c;
}

bool StartsWithNoCase(const std::u16string& text, size_t at, const char* name, size_t count) {
  // The inner minimum keeps the unsigned subtraction from wrapping when the start lies beyond the
  // text.
  if (text.size() - std::min(at, text.size()) < count) return false;
  for (size_t i = 0; i < count; ++i)
    if (Lower(text[at + i]) != static_cast<WCHAR>(Lower(static_cast<WCHAR>(name[i])))) return false;
  return true;
}

bool EqualsNoCase(const std::u16string& text, const char* name) {
  return text.size() == strlen(name) && StartsWithNoCase(text, 0, name, text.size());
}

bool IsAttributeStart(WCHAR c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u',' || c == u';';
}

// Where the value of `name` begins inside the content, or npos.
size_t FindAttribute(const std::u16string& content, const char* name) {
  const size_t n = strlen(name);
  for (size_t i = 0; i + n <= content.size(); ++i) {
    // A name counts only at the start or after a separator, so "size" is not found inside
    // "fitminsize=8". The start is allowed because some tags name their own value, as in
    // "color=red".
    if (i > 0 && !IsAttributeStart(content[i - 1])) continue;
    if (!StartsWithNoCase(content, i, name, n)) continue;
    size_t j = i + n;
    while (j < content.size() && content[j] == u' ') ++j;
    // A name without "=" is passed over and the search goes on. In "font size=12" the name "size"
    // matches at 5, "=" is at 9 and the value begins at 10.
    if (j >= content.size() || content[j] != u'=') continue;
    ++j;
    while (j < content.size() && content[j] == u' ') ++j;
    // May equal the content's length when nothing follows the "="; the readers below check for
    // that.
    return j;
  }
  return std::u16string::npos;
}

std::string NarrowMarkup(const std::u16string& text) {
  std::string out;
  for (WCHAR c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

struct TagName {
  const char* name;
  size_t compared;  // 0: the whole name
  bool exact;       // the one-letter style tags: the whole content, with case
  MarkupTag tag;
};

// The first match wins, and entries that are not exact match as prefixes without regard to case.
// So "p" takes whatever begins with p and was not matched earlier, and "ma" is enough for
// maxwidth. A new entry must stand before any shorter prefix of itself.
constexpr TagName kTags[] = {
    {"start", 0, false, MarkupTag::kStart},
    {"end", 0, false, MarkupTag::kEnd},
    {"def", 0, false, MarkupTag::kDef},
    {"align", 0, false, MarkupTag::kAlign},
    {"link", 0, false, MarkupTag::kLink},
    {"/link", 0, false, MarkupTag::kLinkEnd},
    {"lid", 0, false, MarkupTag::kIndent},
    {"/lid", 0, false, MarkupTag::kIndentEnd},
    {"bl", 0, false, MarkupTag::kBullets},
    {"/bl", 0, false, MarkupTag::kBulletsEnd},
    {"symbol", 0, false, MarkupTag::kSymbol},
    {"p", 0, false, MarkupTag::kParagraph},
    {"maxwidth", 2, false, MarkupTag::kMaxWidth},
    {"/maxwidth", 2, false, MarkupTag::kMaxWidthEnd},
    {"br", 0, false, MarkupTag::kBreak},
    {"height", 0, false, MarkupTag::kHeight},
    {"/height", 0, false, MarkupTag::kHeightEnd},
    {"nobr", 0, false, MarkupTag::kNoBreak},
    {"/nobr", 0, false, MarkupTag::kNoBreakEnd},
    {"image", 0, false, MarkupTag::kImage},
    {"font", 0, false, MarkupTag::kFont},
    {"/font", 0, false, MarkupTag::kFontEnd},
    {"b", 0, true, MarkupTag::kBold},
    {"/b", 0, true, MarkupTag::kBoldEnd},
    {"i", 0, true, MarkupTag::kItalic},
    {"/i", 0, true, MarkupTag::kItalicEnd},
    {"s", 0, true, MarkupTag::kStrike},
    {"/s", 0, true, MarkupTag::kStrikeEnd},
    {"u", 0, true, MarkupTag::kUnderline},
    {"/u", 0, true, MarkupTag::kUnderlineEnd},
    {"color", 0, false, MarkupTag::kColor},
    {"/color", 0, false, MarkupTag::kColorEnd},
    {"shadow", 0, false, MarkupTag::kShadow},
    {"/shadow", 0, false, MarkupTag::kShadowEnd},
    {"glow", 0, false, MarkupTag::kGlow},
    {"/glow", 0, false, MarkupTag::kGlowEnd},
    {"outline", 0, false, MarkupTag::kOutline},
    {"/outline", 0, false, MarkupTag::kOutlineEnd},
};

struct SymbolName {
  const char* name;
  char16_t character;
};
constexpr SymbolName kSymbols[] = {
    {"rightarrow", u'3'},      {"leftarrow", u'4'},   {"play", u'4'},
    {"toparrow", u'5'},        {"bottomarrow", u'6'}, {"doublerightarrow", u'7'},
    {"doubleleftarrow", u'8'}, {"rewind", u'9'},      {"forward", u':'},
    {"pause", u';'},           {"stop", u'<'},        {"square", u'<'},
    {"circle", u'='},          {"check", u'a'},       {"cicle", u'q'},
};

// The glyphs of the symbol font's characters in DejaVu Sans.
struct WebdingsGlyph {
  char16_t character;
  const char16_t* drawn;
};
// Some characters are drawn as two or three glyphs, so the converted text can be longer than the
// original.
constexpr WebdingsGlyph kWebdings[] = {
    {u'3', u"\u25C0"},
    {u'4', u"\u25B6"},
    {u'5', u"\u25B2"},
    {u'6', u"\u25BC"},
    {u'7', u"\u25C0\u25C0"},
    {u'8', u"\u25B6\u25B6"},
    {u'9', u"\u25AE\u25C0\u25C0"},
    {u':', u"\u25B6\u25B6\u25AE"},
    {u';', u"\u25AE\u25AE"},
    {u'<', u"\u25A0"},
    {u'=', u"\u25CF"},
    {u'a', u"\u2714"},
    {u'q', u"\u25CB"},
};

}  // namespace

MarkupTag MarkupTagKind(const std::u16string& content) {
  for (const TagName& t : kTags) {
    // One-letter tags must be the whole content in lower case: "b" is bold, while "B" matches no
    // entry and ends as kOther. The length is compared first so that the name is never read past
    // its end.
    if (t.exact) {
      if (content.size() == strlen(t.name) && std::equal(content.begin(), content.end(), t.name)) return t.tag;
      continue;
    }
    if (StartsWithNoCase(content, 0, t.name, t.compared ? t.compared : strlen(t.name))) return t.tag;
  }
  return MarkupTag::kOther;
}

// A quoted value runs to the next quote, or to the end when that is missing; an unquoted one stops
// at a blank or tab. On false the output is untouched, which callers use to keep their defaults.
// An empty pair of quotes is a value and answers true.
bool MarkupAttributeWord(const std::u16string& content, const char* name, std::u16string* out) {
  size_t at = FindAttribute(content, name);
  if (at == std::u16string::npos || at >= content.size()) return false;
  if (content[at] == u'"') {
    const size_t end = content.find(u'"', at + 1);
    *out = content.substr(at + 1, end == std::u16string::npos ? std::u16string::npos : end - at - 1);
    return true;
  }
  size_t end = at;
  while (end < content.size() && content[end] != u' ' && content[end] != u'\t') ++end;
  *out = content.substr(at, end - at);
  return true;
}

bool MarkupAttributeFloat(const std::u16string& content, const char* name, float* out) {
  const size_t at = FindAttribute(content, name);
  if (at == std::u16string::npos) return false;
  std::string number;
  // Collects the characters a number may contain and lets strtof take the longest valid start:
  // "12em" collects "12e" and gives 12. Without a number the output keeps its value.
  for (size_t i = at; i < content.size() && content[i] < 0x80 && std::strchr("+-.0123456789eE", content[i]); ++i)
    number.push_back(static_cast<char>(content[i]));
  char* end = nullptr;
  const float value = std::strtof(number.c_str(), &end);
  if (end == number.c_str()) return false;
  *out = value;
  return true;
}

bool MarkupAttributeInt(const std::u16string& content, const char* name, int* out) {
  const size_t at = FindAttribute(content, name);
  if (at == std::u16string::npos) return false;
  size_t i = at;
  bool negative = false;
  // One sign is accepted, then at least one digit is required; reading stops at the first other
  // character, so "12px" gives 12. On false the output is untouched.
  if (i < content.size() && (content[i] == u'-' || content[i] == u'+')) negative = content[i++] == u'-';
  if (i >= content.size() || content[i] < u'0' || content[i] > u'9') return false;
  long value = 0;
  for (; i < content.size() && content[i] >= u'0' && content[i] <= u'9'; ++i)
    value = std::min(value * 10 + (content[i] - u'0'), 0x7FFFFFFFL);
  *out = static_cast<int>(negative ? -value : value);
  return true;
}

// A word that is no known name comes back as it is, so a tag may give the character directly.
std::u16string MarkupSymbolChar(const std::u16string& name) {
  for (const SymbolName& s : kSymbols)
    if (EqualsNoCase(name, s.name)) return std::u16string(1, s.character);
  return name;
}

std::u16string WebdingsToUnicode(const std::u16string& text) {
  std::u16string out;
  for (WCHAR c : text) {
    const WebdingsGlyph* found = nullptr;
    for (const WebdingsGlyph& g : kWebdings)
      if (g.character == c) found = &g;
    if (found)
      out += found->drawn;
    else
      out.push_back(c);
  }
  return out;
}

// Cuts plain text into words and single blanks: "ab  c" becomes "ab", " ", " ", "c". Each blank is
// its own item so that the layout can drop it at a wrap point and break before any word.
void AddMarkupItems(std::vector<MarkupItem>* items, const WCHAR* text, size_t length) {
  std::u16string word;
  auto flush = [&] {
    if (word.empty()) return;
    MarkupItem item;
    item.text = std::move(word);
    items->push_back(std::move(item));
    word.clear();
  };
  for (size_t i = 0; i < length; ++i) {
    WCHAR c = text[i];
    if (c == u'\\') {
      if (i + 1 >= length) break;
      word.push_back(text[++i]);
      continue;
    }
    if (c == u' ') {
      flush();
      MarkupItem blank;
      blank.text = u" ";
      items->push_back(std::move(blank));
      continue;
    }
    word.push_back(c);
  }
  flush();
}

// Splits the markup into tag items and, through AddMarkupItems, word items. With "[" and "]", "Hi
// [b]you" gives "Hi", " ", the tag "b" and "you".
void SplitMarkup(const WCHAR* text, size_t length, WCHAR open, WCHAR close, std::vector<MarkupItem>* items) {
  std::u16string clean;
  clean.reserve(length);
  // Line ends and tabs vanish before splitting, so a new line comes from a tag or from wrapping,
  // never from the source text.
  for (size_t i = 0; i < length; ++i)
    if (text[i] != u'\r' && text[i] != u'\n' && text[i] != u'\t') clean.push_back(text[i]);
  size_t textStart = 0, tagStart = 0;
  bool inTag = false;
  for (size_t i = 0; i < clean.size(); ++i) {
    const WCHAR c = clean[i];
    // An escaped character can neither open nor close a tag. The backslash stays in the text here,
    // because AddMarkupItems is the one that removes it from words.
    if (c == u'\\') {
      ++i;
      continue;
    }
    if (!inTag && c == open) {
      AddMarkupItems(items, clean.data() + textStart, i - textStart);
      inTag = true;
      tagStart = i + 1;
    } else if (inTag && c == close) {
      MarkupItem tag;
      tag.type = MARKUPITEM_TAG;
      tag.text = clean.substr(tagStart, i - tagStart);
      items->push_back(std::move(tag));
      inTag = false;
      textStart = i + 1;
    }
  }
  // A tag that is never closed is dropped together with all that follows it.
  if (!inTag && textStart < clean.size()) AddMarkupItems(items, clean.data() + textStart, clean.size() - textStart);
}

// The hover timer carries this layout's address, so it has to be stopped before the layout goes
// away.
MarkupLayout::~MarkupLayout() {
  TextHoverRecordFree(hover);
  hover = nullptr;
}

namespace {

// The font as the markup asks for it; a stack of these lets a closing font tag restore everything,
// the fitting included. A limit of -1 means none was given.
struct FontState {
  std::u16string face;
  int size = 12;
  bool fit = false;
  int fitMin = -1, fitMax = -1;
};

using FontKey = std::tuple<std::u16string, INT, float>;

// The GDI+ objects one pass or one drawing needs, made once.
class Canvas {
 public:
  // Saves the caller's state and then works in plain device pixels, so transforms set on the
  // object while drawing end with the canvas. When GDI+ cannot open the device context, graphics()
  // stays null and measuring gives 0.
  explicit Canvas(HDC dc) {
    if (GdipCreateFromHDC(dc, &graphics_) != Ok) graphics_ = nullptr;
    if (!graphics_) return;
    GdipSaveGraphics(graphics_, &state_);
    GdipResetWorldTransform(graphics_);
    GdipSetPageUnit(graphics_, UnitPixel);
    GdipSetSmoothingMode(graphics_, SmoothingModeAntiAlias);
    GdipSetInterpolationMode(graphics_, InterpolationModeHighQuality);
    GdipSetTextRenderingHint(graphics_, TextRenderingHintClearTypeGridFit);
  }
  ~Canvas() {
    for (GpStringFormat* f : formats_)
      if (f) GdipDeleteStringFormat(f);
    if (!graphics_) return;
    // The state has to be restored before the graphics object is deleted.
    GdipRestoreGraphics(graphics_, state_);
    GdipDeleteGraphics(graphics_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  GpGraphics* graphics() const { return graphics_; }

  // The typographic format without wrapping, measuring trailing blanks, trimmed as the flags ask.
  GpStringFormat* Format(DWORD flags) {
    // One cached format for each trimming: 0 by character, 1 ellipsis at the end, 2 ellipsis in
    // the middle. When both bits are set, 0x10 wins.
    const int which = (flags & 0x10) ? 1 : (flags & 0x20) ? 2 : 0;
    if (formats_[which]) return formats_[which];
    // The generic format is a new object here, ours to change and delete.
    GpStringFormat* format = nullptr;
    if (GdipStringFormatGetGenericTypographic(&format) != Ok || !format) return nullptr;
    // Wrapping is off because the pass breaks lines itself. Trailing blanks must be measured, or
    // an item that is a single blank would have no width.
    GdipSetStringFormatFlags(format, StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
    GdipSetStringFormatAlign(format, StringAlignmentNear);
    GdipSetStringFormatTrimming(format, which == 1   ? StringTrimmingEllipsisCharacter
                                        : which == 2 ? StringTrimmingEllipsisPath
                                                     : StringTrimmingCharacter);
    formats_[which] = format;
    return format;
  }

  // Chosen anew before each picture or text: low quality turns smoothing off, text from 20 pixels
  // up is antialiased in grey, and smaller text uses ClearType.
  void Quality(bool high, float size) {
    if (!graphics_) return;
    GdipSetSmoothingMode(graphics_, high ? SmoothingModeAntiAlias : SmoothingModeNone);
    GdipSetInterpolationMode(graphics_, high ? InterpolationModeHighQuality : InterpolationModeLowQuality);
    GdipSetTextRenderingHint(graphics_, !high        ? TextRenderingHintSingleBitPerPixelGridFit
                                        : size >= 20 ? TextRenderingHintAntiAlias
                                                     : TextRenderingHintClearTypeGridFit);
  }

  // The font of a face (the system font's when the family does not exist), style and size, and
  // its ascent in pixels.
  std::shared_ptr<GpFont> Font(std::u16string* face, INT style, float size, float* ascent) {
    // The key holds the requested face, so a missing family is resolved once and then answered
    // from the cache. The name of the family actually used is written back to the caller.
    FontKey key{*face, style, size};
    auto found = fonts_.find(key);
    if (found == fonts_.end()) {
      GpFontFamily* family = nullptr;
      std::u16string used = *face;
      // Falls back from the named family to the system font and then to the generic sans serif. If
      // all fail, the cached font is null and its text measures 0.
      if (GdipCreateFontFamilyFromName(face->c_str(), nullptr, &family) != Ok) {
        std::string system = GetSystemFontName();
        used.assign(system.begin(), system.end());
        if (GdipCreateFontFamilyFromName(used.c_str(), nullptr, &family) != Ok)
          GdipGetGenericFontFamilySansSerif(&family);
      }
      Made made;
      made.face = used;
      GpFont* font = nullptr;
      if (family && GdipCreateFont(family, size, style, UnitPixel, &font) == Ok) {
        // Elements share the font through this pointer and keep it after the canvas is gone, so a
        // later draw can use what the pass measured with.
        made.font.reset(font, [](GpFont* f) { GdipDeleteFont(f); });
        UINT16 em = 0, cell = 0;
        GdipGetEmHeight(family, style, &em);
        GdipGetCellAscent(family, style, &cell);
        // Design units scaled to pixels: with an em of 2048, a cell ascent of 1854 and size 16 the
        // ascent is about 14.5. Without an em height the size itself stands in.
        made.ascent = em ? static_cast<float>(cell) * size / static_cast<float>(em) : size;
      }
      if (family) GdipDeleteFontFamily(family);
      found = fonts_.emplace(key, std::move(made)).first;
    }
    *face = found->second.face;
    *ascent = found->second.ascent;
    return found->second.font;
  }

  void Measure(const std::u16string& text, GpFont* font, DWORD flags, float* width, float* height) {
    *width = 0;
    *height = 0;
    if (!graphics_ || !font) return;
    // A layout rectangle of zero size sets no limit, so the text's full width is measured.
    GpRectF layout{0, 0, 0, 0}, bounds{0, 0, 0, 0};
    if (GdipMeasureString(graphics_, text.c_str(), static_cast<INT>(text.size()), font, &layout, Format(flags), &bounds,
                          nullptr, nullptr) == Ok) {
      *width = bounds.Width;
      *height = bounds.Height;
    }
  }

 private:
  struct Made {
    std::u16string face;
    std::shared_ptr<GpFont> font;
    float ascent = 0;
  };
  GpGraphics* graphics_ = nullptr;
  GraphicsState state_ = 0;
  GpStringFormat* formats_[3] = {nullptr, nullptr, nullptr};
  std::map<FontKey, Made> fonts_;
};

// The running state of one pass: the pen position, the open tags and the current font. Tag changes
// it, Text and Symbol read it, and Place moves it on.
struct PassState {
  float x = 0, y = 0;
  // The width used on the current line so far, without its indent; 0 means nothing has been placed
  // on it yet.
  float lineWidth = 0, lineHeight = 0;
  DWORD align = MARKUPEL_LEFT;
  LONG link = -1;
  // One earlier colour is remembered, unlike the fonts, which have a stack.
  DWORD color = 0xFF000000, savedColor = 0xFF000000;
  bool quality = true;
  // Counters rather than flags, so nested tags of one kind stay in force until the outermost one
  // closes.
  int bold = 0, italic = 0, underline = 0, strike = 0;
  int shadow = 0, glow = 0, outline = 0;
  DWORD shadowColor = 0x60000000;
  float shadowDistance = 0, shadowAngle = 315;
  DWORD glowColor = 0, glowFill = 0;
  bool glowHasFill = false;
  float glowSize = 0;
  DWORD outlineColor = 0, outlineFill = 0;
  bool outlineHasFill = false;
  float outlineSize = 0;
  // The size of the glow or outline opened last; Narrowed takes half of it off.
  float effectSize = 0;
  float indent = 0, bulletIndent = 0;
  bool bullets = false;
  // A negative maximum means no limit. The count starts at the maxwidth tag and grows with every
  // placed box, across line breaks too.
  float maxWidth = -1, widthCount = 0;
  bool noBreak = false;
  bool autoHScroll = false;
  // Set once a "..." mark has been placed; everything after it is hidden until the next paragraph
  // tag.
  bool hiddenRest = false;
  bool wrap = false;
  DWORD valign = 0;  // 0 top, 1 centre, 2 bottom
  // A forced height of 0 or more fixes the line height and stops taller boxes from raising it.
  float forcedHeight = -1, savedHeight = -1;
  FontState font;
  std::vector<FontState> fonts;
  std::shared_ptr<GpFont> gpFont;
  std::u16string gpFace;
  INT style = 0;
  float ascent = 0;
};

// One walk over the items that gives each a fresh element with position, font and colour, followed
// by Align. Text and Tag may insert items while the walk is going on, so positions in the list are
// indexes and a reference to an item must not be used after Insert.
class Pass {
 public:
  Pass(MarkupLayout* layout, Canvas* canvas) : l_(*layout), canvas_(*canvas) {}

  // Answers 1 when the layout is finished and -1 when a fitting font was still too large. The size
  // tried stays on the font item, so the next pass starts one step smaller.
  int Run() {
    auto& items = l_.items;
    // Breaks, bullets and "..." marks of an earlier pass belong to that pass's sizes; left in,
    // they would pile up with every pass.
    items.erase(std::remove_if(items.begin(), items.end(), [](const MarkupItem& i) { return i.inserted != 0; }),
                items.end());
    ++l_.passes;
    s_.x = static_cast<float>(l_.x);
    s_.y = static_cast<float>(l_.y);
    s_.bold = l_.weight > 700 ? 1 : 0;
    s_.wrap = (l_.flags & 0x2) != 0;
    std::string system = GetSystemFontName();
    s_.font.face.assign(system.begin(), system.end());
    s_.font.size = std::max(1, GetSystemFontSize());
    // There is a first line from the start, so Line() never reads an empty list.
    l_.lines.assign(1, MarkupLine{});
    l_.lines[0].y = s_.y;
    // Text may come before any font tag, so the system font has to be ready first.
    MakeFont();
    for (size_t i = 0; i < items.size(); ++i) {
      MarkupItem& item = items[i];
      // An item met a second time, after a break went in before it, gets a new element; the
      // half-filled one is discarded.
      item.element = std::make_unique<MarkupElement>();
      MarkupElement& e = *item.element;
      e.layout = &l_;
      e.line = static_cast<LONG>(l_.lines.size() - 1);
      e.link = s_.link;
      if (s_.link >= 0) e.flags |= MARKUPEL_INLINK;
      e.quality = s_.quality ? 1 : 0;
      e.ascent = s_.ascent;
      const int result = item.type == MARKUPITEM_TAG ? Tag(i) : Text(i);
      if (result < 0) return -1;
      if (result == 0) --i;  // an item went in before this one: take it first
    }
    Align();
    return 1;
  }

 private:
  // Depends on the current font, so it is measured on each use.
  float DotsWidth() {
    float w = 0, h = 0;
    canvas_.Measure(kDots, s_.gpFont.get(), l_.flags, &w, &h);
    return w;
  }

  void Insert(size_t at, const std::u16string& text, LONG type) {
    MarkupItem item;
    item.text = text;
    item.type = type;
    item.inserted = 1;
    l_.items.insert(l_.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  }

  MarkupLine& Line() { return l_.lines.back(); }

  // With `move` a new line begins; without it the element merely marks the current one. The width
  // and height of a line element are filled in by Align, once the line is complete.
  void NewLine(MarkupElement* e, bool move, bool bulletStart = false) {
    if (move) {
      // While text is hidden the lines take no height, so a cut text does not grow downwards.
      if (!s_.hiddenRest) s_.y += s_.lineHeight;
      // The bullet itself stands at the indent and the lines after it behind the bullet: with
      // indent 25 and a bullet 14 wide, the bullet is at 25 and further lines start at 39.
      s_.x = static_cast<float>(l_.x) + s_.indent + (bulletStart ? 0 : s_.bulletIndent);
      s_.lineWidth = 0;
      s_.lineHeight = s_.forcedHeight >= 0 ? s_.forcedHeight : 0;
      MarkupLine line;
      line.align = s_.align;
      line.y = s_.y;
      line.height = s_.lineHeight;
      l_.lines.push_back(line);
    }
    if (e) {
      e->kind = MARKUPEL_LINE;
      e->line = static_cast<LONG>(l_.lines.size() - 1);
      e->x = s_.x;
      e->y = s_.y;
      e->flags |= s_.align;
    }
  }

  void MakeFont() {
    s_.style = (s_.bold > 0 ? FontStyleBold : 0) | (s_.italic > 0 ? FontStyleItalic : 0) |
               (s_.underline > 0 ? FontStyleUnderline : 0) | (s_.strike > 0 ? FontStyleStrikeout : 0);
    // Font() overwrites the name with the family it really used; working on a copy keeps the
    // requested face in the state.
    s_.gpFace = s_.font.face;
    s_.gpFont = canvas_.Font(&s_.gpFace, s_.style, static_cast<float>(s_.font.size), &s_.ascent);
  }

  void FontElement(MarkupElement* e) {
    MakeFont();
    e->kind = MARKUPEL_FONT;
    e->font = s_.gpFont;
    e->face = s_.gpFace;
    e->style = s_.style;
    e->fontSize = static_cast<float>(s_.font.size);
    e->ascent = s_.ascent;
  }

  // The place a box of this width and height takes on the current line.
  void Place(MarkupElement* e, float width, float height) {
    e->x = s_.x;
    e->y = s_.y;
    e->width = width;
    e->height = height;
    s_.x += width;
    s_.lineWidth += width;
    s_.widthCount += width;
    // The tallest box decides the line's height unless a height tag has fixed it.
    if (s_.forcedHeight < 0) s_.lineHeight = std::max(s_.lineHeight, height);
    MarkupLine& line = Line();
    line.width = s_.lineWidth;
    line.height = s_.lineHeight;
    // The largest ascent on the line becomes its baseline, to which Align lowers the smaller
    // items.
    line.ascent = std::max(line.ascent, e->ascent);
  }

  // A word's box narrowed so that it and a following "..." end at `limit` (the overflow and a
  // third of the "..." taken off, and what the effects add).
  float Narrowed(float width, float overflow) {
    // Example: a word 60 wide that overflows by 10, with a mark 9 wide, keeps 60 - 10 - 3 = 47.
    // The result never goes below 0.
    float w = width - overflow - DotsWidth() / 3;
    if (s_.shadow > 0)
      w -= std::fabs(s_.shadowDistance * static_cast<float>(std::cos(s_.shadowAngle * kAngleToRadians)));
    if (s_.glow > 0 || s_.outline > 0) w -= s_.effectSize / 2;
    return std::max(0.0f, w);
  }

  // Places one word or blank. Answers 1 when it was placed or hidden, 0 when a break was inserted
  // before it and it must be taken again, and -1 when a fitting font is too large.
  int Text(size_t i) {
    // Inserting items moves them, so the item is read once here; its element stays put.
    const std::u16string text = l_.items[i].text;
    const bool inserted = l_.items[i].inserted != 0;
    MarkupElement& e = *l_.items[i].element;
    e.kind = MARKUPEL_TEXT;
    e.font = s_.gpFont;
    e.face = s_.gpFace;
    e.style = s_.style;
    e.fontSize = static_cast<float>(s_.font.size);
    e.ascent = s_.ascent;
    e.color = s_.color;
    // Hidden text takes no room and does not move the pen.
    if (s_.hiddenRest) {
      e.flags |= MARKUPEL_HIDDEN;
      e.x = s_.x;
      e.y = s_.y;
      return 1;
    }
    float w = 0, h = 0;
    canvas_.Measure(text, s_.gpFont.get(), l_.flags, &w, &h);
    const bool dots = text == kDots;
    // With a maximum of 100, 80 used and a word of 35, the overflow is 15; with a mark 9 wide the
    // word shrinks to 35 - 15 - 3 = 17 and the mark follows as the next item. The mark itself is
    // exempt, or it would call for another mark without end.
    if (!dots && s_.maxWidth >= 0 && s_.widthCount + w > s_.maxWidth) {
      w = Narrowed(w, s_.widthCount + w - s_.maxWidth);
      Insert(i + 1, kDots, MARKUPITEM_TEXT);
    }
    const float area = static_cast<float>(l_.width);
    // Text that must not break also keeps room for the "..." mark, so the mark still fits behind
    // the word that gets cut.
    if (w + s_.lineWidth + s_.indent + (s_.noBreak ? DotsWidth() : 0) > area) {
      // While a font is being fitted any overflow ends the pass, whether or not lines may wrap.
      if (s_.font.fit) return -1;
      if (s_.wrap && !dots) {
        if (s_.noBreak) {
          w = Narrowed(w, w + s_.lineWidth + s_.indent + DotsWidth() - area);
          // The maxwidth check above may already have put a mark behind this word; a second one
          // would show twice.
          if (i + 1 >= l_.items.size() || !l_.items[i + 1].inserted || l_.items[i + 1].text != kDots)
            Insert(i + 1, kDots, MARKUPITEM_TEXT);
        } else if (text == u" ") {
          w = 0;  // a blank at the wrap point stays behind, so no line starts with one
        } else if (s_.lineWidth > 0) {
          // A word wider than a whole line stays on its own line rather than breaking for ever.
          Insert(i, u"br", MARKUPITEM_TAG);
          // Run steps back one index, so the break is taken next and this word comes again on an
          // empty line.
          return 0;
        }
      }
    }
    // The bare text width is kept apart from the box, which effects widen below; drawing and the
    // hover line use this one.
    e.textWidth = w;
    float width = w, height = h;
    float shift = 0;
    if (s_.shadow > 0) {
      e.effect.kind = MARKUPFX_SHADOW;
      e.effect.color = s_.shadowColor;
      e.effect.angle = s_.shadowAngle;
      e.effect.size = s_.shadowDistance;
      // Angles turn counterclockwise while y grows downwards, hence the minus: distance 2 at 315
      // degrees moves the shadow about 1.4 right and 1.4 down.
      const double radians = s_.shadowAngle * kAngleToRadians;
      e.effect.offsetX = static_cast<float>(s_.shadowDistance * std::cos(radians));
      e.effect.offsetY = static_cast<float>(-s_.shadowDistance * std::sin(radians));
      width += std::fabs(e.effect.offsetX);
      height += std::fabs(e.effect.offsetY);
    }
    // Outline wins over glow, and either one replaces a shadow as the element's effect.
    if (s_.glow > 0 || s_.outline > 0) {
      const bool glow = s_.outline <= 0;
      e.effect.kind = glow ? MARKUPFX_GLOW : MARKUPFX_OUTLINE;
      e.effect.color = glow ? s_.glowColor : s_.outlineColor;
      e.effect.hasFill = (glow ? s_.glowHasFill : s_.outlineHasFill) ? 1 : 0;
      e.effect.fill = glow ? s_.glowFill : s_.outlineFill;
      e.effect.size = glow ? s_.glowSize : s_.outlineSize;
      // Half the effect's size is added to the box and the text is moved right by as much, which
      // leaves room for the stroke at its left edge.
      width += e.effect.size / 2;
      shift = e.effect.size / 2;
    }
    Place(&e, width, height);
    e.x += shift;
    // Happens after the mark has been placed, so the mark itself stays visible and what follows it
    // is hidden.
    if (dots && inserted && (s_.maxWidth >= 0 || s_.noBreak)) s_.hiddenRest = true;
    return 1;
  }

  void Symbol(MarkupElement* e, const std::u16string& content) {
    std::u16string name = u"4", face = u"Webdings";
    MarkupAttributeWord(content, "char", &name);
    MarkupAttributeWord(content, "font", &face);
    // By default three quarters of the current font size: 16 gives 12.
    int size = s_.font.size - s_.font.size / 4, margin = 0;
    MarkupAttributeInt(content, "size", &size);
    MarkupAttributeInt(content, "margin", &margin);
    std::u16string symbol = MarkupSymbolChar(name);
    // The characters are exchanged for Unicode glyphs only when the face is Webdings; with another
    // face the character is drawn as given.
    if (EqualsNoCase(face, "Webdings")) {
      symbol = WebdingsToUnicode(symbol);
      face = u"DejaVu Sans";
    }
    float ascent = 0;
    e->font = canvas_.Font(&face, 0, static_cast<float>(std::max(1, size)), &ascent);
    e->face = face;
    e->fontSize = static_cast<float>(std::max(1, size));
    e->kind = MARKUPEL_SYMBOL;
    e->symbol = symbol;
    e->ascent = ascent;
    e->color = s_.color;
    if (s_.hiddenRest) {
      e->flags |= MARKUPEL_HIDDEN;
      return;
    }
    float w = 0, h = 0;
    canvas_.Measure(symbol, e->font.get(), 0, &w, &h);
    e->textWidth = w;
    // The margin widens the box but not the text width, so it pushes the next item away without
    // lengthening the hover line.
    Place(e, w + static_cast<float>(margin), h);
    // Later lines of a bulleted paragraph start this far in, level with the text behind the
    // bullet.
    if (s_.bullets) s_.bulletIndent = w + static_cast<float>(margin);
  }

  void FontTag(size_t i, MarkupElement* e) {
    MarkupItem& item = l_.items[i];
    const std::u16string& c = item.text;
    // The state before the tag is saved even when the tag changes nothing, so that each closing
    // tag has its own entry to take back.
    s_.fonts.push_back(s_.font);
    std::u16string face;
    if (MarkupAttributeWord(c, "face", &face)) s_.font.face = face;
    int size = s_.font.size;
    MarkupAttributeInt(c, "size", &size);
    std::u16string fit;
    s_.font.fit = MarkupAttributeWord(c, "fit", &fit) && EqualsNoCase(fit, "yes");
    if (s_.font.fit) {
      s_.font.fitMin = -1;
      s_.font.fitMax = -1;
      MarkupAttributeInt(c, "fitminsize", &s_.font.fitMin);
      MarkupAttributeInt(c, "fitmaxsize", &s_.font.fitMax);
      // A size from an earlier pass means that pass may have overflowed, so one less is tried: 20,
      // then 19, and so on.
      if (item.fitSize >= 0) {
        size = item.fitSize - 1;
        // At the minimum the size is held and fitting is switched off, so overflowing text is then
        // wrapped or cut instead of failing the pass.
        if (s_.font.fitMin > 0 && size <= s_.font.fitMin) {
          size = s_.font.fitMin;
          s_.font.fit = false;
        } else if (s_.font.fitMin <= 0 && s_.font.fitMax > 0) {
          size = std::min(size, s_.font.fitMax);
          s_.font.fit = false;
        }
      }
      // Size 1 is as small as text gets, so fitting always ends.
      if (size <= 1) {
        size = 1;
        s_.font.fit = false;
      }
      // Kept on the item because elements and pass state are rebuilt in each pass.
      item.fitSize = size;
    }
    s_.font.size = std::max(1, size);
    FontElement(e);
  }

  void Def(const std::u16string& c) {
    std::u16string word;
    if (MarkupAttributeWord(c, "quality", &word)) s_.quality = !EqualsNoCase(word, "none");
    if (MarkupAttributeWord(c, "valign", &word))
      s_.valign = EqualsNoCase(word, "center") ? 1 : EqualsNoCase(word, "bottom") ? 2 : 0;
    if (MarkupAttributeWord(c, "ellipsis", &word)) {
      // Both ellipsis bits are cleared before one is set, so an unknown word turns the ellipsis
      // off. The flags live in the layout, where drawing picks the same format.
      l_.flags &= ~0x30u;
      if (EqualsNoCase(word, "end")) l_.flags |= 0x10;
      if (EqualsNoCase(word, "center")) l_.flags |= 0x20;
    }
    float v = 0;
    if (MarkupAttributeFloat(c, "left", &v)) s_.x = static_cast<float>(l_.x) + v;
    if (MarkupAttributeFloat(c, "top", &v)) {
      s_.y = static_cast<float>(l_.y) + v;
      // The line has to follow the pen, because Align takes the text's height from the lines'
      // positions.
      Line().y = s_.y;
    }
    if (MarkupAttributeWord(c, "autohscroll", &word) && EqualsNoCase(word, "yes")) {
      s_.autoHScroll = true;
      // Scrolled text stays on one line; Align later moves a line that is too long to the left so
      // that its end shows.
      s_.wrap = false;
    }
  }

  static bool HasWord(const std::u16string& value, const char* word) {
    // A match must not follow a letter, so "vcenter" does not count as "center", while
    // "center,vcenter" gives both.
    for (size_t at = 0; at + strlen(word) <= value.size(); ++at)
      if ((at == 0 || !(Lower(value[at - 1]) >= u'a' && Lower(value[at - 1]) <= u'z')) &&
          StartsWithNoCase(value, at, word, strlen(word)))
        return true;
    return false;
  }

  // Handles one tag and answers 1. Tags with no visible part still own an element, so hit tests
  // and drawing can walk the list evenly.
  int Tag(size_t i) {
    MarkupItem& item = l_.items[i];
    MarkupElement& e = *item.element;
    const std::u16string c = item.text;  // items may move when one is inserted
    switch (MarkupTagKind(c)) {
      case MarkupTag::kStart:
        NewLine(&e, false);
        break;
      case MarkupTag::kEnd:
        NewLine(&e, false);
        break;
      case MarkupTag::kDef:
        Def(c);
        break;
      case MarkupTag::kAlign: {
        std::u16string value;
        MarkupAttributeWord(c, "align", &value);
        DWORD align = 0;
        if (HasWord(value, "left")) align |= MARKUPEL_LEFT;
        if (HasWord(value, "center")) align |= MARKUPEL_CENTER;
        if (HasWord(value, "right")) align |= MARKUPEL_RIGHT;
        if (HasWord(value, "vcenter")) align |= MARKUPEL_VCENTER;
        // The alignment applies to the whole current line, including what is already on it, and to
        // the lines after it. A value without a known word changes nothing.
        if (align) {
          s_.align = align;
          Line().align = align;
        }
        break;
      }
      case MarkupTag::kLink: {
        e.kind = MARKUPEL_LINK;
        e.flags = (e.flags & ~MARKUPEL_INLINK) | MARKUPEL_LINKSTART;
        MarkupAttributeWord(c, "href", &e.linkTarget);
        // Items are inserted at or behind the position being handled, so this index keeps pointing
        // at the opening tag for the rest of the pass.
        s_.link = static_cast<LONG>(i);
        e.link = s_.link;
        break;
      }
      case MarkupTag::kLinkEnd:
        e.kind = MARKUPEL_LINK;
        e.flags = (e.flags & ~MARKUPEL_INLINK) | MARKUPEL_LINKEND;
        s_.link = -1;
        e.link = -1;
        break;
      case MarkupTag::kIndent: {
        int indent = 25;
        MarkupAttributeInt(c, "lid", &indent);
        // The pen does not move now; the indent shows from the next new line on, though the width
        // check counts it at once.
        s_.indent = static_cast<float>(indent);
        break;
      }
      case MarkupTag::kIndentEnd:
        s_.indent = 0;
        break;
      case MarkupTag::kBullets:
        s_.bullets = true;
        break;
      case MarkupTag::kBulletsEnd:
        s_.bullets = false;
        s_.bulletIndent = 0;
        break;
      case MarkupTag::kSymbol:
        Symbol(&e, c);
        break;
      case MarkupTag::kParagraph:
        // A paragraph lifts the width limit and shows text again; this has to come before NewLine,
        // which adds no height while text is hidden.
        s_.maxWidth = -1;
        s_.hiddenRest = false;
        NewLine(&e, true, s_.bullets);
        // The bullet goes in as an ordinary symbol tag right behind this one and is handled next,
        // which also sets the indent of the paragraph's further lines.
        if (s_.bullets) Insert(i + 1, u"symbol char=circle margin=4", MARKUPITEM_TAG);
        break;
      case MarkupTag::kMaxWidth: {
        int width = 0;
        if (MarkupAttributeInt(c, "maxwidth", &width)) s_.maxWidth = static_cast<float>(width);
        s_.widthCount = 0;
        break;
      }
      case MarkupTag::kMaxWidthEnd:
        // Lifting the limit does not bring cut text back; that waits for the next paragraph.
        s_.maxWidth = -1;
        break;
      case MarkupTag::kBreak:
        NewLine(&e, true);
        break;
      case MarkupTag::kHeight: {
        int height = 0;
        if (MarkupAttributeInt(c, "height", &height)) {
          s_.savedHeight = s_.forcedHeight;
          s_.forcedHeight = static_cast<float>(height);
          s_.lineHeight = s_.forcedHeight;
          Line().height = s_.lineHeight;
        }
        break;
      }
      case MarkupTag::kHeightEnd: {
        // The old height has to be back before NewLine, which starts the new line with it.
        s_.forcedHeight = s_.savedHeight;
        // A new line element at the same place: what follows aligns on its own.
        const float x = s_.x;
        // NewLine adds the line height to y and resets x, so the height is zeroed before the call
        // and x is put back after it.
        s_.lineHeight = 0;  // stay on the same y
        NewLine(&e, true);
        s_.x = x;
        break;
      }
      case MarkupTag::kNoBreak:
        s_.noBreak = true;
        break;
      case MarkupTag::kNoBreakEnd:
        s_.noBreak = false;
        break;
      case MarkupTag::kImage: {
        std::u16string url;
        if (!MarkupAttributeWord(c, "url", &url)) break;
        e.kind = MARKUPEL_PICTURE;
        // The element holds the image record, so it stays referenced for as long as the layout
        // keeps this element.
        SKINLoadImage(NarrowMarkup(url).c_str(), &e.picture, 0, nullptr, nullptr);
        if (!e.picture.get() || !e.picture->handle || e.picture->width <= 0) break;  // a missing picture places nothing
        GpBitmap* bitmap = nullptr;
        if (GdipCreateBitmapFromHBITMAP(static_cast<HBITMAP>(e.picture->handle), nullptr, &bitmap) == Ok)
          e.bitmap.reset(bitmap, [](GpBitmap* b) { GdipDisposeImage(reinterpret_cast<GpImage*>(b)); });
        // A picture's ascent is its full height, so its lower edge stands on the text's baseline.
        e.ascent = static_cast<float>(e.picture->height);
        if (s_.hiddenRest)
          e.flags |= MARKUPEL_HIDDEN;
        else
          Place(&e, static_cast<float>(e.picture->width), static_cast<float>(e.picture->height));
        break;
      }
      case MarkupTag::kFont:
        FontTag(i, &e);
        break;
      case MarkupTag::kFontEnd:
        // A closing tag without an opening one keeps the current font.
        if (!s_.fonts.empty()) {
          s_.font = s_.fonts.back();
          s_.fonts.pop_back();
        }
        FontElement(&e);
        break;
      case MarkupTag::kBold:
      case MarkupTag::kBoldEnd:
      case MarkupTag::kItalic:
      case MarkupTag::kItalicEnd:
      case MarkupTag::kStrike:
      case MarkupTag::kStrikeEnd:
      case MarkupTag::kUnderline:
      case MarkupTag::kUnderlineEnd: {
        const MarkupTag t = MarkupTagKind(c);
        // The leading slash decides between counting up and down. After "b", "b", "/b" the count
        // is 1 and the text is still bold.
        int* counter = (t == MarkupTag::kBold || t == MarkupTag::kBoldEnd)       ? &s_.bold
                       : (t == MarkupTag::kItalic || t == MarkupTag::kItalicEnd) ? &s_.italic
                       : (t == MarkupTag::kStrike || t == MarkupTag::kStrikeEnd) ? &s_.strike
                                                                                 : &s_.underline;
        *counter += c[0] == u'/' ? -1 : 1;
        FontElement(&e);
        break;
      }
      case MarkupTag::kColor: {
        std::u16string value;
        MarkupAttributeWord(c, "color", &value);
        s_.savedColor = s_.color;
        s_.color = ParseColorW(value.c_str());
        e.kind = MARKUPEL_COLOR;
        e.color = s_.color;
        break;
      }
      case MarkupTag::kColorEnd:
        s_.color = s_.savedColor;
        e.kind = MARKUPEL_COLOR;
        e.color = s_.color;
        break;
      case MarkupTag::kShadow: {
        std::u16string value;
        s_.shadowColor = MarkupAttributeWord(c, "color", &value) ? ParseColorW(value.c_str()) : 0x60000000;
        // A tenth of the font size unless the tag says otherwise: 20 gives 2 pixels.
        s_.shadowDistance = static_cast<float>(s_.font.size) / 10;
        MarkupAttributeFloat(c, "distance", &s_.shadowDistance);
        s_.shadowAngle = 315;
        MarkupAttributeFloat(c, "angle", &s_.shadowAngle);
        ++s_.shadow;
        break;
      }
      case MarkupTag::kShadowEnd:
        --s_.shadow;
        break;
      case MarkupTag::kGlow: {
        std::u16string value;
        // Without a colour the glow takes the text colour at a quarter of its alpha: 0xFF102030
        // becomes 0x3F102030.
        s_.glowColor = MarkupAttributeWord(c, "color", &value) ? ParseColorW(value.c_str())
                                                               : (((s_.color >> 24) / 4) << 24) | (s_.color & 0xFFFFFF);
        // The letters are filled with the text colour unless Fill names another colour or "none".
        s_.glowHasFill = true;
        s_.glowFill = s_.color;
        if (MarkupAttributeWord(c, "Fill", &value)) {
          s_.glowHasFill = !EqualsNoCase(value, "none");
          s_.glowFill = ParseColorW(value.c_str());
        }
        // The division comes first and drops the remainder, so size 25 gives 2 * 4 = 8 and sizes
        // below 10 give 0.
        int size = s_.font.size / 10 * 4;
        MarkupAttributeInt(c, "size", &size);
        s_.glowSize = static_cast<float>(size);
        s_.effectSize = s_.glowSize;
        ++s_.glow;
        break;
      }
      case MarkupTag::kGlowEnd:
        --s_.glow;
        break;
      case MarkupTag::kOutline: {
        std::u16string value;
        s_.outlineColor = MarkupAttributeWord(c, "color", &value) ? ParseColorW(value.c_str()) : s_.color;
        // Unlike a glow, an outline stays hollow unless a fill is given.
        s_.outlineHasFill = MarkupAttributeWord(c, "Fill", &value) && !EqualsNoCase(value, "none");
        s_.outlineFill = s_.outlineHasFill ? ParseColorW(value.c_str()) : 0;
        // At least 1: a font of 30 gives 2, while 12 would give 0 and is raised to 1.
        int size = std::max(1, s_.font.size / 10 - 1);
        MarkupAttributeInt(c, "size", &size);
        s_.outlineSize = static_cast<float>(size);
        s_.effectSize = s_.outlineSize;
        ++s_.outline;
        break;
      }
      case MarkupTag::kOutlineEnd:
        --s_.outline;
        break;
      case MarkupTag::kOther:
        // An unknown tag changes no state; its element just records the current font.
        FontElement(&e);
        break;
    }
    return 1;
  }

  // Moves the lines to their alignment and every element of a line onto its baseline; measures.
  void Align() {
    const float area = static_cast<float>(l_.width);
    float widest = 0, bottom = static_cast<float>(l_.y);
    for (const MarkupLine& line : l_.lines) {
      // Sizes are gathered over all lines before anything moves, as the vertical offset needs the
      // whole text's height.
      widest = std::max(widest, line.width);
      bottom = std::max(bottom, line.y + line.height);
    }
    const float total = bottom - static_cast<float>(l_.y);
    for (MarkupItem& item : l_.items) {
      MarkupElement* e = item.element.get();
      if (!e || e->kind == MARKUPEL_LINE || e->line < 0 || static_cast<size_t>(e->line) >= l_.lines.size()) continue;
      const MarkupLine& line = l_.lines[static_cast<size_t>(e->line)];
      // In an area of 200 a line of 120 moves by 40 when centred and by 80 when right-aligned. A
      // scrolled line of 260 moves by -60, which brings its end into view. Centring never moves a
      // line left of its start.
      float dx = 0;
      if (s_.autoHScroll && line.width > area)
        dx = std::floor(area - line.width);
      else if (line.align & MARKUPEL_CENTER)
        dx = std::floor(std::max((area - line.width) / 2, 0.0f));
      else if (line.align & MARKUPEL_RIGHT)
        dx = std::floor(area - line.width);
      e->x += dx;
      // Lowers smaller items onto the line's baseline: ascent 11 beside ascent 22 goes down by 11.
      // With centre or bottom placement the items keep the line's top instead.
      if (s_.valign == 0) e->y += line.ascent - e->ascent;
    }
    // Line elements were made when their lines were still empty, so their sizes are copied now.
    for (MarkupItem& item : l_.items) {
      MarkupElement* e = item.element.get();
      if (!e || e->kind != MARKUPEL_LINE || static_cast<size_t>(e->line) >= l_.lines.size()) continue;
      e->width = l_.lines[static_cast<size_t>(e->line)].width;
      e->height = l_.lines[static_cast<size_t>(e->line)].height;
      e->ascent = l_.lines[static_cast<size_t>(e->line)].ascent;
    }
    // With height 100 and text 60 high the offset is 20 for centre and 40 for bottom. It is not
    // added to the elements; drawing and hit tests add it themselves.
    l_.verticalOffset = s_.valign == 1   ? (static_cast<float>(l_.height) - total) / 2
                        : s_.valign == 2 ? static_cast<float>(l_.height) - total
                                         : 0;
    l_.measuredWidth = widest;
    l_.measuredHeight = total;
    l_.drawX = static_cast<float>(l_.x);
    l_.drawY = static_cast<float>(l_.y) + l_.verticalOffset;
    l_.drawWidth = widest;
    l_.drawHeight = total;
  }

  MarkupLayout& l_;
  Canvas& canvas_;
  PassState s_;
};

DWORD Blend(DWORD color, DWORD mode, DWORD opacity) {
  // In mode 2 the alpha is scaled by the opacity in percent, limited to 100: alpha 0x80 at 50
  // becomes 0x40. In other modes the opacity has no effect.
  if (mode != 2) return color;
  const DWORD alpha = (color >> 24) * std::min<DWORD>(opacity, 100) / 100;
  return (alpha << 24) | (color & 0xFFFFFF);
}

// Owns a solid brush for the length of a scope; the pointer stays null when GDI+ cannot create it.
struct Brush {
  explicit Brush(DWORD color) { GdipCreateSolidFill(color, &brush); }
  ~Brush() {
    if (brush) GdipDeleteBrush(get());
  }
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;
  GpBrush* get() const { return reinterpret_cast<GpBrush*>(brush); }
  GpSolidFill* brush = nullptr;
};

// The text of an element, or of a run of elements starting with it, in a box `width` wide.
void DrawText(Canvas& canvas, const std::u16string& text, const MarkupElement& e, float width, float dy, DWORD color,
              DWORD mode, DWORD opacity) {
  GpGraphics* g = canvas.graphics();
  GpStringFormat* format = canvas.Format(e.layout->flags);
  const INT length = static_cast<INT>(text.size());
  // The format trims at the box edge, so the spare hundredth keeps a word measured at exactly this
  // width whole.
  GpRectF box{e.x, e.y + dy, width + 0.01f, e.height};
  // The shadow is drawn first and the text over it below.
  if (e.effect.kind == MARKUPFX_SHADOW) {
    Brush shadow(Blend(e.effect.color, mode, opacity));
    GpRectF at{box.X + e.effect.offsetX, box.Y + e.effect.offsetY, box.Width, box.Height};
    GdipDrawString(g, text.c_str(), length, e.font.get(), &at, format, shadow.get());
  }
  // Glow and outline draw the letters as a path, because strokes need their contours. They return
  // without the plain text, so letters without a fill stay hollow.
  if (e.effect.kind == MARKUPFX_GLOW || e.effect.kind == MARKUPFX_OUTLINE) {
    GpPath* path = nullptr;
    GpFontFamily* family = nullptr;
    if (GdipCreatePath(FillModeWinding, &path) == Ok &&
        GdipCreateFontFamilyFromName(e.face.c_str(), nullptr, &family) == Ok) {
      GdipAddPathString(path, text.c_str(), length, family, e.style, e.fontSize, &box, format);
      const DWORD stroke = Blend(e.effect.color, mode, opacity);
      // A glow of size 4 is stroked with widths 1, 2, 3 and 4. The strokes overlap near the
      // contour, so a translucent colour is densest there and fades outwards. An outline is one
      // stroke, at least a pixel wide.
      const int widths = e.effect.kind == MARKUPFX_GLOW ? std::max(1, static_cast<int>(e.effect.size)) : 1;
      for (int w = 1; w <= widths; ++w) {
        GpPen* pen = nullptr;
        const float width = e.effect.kind == MARKUPFX_GLOW ? static_cast<float>(w) : std::max(1.0f, e.effect.size);
        if (GdipCreatePen1(stroke, width, UnitPixel, &pen) != Ok) continue;
        GdipSetPenLineJoin(pen, LineJoinRound);
        GdipDrawPath(g, pen, path);
        GdipDeletePen(pen);
      }
      // Filled after the strokes, which run half inside the letters and would otherwise cover
      // them.
      if (e.effect.hasFill) {
        Brush fill(Blend(e.effect.fill, mode, opacity));
        GdipFillPath(g, fill.get(), path);
      }
    }
    if (family) GdipDeleteFontFamily(family);
    if (path) GdipDeletePath(path);
    return;
  }
  Brush brush(Blend(color, mode, opacity));
  GdipDrawString(g, text.c_str(), length, e.font.get(), &box, format, brush.get());
}

// Plain words and blanks: no effect, no underline, drawn at the width they were measured at (a
// word the layout narrowed is followed by its "..." mark).
bool Joinable(const MarkupLayout& layout, size_t i) {
  const MarkupElement* e = layout.items[i].element.get();
  // A hovered word is drawn alone because its line is drawn per element, and a blank reduced to
  // zero width at a wrap must not be joined, as it would take up room again.
  if (!e || e->kind != MARKUPEL_TEXT || layout.items[i].type != MARKUPITEM_TEXT || !e->font || e->hover ||
      (e->flags & MARKUPEL_HIDDEN) || e->effect.kind != MARKUPFX_NONE || e->textWidth <= 0)
    return false;
  return i + 1 >= layout.items.size() || !layout.items[i + 1].inserted || layout.items[i + 1].text != kDots;
}

bool IsBlankText(const std::u16string& text) {
  return text.find_first_not_of(u' ') == std::u16string::npos;
}

// The words from `first` on that sit next to each other on one line in one font: one call draws
// them all, so the text is laid out and rendered once per run instead of once per word. Answers
// the index of the run's last item and its text.
size_t JoinRun(const MarkupLayout& layout, size_t first, std::u16string* text) {
  const MarkupElement& a = *layout.items[first].element;
  *text = layout.items[first].text;
  size_t last = first;
  float end = a.x + a.textWidth;
  for (size_t j = first + 1; j < layout.items.size(); ++j) {
    const MarkupElement* e = layout.items[j].element.get();
    if (!e) continue;
    // Colours need no comparison: a colour change is a tag item, which is not joinable and ends
    // the run. Fonts are compared by pointer, which works because a canvas hands out one shared
    // font per face, style and size.
    if (!Joinable(layout, j) || e->font != a.font || e->line != a.line || e->y != a.y || e->quality != a.quality ||
        std::fabs(e->x - end) > 0.01f)
      break;
    *text += layout.items[j].text;
    end = e->x + e->textWidth;
    last = j;
  }
  return last;
}

}  // namespace

int MarkupLayoutPass(MarkupLayout* layout, HDC dc) {
  // Without a layout there is nothing to repeat, so the answer is the same as for a finished pass.
  if (!layout) return 1;
  Canvas canvas(dc);
  Pass pass(layout, &canvas);
  return pass.Run();
}

BOOL MarkupDraw(MarkupLayout* layout, HDC dc, DWORD blendMode, DWORD opacity) {
  if (!layout || !dc) return FALSE;
  Canvas canvas(dc);
  GpGraphics* g = canvas.graphics();
  if (!g) return FALSE;
  // Set before any transform, so the clip stays the layout's own rectangle even when the text is
  // rotated or mirrored.
  GdipSetClipRectI(g, layout->x, layout->y, layout->width, layout->height, CombineModeReplace);
  // Drawing starts in black and follows the colour elements as it meets them; the colour stored on
  // a text element is not read here.
  DWORD color = 0xFF000000;
  layout->color = color;
  const float dy = layout->verticalOffset;
  std::u16string run;
  for (size_t i = 0; i < layout->items.size(); ++i) {
    const MarkupItem& item = layout->items[i];
    const MarkupElement* e = item.element.get();
    if (!e || (e->flags & MARKUPEL_HIDDEN)) continue;
    // The transforms of a def tag affect what is drawn after it. Each is prepended, so a rotation
    // turns around the origin that orgleft and orgtop have moved.
    if (item.type == MARKUPITEM_TAG && MarkupTagKind(item.text) == MarkupTag::kDef) {
      float v = 0;
      float left = 0, top = 0;
      if (MarkupAttributeFloat(item.text, "orgleft", &v)) left = v;
      if (MarkupAttributeFloat(item.text, "orgtop", &v)) top = v;
      if (left != 0 || top != 0) GdipTranslateWorldTransform(g, left, top, MatrixOrderPrepend);
      std::u16string word;
      if (MarkupAttributeWord(item.text, "mirror", &word) && EqualsNoCase(word, "yes")) {
        // Flipping maps y to axis - y: with top 10 and height 40 the axis is 60, so the edges 10
        // and 50 change places and the text stays within its area.
        const float axis = static_cast<float>(layout->y) * 2 + static_cast<float>(layout->height);
        GdipTranslateWorldTransform(g, 0, axis, MatrixOrderPrepend);
        GdipScaleWorldTransform(g, 1, -1, MatrixOrderPrepend);
      }
      if (MarkupAttributeFloat(item.text, "rotate", &v) && v != 0) GdipRotateWorldTransform(g, v, MatrixOrderPrepend);
      continue;
    }
    switch (e->kind) {
      case MARKUPEL_COLOR:
        color = e->color;
        layout->color = color;
        break;
      case MARKUPEL_PICTURE:
        if (e->bitmap) {
          canvas.Quality(e->quality != 0, 0);
          GdipDrawImageRect(g, reinterpret_cast<GpImage*>(e->bitmap.get()), e->x, e->y + dy, e->width, e->height);
        }
        break;
      case MARKUPEL_TEXT:
      case MARKUPEL_SYMBOL:
        if (!e->font) break;
        canvas.Quality(e->quality != 0, e->fontSize);
        if (Joinable(*layout, i)) {
          // The whole run is drawn with the first element's font and position, and the index then
          // jumps to its last item so that no word is drawn twice.
          const size_t last = JoinRun(*layout, i, &run);
          const MarkupElement& end = *layout->items[last].element;
          // Blanks draw nothing; the run's box has a pixel to spare so that rounding never trims it.
          if (!IsBlankText(run))
            DrawText(canvas, run, *e, end.x + end.textWidth - e->x + 1, dy, color, blendMode, opacity);
          i = last;
        } else {
          DrawText(canvas, e->kind == MARKUPEL_SYMBOL ? e->symbol : item.text, *e, e->textWidth, dy, color, blendMode,
                   opacity);
        }
        break;
      default:
        break;
    }
    if (e->hover && (e->kind == MARKUPEL_TEXT || e->kind == MARKUPEL_SYMBOL || e->kind == MARKUPEL_PICTURE)) {
      // A crisp one-pixel line under the element.
      GdipSetSmoothingMode(g, SmoothingModeNone);
      Brush line(Blend(color, blendMode, opacity));
      // One pixel below the baseline, rounded down to a whole row: y 10 with ascent 14.5 gives row
      // 25. Pictures have no text width, so their box width is used.
      const float lineY = std::floor(e->y + dy + e->ascent + 1);
      GdipFillRectangle(g, line.get(), std::floor(e->x), lineY, std::ceil(e->textWidth > 0 ? e->textWidth : e->width),
                        1);
    }
  }
  return TRUE;
}
