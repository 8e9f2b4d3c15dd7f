#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/pipes.h>
#include <platform/threads.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "voluntary_switches.h"

namespace {

std::string UniquePipeName(const char* what) {
  return std::string("\\\\.\\pipe\\zelcc-test-") + what + "-" + std::to_string(getpid());
}

HANDLE Serve(const std::string& name) {
  return CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                          32768, 32768, 0, nullptr);
}

HANDLE Open(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A socket file as a server that ended without closing leaves it: nobody answers on it.
void LeaveStaleSocketFile(const std::string& path) {
  const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(0, bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address)) << path;
  close(stale);
}

// A server under `name` is made, and a client reaches it.
void ExpectServedAndReached(const std::string& name) {
  HANDLE server = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  HANDLE client = Open(name);
  EXPECT_NE(INVALID_HANDLE_VALUE, client);
  CloseHandle(client);
  CloseHandle(server);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(Pipes, MessagesGoBothWaysAndEndsReportTheOtherSideGone) {
  const std::string name = UniquePipeName("duplex");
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

// Flushing waits until the reader has taken the answer, asleep the whole time: it is not woken
// again and again to look.
TEST(Pipes, FlushingSleepsUntilTheReaderHasTakenEverything) {
  const std::string name = UniquePipeName("flush");
  HANDLE server = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  HANDLE client = Open(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, client);
  ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
  for (const bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "the reader reads" : "the reader goes");
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(server, "answer", 6, &n, nullptr));
    std::atomic<pid_t> flusher{0};
    std::thread reader([&] {
      while (!flusher) Sleep(1);
      // Holds off until the flusher has been woken 20 times, or for a while if it sleeps on.
      const long before = VoluntarySwitches(flusher);
      const DWORD start = GetTickCount();
      while (GetTickCount() - start < 150 && VoluntarySwitches(flusher) - before < 20) Sleep(5);
      if (!reads) {
        CloseHandle(client);
        return;
      }
      char buffer[16];
      DWORD got = 0;
      EXPECT_TRUE(ReadFile(client, buffer, sizeof buffer, &got, nullptr));
      EXPECT_EQ("answer", std::string(buffer, got));
    });
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    flusher = gettid();
    EXPECT_TRUE(FlushFileBuffers(server));
    getrusage(RUSAGE_THREAD, &after);
    reader.join();
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 10);
  }
  CloseHandle(server);
}

TEST(Pipes, NamesAreCaseInsensitiveAndLongNamesFitASocketPath) {
  const std::string name = UniquePipeName("Case");
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(platform::PipeSocketPath(name.c_str()), platform::PipeSocketPath(upper.c_str()));
  ExpectServedAndReached(UniquePipeName(std::string(300, 'x').c_str()));
}

TEST(Pipes, ASecondServerIsRefusedAndAStaleSocketFileIsReplaced) {
  const std::string name = UniquePipeName("second");
  HANDLE first = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, first);
  EXPECT_EQ(INVALID_HANDLE_VALUE, Serve(name));
  EXPECT_EQ(ERROR_PIPE_BUSY, GetLastError());
  CloseHandle(first);

  // A server that ended without closing leaves its socket file; nobody answers on it.
  const std::string path = platform::PipeSocketPath(name.c_str());
  LeaveStaleSocketFile(path);
  ASSERT_TRUE(Exists(path));
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(name));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  ExpectServedAndReached(name);
}

// What a server that keeps connections reads, one message per ConnectNamedPipe / ReadFile /
// DisconnectNamedPipe round, as the instance channel serves them.
std::string ServeOne(HANDLE server) {
  if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return "<no client>";
  char buffer[64];
  DWORD n = 0;
  const std::string text = ReadFile(server, buffer, sizeof buffer, &n, nullptr) ? std::string(buffer, n) : "<gone>";
  DisconnectNamedPipe(server);
  return text;
}

