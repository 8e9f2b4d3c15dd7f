// Drawing and image files against their references in the same run: BitBlt and AlphaBlend of one
// megapixel against cairo's paint on the same buffers, DrawTextA of 100 lines against Pango on the
// same surface, a GDI+ anti-aliased rounded fill against cairo's, and PNG decoding of one
// megapixel against libpng's simplified interface.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// GLib's TRUE and FALSE give way to the platform's (the same values).
#undef TRUE
#undef FALSE
#include <platform/gdiplus.h>

#include "../dib_surface.h"

namespace {

// Times bitmap copies, alpha blends, text, rounded fills and PNG decoding, each registered beside
// a reference doing the same work with another library. Both halves of a pair use the same sizes
// and colours, so a change to one half needs the same change in the other. Fonts, paths and
// surfaces are made before the timed loop, while the cairo references create their context inside
// it. The reported items are pixels, or lines for the text pair; the rounded fills report none.
// The two PNG benchmarks read one file that PngFile writes on first use.
constexpr int kSide = 1024;  // one megapixel

void BM_BitBlt(benchmark::State& state) {
  Surface src(kSide, kSide, 0x80402010), dst(kSide, kSide, 0);
  for (auto _ : state) BitBlt(dst.dc, 0, 0, kSide, kSide, src.dc, 0, 0, SRCCOPY);
  // The count is 64-bit from its first factor on, so multiplying by 1024 * 1024 pixels does not
  // overflow an int.
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_BitBlt)->Unit(benchmark::kMillisecond);

void BM_BitBlt_CairoReference(benchmark::State& state) {
  Surface src(kSide, kSide, 0x80402010), dst(kSide, kSide, 0);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(dst.cairo);
    // SOURCE replaces the destination, alpha included, as SRCCOPY does. Cairo's default operator,
    // OVER, would blend a half-transparent source instead of copying it.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, src.cairo, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Flushing finishes any drawing still pending on the surface, so that its cost falls inside
    // the timed iteration.
    cairo_surface_flush(dst.cairo);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_BitBlt_CairoReference)->Unit(benchmark::kMillisecond);

void BM_AlphaBlend(benchmark::State& state) {
  // Read as ARGB, the source has alpha 0x80 and channels 0x40, 0x20 and 0x10, none above the
  // alpha, so it is a valid premultiplied pixel, as AC_SRC_ALPHA requires.
  Surface src(kSide, kSide, 0x80402010), dst(kSide, kSide, 0xFF808080);
  // The constant alpha 200 scales the alpha of each pixel: 128 * 200 / 255 gives about 100, so the
  // destination keeps about 155/255 of its value.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 200, AC_SRC_ALPHA};
  for (auto _ : state) AlphaBlend(dst.dc, 0, 0, kSide, kSide, src.dc, 0, 0, kSide, kSide, blend);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_AlphaBlend)->Unit(benchmark::kMillisecond);

void BM_AlphaBlend_CairoReference(benchmark::State& state) {
  Surface src(kSide, kSide, 0x80402010), dst(kSide, kSide, 0xFF808080);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(dst.cairo);
    cairo_set_source_surface(cr, src.cairo, 0, 0);
    // The divisor is a double because 200 / 255 in integers would be 0 and paint nothing. The
    // operator stays at the default OVER, matching AC_SRC_OVER.
    cairo_paint_with_alpha(cr, 200 / 255.0);
    cairo_destroy(cr);
    cairo_surface_flush(dst.cairo);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_AlphaBlend_CairoReference)->Unit(benchmark::kMillisecond);

std::string HundredLines() {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  return text;
}

void BM_DrawTextA(benchmark::State& state) {
  // 1600 pixels of height leave 16 for each of the 100 lines, enough for a 12-pixel font.
  Surface s(480, 1600, 0xFFFFFFFF);
  // A negative height asks for a character height of 12 pixels, not a cell height of 12; the Pango
  // reference sets the same size.
  HFONT font = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
  SelectObject(s.dc, font);
  SetBkMode(s.dc, TRANSPARENT);
  const std::string text = HundredLines();
  for (auto _ : state) {
    RECT r{0, 0, 480, 1600};
    // The length -1 makes DrawTextA look for the terminator, and without DT_SINGLELINE each
    // newline starts a new line.
    benchmark::DoNotOptimize(DrawTextA(s.dc, text.c_str(), -1, &r, DT_LEFT));
  }
  // The font must leave the device context before DeleteObject, since GDI does not delete a font
  // that is still selected.
  SelectObject(s.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_DrawTextA)->Unit(benchmark::kMillisecond);

void BM_DrawText_PangoReference(benchmark::State& state) {
  Surface s(480, 1600, 0xFFFFFFFF);
  PangoContext* context = pango_font_map_create_context(reinterpret_cast<PangoFontMap*>(ZelccPangoFontMap()));
  PangoFontDescription* font = pango_font_description_from_string("Liberation Sans");
  // An absolute size is in device units times PANGO_SCALE, so this is 12 pixels with no conversion
  // from points.
  pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
  const std::string text = HundredLines();
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s.cairo);
    // A new layout in each iteration makes Pango shape and break the text again; a layout kept
    // across iterations would reuse its cached lines.
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_set_source_rgb(cr, 0, 0, 0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
  }
  pango_font_description_free(font);
  g_object_unref(context);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_DrawText_PangoReference)->Unit(benchmark::kMillisecond);

void BM_GdipRoundedFill(benchmark::State& state) {
  using namespace Gdiplus;
  Surface s(kSide, kSide, 0xFFFFFFFF);
  Graphics g(s.dc);
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  GraphicsPath path;
  // An arc takes the size of its whole ellipse, so 80 gives a corner radius of 40. The first arc
  // runs from (50, 90) to (90, 50), and AddArc joins each following arc to the last one with a
  // straight line.
  const REAL d = 80;
  path.AddArc(50.0f, 50.0f, d, d, 180, 90);
  path.AddArc(950 - d, 50.0f, d, d, 270, 90);
  path.AddArc(950 - d, 950 - d, d, d, 0, 90);
  path.AddArc(50.0f, 950 - d, d, d, 90, 90);
  // This draws the left edge, from (50, 910) back up to (50, 90).
  path.CloseFigure();
  SolidBrush brush(Color(200, 30, 90, 160));
  for (auto _ : state) g.FillPath(&brush, &path);
}
BENCHMARK(BM_GdipRoundedFill)->Unit(benchmark::kMillisecond);

void BM_RoundedFill_CairoReference(benchmark::State& state) {
  Surface s(kSide, kSide, 0xFFFFFFFF);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s.cairo);
    // The same shape as the GDI+ path: 950 - 50 = 900 on each side, with half of the 80-pixel arc
    // size as radius.
    CairoRoundedRect(cr, 50, 50, 900, 900, 40);
    // Alpha comes last here but first in the GDI+ Color(200, 30, 90, 160).
    cairo_set_source_rgba(cr, 30 / 255.0, 90 / 255.0, 160 / 255.0, 200 / 255.0);
    cairo_fill(cr);
    cairo_destroy(cr);
  }
}
BENCHMARK(BM_RoundedFill_CairoReference)->Unit(benchmark::kMillisecond);

