// How much of speech a call keeps, codec by codec: the same speech goes through the whole chain
// twice in one run, once with the capture processing a call switches on (noise suppression, echo
// control, gain control) and once with the codec alone, and the linear-fit SNR of what the far end
// plays is compared. Two real engines and channels carry it over loopback RTP, driven block by
// block (every packet waited for before the playout); the microphone level that the gain control
// asks for scales the captured samples, as the file audio device's volume does. The talkers are
// espeak-ng voices at a normal and a quiet level, alone, over a steady noise floor, and both at
// once; a device with an echo path (its playout back into its microphone, clean or under a steady
// noise, with or without reporting its delay) shows the echo control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "call/media/voiceengine.h"
#include "media/coding/audio_coding_module.h"
#include "media/coding/speech_fixture.h"
#include "media/voice/voe_audio_processing.h"
#include "media/voice/voe_external_media.h"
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

// A's device plays back into its microphone: what it played `delayMs` earlier, `lossDb` down, and
// reports that delay as its own (or none, as the file device does).
struct EchoPath {
  int delayMs = 0;
  double lossDb = 0;
  bool reported = false;
  bool inverted = false;  // the echo comes back with its sign turned (to tell it from the noise)
};

// What each side plays of the other's capture, and what A's capture processing sent.
struct Heard {
  std::vector<int16_t> atB, atA, sentA;
};

// Keeps the processed capture as the engine hands it to the encoder.
class SentCapture : public dederi::VoEMediaProcess {
 public:
  explicit SentCapture(std::vector<int16_t>* out) : out_(out) {}
  void Process(int, dederi::ProcessingTypes, int16_t audio10ms[], int length, int, bool) override {
    out_->insert(out_->end(), audio10ms, audio10ms + length);
  }

 private:
  std::vector<int16_t>* out_;
};

// Carries `inA` from A to B and `inB` from B to A at `rate` over the codec, both sides with a
// call's capture processing (or none), A's device with `echo` when given. Empty on a failure
// (reported).
Heard Carry(const CodecInst& codec, const std::vector<int16_t>& inA, const std::vector<int16_t>& inB, int rate,
            bool processing, const EchoPath* echo = nullptr) {
  Side a, b;
  Heard heard;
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
  std::vector<dederi::VoEAudioProcessing*> apms;
  for (Side* s : {&a, &b}) {
    dederi::VoEAudioProcessing* apm = dederi::VoEAudioProcessing::GetInterface(s->engine);
    apms.push_back(apm);
    VOICEENGINE wrapper{};
    wrapper._veAudioProcessingPtr = apm;
    if (processing) {
      EXPECT_TRUE(SetConferenceAudioProcessing(&wrapper, FALSE));
    } else {
      apm->SetNsStatus(false, dederi::kNsUnchanged);
      apm->SetEcStatus(false, dederi::kEcUnchanged);
      apm->SetAgcStatus(false, dederi::kAgcUnchanged);
    }
  }
  SentCapture sent(&heard.sentA);
  dederi::VoEExternalMedia* media = dederi::VoEExternalMedia::GetInterface(a.engine);
  EXPECT_EQ(media->RegisterExternalMediaProcessing(-1, dederi::kRecordingAllChannelsMixed, sent), 0);
  for (Side* s : {&a, &b}) {
    EXPECT_EQ(s->base->StartReceive(s->channel), 0);
    EXPECT_EQ(s->base->StartPlayout(s->channel), 0);
    EXPECT_EQ(s->base->StartSend(s->channel), 0);
  }
  if (!::testing::Test::HasFailure()) {
    const size_t block = static_cast<size_t>(rate / 100), length = std::min(inA.size(), inB.size());
    const size_t echoDelay = echo != nullptr ? static_cast<size_t>(rate * echo->delayMs / 1000) : 0;
    const double echoGain =
        echo != nullptr ? std::pow(10.0, -echo->lossDb / 20.0) * (echo->inverted ? -1.0 : 1.0) : 0.0;
    const uint32_t reportedMs = echo != nullptr && echo->reported ? static_cast<uint32_t>(echo->delayMs) : 0;
    std::vector<int16_t> captured(block), played(block);
    for (size_t at = 0; at + block <= length; at += block) {
      // The device's microphone volume scales what it captures; the engine may ask for another.
      for (Side* s : {&a, &b}) {
        const std::vector<int16_t>& in = s == &a ? inA : inB;
        const std::vector<int16_t>& playedHere = s == &a ? heard.atA : heard.atB;
        const double gain = static_cast<double>(s->adm.mic) / s->adm.max_mic;
        for (size_t i = 0; i < block; ++i) {
          double v = in[at + i];
          if (s == &a && echo != nullptr && at + i >= echoDelay) v += echoGain * playedHere[at + i - echoDelay];
          captured[i] = static_cast<int16_t>(std::lround(std::clamp(v * gain, -32768.0, 32767.0)));
        }
        uint32_t level = 0;
        s->impl()->RecordedDataIsAvailable(captured.data(), static_cast<uint32_t>(block), 2, 1,
                                           static_cast<uint32_t>(rate), s == &a ? reportedMs : 0, 0, s->adm.mic, level);
        if (level != 0) s->adm.mic = level;
      }
      if (!Delivered(a, b) || !Delivered(b, a)) {
        ADD_FAILURE() << "packets lost on loopback at sample " << at;
        break;
      }
      a.Play(played.data(), rate);
      heard.atA.insert(heard.atA.end(), played.begin(), played.end());
      b.Play(played.data(), rate);
      heard.atB.insert(heard.atB.end(), played.begin(), played.end());
    }
  }
  EXPECT_EQ(media->DeRegisterExternalMediaProcessing(-1, dederi::kRecordingAllChannelsMixed), 0);
  media->Release();
  for (dederi::VoEAudioProcessing* apm : apms) apm->Release();
  return heard;
}

