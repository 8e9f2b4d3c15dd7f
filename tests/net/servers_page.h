// The fixture of the server objects' page tests: a real page whose container record carries the
// socket table and whose window hands the socket notifications on as a host window does; curl and
// raw-socket clients that run while the page's thread handles its messages.
#pragma once

#include <gtest/gtest.h>
#include <platform/clock.h>

#include <future>
#include <string>
#include <thread>

#include "base/appstate.h"
#include "base/messages.h"
#include "browser/basecontainer.h"
#include "browser/pagehost.h"
#include "browser/scriptclasses.h"
#include "net/httpserver.h"
#include "net/wsobject.h"
#include "certificates.h"
#include "ws_peer.h"

namespace servertest {

using namespace bridgetest;

inline WNDPROC g_previousProc = nullptr;

// The test container's window hands the socket notifications on, as a host window does.
inline LRESULT CALLBACK SocketNotifyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != 0 && message == CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE) {
    ZELHTTPServerSocketMessage(window, wParam, lParam);
    return 0;
  }
  return CallWindowProcA(g_previousProc, window, message, wParam, lParam);
}

class ServersPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELWebSocketServerRegisterScriptClass();
    ZELHTTPServerRegisterScriptClass();
    page = TestContainer::Create("servers", "<p></p>");
    ASSERT_TRUE(ZELRegisterScriptClasses(page));
    base_.InitNew();
    base_->window = page->Window();
    ZELPublishContainer(page->Window(), base_, FALSE);
    g_previousProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(page->Window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SocketNotifyProc)));
    port = zelhttp_test::FreePort();
    page->Eval("var log = []; var port = " + std::to_string(port) + ";");
  }
  void TearDown() override {
    ZELHTTPServerSetLimits(ZELHTTPServerLimits{});
    if (!page) return;
    page->Eval("if (typeof server != 'undefined' && server.Stop) server.Stop();"
               "if (typeof http != 'undefined' && http.StopListener) http.StopListener();");
    PumpUntil([] { return false; }, 100);
    SetWindowLongPtrA(page->Window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_previousProc));
    ZELUnpublishContainer(page->Window());
    base_.Release();
    page->Close();
  }
  std::string Log() { return page->Eval("log.join(' ')"); }
  bool WaitLog(const std::string& text, int limitMs = 10000) {
    return PumpUntil([&] { return Log() == text; }, limitMs);
  }
  // Runs the peer to its end while this thread (the page's) handles the page's messages.
  bool Finish(PeerProcess& peer, int limitMs = 20000) { return peer.WaitExit(limitMs, [] { PumpPending(); }); }
  bool Curl(PeerProcess& peer, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "20"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return peer.Start(argv);
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // A raw exchange on a thread of its own: sends the parts with a pause between them and reads
  // until the server closes.
  std::future<std::string> Raw(std::vector<std::string> parts, int pauseMs = 0) {
    const int target = port;
    return std::async(std::launch::async, [target, parts, pauseMs] {
      const SOCKET s = ConnectLoopback(target, 20);
      if (s == INVALID_SOCKET) return std::string("no connection");
      std::string answer;
      char buffer[4096];
      ssize_t n;
      if (parts.empty()) {  // a client that connects and leaves
        closesocket(s);
        return answer;
      }
      // Sending stops once the server has answered, so its answer is read before it resets.
      for (const std::string& part : parts) {
        if ((n = recv(s, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
          answer.append(buffer, static_cast<size_t>(n));
          break;
        }
        send(s, part.data(), part.size(), MSG_NOSIGNAL);
        if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      }
      while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
      closesocket(s);
      return answer;
    });
  }
  std::string Await(std::future<std::string>& answer, int limitMs = 20000) {
    PumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limitMs);
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? answer.get() : "<no answer>";
  }

  std::shared_ptr<TestContainer> page;
  ZELContainerPtr base_;
  int port = 0;
};

}  // namespace servertest
