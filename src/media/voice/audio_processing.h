// The voice engine's audio processing module: what the engine does to 10 ms frames besides mixing
// them. High-pass filter, echo canceller, noise suppression, automatic gain control, voice
// activity detection and level estimation, run on libspeexdsp (echo canceller and preprocessor)
// and small routines of our own (high-pass filter, fixed gain and peak limiter, levels, echo
// metrics). One object per use: the capture side of an engine, the receive side of a channel, the
// conference mixer's limiter, a channel's send-side level estimator.
//
// ProcessStream runs, in this order: high-pass filter, echo canceller (with the far end given to
// AnalyzeReverseStream, aligned by the reported stream delay, and moved to where a new echo is
// found when that lies outside the canceller's filter, or started afresh where it is when its
// output holds more than it took in, as after the echo moved; its output then left aside until it
// has learnt the echo again), residual echo suppression by bands (residual_echo.h; on an echo
// that moved it learns the echo path afresh with the canceller), the preprocessor (noise
// suppression, adaptive digital gain, voice activity), then fixed gain and the peak limiter. The
// canceller's output and the residual echo suppression are used once the far end's power is seen
// in the capture; until then the capture passes them untouched, and from then on a frame late.
// Noise suppression leaves the frames well above the noise floor as they are. Adaptive analog
// gain control leaves the samples unscaled and recommends a microphone level instead
// (stream_analog_level). The libspeexdsp states are made at the first frame and made afresh when
// the rate changes.
//
// Supported here: rates of 8, 16, 32 and 48 kHz; one reverse channel; one or two stream channels, of
// which two only with the stages of our own (a libspeexdsp stage refuses a stereo frame). What
// libspeexdsp cannot do fails with kUnsupportedError and one trace line: drift compensation,
// mobile echo control (its routing mode and comfort noise), debug recording.
//
// Every operation may be called from any thread: settings and processing are serialised by the
// object's lock; AnalyzeReverseStream only appends to the reference ring, under a lock of its own,
// so the render thread never waits for a frame being processed.
#pragma once

#include <cstdint>
#include <memory>

namespace dederi {

class AudioFrame;

class AudioProcessing {
 public:
  enum Error {
    kNoError = 0,
    kBadParameterError = -1,       // a value out of range
    kBadSampleRateError = -2,      // a rate other than 8, 16, 32 or 48 kHz, or a frame at another rate
    kBadNumberChannelsError = -3,  // channel counts it does not serve, or a frame of other channels
    kBadDataLengthError = -4,      // a frame that is not 10 ms
    kNotEnabledError = -5,         // metrics asked of a component that is off
    kUnsupportedError = -6,        // what libspeexdsp cannot do
  };

  // The calls a test can make refuse (SetRefusedCallsForTesting), one bit each.
  enum Call : uint32_t {
    kCallSetSampleRate = 1u << 0,
    kCallSetNumChannels = 1u << 1,
    kCallSetNumReverseChannels = 1u << 2,
    kCallSetStreamDelay = 1u << 3,
    kCallProcessStream = 1u << 4,
    kCallAnalyzeReverseStream = 1u << 5,
    kCallEcSetDeviceSampleRate = 1u << 6,
    kCallEcEnable = 1u << 7,
    kCallEcDriftCompensation = 1u << 8,
    kCallEcSuppressionLevel = 1u << 9,
    kCallEcMetrics = 1u << 10,
    kCallGcEnable = 1u << 11,
    kCallGcMode = 1u << 12,
    kCallGcTargetLevel = 1u << 13,
    kCallGcCompressionGain = 1u << 14,
    kCallGcLimiter = 1u << 15,
    kCallGcAnalogLimits = 1u << 16,
    kCallGcStreamAnalogLevel = 1u << 17,
    kCallNsEnable = 1u << 18,
    kCallNsLevel = 1u << 19,
    kCallHpfEnable = 1u << 20,
    kCallVadEnable = 1u << 21,
    kCallVadLikelihood = 1u << 22,
    kCallLeEnable = 1u << 23,
  };

