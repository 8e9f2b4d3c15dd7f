// The skin record, its lookups and the drawing helpers: placement, margins, colours, brushes.
#include "paint/skin.h"

#include <gtest/gtest.h>
#include <platform/gdiplus.h>
#include <platform/oleauto.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "paint/colorsext.h"
#include "paint/drawing.h"
#include "paint/skindraw.h"
#include "paintutil.h"
#include "skinfixture.h"

using painttest::StaticSkin;
using painttest::Surface;
using painttest::Text;

namespace {

// The area is 100 x 60 and the box 20 wide and 10 high; the call takes the height first. Centred,
// the box starts at x 10 + (100 - 20) / 2 = 50 and y 10 + (60 - 10) / 2 = 35. With the offset (5,
// -4) it starts at x 10 + 5 = 15 and y 70 - 4 = 66.
TEST(Skins, BoxesArePlacedByTheirCodes) {
  const POINT at{5, -4};
  struct Case {
    DWORD code;
    const POINT* offset;
    const char* box;
  } cases[] = {
      {ZELPLACE_LEFTTOP, nullptr, "10,10,30,20"},
      {ZELPLACE_CENTER, nullptr, "50,35,70,45"},
      {ZELPLACE_RIGHTBOTTOM, nullptr, "90,60,110,70"},
      {ZELPLACE_BOTTOMRIGHT, nullptr, "90,60,110,70"},
      {ZELPLACE_LEFTCENTER, nullptr, "10,35,30,45"},
      {ZELPLACE_CENTERTOP, nullptr, "50,10,70,20"},
      // Codes without a rule: at the offset point, a negative coordinate from the far edge ...
      {0, &at, "15,66,35,76"},
      {ZELPLACE_LEFT, &at, "15,66,35,76"},
      // ... and without one an empty box at the top left.
      {ZELPLACE_LEFT, nullptr, "10,10,10,10"},
  };
  for (const Case& c : cases) {
    // The rectangle goes in as the area and comes back as the placed box, so each case needs a
    // fresh one.
    RECT area{10, 10, 110, 70};
    EXPECT_TRUE(AlignRectInArea(10, 20, &area, c.offset, c.code));
    EXPECT_EQ(c.box, Text(area)) << std::hex << c.code;
  }
  // A box larger than the area overhangs it on both sides.
  RECT small{0, 0, 10, 10};
  // A box 30 wide in an area of 10 leaves -20 to share, which puts its left edge at -10; the
  // height of 20 gives a top of -5.
  AlignRectInArea(20, 30, &small, nullptr, ZELPLACE_CENTER);
  EXPECT_EQ("-10,-5,20,15", Text(small));
}

// SKINGetLayerRect takes left, the result, top, right and bottom, in that order. Positive
// positions count from the left and top: 100 + 7 and 50 + 3.
TEST(Skins, LayerRectanglesFollowTheStateSetInForce) {
  ZELSkinPtr holder;
  ZELBASESKIN* skin = LockedSkinCreate(&holder);
  ASSERT_TRUE(skin);
  EXPECT_EQ(0, skin->layerCount);
  EXPECT_EQ(-1, skin->hoverLayer);
  EXPECT_EQ(&skin->stateDefault, SKINGetStateRecord("focus", skin, 0));  // by the flags, not the name
  EXPECT_EQ(&skin->stateDefault, SKINGetStateRecord("named", skin, 0));  // the named set is not defined
  StaticSkin(skin, 0, {7, 3});
  RECT r{};
  EXPECT_TRUE(SKINGetLayerRect(0, skin, 100, &r, 50, 300, 150));
  EXPECT_EQ("107,53,127,63", Text(r));
  // A defined named set that moves the layer.
  skin->namedState.defined = 1;
  skin->namedState.positions[0] = {40, 1};
  // Defining the named set is not enough; the name in force has to match as well. The layer then
  // moves to 100 + 40 and 50 + 1.
  skin->stateName = "pressed";
  EXPECT_EQ(&skin->namedState, SKINGetStateRecord("pressed", skin, 0));
  EXPECT_TRUE(SKINGetLayerRect(0, skin, 100, &r, 50, 300, 150));
  EXPECT_EQ("140,51,160,61", Text(r));
  // A focus set chosen by the flags while no name is in force.
  skin->stateName.clear();
  skin->stateFocus.defined = 1;
  skin->stateFocus.positions[0] = {-30, -20};
  skin->flags = SKINSTATE_FOCUS;
  // Negative positions count from the right and bottom edges: 300 - 30 = 270 and 150 - 20 = 130.
  EXPECT_TRUE(SKINGetLayerRect(0, skin, 100, &r, 50, 300, 150));
  EXPECT_EQ("270,130,290,140", Text(r));
  // A mesh layer keeps the area; a layer of no kind and indexes out of range are unknown.
  EXPECT_TRUE(SKINGetLayerRect(1, skin, 1, &r, 2, 3, 4));
  EXPECT_EQ("1,2,3,4", Text(r));
  EXPECT_FALSE(SKINGetLayerRect(2, skin, 1, &r, 2, 3, 4));
  EXPECT_FALSE(SKINGetLayerRect(-1, skin, 1, &r, 2, 3, 4));
  // kSkinLayers is the first index past the last layer.
  EXPECT_FALSE(SKINGetLayerRect(kSkinLayers, skin, 1, &r, 2, 3, 4));
}

TEST(Skins, ANewSkinIsEmptyAndColoursAreClampedToItsLayers) {
  ZELSkinPtr holder;
  ZELBASESKIN* skin = LockedSkinCreate(&holder);
  EXPECT_STREQ("+ZELBASESKIN", skin->tag);
  EXPECT_EQ(0, skin->layerCount);
  EXPECT_TRUE(skin->stateDefault.defined);
  EXPECT_EQ(SKINSTATE_SHOWN, skin->stateDefault.layerFlags[14]);
  EXPECT_EQ(static_cast<DWORD>(-1), skin->title.activeBack);
  EXPECT_EQ(-1, skin->maximumTracking.x);
  EXPECT_EQ("", skin->stateName);
  ZELSkinPtr other;
  // Ids rise from one skin to the next, and the first skin is still held here, so the two can be
  // compared.
  EXPECT_GT(LockedSkinCreate(&other)->id, skin->id);

  // Two layers; the second has two frames.
  skin->layerCount = 2;
  skin->layers[1].frameCount = 2;
  // Each style's back colour carries its own index, so the colour returned names the style that
  // was chosen.
  for (int i = 0; i < 6; ++i) skin->textStyles[i].back = 0xFF000000u + i;
  // The results fit three styles to a layer: layer 1, frame 1 is style 1 x 3 + 1 = 4. Layer 7 is
  // taken back to layer 1, and in the next check frame 2 is taken back to frame 1.
  EXPECT_EQ(0xFF000004u, SKINGetBackColor(skin, 7, 1)) << "beyond the last layer: the last layer";
  EXPECT_EQ(0xFF000004u, SKINGetBackColor(skin, 1, 2)) << "beyond the frames: the last frame";
  EXPECT_EQ(0xFF000000u, SKINGetBackColor(skin, 0, 2)) << "no frames: the default style";

  // The outer lines take the rectangle's edges and the inner ones lie 5 inside them: 0 + 5 and 100
  // - 5 across, 0 + 5 and 40 - 5 down.
  SkinLayer layer;
  layer.vectorCorners = RECT{0, 0, 100, 40};
  SKINMeshFromCorners(&layer);
  EXPECT_EQ((std::vector<LONG>{0, 5, 95, 100, 0, 5, 35, 40}),
            (std::vector<LONG>{layer.mesh.horizontal[0], layer.mesh.horizontal[1], layer.mesh.horizontal[2],
                               layer.mesh.horizontal[3], layer.mesh.vertical[0], layer.mesh.vertical[1],
                               layer.mesh.vertical[2], layer.mesh.vertical[3]}));
}

// Indexing makes a layer when it is missing, while Made only looks and gives null. Iterating also
// visits just the layers already made. Code that must not create layers therefore has to use Made
// or a loop.
TEST(Skins, LayersAreMadeOnFirstUseAndCopiedAsTheyStand) {
  ZELSkinPtr sourceHolder, targetHolder;
  ZELBASESKIN* source = LockedSkinCreate(&sourceHolder);
  ZELBASESKIN* target = LockedSkinCreate(&targetHolder);
  int walked = 0;
  // A visited layer adds 1 or 10 whether it is defined or not, so a sum of 0 means the loop had
  // nothing to visit.
  for (const SkinLayer& layer : source->layers) walked += layer.defined ? 10 : 1;
  EXPECT_EQ(0, walked) << "a new skin has made no layer";

  // A layer read before anything wrote it reads as a fresh one.
  const SkinLayer& unread = source->layers[3];
  EXPECT_EQ(0, unread.defined);
  EXPECT_EQ(1, unread.visible);
  EXPECT_EQ(15, unread.resizeSides);
  EXPECT_EQ(-1, unread.word);
  EXPECT_EQ(&unread, source->layers.Made(3));
  EXPECT_EQ(nullptr, source->layers.Made(4));

  source->layers[1].defined = 1;
  source->layers[1].name = "one";
  // The target starts with a layer that the source lacks, holding both contents and a cache, to
  // show which of the two survives the copy.
  target->layers[5].defined = 1;
  target->layers[5].tip = "left over";
  target->layers[5].stripCache.InitNew();
  // The address is remembered so that the check after the copy can tell the same cache from an
  // equal new one.
  ZELBitmap* cache = target->layers[5].stripCache.get();
  SKINCopyContents(source, target);
  EXPECT_EQ("one", target->layers[1].name);
  EXPECT_EQ(1, target->layers[1].defined);
  EXPECT_EQ(0, target->layers[5].defined) << "a layer the source never made is a fresh one in the copy";
  EXPECT_EQ("", target->layers[5].tip);
  EXPECT_EQ(cache, target->layers[5].stripCache.get()) << "the caches stay the target's";
  // Neither skin had this layer, and copying must not make it.
  EXPECT_EQ(nullptr, target->layers.Made(9));

  // Threads asking for the same layers at once all get the one layer kept for each.
  ZELSkinPtr sharedHolder;
  ZELBASESKIN* shared = LockedSkinCreate(&sharedHolder);
  // Each thread writes to its own vector, so the test needs no lock. The outer vector keeps its
  // size while they run, so the references they hold stay good.
  std::vector<std::vector<const SkinLayer*>> seen(4);
  std::vector<std::thread> threads;
  for (auto& mine : seen)
    threads.emplace_back([&shared, &mine] {
      for (int i = 0; i < kSkinLayers; ++i) mine.push_back(&shared->layers[i]);
    });
  // The vectors are read only after the threads have ended.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kSkinLayers; ++i)
    for (const auto& mine : seen) EXPECT_EQ(shared->layers.Made(i), mine[static_cast<size_t>(i)]) << i;
}

// The copy functions differ in argument order: SkinPartRecordCopy takes the source first, the
// other three used here take the target first. Swapped arguments still compile when both records
// have the same type, and would overwrite the source.
TEST(Skins, CopiesShareBitmapsDuplicateTextsAndLeaveCaches) {
  ZELSkinPtr holder;
  ZELBASESKIN* skin = LockedSkinCreate(&holder);
  SkinState& source = skin->stateFocus;
  source.defined = 1;
  source.listed[0] = 4;
  source.paddings[14] = RECT{1, 2, 3, 4};
  source.label.text = "label";
  source.image.file = "a.png";
  ZELBitmap* picture = source.image.bitmap.get();
  SkinState copy;
  SkinPartCopy(&copy, &source);
  EXPECT_EQ(4, copy.listed[0]);
  EXPECT_EQ(4, copy.paddings[14].bottom);
  EXPECT_EQ(picture, copy.image.bitmap.get()) << "the picture is shared";
  // Changing the source after the copy shows that the copy does not share the text's storage.
  source.label.text[0] = 'L';
  EXPECT_EQ("label", copy.label.text) << "the text is its own";
  // Destroying the copy empties its text and lets go of the shared picture, but leaves plain
  // numbers such as listed[0] as they were.
  SkinPartDestroy(&copy);
  EXPECT_EQ("", copy.label.text);
  EXPECT_NE(picture, copy.image.bitmap.get());
  EXPECT_EQ(4, copy.listed[0]);

  SkinMesh mesh;
  mesh.horizontal[2] = 20;
  mesh.vertical[3] = 30;
  mesh.scan = "left, right";
  mesh.styles[2].fore = 0xFF336699;
  mesh.styles[2].format = "%s";
  SkinMesh meshCopy;
  SkinPartRecordCopy(&mesh, &meshCopy);
  EXPECT_EQ(20, meshCopy.horizontal[2]);
  EXPECT_EQ(30, meshCopy.vertical[3]);
  EXPECT_EQ("left, right", meshCopy.scan);
  EXPECT_EQ(0xFF336699u, meshCopy.styles[2].fore);
  EXPECT_EQ("%s", meshCopy.styles[2].format);

  // The window painter's region is the window's, not the copy's.
  skin->frame.menuHeight = 22;
  skin->frame.windowRegion.InitNew(CreateRectRgn(0, 0, 5, 5));
  // Cleared in the source, so the 1 found in the copy must have been set by the copying itself.
  // The copy has no region and is marked as needing one built.
  skin->frame.rebuildMask = 0;
  SkinFrame frame;
  SkinStateRecordCopy(&frame, &skin->frame);
  EXPECT_EQ(22, frame.menuHeight);
  EXPECT_FALSE(frame.windowRegion.IsSet());
  EXPECT_EQ(1, frame.rebuildMask);

  SkinArea area;
  area.rect.right = 9;
  area.font.face = "Sans";
  SkinArea areaCopy;
  SkinTextRecordCopy(&areaCopy, &area);
  EXPECT_EQ(9, areaCopy.rect.right);
  // SkinSlotDestroy is checked for the text and SkinSlotInit for the numbers. A record that is to
  // be used again goes through both, in this order.
  SkinSlotDestroy(&areaCopy);
  EXPECT_EQ("", areaCopy.font.face);
  SkinSlotInit(&areaCopy);
  EXPECT_EQ(0, areaCopy.rect.right);

  SkinLayer layer;
  // The rectangle does not start at 0 here, which shows that the inner lines are measured from its
  // own edges: 2 + 5 = 7 and 24 - 5 = 19.
  layer.vectorCorners = RECT{2, 4, 50, 24};
  SkinSetBorderZones(&layer);
  EXPECT_EQ(7, layer.mesh.horizontal[1]);
  EXPECT_EQ(19, layer.mesh.vertical[2]);
}

TEST(Drawing, PlacementKeywordsMarginsAndSpecs) {
  // The first argument is the value returned for a word that is not a keyword.
  EXPECT_EQ(ZELPLACE_HIDDEN, ParseImagePlacement(7, "hidden"));
  EXPECT_EQ(7u, ParseImagePlacement(7, "Center")) << "keywords are case-sensitive";
  EXPECT_EQ(ZELPLACE_BOTTOMTOP, ParseImagePlacement(7, "bottomtop"));
  EXPECT_EQ(0x00120010u, AlignmentToTextFlags(ZELPLACE_CENTER));
  EXPECT_EQ(0x00110010u, AlignmentToTextFlags(ZELPLACE_LEFT));
  // 0x10 is present in all three results; the tiled code adds no placement bits to it.
  EXPECT_EQ(0x10u, AlignmentToTextFlags(ZELPLACE_TILED));

  // In the first row the far edges move in: 100 - 7 = 93 and 50 - 8 = 42. In the second the
  // negative margins set the left to 100 - 20 = 80 and the top to 50 - 10 = 40. In the last the
  // right edge would be 10 - 8 = 2, so it stops at the left edge, 8.
  struct {
    RECT rect, margins;
    const char* result;
  } deflations[] = {
      {{0, 0, 100, 50}, {5, 6, 7, 8}, "5,6,93,42"},
      {{0, 0, 100, 50}, {-20, -10, 0, 0}, "80,40,100,50"},  // from the far edges
      {{0, 0, 10, 10}, {8, 8, 8, 8}, "8,8,8,8"},            // never a negative size
  };
  // The loop variable is not const because the call changes the rectangle in place.
  for (auto& d : deflations) {
    DeflateRectByMargins(&d.rect, &d.margins);
    EXPECT_EQ(d.result, Text(d.rect));
  }
  const RECT area{10, 20, 110, 220};
  RECT out{};
  // A left of 5 is taken as it is, not added to the area's 10, while the top becomes 20 - 30 =
  // -10. The right is 5 + 40 = 45, and the bottom lies the area's height, 200, below the top.
  const RECT layout{5, -30, 40, 0};
  RectFromLayout(&area, &layout, &out);
  EXPECT_EQ("5,-10,45,190", Text(out)) << "a negative value counts from the area's edge";
}

TEST(Drawing, AlphaBrushesAndBlending) {
  Surface white(4, 4);
  // A translucent colour: a one-pixel pattern of the premultiplied colour.
  HBRUSH brush = CreateAlphaBrush(white.dc, 0x80FF0000);
  LOGBRUSH info{};
  ASSERT_TRUE(GetObjectA(brush, sizeof info, &info));
  EXPECT_EQ(static_cast<UINT>(BS_DIBPATTERNPT), info.lbStyle);
  const RECT all{0, 0, 4, 4};
  // A pattern fill copies the pixel as it stands, without blending, so the surface shows the
  // brush's own premultiplied value.
  FillRect(white.dc, &all, brush);
  DeleteObject(brush);
  EXPECT_EQ(0x80800000u, white.At(1, 1)) << "the premultiplied colour";
  // 50 % red blended over white.
  Surface over(4, 4);
  void* bits = nullptr;
  // This pixel is not premultiplied; drawing takes care of that. At alpha 128 red gives 128 and
  // the white below keeps 127, so red adds up to 255 and the other two channels come to 127, with
  // one unit allowed for rounding.
  ZELBitmap red(CreateDIBSection32(nullptr, 1, 1, &bits));
  *static_cast<uint32_t*>(bits) = 0x80FF0000;
  const RECT target{0, 0, 4, 4};
  ASSERT_TRUE(SKINDrawImagePart(&target, 1, 0, 0, 1, 0, 255, over.dc, &red));
  const uint32_t blended = over.At(1, 1);
  EXPECT_EQ(255u, (blended >> 16) & 0xFF);
  EXPECT_NEAR(127, static_cast<int>((blended >> 8) & 0xFF), 1);
  EXPECT_NEAR(127, static_cast<int>(blended & 0xFF), 1);

  // Colour 0 gives the stock null brush, which needs no DeleteObject.
  EXPECT_EQ(GetStockObject(NULL_BRUSH), CreateAlphaBrush(white.dc, 0));
  HDC screen = GetDC(nullptr);
  // Here the colour is not 0 although its alpha is, and the brush is a solid one. The bytes are
  // also reordered from ARGB to the order that RGB() builds.
  HBRUSH solid = CreateAlphaBrush(screen, 0x00FF0000);
  ASSERT_TRUE(GetObjectA(solid, sizeof info, &info));
  EXPECT_EQ(static_cast<UINT>(BS_SOLID), info.lbStyle);
  EXPECT_EQ(RGB(255, 0, 0), info.lbColor);
  DeleteObject(solid);
  ReleaseDC(nullptr, screen);

  HPEN pen = CreatePenExt(0xFF000000, 1);
  LOGPEN line{};
  ASSERT_TRUE(GetObjectA(pen, sizeof line, &line));
  EXPECT_EQ(static_cast<UINT>(PS_SOLID), line.lopnStyle);
  DeleteObject(pen);
  // As with brushes, colour 0 means that nothing is to be drawn, here as a null pen.
  pen = CreatePenExt(0, 1);
  ASSERT_TRUE(GetObjectA(pen, sizeof line, &line));
  EXPECT_EQ(static_cast<UINT>(PS_NULL), line.lopnStyle);
  DeleteObject(pen);
}

// The height is an argument of the drawing call and not a field of the record, unlike the width.
TEST(Drawing, RoundRectanglesFillTheirCornersOnly) {
  Surface s(60, 40);
  ZELRoundRect r;
  r.width = 60;
  r.corners[0] = r.corners[1] = r.corners[2] = r.corners[3] = 20;
  r.fill.color = 0xFF0000FF;
  DrawRoundRectGdip(&r, s.dc, 40);
  EXPECT_EQ(0xFFFFFFFFu, s.At(1, 1) | 0xFF000000u) << "outside the top-left arc";
  EXPECT_EQ(0x0000FFu, s.At(30, 20) & 0xFFFFFF);
  // With this flag the call returns the shape as a region, which the caller has to delete. Without
  // it the result is null.
  r.flags = ROUNDRECT_REGION;
  HRGN region = DrawRoundRectGdip(&r, s.dc, 40);
  ASSERT_TRUE(region);
  EXPECT_FALSE(PtInRegion(region, 1, 1));
  EXPECT_TRUE(PtInRegion(region, 30, 20));
  DeleteObject(region);
}

// The round rectangle drawn straight with GDI+, as a reference for what DrawRoundRectGdip paints.
void DirectRoundRect(HDC dc, const ZELRoundRect& r, int height) {
  GpGraphics* g = nullptr;
  ASSERT_EQ(Ok, GdipCreateFromHDC(dc, &g));
  GdipSetPageUnit(g, UnitPixel);
  const int* c = r.corners;
  // An outline without a colour takes the fill's colour.
  const DWORD line = r.border.color ? r.border.color : r.fill.color;
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(r.fill.color, &brush);
  GpPen* pen = nullptr;
  // Without a border the pen stays null, and the later steps test for that.
  if (r.borderWidth > 0) {
    GdipCreatePen1(line, static_cast<REAL>(r.borderWidth), UnitPixel, &pen);
    GdipSetPenMode(pen, (r.flags & ROUNDRECT_INSET) ? PenAlignmentInset : PenAlignmentCenter);
  }
  // One rounded corner is enough to take the path; a plain rectangle is drawn without
  // antialiasing.
  if (c[0] || c[1] || c[2] || c[3]) {
    if (!(r.flags & ROUNDRECT_NOANTIALIAS)) GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    GpPath* path = nullptr;
    GdipCreatePath(FillModeAlternate, &path);
    // Inside the path a corner of 0 becomes an arc of size 1, so all four arcs can be added in the
    // same way.
    auto d = [](int v) { return static_cast<REAL>(v ? v : 1); };
    const REAL x = static_cast<REAL>(r.x), y = static_cast<REAL>(r.y);
    const REAL w = static_cast<REAL>(r.width), h = static_cast<REAL>(height);
    // The arcs run clockwise from the top left, and the path joins the end of one to the start of
    // the next with a straight line. The right and bottom arcs are set 2 pixels in: at x 7 with
    // width 18 and corner 4 the right one spans 19 to 23.
    GdipAddPathArc(path, x, y, d(c[0]), d(c[0]), 180, 90);
    GdipAddPathArc(path, x + w - d(c[1]) - 2, y, d(c[1]), d(c[1]), 270, 90);
    GdipAddPathArc(path, x + w - d(c[2]) - 2, y + h - d(c[2]) - 2, d(c[2]), d(c[2]), 0, 90);
    GdipAddPathArc(path, x, y + h - d(c[3]) - 2, d(c[3]), d(c[3]), 90, 90);
    GdipClosePathFigure(path);
    // Filled before it is outlined, because a border that reaches into the shape has to lie on top
    // of the fill.
    GdipFillPath(g, reinterpret_cast<GpBrush*>(brush), path);
    if (pen) GdipDrawPath(g, pen, path);
    GdipDeletePath(path);
  } else {
    GdipFillRectangleI(g, reinterpret_cast<GpBrush*>(brush), r.x, r.y, r.width, height);
    // The outline is one pixel shorter only along an axis where the box starts at 0: a width of 20
    // is drawn as 19 at x 0 and as 20 at x 7. The expected pixels depend on this, so the places
    // tested include the origin.
    if (pen) GdipDrawRectangleI(g, pen, r.x, r.y, r.x == 0 ? r.width - 1 : r.width, r.y == 0 ? height - 1 : height);
  }
  GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
  if (pen) GdipDeletePen(pen);
  GdipDeleteGraphics(g);
}

// The largest difference of one channel between two surfaces of the same size.
int Difference(const Surface& a, const Surface& b) {
  // Takes the loop limits from the first surface, so the second must be at least as large. The
  // alpha byte is compared too.
  int most = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int shift = 0; shift < 32; shift += 8)
        most = std::max(most, std::abs(static_cast<int>((a.At(x, y) >> shift) & 0xFF) -
                                       static_cast<int>((b.At(x, y) >> shift) & 0xFF)));
  return most;
}

