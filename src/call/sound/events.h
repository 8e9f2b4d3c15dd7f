// The end events of the sound objects ("ZELOnPlaySoundFinalize", "ZELOnPlayRTTTLFinalize"). The
// players raise them on their own threads through one hook: the script functions install the hook
// that delivers the event to the page of the owner window with the object's handle; tests install
// their own. Without a hook the event is dropped.
#pragma once

#include <platform/threads.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <functional>

// `object` is the raising record's LockedPtr (of the handle kind's type: 9 SoundPlayer, 25
// RTTTLPlayer); the hook copies it if it keeps it.
using SoundEventHook = void (*)(HWND window, const char* event, DWORD handleKind, const void* object);
void SoundSetEventHook(SoundEventHook hook);
void SoundRaiseEvent(HWND window, const char* event, DWORD handleKind, const void* object);

inline constexpr DWORD kSoundHandlePlayer = 9;
inline constexpr DWORD kSoundHandleMixer = 17;
inline constexpr DWORD kSoundHandleRecorder = 22;
inline constexpr DWORD kSoundHandleRawSound = 23;
inline constexpr DWORD kSoundHandleRTTTL = 25;

// Starts a sound object's thread with its handle stored in *thread before it runs, looks every
// 10 ms until `started` answers true or the thread has ended, then, when `waitForEnd` answers
// true, waits for the thread's end while handling the window's messages. False when no thread
// could be made.
bool SoundThreadStart(LPTHREAD_START_ROUTINE procedure, void* envelope, HANDLE* thread, HWND window,
                      const std::function<bool()>& started, const std::function<bool()>& waitForEnd);
