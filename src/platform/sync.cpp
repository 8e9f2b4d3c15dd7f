// Critical sections, slim locks, condition variables, Interlocked*, events, mutexes, semaphores.
#include <fcntl.h>
#include <linux/futex.h>
#include <platform/clock.h>
#include <platform/kernel_object.h>
#include <platform/sync.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <vector>

#include "internal.h"

using platform::HandleInsert;
using platform::HandleLookupAs;
using platform::WaitLock;
using platform::WakeWaiters;

// ---------------------------------------------------------------------------------------------
// Critical sections

namespace {

// The lock word is a futex: free, held, held while others may sleep on it, or handed over (free for
// a thread that has slept on it, and for no newcomer).
constexpr LONG kFree = 0;
// Zero, the free state, is also what InitializeCriticalSection stores, so a freshly set up section
// can be taken by the first compare-and-swap in LockSection.
constexpr LONG kHeld = 1;
constexpr LONG kContended = 2;
constexpr LONG kHandedOver = 3;

// A thread that has waited this long is starving: owners hand the section over to a sleeper from then
// until it has it. Shorter waits leave the section to whoever takes it first, which keeps a holder's
// caches warm and spares a thread switch per lock while threads are not starved.
constexpr ULONGLONG kStarvingNanoseconds = 1000000;

// The field is a plain LONG in a public struct, so every access goes through an atomic view made
// on the spot. The futex calls use the address of this same field.
std::atomic_ref<LONG> SectionWord(CRITICAL_SECTION* section) {
  return std::atomic_ref<LONG>(section->LockWord);
}

// The number of starving threads.
std::atomic_ref<LONG> Starving(CRITICAL_SECTION* section) {
  // The count lives in the section's own Reserved field. LockSection raises and lowers it, and
  // UnlockSection reads it to choose between freeing the section and handing it over.
  return std::atomic_ref<LONG>(section->Reserved);
}

// Threads that do not hold the section read this field too, hence the atomic access. Relaxed order
// is enough, because a reader only asks whether the value is its own id, and the lock word does
// the ordering of the protected data.
std::atomic_ref<DWORD> Owner(CRITICAL_SECTION* section) {
  return std::atomic_ref<DWORD>(section->OwningThread);
}

// Eases the processor during a spin loop. On other architectures it does nothing and the loop
// simply spins faster.
void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The monotonic clock does not jump when the wall time is set. The value is only good for
// differences, as LockSection uses it.
ULONGLONG MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(now.tv_nsec);
}

