#include "base/timers.h"

#include <platform/com.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <vector>

#include "base/helpers.h"
#include "base/listvalues.h"
#include "base/lockedlist.h"
#include "base/messages.h"

namespace {

std::atomic<HWND> g_mainWindow{nullptr};
std::atomic<DWORD> g_threadId{0};
std::atomic<HANDLE> g_threadHandle{nullptr};
// At most one wake-up message is on its way to the timer thread.
std::atomic<bool> g_wakePending{false};

// Lists made on first use and kept to the end of the process: timers may be released late.
LockedList* MakeList() {
  auto* holder = HeapNew<LLRef>();
  LLRefCreate(holder);
  return holder->list;
}

LockedList* TimerList() {
  static LockedList* list = MakeList();
  return list;
}

LockedList* BlinkList() {
  static LockedList* list = MakeList();
  return list;
}

LockedList* W32TimerList() {
  static LockedList* list = MakeList();
  return list;
}

constexpr DWORD kLeastPeriodMs = 10;
// The blink phase flips once more than 400 ms have passed since the last flip.
constexpr DWORD kBlinkPeriodMs = 400;
DWORD g_lastBlink = 0;  // guarded by the blink list's lock
int g_blinkPhase = 0;

void Wake() {
  const DWORD thread = g_threadId.load();
  if (thread == 0 || CMSG_ZELTIMERTHREADMSG == 0) return;
  if (g_wakePending.exchange(true)) return;
  if (!PostThreadMessageA(thread, CMSG_ZELTIMERTHREADMSG, 0, 0)) g_wakePending = false;
}

struct ListGuard {
  LockedList* list;
  explicit ListGuard(LockedList* l) : list(l) { LockedListLock(list); }
  ~ListGuard() { LockedListUnlock(list); }
};

unsigned __stdcall RunOnNewThread(void* argument) {
  auto* timer = static_cast<ZELTIMER*>(argument);
  if (timer->callback) timer->callback(timer);
  ZELTimerRelease(timer);
  return 0;
}

void Run(ZELTIMER* timer) {
  {
    ListGuard guard(TimerList());
    ++timer->runCount;
    timer->fired = 1;
    ++timer->references;
  }
  if (timer->flags & ZELTIMER_NEWTHREAD) {
    const UINT_PTR handle = _beginthreadex(nullptr, 0, RunOnNewThread, timer, 0, nullptr);
    if (handle) {
      CloseHandle(reinterpret_cast<HANDLE>(handle));
    } else {
      ZELTimerRelease(timer);
    }
  } else if (timer->flags & ZELTIMER_TIMERTHREAD) {
    if (timer->callback) timer->callback(timer);
    ZELTimerRelease(timer);
  } else {
    HWND target = timer->window ? timer->window : g_mainWindow.load();
    // A notification that cannot be delivered gives its reference back.
    if (!SendNotifyMessageA(target, CMSG_ZELTIMER, 0, reinterpret_cast<LPARAM>(timer))) ZELTimerRelease(timer);
  }
}

// Milliseconds until the next flip when objects blink; INFINITE otherwise.
DWORD BlinkStep() {
  LockedList* list = BlinkList();
  ListGuard guard(list);
  const DWORD since = TickCountSince(g_lastBlink);
  const LONG count = LockedListGetCount(list);
  if (since <= kBlinkPeriodMs) return count > 0 ? kBlinkPeriodMs + 1 - since : INFINITE;
  g_lastBlink = GetTickCount();
  g_blinkPhase ^= 1;
  for (LONG i = 0; i < count; ++i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(list, i, TRUE));
    if (item) PostBlink(reinterpret_cast<IUnknown*>(item->key), reinterpret_cast<HWND>(item->value1), g_blinkPhase);
  }
  return count > 0 ? kBlinkPeriodMs + 1 : INFINITE;
}

// Takes every message waiting for the timer thread; false once it has to end. A wake-up message
// asks for a scan.
bool TakeMessages(bool* scan) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (CMSG_ZELDESTROYTIMER != 0 && msg.message == CMSG_ZELDESTROYTIMER) {
      PostQuitMessage(0);
    } else if (CMSG_ZELTIMERTHREADMSG != 0 && msg.message == CMSG_ZELTIMERTHREADMSG && msg.hwnd == nullptr) {
      g_wakePending = false;
      *scan = true;
    }
  }
  return true;
}

