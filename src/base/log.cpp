/*
 * Turns messages into log lines and writes them to a file, or keeps them in memory while no file
 * is open. The trace calls feed LogWriteLine, which strips prefix characters that steer the
 * output, has LogLineHeader build the columns, and hands the result to LogWrite. Opening a file
 * does not write out the kept texts: LogFlushPending does that afterwards. Each log has a critical
 * section that nested calls enter again on the same thread, while the banner, key, size limit and
 * writers are shared by all logs, behind a separate mutex or atomics.
 */
#include "base/log.h"

#include <fcntl.h>
#include <platform/clock.h>
#include <platform/files.h>
#include <platform/terminal.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "base/crypto.h"
#include "base/fileext.h"
#include "base/locks.h"
#include "base/strings.h"
#include "base/text.h"

namespace {

constexpr const char* kBlanks = "       ";  // continuation indent: 7 blanks
// Texts written while the log is closed are kept up to this many; older ones are dropped.
constexpr size_t kPendingLimit = 65536;

// 0xFFFFFFFF stands for no limit: LogWrite then does not even ask for the file's size.
std::atomic<DWORD> g_sizeLimit{0xFFFFFFFF};
std::atomic<LogConsoleWriter> g_console{nullptr};
std::atomic<LogConsoleWriter> g_mirror{nullptr};
std::atomic<LogAsyncPoster> g_poster{nullptr};

// Guards Banner() and HiddenKey(). Allocated once and not deleted, so code that logs from a static
// destructor still finds it.
std::mutex& SettingsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// The default ends in the indent, so the [CLOSED] mark that LogClose appends straight after it
// lands on an indented line of its own.
std::string& Banner() {
  static std::string* banner = new std::string(std::string("zelcc\n") + kBlanks);
  return *banner;
}
std::string& HiddenKey() {
  // The default key of hidden fields; a setting may replace it.
  static std::string* key = new std::string("7Qm2ZpL9xVc4Rt8Hn3Kw6Yb1Fd5Gs0JeAuXoMiNkPlCrTvBy");
  return *key;
}

// The file's line ends are CR LF throughout: a lone LF in a text (a multi-line message, the
// banner) becomes one too.
std::string WithCrLf(const char* text) {
  std::string out;
  out.reserve(strlen(text) + 8);
  for (const char* p = text; *p; ++p) {
    // A break that already has its CR is left alone: "a\nb" becomes "a\r\nb" and "a\r\nb" stays.
    // Testing p == text first keeps p[-1] from reading before the string.
    if (*p == '\n' && (p == text || p[-1] != '\r')) out += '\r';
    out += *p;
  }
  return out;
}

// Said once on the terminal when the file stops taking lines (a full disk, a file gone), until
// a file is opened again: the lines themselves can go nowhere else.
std::atomic<bool> g_writeFailureSaid{false};

void SayWriteFailure(const char* path, DWORD error) {
  // The exchange lets just one of several failing threads print; LogOpen resets the flag.
  if (g_writeFailureSaid.exchange(true)) return;
  std::fprintf(stderr, "zelcc: the log %s can no longer be written (error %lu); later lines are lost\n", path,
               static_cast<unsigned long>(error));
  std::fflush(stderr);
}

std::string BannerText() {
  std::lock_guard<std::mutex> guard(SettingsLock());
  return Banner();
}

std::string Stamp() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char text[64];
  snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d:%03d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
           t.wSecond, t.wMilliseconds);
  return text;
}

// A null handle counts as closed too, not only the INVALID_HANDLE_VALUE that LogInit and LogClose
// store.
bool IsOpen(const ZELCCLOG* log) {
  return log->file && log->file != INVALID_HANDLE_VALUE;
}

void DefaultConsole(const char* text) {
  fputs(ZelccTerminalText(text).c_str(), stdout);
  fputs("\n", stdout);
  fflush(stdout);
}

// Trims blanks and one pair of enclosing quotes.
std::string TrimField(std::string_view text) {
  return base::Unquote(base::TrimBlanks(text));
}

