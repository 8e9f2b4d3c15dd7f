// The audio scope that element behaviors paint as a spectrum analyser: its record with the
// painter's settings, the FFT that turns one channel of a PCM block into a magnitude spectrum, and
// the reader that picks one channel's samples out of an interleaved block. All work on a scope
// happens under its named lock; the FFT and the reader have no lock of their own.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include "base/heap.h"
#include "base/imagerecords.h"
#include "base/locks.h"
#include "base/lockedptr.h"

// Picks samples of one channel: selector 1 reads the second channel of a stereo frame, any other
// value the first.
struct PcmSampleReader {
  INT32 channel;
  const BYTE* data;
  DWORD length;  // bytes
  DWORD bytesPerSample;
  BYTE stereo;
  DWORD offset;  // bytes
};

// True when the data is not null and the width positive; the reader then starts at offset 0.
BOOL PcmSampleReaderInit(PcmSampleReader* reader, BOOL stereo, const void* data, DWORD bytesPerSample, DWORD length);
// The sample at the offset as a signed value (8-bit samples as signed bytes); -1 without data or
// for widths other than 1 and 2; 0 past the end of the data.
INT32 PcmSampleReaderRead(PcmSampleReader* reader);

inline constexpr int kFFTAngles = 9600;

struct FFTObject {
  DWORD capacity;  // sizes the work arrays
  DWORD size;      // N: real samples per transform
  DWORD** bitReverse;  // 16 slots: slot bits - 1 holds the bits-bit reversal of 0 .. 2^bits - 1, the others null
  INT32 bits;          // log2(N / 2), -1 when N / 2 is 1 or less
  float* realIn;
  float* imagIn;
  float* realOut;
  float* imagOut;
  float* magnitudes;  // capacity entries; 0 .. N/2 - 1 are filled
  float angles[2 * kFFTAngles];  // sin(-x_k), then cos(-x_k), x_k = k x 2 pi / 9600
};

// N a power of two, 4 <= N <= 2 x capacity.
FFTObject* FFTCreate(FFTObject* fft, DWORD capacity, DWORD size);
void FFTRelease(FFTObject* fft);
// Transform of n = N/2 complex points, twiddles by positive angles (imaginary input may be null).
void FFTComplex(FFTObject* fft, DWORD n, const float* realIn, const float* imagIn, float* realOut, float* imagOut);
// Magnitudes 0 .. N/2 - 1 of N real samples of the reader's channel; not scaled by N.
void FFTMagnitudes(PcmSampleReader* reader, FFTObject* fft);

// Made with HeapNew and filled by AudioScopeInit; destroyed with the last LockedPtr<AudioScope>, which
// frees its arrays, FFT and reader, clears the source and deletes the lock.
struct AudioScope {
  AudioScope() = default;
  ~AudioScope();
  AudioScope(const AudioScope&) = delete;
  AudioScope& operator=(const AudioScope&) = delete;
  NamedLock lock{};
  SizedBuffer sourceSelector;  // "INPUT", "OUTPUT" or "BOTH"
  VARIANT source{};
  WORD bitsPerSample = 0;
  DWORD barStyle = 0;
  float frameDivisor = 0;
  DWORD barCount = 0;
  DWORD barScale = 0;
  DWORD channels = 0;
  DWORD* barLevels = nullptr;      // bar count x channels
  DWORD* currentLevels = nullptr;  // bar count
  DWORD painterFlags[3] = {};
  DWORD capSettings[3] = {};  // cap height, offset, fall step
  float levelDivisor = 0;
  double levelAdjustment = 0;  // percent
  DWORD resetInterval = 0;     // 10-ms units
  DWORD sampleRate = 0;
  DWORD blockBytes = 0;
  DWORD analysisBytes = 0;
  BYTE* sampleBlock = nullptr;  // block bytes + 2
  DWORD sampleBlockSize = 0;
  DWORD fallSpeed = 0;
  FFTObject* fft = nullptr;
  PcmSampleReader* reader = nullptr;
  DWORD logarithmicAxis = 0;
  BYTE* points[2] = {};      // (analysis bytes / 2 + 1) records of 24 bytes
  float* weighting[4] = {};  // analysis-bytes floats each
  DWORD* capPositions = nullptr;  // bar count x channels
  DWORD counters[5] = {};
  float fractions[3] = {};
  ZELBitmapPtr bitmaps[3];
  bool lockMade = false;
};

// Fills a new record with the defaults; arrays stay unallocated until a format is applied.
AudioScope* AudioScopeInit(AudioScope* scope);
// Clears the levels, caps, sample block, weighting and point arrays and the painter counters.
void AudioScopeReset(AudioScope* scope);
