// The sending side's rate control: the frame dropper's bucket and drop patterns, the media
// optimisation's rates on an injected clock, loss protection and quality-mode decisions.
#include <gtest/gtest.h>

#include <cmath>

#include "media/video/fec_tables.h"
#include "media/video/frame_dropper.h"
#include "media/video/loss_protection.h"
#include "media/video/media_optimization.h"
#include "media/video/quality_mode.h"
#include "video_test_util.h"

using namespace dederi;
using video_test::FakeClock;

namespace {

// A bucket just above its maximum for `overflows` leaks gives a known filtered drop ratio.
FrameDropper DropperWithOverflows(int overflows, float frameRate) {
  // Returns a dropper whose drop ratio has been pushed up step by step. SetRates gets the real
  // frame rate, but Leak is told 1,000 fps, so one leak takes out just 300 / 1000 = 0.3 kbit. Each
  // round therefore adds a net 0.004 kbit, and even 200 rounds move the bucket only from 160 to
  // 160.8 kbit, still above the 150 kbit maximum.
  FrameDropper dropper(0);
  dropper.SetRates(300, frameRate);  // bucket of 150 kbit
  dropper.Fill(20000, true);         // 160 kbit
  for (int i = 0; i < overflows; ++i) {
    dropper.Leak(1000);      // 0.3 kbit out per frame,
    dropper.Fill(38, true);  // 0.304 kbit back in: the bucket stays just above its maximum
  }
  return dropper;
}

// Asks for one decision per frame and writes D for a drop and k for a keep. The dropper comes by
// reference because DropFrame moves its pattern on, so a second call continues where the first
// ended.
std::string Pattern(FrameDropper& dropper, int frames) {
  std::string out;
  for (int i = 0; i < frames; ++i) out += dropper.DropFrame() ? 'D' : 'k';
  return out;
}

}  // namespace

// The ratios noted in the table match 1 - 0.9^n for n overflows: 1 - 0.729 = 0.271 for three and 1
// - 0.254 = 0.746 for thirteen. At the cap, 0.96 / 0.04 = 24 gives the drops per kept frame. The
// last row has the same ratio but a lower frame rate, so there the time limit on a run of drops
// decides.
TEST(FrameDropperTest, DropPatternsFollowTheRatio) {
  struct Case {
    int overflows;
    float frameRate;
    const char* pattern;
  } cases[] = {
      {3, 30, "DkkkDkkkDkkk"},                  // ratio ~0.27: drop, keep, keep, keep
      {13, 30, "DDDkDDDkDDDk"},                 // ratio ~0.75: drop, drop, drop, keep
      {200, 30, "DDDDDDDDDDDDDDDDDDDDDDDDkD"},  // ratio capped at 0.96: 24 drops in a row
      {200, 5, "DDDDDDDDDDDDDDDDDDDDkD"},       // at 5 fps at most 4 s x 5 = 20
  };
  for (const Case& c : cases) {
    FrameDropper dropper = DropperWithOverflows(c.overflows, c.frameRate);
    EXPECT_LE(dropper.DropRatio(), 0.96f);
    // The length of the expected string sets how many frames are asked for, so a longer pattern in
    // the table tests more periods without other changes.
    EXPECT_EQ(Pattern(dropper, static_cast<int>(std::strlen(c.pattern))), c.pattern) << c.overflows;
  }
  FrameDropper quiet(0);
  quiet.SetRates(300, 30);
  // Leaking from an empty bucket is no overflow, so the ratio stays at zero and each frame is
  // kept.
  quiet.Leak(30);
  EXPECT_EQ(Pattern(quiet, 5), "kkkkk");
}

