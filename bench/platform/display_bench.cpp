// Windows on a real screen under Xvfb, each beside plain SDL in the same run:
//  - full-window presents per second of a 1280x800 window: ours draw with GDI, are told to the
//    screen's thread and copied into the SDL window surface (a colour-keyed one is also cut to its
//    shape, made at that size or sized to it by the program); plain SDL fills the same size of
//    window surface and updates it from the drawing thread;
//  - input latency from an SDL event pushed into the screen's queue to the window procedure (median
//    and 99th percentile, in microseconds), against SDL's own latency from a push to the thread
//    waiting in SDL_WaitEvent.
// The plain SDL runs come first and end SDL again before our screen starts its own. A present of
// ours is counted when the screen's thread hands it to SDL (the link wraps
// SDL_UpdateWindowSurfaceRects). Xvfb is started here on a free display; without it each run says so.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <platform/display.h>
#include <platform/surface.h>
#include <platform/threads.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/xvfb.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
using Clock = std::chrono::steady_clock;

// Presents handed to SDL by the screen's thread.
std::mutex g_presentLock;
std::condition_variable g_presented;
unsigned long g_presents = 0;

}  // namespace

extern "C" int __real_SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count);
extern "C" int __wrap_SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
  const int result = __real_SDL_UpdateWindowSurfaceRects(window, rects, count);
  {
    std::lock_guard<std::mutex> guard(g_presentLock);
    ++g_presents;
  }
  g_presented.notify_all();
  return result;
}

// The desktop's message bus library keeps a block for the life of the process (opened under SDL).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

