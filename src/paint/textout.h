// ZELTextOut, the one entry point for drawing markup text: the caller's font, colour, alignment
// and style flags become tags around the text, macros are expanded, and the layout engine
// measures and draws the result. A caller that keeps the layout record (the cache) redraws it
// without splitting or measuring while its rectangle, font and colour stay the same.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>

#include <string>

#include "paint/markup.h"

// ZELTextOut flags.
inline constexpr DWORD ZELTEXT_MEASURE = 0x1;
inline constexpr DWORD ZELTEXT_WORDWRAP = 0x2;
inline constexpr DWORD ZELTEXT_ENDELLIPSIS = 0x10;
inline constexpr DWORD ZELTEXT_PATHELLIPSIS = 0x20;
inline constexpr DWORD ZELTEXT_BOLD = 0x100;
inline constexpr DWORD ZELTEXT_ITALIC = 0x200;
inline constexpr DWORD ZELTEXT_UNDERLINE = 0x400;
inline constexpr DWORD ZELTEXT_STRIKEOUT = 0x800;
inline constexpr DWORD ZELTEXT_CENTER = 0x20000;
inline constexpr DWORD ZELTEXT_RIGHT = 0x40000;
inline constexpr DWORD ZELTEXT_VCENTER = 0x100000;
inline constexpr DWORD ZELTEXT_BOTTOM = 0x200000;
inline constexpr DWORD ZELTEXT_ANGLEBRACKETS = 0x10000000;

// The blend descriptor: mode (2: every colour's alpha scaled by `opacity` percent), words handed
// to drawing unchanged, and the device context (none: the screen's measures, nothing is drawn).
struct ZELTextOutContext {
  DWORD mode = 0;
  DWORD opacity = 100;
  DWORD words[5] = {0, 0, 0, 0, 0};
  HDC dc = nullptr;
};

// Empties the mode, opacity and first word and stores the device context.
void TextOutContextInit(ZELTextOutContext* context, HDC dc);

// The tags ZELTextOut puts before and after the caller's text for its font, colour and flags.
std::u16string TextOutPrefix(const char* face, int size, DWORD color, DWORD flags);
std::u16string TextOutSuffix(DWORD flags);

// Lays out and draws (or, with ZELTEXT_MEASURE, measures into `rect` as 0, 0, width, height)
// markup text. `cache`, when given, keeps the layout record for the next call with the same
// rectangle, font, colour and flags; a new text is the caller's to notice (free the record first).
// Free it with MarkupLayoutFree. 1 when text was laid out; 0 for an empty text (with
// ZELTEXT_MEASURE the rectangle becomes empty).
BOOL ZELTextOut(MarkupLayout** cache, const ZELTextOutContext* blend, const char* text, RECT* rect, const char* face,
                int size, int weight, DWORD color, DWORD flags);
void MarkupLayoutFree(MarkupLayout** layout);
