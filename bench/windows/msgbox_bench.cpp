// A message box from its creation to its first paint: the program's own box (modeless, then shown
// and painted) beside the platform's message box (its dialog painted inside its modal loop), in
// the same run. Both show the same text with one OK button.
#include <benchmark/benchmark.h>
#include <platform/controls.h>
#include <platform/msgbox.h>

#include <chrono>

#include "base/lockedptr.h"
#include "browser/basecontainer.h"
#include "fixture.h"
#include "ratio.h"
#include "windows/messagebox.h"

namespace {

constexpr char kText[] = "Hello from the benchmark: one line of text over one OK button.";

using Clock = std::chrono::steady_clock;

void BM_ProgramBoxToFirstPaint(benchmark::State& state) {
  wintest::SetUpProcess();
  ZELInstallMessageBoxes();
  for (auto _ : state) {
    const auto start = Clock::now();
    const INT_PTR envelope =
        ZELMessageBoxCreate(nullptr, kText, nullptr, "Bench", ZELMB_MODELESS, ZELMBF_MODELESS, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ZELWindowPtr record;
    record.Unmarshal(reinterpret_cast<ZELCCMARSHAL*>(envelope));
    HWND box = record.IsSet() ? record->window : nullptr;
    if (!box) {
      state.SkipWithError("no box");
      return;
    }
    ShowWindow(box, SW_SHOWNA);
    UpdateWindow(box);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    record.Clear();
    DestroyWindow(box);
    ZELCCMarshalFree<ZELBASEWINDOW>(reinterpret_cast<ZELCCMARSHAL*>(envelope));
    // What the box left queued goes before the next one, as in a program's loop.
    state.PauseTiming();
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ProgramBoxToFirstPaint)->UseManualTime()->Unit(benchmark::kMicrosecond);

Clock::time_point g_start;
double g_seconds = 0;
bool g_painted = false;

// A message posted before the platform box opens is handled inside its modal loop, after its
// dialog exists and before it painted: paint it now, stop the clock, close it.
LRESULT CALLBACK Helper(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_APP) return DefWindowProcA(window, message, wParam, lParam);
  HWND box = GetActiveWindow();
  g_painted = box != nullptr;
  if (box) UpdateWindow(box);
  g_seconds = std::chrono::duration<double>(Clock::now() - g_start).count();
  if (box) PostMessageA(box, WM_COMMAND, IDOK, 0);
  return 0;
}

void BM_PlatformBoxToFirstPaint(benchmark::State& state) {
  wintest::SetUpProcess();
  ZelccSetInteractive(TRUE);
  WNDCLASSA c{};
  c.lpfnWndProc = Helper;
  c.lpszClassName = "MessageBoxBenchHelper";
  RegisterClassA(&c);
  HWND helper = CreateWindowExA(0, c.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    PostMessageA(helper, WM_APP, 0, 0);
    g_start = Clock::now();
    MessageBoxA(nullptr, kText, "Bench", MB_OK);
    if (!g_painted) {
      state.SkipWithError("the platform's box was not found in its loop");
      break;
    }
    state.SetIterationTime(g_seconds);
  }
  DestroyWindow(helper);
  ZelccSetInteractive(FALSE);
}
BENCHMARK(BM_PlatformBoxToFirstPaint)->UseManualTime()->Unit(benchmark::kMicrosecond);
ZELCC_BENCH_RATIO(BM_ProgramBoxToFirstPaint, BM_PlatformBoxToFirstPaint, 2);

}  // namespace
