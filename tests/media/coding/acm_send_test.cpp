// The module's send path: codec registration, input conversion and timestamps, packing,
// DTX with comfort noise, RED, and the wrapper's input buffer.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acm_test_util.h"
#include "g729/prim_cpu.h"
#include "media/coding/acm_codec_base.h"
#include "media/coding/acm_codec_database.h"
#include "media/coding/codecs/g711/g711.h"
#include "media/system/trace_capture.h"

using namespace dederi;
using coding_test::Codec;
using coding_test::Frame;
using coding_test::PacketCollector;
using coding_test::Sine;

namespace {

// Feeds an AudioCodingModule 10 ms frames and checks what comes out of it: results, trace texts
// and packets. Cycle adds one frame and runs Process, which returns 0 while a packet is still
// filling and a byte count once it is full. The packets reach a PacketCollector through the
// module's callbacks, and the tests compare them with the input, for PCMU byte by byte through
// G711LinearToUlaw. A send codec has to be registered before audio goes in. The CodecWrapperTest
// cases skip the module and drive an ACMCodecBase directly, where buffering and dropping show in
// the return values.
class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acm_.reset(AudioCodingModule::Create(1));
    ASSERT_NE(acm_, nullptr);
    // One collector serves both callbacks. SendData appends a packet and InFrameType then writes
    // the encoding type into the newest one, so the encodingType checks hold only if the module
    // reports the type after it delivers the packet.
    acm_->RegisterPacketizationCallback(&sent_);
    acm_->RegisterVADCallback(&sent_);
  }

  // Adds 10 ms of `samples` and runs Process; returns Process's result.
  int32_t Cycle(int rate, int channels, uint32_t timestamp, const int16_t* samples) {
    // A negative result fails the test but does not stop it, so Process still runs and its result
    // still reaches the caller.
    EXPECT_GE(acm_->Add10MsData(Frame(rate, channels, timestamp, samples)), 0);
    return acm_->Process();
  }

  // Declared before traceScope_, which keeps its address: members are built in this order and
  // destroyed in reverse, so the capture outlives the scope.
  test::TraceCapture trace_;
  test::ScopedTraceCapture traceScope_{&trace_};
  std::unique_ptr<AudioCodingModule> acm_;
  PacketCollector sent_;
};

const CodecInst kPcmu = Codec(0, "PCMU", 8000, 160, 1, 64000);

}  // namespace

TEST_F(SendTest, RegistrationRulesAndTheirTexts) {
  // The steps run in this order on a single module, so each one meets the state left by those
  // before it. The closing PCMU entry has to stay last, because the checks after the loop expect
  // it to be the current codec.
  struct Step {
    CodecInst codec;
    int32_t result;
    const char* trace;  // expected text, or null
  } steps[] = {
      {Codec(0, "PCMU", 8000, 160, 3, 64000), -1,
       "Registering Send codec failed due to wrong number of channels, 3. Only mono codecs are supported"},
      {Codec(106, "telephone-event", 8000, 240, 1, 0), -1, "telephone-event cannot be registered as send codec"},
      {Codec(-1, "red", 8000, 0, 1, 0), -1, "Invalid payload-type -1 for red."},
      {Codec(96, "red", 8000, 0, 1, 0), 0, nullptr},
      {Codec(98, "CN", 16000, 480, 1, 0), 0, nullptr},
      {Codec(97, "CN", 11025, 480, 1, 0), -1, "Call to ACMCodecDB::CodecNumber failed, Codec not found"},
      {Codec(-1, "PCMU", 8000, 160, 1, 64000), -1, "Invalid payload-type -1 for PCMU."},
      {Codec(0, "PCMU", 8000, 170, 1, 64000), -1, "Packet size is out of range for PCMU"},
      {Codec(103, "ISAC", 16000, 480, 1, 32000), 0, nullptr},
      {Codec(103, "ISAC", 16000, 480, 1, 60000), -1, nullptr},
      {kPcmu, 0, nullptr},
  };
  for (const Step& s : steps) {
    // Without clearing, a text traced by an earlier step could satisfy this step's check.
    trace_.Clear();
    EXPECT_EQ(acm_->RegisterSendCodec(s.codec), s.result) << s.codec.plname;
    if (s.trace) {
      EXPECT_TRUE(trace_.Contains(s.trace)) << s.trace;
    }
  }
  // The last registration holds.
  CodecInst current{};
  ASSERT_EQ(acm_->SendCodec(&current), 0);
  EXPECT_STREQ(current.plname, "PCMU");
  EXPECT_EQ(acm_->SendFrequency(), 8000);
  EXPECT_EQ(acm_->SendBitrate(), 64000);
}

