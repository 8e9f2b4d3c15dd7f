// The audio processing module on libspeexdsp, driven frame by frame: what it refuses and
// validates, the high-pass filter, noise suppression by level, echo cancellation of a far end
// given as reverse stream (with its metrics and delay), the three gain control modes, the level
// estimator and voice detection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "media/coding/audio_frame.h"
#include "media/voice/audio_processing.h"
#include "media/voice/utility.h"
#include "media/voice/voice_test_util.h"

namespace dederi {
namespace {

using voice_test::Rms;

struct ApmDeleter {
  void operator()(AudioProcessing* apm) const { AudioProcessing::Destroy(apm); }
};
using Apm = std::unique_ptr<AudioProcessing, ApmDeleter>;

Apm Make(int rate = 8000) {
  Apm apm(AudioProcessing::Create(1));
  EXPECT_EQ(apm->set_sample_rate_hz(rate), AudioProcessing::kNoError);
  return apm;
}

AudioFrame FrameOf(const int16_t* samples, int rate, int channels = 1) {
  AudioFrame f;
  f.UpdateFrame(0, 0, samples, rate / 100, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, channels);
  return f;
}

// A voiced sound: harmonics of `pitch` Hz under a syllable envelope of 3 Hz, with pauses.
std::vector<int16_t> Voice(int rate, double seconds, double amplitude, double pitch = 140) {
  std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope = std::max(0.0, std::sin(2 * M_PI * 3 * t));
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * pitch * h * t + h) / h;
    out[i] = static_cast<int16_t>(amplitude * envelope * v / 2.5);
  }
  return out;
}

std::vector<int16_t> Noise(size_t samples, double sigma, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> d(0, sigma);
  std::vector<int16_t> out(samples);
  for (int16_t& s : out) s = static_cast<int16_t>(std::clamp(d(random), -32768.0, 32767.0));
  return out;
}

// Runs `in` through the module frame by frame and returns the output.
std::vector<int16_t> Process(AudioProcessing& apm, const std::vector<int16_t>& in, int rate) {
  std::vector<int16_t> out;
  const size_t n = static_cast<size_t>(rate / 100);
  for (size_t at = 0; at + n <= in.size(); at += n) {
    AudioFrame f = FrameOf(&in[at], rate);
    EXPECT_EQ(apm.ProcessStream(&f), AudioProcessing::kNoError);
    out.insert(out.end(), f.data_, f.data_ + n);
  }
  return out;
}

TEST(AudioProcessingModule, RefusesWhatLibspeexdspCannotDo) {
  voice_test::Traces traces;
  Apm apm = Make();
  const std::pair<const char*, std::function<int()>> refused[] = {
      {"drift compensation", [&] { return apm->echo_cancellation()->enable_drift_compensation(true); }},
      {"drift samples", [&] { return apm->echo_cancellation()->set_stream_drift_samples(5); }},
      {"mobile echo control", [&] { return apm->echo_control_mobile()->Enable(true); }},
      {"routing mode", [&] { return apm->echo_control_mobile()->set_routing_mode(AudioProcessing::EchoControlMobile::kEarpiece); }},
      {"comfort noise", [&] { return apm->echo_control_mobile()->enable_comfort_noise(true); }},
      {"debug recording", [&] { return apm->StartDebugRecording("/tmp/apm.dump"); }},
      {"debug stop", [&] { return apm->StopDebugRecording(); }},
  };
  for (const auto& [name, call] : refused) {
    traces.capture.Clear();
    EXPECT_EQ(call(), AudioProcessing::kUnsupportedError) << name;
    EXPECT_TRUE(traces.Has(kTraceWarning, "is not supported")) << name;
  }
  // Switching them off is no trouble.
  EXPECT_EQ(apm->echo_cancellation()->enable_drift_compensation(false), 0);
  EXPECT_EQ(apm->echo_control_mobile()->Enable(false), 0);
  EXPECT_EQ(apm->echo_control_mobile()->enable_comfort_noise(false), 0);
  EXPECT_FALSE(apm->echo_control_mobile()->is_enabled());
}

