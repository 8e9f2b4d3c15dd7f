// Pixel access in every DIB layout and the painting operations every GDI call ends in: fills
// with binary raster operations, ternary raster operations with a source, and coverage blending
// for text. 32-bit BGRA rows are changed in place; other layouts go through a BGRA span.
#include <algorithm>
#include <cstring>

#include "gdi_internal.h"

namespace platform::gdi {

namespace {

// Converts rows of bitmap pixels between their stored layout and BGRA values, and paints on those
// values with fills, raster operations and coverage blending. Painting goes through ForEachSpan,
// which cuts the area to the target's clip, hands each row piece to a callback and then reports
// the changed rectangle to the canvas. Rows that cannot be changed in place are converted by
// ReadSpan before the callback and by WriteSpan after it, using the channel masks or colour table
// in Pixels. FillOfBrush settles the DC's colours and the pattern cells beforehand, so FillRegion
// and RopRegion only look cells up by position.
struct Channel {
  int shift = 0;
  int bits = 0;
};

// Skips the zeros below the mask, then counts the run of ones: 0x03E0 gives shift 5 and bits 5.
// Only the lowest unbroken run counts.
Channel ChannelOf(DWORD mask) {
  Channel c;
  // A zero mask has no set bit to stop the first loop, so it must leave here with zero bits.
  if (!mask) return c;
  while (!(mask & 1)) {
    mask >>= 1;
    ++c.shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++c.bits;
  }
  return c;
}

// The value of a channel's bits taken from a pixel; a mask may cover all 32 bits of it.
uint32_t ChannelValue(uint32_t pixel, const Channel& c) {
  // Shifting a 32-bit one by 32 is undefined, so a full-width mask gets its value directly.
  const uint32_t low = c.bits >= 32 ? ~0u : (1u << c.bits) - 1;
  return (pixel >> c.shift) & low;
}

// Scales a channel to 0..255 with rounding, so that full scale stays full scale: in 5 bits, 31
// gives 255 and 16 gives (4080 + 15) / 31 = 132. Channels wider than 8 bits keep their top 8.
uint32_t Expand(uint32_t value, int bits) {
  if (bits >= 8) return value >> (bits - 8);
  // A missing channel reads as 0; without this, max would be 0 and the division below would fail.
  if (bits <= 0) return 0;
  const uint32_t max = (1u << bits) - 1;
  return (value * 255 + max / 2) / max;
}

// The way back from Expand, also rounded: 132 in 5 bits gives (4092 + 127) / 255 = 16, the value
// it came from. With zero bits the result is 127 / 255 = 0, so a missing channel adds nothing to
// the pixel.
uint32_t Reduce(uint32_t value8, int bits) {
  if (bits >= 8) return value8 << (bits - 8);
  const uint32_t max = (1u << bits) - 1;
  return (value8 * max + 127) / 255;
}

void Masks(const Pixels& px, Channel* r, Channel* g, Channel* b) {
  DWORD rm = px.masks[0], gm = px.masks[1], bm = px.masks[2];
  // The default layout (5-5-5 for 16 bits, 8-8-8 otherwise) applies only when the three masks are
  // all zero. One zero mask among others is kept and gives a channel of zero bits.
  if (!rm && !gm && !bm) {
    if (px.bpp == 16) {
      rm = 0x7C00;
      gm = 0x03E0;
      bm = 0x001F;
    } else {
      rm = 0xFF0000;
      gm = 0x00FF00;
      bm = 0x0000FF;
    }
  }
  *r = ChannelOf(rm);
  *g = ChannelOf(gm);
  *b = ChannelOf(bm);
}

uint32_t TableColor(const Pixels& px, uint32_t index) {
  // Pixel data may hold indexes beyond a short colour table; these read as black instead of
  // running past its end.
  if (static_cast<int>(index) >= px.colorCount || !px.colors) return 0;
  const RGBQUAD& q = px.colors[index];
  return q.rgbBlue | (q.rgbGreen << 8) | (static_cast<uint32_t>(q.rgbRed) << 16);
}

// The nearest colour table entry (exact matches first).
uint32_t NearestIndex(const Pixels& px, uint32_t color) {
  const int r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
  uint32_t best = 0;
  // Larger than the greatest possible distance, 3 * 255 * 255 = 195075, so the first entry is
  // taken at once. An empty table leaves index 0.
  int bestDistance = 1 << 30;
  for (int i = 0; i < px.colorCount; ++i) {
    const RGBQUAD& q = px.colors[i];
    const int dr = q.rgbRed - r, dg = q.rgbGreen - g, db = q.rgbBlue - b;
    const int d = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the lowest index when two entries are equally near.
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<uint32_t>(i);
      if (d == 0) break;
    }
  }
  return best;
}

// The mode less one is a truth table with one bit for each pairing of pen and destination bits.
// R2_XORPEN is 7, so code 6 selects ~p & d and p & ~d, which together are p ^ d. The result covers
// all 32 bits; clearing alpha is left to the caller.
inline uint32_t Rop2(int rop2, uint32_t p, uint32_t d) {
  const int code = rop2 - 1;
  uint32_t r = 0;
  if (code & 1) r |= ~p & ~d;
  if (code & 2) r |= ~p & d;
  if (code & 4) r |= p & ~d;
  if (code & 8) r |= p & d;
  return r;
}

// Bit i of the code says whether the result is 1 when pattern, source and destination bits spell
// i, with the pattern as the high bit. For 0x88, bits 3 and 7 are set: both need s and d and
// between them accept either p, leaving s & d.
inline uint32_t Rop3(BYTE rop, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(rop & (1 << i))) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}

