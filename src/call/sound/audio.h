// The audio object of one PCM stream (ZELAUDIO) with its level meter, and the routines that move
// audio through its DirectSound rings and measure it.
//
// Every ring offset and count is in bytes; a difference between two ring positions is taken around
// the ring (b - a when b >= a, else size - a + b). An audio object is driven by one sound thread at
// a time; only the meter's averaging ring has a lock of its own.
#pragma once

#include <platform/dsound.h>
#include <platform/types.h>

#include <mutex>
#include <vector>

#include "base/lockedptr.h"
#include "base/locks.h"
#include "base/ringbuffer.h"

// The moving average of the last block means.
struct LevelAverage {
  explicit LevelAverage(int capacity) : items(capacity, 0.0), capacity(capacity) {}
  std::mutex lock;
  std::vector<double> items;
  double average = 0.0;
  double replaced = 0.0;  // the item replaced last
  int count = 0;
  int position = 0;
  int capacity;
};

struct LevelMeter {
  LevelMeter() : averaging(5), averaging2(20), averaging3(20) {}
  INT32 hangLength = 2000;
  INT32 activityThreshold = 184;  // 10^-2.25 of full scale
  INT32 hangCounter = 0;
  double mean = 0.0;
  double decibels = 0.0;
  double percent = 0.0;
  double level = 0.0;
  double energy = 0.0;
  INT32 peak = 0;
  INT32 positivePeak = 0;
  INT32 negativePeak = 0;
  LevelAverage averaging;
  double appliedGain = 0.0;
  INT32 active = 0;
  double ceiling = 0.0;
  double floor = -90.0;
  double referencePercent = 100.0;
  INT32 threshold1 = 10361;  // 10^-0.5 of full scale
  INT32 threshold2 = 2067;   // 10^-1.2 of full scale
  INT32 count1 = 0;
  INT32 count2 = 0;
  LevelAverage averaging2;
  LevelAverage averaging3;
  // Kept for the meter's readers elsewhere: their meaning is theirs.
  INT32 further[5] = {75, 200, 200, 5, 5};
  double furtherScale = 10.0;
  double furtherPercent = 100.0;
};

struct ZELAUDIO {
  // A bare record (the ring routines' tests fill it themselves); the destructor releases what it holds.
  ZELAUDIO() = default;
  // One PCM stream: its format, a buffer of `bufferBytes` (-1: two seconds), the meter and the
  // 10-ms scope ring; nothing opened yet.
  ZELAUDIO(WORD channels, DWORD sampleRate, WORD bitsPerSample, INT32 bufferBytes, double gain);
  ~ZELAUDIO();
  ZELAUDIO(const ZELAUDIO&) = delete;
  ZELAUDIO& operator=(const ZELAUDIO&) = delete;

  INT32 opened = 0;
  INT32 deviceIndex = -1;
  INT32 isPlaying = 0;
  INT32 isCapturing = 0;
  INT32 isMuted = 0;
  NamedLock* lock = nullptr;
  IDirectSound* directSound = nullptr;
  IDirectSoundBuffer* playbackBuffer = nullptr;
  IDirectSoundCapture* directSoundCapture = nullptr;
  IDirectSoundCaptureBuffer* captureBuffer = nullptr;
  WORD channels = 0;
  DWORD sampleRate = 0;
  WORD bitsPerSample = 0;
  WAVEFORMATEX* format = nullptr;
  double bufferSeconds = 0.0;
  DWORD bufferBytes = 0;
  DWORD bytesPerSample = 0;
  LevelMeter* meter = nullptr;
  ZELCBUFFER* scopeRing = nullptr;
  // Playback ring.
  DWORD writeOffset = 0;
  DWORD queued = 0;
  DWORD playCursor = 0;
  DWORD writeCursor = 0;
  DWORD gap = 0;
  DWORD prevPlayCursor = 0;
  DWORD prevWriteCursor = 0;
  DWORD played = 0;        // bytes played between the last two updates
  DWORD playPosition = 0;  // bytes played since the last seek
  DWORD writable = 0;
  // Capture ring.
  DWORD readOffset = 0;
  DWORD pending = 0;
  DWORD captureCursor = 0;
  DWORD readCursor = 0;
  DWORD prevCaptureCursor = 0;
  DWORD prevReadCursor = 0;
  DWORD available = 0;
  DWORD captured = 0;
  double gain = 1.0;
  DWORD playFlags = 0;
};

// The object's own lock (none in a bare record): the thread that plays or records takes it while
// it moves the cursors, and so do stops, seeks and mutes from other threads.
inline CRITICAL_SECTION* ZELAudioSection(ZELAUDIO* audio) {
  return audio->lock ? NamedLockSection(audio->lock) : nullptr;
}

// Opening, stopping and moving an audio object. Opening uses the Wave device's DirectSound device
// (the default one for -1 or a device without one); 1 when the buffer was made.
BOOL ZELAudioOpenPlayback(ZELAUDIO* audio, HWND window, INT32 deviceIndex);
BOOL ZELAudioOpenCapture(ZELAUDIO* audio, INT32 deviceIndex);
// Stops whichever buffer runs; answers the flag it leaves (1 only when the stop failed).
INT32 ZELAudioStop(ZELAUDIO* audio);
// Mutes (-10000) or unmutes the playback buffer when the state changes; answers the state.
INT32 ZELAudioMute(ZELAUDIO* audio, INT32 mute);
// Moves the playback buffer; 1 when the position was set.
BOOL ZELAudioSetPosition(DWORD offset, ZELAUDIO* audio);
// Waits while the object plays: 1 when the time ran out, 0 as soon as it is gone or stopped.
BOOL ZELAudioSleep(DWORD milliseconds, LockedPtr<ZELAUDIO> audio);

// Playback ring.
BOOL ZELAudioUpdatePlayPositions(ZELAUDIO* audio);
BOOL ZELAudioWrite(ZELAUDIO* audio, DWORD count, const void* data);
BOOL ZELAudioBufferWrite(IDirectSoundBuffer* buffer, DWORD offset, DWORD count, const void* data);
DWORD ZELAudioReadPlayed(ZELAUDIO* audio, DWORD count, void* destination);
BOOL ZELAudioPlayFrom(ZELAUDIO* audio, DWORD position, BOOL loop);
// Capture ring.
BOOL ZELAudioUpdateCapturePositions(ZELAUDIO* audio);
BOOL ZELAudioReadCapture(ZELAUDIO* audio, DWORD count, void* destination);

// PCM routines.
BOOL PcmFillSilence(DWORD count, void* buffer, WORD bitsPerSample);
// A cosine of amplitude 8192 starting at its positive peak, over count / 2 16-bit samples.
BOOL PcmTone(DWORD count, DWORD sampleRate, void* buffer, double frequency);
void PcmMixSaturate(DWORD samples, const INT16* source, INT16* destination);
// Returns the first frame after the input.
const INT16* PcmStereoToMono(const INT16* stereo, DWORD frames, INT16* mono);

#define PCM_LEVEL_ENERGY 1
#define PCM_LEVEL_ACTIVITY 2
#define PCM_LEVEL_MEASURE_ONLY 4
BOOL PcmGainAndLevel(const void* input, void* output, DWORD count, WORD bitsPerSample, double gain, DWORD flags,
                     LevelMeter* meter);

// A position in milliseconds as a byte offset into sound data of `format`, capped at its length.
DWORD SoundMsToByteOffset(const WAVEFORMATEX* format, DWORD dataLength, double milliseconds);