TEST(AudioProcessingModule, ValidatesSettingsAndFrames) {
  Apm apm = Make();
  AudioProcessing::GainControl* gc = apm->gain_control();
  const std::pair<int, int> checks[] = {
      {apm->set_sample_rate_hz(44100), AudioProcessing::kBadSampleRateError},
      {apm->set_num_channels(3, 3), AudioProcessing::kBadNumberChannelsError},
      {apm->set_num_channels(1, 2), AudioProcessing::kBadNumberChannelsError},
      {apm->set_num_reverse_channels(2), AudioProcessing::kBadNumberChannelsError},
      {gc->set_target_level_dbfs(32), AudioProcessing::kBadParameterError},
      {gc->set_compression_gain_db(91), AudioProcessing::kBadParameterError},
      {gc->set_analog_level_limits(5, 5), AudioProcessing::kBadParameterError},
      {gc->set_stream_analog_level(256), AudioProcessing::kBadParameterError},
      {apm->set_stream_delay_ms(-1), AudioProcessing::kBadParameterError},
  };
  for (const auto& [got, want] : checks) EXPECT_EQ(got, want);
  EXPECT_EQ(apm->sample_rate_hz(), 8000);

  int16_t samples[640] = {};
  AudioFrame wrongRate = FrameOf(samples, 16000);
  EXPECT_EQ(apm->ProcessStream(&wrongRate), AudioProcessing::kBadSampleRateError);
  AudioFrame stereo = FrameOf(samples, 8000, 2);
  EXPECT_EQ(apm->ProcessStream(&stereo), AudioProcessing::kBadNumberChannelsError);
  AudioFrame shortFrame = FrameOf(samples, 8000);
  shortFrame.samples_per_channel_ = 40;
  EXPECT_EQ(apm->ProcessStream(&shortFrame), AudioProcessing::kBadDataLengthError);
  EXPECT_EQ(apm->ProcessStream(nullptr), AudioProcessing::kBadParameterError);

  // Two channels run through the stages of our own, not through libspeexdsp's.
  ASSERT_EQ(apm->set_num_channels(2, 2), 0);
  ASSERT_EQ(gc->set_mode(AudioProcessing::GainControl::kFixedDigital), 0);
  ASSERT_EQ(gc->set_compression_gain_db(6), 0);
  ASSERT_EQ(gc->Enable(true), 0);
  for (int i = 0; i < 160; ++i) samples[i] = 1000;
  stereo = FrameOf(samples, 8000, 2);
  EXPECT_EQ(apm->ProcessStream(&stereo), 0);
  EXPECT_EQ(stereo.data_[1], 1995);
  ASSERT_EQ(apm->noise_suppression()->Enable(true), 0);
  EXPECT_EQ(apm->ProcessStream(&stereo), AudioProcessing::kUnsupportedError);
}

TEST(AudioProcessingModule, HighPassFilterRemovesTheDcAndKeepsTheVoice) {
  Apm apm = Make(16000);
  ASSERT_EQ(apm->high_pass_filter()->Enable(true), 0);
  std::vector<int16_t> in = voice_test::Tone(1000, 5000, 16000, 16000);
  for (int16_t& s : in) s = static_cast<int16_t>(s + 4000);
  const std::vector<int16_t> out = Process(*apm, in, 16000);
  double mean = 0;
  for (size_t i = 8000; i < out.size(); ++i) mean += out[i];
  mean /= static_cast<double>(out.size() - 8000);
  EXPECT_LT(std::fabs(mean), 20);
  EXPECT_NEAR(Rms(&out[8000], 8000), 5000 / std::sqrt(2.0), 80);
}

TEST(AudioProcessingModule, EachNoiseSuppressionLevelLowersASteadyNoiseFloorMore) {
  const std::vector<int16_t> noise = Noise(8000 * 4, 800, 3);
  double previous = Rms(&noise[16000], 16000);
  for (auto level : {AudioProcessing::NoiseSuppression::kLow, AudioProcessing::NoiseSuppression::kModerate,
                     AudioProcessing::NoiseSuppression::kHigh, AudioProcessing::NoiseSuppression::kVeryHigh}) {
    Apm apm = Make();
    ASSERT_EQ(apm->noise_suppression()->set_level(level), 0);
    ASSERT_EQ(apm->noise_suppression()->Enable(true), 0);
    const std::vector<int16_t> out = Process(*apm, noise, 8000);
    const double floor = Rms(&out[16000], out.size() - 16000);
    EXPECT_LT(floor, previous / std::pow(10.0, 2.5 / 20)) << "level " << level;
    previous = floor;
  }
}

