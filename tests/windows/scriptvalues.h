// Script values for tests that call global functions directly: arguments made from numbers, flags
// and texts, and an answer shown as text ("obj" for an object, arrays as "[a,b]").
#pragma once

#include <platform/oleauto.h>

#include <string>

#include "base/heap.h"
#include "base/heapptr.h"
#include "base/variants.h"

namespace scriptvalues {

// `empty` names an empty value where a function leaves one; without it an empty value shows as "".
inline std::string Show(const VARIANT& value, bool showEmpty = false) {
  if (value.vt & VT_ARRAY) {
    std::string out = "[";
    LONG low = 0, high = -1;
    SafeArrayGetLBound(value.parray, 1, &low);
    SafeArrayGetUBound(value.parray, 1, &high);
    for (LONG i = low; i <= high; ++i) {
      VARIANT item;
      VariantInit(&item);
      SafeArrayGetElement(value.parray, &i, &item);
      out += (i > low ? "," : "") + Show(item, showEmpty);
      VariantClear(&item);
    }
    return out + "]";
  }
  if (value.vt == VT_DISPATCH) return "obj";
  if (value.vt == VT_NULL) return "null";
  if (showEmpty && value.vt == VT_EMPTY) return "empty";
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantChangeType(&copy, const_cast<VARIANT*>(&value), 0, VT_BSTR))) return "?";
  HeapBlockPtr<char> text(VariantToAnsiAlloc(copy, 0));
  VariantClear(&copy);
  return text ? text.get() : "";
}

inline VARIANT I(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

inline VARIANT B(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

inline VARIANT S(const std::string& text) {
  VARIANT v;
  VariantFromAnsi(&v, text.c_str());
  return v;
}

}  // namespace scriptvalues
