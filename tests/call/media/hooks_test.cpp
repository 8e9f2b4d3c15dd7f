// The call's media hooks driven block by block: conference legs, the recording file with its chunk
// and password, a sound played into the call, the switches and the block of a speaker gain change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/ringbuffer.h"
#include "call/agent_harness.h"
#include "call/media/callmedia.h"
#include "call/sound/player.h"
#include "call/sound/wavefile.h"

namespace {

// At 8000 Hz, 80 samples make 10 ms. The hooks take their length in bytes, so calls below pass
// kBlock * 2, which is 160.
constexpr int kRate = 8000, kBlock = 80;

// One 10-ms block of a tone (continuous across blocks by the block number), or silence for hz 0.
std::vector<INT16> Block(double hz, int number, int rate = kRate) {
  const int n = rate / 100;
  std::vector<INT16> b(static_cast<size_t>(n));
  // number * n + i is the sample's index in the whole tone, so block 1 at 8000 Hz starts at sample
  // 80. With hz 0 the loop never runs and the zeroed vector stays silent. The peak of 6000 leaves
  // headroom: three such tones added reach at most 18000, within 16 bits.
  for (int i = 0; hz > 0 && i < n; ++i) b[i] = static_cast<INT16>(6000 * std::sin(2 * M_PI * hz * (number * n + i) / rate));
  return b;
}

// Goertzel filter for a single frequency. Scaling by 2 / size gives the tone's amplitude in sample
// units, so an unchanged Block tone reads about 6000 and the tests' thresholds compare with that.
// An empty vector reads 0 and would therefore satisfy a "less than" check.
double Level(const std::vector<INT16>& s, double hz, int rate = kRate) {
  const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (INT16 v : s) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Rounding can push the power slightly below zero when the tone is absent; the clamp keeps the
  // square root from giving NaN.
  return s.empty() ? 0 : 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / static_cast<double>(s.size());
}

// Fixture that calls the playback and capture hooks straight from the test body, so the block
// number is the only clock and each test decides exactly which blocks a call sees.
class MediaHooks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(agent_.Start(AgentSettings{})); }
  // Every call made by Call() is unregistered and its recording closed, even if a test left early
  // on a failed ASSERT. The references are dropped before the agent stops.
  void TearDown() override {
    for (auto& call : calls_) {
      ZELVERegister(call, 0);
      SIPCloseRecordFiles(call);
    }
    calls_.clear();
    agent_.Stop();
  }
  SIPTransactionPtr Call() {
    SIPTransactionPtr call = agent_.NewCall();
    SIPCallMediaOf(call);
    calls_.push_back(call);
    return call;
  }
  // Plays `farEnd` into the call's playback hook, then `mic` through its capture hook; what the
  // call sends and plays are appended.
  void Step(const SIPTransactionPtr& call, double farEnd, double mic, int number, std::vector<INT16>* sent,
            std::vector<INT16>* played) {
    // The hooks rewrite the block in place, so after each call `in` holds what is played and `out`
    // what is sent. The far end goes first, as it would be there to be recorded or mixed when the
    // microphone block of the same number arrives.
    std::vector<INT16> in = Block(farEnd, number), out = Block(mic, number);
    SIPVEPlaybackProcess(call, in.data(), kBlock * 2, kRate);
    if (played != nullptr) played->insert(played->end(), in.begin(), in.end());
    SIPVECaptureProcess(call, out.data(), kBlock * 2, kRate);
    if (sent != nullptr) sent->insert(sent->end(), out.begin(), out.end());
  }
  AgentHarness agent_;
  std::vector<SIPTransactionPtr> calls_;
};

