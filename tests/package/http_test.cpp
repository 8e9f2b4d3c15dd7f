// CreateFileExt on a web URL, served by a real HTTP server on loopback.
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/zelccguid.h"
#include "debian_python.h"
#include "package/preparse.h"
#include "package/vfshandle.h"
#include "testutil.h"

namespace {

// Serves the test's own folder over HTTP from a forked Python process, so that files put there
// with Write have a web address. SetUp returns once a connection succeeds; the tests install the
// file system hooks themselves, and TearDown removes them.
class HttpTest : public PackageFolder {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    if (!test_python::Available()) GTEST_SKIP() << "python3 is not installed";
    Write(Host("page.html"), "<p>served</p>");
    // The process id spreads ports over 20000 to 39999, so test processes running side by side
    // rarely meet: id 45123 gives 25123.
    port_ = 20000 + getpid() % 20000;
    server_ = fork();
    if (server_ == 0) {
      const std::string port = std::to_string(port_);
      execl(test_python::kPython, test_python::kPython, "-m", "http.server", port.c_str(), "--bind", "127.0.0.1",
            "--directory", host_.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the child without running the parent's exit
      // handlers or flushing its copied output buffers.
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      // Each probe starts Python once and exits with 0 when the port accepts a connection. Up to
      // 100 tries with 100 ms between them allow for a slow start.
      const std::string probe = std::string(test_python::kPython) +
                                " -c \"import socket;socket.create_connection(('127.0.0.1'," + std::to_string(port_) +
                                "),1)\" 2>/dev/null";
      if (std::system(probe.c_str()) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the HTTP server did not start";
  }
  void TearDown() override {
    // After a skip or a failed fork server_ is -1, and kill with -1 would signal every process the
    // user may reach.
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    SetFileSystemHooks(nullptr);
    PackageFolder::TearDown();
  }
  int port_ = 0;
  pid_t server_ = -1;
};

// The names of the temporary folder's files that downloads leave.
std::vector<std::string> DownloadedCopies(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, the same as one without copies.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (strncmp(entry->d_name, "ZELCC", 5) == 0) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

TEST_F(HttpTest, WebUrlIsDownloadedAndMarkedRemote) {
  ZELVFSInstallHooks();
  // A temporary folder of its own, so the copies counted below can only come from this test.
  const std::string temporary = host_ + "/temporary";
  ASSERT_EQ(0, mkdir(temporary.c_str(), 0700));
  const char* saved = getenv("TMPDIR");
  // Copied because setenv can invalidate the text getenv returned; afterwards saved only tells
  // whether the variable was set.
  const std::string before = saved ? saved : "";
  setenv("TMPDIR", temporary.c_str(), 1);
  const std::string url = "zel:http://127.0.0.1:" + std::to_string(port_) + "/page.html";
  HANDLE file = CreateFileExt(url.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_FALSE(ZELIsVFSHandle(file));
  EXPECT_TRUE(ZELIsRemoteHandle(file));
  char buffer[64] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFileExt(file, buffer, sizeof buffer, &got));
  EXPECT_EQ("<p>served</p>", std::string(buffer, got));
  EXPECT_EQ(1u, DownloadedCopies(temporary).size()) << "the page is read from a downloaded copy";
  // CloseHandleExt gets the address of file, so the value is kept to ask about it afterwards.
  HANDLE copy = file;
  CloseHandleExt(&file);
  EXPECT_FALSE(ZELIsRemoteHandle(copy));
  EXPECT_TRUE(DownloadedCopies(temporary).empty()) << "closing the handle removes the copy";

  const std::string missing = "http://127.0.0.1:" + std::to_string(port_) + "/missing.html";
  // The server's 404 shows up as an invalid handle with ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileExt(missing.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_TRUE(DownloadedCopies(temporary).empty()) << "a failed download leaves nothing";
  if (saved) {
    setenv("TMPDIR", before.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST_F(HttpTest, UrlsExistWhenTheirServerHasThem) {
  ZELVFSInstallHooks();
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  EXPECT_TRUE(ZELURLExists((base + "/page.html").c_str()));
  EXPECT_TRUE(FileExistsExt(("zel:" + base + "/page.html").c_str())) << "through the hook";
  EXPECT_FALSE(ZELURLExists((base + "/missing.html").c_str()));
  EXPECT_FALSE(ZELURLExists("http://127.0.0.1:1/closed.html")) << "nothing listens";
}

// Content from the web is served as it came: no loader style sheet, no font macros resolved.
TEST_F(HttpTest, WebContentIsNotTreatedAsLocal) {
  ZELVFSInstallHooks();
  const std::string guid = kZELCCGuid;
  const std::string page =
      "<html><head></head>%zelsystemfontname%\r\n<!--<" + guid + ":RTINFO>10</" + guid + ":RTINFO>-->\r\n";
  Write(Host("remote.html"), page);
  static int asked;
  // The counter is static because the callback captures nothing, so it is set to 0 for a repeated
  // run.
  asked = 0;
  static const ZELPreParseHost host = {[](void*, std::string* path) {
    ++asked;
    *path = "unused.css";
    return true;
  }};
  ZELSetPreParseHost(&host);
  char* text = nullptr;
  DWORD length = 0;
  ASSERT_TRUE(ZELCCPreParseData(&text, &length, nullptr,
                                ("zel:http://127.0.0.1:" + std::to_string(port_) + "/remote.html").c_str()));
  // Byte for byte the page as served, with the font macro and the RTINFO comment intact; asked at
  // 0 shows that no style sheet was requested.
  EXPECT_EQ(page, std::string(text, length));
  EXPECT_EQ(0, asked);
  HeapFreeExt(text);
  ZELSetPreParseHost(nullptr);
}

// A server that refuses HEAD answers the first byte of a ranged GET instead.
TEST(HttpPeer, ServersThatRefuseHeadAreAskedForOneByte) {
  if (!test_python::Available()) GTEST_SKIP() << "python3 is not installed";
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/zelcc-nohead-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string portFile = folder + "/port";
  // HEAD gets 405, and GET gets 206 only for /there with Range bytes=0-0. Binding to port 0 lets
  // the system choose a free port, which the script writes to the file named by its argument.
  const std::string script =
      "import http.server,sys\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "  def log_message(self,*a): pass\n"
      "  def do_HEAD(self):\n"
      "    self.send_response(405); self.end_headers()\n"
      "  def do_GET(self):\n"
      "    if self.path != '/there' or self.headers.get('Range') != 'bytes=0-0':\n"
      "      self.send_response(404); self.end_headers(); return\n"
      "    self.send_response(206); self.send_header('Content-Length','1'); self.end_headers(); "
      "self.wfile.write(b'x')\n"
      "s=http.server.HTTPServer(('127.0.0.1',0),H)\n"
      "open(sys.argv[1],'w').write(str(s.server_address[1]))\n"
      "s.serve_forever()\n";
  const pid_t server = fork();
  if (server == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server goes with the test, whatever path it leaves by
    execl(test_python::kPython, test_python::kPython, "-c", script.c_str(), portFile.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // A destructor does the cleanup so that it also runs when the ASSERT below leaves the test
  // early.
  struct Stop {
    pid_t pid;
    std::string folder;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      std::system(("rm -rf '" + folder + "'").c_str());
    }
  } stop{server, folder};
  std::string port;
  for (int i = 0; i < 600 && port.empty(); ++i) {  // up to 30 s: python3 starts slowly on a loaded machine
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port = PackageFolder::Read(portFile);
  }
  ASSERT_FALSE(port.empty()) << "the server did not start";
  EXPECT_TRUE(ZELURLExists(("http://127.0.0.1:" + port + "/there").c_str()));
  // HEAD is refused here as well, so the 404 on the ranged GET has to decide that the page does
  // not exist.
  EXPECT_FALSE(ZELURLExists(("http://127.0.0.1:" + port + "/gone").c_str()));
}

}  // namespace
