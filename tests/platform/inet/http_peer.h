// A real HTTP server for the internet tests: Python's http.server (http_peer.py beside this
// file, whose path the build gives as ZELCC_HTTP_PEER_SCRIPT, relative to the checkout) on 127.0.0.1 with a port of the
// system's choice, serving a fresh folder. Callers skip when Available() is false and assert
// Start(), which answers false when the server does not come up within thirty seconds. Given a PEM
// file (certificate and key), the server speaks TLS.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "debian_python.h"
#include "platform/inet/peer_process.h"
#include "test_tree.h"

namespace inet_test {

class HttpPeer {
 public:
  HttpPeer() = default;
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;
  ~HttpPeer() { Stop(); }

  static bool Available() { return test_python::Available(); }

  bool Start(const std::string& certificate = std::string()) {
    secure_ = !certificate.empty();
    char folder[] = "/tmp/zelcc-http-XXXXXX";
    if (!mkdtemp(folder)) return false;
    root_ = folder;
    const std::string script = test_tree::Source(ZELCC_HTTP_PEER_SCRIPT);
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server goes with the process that started it
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (certificate.empty())
        execl(test_python::kPython, test_python::kPython, script.c_str(), root_.c_str(), static_cast<char*>(nullptr));
      else
        execl(test_python::kPython, test_python::kPython, script.c_str(), root_.c_str(), certificate.c_str(),
              static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    port_ = ReadPortLine(out[0]);
    return port_ > 0;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!root_.empty()) {
      std::system(("rm -rf '" + root_ + "'").c_str());
      root_.clear();
    }
  }

  // A file served at "/" + name. It is replaced whole (a new file renamed over the old), so that
  // a server still sending the old one, which reads its file to the end rather than to the length
  // it announced, never sends bytes of the new one after it on the connection.
  void Write(const std::string& name, const std::string& content) const {
    const std::string path = root_ + "/" + name, fresh = path + ".new";
    std::ofstream(fresh, std::ios::binary) << content;
    std::rename(fresh.c_str(), path.c_str());
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return (secure_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
  }
  const std::string& root() const { return root_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool secure_ = false;
  std::string root_;
};

}  // namespace inet_test