// Replaces the content of every hidden field by its enciphered form; the markers stay.
std::string EncipherHiddenFields(const std::string& text) {
  static const std::string open = "{{\\";
  static const std::string close = "/}}";
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t begin = text.find(open, pos);
    if (begin == std::string::npos) break;
    const size_t end = text.find(close, begin + open.size());
    if (end == std::string::npos) break;
    std::string content = text.substr(begin + open.size(), end - begin - open.size());
    // A comma splits off a key for this field alone: 1234,abc is enciphered as 1234 under the key
    // abc. Without a comma the shared key is copied under its lock.
    const int comma = FindFirstOfOutsideQuotes(",", content.c_str());
    std::string field = content, key;
    if (comma >= 0) {
      field = TrimField(content.substr(0, static_cast<size_t>(comma)));
      key = TrimField(content.substr(static_cast<size_t>(comma) + 1));
    } else {
      field = TrimField(content);
      std::lock_guard<std::mutex> guard(SettingsLock());
      key = HiddenKey();
    }
    char* hidden = LogHiddenText(field.c_str(), key.c_str());
    out += text.substr(pos, begin + open.size() - pos);
    // LogHiddenText gives null for an empty key or a failed cipher; the field then comes out empty
    // between its markers instead of readable.
    out += hidden ? hidden : "";
    out += close;
    if (hidden) HeapFreeExt(hidden);
    pos = end + close.size();
  }
  out += text.substr(pos);
  return out;
}

}  // namespace

// A queue: a text past the cap drops the oldest at the cost of any other text.
struct LogKeptLines {
  // The text at index i has the number gone + i, so numbers stay the same when older texts leave
  // the front.
  std::deque<std::string> texts;
  ULONGLONG gone = 0;  // texts dropped or flushed: the number of the first one kept
};

// Leaves the log closed but usable: texts written from now on are queued until LogOpen. The line
// header is later copied into the 128 bytes reserved here.
void LogInit(ZELCCLOG* log) {
  log->file = INVALID_HANDLE_VALUE;
  log->lock = HeapNew<CRITICAL_SECTION>();
  InitializeCriticalSection(log->lock);
  StopwatchInit(&log->profiler, "ZELCCLOG Profiler");
  log->start = StopwatchNow(&log->profiler);
  log->pending = new LogKeptLines;
  log->path.Alloc(MAX_PATH);
  log->line = nullptr;
  log->header.Alloc(128);
  log->notClosed = 0;
  log->options = LOG_DEFAULT_OPTIONS;
}

// Closing comes first because it still needs the lock and the banner. Texts still queued are
// deleted unwritten, and no other thread may be using the log, since its lock goes too.
void LogDestroy(ZELCCLOG* log) {
  LogClose(log);
  delete log->pending;
  log->pending = nullptr;
  StopwatchDestroy(&log->profiler);
  if (log->line) HeapFreeExt(log->line);
  log->line = nullptr;
  log->path.Free();
  log->header.Free();
  DeleteCriticalSection(log->lock);
  HeapDelete(log->lock);
  log->lock = nullptr;
}

// The shared log is made on the first call, by one thread even when several arrive together. It is
// not destroyed here, so a [CLOSED] line appears only when somebody calls LogClose.
ZELCCLOG* ZELLog() {
  static ZELCCLOG* log = [] {
    auto* record = static_cast<ZELCCLOG*>(HeapAllocExt(sizeof(ZELCCLOG)));
    // HeapAllocExt runs no constructor, so the members are constructed in the block before LogInit
    // uses them.
    new (record) ZELCCLOG();
    LogInit(record);
    return record;
  }();
  return log;
}

void LogSetSizeLimit(DWORD limit) {
  g_sizeLimit = limit;
}

DWORD LogGetSizeLimit() {
  return g_sizeLimit;
}

// Indents the lines after the first: "A\nB" is stored as "A\n", seven blanks and "B". Null is
// taken as an empty banner. The text is built before the lock is taken, which then covers only the
// assignment.
void LogSetVersionBanner(const char* text) {
  std::string banner;
  for (const char* p = text ? text : ""; *p; ++p) {
    banner += *p;
    if (*p == '\n') banner += kBlanks;
  }
  std::lock_guard<std::mutex> guard(SettingsLock());
  Banner() = banner;
}

std::string LogGetVersionBanner() {
  std::lock_guard<std::mutex> guard(SettingsLock());
  return Banner();
}

// Null or an empty key leaves hidden fields without a key of their own blank in the log.
void LogSetHiddenKey(const char* key) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  HiddenKey() = key ? key : "";
}

void LogSetMirror(LogConsoleWriter writer) {
  g_mirror = writer;
}

// Null brings DefaultConsole back, as LogWriteLine falls back to it.
void LogSetConsoleWriter(LogConsoleWriter writer) {
  g_console = writer;
}

