// Blits: BitBlt and StretchBlt with ternary raster operations, mirroring and monochrome
// conversions, DIBs drawn to DCs, AlphaBlend, TransparentBlt and rectangle gradients.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gdi_internal.h"

namespace platform::gdi {

namespace {

// Source pixels of a blit: read once (so a DC can blit onto itself), or read in place from a 32-bit
// bitmap of another canvas, which the drawing holds locked (see ViewSource).
// Leaves new elements uninitialised: a read fills every pixel it makes room for.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct Source {
  int width = 0;
  int height = 0;
  std::vector<uint32_t, UninitialisedAllocator<uint32_t>> px;
  std::vector<BYTE> valid;  // 0 where the source has no pixel; empty when every pixel is there
  bool mono = false;        // a monochrome bitmap: 0 and 1 take the destination's colours
  bool alphaCapable = false;
  std::shared_ptr<Canvas> canvas;  // in place: the bitmap or surface, and its pixel of the source's (0, 0)
  POINT at{0, 0};
  Pixels viewed;       // in place: the canvas's pixels when they were checked
  bool stale = false;  // in place: the canvas changed its pixels before the drawing locked it

  // In place, with the canvas locked: whether its pixels are still those checked (a window surface
  // is made anew when its window changes size); a copy is always current.
  bool Current() const {
    if (!canvas) return true;
    const Pixels& now = canvas->px;
    return now.bits == viewed.bits && now.width == viewed.width && now.height == viewed.height &&
           now.stride == viewed.stride && now.bottomUp == viewed.bottomUp;
  }
  const uint32_t* Row(int y) const {
    if (canvas) return reinterpret_cast<const uint32_t*>(canvas->px.Row(at.y + y)) + at.x;
    return px.data() + static_cast<size_t>(y) * width;
  }
};

bool IsMonoDdb(const DcObj& d) {
  return d.dcKind == DcKind::Memory && d.st.bitmap && d.st.bitmap->px.bpp == 1 && !d.st.bitmap->dibSection;
}

RECT SourceBounds(DcObj& d) {
  switch (d.dcKind) {
    case DcKind::Screen:
      return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    case DcKind::Window: {
      RECT r{0, 0, 0, 0};
      GetClientRect(d.window, &r);
      return r;
    }
    default: {
      std::shared_ptr<Canvas> c = d.canvas;
      if (!c) return {0, 0, 0, 0};
      std::lock_guard<std::mutex> guard(c->lock);
      return {0, 0, c->px.width, c->px.height};
    }
  }
}

// Reads the device rectangle (x, y, w, h) of a source DC.
bool ReadSource(DcObj& s, int x, int y, int w, int h, Source* out) {
  out->width = w;
  out->height = h;
  out->px.reserve(static_cast<size_t>(w) * h);
  PrefaultForWriting(out->px.data(), out->px.capacity() * sizeof(uint32_t));
  // ReadDcPixels writes every pixel (zero where the DC has none).
  out->px.resize(static_cast<size_t>(w) * h);
  out->valid.clear();
  if (!ReadDcPixels(s, x, y, w, h, out->px.data())) return false;
  RECT in;
  const RECT bounds = SourceBounds(s);
  const RECT want{x, y, x + w, y + h};
  const bool any = IntersectRect(&in, &want, &bounds) != FALSE;
  if (!any || !EqualRect(&in, &want)) {
    out->valid.assign(static_cast<size_t>(w) * h, 0);
    for (int yy = in.top; any && yy < in.bottom; ++yy)
      std::fill_n(out->valid.begin() + static_cast<ptrdiff_t>(yy - y) * w + (in.left - x), in.right - in.left, 1);
  }
  out->mono = IsMonoDdb(s);
  out->alphaCapable = s.dcKind == DcKind::Memory && s.st.bitmap && s.st.bitmap->px.bpp == 32;
  return true;
}

// Reads the device rectangle (x, y, w, h) of a source in place when the destination draws on
// another canvas and the rectangle lies inside what a copy would read: a memory DC's 32-bit bitmap,
// or a window DC's client area (its whole window for a window-area DC) on the window's surface.
// False leaves it to ReadSource. A surface's pixels are checked again once the drawing has locked
// it (Source::Current).
bool ViewSource(DcObj& s, const DcObj& d, int x, int y, int w, int h, Source* out) {
  std::shared_ptr<Canvas> c = s.canvas;
  if (!c || d.canvas == c || IsMonoDdb(d)) return false;
  RECT readable{0, 0, INT_MAX, INT_MAX};  // canvas coordinates
  if (s.dcKind == DcKind::Memory) {
    if (!s.st.bitmap || c != s.st.bitmap) return false;
  } else if (s.dcKind == DcKind::Window && s.window && d.dcKind != DcKind::Screen) {
    // As ReadDcPixels reads it; the window's size is read before the surface is locked (the window
    // table locks first). Pixels outside the client area are not the source's (SourceBounds).
    RECT client, outer;
    if (!GetClientRect(s.window, &client)) return false;
    if (x < client.left || y < client.top || x + w > client.right || y + h > client.bottom) return false;
    if (s.windowArea) {
      if (!GetWindowRect(s.window, &outer)) return false;
      client = {0, 0, outer.right - outer.left, outer.bottom - outer.top};
    }
    readable = {s.origin.x, s.origin.y, s.origin.x + client.right, s.origin.y + client.bottom};
  } else {
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(c->lock);
    c->Ready();
    const Pixels& px = c->px;
    const RECT want{x + s.origin.x, y + s.origin.y, x + s.origin.x + w, y + s.origin.y + h};
    const RECT bounds{std::max<LONG>(0, readable.left), std::max<LONG>(0, readable.top),
                      std::min<LONG>(px.width, readable.right), std::min<LONG>(px.height, readable.bottom)};
    if (!px.bits || !px.Is32() || want.left < bounds.left || want.top < bounds.top || want.right > bounds.right ||
        want.bottom > bounds.bottom)
      return false;
    out->at = {want.left, want.top};
    out->viewed = px;
  }
  out->width = w;
  out->height = h;
  out->canvas = std::move(c);
  out->alphaCapable = s.dcKind == DcKind::Memory;
  return true;
}

// Colours a monochrome source for the destination, or makes a colour source monochrome.
void Convert(Source& src, const DcObj& srcDc, const DcObj& dst) {
  if (src.mono && !IsMonoDdb(dst)) {
    const uint32_t fore = PixelFromColorRef(dst.st.textColor), back = PixelFromColorRef(dst.st.bkColor);
    for (uint32_t& p : src.px) p = (p & 0xFFFFFF) ? back : fore;
  } else if (!src.mono && IsMonoDdb(dst)) {
    const uint32_t back = PixelFromColorRef(srcDc.st.bkColor);
    for (uint32_t& p : src.px) p = (p & 0xFFFFFF) == back ? 0xFFFFFF : 0;
  }
}

bool UsesSource(DWORD rop) {
  const BYTE code = static_cast<BYTE>(rop >> 16);
  return ((code >> 2) & 0x33) != (code & 0x33);
}

// Two channels at once, in the 16-bit lanes of 0x00FF00FF: Mul255 of each lane by `a`.
inline uint32_t MulLanes(uint32_t lanes, uint32_t a) {
  const uint32_t t = lanes * a + 0x00800080u;
  return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Each channel of s * sa + d * da (values of 0..255), saturated at 255.
inline uint32_t BlendPacked(uint32_t s, uint32_t sa, uint32_t d, uint32_t da) {
  const auto lanes = [&](int shift) {
    uint32_t v = MulLanes((s >> shift) & 0x00FF00FFu, sa) + MulLanes((d >> shift) & 0x00FF00FFu, da);
    const uint32_t over = v & 0x01000100u;  // a lane above 255 is at most 510
    return ((v | (over - (over >> 8))) & 0x00FF00FFu) << shift;
  };
  return lanes(0) | lanes(8);
}

#if defined(__SSE2__)
// Mul255 of each 16-bit lane by the matching lane of `a` (both 0..255), exactly as Mul255.
inline __m128i Mul255Lanes(__m128i x, __m128i a) {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, a), _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Two pixels widened to 16-bit lanes: s * ca + d * da, where da is 255 - sa * ca per pixel or
// 255 - ca; saturation happens when the lanes are packed back to bytes.
inline __m128i BlendWide(__m128i s, __m128i d, __m128i ca, bool perPixel) {
  __m128i da;
  if (perPixel) {
    const __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    da = _mm_sub_epi16(_mm_set1_epi16(255), Mul255Lanes(sa, ca));
  } else {
    da = _mm_sub_epi16(_mm_set1_epi16(255), ca);
  }
  return _mm_add_epi16(Mul255Lanes(s, ca), Mul255Lanes(d, da));
}

inline __m128i Blend4(__m128i s, __m128i d, __m128i ca, bool perPixel) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = BlendWide(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero), ca, perPixel);
  const __m128i hi = BlendWide(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero), ca, perPixel);
  return _mm_packus_epi16(lo, hi);
}
#endif

