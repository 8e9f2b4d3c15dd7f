// The "-zel-" style properties: names, value readers and value texts (see properties.h).
#include "behaviors/properties.h"

#include <platform/text.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/args.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/params.h"
#include "base/paths.h"
#include "base/fileext.h"
#include "base/strings.h"
#include "base/variants.h"
#include "behaviors/elementhelpers.h"
#include "behaviors/windows.h"
#include "browser/lookups.h"
#include "package/vfs.h"
#include "paint/skinimages.h"

namespace {

// The attribute of exactly that name as a variant; false (and `value` empty) when the element has
// none.
bool ReadAttributeVariant(IHTMLElement* element, const WCHAR* name, VARIANT* value) {
  // Initialised ahead of the checks, so the caller holds a valid variant on every return,
  // including the early one.
  VariantInit(value);
  if (!element || !name) return false;
  BSTR attribute = SysAllocString(name);
  const HRESULT hr = element->getAttribute(attribute, 0, value);
  SysFreeString(attribute);
  // Null and empty variants count as absent. An attribute that holds an empty string is still
  // present and is returned as such.
  if (SUCCEEDED(hr) && value->vt != VT_NULL && value->vt != VT_EMPTY) return true;
  VariantClear(value);
  return false;
}

// The computed style's text; false when it has none.
bool ReadStyleText(IHTMLElement* element, const WCHAR* name, std::string* text) {
  HeapBlockPtr<char> value(ZELGetElementStyleValue("current", element, name));
  if (!value) return false;
  *text = value.get();
  return true;
}

std::string TrimmedUnquoted(std::string text) {
  // The trimming helpers edit a character buffer in place, so the string gets a terminator of its
  // own inside its contents. Building the result from c_str() then drops everything behind the
  // shortened text.
  text.push_back('\0');
  StrTrim(text.data());
  StrTrimQuotes(text.data());
  return std::string(text.c_str());
}

bool StartsWithNoCase(const std::string& text, const char* head) {
  return _strnicmp(text.c_str(), head, std::strlen(head)) == 0;
}

}  // namespace

BOOL ZELBehaviorStyleName(const ZELBehavior* behavior, const WCHAR* name, int layer,
                          WCHAR (&out)[ZELSTYLENAME_CHARS]) {
  // Emptied first, so that a null name also leaves a terminated string behind.
  out[0] = 0;
  if (!name) return FALSE;
  // Layers below 1 are all passed on as -1, the form without a layer segment.
  return GetLayerStyleName(name, out, ZELSTYLENAME_CHARS, u"-zel", behavior ? behavior->behaviorClass : nullptr,
                           layer >= 1 ? layer : -1);
}

// ---- Value readers ----

std::string ReadAttributeOrStyleText(IHTMLElement* element, const WCHAR* name, const char* fallback, BOOL* found) {
  if (found) *found = FALSE;
  std::string text;
  bool have = false;
  if (element && name && *name) {
    BOOL attribute = FALSE;
    HeapBlockPtr<char> value(GetElementAttributeText(&attribute, element, name));
    // A present attribute ends the search even if its text is empty; the computed style is asked
    // only when the attribute is missing.
    if (attribute && value) {
      text = value.get();
      have = true;
    } else {
      have = ReadStyleText(element, name, &text);
    }
  }
  // The fallback is trimmed and unquoted like a real value, but `found` stays FALSE so a caller
  // can tell the two apart.
  if (!have) return fallback ? TrimmedUnquoted(fallback) : std::string();
  if (found) *found = TRUE;
  return TrimmedUnquoted(text);
}

LONG ReadAttributeOrStyleInt(IHTMLElement* element, const WCHAR* name, LONG fallback) {
  if (!element || !name || !*name) return fallback;
  BOOL found = FALSE;
  const LONG value = GetElementAttributeInt(element, fallback, &found, name);
  if (found) return value;
  std::string text;
  if (!ReadStyleText(element, name, &text)) return fallback;
  // Reading stops at the first character that is no digit: "12px" gives 12. A style text without a
  // leading number, such as "auto", gives 0 and not the fallback.
  return static_cast<LONG>(std::strtoul(text.c_str(), nullptr, 10));
}

// Attribute and style follow different rules: the attribute is converted by VariantToBool, while a
// style text must be "true" or "yes". A style of "1" therefore reads as 0. The fallback applies
// only if neither exists.
LONG ReadAttributeOrStyleBool(IHTMLElement* element, const WCHAR* name, LONG fallback) {
  VARIANT value;
  if (ReadAttributeVariant(element, name, &value)) {
    const LONG flag = VariantToBool(value) ? 1 : 0;
    VariantClear(&value);
    return flag;
  }
  std::string text;
  if (!ReadStyleText(element, name, &text)) return fallback;
  text = TrimmedUnquoted(text);
  return _stricmp(text.c_str(), "true") == 0 || _stricmp(text.c_str(), "yes") == 0 ? 1 : 0;
}

DWORD GetStyleColorValue(IHTMLElement* element, const WCHAR* name, DWORD fallback) {
  const std::string text = ReadAttributeOrStyleText(element, name, nullptr);
  // An attribute that is present but empty also ends here with the fallback, because the text
  // alone is tested.
  return text.empty() ? fallback : ParseColor(text.c_str(), TRUE);
}

