/*
 * Keeps one thread spinning so that there is load to measure, polls the wrapper until its total
 * turns positive, then checks the loads of the single cores against that total. The spinning
 * thread has to run until the loads have been read, and polling gives up after six seconds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "media/system/cpu_wrapper.h"

namespace dederi {
namespace {

TEST(CpuWrapperTest, LoadsAreInRangeUnderABusyThread) {
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    volatile uint64_t sink = 0;
    while (!stop) sink = sink + 1;
  });
  std::unique_ptr<CpuWrapper> cpu(CpuWrapper::CreateCpu());
  EXPECT_EQ(cpu->CpuUsage(1u), -1);
  EXPECT_EQ(cpu->CpuUsage(nullptr, 0), -1);

  // The first sample (after a second) only sets the baseline; the second gives loads.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (cpu->CpuUsage() <= 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  uint32_t cores = 0;
  uint32_t* loads = nullptr;
  const int32_t total = cpu->CpuUsageMultiCore(cores, loads);
  // The thread ends before the first ASSERT, since a return with it still joinable would call
  // std::terminate.
  stop = true;
  busy.join();

  EXPECT_EQ(cores, static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  ASSERT_NE(loads, nullptr);
  EXPECT_GT(total, 0);
  EXPECT_LE(total, 100);
  EXPECT_EQ(cpu->CpuUsage(), total);
  uint32_t busiest = 0;
  for (uint32_t i = 0; i < cores; ++i) {
    const uint32_t load = std::atomic_ref<uint32_t>(loads[i]).load();
    EXPECT_LE(load, 100u);
    busiest = std::max(busiest, load);
  }
  // An average over cores cannot exceed the busiest one: 100 and 20 average 60.
  EXPECT_GE(busiest, static_cast<uint32_t>(total));
}

}  // namespace
}  // namespace dederi
