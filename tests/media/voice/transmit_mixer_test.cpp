// The transmit mixer between the capture callback and the sending channels: the mixing
// frequency, stereo handling, mute, typing and saturation warnings, blocks that cannot be made
// into frames, the external hooks, files played as the microphone and microphone recordings.
#include <gtest/gtest.h>

#include <memory>

#include "media/file/file_test_util.h"
#include "media/system/file_wrapper.h"
#include "media/system/process_thread.h"
#include "media/voice/audio_processing.h"
#include "media/voice/channel_manager.h"
#include "media/voice/statistics.h"
#include "media/voice/transmit_mixer.h"
#include "media/voice/utility.h"
#include "media/voice/voe_errors.h"
#include "media/voice/voice_test_util.h"
#include "platform/wav_file.h"

namespace dederi::voe {
namespace {

using voice_test::TestChannel;

// The key source is registered as a plain function with no context argument, so a test steers it
// through this global. It outlives each test, so whoever sets it must put it back to 0.
std::atomic<int> g_key_pressed{0};
int KeySource() {
  return g_key_pressed.load();
}

// Drives the mixer without an engine around it: Sender adds channels whose send settings the mixer
// reads, Block pushes 10 ms through the three capture stages, and the results are read from the
// TestChannels, from stats_ and from observers.
class TransmitMixerTest : public testing::Test {
 protected:
  // The factory has to be in place before the first CreateChannel, because Sender looks its
  // channel up with TestChannel::Get, which knows only channels made by TestChannel::Create.
  void SetUp() override {
    registry_.SetChannelFactory(&TestChannel::Create);
    ASSERT_EQ(TransmitMixer::Create(mixer_, 1), 0);
    mixer_->SetEngineInformation(*thread_, stats_, registry_);
  }
  // The mixer goes first, as it was handed the registry, the statistics, the thread and the
  // processing module. The channels and the module it worked with are freed only after it.
  void TearDown() override {
    TransmitMixer::Destroy(mixer_);
    registry_.DestroyAllChannels();
    AudioProcessing::Destroy(apm_);
  }
  // Returns a borrowed pointer: the registry owns the channel, so the pointer is dead after
  // DestroyAllChannels.
  TestChannel* Sender(int rate, int channels = 1) {
    int32_t id = -1;
    EXPECT_TRUE(registry_.CreateChannel(id));
    TestChannel* c = TestChannel::Get(id);
    c->send_rate = rate;
    c->send_channels = channels;
    c->sending = true;
    return c;
  }
  // The engine's capture-side module as Init sets it up.
  AudioProcessing* Apm() {
    apm_ = AudioProcessing::Create(1);
    apm_->set_sample_rate_hz(8000);
    apm_->gain_control()->set_analog_level_limits(0, 255);
    mixer_->SetAudioProcessingModule(apm_);
    return apm_;
  }
  // One 10 ms block, so 8000 Hz gives 80 samples per channel. The later two stages run even when
  // PrepareDemux fails, which lets a test see what the channels get after a bad block; the return
  // value is that of PrepareDemux alone.
  int Block(const int16_t* samples, int rate, int channels = 1, uint16_t micLevel = 0) {
    const int result = mixer_->PrepareDemux(samples, static_cast<uint32_t>(rate / 100), static_cast<uint8_t>(channels),
                                            static_cast<uint32_t>(rate), 0, 0, micLevel);
    mixer_->DemuxAndMix();
    mixer_->EncodeAndSend();
    return result;
  }
  // Passes on only the data pointer, so the vector must hold at least rate / 100 * channels
  // values: 160 for stereo at 8000 Hz.
  int Block(const std::vector<int16_t>& samples, int rate, int channels = 1) {
    return Block(samples.data(), rate, channels);
  }