// The linear fit of an output to `in` over the speech of `in`: each 200 ms window that holds
// speech is matched at its own delay (0..maxLag samples; the jitter buffer may move it), and one
// gain g fits all of them: out = g * in + e, SNR = |g * in|^2 / |e|^2. Both in dB. A window in
// which the jitter buffer stretched the time (its quarters match at delays apart) says nothing of
// the capture: it is left out of the fits of both runs compared.
struct Fit {
  double snr = -100, gain = -100;
};
struct WindowFit {
  double xx = 0, xy = 0, yy = 0;
  bool stretched = false;
};

// The best match of in[from, to) in `out` at a delay of 0..maxLag: the delay and its sums.
int BestLag(const std::vector<int16_t>& in, const std::vector<int16_t>& out, size_t from, size_t to, int maxLag,
            WindowFit* sums) {
  double bestC = -2;
  int best = 0;
  for (int lag = 0; lag <= maxLag; ++lag) {
    WindowFit w;
    for (size_t i = from; i < to; ++i) {
      const double x = in[i], y = out[i + static_cast<size_t>(lag)];
      w.xx += x * x;
      w.xy += x * y;
      w.yy += y * y;
    }
    const double c = w.xx > 0 && w.yy > 0 ? w.xy / std::sqrt(w.xx * w.yy) : -2;
    if (c > bestC) {
      bestC = c;
      best = lag;
      *sums = w;
    }
  }
  return best;
}

