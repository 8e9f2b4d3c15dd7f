// The skin painter in numbers: a skin of two mesh layers of known colours (one colour per frame)
// and a label, painted into a 200 x 120 surface; colours read at points.
#include "windows/skinpaint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "paint/paintutil.h"
#include "paint/skinhelpers.h"
#include "paint/skinimages.h"

namespace {

using painttest::Surface;

// Colours are 0xAARRGGBB. The back, the line and the six frame colours all differ, so one pixel
// tells which part of the skin, and which frame of which layer, was painted there.
constexpr uint32_t kBack = 0xFF102030;
constexpr uint32_t kLine = 0xFF405060;
// Frames 0, 1, 2 of the two layers.
constexpr uint32_t kFirst[3] = {0xFFC00000, 0xFF00C000, 0xFF0000C0};
constexpr uint32_t kSecond[3] = {0xFF00A0A0, 0xFFA000A0, 0xFFA0A000};
// Layer 2's padded rectangle in the 200 x 120 area.
constexpr RECT kSecondRect{60, 50, 140, 90};

// Compares the three low bytes one by one and leaves the alpha byte out. The default tolerance of
// 1 per channel allows for different rounding in a blend.
bool Near(uint32_t a, uint32_t b, int tolerance = 1) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

class SkinPaint : public painttest::Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    LockedSkinCreate(&skin_);
    ZELBASESKIN* s = skin_.get();
    s->hasFrame = 1;
    s->frame.back = kBack;
    s->frame.line = kLine;
    Layer(0, "first.png", kFirst);
    Layer(1, "second.png", kSecond);
    s->layerCount = 2;
    s->stateDefault.defined = 1;
    s->stateDefault.layerFlags[0] = SKINSTATE_SHOWN;
    // Layer 2 is defined and loaded but not listed, so a test can add it later just by setting
    // this flag.
    s->stateDefault.layerFlags[1] = 0;
    // Four free pixels on each side keep the outline and the back colour readable: in 200 x 120
    // the layer covers columns 4 to 195 and rows 4 to 115.
    s->stateDefault.paddings[0] = RECT{4, 4, 4, 4};
    // Right and bottom paddings are distances from the far edges, hence the subtraction: 200 - 140
    // = 60 and 120 - 90 = 30. The layer lands on kSecondRect in a 200 x 120 area only.
    s->stateDefault.paddings[1] =
        RECT{kSecondRect.left, kSecondRect.top, 200 - kSecondRect.right, 120 - kSecondRect.bottom};
    // Comes last, because both pictures must be on disk and named in their layers before they can
    // be loaded.
    SKINLoadAllImages(s);
  }
  // A 36 x 12 strip of three 12 x 12 frames, each one colour, as a mesh of 4-pixel bands whose
  // centre takes the frame's colour too.
  void Layer(int index, const std::string& file, const uint32_t (&colors)[3]) {
    painttest::Picture strip(36, 12);
    for (int f = 0; f < 3; ++f) strip.Fill(f * 12, 0, 12, 12, colors[f]);
    Write(Host(file), painttest::Png(strip));
    SkinLayer& layer = skin_->layers[index];
    layer.defined = 1;
    layer.type = SKINLAYER_MESH;
    layer.image.file = Sys(file);
    // Four cut positions make three bands of 4 pixels in each direction, measured within one 12 x
    // 12 frame and not within the whole strip.
    const LONG bands[4] = {0, 4, 8, 12};
    for (int i = 0; i < 4; ++i) layer.mesh.horizontal[i] = layer.mesh.vertical[i] = bands[i];
    for (int f = 0; f < 3; ++f) layer.mesh.styles[f].fore = colors[f];
  }
  // Each call paints on a fresh surface, so no pixel of an earlier paint can be read. The skin
  // itself is shared between calls and keeps what a paint changes in it.
  uint32_t PaintAt(int x, int y, int width = 200, int height = 120) {
    Surface s(width, height);
    painted_ = ZELSkinPaint(skin_.get(), s.dc, nullptr, 0, 0, width, height);
    return s.At(x, y);
  }
  ZELSkinPtr skin_;
  BOOL painted_ = FALSE;
};

TEST_F(SkinPaint, FrameLayersAndStatesInNumbers) {
  Surface s(200, 120);
  ASSERT_TRUE(ZELSkinPaint(skin_.get(), s.dc, nullptr, 0, 0, 200, 120));
  EXPECT_EQ(kBack, s.At(1, 1)) << "the back colour inside the outline";
  EXPECT_EQ(kLine, s.At(0, 0));
  EXPECT_EQ(kLine, s.At(199, 60)) << "the outline is drawn inside the area";
  EXPECT_EQ(kLine, s.At(100, 119));
  EXPECT_EQ(kFirst[0], s.At(4, 4)) << "layer 1 in its padded rectangle";
  EXPECT_EQ(kFirst[0], s.At(100, 70)) << "layer 2 is not listed by the state";

  skin_->stateDefault.layerFlags[1] = SKINSTATE_SHOWN;
  Surface listed(200, 120);
  ASSERT_TRUE(ZELSkinPaint(skin_.get(), listed.dc, nullptr, 0, 0, 200, 120));
  EXPECT_EQ(kSecond[0], listed.At(100, 70));
  // The rectangle includes its left and top edges and excludes right and bottom: column 60 belongs
  // to layer 2, while columns 59 and 140 still show layer 1.
  EXPECT_EQ(kSecond[0], listed.At(kSecondRect.left, kSecondRect.top));
  EXPECT_EQ(kFirst[0], listed.At(kSecondRect.left - 1, kSecondRect.top));
  EXPECT_EQ(kFirst[0], listed.At(kSecondRect.right, kSecondRect.bottom - 1));
}

