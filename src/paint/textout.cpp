// ZELTextOut: the caller's settings as markup, then passes until font fitting is content, then
// the measure or the drawing.
#include "paint/textout.h"

#include <platform/text.h>
#include <platform/windowing.h>

#include <cstdio>
#include <cstring>

#include "base/args.h"

namespace {

// Converts in two calls: the first only asks for the length, the second fills the string. The byte
// count is passed explicitly, so no terminator ends up in the result. A failed conversion gives an
// empty string.
std::u16string Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The prefix, the suffix and the splitter all take their pair from here with the same flags;
// otherwise the tags would not be recognised.
void Brackets(DWORD flags, char* open, char* close) {
  *open = (flags & ZELTEXT_ANGLEBRACKETS) ? '<' : '[';
  *close = (flags & ZELTEXT_ANGLEBRACKETS) ? '>' : ']';
}

// The same rectangle as the cached layout's area, compared as one block.
bool SameArea(const MarkupLayout* layout, const RECT* rect) {
  // The layout keeps width and height, so the rectangle is converted first: 10, 20, 110, 50
  // becomes 10, 20, 100, 30.
  const LONG a[4] = {layout->x, layout->y, layout->width, layout->height};
  const LONG b[4] = {rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
  return std::memcmp(a, b, sizeof a) == 0;
}

// The font, colour and flags a layout was made with: a cached layout is reused only for the same
// (its text is the caller's to watch).
std::string SourceKey(const char* face, int size, int weight, DWORD color, DWORD flags) {
  // The zero character ends the face name. Without it, face "A1" at size 2 and face "A" at size 12
  // would both begin "A12,".
  std::string key = face ? face : "";
  key += '\0';
  key += std::to_string(size) + ',' + std::to_string(weight) + ',' + std::to_string(color) + ',' + std::to_string(flags);
  return key;
}

// Passes are capped as a last guard; fitting itself ends at size 1.
constexpr int kMaxPasses = 4096;

}  // namespace

void TextOutContextInit(ZELTextOutContext* context, HDC dc) {
  if (!context) return;
  context->mode = 0;
  // Zero here, unlike the struct's default of 100: a caller that then picks mode 2 must set the
  // opacity as well.
  context->opacity = 0;
  context->words[0] = 0;
  context->dc = dc;
}

// Bold Arial at size 12 in colour 0xFF gives [def valign=top][start][font face="Arial"
// size=12][align=left][color=#0000FF][b].
std::u16string TextOutPrefix(const char* face, int size, DWORD color, DWORD flags) {
  char b, e;
  Brackets(flags, &b, &e);
  // When both flags of a pair are set, centring wins over bottom and over right.
  const char* valign = (flags & ZELTEXT_VCENTER) ? "center" : (flags & ZELTEXT_BOTTOM) ? "bottom" : "top";
  const char* align = (flags & ZELTEXT_CENTER) ? "center" : (flags & ZELTEXT_RIGHT) ? "right" : "left";
  std::string faceText = face ? face : "";
  // A quote in the face would end the attribute early.
  for (char& c : faceText)
    if (c == '"') c = ' ';
  // The fixed text with the longest alignments and an 11-character size takes 86 characters plus
  // the terminator, so 96 leaves room. The colour is masked to 24 bits, which keeps it at six
  // digits.
  std::string out(96 + faceText.size(), '\0');
  const int n = std::snprintf(
      out.data(), out.size(), "%cdef valign=%s%c%cstart%c%cfont face=\"%s\" size=%d%c%calign=%s%c%ccolor=#%06X%c", b,
      valign, e, b, e, b, faceText.c_str(), size, e, b, align, e, b, static_cast<unsigned>(color & 0xFFFFFF), e);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  const DWORD styles[4] = {ZELTEXT_BOLD, ZELTEXT_ITALIC, ZELTEXT_UNDERLINE, ZELTEXT_STRIKEOUT};
  const char letters[4] = {'b', 'i', 'u', 's'};
  for (int i = 0; i < 4; ++i)
    if (flags & styles[i]) out += std::string{b, letters[i], e};
  return Wide(out);
}

// Must test the same style flags as the prefix, so that each style tag opened there is closed
// here.
std::u16string TextOutSuffix(DWORD flags) {
  char b, e;
  Brackets(flags, &b, &e);
  std::string out;
  const DWORD styles[4] = {ZELTEXT_BOLD, ZELTEXT_ITALIC, ZELTEXT_UNDERLINE, ZELTEXT_STRIKEOUT};
  const char letters[4] = {'b', 'i', 'u', 's'};
  for (int i = 0; i < 4; ++i)
    if (flags & styles[i]) out += std::string{b, '/', letters[i], e};
  out += std::string{b, '/', 'f', 'o', 'n', 't', e, b, 'e', 'n', 'd', e};
  return Wide(out);
}

// Takes the pointer's address so that it can be cleared; a second call then deletes null, which
// does nothing.
void MarkupLayoutFree(MarkupLayout** layout) {
  if (!layout) return;
  delete *layout;
  *layout = nullptr;
}

BOOL ZELTextOut(MarkupLayout** cache, const ZELTextOutContext* blend, const char* text, RECT* rect, const char* face,
                int size, int weight, DWORD color, DWORD flags) {
  if (!rect) return FALSE;
  HDC dc = blend ? blend->dc : nullptr;
  const DWORD mode = blend ? blend->mode : 0;
  const DWORD opacity = blend ? blend->opacity : 100;
  // The measure flag is left out of the key, so a layout made by a measuring call also serves the
  // drawing call that follows.
  std::string source = SourceKey(face, size, weight, color, flags & ~ZELTEXT_MEASURE);
  if (cache && *cache) {
    // On a hit the text is not looked at, not even for being empty.
    if (SameArea(*cache, rect) && (*cache)->source == source) {
      // Adding 0.999 before the cut rounds up: 41.2 becomes 42, while 41.0 stays 41.
      if (flags & ZELTEXT_MEASURE) {
        *rect = {0, 0, static_cast<LONG>((*cache)->measuredWidth + 0.999f),
                 static_cast<LONG>((*cache)->measuredHeight + 0.999f)};
        return TRUE;
      }
      MarkupDraw(*cache, dc, mode, opacity);
      return TRUE;
    }
    // Freed before the text is checked, so an empty text also leaves the caller's cache null.
    MarkupLayoutFree(cache);
  }
  if (!text || !*text) {
    if (flags & ZELTEXT_MEASURE) *rect = {0, 0, 0, 0};
    return FALSE;
  }
  std::u16string markup = TextOutPrefix(face, size, color, flags);
  // Macros are expanded before the split, so tags in their result count as markup.
  markup += Wide(ExpandMacrosText(text));
  markup += TextOutSuffix(flags);

  auto* layout = new MarkupLayout;
  layout->x = rect->left;
  layout->y = rect->top;
  layout->width = rect->right - rect->left;
  layout->height = rect->bottom - rect->top;
  layout->source = std::move(source);
  layout->flags = flags;
  layout->weight = weight;
  char open, close;
  Brackets(flags, &open, &close);
  SplitMarkup(markup.data(), markup.size(), static_cast<WCHAR>(open), static_cast<WCHAR>(close), &layout->items);

  HDC measure = dc;
  // Without a device context the screen's is borrowed for measuring only, and given back once the
  // passes end.
  HDC screen = nullptr;
  if (!measure) measure = screen = GetDC(nullptr);
  // A negative result asks for another pass. If the cap is reached, the layout of the last pass is
  // used.
  for (int pass = 0; pass < kMaxPasses && MarkupLayoutPass(layout, measure) < 0; ++pass) {
  }
  if (screen) ReleaseDC(nullptr, screen);

  if (flags & ZELTEXT_MEASURE) {
    *rect = {0, 0, static_cast<LONG>(layout->measuredWidth + 0.999f),
             static_cast<LONG>(layout->measuredHeight + 0.999f)};
  } else {
    MarkupDraw(layout, dc, mode, opacity);
  }
  // The cache pointer is null by now, so storing the layout loses nothing; the caller then owns
  // it.
  if (cache)
    *cache = layout;
  else
    delete layout;
  return TRUE;
}
