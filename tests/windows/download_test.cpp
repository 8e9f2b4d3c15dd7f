// Downloads of page script against real HTTP servers (python3's http.server and the download peer
// beside this file): the page names the target and hears begin, progress, end and cancellation;
// the rules for targets (replace or append, package entries, paths from script) and for
// connections that the server drops.
#include "browser/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debian_python.h"
#include "fixture.h"
#include "html/parser.h"
#include "test_tree.h"

using namespace wintest;

namespace {

// A python3 server started for the test; the port is read from its first line of output.
class Peer {
 public:
  static bool Available() { return test_python::Available(); }
  bool Start(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], 1);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 2);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      const int ready = poll(&p, 1, 30000);  // python3 starts slowly on a loaded machine
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buffer[128];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    // Our peer prints the port alone, http.server "Serving HTTP on ... port N ...".
    const size_t at = line.find("port ");
    port_ = std::atoi(line.c_str() + (at == std::string::npos ? 0 : at + 5));
    return port_ > 0;
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string Folder() {
  static std::string folder = [] {
    char name[] = "/tmp/zelcc-download-XXXXXX";
    return std::string(mkdtemp(name) ? name : "/tmp");
  }();
  return folder;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string Pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 256);
  return out;
}

size_t Count(const std::string& prefix) {
  size_t n = 0;
  for (const std::string& r : Records()) n += r.rfind(prefix, 0) == 0;
  return n;
}

std::string Find(const std::string& prefix) {
  for (const std::string& r : Records())
    if (r.rfind(prefix, 0) == 0) return r;
  return {};
}

// The page answers "ZELOnBeginDownloadFile" with its variable `answer`.
const char kPage[] =
    "<html><head><script>"
    "var answer;"
    "function last(args) { return args[args.length - 1]; }"
    "function ZELOnBeginDownloadFile() { var a = last(arguments);"
    "  external.record('begin|' + a[1] + '|' + a[2] + '|' + a[3] + '|' + a[4] + '|' + (a[0] ? 'handle' : 'none'));"
    "  return answer; }"
    "function ZELOnDownloadingFile() { var a = last(arguments); external.record('progress|' + a[1]); }"
    "function ZELOnEndDownloadFile() { var a = last(arguments); external.record('end|' + (a[0] ? 'handle' : 'none')); }"
    "function ZELOnCancelDownloadFile() { var a = last(arguments); external.record('cancel|' + a[1]); }"
    "</script></head><body></body></html>";

class Downloads : public ::testing::Test {
 protected:
  // The targets' folder goes with the suite.
  static void TearDownTestSuite() {
    if (Folder() != "/tmp") std::filesystem::remove_all(Folder());
  }
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
    Entry("dl\\page.htm", kPage);
    ZELIBCCreate("dl", "dl", Url("dl\\page.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window_, {}, {});
    ASSERT_TRUE(WaitReady(window_));
    container_ = ContainerOf(window_);
  }
  void TearDown() override { DestroyWindow(window_); }

  // Runs a download whose target the page gives by `answer` and waits for its last event.
  void Download(const std::string& url, const std::string& answer, BOOL async = FALSE, BOOL append = FALSE) {
    Eval(container_, "answer = " + answer + "; 0");
    ASSERT_TRUE(ZELStartDownload(async, container_, html::FromUtf8(url).c_str(), append));
    ASSERT_TRUE(PumpUntil([] { return Count("end|") + Count("cancel|") > 0; }, 20000));
    PumpUntil([] { return false; }, 100);
  }

  // A script text literal of a path.
  static std::string Quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "'";
  }

  HWND window_ = nullptr;
  ZELContainerPtr container_;
};

