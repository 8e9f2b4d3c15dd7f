/*
 * Drives the codec as a host does, through the function table G729AFxns: ask for default options,
 * ask for the memory they need, allocate it, then let Init build an instance inside it. The caller
 * owns that memory throughout, so a Blocks object must outlive the instance made from it. Besides
 * the working path, the tests pin the status code of each refused call and, where two faults
 * coincide, which one is reported. Stream structs are both input and output: a successful call
 * writes back the size it handled.
 */
#include "g729/g729a_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "g729/g729a_bitstream.h"

namespace {

struct Blocks {
  G729MemBlock table[2] = {};
  // These own the memory, while table holds plain pointers to it for Init. std::aligned_alloc
  // wants a size that is a multiple of the alignment, hence the rounding: 2328 becomes 2336 and
  // 10280 becomes 10304.
  std::unique_ptr<void, decltype(&std::free)> b0{nullptr, &std::free}, b1{nullptr, &std::free};
  explicit Blocks(const G729Options& o) {
    EXPECT_EQ(G729AFxns.MemAlloc(&o, table), 0);
    b0.reset(std::aligned_alloc(32, static_cast<size_t>((table[0].size + 31) / 32 * 32)));
    b1.reset(std::aligned_alloc(32, static_cast<size_t>((table[1].size + 31) / 32 * 32)));
    table[0].ptr = b0.get();
    table[1].ptr = b1.get();
  }
};

// A null instance makes GetInfo report the defaults: a decoder with vad 1 at 8000 bit/s. Only
// direction and vad are replaced, so sample rate, channels and the rest stay at values Init
// accepts.
G729Options DefaultOptions(int32_t direction, int32_t vad) {
  int32_t size = 0;
  EXPECT_EQ(G729AFxns.GetInfoSize(&size), 0);
  EXPECT_GE(size, 76);
  EXPECT_GE(static_cast<size_t>(size), sizeof(G729CodecInfo));
  G729CodecInfo info;
  EXPECT_EQ(G729AFxns.GetInfo(nullptr, &info), 0);
  EXPECT_STREQ(info.name, "SC_G729A");
  EXPECT_EQ(info.options.direction, 1);
  EXPECT_EQ(info.options.vad, 1);
  EXPECT_EQ(info.options.bitRate, 8000);
  info.options.direction = direction;
  info.options.vad = vad;
  return info.options;
}

TEST(G729Codec, MemorySizes) {
  EXPECT_EQ(G729AFxns.zero, 0);
  for (int32_t dir : {0, 1}) {
    G729Options o = DefaultOptions(dir, 0);
    int32_t n = 0;
    EXPECT_EQ(G729AFxns.NumAlloc(&o, &n), 0);
    EXPECT_EQ(n, 2);
    G729MemBlock t[2] = {};
    ASSERT_EQ(G729AFxns.MemAlloc(&o, t), 0);
    // Only the first block depends on the direction; the second has one size for encoder and
    // decoder.
    EXPECT_EQ(t[0].size, dir == 0 ? 4432 : 2328);
    EXPECT_EQ(t[1].size, 10280);
    EXPECT_EQ(t[0].align, 32);
    EXPECT_EQ(t[1].align, 32);
    EXPECT_EQ(t[0].kind, 0);
    EXPECT_EQ(t[1].kind, 1);
  }
  G729Options o = DefaultOptions(3, 0);
  G729MemBlock t[2] = {};
  EXPECT_EQ(G729AFxns.MemAlloc(&o, t), -6);
  // Direction is still 3 here, so the change from -6 to -4 shows that the bit rate is checked
  // before the direction.
  o.bitRate = 6400;
  EXPECT_EQ(G729AFxns.MemAlloc(&o, t), -4);
}

// The first case breaks both vad and the sample rate and must report vad's -2, which fixes the
// order of those two checks. No case succeeds, so inst has to stay null through the whole loop.
TEST(G729Codec, InitChecksInOrder) {
  const G729Options base = DefaultOptions(1, 0);
  Blocks blocks(base);
  G729Instance* inst = nullptr;
  const struct {
    void (*change)(G729Options&);
    int32_t status;
  } cases[] = {
      {[](G729Options& o) { o.vad = 2, o.sampleRate = 16000; }, -2},
      {[](G729Options& o) { o.sampleRate = 16000; }, -5},
      {[](G729Options& o) { o.channels = 2; }, -5},
      {[](G729Options& o) { o.bitRate = 6400; }, -4},
      {[](G729Options& o) { o.direction = 2; }, -6},
  };
  for (const auto& c : cases) {
    G729Options o = base;
    c.change(o);
    EXPECT_EQ(G729AFxns.Init(&o, blocks.table, &inst), c.status);
    EXPECT_EQ(inst, nullptr);  // nothing stored on failure
  }
  EXPECT_EQ(G729AFxns.Init(&base, blocks.table, nullptr), -7);
  // A copy of the table, so that the shrunken size does not spoil blocks for the Init that must
  // succeed below.
  G729MemBlock small[2] = {blocks.table[0], blocks.table[1]};
  small[0].size = 0;
  EXPECT_EQ(G729AFxns.Init(&base, small, &inst), -8);
  small[0].size = 100;  // too small for the state
  EXPECT_EQ(G729AFxns.Init(&base, small, &inst), -8);
  ASSERT_EQ(G729AFxns.Init(&base, blocks.table, &inst), 0);
  // The instance is the start of the first block, not a separate allocation, so nothing has to be
  // freed through inst.
  EXPECT_EQ(static_cast<void*>(inst), blocks.table[0].ptr);
  G729CodecInfo info;
  ASSERT_EQ(G729AFxns.GetInfo(inst, &info), 0);
  EXPECT_EQ(info.options.direction, 1);
  EXPECT_EQ(info.options.vad, 0);

  // The first word is the bit rate and the third is vad, so these two fail with -2 and -4. Control
  // with the valid words changes vad on the live instance.
  const G729ModeWords bad[] = {{8000, 0, 2}, {6400, 0, 0}};
  EXPECT_EQ(G729AFxns.Control(&bad[0], inst), -2);
  EXPECT_EQ(G729AFxns.Reinit(&bad[1], inst), -4);
  const G729ModeWords good = {8000, 0, 1};
  EXPECT_EQ(G729AFxns.Control(&good, inst), 0);
  EXPECT_EQ(inst->vad, 1);
  EXPECT_EQ(G729AFxns.Reinit(&good, nullptr), -7);
  EXPECT_EQ(G729AFxns.Reinit(&good, inst), 0);
}

TEST(G729Codec, DecodeCalls) {
  const G729Options o = DefaultOptions(1, 0);
  Blocks blocks(o);
  G729Instance* inst = nullptr;
  ASSERT_EQ(G729AFxns.Init(&o, blocks.table, &inst), 0);
  int16_t pcm[80];
  G729PcmStream out{pcm, 0, 0, 0, 0, 0};
  // A missing input is an erased frame.
  ASSERT_EQ(G729AFxns.Decode(inst, nullptr, &out), 0);
  EXPECT_EQ(out.bytes, 160);
  EXPECT_EQ(out.bitRate, 8000);

  // Word 0 is the speech type and the other 11 are the fields in packing order. The parity word
  // must be worked out from the pitch value beside it: 151 is 0x97, with three of its upper six
  // bits set, which gives 0.
  int16_t prm[kG729ParamWords] = {1, 0x35, 0x1A7, 151, G729PitchParity(151), 0x0ABC, 9, 0x2D, 14, 0x1234, 6, 0x51};
  uint8_t frame[10];
  G729PackSpeech(prm, frame);
  G729BitStream in{frame, 10, kG729FrameSpeech, 8000};
  ASSERT_EQ(G729AFxns.Decode(inst, &in, &out), 0);
  EXPECT_EQ(in.count, 10);
  uint8_t sid[2] = {0x12, 0x3E};
  G729BitStream s5{sid, 2, kG729FrameSidReset, 8000};
  ASSERT_EQ(G729AFxns.Decode(inst, &s5, &out), 0);
  EXPECT_EQ(s5.count, 0);  // type 5 counts as no bytes

  // One byte less than a speech frame needs is refused with -6.
  G729BitStream shortIn{frame, 9, kG729FrameSpeech, 8000};
  EXPECT_EQ(G729AFxns.Decode(inst, &shortIn, &out), -6);
  G729BitStream badRate{frame, 10, kG729FrameSpeech, 6400};
  EXPECT_EQ(G729AFxns.Decode(inst, &badRate, &out), -4);
  EXPECT_EQ(G729AFxns.Decode(inst, &in, nullptr), -1);
  EXPECT_EQ(G729AFxns.Decode(nullptr, &in, &out), -7);
  G729PcmStream pin{pcm, 160, 8000, 16, 1, 8000};
  EXPECT_EQ(G729AFxns.Encode(inst, &pin, &in), -1);  // a decoder does not encode
  // The instance is still a decoder, yet the status turns from -1 to -6: the length is checked
  // before the direction.
  pin.bytes = 159;
  EXPECT_EQ(G729AFxns.Encode(inst, &pin, &in), -6);
}

// An encoder's input is halved to samples and rounded up to whole frames of 80: 161 bytes are 80
// samples and give 10 bytes, 162 are 81 samples and give 20. Less than one frame, such as 158
// bytes, is refused. A decoder without vad rounds down instead: 25 bytes hold two frames, or 320
// bytes of sound. Direction 2 is accepted here, although Init refuses it, and out is 0 after each
// failure.
TEST(G729Codec, OutStreamSizeAndFrameSize) {
  const struct {
    int32_t direction, vad, rate, in, status, out;
  } cases[] = {
      {0, 0, 8000, 160, 0, 10}, {0, 0, 8000, 161, 0, 10}, {0, 0, 8000, 162, 0, 20},  {0, 0, 8000, 321, 0, 20},
      {0, 0, 8000, 158, -6, 0}, {0, 2, 8000, 160, -2, 0}, {1, 0, 8000, 25, 0, 320},  {1, 0, 8000, 9, -6, 0},
      {1, 1, 8000, 2, 0, 480},  {1, 2, 8000, 10, -2, 0},  {2, 0, 8000, 161, 0, 160}, {3, 0, 8000, 160, -6, 0},
      {1, 0, 6400, 10, -4, 0},  {1, 0, 8000, 0, -6, 0},
  };
  for (const auto& c : cases) {
    G729Options o = DefaultOptions(c.direction, c.vad);
    int32_t out = 0;
    EXPECT_EQ(G729AFxns.GetOutStreamSize(&o, c.rate, c.in, &out), c.status) << c.direction << " " << c.in;
    EXPECT_EQ(out, c.out) << c.direction << " " << c.in;
  }
  G729Options o = DefaultOptions(1, 0);
  // A zeroed instance that never went through Init is enough for these argument checks.
  G729Instance inst{};
  EXPECT_EQ(G729AFxns.SetFrameSize(&o, &inst, 80), -6);
  EXPECT_EQ(G729AFxns.SetFrameSize(&o, &inst, 0), -10);
  EXPECT_EQ(G729AFxns.SetFrameSize(&o, nullptr, 80), -7);
}

}  // namespace

