// The timers of the behaviors whose picture changes by itself: the animated image's frame timer,
// the audio meter's level polling and the audio scope's refresh. Each is a window timer of the
// behavior's UI thread without a window (its callback runs from that thread's message loop) whose
// data is the behavior's id, never its address: a tick whose behavior has gone finds nothing and
// does nothing.
#pragma once

#include <platform/types.h>

#include "behaviors/behavior.h"
#include "call/sound/scope.h"

// Where the audio kinds read their sound: the current level of a meter's source (0 .. 99, -1 when
// there is none), the scope's attributes for its drawing rectangle (TRUE when the scope can run)
// and the newest samples into the scope (bytes copied). The painters of the audio kinds fill this;
// an empty slot means no level, a scope that cannot be prepared and no samples.
struct ZELBehaviorAudioHooks {
  LONG (*meterLevel)(ZELBehavior* behavior);
  BOOL (*readScopeAttributes)(ZELBehavior* behavior, IHTMLElement* element, const RECT* rect);
  DWORD (*fetchSamples)(AudioScope* scope);
};
void ZELSetBehaviorAudioHooks(const ZELBehaviorAudioHooks* hooks);
// A copy of the hooks in place.
ZELBehaviorAudioHooks ZELGetBehaviorAudioHooks();

// Animated image. "ZELPlay": one more play request, and the frame timer (re)started when the
// motion has a frame rate. FALSE without a motion.
BOOL ZELMotionPlay(ZELBehavior* behavior);
// (Re)starts the frame timer: period 1000 / frames per second (ms, truncated).
void ZELMotionRestartTimer(ZELMotionHolder* holder);
// "ZELStop": one play request less (never below 0); at none, auto-play ends, the timer stops and a
// set stop frame is shown. FALSE without a motion.
BOOL ZELMotionStopPlay(ZELMotionHolder* holder);
// Lets go of the holder's animation: stopped at once, its reference dropped 5 s later, so paints
// already queued still find it. The holder then holds none.
void ZELMotionHolderRelease(ZELMotionHolder* holder);

// Audio meter: drops the caches, reads "Interval" (attribute, else style; 100 ms by default) and
// polls the level at that interval; a tick repaints only when the level changed.
void ZELAudioMeterReadAttributes(IHTMLElement* element, ZELAudioMeterRecord* record);

// Audio scope: drops the caches and reads the scope's attributes for the element's rectangle.
void ZELAudioScopeReadAttributes(IHTMLElement* element, ZELAudioScopeRecord* record);
// "ZELPlay": under the analyser's lock, prepares the scope for the element's rectangle, reallocates
// its buffers and starts the refresh timer with one more user. FALSE (nothing started, lock free)
// without an analyser or when the scope cannot be prepared.
BOOL ZELAudioScopeStart(ZELBehavior* behavior);
// "ZELStop": one user less (never below 0); at none the timer stops. FALSE without a scope record.
BOOL ZELAudioScopeStop(ZELBehavior* behavior);
// Reallocates the analysis buffers of the scope for its bar count, channels, block and analysis
// sizes (under its lock, the old ones freed first) and resets its drawing state. 1.
BOOL ZELAudioScopeAllocate(AudioScope* scope);

// Teardown of the kinds' timers (Detach).
void ZELAudioMeterTeardown(ZELAudioMeterRecord* record);
void ZELAudioScopeTeardown(ZELAudioScopeRecord* record);
