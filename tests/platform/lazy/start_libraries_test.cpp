// A program linked with the platform starts without the libraries of drawing and text, the
// registry store, X11 and the echo canceller: each is mapped by its first use.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../gdi_support.h"
#include "own_process.h"

namespace {

bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/" + library) != std::string::npos) return true;
  }
  return false;
}

TEST(StartLibraries, NoneIsMappedUntilTheProgramDrawsText) {
#if defined(ZELCC_LIBRARIES_LINKED)
  GTEST_SKIP() << "this build links the optional libraries at start (ZELCC_LAZY_LIBRARIES is off)";
#endif
  if (!lazytest::InAProcessOfItsOwn()) return;
  for (const char* library : {"libcairo.so", "libpango-1.0.so", "libpangocairo-1.0.so", "libfontconfig.so",
                              "libfreetype.so", "libpng16.so", "libglib-2.0.so", "libsqlite3.so", "libX11.so",
                              "libspeexdsp.so", "libSDL2", "libasound.so"}) {
    EXPECT_FALSE(Mapped(library)) << library << " is mapped at start";
  }
  gdi_test::Canvas canvas(40, 20);
  ASSERT_TRUE(TextOutA(canvas.dc, 2, 2, "Text", 4));
  EXPECT_NE(canvas.Bounds().right, -1) << "the text drew nothing";
  EXPECT_TRUE(Mapped("libfreetype.so"));
  EXPECT_TRUE(Mapped("libcairo.so"));
}

}  // namespace
