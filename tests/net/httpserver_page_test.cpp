// ZELHTTPServer as page script uses it, with curl and raw sockets for the malformed and slow
// clients; and the checks of both server classes' script calls.
#include "servers_page.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>

#include <platform/sanitizers.h>

#include "folder_entries.h"
#include "high_descriptors.h"

using namespace servertest;
using namespace std::string_literals;

namespace {

TEST_F(ServersPage, ScriptCallsAreChecked) {
  const std::string badCount = "-2147352562", unknownInterface = "-2147352575";
  auto error = [&](const std::string& code) {
    return page->Eval("try { " + code + "; 'no error' } catch (e) { String(e.number) }");
  };
  page->Eval("var server = new ZELWebSocketServer(port), http = new ZELHTTPServer(port);");
  EXPECT_EQ(badCount, error("new ZELWebSocketServer(1, true, 3)"));
  EXPECT_EQ(badCount, error("new ZELHTTPServer(1, true, 3)"));
  EXPECT_EQ(badCount, error("server.Send(1)"));
  EXPECT_EQ(badCount, error("http.PushEvent('a')"));
  EXPECT_EQ("false:2", page->Eval("http.Success + ':' + http.ErrorCode"));
  // A method read as a property is no member.
  for (ZELInvokeProc invoke : {ZELWebSocketServerInvoke, ZELHTTPServerInvoke}) {
    CZELDispatchEx* prototype = CZELDispatchEx::Create(u"Test", page->Window(), ZELDispatchForwardGetDispID, invoke, 0);
    VARIANT made, value;
    VariantInit(&made);
    VariantInit(&value);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(S_OK, invoke(prototype, 0, 0, DISPATCH_CONSTRUCT, &none, &made, nullptr, nullptr));
    auto* instance = ZELVariantToDispatchEx(&made);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, invoke(instance, 2, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, invoke(instance, 9, 0, DISPATCH_METHOD, &none, &value, nullptr, nullptr));
    EXPECT_EQ(S_OK, invoke(instance, 2, 0, DISPATCH_METHOD, &none, &value, nullptr, nullptr));  // Stop
    VariantClear(&made);
    prototype->Release();
  }
  ZELSetApplicationState(1);
  EXPECT_EQ(unknownInterface, error("new ZELWebSocketServer(port)"));
  EXPECT_EQ(unknownInterface, error("new ZELHTTPServer(port)"));
  ZELSetApplicationState(0);
}

const char kHttpHandlers[] =
    "var http = new ZELHTTPServer(port);"
    "http.OnRequest = function(r) {"
    "  log.push(r.RequestLine);"
    "  var path = r.RequestLine.split(' ')[1];"
    "  if (path == '/props') return [200, [r.Id > 0, r.Content, r['X-Test'], r.FromIP, r.Host].join('|')];"
    "  if (path == '/string') return 'text';"
    "  if (path == '/nothing') return;"
    "  if (path == '/empty') return [];"
    "  if (path == '/word') return ['first', 'x'];"
    "  if (path == '/404') return [404, 'x'];"
    "  if (path == '/big') { var b = '0123456789abcdef'; while (b.length < (1 << 24)) b += b; return [200, b]; }"
    "  if (path == '/headers') return [200, 'b', 'Content-Type: text/html\\r\\ncontent-type: x\\r\\n"
    "X-Tab: a\\tb\\r\\nX-Dropped: y'];"
    "  return [200, 'hello'];"
    "};"
    "http.OnEventListener = function(r) { log.push('listen ' + r.RequestLine); return [8193, 'news']; };"
    "http.OnClose = function(c) { log.push('close ' + (c.Id > 0)); };";

TEST_F(ServersPage, HttpRequestObjectsAndAnswers) {
  page->Eval(kHttpHandlers);
  ASSERT_EQ("0", page->Eval("http.StartListener()"));

  // Fixed properties win over header lines of the same name.
  PeerProcess props;
  ASSERT_TRUE(Curl(props, {"--data-binary", "abc", "-H", "X-Test: v  ", "-H", "FromIP: 10.9.9.9", "-H", "Id: 0",
                           "-H", "Content: forged", Url("/props")}));
  ASSERT_TRUE(Finish(props));
  EXPECT_EQ("true|abc|v|127.0.0.1|127.0.0.1:" + std::to_string(port) + "\n", props.Output());

  // The exact answer of an array result.
  auto exact = Raw({"GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"});
  const std::string answer = Await(exact);
  const std::string server = answer.substr(answer.find("Server:") + 7, answer.find("\r\nCache") - answer.find("Server:") - 7);
  EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type:text/plain\r\nServer:" + server +
                "\r\nCache-control:private, no-cache\r\nConnection:close\r\n\r\nhello",
            answer);

