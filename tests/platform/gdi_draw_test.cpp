// GDI drawing on 32x32 memory DCs: the pixels of lines and shapes, raster operations, monochrome
// conversions, mirroring, alpha after each kind of operation, AlphaBlend's formula, regions and
// clipping.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "platform/gdi_support.h"

namespace {

using gdi_test::Canvas;
using gdi_test::Describe;
using gdi_test::SameRect;

// The stock brush is shared and needs no deletion, so the drawings can ask for it again each time.
HBRUSH Black() {
  return static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
}

// Each row draws on a canvas of its own, so pens and brushes left selected do not reach the next
// row. Boxes are half-open: right and bottom lie one past the last changed pixel.
TEST(GdiShapes, EachFigureCoversItsPixels) {
  // A drawing per row and the box of the pixels it changes on white.
  struct Row {
    const char* name;
    std::function<void(HDC)> draw;
    RECT bounds;
  };
  const Row rows[] = {
      {"line leaves out its last pixel", [](HDC dc) { MoveToEx(dc, 2, 5, nullptr), LineTo(dc, 10, 5); }, {2, 5, 10, 6}},
      {"diagonal line", [](HDC dc) { MoveToEx(dc, 0, 0, nullptr), LineTo(dc, 5, 5); }, {0, 0, 5, 5}},
      {"line drawn backwards", [](HDC dc) { MoveToEx(dc, 10, 3, nullptr), LineTo(dc, 4, 3); }, {5, 3, 11, 4}},
      {"rectangle leaves out its right and bottom edges", [](HDC dc) { Rectangle(dc, 2, 2, 10, 8); }, {2, 2, 10, 8}},
      {"rectangle without a pen is a pixel smaller",
       [](HDC dc) {
         // Without an outline the figure loses one more column and row: the box 2..10 by 2..8
         // changes x 2 to 8 and y 2 to 6, hence the bounds {2, 2, 9, 7}.
         SelectObject(dc, GetStockObject(NULL_PEN));
         SelectObject(dc, Black());
         Rectangle(dc, 2, 2, 10, 8);
       },
       {2, 2, 9, 7}},
      {"ellipse", [](HDC dc) { Ellipse(dc, 4, 4, 20, 14); }, {4, 4, 20, 14}},
      {"rounded rectangle", [](HDC dc) { RoundRect(dc, 3, 5, 25, 20, 8, 8); }, {3, 5, 25, 20}},
      {"polygon includes its vertices",
       [](HDC dc) {
         // The default pen closes the outline through all three points, so column 20 and row 15
         // are painted and the box ends at 21 and 16. Rectangle, by contrast, stops before its
         // right and bottom coordinates.
         const POINT pts[] = {{5, 5}, {20, 5}, {12, 15}};
         Polygon(dc, pts, 3);
       },
       {5, 5, 21, 16}},
      {"fill rectangle",
       [](HDC dc) {
         RECT r{3, 3, 7, 9};
         FillRect(dc, &r, Black());
       },
       {3, 3, 7, 9}},
      {"frame rectangle",
       [](HDC dc) {
         RECT r{3, 3, 7, 9};
         FrameRect(dc, &r, Black());
       },
       {3, 3, 7, 9}},
      {"PatBlt with a negative width",
       [](HDC dc) {
         // A negative width runs to the left of x: from 10 with width -4 the columns 6 to 9 are
         // painted, and column 10 is not.
         SelectObject(dc, Black());
         PatBlt(dc, 10, 2, -4, 3, PATCOPY);
       },
       {6, 2, 10, 5}},
      {"wide pen is centred on the line",
       [](HDC dc) {
         // Five pixels centred on y = 10 cover rows 8 to 12. The round ends add two columns on
         // each side, x 8 to 22, so a wide line covers its end point although a one-pixel line
         // leaves it out.
         HPEN pen = CreatePen(PS_SOLID, 5, 0);
         HGDIOBJ old = SelectObject(dc, pen);
         MoveToEx(dc, 10, 10, nullptr);
         LineTo(dc, 20, 10);
         SelectObject(dc, old);
         DeleteObject(pen);
       },
       {8, 8, 23, 13}},
      {"inside-frame pen stays in the box",
       [](HDC dc) {
         // A pen centred on the outline would spill over the box by about half its width;
         // PS_INSIDEFRAME moves the stroke inwards, so the bounds equal the ellipse's own
         // rectangle.
         HPEN pen = CreatePen(PS_INSIDEFRAME, 4, 0);
         HGDIOBJ old = SelectObject(dc, pen);
         Ellipse(dc, 4, 4, 24, 20);
         SelectObject(dc, old);
         DeleteObject(pen);
       },
       {4, 4, 24, 20}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Canvas c(32, 32);
    row.draw(c.dc);
    // The message adds the box that was found and a picture of the canvas, so a failed row can be
    // judged without running it again.
    const RECT got = c.Bounds();
    EXPECT_TRUE(SameRect(got, row.bounds)) << Describe(got) << "\n" << c.Picture();
  }
}

TEST(GdiShapes, OutlinesAndFillsMeetWithoutOverlap) {
  Canvas c(32, 32, 0xFFFFFFFF);
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  // R2_XORPEN stores the drawing colour XOR the pixel. Black leaves the white canvas as it is; on
  // the black canvas below, white turns a pixel white once and a second touch would turn it black
  // again.
  SetROP2(c.dc, R2_XORPEN);
  // Each pixel is touched once: the outline XOR the fill would leave a ring of white otherwise.
  Rectangle(c.dc, 2, 2, 12, 12);
  EXPECT_EQ(c.Rgb(2, 2), 0xFFFFFFu);  // white pen XOR white
  EXPECT_EQ(c.Rgb(5, 5), 0xFFFFFFu);  // black brush XOR white
  Canvas d(32, 32, 0xFF000000);
  SelectObject(d.dc, GetStockObject(WHITE_PEN));
  SelectObject(d.dc, GetStockObject(WHITE_BRUSH));
  SetROP2(d.dc, R2_XORPEN);
  // Column 10 is near the middle of the box 2..20, so (10, 2) lies on the top of the outline and
  // (10, 10) in the fill. Both must have been drawn exactly once, or an odd number of times.
  Ellipse(d.dc, 2, 2, 20, 20);
  EXPECT_EQ(d.Rgb(10, 2), 0xFFFFFFu);
  EXPECT_EQ(d.Rgb(10, 10), 0xFFFFFFu);
}

TEST(GdiShapes, XorTwiceRestores) {
  Canvas c(32, 32);
  // Red grows with x and blue with y, up to 248, so every pixel starts with its own colour and a
  // change at any position shows.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) c.At(x, y) = static_cast<uint32_t>(x * 8) << 16 | static_cast<uint32_t>(y * 8);
  std::vector<uint32_t> before(c.bits, c.bits + 32 * 32);
  HPEN pen = CreatePen(PS_DOT, 1, RGB(0, 200, 100));
  SelectObject(c.dc, pen);
  // The hatch brush and the dotted pen also paint their gaps in the background colour, since a new
  // DC is in OPAQUE mode, so those pixels must cancel out as well.
  SelectObject(c.dc, CreateHatchBrush(HS_DIAGCROSS, RGB(50, 60, 70)));
  SetROP2(c.dc, R2_XORPEN);
  RECT focus{3, 4, 27, 20};
  // XOR with the same value twice gives back the original: 0x080008 with 0x00C864 is 0x08C86C, and
  // with 0x00C864 again 0x080008. This needs both passes to touch the same pixels with the same
  // colours. DrawFocusRect does its own XOR, whatever the mode set here.
  for (int i = 0; i < 2; ++i) {
    Rectangle(c.dc, 1, 1, 30, 30);
    Ellipse(c.dc, 5, 5, 25, 25);
    DrawFocusRect(c.dc, &focus);
  }
  for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(c.bits[i] & 0xFFFFFF, before[i] & 0xFFFFFF) << "pixel " << i;
  // SelectObject returns the object it replaces, so the pen is deleted only once it is out of the
  // DC. The same form on the next line frees the hatch brush, whose handle was not kept.
  DeleteObject(SelectObject(c.dc, GetStockObject(BLACK_PEN)));
  DeleteObject(SelectObject(c.dc, GetStockObject(WHITE_BRUSH)));
}

TEST(GdiShapes, DashedPensAndTheirGaps) {
  Canvas c(32, 32);
  HPEN pen = CreatePen(PS_DASH, 1, RGB(0, 0, 0));
  SelectObject(c.dc, pen);
  SetBkColor(c.dc, RGB(255, 0, 0));
  MoveToEx(c.dc, 0, 1, nullptr);
  // The pattern repeats every 24 pixels: 0 to 17 dash, 18 to 23 gap, 24 dash again. The four
  // checks sit on both sides of each change.
  LineTo(c.dc, 30, 1);  // OPAQUE: 18 dash pixels, then 6 in the background colour
  EXPECT_EQ(c.Rgb(17, 1), 0u);
  EXPECT_EQ(c.Rgb(18, 1), 0xFF0000u);
  EXPECT_EQ(c.Rgb(23, 1), 0xFF0000u);
  EXPECT_EQ(c.Rgb(24, 1), 0u);
  // In TRANSPARENT mode gaps are skipped. The second line also starts at x = 0, so x = 20 falls in
  // a gap again and keeps the canvas's white.
  SetBkMode(c.dc, TRANSPARENT);
  MoveToEx(c.dc, 0, 3, nullptr);
  LineTo(c.dc, 30, 3);
  EXPECT_EQ(c.Rgb(20, 3), 0xFFFFFFu);
  DeleteObject(SelectObject(c.dc, GetStockObject(BLACK_PEN)));
}

TEST(GdiBlits, RasterOperations) {
  // Destination 0x0000FF00 (green), source 0x00FF00FF (magenta), pattern 0x000000FF (blue).
  const uint32_t D = 0x0000FF00, S = 0x00FF00FF, P = 0x000000FF;
  struct Row {
    const char* name;
    DWORD rop;
    uint32_t expect;
  };
  const Row rows[] = {
      {"SRCCOPY", SRCCOPY, S},
      {"SRCAND", SRCAND, S & D},
      {"SRCPAINT", SRCPAINT, S | D},
      {"SRCINVERT", SRCINVERT, S ^ D},
      {"NOTSRCCOPY", NOTSRCCOPY, ~S},
      {"SRCERASE", SRCERASE, S & ~D},
      {"MERGECOPY", MERGECOPY, S & P},
      {"MERGEPAINT", MERGEPAINT, ~S | D},
      {"PATCOPY", PATCOPY, P},
      {"PATINVERT", PATINVERT, P ^ D},
      {"DSTINVERT", DSTINVERT, ~D},
      {"BLACKNESS", BLACKNESS, 0},
      {"WHITENESS", WHITENESS, 0xFFFFFF},
  };
  Canvas source(4, 4, S);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Canvas c(4, 4, D);
    SelectObject(c.dc, blue);
    ASSERT_TRUE(BitBlt(c.dc, 0, 0, 4, 4, source.dc, 0, 0, row.rop));
    // Operators such as ~S also set the top byte of the expected value, so it is masked to the
    // colour: ~0x00FF00FF becomes 0x00FF00.
    EXPECT_EQ(c.Rgb(1, 1), row.expect & 0xFFFFFF);
    // The brush goes out of this DC before the canvas ends, so the one handle can serve every row
    // and be deleted after the loop.
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  }
  DeleteObject(blue);
}

TEST(GdiBlits, MonochromeBitmapsTakeTheDcColours) {
  // A 1-bit bitmap: top half 0 (black), bottom half 1 (white).
  HDC mono = CreateCompatibleDC(nullptr);
  // The memory DC still has its default monochrome bitmap, so the compatible bitmap gets 1 bit per
  // pixel as well.
  HBITMAP bits = CreateCompatibleBitmap(mono, 4, 4);
  HGDIOBJ oldMono = SelectObject(mono, bits);
  PatBlt(mono, 0, 2, 4, 2, WHITENESS);
  Canvas c(4, 4);
  // When 1 bit is expanded, the colours come from the destination DC, so they are set on the
  // canvas and not on the monochrome DC.
  SetTextColor(c.dc, RGB(255, 0, 0));
  SetBkColor(c.dc, RGB(0, 255, 0));
  BitBlt(c.dc, 0, 0, 4, 4, mono, 0, 0, SRCCOPY);
  EXPECT_EQ(c.Rgb(0, 0), 0xFF0000u);  // 0 bits: text colour
  EXPECT_EQ(c.Rgb(0, 3), 0x00FF00u);  // 1 bits: background colour
  // Colour to monochrome: the source's background colour gives 1, everything else 0.
  c.At(1, 1) = 0x00123456;
  // In this direction the background colour of the source DC decides. Pixel (1, 1) equals it and
  // becomes 1; (0, 0) is still red from the first blit and becomes 0.
  SetBkColor(c.dc, RGB(0x12, 0x34, 0x56));
  BitBlt(mono, 0, 0, 4, 4, c.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(mono, 1, 1), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(mono, 0, 0), RGB(0, 0, 0));
  SelectObject(mono, oldMono);
  DeleteObject(bits);
  DeleteDC(mono);
}

TEST(GdiBlits, StretchBltMirrorsAndScales) {
  Canvas source(4, 2);
  // The columns hold 1 to 4 and both rows are alike, so the first blit tests only the horizontal
  // direction.
  for (int x = 0; x < 4; ++x) source.At(x, 0) = source.At(x, 1) = static_cast<uint32_t>(x + 1);
  Canvas c(8, 2, 0);
  // A negative destination width mirrors (the rectangle runs from x + width to x); the source is
  // doubled.
  ASSERT_TRUE(StretchBlt(c.dc, 8, 0, -8, 2, source.dc, 0, 0, 4, 2, SRCCOPY));
  // The destination covers x 0 to 7 in reverse: its left end shows source column 3, value 4, and
  // each source column fills two pixels.
  const uint32_t expect[8] = {4, 4, 3, 3, 2, 2, 1, 1};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(c.At(x, 0), expect[x]) << x;
  // Mirrored vertically by a negative source height.
  source.At(0, 0) = 9;
  // Starting at y = 2 with height -2 the source rows are read upwards, so row 0 with its 9 arrives
  // in destination row 1.
  StretchBlt(c.dc, 0, 0, 1, 2, source.dc, 0, 2, 1, -2, SRCCOPY);
  EXPECT_EQ(c.At(0, 1), 9u);
}

// GDI's colour drawing knows no alpha and writes 0 to the fourth byte. The canvas starts with
// alpha 0xFF, so a 0 at (5, 5) also shows that the operation reached that pixel.
TEST(GdiAlpha, ColourOperationsLeaveAlphaZeroAndCopiesKeepIt) {
  struct Row {
    const char* name;
    std::function<void(HDC)> draw;
    uint32_t alpha;  // at (5, 5)
  };
  // A 1x1 premultiplied 32-bit pattern: half transparent red.
  struct {
    // The pixel follows the header directly, as a packed DIB requires. Its top byte 0x80 is the
    // alpha that the pattern brush must carry into the canvas. The drawing captures this variable
    // by reference, so it has to outlive the rows.
    BITMAPINFOHEADER h;
    uint32_t pixel;
  } dib{{40, 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0}, 0x80800000};
  const Row rows[] = {
      {"FillRect",
       [](HDC dc) {
         RECT r{0, 0, 10, 10};
         FillRect(dc, &r, Black());
       },
       0},
      {"Rectangle", [](HDC dc) { Rectangle(dc, 0, 0, 10, 10); }, 0},
      {"LineTo", [](HDC dc) { MoveToEx(dc, 0, 5, nullptr), LineTo(dc, 10, 5); }, 0},
      {"PatBlt", [](HDC dc) { PatBlt(dc, 0, 0, 10, 10, PATCOPY); }, 0},
      {"TextOut", [](HDC dc) { TextOutA(dc, 0, 0, "MM", 2); }, 0},
      {"DIB pattern brush",
       [&](HDC dc) {
         HBRUSH b = CreateDIBPatternBrushPt(&dib, DIB_RGB_COLORS);
         RECT r{0, 0, 10, 10};
         FillRect(dc, &r, b);
         DeleteObject(b);
       },
       0x80},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Canvas c(32, 32, 0xFFFFFFFF);
    row.draw(c.dc);
    EXPECT_EQ(c.At(5, 5) >> 24, row.alpha);
  }
  // SRCCOPY between two 32-bit bitmaps moves whole pixels, so the alpha 0x7F arrives with the
  // colour.
  Canvas from(4, 4, 0x7F102030), to(4, 4, 0);
  BitBlt(to.dc, 0, 0, 4, 4, from.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(to.At(2, 2), 0x7F102030u);
}

TEST(GdiAlpha, AlphaBlendFollowsThePlatformsFormula) {
  // dst = src * ca / 255 + dst * (255 - srcAlpha * ca / 255) / 255, for every channel.
  for (uint32_t sa : {0u, 64u, 128u, 255u}) {
    for (uint32_t ca : {0u, 100u, 255u}) {
      for (uint32_t dst : {0u, 77u, 255u}) {
        // Three quarters of the alpha keeps the colour premultiplied after integer division: 64
        // gives 48, 128 gives 96 and 255 gives 191.
        const uint32_t sc = sa * 3 / 4;  // premultiplied: colour <= alpha
        Canvas src(2, 2, sa << 24 | sc << 16 | sc << 8 | sc), dest(2, 2, dst << 24 | dst << 16 | dst << 8 | dst);
        BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(ca), AC_SRC_ALPHA};
        ASSERT_TRUE(AlphaBlend(dest.dc, 0, 0, 2, 2, src.dc, 0, 0, 2, 2, blend));
        // For alpha 128, constant 100 and destination 77, the source counts for 50.2 of 255 and
        // keep is 0.803. The colour is then 37.6 + 61.8 = 99.5 and the alpha 50.2 + 61.8 = 112.0.
        // The tolerance of 1 leaves room for integer rounding.
        const double keep = 1.0 - (sa * ca / 255.0) / 255.0;
        const double color = sc * ca / 255.0 + dst * keep, alpha = sa * ca / 255.0 + dst * keep;
        const uint32_t got = dest.At(1, 1);
        EXPECT_NEAR(static_cast<double>(got & 0xFF), color, 1.0) << sa << " " << ca << " " << dst;
        EXPECT_NEAR(static_cast<double>(got >> 24), alpha, 1.0) << sa << " " << ca << " " << dst;
      }
    }
  }
  // A source rectangle outside the source fails.
  Canvas a(2, 2), b(2, 2);
  // Two pixels starting at 1 would end at 3 in a bitmap only 2 wide and high, so the call must
  // fail rather than blend the part that exists.
  EXPECT_FALSE(AlphaBlend(a.dc, 0, 0, 2, 2, b.dc, 1, 1, 2, 2, {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
}

TEST(GdiAlpha, AlphaBlendRowsOfMixedPixels) {
  // Rows long enough for whole blocks and a tail, mixing opaque, empty, translucent and
  // over-bright (not premultiplied) pixels, so no pixel may take its neighbour's shortcut.
  const uint32_t kinds[] = {0xFF336699u, 0u, 0x80402010u, 0x40FFFFFFu, 0x00000000u, 0xFF000000u, 0x01020304u};
  constexpr int kWidth = 23;
  auto channel = [](uint32_t p, int c) { return static_cast<double>((p >> (8 * c)) & 0xFF); };
  for (bool perPixel : {true, false}) {
    for (uint32_t ca : {0u, 100u, 255u}) {
      for (int stretch : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "perPixel " << perPixel << " ca " << ca << " stretch " << stretch);
        // The division rounds up so the source covers the whole row: with stretch 2, 23 pixels
        // need 12 source pixels.
        const int srcWidth = (kWidth + stretch - 1) / stretch;
        Canvas src(srcWidth, 1, 0), dest(kWidth, 1, 0);
        for (int i = 0; i < srcWidth; ++i) src.At(i, 0) = kinds[i % std::size(kinds)];
        // Adding i, at most 22, changes only the blue byte, 0x60 to 0x76, so neighbouring
        // destination pixels differ without a carry into green.
        for (int i = 0; i < kWidth; ++i) dest.At(i, 0) = 0x80C0A060u + static_cast<uint32_t>(i);
        // AlphaBlend overwrites the row, so the expected values need a copy taken before the call.
        std::vector<uint32_t> before(dest.bits, dest.bits + kWidth);
        const BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(ca),
                                  static_cast<BYTE>(perPixel ? AC_SRC_ALPHA : 0)};
        ASSERT_TRUE(AlphaBlend(dest.dc, 0, 0, kWidth, 1, src.dc, 0, 0, srcWidth, 1, blend));
        // With stretch 2, pixel 1 reads source 3 * 12 / 46 = 0, pixel 2 reads 60 / 46 = 1 and
        // pixel 22 reads 540 / 46 = 11, the last one. Without stretching the formula gives i
        // itself.
        for (int i = 0; i < kWidth; ++i) {
          // Nearest source pixel of a stretched row: pixel i shows source (2i + 1) * srcWidth / (2 * kWidth).
          const uint32_t s = src.At((2 * i + 1) * srcWidth / (2 * kWidth), 0), d = before[static_cast<size_t>(i)];
          // Without AC_SRC_ALPHA the source's alpha byte does not weigh the destination; the
          // constant alone does, so keep is 1 - ca / 255.
          const double keep = 1.0 - (perPixel ? (s >> 24) * ca / 255.0 : ca) / 255.0;
          for (int c = 0; c < 4; ++c) {
            // The clamp matters for over-bright pixels: 0x40FFFFFF at full constant over red 0xC0
            // sums to 255 + 143.8, and the result has to stop at 255 instead of wrapping round.
            const double want = std::min(255.0, channel(s, c) * ca / 255.0 + channel(d, c) * keep);
            EXPECT_NEAR(channel(dest.At(i, 0), c), want, 1.0) << "pixel " << i << " channel " << c;
          }
        }
      }
    }
  }
}

TEST(GdiBlits, SourcesAreReadAtTheirOffsetInEitherRowOrder) {
  // Every source pixel is unique, so a wrong row order, offset or stride shows; the last case
  // reads past the source's edge (those pixels stay as they were) and the self-blit overlaps.
  auto value = [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(y); };
  struct Case {
    const char* name;
    bool bottomUp;
    bool alpha;
    int srcX;
  } cases[] = {{"BitBlt top-down", false, false, 1},
               {"BitBlt bottom-up", true, false, 1},
               {"AlphaBlend top-down", false, true, 1},
               {"AlphaBlend bottom-up", true, true, 1},
               {"BitBlt past the edge", true, false, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas src(7, 5, 0, c.bottomUp), dest(9, 8, 0x11111111);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) src.At(x, y) = value(x, y);
    // The viewport origin shifts the logical destination (1, 2) to device (3, 3), where the loop
    // below starts its 5 by 3 rectangle.
    SetViewportOrgEx(dest.dc, 2, 1, nullptr);
    ASSERT_TRUE(c.alpha ? AlphaBlend(dest.dc, 1, 2, 5, 3, src.dc, c.srcX, 2, 5, 3, {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA})
                        : BitBlt(dest.dc, 1, 2, 5, 3, src.dc, c.srcX, 2, SRCCOPY));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 9; ++x) {
        // Device pixel (3, 3) maps to source (srcX, 2). In the last case srcX is 4 and the source
        // ends at column 6, so x 3 to 5 receive pixels while x 6 and 7 keep 0x11111111.
        const int sx = x - 3 + c.srcX, sy = y - 3 + 2;
        const bool inside = x >= 3 && x < 8 && y >= 3 && y < 6 && sx < 7;
        EXPECT_EQ(dest.At(x, y), inside ? value(sx, sy) : 0x11111111u) << x << "," << y;
      }
  }
  Canvas self(6, 1, 0, true);
  for (int x = 0; x < 6; ++x) self.At(x, 0) = value(x, 0);
  // The areas overlap by four pixels with the destination one to the right. A plain left-to-right
  // copy would spread pixel 0 along the row; each pixel must get its neighbour's old value.
  ASSERT_TRUE(BitBlt(self.dc, 1, 0, 5, 1, self.dc, 0, 0, SRCCOPY));
  for (int x = 1; x < 6; ++x) EXPECT_EQ(self.At(x, 0), value(x - 1, 0)) << x;
}

TEST(GdiBlits, TransparentBltAndGradients) {
  Canvas source(4, 1, 0x00FF00FF);
  source.At(1, 0) = 0x00112233;
  Canvas c(4, 1, 0);
  // The last argument is the colour left out: magenta source pixels do not touch the black canvas,
  // and pixel 1 is copied.
  ASSERT_TRUE(TransparentBlt(c.dc, 0, 0, 4, 1, source.dc, 0, 0, 4, 1, RGB(255, 0, 255)));
  EXPECT_EQ(c.At(0, 0), 0u);
  EXPECT_EQ(c.Rgb(1, 0), 0x112233u);
  Canvas g(11, 2, 0);
  // Vertex channels have 16 bits, so 0xFF00 stands for 255. Blue at x = 0 runs to red at x = 11,
  // with alpha full at both ends.
  TRIVERTEX v[2] = {{0, 0, 0, 0, 0xFF00, 0xFF00}, {11, 2, 0xFF00, 0, 0, 0xFF00}};
  GRADIENT_RECT mesh{0, 1};
  ASSERT_TRUE(GradientFill(g.dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_H));
  EXPECT_EQ(g.At(0, 0), 0xFF0000FFu);
  // The right vertex lies one past the last pixel, so column 10 has gone 10/11 of the way and its
  // red is about 231.8, not 255.
  EXPECT_NEAR(static_cast<double>((g.At(10, 0) >> 16) & 0xFF), 255 * 10 / 11.0, 1);
  EXPECT_FALSE(GradientFill(g.dc, v, 2, &mesh, 1, GRADIENT_FILL_TRIANGLE));
}

TEST(GdiRegions, CombineModesAndTheirKinds) {
  struct Row {
    int mode;
    int kind;
    POINT in;
    POINT out;
  };
  // a = (0,0)-(10,10), b = (5,5)-(15,15)
  const Row rows[] = {{RGN_AND, SIMPLEREGION, {7, 7}, {2, 2}},
                      {RGN_OR, COMPLEXREGION, {12, 12}, {12, 2}},
                      {RGN_XOR, COMPLEXREGION, {2, 2}, {7, 7}},
                      {RGN_DIFF, COMPLEXREGION, {2, 2}, {7, 7}},
                      {RGN_COPY, SIMPLEREGION, {2, 2}, {12, 12}}};
  // CombineRgn writes into a region that already exists, so r starts empty and each call replaces
  // what it held.
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), r = CreateRectRgn(0, 0, 0, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    EXPECT_EQ(CombineRgn(r, a, b, row.mode), row.kind);
    EXPECT_TRUE(PtInRegion(r, row.in.x, row.in.y));
    EXPECT_FALSE(PtInRegion(r, row.out.x, row.out.y));
  }
  HRGN far = CreateRectRgn(50, 50, 60, 60);
  // An empty result is still a success: NULLREGION is nonzero, while ERROR, given for a mode that
  // does not exist, is 0.
  EXPECT_EQ(CombineRgn(r, a, far, RGN_AND), NULLREGION);
  EXPECT_EQ(CombineRgn(r, a, a, 9), ERROR);
  for (HRGN h : {a, b, r, far}) DeleteObject(h);
}