TEST(Drawing, RoundRectanglesDrawnAgainPaintWhatGdiplusPaints) {
  // Each shape is drawn three times at different places (the first drawing and two repeats) and
  // must give the pixels of GDI+'s direct drawing there, edges within a unit.
  struct Case {
    const char* name;
    int corners, border;
    DWORD fill, line, flags, background;
    int width, height;
  } cases[] = {
      {"skinned button", 4, 1, 0xFFE8ECF4, 0xFF8090B0, 0, 0xFFFFFFFF, 18, 10},
      {"translucent fill", 3, 0, 0x803060C0, 0, 0, 0xFF20A040, 18, 10},
      {"thick inset outline", 8, 3, 0xFFFFFFFF, 0x80FF0000, ROUNDRECT_INSET, 0xFF000000, 30, 20},
      {"thick centred outline", 6, 4, 0xC0102030, 0xFF00FF00, 0, 0xFFFFFFFF, 25, 17},
      {"no antialiasing", 10, 1, 0xFF0000FF, 0xFFFF0000, ROUNDRECT_NOANTIALIAS, 0xFFFFFFFF, 24, 24},
      {"plain rectangle", 0, 2, 0xFF405060, 0xFFA0B0C0, 0, 0xFFFFFFFF, 20, 12},
      {"corners larger than the box", 40, 1, 0xFF405060, 0xFFA0B0C0, 0, 0xFFFFFFFF, 20, 12},
  };
  for (const Case& c : cases) {
    // The order matters: the first place makes the shape, and the next two draw it again
    // elsewhere. The largest box, 30 x 20 at (31, 22), still fits the 80 x 60 surface.
    for (POINT at : {POINT{7, 5}, POINT{0, 0}, POINT{31, 22}}) {
      // Both surfaces start from the same background, because translucent fills and antialiased
      // edges mix with it.
      Surface drawn(80, 60, c.background), direct(80, 60, c.background);
      ZELRoundRect r;
      r.x = at.x;
      r.y = at.y;
      r.width = c.width;
      for (int& corner : r.corners) corner = c.corners;
      r.borderWidth = c.border;
      r.fill.color = c.fill;
      r.border.color = c.line;
      r.flags = c.flags;
      EXPECT_EQ(nullptr, DrawRoundRectGdip(&r, drawn.dc, c.height));
      DirectRoundRect(direct.dc, r, c.height);
      EXPECT_LE(Difference(drawn, direct), 1) << c.name << " at " << at.x << "," << at.y;
      // Two untouched surfaces would also agree, so the middle of the shape must have changed.
      EXPECT_NE(c.background, drawn.At(at.x + c.width / 2, at.y + c.height / 2)) << c.name;
    }
  }
}

