// Small helpers of the paint library's own files.
#pragma once

#include <platform/types.h>

namespace paint {

inline LONG Width(const RECT& r) {
  return r.right - r.left;
}
inline LONG Height(const RECT& r) {
  return r.bottom - r.top;
}

}  // namespace paint
