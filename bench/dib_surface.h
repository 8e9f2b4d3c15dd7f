// A memory DC on a top-down 32-bit DIB section with a cairo surface on the same pixels, so a
// benchmark can draw the same picture through GDI and through cairo.
#pragma once

#include <cairo.h>
#include <platform/gdi.h>

#include <cmath>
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

// Fills {x, y, width, height} of the target with the picture's piece {sx, sy, sw, sh} placed at
// (x, y), repeated with CAIRO_EXTEND_REPEAT: one piece of a nine-slice drawn by cairo.
inline void CairoPiece(cairo_t* cr, cairo_surface_t* picture, int sx, int sy, int sw, int sh, int x, int y, int width,
                       int height, cairo_extend_t extend) {
  if (sw <= 0 || sh <= 0 || width <= 0 || height <= 0) return;
  cairo_surface_t* sub = cairo_surface_create_for_rectangle(picture, sx, sy, sw, sh);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(sub);
  cairo_pattern_set_extend(pattern, extend);
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, -x, -y);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_set_source(cr, pattern);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(sub);
}

// The path of a rectangle with round corners of radius r.
inline void CairoRoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}
