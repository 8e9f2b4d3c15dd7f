// Message queues and timers: cross-thread post latency (median and 99th percentile), sent-message
// round trips, and the lateness of base timers with 10, 100 and 1,000 armed.
#include <benchmark/benchmark.h>
#include <platform/clock.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "base/timers.h"

namespace {

constexpr UINT kPing = WM_USER + 10;
// BenchProc stores the stamp here before it raises g_count. A poster that has seen the count
// change can therefore read the stamp of its own message.
std::atomic<ULONGLONG> g_handled{0};
std::atomic<long> g_count{0};

// The steady clock is shared by all threads of the process and never steps back, so a stamp taken
// on the receiving thread can be subtracted from one taken on the sending thread.
ULONGLONG NowNs() {
  return static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

LRESULT CALLBACK BenchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kPing) {
    // The stamp must come before the increment. With the two swapped, the poster could leave its
    // spin and read the previous message's stamp, and the unsigned difference would wrap to a huge
    // latency.
    g_handled = NowNs();
    ++g_count;
    // The answer depends on the argument, so a SendMessageA with wParam 7 returns 8.
    return static_cast<LRESULT>(wParam) + 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A window on its own thread with a message loop.
struct Receiver {
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> thread{0};
  std::thread worker;
  Receiver() {
    // A function-local static registers the class once per process, however many Receivers are
    // built. A second registration under the same name would fail.
    static const ATOM atom = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = BenchProc;
      wc.lpszClassName = "WindowingBench";
      return RegisterClassA(&wc);
    }();
    (void)atom;
    worker = std::thread([this] {
      // Messages are dispatched on the thread that created the window, so creation happens inside
      // the worker. The thread id is stored before the window handle. The constructor waits for
      // the handle, so the destructor can rely on the id being set.
      HWND w = CreateWindowExA(0, "WindowingBench", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      thread = GetCurrentThreadId();
      window = w;
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
      // A window can be destroyed only by the thread that created it, which is why this follows
      // the loop here and is not in ~Receiver.
      DestroyWindow(w);
    });
    while (!window.load()) std::this_thread::yield();
  }
  ~Receiver() {
    // WM_QUIT makes GetMessageA return 0, which ends the worker's loop. The join must follow,
    // because destroying a std::thread that is still joinable terminates the process.
    PostThreadMessageA(thread, WM_QUIT, 0, 0);
    worker.join();
  }
};

void BM_PostToHandlerLatency(benchmark::State& state) {
  Receiver receiver;
  std::vector<double> samples;
  for (auto _ : state) {
    // The count is read before the post. If it were read afterwards, the handler might already
    // have run, and the loop below would wait for a change that never comes.
    const long before = g_count.load();
    const ULONGLONG sent = NowNs();
    PostMessageA(receiver.window, kPing, 0, 0);
    while (g_count.load() == before) {
    }
    samples.push_back(static_cast<double>(g_handled.load() - sent) / 1000.0);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    // With 200 sorted samples the median is index 100 and the 99th percentile is index 198. With a
    // single sample both are index 0.
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
}
BENCHMARK(BM_PostToHandlerLatency)->UseRealTime();

void BM_SendRoundTrip(benchmark::State& state) {
  Receiver receiver;
  WPARAM i = 0;
  // SendMessageA returns only after BenchProc has answered on the other thread, so one iteration
  // is one full round trip.
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageA(receiver.window, kPing, i++, 0));
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SendRoundTrip)->UseRealTime();

struct Lateness {
  std::atomic<long> runs{0};
  std::atomic<ULONGLONG> totalLateMs{0};
  std::atomic<ULONGLONG> worstLateMs{0};
};
Lateness* g_lateness = nullptr;

// Each run is measured against its own due tick, and the next due tick is counted from the actual
// run, so one late run does not add to the next. With an interval of 50, a run due at 1050 that
// happens at 1057 is 7 late and sets the next due tick to 1107.
void Measure(ZELTIMER* timer) {
  // The user data holds the tick at which the run was due.
  const ULONGLONG due = reinterpret_cast<ULONG_PTR>(timer->userData);
  const ULONGLONG now = GetTickCount64();
  // A run that comes early counts as 0, since the unsigned subtraction would otherwise wrap.
  const ULONGLONG late = now > due ? now - due : 0;
  g_lateness->totalLateMs += late;
  ULONGLONG worst = g_lateness->worstLateMs.load();
  // A failed exchange reloads worst with the current value, so the loop ends once this value is
  // stored or a value at least as large is already there.
  while (late > worst && !g_lateness->worstLateMs.compare_exchange_weak(worst, late)) {
  }
  ++g_lateness->runs;
  timer->userData = reinterpret_cast<void*>(static_cast<ULONG_PTR>(now + timer->interval));
}

void BM_TimerLateness(benchmark::State& state) {
  const int armed = static_cast<int>(state.range(0));
  RegisterZELMessages();
  StartTimerThread();
  Lateness lateness;
  // The pointer refers to a local, so it is set before the first timer is armed and cleared only
  // after the timers are killed and StopTimerThread has been called.
  g_lateness = &lateness;
  std::vector<ZELTIMER*> timers;
  for (auto _ : state) {
    const ULONGLONG now = GetTickCount64();
    for (int i = 0; i < armed; ++i) {
      // The first due tick is built from the one reading taken before the loop, so time spent
      // arming the timers also counts towards their first lateness.
      timers.push_back(ZELSetTimer(nullptr, nullptr, 50, Measure, nullptr,
                                   reinterpret_cast<void*>(static_cast<ULONG_PTR>(now + 50)), ZELTIMER_TIMERTHREAD));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state.PauseTiming();
    // ZELKillTimer takes the address of the pointer, hence the reference. Clearing the vector
    // afterwards keeps the next iteration from killing the same timers again.
    for (ZELTIMER*& t : timers) ZELKillTimer(&t);
    timers.clear();
    state.ResumeTiming();
  }
  StopTimerThread(5000);
  const long runs = lateness.runs.load();
  state.counters["runs"] = static_cast<double>(runs);
  state.counters["mean_late_ms"] = runs ? static_cast<double>(lateness.totalLateMs.load()) / runs : 0;
  state.counters["worst_late_ms"] = static_cast<double>(lateness.worstLateMs.load());
  g_lateness = nullptr;
}
BENCHMARK(BM_TimerLateness)->Arg(10)->Arg(100)->Arg(1000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
