// GDI+ fonts, font families and the text layout shared by DrawString, MeasureString and
// AddPathString: lines broken at words, aligned in the layout rectangle, trimmed when they do
// not fit, with the default format's padding of a sixth of the em on each side.
#include <platform/text.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gdiplus_internal.h"

namespace platform::gdiplus {

// Converts the font's size to pixels at a fixed 96 per inch: 12 points give 12 * 96 / 72 = 16, and
// 25.4 millimetres give 96. Units without a case, such as UnitPixel and UnitWorld, pass through
// unchanged.
REAL FontPixels(const GpFont& font) {
  switch (font.unit) {
    case UnitPoint:
      return font.size * 96.0f / 72.0f;
    case UnitInch:
      return font.size * 96.0f;
    case UnitDocument:
      return font.size * 96.0f / 300.0f;
    case UnitMillimeter:
      return font.size * 96.0f / 25.4f;
    default:
      return font.size;
  }
}

// Only bold and italic reach the request; underline and strikeout play no part in choosing the
// face. A hinted font gets a whole-pixel em of at least 1, so 11 points (14.67 pixels) become 15,
// while an unhinted one keeps the fraction. Callers must check the result for null.
std::shared_ptr<gdi::RealFont> RealizeGpFont(const GpFont& font, bool hinted, bool antialias) {
  gdi::FontRequest r;
  r.face = font.family;
  r.em = FontPixels(font);
  r.weight = (font.style & FontStyleBold) ? FW_BOLD : FW_NORMAL;
  r.italic = (font.style & FontStyleItalic) != 0;
  r.hinted = hinted;
  r.antialias = antialias;
  if (hinted) r.em = std::max(1.0, std::round(r.em));
  return gdi::Realize(r);
}

namespace {

// Only space and tab count, so a no-break space neither permits a line break nor is dropped at a
// line's end.
bool IsBlank(char32_t c) {
  return c == U' ' || c == U'\t';
}

// Positions yields one more entry than there are characters, each the x where a character starts,
// and the last is the total advance. Calling back() relies on that entry being there for empty
// text too.
double Width(gdi::RealFont& f, const std::u32string& t) {
  return gdi::Positions(f, t).back();
}

// Used for alignment and bounds. Unless `trailing` is set, blanks at the end do not count, so a
// line kept as "hello " is centred as if it were "hello".
double VisibleWidth(gdi::RealFont& f, const std::u32string& t, bool trailing) {
  size_t n = t.size();
  if (!trailing)
    while (n > 0 && IsBlank(t[n - 1])) --n;
  return Width(f, t.substr(0, n));
}

// Greedy breaking at blanks; a word wider than the line breaks between characters.
std::vector<std::u32string> Wrap(gdi::RealFont& f, const std::u32string& t, double width) {
  std::vector<std::u32string> lines;
  size_t start = 0;
  while (start <= t.size()) {
    const std::vector<double> x = gdi::Positions(f, t.substr(start));
    if (x.back() <= width) {
      lines.push_back(t.substr(start));
      break;
    }
    // `x` is relative to `start`, so x[fit - start + 1] is the right edge of character `fit`. The
    // loop ends before the end of the text, because the whole rest was just found too wide.
    size_t fit = start;
    while (fit < t.size() && x[fit - start + 1] <= width) ++fit;
    size_t cut = fit;
    // A blank at the break point lets the whole word before it stay.
    if (cut < t.size() && !IsBlank(t[cut])) {
      while (cut > start && !IsBlank(t[cut - 1])) --cut;
      // No blank was found in the part that fits, so the word itself is split. Taking at least one
      // character, even when none fits, keeps the loop moving at a width of zero.
      if (cut == start) cut = std::max(fit, start + 1);
    }
    lines.push_back(t.substr(start, cut - start));
    // In "hello world" with room for eight characters, `cut` moves back from 8 to 6 and the line
    // is "hello ". With room for five, t[5] is already a blank, so the line is "hello" and the
    // blank is skipped here.
    start = cut;
    while (start < t.size() && IsBlank(t[start])) ++start;
    // Without this, a paragraph whose trailing blanks overflow would go round again with nothing
    // left and gain an empty line.
    if (start >= t.size()) break;
  }
  return lines;
}

// Shortens a line to the width as the trimming says; `more` marks text cut after it.
std::u32string Trim(gdi::RealFont& f, const std::u32string& t, double width, StringTrimming trimming, bool more) {
  const std::u32string ellipsis = U"\u2026";
  const bool dots = trimming == StringTrimmingEllipsisCharacter || trimming == StringTrimmingEllipsisWord ||
                    trimming == StringTrimmingEllipsisPath;
  if (trimming == StringTrimmingNone) return t;
  if (Width(f, t) <= width && !more) return t;
  if (trimming == StringTrimmingEllipsisPath) {
    const size_t slash = t.find_last_of(U"\\/");
    // Keeps everything from the last separator and shortens what precedes it, so
    // "C:\folder\file.txt" may become "C:\fo…\file.txt". If the ellipsis and the file name alone
    // do not fit, control falls through to cutting at the end.
    if (slash != std::u32string::npos && slash > 0) {
      const std::u32string tail = t.substr(slash);
      size_t keep = slash;
      while (keep > 0 && Width(f, t.substr(0, keep) + ellipsis + tail) > width) --keep;
      if (Width(f, t.substr(0, keep) + ellipsis + tail) <= width) return t.substr(0, keep) + ellipsis + tail;
    }
  }
  const std::u32string tail = dots ? ellipsis : U"";
  size_t keep = t.size();
  // The line itself fits but text after it was dropped, so the ellipsis is added without losing a
  // character when there is room.
  if (more && dots && Width(f, t + tail) <= width) return t + tail;
  while (keep > 0 && Width(f, t.substr(0, keep) + tail) > width) --keep;
  if (trimming == StringTrimmingWord || trimming == StringTrimmingEllipsisWord) {
    // Moves the cut back to a blank: for "hello world" with `keep` at 8, `word` stops at 5 and
    // "hello" remains. If no blank is found, `word` reaches 0 and the cut inside the word stands.
    size_t word = keep;
    while (word > 0 && word < t.size() && !IsBlank(t[word])) --word;
    if (word > 0) keep = word;
    while (keep > 0 && IsBlank(t[keep - 1])) --keep;
  }
  return t.substr(0, keep) + tail;
}

}  // namespace

// Works in stages that depend on their order: strip hot-key marks, split and wrap, drop lines that
// do not fit the height, trim, then align. A width or height of zero or less means no limit in
// that direction. A negative `length` means the text ends at its null.
TextLayout LayoutText(gdi::RealFont& f, const WCHAR* text, INT length, const GpRectF& layout,
                      const GpStringFormat& format) {
  TextLayout out;
  const double em = f.request.em;
  const double units = f.unitsPerEm;
  out.ascent = f.cellAscentUnits * em / units;
  out.lineHeight = f.lineSpacingUnits * em / units;
  // At an em of 24 the padding is 4, so a rectangle 100 wide leaves 92 for text. A typographic
  // format has no padding.
  const double padding = format.typographic ? 0 : em / 6;
  const bool trailing = (format.flags & StringFormatFlagsMeasureTrailingSpaces) != 0;
  const double available = layout.Width > 0 ? std::max(0.0, layout.Width - 2 * padding) : 1e30;
  const bool wrap = !(format.flags & StringFormatFlagsNoWrap) && layout.Width > 0;
  std::u32string all = gdi::ToUtf32(text, static_cast<size_t>(length < 0 ? wcslen(text) : length));

  // Hot-key prefixes: "&&" is "&", "&x" is x (underlined when shown).
  std::vector<size_t> prefixes;
  if (format.hotkey != HotkeyPrefixNone) {
    std::u32string stripped;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == U'&' && i + 1 < all.size()) {
        if (all[i + 1] != U'&' && format.hotkey == HotkeyPrefixShow) prefixes.push_back(stripped.size());
        ++i;
      }
      stripped.push_back(all[i]);
    }
    all = stripped;
  }

  // Paragraphs, then lines; `starts` keeps where each line begins in `all`.
  std::vector<std::u32string> lines;
  std::vector<size_t> starts;
  size_t at = 0;
  // The `<=` lets a line break at the end of the text produce a final empty line. CR followed by
  // LF counts as one break, while either alone is a break too.
  while (at <= all.size()) {
    size_t end = all.find_first_of(U"\r\n", at);
    if (end == std::u32string::npos) end = all.size();
    const std::u32string paragraph = all.substr(at, end - at);
    size_t offset = at;
    for (std::u32string& line : wrap ? Wrap(f, paragraph, available) : std::vector<std::u32string>{paragraph}) {
      // Wrap returns only strings, so each line is located again, searching from the previous
      // line's end to avoid matching an earlier repeated word. This has to happen before trimming,
      // since an added ellipsis does not occur in `all`.
      const size_t found = all.find(line, offset);
      starts.push_back(found == std::u32string::npos ? offset : found);
      offset = starts.back() + line.size();
      lines.push_back(std::move(line));
    }
    if (end >= all.size()) break;
    at = end + ((all[end] == U'\r' && end + 1 < all.size() && all[end + 1] == U'\n') ? 2 : 1);
  }
  // The loop above makes one empty line even for empty text; removing it leads to the zero-size
  // bounds below.
  if (all.empty()) {
    lines.clear();
    starts.clear();
  }

  // Lines past the rectangle's height go; the last kept one is trimmed.
  size_t keep = lines.size();
  if (layout.Height > 0 && out.lineHeight > 0) {
    // A height of 50 with lines of 20 gives 2.5: three lines, the last partly outside, or two
    // under StringFormatFlagsLineLimit. The 1e-6 absorbs rounding, so an exact fit is not counted
    // as one line more or less. Without the limit flag at least one line is kept; with it, none
    // may remain.
    const double fits = layout.Height / out.lineHeight;
    const size_t limit = static_cast<size_t>((format.flags & StringFormatFlagsLineLimit) ? std::floor(fits + 1e-6)
                                                                                         : std::ceil(fits - 1e-6));
    keep = std::min(keep, std::max<size_t>(limit, (format.flags & StringFormatFlagsLineLimit) ? 0 : 1));
  }
  const bool cut = keep < lines.size();
  lines.resize(keep);
  starts.resize(keep);
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    // Wrapped lines were already broken to the width, so only the last one before dropped text
    // needs trimming. Without wrapping, each line that is too wide is trimmed on its own.
    if ((last && cut) || (!wrap && Width(f, lines[i]) > available))
      lines[i] = Trim(f, lines[i], available, format.trimming, last && cut);
  }

  // With no height, layout.Y is an anchor the block is centred on or ends at. With a height, a
  // block taller than the rectangle starts above it when centred or bottom aligned.
  double top = layout.Y;
  const double total = out.lineHeight * static_cast<double>(lines.size());
  if (format.lineAlign == StringAlignmentCenter)
    top = layout.Height > 0 ? layout.Y + (layout.Height - total) / 2 : layout.Y - total / 2;
  else if (format.lineAlign == StringAlignmentFar)
    top = layout.Height > 0 ? layout.Y + layout.Height - total : layout.Y - total;
  double left = 1e30, widest = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    TextLine line;
    line.text = lines[i];
    line.x = gdi::Positions(f, line.text);
    const double w = VisibleWidth(f, line.text, trailing);
    if (format.align == StringAlignmentCenter) {
      // With no width, layout.X is the point the visible text is centred on. Otherwise the text is
      // centred in the space between the two paddings.
      line.left = layout.Width > 0 ? layout.X + padding + (available - w) / 2 : layout.X - w / 2;
    } else if (format.align == StringAlignmentFar) {
      line.left = layout.Width > 0 ? layout.X + layout.Width - padding - w : layout.X - w - padding;
    } else {
      line.left = layout.X + padding;
    }
    line.top = top + out.lineHeight * static_cast<double>(i);
    // Turns positions in the whole text into positions within this line: a mark at 4 in a line
    // starting at 4 becomes 0. Marks in dropped or trimmed text find no line.
    for (size_t p : prefixes)
      if (p >= starts[i] && p < starts[i] + line.text.size()) line.underlined.push_back(p - starts[i]);
    left = std::min(left, line.left);
    widest = std::max(widest, w);
    out.fitted = static_cast<INT>(std::min(all.size(), starts[i] + lines[i].size()));
    out.lines.push_back(std::move(line));
  }
  if (out.lines.empty()) {
    out.bounds = {layout.X, layout.Y, 0, 0};
  } else {
    // The padding is added back on both sides, so for near alignment the bounds start at layout.X
    // rather than at the first glyph.
    out.bounds = {static_cast<REAL>(left - padding), static_cast<REAL>(top), static_cast<REAL>(widest + 2 * padding),
                  static_cast<REAL>(total)};
  }
  out.clip = !(format.flags & StringFormatFlagsNoClip) && layout.Width > 0 && layout.Height > 0;
  out.clipRect = layout;
  return out;
}

}  // namespace platform::gdiplus

