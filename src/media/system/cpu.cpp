/*
 * Measures processor load on a background thread that ends at destruction or when initialisation
 * fails. The thread's first step sizes the arrays and marks the meter ready; later steps wait on
 * an event, then turn the change in idle and elapsed time into a percentage. Readers take no lock
 * and rely on atomic flags and a count to see whether the arrays may be used. Two lock and
 * condition pairs serve the shutdown, which waits first for initialisation to finish and then for
 * the thread to acknowledge the end.
 */
#include <platform/perf.h>

#include <atomic>
#include <memory>
#include <vector>

#include "media/system/condition_variable_wrapper.h"
#include "media/system/cpu_wrapper.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/event_wrapper.h"
#include "media/system/thread_wrapper.h"

namespace dederi {
namespace {

constexpr uint32_t kSamplePeriodMs = 1000;

// Samples the per-processor idle and elapsed times once a second on its own thread. The loads are
// written with relaxed atomic stores and may be read at any time; a value may be one sample old.
class CpuWindows : public CpuWrapper {
 public:
  CpuWindows() {
    thread_.reset(ThreadWrapper::CreateThread(Process, this, kNormalPriority, "CpuWindows"));
    init_lock_.reset(CriticalSectionWrapper::CreateCriticalSection());
    init_condition_.reset(ConditionVariableWrapper::CreateConditionVariable());
    terminate_lock_.reset(CriticalSectionWrapper::CreateCriticalSection());
    terminate_condition_.reset(ConditionVariableWrapper::CreateConditionVariable());
    sleep_event_.reset(EventWrapper::Create());
    if (!thread_ || !init_lock_ || !init_condition_ || !terminate_lock_ || !terminate_condition_ || !sleep_event_) {
      // Marked as terminated, so readers get -1 and the destructor does not wait for a thread that
      // never ran.
      has_terminated_ = true;
      return;
    }
    // Set before Start, because the first step on the new thread tests it; set later, that step
    // could skip the initialisation.
    initialize_requested_ = true;
    unsigned int id = 0;
    if (!thread_->Start(id)) {
      initialize_requested_ = false;
      has_terminated_ = true;
    }
  }

  ~CpuWindows() override {
    if (init_lock_ && init_condition_) {
      CriticalSectionScoped guard(init_lock_.get());
      while (initialize_requested_) init_condition_->SleepCS(*init_lock_);
    }
    if (terminate_lock_ && terminate_condition_ && sleep_event_) {
      CriticalSectionScoped guard(terminate_lock_.get());
      terminate_requested_ = true;
      sleep_event_->Set();  // ends the one-second wait early
      while (!has_terminated_) terminate_condition_->SleepCS(*terminate_lock_);
    }
    if (thread_) thread_->Stop();
  }

  int32_t CpuUsage(int8_t* /*process_name*/, uint32_t /*length*/) override { return -1; }
  int32_t CpuUsage(uint32_t /*process_id*/) override { return -1; }

  int32_t CpuUsage() override {
    if (!has_initialized_ || has_terminated_ || count_ == 0) return -1;
    // The last entry is the total. With 4 processors count_ is 5: loads_[0] to loads_[3] are the
    // cores and loads_[4] is the overall load.
    return static_cast<int32_t>(std::atomic_ref<uint32_t>(loads_[count_ - 1]).load(std::memory_order_relaxed));
  }

  int32_t CpuUsageMultiCore(uint32_t& cores, uint32_t*& loads) override {
    if (!has_initialized_ || has_terminated_ || count_ == 0) {
      cores = 0;
      loads = nullptr;
      return -1;
    }
    cores = count_ - 1;
    loads = loads_.data();
    return CpuUsage();
  }

  // Both do nothing; a running meter polls until it is destroyed.
  void Reset() override {}
  void Stop() override {}

 private:
  static bool Process(void* obj) { return static_cast<CpuWindows*>(obj)->ProcessStep(); }

