// Processor performance figures: the raw per-processor idle and elapsed times that the platform's
// processor performance class reports, read from /proc/stat.
//
// One entry per processor, then the system total last. Both times are in 100 ns units and only
// ever grow; the load of an interval is 100 - 100 * (idle delta / elapsed delta).
#pragma once

#include <platform/types.h>

struct PERF_PROCESSOR_TIMES {
  ULONGLONG IdleTime;     // time the processor spent idle (or waiting for I/O)
  ULONGLONG ElapsedTime;  // all time accounted to the processor
};

// Fills up to `capacity` entries and writes the number of entries to *count. With too small a
// capacity (0 is allowed, `times` may then be null) it writes the needed count and fails with
// ERROR_INSUFFICIENT_BUFFER; when /proc/stat cannot be read it fails with ERROR_NOT_SUPPORTED.
BOOL PerfGetProcessorTimes(PERF_PROCESSOR_TIMES* times, DWORD capacity, DWORD* count);
