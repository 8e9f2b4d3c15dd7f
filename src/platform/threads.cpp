// Threads, their kernel objects, priorities, Sleep, APCs and thread-local storage.
#include <limits.h>
#include <platform/clock.h>
#include <platform/kernel_object.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <utility>
#include <vector>

#include "internal.h"

namespace platform {

namespace {

// Shared between the running thread (through t_state) and its handles, so the exit code can still
// be read after the thread is gone.
class ThreadObject final : public KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  // Once set, ended is not cleared, so a wait on a finished thread succeeds every time.
  bool IsSignalled(DWORD) const override { return ended; }

  // Guarded by WaitLock().
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  // 0 until the thread has begun to run; StartedThreadId waits for it to change.
  DWORD id = 0;
  bool started = false;
  DWORD suspendCount = 0;
  pthread_t pthread{};
  // Run in the order queued; what is left when the thread ends is dropped.
  std::deque<std::pair<PAPCFUNC, ULONG_PTR>> apcs;
  // Not owned. QueueUserAPC wakes it, so it must be set back before the waiter goes away.
  Waiter* alertableWaiter = nullptr;
  std::condition_variable gate;  // start-up hand-shake and resumption

  // Atomic because it is read and written without WaitLock().
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  // Set before pthread_create and not changed later, so the new thread reads both without a lock.
  // Null for a thread that CreateThread did not make.
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
};

DWORD KernelThreadId() {
  return static_cast<DWORD>(gettid());
}

// The process id, asked of the kernel once (and again in a child made by fork).
std::atomic<DWORD> g_processId{0};

// What the layer knows of the calling thread; its end signals the thread's handle.
struct ThreadState {
  std::shared_ptr<ThreadObject> object;
  DWORD exitCode = 0;

  ~ThreadState() {
    const DWORD id = GetCurrentThreadId();
    // Done before the thread is signalled, so whoever waits for its end finds its mutexes already
    // dealt with. It is also done for threads that have no object.
    AbandonMutexesOf(id);
    if (!object) return;
    // The end, the exit code and the waking happen under one lock, so no waiter can see the thread
    // ended without its code.
    std::lock_guard<std::mutex> guard(WaitLock());
    object->ended = true;
    object->exitCode = exitCode;
    object->apcs.clear();
    WakeWaiters(*object);
  }
};

// Built at a thread's first use of it and destroyed at the thread's end, whether the thread
// returned or called pthread_exit.
thread_local ThreadState t_state;

std::shared_ptr<ThreadObject> CurrentThreadObjectTyped() {
  // The main thread, and others not made by CreateThread, get their object when it is first
  // needed. It is marked started, as there is no gate left to hold it at.
  if (!t_state.object) {
    auto object = std::make_shared<ThreadObject>();
    object->id = GetCurrentThreadId();
    object->started = true;
    object->pthread = pthread_self();
    t_state.object = std::move(object);
  }
  return t_state.object;
}

void* ThreadMain(void* argument) {
  // Takes over the reference that CreateThread put on the heap; from here on this thread is the
  // one to delete the holder.
  auto* holder = static_cast<std::shared_ptr<ThreadObject>*>(argument);
  std::shared_ptr<ThreadObject> object = std::move(*holder);
  delete holder;
  // Set before anything else can end the thread, so that its end is signalled on every way out.
  t_state.object = object;
  {
    std::unique_lock<std::mutex> lock(WaitLock());
    object->id = GetCurrentThreadId();
    // The creator records the same handle once pthread_create returns; the thread may name itself
    // before that.
    object->pthread = pthread_self();
    // Wakes callers of StartedThreadId. The id is published before the wait below, so a thread
    // created suspended can be asked for its id without being resumed.
    object->gate.notify_all();
    // The wait releases WaitLock(), which ResumeThread needs to bring the count to 0.
    object->gate.wait(lock, [&] { return object->suspendCount == 0; });
    object->started = true;
  }
  // Kept in t_state and published by its destructor. If the routine calls ExitThread, this
  // assignment is never reached and the code given there stands.
  t_state.exitCode = object->start(object->parameter);
  return nullptr;
}

// The id of a thread made by CreateThread, once it has begun to run.
DWORD StartedThreadId(ThreadObject& object) {
  std::unique_lock<std::mutex> lock(WaitLock());
  object.gate.wait(lock, [&] { return object.id != 0; });
  return object.id;
}

// A forked child has only the thread that called fork, so clearing this one thread's cached id is
// enough.
void ResetIdsAfterFork() {
  t_threadId = 0;
  g_processId.store(0, std::memory_order_relaxed);
}

// A child made by fork asks for its own ids again.
void ResetIdsInForkedChildren() {
  // The static makes the registration happen once, however many threads call this.
  static const int registered = pthread_atfork(nullptr, nullptr, ResetIdsAfterFork);
  (void)registered;
}

bool ValidPriority(int priority) {
  // The accepted values are not one range: 3, for example, lies between highest and time-critical
  // and is refused.
  return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
         priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
}

std::atomic<DWORD> g_priorityClass{NORMAL_PRIORITY_CLASS};

// A fixed size, so that TlsGetValue can read a generation without taking the lock while other
// threads allocate.
constexpr DWORD kTlsSlots = TLS_MINIMUM_AVAILABLE + 1024;

struct TlsTable {
  // Guards used. Generations change under it too, but are read without it.
  std::mutex lock;
  std::array<bool, kTlsSlots> used{};
  // A slot's generation changes when it is handed out, so stale values of earlier owners read as null.
  std::array<std::atomic<ULONGLONG>, kTlsSlots> generation{};
};

TlsTable& Tls() {
  // Never deleted, so threads that outlive the static destructors can still use their slots.
  static TlsTable* table = new TlsTable;
  return *table;
}

// The value counts only while its generation equals the slot's; TlsGetValue reads it as null
// otherwise.
struct TlsValue {
  ULONGLONG generation = 0;
  LPVOID value = nullptr;
};
thread_local std::vector<TlsValue> t_tls;

}  // namespace

