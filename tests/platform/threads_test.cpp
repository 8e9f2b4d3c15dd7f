/*
 * Runs the Win32 thread calls against real threads and checks what a caller can observe: exit
 * codes, signalled handles, ids, names, priorities, queued calls and thread-local slots. Several
 * start routines get a pointer to a variable on the test's stack, so those tests wait for the
 * thread before they read the result or let the variable go. Where timing matters, an event or a
 * counter holds threads in place, and short waits that must time out show that a thread has not
 * ended.
 */
#include <gtest/gtest.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

namespace {

// Ends with 7 once `g_release` is set: the test looks at the running thread first, however late
// a busy machine lets it look.
HANDLE g_release = nullptr;
DWORD WINAPI ReturnSevenWhenReleased(LPVOID) {
  WaitForSingleObject(g_release, INFINITE);
  return 7;
}

DWORD WINAPI ReportId(LPVOID parameter) {
  *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
  return 0;
}

DWORD WINAPI ExitEarly(LPVOID) {
  ExitThread(42);
}

TEST(Thread, HandleSignalledAtEndWithExitCode) {
  DWORD id = 0;
  // Manual reset and unset at first: the thread stays blocked until SetEvent below, so the checks
  // for STILL_ACTIVE and the timeout cannot race with its end.
  g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, ReturnSevenWhenReleased, nullptr, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(thread), id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(thread, 20), static_cast<DWORD>(WAIT_TIMEOUT)) << "not signalled while it runs";
  SetEvent(g_release);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
  CloseHandle(thread);
  CloseHandle(g_release);

  thread = CreateThread(nullptr, 0, ExitEarly, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(thread);
}

TEST(Thread, SuspendedUntilResumedAndIdsMatch) {
  DWORD seen = 0, id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ReportId, &seen, CREATE_SUSPENDED, &id);
  EXPECT_EQ(WaitForSingleObject(thread, 30), static_cast<DWORD>(WAIT_TIMEOUT));
  // ResumeThread returns the suspend count from before the call: 1 drops to 0 and the thread runs.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(seen, id);
  EXPECT_NE(id, GetCurrentThreadId());
  CloseHandle(thread);
}

struct Named {
  HANDLE go;
  DWORD id;
  // Linux keeps at most 15 characters of a thread name; with the line end and the terminator that
  // is 17 bytes.
  char comm[32];
};

DWORD WINAPI ReadOwnName(LPVOID parameter) {
  auto* named = static_cast<Named*>(parameter);
  // Holds the read back until the test has set the name, or the thread could still find its old
  // one.
  WaitForSingleObject(named->go, 5000);
  named->id = GetCurrentThreadId();
  char path[64];
  // The path exists only if the id is the kernel's own thread id; otherwise comm stays empty and
  // the test's comparison fails.
  std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", static_cast<unsigned>(named->id));
  if (FILE* file = std::fopen(path, "r")) {
    if (!std::fgets(named->comm, sizeof named->comm, file)) named->comm[0] = '\0';
    std::fclose(file);
  }
  return 0;
}

// A caller that does not ask for the id gets the handle at once; the id and the thread's name
// still reach the thread, whether it has started yet or not (also when held suspended).
TEST(Thread, HandleWithoutIdStillNamesAndIdentifiesTheThread) {
  for (const DWORD flags : {DWORD{0}, DWORD{CREATE_SUSPENDED}}) {
    Named named{CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, ""};
    HANDLE thread = CreateThread(nullptr, 0, ReadOwnName, &named, flags, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(SetThreadDescription(thread, u"zel-request"), S_OK);
    const DWORD id = GetThreadId(thread);
    EXPECT_NE(id, 0u);
    if (flags) {
      EXPECT_EQ(ResumeThread(thread), 1u);
    }
    SetEvent(named.go);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(named.id, id) << flags;
    EXPECT_STREQ(named.comm, "zel-request\n") << flags;
    CloseHandle(thread);
    CloseHandle(named.go);
  }
}

unsigned __stdcall CrtStart(void* parameter) {
  return *static_cast<unsigned*>(parameter) + 1;
}

TEST(Thread, BeginThreadExGivesAWaitableHandle) {
  unsigned input = 9, id = 0;
  const UINT_PTR handle = _beginthreadex(nullptr, 0, CrtStart, &input, 0, &id);
  ASSERT_NE(handle, 0u);
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 10u);
  CloseHandle(thread);
}

