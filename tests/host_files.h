// Files of a test's own folder as a whole program reads them: a whole file read or written at once,
// and a host path as the program names it (the host's root is drive C:).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace host_files {

inline std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string Sys(const std::filesystem::path& path) {
  std::string text = "C:" + path.string();
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

}  // namespace host_files
