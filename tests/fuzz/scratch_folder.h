// A folder of the fuzz process's own under /tmp, removed when the process ends, for the harnesses
// that write files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace fuzz {

// The folder; the name is used by the first call only.
inline const std::string& ScratchFolder(const char* name) {
  struct Folder {
    explicit Folder(const char* name) {
      std::string pattern = std::string("/tmp/zelcc-fuzz-") + name + "-XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) abort();
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };
  static const Folder folder(name);
  return folder.path;
}

}  // namespace fuzz
