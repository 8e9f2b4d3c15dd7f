// The handle table and the waits on kernel objects.
#include <platform/clock.h>
#include <platform/kernel_object.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <unordered_map>

#include "internal.h"

namespace platform {

namespace {

// Maps handle values to shared kernel objects and lets threads sleep until such objects are
// signalled. The public wait calls turn handles into object references, then loop in WaitObjects:
// look at the objects under WaitLock(), add a Waiter to their lists, sleep on its futex word and
// look again. Signalling code bumps that word through WakeWaiter, WakeWaiters or PendingWakes with
// the same lock held, so no signal falls between a look and a sleep. The table has its own lock,
// and closing an object's last handle calls OnLastHandleClosed.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<UINT_PTR, std::shared_ptr<KernelObject>> entries;
  UINT_PTR next = 0x100;  // multiples of 4, never reused
};

// Leaked on purpose: threads may close handles while the process exits.
HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

// Neither pseudo handle is a multiple of 4, so no value given out by HandleInsert can equal one.
constexpr UINT_PTR kCurrentProcess = static_cast<UINT_PTR>(-1);
constexpr UINT_PTR kCurrentThread = static_cast<UINT_PTR>(-2);

}  // namespace

// With this base answer an object never satisfies a wait.
bool KernelObject::IsSignalled(DWORD) const {
  return false;
}
// The result tells WaitObjects whether the object had been abandoned, not whether it was taken.
bool KernelObject::Acquire(DWORD) {
  return false;
}

// One lock serves all objects, so a wait on several can look at and acquire them as a single step.
// It guards their waiter lists too, and is leaked so that it outlives static destruction.
std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

namespace {

// Waking one thread is enough, since a Waiter belongs to a single WaitObjects call. Only the
// word's address is used here, its value is not read.
void FutexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// With WaitLock() held: the waiter will see that it was woken; true when it sleeps on its word
// and needs a futex wake. Pairs with Block: either the waiter's futex wait sees the new word, or
// this sees it sleeping.
bool MarkWoken(Waiter* waiter) {
  // The bump must come before the read of `sleeping`, as Block stores `sleeping` before it reads
  // the word. With a weaker order both sides could see old values, and the waiter would sleep with
  // nobody to wake it.
  waiter->word.fetch_add(1, std::memory_order_seq_cst);
  return waiter->sleeping.load(std::memory_order_seq_cst);
}

// Sleeps until the waiter's word moves from `seen` or `nanoseconds` pass (-1: no limit), WaitLock()
// not held. May return early (a spurious wake): callers look again.
void Block(Waiter& waiter, uint32_t seen, long long nanoseconds) {
  waiter.sleeping.store(true, std::memory_order_seq_cst);
  if (waiter.word.load(std::memory_order_seq_cst) == seen) {
    timespec timeout{};
    if (nanoseconds >= 0) {
      // The futex takes a relative time: 5,000,000 ns becomes 0 s and 5,000,000 ns.
      timeout.tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
      timeout.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    }
    // The kernel compares the word with `seen` once more before sleeping. The result is not
    // needed: a changed word, an interruption and a time-out all lead the caller to look again.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&waiter.word), FUTEX_WAIT_PRIVATE, seen,
            nanoseconds >= 0 ? &timeout : nullptr, nullptr, 0);
  }
  waiter.sleeping.store(false, std::memory_order_relaxed);
}

}  // namespace

void WakeWaiter(Waiter* waiter) {
  if (MarkWoken(waiter)) FutexWake(&waiter->word);
}

// Every waiter is woken, even if the object can satisfy just one; the others find it taken and
// block again.
void WakeWaiters(KernelObject& object) {
  for (Waiter* waiter : object.waiters) WakeWaiter(waiter);
}

// Marks the waiters now but keeps their futex calls for Send, so the caller can make them after
// releasing WaitLock(). Once the inline array is full, further wakes go out at once.
void PendingWakes::Add(KernelObject& object) {
  for (Waiter* waiter : object.waiters) {
    if (!MarkWoken(waiter)) continue;
    if (count_ < kInline) {
      words_[count_++] = &waiter->word;
    } else {
      FutexWake(&waiter->word);
    }
  }
}