  // Answers that are no usable array give 404; the status is 200 whatever element 0 says.
  const struct {
    const char* path;
    const char* status;
  } cases[] = {{"/string", "404"}, {"/nothing", "404"}, {"/empty", "404"}, {"/word", "404"}, {"/404", "200"}};
  for (const auto& c : cases) {
    PeerProcess curl;
    ASSERT_TRUE(Curl(curl, {"-o", "/dev/null", "-w", "%{http_code}", Url(c.path)}));
    ASSERT_TRUE(Finish(curl));
    EXPECT_EQ(std::string(c.status) + "\n", curl.Output()) << c.path;
  }
  auto notFound = Raw({"GET /string HTTP/1.1\r\n\r\n"});
  EXPECT_EQ("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nContent-Type: text/plain\r\nServer: " + server +
                "\r\nCache-control: private, no-cache\r\nConnection: close\r\n\r\n",
            Await(notFound));

  // Extra headers: an exact name replaces a default, another case goes beside it, TABs go, and a
  // last line without CRLF is dropped.
  auto headers = Raw({"GET /headers HTTP/1.1\r\n\r\n"});
  const std::string withHeaders = Await(headers);
  EXPECT_NE(std::string::npos, withHeaders.find("\r\nContent-Type:text/html\r\ncontent-type:x\r\nX-Tab:ab\r\n"))
      << withHeaders;
  EXPECT_EQ(std::string::npos, withHeaders.find("text/plain"));
  EXPECT_EQ(std::string::npos, withHeaders.find("X-Dropped"));

  // StopListener: no more connections.
  EXPECT_EQ("0", page->Eval("http.StopListener()"));
  PeerProcess refused;
  ASSERT_TRUE(Curl(refused, {"-o", "/dev/null", "-w", "%{http_code}", Url("/plain")}));
  ASSERT_TRUE(Finish(refused));
  EXPECT_EQ("000", refused.Output().substr(0, 3));
}

TEST_F(ServersPage, EventListenersWaitForPushedEvents) {
  page->Eval(kHttpHandlers);
  ASSERT_EQ("0", page->Eval("http.StartListener()"));
  PeerProcess waiting;
  ASSERT_TRUE(Curl(waiting, {Url("/Events?x=1")}));
  ASSERT_TRUE(WaitLog("listen GET /Events?x=1 HTTP/1.1")) << Log();
  PumpUntil([] { return false; }, 300);
  EXPECT_FALSE(waiting.Poll()) << "held until an event comes";
  EXPECT_EQ("0", page->Eval("http.PushEvent('other', 'no'); http.PushEvent('news', 'fresh')"));
  ASSERT_TRUE(Finish(waiting));
  EXPECT_EQ("fresh", waiting.Output().substr(0, 5));

  // A POST, or an HTTP/1.0 GET, of /Events is an ordinary request.
  auto post = Raw({"POST /Events HTTP/1.1\r\nContent-Length: 0\r\n\r\n"});
  EXPECT_NE(std::string::npos, Await(post).find("\r\n\r\nhello"));
  auto old = Raw({"GET /Events HTTP/1.0\r\n\r\n"});
  EXPECT_NE(std::string::npos, Await(old).find("\r\n\r\nhello"));

  // An event pushed more than 10 s before it is looked for is dropped; the wait is bounded.
  ZELHTTPServerLimits limits;
  limits.pollLimitMs = 1000;
  ZELHTTPServerSetLimits(limits);
  {
    // Put there as PushEvent puts it, 10.5 s ago (a clock of the test's own would be read by the
    // server's thread too, which may be at work meanwhile).
    std::lock_guard<std::mutex> hold(base_->httpServer.eventLock);
    base_->httpServer.events.push_back(ZELPushedEvent{"news", "stale", GetTickCount() - 10500});
  }
  const DWORD start = GetTickCount();
  auto stale = Raw({"GET /Events HTTP/1.1\r\n\r\n"});
  const std::string answer = Await(stale);
  EXPECT_GE(GetTickCount() - start, 900u);
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n")) << answer;
  {
    std::lock_guard<std::mutex> hold(base_->httpServer.eventLock);
    ASSERT_EQ(1u, base_->httpServer.events.size()) << "the stale event was removed";
    EXPECT_EQ("other", base_->httpServer.events.front().name);
  }
  std::lock_guard<std::mutex> hold(base_->httpServer.lock);
  EXPECT_EQ(1u, base_->httpServer.sockets.size()) << "only the listener is left";
}

