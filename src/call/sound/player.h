// The sound player: one WAV file, raw sound (a recording held in memory) or MP3 file, played on a
// local output device through an audio object, into a call through the call's sound source, or
// (MP3) through the playback graph. It runs on the caller's thread or a thread of its own, repeats
// with pauses, can be paused, resumed and moved, and raises "ZELOnPlaySoundFinalize" when an
// asynchronous sound ends.
//
// The player is shared through locked pointers between the script thread, its own thread and,
// into a call, the call's media thread; `alive`, `playing`, `resultCode` and `flags` are atomics
// polled every 10 ms. The call's sound source has a lock of its own.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/lockedptr.h"
#include "call/sound/audio.h"
#include "call/sound/events.h"
#include "call/sound/graphs.h"
#include "call/sound/wavefile.h"

// A sound in memory: a recording stopped by the script, or the format of the sound a player plays.
struct RawSound {
  std::vector<BYTE> data;
  SoundChunk chunk{};
  WORD formatTag = 1;
  WORD channels = 0;
  DWORD sampleRate = 0;
  DWORD avgBytesPerSec = 0;
  WORD blockAlign = 0;
  WORD bitsPerSample = 0;
  float durationMs = 0.0f;
  std::string password;
};

struct SoundPlayer;

// The sound source of a call: what a player plays into the call, read by the call's media hook in
// 10-ms blocks of 16-bit mono.
struct SoundCallSource {
  std::mutex lock;
  std::vector<BYTE> buffer;  // the rest of the sound
  size_t position = 0;
  DWORD sampleRate = 0;
  bool active = false;
  LockedPtr<SoundPlayer> player;
};
// The media hook's side: fills `samples` 16-bit samples (the rest silent) and gives the sound's
// rate. False while no sound is active. When the sound runs out the source lets the player go and
// raises its end event.
bool SoundCallSourceRead(SoundCallSource* source, INT16* samples, DWORD count, DWORD* sampleRate);

inline constexpr DWORD kSoundAsynchronous = 0x1;
inline constexpr DWORD kSoundPlayTime = 0x2;
inline constexpr DWORD kSoundOwnThread = 0x4;
inline constexpr DWORD kSoundStarted = 0x8000000;

struct SoundPlayer {
  SoundPlayer();
  ~SoundPlayer();
  HWND window = nullptr;
  std::atomic<INT32> alive{1};
  std::atomic<INT32> playing{0};
  std::string path;
  LockedPtr<RawSound> sound;  // a recording to play instead of the path
  INT32 device = -1;
  std::shared_ptr<SoundCallSource> call;  // set: the sound plays into that call
  std::unique_ptr<RawSound> wave;         // format and chunk of the sound
  LockedPtr<ZELAUDIO> audio;
  std::unique_ptr<DirectShowPlayback> graph;
  std::atomic<DWORD> repeatCount{0};
  DWORD pauseTime = 0;
  DWORD playTime = 0;
  std::vector<BYTE> data;
  HANDLE thread = nullptr;
  double volume = 1.0;
  std::string password;
  std::atomic<INT32> resultCode{0};
  std::atomic<DWORD> flags{0};
  SoundStartLook startLook;
};

// Live SoundPlayer records (the log's statistics).
LONG SoundPlayerCount();

struct SoundPlayRequest {
  HWND window = nullptr;
  LockedPtr<RawSound> sound;
  INT32 device = -1;
  std::shared_ptr<SoundCallSource> call;
  std::string path;
  std::string password;
  DWORD playTime = 0;
  DWORD repeatCount = 0;
  DWORD pauseTime = 0;
  double volume = 1.0;
  DWORD flags = 0;  // bits 0 and 1 are taken
};

// Starts a player; waits for the sound's end unless it is asynchronous. Empty for a sound that is
// neither PCM (a raw sound or a ".wav" path) nor MP3, a path longer than 259 characters, or a
// player that died while starting. The caller reads `resultCode`: 0 started, 2 not playable,
// 501 wrong password, 503 not 16-bit into a call.
LockedPtr<SoundPlayer> SoundPlayerStart(const SoundPlayRequest& request);
// The player's thread procedure, also run on the caller's thread.
DWORD WINAPI SoundPlayerRun(void* envelope);
// Plays the PCM data in `data`: 1 when it started.
INT32 SoundPlayWave(const LockedPtr<SoundPlayer>& player);
// Starts the data at a position in milliseconds (negative: where it is); answers `playing`.
INT32 SoundPlayerPlayFrom(const LockedPtr<SoundPlayer>& player, double position);
// The monitoring wait (-1: until the sound's end, when the end event of an asynchronous sound is
// raised); 1 when the time ran out, the sound ended or the player was closed.
BOOL ZELPlaySoundSleep(DWORD milliseconds, const LockedPtr<SoundPlayer>& player);
INT32 SoundPlayerPause(const LockedPtr<SoundPlayer>& player);
INT32 SoundPlayerResume(const LockedPtr<SoundPlayer>& player);
// Milliseconds for PCM sounds, whole seconds for MP3 sounds. 0.
INT32 SoundPlayerSetPosition(const LockedPtr<SoundPlayer>& player, double position);
// Stop: the player is marked not alive and not playing, its audio object stopped or its graph
// stopped and rewound. 1, 0 for an empty pointer.
BOOL ZELPlaySoundClose(const LockedPtr<SoundPlayer>& player);
