// GDI text: fonts, metrics, extents, TextOut, ExtTextOut and DrawText.
//
// Characters are placed one after the other by their whole-pixel advances (no kerning or
// ligatures, as GDI places them), drawn into a coverage mask by cairo and blended into the DC's
// pixels in the text colour (alpha 0 where drawn).
#include <platform/text.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "text_internal.h"

namespace platform::gdi {

namespace {

// Sizes come from the realized font and style flags from the requested LOGFONTW, so weight, italic
// and underline describe what was asked for and not what the font file holds. Fractions are cut
// off by the casts.
TEXTMETRICW MetricsOf(RealFont& f, const LOGFONTW& lf) {
  TEXTMETRICW tm{};
  tm.tmAscent = static_cast<LONG>(f.ascent);
  tm.tmDescent = static_cast<LONG>(f.descent);
  // Built from the two values already cut to whole pixels, so that height equals ascent plus
  // descent exactly. With 12.8 and 3.6 it is 12 + 3 = 15, where casting the sum would give 16.
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = static_cast<LONG>(f.internalLeading);
  tm.tmExternalLeading = static_cast<LONG>(f.externalLeading);
  tm.tmAveCharWidth = static_cast<LONG>(f.AveCharWidth());
  tm.tmMaxCharWidth = static_cast<LONG>(f.maxCharWidth);
  // A weight of 0 in LOGFONTW means "don't care"; it is reported as FW_NORMAL (400).
  tm.tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = lf.lfItalic ? 255 : 0;
  tm.tmUnderlined = lf.lfUnderline ? 255 : 0;
  tm.tmStruckOut = lf.lfStrikeOut ? 255 : 0;
  // The family is judged by its name. "Mono" wins over the other words, and "Serif" counts only
  // without "Sans": "X Sans Mono" becomes FF_MODERN and "X Sans Serif" stays FF_SWISS.
  const bool mono = f.family.find("Mono") != std::string::npos;
  // TMPF_FIXED_PITCH set means a variable pitch font, as the platform has it.
  tm.tmPitchAndFamily = static_cast<BYTE>(
      (mono                                                                                          ? FF_MODERN
       : (f.family.find("Serif") != std::string::npos && f.family.find("Sans") == std::string::npos) ? FF_ROMAN
                                                                                                     : FF_SWISS) |
      TMPF_TRUETYPE | TMPF_VECTOR | (mono ? 0 : TMPF_FIXED_PITCH));
  tm.tmCharSet = f.webdings ? SYMBOL_CHARSET : ANSI_CHARSET;
  return tm;
}

// Falls back to the stock system font when no font is selected. The result is a reference into the
// font object, not a copy, so it holds only as long as that object does.
LOGFONTW& LogFontOf(DcObj& d) {
  return (d.st.font ? d.st.font : StockFont(SYSTEM_FONT))->lf;
}

// Draws a line of text with its left baseline end at device (x, y); positions relative to x.
void DrawRun(DcObj& d, RealFont& f, const LOGFONTW& lf, const std::u32string& text, const std::vector<double>& pos,
             int x, int y, const RECT* clip, const std::vector<size_t>& underlined = {}, bool glyphs = true) {
  // pos must hold one entry more than text, the last being the total width; back() and the pos[i +
  // 1] below rely on it.
  if (text.empty() && underlined.empty()) return;
  const double width = pos.back();
  // One em plus two pixels of room on each side, because glyphs may reach outside their advance
  // box (slanted or overhanging shapes) and would be cut off at the mask's edge.
  const int margin = static_cast<int>(f.request.em) + 2;
  // The mask's area in device pixels. With x = 100, em = 16 and a width of 50.5 the margin is 18,
  // so the box runs from 82 to 100 + 51 + 18 = 169.
  const RECT box{x - margin, y - static_cast<int>(f.ascent) - margin, x + static_cast<int>(std::ceil(width)) + margin,
                 y + static_cast<int>(f.descent) + margin};
  const int w = box.right - box.left, h = box.bottom - box.top;
  if (w <= 0 || h <= 0) return;
  // An A8 surface holds coverage alone and starts out all zero; the colour comes in at
  // BlendCoverage.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(mask);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  // Puts the user origin at the left end of the baseline. ShowText can then draw at baseline 0,
  // and the lines below use offsets from the baseline.
  cairo_translate(cr, x - box.left, y - box.top);
  if (!f.request.antialias) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  if (glyphs) ShowText(cr, f, text, pos, 0);
  // Rounds outwards to whole pixels, so a line has no half-covered ends: 3.4 to 9.2 is drawn from
  // 3 to 10.
  auto line = [&](double x0, double x1, double top, double thickness) {
    cairo_rectangle(cr, std::floor(x0), top, std::ceil(x1) - std::floor(x0), thickness);
    cairo_fill(cr);
  };
  if (glyphs && lf.lfUnderline) line(0, width, f.underlinePosition, f.underlineThickness);
  // y grows downwards, so the strike position, a distance above the baseline, is negated while the
  // underline position is used as it is.
  if (glyphs && lf.lfStrikeOut) line(0, width, -f.strikePosition, f.strikeThickness);
  // Prefix underlines do not depend on glyphs: DT_PREFIXONLY draws these lines without any
  // characters.
  for (size_t i : underlined)
    if (i < text.size()) line(pos[i], pos[i + 1], f.underlinePosition, f.underlineThickness);
  cairo_destroy(cr);
  // Cairo may hold back drawing; the flush is needed before the mask's bytes are read directly.
  cairo_surface_flush(mask);
  const BYTE* data = cairo_image_surface_get_data(mask);
  // Rows can be padded, so step by the stride and not by w.
  const int stride = cairo_image_surface_get_stride(mask);
  const uint32_t color = PixelFromColorRef(d.st.textColor) & 0xFFFFFF;
  // An empty Rgn stands for "no further limit"; the targets then keep their own clips.
  Rgn limit = clip ? RectRgn(*clip) : Rgn();
  ForEachTarget(d, [&](Target& t) {
    // Owns the region that narrowed.clip points to, so it must live until BlendCoverage returns.
    // The target is copied first, which leaves the clip of t itself as it was.
    Rgn both;
    Target narrowed = t;
    if (limit) {
      both = CopyRgn(t.clip);
      cairo_region_intersect(both.get(), limit.get());
      narrowed.clip = both.get();
    }
    BlendCoverage(narrowed, data, w, h, stride, box.left, box.top, color);
  });
  // Only now, after the last target: data points into this surface.
  cairo_surface_destroy(mask);
}

// Fills a device rectangle with the DC's background colour on each target. The corners may come in
// either order, and a null clip leaves the rectangle whole.
void FillBack(DcObj& d, const RECT& deviceRect, const RECT* clip) {
  Rgn area = RectRgn(Normalized(deviceRect));
  if (clip) cairo_region_intersect(area.get(), RectRgn(*clip).get());
  const Fill back = SolidFill(PixelFromColorRef(d.st.bkColor) & 0xFFFFFF);
  ForEachTarget(d, [&](Target& t) { FillRegion(t, area.get(), back, R2_COPYPEN); });
}

// Shared by the wide and ANSI calls. The order matters: the opaque rectangle goes down first, then
// the text's own background, then the glyphs, or a later fill would cover earlier drawing. Returns
// FALSE for a bad DC or when no font can be had.
BOOL ExtTextOutCore(HDC dc, int x, int y, UINT options, const RECT* rect, const std::u32string& text,
                    const INT* advances) {
  auto d = LookupDc(dc);
  if (!d) return FALSE;
  auto f = FontOf(*d);
  if (!f) return FALSE;
  const LOGFONTW& lf = LogFontOf(*d);
  RECT clipRect;
  const RECT* clip = nullptr;
  // The rectangle comes in logical units. clipRect is declared outside this block because clip
  // points to it until DrawRun is done.
  if (rect) {
    clipRect = Normalized(ToDevice(*d, *rect));
    // Done before the text is looked at, so an ETO_OPAQUE call with empty text still fills the
    // rectangle.
    if (options & ETO_OPAQUE) FillBack(*d, clipRect, nullptr);
    if (options & ETO_CLIPPED) clip = &clipRect;
  }
  std::vector<double> pos;
  // The caller's advances replace the font's and become running positions: {10, 8, 12} gives 0,
  // 10, 18, 30. There must be one advance for each character of text.
  if (advances) {
    pos.resize(text.size() + 1);
    double at = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      pos[i] = at;
      at += advances[i];
    }
    pos[text.size()] = at;
  } else {
    pos = Positions(*f, text);
  }
  const int width = static_cast<int>(pos.back());
  const UINT align = d->st.textAlign;
  // With TA_UPDATECP the x and y arguments are ignored and the DC's current position is the start.
  POINT origin = (align & TA_UPDATECP) ? d->st.position : POINT{x, y};
  int left = origin.x;
  // TA_CENTER (6) contains the bit of TA_RIGHT (2), so it must be compared whole and tested first;
  // otherwise centred text would be taken for right-aligned.
  if ((align & TA_CENTER) == TA_CENTER) {
    left -= width / 2;
  } else if (align & TA_RIGHT) {
    left -= width;
  }
  int baseline = origin.y;
  // TA_BASELINE (24) contains the bit of TA_BOTTOM (8), hence the same order of tests. Its branch
  // is empty because y already is the baseline.
  if ((align & TA_BASELINE) == TA_BASELINE) {
  } else if (align & TA_BOTTOM) {
    // y is the bottom edge of the text cell here: with y = 50 and a descent of 4 the baseline is
    // 46. In the branch below y is the top edge and the ascent is added.
    baseline -= static_cast<int>(f->descent);
  } else {
    baseline += static_cast<int>(f->ascent);
  }
  if (align & TA_UPDATECP) {
    // Left-aligned text moves the position right by its width, right-aligned text moves it left,
    // and centred text leaves it. The vertical position stays.
    if ((align & TA_CENTER) != TA_CENTER) d->st.position.x += (align & TA_RIGHT) ? -width : width;
  }
  const POINT dev = ToDevice(*d, left, baseline);
  // The background cell covers the text's width from ascent to descent. It is left out when
  // ETO_OPAQUE is set or there is no text.
  if (d->st.bkMode == OPAQUE && !(options & ETO_OPAQUE) && !text.empty()) {
    FillBack(*d, {dev.x, dev.y - static_cast<int>(f->ascent), dev.x + width, dev.y + static_cast<int>(f->descent)},
             clip);
  }
  DrawRun(*d, *f, lf, text, pos, dev.x, dev.y, clip);
  return TRUE;
}

// ---- DrawText --------------------------------------------------------------------------------

struct Line {
  std::u32string text;
  // Indices into text, so they have to be shifted or dropped whenever text is cut.
  std::vector<size_t> underlined;  // prefix characters
  // Measured in pixels with tabs expanded; to be set again after each change of text.
  double width = 0;
};

// Widths with tabs expanded to the next stop.
std::vector<double> LinePositions(RealFont& f, const std::u32string& text, int tabWidth) {
  // One entry per character plus the end of the line, so even an empty text gives one entry and
  // back() is valid.
  std::vector<double> x(text.size() + 1);
  double at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    x[i] = at;
    // Moves to the next stop, even from a position already on one: with tabWidth 56, 40 goes to 56
    // and 56 goes to 112. With tabWidth 0 a tab takes its glyph's advance like other characters.
    if (text[i] == U'\t' && tabWidth > 0) {
      at = (std::floor(at / tabWidth) + 1) * tabWidth;
    } else {
      at += f.Glyph(text[i]).advance;
    }
  }
  x[text.size()] = at;
  return x;
}

