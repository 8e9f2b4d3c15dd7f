// A memory DC on a top-down 32-bit DIB section with a cairo surface on the same pixels, so a
// benchmark can draw the same picture through GDI and through cairo.
#pragma once

#include <cairo.h>
#include <platform/gdi.h>

#include <cstdint>

struct Surface {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  uint32_t* bits = nullptr;
  cairo_surface_t* cairo = nullptr;
  Surface(int w, int h, uint32_t fill) {
    BITMAPINFO info{};
    info.bmiHeader = {40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    for (int i = 0; i < w * h; ++i) bits[i] = fill;
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
    cairo =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bits), CAIRO_FORMAT_ARGB32, w, h, w * 4);
  }
  ~Surface() {
    cairo_surface_destroy(cairo);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
};
