/*
 * Turns a SIP message or event into one text record and delivers it to the sink, the debug output
 * or the log file. SIPWriteTraceRecord first asks SIPTraceWanted whether anyone would receive the
 * record, then has SIPFormatTraceRecord build it, and drops an empty result. The ids in a record
 * come from the group transaction that GroupOf finds under the SIP lock, while account and
 * listener come from the transaction passed in. The sink and the dialog lookup are atomic pointers
 * that can be replaced while records are written.
 */
#include "sip/trace.h"

#include <platform/clock.h>
#include <platform/invariant.h>
#include <platform/threads.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/timeutil.h"
#include "sip/connection.h"
#include "sip/matching.h"

namespace {

std::atomic<SIPTraceSink> g_sink{nullptr};
std::atomic<SIPDialogTransactionLookup> g_dialogLookup{nullptr};

// The attribute has the compiler check arguments against the format; it sits on a separate
// declaration because GCC does not accept it in this place on a definition.
void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* format, ...) {
  // One pass in the common case: the attribute heads fit the stack buffer.
  char buffer[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up the list it is given, so it works on a copy and args stays fresh
  // for a second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  // n excludes the NUL: 511 characters still fit the buffer, 512 take the second pass. A negative
  // n, a formatting error, appends nothing.
  if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
    out->append(buffer, static_cast<size_t>(n));
  } else if (n > 0) {
    size_t at = out->size();
    // Makes room for the NUL that vsnprintf writes and drops it afterwards: for n = 600 the string
    // grows by 601 and then shrinks by 1.
    out->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(out->data() + at, static_cast<size_t>(n) + 1, format, args);
    out->resize(at + static_cast<size_t>(n));
  }
  va_end(args);
}

// The separator and the text, when the text is not empty.
void AppendPart(std::string* out, const char* separator, const char* text) {
  if (text[0] == '\0') return;
  out->append(separator);
  out->append(text);
}

const char* Text(const char* s) {
  return s != nullptr ? s : "";
}

DWORD IdOf(const SIPTransaction* t) {
  return t != nullptr ? SIPTraceId(t) : 0;
}

// The message's own record, the transaction it matches or its dialog's transaction, and then the
// owner of that one. Called under the global SIP lock.
SIPTransactionPtr GroupOf(const SIPTransactionPtr& record) {
  ZELCC_ASSERT(SIPLockHeld());
  SIPTransactionPtr m = SIPFindMatchingTransaction(record, 0, 1);
  if (!SIPIsOtherTransaction(m, record)) {
    // Loaded once, so the pointer tested is the pointer called even if another thread replaces it.
    SIPDialogTransactionLookup lookup = g_dialogLookup.load();
    if (lookup != nullptr) {
      SIPTransactionPtr dialog = lookup(record);
      if (SIPIsValidTransaction(dialog)) m = dialog;
    }
  }
  // Applied to whichever transaction was found above; without a valid owner that transaction is
  // itself the group.
  SIPTransactionPtr owner = SIPGetOwnerTransaction(m);
  return SIPIsValidTransaction(owner) ? owner : m;
}

}  // namespace

void SIPSetTraceSink(SIPTraceSink sink) {
  g_sink.store(sink);
}

void SIPSetDialogTransactionLookup(SIPDialogTransactionLookup lookup) {
  g_dialogLookup.store(lookup);
}