// A client that waits for a busy pipe is let in as soon as the server takes its next client, for
// as long as it asked to wait; one that finds no server, or whose server goes meanwhile, hears so.
TEST(Pipes, WaitingForABusyPipeEndsWhenTheServerTakesItsNextClient) {
  EXPECT_FALSE(WaitNamedPipeA(UniquePipeName("none").c_str(), 20));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  constexpr DWORD kLongerThanAnyTest = 600000;
  for (const bool keeping : {false, true}) {
    SCOPED_TRACE(keeping ? "keeping connections" : "a connection per message");
    const std::string name = UniquePipeName(keeping ? "busy-kept" : "busy");
    HANDLE server = Serve(name);
    ASSERT_NE(INVALID_HANDLE_VALUE, server);
    if (keeping) {
      ASSERT_TRUE(platform::PipeServeKeptConnections(server));
    }
    HANDLE queued = Open(name);  // waits in the queue: the server takes no client yet
    ASSERT_NE(INVALID_HANDLE_VALUE, queued);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(queued, "q", 1, &n, nullptr));
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(name));
    EXPECT_EQ(ERROR_PIPE_BUSY, GetLastError());
    EXPECT_FALSE(WaitNamedPipeA(name.c_str(), 20));
    EXPECT_EQ(ERROR_SEM_TIMEOUT, GetLastError());

    HANDLE released = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL waited = FALSE;
    std::thread waiter([&] {
      waited = WaitNamedPipeA(name.c_str(), kLongerThanAnyTest);
      SetEvent(released);
      if (!waited) return;
      HANDLE end = Open(name);
      DWORD written = 0;
      EXPECT_TRUE(WriteFile(end, "w", 1, &written, nullptr));
      CloseHandle(end);
    });
    // The server takes the queued client, then waits for the next: the waiter is let in at one of
    // the two, whichever it came before.
    std::string first, second;
    std::thread serving([&] {
      first = ServeOne(server);
      second = ServeOne(server);
    });
    const bool inTime = WaitForSingleObject(released, 60000) == WAIT_OBJECT_0;
    EXPECT_TRUE(inTime) << "the waiter was not let in";
    if (!inTime) CloseHandle(server);  // releases both threads
    waiter.join();
    serving.join();
    CloseHandle(released);
    CloseHandle(queued);
    EXPECT_TRUE(waited);
    EXPECT_EQ("q", first);
    EXPECT_EQ("w", second);
    if (!inTime) break;

    // A server that goes while it is waited for.
    HANDLE busy = Open(name);
    ASSERT_NE(INVALID_HANDLE_VALUE, busy);
    std::thread late([&] {
      EXPECT_FALSE(WaitNamedPipeA(name.c_str(), kLongerThanAnyTest));
      EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    });
    CloseHandle(server);
    late.join();
    CloseHandle(busy);
  }
}

TEST(Pipes, ClosingTheServerReleasesAThreadWaitingForAClient) {
  for (const bool keeping : {false, true}) {
    const std::string name = UniquePipeName(keeping ? "close-kept" : "close");
    HANDLE server = Serve(name);
    ASSERT_NE(INVALID_HANDLE_VALUE, server);
    HANDLE kept = INVALID_HANDLE_VALUE;
    if (keeping) {
      ASSERT_TRUE(platform::PipeServeKeptConnections(server));
      kept = platform::PipeOpenKeptClient(name.c_str(), 0);  // an idle kept connection beside the wait
      ASSERT_NE(INVALID_HANDLE_VALUE, kept);
    }
    std::thread waiter([server] {
      EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
      EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    });
    Sleep(50);
    CloseHandle(server);
    waiter.join();
    if (keeping) {
      EXPECT_FALSE(Exists(platform::PipeKeptSocketPath(name.c_str())));
      // The server took its kept connections along: the sender hears so on its next write.
      DWORD n = 0;
      EXPECT_FALSE(WriteFile(kept, "late", 4, &n, nullptr));
      EXPECT_EQ(ERROR_NO_DATA, GetLastError());
      CloseHandle(kept);
    }
  }
}

