// Markup text: splitting and tags, layout in numbers with the real fonts, ZELTextOut's pixels on a
// window surface, link hover and link clicks (a stub xdg-open on PATH records what it was given).
#include "paint/markup.h"

#include <gtest/gtest.h>
#include <platform/gdi.h>
#include <platform/shell.h>
#include <platform/surface.h>
#include <platform/windowing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "paint/linkhover.h"
#include "paint/textout.h"
#include "paintutil.h"

namespace {

// Widens byte by byte, which is right for ASCII only. N is the way back, with the same limit.
std::u16string U(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}
std::string N(const std::u16string& s) {
  return std::string(s.begin(), s.end());
}

// Items as "T:word" and "G:tag", joined by "|".
std::string Split(const std::string& text, char open = '[', char close = ']') {
  std::vector<MarkupItem> items;
  const std::u16string wide = U(text);
  SplitMarkup(wide.data(), wide.size(), static_cast<WCHAR>(open), static_cast<WCHAR>(close), &items);
  std::string out;
  for (const MarkupItem& item : items) {
    if (!out.empty()) out += "|";
    // The text of a tag item comes without its brackets; "[b]" is listed as "G:b".
    out += (item.type == MARKUPITEM_TAG ? "G:" : "T:") + N(item.text);
  }
  return out;
}

TEST(MarkupSplit, Table) {
  struct Case {
    const char* text;
    const char* items;
  } cases[] = {
      {"a\\[b\\]c", "T:a[b]c"},  // escaped brackets are text
      {"red [b]bold[/b] text", "T:red|T: |G:b|T:bold|G:/b|T: |T:text"},
      {"x\r\n\ty", "T:xy"},               // CR, LF and TAB go before parsing
      {"a  b", "T:a|T: |T: |T:b"},        // every blank is an item
      {"a [ b ]c", "T:a|T: |G: b |T:c"},  // blanks inside a tag stay
      {"ok [font size=3", "T:ok|T: "},    // an unclosed tag goes with what follows it
      {"a\\\\b", "T:a\\b"},               // a doubled backslash is one
      {"[b]", "G:b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.items, Split(c.text)) << c.text;
  // The bracket pair is a parameter: with angle brackets chosen, square ones are ordinary text,
  // and no tag is found in the next case.
  EXPECT_EQ("G:b|T:x|G:/b", Split("<b>x</b>", '<', '>'));
  EXPECT_EQ("T:[b]x", Split("[b]x", '<', '>'));
}

TEST(MarkupSplit, TagKinds) {
  struct Case {
    const char* content;
    MarkupTag tag;
  } cases[] = {
      {"b", MarkupTag::kBold},
      {"bold", MarkupTag::kOther},  // neither exactly "b" nor "bl"/"br"
      {"B", MarkupTag::kOther},     // the one-letter tags keep their case
      {"/u", MarkupTag::kUnderlineEnd},
      {"maxi=5", MarkupTag::kMaxWidth},  // two letters decide
      {"MAXWIDTH=50", MarkupTag::kMaxWidth},
      {"/mx", MarkupTag::kMaxWidthEnd},
      {"brk", MarkupTag::kBreak},
      {"Font face=x", MarkupTag::kFont},
      {"image url=a.png", MarkupTag::kImage},
      {"i", MarkupTag::kItalic},
      {"p", MarkupTag::kParagraph},
      {"link href=x", MarkupTag::kLink},
      {"lid=30", MarkupTag::kIndent},
      {"color=FF0000", MarkupTag::kColor},
      {"/color", MarkupTag::kColorEnd},
      {"whatever", MarkupTag::kOther},
  };
  // Cast to numbers so that a failure prints readable values.
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(c.tag), static_cast<int>(MarkupTagKind(U(c.content)))) << c.content;
}

TEST(MarkupSplit, Attributes) {
  std::u16string word;
  // Quotes keep the blank inside the value; without them the word ends at a blank, as "#FF0000"
  // does below.
  ASSERT_TRUE(MarkupAttributeWord(u"font face=\"DejaVu Sans\" size=12", "face", &word));
  EXPECT_EQ(u"DejaVu Sans", word);
  int number = 0;
  ASSERT_TRUE(MarkupAttributeInt(u"font face=\"DejaVu Sans\" size=12", "size", &number));
  EXPECT_EQ(12, number);
  ASSERT_TRUE(MarkupAttributeWord(u"shadow color = #FF0000 angle=45", "color", &word));
  EXPECT_EQ(u"#FF0000", word);
  EXPECT_FALSE(MarkupAttributeInt(u"font xsize=5", "size", &number));  // only after a separator
  // A comma separates attributes just as a blank does.
  ASSERT_TRUE(MarkupAttributeInt(u"font a,size=7", "size", &number));
  EXPECT_EQ(7, number);
  ASSERT_TRUE(MarkupAttributeInt(u"font fitminsize=12 fit=yes", "fitminsize", &number));
  // The search for "fit" has to pass over "fitminsize", which starts with the same letters and
  // comes first.
  ASSERT_TRUE(MarkupAttributeWord(u"font fitminsize=12 fit=yes", "fit", &word));
  EXPECT_EQ(u"yes", word);
  // Known names are found in upper case here and in lower case below; an unknown name comes back
  // unchanged.
  EXPECT_EQ(u"<", MarkupSymbolChar(u"STOP"));
  EXPECT_EQ(u"=", MarkupSymbolChar(u"circle"));
  EXPECT_EQ(u"foo", MarkupSymbolChar(u"foo"));
  EXPECT_EQ(u"\u25A0", WebdingsToUnicode(u"<"));  // the stop mark is drawn as a black square
}

TEST(MarkupTextOut, PrefixAndStyleTags) {
  // The order is fixed: vertical alignment, start, font, horizontal alignment, colour. The colour
  // is written as six digits, so the top byte 0xFF of the argument is left out.
  EXPECT_EQ(u"[def valign=center][start][font face=\"Arial\" size=12][align=center][color=#123456]",
            TextOutPrefix("Arial", 12, 0xFF123456, ZELTEXT_CENTER | ZELTEXT_VCENTER));
  const std::u16string prefix = TextOutPrefix("Arial", 12, 0, ZELTEXT_UNDERLINE | ZELTEXT_RIGHT | ZELTEXT_BOTTOM);
  EXPECT_NE(std::u16string::npos, prefix.find(u"[def valign=bottom]"));
  EXPECT_NE(std::u16string::npos, prefix.find(u"[align=right]"));
  // A style tag comes last in the prefix, so the suffix closes it first, then the font, then the
  // whole text.
  EXPECT_EQ(u"[u]", prefix.substr(prefix.size() - 3));
  EXPECT_EQ(u"[/u][/font][end]", TextOutSuffix(ZELTEXT_UNDERLINE));
  EXPECT_EQ(u"</b></font><end>", TextOutSuffix(ZELTEXT_BOLD | ZELTEXT_ANGLEBRACKETS));
}

// Owns the layout that ZELTextOut makes and frees it at the end of the test. It must not be
// copied, since both copies would free the same layout.
struct Laid {
  MarkupLayout* layout = nullptr;
  ~Laid() { MarkupLayoutFree(&layout); }
  // Returns the items placed as text, in order, leaving out tags and pictures. Each blank counts
  // as an item: "a b" gives three. The pointers lead into the layout, so they are good only while
  // this object lives.
  std::vector<const MarkupItem*> Texts() const {
    std::vector<const MarkupItem*> out;
    for (const MarkupItem& i : layout->items)
      if (i.element && i.element->kind == MARKUPEL_TEXT) out.push_back(&i);
    return out;
  }
};

// Checks positions and sizes as numbers. Everything is laid out with ZELTEXT_MEASURE, so no pixels
// are looked at here.
class MarkupLayoutTest : public ::testing::Test {
 protected:
  painttest::Surface memory{400, 200};  // the layout measures on its DC
  // Lays the text out (measure only) in a rectangle of the width and keeps the layout.
  void Lay(Laid* laid, const char* text, int width, DWORD flags, int size = 11) {
    ZELTextOutContext context;
    TextOutContextInit(&context, memory.dc);
    RECT r{0, 0, width, 200};
    // The call writes its measured size into the local rectangle, which is dropped; the tests read
    // the kept layout instead. ASSERT macros return without a value, which is why this method is
    // void.
    ASSERT_TRUE(ZELTextOut(&laid->layout, &context, text, &r, "DejaVu Sans", size, 400, 0, flags | ZELTEXT_MEASURE));
    ASSERT_NE(nullptr, laid->layout);
  }
};

TEST_F(MarkupLayoutTest, CentredLineStartsAtHalfTheRest) {
  Laid plain, centred;
  Lay(&plain, "Hello", 100, 0);
  // The text has one line, so the last line is the whole of it.
  const float w = plain.layout->lines.back().width;
  EXPECT_GT(w, 10);
  EXPECT_NEAR(w, plain.layout->measuredWidth, 0.01);
  Lay(&centred, "Hello", 100, ZELTEXT_CENTER);
  ASSERT_EQ(1u, centred.Texts().size());
  // Positions are rounded down to whole pixels: a word 35 wide in an area of 100 would start at
  // 32, not 32.5.
  EXPECT_FLOAT_EQ(std::floor((100 - w) / 2), centred.Texts()[0]->element->x);
  Laid right;
  Lay(&right, "Hello", 100, ZELTEXT_RIGHT);
  EXPECT_FLOAT_EQ(std::floor(100 - w), right.Texts()[0]->element->x);
}

TEST_F(MarkupLayoutTest, WrappedLinesNeverStartWithABlank) {
  Laid laid;
  Lay(&laid, "aaa bbb ccc ddd eee fff ggg hhh", 60, ZELTEXT_WORDWRAP);
  std::vector<LONG> firstOnLine;
  // The number of lines seen so far, which is also the number of the next one. An item whose line
  // reaches it is therefore the first on a new line.
  LONG lines = 0;
  for (const MarkupItem* i : laid.Texts()) {
    if (i->element->line >= lines) {
      lines = i->element->line + 1;
      EXPECT_NE(u" ", i->text) << "line " << i->element->line;
      EXPECT_FLOAT_EQ(0, i->element->x);
    }
    // Half a pixel is allowed above the 60 for rounding.
    EXPECT_LE(i->element->x + i->element->width, 60.5f) << N(i->text);
  }
  EXPECT_GE(lines, 3);
  // Lines follow each other by their height.
  EXPECT_GT(laid.layout->measuredHeight, 2.5f * laid.layout->lines[1].height);
}

TEST_F(MarkupLayoutTest, WordWiderThanTheAreaStaysOnItsLine) {
  Laid laid;
  Lay(&laid, "x incomprehensibilities y", 20, ZELTEXT_WORDWRAP);
  auto texts = laid.Texts();
  // The two blanks are items too, so the long word is at index 2.
  ASSERT_EQ(5u, texts.size());
  EXPECT_EQ(u"incomprehensibilities", texts[2]->text);
  EXPECT_FLOAT_EQ(0, texts[2]->element->x);
  // The word is too wide even for an empty line, so it moves to a new one and sticks out there; it
  // is not split.
  EXPECT_NE(texts[0]->element->line, texts[2]->element->line);
}

TEST_F(MarkupLayoutTest, MaximumWidthEndsWithDotsAndHidesTheRest) {
  Laid laid;
  Lay(&laid, "[maxwidth=50]one two three four five six", 300, 0);
  auto texts = laid.Texts();
  // Starting at the size means "not found". The second condition in the loop keeps the first
  // match, so later dots do not replace it.
  size_t dots = texts.size();
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i]->text == u"..." && dots == texts.size()) dots = i;
  ASSERT_LT(dots, texts.size());
  EXPECT_FALSE(texts[dots]->element->flags & MARKUPEL_HIDDEN);
  EXPECT_LT(texts[dots]->element->x, 50);
  for (size_t i = dots + 1; i < texts.size(); ++i) EXPECT_TRUE(texts[i]->element->flags & MARKUPEL_HIDDEN) << i;
  // The dots start before 50 but may end after it, so the measured width can pass the limit by
  // less than the width of the dots.
  EXPECT_LT(laid.layout->measuredWidth, 50 + texts[dots]->element->width);
  // A new paragraph shows text again.
  Laid again;
  Lay(&again, "[maxwidth=50]one two three four five six[p]seven", 300, 0);
  EXPECT_FALSE(again.Texts().back()->element->flags & MARKUPEL_HIDDEN);
}