std::string SIPFormatTraceRecord(const char* type, const char* message, const char* body, DWORD resultCode,
                                 const char* resultMessage, const char* extra, const char* peerAddress, INT32 peerPort,
                                 const SIPTransactionPtr& transaction, const SIPTransactionPtr& connection) {
  // Null texts become empty ones here, because strlen, strstr and the %s formats below need real
  // strings.
  type = Text(type);
  message = Text(message);
  body = Text(body);
  resultMessage = Text(resultMessage);
  extra = Text(extra);
  peerAddress = Text(peerAddress);
  SYSTEMTIME now{};
  // Taken before waiting for the lock, so the date and time are not delayed by other threads
  // holding it.
  GetLocalTime(&now);
  std::string out;
  out.reserve(std::strlen(message) + std::strlen(body) + std::strlen(extra) + 512);
  // The shares are let go after the lock.
  SIPTransactionPtr group;
  SIPTransactionPtr root;
  {
    SIPLockScope lock;
    group = GroupOf(transaction);
    const SIPTransaction* g = group.get();
    // No group means no record; SIPWriteTraceRecord takes the empty string as nothing to write.
    if (g == nullptr) return out;
    const SIPTransaction* base = g->Base.get();
    root = SIPGetRootTransaction(group);
    const DWORD rootId = root.IsSet() ? root->UniqueId : 0;
    // The direction is read from the caller's attribute text, so it must be spelled exactly like
    // this. If both were present, OUT would win.
    const bool out_ = std::strstr(extra, "Direction=\"OUT\"") != nullptr;
    const bool in_ = std::strstr(extra, "Direction=\"IN\"") != nullptr;

    if (std::strcmp(type, "SIP:Message") == 0) {
      std::string account = SIPGetConnectionUserAndDomain(transaction, connection);
      // The method text of the group's Request comes first, then its own. When the result is
      // empty, GroupId is left blank too, which the other record types do not do.
      const char* category = g->Request.IsSet() ? g->Request->MethodText : g->MethodText;
      const char* groupId = category[0] != '\0' ? g->CallId : "";
      SIPListenerInfo* listener = SIPGetRootListenerInfo(const_cast<SIPTransaction*>(transaction.get()));
      // Without a listener the local end is written as ":0".
      const char* localAddress = listener != nullptr ? listener->LocalAddressText : "";
      const INT32 localPort = listener != nullptr ? listener->LocalPort : 0;
      Append(&out,
             "<<\\Type=\"%s\", Account=\"%s\", Category=\"%s\", Id=\"%08X\", BaseId=\"%08X\", RootId=\"%08X\", "
             "GroupId=\"%s\", ",
             type, account.c_str(), category, IdOf(g), IdOf(base), rootId, groupId);
      if (out_) {
        Append(&out, "Source=\"%s:%d\", Target=\"%s:%d\"", localAddress, localPort, peerAddress, peerPort);
      } else {
        // A message with no direction marker also comes here and is laid out as incoming, with "<
        // " before its text.
        Append(&out, "Target=\"%s:%d\", Source=\"%s:%d\"", localAddress, localPort, peerAddress, peerPort);
      }
      Append(&out, ", ResultCode=\"%08X\", ResultMessage=\"%s\"", resultCode, resultMessage);
      AppendPart(&out, ", ", extra);
      if (g->Type == SIP_TYPE_PROBE) out += ", Mode=\"Probe\"";
      AppendPart(&out, out_ ? "\r\n> " : "\r\n< ", message);
      AppendPart(&out, "\r\n", body);
    } else if (std::strcmp(type, "SIP:Event") == 0) {
      // Events put the extra attributes before the ids, unlike the other layouts, and carry no
      // addresses.
      Append(&out, "<<\\Type=\"%s\"", type);
      AppendPart(&out, ", ", extra);
      Append(&out,
             ", Id=\"%08X\", BaseId=\"%08X\", RootId=\"%08X\", GroupId=\"%s\", ResultCode=\"%08X\", "
             "ResultMessage=\"%s\"",
             IdOf(g), IdOf(base), rootId, g->CallId, resultCode, resultMessage);
      AppendPart(&out, "\r\n", message);
      AppendPart(&out, "\r\n", body);
    } else if (in_ || out_) {
      // Only the peer's end is written: as Target when sending, as Source when receiving.
      Append(&out,
             "<<\\Type=\"%s\", Id=\"%08X\", BaseId=\"%08X\", RootId=\"%08X\", GroupId=\"%s\", %s=\"%s:%d\", "
             "ResultCode=\"%08X\", ResultMessage=\"%s\"",
             type, IdOf(g), IdOf(base), rootId, g->CallId, out_ ? "Target" : "Source", peerAddress, peerPort,
             resultCode, resultMessage);
      // Needs no test for empty text, since extra holds a Direction attribute whenever this branch
      // is taken.
      out += ", ";
      out += extra;
      AppendPart(&out, "\r\n", message);
      AppendPart(&out, "\r\n", body);
    } else {
      // No caller writes a record without a direction; it gets the type alone.
      Append(&out, "<<\\Type=\"%s\"", type);
    }
  }
  // Read after the lock is released. The format rounds to a whole number, so a reading of
  // 12,345,678 is printed as 12346.
  const double seconds = StopwatchNow(&ZELLog()->profiler) / 1000.0;
  Append(&out, "\r\nThread=\"%08X\", Date=\"%02d/%02d/%04d\", Time=\"%02d:%02d:%02d:%03d\", HRCounter=\"%.0f\"/>>",
         GetCurrentThreadId(), now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
         seconds);
  return out;
}

BOOL SIPTraceWanted(DWORD flags) {
  // An installed sink receives records whatever the flags say, so it counts before the log file is
  // looked at.
  if (g_sink.load() != nullptr) return 1;
  // The debug output keeps what it is given until the log opens.
  if (flags & SIP_TRACE_DEBUG) return 1;
  const ZELCCLOG* log = ZELLog();
  return log != nullptr && log->file != nullptr && log->file != INVALID_HANDLE_VALUE ? 1 : 0;
}

void SIPWriteTraceRecord(const char* type, const char* message, const char* body, DWORD resultCode,
                         const char* resultMessage, const char* extra, const char* peerAddress, INT32 peerPort,
                         DWORD flags, const SIPTransactionPtr& transaction, const SIPTransactionPtr& connection) {
  // Assembling a record takes the SIP lock and a walk of the active list: skip it when the record
  // would be dropped anyway.
  if (!SIPTraceWanted(flags)) return;
  std::string record = SIPFormatTraceRecord(type, message, body, resultCode, resultMessage, extra, peerAddress,
                                            peerPort, transaction, connection);
  if (record.empty()) return;
  // Read again because the sink may have changed since the check above; the local copy keeps test
  // and call on the same pointer. The record's text lives only until this function returns.
  SIPTraceSink sink = g_sink.load();
  if (sink != nullptr) {
    sink(record.c_str(), flags);
  } else if (flags & SIP_TRACE_DEBUG) {
    // The record goes in as an argument, not as the format, so percent signs in a message are
    // printed as they are.
    DebugTrace(ZELLog(), "%s", record.c_str());
  } else {
    SIPTraceWriteLog(ZELLog(), record.c_str());
  }
}

void SIPTraceWriteLog(ZELCCLOG* log, const char* record) {
  if (log == nullptr || record == nullptr) return;
  // Saved because writing may change the thread's last error, which the code being traced may
  // still want to read.
  const DWORD error = GetLastError();
  if (log->file != nullptr && log->file != INVALID_HANDLE_VALUE) LogWriteLine(record, log, 0, nullptr);
  SetLastError(error);
}
