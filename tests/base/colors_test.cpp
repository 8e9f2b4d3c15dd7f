/*
 * Pins down how colour text becomes a DWORD with alpha in the top byte, how such colours are
 * premultiplied, greyed, lightened and converted to HSL and back, and how colour pairs and
 * rectangles are filled in. Fixed tables and worked values cover most of it. The HSL conversion is
 * run as a round trip over random colours from a fixed seed, so a failure repeats on the next run.
 */
#include "base/colors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

TEST(ParseColor, Table) {
  struct Case {
    const char* text;
    BOOL options;
    DWORD color;
  };
  // Text without an alpha part gets 0xFF on top. Text that is no colour gives 0, the same result
  // as "transparent". Options act on the parsed colour: a128 puts 0x80 on top, a384 is 0x180 and
  // keeps 0x80, and l50 raises the lightness of 0x808080 past its limit, so it ends at white.
  const Case cases[] = {
      {"#FF0000", FALSE, 0xFFFF0000},
      {"0xFF0000", FALSE, 0xFFFF0000},
      {"#0Xff0000", FALSE, 0xFFFF0000},
      {"#80FF0000", FALSE, 0x80FF0000},
      {"#F00", FALSE, 0},  // too short for the hexadecimal form
      {"ab", FALSE, 0},
      {"", FALSE, 0},
      {"colour: #00ff00", FALSE, 0xFF00FF00},  // anything before "#" is skipped
      {"Red", FALSE, 0xFFFF0000},
      {"RED", FALSE, 0xFFFF0000},
      {"blue", FALSE, 0xFF0000BB},
      {"gray", FALSE, 0xFF808080},
      {"orange", FALSE, 0},
      {"transparent", TRUE, 0},
      {"#FF0000 a128", FALSE, 0xFFFF0000},  // options ignored
      {"#FF0000 a128", TRUE, 0x80FF0000},
      {"#FF0000 a0x80", TRUE, 0x80FF0000},
      {"#FF0000 a0200", TRUE, 0x80FF0000},  // octal
      {"#FF0000 a384", TRUE, 0x80FF0000},   // low byte only
      {"red a128", TRUE, 0x80000000},       // a name followed by options is no name
      {"#808080 l50", TRUE, 0xFFFFFFFF},
      {"#FF0000 l-100", TRUE, 0xFF000000},
      {"#FF0000 g", TRUE, 0xFF1C1C1C},
      {"#FF0000 a128 g", TRUE, 0x801C1C1C},
      {"#FF0000 g a128", TRUE, 0x801C1C1C},  // applied in a fixed order
  };
  for (const Case& c : cases) EXPECT_EQ(ParseColor(c.text, c.options), c.color) << c.text;
  EXPECT_EQ(ParseColor(nullptr, TRUE), 0u);
  // The COLORREF form swaps the red and blue bytes and keeps alpha: 80 11 22 33 becomes 80 33 22
  // 11.
  EXPECT_EQ(ParseColorRef("#80112233"), 0x80332211u);
}

TEST(ParseColor, WideForms) {
  EXPECT_EQ(ParseColorW(u"#112233"), 0xFF112233u);
  EXPECT_EQ(ParseColorW(u"80112233"), 0x80112233u);
  EXPECT_EQ(ParseColorW(u"Transparent"), 0u);
  EXPECT_EQ(ParseColorW(u"zz"), 0u);
  EXPECT_EQ(ParseColorRefW(u"#112233"), 0xFF332211u);
}

TEST(ColorArithmetic, GreyPremultiplyRounding) {
  // 255 * 128 / 255 = 128, so all four bytes become 0x80.
  EXPECT_EQ(ColorPremultiply(0xFFFFFFFF, 128), 0x80808080u);
  EXPECT_EQ(ColorPremultiply(0x00FF8000, 0), 0u);
  EXPECT_EQ(ColorToGray(0x7F0000FF), 0x7F4C4C4Cu);
  EXPECT_EQ(RoundHalfAway(2.5), 3);
  EXPECT_EQ(RoundHalfAway(-2.5), -3);
  EXPECT_EQ(RoundHalfAway(2.49), 2);
  // 2^53 + 1 has no exact double, so both literals stand for the same neighbouring whole number,
  // which has to come back unchanged.
  EXPECT_EQ(RoundHalfAway(9007199254740993.0), 9007199254740993.0);
  EXPECT_EQ(AdjustLightness(0x40FF0000, 0), 0x40FF0000u);  // alpha kept
}