namespace {

// One Xvfb for the whole run, ending with this process; an empty answer when it runs.
std::string ScreenProblem() {
  static const std::string failure =
      testing_screen::StartXvfb() != 0 ? std::string() : std::string("needs Xvfb (xvfb), which did not start");
  return failure;
}

void Summarise(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// ---- Plain SDL ----

void BM_PlainSdlPresents(benchmark::State& state) {
  if (const std::string why = ScreenProblem(); !why.empty()) return state.SkipWithError(why.c_str());
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return state.SkipWithError(SDL_GetError());
  SDL_Window* window = SDL_CreateWindow("plain", 0, 0, kWidth, kHeight, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
  SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
  if (!surface) {
    state.SkipWithError(SDL_GetError());
  } else {
    Uint32 colour = 0;
    for (auto _ : state) {
      SDL_FillRect(surface, nullptr, colour += 0x010203);
      SDL_UpdateWindowSurface(window);
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
      }
    }
    state.counters["presents_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
}

void BM_PlainSdlPushToWait(benchmark::State& state) {
  if (const std::string why = ScreenProblem(); !why.empty()) return state.SkipWithError(why.c_str());
  std::atomic<bool> ready{false};
  std::atomic<long long> heard{0};  // nanoseconds of the last receipt, 0 while waiting
  Uint32 type = 0;
  std::thread waiter([&] {
    SDL_Init(SDL_INIT_VIDEO);
    SDL_Window* window = SDL_CreateWindow("waiter", 0, 0, 64, 64, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    type = SDL_RegisterEvents(1);
    ready = true;
    for (;;) {
      SDL_Event e;
      if (!SDL_WaitEvent(&e)) continue;
      if (e.type == SDL_QUIT) break;
      if (e.type == type) heard = Clock::now().time_since_epoch().count();
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
  });
  while (!ready) std::this_thread::yield();
  std::vector<double> micros;
  for (auto _ : state) {
    heard = 0;
    SDL_Event e{};
    e.type = type;
    const auto pushed = Clock::now();
    SDL_PushEvent(&e);
    while (heard == 0) std::this_thread::yield();
    micros.push_back(static_cast<double>(heard - pushed.time_since_epoch().count()) / 1000.0);
  }
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  waiter.join();
  Summarise(state, micros);
}

// ---- Ours ----

std::atomic<long long> g_moveHeard{0};

LRESULT CALLBACK BenchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MOUSEMOVE) g_moveHeard = Clock::now().time_since_epoch().count();
  return DefWindowProcA(window, message, wParam, lParam);
}

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// A shown 1280x800 window of ours, once the screen has it; null (and the run skipped) otherwise.
// `keyed`: layered with a colour key, so that each present cuts the window to its shape anew; made
// at `madeWidth` x `madeHeight` and sized to 1280x800 by the program once shown.
HWND ShownWindow(benchmark::State& state, bool keyed = false, int madeWidth = kWidth, int madeHeight = kHeight) {
  if (const std::string why = ScreenProblem(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return nullptr;
  }
  WNDCLASSA wc{};
  wc.lpfnWndProc = BenchProc;
  wc.lpszClassName = "DisplayBenchWindow";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(keyed ? WS_EX_LAYERED : 0, "DisplayBenchWindow", "bench", WS_POPUP, 0, 0, madeWidth,
                                madeHeight, nullptr, nullptr, nullptr, nullptr);
  if (!window || !platform::wm::DisplayOnScreen()) {
    state.SkipWithError("the screen did not start");
    return nullptr;
  }
  if (keyed) SetLayeredWindowAttributes(window, RGB(255, 0, 255), 255, LWA_COLORKEY);
  ShowWindow(window, SW_SHOW);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (ZelccScreenWindowId(window) == 0 && Clock::now() < deadline) {
    Pump();
    Sleep(5);
  }
  if (ZelccScreenWindowId(window) == 0) {
    DestroyWindow(window);
    state.SkipWithError("the window did not reach the screen");
    return nullptr;
  }
  Pump();
  Sleep(200);  // the first full present and the desktop's first events
  Pump();
  if (madeWidth != kWidth || madeHeight != kHeight) {
    SetWindowPos(window, nullptr, 0, 0, kWidth, kHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    Sleep(200);
    Pump();
  }
  return window;
}

// Full-window presents: range(0) 1 for a colour-keyed window, range(1) 1 for one the program sized
// after it was shown.
void BM_ZelccPresents(benchmark::State& state) {
  const bool keyed = state.range(0) != 0, sized = state.range(1) != 0;
  HWND window = ShownWindow(state, keyed, sized ? kWidth / 2 : kWidth, sized ? kHeight / 2 : kHeight);
  if (!window) return;
  const RECT all{0, 0, kWidth, kHeight};
  COLORREF colour = 0;
  for (auto _ : state) {
    unsigned long before;
    {
      std::lock_guard<std::mutex> guard(g_presentLock);
      before = g_presents;
    }
    HDC dc = GetDC(window);
    HBRUSH brush = CreateSolidBrush(colour += 0x010203);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
    platform::wm::FlushSurfaceChanges();
    std::unique_lock<std::mutex> guard(g_presentLock);
    if (!g_presented.wait_for(guard, std::chrono::seconds(5), [&] { return g_presents != before; })) {
      state.SkipWithError("a present did not reach SDL within 5 s");
      break;
    }
  }
  state.counters["presents_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  DestroyWindow(window);
  Pump();
}

void BM_ZelccInputToWindowProcedure(benchmark::State& state) {
  HWND window = ShownWindow(state);
  if (!window) return;
  const Uint32 id = ZelccScreenWindowId(window);
  std::vector<double> micros;
  int x = 100;
  for (auto _ : state) {
    g_moveHeard = 0;
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = x = x == 100 ? 101 : 100;  // every push a move
    e.motion.y = 100;
    const auto pushed = Clock::now();
    SDL_PushEvent(&e);
    const auto deadline = pushed + std::chrono::seconds(5);
    while (g_moveHeard == 0 && Clock::now() < deadline) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      Pump();
    }
    if (g_moveHeard == 0) {
      state.SkipWithError("a pushed move did not reach the window procedure within 5 s");
      break;
    }
    micros.push_back(static_cast<double>(g_moveHeard - pushed.time_since_epoch().count()) / 1000.0);
  }
  Summarise(state, micros);
  DestroyWindow(window);
  Pump();
}

// The plain SDL runs first: they end SDL before our screen starts it on a thread of its own.
BENCHMARK(BM_PlainSdlPresents)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainSdlPushToWait)->Unit(benchmark::kMicrosecond)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_ZelccPresents)
    ->ArgNames({"keyed", "sized"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_ZelccInputToWindowProcedure)->Unit(benchmark::kMicrosecond)->Iterations(5000)->UseRealTime();

}  // namespace
