// A page's message to a second instance and its answer back to the page's function
// (ZELCCSendIPCMessage: the request on the other instance's pipe, its page's answer on ours),
// beside a bare echo of the same bytes over a SOCK_SEQPACKET socket pair (and, for comparison, beside
// the least the channel's wire and threads ask); and the page's list of running processes
// (ZELEnumRunningProcesses) beside reading /proc directly, in the same run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fnmatch.h>
#include <platform/windowing.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/appstate.h"
#include "base/hosthooks.h"
#include "base/mainwindow.h"
#include "base/pipechannel.h"
#include "base/startup.h"
#include "browser/hostservices.h"
#include "pagehost.h"
#include "script/globalfunctions.h"
#include "ratio.h"
#include "test_tree.h"

using namespace bridgetest;

namespace {

const char kPage[] = R"(<script>
  var got = 0;
  function answered(t) { got++; }
  function send(to) { return window.external.ZELCCSendIPCMessage(to, 'hi', answered); }
</script>)";

// What travels to the peer for one message: the request the echo sends has the same size.
const char kRequest[] =
    R"({"t":"c a","c":"Message","cb":"zelcc-bench-self-00000:1:00000001000000","p":["aGk="]})";

constexpr DISPID kEnumRunningProcesses = 1023;

// A child process; ended with SIGTERM when the benchmark is done.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
    if (out != nullptr) fclose(out);
  }
};

bool StartPeer(Child* child, const std::string& name) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const std::string program = test_tree::Built(INSTANCE_PEER);
  child->pid = fork();
  if (child->pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    execl(program.c_str(), program.c_str(), "pipe", name.c_str(), "/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  child->out = fdopen(fds[0], "r");
  char line[64] = "";
  return child->pid > 0 && fgets(line, sizeof line, child->out) != nullptr && std::strncmp(line, "ready", 5) == 0;
}

// Instance 1: the hidden main window with its pipe server and the sending page, all on this
// thread, where answers arrive.
struct Instance {
  Instance() {
    BridgeSetUp();
    ZELInstallHostServices();
    ZELRegisterGlobalFunctions();
    object = CZELDispatchEx::Create(u"ZELCC", nullptr, ZELCCGetDispID, ZELCCInvokeCore, 0x80001);
    page = TestContainer::Create("sender", kPage, static_cast<IDispatch*>(static_cast<IDispatchEx*>(object)));
    page->flags = 0x100000;
    object->owner = page->Window();
    ZELSetMainContainerWindow(page->Window());
    window = ZELCCCreateMainWindow();
    name = "zelcc-bench-self-" + std::to_string(getpid());
    if (window) ZELApp().pipeServer = PipeServerStart(window, name.c_str());
  }
  bool Serving() { return window && ZELApp().pipeServer.IsSet() && ZELApp().pipeServer->serving; }
  bool Waiting() {
    PipeServer* server = ZELApp().pipeServer.get();
    std::lock_guard<std::mutex> hold(server->callbacksLock);
    return !server->callbacks.empty();
  }
  void PumpPending() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  // Pumps this thread until the answer was taken from the pipe and handed to the page.
  bool AwaitAnswer() {
    for (int i = 0; i < 50000 && Waiting(); ++i) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      PumpPending();
    }
    PumpPending();
    return !Waiting();
  }
  CZELDispatchEx* object = nullptr;
  std::shared_ptr<TestContainer> page;
  HWND window = nullptr;
  std::string name;
};

Instance& SharedInstance() {
  static Instance* instance = new Instance;
  return *instance;
}

// The page's send(...) function, compiled once, called the way a page's handler or loop calls it.
class PageFunction {
 public:
  PageFunction(IHTMLDocument2* document, const char16_t* name) {
    IDispatch* script = nullptr;
    if (document && SUCCEEDED(document->get_Script(&script)) && script) {
      script->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&scope_));
      script->Release();
    }
    BSTR text = SysAllocString(name);
    if (scope_ && FAILED(scope_->GetDispID(text, fdexNameCaseSensitive, &id_))) ComPtrRelease(&scope_);
    SysFreeString(text);
  }
  ~PageFunction() { ComPtrRelease(&scope_); }
  PageFunction(const PageFunction&) = delete;
  PageFunction& operator=(const PageFunction&) = delete;
  explicit operator bool() const { return scope_ != nullptr; }
  // The function's value as text, "<error>" when it threw.
  std::string Call(BSTR argument) {
    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = argument;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = scope_->InvokeEx(id_, 0x0409, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    std::string out = FAILED(hr) ? "<error>" : ValueText(result);
    VariantClear(&result);
    return out;
  }

 private:
  IDispatchEx* scope_ = nullptr;
  DISPID id_ = DISPID_UNKNOWN;
};

