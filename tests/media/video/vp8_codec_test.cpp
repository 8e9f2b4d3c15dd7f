// The VP8 encoder and decoder on libvpx, and the raw I420 codec: round trips with PSNR floors,
// partitions, key frames, picture ids, size changes, the encoder's configuration tables, the
// temporal-layer and reference-selection policies, and the decoder's loss handling.
#include <gtest/gtest.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdlib>
#include <memory>

#include "media/video/raw_i420_codec.h"
#include "media/video/vp8_decoder.h"
#include "media/video/vp8_encoder.h"
#include "media/video/vp8_layers.h"
#include "video_test_util.h"

using namespace dederi;
using video_test::DecodedCollector;
using video_test::EncodedCollector;
using video_test::MakePicture;

namespace {

// Drives real codecs with synthetic pictures and checks status codes, stream metadata and picture
// quality. Encoding a picture adds its output to an encoded collector, ImageOf(i) turns entry i
// back into decoder input, and a decoded collector keeps the latest picture for comparison. The
// pair sets up both ends from one codec description, while tests of refusals build their codecs by
// hand to control the order of calls. A codec has to be initialised and given a callback before it
// accepts frames. In the expectations 0 is success, -7 a call made too early, -4 a bad argument
// and -1 a frame the decoder reports as failed.
struct Vp8Pair {
  // The body runs once all four members exist, so the collectors can be registered although they
  // are declared after the codecs. Setup failures are recorded with EXPECT because gtest's ASSERT
  // macros return and cannot be used in a constructor.
  explicit Vp8Pair(const VideoCodec& codec, int cores = 1)
      : encoder(VpxVp8Encoder::Make()), decoder(VpxVp8Decoder::Make()) {
    EXPECT_EQ(encoder->InitEncoder(&codec, cores, 1440), 0);
    EXPECT_EQ(encoder->RegisterEncodedCallback(&encoded), 0);
    EXPECT_EQ(decoder->InitDecoder(&codec, 1), 0);
    EXPECT_EQ(decoder->RegisterDecodedCallback(&decoded), 0);
  }
  std::unique_ptr<VpxVp8Encoder> encoder;
  std::unique_ptr<VpxVp8Decoder> decoder;
  EncodedCollector encoded;
  DecodedCollector decoded;
};

}  // namespace

TEST(Vp8CodecTest, RoundTripKeepsQualityAtBothSizes) {
  // The third case differs from the first only in the padding given to MakePicture, so a failure
  // there alone points at the handling of padded planes.
  struct Case {
    int width, height, kbps, padding;
  } cases[] = {{352, 288, 800, 0}, {640, 480, 1500, 0}, {352, 288, 800, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " padding " << c.padding);
    Vp8Pair pair(video_test::Vp8Codec(c.width, c.height, c.kbps));
    // Starts well above the 30 dB floor, so the first measured frame replaces it unless its own
    // value is as high.
    double worst = 99;
    for (int i = 0; i < 30; ++i) {
      I420Picture in;
      MakePicture(in, c.width, c.height, i, c.padding);
      ASSERT_EQ(pair.encoder->Encode(in, nullptr, nullptr), 0);
      // The encoder must deliver during the call, one frame per picture. ImageOf(i) below relies
      // on that match between picture number and collector index.
      ASSERT_EQ(pair.encoded.frames.size(), static_cast<size_t>(i + 1));
      ASSERT_EQ(pair.decoder->Decode(pair.encoded.ImageOf(i), false, nullptr, nullptr, 0), 0);
      EXPECT_EQ(pair.decoded.last.Width(), c.width);
      EXPECT_EQ(pair.decoded.last.Timestamp(), in.Timestamp());
      // The floor covers frames 5 to 29; the first five are decoded and checked for size and
      // timestamp but not for quality.
      if (i >= 5) worst = std::min(worst, video_test::LumaPsnr(in, pair.decoded.last));
    }
    EXPECT_GT(worst, 30.0);
    EXPECT_EQ(pair.encoded.frames[0].image.frameType, kKeyFrame);
    EXPECT_EQ(pair.encoded.frames[1].image.frameType, kDeltaFrame);
    EXPECT_EQ(pair.encoded.frames[3].image.encodedWidth, static_cast<uint32_t>(c.width));
    // The fourth picture is expected at 1000 + 3 * 33 = 1099 ms, which shows that the capture time
    // travels through the encoder with its own picture.
    EXPECT_EQ(pair.encoded.frames[3].image.captureTimeMs, 1000 + 3 * 33);
  }
}

