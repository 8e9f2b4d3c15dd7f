// Small readers of the kernel's device tree (/sys, /dev) shared by the device lookups; the roots
// can be moved for tests (ZELCC_SYSFS_ROOT, ZELCC_DEVFS_ROOT).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace sysfs {

inline std::string Root(const char* variable, const char* fallback) {
  const char* root = getenv(variable);
  return root && *root ? root : fallback;
}

inline std::string SysRoot() {
  return Root("ZELCC_SYSFS_ROOT", "/sys");
}

inline std::string DevRoot() {
  return Root("ZELCC_DEVFS_ROOT", "/dev");
}

// The first line of a file, empty when it cannot be read.
inline std::string ReadLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

inline std::string Leaf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace sysfs
