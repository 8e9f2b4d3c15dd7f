// Argument readers shared by the script library's member tables.
#pragma once

#include <string>

#include "base/heap.h"
#include "base/variants.h"
#include "browser/dispatchex.h"

// Argument `index` in script order as text in the ANSI code page ("" when absent or not a text).
inline std::string ZELArgumentText(DISPPARAMS* params, UINT index) {
  VARIANT* value = ZELArgument(params, index);
  if (!value) return {};
  char* text = VariantToAnsiAlloc(*value, 0);
  std::string out = text ? text : "";
  HeapFreeExt(text);
  return out;
}