TEST_F(SendTest, OperationsThatNeedASendCodecFailWithoutOne) {
  CodecInst c{};
  EXPECT_EQ(acm_->SendCodec(&c), -1);
  EXPECT_EQ(acm_->SendFrequency(), -1);
  EXPECT_EQ(acm_->SendBitrate(), -1);
  EXPECT_EQ(acm_->SetReceivedBandwidthEstimate(32000), -1);
  struct Op {
    const char* name;
    // A lambda without captures converts to this plain function pointer, provided it returns
    // exactly int32_t.
    int32_t (*run)(AudioCodingModule*);
  } ops[] = {
      {"TimeUntilNextProcess", [](AudioCodingModule* m) { return m->TimeUntilNextProcess(); }},
      {"Process", [](AudioCodingModule* m) { return m->Process(); }},
      {"ResetEncoder", [](AudioCodingModule* m) { return m->ResetEncoder(); }},
      {"Add10MsData", [](AudioCodingModule* m) { return m->Add10MsData(AudioFrame()); }},
      {"ReplaceInternalDTXWithDedEri", [](AudioCodingModule* m) { return m->ReplaceInternalDTXWithDedEri(true); }},
      {"SetISACMaxRate", [](AudioCodingModule* m) { return m->SetISACMaxRate(32000); }},
  };
  for (const Op& op : ops) {
    trace_.Clear();
    EXPECT_EQ(op.run(acm_.get()), -1) << op.name;
    // The expected text is built from the name, so an entry in the table must spell it just as the
    // trace does.
    EXPECT_TRUE(trace_.Contains(std::string(op.name) + " failed: No send codec is registered.")) << op.name;
  }
  // SetVAD without a codec keeps the settings for later.
  EXPECT_EQ(acm_->SetVAD(true, false, 2), 0);
  // The flag dtx and the mode start at values that the checks below reject, so a VADStatus that
  // wrote nothing would be noticed.
  bool dtx = false, vad = false;
  int mode = -1;
  acm_->VADStatus(&dtx, &vad, &mode);
  EXPECT_TRUE(dtx);
  EXPECT_FALSE(vad);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(acm_->SetVAD(false, true, 4), -1);
  EXPECT_TRUE(trace_.Contains("Invalid VAD Mode 4, no change is made to VAD/DTX status"));
  // Registering now applies them: DTX needs the detector, which comes on by itself.
  ASSERT_EQ(acm_->RegisterSendCodec(kPcmu), 0);
  acm_->VADStatus(&dtx, &vad, &mode);
  EXPECT_TRUE(dtx);
  EXPECT_TRUE(vad);
}

TEST_F(SendTest, StereoSendingSwitchesVadAndDtxOff) {
  ASSERT_EQ(acm_->RegisterSendCodec(kPcmu), 0);
  ASSERT_EQ(acm_->SetVAD(true, true, 1), 0);
  trace_.Clear();
  ASSERT_EQ(acm_->RegisterSendCodec(Codec(110, "PCMU", 8000, 160, 2, 64000)), 0);
  EXPECT_TRUE(trace_.Contains("VAD/DTX is turned off, not supported when sending stereo."));
  // Both flags start as true, so the checks for false prove that they were written.
  bool dtx = true, vad = true;
  int mode = 0;
  acm_->VADStatus(&dtx, &vad, &mode);
  EXPECT_FALSE(dtx);
  EXPECT_FALSE(vad);
  EXPECT_EQ(acm_->SetVAD(false, true, 1), -1);
  EXPECT_TRUE(trace_.Contains("VAD/DTX not supported for stereo sending"));

  // A mono frame into the stereo codec: each sample goes to both channels.
  const std::vector<int16_t> tone = Sine(8000, 400, 8000, 160);
  // A packet needs 160 samples per channel and this frame brings 80, hence 0. The next frame
  // completes it: 160 samples in two channels at one byte each make 320 bytes.
  ASSERT_EQ(Cycle(8000, 1, 0, tone.data()), 0);
  ASSERT_EQ(Cycle(8000, 1, 80, tone.data() + 80), 320);
  ASSERT_EQ(sent_.packets.size(), 1u);
  const std::vector<uint8_t>& p = sent_.packets[0].payload;
  for (int i = 0; i < 160; ++i) {
    // The stereo payload is interleaved, so sample i lies at bytes 2i and 2i + 1.
    ASSERT_EQ(p[2 * i], G711LinearToUlaw(tone[i])) << i;
    ASSERT_EQ(p[2 * i + 1], p[2 * i]) << i;
  }
}

