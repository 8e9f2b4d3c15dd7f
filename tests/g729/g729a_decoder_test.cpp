/*
 * Exercises the decoder's entry points with hand-built, random and missing packets, checking
 * return statuses, decoded pitch delays, output energy and the state left behind. Parameter words
 * are packed into a ten-byte speech frame and decoded against a newly initialised state. As the
 * state carries history from frame to frame, the order of calls decides the result, and prevT0
 * serves as the visible trace of which delay was used.
 */
#include "g729/g729a_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "g729/prim_cpu.h"
#include "harness.h"

namespace {

// EXPECT is needed here because gtest's ASSERT macros return without a value and so don't compile
// in a function that returns the state.
G729DecoderState Fresh() {
  G729DecoderState st;
  EXPECT_EQ(G729DecoderInit(&st, 1), 0);
  return st;
}

// A speech frame with the given pitch indices and otherwise arbitrary, fixed content.
std::vector<uint8_t> SpeechFrame(int16_t p1, int16_t p0, int16_t p2) {
  int16_t prm[kG729ParamWords] = {1, 0x35, 0x1A7, p1, p0, 0x0ABC, 0x9, 0x2D, p2, 0x1234, 0x6, 0x51};
  std::vector<uint8_t> b(kG729SpeechBytes);
  G729PackSpeech(prm, b.data());
  return b;
}

// The sum needs 64 bits: 80 samples of magnitude 32768 give about 8.6e10, far beyond int32_t.
int64_t Energy(const int16_t* x) {
  int64_t e = 0;
  for (int i = 0; i < kG729FrameSamples; ++i) e += int64_t{x[i]} * x[i];
  return e;
}

TEST(G729Decoder, SizesAndInitStatuses) {
  int32_t size = 0;
  EXPECT_EQ(G729DecoderStateSize(-1, &size), -5);
  EXPECT_EQ(G729DecoderStateSize(5, &size), -5);
  // A refused query must leave the caller's variable untouched, hence still 0.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(G729DecoderStateSize(1, &size), 0);
  EXPECT_EQ(size, 2312);
  G729DecoderState st;
  EXPECT_EQ(G729DecoderInit(&st, 7), -5);
  EXPECT_EQ(G729DecoderInit(&st, 1), 0);
}

TEST(G729Decoder, RefusedFramesLeaveStateUnchanged) {
  G729DecoderState st = Fresh();
  int16_t out[80];
  const auto good = SpeechFrame(100, G729PitchParity(100), 14);
  ASSERT_EQ(G729DecodeFrame(&st, good.data(), 10, kG729FrameSpeech, out), 0);
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const struct {
    const uint8_t* frame;
    int32_t nbytes;
    int32_t type;
    int32_t status;
  } cases[] = {
      {bytes, 16, 2, -6},  // rates of the second table
      {bytes, 16, 4, -6},
      {bytes, 16, 6, -6},
      {bytes, 16, -2, -6},
      {bytes, 9, kG729FrameSpeech, -6},  // short speech packet
      {bytes, 1, kG729FrameSid, -6},     // short SID packet
      {bytes, 1, kG729FrameSidReset, -6},
      {nullptr, 10, kG729FrameSpeech, -3},
  };
  for (const auto& c : cases) {
    G729DecoderState before;
    // Copying raw bytes carries over any padding too, which plain assignment need not do, so the
    // memcmp below can cover the whole struct.
    std::memcpy(&before, &st, sizeof st);
    EXPECT_EQ(G729DecodeFrame(&st, c.frame, c.nbytes, c.type, out), c.status) << c.type << " " << c.nbytes;
    EXPECT_EQ(std::memcmp(&before, &st, sizeof st), 0) << c.type;
  }
  EXPECT_EQ(G729DecodeFrame(&st, bytes, 10, kG729FrameSpeech, nullptr), -3);
  // Corrupting a copy keeps st valid; copying it again below restores byteSize, so the second
  // status comes from identity alone.
  G729DecoderState bad = st;
  bad.byteSize = 0;
  EXPECT_EQ(G729DecodeFrame(&bad, bytes, 10, kG729FrameSpeech, out), -4);
  bad = st;
  bad.identity = 0x1234;
  EXPECT_EQ(G729DecodeFrame(&bad, bytes, 10, kG729FrameSpeech, out), -5);
}

TEST(G729Decoder, PitchDelayDecoding) {
  const struct {
    int32_t subframe, index;
    int16_t t0Sub1, t0, frac;
  } cases[] = {
      {0, 0, 0, 19, 1},    {0, 1, 0, 20, -1},     {0, 196, 0, 85, -1}, {0, 197, 0, 85, 0},
      {0, 255, 0, 143, 0}, {1, 0, 60, 54, 1},     {1, 14, 60, 59, 0},  {1, 31, 60, 65, -1},
      {1, 5, 21, 21, 0},   {1, 31, 140, 144, -1},  // the window is held inside 20..143+
  };
  // Delays are t0 + frac/3. In subframe 0, index 196 is 84 2/3, stored as 85 and -1; from 197 on,
  // steps are whole samples, so 255 gives 85 + 58 = 143. In subframe 1, t0Sub1 = 60 starts the
  // window at 55, and index 14 gives 55 + (14 - 2)/3 = 59.
  for (const auto& c : cases) {
    // 77 matches no expected delay, so the check on prev proves that it was written.
    int16_t t0, frac, prev = 77;
    G729DecodePitchDelay(c.subframe, c.index, 0, c.t0Sub1, &t0, &frac, &prev);
    EXPECT_EQ(t0, c.t0) << c.subframe << " " << c.index;
    EXPECT_EQ(frac, c.frac) << c.subframe << " " << c.index;
    EXPECT_EQ(prev, t0);
  }
  // With the third argument set, the index is ignored: the stored delay is used as is, then raised
  // by one up to 143. Starting at 142 shows both the step and the cap.
  int16_t t0, frac, prev = 142;
  G729DecodePitchDelay(0, 50, 1, 0, &t0, &frac, &prev);
  EXPECT_EQ(t0, 142);
  EXPECT_EQ(frac, 0);
  EXPECT_EQ(prev, 143);
  G729DecodePitchDelay(1, 50, 1, 0, &t0, &frac, &prev);
  EXPECT_EQ(t0, 143);
  EXPECT_EQ(prev, 143);
}

TEST(G729Decoder, ErasureOnFreshStateAndParityError) {
  int16_t out[80];
  G729DecoderState st = Fresh();
  EXPECT_EQ(G729DecodeFrame(&st, nullptr, 0, kG729FrameErased, out), 0);
  EXPECT_EQ(st.prevT0, 62);  // 60 in subframe 1, 61 in subframe 2

  // P1 = 151 gives a delay of 70 in subframe 1; P2 = 14 is 9 past the window start.
  G729DecoderState ok = Fresh();
  auto frame = SpeechFrame(151, G729PitchParity(151), 14);
  ASSERT_EQ(G729DecodeFrame(&ok, frame.data(), 10, kG729FrameSpeech, out), 0);
  EXPECT_EQ(ok.prevT0, 69);
  // With a wrong parity bit subframe 1 reuses the previous delay (60), subframe 2 its own index.
  G729DecoderState bad = Fresh();
  frame = SpeechFrame(151, static_cast<int16_t>(1 - G729PitchParity(151)), 14);
  ASSERT_EQ(G729DecodeFrame(&bad, frame.data(), 10, kG729FrameSpeech, out), 0);
  // Subframe 2 centres on the substituted 60: its window starts at 55 and index 14 adds 4, giving
  // 59. The good frame has 65 + 4 = 69.
  EXPECT_EQ(bad.prevT0, 59);
}

TEST(G729Decoder, ErasuresAfterSpeechFadeOut) {
  G729DecoderState st = Fresh();
  int16_t out[80];
  std::mt19937 rng(17);
  for (int n = 0; n < 20; ++n) {
    uint8_t b[10];
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    ASSERT_EQ(G729DecodeFrame(&st, b, 10, kG729FrameSpeech, out), 0);
  }
  std::vector<int64_t> e;
  for (int n = 0; n < 10; ++n) {
    ASSERT_EQ(G729DecodeFrame(&st, nullptr, 0, kG729FrameErased, out), 0);
    e.push_back(Energy(out));
  }
  EXPECT_GT(e[0], 0);
  EXPECT_LT(e[9], e[0] / 2);
  EXPECT_LT(e[9], e[4]);
  // Ten erasures raise the delay twice per frame, so the cap must hold for whatever delay the
  // random frames left.
  EXPECT_LE(st.prevT0, 143);
}

TEST(G729Decoder, RandomBytesNeverCrashAndColumnsAgree) {
  std::vector<std::vector<int16_t>> outputs;
  for (int column : g729test::SupportedColumns()) {
    // The dispatch index is shared by the whole process, so it is put back after the run to keep
    // later tests on their original column.
    const int32_t saved = PrimDispatchIndex.load();
    PrimDispatchIndex.store(column);
    G729DecoderState st = Fresh();
    // Reseeding per column replays identical packets; the number of draws never depends on decoder
    // results, so the sequences stay aligned.
    std::mt19937 rng(4242);
    std::vector<int16_t> all;
    for (int n = 0; n < 600; ++n) {
      const int32_t type = static_cast<int32_t>(rng() % 8) - 2;  // -2..5
      const int32_t nbytes = static_cast<int32_t>(rng() % 12);
      std::vector<uint8_t> b(static_cast<size_t>(nbytes));  // exact size, so ASan sees any overread
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      int16_t out[80];
      const int32_t status = G729DecodeFrame(&st, b.empty() ? nullptr : b.data(), nbytes, type, out);
      EXPECT_TRUE(status == 0 || status == -3 || status == -6) << status;
      if (status == 0) all.insert(all.end(), out, out + 80);
      EXPECT_LE(st.prevT0, 143);
    }
    PrimDispatchIndex.store(saved);
    outputs.push_back(all);
  }
  // The first column's output is the reference; with a single supported column there is nothing to
  // compare.
  for (size_t c = 1; c < outputs.size(); ++c) EXPECT_EQ(outputs[c], outputs[0]) << PrimColumnName(static_cast<int>(c));
}

}  // namespace
