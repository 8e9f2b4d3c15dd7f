// Saving images in the format their extension names, checked by an independent reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "paint/colorsext.h"
#include "paintutil.h"

namespace {

// Returns the format name that identify prints, or an empty text when the program cannot be
// started or prints nothing, as for a file that was not written. Error messages are discarded so
// that they do not mix with the result.
std::string Identify(const std::string& path) {
  FILE* pipe = popen(("identify -format %m '" + path + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return "";
  char buffer[64] = "";
  const size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
  pclose(pipe);
  return std::string(buffer, n);
}

class Save : public painttest::Folder {};

TEST_F(Save, TheLastExtensionChoosesTheFormat) {
  if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "identify (imagemagick) is missing";
  Gdiplus::Bitmap image(8, 8);
  struct {
    const char* name;
    BOOL saved;
    const char* format;
  } cases[] = {
      {"a.JPG", TRUE, "JPEG"}, {"b.jpeg", FALSE, ""},      {"c.tar.png", TRUE, "PNG"},
      {"d.bmp", TRUE, "BMP"},  {"noextension", FALSE, ""},
  };
  // An upper-case JPG is accepted and jpeg is not. For a refused name the empty format also shows
  // that no readable image was left behind.
  for (const auto& c : cases) {
    EXPECT_EQ(c.saved, SaveImageByExtension(Sys(c.name).c_str(), &image)) << c.name;
    EXPECT_EQ(c.format, Identify(Host(c.name))) << c.name;
  }
}

}  // namespace
