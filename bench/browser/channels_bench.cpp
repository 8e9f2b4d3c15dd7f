// Channels between two processes. A "Message" request on the named pipe of another instance,
// answered by its page script on the same connection (connect, send, read the reply, close),
// beside a socat echo over the same kind of socket (one connection per round trip, relayed by
// socat) in the same run; and a user command on the instance channel of the other instance,
// answered by its page.
#include <benchmark/benchmark.h>
#include <platform/pipes.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/windowing.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/instance.h"
#include "test_tree.h"

namespace {

// Measures request and reply between this process and a child process started for each benchmark.
// Start() launches the child with its standard output on a pipe, and the benchmark waits for a
// "ready" line from the peer program, or for the socket file to appear in the case of socat. The
// two socket benchmarks share RoundTrip() and this request, so they differ only in who answers;
// the third finds the peer's main window and sends its command there. Child ends the process when
// the benchmark returns, early exits included.
const char kRequest[] = R"({"t":"c","c":"Message","p":["aGk="]})";

// A child process; ended with SIGTERM when the benchmark is done.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  ~Child() {
    // The test matters because kill() with -1, the initial value, would signal every process this
    // user may signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      // Collects the exit status, so that no zombie process is left behind.
      waitpid(pid, &status, 0);
    }
    if (out != nullptr) fclose(out);
  }
};

bool Start(Child* child, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  child->pid = fork();
  if (child->pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    // execvp wants writable char pointers, so the arguments are copied; the copies must stay in
    // place until the call.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp failed. Start() still returns true in the parent then, and the
    // failure shows later as a missing ready line or socket.
    _exit(127);
  }
  // Without this the parent would hold the write end itself, and ReadyLine() would never see end
  // of file if the child died.
  close(fds[1]);
  child->out = fdopen(fds[0], "r");
  return child->pid > 0;
}

// Blocks until the child writes a line or closes its output; only the first five characters are
// compared, so the newline does no harm.
bool ReadyLine(Child* child) {
  char line[64] = "";
  return fgets(line, sizeof line, child->out) != nullptr && std::strncmp(line, "ready", 5) == 0;
}

// One round trip as an outside client does it: a connection per message.
bool RoundTrip(const std::string& path, const char* request, size_t length) {
  // This socket type keeps message boundaries, so one send and one recv each carry a whole
  // message.
  const int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  bool ok = false;
  char reply[4096];
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(s, request, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length)) {
    // A result of 0 means the other side closed without answering, and counts as failure.
    ok = ::recv(s, reply, sizeof reply, 0) > 0;
  }
  ::close(s);
  return ok;
}

bool WaitForSocket(const std::string& path) {
  // Tries 200 times, 10 ms apart, so it gives up after about 2 seconds.
  for (int i = 0; i < 200; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    usleep(10000);
  }
  return false;
}

void BM_PipeMessageRoundTrip(benchmark::State& state) {
  const std::string name = "zelcc-bench-pipe-" + std::to_string(getpid());
  Child peer;
  if (!Start(&peer, {test_tree::Built(INSTANCE_PEER), "pipe", name, "/dev/null"}) || !ReadyLine(&peer)) {
    state.SkipWithError("the peer instance did not start");
    return;
  }
  const std::string path = platform::PipeSocketPath(name.c_str());
  for (auto _ : state) {
    if (!RoundTrip(path, kRequest, sizeof kRequest - 1)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipeMessageRoundTrip)->UseRealTime();

void BM_SocatEchoRoundTrip(benchmark::State& state) {
  if (std::system("command -v socat >/dev/null 2>&1") != 0) {
    state.SkipWithError("socat is not installed");
    return;
  }
  const std::string path = platform::PipeSocketPath(("zelcc-bench-socat-" + std::to_string(getpid())).c_str());
  // A socket file left at this path would make the listener's bind fail and let WaitForSocket()
  // succeed too early.
  unlink(path.c_str());
  Child relay;
  if (!Start(&relay, {"socat", "UNIX-LISTEN:" + path + ",type=5,fork", "PIPE"}) || !WaitForSocket(path)) {
    state.SkipWithError("socat did not listen");
    return;
  }
  for (auto _ : state) {
    if (!RoundTrip(path, kRequest, sizeof kRequest - 1)) {
      state.SkipWithError("no echo");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  unlink(path.c_str());
}
BENCHMARK(BM_SocatEchoRoundTrip)->UseRealTime();

void BM_InstanceCommandRoundTrip(benchmark::State& state) {
  const std::string name = "zelcc-bench-instance-" + std::to_string(getpid());
  Child peer;
  if (!Start(&peer, {test_tree::Built(INSTANCE_PEER), "serve", name, "/dev/null"}) || !ReadyLine(&peer)) {
    state.SkipWithError("the peer instance did not start");
    return;
  }
  const std::string nameText = ZELFormatInstanceNameText(name.c_str());
  HWND target = FindWindowExA(nullptr, nullptr, "ZELCC Main Window", nameText.c_str());
  if (target == nullptr) {
    state.SkipWithError("the peer's main window was not found");
    return;
  }
  for (auto _ : state) {
    char text[] = "command text of the benchmark";
    ZELCCInstanceHeader* header = ZELCCInstanceSendCommand(nameText.c_str(), static_cast<int>(sizeof text - 1),
                                                           target, 1, text, 5000, ZELCCSIF_WAIT);
    // The return code is read before the header is freed on the next line.
    const bool ok = header != nullptr && header->returnCode == 0;
    HeapFreeExt(header);
    if (!ok) {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InstanceCommandRoundTrip)->UseRealTime();

}  // namespace
