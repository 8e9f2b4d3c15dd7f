// Message queues between threads: sends and their re-entrancy, time-outs, quit, ordering,
// waits on handles and input, timers and the object proxy of the interface table.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/com.h>
#include <platform/oleauto.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pacing_clock.h"

namespace {

// The tests run real threads that own windows and queues, and check what a call on one thread does
// on another. Most windows share QueueProc, whose reply values show which handler ran or on which
// thread. A worker publishes its window, thread id or cookie through an atomic, and the test spins
// on that before it sends or posts, so nothing is aimed at a window or queue that does not exist
// yet. Workers that capture locals by reference are told to end by a quit, an event or a flag and
// are joined before those locals go.
constexpr UINT kAsk = WM_USER + 1;
constexpr UINT kCallBack = WM_USER + 2;
constexpr UINT kRecord = WM_USER + 3;

// Written by the test thread and read in the handler on the other thread, so it is atomic; it must
// be set before kAsk is sent.
std::atomic<HWND> g_peer{nullptr};
// One pointer per thread: kRecord logs only on a thread that has pointed this at a vector, and
// skips the log elsewhere.
thread_local std::vector<UINT>* t_seen = nullptr;

// Runs on the thread that owns the window, whichever thread sent the message.
LRESULT CALLBACK QueueProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kAsk:
      // Asks back the sender while it waits for this answer.
      return SendMessageA(g_peer.load(), kCallBack, wParam, 0) + 1;
    case kCallBack:
      return static_cast<LRESULT>(wParam) * 10;
    // The reply is the id of the handling thread, so a sender can tell where its message ran.
    case kRecord:
      if (t_seen) t_seen->push_back(static_cast<UINT>(wParam));
      return static_cast<LRESULT>(GetCurrentThreadId());
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

// The static local registers the class once per process, however many tests call this; registering
// the same name again would fail. A failed assertion returns from this function only, not from the
// calling test.
void RegisterQueueClass() {
  static const ATOM atom = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = QueueProc;
    wc.lpszClassName = "QueueTestWindow";
    return RegisterClassA(&wc);
  }();
  ASSERT_NE(atom, 0);
}

