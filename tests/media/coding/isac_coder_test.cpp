// The adaptive speech codec's byte layer: arithmetic coder (both decoders), logistic
// coder, check word and the section walk of a payload.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/coding/codecs/isac/entropy_coder.h"

using namespace dederi;

namespace {

// A random distribution over n symbols, every symbol codable, padded with 65535 to pad entries.
std::vector<uint16_t> RandomCdf(std::mt19937& rng, int n, int pad) {
  std::vector<uint32_t> weights(n);
  uint64_t total = 0;
  for (auto& w : weights) total += w = 1 + rng() % 1000;
  std::vector<uint16_t> cdf(1, 0);
  uint64_t acc = 0;
  for (int s = 0; s < n; ++s) {
    acc += weights[s];
    // Every step keeps at least one unit so that no symbol has zero probability.
    uint32_t v = static_cast<uint32_t>(acc * (65535 - n) / total) + s + 1;
    cdf.push_back(static_cast<uint16_t>(s + 1 == n ? 65535 : v));
  }
  while (static_cast<int>(cdf.size()) < pad) cdf.push_back(65535);
  return cdf;
}

struct CoderOutput {
  std::vector<std::vector<uint16_t>> cdfs;
  std::vector<int> symbols;
  IsacBitStream stream;
  int length;
};

// Codes count symbols with random alphabets and skew (skewed ones make long runs of bytes).
void MakeStream(std::mt19937& rng, int count, int maxAlphabet, CoderOutput* c) {
  c->cdfs.clear();
  c->symbols.clear();
  for (int k = 0; k < count; ++k) {
    int n = 1 + static_cast<int>(rng() % maxAlphabet);
    int size = 2;
    while (size < n + 2) size *= 2;
    c->cdfs.push_back(RandomCdf(rng, n, size));
    c->symbols.push_back(static_cast<int>(rng() % n));
  }
  std::vector<const uint16_t*> ptrs;
  for (auto& t : c->cdfs) ptrs.push_back(t.data());
  std::memset(&c->stream, 0, sizeof c->stream);
  IsacResetBitStream(&c->stream);
  IsacEncodeSymbols(&c->stream, c->symbols.data(), ptrs.data(), count);
  c->length = IsacTerminate(&c->stream);
}

}  // namespace

TEST(IsacArithmeticCoder, RoundTripsWithBothDecoders) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    CoderOutput c;
    MakeStream(rng, 1 + static_cast<int>(rng() % 60), trial % 2 ? 8 : 300, &c);
    std::vector<const uint16_t*> ptrs;
    std::vector<int> init, sizes;
    for (size_t k = 0; k < c.cdfs.size(); ++k) {
      ptrs.push_back(c.cdfs[k].data());
      int n = 0;
      while (c.cdfs[k][n] != 65535) ++n;
      init.push_back(n / 2);
      sizes.push_back(static_cast<int>(c.cdfs[k].size()));
    }
    // The decoder sees the stream followed by other bytes (the next section): they must not matter.
    IsacBitStream dec;
    uint8_t payload[kIsacStreamBytes];
    std::memcpy(payload, c.stream.stream, c.length);
    for (int i = c.length; i < c.length + 8; ++i) payload[i] = static_cast<uint8_t>(rng());
    for (int bisect = 0; bisect < 2; ++bisect) {
      IsacLoadBitStream(&dec, payload, c.length + 8);
      std::vector<int> out(c.symbols.size(), -1);
      int n = bisect ? IsacDecodeSymbolsBisect(out.data(), &dec, ptrs.data(), sizes.data(), out.size())
                     : IsacDecodeSymbolsStepwise(out.data(), &dec, ptrs.data(), init.data(), out.size());
      ASSERT_EQ(n, c.length) << "trial " << trial << " bisect " << bisect;
      ASSERT_EQ(out, c.symbols) << "trial " << trial << " bisect " << bisect;
    }
    // Also with nothing after the stream (the decoder reads zeros past the payload).
    IsacLoadBitStream(&dec, payload, c.length);
    std::vector<int> out(c.symbols.size(), -1);
    ASSERT_EQ(IsacDecodeSymbolsStepwise(out.data(), &dec, ptrs.data(), init.data(), out.size()), c.length);
    ASSERT_EQ(out, c.symbols);
  }
}

