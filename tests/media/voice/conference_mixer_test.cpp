// The conference mixer with participants of the test's own: who is mixed and how (one copied,
// more halved, summed, limited and doubled; the three loudest speakers; anonymous ones always),
// fades in and out on the first 80 samples, silence without participants, the output rate and
// the status reports.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "media/voice/conference_mixer.h"
#include "media/voice/utility.h"
#include "media/voice/voice_test_util.h"

namespace dederi {
namespace {

using voice_test::Participant;

// One object serves as both of the mixer's callbacks, so a status report can be placed against the
// audio rounds heard so far. The mix and the reports overwrite what came before; only reportRounds
// keeps a history.
class Receiver : public AudioMixerOutputReceiver, public AudioMixerStatusReceiver {
 public:
  void NewMixedAudio(int32_t, const AudioFrame& frame, const AudioFrame** unique, uint32_t size) override {
    EXPECT_EQ(unique, nullptr);
    EXPECT_EQ(size, 0u);
    mixed = frame;
    ++rounds;
  }
  void MixedParticipants(int32_t, const ParticipantStatistics* stats, uint32_t size) override {
    // Each report replaces the last, so mixedIds describes one round and never builds up over
    // several.
    mixedIds.clear();
    for (uint32_t i = 0; i < size; ++i) mixedIds.push_back(stats[i].participant);
    reportRounds.push_back(rounds);  // NewMixedAudio of the same round came first
  }
  void VADPositiveParticipants(int32_t, const ParticipantStatistics*, uint32_t size) override {
    vadPositive = static_cast<int>(size);
  }
  void MixedAudioLevel(int32_t, uint32_t level) override { this->level = level; }

  AudioFrame mixed;
  int rounds = 0;
  std::vector<int> mixedIds;
  std::vector<int> reportRounds;
  // -1 means that no report has come yet, which a report of zero speakers would not show.
  int vadPositive = -1;
  uint32_t level = 0;
};

// The tests step the mixer by hand: Round() makes one pass, and Output() then reads the frame
// which that pass left in receiver_.
class ConferenceMixerTest : public testing::Test {
 protected:
  void SetUp() override {
    mixer_.reset(ConferenceMixer::Create(1));
    ASSERT_NE(mixer_, nullptr);
    ASSERT_EQ(mixer_->RegisterMixedAudioReceiver(receiver_), 0);
  }
  // Mixability has to come first, because the mixer refuses anonymity for a participant that is
  // not mixable.
  void Add(Participant& p, bool anonymous = false) {
    ASSERT_EQ(mixer_->SetMixabilityStatus(p, true), 0);
    if (anonymous) {
      ASSERT_EQ(mixer_->SetAnonymousMixabilityStatus(p, true), 0);
    }
  }
  void Round() { mixer_->Process(); }
  std::vector<int16_t> Output() {
    const AudioFrame& f = receiver_.mixed;
    // The length counts every channel, so a stereo frame of 80 samples per channel gives 160
    // interleaved values.
    return std::vector<int16_t>(f.data_, f.data_ + f.samples_per_channel_ * f.num_channels_);
  }
  // The expected sample k of a fade-in: the gain k/79 is rounded to four decimals and the product
  // cut toward zero. For k = 40 and v = 1000 the gain is 0.5063 and the result 506. The gain is 0
  // at k = 0 and exactly 1 at k = 79; a fade-out is the same ramp read with 79 - k.
  static int16_t Faded(int k, int16_t v) {
    return static_cast<int16_t>(static_cast<float>(std::round(k / 79.0 * 10000.0) / 10000.0) * v);
  }