TEST_F(MarkupLayoutTest, FittingShrinksToTheMinimumAndStops) {
  Laid laid;
  // Twenty letters do not fit into 30 pixels even at size 12, so it is the minimum that ends the
  // loop. Each pass takes one off the size: 20 - 12 + 1 = 9 passes.
  Lay(&laid, "[font size=20 fit=yes fitminsize=12]Supercalifragilistic[/font]", 30, 0);
  EXPECT_FLOAT_EQ(12, laid.Texts()[0]->element->fontSize);
  EXPECT_EQ(9, laid.layout->passes);  // 20, 19, ... 12
  // Text that fits keeps its size after one pass.
  Laid fits;
  Lay(&fits, "[font size=20 fit=yes fitminsize=12]ab[/font]", 300, 0);
  EXPECT_FLOAT_EQ(20, fits.Texts()[0]->element->fontSize);
  EXPECT_EQ(1, fits.layout->passes);
  // Without a minimum, fitting ends at size 1 however narrow the area.
  Laid tiny;
  Lay(&tiny, "[font size=8 fit=yes]Supercalifragilistic", 1, 0);
  EXPECT_FLOAT_EQ(1, tiny.Texts()[0]->element->fontSize);
}

TEST_F(MarkupLayoutTest, ShadowOffsetsAtSizeTwenty) {
  Laid laid;
  Lay(&laid, "[font size=20][shadow]Hi", 300, 0);
  const MarkupElement& e = *laid.Texts()[0]->element;
  EXPECT_EQ(MARKUPFX_SHADOW, e.effect.kind);
  // 1.41 on both axes is a shift of about 2 pixels at 45 degrees.
  EXPECT_NEAR(1.41, e.effect.offsetX, 0.01);
  EXPECT_NEAR(1.41, e.effect.offsetY, 0.01);
  // Black with alpha 0x60, so the text's surroundings show through the shadow.
  EXPECT_EQ(0x60000000u, e.effect.color);
  // The shadow's shift counts as part of the element's width, so whatever follows starts to the
  // right of the shadow.
  EXPECT_NEAR(e.textWidth + e.effect.offsetX, e.width, 0.01);
}

