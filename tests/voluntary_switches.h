// The times a thread of this process gave up its processor (slept, waited), as the kernel counts
// them: what a test reads to tell a thread that sleeps from one that wakes again and again to look.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

inline long VoluntarySwitches(pid_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}
