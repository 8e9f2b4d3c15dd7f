// Icons and cursors: icons from resource images (DIB with AND mask, PNG), their drawing with mask
// or alpha, their bitmaps, the system pictures, and LoadImage from .bmp and .ico files.
#include <platform/surface.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/gdi_support.h"

namespace {

using gdi_test::Canvas;

// A 4x4 32-bit icon image: BGRA rows bottom-up, then the AND mask (rows of 4 bytes).
std::vector<BYTE> IconImage(uint32_t color, BYTE alpha, bool firstPixelClear) {
  std::vector<BYTE> out(40 + 4 * 4 * 4 + 4 * 4, 0);
  BITMAPINFOHEADER h{40, 4, 8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(out.data(), &h, sizeof h);
  for (int i = 0; i < 16; ++i) {
    const uint32_t p = (color & 0xFFFFFF) | static_cast<uint32_t>(alpha) << 24;
    std::memcpy(out.data() + 40 + i * 4, &p, 4);
  }
  // Image line 0 is the last row of a bottom-up DIB; bit 7 of a mask byte is the first pixel.
  if (firstPixelClear) out[40 + 64 + 3 * 4] = 0x80;
  return out;
}

std::string TempPath(const char* suffix) {
  char path[] = "/tmp/zelcc-icon-XXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  std::remove(path);
  return std::string(path) + suffix;
}

void WriteBytes(const std::string& path, const std::vector<BYTE>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TEST(GdiIcons, TheAndMaskOrTheAlphaDecidesWhatShows) {
  // Without alpha the mask makes the first pixel transparent.
  std::vector<BYTE> masked = IconImage(0x0000FF, 0, true);
  HICON icon = CreateIconFromResourceEx(masked.data(), static_cast<DWORD>(masked.size()), TRUE, 0x30000, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  Canvas c(8, 8, 0x00FF0000);
  ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(c.Rgb(0, 0), 0xFF0000u);
  EXPECT_EQ(c.Rgb(1, 0), 0x0000FFu);
  EXPECT_EQ(c.Rgb(5, 5), 0xFF0000u);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  EXPECT_TRUE(info.fIcon);
  BITMAP bm{};
  GetObjectA(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(bm.bmHeight, 4);
  GetObjectA(info.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));

  // With alpha, the colour is blended over what is there (and stretched when asked).
  std::vector<BYTE> half = IconImage(0x0000FF, 0x80, false);
  icon = CreateIconFromResourceEx(half.data(), static_cast<DWORD>(half.size()), TRUE, 0x30000, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  Canvas d(8, 8, 0x00FF0000);
  DrawIconEx(d.dc, 0, 0, icon, 8, 8, 0, nullptr, DI_NORMAL);
  EXPECT_NEAR(static_cast<double>(d.Rgb(7, 7) & 0xFF), 128, 2);
  EXPECT_NEAR(static_cast<double>(d.Rgb(7, 7) >> 16), 127, 2);
  DestroyIcon(icon);

  EXPECT_EQ(CreateIconFromResourceEx(half.data(), 20, TRUE, 0x30000, 0, 0, 0), nullptr);  // truncated
}

TEST(GdiIcons, IconsFromPngImagesAndFromBitmaps) {
  // A PNG from a window image.
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hbrBackground = CreateSolidBrush(RGB(0, 128, 255));
  wc.lpszClassName = "IconPngWindow";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "IconPngWindow", "", WS_VISIBLE, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
  gdi_test::Pump();
  const std::string path = TempPath(".png");
  ASSERT_TRUE(ZelccSaveWindowImage(w, path.c_str()));
  DestroyWindow(w);
  std::ifstream in(path, std::ios::binary);
  std::vector<BYTE> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  HICON icon = CreateIconFromResourceEx(png.data(), static_cast<DWORD>(png.size()), TRUE, 0x30000, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  Canvas c(16, 16, 0);
  DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(c.Rgb(8, 8), 0x0080FFu);
  DestroyIcon(icon);

  // From bitmaps: the icon keeps copies, the caller's bitmaps stay its own.
  Canvas color(2, 2, 0x00112233);
  HBITMAP mask = CreateBitmap(2, 2, 1, 1, nullptr);
  ICONINFO ii{FALSE, 1, 1, mask, color.bitmap};
  HCURSOR cursor = CreateIconIndirect(&ii);
  ASSERT_NE(cursor, nullptr);
  DeleteObject(mask);
  ICONINFO back{};
  ASSERT_TRUE(GetIconInfo(cursor, &back));
  EXPECT_FALSE(back.fIcon);
  EXPECT_EQ(back.xHotspot, 1u);
  DeleteObject(back.hbmColor);
  DeleteObject(back.hbmMask);
  DestroyCursor(cursor);
}

TEST(GdiIcons, SystemPicturesAreSharedAndModuleResourcesMissing) {
  HICON error = LoadIconA(nullptr, IDI_ERROR);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(LoadIconA(nullptr, IDI_ERROR), error);
  EXPECT_TRUE(DestroyIcon(error));
  ICONINFO info{};
  EXPECT_TRUE(GetIconInfo(error, &info));  // still there
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  for (LPCSTR id : {IDC_ARROW, IDC_IBEAM, IDC_WAIT, IDC_CROSS, IDC_SIZEALL, IDC_HAND, IDC_NO})
    EXPECT_NE(LoadCursorA(nullptr, id), nullptr);
  EXPECT_EQ(LoadIconA(reinterpret_cast<HINSTANCE>(0x400000), "APPICON"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadImageA(reinterpret_cast<HINSTANCE>(0x400000), "LOGO", IMAGE_BITMAP, 0, 0, 0), nullptr);
}

TEST(GdiIcons, LoadImageReadsBitmapAndIconFiles) {
  // A 2x2 24-bit BMP: blue, green / red, white (bottom-up rows of 8 bytes).
  std::vector<BYTE> bmp(70, 0);
  const BYTE file[14] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  const BITMAPINFOHEADER h{40, 2, 2, 1, 24, BI_RGB, 16, 0, 0, 0, 0};
  const BYTE rows[16] = {0, 0, 255, 255, 255, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
  std::memcpy(bmp.data(), file, sizeof file);
  std::memcpy(bmp.data() + 14, &h, sizeof h);
  std::memcpy(bmp.data() + 54, rows, sizeof rows);
  const std::string bmpPath = TempPath(".bmp");
  WriteBytes(bmpPath, bmp);
  HBITMAP b = static_cast<HBITMAP>(LoadImageA(nullptr, bmpPath.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(b, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(255, 0, 0));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(b);
  std::remove(bmpPath.c_str());

  // An .ico file with 4x4 and 8x8 entries: LoadImage takes the entry nearest the asked size.
  std::vector<BYTE> small = IconImage(0x00FF00, 0, false);
  std::vector<BYTE> large(40 + 8 * 8 * 4 + 8 * 4, 0);
  BITMAPINFOHEADER lh{40, 8, 16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(large.data(), &lh, 40);
  // Directory, two 16-byte entries, then the images (built by offsets: no vector inserts).
  const size_t first = 6 + 32, second = first + small.size();
  std::vector<BYTE> ico(second + large.size(), 0);
  const BYTE head[6] = {0, 0, 1, 0, 2, 0};
  std::memcpy(ico.data(), head, sizeof head);
  auto entry = [&](size_t at, BYTE size, size_t bytes, size_t offset) {
    const BYTE e[16] = {size,
                        size,
                        0,
                        0,
                        1,
                        0,
                        32,
                        0,
                        static_cast<BYTE>(bytes),
                        static_cast<BYTE>(bytes >> 8),
                        0,
                        0,
                        static_cast<BYTE>(offset),
                        static_cast<BYTE>(offset >> 8),
                        0,
                        0};
    std::memcpy(ico.data() + at, e, sizeof e);
  };
  entry(6, 4, small.size(), first);
  entry(22, 8, large.size(), second);
  std::memcpy(ico.data() + first, small.data(), small.size());
  std::memcpy(ico.data() + second, large.data(), large.size());
  const std::string icoPath = TempPath(".ico");
  WriteBytes(icoPath, ico);
  for (int want : {4, 8}) {
    HICON icon = static_cast<HICON>(LoadImageA(nullptr, icoPath.c_str(), IMAGE_ICON, want, want, LR_LOADFROMFILE));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    GetIconInfo(icon, &info);
    BITMAP bm{};
    GetObjectA(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, want);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  // A file cut short is refused.
  ico.resize(40);
  WriteBytes(icoPath, ico);
  EXPECT_EQ(LoadImageA(nullptr, icoPath.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
  std::remove(icoPath.c_str());
}

}  // namespace
