// BMP files (read: core, info, V4 and V5 headers, 1 to 32 bits, RLE4, RLE8 and bitfields; write:
// 24 bits, or 32 bits with an alpha mask) and icon and cursor files (directory entries holding a
// DIB with its AND mask, or a PNG).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "codec_formats.h"

namespace platform::codec {

namespace {

// Bounded little-endian reads: a read outside the data fails instead of reading on.
struct Reader {
  const BYTE* data;
  size_t size;
  // Written as a subtraction because at + n could wrap around for large values from a file. The
  // first test keeps size - at from wrapping.
  bool Has(size_t at, size_t n) const { return at <= size && n <= size - at; }
  // Does not test the range itself: callers establish it with Has first. The top byte is made
  // unsigned before the shift, as it could otherwise reach the sign bit of an int.
  uint32_t U32(size_t at) const {
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t(data[at + 3]) << 24;
  }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(data[at] | data[at + 1] << 8); }
};

// One colour channel inside a pixel value: the position of its lowest bit and the length of the
// run of set bits from there. A bits value of 0 means the channel is absent.
struct Mask {
  int shift = 0;
  int bits = 0;
  uint32_t mask = 0;
};

// For 0x03E0 this gives shift 5 and bits 5. A zero mask returns early because the search for the
// lowest set bit would not end.
Mask MaskOf(uint32_t m) {
  Mask out;
  out.mask = m;
  if (!m) return out;
  while (!((m >> out.shift) & 1)) ++out.shift;
  while (out.shift + out.bits < 32 && ((m >> (out.shift + out.bits)) & 1)) ++out.bits;
  return out;
}

// Brings a channel to 8 bits. Wider channels lose their low bits; narrower ones are scaled with
// rounding so that the full value becomes 255. A 5-bit 16 gives (16 * 255 + 15) / 31 = 132.
uint32_t Extract(uint32_t v, const Mask& m) {
  if (!m.bits) return 0;
  const uint32_t x = (v & m.mask) >> m.shift;
  if (m.bits >= 8) return x >> (m.bits - 8);
  const uint32_t max = (1u << m.bits) - 1;
  return (x * 255 + max / 2) / max;
}

// The pixels of a DIB whose header starts at `header`; `bits` is where its pixel data starts.
struct Dib {
  int width = 0;
  int height = 0;  // of the XOR image
  bool bottomUp = true;
  int bpp = 0;
  // As used here, 0 is uncompressed, 1 is RLE8, 2 is RLE4 and 3 takes the channel masks from the
  // file.
  uint32_t compression = 0;
  // Opaque colours with blue in the lowest byte, filled only for 8 bits per pixel or fewer. It may
  // be shorter than the pixel depth allows, so Lookup checks each index.
  std::vector<uint32_t> table;
  Mask r, g, b, a;
};

// Reads the header, masks and colour table that start at `header` and checks them before any pixel
// is touched. *afterTable is set only on success and is where pixel data begins if nothing else
// says so. `icon` tells that the stored height covers two images.
bool ReadDibHeader(const Reader& in, size_t header, bool icon, Dib* dib, size_t* afterTable) {
  if (!in.Has(header, 4)) return false;
  const uint32_t headerSize = in.U32(header);
  size_t tableAt;
  int entrySize = 4;
  uint32_t clrUsed = 0;
  // The oldest header has 16-bit sizes, no count of used colours and table entries of three bytes
  // instead of four.
  if (headerSize == 12) {
    if (!in.Has(header, 12)) return false;
    dib->width = in.U16(header + 4);
    dib->height = static_cast<int16_t>(in.U16(header + 6));
    if (in.U16(header + 8) != 1) return false;
    dib->bpp = in.U16(header + 10);
    dib->compression = 0;
    entrySize = 3;
    tableAt = header + 12;
  } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124) {
    if (!in.Has(header, headerSize)) return false;
    dib->width = static_cast<int32_t>(in.U32(header + 4));
    dib->height = static_cast<int32_t>(in.U32(header + 8));
    if (in.U16(header + 12) != 1) return false;
    dib->bpp = in.U16(header + 14);
    dib->compression = in.U32(header + 16);
    clrUsed = in.U32(header + 32);
    tableAt = header + headerSize;
    if (dib->compression == 3 /* BI_BITFIELDS */) {
      // The masks lie 40 bytes into the header in both cases. With a 40-byte header that is
      // already past its end, so they need their own range check and the colour table moves back
      // by 12 bytes.
      size_t masks = header + 40;
      if (headerSize == 40) {
        if (!in.Has(tableAt, 12)) return false;
        masks = tableAt;
        tableAt += 12;
      }
      dib->r = MaskOf(in.U32(masks));
      dib->g = MaskOf(in.U32(masks + 4));
      dib->b = MaskOf(in.U32(masks + 8));
      if (headerSize >= 56) dib->a = MaskOf(in.U32(header + 52));
    } else if (headerSize >= 56 && dib->bpp == 32 && in.U32(header + 52)) {
      dib->a = MaskOf(in.U32(header + 52));
    }
  } else {
    LogImage("bitmap header of %u bytes refused", headerSize);
    return false;
  }
  // An icon's height counts the colour rows and the AND mask rows together: 64 is stored for an
  // icon of 32 rows.
  if (icon) dib->height /= 2;
  // The sign carries the row order and must be read before the height is made positive below.
  dib->bottomUp = dib->height > 0;
  // A top-down height of -2^31 has no int of its own size: it stays beyond the size check's limit.
  const int64_t rows = dib->height < 0 ? -static_cast<int64_t>(dib->height) : dib->height;
  dib->height = static_cast<int>(std::min<int64_t>(rows, std::numeric_limits<int>::max()));
  switch (dib->bpp) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      LogImage("bitmap of %d bits per pixel refused", dib->bpp);
      return false;
  }
  // Each run-length scheme goes with a single pixel depth; any other pairing is refused below.
  const bool rle = (dib->compression == 1 && dib->bpp == 8) || (dib->compression == 2 && dib->bpp == 4);
  const bool fields = dib->compression == 3 && (dib->bpp == 16 || dib->bpp == 32);
  if (dib->compression != 0 && !rle && !fields) {
    LogImage("bitmap compression %u refused", dib->compression);
    return false;
  }
  // Comes before the strides and buffers that are computed from these sizes.
  if (!CheckSize(dib->width, dib->height, "bitmap")) return false;
  if (dib->bpp <= 8) {
    const uint32_t full = 1u << dib->bpp;
    if (clrUsed > full) {
      LogImage("bitmap with %u colours in a %d-bit table refused", clrUsed, dib->bpp);
      return false;
    }
    // A count of 0 stands for a full table, so an 8-bit image then has 256 entries.
    const uint32_t n = clrUsed ? clrUsed : full;
    if (!in.Has(tableAt, static_cast<size_t>(n) * entrySize)) {
      LogImage("bitmap colour table outside the file");
      return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const BYTE* q = in.data + tableAt + i * entrySize;
      // Entries are stored blue, green, red. The fourth byte of the longer entries is ignored and
      // every colour is made opaque.
      dib->table.push_back(q[0] | q[1] << 8 | uint32_t(q[2]) << 16 | 0xFF000000u);
    }
    tableAt += static_cast<size_t>(n) * entrySize;
  } else if (dib->compression == 0) {
    if (dib->bpp == 16) {
      // Uncompressed 16-bit pixels have five bits per channel, and the top bit is unused.
      dib->r = MaskOf(0x7C00);
      dib->g = MaskOf(0x03E0);
      dib->b = MaskOf(0x001F);
    } else {
      dib->r = MaskOf(0xFF0000);
      dib->g = MaskOf(0x00FF00);
      dib->b = MaskOf(0x0000FF);
    }
    // Images without indexes may still carry a suggested palette. It is skipped so that
    // *afterTable points behind it.
    tableAt += static_cast<size_t>(std::min<uint32_t>(clrUsed, 256)) * 4;
  }
  *afterTable = tableAt;
  return true;
}

