// The codec database: look-ups, the sending-side validation with its texts, the wrapper
// factory, and the audio frame's copy rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "acm_test_util.h"
#include "media/coding/acm_codec_base.h"
#include "media/coding/acm_codec_database.h"
#include "media/coding/audio_coding_module.h"
#include "media/system/trace_capture.h"

using namespace dederi;

using coding_test::Codec;

// Each row gives a query and the table row it must find, with -1 for no match. Names match
// regardless of case, and a rate of -1 accepts the first row that fits: "ISAC" at any rate gives
// row 0, while "isac" at 32000 gives row 1. Channels count too, so mono opus is row 15 and stereo
// opus is not found.
TEST(CodecDatabaseTest, FindCodecMatchesNameRateAndChannels) {
  struct Case {
    const char* name;
    int freq, channels, row;
  } cases[] = {
      {"isac", 32000, 1, 1},  {"ISAC", -1, 1, 0},     {"PCMU", 8000, 2, 10},  {"pcma", 8000, 1, 9},
      {"opus", 48000, 1, 15}, {"opus", 48000, 2, -1}, {"G722", 16000, 2, 13}, {"L16", 32000, 2, 7},
      {"CN", 48000, 1, 19},   {"CN", 11025, 1, -1},   {"speex", 8000, 1, -1}, {"Null", -1, -1, -1},
      {"iLBC", 8000, 1, -1},  // its coder cannot be built here, so it is never offered
  };
  for (const Case& c : cases) EXPECT_EQ(ACMCodecDB::FindCodec(c.name, c.freq, c.channels), c.row) << c.name;
}

// CodecNumber returns the table row or a code that tells the refusals apart: -10 for an unknown
// codec, -30 for the payload type, -40 for the packet size and -50 for the rate. The mirror is the
// row whose codec instance is shared, so ISAC at 32000 is row 1 with mirror 0. A payload type of
// -1 passes, and CN passes with a packet size of 17 and a rate of 12345.
TEST(CodecDatabaseTest, CodecNumberValidatesAndExplains) {
  struct Case {
    CodecInst codec;
    int row, mirror;
    const char* text;  // expected explanation for a refusal
  } cases[] = {
      {Codec(103, "ISAC", 16000, 480, 1, -1), 0, 0, nullptr},
      {Codec(104, "ISAC", 32000, 960, 1, -1), 1, 0, nullptr},
      {Codec(103, "ISAC", 16000, 480, 1, 9999), -50, -1,
       "Call to ACMCodecDB::CodecNumber failed, rate=9999 is not a valid rate for ISAC"},
      {Codec(102, "ILBC", 8000, 160, 1, 15200), -10, -1, "Call to ACMCodecDB::CodecNumber failed, Codec not found"},
      {Codec(0, "PCMU", 8000, 100, 1, 64000), -40, -1,
       "Call to ACMCodecDB::CodecNumber failed, Packet size is out of range for PCMU"},
      {Codec(98, "CN", 16000, 17, 1, 12345), 17, 17, nullptr},
      {Codec(128, "PCMU", 8000, 160, 1, 64000), -30, -1,
       "Call to ACMCodecDB::CodecNumber failed, payload number 128 is out of range for PCMU"},
      {Codec(-1, "PCMU", 8000, 160, 1, 64000), 8, 8, nullptr},
      {Codec(96, "AMR", 8000, 160, 1, 12200), -10, -1, "Call to ACMCodecDB::CodecNumber failed, Codec not found"},
      {Codec(120, "opus", 48000, 960, 1, 5999), -50, -1, nullptr},
      {Codec(120, "opus", 48000, 960, 1, 510000), 15, 15, nullptr},
      {Codec(9, "G722", 16000, 320, 1, 56000), -50, -1, nullptr},
      {Codec(18, "G729", 8000, 80, 1, 8000), 14, 14, nullptr},
      {Codec(119, "g722", 16000, 960, 2, 64000), 13, 13, nullptr},
  };
  // A null text in a refused case means that just the return code is checked there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec.plname);
    int mirror = -1;
    // The marker text shows whether the buffer was written: an accepted codec must leave it as it
    // is.
    char text[500] = "untouched";
    EXPECT_EQ(ACMCodecDB::CodecNumber(&c.codec, &mirror, text, sizeof(text)), c.row);
    if (c.row >= 0) {
      // The mirror is compared for accepted codecs; the -1 in the refused cases merely fills the
      // column.
      EXPECT_EQ(mirror, c.mirror);
      EXPECT_STREQ(text, "untouched");
    } else if (c.text) {
      EXPECT_STREQ(text, c.text);
    }
  }
  // The text is cut to the buffer and always ends in a NUL.
  const CodecInst bad = Codec(0, "PCMU", 8000, 100, 1, 64000);
  int mirror = -1;
  char small[12];
  // Filling the buffer with a non-zero byte keeps an old NUL from hiding a missing terminator.
  // Twelve bytes leave room for eleven characters, "Call to ACM", and the NUL.
  std::memset(small, 'x', sizeof(small));
  EXPECT_EQ(ACMCodecDB::CodecNumber(&bad, &mirror, small, sizeof(small)), -40);
  EXPECT_STREQ(small, "Call to ACM");
}