TEST(FrameDropperTest, KeyFramesAreSpreadOverTheFollowingFrames) {
  FrameDropper dropper(0);
  dropper.SetRates(300, 30);
  dropper.Fill(5000, false);  // first key frame: 40 kbit becomes the average, nothing excess
  EXPECT_FLOAT_EQ(dropper.KeyFrameSizeAverage(), 40.0f);
  EXPECT_FLOAT_EQ(dropper.Accumulator(), 0.0f);
  dropper.Fill(12500, false);  // 100 kbit
  // The average moves a tenth of the way to the new size: 0.9 x 40 + 0.1 x 100 = 46 kbit. Only the
  // excess over that average, 100 - 46 = 54 kbit, goes into the bucket at once.
  EXPECT_NEAR(dropper.KeyFrameSizeAverage(), 46.0f, 1e-4);
  EXPECT_NEAR(dropper.Accumulator(), 54.0f, 1e-4);
  // Read before the leak, because each leak uses up one frame of the spread.
  const int spread = dropper.KeyFramesToSpread();
  EXPECT_EQ(spread, 15);  // the spread of 15 frames is shorter than 1 / key-frame ratio
  const float before = dropper.Accumulator();
  dropper.Leak(30);
  // The leak of one frame (10 kbit) is reduced by the average over the spread.
  EXPECT_NEAR(before - dropper.Accumulator(), 10.0f - 46.0f / 15.0f, 1e-3);
  EXPECT_EQ(dropper.KeyFramesToSpread(), spread - 1);
}

// A rate change keeps the bucket's relative fill, not its kbit: 120 x 150 / 300 = 60, then 60 x 50
// / 150 = 20. The second change starts from the already scaled value, so the scaling has to be
// applied once per change. The maximum is half a second at the new rate.
TEST(FrameDropperTest, RateChangesScaleTheBucketAndDisablingStopsDrops) {
  FrameDropper dropper(0);
  dropper.SetRates(300, 30);
  dropper.Fill(15000, true);  // 120 kbit
  dropper.SetRates(150, 30);  // new bucket of 75 kbit
  EXPECT_FLOAT_EQ(dropper.Accumulator(), 60.0f);
  EXPECT_FLOAT_EQ(dropper.AccumulatorMax(), 75.0f);
  dropper.SetRates(50, 30);
  EXPECT_FLOAT_EQ(dropper.Accumulator(), 20.0f);

  // Twenty overflows leave a high drop ratio, so the kept frames after Enable(false) come from the
  // switch and not from an empty history. The reported output rate has to ignore the ratio as
  // well.
  FrameDropper disabled = DropperWithOverflows(20, 30);
  EXPECT_LT(disabled.OutputFrameRate(30), 30.0f);
  disabled.Enable(false);
  EXPECT_EQ(Pattern(disabled, 4), "kkkk");
  EXPECT_FLOAT_EQ(disabled.OutputFrameRate(30), 30.0f);
}