uint32_t Lookup(const Dib& dib, uint32_t index) {
  return index < dib.table.size() ? dib.table[index] : 0xFF000000u;
}

// Rows of uncompressed pixels; the caller checked that `bits` holds them.
void ReadRows(const BYTE* bits, const Dib& dib, Image* out) {
  // Rows are padded to a multiple of four bytes. Five pixels of 24 bits are 120 bits, so (120 +
  // 31) / 32 = 4 units, or 16 bytes for 15 bytes of pixels.
  const size_t stride = static_cast<size_t>((dib.width * dib.bpp + 31) / 32) * 4;
  for (int row = 0; row < dib.height; ++row) {
    const BYTE* p = bits + static_cast<size_t>(row) * stride;
    uint32_t* o = out->pixels.data() + static_cast<size_t>(dib.bottomUp ? dib.height - 1 - row : row) * dib.width;
    for (int x = 0; x < dib.width; ++x) {
      uint32_t v;
      // Cases that end in continue have stored a finished pixel. Those that break leave a raw
      // value in v, which the channel masks take apart after the switch.
      switch (dib.bpp) {
        case 1:
          // The leftmost pixel is in the highest bit of its byte.
          o[x] = Lookup(dib, (p[x >> 3] >> (7 - (x & 7))) & 1);
          continue;
        case 4:
          o[x] = Lookup(dib, (p[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF);
          continue;
        case 8:
          o[x] = Lookup(dib, p[x]);
          continue;
        case 24:
          o[x] = p[x * 3] | p[x * 3 + 1] << 8 | uint32_t(p[x * 3 + 2]) << 16 | 0xFF000000u;
          continue;
        case 16:
          v = p[x * 2] | p[x * 2 + 1] << 8;
          break;
        default:
          // memcpy works at any alignment. It takes the bytes in host order, which matches the
          // file on a little-endian machine.
          std::memcpy(&v, p + x * 4, 4);
          break;
      }
      const uint32_t alpha = dib.a.bits ? Extract(v, dib.a) : 255;
      o[x] = Extract(v, dib.b) | Extract(v, dib.g) << 8 | Extract(v, dib.r) << 16 | alpha << 24;
    }
  }
}

// Runs the RLE commands from offset `at` until an end marker, the end of the data or a row past
// the image. It returns false only when a delta or a literal run is cut short; data that stops
// between commands counts as finished.
bool ReadRle(const Reader& in, size_t at, const Dib& dib, Image* out) {
  // Pixels not written by the runs stay transparent black, as the format leaves them.
  std::fill(out->pixels.begin(), out->pixels.end(), 0u);
  int x = 0, row = 0;
  // A pixel outside the image is dropped, but x still advances. An overlong run therefore does not
  // spill into the next row.
  auto put = [&](uint32_t index) {
    if (x < dib.width && row < dib.height) {
      const int line = dib.bottomUp ? dib.height - 1 - row : row;
      out->pixels[static_cast<size_t>(line) * dib.width + x] = Lookup(dib, index);
    }
    ++x;
  };
  const bool four = dib.bpp == 4;
  while (in.Has(at, 2)) {
    const BYTE n = in.data[at], v = in.data[at + 1];
    at += 2;
    if (n) {
      // In 4-bit data a run alternates between the two halves of v: n = 5 with v = 0x12 gives 1,
      // 2, 1, 2, 1.
      for (int i = 0; i < n; ++i) put(four ? ((i & 1) ? v & 0xF : v >> 4) : v);
      continue;
    }
    if (v == 0) {
      x = 0;
      ++row;
    } else if (v == 1) {
      return true;
    } else if (v == 2) {
      // A delta moves right and down by two unsigned bytes, leaving the skipped pixels
      // transparent.
      if (!in.Has(at, 2)) return false;
      x += in.data[at];
      row += in.data[at + 1];
      at += 2;
    } else {
      const size_t bytes = four ? (v + 1) / 2 : v;
      if (!in.Has(at, bytes)) return false;
      for (int i = 0; i < v; ++i)
        put(four ? ((i & 1) ? in.data[at + i / 2] & 0xF : in.data[at + i / 2] >> 4) : in.data[at + i]);
      // Literal runs are padded to an even number of bytes. Five 4-bit pixels take 3 bytes, and
      // `at` moves on by 4.
      at += (bytes + 1) & ~size_t{1};
    }
    if (row > dib.height) return true;
  }
  return true;
}

void Put16(std::vector<BYTE>* out, uint16_t v) {
  out->push_back(static_cast<BYTE>(v));
  out->push_back(static_cast<BYTE>(v >> 8));
}

void Put32(std::vector<BYTE>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
}

}  // namespace

bool DecodeBmp(const BYTE* data, size_t size, Image* out) {
  const Reader in{data, size};
  // 18 bytes cover the 14-byte file header and the size field that opens the DIB header.
  if (!in.Has(0, 18) || data[0] != 'B' || data[1] != 'M') {
    LogImage("bitmap file too short");
    return false;
  }
  Dib dib;
  size_t afterTable;
  if (!ReadDibHeader(in, 14, false, &dib, &afterTable)) return false;
  size_t bits = in.U32(10);
  // An offset that points into the headers or past the end is replaced by the place right behind
  // the colour table.
  if (bits < afterTable || bits >= size) bits = afterTable;
  out->width = dib.width;
  out->height = dib.height;
  out->bitsPerPixel = dib.bpp;
  out->indexed = dib.bpp <= 8;
  if (dib.compression == 1 || dib.compression == 2) {
    out->pixels.assign(static_cast<size_t>(dib.width) * dib.height, 0);
    out->hasAlpha = true;  // skipped runs leave transparent pixels
    return ReadRle(in, bits, dib, out);
  }
  const size_t stride = static_cast<size_t>((dib.width * dib.bpp + 31) / 32) * 4;
  // Checked before the pixel buffer is allocated, so a short file that claims a large size is
  // refused without that cost.
  if (!in.Has(bits, stride * dib.height)) {
    LogImage("bitmap pixels run past the end of the file");
    return false;
  }
  out->pixels.assign(static_cast<size_t>(dib.width) * dib.height, 0);
  ReadRows(data + bits, dib, out);
  out->hasAlpha = dib.a.bits > 0;
  return true;
}

// Writes a 40-byte header and 24-bit pixels, or with alpha a 108-byte header, because only the
// longer one has room for an alpha mask. Pixels start at byte 54 or 122.
bool EncodeBmp(const Image& image, std::vector<BYTE>* out) {
  const bool alpha = image.hasAlpha;
  const int bpp = alpha ? 32 : 24;
  const uint32_t stride = static_cast<uint32_t>((image.width * bpp + 31) / 32) * 4;
  const uint32_t headerSize = alpha ? 108 : 40;
  const uint32_t offset = 14 + headerSize;
  const uint32_t imageSize = stride * static_cast<uint32_t>(image.height);
  out->clear();
  out->reserve(offset + imageSize);
  out->push_back('B');
  out->push_back('M');
  Put32(out, offset + imageSize);
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, headerSize);
  Put32(out, static_cast<uint32_t>(image.width));
  Put32(out, static_cast<uint32_t>(image.height));
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(bpp));
  // Type 3 makes readers use the masks written below, including the one for alpha.
  Put32(out, alpha ? 3 : 0);
  Put32(out, imageSize);
  Put32(out, 3780);  // 96 DPI in pixels per metre
  Put32(out, 3780);
  Put32(out, 0);
  Put32(out, 0);
  if (alpha) {
    Put32(out, 0x00FF0000);
    Put32(out, 0x0000FF00);
    Put32(out, 0x000000FF);
    Put32(out, 0xFF000000);
    Put32(out, 0x73524742);  // "sRGB"
    // Fills the rest of the header with zeros: 40 + 16 bytes of masks + 4 for the colour space +
    // 48 = 108.
    for (int i = 0; i < 12; ++i) Put32(out, 0);
  }
  // The height was written as positive, which means bottom-up, so the last row goes first.
  for (int row = image.height - 1; row >= 0; --row) {
    const uint32_t* p = image.pixels.data() + static_cast<size_t>(row) * image.width;
    const size_t start = out->size();
    for (int x = 0; x < image.width; ++x) {
      out->push_back(static_cast<BYTE>(p[x]));
      out->push_back(static_cast<BYTE>(p[x] >> 8));
      out->push_back(static_cast<BYTE>(p[x] >> 16));
      if (alpha) out->push_back(static_cast<BYTE>(p[x] >> 24));
    }
    // Pads the row with zeros to the stride; five 24-bit pixels get one extra byte.
    out->resize(start + stride, 0);
  }
  return true;
}

