// A package body read straight from its file as a stream: deciphered and inflated piece by piece
// into one window, so that walking a body of any size holds the window, one read buffer and the
// inflater's state, never the body. Extraction reads entries in order; reading behind what was
// already read starts the stream again from the file (only a retried entry does that).
//
// The stream checks what the whole-body decoding checks: the cipher text's form, the announced
// length (no more and no less), the zlib header and the Adler-32 checksum. A failed check makes the
// stream damaged: every later read fails, and the decoding step's log line is written once.
#pragma once

#include <platform/types.h>
#include <zlib.h>

#include <memory>

#include "base/crypto.h"

struct ZELPACKAGE;

// An inflated body larger than this is taken for a damaged length prefix.
inline constexpr DWORD kZELMaxInflatedLength = 0x40000000;

class ZELBodyStream {
 public:
  // Takes the open package file (closed with the stream); its body starts at `bodyOffset` and runs
  // `bodyLength` bytes. Null when the body's form is refused; the line is logged with the record's
  // path. The key is the package key (used with flag 4).
  static ZELBodyStream* Open(HANDLE file, DWORD bodyOffset, DWORD bodyLength, DWORD flags, const char* key,
                             const ZELPACKAGE* record);
  ~ZELBodyStream();
  ZELBodyStream(const ZELBodyStream&) = delete;
  ZELBodyStream& operator=(const ZELBodyStream&) = delete;

  // Length of the plain body.
  DWORD Length() const { return length_; }
  // The body offset of the next byte handed out.
  DWORD Position() const { return produced_ - static_cast<DWORD>(windowEnd_ - windowAt_); }
  // Moves to `at` (not past the length): forward by decoding, backward by starting again. False
  // when the stream is damaged or unreadable.
  bool Seek(DWORD at);
  // The bytes at the position, without taking them: at least min(minimum, bytes left) in one run
  // (`minimum` at most 64), and whatever more the window holds. False at the end, or when the
  // stream is damaged or unreadable.
  bool View(size_t minimum, const BYTE** data, size_t* n);
  // Takes `n` bytes of what View showed.
  void Consume(size_t n) { windowAt_ += n; }
  // Copies `n` bytes at `at`.
  bool Read(DWORD at, void* out, DWORD n);
  // Decodes to the body's end and makes the checks that need all of it (the inflated length and the
  // checksum); the next read starts again from the body's start. False when the body is damaged.
  bool CheckToEnd();
  // A check failed or the file could not be read: nothing more comes out.
  bool Damaged() const { return damaged_; }

 private:
  ZELBodyStream() = default;
  bool Start();
  size_t ReadSource(BYTE* to, size_t room);
  bool Fill();
  bool FillInflated();
  bool FillInput();
  bool Fail(const char* line);

  HANDLE file_ = nullptr;
  const ZELPACKAGE* record_ = nullptr;
  DWORD bodyOffset_ = 0, bodyLength_ = 0, flags_ = 0;
  BlowfishContext keyed_{};   // the key schedule with the starting vector
  BlowfishContext cipher_{};  // the running chain
  std::unique_ptr<BYTE[]> input_, window_;
  size_t inputAt_ = 0, inputEnd_ = 0;
  size_t windowAt_ = 0, windowEnd_ = 0;
  DWORD fileLeft_ = 0;   // body bytes of the file not read yet
  DWORD plainLeft_ = 0;  // deciphered bytes still inside the plain length (the rest is padding)
  z_stream z_{};
  bool inflating_ = false;
  DWORD produced_ = 0, length_ = 0, adler_ = 1;
  bool ended_ = false, damaged_ = false, logged_ = false;
};
