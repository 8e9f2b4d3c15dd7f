// Drawing skin pictures: preparation of premultiplied pixels with colour effects, nine-slice
// meshes read back as pixels, and hit tests against per-pixel transparency.
#include <gtest/gtest.h>

#include <string>

#include "paint/skindraw.h"
#include "paint/skinhelpers.h"
#include "paint/skinimages.h"
#include "paint/skinrender.h"
#include "paintutil.h"

using painttest::Picture;
using painttest::Surface;

namespace {

// A one-pixel 32-bit image of B, G, R, A.
ZELBitmapPtr OnePixel(BYTE b, BYTE g, BYTE r, BYTE a, const SkinEffect& effect = SkinEffect()) {
  void* bits = nullptr;
  // The section hands back a pointer to its pixels, which lets the four bytes be written directly
  // in memory order.
  HBITMAP handle = CreateDIBSection32(nullptr, 1, 1, &bits);
  BYTE* p = static_cast<BYTE*>(bits);
  p[0] = b, p[1] = g, p[2] = r, p[3] = a;
  ZELBitmapPtr image;
  image.InitNew(handle);
  // The effect is kept in the image because Prepare below passes the image's own effect.
  image->effect = effect;
  return image;
}

// Reads the pixel back from the bitmap's memory, in the order B, G, R, A. This needs a DIB
// section: for a device bitmap GetObject gives no pointer to the bits.
std::string Bytes(const ZELBitmapPtr& image) {
  DIBSECTION s{};
  GetObjectA(image->handle, sizeof s, &s);
  const BYTE* p = static_cast<const BYTE*>(s.dsBm.bmBits);
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

// The image is passed along with its handle because the call records its findings there. Those
// marks let a second call see that the pixels are already premultiplied.
BOOL Prepare(const ZELBitmapPtr& image) {
  return ZELBitmapPrepare(static_cast<HBITMAP>(image->handle), 1, 1, 0, 0, image.get(), &image->effect);
}

// With alpha 128 the colour bytes halve: 50, 100, 200 become 25, 50, 100.
TEST(Prepare, PremultipliesOnceAndAppliesTheEffect) {
  const ZELBitmapPtr plain = OnePixel(50, 100, 200, 128);
  ASSERT_TRUE(Prepare(plain));
  EXPECT_EQ("25,50,100,128", Bytes(plain));
  EXPECT_TRUE(plain->premultiplied && plain->partialTransparency && plain->prepared);
  // Multiplying a second time would halve the bytes again, to about 12, 25, 50.
  ASSERT_TRUE(Prepare(plain));
  EXPECT_EQ("25,50,100,128", Bytes(plain)) << "only once";

  // The weighted sum is 6000 + 5900 + 550 = 12450, and the integer division drops the half, giving
  // 124.
  SkinEffect grey;
  grey.kinds = SKINEFFECT_GCB;
  const ZELBitmapPtr g = OnePixel(50, 100, 200, 255, grey);  // red 200, green 100, blue 50
  ASSERT_TRUE(Prepare(g));
  EXPECT_EQ("124,124,124,255", Bytes(g)) << "(30 x 200 + 59 x 100 + 11 x 50) / 100";

  // The pixel's green, 100, weighs the fore colour, and 255 - 100 = 155 weighs the back colour,
  // which its red, 200, has scaled first. In the red channel that is 199 x 155 = 30845, shifted to
  // 120.
  SkinEffect map;
  map.kinds = SKINEFFECT_MCB;
  map.first = 0xFF0000FF;   // fore: blue
  map.second = 0xFFFF0000;  // back: red
  const ZELBitmapPtr m = OnePixel(50, 100, 200, 255, map);
  ASSERT_TRUE(Prepare(m));
  // Blue: (0 x 155 + 255 x 100) >> 8 = 99; red: ((255 x 200 >> 8) x 155 + 0) >> 8 = 120.
  EXPECT_EQ("99,0,120,255", Bytes(m));

  // This effect leaves the pixel bytes as they are. The pixel is opaque, so the transparency mark
  // can only come from the effect.
  SkinEffect alpha;
  alpha.kinds = SKINEFFECT_ACB;
  alpha.first = 128;
  const ZELBitmapPtr a = OnePixel(50, 100, 200, 255, alpha);
  ASSERT_TRUE(Prepare(a));
  EXPECT_EQ("50,100,200,255", Bytes(a));
  EXPECT_TRUE(a->partialTransparency);

  // Without pixel bits nothing is prepared, and drawing copies the bitmap.
  ZELBitmapPtr device;
  device.InitNew(CreateBitmap(2, 2, 1, 1, nullptr));
  EXPECT_FALSE(ZELBitmapPrepare(static_cast<HBITMAP>(device->handle), 2, 2, 0, 0, device.get(), &device->effect));
  Surface s(4, 4);
  const RECT to{0, 0, 2, 2};
  EXPECT_TRUE(SKINDrawImagePart(&to, 2, 0, 0, 2, 0, 255, s.dc, device.get()));
}

// A strip of three 30 x 30 frames divided at 0, 10, 20, 30: every piece of every frame its colour.
uint32_t PieceColour(int frame, int piece) {
  // Red tells the frame (30, 90, 150), while green and blue tell the piece. Piece 4 of frame 1 has
  // red 90, green 110 and blue 120. The colours are opaque, so premultiplying does not change them
  // and they can be compared as drawn.
  return 0xFF000000u | static_cast<uint32_t>(frame * 60 + 30) << 16 | static_cast<uint32_t>(piece * 25 + 10) << 8 |
         static_cast<uint32_t>(200 - piece * 20);
}

// Builds the strip as a PNG, loads it through the image loader and sets up a mesh whose divisions
// match its pieces. The tests then compare drawn pixels with PieceColour.
class Meshes : public painttest::Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    Picture strip(90, 30);
    // Pieces run row by row: piece % 3 is the column and piece / 3 the row. Piece 5 of frame 1
    // starts at x 30 + 20 = 50, y 10.
    for (int frame = 0; frame < 3; ++frame)
      for (int piece = 0; piece < 9; ++piece)
        strip.Fill(frame * 30 + (piece % 3) * 10, (piece / 3) * 10, 10, 10, PieceColour(frame, piece));
    Write(Host("mesh.png"), painttest::Png(strip));
    SKINLoadImage(Sys("mesh.png").c_str(), &image_, 0, nullptr, nullptr);
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a loaded
    // picture.
    ASSERT_TRUE(image_->handle);
    const LONG divisions[4] = {0, 10, 20, 30};
    std::copy(divisions, divisions + 4, mesh_.horizontal);
    std::copy(divisions, divisions + 4, mesh_.vertical);
    // This differs from the piece colours, so a filled centre cannot be mistaken for a stretched
    // piece 4.
    mesh_.styles[0].fore = 0xFF336699;
  }
  // Chooses the frame by moving the source rectangle: frame 1 reads x 30 to 60. The pieces are
  // drawn first and the centre is filled by a second call, so a test that calls SKINDrawMesh alone
  // gets no such fill.
  void Draw(Surface* s, int frame, const char* scan) {
    const RECT source{frame * 30, 0, frame * 30 + 30, 30}, target{0, 0, 200, 50};
    EXPECT_TRUE(SKINDrawMesh(s->dc, &source, &target, scan, &mesh_, image_.get()));
    SKINFillMeshCentre(&mesh_, frame, nullptr, s->dc, &target, 0);
  }
  // Drops the alpha byte, which these comparisons leave out.
  static uint32_t Rgb(uint32_t c) { return c & 0xFFFFFF; }
  ZELBitmapPtr image_;
  SkinMesh mesh_;
};

