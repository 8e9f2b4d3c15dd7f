// Lines per second through one log object into a real file, from 1 and 8 threads, with and
// without a hidden field to encipher; and the cost of a line while no file is open, below the cap
// of kept lines and past it (where each line drops the oldest), beside the sorted list that kept
// them before (past its cap each line shifted the whole list).
#include <benchmark/benchmark.h>
#include <platform/files.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/lockedlist.h"
#include "base/log.h"

namespace {

ZELCCLOG* g_log = nullptr;
std::string g_path;

void Setup(const benchmark::State&) {
  g_log = new ZELCCLOG();
  LogInit(g_log);
  char pattern[] = "/tmp/zelcc-logbench-XXXXXX";
  g_path = mkdtemp(pattern);
  LogOpen(g_log, (platform::SystemPath(g_path) + "\\bench.log").c_str(), TRUE);
}

void Teardown(const benchmark::State&) {
  LogDestroy(g_log);
  delete g_log;
  g_log = nullptr;
  std::remove((g_path + "/bench.log").c_str());
  rmdir(g_path.c_str());
}

void Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWriteLine(format, g_log, 0, &args);
  va_end(args);
}

void BM_LogLine(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) Write("SIP: %08X - request %d sent to %s", 0x1234u, ++i, "127.0.0.1:5060");
  state.SetItemsProcessed(state.iterations());
}

void BM_LogLineHidden(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) Write("Login %d: user {{\\alice/}} password {{\\\"s3cret\", key/}}", ++i);
  state.SetItemsProcessed(state.iterations());
}

constexpr int kKept = 65536;

// The C heap in use, in MB, for what the kept lines take.
double ResidentMB() {
  return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

void WriteClosed(ZELCCLOG* log, int i) {
  char text[96];
  std::snprintf(text, sizeof text, "0000ABCD 12:34:56.789  0.001 - SIP: request %d sent to 127.0.0.1:5060\r\n", i);
  LogWrite(log, text);
}

// range(0): 0 below the cap (the log starts again before it is reached), 1 past it.
void BM_ClosedLogLine(benchmark::State& state) {
  const bool past = state.range(0) != 0;
  auto* log = new ZELCCLOG();
  LogInit(log);
  int i = 0;
  if (past) {
    const double before = ResidentMB();
    for (; i < kKept; ++i) WriteClosed(log, i);
    state.counters["kept_MB"] = ResidentMB() - before;
  }
  for (auto _ : state) {
    if (!past && i == kKept / 2) {
      state.PauseTiming();
      LogDestroy(log);
      LogInit(log);
      i = 0;
      state.ResumeTiming();
    }
    WriteClosed(log, i++);
  }
  state.SetItemsProcessed(state.iterations());
  LogDestroy(log);
  delete log;
}

// The kept lines as they were before, past the cap: the first item removed, the text appended.
void BM_ClosedLogLineSortedListPastTheCap(benchmark::State& state) {
  LLRef kept{};
  LockedListCreate(&kept);
  char text[96];
  int i = 0;
  auto add = [&] {
    std::snprintf(text, sizeof text, "0000ABCD 12:34:56.789  0.001 - SIP: request %d sent to 127.0.0.1:5060\r\n", i++);
    if (LockedListGetCount(kept.list) >= kKept) LockedListRemoveAt(0, kept.list);
    LockedListInsert(static_cast<DWORD>(strlen(text) + 1), kept.list, text, 0x7FFFFFFF, 0, 0, 0x10000000, nullptr);
  };
  const double before = ResidentMB();
  while (i < kKept) add();
  state.counters["kept_MB"] = ResidentMB() - before;
  for (auto _ : state) add();
  state.SetItemsProcessed(state.iterations());
  LockedListFree(&kept);
}

BENCHMARK(BM_ClosedLogLine)->Arg(0)->Arg(1);
BENCHMARK(BM_ClosedLogLineSortedListPastTheCap);
BENCHMARK(BM_LogLine)->Setup(Setup)->Teardown(Teardown)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LogLineHidden)->Setup(Setup)->Teardown(Teardown)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