// Measures the whole text anew on each call, so a loop that calls this for one character less each
// time grows with the square of the length.
double WidthOf(RealFont& f, const std::u32string& text, int tabWidth) {
  return LinePositions(f, text, tabWidth).back();
}

// Removes "&" prefixes: "&&" is "&", "&x" is x underlined.
std::u32string StripPrefixes(const std::u32string& text, std::vector<size_t>* underlined) {
  // For example "S&ave && exit" becomes "Save & exit" with the underlined index 1.
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'&') {
      if (i + 1 < text.size() && text[i + 1] == U'&') {
        out.push_back(U'&');
        // Steps over the second "&", which would otherwise be read as the start of a new prefix.
        ++i;
        continue;
      }
      // out.size() is the place the next character will take in the result, which is the index the
      // drawing needs. A lone "&" at the end is dropped and underlines nothing.
      if (i + 1 < text.size()) underlined->push_back(out.size());
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Line ends need no test here, since DrawTextCore has taken them out before it wraps.
bool IsSpace(char32_t c) {
  return c == U' ' || c == U'\t';
}

// Greedy word wrapping: breaks after blanks (which the break eats); a word wider than the line
// is broken between characters.
std::vector<Line> Wrap(RealFont& f, const Line& paragraph, double width, int tabWidth) {
  std::vector<Line> lines;
  const std::u32string& t = paragraph.text;
  size_t start = 0;
  // The body runs at least once, so an empty paragraph gives one empty line and keeps its height.
  while (true) {
    // Measured again from the start of each line, because tab stops count from the line's own left
    // edge.
    const std::vector<double> x = LinePositions(f, t.substr(start), tabWidth);
    size_t end = t.size();
    if (x.back() > width) {
      // The last break (after blanks) that keeps the line within the width.
      size_t fit = start;
      while (fit < t.size() && x[fit - start + 1] <= width) ++fit;
      // fit is the first character that goes past the width. In "hello world" with room for "hello
      // wor", fit is 9 and cut steps back to 6, just after the blank.
      size_t cut = fit;
      while (cut > start && !IsSpace(t[cut]) && !IsSpace(t[cut - 1])) --cut;
      // Taking at least one character keeps the loop moving even when the width is 0 and nothing
      // fits.
      if (cut == start) cut = std::max(fit, start + 1);  // one long word: break inside it
      end = cut;
    }
    // Blanks before a break are neither drawn nor measured. On the last line of a paragraph they
    // stay and count towards its width.
    size_t visibleEnd = end;
    while (visibleEnd > start && IsSpace(t[visibleEnd - 1]) && end < t.size()) --visibleEnd;
    Line line;
    line.text = t.substr(start, visibleEnd - start);
    // Hands this line the prefix marks that fall inside it, counted from its own start: with start
    // 6, index 8 becomes 2.
    for (size_t u : paragraph.underlined)
      if (u >= start && u < visibleEnd) line.underlined.push_back(u - start);
    line.width = WidthOf(f, line.text, tabWidth);
    lines.push_back(std::move(line));
    if (end >= t.size()) break;
    start = end;
    while (start < t.size() && IsSpace(t[start])) ++start;
    // When nothing but blanks were left after the break, no further empty line is added.
    if (start >= t.size()) break;
  }
  return lines;
}

// Shortens a line to the width with "..." at the end, before the last word that fits, or in
// the middle of a path (keeping the part after the last backslash).
void Ellipsize(RealFont& f, Line* line, double width, UINT format, int tabWidth) {
  // Expects line->width to match line->text already; a line that fits is left untouched.
  if (line->width <= width) return;
  const std::u32string dots = U"...";
  // A reference, not a copy: once the path branch has changed line->text, the code after it works
  // on the shortened path.
  const std::u32string& t = line->text;
  if (format & DT_PATH_ELLIPSIS) {
    const size_t slash = t.find_last_of(U"\\/");
    // A separator at index 0 has nothing before it to shorten. Slashes count as well as
    // backslashes.
    if (slash != std::u32string::npos && slash > 0) {
      const std::u32string tail = t.substr(slash);
      // Takes characters away from just before the last separator, so "C:\folder\a.txt" can become
      // "C:\fo...\a.txt". At 0 just the dots and the tail are left.
      size_t keep = slash;
      while (keep > 0 && WidthOf(f, t.substr(0, keep) + dots + tail, tabWidth) > width) --keep;
      line->text = t.substr(0, keep) + dots + tail;
      line->width = WidthOf(f, line->text, tabWidth);
      // If even the dots and the tail are too wide, go on and cut that text at its end.
      if (line->width <= width) return;
    }
  }
  // Drops characters from the end until the rest and the dots fit. At 0 the dots stand alone, even
  // if they are wider than the line.
  size_t keep = t.size();
  while (keep > 0 && WidthOf(f, t.substr(0, keep) + dots, tabWidth) > width) --keep;
  if (format & DT_WORD_ELLIPSIS) {
    // Steps back to the blank before the word that was cut. In "open the file" with keep = 10 it
    // stops at 8, which gives "open the...". Without a blank the cut between characters stays.
    size_t word = keep;
    while (word > 0 && !IsSpace(t[word])) --word;
    if (word > 0) keep = word;
    while (keep > 0 && IsSpace(t[keep - 1])) --keep;
  }
  line->text = t.substr(0, keep) + dots;
  // Marks past the cut would underline the dots or lie outside the text, so they are dropped.
  std::vector<size_t> kept;
  for (size_t u : line->underlined)
    if (u < keep) kept.push_back(u);
  line->underlined = kept;
  line->width = WidthOf(f, line->text, tabWidth);
}

// Works in stages: split into paragraphs, strip prefixes, wrap, shorten, then measure or draw.
// Returns the text's height, or 0 on failure. modified may be null; otherwise it receives
// shortened text for the caller to write back.
int DrawTextCore(HDC dc, std::u32string text, LPRECT rect, UINT format, LPDRAWTEXTPARAMS params,
                 std::u32string* modified) {
  auto d = LookupDc(dc);
  if (!d || !rect) {
    if (d) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto f = FontOf(*d);
  if (!f) return 0;
  const LOGFONTW& lf = LogFontOf(*d);
  int tabChars = 8;
  // With DT_TABSTOP, bits 8 to 15 are a number and not flags, so they are read and then cleared. A
  // tab length of 4 is 0x400, which would otherwise be taken for DT_CALCRECT.
  if (format & DT_TABSTOP) {
    tabChars = static_cast<int>((format >> 8) & 0xFF);
    format &= ~0xFF00u;
  }
  // A positive length in params wins over the one packed into format.
  if (params && params->iTabLength > 0) tabChars = params->iTabLength;
  // 0 turns tab expansion off in LinePositions. With an average width of 7 and 8 characters, stops
  // lie 56 pixels apart.
  const int tabWidth = (format & DT_EXPANDTABS) ? tabChars * static_cast<int>(f->AveCharWidth()) : 0;
  const int leftMargin = params ? params->iLeftMargin : 0, rightMargin = params ? params->iRightMargin : 0;
  const int lineHeight = static_cast<int>(f->ascent + f->descent) +
                         ((format & DT_EXTERNALLEADING) ? static_cast<int>(f->externalLeading) : 0);
  if (params) params->uiLengthDrawn = static_cast<UINT>(text.size());
  // Empty text draws nothing but still returns one line height. When measuring, the rectangle
  // shrinks to no width, and to no height unless it is a single line.
  if (text.empty()) {
    if (format & DT_CALCRECT) {
      rect->right = rect->left;
      rect->bottom = (format & DT_SINGLELINE) ? rect->top + lineHeight : rect->top;
    }
    return lineHeight;
  }
  const double width = rect->right - rect->left - leftMargin - rightMargin;
  // Paragraphs, prefixes, wrapping and ellipses.
  std::vector<Line> paragraphs;
  // Line ends are dropped here and not turned into blanks: "a\r\nb" becomes "ab".
  if (format & DT_SINGLELINE) {
    std::u32string one;
    for (char32_t c : text)
      if (c != U'\r' && c != U'\n') one.push_back(c);
    paragraphs.push_back({one, {}, 0});
  } else {
    size_t start = 0;
    // Runs one step past the end so that the last paragraph is stored too. Text that ends in a
    // line end therefore gives a last, empty paragraph: "a\n" is "a" and "".
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == U'\n' || text[i] == U'\r') {
        paragraphs.push_back({text.substr(start, i - start), {}, 0});
        // A CR LF pair is one line end; without this step it would give an extra empty paragraph.
        if (i < text.size() && text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        start = i + 1;
      }
    }
  }
  std::vector<Line> lines;
  const bool ellipsis = format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS);
  for (Line& p : paragraphs) {
    // Has to come before measuring and wrapping, as the removed "&" takes no room and the marks
    // are indices into the stripped text.
    if (!(format & DT_NOPREFIX)) p.text = StripPrefixes(p.text, &p.underlined);
    // The "&" signs are gone already; DT_HIDEPREFIX only takes away the underlines.
    if (format & DT_HIDEPREFIX) p.underlined.clear();
    p.width = WidthOf(*f, p.text, tabWidth);
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
      // Margins can make the width negative, so it is raised to 0; Wrap then puts one character on
      // each line.
      for (Line& l : Wrap(*f, p, std::max(0.0, width), tabWidth)) lines.push_back(std::move(l));
    } else {
      lines.push_back(p);
    }
  }
  // Done after wrapping, so that each line is shortened on its own.
  if (ellipsis) {
    for (Line& l : lines) {
      const std::u32string before = l.text;
      Ellipsize(*f, &l, width, format, tabWidth);
      if (modified && l.text != before && modified->empty()) *modified = l.text;
    }
  }
  double widest = 0;
  for (const Line& l : lines) widest = std::max(widest, l.width);
  const int total = lineHeight * static_cast<int>(lines.size());
  // Measuring ends here with nothing drawn. The left and top edges stay; the width is rounded up
  // so that a partly used last pixel counts.
  if (format & DT_CALCRECT) {
    // The rectangle takes the widest line's width, wider or narrower.
    rect->right = rect->left + static_cast<LONG>(std::ceil(widest)) + leftMargin + rightMargin;
    rect->bottom = rect->top + total;
    return total;
  }
  // Drawing.
  const RECT clipDevice = Normalized(ToDevice(*d, *rect));
  const RECT* clip = (format & DT_NOCLIP) ? nullptr : &clipDevice;
  int y = rect->top;
  int result = total;
  // Vertical alignment holds for single lines alone. result is then the distance from the
  // rectangle's top to the text's bottom: height 40 and line height 16 give y = 12 and a result of
  // 28 when centred.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) {
      y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
      result = y - rect->top + lineHeight;
    } else if (format & DT_BOTTOM) {
      y = rect->bottom - lineHeight;
      result = y - rect->top + lineHeight;
    }
  }
  for (const Line& l : lines) {
    // An edit control shows no partly visible last line; the first line is drawn even if it does
    // not fit.
    if ((format & DT_EDITCONTROL) && y + lineHeight > rect->bottom && y != rect->top) break;
    int x = rect->left + leftMargin;
    const int lw = static_cast<int>(std::ceil(l.width));
    if (format & DT_CENTER) {
      // floor rounds down below zero as well: a width of 10 and a line of 15 give -3, so a line
      // that is too wide hangs over on both sides.
      x = rect->left + leftMargin + static_cast<int>(std::floor((width - lw) / 2));
    } else if (format & DT_RIGHT) {
      x = rect->right - rightMargin - lw;
    }
    const POINT dev = ToDevice(*d, x, y + static_cast<int>(f->ascent));
    if (d->st.bkMode == OPAQUE && !(format & DT_PREFIXONLY))
      FillBack(*d, {dev.x, dev.y - static_cast<int>(f->ascent), dev.x + lw, dev.y + static_cast<int>(f->descent)},
               clip);
    // Uses the same tabWidth as the measuring above; another value would move the glyphs away from
    // the width used to align them.
    DrawRun(*d, *f, lf, l.text, LinePositions(*f, l.text, tabWidth), dev.x, dev.y, clip, l.underlined,
            !(format & DT_PREFIXONLY));
    y += lineHeight;
  }
  return result;
}