// The window belongs to the thread that calls this, so call it on the thread that is to receive
// the messages, after RegisterQueueClass.
HWND MakeWindow() {
  return CreateWindowExA(0, "QueueTestWindow", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// A thread with a window and a message loop; ends on WM_QUIT.
struct LoopThread {
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> threadId{0};
  std::thread thread;
  LoopThread() {
    thread = std::thread([this] {
      HWND w = MakeWindow();
      threadId = GetCurrentThreadId();
      // Stored after threadId: the constructor waits for the window alone, and both members are
      // valid once it is seen.
      window = w;
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
      DestroyWindow(w);
    });
    while (!window.load()) std::this_thread::yield();
  }
  // The quit ends the loop and the join waits for the thread, which uses this object's members
  // until then.
  ~LoopThread() {
    PostThreadMessageA(threadId, WM_QUIT, 0, 0);
    PostMessageA(window, WM_CLOSE, 0, 0);
    thread.join();
  }
};

// Both threads are inside SendMessageA at once here. The blocked sender has to run kCallBack while
// it waits, or each thread would wait for the other for ever.
TEST(WindowQueue, CrossThreadSendServicesSendsToTheWaitingSender) {
  RegisterQueueClass();
  HWND mine = MakeWindow();
  ASSERT_NE(mine, nullptr);
  g_peer = mine;
  LoopThread other;
  // The other thread answers kAsk by sending kCallBack to this (waiting) thread: 7*10 + 1.
  EXPECT_EQ(SendMessageA(other.window, kAsk, 7, 0), 71);
  EXPECT_EQ(static_cast<DWORD>(SendMessageA(other.window, kRecord, 0, 0)), other.threadId.load());
  DestroyWindow(mine);
}

TEST(WindowQueue, SendTimeoutToAThreadThatNeverPumps) {
  RegisterQueueClass();
  std::atomic<HWND> window{nullptr};
  // Manual reset, not signalled: the idle thread stays blocked until the test has finished with
  // the time-out.
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread idle([&] {
    window = MakeWindow();
    WaitForSingleObject(release, INFINITE);  // no pumping
    DestroyWindow(window);
  });
  while (!window.load()) std::this_thread::yield();
  // A value other than 0, so that the check below proves the failed call wrote the result.
  DWORD_PTR result = 123;
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutA(window, kRecord, 0, 0, SMTO_NORMAL, 50, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(result, 0u);
  // A sender without a time-out is released with 0 when the thread ends without pumping.
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    // The handler would answer with a thread id, which is not 0, so a 0 also shows that it never
    // ran.
    EXPECT_EQ(SendMessageA(window, kRecord, 0, 0), 0);
    returned = true;
  });
  // Gives the sender time to get into its send. A slow start cannot fail the next check, as the
  // flag is then still false.
  Sleep(20);
  EXPECT_FALSE(returned.load());
  SetEvent(release);
  idle.join();
  sender.join();
  EXPECT_TRUE(returned.load());
  CloseHandle(release);
}

// A thread that ends with its windows still there takes them with it, no message sent (a
// WM_NCDESTROY on its way from another thread is answered 0 unseen): the state of a control among
// them goes too (a leak the leak checker reports otherwise).
TEST(WindowQueue, ControlsOfAnEndedThreadGoWithTheirState) {
  // Zeroed, so a window that could not be created shows as null below. Plain handles are enough
  // because they are read only after the join.
  HWND left[2] = {};
  std::thread owner([&] {
    left[0] = CreateWindowExA(0, "STATIC", "left", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // A child of the first window, so the test covers a top-level window and one inside it.
    left[1] = CreateWindowExA(0, "BUTTON", "left", WS_CHILD, 0, 0, 10, 10, left[0], nullptr, nullptr, nullptr);
  });
  owner.join();
  for (HWND window : left) {
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindow(window));
  }
}

TEST(WindowQueue, PeekCreatesTheQueueAndPostsKeepTheirOrder) {
  RegisterQueueClass();
  std::atomic<DWORD> id{0};
  std::atomic<bool> created{false};
  std::vector<UINT> seen;
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread worker([&] {
    id = GetCurrentThreadId();
    // The worker has made no message call yet and so has no queue, which is why the first post
    // below must fail.
    WaitForSingleObject(go, INFINITE);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // Set only after the peek has made the queue; a post before that would be refused like the
    // first one.
    created = true;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) seen.push_back(static_cast<UINT>(msg.wParam));
  });
  while (!id.load()) std::this_thread::yield();
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 1, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  SetEvent(go);
  while (!created.load()) std::this_thread::yield();
  for (UINT i = 0; i < 100; ++i) ASSERT_TRUE(PostThreadMessageA(id, WM_USER, i, 0));
  PostThreadMessageA(id, WM_QUIT, 0, 0);
  worker.join();
  // Fatal on a mismatch, as the loop below indexes 100 elements.
  ASSERT_EQ(seen.size(), 100u);
  for (UINT i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  CloseHandle(go);
}

TEST(WindowQueue, QuitEndsNestedLoopsInOrderAndComesAfterPosts) {
  std::vector<int> order;
  // A thread of its own keeps the quit out of the queue that the other tests use.
  std::thread([&] {
    MSG msg;
    // Asked for before the post, yet GetMessageA reports the quit only once no posted message is
    // left: the order is 1, then 100 + 5, then 200 + 5.
    PostQuitMessage(5);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 1, 0);
    // Inner loop: the post comes before the quit, then the quit ends it.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) order.push_back(static_cast<int>(msg.wParam));
    order.push_back(100 + static_cast<int>(msg.wParam));
    PostQuitMessage(static_cast<int>(msg.wParam));  // hand the quit on to the outer loop
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) order.push_back(-1);
    order.push_back(200 + static_cast<int>(msg.wParam));
    // The outer loop has used up the second quit, so nothing is left over.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  }).join();
  EXPECT_EQ(order, (std::vector<int>{1, 105, 205}));
}

constexpr UINT kEarlyReply = WM_USER + 4;
// Set by the test once its send has returned. The handler waits for it, so the test could not
// finish if ReplyMessage did not release the sender.
std::atomic<int> g_afterReply{0};

LRESULT CALLBACK ReplyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kEarlyReply) {
    EXPECT_TRUE(InSendMessage());
    EXPECT_TRUE(ReplyMessage(5));
    EXPECT_FALSE(ReplyMessage(6));  // answered once
    // The sender goes on while this handler still runs.
    while (g_afterReply.load() == 0) Sleep(1);
    // Dropped: the sender already has the 5.
    return 7;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST(WindowQueue, ReplyMessageReleasesTheSenderEarly) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ReplyProc;
  wc.lpszClassName = "ReplyTestWindow";
  RegisterClassA(&wc);
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> id{0};
  std::thread receiver([&] {
    window = CreateWindowExA(0, "ReplyTestWindow", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // Stored after the window, because the test waits for the id and then uses both.
    id = GetCurrentThreadId();
    EXPECT_FALSE(InSendMessage());
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    DestroyWindow(window);
  });
  while (!id.load()) std::this_thread::yield();
  EXPECT_EQ(SendMessageA(window, kEarlyReply, 0, 0), 5);
  g_afterReply = 1;
  PostThreadMessageA(id, WM_QUIT, 0, 0);
  receiver.join();
}

TEST(WindowQueue, FiltersByWindowAndRange) {
  RegisterQueueClass();
  HWND parent = MakeWindow();
  HWND child = CreateWindowExA(0, "QueueTestWindow", "", WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr, nullptr);
  HWND other = MakeWindow();
  MSG msg;
  // Empties the queue first, so the checks below see only the three posts made here.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  PostMessageA(other, WM_USER + 20, 0, 0);
  PostMessageA(child, WM_USER + 21, 0, 0);
  PostThreadMessageA(GetCurrentThreadId(), WM_USER + 22, 0, 0);
  // The high word holds the kinds of message now in the queue, the low word those that came since
  // the last check.
  EXPECT_EQ(HIWORD(GetQueueStatus(QS_POSTMESSAGE)), QS_POSTMESSAGE);
  // A window filter takes the window's children too.
  ASSERT_TRUE(PeekMessageA(&msg, parent, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, child);
  EXPECT_FALSE(PeekMessageA(&msg, parent, 0, 0, PM_REMOVE));
  // -1 takes only messages of no window.
  ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 22));
  // The child's message was taken above, so this range is empty although another post is still
  // queued.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 21, WM_USER + 21, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 20, WM_USER + 20, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // still there after PM_NOREMOVE
  EXPECT_EQ(msg.hwnd, other);
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE), 0u);
  DestroyWindow(parent);
  DestroyWindow(other);
}

