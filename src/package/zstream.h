// The zlib streams of package bodies: inflation that allocates as the stream really produces data
// and refuses a stream that runs past the length it announced, deflation at level 8 into a caller's
// block, and the stream's Adler-32 checksum.
//
// zlib computes the checksum with a plain byte loop that costs as much as the inflation itself; here
// the streams run raw and the header and checksum are handled in this module, with a vector loop
// where the processor has one. The bytes written are exactly those of zlib's own compress2.
#pragma once

#include <platform/types.h>

#include <cstddef>
#include <functional>
#include <memory>

// Adler-32 of `n` bytes continuing from `adler` (1 for a new checksum).
DWORD ZELAdler32(DWORD adler, const BYTE* data, size_t n);

enum class ZELInflateResult { Ok, NoMemory, Damaged };

// Hands the next piece of a stream: false on a read error, a length of 0 at its end. A piece stays
// valid until the next call.
using ZELStreamPieces = std::function<bool(const BYTE** data, size_t* length)>;

// Inflates a zlib stream of `length` bytes that must produce exactly `expected` bytes into a new
// heap block of expected + 3 bytes at most (HeapFreeExt), zero bytes behind the content. The block
// starts at a bound of a few times the stream's size and grows geometrically, so memory follows
// what the stream really produces; a stream that produces more than `expected` is refused as soon
// as it does. Damaged: a bad header, a zlib error, a checksum mismatch, a short or long stream, or a
// failed read.
ZELInflateResult ZELInflateStream(const ZELStreamPieces& pieces, size_t length, DWORD expected, BYTE** out);
// The same over a stream held in memory.
ZELInflateResult ZELInflateBounded(const BYTE* stream, size_t length, DWORD expected, BYTE** out);

// The greatest length of the zlib stream of `length` bytes.
size_t ZELDeflateBound(size_t length);
// Deflates `length` bytes at level 8 into `out` (at least ZELDeflateBound(length) bytes) as a zlib
// stream, byte for byte what compress2 would write, and stores its length. False on a zlib error.
bool ZELDeflate(const BYTE* data, size_t length, BYTE* out, size_t* produced);
// Takes each piece of a stream being written; false stops the writing.
using ZELStreamSink = std::function<bool(const BYTE* data, size_t length)>;
// The same stream handed to `sink` in pieces as it is made (through one buffer of 1 MB), so that it
// can be written out without a block of its own. False on a zlib error or a refused piece.
bool ZELDeflatePieces(const BYTE* data, size_t length, const ZELStreamSink& sink);

// The same stream made a piece at a time: each Add deflates the bytes that follow those added
// before, and what it makes is kept in blocks of 1 MB until Finish deflates the last bytes and hands
// the whole stream to a sink, the rest through one block as it is made. The bytes are those of
// ZELDeflatePieces over all the pieces at once.
class ZELDeflateStream {
 public:
  ZELDeflateStream();
  ~ZELDeflateStream();
  ZELDeflateStream(const ZELDeflateStream&) = delete;
  ZELDeflateStream& operator=(const ZELDeflateStream&) = delete;

  // False on a zlib error or an exhausted heap; the stream is then of no further use.
  bool Add(const BYTE* data, size_t length);
  // Deflates the last `length` bytes and ends the stream, handing it to `sink`: the zlib header,
  // the kept blocks, the rest and the checksum. False on a zlib error or a refused piece.
  bool Finish(const BYTE* rest, size_t length, const ZELStreamSink& sink);
  // Bytes added so far.
  size_t Added() const;

 private:
  struct State;
  bool Run(int flush);
  std::unique_ptr<State> state_;
};