// The two structures have the same layout up to the face name, so that part is copied as bytes and
// the name alone is converted.
LOGFONTW WideLogFont(const LOGFONTA& a) {
  LOGFONTW w{};
  std::memcpy(&w, &a, offsetof(LOGFONTA, lfFaceName));
  MultiByteToWideChar(CP_ACP, 0, a.lfFaceName, -1, w.lfFaceName, LF_FACESIZE);
  // The conversion leaves no terminator when it fills the buffer or fails, so one is set here.
  w.lfFaceName[LF_FACESIZE - 1] = 0;
  return w;
}

}  // namespace

}  // namespace platform::gdi

using namespace platform::gdi;

// Rotation is refused because text is placed along a horizontal line throughout. The LOGFONTW is
// copied, so the caller's structure is not needed after the call.
HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (font->lfEscapement != 0 || font->lfOrientation != 0) {
    LogUnsupported("rotated fonts (lfEscapement, lfOrientation)");
    return nullptr;
  }
  auto f = std::make_shared<FontObj>();
  f->lf = *font;
  // Ends the name even if the caller filled all of the array, since later readers run up to the
  // terminator.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(AddObject(f));
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const LOGFONTW w = WideLogFont(*font);
  return CreateFontIndirectW(&w);
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face) {
  // The values stand in the order of LOGFONTW's members. The DWORD arguments keep their low byte.
  LOGFONTW lf{height,
              width,
              escapement,
              orientation,
              weight,
              static_cast<BYTE>(italic),
              static_cast<BYTE>(underline),
              static_cast<BYTE>(strikeOut),
              static_cast<BYTE>(charSet),
              static_cast<BYTE>(outPrecision),
              static_cast<BYTE>(clipPrecision),
              static_cast<BYTE>(quality),
              static_cast<BYTE>(pitchAndFamily),
              {}};
  // Stops one short of the array's size, so the zero from the initializer ends the name. A null
  // face leaves the name empty.
  for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face) {
  // The name is converted into a buffer of the size LOGFONTW holds, and CreateFontW does the rest.
  WCHAR wide[LF_FACESIZE] = {0};
  if (face) MultiByteToWideChar(CP_ACP, 0, face, -1, wide, LF_FACESIZE);
  wide[LF_FACESIZE - 1] = 0;
  return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                     outPrecision, clipPrecision, quality, pitchAndFamily, wide);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  auto d = LookupDc(dc);
  if (!d || !metrics) return FALSE;
  auto f = FontOf(*d);
  if (!f) return FALSE;
  *metrics = MetricsOf(*f, LogFontOf(*d));
  return TRUE;
}