// The far end reaches the microphone 100 ms after it was given as reverse stream, at half
// amplitude; the reported delay says so. Later the near end talks alone.
TEST(AudioProcessingModule, CancelsAnEchoOfTheReverseStreamAndMeasuresIt) {
  constexpr int kRate = 8000, kDelay = 800;
  Apm apm = Make(kRate);
  AudioProcessing::EchoCancellation* ec = apm->echo_cancellation();
  ASSERT_EQ(ec->Enable(true), 0);
  ASSERT_EQ(ec->enable_metrics(true), 0);
  ASSERT_EQ(ec->enable_delay_logging(true), 0);
  AudioProcessing::EchoCancellation::Metrics metrics;
  int median = 0, deviation = 0;

  std::vector<int16_t> far = Noise(kRate * 8, 3000, 5);
  const std::vector<int16_t> voice = Voice(kRate, 8, 4000);
  for (size_t i = 0; i < far.size(); ++i) far[i] = static_cast<int16_t>(far[i] * (0.3 + 0.7 * std::fabs(voice[i]) / 4000));
  const std::vector<int16_t> near = Voice(kRate, 2, 6000);
  const std::vector<int16_t> floor = Noise(far.size() + near.size(), 20, 9);

  std::vector<int16_t> in(far.size() + near.size()), out;
  for (size_t i = 0; i < in.size(); ++i) {
    const int echo = i >= kDelay && i - kDelay < far.size() ? far[i - kDelay] / 2 : 0;
    const int talk = i >= far.size() ? near[i - far.size()] : 0;
    in[i] = static_cast<int16_t>(echo + talk + floor[i]);
  }
  for (size_t at = 0; at + 80 <= in.size(); at += 80) {
    AudioFrame reverse;
    reverse.UpdateFrame(0, 0, at < far.size() ? &far[at] : nullptr, 80, kRate, AudioFrame::kNormalSpeech,
                        AudioFrame::kVadUnknown, 1);
    ASSERT_EQ(apm->AnalyzeReverseStream(&reverse), 0);
    AudioFrame capture = FrameOf(&in[at], kRate);
    ASSERT_EQ(apm->set_stream_delay_ms(100), 0);
    ASSERT_EQ(apm->ProcessStream(&capture), 0);
    out.insert(out.end(), capture.data_, capture.data_ + 80);
  }
  // After two seconds of adaptation the echo is far below what came in (libspeexdsp's own
  // canceller reaches about 19 dB on this noise-like far end).
  const double echoIn = Rms(&in[kRate * 3], kRate * 5), echoOut = Rms(&out[kRate * 3], kRate * 5);
  EXPECT_GT(voice_test::Db(echoIn / echoOut), 15.0) << echoIn << " -> " << echoOut;
  // The near end alone comes through.
  const double nearIn = Rms(&in[far.size() + kDelay * 2], near.size() - kDelay * 2);
  const double nearOut = Rms(&out[far.size() + kDelay * 2], near.size() - kDelay * 2);
  EXPECT_GT(voice_test::Db(nearOut / nearIn), -4.0);

  ASSERT_EQ(ec->GetMetrics(&metrics), 0);
  EXPECT_NEAR(metrics.echo_return_loss.average, 6, 2);
  EXPECT_GT(metrics.echo_return_loss_enhancement.average, 10);
  EXPECT_EQ(metrics.residual_echo_return_loss.instant,
            metrics.echo_return_loss.instant + metrics.echo_return_loss_enhancement.instant);
  EXPECT_GE(metrics.a_nlp.average, 0);
  ASSERT_EQ(ec->GetDelayMetrics(&median, &deviation), 0);
  EXPECT_NEAR(median, 100, 5);
  ASSERT_EQ(ec->GetDelayMetrics(&median, &deviation), 0);
  EXPECT_EQ(median, -1);  // nothing logged since

  ASSERT_EQ(ec->Enable(false), 0);
  EXPECT_EQ(ec->GetMetrics(&metrics), AudioProcessing::kNotEnabledError);
  EXPECT_EQ(ec->GetDelayMetrics(&median, &deviation), AudioProcessing::kNotEnabledError);
}

