// Image behaviors fetching their web pictures from Python's http.server on 127.0.0.1: one worker
// per container fetches them one after the other, "zel:" never reaches the server, each result is
// announced to the container window by the behavior's id, and a picture once fetched is not
// queued again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/messages.h"
#include "behaviorpage.h"
#include "behaviors/windows.h"
#include "debian_python.h"
#include "free_port.h"

using behaviortest::BehaviorPage;

namespace {

bool HavePython() {
  return test_python::Available();
}

std::string ReadSystemFile(const char* path) {
  BYTE* data = nullptr;
  LONG length = 0;
  std::string text;
  if (ReadFileToBuffer(path, &data, &length) && data) text.assign(reinterpret_cast<char*>(data), length);
  HeapFreeExt(data);
  return text;
}

// python3 -m http.server on a free loopback port, serving a fresh folder; its request log kept.
class HttpServer {
 public:
  bool Start() {
    char folder[] = "/tmp/zelcc-bhv-http-XXXXXX";
    if (!mkdtemp(folder)) return false;
    root_ = folder;
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      port_ = test_ports::FreePort();
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string log = root_ + "/requests.log";
        freopen(log.c_str(), "w", stderr);
        freopen("/dev/null", "w", stdout);
        const std::string port = std::to_string(port_);
        execl(test_python::kPython, test_python::kPython, "-m", "http.server", port.c_str(), "--bind", "127.0.0.1",
              "--directory", root_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      // Up once it answers; a port taken meanwhile ends the server, and another one is tried.
      for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        if (std::system((std::string(test_python::kPython) +
                         " -c \"import socket; socket.create_connection(('127.0.0.1', " + std::to_string(port_) +
                         "), 1)\" 2>/dev/null")
                            .c_str()) == 0) {
          pid_ = pid;
          break;
        }
        usleep(100 * 1000);
      }
    }
    return pid_ > 0;
  }
  ~HttpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(root_ + "/" + name, std::ios::binary) << content;
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The request lines the server logged ("GET /a.png HTTP/1.1"), in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::ifstream in(root_ + "/requests.log");
    for (std::string line; std::getline(in, line);) {
      const size_t open = line.find('"');
      const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
      if (close != std::string::npos) lines.push_back(line.substr(open + 1, close - open - 1));
    }
    return lines;
  }

 private:
  std::string root_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Waits, without handling other messages, for the next CMSG_REDRAWBEHAVIOR of this thread, then
// hands it to its window; whether it came to the window for the behavior.
bool TakeRedraw(HWND window, DWORD id) {
  for (int i = 0; i < 1000; ++i) {
    MSG message;
    if (PeekMessageA(&message, nullptr, CMSG_REDRAWBEHAVIOR, CMSG_REDRAWBEHAVIOR, PM_REMOVE)) {
      DispatchMessageA(&message);
      return message.hwnd == window && static_cast<DWORD>(message.lParam) == id;
    }
    Sleep(10);
  }
  return false;
}

TEST_F(BehaviorPage, WebImagesAreFetchedOneAfterTheOtherByOneWorker) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  HttpServer server;
  ASSERT_TRUE(server.Start()) << "python3 -m http.server did not start";
  server.Write("a.png", "first picture");
  server.Write("b.png", "second picture");
  Open("download.htm",
       "<div id=\"a\" style=\"behavior:url(#default#ZELImage);width:20px;height:20px\"></div>"
       "<div id=\"b\" style=\"behavior:url(#default#ZELImage);width:20px;height:20px\"></div>");
  ZELBehavior* a = Behavior("a");
  ZELBehavior* b = Behavior("b");
  ASSERT_TRUE(a && b);
  const std::string first = "zel:" + server.Url("/a.png");
  const std::string second = "ZEL:" + server.Url("/b.png");

  // Nothing cached yet: both are queued, once each however often the painter asks.
  EXPECT_EQ(nullptr, ZELBehaviorImageFile(a, first.c_str()));
  EXPECT_EQ(nullptr, ZELBehaviorImageFile(b, second.c_str()));
  EXPECT_EQ(nullptr, ZELBehaviorImageFile(a, first.c_str()));

  // Each result is announced to the container window by the behavior's id, in queue order.
  EXPECT_TRUE(TakeRedraw(container_->window, a->id));
  EXPECT_TRUE(TakeRedraw(container_->window, b->id));
  ASSERT_TRUE(wintest::PumpUntil([&] { return ZELBehaviorDownloadsPending(container_) == 0; }));
  EXPECT_EQ(1, ZELBehaviorDownloadThreadsStarted(container_));

  const char* fileA = ZELBehaviorImageFile(a, first.c_str());
  const char* fileB = ZELBehaviorImageFile(b, second.c_str());
  ASSERT_NE(nullptr, fileA);
  ASSERT_NE(nullptr, fileB);
  // The cache file's name is in the system's path form, read through the platform.
  EXPECT_EQ("first picture", ReadSystemFile(fileA)) << fileA;
  EXPECT_EQ("second picture", ReadSystemFile(fileB)) << fileB;
  EXPECT_EQ(1, a->refreshPending);

  // The server saw the two paths, in order, without the "zel:" prefix, and nothing more.
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(0u, requests[0].find("GET /a.png "));
  EXPECT_EQ(0u, requests[1].find("GET /b.png "));
  // The next paint finds the file: no new download.
  EXPECT_STREQ(fileA, ZELBehaviorImageFile(a, first.c_str()));
  EXPECT_EQ(0, ZELBehaviorDownloadsPending(container_));
  EXPECT_EQ(1, ZELBehaviorDownloadThreadsStarted(container_));
}

TEST_F(BehaviorPage, TheWorkerEndsWithItsContainer) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  HttpServer server;
  ASSERT_TRUE(server.Start()) << "python3 -m http.server did not start";
  server.Write("c.png", std::string(1 << 20, 'c'));
  Open("gone.htm", "<div id=\"c\" style=\"behavior:url(#default#ZELImage);width:20px;height:20px\"></div>");
  ZELBehavior* c = Behavior("c");
  ASSERT_NE(nullptr, c);
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(ZELBehaviorQueueImageDownload(container_, server.Url("/c.png").c_str(), c, nullptr));
  EXPECT_GT(ZELBehaviorDownloadsPending(container_), 0);
  // The window and the last share of the container go at once: the queue is closed, the download
  // in flight aborted and the worker joined (a sanitizer build reports a thread left behind).
  DestroyWindow(window_);
  window_ = nullptr;
  container_ = ZELContainerPtr();
  wintest::PumpUntil([] { return false; }, 200);
}

}  // namespace