TEST_F(MediaHooks, ConferenceCallsSendEachOthersFarEnds) {
  const double farEnds[] = {440, 1000, 1500};
  SIPTransactionPtr calls[3] = {Call(), Call(), Call()};
  for (auto& call : calls) {
    ASSERT_TRUE(ZELVERegister(call, 1));
    SIPSetConference(call, 1);
  }
  EXPECT_FALSE(ZELVERegister(calls[0], 1));  // registered once only
  std::vector<INT16> sent[3], played[3];
  for (int n = 0; n < 60; ++n) {
    // All three far ends of block n go in before any microphone block is processed, since each
    // leg's outgoing block needs the other two legs' audio.
    for (int i = 0; i < 3; ++i) {
      std::vector<INT16> in = Block(farEnds[i], n);
      SIPVEPlaybackProcess(calls[i], in.data(), kBlock * 2, kRate);
      // The first 20 blocks are left out as settling time. The remaining 40 are 0.4 s, a whole
      // number of cycles for each tone (440 Hz gives 176), so the tones don't leak into each
      // other's level.
      if (n >= 20) played[i].insert(played[i].end(), in.begin(), in.end());
    }
    for (int i = 0; i < 3; ++i) {
      std::vector<INT16> out = Block(i == 0 ? 2000 : 0, n);
      SIPVECaptureProcess(calls[i], out.data(), kBlock * 2, kRate);
      if (n >= 20) sent[i].insert(sent[i].end(), out.begin(), out.end());
    }
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    for (int j = 0; j < 3; ++j) {
      if (j == i) {
        EXPECT_LT(Level(sent[i], farEnds[j]), 50);  // never its own far end
      } else {
        EXPECT_GT(Level(sent[i], farEnds[j]), 3000);
      }
      // Comparing the two booleans checks both ways: the own tone must be present and the other
      // two absent.
      EXPECT_EQ(Level(played[i], farEnds[j]) > 3000, j == i);  // each plays its own far end
    }
    EXPECT_EQ(Level(sent[i], 2000) > 3000, i == 0);  // the microphone only where it spoke
  }
  // A conference call is silent while a call outside the conference has the focus.
  SIPTransactionPtr outside = Call();
  ASSERT_TRUE(ZELVERegister(outside, 1));
  SIPFocusCall(outside, 1);
  std::vector<INT16> muted;
  for (int n = 0; n < 10; ++n) Step(calls[0], 440, 2000, n, &muted, nullptr);
  EXPECT_LT(Level(muted, 2000), 50);
}

TEST_F(MediaHooks, RecordingHoldsBothEndsAsTheSwitchesLeaveThem) {
  struct Row {
    const char* name;
    bool disableInput, disableOutput, hold;
    bool nearEnd, farEnd;  // heard in the recording
    bool sent;             // the microphone reaches the peer
  };
  // A switch takes its own direction out of the recording, and the other direction stays. Hold
  // stops the microphone for both the peer and the recording, yet the far end is still recorded.
  const Row rows[] = {
      {"open", false, false, false, true, true, true},
      {"microphone off", true, false, false, false, true, false},
      {"speaker off", false, true, false, true, false, true},
      {"held", false, false, true, false, true, false},
  };
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char folder[] = "/tmp/zelcc-callrec-XXXXXX";
  const std::string dir = mkdtemp(folder);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SIPTransactionPtr call = Call();
    CallMedia* media = SIPCallMediaOf(call);
    media->focus = 1;
    media->disableAudioInput = row.disableInput ? 1 : 0;
    media->disableAudioOutput = row.disableOutput ? 1 : 0;
    call->LocalHold = row.hold ? 1 : 0;
    const std::string path = dir + "/" + row.name + ".wav";
    ASSERT_EQ(SIPStartRecordCall(call, path.c_str(), "", "a call"), 0);
    std::vector<INT16> sent;
    for (int n = 0; n < 100; ++n) Step(call, 1000, 440, n, &sent, nullptr);
    EXPECT_EQ(Level(sent, 440) > 2000, row.sent);
    ASSERT_TRUE(SIPCloseRecordFiles(call));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Header, 100 blocks, then the program's chunk behind the RIFF size.
    const DWORD data = 100 * kBlock * 2;
    ASSERT_EQ(bytes.size(), 44 + data + kSoundChunkFileBytes);
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    DWORD riff = 0, dataSize = 0, rate = 0;
    std::memcpy(&riff, &bytes[4], 4);
    std::memcpy(&rate, &bytes[24], 4);
    std::memcpy(&dataSize, &bytes[40], 4);
    // The RIFF size counts from after its own 8 bytes to the end of the audio: 36 + 16000 = 16036.
    // The program's chunk lies beyond it.
    EXPECT_EQ(riff, 36 + data);
    EXPECT_EQ(dataSize, data);
    EXPECT_EQ(rate, static_cast<DWORD>(kRate));
    EXPECT_EQ(bytes.compare(44 + data, 4, "xZEL"), 0);
    // The description's offset counts from after the chunk's first 8 bytes, which begin with the
    // tag.
    EXPECT_EQ(bytes.compare(44 + data + 8 + kSoundDescriptionOffset, 6, "a call"), 0);
    std::vector<INT16> audio(data / 2);
    std::memcpy(audio.data(), &bytes[44], data);
    EXPECT_EQ(Level(audio, 440) > 1500, row.nearEnd);
    EXPECT_EQ(Level(audio, 1000) > 1500, row.farEnd);
  }
  // With a password the audio is enciphered and deciphers with it.
  SIPTransactionPtr call = Call();
  SIPCallMediaOf(call)->focus = 1;
  const std::string path = dir + "/protected.wav";
  ASSERT_EQ(SIPStartRecordCall(call, path.c_str(), "s3cret", ""), 0);
  for (int n = 0; n < 100; ++n) Step(call, 1000, 440, n, nullptr, nullptr);
  ASSERT_TRUE(SIPCloseRecordFiles(call));
  WaveFileData wave{};
  EXPECT_EQ(WaveFileRead(path.c_str(), "wrong", &wave), 501);
  HeapFreeExt(wave.data);
  wave = WaveFileData{};
  ASSERT_EQ(WaveFileRead(path.c_str(), "s3cret", &wave), 0);
  // WaveFileRead checks the password but leaves the audio enciphered, so the caller deciphers it.
  // The length is rounded down to a multiple of 8; the 16000 bytes here are one already.
  SoundCipher("s3cret", wave.data, wave.dataLength & ~7u, FALSE);
  std::vector<INT16> audio(wave.dataLength / 2);
  std::memcpy(audio.data(), wave.data, audio.size() * 2);
  HeapFreeExt(wave.data);
  EXPECT_GT(Level(audio, 440), 1500);
  EXPECT_GT(Level(audio, 1000), 1500);
  std::system(("rm -rf " + dir).c_str());
}