// Render and capture threads, 10 ms a tick, that do not always run together. The far end reaches
// the microphone 20 ms after it was played, at `echoGain` (half amplitude), with a `near` talker
// and a floor.
struct ApartRun {
  std::vector<int16_t> in, out;  // the microphone and the module's output, on the capture's clock
};
ApartRun RunApart(const std::vector<int16_t>& far, const std::vector<int16_t>& near,
                  const std::function<bool(int)>& rendering, double echoGain = 0.5) {
  constexpr int kRate = 8000, kFrame = 80, kDelay = 160;
  Apm apm = Make(kRate);
  EXPECT_EQ(apm->echo_cancellation()->Enable(true), 0);
  const std::vector<int16_t> floor = Noise(near.size(), 20, 9);
  std::vector<int16_t> played;
  ApartRun run;
  size_t next = 0;  // the far end's next sample
  for (size_t tick = 0; (tick + 1) * kFrame <= near.size(); ++tick) {
    if (rendering(static_cast<int>(tick)) && next + kFrame <= far.size()) {
      AudioFrame reverse = FrameOf(&far[next], kRate);
      EXPECT_EQ(apm->AnalyzeReverseStream(&reverse), 0);
      played.insert(played.end(), &far[next], &far[next] + kFrame);
      next += kFrame;
    } else {
      played.insert(played.end(), kFrame, 0);
    }
    int16_t mic[kFrame];
    for (int i = 0; i < kFrame; ++i) {
      const size_t at = tick * kFrame + static_cast<size_t>(i);
      mic[i] = static_cast<int16_t>((at >= kDelay ? played[at - kDelay] * echoGain : 0) + near[at] + floor[at]);
    }
    run.in.insert(run.in.end(), mic, mic + kFrame);
    AudioFrame capture = FrameOf(mic, kRate);
    EXPECT_EQ(apm->set_stream_delay_ms(20), 0);
    EXPECT_EQ(apm->ProcessStream(&capture), 0);
    run.out.insert(run.out.end(), capture.data_, capture.data_ + kFrame);
  }
  return run;
}

std::vector<int16_t> FarTalker(double seconds) {
  const std::vector<int16_t> voice = Voice(8000, seconds, 4000);
  std::vector<int16_t> far = Noise(voice.size(), 3000, 5);
  for (size_t i = 0; i < far.size(); ++i) far[i] = static_cast<int16_t>(far[i] * (0.3 + 0.7 * std::fabs(voice[i]) / 4000));
  return far;
}

// How `out` carries `in` from sample `from` on, at the output's best delay of 0..maxLag: the SNR
// of the linear fit and its gain, in dB.
struct Carried {
  double snr = 0, gainDb = 0;
};
Carried Fitted(const std::vector<int16_t>& in, const std::vector<int16_t>& out, size_t from, int maxLag) {
  Carried best{-100, 0};
  for (int lag = 0; lag <= maxLag; ++lag) {
    double xx = 0, xy = 0, yy = 0;
    for (size_t i = from; i + static_cast<size_t>(lag) < out.size() && i < in.size(); ++i) {
      const double x = in[i], y = out[i + static_cast<size_t>(lag)];
      xx += x * x;
      xy += x * y;
      yy += y * y;
    }
    const double g = xy / xx, error = yy - 2 * g * xy + g * g * xx;
    const double snr = 10 * std::log10(g * g * xx / std::max(error, 1e-9));
    if (snr > best.snr) best = {snr, 20 * std::log10(g)};
  }
  return best;
}