// The thread sleeps until the next timer is due, or until a message comes: a timer armed or
// restarted meanwhile wakes it (Wake), and it scans again.
unsigned __stdcall TimerThread(void*) {
  OleInitialize(nullptr);
  MSG msg;
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  constexpr ULONGLONG kNever = ~0ull;
  ULONGLONG due = 0;  // tick of the next scan
  for (;;) {
    bool scan = false;
    try {
      if (!TakeMessages(&scan)) break;
      const ULONGLONG now = GetTickCount64();
      if (scan || now >= due) {
        const DWORD next = ZELTimerScan();
        due = next == INFINITE ? kNever : GetTickCount64() + next;
      }
    } catch (...) {
      ZELTraceText("!thZELTimerThread: Unexpected exception...");
    }
    const ULONGLONG now = GetTickCount64();
    const DWORD wait =
        due == kNever ? INFINITE : due > now ? static_cast<DWORD>(std::min<ULONGLONG>(due - now, 0x7FFFFFFF)) : 0;
    if (wait == 0) continue;
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT) == WAIT_FAILED) {
      ZELTraceText("thZELTimerThread: wait failed - LastError: %u", GetLastError());
      Sleep(std::min<DWORD>(wait, 10));
    }
  }
  OleUninitialize();
  return 0;
}

struct W32TimerRecord {
  void* data;
  UINT elapse;
  TIMERPROC callback;
};

void W32Key(HWND window, UINT_PTR id, char* key) {
  std::snprintf(key, 48, "ZELCC.W32TIMER.%08X.%08X", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)),
                static_cast<unsigned>(id));
}

// What a thread timer of ZELSetW32Timer runs. Only its own thread can kill a thread timer: a
// KillW32Timer on another thread (a splash's frames stopped from the window's thread) removes the
// record alone, and the timer ends here at its next tick instead of firing until its thread ends.
void CALLBACK W32ThreadTimer(HWND window, UINT message, UINT_PTR id, DWORD time) {
  TIMERPROC callback = nullptr;
  {
    char key[48];
    W32Key(nullptr, id, key);
    LockedList* list = W32TimerList();
    ListGuard guard(list);
    const LONG position = LockedListFindSortedText(key, list, FALSE, 0);
    if (position >= 0) {
      if (auto* record = reinterpret_cast<W32TimerRecord*>(LockedListGetItemValue(list, position)))
        callback = record->callback;
    }
  }
  if (!callback) {
    KillTimer(nullptr, id);
    return;
  }
  callback(window, message, id, time);
}

}  // namespace

void SetZELMainWindow(HWND window) {
  g_mainWindow = window;
}

HWND GetZELMainWindow() {
  return g_mainWindow.load();
}

BOOL ZELIsValidTimer(const ZELTIMER* timer) {
  return timer && IsValidTaggedRecord(timer, ZELTIMER_TAG) ? TRUE : FALSE;
}

ZELTIMER* ZELSetTimer(HWND window, ZELTIMER* existing, DWORD interval, ZELTimerCallback callback,
                      ZELTimerCallback destroyCallback, void* userData, LONG flags) {
  LockedList* list = TimerList();
  ZELTIMER* timer = nullptr;
  {
    ListGuard guard(list);
    if (existing && ZELIsValidTimer(existing) && LockedListFindSorted(list, existing, 0, FALSE, nullptr) >= 0) {
      timer = existing;
      if (!timer->listed) {
        timer->listed = 1;
        ++timer->references;
      }
      if (timer->destroyCallback) {
        ZELTimerCallback previous = timer->destroyCallback;
        timer->destroyCallback = nullptr;
        previous(timer);
      }
    } else {
      timer = static_cast<ZELTIMER*>(HeapAllocExt(sizeof(ZELTIMER)));
      TaggedHeaderInit(timer, ZELTIMER_TAG);
      timer->references = 1;
      timer->listed = 1;
    }
    timer->window = window;
    timer->interval = interval;
    timer->callback = callback;
    timer->destroyCallback = destroyCallback;
    timer->flags = flags;
    timer->ownerThread = GetCurrentThreadId();
    timer->userData = userData;
    timer->active = 1;
    timer->fired = 0;
    timer->runNow = flags < 0 ? 1 : 0;
    ++timer->armings;
    // A re-armed record replaces its own item; the stamp restarts either way.
    LockedListInsertSorted(timer, list, 0, reinterpret_cast<ULONG_PTR>(userData), 0, FALSE, LLF_VALUEITEM, nullptr);
    Wake();
  }
  return timer;
}

void ZELTimerFree(ZELTIMER* timer) {
  LockedList* list = TimerList();
  ListGuard guard(list);
  if (!ZELIsValidTimer(timer)) return;
  const LONG position = LockedListFindSorted(list, timer, 0, FALSE, nullptr);
  if (position >= 0) LockedListRemoveAt(position, list);
  if (timer->destroyCallback) {
    ZELTimerCallback destroy = timer->destroyCallback;
    timer->destroyCallback = nullptr;
    destroy(timer);
  }
  timer->header.tag[0] = '\0';
  HeapFreeExt(timer);
}