// Calls `change` with each span of the area that lies in the target's clip, as BGRA values it
// may change (the canvas row itself for 32-bit pixels, else a converted copy written back).
template <class F>
void ForEachSpan(Target& t, const cairo_region_t* area, F&& change) {
  // The clip is applied to a copy because the same area may be painted on several targets. A null
  // area becomes an empty region and paints nothing.
  Rgn r = CopyRgn(area);
  cairo_region_intersect(r.get(), t.clip);
  const Pixels& px = t.px;
  const bool direct = px.Is32();
  std::vector<uint32_t> span;
  const int n = cairo_region_num_rectangles(r.get());
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t rc;
    cairo_region_get_rectangle(r.get(), i, &rc);
    // Region coordinates become pixel positions here. The callback still gets the region's own x
    // and y, which keeps patterns, sources and masks aligned whatever the target's origin is.
    const int cx = rc.x + t.origin.x;
    for (int y = rc.y; y < rc.y + rc.height; ++y) {
      const int cy = y + t.origin.y;
      if (direct) {
        change(rc.x, y, rc.width, reinterpret_cast<uint32_t*>(px.Row(cy)) + cx);
        continue;
      }
      span.resize(static_cast<size_t>(rc.width));
      // The old pixels are read even for plain fills, since the callback may combine with them or
      // leave some untouched, and the whole span is written back.
      ReadSpan(px, cx, cy, rc.width, span.data());
      change(rc.x, y, rc.width, span.data());
      WriteSpan(px, cx, cy, rc.width, span.data());
    }
    // Passed without the origin, which NoteChange adds itself.
    NoteChange(t, {rc.x, rc.y, rc.x + rc.width, rc.y + rc.height});
  }
}

}  // namespace

// Converts `count` pixels starting at pixel x. Nothing is clipped here, so the caller must keep
// the span inside the row. Alpha survives only in the directly copied 32-bit layout; the other
// layouts yield alpha 0, and an unknown depth yields zeros.
void ReadSpan(const Pixels& px, int x, int y, int count, uint32_t* out) {
  const BYTE* row = px.Row(y);
  switch (px.bpp) {
    case 32:
      if (px.Is32()) {
        std::memcpy(out, row + x * 4, static_cast<size_t>(count) * 4);
      } else {
        Channel r, g, b;
        Masks(px, &r, &g, &b);
        for (int i = 0; i < count; ++i) {
          uint32_t v;
          std::memcpy(&v, row + (x + i) * 4, 4);
          out[i] = Expand(ChannelValue(v, b), b.bits) | Expand(ChannelValue(v, g), g.bits) << 8 |
                   Expand(ChannelValue(v, r), r.bits) << 16;
        }
      }
      return;
    case 24:
      for (int i = 0; i < count; ++i) {
        const BYTE* p = row + (x + i) * 3;
        out[i] = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
      }
      return;
    case 16: {
      Channel r, g, b;
      Masks(px, &r, &g, &b);
      for (int i = 0; i < count; ++i) {
        // Built from two bytes, low byte first, so neither the host's byte order nor alignment
        // matters.
        const uint32_t v = row[(x + i) * 2] | (row[(x + i) * 2 + 1] << 8);
        out[i] = Expand(ChannelValue(v, b), b.bits) | Expand(ChannelValue(v, g), g.bits) << 8 |
                 Expand(ChannelValue(v, r), r.bits) << 16;
      }
      return;
    }
    case 8:
      for (int i = 0; i < count; ++i) out[i] = TableColor(px, row[x + i]);
      return;
    case 4:
      for (int i = 0; i < count; ++i) {
        const int xi = x + i;
        // The left pixel of a pair sits in the high four bits: even x shifts by 4, odd x by 0.
        out[i] = TableColor(px, (row[xi >> 1] >> ((xi & 1) ? 0 : 4)) & 0xF);
      }
      return;
    case 1:
      for (int i = 0; i < count; ++i) {
        const int xi = x + i;
        // The leftmost pixel is the top bit of its byte: x = 10 is in byte 1, shifted down by 7 -
        // 2 = 5.
        out[i] = TableColor(px, (row[xi >> 3] >> (7 - (xi & 7))) & 1);
      }
      return;
    default:
      std::memset(out, 0, static_cast<size_t>(count) * 4);
  }
}