// Takes the word in three stages: one attempt, a short spin, then sleeping on the futex. It knows
// nothing of owners or recursion, so the caller must have ruled out that it already holds the
// section, or it would wait for itself. The caller records the ownership afterwards.
void LockSection(CRITICAL_SECTION* section) {
  auto word = SectionWord(section);
  LONG seen = kFree;
  if (word.compare_exchange_strong(seen, kHeld, std::memory_order_acquire)) return;
  // A holder usually leaves within a few hundred cycles: look again a little before sleeping.
  for (int spin = 0; spin < 100 && seen == kHeld; ++spin) {
    // The spin goes on only while the word is kHeld. Once it reads kContended or kHandedOver
    // others are already sleeping or being served, so the thread goes on to the sleeping loop.
    Pause();
    seen = word.load(std::memory_order_relaxed);
    if (seen == kFree && word.compare_exchange_strong(seen, kHeld, std::memory_order_acquire)) return;
  }
  // A woken sleeper finds the section taken again when its owner leaves and enters again at once (a
  // thread painting a skin in a loop): without the hand-over it would sleep again for as long as the
  // owner loops.
  bool slept = false;
  // Set once per call, so that this thread adds itself to the starving count at most once and
  // takes itself off exactly once at the end.
  bool starving = false;
  ULONGLONG since = 0;
  for (;;) {
    seen = word.load(std::memory_order_relaxed);
    // A thread that has not slept yet treats a handed-over section as taken and goes to sleep on
    // that value. This keeps a newcomer from overtaking the sleeper that the hand-over is meant
    // for.
    if (seen == kFree || (seen == kHandedOver && slept)) {
      // The word is taken as kContended, not kHeld, because this thread cannot tell whether others
      // still sleep. Taking it as kHeld would let the next unlock skip the wake and leave them
      // asleep; at worst the mark costs one needless wake.
      if (word.compare_exchange_weak(seen, kContended, std::memory_order_acquire)) break;
      continue;
    }
    LONG sleepOn = seen;
    // The owner must learn that somebody sleeps, so kHeld becomes kContended first. If the swap
    // fails the word has just changed, and the loop looks at it afresh. The other values are slept
    // on as they are.
    if (seen == kHeld) {
      if (!word.compare_exchange_weak(seen, kContended, std::memory_order_relaxed)) continue;
      sleepOn = kContended;
    }
    // The clock starts at the first sleep, so a lock won by spinning never reads it. Zero means
    // not started.
    if (!since) since = MonotonicNanoseconds();
    // The kernel compares the word with sleepOn before sleeping and returns at once if it differs.
    // An unlock between the look above and this call is therefore not missed. Returns for other
    // reasons are harmless, since the loop checks the word again.
    syscall(SYS_futex, &section->LockWord, FUTEX_WAIT_PRIVATE, sleepOn, nullptr, nullptr, 0);
    slept = true;
    // The time is looked at only after a wake. A thread woken after 0.4 ms that loses the race
    // sleeps on uncounted; if it is woken again 1.2 ms after its first sleep and the section is
    // gone again, it has already been counted and the next unlock hands over.
    if (!starving && MonotonicNanoseconds() - since >= kStarvingNanoseconds) {
      starving = true;
      Starving(section).fetch_add(1, std::memory_order_relaxed);
    }
  }
  // Leaves the count as soon as the section is won. Were it left raised, each later unlock would
  // hand over although nobody starves.
  if (starving) Starving(section).fetch_sub(1, std::memory_order_relaxed);
}