TEST_F(SendTest, PacketSizeOrPayloadTypeChangeKeepsTheEncoderAndItsAudio) {
  ASSERT_EQ(acm_->RegisterSendCodec(kPcmu), 0);
  const std::vector<int16_t> tone = Sine(8000, 300, 5000, 480);
  EXPECT_EQ(Cycle(8000, 1, 1000, tone.data()), 0);
  // Only the payload type changes: the buffered 10 ms stays and goes out under the new type.
  ASSERT_EQ(acm_->RegisterSendCodec(Codec(96, "PCMU", 8000, 160, 1, 64000)), 0);
  // The packet needs 160 samples and only 80 arrive here, so a full packet proves that the block
  // added before the new registration survived. Its timestamp of 1000 is that older block's.
  EXPECT_EQ(Cycle(8000, 1, 1080, tone.data() + 80), 160);
  ASSERT_EQ(sent_.packets.size(), 1u);
  EXPECT_EQ(sent_.packets[0].payloadType, 96);
  EXPECT_EQ(sent_.packets[0].timestamp, 1000u);
  // Only the packet size changes: the encoder is re-initialised in place, again keeping audio.
  EXPECT_EQ(Cycle(8000, 1, 1160, tone.data() + 160), 0);
  // The packet grows to 240 samples while 80 are waiting. The next block makes 160, still too few,
  // and the one after it makes 240, so the packet covers tone[160] to tone[399] and carries the
  // timestamp 1160 of its first block.
  ASSERT_EQ(acm_->RegisterSendCodec(Codec(96, "PCMU", 8000, 240, 1, 64000)), 0);
  EXPECT_EQ(Cycle(8000, 1, 1240, tone.data() + 240), 0);
  EXPECT_EQ(Cycle(8000, 1, 1320, tone.data() + 320), 240);
  ASSERT_EQ(sent_.packets.size(), 2u);
  EXPECT_EQ(sent_.packets[1].timestamp, 1160u);
  for (int i = 0; i < 240; ++i) ASSERT_EQ(sent_.packets[1].payload[i], G711LinearToUlaw(tone[160 + i]));
  CodecInst current{};
  ASSERT_EQ(acm_->SendCodec(&current), 0);
  EXPECT_EQ(current.pacsize, 240);
  EXPECT_EQ(current.pltype, 96);

  // A rate change goes to the encoder as a rate, not a new encoder.
  ASSERT_EQ(acm_->RegisterSendCodec(Codec(120, "opus", 48000, 960, 1, 32000)), 0);
  ASSERT_EQ(acm_->RegisterSendCodec(Codec(120, "opus", 48000, 960, 1, 64000)), 0);
  // Only the reported rate is compared here; no opus audio is encoded in this test.
  EXPECT_EQ(acm_->SendBitrate(), 64000);
}

TEST_F(SendTest, PcmuPacksTwentyMillisecondsPerPacket) {
  ASSERT_EQ(acm_->RegisterSendCodec(kPcmu), 0);
  // 160 samples at 8 kHz last 20 ms. After the first block of each pair, 10 ms remain.
  EXPECT_EQ(acm_->TimeUntilNextProcess(), 20);
  const std::vector<int16_t> tone = Sine(8000, 1000, 10000, 800);
  for (int block = 0; block < 10; ++block) {
    const int32_t r = Cycle(8000, 1, 5000 + 80 * block, tone.data() + 80 * block);
    // Even blocks only fill half a packet and odd ones complete it, so ten blocks give five
    // packets.
    EXPECT_EQ(r, block % 2 ? 160 : 0) << block;
    if (block % 2 == 0) {
      EXPECT_EQ(acm_->TimeUntilNextProcess(), 10);
    }
  }
  ASSERT_EQ(sent_.packets.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    const auto& p = sent_.packets[k];
    EXPECT_EQ(p.frameType, kAudioFrameSpeech);
    EXPECT_EQ(p.payloadType, 0);
    // A packet is stamped with the time of its first sample, not with that of the block that
    // completed it.
    EXPECT_EQ(p.timestamp, 5000u + 160 * k);
    EXPECT_EQ(p.encodingType, kActiveNormalEncoded);
    ASSERT_EQ(p.payload.size(), 160u);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(p.payload[i], G711LinearToUlaw(tone[160 * k + i]));
  }
}

