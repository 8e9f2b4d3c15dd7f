// Skin painting against its references in the same run: a nine-slice mesh layer at 200 x 50 and
// 1920 x 1080, with its cache built each time (cold) and drawn from the cache (warm), against the
// same nine pieces drawn by cairo with repeat patterns; preparing one megapixel of straight alpha
// against cairo scaling the same pixels by an alpha; and an image-cache hit against decoding the
// same 256 x 256 PNG with libpng.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#undef TRUE
#undef FALSE
#include <platform/files.h>

#include "../dib_surface.h"
#include "paint/drawing.h"
#include "paint/skindraw.h"
#include "paint/skinimages.h"
#include "paint/skinrender.h"

namespace {

// Encodes a generated w x h RGBA picture as PNG in memory. The pixels depend only on their
// position, so each run works on the same image.
std::string PngBytes(int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    // The casts keep the low eight bits, so the colours wrap around: at i = 40 red is 280 - 256 =
    // 24.
    rgba[i] = static_cast<uint8_t>(i * 7);
    rgba[i + 1] = static_cast<uint8_t>(i * 3);
    rgba[i + 2] = static_cast<uint8_t>(i);
    // Alternates 128 opaque pixels with 128 half-transparent ones. A row of the 256-pixel image is
    // 1024 bytes, so its left half is opaque; in the 90-pixel strip the bands shift from row to
    // row.
    rgba[i + 3] = static_cast<uint8_t>(i % 1024 < 512 ? 255 : 128);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer given, libpng only reports the size needed; the second call writes into a
  // string of that size.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// The 90 x 30 mesh strip of three frames divided at 0, 10, 20, 30.
struct MeshFixture {
  // The process id keeps runs side by side from overwriting each other's file.
  std::string path;
  ZELSkinPtr skin;
  // Writes the strip to disk, then describes a skin whose only layer is a mesh over it. The mesh
  // benchmarks and the cairo reference take their pixels from this one image.
  MeshFixture() {
    path = "/tmp/zelcc-bench-mesh-" + std::to_string(getpid()) + ".png";
    const std::string bytes = PngBytes(90, 30);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the buffered bytes, so this has to come before SKINLoadImage opens the file.
    fclose(f);
    ZELBASESKIN* s = LockedSkinCreate(&skin);
    SkinLayer& layer = s->layers[0];
    layer.defined = 1;
    layer.type = SKINLAYER_MESH;
    // Four lines on each axis cut a 30 x 30 frame into nine pieces of 10 x 10.
    const LONG d[4] = {0, 10, 20, 30};
    std::copy(d, d + 4, layer.mesh.horizontal);
    std::copy(d, d + 4, layer.mesh.vertical);
    // Colour of the centre; BM_CairoNineSlice fills its centre with the same 33, 66, 99 and has to
    // follow a change here.
    layer.mesh.styles[0].fore = 0xFF336699;
    // Three frames side by side in 90 pixels make each one 30 wide, matching the last dividing
    // line.
    layer.frameCount = 3;
    SKINLoadImage(platform::SystemPath(path).c_str(), &layer.image.bitmap, 0, nullptr, nullptr);
    s->layerCount = 1;
  }
  ~MeshFixture() { remove(path.c_str()); }
};

// Built on the first call and shared by the benchmarks that follow, so the layer's caches carry
// over from one to the next.
MeshFixture& Mesh() {
  static MeshFixture fixture;
  return fixture;
}

// Draws the first layer from its strip cache, so SKINBuildLayerCaches must have run for the same
// width and height beforehand.
void DrawFromStrip(ZELBASESKIN* skin, HDC dc, int w, int h) {
  const RECT target{0, 0, w, h};
  SKINDrawImagePart(&target, h, 0, 0, w, 0, 255, dc, skin->layers[0].stripCache.get());
}

void BM_MeshCold(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Surface s(w, h, 0xFFFFFFFF);
  ZELBASESKIN* skin = Mesh().skin.get();
  const RECT target{0, 0, w, h};
  for (auto _ : state) {
    // Without this, a later iteration could find the cache left by the one before and would no
    // longer be cold. The drop is part of the measured time.
    SKINDropLayerCaches(&skin->layers[0]);
    SKINBuildLayerCaches(skin, s.dc, &target);
    DrawFromStrip(skin, s.dc, w, h);
    benchmark::DoNotOptimize(s.bits[0]);
  }
}
BENCHMARK(BM_MeshCold)->Args({200, 50})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_MeshWarm(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Surface s(w, h, 0xFFFFFFFF);
  ZELBASESKIN* skin = Mesh().skin.get();
  const RECT target{0, 0, w, h};
  // The skin is shared, so a cache from another benchmark or from the other size may still be
  // there; it is rebuilt for this size before timing starts.
  SKINDropLayerCaches(&skin->layers[0]);
  SKINBuildLayerCaches(skin, s.dc, &target);
  for (auto _ : state) {
    DrawFromStrip(skin, s.dc, w, h);
    benchmark::DoNotOptimize(s.bits[0]);
  }
}
BENCHMARK(BM_MeshWarm)->Args({200, 50})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// The same nine pieces with cairo: corners painted, edges as repeat patterns, the centre filled.
void BM_CairoNineSlice(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Surface s(w, h, 0xFFFFFFFF);
  // Cairo needs its own copy of the strip, made once outside the loop.
  Surface picture(90, 30, 0);
  DIBSECTION source{};
  GetObjectA(Mesh().skin->layers[0].image.bitmap->handle, sizeof source, &source);
  // The rows are stored in opposite orders, so they are flipped while copying: y = 0 takes source
  // row 29 and y = 29 takes row 0.
  for (int y = 0; y < 30; ++y)
    memcpy(picture.bits + y * 90, static_cast<uint32_t*>(source.dsBm.bmBits) + (29 - y) * 90, 90 * 4);
  // The pixels were written directly into memory, and cairo has to be told before it uses the
  // surface as a source.
  cairo_surface_mark_dirty(picture.cairo);
  // Border width in pixels; it must equal the spacing of the mesh's dividing lines.
  const int b = 10;
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s.cairo);
    // Takes the source corner first, then the target rectangle. The source part is b x b for each
    // piece; only the target size varies.
    auto piece = [&](int sx, int sy, int x, int y, int pw, int ph, cairo_extend_t extend) {
      CairoPiece(cr, picture.cairo, sx, sy, b, b, x, y, pw, ph, extend);
    };
    // Source positions stay below 30, so only the first frame of the strip is used. At 200 x 50
    // the right corners land at x = 190 and the bottom ones at y = 40.
    piece(0, 0, 0, 0, b, b, CAIRO_EXTEND_NONE);
    piece(20, 0, w - b, 0, b, b, CAIRO_EXTEND_NONE);
    piece(0, 20, 0, h - b, b, b, CAIRO_EXTEND_NONE);
    piece(20, 20, w - b, h - b, b, b, CAIRO_EXTEND_NONE);
    // Edges repeat their 10-pixel piece between the corners: at 200 x 50 the top edge is 180 wide
    // and holds 18 repeats, and the left edge is 30 high and holds three.
    piece(10, 0, b, 0, w - 2 * b, b, CAIRO_EXTEND_REPEAT);
    piece(10, 20, b, h - b, w - 2 * b, b, CAIRO_EXTEND_REPEAT);
    piece(0, 10, 0, b, b, h - 2 * b, CAIRO_EXTEND_REPEAT);
    piece(20, 10, w - b, b, b, h - 2 * b, CAIRO_EXTEND_REPEAT);
    cairo_set_source_rgb(cr, 0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0);
    cairo_rectangle(cr, b, b, w - 2 * b, h - 2 * b);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Completes cairo's pending drawing so that the pixels are in memory within the measured time.
    cairo_surface_flush(s.cairo);
    benchmark::DoNotOptimize(s.bits[0]);
  }
}
BENCHMARK(BM_CairoNineSlice)->Args({200, 50})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