using namespace platform::gdiplus;
namespace gdi = platform::gdi;

namespace {

// `which` must be 0, 1 or 2, for sans serif, serif and monospace in that order.
const char* GenericName(int which) {
  static const char* names[3] = {"Microsoft Sans Serif", "Times New Roman", "Courier New"};
  return names[which];
}

// Checks that the face exists before allocating, and leaves *family untouched on failure. The
// caller owns the new object.
Status NewFamily(const std::string& name, GpFontFamily** family) {
  if (!family) return InvalidParameter;
  if (!gdi::FaceExists(name)) return FontFamilyNotFound;
  *family = new GpFontFamily{name};
  return Ok;
}

// Metric reads only design-unit values from this font, so the fixed size of 100 pixels does not
// show in its results.
std::shared_ptr<gdi::RealFont> Units(const GpFontFamily* family, INT style) {
  GpFont font;
  font.family = family->name;
  font.style = style;
  font.size = 100;
  font.unit = UnitPixel;
  return RealizeGpFont(font, false, true);
}

// Three bytes for each UTF-16 unit are enough for UTF-8, since a surrogate pair takes four bytes
// for its two units.
std::string Narrow(const WCHAR* text) {
  char out[LF_FACESIZE * 3] = {0};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
  return out;
}

// lfHeight may give either a cell height or an em height, so the font is realized first and its
// actual em becomes the size. UnitWorld makes FontPixels return that size unchanged. A missing
// face falls back to Arial, and a failed realization to size 12.
Status FromLogFont(const LOGFONTW& lf, GpFont** font) {
  if (!font) return InvalidParameter;
  auto* f = new GpFont;
  f->family = gdi::FaceExists(Narrow(lf.lfFaceName)) ? Narrow(lf.lfFaceName) : "Arial";
  f->unit = UnitWorld;
  f->style = (lf.lfWeight >= FW_BOLD ? FontStyleBold : 0) | (lf.lfItalic ? FontStyleItalic : 0) |
             (lf.lfUnderline ? FontStyleUnderline : 0) | (lf.lfStrikeOut ? FontStyleStrikeout : 0);
  auto real = gdi::RealizeLogFont(lf);
  f->size = real ? static_cast<REAL>(real->request.em) : 12;
  *font = f;
  return Ok;
}

}  // namespace