TEST_F(SendTest, ResampledInputAdvancesTimestampsAtTheCodecRateAcrossTheWrap) {
  // L16 at 16 kHz in 10 ms packets: every Process delivers one packet with its timestamp.
  ASSERT_EQ(acm_->RegisterSendCodec(Codec(107, "L16", 16000, 160, 1, 256000)), 0);
  const std::vector<int16_t> tone = Sine(48000, 1000, 8000, 480 * 6);
  // Unsigned arithmetic wraps, so this is 1600 below 2^32. Three steps of 480 then lead to 160
  // below it.
  const uint32_t start = 0u - 160u - 3 * 480u;
  // The fifth stamp is not 480 after the fourth: it goes 160 up to the wrap and 64 beyond, 224 in
  // all. The audio itself still comes in full 480-sample blocks.
  const uint32_t inputs[] = {start, start + 480, start + 960, 0u - 160u, 64, 544};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Cycle(48000, 1, inputs[i], tone.data() + 480 * i), 320) << i;
  ASSERT_EQ(sent_.packets.size(), 6u);
  // The first is measured from the start value 0xD87F3F9F.
  EXPECT_EQ(sent_.packets[0].timestamp, 0xD87F3F9Fu + static_cast<uint32_t>((start - 0xD87F3F9Fu) / 3.0));
  // Input stamps run at 48 kHz and output stamps at 16 kHz, so a step is divided by 3: 480 gives
  // 160, and 224 gives 74.67, cut to 74.
  const uint32_t expectedSteps[] = {160, 160, 160, 74, 160};  // the wrap counts 224 input samples
  for (int i = 1; i < 6; ++i)
    EXPECT_EQ(sent_.packets[i].timestamp - sent_.packets[i - 1].timestamp, expectedSteps[i - 1]);
  for (const auto& p : sent_.packets) EXPECT_EQ(p.payload.size(), 320u);
}