void ZELTimerRelease(ZELTIMER* timer) {
  ListGuard guard(TimerList());
  if (!ZELIsValidTimer(timer)) return;
  if (timer->references > 0 && --timer->references == 0) ZELTimerFree(timer);
}

BOOL ZELKillTimer(ZELTIMER** handle) {
  LockedList* list = TimerList();
  ListGuard guard(list);
  ZELTIMER* timer = handle ? *handle : nullptr;
  if (!ZELIsValidTimer(timer)) {
    ZELTraceText("ZELKillTimer: [FAILED] Id: %08X", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(timer)));
    return FALSE;
  }
  const LONG position = LockedListFindSorted(list, timer, 0, FALSE, nullptr);
  if (position >= 0) LockedListRemoveAt(position, list);
  timer->active = 0;
  *handle = nullptr;
  // Only the list's own reference goes: runs in flight keep theirs.
  if (timer->listed) {
    timer->listed = 0;
    ZELTimerRelease(timer);
  }
  return TRUE;
}

ZELTIMER* ZELTimerLookup(ZELTIMER* timer, DWORD interval) {
  LockedList* list = TimerList();
  ListGuard guard(list);
  const LONG position = LockedListFindSorted(list, timer, 0, FALSE, nullptr);
  if (position < 0 || !ZELIsValidTimer(timer)) return nullptr;
  auto* item = static_cast<LLITEM*>(LockedListGetItem(list, position, TRUE));
  if (item) item->tick = GetTickCount();
  if (!timer->listed) {
    timer->listed = 1;
    ++timer->references;
  }
  timer->interval = interval;
  timer->active = 1;
  timer->fired = 0;
  ++timer->armings;
  // The new interval may end sooner than the timer thread's sleep.
  Wake();
  return timer;
}

BOOL ZELTimerRunFromMessage(LPARAM record) {
  auto* timer = reinterpret_cast<ZELTIMER*>(record);
  BOOL ran = FALSE;
  ZELTimerCallback callback = nullptr;
  {
    ListGuard guard(TimerList());
    if (!ZELIsValidTimer(timer)) return FALSE;
    if (timer->fired) callback = timer->callback;
  }
  if (callback) {
    callback(timer);
    ran = TRUE;
  }
  ZELTimerRelease(timer);
  return ran;
}

DWORD ZELTimerScan() {
  if (CMSG_ZELTIMER == 0) return INFINITE;
  LockedList* list = TimerList();
  DWORD next = INFINITE;
  // The timers due are taken in one pass under the lock and run after it: a run (a one-shot
  // leaving the list, a callback killing or arming timers) or another thread changes the list
  // meanwhile, and a walk by position through a changing list steps over timers.
  struct Due {
    ZELTIMER* timer;
    LONG armings;
  };
  std::vector<Due> due;
  {
    ListGuard guard(list);
    const LONG count = LockedListGetCount(list);
    for (LONG index = 0; index < count; ++index) {
      auto* item = static_cast<LLITEM*>(LockedListGetItem(list, index, TRUE));
      if (!item) break;
      auto* candidate = reinterpret_cast<ZELTIMER*>(item->key);
      // A listed record is live: every free takes it out of the list under this lock first, so
      // the tag tells enough here (asking the heap for every timer on every scan costs more than
      // the scan itself once thousands of timers are listed).
      if (!CheckTag(ZELTIMER_TAG, candidate)) continue;
      const DWORD since = TickCountSince(item->tick);
      if (since < candidate->interval && !candidate->runNow) {
        if (candidate->active) next = std::min(next, candidate->interval - since);
        continue;
      }
      item->tick = GetTickCount();
      candidate->runNow = 0;
      if (!candidate->active) continue;
      // Its next run (a one-shot ends with this one; one armed again meanwhile wakes the thread).
      // No timer runs more often than every 10 ms.
      if (!(candidate->flags & ZELTIMER_ONESHOT)) next = std::min(next, std::max(candidate->interval, kLeastPeriodMs));
      // Holds the record until it has run without the lock.
      ++candidate->references;
      due.push_back({candidate, candidate->armings});
    }
  }
  for (const Due& found : due) {
    ZELTIMER* timer = found.timer;
    bool run;
    {
      // Killed or armed again since it was found due (by a run before it, or by another thread):
      // it does not run now.
      ListGuard guard(list);
      run = timer->active && timer->armings == found.armings;
    }
    if (run) Run(timer);
    {
      ListGuard guard(list);
      // A one-shot ends with its run, unless its run (or another thread) armed it again.
      if (run && ZELIsValidTimer(timer) && (timer->flags & ZELTIMER_ONESHOT) && timer->active &&
          timer->armings == found.armings) {
        timer->active = 0;
        if (timer->listed) {
          timer->listed = 0;
          ZELTimerRelease(timer);  // the list's own reference
        }
      }
    }
    ZELTimerRelease(timer);
  }
  return std::min(next, BlinkStep());
}

