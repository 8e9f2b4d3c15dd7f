// GDI+: anti-aliased shapes and gradients against the geometry they should cover, pens, images,
// locks and attributes, text layout, regions, clips and transforms, encoders, and drawing on DCs.
#include <platform/gdiplus.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi_support.h"

namespace {

using namespace Gdiplus;

ARGB At(Bitmap& b, int x, int y) {
  Color c;
  b.GetPixel(x, y, &c);
  return c.GetValue();
}

int Channel(ARGB v, int shift) {
  return static_cast<int>((v >> shift) & 0xFF);
}

// The path of a rounded rectangle as the skins build it: four 90-degree arcs whose squares have
// the corner size as side.
void RoundRect(GraphicsPath* path, REAL x, REAL y, REAL w, REAL h, REAL d) {
  path->AddArc(x, y, d, d, 180, 90);
  path->AddArc(x + w - d, y, d, d, 270, 90);
  path->AddArc(x + w - d, y + h - d, d, d, 0, 90);
  path->AddArc(x, y + h - d, d, d, 90, 90);
  path->CloseFigure();
}

// Coverage of pixel (px, py) by an inside test, sampled 16x16 (pixel centres on whole
// coordinates: the pixel spans -0.5 .. +0.5 around them).
double Coverage(int px, int py, const std::function<bool(double, double)>& inside) {
  int hits = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) hits += inside(px - 0.5 + (i + 0.5) / 16, py - 0.5 + (j + 0.5) / 16) ? 1 : 0;
  return hits / 256.0;
}

TEST(Gdiplus, AntiAliasedRoundedRectangleCoversItsShape) {
  Bitmap b(40, 40, PixelFormat32bppPARGB);
  Graphics g(&b);
  g.Clear(Color(255, 255, 255, 255));
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  GraphicsPath path;
  RoundRect(&path, 5, 5, 30, 26, 12);
  SolidBrush red(Color(255, 255, 0, 0));
  ASSERT_EQ(g.FillPath(&red, &path), Ok);
  auto inside = [](double x, double y) {
    const double r = 6, l = 5, t = 5, rr = 35, bb = 31;
    if (x < l || x > rr || y < t || y > bb) return false;
    const double cx = std::clamp(x, l + r, rr - r), cy = std::clamp(y, t + r, bb - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  double total = 0;
  int worst = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const int expect = static_cast<int>(std::lround(255 * (1 - Coverage(x, y, inside))));
      const int got = Channel(At(b, x, y), 8);  // green goes from 255 (white) to 0 (red)
      worst = std::max(worst, std::abs(got - expect));
      total += std::abs(got - expect);
    }
  }
  EXPECT_LE(worst, 40);
  EXPECT_LE(total / 1600, 2.0);
  // Smoothed: the left edge lies half across its pixel column.
  const int g0 = Channel(At(b, 5, 18), 8);
  EXPECT_GT(g0, 0);
  EXPECT_LT(g0, 255);
}

TEST(Gdiplus, FortyFiveDegreeGradientRunsCornerToCorner) {
  Bitmap b(32, 32, PixelFormat32bppARGB);
  Graphics g(&b);
  LinearGradientBrush brush(RectF(0, 0, 32, 32), Color(255, 255, 0, 0), Color(255, 0, 0, 255), 45.0f);
  ASSERT_EQ(g.FillRectangle(&brush, 0, 0, 32, 32), Ok);
  int worst = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double t = (x + y) / 64.0;  // projection on the diagonal, 0 at the top-left corner
      const ARGB v = At(b, x, y);
      worst = std::max(worst, std::abs(Channel(v, 16) - static_cast<int>(std::lround(255 * (1 - t)))));
      worst = std::max(worst, std::abs(Channel(v, 0) - static_cast<int>(std::lround(255 * t))));
    }
  }
  EXPECT_LE(worst, 3);
  // Blends: a mirrored gradient has the second colour in the middle.
  LinearGradientBrush mirrored(RectF(0, 0, 32, 1), Color(255, 255, 0, 0), Color(255, 0, 0, 255), 0.0f);
  const Color colors[3] = {Color(255, 255, 0, 0), Color(255, 0, 0, 255), Color(255, 255, 0, 0)};
  const REAL positions[3] = {0, 0.5f, 1};
  ASSERT_EQ(mirrored.SetInterpolationColors(colors, positions, 3), Ok);
  g.FillRectangle(&mirrored, 0, 0, 32, 1);
  EXPECT_GT(Channel(At(b, 16, 0), 0), 230);
  EXPECT_GT(Channel(At(b, 0, 0), 16), 230);
  EXPECT_GT(Channel(At(b, 31, 0), 16), 220);
}

