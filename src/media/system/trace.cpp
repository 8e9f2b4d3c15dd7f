/*
 * Builds trace lines with its own printf-style formatter and hands them to one registered
 * callback. Trace::Add drops filtered levels, takes a counted reference to the shared TraceImpl,
 * formats the message on the stack and passes it to AddLine, which puts the level, time, module,
 * id and thread columns in front. The object appears with the first CreateTrace and goes when the
 * last reference is released; messages added without it are dropped. The reference count protects
 * the object's lifetime, and its lock protects the callback.
 */
#include "media/system/trace.h"

#include <platform/clock.h>
#include <platform/threads.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "media/system/critical_section_wrapper.h"

namespace dederi {
namespace {

// Shared by the message, the single formatted piece and the finished line; it includes the NUL.
constexpr int kLineSize = 256;

// ---- Formatting of the caller's message -------------------------------------------------------

void AppendUtf8(std::string& out, char32_t c) {
  // The four ranges yield one to four bytes; U+20AC falls in the third and becomes E2 82 AC.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf16ToUtf8(const char16_t* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    char32_t c = text[i];
    // Looking one unit ahead stays within the text, because the current unit is not the
    // terminator.
    if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // unpaired surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

// A bounded writer that cuts what does not fit and terminates the buffer after each append. The
// size must be at least 1, as the constructor stores a NUL at once.
class Output {
 public:
  Output(char* buffer, size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
  void Append(const char* text, size_t length) {
    const size_t room = size_ - 1 - used_;
    if (length > room) length = room;
    std::memcpy(buffer_ + used_, text, length);
    used_ += length;
    buffer_[used_] = '\0';
  }
  bool Full() const { return used_ + 1 >= size_; }

 private:
  char* buffer_;
  size_t size_;
  size_t used_ = 0;
};

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrDiff, kLongDouble };

// printf with this platform's sizes, plus UTF-16 strings and characters for %S, %ls, %C and %lc.
// %n is consumed and ignored.
void FormatMessage(char* buffer, size_t size, const char* format, va_list args) {
  Output out(buffer, size);
  char piece[kLineSize];
  const char* p = format;
  // Formatting stops once the buffer is full; the remaining arguments are then left unread.
  while (*p != '\0' && !out.Full()) {
    if (*p != '%') {
      const char* start = p;
      while (*p != '\0' && *p != '%') ++p;
      out.Append(start, static_cast<size_t>(p - start));
      continue;
    }
    const char* spec_start = p++;
    std::string flags;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) flags += *p++;
    int width = -1;
    if (*p == '*') {
      width = va_arg(args, int);
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      width = 0;
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      // A bare '.' means precision 0, whereas -1 means that none was given.
      precision = 0;
      if (*p == '*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    Length length = Length::kNone;
    // The double letters are tested before the single ones; otherwise the second h of %hhd would
    // be taken for the conversion.
    if (p[0] == 'h' && p[1] == 'h') {
      length = Length::kChar, p += 2;
    } else if (*p == 'h') {
      length = Length::kShort, ++p;
    } else if (p[0] == 'l' && p[1] == 'l') {
      length = Length::kLongLong, p += 2;
    } else if (*p == 'l') {
      length = Length::kLong, ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      length = Length::kLongLong, p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      // I32 leaves the length at kNone, since a plain int already has 32 bits here.
      p += 3;
    } else if (*p == 'q') {
      length = Length::kLongLong, ++p;
    } else if (*p == 'z') {
      length = Length::kSize, ++p;
    } else if (*p == 'j') {
      length = Length::kMax, ++p;
    } else if (*p == 't') {
      length = Length::kPtrDiff, ++p;
    } else if (*p == 'L') {
      length = Length::kLongDouble, ++p;
    }
    const char conversion = *p;
    if (conversion == '\0') {
      // The format ended inside a conversion, so the fragment is printed as it stands.
      out.Append(spec_start, std::strlen(spec_start));
      break;
    }
    ++p;

    // The conversion rebuilt for snprintf, with the length given separately.
    auto conv = [&](const char* length_text, char c) {
      // For example, %05ld is rebuilt as %05lld, and 42 comes out as 00042.
      std::string s = "%" + flags;
      if (width >= 0) s += std::to_string(width);
      // A negative precision from '*' is left out, which printf defines as no precision.
      if (precision >= 0) s += "." + std::to_string(precision);
      s += length_text;
      s += c;
      return s;
    };
    int n = -1;
    switch (conversion) {
      case '%':
        out.Append("%", 1);
        // This continues the format loop, not the switch, so the append after the switch is
        // skipped.
        continue;
      case 'd':
      case 'i': {
        long long v;
        // The type read must match what the caller passed, or later arguments would be misread.
        // char and short arrive promoted to int and are narrowed afterwards: 300 with %hhd prints
        // 44.
        switch (length) {
          case Length::kChar:
            v = static_cast<signed char>(va_arg(args, int));
            break;
          case Length::kShort:
            v = static_cast<short>(va_arg(args, int));
            break;
          case Length::kLong:
            v = va_arg(args, long);
            break;
          case Length::kLongLong:
            v = va_arg(args, long long);
            break;
          case Length::kSize:
          case Length::kPtrDiff:
            v = va_arg(args, ptrdiff_t);
            break;
          case Length::kMax:
            v = va_arg(args, intmax_t);
            break;
          default:
            v = va_arg(args, int);
        }
        // The value is a long long by now, so "ll" is right whatever length the caller wrote.
        n = std::snprintf(piece, sizeof piece, conv("ll", conversion).c_str(), v);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v;
        switch (length) {
          case Length::kChar:
            v = static_cast<unsigned char>(va_arg(args, unsigned));
            break;
          case Length::kShort:
            v = static_cast<unsigned short>(va_arg(args, unsigned));
            break;
          case Length::kLong:
            v = va_arg(args, unsigned long);
            break;
          case Length::kLongLong:
            v = va_arg(args, unsigned long long);
            break;
          case Length::kSize:
          case Length::kPtrDiff:
            v = va_arg(args, size_t);
            break;
          case Length::kMax:
            v = va_arg(args, uintmax_t);
            break;
          default:
            v = va_arg(args, unsigned);
        }
        n = std::snprintf(piece, sizeof piece, conv("ll", conversion).c_str(), v);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length == Length::kLongDouble) {
          n = std::snprintf(piece, sizeof piece, conv("L", conversion).c_str(), va_arg(args, long double));
        } else {
          n = std::snprintf(piece, sizeof piece, conv("", conversion).c_str(), va_arg(args, double));
        }
        break;
      case 'c':
      case 'C': {
        const int c = va_arg(args, int);
        std::string text;
        if (conversion == 'C' || length == Length::kLong) {
          AppendUtf8(text, static_cast<char16_t>(c));
        } else {
          text = static_cast<char>(c);
        }
        // Characters are printed as strings because one may need several UTF-8 bytes. A NUL
        // character gives an empty string, so only padding can appear.
        n = std::snprintf(piece, sizeof piece, conv("", 's').c_str(), text.c_str());
        break;
      }
      case 's':
      case 'S': {
        std::string text;
        if (conversion == 'S' || length == Length::kLong) {
          const char16_t* wide = va_arg(args, const char16_t*);
          // Null strings are replaced here, before a std::string would be built from them.
          text = wide != nullptr ? Utf16ToUtf8(wide) : "(null)";
        } else {
          const char* narrow = va_arg(args, const char*);
          text = narrow != nullptr ? narrow : "(null)";
        }
        n = std::snprintf(piece, sizeof piece, conv("", 's').c_str(), text.c_str());
        break;
      }
      case 'p':
        n = std::snprintf(piece, sizeof piece, conv("", 'p').c_str(), va_arg(args, void*));
        break;
      // The pointer is still read so that the following conversions get their own arguments.
      case 'n':
        (void)va_arg(args, void*);
        continue;
      default:
        // An unknown conversion is echoed and takes no argument, since its type cannot be known.
        out.Append(spec_start, static_cast<size_t>(p - spec_start));
        continue;
    }
    // snprintf returns the length it wanted, which can exceed the piece: %300d returns 300 but
    // leaves 255 characters, hence strlen. Errors and empty results add nothing.
    if (n > 0) out.Append(piece, std::strlen(piece));
  }
}

// ---- Columns of the line -----------------------------------------------------------------------

const char* LevelColumn(TraceLevel level) {
  // The named levels give 12 characters each, which keeps the columns aligned. A value that is not
  // exactly one of them, such as a combined mask, gets an empty column.
  switch (level) {
    case kTraceStateInfo:
      return "STATEINFO ; ";
    case kTraceWarning:
      return "WARNING   ; ";
    case kTraceError:
      return "ERROR     ; ";
    case kTraceCritical:
      return "CRITICAL  ; ";
    case kTraceApiCall:
      return "APICALL   ; ";
    case kTraceModuleCall:
      return "MODULECALL; ";
    case kTraceMemory:
      return "MEMORY    ; ";
    case kTraceTimer:
      return "TIMER     ; ";
    case kTraceStream:
      return "STREAM    ; ";
    case kTraceDebug:
      return "DEBUG     ; ";
    case kTraceInfo:
      return "DEBUGINFO ; ";
    default:
      return "";
  }
}

const char* ModuleName(TraceModule module) {
  switch (module) {
    case kTraceVoice:
      return "VOICE";
    case kTraceVideo:
      return "VIDEO";
    case kTraceUtility:
      return "UTILITY";
    case kTraceRtpRtcp:
      return "RTP/RTCP";
    case kTraceTransport:
      return "TRANSPORT";
    case kTraceSrtp:
      return "SRTP";
    case kTraceAudioCoding:
      return "AUDIO CODING";
    case kTraceAudioMixerServer:
      return "AUDIO MIX/S";
    case kTraceAudioMixerClient:
      return "AUDIO MIX/C";
    case kTraceFile:
      return "FILE";
    case kTraceAudioProcessing:
      return "AUDIO PROC";
    case kTraceVideoCoding:
      return "VIDEO CODING";
    case kTraceVideoMixer:
      return "VIDEO MIX";
    case kTraceAudioDevice:
      return "AUDIO DEVICE";
    case kTraceVideoRenderer:
      return "VIDEO RENDER";
    case kTraceVideoCapture:
      return "VIDEO CAPTUR";
    case kTraceVideoProcessing:
      return "VIDEO PROC";
  }
  return "";  // no caller passes another number
}

// Kept outside TraceImpl, so the filter can be set before the object exists and outlasts it.
std::atomic<uint32_t> g_level_filter{kTraceDefault};

class TraceImpl {
 public:
  virtual ~TraceImpl() = default;

  int32_t SetCallback(TraceCallback* callback) {
    CriticalSectionScoped guard(lock_.get());
    callback_ = callback;
    return 0;
  }

  void AddLine(TraceLevel level, TraceModule module, int32_t id, const char* message) {
    char line[kLineSize];
    int used = 0;
    const char* level_text = LevelColumn(level);
    const int level_length = static_cast<int>(std::strlen(level_text));
    std::memcpy(line, level_text, static_cast<size_t>(level_length));
    used += level_length;
    // The columns are built before the lock is taken, so the lock covers little more than the
    // callback.
    used += AddTime(line + used, kLineSize - used, level);
    // -1 is printed whole; other ids are split into two 16-bit halves, so 0x00020005 shows as 2
    // and 5.
    if (id == -1) {
      used += std::snprintf(line + used, static_cast<size_t>(kLineSize - used), "%12s:%11d;", ModuleName(module), id);
    } else {
      used += std::snprintf(line + used, static_cast<size_t>(kLineSize - used), "%12s:%5d %5d;", ModuleName(module),
                            id >> 16, id & 0xFFFF);
    }
    used += std::snprintf(line + used, static_cast<size_t>(kLineSize - used), "%10u; ", GetCurrentThreadId());
    // snprintf reports the length it wanted, so a total this large means the columns were cut; the
    // line is dropped.
    if (used >= kLineSize) return;
    // The message keeps the line within 254 characters and its NUL.
    size_t message_length = std::strlen(message);
    // The columns normally take 12 + 22 + 25 + 12 = 71 characters, which leaves 183 for the
    // message.
    const size_t room = static_cast<size_t>(254 - used);
    if (message_length > room) message_length = room;
    std::memcpy(line + used, message, message_length);
    line[used + static_cast<int>(message_length)] = '\0';
    // The length passed to the callback counts the NUL, so it is at most 255.
    const uint16_t length = static_cast<uint16_t>(used + static_cast<int>(message_length) + 1);

    // Printing under the lock lets SetCallback guarantee that a replaced callback is no longer in use.
    // The filter is read again there: a line that passed it before the filter was closed and a
    // callback set (an engine thread starting while the engine is set up) is not printed.
    CriticalSectionScoped guard(lock_.get());
    // The callback runs with the lock held, so a slow Print delays other threads that trace.
    if (callback_ != nullptr && (level & g_level_filter.load()) != 0) callback_->Print(level, line, length);
  }

 protected:
  // The time column: UTC time of day and the milliseconds since the previous line of the same class.
  virtual int AddTime(char* out, int size, TraceLevel level) {
    SYSTEMTIME now_utc;
    GetSystemTime(&now_utc);
    const uint32_t now = timeGetTime();
    // API calls have a timestamp of their own, so other lines in between do not shorten their
    // delta.
    std::atomic<uint32_t>& previous = level == kTraceApiCall ? previous_api_tick_ : previous_tick_;
    // Unsigned subtraction survives a timer wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    uint32_t delta = now - previous.load(std::memory_order_relaxed);
    previous.store(now, std::memory_order_relaxed);
    if (now == 0 || delta > 0x0FFFFFFF) delta = 0;  // the clock went backwards
    // Keeps the delta within its five-character column.
    if (delta > 99999) delta = 99999;
    return std::snprintf(out, static_cast<size_t>(size), "(%2u:%2u:%2u:%3u |%5u) ", now_utc.wHour, now_utc.wMinute,
                         now_utc.wSecond, now_utc.wMilliseconds, delta);
  }

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_{CriticalSectionWrapper::CreateCriticalSection()};
  // Not owned: the callback must stay valid until SetCallback has replaced it or the object is
  // gone.
  TraceCallback* callback_ = nullptr;
  // Read and written without the lock; a race only distorts a delta.
  std::atomic<uint32_t> previous_api_tick_{0};
  std::atomic<uint32_t> previous_tick_{0};
};

// Counts CreateTrace calls and also the calls currently using the object.
std::atomic<int32_t> g_reference_count{0};
std::atomic<TraceImpl*> g_trace{nullptr};

void ReleaseReference() {
  // Whoever drops the last reference deletes the object. An Add still running when ReturnTrace is
  // called therefore keeps it alive and deletes it on its way out.
  if (--g_reference_count == 0) delete g_trace.exchange(nullptr);
}

// A referenced trace object, or null when there is none or the level is filtered out.
TraceImpl* AcquireReference(uint32_t level) {
  // kTraceAll bypasses the filter, which lets SetTraceCallback reach the object even when all
  // levels are off.
  if ((level != kTraceAll && (level & g_level_filter.load()) == 0) || g_reference_count.load() == 0) return nullptr;
  if (++g_reference_count == 1) {
    // The object was being destroyed.
    --g_reference_count;
    return nullptr;
  }
  // CreateTrace raises the count before it stores the pointer, so null is possible here for a
  // moment.
  TraceImpl* trace = g_trace.load();
  if (trace == nullptr) {
    --g_reference_count;
    return nullptr;
  }
  return trace;
}

}  // namespace

void Trace::CreateTrace() {
  // With an object present, another reference is enough. If the increment yields 1, the last
  // reference went away after the first check, so the step is undone and a new object is built.
  if (g_reference_count.load() != 0) {
    if (++g_reference_count != 1) return;
    --g_reference_count;
  }
  auto* trace = new TraceImpl();
  // Only the thread that raises the count from 0 to 1 installs its object; a loser deletes its own
  // but keeps the reference it has just added.
  if (++g_reference_count == 1) {
    delete g_trace.exchange(trace);
  } else {
    delete trace;  // another thread installed one first
  }
}

void Trace::ReturnTrace() {
  // Balances one CreateTrace call.
  ReleaseReference();
}

int32_t Trace::SetLevelFilter(uint32_t filter) {
  g_level_filter = filter;
  return 0;
}

int32_t Trace::LevelFilter(uint32_t& filter) {
  filter = g_level_filter.load();
  return 0;
}

int32_t Trace::SetTraceCallback(TraceCallback* callback) {
  // Fails with -1 before CreateTrace. The callback is stored in the object, so it must be set
  // again after the object has been recreated.
  TraceImpl* trace = AcquireReference(kTraceAll);
  if (trace == nullptr) return -1;
  const int32_t result = trace->SetCallback(callback);
  ReleaseReference();
  return result;
}

void Trace::Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...) {
  TraceImpl* trace = AcquireReference(level);
  if (trace == nullptr) return;
  // Checked again because a kTraceAll message passes AcquireReference whatever the filter says;
  // this also saves formatting if the filter has just been closed.
  if ((level & g_level_filter.load()) != 0) {
    char message[kLineSize];
    message[0] = '\0';
    // A null format still produces a line, with the columns and an empty message.
    if (msg != nullptr) {
      va_list args;
      va_start(args, msg);
      FormatMessage(message, sizeof message, msg, args);
      va_end(args);
    }
    trace->AddLine(level, module, id, message);
  }
  ReleaseReference();
}

}  // namespace dederi
