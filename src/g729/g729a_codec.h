// The codec's function table "SC_G729A": 10 ms of 8 kHz 16-bit mono per call, in
// caller-provided memory blocks.
#pragma once

#include <cstdint>

struct G729Options {
  int32_t direction;  // 0 encoder, 1 decoder (2 only for G729A_GetOutStreamSize)
  int32_t reserved;
  int32_t frameBytes;  // 160
  int32_t sampleRate;
  int32_t bitsPerSample;
  int32_t channels;
  int32_t modeCount;  // 6
  int32_t bitRate;    // mode word 1
  int32_t mode2;
  int32_t vad;  // mode word 3
  int32_t mode4, mode5, mode6;
};

struct G729SampleFormat {
  int32_t sampleRate, bitsPerSample, channels;
};

struct G729CodecInfo {
  const char* name;
  int32_t largestFrame;
  int32_t formatCount;
  const G729SampleFormat* formats;
  int32_t rateCount;
  const int32_t* rates;
  G729Options options;
};

struct G729ModeWords {
  int32_t bitRate, reserved, vad;
};

struct G729MemBlock {
  void* ptr;
  int32_t size, align, kind, reserved;
};

// Start of memory block 0; the core state follows at byte 16.
struct G729Instance {
  int32_t direction, bitRate, vad, reserved;
};
static_assert(sizeof(G729Instance) == 16, "the core state follows a 16-byte header");

struct G729PcmStream {
  int16_t* samples;
  int32_t bytes, sampleRate, bitsPerSample, channels, bitRate;
};

struct G729BitStream {
  uint8_t* bytes;
  int32_t count, frameType, bitRate;
};

struct G729CodecFxns {
  int32_t zero;
  int32_t (*GetInfoSize)(int32_t* size);
  int32_t (*GetInfo)(const G729Instance* inst, G729CodecInfo* info);
  int32_t (*NumAlloc)(const G729Options* opts, int32_t* count);
  int32_t (*MemAlloc)(const G729Options* opts, G729MemBlock* blocks);
  int32_t (*Init)(const G729Options* opts, G729MemBlock* blocks, G729Instance** handle);
  int32_t (*Reinit)(const G729ModeWords* modes, G729Instance* inst);
  int32_t (*Control)(const G729ModeWords* modes, G729Instance* inst);
  int32_t (*Encode)(G729Instance* inst, G729PcmStream* in, G729BitStream* out);
  int32_t (*Decode)(G729Instance* inst, G729BitStream* in, G729PcmStream* out);
  int32_t (*GetOutStreamSize)(const G729Options* opts, int32_t bitRate, int32_t inBytes, int32_t* outBytes);
  int32_t (*SetFrameSize)(const G729Options* opts, G729Instance* inst, int32_t frameSize);
};

extern const G729CodecFxns G729AFxns;

// Every function answers 0 on success or a negative status: -1 a required pointer is null (also
// a missing memory block, and Encode on a decoder instance); -2 a VAD word other than 0 or 1; -4 a
// bit rate other than 8000; -5 a sample format other than 8 kHz 16-bit mono; -6 a direction,
// length or frame the codec cannot take (also a core that fails to start or to code a frame); -7 a
// null instance or handle; -8 a memory block too small; -10 see SetFrameSize. Each function checks
// in its own order, so an argument with two faults may answer either status.

// Sizes and the description.
// G729_GetInfoSize: the bytes a G729CodecInfo takes (at least 76, the record's size with 32-bit
//   pointers); -1 for a null size.
// G729A_GetInfo: fills the description (one format, one rate, the encoder's default options);
//   with an instance, its direction, bit rate and VAD replace the defaults. -1 for a null info.
// G729_NumAlloc: always 2 blocks; -1 when either pointer is null.
// G729A_MemAlloc: sizes block 0 (instance header plus the direction's state) and block 1 (the
//   scratch), both 32-byte aligned. Block 0's pointer, alignment and kinds are reset before the
//   bit rate is checked, so a refused call (-4, -6) still changes block 0 but leaves its size.
int32_t G729_GetInfoSize(int32_t* size);
int32_t G729A_GetInfo(const G729Instance* inst, G729CodecInfo* info);
int32_t G729_NumAlloc(const G729Options* opts, int32_t* count);
int32_t G729A_MemAlloc(const G729Options* opts, G729MemBlock* blocks);

// Instances.
// G729A_Init: makes the instance at the start of block 0 and sets *handle to it; the first
//   instance of the process also chooses the primitives' processor column. Nothing is stored
//   until every option is checked; -6 after that means the core state failed to start.
// G729A_Reinit: takes the mode words and starts the core state over (the history is lost).
// G729A_Control: takes the mode words and keeps the history; only an encoder applies the VAD word.
int32_t G729A_Init(const G729Options* opts, G729MemBlock* blocks, G729Instance** handle);
int32_t G729A_Reinit(const G729ModeWords* modes, G729Instance* inst);
int32_t G729A_Control(const G729ModeWords* modes, G729Instance* inst);

// Coding, one 10 ms frame a call.
// G729A_Encode: codes the first 160 bytes of `in` (more are ignored, fewer answer -6) and sets
//   in->bytes to 160, out->count to the frame's length (10 speech, 2 silence description, 0 when
//   nothing is sent), out->frameType and out->bitRate. -1 on a decoder instance.
// G729A_Decode: writes 80 samples (out->bytes 160). A null `in`, or one whose bytes are null, is a
//   lost frame, concealed from the history; otherwise in->count is set to the length its frame
//   type takes. -6 on an encoder instance.
int32_t G729A_Encode(G729Instance* inst, G729PcmStream* in, G729BitStream* out);
int32_t G729A_Decode(G729Instance* inst, G729BitStream* in, G729PcmStream* out);

// Stream sizes and frame sizes.
// G729A_GetOutStreamSize: the output bytes for inBytes of input (-6 for 0 or less). Encoder: 10
//   bytes for each 80-sample frame begun; direction 2: 160 bytes for each frame begun; both -6 when
//   inBytes holds no whole frame. Decoder: 160 bytes for each whole 10 input bytes without VAD,
//   and for each of inBytes / 2 * 3 frames with VAD (a generous bound); -6 when that is no frame.
// G729_SetFrameSize: the frame size is fixed; -6 for any size above 0 and -10 for 0 or less.
int32_t G729A_GetOutStreamSize(const G729Options* opts, int32_t bitRate, int32_t inBytes, int32_t* outBytes);
int32_t G729_SetFrameSize(const G729Options* opts, G729Instance* inst, int32_t frameSize);