TEST(Gdiplus, AnInsetPenStaysInsideItsShape) {
  for (PenAlignment alignment : {PenAlignmentInset, PenAlignmentCenter}) {
    Bitmap b(40, 40, PixelFormat32bppARGB);
    Graphics g(&b);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    g.SetPixelOffsetMode(PixelOffsetModeHalf);
    GraphicsPath path;
    RoundRect(&path, 8, 8, 24, 24, 10);
    Pen pen(Color(255, 0, 0, 0), 6);
    pen.SetAlignment(alignment);
    ASSERT_EQ(g.DrawPath(&pen, &path), Ok);
    bool outside = false;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        if ((x < 7 || x > 32 || y < 7 || y > 32) && (At(b, x, y) >> 24) != 0) outside = true;
    EXPECT_EQ(outside, alignment == PenAlignmentCenter);
    EXPECT_NE(At(b, 8, 20) >> 24, 0u);  // the edge itself is drawn either way
  }
}

TEST(Gdiplus, BitmapFormatsLocksAndPixels) {
  Bitmap b(4, 3, PixelFormat32bppARGB);
  ASSERT_EQ(b.GetLastStatus(), Ok);
  ASSERT_EQ(b.SetPixel(1, 1, Color(0x80, 0xFF, 0x40, 0x00)), Ok);
  EXPECT_EQ(At(b, 1, 1), 0x80FF4000u);  // straight alpha as given
  BitmapData data;
  Rect all(0, 0, 4, 3);
  // Read as premultiplied.
  ASSERT_EQ(b.LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &data), Ok);
  const uint32_t p = static_cast<const uint32_t*>(data.Scan0)[data.Stride / 4 + 1];
  EXPECT_EQ(p >> 24, 0x80u);
  EXPECT_NEAR(static_cast<double>((p >> 16) & 0xFF), 128, 1);
  EXPECT_EQ(b.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &data), WrongState);
  b.UnlockBits(&data);
  // Written as 24 bits.
  ASSERT_EQ(b.LockBits(&all, ImageLockModeWrite, PixelFormat24bppRGB, &data), Ok);
  BYTE* row = static_cast<BYTE*>(data.Scan0) + 2 * data.Stride;
  row[9] = 1;
  row[10] = 2;
  row[11] = 3;
  b.UnlockBits(&data);
  EXPECT_EQ(At(b, 3, 2), 0xFF030201u);
  EXPECT_EQ(b.LockBits(&all, ImageLockModeRead, PixelFormat8bppIndexed, &data), NotImplemented);
  // A caller's buffer, rows from the bottom up.
  std::vector<uint32_t> pixels(6, 0xFF00FF00);
  Bitmap own(3, 2, -12, PixelFormat32bppRGB, reinterpret_cast<BYTE*>(&pixels[3]));
  ASSERT_EQ(own.GetLastStatus(), Ok);
  own.SetPixel(0, 0, Color(255, 1, 2, 3));
  EXPECT_EQ(pixels[3], 0xFF010203u);
}