// Valid rows run from 0 to 21, so the count of 22 is also the first index that must be refused.
TEST(CodecDatabaseTest, RowsByIndexAndByName) {
  EXPECT_EQ(AudioCodingModule::NumberOfCodecs(), 22);
  CodecInst c{};
  EXPECT_EQ(AudioCodingModule::Codec(21, &c), 0);
  EXPECT_STREQ(c.plname, "red");
  EXPECT_EQ(c.pltype, 127);
  EXPECT_EQ(AudioCodingModule::Codec(22, &c), -1);  // the "Null" row is never handed out
  EXPECT_EQ(ACMCodecDB::CodecFrequency(22), -1);
  EXPECT_EQ(ACMCodecDB::BasicBlockSamples(20), 240);
  EXPECT_EQ(ACMCodecDB::NetEqDecoders()[15], 33);

  // The rate of -1 is a wildcard, and the look-up fills in the codec's default payload type and
  // packet size.
  EXPECT_EQ(AudioCodingModule::CodecByName("g722", &c, -1, 1), 0);
  EXPECT_EQ(c.pltype, 9);
  EXPECT_EQ(c.pacsize, 320);
  // A failed look-up blanks the name, rate and packet size and sets the payload type to -1, but
  // leaves the channel count alone. The 7 is an unusual value that makes this visible, and the
  // G722 values still in the struct show that the rest is really cleared.
  c.channels = 7;
  EXPECT_EQ(AudioCodingModule::CodecByName("G723", &c, 8000, 1), -1);
  EXPECT_EQ(c.pltype, -1);
  EXPECT_STREQ(c.plname, "");
  EXPECT_EQ(c.plfreq + c.pacsize + c.rate, 0);
  EXPECT_EQ(c.channels, 7);

  // Receiving only looks at name, rate and channels.
  int mirror = -1;
  // A packet size and rate of 1 stand in the way of nothing here: the result is row 1 with mirror
  // 0, as for the well-formed ISAC instance at 32000 in the sending check.
  const CodecInst anyRate = Codec(104, "isac", 32000, 1, 1, 1);
  EXPECT_EQ(ACMCodecDB::ReceiverCodecNumber(&anyRate, &mirror), 1);
  EXPECT_EQ(mirror, 0);
}

// IsCodecValid returns a plain bool, so the reason for a refusal reaches the caller's side through
// the trace. A valid codec must leave no line at all, and a refused one exactly one line at error
// level.
TEST(CodecDatabaseTest, IsCodecValidTracesItsReason) {
  test::TraceCapture capture;
  test::ScopedTraceCapture scope(&capture);
  EXPECT_TRUE(AudioCodingModule::IsCodecValid(Codec(0, "PCMU", 8000, 160, 1, 64000)));
  EXPECT_TRUE(capture.Lines().empty());
  struct Case {
    CodecInst codec;
    const char* reason;
  } cases[] = {
      {Codec(0, "PCMU", 8000, 170, 1, 64000), "Packet size is out of range for PCMU"},
      {Codec(200, "PCMA", 8000, 160, 1, 64000), "payload number 200 is out of range for PCMA"},
      {Codec(9, "G722", 16000, 320, 1, 1), "rate=1 is not a valid rate for G722"},
      {Codec(9, "G.722", 16000, 320, 1, 64000), "Codec not found"},
  };
  for (const Case& c : cases) {
    // Without clearing, lines from the previous case would break the count of one and could
    // satisfy the search for the reason.
    capture.Clear();
    EXPECT_FALSE(AudioCodingModule::IsCodecValid(c.codec));
    // This has to be fatal, because the next checks read the first line and would index an empty
    // list.
    ASSERT_EQ(capture.Lines().size(), 1u) << c.reason;
    EXPECT_EQ(capture.Lines()[0].level, kTraceError);
    EXPECT_TRUE(capture.Contains(c.reason)) << capture.Lines()[0].text;
  }
}