bool DecodeIconImage(const BYTE* data, size_t size, Image* out) {
  *out = Image{};
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
    if (!DecodePng(data, size, out)) return false;
    // When the image was reached through Decode, this is overwritten with the format of the
    // containing file.
    out->format = Format::Png;
    return true;
  }
  const Reader in{data, size};
  Dib dib;
  size_t afterTable;
  // An icon's DIB has no 14-byte file header, so its own header starts at 0.
  if (!ReadDibHeader(in, 0, true, &dib, &afterTable)) return false;
  if (dib.compression != 0) {
    LogImage("compressed icon image refused");
    return false;
  }
  const size_t stride = static_cast<size_t>((dib.width * dib.bpp + 31) / 32) * 4;
  // The AND mask has one bit per pixel, with rows padded to four bytes: a width of 48 needs 6
  // bytes and takes 8.
  const size_t maskStride = static_cast<size_t>((dib.width + 31) / 32) * 4;
  if (!in.Has(afterTable, stride * dib.height)) {
    LogImage("icon image pixels run past its end");
    return false;
  }
  out->width = dib.width;
  out->height = dib.height;
  out->bitsPerPixel = dib.bpp;
  out->pixels.assign(static_cast<size_t>(dib.width) * dib.height, 0);
  // Replaces any alpha mask from the header: in a 32-bit icon the top byte is the alpha, and other
  // depths have none at this point.
  dib.a = Mask{};
  if (dib.bpp == 32) dib.a = MaskOf(0xFF000000u);
  ReadRows(data + afterTable, dib, out);
  // A 32-bit image whose top bytes are all zero is taken to have no alpha, and the AND mask
  // decides instead. Otherwise the whole icon would be invisible.
  const bool ownAlpha =
      dib.bpp == 32 && std::any_of(out->pixels.begin(), out->pixels.end(), [](uint32_t p) { return (p >> 24) != 0; });
  const size_t maskAt = afterTable + stride * dib.height;
  const bool hasMask = in.Has(maskAt, maskStride * dib.height);
  if (!ownAlpha) {
    // The AND mask says what is transparent (a missing mask: nothing).
    for (int row = 0; row < dib.height; ++row) {
      const BYTE* m = hasMask ? data + maskAt + static_cast<size_t>(row) * maskStride : nullptr;
      uint32_t* o = out->pixels.data() + static_cast<size_t>(dib.bottomUp ? dib.height - 1 - row : row) * dib.width;
      for (int x = 0; x < dib.width; ++x) {
        const bool clear = m && ((m[x >> 3] >> (7 - (x & 7))) & 1);
        // A set mask bit clears the pixel fully; the others become opaque, which also repairs the
        // zero alpha of a 32-bit image.
        o[x] = clear ? 0 : (o[x] | 0xFF000000u);
      }
    }
  }
  out->hasAlpha = true;
  return true;
}