  class EchoCancellation {
   public:
    enum SuppressionLevel { kLowSuppression = 0, kModerateSuppression = 1, kHighSuppression = 2 };
    // One figure in dB; -100 while nothing was measured.
    struct Statistic {
      int instant = -100;  // the last 100 ms with far-end speech
      int average = -100;  // since the metrics were switched on
      int maximum = -100;
      int minimum = -100;
    };
    struct Metrics {
      Statistic residual_echo_return_loss;     // ERL + ERLE
      Statistic echo_return_loss;              // far end against the microphone
      Statistic echo_return_loss_enhancement;  // microphone against the canceller's output
      Statistic a_nlp;                         // attenuation of the residual echo suppressor
    };

    int Enable(bool enable);
    bool is_enabled() const;
    // Only stored: the device rate does not change the processing here.
    int set_device_sample_rate_hz(int rate);
    int device_sample_rate_hz() const;
    // Switching it on fails (kUnsupportedError); off succeeds.
    int enable_drift_compensation(bool enable);
    bool is_drift_compensation_enabled() const;
    // Always kUnsupportedError.
    int set_stream_drift_samples(int drift);
    int stream_drift_samples() const;
    // The preprocessor's residual echo suppression, in dB of attenuation.
    int set_suppression_level(SuppressionLevel level);
    SuppressionLevel suppression_level() const;
    int enable_metrics(bool enable);
    bool are_metrics_enabled() const;
    // kNotEnabledError unless the canceller and its metrics are on.
    int GetMetrics(Metrics* metrics);
    int enable_delay_logging(bool enable);
    bool is_delay_logging_enabled() const;
    // The echo delay (ms) found in the filter's impulse response since the previous call: its
    // median and standard deviation, -1 and -1 when none was logged. kNotEnabledError unless the
    // canceller and delay logging are on.
    int GetDelayMetrics(int* median, int* deviation);

   private:
    friend class AudioProcessing;
    explicit EchoCancellation(AudioProcessing* apm) : apm_(apm) {}
    AudioProcessing* apm_;
  };

  // Not available on this platform: every switch that would turn it on fails.
  class EchoControlMobile {
   public:
    enum RoutingMode { kQuietEarpieceOrHeadset = 0, kEarpiece, kLoudEarpiece, kSpeakerphone, kLoudSpeakerphone };
    int Enable(bool enable);
    bool is_enabled() const;
    // Always kUnsupportedError.
    int set_routing_mode(RoutingMode mode);
    RoutingMode routing_mode() const;
    int enable_comfort_noise(bool enable);
    bool is_comfort_noise_enabled() const;

   private:
    friend class AudioProcessing;
    explicit EchoControlMobile(AudioProcessing* apm) : apm_(apm) {}
    AudioProcessing* apm_;
  };

  class GainControl {
   public:
    enum Mode { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };
    int Enable(bool enable);
    bool is_enabled() const;
    int set_mode(Mode mode);
    Mode mode() const;
    // The level (dB below full scale, 0..31) that the adaptive gain aims at and the limiter holds.
    int set_target_level_dbfs(int level);
    int target_level_dbfs() const;
    // 0..90 dB: the largest adaptive digital gain, and the fixed digital gain.
    int set_compression_gain_db(int gain);
    int compression_gain_db() const;
    int enable_limiter(bool enable);
    bool is_limiter_enabled() const;
    // 0 <= minimum < maximum <= 65535.
    int set_analog_level_limits(int minimum, int maximum);
    int analog_level_minimum() const;
    int analog_level_maximum() const;
    // The microphone level of the next frame, within the limits (adaptive analog mode).
    int set_stream_analog_level(int level);
    // After ProcessStream: the recommended microphone level (adaptive analog mode), else the level
    // that was set.
    int stream_analog_level();
    // Whether the last processed frame reached full scale (false while gain control is off).
    bool stream_is_saturated() const;

   private:
    friend class AudioProcessing;
    explicit GainControl(AudioProcessing* apm) : apm_(apm) {}
    AudioProcessing* apm_;
  };

  class HighPassFilter {
   public:
    int Enable(bool enable);
    bool is_enabled() const;

   private:
    friend class AudioProcessing;
    explicit HighPassFilter(AudioProcessing* apm) : apm_(apm) {}
    AudioProcessing* apm_;
  };

