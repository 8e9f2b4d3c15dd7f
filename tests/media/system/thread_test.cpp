/*
 * Starts threads whose run function is called in a loop, and checks the ways that loop ends: the
 * function returns false, Stop is called, or SetNotAlive is. The object passed to CreateThread
 * comes back as the void pointer and belongs to the test, so it has to live as long as the thread
 * may use it. Trace lines tell a test that a thread has stopped without a call to Stop, and call
 * counts that no longer grow show that the loop is over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "media/system/event_wrapper.h"
#include "media/system/thread_wrapper.h"
#include "media/system/trace_capture.h"

namespace dederi {
namespace {

using std::chrono::milliseconds;
using test::ScopedTraceCapture;
using test::TraceCapture;

struct Counter {
  std::atomic<int> calls{0};
  int stop_at = 0;  // 0 = never
};

bool CountCalls(void* obj) {
  auto* c = static_cast<Counter*>(obj);
  const int n = ++c->calls;
  std::this_thread::sleep_for(milliseconds(1));
  // With stop_at 5 the fifth call compares 5 < 5 and returns false, so exactly five calls are
  // made.
  return c->stop_at == 0 || n < c->stop_at;
}

TEST(ThreadTest, RunsUntilTheRunFunctionReturnsFalse) {
  TraceCapture capture;
  ScopedTraceCapture scope(&capture);
  Counter counter;
  counter.stop_at = 5;
  std::unique_ptr<ThreadWrapper> thread(
      ThreadWrapper::CreateThread(CountCalls, &counter, kHighPriority, "counting thread"));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  EXPECT_NE(id, 0u);
  // Waits for the loop to end by itself before Stop, which could otherwise cut the count short of
  // five.
  ASSERT_TRUE(capture.WaitFor("Thread with name:counting thread stopped"));
  EXPECT_EQ(counter.calls, 5);
  EXPECT_TRUE(thread->Stop());
  EXPECT_TRUE(capture.Contains("Thread with name:counting thread started "));
  // The thread column of those lines carries the new thread's id.
  for (const auto& line : capture.Lines()) {
    if (line.text.find("Thread with name") != std::string::npos) {
      EXPECT_NE(line.text.find(std::to_string(id) + "; Thread"), std::string::npos) << line.text;
    }
  }
}

TEST(ThreadTest, StartNeedsARunFunctionAndUnnamedThreadsSaySo) {
  unsigned int id = 0;
  std::unique_ptr<ThreadWrapper> empty(ThreadWrapper::CreateThread());
  EXPECT_FALSE(empty->Start(id));
  EXPECT_TRUE(empty->Stop());

  TraceCapture capture;
  ScopedTraceCapture scope(&capture);
  Counter counter;
  counter.stop_at = 1;
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(CountCalls, &counter));
  ASSERT_TRUE(thread->Start(id));
  ASSERT_TRUE(capture.WaitFor("Thread without name stopped"));
  EXPECT_TRUE(capture.Contains("Thread without name started"));
  EXPECT_TRUE(thread->Stop());
}

TEST(ThreadTest, StopFromAnotherThreadEndsTheLoop) {
  Counter counter;
  std::unique_ptr<ThreadWrapper> thread(
      ThreadWrapper::CreateThread(CountCalls, &counter, kRealtimePriority, "endless"));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  while (counter.calls < 3) std::this_thread::sleep_for(milliseconds(1));
  bool stopped = false;
  // stopped is a plain bool; the join orders this write before the read below.
  std::thread stopper([&] { stopped = thread->Stop(); });
  stopper.join();
  EXPECT_TRUE(stopped);
  const int calls = counter.calls;
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(counter.calls, calls);
}

TEST(ThreadTest, SetNotAliveEndsTheLoopAfterTheCurrentCall) {
  Counter counter;
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(CountCalls, &counter));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  // This may come before the first call, so no particular count is expected; once Stop has
  // returned, the count just must not grow.
  thread->SetNotAlive();
  EXPECT_TRUE(thread->Stop());
  const int calls = counter.calls;
  std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(counter.calls, calls);
}

struct Blocker {
  std::unique_ptr<EventWrapper> release{EventWrapper::Create()};
  std::atomic<bool> entered{false};
};

bool BlockOnce(void* obj) {
  auto* b = static_cast<Blocker*>(obj);
  b->entered = true;
  // The ten-second limit outlasts Stop's wait but still lets the thread end if the event is never
  // set.
  b->release->Wait(10000);
  return true;
}

// After a Stop that times out the owner deletes the thread object; the thread still runs and must find
// what it uses alive when its run function finally returns (the sanitizer builds catch a late use).
TEST(ThreadTest, StopThatTimesOutKeepsTheThreadsStateAlive) {
  TraceCapture capture;
  ScopedTraceCapture scope(&capture);
  Blocker blocker;
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(BlockOnce, &blocker, kNormalPriority, "stuck"));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  while (!blocker.entered) std::this_thread::sleep_for(milliseconds(1));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(thread->Stop());
  // Stop waits about two seconds before it gives up; the bound leaves 10 ms for clock imprecision.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(1990));
  // The wrapper goes while its thread is still inside BlockOnce; blocker stays, because the thread
  // is waiting on its event.
  thread.reset();

  blocker.release->Set();
  // The loop ends after the blocked call returns: the object asked it to stop.
  ASSERT_TRUE(capture.WaitFor("Thread with name:stuck stopped"));
  std::this_thread::sleep_for(milliseconds(20));  // let the thread finish its last steps
}

}  // namespace
}  // namespace dederi
