// A thread that calls a run function in a loop until it returns false or the thread is stopped.
#pragma once

#include <cstdint>

namespace dederi {

// Returns true to be called again.
using ThreadRunFunction = bool (*)(void* obj);
using ThreadObj = void*;

enum ThreadPriority {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5,
};

class ThreadWrapper {
 public:
  enum { kThreadMaxNameLength = 64 };

  // A thread object that is not yet running; `name` may be null and is cut to 63 characters.
  static ThreadWrapper* CreateThread(ThreadRunFunction func = nullptr, ThreadObj obj = nullptr,
                                     ThreadPriority priority = kNormalPriority, const char* name = nullptr);

  // Call Stop before deleting a started thread. Deleting it while its thread still runs (after a Stop that
  // timed out) is safe: the thread keeps what it uses alive until it ends.
  virtual ~ThreadWrapper() = default;

  // Ends the loop after the current call of the run function.
  virtual void SetNotAlive() = 0;
  // Returns once the new thread has begun; writes its id.
  virtual bool Start(unsigned int& id) = 0;
  virtual bool SetAffinity(const int* /*processor_numbers*/, unsigned int /*count*/) { return false; }
  // True when the thread has ended; false when it did not end within 2 s.
  virtual bool Stop() = 0;
  // Kills the thread.
  virtual bool Shutdown() { return false; }
};

}  // namespace dederi
