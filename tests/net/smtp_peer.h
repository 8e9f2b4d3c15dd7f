// aiosmtpd (python3-aiosmtpd) as the mail tests' peer: smtp_server.py beside this file (its path
// tests/net/smtp_server.py) on 127.0.0.1, recording into a fresh folder what
// the client sends (commands.log) and the messages it takes (mail.jsonl). Removed when it stops.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/inet/peer_process.h"
#include "test_tree.h"

namespace smtp_test {

// Debian's own interpreter: the one that python3-aiosmtpd installs into.
inline constexpr const char* kPython = "/usr/bin/python3";

class SmtpPeer {
 public:
  SmtpPeer() = default;
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;
  ~SmtpPeer() { Stop(); }

  static bool Available() {
    return std::system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0;
  }

  // Options as smtp_server.py takes them ("--user", "tim", ...). False when the server is not up
  // within thirty seconds.
  bool Start(const std::vector<std::string>& options = {}) {
    char folder[] = "/tmp/zelcc-smtp-XXXXXX";
    if (!mkdtemp(folder)) return false;
    folder_ = folder;
    std::vector<std::string> words = {kPython, test_tree::Source("tests/net/smtp_server.py"), folder_};
    words.insert(words.end(), options.begin(), options.end());
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], 1);
      // The server's complaints (a refused handshake ...) go to its folder, not the test's output.
      if (FILE* log = std::fopen((folder_ + "/server.log").c_str(), "w")) dup2(fileno(log), 2);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(kPython, argv.data());
      _exit(127);
    }
    close(out[1]);
    port_ = inet_test::ReadPortLine(out[0]);
    return port_ > 0;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!folder_.empty()) {
      std::system(("rm -rf '" + folder_ + "'").c_str());
      folder_.clear();
    }
  }

  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // What the client sent, line by line without the CRLF.
  std::vector<std::string> Commands() const {
    std::vector<std::string> lines;
    std::istringstream in(Read("commands.log"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  // The messages taken, one JSON text a line.
  std::string Mail() const { return Read("mail.jsonl"); }

 private:
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string folder_;
};

}  // namespace smtp_test
