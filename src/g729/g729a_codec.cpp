/*
 * Presents the encoder and decoder cores as one table of functions working in memory the caller
 * owns. G729A_MemAlloc states the sizes, the caller supplies the pointers, and G729A_Init writes a
 * small header at the start of block 0 and starts the core state right behind it. Encoding and
 * decoding then check their arguments, pass one frame to the core and fill in the stream's
 * descriptive fields. The header's direction decides how the bytes behind it are read, and a core
 * failure comes back as -6.
 */
#include "g729/g729a_codec.h"

#include <cstring>

#include "g729/g729a_decoder.h"
#include "g729/g729a_encoder.h"

namespace {

constexpr int32_t kInfoBytes = 76;  // the record's size with 32-bit pointers
constexpr int32_t kEncoderStateBytes = kG729EncoderStateBytes;
constexpr int32_t kScratchBytes = 10280;
constexpr int32_t kRate = 8000;
constexpr int32_t kFrameBytesIn = 160;

const G729SampleFormat kFormats[1] = {{8000, 16, 1}};
const int32_t kRates[1] = {kRate};

// The same bytes hold either an encoder or a decoder state, so the direction must be known before
// EncoderOf or DecoderOf is used.
G729EncoderState* EncoderOf(G729Instance* inst) {
  return reinterpret_cast<G729EncoderState*>(reinterpret_cast<uint8_t*>(inst) + sizeof(G729Instance));
}

G729DecoderState* DecoderOf(G729Instance* inst) {
  return reinterpret_cast<G729DecoderState*>(reinterpret_cast<uint8_t*>(inst) + sizeof(G729Instance));
}

// A direction other than 0 is started as a decoder, so G729A_Init and G729A_Reinit refuse values
// other than 0 and 1 first.
int32_t InitCore(G729Instance* inst) {
  if (inst->direction == 0) return G729EncoderInit(EncoderOf(inst), 1, inst->vad) == 0 ? 0 : -6;
  return G729DecoderInit(DecoderOf(inst), 1) == 0 ? 0 : -6;
}

// Writes nothing, which lets G729A_Reinit and G729A_Control refuse bad mode words with the
// instance unchanged.
int32_t CheckModes(const G729ModeWords* modes, G729Instance* inst) {
  if (!modes) return -1;
  if (!inst) return -7;
  if (modes->vad != 0 && modes->vad != 1) return -2;
  if (modes->bitRate != kRate) return -4;
  return 0;
}

}  // namespace

// With 4-byte pointers the record is 24 + 52 = 76 bytes; with 8-byte pointers and the usual
// padding it is 96.
int32_t G729_GetInfoSize(int32_t* size) {
  if (!size) return -1;
  // Our pointers may be wider than the record was laid out for; never report less than we write.
  *size = sizeof(G729CodecInfo) > kInfoBytes ? static_cast<int32_t>(sizeof(G729CodecInfo)) : kInfoBytes;
  return 0;
}

int32_t G729A_GetInfo(const G729Instance* inst, G729CodecInfo* info) {
  if (!info) return -1;
  info->name = "SC_G729A";
  info->largestFrame = 15;
  info->formatCount = 1;
  info->formats = kFormats;
  info->rateCount = 1;
  info->rates = kRates;
  G729Options& o = info->options;
  // The values are positional: direction 1, bit rate 8000 and VAD 1 are the three that an instance
  // replaces below.
  o = G729Options{1, 0, kFrameBytesIn, 8000, 16, 1, 6, kRate, 0, 1, 0, 0, 0};
  if (inst) {
    o.direction = inst->direction;
    o.bitRate = inst->bitRate;
    o.vad = inst->vad;
  }
  return 0;
}

int32_t G729_NumAlloc(const G729Options* opts, int32_t* count) {
  if (!opts || !count) return -1;
  *count = 2;
  return 0;
}

int32_t G729A_MemAlloc(const G729Options* opts, G729MemBlock* blocks) {
  if (!opts || !blocks) return -1;
  // The pointer is cleared for the caller to fill in before G729A_Init, which answers -1 while it
  // is null.
  blocks[0] = G729MemBlock{nullptr, blocks[0].size, 32, 0, 0};
  if (opts->bitRate != kRate) return -4;
  int32_t state;
  if (opts->direction == 0)
    state = kEncoderStateBytes;
  else if (opts->direction == 1)
    state = kG729DecoderStateBytes;
  else
    return -6;
  // The state constants must not be smaller than the sizeof values G729A_Init compares with, or a
  // block of exactly this size would be refused with -8.
  blocks[0].size = state + static_cast<int32_t>(sizeof(G729Instance));
  blocks[1] = G729MemBlock{nullptr, kScratchBytes, 32, 1, 0};
  return 0;
}

int32_t G729A_Init(const G729Options* opts, G729MemBlock* blocks, G729Instance** handle) {
  if (!opts || !blocks) return -1;
  if (!handle) return -7;
  if (!blocks[0].ptr) return -1;
  if (blocks[0].size <= 0) return -8;
  if (!blocks[1].ptr) return -1;
  if (blocks[1].size <= 0) return -8;
  if (opts->vad != 0 && opts->vad != 1) return -2;
  if (opts->bitsPerSample != 16 || opts->sampleRate != 8000 || opts->channels != 1) return -5;
  if (opts->bitRate != kRate) return -4;
  // The direction is checked before anything is stored.
  if (opts->direction != 0 && opts->direction != 1) return -6;
  const int32_t stateBytes = opts->direction == 0 ? static_cast<int32_t>(sizeof(G729EncoderState))
                                                  : static_cast<int32_t>(sizeof(G729DecoderState));
  if (blocks[0].size < stateBytes + static_cast<int32_t>(sizeof(G729Instance))) return -8;
  auto* inst = static_cast<G729Instance*>(blocks[0].ptr);
  *handle = inst;
  *inst = G729Instance{opts->direction, kRate, opts->vad, 0};
  // On a core failure *handle is already set, so the status, not the handle, tells whether the
  // instance can be used.
  return InitCore(inst);
}