// Each message sent either by evaluating the snippet "send('peer')" (compiled anew every time) or
// by calling the page's compiled send function; the answer is awaited before the next one.
void SendIPCMessageRoundTrip(benchmark::State& state, bool compileEachTime) {
  Instance& self = SharedInstance();
  if (!self.Serving()) {
    state.SkipWithError("this instance's pipe server did not start");
    return;
  }
  const std::string peerName = "zelcc-bench-peer-" + std::to_string(getpid());
  Child peer;
  if (!StartPeer(&peer, peerName)) {
    state.SkipWithError("the peer instance did not start");
    return;
  }
  self.page->Eval("got = 0");
  const std::string call = "send('" + peerName + "')";
  IHTMLDocument2* document = self.page->Document();
  PageFunction send(document, u"send");
  ComPtrRelease(&document);
  if (!send) {
    state.SkipWithError("the page has no send function");
    return;
  }
  BSTR to = SysAllocString(Wide(peerName).c_str());
  for (auto _ : state) {
    const std::string sent = compileEachTime ? self.page->Eval(call) : send.Call(to);
    if (sent != "0" || !self.AwaitAnswer()) {
      state.SkipWithError("no answer");
      break;
    }
  }
  SysFreeString(to);
  if (self.page->Eval("got") != std::to_string(state.iterations())) state.SkipWithError("answers went missing");
  state.SetItemsProcessed(state.iterations());
}

void BM_SendIPCMessageRoundTrip(benchmark::State& state) {
  SendIPCMessageRoundTrip(state, false);
}
BENCHMARK(BM_SendIPCMessageRoundTrip)->UseRealTime();

void BM_SendIPCMessageRoundTripEval(benchmark::State& state) {
  SendIPCMessageRoundTrip(state, true);
}
BENCHMARK(BM_SendIPCMessageRoundTripEval)->UseRealTime();

// The floor: the same bytes to another process and back over one SOCK_SEQPACKET connection.
void BM_SeqPacketEchoRoundTrip(benchmark::State& state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  Child echo;
  echo.pid = fork();
  if (echo.pid == 0) {
    close(pair[0]);
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(pair[1], buffer, sizeof buffer, 0);
      if (n <= 0 || send(pair[1], buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) _exit(0);
    }
  }
  close(pair[1]);
  char reply[4096];
  for (auto _ : state) {
    if (send(pair[0], kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kRequest - 1) ||
        recv(pair[0], reply, sizeof reply, 0) != static_cast<ssize_t>(sizeof kRequest - 1)) {
      state.SkipWithError("no echo");
      break;
    }
  }
  close(pair[0]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SeqPacketEchoRoundTrip)->UseRealTime();

// What the instance channel's wire asks at the least: each message on a connection of its own (the
// request to the other process's listening socket, the answer back to ours), without the servers'
// threads, the checks of the peer's user or any script.
int Listen(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  unlink(path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) return -1;
  return fd;
}

bool SendOnNewConnection(const std::string& path, const char* bytes, size_t size) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool sent = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    send(fd, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  if (fd >= 0) close(fd);
  return sent;
}

ssize_t ReceiveOneConnection(int listener, char* buffer, size_t size) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = recv(fd, buffer, size, 0);
  close(fd);
  return n;
}

void BM_SeqPacketConnectionPerMessage(benchmark::State& state) {
  const std::string base = "/tmp/zelcc-bench-wire-" + std::to_string(getpid());
  const std::string ours = base + "-a", theirs = base + "-b";
  const int listener = Listen(ours);
  if (listener < 0) {
    state.SkipWithError("listen");
    return;
  }
  int ready[2];
  if (pipe(ready) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  Child echo;
  echo.pid = fork();
  if (echo.pid == 0) {
    close(ready[0]);
    const int own = Listen(theirs);
    if (own < 0 || write(ready[1], "r", 1) != 1) _exit(1);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ReceiveOneConnection(own, buffer, sizeof buffer);
      if (n <= 0 || !SendOnNewConnection(ours, buffer, static_cast<size_t>(n))) _exit(0);
    }
  }
  close(ready[1]);
  char signal = 0;
  const bool started = read(ready[0], &signal, 1) == 1;
  close(ready[0]);
  char reply[4096];
  for (auto _ : state) {
    if (!started || !SendOnNewConnection(theirs, kRequest, sizeof kRequest - 1) ||
        ReceiveOneConnection(listener, reply, sizeof reply) != static_cast<ssize_t>(sizeof kRequest - 1)) {
      state.SkipWithError("no answer");
      break;
    }
  }
  close(listener);
  unlink(ours.c_str());
  unlink(theirs.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SeqPacketConnectionPerMessage)->UseRealTime();

// What the instance channel's design asks at the least once connections are kept: the request on
// a connection kept open to the other process, where a reading thread hands it to the thread that
// answers; the answer on a kept connection back, where our reading thread hands it to this thread.
// Four thread wake-ups per round trip, against the echo's two; no script, no JSON.
class HandOff {
 public:
  void Put(std::string text) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      texts_.push_back(std::move(text));
    }
    ready_.notify_one();
  }
  bool Take(std::string* text) {
    std::unique_lock<std::mutex> hold(lock_);
    ready_.wait(hold, [this] { return !texts_.empty(); });
    *text = std::move(texts_.front());
    texts_.pop_front();
    return !text->empty();  // an empty text: the reader's connection ended
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::string> texts_;
};

