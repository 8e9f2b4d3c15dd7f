/*
 * Turns the text of an image reference into a bitmap, icon or cursor, and takes pictures of the
 * screen and of windows. SKINLoadImage leads the way: it parses the reference, asks the cache, on
 * a miss reads the file and picks a decoder by extension, stores a copy in the cache and crops
 * last. The cache owns its handles and gives out copies, so a caller can change or delete its own;
 * one mutex guards the map, and a timer drops entries that were not used for a while. The decoders
 * work on a buffer in memory, check offsets against its size and return null for data they can't
 * use.
 */
#include "paint/skinimages.h"

#include <platform/display.h>
#include <platform/gdi.h>
#include <platform/surface.h>
#include <platform/sync.h>
#include <platform/system.h>
#include <platform/windowing.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/args.h"
#include "base/colors.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/timers.h"
#include "base/windowext.h"
#include "package/vfs.h"
#include "paint/drawing.h"

namespace {

// Milliseconds, as it is compared with differences of GetTickCount; it serves as the timer's value
// too.
constexpr LONG kImageLifetime = 30000;
// Far beyond any skin picture; keeps a lying header from asking for gigabytes.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(text[text.size() - n + i])) !=
        tolower(static_cast<unsigned char>(suffix[i])))
      return false;
  return true;
}

// A dot before the last slash belongs to a folder, so "a.b\c" has no extension. The result is in
// lower case, which lets callers compare with ==.
std::string Extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("\\/");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Little-endian reads that refuse to pass the end.
bool Read16(const ZELMemoryReader& r, size_t at, DWORD* out) {
  // Written as a subtraction after the first test, so that a huge offset can't overflow the sum
  // and slip through. On failure out is left alone, which is why callers start it at 0.
  if (at > r.size || r.size - at < 2) return false;
  *out = r.data[at] | (r.data[at + 1] << 8);
  return true;
}
bool Read32(const ZELMemoryReader& r, size_t at, DWORD* out) {
  if (at > r.size || r.size - at < 4) return false;
  *out = r.data[at] | (r.data[at + 1] << 8) | (r.data[at + 2] << 16) | (static_cast<DWORD>(r.data[at + 3]) << 24);
  return true;
}

// ---- the image cache ----

struct CacheEntry {
  HANDLE handle = nullptr;
  // Bit 0 marks pixels that are not premultiplied, bit 1 partial transparency, and the high word
  // is the handle's type: 0 bitmap, 1 icon, 2 cursor.
  DWORD value = 0;
  // Tick count of the last add or find; each find pushes the expiry back.
  DWORD lastUse = 0;
  // -1 keeps the entry out of the timed expiry; SKINImageCacheClear still removes it.
  LONG lifetime = kImageLifetime;
};

std::mutex g_cacheLock;
std::map<std::string, CacheEntry>& Cache() {
  // Allocated once and not destroyed at exit, so a timer thread still running then finds a live
  // map.
  static auto* cache = new std::map<std::string, CacheEntry>();
  return *cache;
}
ZELTIMER* g_cacheTimer = nullptr;
LONG volatile g_fileReads = 0;

// The type is the high word of a cache value. Bitmaps are copied as DIB sections because the pixel
// code, such as CropImage, needs direct access to the bits; sizes of 0 keep the original size.
HANDLE CopyHandle(HANDLE handle, DWORD type) {
  if (!handle) return nullptr;
  if (type == 1) return CopyImage(handle, IMAGE_ICON, 0, 0, 0);
  if (type == 2) return CopyImage(handle, IMAGE_CURSOR, 0, 0, 0);
  return CopyImage(handle, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
}

void ExpireOnTimer(ZELTIMER*) {
  SKINImageCacheExpire(GetTickCount());
}

// ---- PNG ----

struct PngSource {
  const BYTE* data;
  size_t size;
  // Never goes beyond size, which keeps the subtraction in PngRead from wrapping.
  size_t position;
};

void PngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // Asking for more than is left means a cut-off file; png_error does not return, so the copy
  // below can't run past the buffer.
  if (length > source->size - source->position) png_error(png, "read past the end");
  memcpy(out, source->data + source->position, length);
  source->position += length;
}

