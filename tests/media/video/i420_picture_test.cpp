// Pictures and planes: geometry checks, packing without stride padding, the packed-size table,
// copy and swap semantics, file dumps and the scaler.
#include "media/video/i420_picture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "video_test_util.h"

using namespace dederi;

// These tests pin down how a picture's geometry relates to its memory: strides may exceed the
// widths, chroma sizes round up, and padding stays out of packed output. Small pictures with
// hand-computed sizes and pixel values make each rule checkable byte by byte. The scaler test
// depends on call order, since Resize() works only after a successful Configure() and only for the
// source size given there.
TEST(I420PictureTest, PackedPictureSizeTable) {
  struct Case {
    // Odd sizes round the chroma planes up: 5x3 gives 15 + 2 * (3 * 2) = 27 and 177x145 gives
    // 25665 + 2 * (89 * 73) = 38659. For 4x2, the sizes 16, 24 and 32 are 2, 3 and 4 bytes per
    // pixel. Unsupported types answer -1.
    int type, width, height, size;
  } cases[] = {
      {1, 5, 3, 27},  {2, 5, 3, 27},  {10, 4, 4, 24}, {13, 176, 144, 38016}, {14, 177, 145, 38659}, {3, 4, 2, 24},
      {5, 4, 2, 32},  {15, 4, 2, 32}, {6, 4, 2, 16},  {7, 4, 2, 16},         {8, 4, 2, 16},         {9, 4, 2, 16},
      {11, 4, 2, 16}, {0, 4, 2, -1},  {4, 4, 2, -1},  {12, 4, 2, -1},        {16, 4, 2, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PackedPictureSize(c.type, c.width, c.height), c.size) << c.type;
}

TEST(I420PictureTest, AllocateChecksStridesAndSizesPlanes) {
  I420Picture p;
  EXPECT_EQ(p.AllocatePicture(5, 3, 5, 2, 3), -1);  // U stride below half width
  EXPECT_EQ(p.AllocatePicture(0, 3, 5, 3, 3), -1);
  EXPECT_EQ(p.AllocatePicture(5, 3, 4, 3, 3), -1);
  // Plane sizes follow the strides, not the widths: Y takes 8 * 3 = 24 bytes, and each chroma
  // plane 4 * 2 = 8, as three rows need two chroma rows.
  ASSERT_EQ(p.AllocatePicture(5, 3, 8, 4, 4), 0);
  EXPECT_EQ(p.PlaneSize(kYPlane), 24);
  EXPECT_EQ(p.PlaneSize(kUPlane), 8);
  EXPECT_EQ(p.PlaneSize(kVPlane), 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p.PlaneData(kYPlane)) % 64, 0u);
  EXPECT_EQ(p.PlaneData(static_cast<PlaneType>(3)), nullptr);
  EXPECT_EQ(p.PlaneStride(static_cast<PlaneType>(3)), -1);

  // The stride bounds the width, and a refused value leaves the old one in place.
  EXPECT_EQ(p.SetWidth(10), -1);  // Y stride 8
  EXPECT_EQ(p.Width(), 5);
  EXPECT_EQ(p.SetWidth(8), 0);
  EXPECT_EQ(p.SetHeight(7), 0);
  EXPECT_EQ(p.PlaneSize(kYPlane), 24);  // planes are not touched
  p.MarkEmpty();
  EXPECT_TRUE(p.IsEmpty());
}

