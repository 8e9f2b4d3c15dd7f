// How many entries a folder holds, dot names left out: the threads of this process in
// /proc/self/task, its open descriptors in /proc/self/fd. 0 for a folder that cannot be read.
#pragma once

#include <dirent.h>

#include <cstddef>

inline size_t FolderEntries(const char* folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder)) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}
