#include "package/zstream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/heap.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEL_HAVE_AVX2_PATH 1
#endif

namespace {

constexpr DWORD kAdlerBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before they are reduced (zlib's NMAX).
constexpr size_t kAdlerRun = 5552;

DWORD AdlerScalar(DWORD adler, const BYTE* p, size_t n) {
  DWORD a = adler & 0xFFFF, b = adler >> 16;
  while (n) {
    size_t run = std::min(n, kAdlerRun);
    n -= run;
    for (; run >= 8; run -= 8, p += 8) {
      a += p[0];
      b += a;
      a += p[1];
      b += a;
      a += p[2];
      b += a;
      a += p[3];
      b += a;
      a += p[4];
      b += a;
      a += p[5];
      b += a;
      a += p[6];
      b += a;
      a += p[7];
      b += a;
    }
    for (; run; --run) {
      a += *p++;
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
  return b << 16 | a;
}

#ifdef ZEL_HAVE_AVX2_PATH
// 32 bytes a step. Over a run of k steps starting with sums (a, b), b gains 32k * a plus, for the
// byte at offset i of step j, (32 - i) + 32 * (k - 1 - j) times the byte; the first term is the
// weights below, the second 32 times the sum of the steps' byte sums before each step.
__attribute__((target("avx2"))) DWORD AdlerAvx2(DWORD adler, const BYTE* p, size_t n) {
  DWORD a = adler & 0xFFFF, b = adler >> 16;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                           13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  while (n >= 32) {
    size_t steps = std::min(n, kAdlerRun) / 32;
    n -= steps * 32;
    b += a * static_cast<DWORD>(steps * 32);
    __m256i sums = zero, weighted = zero, earlier = zero;
    do {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      earlier = _mm256_add_epi32(earlier, sums);
      sums = _mm256_add_epi32(sums, _mm256_sad_epu8(bytes, zero));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
      p += 32;
    } while (--steps);
    weighted = _mm256_add_epi32(weighted, _mm256_slli_epi32(earlier, 5));
    alignas(32) DWORD lanes[8], weights8[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    _mm256_store_si256(reinterpret_cast<__m256i*>(weights8), weighted);
    unsigned long long sa = a, sb = b;
    for (int i = 0; i < 8; ++i) {
      sa += lanes[i];
      sb += weights8[i];
    }
    a = static_cast<DWORD>(sa % kAdlerBase);
    b = static_cast<DWORD>(sb % kAdlerBase);
  }
  return AdlerScalar(b << 16 | a, p, n);
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Output is handed to the checksum in steps of this size, while it is still in the cache.
constexpr size_t kInflateStep = 256 * 1024;

struct InflateStream {
  z_stream z{};
  bool live = false;
  ~InflateStream() {
    if (live) inflateEnd(&z);
  }
};

// The two bytes zlib puts in front of a stream made by compress2 at level 8.
constexpr BYTE kHeaderLevel8[2] = {0x78, 0xDA};

bool HeaderValid(const BYTE* h) {
  const unsigned cmf = h[0], flg = h[1];
  return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && !(flg & 0x20) && ((cmf << 8) | flg) % 31 == 0;
}

DWORD LoadBigEndian(const BYTE* p) {
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 | p[3];
}

}  // namespace

DWORD ZELAdler32(DWORD adler, const BYTE* data, size_t n) {
#ifdef ZEL_HAVE_AVX2_PATH
  if (HasAvx2()) return AdlerAvx2(adler, data, n);
#endif
  return AdlerScalar(adler, data, n);
}

ZELInflateResult ZELInflateStream(const ZELStreamPieces& pieces, size_t length, DWORD expected, BYTE** out) {
  *out = nullptr;
  // Header, at least one byte of deflate data, and the checksum.
  if (length < 7) return ZELInflateResult::Damaged;
  const BYTE* piece = nullptr;
  size_t left = 0;  // unread bytes of the piece
  // Copies the next `n` bytes of the stream (header or checksum), fetching pieces as needed.
  const auto take = [&](BYTE* to, size_t n) {
    while (n) {
      if (!left && (!pieces(&piece, &left) || !left)) return false;
      const size_t k = std::min(n, left);
      std::memcpy(to, piece, k);
      to += k;
      piece += k;
      left -= k;
      n -= k;
    }
    return true;
  };
  BYTE header[2];
  if (!take(header, 2) || !HeaderValid(header)) return ZELInflateResult::Damaged;
  InflateStream s;
  if (inflateInit2(&s.z, -MAX_WBITS) != Z_OK) return ZELInflateResult::NoMemory;
  s.live = true;
  size_t capacity = std::min<size_t>(expected, std::max<size_t>(length * 4, 64 * 1024));
  BYTE* block = nullptr;
  try {
    // One byte beyond the announced length shows a stream that goes on past it.
    block = static_cast<BYTE*>(HeapAllocExt(capacity + 1));
  } catch (const std::bad_alloc&) {
    return ZELInflateResult::NoMemory;
  }
  ZELInflateResult result = ZELInflateResult::Damaged;
  size_t produced = 0;
  DWORD adler = 1;
  bool ended = false;  // every piece taken; what inflate holds may still come out
  for (;;) {
    const size_t limit = capacity == expected ? capacity + 1 : capacity;
    if (produced == limit) {
      if (capacity == expected) break;  // longer than announced
      capacity = std::min<size_t>(expected, capacity * 2);
      try {
        block = static_cast<BYTE*>(HeapReAllocExt(block, capacity + 1));
      } catch (const std::bad_alloc&) {
        result = ZELInflateResult::NoMemory;
        break;
      }
      continue;
    }
    if (!left && !ended) {
      if (!pieces(&piece, &left)) break;  // unreadable
      ended = !left;
    }
    const size_t room = std::min(limit - produced, kInflateStep);
    const size_t given = std::min<size_t>(left, UINT_MAX);
    s.z.next_in = const_cast<Bytef*>(piece);
    s.z.avail_in = static_cast<uInt>(given);
    s.z.next_out = block + produced;
    s.z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    piece += given - s.z.avail_in;
    left -= given - s.z.avail_in;
    const size_t got = room - s.z.avail_out;
    adler = ZELAdler32(adler, block + produced, got);
    produced += got;
    if (rc == Z_STREAM_END) {
      BYTE check[4];
      if (produced == expected && take(check, 4) && LoadBigEndian(check) == adler) result = ZELInflateResult::Ok;
      break;
    }
    if (rc == Z_MEM_ERROR) result = ZELInflateResult::NoMemory;
    // Z_BUF_ERROR: no progress without more input; after the last piece the stream is cut short.
    if (rc != Z_OK && (rc != Z_BUF_ERROR || ended)) break;
  }
  if (result != ZELInflateResult::Ok) {
    HeapFreeExt(block);
    return result;
  }
  *out = block;
  return result;
}

ZELInflateResult ZELInflateBounded(const BYTE* stream, size_t length, DWORD expected, BYTE** out) {
  bool given = false;
  return ZELInflateStream(
      [&](const BYTE** data, size_t* n) {
        *data = stream;
        *n = given ? 0 : length;
        given = true;
        return true;
      },
      length, expected, out);
}

size_t ZELDeflateBound(size_t length) {
  return compressBound(static_cast<uLong>(length));
}

namespace {

// Deflates into `out` (`room` bytes); whenever it is full, `drain` takes what it holds and it is
// used again. Without a drain the room must hold the whole stream.
bool DeflateInto(const BYTE* data, size_t length, BYTE* out, size_t room, const ZELStreamSink* drain,
                 size_t* produced) {
  if (length > UINT_MAX || room > UINT_MAX || room < 8) return false;
  z_stream z{};
  if (deflateInit2(&z, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out[0] = kHeaderLevel8[0];
  out[1] = kHeaderLevel8[1];
  size_t used = 2, total = 0;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(length);
  int rc = Z_OK;
  for (;;) {
    const size_t space = room - used - (drain ? 0 : 4);
    z.next_out = out + used;
    z.avail_out = static_cast<uInt>(space);
    rc = deflate(&z, Z_FINISH);
    used += space - z.avail_out;
    if (rc != Z_OK || !drain) break;
    if (!(*drain)(out, used)) break;
    total += used;
    used = 0;
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return false;
  if (room - used < 4) {
    if (!(*drain)(out, used)) return false;
    total += used;
    used = 0;
  }
  const DWORD adler = ZELAdler32(1, data, length);
  BYTE* tail = out + used;
  tail[0] = static_cast<BYTE>(adler >> 24);
  tail[1] = static_cast<BYTE>(adler >> 16);
  tail[2] = static_cast<BYTE>(adler >> 8);
  tail[3] = static_cast<BYTE>(adler);
  used += 4;
  if (drain && !(*drain)(out, used)) return false;
  *produced = total + used;
  return true;
}

}  // namespace

bool ZELDeflate(const BYTE* data, size_t length, BYTE* out, size_t* produced) {
  return DeflateInto(data, length, out, ZELDeflateBound(length), nullptr, produced);
}

bool ZELDeflatePieces(const BYTE* data, size_t length, const ZELStreamSink& sink) {
  constexpr size_t kPiece = 1 << 20;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kPiece]);
  size_t produced = 0;
  return buffer && DeflateInto(data, length, buffer.get(), kPiece, &sink, &produced);
}

struct ZELDeflateStream::State {
  z_stream z{};
  bool ready = false, failed = false;
  DWORD adler = 1;
  size_t added = 0;
  // The stream made so far; the last block is the one being filled, `used` bytes of it.
  std::vector<std::unique_ptr<BYTE[]>> blocks;
  size_t used = 0;
  // While finishing, a full block goes straight to the sink and is filled again.
  const ZELStreamSink* sink = nullptr;
};

namespace {
constexpr size_t kStreamBlock = 1 << 20;
}  // namespace

ZELDeflateStream::ZELDeflateStream() : state_(std::make_unique<State>()) {
  state_->ready = deflateInit2(&state_->z, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  state_->failed = !state_->ready;
}

ZELDeflateStream::~ZELDeflateStream() {
  if (state_->ready) deflateEnd(&state_->z);
}

size_t ZELDeflateStream::Added() const {
  return state_->added;
}

// Deflates what is given (and with Z_FINISH the end of the stream), opening blocks as they fill.
bool ZELDeflateStream::Run(int flush) {
  State& s = *state_;
  for (;;) {
    if (s.sink && !s.blocks.empty() && s.used == kStreamBlock) {
      if (!(*s.sink)(s.blocks.back().get(), s.used)) return s.failed = true, false;
      s.used = 0;
    } else if (s.blocks.empty() || s.used == kStreamBlock) {
      BYTE* block = new (std::nothrow) BYTE[kStreamBlock];
      if (!block) return s.failed = true, false;
      s.blocks.emplace_back(block);
      s.used = 0;
    }
    s.z.next_out = s.blocks.back().get() + s.used;
    s.z.avail_out = static_cast<uInt>(kStreamBlock - s.used);
    const int rc = deflate(&s.z, flush);
    s.used = kStreamBlock - s.z.avail_out;
    if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) return s.failed = true, false;
    // Room left over means that all the input went in and all that could come out did.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : s.z.avail_in == 0 && s.z.avail_out != 0) return true;
  }
}

bool ZELDeflateStream::Add(const BYTE* data, size_t length) {
  State& s = *state_;
  if (s.failed) return false;
  while (length) {
    const size_t n = std::min<size_t>(length, UINT_MAX);
    s.adler = ZELAdler32(s.adler, data, n);
    s.z.next_in = const_cast<Bytef*>(data);
    s.z.avail_in = static_cast<uInt>(n);
    if (!Run(Z_NO_FLUSH)) return false;
    s.added += n;
    data += n;
    length -= n;
  }
  return true;
}

bool ZELDeflateStream::Finish(const BYTE* rest, size_t length, const ZELStreamSink& sink) {
  State& s = *state_;
  if (s.failed || !sink(kHeaderLevel8, 2)) return false;
  // What was kept goes out first; from here on one block takes what is made, again and again.
  for (size_t i = 0; i < s.blocks.size(); ++i)
    if (!sink(s.blocks[i].get(), i + 1 == s.blocks.size() ? s.used : kStreamBlock)) return false;
  if (s.blocks.size() > 1) s.blocks.erase(s.blocks.begin(), s.blocks.end() - 1);
  s.used = 0;
  s.sink = &sink;
  bool ok = Add(rest, length);
  if (ok) {
    s.z.next_in = nullptr;
    s.z.avail_in = 0;
    ok = Run(Z_FINISH) && sink(s.blocks.back().get(), s.used);
  }
  s.sink = nullptr;
  const BYTE check[4] = {static_cast<BYTE>(s.adler >> 24), static_cast<BYTE>(s.adler >> 16),
                         static_cast<BYTE>(s.adler >> 8), static_cast<BYTE>(s.adler)};
  return ok && sink(check, 4);
}
