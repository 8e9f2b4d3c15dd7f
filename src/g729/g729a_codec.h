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

int32_t G729_GetInfoSize(int32_t* size);
int32_t G729A_GetInfo(const G729Instance* inst, G729CodecInfo* info);
int32_t G729_NumAlloc(const G729Options* opts, int32_t* count);
int32_t G729A_MemAlloc(const G729Options* opts, G729MemBlock* blocks);
int32_t G729A_Init(const G729Options* opts, G729MemBlock* blocks, G729Instance** handle);
int32_t G729A_Reinit(const G729ModeWords* modes, G729Instance* inst);
int32_t G729A_Control(const G729ModeWords* modes, G729Instance* inst);
int32_t G729A_Encode(G729Instance* inst, G729PcmStream* in, G729BitStream* out);
int32_t G729A_Decode(G729Instance* inst, G729BitStream* in, G729PcmStream* out);
int32_t G729A_GetOutStreamSize(const G729Options* opts, int32_t bitRate, int32_t inBytes, int32_t* outBytes);
int32_t G729_SetFrameSize(const G729Options* opts, G729Instance* inst, int32_t frameSize);