int32_t G729A_Reinit(const G729ModeWords* modes, G729Instance* inst) {
  const int32_t st = CheckModes(modes, inst);
  if (st) return st;
  if (inst->direction != 0 && inst->direction != 1) return -6;
  inst->vad = modes->vad;
  inst->bitRate = modes->bitRate;
  return InitCore(inst);
}

int32_t G729A_Control(const G729ModeWords* modes, G729Instance* inst) {
  const int32_t st = CheckModes(modes, inst);
  if (st) return st;
  if (inst->direction != 0 && inst->direction != 1) return -6;
  inst->vad = modes->vad;
  inst->bitRate = modes->bitRate;
  // A decoder just records the VAD word in its header, where G729A_GetInfo reads it back.
  if (inst->direction == 0) G729SetVad(EncoderOf(inst), modes->vad);
  return 0;
}

int32_t G729A_Encode(G729Instance* inst, G729PcmStream* in, G729BitStream* out) {
  if (!in || !out) return -1;
  if (!inst) return -7;
  if (in->bitsPerSample != 16 || in->sampleRate != 8000 || in->channels != 1) return -5;
  // 160 bytes are the 80 samples of a 10 ms frame at 16 bits each.
  if (in->bytes < kFrameBytesIn) return -6;
  if (inst->direction != 0) return -1;
  if (in->bitRate != kRate) return -4;
  inst->bitRate = kRate;
  int32_t type = 0;
  // A failure returns before the frame type, count and bit rate of the output are set.
  if (G729EncodeFrame(EncoderOf(inst), in->samples, out->bytes, &type) != 0) return -6;
  out->frameType = type;
  out->count = G729FrameBytes(type);
  out->bitRate = in->bitRate;
  in->bytes = kFrameBytesIn;
  return 0;
}

int32_t G729A_Decode(G729Instance* inst, G729BitStream* in, G729PcmStream* out) {
  if (!out) return -1;
  if (!inst) return -7;
  if (inst->direction != 1) return -6;
  static const uint8_t kZeroFrame[16] = {};
  const uint8_t* frame = kZeroFrame;
  int32_t count = sizeof kZeroFrame, type = -1, rate = inst->bitRate;
  if (in && in->bytes) {
    if (in->bitRate != kRate) return -4;
    inst->bitRate = kRate;
    frame = in->bytes;
    count = in->count;
    type = in->frameType;
    rate = in->bitRate;
  }
  // The core compares count with what the type needs and also refuses types 2 and 4; both cases
  // answer -6 here.
  if (G729DecodeFrame(DecoderOf(inst), frame, count, type, out->samples) != 0) return -6;
  if (in && in->bytes) in->count = G729FrameBytes(type);
  out->bytes = 2 * kG729FrameSamples;
  out->sampleRate = 8000;
  out->bitsPerSample = 16;
  out->channels = 1;
  out->bitRate = rate;
  return 0;
}

int32_t G729A_GetOutStreamSize(const G729Options* opts, int32_t bitRate, int32_t inBytes, int32_t* outBytes) {
  if (!opts || !outBytes) return -1;
  if (inBytes <= 0) return -6;
  if (bitRate != kRate) return -4;
  int32_t frames;
  switch (opts->direction) {
    case 0:
    case 2:
      if (opts->direction == 0 && opts->vad > 1) return -2;
      // A partial frame counts once there is a whole one: 400 bytes are 200 samples, so 2 frames
      // become 3, giving 30 bytes for the encoder or 480 for direction 2. 100 bytes are 50 samples
      // and are refused.
      frames = inBytes / 2 / 80;
      if (frames == 0) return -6;
      if (inBytes / 2 % 80) ++frames;
      *outBytes = frames * (opts->direction == 0 ? 10 : 160);
      return 0;
    case 1:
      // For 20 input bytes this gives 2 frames (320 bytes) without VAD and 30 frames (4800 bytes)
      // with it, as silence frames take far fewer bytes than speech.
      if (opts->vad == 0)
        frames = inBytes / 10;
      else if (opts->vad == 1)
        frames = inBytes / 2 * 3;
      else
        return -2;
      if (frames == 0) return -6;
      *outBytes = frames * 160;
      return 0;
    default:
      return -6;
  }
}

int32_t G729_SetFrameSize(const G729Options* opts, G729Instance* inst, int32_t frameSize) {
  if (!opts) return -1;
  if (!inst) return -7;
  return frameSize > 0 ? -6 : -10;
}

// Entries are matched to the G729CodecFxns fields by position. G729A_Reinit and G729A_Control
// share a signature, so swapping them would still compile.
const G729CodecFxns G729AFxns = {0,
                                 G729_GetInfoSize,
                                 G729A_GetInfo,
                                 G729_NumAlloc,
                                 G729A_MemAlloc,
                                 G729A_Init,
                                 G729A_Reinit,
                                 G729A_Control,
                                 G729A_Encode,
                                 G729A_Decode,
                                 G729A_GetOutStreamSize,
                                 G729_SetFrameSize};
