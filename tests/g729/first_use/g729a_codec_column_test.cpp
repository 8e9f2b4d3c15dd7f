// A process that reaches the codec through any of its entry points runs the primitives in the
// best column of its processor, unless it chose a column itself. Each case runs in a child
// process of its own, so that nothing has chosen a column before it starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "g729/g729a_codec.h"
#include "g729/g729a_decoder.h"
#include "g729/g729a_encoder.h"
#include "g729/prim_cpu.h"

namespace {

// Creates an encoder (direction 0) or decoder (1) through the table and codes one frame.
void UseCodec(int32_t direction) {
  const G729CodecFxns& fx = G729AFxns;
  G729CodecInfo info;
  ASSERT_EQ(fx.GetInfo(nullptr, &info), 0);
  info.options.direction = direction;
  info.options.vad = 0;
  G729MemBlock blocks[2] = {};
  ASSERT_EQ(fx.MemAlloc(&info.options, blocks), 0);
  void* b0 = std::aligned_alloc(32, static_cast<size_t>((blocks[0].size + 31) / 32 * 32));
  void* b1 = std::aligned_alloc(32, static_cast<size_t>((blocks[1].size + 31) / 32 * 32));
  blocks[0].ptr = b0, blocks[1].ptr = b1;
  G729Instance* inst = nullptr;
  EXPECT_EQ(fx.Init(&info.options, blocks, &inst), 0);
  int16_t pcm[80] = {};
  uint8_t bits[10] = {};
  G729PcmStream p{pcm, 160, 8000, 16, 1, 8000};
  G729BitStream b{bits, 10, 3, 8000};
  EXPECT_EQ(direction == 0 ? fx.Encode(inst, &p, &b) : fx.Decode(inst, &b, &p), 0);
  std::free(b0);
  std::free(b1);
}

// Makes an encoder by its own entry points and codes one frame of silence; returns the frame type.
int32_t EncodeOneFrame(int32_t vad) {
  G729EncoderState enc;
  EXPECT_EQ(G729EncoderInit(&enc, 1, vad), 0);
  int16_t pcm[80] = {};
  uint8_t bits[10] = {};
  int32_t type = -1;
  EXPECT_EQ(G729EncodeFrame(&enc, pcm, bits, &type), 0);
  return type;
}

int32_t BestColumn() {
  uint64_t features = 0;
  EXPECT_EQ(PrimGetCpuFeatures(&features), 1);
  return PrimColumnFromFeatures(features);
}

// Runs a case in a forked child and passes when the child ends without a failed expectation.
void InFreshProcess(void (*body)()) {
  ASSERT_FALSE(PrimDispatchIndex.chosen()) << "the test process chose a column itself";
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(G729CodecFirstUse, InterfaceChoosesTheBestColumn) {
  InFreshProcess([] {
    EXPECT_FALSE(PrimDispatchIndex.chosen());
    // Several hosts create their first instances at the same moment.
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) hosts.emplace_back([t] { UseCodec(t % 2); });
    for (auto& h : hosts) h.join();
    EXPECT_EQ(PrimDispatchIndex.load(), BestColumn());
    EXPECT_NE(PrimDispatchIndex.load(), kPrimGeneric);  // every x86-64 processor has SSE2
  });
}

TEST(G729CodecFirstUse, EncoderInitAloneChoosesTheBestColumn) {
  InFreshProcess([] {
    EXPECT_EQ(EncodeOneFrame(0), kG729FrameSpeech);
    EXPECT_EQ(PrimDispatchIndex.load(), BestColumn());
    EXPECT_NE(PrimDispatchIndex.load(), kPrimGeneric);
  });
}

TEST(G729CodecFirstUse, DecoderFrameAloneChoosesTheBestColumn) {
  InFreshProcess([] {
    G729DecoderState dec;
    ASSERT_EQ(G729DecoderInit(&dec, 1), 0);
    int16_t out[80];
    ASSERT_EQ(G729DecodeFrame(&dec, nullptr, 0, kG729FrameErased, out), 0);
    EXPECT_EQ(PrimDispatchIndex.load(), BestColumn());
  });
}

TEST(G729CodecFirstUse, CallersChoiceIsKept) {
  InFreshProcess([] {
    PrimDispatchIndex.store(kPrimGeneric);
    EXPECT_EQ(EncodeOneFrame(1), kG729FrameSid);  // silence with detection on
    UseCodec(1);
    EXPECT_EQ(PrimDispatchIndex.load(), kPrimGeneric);
  });
}

}  // namespace