TEST_F(Downloads, AFileOfAPlainServerArrivesWithBeginProgressAndEnd) {
  if (!Peer::Available()) GTEST_SKIP() << "python3 is not installed";
  const std::string served = Folder() + "/served";
  mkdir(served.c_str(), 0700);
  const std::string body = Pattern(300000);
  WriteAll(served + "/data.bin", body);
  Peer server;
  ASSERT_TRUE(server.Start(
      {test_python::kPython, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", served}));
  const std::string target = Folder() + "/plain.bin";
  for (BOOL async : {FALSE, TRUE}) {
    SCOPED_TRACE(async);
    ClearRecords();
    Download(server.Url("/data.bin"), Quoted(target), async);
    // URL, folder, file name, size, and the download's handle.
    EXPECT_EQ("begin|" + server.Url("/data.bin") + "|" + server.Url("/") + "|data.bin|300000|handle", Find("begin|"));
    EXPECT_EQ(1u, Count("end|handle"));
    EXPECT_EQ(0u, Count("cancel|"));
    EXPECT_TRUE(body == ReadAll(target)) << ReadAll(target).size();
  }
}

TEST_F(Downloads, TheDownloadPeersAnswersAndThePagesTargets) {
  if (!Peer::Available()) GTEST_SKIP() << "python3 is not installed";
  Peer peer;
  ASSERT_TRUE(peer.Start({test_python::kPython, test_tree::Source("tests/windows/download_peer.py")}));
  const std::string target = Folder() + "/target.bin";
  const std::string entry = std::string(kRoot) + "\\dl\\entry.bin";
  Entry("dl\\entry.bin", "inside");
  struct Case {
    const char* name;
    std::string path;
    std::string answer;
    std::string before;  // the target's content before the download ("" for none)
    BOOL append;
    std::string last;   // the last event
    std::string after;  // the target's content after ("-" not checked)
  } cases[] = {
      // The file name of Content-Disposition, quotes and escapes taken off; the server as the place.
      {"disposition", "/disposition?v=attachment;%20filename=%22a%2520b.txt%22", Quoted(target), "", FALSE,
       "end|handle", "attachment body"},
      // A longer file is replaced, not overwritten at its start.
      {"truncated", "/chunked?n=5000", Quoted(target), std::string(20000, 'x'), FALSE, "end|handle", Pattern(5000)},
      {"appended", "/chunked?n=3000", Quoted(target), "head", TRUE, "end|handle", "head" + Pattern(3000)},
      {"no text", "/chunked?n=10", "undefined", "", FALSE, "cancel|1", "-"},
      {"no folder", "/chunked?n=10", Quoted(Folder() + "/missing/x.bin"), "", FALSE, "cancel|601", "-"},
      {"package entry", "/chunked?n=10", Quoted(entry), "", FALSE, "cancel|604", "-"},
      // The server closes the connection halfway: a cancellation with the bind's failure, no end.
      {"dropped", "/drop?n=200000", Quoted(target), "", FALSE, "cancel|", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRecords();
    unlink(target.c_str());
    if (!c.before.empty()) WriteAll(target, c.before);
    Download(peer.Url(c.path), c.answer, FALSE, c.append);
    EXPECT_EQ(1u, Count(c.last)) << ::testing::PrintToString(Records());
    EXPECT_EQ(1u, Count("end|") + Count("cancel|"));
    if (c.after != "-") {
      EXPECT_TRUE(c.after == ReadAll(target)) << ReadAll(target).size();
    }
  }
  ClearRecords();
  Download(peer.Url("/disposition?v=attachment;%20filename=%22a%2520b.txt%22"), Quoted(target));
  EXPECT_EQ("begin|" + peer.Url("/disposition?v=attachment;%20filename=%22a%2520b.txt%22") +
                "|http://127.0.0.1|a b.txt|15|handle",
            Find("begin|"));
  ClearRecords();
  Download(peer.Url("/drop?n=200000"), Quoted(target));
  const std::string cancel = Find("cancel|");
  ASSERT_FALSE(cancel.empty());
  const unsigned long code = std::strtoul(cancel.c_str() + 7, nullptr, 10);
  EXPECT_TRUE(code & 0x80000000ul) << cancel;  // a failure result, not one of the page's codes
}

// The page cancels through the download's handle at the first progress: the transfer stops and the
// page hears the cancellation with code 307, not the end.
TEST_F(Downloads, ThePageCancelsThroughTheDownloadsHandle) {
  if (!Peer::Available()) GTEST_SKIP() << "python3 is not installed";
  Peer peer;
  ASSERT_TRUE(peer.Start({test_python::kPython, test_tree::Source("tests/windows/download_peer.py")}));
  const std::string target = Folder() + "/cancelled.bin";
  Eval(container_,
       "ZELOnDownloadingFile = function() { var a = last(arguments);"
       "  if (!window.held) { window.held = a[0]; external.record('cancel call|' + a[0].Cancel()[0]); } }; 0");
  for (BOOL async : {FALSE, TRUE}) {
    SCOPED_TRACE(async);
    ClearRecords();
    Eval(container_, "window.held = null; 0");
    Download(peer.Url("/slow?n=100000"), Quoted(target), async);
    EXPECT_EQ(1u, Count("cancel call|0")) << ::testing::PrintToString(Records());
    EXPECT_EQ(1u, Count("cancel|307"));
    EXPECT_EQ(0u, Count("end|"));
  }
}

TEST_F(Downloads, ProgressIsToldAtMostEveryQuarterSecond) {
  IBindStatusCallback* callback = ZELCreateBindStatusCallback(container_, FALSE, FALSE);
  {
    ManualClock clock(10000ull * 1000000);
    ScopedClockSource use(&clock);
    for (ULONG step : {1u, 2u, 3u}) {  // 0, 100 and 200 ms: one event
      callback->OnProgress(step, 10, BINDSTATUS_DOWNLOADINGDATA, u"x");
      clock.Advance(100ull * 1000000);
    }
    clock.Advance(100ull * 1000000);  // 400 ms after the first
    callback->OnProgress(4, 10, BINDSTATUS_DOWNLOADINGDATA, u"x");
  }
  ASSERT_TRUE(PumpUntil([] { return Count("progress|") == 2; }));
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(2u, Count("progress|"));
  EXPECT_EQ(1u, Count("progress|1"));
  EXPECT_EQ(1u, Count("progress|4"));
  // Without a URL at the start the download cannot be told to the page: nothing to abort here.
  EXPECT_EQ(S_OK, callback->OnProgress(0, 10, BINDSTATUS_BEGINDOWNLOADDATA, nullptr));
  callback->Release();
}

}  // namespace