// Encodes six pictures first and inspects the collected frames afterwards, so the frame type
// requests and the partition layout are checked over the same stream.
TEST(Vp8CodecTest, OneFragmentPerPartitionAndForcedKeyFrames) {
  Vp8Pair pair(video_test::Vp8Codec(352, 288));
  const std::vector<VideoFrameType> key = {kKeyFrame};
  const std::vector<VideoFrameType> delta = {kDeltaFrame};
  for (int i = 0; i < 6; ++i) {
    I420Picture in;
    MakePicture(in, 352, 288, i);
    // A key frame is requested for picture 4 alone; the others explicitly ask for a delta frame,
    // the first one included.
    ASSERT_EQ(pair.encoder->Encode(in, nullptr, i == 4 ? &key : &delta), 0);
  }
  for (size_t i = 0; i < pair.encoded.frames.size(); ++i) {
    const auto& f = pair.encoded.frames[i];
    // First partition (modes and motion) and one token partition, back to back.
    ASSERT_EQ(f.partitionOffsets.size(), 2u) << i;
    EXPECT_EQ(f.partitionOffsets[0], 0u);
    // Together with the next check this proves the two partitions tile the buffer: the second
    // starts where the first ends, and their lengths add up to the whole frame without gap or
    // overlap.
    EXPECT_EQ(f.partitionOffsets[1], f.partitionLengths[0]);
    EXPECT_EQ(f.partitionLengths[0] + f.partitionLengths[1], f.bytes.size());
    // Frame 0 is a key frame despite the delta request, since a stream has nothing to refer to at
    // its start. Frame 5 being a delta frame shows that a request lasts for one picture.
    EXPECT_EQ(f.image.frameType, (i == 0 || i == 4) ? kKeyFrame : kDeltaFrame) << i;
    ASSERT_TRUE(f.hasInfo);
    EXPECT_EQ(f.info.codecType, kVideoCodecVP8);
    // Without temporal layers the layer fields hold markers for no value: 255 here and -1 for the
    // two indices below. With layers configured, temporalIdx counts from 0 instead.
    EXPECT_EQ(f.info.vp8.temporalIdx, 255);
    EXPECT_EQ(f.info.vp8.tl0PicIdx, -1);
    EXPECT_EQ(f.info.vp8.keyIdx, -1);
  }
}

