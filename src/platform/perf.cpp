/*
 * Reads the running CPU counters in /proc/stat and hands them out as idle and elapsed times in 100
 * ns units, one record per processor and the total last. The exported function takes a fresh
 * reading on each valid call and copies it only when the caller's array can hold all of it. No
 * state is kept between calls.
 */
#include <platform/perf.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// "cpu  ..." is the total, "cpuN ..." one processor; the total goes last as on the platform.
bool ReadProcStat(std::vector<PERF_PROCESSOR_TIMES>& processors) {
  FILE* file = std::fopen("/proc/stat", "r");
  if (file == nullptr) return false;
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  // At 100 ticks per second a tick is 10000000 / 100 = 100000 units, which is also the fallback
  // when sysconf gives no rate.
  const ULONGLONG to_100ns = ticks_per_second > 0 ? 10000000ull / static_cast<ULONGLONG>(ticks_per_second) : 100000;
  PERF_PROCESSOR_TIMES total{};
  bool have_total = false;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, "cpu", 3) != 0) continue;
    char name[32];
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    const int fields = std::sscanf(line, "%31s %llu %llu %llu %llu %llu %llu %llu %llu", name, &user, &nice, &system,
                                   &idle, &iowait, &irq, &softirq, &steal);
    // The name and the first four counters are required; later counters missing from a shorter
    // line stay 0.
    if (fields < 5) continue;
    PERF_PROCESSOR_TIMES times;
    times.IdleTime = (idle + iowait) * to_100ns;
    times.ElapsedTime = (user + nice + system + idle + iowait + irq + softirq + steal) * to_100ns;
    if (std::strcmp(name, "cpu") == 0) {
      total = times;
      have_total = true;
    } else {
      processors.push_back(times);
    }
  }
  std::fclose(file);
  if (!have_total) return false;
  processors.push_back(total);
  return true;
}

}  // namespace

BOOL PerfGetProcessorTimes(PERF_PROCESSOR_TIMES* times, DWORD capacity, DWORD* count) {
  if (count == nullptr || (times == nullptr && capacity != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<PERF_PROCESSOR_TIMES> processors;
  if (!ReadProcStat(processors)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *count = static_cast<DWORD>(processors.size());
  // The count is already stored, so a call with a null array and capacity 0 learns the needed size
  // from this failure.
  if (capacity < processors.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  for (size_t i = 0; i < processors.size(); ++i) times[i] = processors[i];
  return TRUE;
}