// libpng requires an error handler that does not return. The jump lands at the setjmp in
// DecodePng, which cleans up.
void PngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Only plain locals here: libpng leaves by longjmp on a broken file.
HBITMAP DecodePng(PngSource* source, BOOL* partial) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return nullptr;
  png_infop info = png_create_info_struct(png);
  // Both are changed after setjmp and read after the jump back; without volatile their values
  // would be undefined there and the cleanup could leak or free garbage.
  HBITMAP volatile bitmap = nullptr;
  png_bytep volatile row = nullptr;
  // Every png_error below comes back here, so this one branch frees whatever exists by then. A
  // null info struct takes the same way out.
  if (!info || setjmp(png_jmpbuf(png))) {
    if (bitmap) DeleteObject(bitmap);
    if (row) free(row);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return nullptr;
  }
  png_set_read_fn(png, source, PngRead);
  png_set_user_limits(png, 16384, 16384);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  // Each side may be up to 16384, but together that would be 268 million pixels, so the product is
  // checked separately against 67,108,864.
  if (width == 0 || height == 0 || static_cast<uint64_t>(width) * height > kMaxPixels) png_error(png, "size");
  png_set_strip_16(png);
  png_set_packing(png);
  // Expands palette and low-bit grey pictures to 8 bits a channel and turns a transparency chunk
  // into an alpha channel, so the loop below meets only plain bytes.
  png_set_expand(png);
  png_set_bgr(png);
  // Grey pictures become colour so that every row is 3 or 4 bytes a pixel.
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Asked after png_read_update_info, so the count includes the conversions requested above and
  // not just what the file stores.
  const int channels = png_get_channels(png, info);
  if (channels != 3 && channels != 4) png_error(png, "channels");
  const png_size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes < static_cast<png_size_t>(width) * channels) png_error(png, "row");
  BITMAPINFO header{};
  header.bmiHeader.biSize = 44;
  header.bmiHeader.biWidth = static_cast<LONG>(width);
  header.bmiHeader.biHeight = static_cast<LONG>(height);
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) png_error(png, "bitmap");
  const png_size_t stride = static_cast<png_size_t>(width) * 4;
  // 7 for an interlaced picture, 1 for others. Each pass refines the same rows, so the buffer has
  // to keep them between passes.
  const png_uint_32 passes = static_cast<png_uint_32>(png_set_interlace_handling(png));
  // Interlaced pictures need every row at once; decode the whole picture into the DIB's rows
  // (stored bottom-up) and convert in place.
  row = static_cast<png_bytep>(malloc(rowBytes * height));
  if (!row) png_error(png, "memory");
  for (png_uint_32 pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row + y * rowBytes, nullptr);
  png_read_end(png, nullptr);
  BOOL seen = FALSE;
  // A positive biHeight makes the DIB bottom-up, so the file's first row goes to the last stored
  // row.
  for (png_uint_32 y = 0; y < height; ++y) {
    const BYTE* in = row + y * rowBytes;
    BYTE* out = static_cast<BYTE*>(bits) + (height - 1 - y) * stride;
    for (png_uint_32 x = 0; x < width; ++x, in += channels, out += 4) {
      if (channels == 4) {
        // Colours are premultiplied, as alpha blending in GDI expects: a value of 200 with alpha
        // 128 becomes 200 * 128 / 255 = 100. One pixel below 255 is enough to report partial
        // transparency.
        const unsigned a = in[3];
        out[0] = static_cast<BYTE>(in[0] * a / 255);
        out[1] = static_cast<BYTE>(in[1] * a / 255);
        out[2] = static_cast<BYTE>(in[2] * a / 255);
        out[3] = static_cast<BYTE>(a);
        if (a < 255) seen = TRUE;
      } else {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      }
    }
  }
  free(row);
  // Cleared at once, so that the error branch could not free the buffer a second time.
  row = nullptr;
  HBITMAP done = bitmap;
  png_destroy_read_struct(&png, &info, nullptr);
  if (partial) *partial = seen;
  return done;
}

// ---- ICO ----

