// Descriptors numbered past select's 1,024, as in a process that holds many connections: while a
// HighDescriptors lives, every free descriptor below its floor is taken (by copies of /dev/null
// that children do not inherit), so what is opened meanwhile is numbered at or past the floor. The
// descriptor limit is raised for them when it is lower (DescriptorLimit, which tests that only
// need many descriptors use alone); both go back when it ends.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace test_descriptors {

// While it lives the process's descriptor limit is at least `wanted` (raised when it is lower and
// the hard limit allows); it goes back when it ends.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t wanted) {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    if (saved_.rlim_cur < wanted) {
      if (saved_.rlim_max < wanted) return;
      rlimit raised = saved_;
      raised.rlim_cur = wanted;
      if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
      raised_ = true;
    }
    ready_ = true;
  }
  ~DescriptorLimit() {
    if (raised_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  // False when the limit could not be raised (the test then skips).
  bool Ready() const { return ready_; }

 private:
  rlimit saved_{};
  bool raised_ = false;
  bool ready_ = false;
};

class HighDescriptors {
 public:
  // `room`: descriptors the test may open past the floor.
  explicit HighDescriptors(int floor = 1100, int room = 1024)
      : limit_(static_cast<rlim_t>(floor) + static_cast<rlim_t>(room)) {
    if (!limit_.Ready()) return;
    const int source = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (source < 0) return;
    while (true) {
      const int copy = fcntl(source, F_DUPFD_CLOEXEC, 0);
      if (copy < 0 || copy >= floor) {
        if (copy >= 0) close(copy);
        break;
      }
      held_.push_back(copy);
    }
    if (source < floor) {
      held_.push_back(source);
    } else {
      close(source);
    }
    ready_ = true;
  }
  ~HighDescriptors() {
    for (int d : held_) close(d);
  }
  HighDescriptors(const HighDescriptors&) = delete;
  HighDescriptors& operator=(const HighDescriptors&) = delete;

  // False when the limit could not be raised (the test then skips).
  bool Ready() const { return ready_; }

 private:
  DescriptorLimit limit_;  // given back after the descriptors are closed
  bool ready_ = false;
  std::vector<int> held_;
};

}  // namespace test_descriptors
