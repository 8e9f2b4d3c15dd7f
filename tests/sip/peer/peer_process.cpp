/*
 * Starts, watches and stops the external programs that the tests talk to, and supplies their
 * ports, folders and configuration files. A start forks and learns through a pipe whether the
 * program was really executed; after that PeerProcess holds the process id until the child has
 * been waited for. Whether a peer is ready is read from the kernel's socket tables under /proc, so
 * no packet is sent to it. The usual order is to pick a port, fill and write a configuration,
 * start the program, wait for its port and finally stop it.
 */
#include "peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "free_port.h"

namespace {

// Monotonic, so deadlines do not move when the system's wall clock is set.
long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool PeerProgramInstalled(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

namespace {

// Binds a socket of the type to 127.0.0.1:port and closes it again: whether the port was free.
bool PortFree(int type, int port) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return free;
}

// From the test programs' sequence of candidates (free_port.h): the peers bind theirs a moment
// later.
int PickPort(bool pair, int type) {
  // A pair needs the port and its successor free, and the first is even, as RTP with RTCP on the
  // next port expects. After 200 busy candidates the result is 0, which callers must treat as
  // failure.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = test_ports::NextEvenPort();
    if (PortFree(type, port) && (!pair || PortFree(type, port + 1))) return port;
  }
  return 0;
}

}  // namespace

int PeerFreePort(int type) {
  return PickPort(false, type);
}

int PeerFreePortPair() {
  return PickPort(true, SOCK_DGRAM);
}

std::string PeerTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelcc-peer-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and that same
  // string then holds the folder's path.
  return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

void PeerRemoveFolder(const std::string& folder) {
  std::error_code ignored;
  // An empty name is what a failed PeerTempFolder returns, so cleanup can be called without
  // checking first.
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

// A file that cannot be opened reads as empty. The /proc readers below depend on this when a
// process disappears between two looks.
std::string PeerReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PeerWriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string PeerFillTemplate(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "@" + name + "@";
    // Inserted text is not searched again for the same name, but a later pair can still fill a
    // placeholder that an earlier value brought in.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

void PeerEndWithParent(pid_t parent) {
  // The death signal covers only a parent that ends after prctl. If it ended before, the child
  // already has another parent, which the getppid comparison detects.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
}

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& folder, const std::string& logPath) {
  if (argv.empty() || pid_ > 0) return false;
  // execv takes non-const pointers, so they point into this copy, which must outlive the call. It
  // is built before the fork because allocating in the child could block on a lock that another
  // thread held.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  // A pipe closed on exec tells the start whether the program was run: the child writes its errno
  // into it when a step fails.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the test has threads.
    close(report[0]);
    PeerEndWithParent(parent);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // dup2 gives descriptors 0 to 2 without the close-on-exec flag, so the program keeps its log
    // output while the report pipe closes.
    if (in >= 0 && out >= 0 && dup2(in, 0) == 0 && dup2(out, 1) == 1 && dup2(out, 2) == 2 &&
        (folder.empty() || chdir(folder.c_str()) == 0)) {
      // A descriptor of 2 or less is already one of the standard three and must stay open.
      if (in > 2) close(in);
      if (out > 2) close(out);
      execv(args[0], args.data());
    }
    const int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  // The parent has to drop its own write end, or the read below would never reach end of file
  // after a successful exec.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return false;
  }
  int error = 0;
  ssize_t n;
  do {
    n = read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // Bytes in the pipe are the child's errno, so the program never ran. The child is waited for at
  // once and leaves no zombie.
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    return false;
  }
  pid_ = pid;
  // -1000 stands for not ended yet; it lies outside both exit codes and negated signal numbers.
  status_ = -1000;
  return true;
}

// Returns the exit code, or the negated signal number: a child ended by SIGTERM, number 15, gives
// -15. A timeout gives -1000. Once the child was collected, later calls return the remembered
// status without touching the process id, which the system may have reused.
int PeerProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return status_;
  const long long until = NowMs() + timeoutMs;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return status_;
    }
    if (done < 0 || NowMs() >= until) return done < 0 ? status_ : -1000;
    usleep(5000);
  }
}