// Gives the enciphered text as Base64 in a block the caller frees with HeapFreeExt, or null when
// an argument is missing, the key is empty or the cipher fails.
char* LogHiddenText(const char* text, const char* key) {
  if (!text || !key || !*key) return nullptr;
  const DWORD length = static_cast<DWORD>(strlen(text));
  // The cipher works on whole 8-byte blocks, and at least one byte is added: 5 characters take 8
  // bytes, 8 take 16.
  const DWORD padded = (length / 8 + 1) * 8;
  auto* block = static_cast<BYTE*>(HeapAllocExt(padded));
  memcpy(block, text, length);
  if (!BlowfishEncryptBuffer(static_cast<int>(strlen(key)), padded, key, block, block, BLOWFISH_CBC)) {
    HeapFreeExt(block);
    return nullptr;
  }
  auto* out = static_cast<char*>(HeapAllocExt((padded + 2) / 3 * 4 + 8));
  Base64EncodeState state = {};
  DWORD n = Base64Encode(out, block, &state, padded, 0);
  n += Base64EncodeFinish(out + n, &state) ? 4 : 0;
  HeapFreeExt(block);
  return out;
}

// TRUE means written in full or, while the log is closed, queued. An empty text is refused.
BOOL LogWrite(ZELCCLOG* log, const char* text) {
  if (!log || !text || !*text) return FALSE;
  AutoCriticalSection hold(log->lock);
  BOOL ok = TRUE;
  if (!IsOpen(log)) {
    LogKeptLines& pending = *log->pending;
    // At the cap the oldest text goes and gone rises by one, so the texts left keep their numbers.
    if (pending.texts.size() >= kPendingLimit) {
      pending.texts.pop_front();
      ++pending.gone;
    }
    // Queued as given; the line ends are converted when LogFlushPending sends the text through
    // here again.
    pending.texts.emplace_back(text);
  } else {
    const DWORD limit = g_sizeLimit;
    if (limit != 0xFFFFFFFF) {
      const DWORD size = GetFileSize(log->file, nullptr);
      // Checked before the write, so the text that crosses the limit is still written whole and
      // the next one empties the file first.
      if (size != INVALID_FILE_SIZE && size > limit) LogRestart(log);
    }
    DWORD written = 0;
    const std::string line = WithCrLf(text);
    const DWORD length = static_cast<DWORD>(line.size());
    const BOOL wrote = WriteFile(log->file, line.data(), length, &written, nullptr);
    ok = wrote && written == length;
    // A short write reports no error of its own, so it is shown as a full disk; GetLastError
    // counts only when WriteFile itself failed.
    if (!ok) SayWriteFailure(log->path.data, wrote ? ERROR_DISK_FULL : GetLastError());
  }
  return ok;
}

// Leaves the header in log->header, where the next line overwrites it; LogWriteLine therefore
// holds the log's lock from before this call until it has copied the header.
BOOL LogLineHeader(DWORD threadId, const char* text, ZELCCLOG* log, DWORD options) {
  AutoCriticalSection hold(log->lock);
  const bool blank = (options & LOG_BLANK_HEADER) != 0;
  StopwatchLock(&log->profiler);
  // Taken for a blank header as well. Both readings share one hold of the stopwatch's lock, so no
  // other user of that lock comes between them.
  const double step = StopwatchStep(&log->profiler, TRUE);
  const double now = StopwatchNow(&log->profiler);
  StopwatchUnlock(&log->profiler);
  // Both marks can stand together: the text "Retry 2" with a step of 0.3 gives "[!][$]" and one
  // blank. Padding to 7 keeps the columns after it in place.
  std::string mark;
  if (!blank) {
    if (base::ContainsNoCase(text, "failed") || base::ContainsNoCase(text, "error") ||
        base::ContainsNoCase(text, "retry"))
      mark = "[!]";
    if (step > 0.25) mark += "[$]";
  }
  mark.resize(7, ' ');
  char column[32];
  std::string header = mark + " ";
  if (options & LOG_COLUMN_THREAD) {
    // Thread id 0 means the calling thread; a record written later passes the id of the thread
    // that logged it.
    snprintf(column, sizeof column, "%08X ", threadId ? threadId : GetCurrentThreadId());
    header += column;
  } else {
    // A column switched off is replaced by blanks of its own width, so the header stays 50
    // characters long as long as the times fit their ten places.
    header += "         ";
  }
  if (options & LOG_COLUMN_TIME) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    snprintf(column, sizeof column, "%02d:%02d:%02d ", t.wHour, t.wMinute, t.wSecond);
    header += column;
  } else {
    header += "         ";
  }
  if (options & LOG_COLUMN_STEP) {
    snprintf(column, sizeof column, "%010.03f ", step);
    header += column;
  } else {
    header += "           ";
  }
  if ((options & LOG_COLUMN_TOTAL) && log->start > 0) {
    // Stopwatch readings are divided by 1000: a start of 2000 and a now of 5500 show as
    // 000003.500.
    snprintf(column, sizeof column, "%010.03f ", (now - log->start) / 1000);
    header += column;
  } else {
    header += "           ";
  }
  // Drops the last column's trailing blank, since the separator brings its own.
  header.pop_back();
  header += blank ? "   " : " - ";
  StrCopyN(128, log->header.data, header.c_str());
  return TRUE;
}