std::vector<WindowFit> FitWindows(const std::vector<int16_t>& in, const std::vector<int16_t>& out,
                                  const std::vector<FrameLabel>& frames, int rate, int maxLag) {
  const size_t n = static_cast<size_t>(rate / 100), window = 20 * n;
  std::vector<WindowFit> windows;
  int previousLag = -1;  // of the window before, when it was matched
  for (size_t at = 0; at + window <= in.size() && at + window + static_cast<size_t>(maxLag) <= out.size();
       at += window) {
    size_t speech = 0;
    for (size_t f = at / n; f < (at + window) / n && f < frames.size(); ++f) speech += frames[f] == FrameLabel::kSpeech;
    WindowFit w;
    if (speech * n * 2 < window) {  // mostly pause
      windows.push_back(w);
      previousLag = -1;
      continue;
    }
    // Each quarter finds its own delay; the whole window is taken at the best of them.
    int lags[4];
    for (size_t q = 0; q < 4; ++q) {
      WindowFit part;
      lags[q] = BestLag(in, out, at + q * window / 4, at + (q + 1) * window / 4, maxLag, &part);
    }
    for (const int lag : lags) {
      WindowFit whole;
      for (size_t i = at; i < at + window; ++i) {
        const double x = in[i], y = out[i + static_cast<size_t>(lag)];
        whole.xx += x * x;
        whole.xy += x * y;
        whole.yy += y * y;
      }
      if (w.xx == 0 || whole.xy / std::sqrt(whole.xx * whole.yy) > w.xy / std::sqrt(w.xx * w.yy)) w = whole;
    }
    // Stretched within the window, or at its very start (against the window before).
    const int tolerance = rate / 4000;
    w.stretched = *std::max_element(lags, lags + 4) - *std::min_element(lags, lags + 4) > tolerance ||
                  (previousLag >= 0 && std::abs(lags[0] - previousLag) > tolerance);
    previousLag = lags[3];
    windows.push_back(w);
  }
  return windows;
}

// The fits of `outs` to `in`, over the speech windows that none of them stretched.
std::vector<Fit> LinearFits(const std::vector<int16_t>& in, const std::vector<std::vector<int16_t>>& outs,
                            const std::vector<FrameLabel>& frames, int rate, int maxLag) {
  std::vector<std::vector<WindowFit>> all;
  size_t count = SIZE_MAX;
  for (const auto& out : outs) {
    all.push_back(FitWindows(in, out, frames, rate, maxLag));
    count = std::min(count, all.back().size());
  }
  std::vector<Fit> fits(outs.size());
  for (size_t k = 0; k < outs.size(); ++k) {
    double xx = 0, xy = 0, yy = 0;
    for (size_t w = 0; w < count; ++w) {
      bool stretched = false;
      for (const auto& windows : all) stretched = stretched || windows[w].stretched;
      if (stretched) continue;
      xx += all[k][w].xx;
      xy += all[k][w].xy;
      yy += all[k][w].yy;
    }
    if (xx <= 0 || xy <= 0) continue;
    const double g = xy / xx, signal = g * g * xx, error = yy - 2 * g * xy + g * g * xx;
    fits[k].snr = 10 * std::log10(signal / std::max(error, 1e-9));
    fits[k].gain = 20 * std::log10(g);
  }
  return fits;
}

