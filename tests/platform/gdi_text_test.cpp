// GDI text: the face map and its font files, metrics, extents, DrawText's wrapping, ellipses and
// prefixes, backgrounds and clipping, and the Webdings stand-ins.
#include <platform/process.h>
#include <platform/sanitizers.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "platform/gdi_support.h"

namespace {

using gdi_test::Canvas;
using gdi_test::Describe;
using gdi_test::SameRect;

std::string FileOf(const char* face, int weight = FW_NORMAL, bool italic = false) {
  char path[512] = {0};
  if (!ZelccResolveFontFile(face, weight, italic, path, sizeof path)) return "(none)";
  const std::string p = path;
  return p.substr(p.find_last_of('/') + 1);
}

TEST(GdiFonts, FacesResolveToTheirStandIns) {
  const struct {
    const char* face;
    int weight;
    bool italic;
    const char* file;
  } rows[] = {
      {"Arial", FW_NORMAL, false, "LiberationSans-Regular.ttf"},
      {"ARIAL", FW_BOLD, false, "LiberationSans-Bold.ttf"},
      {"Arial", FW_NORMAL, true, "LiberationSans-Italic.ttf"},
      {"Arial", FW_BOLD, true, "LiberationSans-BoldItalic.ttf"},
      {"Arial", FW_BOLD, false, "LiberationSans-Bold.ttf"},
      {"Helvetica", FW_NORMAL, false, "LiberationSans-Regular.ttf"},
      {"Segoe UI", FW_NORMAL, false, "LiberationSans-Regular.ttf"},
      {"tahoma", FW_NORMAL, false, "LiberationSans-Regular.ttf"},
      {"MS Shell Dlg", FW_NORMAL, false, "LiberationSans-Regular.ttf"},
      {"No Such Face", FW_NORMAL, false, "LiberationSans-Regular.ttf"},
      {"Times New Roman", FW_NORMAL, false, "LiberationSerif-Regular.ttf"},
      {"Courier New", FW_NORMAL, false, "LiberationMono-Regular.ttf"},
      {"Courier", FW_NORMAL, false, "LiberationMono-Regular.ttf"},
      {"Consolas", FW_BOLD, false, "LiberationMono-Bold.ttf"},
      {"Verdana", FW_NORMAL, false, "DejaVuSans.ttf"},
      {"Webdings", FW_NORMAL, false, "DejaVuSans.ttf"},
      // The own families in their normal width only, and no other installed family.
      {"DejaVu Sans", FW_BOLD, false, "DejaVuSans-Bold.ttf"},
      {"DejaVu Sans Mono", FW_NORMAL, true, "DejaVuSansMono-Oblique.ttf"},
      {"Lato", FW_NORMAL, false, "LiberationSans-Regular.ttf"},
      {"FontAwesome", FW_NORMAL, false, "LiberationSans-Regular.ttf"},
  };
  // The second pass is answered from what the first asked: the same face in another weight or
  // slant must still find its own file.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& r : rows) EXPECT_EQ(FileOf(r.face, r.weight, r.italic), r.file) << r.face << " pass " << pass;
  EXPECT_STREQ(ZelccFontFamilyFor("times new roman"), "Liberation Serif");
}

#if defined(ZELCC_LEAK_CHECKED)
// A program that ends through ExitProcess (which checks for leaks) while another of its threads asks
// its first question of the font configuration (which reads the configuration meanwhile: the
// thread beside start-up that measures the interface font, when the start fails at once) ends
// without a leak report, though the thread still holds the pattern of its question.
TEST(GdiFonts, AnExitWhileAnotherThreadMatchesAFaceReportsNoLeak) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process of its own, with no configuration yet
  for (int round = 0; round < 3; ++round) {
    EXPECT_EXIT(
        {
          std::atomic<bool> asking{false};
          std::thread([&asking] {
            char path[512];
            asking = true;
            ZelccResolveFontFile("MS Shell Dlg", FW_NORMAL, false, path, sizeof path);
          }).detach();
          while (!asking) std::this_thread::yield();
          ExitProcess(0);
        },
        testing::ExitedWithCode(0), "")
        << "round " << round;
  }
}
#endif