TEST_F(SendTest, DtxSendsOneSidThenEmptyFramesUntilSpeechResumes) {
  ASSERT_EQ(acm_->RegisterSendCodec(kPcmu), 0);
  ASSERT_EQ(acm_->RegisterSendCodec(Codec(96, "CN", 8000, 240, 1, 0)), 0);  // our comfort-noise type
  ASSERT_EQ(acm_->SetVAD(true, true, 0), 0);
  // The fixed seed makes every run use the same noise, so the packet counts below are repeatable.
  std::mt19937 random(5);
  std::normal_distribution<float> loud(0.0f, 4000.0f);
  std::normal_distribution<float> quiet(0.0f, 20.0f);
  auto run = [&](int blocks, std::normal_distribution<float>& dist, uint32_t* ts) {
    for (int b = 0; b < blocks; ++b) {
      int16_t x[80];
      // The cast would be undefined beyond the int16_t range, but 32767 is more than eight
      // deviations away even for the loud noise.
      for (int16_t& v : x) v = static_cast<int16_t>(dist(random));
      // The results are not checked here; the test judges the recorded packets instead. The
      // timestamp runs on through the caller's variable, so the phases form one unbroken stream.
      acm_->Add10MsData(Frame(8000, 1, *ts, x));
      acm_->Process();
      *ts += 80;
    }
  };
  uint32_t ts = 0;
  run(30, quiet, &ts);  // the detector learns the noise floor
  // Each phase is marked by the packet count at its start. The phases have even numbers of blocks
  // and a packet takes two, so no speech packet straddles a border.
  const size_t speechStart = sent_.packets.size();
  run(50, loud, &ts);
  const size_t speechPackets = sent_.packets.size();
  run(100, quiet, &ts);  // one second of silence
  const size_t silencePackets = sent_.packets.size();
  run(20, loud, &ts);

  // 50 blocks of 10 ms fill 25 packets of 20 ms, so no loud frame may be lost to the detector.
  ASSERT_EQ(speechPackets - speechStart, 25u);
  for (size_t i = speechStart; i < speechPackets; ++i) EXPECT_EQ(sent_.packets[i].encodingType, kActiveNormalEncoded);
  // The hangover keeps a few speech packets; then one SID, then empty frames, a SID at most
  // every 100 ms.
  size_t i = speechPackets;
  while (i < silencePackets && sent_.packets[i].frameType == kAudioFrameSpeech) ++i;
  // Six packets allow the detector up to 120 ms before it lets go of the speech.
  EXPECT_LE(i - speechPackets, 6u);
  ASSERT_LT(i, silencePackets);
  const auto& sid = sent_.packets[i];
  EXPECT_EQ(sid.frameType, kAudioFrameCN);
  EXPECT_EQ(sid.payloadType, 96);
  EXPECT_EQ(sid.encodingType, kPassiveDTXNB);
  EXPECT_EQ(sid.payload.size(), 9u);  // level and eight reflection coefficients
  uint32_t lastSid = sid.timestamp;
  int sids = 1;
  for (++i; i < silencePackets; ++i) {
    const auto& p = sent_.packets[i];
    if (p.frameType == kAudioFrameCN) {
      // 800 ticks at 8 kHz are 100 ms. The subtraction is unsigned, so a stamp running backwards
      // would show up as a huge step, not a negative one.
      EXPECT_GE(p.timestamp - lastSid, 800u);
      lastSid = p.timestamp;
      ++sids;
    } else {
      EXPECT_EQ(p.frameType, kFrameEmpty);
      EXPECT_EQ(p.encodingType, kNoEncoding);
      EXPECT_TRUE(p.payload.empty());
      EXPECT_EQ(p.payloadType, 96);  // an empty frame keeps the previous type
    }
  }
  // The phase spans 8000 ticks, so SIDs at least 800 apart number ten at most, at 0, 800 and so on
  // up to 7200. The limit leaves one to spare.
  EXPECT_LE(sids, 11);
  // Speech comes back at once.
  ASSERT_GT(sent_.packets.size(), silencePackets);
  // The old count is the index of the first packet sent after the loud noise returns.
  EXPECT_EQ(sent_.packets[silencePackets].frameType, kAudioFrameSpeech);
  EXPECT_EQ(sent_.packets[silencePackets].payloadType, 0);
}

TEST_F(SendTest, RedCarriesThePreviousFrameAtItsOffset) {
  ASSERT_EQ(acm_->RegisterSendCodec(kPcmu), 0);
  ASSERT_EQ(acm_->SetREDStatus(true), 0);
  EXPECT_TRUE(acm_->REDStatus());
  const std::vector<int16_t> tone = Sine(8000, 700, 9000, 960);
  std::vector<int32_t> results;
  for (int block = 0; block < 6; ++block) {
    const int32_t r = Cycle(8000, 1, 100 + 80 * block, tone.data() + 80 * block);
    // Zeros from half-filled packets are left out, so results holds one entry per encoded frame,
    // including the first, which is not delivered.
    if (r != 0) results.push_back(r);
  }
  // The first frame only primes the redundancy: its length is returned, nothing is sent.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], 160);
  EXPECT_EQ(results[1], 320);
  EXPECT_EQ(results[2], 320);
  ASSERT_EQ(sent_.packets.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const auto& p = sent_.packets[k];
    SCOPED_TRACE(k);
    EXPECT_TRUE(p.red);
    // No RED type is registered in this test, so 127 is the type the module uses by itself.
    EXPECT_EQ(p.payloadType, 127);
    // The stamp belongs to the primary block. Packet 0 carries frame 1 as primary, at 260, and
    // frame 0 as its redundant copy.
    EXPECT_EQ(p.timestamp, 100u + 160 * (k + 1));
    // The collector fills deliveredSizes only for fragmented packets. Both packets here are RED,
    // so the two lists share their index.
    EXPECT_EQ(sent_.deliveredSizes[k], 320);
    EXPECT_EQ(p.offsets[0], 0u);
    // The redundant block does not follow the 160 primary bytes directly but starts at 7680. The
    // delivered size of 320 counts just the two blocks and not the gap, so a receiver of the data
    // has to go by offsets and lengths.
    EXPECT_EQ(p.offsets[1], 7680u);
    EXPECT_EQ(p.lengths[0], 160u);
    EXPECT_EQ(p.lengths[1], 160u);
    // The distance is in timestamp ticks: one 20 ms frame at 8 kHz.
    EXPECT_EQ(p.timeDiff, 160);
    EXPECT_EQ(p.blockTypes[0], 0);
    EXPECT_EQ(p.blockTypes[1], 0);
    for (int i = 0; i < 160; ++i) {
      ASSERT_EQ(p.payload[i], G711LinearToUlaw(tone[160 * (k + 1) + i])) << i;
      ASSERT_EQ(p.redundant[i], G711LinearToUlaw(tone[160 * k + i])) << i;
    }
  }
}