// A far end plays but nothing of it reaches the microphone (a headset, the file device): a low
// near-end voice talking over it comes out as it went in, the canceller's DC notch and residual
// echo suppression do not touch it.
TEST(AudioProcessingModule, WithoutAnEchoTheNearEndPassesTheCancellerUntouched) {
  const std::vector<int16_t> far = FarTalker(8), near = Voice(8000, 8, 6000, 100);
  const ApartRun run = RunApart(
      far, near, [](int) { return true; }, 0.0);
  const Carried c = Fitted(run.in, run.out, 8000 * 2, 80);
  EXPECT_GT(c.snr, 40.0);
  EXPECT_NEAR(c.gainDb, 0.0, 0.5);
}

// Noise suppression takes a steady floor down, and leaves a low voice far above that floor as it
// is, quiet syllables included.
TEST(AudioProcessingModule, NoiseSuppressionLeavesSpeechAboveTheFloorAlone) {
  const std::vector<int16_t> voice = Voice(8000, 6, 3000, 100), floor = Noise(voice.size(), 10, 4);
  std::vector<int16_t> in(voice.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(voice[i] + floor[i]);
  Apm apm = Make();
  ASSERT_EQ(apm->noise_suppression()->Enable(true), 0);
  const std::vector<int16_t> out = Process(*apm, in, 8000);
  const Carried c = Fitted(voice, out, 8000 * 2, 160);
  EXPECT_GT(c.snr, 35.0);  // the floor left in the speech keeps it under 40 dB
  EXPECT_NEAR(c.gainDb, 0.0, 0.5);
  // The pauses between syllables (the envelope's negative half) lose their floor.
  double pauseIn = 0, pauseOut = 0;
  for (size_t i = 8000 * 2; i + 80 < in.size(); ++i) {
    if (voice[i] != 0 || std::sin(2 * M_PI * 3 * static_cast<double>(i) / 8000) > -0.3) continue;
    pauseIn += double(in[i]) * in[i];
    pauseOut += double(out[i + 80]) * out[i + 80];
  }
  EXPECT_LT(voice_test::Db(std::sqrt(pauseOut / pauseIn)), -6.0);
}

// A call's capture processing at 8 kHz (the canceller when `cancel`, and noise suppression): the
// microphone hears the far end 120 ms after it was played at `echoGain`, over a steady white noise
// of `noiseSigma` and a `near` talker; the device reports no delay.
std::vector<int16_t> CaptureOverNoise(const std::vector<int16_t>& far, const std::vector<int16_t>& near,
                                      double echoGain, double noiseSigma, bool cancel) {
  constexpr int kRate = 8000, kFrame = 80, kDelay = 960;
  Apm apm = Make(kRate);
  EXPECT_EQ(apm->echo_cancellation()->Enable(cancel), 0);
  EXPECT_EQ(apm->noise_suppression()->Enable(true), 0);
  const std::vector<int16_t> noise = Noise(near.size(), noiseSigma, 3);
  std::vector<int16_t> out;
  for (size_t at = 0; at + kFrame <= near.size(); at += kFrame) {
    AudioFrame reverse = FrameOf(&far[at], kRate);
    EXPECT_EQ(apm->AnalyzeReverseStream(&reverse), 0);
    int16_t mic[kFrame];
    for (int i = 0; i < kFrame; ++i) {
      const size_t t = at + static_cast<size_t>(i);
      mic[i] = static_cast<int16_t>(std::lround((t >= kDelay ? far[t - kDelay] * echoGain : 0) + near[t] + noise[t]));
    }
    AudioFrame capture = FrameOf(mic, kRate);
    EXPECT_EQ(apm->ProcessStream(&capture), 0);
    out.insert(out.end(), capture.data_, capture.data_ + kFrame);
  }
  return out;
}

// A far end 20 dB down in the microphone under a steady noise about 8 dB louder than that echo:
// the canceller finds it and, after two seconds, what is left of it is 20 dB under the echo. The
// same call with the echo's sign turned differs only by the echo, so half the difference of the
// outputs is the echo left, whatever the noise suppression does with the noise.
TEST(AudioProcessingModule, AWeakEchoUnderASteadyNoiseIsFoundAndTakenDown) {
  const std::vector<int16_t> far = FarTalker(8), silent(far.size(), 0);
  const std::vector<int16_t> plus = CaptureOverNoise(far, silent, 0.1, 400, true);
  const std::vector<int16_t> minus = CaptureOverNoise(far, silent, -0.1, 400, true);
  double echoIn = 0, echoLeft = 0, noise = 0;
  const std::vector<int16_t> floor = Noise(far.size(), 400, 3);
  for (size_t i = 8000 * 2; i < plus.size(); ++i) {
    const double echo = 0.1 * far[i - 960], left = (double(plus[i]) - minus[i]) / 2;
    echoIn += echo * echo;
    echoLeft += left * left;
    noise += double(floor[i]) * floor[i];
  }
  ASSERT_GT(voice_test::Db(std::sqrt(noise / echoIn)), 6.0);  // the echo lies under the noise
  EXPECT_GT(voice_test::Db(std::sqrt(echoIn / echoLeft)), 20.0);
}

// A far end plays but nothing of it reaches a noisy microphone: the canceller finds no echo in the
// noise, nor in a low voice over it, and the capture comes out bit for bit as without it.
TEST(AudioProcessingModule, WithoutAnEchoANoisyMicrophonePassesTheCancellerUntouched) {
  const std::vector<int16_t> far = FarTalker(8), silent(far.size(), 0), voice = Voice(8000, 8, 1500, 100);
  for (const auto& near : {silent, voice}) {
    SCOPED_TRACE(&near == &silent ? "noise" : "voice over noise");
    EXPECT_EQ(CaptureOverNoise(far, near, 0.0, 400, true), CaptureOverNoise(far, near, 0.0, 400, false));
  }
}

// A call's capture starts before its playout, and the playout may pause while the microphone
// goes on: once both run again the echo is cancelled as well as when they ran together all along.
TEST(AudioProcessingModule, CancelsTheEchoWhenCaptureAndRenderStartApart) {
  struct Case {
    const char* name;
    int captureOnlyFirst;  // ticks of capture before the render starts
    int pauseAt;           // tick at which the render pauses (the capture goes on) ...
    int pauseTicks;        // ... for this many ticks
  };
  const Case cases[] = {
      {"together", 0, 0, 0},
      {"capture 40 ms first", 4, 0, 0},
      {"capture 70 ms first", 7, 0, 0},
      {"render pauses 1 s", 0, 200, 100},
      {"render pauses 130 ms", 0, 200, 13},
  };
  const std::vector<int16_t> far = FarTalker(8), silent(far.size(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ApartRun run = RunApart(far, silent, [&](int tick) {
      return tick >= c.captureOnlyFirst && !(tick >= c.pauseAt && tick < c.pauseAt + c.pauseTicks);
    });
    // The last three seconds, two seconds or more after the render last (re)started.
    const size_t from = run.in.size() - 8000 * 3;
    const double echoIn = Rms(&run.in[from], 8000 * 3), echoOut = Rms(&run.out[from], 8000 * 3);
    EXPECT_GT(voice_test::Db(echoIn / echoOut), 15.0) << echoIn << " -> " << echoOut;
  }
}

// The playout stops for good and the capture goes on: the far end is silent from then on, so a
// near-end tone a second later comes through as if no far end had ever played (the last far-end
// block played is not taken for echo over and over).
TEST(AudioProcessingModule, ANearToneAfterThePlayoutStoppedComesThrough) {
  const std::vector<int16_t> far = Noise(8000 * 3, 3000, 5);  // loud up to its last block
  std::vector<int16_t> near(8000 * 6, 0);
  std::vector<int16_t> tone(8000 * 2);  // 300 Hz under a 3-Hz envelope
  for (size_t i = 0; i < tone.size(); ++i) {
    const double t = static_cast<double>(i) / 8000;
    tone[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 300 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)));
  }
  std::copy(tone.begin(), tone.end(), near.begin() + 8000 * 4);
  const ApartRun stopped = RunApart(far, near, [](int tick) { return tick < 300; });
  const ApartRun never = RunApart(far, near, [](int) { return false; });
  const size_t from = 8000 * 4;
  const double stoppedOut = Rms(&stopped.out[from], tone.size()), neverOut = Rms(&never.out[from], tone.size());
  EXPECT_GT(voice_test::Db(stoppedOut / neverOut), -1.0) << neverOut << " -> " << stoppedOut;
}