void PendingWakes::Send() {
  for (int i = 0; i < count_; ++i) FutexWake(words_[i]);
  count_ = 0;
}

// The count goes up under the table lock, the same lock CloseHandle holds to lower it. Several
// handles may name one object, each adding one.
HANDLE HandleInsert(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const UINT_PTR value = table.next;
  table.next += 4;
  ++object->handleCount;
  table.entries.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// The returned reference keeps the object alive even if another thread closes the handle
// meanwhile. The current-process pseudo handle is not in the table, so it fails as invalid.
std::shared_ptr<KernelObject> HandleLookup(HANDLE handle) {
  const UINT_PTR value = reinterpret_cast<UINT_PTR>(handle);
  if (value == kCurrentThread) return CurrentThreadObject();
  HandleTable& table = Table();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.entries.find(value);
    if (it != table.entries.end()) return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

namespace {

DWORD WaitObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD milliseconds,
                  bool alertable) {
  const DWORD threadId = GetCurrentThreadId();
  const DWORD count = static_cast<DWORD>(objects.size());
  ClockSource* clock = CurrentClockSource();
  const bool realClock = ClockSourceIsReal();
  // Not used for INFINITE. The steady clock keeps changes of the system time from stretching or
  // cutting the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  bool sleptOnClock = false;
  // Lives on this stack while the objects' lists point to it, so each return after registration
  // must go through `finish`.
  Waiter waiter;
  bool registered = false;
  // Objects that another process can change are looked at again every few milliseconds.
  const bool poll = std::any_of(objects.begin(), objects.end(),
                                [](const std::shared_ptr<KernelObject>& o) { return o->NeedsPolling(); });
  constexpr auto kPollInterval = std::chrono::milliseconds(5);

  std::unique_lock<std::mutex> lock(WaitLock());
  // Must run with WaitLock() held. Removing by value also clears an object that was passed twice
  // and so lists the waiter twice.
  auto finish = [&] {
    for (const auto& object : objects) object->AfterWait(threadId);
    if (!registered) return;
    for (const auto& object : objects) {
      auto& list = object->waiters;
      list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
    }
    if (alertable) SetAlertableWaiter(nullptr);
    registered = false;
  };

  for (;;) {
    // Queued APCs come before signalled objects. The lock is released first, so an APC may itself
    // wait or signal.
    if (alertable && CurrentThreadHasApcs()) {
      finish();
      lock.unlock();
      RunCurrentThreadApcs();
      return WAIT_IO_COMPLETION;
    }
    if (!waitAll) {
      // The lowest signalled index wins and only that object is acquired: if just the third is
      // signalled, the result is WAIT_OBJECT_0 + 2.
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignalled(threadId)) {
          const bool abandoned = objects[i]->Acquire(threadId);
          finish();
          return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
    } else {
      // Nothing is acquired until all are signalled, so a waiter never holds some objects while
      // waiting for the rest.
      const bool all = std::all_of(objects.begin(), objects.end(),
                                   [&](const std::shared_ptr<KernelObject>& o) { return o->IsSignalled(threadId); });
      if (all) {
        DWORD abandonedIndex = count;
        for (DWORD i = 0; i < count; ++i) {
          // Acquire stands first in the condition so that it runs for every object, even after an
          // abandoned one was found; `count` means none was.
          if (objects[i]->Acquire(threadId) && abandonedIndex == count) abandonedIndex = i;
        }
        finish();
        return abandonedIndex == count ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandonedIndex;
      }
    }
    // Zero comes from the caller or from the time-out handling below; either way the look just
    // made was the last.
    if (milliseconds == 0) {
      finish();
      return WAIT_TIMEOUT;
    }
    // Give back what a look may have reserved (a named mutex's file lock) while we block.
    for (const auto& object : objects) object->AfterWait(threadId);
    // Registering under the same lock as the failed look leaves no gap for a signal to be missed.
    if (!registered) {
      for (const auto& object : objects) object->waiters.push_back(&waiter);
      if (alertable) SetAlertableWaiter(&waiter);
      registered = true;
    }
    if (milliseconds == INFINITE || realClock) {
      // Read before unlocking: a signal that arrives afterwards changes the word, and Block then
      // returns without sleeping.
      const uint32_t seen = waiter.word.load(std::memory_order_relaxed);
      long long limit = -1;
      if (milliseconds != INFINITE || poll) {
        const auto now = std::chrono::steady_clock::now();
        auto until = milliseconds == INFINITE ? now + kPollInterval : deadline;
        if (poll) until = std::min(until, now + kPollInterval);
        // Clamped at 0 because Block takes a negative limit as no limit. A polled wait of 12 ms
        // sleeps about 5, 5 and 2 ms.
        limit = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count());
      }
      lock.unlock();
      Block(waiter, seen, limit);
      lock.lock();
      if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) {
        // One last look: a signal may have come with the time-out.
        milliseconds = 0;
      }
    } else if (!sleptOnClock) {
      // A test clock: let the time-out pass on that clock, then look once more.
      lock.unlock();
      // Widened before multiplying, since 32 bits would overflow from 4295 ms on.
      clock->SleepNanoseconds(static_cast<ULONGLONG>(milliseconds) * 1000000ull);
      lock.lock();
      sleptOnClock = true;
    } else {
      milliseconds = 0;
    }
  }
}

}  // namespace