// AlphaBlend of a row: dst = src * ca + dst * (1 - srcAlpha * ca), each channel and alpha alike.
// Skins are mostly fully opaque or fully transparent pixels: with ca 255 an opaque source pixel
// replaces the destination and an all-zero one leaves it, so those runs are copied or skipped.
void BlendRow(uint32_t* __restrict d, const uint32_t* __restrict s, int n, uint32_t ca, bool perPixel) {
  if (ca == 0) return;  // s * 0 + d * 255
  if (!perPixel && ca == 255) {
    std::memcpy(d, s, static_cast<size_t>(n) * sizeof *d);
    return;
  }
  const bool whole = perPixel && ca == 255;
  int i = 0;
#if defined(__SSE2__)
  const __m128i cav = _mm_set1_epi16(static_cast<short>(ca));
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= n; i += 4) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (whole) {
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(sv, _mm_setzero_si128())) == 0xFFFF) continue;
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(sv, alpha), alpha)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sv);
        continue;
      }
    }
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), Blend4(sv, dv, cav, perPixel));
  }
#endif
  for (; i < n; ++i) {
    if (whole && s[i] == 0) continue;
    if (whole && (s[i] >> 24) == 255) {
      d[i] = s[i];
      continue;
    }
    d[i] = BlendPacked(s[i], ca, d[i], perPixel ? 255 - Mul255(s[i] >> 24, ca) : 255 - ca);
  }
}