HICON IconFromDirectory(ZELMemoryReader* reader, int size, BOOL icon) {
  DWORD reserved = 0, type = 0, count = 0;
  if (!Read16(*reader, 0, &reserved) || !Read16(*reader, 2, &type) || !Read16(*reader, 4, &count)) return nullptr;
  if (reserved != 0 || (type != 1 && type != 2) || count == 0) return nullptr;
  // The reads above proved at least 6 bytes, so the subtraction can't wrap. Each entry takes 16
  // bytes, which also makes the unchecked reads in the loop below fit.
  if (reader->size - 6 < count * 16) return nullptr;
  struct Entry {
    DWORD width, height, colors, planes, bits, bytes, offset;
    bool candidate;
  };
  std::vector<Entry> entries(count);
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* e = reader->data + 6 + i * 16;
    Entry& entry = entries[i];
    // The width is one byte in the file, so 256 is stored as 0; the height works the same way.
    entry.width = e[0] ? e[0] : 256;
    entry.height = e[1] ? e[1] : 256;
    entry.colors = e[2];
    Read16(*reader, 6 + i * 16 + 4, &entry.planes);
    Read16(*reader, 6 + i * 16 + 6, &entry.bits);
    Read32(*reader, 6 + i * 16 + 8, &entry.bytes);
    Read32(*reader, 6 + i * 16 + 12, &entry.offset);
    // Leaves out pictures with a colour count at 4 bits or fewer, and those of another width when
    // a size is asked for.
    entry.candidate = !(entry.colors && entry.bits <= 4) && !(size > 0 && static_cast<int>(entry.width) != size);
  }
  HDC screen = GetDC(nullptr);
  const DWORD depth = static_cast<DWORD>(GetDeviceCaps(screen, BITSPIXEL));
  ReleaseDC(nullptr, screen);
  const Entry* chosen = nullptr;
  // The order is the preference: first a candidate of the screen's depth, then one without a
  // colour count, and at last, only when no size was asked for, the first entry of the directory.
  for (const Entry& e : entries)
    if (e.candidate && e.bits == depth) {
      chosen = &e;
      break;
    }
  if (!chosen)
    for (const Entry& e : entries)
      if (e.candidate && e.colors == 0) {
        chosen = &e;
        break;
      }
  if (!chosen && size <= 0) chosen = &entries[0];
  if (!chosen) return nullptr;
  // Offset and length come from the file, so both are checked, again by subtraction. The minimum
  // of 40 bytes also covers the 8-byte signature test and the header reads that follow.
  if (chosen->offset > reader->size || chosen->bytes > reader->size - chosen->offset || chosen->bytes < 40)
    return nullptr;
  const BYTE* image = reader->data + chosen->offset;
  static const BYTE kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  LONG width = static_cast<LONG>(chosen->width), height = static_cast<LONG>(chosen->height);
  // An entry may hold a whole PNG file, which has no bitmap header to check; it keeps the size
  // given in the directory.
  if (memcmp(image, kPng, 8) != 0) {
    ZELMemoryReader part{image, chosen->bytes, 0};
    DWORD headerSize = 0, w = 0, h = 0, bitCount = 0;
    Read32(part, 0, &headerSize);
    Read32(part, 4, &w);
    Read32(part, 8, &h);
    Read16(part, 14, &bitCount);
    const LONG hw = static_cast<LONG>(w), hh = static_cast<LONG>(h);
    // The stored height counts the colour rows and the mask rows together, so it must be at least
    // 2, and 2048 stands for a picture 1024 high.
    if (headerSize < 40 || headerSize > chosen->bytes || hw <= 0 || hh <= 1 || hw > 1024 || hh > 2048) return nullptr;
    // Colour rows and the 1-bit mask rows must lie inside the entry.
    const uint64_t colorRow = ((static_cast<uint64_t>(hw) * bitCount + 31) / 32) * 4;
    const uint64_t maskRow = ((static_cast<uint64_t>(hw) + 31) / 32) * 4;
    const uint64_t table = bitCount <= 8 ? (4ull << bitCount) : 0;
    // For 32 x 32 at 32 bits a colour row takes 128 bytes and a mask row 4, so with a 40-byte
    // header the entry needs 40 + 132 * 32 = 4264 bytes.
    if (headerSize + table + (colorRow + maskRow) * (hh / 2) > chosen->bytes) return nullptr;
    width = hw;
    height = hh / 2;
  }
  return CreateIconFromResourceEx(const_cast<PBYTE>(image), chosen->bytes, icon, 0x30000, width, height, 0);
}

// ---- reference words ----

bool IsNumberToken(const std::string& token) {
  if (token.empty()) return false;
  size_t i = token[0] == '-' ? 1 : 0;
  if (i >= token.size()) return false;
  for (; i < token.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(token[i]))) return false;
  return true;
}

// Runs of separators give no empty words, so "center, motion" yields just two. The end of the text
// is handled like a separator to flush the last word.
std::vector<std::string> Tokens(const char* text) {
  std::vector<std::string> out;
  std::string current;
  for (const char* p = text;; ++p) {
    if (!*p || *p == ',' || *p == ';' || *p == ' ' || *p == '\t') {
      if (!current.empty()) out.push_back(current);
      current.clear();
      if (!*p) break;
    } else {
      current += *p;
    }
  }
  return out;
}

// The text up to the first comma outside double quotes.
size_t PathEnd(const std::string& text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ',' && !quoted) return i;
  }
  return std::string::npos;
}

// Turns "url(a.png, 0, 0, 16, 16)" into "a.png, 0, 0, 16, 16". The last closing bracket ends the
// reference, so brackets inside the path are kept. Text without this wrapping loses only its
// leading blanks.
std::string StripUrl(std::string text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  text.erase(0, start);
  if (text.size() > 3 && !strncasecmp(text.c_str(), "url", 3)) {
    size_t open = text.find_first_not_of(" \t", 3);
    const size_t close = text.rfind(')');
    if (open != std::string::npos && text[open] == '(' && close != std::string::npos && close > open)
      text = text.substr(open + 1, close - open - 1);
  }
  return text;
}

// In crop, right and bottom hold the width and height, not edges. The source is only read and
// stays with its owner; the result is a new bitmap for the caller.
HANDLE CropImage(HANDLE handle, const RECT& crop) {
  DIBSECTION section{};
  BITMAP plain{};
  const LONG x = crop.left, y = crop.top, w = crop.right, h = crop.bottom;
  if (w <= 0 || h <= 0) return nullptr;
  // 32-bit DIBs are copied byte by byte because that keeps the alpha channel; other bitmaps go
  // through BitBlt below.
  if (IsDIB32(handle, &section)) {
    void* bits = nullptr;
    HBITMAP out = CreateDIBSection32(nullptr, w, h, &bits);
    if (!out || !bits) return out;
    const BITMAP& b = section.dsBm;
    const bool bottomUp = section.dsBmih.biHeight > 0;
    for (LONG row = 0; row < h; ++row) {
      const LONG sy = y + row;
      // Rows outside the source are skipped, as are single pixels further down, so a crop that
      // sticks out still gives a bitmap of the full size asked for.
      if (sy < 0 || sy >= b.bmHeight) continue;
      const BYTE* in = static_cast<const BYTE*>(b.bmBits) + (bottomUp ? b.bmHeight - 1 - sy : sy) * b.bmWidthBytes;
      BYTE* dst = static_cast<BYTE*>(bits) + (h - 1 - row) * w * 4;
      for (LONG column = 0; column < w; ++column) {
        const LONG sx = x + column;
        if (sx >= 0 && sx < b.bmWidth) memcpy(dst + column * 4, in + sx * 4, 4);
      }
    }
    return out;
  }
  if (GetObjectA(handle, sizeof plain, &plain) == 0) return nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP out = CreateCompatibleBitmap(screen, w, h);
  HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
  HGDIOBJ oldFrom = SelectObject(from, handle), oldTo = SelectObject(to, out);
  BitBlt(to, 0, 0, w, h, from, x, y, SRCCOPY);
  // The old objects go back in before the contexts are deleted, so neither bitmap is still
  // selected when its owner uses it.
  SelectObject(from, oldFrom);
  SelectObject(to, oldTo);
  DeleteDC(from);
  DeleteDC(to);
  ReleaseDC(nullptr, screen);
  return out;
}

}  // namespace

