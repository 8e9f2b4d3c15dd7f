// The output mixer: the operations on the mix (pan, local DTMF tones replacing the audio, the
// mixed-playout hook, the output level), the conversion to the device's rate and channels, and
// recording the playout to files and streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/file/file_test_util.h"
#include "media/system/file_wrapper.h"
#include "media/voice/dtmf_inband.h"
#include "media/voice/output_mixer.h"
#include "media/voice/statistics.h"
#include "media/voice/utility.h"
#include "media/voice/voe_errors.h"
#include "media/voice/voice_test_util.h"

namespace dederi::voe {
namespace {

using voice_test::Participant;

// Runs the output mixer as a playout device would: participants supply the audio, and one call of
// Render mixes them, applies the operations and fetches 10 ms in the wanted format. Between
// renders the tests change pan, tones, hook or recording and then look at the frames or files that
// result. Tones, their gaps, the meter and recordings advance by rendered blocks, so the number of
// renders is part of each expectation. The statistics object gets the mixer's error codes, which
// the tests read after a refusal.
class OutputMixerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OutputMixer::Create(mixer_, 1), 0);
    mixer_->SetEngineInformation(stats_);
  }
  // The mixer is destroyed here, while the statistics object it was given still exists.
  void TearDown() override { OutputMixer::Destroy(mixer_); }
  // One render callback; returns the device frame.
  AudioFrame Render(int rate, int channels) {
    AudioFrame out;
    // The order is fixed: the operations work on the mix just made, and the fetch converts what
    // they leave. A tone or pan applied after the fetch would miss this block.
    mixer_->MixActiveChannels();
    mixer_->DoOperationsOnCombinedSignal();
    // EXPECT is used because gtest's ASSERT returns without a value and cannot stand in a function
    // that returns a frame.
    EXPECT_EQ(mixer_->GetMixedAudio(rate, channels, out), 0);
    return out;
  }

  Statistics stats_{1};
  OutputMixer* mixer_ = nullptr;
};

TEST_F(OutputMixerTest, PanTurnsAMonoMixStereoWithAHalfRightChannel) {
  Participant p(1, 0);
  p.samples = voice_test::Tone(500, 8000, 8000, 80);
  ASSERT_EQ(mixer_->SetMixabilityStatus(p, true), 0);
  // The first block after the participant joins is dropped; the exact comparison begins with the
  // second.
  Render(8000, 1);
  AudioFrame mono = Render(8000, 1);
  EXPECT_EQ(mono.num_channels_, 1);
  EXPECT_TRUE(std::equal(p.samples.begin(), p.samples.end(), mono.data_));

  ASSERT_EQ(mixer_->SetOutputVolumePan(1.0f, 0.5f), 0);
  AudioFrame stereo = Render(8000, 2);
  ASSERT_EQ(stereo.num_channels_, 2);
  ASSERT_EQ(stereo.samples_per_channel_, 80);
  for (int i = 0; i < 80; ++i) {
    EXPECT_EQ(stereo.data_[2 * i], p.samples[i]);
    // The cast cuts towards zero: 7 gives 3 and -7 gives -3. Rounding or shifting instead would
    // differ on odd samples.
    EXPECT_EQ(stereo.data_[2 * i + 1], static_cast<int16_t>(p.samples[i] * 0.5f));
  }
  float left = 0, right = 0;
  mixer_->GetOutputVolumePan(left, right);
  EXPECT_EQ(right, 0.5f);
}