  bool ProcessStep() {
    {
      CriticalSectionScoped guard(terminate_lock_.get());
      if (terminate_requested_) {
        ReleaseCounters();
        terminate_condition_->WakeAll();
        return false;
      }
    }
    if (initialize_requested_) {
      bool ok;
      {
        CriticalSectionScoped guard(init_lock_.get());
        // Cleared before the work is done, yet init_lock_ is held to the end, so a destructor that
        // holds the lock cannot see false until Initialize has finished.
        initialize_requested_ = false;
        ok = Initialize();
        has_initialized_ = ok;
        init_condition_->WakeAll();
      }
      if (!ok) {
        CriticalSectionScoped guard(terminate_lock_.get());
        terminate_requested_ = true;
        return true;  // the next step ends the thread
      }
    }
    if (sleep_event_->Wait(kSamplePeriodMs) == kEventTimeout) Sample();
    return true;
  }

  bool Initialize() {
    {
      CriticalSectionScoped guard(terminate_lock_.get());
      if (terminate_requested_) return false;
    }
    DWORD needed = 0;
    // Asking with no room must report the number of processors plus the total.
    if (PerfGetProcessorTimes(nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= count_) {
      return false;
    }
    loads_.assign(needed, 0);
    previous_idle_.assign(needed, 0);
    previous_elapsed_.assign(needed, 0);
    samples_.assign(needed, PERF_PROCESSOR_TIMES{});
    count_ = needed;
    DWORD fetched = 0;
    // Proves that the counters can be read. The values are not a baseline: the first Sample
    // supplies that, so loads stay 0 until the second.
    return PerfGetProcessorTimes(samples_.data(), needed, &fetched) != FALSE;
  }

  void Sample() {
    DWORD fetched = 0;
    // A failed or incomplete fetch leaves loads and baselines alone; the next good one then
    // averages over the longer interval.
    if (!PerfGetProcessorTimes(samples_.data(), count_, &fetched) || fetched != count_) return;
    for (uint32_t i = 0; i < count_; ++i) {
      const ULONGLONG idle = samples_[i].IdleTime;
      const ULONGLONG elapsed = samples_[i].ElapsedTime;
      // Zero marks a missing baseline. A counter that ran backwards is skipped too, as the
      // unsigned difference would wrap; both cases just store a new baseline.
      if (idle >= previous_idle_[i] && elapsed >= previous_elapsed_[i] && previous_idle_[i] != 0 &&
          previous_elapsed_[i] != 0) {
        const ULONGLONG idle_delta = idle - previous_idle_[i];
        const ULONGLONG elapsed_delta = elapsed - previous_elapsed_[i];
        uint32_t load = 0;
        if (idle_delta < elapsed_delta) {
          const float idle_ratio = static_cast<float>(idle_delta) / static_cast<float>(elapsed_delta);
          // For 750 idle out of 1000 elapsed the ratio is 0.75 and the load 100 - 75 = 25. The
          // test above keeps the ratio from exceeding 1, so the subtraction cannot wrap.
          load = 100 - static_cast<uint32_t>(100.0f * idle_ratio);
        }
        std::atomic_ref<uint32_t>(loads_[i]).store(load, std::memory_order_relaxed);
      }
      previous_idle_[i] = idle;
      previous_elapsed_[i] = elapsed;
    }
  }

  // Once only; also ends the meter for readers.
  void ReleaseCounters() {
    if (has_terminated_) return;
    has_terminated_ = true;
  }

  std::unique_ptr<ThreadWrapper> thread_;
  std::atomic<bool> initialize_requested_{false};
  std::atomic<bool> has_initialized_{false};
  std::unique_ptr<CriticalSectionWrapper> init_lock_;
  std::unique_ptr<ConditionVariableWrapper> init_condition_;
  // Plain bool, because each access holds terminate_lock_; has_terminated_ is atomic since readers
  // test it without a lock.
  bool terminate_requested_ = false;
  std::atomic<bool> has_terminated_{false};
  std::unique_ptr<CriticalSectionWrapper> terminate_lock_;
  std::unique_ptr<ConditionVariableWrapper> terminate_condition_;
  std::unique_ptr<EventWrapper> sleep_event_;
  // Sized once by the initialisation and kept until destruction, so a reader's array stays valid.
  std::vector<uint32_t> loads_;
  std::atomic<uint32_t> count_{0};
  // Used by the polling thread alone, like the two baselines below, so they need no lock or
  // atomics.
  std::vector<PERF_PROCESSOR_TIMES> samples_;
  std::vector<ULONGLONG> previous_idle_;
  std::vector<ULONGLONG> previous_elapsed_;
};

}  // namespace

CpuWrapper* CpuWrapper::CreateCpu() {
  return new CpuWindows();
}

}  // namespace dederi