// Splits "path, x, y, width, height, words" at the first unquoted comma. The path has its macros
// expanded, its quotes trimmed and is made a full path; a motion record is created only if the
// caller passes a place for it, and it then belongs to the caller.
BOOL SKINParseImageReference(const char* reference, std::string* path, RECT* crop, DWORD* flags, ZELMOTION** motion) {
  *crop = RECT{0, 0, 0, 0};
  *flags = 0;
  if (motion) *motion = nullptr;
  std::string text = StripUrl(reference ? reference : "");
  // The split comes before the quotes are trimmed, since they are what protects a comma inside a
  // file name.
  const size_t comma = PathEnd(text);
  std::string rest = comma == std::string::npos ? "" : text.substr(comma + 1);
  std::string file = text.substr(0, comma);
  char* expanded = StrDupExt(file.c_str());
  int length = static_cast<int>(file.size()), growth = 0;
  // The expansion may hand back another buffer, so its result replaces the pointer, and that is
  // the one freed.
  expanded = ExpandMacros(nullptr, expanded, &length, &growth, EXPAND_HEAP_TEXT);
  if (expanded) {
    StrTrimQuotes(expanded);
    file = expanded;
    HeapFreeExt(expanded);
  }
  ZELExpandPath(&file, nullptr);
  *path = file;
  const char* words = rest.c_str();
  while (*words == ' ' || *words == '\t') ++words;
  if (isdigit(static_cast<unsigned char>(*words))) {
    // x, y, width and height separated by commas; the words follow.
    LONG* values[4] = {&crop->left, &crop->top, &crop->right, &crop->bottom};
    // Missing numbers become 0 without losing the words: for "10, center" the left edge is 10,
    // strtol finds no digits in "center" and stays where it is, and the word is still there for
    // Tokens. A width of 0 then means no crop.
    for (int i = 0; i < 4 && *words; ++i) {
      char* end = nullptr;
      *values[i] = strtol(words, &end, 10);
      words = end;
      while (*words == ' ' || *words == '\t') ++words;
      if (i < 3 && *words == ',') ++words;
    }
  }
  const std::vector<std::string> tokens = Tokens(words);
  // Words are compared exactly, so they have to be in lower case.
  auto has = [&](const char* word) { return std::find(tokens.begin(), tokens.end(), word) != tokens.end(); };
  if (has("center")) *flags |= SKINIMAGE_CENTER;
  if (motion && has("motion")) {
    ZELMOTION* record = ZELMotionInit(HeapAllocExt(sizeof(ZELMOTION)));
    record->vertical = has("vorient") ? 1 : 0;
    record->stopAtLastFrame = has("stoponlastframe") ? 1 : 0;
    record->inversePlay = has("inverseplay") ? 1 : 0;
    std::vector<LONG> numbers;
    // Only numbers after the word "motion" count, whatever words stand between them. "motion 32 16
    // 25 0" means frames of 32 x 16, 25 a second, starting at frame 0; with fewer than four
    // numbers none is used.
    for (auto it = std::find(tokens.begin(), tokens.end(), "motion"); it != tokens.end(); ++it)
      if (IsNumberToken(*it)) numbers.push_back(atol(it->c_str()));
    if (numbers.size() >= 4) {
      record->frameWidth = numbers[0];
      record->frameHeight = numbers[1];
      record->framesPerSecond = numbers[2];
      record->currentFrame = numbers[3];
    }
    *motion = record;
  }
  return TRUE;
}

// The copy is made while the lock is held, because an expiry or a replacement on another thread
// could otherwise delete the handle in the middle of it. TRUE says that the entry exists; the copy
// is null if copying failed.
BOOL SKINImageCacheFind(const char* path, SKINImageCacheHit* hit) {
  std::lock_guard<std::mutex> hold(g_cacheLock);
  auto it = Cache().find(path);
  if (it == Cache().end()) return FALSE;
  it->second.lastUse = GetTickCount();
  hit->value = it->second.value;
  hit->copy = CopyHandle(it->second.handle, it->second.value >> 16);
  return TRUE;
}

