/*
 * Holds one speex resampler state for a fixed pair of rates and channel count; ResetIfNeeded has
 * to succeed before Push, which then copies or filters depending on whether the two stored rates
 * are equal.
 */
#include "media/file/file_resampler.h"

#include <speex/speex_resampler.h>

#include <cstring>

namespace dederi {

FileResampler::~FileResampler() {
  if (state_ != nullptr) speex_resampler_destroy(state_);
}

int FileResampler::ResetIfNeeded(int inHz, int outHz, int channels) {
  if (inHz <= 0 || outHz <= 0 || channels < 1 || channels > 2) return -1;
  if (inHz == in_hz_ && outHz == out_hz_ && channels == channels_) return 0;
  if (state_ != nullptr) speex_resampler_destroy(state_);
  state_ = nullptr;
  // Forgetting the old settings first means a failed init leaves channels_ at 0, so Push refuses
  // to run and a repeated call with the same arguments tries again.
  in_hz_ = out_hz_ = channels_ = 0;
  if (inHz != outHz) {
    int error = RESAMPLER_ERR_SUCCESS;
    state_ = speex_resampler_init(static_cast<spx_uint32_t>(channels), static_cast<spx_uint32_t>(inHz),
                                  static_cast<spx_uint32_t>(outHz), SPEEX_RESAMPLER_QUALITY_DEFAULT, &error);
    if (state_ == nullptr || error != RESAMPLER_ERR_SUCCESS) {
      if (state_ != nullptr) speex_resampler_destroy(state_);
      state_ = nullptr;
      return -1;
    }
  }
  in_hz_ = inHz;
  out_hz_ = outHz;
  channels_ = channels;
  return 0;
}

int FileResampler::Push(const int16_t* in, int inSamples, int16_t* out, int maxOutSamples, int& outSamples) {
  outSamples = 0;
  if (channels_ == 0 || inSamples < 0 || maxOutSamples < 0) return -1;
  if (in_hz_ == out_hz_) {
    if (inSamples > maxOutSamples) return -1;
    std::memcpy(out, in, sizeof(int16_t) * static_cast<size_t>(inSamples));
    outSamples = inSamples;
    return 0;
  }
  // The library counts frames per channel: 320 interleaved stereo samples go in as 160 frames.
  // outFrames carries the room in and the frames written back.
  spx_uint32_t inFrames = static_cast<spx_uint32_t>(inSamples / channels_);
  spx_uint32_t outFrames = static_cast<spx_uint32_t>(maxOutSamples / channels_);
  if (speex_resampler_process_interleaved_int(state_, in, &inFrames, out, &outFrames) != RESAMPLER_ERR_SUCCESS) {
    return -1;
  }
  outSamples = static_cast<int>(outFrames) * channels_;
  return 0;
}

}  // namespace dederi