TEST_F(MarkupLayoutTest, LineElementsShareABaseline) {
  Laid laid;
  Lay(&laid, "small [font size=30]Big[/font] small", 400, 0);
  auto texts = laid.Texts();
  ASSERT_EQ(5u, texts.size());
  const MarkupElement& a = *texts[0]->element;
  const MarkupElement& big = *texts[2]->element;
  EXPECT_GT(big.ascent, a.ascent + 5);
  // y is the top of an element and y + ascent its baseline. The small word has the smaller ascent,
  // so it has to start lower than the big one.
  EXPECT_NEAR(a.y + a.ascent, big.y + big.ascent, 0.01);
}

// A top-level window whose surface the pixel tests read.
class MarkupWindowTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 200, kHeight = 80;
  // Runs once for each suite, including suites derived from this one. Registering the class again
  // then fails, which does no harm: the first registration still serves CreateWindowExA.
  static void SetUpTestSuite() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "MarkupTestWindow";
    RegisterClassA(&wc);
  }
  void SetUp() override {
    window = CreateWindowExA(0, "MarkupTestWindow", "", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    dc = GetDC(window);
    // White is what InkBox takes for "nothing drawn", so the surface has to be white before each
    // drawing.
    Clear();
  }
  void TearDown() override {
    ReleaseDC(window, dc);
    DestroyWindow(window);
  }
  void Clear() {
    RECT all{0, 0, kWidth, kHeight};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &all, white);
    DeleteObject(white);
  }
  // 0xRRGGBB
  uint32_t Pixel(int x, int y) {
    // Reads the window's own memory and not the DC. The stride is applied before the cast, so it
    // is not counted in 32-bit pixels. The mask drops the top byte, which leaves a plain 0xRRGGBB.
    platform::wm::SurfacePixels s = platform::wm::SurfaceOf(window);
    return reinterpret_cast<const uint32_t*>(s.pixels + y * s.stride)[x] & 0xFFFFFF;
  }
  // The box of the pixels that are not white, right and bottom exclusive; empty when none.
  RECT InkBox() {
    // Starts inside out, so the first pixel found sets all four sides. Without any ink it stays
    // left 200, right 0, and callers have to test left < right before they use it.
    RECT box{kWidth, kHeight, 0, 0};
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (Pixel(x, y) != 0xFFFFFF) {
          box.left = std::min<LONG>(box.left, x);
          box.top = std::min<LONG>(box.top, y);
          box.right = std::max<LONG>(box.right, x + 1);
          box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    return box;
  }
  HWND window = nullptr;
  HDC dc = nullptr;
};

