// GIF files through giflib: the first image read onto its logical screen (transparency from its
// graphic control block); written with the exact colours when there are at most 256 (one of them
// for transparency), otherwise with a median-cut palette.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "codec_formats.h"

namespace platform::codec {

namespace {

// giflib's read callback, with the MemoryReader in UserData. At the end of the data it returns
// fewer bytes than asked, which giflib treats as a read error.
int ReadFromMemory(GifFileType* gif, GifByteType* to, int n) {
  return static_cast<int>(static_cast<MemoryReader*>(gif->UserData)->Read(to, static_cast<size_t>(n)));
}

// giflib's write callback: appends to the vector in UserData and reports all bytes as written.
int WriteToVector(GifFileType* gif, const GifByteType* from, int n) {
  auto* v = static_cast<std::vector<BYTE>*>(gif->UserData);
  v->insert(v->end(), from, from + n);
  return n;
}

// Closes the giflib handle on every return path, with the function that matches how it was opened.
// Setting gif to null disarms it.
struct Closer {
  GifFileType* gif;
  bool writing;
  ~Closer() {
    int error = 0;
    if (gif) writing ? EGifCloseFile(gif, &error) : DGifCloseFile(gif, &error);
  }
};

// Logs the step that failed with giflib's own reason and returns false, so callers can return its
// result directly.
bool Fail(GifFileType* gif, const char* what) {
  LogImage("GIF: %s (%s)", what, GifErrorString(gif ? gif->Error : 0));
  return false;
}

// Median cut over the distinct colours (weighted by their counts).
std::vector<uint32_t> MedianCut(const std::unordered_map<uint32_t, uint32_t>& counts, size_t colors) {
  struct Entry {
    uint32_t color;
    uint32_t count;
  };
  std::vector<Entry> all;
  all.reserve(counts.size());
  for (const auto& [c, n] : counts) all.push_back({c, n});
  // A half-open range of `all`. The boxes together cover each colour exactly once, and every box
  // becomes one palette entry.
  struct Box {
    size_t begin, end;
  };
  std::vector<Box> boxes{{0, all.size()}};
  // Returns the widest spread of any channel in the box and stores that channel, with 0 for blue.
  // On a tie the lower channel stays.
  auto range = [&](const Box& b, int* channel) {
    int best = -1;
    for (int ch = 0; ch < 3; ++ch) {
      int lo = 255, hi = 0;
      for (size_t i = b.begin; i < b.end; ++i) {
        const int v = (all[i].color >> (8 * ch)) & 0xFF;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (hi - lo > best) {
        best = hi - lo;
        *channel = ch;
      }
    }
    return best;
  };
  // Splits the box with the widest spread each time, until the palette is full or no box holds two
  // different colours.
  while (boxes.size() < colors) {
    int pick = -1, bestRange = 0, channel = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].end - boxes[i].begin < 2) continue;
      int ch;
      const int r = range(boxes[i], &ch);
      if (r > bestRange) {
        bestRange = r;
        pick = static_cast<int>(i);
        channel = ch;
      }
    }
    if (pick < 0) break;
    Box b = boxes[pick];
    // Sorts only this box's part, so the ranges of the other boxes stay valid.
    std::sort(all.begin() + static_cast<ptrdiff_t>(b.begin), all.begin() + static_cast<ptrdiff_t>(b.end),
              [&](const Entry& x, const Entry& y) {
                return ((x.color >> (8 * channel)) & 0xFF) < ((y.color >> (8 * channel)) & 0xFF);
              });
    uint64_t total = 0;
    for (size_t i = b.begin; i < b.end; ++i) total += all[i].count;
    uint64_t seen = 0;
    size_t cut = b.begin + 1;
    // Cuts where half of the pixels are reached, not half of the colours. Counts of 1, 1 and 6
    // split into {1, 1} and {6}. Stopping before the last colour keeps both halves from being
    // empty, which the averages below and the progress of the loop depend on.
    for (size_t i = b.begin; i < b.end - 1; ++i) {
      seen += all[i].count;
      cut = i + 1;
      if (seen * 2 >= total) break;
    }
    boxes[pick] = {b.begin, cut};
    boxes.push_back({cut, b.end});
  }
  std::vector<uint32_t> palette;
  for (const Box& b : boxes) {
    uint64_t sum[3] = {0, 0, 0}, n = 0;
    for (size_t i = b.begin; i < b.end; ++i) {
      for (int ch = 0; ch < 3; ++ch) sum[ch] += static_cast<uint64_t>((all[i].color >> (8 * ch)) & 0xFF) * all[i].count;
      n += all[i].count;
    }
    uint32_t c = 0;
    // The average weighted by pixel count, rounded by adding n / 2. A channel value of 10 seen
    // once and 20 seen three times gives (70 + 2) / 4 = 18.
    for (int ch = 0; ch < 3; ++ch) c |= static_cast<uint32_t>((sum[ch] + n / 2) / std::max<uint64_t>(n, 1)) << (8 * ch);
    palette.push_back(c);
  }
  return palette;
}

}  // namespace

