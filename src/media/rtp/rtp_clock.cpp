/*
 * Derives NTP time from a millisecond timer and converts NTP times to RTP ticks and milliseconds.
 * The first CurrentNTP call pairs the wall clock with the timer, and later calls add the elapsed
 * timer time to that pair, so all SystemClock objects share one time line. GetTimeInMS returns the
 * bare timer value, so it must not be compared with NTP milliseconds.
 */
#include "media/rtp/rtp_clock.h"

#include <time.h>

#include <atomic>
#include <memory>

#include "media/rtp/rtp_system.h"

namespace dederi {
namespace {

constexpr uint64_t kFileTimeTo1970 = 0x019DB1DED53E8000ull;  // 100 ns units, 1601 to 1970
constexpr uint32_t kNtpTo1970 = 2208988800u;                 // seconds, 1900 to 1970

// Pins the monotonic timer to the wall clock once per process, so NTP time is
// wall-clock time at start and never jumps afterwards.
struct ReferencePoint {
  uint64_t fileTime;  // 100 ns units since 1601
  int64_t timerMs;
};

const ReferencePoint& Reference() {
  // A function-local static is initialised once even when threads race for the first call.
  static const ReferencePoint reference = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    ReferencePoint ref;
    ref.fileTime =
        kFileTimeTo1970 + static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
    ref.timerMs = RtpTickMs();
    return ref;
  }();
  return reference;
}

class SystemClock : public RtpRtcpClock {
 public:
  int64_t GetTimeInMS() override { return RtpTickMs(); }

  void CurrentNTP(uint32_t& secs, uint32_t& frac) override {
    const ReferencePoint& ref = Reference();
    const uint64_t now = ref.fileTime + static_cast<uint64_t>(RtpTickMs() - ref.timerMs) * 10000ull;
    const uint64_t u = now - kFileTimeTo1970;
    secs = static_cast<uint32_t>(u / 10000000ull + kNtpTo1970);
    const uint64_t micros = (u % 10000000ull) / 10;
    // Scales microseconds to units of 2^-32 s: 500000 becomes 2147483648.
    frac = static_cast<uint32_t>(static_cast<double>(micros) / 1000000.0 * 4294967296.0);
  }
};

}  // namespace

namespace ModuleRTPUtility {

RtpRtcpClock* GetSystemClock() {
  return new SystemClock();
}

uint32_t ConvertNTPTimeToRTP(uint32_t ntpSec, uint32_t ntpFrac, uint32_t freq) {
  const float fraction = static_cast<float>(ntpFrac) / 4294967296.0f;
  const uint32_t fracPart = static_cast<uint32_t>(fraction * static_cast<float>(freq));
  // Wraps modulo 2^32, as RTP timestamps do, so compare results by difference. A fraction of
  // 0x80000000 at 90000 Hz adds 45000 ticks.
  return ntpSec * freq + fracPart;
}

uint32_t ConvertNTPTimeToMS(uint32_t ntpSec, uint32_t ntpFrac) {
  const float fraction = static_cast<float>(ntpFrac) / 4294967296.0f;
  // Also wraps at 32 bits; only differences are meaningful.
  return ntpSec * 1000 + static_cast<uint32_t>(fraction * 1000.0f);
}

uint32_t GetCurrentRTP(RtpRtcpClock* clock, uint32_t freq) {
  std::unique_ptr<RtpRtcpClock> own;
  if (clock == nullptr) {
    own.reset(GetSystemClock());
    clock = own.get();
  }
  uint32_t secs = 0;
  uint32_t frac = 0;
  clock->CurrentNTP(secs, frac);
  return ConvertNTPTimeToRTP(secs, frac, freq);
}

}  // namespace ModuleRTPUtility
}  // namespace dederi