TEST_F(OutputMixerTest, ALocalToneReplacesTheMixAtTheMixRate) {
  Participant p(1, 12000, AudioFrame::kVadActive, 16000);
  ASSERT_EQ(mixer_->SetMixabilityStatus(p, true), 0);
  // This render brings the mix to 16 kHz before the tone is asked for, the rate the reference
  // generator is set to.
  Render(16000, 1);
  ASSERT_EQ(mixer_->PlayDtmfTone(1, 100, 0), 0);
  // A second generator with the same event, length and attenuation runs in step with the mixer.
  // Exact equality shows that nothing of the constant 12000 is left under the tone.
  DtmfInband reference(1);
  reference.Init();
  reference.SetSampleRate(16000);
  reference.AddTone(1, 100, 0);
  for (int block = 0; block < 4; ++block) {
    AudioFrame out = Render(16000, 1);
    int16_t expected[320];
    uint16_t n = 0;
    reference.Get10msTone(expected, n);
    ASSERT_EQ(n, 160);
    EXPECT_TRUE(std::equal(expected, expected + 160, out.data_)) << block;
  }
  // The mix moves to 32 kHz: the tone goes on at the new rate.
  p.SetRate(32000);
  AudioFrame out = Render(32000, 1);
  ASSERT_EQ(out.samples_per_channel_, 320);
  // Event 1 is made of 697 and 1209 Hz. One 10 ms block is too short to tell close tones apart, so
  // only their presence is checked.
  EXPECT_GT(voice_test::Goertzel(out.data_, 320, 697, 32000), 1000);
  EXPECT_GT(voice_test::Goertzel(out.data_, 320, 1209, 32000), 1000);
  // The restart plays the whole 100 ms again; then the mix is heard again.
  for (int i = 0; i < 9; ++i) Render(32000, 1);
  out = Render(32000, 1);
  EXPECT_EQ(out.data_[100], 12000);

  // Both calls are one past the range, event 16 and 37 dB, and must fail rather than be clipped to
  // it.
  EXPECT_EQ(mixer_->PlayDtmfTone(16, 100, 0), -1);
  EXPECT_EQ(stats_.LastError(), kVeDtmfToneRefused);
  EXPECT_EQ(mixer_->StartPlayingDtmfTone(3, 37), -1);
}

// The key each 10 ms block of a mono 8 kHz output holds (0 for none): its row and column tones both
// strong and each the strongest of its group.
char KeyOfBlock(const int16_t* x) {
  static const double kRows[] = {697, 770, 852, 941}, kColumns[] = {1209, 1336, 1477, 1633};
  static const char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
  // Gives the index of the strongest tone of a group, or -1 if even that one is weak, as in
  // silence. Picking the strongest is needed because 80 samples at 8 kHz resolve only about 100
  // Hz, while 697 and 770 Hz lie 73 Hz apart and both respond.
  auto strongest = [&](const double* tones) {
    int best = 0;
    double p[4];
    for (int i = 0; i < 4; ++i) {
      p[i] = voice_test::Goertzel(x, 80, tones[i], 8000);
      if (p[i] > p[best]) best = i;
    }
    return p[best] > 300 ? best : -1;
  };
  const int row = strongest(kRows), column = strongest(kColumns);
  // Both groups must have a tone. Row 1 and column 1, for example, give '5'.
  return row < 0 || column < 0 ? 0 : kKeys[row][column];
}

struct HandedTone {
  int block;  // handed over before this render
  // Also the index into the key string used below, so 11 stands for '#'.
  int event;
};

struct ToneQueueCase {
  const char* name;
  std::vector<HandedTone> tones;
  // Needs one entry for each tone, as both lists are read with the same index.
  std::vector<int> startBlocks;  // where each tone must start, -1 for "after the one before"
};