// Walks the records up to the first image, remembering the transparent index from a graphic
// control block on the way, and returns once that image is painted. Later frames are not read.
bool DecodeGif(const BYTE* data, size_t size, Image* out) {
  MemoryReader memory{data, size};
  int error = 0;
  GifFileType* gif = DGifOpen(&memory, ReadFromMemory, &error);
  if (!gif) {
    LogImage("GIF: %s", GifErrorString(error));
    return false;
  }
  Closer closer{gif, false};
  if (!CheckSize(gif->SWidth, gif->SHeight, "GIF")) return false;
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return Fail(gif, "unreadable record");
    if (type == TERMINATE_RECORD_TYPE) return Fail(gif, "no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return Fail(gif, "unreadable extension");
      // ext[0] is the length of the block, and a graphic control block needs four bytes of data.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // All sub-blocks of an extension must be read before giflib can find the next record.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return Fail(gif, "unreadable extension");
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) return Fail(gif, "unreadable image description");
    const GifImageDesc& desc = gif->Image;
    if (!CheckSize(desc.Width, desc.Height, "GIF frame")) return false;
    // A frame's own colour map takes precedence over the one for the whole file.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return Fail(gif, "no colour map");
    // Each line goes onto the screen as it is read, so a frame costs one line whatever size its
    // description gives and wherever it lies, and the screen is made once a first line decoded
    // (a frame of 10,825 x 15,872 below a 6 x 1,024 screen in a file of 307 bytes took and
    // cleared 171 MB before its data ran out).
    const int width = gif->SWidth, height = gif->SHeight;
    std::vector<uint32_t> pixels;
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    // Decodes the next line and copies the part that falls on the screen. Lines off the screen are
    // decoded too, because the compressed data can only be read in order. False means the data ran
    // out or was damaged.
    auto paint = [&](int y) {
      if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) return false;
      if (pixels.empty()) pixels.assign(static_cast<size_t>(width) * height, 0);
      const int cy = desc.Top + y;
      if (cy < 0 || cy >= height) return true;
      for (int x = 0; x < desc.Width; ++x) {
        const int cx = desc.Left + x;
        if (cx < 0 || cx >= width) continue;
        const int index = line[x];
        // The transparent index and indexes beyond the colour map leave the pixel as it was, which
        // is transparent black.
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        pixels[static_cast<size_t>(cy) * width + cx] = c.Blue | c.Green << 8 | uint32_t(c.Red) << 16 | 0xFF000000u;
      }
      return true;
    };
    if (desc.Interlace) {
      // Interlaced lines come in four passes. For a height of 8 the order is 0, then 4, then 2 and
      // 6, then 1, 3, 5 and 7.
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < desc.Height; y += step[pass])
          if (!paint(y)) return Fail(gif, "truncated image");
    } else {
      for (int y = 0; y < desc.Height; ++y)
        if (!paint(y)) return Fail(gif, "truncated image");
    }
    out->width = width;
    out->height = height;
    out->pixels = std::move(pixels);
    // A frame that does not fill the screen leaves transparent pixels around it, so the picture
    // has alpha even without a transparent index.
    const bool covered = desc.Left == 0 && desc.Top == 0 && desc.Width >= width && desc.Height >= height;
    out->hasAlpha = transparent >= 0 || !covered;
    out->bitsPerPixel = 8;
    out->indexed = true;
    return true;
  }
}

