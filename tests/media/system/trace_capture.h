// Trace callback that keeps every line, for tests that look at what a component traced.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/system/trace.h"

namespace dederi::test {

class TraceCapture : public TraceCallback {
 public:
  struct Line {
    TraceLevel level;
    std::string text;
    uint16_t length;
  };

  void Print(TraceLevel level, const char* message, uint16_t length) override {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back({level, message, length});
  }

  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }

  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.clear();
  }

  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Line& line : lines_) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Polls for a line containing `text`, for lines traced by other threads.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!Contains(text)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<Line> lines_;
};

// Creates the trace object with every level enabled and `capture` installed, for one test.
class ScopedTraceCapture {
 public:
  explicit ScopedTraceCapture(TraceCapture* capture) {
    Trace::CreateTrace();
    Trace::SetLevelFilter(kTraceAll);
    Trace::SetTraceCallback(capture);
  }
  ~ScopedTraceCapture() {
    Trace::SetTraceCallback(nullptr);
    Trace::ReturnTrace();
    Trace::SetLevelFilter(kTraceDefault);
  }
};

}  // namespace dederi::test
