// The coded-byte layer of the adaptive speech codec: the 32-bit multi-symbol arithmetic
// coder over 16-bit cumulative distributions, the logistic coder of spectral values, the
// 32-bit check word that guards the upper-band section, and the walk over the sections
// that follow the lower-band stream of a payload. Plain functions over a bit-stream record;
// nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dederi {

constexpr int kIsacStreamBytes = 600;
// The logistic coder refuses to write past this byte (the rate loop then shrinks the spectrum).
constexpr uint32_t kIsacSpectrumLastByte = 399;
// Error of the logistic encoder when the stream is full (the caller shrinks and retries).
constexpr int kIsacStreamFull = -6440;

struct IsacBitStream {
  uint8_t stream[kIsacStreamBytes];
  uint32_t intervalWidth;  // 0xFFFFFFFF after reset
  uint32_t low;            // encoder: low end of the interval; decoder: 32-bit code window
  uint32_t position;       // encoder: next byte to write; decoder: last byte read (0 before the first symbol)
  // Decoder only: bytes of stream[] that came from the payload. Reads past them see zeros,
  // so a truncated or corrupted payload never reads outside what it brought.
  uint32_t length;
};

// Before coding or decoding a packet: full interval, empty window, position 0. The decoder's
// length is left as it is (IsacLoadBitStream sets it).
void IsacResetBitStream(IsacBitStream* s);
// Decoder: resets the stream and copies at most kIsacStreamBytes payload bytes into it.
void IsacLoadBitStream(IsacBitStream* s, const uint8_t* bytes, size_t length);

// Codes count symbols, symbol k with cdfs[k] (cdfs start at 0 and end at 65535; symbol s
// occupies [cdf[s], cdf[s + 1])). Writes past the buffer are dropped, never made.
void IsacEncodeSymbols(IsacBitStream* s, const int* symbols, const uint16_t* const* cdfs, int count);
// Flushes the coder: one byte when the interval is wider than 0x01FFFFFF, else two.
// Returns the stream length in bytes.
int IsacTerminate(IsacBitStream* s);

// Decode count symbols by a linear search from initialIndex[k]. Returns the number of
// bytes the stream occupies so far, -2 for a zero interval, -3 when the search leaves the table.
int IsacDecodeSymbolsStepwise(int* symbols, IsacBitStream* s, const uint16_t* const* cdfs, const int* initialIndex,
                              int count);
// The same by bisection over tables padded with 65535 to (at least) tableSize[k] - 1
// entries, tableSize a power of two. Returns the byte count, -2 or -3 as above.
int IsacDecodeSymbolsBisect(int* symbols, IsacBitStream* s, const uint16_t* const* cdfs, const int* tableSize,
                            int count);

// Spectral values in Q7 (on the dithered grid of 128) under a logistic model scaled by the
// Q8 envelope (one envelope value per 4 values, per 2 for the 12 kHz upper band). The
// encoder may move a value that has no codable probability towards 0 by steps of 128 and
// writes the value coded back. Returns 0, or kIsacStreamFull when the stream would pass
// kIsacSpectrumLastByte.
int IsacEncodeLogistic(IsacBitStream* s, int16_t* values, const uint16_t* envelope, int count, bool upper12);
// Returns the byte count so far, or -1 for a stream that leads outside the model.
int IsacDecodeLogistic(int16_t* values, IsacBitStream* s, const uint16_t* envelope, const int16_t* dither, int count,
                       bool upper12);
// The piecewise-linear logistic distribution at x (Q15), in Q16 (0..65535).
uint32_t IsacLogisticCdf(int64_t x);

// CRC-32 (0x04C11DB7, most significant bit first, start 0xFFFFFFFF, complemented).
// Returns -1 for a missing buffer or result, else 0.
int IsacChecksum(const uint8_t* bytes, size_t length, uint32_t* checkWord);

// Walks the sections after a lower-band stream of lowerLength bytes: each section starts
// with its own length (0 is invalid); the walk must end exactly at the payload length within
// 10 sections. Returns the number of sections (0 for a payload of only the lower band) or -1.
int IsacWalkSections(const uint8_t* payload, size_t length, size_t lowerLength);

}  // namespace dederi
