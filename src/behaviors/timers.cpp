// Frame, level and refresh timers of the animated behaviors (see timers.h).
#include "behaviors/timers.h"

#include <platform/sync.h>
#include <platform/windowing.h>

#include <cstdint>
#include <mutex>

#include "base/heap.h"
#include "base/timers.h"
#include "behaviors/audioscope.h"
#include "behaviors/behaviors_internal.h"
#include "paint/motion.h"

namespace {

// Guards g_hooks, which is read and replaced as a whole.
std::mutex g_hooksLock;
ZELBehaviorAudioHooks g_hooks{};

// Returns a copy, so callers run a hook after the lock is gone. A hook may therefore set or read
// the hooks itself without a deadlock.
ZELBehaviorAudioHooks Hooks() {
  std::lock_guard<std::mutex> guard(g_hooksLock);
  return g_hooks;
}

// Timers carry the behavior's id instead of its address. A tick that arrives after the behavior
// has gone finds nothing in the id table, rather than a dangling pointer.
void* IdData(ZELBehavior* behavior) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(behavior->id));
}

// The live behavior a window timer of this thread carries as its data (AddRef'd), or null.
ZELBehavior* TimerBehavior(UINT_PTR timer) {
  const auto id = static_cast<DWORD>(reinterpret_cast<uintptr_t>(GetW32Timer(nullptr, timer)));
  CZELBehavior* found = ZELBehaviorFromId(id);
  if (!found) return nullptr;
  auto* behavior = dynamic_cast<ZELBehavior*>(found);
  // On success the reference passes to the tick handler, which releases it when done. An object of
  // another class is released here.
  if (!behavior) found->Release();
  return behavior;
}

// Zero stands for no timer. Resetting the field makes a repeated call harmless and keeps an old id
// from being killed again.
void KillTimerOf(UINT_PTR* timer) {
  if (*timer) KillW32Timer(*timer, nullptr);
  *timer = 0;
}

// Past the last frame of a motion that stops there: the behavior's own "ZELStop".
void MotionStopAtEnd(void* context) {
  ZELMotionStopPlay(static_cast<ZELMotionHolder*>(context));
}

// The behavior's reference is held for the whole tick, since the step may call MotionStopAtEnd,
// which uses the holder and may repaint the behavior. A repaint follows here only when the step
// returns nonzero.
void CALLBACK MotionTick(HWND, UINT, UINT_PTR timer, DWORD) {
  ZELBehavior* behavior = TimerBehavior(timer);
  if (!behavior) return;
  ZELMotionHolder* holder = behavior->records.motion;
  if (holder && ZELIsValidMotion(holder->motion) &&
      ZELMotionBehaviorStep(holder->motion, GetTickCount(), MotionStopAtEnd, holder))
    ZELBehaviorInvalidate(behavior);
  behavior->Release();
}

void CALLBACK MeterTick(HWND, UINT, UINT_PTR timer, DWORD) {
  ZELBehavior* behavior = TimerBehavior(timer);
  if (!behavior) return;
  if (ZELAudioMeterRecord* record = behavior->records.audioMeter) {
    // Without a hook the level is -1. The meter repaints only when the level differs from the last
    // one, so a steady level costs no painting.
    const auto level = Hooks().meterLevel;
    const LONG now = level ? level(behavior) : -1;
    if (now != record->lastLevel) {
      record->lastLevel = now;
      ZELBehaviorInvalidate(behavior);
    }
  }
  behavior->Release();
}

// Unlike the meter, the scope repaints on every tick while it has a scope, even without a hook to
// fetch samples.
void CALLBACK ScopeTick(HWND, UINT, UINT_PTR timer, DWORD) {
  ZELBehavior* behavior = TimerBehavior(timer);
  if (!behavior) return;
  ZELAudioScopeRecord* record = behavior->records.audioScope;
  if (record && record->scope.IsSet()) {
    if (const auto fetch = Hooks().fetchSamples) fetch(record->scope.get());
    ZELBehaviorInvalidate(behavior);
  }
  behavior->Release();
}

// The old contents are freed, not copied, so callers must fill the new block themselves. The array
// is passed by reference, which updates the scope's own field.
template <typename T>
void Reallocate(T*& array, size_t count) {
  HeapFreeExt(array);
  array = static_cast<T*>(HeapAllocExt(count * sizeof(T)));
}

}  // namespace