  Statistics stats_{1};
  ChannelManager registry_{1};
  std::unique_ptr<ProcessThread> thread_{NewProcessThread()};
  TransmitMixer* mixer_ = nullptr;
  AudioProcessing* apm_ = nullptr;
};

TEST_F(TransmitMixerTest, MixingFrequencyIsTheHighestSendRateFrom8To32kHz) {
  struct Case {
    std::vector<int> rates;
    int expected;
  };
  // The highest rate is held between 8000 and 32000: with no sender the result is the lower bound,
  // and 48000 comes down to 32000.
  const Case cases[] = {{{}, 8000}, {{48000}, 32000}, {{16000, 8000}, 16000}, {{8000, 32000, 16000}, 32000}};
  // The device delivers 48000 Hz in every case, a rate no case expects, so a right answer can only
  // come from the channels' codecs.
  const std::vector<int16_t> block = voice_test::Tone(400, 3000, 48000, 480);
  for (const Case& c : cases) {
    // Clears the senders of the case before, whose rates would otherwise still count. Their
    // pointers die here, which is why the vector is made anew in each round.
    registry_.DestroyAllChannels();
    std::vector<TestChannel*> channels;
    for (int rate : c.rates) channels.push_back(Sender(rate));
    // A channel that does not send has no say.
    Sender(32000)->sending = false;
    ASSERT_EQ(Block(block, 48000), 0);
    EXPECT_EQ(mixer_->MixingFrequency(), c.expected);
    for (TestChannel* ch : channels) {
      // Every channel gets the block at the common mixing rate and not at its own: the 8000 Hz
      // sender in the last case receives 320 samples at 32000 Hz.
      EXPECT_EQ(ch->last_rate, c.expected);
      EXPECT_EQ(ch->last_mixing_frequency, c.expected);
      EXPECT_EQ(ch->Frames().back().samples_per_channel_, c.expected / 100);
      EXPECT_EQ(ch->encoded, 1);
    }
  }
}

// Left is 1000 and right is -3000 throughout, so the mono mix is their average, (1000 - 3000) / 2
// = -1000, and a swap of the sides shows up at once.
TEST_F(TransmitMixerTest, StereoDeviceBlocksAreMonoUnlessACodecIsStereo) {
  std::vector<int16_t> block(160);
  for (int i = 0; i < 80; ++i) {
    block[2 * i] = 1000;
    block[2 * i + 1] = -3000;
  }
  TestChannel* mono = Sender(8000);
  ASSERT_EQ(Block(block, 8000, 2), 0);
  AudioFrame f = mono->Frames().back();
  EXPECT_EQ(f.num_channels_, 1);
  EXPECT_EQ(f.data_[10], -1000);

  // One stereo codec is enough to keep both sides for everyone: the mono sender now receives a
  // two-channel frame as well. Samples are interleaved, so index 10 is a left sample and 11 a
  // right one.
  Sender(8000, 2);
  ASSERT_EQ(Block(block, 8000, 2), 0);
  f = mono->Frames().back();
  ASSERT_EQ(f.num_channels_, 2);
  EXPECT_EQ(f.data_[10], 1000);
  EXPECT_EQ(f.data_[11], -3000);
  mixer_->EnableStereoChannelSwapping(true);
  ASSERT_EQ(Block(block, 8000, 2), 0);
  f = mono->Frames().back();
  EXPECT_EQ(f.data_[10], -3000);
  EXPECT_EQ(f.data_[11], 1000);
}

TEST_F(TransmitMixerTest, MuteTimeOf25MsMutesThreeBlocks) {
  TestChannel* c = Sender(8000);
  const std::vector<int16_t> block(80, 5000);
  // The time is counted in whole 10 ms blocks and rounded up: 25 ms takes three blocks, and the
  // fourth comes through with its 5000 intact.
  mixer_->UpdateMuteMicrophoneTime(25);
  for (int i = 0; i < 4; ++i) Block(block, 8000);
  const std::vector<AudioFrame> frames = c->Frames();
  ASSERT_EQ(frames.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(voe::MaxAbsValue(frames[i].data_, 80), 0) << i;
  EXPECT_EQ(frames[3].data_[0], 5000);
  // The mute switch works apart from the timed mute, which the fourth block showed to have run
  // out.
  mixer_->SetMute(true);
  Block(block, 8000);
  EXPECT_EQ(voe::MaxAbsValue(c->Frames().back().data_, 80), 0);
  EXPECT_TRUE(mixer_->Mute());
}

// With a key pressed at every block of speech the penalty grows by 100 and decays by 1 per
// block: 99, 198, 297, then 397 passes 300 and raises the warning, which the next periodic call
// hands to the observer once.
TEST_F(TransmitMixerTest, TypingDuringSpeechRaisesTheTypingWarning) {
  // The posting of the warning can be seen only in the trace, so the capture is installed and the
  // filter opened to all levels before any block runs.
  voice_test::Traces traces;
  Trace::SetLevelFilter(kTraceAll);
  AudioProcessing* apm = Apm();
  apm->voice_detection()->Enable(true);
  apm->voice_detection()->set_likelihood(AudioProcessing::VoiceDetection::kModerateLikelihood);
  mixer_->SetKeyPressedSource(&KeySource);
  voice_test::ErrorObserver observer;
  ASSERT_EQ(mixer_->RegisterVoiceEngineObserver(observer), 0);

  const std::vector<int16_t> quiet(80, 0);
  // Half a second of silence with no key down, so no penalty has built up when the speech starts.
  for (int i = 0; i < 50; ++i) Block(quiet, 8000);
  g_key_pressed = 1;
  const std::vector<int16_t> voice = voice_test::Tone(300, 8000, 8000, 8000);
  // Must match the mixer's trace text letter for letter, the run-together last word included.
  const char* posted = "TransmitMixer::TypingDetection() VE_TYPING_NOISE_WARNING message has been posted forcallback";
  int active = 0;
  // Up to one second of tone in 80-sample steps. Blocks in which the detector has not yet found
  // voice are allowed and not counted; the loop ends at the fourth active one.
  for (size_t at = 0; at + 80 <= voice.size() && active < 4; at += 80) {
    Block(&voice[at], 8000);
    if (apm->voice_detection()->stream_has_voice()) ++active;
    // Checked after every block, so a warning that comes too early fails as surely as one that is
    // missing.
    EXPECT_EQ(traces.capture.Contains(posted), active >= 4) << "after " << active << " active blocks";
  }
  g_key_pressed = 0;
  ASSERT_EQ(active, 4);
  // The capture path only posts the warning. The first periodic call delivers it, with -1 in place
  // of a channel id, and the second finds nothing left to deliver.
  EXPECT_TRUE(observer.Errors().empty());
  mixer_->OnPeriodicProcess();
  mixer_->OnPeriodicProcess();
  EXPECT_EQ(observer.Errors(), (std::vector<std::pair<int, int>>{{-1, kVeTypingNoiseWarning}}));
  // Starts at -1 so that the 0 checked below must have been written by the call.
  int seconds = -1;
  mixer_->TimeSinceLastTyping(seconds);
  EXPECT_EQ(seconds, 0);
}

TEST_F(TransmitMixerTest, SaturatedCaptureRaisesTheSaturationWarning) {
  AudioProcessing* apm = Apm();
  apm->gain_control()->Enable(true);
  voice_test::ErrorObserver observer;
  ASSERT_EQ(mixer_->RegisterVoiceEngineObserver(observer), 0);
  // Only one observer can be registered at a time; the second attempt is refused and leaves its
  // reason in the statistics.
  EXPECT_EQ(mixer_->RegisterVoiceEngineObserver(observer), -1);
  EXPECT_EQ(stats_.LastError(), kVeInvalidOperation);
  // A 300 Hz cycle is 26.67 samples at 8000 Hz, so sample 20 lands on -32767 and sample 60 on
  // 32767: the block does reach full scale.
  const std::vector<int16_t> loud = voice_test::Tone(300, 32767, 8000, 80);
  Block(loud, 8000);
  mixer_->OnPeriodicProcess();
  // A block at normal level follows to show that the warning is raised once and not repeated by
  // the next periodic call.
  const std::vector<int16_t> normal = voice_test::Tone(300, 3000, 8000, 80);
  Block(normal, 8000);
  mixer_->OnPeriodicProcess();
  EXPECT_EQ(observer.Errors(), (std::vector<std::pair<int, int>>{{-1, kVeSaturationWarning}}));
}

TEST_F(TransmitMixerTest, ABlockThatCannotBeMadeIntoAFrameIsGivenToNoChannel) {
  TestChannel* sender = Sender(8000);
  TestChannel* held = Sender(8000);
  // A channel on input hold gets no audio, yet its timestamp still moves on, so time does not
  // stand still for it.
  held->input_hold = true;
  const std::vector<int16_t> block(80, 100);
  ASSERT_EQ(Block(block, 8000), 0);
  EXPECT_EQ(sender->demuxed, 1);
  EXPECT_EQ(sender->encoded, 1);
  EXPECT_EQ(held->demuxed, 0);
  EXPECT_EQ(held->timestamp_updates, 1);

  // Nothing was prepared, so the sender is neither given a frame nor asked to encode. It has its
  // timestamp updated instead, as the held channel has: the sender goes from 0 updates to 1, the
  // held one from 1 to 2.
  EXPECT_EQ(Block(block.data(), 0), -1);  // no rate: nothing to resample
  EXPECT_EQ(sender->demuxed, 1);
  EXPECT_EQ(sender->encoded, 1);
  EXPECT_EQ(sender->timestamp_updates, 1);
  EXPECT_EQ(held->timestamp_updates, 2);
}

TEST_F(TransmitMixerTest, HooksSeeTheSignalBeforeAndAfterProcessing) {
  class Hook : public VoEMediaProcess {
   public:
    // Keeping the first sample is enough because the blocks fed in are constant. The length check
    // also shows that the hook is given mono audio of 10 ms.
    void Process(int, ProcessingTypes t, int16_t audio[], int length, int rate, bool) override {
      type = t;
      first = audio[0];
      EXPECT_EQ(length, rate / 100);
      ++calls;
    }
    ProcessingTypes type{};
    int first = 0, calls = 0;
  } before, after;
  AudioProcessing* apm = Apm();
  // A fixed gain without limiter is a plain factor, so the expected output can be computed:
  // 10^(6/20) is 1.995, which turns 1000 into 1995.
  apm->gain_control()->set_mode(AudioProcessing::GainControl::kFixedDigital);
  apm->gain_control()->set_compression_gain_db(6);
  apm->gain_control()->enable_limiter(false);
  apm->gain_control()->Enable(true);
  // The transmit side takes hooks only at its recording points: a playback point is refused, and
  // so is a null hook.
  EXPECT_EQ(mixer_->RegisterExternalMediaProcessing(&before, kPlaybackAllChannelsMixed), -1);
  EXPECT_EQ(mixer_->RegisterExternalMediaProcessing(nullptr, kRecordingPreprocessing), -1);
  ASSERT_EQ(mixer_->RegisterExternalMediaProcessing(&before, kRecordingPreprocessing), 0);
  ASSERT_EQ(mixer_->RegisterExternalMediaProcessing(&after, kRecordingAllChannelsMixed), 0);
  Block(std::vector<int16_t>(80, 1000), 8000);
  EXPECT_EQ(before.type, kRecordingPreprocessing);
  EXPECT_EQ(before.first, 1000);
  EXPECT_EQ(after.type, kRecordingAllChannelsMixed);
  EXPECT_EQ(after.first, 1995);  // +6 dB
  // Each point has its own hook, so removing the first leaves the second running: 1 call against 2
  // after the next block.
  ASSERT_EQ(mixer_->DeRegisterExternalMediaProcessing(kRecordingPreprocessing), 0);
  Block(std::vector<int16_t>(80, 1000), 8000);
  EXPECT_EQ(before.calls, 1);
  EXPECT_EQ(after.calls, 2);
}

TEST_F(TransmitMixerTest, AFilePlaysAsTheMicrophone) {
  file_test::TempFolder dir;
  wavtest::Wav wav{8000, 1, voice_test::Tone(1000, 4000, 8000, 800)};
  ASSERT_TRUE(wavtest::WriteWav(dir.File("tone.wav"), wav));
  TestChannel* c = Sender(8000);
  // Stopping when nothing plays returns 0 but still records an error, whereas scaling in the same
  // state returns -1.
  EXPECT_EQ(mixer_->StopPlayingFileAsMicrophone(), 0);
  EXPECT_EQ(stats_.LastError(), kVeInvalidOperation);
  EXPECT_EQ(mixer_->ScaleFileAsMicrophonePlayout(0.5f), -1);

  ASSERT_EQ(mixer_->StartPlayingFileAsMicrophone(dir.File("tone.wav").c_str(), false, FileFormat::Wav, 0, 1.0f, 0,
                                                 nullptr),
            0);
  EXPECT_EQ(mixer_->IsPlayingFileAsMicrophone(), 1);
  // A constant of 700 makes the microphone easy to tell from the file: at first the file replaces
  // it completely.
  const std::vector<int16_t> mic(80, 700);
  Block(mic, 8000);
  AudioFrame f = c->Frames().back();
  EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.begin() + 80, f.data_));
  // From here the file is added to the microphone instead of replacing it. The second block takes
  // samples 80 to 159, and the peak of 4000 + 700 is far from clipping.
  mixer_->SetMixWithMicStatus(true);
  Block(mic, 8000);
  f = c->Frames().back();
  for (int i = 0; i < 80; ++i) EXPECT_EQ(f.data_[i], wav.samples[80 + i] + 700);
  // The file's end stops the playing.
  for (int i = 0; i < 12; ++i) Block(mic, 8000);
  // The file holds 800 samples, ten blocks. Two were used above, so the twelve just sent run past
  // the remaining eight.
  EXPECT_EQ(mixer_->IsPlayingFileAsMicrophone(), 0);

