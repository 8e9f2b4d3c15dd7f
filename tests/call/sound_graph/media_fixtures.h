// Media files made by ffmpeg for the graph tests, a loopback HTTP server that serves one of them,
// a loopback RTSP server that ffmpeg streams a file to, and a tone's frequency measured in a WAV
// file of the file device.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"

namespace mediatest {

inline bool HaveFfmpeg() {
  return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

// A sine of `hz` for `seconds` into `path` (the extension picks the container; `codec` the coder).
inline bool MakeTone(const std::string& path, int hz, double seconds, int rate, const std::string& codec) {
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
                          ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) +
                          " -ac 1 -c:a " + codec + " '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

// A file with a video stream and no audio.
inline bool MakeVideoOnly(const std::string& path) {
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=black:s=32x32:d=1 -c:v wmv2 '" +
                          path + "'";
  return std::system(cmd.c_str()) == 0;
}

// Zero crossings per second of 16-bit mono samples.
inline double Frequency(const std::vector<int16_t>& samples, unsigned rate, size_t from, size_t count) {
  size_t crossings = 0;
  for (size_t i = from + 1; i < from + count && i < samples.size(); ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  return crossings / 2.0 / (static_cast<double>(count) / rate);
}

// Serves one file over HTTP/1.0 on 127.0.0.1 (a free port) to every connection, until it goes.
class HttpFile {
 public:
  explicit HttpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    body_ = s.str();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HttpFile() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  int requests() const { return requests_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      char buf[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t r = recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        request.append(buf, static_cast<size_t>(r));
      }
      ++requests_;
      const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      send(c, body_.data(), body_.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

using test_ports::FreePort;

// A program of the test's own, ended (and waited for) when the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};

// An RTSP server (rtsp-server-perl) on loopback ports, to which ffmpeg streams `file` as
// "rtsp://127.0.0.1:PORT/live" in real time, G.711 mu-law at 8 kHz.
class RtspSource {
 public:
  static bool Available() { return std::system("command -v rtsp-server-perl >/dev/null 2>&1") == 0; }
  explicit RtspSource(const std::string& file)
      : clientPort_(FreePort()),
        sourcePort_(OtherFreePort(clientPort_)),
        server_({"rtsp-server-perl", "--clientport", std::to_string(clientPort_), "--serverport",
                 std::to_string(sourcePort_), "--client_listen_address", "127.0.0.1", "--source_listen_address",
                 "127.0.0.1", "--rtp_start_port", std::to_string(FreePort(SOCK_DGRAM) & ~1), "--loglevel", "0"}) {
    // The server takes a while to start; the source announces its stream once it listens.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(Listening(sourcePort_) && Listening(clientPort_)) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ready_ = Listening(sourcePort_) && Listening(clientPort_);
    if (ready_) {
      source_ = std::make_unique<Child>(std::vector<std::string>{
          "ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-i", file, "-ac", "1", "-ar", "8000", "-c:a", "pcm_mulaw",
          "-f", "rtsp", "rtsp://127.0.0.1:" + std::to_string(sourcePort_) + "/live"});
    }
  }
  bool ready() const { return ready_; }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(clientPort_) + "/live"; }

 private:
  static int OtherFreePort(int taken) {
    int port = FreePort();
    while (port == taken) port = FreePort();
    return port;
  }
  static bool Listening(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }
  int clientPort_;
  int sourcePort_;
  Child server_;
  std::unique_ptr<Child> source_;
  bool ready_ = false;
};

}  // namespace mediatest