std::shared_ptr<KernelObject> CurrentThreadObject() {
  return CurrentThreadObjectTyped();
}

// Touching t_state builds it for this thread. Without that its destructor would not run, and
// mutexes the thread still held would not be abandoned.
void EnsureThreadEndHook() {
  (void)t_state.exitCode;
}

// Takes no lock itself, so the caller must hold WaitLock(). A thread without an object has no
// handle through which an APC could have come, so none is made here.
bool CurrentThreadHasApcs() {
  return t_state.object && !t_state.object->apcs.empty();
}

void SetAlertableWaiter(Waiter* waiter) {
  CurrentThreadObjectTyped()->alertableWaiter = waiter;
}

int RunCurrentThreadApcs() {
  auto object = CurrentThreadObjectTyped();
  int ran = 0;
  for (;;) {
    std::pair<PAPCFUNC, ULONG_PTR> apc;
    {
      // Held only while one entry is taken out. The APC runs unlocked, so it may wait or queue
      // another; one it queues to its own thread is run by this same loop.
      std::lock_guard<std::mutex> guard(WaitLock());
      if (object->apcs.empty()) return ran;
      apc = object->apcs.front();
      object->apcs.pop_front();
    }
    apc.first(apc.second);
    ++ran;
  }
}

// 0 means not asked yet. Being constant-initialised, it costs no check for a first use on each
// access.
constinit thread_local DWORD t_threadId = 0;

}  // namespace platform

using platform::ThreadObject;
using platform::WaitLock;

DWORD GetCurrentThreadId() {
  if (platform::t_threadId == 0) {
    // Registered before the first id is stored, so no child can inherit a cached id without the
    // handler that clears it.
    platform::ResetIdsInForkedChildren();
    platform::t_threadId = platform::KernelThreadId();
  }
  return platform::t_threadId;
}

DWORD GetCurrentProcessId() {
  DWORD id = platform::g_processId.load(std::memory_order_relaxed);
  // Threads that get here together all store the same number, so relaxed order is enough.
  if (id == 0) {
    platform::ResetIdsInForkedChildren();
    id = static_cast<DWORD>(getpid());
    platform::g_processId.store(id, std::memory_order_relaxed);
  }
  return id;
}

