#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "g729/g729a_bitstream.h"
#include "g729/g729a_decoder.h"
#include "g729/g729a_encoder.h"
#include "g729a_coding.h"
#include "test_tree.h"

namespace {

struct Coded {
  std::vector<int32_t> types;
  std::vector<std::vector<uint8_t>> frames;
};

Coded EncodeWithVad(const std::vector<int16_t>& x) {
  G729EncoderState enc;
  EXPECT_EQ(G729EncoderInit(&enc, 1, 1), 0);
  Coded c;
  for (size_t f = 0; f + 80 <= x.size(); f += 80) {
    uint8_t frame[10] = {};
    int32_t type = -9;
    EXPECT_EQ(G729EncodeFrame(&enc, &x[f], frame, &type), 0);
    c.types.push_back(type);
    c.frames.emplace_back(frame, frame + G729FrameBytes(type));
  }
  return c;
}

// The speech fixture over a quiet noise floor.
std::vector<int16_t> NoisySpeech() {
  auto x = g729test::ReadWavSamples(test_tree::Source("tests/g729/data/speech_8k.wav").c_str());
  std::mt19937 rng(11);
  std::normal_distribution<double> n(0, 60);
  for (int16_t& s : x) s = static_cast<int16_t>(std::clamp(s + n(rng), -32768.0, 32767.0));
  return x;
}

}  // namespace

TEST(G729Dtx, SidSpacingOnSpeechWithPauses) {
  const auto x = NoisySpeech();
  ASSERT_GT(x.size(), 40000u);
  const Coded c = EncodeWithVad(x);
  int speech = 0, sid = 0, none = 0;
  int32_t prev = kG729FrameSpeech;
  int lastSid = -100;
  for (size_t f = 0; f < c.types.size(); ++f) {
    const int32_t t = c.types[f];
    ASSERT_TRUE(t == kG729FrameSpeech || t == kG729FrameSid || t == kG729FrameNoData) << t;
    if (t != kG729FrameSpeech && prev == kG729FrameSpeech) {
      EXPECT_EQ(t, kG729FrameSid) << "first noise frame " << f;
    }
    if (t == kG729FrameSid) {
      if (prev != kG729FrameSpeech) {
        EXPECT_GE(static_cast<int>(f) - lastSid, 3) << f;
      }
      lastSid = static_cast<int>(f);
    }
    speech += t == kG729FrameSpeech, sid += t == kG729FrameSid, none += t == kG729FrameNoData;
    prev = t;
  }
  std::printf("dtx: %d speech, %d SID, %d untransmitted frames\n", speech, sid, none);
  EXPECT_GT(speech, 150);
  EXPECT_GT(none, 40);
  EXPECT_GT(sid, 2);

  // The stream decodes, silence included.
  G729DecoderState dec;
  G729DecoderInit(&dec, 1);
  int16_t out[80];
  for (size_t f = 0; f < c.types.size(); ++f) {
    const auto& b = c.frames[f];
    uint8_t buf[10] = {};
    std::copy(b.begin(), b.end(), buf);
    ASSERT_EQ(G729DecodeFrame(&dec, buf, static_cast<int32_t>(b.size()), c.types[f], out), 0) << f;
  }
}

TEST(G729Dtx, ZeroInputGoesQuietAndVadCanBeSwitched) {
  const Coded c = EncodeWithVad(std::vector<int16_t>(80 * 60, 0));
  EXPECT_EQ(c.types[0], kG729FrameSid);
  EXPECT_EQ(c.types.back(), kG729FrameNoData);
  for (size_t f = 1; f < c.types.size(); ++f) EXPECT_NE(c.types[f], kG729FrameSpeech) << f;

  G729EncoderState enc;
  ASSERT_EQ(G729EncoderInit(&enc, 1, 0), 0);
  int16_t zero[80] = {};
  uint8_t frame[10];
  int32_t type = 0;
  G729EncodeFrame(&enc, zero, frame, &type);
  EXPECT_EQ(type, kG729FrameSpeech);
  ASSERT_EQ(G729SetVad(&enc, 1), 0);
  G729EncodeFrame(&enc, zero, frame, &type);
  EXPECT_EQ(type, kG729FrameSid);
}

