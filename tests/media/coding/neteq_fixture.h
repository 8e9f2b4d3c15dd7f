// A NetEq instance in its own memory, with the G.711 decoders registered.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/coding/codecs/g711/g711.h"
#include "media/coding/neteq/codec_db.h"
#include "media/coding/neteq/neteq.h"
#include "media/coding/neteq/neteq_error_codes.h"
#include "media/coding/neteq/neteq_instance.h"

namespace coding_test {

using namespace dederi;

// Value-initialises the record first, so the members not passed here, such as state, conceal and
// getErrorCode, hold their defaults until a test sets them.
inline NetEqCodecDef Def(int kind, int pt, uint16_t fs = 8000, NetEqDecodeFn decode = nullptr) {
  NetEqCodecDef d{};
  d.codec = kind;
  d.payloadType = pt;
  d.decode = decode;
  d.sampleRate = fs;
  return d;
}

class NetEqTest : public ::testing::Test {
 protected:
  void SetUp() override { Create(8000, {kNetEqPCMu}); }

  // Follows the set-up order the receiver needs: size, memory, rate, buffer size, buffer, codec. A
  // second call reuses mem_ and buf_, so an inst_ saved earlier stays usable only if both vectors
  // were moved away first.
  void Create(uint16_t fs, std::vector<int> kinds, int networkType = 0) {
    int size = 0;
    ASSERT_EQ(neteq::AssignSize(&size), 0);
    // Counts 8-byte words for alignment and rounds up: 100 bytes give 14 words, which hold 112.
    mem_.assign(size / 8 + 2, 0);
    ASSERT_EQ(neteq::Assign(&inst_, mem_.data()), 0);
    ASSERT_EQ(neteq::Init(inst_, fs), 0);
    int slots = 0;
    int bytes = 0;
    ASSERT_EQ(neteq::GetRecommendedBufferSize(inst_, kinds.data(), static_cast<int>(kinds.size()), networkType, &slots,
                                              &bytes),
              0);
    buf_.assign(bytes / 8 + 1, 0);
    ASSERT_EQ(neteq::AssignBuffer(inst_, slots, buf_.data(), bytes), 0);
    slots_ = slots;
    NetEqCodecDef pcmu = Def(kNetEqPCMu, 0, 8000, G711DecodeU);
    ASSERT_EQ(neteq::CodecDB_Add(inst_, &pcmu), 0);
  }

  // Hands back the receiver's own result, so a test can expect a failure. The length is cast to
  // int16_t, which limits a payload to 32767 bytes.
  int Insert(int pt, uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload, uint32_t ssrc = 0x1234,
             uint32_t arrival = 0) {
    NetEqRTPInfo rtp{static_cast<uint8_t>(pt), seq, ts, ssrc, 0};
    return neteq::RecInRTPStruct(inst_, &rtp, payload.data(), static_cast<int16_t>(payload.size()), arrival);
  }

  NetEqInstance* I() { return static_cast<NetEqInstance*>(inst_); }
  NetEqPacketBuffer* B() { return &I()->control.buffer; }

  // Occupied slots as (timestamp, length), in timestamp order.
  std::vector<std::pair<uint32_t, int>> Stored() {
    // A length of zero marks a free slot. The pairs sort by plain unsigned timestamp, so a wrap
    // inside the stored range would break the order.
    std::vector<std::pair<uint32_t, int>> out;
    for (int s = 0; s < B()->slotCount; ++s) {
      if (B()->payloadLengthBytes[s] > 0) out.emplace_back(B()->timeStamp[s], B()->payloadLengthBytes[s]);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<uint64_t> mem_;
  std::vector<uint64_t> buf_;
  void* inst_ = nullptr;
  int slots_ = 0;
};

}  // namespace coding_test
