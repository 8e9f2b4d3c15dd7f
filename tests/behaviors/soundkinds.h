// The handle kinds of the sound objects, as the sound script functions declare them
// (src/call/sound/script.cpp), for tests that open sound handles themselves.
#pragma once

#include "browser/handles.h"
#include "call/sound/player.h"
#include "call/sound/recorder.h"

template <>
struct ZELHandleKindOf<SoundPlayer> {
  static constexpr DWORD value = ZELHANDLE_SOUNDPLAYER;
};
template <>
struct ZELHandleKindOf<WaveRecorder> {
  static constexpr DWORD value = ZELHANDLE_WAVERECORDER;
};