TEST(Gdiplus, ImagesAndGdiBitmaps) {
  gdi_test::Canvas c(4, 4, 0x80102030);
  Bitmap from(c.bitmap, nullptr);
  EXPECT_EQ(from.GetPixelFormat(), PixelFormat32bppRGB);  // GDI bitmaps lose their alpha
  EXPECT_EQ(At(from, 2, 2), 0xFF102030u);
  Bitmap b(2, 2, PixelFormat32bppARGB);
  b.SetPixel(0, 0, Color(0x80, 0xFF, 0, 0));
  HBITMAP h = nullptr;
  ASSERT_EQ(b.GetHBITMAP(Color(0, 0, 0, 0), &h), Ok);
  DIBSECTION ds{};
  ASSERT_EQ(GetObjectA(h, sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
  // Premultiplied, bottom-up: image line 0 is the last row.
  EXPECT_EQ(static_cast<uint32_t*>(ds.dsBm.bmBits)[2], 0x80800000u);
  DeleteObject(h);
  ASSERT_EQ(b.GetHBITMAP(Color(255, 0, 0, 255), &h), Ok);
  GetObjectA(h, sizeof ds, &ds);
  EXPECT_NEAR(static_cast<double>(static_cast<uint32_t*>(ds.dsBm.bmBits)[2] & 0xFF), 127, 1);  // over blue
  DeleteObject(h);
}

TEST(Gdiplus, DrawImageScalesCropsMirrorsAndAdjustsColours) {
  Bitmap source(2, 2, PixelFormat32bppARGB);
  source.SetPixel(0, 0, Color(255, 255, 0, 0));
  source.SetPixel(1, 0, Color(255, 0, 255, 0));
  source.SetPixel(0, 1, Color(255, 0, 0, 255));
  source.SetPixel(1, 1, Color(255, 255, 255, 255));
  Bitmap target(8, 8, PixelFormat32bppARGB);
  Graphics g(&target);
  g.SetInterpolationMode(InterpolationModeNearestNeighbor);
  g.SetPixelOffsetMode(PixelOffsetModeHalf);
  ASSERT_EQ(g.DrawImage(&source, 0, 0, 8, 8), Ok);
  EXPECT_EQ(At(target, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(At(target, 6, 1), 0xFF00FF00u);
  EXPECT_EQ(At(target, 6, 6), 0xFFFFFFFFu);
  // A source rectangle: only the bottom-right pixel, stretched.
  g.DrawImage(&source, Rect(0, 0, 4, 4), 1, 1, 1, 1, UnitPixel);
  EXPECT_EQ(At(target, 2, 2), 0xFFFFFFFFu);
  // Mirrored by the transform.
  Matrix mirror(-1, 0, 0, 1, 8, 0);
  g.SetTransform(&mirror);
  g.DrawImage(&source, 0, 0, 8, 8);
  g.ResetTransform();
  EXPECT_EQ(At(target, 1, 1), 0xFF00FF00u);
  // A colour matrix that halves alpha, and a colour key that drops blue.
  ImageAttributes attributes;
  ColorMatrix half = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0.5f, 0}, {0, 0, 0, 0, 1}}};
  attributes.SetColorMatrix(&half);
  attributes.SetColorKey(Color(0, 0, 0, 200), Color(255, 10, 10, 255));
  Bitmap over(8, 8, PixelFormat32bppARGB);
  Graphics og(&over);
  og.SetInterpolationMode(InterpolationModeNearestNeighbor);
  og.SetPixelOffsetMode(PixelOffsetModeHalf);
  og.DrawImage(&source, Rect(0, 0, 8, 8), 0, 0, 2, 2, UnitPixel, &attributes);
  EXPECT_NEAR(static_cast<double>(At(over, 1, 1) >> 24), 128, 1);
  EXPECT_EQ(At(over, 1, 6) >> 24, 0u);  // the blue pixel
  // DrawImage at a point uses the image's resolution: 48 DPI doubles it.
  Bitmap small(2, 2, PixelFormat32bppARGB);
  small.SetResolution(48, 48);
  Graphics sg(&small);
  sg.Clear(Color(255, 0, 0, 0));
  Bitmap canvas(8, 8, PixelFormat32bppARGB);
  Graphics cg(&canvas);
  cg.DrawImage(&small, 0, 0);
  EXPECT_EQ(At(canvas, 3, 3), 0xFF000000u);
  EXPECT_EQ(At(canvas, 5, 5), 0u);
}

TEST(Gdiplus, TextIsMeasuredWrappedAndTrimmed) {
  Bitmap b(200, 60, PixelFormat32bppARGB);
  Graphics g(&b);
  Font font(u"Arial", 12.0f, FontStyleRegular, UnitPixel);
  ASSERT_EQ(font.GetLastStatus(), Ok);
  const WCHAR* text = u"Hello world";
  RectF typographic, padded;
  ASSERT_EQ(g.MeasureString(text, -1, &font, PointF(0, 0), StringFormat::GenericTypographic(), &typographic), Ok);
  g.MeasureString(text, -1, &font, PointF(0, 0), StringFormat::GenericDefault(), &padded);
  EXPECT_NEAR(padded.Width - typographic.Width, 12.0f / 3, 0.01);  // a sixth of the em on each side
  EXPECT_GT(typographic.Width, 40);
  EXPECT_NEAR(typographic.Height, font.GetHeight(&g), 0.01);
  // Wrapping in a narrow rectangle, or not with NoWrap.
  RectF narrow(0, 0, typographic.Width * 0.7f, 100), out;
  INT fitted = 0, lines = 0;
  g.MeasureString(text, -1, &font, narrow, StringFormat::GenericTypographic(), &out, &fitted, &lines);
  EXPECT_EQ(lines, 2);
  StringFormat nowrap(StringFormatFlagsNoWrap);
  nowrap.SetTrimming(StringTrimmingEllipsisCharacter);
  g.MeasureString(text, -1, &font, RectF(0, 0, typographic.Width * 0.7f, 20), &nowrap, &out, &fitted, &lines);
  EXPECT_EQ(lines, 1);
  EXPECT_LE(out.Width, typographic.Width * 0.7f + 0.01f);
  // Drawn text stays in its rectangle.
  SolidBrush black(Color(255, 0, 0, 0));
  ASSERT_EQ(g.DrawString(u"WWWWWWWWWWWWWWWW", -1, &font, RectF(10, 10, 50, 20), nullptr, &black), Ok);
  bool ink = false, outside = false;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      if (!(At(b, x, y) >> 24)) continue;
      ink = true;
      if (x < 10 || x >= 60 || y < 10 || y >= 30) outside = true;
    }
  EXPECT_TRUE(ink);
  EXPECT_FALSE(outside);
  // An unknown family fails; the Font constructor falls back to the generic one.
  FontFamily missing(u"No Such Family");
  EXPECT_EQ(missing.GetLastStatus(), FontFamilyNotFound);
  Font fallback(u"No Such Family", 10);
  EXPECT_EQ(fallback.GetLastStatus(), Ok);
}

