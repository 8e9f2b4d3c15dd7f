#include <platform/files.h>
#include <platform/win32.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "base/fileext.h"
#include "base/log.h"
#include "package/bodystream_internal.h"
#include "package/package.h"
#include "package/vfshandle.h"
#include "package/zstream.h"

namespace {

// Reads from the file in blocks of this size (a multiple of the cipher's 8-byte block).
constexpr size_t kInputSize = 256 * 1024;
// Entries are written from this window: large enough for few writes, small enough to stay in cache.
constexpr size_t kWindowSize = 1024 * 1024;
// Bytes already read that stay in the window, so that a step back of a marker needs no new start.
constexpr size_t kLookBehind = 64;

DWORD LoadDword(const BYTE* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
         static_cast<DWORD>(at[3]) << 24;
}

DWORD LoadBigEndian(const BYTE* p) {
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 | p[3];
}

bool ZlibHeaderValid(const BYTE* h) {
  const unsigned cmf = h[0], flg = h[1];
  return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && !(flg & 0x20) && ((cmf << 8) | flg) % 31 == 0;
}

const char kDecryptLine[] = "ZELPackageDecompressData: [FAILED] \"%s\" - Unable to decrypt";
const char kSizeLine[] = "ZELPackageDecompressData: [FAILED] \"%s\" - Invalid size";
const char kInflateLine[] = "ZELPackageDecompressData: [FAILED] \"%s\" - Unable to decompress";

}  // namespace

ZELBodyStream* ZELBodyStream::Open(HANDLE file, DWORD bodyOffset, DWORD bodyLength, DWORD flags, const char* key,
                                   const ZELPACKAGE* record) {
  ZELBodyStream* s = new (std::nothrow) ZELBodyStream;
  if (!s) {
    CloseHandleExt(&file);
    return nullptr;
  }
  s->file_ = file;
  s->record_ = record;
  s->bodyOffset_ = bodyOffset;
  s->bodyLength_ = bodyLength;
  s->flags_ = flags & (ZELPKG_COMPRESS | ZELPKG_ENCRYPT);
  if (s->flags_ & ZELPKG_ENCRYPT) BlowfishInit(key, &s->keyed_, static_cast<int>(strnlen(key ? key : "", 64)), nullptr);
  try {
    s->input_.reset(new BYTE[kInputSize]);
    s->window_.reset(new BYTE[kWindowSize]);
  } catch (const std::bad_alloc&) {
    delete s;
    return nullptr;
  }
  if (!s->Start()) {
    delete s;
    return nullptr;
  }
  return s;
}

ZELBodyStream::~ZELBodyStream() {
  if (inflating_) inflateEnd(&z_);
  std::memset(&keyed_, 0, sizeof keyed_);
  std::memset(&cipher_, 0, sizeof cipher_);
  if (file_ && file_ != INVALID_HANDLE_VALUE) CloseHandleExt(&file_);
}

bool ZELBodyStream::Fail(const char* line) {
  damaged_ = true;
  if (!logged_ && record_) ZELTrace(line, record_->path);
  logged_ = true;
  return false;
}

// Positions at the body's start and reads what comes before the data: the plain length of a
// cipher text, the inflated length and zlib header of a compressed body.
bool ZELBodyStream::Start() {
  if (inflating_) inflateEnd(&z_);
  inflating_ = false;
  inputAt_ = inputEnd_ = windowAt_ = windowEnd_ = 0;
  produced_ = 0;
  adler_ = 1;
  ended_ = false;
  if (SetFilePointerExt(file_, FILE_BEGIN, static_cast<LONG>(bodyOffset_)) == INVALID_SET_FILE_POINTER)
    return Fail(kInflateLine);
  fileLeft_ = bodyLength_;
  DWORD sourceLength = bodyLength_;
  if (flags_ & ZELPKG_ENCRYPT) {
    BYTE prefix[4];
    DWORD got = 0;
    const DWORD n = bodyLength_;
    // A body that cannot be a padded cipher text is refused before anything is read from it.
    if (n < 12 || (n - 4) % 8 != 0 || !ReadFileExt(file_, prefix, 4, &got) || got != 4 || LoadDword(prefix) > n - 4)
      return Fail(kDecryptLine);
    fileLeft_ = n - 4;
    plainLeft_ = sourceLength = LoadDword(prefix);
    cipher_ = keyed_;
  }
  if (!(flags_ & ZELPKG_COMPRESS)) {
    length_ = sourceLength;
    return true;
  }
  // The inflated length and the zlib header, possibly spread over reads of a short cipher text.
  while (inputEnd_ < 6) {
    const size_t got = ReadSource(input_.get() + inputEnd_, kInputSize - inputEnd_);
    if (damaged_) return false;
    if (!got) break;
    inputEnd_ += got;
  }
  if (inputEnd_ < 4) return Fail(kSizeLine);
  length_ = LoadDword(input_.get());
  if (length_ > kZELMaxInflatedLength) return Fail(kSizeLine);
  // Header, at least one byte of deflate data, and the checksum.
  if (sourceLength < 4 + 7 || inputEnd_ < 6 || !ZlibHeaderValid(input_.get() + 4)) return Fail(kInflateLine);
  inputAt_ = 6;
  if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return Fail(kSizeLine);
  inflating_ = true;
  return true;
}

// The next bytes of the (deciphered) source, at most `room`; 0 at its end.
size_t ZELBodyStream::ReadSource(BYTE* to, size_t room) {
  const bool enciphered = flags_ & ZELPKG_ENCRYPT;
  if (enciphered) {
    if (!plainLeft_) return 0;
    room &= ~static_cast<size_t>(7);
  }
  const DWORD want = static_cast<DWORD>(std::min<size_t>(room, fileLeft_));
  if (!want) return 0;
  DWORD got = 0;
  if (!ReadFileExt(file_, to, want, &got) || got != want) {
    Fail(kInflateLine);
    return 0;
  }
  fileLeft_ -= want;
  if (!enciphered) return want;
  BlowfishDecrypt(want, to, BLOWFISH_CBC, &cipher_, to);
  const DWORD plain = std::min(want, plainLeft_);
  plainLeft_ -= plain;
  return plain;
}

