// Image files: format detection, dispatch to the decoders and encoders, whole-file reads and
// writes, and the log line of a refused file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codec_formats.h"

namespace platform::codec {

// Formats into a fixed buffer, so messages longer than 511 characters are cut. The line is then
// written with one call.
void LogImage(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "zelcc platform: image: %s\n", text);
}

// Recognises a format by its first bytes, testing the size before each comparison. The file name
// plays no part.
Format Sniff(const BYTE* data, size_t size) {
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Format::Jpeg;
  if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) return Format::Gif;
  // The two byte orders of TIFF: II is little-endian and MM is big-endian.
  if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0)) return Format::Tiff;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return Format::Bmp;
  if (size >= 6 && data[0] == 0 && data[1] == 0 && data[3] == 0 && (data[2] == 1 || data[2] == 2))
    return data[2] == 1 ? Format::Ico : Format::Cur;
  return Format::Unknown;
}

// Takes 64-bit sizes so that values from different headers arrive unchanged, and refuses zero and
// negative ones as well as those over the limit.
bool CheckSize(int64_t width, int64_t height, const char* what) {
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
    LogImage("%s of %lld x %lld pixels refused", what, static_cast<long long>(width), static_cast<long long>(height));
    return false;
  }
  return true;
}

bool Decode(const BYTE* data, size_t size, Image* out) {
  *out = Image{};
  if (!data || size == 0) {
    LogImage("empty data");
    return false;
  }
  bool ok = false;
  const Format format = Sniff(data, size);
  switch (format) {
    case Format::Png:
      ok = DecodePng(data, size, out);
      break;
    case Format::Jpeg:
      ok = DecodeJpeg(data, size, out);
      break;
    case Format::Gif:
      ok = DecodeGif(data, size, out);
      break;
    case Format::Tiff:
      ok = DecodeTiff(data, size, out);
      break;
    case Format::Bmp:
      ok = DecodeBmp(data, size, out);
      break;
    case Format::Ico:
    case Format::Cur:
      ok = DecodeIconEntry(data, size, 0, out);
      break;
    default:
      LogImage("unknown image format");
      return false;
  }
  // The container's format is recorded only after success. On failure *out is reset, because a
  // decoder may already have filled some of its fields.
  if (ok)
    out->format = format;
  else
    *out = Image{};
  return ok;
}

// Clears the output first, which EncodePng relies on because it appends. The encoders walk the
// pixels by width and height, so the buffer must hold exactly that many.
bool Encode(Format format, const Image& image, int jpegQuality, std::vector<BYTE>* out) {
  out->clear();
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    LogImage("nothing to encode");
    return false;
  }
  switch (format) {
    case Format::Png:
      return EncodePng(image, out);
    case Format::Jpeg:
      // A negative quality selects 75, and values over 100 are lowered to 100.
      return EncodeJpeg(image, jpegQuality < 0 ? 75 : std::min(100, jpegQuality), out);
    case Format::Gif:
      return EncodeGif(image, out);
    case Format::Tiff:
      return EncodeTiff(image, out);
    case Format::Bmp:
      return EncodeBmp(image, out);
    default:
      LogImage("no encoder for this format");
      return false;
  }
}

bool ReadWholeFile(const std::string& hostPath, std::vector<BYTE>* out) {
  out->clear();
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  struct stat st {};
  // Only regular files are accepted: a pipe or device has no size to allocate for. The limit is
  // 2^31 bytes, or 2 GiB.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (int64_t{1} << 31)) {
    close(fd);
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  out->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out->size()) {
    const ssize_t n = read(fd, out->data() + done, out->size() - done);
    // A signal can interrupt the read before any data arrives; the same range is then asked for
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  // If the file became shorter after fstat, the buffer shrinks to the bytes that were read.
  out->resize(done);
  return true;
}

// The file is emptied on opening, so a failure later on leaves it incomplete and the previous
// content is gone.
bool WriteWholeFile(const std::string& hostPath, const std::vector<BYTE>& data) {
  const int fd = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is recorded before close, which may change errno.
      SetLastError(ErrorFromErrno(errno));
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (close(fd) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

}  // namespace platform::codec
