// GDI objects, DCs and bitmaps: the object table, selection and deletion, DIB sections in every
// header size and row order, compatible bitmaps, DIB transfers, saved states and origins.
#include <cstring>

#include "platform/gdi_support.h"

namespace {

using gdi_test::Canvas;

// One handle of each kind goes through creation, type query and deletion. None of them is selected
// into the DC, so each delete takes effect at once and the type must read 0 right after it.
TEST(GdiObjects, KindsStockObjectsAndDeletion) {
  HDC dc = CreateCompatibleDC(nullptr);
  const struct {
    HGDIOBJ object;
    DWORD kind;
  } cases[] = {
      {CreatePen(PS_SOLID, 1, 0), OBJ_PEN},
      {CreateSolidBrush(0), OBJ_BRUSH},
      {CreateFontA(-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Arial"), OBJ_FONT},
      {CreateBitmap(4, 4, 1, 32, nullptr), OBJ_BITMAP},
      {CreateRectRgn(0, 0, 1, 1), OBJ_REGION},
      {dc, OBJ_MEMDC},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.object, nullptr);
    EXPECT_EQ(GetObjectType(c.object), c.kind);
    // On 64-bit Windows a handle is as wide as a pointer but has only 32 significant bits, so code
    // may keep it in 32 bits.
    EXPECT_LE(reinterpret_cast<UINT_PTR>(c.object), 0xFFFFFFFFu);  // 32-bit handle values
  }
  for (const auto& c : cases) {
    if (c.kind != OBJ_MEMDC)
      EXPECT_TRUE(DeleteObject(c.object));
    else
      EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(GetObjectType(c.object), 0u);
  }
  // Stock objects are never freed.
  HGDIOBJ white = GetStockObject(WHITE_BRUSH);
  // Deleting a stock object reports success but has no effect, so the type query below still finds
  // a brush.
  EXPECT_TRUE(DeleteObject(white));
  EXPECT_EQ(GetObjectType(white), static_cast<DWORD>(OBJ_BRUSH));
  EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(0x1234)), 0u);
}

// DeleteObject on a selected brush returns TRUE but only marks it: the handle must keep working
// until SelectObject puts the previous brush back, and that call frees it.
TEST(GdiObjects, ASelectedObjectGoesWhenItIsDeselected) {
  Canvas c(4, 4);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ previous = SelectObject(c.dc, red);
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_EQ(GetObjectType(red), static_cast<DWORD>(OBJ_BRUSH));  // still in use
  RECT r{0, 0, 2, 2};
  // PATCOPY paints with the selected brush, so a red pixel shows the deleted brush still has its
  // colour. Rgb gives 0xRRGGBB, while the RGB macro puts red in the low byte.
  EXPECT_TRUE(PatBlt(c.dc, 0, 0, 2, 2, PATCOPY));
  EXPECT_EQ(c.Rgb(1, 1), 0xFF0000u);
  SelectObject(c.dc, previous);
  EXPECT_EQ(GetObjectType(red), 0u);
  (void)r;
}

TEST(GdiObjects, ABitmapIsSelectedIntoOneDcAtATime) {
  Canvas c(4, 4);
  HDC other = CreateCompatibleDC(nullptr);
  // This is a memory DC and could hold a bitmap; it refuses because the canvas's DC already has
  // this one selected. A null return means the selection failed.
  EXPECT_EQ(SelectObject(other, c.bitmap), nullptr);
  DeleteDC(other);
  HWND none = nullptr;
  HDC screen = GetDC(none);
  EXPECT_EQ(SelectObject(screen, c.bitmap), nullptr);  // window and screen DCs take no bitmap
  ReleaseDC(none, screen);
}