// Finds installed faces only; a non-null collection is reported as unsupported before the name is
// looked at.
Status GdipCreateFontFamilyFromName(const WCHAR* name, void* collection, GpFontFamily** family) {
  if (!name) return InvalidParameter;
  if (collection) return Unsupported("GDI+ private font collections");
  return NewFamily(Narrow(name), family);
}

Status GdipCloneFontFamily(GpFontFamily* family, GpFontFamily** clone) {
  return CloneObject(family, clone);
}

Status GdipDeleteFontFamily(GpFontFamily* family) {
  return DeleteOf(family);
}

Status GdipGetGenericFontFamilySansSerif(GpFontFamily** family) {
  return NewFamily(GenericName(0), family);
}

Status GdipGetGenericFontFamilySerif(GpFontFamily** family) {
  return NewFamily(GenericName(1), family);
}

Status GdipGetGenericFontFamilyMonospace(GpFontFamily** family) {
  return NewFamily(GenericName(2), family);
}

Status GdipGetFamilyName(const GpFontFamily* family, WCHAR name[LF_FACESIZE], LANGID) {
  if (!family || !name) return InvalidParameter;
  const int n = MultiByteToWideChar(CP_UTF8, 0, family->name.c_str(), -1, name, LF_FACESIZE);
  // A failed conversion, for instance of a name that does not fit, yields an empty string rather
  // than leftover contents.
  if (n <= 0) name[0] = 0;
  name[LF_FACESIZE - 1] = 0;
  return Ok;
}