TEST_F(MediaHooks, SoundIntoTheCallIsSentAndHeardUntilItEnds) {
  SIPTransactionPtr call = Call();
  SIPCallMediaOf(call)->focus = 1;
  std::shared_ptr<SoundCallSource> source = SIPCallSoundSource(call);
  {
    // The lock covers buffer, rate and flag together, and the scope releases it before the first
    // Step.
    std::lock_guard<std::mutex> hold(source->lock);
    std::vector<INT16> tone;
    for (int n = 0; n < 30; ++n) {
      // The source runs at 16000 Hz and the call at 8000, so finding 700 Hz later also proves the
      // rate conversion. Thirty blocks of 160 samples last 300 ms.
      std::vector<INT16> b = Block(700, n, 16000);
      tone.insert(tone.end(), b.begin(), b.end());
    }
    source->buffer.assign(reinterpret_cast<BYTE*>(tone.data()), reinterpret_cast<BYTE*>(tone.data() + tone.size()));
    source->sampleRate = 16000;
    source->active = true;
  }
  std::vector<INT16> sent, played;
  for (int n = 0; n < 20; ++n) Step(call, 0, 0, n, &sent, &played);
  EXPECT_GT(Level(sent, 700), 2000);    // the peer hears it
  EXPECT_GT(Level(played, 700), 1000);  // and so does the local user
  // The first 20 blocks used 200 ms of the sound; these carry on to 400 ms, past its end.
  for (int n = 20; n < 40; ++n) Step(call, 0, 0, n, nullptr, nullptr);
  std::lock_guard<std::mutex> hold(source->lock);
  EXPECT_FALSE(source->active);  // 300 ms of sound: ended
}

// The sound player plays a WAV file into the call's source.
TEST_F(MediaHooks, SoundPlayerPlaysIntoTheCall) {
  SIPTransactionPtr call = Call();
  SIPCallMediaOf(call)->focus = 1;
  char folder[] = "/tmp/zelcc-callsound-XXXXXX";
  const std::string dir = mkdtemp(folder);
  const std::string path = dir + "/tone.wav";
  {
    std::vector<INT16> tone;
    for (int n = 0; n < 100; ++n) {
      std::vector<INT16> b = Block(700, n, 16000);
      tone.insert(tone.end(), b.begin(), b.end());
    }
    std::ofstream out(path, std::ios::binary);
    // 36 is the 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the data header. The byte rate is
    // 16000 samples times 2 bytes.
    const DWORD data = static_cast<DWORD>(tone.size() * 2), riff = 36 + data, fmt = 16, rate = 16000, bytes = 32000;
    const WORD pcm = 1, channels = 1, align = 2, bits = 16;
    out.write("RIFF", 4).write(reinterpret_cast<const char*>(&riff), 4).write("WAVEfmt ", 8);
    out.write(reinterpret_cast<const char*>(&fmt), 4).write(reinterpret_cast<const char*>(&pcm), 2);
    out.write(reinterpret_cast<const char*>(&channels), 2).write(reinterpret_cast<const char*>(&rate), 4);
    out.write(reinterpret_cast<const char*>(&bytes), 4).write(reinterpret_cast<const char*>(&align), 2);
    out.write(reinterpret_cast<const char*>(&bits), 2).write("data", 4).write(reinterpret_cast<const char*>(&data), 4);
    out.write(reinterpret_cast<const char*>(tone.data()), data);
  }
  SoundPlayRequest request;
  request.call = SIPCallSoundSource(call);
  request.path = path;
  request.flags = kSoundAsynchronous;
  // An asynchronous start can return before the source is active, hence the wait below before any
  // block is driven.
  LockedPtr<SoundPlayer> player = SoundPlayerStart(request);
  ASSERT_TRUE(player.IsSet());
  ASSERT_EQ(player->resultCode.load(), 0);
  for (int i = 0; i < 100; ++i) {
    std::lock_guard<std::mutex> hold(request.call->lock);
    if (request.call->active) break;
    Sleep(10);
  }
  std::vector<INT16> sent;
  // Fifty blocks take 500 ms of the one-second tone, so it can't run out during the measurement.
  for (int n = 0; n < 50; ++n) Step(call, 0, 0, n, &sent, nullptr);
  EXPECT_GT(Level(sent, 700), 2000);
  ZELPlaySoundClose(player);
  std::system(("rm -rf " + dir).c_str());
}