// On TRUE the cache owns the handle and the caller must leave it alone; on FALSE, which a null
// handle gives, nothing was taken.
BOOL SKINImageCacheAdd(const char* path, HANDLE handle, DWORD value, LONG lifetime) {
  if (!handle) return FALSE;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  CacheEntry& entry = Cache()[path];
  // Adding under a path that exists replaces the picture, so the former handle is deleted here or
  // it would leak.
  if (entry.handle) DeleteIconOrBitmap(entry.handle);
  entry = CacheEntry{handle, value, GetTickCount(), lifetime};
  // Expiry runs on the timer thread, so the cache empties also after the filling thread ended.
  if (!g_cacheTimer || !ZELIsValidTimer(g_cacheTimer))
    g_cacheTimer = ZELSetTimer(nullptr, nullptr, kImageLifetime, ExpireOnTimer, nullptr, nullptr, ZELTIMER_TIMERTHREAD);
  return TRUE;
}

// Removes the entries under the lock but deletes their handles after it, which keeps the lock
// short. That works because an erased entry can't be found any more and finders only ever get
// copies.
int SKINImageCacheExpire(DWORD now) {
  std::vector<HANDLE> expired;
  {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    for (auto it = Cache().begin(); it != Cache().end();) {
      // Unsigned subtraction stays right when the tick count wraps: last use 0xFFFFF000 and now
      // 0x1000 give 8192 ms. With the default lifetime an entry used at 15000 stays at 40000 and
      // goes at 45000.
      if (it->second.lifetime != -1 && now - it->second.lastUse >= static_cast<DWORD>(it->second.lifetime)) {
        expired.push_back(it->second.handle);
        it = Cache().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HANDLE handle : expired) DeleteIconOrBitmap(handle);
  return static_cast<int>(expired.size());
}

void SKINImageCacheClear() {
  std::map<std::string, CacheEntry> taken;
  {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    // Swapping empties the map in one step, so other threads see either all entries or none, and
    // the deletion needs no lock.
    taken.swap(Cache());
  }
  for (auto& [path, entry] : taken) DeleteIconOrBitmap(entry.handle);
}

LONG SKINImageFileReads() {
  return g_fileReads;
}

// The flag is cleared first, so it reads FALSE after a failure too. The reader's own position is
// not used; decoding starts at the first byte.
HBITMAP PngToBitmap(ZELMemoryReader* reader, BOOL* partialTransparency) {
  if (partialTransparency) *partialTransparency = FALSE;
  if (!reader || reader->size < 8 || png_sig_cmp(reader->data, 0, 8) != 0) return nullptr;
  PngSource source{reader->data, reader->size, 0};
  return DecodePng(&source, partialTransparency);
}

// A size of 0 or less takes the best match for the screen's depth; with a positive size a file
// without that width gives null.
HICON IcoToIcon(ZELMemoryReader* reader, int size) {
  return reader ? IconFromDirectory(reader, size, TRUE) : nullptr;
}

HICON CurToIcon(ZELMemoryReader* reader) {
  return reader ? IconFromDirectory(reader, 32, TRUE) : nullptr;
}

// Accepts a bitmap with or without its file header, checks the sizes it states, and rebuilds
// header and colour table in one layout before GDI sees them. The result is a bitmap compatible
// with the screen.
HBITMAP BmpToBitmap(ZELMemoryReader* reader) {
  if (!reader || !reader->data) return nullptr;
  size_t at = 0;
  DWORD bitsOffset = 0;
  const bool fileHeader = reader->size >= 14 && reader->data[0] == 'B' && reader->data[1] == 'M';
  if (fileHeader) {
    Read32(*reader, 10, &bitsOffset);
    at = 14;
  }
  DWORD headerSize = 0;
  // 12 and 40 bytes are the old core header and the usual info header; the length tells which
  // layout follows.
  if (!Read32(*reader, at, &headerSize) || (headerSize != 12 && headerSize != 40)) return nullptr;
  if (reader->size - at < headerSize) return nullptr;
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  DWORD value = 0;
  if (headerSize == 12) {
    Read16(*reader, at + 4, &value);
    header.biWidth = static_cast<LONG>(value);
    Read16(*reader, at + 6, &value);
    // The 16-bit height is read as signed, so a top-down picture keeps its negative height.
    header.biHeight = static_cast<int16_t>(value);
    Read16(*reader, at + 8, &value);
    header.biPlanes = static_cast<WORD>(value);
    Read16(*reader, at + 10, &value);
    header.biBitCount = static_cast<WORD>(value);
  } else {
    memcpy(&header, reader->data + at, 40);
  }
  const int bits = header.biBitCount;
  // INT32_MIN is refused because its positive counterpart does not fit in the same type.
  if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN || header.biPlanes != 1)
    return nullptr;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
  if (header.biCompression != BI_RGB && !(header.biCompression == BI_BITFIELDS && (bits == 16 || bits == 32)))
    return nullptr;
  const uint64_t width = static_cast<uint64_t>(header.biWidth);
  const uint64_t height =
      static_cast<uint64_t>(header.biHeight < 0 ? -static_cast<int64_t>(header.biHeight) : header.biHeight);
  if (width * height > kMaxPixels) return nullptr;
  // The colour table: used colours or 2^bits up to 8 bits; three masks for bit fields.
  uint64_t colors = bits <= 8 ? (header.biClrUsed ? header.biClrUsed : (1u << bits)) : 0;
  if (bits <= 8 && colors > (1u << bits)) return nullptr;
  // The old header comes with colours of 3 bytes, the other with 4; the copy below brings both to
  // 4.
  const size_t entrySize = headerSize == 12 ? 3 : 4;
  const uint64_t masks = header.biCompression == BI_BITFIELDS ? 12 : 0;
  const uint64_t tableBytes = colors * entrySize + masks;
  const size_t tableAt = at + headerSize;
  if (tableAt > reader->size || tableBytes > reader->size - tableAt) return nullptr;
  // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3, so 12 bytes.
  const uint64_t stride = ((width * bits + 31) / 32) * 4;
  const uint64_t imageSize = stride * height;
  // Without a file header, or with an offset of 0 in it, the pixels follow the table directly.
  size_t pixelsAt = fileHeader && bitsOffset ? bitsOffset : tableAt + tableBytes;
  if (pixelsAt > reader->size || imageSize > reader->size - pixelsAt) return nullptr;
  header.biSizeImage = static_cast<DWORD>(imageSize);
  header.biClrUsed = static_cast<DWORD>(colors);
  // A packed DIB: header, quads (or the masks), pixels.
  std::vector<BYTE> packed(40 + colors * 4 + masks);
  memcpy(packed.data(), &header, 40);
  auto* quads = reinterpret_cast<RGBQUAD*>(packed.data() + 40);
  for (uint64_t i = 0; i < colors; ++i) {
    const BYTE* c = reader->data + tableAt + i * entrySize;
    quads[i] = RGBQUAD{c[0], c[1], c[2], 0};
  }
  // Masks and colours share the place after the header but never meet: colours exist up to 8 bits,
  // masks only at 16 or 32.
  if (masks) memcpy(packed.data() + 40, reader->data + tableAt, 12);
  const auto* info = reinterpret_cast<const BITMAPINFO*>(packed.data());
  HDC screen = GetDC(nullptr);
  HPALETTE palette = nullptr, previous = nullptr;
  // On a screen with a palette the picture's own colours have to be realized before the
  // conversion, or they would be matched to whatever the screen holds.
  if (colors) {
    std::vector<BYTE> block(sizeof(LOGPALETTE) + colors * sizeof(PALETTEENTRY));
    auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = static_cast<WORD>(colors);
    for (uint64_t i = 0; i < colors; ++i)
      logical->palPalEntry[i] = PALETTEENTRY{quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue, 0};
    palette = CreatePalette(logical);
    if (palette) {
      previous = SelectPalette(screen, palette, FALSE);
      RealizePalette(screen);
    }
  }
  HBITMAP bitmap = CreateDIBitmap(screen, &info->bmiHeader, CBM_INIT, reader->data + pixelsAt, info, DIB_RGB_COLORS);
  if (palette) {
    // The former palette is selected back first, since a palette in use by a context can't be
    // deleted properly.
    SelectPalette(screen, previous, FALSE);
    DeleteObject(palette);
  }
  ReleaseDC(nullptr, screen);
  return bitmap;
}

// Logs the request and returns null, so a reference to a shell icon ends as a failed load.
HICON LoadFileIcon(BOOL, const char* path) {
  ZELTrace("LoadFileIcon: no shell icons here for \"%s\"", path ? path : "");
  return nullptr;
}

// Returns out itself, which holds a fresh bitmap object in each case; success shows in its handle.
// An icon's size matters for the cache key and the choice of picture, while the crop is left out
// of the key because it is applied to the copy.
ZELBitmapPtr* SKINLoadImage(const char* reference, ZELBitmapPtr* out, int iconSize, const SkinEffect* effect,
                            ZELMOTION** motion) {
  out->Release();
  out->InitNew();
  if (motion) *motion = nullptr;
  if (!reference || !*reference) return out;
  std::string path;
  RECT crop{};
  DWORD flags = 0;
  ZELMOTION* made = nullptr;
  SKINParseImageReference(reference, &path, &crop, &flags, motion ? &made : nullptr);
  char* normalised = SmartNormalizePathCopy(path.c_str());
  std::string key = normalised ? normalised : path;
  HeapFreeExt(normalised);
  // An icon file gives a different picture for each size asked for.
  if (Extension(path) == "ico") key += "?" + std::to_string(iconSize);

  HANDLE handle = nullptr;
  DWORD value = 0;
  SKINImageCacheHit hit;
  if (SKINImageCacheFind(key.c_str(), &hit)) {
    handle = hit.copy;
    value = hit.value;
  } else {
    BYTE* data = nullptr;
    LONG length = 0;
    const bool shellIcon = Extension(path) == "ico" && path.find("#system.ico") != std::string::npos;
    if (shellIcon) {
      handle = LoadFileIcon(iconSize < 17, path.substr(0, path.find('#')).c_str());
      value = 1 | (1u << 16);
    } else if (ReadFileToBuffer(path.c_str(), &data, &length) && data && length > 0) {
      InterlockedIncrement(&g_fileReads);
      ZELMemoryReader reader{data, static_cast<size_t>(length), 0};
      const std::string ext = Extension(path);
      BOOL partial = FALSE;
      if (ext == "bmp") {
        handle = BmpToBitmap(&reader);
        value = 1;
      } else if (ext == "png") {
        handle = PngToBitmap(&reader, &partial);
        value = partial ? 2 : 0;
      } else if (ext == "ico") {
        handle = IcoToIcon(&reader, iconSize);
        value = 1 | (1u << 16);
      } else if (ext == "cur") {
        handle = CurToIcon(&reader);
        value = 1 | (2u << 16);
      }
      if (handle) {
        // The cache gets the copy and this call keeps the decoded handle. If copying fails the
        // picture is still used, it is just not remembered.
        HANDLE copy = CopyHandle(handle, value >> 16);
        if (copy && !SKINImageCacheAdd(key.c_str(), copy, value, kImageLifetime)) DeleteIconOrBitmap(copy);
      }
    }
    HeapFreeExt(data);
  }
  ZELBitmap* image = out->get();
  ZELBitmapSetHandle(image, handle);
  // Of the decoders only PNG produces premultiplied pixels; bitmaps, icons and cursors carry bit 0
  // in value to say they are not.
  image->premultiplied = handle && !(value & 1) && (value >> 16) == 0;
  image->partialTransparency = (value & 2) ? TRUE : FALSE;
  image->referenceFlags = flags;
  if (effect) image->effect = *effect;
  if (!handle) {
    ZELTrace("SKINLoadImage: Unable to load \"%s\", Size: %d", path.c_str(), iconSize);
  } else if (crop.right > 0 && crop.bottom > 0 && (EndsWithNoCase(path, "png") || EndsWithNoCase(path, "bmp"))) {
    // The crop area is x, y, width, height.
    HANDLE part = CropImage(handle, crop);
    if (part) {
      // Cropping copies pixels without changing them, so both flags still describe the part and
      // are carried over to the new handle.
      const BOOL premultiplied = image->premultiplied, partial = image->partialTransparency;
      ZELBitmapSetHandle(image, part);
      image->premultiplied = premultiplied;
      image->partialTransparency = partial;
    }
  }
  // Done after the crop, so the motion gets the final picture. The record is handed over even if
  // loading failed, and the caller has to free it then as well.
  if (made) {
    made->bitmap = *out;
    made->referenceFlags = flags;
    *motion = made;
  }
  return out;
}

namespace {

constexpr char kScreenPicture[] = "BACKGROUNDBITMAP";

// The selection window shows the screen as it was when the selection began, so the user sees what
// they select through it.
LRESULT CALLBACK ScreenShotWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      // Claims the background is erased, which avoids a flash before the picture is painted.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      if (auto* picture = static_cast<HBITMAP>(GetPropA(window, kScreenPicture))) {
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ previous = SelectObject(source, picture);
        const RECT& r = paint.rcPaint;
        // Picture and window share the same origin, so the damaged rectangle serves for both sides
        // unchanged.
        BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, source, r.left, r.top, SRCCOPY);
        SelectObject(source, previous);
        DeleteDC(source);
      }
      EndPaint(window, &paint);
      return 0;
    }
    case WM_NCDESTROY:
      // The window owns the picture through the property; this is the last message it gets, so the
      // bitmap is freed here and not by the selection code.
      if (auto* picture = static_cast<HBITMAP>(RemovePropA(window, kScreenPicture))) DeleteObject(picture);
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A copy of a screen area in a new screen-compatible bitmap.
HBITMAP CopyScreenArea(HDC screen, int x, int y, int width, int height) {
  HBITMAP copy = CreateCompatibleBitmap(screen, width, height);
  if (!copy) return nullptr;
  HDC memory = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(memory, copy);
  BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  return copy;
}

}  // namespace