// A device whose microphone gain follows the recommended level: a quiet talker gets a higher
// level, a loud one a lower level; the samples themselves are left as they are.
TEST(AudioProcessingModule, AdaptiveAnalogGainRecommendsTheMicrophoneLevel) {
  const std::vector<int16_t> voice = Voice(8000, 12, 30000);
  auto Run = [&](int startLevel, double scale) {
    Apm apm = Make();
    AudioProcessing::GainControl* gc = apm->gain_control();
    EXPECT_EQ(gc->set_analog_level_limits(0, 255), 0);
    EXPECT_EQ(gc->set_mode(AudioProcessing::GainControl::kAdaptiveAnalog), 0);
    EXPECT_EQ(gc->Enable(true), 0);
    int level = startLevel;
    for (size_t at = 0; at + 80 <= voice.size(); at += 80) {
      int16_t mic[80];
      for (int i = 0; i < 80; ++i) mic[i] = static_cast<int16_t>(voice[at + i] * scale * level / 255.0);
      AudioFrame f = FrameOf(mic, 8000);
      EXPECT_EQ(gc->set_stream_analog_level(level), 0);
      EXPECT_EQ(apm->ProcessStream(&f), 0);
      EXPECT_TRUE(std::equal(mic, mic + 80, f.data_));
      level = gc->stream_analog_level();
    }
    return level;
  };
  EXPECT_GT(Run(60, 0.02), 120);
  EXPECT_LT(Run(250, 1.0), 160);
}