// Prefixes are tested once each in a fixed order, so their order in the text matters: "!>text" is
// a warning that is also echoed, while ">!text" is echoed and keeps its exclamation mark.
BOOL LogWriteLine(const char* format, ZELCCLOG* log, DWORD threadId, va_list* args) {
  if (!format || !log) return FALSE;
  // 1. The text, with room for the continuation indents.
  std::string text;
  // Formatting runs twice, first to measure and then to write, each time on a fresh copy because
  // vsnprintf uses up the list. The extra byte holds the terminator and is popped again. Without
  // args the format is taken literally, percent signs included.
  if (args) {
    va_list copy;
    va_copy(copy, *args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return FALSE;
    text.resize(static_cast<size_t>(length) + 1);
    va_copy(copy, *args);
    vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    text.pop_back();
  } else {
    text = format;
  }
  // Held to the end, so a warning's rules and its line stay together in the log and the shared
  // header buffer belongs to this message.
  AutoCriticalSection hold(log->lock);
  if (log->line) HeapFreeExt(log->line);
  log->line = StrDupExt(text.c_str());

  // 3. Prefix characters, each tested on the first character left.
  bool zelTag = false, warning = false, dashed = false, echoed = false;
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xFF) {
    zelTag = true;
    text.erase(0, 1);
  }
  if (!text.empty() && text[0] == '!') {
    warning = true;
    text.erase(0, 1);
    LogWrite(log, (std::string(42, ' ') + "--- WARNING " + std::string(100, '-') + "\r\n").c_str());
  }
  // Loading the pointer once means that a writer replaced meanwhile cannot turn null between the
  // test and the call. Texts starting with '>' are not mirrored.
  if (LogConsoleWriter mirror = g_mirror; mirror && text.size() >= 1 && text[0] != '>') mirror(text.c_str());
  // Only a single '>' echoes: ">hi" prints and logs "hi", while ">>hi" is logged with both signs
  // and not printed.
  if (text.size() >= 1 && text[0] == '>' && (text.size() < 2 || text[1] != '>')) {
    echoed = true;
    text.erase(0, 1);
    LogConsoleWriter writer = g_console;
    (writer ? writer : DefaultConsole)(text.c_str());
  }
  if (!text.empty() && text[0] == '@') text.erase(0, 1);
  // After an echo a dash is ordinary text, so ">-x" is logged as "-x" and not as a separator.
  if (!echoed && !text.empty() && text[0] == '-') {
    dashed = true;
    text.erase(0, 1);
  }
  // 4. Continuation lines line up under the text.
  for (size_t pos = 0; (pos = text.find('\n', pos)) != std::string::npos; pos += 8) text.insert(pos + 1, kBlanks);
  // 5. A leading line break goes out first.
  if (text.compare(0, 2, "\r\n") == 0) {
    LogWrite(log, "\r\n");
    text.erase(0, 2);
  } else if (!text.empty() && text[0] == '\n') {
    LogWrite(log, "\r\n");
    text.erase(0, 1);
  }
  // 6. Hidden fields.
  if (text.find("{{\\") != std::string::npos) text = EncipherHiddenFields(text);
  // 7, 8. The header.
  DWORD options = log->options;
  // Changes a local copy of the options, so only this line loses its columns; the blank header
  // keeps the usual width and the text stays aligned.
  if (!text.empty() && text[0] == '~') {
    text.erase(0, 1);
    options =
        (options & ~(LOG_COLUMN_THREAD | LOG_COLUMN_TIME | LOG_COLUMN_STEP | LOG_COLUMN_TOTAL)) | LOG_BLANK_HEADER;
  }
  std::string out;
  // A dot drops the header altogether, and with it the [ZEL] tag and the stopwatch step.
  if (!text.empty() && text[0] == '.') {
    text.erase(0, 1);
  } else {
    LogLineHeader(threadId, text.c_str(), log, options);
    out = log->header.data;
    if (zelTag) out += "[ZEL] ";
  }
  // 9-12. The text, the dashes of a separator, the line break and the closing rule.
  if (dashed) out += "-- ";
  out += text;
  // Fills a separator to 164 characters: a 40-character text gets "-- ", a blank and 120 dashes.
  // The test also keeps 160 - size from wrapping below zero.
  if (dashed && text.size() < 100) out += " " + std::string(160 - text.size(), '-');
  out += "\r\n";
  // 112 dashes equal the opening rule's "--- WARNING " (12) plus 100, so both rules end at the
  // same column.
  if (warning) out += std::string(42, ' ') + std::string(112, '-') + "\r\n";
  LogWrite(log, out.c_str());
  return TRUE;
}