// Picks one directory entry and decodes it. A positive wantSize looks for the nearest width;
// otherwise the widest entry wins, and Decode passes 0 for that.
bool DecodeIconEntry(const BYTE* data, size_t size, int wantSize, Image* out) {
  *out = Image{};
  const Reader in{data, size};
  if (!in.Has(0, 6) || in.U16(0) != 0 || (in.U16(2) != 1 && in.U16(2) != 2)) {
    LogImage("not an icon or cursor file");
    return false;
  }
  const bool cursor = in.U16(2) == 2;
  const int count = in.U16(4);
  if (count == 0 || !in.Has(6, static_cast<size_t>(count) * 16)) {
    LogImage("icon directory runs past the end of the file");
    return false;
  }
  int best = -1, bestWidth = 0, bestBits = 0;
  for (int i = 0; i < count; ++i) {
    const size_t e = 6 + static_cast<size_t>(i) * 16;
    // The width is a single byte, so 256 is stored as 0.
    const int width = data[e] ? data[e] : 256;
    const uint32_t bytes = in.U32(e + 8), offset = in.U32(e + 12);
    // An entry that points outside the file is passed over, so the others can still be used.
    // Twelve bytes is the size of the smallest DIB header.
    if (!in.Has(offset, bytes) || bytes < 12) continue;
    // In a cursor these two bytes are the vertical hotspot and not a bit depth.
    int bits = cursor ? 0 : in.U16(e + 6);
    // Without a depth in the directory it is read from the DIB's own header. A PNG has no such
    // field there and counts as 32 bits.
    if (!bits && in.Has(offset, 16) && std::memcmp(data + offset, "\x89PNG", 4) != 0) bits = in.U16(offset + 14);
    if (!bits) bits = 32;
    bool better;
    if (best < 0) {
      better = true;
    } else if (wantSize > 0) {
      const int d = std::abs(width - wantSize), bd = std::abs(bestWidth - wantSize);
      // At equal distance the deeper image wins: for a wanted 40, widths 32 and 48 are both 8
      // away. If the depths match too, the earlier entry stays.
      better = d < bd || (d == bd && bits > bestBits);
    } else {
      better = width > bestWidth || (width == bestWidth && bits > bestBits);
    }
    if (better) {
      best = i;
      bestWidth = width;
      bestBits = bits;
    }
  }
  if (best < 0) {
    LogImage("icon file without a readable entry");
    return false;
  }
  const size_t e = 6 + static_cast<size_t>(best) * 16;
  if (!DecodeIconImage(data + in.U32(e + 12), in.U32(e + 8), out)) return false;
  if (cursor) out->hotspot = {in.U16(e + 4), in.U16(e + 6)};
  return true;
}

}  // namespace platform::codec
