#include "base/msgloop.h"

#include <platform/clock.h>
#include <platform/com.h>
#include <platform/sync.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <vector>

#include "base/appstate.h"
#include "base/heap.h"
#include "base/hosthooks.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/strings.h"
#include "base/threadpark.h"

namespace {

// What a round of WaitRounds gives when its watch woke it.
constexpr DWORD kWatchWoken = WAIT_IO_COMPLETION;

// A wait of WaitRounds blocks on its handle and on an event of its own, which is set when the
// handle variable it watches is emptied with CloseHandleExt or the application starts stopping:
// nothing wakes it otherwise, so an idle waiting thread costs nothing.
struct WatchedVariable {
  HANDLE* variable;
  HANDLE wake;
};

std::mutex& WatchLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Leaked on purpose: threads may close handles while the process exits.
std::vector<WatchedVariable>& Watches() {
  static auto* watches = new std::vector<WatchedVariable>;
  return *watches;
}

// The wake events of a thread, one per nesting level of its waits (a message handled during a
// wait may wait again), made on first use and kept for the thread's life.
struct WakeEvents {
  std::vector<HANDLE> spare;
  ~WakeEvents() {
    for (HANDLE event : spare) CloseHandle(event);
  }
};
thread_local WakeEvents t_wakeEvents;

class Watch {
 public:
  explicit Watch(HANDLE* variable) {
    if (!t_wakeEvents.spare.empty()) {
      wake_ = t_wakeEvents.spare.back();
      t_wakeEvents.spare.pop_back();
      ResetEvent(wake_);
    } else {
      wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    if (!wake_) return;
    std::lock_guard<std::mutex> guard(WatchLock());
    Watches().push_back({variable, wake_});
  }
  ~Watch() {
    if (!wake_) return;
    {
      std::lock_guard<std::mutex> guard(WatchLock());
      auto& watches = Watches();
      watches.erase(std::find_if(watches.begin(), watches.end(),
                                 [this](const WatchedVariable& watch) { return watch.wake == wake_; }));
    }
    t_wakeEvents.spare.push_back(wake_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  HANDLE wake() const { return wake_; }

 private:
  HANDLE wake_ = nullptr;
};

void Dispatch(HWND window, MSG* message) {
  // A suspended thread waits here, between two messages, until it is resumed.
  ZELThreadParkPoint();
  if (ZELPreTranslateMessage(window, message)) return;
  TranslateMessage(message);
  DispatchMessageA(message);
}

// The variable lives anywhere (a stack frame, a record), so only its address and value are looked at.
// Another thread may close the handle meanwhile (CloseHandleExt), so the value is read atomically.
HANDLE ReadHandleVariable(HANDLE* handle) {
  return handle != nullptr ? __atomic_load_n(handle, __ATOMIC_ACQUIRE) : nullptr;
}

bool IsUsable(HANDLE value) {
  return value != nullptr && value != INVALID_HANDLE_VALUE;
}

bool IsUsableHandleVariable(HANDLE* handle) {
  return IsUsable(ReadHandleVariable(handle));
}

HWND FirstListWindow(LockedList* list, HWND current) {
  LockedListLock(list);
  if (LockedListGetCount(list) > 0) current = reinterpret_cast<HWND>(LockedListGetItemValue(list, 0));
  LockedListUnlock(list);
  return current;
}

bool Stopping(DWORD flags) {
  return !(flags & ZELWAIT_WHILESTOPPING) && ZELGetApplicationState() >= 2;
}

// The rounds of WaitPumping after its first test; `keepError` leaves the wait's own last error.
// Each round blocks until the handle, a message (ZELWAIT_ALLINPUT, or any with ZELWAIT_COM), the
// watch's wake or the time-out.
DWORD WaitRounds(HANDLE* handle, DWORD timeout, HWND window, DWORD flags, bool keepError) {
  const TimeLimit limit(timeout);
  const Watch watch(handle);
  bool timedOut = false, failed = false;
  for (HANDLE current = ReadHandleVariable(handle); IsUsable(current); current = ReadHandleVariable(handle)) {
    if (Stopping(flags)) break;
    HANDLE handles[2] = {current, watch.wake()};
    const DWORD count = handles[1] ? 2 : 1;
    const DWORD left = limit.LeftMilliseconds();
    DWORD result;
    try {
      if (flags & ZELWAIT_COM) {
        DWORD index = 0;
        const HRESULT hr = CoWaitForMultipleHandles(0, left, count, handles, &index);
        result = hr == S_OK ? WAIT_OBJECT_0 + index : WAIT_TIMEOUT;
        // Messages are handled inside the COM wait: only the handles' results come out of it.
        if (result == WAIT_OBJECT_0 + 1) result = kWatchWoken;
      } else {
        result = MsgWaitForMultipleObjectsEx(count, handles, left, (flags & ZELWAIT_ALLINPUT) ? QS_ALLINPUT : 0, 0);
        if (count == 2 && result == WAIT_OBJECT_0 + 1) {
          result = kWatchWoken;
        } else if (result == WAIT_OBJECT_0 + count) {
          result = WAIT_OBJECT_0 + 1;
        }
      }
    } catch (...) {
      result = WAIT_ABANDONED;
    }
    if (Stopping(flags)) break;
    if (result == WAIT_OBJECT_0) return 1;
    // The watch's wake: the loop reads the variable again.
    if (result == kWatchWoken) continue;
    if (result == WAIT_OBJECT_0 + 1 || result == WAIT_TIMEOUT) {
      if (result == WAIT_OBJECT_0 + 1 && !PumpPendingMessages(window)) break;
      if (timeout == INFINITE) continue;
      if (limit.Passed()) {
        timedOut = true;
        break;
      }
      continue;
    }
    if (result == WAIT_ABANDONED) break;
    SetLastError(result);
    failed = true;
    break;
  }
  if (timedOut) {
    SetLastError(WAIT_TIMEOUT);
  } else if (!failed && !keepError) {
    SetLastError(WAIT_ABANDONED);
  }
  return 0;
}

}  // namespace

BOOL GetMessageExt(BOOL result) {
  if (result == -1) {
    ZELTrace("GetMessageExt: returned -1 - Error Code: %d (Is Window Handle %08X Valid: %s)",
             static_cast<int>(GetLastError()), 0u, IsWindow(nullptr) ? "YES" : "NO");
  }
  return result;
}

BOOL ZELRunMessageLoop(HWND window, LockedList* windowList) {
  // A window destroyed before its loop began (a session ended during start-up) posts no quit.
  if (!windowList && window && !IsWindow(window)) return TRUE;
  if (!windowList && window) SetPropA(window, "POSTQUITONDESTROY", reinterpret_cast<HANDLE>(1));
  HWND target = window;
  bool emptySeen = false;
  MSG message{};
  for (;;) {
    const BOOL got = GetMessageExt(GetMessageA(&message, nullptr, 0, 0));
    if (got == 0) break;
    if (windowList) target = FirstListWindow(windowList, target);
    Dispatch(target, &message);
    if (windowList && !emptySeen && LockedListGetCount(windowList) == 0) {
      emptySeen = true;
      PostQuitMessage(0);
    }
  }
  PostQuitMessage(static_cast<int>(message.wParam));
  return TRUE;
}

BOOL RunMessageLoop(HWND window) {
  MSG message{};
  for (;;) {
    const BOOL got = GetMessageExt(GetMessageA(&message, nullptr, 0, 0));
    if (got == 0) break;
    Dispatch(window, &message);
    if (!IsWindow(window)) return TRUE;
  }
  PostQuitMessage(static_cast<int>(message.wParam));
  return TRUE;
}

BOOL PumpPendingMessages(HWND window) {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return FALSE;
    }
    Dispatch(window, &message);
  }
  return TRUE;
}

namespace {

BOOL PeekKeepingQuit(MSG* message, HWND window, UINT first, UINT last, UINT remove, BOOL* quit) {
  const BOOL got = PeekMessageA(message, window, first, last, remove);
  if (got && (remove & PM_REMOVE) && message->message == WM_QUIT) {
    if (quit) *quit = TRUE;
    PostQuitMessage(static_cast<int>(message->wParam));
    return FALSE;
  }
  return got;
}

}  // namespace

BOOL PeekMessageKeepQuit(MSG* message, UINT first, UINT last, UINT remove, BOOL* quit) {
  return PeekKeepingQuit(message, nullptr, first, last, remove, quit);
}

BOOL PeekWindowMessageKeepQuit(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
  return PeekKeepingQuit(message, window, first, last, remove, nullptr);
}

DWORD WaitPumping(HANDLE* handle, DWORD timeout, HWND window, DWORD flags) {
  const HANDLE first = ReadHandleVariable(handle);
  if (IsUsable(first) && WaitForSingleObject(first, 0) == WAIT_OBJECT_0) return 1;
  return WaitRounds(handle, timeout, window, flags, false);
}

DWORD WaitForSingleObjectExt(HANDLE* handle, DWORD timeout, HWND window, DWORD flags) {
  if (!IsUsableHandleVariable(handle)) {
    SetLastError(WAIT_ABANDONED);
    return 0;
  }
  if (WaitForSingleObject(ReadHandleVariable(handle), 0) == WAIT_OBJECT_0) return 1;
  return WaitRounds(handle, timeout, window, flags, true);
}

BOOL PostThrottledUserMessage(int column, DWORD* stamp, HWND window, int row, const char* format, ...) {
  if (!window || !IsWindow(window)) return FALSE;
  if (stamp) {
    if (TickCountSince(*stamp) < 100) return FALSE;
    *stamp = GetTickCount();
  }
  va_list args;
  va_start(args, format);
  char* text = StrFormatVAlloc(args, 0, format);
  va_end(args);
  const WPARAM wParam = static_cast<WPARAM>((static_cast<DWORD>(column) << 16) ^ static_cast<WORD>(row));
  if (!PostMessageA(window, WM_USER, wParam, reinterpret_cast<LPARAM>(text))) {
    HeapFreeExt(text);
    return FALSE;
  }
  return TRUE;
}

void WakeHandleVariableWaiters(HANDLE* variable) {
  std::lock_guard<std::mutex> guard(WatchLock());
  for (const WatchedVariable& watch : Watches())
    if (!variable || watch.variable == variable) SetEvent(watch.wake);
}

BOOL PostDestroyTimerMessage(DWORD threadId) {
  PostThreadMessageA(threadId, CMSG_ZELDESTROYTIMER, 0, 0);
  return TRUE;
}