TEST(AudioProcessingModule, AdaptiveDigitalGainRaisesAQuietTalker) {
  Apm apm = Make();
  AudioProcessing::GainControl* gc = apm->gain_control();
  ASSERT_EQ(gc->set_mode(AudioProcessing::GainControl::kAdaptiveDigital), 0);
  ASSERT_EQ(gc->set_compression_gain_db(30), 0);
  ASSERT_EQ(gc->Enable(true), 0);
  const std::vector<int16_t> quiet = Voice(8000, 8, 600);
  const std::vector<int16_t> out = Process(*apm, quiet, 8000);
  EXPECT_GT(voice_test::Db(Rms(&out[48000], 16000) / Rms(&quiet[48000], 16000)), 10.0);
}

TEST(AudioProcessingModule, FixedGainAndTheLimiter) {
  Apm apm = Make();
  AudioProcessing::GainControl* gc = apm->gain_control();
  ASSERT_EQ(gc->set_mode(AudioProcessing::GainControl::kFixedDigital), 0);
  ASSERT_EQ(gc->set_compression_gain_db(12), 0);
  ASSERT_EQ(gc->set_target_level_dbfs(3), 0);
  ASSERT_EQ(gc->Enable(true), 0);
  const std::vector<int16_t> quiet = voice_test::Tone(400, 1000, 8000, 800);
  std::vector<int16_t> out = Process(*apm, quiet, 8000);
  EXPECT_NEAR(Rms(out.data(), out.size()) / Rms(quiet.data(), quiet.size()), 3.98, 0.02);
  // Loud: the peaks stay at the target, 3 dB under full scale, and nothing wraps.
  const std::vector<int16_t> loud = voice_test::Tone(400, 20000, 8000, 800);
  out = Process(*apm, loud, 8000);
  EXPECT_LE(voe::MaxAbsValue(out.data(), static_cast<int>(out.size())), 23198);
  EXPECT_GT(voe::MaxAbsValue(&out[400], 400), 22000);
  EXPECT_FALSE(gc->stream_is_saturated());
  std::vector<int16_t> clipped(80, 32767);
  AudioFrame f = FrameOf(clipped.data(), 8000);
  apm->ProcessStream(&f);
  EXPECT_TRUE(gc->stream_is_saturated());
}