// Refuses a log that is already open. Call LogFlushPending straight afterwards: a text logged in
// between reaches the file ahead of the older queued ones.
BOOL LogOpen(ZELCCLOG* log, const char* path, BOOL truncate) {
  if (!log || !path || !*path || IsOpen(log)) return FALSE;
  AutoCriticalSection hold(log->lock);
  StrCopyN(MAX_PATH + 1, log->path.data, path);
  CreateParentDirectory(path);
  // The log holds call and account details: a new file is readable by the user only.
  const int created =
      open(platform::HostPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // O_EXCL makes the descriptor valid only when this call created the file. It is closed because
  // CreateFileA opens the path again for the handle the log keeps.
  if (created >= 0) close(created);
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Removes the empty file again, but only if this call made it.
    if (created >= 0) unlink(platform::HostPath(path).c_str());
    return FALSE;
  }
  // CreateFileA also finds a file that open() made a moment ago, so the last error alone does not
  // prove an earlier session.
  const bool existed = created < 0 && GetLastError() == ERROR_ALREADY_EXISTS;
  bool ended = false;  // the file ends with a line end
  if (existed) {
    // The last line tells whether the previous session closed the file (its line end is not a
    // line of its own).
    DWORD size = GetFileSize(file, nullptr);
    // c starts as a line end so that the loop runs at all. In the 7 bytes "x\r\nab\r\n" size drops
    // to 5.
    for (char c = '\n'; size > 0 && (c == '\n' || c == '\r');) {
      DWORD read = 0;
      SetFilePointer(file, static_cast<LONG>(size - 1), nullptr, FILE_BEGIN);
      if (!ReadFile(file, &c, 1, &read, nullptr) || read != 1) break;
      if (c == '\n' || c == '\r') --size;
    }
    ended = size != GetFileSize(file, nullptr);
    DWORD at = size;
    // Walks back to the line end before the last line: with size 5 in that example it stops at 3,
    // and last becomes "ab".
    while (at > 0) {
      char c = 0;
      DWORD read = 0;
      SetFilePointer(file, static_cast<LONG>(at - 1), nullptr, FILE_BEGIN);
      if (!ReadFile(file, &c, 1, &read, nullptr) || read != 1 || c == '\n') break;
      --at;
    }
    std::string last(size - at, '\0');
    DWORD read = 0;
    SetFilePointer(file, static_cast<LONG>(at), nullptr, FILE_BEGIN);
    if (!last.empty()) ReadFile(file, last.data(), static_cast<DWORD>(last.size()), &read, nullptr);
    // An existing file that is empty counts as not closed too. This is settled before a truncation
    // removes the evidence.
    log->notClosed = last.find("[CLOSED]") == std::string::npos ? 1 : 0;
    if (truncate) {
      SetFilePointer(file, 0, nullptr, FILE_BEGIN);
      SetEndOfFile(file);
    } else {
      SetFilePointer(file, 0, nullptr, FILE_END);
    }
  }
  log->file = file;
  g_writeFailureSaid.store(false);
  const std::string banner = BannerText();
  std::string text;
  // If the old content stops in mid-line, a line break first keeps the new session's entry from
  // joining it.
  if (existed && !truncate) text = std::string(ended ? "" : "\r\n") + kBlanks;
  text += std::string(kBlanks) + "[STARTED] " + Stamp() + "\r\n" + kBlanks + banner + "\r\n";
  // log->file is already set, so this goes to the file and not to the queue. A kept file above the
  // size limit is restarted by this very write.
  LogWrite(log, text.c_str());
  return TRUE;
}