TEST(IsacArithmeticCoder, TerminatesInOneOrTwoBytesAndTheDecoderAgrees) {
  std::mt19937 rng(11);
  int seen[3] = {0, 0, 0};
  for (int trial = 0; trial < 2000 && (seen[1] == 0 || seen[2] == 0); ++trial) {
    CoderOutput c;
    MakeStream(rng, 1 + static_cast<int>(rng() % 4), 40, &c);
    // Termination adds one byte when the interval is wide, two otherwise.
    std::vector<const uint16_t*> ptrs;
    std::vector<int> init;
    for (auto& t : c.cdfs) {
      ptrs.push_back(t.data());
      init.push_back(0);
    }
    IsacBitStream enc;
    IsacResetBitStream(&enc);
    IsacEncodeSymbols(&enc, c.symbols.data(), ptrs.data(), static_cast<int>(ptrs.size()));
    const uint32_t before = enc.position;
    const bool wide = enc.intervalWidth > 0x01FFFFFF;
    const int length = IsacTerminate(&enc);
    ASSERT_EQ(length, static_cast<int>(before) + (wide ? 1 : 2));
    ++seen[wide ? 1 : 2];
    IsacBitStream dec;
    IsacLoadBitStream(&dec, enc.stream, length);
    std::vector<int> out(ptrs.size());
    ASSERT_EQ(IsacDecodeSymbolsStepwise(out.data(), &dec, ptrs.data(), init.data(), out.size()), length);
    ASSERT_EQ(out, c.symbols);
  }
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(seen[2], 0);
}

TEST(IsacArithmeticCoder, OneSymbolAlphabetWritesNothingAndDecodesZero) {
  static const uint16_t one[] = {0, 65535};
  const uint16_t* cdfs[3] = {one, one, one};
  int symbols[3] = {0, 0, 0};
  IsacBitStream enc;
  IsacResetBitStream(&enc);
  IsacEncodeSymbols(&enc, symbols, cdfs, 3);
  EXPECT_EQ(enc.position, 0u);
  const int length = IsacTerminate(&enc);
  EXPECT_EQ(length, 1);
  IsacBitStream dec;
  IsacLoadBitStream(&dec, enc.stream, length);
  int out[3] = {-1, -1, -1};
  const int init[3] = {0, 0, 0};
  EXPECT_EQ(IsacDecodeSymbolsStepwise(out, &dec, cdfs, init, 3), 1);
  EXPECT_EQ(out[0] + out[1] + out[2], 0);
}

TEST(IsacArithmeticCoder, CarryRunsThroughBytesOfAllOnes) {
  // Written bytes 0x12 0xFF 0xFF with the low end just below the wrap: coding the top
  // symbol carries into the run, which becomes 00 00 and increments the byte before it.
  static const uint16_t half[] = {0, 32768, 65535};
  const uint16_t* cdfs[1] = {half};
  IsacBitStream s;
  std::memset(&s, 0, sizeof s);
  IsacResetBitStream(&s);
  s.stream[0] = 0x12;
  s.stream[1] = 0xFF;
  s.stream[2] = 0xFF;
  s.position = 3;
  s.low = 0xC0000000;
  const int top = 1;
  IsacEncodeSymbols(&s, &top, cdfs, 1);
  EXPECT_EQ(s.stream[0], 0x13);
  EXPECT_EQ(s.stream[1], 0x00);
  EXPECT_EQ(s.stream[2], 0x00);
}

TEST(IsacArithmeticCoder, CorruptStreamsFailInsteadOfLeavingTheTable) {
  // A distribution whose symbols sit in the lower half: a window in the top half lies
  // beyond every point and both decoders refuse it.
  static const uint16_t low[] = {0, 100, 200, 65535};
  static const uint16_t lowPadded[] = {0, 100, 200, 65535};
  const uint16_t* cdfs[1] = {low};
  const uint16_t* padded[1] = {lowPadded};
  const uint8_t zeros[4] = {0, 0, 0, 0};
  IsacBitStream dec;
  int out = -1;
  const int init = 1;
  IsacLoadBitStream(&dec, zeros, 4);  // a window of 0 is below the first point
  EXPECT_EQ(IsacDecodeSymbolsStepwise(&out, &dec, cdfs, &init, 1), -3);
  const int size = 4;
  IsacLoadBitStream(&dec, zeros, 4);
  EXPECT_EQ(IsacDecodeSymbolsBisect(&out, &dec, padded, &size, 1), -3);
}

