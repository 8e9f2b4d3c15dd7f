// Lines per second through one log object into a real file, from 1 and 8 threads, with and
// without a hidden field to encipher.
#include <benchmark/benchmark.h>
#include <platform/files.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

BENCHMARK(BM_LogLine)->Setup(Setup)->Teardown(Teardown)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LogLineHidden)->Setup(Setup)->Teardown(Teardown)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