// The reverse of ReadSpan, with the same demand that the span lies inside the row. Outside the
// directly copied layout alpha is dropped, and colours are rounded to the channel width or matched
// to the colour table. An unknown depth writes nothing.
void WriteSpan(const Pixels& px, int x, int y, int count, const uint32_t* in) {
  BYTE* row = px.Row(y);
  switch (px.bpp) {
    case 32:
      if (px.Is32()) {
        std::memcpy(row + x * 4, in, static_cast<size_t>(count) * 4);
      } else {
        Channel r, g, b;
        Masks(px, &r, &g, &b);
        for (int i = 0; i < count; ++i) {
          const uint32_t c = in[i];
          const uint32_t v = Reduce(c & 0xFF, b.bits) << b.shift | Reduce((c >> 8) & 0xFF, g.bits) << g.shift |
                             Reduce((c >> 16) & 0xFF, r.bits) << r.shift;
          std::memcpy(row + (x + i) * 4, &v, 4);
        }
      }
      return;
    case 24:
      for (int i = 0; i < count; ++i) {
        BYTE* p = row + (x + i) * 3;
        p[0] = static_cast<BYTE>(in[i]);
        p[1] = static_cast<BYTE>(in[i] >> 8);
        p[2] = static_cast<BYTE>(in[i] >> 16);
      }
      return;
    case 16: {
      Channel r, g, b;
      Masks(px, &r, &g, &b);
      for (int i = 0; i < count; ++i) {
        const uint32_t c = in[i];
        const uint32_t v = Reduce(c & 0xFF, b.bits) << b.shift | Reduce((c >> 8) & 0xFF, g.bits) << g.shift |
                           Reduce((c >> 16) & 0xFF, r.bits) << r.shift;
        row[(x + i) * 2] = static_cast<BYTE>(v);
        row[(x + i) * 2 + 1] = static_cast<BYTE>(v >> 8);
      }
      return;
    }
    case 8:
    case 4:
    case 1: {
      // Searching the table is the costly part, so a run of one colour searches once. The start
      // value has its top byte set and can never equal a 24-bit colour, which forces a search for
      // the first pixel.
      uint32_t lastColor = 0xFFFFFFFFu, lastIndex = 0;
      for (int i = 0; i < count; ++i) {
        const uint32_t c = in[i] & 0xFFFFFF;
        if (c != lastColor) {
          lastColor = c;
          lastIndex = NearestIndex(px, c);
        }
        const int xi = x + i;
        if (px.bpp == 8) {
          row[xi] = static_cast<BYTE>(lastIndex);
        } else if (px.bpp == 4) {
          const int shift = (xi & 1) ? 0 : 4;
          // The other pixel in this byte may lie outside the span, so only this pixel's four bits
          // are replaced.
          row[xi >> 1] = static_cast<BYTE>((row[xi >> 1] & ~(0xF << shift)) | (lastIndex << shift));
        } else {
          const int bit = 7 - (xi & 7);
          row[xi >> 3] = static_cast<BYTE>((row[xi >> 3] & ~(1 << bit)) | (lastIndex << bit));
        }
      }
      return;
    }
    default:
      return;
  }
}