// On the 200 x 50 target the corners keep 10 x 10 pixels, so the top edge spans x 10 to 190 and
// the left edge y 10 to 40. The sampled points lie well inside those spans.
TEST_F(Meshes, CornersKeepTheirPixelsEdgesRepeatTheCentreIsFilled) {
  Surface s(200, 50);
  Draw(&s, 0, "left, center, right");
  EXPECT_EQ(Rgb(PieceColour(0, 0)), Rgb(s.At(0, 0)));
  EXPECT_EQ(Rgb(PieceColour(0, 2)), Rgb(s.At(199, 0)));
  EXPECT_EQ(Rgb(PieceColour(0, 6)), Rgb(s.At(0, 49)));
  EXPECT_EQ(Rgb(PieceColour(0, 8)), Rgb(s.At(199, 49)));
  EXPECT_EQ(Rgb(PieceColour(0, 1)), Rgb(s.At(100, 2))) << "top edge";
  EXPECT_EQ(Rgb(PieceColour(0, 7)), Rgb(s.At(100, 45))) << "bottom edge";
  EXPECT_EQ(Rgb(PieceColour(0, 3)), Rgb(s.At(3, 25))) << "left edge";
  EXPECT_EQ(0x336699u, Rgb(s.At(100, 25))) << "centre: the mesh colour";

  Surface second(200, 50);
  Draw(&second, 1, "left, center, right");
  EXPECT_EQ(Rgb(PieceColour(1, 0)), Rgb(second.At(0, 0)));

  // Without "center" in the scan text the top edge is not drawn, and the surface keeps its white
  // there.
  Surface columns(200, 50);
  Draw(&columns, 0, "left, right");
  EXPECT_EQ(Rgb(PieceColour(0, 0)), Rgb(columns.At(0, 0)));
  EXPECT_EQ(0xFFFFFFu, Rgb(columns.At(100, 2))) << "no edges";

  // A target narrower than both columns: the columns overlap, no edge pieces.
  Surface narrow(15, 50);
  // The columns need 10 + 10 pixels and get 15. The right one stays at the target's right edge,
  // covering x 5 to 14.
  const RECT source{0, 0, 30, 30}, target{0, 0, 15, 50};
  SKINDrawMesh(narrow.dc, &source, &target, "left, center, right", &mesh_, image_.get());
  EXPECT_EQ(Rgb(PieceColour(0, 2)), Rgb(narrow.At(14, 0)));
}

