// Scoped locks and named locks.
//
// AutoCriticalSection holds any critical section for a block (the locked lists take their own
// section through it). A named lock is an ordinary critical section spinning 4000 times before it
// waits, with a short name for diagnostics ("ZELSOCKET", "SIPSOCKET", "ZELSQLiteDATA", "ZELAUDIO",
// "ZELCBUFFER", "ZELCCPROFIERS").
#pragma once

#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/types.h>

#include <atomic>

// True when the calling thread holds the section, for invariants such as "called under the list's
// lock" (ZELCC_ASSERT). Only the owner writes its own thread id into the section, so the answer is
// right even while other threads take and leave it.
inline bool HeldByThisThread(const CRITICAL_SECTION* section) {
  return std::atomic_ref<DWORD>(const_cast<CRITICAL_SECTION*>(section)->OwningThread).load(std::memory_order_relaxed) ==
         GetCurrentThreadId();
}

class AutoCriticalSection {
 public:
  // Enters the section when it is not null; locked is 1 either way.
  explicit AutoCriticalSection(CRITICAL_SECTION* section);
  ~AutoCriticalSection() { Leave(); }
  AutoCriticalSection(const AutoCriticalSection&) = delete;
  AutoCriticalSection& operator=(const AutoCriticalSection&) = delete;

  // Early unlock; leaving twice is harmless.
  void Leave();

  CRITICAL_SECTION* section;
  BOOL locked;
};

#define NAMED_LOCK_SPIN_COUNT 4000u
#define NAMED_LOCK_NAME_SIZE 132

struct NamedLock {
  DWORD spinCount;
  char name[NAMED_LOCK_NAME_SIZE];
  CRITICAL_SECTION section;
};

// Initialise the section with the spin count 4000 and copy the name (at most 131 characters).
void NamedLockInitNamed(NamedLock* lock, const char* name);
void NamedLockInit(NamedLock* lock);
void LockRecord(NamedLock* lock);
void UnlockRecord(NamedLock* lock);
BOOL NamedLockTryEnter(NamedLock* lock);
void NamedLockDelete(NamedLock* lock);
CRITICAL_SECTION* NamedLockSection(NamedLock* lock);