  class LevelEstimator {
   public:
    int Enable(bool enable);
    bool is_enabled() const;
    // RMS of the processed frames since the previous call, in dB below full scale (0..127);
    // 127 when there were none.
    int RMS();

   private:
    friend class AudioProcessing;
    explicit LevelEstimator(AudioProcessing* apm) : apm_(apm) {}
    AudioProcessing* apm_;
  };

  class NoiseSuppression {
   public:
    enum Level { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };
    int Enable(bool enable);
    bool is_enabled() const;
    // Each level attenuates a steady noise floor more than the one before.
    int set_level(Level level);
    Level level() const;

   private:
    friend class AudioProcessing;
    explicit NoiseSuppression(AudioProcessing* apm) : apm_(apm) {}
    AudioProcessing* apm_;
  };

  class VoiceDetection {
   public:
    // How readily a frame counts as speech.
    enum Likelihood { kVeryLowLikelihood = 0, kLowLikelihood = 1, kModerateLikelihood = 2, kHighLikelihood = 3 };
    // While on, ProcessStream marks every frame active or passive.
    int Enable(bool enable);
    bool is_enabled() const;
    int set_likelihood(Likelihood likelihood);
    Likelihood likelihood() const;
    bool stream_has_voice() const;

   private:
    friend class AudioProcessing;
    explicit VoiceDetection(AudioProcessing* apm) : apm_(apm) {}
    AudioProcessing* apm_;
  };

  // A new module (16 kHz, one channel each way, every component off), or null. `id` is the trace id.
  static AudioProcessing* Create(int32_t id);
  // Accepts null.
  static void Destroy(AudioProcessing* apm);

  // Every module refuses the calls in `mask` (Call bits) as it refuses what libspeexdsp cannot do,
  // until the mask is set to 0. For tests of the callers' failure paths.
  static void SetRefusedCallsForTesting(uint32_t mask);

  // 8000, 16000, 32000 or 48000.
  int set_sample_rate_hz(int rate);
  int sample_rate_hz() const;
  // Input 1 or 2, output 1 or 2 and not above the input.
  int set_num_channels(int input_channels, int output_channels);
  int num_input_channels() const;
  int num_output_channels() const;
  // 1 only.
  int set_num_reverse_channels(int channels);
  int num_reverse_channels() const;

  // Processes one frame in place. It must be 10 ms at the module's rate with its input channels.
  int ProcessStream(AudioFrame* frame);
  // One 10 ms mono frame of the far end at the module's rate, as it goes to the loudspeaker.
  int AnalyzeReverseStream(AudioFrame* frame);
  // Playout plus recording delay of the next frame (0..500 ms; larger values are clamped).
  int set_stream_delay_ms(int delay);
  int stream_delay_ms() const;
  // Added to every stream delay.
  void set_delay_offset_ms(int offset);
  int delay_offset_ms() const;

  // Always kUnsupportedError.
  int StartDebugRecording(const char* filename);
  int StopDebugRecording();

  EchoCancellation* echo_cancellation() { return &echo_cancellation_; }
  EchoControlMobile* echo_control_mobile() { return &echo_control_mobile_; }
  GainControl* gain_control() { return &gain_control_; }
  HighPassFilter* high_pass_filter() { return &high_pass_filter_; }
  LevelEstimator* level_estimator() { return &level_estimator_; }
  NoiseSuppression* noise_suppression() { return &noise_suppression_; }
  VoiceDetection* voice_detection() { return &voice_detection_; }

  AudioProcessing(const AudioProcessing&) = delete;
  AudioProcessing& operator=(const AudioProcessing&) = delete;

 private:
  struct State;
  explicit AudioProcessing(int32_t id);
  ~AudioProcessing();

  EchoCancellation echo_cancellation_{this};
  EchoControlMobile echo_control_mobile_{this};
  GainControl gain_control_{this};
  HighPassFilter high_pass_filter_{this};
  LevelEstimator level_estimator_{this};
  NoiseSuppression noise_suppression_{this};
  VoiceDetection voice_detection_{this};
  std::unique_ptr<State> state_;
};

}  // namespace dederi
