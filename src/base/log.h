// The process log: one file written line by line through ZELTrace, with a fixed-width header,
// prefix characters that steer the layout, "[STARTED]"/"[RESTARTED]"/"[CLOSED]" stamps, a size
// limit and enciphered hidden fields. Lines written while the file is closed wait in a pending
// list (the last 65,536 of them) and follow the "[STARTED]" block once the file opens and is flushed.
//
// Other modules that keep a log seam of their own connect it to ZELTraceLine, which writes one
// finished text as a line (for example SIPSetLogFunction(ZELTraceLine)).
#pragma once

#include <platform/sync.h>
#include <platform/types.h>

#include <string>
#include <vector>

#include <cstdarg>

#include "base/heap.h"
#include "base/lockedlist.h"
#include "base/timeutil.h"

// Header column bits of the options word.
inline constexpr DWORD LOG_COLUMN_THREAD = 0x01;
inline constexpr DWORD LOG_COLUMN_TIME = 0x04;
inline constexpr DWORD LOG_COLUMN_STEP = 0x10;
inline constexpr DWORD LOG_COLUMN_TOTAL = 0x20;
inline constexpr DWORD LOG_BLANK_HEADER = 0x40;
inline constexpr DWORD LOG_DEFAULT_OPTIONS = 0x35;

struct LogKeptLines;

struct ZELCCLOG {
  HANDLE file;  // INVALID_HANDLE_VALUE or 0 while closed
  CRITICAL_SECTION* lock;
  Stopwatch profiler;  // "ZELCCLOG Profiler"
  double start;        // profiler milliseconds when the object was built
  LogKeptLines* pending;  // texts written while the file is closed, in order
  SizedBuffer path;
  char* line;  // the current line text
  SizedBuffer header;
  DWORD notClosed;  // the previous file did not end with "[CLOSED]"
  DWORD options;
};

void LogInit(ZELCCLOG* log);
// The texts written while the file is closed are numbered from 0 in the order written: the number
// the next one gets, and the texts still kept from number `first` on (those dropped past the cap,
// or written to the file by LogFlushPending, are gone).
ULONGLONG LogPendingNext(ZELCCLOG* log);
std::vector<std::string> LogPendingLines(ZELCCLOG* log, ULONGLONG first);
void LogDestroy(ZELCCLOG* log);
// The process-wide log object, built on first use and kept to the end of the process.
ZELCCLOG* ZELLog();

// The size limit in bytes; -1 (0xFFFFFFFF) means no limit, the default.
void LogSetSizeLimit(DWORD limit);
DWORD LogGetSizeLimit();
// The version banner written in the stamps (start-up sets it); each "\n" is followed by 7 blanks.
void LogSetVersionBanner(const char* text);
std::string LogGetVersionBanner();
// The key of hidden fields that name none: 48 characters; the default is built in.
void LogSetHiddenKey(const char* key);
// Where ">" lines are echoed (standard output by default).
using LogConsoleWriter = void (*)(const char* text);
void LogSetConsoleWriter(LogConsoleWriter writer);
// Where every other line's text also goes (null: nowhere, the default); ">" lines go to the console only.
void LogSetMirror(LogConsoleWriter writer);

void ZELTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One finished text as a line of the process log (no formatting).
void ZELTraceLine(const char* text);
// `threadId` 0 shows the calling thread; a null `args` takes the format as the text itself.
BOOL LogWriteLine(const char* format, ZELCCLOG* log, DWORD threadId, va_list* args);
BOOL LogLineHeader(DWORD threadId, const char* text, ZELCCLOG* log, DWORD options);
BOOL LogWrite(ZELCCLOG* log, const char* text);
BOOL LogOpen(ZELCCLOG* log, const char* path, BOOL truncate);
BOOL LogFlushPending(ZELCCLOG* log);
BOOL LogRestart(ZELCCLOG* log);
BOOL LogClose(ZELCCLOG* log);
// The base64 text of the zero-padded text enciphered with Blowfish under `key` (HeapFreeExt), or null.
char* LogHiddenText(const char* text, const char* key);

// The asynchronous form: the text is handed to the main window's thread through the poster that
// start-up installs; without one (or when it refuses) the line is written at once.
struct LogAsyncRecord {
  DWORD threadId;
  ZELCCLOG* log;
  SizedBuffer text;
};
using LogAsyncPoster = BOOL (*)(LogAsyncRecord* record);
void LogSetAsyncPoster(LogAsyncPoster poster);
// The receiving side: writes the record's line with its thread id and frees the record.
void LogAsyncRecordWrite(LogAsyncRecord* record);
void DebugTrace(ZELCCLOG* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