struct TextTest : ::testing::Test {
  Canvas c{200, 60};
  HFONT font = nullptr;
  void Use(const char* face, int height, int weight = FW_NORMAL) {
    HFONT next = CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
    ASSERT_NE(next, nullptr);
    SelectObject(c.dc, next);
    if (font) DeleteObject(font);
    font = next;
  }
  int Width(const char* text) {
    SIZE s{};
    GetTextExtentPoint32A(c.dc, text, static_cast<int>(std::strlen(text)), &s);
    return s.cx;
  }
  void TearDown() override {
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    if (font) DeleteObject(font);
  }
};

TEST_F(TextTest, MetricsFollowTheHeightRules) {
  Use("Arial", -12);
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(c.dc, &tm));
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 12);  // a negative height is the em size
  EXPECT_GT(tm.tmAveCharWidth, 4);
  EXPECT_LT(tm.tmAveCharWidth, 7);
  // The average width is the classic weighting of the lower-case letters and the space, by the
  // advances the text is placed with.
  const int weights[27] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6, 35, 20, 56, 56, 17, 4, 49, 56, 71, 31, 10, 18, 3,
                           18, 2, 166};
  int weighted = 0;
  for (int i = 0; i < 27; ++i) {
    const char letter[2] = {i < 26 ? static_cast<char>('a' + i) : ' ', 0};
    weighted += weights[i] * Width(letter);
  }
  EXPECT_EQ(tm.tmAveCharWidth, static_cast<LONG>(std::lround(weighted / 1000.0)));
  // A width asked for scales the glyphs by it over that average.
  const int natural = Width("mmmmmmmmmm");
  HFONT wide = CreateFontA(-12, 2 * tm.tmAveCharWidth, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
  HGDIOBJ before = SelectObject(c.dc, wide);
  EXPECT_NEAR(Width("mmmmmmmmmm"), 2 * natural, 10);
  SelectObject(c.dc, before);
  DeleteObject(wide);
  Use("Arial", 20);
  GetTextMetricsA(c.dc, &tm);
  EXPECT_NEAR(tm.tmHeight, 20, 1);  // a positive height is the cell height
  SIZE s{};
  GetTextExtentPoint32A(c.dc, "Hello", 5, &s);
  EXPECT_EQ(s.cy, tm.tmHeight);
  // Characters are placed by their own advances: no kerning.
  EXPECT_EQ(Width("AV"), Width("A") + Width("V"));
  EXPECT_EQ(Width("WW"), 2 * Width("W"));
  char face[64];
  GetTextFaceA(c.dc, sizeof face, face);
  EXPECT_STREQ(face, "Arial");
}

TEST_F(TextTest, ExtentsOfEachCharacterAndWhatFits) {
  Use("Tahoma", -11);
  int fit = -1;
  int extents[6] = {0};
  SIZE s{};
  ASSERT_TRUE(GetTextExtentExPointA(c.dc, "abcdef", 6, Width("abc"), &fit, extents, &s));
  EXPECT_EQ(fit, 3);
  EXPECT_EQ(extents[0], Width("a"));
  EXPECT_EQ(extents[2], Width("abc"));
  EXPECT_EQ(s.cx, Width("abcdef"));
}