TEST(CodecWrapperTest, BuffersTimestampsDropsOldAudioAndReplacesARepeatedBlock) {
  test::TraceCapture trace;
  test::ScopedTraceCapture scope(&trace);
  std::unique_ptr<ACMCodecBase> pcmu(ACMCodecDB::CreateCodecInstance(&kPcmu));
  ACMCodecParams params{kPcmu, false, false, 0};
  ASSERT_EQ(pcmu->InitEncoder(&params, true), 0);
  uint8_t payload[kACMMaxPayloadBytes];
  int16_t length = -1;
  uint32_t timestamp = 0;
  ACMEncodingType type = kNoEncoding;

  int16_t first[80], second[80], third[80];
  // Three distinct constant levels let a single payload byte tell which block it came from.
  for (int i = 0; i < 80; ++i) first[i] = 1000, second[i] = -2000, third[i] = 3000;
  EXPECT_EQ(pcmu->Add10MsData(700, first, 80, 1), 0);
  EXPECT_EQ(pcmu->Add10MsData(700, second, 80, 1), 0);  // same timestamp: replaces the first
  EXPECT_TRUE(trace.Contains("Adding 10ms with previous timestamp, overwriting the previous 10ms"));
  // The repeated block took the place of the first, so just 80 of the 160 samples are there. Had
  // both been kept, this call would already return a packet.
  EXPECT_EQ(pcmu->Encode(payload, &length, &timestamp, &type), 0);
  EXPECT_EQ(pcmu->Add10MsData(780, third, 80, 1), 0);
  EXPECT_EQ(pcmu->Encode(payload, &length, &timestamp, &type), 160);
  EXPECT_EQ(timestamp, 700u);
  EXPECT_EQ(payload[0], G711LinearToUlaw(-2000));
  EXPECT_EQ(payload[80], G711LinearToUlaw(3000));

  // 32 blocks fill the buffer; each further block drops 80 old samples.
  EXPECT_EQ(pcmu->Add10MsData(1000, first, 40, 1), -1);  // not 10 ms at 8 kHz
  for (int b = 0; b < 32; ++b) EXPECT_EQ(pcmu->Add10MsData(2000 + 80 * b, first, 80, 1), 0);
  // The buffer holds 32 blocks of 80, or 2560 samples. The 33rd is still accepted, and the
  // negative result tells how many old samples made way for it.
  EXPECT_EQ(pcmu->Add10MsData(2000 + 80 * 32, second, 80, 1), -80);
  EXPECT_EQ(pcmu->Add10MsData(2000 + 80 * 33, third, 80, 1), -80);
  EXPECT_EQ(pcmu->DroppedSamples(), 160);
  // What is left starts two blocks later.
  EXPECT_EQ(pcmu->Encode(payload, &length, &timestamp, &type), 160);
  // Two dropped blocks move the oldest sample from 2000 to 2160, so the stamps must be shifted
  // along with the audio.
  EXPECT_EQ(timestamp, 2160u);
}