TEST(GdiRegions, RegionDataIsBandedAndRoundTrips) {
  HRGN a = CreateRectRgn(0, 0, 10, 4), b = CreateRectRgn(12, 2, 16, 8), r = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(r, a, b, RGN_OR);
  // A call without a buffer returns the size needed, here a 32-byte header and four 16-byte
  // rectangles, 96 bytes. With one byte less, the next call returns 0.
  const DWORD size = GetRegionData(r, 0, nullptr);
  ASSERT_EQ(size, sizeof(RGNDATAHEADER) + 4 * sizeof(RECT));
  std::vector<BYTE> buffer(size);
  auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
  EXPECT_EQ(GetRegionData(r, size - 1, data), 0u);
  ASSERT_EQ(GetRegionData(r, size, data), size);
  EXPECT_EQ(data->rdh.dwSize, sizeof(RGNDATAHEADER));
  EXPECT_EQ(data->rdh.iType, static_cast<DWORD>(RDH_RECTANGLES));
  EXPECT_EQ(data->rdh.nCount, 4u);
  EXPECT_EQ(data->rdh.nRgnSize, 4 * sizeof(RECT));
  EXPECT_TRUE(SameRect(data->rdh.rcBound, {0, 0, 16, 8}));
  // Banded by y, then x: the 0..2 band, the 2..4 band of two rectangles, the 4..8 band.
  const RECT expect[4] = {{0, 0, 10, 2}, {0, 2, 10, 4}, {12, 2, 16, 4}, {12, 4, 16, 8}};
  for (int i = 0; i < 4; ++i) {
    RECT got;
    std::memcpy(&got, data->Buffer + i * sizeof(RECT), sizeof got);
    EXPECT_TRUE(SameRect(got, expect[i])) << i << " " << Describe(got);
  }
  // A ".mask" file is this data: read back it makes the same region.
  HRGN back = ExtCreateRegion(nullptr, size, data);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(EqualRgn(back, r));
  // A hundred rectangles would need 1632 bytes and only 96 are passed, so the count must be
  // checked against the size. This comes last because it spoils the buffer used for the round
  // trip.
  data->rdh.nCount = 100;  // more rectangles than the data holds
  EXPECT_EQ(ExtCreateRegion(nullptr, size, data), nullptr);
  for (HRGN h : {a, b, r, back}) DeleteObject(h);
}