TEST(Gdiplus, PathStringsAndRegions) {
  GraphicsPath path;
  FontFamily arial(u"Arial");
  ASSERT_EQ(path.AddString(u"Hi", -1, &arial, FontStyleBold, 20, PointF(0, 0), StringFormat::GenericTypographic()), Ok);
  EXPECT_GT(path.GetPointCount(), 10);
  RectF bounds;
  path.GetBounds(&bounds);
  EXPECT_GT(bounds.Width, 10);
  EXPECT_LT(bounds.GetBottom(), 25);
  // A region's HRGN: the pixels of the shape; an infinite region has none.
  GraphicsPath round;
  RoundRect(&round, 0, 0, 20, 20, 8);
  Region region(&round);
  HRGN h = region.GetHRGN(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(PtInRegion(h, 10, 10));
  EXPECT_FALSE(PtInRegion(h, 0, 0));  // the corner is cut
  RECT box;
  GetRgnBox(h, &box);
  EXPECT_TRUE(gdi_test::SameRect(box, {0, 0, 20, 20})) << gdi_test::Describe(box);
  DeleteObject(h);
  Region infinite;
  EXPECT_EQ(infinite.GetHRGN(nullptr), nullptr);
  EXPECT_TRUE(infinite.IsInfinite(nullptr));
  infinite.Exclude(Rect(0, 0, 5, 5));
  EXPECT_FALSE(infinite.IsVisible(2, 2));
  EXPECT_TRUE(infinite.IsVisible(7, 2));
}

// A window-sized shape is drawn in bands: its region must be the same pixels as a small one's,
// with the corners where they fall and no row lost or doubled at a band's edge.
TEST(Gdiplus, ALargeShapesRegionHasTheCornersOfASmallOne) {
  const auto regionOf = [](REAL w, REAL h) {
    GraphicsPath path;
    RoundRect(&path, 0, 0, w, h, 100);
    Region region(&path);
    return region.GetHRGN(nullptr);
  };
  HRGN small = regionOf(200, 100);  // one band
  HRGN large = regionOf(2000, 3000);  // many bands, edges inside both arcs
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  HRGN expected = CreateRectRgn(100, 0, 1900, 3000);
  HRGN middle = CreateRectRgn(0, 50, 2000, 2950);
  CombineRgn(expected, expected, middle, RGN_OR);
  struct Corner {
    RECT in_small;
    int dx, dy;
  };
  for (const Corner& c : {Corner{{0, 0, 100, 50}, 0, 0}, Corner{{100, 0, 200, 50}, 1800, 0},
                          Corner{{0, 50, 100, 100}, 0, 2900}, Corner{{100, 50, 200, 100}, 1800, 2900}}) {
    HRGN piece = CreateRectRgnIndirect(&c.in_small);
    CombineRgn(piece, piece, small, RGN_AND);
    OffsetRgn(piece, c.dx, c.dy);
    CombineRgn(expected, expected, piece, RGN_OR);
    DeleteObject(piece);
  }
  EXPECT_FALSE(PtInRegion(small, 0, 0));  // the corner is cut
  EXPECT_TRUE(EqualRgn(large, expected));
  for (HRGN h : {small, large, expected, middle}) DeleteObject(h);
}

TEST(Gdiplus, ClipsStatesAndTransforms) {
  Bitmap b(20, 20, PixelFormat32bppARGB);
  Graphics g(&b);
  SolidBrush black(Color(255, 0, 0, 0));
  g.TranslateTransform(5, 5);
  ASSERT_EQ(g.SetClip(Rect(0, 0, 5, 5)), Ok);  // device (5,5)-(10,10)
  const GraphicsState saved = g.Save();
  g.ResetClip();
  g.ResetTransform();
  g.Restore(saved);
  g.FillRectangle(&black, -100, -100, 300, 300);
  EXPECT_EQ(At(b, 7, 7), 0xFF000000u);
  EXPECT_EQ(At(b, 3, 3), 0u);
  EXPECT_EQ(At(b, 12, 12), 0u);
  RectF clip;
  g.GetClipBounds(&clip);
  EXPECT_NEAR(clip.X, 0, 0.01);
  EXPECT_NEAR(clip.Width, 5, 0.01);
}

TEST(Gdiplus, DrawsOnADcThroughItsOriginAndClip) {
  gdi_test::Canvas c(20, 20, 0xFFFFFFFF, true);
  SetViewportOrgEx(c.dc, 4, 4, nullptr);
  IntersectClipRect(c.dc, 0, 0, 10, 10);
  {
    Graphics g(c.dc);
    SolidBrush red(Color(255, 255, 0, 0));
    ASSERT_EQ(g.FillRectangle(&red, 0, 0, 100, 100), Ok);
  }
  EXPECT_EQ(c.At(4, 4), 0xFFFF0000u);
  EXPECT_EQ(c.At(13, 13), 0xFFFF0000u);
  EXPECT_EQ(c.At(14, 14), 0xFFFFFFFFu);
  EXPECT_EQ(c.At(3, 3), 0xFFFFFFFFu);
}

TEST(Gdiplus, BottomUpDcsGetTheSamePixelsAsTopDownOnes) {
  // Smoothed fill and stroke, clipped by the DC, on both row orders of a DIB section.
  gdi_test::Canvas top(24, 20, 0xFFFFFFFF), bottom(24, 20, 0xFFFFFFFF, true);
  for (gdi_test::Canvas* c : {&top, &bottom}) {
    IntersectClipRect(c->dc, 0, 0, 20, 17);
    Graphics g(c->dc);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    GraphicsPath path;
    RoundRect(&path, 2, 3, 19, 15, 9);
    SolidBrush fill(Color(200, 30, 120, 220));
    Pen line(Color(255, 200, 40, 0), 1.5f);
    ASSERT_EQ(g.FillPath(&fill, &path), Ok);
    ASSERT_EQ(g.DrawPath(&line, &path), Ok);
  }
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(top.At(x, y), bottom.At(x, y)) << x << "," << y;
  EXPECT_NE(top.At(10, 10), 0xFFFFFFFFu);  // drawn
  EXPECT_EQ(top.At(10, 17), 0xFFFFFFFFu);  // clipped
  EXPECT_EQ(top.At(21, 10), 0xFFFFFFFFu);
}

// A GIF frame is placed on the file's screen by its description: what lies off the screen is
// dropped, an interlaced frame's lines go to their rows, and a frame that runs out of data is
// refused whatever size it claims.
TEST(Gdiplus, AGifFrameLandsOnItsScreen) {
  Bitmap rows(4, 8, PixelFormat32bppARGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) rows.SetPixel(x, y, Color(255, static_cast<BYTE>(20 * y + 5 * x), 40, 60));
  char name[] = "/tmp/zelcc-gdiplus-XXXXXX";
  close(mkstemp(name));
  const std::u16string path(name, name + std::strlen(name));
  UINT count = 0, size = 0;
  ASSERT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
  std::vector<BYTE> encoders(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(encoders.data());
  ASSERT_EQ(GdipGetImageEncoders(count, size, codecs), Ok);
  const ImageCodecInfo* gif = std::find_if(codecs, codecs + count, [](const ImageCodecInfo& c) {
    return std::u16string(c.MimeType) == u"image/gif";
  });
  ASSERT_NE(gif, codecs + count);
  ASSERT_EQ(rows.Save(path.c_str(), &gif->Clsid), Ok);
  std::vector<BYTE> file;
  if (FILE* f = std::fopen(name, "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<BYTE>(c));
    std::fclose(f);
  }
  ASSERT_GT(file.size(), 13u);
  size_t image = 13 + ((file[10] & 0x80) ? 3u << ((file[10] & 7) + 1) : 0);
  while (image < file.size() && file[image] == 0x21) {  // extensions: introducer, label, sub-blocks
    image += 2;
    while (image < file.size() && file[image] != 0) image += file[image] + 1u;
    ++image;
  }
  ASSERT_LT(image + 9, file.size());
  ASSERT_EQ(file[image], 0x2C);
  auto word = [](std::vector<BYTE>& f, size_t at, int v) {
    f[at] = static_cast<BYTE>(v);
    f[at + 1] = static_cast<BYTE>(v >> 8);
  };
  auto load = [&](const std::vector<BYTE>& bytes) {
    if (FILE* f = std::fopen(name, "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return std::make_unique<Bitmap>(path.c_str());
  };
  auto row = [](int y, int x) { return Color(255, static_cast<BYTE>(20 * y + 5 * x), 40, 60).GetValue(); };
  {
    SCOPED_TRACE("on a 6 x 6 screen at 3,2");
    std::vector<BYTE> f = file;
    word(f, 6, 6), word(f, 8, 6), word(f, image + 1, 3), word(f, image + 3, 2);
    auto b = load(f);
    ASSERT_EQ(b->GetLastStatus(), Ok);
    EXPECT_EQ(b->GetWidth(), 6u);
    EXPECT_EQ(b->GetHeight(), 6u);
    EXPECT_EQ(At(*b, 3, 2), row(0, 0));
    EXPECT_EQ(At(*b, 5, 5), row(3, 2));
    EXPECT_EQ(At(*b, 2, 2) >> 24, 0u);
    EXPECT_EQ(At(*b, 3, 1) >> 24, 0u);
  }
  {
    SCOPED_TRACE("interlaced");
    std::vector<BYTE> f = file;
    f[image + 9] |= 0x40;
    auto b = load(f);
    ASSERT_EQ(b->GetLastStatus(), Ok);
    const int stored[8] = {0, 4, 2, 5, 1, 6, 3, 7};  // the line read into each row
    for (int y = 0; y < 8; ++y) EXPECT_EQ(At(*b, 1, y), row(stored[y], 1)) << y;
  }
  {
    SCOPED_TRACE("below the screen");
    std::vector<BYTE> f = file;
    word(f, image + 3, 100);
    auto b = load(f);
    ASSERT_EQ(b->GetLastStatus(), Ok);
    EXPECT_EQ(At(*b, 0, 0) >> 24, 0u);
    EXPECT_EQ(At(*b, 3, 7) >> 24, 0u);
  }
  {
    SCOPED_TRACE("10,825 x 15,872 with the data of 4 x 8");
    std::vector<BYTE> f = file;
    word(f, image + 3, 18688), word(f, image + 5, 10825), word(f, image + 7, 15872);
    EXPECT_NE(load(f)->GetLastStatus(), Ok);
  }
  std::remove(name);
}

TEST(Gdiplus, EncodersHaveThePlatformsIdsAndTypes) {
  UINT count = 0, size = 0;
  ASSERT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
  ASSERT_EQ(count, 5u);
  std::vector<BYTE> buffer(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  ASSERT_EQ(GdipGetImageEncoders(count, size, codecs), Ok);
  const char16_t* mimes[5] = {u"image/bmp", u"image/jpeg", u"image/gif", u"image/tiff", u"image/png"};
  const DWORD clsids[5] = {0x557CF400, 0x557CF401, 0x557CF402, 0x557CF405, 0x557CF406};
  for (UINT i = 0; i < count; ++i) {
    EXPECT_EQ(std::u16string(codecs[i].MimeType), std::u16string(mimes[i]));
    EXPECT_EQ(codecs[i].Clsid.Data1, clsids[i]);
    EXPECT_EQ(codecs[i].Clsid.Data2, 0x1A04);
  }
  EXPECT_EQ(GdipGetImageEncoders(count, size - 1, codecs), GenericError);
  // Saved and read back by our own decoders (JPEG with its quality).
  Bitmap b(8, 8, PixelFormat32bppARGB);
  Graphics g(&b);
  g.Clear(Color(255, 200, 100, 50));
  for (UINT i = 0; i < count; ++i) {
    char name[] = "/tmp/zelcc-gdiplus-XXXXXX";
    close(mkstemp(name));
    std::u16string path;
    for (const char* p = name; *p; ++p) path += static_cast<char16_t>(*p);
    ULONG quality = 90;
    EncoderParameters params{1, {{EncoderQuality, 1, EncoderParameterValueTypeLong, &quality}}};
    ASSERT_EQ(b.Save(path.c_str(), &codecs[i].Clsid, i == 1 ? &params : nullptr), Ok) << i;
    Bitmap back(path.c_str());
    ASSERT_EQ(back.GetLastStatus(), Ok) << i;
    EXPECT_EQ(back.GetWidth(), 8u);
    const ARGB v = At(back, 4, 4);
    EXPECT_NEAR(Channel(v, 16), 200, i == 1 ? 4 : 0) << i;
    std::remove(name);
  }
  CLSID unknown = {};
  EXPECT_NE(b.Save(u"/tmp/never.xyz", &unknown), Ok);
}

}  // namespace
