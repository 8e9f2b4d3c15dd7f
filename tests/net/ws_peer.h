// A peer program of the server tests started with a pipe on its standard output: its lines are
// collected as they come (without blocking, so a test can pump its page's messages meanwhile), and
// the process is ended with the object.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_tree.h"

namespace servertest {

// A TCP connection to 127.0.0.1:port whose receives time out after the seconds (and whose receive
// buffer holds `receiveBuffer` bytes when one is given); -1 on failure.
inline int ConnectLoopback(int port, int timeoutSeconds, int receiveBuffer = 0) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait{timeoutSeconds, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
  close(s);
  return -1;
}

inline const char* kPython = "/usr/bin/python3";

inline bool WebSocketsAvailable() {
  return std::system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") == 0;
}

class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { Stop(); }

  bool Start(const std::vector<std::string>& argv) {
    int pipe[2];
    if (::pipe(pipe) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(pipe[1], 1);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      close(pipe[0]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(pipe[1]);
    fd_ = pipe[0];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    return pid_ > 0;
  }

  // Reads what has arrived; true once the process has ended and its output is read.
  bool Poll() {
    char buffer[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = read(fd_, buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
      lines_.push_back(pending_.substr(0, end));
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      while (fd_ >= 0 && (n = read(fd_, buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
        lines_.push_back(pending_.substr(0, end));
      // The last line may end without a line feed.
      if (!pending_.empty()) lines_.push_back(pending_);
      pending_.clear();
    }
    return pid_ < 0;
  }
  bool HasLine(const std::string& line) {
    Poll();
    for (const std::string& l : lines_) {
      if (l == line) return true;
    }
    return false;
  }
  // Waits (calling `idle` between looks, e.g. to pump messages) until the predicate holds.
  bool WaitFor(const std::function<bool()>& done, int limitMs, const std::function<void()>& idle = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (idle) idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool WaitLine(const std::string& line, int limitMs = 15000, const std::function<void()>& idle = nullptr) {
    return WaitFor([&] { return HasLine(line); }, limitMs, idle);
  }
  bool WaitExit(int limitMs = 15000, const std::function<void()>& idle = nullptr) {
    return WaitFor([&] { return Poll(); }, limitMs, idle);
  }
  int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  const std::vector<std::string>& Lines() {
    Poll();
    return lines_;
  }
  std::string Output() {
    std::string all;
    for (const std::string& l : Lines()) all += l + "\n";
    return all;
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = 0;
  std::string pending_;
  std::vector<std::string> lines_;
};

inline std::string WsClientScript() {
  return test_tree::Source("tests/net/ws_client.py");
}

// Starts the WebSocket client script with a scenario.
inline bool StartWsClient(PeerProcess* peer, int port, const std::vector<std::string>& scenario) {
  std::vector<std::string> argv = {kPython, WsClientScript(), std::to_string(port)};
  argv.insert(argv.end(), scenario.begin(), scenario.end());
  return peer->Start(argv);
}

}  // namespace servertest
