// Reader/writer lock; waiting writers hold back new readers.
#pragma once

namespace dederi {

class RWLockWrapper {
 public:
  // Ownership passes to the caller.
  static RWLockWrapper* CreateRWLock();

  virtual ~RWLockWrapper() = default;
  // Blocks until no writer and no reader is active.
  virtual void AcquireLockExclusive() = 0;
  virtual void ReleaseLockExclusive() = 0;
  // Blocks while a writer is active or waiting.
  virtual void AcquireLockShared() = 0;
  virtual void ReleaseLockShared() = 0;
};

// Holds the lock shared for its own lifetime; the lock is kept by reference and must outlive it.
class ReadLockScoped {
 public:
  explicit ReadLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockShared(); }
  ~ReadLockScoped() { lock_.ReleaseLockShared(); }
  ReadLockScoped(const ReadLockScoped&) = delete;
  ReadLockScoped& operator=(const ReadLockScoped&) = delete;

 private:
  RWLockWrapper& lock_;
};

// Do not create one while the same thread holds a ReadLockScoped on this lock, as it would wait
// for its own reader to leave.
class WriteLockScoped {
 public:
  explicit WriteLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockExclusive(); }
  ~WriteLockScoped() { lock_.ReleaseLockExclusive(); }
  WriteLockScoped(const WriteLockScoped&) = delete;
  WriteLockScoped& operator=(const WriteLockScoped&) = delete;

 private:
  RWLockWrapper& lock_;
};

}  // namespace dederi
