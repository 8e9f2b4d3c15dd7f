/*
 * Wraps one libopus encoder or decoder in a heap-allocated state that the caller owns from create
 * to free. Encoding passes straight through to libopus after range checks. Decoding produces 48
 * kHz samples, puts them behind the tail kept from the previous packet and filters the joined run
 * down to 32 kHz in place, so packets meet without a break. Calls for one decoder therefore have
 * to follow packet order.
 */
#include "media/coding/opus_adapter.h"

#include <opus.h>

#include <cstring>
#include <new>

#include "media/coding/signal_util.h"

namespace dederi {

struct OpusEncInst {
  OpusEncoder* encoder;
};

struct OpusDecInst {
  int16_t history[kResample48To32History];  // the last 48 kHz samples of the previous packet
  OpusDecoder* decoder;
};

int16_t OpusAdapter::EncoderCreate(OpusEncInst** inst, int32_t channels) {
  if (inst == nullptr) return -1;
  *inst = nullptr;
  auto* state = new (std::nothrow) OpusEncInst{};
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->encoder = opus_encoder_create(kSampleRateHz, channels, OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK || state->encoder == nullptr) {
    if (state->encoder) opus_encoder_destroy(state->encoder);
    delete state;
    return -1;
  }
  *inst = state;
  return 0;
}

int16_t OpusAdapter::EncoderFree(OpusEncInst* inst) {
  if (inst) {
    opus_encoder_destroy(inst->encoder);
    delete inst;
  }
  return 0;
}

int16_t OpusAdapter::Encode(OpusEncInst* inst, const int16_t* samples, int16_t samplesPerChannel, int16_t maxBytes,
                            uint8_t* out) {
  if (inst == nullptr || samplesPerChannel > kMaxEncodeSamples || samplesPerChannel <= 0 || maxBytes <= 0) return -1;
  const opus_int32 n = opus_encode(inst->encoder, samples, samplesPerChannel, out, maxBytes);
  // A result of 0 bytes is reported as -1 like a libopus error, so success always means a positive
  // length.
  return n > 0 ? static_cast<int16_t>(n) : -1;
}

int16_t OpusAdapter::SetBitRate(OpusEncInst* inst, int32_t bitsPerSecond) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(opus_encoder_ctl(inst->encoder, OPUS_SET_BITRATE(bitsPerSecond)));
}

int16_t OpusAdapter::DecoderCreate(OpusDecInst** inst, int32_t channels) {
  if (inst == nullptr) return -1;
  *inst = nullptr;
  // The braces zero the history, so the first packet is filtered as if silence came before it.
  auto* state = new (std::nothrow) OpusDecInst{};
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->decoder = opus_decoder_create(kSampleRateHz, channels, &error);
  if (error != OPUS_OK || state->decoder == nullptr) {
    if (state->decoder) opus_decoder_destroy(state->decoder);
    delete state;
    return -1;
  }
  *inst = state;
  return 0;
}

int16_t OpusAdapter::DecoderFree(OpusDecInst* inst) {
  if (inst) {
    opus_decoder_destroy(inst->decoder);
    delete inst;
  }
  return 0;
}

int16_t OpusAdapter::DecoderInit(OpusDecInst* inst) {
  if (inst == nullptr) return -1;
  if (opus_decoder_ctl(inst->decoder, OPUS_RESET_STATE) != OPUS_OK) return -1;
  // Old samples would otherwise be filtered into the first output of the next stream.
  std::memset(inst->history, 0, sizeof(inst->history));
  return 0;
}

int16_t OpusAdapter::Decode(OpusDecInst* inst, const uint8_t* payload, int16_t lengthBytes, int16_t* out,
                            int16_t* speechType) {
  if (inst == nullptr) return -1;
  int16_t decoded[kMaxDecodeSamples];
  const int count = opus_decode(inst->decoder, payload, lengthBytes, decoded, kMaxDecodeSamples, 0);
  *speechType = 0;
  if (count < 1) return -1;

  int32_t work[kResample48To32History + kMaxDecodeSamples];
  for (int i = 0; i < kResample48To32History; ++i) work[i] = inst->history[i];
  for (int i = 0; i < count; ++i) work[kResample48To32History + i] = decoded[i];
  // The shortest Opus frame is 2.5 ms, 120 samples at 48 kHz, so a decoded packet holds more than
  // the 7 samples copied here.
  std::memcpy(inst->history, decoded + count - kResample48To32History, sizeof(inst->history));

  // A 20 ms packet gives count 960, 320 blocks and 640 output samples; the largest, 5760, gives
  // 3840.
  const int blocks = count / 3;
  Resample48khzTo32khz(work, work, blocks);
  for (int i = 0; i < 2 * blocks; ++i) out[i] = Sat16(work[i] >> 15);
  return static_cast<int16_t>(2 * blocks);
}

}  // namespace dederi
