/*
 * Converts 10 ms blocks of 16-bit audio between sampling rates with the Speex resampler. A call
 * holds the lock throughout, copies the block when both rates match, and otherwise uses the state
 * for its channel count, rebuilding it first if the rates changed.
 */
#include "media/coding/acm_resampler.h"

#include <speex/speex_resampler.h>

#include <cstring>

#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

// Good enough for speech through a 48 kHz path; higher qualities cost more per call.
constexpr int kQuality = SPEEX_RESAMPLER_QUALITY_DEFAULT;

bool SupportedRate(int32_t hz) {
  return hz == 8000 || hz == 16000 || hz == 32000 || hz == 48000;
}

}  // namespace

ACMAudioResampler::ACMAudioResampler() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

ACMAudioResampler::~ACMAudioResampler() {
  for (State& s : states_) {
    if (s.resampler) speex_resampler_destroy(s.resampler);
  }
  delete lock_;
}

int16_t ACMAudioResampler::Resample10Msec(const int16_t* in, int32_t inHz, int16_t* out, int32_t outHz,
                                          uint8_t channels) {
  CriticalSectionScoped lock(lock_);
  // The limit is 100 * 480 = 48000 Hz, which keeps the plain copy below within the output room of
  // 480 samples per channel.
  if (channels < 1 || channels > 2 || inHz <= 0 || inHz > 100 * kMaxOutSamplesPerChannel) {
    Trace::Add(kTraceError, kTraceAudioCoding, 0, "Error in resampler: resampler.Push");
    return -1;
  }
  if (inHz == outHz) {
    std::memcpy(out, in, static_cast<size_t>(inHz / 100) * channels * sizeof(int16_t));
    return static_cast<int16_t>(inHz / 100);
  }

  State& s = states_[channels - 1];
  if (s.resampler == nullptr || s.inHz != inHz || s.outHz != outHz) {
    if (s.resampler) speex_resampler_destroy(s.resampler);
    // Cleared before the rates are checked, so a refused pair leaves no dangling pointer and the
    // next call builds a new state.
    s.resampler = nullptr;
    int error = 0;
    if (SupportedRate(inHz) && SupportedRate(outHz)) {
      s.resampler = speex_resampler_init(channels, static_cast<spx_uint32_t>(inHz), static_cast<spx_uint32_t>(outHz),
                                         kQuality, &error);
    }
    if (s.resampler == nullptr || error != RESAMPLER_ERR_SUCCESS) {
      if (s.resampler) speex_resampler_destroy(s.resampler);
      s.resampler = nullptr;
      Trace::Add(kTraceError, kTraceAudioCoding, 0, "Error in reset of resampler");
      return -1;
    }
    s.inHz = inHz;
    s.outHz = outHz;
  }

  spx_uint32_t inLen = static_cast<spx_uint32_t>(inHz / 100);
  // On entry this is the room per channel; Speex replaces it with the count written, about 160 for
  // 48 kHz to 16 kHz.
  spx_uint32_t outLen = kMaxOutSamplesPerChannel;
  if (speex_resampler_process_interleaved_int(s.resampler, in, &inLen, out, &outLen) != RESAMPLER_ERR_SUCCESS) {
    Trace::Add(kTraceError, kTraceAudioCoding, 0, "Error in resampler: resampler.Push");
    return -1;
  }
  return static_cast<int16_t>(outLen);
}

}  // namespace dederi
