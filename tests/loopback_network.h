// A network namespace of the test's own whose only link is loopback, for tests that start
// programs which would otherwise reach the machine's network.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// While it lives, the test's thread is in a network namespace of its own whose only link is
// loopback (up); children started meanwhile stay there. A SIP account's start asks the system's
// name server for SRV records first: in here that fails at once instead of leaving the machine.
class LoopbackOnlyNetwork {
 public:
  LoopbackOnlyNetwork() {
    original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || unshare(CLONE_NEWNET) != 0) return;
    entered_ = true;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0) {
      request.ifr_flags |= IFF_UP;
      up_ = ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    if (s >= 0) close(s);
  }
  ~LoopbackOnlyNetwork() {
    if (entered_) setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
  }
  LoopbackOnlyNetwork(const LoopbackOnlyNetwork&) = delete;
  LoopbackOnlyNetwork& operator=(const LoopbackOnlyNetwork&) = delete;
  bool Ready() const { return entered_ && up_; }

 private:
  int original_ = -1;
  bool entered_ = false;
  bool up_ = false;
};