Status GdipIsStyleAvailable(const GpFontFamily* family, INT, BOOL* available) {
  if (!family || !available) return InvalidParameter;
  *available = TRUE;  // every family we have comes in regular, bold, italic and both
  return Ok;
}

namespace {

template <class F>
Status Metric(const GpFontFamily* family, INT style, UINT16* out, F pick) {
  if (!family || !out) return InvalidParameter;
  auto f = Units(family, style);
  if (!f) return FontFamilyNotFound;
  *out = static_cast<UINT16>(pick(*f));
  return Ok;
}

}  // namespace

Status GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* height) {
  return Metric(family, style, height, [](gdi::RealFont& f) { return f.unitsPerEm; });
}

Status GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* ascent) {
  return Metric(family, style, ascent, [](gdi::RealFont& f) { return f.cellAscentUnits; });
}

Status GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* descent) {
  return Metric(family, style, descent, [](gdi::RealFont& f) { return f.cellDescentUnits; });
}

Status GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* spacing) {
  return Metric(family, style, spacing, [](gdi::RealFont& f) { return f.lineSpacingUnits; });
}

// Stores the family's name, not the family object, so the caller may delete the family while the
// font is in use.
Status GdipCreateFont(const GpFontFamily* family, REAL size, INT style, Unit unit, GpFont** font) {
  if (!family || !font || size <= 0) return InvalidParameter;
  if (unit == UnitDisplay) return InvalidParameter;  // not a font unit, as on the platform
  *font = new GpFont{family->name, size, style, unit};
  return Ok;
}

