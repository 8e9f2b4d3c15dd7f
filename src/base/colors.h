// Colour texts and colour arithmetic: the "#RRGGBB" / "#AARRGGBB" / name syntax with its option words,
// lightness, grey, premultiplied alpha and HSL; the colour pair of menus and small rectangle helpers.
//
// Colours are 32-bit ARGB: alpha in the top byte, then red, green and blue in the lowest byte.
#pragma once

#include <platform/types.h>

// Parses a colour text; with `options` the words after the colour ("a<alpha>", "l<percent>", "g") apply.
// The colour starts after the first "#" anywhere in the text (or a "0x"); six hexadecimal digits give
// alpha 255, eight carry their own, names are found without case. A null, short or unknown text, and
// the name "transparent", answer 0, which is also transparent black: 0 means "no colour".
DWORD ParseColor(const char* text, BOOL options);
// ParseColor with options, red and blue exchanged.
DWORD ParseColorRef(const char* text);
// Wide colour texts as the markup reads them: hexadecimal RRGGBB or AARRGGBB after an optional "#", or
// "transparent"; six digits or fewer give alpha 255. Reading stops at the first other character;
// a text without digits, and "transparent", answer 0.
DWORD ParseColorW(const WCHAR* text);
DWORD ParseColorRefW(const WCHAR* text);

// Colour arithmetic. AdjustLightness moves the HSL lightness by `percent` points (clamped to 0..100)
// and keeps the alpha. ColorToGray keeps the alpha and weighs the bytes 30/59/11 from the lowest
// (blue) up, not by the usual red/green/blue weights: the shade skins and menus have always shown.
// ColorPremultiply answers the colour scaled by `alpha`, with `alpha` as its alpha (the colour's own
// alpha is dropped). RgbToHsl gives hue, saturation and lightness in 0..1 (hue 0 for greys);
// HslToRgb answers the colour with alpha 0; HueToRgb is its per-channel step. RoundHalfAway rounds
// halves away from zero (whole values beyond 2^52 are answered as they are).
DWORD AdjustLightness(DWORD color, int percent);
DWORD ColorToGray(DWORD color);
DWORD ColorPremultiply(DWORD color, BYTE alpha);
void RgbToHsl(DWORD color, double* hue, double* saturation, double* lightness);
DWORD HslToRgb(double hue, double saturation, double lightness);
double HueToRgb(double p, double q, double t);
double RoundHalfAway(double value);

struct ColorPair {
  DWORD firstSet;
  DWORD first;
  DWORD secondSet;
  DWORD second;
  DWORD extra;
};

// ColorPairWithAlpha copies the pair with `alpha` put on its first colour, unless that colour is 0
// (then the pair is copied as it is). The setters replace the whole pair, clearing what they do not set.
void ColorPairWithAlpha(ColorPair* destination, const ColorPair* source, BYTE alpha);
void ColorPairSetFirst(ColorPair* pair, DWORD color);
void ColorPairSetSecond(ColorPair* pair, DWORD color);
void ColorPairSetBoth(ColorPair* pair, DWORD first, DWORD second);

// Both always answer TRUE. AlignRectRightCentre keeps the rectangle's size and moves it to the
// reference's right edge, centred vertically.
BOOL AlignRectRightCentre(const RECT* reference, RECT* rect);
BOOL RectCopy(const RECT* source, RECT* destination);
// "left,top,right,bottom": a value is taken only when a comma follows it, except the fourth; a value with
// "%" is a percentage of the reference's width or height when a reference is given. Returns the position
// after the fourth value (behind its comma when one follows), or null when the text ends earlier.
char* ParseRectText(const char* text, RECT* rect, const RECT* reference);