RECT Normalized(RECT r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

// Takes target coordinates and adds the origin for the canvas. A target without a canvas has
// nobody to tell.
void NoteChange(Target& t, const RECT& r) {
  if (t.canvas)
    t.canvas->Changed({r.left + t.origin.x, r.top + t.origin.y, r.right + t.origin.x, r.bottom + t.origin.y});
}

Fill SolidFill(uint32_t pixel) {
  Fill f;
  f.type = Fill::Solid;
  f.color = pixel;
  return f;
}

// Takes the colours from the DC at the time of the call, so a later change of colours does not
// affect the returned Fill. A null brush or a style not handled here gives a default Fill.
Fill FillOfBrush(const DcObj& dc, const BrushObj* brush) {
  Fill f;
  if (!brush) return f;
  const POINT org = dc.st.brushOrg;
  switch (brush->style) {
    case BS_SOLID:
      return SolidFill(PixelFromColorRef(brush->dcBrush ? dc.st.dcBrushColor : brush->color) & 0xFFFFFF);
    case BS_HATCHED: {
      // 8x8 hatches: lines in the brush colour, the rest in the background colour (OPAQUE) or
      // left alone (TRANSPARENT).
      f.type = Fill::Pattern;
      f.width = f.height = 8;
      f.pattern = std::make_shared<std::vector<uint32_t>>(64);
      f.opaque = std::make_shared<std::vector<BYTE>>(64);
      const uint32_t line = PixelFromColorRef(brush->color) & 0xFFFFFF;
      const uint32_t back = PixelFromColorRef(dc.st.bkColor) & 0xFFFFFF;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          bool on = false;
          switch (brush->hatch) {
            case HS_HORIZONTAL:
              on = y == 7;
              break;
            case HS_VERTICAL:
              on = x == 7;
              break;
            case HS_FDIAGONAL:
              on = x == y;
              break;
            case HS_BDIAGONAL:
              on = x == 7 - y;
              break;
            case HS_CROSS:
              on = x == 7 || y == 7;
              break;
            default:
              // Remaining hatch values are drawn as both diagonals crossed.
              on = x == y || x == 7 - y;
              break;
          }
          (*f.pattern)[y * 8 + x] = on ? line : back;
          (*f.opaque)[y * 8 + x] = on || dc.st.bkMode == OPAQUE;
        }
      }
      f.origin = org;
      return f;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT: {
      // FillRegion and RopRegion take remainders by these sizes, so an empty pattern must not
      // become a Pattern fill.
      if (brush->patternWidth <= 0 || brush->patternHeight <= 0) return f;
      f.type = Fill::Pattern;
      f.width = brush->patternWidth;
      f.height = brush->patternHeight;
      if (brush->monochrome) {
        const uint32_t fore = PixelFromColorRef(dc.st.textColor) & 0xFFFFFF;
        const uint32_t back = PixelFromColorRef(dc.st.bkColor) & 0xFFFFFF;
        f.pattern = std::make_shared<std::vector<uint32_t>>(brush->mono.size());
        // A set cell takes the background colour and a clear one the text colour. `opaque` stays
        // null, so both kinds are painted whatever the background mode.
        for (size_t i = 0; i < brush->mono.size(); ++i) (*f.pattern)[i] = brush->mono[i] ? back : fore;
      } else {
        f.pattern = std::make_shared<std::vector<uint32_t>>(brush->pattern);
      }
      f.origin = org;
      return f;
    }
    default:
      return f;
  }
}

COLORREF PenColor(const DcObj& dc, const PenObj& pen) {
  return pen.dcPen ? dc.st.dcPenColor : pen.color;
}

void FillRegion(Target& t, const cairo_region_t* area, const Fill& fill, int rop2) {
  // Returning before the span walk also avoids reporting a change to the canvas when no pixel can
  // differ.
  if (fill.type == Fill::None || rop2 == R2_NOP) return;
  ForEachSpan(t, area, [&](int x, int y, int n, uint32_t* p) {
    if (fill.type == Fill::Solid) {
      const uint32_t c = fill.color;
      if (rop2 == R2_COPYPEN) {
        std::fill(p, p + n, c);
      } else {
        // Operations that invert would set the alpha bits too, so these are cleared.
        for (int i = 0; i < n; ++i) p[i] = (Rop2(rop2, c, p[i]) & 0xFFFFFF);
      }
    } else {
      // Colour patterns of DIBs keep their alpha; hatches and monochrome patterns are colours.
      const int py = ((y - fill.origin.y) % fill.height + fill.height) % fill.height;
      const uint32_t* pattern = fill.pattern->data() + static_cast<size_t>(py) * fill.width;
      const BYTE* opaque = fill.opaque ? fill.opaque->data() + static_cast<size_t>(py) * fill.width : nullptr;
      int pxi = ((x - fill.origin.x) % fill.width + fill.width) % fill.width;
      for (int i = 0; i < n; ++i) {
        if (!opaque || opaque[pxi]) p[i] = rop2 == R2_COPYPEN ? pattern[pxi] : Rop2(rop2, pattern[pxi], p[i]);
        if (++pxi == fill.width) pxi = 0;
      }
    }
  });
}

