// The end events of the sound objects ("ZELOnPlaySoundFinalize", "ZELOnPlayRTTTLFinalize"). The
// players raise them on their own threads through one hook: the script functions install the hook
// that delivers the event to the page of the owner window with the object's handle; tests install
// their own. Without a hook the event is dropped.
#pragma once

#include <platform/threads.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <atomic>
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

// The look of a sound object's start at the object it started (SoundThreadStart). The look handles
// the page's messages, so an end event delivered while it lasts would reach the page before the
// start has answered with the object's handle: the page could not tell it for its own, and the
// handle made for the event, closed after it, would end the object, so that the start answered
// that nothing played. An object that has started raises its end event once the look is over
// (AwaitEnd); one that ends without having started raises it at once, since the look waits for
// its thread's end.
class SoundStartLook {
 public:
  void Begin() { looking_ = true; }
  void End() {
    looking_ = false;
    looking_.notify_all();
  }
  void AwaitEnd() const { looking_.wait(true); }

 private:
  std::atomic<bool> looking_{false};
};

// Starts a sound object's thread with its handle stored in *thread before it runs, looks every
// 10 ms (handling the window's messages) until `started` answers true or the thread has ended,
// which ends `look`, then, when `waitForEnd` answers true, waits for the thread's end while
// handling the window's messages. False when no thread could be made.
bool SoundThreadStart(LPTHREAD_START_ROUTINE procedure, void* envelope, HANDLE* thread, HWND window,
                      SoundStartLook* look, const std::function<bool()>& started,
                      const std::function<bool()>& waitForEnd);
