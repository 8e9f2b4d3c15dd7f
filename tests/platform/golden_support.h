// Pictures of windows against stored ones (tests/platform/golden/) within a tolerance: text and
// smoothed edges may move by a shade between font renderers; the picture may not.
// ZELCC_UPDATE_GOLDEN=1 stores the pictures anew.
#pragma once

#include <gtest/gtest.h>
#include <platform/gdiplus.h>
#include <platform/surface.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_tree.h"

namespace golden_test {

// Saves the window's client area and compares it with the stored picture `name`: on average at most
// 1.5 levels apart per pixel, and at most `farPixels` pixels more than 64 levels apart.
inline void ExpectWindowPicture(HWND w, const char* name, int farPixels) {
  using namespace Gdiplus;
  char saved[] = "/tmp/zelcc-golden-XXXXXX";
  close(mkstemp(saved));
  ASSERT_TRUE(ZelccSaveWindowImage(w, saved));
  const std::string golden = test_tree::Source(ZELCC_PLATFORM_TESTS_DIR) + "/golden/" + name;
  if (std::getenv("ZELCC_UPDATE_GOLDEN")) {
    std::filesystem::copy_file(saved, golden, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(golden, std::filesystem::perms(0644));
    std::remove(saved);
    GTEST_SKIP() << "stored " << golden;
  }
  Bitmap ours(std::u16string(saved, saved + std::string(saved).size()).c_str());
  Bitmap expected(std::u16string(golden.begin(), golden.end()).c_str());
  std::remove(saved);
  ASSERT_EQ(ours.GetLastStatus(), Ok);
  ASSERT_EQ(expected.GetLastStatus(), Ok) << golden;
  ASSERT_EQ(ours.GetWidth(), expected.GetWidth());
  ASSERT_EQ(ours.GetHeight(), expected.GetHeight());
  double total = 0;
  int far = 0;
  for (UINT y = 0; y < ours.GetHeight(); ++y) {
    for (UINT x = 0; x < ours.GetWidth(); ++x) {
      Color a, b;
      ours.GetPixel(static_cast<INT>(x), static_cast<INT>(y), &a);
      expected.GetPixel(static_cast<INT>(x), static_cast<INT>(y), &b);
      const int d =
          std::max({std::abs(a.GetR() - b.GetR()), std::abs(a.GetG() - b.GetG()), std::abs(a.GetB() - b.GetB())});
      total += d;
      far += d > 64 ? 1 : 0;
    }
  }
  EXPECT_LE(total / (ours.GetWidth() * ours.GetHeight()), 1.5) << name;
  EXPECT_LE(far, farPixels) << name;
}

}  // namespace golden_test
