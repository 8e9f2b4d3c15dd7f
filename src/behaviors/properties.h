// The "-zel-" style properties of the element behaviors: how a property name is formed from the
// behavior's class segment, where a value is looked up (the element attribute of that exact name
// first, then the element's computed style), how value texts are parsed, and the readers that fill
// each kind's record from them. Painters call their kind's reader before drawing; the values stay
// cached in the records until the behavior's `refreshPending` is set again.
//
// Names are built in a buffer of ZELSTYLENAME_CHARS characters; a longer name is refused and the
// property reads as absent.
#pragma once

#include <platform/types.h>

#include <string>

#include "base/colors.h"
#include "behaviors/behavior.h"
#include "html/mshtml.h"
#include "paint/skin.h"

inline constexpr size_t ZELSTYLENAME_CHARS = 130;  // 129 characters and the terminator

// A property name of the behavior: -zel-<class>-<name>, or for layer >= 1 -zel-<class>-layer<N>-<name>,
// every "--" outside quotes made "-". FALSE (and an empty `out`) when the name does not fit.
BOOL ZELBehaviorStyleName(const ZELBehavior* behavior, const WCHAR* name, int layer,
                          WCHAR (&out)[ZELSTYLENAME_CHARS]);

// ---- Value readers: attribute of the exact name first, computed style second ----

// The text trimmed and unquoted once; absent: `fallback` (null: ""). `found` (may be null) tells
// whether the element had it.
std::string ReadAttributeOrStyleText(IHTMLElement* element, const WCHAR* name, const char* fallback,
                                     BOOL* found = nullptr);
// The attribute coerced to an integer, or the style text read as an unsigned decimal number.
LONG ReadAttributeOrStyleInt(IHTMLElement* element, const WCHAR* name, LONG fallback);
// The attribute coerced to a flag ("true", "yes" or any text but "false"/"no"), or the style text:
// 1 for "true" or "yes" in any case, 0 for anything else.
LONG ReadAttributeOrStyleBool(IHTMLElement* element, const WCHAR* name, LONG fallback);
// A colour text parsed with its modifier words; absent or empty: `fallback`.
DWORD GetStyleColorValue(IHTMLElement* element, const WCHAR* name, DWORD fallback);
// NN% is that percentage of `reference`, other texts atoi; absent or empty: `fallback`.
LONG GetStyleSizeValue(IHTMLElement* element, const WCHAR* name, LONG fallback, LONG reference);
// Up to four integers separated by blanks, commas or semicolons into `values` (slots not read keep
// theirs); TRUE when at least one was read.
BOOL GetStyleFourInts(IHTMLElement* element, const WCHAR* name, LONG values[4]);
// A picture reference: url(...) reduced to its path, %name% macros and the path expanded; "" when
// absent.
std::string ReadAttributeOrStylePath(IHTMLElement* element, const WCHAR* name);
// The attribute coerced to a real number, or strtod of the style text.
double ReadAttributeOrStyleDouble(IHTMLElement* element, const WCHAR* name, double fallback);

// ---- Value texts ----

// "A B": A the first colour, the rest the second colour (both flags set); "A": only the first.
// The pair is replaced as a whole.
void ParseColorPair(const char* text, ColorPair* pair);
// A url( ... ) reduced to what lies between "(" and the last ")" (normalised as a path), then
// trimmed and unquoted once. In place; answers the text.
std::string& StripCssUrl(std::string& text);
// The number of pixels of a CSS length ("12px" 12).
LONG ParseCssPixels(const char* text);
// A transparency percentage as an alpha: 0 gives 255, 100 gives 1.
LONG TransparencyToAlpha(const char* text);

// ---- Skins and pictures ----

// The behavior's picture: a web address starts its download (empty picture until it arrives),
// any other path is remembered as the behavior's image file; an existing file is loaded.
void BehaviorLoadImage(const char* path, ZELBehavior* behavior, ZELBitmapPtr* picture);

// ---- Kind readers: each answers nonzero when the behavior can be painted ----

// The common head: drawing attributes, state into the skin, `stylesCached`; TRUE when the
// properties must be read again (`refreshPending`).
BOOL ZELBehaviorPropertiesPending(ZELBehavior* behavior, IHTMLElement* element);
BOOL ReadBkColorProperties(ZELBkColorRecord* record, IHTMLElement* element);
BOOL ReadFrameProperties(ZELStateRecord* record, IHTMLElement* element);
BOOL ReadButtonProperties(ZELStateRecord* record, IHTMLElement* element);
BOOL ReadRadioButtonProperties(ZELRadioRecord* record, IHTMLElement* element);
BOOL ReadCheckBoxProperties(ZELStateRecord* record, IHTMLElement* element);
BOOL ReadImageBehaviorProperties(ZELStateRecord* record, IHTMLElement* element);
BOOL ReadProgressProperties(ZELProgressRecord* record, IHTMLElement* element);
// The scroll bar's width, corners and colours into the behavior (the painter calls it after
// BeginPropertyRead); the paint site is asked for the painter information again.
BOOL ReadScrollBarProperties(ZELBehavior* behavior, IHTMLElement* element);

// Shared steps.
BOOL ReadLabelProperties(ZELBehavior* behavior, IHTMLElement* element);
// FALSE when "image-file" is absent or empty (nothing touched).
BOOL ReadImageProperties(ZELBehavior* behavior, IHTMLElement* element, SkinImage* image);
// FALSE when "image-effect-type" is absent or empty.
BOOL ReadImageEffectProperties(ZELBehavior* behavior, IHTMLElement* element, SkinEffect* effect);
// Layers cut from one picture strip, one per element height ("layers"); FALSE when the picture
// reference cannot be read.
BOOL ReadLayersProperty(ZELBehavior* behavior, IHTMLElement* element);
// Sizes the element to its label when "autosize" is set; TRUE when it was resized.
BOOL ApplyAutosize(ZELBehavior* behavior, IHTMLElement* element, const char* label, const char* face, int size,
                   int weight);
// The skin class of "-zel-class" applied (state set kept, else "-zel-stateset"); TRUE when applied.
BOOL ApplySkinClass(ZELBehavior* behavior, IHTMLElement* element);
// "-zel-z-order" into the painter z-order; the paint site hears of every new text.
void ReadZOrderProperty(ZELBehavior* behavior, IHTMLElement* element);