TEST_F(MarkupWindowTest, RedTextInsideItsMeasuredBox) {
  ZELTextOutContext context;
  TextOutContextInit(&context, dc);
  // Goes in as the area and comes back as the box of the text, which bounds the ink of the real
  // drawing below.
  RECT measured{0, 0, 180, 60};
  ASSERT_TRUE(ZELTextOut(nullptr, &context, "[color=FF0000]Hi", &measured, "DejaVu Sans", 11, 400, 0, ZELTEXT_MEASURE));
  EXPECT_EQ(0, measured.left);
  EXPECT_GT(measured.right, 5);
  EXPECT_GT(measured.bottom, 8);
  RECT target{10, 10, 190, 70};
  ASSERT_TRUE(ZELTextOut(nullptr, &context, "[color=FF0000]Hi", &target, "DejaVu Sans", 11, 400, 0, 0));
  const RECT ink = InkBox();
  ASSERT_LT(ink.left, ink.right) << "nothing drawn";
  // One pixel of slack on each side, since smoothed edges may spill over the box.
  EXPECT_GE(ink.left, 10 - 1);
  EXPECT_GE(ink.top, 10 - 1);
  EXPECT_LE(ink.right, 10 + measured.right + 1);
  EXPECT_LE(ink.bottom, 10 + measured.bottom + 1);
  // The strongest ink is red.
  uint32_t best = 0xFFFFFF;
  int bestScore = -1;
  for (int y = ink.top; y < ink.bottom; ++y)
    for (int x = ink.left; x < ink.right; ++x) {
      const uint32_t p = Pixel(x, y);
      // Red ink on white differs from the background in green and blue only. The lower the green,
      // the more of the pixel is covered, so the highest score finds the middle of a stroke and
      // not a smoothed edge.
      const int score = 255 - static_cast<int>((p >> 8) & 0xFF);
      if (score > bestScore) bestScore = score, best = p;
    }
  EXPECT_GE((best >> 16) & 0xFF, 200u);
  EXPECT_LE((best >> 8) & 0xFF, 60u);
  EXPECT_LE(best & 0xFF, 60u);
  // Nothing was drawn for an empty text.
  RECT empty{0, 0, 10, 10};
  // The call reports FALSE and also empties the rectangle: right goes from 10 to 0.
  EXPECT_FALSE(ZELTextOut(nullptr, &context, "", &empty, "DejaVu Sans", 11, 400, 0, ZELTEXT_MEASURE));
  EXPECT_EQ(0, empty.right);
}