// Gets the wide metrics and narrows them. The members before tmFirstChar have the same layout in
// both structures and are copied in one piece.
BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics) {
  TEXTMETRICW w;
  if (!metrics || !GetTextMetricsW(dc, &w)) return FALSE;
  std::memcpy(metrics, &w, offsetof(TEXTMETRICA, tmFirstChar));
  // Character members are one byte wide here, so wide values such as 0xFFFC do not fit and byte
  // values are set instead.
  metrics->tmFirstChar = 0x1E;
  metrics->tmLastChar = 0xFF;
  metrics->tmDefaultChar = 0x1F;
  metrics->tmBreakChar = 0x20;
  // The narrower character members shift the offsets from here on, so the rest is copied member by
  // member.
  metrics->tmItalic = w.tmItalic;
  metrics->tmUnderlined = w.tmUnderlined;
  metrics->tmStruckOut = w.tmStruckOut;
  metrics->tmPitchAndFamily = w.tmPitchAndFamily;
  metrics->tmCharSet = w.tmCharSet;
  return TRUE;
}

// Gives the name that was asked for in the LOGFONTW, not that of the font realized for it. For
// "Arial" a null face returns 6, the size with terminator, while a count of 4 copies "Ari" and
// returns 3.
int GetTextFaceA(HDC dc, int count, LPSTR face) {
  auto d = LookupDc(dc);
  if (!d) return 0;
  // Leaves two bytes per character for double-byte code pages.
  char name[LF_FACESIZE * 2] = {0};
  WideCharToMultiByte(CP_ACP, 0, LogFontOf(*d).lfFaceName, -1, name, sizeof name, nullptr, nullptr);
  const int n = static_cast<int>(std::strlen(name));
  if (!face) return n + 1;
  if (count <= 0) return 0;
  const int copied = std::min(n, count - 1);
  std::memcpy(face, name, static_cast<size_t>(copied));
  face[copied] = 0;
  return copied;
}