constexpr int kSide = 1024;

// Colours are not limited by alpha, as they would be in premultiplied data: pixel 1 is 0x803779B1,
// whose lowest channel, 0xB1, exceeds its alpha of 0x80. One pixel in three is opaque, the others
// have alpha 128.
std::vector<uint32_t> StraightPixels() {
  std::vector<uint32_t> pixels(kSide * kSide);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = (static_cast<uint32_t>(i % 3 ? 128 : 255) << 24) | static_cast<uint32_t>(i * 2654435761u & 0xFFFFFF);
  return pixels;
}

void BM_BitmapPrepare(benchmark::State& state) {
  const std::vector<uint32_t> pixels = StraightPixels();
  Surface image(kSide, kSide, 0);
  ZELBitmap record(image.bitmap);
  // The bitmap belongs to the surface; the record only refers to it.
  record.ownsHandle = FALSE;
  for (auto _ : state) {
    // Preparing works on these pixels in place, so each iteration starts from the straight ones
    // again. BM_CairoPremultiply makes the same copy inside its loop, which puts that cost on both
    // sides.
    memcpy(image.bits, pixels.data(), pixels.size() * 4);
    // Cleared together with the pixels, so that the record again describes unprepared, straight
    // data.
    record.prepared = record.premultiplied = FALSE;
    ZELBitmapPrepare(image.bitmap, kSide, kSide, 0, 0, &record, &record.effect);
    benchmark::DoNotOptimize(image.bits[0]);
  }
  // The record is destroyed before the surface, so it lets go of the handle that the surface still
  // owns.
  record.handle = nullptr;
}
BENCHMARK(BM_BitmapPrepare)->Unit(benchmark::kMicrosecond);

