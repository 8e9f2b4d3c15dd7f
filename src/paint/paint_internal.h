// Small helpers of the paint library's own files.
#pragma once

#include <platform/types.h>

#include "paint/drawing.h"

namespace paint {

inline LONG Width(const RECT& r) {
  return r.right - r.left;
}
inline LONG Height(const RECT& r) {
  return r.bottom - r.top;
}

// A round rectangle over the box with the four corner sizes of `corners` (left, top, right,
// bottom: top-left, top-right, bottom-right, bottom-left).
inline ZELRoundRect RoundRectOf(const RECT& box, const RECT& corners, int lineWidth, DWORD line, DWORD fill,
                                DWORD flags) {
  ZELRoundRect r;
  r.x = box.left;
  r.y = box.top;
  r.width = Width(box);
  r.corners[0] = corners.left;
  r.corners[1] = corners.top;
  r.corners[2] = corners.right;
  r.corners[3] = corners.bottom;
  r.borderWidth = lineWidth;
  r.border.color = line;
  r.fill.color = fill;
  r.flags = flags;
  return r;
}

}  // namespace paint