// A zero byte in the head (request line or a header) is refused before the page sees the request;
// bodies carry them whole: the request's to the page, the page's answer and a pushed event's data
// to the client.
TEST_F(ServersPage, ZeroBytesAreRefusedInTheHeadAndKeptInBodies) {
  page->Eval(kHttpHandlers);
  page->Eval(
      "http.OnRequest = function(r) {"
      "  var c = [];"
      "  for (var i = 0; i < r.Content.length; i++) c.push(r.Content.charCodeAt(i));"
      "  log.push(r.RequestLine + ' ' + c.join('.'));"
      "  return [200, 'a\\u0000b\\u00ff'];"
      "};");
  ASSERT_EQ("0", page->Eval("http.StartListener()"));
  const std::string refused[] = {
      "GET /\0/x HTTP/1.1\r\nHost: x\r\n\r\n"s, "GET / HTTP/1.1\r\nX-Bin: a\0b\r\n\r\n"s,
      "GET /\0"s,  // refused before the head is complete
  };
  for (const std::string& request : refused) {
    auto answer = Raw({request});
    EXPECT_EQ(0u, Await(answer).find("HTTP/1.1 400 Bad Request\r\n")) << request.size();
  }
  EXPECT_EQ("", Log()) << "none of them reached the page";

  auto post = Raw({"POST /bin HTTP/1.1\r\nContent-Length: 5\r\n\r\na\0b\xff\0"s});
  const std::string answer = Await(post);
  EXPECT_EQ("POST /bin HTTP/1.1 97.0.98.255.0", Log());
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n")) << answer;
  EXPECT_EQ("\r\n\r\na\0b\xff"s, answer.substr(answer.find("\r\n\r\n")));

  page->Eval("http.PushEvent('news', 'x\\u0000y')");
  auto listener = Raw({"GET /Events HTTP/1.1\r\n\r\n"});
  const std::string pushed = Await(listener);
  EXPECT_EQ(0u, pushed.find("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n")) << pushed;
  EXPECT_EQ("\r\n\r\nx\0y"s, pushed.substr(pushed.find("\r\n\r\n")));
}

