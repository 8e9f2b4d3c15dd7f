// Preloaded into a program a test starts (LD_PRELOAD): every change of its environment through
// setenv, unsetenv or putenv is written to the file that ZELCC_ENVIRONMENT_PROBE names, one line
// each: the variable and how many threads the process had then ("APPDATA 1"). A change made while
// a second thread runs may free the table of variables under a read of that thread.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The threads of this process, as /proc counts them (0 when it cannot be read).
int Threads() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* at = std::strstr(text, "\nThreads:");
  return at ? std::atoi(at + 9) : 0;
}

// The file is named before the change is made, and written with plain system calls.
void Note(const char* name, size_t length) {
  const char* path = secure_getenv("ZELCC_ENVIRONMENT_PROBE");
  if (!path || !*path) return;
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%.*s %d\n", static_cast<int>(length), name, Threads());
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (n > 0) (void)!write(fd, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  close(fd);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite) noexcept {
  static const auto next = Next<int (*)(const char*, const char*, int)>("setenv");
  if (name) Note(name, std::strlen(name));
  return next(name, value, overwrite);
}

int unsetenv(const char* name) noexcept {
  static const auto next = Next<int (*)(const char*)>("unsetenv");
  Note(name, std::strlen(name));
  return next(name);
}

int putenv(char* text) noexcept {
  static const auto next = Next<int (*)(char*)>("putenv");
  Note(text, std::strcspn(text, "="));
  return next(text);
}

}  // extern "C"
