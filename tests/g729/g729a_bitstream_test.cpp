/*
 * Pins the bit layout of the codec's frames: the bytes each frame type takes, the pitch parity
 * bit, and the packing of speech frames (11 fields, 80 bits) and SID frames (4 fields, 15 bits and
 * a pad bit). The packers take a parameter array whose word 0 is set aside for the frame type,
 * while the unpackers write the fields alone from index 0. The round trips therefore compare
 * words[i] with prm[i + 1].
 */
#include "g729/g729a_bitstream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

namespace {

// Types outside 1 to 4, negative or far too large, give 0 bytes.
TEST(G729Bitstream, FrameBytesPerType) {
  const struct {
    int32_t type;
    int32_t bytes;
  } cases[] = {{-2, 0}, {-1, 0}, {0, 0}, {1, 2}, {2, 8}, {3, 10}, {4, 15}, {5, 0}, {6, 0}, {1000, 0}};
  for (const auto& c : cases) EXPECT_EQ(G729FrameBytes(c.type), c.bytes) << c.type;
}

// The result is 1 when an even number of the upper six bits is set, so 0x04, with one, gives 0.
// G729ParityError returns 0 when the bit passed in agrees with that result.
TEST(G729Bitstream, PitchParity) {
  EXPECT_EQ(G729PitchParity(0), 1);
  EXPECT_EQ(G729PitchParity(0xFC), 1);  // six set bits
  EXPECT_EQ(G729PitchParity(0x04), 0);
  EXPECT_EQ(G729PitchParity(0x03), 1);  // the two low bits do not count
  EXPECT_EQ(G729ParityError(0x04, 0), 0);
  EXPECT_EQ(G729ParityError(0x04, 1), 1);
}

TEST(G729Bitstream, ZeroSpeechFrameCarriesOnlyParity) {
  int16_t prm[kG729ParamWords] = {};
  prm[kPrmP0] = G729PitchParity(0);
  uint8_t out[10];
  // The 0xAA fill shows that the packer overwrites all ten bytes instead of merging into them.
  // Parity follows 8 + 10 + 8 = 26 bits, which puts it at 0x20 in byte 3.
  std::memset(out, 0xAA, sizeof out);
  G729PackSpeech(prm, out);
  const uint8_t want[10] = {0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, want, 10), 0);
}

TEST(G729Bitstream, SpeechFieldPlacement) {
  // One field at a time set to all ones shows where its bits land.
  const struct {
    int index;
    int16_t value;
    std::array<uint8_t, 10> bytes;
  } cases[] = {
      {kPrmL0L1, 0xFF, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {kPrmL2L3, 0x3FF, {0, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
      {kPrmP1, 0xFF, {0, 0, 0x3F, 0xC0, 0, 0, 0, 0, 0, 0}},
      {kPrmP0, 1, {0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0}},
      {kPrmC1, 0x1FFF, {0, 0, 0, 0x1F, 0xFF, 0, 0, 0, 0, 0}},
      {kPrmS1, 0xF, {0, 0, 0, 0, 0, 0xF0, 0, 0, 0, 0}},
      {kPrmG1, 0x7F, {0, 0, 0, 0, 0, 0x0F, 0xE0, 0, 0, 0}},
      {kPrmP2, 0x1F, {0, 0, 0, 0, 0, 0, 0x1F, 0, 0, 0}},
      {kPrmC2, 0x1FFF, {0, 0, 0, 0, 0, 0, 0, 0xFF, 0xF8, 0}},
      {kPrmS2, 0xF, {0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x80}},
      {kPrmG2, 0x7F, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F}},
      // Bits above a field's width are dropped, not spilled into the neighbours.
      {kPrmS1, static_cast<int16_t>(0xFFF0), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    int16_t prm[kG729ParamWords] = {};
    prm[c.index] = c.value;
    uint8_t out[10];
    G729PackSpeech(prm, out);
    for (int b = 0; b < 10; ++b) EXPECT_EQ(out[b], c.bytes[b]) << "field " << c.index << " byte " << b;
  }
}

TEST(G729Bitstream, SidPacking) {
  int16_t prm[kG729ParamWords] = {2, 1, 31, 15, 31};
  uint8_t out[2];
  G729PackSid(prm, out);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFE);
  int16_t words[4];
  G729UnpackSid(out, words);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[1], 31);
  EXPECT_EQ(words[2], 15);
  EXPECT_EQ(words[3], 31);
  // The pad bit is never read.
  const uint8_t odd[2] = {0xFF, 0xFF};
  G729UnpackSid(odd, words);
  EXPECT_EQ(words[3], 31);
}

TEST(G729Bitstream, RandomRoundTrip) {
  // Widths in packing order. Each random value is masked to its width, because the packer drops
  // higher bits and the comparison would then fail.
  constexpr int kWidths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
  std::mt19937 rng(729);
  for (int n = 0; n < 500; ++n) {
    int16_t prm[kG729ParamWords] = {1};
    for (int i = 0; i < 11; ++i) prm[i + 1] = static_cast<int16_t>(rng() & ((1u << kWidths[i]) - 1u));
    uint8_t out[10];
    G729PackSpeech(prm, out);
    int16_t words[11];
    G729UnpackSpeech(out, words);
    for (int i = 0; i < 11; ++i) ASSERT_EQ(words[i], prm[i + 1]) << i;

    int16_t sid[kG729ParamWords] = {2, static_cast<int16_t>(rng() & 1), static_cast<int16_t>(rng() & 31),
                                    static_cast<int16_t>(rng() & 15), static_cast<int16_t>(rng() & 31)};
    uint8_t sb[2];
    G729PackSid(sid, sb);
    EXPECT_EQ(sb[1] & 1, 0);
    int16_t sw[4];
    G729UnpackSid(sb, sw);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(sw[i], sid[i + 1]) << i;
  }
}

}  // namespace
