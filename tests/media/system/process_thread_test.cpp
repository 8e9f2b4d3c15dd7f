#include "media/system/process_thread.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include "media/system/module.h"
#include "media/system/trace_capture.h"

namespace dederi {
namespace {

using std::chrono::milliseconds;

// Answers a fixed time until its next run and counts what the thread asks of it (and, for the
// first questions, when on the layer's clock).
class CountingModule : public Module {
 public:
  explicit CountingModule(int32_t due_in_ms) : due_in_ms_(due_in_ms) {}
  int32_t ChangeUniqueId(int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (askedAt.size() < 40) askedAt.push_back(GetTickCount64());
    }
    ++asked;
    return due_in_ms_;
  }
  int32_t Process() override {
    ++processed;
    return 0;
  }
  std::atomic<int> asked{0};
  std::atomic<int> processed{0};
  std::mutex lock;
  std::vector<ULONGLONG> askedAt;

 private:
  const int32_t due_in_ms_;
};

// Waits in real time (a wait of the layer would move a manual clock); false after 30 s.
template <typename Predicate>
bool PollFor(Predicate done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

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

// On a clock of the test's own, which only the thread's waits move: what lies between two of its
// passes is the sleep it chose, however a busy machine schedules it. The thread is stopped on the
// real clock (a stop's bounded wait would move the manual one).
TEST(ProcessThreadTest, SleepsAtMostASecondAndRunsOnlyDueModules) {
  ManualClock clock(1000000000ull);  // outlives the thread, which may still be reading it
  std::unique_ptr<ProcessThread> thread(NewProcessThread());
  CountingModule later(5000), due_now(0);
  thread->AddModule(&later);
  {
    ScopedClockSource use(&clock);
    ASSERT_EQ(0, thread->Start());
    EXPECT_TRUE(PollFor([&] { return later.asked >= 21; }));
  }
  thread->Stop();
  // Two questions per pass: the sleep before it, then the due check after it. The first pass finds
  // the wake-up its registration set and does not sleep; every later one sleeps a second (the
  // module is due in five, the thread sleeps a second at most).
  {
    std::lock_guard<std::mutex> guard(later.lock);
    ASSERT_GE(later.askedAt.size(), 21u);
    EXPECT_EQ(later.askedAt[1], later.askedAt[0]);
    for (size_t i = 2; i < 21; ++i)
      EXPECT_EQ(later.askedAt[i] - later.askedAt[1], 1000u * ((i - 1) / 2)) << "question " << i;
  }
  EXPECT_EQ(0, later.processed);

  // A module that is always due is run pass after pass without waiting: the clock stands still.
  thread->AddModule(&due_now);
  {
    ScopedClockSource use(&clock);
    const ULONGLONG before = GetTickCount64();
    ASSERT_EQ(0, thread->Start());
    EXPECT_TRUE(PollFor([&] { return due_now.processed > 20; }));
    EXPECT_EQ(GetTickCount64(), before) << "the thread slept";
  }
  thread->Stop();
  EXPECT_EQ(0, later.processed);
}

TEST(ProcessThreadTest, AddingAModuleWakesTheThread) {
  std::unique_ptr<ProcessThread> thread(NewProcessThread());
  CountingModule later(1000), due_now(0);
  thread->AddModule(&later);
  ASSERT_EQ(0, thread->Start());
  std::this_thread::sleep_for(milliseconds(20));  // the thread now sleeps its second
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