TEST_F(MediaHooks, GainChangeBlockIsMutedAndNotRecorded) {
  SIPTransactionPtr call = Call();
  CallMedia* media = SIPCallMediaOf(call);
  media->focus = 1;
  // The wrapper lives on this stack frame, so the call's pointer to it is cleared at the end,
  // before TearDown uses the call again.
  VOICEENGINE wrapper{};
  wrapper._speakerGain = 2.0f;
  call->Media.VoiceEngine.Wrapper = &wrapper;
  media->disableAudioOutput = 1;
  std::vector<INT16> block = Block(1000, 0);
  // This block meets a gain of 2.0 for the first time and only takes it over into outputScaling.
  // The next block finds no change and goes the normal way, which sets recordFarEnd even with the
  // speaker off.
  SIPVEPlaybackProcess(call, block.data(), kBlock * 2, kRate);
  EXPECT_EQ(media->outputScaling, 2.0f);
  EXPECT_LT(Level(block, 1000), 1);  // the speaker switch holds for this block too
  EXPECT_EQ(media->recordFarEnd, nullptr);  // and it is not recorded
  block = Block(1000, 1);
  SIPVEPlaybackProcess(call, block.data(), kBlock * 2, kRate);
  EXPECT_NE(media->recordFarEnd, nullptr);
  call->Media.VoiceEngine.Wrapper = nullptr;
}

// The taps come with the call's media: the size a scope gives them before the first block holds,
// and each keeps the newest blocks of its direction as they were sent and played.
TEST_F(MediaHooks, TapsKeepTheNewestBlocksInTheSizeGivenBeforeTheMedia) {
  SIPTransactionPtr call = Call();
  CallMedia* media = SIPCallMediaOf(call);
  ASSERT_TRUE(media->sentTap != nullptr && media->receivedTap != nullptr);
  constexpr DWORD kBytes = 4 * kBlock * 2;
  // Room for four blocks, 640 bytes. Step then writes twenty, so only blocks 16 to 19 may remain.
  ZELCBufferReset(media->sentTap, kBytes);
  ZELCBufferReset(media->receivedTap, kBytes);
  media->focus = 1;
  std::vector<INT16> sent, played;
  for (int n = 0; n < 20; ++n) Step(call, 1000, 440, n, &sent, &played);
  const struct {
    const char* name;
    ZELCBUFFER* tap;
    const std::vector<INT16>& blocks;
  } taps[] = {{"sent", media->sentTap, sent}, {"received", media->receivedTap, played}};
  for (const auto& t : taps) {
    SCOPED_TRACE(t.name);
    std::vector<INT16> newest(4 * kBlock);
    ASSERT_TRUE(RingBufferRead(t.tap, newest.data(), kBytes));
    // An exact match with the tail of what the hooks left behind shows that the tap holds the
    // processed samples, not the raw input.
    EXPECT_EQ(newest, std::vector<INT16>(t.blocks.end() - 4 * kBlock, t.blocks.end()));
    EXPECT_GT(Level(newest, t.name[0] == 's' ? 440 : 1000), 3000);
    EXPECT_FALSE(RingBufferRead(t.tap, nullptr, 2));  // taken: nothing until the next block
  }
}

}  // namespace