TEST(GdiRegions, XorOfTransparentPixelsLeavesTheOpaqueSet) {
  // A 16x16 alpha pattern: a ring and a few holes.
  bool opaque[16][16];
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int dx = x - 8, dy = y - 8;
      // Distances below 7 from (8, 8) are opaque, except the centre and (3, 7), which are
      // single-pixel holes with 26 and 0 as squared distances.
      opaque[y][x] = dx * dx + dy * dy < 49 && !(x == 8 && y == 8) && !(x == 3 && y == 7);
    }
  // Built as skins build window shapes: the whole square, each transparent pixel XOR-ed away.
  HRGN shape = CreateRectRgn(0, 0, 16, 16);
  HRGN pixel = CreateRectRgn(0, 0, 0, 0);
  HRGN expect = CreateRectRgn(0, 0, 0, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      SetRectRgn(pixel, x, y, x + 1, y + 1);
      // An opaque pixel is added to expect, a transparent one is XOR-ed out of shape. Each pixel
      // is visited once, so no XOR puts one back. The destination is also the first source, so
      // both regions build up in place.
      CombineRgn(opaque[y][x] ? expect : shape, opaque[y][x] ? expect : shape, pixel, opaque[y][x] ? RGN_OR : RGN_XOR);
    }
  EXPECT_TRUE(EqualRgn(shape, expect));
  for (HRGN h : {shape, pixel, expect}) DeleteObject(h);
}