// Takes objects already looked up; unlike the handle functions it does not check for null or
// unwaitable ones.
DWORD WaitKernelObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD milliseconds,
                        bool alertable) {
  return WaitObjects(objects, waitAll, milliseconds, alertable);
}

}  // namespace platform

using platform::HandleLookup;
using platform::KernelObject;

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = HandleLookup(handles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Compares objects, not handles, so two handles on one object also count as a duplicate.
    // Waiting for any one allows duplicates.
    if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  return platform::WaitObjects(objects, waitAll != FALSE, milliseconds, alertable != FALSE);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(count, handles, waitAll, milliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, alertable);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, FALSE);
}

BOOL CloseHandle(HANDLE handle) {
  const UINT_PTR value = reinterpret_cast<UINT_PTR>(handle);
  if (value == platform::kCurrentProcess || value == platform::kCurrentThread) return TRUE;
  std::shared_ptr<KernelObject> object;
  {
    auto& table = platform::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.entries.find(value);
    if (it == table.entries.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Moved out first, so that erasing the entry cannot run the object's destructor under the
    // table lock.
    object = std::move(it->second);
    table.entries.erase(it);
    // While other handles remain, dropping the reference here skips the last-handle call below.
    if (--object->handleCount > 0) object.reset();
  }
  // Called without the table lock, so the object may use handles itself. A wait in progress still
  // keeps it alive.
  if (object) object->OnLastHandleClosed();
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, HANDLE* targetHandle, DWORD, BOOL,
                     DWORD options) {
  const UINT_PTR self = platform::kCurrentProcess;
  // There are no handles on other processes: both sides must be this process.
  if (reinterpret_cast<UINT_PTR>(sourceProcess) != self || reinterpret_cast<UINT_PTR>(targetProcess) != self) {
    platform::LogUnsupported("DuplicateHandle", "another process");
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!targetHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (reinterpret_cast<UINT_PTR>(sourceHandle) == self) {
    platform::LogUnsupported("DuplicateHandle", "a process handle");
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The current-thread pseudo handle resolves to the thread's object, so duplicating it yields a
  // real table handle.
  auto object = HandleLookup(sourceHandle);
  if (!object) return FALSE;
  *targetHandle = platform::HandleInsert(std::move(object));
  // Closing after the insert keeps the count above zero: it goes from 1 to 2 and back, and
  // OnLastHandleClosed is not called.
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(sourceHandle);
  return TRUE;
}

BOOL GetHandleInformation(HANDLE handle, DWORD* flags) {
  if (!HandleLookup(handle)) return FALSE;
  if (flags) *flags = 0;
  return TRUE;
}

// Checks the handle only; the flags are not kept, and GetHandleInformation reports 0.
BOOL SetHandleInformation(HANDLE handle, DWORD, DWORD) {
  return HandleLookup(handle) ? TRUE : FALSE;
}