// Words of one font on a line are drawn together: each word's ink stays in its own box, the blanks
// between them stay empty and the last word is not cut.
TEST_F(MarkupWindowTest, WordsDrawnTogetherLandInTheirBoxes) {
  ZELTextOutContext context;
  TextOutContextInit(&context, dc);
  MarkupLayout* layout = nullptr;
  RECT target{4, 4, kWidth - 4, 60};
  // Bold and the colour change split the six words into runs: "ab cd", "ef gh", "ij" and "kl". The
  // places where a run ends are covered as well as the words inside one.
  ASSERT_TRUE(ZELTextOut(&layout, &context, "ab cd [b]ef gh[/b] ij[color=0000FF] kl", &target, "DejaVu Sans",
                         16, 400, 0, 0));
  // Looks for any ink in the columns from x0 up to but not including x1, cut to the window so that
  // Pixel never reads outside the surface.
  auto inkInColumns = [&](int x0, int x1) {
    for (int x = std::max(0, x0); x < std::min(kWidth, x1); ++x)
      for (int y = 0; y < 60; ++y)
        if (Pixel(x, y) != 0xFFFFFF) return true;
    return false;
  };
  int words = 0;
  float lastRight = 0;
  for (size_t i = 0; i < layout->items.size(); ++i) {
    const MarkupItem& item = layout->items[i];
    const MarkupElement* e = item.element.get();
    if (!e || e->kind != MARKUPEL_TEXT) continue;
    // Rounded outwards, so a word that starts or ends between two pixels has its edge pixels
    // inside the range.
    const int left = static_cast<int>(std::floor(e->x)), right = static_cast<int>(std::ceil(e->x + e->textWidth));
    SCOPED_TRACE(std::string(item.text.begin(), item.text.end()));
    if (item.text == u" ") {
      // The box of a blank is narrowed by 2 pixels on the left and 1 on the right, because
      // smoothed edges of its neighbours may reach in.
      EXPECT_FALSE(inkInColumns(left + 2, right - 1));
    } else {
      ++words;
      EXPECT_TRUE(inkInColumns(left, left + 3));  // the word starts where it was placed
      EXPECT_TRUE(inkInColumns(right - 4, right));
      lastRight = e->x + e->textWidth;
    }
  }
  EXPECT_EQ(6, words);
  const RECT ink = InkBox();
  // The ink must end about where the last word ends; if the word were cut, it would end earlier.
  EXPECT_NEAR(lastRight, static_cast<float>(ink.right), 2.0f);
  MarkupLayoutFree(&layout);
}

TEST_F(MarkupWindowTest, HoveredLinkGetsALineUnderIt) {
  ZELTextOutContext context;
  TextOutContextInit(&context, dc);
  MarkupLayout* layout = nullptr;
  RECT target{10, 10, 190, 70};
  ASSERT_TRUE(
      ZELTextOut(&layout, &context, "[link href=http://x]ooo[/link]", &target, "DejaVu Sans", 11, 400, 0xFF0000FF, 0));
  const MarkupItem* word = nullptr;
  for (const MarkupItem& i : layout->items)
    if (i.element && i.element->kind == MARKUPEL_TEXT) word = &i;
  ASSERT_NE(nullptr, word);
  const MarkupElement& e = *word->element;
  // The line belongs one pixel below the baseline. An element's y does not contain the layout's
  // vertical offset, so it is added here to get a window coordinate.
  const int lineY = static_cast<int>(std::floor(e.y + layout->verticalOffset + e.ascent + 1));
  // One pixel is left out at each end, where rounding decides whether the line is drawn.
  const int x0 = static_cast<int>(e.x) + 1, x1 = static_cast<int>(e.x + e.textWidth) - 1;
  for (int x = x0; x < x1; ++x) EXPECT_EQ(0xFFFFFFu, Pixel(x, lineY)) << x;  // "o" sits on the baseline
  // Set by hand, so drawing is tested without a cursor or a manager.
  word->element->hover = 1;
  Clear();
  // The layout is passed in again with the same font, size and colour, so it is drawn as it is and
  // the new text is ignored. A caller whose text changes has to free the layout first.
  ASSERT_TRUE(
      ZELTextOut(&layout, &context, "unused: the cached layout draws", &target, "DejaVu Sans", 11, 400, 0xFF0000FF, 0));
  for (int x = x0; x < x1; ++x) EXPECT_EQ(0x0000FFu, Pixel(x, lineY)) << x;
  for (int x = x0; x < x1; ++x) EXPECT_EQ(0xFFFFFFu, Pixel(x, lineY + 1)) << x;  // one pixel high
  MarkupLayoutFree(&layout);
}