TEST(I420PictureTest, PackDropsPaddingAndWritesTheSameRows) {
  I420Picture p;
  ASSERT_EQ(p.AllocatePicture(5, 3, 8, 4, 4), 0);
  // Every byte, padding included, gets a value of its own, so a padding byte that slipped into the
  // output would show. Row 0 of Y packs as 0 to 4, and row 1 then starts at 8.
  for (int i = 0; i < 24; ++i) p.PlaneData(kYPlane)[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 8; ++i) p.PlaneData(kUPlane)[i] = static_cast<uint8_t>(100 + i);
  for (int i = 0; i < 8; ++i) p.PlaneData(kVPlane)[i] = static_cast<uint8_t>(200 + i);
  std::vector<uint8_t> packed(27);
  ASSERT_EQ(PackPicture(p, 26, packed.data()), -1);
  ASSERT_EQ(PackPicture(p, 27, packed.data()), 27);
  const std::vector<uint8_t> expected = {0,  1,   2,   3,   4,   8,   9,   10,  11,  12,  16,  17,  18, 19,
                                         20, 100, 101, 102, 104, 105, 106, 200, 201, 202, 204, 205, 206};
  EXPECT_EQ(packed, expected);

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(WritePictureToFile(p, file), 0);
  std::rewind(file);
  // The read buffer is larger than the picture so that surplus bytes in the file would raise the
  // count above 27.
  std::vector<uint8_t> written(40);
  EXPECT_EQ(std::fread(written.data(), 1, written.size(), file), 27u);
  written.resize(27);
  EXPECT_EQ(written, expected);
  std::fclose(file);
  EXPECT_EQ(WritePictureToFile(p, nullptr), -1);

  I420Picture empty;
  EXPECT_EQ(PackPicture(empty, 100, packed.data()), -1);
}

TEST(I420PictureTest, CopyCopiesPixelsAndSwapExchangesBuffers) {
  I420Picture a, b;
  video_test::MakePicture(a, 64, 48, 3, 16);
  ASSERT_EQ(b.CopyPicture(a), 0);
  EXPECT_NE(b.PlaneData(kYPlane), a.PlaneData(kYPlane));
  EXPECT_EQ(b.Timestamp(), a.Timestamp());
  EXPECT_EQ(b.RenderTimeMs(), a.RenderTimeMs());
  // The source was made with 16 bytes of padding, 64 + 16 = 80, and the copy keeps that stride.
  EXPECT_EQ(b.PlaneStride(kYPlane), 80);
  EXPECT_EQ(video_test::LumaPsnr(a, b), 99.0);

  I420Picture c;
  // The address is taken before the swap, because afterwards a holds the empty state of c.
  const uint8_t* bufferA = a.PlaneData(kYPlane);
  c.SwapPicture(a);
  EXPECT_EQ(c.PlaneData(kYPlane), bufferA);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(c.Width(), 64);
}

TEST(I420PictureTest, ScalerNeedsConfigurationAndScales) {
  PictureScaler scaler;
  I420Picture src, dst;
  video_test::MakePicture(src, 64, 48, 0);
  // An unconfigured scaler answers -2, distinct from the -1 for bad arguments or pictures.
  EXPECT_EQ(scaler.Resize(src, dst), -2);
  EXPECT_EQ(scaler.Configure(64, 48, 32, 24, 1, 2, 2), -1);  // types differ
  EXPECT_EQ(scaler.Configure(64, 48, 0, 24, 1, 1, 2), -1);
  ASSERT_EQ(scaler.Configure(64, 48, 32, 24, 1, 1, 2), 0);
  I420Picture empty;
  EXPECT_EQ(scaler.Resize(empty, dst), -1);
  ASSERT_EQ(scaler.Resize(src, dst), 0);
  EXPECT_EQ(dst.Width(), 32);
  EXPECT_EQ(dst.Height(), 24);
  EXPECT_EQ(dst.PlaneStride(kUPlane), 16);
  // Half size: each output sample is about the mean of its two source rows (V rises by one per row).
  EXPECT_NEAR(dst.PlaneData(kVPlane)[dst.PlaneStride(kVPlane) * 3],
              src.PlaneData(kVPlane)[src.PlaneStride(kVPlane) * 6], 1);

  I420Picture other;
  video_test::MakePicture(other, 32, 24, 0);
  EXPECT_EQ(scaler.Resize(other, dst), -1);  // not the configured source size
}
