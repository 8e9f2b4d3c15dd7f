// Arguments handed to script objects' Invoke in the script benchmarks.
#pragma once

#include <platform/oleauto.h>

namespace bench_args {

inline VARIANT Text(BSTR text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;
  return v;
}

inline VARIANT Number(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

}  // namespace bench_args
