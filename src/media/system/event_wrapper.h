// Auto-reset event with an optional timer that sets it once or pulses it periodically.
#pragma once

#include <cstdint>

namespace dederi {

enum EventTypeWrapper { kEventSignaled = 1, kEventError = 2, kEventTimeout = 3 };

// Wait time meaning "for ever".
constexpr uint32_t kEventInfinite = 0xFFFFFFFFu;

class EventWrapper {
 public:
  // A new unsignalled auto-reset event; ownership passes to the caller.
  static EventWrapper* Create();

  // Stops a running timer.
  virtual ~EventWrapper() = default;

  virtual bool Set() = 0;
  virtual bool Reset() = 0;
  // kEventSignaled, kEventTimeout, or kEventError for a failed wait.
  virtual EventTypeWrapper Wait(uint32_t max_time_ms) = 0;

  // Replaces a running timer. Periodic timers pulse the event every `time_ms`; one-shot timers set it once.
  virtual bool StartTimer(bool periodic, uint32_t time_ms) = 0;
  virtual bool StopTimer() = 0;

  // 1 when any key from 0x20 to 0x8F was pressed since the previous query, else 0.
  static int KeyPressed();
};

}  // namespace dederi
