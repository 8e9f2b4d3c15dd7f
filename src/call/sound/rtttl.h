// Ring tones: the RTTTL text parser and the ring-tone player, which plays the parsed notes as
// sine tones into an 8-kHz audio object, or through Beep (device -2), on a thread of its own.
//
// The player is shared through locked pointers between the script thread (start, pause, resume,
// stop) and its thread; `alive`, `paused` and `playing` are polled every note or millisecond.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/lockedptr.h"
#include "call/sound/audio.h"
#include "call/sound/events.h"

struct RTTTLNote {
  DWORD frequency;  // Hz; 0 for a pause
  DWORD length;     // ms
};

// Parses a melody ("name:d=4,o=5,b=120:c,8e6,..."). True with the notes; false when a token has
// no note or a note the table does not know (nothing is then played), or when a note's length
// would divide by a tempo or duration of 0.
bool RTTTLParse(const std::string& melody, std::vector<RTTTLNote>* notes);

inline constexpr DWORD kRTTTLAsynchronous = 0x1;
inline constexpr DWORD kRTTTLTimeLimit = 0x2;
inline constexpr DWORD kRTTTLOwnThread = 0x4;
inline constexpr DWORD kRTTTLStarted = 0x8000000;
// The device value that plays every note through Beep.
inline constexpr INT32 kRTTTLBeepDevice = -2;

struct RTTTLPlayer {
  RTTTLPlayer() = default;
  ~RTTTLPlayer();
  HWND window = nullptr;
  std::atomic<INT32> alive{1};
  INT32 device = -1;
  LockedPtr<ZELAUDIO> audio;
  std::string melody;
  std::atomic<INT32> playing{0};
  std::atomic<INT32> paused{0};
  DWORD repeatCount = 0;
  DWORD pauseTime = 0;
  DWORD timeLimit = 0;
  std::vector<RTTTLNote> notes;
  HANDLE thread = nullptr;
  double volume = 1.0;
  std::string text;
  std::atomic<INT32> resultCode{2};
  std::atomic<DWORD> flags{0};
  SoundStartLook startLook;
};

// Starts the player's thread; waits for its end unless `flags` has bit 0. Empty when the player
// died while starting. The caller reads `resultCode`: 0 once the notes played, 2 for a melody
// that cannot be parsed.
LockedPtr<RTTTLPlayer> RTTTLPlayerStart(HWND window, INT32 device, const char* melody, const char* text,
                                        DWORD timeLimit, DWORD repeatCount, DWORD pauseTime, DWORD flags,
                                        double volume);
// Parses and plays (the thread's work); delivers "ZELOnPlayRTTTLFinalize" at the end.
INT32 ZELPlayRTTTL(LockedPtr<RTTTLPlayer> player);
// One tone of `length` ms (-1: looping until stopped) into the audio object; 1, or 0 when the
// object cannot be opened.
BOOL RTTTLPlayTone(DWORD frequency, INT32 length, LockedPtr<ZELAUDIO> audio, double volume);
// 1 when the time ran out, 0 as soon as the player is no longer alive.
BOOL ZELPlayRTTTLSleep(DWORD milliseconds, const LockedPtr<RTTTLPlayer>& player);
// Stop: the player is marked not alive and its audio object released. 0.
INT32 ZELSoundHandleClose(LockedPtr<RTTTLPlayer> player);