TEST(WindowQueue, GetMessageOnAnInvalidWindowFails) {
  MSG msg;
  // The failure is -1, not 0, which is why the loops here test for > 0 rather than for non-zero.
  EXPECT_EQ(GetMessageA(&msg, reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x1234)), 0, 0), -1);
}

TEST(WindowQueue, MsgWaitSeesHandlesAndQueueInput) {
  // Auto reset: each wait that succeeds on the event uses up its signal, so the next wait starts
  // unsignalled.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(event);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 1000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
  const DWORD self = GetCurrentThreadId();
  // Joined before the wait, so the message is already queued when the wait begins.
  std::thread([self] { PostThreadMessageA(self, WM_USER, 0, 0); }).join();
  // The queue counts as one more object after the handles: with one handle its index is 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 1000, QS_POSTMESSAGE), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
  // CoWaitForMultipleHandles handles the queue while it waits, then reports the handle.
  std::thread([event] {
    Sleep(20);
    SetEvent(event);
  }).detach();
  // A value no success can give here, so the 0 checked below must have been written by the call.
  DWORD index = 99;
  EXPECT_EQ(CoWaitForMultipleHandles(0, 2000, 1, &event, &index), S_OK);
  EXPECT_EQ(index, 0u);
  // The message posted above was still queued when the wait began; it is gone because the wait
  // handled it.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  // The signal was used up by the wait before, so these 10 ms run out.
  EXPECT_EQ(CoWaitForMultipleHandles(0, 10, 1, &event, &index), RPC_S_CALLPENDING);
  CloseHandle(event);
}

// A timed wait times out no sooner than its time-out, whatever part of a millisecond it starts at
// and however the time between its readings of the clock falls.
TEST(WindowQueue, TimedWaitsEndNoSoonerThanTheirTimeOut) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  // Never signalled, so each wait below can end only by its time-out.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  constexpr ULONGLONG kMs = 1000000;
  // Each time-out from every twentieth of a millisecond, by two creeps.
  for (const DWORD timeout : {0u, 50u, 300u}) {
    // Twenty starts, 50000 ns apart, from 0 to 950000 ns into the millisecond.
    for (ULONGLONG within = 0; within < kMs; within += kMs / 20) {
      for (const ULONGLONG creep : {kMs / 10, kMs / 4}) {
        for (const bool com : {false, true}) {
          test_clock::PacingClock clock(1000 * kMs + within, creep, 0);
          // Declared after the clock, so it goes out of scope before the clock it points to.
          ScopedClockSource use(&clock);
          const ULONGLONG before = clock.MonotonicNanoseconds();
          DWORD index = 0;
          if (com)
            EXPECT_EQ(RPC_S_CALLPENDING, CoWaitForMultipleHandles(0, timeout, 1, &event, &index));
          else
            EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT),
                      MsgWaitForMultipleObjects(1, &event, FALSE, timeout, QS_ALLINPUT));
          // The wait's own time, without the creep of the two readings here.
          const ULONGLONG waited = clock.MonotonicNanoseconds() - before - 2 * creep;
          const std::string what = std::to_string(timeout) + " ms from " + std::to_string(within) + " ns by " +
                                   std::to_string(creep) + (com ? " (CoWait)" : " (MsgWait)");
          EXPECT_GE(waited, timeout * kMs) << what;
          // The upper bound allows one millisecond for rounding and twenty creeps for clock
          // readings: 50 ms at a creep of 250000 ns must stay under 56 ms.
          EXPECT_LT(waited, timeout * kMs + kMs + 20 * creep) << what;
        }
      }
    }
  }
  CloseHandle(event);
}