namespace {

// size covers the whole text, whatever maxExtent is. fit and extents may be null.
BOOL ExtentCore(HDC dc, const std::u32string& text, int maxExtent, LPINT fit, LPINT extents, LPSIZE size) {
  auto d = LookupDc(dc);
  if (!d || !size) {
    if (d) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto f = FontOf(*d);
  if (!f) return FALSE;
  const std::vector<double> pos = Positions(*f, text);
  size->cx = static_cast<LONG>(pos.back());
  size->cy = static_cast<LONG>(f->ascent + f->descent);
  int fits = static_cast<int>(text.size());
  // Counts the characters whose right edge is within maxExtent: advances of 10, 10, 10 and a limit
  // of 25 give 2. Without fit the limit is not applied.
  if (fit) {
    fits = 0;
    while (fits < static_cast<int>(text.size()) && pos[static_cast<size_t>(fits) + 1] <= maxExtent) ++fits;
    *fit = fits;
  }
  // Each entry is the right edge of a character measured from the start. Just the first fits
  // entries are written.
  if (extents)
    for (int i = 0; i < fits; ++i) extents[i] = static_cast<int>(pos[static_cast<size_t>(i) + 1]);
  return TRUE;
}

}  // namespace

// The length is explicit: -1 is refused and does not mean "up to the terminator". The limit of 0
// has no effect since fit is null.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, LPSIZE size) {
  if (length < 0 || (!text && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtentCore(dc, ToUtf32(text, static_cast<size_t>(length)), 0, nullptr, nullptr, size);
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size) {
  if (length < 0 || (!text && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtentCore(dc, FromAnsi(text, static_cast<size_t>(length)), 0, nullptr, nullptr, size);
}

BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int length, int maxExtent, LPINT fit, LPINT extents, LPSIZE size) {
  if (length < 0 || (!text && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtentCore(dc, ToUtf32(text, static_cast<size_t>(length)), maxExtent, fit, extents, size);
}

BOOL GetTextExtentExPointA(HDC dc, LPCSTR text, int length, int maxExtent, LPINT fit, LPINT extents, LPSIZE size) {
  if (length < 0 || (!text && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One character per byte: the extents line up with the ANSI text.
  return ExtentCore(dc, FromAnsi(text, static_cast<size_t>(length)), maxExtent, fit, extents, size);
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length, const INT* advances) {
  // Glyph numbers and paired advances would be misread as characters and single advances, so such
  // calls fail before anything is drawn.
  if (options & (ETO_GLYPH_INDEX | ETO_PDY)) {
    LogUnsupported("ExtTextOut with ETO_GLYPH_INDEX or ETO_PDY");
    return FALSE;
  }
  // A null text is allowed, so that ETO_OPAQUE can fill the rectangle alone.
  if (!text) length = 0;
  // Advances follow the characters; a surrogate pair is one character with the first advance.
  return ExtTextOutCore(dc, x, y, options, rect, ToUtf32(text, length), advances);
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length, const INT* advances) {
  if (options & (ETO_GLYPH_INDEX | ETO_PDY)) {
    LogUnsupported("ExtTextOut with ETO_GLYPH_INDEX or ETO_PDY");
    return FALSE;
  }
  if (!text) length = 0;
  return ExtTextOutCore(dc, x, y, options, rect, FromAnsi(text, length), advances);
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length) {
  // Tested before the cast, which would turn -1 into a huge UINT.
  if (length < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
  if (length < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

namespace {

// Characters from 0x10000 up become a surrogate pair. For 0x1F600 the rest is 0xF600, which gives
// 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
std::u16string FromUtf32(const std::u32string& text) {
  std::u16string out;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace

int DrawTextExW(HDC dc, LPWSTR text, int length, LPRECT rect, UINT format, LPDRAWTEXTPARAMS params) {
  // Null text passes with length 0 alone; with -1 there would be no terminator to look for.
  if (!text && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (params && params->cbSize != sizeof(DRAWTEXTPARAMS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length means the text ends at its terminator. The resolved length also limits the
  // write-back below.
  if (length < 0) length = text ? static_cast<int>(wcslen(text)) : 0;
  std::u32string modified;
  // Without DT_MODIFYSTRING no place for changed text is given, modified stays empty and the
  // caller's buffer is not written.
  const int result = DrawTextCore(dc, ToUtf32(text, static_cast<size_t>(length)), rect, format, params,
                                  (format & DT_MODIFYSTRING) ? &modified : nullptr);
  if (!modified.empty()) {
    // The buffer has room for the text and four more characters.
    const std::u16string out = FromUtf32(modified);
    // Up to three characters past the old length and the terminator make up the four extra ones: a
    // text of 10 ends with its zero at index 13 at the latest.
    const size_t n = std::min(out.size(), static_cast<size_t>(length) + 3);
    std::memcpy(text, out.data(), n * sizeof(WCHAR));
    text[n] = 0;
  }
  return result;
}

int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format) {
  // The cast does no harm to constant text unless DT_MODIFYSTRING is set; with that flag the
  // caller must pass a writable buffer with the extra room.
  return DrawTextExW(dc, const_cast<LPWSTR>(text), length, rect, format, nullptr);
}

int DrawTextExA(HDC dc, LPSTR text, int length, LPRECT rect, UINT format, LPDRAWTEXTPARAMS params) {
  if (!text && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (params && params->cbSize != sizeof(DRAWTEXTPARAMS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (length < 0) length = text ? static_cast<int>(std::strlen(text)) : 0;
  std::u32string modified;
  const int result = DrawTextCore(dc, FromAnsi(text, static_cast<size_t>(length)), rect, format, params,
                                  (format & DT_MODIFYSTRING) ? &modified : nullptr);
  if (!modified.empty()) {
    // The shortened text goes from UTF-32 through UTF-16 to the ANSI code page, with the same
    // limit of length + 3, counted in bytes here.
    const std::u16string wide = FromUtf32(modified);
    std::string narrow(wide.size() * 2 + 1, '\0');
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                                      static_cast<int>(narrow.size()), nullptr, nullptr);
    const size_t copied = std::min(static_cast<size_t>(std::max(n, 0)), static_cast<size_t>(length) + 3);
    std::memcpy(text, narrow.data(), copied);
    text[copied] = 0;
  }
  return result;
}

int DrawTextA(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format) {
  // As on the platform, DT_MODIFYSTRING writes into the text despite its type.
  return DrawTextExA(dc, const_cast<LPSTR>(text), length, rect, format, nullptr);
}