Status GdipCreateFontFromDC(HDC dc, GpFont** font) {
  HGDIOBJ selected = GetCurrentObject(dc, OBJ_FONT);
  LOGFONTW lf{};
  if (!selected || !GetObjectW(selected, sizeof lf, &lf)) return InvalidParameter;
  return FromLogFont(lf, font);
}

Status GdipCreateFontFromLogfontW(HDC, const LOGFONTW* logfont, GpFont** font) {
  if (!logfont) return InvalidParameter;
  return FromLogFont(*logfont, font);
}

Status GdipCreateFontFromLogfontA(HDC dc, const LOGFONTA* logfont, GpFont** font) {
  if (!logfont) return InvalidParameter;
  LOGFONTW w{};
  // Both structures have the same layout up to lfFaceName, so the fields before it are copied as
  // bytes. Only the face name needs converting from the ANSI code page.
  std::memcpy(&w, logfont, offsetof(LOGFONTA, lfFaceName));
  MultiByteToWideChar(CP_ACP, 0, logfont->lfFaceName, -1, w.lfFaceName, LF_FACESIZE);
  return GdipCreateFontFromLogfontW(dc, &w, font);
}

Status GdipCloneFont(GpFont* font, GpFont** clone) {
  return CloneObject(font, clone);
}

Status GdipDeleteFont(GpFont* font) {
  return DeleteOf(font);
}

// Builds a separate family object from the stored name; the caller must delete it.
Status GdipGetFamily(GpFont* font, GpFontFamily** family) {
  if (!font || !family) return InvalidParameter;
  *family = new GpFontFamily{font->family};
  return Ok;
}

Status GdipGetFontSize(GpFont* font, REAL* size) {
  return GetField(font, &GpFont::size, size);
}

Status GdipGetFontStyle(GpFont* font, INT* style) {
  return GetField(font, &GpFont::style, style);
}

Status GdipGetFontUnit(GpFont* font, Unit* unit) {
  return GetField(font, &GpFont::unit, unit);
}

Status GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height) {
  if (!font || !height) return InvalidParameter;
  auto f = RealizeGpFont(*font, false, true);
  if (!f) return GenericError;
  // Pixel and world sizes do not depend on the dpi. Others are rescaled from 96: 12 points at 120
  // dpi are 16 * 120 / 96 = 20 pixels. The realized font supplies only the ratio of line spacing
  // to em, so its own size does not matter.
  const REAL pixels = font->unit == UnitPixel || font->unit == UnitWorld ? font->size : FontPixels(*font) * dpi / 96.0f;
  *height = static_cast<REAL>(pixels * f->lineSpacingUnits / f->unitsPerEm);
  return Ok;
}

Status GdipGetFontHeight(const GpFont* font, const GpGraphics*, REAL* height) {
  return GdipGetFontHeightGivenDPI(font, 96, height);
}

Status GdipGetLogFontW(GpFont* font, GpGraphics*, LOGFONTW* logfont) {
  if (!font || !logfont) return InvalidParameter;
  *logfont = {};
  // A negative lfHeight asks for an em height rather than a cell height, matching what the font's
  // size means. The size is rounded to whole pixels, so 11 points become -15.
  logfont->lfHeight = -static_cast<LONG>(std::lround(FontPixels(*font)));
  logfont->lfWeight = (font->style & FontStyleBold) ? FW_BOLD : FW_NORMAL;
  logfont->lfItalic = (font->style & FontStyleItalic) ? 1 : 0;
  logfont->lfUnderline = (font->style & FontStyleUnderline) ? 1 : 0;
  logfont->lfStrikeOut = (font->style & FontStyleStrikeout) ? 1 : 0;
  logfont->lfCharSet = DEFAULT_CHARSET;
  MultiByteToWideChar(CP_UTF8, 0, font->family.c_str(), -1, logfont->lfFaceName, LF_FACESIZE);
  logfont->lfFaceName[LF_FACESIZE - 1] = 0;
  return Ok;
}