// Null clears all the hooks. The handlers test each hook before calling it.
void ZELSetBehaviorAudioHooks(const ZELBehaviorAudioHooks* hooks) {
  std::lock_guard<std::mutex> guard(g_hooksLock);
  g_hooks = hooks ? *hooks : ZELBehaviorAudioHooks{};
}

ZELBehaviorAudioHooks ZELGetBehaviorAudioHooks() {
  return Hooks();
}

// ---- Animated image ----

BOOL ZELMotionPlay(ZELBehavior* behavior) {
  // Plays are counted: after two plays, the first ZELMotionStopPlay leaves one request and the
  // animation runs on. A motion without a positive frame rate still counts the request but gets no
  // timer.
  ZELMotionHolder* holder = behavior ? behavior->records.motion : nullptr;
  if (!holder || !ZELIsValidMotion(holder->motion)) return FALSE;
  ++holder->motion->playRequests;
  if (holder->motion->framesPerSecond > 0) ZELMotionRestartTimer(holder);
  return TRUE;
}

void ZELMotionRestartTimer(ZELMotionHolder* holder) {
  if (!holder || !holder->behavior || !ZELIsValidMotion(holder->motion)) return;
  ZELMOTION* motion = holder->motion;
  // The old timer goes before the rate is checked, so a rate of zero or less leaves the motion
  // without a timer.
  KillTimerOf(&motion->timer);
  if (motion->framesPerSecond <= 0) return;
  // The fraction is cut off: 12 frames per second give a period of 83 milliseconds.
  motion->period = static_cast<LONG>(1000.0 / motion->framesPerSecond);
  motion->timer = ZELSetW32Timer(nullptr, 0, static_cast<UINT>(motion->period), MotionTick, IdData(holder->behavior));
}

BOOL ZELMotionStopPlay(ZELMotionHolder* holder) {
  if (!holder || !ZELIsValidMotion(holder->motion)) return FALSE;
  ZELMOTION* motion = holder->motion;
  // The count never drops below zero, and a stop with no request outstanding still goes on to end
  // the timer.
  if (motion->playRequests > 0) --motion->playRequests;
  if (motion->playRequests > 0) return TRUE;
  motion->autoPlay = 0;
  KillTimerOf(&motion->timer);
  // A negative stopToFrame leaves the motion on the frame it had reached.
  if (motion->stopToFrame >= 0) {
    motion->currentFrame = motion->stopToFrame;
    if (holder->behavior) ZELBehaviorInvalidate(holder->behavior);
  }
  return TRUE;
}

// ---- Audio meter ----

void ZELAudioMeterReadAttributes(IHTMLElement* element, ZELAudioMeterRecord* record) {
  if (!record || !record->behavior) return;
  ZELBehavior* behavior = record->behavior;
  ZELBehaviorResetCache(behavior);
  record->interval = ZELElementReadInt(element, u"Interval", 100);
  // A zero or negative interval falls back to the same 100 milliseconds as a missing one.
  if (record->interval <= 0) record->interval = 100;
  // Attributes can be read again, and the earlier timer would keep ticking with its id lost if it
  // were not ended first.
  KillTimerOf(&record->timer);
  record->timer = ZELSetW32Timer(nullptr, 0, static_cast<UINT>(record->interval), MeterTick, IdData(behavior));
}

void ZELAudioMeterTeardown(ZELAudioMeterRecord* record) {
  if (!record) return;
  KillTimerOf(&record->timer);
}

// ---- Audio scope ----

void ZELAudioScopeReadAttributes(IHTMLElement* element, ZELAudioScopeRecord* record) {
  if (!record || !record->behavior) return;
  ZELBehavior* behavior = record->behavior;
  ZELBehaviorResetCache(behavior);
  if (!ZELAudioScopeEnsure(record)) return;
  RECT rect{};
  ZELBehaviorGetElementRect(element, behavior, &rect);
  // Runs before the allocation, which takes its buffer sizes from the scope's fields.
  if (const auto read = Hooks().readScopeAttributes) read(behavior, element, &rect);
  ZELAudioScopeAllocate(record->scope.get());
}

