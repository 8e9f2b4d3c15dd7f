// The voice activity detector on spoken phrases with pauses, on quiet noise, and on what it
// refuses.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/coding/vad.h"
#include "speech_fixture.h"

using namespace dederi;
using coding_test::FrameLabel;

namespace {

// Measures how well the voice activity detector separates speech from pauses. Detect runs one
// fresh detector over a labelled recording and tallies its decisions in Counts, and the phrase
// test compares those tallies across rates, frame lengths and modes. The other tests call the
// detector directly, with quiet noise and with input it must refuse. A detector has to be created,
// initialised and given its mode, in that order, before it processes audio, and freed afterwards.
struct Counts {
  int speech = 0, speechActive = 0, pause = 0, pausePassive = 0, passive = 0, frames = 0;
};

Counts Detect(const coding_test::Speech& s, int mode, int frameMs) {
  VadInst* vad = nullptr;
  EXPECT_EQ(VadCreate(&vad), 0);
  EXPECT_EQ(VadInit(vad), 0);
  EXPECT_EQ(VadSetMode(vad, mode), 0);
  Counts c;
  const size_t n10 = static_cast<size_t>(s.rate / 100);
  // At 16 kHz a 10 ms block has 160 samples, so a 30 ms frame has 480. A shorter rest at the end
  // of the recording is left out.
  const size_t n = n10 * frameMs / 10;
  for (size_t at = 0; at + n <= s.samples.size(); at += n) {
    const int active = VadProcess(vad, s.rate, &s.samples[at], static_cast<int>(n));
    EXPECT_GE(active, 0);
    ++c.frames;
    // The comparison adds 1 or 0. A refused frame, -1, counts as neither active nor passive.
    c.passive += active == 0;
    // A frame counts as speech or pause when all of its 10 ms blocks are labelled so.
    bool allSpeech = true;
    bool allPause = true;
    // At 30 ms a frame covers three labels. One with mixed labels enters frames and passive but
    // neither speech nor pause, so borders between words do not blur the percentages.
    for (size_t b = at / n10; b < (at + n) / n10; ++b) {
      allSpeech &= s.frames[b] == FrameLabel::kSpeech;
      allPause &= s.frames[b] == FrameLabel::kPause;
    }
    if (allSpeech) {
      ++c.speech;
      c.speechActive += active == 1;
    }
    if (allPause) {
      ++c.pause;
      c.pausePassive += active == 0;
    }
  }
  VadFree(vad);
  return c;
}

}  // namespace

TEST(VadTest, SpeechIsActivePausesArePassiveAndHigherModesCutMore) {
  if (!coding_test::HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed; speech test skipped";
  for (int rate : {8000, 16000, 32000, 48000}) {
    const coding_test::Speech s = coding_test::SpeechWithPauses(rate);
    ASSERT_FALSE(s.samples.empty());
    for (int frameMs : {10, 20, 30}) {
      // Starting below zero lets mode 0 pass the comparison with a previous mode.
      int previousPassive = -1;
      int firstPassive = 0;
      for (int mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << frameMs << " ms, mode " << mode);
        const Counts c = Detect(s, mode, frameMs);
        // These guard the percentages: with no frames counted, the limits below would be 0 and
        // pass without testing anything.
        ASSERT_GT(c.speech, 20);
        ASSERT_GT(c.pause, 20);
        // The aggressive modes may lose weak syllables; the gentle ones keep nearly all speech.
        static const int kKeptPercent[4] = {97, 97, 93, 88};
        EXPECT_GE(c.speechActive, c.speech * kKeptPercent[mode] / 100) << c.speechActive << " of " << c.speech;
        EXPECT_GE(c.pausePassive, c.pause * 98 / 100) << c.pausePassive << " of " << c.pause;
        EXPECT_GE(c.passive, previousPassive);
        previousPassive = c.passive;
        if (mode == 0) firstPassive = c.passive;
      }
      // Between neighbouring modes the passive count may stay equal, but mode 3 must end strictly
      // above mode 0.
      EXPECT_GT(previousPassive, firstPassive) << rate << " Hz, " << frameMs << " ms";
    }
  }
}

TEST(VadTest, QuietWhiteNoiseIsPassive) {
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 40.0f);
  for (int rate : {8000, 16000, 32000}) {
    std::vector<int16_t> x(static_cast<size_t>(rate) * 3);
    for (int16_t& v : x) v = static_cast<int16_t>(noise(random));
    for (int mode = 0; mode <= 3; ++mode) {
      // A new detector for each mode keeps what one run learned out of the next.
      VadInst* vad = nullptr;
      ASSERT_EQ(VadCreate(&vad), 0);
      ASSERT_EQ(VadInit(vad), 0);
      ASSERT_EQ(VadSetMode(vad, mode), 0);
      int active = 0;
      for (size_t at = 0; at + rate / 100 <= x.size(); at += rate / 100)
        active += VadProcess(vad, rate, &x[at], rate / 100);
      EXPECT_EQ(active, 0) << rate << " Hz, mode " << mode;
      VadFree(vad);
    }
  }
}

TEST(VadTest, RefusesWhatItCannotAnalyse) {
  VadInst* vad = nullptr;
  ASSERT_EQ(VadCreate(&vad), 0);
  // Long enough for the longest length passed below, 1440 samples or 30 ms at 48 kHz.
  std::vector<int16_t> x(1440, 0);
  // Has to come before VadInit, since the refusal is due to the missing initialisation alone; rate
  // and length are valid.
  EXPECT_EQ(VadProcess(vad, 8000, x.data(), 80), -1);  // not initialised
  EXPECT_EQ(VadSetMode(vad, 1), -1);
  ASSERT_EQ(VadInit(vad), 0);
  EXPECT_EQ(VadSetMode(vad, 4), -1);
  EXPECT_EQ(VadSetMode(vad, -1), -1);
  struct Case {
    int rate, length;
  } refused[] = {{44100, 441}, {16000, 80}, {16000, 640}, {8000, 0}, {12000, 120}};
  // Two entries have an unsupported rate. The others have a length that is not 10, 20 or 30 ms: 80
  // samples at 16 kHz are 5 ms and 640 are 40 ms.
  for (const Case& c : refused) EXPECT_EQ(VadProcess(vad, c.rate, x.data(), c.length), -1) << c.rate << "/" << c.length;
  // The refusals leave the detector usable: a valid frame of silence still gets a decision,
  // passive.
  EXPECT_EQ(VadProcess(vad, 48000, x.data(), 1440), 0);
  VadFree(vad);
}
