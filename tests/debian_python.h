// The python3 interpreter of Debian's python3 package, for the tests that start python scripts,
// servers and clients as peers. It is named by its path: Debian's python3-* modules are installed
// for it, and a python3 found first on PATH may be another installation or a wrapper script
// (a version manager's shim runs a chain of shell scripts first, a second or more a start). Its
// path is also its argv[0]: python finds its library from argv[0], and a bare "python3" there is
// looked up on PATH, where it may name another installation's interpreter and library.
#pragma once

#include <unistd.h>

namespace test_python {

inline constexpr const char* kPython = "/usr/bin/python3";

inline bool Available() {
  return access(kPython, X_OK) == 0;
}

}  // namespace test_python