TEST_F(TextTest, CalcRectWrapsAtWordEnds) {
  Use("Arial", -12);
  TEXTMETRICA tm{};
  GetTextMetricsA(c.dc, &tm);
  const char* text = "alpha beta gamma delta";
  RECT r{0, 0, Width("alpha beta gamma") - 1, 0};
  const int height = DrawTextA(c.dc, text, -1, &r, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(height, 2 * tm.tmHeight);
  EXPECT_EQ(r.bottom, 2 * tm.tmHeight);
  EXPECT_EQ(r.right, std::max(Width("alpha beta"), Width("gamma delta")));
  // One word wider than the rectangle is broken between characters.
  RECT narrow{0, 0, Width("abc"), 0};
  EXPECT_EQ(DrawTextA(c.dc, "abcdef", -1, &narrow, DT_CALCRECT | DT_WORDBREAK), 2 * tm.tmHeight);
  // Lines end at line breaks; without DT_WORDBREAK nothing else breaks them.
  RECT lines{0, 0, 10, 0};
  EXPECT_EQ(DrawTextA(c.dc, "one\r\ntwo three\nfour", -1, &lines, DT_CALCRECT), 3 * tm.tmHeight);
  EXPECT_EQ(lines.right, Width("two three"));
  RECT single{0, 0, 10, 0};
  EXPECT_EQ(DrawTextA(c.dc, "one\ntwo", -1, &single, DT_CALCRECT | DT_SINGLELINE), tm.tmHeight);
  EXPECT_EQ(single.right, Width("onetwo"));
}

TEST_F(TextTest, EllipsesShortenToTheRectangle) {
  Use("Arial", -12);
  struct Row {
    UINT format;
    const char* text;
    const char* begins;
    const char* ends;
  };
  const Row rows[] = {
      {DT_END_ELLIPSIS, "A long text that does not fit", "A long", "..."},
      {DT_WORD_ELLIPSIS, "A long text that does not fit", "A long", "..."},
      {DT_PATH_ELLIPSIS, "C:\\folder\\deeper\\and deeper\\file.txt", "C:", "...\\file.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    char buffer[128];
    std::strcpy(buffer, row.text);
    RECT r{0, 0, 90, 20};
    ASSERT_GT(DrawTextA(c.dc, buffer, -1, &r, row.format | DT_SINGLELINE | DT_MODIFYSTRING), 0);
    const std::string shown = buffer;
    EXPECT_EQ(shown.rfind(row.begins, 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - std::strlen(row.ends)), row.ends) << shown;
    EXPECT_LE(Width(buffer), 90) << shown;
    if (row.format == DT_WORD_ELLIPSIS) {
      EXPECT_NE(shown[shown.size() - 4], ' ');
    }
  }
  // What fits is left alone.
  char fits[] = "short";
  RECT r{0, 0, 90, 20};
  DrawTextA(c.dc, fits, -1, &r, DT_END_ELLIPSIS | DT_SINGLELINE | DT_MODIFYSTRING);
  EXPECT_STREQ(fits, "short");
}

TEST_F(TextTest, PrefixesUnderlineOrDisappear) {
  Use("Arial", -16);
  RECT r{0, 0, 200, 0};
  DrawTextA(c.dc, "&File && &Edit", -1, &r, DT_CALCRECT);
  EXPECT_EQ(r.right, Width("File & Edit"));
  RECT r2{0, 0, 200, 0};
  DrawTextA(c.dc, "&File", -1, &r2, DT_CALCRECT | DT_NOPREFIX);
  EXPECT_EQ(r2.right, Width("&File"));
  // The prefixed letter gets a line under it; DT_HIDEPREFIX draws the letters only.
  auto draw = [&](const char* text, UINT format) {
    Canvas d(60, 30);
    HGDIOBJ old = SelectObject(d.dc, font);
    RECT box{0, 0, 60, 30};
    DrawTextA(d.dc, text, -1, &box, format);
    SelectObject(d.dc, old);
    return d.Picture();
  };
  const std::string plain = draw("F", 0), prefixed = draw("&F", 0), hidden = draw("&F", DT_HIDEPREFIX);
  EXPECT_NE(plain, prefixed);
  EXPECT_EQ(plain, hidden);
  // The underline lies below the letter.
  TEXTMETRICA tm{};
  GetTextMetricsA(c.dc, &tm);
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] != prefixed[i]) {
      EXPECT_GE(static_cast<LONG>(i / 61), tm.tmAscent) << i;
    }
  }
}