TEST_F(ServersPage, SlowAndOversizeClientsAreCutOffWithoutStallingOthers) {
  ZELHTTPServerLimits limits;
  limits.headTimeoutMs = 4000;
  limits.bodyLimit = 1000;
  ZELHTTPServerSetLimits(limits);
  page->Eval(kHttpHandlers);
  ASSERT_EQ("0", page->Eval("http.StartListener()"));

  // One header byte every 200 ms: the head never completes in time. Another client is answered
  // meanwhile: before the slow one is cut off (a client in this process: a new process may take
  // seconds to start on a loaded machine).
  std::vector<std::string> bytes;
  for (char c : std::string("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n")) bytes.emplace_back(1, c);
  auto slow = Raw(bytes, 200);
  auto other = Raw({"GET /meanwhile HTTP/1.1\r\nHost: x\r\n\r\n"});
  const std::string meanwhile = Await(other, 20000);
  EXPECT_NE(std::future_status::ready, slow.wait_for(std::chrono::seconds(0))) << "answered only after the slow one";
  EXPECT_EQ(0u, meanwhile.find("HTTP/1.1 200 OK\r\n")) << meanwhile;
  EXPECT_EQ("\r\n\r\nhello", meanwhile.substr(meanwhile.find("\r\n\r\n")));
  EXPECT_EQ(0u, Await(slow).find("HTTP/1.1 408 Request Timeout\r\n"));

  const struct {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", "431"},
      {"POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'b'), "413"},
      {"POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "400"},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "400"},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n", "413"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1f4\r\n" + std::string(500, 'c') + "\r\n1f5\r\n", "413"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffffff\r\n", "413"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", "400"},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
       "400"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "501"},
  };
  for (const auto& c : cases) {
    auto answer = Raw({c.request});
    EXPECT_EQ(0u, Await(answer).find(std::string("HTTP/1.1 ") + c.status + " ")) << c.status;
  }
  EXPECT_EQ("GET /meanwhile HTTP/1.1", Log()) << "none of them reached the page";
}

TEST_F(ServersPage, AnAnswerTheSocketCannotTakeAtOnceArrivesWholeWhileOthersAreServed) {
  page->Eval(kHttpHandlers);
  ASSERT_EQ("0", page->Eval("http.StartListener()"));
  // 16 MiB, far more than the socket buffers hold while the client does not read: it reads only
  // once another client has been answered (or that has failed).
  std::promise<void> readNow;
  std::shared_future<void> go = readNow.get_future().share();
  auto big = std::async(std::launch::async, [target = port, go] {
    const SOCKET s = ConnectLoopback(target, 20);
    if (s == INVALID_SOCKET) return std::string("no connection");
    const std::string request = "GET /big HTTP/1.1\r\n\r\n";
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    go.wait();
    std::string answer;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    closesocket(s);
    return answer;
  });
  const bool asked = PumpUntil([&] { return Log() == "GET /big HTTP/1.1"; }, 10000);
  PeerProcess other;
  const bool started = asked && Curl(other, {Url("/meanwhile")});
  const bool servedMeanwhile = started && Finish(other, 10000);
  readNow.set_value();
  ASSERT_TRUE(asked) << Log();
  EXPECT_TRUE(servedMeanwhile) << "the other client waited for the big answer to be read";
  EXPECT_EQ("hello", other.Output().substr(0, 5));
  const std::string answer = Await(big);
  const size_t size = 16u << 20;
  ASSERT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n"));
  const size_t body = answer.find("\r\n\r\n") + 4;
  ASSERT_EQ(size, answer.size() - body);
  EXPECT_EQ(std::string::npos, answer.find_first_not_of("0123456789abcdef", body));
  EXPECT_EQ("0123456789abcdef", answer.substr(answer.size() - 16));
}

TEST_F(ServersPage, AClientThatLeavesIsReportedByOnClose) {
  page->Eval(kHttpHandlers);
  ASSERT_EQ("0", page->Eval("http.StartListener()"));
  auto quiet = Raw({});  // connects and leaves
  Await(quiet);
  EXPECT_TRUE(WaitLog("close true")) << Log();
  // A listener that the client left before any event came.
  ZELHTTPServerLimits limits;
  limits.pollLimitMs = 20000;
  ZELHTTPServerSetLimits(limits);
  PeerProcess leaving;
  ASSERT_TRUE(Curl(leaving, {"--max-time", "1", Url("/Events")}));
  ASSERT_TRUE(Finish(leaving));
  EXPECT_TRUE(WaitLog("close true listen GET /Events HTTP/1.1 close true", 5000)) << Log();
}

// Bodies sent chunked reach the page decoded (extensions and trailers dropped), and a head whose
// lines end in bare line feeds is read as one with CRLF.
TEST_F(ServersPage, ChunkedBodiesAndBareLineFeedHeadsReachThePageAsSent) {
  page->Eval(kHttpHandlers);
  ASSERT_EQ("0", page->Eval("http.StartListener()"));
  char folder[] = "/tmp/zelcc-chunked-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string file = std::string(folder) + "/body";
  std::string sent;
  for (int i = 0; sent.size() < 300000; ++i) sent += std::to_string(i) + ",";
  std::ofstream(file, std::ios::binary) << sent;
  page->Eval("http.OnRequest = function(r) { log.push(r.RequestLine + ' ' + r['Transfer-Encoding']); "
             "  return [200, r.Content.length + ':' + r.Content.substr(0, 6) + ':' + r.Content.substr(-6)]; };");
  // curl sends a body of unknown length chunked (without waiting for a 100 Continue).
  PeerProcess curl;
  ASSERT_TRUE(Curl(curl, {"-H", "Transfer-Encoding: chunked", "-H", "Expect:", "--data-binary", "@" + file,
                          Url("/upload")}));
  ASSERT_TRUE(Finish(curl));
  std::remove(file.c_str());
  rmdir(folder);
  EXPECT_EQ(std::to_string(sent.size()) + ":" + sent.substr(0, 6) + ":" + sent.substr(sent.size() - 6) + "\n",
            curl.Output());
  EXPECT_EQ("POST /upload HTTP/1.1 chunked", Log());

  page->Eval("log = []; http.OnRequest = function(r) { log.push(r.RequestLine + '|' + r.Host + '|' + r.Content);"
             "  return [200, 'ok']; };");
  const struct {
    std::string request;
    const char* seen;
  } cases[] = {
      {"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nWiki\r\n5\r\npedia\r\n0\r\nT: 1\r\n\r\n",
       "POST /c HTTP/1.1|h|Wikipedia"},
      {"POST /lf HTTP/1.1\nHost: h\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", "POST /lf HTTP/1.1|h|abc"},
      {"GET /lf HTTP/1.1\nHost: h\n\n", "GET /lf HTTP/1.1|h|"},
  };
  for (const auto& c : cases) {
    page->Eval("log = [];");
    auto answer = Raw({c.request});
    EXPECT_EQ(0u, Await(answer).find("HTTP/1.1 200 OK\r\n")) << c.seen;
    EXPECT_EQ(c.seen, Log());
  }
}

// A connection that sends no whole request in time is answered 408 and closed, whether it sent
// nothing, part of its head, or its head and part of its body.
TEST_F(ServersPage, ClientsThatSendNoWholeRequestInTimeAreAnswered408) {
  ZELHTTPServerLimits limits;
  limits.headTimeoutMs = 1000;
  limits.bodyTimeoutMs = 1000;
  ZELHTTPServerSetLimits(limits);
  page->Eval(kHttpHandlers);
  ASSERT_EQ("0", page->Eval("http.StartListener()"));
  const DWORD start = GetTickCount();
  std::vector<std::future<std::string>> answers;
  for (const char* part : {"", "GET / HTTP/1.1\r\nHost", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"})
    answers.push_back(Raw({part}));
  for (auto& answer : answers) EXPECT_EQ(0u, Await(answer, 10000).find("HTTP/1.1 408 Request Timeout\r\n"));
  const DWORD spent = GetTickCount() - start;
  EXPECT_GE(spent, 900u);
  EXPECT_LT(spent, 5000u);
  EXPECT_EQ("", Log()) << "none reached the page, and none was taken for a client that left";
  std::lock_guard<std::mutex> hold(base_->httpServer.lock);
  EXPECT_EQ(1u, base_->httpServer.sockets.size()) << "only the listener is left";
}

int Threads() { return static_cast<int>(FolderEntries("/proc/self/task")); }

// Clients that connect and send nothing hold no thread each, do not keep sockets numbered past
// select's 1,024 from being served, and do not keep a real client waiting.
TEST_F(ServersPage, IdleClientsBeyondTheSelectLimitDoNotLockOutARealClient) {
  constexpr size_t kIdle = 1100;
  // Room for the idle clients, the server's side of each and the rest of the test.
  test_descriptors::DescriptorLimit room(4 * kIdle);
  if (!room.Ready()) GTEST_SKIP() << "the descriptor limit cannot be raised";
  ZELHTTPServerLimits limits;
  limits.headTimeoutMs = 120000;  // the idle clients stay for the whole test
  ZELHTTPServerSetLimits(limits);
  page->Eval(kHttpHandlers);
  ASSERT_EQ("0", page->Eval("http.StartListener()"));
  const int threads = Threads();
  std::vector<SOCKET> idle;
  for (size_t i = 0; i < kIdle; ++i) {
    const SOCKET s = ConnectLoopback(port, 20);
    ASSERT_NE(INVALID_SOCKET, s) << i;
    idle.push_back(s);
  }
  const auto held = [&] {  // the connections beside the listener
    std::lock_guard<std::mutex> hold(base_->httpServer.lock);
    return base_->httpServer.sockets.size() - 1;
  };
  ASSERT_TRUE(PumpUntil([&] { return held() == kIdle; }, 30000)) << held();
  {
    std::lock_guard<std::mutex> hold(base_->httpServer.lock);
    EXPECT_GT(base_->httpServer.sockets.rbegin()->first, 1100);
  }
  EXPECT_LT(Threads() - threads, 10);
  PeerProcess real;
  ASSERT_TRUE(Curl(real, {Url("/real")}));
  ASSERT_TRUE(Finish(real, 10000));
  EXPECT_EQ("hello\n", real.Output());
  EXPECT_EQ("GET /real HTTP/1.1", Log());
  for (SOCKET s : idle) closesocket(s);
  EXPECT_TRUE(PumpUntil([&] { return held() == 0; }, 30000)) << held();
}

// Event listeners that wait for their event hold no thread each: 1,000 of them cost a few threads,
// and each gets an event pushed for it.
TEST_F(ServersPage, WaitingEventListenersHoldNoThreadEach) {
  constexpr size_t kListeners = 1000;
  test_descriptors::DescriptorLimit room(4 * kListeners);
  if (!room.Ready()) GTEST_SKIP() << "the descriptor limit cannot be raised";
  ZELHTTPServerLimits limits;
  limits.pollLimitMs = 120000;  // they wait for the whole test
  ZELHTTPServerSetLimits(limits);
  page->Eval(kHttpHandlers);
  page->Eval("var listening = 0; http.OnEventListener = function(r) { listening++; return [8193, 'news']; };");
  ASSERT_EQ("0", page->Eval("http.StartListener()"));
  const int threads = Threads();
  std::vector<SOCKET> listeners;
  for (size_t i = 0; i < kListeners; ++i) {
    const SOCKET s = ConnectLoopback(port, 20);
    ASSERT_NE(INVALID_SOCKET, s) << i;
    send(s, "GET /Events HTTP/1.1\r\n\r\n", 25, MSG_NOSIGNAL);
    listeners.push_back(s);
  }
  ASSERT_TRUE(PumpUntil([&] { return page->Eval("listening") == std::to_string(kListeners); }, 60000))
      << page->Eval("listening");
  PumpUntil([] { return false; }, 300);
  EXPECT_LT(Threads() - threads, 10) << "threads more while " << kListeners << " listeners wait";
  page->Eval("for (var i = 0; i < " + std::to_string(kListeners) + "; i++) http.PushEvent('news', 'n' + i);");
  // Every listener gets one of the events, each event goes to one listener.
  auto answered = std::async(std::launch::async, [&listeners] {
    std::set<std::string> bodies;
    for (SOCKET s : listeners) {
      std::string answer;
      char buffer[4096];
      ssize_t n;
      while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
      if (answer.compare(0, 17, "HTTP/1.1 200 OK\r\n") == 0) bodies.insert(answer.substr(answer.find("\r\n\r\n") + 4));
      closesocket(s);
    }
    return bodies;
  });
  PumpUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
  ASSERT_EQ(std::future_status::ready, answered.wait_for(std::chrono::seconds(0)));
  const std::set<std::string> bodies = answered.get();
  EXPECT_EQ(kListeners, bodies.size());
  EXPECT_EQ(1u, bodies.count("n0"));
  EXPECT_EQ(1u, bodies.count("n" + std::to_string(kListeners - 1)));
}

// The sanitizers' allocators keep freed blocks aside, so the process's memory tells nothing there.
#ifndef ZELCC_SANITIZED
// Resident memory of the process in bytes.
size_t Resident() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
#endif

// A client of its own on 127.0.0.1 whose receive buffer holds `receiveBuffer` bytes (the system
// then takes little of an answer it does not read), which sends the request; -1 on failure.
SOCKET Ask(int port, const std::string& request, int receiveBuffer) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  timeval wait{20, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Clients that ask for large answers and never read them hold no thread each, and together no
// more than what the server lets unsent answers hold (past it the answers whose clients have gone
// longest without taking a byte are dropped, and every one whose client takes no byte for the
// send time-out); a plain GET from another client is answered meanwhile. A client that reads
// slowly gets its whole answer however long that takes, as long as it takes a byte in time.
TEST_F(ServersPage, ClientsThatDoNotReadLargeAnswersCostLittle) {
  constexpr int kClients = 64;
  constexpr size_t kLarge = 4u << 20, kBig = 16u << 20;
  ZELHTTPServerLimits limits;
  limits.sendTimeoutMs = 1000;
  limits.answerBytesLimit = 16u << 20;
  ZELHTTPServerSetLimits(limits);
  page->Eval(kHttpHandlers);
  page->Eval(
      "var big = '0123456789abcdef'; while (big.length < (1 << 24)) big += big;"
      "var large = big.substr(0, 1 << 22), asked = 0, plain = http.OnRequest;"
      "http.OnRequest = function(r) {"
      "  if (r.RequestLine == 'GET /big HTTP/1.1') return [200, big];"
      "  if (r.RequestLine != 'GET /large HTTP/1.1') return plain(r);"
      "  asked++; return [200, large];"
      "};");
  ASSERT_EQ("0", page->Eval("http.StartListener()"));
  const auto held = [&] {  // the connections beside the listener
    std::lock_guard<std::mutex> hold(base_->httpServer.lock);
    return base_->httpServer.sockets.size() - 1;
  };
  const int threads = Threads();
#ifndef ZELCC_SANITIZED
  const size_t resident = Resident();
#endif
  std::vector<SOCKET> stalled;
  for (int i = 0; i < kClients; ++i) {
    const SOCKET s = Ask(port, "GET /large HTTP/1.1\r\n\r\n", 4096);
    ASSERT_NE(INVALID_SOCKET, s) << i;
    stalled.push_back(s);
  }
  ASSERT_TRUE(PumpUntil([&] { return page->Eval("asked") == std::to_string(kClients); }, 120000))
      << page->Eval("asked");
  EXPECT_LE(held(), limits.answerBytesLimit / kLarge + 1);
  EXPECT_LT(Threads() - threads, 5);
#ifndef ZELCC_SANITIZED
  EXPECT_LT(Resident() - resident, 128u << 20);
#endif
  PeerProcess plain;
  ASSERT_TRUE(Curl(plain, {Url("/plain")}));
  ASSERT_TRUE(Finish(plain, 10000)) << "the plain GET waited for the clients that do not read";
  EXPECT_EQ("hello", plain.Output().substr(0, 5));
  EXPECT_TRUE(PumpUntil([&] { return held() == 0; }, 10000)) << held() << " are still held after the time-out";
  for (SOCKET s : stalled) closesocket(s);

  // 16 KiB every 10 ms: the answer takes over 10 s, three times the send time-out, and its client
  // takes a byte every few milliseconds (the time-out leaves room for a loaded machine's pauses:
  // one of a second under a sanitizer and a full test run beside cut the answer at 1 s).
  limits.sendTimeoutMs = 3000;
  ZELHTTPServerSetLimits(limits);
  auto slow = std::async(std::launch::async, [target = port] {
    const SOCKET s = Ask(target, "GET /big HTTP/1.1\r\n\r\n", 16384);
    if (s == INVALID_SOCKET) return std::string("no connection");
    std::string answer;
    std::vector<char> buffer(16384);
    ssize_t n;
    while ((n = recv(s, buffer.data(), buffer.size(), 0)) > 0) {
      answer.append(buffer.data(), static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    closesocket(s);
    return answer;
  });
  const std::string answer = Await(slow, 120000);
  const size_t body = answer.find("\r\n\r\n") + 4;
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBig) + "\r\n"));
  EXPECT_EQ(kBig, answer.size() - body);
}

// Past the bound on what unsent answers hold, the answers whose clients never took a byte of them
// go first: a client that reads an 8 MiB answer steadily gets all of it while clients that never
// read 4 MiB answers keep coming, four at a time (each four passing the bound of 16 MiB with the
// reader). The reader's socket, full, is reported writable only when much of it is free again, so
// it goes a second and more between such reports, longer than the newest clients have been there.
TEST_F(ServersPage, ASteadyReaderKeepsItsAnswerWhileClientsThatDoNotReadComePastTheBound) {
  constexpr size_t kReader = 8u << 20;
  ZELHTTPServerLimits limits;
  limits.answerBytesLimit = 16u << 20;
  ZELHTTPServerSetLimits(limits);
  page->Eval(kHttpHandlers);
  page->Eval(
      "var big = '0123456789abcdef'; while (big.length < (1 << 23)) big += big;"
      "var large = big.substr(0, 1 << 22), plain = http.OnRequest;"
      "http.OnRequest = function(r) {"
      "  if (r.RequestLine == 'GET /reader HTTP/1.1') return [200, big];"
      "  if (r.RequestLine == 'GET /large HTTP/1.1') return [200, large];"
      "  return plain(r);"
      "};");
  ASSERT_EQ("0", page->Eval("http.StartListener()"));
  // 16 KiB every 10 ms; the others start coming once it has read for two seconds.
  std::atomic<bool> reading{true};
  auto reader = std::async(std::launch::async, [target = port, &reading] {
    const SOCKET s = Ask(target, "GET /reader HTTP/1.1\r\n\r\n", 16384);
    std::string answer;
    std::vector<char> buffer(16384);
    ssize_t n;
    while (s != INVALID_SOCKET && (n = recv(s, buffer.data(), buffer.size(), 0)) > 0) {
      answer.append(buffer.data(), static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reading = false;
    closesocket(s);
    return answer;
  });
  auto others = std::async(std::launch::async, [target = port, &reading] {
    std::vector<SOCKET> stalled;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    while (reading && stalled.size() < 400) {
      for (int i = 0; i < 4; ++i) stalled.push_back(Ask(target, "GET /large HTTP/1.1\r\n\r\n", 4096));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return stalled;
  });
  const std::string answer = Await(reader, 120000);
  std::vector<SOCKET> stalled = others.get();
  // The others came past the bound: some were dropped (reset).
  size_t reset = 0;
  for (SOCKET s : stalled) {
    char buffer[65536];
    ssize_t n;
    while ((n = recv(s, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    reset += n < 0 && errno == ECONNRESET;
    closesocket(s);
  }
  EXPECT_GT(reset, 0u) << "of " << stalled.size();
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kReader) + "\r\n"));
  const size_t body = answer.find("\r\n\r\n");
  EXPECT_EQ(kReader, body == std::string::npos ? 0 : answer.size() - body - 4) << "the reader was cut";
}

// Beyond the connections the page's servers hold, a client is refused at once (not left to wait
// for the others' time-out), and served again once there is room.
TEST_F(ServersPage, AClientBeyondWhatTheServerHoldsIsRefusedAtOnce) {
  ZELHTTPServerLimits limits;
  limits.maxConnections = 3;
  ZELHTTPServerSetLimits(limits);
  page->Eval(kHttpHandlers);
  ASSERT_EQ("0", page->Eval("http.StartListener()"));
  std::vector<SOCKET> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(ConnectLoopback(port, 20));
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard<std::mutex> hold(base_->httpServer.lock);
        return base_->httpServer.connections == 3;
      },
      10000));
  const DWORD start = GetTickCount();
  auto refused = Raw({"GET /beyond HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(0u, Await(refused).find("HTTP/1.1 503 Service Unavailable\r\n"));
  EXPECT_LT(GetTickCount() - start, 3000u);
  closesocket(idle.back());
  idle.pop_back();
  EXPECT_TRUE(WaitLog("close true")) << Log();
  auto served = Raw({"GET /room HTTP/1.1\r\n\r\n"});
  EXPECT_NE(std::string::npos, Await(served).find("\r\n\r\nhello"));
  EXPECT_EQ("close true GET /room HTTP/1.1", Log());
  for (SOCKET s : idle) closesocket(s);
}

}  // namespace
