// ZELWebSocketServer as page script uses it, with python3-websockets clients.
#include "servers_page.h"

using namespace servertest;

namespace {

// Runs a page's ZELWebSocketServer against a real client process and checks both what the client
// prints and what the page's handlers push to `log`. The script below defines handlers(s), which
// sets the event handlers on a server object and returns it, so each test can wrap the constructor
// call in it. The handlers can only be set once the constructor has returned, so the tests wait
// for events in the log.
const char kWebSocketHandlers[] =
    "function handlers(s) {"
    "  s.OnServerStartup = function() { log.push('startup'); };"
    "  s.OnServerShutdown = function() { log.push('shutdown'); };"
    "  s.OnError = function() { log.push('error'); };"
    "  s.OnConnect = function(c) { log.push('connect' + c); };"
    "  s.OnDisconnect = function(c) { log.push('disconnect' + c); };"
    "  s.OnMessage = function(c, m) { log.push(c + ':' + m); if (m == 'quiet') return 5;"
    "                                 if (m == 'poke') { s.Send(c, 'poked'); s.Broadcast('all'); return; }"
    "                                 return 'echo ' + m; };"
    "  return s;"
    "}";

TEST_F(ServersPage, WebSocketServerAnswersThroughThePage) {
  if (!servertest::WebSocketsAvailable()) GTEST_SKIP() << "python3-websockets is not installed";
  page->Eval(kWebSocketHandlers);
  page->Eval("var server = handlers(new ZELWebSocketServer(port));");
  // Read before the startup event is awaited; the empty description leaves the trailing colon.
  EXPECT_EQ("false:2:4294967295:", page->Eval("[server.Success, server.ErrorCode, server.SystemErrorCode, "
                                      "server.ErrorDescription].join(':')"));
  ASSERT_TRUE(WaitLog("startup"));
  PeerProcess client;
  ASSERT_TRUE(servertest::StartWsClient(&client, port, {"talk", "4", "hi", "quiet", "poke", "bye"}));
  // "quiet" answers a number: nothing goes back for it.
  ASSERT_TRUE(Finish(client)) << client.Output();
  // Four texts give four lines: one each for hi and bye, none for quiet, and two for poke, whose
  // handler calls Send and Broadcast and returns undefined.
  EXPECT_EQ("got echo hi\ngot poked\ngot all\ngot echo bye\n", client.Output());
  EXPECT_TRUE(WaitLog("startup connect0 0:hi 0:quiet 0:poke 0:bye disconnect0")) << Log();

  // Stop ends the server quietly: no shutdown event reaches the page.
  EXPECT_EQ("0", page->Eval("server.Stop()"));
  // The predicate never holds, so messages are pumped for the full time and a late event would
  // show in the log.
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ("startup connect0 0:hi 0:quiet 0:poke 0:bye disconnect0", Log());
  EXPECT_EQ("0", page->Eval("server.Send(0, 'x')")) << "a stopped server takes calls and does nothing";
}

TEST_F(ServersPage, WebSocketServerThatCannotBindReportsErrorThenShutdown) {
  // Holds the port from before the page makes its server until both events are logged.
  SOCKET holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(holder, 1));
  page->Eval(kWebSocketHandlers);
  page->Eval("var server = handlers(new ZELWebSocketServer(port));");
  EXPECT_TRUE(WaitLog("error shutdown")) << Log();
  closesocket(holder);
}

}  // namespace
