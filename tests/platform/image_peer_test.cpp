// Image files against ImageMagick: fixtures made by `convert` decode to the pixels `convert`
// itself reads (JPEG within a tolerance), `convert` reads what we write, and damaged or oversized
// files are refused. Skips, saying so, when `convert` is missing.
#include <gtest/gtest.h>
#include <platform/gdiplus.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Gdiplus;

// Runs a command through /bin/sh and returns what it wrote to standard output; a command that also
// wants its error text caught must redirect it itself. `status` receives the exit code, or -1 when
// a signal ended the command.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[65536];
  // Appending by count keeps zero bytes, which the raw pixel dumps read through here are full of.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool HaveConvert() {
  int status = 0;
  // `command -v` is built into the shell, so this works without a `which` program.
  Shell("command -v convert >/dev/null 2>&1", &status);
  return status == 0;
}

// Widens byte by byte, which is exact for ASCII; the temporary paths built here hold nothing else.
std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<BYTE>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Gives each test its own temporary folder.
struct ImagePeer : ::testing::Test {
  std::string dir;
  void SetUp() override {
    // A skip here also keeps the test body from running, but TearDown still runs, so an empty
    // `dir` has to mean that there is nothing to remove.
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/zelcc-images-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    if (!dir.empty()) Shell("rm -rf '" + dir + "'");
  }
  std::string Path(const std::string& name) { return dir + "/" + name; }
  // Makes a fixture with convert; its arguments end with the output file.
  void Make(const std::string& args) {
    int status = 0;
    // Error output is folded into the text so that a failed assertion shows convert's own message.
    const std::string out = Shell("convert " + args + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
  }
  // What convert reads from a file: straight RGBA bytes.
  std::vector<BYTE> Reference(const std::string& file, int* width, int* height) {
    // When identify fails it prints nothing, sscanf stores nothing, and the caller's zeros stay to
    // fail the size checks.
    const std::string size = Shell("identify -format '%w %h' '" + file + "' 2>/dev/null");
    std::sscanf(size.c_str(), "%d %d", width, height);
    // The raw output has no header, just four bytes a pixel in row order: a 16x12 image gives 768
    // bytes.
    const std::string raw = Shell("convert '" + file + "' -depth 8 rgba:- 2>/dev/null");
    return std::vector<BYTE>(raw.begin(), raw.end());
  }
};

// Our pixels equal convert's (colour compared only where something shows).
void ExpectSamePixels(const std::string& file, Bitmap& ours, const std::vector<BYTE>& rgba, int width, int height,
                      int tolerance) {
  ASSERT_EQ(ours.GetWidth(), static_cast<UINT>(width)) << file;
  ASSERT_EQ(ours.GetHeight(), static_cast<UINT>(height)) << file;
  // This also bounds the pointer arithmetic below. The assertions leave only this function, so the
  // calling test goes on to its next fixture.
  ASSERT_EQ(rgba.size(), static_cast<size_t>(width) * height * 4) << file;
  // Only the largest difference is kept, so a bad image yields one failure instead of one for each
  // pixel.
  int worst = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Color c;
      ours.GetPixel(x, y, &c);
      const BYTE* r = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      worst = std::max(worst, std::abs(c.GetA() - r[3]));
      // Alpha has been compared by now; the colour under a fully transparent pixel is invisible,
      // and the two decoders may differ there.
      if (r[3] == 0) continue;
      worst = std::max({worst, std::abs(c.GetR() - r[0]), std::abs(c.GetG() - r[1]), std::abs(c.GetB() - r[2])});
    }
  }
  EXPECT_LE(worst, tolerance) << file;
}

