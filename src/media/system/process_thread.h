// The media engine's process thread: one thread, named "ProcessThread", that runs each
// registered Module's Process when its TimeUntilNextProcess says it is due, and sleeps in
// between (at most a second). Modules run on that thread with the thread's lock held, so adding
// or removing a module from another thread waits until the current pass is over.
#pragma once

#include <cstdint>

namespace dederi {

class Module;

class ProcessThread {
 public:
  // Stop the thread before deleting it.
  virtual ~ProcessThread() = default;

  // 0; -1 when the thread already runs.
  virtual int32_t Start() = 0;
  // 0 also when no thread runs; -1 when the thread did not end in time.
  virtual int32_t Stop() = 0;
  // 0; -1 when the module is registered already. The thread recomputes its sleep at once.
  virtual int32_t AddModule(Module* module) = 0;
  // 0; -1 when the module is not registered.
  virtual int32_t RemoveModule(Module* module) = 0;
};

// A new process thread that is not started; ownership passes to the caller.
ProcessThread* NewProcessThread();

}  // namespace dederi
