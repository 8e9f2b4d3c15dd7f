// Readers the audio kinds share: element values as colours, real numbers and picture references,
// and texts into sized buffers.
#pragma once

#include <platform/oleauto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/heap.h"
#include "behaviors/behavior.h"
#include "paint/colorsext.h"

namespace audioread {

inline void SetText(SizedBuffer* buffer, const std::string& text) {
  char* data = buffer->Alloc(static_cast<LONG>(text.size() + 1));
  if (!data) return;
  std::memcpy(data, text.c_str(), text.size() + 1);
  buffer->length = static_cast<LONG>(text.size());
}

// A picture reference as the page writes it, with a CSS "url(...)" taken off.
inline std::string PictureReference(IHTMLElement* element, const WCHAR* name) {
  std::string text = ZELElementReadValue(element, name, nullptr);
  if (text.size() > 5 && _strnicmp(text.c_str(), "url(", 4) == 0 && text.back() == ')') {
    text = text.substr(4, text.size() - 5);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
      text = text.substr(1, text.size() - 2);
  }
  return text;
}

inline DWORD Color(IHTMLElement* element, const WCHAR* name, DWORD fallback) {
  BOOL found = FALSE;
  const std::string text = ZELElementReadValue(element, name, &found);
  if (!found || text.empty()) return fallback;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  const std::u16string wide(text.begin(), text.end());
  value.bstrVal = SysAllocString(wide.c_str());
  const DWORD color = VariantToARGB(value);
  VariantClear(&value);
  return color;
}

inline double Real(IHTMLElement* element, const WCHAR* name, double fallback) {
  BOOL found = FALSE;
  const std::string text = ZELElementReadValue(element, name, &found);
  if (!found || text.empty()) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? fallback : value;
}

}  // namespace audioread
