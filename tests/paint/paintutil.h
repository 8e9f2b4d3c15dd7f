// Shared fixtures of the paint tests: a scratch folder, image files written by the test (PNG
// through libpng, BMP, ICO and CUR by hand), and a 32-bit surface whose pixels the tests read.
#pragma once

#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/gdi.h>
#include <platform/windowing.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "package/classfiles.h"
#include "paint/drawing.h"

namespace painttest {

// These helpers give paint tests their input files and a place to read results. A test draws a
// Picture or names a solid icon colour, an encoder returns the file's bytes as a string, and
// Folder writes them to disk. Host paths are for the test's own file access, while Sys paths name
// the same files for the code under test. Surface supplies a DC to paint into and reads its pixels
// back, and a simple window procedure provides a window of known colour. Rectangles become text
// such as "0,0,20,20" for easy comparison.
inline std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Each test gets a fresh directory, which is removed with its contents afterwards.
class Folder : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/zelcc-paint-XXXXXX";
    host_ = mkdtemp(pattern);
    system_ = platform::SystemPath(host_);
  }
  void TearDown() override {
    ZELForgetClassesUnder(system_.c_str());  // public class names are the process's
    ASSERT_EQ(0, std::system(("rm -rf '" + host_ + "'").c_str()));
  }
  std::string Sys(const std::string& name) const { return system_ + "\\" + name; }
  std::string Host(const std::string& name) const { return host_ + "/" + name; }
  static void Write(const std::string& hostPath, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete when Write
    // returns. Binary mode keeps the bytes unchanged.
    std::ofstream(hostPath, std::ios::binary) << bytes;
  }
  std::string host_, system_;
};

// RGBA pixels, rows from the top.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // Casting first makes the whole product size_t, so large pictures don't overflow int.
  Picture(int w, int h, uint32_t argb = 0) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4) {
    Fill(0, 0, w, h, argb);
  }
  // Takes 0xAARRGGBB and stores the bytes as R, G, B, A: 0x80FF0000 becomes FF 00 00 80. The
  // coordinates aren't checked and must lie inside the picture.
  void Set(int x, int y, uint32_t argb) {
    uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = (argb >> 16) & 0xFF;
    p[1] = (argb >> 8) & 0xFF;
    p[2] = argb & 0xFF;
    p[3] = argb >> 24;
  }
  // The rectangle isn't clipped, so it must fit within the picture.
  void Fill(int x, int y, int w, int h, uint32_t argb) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) Set(i, j, argb);
  }
};

// A PNG of the picture with 4 (RGBA), 3 (RGB), 2 (grey + alpha) or 1 (grey) channels.
inline std::string Png(const Picture& picture, int channels = 4) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The lambda captures nothing, as libpng takes a plain function pointer; it finds the output
  // string through the io pointer.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  const int type = channels == 4   ? PNG_COLOR_TYPE_RGBA
                   : channels == 3 ? PNG_COLOR_TYPE_RGB
                   : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                                   : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, picture.width, picture.height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(picture.width) * channels);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4];
      uint8_t* o = &row[static_cast<size_t>(x) * channels];
      if (channels >= 3) {
        // The picture's byte order is also PNG's, so copying the first three bytes gives RGB and
        // all four give RGBA.
        memcpy(o, p, static_cast<size_t>(channels));
      } else {
        o[0] = p[0];  // grey from the red byte
        if (channels == 2) o[1] = p[3];
      }
    }
    // libpng has finished with the buffer when this returns, so one row buffer serves the whole
    // picture.
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Writes the low byte first, as the BMP and icon formats require: 0x1234 becomes 34 12. Higher
// bits are dropped.
inline void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A 24-bit BMP with a 40-byte info header (or a 12-byte core header), bottom-up.
inline std::string Bmp(const Picture& picture, bool core = false) {
  // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
  const int stride = (picture.width * 3 + 3) & ~3;
  const uint32_t header = core ? 12 : 40;
  std::string s = "BM";
  Put32(&s, 14 + header + stride * picture.height);
  Put32(&s, 0);
  // The pixel data follows directly after the 14-byte file header and the info header.
  Put32(&s, 14 + header);
  Put32(&s, header);
  // The core header has 16-bit dimensions, so a picture in this form must not exceed 65535 either
  // way.
  if (core) {
    Put16(&s, picture.width);
    Put16(&s, picture.height);
    Put16(&s, 1);
    Put16(&s, 24);
  } else {
    Put32(&s, picture.width);
    Put32(&s, picture.height);
    Put16(&s, 1);
    Put16(&s, 24);
    // Zero is valid for all six remaining fields; it means uncompressed pixels and no palette, and
    // the image size may then be left out.
    for (int i = 0; i < 6; ++i) Put32(&s, 0);
  }
  // A positive height declares the bottom row to be first, so the loop runs upwards.
  for (int y = picture.height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4];
      // BMP stores blue, green, red; the alpha byte is dropped.
      row += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
    }
    row.resize(static_cast<size_t>(stride), '\0');
    s += row;
  }
  return s;
}

