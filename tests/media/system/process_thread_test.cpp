#include "media/system/process_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "media/system/module.h"
#include "media/system/trace_capture.h"

namespace dederi {
namespace {

using std::chrono::milliseconds;

// Answers a fixed time until its next run and counts what the thread asks of it.
class CountingModule : public Module {
 public:
  explicit CountingModule(int32_t due_in_ms) : due_in_ms_(due_in_ms) {}
  int32_t ChangeUniqueId(int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override {
    ++asked;
    return due_in_ms_;
  }
  int32_t Process() override {
    ++processed;
    return 0;
  }
  std::atomic<int> asked{0};
  std::atomic<int> processed{0};

 private:
  const int32_t due_in_ms_;
};

TEST(ProcessThreadTest, RegistrationRulesAndTheirTraces) {
  test::TraceCapture capture;
  test::ScopedTraceCapture scope(&capture);
  std::unique_ptr<ProcessThread> thread(NewProcessThread());
  CountingModule a(1000), b(1000);
  EXPECT_EQ(0, thread->AddModule(&a));
  EXPECT_EQ(-1, thread->AddModule(&a));
  EXPECT_EQ(0, thread->AddModule(&b));
  EXPECT_TRUE(capture.Contains("number of registered modules has increased to 2"));
  EXPECT_EQ(0, thread->RemoveModule(&a));
  EXPECT_TRUE(capture.Contains("number of registered modules has decreased to 1"));
  EXPECT_EQ(-1, thread->RemoveModule(&a));
  EXPECT_EQ(0, thread->RemoveModule(&b));
  EXPECT_TRUE(capture.Contains("dederi::ProcessThreadImpl::ProcessThreadImpl created"));
  thread.reset();
  EXPECT_TRUE(capture.Contains("dederi::ProcessThreadImpl::~ProcessThreadImpl deleted"));
}

TEST(ProcessThreadTest, StartAndStopRules) {
  std::unique_ptr<ProcessThread> thread(NewProcessThread());
  EXPECT_EQ(0, thread->Stop());  // never started
  EXPECT_EQ(0, thread->Start());
  EXPECT_EQ(-1, thread->Start());
  EXPECT_EQ(0, thread->Stop());
  EXPECT_EQ(0, thread->Stop());
  // The module list survives a stop, and the thread can start again.
  CountingModule due_now(0);
  thread->AddModule(&due_now);
  EXPECT_EQ(0, thread->Start());
  while (due_now.processed < 3) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(0, thread->Stop());
  const int after_stop = due_now.processed;
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(after_stop, due_now.processed.load()) << "the thread was joined";
}

TEST(ProcessThreadTest, SleepsAtMost100MsAndRunsOnlyDueModules) {
  std::unique_ptr<ProcessThread> thread(NewProcessThread());
  CountingModule later(1000), due_now(0);
  thread->AddModule(&later);
  ASSERT_EQ(0, thread->Start());
  std::this_thread::sleep_for(milliseconds(550));
  thread->Stop();
  // Two questions per pass (the sleep, then the due check); a pass at least every 100 ms.
  EXPECT_GE(later.asked, 2 * 4);
  EXPECT_LE(later.asked, 2 * 8);
  EXPECT_EQ(0, later.processed);

  // A module that is always due is run pass after pass without waiting.
  thread->AddModule(&due_now);
  ASSERT_EQ(0, thread->Start());
  std::this_thread::sleep_for(milliseconds(100));
  thread->Stop();
  EXPECT_GT(due_now.processed, 20);
  EXPECT_EQ(0, later.processed);
}

TEST(ProcessThreadTest, AddingAModuleWakesTheThread) {
  std::unique_ptr<ProcessThread> thread(NewProcessThread());
  CountingModule later(1000), due_now(0);
  thread->AddModule(&later);
  ASSERT_EQ(0, thread->Start());
  std::this_thread::sleep_for(milliseconds(20));  // the thread now sleeps its 100 ms
  thread->AddModule(&due_now);
  // Without the wake-up the first run would wait for the rest of the sleep.
  const auto start = std::chrono::steady_clock::now();
  while (due_now.processed == 0 && std::chrono::steady_clock::now() - start < milliseconds(2000)) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  thread->Stop();
  EXPECT_GT(due_now.processed, 0);
}

}  // namespace
}  // namespace dederi