TEST(ColorArithmetic, HslRoundTripWithinOne) {
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    DWORD color = rng() & 0xFFFFFF;
    double h, s, l;
    RgbToHsl(color, &h, &s, &l);
    ASSERT_GE(h, 0);
    // Hue is a fraction of a full turn, so 1 is excluded: it would name the same hue as 0.
    ASSERT_LT(h, 1);
    DWORD back = HslToRgb(h, s, l);
    for (int shift : {0, 8, 16}) {
      // One step of difference per channel is allowed, because the way back ends in whole bytes.
      int a = (color >> shift) & 0xFF, b = (back >> shift) & 0xFF;
      ASSERT_LE(std::abs(a - b), 1) << std::hex << color << " -> " << back;
    }
    ASSERT_EQ(back >> 24, 0u);
  }
  double h, s, l;
  RgbToHsl(0x00FF0000, &h, &s, &l);
  EXPECT_DOUBLE_EQ(h, 0);
  EXPECT_DOUBLE_EQ(s, 1);
  EXPECT_DOUBLE_EQ(l, 0.5);
  RgbToHsl(0x000000FF, &h, &s, &l);
  EXPECT_DOUBLE_EQ(h, 2.0 / 3);
}

TEST(ColorPairs, AlphaAndSetters) {
  ColorPair source = {1, 0xFF123456, 1, 0xFFABCDEF, 7}, destination = {};
  ColorPairWithAlpha(&destination, &source, 0x40);
  EXPECT_EQ(destination.firstSet, 1u);
  EXPECT_EQ(destination.first, 0x40123456u);
  EXPECT_EQ(destination.second, 0xFFABCDEFu);
  EXPECT_EQ(destination.extra, 7u);
  ColorPair empty = {0, 0, 1, 5, 9};
  // A first colour that is not set gets no alpha: it stays 0 instead of becoming 0x40000000.
  ColorPairWithAlpha(&destination, &empty, 0x40);
  EXPECT_EQ(destination.firstSet, 0u);
  EXPECT_EQ(destination.first, 0u);
  // Setting the first colour resets the rest, so the second flag and the extra value 9 copied just
  // before are gone.
  ColorPairSetFirst(&destination, 0xFF010203);
  EXPECT_EQ(destination.firstSet, 1u);
  EXPECT_EQ(destination.secondSet, 0u);
  EXPECT_EQ(destination.extra, 0u);
}

TEST(Rectangles, AlignAndParse) {
  RECT reference = {0, 0, 200, 101}, r = {10, 10, 60, 30};
  EXPECT_TRUE(AlignRectRightCentre(&reference, &r));
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.top, 40);  // (101 - 20) / 2
  EXPECT_EQ(r.bottom, 60);

  const char* text = "1,2,30,40,rest";
  RECT out;
  // The result points past the comma after the fourth number, ten characters in. Without that
  // comma it points at the terminator.
  EXPECT_EQ(ParseRectText(text, &out, nullptr), text + 10);
  EXPECT_EQ(out.left, 1);
  EXPECT_EQ(out.bottom, 40);
  const char* plain = "1,2,3,4";
  EXPECT_EQ(ParseRectText(plain, &out, nullptr), plain + 7);
  EXPECT_EQ(out.right, 3);
  EXPECT_EQ(ParseRectText("1,2,3", &out, nullptr), nullptr);
  EXPECT_EQ(out.top, 2);
  EXPECT_EQ(out.right, 0);  // not followed by a comma: not taken
  EXPECT_EQ(ParseRectText("", &out, nullptr), nullptr);
  // Percentages refer to the width 200 and the height 101 and are cut to whole numbers: 50% of 101
  // gives 50.
  EXPECT_NE(ParseRectText("50%,10%,100%,50%", &out, &reference), nullptr);
  EXPECT_EQ(out.left, 100);
  EXPECT_EQ(out.top, 10);
  EXPECT_EQ(out.right, 200);
  EXPECT_EQ(out.bottom, 50);
  // With no reference rectangle the percent sign is passed over and the number stands as written.
  EXPECT_NE(ParseRectText("50%,1,2,3", &out, nullptr), nullptr);
  EXPECT_EQ(out.left, 50);
}

}  // namespace
