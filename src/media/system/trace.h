// The media engine's one diagnostic channel: Trace::Add builds a fixed-width line and hands it to the
// registered TraceCallback on the calling thread. Nothing is stored or written to a file here.
#pragma once

#include <cstdint>

namespace dederi {

// One bit per level; the process-wide filter is a mask of them.
enum TraceLevel {
  kTraceNone = 0x0000,
  kTraceStateInfo = 0x0001,
  kTraceWarning = 0x0002,
  kTraceError = 0x0004,
  kTraceCritical = 0x0008,
  kTraceApiCall = 0x0010,
  kTraceModuleCall = 0x0020,
  kTraceDefault = 0x00FF,  // the filter's initial value
  kTraceMemory = 0x0100,
  kTraceTimer = 0x0200,
  kTraceStream = 0x0400,
  kTraceDebug = 0x0800,
  kTraceInfo = 0x1000,  // DEBUGINFO
  kTraceAll = 0xFFFF,
};

enum TraceModule {
  kTraceVoice = 1,
  kTraceVideo = 2,
  kTraceUtility = 3,
  kTraceRtpRtcp = 4,
  kTraceTransport = 5,
  kTraceSrtp = 6,
  kTraceAudioCoding = 7,
  kTraceAudioMixerServer = 8,
  kTraceAudioMixerClient = 9,
  kTraceFile = 10,
  kTraceAudioProcessing = 11,
  kTraceVideoCoding = 16,
  kTraceVideoMixer = 17,
  kTraceAudioDevice = 18,
  kTraceVideoRenderer = 20,
  kTraceVideoCapture = 21,
  kTraceVideoProcessing = 22,
};

// Receiver of finished lines. Owned by the caller; Trace never deletes it.
class TraceCallback {
 public:
  // `length` counts the terminating NUL.
  virtual void Print(TraceLevel level, const char* message, uint16_t length) = 0;
  virtual ~TraceCallback() = default;
};

class Trace {
 public:
  // Takes one reference to the process-wide trace object, creating it when none exists.
  static void CreateTrace();
  // Drops one reference; the last one deletes the object.
  static void ReturnTrace();

  // The filter works with or without a trace object.
  static int32_t SetLevelFilter(uint32_t filter);
  static int32_t LevelFilter(uint32_t& filter);

  // -1 without a trace object. Null removes the callback. The swap waits for a line being printed,
  // so after it returns the previous callback is never called again.
  static int32_t SetTraceCallback(TraceCallback* callback);

  // printf-style with this platform's integer sizes (%ld takes a long), except that %S and %ls take a
  // UTF-16 (WCHAR) string and %C and %lc a UTF-16 unit, printed as UTF-8; I64 is accepted as a 64-bit prefix.
  // `msg` may be null. The message is cut to fit the 256-byte line.
  static void Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...);
};

}  // namespace dederi