TEST(IsacLogisticCoder, RoundTripsValuesWithDither) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 60; ++trial) {
    const bool upper12 = trial % 3 == 0;
    const int count = upper12 ? 240 : 480;
    std::vector<uint16_t> envelope(120);
    for (auto& e : envelope) e = static_cast<uint16_t>(1 + rng() % (trial % 2 ? 400 : 60));
    std::vector<int16_t> dither(count), values(count);
    for (int k = 0; k < count; ++k) {
      dither[k] = static_cast<int16_t>(static_cast<int>(rng() % 128) - 64);
      // Values on the dithered grid, mostly small, a few far out in the tail.
      int m = static_cast<int>(rng() % 7) - 3;
      if (rng() % 50 == 0) m *= 40;
      values[k] = static_cast<int16_t>(m * 128 - dither[k]);
    }
    IsacBitStream enc;
    IsacResetBitStream(&enc);
    std::vector<int16_t> coded = values;
    ASSERT_EQ(IsacEncodeLogistic(&enc, coded.data(), envelope.data(), count, upper12), 0) << trial;
    for (int k = 0; k < count; ++k) {
      ASSERT_EQ((coded[k] + dither[k]) % 128, 0) << "moved off the grid at " << k;
      // Only values without a codable probability move, and only towards 0.
      ASSERT_LE(std::abs(coded[k]), std::abs(values[k]) + 128);
    }
    const int length = IsacTerminate(&enc);
    IsacBitStream dec;
    IsacLoadBitStream(&dec, enc.stream, length);
    std::vector<int16_t> out(count);
    ASSERT_EQ(IsacDecodeLogistic(out.data(), &dec, envelope.data(), dither.data(), count, upper12), length);
    ASSERT_EQ(out, coded) << trial;
  }
}

TEST(IsacLogisticCoder, StopsAtTheStreamLimit) {
  // Large values under a tight envelope cost many bits: the coder gives up at byte 399.
  std::vector<uint16_t> envelope(120, 4000);
  std::vector<int16_t> values(480);
  for (int k = 0; k < 480; ++k) values[k] = static_cast<int16_t>((k % 2 ? 1 : -1) * 128 * 20);
  IsacBitStream enc;
  IsacResetBitStream(&enc);
  EXPECT_EQ(IsacEncodeLogistic(&enc, values.data(), envelope.data(), 480, false), kIsacStreamFull);
  EXPECT_EQ(enc.position, kIsacSpectrumLastByte + 1);
}

TEST(IsacLogisticCoder, DistributionIsMonotoneAndSaturates) {
  EXPECT_EQ(IsacLogisticCdf(-10000000), 0u);
  EXPECT_EQ(IsacLogisticCdf(10000000), 65535u);
  uint32_t last = 0;
  for (int64_t x = -400000; x <= 400000; x += 97) {
    const uint32_t p = IsacLogisticCdf(x);
    ASSERT_GE(p, last) << x;
    last = p;
  }
  EXPECT_NEAR(IsacLogisticCdf(0), 32768, 600);
}

TEST(IsacCheckWord, KnownValueAndMissingBuffer) {
  uint32_t word = 0;
  const uint8_t abc[3] = {0x61, 0x62, 0x63};
  ASSERT_EQ(IsacChecksum(abc, 3, &word), 0);
  EXPECT_EQ(word, 0x648CBB73u);
  EXPECT_EQ(IsacChecksum(nullptr, 3, &word), -1);
}

TEST(IsacPayload, SectionWalk) {
  struct Case {
    std::vector<uint8_t> tail;  // bytes after a lower band of 4 bytes
    int sections;
    const char* rule;
  } cases[] = {
      {{}, 0, "lower band only"},
      {{0}, -1, "a zero section byte is refused"},
      {{3, 0xAA, 0xBB}, 1, "one filler section of 3"},
      {{3, 0xAA}, -1, "a section that overshoots the payload"},
      {{2, 0x11, 1}, 2, "two sections land on the end"},
      {std::vector<uint8_t>(11, 1), -1, "more than ten sections"},
      {std::vector<uint8_t>(10, 1), 10, "ten sections"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> payload(4, 9);
    for (uint8_t b : c.tail) payload.push_back(b);
    EXPECT_EQ(IsacWalkSections(payload.data(), payload.size(), 4), c.sections) << c.rule;
  }
}