// Index maps from destination pixels to source pixels: nearest, mirrored when asked.
std::vector<int> Map(int dst, int src, bool mirror) {
  std::vector<int> m(static_cast<size_t>(dst));
  for (int i = 0; i < dst; ++i) {
    int v = static_cast<int>((static_cast<int64_t>(2 * i + 1) * src) / (2 * dst));
    v = std::clamp(v, 0, src - 1);
    m[i] = mirror ? src - 1 - v : v;
  }
  return m;
}

// Shrinking in HALFTONE mode averages the source pixels each destination pixel covers.
void Halftone(Source& src, int dstW, int dstH, bool mirrorX, bool mirrorY) {
  Source out;
  out.width = dstW;
  out.height = dstH;
  out.px.assign(static_cast<size_t>(dstW) * dstH, 0);
  for (int j = 0; j < dstH; ++j) {
    const int y0 = static_cast<int>(static_cast<int64_t>(j) * src.height / dstH);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<int64_t>(j + 1) * src.height / dstH));
    for (int i = 0; i < dstW; ++i) {
      const int x0 = static_cast<int>(static_cast<int64_t>(i) * src.width / dstW);
      const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<int64_t>(i + 1) * src.width / dstW));
      uint32_t sum[4] = {0, 0, 0, 0};
      int n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n)
          for (int c = 0; c < 4; ++c) sum[c] += (src.px[static_cast<size_t>(y) * src.width + x] >> (8 * c)) & 0xFF;
      uint32_t v = 0;
      for (int c = 0; c < 4; ++c) v |= ((sum[c] + n / 2) / n) << (8 * c);
      out.px[static_cast<size_t>(mirrorY ? dstH - 1 - j : j) * dstW + (mirrorX ? dstW - 1 - i : i)] = v;
    }
  }
  src = std::move(out);
}

