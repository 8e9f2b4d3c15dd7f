// A process that reaches the codec only through its function table still runs the primitives
// in the best column of its processor. Its own executable, so that nothing has chosen a column
// before the test starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "g729/g729a_codec.h"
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

TEST(G729CodecFirstUse, InterfaceChoosesTheBestColumn) {
  ASSERT_EQ(PrimDispatchIndex.load(), kPrimGeneric) << "a column was chosen before the codec was used";
  // Several hosts create their first instances at the same moment.
  std::vector<std::thread> hosts;
  for (int t = 0; t < 4; ++t) hosts.emplace_back([t] { UseCodec(t % 2); });
  for (auto& h : hosts) h.join();
  uint64_t features = 0;
  ASSERT_EQ(PrimGetCpuFeatures(&features), 1);
  EXPECT_EQ(PrimDispatchIndex.load(), PrimColumnFromFeatures(features));
  EXPECT_NE(PrimDispatchIndex.load(), kPrimGeneric);  // every x86-64 processor has SSE2
}

}  // namespace