BOOL LogFlushPending(ZELCCLOG* log) {
  AutoCriticalSection hold(log->lock);
  if (!IsOpen(log)) return FALSE;
  std::deque<std::string> texts;
  texts.swap(log->pending->texts);
  // Counting the flushed texts as gone keeps the numbering continuous: 5 gone and 3 queued become
  // 8 gone, and LogPendingNext gives 8 before and after.
  log->pending->gone += texts.size();
  for (const std::string& text : texts) LogWrite(log, text.c_str());
  return TRUE;
}

// The number the next queued text will get; passed later to LogPendingLines as first, it selects
// only the texts queued since.
ULONGLONG LogPendingNext(ZELCCLOG* log) {
  AutoCriticalSection hold(log->lock);
  return log->pending->gone + log->pending->texts.size();
}

std::vector<std::string> LogPendingLines(ZELCCLOG* log, ULONGLONG first) {
  AutoCriticalSection hold(log->lock);
  const LogKeptLines& pending = *log->pending;
  std::vector<std::string> texts;
  // With 10 gone and 4 kept (numbers 10 to 13), first 12 returns the last two, first 3 returns all
  // four, and first 14 returns none.
  const ULONGLONG skip = first > pending.gone ? first - pending.gone : 0;
  if (skip < pending.texts.size())
    texts.assign(pending.texts.begin() + static_cast<std::ptrdiff_t>(skip), pending.texts.end());
  return texts;
}

// Empties the file through the open handle. LogWrite calls this before its own write, so the text
// that triggered it follows the [RESTARTED] entry.
BOOL LogRestart(ZELCCLOG* log) {
  AutoCriticalSection hold(log->lock);
  if (!IsOpen(log)) return FALSE;
  SetFilePointer(log->file, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(log->file);
  const std::string text =
      WithCrLf((std::string(kBlanks) + "[RESTARTED] " + Stamp() + "\r\n" + kBlanks + BannerText() + "\r\n").c_str());
  DWORD written = 0;
  if (!WriteFile(log->file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size())
    SayWriteFailure(log->path.data, ERROR_DISK_FULL);
  return TRUE;
}

BOOL LogClose(ZELCCLOG* log) {
  if (!log || !log->lock) return FALSE;
  AutoCriticalSection hold(log->lock);
  if (!IsOpen(log)) return FALSE;
  // Written while the handle is still open, or it would be queued. The mark lies on the file's
  // last line, where the next LogOpen looks for it.
  LogWrite(log, (std::string("\r\n") + kBlanks + BannerText() + "[CLOSED] " + Stamp() + "\r\n").c_str());
  CloseHandle(log->file);
  log->file = INVALID_HANDLE_VALUE;
  return TRUE;
}

// Keeps the caller's last error and swallows exceptions, so a trace can stand between a failing
// call and its GetLastError.
void ZELTrace(const char* format, ...) {
  const DWORD error = GetLastError();
  try {
    va_list args;
    va_start(args, format);
    LogWriteLine(format, ZELLog(), 0, &args);
    va_end(args);
  } catch (...) {
  }
  SetLastError(error);
}

void ZELTraceLine(const char* text) {
  const DWORD error = GetLastError();
  try {
    if (text) LogWriteLine(text, ZELLog(), 0, nullptr);
  } catch (...) {
  }
  SetLastError(error);
}

void LogSetAsyncPoster(LogAsyncPoster poster) {
  g_poster = poster;
}

// Takes ownership of the record and deletes it after writing; its log must still exist by then.
void LogAsyncRecordWrite(LogAsyncRecord* record) {
  if (!record) return;
  if (record->text.data) LogWriteLine(record->text.data, record->log, record->threadId, nullptr);
  HeapDelete(record);
}

void DebugTrace(ZELCCLOG* log, const char* format, ...) {
  const DWORD error = GetLastError();
  try {
    va_list args;
    va_start(args, format);
    LogAsyncPoster poster = g_poster;
    if (poster) {
      // The arguments do not outlive this call, so the text is formatted now and only the writing
      // is deferred.
      char* text = StrFormatVAlloc(args, 0, format);
      auto* record = HeapNew<LogAsyncRecord>();
      record->threadId = GetCurrentThreadId();
      record->log = log;
      record->text.Attach(text);
      record->text.length = static_cast<LONG>(strlen(text));
      // A poster that returns nonzero has taken the record over; otherwise it is written and
      // deleted here, on the calling thread.
      if (!poster(record)) LogAsyncRecordWrite(record);
    } else {
      LogWriteLine(format, log, 0, &args);
    }
    va_end(args);
  } catch (...) {
  }
  SetLastError(error);
}
