/*
 * Codes symbols by narrowing a 32-bit interval in proportion to their probability and shifting out
 * its top byte whenever the width drops below 2^24. EncodeInterval and ConsumeInterval are the two
 * mirrored halves; both must round through Scale in the same way, or the decoder loses step with
 * the encoder. The table-driven and logistic coders differ only in how they find an interval's
 * bounds. A stream is reset or loaded first, may then pass through several coding calls, and on
 * the encoder side ends with IsacTerminate.
 */
#include "media/coding/codecs/isac/entropy_coder.h"

#include <cstring>

namespace dederi {

namespace {

// Where a point of a distribution falls inside the current interval of width w.
inline uint32_t Scale(uint32_t w, uint32_t c) {
  // Computes floor(w x c / 65536) in two halves so that each product fits 32 bits. For w =
  // 0xFFFFFFFF and c = 32768 the result is 2147483647.
  return (w >> 16) * c + (((w & 0xFFFF) * c) >> 16);
}

// Adds 1 to the bytes already written, from the newest back, while they wrap to 0.
void PropagateCarry(IsacBitStream* s) {
  uint32_t i = s->position;
  while (i > 0) {
    --i;
    if (i >= kIsacStreamBytes) continue;  // a byte that was never stored
    if (++s->stream[i] != 0) break;
  }
}

void PutByte(IsacBitStream* s, uint8_t b) {
  // The position advances even when the byte is dropped, so the length IsacTerminate returns can
  // exceed kIsacStreamBytes.
  if (s->position < kIsacStreamBytes) s->stream[s->position] = b;
  ++s->position;
}

// Narrows the encoder's interval to [lo, hi) and writes the settled bytes. False as soon
// as the write position passes lastByte.
bool EncodeInterval(IsacBitStream* s, uint32_t lo, uint32_t hi, uint32_t lastByte = UINT32_MAX) {
  const uint32_t w = s->intervalWidth;
  // The lower bound is exclusive, hence the 1; the decoders match it by testing window > lower and
  // window <= upper. If low wraps in the addition below, the overflow belongs to bytes already
  // written.
  const uint32_t a = Scale(w, lo) + 1;
  const uint32_t b = Scale(w, hi);
  s->intervalWidth = b - a;
  s->low += a;
  if (s->low < a) PropagateCarry(s);
  while (s->intervalWidth < (1u << 24)) {
    PutByte(s, static_cast<uint8_t>(s->low >> 24));
    s->low <<= 8;
    s->intervalWidth <<= 8;
    if (s->position > lastByte) return false;
  }
  return true;
}

uint8_t ReadByte(const IsacBitStream* s, uint32_t i) {
  return i < s->length ? s->stream[i] : 0;
}

void StartDecoding(IsacBitStream* s) {
  // Position 0 means nothing has been read yet. Later calls on the same stream keep their window,
  // so symbols can be decoded one call at a time.
  if (s->position != 0) return;
  s->low = (uint32_t{ReadByte(s, 0)} << 24) | (uint32_t{ReadByte(s, 1)} << 16) | (uint32_t{ReadByte(s, 2)} << 8) |
           ReadByte(s, 3);
  s->position = 3;
}

// Leaves the decoded interval [flo, fhi] (already scaled) and reads the next bytes.
// False for a zero interval.
bool ConsumeInterval(IsacBitStream* s, uint32_t flo, uint32_t fhi) {
  const uint32_t lower = flo + 1;
  s->intervalWidth = fhi - lower;
  s->low -= lower;
  // Checked before the loop, because shifting a width of 0 would never reach 2^24.
  if (s->intervalWidth == 0 || fhi < lower) return false;
  while (s->intervalWidth < (1u << 24)) {
    ++s->position;
    s->low = (s->low << 8) | ReadByte(s, s->position);
    s->intervalWidth <<= 8;
  }
  return true;
}

int BytesSoFar(const IsacBitStream* s) {
  // The window reads ahead to position, and its first byte is at position - 3. Counting one or two
  // bytes of it, by the same width limit as IsacTerminate, gives the terminated length.
  return static_cast<int>(s->intervalWidth > 0x01FFFFFF ? s->position - 2 : s->position - 1);
}

// Logistic distribution: knots every 0.4 from -10 to +10 (Q15), values in Q16, slopes.
constexpr int32_t kLogisticC[51] = {0,     2,     4,     6,     8,     10,    12,    14,    16,    18,    20,
                                    22,    24,    29,    38,    57,    92,    153,   279,   559,   994,   1983,
                                    4408,  10097, 18682, 33336, 48105, 56005, 61313, 63636, 64560, 64998, 65262,
                                    65389, 65447, 65481, 65497, 65510, 65512, 65514, 65516, 65518, 65520, 65522,
                                    65524, 65526, 65528, 65530, 65532, 65534, 65535};
constexpr int32_t kLogisticS[51] = {5,     5,     5,    5,    5,    5,   5,    5,    5,    5,     5,     5,     13,
                                    23,    47,    87,   154,  315,  700, 1088, 2471, 6064, 14221, 21463, 36634, 36924,
                                    19750, 13270, 5806, 2312, 1095, 660, 316,  145,  86,   41,    32,    5,     5,
                                    5,     5,     5,    5,    5,    5,   5,    5,    5,    5,     2,     0};

inline bool EnvelopeStep(int k, bool upper12) {
  return upper12 ? (k & 1) == 1 : (k & 3) == 3;
}

// Envelope values of 0 would leave every value without probability.
inline int64_t EnvelopeAt(const uint16_t* envelope) {
  return envelope[0] > 0 ? envelope[0] : 1;
}

}  // namespace

uint32_t IsacLogisticCdf(int64_t x) {
  if (x < -327680) x = -327680;
  if (x > 327680) x = 327680;
  // Knots are 65536 / 5 = 13107.2 apart, so k runs from 0 to 50. For x = 16384, k is 26, edge is
  // 13107 and the result is 48105 + (3277 x 19750 >> 15) = 50080.
  const int k = static_cast<int>(((x + 327680) * 5) >> 16);
  const int64_t edge = ((k - 25) * 131072 - ((k - 25) < 0 ? 9 : 0)) / 10;  // floor((k - 25) x 13107.2)
  const int64_t p = kLogisticC[k] + (((x - edge) * kLogisticS[k]) >> 15);
  return static_cast<uint32_t>(p < 0 ? 0 : (p > 65535 ? 65535 : p));
}

void IsacResetBitStream(IsacBitStream* s) {
  s->intervalWidth = 0xFFFFFFFF;
  s->low = 0;
  s->position = 0;
}

void IsacLoadBitStream(IsacBitStream* s, const uint8_t* bytes, size_t length) {
  IsacResetBitStream(s);
  const size_t n = length < kIsacStreamBytes ? length : kIsacStreamBytes;
  if (n > 0) std::memcpy(s->stream, bytes, n);
  s->length = static_cast<uint32_t>(n);
}

void IsacEncodeSymbols(IsacBitStream* s, const int* symbols, const uint16_t* const* cdfs, int count) {
  for (int k = 0; k < count; ++k) EncodeInterval(s, cdfs[k][symbols[k]], cdfs[k][symbols[k] + 1]);
}

int IsacTerminate(IsacBitStream* s) {
  // The bytes written must pick a point inside the interval whatever bytes follow them. From low
  // 0x12345678 the byte is 0x13, and 0x13000000 to 0x13FFFFFF all fit a width above 0x01FFFFFF. A
  // narrower interval needs the second byte.
  if (s->intervalWidth > 0x01FFFFFF) {
    const uint32_t before = s->low;
    s->low += 0x01000000;
    if (s->low < before) PropagateCarry(s);
    PutByte(s, static_cast<uint8_t>(s->low >> 24));
    return static_cast<int>(s->position);
  }
  const uint32_t before = s->low;
  s->low += 0x00010000;
  if (s->low < before) PropagateCarry(s);
  PutByte(s, static_cast<uint8_t>(s->low >> 24));
  PutByte(s, static_cast<uint8_t>(s->low >> 16));
  return static_cast<int>(s->position);
}

namespace {

// The loop both symbol decoders share; search(k, cdf, width, window) finds the symbol whose
// interval holds the window, or returns -3.
template <typename Search>
int DecodeSymbols(int* symbols, IsacBitStream* s, const uint16_t* const* cdfs, int count, Search search) {
  StartDecoding(s);
  for (int k = 0; k < count; ++k) {
    const uint16_t* cdf = cdfs[k];
    const uint32_t w = s->intervalWidth;
    const int i = search(k, cdf, w, s->low);
    if (i < 0) return -3;
    symbols[k] = i;
    if (!ConsumeInterval(s, Scale(w, cdf[i]), Scale(w, cdf[i + 1]))) return -2;
  }
  return BytesSoFar(s);
}

}  // namespace

int IsacDecodeSymbolsStepwise(int* symbols, IsacBitStream* s, const uint16_t* const* cdfs, const int* initialIndex,
                              int count) {
  return DecodeSymbols(symbols, s, cdfs, count,
                       [initialIndex](int k, const uint16_t* cdf, uint32_t w, uint32_t window) {
                         int i = initialIndex[k];
                         if (Scale(w, cdf[i]) < window) {
                           // Up until the next point reaches the window; the last point (65535) ends the table.
                           for (;;) {
                             // Tested before cdf[i + 1] is read, so the search cannot run past the
                             // end of the table.
                             if (cdf[i] == 65535) return -3;
                             if (Scale(w, cdf[i + 1]) >= window) return i;
                             ++i;
                           }
                         }
                         do {
                           // Reached by a window of 0, which lies in no interval because lower
                           // bounds are exclusive.
                           if (i == 0) return -3;
                           --i;
                         } while (Scale(w, cdf[i]) >= window);
                         return i;
                       });
}

int IsacDecodeSymbolsBisect(int* symbols, IsacBitStream* s, const uint16_t* const* cdfs, const int* tableSize,
                            int count) {
  return DecodeSymbols(symbols, s, cdfs, count, [tableSize](int k, const uint16_t* cdf, uint32_t w, uint32_t window) {
    // For a table size of 16, i starts at 7 and moves by 4, 2 and 1, so it stays within 0..14. The
    // final comparison may lower it once more, to -1 at the least.
    int step = tableSize[k] / 2;
    int i = step - 1;
    for (step >>= 1; step > 0; step >>= 1) i += window > Scale(w, cdf[i]) ? step : -step;
    if (window <= Scale(w, cdf[i])) --i;
    // Below the first point, or at a padding entry: the window lies outside the distribution.
    return i < 0 || cdf[i] == 65535 ? -3 : i;
  });
}

int IsacEncodeLogistic(IsacBitStream* s, int16_t* values, const uint16_t* envelope, int count, bool upper12) {
  for (int k = 0; k < count; ++k) {
    const int64_t e = EnvelopeAt(envelope);
    int32_t v = values[k];
    // A value owns the cell of 64 on either side; Q7 times the Q8 envelope gives Q15. Value 128
    // with envelope 256 spans 16384 to 49152, which the distribution maps to 50080 and 63054.
    uint32_t lo = IsacLogisticCdf((v - 64) * e);
    uint32_t hi = IsacLogisticCdf((v + 64) * e);
    while (lo + 1 >= hi) {
      // No codable probability here: step towards the centre, where the density is highest.
      if (v > 0) {
        // Neighbouring cells share a bound, so only the far one needs computing.
        v -= 128;
        hi = lo;
        lo = IsacLogisticCdf((v - 64) * e);
      } else {
        v += 128;
        lo = hi;
        hi = IsacLogisticCdf((v + 64) * e);
      }
    }
    // Stored back so that the caller holds the value the decoder will get.
    values[k] = static_cast<int16_t>(v);
    if (!EncodeInterval(s, lo, hi, kIsacSpectrumLastByte)) return kIsacStreamFull;
    if (EnvelopeStep(k, upper12)) ++envelope;
  }
  return 0;
}

int IsacDecodeLogistic(int16_t* values, IsacBitStream* s, const uint16_t* envelope, const int16_t* dither, int count,
                       bool upper12) {
  StartDecoding(s);
  for (int k = 0; k < count; ++k) {
    const int64_t e = EnvelopeAt(envelope);
    const uint32_t w = s->intervalWidth;
    const uint32_t window = s->low;
    // Starts at the upper bound of the cell centred on -dither and walks outwards by whole cells.
    // The result is therefore a multiple of 128 minus the dither, so the dither must equal the
    // encoder's.
    int32_t c = 64 - dither[k];
    uint32_t p = Scale(w, IsacLogisticCdf(c * e));
    uint32_t lo, hi;
    int32_t v;
    if (window > p) {
      uint32_t prev;
      do {
        prev = p;
        c += 128;
        p = Scale(w, IsacLogisticCdf(c * e));
        // Two equal bounds mean the distribution has gone flat; walking on might never reach the
        // window.
        if (p == prev) return -1;
      } while (window > p);
      lo = prev;
      hi = p;
      v = c - 64;
    } else {
      uint32_t next;
      do {
        next = p;
        c -= 128;
        p = Scale(w, IsacLogisticCdf(c * e));
        if (p == next) return -1;
      } while (window <= p);
      lo = p;
      hi = next;
      v = c + 64;
    }
    if (v < -32768 || v > 32767) return -1;
    values[k] = static_cast<int16_t>(v);
    if (!ConsumeInterval(s, lo, hi)) return -1;
    if (EnvelopeStep(k, upper12)) ++envelope;
  }
  return BytesSoFar(s);
}

int IsacChecksum(const uint8_t* bytes, size_t length, uint32_t* checkWord) {
  if (bytes == nullptr || checkWord == nullptr) return -1;
  static const auto table = [] {
    struct T {
      uint32_t v[256];
    } t{};
    // Each entry is the effect of eight single-bit steps on one top byte; entry 1, for example, is
    // 0x04C11DB7.
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t.v[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ table.v[(bytes[i] ^ (crc >> 24)) & 0xFF];
  *checkWord = ~crc;
  return 0;
}

int IsacWalkSections(const uint8_t* payload, size_t length, size_t lowerLength) {
  size_t at = lowerLength;
  int sections = 0;
  while (at < length) {
    // A length of 0 would stop the walk from advancing. With 30 lower-band bytes in a payload of
    // 50, sections of 12 and 8 bytes end exactly at 50 and give 2; an overshoot gives -1.
    if (payload[at] == 0 || ++sections > 10) return -1;
    at += payload[at];
  }
  return at == length ? sections : -1;
}

}  // namespace dederi