TEST_F(SkinPaint, LayerFrameFollowsStateHitAndPress) {
  // In these rows the low value of flags is the state index, pressed is a layer index with -1 for
  // none, and word -1 means no state value. With flags 0 and word 2, for example, frame 2 is
  // painted although the index is 0.
  struct {
    const char* rule;
    DWORD listed;
    LONG hitMark;
    LONG pressed;
    DWORD flags;
    LONG word;
    uint32_t expected;
  } cases[] = {
      {"shown: the state index", SKINSTATE_SHOWN, 0, -1, 1, -1, kFirst[1]},
      {"hit layer without the mouse over it: frame 0", SKINSTATE_HIT, 0, -1, 1, -1, kFirst[0]},
      {"hit layer under the mouse", SKINSTATE_HIT, 1, -1, 1, -1, kFirst[1]},
      {"the pressed layer: frame 2", SKINSTATE_SHOWN, 0, 0, 0, -1, kFirst[2]},
      {"pressed with nomousedown: frame 1", SKINSTATE_SHOWN | SKINSTATE_NOMOUSEDOWN, 0, 0, 2, -1, kFirst[1]},
      {"a state value replaces the frame", SKINSTATE_SHOWN, 0, -1, 0, 2, kFirst[2]},
      {"overdraw in frame 0: not painted", SKINSTATE_SHOWN | SKINSTATE_OVERDRAW, 0, -1, 0, -1, kBack},
      {"overdraw in frame 1", SKINSTATE_SHOWN | SKINSTATE_OVERDRAW, 0, -1, 1, -1, kFirst[1]},
      {"hidden in the state: not drawn", SKINSTATE_SHOWN | SKINSTATE_HIDDEN, 0, -1, 0, -1, kBack},
  };
  for (const auto& c : cases) {
    // Every field a case depends on is set again each round, flags above all, since painting can
    // write to them.
    skin_->stateDefault.layerFlags[0] = c.listed;
    skin_->layers[0].hitMark = c.hitMark;
    skin_->pressedLayer = c.pressed;
    skin_->flags = c.flags;
    skin_->layers[0].word = c.word;
    // The point (30, 30) lies in layer 1 and left of layer 2, so the back colour shows there when
    // layer 1 is left out.
    EXPECT_EQ(c.expected, PaintAt(30, 30)) << c.rule;
    // The result is false when no layer was drawn, even though the frame's back colour was still
    // painted. It must be read after PaintAt, which stores it.
    EXPECT_EQ(c.expected != kBack, painted_ != FALSE) << c.rule << ": painted only with a layer drawn";
  }
}

TEST_F(SkinPaint, FocusAndDisabledWithoutTheirStateSets) {
  skin_->flags = SKINSTATE_FOCUS;
  EXPECT_EQ(kFirst[1], PaintAt(30, 30)) << "focus paints as the over state";
  EXPECT_EQ(SKINSTATE_FOCUS | 1u, skin_->flags) << "and keeps index 1";

  // Index 2 is set on purpose: the paint must drop it from the flags and use frame 0.
  skin_->flags = SKINSTATE_DISABLED | 2;
  const uint32_t got = PaintAt(30, 30);
  EXPECT_EQ(static_cast<DWORD>(SKINSTATE_DISABLED), skin_->flags);
  uint32_t expected = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t layer = (kFirst[0] >> shift) & 0xFF, back = (kBack >> shift) & 0xFF;
    // Red, for example: (192 * 60 + 16 * 195) / 255 = 57 after truncation. Green gives 24 and blue
    // 36, so about 0xFF391824 is expected.
    expected |= ((layer * 60 + back * (255 - 60)) / 255) << shift;
  }
  EXPECT_TRUE(Near(expected, got)) << std::hex << got << " vs " << expected << ": frame 0 blended at 60/255";
}

TEST_F(SkinPaint, OffsetMovesTheDrawing) {
  // 160 rows leave room for the whole drawing, which ends at row 25 + 120 = 145.
  Surface s(200, 160);
  ASSERT_TRUE(ZELSkinPaint(skin_.get(), s.dc, nullptr, 0, 25, 200, 120));
  // Untouched surface pixels read as white, so row 24 shows that nothing was drawn above the
  // offset.
  EXPECT_EQ(0xFFFFFFFFu, s.At(100, 24));
  EXPECT_EQ(kLine, s.At(100, 25)) << "the top outline moved 25 rows";
  EXPECT_EQ(kBack, s.At(1, 26));
  EXPECT_EQ(kFirst[0], s.At(4, 29));
  POINT origin{};
  GetViewportOrgEx(s.dc, &origin);
  EXPECT_EQ(0, origin.y) << "the origin is put back";
}

