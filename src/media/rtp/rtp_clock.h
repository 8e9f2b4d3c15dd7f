// The RTP module's clock (milliseconds and NTP time) and the NTP conversions.
#pragma once

#include <cstdint>

namespace dederi {

class RtpRtcpClock {
 public:
  virtual ~RtpRtcpClock() = default;
  virtual int64_t GetTimeInMS() = 0;
  // NTP seconds since 1900 and the fraction in units of 2^-32 s.
  virtual void CurrentNTP(uint32_t& secs, uint32_t& frac) = 0;
};

namespace ModuleRTPUtility {

// A new clock over the engine's monotonic timer; the caller owns it.
RtpRtcpClock* GetSystemClock();
uint32_t ConvertNTPTimeToRTP(uint32_t ntpSec, uint32_t ntpFrac, uint32_t freq);
uint32_t ConvertNTPTimeToMS(uint32_t ntpSec, uint32_t ntpFrac);
// The current RTP time at `freq`; a temporary system clock is used when `clock` is null.
uint32_t GetCurrentRTP(RtpRtcpClock* clock, uint32_t freq);

}  // namespace ModuleRTPUtility
}  // namespace dederi