// The filter computes a^exp x old + (1 - a^exp) x sample and then applies the maximum. With a =
// 0.9, the second sample gives 0.9 x 2 + 0.1 x 12 = 3.
TEST(ExponentialFilterTest, FirstSampleExponentAndMaximum) {
  ExponentialFilter filter(0.9f, 5.0f);
  EXPECT_FLOAT_EQ(filter.Apply(1, 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(filter.Apply(1, 12.0f), 3.0f);
  // A sample equal to the current value leaves it unchanged for any exponent: 0.81 x 3 + 0.19 x 3
  // = 3. The tolerance allows for rounding in the power.
  EXPECT_NEAR(filter.Apply(2, 3.0f), 3.0f, 1e-6);
  // Unlimited, this would be 0.9 x 3 + 0.1 x 100 = 12.7, so the maximum of 5 decides.
  EXPECT_FLOAT_EQ(filter.Apply(1, 100.0f), 5.0f);
  filter.Reset(0.5f);  // forgets the samples, keeps the maximum
  // The exponent has no effect on the first sample after a reset. The next one would give 0.125 x
  // 4 + 0.875 x 7 = 6.625, which the kept maximum again limits to 5.
  EXPECT_FLOAT_EQ(filter.Apply(3, 4.0f), 4.0f);
  EXPECT_FLOAT_EQ(filter.Apply(3, 7.0f), 5.0f);
}

namespace {

// Stands in for the module that applies protection: it answers with rates the test sets beforehand
// and keeps the parameters it was given. Its rates are in bit/s, while UpdateTargetRate works in
// kbit/s.
class FixedProtection : public VideoProtectionCallback {
 public:
  int RequestProtection(const FecParameters* delta, const FecParameters* key, uint32_t* video, uint32_t* nack,
                        uint32_t* fec) override {
    // Whole structures are copied, not the pointers, so a test can look at them after the call has
    // returned.
    lastDelta = *delta;
    lastKey = *key;
    *video = videoBps;
    *nack = nackBps;
    *fec = fecBps;
    return 0;
  }
  uint32_t videoBps = 0, nackBps = 0, fecBps = 0;
  FecParameters lastDelta, lastKey;
};

// A callback that accepts each request and ignores its values. The test needs it only as a
// non-null object to register.
class QmRecorder : public QualityModeCallback {
 public:
  int32_t ApplyQualityMode(uint32_t, uint32_t, uint32_t) override { return 0; }
};

}  // namespace

TEST(MediaOptimizationTest, IncomingFrameRate) {
  FakeClock clock;
  MediaOptimization opt(0, &clock);
  opt.SetEncodingParameters(kVideoCodecVP8, 2000, 30, 500, 352, 288, 1);
  opt.UpdateIncomingFrameRate();
  EXPECT_FLOAT_EQ(opt.IncomingFrameRate(), 0.0f);  // one frame says nothing
  // Two frames span one interval, so the rate is 1 / 33 ms and not 2 / 33 ms. The loop below keeps
  // to the same rule: 61 frames make 60 intervals.
  clock.Advance(33);
  opt.UpdateIncomingFrameRate();
  EXPECT_NEAR(opt.IncomingFrameRate(), 1000.0f / 33, 1e-3);
  for (int i = 0; i < 59; ++i) {
    clock.Advance(33);
    opt.UpdateIncomingFrameRate();
  }
  // 61 frames over 1,980 ms.
  EXPECT_NEAR(opt.IncomingFrameRate(), 60 * 1000.0f / 1980, 1e-3);
  EXPECT_EQ(opt.InputFrameRateRounded(), 30u);

  // Two frames in the same millisecond leave no time span to divide by, and the rate is then
  // reported as 1.
  MediaOptimization same(0, &clock);
  same.UpdateIncomingFrameRate();
  same.UpdateIncomingFrameRate();
  EXPECT_FLOAT_EQ(same.IncomingFrameRate(), 1.0f);
}

TEST(MediaOptimizationTest, SentBitRateAndFrameCounts) {
  FakeClock clock;
  MediaOptimization opt(0, &clock);
  opt.SetEncodingParameters(kVideoCodecVP8, 2000, 30, 500, 352, 288, 1);
  opt.RecordEncodedFrame(10000, kVideoFrameKey);
  // The window of one millisecond floors at 1: 10,000 bytes x 8,000 / 1.
  EXPECT_FLOAT_EQ(opt.SentBitRate(), 80000.0f);
  clock.Advance(500);
  opt.RecordEncodedFrame(5000, kVideoFrameDelta);
  // The span runs from the oldest frame to now, not to the newest frame: 500 + 100 = 600 ms, which
  // gives 120,000 bits / 600 ms = 200 kbit/s.
  clock.Advance(100);
  EXPECT_NEAR(opt.SentBitRate(), 15000 * 8.0f / 600, 1e-3);
  // The frames are now 1,600 and 1,100 ms old and both have left the rate window. The frame counts
  // below are totals and do not shrink with it.
  clock.Advance(1000);
  EXPECT_FLOAT_EQ(opt.SentBitRate(), 0.0f);
  uint32_t key = 0, delta = 0;
  opt.SentFrameCount(&key, &delta);
  EXPECT_EQ(key, 1u);
  EXPECT_EQ(delta, 1u);
}

// The overhead is the protection's share of everything sent, taken from what the callback reports.
// 600 of 1,000 kbit/s would be 0.6 and is held at 0.5, leaving 500. With 100 of 500 kbit/s the
// share is 0.2, leaving 800.
TEST(MediaOptimizationTest, ProtectionOverheadIsCappedAtHalf) {
  FakeClock clock;
  MediaOptimization opt(0, &clock);
  opt.SetEncodingParameters(kVideoCodecVP8, 2000, 30, 500, 352, 288, 1);
  FixedProtection protection;
  protection.videoBps = 400000;
  protection.fecBps = 600000;
  opt.RegisterProtectionCallback(&protection);
  uint8_t loss = 25;
  EXPECT_EQ(opt.UpdateTargetRate(1000, loss, 50), 1000u);  // no method selected: no overhead
  opt.EnableProtectionMethod(true, kFecMethod);
  EXPECT_TRUE(opt.IsProtectionMethodEnabled(kFecMethod));
  EXPECT_EQ(opt.UpdateTargetRate(1000, loss, 50), 500u);
  EXPECT_GT(protection.lastDelta.fecRate, 0);
  // Key frames must get at least the protection of delta frames, since the frames after them
  // depend on them.
  EXPECT_GE(protection.lastKey.fecRate, protection.lastDelta.fecRate);
  protection.fecBps = 100000;
  EXPECT_EQ(opt.UpdateTargetRate(1000, loss, 50), 800u);
  opt.EnableProtectionMethod(false, kFecMethod);
  EXPECT_FALSE(opt.IsProtectionMethodEnabled(kFecMethod));
}

// Registering a callback turns quality mode on, and null metrics turn it off. Later metrics are
// not what brings it back here: the callback is registered again.
TEST(MediaOptimizationTest, MissingContentMetricsSwitchQualityModeOff) {
  FakeClock clock;
  MediaOptimization opt(0, &clock);
  QmRecorder qm;
  opt.RegisterQualityModeCallback(&qm);
  EXPECT_TRUE(opt.QualityModeEnabled());
  ContentMetrics metrics;
  opt.TakeContentMetrics(&metrics);
  EXPECT_TRUE(opt.QualityModeEnabled());
  opt.TakeContentMetrics(nullptr);
  EXPECT_FALSE(opt.QualityModeEnabled());
  opt.RegisterQualityModeCallback(&qm);
  EXPECT_TRUE(opt.QualityModeEnabled());
}

TEST(MediaOptimizationTest, DropperFollowsTheRates) {
  FakeClock clock;
  MediaOptimization opt(0, &clock);
  opt.SetEncodingParameters(kVideoCodecVP8, 2000, 30, 100, 352, 288, 1);
  // 30 frames per second of 4,000 bytes at 100 kbit/s: far too much, frames get dropped.
  int dropped = 0;
  // The order follows a real sender: count the incoming frame, ask for the decision, and record an
  // encoded size only for a kept frame. Recording dropped frames too would fill the bucket with
  // data that was never sent. The offered load is 30 x 4,000 x 8 = 960 kbit/s.
  for (int i = 0; i < 90; ++i) {
    clock.Advance(33);
    opt.UpdateIncomingFrameRate();
    if (opt.DropFrame()) {
      ++dropped;
    } else {
      opt.RecordEncodedFrame(4000, kVideoFrameDelta);
    }
  }
  EXPECT_GT(dropped, 45);
  // Frames arrive every 33 ms, about 30.3 per second, so a value below 30 shows that the drops are
  // taken into account.
  EXPECT_LT(opt.InputFrameRate(), 30.0f);
}

// Exact values are compared because the recovery rows do not simply rise with the column: 10
// source and 3 protection packets peak at 25 in column 50 and fall to 6 in column 128.
TEST(FecTablesTest, ReferenceRows) {
  const int rateColumns[] = {0, 1, 2, 5, 10, 20, 50, 100, 128};
  const int rateRows[3][9] = {
      {0, 0, 0, 0, 0, 0, 39, 51, 51}, {0, 0, 0, 43, 53, 87, 127, 127, 127}, {0, 13, 27, 54, 85, 112, 127, 127, 127}};
  const int rowIndex[3] = {0, 10, 49};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 9; ++c) EXPECT_EQ(FecCodeRate(rowIndex[r], rateColumns[c]), rateRows[r][c]) << r << "," << c;
  }
  const int recoveryColumns[] = {0, 1, 5, 10, 25, 50, 100, 128};
  struct Row {
    int source, fec;
    int values[8];
  } rows[] = {{1, 1, {0, 0, 4, 9, 22, 40, 60, 63}},
              {2, 1, {0, 0, 4, 9, 20, 32, 36, 31}},
              {10, 3, {0, 0, 4, 9, 19, 25, 13, 6}},
              {24, 24, {0, 0, 4, 7, 4, 18, 41, 16}}};
  for (const Row& row : rows) {
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(FecAverageRecovery(row.source, row.fec, recoveryColumns[c]), row.values[c])
          << row.source << "/" << row.fec << " column " << recoveryColumns[c];
    }
  }
  // Walks the whole column range, with 128 as the last valid index, to check the upper limit
  // between the reference points too.
  for (int c = 0; c <= 128; ++c) EXPECT_LE(FecCodeRate(25, c), 127);
}

