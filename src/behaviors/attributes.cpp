/*
 * Gives the behaviors an element's setting as text, as a switch or as a whole number. Both typed
 * readers start from ZELElementReadValue and fall back to the caller's value when neither the
 * attribute nor the current style yields a text.
 */
#include <platform/text.h>

#include <cstdlib>
#include <string>

#include "base/heap.h"
#include "base/heapptr.h"
#include "base/variants.h"
#include "behaviors/behavior.h"
#include "browser/lookups.h"

std::string ZELElementReadValue(IHTMLElement* element, const WCHAR* name, BOOL* found) {
  if (found) *found = FALSE;
  if (!element || !name) return std::string();
  // The attribute of the exact name first, then the computed style.
  BSTR attribute = SysAllocString(name);
  VARIANT value;
  VariantInit(&value);
  std::string text;
  bool have = false;
  if (SUCCEEDED(element->getAttribute(attribute, 0, &value)) && value.vt != VT_NULL && value.vt != VT_EMPTY) {
    HeapBlockPtr<char> converted(VariantToAnsiAlloc(value, 0));
    if (converted) {
      text = converted.get();
      have = true;
    }
  }
  VariantClear(&value);
  SysFreeString(attribute);
  if (!have) {
    HeapBlockPtr<char> style(ZELGetElementStyleValue("current", element, name));
    if (style) {
      text = style.get();
      have = true;
    }
  }
  if (found) *found = have ? TRUE : FALSE;
  return text;
}

LONG ZELElementReadSwitch(IHTMLElement* element, const WCHAR* name, LONG fallback) {
  BOOL found = FALSE;
  const std::string text = ZELElementReadValue(element, name, &found);
  if (!found) return fallback;
  if (_stricmp(text.c_str(), "true") == 0 || _stricmp(text.c_str(), "yes") == 0) return 1;
  // Any other text counts by its leading number: "2" gives 1, while "false", "no" and an empty
  // text give 0 and not the fallback.
  return std::strtol(text.c_str(), nullptr, 10) != 0 ? 1 : 0;
}

LONG ZELElementReadInt(IHTMLElement* element, const WCHAR* name, LONG fallback) {
  BOOL found = FALSE;
  const std::string text = ZELElementReadValue(element, name, &found);
  if (!found || text.empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Text after the number is ignored, so "12px" gives 12; "auto" leaves end at the start of the
  // text and gives the fallback.
  return end == text.c_str() ? fallback : static_cast<LONG>(value);
}