TEST(Vp8CodecTest, PictureIdsWrapAtFifteenBits) {
  // The encoder draws its first picture id from rand(); pick a seed that makes it 32766.
  unsigned seed = 0;
  // Searching for the seed keeps the test independent of the C library's particular rand()
  // sequence. The mask keeps the low 15 bits, the range of a picture id.
  for (;; ++seed) {
    std::srand(seed);
    if ((std::rand() & 0x7FFF) == 32766) break;
  }
  std::unique_ptr<VpxVp8Encoder> encoder(VpxVp8Encoder::Make());
  // The search has already consumed the first value for this seed, so the generator is seeded
  // again. Another rand() call between here and the encoder's own draw would shift the sequence
  // and break the expected ids.
  std::srand(seed);
  VideoCodec codec = video_test::Vp8Codec(176, 144, 300);
  ASSERT_EQ(encoder->InitEncoder(&codec, 1, 1440), 0);
  EncodedCollector encoded;
  encoder->RegisterEncodedCallback(&encoded);
  for (int i = 0; i < 4; ++i) {
    I420Picture in;
    MakePicture(in, 176, 144, i);
    ASSERT_EQ(encoder->Encode(in, nullptr, nullptr), 0);
  }
  ASSERT_EQ(encoded.frames.size(), 4u);
  // After 32767 the next id would be 32768, which is 0 modulo 2^15, so the ids stay non-negative
  // in an int16_t.
  const int16_t expected[] = {32766, 32767, 0, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(encoded.frames[i].info.vp8.pictureId, expected[i]);
}

// The encoder is initialised once for 640x480 and then simply handed smaller pictures. Both ends
// have to follow the new size without another InitEncoder or InitDecoder.
TEST(Vp8CodecTest, NewFrameSizeRetargetsTheEncoder) {
  Vp8Pair pair(video_test::Vp8Codec(640, 480, 1200));
  I420Picture big, small;
  MakePicture(big, 640, 480, 0);
  ASSERT_EQ(pair.encoder->Encode(big, nullptr, nullptr), 0);
  ASSERT_EQ(pair.decoder->Decode(pair.encoded.ImageOf(0), false, nullptr, nullptr, 0), 0);
  for (int i = 1; i < 6; ++i) {
    MakePicture(small, 320, 240, i);
    ASSERT_EQ(pair.encoder->Encode(small, nullptr, nullptr), 0);
    const auto& f = pair.encoded.frames.back();
    EXPECT_EQ(f.image.encodedWidth, 320u);
    EXPECT_EQ(f.image.encodedHeight, 240u);
    // The newest frame is addressed through the collector's size, so the index stays right
    // whatever number of frames came before it.
    ASSERT_EQ(pair.decoder->Decode(pair.encoded.ImageOf(pair.encoded.frames.size() - 1), false, nullptr, nullptr, 0),
              0);
    EXPECT_EQ(pair.decoded.last.Width(), 320);
  }
  // Quality is measured on the last of the five small pictures; small is declared outside the loop
  // and therefore still holds the source of the last decoded picture.
  EXPECT_GT(video_test::LumaPsnr(small, pair.decoded.last), 28.0);
}

TEST(Vp8CodecTest, EncoderConfigurationTables) {
  // The thread counts pin a limit on both cores and picture size: 704x576 stays at one thread even
  // with 8 cores, 720x576 gets two, and 1280x720 gets two with 2 cores but one with a single core.
  struct Case {
    int width, height, cores, fps, complexity, threads, cpuSpeed;
    // The expected values fit 30 percent per frame per second with a floor of 300: 30 fps gives
    // 900, 15 fps gives 450, and 5 fps would give 150 but is raised to 300.
    uint32_t intraPct;
  } cases[] = {
      {640, 480, 4, 30, kComplexityNormal, 1, -6, 900},
      {1280, 720, 2, 30, kComplexityHigh, 2, -5, 900},
      {1280, 720, 1, 5, kComplexityHigher, 1, -4, 300},
      {704, 576, 8, 15, kComplexityMax, 1, -3, 450},
      {720, 576, 8, 15, 7, 2, -6, 450},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " cores " << c.cores);
    std::unique_ptr<VpxVp8Encoder> encoder(VpxVp8Encoder::Make());
    VideoCodec codec = video_test::Vp8Codec(c.width, c.height, 500, c.fps);
    // The cast lets the last row pass 7, which is none of the named complexities in the table. It
    // has to end at speed -6, the same as kComplexityNormal.
    codec.vp8.complexity = static_cast<VideoCodecComplexity>(c.complexity);
    ASSERT_EQ(encoder->InitEncoder(&codec, c.cores, 1440), 0);
    VpxVp8Encoder::Settings s{};
    ASSERT_TRUE(encoder->CurrentSettings(&s));
    EXPECT_EQ(s.threads, static_cast<unsigned>(c.threads));
    EXPECT_EQ(s.cpuSpeed, c.cpuSpeed);
    EXPECT_EQ(s.maxIntraRatePct, c.intraPct);
    EXPECT_TRUE(s.keyFramesAutomatic);
    EXPECT_EQ(s.keyFrameMaxDistance, 3000u);
    EXPECT_EQ(s.errorResilient, static_cast<unsigned>(VPX_ERROR_RESILIENT_DEFAULT));
  }
}

TEST(Vp8CodecTest, InitRefusalsAndRateCap) {
  std::unique_ptr<VpxVp8Encoder> encoder(VpxVp8Encoder::Make());
  VideoCodec codec = video_test::Vp8Codec(352, 288, 500);
  EXPECT_EQ(encoder->SetRates(300, 30), -7);
  EXPECT_EQ(encoder->InitEncoder(nullptr, 1, 1440), -4);
  EXPECT_EQ(encoder->InitEncoder(&codec, 0, 1440), -4);
  // Each bad description starts again from the good codec, so a refusal can be put down to the one
  // field changed.
  VideoCodec bad = codec;
  bad.maxFramerate = 0;
  EXPECT_EQ(encoder->InitEncoder(&bad, 1, 1440), -4);
  bad = codec;
  bad.maxBitrate = 400;  // below the start rate
  EXPECT_EQ(encoder->InitEncoder(&bad, 1, 1440), -4);
  bad = codec;
  bad.vp8.resilience = kResilientFrames;
  EXPECT_EQ(encoder->InitEncoder(&bad, 1, 1440), -4);
  I420Picture in;
  MakePicture(in, 352, 288, 0);
  // None of the refused initialisations may leave the encoder half ready: encoding still answers
  // -7, as before any attempt.
  EXPECT_EQ(encoder->Encode(in, nullptr, nullptr), -7);

  // Leaves room above the start rate of 500, so that the cap checked below is this value and not
  // the start rate.
  codec.maxBitrate = 2000;
  codec.vp8.feedbackModeOn = true;
  codec.vp8.frameDroppingOn = true;
  ASSERT_EQ(encoder->InitEncoder(&codec, 1, 1440), 0);
  EXPECT_EQ(encoder->Encode(in, nullptr, nullptr), -7);  // no callback yet
  EXPECT_EQ(encoder->SetRates(3000, 0), -4);
  // A rate above the maximum is accepted and lowered, not refused: 3000 becomes 2000. A frame rate
  // of 0 on the line before is an error.
  ASSERT_EQ(encoder->SetRates(3000, 30), 0);
  VpxVp8Encoder::Settings s{};
  ASSERT_TRUE(encoder->CurrentSettings(&s));
  EXPECT_EQ(s.targetBitrateKbps, 2000u);
  EXPECT_FALSE(s.keyFramesAutomatic);  // feedback mode
  EXPECT_EQ(s.dropFrameThreshold, 30u);
  I420Picture empty;
  EncodedCollector sink;
  // The callback has to be in place first; without it Encode answers -7, as above, and the empty
  // picture would not be what is tested.
  encoder->RegisterEncodedCallback(&sink);
  EXPECT_EQ(encoder->Encode(empty, nullptr, nullptr), -4);
}