TEST_F(Meshes, EdgesRepeatInStepAndTheirLastCopyIsCut) {
  // Top edge: column c has blue 10 c + 5, column 3 half transparent; left edge: row r has green
  // 10 r + 5.
  Picture picture(30, 30, 0xFF000000);
  // Column c sits at source x 10 + c, so the translucent column is at x 13.
  for (int c = 0; c < 10; ++c)
    picture.Fill(10 + c, 0, 1, 10, (c == 3 ? 0x80000000u : 0xFF000000u) | static_cast<uint32_t>(10 * c + 5));
  for (int r = 0; r < 10; ++r) picture.Fill(0, 10 + r, 10, 1, 0xFF000000u | static_cast<uint32_t>(10 * r + 5) << 8);
  Write(Host("edges.png"), painttest::Png(picture));
  ZELBitmapPtr image;
  SKINLoadImage(Sys("edges.png").c_str(), &image, 0, nullptr, nullptr);
  ASSERT_TRUE(image->handle);
  // Spans of 185 and 37 pixels: the last copies are 5 and 7 pixels long.
  Surface s(205, 57);
  const RECT source{0, 0, 30, 30}, target{0, 0, 205, 57};
  ASSERT_TRUE(SKINDrawMesh(s.dc, &source, &target, "left, center, right", &mesh_, image.get()));
  // The offset within the edge, modulo 10, gives the column: x 104 is 94 pixels in, column 4, blue
  // 45. The span ends at 194, in the middle of the pattern, and the right column starts at 195.
  for (int x : {10, 19, 20, 104, 190, 194})
    EXPECT_EQ(static_cast<uint32_t>(10 * ((x - 10) % 10) + 5), s.At(x, 4) & 0xFF) << "x " << x;
  EXPECT_EQ(0u, s.At(196, 4) & 0xFF) << "the right column follows";
  // Rows work the same way: y 46 is 36 pixels in, row 6, green 65, and the bottom corner starts at
  // 47.
  for (int y : {10, 19, 20, 46})
    EXPECT_EQ(static_cast<uint32_t>(10 * ((y - 10) % 10) + 5), (s.At(4, y) >> 8) & 0xFF) << "y " << y;
  EXPECT_EQ(0u, (s.At(4, 47) >> 8) & 0xFF) << "the bottom corner follows";
  // The translucent column blends as the piece alone does.
  Surface alone(1, 1);
  const RECT one{0, 0, 1, 1};
  // Draws source column 13 by itself on white. In the mesh it falls at x 113 and, inside the
  // shortened last copy, at x 193.
  ASSERT_TRUE(SKINDrawImagePart(&one, 1, 13, 0, 1, 0, 255, alone.dc, image.get()));
  EXPECT_EQ(alone.At(0, 0), s.At(113, 4));
  EXPECT_EQ(alone.At(0, 0), s.At(193, 4));
  // The neighbouring column must differ, or the two equalities above would also hold for an evenly
  // coloured edge.
  EXPECT_NE(s.At(112, 4), s.At(113, 4));
}

