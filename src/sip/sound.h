// The sound handles page script opens (sound player, wave recorder, ring-tone player) and their
// close operations. The audio device object and the player's media graph are reached through the
// small interfaces below.
#pragma once

#include <platform/types.h>

#include <cstdio>
#include <string>

#include "base/lockedptr.h"

struct ZELAudio {
  virtual ~ZELAudio() = default;
  virtual BOOL IsValid() = 0;
  virtual void StopInput() = 0;
  virtual void StopOutput() = 0;
  virtual void Release() = 0;
};

// The media graph a file is played through when no audio object plays it.
struct SIPSoundGraph {
  virtual ~SIPSoundGraph() = default;
  virtual void Stop() = 0;
};

struct SoundPlayer {
  INT32 Active;
  INT32 Playing;
  ZELAudio* Audio;
  SIPSoundGraph* Graph;
};

struct WaveRecorder {
  INT32 Active;
  ZELAudio* Audio;
  FILE* File;  // samples follow a 44-byte header that the close writes
  WORD Channels;
  DWORD SampleRate;
  WORD BitsPerSample;
  std::string ChunkData;  // the "xZEL" chunk appended to the recording
};

struct RTTTLPlayer {
  INT32 Playing;
  ZELAudio* Audio;
};

BOOL ZELPlaySoundClose(LockedPtr<SoundPlayer>* player);
BOOL ZELRecordSoundClose(LockedPtr<WaveRecorder>* recorder);
BOOL ZELSoundHandleClose(LockedPtr<RTTTLPlayer>* player);

// Writes the RIFF header over the first 44 bytes of the file (the samples follow it) and appends
// the "xZEL" chunk; closes nothing. 1 on success.
BOOL WriteWaveFile(FILE* file, WORD channels, DWORD sampleRate, WORD bitsPerSample, const void* chunk, DWORD chunkSize);