// The speech as the send path's own high-pass filter leaves it (second-order Butterworth at 80 Hz,
// on whatever else runs): the reference the output is fitted to, so that the filter's phase at the
// speech's low harmonics does not count as an error of the chain.
std::vector<int16_t> HighPassed(const std::vector<int16_t>& in, int rate) {
  const double k = std::tan(M_PI * 80.0 / rate), q = std::sqrt(2.0), norm = 1.0 / (1.0 + q * k + k * k);
  const double b0 = norm, b1 = -2.0 * norm, b2 = norm, a1 = 2.0 * (k * k - 1.0) * norm,
               a2 = (1.0 - q * k + k * k) * norm;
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

// The level of the speech frames of `s`, in dB under a full-scale RMS of 32768 (dBov).
double ActiveLevel(const coding_test::Speech& s) {
  const size_t n = static_cast<size_t>(s.rate / 100);
  double e = 0;
  size_t count = 0;
  for (size_t f = 0; f < s.frames.size() && (f + 1) * n <= s.samples.size(); ++f) {
    if (s.frames[f] != FrameLabel::kSpeech) continue;
    for (size_t i = f * n; i < (f + 1) * n; ++i) e += double(s.samples[i]) * s.samples[i];
    count += n;
  }
  return count == 0 ? -100 : 10 * std::log10(e / count / (32768.0 * 32768.0));
}

// `voice` speaking at `levelDbov` (its pauses' floor scaled alike). Empty when espeak-ng is missing.
coding_test::Speech Talker(const char* voice, double levelDbov, int rate, int pauseMs) {
  coding_test::Speech s = coding_test::SpeechWithPauses(rate, pauseMs, voice);
  if (s.samples.empty()) return s;
  const double scale = std::pow(10.0, (levelDbov - ActiveLevel(s)) / 20.0);
  for (int16_t& v : s.samples) v = static_cast<int16_t>(std::lround(std::clamp(v * scale, -32768.0, 32767.0)));
  return s;
}

// Steady white noise at `levelDbov`.
std::vector<int16_t> NoiseFloor(size_t samples, double levelDbov, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> d(0, 32768.0 * std::pow(10.0, levelDbov / 20.0));
  std::vector<int16_t> out(samples);
  for (int16_t& v : out) v = static_cast<int16_t>(std::lround(std::clamp(d(random), -32768.0, 32767.0)));
  return out;
}

std::vector<int16_t> Sum(const std::vector<int16_t>& x, const std::vector<int16_t>& y) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int16_t>(std::clamp(x[i] + y[i], -32768, 32767));
  return out;
}

// The RMS (dB) of `out` over the pause frames of `frames` from sample `from` on.
double PauseLevel(const std::vector<int16_t>& out, const std::vector<FrameLabel>& frames, int rate, size_t from) {
  const size_t n = static_cast<size_t>(rate / 100);
  double e = 0;
  size_t count = 0;
  for (size_t f = from / n; f < frames.size() && (f + 1) * n <= out.size(); ++f) {
    if (frames[f] != FrameLabel::kPause) continue;
    for (size_t i = f * n; i < (f + 1) * n; ++i) e += double(out[i]) * out[i];
    count += n;
  }
  return count == 0 ? -100 : 10 * std::log10(e / count / (32768.0 * 32768.0) + 1e-12);
}

struct CodecCase {
  const char* name;
  int frequency;  // the codec's, to pick it
  int rate;       // capture and playout
};
const CodecCase kCodecs[] = {{"PCMU", 8000, 8000}, {"G722", 16000, 16000}, {"G729", 8000, 8000}};

struct TalkerCase {
  const char* voice;
  double levelDbov;
  double noiseSnrDb;  // a steady noise floor this far under the speech; 0 for none
};

struct QualityCase {
  CodecCase codec;
  TalkerCase talker;
};

class CallQuality : public ::testing::TestWithParam<QualityCase> {};