TEST_F(TextTest, AlignmentAndReturnedHeights) {
  Use("Arial", -12);
  TEXTMETRICA tm{};
  GetTextMetricsA(c.dc, &tm);
  RECT r{0, 0, 200, 60};
  EXPECT_EQ(DrawTextA(c.dc, "Hi", -1, &r, DT_SINGLELINE | DT_VCENTER), (60 - tm.tmHeight) / 2 + tm.tmHeight);
  EXPECT_EQ(DrawTextA(c.dc, "Hi", -1, &r, DT_SINGLELINE | DT_BOTTOM), 60);
  Canvas d(200, 60);
  SelectObject(d.dc, font);
  DrawTextA(d.dc, "Hi", -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  const RECT ink = d.Bounds();
  EXPECT_NEAR((ink.left + ink.right) / 2, 100, 2) << Describe(ink);
  EXPECT_NEAR((ink.top + ink.bottom) / 2, 30, 4) << Describe(ink);
  SelectObject(d.dc, GetStockObject(SYSTEM_FONT));
  RECT empty{5, 5, 50, 50};
  EXPECT_EQ(DrawTextA(c.dc, "", 0, &empty, DT_CALCRECT | DT_SINGLELINE), tm.tmHeight);
  EXPECT_EQ(empty.right, 5);
}

TEST_F(TextTest, BackgroundsAndClipping) {
  Use("Arial", -12);
  SetBkColor(c.dc, RGB(0, 0, 255));
  SetBkMode(c.dc, OPAQUE);
  TextOutA(c.dc, 10, 5, "Text", 4);
  SIZE s{};
  GetTextExtentPoint32A(c.dc, "Text", 4, &s);
  // The background fills the text's cell (glyphs may overhang it).
  EXPECT_EQ(c.Rgb(10, 5), 0x0000FFu);
  EXPECT_EQ(c.Rgb(10 + s.cx - 1, 5 + s.cy - 1), 0x0000FFu);
  EXPECT_EQ(c.Rgb(9, 5), 0xFFFFFFu);
  EXPECT_EQ(c.Rgb(10, 5 + s.cy), 0xFFFFFFu);
  EXPECT_EQ(c.Bounds().top, 5);
  Canvas d(100, 30);
  SelectObject(d.dc, font);
  RECT clip{0, 0, 12, 30};
  ExtTextOutA(d.dc, 2, 2, ETO_CLIPPED, &clip, "WWWW", 4, nullptr);
  EXPECT_LE(d.Bounds().right, 12);
  RECT opaque{40, 0, 60, 10};
  SetBkColor(d.dc, RGB(255, 0, 0));
  ExtTextOutA(d.dc, 0, 0, ETO_OPAQUE, &opaque, nullptr, 0, nullptr);
  EXPECT_EQ(d.Rgb(50, 5), 0xFF0000u);
  // Advances place the characters.
  Canvas e(100, 30);
  SelectObject(e.dc, font);
  SetTextAlign(e.dc, TA_LEFT | TA_TOP);
  const INT advances[2] = {40, 10};
  ExtTextOutA(e.dc, 0, 0, 0, nullptr, "II", 2, advances);
  EXPECT_GE(e.Bounds().right, 40);
  SelectObject(d.dc, GetStockObject(SYSTEM_FONT));
  SelectObject(e.dc, GetStockObject(SYSTEM_FONT));
}

TEST_F(TextTest, EachWebdingsSymbolHasAGlyph) {
  Use("Webdings", -16);
  std::vector<std::string> seen;
  for (char symbol : std::string("3456789:;<=aq")) {
    Canvas d(24, 24);
    HGDIOBJ old = SelectObject(d.dc, font);
    TextOutA(d.dc, 2, 2, &symbol, 1);
    SelectObject(d.dc, old);
    const std::string picture = d.Picture();
    EXPECT_NE(picture.find('#'), std::string::npos) << symbol;
    for (const std::string& other : seen) EXPECT_NE(picture, other) << symbol;
    seen.push_back(picture);
  }
}

}  // namespace