// Puts the source onto the normalized destination rectangle (device coordinates).
bool Blit(DcObj& d, const RECT& dst, Source& src, bool mirrorX, bool mirrorY, DWORD rop) {
  const int w = dst.right - dst.left, h = dst.bottom - dst.top;
  if (w <= 0 || h <= 0) return true;
  if (d.st.stretchMode == HALFTONE && !src.mono && (src.width > w || src.height > h) && src.width >= w &&
      src.height >= h) {
    Halftone(src, w, h, mirrorX, mirrorY);
    mirrorX = mirrorY = false;
  }
  const std::vector<int> cols = Map(w, src.width, mirrorX), rows = Map(h, src.height, mirrorY);
  const bool whole = std::all_of(src.valid.begin(), src.valid.end(), [](BYTE v) { return v != 0; });
  const bool identity = w == src.width && h == src.height && !mirrorX && !mirrorY;
  Rgn area = whole ? RectRgn(dst) : EmptyRgn();
  for (int j = 0; j < h && !whole; ++j) {
    const size_t row = static_cast<size_t>(rows[j]) * src.width;
    int i = 0;
    while (i < w) {
      while (i < w && !src.valid[row + cols[i]]) ++i;
      const int start = i;
      while (i < w && src.valid[row + cols[i]]) ++i;
      if (i > start) {
        const cairo_rectangle_int_t r{dst.left + start, dst.top + j, i - start, 1};
        cairo_region_union_rectangle(area.get(), &r);
      }
    }
  }
  if (rop == SRCCOPY) {
    return ForEachTarget(
        d,
        [&](Target& t) {
          if (!src.Current()) {
            src.stale = true;
            return;
          }
          ChangeSpans(t, area.get(), [&](int x, int y, int n, uint32_t* p) {
            const uint32_t* row = src.Row(rows[y - dst.top]);
            if (identity) {
              std::memcpy(p, row + (x - dst.left), static_cast<size_t>(n) * sizeof *p);
              return;
            }
            const int* col = cols.data() + (x - dst.left);
            for (int i = 0; i < n; ++i) p[i] = row[col[i]];
          });
        },
        src.canvas.get());
  }
  const Fill pattern = FillOfBrush(d, d.st.brush.get());
  const SourceFn sample = [&](int x, int y) { return src.Row(rows[y - dst.top])[cols[x - dst.left]]; };
  return ForEachTarget(
      d,
      [&](Target& t) {
        if (!src.Current()) {
          src.stale = true;
          return;
        }
        RopRegion(t, area.get(), pattern, sample, rop);
      },
      src.canvas.get());
}

BOOL StretchCommon(HDC destination, int x, int y, int width, int height, HDC source, int srcX, int srcY, int srcW,
                   int srcH, DWORD rop) {
  auto d = LookupDc(destination);
  if (!d) return FALSE;
  if (!UsesSource(rop)) return PatBlt(destination, x, y, width, height, rop);
  auto s = LookupDc(source);
  if (!s) return FALSE;
  if (width == 0 || height == 0 || srcW == 0 || srcH == 0) return TRUE;
  const RECT dst = ToDevice(*d, RECT{x, y, x + width, y + height});
  const RECT sr = ToDevice(*s, RECT{srcX, srcY, srcX + srcW, srcY + srcH});
  const RECT sn = Normalized(sr);
  // Mirroring: the destination and source extents have different signs.
  const bool mirrorX = (width < 0) != (srcW < 0) && !(rop & NOMIRRORBITMAP);
  const bool mirrorY = (height < 0) != (srcH < 0) && !(rop & NOMIRRORBITMAP);
  // A plain copy reads a bitmap or a window in place; stretching, mirroring and colour changes
  // read a copy, and so does a plain copy whose source changed size before it was drawn.
  const bool plain = width == srcW && height == srcH && !mirrorX && !mirrorY;
  if (plain) {
    Source view;
    if (ViewSource(*s, *d, sn.left, sn.top, sn.right - sn.left, sn.bottom - sn.top, &view)) {
      const bool drawn = Blit(*d, Normalized(dst), view, false, false, rop & 0x00FFFFFFu);
      if (!view.stale) return drawn ? TRUE : FALSE;
    }
  }
  Source src;
  if (!ReadSource(*s, sn.left, sn.top, sn.right - sn.left, sn.bottom - sn.top, &src)) return FALSE;
  Convert(src, *s, *d);
  return Blit(*d, Normalized(dst), src, mirrorX, mirrorY, rop & 0x00FFFFFFu) ? TRUE : FALSE;
}

// A program's DIB as a blit source: `top` counts image lines from the top.
bool DibSource(const BITMAPINFO* info, UINT usage, const void* bits, int x, int top, int w, int h, Source* out) {
  Pixels px;
  std::vector<RGBQUAD> table;
  if (!PixelsOfDib(info, usage, bits, &px, &table)) return false;
  out->width = w;
  out->height = h;
  out->px.assign(static_cast<size_t>(w) * h, 0);
  out->valid.assign(out->px.size(), 0);
  std::vector<uint32_t> row(static_cast<size_t>(px.width));
  for (int j = 0; j < h; ++j) {
    const int line = top + j;
    if (line < 0 || line >= px.height) continue;
    ReadSpan(px, 0, line, px.width, row.data());
    for (int i = 0; i < w; ++i) {
      const int col = x + i;
      if (col < 0 || col >= px.width) continue;
      out->px[static_cast<size_t>(j) * w + i] = row[static_cast<size_t>(col)];
      out->valid[static_cast<size_t>(j) * w + i] = 1;
    }
  }
  return true;
}

}  // namespace

}  // namespace platform::gdi