Status GdipGetLogFontA(GpFont* font, GpGraphics* graphics, LOGFONTA* logfont) {
  // Left uninitialized because GdipGetLogFontW clears it before filling it in. A null font fails
  // in that call, before anything is copied to the caller.
  LOGFONTW w;
  if (!logfont) return InvalidParameter;
  if (Status s = GdipGetLogFontW(font, graphics, &w); s != Ok) return s;
  std::memcpy(logfont, &w, offsetof(LOGFONTA, lfFaceName));
  WideCharToMultiByte(CP_ACP, 0, w.lfFaceName, -1, logfont->lfFaceName, LF_FACESIZE, nullptr, nullptr);
  return Ok;
}

// Lays the text out as LayoutText does for drawing, lets cairo build the glyph outlines, then
// copies them into the path. `emSize` is taken in the path's own units, without conversion, and
// the font is unhinted so the outlines keep their fractional size.
Status GdipAddPathString(GpPath* path, const WCHAR* text, INT length, const GpFontFamily* family, INT style,
                         REAL emSize, const GpRectF* layout, const GpStringFormat* format) {
  if (!path || !text || !family || !layout || emSize <= 0) return InvalidParameter;
  GpFont font{family->name, emSize, style, UnitPixel};
  auto f = RealizeGpFont(font, false, true);
  if (!f) return FontFamilyNotFound;
  const GpStringFormat defaults;
  const TextLayout lines = LayoutText(*f, text, length, *layout, format ? *format : defaults);
  // The one-pixel surface exists only because a cairo context needs a target; nothing is painted,
  // and its size does not limit the path.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(s);
  for (const TextLine& line : lines.lines) {
    // Line positions start at zero, so line.left is added to each. The y passed is the baseline:
    // the line's top plus the ascent.
    std::vector<double> x(line.x);
    for (double& v : x) v += line.left;
    gdi::TextPath(cr, *f, line.text, x, line.top + lines.ascent);
  }
  cairo_path_t* outline = cairo_copy_path(cr);
  // The glyph outlines become closed figures of lines and Béziers.
  std::vector<GpPointF> points;
  std::vector<BYTE> types;
  auto flush = [&](bool closed) {
    // Skips a lone point. Cairo puts a move-to after each close in a copied path, and without this
    // check that would become a figure of its own.
    if (points.size() > 1) {
      path->newFigure = true;
      AddFigure(path, points, types, closed);
    }
    points.clear();
    types.clear();
  };
  // header.length counts the header and its points: 2 for a move or line, 4 for a curve, 1 for a
  // close. The points therefore start at d[1].
  for (int i = 0; i < outline->num_data; i += outline->data[i].header.length) {
    const cairo_path_data_t* d = &outline->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        flush(false);
        points.push_back({static_cast<REAL>(d[1].point.x), static_cast<REAL>(d[1].point.y)});
        types.push_back(PathPointTypeStart);
        break;
      case CAIRO_PATH_LINE_TO:
        points.push_back({static_cast<REAL>(d[1].point.x), static_cast<REAL>(d[1].point.y)});
        types.push_back(PathPointTypeLine);
        break;
      case CAIRO_PATH_CURVE_TO:
        // Two control points and the end point; the curve starts at the last point already stored.
        for (int k = 1; k <= 3; ++k) {
          points.push_back({static_cast<REAL>(d[k].point.x), static_cast<REAL>(d[k].point.y)});
          types.push_back(PathPointTypeBezier);
        }
        break;
      case CAIRO_PATH_CLOSE_PATH:
        flush(true);
        break;
    }
  }
  // Passes on a last contour that was not closed, and drops the move-to left after the final
  // close.
  flush(false);
  cairo_path_destroy(outline);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return Ok;
}

Status GdipAddPathStringI(GpPath* path, const WCHAR* text, INT length, const GpFontFamily* family, INT style,
                          REAL emSize, const GpRect* layout, const GpStringFormat* format) {
  // Checked here because the rectangle is read before the call; the other arguments are checked by
  // GdipAddPathString.
  if (!layout) return InvalidParameter;
  const GpRectF r(static_cast<REAL>(layout->X), static_cast<REAL>(layout->Y), static_cast<REAL>(layout->Width),
                  static_cast<REAL>(layout->Height));
  return GdipAddPathString(path, text, length, family, style, emSize, &r, format);
}
