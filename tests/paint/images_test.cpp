// Skin images: the four file kinds, references with crop areas and words, the image cache, and
// files whose headers do not fit their data.
#include <gtest/gtest.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "paint/drawing.h"
#include "paint/skinimages.h"
#include "paintutil.h"

using painttest::Picture;

namespace {

// The pixel x, y (from the top) of a 32-bit image as 0xAARRGGBB, or 0 when unreadable.
uint32_t PixelAt(HANDLE image, int x, int y) {
  // Coordinates past the right or bottom edge give 0, the same value as a fully transparent pixel.
  DIBSECTION s{};
  if (!IsDIB32(image, &s) || x >= s.dsBm.bmWidth || y >= s.dsBm.bmHeight) return 0;
  // A positive height means the bottom row comes first in memory: with 16 rows, y = 3 is row 12. A
  // negative height means top-down, and y is used as it is.
  const int row = s.dsBmih.biHeight > 0 ? s.dsBm.bmHeight - 1 - y : y;
  // Rows of 32-bit pixels need no padding, so the width serves as the row step.
  return static_cast<const uint32_t*>(s.dsBm.bmBits)[row * s.dsBm.bmWidth + x];
}

// Global because Capture is a plain function and has no other place to leave its lines.
std::vector<std::string> g_log;
void Capture(const char* line) {
  g_log.emplace_back(line);
}

// Gives each test an empty folder cache and an empty log, with the program's log lines copied into
// g_log while it runs.
class Images : public painttest::Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    // An image cached by an earlier test would otherwise be served without reading the file.
    SKINImageCacheClear();
    g_log.clear();
    LogSetMirror(Capture);
  }
  void TearDown() override {
    // Removed first, so that the clean-up below adds no lines.
    LogSetMirror(nullptr);
    SKINImageCacheClear();
    Folder::TearDown();
  }
  // The image object is expected even when loading fails; callers tell failure by its null handle.
  ZELBitmapPtr Load(const std::string& reference, int size = 0) {
    ZELBitmapPtr out;
    SKINLoadImage(reference.c_str(), &out, size, nullptr, nullptr);
    EXPECT_TRUE(out.IsSet());
    return out;
  }
  bool Logged(const std::string& part) const {
    for (const std::string& line : g_log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(Images, PngKindsArePremultipliedBgra) {
  Picture picture(4, 2, 0xFF000000);
  picture.Set(0, 0, 0x80C86432);  // alpha 128, red 200, green 100, blue 50
  picture.Set(1, 0, 0xFF102030);
  Write(Host("rgba.png"), painttest::Png(picture, 4));
  Write(Host("rgb.PNG"), painttest::Png(picture, 3));
  Write(Host("grey.png"), painttest::Png(picture, 1));
  Write(Host("greya.png"), painttest::Png(picture, 2));
  const ZELBitmapPtr rgba = Load(Sys("rgba.png"));
  ASSERT_TRUE(rgba->handle);
  EXPECT_EQ(4, rgba->width);
  EXPECT_TRUE(rgba->premultiplied);
  EXPECT_TRUE(rgba->partialTransparency);
  // Rounded down to 100, 50 and 25, which are 0x64, 0x32 and 0x19; the alpha stays 0x80.
  EXPECT_EQ(0x80643219u, PixelAt(rgba->handle, 0, 0));  // 200, 100, 50 times 128 / 255
  EXPECT_EQ(0xFF102030u, PixelAt(rgba->handle, 1, 0));
  const ZELBitmapPtr rgb = Load(Sys("rgb.PNG"));  // the extension in any case
  ASSERT_TRUE(rgb->handle);
  EXPECT_FALSE(rgb->partialTransparency);
  // Three channels have no room for the alpha of 128, so the colours stay at full strength and the
  // pixel is opaque.
  EXPECT_EQ(0xFFC86432u, PixelAt(rgb->handle, 0, 0));
  // Grey pictures become grey colour pixels: grey from the red byte (200), alpha 255 or its own.
  EXPECT_EQ(0xFFC8C8C8u, PixelAt(Load(Sys("grey.png"))->handle, 0, 0));
  // Grey 200 times 128 / 255 is 100, or 0x64, in all three colours.
  EXPECT_EQ(0x80646464u, PixelAt(Load(Sys("greya.png"))->handle, 0, 0));
}

TEST_F(Images, BmpIcoAndCur) {
  Picture picture(3, 2, 0xFF112233);
  picture.Set(2, 1, 0xFFAABBCC);
  Write(Host("info.bmp"), painttest::Bmp(picture));
  Write(Host("core.bmp"), painttest::Bmp(picture, true));
  for (const char* name : {"info.bmp", "core.bmp"}) {
    const ZELBitmapPtr bmp = Load(Sys(name));
    ASSERT_TRUE(bmp->handle) << name;
    EXPECT_EQ(3, bmp->width);
    EXPECT_EQ(2, bmp->height);
    EXPECT_FALSE(bmp->premultiplied);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp->handle);
    // The marked pixel is in the bottom right corner, so a picture loaded upside down or mirrored
    // fails here.
    EXPECT_EQ(RGB(0xAA, 0xBB, 0xCC), GetPixel(dc, 2, 1)) << name;
    EXPECT_EQ(RGB(0x11, 0x22, 0x33), GetPixel(dc, 0, 0)) << name;
    // GDI does not delete a bitmap that is still selected into a DC, so it is taken out before
    // anything is released.
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  Write(Host("two.ico"), painttest::IconFile({{16, 0xFF0000FF}, {32, 0xFFFF0000}}));
  // GetIconInfo makes new bitmaps that the caller has to delete. An icon without a colour bitmap
  // is measured by its mask, and -1 stands for no icon.
  auto iconWidth = [](HANDLE icon) {
    ICONINFO info{};
    if (!GetIconInfo(static_cast<HICON>(icon), &info)) return -1;
    BITMAP b{};
    GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof b, &b);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return static_cast<int>(b.bmWidth);
  };
  EXPECT_EQ(32, iconWidth(Load(Sys("two.ico"), 32)->handle));
  EXPECT_EQ(16, iconWidth(Load(Sys("two.ico"), 16)->handle));
  EXPECT_FALSE(Load(Sys("two.ico"), 24)->handle) << "no entry of that size";
  Write(Host("pointer.cur"), painttest::IconFile({{32, 0xFF00FF00}}, 2));
  EXPECT_EQ(32, iconWidth(Load(Sys("pointer.cur"))->handle));
}

TEST_F(Images, ReferencesCropAndAnimate) {
  Picture picture(40, 20, 0xFF0000FF);
  picture.Fill(0, 0, 16, 16, 0xFFFF0000);
  // The green pixel is the last one inside the 16 by 16 crop, so an area that is shifted or one
  // pixel short misses it.
  picture.Set(15, 15, 0xFF00FF00);
  Write(Host("strip.png"), painttest::Png(picture));
  const ZELBitmapPtr crop = Load(Sys("strip.png") + ",0,0,16,16 center");
  ASSERT_TRUE(crop->handle);
  EXPECT_EQ(16, crop->width);
  EXPECT_EQ(16, crop->height);
  EXPECT_EQ(SKINIMAGE_CENTER, crop->referenceFlags);
  EXPECT_EQ(0xFF00FF00u, PixelAt(crop->handle, 15, 15));
  EXPECT_TRUE(crop->premultiplied);

  ZELBitmapPtr out;
  ZELMOTION* motion = nullptr;
  // The words choose the animation and its direction; the first three numbers come back as frame
  // width, frame height and frames per second.
  SKINLoadImage((Sys("strip.png") + ", motion inverseplay,32,32,10,0").c_str(), &out, 0, nullptr, &motion);
  ASSERT_TRUE(motion);
  EXPECT_EQ(32, motion->frameWidth);
  EXPECT_EQ(32, motion->frameHeight);
  EXPECT_EQ(10.0, motion->framesPerSecond);
  EXPECT_EQ(0, motion->currentFrame);
  EXPECT_EQ(1, motion->inversePlay);
  EXPECT_EQ(out.get(), motion->bitmap.get()) << "the motion shares the image";
  // The motion comes back as a raw pointer and is released by hand; the image itself is held by
  // out as well.
  ZELMotionRelease(motion);

  EXPECT_FALSE(Load(Sys("missing.gif"))->handle);
  EXPECT_TRUE(Logged("SKINLoadImage: Unable to load \"" + Sys("missing.gif") + "\", Size: 0"));
  // This file exists, so the failure is down to its kind and not to a missing file.
  Write(Host("real.gif"), "GIF89a");
  EXPECT_FALSE(Load(Sys("real.gif"))->handle) << "GIF is not a skin image kind";
  EXPECT_FALSE(Load("")->handle);
}

TEST_F(Images, TheCacheReadsAFileOnceAndHandsOutCopies) {
  Write(Host("cached.png"), painttest::Png(Picture(8, 8, 0xFF123456)));
  // The counter runs on through the process, so only differences from this value count.
  const LONG before = SKINImageFileReads();
  const ZELBitmapPtr first = Load(Sys("cached.png"));
  const ZELBitmapPtr second = Load(Sys("cached.png"));
  EXPECT_EQ(before + 1, SKINImageFileReads());
  ASSERT_TRUE(first->handle && second->handle);
  EXPECT_NE(first->handle, second->handle);
  EXPECT_EQ(PixelAt(first->handle, 3, 3), PixelAt(second->handle, 3, 3));
  EXPECT_TRUE(second->premultiplied);
  // Entries older than their lifetime go.
  EXPECT_EQ(0, SKINImageCacheExpire(GetTickCount()));
  // The clock is passed in, so the lifetime is tested without waiting; the result is the number of
  // entries dropped.
  EXPECT_EQ(1, SKINImageCacheExpire(GetTickCount() + 30000));
  Load(Sys("cached.png"));
  EXPECT_EQ(before + 2, SKINImageFileReads());
}

// Headers that lie about their sizes, and files cut short, give empty images.
TEST_F(Images, BrokenFilesGiveEmptyImages) {
  const std::string png = painttest::Png(Picture(16, 16, 0xFF00FF00));
  const std::string bmp = painttest::Bmp(Picture(16, 16, 0xFF00FF00));
  const std::string ico = painttest::IconFile({{32, 0xFFFF0000}});
  std::string bigBmp = bmp;
  // A BMP has a 14-byte file header; in the header after it, the width is at offset 18, the height
  // at 22, the bit depth at 28 and the number of colours at 46, low byte first.
  bigBmp[19] = '\x40';  // width 16 -> 0x4010 pixels, rows beyond the file
  std::string hugeBmp = bmp;
  hugeBmp[25] = '\x7F';  // a height of about 2^31
  std::string colours = bmp;
  colours[28] = 8;  // 8 bits with a table the file does not hold
  colours[46] = '\xFF';
  std::string farIcon = ico;
  // An icon file has a 6-byte header and 16-byte entries. In the first entry the byte count is at
  // offset 14 and the image offset at 18, so bytes 17 and 21 are their highest bytes. With one
  // entry, the image starts at 22.
  farIcon[21] = '\x7F';  // the image offset past the end
  std::string longIcon = ico;
  longIcon[14 + 3] = '\x10';  // bytes in resource beyond the file
  std::string tallIcon = ico;
  tallIcon[22 + 8 + 1] = '\x10';  // the image header's height far beyond its bytes
  std::string manyIcons = ico;
  manyIcons[4] = manyIcons[5] = '\xFF';  // 65535 entries in a one-entry directory
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut.png", png.substr(0, png.size() / 2)},
      {"header.png", png.substr(0, 20)},
      {"cut.bmp", bmp.substr(0, bmp.size() - 10)},
      {"header.bmp", bmp.substr(0, 20)},
      {"wide.bmp", bigBmp},
      {"tall.bmp", hugeBmp},
      {"colours.bmp", colours},
      {"far.ico", farIcon},
      {"long.ico", longIcon},
      {"tall.ico", tallIcon},
      {"many.ico", manyIcons},
      {"cut.ico", ico.substr(0, 30)},
      {"tiny.cur", std::string("\0\0\2\0", 4)},
  };
  for (const auto& c : cases) {
    Write(Host(c.name), c.bytes);
    // Names ending in "o" are the icons. They are asked for at 32, the size they claim to hold, so
    // the damage makes them fail and not a size without an entry.
    EXPECT_FALSE(Load(Sys(c.name), c.name[std::string(c.name).size() - 1] == 'o' ? 32 : 0)->handle) << c.name;
  }
}

}  // namespace

