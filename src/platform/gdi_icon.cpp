// Icons and cursors: icons from bitmaps and from icon images, their drawing, the system icons and
// cursors (pictures of our own), and LoadImage from .bmp, .ico and .cur files.
#include <platform/files.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "codec_internal.h"
#include "gdi_internal.h"

namespace platform::gdi {

namespace {

// Icons and cursors are stored as the same kind of object, so this lookup serves both. On failure
// it sets the last error itself, and callers just return.
std::shared_ptr<IconObj> IconOf(HICON icon) {
  auto i = Lookup<IconObj>(icon, Kind::Icon);
  if (!i) SetLastError(ERROR_INVALID_CURSOR_HANDLE);
  return i;
}

// A null bitmap gives null back, so the missing colour bitmap of a monochrome icon passes through.
// The source stays locked while its pixels are read.
std::shared_ptr<BitmapObj> Copy(const std::shared_ptr<BitmapObj>& b) {
  if (!b) return nullptr;
  std::lock_guard<std::mutex> guard(b->lock);
  return CopyBitmapObj(*b, b->dibSection);
}

// A 32-bit DIB section (bottom-up, as icon bitmaps are) and its AND mask from straight BGRA pixels.
void BitmapsOf(const codec::Image& image, std::shared_ptr<BitmapObj>* color, std::shared_ptr<BitmapObj>* mask) {
  *color = NewBitmap(image.width, image.height, 32, true);
  *mask = NewBitmap(image.width, image.height, 1, true);
  // The caller checks both pointers for failure, so nothing is reported here.
  if (!*color || !*mask) return;
  (*color)->dibSection = true;
  (*color)->header = {40, image.width, image.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint32_t> maskRow(static_cast<size_t>(image.width));
  for (int y = 0; y < image.height; ++y) {
    const uint32_t* row = image.pixels.data() + static_cast<size_t>(y) * image.width;
    WriteSpan((*color)->px, 0, y, image.width, row);
    // A mask bit is white where the pixel is fully transparent and black everywhere else:
    // 0x00123456 gives 0xFFFFFF, while the half-transparent 0x80123456 gives 0. DrawIconEx keeps
    // the destination where the mask is white.
    for (int x = 0; x < image.width; ++x) maskRow[x] = (row[x] >> 24) ? 0 : 0xFFFFFF;
    WriteSpan((*mask)->px, 0, y, image.width, maskRow.data());
  }
}

// Wraps decoded pixels as an icon or cursor, then rescales it if asked. A width or height of 0
// means the image's own size. The caller owns the handle returned.
HICON IconOfImage(const codec::Image& image, bool isIcon, int width, int height) {
  std::shared_ptr<BitmapObj> color, mask;
  BitmapsOf(image, &color, &mask);
  if (!color || !mask) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HICON icon =
      IconFromBitmaps(color, mask, isIcon, static_cast<DWORD>(image.hotspot.x), static_cast<DWORD>(image.hotspot.y));
  // Scaling needs both sizes positive and at least one different from the image. A 32x32 image
  // asked for at 48x0 stays 32x32.
  if (icon && width > 0 && height > 0 && (width != image.width || height != image.height)) {
    HICON sized = static_cast<HICON>(CopyImage(icon, isIcon ? IMAGE_ICON : IMAGE_CURSOR, width, height, 0));
    // The unscaled icon was just an intermediate, so it goes whether or not the copy succeeded. If
    // the copy failed, the caller gets null.
    DestroyIcon(icon);
    icon = sized;
  }
  return icon;
}

// ---- System pictures -------------------------------------------------------------------------

struct Picture {
  // Scaled with the picture by SystemPicture: 16 becomes 24 in a cursor of size 48.
  int hotX;  // in 1/32 of the size
  int hotY;
  void (*draw)(cairo_t*);  // in a 32x32 box
};

// Keeps the path after filling so that Outline can stroke the same shape. Where no stroke follows,
// the caller has to clear the path with cairo_new_path before starting another shape, or the old
// shape is painted again with the new one.
void FillIcon(cairo_t* cr, double r, double g, double b) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_fill_preserve(cr);
}

// cairo_stroke clears the path, so the next shape starts from nothing.
void Outline(cairo_t* cr, double r, double g, double b, double width) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

// The radius of 14.5 plus half the line width reaches 15 from the centre, so the disc spans 1 to
// 31 and its edge is not cut off. The path must be empty on entry, since cairo_arc draws a line
// from an existing current point.
void Disc(cairo_t* cr, double r, double g, double b) {
  cairo_arc(cr, 16, 16, 14.5, 0, 2 * M_PI);
  FillIcon(cr, r, g, b);
  Outline(cr, r * 0.6, g * 0.6, b * 0.6, 1);
}

// Takes x and y alternately and needs at least one pair. The loop condition leaves out a last
// value that has no partner.
void Poly(cairo_t* cr, std::initializer_list<double> xy) {
  auto it = xy.begin();
  cairo_move_to(cr, it[0], it[1]);
  for (size_t i = 2; i + 1 < xy.size(); i += 2) cairo_line_to(cr, it[i], it[i + 1]);
  cairo_close_path(cr);
}

void Page(cairo_t* cr, double r, double g, double b) {
  // Coordinates ending in .5 put a line of width 1 exactly over one pixel column or row at size
  // 32, which keeps the edges sharp.
  Poly(cr, {6.5, 2.5, 19.5, 2.5, 25.5, 8.5, 25.5, 29.5, 6.5, 29.5});
  FillIcon(cr, 1, 1, 1);
  Outline(cr, 0.35, 0.35, 0.35, 1);
  Poly(cr, {19.5, 2.5, 19.5, 8.5, 25.5, 8.5});
  FillIcon(cr, 0.85, 0.85, 0.85);
  Outline(cr, 0.35, 0.35, 0.35, 1);
  cairo_rectangle(cr, 9, 14, 14, 11);
  FillIcon(cr, r, g, b);
  // The band has no outline to clear its path, so it is dropped here and the caller gets an empty
  // one.
  cairo_new_path(cr);
}

// The tip lies at (1, 1), the hot spot given to each cursor in the table that uses this arrow.
// Move one and the other has to follow.
void Arrow(cairo_t* cr) {
  Poly(cr, {1, 1, 1, 23, 6.5, 18, 10, 26, 13.5, 24.5, 10, 17, 17, 17});
  FillIcon(cr, 0, 0, 0);
  Outline(cr, 1, 1, 1, 1.2);
}

// The arrow is defined lying flat around the origin, then turned about the centre of the box. With
// y pointing down, a positive angle turns clockwise, so M_PI / 4 runs from top left to bottom
// right. Save and restore keep the turn from affecting what is drawn next.
void DoubleArrow(cairo_t* cr, double angle) {
  cairo_save(cr);
  cairo_translate(cr, 16, 16);
  cairo_rotate(cr, angle);
  Poly(cr, {-12, 0, -6, -6, -6, -2, 6, -2, 6, -6, 12, 0, 6, 6, 6, 2, -6, 2, -6, 6});
  FillIcon(cr, 0, 0, 0);
  Outline(cr, 1, 1, 1, 1.2);
  cairo_restore(cr);
}

// Built once, on the first call, and read-only afterwards, so SystemPicture can search it before
// taking its lock. The keys must be distinct: the map would drop a repeated one without an error.
const std::map<int, Picture>& Icons() {
  static const std::map<int, Picture> icons = {
      {32512,
       {0, 0,
        [](cairo_t* cr) {  // application: a window
          cairo_rectangle(cr, 2.5, 4.5, 27, 23);
          FillIcon(cr, 1, 1, 1);
          Outline(cr, 0.2, 0.2, 0.2, 1);
          cairo_rectangle(cr, 3, 5, 26, 5);
          FillIcon(cr, 0.2, 0.4, 0.8);
          cairo_new_path(cr);
        }}},
      {32513,
       {0, 0,
        [](cairo_t* cr) {  // error: a red disc with a cross
          Disc(cr, 0.85, 0.1, 0.1);
          // Two separate segments in one path, so a single stroke draws the whole cross.
          cairo_move_to(cr, 10, 10);
          cairo_line_to(cr, 22, 22);
          cairo_move_to(cr, 22, 10);
          cairo_line_to(cr, 10, 22);
          Outline(cr, 1, 1, 1, 3.5);
        }}},
      {32514,
       {0, 0,
        [](cairo_t* cr) {  // question: a blue disc with "?"
          Disc(cr, 0.15, 0.4, 0.85);
          cairo_new_path(cr);
          // The arc runs from the left over the top to the lower right, and the line then leads
          // from its end to the stem of the mark.
          cairo_arc(cr, 16, 12.5, 4.5, M_PI, 2.3 * M_PI);
          cairo_line_to(cr, 16, 19);
          Outline(cr, 1, 1, 1, 3);
          cairo_arc(cr, 16, 24, 2, 0, 2 * M_PI);
          FillIcon(cr, 1, 1, 1);
          cairo_new_path(cr);
        }}},
      {32515,
       {0, 0,
        [](cairo_t* cr) {  // warning: a yellow triangle with "!"
          Poly(cr, {16, 2, 30.5, 28.5, 1.5, 28.5});
          FillIcon(cr, 1, 0.82, 0.1);
          Outline(cr, 0.5, 0.4, 0, 1);
          cairo_move_to(cr, 16, 10);
          cairo_line_to(cr, 16, 20);
          Outline(cr, 0, 0, 0, 3);
          cairo_arc(cr, 16, 24.5, 1.8, 0, 2 * M_PI);
          FillIcon(cr, 0, 0, 0);
          cairo_new_path(cr);
        }}},
      {32516,
       {0, 0,
        [](cairo_t* cr) {  // information: a blue disc with "i"
          Disc(cr, 0.15, 0.4, 0.85);
          cairo_new_path(cr);
          cairo_arc(cr, 16, 9, 2.2, 0, 2 * M_PI);
          FillIcon(cr, 1, 1, 1);
          cairo_new_path(cr);
          cairo_rectangle(cr, 14, 13, 4, 12);
          FillIcon(cr, 1, 1, 1);
          cairo_new_path(cr);
        }}},
      {32517,
       {0, 0,
        [](cairo_t* cr) {  // logo: four squares
          const double c[4][3] = {{0.9, 0.3, 0.1}, {0.4, 0.7, 0.1}, {0.1, 0.5, 0.9}, {1, 0.75, 0.1}};
          for (int i = 0; i < 4; ++i) {
            // The remainder picks the column and the quotient the row: i = 3 starts at (17, 17)
            // and ends at (29, 29), inside the box.
            cairo_rectangle(cr, 3 + (i % 2) * 14, 3 + (i / 2) * 14, 12, 12);
            FillIcon(cr, c[i][0], c[i][1], c[i][2]);
            // Without this the path would still hold the earlier squares, and the next fill would
            // repaint them in its own colour.
            cairo_new_path(cr);
          }
        }}},
      {32518,
       {0, 0,
        [](cairo_t* cr) {  // shield
          cairo_move_to(cr, 16, 2);
          cairo_line_to(cr, 28, 6);
          cairo_curve_to(cr, 28, 18, 23, 26, 16, 30);
          cairo_curve_to(cr, 9, 26, 4, 18, 4, 6);
          cairo_close_path(cr);
          FillIcon(cr, 0.2, 0.45, 0.85);
          Outline(cr, 0.9, 0.75, 0.1, 1.5);
        }}},
      // Document kinds of the shell's file information (shell_fileinfo.cpp): a page with a folded
      // corner and a band in the kind's colour, and a folder.
      {kShellPictureDocument, {0, 0, [](cairo_t* cr) { Page(cr, 0.6, 0.6, 0.6); }}},
      {kShellPictureText, {0, 0, [](cairo_t* cr) { Page(cr, 0.2, 0.4, 0.85); }}},
      {kShellPictureImage, {0, 0, [](cairo_t* cr) { Page(cr, 0.2, 0.65, 0.25); }}},
      {kShellPictureAudio, {0, 0, [](cairo_t* cr) { Page(cr, 0.95, 0.55, 0.1); }}},
      {kShellPictureVideo, {0, 0, [](cairo_t* cr) { Page(cr, 0.55, 0.25, 0.75); }}},
      {kShellPictureFolder,
       {0, 0,
        [](cairo_t* cr) {
          Poly(cr, {2.5, 6.5, 12, 6.5, 15, 9.5, 29.5, 9.5, 29.5, 27.5, 2.5, 27.5});
          FillIcon(cr, 0.95, 0.78, 0.3);
          Outline(cr, 0.6, 0.45, 0.1, 1);
        }}},
  };
  return icons;
}

// Kept apart from the icons because the same numbers occur in both tables with different pictures,
// 32512 for example. The hot spot matters here, as it is the point of the picture that does the
// pointing.
const std::map<int, Picture>& Cursors() {
  static const std::map<int, Picture> cursors = {
      {32512, {1, 1, Arrow}},
      {32513,
       {16, 16,
        [](cairo_t* cr) {  // I-beam
          cairo_move_to(cr, 12, 5);
          cairo_line_to(cr, 20, 5);
          cairo_move_to(cr, 16, 5);
          cairo_line_to(cr, 16, 27);
          cairo_move_to(cr, 12, 27);
          cairo_line_to(cr, 20, 27);
          Outline(cr, 0, 0, 0, 1.5);
        }}},
      {32514,
       {16, 16,
        [](cairo_t* cr) {  // wait: an hourglass
          Poly(cr, {8, 3, 24, 3, 16, 16, 24, 29, 8, 29, 16, 16});
          FillIcon(cr, 0.3, 0.5, 0.9);
          Outline(cr, 0, 0, 0, 1.2);
        }}},
      {32515,
       {16, 16,
        [](cairo_t* cr) {  // cross
          cairo_move_to(cr, 16, 3);
          cairo_line_to(cr, 16, 29);
          cairo_move_to(cr, 3, 16);
          cairo_line_to(cr, 29, 16);
          Outline(cr, 0, 0, 0, 1.2);
        }}},
      {32516,
       {16, 1,
        [](cairo_t* cr) {  // up arrow
          Poly(cr, {16, 1, 26, 12, 19, 12, 19, 30, 13, 30, 13, 12, 6, 12});
          FillIcon(cr, 0, 0, 0);
          Outline(cr, 1, 1, 1, 1);
        }}},
      {32640,
       {16, 16,
        [](cairo_t* cr) {  // size (all directions)
          DoubleArrow(cr, 0);
          // The second arrow is painted over the first, so its white outline shows where they
          // cross.
          DoubleArrow(cr, M_PI / 2);
        }}},
      {32641,
       {16, 16,
        [](cairo_t* cr) {  // icon
          cairo_rectangle(cr, 8.5, 8.5, 15, 15);
          FillIcon(cr, 1, 1, 1);
          Outline(cr, 0, 0, 0, 1);
        }}},
      {32642, {16, 16, [](cairo_t* cr) { DoubleArrow(cr, M_PI / 4); }}},
      {32643, {16, 16, [](cairo_t* cr) { DoubleArrow(cr, -M_PI / 4); }}},
      {32644, {16, 16, [](cairo_t* cr) { DoubleArrow(cr, 0); }}},
      {32645, {16, 16, [](cairo_t* cr) { DoubleArrow(cr, M_PI / 2); }}},
      {32646,
       {16, 16,
        [](cairo_t* cr) {
          DoubleArrow(cr, 0);
          DoubleArrow(cr, M_PI / 2);
        }}},
      {32648,
       {16, 16,
        [](cairo_t* cr) {  // no
          cairo_arc(cr, 16, 16, 11, 0, 2 * M_PI);
          cairo_move_to(cr, 8.2, 8.2);
          cairo_line_to(cr, 23.8, 23.8);
          Outline(cr, 0.85, 0.1, 0.1, 3);
        }}},
      {32649,
       {11, 2,
        [](cairo_t* cr) {  // hand: a pointing finger
          cairo_move_to(cr, 9, 3);
          cairo_curve_to(cr, 9, 1, 13, 1, 13, 3);
          cairo_line_to(cr, 13, 13);
          cairo_line_to(cr, 23, 15);
          cairo_curve_to(cr, 26, 16, 26, 18, 26, 20);
          cairo_line_to(cr, 24, 28);
          cairo_line_to(cr, 12, 28);
          cairo_line_to(cr, 5, 19);
          cairo_curve_to(cr, 4, 17, 6, 15, 8, 17);
          cairo_line_to(cr, 9, 18);
          cairo_close_path(cr);
          FillIcon(cr, 1, 1, 1);
          Outline(cr, 0, 0, 0, 1.2);
        }}},
      {32650,
       {1, 1,
        [](cairo_t* cr) {  // arrow and hourglass
          Arrow(cr);
          Poly(cr, {20, 18, 30, 18, 25, 24, 30, 30, 20, 30, 25, 24});
          FillIcon(cr, 0.3, 0.5, 0.9);
          Outline(cr, 0, 0, 0, 1);
        }}},
      {32651,
       {1, 1,
        [](cairo_t* cr) {  // arrow and "?"
          Arrow(cr);
          cairo_arc(cr, 25, 15, 3, M_PI, 2.3 * M_PI);
          cairo_line_to(cr, 25, 20);
          Outline(cr, 0, 0, 0, 2);
          cairo_arc(cr, 25, 24, 1.3, 0, 2 * M_PI);
          FillIcon(cr, 0, 0, 0);
          cairo_new_path(cr);
        }}},
  };
  return cursors;
}

// Draws a picture on first request for an id and size and hands out the same handle from then on.
// An unknown id sets the last error and gives null.
HICON SystemPicture(int id, bool isIcon, int size) {
  const auto& table = isIcon ? Icons() : Cursors();
  auto it = table.find(id);
  if (it == table.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  static std::mutex lock;
  // The map is allocated and not freed, so it stays usable while other static objects are
  // destroyed at exit.
  static std::map<std::pair<int, int>, HICON>* shared = new std::map<std::pair<int, int>, HICON>;
  // Held through the drawing as well, so two threads asking for the same new picture cannot both
  // create it.
  std::lock_guard<std::mutex> guard(lock);
  // Negating cursor ids keeps the two tables apart in one map: at size 32, icon 32512 is stored
  // under (32512, 32) and cursor 32512 under (-32512, 32).
  const auto key = std::make_pair(isIcon ? id : -id, size);
  if (auto found = shared->find(key); found != shared->end()) return found->second;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  // The drawing functions work in a 32x32 box; at size 48 each of their units covers 1.5 pixels.
  cairo_scale(cr, size / 32.0, size / 32.0);
  it->second.draw(cr);
  cairo_destroy(cr);
  // Cairo may still hold pending drawing, which has to reach the surface before its memory is read
  // directly.
  cairo_surface_flush(s);
  codec::Image image;
  image.width = image.height = size;
  image.pixels.resize(static_cast<size_t>(size) * size);
  const BYTE* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // Rows are found by the stride in bytes, which need not equal the width times 4. Cairo stores
  // colours premultiplied by alpha, whereas the image takes straight ones, hence the conversion
  // for each pixel.
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      image.pixels[static_cast<size_t>(y) * size + x] =
          codec::Unpremultiply(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
  cairo_surface_destroy(s);
  // Whole-number division rounds down: a hot spot of 11 at size 48 gives 528 / 32 = 16.
  image.hotspot = {it->second.hotX * size / 32, it->second.hotY * size / 32};
  // The picture was drawn at its final size, so no scaling is requested.
  HICON icon = IconOfImage(image, isIcon, 0, 0);
  // Marks the icon so that DestroyIcon leaves it alone, as the cache will hand out this handle
  // again.
  if (auto obj = Lookup<IconObj>(icon, Kind::Icon)) obj->shared = true;
  (*shared)[key] = icon;
  return icon;
}

// Bitmaps are copied row by row into a new 32-bit bitmap; icons and cursors go through
// IconOfImage. The caller owns the result in both cases.
HANDLE LoadFromFile(LPCSTR name, UINT type, int width, int height, UINT flags) {
  std::vector<BYTE> data;
  if (!codec::ReadWholeFile(platform::HostPath(name), &data)) return nullptr;
  codec::Image image;
  if (type == IMAGE_BITMAP) {
    // The format is checked before decoding, so that a file of another format is refused even if
    // the decoder could read it.
    if (codec::Sniff(data.data(), data.size()) != codec::Format::Bmp ||
        !codec::Decode(data.data(), data.size(), &image)) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    auto b = NewBitmap(image.width, image.height, 32, (flags & LR_CREATEDIBSECTION) != 0);
    if (!b) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    for (int y = 0; y < image.height; ++y) {
      std::vector<uint32_t> row(image.pixels.begin() + static_cast<ptrdiff_t>(y) * image.width,
                                image.pixels.begin() + static_cast<ptrdiff_t>(y + 1) * image.width);
      // Clears the top byte when the file has no alpha. DrawIconEx takes any non-zero top byte in
      // a 32-bit colour bitmap as a sign of alpha, so a leftover value would matter if this bitmap
      // became an icon.
      if (!image.hasAlpha)
        for (uint32_t& p : row) p &= 0xFFFFFF;
      WriteSpan(b->px, 0, y, image.width, row.data());
    }
    if (flags & LR_CREATEDIBSECTION) {
      b->dibSection = true;
      b->header = {40, image.width, image.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    }
    HANDLE h = AddObject(b);
    // One positive size is enough here, unlike for icons; the other goes to CopyImage as given.
    // LR_COPYDELETEORG hands it the unscaled bitmap to delete.
    if (h && (width > 0 || height > 0)) {
      HANDLE sized = CopyImage(h, IMAGE_BITMAP, width, height, LR_COPYDELETEORG | (flags & LR_CREATEDIBSECTION));
      return sized;
    }
    return h;
  }
  const bool isIcon = type == IMAGE_ICON;
  // The width guides which entry of the file is decoded. It stays 0 if the caller gave neither a
  // width nor LR_DEFAULTSIZE.
  int want = width;
  if (want == 0 && (flags & LR_DEFAULTSIZE)) want = GetSystemMetrics(isIcon ? SM_CXICON : SM_CXCURSOR);
  if (!codec::DecodeIconEntry(data.data(), data.size(), want, &image)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // With LR_DEFAULTSIZE a missing height follows the width: 0x0 and a system width of 32 give
  // 32x32. Without the flag a missing size stays 0, and IconOfImage then keeps the entry's own
  // size.
  const int w = width > 0 ? width : ((flags & LR_DEFAULTSIZE) ? want : 0);
  const int h = height > 0 ? height : ((flags & LR_DEFAULTSIZE) ? w : 0);
  return IconOfImage(image, isIcon, w, h);
}

}  // namespace

// Takes over the bitmaps without copying them, so callers pass ones made for this icon. The mask
// must not be null; the colour may be.
HICON IconFromBitmaps(const std::shared_ptr<BitmapObj>& color, const std::shared_ptr<BitmapObj>& mask, bool isIcon,
                      DWORD hotX, DWORD hotY) {
  auto icon = std::make_shared<IconObj>();
  icon->isIcon = isIcon;
  icon->hotX = hotX;
  icon->hotY = hotY;
  icon->color = color;
  icon->mask = mask;
  icon->width = mask->px.width;
  // Without a colour bitmap the mask holds two pictures of equal height, the AND mask above the
  // XOR mask. A 32x64 mask therefore makes a 32x32 icon.
  icon->height = color ? color->px.height : mask->px.height / 2;
  return static_cast<HICON>(AddObject(icon));
}

}  // namespace platform::gdi

using namespace platform::gdi;
namespace codec = platform::codec;

HICON CreateIconIndirect(PICONINFO info) {
  if (!info || !info->hbmMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto mask = Lookup<BitmapObj>(info->hbmMask, Kind::Bitmap);
  auto color = info->hbmColor ? Lookup<BitmapObj>(info->hbmColor, Kind::Bitmap) : nullptr;
  // No colour bitmap at all is valid and means a monochrome icon, but a colour handle that cannot
  // be found is an error.
  if (!mask || (info->hbmColor && !color)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The icon keeps copies; the caller still owns its bitmaps. Masks are kept at one bit.
  std::shared_ptr<BitmapObj> maskCopy;
  {
    std::lock_guard<std::mutex> guard(mask->lock);
    maskCopy = NewBitmap(mask->px.width, mask->px.height, 1, false);
    if (maskCopy) CopyRows(mask->px, 0, maskCopy->px, 0, mask->px.height);
  }
  auto colorCopy = color ? Copy(color) : nullptr;
  if (!maskCopy || (color && !colorCopy)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // An icon's hot spot is its centre, whatever the caller filled in: (16, 16) for 32x32. For a
  // cursor the caller's values are used.
  const DWORD hotX = info->fIcon ? static_cast<DWORD>(maskCopy->px.width / 2) : info->xHotspot;
  // Matches the height that IconFromBitmaps works out, so the centre of a monochrome icon falls
  // within one half of its mask.
  const int h = colorCopy ? colorCopy->px.height : maskCopy->px.height / 2;
  const DWORD hotY = info->fIcon ? static_cast<DWORD>(h / 2) : info->yHotspot;
  return IconFromBitmaps(colorCopy, maskCopy, info->fIcon != FALSE, hotX, hotY);
}

HICON CreateIconFromResourceEx(PBYTE bits, DWORD size, BOOL icon, DWORD version, int width, int height, UINT flags) {
  // At least 4 bytes are needed because a cursor's hot spot is read from them before anything is
  // decoded.
  if (!bits || size < 4 || (version != 0x30000 && version != 0x20000)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & ~(LR_DEFAULTCOLOR | LR_DEFAULTSIZE | LR_SHARED | LR_MONOCHROME)) {
    LogUnsupported("CreateIconFromResourceEx with other than the size, colour and sharing flags");
    return nullptr;
  }
  codec::Image image;
  POINT hot{0, 0};
  if (!icon) {
    // A cursor's image starts with its hot spot.
    hot = {bits[0] | (bits[1] << 8), bits[2] | (bits[3] << 8)};
    // Steps over the two little-endian 16-bit values just read, since the decoder expects the
    // image itself. Bytes 5, 0, 3, 0 give the hot spot (5, 3).
    bits += 4;
    size -= 4;
  }
  if (!codec::DecodeIconImage(bits, size, &image)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // Set after decoding, so that it replaces whatever the decoder left there. For an icon it is (0,
  // 0).
  image.hotspot = hot;
  int w = width, h = height;
  if (flags & LR_DEFAULTSIZE) {
    if (!w) w = GetSystemMetrics(icon ? SM_CXICON : SM_CXCURSOR);
    if (!h) h = GetSystemMetrics(icon ? SM_CYICON : SM_CYCURSOR);
  }
  // A size still 0 becomes the image's own, which IconOfImage sees as no change and does not
  // scale.
  return IconOfImage(image, icon != FALSE, w ? w : image.width, h ? h : image.height);
}

HICON CreateIconFromResource(PBYTE bits, DWORD size, BOOL icon, DWORD version) {
  return CreateIconFromResourceEx(bits, size, icon, version, 0, 0, LR_DEFAULTSIZE);
}

// Hands out copies of the bitmaps as new objects. The caller has to delete them, and changing them
// does not affect the icon. A monochrome icon reports a null colour bitmap.
BOOL GetIconInfo(HICON icon, PICONINFO info) {
  auto i = Lookup<IconObj>(icon, Kind::Icon);
  if (!i || !info) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  auto mask = Copy(i->mask);
  auto color = Copy(i->color);
  info->fIcon = i->isIcon ? TRUE : FALSE;
  info->xHotspot = i->hotX;
  info->yHotspot = i->hotY;
  info->hbmMask = mask ? static_cast<HBITMAP>(AddObject(mask)) : nullptr;
  info->hbmColor = color ? static_cast<HBITMAP>(AddObject(color)) : nullptr;
  return TRUE;
}

BOOL DestroyIcon(HICON icon) {
  auto i = IconOf(icon);
  if (!i) return FALSE;
  // A shared system picture stays in place and the call still reports success, because other
  // holders and the cache in SystemPicture use the same handle.
  if (!i->shared) RemoveObject(icon);
  return TRUE;
}

BOOL DestroyCursor(HCURSOR cursor) {
  return DestroyIcon(cursor);
}

// The copy has bitmaps of its own and does not take over the shared mark, so a copied system
// picture has to be destroyed by the caller.
HICON CopyIcon(HICON icon) {
  auto i = IconOf(icon);
  if (!i) return nullptr;
  return IconFromBitmaps(Copy(i->color), Copy(i->mask), i->isIcon, i->hotX, i->hotY);
}

// Reads the icon's pixels into plain arrays first, then combines them with each target by alpha,
// by AND and XOR masks, or by one part alone, depending on the flags and the colour bitmap.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH flickerFree, UINT flags) {
  auto d = LookupDc(dc);
  auto i = IconOf(icon);
  if (!d || !i) return FALSE;
  // With neither the image nor the mask requested, both are drawn.
  if (!(flags & DI_NORMAL)) flags |= DI_NORMAL;
  if (width == 0) width = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : i->width;
  if (height == 0) height = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : i->height;
  // A negative size draws nothing but counts as success.
  if (width <= 0 || height <= 0) return TRUE;
  if (flickerFree) {
    RECT r{x, y, x + width, y + height};
    FillRect(dc, &r, flickerFree);
  }
  // Icon pixels scaled to the target size (nearest).
  const int iw = i->width, ih = i->height;
  // Working from arrays means that no icon bitmap is locked during drawing. The mask and colour
  // locks are also taken one after the other, not together.
  std::vector<uint32_t> color(static_cast<size_t>(iw) * ih, 0), andMask(color.size(), 0);
  bool alpha = false;
  {
    std::lock_guard<std::mutex> guard(i->mask->lock);
    for (int yy = 0; yy < ih; ++yy) ReadSpan(i->mask->px, 0, yy, iw, andMask.data() + static_cast<size_t>(yy) * iw);
    // In a monochrome icon the lower half of the mask takes the place of the colour as the XOR
    // picture.
    if (!i->color) {
      for (int yy = 0; yy < ih; ++yy)
        ReadSpan(i->mask->px, 0, yy + ih, iw, color.data() + static_cast<size_t>(yy) * iw);
    }
  }
  if (i->color) {
    std::lock_guard<std::mutex> guard(i->color->lock);
    for (int yy = 0; yy < ih; ++yy) ReadSpan(i->color->px, 0, yy, iw, color.data() + static_cast<size_t>(yy) * iw);
    // A 32-bit bitmap may have nothing in its top bytes. One non-zero value is enough to blend by
    // alpha; if all are zero the mask decides, as otherwise the icon would be invisible.
    alpha = i->color->px.bpp == 32 && std::any_of(color.begin(), color.end(), [](uint32_t p) { return p >> 24; });
  }
  const RECT dst = ToDevice(*d, RECT{x, y, x + width, y + height});
  Rgn area = RectRgn(dst);
  const bool image = flags & DI_IMAGE, mask = flags & DI_MASK;
  return ForEachTarget(*d,
                       [&](Target& t) {
                         ChangeSpans(t, area.get(), [&](int px, int py, int n, uint32_t* p) {
                           // Multiplying before dividing keeps the precision: for a 32-pixel icon
                           // drawn 48 high, row 10 reads icon row 320 / 48 = 6.
                           const size_t row = static_cast<size_t>((py - dst.top) * ih / height) * iw;
                           for (int k = 0; k < n; ++k) {
                             const size_t at = row + static_cast<size_t>((px + k - dst.left) * iw / width);
                             const uint32_t c = color[at], m = andMask[at] & 0xFFFFFF;
                             // Alpha blending does not consult the mask, and it applies only when
                             // image and mask are drawn together.
                             if (alpha && image && mask) {
                               // Colour with straight alpha over the destination.
                               const uint32_t a = c >> 24, d0 = p[k];
                               uint32_t out = 0;
                               // Each colour channel is weighted by alpha: 200 over 100 at alpha
                               // 128 gives about 100 + 50 = 150.
                               for (int sh = 0; sh < 24; sh += 8)
                                 out |= (Mul255((c >> sh) & 0xFF, a) + Mul255((d0 >> sh) & 0xFF, 255 - a)) << sh;
                               out |= std::min<uint32_t>(255, a + Mul255(d0 >> 24, 255 - a)) << 24;
                               p[k] = out;
                             } else if (image && mask) {
                               // A black mask pixel replaces the destination with the colour, a
                               // white one with black colour keeps it, and white with white
                               // inverts it: 0x123456 becomes 0xEDCBA9. The top byte ends up 0.
                               p[k] = ((p[k] & (m | 0xFF000000u)) ^ (c & 0xFFFFFF)) & 0xFFFFFF;
                             } else if (mask) {
                               // Blackens the icon's shape and leaves its surroundings as they
                               // were.
                               p[k] = (p[k] & m) & 0xFFFFFF;
                             } else {
                               p[k] = c;
                             }
                           }
                         });
                       })
             ? TRUE
             : FALSE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  // The zero sizes together with DI_DEFAULTSIZE draw at the system icon size, not at the icon's
  // own.
  return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

// The name is a number carried in a pointer, and it is looked up among the system pictures. The
// handle is shared, so the caller need not destroy it.
HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  if (instance || !IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // no module carries resources here
    return nullptr;
  }
  return SystemPicture(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)), true, GetSystemMetrics(SM_CXICON));
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance || !IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return SystemPicture(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)), false, GetSystemMetrics(SM_CXCURSOR));
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags) {
  // The type constants run from IMAGE_BITMAP, 0, to IMAGE_CURSOR, 2, so one comparison rejects
  // every other value.
  if (!name || type > IMAGE_CURSOR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & (LR_LOADTRANSPARENT | LR_LOADMAP3DCOLORS | LR_VGACOLOR | LR_MONOCHROME)) {
    LogUnsupported("LoadImageA with LR_LOADTRANSPARENT, LR_LOADMAP3DCOLORS, LR_VGACOLOR or LR_MONOCHROME");
    return nullptr;
  }
  if (flags & LR_LOADFROMFILE) {
    // Loading from a file needs a real path, and a small number in the pointer must not be read as
    // a string.
    if (IS_INTRESOURCE(name)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return LoadFromFile(name, type, width, height, flags);
  }
  // The system tables hold icons and cursors but no bitmaps.
  if (instance || !IS_INTRESOURCE(name) || type == IMAGE_BITMAP) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const bool isIcon = type == IMAGE_ICON;
  // System pictures are square, so the width alone sets the size; 0 means the system size even
  // without LR_DEFAULTSIZE.
  int size = width ? width : GetSystemMetrics(isIcon ? SM_CXICON : SM_CXCURSOR);
  return SystemPicture(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)), isIcon, size);
}
