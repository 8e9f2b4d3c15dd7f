/*
 * Turns colour texts into ARGB words and does arithmetic on them, with a few rectangle helpers
 * besides. ParseColor reads the colour first and then passes it through its option words, using
 * AdjustLightness and ColorToGray; the Ref variants swap red and blue in the finished result.
 * Lightness changes go through RgbToHsl and back through HslToRgb, which works in fractions of
 * 0..1 until Channel rounds to bytes. The functions share no changing state.
 */
#include "base/colors.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/params.h"
#include "base/strings.h"

namespace {

struct NamedColor {
  const char* name;
  DWORD value;
};

// Some values differ from the web colours of the same name: green is 00FF00 and blue is 0000BB.
const NamedColor kColorNames[] = {
    {"transparent", 0x00000000}, {"black", 0xFF000000}, {"white", 0xFFFFFFFF}, {"red", 0xFFFF0000},
    {"green", 0xFF00FF00},       {"blue", 0xFF0000BB},  {"pink", 0xFFFF00FF},  {"gray", 0xFF808080},
    {"yellow", 0xFFFFFF00},      {"cyan", 0xFF00FFFF},
};

inline bool IsHex(char c) {
  // Setting bit 0x20 folds upper-case letters to lower case, so one range covers both.
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline int Channel(double v) {
  double r = RoundHalfAway(v * 255.0);
  // The clamp keeps rounding errors of the HSL arithmetic from spilling into the neighbouring byte
  // when the channels are packed. 0.5 gives 127.5 and so 128.
  return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}

}  // namespace

DWORD ParseColor(const char* text, BOOL options) {
  if (!text) return 0;
  const char* rest = text;
  if (const char* hash = std::strchr(rest, '#')) rest = hash + 1;
  if (rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) rest += 2;
  size_t restLength = std::strlen(rest);
  if (restLength < 3) return 0;
  size_t wordLength = std::strcspn(rest, " \t");
  DWORD color = 0;
  // Three hexadecimal digits decide for a number; no name in the table starts with three such
  // letters, so the two forms cannot collide.
  if (IsHex(rest[0]) && IsHex(rest[1]) && IsHex(rest[2])) {
    if (restLength < 6) return 0;
    DWORD value = static_cast<DWORD>(std::strtoul(rest, nullptr, 16));
    // The length of the first word tells whether the top byte was written: "80FF0000" keeps alpha
    // 0x80, while "FF0000" gets 0xFF.
    DWORD alpha = wordLength >= 8 ? value >> 24 : 0xFF;
    color = (alpha << 24) | (value & 0xFFFFFF);
  } else {
    for (const NamedColor& named : kColorNames) {
      if (TextCompareNoCase(rest, named.name) == 0) {
        if (named.value == 0) return 0;
        color = named.value;
        break;
      }
    }
  }
  if (!options) return color;
  const char* words = rest + wordLength;
  // Alpha is set first, and the later steps keep it. "#FF0000 a0x80 g" becomes 0x80FF0000 and then
  // 0x801C1C1C, as 255 * 11 / 100 is 28. Base 0 lets the alpha be decimal or "0x" hexadecimal, and
  // only its low byte counts.
  if (const char* a = std::strstr(words, " a")) {
    color = (color & 0x00FFFFFF) | ((static_cast<DWORD>(std::strtoul(a + 2, nullptr, 0)) & 0xFF) << 24);
  }
  if (const char* l = std::strstr(words, " l")) color = AdjustLightness(color, std::atoi(l + 2));
  if (std::strstr(words, " g")) color = ColorToGray(color);
  return color;
}

DWORD ParseColorRef(const char* text) {
  DWORD c = ParseColor(text, TRUE);
  // Alpha and green stay while the lowest and third bytes change places: 0xFF112233 becomes
  // 0xFF332211.
  return (c & 0xFF00FF00) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF);
}

DWORD ParseColorW(const WCHAR* text) {
  if (!text) return 0;
  if (*text == u'#') ++text;
  static const char16_t kTransparent[] = u"transparent";
  size_t i = 0;
  while (kTransparent[i] && text[i] && (text[i] | 0x20) == kTransparent[i]) ++i;
  // Both texts must end together; a mere beginning of the word, or the word with more behind it,
  // goes on to the digit loop.
  if (!kTransparent[i] && !text[i]) return 0;
  DWORD value = 0;
  int digits = 0;
  // The test against 128 comes before the narrowing cast; without it U+0130 would be cut to 0x30
  // and pass as "0".
  for (; text[digits] && text[digits] < 128 && IsHex(static_cast<char>(text[digits])); ++digits) {
    WCHAR c = text[digits];
    value = value * 16 + (c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10);
  }
  if (!digits) return 0;
  // Short forms are not doubled as in web colours: "F00" answers 0xFF000F00.
  return digits > 6 ? value : value | 0xFF000000;
}

DWORD ParseColorRefW(const WCHAR* text) {
  DWORD c = ParseColorW(text);
  return (c & 0xFF00FF00) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF);
}

DWORD AdjustLightness(DWORD color, int percent) {
  double h, s, l;
  RgbToHsl(color, &h, &s, &l);
  // The percentage is added to the lightness, not multiplied. Pure red with 20 goes from 0.5 to
  // 0.7 and comes out as FF6666.
  l += percent / 100.0;
  l = l < 0 ? 0 : l > 1 ? 1 : l;
  return (color & 0xFF000000) | HslToRgb(h, s, l);
}

