// How much of clean speech a call keeps, codec by codec: the same speech goes through the whole
// chain twice in one run, once with the capture processing a call switches on (noise suppression,
// echo control, gain control) and once with the codec alone, and the linear-fit SNR of what the
// far end plays is compared. Two real engines and channels carry it over loopback RTP, driven
// block by block (every packet waited for before the playout); the microphone level that the gain
// control asks for scales the captured samples, as the file audio device's volume does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "call/media/voiceengine.h"
#include "media/coding/audio_coding_module.h"
#include "media/coding/speech_fixture.h"
#include "media/voice/voe_audio_processing.h"
#include "media/voice/voice_call_fixture.h"
#include "sip/media.h"

namespace {

using coding_test::FrameLabel;
using voice_test::Side;
namespace voe = dederi::voe;

// Waits (bounded) until `to` has received every packet `from` sent.
bool Delivered(Side& from, Side& to) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (to.PacketsReceived() < from.PacketsSent()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// What B plays of A's capture of `in` at `rate` over the codec, with A's capture processing set
// up as a call's (or none). Empty on a failure (reported).
std::vector<int16_t> Carry(const CodecInst& codec, const std::vector<int16_t>& in, int rate, bool processing) {
  Side a, b;
  std::vector<int16_t> out;
  for (Side* s : {&a, &b}) {
    EXPECT_EQ(s->base->Init(&s->adm), 0);
    s->adm.mic = s->adm.max_mic;  // the file device's microphone starts at full volume
    s->channel = s->base->CreateChannel();
    s->port = dederi::testing::FreePortPair();
    EXPECT_EQ(s->base->SetLocalReceiver(s->channel, s->port), 0);
    EXPECT_EQ(s->With([&](voe::VoiceChannel& c) { return c.SetSendCodec(codec); }), 0);
  }
  EXPECT_EQ(a.base->SetSendDestination(a.channel, b.port, "127.0.0.1"), 0);
  EXPECT_EQ(b.base->SetSendDestination(b.channel, a.port, "127.0.0.1"), 0);
  dederi::VoEAudioProcessing* apm = dederi::VoEAudioProcessing::GetInterface(a.engine);
  VOICEENGINE wrapper{};
  wrapper._veAudioProcessingPtr = apm;
  if (processing) {
    EXPECT_TRUE(SetConferenceAudioProcessing(&wrapper, FALSE));
  } else {
    apm->SetNsStatus(false, dederi::kNsUnchanged);
    apm->SetEcStatus(false, dederi::kEcUnchanged);
    apm->SetAgcStatus(false, dederi::kAgcUnchanged);
  }
  for (Side* s : {&a, &b}) {
    EXPECT_EQ(s->base->StartReceive(s->channel), 0);
    EXPECT_EQ(s->base->StartPlayout(s->channel), 0);
    EXPECT_EQ(s->base->StartSend(s->channel), 0);
  }
  if (!::testing::Test::HasFailure()) {
    const size_t block = static_cast<size_t>(rate / 100);
    std::vector<int16_t> captured(block), silence(block), played(block);
    for (size_t at = 0; at + block <= in.size(); at += block) {
      // The device's microphone volume scales what it captures; the engine may ask for another.
      const double gain = static_cast<double>(a.adm.mic) / a.adm.max_mic;
      for (size_t i = 0; i < block; ++i) captured[i] = static_cast<int16_t>(std::lround(in[at + i] * gain));
      uint32_t level = 0;
      a.impl()->RecordedDataIsAvailable(captured.data(), static_cast<uint32_t>(block), 2, 1,
                                        static_cast<uint32_t>(rate), 0, 0, a.adm.mic, level);
      if (level != 0) a.adm.mic = level;
      b.Capture(silence.data(), rate);
      if (!Delivered(a, b) || !Delivered(b, a)) {
        ADD_FAILURE() << "packets lost on loopback at sample " << at;
        break;
      }
      a.Play(played.data(), rate);
      b.Play(played.data(), rate);
      out.insert(out.end(), played.begin(), played.end());
    }
  }
  apm->Release();
  return out;
}

// The linear fit of `out` to `in` over the speech of `in`: each 200 ms window that holds speech is
// matched at its own delay (0..maxLag samples; the jitter buffer may move it), and one gain g fits
// all of them: out = g * in + e, SNR = |g * in|^2 / |e|^2. Both in dB.
struct Fit {
  double snr = -100, gain = -100;
};
Fit LinearFit(const std::vector<int16_t>& in, const std::vector<int16_t>& out,
                    const std::vector<FrameLabel>& frames, int rate, int maxLag) {
  const size_t n = static_cast<size_t>(rate / 100), window = 20 * n;
  double xx = 0, xy = 0, yy = 0;
  for (size_t at = 0; at + window <= in.size() && at + window + static_cast<size_t>(maxLag) <= out.size();
       at += window) {
    size_t speech = 0;
    for (size_t f = at / n; f < (at + window) / n && f < frames.size(); ++f) speech += frames[f] == FrameLabel::kSpeech;
    if (speech * n * 2 < window) continue;  // mostly pause
    double bestC = -2, bxx = 0, bxy = 0, byy = 0;
    for (int lag = 0; lag <= maxLag; ++lag) {
      double wxx = 0, wxy = 0, wyy = 0;
      for (size_t i = at; i < at + window; ++i) {
        const double x = in[i], y = out[i + static_cast<size_t>(lag)];
        wxx += x * x;
        wxy += x * y;
        wyy += y * y;
      }
      const double c = wxx > 0 && wyy > 0 ? wxy / std::sqrt(wxx * wyy) : -2;
      if (c > bestC) {
        bestC = c;
        bxx = wxx;
        bxy = wxy;
        byy = wyy;
      }
    }
    xx += bxx;
    xy += bxy;
    yy += byy;
  }
  Fit fit;
  if (xx <= 0 || xy <= 0) return fit;
  const double g = xy / xx, signal = g * g * xx, error = yy - 2 * g * xy + g * g * xx;
  fit.snr = 10 * std::log10(signal / std::max(error, 1e-9));
  fit.gain = 20 * std::log10(g);
  return fit;
}

// The speech as the send path's own high-pass filter leaves it (second-order Butterworth at 80 Hz,
// on whatever else runs): the reference the output is fitted to, so that the filter's phase at the
// speech's low harmonics does not count as an error of the chain.
std::vector<int16_t> HighPassed(const std::vector<int16_t>& in, int rate) {
  const double k = std::tan(M_PI * 80.0 / rate), q = std::sqrt(2.0), norm = 1.0 / (1.0 + q * k + k * k);
  const double b0 = norm, b1 = -2.0 * norm, b2 = norm, a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - q * k + k * k) * norm;
  std::vector<int16_t> out(in.size());
  double z0 = 0, z1 = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const double v = b0 * in[i] + z0;
    z0 = b1 * in[i] - a1 * v + z1;
    z1 = b2 * in[i] - a2 * v;
    out[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }
  return out;
}

struct QualityCase {
  const char* name;
  int frequency;  // the codec's, to pick it
  int rate;       // capture and playout
};

class CallQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(CallQuality, CaptureProcessingKeepsCleanSpeechWithinThreeDecibelsOfTheCodecAlone) {
  const QualityCase& c = GetParam();
  const coding_test::Speech speech = coding_test::SpeechWithPauses(c.rate, 600);
  if (speech.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  const std::vector<int16_t> reference = HighPassed(speech.samples, c.rate);
  CodecInst codec{};
  ASSERT_EQ(dederi::AudioCodingModule::CodecByName(c.name, &codec, c.frequency, 1), 0);
  const std::vector<int16_t> alone = Carry(codec, speech.samples, c.rate, false);
  ASSERT_FALSE(HasFailure());
  const std::vector<int16_t> processed = Carry(codec, speech.samples, c.rate, true);
  ASSERT_FALSE(HasFailure());
  const int maxLag = c.rate / 4;
  const Fit fitAlone = LinearFit(reference, alone, speech.frames, c.rate, maxLag);
  const Fit fitProcessed = LinearFit(reference, processed, speech.frames, c.rate, maxLag);
  std::printf("%-5s codec alone %5.1f dB (gain %+.1f dB), with capture processing %5.1f dB (gain %+.1f dB)\n", c.name,
              fitAlone.snr, fitAlone.gain, fitProcessed.snr, fitProcessed.gain);
  EXPECT_GE(fitProcessed.snr, fitAlone.snr - 3.0) << c.name;
  // Nor is clean speech made quieter or louder on its way.
  EXPECT_NEAR(fitProcessed.gain, fitAlone.gain, 1.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Codecs, CallQuality,
                         ::testing::Values(QualityCase{"PCMU", 8000, 8000}, QualityCase{"G722", 16000, 16000},
                                           QualityCase{"G729", 8000, 8000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