void RopRegion(Target& t, const cairo_region_t* area, const Fill& pattern, const SourceFn& source, DWORD rop) {
  // The truth table sits in bits 16 to 23 of the operation: PATCOPY, 0x00F00021, gives 0xF0.
  const BYTE code = static_cast<BYTE>(rop >> 16);
  // Without a source this is PatBlt, a colour operation: alpha 0 unless the pattern is a DIB's.
  const bool colorOnly = !source && !(pattern.type == Fill::Pattern && !pattern.opaque);
  ForEachSpan(t, area, [&](int x, int y, int n, uint32_t* p) {
    int py = 0, pxi = 0;
    if (pattern.type == Fill::Pattern) {
      py = ((y - pattern.origin.y) % pattern.height + pattern.height) % pattern.height;
      pxi = ((x - pattern.origin.x) % pattern.width + pattern.width) % pattern.width;
    }
    for (int i = 0; i < n; ++i) {
      uint32_t pat = pattern.color;
      bool skip = false;
      if (pattern.type == Fill::Pattern) {
        const size_t at = static_cast<size_t>(py) * pattern.width + pxi;
        pat = (*pattern.pattern)[at];
        skip = pattern.opaque && !(*pattern.opaque)[at];
        // The column must advance before the skip below, or transparent cells would shift the rest
        // of the row.
        if (++pxi == pattern.width) pxi = 0;
      }
      if (skip) continue;
      // A source is asked in region coordinates, one pixel at a time, and only for pixels that
      // will be written.
      const uint32_t s = source ? source(x + i, y) : 0;
      uint32_t r;
      // The plain copies and constant results avoid the eight-step loop in Rop3.
      switch (code) {
        case 0xCC:
          r = s;
          break;
        case 0xF0:
          r = pat;
          break;
        case 0x00:
          r = 0;
          break;
        case 0xFF:
          r = 0xFFFFFFFFu;
          break;
        default:
          r = Rop3(code, pat, s, p[i]);
      }
      p[i] = colorOnly ? (r & 0xFFFFFF) : r;
    }
  });
}

// Opens the clipped span walk to other painting code, as the template itself is private to this
// file.
void ChangeSpans(Target& t, const cairo_region_t* area, const SpanFn& change) {
  ForEachSpan(t, area, change);
}

// Mixes one colour into the target by an 8-bit mask whose top left corner lies at (x, y). Pixels
// with zero coverage stay as they are, including alpha; painted ones end with alpha 0.
void BlendCoverage(Target& t, const BYTE* mask, int width, int height, int stride, int x, int y, uint32_t color) {
  Rgn area = RectRgn(x, y, x + width, y + height);
  const uint32_t cr = (color >> 16) & 0xFF, cg = (color >> 8) & 0xFF, cb = color & 0xFF;
  ForEachSpan(t, area.get(), [&](int dx, int dy, int n, uint32_t* p) {
    // Clipping may start a span inside the mask, so the offset is measured from its corner: with x
    // = 10 and dx = 14, reading starts at column 4.
    const BYTE* m = mask + static_cast<size_t>(dy - y) * stride + (dx - x);
    for (int i = 0; i < n; ++i) {
      const uint32_t a = m[i];
      if (!a) continue;
      if (a == 255) {
        p[i] = color & 0xFFFFFF;
        continue;
      }
      const uint32_t d = p[i];
      const uint32_t dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
      // A rounded weighted mean: colour 200 over 0 at coverage 128 gives (25600 + 127) / 255 =
      // 100. The weights add up to 255, so the result never exceeds a byte.
      const uint32_t r = (dr * (255 - a) + cr * a + 127) / 255;
      const uint32_t g = (dg * (255 - a) + cg * a + 127) / 255;
      const uint32_t b = (db * (255 - a) + cb * a + 127) / 255;
      p[i] = (r << 16) | (g << 8) | b;
    }
  });
}

}  // namespace platform::gdi
