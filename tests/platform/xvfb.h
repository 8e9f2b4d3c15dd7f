// An Xvfb of the process's own for the screen suites and benchmarks: started on a free display
// (-displayfd), 1280x1024 (or the size asked for) at 24 bits, ending with the process that started it (the screen's
// thread keeps its connection to the last, and Xlib ends a process whose server goes first).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_screen {

// Starts Xvfb and points DISPLAY at it (unsetting WAYLAND_DISPLAY and asking for the screen with
// ZELCC_DISPLAY). Answers the server's pid, or 0 when it did not start within 60 s (a server
// that has not said its display by then is ended). Several servers starting at once on a loaded
// machine take 7-9 s each.
inline pid_t StartXvfb(const char* size = "1280x1024x24") {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size, "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return 0;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 0;
  }
  number.pop_back();
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("ZELCC_DISPLAY", "screen", 1);
  return pid;
}

// RGB bytes of a screen area as xwd sees it (rows from the top); empty when it could not be read.
// The X server now and then refuses xwd's read of the root while a window changes (BadMatch), so a
// failed read is made again before it counts as failed.
inline std::string ReadScreenArea(int x, int y, int width, int height) {
  const size_t want = static_cast<size_t>(width) * height * 3;
  const std::string command = "xwd -root -silent | convert xwd:- -crop " + std::to_string(width) + "x" +
                              std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                              " +repage -depth 8 rgb:- 2>/dev/null";
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) usleep(200 * 1000);
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "";
    std::string raw;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) raw.append(buffer, n);
    pclose(p);
    if (raw.size() == want) return raw;
  }
  return "";
}

// The screen as xwd shows it, 0xRRGGBB by rows from the top; empty when it could not be read or is
// not width x height.
inline std::vector<uint32_t> ReadScreen(int width, int height) {
  std::vector<uint32_t> pixels;
  const std::string raw = ReadScreenArea(0, 0, width, height);
  if (raw.empty()) return pixels;
  pixels.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const auto* rgb = reinterpret_cast<const unsigned char*>(raw.data() + i * 3);
    pixels[i] = static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
  }
  return pixels;
}

}  // namespace testing_screen