TEST(Thread, PseudoHandlesPrioritiesAndUnsupportedControl) {
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 5));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Puts the test thread back to normal for whatever runs on it later.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);

  HANDLE real = nullptr;
  // GetCurrentThread gives a pseudo handle that means whichever thread uses it; the duplicate is a
  // real handle bound to this thread.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetThreadId(real), GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(real, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a running thread is not signalled";
  EXPECT_FALSE(TerminateThread(real, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(real);
}

TEST(Thread, ForeignThreadHandleSignalledWhenItEnds) {
  HANDLE handle = nullptr;
  std::atomic<bool> go{false};
  // This thread does not come from CreateThread. It has to duplicate its pseudo handle itself, as
  // the same call made in the test body would name the test's thread.
  std::thread worker([&] {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0, FALSE, 0);
    go = true;
  });
  worker.join();
  ASSERT_TRUE(go);
  EXPECT_EQ(WaitForSingleObject(handle, 5000), WAIT_OBJECT_0);
  CloseHandle(handle);
}

TEST(Thread, IdsAreDistinctAcrossLiveThreads) {
  std::set<DWORD> ids;
  std::mutex lock;
  std::atomic<int> arrived{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      {
        // The lock ends before the wait below: held through it, it would keep the other threads
        // from arriving.
        std::lock_guard<std::mutex> guard(lock);
        ids.insert(GetCurrentThreadId());
      }
      // Keeps all eight threads alive until the last has its id, since the id of an ended thread
      // can be given out again.
      ++arrived;
      while (arrived < 8) std::this_thread::yield();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids.size(), 8u);
}

void CALLBACK CountApc(ULONG_PTR counter) {
  ++*reinterpret_cast<int*>(counter);
}

TEST(Thread, AlertableSleepRunsQueuedCalls) {
  HANDLE self = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE, 0);
  int counter = 0;
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  EXPECT_EQ(QueueUserAPC(CountApc, self, reinterpret_cast<ULONG_PTR>(&counter)), 1u);
  EXPECT_EQ(SleepEx(0, FALSE), 0u);
  EXPECT_EQ(counter, 0) << "a non-alertable sleep runs nothing";
  std::thread([&] {
    Sleep(20);
    QueueUserAPC(CountApc, self, reinterpret_cast<ULONG_PTR>(&counter));
  }).detach();
  // One call is already queued and the other comes about 20 ms later, so this sleep may run one or
  // both; the next sleep is needed only if one is left.
  EXPECT_EQ(SleepEx(INFINITE, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_GE(counter, 1);
  if (counter < 2) {
    EXPECT_EQ(SleepEx(5000, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  }
  EXPECT_EQ(counter, 2);
  CloseHandle(self);
}

TEST(ThreadLocalStorage, PerThreadValuesAndFreshSlots) {
  const DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int here = 1, there = 2;
  EXPECT_TRUE(TlsSetValue(index, &here));
  // Starts non-null, so the nullptr expected later must come from the new thread's TlsGetValue.
  LPVOID seenThere = &here;
  std::thread([&] {
    seenThere = TlsGetValue(index);
    TlsSetValue(index, &there);
  }).join();
  EXPECT_EQ(seenThere, nullptr);
  EXPECT_EQ(TlsGetValue(index), &here);
  EXPECT_TRUE(TlsFree(index));
  EXPECT_FALSE(TlsFree(index));
  const DWORD again = TlsAlloc();
  // The freed index must come back here, so the empty value shows that the old &here was dropped.
  EXPECT_EQ(again, index);
  EXPECT_EQ(TlsGetValue(again), nullptr) << "a slot handed out again starts empty";
  TlsFree(again);
}

}  // namespace