TEST(Drawing, RepeatedRoundRectanglesKeepTheirColoursClipsAndSizes) {
  ZELRoundRect r;
  r.x = 10;
  r.y = 10;
  r.width = 20;
  for (int& corner : r.corners) corner = 4;
  r.borderWidth = 1;
  r.border.color = 0xFF000000;
  // Two shapes that differ only in their fill colour each keep their own.
  Surface s(60, 40);
  r.fill.color = 0xFFFF0000;
  DrawRoundRectGdip(&r, s.dc, 10);
  EXPECT_EQ(0xFFFF0000u, s.At(20, 15));
  // Everything but the fill stays the same, so a kept drawing found by its size and outline alone
  // would still come out red.
  r.fill.color = 0xFF00FF00;
  DrawRoundRectGdip(&r, s.dc, 10);
  EXPECT_EQ(0xFF00FF00u, s.At(20, 15));
  // The DC's clip holds for a repeat as for the first drawing.
  Surface clipped(60, 40);
  IntersectClipRect(clipped.dc, 0, 0, 20, 40);
  // The same green shape as just above, hence a repeat. It spans x 10 to 30 and the clip cuts it
  // at 20.
  DrawRoundRectGdip(&r, clipped.dc, 10);
  EXPECT_EQ(0xFF00FF00u, clipped.At(15, 15));
  EXPECT_EQ(0xFFFFFFFFu, clipped.At(25, 15)) << "right of the clip";
  // A shape of transparent colours leaves the target as it was.
  ZELRoundRect clear = r;
  clear.fill.color = 0x00FF0000;
  clear.border.color = 0x00000000;
  Surface untouched(60, 40, 0xFF123456);
  // Drawn twice to cover both the first drawing and the repeat. The second point checked is the
  // box's corner, where the outline would show.
  DrawRoundRectGdip(&clear, untouched.dc, 10);
  DrawRoundRectGdip(&clear, untouched.dc, 10);
  EXPECT_EQ(0xFF123456u, untouched.At(20, 15));
  EXPECT_EQ(0xFF123456u, untouched.At(10, 10));
  // Hundreds of other shapes later (more than are kept), the first still draws right.
  Surface many(600, 40);
  // 400 widths, from 20 to 419, of which the first equals the original shape. The surface is wide
  // enough for the largest, which ends at x 429.
  for (int width = 20; width < 420; ++width) {
    ZELRoundRect other = r;
    other.width = width;
    DrawRoundRectGdip(&other, many.dc, 10);
  }
  // Compared with a direct GDI+ drawing and not with the earlier surface, so a shape that has to
  // be made afresh is held to the same standard.
  Surface again(60, 40), direct(60, 40);
  DrawRoundRectGdip(&r, again.dc, 10);
  DirectRoundRect(direct.dc, r, 10);
  EXPECT_LE(Difference(again, direct), 1);
}

TEST(Colours, ScriptColoursAndWideTexts) {
  VARIANT red;
  VariantInit(&red);
  red.vt = VT_BSTR;
  // The string is allocated as a BSTR because VariantClear frees it according to vt.
  red.bstrVal = SysAllocString(u"#FF0000");
  // Six digits carry no alpha, and the result is opaque.
  EXPECT_EQ(0xFFFF0000u, VariantToARGB(red));
  VariantClear(&red);
  // Here the colour bytes come out reversed, with red lowest as in a COLORREF: 11 22 33 becomes
  // 332211, again with an opaque top byte.
  EXPECT_EQ(0xFF332211u, ColorTextToColorRef(u"#112233"));
}

}  // namespace