LONG GetStyleSizeValue(IHTMLElement* element, const WCHAR* name, LONG fallback, LONG reference) {
  const std::string text = ReadAttributeOrStyleText(element, name, nullptr);
  if (text.empty()) return fallback;
  // Whole percentages only, since atoi stops at the point: "25%" of 200 gives 50, and "12.5%"
  // counts as 12%. A text without a number gives 0, not the fallback.
  if (text.find('%') != std::string::npos) return PercentOf(std::atoi(text.c_str()), reference);
  return std::atoi(text.c_str());
}

BOOL GetStyleFourInts(IHTMLElement* element, const WCHAR* name, LONG values[4]) {
  std::string text = ReadAttributeOrStyleText(element, name, nullptr);
  if (text.empty() || !values) return FALSE;
  for (char& c : text)
    if (c == ',' || c == ';') c = ' ';
  // The helper below edits in place, so the buffer carries its own terminator.
  text.push_back('\0');
  StrRemoveCharOutsideQuotes(text.data(), ' ', TRUE);
  const char* at = text.c_str();
  int read = 0;
  while (read < 4 && *at) {
    while (*at == ' ') ++at;
    char* end = nullptr;
    const long number = std::strtol(at, &end, 10);
    // No number at this place ends the reading, which also keeps the loop from standing still: "4
    // x 8" yields just the 4.
    if (end == at) break;
    // Slots are filled from the front: "4, 8;12" sets the first three and leaves values[3] to
    // whatever the caller put there.
    values[read++] = static_cast<LONG>(number);
    at = end;
  }
  return read > 0;
}

std::string ReadAttributeOrStylePath(IHTMLElement* element, const WCHAR* name) {
  std::string text = ReadAttributeOrStyleText(element, name, nullptr);
  if (text.empty()) return text;
  // The url( ) wrapper goes first, so that macros and the path are expanded on the bare reference.
  // Expansion can leave nothing, hence the second test for an empty text.
  StripCssUrl(text);
  text = ExpandMacrosText(text);
  if (!text.empty()) ZELExpandPath(&text, nullptr);
  return text;
}

double ReadAttributeOrStyleDouble(IHTMLElement* element, const WCHAR* name, double fallback) {
  VARIANT value;
  if (ReadAttributeVariant(element, name, &value)) {
    const double number = VariantToDouble(value);
    VariantClear(&value);
    return number;
  }
  std::string text;
  if (!ReadStyleText(element, name, &text)) return fallback;
  // Like the integer reader, a style text without a leading number gives 0, not the fallback;
  // "0.5em" gives 0.5.
  return std::strtod(text.c_str(), nullptr);
}

// ---- Value texts ----

void ParseColorPair(const char* text, ColorPair* pair) {
  if (!pair) return;
  // The first blank splits the text, so further words go with the second colour and the first
  // colour is always a single word.
  const char* blank = text ? std::strchr(text, ' ') : nullptr;
  if (!blank) {
    ColorPairSetFirst(pair, ParseColor(text, TRUE));
    return;
  }
  const std::string first(text, blank);
  ColorPairSetBoth(pair, ParseColor(first.c_str(), TRUE), ParseColor(blank + 1, TRUE));
}

std::string& StripCssUrl(std::string& text) {
  if (StartsWithNoCase(text, "url")) {
    size_t at = 3;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // The last ")" closes the reference, so parentheses in a file name survive: url(pic(1).png)
    // gives pic(1).png.
    const size_t close = text.rfind(')');
    // A text that starts with "url" but lacks either parenthesis is not cut; it is just trimmed
    // and unquoted like a plain path.
    if (at < text.size() && text[at] == '(' && close != std::string::npos && close > at) {
      std::string inside = text.substr(at + 1, close - at - 1);
      inside.push_back('\0');
      SmartNormalizePath(inside.data());
      text = inside.c_str();
    }
  }
  text = TrimmedUnquoted(text);
  return text;
}

LONG ParseCssPixels(const char* text) {
  if (!text) return 0;
  return static_cast<LONG>(std::atol(TrimmedUnquoted(text).c_str()));
}

LONG TransparencyToAlpha(const char* text) {
  // The factor is the single-precision 2.55 widened, so 100 % leaves an alpha of 1, not 0.
  const double factor = static_cast<double>(2.55f);
  // The product is cut to a whole number before the subtraction: 50 gives 127 and so an alpha of
  // 128. Null text counts as 0 and stays opaque at 255.
  return 255 - static_cast<LONG>(factor * std::atoi(text ? text : "0"));
}

// ---- Pictures ----

void BehaviorLoadImage(const char* path, ZELBehavior* behavior, ZELBitmapPtr* picture) {
  if (!picture) return;
  *picture = ZELBitmapPtr();
  // The old picture has already been replaced by a new one here, so each return below leaves an
  // empty picture, not the previous one.
  picture->InitNew();
  if (!behavior || !path || !*path) return;
  const char* file = nullptr;
  if (IsWebURL(path)) {
    // The download worker files the picture under the behavior's id; until it is there the
    // picture stays empty and the element is repainted when it arrives.
    file = ZELBehaviorImageFile(behavior, path);
  } else {
    // The path is remembered only while no file is. Once one is set it is used in place of `path`,
    // until it is emptied elsewhere.
    if (!behavior->imageCacheFile.data || !*behavior->imageCacheFile.data)
      ZELSizedBufferSet(&behavior->imageCacheFile, path);
    file = behavior->imageCacheFile.data;
  }
  // A file that does not exist is no error here; the picture simply stays empty.
  if (file && *file && FileExistsExt(file)) SKINLoadImage(file, picture, 0, nullptr, nullptr);
}