// A one-megapixel RGBA PNG with some texture, written once and removed at exit.
struct PngFixture {
  // The process id keeps simultaneous runs apart. The initializer runs before the constructor
  // body, which already needs the path.
  std::string path = "/tmp/zelcc-bench-" + std::to_string(getpid()) + ".png";
  PngFixture() {
    std::vector<uint32_t> pixels(kSide * kSide);
    // Varying channels keep the image from compressing like a flat colour. For x = 3, y = 5 the
    // pixel is 0x83050306: alpha 128 + 3, red 5, green 3, blue 3 ^ 5 = 6. Alpha stays within 128
    // to 255.
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        pixels[static_cast<size_t>(y) * kSide + x] =
            static_cast<uint32_t>((x ^ y) & 0xFF) | static_cast<uint32_t>(x & 0xFF) << 8 |
            static_cast<uint32_t>(y & 0xFF) << 16 | static_cast<uint32_t>(128 + (x % 128)) << 24;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_BGRA;
    // A row stride of 0 tells libpng that the rows are tightly packed.
    png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr);
  }
  ~PngFixture() { std::remove(path.c_str()); }
};

const std::string& PngFile() {
  static const PngFixture fixture;
  return fixture.path;
}

void BM_PngDecode(benchmark::State& state) {
  // Widening char by char is enough because the path is plain ASCII. The call also creates the
  // file before timing starts.
  const std::u16string path(PngFile().begin(), PngFile().end());
  for (auto _ : state) {
    GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromFile(path.c_str(), &bitmap) != Ok) state.SkipWithError("decode failed");
    // Each decode creates a new bitmap owned by the caller, so it is disposed of in the same
    // iteration.
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond);

void BM_PngDecode_LibpngReference(benchmark::State& state) {
  std::vector<uint32_t> pixels(kSide * kSide);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, PngFile().c_str())) state.SkipWithError("libpng failed");
    // The format has to be set between the two calls: begin_read fills it in from the file's
    // header, and finish_read converts to whatever it then holds. BGRA takes four bytes per pixel,
    // which is what the buffer provides.
    image.format = PNG_FORMAT_BGRA;
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_PngDecode_LibpngReference)->Unit(benchmark::kMillisecond);

}  // namespace