// Local tones handed over while one plays, or several in one moment before the playout starts,
// play one after the other, each for its own 80 ms, 100 ms or more apart; one that comes after
// the gap starts at once.
TEST_F(OutputMixerTest, TonesHandedOverTogetherPlayOneAfterTheOther) {
  const ToneQueueCase cases[] = {
      {"two before the playout starts", {{0, 1}, {0, 5}}, {0, -1}},
      {"the second while the first plays", {{0, 1}, {3, 5}}, {0, -1}},
      {"four in one moment later on", {{5, 1}, {5, 5}, {5, 9}, {5, 11}}, {5, -1, -1, -1}},
      {"the same key twice", {{0, 7}, {0, 7}}, {0, -1}},
      {"the second after the gap", {{0, 1}, {30, 5}}, {0, 30}},
  };
  // A participant of zeros keeps an 8 kHz mix going, so any key heard comes from the tones alone.
  Participant silence(1, 0);
  for (const ToneQueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new mixer; tones still waiting or a gap still running from the case
    // before would shift the start blocks.
    OutputMixer::Destroy(mixer_);
    ASSERT_EQ(OutputMixer::Create(mixer_, 1), 0);
    mixer_->SetEngineInformation(stats_);
    ASSERT_EQ(mixer_->SetMixabilityStatus(silence, true), 0);
    std::vector<char> heard;
    std::vector<int16_t> output;
    // One second is enough for the longest case: four tones from block 5 with gaps of 10 blocks
    // end at 5 + 4 * 8 + 3 * 10 = 67.
    for (int block = 0; block < 100; ++block) {
      for (const HandedTone& t : c.tones) {
        if (t.block == block) {
          // Handed over before the render of the same block, so a tone given at block 0 can
          // already sound in block 0.
          ASSERT_EQ(mixer_->PlayDtmfTone(static_cast<uint8_t>(t.event), 80, 10), 0);
        }
      }
      AudioFrame out = Render(8000, 1);
      ASSERT_EQ(out.samples_per_channel_, 80);
      heard.push_back(KeyOfBlock(out.data_));
      output.insert(output.end(), out.data_, out.data_ + 80);
    }
    // The runs of blocks that hold a key: each tone whole, in the order handed over.
    std::string keys;
    std::vector<int> starts, lengths;
    for (int block = 0; block < 100; ++block) {
      if (heard[block] == 0) continue;
      // A run begins where the key differs from the block before. The same key twice therefore
      // counts as two runs only because silent blocks lie between them.
      if (block == 0 || heard[block - 1] != heard[block]) {
        keys += heard[block];
        starts.push_back(block);
        lengths.push_back(0);
      }
      ++lengths.back();
    }
    std::string expected;
    for (const HandedTone& t : c.tones) expected += "0123456789*#ABCD"[t.event];
    ASSERT_EQ(keys, expected);
    // A second check over the whole output with a separate detector, which does not depend on the
    // block boundaries.
    EXPECT_EQ(voice_test::DetectDtmf(output, 8000), expected);
    for (size_t i = 0; i < starts.size(); ++i) {
      // 80 ms are 8 blocks; a tone cut short or run into the next would change the count.
      EXPECT_EQ(lengths[i], 8) << i;
      if (c.startBlocks[i] >= 0) {
        EXPECT_EQ(starts[i], c.startBlocks[i]) << i;
      }
      if (i > 0) {
        // From the end of one tone to the start of the next: with a first tone in blocks 0 to 7,
        // the second may start at block 18 at the earliest.
        EXPECT_GE(starts[i] - (starts[i - 1] + lengths[i - 1]), 10) << i;
      }
    }
  }
}

// The queue holds 20 tones: the 21st handed over while none could play is refused, and the 20
// play in order.
TEST_F(OutputMixerTest, TheToneQueueIsBounded) {
  Participant silence(1, 0);
  ASSERT_EQ(mixer_->SetMixabilityStatus(silence, true), 0);
  std::string expected;
  // Nothing is rendered in this loop, so no tone can leave the queue. The events wrap after 15,
  // and the expected keys end in 0123.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(mixer_->PlayDtmfTone(static_cast<uint8_t>(i % 16), 50, 10), 0) << i;
    expected += "0123456789*#ABCD"[i % 16];
  }
  EXPECT_EQ(mixer_->PlayDtmfTone(3, 50, 10), -1);
  EXPECT_EQ(stats_.LastError(), kVeDtmfToneRefused);
  std::vector<int16_t> output;
  // Each tone takes 5 blocks and a gap of at least 10, so 17 blocks for each leave a little room.
  for (int block = 0; block < 20 * 17; ++block) {
    AudioFrame out = Render(8000, 1);
    output.insert(output.end(), out.data_, out.data_ + 80);
  }
  EXPECT_EQ(voice_test::DetectDtmf(output, 8000), expected);
  // Played out, the queue takes tones again.
  EXPECT_EQ(mixer_->PlayDtmfTone(3, 50, 10), 0);
}