// A kept layout is drawn again only for the font and colour it was made with.
TEST_F(MarkupWindowTest, ACachedLayoutFollowsANewFontOrColour) {
  ZELTextOutContext context;
  TextOutContextInit(&context, dc);
  MarkupLayout* layout = nullptr;
  RECT target{10, 10, 190, 70};
  // Some ink close to the colour (each channel within 60): the strokes are smoothed at the edges.
  auto inkOf = [&](DWORD colour) {
    // The values are unsigned, so the smaller is taken from the larger; otherwise a small negative
    // difference would wrap to a huge number.
    auto near = [](uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= 60; };
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t p = Pixel(x, y);
        // The red parts are compared without a mask: Pixel has no top byte, so the colour passed
        // in must have none either. 0xFFFF0000 would never match.
        if (near(p >> 16, colour >> 16) && near((p >> 8) & 0xFF, (colour >> 8) & 0xFF) &&
            near(p & 0xFF, colour & 0xFF))
          return true;
      }
    return false;
  };
  ASSERT_TRUE(ZELTextOut(&layout, &context, "Hi", &target, "DejaVu Sans", 11, 400, 0xFF0000, 0));
  const RECT small = InkBox();
  EXPECT_TRUE(inkOf(0xFF0000));
  Clear();
  // Only the colour differs from the first call, and the kept layout pointer is passed in again.
  ASSERT_TRUE(ZELTextOut(&layout, &context, "Hi", &target, "DejaVu Sans", 11, 400, 0x0000FF, 0));
  EXPECT_TRUE(inkOf(0x0000FF)) << "the new colour";
  EXPECT_FALSE(inkOf(0xFF0000));
  Clear();
  // Now only the size differs, 22 in place of 11.
  ASSERT_TRUE(ZELTextOut(&layout, &context, "Hi", &target, "DejaVu Sans", 22, 400, 0x0000FF, 0));
  const RECT large = InkBox();
  EXPECT_GT(large.bottom - large.top, small.bottom - small.top + 4) << "the new size";
  MarkupLayoutFree(&layout);
}