using namespace platform::gdi;

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int srcX, int srcY, DWORD rop) {
  return StretchCommon(destination, x, y, width, height, source, srcX, srcY, width, height, rop);
}

BOOL StretchBlt(HDC destination, int x, int y, int width, int height, HDC source, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
  return StretchCommon(destination, x, y, width, height, source, srcX, srcY, srcWidth, srcHeight, rop);
}

int StretchDIBits(HDC dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  auto d = LookupDc(dc);
  if (!d || !info) return 0;
  if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) return 0;
  const RECT sn = Normalized({srcX, srcY, srcX + srcWidth, srcY + srcHeight});
  const int imageHeight = std::abs(info->bmiHeader.biHeight);
  // In a bottom-up DIB the source rectangle is measured from the bottom line.
  const int top = info->bmiHeader.biHeight > 0 ? imageHeight - sn.bottom : sn.top;
  Source src;
  if (!DibSource(info, usage, bits, sn.left, top, sn.right - sn.left, sn.bottom - sn.top, &src)) return 0;
  const bool mirrorX = (width < 0) != (srcWidth < 0), mirrorY = (height < 0) != (srcHeight < 0);
  const RECT dst = Normalized(ToDevice(*d, RECT{x, y, x + width, y + height}));
  if (!Blit(*d, dst, src, mirrorX, mirrorY, rop)) return 0;
  return std::abs(height);
}

int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int srcX, int srcY, UINT startScan, UINT lines,
                      const void* bits, const BITMAPINFO* info, UINT usage) {
  auto d = LookupDc(dc);
  if (!d || !info || !bits) return 0;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  if (w <= 0 || h <= 0) return 0;
  // `bits` holds scan lines startScan .. startScan + lines - 1 (from the bottom of a bottom-up DIB).
  BITMAPINFO part = *info;
  const bool bottomUp = info->bmiHeader.biHeight > 0;
  part.bmiHeader.biHeight = bottomUp ? static_cast<LONG>(lines) : -static_cast<LONG>(lines);
  std::vector<BYTE> header(static_cast<size_t>(DibHeaderBytes(info->bmiHeader)));
  std::memcpy(header.data(), info, header.size());
  std::memcpy(header.data(), &part.bmiHeader, sizeof part.bmiHeader);
  const auto* partInfo = reinterpret_cast<const BITMAPINFO*>(header.data());
  // Source rows of the destination's top line downwards, as lines of the part from its top.
  const int top = bottomUp ? static_cast<int>(lines) - 1 - (srcY + h - 1 - static_cast<int>(startScan))
                           : srcY - static_cast<int>(startScan);
  Source src;
  if (!DibSource(partInfo, usage, bits, srcX, top, w, h, &src)) return 0;
  const RECT dst = ToDevice(*d, RECT{x, y, x + w, y + h});
  if (!Blit(*d, dst, src, false, false, SRCCOPY)) return 0;
  return static_cast<int>(lines);
}

BOOL AlphaBlend(HDC destination, int x, int y, int width, int height, HDC source, int srcX, int srcY, int srcWidth,
                int srcHeight, BLENDFUNCTION blend) {
  auto d = LookupDc(destination);
  auto s = LookupDc(source);
  if (!d || !s) return FALSE;
  if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0 || blend.BlendOp != AC_SRC_OVER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECT sr = ToDevice(*s, RECT{srcX, srcY, srcX + srcWidth, srcY + srcHeight});
  const RECT bounds = SourceBounds(*s);
  if (sr.left < bounds.left || sr.top < bounds.top || sr.right > bounds.right || sr.bottom > bounds.bottom) {
    SetLastError(ERROR_INVALID_PARAMETER);  // the source rectangle must lie inside the source
    return FALSE;
  }
  Source src;
  const bool viewed = ViewSource(*s, *d, sr.left, sr.top, srcWidth, srcHeight, &src);
  if (!viewed && !ReadSource(*s, sr.left, sr.top, srcWidth, srcHeight, &src)) return FALSE;
  const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0;
  if (perPixel && !src.alphaCapable) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) return TRUE;
  const RECT dst = ToDevice(*d, RECT{x, y, x + width, y + height});
  const std::vector<int> cols = Map(width, srcWidth, false), rows = Map(height, srcHeight, false);
  const uint32_t ca = blend.SourceConstantAlpha;
  const bool identity = width == srcWidth && height == srcHeight;
  std::vector<uint32_t> gathered;
  Rgn area = RectRgn(dst);
  const auto blendFrom = [&](Source& from) {
    return ForEachTarget(
        *d,
        [&](Target& t) {
          if (!from.Current()) {
            from.stale = true;
            return;
          }
          ChangeSpans(t, area.get(), [&](int px, int py, int n, uint32_t* p) {
            const uint32_t* srow = from.Row(rows[py - dst.top]);
            if (identity) {
              BlendRow(p, srow + (px - dst.left), n, ca, perPixel);
              return;
            }
            // A stretched span is gathered first, so it blends as one row.
            const int* col = cols.data() + (px - dst.left);
            gathered.resize(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) gathered[static_cast<size_t>(i)] = srow[col[i]];
            BlendRow(p, gathered.data(), n, ca, perPixel);
          });
        },
        from.canvas.get());
  };
  const bool drawn = blendFrom(src);
  if (!src.stale) return drawn ? TRUE : FALSE;
  // The window changed size after it was viewed: read a copy of what it shows now.
  Source copy;
  if (!ReadSource(*s, sr.left, sr.top, srcWidth, srcHeight, &copy)) return FALSE;
  return blendFrom(copy) ? TRUE : FALSE;
}