TEST(G729Dtx, ComfortNoiseExcitationMatchesDecoder) {
  const auto x = NoisySpeech();
  G729EncoderState enc;
  G729DecoderState dec;
  ASSERT_EQ(G729EncoderInit(&enc, 1, 1), 0);
  ASSERT_EQ(G729DecoderInit(&dec, 1), 0);
  int noise = 0;
  for (size_t f = 0; f + 80 <= x.size(); f += 80) {
    uint8_t frame[10] = {};
    int32_t type = 0;
    ASSERT_EQ(G729EncodeFrame(&enc, &x[f], frame, &type), 0);
    int16_t out[80];
    ASSERT_EQ(G729DecodeFrame(&dec, frame, G729FrameBytes(type), type, out), 0);
    noise += type != kG729FrameSpeech;
    ASSERT_EQ(0, std::memcmp(enc.exc, dec.exc, sizeof enc.exc)) << "frame " << f / 80 << " type " << type;
  }
  EXPECT_GT(noise, 40);
}

namespace {

// Speech frames of the fixture, each scaled to one level, so that every frame whose analysis
// window holds speech is far above the detector's energy floor and near the background it
// learns from them.
std::vector<std::vector<int16_t>> LevelledSpeechFrames() {
  const auto x = g729test::ReadWavSamples(test_tree::Source("tests/g729/data/speech_8k.wav").c_str());
  std::vector<std::vector<int16_t>> frames;
  for (size_t f = 0; f + 80 <= x.size(); f += 80) {
    double e = 0;
    for (size_t i = 0; i < 80; ++i) e += double(x[f + i]) * x[f + i];
    const double rms = std::sqrt(e / 80);
    if (rms < 500) continue;
    std::vector<int16_t> v(80);
    for (size_t i = 0; i < 80; ++i) v[i] = static_cast<int16_t>(std::lround(x[f + i] * 2000.0 / rms));
    frames.push_back(v);
  }
  return frames;
}

}  // namespace

// Speech, stretches of digital zero, speech: the frame types that the detector's and the
// transmission rules give.
// - The detector's first 31 frames are judged by energy alone, and from the 32nd frame on a
//   frame much louder than the learnt background is speech; so is every frame whose 240-sample
//   window still holds speech. Once the window holds only the high-pass filter's fading tail the
//   energy is far below the floor and the frame is noise.
// - The first noise frame after speech is always a SID. Its energy still carries the speech of
//   the frame before it, so the quiet frames after it set the change flag; the flag waits out
//   the two frames that must follow a SID, and the third sends a second SID. From then on the
//   frames are identical silence: neither the filter nor the energy changes, nothing is sent.
TEST(G729Dtx, SpeechAndDigitalZeroFollowTheTransmissionRules) {
  const auto speech = LevelledSpeechFrames();
  ASSERT_GT(speech.size(), 60u);
  constexpr int S = kG729FrameSpeech, I = kG729FrameSid, N = kG729FrameNoData;
  // Runs of input (true: speech) and the expected frame types of each run.
  struct Run {
    bool speech;
    std::vector<int32_t> types;
  };
  const std::vector<Run> runs = {
      {true, std::vector<int32_t>(8, S)},
      // Digital zero inside the detector's first frames.
      {false, {S, S, I, N, N, I, N, N, N, N, N, N, N, N, N, N, N, N, N, N}},
      {true, std::vector<int32_t>(20, S)},
      // Digital zero after the detector has learnt its background.
      {false, {S, S, I, N, N, I, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}},
      {true, std::vector<int32_t>(10, S)},
  };
  std::vector<int16_t> x;
  std::vector<int32_t> expected;
  size_t next = 0;
  for (const Run& run : runs) {
    for (size_t k = 0; k < run.types.size(); ++k) {
      if (run.speech) {
        x.insert(x.end(), speech[next].begin(), speech[next].end());
        ++next;
      } else {
        x.insert(x.end(), 80, int16_t{0});
      }
    }
    expected.insert(expected.end(), run.types.begin(), run.types.end());
  }
  const Coded c = EncodeWithVad(x);
  ASSERT_EQ(c.types.size(), expected.size());
  for (size_t f = 0; f < expected.size(); ++f) EXPECT_EQ(c.types[f], expected[f]) << "frame " << f;
}
