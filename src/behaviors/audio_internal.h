// Readers the audio kinds share: texts into sized buffers; the element's values come through the
// behaviors' property readers (behaviors/properties.h).
#pragma once

#include <cstring>
#include <string>

#include "base/heap.h"
#include "behaviors/properties.h"

namespace audioread {

inline void SetText(SizedBuffer* buffer, const std::string& text) {
  char* data = buffer->Alloc(static_cast<LONG>(text.size() + 1));
  if (!data) return;
  std::memcpy(data, text.c_str(), text.size() + 1);
  buffer->length = static_cast<LONG>(text.size());
}

inline std::string PictureReference(IHTMLElement* element, const WCHAR* name) {
  return ReadAttributeOrStylePath(element, name);
}

inline DWORD Color(IHTMLElement* element, const WCHAR* name, DWORD fallback) {
  return GetStyleColorValue(element, name, fallback);
}

inline double Real(IHTMLElement* element, const WCHAR* name, double fallback) {
  return ReadAttributeOrStyleDouble(element, name, fallback);
}

}  // namespace audioread