bool ZELBodyStream::FillInput() {
  if (inputAt_ == inputEnd_) {
    inputAt_ = inputEnd_ = 0;
  } else if (inputAt_) {
    std::memmove(input_.get(), input_.get() + inputAt_, inputEnd_ - inputAt_);
    inputEnd_ -= inputAt_;
    inputAt_ = 0;
  }
  const size_t got = ReadSource(input_.get() + inputEnd_, kInputSize - inputEnd_);
  inputEnd_ += got;
  return got != 0;
}

bool ZELBodyStream::FillInflated() {
  const size_t before = windowEnd_;
  for (;;) {
    // Past the announced length one byte of probe space shows a stream that goes on.
    BYTE probe = 0;
    const DWORD wanted = length_ - produced_;
    const bool probing = wanted == 0;
    if (!probing && windowEnd_ == kWindowSize) break;
    BYTE* to = probing ? &probe : window_.get() + windowEnd_;
    const size_t room = probing ? 1 : std::min<size_t>(kWindowSize - windowEnd_, wanted);
    if (inputAt_ == inputEnd_ && !FillInput() && damaged_) return false;
    const size_t given = std::min<size_t>(inputEnd_ - inputAt_, UINT_MAX);
    z_.next_in = input_.get() + inputAt_;
    z_.avail_in = static_cast<uInt>(given);
    z_.next_out = to;
    z_.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    inputAt_ += given - z_.avail_in;
    const size_t got = room - z_.avail_out;
    if (probing && got) return Fail(kInflateLine);
    adler_ = ZELAdler32(adler_, to, got);
    produced_ += static_cast<DWORD>(got);
    if (!probing) windowEnd_ += got;
    if (rc == Z_STREAM_END) {
      BYTE check[4];
      for (size_t have = 0; have < 4;) {
        if (inputAt_ == inputEnd_ && !FillInput()) return Fail(kInflateLine);
        const size_t k = std::min(4 - have, inputEnd_ - inputAt_);
        std::memcpy(check + have, input_.get() + inputAt_, k);
        inputAt_ += k;
        have += k;
      }
      if (produced_ != length_ || LoadBigEndian(check) != adler_) return Fail(kInflateLine);
      ended_ = true;
      break;
    }
    // No progress without more input after the last of it: the stream is cut short.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && inputAt_ < inputEnd_)) return Fail(kInflateLine);
  }
  return windowEnd_ > before;
}

bool ZELBodyStream::Fill() {
  if (damaged_) return false;
  // The unread bytes move to the front, behind the last few bytes read, which stay for a look back.
  const size_t keep = std::min(windowAt_, kLookBehind);
  if (windowAt_ > keep) {
    std::memmove(window_.get(), window_.get() + windowAt_ - keep, windowEnd_ - windowAt_ + keep);
    windowEnd_ -= windowAt_ - keep;
    windowAt_ = keep;
  }
  if (flags_ & ZELPKG_COMPRESS) return !ended_ && FillInflated();
  // A cipher text is read in whole blocks: the room is the window's, and the plain length ends it.
  const size_t got = ReadSource(window_.get() + windowEnd_, kWindowSize - windowEnd_);
  windowEnd_ += got;
  produced_ += static_cast<DWORD>(got);
  return got != 0;
}

bool ZELBodyStream::Seek(DWORD at) {
  if (damaged_ || at > length_) return false;
  if (at < Position()) {
    if (Position() - at <= windowAt_) {
      windowAt_ -= Position() - at;
      return true;
    }
    if (!Start()) return false;
  }
  while (Position() < at) {
    const size_t skip = std::min<size_t>(windowEnd_ - windowAt_, at - Position());
    windowAt_ += skip;
    if (Position() < at && !Fill()) return false;
  }
  return true;
}

bool ZELBodyStream::View(size_t minimum, const BYTE** data, size_t* n) {
  const size_t need = std::min<size_t>(std::max<size_t>(minimum, 1), length_ - Position());
  if (damaged_ || !need) return false;
  while (windowEnd_ - windowAt_ < need)
    if (!Fill()) return Fail(kInflateLine);
  // The checksum is only known behind the last byte: the bytes that end the body are handed out once
  // the stream's end has been checked.
  if ((flags_ & ZELPKG_COMPRESS) && produced_ == length_ && !ended_ && !FillInflated() && damaged_) return false;
  *data = window_.get() + windowAt_;
  *n = windowEnd_ - windowAt_;
  return true;
}

bool ZELBodyStream::Read(DWORD at, void* out, DWORD n) {
  if (!Seek(at)) return false;
  BYTE* to = static_cast<BYTE*>(out);
  while (n) {
    const BYTE* data = nullptr;
    size_t have = 0;
    if (!View(1, &data, &have)) return false;
    const size_t k = std::min<size_t>(have, n);
    std::memcpy(to, data, k);
    Consume(k);
    to += k;
    n -= static_cast<DWORD>(k);
  }
  return true;
}

bool ZELBodyStream::CheckToEnd() {
  // A body that is only enciphered has nothing to check past the form that Start checked.
  if (!(flags_ & ZELPKG_COMPRESS)) return !damaged_;
  if (!Seek(length_)) return false;
  // Past the last byte only the end of the stream and its checksum are left to read.
  if (!ended_) FillInflated();
  return !damaged_;
}