TEST_F(OutputMixerTest, WithAStereoMixTheToneLeavesTheRightChannelSilent) {
  Participant p(1, 9000, AudioFrame::kVadActive, 8000, 2);
  ASSERT_EQ(mixer_->SetMixabilityStatus(p, true), 0);
  Render(8000, 2);
  // This tone has no length and lasts until it is stopped.
  ASSERT_EQ(mixer_->StartPlayingDtmfTone(5, 10), 0);
  for (int block = 0; block < 3; ++block) {
    AudioFrame out = Render(8000, 2);
    ASSERT_EQ(out.num_channels_, 2);
    int16_t left[80], right[80];
    for (int i = 0; i < 80; ++i) {
      left[i] = out.data_[2 * i];
      right[i] = out.data_[2 * i + 1];
    }
    // The tone goes to the left channel only, and the participant's 9000 must be gone from the
    // right one as well, hence exactly 0.
    EXPECT_EQ(voe::MaxAbsValue(right, 80), 0);
    EXPECT_GT(voice_test::Goertzel(left, 80, 1336, 8000), 500);
  }
  ASSERT_EQ(mixer_->StopPlayingDtmfTone(), 0);
  AudioFrame out = Render(8000, 2);
  // The first right sample is back at full level in the very next block, with no fade.
  EXPECT_EQ(out.data_[1], 9000);
}

TEST_F(OutputMixerTest, HookAndLevelSeeTheMix) {
  class Hook : public VoEMediaProcess {
   public:
    // The hook gets the mix to change in place, under channel -1 because it belongs to no single
    // channel. It zeroes the samples so the test can see that the change reaches the device frame.
    void Process(int channel, ProcessingTypes type, int16_t audio[], int length, int rate, bool stereo) override {
      EXPECT_EQ(channel, -1);
      EXPECT_EQ(type, kPlaybackAllChannelsMixed);
      EXPECT_EQ(length, 80);
      EXPECT_EQ(rate, 8000);
      EXPECT_FALSE(stereo);
      for (int i = 0; i < length; ++i) audio[i] = 0;
      ++calls;
    }
    int calls = 0;
  } hook;
  Participant p(1, 32767);
  ASSERT_EQ(mixer_->SetMixabilityStatus(p, true), 0);
  ASSERT_EQ(mixer_->RegisterExternalMediaProcessing(hook), 0);
  AudioFrame out = Render(8000, 1);
  EXPECT_EQ(hook.calls, 1);
  EXPECT_EQ(voe::MaxAbsValue(out.data_, 80), 0);
  ASSERT_EQ(mixer_->DeRegisterExternalMediaProcessing(), 0);
  // The meter publishes on every eleventh frame, so eleven renders contain at least one renewal.
  // They also show that the removed hook is no longer called.
  for (int i = 0; i < 11; ++i) Render(8000, 1);
  EXPECT_EQ(hook.calls, 1);
  uint32_t level = 0, full = 0;
  mixer_->GetSpeechOutputLevel(level);
  mixer_->GetSpeechOutputLevelFullRange(full);
  EXPECT_EQ(level, 9u);
  EXPECT_EQ(full, 32767u);
}

