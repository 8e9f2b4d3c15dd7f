// Re-entrant lock of the media engine and its scoped guard.
#pragma once

namespace dederi {

class CriticalSectionWrapper {
 public:
  // Ownership passes to the caller.
  static CriticalSectionWrapper* CreateCriticalSection();

  virtual ~CriticalSectionWrapper() = default;
  virtual void Enter() = 0;
  virtual void Leave() = 0;
};

// Enters at construction, leaves at the end of scope unless Leave was already called.
class CriticalSectionScoped {
 public:
  explicit CriticalSectionScoped(CriticalSectionWrapper* lock) : lock_(lock) { lock_->Enter(); }
  explicit CriticalSectionScoped(CriticalSectionWrapper& lock) : CriticalSectionScoped(&lock) {}
  ~CriticalSectionScoped() { Leave(); }

  CriticalSectionScoped(const CriticalSectionScoped&) = delete;
  CriticalSectionScoped& operator=(const CriticalSectionScoped&) = delete;

  // Early leave; the end of scope then does nothing.
  void Leave() {
    if (lock_ != nullptr) {
      lock_->Leave();
      lock_ = nullptr;
    }
  }

 private:
  CriticalSectionWrapper* lock_;
};

}  // namespace dederi
