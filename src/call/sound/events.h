// The end events of the sound objects ("ZELOnPlaySoundFinalize", "ZELOnPlayRTTTLFinalize"). The
// players raise them on their own threads through one hook: the script functions install the hook
// that delivers the event to the page of the owner window with the object's handle; tests install
// their own. Without a hook the event is dropped.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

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
