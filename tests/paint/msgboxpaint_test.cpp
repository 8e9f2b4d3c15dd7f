// The message box's layer painters, read back by their pixels.
#include "paint/msgboxpaint.h"

#include <gtest/gtest.h>

#include "paint/drawing.h"
#include "paintutil.h"

namespace {

using painttest::Surface;

// The tests build a skin layer in memory from solid-colour bitmaps, paint it onto a small white
// surface and read single pixels back. The fixture creates the skin and points the drawing target
// at the surface; Static or Mesh then fills layer 0, and a test may adjust it before calling a
// painter. Because each frame or piece has its own colour, a pixel tells which one was painted,
// and white means nothing reached that spot.
ZELBitmapPtr Solid(int w, int h, uint32_t argb) {
  void* bits = nullptr;
  HBITMAP handle = CreateDIBSection32(nullptr, w, h, &bits);
  for (int i = 0; i < w * h; ++i) static_cast<uint32_t*>(bits)[i] = argb;
  ZELBitmapPtr image;
  image.InitNew(handle);
  return image;
}

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

struct LayerPaint : ::testing::Test {
  ZELSkinPtr skin;
  SkinDrawing target;
  // 20 by 20 is twice the layer's 10 by 10, so a layer that keeps its size can be told from one
  // that stretches.
  Surface surface{20, 20};
  void SetUp() override {
    LockedSkinCreate(&skin);
    // The DC is only borrowed; surface owns it and deletes it.
    target.dc = surface.dc;
  }
  SkinLayer& Static(int frames) {
    SkinLayer& l = skin->layers[0];
    l.defined = 1;
    l.type = SKINLAYER_STATIC;
    // Index 3 is the far edge of each axis, which makes the layer 10 by 10.
    l.mesh.horizontal[3] = 10;
    l.mesh.vertical[3] = 10;
    l.frameCount = frames;
    const uint32_t colors[3] = {kRed, kGreen, kBlue};
    for (int i = 0; i < frames; ++i) {
      SkinLayerFrame f;
      // A static frame keeps its whole picture in part 4, whereas the mesh test below puts edge
      // pieces in parts 0 and 1.
      f.parts[4] = Solid(10, 10, colors[i % 3]);
      l.frameCache.push_back(f);
    }
    skin->layerCount = 1;
    return l;
  }
  SkinLayer& Mesh() {
    SkinLayer& l = skin->layers[0];
    l.defined = 1;
    l.type = SKINLAYER_MESH;
    // The divisions cut the 10-pixel layer into columns and rows of 4, 2 and 4 pixels.
    const LONG division[4] = {0, 4, 6, 10};
    for (int i = 0; i < 4; ++i) l.mesh.horizontal[i] = l.mesh.vertical[i] = division[i];
    l.mesh.styles[0].fore = kGreen;
    l.frameCount = 1;
    // The one frame starts without any pieces; tests add those they need.
    l.frameCache.resize(1);
    skin->layerCount = 1;
    return l;
  }
};

TEST_F(LayerPaint, FramePastTheLastPaintsTheLast) {
  Static(3);
  const RECT clip{0, 0, 20, 20};
  // Frame 7 of three is brought down to the last index, 2, which is blue.
  EXPECT_EQ(1, SKINDrawLayerFrame(skin.get(), &clip, 0, 7, 0, 0, 20, 20, &target));
  EXPECT_EQ(kBlue, surface.At(5, 5));
  EXPECT_EQ(kWhite, surface.At(15, 15));  // the static layer keeps its own size
  EXPECT_EQ(1, SKINDrawLayerFrame(skin.get(), &clip, 0, 0x10001, 0, 0, 20, 20, &target));  // 16 bits: frame 1
  EXPECT_EQ(kGreen, surface.At(5, 5));
}

TEST_F(LayerPaint, ClipLimitsTheFrame) {
  Static(1);
  // The right edge is exclusive: x = 4 is painted and x = 5 stays white.
  const RECT clip{0, 0, 5, 20};
  SKINDrawLayerFrame(skin.get(), &clip, 0, 0, 0, 0, 20, 20, &target);
  EXPECT_EQ(kRed, surface.At(4, 4));
  EXPECT_EQ(kWhite, surface.At(5, 4));
}

TEST_F(LayerPaint, NoCachedFramesPaintNothing) {
  Static(0);
  const RECT clip{0, 0, 20, 20};
  // The return value must say that nothing was painted, besides the surface staying white.
  EXPECT_EQ(0, SKINDrawLayerFrame(skin.get(), &clip, 0, 0, 0, 0, 20, 20, &target));
  EXPECT_EQ(kWhite, surface.At(5, 5));
}

TEST_F(LayerPaint, MeshWithoutPiecesPaintsOnlyTheCentre) {
  Mesh();
  const RECT clip{0, 0, 20, 20};
  // Missing pieces don't count as a failure. The centre is filled with the fore colour of style 0,
  // and the edges keep the background.
  EXPECT_EQ(1, SKINDrawLayerFrame(skin.get(), &clip, 0, 0, 0, 0, 20, 20, &target));
  EXPECT_EQ(kGreen, surface.At(10, 10));
  EXPECT_EQ(kWhite, surface.At(1, 1));
  EXPECT_EQ(kWhite, surface.At(1, 10));
  EXPECT_EQ(kWhite, surface.At(18, 10));
}

TEST_F(LayerPaint, MeshPiecesGoToTheirEdges) {
  SkinLayer& l = Mesh();
  // The pieces are as tall as the 20-pixel target, so the columns can be filled without vertical
  // stretching.
  l.frameCache[0].parts[0] = Solid(4, 20, kRed);   // left column
  l.frameCache[0].parts[1] = Solid(4, 20, kBlue);  // right column
  const RECT clip{0, 0, 20, 20};
  SKINDrawLayerFrame(skin.get(), &clip, 0, 0, 0, 0, 20, 20, &target);
  EXPECT_EQ(kRed, surface.At(1, 10));
  EXPECT_EQ(kBlue, surface.At(18, 10));
  EXPECT_EQ(kGreen, surface.At(10, 10));
  EXPECT_EQ(kWhite, surface.At(10, 1));  // no top piece
}

TEST_F(LayerPaint, CacheStripTakesTheCurrentFrame) {
  // Static leaves a red frame in the frame cache, so a blue pixel later proves that the strip was
  // used.
  SkinLayer& l = Static(1);
  // Three 10-pixel frames side by side: red, green, blue.
  void* bits = nullptr;
  HBITMAP strip = CreateDIBSection32(nullptr, 30, 10, &bits);
  // All rows are alike, so the bitmap's row order doesn't matter here.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 30; ++x) static_cast<uint32_t*>(bits)[y * 30 + x] = x < 10 ? kRed : x < 20 ? kGreen : kBlue;
  l.stripCache.InitNew(strip);
  // Frame 2 begins at 2 * 10 = 20 pixels into the strip, where blue starts.
  l.currentFrame = 2;
  const RECT clip{0, 0, 20, 20};
  EXPECT_TRUE(SKINDrawLayerCache(0, skin.get(), &clip, 0, 0, 20, 20, &target));
  EXPECT_EQ(kBlue, surface.At(5, 5));
  // This clip starts at 15, beyond the layer's 10 pixels, so there is nothing to paint.
  const RECT away{15, 15, 20, 20};
  EXPECT_FALSE(SKINDrawLayerCache(0, skin.get(), &away, 0, 0, 20, 20, &target));
  // Without a strip the cache painter reports FALSE, even though the frame cache still holds its
  // red frame.
  l.stripCache = ZELBitmapPtr();
  EXPECT_FALSE(SKINDrawLayerCache(0, skin.get(), &clip, 0, 0, 20, 20, &target));
}

}  // namespace
