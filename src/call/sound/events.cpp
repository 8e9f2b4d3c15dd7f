// The sound objects' end-event hook.
#include "call/sound/events.h"

#include <platform/sync.h>

#include <atomic>

#include "base/msgloop.h"

namespace {
std::atomic<SoundEventHook> g_hook{nullptr};
}  // namespace

void SoundSetEventHook(SoundEventHook hook) {
  g_hook = hook;
}

void SoundRaiseEvent(HWND window, const char* event, DWORD handleKind, const void* object) {
  if (SoundEventHook hook = g_hook.load()) hook(window, event, handleKind, object);
}

bool SoundThreadStart(LPTHREAD_START_ROUTINE procedure, void* envelope, HANDLE* thread, HWND window,
                      SoundStartLook* look, const std::function<bool()>& started,
                      const std::function<bool()>& waitForEnd) {
  HANDLE created = CreateThread(nullptr, 0, procedure, envelope, CREATE_SUSPENDED, nullptr);
  if (!created) return false;
  // The thread closes its own handle when it ends: the waits here use a copy.
  HANDLE wait = nullptr;
  DuplicateHandle(GetCurrentProcess(), created, GetCurrentProcess(), &wait, 0, FALSE, DUPLICATE_SAME_ACCESS);
  *thread = created;
  look->Begin();
  ResumeThread(created);
  // The look is a wait that handles the window's messages: a thread that ends without having
  // started delivers its end event to this (the page's) thread at once, and waits for it to be taken.
  while (!started() && WaitForSingleObject(wait, 0) != WAIT_OBJECT_0)
    WaitForSingleObjectExt(&wait, 10, window, ZELWAIT_ALLINPUT);
  look->End();
  if (waitForEnd()) WaitForSingleObjectExt(&wait, INFINITE, window, ZELWAIT_ALLINPUT);
  if (wait && wait != INVALID_HANDLE_VALUE) CloseHandle(wait);
  return true;
}