TEST(GdiRegions, FilledFiguresCoverTheirRunsWhereverTheyStartAndEnd) {
  // One-pixel-high rectangles filled as one polygon set: runs that start and end on and beside
  // every sixteenth column, at the figure's first and last columns, single pixels and whole rows,
  // over a width that is not a multiple of sixteen.
  constexpr int kWidth = 70, kHeight = 24;
  std::vector<std::vector<std::pair<int, int>>> rows(kHeight);  // [start, end) columns
  rows[0] = {{0, kWidth}};
  rows[1] = {{0, 1}, {kWidth - 1, kWidth}};
  rows[2] = {{15, 16}, {16, 17}, {18, 32}, {47, 48}};
  rows[3] = {{1, 15}, {17, 33}, {48, 64}, {65, 69}};
  // The fixed seed makes the random rows the same in every run, so a failing row can be
  // reproduced.
  uint32_t seed = 12345;
  for (int y = 4; y < kHeight; ++y)
    for (int col = static_cast<int>((seed = seed * 1103515245u + 12345u) >> 27); col < kWidth;) {
      // The top bits give a start of 0 to 31, a length of 1 to 64 and a gap of 1 to 16, so runs in
      // a row never touch. A run from 60 with length 20 is cut to [60, 70), and the next column
      // then ends the loop.
      const int length = 1 + static_cast<int>((seed = seed * 1103515245u + 12345u) >> 26);
      rows[static_cast<size_t>(y)].push_back({col, std::min(kWidth, col + length)});
      col += length + 1 + static_cast<int>((seed = seed * 1103515245u + 12345u) >> 28);
    }
  std::vector<POINT> points;
  std::vector<INT> counts;
  for (int y = 0; y < kHeight; ++y)
    for (auto [start, end] : rows[static_cast<size_t>(y)]) {
      points.insert(points.end(), {{start, y}, {end, y}, {end, y + 1}, {start, y + 1}});
      counts.push_back(4);
    }
  Canvas c(kWidth, kHeight);
  // An outline would also paint the end column and the row below. With the null pen only the
  // interior counts, so a polygon from start to end and y to y + 1 covers exactly its half-open
  // run.
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  // All runs go into one call, so edges from every figure on a row are handled together; the runs
  // [15, 16) and [16, 17) even share an edge at 16 and both must be filled.
  ASSERT_TRUE(PolyPolygon(c.dc, points.data(), counts.data(), static_cast<int>(counts.size())));
  for (int y = 0; y < kHeight; ++y) {
    std::string want(kWidth, '.');
    for (auto [start, end] : rows[static_cast<size_t>(y)]) want.replace(start, end - start, end - start, '#');
    std::string got;
    for (int x = 0; x < kWidth; ++x) got += c.Rgb(x, y) == 0 ? '#' : '.';
    EXPECT_EQ(got, want) << "row " << y;
  }
}