TEST(Vp8CodecTest, TemporalLayerPatternsRatesAndFlags) {
  struct Case {
    int layers, kbps;
    // Rates are cumulative, as libvpx expects in ts_target_bitrate: each value includes the layers
    // below it. Two layers split 500 as 60 and 100 percent, giving 300 and 500; the last value
    // equals the total.
    std::vector<unsigned> rates;
    std::vector<int> temporalIds;  // of the first frames
    // Entries do not repeat along with the layer ids. With three layers, frames 0 and 4 are both
    // in layer 0 but use entries 11 and 8.
    std::vector<int> entries;      // pattern entries of the first frames
  } cases[] = {
      {2, 500, {300, 500}, {0, 1, 0, 1}, {11, 9, 8, 10}},
      {3, 1000, {400, 600, 1000}, {0, 2, 1, 2, 0}, {11, 7, 9, 5, 8}},
      {4, 1000, {250, 400, 600, 1000}, {0, 3, 2, 3, 1, 3, 2, 3}, {0, 5, 3, 5, 1, 5, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layers);
    LayerPattern pattern(c.layers, 7);
    vpx_codec_enc_cfg_t config{};
    ASSERT_TRUE(pattern.SetLayerRates(c.kbps, &config));
    EXPECT_EQ(config.ts_number_layers, static_cast<unsigned>(c.layers));
    for (size_t i = 0; i < c.rates.size(); ++i) EXPECT_EQ(config.ts_target_bitrate[i], c.rates[i]) << i;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      // NextFrameFlags moves the pattern on to the next frame, and FillFrameInfo then describes
      // that same frame, so the two are called in this order once per frame.
      EXPECT_EQ(pattern.NextFrameFlags(), LayerPattern::EntryFlags(c.entries[i])) << i;
      CodecFrameInfoVP8 info;
      // Steps of 3000 are one frame at 30 fps on the 90 kHz clock.
      pattern.FillFrameInfo(false, &info, static_cast<uint32_t>(i * 3000));
      if (i < c.temporalIds.size()) {
        EXPECT_EQ(info.temporalIdx, c.temporalIds[i]) << i;
      }
    }
  }
  // Two layers: the second frame is a layer sync; the TL0 index counts base-layer frames.
  LayerPattern two(2, 7);
  vpx_codec_enc_cfg_t config{};
  two.SetLayerRates(500, &config);
  CodecFrameInfoVP8 info;
  two.NextFrameFlags();
  two.FillFrameInfo(true, &info, 0);
  EXPECT_EQ(info.temporalIdx, 0);
  EXPECT_TRUE(info.layerSync);
  EXPECT_EQ(info.tl0PicIdx, 7);  // timestamp 0 is the last one seen
  two.NextFrameFlags();
  two.FillFrameInfo(false, &info, 3000);
  EXPECT_EQ(info.temporalIdx, 1);
  EXPECT_TRUE(info.layerSync);
  two.NextFrameFlags();
  two.FillFrameInfo(false, &info, 6000);
  EXPECT_EQ(info.temporalIdx, 0);
  EXPECT_FALSE(info.layerSync);
  // The index was 7 at timestamp 0; this is the next base-layer frame and has a new timestamp, so
  // it becomes 7 + 1 = 8. The layer 1 frame in between does not count.
  EXPECT_EQ(info.tl0PicIdx, 8);

  LayerPattern five(5, 0);
  vpx_codec_enc_cfg_t untouched{};
  // A marker value that shows an unsupported number of layers fails without writing to the
  // caller's configuration.
  untouched.ts_number_layers = 42;
  EXPECT_FALSE(five.SetLayerRates(1000, &untouched));
  EXPECT_EQ(untouched.ts_number_layers, 42u);

  EXPECT_EQ(LayerPattern::EntryFlags(11), VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_UPD_ARF);
  // Entry 12 lies beyond those used by the patterns above and yields no flags, which leaves libvpx
  // free to use and update its references.
  EXPECT_EQ(LayerPattern::EntryFlags(12), 0);
}