BOOL TransparentBlt(HDC destination, int x, int y, int width, int height, HDC source, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT transparent) {
  auto d = LookupDc(destination);
  auto s = LookupDc(source);
  if (!d || !s) return FALSE;
  if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECT sr = ToDevice(*s, RECT{srcX, srcY, srcX + srcWidth, srcY + srcHeight});
  Source src;
  if (!ReadSource(*s, sr.left, sr.top, srcWidth, srcHeight, &src)) return FALSE;
  Convert(src, *s, *d);
  const uint32_t key = PixelFromColorRef(transparent);
  // Only the source (before colouring) decides what is transparent; matching pixels are skipped.
  if (src.valid.empty()) src.valid.assign(src.px.size(), 1);
  for (size_t i = 0; i < src.px.size(); ++i)
    if ((src.px[i] & 0xFFFFFF) == key) src.valid[i] = 0;
  return Blit(*d, ToDevice(*d, RECT{x, y, x + width, y + height}), src, false, false, SRCCOPY) ? TRUE : FALSE;
}

BOOL GradientFill(HDC dc, TRIVERTEX* vertices, ULONG vertexCount, PVOID mesh, ULONG meshCount, ULONG mode) {
  auto d = LookupDc(dc);
  if (!d || !vertices || !mesh) {
    if (d) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (mode == GRADIENT_FILL_TRIANGLE) {
    LogUnsupported("GradientFill with triangles");
    return FALSE;
  }
  if (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
  for (ULONG m = 0; m < meshCount; ++m) {
    if (rects[m].UpperLeft >= vertexCount || rects[m].LowerRight >= vertexCount) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    TRIVERTEX a = vertices[rects[m].UpperLeft], b = vertices[rects[m].LowerRight];
    const POINT pa = ToDevice(*d, a.x, a.y), pb = ToDevice(*d, b.x, b.y);
    const bool horizontal = mode == GRADIENT_FILL_RECT_H;
    // The colours run from the vertex at the left (top) to the one at the right (bottom).
    if ((horizontal ? pa.x > pb.x : pa.y > pb.y)) std::swap(a, b);
    const RECT r = Normalized({pa.x, pa.y, pb.x, pb.y});
    const int span = horizontal ? r.right - r.left : r.bottom - r.top;
    if (span <= 0 || r.right <= r.left || r.bottom <= r.top) continue;
    const COLOR16 from[4] = {a.Blue, a.Green, a.Red, a.Alpha}, to[4] = {b.Blue, b.Green, b.Red, b.Alpha};
    auto colorAt = [&](int i) {
      uint32_t v = 0;
      for (int c = 0; c < 4; ++c) {
        const int64_t f = from[c] >> 8, t = to[c] >> 8;
        v |= static_cast<uint32_t>(f + (t - f) * i / span) << (8 * c);
      }
      return v;
    };
    Rgn area = RectRgn(r);
    ForEachTarget(*d, [&](Target& t) {
      ChangeSpans(t, area.get(), [&](int px, int py, int n, uint32_t* p) {
        if (horizontal) {
          for (int i = 0; i < n; ++i) p[i] = colorAt(px + i - r.left);
        } else {
          std::fill(p, p + n, colorAt(py - r.top));
        }
      });
    });
  }
  return TRUE;
}
