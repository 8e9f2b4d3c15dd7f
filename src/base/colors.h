// Colour texts and colour arithmetic: the "#RRGGBB" / "#AARRGGBB" / name syntax with its option words,
// lightness, grey, premultiplied alpha and HSL; the colour pair of menus and small rectangle helpers.
//
// Colours are 32-bit ARGB: alpha in the top byte, then red, green and blue in the lowest byte.
#pragma once

#include <platform/types.h>

// Parses a colour text; with `options` the words after the colour ("a<alpha>", "l<percent>", "g") apply.
DWORD ParseColor(const char* text, BOOL options);
// ParseColor with options, red and blue exchanged.
DWORD ParseColorRef(const char* text);
// Wide colour texts as the markup reads them: hexadecimal RRGGBB or AARRGGBB after an optional "#", or
// "transparent"; six digits give alpha 255.
DWORD ParseColorW(const WCHAR* text);
DWORD ParseColorRefW(const WCHAR* text);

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

void ColorPairWithAlpha(ColorPair* destination, const ColorPair* source, BYTE alpha);
void ColorPairSetFirst(ColorPair* pair, DWORD color);
void ColorPairSetSecond(ColorPair* pair, DWORD color);
void ColorPairSetBoth(ColorPair* pair, DWORD first, DWORD second);

BOOL AlignRectRightCentre(const RECT* reference, RECT* rect);
BOOL RectCopy(const RECT* source, RECT* destination);
// "left,top,right,bottom": a value is taken only when a comma follows it, except the fourth; a value with
// "%" is a percentage of the reference's width or height when a reference is given. Returns the position
// after the fourth value (behind its comma when one follows), or null when the text ends earlier.
char* ParseRectText(const char* text, RECT* rect, const RECT* reference);