TEST(AudioProcessingModule, LevelEstimatorGivesTheRmsInDbUnderFullScale) {
  Apm apm = Make();
  ASSERT_EQ(apm->level_estimator()->Enable(true), 0);
  EXPECT_EQ(apm->level_estimator()->RMS(), 127);
  Process(*apm, voice_test::Tone(400, 32767, 8000, 800), 8000);
  EXPECT_EQ(apm->level_estimator()->RMS(), 3);
  Process(*apm, voice_test::Tone(400, 3277, 8000, 800), 8000);
  EXPECT_EQ(apm->level_estimator()->RMS(), 23);
  Process(*apm, std::vector<int16_t>(800, 0), 8000);
  EXPECT_EQ(apm->level_estimator()->RMS(), 127);
}

TEST(AudioProcessingModule, VoiceDetectionMarksFrames) {
  Apm apm = Make();
  ASSERT_EQ(apm->voice_detection()->Enable(true), 0);
  ASSERT_EQ(apm->voice_detection()->set_likelihood(AudioProcessing::VoiceDetection::kModerateLikelihood), 0);
  const std::vector<int16_t> noise = Noise(8000 * 3, 30, 1);
  const std::vector<int16_t> voice = voice_test::Tone(300, 6000, 8000, 8000);
  int passive = 0, active = 0;
  for (size_t at = 0; at + 80 <= noise.size(); at += 80) {
    AudioFrame f = FrameOf(&noise[at], 8000);
    apm->ProcessStream(&f);
    if (at >= 16000) passive += f.vad_activity_ == AudioFrame::kVadPassive;
    EXPECT_TRUE(std::equal(&noise[at], &noise[at] + 80, f.data_));  // detection alone changes nothing
  }
  for (size_t at = 0; at + 80 <= voice.size() / 2; at += 80) {
    AudioFrame f = FrameOf(&voice[at], 8000);
    apm->ProcessStream(&f);
    active += f.vad_activity_ == AudioFrame::kVadActive;
  }
  EXPECT_EQ(passive, 100);
  EXPECT_GT(active, 45);
}

// The render thread hands over the far end while the capture thread processes with the echo
// canceller on and the program changes the rate, the delay and the canceller's settings and reads
// its metrics (a thread sanitizer build sees any state they share without its lock). Every call
// answers, and a frame at the rate just left is refused as such.
TEST(AudioProcessingModule, RenderCaptureAndSettingsRunOnThreadsOfTheirOwn) {
  Apm apm = Make(8000);
  AudioProcessing::EchoCancellation* ec = apm->echo_cancellation();
  ASSERT_EQ(ec->Enable(true), 0);
  ASSERT_EQ(ec->enable_metrics(true), 0);
  ASSERT_EQ(ec->enable_delay_logging(true), 0);
  ASSERT_EQ(apm->noise_suppression()->Enable(true), 0);
  const std::vector<int16_t> samples = Noise(480, 3000, 5);  // a 10 ms frame at any rate
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0}, processed{0};
  auto run = [&](bool render) {
    while (!stop) {
      AudioFrame f = FrameOf(samples.data(), apm->sample_rate_hz());
      const int r = render ? apm->AnalyzeReverseStream(&f) : apm->ProcessStream(&f);
      if (r == 0 && !render) ++processed;
      if (r != 0 && r != AudioProcessing::kBadSampleRateError) ++unexpected;
    }
  };
  std::thread renderThread(run, true), captureThread(run, false);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(apm->set_sample_rate_hz(i / 20 % 2 ? 16000 : 8000), 0);
    EXPECT_EQ(apm->set_stream_delay_ms(i % 120), 0);
    EXPECT_EQ(ec->set_suppression_level(static_cast<AudioProcessing::EchoCancellation::SuppressionLevel>(i % 3)), 0);
    AudioProcessing::EchoCancellation::Metrics metrics;
    EXPECT_EQ(ec->GetMetrics(&metrics), 0);
    int median = 0, deviation = 0;
    EXPECT_EQ(ec->GetDelayMetrics(&median, &deviation), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  renderThread.join();
  captureThread.join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_GT(processed, 0);
}

}  // namespace
}  // namespace dederi