TEST_F(OutputMixerTest, RecordsThePlayoutToAWavFileWithAnExactHeader) {
  file_test::TempFolder dir;
  Participant p(1, 1000);
  ASSERT_EQ(mixer_->SetMixabilityStatus(p, true), 0);
  // 16000 samples a second of 16 bits are the 256000 bits given, and 160 samples are one 10 ms
  // block.
  const CodecInst l16 = {105, "l16", 16000, 160, 1, 256000};
  ASSERT_EQ(mixer_->StartRecordingPlayout(dir.File("out.wav").c_str(), &l16), 0);
  // A second start reports success but keeps the first recording; the check on the other file
  // below shows that nothing went there.
  EXPECT_EQ(mixer_->StartRecordingPlayout(dir.File("other.wav").c_str(), &l16), 0);  // already recording
  for (int i = 0; i < 25; ++i) Render(8000, 1);
  ASSERT_EQ(mixer_->StopRecordingPlayout(), 0);
  const file_test::Bytes b = file_test::ReadAll(dir.File("out.wav"));
  // Each 8 kHz block is recorded as 160 samples at 16 kHz, or 320 bytes, so 25 renders give 44 +
  // 8000 = 8044 bytes.
  ASSERT_EQ(b.size(), 44u + 25 * 320);
  file_test::Bytes header;
  file_test::PutId(header, "RIFF");
  // The RIFF size leaves out its own 8 leading bytes: 8044 - 8 = 8036. It depends on the amount
  // recorded, so the file is read only after the recording has stopped.
  file_test::Put32(header, 36 + 25 * 320);
  file_test::PutId(header, "WAVE");
  file_test::PutId(header, "fmt ");
  file_test::Put32(header, 16);
  // PCM format 1, then one channel. The byte rate that follows is 16000 * 2 = 32000, with 2 bytes
  // for each sample frame.
  file_test::Put16(header, 1);
  file_test::Put16(header, 1);
  file_test::Put32(header, 16000);
  file_test::Put32(header, 32000);
  file_test::Put16(header, 2);
  file_test::Put16(header, 16);
  file_test::PutId(header, "data");
  file_test::Put32(header, 25 * 320);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), b.begin()));
  EXPECT_FALSE(file_test::ReadAll(dir.File("other.wav")).size() > 0);

  // Without a codec: raw 16 kHz samples.
  ASSERT_EQ(mixer_->StartRecordingPlayout(dir.File("out.pcm").c_str(), nullptr), 0);
  for (int i = 0; i < 10; ++i) Render(8000, 1);
  ASSERT_EQ(mixer_->StopRecordingPlayout(), 0);
  // Exactly 3200 bytes, so no header was written.
  EXPECT_EQ(file_test::ReadAll(dir.File("out.pcm")).size(), 10u * 320);
}

TEST_F(OutputMixerTest, RecordingRulesForCodecsAndStreams) {
  file_test::TempFolder dir;
  // A marker value: stopping when nothing is being recorded returns -1 but must leave the last
  // error as it was.
  stats_.SetLastError(1234);
  EXPECT_EQ(mixer_->StopRecordingPlayout(), -1);
  EXPECT_EQ(stats_.LastError(), 1234);

  const CodecInst stereo = {105, "L16", 16000, 160, 2, 512000};
  const CodecInst three = {105, "L16", 16000, 160, 3, 768000};
  EXPECT_EQ(mixer_->StartRecordingPlayout(dir.File("three.wav").c_str(), &three), -1);
  EXPECT_EQ(stats_.LastError(), kVeBadFileParameter);
  class Sink : public OutStream {
   public:
    // Accepts every write, so the refusal below comes from the stereo codec and not from the
    // stream.
    bool Write(const void*, int) override { return true; }
  } sink;
  EXPECT_EQ(mixer_->StartRecordingPlayout(&sink, &stereo), -1);
  EXPECT_EQ(stats_.LastError(), kVeBadFileParameter);
  // The same stereo codec that a stream refuses is accepted for a file.
  ASSERT_EQ(mixer_->StartRecordingPlayout(dir.File("stereo.wav").c_str(), &stereo), 0);
  Render(8000, 1);
  ASSERT_EQ(mixer_->StopRecordingPlayout(), 0);
  const file_test::Bytes b = file_test::ReadAll(dir.File("stereo.wav"));
  ASSERT_GE(b.size(), 44u);
  // The channel count stands at byte 22 of the WAV header and follows the codec, though the mix
  // itself was mono.
  EXPECT_EQ(file_test::Get16(b, 22), 2);  // channels
}

}  // namespace
}  // namespace dederi::voe