// Lets the user drag a rectangle over a frozen picture of the screen and returns that part as a
// new bitmap. It runs its own message loop and comes back with null after Escape, a quit message,
// a failed read or a drag without width.
HBITMAP SKINTakeScreenShot() {
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // Without a screen nobody sees the selection window or moves a mouse over it: the selection
  // could never end.
  if (!platform::wm::DisplayOnScreen()) {
    ZELTrace("SKINTakeScreenShot: [NOT SUPPORTED] There is no screen to select an area on (windows are headless)");
    return nullptr;
  }
  HDC screen = GetDC(nullptr);
  // The "BLANK" dialog: a plain topmost window over the whole screen that takes the mouse.
  WNDCLASSA blank{};
  blank.lpfnWndProc = ScreenShotWindowProc;
  blank.lpszClassName = "BLANK";
  // On a second call the class already exists; the registration then fails without harm and the
  // first one is used.
  RegisterClassA(&blank);
  HWND dialog = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "BLANK", "", WS_POPUP, left, top, width, height,
                                nullptr, nullptr, nullptr, nullptr);
  if (dialog) {
    // Copied before the window is shown, otherwise the picture would contain the window itself.
    if (HBITMAP picture = CopyScreenArea(screen, left, top, width, height)) SetPropA(dialog, kScreenPicture, picture);
    SetWindowPos(dialog, HWND_TOPMOST, left, top, width, height, SWP_NOACTIVATE);
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
  }
  SetCursor(LoadCursorA(nullptr, IDC_CROSS));
  SetCapture(dialog);
  HBITMAP result = nullptr;
  bool dragging = false, done = false;
  POINT start{};
  RECT shown{};
  MSG message{};
  while (!done) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0) {
      // The quit message was meant for the outer loop, so it is posted again after ending this
      // one.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got == -1) {
      ZELTrace("GetMessageExt: returned -1 - Error Code: %d (Is Window Handle %08X Valid: %s)",
               static_cast<int>(GetLastError()), 0, "NO");
      break;
    }
    try {
      TranslateMessage(&message);
      // A mouse message says where the mouse was when it happened, whichever window it reached (a
      // press on a window under the selection window, one the screen had not yet covered, is the
      // user's too); the cursor's place now may be far on by the time a busy thread reads it.
      POINT cursor{};
      if (message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST)
        cursor = message.pt;
      else
        GetCursorPos(&cursor);
      if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
        // Escape works in two steps: during a drag it only removes the rectangle, otherwise it
        // ends the selection.
        if (!dragging) break;
        DrawFocusRect(screen, &shown);  // focus rectangles are drawn by inversion
        dragging = false;
      } else if (message.message == WM_LBUTTONDOWN) {
        dragging = true;
        start = cursor;
        shown = RECT{cursor.x, cursor.y, cursor.x, cursor.y};
      } else if (message.message == WM_MOUSEMOVE && dragging) {
        // Drawing the same rectangle twice restores the screen, so the old one is drawn again
        // before shown changes. At the first move it is still the empty one from the button press.
        DrawFocusRect(screen, &shown);
        shown = RECT{std::min(start.x, cursor.x), std::min(start.y, cursor.y), std::max(start.x, cursor.x),
                     std::max(start.y, cursor.y)};
        DrawFocusRect(screen, &shown);
      } else if (message.message == WM_LBUTTONUP && dragging) {
        DrawFocusRect(screen, &shown);
        // The area ends where the button went up, also when no move reported that place.
        shown = RECT{std::min(start.x, cursor.x), std::min(start.y, cursor.y), std::max(start.x, cursor.x),
                     std::max(start.y, cursor.y)};
        const int w = shown.right - shown.left, h = shown.bottom - shown.top;
        if (w > 0) {
          // The area as the selection window shows it: the screen as it was when the selection
          // began. Read from the screen now, it would show the selection window until the desktop
          // has taken it away and the windows under it have painted again.
          const HANDLE seen = dialog ? GetPropA(dialog, kScreenPicture) : nullptr;
          if (seen) {
            // The screen's origin can be negative with several monitors: with left at -1920, a
            // selection starting at -1900 begins at column 20 of the picture.
            result = static_cast<HBITMAP>(CropImage(seen, RECT{shown.left - left, shown.top - top, w, h}));
          } else {
            if (dialog) ShowWindow(dialog, SW_HIDE);
            result = CopyScreenArea(screen, shown.left, shown.top, w, h);
          }
        }
        done = true;
      } else {
        DispatchMessageA(&message);
      }
    } catch (...) {
      ZELTrace("!SKINTakeScreenShot: Unexpected exception...");
    }
  }
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  ReleaseCapture();
  // Destroying the window also frees the picture, so the area has to be cut out before this point.
  if (dialog) DestroyWindow(dialog);
  ReleaseDC(nullptr, screen);
  return result;
}