HANDLE GetCurrentThread() {
  return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

HANDLE GetCurrentProcess() {
  return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  object->start = start;
  object->parameter = parameter;
  // Set before the thread exists, so a suspended thread cannot slip past the gate.
  object->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Nobody joins the thread; its end is learnt from the object, so the system may free it at once.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The platform reserves at least 1 MiB whatever is asked; code written for it relies on that.
  const SIZE_T minimum = 1u << 20;
  // Rounded up to a multiple of 64 KiB: 1500000 becomes 1507328. Requests up to 1 MiB keep the
  // pthread default.
  if (stackSize > minimum) pthread_attr_setstacksize(&attributes, (stackSize + 0xFFFF) & ~SIZE_T{0xFFFF});
  // On the heap because the new thread may read it after this function has returned. ThreadMain
  // deletes it, or the failure branch below when no thread was made.
  auto* holder = new std::shared_ptr<ThreadObject>(object);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, platform::ThreadMain, holder);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete holder;
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(rc));
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(WaitLock());
    object->pthread = thread;
  }
  // The id is the new thread's kernel id: only a caller that asks for it waits for the thread to
  // begin (a window thread that starts a thread per request must not wait on the scheduler).
  if (threadId) *threadId = platform::StartedThreadId(*object);
  return platform::HandleInsert(std::move(object));
}

UINT_PTR _beginthreadex(void* security, unsigned stackSize, unsigned(__stdcall* start)(void*), void* argument,
                        unsigned initFlag, unsigned* threadId) {
  DWORD id = 0;
  // Always asks for the id, so this returns only once the thread has begun, even when the caller
  // passed no threadId.
  HANDLE handle = CreateThread(static_cast<SECURITY_ATTRIBUTES*>(security), stackSize, start, argument, initFlag, &id);
  if (!handle) {
    // Callers of this function look at errno; it gets the same value whatever made CreateThread
    // fail.
    errno = EAGAIN;
    return 0;
  }
  if (threadId) *threadId = id;
  return reinterpret_cast<UINT_PTR>(handle);
}

void ExitThread(DWORD exitCode) {
  // Has to come first: pthread_exit does not return, and the destructor of t_state publishes this
  // code.
  platform::t_state.exitCode = exitCode;
  pthread_exit(nullptr);
}

void _endthreadex(unsigned exitCode) {
  ExitThread(exitCode);
}