DWORD ColorToGray(DWORD color) {
  // Weights by byte position, lowest byte first (30/59/11), which skins and menus have always shown.
  DWORD gray = ((color & 0xFF) * 30 + ((color >> 8) & 0xFF) * 59 + ((color >> 16) & 0xFF) * 11) / 100;
  return (color & 0xFF000000) | (gray << 16) | (gray << 8) | gray;
}

DWORD ColorPremultiply(DWORD color, BYTE alpha) {
  // The division drops the fraction: a channel of 200 at alpha 128 gives 100.
  DWORD r = ((color >> 16) & 0xFF) * alpha / 255, g = ((color >> 8) & 0xFF) * alpha / 255,
        b = (color & 0xFF) * alpha / 255;
  return (static_cast<DWORD>(alpha) << 24) | (r << 16) | (g << 8) | b;
}

void RgbToHsl(DWORD color, double* hue, double* saturation, double* lightness) {
  double r = ((color >> 16) & 0xFF) / 255.0, g = ((color >> 8) & 0xFF) / 255.0, b = (color & 0xFF) / 255.0;
  double max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b));
  double h = 0, s = 0, l = (max + min) / 2;
  // Greys skip this block, which would divide by zero; their hue and saturation stay 0.
  if (max != min) {
    double d = max - min;
    s = l < 0.5 ? d / (max + min) : d / (2 - max - min);
    if (max == r) {
      h = (g - b) / d;
    } else if (max == g) {
      h = (b - r) / d + 2;
    } else {
      h = (r - g) / d + 4;
    }
    h /= 6;
    // Reds with more blue than green come out negative and wrap round: red 1, green 0, blue 0.5
    // gives -0.083, then 0.917.
    if (h < 0) h += 1;
  }
  *hue = h;
  *saturation = s;
  *lightness = l;
}

double HueToRgb(double p, double q, double t) {
  // HslToRgb passes the hue shifted by at most a third, so for hues in 0..1 one step brings t back
  // into range.
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (6 * t < 1) return p + (q - p) * 6 * t;
  if (2 * t < 1) return q;
  if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

DWORD HslToRgb(double hue, double saturation, double lightness) {
  double r, g, b;
  if (saturation == 0) {
    r = g = b = lightness;
  } else {
    // q and p are the highest and lowest channel values; HueToRgb places each channel at or
    // between them.
    double q = lightness <= 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    double p = 2 * lightness - q;
    r = HueToRgb(p, q, hue + 1.0 / 3);
    g = HueToRgb(p, q, hue);
    b = HueToRgb(p, q, hue - 1.0 / 3);
  }
  return (static_cast<DWORD>(Channel(r)) << 16) | (static_cast<DWORD>(Channel(g)) << 8) | Channel(b);
}

double RoundHalfAway(double value) {
  // Doubles this large have no fraction left, and adding 0.5 could itself round to a different
  // whole number.
  if (std::fabs(value) > 4503599627370496.0) return value;  // 2^52: already whole
  return value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
}

void ColorPairWithAlpha(ColorPair* destination, const ColorPair* source, BYTE alpha) {
  // The test is on the colour, not on firstSet, so a non-zero first colour ends up marked as set
  // even if the source did not mark it.
  if (source->first) {
    destination->firstSet = 1;
    destination->first = (static_cast<DWORD>(alpha) << 24) | (source->first & 0xFFFFFF);
  } else {
    destination->firstSet = source->firstSet;
    destination->first = source->first;
  }
  destination->secondSet = source->secondSet;
  destination->second = source->second;
  destination->extra = source->extra;
}

void ColorPairSetFirst(ColorPair* pair, DWORD color) {
  *pair = {1, color, 0, 0, 0};
}
void ColorPairSetSecond(ColorPair* pair, DWORD color) {
  *pair = {0, 0, 1, color, 0};
}
void ColorPairSetBoth(ColorPair* pair, DWORD first, DWORD second) {
  *pair = {1, first, 1, second, 0};
}

BOOL AlignRectRightCentre(const RECT* reference, RECT* rect) {
  // The size is taken before any edge is overwritten, as the new edges are derived from it.
  LONG width = rect->right - rect->left, height = rect->bottom - rect->top;
  rect->right = reference->right;
  rect->left = rect->right - width;
  // A height of 20 in a reference from 0 to 100 gives top 40; a rectangle taller than the
  // reference starts above it.
  rect->top = reference->top + ((reference->bottom - reference->top) - height) / 2;
  rect->bottom = rect->top + height;
  return TRUE;
}

BOOL RectCopy(const RECT* source, RECT* destination) {
  *destination = *source;
  return TRUE;
}

char* ParseRectText(const char* text, RECT* rect, const RECT* reference) {
  *rect = {0, 0, 0, 0};
  if (IsStrEmpty(text)) return nullptr;
  LONG* values[4] = {&rect->left, &rect->top, &rect->right, &rect->bottom};
  const char* p = text;
  // "1,2,3" sets left 1 and top 2, then answers null with right still 0, because no comma follows
  // the 3. Even positions measure percentages against the width, odd ones against the height.
  for (int i = 0; i < 4; ++i) {
    const char* comma = std::strchr(p, ',');
    if (!comma && i < 3) return nullptr;  // the values read so far stay
    std::string part(p, comma ? comma - p : std::strlen(p));
    if (reference && part.find('%') != std::string::npos) {
      LONG extent = i % 2 == 0 ? reference->right - reference->left : reference->bottom - reference->top;
      *values[i] = ParseSizeValue(part.c_str(), extent);
    } else {
      *values[i] = std::atoi(part.c_str());
    }
    p = comma ? comma + 1 : p + part.size();
  }
  return const_cast<char*>(p);
}