// Reads the pixels from the surface of the top-level window, where child windows are painted too,
// so it does not depend on what covers the window on screen. A window without a surface still
// gives a bitmap, without any pixels copied into it.
HBITMAP CaptureWindowBitmap(HWND window) {
  RECT frame{};
  if (!window || !GetWindowRect(window, &frame)) return nullptr;
  RECT part = frame;
  if (!MapRectToWindow(&part, window) || part.right <= 0 || part.bottom <= 0) return nullptr;
  // The window and its children as last painted on their top-level window's surface.
  HWND top = GetTopLevelWindowExt(window);
  RECT topFrame{};
  GetWindowRect(top, &topFrame);
  // Place of the window on that surface: a child at 150, 120 in a top-level window at 100, 100
  // starts at pixel 50, 20.
  const LONG dx = frame.left - topFrame.left, dy = frame.top - topFrame.top;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection32(nullptr, part.right, part.bottom, &bits);
  if (!bitmap || !bits) return bitmap;
  platform::wm::SurfacePixels surface = platform::wm::SurfaceOf(top);
  if (!surface.pixels) return bitmap;
  for (LONG y = 0; y < part.bottom; ++y) {
    const LONG sy = dy + y;
    if (sy < 0 || sy >= surface.height) continue;
    auto* row = static_cast<BYTE*>(bits) + static_cast<size_t>(part.bottom - 1 - y) * part.right * 4;
    for (LONG x = 0; x < part.right; ++x) {
      const LONG sx = dx + x;
      if (sx < 0 || sx >= surface.width) continue;
      memcpy(row + x * 4, surface.pixels + static_cast<size_t>(sy) * surface.stride + sx * 4, 4);
      // Only layered windows have a meaningful alpha on their surface; for others it is set to
      // opaque, or the picture could vanish when blended.
      if (!surface.layered) row[x * 4 + 3] = 255;
    }
  }
  return bitmap;
}