TEST_F(Meshes, LayerStripsHoldEveryFrameAtTheTargetSize) {
  ZELSkinPtr holder;
  ZELBASESKIN* skin = LockedSkinCreate(&holder);
  // The layer needs its kind, its mesh and its file name before the images are loaded, because the
  // frame count is the picture's width divided by the mesh's width.
  SkinLayer& layer = skin->layers[0];
  layer.defined = 1;
  layer.type = SKINLAYER_MESH;
  layer.mesh = mesh_;
  layer.image.file = Sys("mesh.png");
  skin->layerCount = 1;
  SKINLoadAllImages(skin);
  EXPECT_EQ(3, layer.frameCount) << "90 / 30";
  Surface s(1, 1);
  const RECT target{0, 0, 200, 50};
  SKINBuildLayerCaches(skin, s.dc, &target);
  ASSERT_TRUE(layer.stripCache.IsSet());
  // The strip holds the three frames side by side, each already at the target's width: 3 x 200.
  EXPECT_EQ(600, layer.stripCache->width);
  EXPECT_EQ(200, skin->cacheSize.width);
  // The old strip is dropped first, so the check below sees what the second build does and not
  // what the first one left.
  layer.frameCount = 0;
  SKINDropLayerCaches(&layer);
  SKINBuildLayerCaches(skin, s.dc, &target);
  EXPECT_FALSE(layer.stripCache.IsSet()) << "no frames, no caches";
}

class HitTests : public painttest::Folder {};

TEST_F(HitTests, TransparentPixelsMissOpaqueOnesHit) {
  Picture half(20, 20, 0);
  half.Fill(10, 0, 10, 20, 0xFF00FF00);
  Write(Host("half.png"), painttest::Png(half));
  ZELSkinPtr holder;
  ZELBASESKIN* skin = LockedSkinCreate(&holder);
  SkinLayer& layer = skin->layers[0];
  layer.defined = 1;
  layer.type = SKINLAYER_STATIC;
  layer.staticAlignment = ZELPLACE_LEFTTOP;
  // The last division lines give the picture's size, 20 x 20, which the static layer keeps at the
  // left top of whatever area is tested.
  layer.mesh.horizontal[3] = layer.mesh.vertical[3] = 20;
  SKINLoadImage(Sys("half.png").c_str(), &layer.image.bitmap, 0, nullptr, nullptr);
  skin->layerCount = 1;
  // The arguments after the skin are the point and then the size of the area. The left half of the
  // picture is transparent, so x 5 misses and x 15 hits.
  EXPECT_FALSE(SKINHitTestLayers(skin, 5, 5, 20, 20, 1, TRUE));
  EXPECT_EQ(0, layer.hitMark);
  EXPECT_TRUE(SKINHitTestLayers(skin, 15, 5, 20, 20, 1, TRUE));
  EXPECT_EQ(1, layer.hitMark);
  EXPECT_EQ(1, layer.hitMarkChanged);
  EXPECT_FALSE(SKINHitTestLayers(skin, 25, 5, 30, 20, 1, TRUE)) << "beyond the picture: no hit";

  // A no-hit layer is skipped and keeps its mark.
  EXPECT_TRUE(SKINHitTestLayers(skin, 15, 5, 20, 20, 1, TRUE));
  skin->stateDefault.layerFlags[0] |= SKINSTATE_NOHIT;
  // This point would miss in any case. The evidence is the mark: a tested miss clears it to 0, as
  // at the start, while a skipped layer keeps its 1.
  EXPECT_FALSE(SKINHitTestLayers(skin, 5, 5, 20, 20, 1, TRUE));
  EXPECT_EQ(1, layer.hitMark);

  // A vector layer is hit everywhere, even outside its rectangle.
  ZELSkinPtr vectorHolder;
  ZELBASESKIN* vector = LockedSkinCreate(&vectorHolder);
  vector->layers[0].defined = 1;
  vector->layers[0].type = SKINLAYER_VECTOR;
  vector->layerCount = 1;
  EXPECT_TRUE(SKINHitTestLayers(vector, 500, -3, 20, 20, 1, TRUE));
}

}  // namespace
