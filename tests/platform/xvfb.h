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
    // (-r: no auto-repeat. A key the tests type is pressed and released by another process, which a
    // loaded machine can hold between the two for longer than the server's repeat delay: the
    // server then types the key again, 14 times for a key held 1.2 s)
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size, "-nolisten", "tcp", "-noreset", "-r",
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

// Ends a window manager the test started: SIGTERM, and SIGKILL if it has not ended 5 s later. A
// window manager closing its display may never end: openbox was seen waiting on its own display's
// lock inside XCloseDisplay (an extension's event read during the close), which held a test's
// TearDown, and so the test, until ctest's time limit.
inline void StopManager(pid_t manager) {
  if (manager <= 0) return;
  kill(manager, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitpid(manager, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(manager, SIGKILL);
      waitpid(manager, nullptr, 0);
      return;
    }
    usleep(20000);
  }
}

// The pixels of an image in the X window dump format, as xwd writes it: a header of 25 numbers
// (big-endian, 32 bits each) and the window's name, then the colour map and the rows. The RGB bytes
// of the area, rows from the top; empty when the dump is cut short, lies outside the image or is not
// a true-colour image of 16, 24 or 32 bits a pixel.
inline std::string XwdArea(const std::string& dump, int x, int y, int width, int height) {
  const auto number = [&](size_t index) -> uint32_t {
    const auto* b = reinterpret_cast<const unsigned char*>(dump.data()) + index * 4;
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
  };
  if (dump.size() < 100 || number(1) != 7 || number(2) != 2) return "";  // version 7, ZPixmap
  const uint64_t headerSize = number(0), imageWidth = number(4), imageHeight = number(5), msbFirst = number(7),
                 bitsPerPixel = number(11), bytesPerLine = number(12), visualClass = number(13), colours = number(19);
  const uint32_t masks[3] = {number(14), number(15), number(16)};
  if ((visualClass != 4 && visualClass != 5) || (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32))
    return "";
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || static_cast<uint64_t>(x) + width > imageWidth ||
      static_cast<uint64_t>(y) + height > imageHeight)
    return "";
  const uint64_t image = headerSize + colours * 12;
  const size_t bytes = bitsPerPixel / 8;
  if (dump.size() <
      image + (static_cast<uint64_t>(y) + height - 1) * bytesPerLine + (static_cast<uint64_t>(x) + width) * bytes)
    return "";
  std::string rgb;
  rgb.reserve(static_cast<size_t>(width) * height * 3);
  for (int row = y; row < y + height; ++row) {
    for (int column = x; column < x + width; ++column) {
      const auto* b = reinterpret_cast<const unsigned char*>(dump.data()) + image + row * bytesPerLine + column * bytes;
      uint32_t pixel = 0;
      for (size_t k = 0; k < bytes; ++k) pixel |= static_cast<uint32_t>(b[msbFirst ? bytes - 1 - k : k]) << (8 * k);
      for (const uint32_t mask : masks) {
        if (mask == 0) return "";
        int shift = 0;
        while (!(mask >> shift & 1)) ++shift;
        const uint32_t top = mask >> shift;
        rgb += static_cast<char>(((pixel & mask) >> shift) * 255 / top);
      }
    }
  }
  return rgb;
}

// RGB bytes of a screen area as xwd sees it (rows from the top); empty when it could not be read.
// The X server now and then refuses xwd's read of the root while a window changes (BadMatch), so a
// failed read is made again before it counts as failed.
inline std::string ReadScreenArea(int x, int y, int width, int height) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) usleep(200 * 1000);
    FILE* p = popen("xwd -root -silent 2>/dev/null", "r");
    if (!p) return "";
    std::string dump;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) dump.append(buffer, n);
    pclose(p);
    std::string rgb = XwdArea(dump, x, y, width, height);
    if (!rgb.empty()) return rgb;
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