TEST(CodecWrapperTest, DtxWithoutVadSwitchesTheDetectorOn) {
  std::unique_ptr<ACMCodecBase> pcmu(ACMCodecDB::CreateCodecInstance(&kPcmu));
  ACMCodecParams params{kPcmu, false, false, 0};
  ASSERT_EQ(pcmu->InitEncoder(&params, true), 0);
  // The result 1 tells the caller that the detector was switched on though not asked for; 0 means
  // the settings were taken as given.
  EXPECT_EQ(pcmu->SetVAD(true, false, 0), 1);
  EXPECT_EQ(pcmu->SetVAD(true, true, 3), 0);
  EXPECT_EQ(pcmu->SetVAD(false, false, 9), 0);  // nothing to switch on
  // The same mode 9 passed above, where both switches were off, so the mode is judged only when
  // the detector is to run.
  EXPECT_EQ(pcmu->SetVAD(false, true, 9), -1);
}

TEST(CodecWrapperTest, G729EncoderKeepsTheHostsColumnChoice) {
  // The index is shared by the whole process, so the value found here is put back after the loop
  // for the tests that follow.
  const int32_t before = PrimDispatchIndex.load();
  PrimDispatchIndex.store(kPrimGeneric);  // the host runs the reference column on purpose
  const CodecInst g729 = Codec(18, "G729", 8000, 80, 1, 8000);
  // The second encoder matters too: it would reveal a choice that is made again at each creation.
  for (int encoder = 0; encoder < 2; ++encoder) {
    std::unique_ptr<ACMCodecBase> codec(ACMCodecDB::CreateCodecInstance(&g729));
    ACMCodecParams params{g729, false, false, 0};
    ASSERT_EQ(codec->InitEncoder(&params, true), 0);
    EXPECT_EQ(PrimDispatchIndex.load(), kPrimGeneric);
  }
  PrimDispatchIndex.store(before);
}

TEST_F(SendTest, G729SendsItsOwnSidFramesUnlessTheModulesComfortNoiseReplacesThem) {
  const CodecInst g729 = Codec(18, "G729", 8000, 80, 1, 8000);
  ASSERT_EQ(acm_->RegisterSendCodec(g729), 0);
  ASSERT_EQ(acm_->SetVAD(true, true, 0), 0);
  bool replaced = true;
  ASSERT_EQ(acm_->IsInternalDTXReplacedWithDedEri(&replaced), 0);
  EXPECT_FALSE(replaced);
  std::unique_ptr<AudioCodingModule> receiver(AudioCodingModule::Create(4));
  ASSERT_EQ(receiver->RegisterReceiveCodec(g729), 0);

  std::mt19937 random(9);
  std::normal_distribution<float> loud(0.0f, 3000.0f);
  auto run = [&](int blocks, float scale, uint32_t* ts) {
    for (int b = 0; b < blocks; ++b) {
      int16_t x[80];
      for (int16_t& v : x) v = static_cast<int16_t>(loud(random) * scale);
      // ASSERT returns from the lambda only, so a failure here ends this run while the test itself
      // goes on.
      ASSERT_GE(acm_->Add10MsData(Frame(8000, 1, *ts, x)), 0);
      ASSERT_GE(acm_->Process(), 0);
      *ts += 80;
    }
  };
  uint32_t ts = 0;
  run(60, 1.0f, &ts);
  run(60, 0.0f, &ts);
  int speech = 0, sid = 0, empty = 0;
  uint16_t seq = 0;
  for (const auto& p : sent_.packets) {
    if (p.frameType == kFrameEmpty) {
      ++empty;
      continue;
    }
    EXPECT_EQ(p.payloadType, 18);
    // A speech frame is 10 ms at 8000 bit/s, which is 80 bits or 10 bytes. A 2-byte payload is the
    // codec's SID.
    if (p.payload.size() == 10) ++speech;
    if (p.payload.size() == 2) ++sid;
    EXPECT_TRUE(p.payload.size() == 10 || p.payload.size() == 2) << p.payload.size();
    // Empty frames are skipped above and use up no sequence number, so the receiver sees
    // consecutive packets whose timestamps jump across the silence.
    EXPECT_EQ(receiver->IncomingPacket(p.payload.data(), static_cast<int32_t>(p.payload.size()),
                                       coding_test::RtpHeader(18, seq++, p.timestamp)),
              0);
  }
  EXPECT_GT(speech, 40);
  EXPECT_GE(sid, 1);
  EXPECT_GT(empty, 30);
  // The receiver plays the codec's own comfort noise after the SID.
  AudioFrame out;
  // The 120 frames match the 120 blocks sent. Each call overwrites the last result, so the check
  // below looks at the final frame, well inside the silence.
  for (int f = 0; f < 120; ++f) ASSERT_EQ(receiver->PlayoutData10Ms(8000, &out), 0);
  EXPECT_EQ(out.speech_type_, AudioFrame::kCNG);

  // With the module's comfort noise instead, silence goes out as comfort-noise packets.
  ASSERT_EQ(acm_->ReplaceInternalDTXWithDedEri(true), 0);
  ASSERT_EQ(acm_->IsInternalDTXReplacedWithDedEri(&replaced), 0);
  EXPECT_TRUE(replaced);
  // The earlier packets must go, or the count below would cover both kinds of silence.
  sent_.packets.clear();
  run(30, 0.0f, &ts);
  int cn = 0;
  for (const auto& p : sent_.packets) cn += p.frameType == kAudioFrameCN && p.payloadType == 13;
  EXPECT_GE(cn, 1);
}