// cairo multiplying the same megapixel by an alpha (paint with alpha onto a cleared surface).
void BM_CairoPremultiply(benchmark::State& state) {
  const std::vector<uint32_t> pixels = StraightPixels();
  Surface source(kSide, kSide, 0), target(kSide, kSide, 0);
  for (auto _ : state) {
    memcpy(source.bits, pixels.data(), pixels.size() * 4);
    // The copy bypassed cairo, so the source is marked as changed before each use.
    cairo_surface_mark_dirty(source.cairo);
    cairo_t* cr = cairo_create(target.cairo);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source.cairo, 0, 0);
    cairo_paint_with_alpha(cr, 0.5);
    cairo_destroy(cr);
    cairo_surface_flush(target.cairo);
    benchmark::DoNotOptimize(target.bits[0]);
  }
}
BENCHMARK(BM_CairoPremultiply)->Unit(benchmark::kMicrosecond);

// Keeps the same PNG twice: in memory for BM_LibpngDecode, which then reads no file, and on disk
// for BM_ImageCacheHit, which loads by path. The members are initialised before the constructor
// body writes the file.
struct PngFixture {
  std::string bytes = PngBytes(256, 256);
  std::string path = "/tmp/zelcc-bench-cache-" + std::to_string(getpid()) + ".png";
  PngFixture() {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  ~PngFixture() { remove(path.c_str()); }
};

PngFixture& Png() {
  static PngFixture fixture;
  return fixture;
}

void BM_ImageCacheHit(benchmark::State& state) {
  const std::string reference = platform::SystemPath(Png().path);
  ZELBitmapPtr image;
  SKINLoadImage(reference.c_str(), &image, 0, nullptr, nullptr);  // fills the cache
  for (auto _ : state) {
    // Repeats the load above with the same path and arguments, so the image is already in the
    // cache and no decoding is timed.
    SKINLoadImage(reference.c_str(), &image, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(image->handle);
  }
}
BENCHMARK(BM_ImageCacheHit)->Unit(benchmark::kMicrosecond);

void BM_LibpngDecode(benchmark::State& state) {
  // Room for 256 x 256 pixels of four bytes, 262144 in all, with no padding between rows.
  std::vector<uint8_t> out(256 * 256 * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, Png().bytes.data(), Png().bytes.size());
    // Has to stand between the two calls: beginning the read fills in the file's own format, and
    // finishing it converts to the one set here.
    image.format = PNG_FORMAT_BGRA;
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_LibpngDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