  std::unique_ptr<ConferenceMixer> mixer_;
  Receiver receiver_;
};

TEST_F(ConferenceMixerTest, OneParticipantPassesBitExactAfterItsFadeIn) {
  Participant p(4, 0);
  p.samples = voice_test::Tone(440, 30000, 8000, 80);
  Add(p);
  // At 8000 Hz a round is 80 samples, so the fade-in fills the whole first frame and the second is
  // the first one free of it.
  Round();
  std::vector<int16_t> first = Output();
  ASSERT_EQ(first.size(), 80u);
  for (int k = 0; k < 80; ++k) EXPECT_EQ(first[k], Faded(k, p.samples[k])) << k;
  Round();
  EXPECT_EQ(Output(), p.samples);  // no halving, no limiter
  EXPECT_EQ(receiver_.mixed.id_, 4);
}

TEST_F(ConferenceMixerTest, TwoAreHalvedSummedLimitedAndDoubled) {
  Participant a(1, 0), b(2, 0);
  a.samples = voice_test::Tone(300, 3001, 8000, 80);
  b.samples = voice_test::Tone(700, 2999, 8000, 80);
  Add(a);
  Add(b);
  Round();
  Round();
  const std::vector<int16_t> out = Output();
  for (size_t i = 0; i < out.size(); ++i) {
    // Each input is halved before the sum and loses its lowest bit: samples of 3001 and 2999 give
    // 1500 + 1499 = 2999, doubled to 5998 and not 6000. Adding first and halving later would not
    // match.
    EXPECT_EQ(out[i], 2 * ((a.samples[i] >> 1) + (b.samples[i] >> 1))) << i;
  }
  // Loud ones stay under full scale: the limiter holds the halved sum at -7 dBFS.
  Participant c(3, 0), d(4, 0);
  // Both tones have the same frequency and level, so their peaks coincide and the halved sum would
  // reach about 30000, far over the limit of 14636.
  c.samples = voice_test::Tone(300, 30000, 8000, 80);
  d.samples = voice_test::Tone(300, 30000, 8000, 80);
  ASSERT_EQ(mixer_->SetMixabilityStatus(a, false), 0);
  ASSERT_EQ(mixer_->SetMixabilityStatus(b, false), 0);
  Add(c);
  Add(d);
  for (int i = 0; i < 3; ++i) Round();
  const std::vector<int16_t> loud = Output();
  const int peak = voe::MaxAbsValue(loud.data(), static_cast<int>(loud.size()));
  EXPECT_LE(peak, 2 * 14636 + 2);
  // The lower bound makes sure that the limiter holds the mix near its ceiling rather than turning
  // it down much further.
  EXPECT_GT(peak, 2 * 14636 - 200);
}

TEST_F(ConferenceMixerTest, FourSpeakersGiveTheThreeLoudestAndTiesKeepTheEarlier) {
  struct Case {
    int16_t values[4];
    std::vector<int> mixed;
  };
  // Ids are positions in registration order. In the third case a fourth speaker of equal level
  // displaces nobody; in the last a louder one takes the place of the first of three equals.
  const Case cases[] = {
      {{100, 400, 300, 200}, {1, 2, 3}},
      {{400, 100, 300, 200}, {0, 2, 3}},
      {{500, 500, 500, 500}, {0, 1, 2}},
      {{500, 500, 500, 600}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    // A new mixer for each case keeps the speakers chosen in one from influencing the next.
    std::unique_ptr<ConferenceMixer> mixer(ConferenceMixer::Create(1));
    Receiver receiver;
    mixer->RegisterMixedAudioReceiver(receiver);
    mixer->RegisterStatusReceiver(receiver, 1);
    std::vector<std::unique_ptr<Participant>> ps;
    for (int i = 0; i < 4; ++i) {
      ps.push_back(std::make_unique<Participant>(i, c.values[i]));
      mixer->SetMixabilityStatus(*ps.back(), true);
    }
    mixer->Process();
    std::vector<int> ids = receiver.mixedIds;
    // Only who was mixed matters here, not the order in which the report lists them.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.mixed) << c.values[0] << " " << c.values[1] << " " << c.values[2] << " " << c.values[3];
    EXPECT_EQ(receiver.vadPositive, 3);
  }
}

// Three speakers of 1000; then a louder newcomer takes the place of the first, which is faded
// out once (its first 80 samples falling, the rest silent) while the newcomer fades in.
TEST_F(ConferenceMixerTest, ALosingParticipantFadesOutOnceAndANewcomerFadesIn) {
  Participant p1(1, 1000), p2(2, 1000), p3(3, 1000), p4(4, 2000);
  Add(p1);
  Add(p2);
  Add(p3);
  Round();
  Round();
  // Three speakers of 1000 add 500 each, and the sum of 1500 is doubled to 3000.
  for (int16_t v : Output()) EXPECT_EQ(v, 2 * 1500);
  Add(p4);
  Round();
  const std::vector<int16_t> out = Output();
  ASSERT_EQ(out.size(), 80u);
  for (int k = 0; k < 80; ++k) {
    // Four sources sound in this round. The fade is applied before the halving, so both roundings
    // count: at k = 40 the terms are 246 + 500 + 500 + 506 = 1752, giving 3504. The frame starts
    // at the old mix of 3000 and ends at the new one of 4000, without a step at either edge.
    const int expected = 2 * ((Faded(79 - k, 1000) >> 1) + 500 + 500 + (Faded(k, 2000) >> 1));
    EXPECT_EQ(out[k], expected) << k;
  }
  Round();
  for (int16_t v : Output()) EXPECT_EQ(v, 2 * (500 + 500 + 1000));
}

TEST_F(ConferenceMixerTest, AnonymousParticipantsAreAlwaysMixed) {
  Participant p1(1, 1000), p2(2, 1000), p3(3, 1000), p4(4, 1000), file(9, 800);
  Add(p1);
  Add(p2);
  Add(p3);
  Add(p4);
  Add(file, true);
  bool anonymous = false;
  mixer_->AnonymousMixabilityStatus(file, anonymous);
  EXPECT_TRUE(anonymous);
  for (int i = 0; i < 3; ++i) Round();
  // Three of the four speakers add 500 each and the file 400: it takes none of the three places,
  // although it is quieter than the speaker left out.
  for (int16_t v : Output()) EXPECT_EQ(v, 2 * (500 + 500 + 500 + 400));
  // Anonymity needs a mixable participant; taking mixability away ends it.
  Participant stranger(7, 1);
  EXPECT_EQ(mixer_->SetAnonymousMixabilityStatus(stranger, true), -1);
  EXPECT_EQ(mixer_->SetMixabilityStatus(file, false), 0);
  mixer_->AnonymousMixabilityStatus(file, anonymous);
  EXPECT_FALSE(anonymous);
  // A participant already taken out cannot be taken out again.
  EXPECT_EQ(mixer_->SetMixabilityStatus(file, false), -1);
}

TEST_F(ConferenceMixerTest, NoParticipantGivesSilenceWithAdvancingTimestamps) {
  Round();
  EXPECT_EQ(receiver_.mixed.samples_per_channel_, 80);
  EXPECT_EQ(receiver_.mixed.sample_rate_hz_, 8000);
  EXPECT_EQ(voe::MaxAbsValue(receiver_.mixed.data_, 80), 0);
  const uint32_t first = receiver_.mixed.timestamp_;
  Round();
  // The timestamp counts samples per channel, so a silent round still moves it on by 80.
  EXPECT_EQ(receiver_.mixed.timestamp_, first + 80);
  // A failing participant counts as absent.
  Participant broken(1, 5000);
  broken.fail = true;
  Add(broken);
  Round();
  EXPECT_EQ(receiver_.mixed.timestamp_, first + 160);
  EXPECT_EQ(voe::MaxAbsValue(receiver_.mixed.data_, 80), 0);
}

TEST_F(ConferenceMixerTest, OutputRateFollowsTheParticipantsAndTheMinimum) {
  Participant wide(1, 100, AudioFrame::kVadActive, 16000);
  Add(wide);
  Round();
  EXPECT_EQ(receiver_.mixed.sample_rate_hz_, 16000);
  EXPECT_EQ(receiver_.mixed.samples_per_channel_, 160);
  EXPECT_EQ(mixer_->SetMixabilityStatus(wide, false), 0);
  EXPECT_EQ(mixer_->SetMinimumMixingFrequency(24000), 0);
  Participant narrow(2, 100);
  Add(narrow);
  Round();
  // A minimum of 24000 is accepted, but the mix comes out at 32000, even though the sole
  // participant runs at 8000.
  EXPECT_EQ(receiver_.mixed.sample_rate_hz_, 32000);
  EXPECT_EQ(mixer_->SetMinimumMixingFrequency(44100), -1);
  // -1 lifts the minimum, and the next round falls back to the participant's own 8000.
  EXPECT_EQ(mixer_->SetMinimumMixingFrequency(-1), 0);
  Round();
  EXPECT_EQ(receiver_.mixed.sample_rate_hz_, 8000);
}

TEST_F(ConferenceMixerTest, StereoParticipantsMakeAStereoMix) {
  Participant left(1, 1000, AudioFrame::kVadActive, 8000, 2), mono(2, 600);
  Add(left);
  Add(mono);
  Round();
  Round();
  EXPECT_EQ(receiver_.mixed.num_channels_, 2);
  const std::vector<int16_t> out = Output();
  ASSERT_EQ(out.size(), 160u);
  // The mono participant goes into both channels: 1000 and 600 are halved to 500 and 300, and left
  // and right each come to 1600.
  EXPECT_EQ(out[0], 2 * (500 + 300));
  EXPECT_EQ(out[1], 2 * (500 + 300));
}

TEST_F(ConferenceMixerTest, StatusReportsComeInTheFirstRoundAndThenEveryIntervalPlusOne) {
  EXPECT_EQ(mixer_->RegisterStatusReceiver(receiver_, 0), -1);
  ASSERT_EQ(mixer_->RegisterStatusReceiver(receiver_, 100), 0);
  EXPECT_EQ(mixer_->RegisterStatusReceiver(receiver_, 100), -1);
  Participant speaker(1, 20000), quiet(2, 10, AudioFrame::kVadPassive);
  Add(speaker);
  Add(quiet);
  // 210 rounds take in the third report, at 203, and stop well before a fourth could come at 304.
  for (int i = 0; i < 210; ++i) Round();
  EXPECT_EQ(receiver_.reportRounds, (std::vector<int>{1, 102, 203}));
  // With fewer than four participants the passive one is mixed too, though it does not count as a
  // positive VAD.
  EXPECT_EQ(receiver_.mixedIds.size(), 2u);
  EXPECT_EQ(receiver_.vadPositive, 1);
  // The halved sum, 10000 + 5, lies under the limiter's 14636, so the peak reaches the level
  // measure unreduced.
  EXPECT_EQ(receiver_.level, 8u);  // peak 20010: position 20
  EXPECT_EQ(mixer_->UnregisterStatusReceiver(), 0);
  EXPECT_EQ(mixer_->UnregisterStatusReceiver(), -1);
}

}  // namespace
}  // namespace dederi
