/*
 * Wraps platform critical sections in two forms: a scoped holder that leaves its section at the
 * end of a block, and a record joining a section with a spin count and a name.
 */
#include "base/locks.h"

#include <cstring>

AutoCriticalSection::AutoCriticalSection(CRITICAL_SECTION* held) : section(held), locked(TRUE) {
  if (section != nullptr) EnterCriticalSection(section);
}

// Forgetting the section makes a second call, such as the destructor's after an early Leave, do
// nothing.
void AutoCriticalSection::Leave() {
  if (section != nullptr) LeaveCriticalSection(section);
  section = nullptr;
  locked = FALSE;
}

void NamedLockInitNamed(NamedLock* lock, const char* name) {
  lock->spinCount = NAMED_LOCK_SPIN_COUNT;
  std::memset(lock->name, 0, sizeof(lock->name));
  // Copying at most 131 characters leaves the last zeroed byte as the terminator.
  if (name != nullptr) std::strncpy(lock->name, name, sizeof(lock->name) - 1);
  InitializeCriticalSectionAndSpinCount(&lock->section, NAMED_LOCK_SPIN_COUNT);
}

void NamedLockInit(NamedLock* lock) {
  NamedLockInitNamed(lock, nullptr);
}
void LockRecord(NamedLock* lock) {
  EnterCriticalSection(&lock->section);
}
void UnlockRecord(NamedLock* lock) {
  LeaveCriticalSection(&lock->section);
}
BOOL NamedLockTryEnter(NamedLock* lock) {
  return TryEnterCriticalSection(&lock->section);
}
void NamedLockDelete(NamedLock* lock) {
  DeleteCriticalSection(&lock->section);
}
CRITICAL_SECTION* NamedLockSection(NamedLock* lock) {
  return &lock->section;
}