// The factory returns null where it has no wrapper for the codec or rate: L16 works at 8000 but
// not at 44100, and CN at 8000 but not at 11025.
TEST(CodecDatabaseTest, FactoryMakesAWrapperPerCodecItCanCode) {
  struct Case {
    CodecInst codec;
    bool made;
  } cases[] = {
      {Codec(0, "PCMU", 8000, 160, 1, 64000), true},    {Codec(118, "pcma", 8000, 160, 2, 64000), true},
      {Codec(105, "L16", 8000, 80, 1, 128000), true},   {Codec(-1, "L16", 44100, 441, 1, 0), false},
      {Codec(9, "G722", 16000, 320, 1, 64000), true},   {Codec(18, "G729", 8000, 80, 1, 8000), true},
      {Codec(120, "opus", 48000, 960, 1, 32000), true}, {Codec(13, "CN", 8000, 240, 1, 0), true},
      {Codec(-1, "CN", 11025, 0, 1, 0), false},         {Codec(106, "telephone-event", 8000, 240, 1, 0), true},
      {Codec(127, "red", 8000, 0, 1, 0), true},         {Codec(96, "AMR", 8000, 160, 1, 12200), false},
      {Codec(97, "speex", 16000, 320, 1, 0), false},    {Codec(102, "iLBC", 8000, 240, 1, 13300), false},
  };
  for (const Case& c : cases) {
    // The factory returns a raw pointer that the caller owns, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<ACMCodecBase> w(ACMCodecDB::CreateCodecInstance(&c.codec));
    EXPECT_EQ(w != nullptr, c.made) << c.codec.plname << " " << c.codec.plfreq;
  }
}

// A copy takes the header fields and the samples in use, which is channels times samples per
// channel: 2 x 480 = 960, at indices 0 to 959. A source with an impossible shape must leave the
// target as it was.
TEST(AudioFrameTest, CopiesTheUsedSamplesAndRefusesInvalidSources) {
  AudioFrame src;
  src.id_ = 7;
  src.timestamp_ = 1234;
  src.num_channels_ = 2;
  src.samples_per_channel_ = 480;
  src.sample_rate_hz_ = 48000;
  src.speech_type_ = AudioFrame::kCNG;
  src.vad_activity_ = AudioFrame::kVadPassive;
  src.energy_ = 99;
  for (int i = 0; i < 960; ++i) src.data_[i] = static_cast<int16_t>(i);
  src.data_[960] = 555;  // beyond what is in use

  AudioFrame dst;
  dst = src;
  EXPECT_EQ(dst.id_, 7);
  EXPECT_EQ(dst.timestamp_, 1234u);
  EXPECT_EQ(dst.num_channels_, 2);
  EXPECT_EQ(dst.samples_per_channel_, 480);
  EXPECT_EQ(dst.sample_rate_hz_, 48000);
  EXPECT_EQ(dst.speech_type_, AudioFrame::kCNG);
  EXPECT_EQ(dst.vad_activity_, AudioFrame::kVadPassive);
  EXPECT_EQ(dst.energy_, 99u);
  EXPECT_EQ(dst.data_[959], 959);
  // Index 960 is the first one past the used samples, so the 555 stays behind and the target keeps
  // its initial zero.
  EXPECT_EQ(dst.data_[960], 0);

  AudioFrame copy(src);
  EXPECT_EQ(copy.data_[500], 500);

  const AudioFrame fresh;
  EXPECT_EQ(fresh.id_, -1);
  EXPECT_EQ(fresh.num_channels_, 1);
  EXPECT_EQ(fresh.speech_type_, AudioFrame::kUndefined);
  EXPECT_EQ(fresh.vad_activity_, AudioFrame::kVadUnknown);
  EXPECT_EQ(fresh.energy_, 0xFFFFFFFFu);

  // The shapes are too many samples (2 x 1921 = 3842), too many channels, no channels and a
  // negative length.
  struct Bad {
    int channels, samplesPerChannel;
  } bad[] = {{2, 1921}, {3, 10}, {0, 10}, {1, -5}};
  for (const Bad& b : bad) {
    // The frame is copied while its source is still valid and spoiled afterwards; the changed id
    // would betray a copy that went through, since the target holds 7.
    AudioFrame invalid = src;
    invalid.num_channels_ = b.channels;
    invalid.samples_per_channel_ = b.samplesPerChannel;
    invalid.id_ = 1;
    AudioFrame target = src;
    target = invalid;
    EXPECT_EQ(target.id_, 7) << b.channels << "x" << b.samplesPerChannel;
    EXPECT_EQ(target.samples_per_channel_, 480);
  }
  // The reference makes this a self-assignment without writing "dst = dst", which some compilers
  // warn about.
  AudioFrame& self = dst;
  dst = self;
  EXPECT_EQ(dst.samples_per_channel_, 480);
}