bool PeerProcess::Running() {
  // Polls once without waiting. It also collects a child that has ended, so its status is then
  // available from Wait.
  return pid_ > 0 && Wait(0) == -1000;
}

void PeerProcess::Stop() {
  if (pid_ <= 0) return;
  // SIGTERM gives the program two seconds to finish by itself before SIGKILL, which it cannot
  // catch.
  kill(pid_, SIGTERM);
  if (Wait(2000) != -1000) return;
  kill(pid_, SIGKILL);
  Wait(2000);
}

bool PeerWaitForPort(int type, int port, int timeoutMs) {
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
  const char* table = type == SOCK_DGRAM ? "/proc/net/udp" : "/proc/net/tcp";
  const long long until = NowMs() + timeoutMs;
  do {
    std::istringstream lines(PeerReadFile(table));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // A TCP socket counts once it listens (state 0A).
      if (local == wanted && (type == SOCK_DGRAM || state == "0A")) return true;
    }
    usleep(10000);
  } while (NowMs() < until);
  return false;
}

bool PeerStartKamailio(PeerProcess* kamailio, const std::string& folder, const std::string& config, int port,
                       int sharedMegabytes) {
  if (config.empty() || !PeerWriteFile(folder + "/kamailio.cfg", config)) return false;
  // False can also mean that the program runs but did not open its port in 30 seconds; the process
  // then still belongs to the caller's object.
  return kamailio->Start({"/usr/sbin/kamailio", "-DD", "-E", "-f", folder + "/kamailio.cfg", "-Y", folder, "-m",
                          std::to_string(sharedMegabytes), "-M", "4", "-w", folder},
                         folder, folder + "/peer.log") &&
         PeerWaitForPort(SOCK_DGRAM, port, 30000);
}

// Stricter than PeerWaitForPort about who holds the port: the socket must be open in the given
// process. It accepts any local address, and IPv6 as well.
bool PeerWaitForPortOf(pid_t pid, int type, int port, int timeoutMs) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  const std::string protocol = type == SOCK_DGRAM ? "udp" : "tcp";
  const std::string proc = "/proc/" + std::to_string(pid);
  const long long until = NowMs() + timeoutMs;
  for (;;) {
    // A program that ended (a zombie until its parent waits for it) holds nothing.
    const std::string stat = PeerReadFile(proc + "/stat");
    // The program name stands in parentheses and may itself contain blanks or a closing one, so
    // the search runs from the end. In "123 (sipp) S" the state letter is two characters behind
    // it.
    const size_t name = stat.rfind(')');
    if (pid <= 0 || name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] == 'Z' ||
        stat[name + 2] == 'X')
      return false;
    // The inodes of the sockets bound to the port, on any address of either family ...
    std::vector<std::string> sockets;
    for (const std::string& table : {"/proc/net/" + protocol, "/proc/net/" + protocol + "6"}) {
      std::istringstream lines(PeerReadFile(table));
      std::string line;
      while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field[10];
        // Field 1 is the local address, field 3 the state and field 9 the inode, which the
        // descriptor links under /proc show as "socket:[inode]".
        for (std::string& f : field) fields >> f;
        const std::string& local = field[1];
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0 &&
            (type == SOCK_DGRAM || field[3] == "0A"))
          sockets.push_back("socket:[" + field[9] + "]");
      }
    }
    // ... and whether one of them is the program's own: not one of ours that it inherited.
    std::error_code ignored;
    // A child can hold copies of sockets this process opened. Removing those first keeps an
    // inherited one from passing for the program's own.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
      sockets.erase(std::remove(sockets.begin(), sockets.end(), target), sockets.end());
    }
    if (!sockets.empty()) {
      for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ignored)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
        if (std::find(sockets.begin(), sockets.end(), target) != sockets.end()) return true;
      }
    }
    // Checked after a complete look, so even a timeout of 0 examines the tables once.
    if (NowMs() >= until) return false;
    usleep(10000);
  }
}