// Counts the colours, settles on a palette, then maps every pixel to its nearest entry and writes
// a single frame. With an exact palette the nearest entry is the colour itself.
bool EncodeGif(const Image& image, std::vector<BYTE>* out) {
  // Pixels under half opacity become the transparent colour.
  bool transparent = false;
  std::unordered_map<uint32_t, uint32_t> counts;
  for (uint32_t p : image.pixels) {
    if (image.hasAlpha && (p >> 24) < 128) {
      transparent = true;
      continue;
    }
    ++counts[p & 0xFFFFFF];
  }
  // One of the 256 indexes is set aside when transparency is needed.
  const size_t room = transparent ? 255 : 256;
  std::vector<uint32_t> palette;
  if (counts.size() <= room) {
    for (const auto& [c, n] : counts) palette.push_back(c);
    // The hash map has no fixed order; sorting makes the palette depend on the image alone.
    std::sort(palette.begin(), palette.end());
  } else {
    palette = MedianCut(counts, room);
  }
  // An image with only transparent pixels has no colours, and one black entry keeps the palette
  // from being empty.
  if (palette.empty()) palette.push_back(0);
  // The transparent colour takes the index right after the last palette entry, so nearest cannot
  // return it.
  const int transparentIndex = transparent ? static_cast<int>(palette.size()) : -1;
  // giflib accepts only colour maps whose size is a power of two. Five colours and the transparent
  // one need 6 entries, so the map has 8 and the rest stay black.
  int mapSize = 2;
  while (mapSize < static_cast<int>(palette.size()) + (transparent ? 1 : 0)) mapSize *= 2;
  std::vector<GifColorType> colors(static_cast<size_t>(mapSize), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i)
    colors[i] = {static_cast<GifByteType>(palette[i] >> 16), static_cast<GifByteType>(palette[i] >> 8),
                 static_cast<GifByteType>(palette[i])};
  std::unordered_map<uint32_t, int> index;
  // Finds the entry with the smallest squared distance and remembers the answer, so the palette is
  // searched once for each distinct colour. The starting distance is above the largest possible
  // one, 3 * 255 * 255 = 195,075.
  auto nearest = [&](uint32_t c) {
    auto it = index.find(c);
    if (it != index.end()) return it->second;
    int best = 0, bestDistance = 1 << 30;
    for (size_t i = 0; i < palette.size(); ++i) {
      int d = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const int diff = static_cast<int>((c >> (8 * ch)) & 0xFF) - static_cast<int>((palette[i] >> (8 * ch)) & 0xFF);
        d += diff * diff;
      }
      if (d < bestDistance) {
        bestDistance = d;
        best = static_cast<int>(i);
      }
    }
    index.emplace(c, best);
    return best;
  };
  out->clear();
  int error = 0;
  GifFileType* gif = EGifOpen(out, WriteToVector, &error);
  if (!gif) {
    LogImage("GIF: %s", GifErrorString(error));
    return false;
  }
  Closer closer{gif, true};
  ColorMapObject* map = GifMakeMapObject(mapSize, colors.data());
  if (!map) return Fail(gif, "no colour map");
  // Transparency needs the 89a version of the format. The version must be set before the screen
  // description, which writes the signature.
  EGifSetGifVersion(gif, true);
  int bits = 1;
  while ((1 << bits) < mapSize) ++bits;
  const bool described = EGifPutScreenDesc(gif, image.width, image.height, bits, 0, map) == GIF_OK;
  // giflib keeps its own copy of the map, so this one is freed whether or not the call succeeded.
  GifFreeMapObject(map);
  if (!described) return Fail(gif, "screen description not written");
  if (transparent) {
    // The graphic control block applies to the image that follows, so it must be written before
    // the image description.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparentIndex};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK) return Fail(gif, "extension not written");
  }
  // The null map makes the frame use the colour map of the whole file.
  if (EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) != GIF_OK)
    return Fail(gif, "image description not written");
  std::vector<GifPixelType> line(static_cast<size_t>(image.width));
  for (int y = 0; y < image.height; ++y) {
    const uint32_t* p = image.pixels.data() + static_cast<size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x)
      line[x] = static_cast<GifPixelType>((image.hasAlpha && (p[x] >> 24) < 128) ? transparentIndex
                                                                                 : nearest(p[x] & 0xFFFFFF));
    if (EGifPutLine(gif, line.data(), image.width) != GIF_OK) return Fail(gif, "image not written");
  }
  // Closing writes the end of the file and can fail, so it is done here where the result can be
  // checked. The Closer is disarmed first, as a second close would use a freed handle.
  closer.gif = nullptr;
  if (EGifCloseFile(gif, &error) != GIF_OK) {
    LogImage("GIF: %s", GifErrorString(error));
    return false;
  }
  return true;
}

}  // namespace platform::codec