// iSAC through the module: its settings reach the codec, the payload cap holds, the frame
// length follows the codec (60 ms in channel-adaptive wideband), and RED carries a redundant
// copy of the previous frame.
TEST_F(SendTest, IsacSettingsFramesAndRedundancy) {
  const std::vector<int16_t> voice = Sine(32000, 440, 8000, 32000 * 3);
  ASSERT_EQ(acm_->RegisterSendCodec(Codec(104, "ISAC", 32000, 960, 1, 56000)), 0);
  EXPECT_EQ(acm_->SendFrequency(), 32000);
  EXPECT_EQ(acm_->SendBitrate(), 56000);
  EXPECT_EQ(acm_->ConfigISACBandwidthEstimator(30, 40000, true), -1) << "fixed-rate coding has no estimator to set";
  EXPECT_TRUE(trace_.Contains("Coutn't config iSAC BWE."));
  EXPECT_EQ(acm_->SetISACMaxPayloadSize(150), 0);
  // The call reports -1 and still takes effect: 120 bytes in 30 ms are 32000 bit/s, the floor for
  // the requested 20000. That cap is tighter than the 150 bytes set before, so the packets below
  // must keep to 120.
  EXPECT_EQ(acm_->SetISACMaxRate(20000), -1) << "clamped to 120 bytes per 30 ms";
  for (int block = 0; block < 100; ++block) ASSERT_GE(Cycle(32000, 1, block * 320u, &voice[block * 320]), 0);
  // One second gives about 33 frames of 30 ms, so the limit leaves room for start-up.
  ASSERT_GT(sent_.packets.size(), 25u);
  for (const auto& p : sent_.packets) {
    EXPECT_LE(p.payload.size(), 120u);
    EXPECT_EQ(p.payloadType, 104);
  }
  const uint32_t step = sent_.packets[2].timestamp - sent_.packets[1].timestamp;
  EXPECT_EQ(step, 960u) << "30 ms at 32 kHz";

  // Channel-adaptive wideband: 60 ms frames at the start, the estimator's rate reported.
  sent_.packets.clear();
  ASSERT_EQ(acm_->RegisterSendCodec(Codec(103, "ISAC", 16000, 960, 1, -1)), 0);
  EXPECT_EQ(acm_->ConfigISACBandwidthEstimator(60, 24000, false), 0);
  EXPECT_EQ(acm_->SendBitrate(), 24000);
  EXPECT_EQ(acm_->SetREDStatus(true), 0);
  const std::vector<int16_t> wide = Sine(16000, 440, 8000, 16000 * 3);
  for (int block = 0; block < 100; ++block) ASSERT_GE(Cycle(16000, 1, block * 160u, &wide[block * 160]), 0);
  ASSERT_GT(sent_.packets.size(), 10u);
  // The step is 960 as before, but at half the sampling rate it lasts twice as long.
  EXPECT_EQ(sent_.packets[2].timestamp - sent_.packets[1].timestamp, 960u) << "60 ms at 16 kHz";
  size_t withRedundancy = 0;
  for (const auto& p : sent_.packets)
    if (p.red && !p.redundant.empty()) {
      ++withRedundancy;
      EXPECT_EQ(p.timeDiff, 960);
    }
  // The first packets may go out without a copy, so a majority is asked for and not all.
  EXPECT_GT(withRedundancy, sent_.packets.size() / 2);
}
