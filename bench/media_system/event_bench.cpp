// Wake-up latency of the event wrapper and the jitter of its periodic timer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "media/system/event_wrapper.h"

namespace {

using Clock = std::chrono::steady_clock;

// One iteration is a round trip: Set -> waiter wakes -> waiter sets the reply -> we wake. Half of it is the
// signal-to-wake latency.
void BM_EventSignalToWake(benchmark::State& state) {
  std::unique_ptr<dederi::EventWrapper> ping(dederi::EventWrapper::Create());
  std::unique_ptr<dederi::EventWrapper> pong(dederi::EventWrapper::Create());
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (true) {
      ping->Wait(dederi::kEventInfinite);
      if (stop) break;
      pong->Set();
    }
  });
  const auto start = Clock::now();
  for (auto _ : state) {
    ping->Set();
    pong->Wait(dederi::kEventInfinite);
  }
  const double elapsed_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  stop = true;
  ping->Set();
  waiter.join();
  state.counters["one_way_us"] = elapsed_us / (2.0 * static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
}
BENCHMARK(BM_EventSignalToWake)->UseRealTime();

// Ticks of a 10 ms periodic timer; reports the mean and worst deviation of the interval from 10 ms.
void BM_TimerJitter10ms(benchmark::State& state) {
  std::unique_ptr<dederi::EventWrapper> event(dederi::EventWrapper::Create());
  event->StartTimer(true, 10);
  event->Wait(1000);
  std::vector<double> deviations;
  auto previous = Clock::now();
  for (auto _ : state) {
    event->Wait(1000);
    const auto now = Clock::now();
    const double interval_us = std::chrono::duration<double, std::micro>(now - previous).count();
    deviations.push_back(std::fabs(interval_us - 10000.0));
    previous = now;
  }
  event->StopTimer();
  double sum = 0, worst = 0;
  for (double d : deviations) {
    sum += d;
    worst = std::max(worst, d);
  }
  state.counters["mean_jitter_us"] = deviations.empty() ? 0 : sum / static_cast<double>(deviations.size());
  state.counters["max_jitter_us"] = worst;
}
BENCHMARK(BM_TimerJitter10ms)->Iterations(200)->UseRealTime();

}  // namespace