TEST(GdiBitmaps, DibSectionBitsAreTheDrawingsPixels) {
  // Header sizes 40 and 44 (the decoders' size), rows bottom-up and top-down.
  for (WORD headerSize : {WORD{40}, WORD{44}}) {
    for (bool bottomUp : {true, false}) {
      SCOPED_TRACE(std::to_string(headerSize) + (bottomUp ? " bottom-up" : " top-down"));
      Canvas c(8, 6, 0, bottomUp, headerSize);
      ASSERT_NE(c.bitmap, nullptr);
      // Through the pointer, then GetPixel.
      c.At(2, 1) = 0x00123456;
      EXPECT_EQ(GetPixel(c.dc, 2, 1), RGB(0x12, 0x34, 0x56));
      // The reverse; the first memory row is the bottom line of a bottom-up DIB.
      SetPixel(c.dc, 7, 5, RGB(1, 2, 3));
      EXPECT_EQ(c.bits[bottomUp ? 7 : 5 * 8 + 7] & 0xFFFFFF, 0x010203u);
      DIBSECTION ds{};
      // The size passed in picks the structure: a full DIBSECTION here, only its leading BITMAP
      // below. The return value is the number of bytes filled in.
      ASSERT_EQ(GetObjectA(c.bitmap, sizeof ds, &ds), static_cast<int>(sizeof ds));
      EXPECT_EQ(ds.dsBm.bmBits, c.bits);
      EXPECT_EQ(ds.dsBm.bmWidthBytes, 32);
      EXPECT_EQ(ds.dsBm.bmHeight, 6);
      // bmHeight is positive for both row orders; only the sign of biHeight still tells them
      // apart.
      EXPECT_EQ(ds.dsBmih.biHeight, bottomUp ? 6 : -6);
      BITMAP bm{};
      EXPECT_EQ(GetObjectA(c.bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
      EXPECT_EQ(bm.bmBitsPixel, 32);
    }
  }
}

TEST(GdiBitmaps, HeaderSizesAndDepthsOfDibSections) {
  struct Case {
    DWORD headerSize;
    WORD bits;
    DWORD compression;
    bool ok;
  };
  const Case cases[] = {{40, 1, BI_RGB, true},   {40, 4, BI_RGB, true},        {40, 8, BI_RGB, true},
                        {40, 16, BI_RGB, true},  {40, 24, BI_RGB, true},       {108, 32, BI_RGB, true},
                        {124, 32, BI_RGB, true}, {40, 16, BI_BITFIELDS, true}, {40, 8, BI_RLE8, false},
                        {12, 24, BI_RGB, false}, {40, 7, BI_RGB, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.headerSize) + "/" + std::to_string(c.bits));
    // The zeroed buffer has room for the largest header, 256 colours and three masks, so a colour
    // table or masks read after any of these headers stay inside it.
    std::vector<BYTE> info(sizeof(BITMAPV5HEADER) + 256 * 4 + 12, 0);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    *h = {c.headerSize, 5, 3, 1, c.bits, c.compression, 0, 0, 0, 0, 0};
    // With BI_BITFIELDS the three masks follow the 40-byte header directly. These give 5 bits of
    // red, 6 of green and 5 of blue.
    if (c.compression == BI_BITFIELDS) {
      const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
      std::memcpy(info.data() + 40, masks, sizeof masks);
    }
    void* bits = nullptr;
    HBITMAP b =
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_EQ(b != nullptr, c.ok);
    if (b) {
      EXPECT_NE(bits, nullptr);
      DeleteObject(b);
    }
  }
}

TEST(GdiBitmaps, EightBitDibsTakeTheNearestTableColour) {
  // The colour table must follow the header without a gap. RGBQUAD stores blue first, so entry 1,
  // {0, 0, 255, 0}, is red.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[4];
  } info{{40, 4, 4, 1, 8, BI_RGB, 0, 0, 0, 4, 0}, {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 255, 255, 0}}};
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(b, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  // SetPixel returns the colour it really stored: (250, 10, 10) is nearest to entry 1, so pure red
  // comes back and the byte in memory is the index 1.
  EXPECT_EQ(SetPixel(dc, 0, 0, RGB(250, 10, 10)), RGB(255, 0, 0));
  EXPECT_EQ(static_cast<BYTE*>(bits)[3 * 4], 1);  // bottom-up: image line 0 is the last row
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(b);
}