TEST_F(ImagePeer, OurPixelsAreWhatImageMagickReads) {
  // Lossless formats must match exactly; only the JPEG gets some room for rounding. Arguments
  // ending in a colon finish with a format prefix that has to touch the file name.
  const struct {
    const char* name;
    std::string args;
    int tolerance;
  } fixtures[] = {
      {"alpha.png",
       "-size 16x12 xc:none -fill 'rgba(255,0,0,0.5)' -draw 'rectangle 2,2,10,8' -fill blue -draw 'circle 12,6 14,6' "
       "PNG32:",
       0},
      {"grey.png", "-size 16x12 gradient:black-white -colorspace Gray -define png:color-type=0 -depth 8 PNG:", 0},
      {"photo.jpg", "-size 32x24 gradient:yellow-navy -quality 92", 3},
      {"many.gif", "-size 24x12 gradient:red-green", 0},
      {"palette.bmp", "-size 16x12 gradient:red-blue -colors 16 -type Palette BMP3:", 0},
      {"opaque.tif", "-size 16x12 gradient:orange-purple -depth 8 -compress lzw", 0},
      {"alpha.tif", "-size 16x12 xc:none -fill 'rgba(0,128,255,0.75)' -draw 'rectangle 1,1,9,9' -depth 8 -compress zip",
       0},
      {"sizes.ico", "-size 48x48 gradient:red-blue -define icon:auto-resize=48,32,16", 0},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string file = Path(f.name);
    const std::string args = f.args;
    const bool prefixed = args.back() == ':';
    // "PNG32:" becomes "PNG32:'/tmp/.../alpha.png'", while "-quality 92" gets a space before the
    // quoted path.
    Make(args + (prefixed ? "" : " ") + "'" + file + "'");
    int width = 0, height = 0;
    // For the icon, ImageMagick's first frame is the first (largest) entry, which we take too.
    const std::vector<BYTE> reference =
        Reference(std::string(file) + (std::strstr(f.name, ".ico") ? "[0]" : ""), &width, &height);
    Bitmap ours(Wide(file).c_str());
    ASSERT_EQ(ours.GetLastStatus(), Ok);
    ExpectSamePixels(f.name, ours, reference, width, height, f.tolerance);
  }
}

