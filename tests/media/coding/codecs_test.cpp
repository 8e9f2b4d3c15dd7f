/*
 * Tests the G.711, G.722, 16-bit PCM and comfort-noise codecs, mixing exact codes with looser
 * quality bounds on signals. The stateful codecs keep history between calls, so encoder and
 * decoder each get their own state, set up before use and fed in order. In the noise tests the
 * encoder condenses a block into a SID, a level byte plus one byte per reflection coefficient, and
 * the decoder turns it into target values from which it generates samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/coding/codecs/cng/cng.h"
#include "media/coding/codecs/g711/g711.h"
#include "media/coding/codecs/g722/g722.h"
#include "media/coding/codecs/pcm16b/pcm16b.h"
#include "test_util.h"

using namespace dederi;

// A-law has no zero level: 0 comes back as 8 and -1 as -8, while u-law returns 0 exactly. Full
// scale decodes to the outermost level, 32124 in u-law and 32256 in A-law.
TEST(G711, KnownCodesAndValues) {
  struct Case {
    bool alaw;
    int16_t in;
    uint8_t code;
    int16_t decoded;
  } cases[] = {
      {false, 0, 0xFF, 0},  {false, 32767, 0x80, 32124}, {false, -32768, 0x00, -32124}, {true, 0, 0xD5, 8},
      {true, -1, 0x55, -8}, {true, 32767, 0xAA, 32256},  {true, -32768, 0x2A, -32256},
  };
  for (const Case& c : cases) {
    uint8_t code = c.alaw ? G711LinearToAlaw(c.in) : G711LinearToUlaw(c.in);
    int16_t back = c.alaw ? G711AlawToLinear(code) : G711UlawToLinear(code);
    EXPECT_EQ(code, c.code) << (c.alaw ? "A " : "u ") << c.in;
    EXPECT_EQ(back, c.decoded) << (c.alaw ? "A " : "u ") << c.in;
  }
}

TEST(G711, EveryCodeRoundTrips) {
  // Each decoded level is a reconstruction point, so it must encode to its own code
  // (except the duplicate u-law zero 0x7F, which decodes to 0 = 0xFF).
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(G711LinearToAlaw(G711AlawToLinear(static_cast<uint8_t>(c))), c);
    if (c != 0x7F) {
      EXPECT_EQ(G711LinearToUlaw(G711UlawToLinear(static_cast<uint8_t>(c))), c);
    }
  }
}

TEST(G711, FramesPackTwoCodesPerWordAndRejectNegativeCounts) {
  const int16_t in[3] = {0, 0, 0};
  // Starting at -1 makes the cleared high byte of the second word visible: the third 0xFF code
  // fills only its low byte, giving 0x00FF.
  int16_t words[2] = {-1, -1};
  EXPECT_EQ(G711EncodeU(nullptr, in, 3, words), 3);
  EXPECT_EQ(static_cast<uint16_t>(words[0]), 0xFFFF);
  EXPECT_EQ(static_cast<uint16_t>(words[1]), 0x00FF);  // high byte of the last word is 0
  EXPECT_EQ(G711EncodeA(nullptr, in, -1, words), -1);

  std::vector<uint8_t> payload(160, 0xD5);
  std::vector<int16_t> out(160);
  int16_t type = 0;
  EXPECT_EQ(G711DecodeA(nullptr, payload.data(), 160, out.data(), &type), 160);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(out[159], 8);
  EXPECT_EQ(G711DecodeU(nullptr, payload.data(), -2, out.data(), &type), -1);
}

TEST(Pcm16b, NetworkOrderAndOddLength) {
  int16_t in[160] = {0x1234, -2};
  uint8_t bytes[320];
  EXPECT_EQ(Pcm16bEncode(in, 160, bytes), 320);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(bytes[3], 0xFE);
  EXPECT_EQ(Pcm16bEncode(in, 0, bytes), 0);

  int16_t out[2] = {};
  int16_t type = 0;
  EXPECT_EQ(Pcm16bDecode(nullptr, bytes, 3, out, &type), 1);  // the odd byte is ignored
  EXPECT_EQ(out[0], 0x1234);
  EXPECT_EQ(type, 1);
}

TEST(G722, FrameSizesAndRoundTripQuality) {
  std::vector<int16_t> speech = coding_test::LoadSpeech16k();
  ASSERT_GE(speech.size(), 16000u);
  G722State* enc = nullptr;
  G722State* dec = nullptr;
  ASSERT_EQ(G722Create(&enc), 0);
  ASSERT_EQ(G722Create(&dec), 0);
  ASSERT_EQ(G722InitState(enc), 0);
  ASSERT_EQ(G722InitState(dec), 0);

  std::vector<int16_t> out;
  // Each pair of 16 kHz samples becomes one byte, so 320 samples give 160. Both states run on
  // across frames, and a tail shorter than 320 samples is left out.
  for (size_t off = 0; off + 320 <= speech.size(); off += 320) {
    uint8_t bytes[160];
    ASSERT_EQ(G722Encode(enc, &speech[off], 320, bytes), 160);
    int16_t pcm[320];
    int16_t type = 0;
    ASSERT_EQ(G722Decode(dec, bytes, 160, pcm, &type), 320);
    EXPECT_EQ(type, 1);
    out.insert(out.end(), pcm, pcm + 320);
  }
  size_t delay = 0;
  // The filter bank of G.722 delays the output, so the comparison has to allow for a shift.
  double snr = coding_test::BestSnrDb(speech, out, &delay);
  EXPECT_GT(snr, 15.0) << "delay " << delay;
  G722Free(enc);
  G722Free(dec);
}

TEST(G722, PackedLowRateModes) {
  std::vector<int16_t> speech = coding_test::LoadSpeech16k();
  ASSERT_GE(speech.size(), 3200u);
  struct Case {
    int rate;
    int bits;
  } cases[] = {{48000, 6}, {56000, 7}};
  for (const Case& c : cases) {
    G722State* enc = G722Init(nullptr, c.rate, kG722Packed);
    G722State* dec = G722Init(nullptr, c.rate, kG722Packed);
    ASSERT_TRUE(enc && dec);
    EXPECT_EQ(enc->packed, 1);
    EXPECT_EQ(enc->bitsPerCode, c.bits);
    std::vector<uint8_t> bytes(2000);
    // 8 sample pairs give 8 codes: 6 bytes at 6 bits (4 codes per 3 bytes), 7 at 7 bits.
    EXPECT_EQ(G722Encode(enc, speech.data(), 16, bytes.data()), 8 * c.bits / 8);
    // 3184 samples are 1592 codes, a multiple of 8, so both widths end on a whole byte: 1194 bytes
    // at 6 bits and 1393 at 7. This overwrites the first block, so the decoder sees only these
    // bytes and must return 3184 samples.
    int n = G722Encode(enc, speech.data() + 16, 3184, bytes.data());
    EXPECT_EQ(n, 1592 * c.bits / 8);
    std::vector<int16_t> out(3200);
    EXPECT_EQ(G722Decode(dec, bytes.data(), static_cast<int16_t>(n), out.data(), nullptr), 3184);
    G722Free(enc);
    G722Free(dec);
  }
  // An 8-bit state never packs.
  G722State* s = G722Init(nullptr, 64000, kG722Packed);
  EXPECT_EQ(s->packed, 0);
  G722Free(s);
}

TEST(G722, PackedStreamDecodesEveryCode) {
  G722State* enc = G722Init(nullptr, 48000, kG722Packed);
  G722State* dec = G722Init(nullptr, 48000, kG722Packed);
  std::vector<int16_t> in(8);
  for (int i = 0; i < 8; ++i) in[i] = static_cast<int16_t>(1000 * (i % 3));
  uint8_t bytes[3];
  ASSERT_EQ(G722Encode(enc, in.data(), 8, bytes), 3);
  int16_t out[8];
  EXPECT_EQ(G722Decode(dec, bytes, 3, out, nullptr), 8);  // 3 bytes hold 4 codes
  G722Free(enc);
  G722Free(dec);
}

TEST(Cng, SidByteMapping) {
  struct Case {
    int16_t order;
    int16_t k;
    uint8_t byte;
  } cases[] = {{12, -16384, 0xC0}, {8, -16384, 63}, {12, 0, 0x00}, {8, 0, 127}, {12, 16384, 0x40}};
  for (const Case& c : cases) {
    CngDecState dec;
    ASSERT_EQ(CngInitDecoder(&dec), 0);
    // Order 12 reads a coefficient byte as signed, k = byte * 256, so 0xC0 is -64 and gives
    // -16384. Order 8 subtracts 127 first: 63 - 127 is also -64. The fill byte, 0 or 127, is the
    // zero of each form.
    std::vector<uint8_t> sid(c.order + 1, c.order == 12 ? 0 : 127);
    sid[0] = 40;
    sid[1] = c.byte;
    ASSERT_EQ(CngUpdateSid(&dec, sid.data(), static_cast<int16_t>(sid.size())), 0);
    EXPECT_EQ(dec.targetReflection[0], c.k) << "order " << c.order;
    EXPECT_EQ(dec.targetReflection[c.order], 0);

    // The encoder writes the same byte for that coefficient.
    CngEncState enc;
    ASSERT_EQ(CngInitEncoder(&enc, 8000, 100, c.order), 0);
    enc.reflection[0] = c.k;
    uint8_t out[13];
    int16_t bytes = 0;
    int16_t zeros[80] = {};
    // Silence keeps the smoothed coefficients moving toward 0, so write the SID directly.
    enc.msSinceSid = 100;
    ASSERT_EQ(CngEncode(&enc, zeros, 80, out, &bytes, 0), c.order + 1);
    // One silent frame leaves about 0.6 of the old coefficient, as 19661 / 32768 is 0.6. For k =
    // -16384 that is -9831, which rounds to q = -38 and is sent as 218 at order 12 or 89 at order
    // 8.
    int32_t smoothed = (c.k * 19661) >> 15;
    int32_t q = (smoothed + 128) >> 8;
    EXPECT_EQ(out[1], static_cast<uint8_t>(c.order == 12 ? q : q + 127));
  }
}

TEST(Cng, SilenceSidAndInterval) {
  CngEncState enc;
  ASSERT_EQ(CngInitEncoder(&enc, 8000, 100, 8), 0);
  int16_t zeros[80] = {};
  uint8_t sid[13];
  int16_t bytes = -1;
  ASSERT_EQ(CngEncode(&enc, zeros, 80, sid, &bytes, 1), 9);
  EXPECT_EQ(bytes, 9);
  EXPECT_EQ(sid[0], 94);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(sid[i], 127);

  // After the forced SID one is sent every tenth 10 ms frame.
  std::vector<int> sidFrames;
  // 80 samples at 8000 Hz are 10 ms, so the 100 ms interval is reached at frame 10; the forced SID
  // above restarted the count.
  for (int f = 1; f <= 30; ++f) {
    if (CngEncode(&enc, zeros, 80, sid, &bytes, 0) > 0) sidFrames.push_back(f);
  }
  EXPECT_EQ(sidFrames, (std::vector<int>{10, 20, 30}));
}

TEST(Cng, Errors) {
  CngEncState enc;
  // The zeroed state must be recognised as not initialised, not taken for a valid encoder.
  std::memset(&enc, 0, sizeof(enc));
  int16_t zeros[641] = {};
  uint8_t sid[13];
  int16_t bytes = 0;
  EXPECT_EQ(CngEncode(&enc, zeros, 80, sid, &bytes, 0), -1);
  EXPECT_EQ(CngGetEncoderErrorCode(&enc), kCngEncoderNotInitialized);
  EXPECT_EQ(CngInitEncoder(&enc, 8000, 100, 13), -1);
  EXPECT_EQ(CngGetEncoderErrorCode(&enc), kCngDisallowedLpcOrder);
  EXPECT_EQ(CngInitEncoder(&enc, 8000, 100, 0), -1);
  ASSERT_EQ(CngInitEncoder(&enc, 16000, 100, 12), 0);
  EXPECT_EQ(CngEncode(&enc, zeros, 641, sid, &bytes, 1), -1);
  EXPECT_EQ(CngGetEncoderErrorCode(&enc), kCngTooManySamples);

  CngDecState dec;
  std::memset(&dec, 0, sizeof(dec));
  sid[0] = 10;
  EXPECT_EQ(CngUpdateSid(&dec, sid, 3), -1);
  EXPECT_EQ(CngGetErrorCode(&dec), kCngDecoderNotInitialized);
  ASSERT_EQ(CngInitDecoder(&dec), 0);
  EXPECT_EQ(CngUpdateSid(&dec, sid, 0), -1);  // no level byte
  int16_t out[641];
  std::fill(out, out + 641, 1234);
  EXPECT_EQ(CngGenerate(&dec, out, 641, 1), -1);
  EXPECT_EQ(CngGetErrorCode(&dec), kCngTooManySamples);
  EXPECT_EQ(out[0], 1234);  // nothing produced
}

TEST(Cng, OutOfRangeLevelIsClampedAndWrittenBack) {
  CngDecState dec;
  ASSERT_EQ(CngInitDecoder(&dec), 0);
  uint8_t sid[2] = {100, 127};
  ASSERT_EQ(CngUpdateSid(&dec, sid, 2), 0);
  EXPECT_EQ(sid[0], 93);
  // The target is v / 2 plus a quarter of that, about 0.625 v. At level 93 v is 1, so the shifts
  // give 0 and the target is 0.
  int32_t v = CngLevel(93);
  EXPECT_EQ(dec.targetEnergy, (v >> 1) + ((v >> 1) >> 2));
}

TEST(Cng, LevelTableAndLpcConversion) {
  EXPECT_EQ(CngLevel(0), 1081109975);
  EXPECT_EQ(CngLevel(1), 858756178);
  EXPECT_EQ(CngLevel(2), 682134279);
  EXPECT_EQ(CngLevel(93), 1);

  int16_t k[2] = {16384, -8192};
  int16_t a[3];
  ReflectionToLpc(k, 2, a);
  EXPECT_EQ(a[0], 4096);
  EXPECT_EQ(a[2], (-8192 + 4) >> 3);
  // The inputs are 0.5 and -0.25 in Q15, the outputs Q12, where 4096 is 1. The middle term is 2048
  // - 512 = 1536, or 0.5 + 0.5 * -0.25 = 0.375.
  EXPECT_EQ(a[1], ((16384 + 4) >> 3) + ((((-8192 + 4) >> 3) * 0 + ((16384 + 4) >> 3) * -8192 + 16384) >> 15));
}

TEST(Cng, GeneratedNoiseFollowsTheSidLevel) {
  // Encode white-ish noise at a known level, decode the SID, and check the generated
  // noise lands near the same energy.
  std::vector<int16_t> noise(160);
  uint32_t r = 1;
  for (auto& s : noise) {
    // Unsigned arithmetic wraps, so the sequence is the same on each run; the 11 bits kept give
    // samples from -1024 to 1023.
    r = r * 1103515245u + 12345u;
    s = static_cast<int16_t>(static_cast<int32_t>((r >> 16) & 0x7FF) - 1024);
  }
  double inEnergy = 0;
  for (int16_t s : noise) inEnergy += double(s) * s;
  inEnergy /= noise.size();

  CngEncState enc;
  ASSERT_EQ(CngInitEncoder(&enc, 16000, 100, 12), 0);
  uint8_t sid[13];
  int16_t bytes = 0;
  ASSERT_EQ(CngEncode(&enc, noise.data(), 160, sid, &bytes, 1), 13);

  CngDecState dec;
  ASSERT_EQ(CngInitDecoder(&dec), 0);
  ASSERT_EQ(CngUpdateSid(&dec, sid, bytes), 0);
  std::vector<int16_t> out(160);
  double outEnergy = 0;
  int n = 0;
  for (int block = 0; block < 30; ++block) {
    // The last argument is set for the first block alone, right after the SID. Ten blocks are
    // dropped, leaving 20 * 160 = 3200 samples in the mean.
    ASSERT_EQ(CngGenerate(&dec, out.data(), 160, block == 0), 0);
    if (block < 10) continue;  // let the smoothing settle
    for (int16_t s : out) outEnergy += double(s) * s;
    n += 160;
  }
  outEnergy /= n;
  double diffDb = 10 * std::log10(outEnergy / inEnergy);
  EXPECT_LT(std::fabs(diffDb), 4.0) << "in " << inEnergy << " out " << outEnergy;
}
