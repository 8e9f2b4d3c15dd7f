// Files for the tests of the file functions: a fresh host folder whose paths are handed to page
// script in the program's own form ("C:\tmp\..."), and whole-file reads and writes on the host.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace scripttest {

struct Folder {
  Folder() {
    char name[] = "/tmp/zelcc-fs-XXXXXX";
    host = mkdtemp(name);
  }
  ~Folder() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(host, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(host, ignored))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(host, ignored);
  }
  std::string Host(const std::string& name = "") const { return name.empty() ? host : host + "/" + name; }
  // The program's own form of the path, and the same as a script string literal.
  std::string System(const std::string& name = "") const {
    std::string path = "C:" + Host(name);
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  std::string Js(const std::string& name = "") const {
    std::string out = "'";
    for (char c : System(name)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "'";
  }
  std::string host;
};

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void Write(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace scripttest