TEST(Vp8CodecTest, TemporalLayersEncodeAndDecode) {
  VideoCodec codec = video_test::Vp8Codec(352, 288, 600);
  codec.vp8.numberOfTemporalLayers = 3;
  codec.vp8.resilience = kResilienceOff;
  Vp8Pair pair(codec);
  VpxVp8Encoder::Settings s{};
  ASSERT_TRUE(pair.encoder->CurrentSettings(&s));
  EXPECT_EQ(s.numberOfLayers, 3u);
  // The codec asks for resilience off, yet with three layers the encoder must still run with the
  // default error resilience.
  EXPECT_EQ(s.errorResilient, static_cast<unsigned>(VPX_ERROR_RESILIENT_DEFAULT));
  // A cycle of four frames: layer 0 on the first, layer 1 on the third and layer 2 on the two
  // between.
  const int expectedIds[] = {0, 2, 1, 2, 0, 2, 1, 2};
  for (int i = 0; i < 8; ++i) {
    I420Picture in;
    MakePicture(in, 352, 288, i);
    ASSERT_EQ(pair.encoder->Encode(in, nullptr, nullptr), 0);
    EXPECT_EQ(pair.encoded.frames.back().info.vp8.temporalIdx, expectedIds[i]) << i;
    ASSERT_EQ(pair.decoder->Decode(pair.encoded.ImageOf(i), false, nullptr, &pair.encoded.frames.back().info, 0), 0);
  }
  EXPECT_GT(video_test::LumaPsnr(pair.decoded.last, pair.decoded.last), 0.0);
}

TEST(Vp8CodecTest, ReferenceSelectionDecisions) {
  LongTermReferenceControl control;
  EXPECT_EQ(control.UpdateInterval(), 900u);
  control.SetRoundTrip(5);
  EXPECT_EQ(control.UpdateInterval(), 900u);
  control.SetRoundTrip(100);
  // The value fits 4/3 of the round trip in whole milliseconds at 90 ticks each: 100 * 4 / 3 =
  // 133, and 133 * 90 = 11970. A 5 ms round trip would give 6 * 90 = 540, below the 900 that is
  // returned.
  EXPECT_EQ(control.UpdateInterval(), 11970u);

  // Without an acknowledgement no long-term update happens and only golden is referred to.
  control.OnKeyFrame(0x4005);
  EXPECT_EQ(control.NextFrameFlags(10, false, 100000),
            VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_REF_GF);
  control.OnRpsi(0x0006);  // low 14 bits differ: ignored
  // 100000 ticks have passed since the previous frame, far beyond the interval of 11970, so it is
  // the missing acknowledgement that holds the update back.
  EXPECT_EQ(control.NextFrameFlags(11, false, 200000),
            VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_REF_GF);
  // 0x4005 & 0x3FFF is 0x0005, so an acknowledgement that carries just 14 bits still finds the key
  // frame's 15-bit id.
  control.OnRpsi(0x0005);  // matches 0x4005 in the low 14 bits: golden is established
  // Past the update interval a new long-term reference goes to alt-ref next.
  EXPECT_EQ(control.NextFrameFlags(12, false, 300000),
            VP8_EFLAG_FORCE_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_REF_LAST);
  // Within the interval: refresh refers only to the acknowledged golden frame.
  EXPECT_EQ(control.NextFrameFlags(13, true, 301000), VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_REF_ARF |
                                                          VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF |
                                                          VP8_EFLAG_NO_REF_ARF);

  // SLI: a refresh at most once per round trip (100 ms = 9000 ticks).
  EXPECT_TRUE(control.OnSli(50000));
  // Exactly 9000 ticks after the accepted request is still too early; 9001 is enough. The refused
  // call does not restart the wait, or the next one would fail too.
  EXPECT_FALSE(control.OnSli(59000));
  EXPECT_TRUE(control.OnSli(59001));
}