// Link hover and clicks.
class MarkupLinkTest : public MarkupWindowTest {
 protected:
  void SetUp() override {
    // Comes first because it makes the window and the DC that the manager and the layout need.
    MarkupWindowTest::SetUp();
    manager = ZELTextOutCreateManager(window);
    ZELTextOutContext context;
    TextOutContextInit(&context, dc);
    // Only 60 pixels wide, so that wrapping puts "first" and "second" on different lines; the test
    // of the joined highlight depends on it.
    RECT r{0, 0, 60, 80};
    ASSERT_TRUE(ZELTextOut(&layout, &context,
                           "go [link href=http://example.com/]first second[/link] [link href=JS:x()]js[/link]", &r,
                           "DejaVu Sans", 11, 400, 0, ZELTEXT_WORDWRAP));
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the manager is looked up by its window, so it goes
    // while the window still exists.
    MarkupLayoutFree(&layout);
    ZELTextOutFreeManager(window);
    MarkupWindowTest::TearDown();
  }
  // The first item with this text that was given a place, or null when there is none.
  const MarkupItem* Word(const char16_t* text) {
    for (const MarkupItem& i : layout->items)
      if (i.text == text && i.element) return &i;
    return nullptr;
  }
  // The window is a borderless popup at 0, 0, so these layout coordinates are screen coordinates
  // too and can go to SetCursorPos.
  static POINT Centre(const MarkupItem* i) {
    return POINT{static_cast<LONG>(i->element->x + i->element->width / 2),
                 static_cast<LONG>(i->element->y + i->element->height / 2)};
  }
  // The watch over a hovered link runs from the message loop, so a test has to dispatch messages
  // for it to act. The short sleep keeps the wait from using a whole processor.
  void Pump(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    MSG msg;
    while (std::chrono::steady_clock::now() < end) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ZELTextOutManager* manager = nullptr;
  MarkupLayout* layout = nullptr;
};

TEST_F(MarkupLinkTest, LinkOverTwoLinesHighlightsAsTheUnion) {
  const MarkupItem* first = Word(u"first");
  const MarkupItem* second = Word(u"second");
  ASSERT_TRUE(first && second);
  ASSERT_NE(first->element->line, second->element->line);
  const POINT p = Centre(first);
  // The real cursor is moved as well, because the watch goes by where the cursor is and not by the
  // point passed to the update.
  SetCursorPos(p.x, p.y);
  // The y coordinate comes before the manager and x after it; swapping them still compiles.
  EXPECT_TRUE(TextLinkHoverUpdate(layout, p.y, manager, p.x, 0));
  EXPECT_EQ(1, first->element->hover);
  EXPECT_EQ(1, second->element->hover);
  EXPECT_EQ(0, Word(u"go")->element->hover);
  EXPECT_EQ(0, Word(u"js")->element->hover);
  const RECT& h = manager->hover;
  // The rectangle spans both lines: the smaller left edge, the top of the first word, and one
  // pixel below the bottom of the second.
  EXPECT_EQ(static_cast<LONG>(std::min(first->element->x, second->element->x)), h.left);
  EXPECT_EQ(static_cast<LONG>(first->element->y), h.top);
  EXPECT_EQ(static_cast<LONG>(second->element->y + second->element->height) + 1, h.bottom);
  ASSERT_NE(nullptr, layout->hover);
  // Still over the link: the watch keeps it.
  Pump(150);
  EXPECT_EQ(1, first->element->hover);
  // The cursor leaves the window without a move over the text: one tick clears it.
  SetCursorPos(kWidth + 50, kHeight + 50);
  Pump(150);
  EXPECT_EQ(0, first->element->hover);
  EXPECT_EQ(0, second->element->hover);
  EXPECT_EQ(nullptr, layout->hover);
  // An empty rectangle, with right not beyond left, means that nothing is highlighted.
  EXPECT_TRUE(manager->hover.right <= manager->hover.left);
}

TEST_F(MarkupLinkTest, MovingOffTheLinkClearsIt) {
  const POINT on = Centre(Word(u"first"));
  // No messages are dispatched in this test, so the watch cannot act and the clearing below comes
  // from the second update alone.
  EXPECT_TRUE(TextLinkHoverUpdate(layout, on.y, manager, on.x, 0));
  EXPECT_EQ(LoadCursorA(nullptr, IDC_HAND), GetCursor());
  // The kind of cursor is also kept as a window property, which has to go when the link is left,
  // or the hand would stay for later cursor requests.
  EXPECT_EQ(reinterpret_cast<HANDLE>(1), GetPropA(window, "HANDCURSOR"));
  const POINT plain = Centre(Word(u"go"));
  EXPECT_FALSE(TextLinkHoverUpdate(layout, plain.y, manager, plain.x, 0));
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), GetCursor());
  EXPECT_EQ(nullptr, GetPropA(window, "HANDCURSOR"));
  EXPECT_EQ(0, Word(u"first")->element->hover);
  EXPECT_TRUE(manager->hover.right <= manager->hover.left);
  // y is 79 and x is 59, the bottom right corner of the area, which holds no text.
  EXPECT_FALSE(TextLinkHoverUpdate(layout, 79, manager, 59, 0));  // nothing there
}

// Holds what the script callback was given. The callbacks are plain function pointers, so their
// lambdas can capture nothing and need static storage.
struct RecordedScript {
  static inline std::string script;
  static inline HWND container = nullptr;
};

