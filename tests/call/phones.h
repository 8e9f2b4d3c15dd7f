// Two running programs that call each other through kamailio (registrar and record-routing proxy
// on loopback): each is zelcc-unsigned with a loader page of its own, on the file audio device, in
// a network namespace whose only link is loopback. Shared by the call tests and benchmarks, which
// define ZELCC_UNSIGNED (relative to the build folder, test_tree.h).
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_files.h"
#include "loopback_network.h"
#include "platform/wav_file.h"
#include "sip/peer/peer_process.h"
#include "test_tree.h"

namespace phones {

namespace fs = std::filesystem;
using host_files::Read;
using host_files::Sys;
using host_files::Write;

// One program: zelcc running the loader page `script` in a sandbox of its own (home, runtime
// folder, log) on the file audio device IN.wav/OUT.wav of that sandbox, with `environment` added
// to its own.
class Phone {
 public:
  Phone(const fs::path& box, const std::string& name, const std::string& script,
        const std::vector<std::pair<std::string, std::string>>& environment = {})
      : box_(box / name) {
    fs::create_directories(box_ / "runtime");
    fs::permissions(box_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(box_ / "home");
    Write(box_ / "app/Loader.html",
          "<html><head><script type=\"text/javascript\" style=\"behavior: url(#default#ZELBase)\" "
          "src=\"zel:/ZELCCCore.js\"></script><script>function Run() {\n" +
              script + "\n}</script></head><body onload=\"Run()\"></body></html>");
    Write(box_ / "app/Loader.def",
          "application\r\n\tname: " + name + "\r\n\tversion: 1.0.0.0\r\n\tloader: Loader.html\r\n");
    // A tenth of a second of silence as the microphone: the capture goes on with silence after the
    // file's end, and the device reads and converts the whole file at every capture start (a long
    // file made each call's media start take seconds on a loaded machine).
    wavtest::WriteWav((box_ / "in.wav").string(), wavtest::Wav{16000, 1, std::vector<int16_t>(1600)});
    const std::string loader = Sys(box_ / "app/Loader.html"), log = "log(" + Sys(box_ / "phone.log") + ")";
    const std::string stderrPath = (box_ / "stderr.txt").string();
    const std::string program = test_tree::Built(ZELCC_UNSIGNED), failure = "execl " + program;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) forkError_ = errno;
    if (pid_ == 0) {
      setpgid(0, 0);
      PeerEndWithParent(parent);
      // A step that fails says so where the test reads the program's own errors.
      if (chdir(box_.c_str()) != 0) CannotStart("chdir", stderrPath, 126);
      if (!std::freopen(stderrPath.c_str(), "w", stderr)) CannotStart("freopen", stderrPath, 126);
      setenv("HOME", (box_ / "home").c_str(), 1);
      setenv("ZELCC_HOME", (box_ / "zelcc-home").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (box_ / "runtime").c_str(), 1);
      setenv("XDG_DATA_HOME", (box_ / "home/.local/share").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (box_ / "home/.config").c_str(), 1);
      setenv("ZELCC_AUDIO", ("file:" + (box_ / "in.wav").string() + "," + (box_ / "out.wav").string()).c_str(), 1);
      setenv("ZELCC_DISPLAY", "headless", 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      for (const auto& variable : environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
      execl(program.c_str(), program.c_str(), loader.c_str(), log.c_str(), static_cast<char*>(nullptr));
      CannotStart(failure.c_str(), stderrPath, 127);
    }
  }
  ~Phone() {
    if (pid_ > 0 && !ended_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // The page's own lines ("phone: ..."), in order.
  std::string Log() const {
    std::string lines;
    std::istringstream in(Read(box_ / "phone.log"));
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("[ZEL] phone: ");
      if (at != std::string::npos) lines += line.substr(at + 13) + "\n";
    }
    return lines;
  }
  std::string FullLog() const { return Read(box_ / "phone.log") + "\n--- stderr\n" + Read(box_ / "stderr.txt"); }
  std::string Tail(size_t bytes) const {
    const std::string all = FullLog();
    return all.size() > bytes ? all.substr(all.size() - bytes) : all;
  }
  bool Alive() {
    if (ended_ || pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return !ended_;
  }
  // Whether the program never started, ended (and how) or still runs, with its threads then: a
  // program that never wrote is told from one that hangs. A running one is still the test's own
  // copy until it has executed the program; each thread's state is the kernel's (R runs, S and D
  // wait, T stopped), with the processor time it used and where in the kernel it waits, and its
  // stack as gdb reads it.
  std::string State() {
    if (pid_ < 0) return "the program was never started: fork failed: " + std::string(std::strerror(forkError_));
    if (!Alive())
      return signal_ ? "the program ended by signal " + std::to_string(signal_) + " (" + strsignal(signal_) + ")"
                     : "the program ended with exit code " + std::to_string(exit_);
    const std::string pid = std::to_string(pid_), proc = "/proc/" + pid;
    std::error_code ignored;
    const bool executed = fs::equivalent(proc + "/exe", test_tree::Built(ZELCC_UNSIGNED), ignored);
    std::string text = "the program runs (pid " + pid +
                       (executed ? ")" : ", not yet executed: still the test's copy)") +
                       "; its threads (id, name, state, processor ms, kernel wait):\n";
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const auto& task : fs::directory_iterator(proc + "/task", ignored)) {
      const std::string stat = Read(task.path() / "stat");
      const size_t nameFrom = stat.find('('), nameTo = stat.rfind(')');
      if (nameFrom == std::string::npos || nameTo == std::string::npos) continue;
      std::istringstream fields(stat.substr(nameTo + 2));
      std::string state, skip;
      long user = 0, system = 0;
      fields >> state;
      for (int i = 0; i < 10; ++i) fields >> skip;
      fields >> user >> system;
      text += "  " + task.path().filename().string() + " " + stat.substr(nameFrom, nameTo - nameFrom + 1) + " " + state + " " +
              std::to_string(ticks > 0 ? (user + system) * 1000 / ticks : 0) + " " + Read(task.path() / "wchan") +
              "\n";
    }
    if (FILE* gdb = popen(("timeout 60 gdb -batch -p " + pid + " -ex 'thread apply all bt' 2>&1").c_str(), "r")) {
      char chunk[4096];
      for (size_t n; (n = fread(chunk, 1, sizeof chunk, gdb)) > 0;) text.append(chunk, n);
      pclose(gdb);
    }
    return text;
  }
  // SIGTERM, then the exit code once it ended in order (-1 when it did not within the time).
  int Stop(int seconds) {
    if (Alive()) kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Alive() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ended_ ? exit_ : -1;
  }
  fs::path Output() const { return box_ / "out.wav"; }
  pid_t pid() const { return pid_; }

 private:
  // In the child before it executes the program: why it could not, then its exit.
  [[noreturn]] static void CannotStart(const char* step, const std::string& stderrPath, int code) {
    const std::string text = std::string("phones: ") + step + " failed: " + std::strerror(errno) + "\n";
    const int fd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, text.data(), text.size());
      close(fd);
    }
    _exit(code);
  }

  fs::path box_;
  pid_t pid_ = -1;
  int forkError_ = 0;
  bool ended_ = false;
  int exit_ = -1;
  int signal_ = 0;
};

// Waits until `done` holds, asking every 100 ms, for at most `seconds` without `progress` changing
// (a watchdog: a program that hangs makes no progress); false when it timed out.
inline bool WaitWithWatchdog(const std::function<bool()>& done, const std::function<std::string()>& progress, int seconds) {
  std::string last = progress();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string now = progress();
    if (now != last) {
      last = now;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    }
  }
  return true;
}

constexpr char kPassword[] = "ph0ne s3cret";

// Script both pages share: logging, the account on the proxy and its registration.
inline std::string Account(const std::string& user, int port, const std::string& codec = "PCMU,0,8000") {
  return "var L = window.external, account = null, call = null, round = 0;\n"
         "function Log(t) { L.ZELLog('phone: ' + t); }\n"
         "ZELOnSIPError = function(s, code, e) { Log('error ' + e); return 8193; };\n"
         "ZELOnSIPInvite = function(s, code) { return 8193; };\n"
         "ZELOnStartVEActivity = function() { Log('activity on'); };\n"
         "ZELOnStopVEActivity = function() { Log('activity off'); };\n"
         "account = new ZELSIP();\n"
         "account.User = '" + user + "'; account.AuthenticationPassword = '" + kPassword + "';\n"
         "account.Domain = '127.0.0.1:" + std::to_string(port) + "'; account.Outbound = 1; account.DTMFType = 2;\n"
         // One codec, and telephone events on payload type 101 (not the engine's own 106).
         "account.SetCodecs('" + codec + "', 1); account.SetCodecs('telephone-event,101,8000', 1);\n"
         "Log('listener ' + account.StartListener(0));\n";
}

// alice's calls to bob: Next() places the next, the first once she is registered.
inline std::string CallingBob(int port) {
  return "function Next() {\n"
         "  round++;\n"
         "  call = new ZELSIP(account);\n"
         "  Log('invite ' + round + ' ' + call.Invite('sip:bob@127.0.0.1:" + std::to_string(port) + "'));\n"
         "}\n"
         "ZELOnSIPRegister = function(s, code) { if (round == 0) setTimeout(Next, 200); return 8193; };\n";
}

// kamailio as registrar and record-routing proxy in a folder of its own, which goes with it.
struct PhonesProxy {
  // In the temporary folder TMPDIR names (/tmp without it), so that runs side by side keep apart.
  PhonesProxy() {
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    if (error) folder = "/tmp";
    std::string pattern = (folder / "zelcc-phones-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) box = pattern;
  }
  ~PhonesProxy() {
    kamailio.Stop();
    // ZELCC_KEEP_PHONES=1 keeps the folder (the programs' logs and sound files) for a look after.
    const char* keep = std::getenv("ZELCC_KEEP_PHONES");
    std::error_code ignored;
    if (!box.empty() && !(keep != nullptr && *keep == '1')) fs::remove_all(box, ignored);
    if (!box.empty() && keep != nullptr && *keep == '1') std::fprintf(stderr, "phones: kept %s\n", box.c_str());
  }
  PhonesProxy(const PhonesProxy&) = delete;
  PhonesProxy& operator=(const PhonesProxy&) = delete;

  bool Start() {
    if (box.empty()) return false;
    port = PeerFreePort(SOCK_DGRAM);
    return PeerStartKamailio(&kamailio, box.string(),
                             PeerFillTemplate(PeerReadFile(test_tree::Source("tests/call/kamailio_phones.cfg")),
                                              {{"PORT", std::to_string(port)}, {"PASSWORD", kPassword}}),
                             port);
  }

  fs::path box;
  int port = 0;
  PeerProcess kamailio;
};

}  // namespace phones