DWORD StartTimerThread() {
  unsigned id = 0;
  const UINT_PTR handle = _beginthreadex(nullptr, 0, TimerThread, nullptr, 0, &id);
  if (!handle) return 0;
  HANDLE previous = g_threadHandle.exchange(reinterpret_cast<HANDLE>(handle));
  if (previous) CloseHandle(previous);
  g_threadId = id;
  // A timer armed before the id was known woke nobody: the thread looks again.
  Wake();
  return id;
}

DWORD GetZELTimerThreadId() {
  return g_threadId.load();
}

BOOL StopTimerThread(DWORD milliseconds) {
  const DWORD thread = g_threadId.exchange(0);
  if (thread == 0 || CMSG_ZELDESTROYTIMER == 0) return FALSE;
  PostThreadMessageA(thread, CMSG_ZELDESTROYTIMER, 0, 0);
  HANDLE handle = g_threadHandle.exchange(nullptr);
  if (!handle) return TRUE;
  const DWORD result = WaitForSingleObject(handle, milliseconds);
  CloseHandle(handle);
  g_wakePending = false;
  return result == WAIT_OBJECT_0 ? TRUE : FALSE;
}

BOOL ZELBlinkAdd(IUnknown* object, HWND window) {
  if (!object) return FALSE;
  LockedList* list = BlinkList();
  ListGuard guard(list);
  if (LockedListFind(list, object, 0, FALSE) >= 0) return TRUE;
  object->AddRef();
  // The timer thread sleeps while nothing blinks.
  Wake();
  return LockedListInsert(0, list, object, LL_APPEND, reinterpret_cast<ULONG_PTR>(window), 0, LLF_VALUEITEM, nullptr)
             ? TRUE
             : FALSE;
}

BOOL ZELBlinkRemove(IUnknown* object) {
  LockedList* list = BlinkList();
  ListGuard guard(list);
  const LONG position = LockedListFind(list, object, 0, FALSE);
  if (position < 0) return FALSE;
  LockedListRemoveAt(position, list);
  object->Release();
  return TRUE;
}

BOOL PostBlink(IUnknown* object, HWND window, int phase) {
  if (!object) return FALSE;
  object->AddRef();
  if (!PostMessageA(window, CMSG_ZELBLINK, static_cast<WPARAM>(phase), reinterpret_cast<LPARAM>(object))) {
    object->Release();
    return FALSE;
  }
  return TRUE;
}

UINT_PTR ZELSetW32Timer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback, void* data) {
  const UINT_PTR result = SetTimer(window, id, elapse, !window && callback ? W32ThreadTimer : callback);
  if (result == 0) return 0;
  char key[48];
  W32Key(window, window ? id : result, key);
  LockedList* list = W32TimerList();
  ListGuard guard(list);
  const LONG position = LockedListFindSortedText(key, list, FALSE, 0);
  W32TimerRecord* record = nullptr;
  if (position >= 0) {
    record = reinterpret_cast<W32TimerRecord*>(LockedListGetItemValue(list, position));
  }
  if (!record) {
    record = static_cast<W32TimerRecord*>(HeapAllocExt(sizeof(W32TimerRecord)));
    LockedListInsertSortedText(key, LLF_VALUE1_HEAP, list, reinterpret_cast<ULONG_PTR>(record), 0, FALSE);
  }
  *record = {data, elapse, callback};
  return result;
}

BOOL KillW32Timer(UINT_PTR id, HWND window) {
  if (id == 0) return FALSE;
  char key[48];
  W32Key(window, id, key);
  LockedListRemoveSortedText(W32TimerList(), key);
  return KillTimer(window, id);
}

void* GetW32Timer(HWND window, UINT_PTR id) {
  char key[48];
  W32Key(window, id, key);
  LockedList* list = W32TimerList();
  ListGuard guard(list);
  const LONG position = LockedListFindSortedText(key, list, FALSE, 0);
  if (position < 0) return nullptr;
  auto* record = reinterpret_cast<W32TimerRecord*>(LockedListGetItemValue(list, position));
  return record ? record->data : nullptr;
}