// A thread that serves and closes pipes while the program ends through exit() (static objects are
// destroyed meanwhile: a server thread of the program that outlived its stop) closes them
// unharmed, and the program ends with its code.
TEST(Pipes, AServerClosedWhileTheProgramEndsEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process of its own
  EXPECT_EXIT(
      {
        // A runtime folder whose name is too long to be kept inside its string (as a user's is).
        char folder[] = "/tmp/zelcc-test-runtime-folder-of-some-length-XXXXXX";
        if (!mkdtemp(folder)) std::_Exit(2);
        setenv("XDG_RUNTIME_DIR", folder, 1);
        const std::string name = UniquePipeName("exit");
        std::atomic<int> closed{0};
        std::thread([&name, &closed] {
          for (;;) {
            HANDLE server = Serve(name);
            if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
            closed.fetch_add(1);
          }
        }).detach();
        while (closed.load() < 10) std::this_thread::yield();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Pipes, KeptConnectionsCarryMessageAfterMessageBesideClientsOfOneMessage) {
  const std::string name = UniquePipeName("kept");
  HANDLE server = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  // A server that does not ask has no kept connections: its senders take one connection each.
  EXPECT_EQ(INVALID_HANDLE_VALUE, platform::PipeOpenKeptClient(name.c_str(), 0));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  ASSERT_TRUE(platform::PipeServeKeptConnections(server));
  const std::string keptPath = platform::PipeKeptSocketPath(name.c_str());
  struct stat st;
  ASSERT_EQ(0, stat(keptPath.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  HANDLE first = platform::PipeOpenKeptClient(name.c_str(), 0);
  HANDLE second = platform::PipeOpenKeptClient(name.c_str(), 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, first);
  ASSERT_NE(INVALID_HANDLE_VALUE, second);
  DWORD n = 0;
  for (const char* text : {"a1", "a2", "a3"}) ASSERT_TRUE(WriteFile(first, text, 2, &n, nullptr));
  ASSERT_TRUE(WriteFile(second, "b1", 2, &n, nullptr));
  // A client of one message, written after them, is served first; then the kept connections
  // take turns, each in its own order.
  HANDLE once = Open(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, once);
  ASSERT_TRUE(WriteFile(once, "o1", 2, &n, nullptr));
  CloseHandle(once);
  EXPECT_EQ("o1", ServeOne(server));
  std::string first3, second1;
  for (int i = 0; i < 4; ++i) {
    const std::string text = ServeOne(server);
    (text[0] == 'a' ? first3 : second1) += text;
  }
  EXPECT_EQ("a1a2a3", first3);
  EXPECT_EQ("b1", second1);

  // A sender that goes is dropped without a message; the one that stays is served again, and so
  // is a new client of one message while it is open.
  CloseHandle(first);
  ASSERT_TRUE(WriteFile(second, "b2", 2, &n, nullptr));
  EXPECT_EQ("b2", ServeOne(server));
  std::thread client([&] {
    HANDLE end = Open(name);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(end, "o2", 2, &written, nullptr));
    CloseHandle(end);
  });
  EXPECT_EQ("o2", ServeOne(server));
  client.join();
  // A message longer than the reader's buffer comes in pieces, and the next one whole after it.
  const std::string longText(100, 'L');
  ASSERT_TRUE(WriteFile(second, longText.data(), 100, &n, nullptr));
  ASSERT_TRUE(WriteFile(second, "b3", 2, &n, nullptr));
  ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
  std::string got;
  char piece[40];
  while (!ReadFile(server, piece, sizeof piece, &n, nullptr) && GetLastError() == ERROR_MORE_DATA) got.append(piece, n);
  got.append(piece, n);
  EXPECT_EQ(longText, got);
  DisconnectNamedPipe(server);
  EXPECT_EQ("b3", ServeOne(server));
  // The largest message the system writes in one go comes whole, and so does a short one after it.
  std::string largest(256 * 1024, 'M');
  largest.back() = 'Z';
  ASSERT_TRUE(WriteFile(second, largest.data(), static_cast<DWORD>(largest.size()), &n, nullptr));
  ASSERT_TRUE(WriteFile(second, "b4", 2, &n, nullptr));
  ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
  std::string whole(largest.size() + 1, '\0');
  ASSERT_TRUE(ReadFile(server, whole.data(), static_cast<DWORD>(whole.size()), &n, nullptr));
  whole.resize(n);
  EXPECT_TRUE(whole == largest);
  DisconnectNamedPipe(server);
  EXPECT_EQ("b4", ServeOne(server));

  CloseHandle(server);
  EXPECT_FALSE(Exists(keptPath));
  EXPECT_FALSE(WriteFile(second, "b5", 2, &n, nullptr));
  EXPECT_EQ(ERROR_NO_DATA, GetLastError());
  CloseHandle(second);
  EXPECT_EQ(INVALID_HANDLE_VALUE, platform::PipeOpenKeptClient(name.c_str(), 0));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST(Pipes, AKeptConnectionToAServerThatStopsReadingGivesUpAfterItsTimeOut) {
  const std::string name = UniquePipeName("kept-full");
  HANDLE server = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  ASSERT_TRUE(platform::PipeServeKeptConnections(server));
  HANDLE sender = platform::PipeOpenKeptClient(name.c_str(), 20);
  ASSERT_NE(INVALID_HANDLE_VALUE, sender);
  // Nobody reads: the queue fills, and the write that finds no room writes nothing.
  const std::string block(16384, 'x');
  DWORD n = 0;
  int written = 0;
  while (written < 10000 && WriteFile(sender, block.data(), static_cast<DWORD>(block.size()), &n, nullptr)) ++written;
  EXPECT_LT(written, 10000);
  EXPECT_EQ(ERROR_PIPE_BUSY, GetLastError());
  // Everything written before is still read, whole.
  ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
  char buffer[16384];
  EXPECT_TRUE(ReadFile(server, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(block.size(), n);
  DisconnectNamedPipe(server);
  EXPECT_TRUE(WriteFile(sender, "more", 4, &n, nullptr));
  CloseHandle(sender);
  CloseHandle(server);
}

TEST(Pipes, AKeptSocketFileLeftByAnEndedServerIsTakenOver) {
  const std::string name = UniquePipeName("kept-stale");
  const std::string keptPath = platform::PipeKeptSocketPath(name.c_str());
  LeaveStaleSocketFile(keptPath);
  ASSERT_TRUE(Exists(keptPath));
  EXPECT_EQ(INVALID_HANDLE_VALUE, platform::PipeOpenKeptClient(name.c_str(), 0));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  HANDLE server = Serve(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  ASSERT_TRUE(platform::PipeServeKeptConnections(server));
  HANDLE sender = platform::PipeOpenKeptClient(name.c_str(), 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, sender);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(sender, "k", 1, &n, nullptr));
  EXPECT_EQ("k", ServeOne(server));
  CloseHandle(sender);
  CloseHandle(server);
}

TEST(Pipes, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const std::string name = UniquePipeName("uid");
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