BOOL TerminateThread(HANDLE, DWORD) {
  platform::LogUnsupported("TerminateThread", "ending another thread");
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

DWORD ResumeThread(HANDLE thread) {
  auto object = platform::HandleLookupAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard<std::mutex> guard(WaitLock());
  // The count before the call is returned: 1 means the thread is now let go, 0 that it was not
  // held.
  const DWORD previous = object->suspendCount;
  if (previous > 0 && --object->suspendCount == 0) object->gate.notify_all();
  return previous;
}

DWORD SuspendThread(HANDLE thread) {
  auto object = platform::HandleLookupAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard<std::mutex> guard(WaitLock());
  // A thread can be held only before it has begun to run.
  if (object->started || object->ended) {
    platform::LogUnsupported("SuspendThread", "suspending a running thread");
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
  }
  // ThreadMain sets started under this same lock, so the thread cannot pass its gate between the
  // test and the increment.
  return object->suspendCount++;
}

DWORD GetThreadId(HANDLE thread) {
  auto object = platform::HandleLookupAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // May block for a moment until the thread has begun to run.
  return platform::StartedThreadId(*object);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto object = platform::HandleLookupAs<ThreadObject>(thread);
  if (!object || !exitCode) {
    // A bad handle is reported ahead of a null pointer.
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(WaitLock());
  *exitCode = object->ended ? object->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto object = platform::HandleLookupAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!platform::ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only remembered for GetThreadPriority; the scheduler is not told.
  object->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto object = platform::HandleLookupAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return object->priority;
}

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
  // Only the pseudo-handle of the calling process is accepted.
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  switch (priorityClass) {
    case NORMAL_PRIORITY_CLASS:
    case IDLE_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
      // Kept for GetPriorityClass and not passed on to the system.
      platform::g_priorityClass = priorityClass;
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

DWORD GetPriorityClass(HANDLE process) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return platform::g_priorityClass;
}

HRESULT SetThreadDescription(HANDLE thread, PCWSTR description) {
  auto object = platform::HandleLookupAs<ThreadObject>(thread);
  if (!object || !description) return E_INVALIDARG;
  char name[64] = {};
  // The last byte is left out of the size and stays 0. The result is not needed: when the text is
  // too long, the bytes that fit are already in name.
  WideCharToMultiByte(CP_UTF8, 0, description, -1, name, sizeof name - 1, nullptr, nullptr);
  name[15] = '\0';  // the kernel keeps 15 bytes
  // The thread sets ended under this lock, so it cannot finish its end between the test and the
  // naming, when its pthread handle would no longer be valid.
  std::lock_guard<std::mutex> guard(WaitLock());
  // The creator holds the thread's pthread handle, so a thread not yet started is named too.
  if (object->ended) return S_OK;
  pthread_setname_np(object->pthread, name);
  return S_OK;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // Never returns. It sleeps an hour at a time on the real clock, while finite sleeps go to the
    // current clock source.
    for (;;) RealClockSource()->SleepNanoseconds(3600ull * 1000000000ull);
  }
  // Widened before the multiplication: 5000 ms is 5000000000 ns, more than 32 bits hold.
  CurrentClockSource()->SleepNanoseconds(static_cast<ULONGLONG>(milliseconds) * 1000000ull);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  if (!alertable) {
    Sleep(milliseconds);
    return 0;
  }
  // The calling thread's own handle is not signalled while it runs: only an APC ends this early.
  return WaitForSingleObjectEx(GetCurrentThread(), milliseconds, TRUE) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

BOOL SwitchToThread() {
  return sched_yield() == 0 ? TRUE : FALSE;
}

DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data) {
  auto object = platform::HandleLookupAs<ThreadObject>(thread);
  if (!object || !function) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> guard(WaitLock());
  // Tested under the lock that the ending thread holds while it clears its queue, so nothing is
  // added after that.
  if (object->ended) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  object->apcs.emplace_back(function, data);
  // Only a thread in an alertable wait is woken; otherwise the APC stays queued until the thread
  // next runs its APCs.
  if (object->alertableWaiter) platform::WakeWaiter(object->alertableWaiter);
  return 1;
}

DWORD TlsAlloc() {
  auto& tls = platform::Tls();
  std::lock_guard<std::mutex> guard(tls.lock);
  for (DWORD i = 0; i < platform::kTlsSlots; ++i) {
    if (!tls.used[i]) {
      tls.used[i] = true;
      // Values that threads stored for an earlier owner of this slot now carry an old generation
      // and read as null.
      ++tls.generation[i];
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
  auto& tls = platform::Tls();
  std::lock_guard<std::mutex> guard(tls.lock);
  if (index >= platform::kTlsSlots || !tls.used[index]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tls.used[index] = false;
  // Raised here as well, so old values read as null from now on and not only after the slot is
  // handed out again. The values themselves are not released.
  ++tls.generation[index];
  return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
  if (index >= platform::kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Cleared on success, so the caller can tell a stored null from a bad index.
  SetLastError(ERROR_SUCCESS);
  // This thread has not stored anything this far up, which reads as null and needs no growth.
  if (index >= platform::t_tls.size()) return nullptr;
  const auto& slot = platform::t_tls[index];
  return slot.generation == platform::Tls().generation[index].load() ? slot.value : nullptr;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (index >= platform::kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Grows only as far as the highest slot this thread has used. New entries hold a null value, so
  // slots in between read as null.
  if (index >= platform::t_tls.size()) platform::t_tls.resize(index + 1);
  // Stamped with the slot's present generation, which keeps the value visible until the slot is
  // freed or handed out again.
  platform::t_tls[index] = {platform::Tls().generation[index].load(), value};
  return TRUE;
}