namespace {

// Fixes the load at 500 kbit/s and 30 fps, so that cases differ only in loss, round-trip time and
// picture size.
ProtectionInputs Inputs(float loss, int rtt, uint16_t width, uint16_t height) {
  ProtectionInputs in;
  in.rtt = rtt;
  in.lossPr = loss;
  in.bitRate = 500;
  in.frameRate = 30;
  in.packetsPerFrame = 2;
  in.packetsPerFrameKey = 8;
  in.codecWidth = width;
  in.codecHeight = height;
  in.numLayers = 1;
  return in;
}

}  // namespace

TEST(LossProtectionTest, MethodsAsATable) {
  // Column 25 is the 10 % loss on a scale of 255, cut to a whole number. Code rates below 51 are
  // raised to 51 before the conversion.
  const uint8_t cif = FecMethod::ConvertFecRate(std::max<uint8_t>(51, FecCodeRate(3, 25)));
  const uint8_t d1 = FecMethod::ConvertFecRate(std::max<uint8_t>(51, FecCodeRate(2, 25)));
  struct Case {
    const char* name;
    ProtectionMethodType type;
    ProtectionInputs in;
    int deltaFactor;  // -1: not checked
    // The hybrid counts fit twice the round trip in frames: 2 x 50 ms x 30 fps = 3 and 2 x 100 ms
    // x 30 fps = 6. At 200 ms the result of 12 is held at 6, and at 10 ms the 0.6 becomes 1.
    int maxFecFrames;
  } cases[] = {
      // 10 % loss at 500 kbit/s, 30 fps, 352 x 288: 16 kbit per frame, effective rate 24, class 3.
      {"fec cif", kFecMethod, Inputs(0.1f, 50, 352, 288), cif, 1},
      // 704 x 576 has a resolution factor of 1: effective rate 16, class 2.
      {"fec 4cif", kFecMethod, Inputs(0.1f, 50, 704, 576), d1, 1},
      {"fec no loss", kFecMethod, Inputs(0.0f, 50, 352, 288), 0, 1},
      {"hybrid short rtt", kNackFecMethod, Inputs(0.1f, 10, 352, 288), 0, 1},
      {"hybrid 100 ms", kNackFecMethod, Inputs(0.1f, 100, 352, 288), cif, 6},
      {"hybrid 50 ms", kNackFecMethod, Inputs(0.1f, 50, 352, 288), cif, 3},
      {"hybrid 200 ms", kNackFecMethod, Inputs(0.1f, 200, 352, 288), cif, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ProtectionMethod> method;
    if (c.type == kFecMethod) {
      method = std::make_unique<FecMethod>();
    } else {
      method = std::make_unique<HybridNackFecMethod>(20, -1);
    }
    // Evaluate fills in the factors that the getters return, so it has to run first. A failure
    // here ends the whole test, including the remaining cases.
    ASSERT_TRUE(method->Evaluate(c.in));
    EXPECT_EQ(method->DeltaProtectionFactor(), c.deltaFactor);
    EXPECT_EQ(method->MaxFecFrames(), c.maxFecFrames);
    EXPECT_GE(method->KeyProtectionFactor(), method->DeltaProtectionFactor());
    // Without loss the minimum code rate of 51 does not apply, and key frames get no protection
    // either.
    if (c.in.lossPr == 0.0f) {
      EXPECT_EQ(method->KeyProtectionFactor(), 0);
      EXPECT_FLOAT_EQ(method->ProtectionRate(), 0.0f);
    }
  }
  NackMethod nack;
  nack.Evaluate(Inputs(0.1f, 50, 352, 288));
  // Resending a tenth of the video means video x 1.1 = 500, so the resent part is 500 x 0.1 / 1.1,
  // about 45.5 kbit/s.
  EXPECT_NEAR(nack.ProtectionRate(), 500 * 0.1f / 1.1f, 1e-3);
  // Both results fit 255 x r / (255 - r), which turns a share of all packets into a ratio to the
  // source packets. 51 gives 63.75, rounded to 64, and 128 gives about 257, limited to 255.
  EXPECT_EQ(FecMethod::ConvertFecRate(128), 255);
  EXPECT_EQ(FecMethod::ConvertFecRate(51), 64);
}

// The calls share one loss history and pass their own times, so their order and times matter. At
// 12,000 ms the 20 from 3,000 ms is only 9 s old and still counts, which is why the answer is 20
// and not 5.
TEST(LossProtectionTest, LossFilterModesAndMethodSelection) {
  LossProtection protection(0);
  EXPECT_EQ(protection.FilterLoss(1000, kMaxFilter, 50), 50);
  EXPECT_EQ(protection.FilterLoss(1500, kMaxFilter, 10), 50);  // the same second keeps its maximum
  EXPECT_EQ(protection.FilterLoss(3000, kMaxFilter, 20), 50);  // opens a new second
  EXPECT_EQ(protection.FilterLoss(12000, kMaxFilter, 5), 20);  // the 50 is more than 10 s old
  EXPECT_EQ(protection.FilterLoss(12500, kNoFilter, 7), 7);
  const uint8_t average = protection.FilterLoss(13000, kAverageFilter, 7);
  EXPECT_GT(average, 5);
  EXPECT_LT(average, 50);

  EXPECT_FALSE(protection.EvaluateMethod());
  EXPECT_FALSE(protection.DropMethod(kNackMethod));
  // SelectMethod returns true only when the method changes, so choosing the same type again gives
  // false. DropMethod returns false only when there is no method at all.
  EXPECT_TRUE(protection.SelectMethod(kNackMethod));
  EXPECT_FALSE(protection.SelectMethod(kNackMethod));
  EXPECT_TRUE(protection.SelectMethod(kNackFecMethod));
  EXPECT_EQ(protection.CurrentMethod()->Type(), kNackFecMethod);
  EXPECT_TRUE(protection.DropMethod(kFecMethod));  // another type: kept
  EXPECT_NE(protection.CurrentMethod(), nullptr);
  EXPECT_TRUE(protection.DropMethod(kNackFecMethod));
  EXPECT_EQ(protection.CurrentMethod(), nullptr);
  EXPECT_FALSE(protection.SelectMethod(kNoneMethod));
}

// A size without a type of its own shares one: 700 x 500 is 350,000 pixels and falls in with the
// 307,200 of 640 x 480. Sizes beyond the largest type stay at 8.
TEST(QualityModeTest, ImageTypesAndFrameRateLevels) {
  struct Case {
    uint16_t width, height;
    int type;
  } cases[] = {{176, 144, 0}, {640, 480, 5}, {700, 500, 5}, {800, 600, 6}, {1920, 1080, 8}, {4000, 3000, 8}};
  for (const Case& c : cases) EXPECT_EQ(ImageTypeOf(c.width, c.height), c.type) << c.width;
  EXPECT_EQ(FrameRateLevelOf(10), 0);
  EXPECT_EQ(FrameRateLevelOf(15), 1);
  EXPECT_EQ(FrameRateLevelOf(25), 2);
  // A fraction above 25 must already reach the next level; cutting the rate to a whole number
  // first would give level 2.
  EXPECT_EQ(FrameRateLevelOf(25.5f), 3);
}

TEST(QualityModeTest, ReductionsAndTheirLimits) {
  QualityModeSelector selector;
  QmResult result;
  // SelectMode has its own error before a successful Initialize, and a frame rate of zero makes
  // Initialize fail. The same selector can still be initialised afterwards.
  EXPECT_EQ(selector.SelectMode(&result), -7);
  EXPECT_EQ(selector.Initialize(100, 0, 352, 288, 1), -4);

  // High motion, low spatial detail (class 3) at 100 kbit/s for 352 x 288 at 30 fps: the
  // transition rate is 0.6 x 1.0 x 200 = 120, so three quarters of the size.
  ContentMetrics metrics;
  metrics.motionMagnitude = 0.1f;
  metrics.spatialPredErr = metrics.spatialPredErrH = metrics.spatialPredErrV = 0.01f;
  ASSERT_EQ(selector.Initialize(100, 30, 352, 288, 1), 0);
  selector.TakeContent(&metrics);
  for (int i = 0; i < 10; ++i) selector.TakeRates(100, 100, 30, 0);
  ASSERT_EQ(selector.SelectMode(&result), 0);
  EXPECT_EQ(selector.ContentClass(), 3);
  EXPECT_TRUE(result.changeResolution);
  EXPECT_FALSE(result.changeFrameRate);
  EXPECT_EQ(result.width, 264);
  EXPECT_EQ(result.height, 216);

  // A second three-quarters step becomes one half of the original size.
  selector.SetCodecSize(30, 264, 216);
  // Drops the samples taken at 100 kbit/s, so that the next decision rests on the new rate alone.
  selector.ClearRates();
  for (int i = 0; i < 10; ++i) selector.TakeRates(20, 20, 30, 0);
  ASSERT_EQ(selector.SelectMode(&result), 0);
  EXPECT_TRUE(result.changeResolution);
  // Three quarters of 264 x 216 would be 198 x 162. The selector goes to half of 352 x 288
  // instead, and the decimation counts area: 2 x 2 = 4.
  EXPECT_EQ(result.width, 176);
  EXPECT_EQ(result.height, 144);
  EXPECT_FLOAT_EQ(selector.SpatialDecimation(), 4.0f);

  // 176 x 144 is never reduced further, whatever the rate.
  selector.SetCodecSize(30, 176, 144);
  selector.ClearRates();
  for (int i = 0; i < 10; ++i) selector.TakeRates(5, 5, 30, 0);
  ASSERT_EQ(selector.SelectMode(&result), 0);
  // The result still held true from the previous decision, so SelectMode has to write the flag
  // afresh each time.
  EXPECT_FALSE(result.changeResolution);

  // Without content the selector resets and changes nothing.
  selector.TakeContent(nullptr);
  ASSERT_EQ(selector.SelectMode(&result), 0);
  // The decimation drops from 4 back to 1, so the selector now treats the picture as not reduced.
  EXPECT_FLOAT_EQ(selector.SpatialDecimation(), 1.0f);
}

TEST(QualityModeTest, RateRecoveryUndoesAReduction) {
  QualityModeSelector selector;
  ContentMetrics metrics;
  metrics.motionMagnitude = 0.1f;
  metrics.spatialPredErr = metrics.spatialPredErrH = metrics.spatialPredErrV = 0.01f;
  ASSERT_EQ(selector.Initialize(100, 30, 352, 288, 1), 0);
  selector.TakeContent(&metrics);
  QmResult result;
  for (int i = 0; i < 10; ++i) selector.TakeRates(100, 100, 30, 0);
  ASSERT_EQ(selector.SelectMode(&result), 0);
  // The rest of the test needs a reduction to undo, so it stops here if none was made.
  ASSERT_EQ(result.width, 264);
  selector.SetCodecSize(30, 264, 216);
  selector.ClearRates();
  // Well above 1.25 x the transition rate of the larger size (0.6 x 200 = 120): go back up.
  for (int i = 0; i < 10; ++i) selector.TakeRates(400, 400, 30, 0);
  // The limit for going back is 1.25 x 120 = 150 kbit/s, and 400 is well above it. The step
  // multiplies each side by 4/3: 264 becomes 352 and 216 becomes 288.
  ASSERT_EQ(selector.SelectMode(&result), 0);
  EXPECT_TRUE(result.changeResolution);
  EXPECT_EQ(result.width, 352);
  EXPECT_EQ(result.height, 288);
  EXPECT_NEAR(selector.SpatialDecimation(), 1.0f, 1e-5);
}