TEST(GdiClipping, RectanglesAreLogicalAndRegionsDevice) {
  Canvas c(32, 32);
  SetViewportOrgEx(c.dc, 10, 10, nullptr);
  EXPECT_EQ(IntersectClipRect(c.dc, 0, 0, 5, 5), SIMPLEREGION);  // device 10..15
  // Shifted by the origin this is device -10 to 50, more than the canvas, so only the clip decides
  // what gets painted.
  RECT all{-20, -20, 40, 40};
  FillRect(c.dc, &all, Black());
  EXPECT_TRUE(SameRect(c.Bounds(), {10, 10, 15, 15})) << Describe(c.Bounds());
  RECT box;
  EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
  EXPECT_TRUE(SameRect(box, {0, 0, 5, 5}));  // logical again
  // A region is in device units whatever the origin.
  Canvas d(32, 32);
  SetViewportOrgEx(d.dc, 10, 10, nullptr);
  HRGN region = CreateRectRgn(0, 0, 4, 4);
  // The region is not shifted by the origin, so the fill lands on device 0..4. The DC takes a
  // copy, which leaves region owned by the test for the comparison and the deletion below.
  EXPECT_EQ(SelectClipRgn(d.dc, region), SIMPLEREGION);
  FillRect(d.dc, &all, Black());
  EXPECT_TRUE(SameRect(d.Bounds(), {0, 0, 4, 4})) << Describe(d.Bounds());
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetClipRgn(d.dc, copy), 1);
  EXPECT_TRUE(EqualRgn(copy, region));
  ExcludeClipRect(d.dc, -10, -10, -8, -8);  // device (0,0)-(2,2)
  // With the origin at 10, logical (-9, -9) is device (1, 1), inside the excluded square, and (-7,
  // -7) is device (3, 3), still inside the 4 by 4 region.
  EXPECT_FALSE(PtVisible(d.dc, -9, -9));
  EXPECT_TRUE(PtVisible(d.dc, -7, -7));
  SelectClipRgn(d.dc, nullptr);
  // GetClipRgn returns 1 while a clip region is set and 0 once the null selection has removed it;
  // 0 is therefore not an error here.
  EXPECT_EQ(GetClipRgn(d.dc, copy), 0);
  DeleteObject(region);
  DeleteObject(copy);
}

}  // namespace
