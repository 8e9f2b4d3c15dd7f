// Interlocked 32-bit counter.
#pragma once

#include <atomic>
#include <cstdint>

namespace dederi {

// Uses the default sequentially consistent order of std::atomic throughout; not copyable, so each
// count has one home.
class Atomic32 {
 public:
  explicit Atomic32(int32_t initial = 0) : value_(initial) {}

  // Both return the new value.
  int32_t operator++() { return ++value_; }
  int32_t operator--() { return --value_; }
  // Overflow wraps instead of being undefined: 2147483647 plus 1 gives -2147483648.
  int32_t operator+=(int32_t v) { return value_ += v; }
  int32_t operator-=(int32_t v) { return value_ -= v; }
  int32_t Value() const { return value_.load(); }

  Atomic32(const Atomic32&) = delete;
  Atomic32& operator=(const Atomic32&) = delete;

 private:
  std::atomic<int32_t> value_;
};

}  // namespace dederi