// Hands the section to a sleeper while a thread starves, else frees it. A hand-over happens only
// while a starving thread waits: it has slept, so it takes the section if no other sleeper does.
void UnlockSection(CRITICAL_SECTION* section) {
  // The caller has already cleared the owner field, because the word may belong to another thread
  // as soon as it is changed here.
  auto word = SectionWord(section);
  if (Starving(section).load(std::memory_order_relaxed) > 0) {
    // The section is never free in between, so the fast path, which only swaps from kFree, fails.
    // The sleeper that takes it stores kContended, so further sleepers are still woken later.
    word.store(kHandedOver, std::memory_order_release);
    syscall(SYS_futex, &section->LockWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    return;
  }
  // The old value decides: kHeld means nobody went to sleep, and the system call is saved. With
  // kContended one sleeper is woken, which has to compete with any newcomer for the free word.
  if (word.exchange(kFree, std::memory_order_release) == kContended)
    syscall(SYS_futex, &section->LockWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Call only after winning the lock word. The recursion count needs no atomic access, as only the
// owning thread changes it while the section is held.
void TakeOwnership(CRITICAL_SECTION* section, DWORD self) {
  Owner(section).store(self, std::memory_order_relaxed);
  section->RecursionCount = 1;
  section->LockCount = 0;
}

}  // namespace

// A lock count of -1 stands for not held and 0 for held; TakeOwnership and LeaveCriticalSection
// keep it so. The lock itself is decided by the lock word alone.
void InitializeCriticalSection(CRITICAL_SECTION* section) {
  section->LockWord = 0;
  section->Reserved = 0;
  section->LockCount = -1;
  section->RecursionCount = 0;
  section->OwningThread = 0;
  section->SpinCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount) {
  InitializeCriticalSection(section);
  // The count is only kept so that SetCriticalSectionSpinCount can return it; LockSection spins a
  // fixed number of times.
  section->SpinCount = spinCount;
  return TRUE;
}

BOOL InitializeCriticalSectionEx(CRITICAL_SECTION* section, DWORD spinCount, DWORD) {
  return InitializeCriticalSectionAndSpinCount(section, spinCount);
}

DWORD SetCriticalSectionSpinCount(CRITICAL_SECTION* section, DWORD spinCount) {
  const DWORD previous = section->SpinCount;
  section->SpinCount = spinCount;
  return previous;
}

// Only the owner ever writes its own id into the section, so a thread that reads its own id there
// holds the section.
void EnterCriticalSection(CRITICAL_SECTION* section) {
  const DWORD self = platform::CurrentThreadId();
  // Re-entry by the owner only raises the count and leaves the lock word alone. Each such entry
  // needs its own LeaveCriticalSection.
  if (Owner(section).load(std::memory_order_relaxed) == self) {
    ++section->RecursionCount;
    return;
  }
  LockSection(section);
  TakeOwnership(section, self);
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
  const DWORD self = platform::CurrentThreadId();
  if (Owner(section).load(std::memory_order_relaxed) == self) {
    ++section->RecursionCount;
    return TRUE;
  }
  LONG seen = 0;
  // Swaps only from free to held, so it also fails on a section that is handed over to a sleeper.
  // It neither spins nor marks the word as contended.
  if (!SectionWord(section).compare_exchange_strong(seen, 1, std::memory_order_acquire)) return FALSE;
  TakeOwnership(section, self);
  return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  // Leaving a section one does not own would release another thread's lock: ignore it.
  if (Owner(section).load(std::memory_order_relaxed) != platform::CurrentThreadId() || section->RecursionCount <= 0) return;
  // Only the outermost leave gives the section up: after three entries the first two leaves bring
  // the count to 2 and 1 and return here.
  if (--section->RecursionCount > 0) return;
  section->LockCount = -1;
  // The owner must be cleared before the word is released. Done afterwards, it could wipe out the
  // id that the next owner has just stored, and that thread's own leave would then be ignored.
  Owner(section).store(0, std::memory_order_relaxed);
  UnlockSection(section);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  section->LockWord = 0;
  section->OwningThread = 0;
  section->RecursionCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Slim reader/writer locks: the pointer-sized word is the lock (bit 0 writer, readers count in 2s).

namespace {

// The word is reached through a type that may alias the pointer it is declared as.
using AliasWord = UINT_PTR __attribute__((may_alias));
using LockWord = std::atomic_ref<UINT_PTR>;

UINT_PTR& Word(SRWLOCK* lock) {
  AliasWord* word = reinterpret_cast<AliasWord*>(&lock->Ptr);
  return *word;
}

}  // namespace

void InitializeSRWLock(SRWLOCK* lock) {
  lock->Ptr = nullptr;
}

// Succeeds only from 0, so a single reader (word 2) keeps a writer out just as another writer
// (word 1) does.
BOOLEAN TryAcquireSRWLockExclusive(SRWLOCK* lock) {
  UINT_PTR expected = 0;
  return LockWord(Word(lock)).compare_exchange_strong(expected, 1, std::memory_order_acquire) ? 1 : 0;
}

void AcquireSRWLockExclusive(SRWLOCK* lock) {
  LockWord word(Word(lock));
  for (;;) {
    UINT_PTR current = 0;
    if (word.compare_exchange_weak(current, 1, std::memory_order_acquire)) return;
    // The weak swap may fail although the word is 0. Then there is nothing to wait for, and
    // sleeping on 0 would mean sleeping on a free lock, so the loop just tries again.
    if (current != 0) word.wait(current, std::memory_order_relaxed);
  }
}

void ReleaseSRWLockExclusive(SRWLOCK* lock) {
  LockWord word(Word(lock));
  // A plain store is enough: while bit 0 is set no reader can add its 2, so the word is exactly 1
  // here.
  word.store(0, std::memory_order_release);
  // Readers and writers wait on the same word, so all are woken and compete again.
  word.notify_all();
}

BOOLEAN TryAcquireSRWLockShared(SRWLOCK* lock) {
  LockWord word(Word(lock));
  UINT_PTR current = word.load(std::memory_order_relaxed);
  // A failed swap reloads the current value. The loop therefore ends only by getting in or by
  // seeing a writer, not because another reader was quicker.
  while (!(current & 1)) {
    if (word.compare_exchange_weak(current, current + 2, std::memory_order_acquire)) return 1;
  }
  return 0;
}

void AcquireSRWLockShared(SRWLOCK* lock) {
  LockWord word(Word(lock));
  for (;;) {
    UINT_PTR current = word.load(std::memory_order_relaxed);
    if (current & 1) {
      word.wait(current, std::memory_order_relaxed);
      continue;
    }
    // Each reader adds 2 and leaves bit 0 clear: two readers make the word 4. A failed swap goes
    // round again and looks for a writer first.
    if (word.compare_exchange_weak(current, current + 2, std::memory_order_acquire)) return;
  }
}

void ReleaseSRWLockShared(SRWLOCK* lock) {
  LockWord word(Word(lock));
  // The old value is returned, so 2 means this was the last reader and the word is now 0. Going
  // from 4 to 2 wakes nobody, since a writer could not get in yet.
  if (word.fetch_sub(2, std::memory_order_release) == 2) word.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Condition variables: a sequence number in the low 32 bits of the word, waited on with a futex.

namespace {

using AliasInt = int __attribute__((may_alias));

// A futex is 32 bits wide while the field is pointer-sized. On a little-endian machine the field's
// address is also that of its low half.
int* Sequence(CONDITION_VARIABLE* variable) {
  return reinterpret_cast<AliasInt*>(&variable->Ptr);
}

// Waits for the sequence to move from `seen`; false when the time ran out.
bool FutexWait(int* address, int seen, DWORD milliseconds) {
  // Under a clock source that is not real, a kernel timeout would run on the wrong time. The whole
  // interval is slept on that clock instead, and the sequence then tells whether a wake came
  // meanwhile. An infinite wait has no time to count and uses the futex.
  if (milliseconds != INFINITE && !ClockSourceIsReal()) {
    CurrentClockSource()->SleepNanoseconds(static_cast<ULONGLONG>(milliseconds) * 1000000ull);
    return std::atomic_ref<int>(*address).load() != seen;
  }
  // The timeout is relative: 1500 ms becomes 1 s and 500000000 ns. For INFINITE the value is
  // computed but a null pointer is passed instead.
  timespec timeout{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  const long rc =
      syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, seen, milliseconds == INFINITE ? nullptr : &timeout, nullptr, 0);
  // Only a timeout counts as failure. A sequence that had already moved and an interrupting signal
  // both count as woken, so callers must test their condition again in a loop.
  return !(rc != 0 && errno == ETIMEDOUT);
}

void FutexWake(int* address, int count) {
  // The sequence moves before the wake. A thread that has read the old number but is not asleep
  // yet then finds a different value in the kernel and does not sleep through this wake.
  std::atomic_ref<int>(*address).fetch_add(1, std::memory_order_seq_cst);
  syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

void InitializeConditionVariable(CONDITION_VARIABLE* variable) {
  variable->Ptr = nullptr;
}

BOOL SleepConditionVariableCS(CONDITION_VARIABLE* variable, CRITICAL_SECTION* section, DWORD milliseconds) {
  int* sequence = Sequence(variable);
  // The number is read while the section is still held. A thread that changes the condition under
  // the section and then wakes therefore moves the sequence past this value, and the wait below
  // returns at once.
  const int seen = std::atomic_ref<int>(*sequence).load(std::memory_order_seq_cst);
  // Give up every level of the section, as a sleeping owner must.
  const LONG levels = section->RecursionCount;
  // With the count at 1 a single leave releases the section, however deeply it was entered.
  section->RecursionCount = 1;
  LeaveCriticalSection(section);
  const bool woken = FutexWait(sequence, seen, milliseconds);
  EnterCriticalSection(section);
  // Entering again set the count to 1; the saved depth is put back so that the caller's remaining
  // leaves match. With three levels the count goes 3, 1, released, 1, 3.
  section->RecursionCount = levels;
  // The section is held again on both outcomes, so a caller that timed out must still leave it.
  if (!woken) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

BOOL SleepConditionVariableSRW(CONDITION_VARIABLE* variable, SRWLOCK* lock, DWORD milliseconds, ULONG flags) {
  int* sequence = Sequence(variable);
  // Read before the lock is given up, for the same reason as in SleepConditionVariableCS.
  const int seen = std::atomic_ref<int>(*sequence).load(std::memory_order_seq_cst);
  // The flag must match the way the caller holds the lock. Releasing a shared hold as exclusive
  // would store 0 and wipe out the other readers.
  const bool shared = flags & CONDITION_VARIABLE_LOCKMODE_SHARED;
  shared ? ReleaseSRWLockShared(lock) : ReleaseSRWLockExclusive(lock);
  const bool woken = FutexWait(sequence, seen, milliseconds);
  shared ? AcquireSRWLockShared(lock) : AcquireSRWLockExclusive(lock);
  if (!woken) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

void WakeConditionVariable(CONDITION_VARIABLE* variable) {
  FutexWake(Sequence(variable), 1);
}

void WakeAllConditionVariable(CONDITION_VARIABLE* variable) {
  FutexWake(Sequence(variable), INT_MAX);
}

// ---------------------------------------------------------------------------------------------
// Interlocked operations

namespace {
template <typename T>
std::atomic_ref<T> Atomic(T volatile* p) {
  // Operations through this view use the default sequentially consistent order unless told
  // otherwise, and none of the callers below asks for a weaker one.
  return std::atomic_ref<T>(*const_cast<T*>(p));
}
}  // namespace

LONG InterlockedIncrement(LONG volatile* addend) {
  // The atomic operation yields the old value, while increment, decrement and add return the new
  // one. Reading the target again instead could pick up another thread's change.
  return Atomic(addend).fetch_add(1) + 1;
}
LONG InterlockedDecrement(LONG volatile* addend) {
  return Atomic(addend).fetch_sub(1) - 1;
}
LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return Atomic(target).exchange(value);
}
LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
  // On failure the swap writes the value it found into comparand; on success comparand already
  // equals the old value. Returning it gives the old value either way: with 5 stored and comparand
  // 3, nothing is written and 5 is returned.
  Atomic(destination).compare_exchange_strong(comparand, exchange);
  return comparand;
}
LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
  // Returns the value before the addition, unlike InterlockedAdd: adding 3 to 10 returns 10 here
  // and 13 there.
  return Atomic(addend).fetch_add(value);
}
LONG InterlockedAdd(LONG volatile* addend, LONG value) {
  return Atomic(addend).fetch_add(value) + value;
}
LONGLONG InterlockedIncrement64(LONGLONG volatile* addend) {
  return Atomic(addend).fetch_add(1) + 1;
}
LONGLONG InterlockedDecrement64(LONGLONG volatile* addend) {
  return Atomic(addend).fetch_sub(1) - 1;
}
LONGLONG InterlockedExchange64(LONGLONG volatile* target, LONGLONG value) {
  return Atomic(target).exchange(value);
}
LONGLONG InterlockedCompareExchange64(LONGLONG volatile* destination, LONGLONG exchange, LONGLONG comparand) {
  Atomic(destination).compare_exchange_strong(comparand, exchange);
  return comparand;
}
LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* addend, LONGLONG value) {
  return Atomic(addend).fetch_add(value);
}
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return Atomic(target).exchange(value);
}
PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand) {
  Atomic(destination).compare_exchange_strong(comparand, exchange);
  return comparand;
}

// ---------------------------------------------------------------------------------------------
// Events, mutexes, semaphores

namespace {

// An event whose state stays set until reset (manual) or is used up by the first wait that
// acquires it (automatic).
class EventObject final : public platform::NamedObject {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
  bool IsWaitable() const override { return true; }
  bool IsSignalled(DWORD) const override { return signalled_; }
  // The return value tells whether the object was abandoned by its owner. An event has no owner,
  // so it is always false.
  bool Acquire(DWORD) override {
    if (!manualReset_) signalled_ = false;
    return false;
  }
  void Set(bool signalled) {
    // Declared before the guard and so destroyed after it: whatever the pending wakes do at their
    // end happens with WaitLock() released.
    platform::PendingWakes wakes;
    std::lock_guard<std::mutex> guard(WaitLock());
    signalled_ = signalled;
    if (signalled) wakes.Add(*this);
  }

 private:
  const bool manualReset_;
  bool signalled_;
};

class MutexObject;

// Every live mutex, so that a thread's end can give up the ones it owns. Guarded by WaitLock().
std::vector<MutexObject*>& LiveMutexes() {
  // The list is allocated once and never destroyed, so a mutex that goes away while the process is
  // shutting down can still take itself off it.
  static auto* list = new std::vector<MutexObject*>;
  return *list;
}

// A recursive mutex with an owner thread. Ownership inside the process is owner_ and recursion_; a
// named one also holds a file lock for as long as some thread here owns it.
class MutexObject final : public platform::NamedObject {
 public:
  MutexObject() {
    std::lock_guard<std::mutex> guard(WaitLock());
    LiveMutexes().push_back(this);
  }
  ~MutexObject() override {
    // Takes WaitLock() itself, so the last reference to a mutex must not be dropped by a thread
    // that already holds that lock.
    std::lock_guard<std::mutex> guard(WaitLock());
    auto& list = LiveMutexes();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (ownFd_ >= 0) close(ownFd_);
  }

  // A named mutex is also owned across processes through an exclusive lock on a file of its own.
  void ShareOwnership(const std::string& path) {
    // With an empty path or a failed open the descriptor stays -1 and the mutex works within this
    // process only. Close-on-exec keeps a started program from inheriting the descriptor and with
    // it the file lock.
    if (!path.empty()) ownFd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }

  bool IsWaitable() const override { return true; }
  // Another process that gives up the file lock wakes nobody here, so a waiter has to keep asking.
  bool NeedsPolling() const override { return ownFd_ >= 0; }
  bool IsSignalled(DWORD threadId) const override {
    // The owner may take its mutex again without waiting. Zero in owner_ means that no thread of
    // this process owns it.
    if (owner_ == threadId) return true;
    if (owner_ != 0) return false;
    if (ownFd_ < 0 || fileLocked_) return true;
    // Another process may own it: take the file lock now; AfterWait gives it back if unused.
    if (flock(ownFd_, LOCK_EX | LOCK_NB) != 0) return false;
    fileLocked_ = true;
    return true;
  }
  bool Acquire(DWORD threadId) override {
    // A thread's end must be noticed for its mutexes to be abandoned, so the hook is ensured
    // before the thread can become an owner.
    platform::EnsureThreadEndHook();
    if (owner_ == threadId) {
      ++recursion_;
      return false;
    }
    owner_ = threadId;
    recursion_ = 1;
    // Reports once that the former owner ended without releasing. The flag is cleared here, so the
    // next owner gets an ordinary result.
    const bool abandoned = abandoned_;
    abandoned_ = false;
    return abandoned;
  }
  void AfterWait(DWORD) override {
    // IsSignalled may have taken the file lock without Acquire following, for example when a wait
    // for several objects was not yet satisfied. Keeping it would shut out other processes though
    // no thread here owns the mutex.
    if (owner_ == 0) UnlockFile();
  }

  // With WaitLock() held.
  bool Release(DWORD threadId) {
    if (owner_ != threadId || recursion_ == 0) return false;
    // Only the last release gives the mutex up: with a recursion of 2, the first call leaves the
    // owner in place and still succeeds.
    if (--recursion_ == 0) {
      owner_ = 0;
      UnlockFile();
      WakeWaiters(*this);
    }
    return true;
  }
  // Needs WaitLock() held, as AbandonMutexesOf does. All recursion levels go at once, and the
  // state is final before waiters are woken, so the next owner finds the abandoned mark.
  void AbandonIfOwnedBy(DWORD threadId) {
    if (owner_ != threadId) return;
    owner_ = 0;
    recursion_ = 0;
    abandoned_ = true;
    UnlockFile();
    WakeWaiters(*this);
  }

 private:
  void UnlockFile() const {
    // The flag follows the file lock exactly, so this does nothing for an unnamed mutex or one
    // whose lock was not taken.
    if (fileLocked_) {
      flock(ownFd_, LOCK_UN);
      fileLocked_ = false;
    }
  }

  DWORD owner_ = 0;
  DWORD recursion_ = 0;
  bool abandoned_ = false;
  int ownFd_ = -1;
  // Mutable because IsSignalled, a const query, has to take the file lock in order to answer.
  mutable bool fileLocked_ = false;
};

// The count stays between 0 and maximum_: CreateSemaphoreA checks the starting values and Release
// the additions.
class SemaphoreObject final : public platform::NamedObject {
 public:
  SemaphoreObject(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
  bool IsWaitable() const override { return true; }
  bool IsSignalled(DWORD) const override { return count_ > 0; }
  bool Acquire(DWORD) override {
    // Does not check the count, so it may only follow an IsSignalled that returned true.
    --count_;
    return false;
  }
  bool Release(LONG releaseCount, LONG* previous) {
    platform::PendingWakes wakes;
    std::lock_guard<std::mutex> guard(WaitLock());
    // Compared by subtraction, so that a huge release count cannot overflow. With 3 of 5 in use as
    // count_, releasing 3 exceeds the 2 left and fails without changing anything or writing the
    // previous count.
    if (releaseCount <= 0 || releaseCount > maximum_ - count_) return false;
    if (previous) *previous = count_;
    count_ += releaseCount;
    wakes.Add(*this);
    return true;
  }

 private:
  LONG count_;
  const LONG maximum_;
};

// Strips the session prefixes: all objects of one user share one namespace here.
bool NormaliseName(LPCSTR name, std::string* out) {
  std::string text(name);
  // At most one prefix is removed, and its case must match. A name such as Global\Local\x keeps a
  // backslash after that and is refused below.
  for (const char* prefix : {"Local\\", "Global\\", "Session\\"}) {
    const std::string p(prefix);
    if (text.compare(0, p.size(), p) == 0) {
      text.erase(0, p.size());
      break;
    }
  }
  if (text.find('\\') != std::string::npos) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  // The length is measured after the prefix is gone.
  if (text.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  *out = std::move(text);
  return true;
}

std::string Narrow(LPCWSTR text) {
  if (!text) return {};
  // The size includes the terminating null. It is first converted into the buffer and then cut off
  // by the resize; a failed conversion gives an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size) : 1u, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// Makes an object, named or not; sets ERROR_ALREADY_EXISTS (or clears the error) as the platform does.
template <typename Object, typename Make>
HANDLE CreateNamed(LPCSTR name, const char* kind, Make make, std::shared_ptr<Object>* made = nullptr) {
  std::shared_ptr<platform::NamedObject> object;
  bool existed = false;
  // An empty name counts as no name, so such objects are not shared.
  if (name && *name) {
    std::string normal;
    if (!NormaliseName(name, &normal)) return nullptr;
    object = platform::NamedObjectCreate(normal, kind, make, &existed);
    if (!object) return nullptr;
  } else {
    object = make();
  }
  // Filled in only for a new object, which is how CreateMutexA knows that it may give out initial
  // ownership. The cast relies on make having built an Object.
  if (made && !existed) *made = std::static_pointer_cast<Object>(object);
  HANDLE handle = HandleInsert(object);
  // Set last, so that nothing done before can overwrite it. Success clears the error, because
  // callers tell new from existing by it even when they get a handle.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

template <typename Make>
HANDLE OpenNamed(LPCSTR name, const char* kind, Make make) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string normal;
  if (!NormaliseName(name, &normal)) return nullptr;
  auto object = platform::NamedObjectOpen(normal, kind, make);
  return object ? HandleInsert(object) : nullptr;
}

std::shared_ptr<platform::NamedObject> MakeNamedMutex(const std::string& name) {
  auto mutex = std::make_shared<MutexObject>();
  // Done before anyone else can see the object, so the descriptor is set without taking a lock.
  mutex->ShareOwnership(platform::NamedObjectPath(name, ".own"));
  return mutex;
}

}  // namespace

namespace platform {

void AbandonMutexesOf(DWORD threadId) {
  // Held over the whole loop, so the list cannot change and no waiter sees only some of the
  // thread's mutexes given up.
  std::lock_guard<std::mutex> guard(WaitLock());
  for (MutexObject* mutex : LiveMutexes()) mutex->AbandonIfOwnedBy(threadId);
}

}  // namespace platform

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateNamed<EventObject>(
      name, "event", [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); });
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  const std::string narrow = Narrow(name);
  // A null name is passed on as null, because the conversion turns it into an empty string and
  // OpenNamed tells the two apart.
  return CreateEventA(attributes, manualReset, initialState, name ? narrow.c_str() : nullptr);
}

HANDLE CreateEventExA(SECURITY_ATTRIBUTES* attributes, LPCSTR name, DWORD flags, DWORD) {
  return CreateEventA(attributes, (flags & CREATE_EVENT_MANUAL_RESET) != 0, (flags & CREATE_EVENT_INITIAL_SET) != 0,
                      name);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  // Another process's event: this process sees it as not signalled.
  return OpenNamed(name, "event", [] { return std::make_shared<EventObject>(true, false); });
}

HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name) {
  const std::string narrow = Narrow(name);
  return OpenEventA(access, inherit, name ? narrow.c_str() : nullptr);
}

BOOL SetEvent(HANDLE event) {
  auto object = HandleLookupAs<EventObject>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Set(true);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = HandleLookupAs<EventObject>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Set(false);
  return TRUE;
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
  std::shared_ptr<MutexObject> made;
  const bool named = name && *name;
  HANDLE handle = CreateNamed<MutexObject>(
      name, "mutex",
      [&]() -> std::shared_ptr<platform::NamedObject> {
        return named ? MakeNamedMutex(name) : std::make_shared<MutexObject>();
      },
      &made);
  if (!handle) return nullptr;
  const DWORD error = GetLastError();
  // Initial ownership only for a mutex this call made; it can still be owned by another process.
  if (made && initialOwner) {
    // The zero timeout takes the mutex through the normal wait path without blocking. If another
    // process owns it, the caller still gets the handle, but not the ownership.
    WaitForSingleObject(handle, 0);
    // The wait may change the last error, which must still say whether the mutex existed.
    SetLastError(error);
  }
  return handle;
}

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name) {
  const std::string narrow = Narrow(name);
  return CreateMutexA(attributes, initialOwner, name ? narrow.c_str() : nullptr);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed(name, "mutex", [&] {
    std::string normal;
    NormaliseName(name, &normal);
    return MakeNamedMutex(normal);
  });
}

HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name) {
  const std::string narrow = Narrow(name);
  return OpenMutexA(access, inherit, name ? narrow.c_str() : nullptr);
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = HandleLookupAs<MutexObject>(mutex);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The guard is declared after the object reference and so released first. Dropping a last
  // reference then runs the mutex's destructor with WaitLock() free, as it must be.
  std::lock_guard<std::mutex> guard(WaitLock());
  if (!object->Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed<SemaphoreObject>(name, "semaphore",
                                      [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); });
}

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* attributes, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  const std::string narrow = Narrow(name);
  return CreateSemaphoreA(attributes, initialCount, maximumCount, name ? narrow.c_str() : nullptr);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  auto object = HandleLookupAs<SemaphoreObject>(semaphore);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Checked here so that a refusal by Release below can only mean that the maximum would be
  // exceeded.
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!object->Release(releaseCount, previousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

DWORD SignalObjectAndWait(HANDLE toSignal, HANDLE toWaitOn, DWORD milliseconds, BOOL alertable) {
  auto object = platform::HandleLookup(toSignal);
  if (!object) return WAIT_FAILED;
  BOOL signalled = FALSE;
  // The kind of object decides what signalling means: set an event, release one mutex level, or
  // add one to a semaphore.
  if (std::dynamic_pointer_cast<EventObject>(object)) {
    signalled = SetEvent(toSignal);
  } else if (std::dynamic_pointer_cast<MutexObject>(object)) {
    signalled = ReleaseMutex(toSignal);
  } else if (std::dynamic_pointer_cast<SemaphoreObject>(object)) {
    signalled = ReleaseSemaphore(toSignal, 1, nullptr);
  } else {
    SetLastError(ERROR_INVALID_HANDLE);
  }
  // If signalling fails the wait is not started, and the error left by the failed call stays for
  // the caller.
  if (!signalled) return WAIT_FAILED;
  return WaitForSingleObjectEx(toWaitOn, milliseconds, alertable);
}