BOOL ZELAudioScopeStart(ZELBehavior* behavior) {
  ZELAudioScopeRecord* record = behavior ? behavior->records.audioScope : nullptr;
  if (!record || !record->scope.IsSet()) return FALSE;
  Com<IHTMLElement> element;
  if (behavior->elementSite) behavior->elementSite->GetElement(element.Out());
  AudioScope* scope = record->scope.get();
  const auto read = Hooks().readScopeAttributes;
  // Held from reading the attributes until the timer is set. ZELAudioScopeAllocate takes the same
  // lock again inside, so it must allow nesting on one thread.
  LockRecord(&scope->lock);
  RECT rect{};
  ZELBehaviorGetElementRect(element.get(), behavior, &rect);
  // Without the hook nothing is prepared: no timer starts, the user count stays as it was and the
  // result is FALSE.
  const bool prepared = read && read(behavior, element.get(), &rect);
  if (prepared) {
    ZELAudioScopeAllocate(scope);
    // Ten-millisecond units, as the scope keeps its refresh.
    const UINT interval = scope->resetInterval ? scope->resetInterval * 10 : 100;
    KillTimerOf(&record->timer);
    record->timer = ZELSetW32Timer(nullptr, 0, interval, ScopeTick, IdData(behavior));
    // Each successful start needs its own ZELAudioScopeStop. After two starts, one stop leaves a
    // user and the timer keeps running.
    ++record->users;
  }
  UnlockRecord(&scope->lock);
  return prepared;
}

BOOL ZELAudioScopeStop(ZELBehavior* behavior) {
  ZELAudioScopeRecord* record = behavior ? behavior->records.audioScope : nullptr;
  if (!record) return FALSE;
  // The count and the timer belong to the record, so they are handled even when no scope is set.
  // Only the lock depends on it.
  AudioScope* scope = record->scope.IsSet() ? record->scope.get() : nullptr;
  if (scope) LockRecord(&scope->lock);
  if (record->users > 0) --record->users;
  if (record->users == 0) KillTimerOf(&record->timer);
  if (scope) UnlockRecord(&scope->lock);
  return TRUE;
}

// Rebuilds the buffers from the scope's current format and sizes, dropping their old contents. The
// lock keeps other holders from seeing buffers that are half replaced.
BOOL ZELAudioScopeAllocate(AudioScope* scope) {
  if (!scope) return FALSE;
  LockRecord(&scope->lock);
  const size_t bars = scope->barCount;
  const size_t channels = scope->channels;
  const size_t width = scope->analysisBytes;
  Reallocate(scope->barLevels, bars * channels);
  Reallocate(scope->currentLevels, bars);
  Reallocate(scope->capPositions, bars * channels);
  Reallocate(scope->sampleBlock, scope->blockBytes + 2);
  scope->sampleBlockSize = scope->blockBytes;
  // FFTRelease needs the object intact, so it comes before the memory is freed. The null stays if
  // too few samples remain for a new transform.
  if (scope->fft) {
    FFTRelease(scope->fft);
    HeapFreeExt(scope->fft);
    scope->fft = nullptr;
  }
  // With 16 bits and 2 channels a frame is 4 bytes, so 2048 analysis bytes make 512 samples. Fewer
  // than 8 bits or no channels give 0, which avoids a division by zero and means no transform.
  const size_t frameBytes = (scope->bitsPerSample / 8) * channels;
  const DWORD samples = frameBytes ? static_cast<DWORD>(width / frameBytes) : 0;
  if (samples >= 4) {
    scope->fft = static_cast<FFTObject*>(HeapAllocExt(sizeof(FFTObject)));
    if (scope->fft) FFTCreate(scope->fft, scope->sampleRate, samples);
  }
  Reallocate(scope->reader, 1);
  if (scope->reader) *scope->reader = PcmSampleReader{3, nullptr, 0, 0, 0, 0};
  for (float*& w : scope->weighting) Reallocate(w, width);
  // With analysisBytes at 1024 each block is (512 * 3 + 3) * 8 = 12312 bytes.
  for (BYTE*& p : scope->points) Reallocate(p, (width / 2 * 3 + 3) * 8);
  UnlockRecord(&scope->lock);
  AudioScopeReset(scope);
  return TRUE;
}

void ZELAudioScopeTeardown(ZELAudioScopeRecord* record) {
  if (!record) return;
  // The timer ends before the scope is dropped, and clearing the users discards starts that were
  // not yet stopped.
  KillTimerOf(&record->timer);
  record->users = 0;
  record->scope = LockedPtr<AudioScope>();
}

void ZELMotionHolderRelease(ZELMotionHolder* holder) {
  if (!holder) return;
  // The motion is handed over for a deferred release, and the holder's pointer is then cleared so
  // that it cannot reach the motion afterwards.
  if (ZELIsValidMotion(holder->motion)) ZELMotionReleaseDeferred(holder->motion);
  holder->motion = nullptr;
}