std::atomic<DWORD> g_procThread{0};
std::atomic<UINT_PTR> g_procId{0};
// Reached through DispatchMessageA, so it runs on the thread that pumps. The thread is stored
// before the id, which is what the loop watches.
void CALLBACK ThreadTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  g_procThread = GetCurrentThreadId();
  g_procId = id;
}

TEST(WindowQueue, TimersFireOnTheOwnerThread) {
  RegisterQueueClass();
  std::thread([] {
    const DWORD self = GetCurrentThreadId();
    HWND window = MakeWindow();
    std::vector<UINT> seen;
    t_seen = &seen;
    ASSERT_EQ(SetTimer(window, 42, 10, nullptr), 42u);
    // Without a window the id passed in is not used; the returned one identifies the timer and is
    // needed to kill it.
    const UINT_PTR a = SetTimer(nullptr, 0, 10, ThreadTimerProc);
    const UINT_PTR b = SetTimer(nullptr, 0, 10, nullptr);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    bool windowTimer = false;
    bool threadTimer = false;
    MSG msg;
    // Ends once all three timers have fired: two are seen as messages, the third by the id its
    // callback stored.
    while (!(windowTimer && threadTimer && g_procId.load() == a)) {
      ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
      if (msg.message == WM_TIMER && msg.hwnd == window && msg.wParam == 42) windowTimer = true;
      if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == b) threadTimer = true;
      DispatchMessageA(&msg);
    }
    EXPECT_EQ(g_procThread.load(), self);
    EXPECT_TRUE(KillTimer(window, 42));
    EXPECT_TRUE(KillTimer(nullptr, a));
    EXPECT_TRUE(KillTimer(nullptr, b));
    // The first kill removed the timer, so a second finds none.
    EXPECT_FALSE(KillTimer(nullptr, b));
    // Killed timers bring nothing more.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 60, QS_TIMER), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(GetQueueStatus(QS_TIMER), 0u);
    DestroyWindow(window);
    // The pointer refers to a local vector of this thread and must not outlive it.
    t_seen = nullptr;
  }).join();
}

// A counting automation object that remembers which thread called it.
class ThreadCheckObject : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Never deletes: the object lives on the test's stack, and the count is only compared at the
  // end.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Records the calling thread and answers twice the id, so 21 gives 42. The result is optional
  // and may be null.
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    calledOn = GetCurrentThreadId();
    if (result) {
      result->vt = VT_I4;
      result->lVal = id * 2;
    }
    return S_OK;
  }
  // Starts at 1 for the test's own reference.
  std::atomic<ULONG> refs{1};
  std::atomic<DWORD> calledOn{0};
};

TEST(WindowQueue, InterfaceTableProxyRunsCallsOnTheOwnerThread) {
  ThreadCheckObject object;
  std::atomic<DWORD> cookie{0};
  std::atomic<DWORD> owner{0};
  std::atomic<bool> stop{false};
  std::thread ownerThread([&] {
    CoInitialize(nullptr);
    MSG msg;
    // Makes the thread's queue before the cookie is published, so calls can reach it from then on.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    IGlobalInterfaceTable* git = nullptr;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                     reinterpret_cast<void**>(&git));
    DWORD c = 0;
    git->RegisterInterfaceInGlobal(&object, IID_IDispatch, &c);
    owner = GetCurrentThreadId();
    // Published last: the test waits for the cookie and later relies on owner being set.
    cookie = c;
    while (!stop.load()) {
      // Wakes at least every 20 ms, so the stop flag is noticed even when no message arrives.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    git->RevokeInterfaceFromGlobal(c);
    git->Release();
    CoUninitialize();
  });
  while (!cookie.load()) std::this_thread::yield();
  CoInitialize(nullptr);
  IGlobalInterfaceTable* git = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(&git)),
            S_OK);
  IDispatch* proxy = nullptr;
  ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)), S_OK);
  // A different pointer shows that this thread was given a proxy and not the object itself.
  EXPECT_NE(static_cast<void*>(proxy), static_cast<void*>(&object));
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Completes only because the owner thread is still pumping; the call runs there while this
  // thread waits.
  EXPECT_EQ(proxy->Invoke(21, GUID{}, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, 42);
  EXPECT_EQ(object.calledOn.load(), owner.load());
  // Released before stop is set, while the owner thread still handles messages.
  proxy->Release();
  git->Release();
  CoUninitialize();
  stop = true;
  ownerThread.join();
  // Back to the first reference: the table and the proxy have given up all they took.
  EXPECT_EQ(object.refs.load(), 1u);
}

}  // namespace