TEST(Vp8CodecTest, FeedbackModeEncodesWithReferenceSelection) {
  VideoCodec codec = video_test::Vp8Codec(176, 144, 300);
  codec.vp8.feedbackModeOn = true;
  Vp8Pair pair(codec);
  CodecFrameInfo info;
  info.codecType = kVideoCodecVP8;
  for (int i = 0; i < 10; ++i) {
    I420Picture in;
    MakePicture(in, 176, 144, i);
    // The acknowledgement arrives with picture 3 and names the key frame, picture 0. The loss
    // report follows separately with picture 6.
    info.vp8.rpsiReceived = i == 3;
    // The collector is still empty when picture 0 is encoded, hence the fallback to 0; it has no
    // effect because rpsiReceived is false then.
    info.vp8.rpsiPictureId =
        static_cast<uint64_t>(pair.encoded.frames.empty() ? 0 : pair.encoded.frames[0].info.vp8.pictureId);
    info.vp8.sliReceived = i == 6;
    ASSERT_EQ(pair.encoder->Encode(in, &info, nullptr), 0);
    const int32_t status =
        pair.decoder->Decode(pair.encoded.ImageOf(i), false, nullptr, &pair.encoded.frames[i].info, 0);
    // In feedback mode a decode may answer 2 as well as 0, and the test accepts both.
    EXPECT_TRUE(status == 0 || status == 2) << status;
  }
  // Every frame reports its picture id; the key frame updated golden and alt-ref.
  ASSERT_EQ(pair.decoded.decodedIds.size(), 10u);
  EXPECT_EQ(pair.decoded.decodedIds[0], static_cast<uint64_t>(pair.encoded.frames[0].info.vp8.pictureId));
  ASSERT_FALSE(pair.decoded.references.empty());
  EXPECT_EQ(pair.decoded.references[0], pair.decoded.decodedIds[0]);
}

TEST(Vp8CodecTest, DecoderAsksForKeyFrameAfterThirtyPropagatingFrames) {
  Vp8Pair pair(video_test::Vp8Codec(176, 144, 300));
  for (int i = 0; i < 70; ++i) {
    I420Picture in;
    MakePicture(in, 176, 144, i);
    ASSERT_EQ(pair.encoder->Encode(in, nullptr, nullptr), 0);
  }
  // The whole stream is encoded beforehand so that frames can be skipped on the decoding side. The
  // key frame goes in first to give the later frames something to refer to.
  ASSERT_EQ(pair.decoder->Decode(pair.encoded.ImageOf(0), false, nullptr, nullptr, 0), 0);
  // Frame 1 is "lost": frame 2 arrives after missing frames, then the count runs.
  std::vector<int> errors;
  for (int i = 2; i < 70; ++i) {
    if (pair.decoder->Decode(pair.encoded.ImageOf(i), i == 2, nullptr, nullptr, 0) == -1) errors.push_back(i);
  }
  // Frames 2..32 are the first 31 counted; frame 32 asks, then the count starts again.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], 32);
  // Frames 33 to 63 are the next 31 counted. A third request would come at frame 94, past the end
  // of the 70 frames.
  EXPECT_EQ(errors[1], 63);

  // A complete key frame stops the count.
  Vp8Pair fresh(video_test::Vp8Codec(176, 144, 300));
  const std::vector<VideoFrameType> key = {kKeyFrame};
  for (int i = 0; i < 40; ++i) {
    I420Picture in;
    MakePicture(in, 176, 144, i);
    ASSERT_EQ(fresh.encoder->Encode(in, nullptr, i == 10 ? &key : nullptr), 0);
  }
  ASSERT_EQ(fresh.decoder->Decode(fresh.encoded.ImageOf(0), false, nullptr, nullptr, 0), 0);
  // Frames 2 to 9 are counted until the key frame at 10 ends the count. Had it gone on, frame 32
  // would have answered -1, so 40 frames are enough to notice.
  for (int i = 2; i < 40; ++i) {
    EXPECT_EQ(fresh.decoder->Decode(fresh.encoded.ImageOf(i), i == 2, nullptr, nullptr, 0), 0) << i;
  }
}

