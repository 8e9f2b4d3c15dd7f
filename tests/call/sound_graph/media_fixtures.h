// Media files made by ffmpeg for the graph tests, a loopback HTTP server that serves one of them,
// and a tone's frequency measured in a WAV file of the file device.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace mediatest