TEST_F(MarkupLinkTest, ClicksRunScriptsAndOpenWebLinks) {
  // A stub xdg-open first on PATH writes each argument on its own line.
  char folder[] = "/tmp/zelcc-xdg-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string stub = std::string(folder) + "/xdg-open", record = std::string(folder) + "/argv";
  // The stream is a temporary and closes at the end of the statement, so the script is complete
  // before it is run. The script writes to a second name and then renames it, so recorded() sees
  // either no file or a whole one.
  std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record << ".tmp'\nmv '"
                      << record << ".tmp' '" << record << "'\n";
  chmod(stub.c_str(), 0755);
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (std::string(folder) + ":" + oldPath).c_str(), 1);
  // The opener is a process of its own and may finish after the click has returned. The file is
  // looked for 200 times, 10 ms apart, so for about 2 seconds, and "(nothing)" stands for a file
  // that never came.
  auto recorded = [&]() {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(record);
      if (in) {
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string("(nothing)");
  };

  // Static, so it outlives the pointer handed to ZELSetLinkServices. The second function makes
  // each window its own container, which is why the script below is expected to arrive with the
  // test window.
  static const ZELLinkServices services = {nullptr, [](HWND w) { return w; },
                                           [](HWND container, const char* script) {
                                             RecordedScript::container = container;
                                             RecordedScript::script = script;
                                             return TRUE;
                                           }};
  ZELSetLinkServices(&services);

  // Lays the markup out without drawing it, picks the last word that belongs to a link and opens
  // that link as a click would.
  auto click = [&](const char* markup) {
    MarkupLayout* links = nullptr;
    ZELTextOutContext context;
    TextOutContextInit(&context, dc);
    RECT r{0, 0, 400, 80};
    EXPECT_TRUE(ZELTextOut(&links, &context, markup, &r, "DejaVu Sans", 11, 400, 0, ZELTEXT_MEASURE));
    const MarkupItem* word = nullptr;
    for (const MarkupItem& i : links->items)
      if (i.element && i.element->kind == MARKUPEL_TEXT && i.element->link >= 0) word = &i;
    // The word lies inside the layout, so the link is opened before the layout is freed.
    const BOOL result = word ? MessageBoxOpenLink(word, window, links) : -1;
    MarkupLayoutFree(&links);
    return result;
  };

  // A web link goes to xdg-open as one argument, blanks and shell characters untouched.
  EXPECT_TRUE(click("[link href=\"www.example.com/a b;$(touch x)\"]open[/link]"));
  // One line means one argument: the blank did not split it, and "$(touch x)" arrived as written
  // instead of being run by a shell.
  EXPECT_EQ("www.example.com/a b;$(touch x)\n", recorded());
  // Removed so that the check after the ftp link can tell whether the opener ran again.
  unlink(record.c_str());

  EXPECT_TRUE(click("[link href=js:go(1)]run[/link]"));
  EXPECT_EQ("go(1)", RecordedScript::script);
  EXPECT_EQ(window, RecordedScript::container);
  // Emptied so that the next check shows that nothing new was run, and not the script from before.
  RecordedScript::script.clear();
  // The call still reports TRUE although no script runs, so the result alone does not tell whether
  // a link had any effect.
  EXPECT_TRUE(click("[link href=JS:go(2)]run[/link]"));  // the prefix is matched with its case
  EXPECT_EQ("", RecordedScript::script);
  EXPECT_TRUE(click("[link href=ftp://example.com/]ftp[/link]"));  // ignored
  // Gives an opener started by mistake the time to write its file before the absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::ifstream(record).good());
  // Text outside any link does nothing.
  EXPECT_FALSE(MessageBoxOpenLink(Word(u"go"), window, layout));

  // Only "open" is a verb here.
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.lpVerb = "print";
  info.lpFile = "http://example.com/";
  EXPECT_FALSE(ShellExecuteExA(&info));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());

  // Later tests in this process must find neither these callbacks nor the stub on PATH.
  ZELSetLinkServices(nullptr);
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(0, std::system(("rm -rf '" + std::string(folder) + "'").c_str()));
}

// A picture sits inline at its own size, and link hover can hit it.
class MarkupPictureTest : public painttest::Folder {};

TEST_F(MarkupPictureTest, PictureInlineAtItsSize) {
  Write(Host("dot.png"), painttest::Png(painttest::Picture(6, 4, 0xFFFF0000)));
  const std::string text = "a[image url=" + Sys("dot.png") + "]b[image url=" + Sys("missing.png") + "]";
  MarkupLayout* layout = nullptr;
  RECT r{0, 0, 300, 50};
  // Measures without a context, so no window or DC is needed to place pictures.
  ASSERT_TRUE(ZELTextOut(&layout, nullptr, text.c_str(), &r, "DejaVu Sans", 11, 400, 0, ZELTEXT_MEASURE));
  std::vector<const MarkupItem*> pictures, texts;
  for (const MarkupItem& i : layout->items) {
    if (i.element && i.element->kind == MARKUPEL_PICTURE) pictures.push_back(&i);
    if (i.element && i.element->kind == MARKUPEL_TEXT) texts.push_back(&i);
  }
  ASSERT_EQ(2u, pictures.size());
  ASSERT_EQ(2u, texts.size());
  const MarkupElement& p = *pictures[0]->element;
  EXPECT_FLOAT_EQ(6, p.width);
  EXPECT_FLOAT_EQ(4, p.height);
  // The picture starts where "a" ends, and "b" starts where the picture ends, so the tag itself
  // adds no space.
  EXPECT_FLOAT_EQ(texts[0]->element->x + texts[0]->element->width, p.x);
  EXPECT_FLOAT_EQ(p.x + p.width, texts[1]->element->x);
  EXPECT_FLOAT_EQ(0, pictures[1]->element->width);  // a missing picture places nothing
  // 3 across and 2 down is the middle of the 6 by 4 picture, so the point hits the picture and
  // neither of the letters beside it.
  EXPECT_EQ(pictures[0],
            TextLayoutElementAtPoint(layout, POINT{static_cast<LONG>(p.x) + 3, static_cast<LONG>(p.y) + 2}));
  MarkupLayoutFree(&layout);
}

}  // namespace
