#include "media/system/process_thread.h"

#include <algorithm>
#include <list>
#include <memory>

#include "media/system/critical_section_wrapper.h"
#include "media/system/event_wrapper.h"
#include "media/system/module.h"
#include "media/system/thread_wrapper.h"
#include "media/system/trace.h"

namespace dederi {
namespace {

// The thread wakes at least this often, even with no module due (each module says when it is due
// next, and a module added wakes the thread: a program at rest sleeps the whole second).
constexpr int32_t kMaxSleepMs = 1000;

class ProcessThreadImpl : public ProcessThread {
 public:
  ProcessThreadImpl() {
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "dederi::ProcessThreadImpl::ProcessThreadImpl");
  }

  ~ProcessThreadImpl() override {
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "dederi::ProcessThreadImpl::~ProcessThreadImpl");
  }

  int32_t Start() override {
    CriticalSectionScoped lock(*lock_);
    if (thread_ != nullptr) return -1;
    thread_.reset(ThreadWrapper::CreateThread(Run, this, kNormalPriority, "ProcessThread"));
    unsigned int id = 0;
    if (!thread_->Start(id)) {
      thread_.reset();
      return -1;
    }
    return 0;
  }

  int32_t Stop() override {
    CriticalSectionScoped lock(*lock_);
    if (thread_ == nullptr) return 0;
    thread_->SetNotAlive();
    std::unique_ptr<ThreadWrapper> thread(thread_.release());
    wake_up_->Set();
    // Joined outside the lock: the thread may be waiting for it to finish its pass.
    lock.Leave();
    if (!thread->Stop()) {
      // Deleting a wrapper whose thread still runs is safe; it keeps what it uses alive.
      return -1;
    }
    return 0;
  }

  int32_t AddModule(Module* module) override {
    CriticalSectionScoped lock(*lock_);
    if (std::find(modules_.begin(), modules_.end(), module) != modules_.end()) return -1;
    modules_.push_front(module);
    Trace::Add(kTraceInfo, kTraceUtility, -1, "number of registered modules has increased to %d",
               static_cast<int>(modules_.size()));
    // The new module may be due sooner than the thread's current sleep.
    wake_up_->Set();
    return 0;
  }

  int32_t RemoveModule(Module* module) override {
    CriticalSectionScoped lock(*lock_);
    auto it = std::find(modules_.begin(), modules_.end(), module);
    if (it == modules_.end()) return -1;
    modules_.erase(it);
    Trace::Add(kTraceInfo, kTraceUtility, -1, "number of registered modules has decreased to %d",
               static_cast<int>(modules_.size()));
    return 0;
  }

 private:
  static bool Run(void* obj) { return static_cast<ProcessThreadImpl*>(obj)->Process(); }

  bool Process() {
    int32_t sleep_ms = kMaxSleepMs;
    {
      CriticalSectionScoped lock(*lock_);
      for (Module* module : modules_) sleep_ms = std::min(sleep_ms, module->TimeUntilNextProcess());
    }
    if (sleep_ms > 0) {
      if (wake_up_->Wait(static_cast<uint32_t>(sleep_ms)) == kEventError) return true;
      CriticalSectionScoped lock(*lock_);
      if (thread_ == nullptr) return false;  // released by Stop
    }
    CriticalSectionScoped lock(*lock_);
    for (Module* module : modules_) {
      if (module->TimeUntilNextProcess() < 1) module->Process();
    }
    return true;
  }

  std::unique_ptr<EventWrapper> wake_up_{EventWrapper::Create()};
  std::unique_ptr<CriticalSectionWrapper> lock_{CriticalSectionWrapper::CreateCriticalSection()};
  std::list<Module*> modules_;  // newest first
  std::unique_ptr<ThreadWrapper> thread_;
};

}  // namespace

ProcessThread* NewProcessThread() {
  return new ProcessThreadImpl();
}

}  // namespace dederi