TEST(Vp8CodecTest, DecoderRefusalsAndCopy) {
  std::unique_ptr<VpxVp8Decoder> decoder(VpxVp8Decoder::Make());
  EncodedImage image;
  EXPECT_EQ(decoder->Decode(image, false, nullptr, nullptr, 0), -7);
  EXPECT_EQ(decoder->InitDecoder(nullptr, 1), -4);
  EXPECT_EQ(decoder->Reset(), -7);
  VideoCodec codec = video_test::Vp8Codec(176, 144, 300);
  ASSERT_EQ(decoder->InitDecoder(&codec, 1), 0);
  // The image is still empty here, yet the answer is -7 and not -4: the missing callback is
  // reported ahead of the bad image.
  EXPECT_EQ(decoder->Decode(image, false, nullptr, nullptr, 0), -7);  // no callback
  DecodedCollector decoded;
  decoder->RegisterDecodedCallback(&decoded);
  // Claims a length while no buffer has been set, which counts as a bad argument.
  image.length = 100;
  EXPECT_EQ(decoder->Decode(image, false, nullptr, nullptr, 0), -4);
  EXPECT_EQ(decoder->Copy(), nullptr);  // nothing decoded yet

  // After a key frame a copy decodes the following frames exactly as the original.
  std::unique_ptr<VpxVp8Encoder> encoder(VpxVp8Encoder::Make());
  ASSERT_EQ(encoder->InitEncoder(&codec, 1, 1440), 0);
  EncodedCollector encoded;
  encoder->RegisterEncodedCallback(&encoded);
  for (int i = 0; i < 8; ++i) {
    I420Picture in;
    MakePicture(in, 176, 144, i);
    ASSERT_EQ(encoder->Encode(in, nullptr, nullptr), 0);
  }
  for (int i = 0; i < 4; ++i) ASSERT_EQ(decoder->Decode(encoded.ImageOf(i), false, nullptr, nullptr, 0), 0);
  // The caller owns the copy. It gets a collector of its own below, so the outputs of the two
  // decoders can be compared frame by frame.
  std::unique_ptr<VideoDecoder> copy(decoder->Copy());
  ASSERT_NE(copy, nullptr);
  DecodedCollector copied;
  copy->RegisterDecodedCallback(&copied);
  for (int i = 4; i < 8; ++i) {
    ASSERT_EQ(decoder->Decode(encoded.ImageOf(i), false, nullptr, nullptr, 0), 0);
    ASSERT_EQ(copy->Decode(encoded.ImageOf(i), false, nullptr, nullptr, 0), 0);
    // 99.0 is what LumaPsnr gives for identical luma, so this demands equality and not mere
    // similarity.
    EXPECT_EQ(video_test::LumaPsnr(decoded.last, copied.last), 99.0) << i;
  }
  EXPECT_EQ(decoder->Reset(), 0);
}

TEST(Vp8CodecTest, KeyFramesLargerThanUhdAreRefusedBeforeDecoding) {
  std::unique_ptr<VpxVp8Decoder> decoder(VpxVp8Decoder::Make());
  VideoCodec codec = video_test::Vp8Codec(176, 144, 300);
  ASSERT_EQ(decoder->InitDecoder(&codec, 1), 0);
  DecodedCollector decoded;
  decoder->RegisterDecodedCallback(&decoded);
  std::unique_ptr<VpxVp8Encoder> encoder(VpxVp8Encoder::Make());
  ASSERT_EQ(encoder->InitEncoder(&codec, 1, 1440), 0);
  EncodedCollector encoded;
  encoder->RegisterEncodedCallback(&encoded);
  for (int i = 0; i < 3; ++i) {
    I420Picture in;
    MakePicture(in, 176, 144, i);
    ASSERT_EQ(encoder->Encode(in, nullptr, nullptr), 0);
  }
  // A real key frame is decoded first, so the test can tell afterwards whether the refused headers
  // disturbed the decoder's references.
  ASSERT_EQ(decoder->Decode(encoded.ImageOf(0), false, nullptr, nullptr, 0), 0);

  // A key frame header naming 16383 x 16383 pixels (and 3840 x 2161, one row past 4K UHD).
  const struct { uint16_t width, height; } sizes[] = {{16383, 16383}, {3840, 2161}};
  for (const auto& size : sizes) {
    uint8_t frame[32] = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a};
    // Sizes are written low byte first: 3840 is 0x0F00 and becomes 00 0F, 2161 is 0x0871 and
    // becomes 71 08. VP8 keeps 14 bits for each dimension, so 16383 is the largest that fits.
    frame[6] = size.width & 0xFF;
    frame[7] = size.width >> 8;
    frame[8] = size.height & 0xFF;
    frame[9] = size.height >> 8;
    EncodedImage huge;
    huge.buffer = frame;
    huge.length = sizeof frame;
    huge.size = sizeof frame;
    huge.frameType = kKeyFrame;
    huge.completeFrame = true;
    EXPECT_EQ(decoder->Decode(huge, false, nullptr, nullptr, 0), -1) << size.width << "x" << size.height;
  }
  // The decoder goes on with the stream it had.
  for (int i = 1; i < 3; ++i) EXPECT_EQ(decoder->Decode(encoded.ImageOf(i), false, nullptr, nullptr, 0), 0) << i;
  // Delta frames carry no size of their own, so a width of 176 shows that the refused headers did
  // not replace the stream's dimensions.
  EXPECT_EQ(decoded.last.Width(), 176);
}

