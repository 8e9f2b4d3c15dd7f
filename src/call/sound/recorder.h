// The wave recorder: PCM audio from a wave input device through a capture audio object, taken in
// 10-ms blocks by a thread of its own and written to a WAV file, to a list in memory and to the
// audio object's scope ring. Stopping completes the file and gives the recording as a raw sound,
// which can be saved to a file or played.
//
// The recorder is shared through locked pointers between the script thread (start, stop) and its
// thread; the block list has a lock of its own.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/lockedptr.h"
#include "call/sound/audio.h"
#include "call/sound/player.h"
#include "call/sound/wavefile.h"

struct WaveRecorder {
  WaveRecorder() = default;
  ~WaveRecorder();
  HWND window = nullptr;
  std::atomic<INT32> alive{0};
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string path;  // of `file`, without the leading '+'
  SoundChunk chunk{};
  INT32 device = -1;
  DWORD channels = 0;
  DWORD sampleRate = 0;
  DWORD bitsPerSample = 0;
  LockedPtr<ZELAUDIO> audio;
  std::mutex blocksLock;
  std::vector<std::vector<BYTE>> blocks;  // every captured 10-ms block, in order
  HANDLE thread = nullptr;
  double volume = 1.0;
  std::string password;
  std::atomic<INT32> resultCode{0};
};

// Opens the file (empty path: memory only; "+path" appends to an existing WAV file, keeping its
// chunk) and starts capturing. Empty when the file cannot be opened or the capture cannot start.
LockedPtr<WaveRecorder> WaveRecorderStart(HWND window, INT32 device, DWORD channels, DWORD sampleRate,
                                          DWORD bitsPerSample, const char* path, const char* password, double volume);
// 1 when capturing started.
INT32 WaveRecorderCapture(const LockedPtr<WaveRecorder>& recorder);
// Stops capturing, waits for the thread, completes and closes the file (a password enciphers its
// audio as a password change does). 0, or 2 when the file could not be completed.
INT32 ZELRecordSoundClose(const LockedPtr<WaveRecorder>& recorder);
// Everything recorded, as a raw sound (the list is emptied).
LockedPtr<RawSound> WaveRecorderTakeRawSound(const LockedPtr<WaveRecorder>& recorder);
// Writes a raw sound to a WAV file ("+path" appends to an existing one, whose chunk then replaces
// the raw sound's). 0, or 2 when the file cannot be opened.
INT32 RawSoundSave(const LockedPtr<RawSound>& sound, const char* path);
