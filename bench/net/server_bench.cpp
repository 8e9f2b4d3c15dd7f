// The HTTP server object under wrk (4 connections, 10 s, a page that answers a fixed body) beside
// nginx serving the same body in the same run (with kept-alive connections and with a connection
// per request): requests per second, p50 and p99 latency, and the process's threads after the run;
// the same for a 1 MiB answer and for 1 MiB request bodies (nginx reads and drops those).
// WebSocket echo round trips per second with 1, 10 and 50 python3-websockets clients, against our
// server and against a python3-websockets echo server; the server's own cost per message with a
// client of ours (one message at a time, many in flight, and the wait for a text behind a burst of
// empty frames).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/basecontainer.h"
#include "browser/pagehost.h"
#include "browser/scriptclasses.h"
#include "net/httpserver.h"
#include "net/websocket.h"
#include "net/wsserver.h"
#include "nginx_peer.h"
#include "servers_page.h"
#include "test_tree.h"
#include "ws_peer.h"

namespace {

using servertest::PeerProcess;

constexpr char kBody[] = "hello from the page";

int Threads() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

double Seconds(const std::string& value) {
  const double number = std::atof(value.c_str());
  if (value.find("us") != std::string::npos) return number / 1e6;
  if (value.find("ms") != std::string::npos) return number / 1e3;
  if (value.find('m') != std::string::npos && value.find("ms") == std::string::npos) return number * 60;
  return number;
}

struct WrkResult {
  double rps = 0, p50 = 0, p99 = 0;
};

// Runs wrk against the URL (with a script of its own when one is given); with `pump` this thread
// runs its message loop meanwhile (the page's handler runs here), waking for each message rather
// than polling.
bool RunWrk(const std::string& url, WrkResult* result, bool pump, const std::string& script = std::string()) {
  std::vector<std::string> argv = {"/usr/bin/wrk", "-t", "2", "-c", "4", "-d", "10s", "--latency"};
  if (!script.empty()) argv.insert(argv.end(), {"-s", script});
  argv.push_back(url);
  PeerProcess wrk;
  if (!wrk.Start(argv)) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!wrk.Poll()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (pump) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      bridgetest::PumpPending();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  for (const std::string& line : wrk.Lines()) {
    char label[32], value[32];
    if (line.find("Requests/sec:") != std::string::npos) result->rps = std::atof(line.c_str() + line.find(':') + 1);
    if (std::sscanf(line.c_str(), " %31s %31s", label, value) == 2) {
      if (std::string(label) == "50%") result->p50 = Seconds(value);
      if (std::string(label) == "99%") result->p99 = Seconds(value);
    }
  }
  return result->rps > 0;
}

// A page of a test container whose window hands the socket notifications to the HTTP server, as a
// host window does; the page's script runs with `port` set to a free port.
class ServerPage {
 public:
  bool Start() {
    static const bool ready = bridgetest::BridgeSetUp();
    if (!ready) return false;
    ZELHTTPServerRegisterScriptClass();
    page_ = bridgetest::TestContainer::Create("bench", "<p></p>");
    ZELRegisterScriptClasses(page_);
    base_.InitNew();
    base_->window = page_->Window();
    ZELPublishContainer(page_->Window(), base_, FALSE);
    servertest::g_previousProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(page_->Window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(servertest::SocketNotifyProc)));
    port_ = zelhttp_test::FreePort();
    page_->Eval("var port = " + std::to_string(port_) + ";");
    return true;
  }
  ~ServerPage() {
    if (!page_) return;
    bridgetest::PumpUntil([] { return false; }, 300);
    page_->Eval("if (typeof http != 'undefined') http.StopListener()");
    SetWindowLongPtrA(page_->Window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(servertest::g_previousProc));
    ZELUnpublishContainer(page_->Window());
    base_.Release();
    page_->Close();
  }
  std::string Eval(const std::string& script) { return page_->Eval(script); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::shared_ptr<bridgetest::TestContainer> page_;
  ZELContainerPtr base_;
  int port_ = 0;
};

bool WrkAvailable(benchmark::State& state) {
  if (std::system("test -x /usr/bin/wrk") != 0) {
    state.SkipWithError("wrk is not installed");
    return false;
  }
  return true;
}

void BM_HTTPServerUnderWrk(benchmark::State& state) {
  if (!WrkAvailable(state)) return;
  zelhttp_test::NginxPeer nginx;
  if (!zelhttp_test::NginxPeer::Available() || !nginx.Start("user", "unused"))
    return state.SkipWithError("nginx did not start");
  nginx.Write("small.txt", kBody);
  ServerPage page;
  if (!page.Start()) return state.SkipWithError("no bridge");
  page.Eval(
      "var http = new ZELHTTPServer(port);"
      "http.OnRequest = function(r) { return [200, '" +
      std::string(kBody) + "']; }; http.StartListener();");
  // Our answers say "Connection: close", so wrk opens a connection per request; nginx is measured
  // both with kept-alive connections and with a connection per request.
  WrkResult ours, reference, closing;
  for (auto _ : state) {
    if (!RunWrk(page.Url("/"), &ours, true) || !RunWrk(nginx.Url("/small.txt"), &reference, false) ||
        !RunWrk(nginx.ClosingUrl("/small.txt"), &closing, false)) {
      state.SkipWithError("wrk failed");
      break;
    }
  }
  state.counters["requests_per_s"] = ours.rps;
  state.counters["p50_ms"] = ours.p50 * 1e3;
  state.counters["p99_ms"] = ours.p99 * 1e3;
  state.counters["threads_after"] = Threads();
  state.counters["nginx_requests_per_s"] = reference.rps;
  state.counters["nginx_p50_ms"] = reference.p50 * 1e3;
  state.counters["nginx_p99_ms"] = reference.p99 * 1e3;
  state.counters["share_of_nginx"] = reference.rps > 0 ? ours.rps / reference.rps : 0;
  state.counters["nginx_close_requests_per_s"] = closing.rps;
  state.counters["nginx_close_p50_ms"] = closing.p50 * 1e3;
  state.counters["share_of_nginx_close"] = closing.rps > 0 ? ours.rps / closing.rps : 0;
}
BENCHMARK(BM_HTTPServerUnderWrk)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

constexpr size_t kLarge = 1u << 20;

void Report(benchmark::State& state, const WrkResult& ours, const WrkResult& reference, const WrkResult& closing) {
  state.counters["requests_per_s"] = ours.rps;
  state.counters["p50_ms"] = ours.p50 * 1e3;
  state.counters["p99_ms"] = ours.p99 * 1e3;
  state.counters["nginx_requests_per_s"] = reference.rps;
  state.counters["nginx_close_requests_per_s"] = closing.rps;
  state.counters["share_of_nginx"] = reference.rps > 0 ? ours.rps / reference.rps : 0;
  state.counters["share_of_nginx_close"] = closing.rps > 0 ? ours.rps / closing.rps : 0;
}

// A 1 MiB answer: the page returns a string it made once; nginx serves a file of the same bytes.
void BM_HTTPServerLargeAnswer(benchmark::State& state) {
  if (!WrkAvailable(state)) return;
  zelhttp_test::NginxPeer nginx;
  if (!zelhttp_test::NginxPeer::Available() || !nginx.Start("user", "unused"))
    return state.SkipWithError("nginx did not start");
  std::string large;
  while (large.size() < kLarge) large += "0123456789abcdef";
  nginx.Write("large.txt", large);
  ServerPage page;
  if (!page.Start()) return state.SkipWithError("no bridge");
  page.Eval("var large = '0123456789abcdef'; while (large.length < " + std::to_string(kLarge) + ") large += large;");
  page.Eval(
      "var http = new ZELHTTPServer(port);"
      "http.OnRequest = function(r) { return [200, large]; }; http.StartListener();");
  WrkResult ours, reference, closing;
  for (auto _ : state) {
    if (!RunWrk(page.Url("/"), &ours, true) || !RunWrk(nginx.Url("/large.txt"), &reference, false) ||
        !RunWrk(nginx.ClosingUrl("/large.txt"), &closing, false)) {
      state.SkipWithError("wrk failed");
      break;
    }
  }
  Report(state, ours, reference, closing);
}
BENCHMARK(BM_HTTPServerLargeAnswer)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// 1 MiB request bodies (POST): the page reads the body's length and answers it; nginx reads each
// body and drops it. The share of bodies that reached the page whole is reported too.
void BM_HTTPServerLargeRequest(benchmark::State& state) {
  if (!WrkAvailable(state)) return;
  zelhttp_test::NginxPeer nginx;
  if (!zelhttp_test::NginxPeer::Available() || !nginx.Start("user", "unused"))
    return state.SkipWithError("nginx did not start");
  const std::string script = nginx.Folder("post.lua");
  std::ofstream(script) << "wrk.method = \"POST\"\nwrk.body = string.rep(\"x\", " << kLarge << ")\n"
                        << "wrk.headers[\"Content-Type\"] = \"application/octet-stream\"\n";
  ServerPage page;
  if (!page.Start()) return state.SkipWithError("no bridge");
  page.Eval("var size = " + std::to_string(kLarge) + ";");
  page.Eval(
      "var whole = 0, bodies = 0, http = new ZELHTTPServer(port);"
      "http.OnRequest = function(r) {"
      "  var length = r.Content.length;"
      "  bodies++; if (length == size) whole++;"
      "  return [200, String(length)];"
      "}; http.StartListener();");
  WrkResult ours, reference, closing;
  for (auto _ : state) {
    if (!RunWrk(page.Url("/"), &ours, true, script) || !RunWrk(nginx.Url("/sink"), &reference, false, script) ||
        !RunWrk(nginx.ClosingUrl("/sink"), &closing, false, script)) {
      state.SkipWithError("wrk failed");
      break;
    }
  }
  Report(state, ours, reference, closing);
  state.counters["whole_bodies"] = std::atof(page.Eval("bodies ? whole / bodies : 0").c_str());
}
BENCHMARK(BM_HTTPServerLargeRequest)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

class EchoHook : public wsHook {
 public:
  void OnMessage(int slot, std::string message) override { server_->Send(slot, message); }
};

double EchoRate(int port, int clients) {
  PeerProcess client;
  if (!servertest::StartWsClient(&client, port, {"bench", std::to_string(clients), "3"}) || !client.WaitExit(60000))
    return 0;
  for (const std::string& line : client.Lines()) {
    if (line.compare(0, 9, "messages ") == 0) return std::atof(line.c_str() + 9) / 3.0;
  }
  return 0;
}

void BM_WebSocketEcho(benchmark::State& state) {
  if (!servertest::WebSocketsAvailable()) return state.SkipWithError("python3-websockets is not installed");
  const int clients = static_cast<int>(state.range(0));
  EchoHook hook;
  // The per-frame diagnostic lines go to standard output (here /dev/null): they are part of what
  // the server costs, not of the report.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  wsServer server(&hook, 0);
  std::thread loop([&] { server.Run(); });
  const int reference = zelhttp_test::FreePort();
  PeerProcess python;
  python.Start({servertest::kPython, test_tree::Source("tests/net/ws_echo_server.py"), std::to_string(reference)});
  double ours = 0, theirs = 0;
  if (python.WaitLine("ready")) {
    for (auto _ : state) {
      ours = EchoRate(server.Port(), clients);
      theirs = EchoRate(reference, clients);
    }
  } else {
    state.SkipWithError("the reference server did not start");
  }
  server.Stop();
  loop.join();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  state.counters["messages_per_s"] = ours;
  state.counters["python_messages_per_s"] = theirs;
}
BENCHMARK(BM_WebSocketEcho)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The server's diagnostic lines go to /dev/null while it lives: they are part of what it costs.
class QuietServer {
 public:
  explicit QuietServer(wsHookInterface* hook) {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    server_ = std::make_unique<wsServer>(hook, 0);
    loop_ = std::thread([this] { server_->Run(); });
  }
  ~QuietServer() {
    server_->Stop();
    loop_.join();
    server_.reset();
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  int Port() const { return server_->Port(); }

 private:
  int saved_ = -1;
  std::unique_ptr<wsServer> server_;
  std::thread loop_;
};

// A client of ours that has done the handshake; -1 on failure.
int EchoClient(int port) {
  const int s = servertest::ConnectLoopback(port, 30);
  if (s < 0) return -1;
  const std::string request =
      "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  send(s, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char c;
  while (answer.find("\r\n\r\n") == std::string::npos && recv(s, &c, 1, 0) == 1) answer += c;
  if (answer.compare(0, 12, "HTTP/1.1 101") != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Reads until `count` whole frames have come; false when the connection ends first.
bool ReadFrames(int s, size_t count) {
  std::string bytes;
  char piece[65536];
  size_t at = 0;
  while (count > 0) {
    const int64_t length =
        wsFrameLength(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at, 1u << 30);
    if (length > 0) {
      at += static_cast<size_t>(length);
      --count;
      continue;
    }
    bytes.erase(0, at);
    at = 0;
    const ssize_t n = recv(s, piece, sizeof piece, 0);
    if (n <= 0) return false;
    bytes.append(piece, static_cast<size_t>(n));
  }
  return true;
}

bool SendAllBytes(int s, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// One 32-byte text at a time, each echo awaited: the time of a round trip.
void BM_WebSocketEchoRoundTrip(benchmark::State& state) {
  EchoHook hook;
  QuietServer server(&hook);
  const int s = EchoClient(server.Port());
  if (s < 0) return state.SkipWithError("no connection");
  const std::string frame = EncodeFrame("text", "0123456789abcdef0123456789abcdef", true);
  for (auto _ : state) {
    if (!SendAllBytes(s, frame) || !ReadFrames(s, 1)) {
      state.SkipWithError("the echo did not come");
      break;
    }
  }
  close(s);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WebSocketEchoRoundTrip)->UseRealTime()->MinTime(2.0);

// 10,000 texts of 32 bytes written at once while their echoes are read.
void BM_WebSocketEchoPipelined(benchmark::State& state) {
  constexpr size_t kMessages = 10000;
  EchoHook hook;
  QuietServer server(&hook);
  const int s = EchoClient(server.Port());
  if (s < 0) return state.SkipWithError("no connection");
  std::string burst;
  for (size_t i = 0; i < kMessages; ++i) burst += EncodeFrame("text", "0123456789abcdef0123456789abcdef", true);
  for (auto _ : state) {
    std::thread writer([&] { SendAllBytes(s, burst); });
    const bool whole = ReadFrames(s, kMessages);
    writer.join();
    if (!whole) {
      state.SkipWithError("the echoes did not come");
      break;
    }
  }
  close(s);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_WebSocketEchoPipelined)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A burst of empty pings (the argument in KiB) written at once, then a text: the time until the
// text's echo, with the pongs read as they come.
void BM_WebSocketTextAfterBurst(benchmark::State& state) {
  EchoHook hook;
  QuietServer server(&hook);
  const int s = EchoClient(server.Port());
  if (s < 0) return state.SkipWithError("no connection");
  const std::string ping = EncodeFrame("ping", "", true);
  const size_t pings = static_cast<size_t>(state.range(0)) * 1024 / ping.size();
  std::string burst;
  burst.reserve(pings * ping.size() + 64);
  for (size_t i = 0; i < pings; ++i) burst += ping;
  burst += EncodeFrame("text", "after", true);
  for (auto _ : state) {
    std::thread writer([&] { SendAllBytes(s, burst); });
    const bool whole = ReadFrames(s, pings + 1);
    writer.join();
    if (!whole) {
      state.SkipWithError("the echo did not come");
      break;
    }
  }
  close(s);
}
BENCHMARK(BM_WebSocketTextAfterBurst)->Arg(64)->Arg(1024)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