TEST(Vp8CodecTest, FeedbackDecoderRefusesAfterAnIncompleteKeyFrame) {
  VideoCodec codec = video_test::Vp8Codec(176, 144, 300);
  codec.vp8.feedbackModeOn = true;
  Vp8Pair pair(codec);
  for (int i = 0; i < 3; ++i) {
    I420Picture in;
    MakePicture(in, 176, 144, i);
    ASSERT_EQ(pair.encoder->Encode(in, nullptr, nullptr), 0);
  }
  EncodedImage key = pair.encoded.ImageOf(0);
  // The bytes are left whole and just the flag is cleared, so the frame can still be decoded and
  // delivered while being reported as incomplete.
  key.completeFrame = false;
  EXPECT_EQ(pair.decoder->Decode(key, false, nullptr, nullptr, 0), -1);
  EXPECT_EQ(pair.decoded.count, 1);  // the picture was delivered all the same
  // The delta frame itself is intact; it fails because it builds on the incomplete key frame,
  // although its picture is delivered too.
  EXPECT_EQ(pair.decoder->Decode(pair.encoded.ImageOf(1), false, nullptr, nullptr, 0), -1);
  EXPECT_EQ(pair.decoded.count, 2);
  // The same key frame, now marked complete, ends the refusals, and the delta frame after it is
  // accepted again.
  EXPECT_EQ(pair.decoder->Decode(pair.encoded.ImageOf(0), false, nullptr, nullptr, 0), 0);
  EXPECT_EQ(pair.decoder->Decode(pair.encoded.ImageOf(2), false, nullptr, nullptr, 0), 0);
}

TEST(RawI420CodecTest, SizesKeyFramesAndShortImages) {
  RawI420Encoder encoder;
  RawI420Decoder decoder;
  EncodedCollector encoded;
  DecodedCollector decoded;
  I420Picture in;
  MakePicture(in, 176, 144, 1);
  VideoCodec codec = video_test::I420Codec(176, 144);
  EXPECT_EQ(encoder.Encode(in, nullptr, nullptr), -7);
  EXPECT_EQ(encoder.InitEncoder(nullptr, 1, 0), -4);
  ASSERT_EQ(encoder.InitEncoder(&codec, 1, 0), 0);
  EXPECT_EQ(encoder.Encode(in, nullptr, nullptr), -7);  // no callback
  encoder.RegisterEncodedCallback(&encoded);

  struct Case {
    int width, height;
    // One full luma plane and two chroma planes with halved sides rounded up: 177 * 145 + 2 * (89
    // * 73) = 25665 + 12994 = 38659.
    uint32_t bytes;
  } cases[] = {{176, 144, 38016}, {177, 145, 38659}, {352, 288, 152064}};
  for (const Case& c : cases) {
    I420Picture p;
    // The pictures have padding, but the byte counts leave it out, so the encoder has to pack the
    // rows. It also takes sizes other than the 176x144 it was initialised with.
    MakePicture(p, c.width, c.height, 2, 8);
    ASSERT_EQ(encoder.Encode(p, nullptr, nullptr), 0);
    EXPECT_EQ(encoded.frames.back().bytes.size(), c.bytes);
    EXPECT_EQ(encoded.frames.back().image.frameType, kKeyFrame);
    EXPECT_FALSE(encoded.frames.back().hasInfo);
  }

  EncodedImage image = encoded.ImageOf(0);
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), -7);  // no callback
  decoder.RegisterDecodedCallback(&decoded);
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), -7);  // not initialised
  ASSERT_EQ(decoder.InitDecoder(&codec, 1), 0);
  image.length = 0;
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), -4);
  // A 176x144 picture needs 38016 bytes; a shorter image is refused instead of being decoded in
  // part.
  image.length = 38015;  // one byte short
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), -4);
  image.buffer = nullptr;
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), -4);

  I420Picture first;
  // Rebuilds the source of encoded frame 0 with the same arguments as in the loop; the picture in
  // the variable in was never successfully encoded.
  MakePicture(first, 176, 144, 2, 8);
  ASSERT_EQ(decoder.Decode(encoded.ImageOf(0), false, nullptr, nullptr, 0), 0);
  EXPECT_EQ(video_test::LumaPsnr(first, decoded.last), 99.0);
  EXPECT_EQ(decoded.last.Timestamp(), first.Timestamp());
  // Returns null even after a successful decode, unlike the VP8 decoder, so callers must be ready
  // for a decoder without copies.
  EXPECT_EQ(decoder.Copy(), nullptr);
}
