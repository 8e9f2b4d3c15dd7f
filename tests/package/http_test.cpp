// CreateFileExt on a web URL, served by a real HTTP server on loopback.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "base/fileext.h"
#include "package/vfshandle.h"
#include "testutil.h"

namespace {

class HttpTest : public PackageFolder {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    Write(Host("page.html"), "<p>served</p>");
    port_ = 20000 + getpid() % 20000;
    server_ = fork();
    if (server_ == 0) {
      const std::string port = std::to_string(port_);
      execlp("python3", "python3", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1", "--directory",
             host_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      const std::string probe = "python3 -c \"import socket;socket.create_connection(('127.0.0.1'," +
                                std::to_string(port_) + "),1)\" 2>/dev/null";
      if (std::system(probe.c_str()) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the HTTP server did not start";
  }
  void TearDown() override {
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

TEST_F(HttpTest, WebUrlIsDownloadedAndMarkedRemote) {
  ZELVFSInstallHooks();
  const std::string url = "zel:http://127.0.0.1:" + std::to_string(port_) + "/page.html";
  HANDLE file = CreateFileExt(url.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_FALSE(ZELIsVFSHandle(file));
  EXPECT_TRUE(ZELIsRemoteHandle(file));
  char buffer[64] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFileExt(file, buffer, sizeof buffer, &got));
  EXPECT_EQ("<p>served</p>", std::string(buffer, got));
  HANDLE copy = file;
  CloseHandleExt(&file);
  EXPECT_FALSE(ZELIsRemoteHandle(copy));

  const std::string missing = "http://127.0.0.1:" + std::to_string(port_) + "/missing.html";
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileExt(missing.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

}  // namespace