// Reads messages from `fd` and hands each on, until the connection ends.
std::thread ReadInto(int fd, HandOff* to) {
  return std::thread([fd, to] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      to->Put(n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string());
      if (n <= 0) return;
    }
  });
}

void BM_SeqPacketKeptWithHandOffs(benchmark::State& state) {
  int there[2], back[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, there) != 0 ||
      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, back) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  Child peer;
  peer.pid = fork();
  if (peer.pid == 0) {
    close(there[0]);
    close(back[0]);
    HandOff requests;
    std::thread reader = ReadInto(there[1], &requests);
    std::string text;
    while (requests.Take(&text))
      if (send(back[1], text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) break;
    _exit(0);
  }
  close(there[1]);
  close(back[1]);
  HandOff answers;
  std::thread reader = ReadInto(back[0], &answers);
  std::string answer;
  for (auto _ : state) {
    if (send(there[0], kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kRequest - 1) ||
        !answers.Take(&answer) || answer.size() != sizeof kRequest - 1) {
      state.SkipWithError("no answer");
      break;
    }
  }
  close(there[0]);  // the peer's reader ends, then the peer, then our reader
  reader.join();
  close(back[0]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SeqPacketKeptWithHandOffs)->UseRealTime();

// Every running process, listed as the page gets it ("\"path\", id" texts).
void BM_EnumRunningProcesses(benchmark::State& state) {
  Instance& self = SharedInstance();
  VARIANT pattern;
  pattern.vt = VT_BSTR;
  pattern.bstrVal = SysAllocString(u"*");
  DISPPARAMS params{&pattern, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  for (auto _ : state) {
    if (FAILED(self.object->InvokeEx(kEnumRunningProcesses, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr)) ||
        result.vt != (VT_ARRAY | VT_VARIANT)) {
      state.SkipWithError("no list");
      break;
    }
    VariantClear(&result);
  }
  VariantClear(&pattern);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnumRunningProcesses);

// The same list read from /proc directly: each process's executable, matched and formatted.
void BM_ReadProcDirectly(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> listed;
    DIR* proc = opendir("/proc");
    if (!proc) {
      state.SkipWithError("no /proc");
      break;
    }
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (*end || pid <= 0) continue;
      char link[64], path[4096];
      std::snprintf(link, sizeof link, "/proc/%ld/exe", pid);
      const ssize_t n = readlink(link, path, sizeof path - 1);
      path[n > 0 ? n : 0] = '\0';
      if (fnmatch("*", path, 0) != 0) continue;
      char text[4200];
      std::snprintf(text, sizeof text, "\"%s\", %ld", path, pid);
      listed.emplace_back(text);
    }
    closedir(proc);
    benchmark::DoNotOptimize(listed.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadProcDirectly);

}  // namespace

ZELCC_BENCH_RATIO(BM_SendIPCMessageRoundTrip, BM_SeqPacketEchoRoundTrip, 3);
// The same with the snippet compiled anew for every message (no goal: what the row measured before).
ZELCC_BENCH_RATIO(BM_SendIPCMessageRoundTripEval, BM_SeqPacketEchoRoundTrip, 0);
// The same message beside the least a connection per message asks, and beside the least the
// channel's threads ask on kept connections (no goals: comparisons).
ZELCC_BENCH_RATIO(BM_SendIPCMessageRoundTrip, BM_SeqPacketConnectionPerMessage, 0);
ZELCC_BENCH_RATIO(BM_SendIPCMessageRoundTrip, BM_SeqPacketKeptWithHandOffs, 0);
