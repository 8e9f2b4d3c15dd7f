#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/pipes.h>
#include <platform/threads.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

std::string UniqueName(const char* what) {
  return std::string("\\\\.\\pipe\\zelcc-test-") + what + "-" + std::to_string(getpid());
}

HANDLE Serve(const std::string& name) {
  return CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                          32768, 32768, 0, nullptr);
}

HANDLE Open(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(Pipes, MessagesGoBothWaysAndEndsReportTheOtherSideGone) {
  const std::string name = UniqueName("duplex");
  HANDLE server = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  const std::string path = platform::PipeSocketPath(name.c_str());
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  std::thread client([&] {
    HANDLE end = Open(name);
    ASSERT_NE(INVALID_HANDLE_VALUE, end);
    DWORD mode = PIPE_READMODE_MESSAGE;
    EXPECT_TRUE(SetNamedPipeHandleState(end, &mode, nullptr, nullptr));
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(end, "first", 5, &n, nullptr));
    EXPECT_TRUE(WriteFile(end, "second", 6, &n, nullptr));
    char buffer[8] = {};
    // A reply of 10 bytes read 4 at a time: the rest stays for the next reads.
    EXPECT_FALSE(ReadFile(end, buffer, 4, &n, nullptr));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(4u, n);
    EXPECT_FALSE(ReadFile(end, buffer + 4, 4, &n, nullptr));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    char tail[4] = {};
    EXPECT_TRUE(ReadFile(end, tail, sizeof tail, &n, nullptr));
    EXPECT_EQ("0123456789", std::string(buffer, 8) + std::string(tail, n));
    EXPECT_FALSE(ReadFile(end, tail, sizeof tail, &n, nullptr));
    EXPECT_EQ(ERROR_BROKEN_PIPE, GetLastError());
    CloseHandle(end);
  });
  ASSERT_TRUE(ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
  char buffer[64] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(server, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ("first", std::string(buffer, n));  // one message per read
  ASSERT_TRUE(ReadFile(server, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ("second", std::string(buffer, n));
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(ERROR_PIPE_CONNECTED, GetLastError());
  ASSERT_TRUE(WriteFile(server, "0123456789", 10, &n, nullptr));
  EXPECT_TRUE(FlushFileBuffers(server));  // returns once the client has read it all
  EXPECT_TRUE(DisconnectNamedPipe(server));
  client.join();
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(server, "x", 1, &written, nullptr));
  EXPECT_EQ(ERROR_PIPE_NOT_CONNECTED, GetLastError());
  CloseHandle(server);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(name));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST(Pipes, NamesAreCaseInsensitiveAndLongNamesFitASocketPath) {
  const std::string name = UniqueName("Case");
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(platform::PipeSocketPath(name.c_str()), platform::PipeSocketPath(upper.c_str()));
  const std::string longName = UniqueName(std::string(300, 'x').c_str());
  HANDLE server = Serve(longName);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  HANDLE client = Open(longName);
  EXPECT_NE(INVALID_HANDLE_VALUE, client);
  CloseHandle(client);
  CloseHandle(server);
}

TEST(Pipes, ASecondServerIsRefusedAndAStaleSocketFileIsReplaced) {
  const std::string name = UniqueName("second");
  HANDLE first = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, first);
  EXPECT_EQ(INVALID_HANDLE_VALUE, Serve(name));
  EXPECT_EQ(ERROR_PIPE_BUSY, GetLastError());
  CloseHandle(first);

  // A server that ended without closing leaves its socket file; nobody answers on it.
  const std::string path = platform::PipeSocketPath(name.c_str());
  const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(0, bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address));
  close(stale);
  ASSERT_TRUE(Exists(path));
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(name));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  HANDLE again = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, again);
  HANDLE client = Open(name);
  EXPECT_NE(INVALID_HANDLE_VALUE, client);
  CloseHandle(client);
  CloseHandle(again);
}

TEST(Pipes, ABusyServerTurnsClientsAwayAndWaitingTellsWhetherItLives) {
  const std::string name = UniqueName("busy");
  HANDLE server = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  HANDLE served = Open(name);  // waits in the queue: the server never accepts here
  ASSERT_NE(INVALID_HANDLE_VALUE, served);
  HANDLE turnedAway = Open(name);
  EXPECT_EQ(INVALID_HANDLE_VALUE, turnedAway);
  EXPECT_EQ(ERROR_PIPE_BUSY, GetLastError());
  EXPECT_TRUE(WaitNamedPipeA(name.c_str(), 20));
  CloseHandle(served);
  CloseHandle(server);
  EXPECT_FALSE(WaitNamedPipeA(name.c_str(), 20));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST(Pipes, ClosingTheServerReleasesAThreadWaitingForAClient) {
  const std::string name = UniqueName("close");
  HANDLE server = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  std::thread waiter([server] {
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  });
  Sleep(50);
  CloseHandle(server);
  waiter.join();
}

TEST(Pipes, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const std::string name = UniqueName("uid");
  HANDLE server = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  const std::string path = platform::PipeSocketPath(name.c_str());
  const pid_t child = fork();
  if (child == 0) {
    // Another effective user (what the peer check sees) that may still reach the root-only folder.
    if (seteuid(65534) != 0) _exit(3);
    setfsuid(0);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    send(fd, "intruder", 8, MSG_NOSIGNAL);
    char byte;
    _exit(recv(fd, &byte, 1, 0) <= 0 ? 0 : 5);  // the server closes it unread
  }
  std::thread connecter([&] {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    HANDLE client = Open(name);  // then a peer of our own user is served
    DWORD n;
    EXPECT_TRUE(WriteFile(client, "friend", 6, &n, nullptr));
    CloseHandle(client);
  });
  ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
  char buffer[16] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(server, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ("friend", std::string(buffer, n));
  connecter.join();
  CloseHandle(server);
}