TEST_F(ImagePeer, ImageMagickReadsWhatWeWrite) {
  // The left half is opaque and the right half has alpha 128. Red reaches 19 * 12 = 228 and green
  // 9 * 25 = 225, so neither wraps in a BYTE. The 200 colours are all different and still fit a
  // GIF palette of 256, which is why the GIF can be held to tolerance 0.
  Bitmap source(20, 10, PixelFormat32bppARGB);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      source.SetPixel(x, y, Color(x < 10 ? 255 : 128, static_cast<BYTE>(x * 12), static_cast<BYTE>(y * 25), 90));
  UINT count = 0, size = 0;
  // The first call gives the number of encoders and the bytes their descriptions take; the second
  // fills a buffer of exactly that size.
  GdipGetImageEncodersSize(&count, &size);
  std::vector<BYTE> buffer(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  GdipGetImageEncoders(count, size, codecs);
  // Rows are matched to encoders by index, so they must stay in the order in which
  // GdipGetImageEncoders lists them, and a new encoder needs a row here.
  const struct {
    const char* name;
    const char* format;  // as identify names it
    bool alpha;
    int tolerance;
  } formats[] = {{"out.bmp", "BMP", true, 0},
                 {"out.jpg", "JPEG", false, 16},  // colours subsampled at sharp edges
                 {"out.gif", "GIF", false, 0},
                 {"out.tif", "TIFF", true, 0},
                 {"out.png", "PNG", true, 0}};
  for (UINT i = 0; i < count; ++i) {
    SCOPED_TRACE(formats[i].name);
    const std::string file = Path(formats[i].name);
    ULONG quality = 95;
    EncoderParameters params{1, {{EncoderQuality, 1, EncoderParameterValueTypeLong, &quality}}};
    // Only index 1, the JPEG encoder, is given a quality; the others are saved with their
    // defaults.
    ASSERT_EQ(source.Save(Wide(file).c_str(), &codecs[i].Clsid, i == 1 ? &params : nullptr), Ok);
    EXPECT_EQ(Shell("identify -format %m '" + file + "'"), formats[i].format);
    int width = 0, height = 0;
    const std::vector<BYTE> theirs = Reference(file, &width, &height);
    ASSERT_EQ(theirs.size(), 20u * 10 * 4);
    int worst = 0;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) {
        Color c;
        source.GetPixel(x, y, &c);
        const BYTE* r = theirs.data() + (static_cast<size_t>(y) * 20 + x) * 4;
        // The JPEG and GIF rows skip alpha but still compare the colours of the half-transparent
        // pixels.
        if (formats[i].alpha) worst = std::max(worst, std::abs(c.GetA() - r[3]));
        worst = std::max({worst, std::abs(c.GetR() - r[0]), std::abs(c.GetG() - r[1]), std::abs(c.GetB() - r[2])});
      }
    }
    EXPECT_LE(worst, formats[i].tolerance);
  }
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table.
uint32_t Crc32(const BYTE* data, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // `0u - (crc & 1)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is mixed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

TEST_F(ImagePeer, DamagedAndOversizedFilesAreRefused) {
  for (const char* name : {"cut.png", "cut.jpg", "cut.gif", "cut.bmp", "cut.tif"}) {
    SCOPED_TRACE(name);
    const std::string file = Path(name);
    Make("-size 64x64 gradient:red-blue '" + file + "'");
    std::vector<BYTE> data = ReadFile(file);
    // Keeps the first two fifths, so 1,000 bytes become 400: the file still begins properly and
    // then stops short.
    data.resize(data.size() * 2 / 5);
    WriteFile(file, data);
    Bitmap b(Wide(file).c_str());
    EXPECT_NE(b.GetLastStatus(), Ok);
  }
  // Headers that ask for more than 16,384 pixels a side: refused before anything is allocated.
  const std::string png = Path("huge.png");
  Make("-size 4x4 xc:red PNG24:'" + png + "'");
  std::vector<BYTE> data = ReadFile(png);
  // PNG numbers are big-endian: 0x4E20 is 20,000.
  const BYTE width[4] = {0, 0, 0x4E, 0x20};  // 20,000
  // The width follows the 8-byte signature, the 4-byte chunk length and the 4-byte "IHDR": 8 + 4 +
  // 4 = 16.
  std::memcpy(data.data() + 16, width, 4);
  // The checksum covers the chunk's type and its 13 data bytes, 17 from offset 12, and is stored
  // right after them at 29. It has to be renewed, or the file could be refused for a bad checksum
  // instead of its width.
  const uint32_t crc = Crc32(data.data() + 12, 17);
  const BYTE crcBytes[4] = {static_cast<BYTE>(crc >> 24), static_cast<BYTE>(crc >> 16), static_cast<BYTE>(crc >> 8),
                            static_cast<BYTE>(crc)};
  std::memcpy(data.data() + 29, crcBytes, 4);
  WriteFile(png, data);
  Bitmap hugePng(Wide(png).c_str());
  EXPECT_NE(hugePng.GetLastStatus(), Ok);
  const std::string bmp = Path("huge.bmp");
  // A BMP with headers alone: 14 bytes of file header and 40 of info header make 54, which is also
  // the pixel offset stored at byte 10. Width and height sit at 18, the plane count at 26 and the
  // bits per pixel at 28.
  std::vector<BYTE> header(54, 0);
  header[0] = 'B';
  header[1] = 'M';
  header[10] = 54;
  header[14] = 40;
  const int32_t dims[2] = {20000, 20000};
  std::memcpy(header.data() + 18, dims, sizeof dims);
  header[26] = 1;
  header[28] = 24;
  WriteFile(bmp, header);
  Bitmap hugeBmp(Wide(bmp).c_str());
  EXPECT_NE(hugeBmp.GetLastStatus(), Ok);
  // The same file has to be refused by the loader for bitmap handles too.
  EXPECT_EQ(LoadImageA(nullptr, bmp.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
}

}  // namespace