// The speech keeps its SNR within 3 dB of the codec alone and its level within 1 dB; over a noise
// floor the fit is to the clean speech, and the floor in the pauses goes down.
TEST_P(CallQuality, CaptureProcessingKeepsSpeechWithinThreeDecibelsOfTheCodecAlone) {
  const CodecCase& c = GetParam().codec;
  const TalkerCase& t = GetParam().talker;
  const coding_test::Speech speech = Talker(t.voice, t.levelDbov, c.rate, 600);
  if (speech.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  std::vector<int16_t> in = speech.samples;
  if (t.noiseSnrDb != 0) in = Sum(in, NoiseFloor(in.size(), t.levelDbov - t.noiseSnrDb, 11));
  const std::vector<int16_t> silence(in.size(), 0), reference = HighPassed(speech.samples, c.rate);
  CodecInst codec{};
  ASSERT_EQ(dederi::AudioCodingModule::CodecByName(c.name, &codec, c.frequency, 1), 0);
  const std::vector<int16_t> alone = Carry(codec, in, silence, c.rate, false).atB;
  ASSERT_FALSE(HasFailure());
  const std::vector<int16_t> processed = Carry(codec, in, silence, c.rate, true).atB;
  ASSERT_FALSE(HasFailure());
  const int maxLag = c.rate / 4;
  const std::vector<Fit> fits = LinearFits(reference, {alone, processed}, speech.frames, c.rate, maxLag);
  const Fit &fitAlone = fits[0], &fitProcessed = fits[1];
  // The pauses after the first phrase: the suppressor has heard the noise by then.
  const double floorAlone = PauseLevel(alone, speech.frames, c.rate, speech.phraseStart[0]);
  const double floorProcessed = PauseLevel(processed, speech.frames, c.rate, speech.phraseStart[0]);
  std::printf(
      "%-5s %-9s %4.0f dBov noise %2.0f dB: codec alone %5.1f dB (gain %+.1f dB), with capture processing "
      "%5.1f dB (gain %+.1f dB), loss %+.1f dB; pauses %.1f -> %.1f dBov\n",
      c.name, t.voice, t.levelDbov, t.noiseSnrDb, fitAlone.snr, fitAlone.gain, fitProcessed.snr, fitProcessed.gain,
      fitAlone.snr - fitProcessed.snr, floorAlone, floorProcessed);
  EXPECT_GE(fitProcessed.snr, fitAlone.snr - 3.0);
  EXPECT_NEAR(fitProcessed.gain, fitAlone.gain, 1.0);
  if (t.noiseSnrDb != 0) {
    EXPECT_LT(floorProcessed, floorAlone - 6.0) << "the noise floor is not suppressed";
  }
}

std::vector<QualityCase> QualityCases() {
  const TalkerCase talkers[] = {
      {"en-us", -26, 0},    {"en-us+m3", -26, 0}, {"en-us+f3", -26, 0}, {"en-gb", -26, 0},  {"en-us", -40, 0},
      {"en-us+m3", -40, 0}, {"en-us+f3", -40, 0}, {"en-gb", -40, 0},    {"en-us", -26, 20}, {"en-us+m3", -26, 20},
  };
  std::vector<QualityCase> cases;
  for (const CodecCase& c : kCodecs) {
    for (const TalkerCase& t : talkers) cases.push_back({c, t});
  }
  return cases;
}

std::string CaseName(const QualityCase& q) {
  std::string name = std::string(q.codec.name) + "_" + q.talker.voice + "_" +
                     std::to_string(static_cast<int>(-q.talker.levelDbov)) + "dBov";
  if (q.talker.noiseSnrDb != 0) name += "_noise" + std::to_string(static_cast<int>(q.talker.noiseSnrDb)) + "dB";
  for (char& ch : name) {
    if (ch == '-' || ch == '+') ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Talkers, CallQuality, ::testing::ValuesIn(QualityCases()),
                         [](const auto& info) { return CaseName(info.param); });

// Both talk at once. The far end first talks alone for a few seconds, then the near end joins.
struct DoubleTalk {
  coding_test::Speech nearSpeech, farSpeech;  // on the call's time line
  size_t nearStart = 0;                       // where the near end starts
};

DoubleTalk Conversation(int rate) {
  DoubleTalk d;
  const coding_test::Speech nearTalk = Talker("en-us+m3", -26, rate, 300);
  const coding_test::Speech farTalk = Talker("en-us+f3", -26, rate, 300);
  if (nearTalk.samples.empty() || farTalk.samples.empty()) return d;
  // The far end speaks its phrases twice; the near end starts 5 s in and speaks once.
  d.farSpeech = farTalk;
  d.farSpeech.samples.insert(d.farSpeech.samples.end(), farTalk.samples.begin(), farTalk.samples.end());
  d.farSpeech.frames.insert(d.farSpeech.frames.end(), farTalk.frames.begin(), farTalk.frames.end());
  d.nearStart = static_cast<size_t>(rate) * 5;
  d.nearSpeech = nearTalk;
  d.nearSpeech.samples.assign(d.farSpeech.samples.size(), 0);
  d.nearSpeech.frames.assign(d.farSpeech.frames.size(), FrameLabel::kOther);
  const size_t n = static_cast<size_t>(rate / 100);
  for (size_t i = 0; i < nearTalk.samples.size() && d.nearStart + i < d.nearSpeech.samples.size(); ++i) {
    d.nearSpeech.samples[d.nearStart + i] = nearTalk.samples[i];
  }
  for (size_t f = 0; f < nearTalk.frames.size() && d.nearStart / n + f < d.nearSpeech.frames.size(); ++f) {
    d.nearSpeech.frames[d.nearStart / n + f] = nearTalk.frames[f];
  }
  // The far end's fit counts only where both talk.
  for (size_t f = 0; f < d.farSpeech.frames.size(); ++f) {
    if (f < d.nearStart / n || d.nearSpeech.frames[f] != FrameLabel::kSpeech)
      d.farSpeech.frames[f] = FrameLabel::kOther;
  }
  return d;
}

class CallDoubleTalk : public ::testing::TestWithParam<CodecCase> {};

// A device without an echo path (as the file device), its microphone clean or over a steady white
// noise at -40 dBov: echo control leaves both talkers as the codec alone carries them, within 3 dB
// of SNR and level (a noise the canceller cannot take out is no echo).
TEST_P(CallDoubleTalk, WithoutAnEchoPathBothTalkersKeepTheirSpeech) {
  const CodecCase& c = GetParam();
  const DoubleTalk d = Conversation(c.rate);
  if (d.nearSpeech.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  CodecInst codec{};
  ASSERT_EQ(dederi::AudioCodingModule::CodecByName(c.name, &codec, c.frequency, 1), 0);
  for (const double noiseDbov : {0.0, -40.0}) {
    SCOPED_TRACE(noiseDbov == 0 ? "clean" : "over noise");
    std::vector<int16_t> inA = d.nearSpeech.samples;
    if (noiseDbov != 0) inA = Sum(inA, NoiseFloor(inA.size(), noiseDbov, 13));
    const Heard alone = Carry(codec, inA, d.farSpeech.samples, c.rate, false);
    ASSERT_FALSE(HasFailure());
    const Heard processed = Carry(codec, inA, d.farSpeech.samples, c.rate, true);
    ASSERT_FALSE(HasFailure());
    const int maxLag = c.rate / 4;
    struct Direction {
      const char* name;
      const coding_test::Speech& speech;
      const std::vector<int16_t>& alone;
      const std::vector<int16_t>& processed;
    };
    for (const Direction& dir : {Direction{"near end at the far side", d.nearSpeech, alone.atB, processed.atB},
                                 Direction{"far end at the near side", d.farSpeech, alone.atA, processed.atA}}) {
      const std::vector<int16_t> reference = HighPassed(dir.speech.samples, c.rate);
      const std::vector<Fit> fits =
          LinearFits(reference, {dir.alone, dir.processed}, dir.speech.frames, c.rate, maxLag);
      const Fit &fitAlone = fits[0], &fitProcessed = fits[1];
      std::printf(
          "%-5s double talk, no echo%s, %s: codec alone %5.1f dB (gain %+.1f dB), with capture processing "
          "%5.1f dB (gain %+.1f dB)\n",
          c.name, noiseDbov == 0 ? "" : ", noise -40 dBov", dir.name, fitAlone.snr, fitAlone.gain, fitProcessed.snr,
          fitProcessed.gain);
      EXPECT_GE(fitProcessed.snr, fitAlone.snr - 3.0) << dir.name;
      EXPECT_GE(fitProcessed.gain, fitAlone.gain - 3.0) << dir.name;
    }
  }
}

// A device that plays back into its microphone: after 2 s of the far end talking alone its echo
// is at least 20 dB down in what is sent, and once both talk the near end's level drops by at most
// 6 dB (its SNR, which counts what is left of the echo as error, is printed).
TEST_P(CallDoubleTalk, WithAnEchoPathTheEchoGoesAndTheNearEndStays) {
  const CodecCase& c = GetParam();
  const DoubleTalk d = Conversation(c.rate);
  if (d.nearSpeech.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  CodecInst codec{};
  ASSERT_EQ(dederi::AudioCodingModule::CodecByName(c.name, &codec, c.frequency, 1), 0);
  const Heard alone = Carry(codec, d.nearSpeech.samples, d.farSpeech.samples, c.rate, false);
  ASSERT_FALSE(HasFailure());
  const std::vector<int16_t> reference = HighPassed(d.nearSpeech.samples, c.rate);
  const int maxLag = c.rate / 4;
  for (const EchoPath echo :
       {EchoPath{40, 6}, EchoPath{80, 12}, EchoPath{120, 20}, EchoPath{200, 12}, EchoPath{200, 12, true}}) {
    SCOPED_TRACE(std::to_string(echo.delayMs) + " ms, -" + std::to_string(static_cast<int>(echo.lossDb)) + " dB" +
                 (echo.reported ? ", reported" : ""));
    const Heard processed = Carry(codec, d.nearSpeech.samples, d.farSpeech.samples, c.rate, true, &echo);
    ASSERT_FALSE(HasFailure());
    // The echo as it reached the microphone, against what was sent of it, from 2 s after the far
    // end began until the near end joins (the transport's delay is well within the margin).
    const size_t from = static_cast<size_t>(c.rate) * 2 + static_cast<size_t>(c.rate) * 3 / 10, to = d.nearStart;
    const size_t delay = static_cast<size_t>(c.rate * echo.delayMs / 1000);
    const double gain = std::pow(10.0, -echo.lossDb / 20.0);
    double echoIn = 0, echoOut = 0;
    for (size_t i = from; i < to; ++i) {
      const double e = gain * processed.atA[i - delay];
      echoIn += e * e;
      echoOut += double(processed.atB[i]) * processed.atB[i];
    }
    const double erle = 10 * std::log10(echoIn / std::max(echoOut, 1.0));
    const std::vector<Fit> fits =
        LinearFits(reference, {alone.atB, processed.atB}, d.nearSpeech.frames, c.rate, maxLag);
    const Fit &fitAlone = fits[0], &fitProcessed = fits[1];
    std::printf(
        "%-5s echo %3d ms -%2.0f dB%s: ERLE %5.1f dB; double talk near end: codec alone %5.1f dB (gain %+.1f "
        "dB), with capture processing %5.1f dB (gain %+.1f dB)\n",
        c.name, echo.delayMs, echo.lossDb, echo.reported ? " (reported)" : "", erle, fitAlone.snr, fitAlone.gain,
        fitProcessed.snr, fitProcessed.gain);
    EXPECT_GE(erle, 20.0);
    EXPECT_GE(fitProcessed.gain, fitAlone.gain - 6.0);
  }
}

// A device with an echo path over a steady white noise at `noiseDbov` in its microphone.
struct NoisyEchoCase {
  CodecCase codec;
  EchoPath echo;
  double noiseDbov;
};

class CallEchoUnderNoise : public ::testing::TestWithParam<NoisyEchoCase> {};

// A weak echo under the noise: after 2 s of the far end talking alone the echo is at least 20 dB
// down in what A sends, and once both talk the near end's level drops by at most 6 dB. The echo is
// told from the noise by running the call a second time with the echo's sign turned: the chain is
// the same but for the echo, so half the difference of what A's capture processing sent is what is
// left of the echo (the noise, whatever the suppressor makes of it, drops out).
TEST_P(CallEchoUnderNoise, TheEchoGoesAndTheNearEndStays) {
  const CodecCase& c = GetParam().codec;
  const EchoPath& echo = GetParam().echo;
  const DoubleTalk d = Conversation(c.rate);
  if (d.nearSpeech.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  CodecInst codec{};
  ASSERT_EQ(dederi::AudioCodingModule::CodecByName(c.name, &codec, c.frequency, 1), 0);
  const std::vector<int16_t> inA =
      Sum(d.nearSpeech.samples, NoiseFloor(d.nearSpeech.samples.size(), GetParam().noiseDbov, 13));
  const Heard alone = Carry(codec, inA, d.farSpeech.samples, c.rate, false);
  ASSERT_FALSE(HasFailure());
  const Heard processed = Carry(codec, inA, d.farSpeech.samples, c.rate, true, &echo);
  ASSERT_FALSE(HasFailure());
  EchoPath turned = echo;
  turned.inverted = true;
  const Heard turnedRun = Carry(codec, inA, d.farSpeech.samples, c.rate, true, &turned);
  ASSERT_FALSE(HasFailure());
  const size_t from = static_cast<size_t>(c.rate) * 2 + static_cast<size_t>(c.rate) * 3 / 10, to = d.nearStart;
  ASSERT_GE(std::min(processed.sentA.size(), turnedRun.sentA.size()), to);
  const size_t delay = static_cast<size_t>(c.rate * echo.delayMs / 1000);
  const double gain = std::pow(10.0, -echo.lossDb / 20.0);
  double echoIn = 0, echoLeft = 0;
  for (size_t i = from; i < to; ++i) {
    const double e = gain * processed.atA[i - delay];
    echoIn += e * e;
    const double left = (double(processed.sentA[i]) - turnedRun.sentA[i]) / 2;
    echoLeft += left * left;
  }
  const double erle = 10 * std::log10(echoIn / std::max(echoLeft, 1.0));
  const std::vector<int16_t> reference = HighPassed(d.nearSpeech.samples, c.rate);
  const std::vector<Fit> fits =
      LinearFits(reference, {alone.atB, processed.atB}, d.nearSpeech.frames, c.rate, c.rate / 4);
  const Fit &fitAlone = fits[0], &fitProcessed = fits[1];
  std::printf(
      "%-5s echo %3d ms -%2.0f dB under noise at %3.0f dBov: ERLE %5.1f dB; double talk near end: codec alone "
      "%5.1f dB (gain %+.1f dB), with capture processing %5.1f dB (gain %+.1f dB)\n",
      c.name, echo.delayMs, echo.lossDb, GetParam().noiseDbov, erle, fitAlone.snr, fitAlone.gain, fitProcessed.snr,
      fitProcessed.gain);
  EXPECT_GE(erle, 20.0);
  EXPECT_GE(fitProcessed.gain, fitAlone.gain - 6.0);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallEchoUnderNoise,
                         ::testing::Values(NoisyEchoCase{kCodecs[0], EchoPath{120, 20}, -40},
                                           NoisyEchoCase{kCodecs[0], EchoPath{120, 20}, -46},
                                           NoisyEchoCase{kCodecs[0], EchoPath{80, 12}, -40},
                                           NoisyEchoCase{kCodecs[1], EchoPath{120, 20}, -46}),
                         [](const auto& info) {
                           const NoisyEchoCase& r = info.param;
                           return std::string(r.codec.name) + "_" + std::to_string(r.echo.delayMs) + "ms_" +
                                  std::to_string(static_cast<int>(r.echo.lossDb)) + "dB_noise" +
                                  std::to_string(static_cast<int>(-r.noiseDbov)) + "dBov";
                         });

INSTANTIATE_TEST_SUITE_P(Codecs, CallDoubleTalk, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
