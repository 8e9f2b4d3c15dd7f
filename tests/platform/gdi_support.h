// Helpers of the drawing tests: memory DCs on DIB sections whose pixels the test reads directly.
#pragma once

#include <gtest/gtest.h>
#include <platform/gdi.h>
#include <platform/windowing.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gdi_test {

// A memory DC with a 32-bit DIB section selected (top-down unless bottomUp), filled with `fill`.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
  bool bottomUp = false;

  Canvas(int w, int h, uint32_t fill = 0xFFFFFFFF, bool bottom = false, WORD headerSize = 40)
      : width(w), height(h), bottomUp(bottom) {
    BITMAPINFO info{};
    info.bmiHeader = {headerSize, w, bottom ? h : -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
    for (int i = 0; i < w * h; ++i) bits[i] = fill;
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // The pixel at image line y (top = 0), as stored (BGRA as 0xAARRGGBB).
  uint32_t& At(int x, int y) { return bits[(bottomUp ? height - 1 - y : y) * width + x]; }
  uint32_t Rgb(int x, int y) { return At(x, y) & 0xFFFFFF; }
  // Pixels differing from the background colour, as a picture of '#' and '.' rows.
  std::string Picture(uint32_t background = 0xFFFFFF) {
    std::string out;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) out += Rgb(x, y) == background ? '.' : '#';
      out += '\n';
    }
    return out;
  }
  // The bounding box of the pixels that differ from the background.
  RECT Bounds(uint32_t background = 0xFFFFFF) {
    RECT r{width, height, -1, -1};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (Rgb(x, y) != background) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    return r.right < 0 ? RECT{0, 0, 0, 0} : r;
  }
};

inline bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::string Describe(const RECT& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}

// Takes every message waiting for the calling thread.
inline void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

}  // namespace gdi_test
