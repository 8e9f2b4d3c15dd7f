// The sound objects' end-event hook.
#include "call/sound/events.h"

#include <atomic>

namespace {
std::atomic<SoundEventHook> g_hook{nullptr};
}  // namespace

void SoundSetEventHook(SoundEventHook hook) {
  g_hook = hook;
}

void SoundRaiseEvent(HWND window, const char* event, DWORD handleKind, const void* object) {
  if (SoundEventHook hook = g_hook.load()) hook(window, event, handleKind, object);
}