TEST(GdiBitmaps, CompatibleBitmapsFollowTheirDc) {
  HDC memory = CreateCompatibleDC(nullptr);
  // The new bitmap copies the format of the bitmap selected in the DC, and a fresh memory DC holds
  // a monochrome one.
  HBITMAP mono = CreateCompatibleBitmap(memory, 10, 10);
  BITMAP bm{};
  GetObjectA(mono, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);  // the memory DC still holds its default bitmap
  // Rows of a device-dependent bitmap are padded to 16 bits: 10 pixels of 1 bit take 2 bytes,
  // where a DIB row would take 4.
  EXPECT_EQ(bm.bmWidthBytes, 2);
  EXPECT_EQ(bm.bmBits, nullptr);
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateCompatibleBitmap(screen, 10, 10);
  GetObjectA(color, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  EXPECT_EQ(bm.bmBits, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(memory, LOGPIXELSX), 96);
  ReleaseDC(nullptr, screen);
  DeleteObject(mono);
  DeleteObject(color);
  DeleteDC(memory);
}

TEST(GdiBitmaps, DibTransfersConvertAndCountScanLinesFromTheBottom) {
  HDC screen = GetDC(nullptr);
  HBITMAP ddb = CreateCompatibleBitmap(screen, 3, 2);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, ddb);
  SetPixel(dc, 0, 0, RGB(10, 20, 30));  // top-left
  SetPixel(dc, 2, 1, RGB(40, 50, 60));  // bottom-right
  // GetDIBits and SetDIBits require that the bitmap is not selected into a DC, so it is taken out
  // before the transfers and selected again only to read pixels.
  SelectObject(dc, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  // With no buffer and a bit count of 0, the call only fills in the header.
  ASSERT_TRUE(GetDIBits(dc, ddb, 0, 0, nullptr, &info, DIB_RGB_COLORS));
  EXPECT_EQ(info.bmiHeader.biWidth, 3);
  EXPECT_EQ(info.bmiHeader.biHeight, 2);
  EXPECT_EQ(info.bmiHeader.biBitCount, 32);
  // Read as 24 bits, bottom-up: rows of 12 bytes, the bottom line first.
  info.bmiHeader = {40, 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // Three pixels of 3 bytes make 9, padded to 12 for each of the two rows.
  BYTE rows[24] = {0};
  ASSERT_EQ(GetDIBits(dc, ddb, 0, 2, rows, &info, DIB_RGB_COLORS), 2);
  EXPECT_EQ(rows[6], 60);  // bottom line, third pixel: blue, green, red
  EXPECT_EQ(rows[8], 40);
  EXPECT_EQ(rows[12], 30);
  // And back, changed, into the top line only (scan line 1 of a bottom-up DIB).
  rows[12] = 99;
  // The source pointer addresses the first line being written, not the start of the image. Only
  // the blue byte changed, from 30 to 99, and the bottom line must stay as it was.
  ASSERT_EQ(SetDIBits(dc, ddb, 1, 1, rows + 12, &info, DIB_RGB_COLORS), 1);
  SelectObject(dc, ddb);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(10, 20, 99));
  EXPECT_EQ(GetPixel(dc, 2, 1), RGB(40, 50, 60));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(ddb);
  ReleaseDC(nullptr, screen);
}

TEST(GdiDc, SavedStatesAndOrigins) {
  Canvas c(16, 16);
  SetTextColor(c.dc, RGB(1, 2, 3));
  SetViewportOrgEx(c.dc, 4, 5, nullptr);
  const int depth = SaveDC(c.dc);
  EXPECT_EQ(depth, 1);
  SetTextColor(c.dc, RGB(9, 9, 9));
  SetWindowOrgEx(c.dc, 1, 1, nullptr);
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  SaveDC(c.dc);
  // A negative argument counts back from the newest save: -2 goes to the first of the two states
  // and drops both, which is why the later RestoreDC(1) has nothing to find.
  EXPECT_TRUE(RestoreDC(c.dc, -2));
  EXPECT_EQ(GetTextColor(c.dc), RGB(1, 2, 3));
  POINT origin;
  GetWindowOrgEx(c.dc, &origin);
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(GetCurrentObject(c.dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_FALSE(RestoreDC(c.dc, 1));  // nothing left to restore
  // Logical (0, 0) is device (4, 5).
  RECT r{0, 0, 1, 1};
  FillRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(c.Rgb(4, 5), 0u);
  POINT p{0, 0};
  LPtoDP(c.dc, &p, 1);
  EXPECT_EQ(p.x, 4);
  EXPECT_EQ(p.y, 5);
  // SetMapMode returns 0 on failure, and the error code tells the caller that this mode is not
  // available.
  EXPECT_EQ(SetMapMode(c.dc, MM_ANISOTROPIC), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

}  // namespace