// One 32-bit icon image (info header, colour rows, mask rows) of a solid colour.
inline std::string IconImage(int size, uint32_t argb) {
  std::string s;
  Put32(&s, 40);
  Put32(&s, size);
  // The header's height counts the colour rows and the mask rows together, hence twice the size.
  Put32(&s, size * 2);
  Put16(&s, 1);
  Put16(&s, 32);
  for (int i = 0; i < 6; ++i) Put32(&s, 0);
  // Low byte first, each value lands as B, G, R, A. With a single colour the row order makes no
  // difference.
  for (int i = 0; i < size * size; ++i) Put32(&s, argb);
  // The mask has one bit per pixel, with rows padded to 32 bits: size 48 needs two words, so 8
  // bytes. Its zero bits mask out no pixel.
  const int maskRow = ((size + 31) / 32) * 4;
  s += std::string(static_cast<size_t>(maskRow) * size, '\0');
  return s;
}

// An icon (type 1) or cursor (type 2) file with one entry per size.
inline std::string IconFile(const std::vector<std::pair<int, uint32_t>>& images, int type = 1) {
  std::string s;
  Put16(&s, 0);
  Put16(&s, type);
  Put16(&s, static_cast<uint32_t>(images.size()));
  std::vector<std::string> bodies;
  // The images are built before the directory because each entry records its image's length.
  for (const auto& [size, color] : images) bodies.push_back(IconImage(size, color));
  // The first image comes after the 6-byte header and 16 bytes per entry, so at 38 for two images.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // Width and height have one byte each; 256 is stored as 0, which the format reads as 256.
    s.push_back(static_cast<char>(images[i].first));
    s.push_back(static_cast<char>(images[i].first));
    s.push_back(0);
    s.push_back(0);
    // For icons these two fields are the planes and bit depth; for cursors they are the hotspot,
    // here 0,0.
    Put16(&s, type == 1 ? 1 : 0);
    Put16(&s, type == 1 ? 32 : 0);
    Put32(&s, static_cast<uint32_t>(bodies[i].size()));
    Put32(&s, offset);
    offset += static_cast<uint32_t>(bodies[i].size());
  }
  // The order must match the loop above, which worked out the offsets.
  for (const std::string& b : bodies) s += b;
  return s;
}

// A 32-bit DIB surface selected into a memory DC; pixels read back as 0xAARRGGBB.
class Surface {
 public:
  Surface(int w, int h, uint32_t argb = 0xFFFFFFFF) : width(w), height(h) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection32(dc, w, h, &bits);
    // The previous bitmap is kept so that the destructor can select it back.
    old = SelectObject(dc, bitmap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Row(y)[x] = argb;
  }
  ~Surface() {
    // A bitmap can't be deleted while selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // A copy would delete the same bitmap and DC a second time.
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  // The DIB is stored bottom-up, so y = 0 in a surface 20 high is stored row 19. Neither this nor
  // At checks its coordinates.
  uint32_t* Row(int y) const { return static_cast<uint32_t*>(bits) + static_cast<size_t>(height - 1 - y) * width; }
  uint32_t At(int x, int y) const { return Row(y)[x]; }
  int width, height;
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
};

// A window procedure that paints the whole client area in SolidWindowColor.
inline COLORREF SolidWindowColor = RGB(255, 0, 0);
inline LRESULT CALLBACK SolidWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint validates the update region; without it, WM_PAINT would keep arriving.
    HDC dc = BeginPaint(w, &ps);
    RECT all;
    GetClientRect(w, &all);
    // The brush is made anew for each paint, so a changed SolidWindowColor shows at the next
    // repaint.
    HBRUSH brush = CreateSolidBrush(SolidWindowColor);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

}  // namespace painttest