namespace {

TEST(Captures, AWindowIsCapturedAsPaintedAndEscapeEndsAScreenShot) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = painttest::SolidWindowProc;
  wc.lpszClassName = "PaintCaptureWindow";
  RegisterClassA(&wc);
  HWND window =
      CreateWindowExA(0, "PaintCaptureWindow", "", WS_POPUP, 10, 10, 40, 30, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  ShowWindow(window, SW_SHOW);
  // Sends the paint message at once, so the window has its colour before it is captured.
  UpdateWindow(window);
  HBITMAP captured = CaptureWindowBitmap(window);
  ASSERT_TRUE(captured);
  BITMAP b{};
  GetObjectA(captured, sizeof b, &b);
  EXPECT_EQ(40, b.bmWidth);
  EXPECT_EQ(30, b.bmHeight);
  // The middle of the 40 by 30 window.
  EXPECT_EQ(0xFFFF0000u, PixelAt(captured, 20, 15));
  DeleteObject(captured);
  DestroyWindow(window);

  // Escape before the button went down: no picture.
  PostThreadMessageA(GetCurrentThreadId(), WM_KEYDOWN, VK_ESCAPE, 0);
  // The key is already in this thread's queue when the call starts, so the test does not wait for
  // a user.
  EXPECT_EQ(nullptr, SKINTakeScreenShot());
}

}  // namespace