namespace {

TEST(G729Codec, EncodeThroughTheTable) {
  const G729Options eo = DefaultOptions(0, 0);
  Blocks eb(eo);
  G729Instance* enc = nullptr;
  ASSERT_EQ(G729AFxns.Init(&eo, eb.table, &enc), 0);
  G729CodecInfo info;
  ASSERT_EQ(G729AFxns.GetInfo(enc, &info), 0);
  EXPECT_EQ(info.options.direction, 0);
  EXPECT_EQ(info.options.vad, 0);
  const G729Options vo = DefaultOptions(0, 1);
  G729Instance* vad = nullptr;
  // Init runs again over the blocks enc already lives in, so the state made for enc is replaced
  // and the encoding below runs with detection on.
  EXPECT_EQ(G729AFxns.Init(&vo, eb.table, &vad), 0);
  EXPECT_EQ(vad->vad, 1);

  const G729Options dopt = DefaultOptions(1, 0);
  Blocks db(dopt);
  G729Instance* dec = nullptr;
  ASSERT_EQ(G729AFxns.Init(&dopt, db.table, &dec), 0);

  int16_t pcm[160];
  // A sawtooth from -6000 to 5700 that repeats every 40 samples, so that the frame is coded as
  // speech even with detection on.
  for (int i = 0; i < 160; ++i) pcm[i] = static_cast<int16_t>((i % 40) * 300 - 6000);
  uint8_t frame[10];
  G729PcmStream in{pcm, 320, 8000, 16, 1, 8000};
  G729BitStream out{frame, 0, 0, 0};
  ASSERT_EQ(G729AFxns.Encode(enc, &in, &out), 0);
  // Two frames were offered, but a call codes one: bytes comes back as the 160 consumed, and a
  // host would advance by that much before calling again.
  EXPECT_EQ(in.bytes, 160);
  EXPECT_EQ(out.count, 10);
  EXPECT_EQ(out.frameType, kG729FrameSpeech);
  EXPECT_EQ(out.bitRate, 8000);
  in.bytes = 159;
  EXPECT_EQ(G729AFxns.Encode(enc, &in, &out), -6);
  int16_t back[80];
  G729PcmStream res{back, 0, 0, 0, 0, 0};
  // The wrong direction gives -6 here, while Encode on a decoder gives -1. The refused call leaves
  // out usable, and the real decoder takes it next.
  EXPECT_EQ(G729AFxns.Decode(enc, &out, &res), -6);  // an encoder does not decode
  EXPECT_EQ(G729AFxns.Decode(dec, &out, &res), 0);
  EXPECT_EQ(res.bytes, 160);
}

}  // namespace