  EXPECT_EQ(mixer_->StartPlayingFileAsMicrophone(dir.File("missing.wav").c_str(), false, FileFormat::Wav, 0, 1.0f, 0,
                                                 nullptr),
            -1);
  EXPECT_EQ(stats_.LastError(), kVeFileStartFailed);
  EXPECT_EQ(mixer_->StartPlayingFileAsMicrophone(nullptr, FileFormat::Wav, 0, 1.0f, 0, nullptr), -1);
  EXPECT_EQ(stats_.LastError(), kVeFileStartFailed);
}

TEST_F(TransmitMixerTest, MicrophoneRecordingChecksItsCodec) {
  file_test::TempFolder dir;
  // The last field is rate times 16 bits times channels, here 16000 * 16 * 3 = 768000.
  const CodecInst three = {105, "L16", 16000, 160, 3, 768000};
  const CodecInst stereo = {105, "L16", 16000, 160, 2, 512000};
  const CodecInst l16 = {105, "L16", 8000, 80, 1, 128000};
  EXPECT_EQ(mixer_->StartRecordingMicrophone(dir.File("a.wav").c_str(), &three), -1);
  EXPECT_EQ(stats_.LastError(), kVeBadFileParameter);
  class Sink : public OutStream {
   public:
    bool Write(const void*, int) override { return true; }
  } sink;
  // Cleared so that the check below cannot pass on the error left by the three-channel attempt.
  stats_.SetLastError(0);
  EXPECT_EQ(mixer_->StartRecordingMicrophone(&sink, &stereo), -1);
  EXPECT_EQ(stats_.LastError(), kVeBadFileParameter);
  EXPECT_EQ(mixer_->StopRecordingMicrophone(), 0);

  // Recording at 8000 Hz matches the blocks and the mixing rate with no sender, so the samples can
  // be compared exactly.
  ASSERT_EQ(mixer_->StartRecordingMicrophone(dir.File("mic.wav").c_str(), &l16), 0);
  EXPECT_TRUE(mixer_->IsRecordingMic());
  const std::vector<int16_t> block = voice_test::Tone(500, 3000, 8000, 80);
  for (int i = 0; i < 5; ++i) Block(block, 8000);
  // The recording has to be stopped before the file is read back. Five blocks of 80 make 400
  // samples, and the last block starts at 320.
  ASSERT_EQ(mixer_->StopRecordingMicrophone(), 0);
  wavtest::Wav recorded;
  ASSERT_TRUE(wavtest::ReadWav(dir.File("mic.wav"), &recorded));
  EXPECT_EQ(recorded.rate, 8000u);
  ASSERT_EQ(recorded.samples.size(), 400u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), recorded.samples.begin() + 320));
}

}  // namespace
}  // namespace dederi::voe
