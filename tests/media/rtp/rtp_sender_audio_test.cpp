/*
 * Drives an RTPSender with a fake clock and checks the exact octets that reach a capturing
 * transport. The fixture registers the payload types and fixes the starting timestamp and sequence
 * number, so each test can predict whole packets. Audio frames also act as the timer for telephone
 * events: their capture timestamps set event durations, while the clock sets the pause between
 * events. A derived fixture adds redundant audio, one test runs sending, configuration and
 * resending on three threads, and the last checks the telephone event format on its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media/rtp/rtp_sender.h"
#include "media/rtp/telephone_event.h"
#include "rtp_test_helpers.h"

namespace dederi {
namespace {

using testing::CapturingTransport;
using testing::FakeClock;
using testing::Seq;
using testing::Word;
using Bytes = std::vector<uint8_t>;

// 0 and 13 are the static payload types of PCMU and comfort noise at 8 kHz; 106 and 127 lie in the
// dynamic range 96 to 127.
constexpr int8_t kPcmu = 0;
constexpr int8_t kCn = 13;
constexpr int8_t kEvent = 106;
constexpr int8_t kRed = 127;

// Keeps each played event in order, so a test can check that an event was announced once and with
// which values.
class RecordingFeedback : public RtpAudioFeedback {
 public:
  void OnReceivedTelephoneEvent(int32_t, uint8_t, bool) override {}
  void OnPlayTelephoneEvent(int32_t id, uint8_t event, uint16_t lengthMs, uint8_t volume) override {
    played.push_back({id, event, lengthMs, volume});
  }
  struct Play {
    int32_t id;
    uint8_t event;
    uint16_t lengthMs;
    uint8_t volume;
  };
  std::vector<Play> played;
};

class AudioSenderTest : public ::testing::Test {
 protected:
  AudioSenderTest() {
    sender_.RegisterSendTransport(&transport_);
    // Starting at 0 makes the RTP timestamp equal the capture time, so a frame captured at 8000
    // carries 8000 in its header.
    sender_.SetStartTimestamp(0, true);
    sender_.SetSequenceNumber(1000);
    sender_.RegisterAudioCallback(&feedback_);
    Register("PCMU", kPcmu, 8000);
    Register("CN", kCn, 8000);
    Register("telephone-event", kEvent, 8000);
  }

  void Register(const char* name, int8_t pt, uint32_t frequency) {
    // The name is copied into a zero-filled buffer of the full payload name size, so short names
    // are padded and the result is terminated.
    char n[kRtpPayloadNameSize] = {};
    snprintf(n, sizeof(n), "%s", name);
    ASSERT_EQ(sender_.RegisterPayload(n, pt, frequency, 1, 0), 0);
  }

  // A size of 0 passes a null pointer, which is how the tests send empty frames.
  int32_t Send(FrameType type, int8_t pt, uint32_t capture, size_t size = 20,
               const FragmentationInfo* fragmentation = nullptr) {
    payload_.assign(size, 0x5A);
    return sender_.SendOutgoingData(type, pt, capture, -1, size ? payload_.data() : nullptr,
                                    static_cast<uint32_t>(size), fragmentation);
  }

  // 20 ms frames from `capture` on, the clock moving with them.
  void Frames(uint32_t& capture, int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(Send(kAudioFrameSpeech, kPcmu, capture), 0);
      // capture is a reference, so successive calls continue the same timeline. 160 samples at 8
      // kHz match the 20 ms by which the clock moves.
      capture += 160;
      clock_.Advance(20);
    }
  }

  FakeClock clock_;
  CapturingTransport transport_;
  RecordingFeedback feedback_;
  // Id 3 is what the feedback reports back. clock_ is declared earlier, so it exists before the
  // sender receives its address.
  RTPSender sender_{3, true, &clock_};
  Bytes payload_;
};

TEST_F(AudioSenderTest, TelephoneEventDurationStepsAndEndPackets) {
  // 160 ms at 8 kHz is 1280 samples. The frame at 8000 starts the event without a packet, the next
  // seven report 160 to 1120, and the ninth ends it with three copies: 10 packets, and no audio in
  // between.
  ASSERT_EQ(sender_.SendTelephoneEvent(5, 160, 10), 0);
  uint32_t capture = 8000;
  Frames(capture, 9);  // 8000 .. 9280: 0 .. 1280 samples into the event

  ASSERT_EQ(feedback_.played.size(), 1u);
  EXPECT_EQ(feedback_.played[0].id, 3);
  EXPECT_EQ(feedback_.played[0].event, 5);
  EXPECT_EQ(feedback_.played[0].lengthMs, 160);
  EXPECT_EQ(feedback_.played[0].volume, 10);

  // No zero-duration packet; 160 .. 1120 once each; 1280 three times with E.
  ASSERT_EQ(transport_.packets.size(), 10u);
  for (size_t i = 0; i < transport_.packets.size(); ++i) {
    const Bytes& p = transport_.packets[i];
    // A 12-octet RTP header plus one 4-octet event block.
    ASSERT_EQ(p.size(), 16u);
    const bool last = i >= 7;
    EXPECT_EQ(p[0], 0x80);
    // Only the first packet of the event carries the marker bit.
    EXPECT_EQ(p[1], (i == 0 ? 0x80 : 0x00) | kEvent) << i;
    EXPECT_EQ(Seq(p), 1000 + i);
    // The timestamp stays at the start of the event while the duration grows. The sequence number
    // still rises for each packet, the repeated end packets included.
    EXPECT_EQ(Word(p, 4), 8000u);
    TelephoneEventBlock block{};
    ASSERT_EQ(ParseTelephoneEvents(p.data() + 12, 4, &block, 1), 1);
    EXPECT_EQ(block.event, 5);
    EXPECT_EQ(block.end, last);
    EXPECT_EQ(block.volume, 10);
    EXPECT_EQ(block.duration, last ? 1280 : 160 * (i + 1)) << i;
  }
  int8_t key = 0;
  EXPECT_TRUE(sender_.SendTelephoneEventActive(key));  // ended less than 100 ms ago
  EXPECT_EQ(key, 5);

  Frames(capture, 1);  // the event is over: audio flows again
  ASSERT_EQ(transport_.packets.size(), 11u);
  EXPECT_EQ(transport_.packets.back()[1] & 0x7F, kPcmu);
  clock_.Advance(100);
  // 140 ms have now passed since the end packets: 20 in the loop that sent them, 20 for the audio
  // frame and 100 here. With no event active, the key reads -1.
  EXPECT_FALSE(sender_.SendTelephoneEventActive(key));
  EXPECT_EQ(key, -1);
}

TEST_F(AudioSenderTest, NextEventWaitsMoreThan100MsAfterTheLastEnd) {
  ASSERT_EQ(sender_.SendTelephoneEvent(1, 40, 0), 0);
  ASSERT_EQ(sender_.SendTelephoneEvent(2, 40, 0), 0);
  uint32_t capture = 0;
  Frames(capture, 3);  // event 1: start, 160, end at 320 (three end packets)
  ASSERT_EQ(transport_.packets.size(), 4u);
  // Frames 20 .. 100 ms after the end carry audio; the one at 120 ms starts event 2.
  Frames(capture, 5);
  EXPECT_EQ(transport_.packets.size(), 9u);
  // The first of these frames comes 120 ms after the end and starts event 2 at duration 0, which
  // sends nothing. The second sends its first packet, so two frames add one packet.
  Frames(capture, 2);
  ASSERT_EQ(transport_.packets.size(), 10u);
  EXPECT_EQ(transport_.packets.back()[1], 0x80 | kEvent);
  EXPECT_EQ(transport_.packets.back()[12], 2);
}

TEST_F(AudioSenderTest, QueueLimitAndEmptyFrames) {
  // Twenty waiting events fill the queue; the next call is refused.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(sender_.SendTelephoneEvent(static_cast<uint8_t>(i % 16), 100, 0), 0);
  }
  EXPECT_EQ(sender_.SendTelephoneEvent(1, 100, 0), -1);

  RTPSender noEvents(4, true, &clock_);
  EXPECT_EQ(noEvents.SendTelephoneEvent(1, 100, 0), -1);  // no telephone-event payload type

  EXPECT_EQ(Send(kFrameEmpty, kPcmu, 0, 0), 0);   // starts the first queued event, duration 0
  EXPECT_EQ(Send(kFrameEmpty, kPcmu, 80, 0), 0);  // less than a packet's worth later: not yet
  EXPECT_TRUE(transport_.packets.empty());
  // Empty frames also drive events: at 160 samples the first duration packet goes out without any
  // audio.
  EXPECT_EQ(Send(kFrameEmpty, kPcmu, 160, 0), 0);
  EXPECT_EQ(transport_.packets.size(), 1u);

  RTPSender idle(5, true, &clock_);
  CapturingTransport idleTransport;
  idle.RegisterSendTransport(&idleTransport);
  char pcmu[kRtpPayloadNameSize] = "PCMU";
  idle.RegisterPayload(pcmu, kPcmu, 8000, 1, 0);
  // With no event waiting, an empty frame succeeds and sends nothing, but a speech frame without
  // data is an error.
  EXPECT_EQ(idle.SendOutgoingData(kFrameEmpty, kPcmu, 0, -1, nullptr, 0, nullptr), 0);
  EXPECT_EQ(idle.SendOutgoingData(kAudioFrameSpeech, kPcmu, 0, -1, nullptr, 0, nullptr), -1);
  EXPECT_TRUE(idleTransport.packets.empty());
}

// The marker depends on the frame before, so the order of the steps matters: speech gets it after
// comfort noise, but not after speech.
TEST_F(AudioSenderTest, MarkerBitAtTalkSpurtStarts) {
  const struct {
    FrameType type;
    int8_t pt;
    bool marker;
  } steps[] = {
      {kAudioFrameCN, kCn, false},        // first packet, but comfort noise
      {kAudioFrameSpeech, kPcmu, true},   // speech after CN
      {kAudioFrameSpeech, kPcmu, false},  //
      {kAudioFrameCN, kCn, false},        // CN never carries it
      {kAudioFrameCN, kCn, false},        //
      {kAudioFrameSpeech, kPcmu, true},   // talk spurt starts again
  };
  uint32_t capture = 0;
  for (const auto& step : steps) {
    ASSERT_EQ(Send(step.type, step.pt, capture), 0);
    capture += 160;
    EXPECT_EQ((transport_.packets.back()[1] & 0x80) != 0, step.marker) << capture;
    EXPECT_EQ(transport_.packets.back()[1] & 0x7F, step.pt);
  }

  RTPSender fresh(6, true, &clock_);
  CapturingTransport t;
  fresh.RegisterSendTransport(&t);
  char pcmu[kRtpPayloadNameSize] = "PCMU";
  fresh.RegisterPayload(pcmu, kPcmu, 8000, 1, 0);
  uint8_t data[10] = {};
  ASSERT_EQ(fresh.SendOutgoingData(kAudioFrameSpeech, kPcmu, 0, -1, data, 10, nullptr), 0);
  EXPECT_EQ(t.packets[0][1], 0x80);  // the stream's first packet
}

TEST_F(AudioSenderTest, AudioLevelExtension) {
  // The one-byte extension format allows ids 1 to 14, and the level has 7 bits, so 15 and 128 are
  // each just out of range.
  EXPECT_EQ(sender_.SetAudioLevelIndicationStatus(true, 15), -1);
  EXPECT_EQ(sender_.SetAudioLevel(128), -1);
  ASSERT_EQ(sender_.SetAudioLevelIndicationStatus(true, 1), 0);
  ASSERT_EQ(sender_.SetAudioLevel(30), 0);
  ASSERT_EQ(Send(kAudioFrameSpeech, kPcmu, 0, 4), 0);
  ASSERT_EQ(Send(kAudioFrameCN, kCn, 160, 1), 0);
  const Bytes& speech = transport_.packets[0];
  // 12 octets of RTP header, 4 of extension header, 4 of extension data and 4 of payload. The
  // first octet is 0x80 plus the extension bit 0x10.
  ASSERT_EQ(speech.size(), 24u);
  EXPECT_EQ(speech[0], 0x90);
  // 0xBEDE marks one-byte extensions and 0x0001 says one 32-bit word follows. 0x10 is id 1 with
  // length code 0, meaning one octet; 0x9E is the voice bit 0x80 plus level 30; two octets of
  // padding fill the word.
  EXPECT_EQ(Bytes(speech.begin() + 12, speech.begin() + 20), (Bytes{0xBE, 0xDE, 0x00, 0x01, 0x10, 0x9E, 0x00, 0x00}));
  // Octet 17 is the level: 12 of header, 4 of extension header and 1 for the id. 0x1E is level 30
  // with the voice bit clear.
  EXPECT_EQ(transport_.packets[1][17], 0x1E);  // no voice activity in comfort noise
  bool enabled = false;
  uint8_t id = 0;
  sender_.AudioLevelIndicationStatus(&enabled, &id);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(id, 1);
}

class RedTest : public AudioSenderTest {
 protected:
  RedTest() {
    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_EQ(sender_.SetRED(-2), -1);
    EXPECT_EQ(sender_.SetRED(kRed), 0);
  }
  // Primary block (payload type 0) then the redundant one (payload type 8).
  FragmentationInfo Fragments(uint32_t primary, uint32_t redundant) {
    FragmentationInfo f;
    f.VerifyAndAllocateFragmentationHeader(2);
    f.fragmentationOffset[0] = 0;
    f.fragmentationLength[0] = primary;
    f.fragmentationPlType[0] = 0;
    f.fragmentationOffset[1] = primary;
    f.fragmentationLength[1] = redundant;
    f.fragmentationPlType[1] = 8;
    return f;
  }
  int32_t SendRed(uint32_t capture, uint32_t primary, uint32_t redundant) {
    FragmentationInfo f = Fragments(primary, redundant);
    // Primary octets count up from 0xA0 and redundant ones from 0xB0, so a captured packet shows
    // which block each octet came from.
    payload_.resize(primary + redundant);
    for (size_t i = 0; i < payload_.size(); ++i) {
      payload_[i] = static_cast<uint8_t>(i < primary ? 0xA0 + i : 0xB0 + (i - primary));
    }
    return sender_.SendOutgoingData(kAudioFrameSpeech, kRed, capture, -1, payload_.data(),
                                    static_cast<uint32_t>(payload_.size()), &f);
  }
};

TEST_F(RedTest, LayoutOfRedundantAndPrimaryBlocks) {
  ASSERT_EQ(SendRed(0, 4, 3), 0);  // first packet: marker, primary only behind a one-octet header
  const Bytes& first = transport_.packets[0];
  EXPECT_EQ(first[1], 0x80 | kRed);
  EXPECT_EQ(Bytes(first.begin() + 12, first.end()), (Bytes{0x00, 0xA0, 0xA1, 0xA2, 0xA3}));

  ASSERT_EQ(SendRed(160, 4, 3), 0);
  const Bytes& red = transport_.packets[1];
  EXPECT_EQ(red[1], kRed);
  // F|PT 8, offset 160 << 10 | length 3, F=0|PT 0, redundant block, primary block.
  EXPECT_EQ(Bytes(red.begin() + 12, red.end()),
            (Bytes{0x88, 0x02, 0x80, 0x03, 0x00, 0xB0, 0xB1, 0xB2, 0xA0, 0xA1, 0xA2, 0xA3}));
  int8_t pt = 0;
  ASSERT_EQ(sender_.RED(&pt), 0);
  EXPECT_EQ(pt, kRed);
}

TEST_F(RedTest, RefusalsAndLongSilence) {
  ASSERT_EQ(SendRed(0, 4, 3), 0);
  // The largest 10-bit length is 1023, so 1024 is refused and 1023 accepted on the next line.
  EXPECT_EQ(SendRed(160, 4, 1024), -1);  // redundant block beyond the 10-bit length
  ASSERT_EQ(SendRed(320, 4, 1023), 0);

  // More than 16383 samples since the previous packet: primary only.
  ASSERT_EQ(SendRed(320 + 16384, 4, 3), 0);
  const Bytes& p = transport_.packets.back();
  EXPECT_EQ(Bytes(p.begin() + 12, p.end()), (Bytes{0x00, 0xA0, 0xA1, 0xA2, 0xA3}));

  // Fragments outside the payload are refused rather than read.
  FragmentationInfo bad = Fragments(4, 3);
  // Offset 6 plus length 3 ends at 9, beyond the 7 octets of payload.
  bad.fragmentationOffset[1] = 6;
  payload_.assign(7, 0);
  EXPECT_EQ(sender_.SendOutgoingData(kAudioFrameSpeech, kRed, 16864, -1, payload_.data(), 7, &bad), -1);
}

// The encoding thread sends while an API thread configures and the network
// thread answers NACKs; run under the thread sanitizer this shows lock order
// and data races.
TEST_F(AudioSenderTest, ConcurrentSendConfigureAndResend) {
  // Storing packets gives the NACK thread something to resend.
  sender_.SetStorePacketsStatus(true, 64);
  std::atomic<bool> done{false};
  std::thread api([&] {
    char name[kRtpPayloadNameSize] = "PCMA";
    for (int i = 0; !done; ++i) {
      sender_.SendTelephoneEvent(static_cast<uint8_t>(i % 16), 40, 10);
      sender_.SetAudioLevel(static_cast<uint8_t>(i % 100));
      sender_.SetTargetSendBitrate(i % 2 == 0 ? 0 : 64000);
      sender_.SetAudioLevelIndicationStatus(i % 2 == 0, 2);
      // Payload type 8 comes and goes while the main thread sends type 0, so the payload table
      // changes during sends.
      sender_.RegisterPayload(name, 8, 8000, 1, 0);
      sender_.DeRegisterSendPayload(8);
      int8_t key = 0;
      sender_.SendTelephoneEventActive(key);
      std::this_thread::yield();
    }
  });
  std::thread network([&] {
    for (uint16_t i = 0; !done; ++i) {
      // Sequence numbers start at 1000, so the requests cover 1000 to 1064, some perhaps before
      // they have been sent.
      const uint16_t list[2] = {static_cast<uint16_t>(1000 + i % 64), static_cast<uint16_t>(1001 + i % 64)};
      sender_.OnReceivedNACK(2, list, 0);
      sender_.ProcessBitrate();
      std::this_thread::yield();
    }
  });
  uint32_t capture = 0;
  // No ASSERT may return between here and the joins: destroying a std::thread that is still
  // joinable terminates the program. clock_ is not advanced, so no thread writes the time while
  // others read it.
  for (int i = 0; i < 300; ++i) {
    Send(kAudioFrameSpeech, kPcmu, capture);
    capture += 160;
  }
  // Both threads use done and the fixture by reference, so they must be joined before the test
  // returns.
  done = true;
  api.join();
  network.join();
  EXPECT_GT(sender_.Packets(), 0u);
}

TEST(TelephoneEventFormat, BlocksReadAndWritten) {
  uint8_t b[8] = {};
  WriteTelephoneEvent(b, TelephoneEventBlock{11, true, 200, 800});  // volume beyond 6 bits keeps R clear
  EXPECT_EQ(b[0], 11);
  // 200 & 0x3F is 8, so the octet is 0x88: the end bit plus the six volume bits, with R at 0x40
  // clear. The duration 800 is 0x0320, high octet first.
  EXPECT_EQ(b[1], 0x80 | (200 & 0x3F));
  EXPECT_EQ(b[2], 0x03);
  EXPECT_EQ(b[3], 0x20);
  // Octets 4 to 7 form the second block, so this is its flags and volume octet. Masking R off
  // leaves volume 7.
  b[5] = 0x40 | 7;  // R set on receipt changes nothing
  TelephoneEventBlock blocks[2] = {};
  ASSERT_EQ(ParseTelephoneEvents(b, 8, blocks, 2), 2);
  EXPECT_TRUE(blocks[0].end);
  EXPECT_EQ(blocks[0].duration, 800);  // 100 ms at 8 kHz
  EXPECT_FALSE(blocks[1].end);
  EXPECT_EQ(blocks[1].volume, 7);
  // Blocks are 4 octets long, so 6 octets end inside the second one and the whole input is
  // refused.
  EXPECT_EQ(ParseTelephoneEvents(b, 6, blocks, 2), -1);
}

}  // namespace
}  // namespace dederi