TEST_F(SkinPaint, LargeAreasTakeTheStripPreparation) {
  // Without padding the layer is as large as the area, so its size is the case's size and it also
  // hides the outline at (0, 0).
  skin_->stateDefault.paddings[0] = RECT{0, 0, 0, 0};
  // A width above 1000 or a height above 200 is enough for the strip: 1001 x 100 and 300 x 201
  // take it, 1000 x 200 does not.
  struct {
    int width, height;
    bool strip;
  } cases[] = {{1001, 100, true}, {300, 201, true}, {1000, 200, false}, {120, 80, false}};
  for (const auto& c : cases) {
    Surface s(c.width, c.height);
    ASSERT_TRUE(ZELSkinPaint(skin_.get(), s.dc, nullptr, 0, 0, c.width, c.height));
    const SkinLayer& layer = skin_->layers[0];
    EXPECT_EQ(c.strip, layer.stripCache.IsSet()) << c.width << " x " << c.height;
    // Exactly one of the two caches is filled after each paint. The same skin goes through all
    // sizes, so going from 300 x 201 to 1000 x 200 must also drop the strip made before.
    EXPECT_EQ(!c.strip, !layer.frameCache.empty()) << c.width << " x " << c.height;
    EXPECT_EQ(kFirst[0], s.At(c.width / 2, c.height / 2)) << "drawn from the prepared pieces";
    EXPECT_EQ(kFirst[0], s.At(0, 0)) << "the layer covers the outline";
    EXPECT_EQ(c.width, skin_->cacheSize.width);
  }
}

TEST_F(SkinPaint, LabelTextStaysInsideItsArea) {
  skin_->label.defined = 1;
  skin_->label.text = "Caption";
  skin_->label.hasArea = 1;
  skin_->label.area.rect = RECT{20, 30, 160, 40};  // x, y, width, height
  skin_->label.hasColor = 1;
  skin_->label.color = 0xFFFFFF00;
  Surface with(200, 120);
  ASSERT_TRUE(ZELSkinPaint(skin_.get(), with.dc, nullptr, 0, 0, 200, 120));
  // Only the text changes between the two paints, so each pixel that differs belongs to the text.
  skin_->label.text.clear();
  Surface without(200, 120);
  ASSERT_TRUE(ZELSkinPaint(skin_.get(), without.dc, nullptr, 0, 0, 200, 120));
  // Starts inside out, so the first differing pixel sets all four sides. If none differs, left
  // stays 200 and right -1, and the check after the loop fails.
  RECT box{200, 120, -1, -1};
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x)
      if (with.At(x, y) != without.At(x, y)) {
        box.left = std::min<LONG>(box.left, x);
        box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x + 1);
        box.bottom = std::max<LONG>(box.bottom, y + 1);
      }
  ASSERT_LT(box.left, box.right) << "some text was drawn";
  EXPECT_GE(box.left, 20);
  EXPECT_GE(box.top, 30);
  EXPECT_LE(box.right, 180);
  EXPECT_LE(box.bottom, 70);
  EXPECT_GT(box.left, 40) << "centred, not at the left edge";

  skin_->label.text = "Caption";
  skin_->label.area.hasFont = 1;
  skin_->label.area.font.face = "Sans";
  skin_->label.area.font.height = 12;
  skin_->label.area.font.alignment = ZELPLACE_HIDDEN;
  Surface hidden(200, 120);
  ASSERT_TRUE(ZELSkinPaint(skin_.get(), hidden.dc, nullptr, 0, 0, 200, 120));
  EXPECT_EQ(without.At(100, 50), hidden.At(100, 50)) << "alignment -1 draws no text";
  // Row 50 is the middle of the area's rows 30 to 69. A whole row is compared because a single
  // point could fall between two letters.
  for (int x = 20; x < 180; ++x) ASSERT_EQ(without.At(x, 50), hidden.At(x, 50)) << x;
}

TEST_F(SkinPaint, WorkAreaFill) {
  RECT area{0, 0, 100, 50};
  Surface s(100, 50);
  // In a 100 x 50 area, left is 100 - 30 = 70 and bottom is 50 - 5 = 45, so columns 70 to 99 and
  // rows 5 to 44 are filled.
  skin_->frame.work.rect = RECT{-30, 5, 0, 5};  // a negative left margin counts from the right edge
  ASSERT_TRUE(ZELSkinFillWorkArea(skin_.get(), &area, s.dc));
  EXPECT_EQ(kBack, s.At(70, 5));
  EXPECT_EQ(kBack, s.At(99, 44));
  EXPECT_EQ(0xFFFFFFFFu, s.At(69, 5));
  EXPECT_EQ(0xFFFFFFFFu, s.At(70, 45));
  skin_->hasFrame = 0;
  EXPECT_FALSE(ZELSkinFillWorkArea(skin_.get(), &area, s.dc));
}

}  // namespace
