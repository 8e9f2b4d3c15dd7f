// Named pipes over Unix-domain SOCK_SEQPACKET sockets in the private runtime folder.
#include <fcntl.h>
#include <linux/sockios.h>
#include <platform/clock.h>
#include <platform/kernel_object.h>
#include <platform/pipes.h>
#include <platform/textkit.h>
#include <platform/threads.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

namespace platform {

namespace {

constexpr int kSocketBuffer = 256 * 1024;  // room for the largest message the system writes in one go
// The largest message a sender can write on a connection: the system doubles the buffer size a
// socket asks for, and takes a little of it for itself.
constexpr size_t kLargestMessage = 2 * static_cast<size_t>(kSocketBuffer);
constexpr DWORD kDefaultWaitMs = 50;

const char kPipePrefix[] = "\\\\.\\pipe\\";

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

std::string PipeName(const char* name) {
  std::string text = name ? name : "";
  if (text.size() >= sizeof kPipePrefix - 1 && strncasecmp(text.c_str(), kPipePrefix, sizeof kPipePrefix - 1) == 0)
    text.erase(0, sizeof kPipePrefix - 1);
  return platform::LowerAscii(text);
}

// Serialises the look-at-and-claim of socket files between processes (the named objects' guard file).
class FolderGuard {
 public:
  FolderGuard() {
    SweepRuntimeFolderOnce();
    const std::string folder = PrivateRuntimeFolder();
    if (folder.empty()) return;
    fd_ = open((folder + "/names.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderGuard() {
    if (fd_ >= 0) close(fd_);
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  int fd_ = -1;
};

bool FillAddress(const std::string& path, sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

int NewSocket(int flags = 0) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return -1;
  const int size = kSocketBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

// 0 connected (fd out), or the errno of the failed connect. Never blocks: a full queue is EAGAIN.
int ConnectTo(const std::string& path, int* out) {
  *out = -1;
  sockaddr_un address;
  if (!FillAddress(path, &address)) return ENAMETOOLONG;
  const int fd = NewSocket(SOCK_NONBLOCK);
  if (fd < 0) return errno;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  fcntl(fd, F_SETFL, 0);  // a fresh socket's only status flag was O_NONBLOCK
  *out = fd;
  return 0;
}

// This process's user, which every peer must share.
uid_t OwnUid() {
  static const uid_t uid = getuid();
  return uid;
}

uid_t PeerUid(int fd, bool* known) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  *known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
  return credentials.uid;
}

// A connection accepted from `listener` whose peer is this process's user; -1 (errno set) when
// accept fails. A peer of another user is closed and logged, and -1 comes back with errno EAGAIN.
int AcceptOwnUser(int listener, const std::string& path) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  bool known = false;
  const uid_t uid = PeerUid(fd, &known);
  if (!known || uid != OwnUid()) {
    close(fd);
    fprintf(stderr, "zelcc platform: ConnectNamedPipe: peer of uid %d refused on \"%s\"\n", static_cast<int>(uid),
            path.c_str());
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

// One end of a connection (a client's handle, or the server's current client).
struct PipeConnection {
  int fd = -1;
  std::vector<char> rest;  // what a short read left of a message
  size_t restOffset = 0;

  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
    rest.clear();
    restOffset = 0;
  }

  BOOL Read(void* buffer, DWORD toRead, DWORD* read) {
    if (restOffset < rest.size()) return Hand(buffer, toRead, read);
    if (fd < 0) return Fail(ERROR_PIPE_NOT_CONNECTED);
    for (;;) {
      ssize_t size = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
      if (size < 0 && errno == EINTR) continue;
      if (size < 0) return Fail(errno == ENOTCONN ? ERROR_PIPE_NOT_CONNECTED : ERROR_BROKEN_PIPE);
      // Empty messages are not written here, so nothing to read means the other end has gone.
      if (size == 0) return Fail(ERROR_BROKEN_PIPE);
      if (static_cast<size_t>(size) <= toRead) {
        // The whole message fits: straight into the caller's buffer.
        ssize_t n;
        do {
          n = recv(fd, buffer, toRead, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return Fail(ERROR_BROKEN_PIPE);
        if (read) *read = static_cast<DWORD>(n);
        return TRUE;
      }
      rest.assign(static_cast<size_t>(size), 0);
      restOffset = 0;
      ssize_t n;
      do {
        n = recv(fd, rest.data(), rest.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        rest.clear();
        return Fail(ERROR_BROKEN_PIPE);
      }
      rest.resize(static_cast<size_t>(n));
      return Hand(buffer, toRead, read);
    }
  }

  BOOL Hand(void* buffer, DWORD toRead, DWORD* read) {
    const size_t left = rest.size() - restOffset;
    const size_t n = left < toRead ? left : toRead;
    if (n) memcpy(buffer, rest.data() + restOffset, n);
    restOffset += n;
    if (read) *read = static_cast<DWORD>(n);
    if (restOffset < rest.size()) return Fail(ERROR_MORE_DATA);
    rest.clear();
    restOffset = 0;
    return TRUE;
  }

  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) {
    if (fd < 0) return Fail(ERROR_PIPE_NOT_CONNECTED);
    for (;;) {
      const ssize_t n = send(fd, buffer, toWrite, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        return Fail(errno == EMSGSIZE                       ? ERROR_INVALID_PARAMETER
                    : errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_PIPE_BUSY  // a send time-out passed
                                                              : ERROR_NO_DATA);
      if (written) *written = static_cast<DWORD>(n);
      return TRUE;
    }
  }

  // The size of the next message (what a short read left of one first) and a copy of its start,
  // without taking it and without waiting; 0 when none has come yet.
  BOOL Peek(void* buffer, DWORD size, DWORD* read, DWORD* available, DWORD* leftThisMessage) {
    std::vector<char> peeked;
    const char* start = nullptr;
    DWORD waiting = 0;
    if (restOffset < rest.size()) {
      waiting = static_cast<DWORD>(rest.size() - restOffset);
      start = rest.data() + restOffset;
    } else {
      if (fd < 0) return Fail(ERROR_PIPE_NOT_CONNECTED);
      ssize_t n;
      do {
        n = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return Fail(errno == ENOTCONN ? ERROR_PIPE_NOT_CONNECTED : ERROR_BROKEN_PIPE);
      // Empty messages are not written here: nothing to read means the other end has gone.
      if (n == 0) return Fail(ERROR_BROKEN_PIPE);
      waiting = n > 0 ? static_cast<DWORD>(n) : 0;
      if (waiting && buffer && size) {
        peeked.assign(waiting, 0);
        do {
          n = recv(fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n > 0) start = peeked.data();
      }
    }
    const DWORD copied = start ? (waiting < size ? waiting : size) : 0;
    if (copied) memcpy(buffer, start, copied);
    if (read) *read = copied;
    if (available) *available = waiting;
    if (leftThisMessage) *leftThisMessage = waiting - copied;
    return TRUE;
  }

  // Whether the other end has taken every byte written, or has gone.
  bool AllTaken() const {
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued <= 0) return true;
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
  }

  // Until the other end has taken every byte written (or has gone). Each message it takes wakes
  // this end's waiters (as room to write), and so does its going: an edge-triggered watch sleeps
  // from one of those to the next, and a wake-up that comes between a look and the wait is kept.
  BOOL Flush() {
    if (fd < 0) return Fail(ERROR_PIPE_NOT_CONNECTED);
    int watch = -1;
    while (!AllTaken()) {
      if (watch < 0) {
        watch = epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLRDHUP | EPOLLET;
        if (watch >= 0 && epoll_ctl(watch, EPOLL_CTL_ADD, fd, &event) != 0) {
          close(watch);
          watch = -1;
        }
        if (watch < 0) {
          Sleep(1);  // no watch to be had (out of descriptors): look again shortly
          continue;
        }
      }
      epoll_event event;
      epoll_wait(watch, &event, 1, -1);
    }
    if (watch >= 0) close(watch);
    return TRUE;
  }
};

}  // namespace

class PipeEnd : public KernelObject {
 public:
  virtual PipeConnection* Connection() = 0;
  std::mutex lock;  // reads, writes and state of one handle
};

namespace {

class PipeClient : public PipeEnd {
 public:
  ~PipeClient() override { connection.Close(); }
  PipeConnection* Connection() override { return &connection; }
  PipeConnection connection;
};

// Removes a socket file this server made (and only that one: same inode), under the names' guard.
void RemoveSocketFile(const std::string& path, ino_t inode) {
  RuntimeFileGone(path);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_ino == inode) unlink(path.c_str());
}

class PipeServer : public PipeEnd {
 public:
  ~PipeServer() override {
    client.Close();
    for (PipeConnection& connection : kept) connection.Close();
    if (listener >= 0) close(listener);
    if (keptListener >= 0) close(keptListener);
    if (waitListener >= 0) close(waitListener);
  }
  void OnLastHandleClosed() override {
    // Wakes a thread blocked in ConnectNamedPipe and frees the name for the next server; clients
    // waiting for the pipe then find it gone.
    closed = true;
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
    if (keptListener >= 0) shutdown(keptListener, SHUT_RDWR);
    if (waitListener >= 0) shutdown(waitListener, SHUT_RDWR);
    {
      FolderGuard guard;
      RemoveSocketFile(path, inode);
      if (keptListener >= 0) RemoveSocketFile(keptPath, keptInode);
      if (waitListener >= 0) RemoveSocketFile(waitPath, waitInode);
    }
    ReleaseWaiters();
  }
  // Lets every client waiting for the pipe (WaitNamedPipeA) go on: the server is taking its next
  // client, or has gone.
  void ReleaseWaiters() {
    if (waitListener < 0) return;
    for (;;) {
      const int fd = accept4(waitListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        close(fd);
      } else if (errno != EINTR && errno != ECONNABORTED) {
        return;
      }
    }
  }
  PipeConnection* Connection() override { return &client; }

  int listener = -1;
  std::string path;
  ino_t inode = 0;
  std::atomic<bool> closed{false};
  PipeConnection client;  // guarded by `lock`, except that Connect fills it
  // Clients waiting for the pipe connect here and are let go as the server takes its next client
  // (non-blocking: the server takes all that wait at once).
  int waitListener = -1;
  std::string waitPath;
  ino_t waitInode = 0;

  // Kept connections (PipeServeKeptConnections): their own listening socket, and the connections
  // that stay open between messages. Only the thread that connects and disconnects uses them.
  int keptListener = -1;
  std::string keptPath;
  ino_t keptInode = 0;
  std::vector<PipeConnection> kept;
  bool clientKept = false;  // the current client is one of them: disconnecting puts it back
  // The waits' scratch lists, kept for the next wait (no allocation per message).
  std::vector<pollfd> pollList;
  std::vector<size_t> gone;
  // Where a kept connection's message is taken (made at the first; only its bytes are touched).
  std::unique_ptr<char, decltype(&std::free)> received{nullptr, &std::free};
};

// ConnectNamedPipe of a server that keeps connections: waits for whichever comes first, a new
// client on the pipe, or the next message on a kept connection, and makes it the current client
// (new kept connections join the others on the way; those whose sender has gone are closed). A
// new client goes first: a sender whose message went on a connection of its own before it
// started to keep one finds its messages served in the order it wrote them. The connection just
// served goes to the end of the list, so busy senders take turns. Clients waiting for the pipe
// are let go while it waits, and once a new client is taken.
BOOL ConnectServingKept(PipeServer* server) {
  std::vector<pollfd>& fds = server->pollList;
  std::vector<size_t>& gone = server->gone;
  for (;;) {
    if (server->closed) return Fail(ERROR_INVALID_HANDLE);
    fds.clear();
    fds.push_back({server->listener, POLLIN, 0});
    fds.push_back({server->keptListener, POLLIN, 0});
    fds.push_back({server->waitListener, POLLIN, 0});
    for (const PipeConnection& connection : server->kept) fds.push_back({connection.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrorFromErrno(errno));
    }
    if (server->closed) return Fail(ERROR_INVALID_HANDLE);
    if (fds[0].revents) {
      const int fd = AcceptOwnUser(server->listener, server->path);
      if (fd >= 0) {
        {
          std::lock_guard<std::mutex> hold(server->lock);
          server->client.fd = fd;
          server->clientKept = false;
        }
        if (fds[2].revents) server->ReleaseWaiters();  // the queue has room again
        return TRUE;
      }
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
        return Fail(server->closed ? ERROR_INVALID_HANDLE : ErrorFromErrno(errno));
    }
    if (fds[2].revents) server->ReleaseWaiters();
    // Looked at below: the connections that were polled (a new one joins after them).
    constexpr size_t kListeners = 3;
    const size_t polled = fds.size() - kListeners;
    if (fds[1].revents) {
      const int fd = AcceptOwnUser(server->keptListener, server->keptPath);
      if (fd >= 0) {
        std::lock_guard<std::mutex> hold(server->lock);
        server->kept.push_back(PipeConnection{});
        server->kept.back().fd = fd;
      } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
        return Fail(server->closed ? ERROR_INVALID_HANDLE : ErrorFromErrno(errno));
      }
    }
    size_t ready = polled;
    gone.clear();
    if (polled && !server->received) {
      server->received.reset(static_cast<char*>(std::malloc(kLargestMessage + 1)));
      if (!server->received) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    for (size_t i = 0; i < polled && ready == polled; ++i) {
      if (!fds[i + kListeners].revents) continue;
      // The message is taken whole at once (one call, not a look at its size and then a read);
      // the reads hand it on from the connection.
      ssize_t size;
      do {
        size = recv(server->kept[i].fd, server->received.get(), kLargestMessage + 1, MSG_TRUNC | MSG_DONTWAIT);
      } while (size < 0 && errno == EINTR);
      if (size > 0 && static_cast<size_t>(size) <= kLargestMessage) {
        ready = i;
        server->kept[i].rest.assign(server->received.get(), server->received.get() + size);
        server->kept[i].restOffset = 0;
      } else if (size > 0) {
        // Longer than any sender's socket can write: cut short, so the sender is let go.
        fprintf(stderr, "zelcc platform: ConnectNamedPipe: a message of %zd bytes refused on \"%s\"\n", size,
                server->keptPath.c_str());
        gone.push_back(i);
      } else if (size == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        gone.push_back(i);  // empty messages are not written: nothing to read means the sender has gone
      }
    }
    std::lock_guard<std::mutex> hold(server->lock);
    if (ready < polled) {
      server->client = std::move(server->kept[ready]);
      server->clientKept = true;
      server->kept[ready].fd = -1;
    }
    for (size_t i = gone.size(); i-- > 0;) {
      server->kept[gone[i]].Close();
      server->kept.erase(server->kept.begin() + static_cast<std::ptrdiff_t>(gone[i]));
      if (gone[i] < ready) --ready;
    }
    if (server->clientKept) {
      server->kept.erase(server->kept.begin() + static_cast<std::ptrdiff_t>(ready));
      return TRUE;
    }
  }
}

std::shared_ptr<PipeEnd> PipeOf(HANDLE handle) {
  auto pipe = HandleLookupAs<PipeEnd>(handle);
  if (!pipe) SetLastError(ERROR_INVALID_HANDLE);
  return pipe;
}

}  // namespace

namespace {

// "~" never stands in an escaped name, so a kept-connection socket cannot take another pipe's file.
std::string SocketPath(const char* name, const char* suffix) {
  const std::string pipe = PipeName(name);
  std::string path = NamedObjectPath(pipe, suffix);
  if (path.size() < sizeof(sockaddr_un::sun_path)) return path;
  // Socket paths are short: a long name is known by its hash.
  ULONGLONG hash = 14695981039346656037ull;
  for (unsigned char c : pipe) hash = (hash ^ c) * 1099511628211ull;
  char text[48];
  std::snprintf(text, sizeof text, "pipe~%016llx%s", static_cast<unsigned long long>(hash), suffix);
  return PrivateRuntimeFolder() + "/" + text;
}

const char kKeptSuffix[] = "~kept.pipe";
const char kWaitSuffix[] = "~wait.pipe";

// Where clients wait for the pipe (WaitNamedPipeA).
std::string PipeWaitSocketPath(const char* name) {
  return SocketPath(name, kWaitSuffix);
}

// Listens at `path`, a socket file beside the pipe whose name the caller holds, under the names'
// guard: a file there was left by an ended process, and goes. The socket (0600), or -1 with the
// last error set.
int ListenBeside(const std::string& path, int backlog, int flags, ino_t* inode) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return -1;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || unlink(path.c_str()) != 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  const int fd = NewSocket(flags);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return -1;
  }
  const mode_t previous = umask(0177);
  const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(previous);
  if (bound != 0 || listen(fd, backlog) != 0 || stat(path.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    close(fd);
    return -1;
  }
  chmod(path.c_str(), 0600);
  *inode = st.st_ino;
  RuntimeFileMade(path);  // a server still open when the process ends takes its file along
  return fd;
}

}  // namespace

std::string PipeSocketPath(const char* name) {
  return SocketPath(name, ".pipe");
}

std::string PipeKeptSocketPath(const char* name) {
  return SocketPath(name, kKeptSuffix);
}

bool IsPipePath(const char* path) {
  return path && strncasecmp(path, kPipePrefix, sizeof kPipePrefix - 1) == 0;
}

namespace {

// Connects to the socket at `path` and checks that this process's user serves it: the socket's fd,
// or -1 with the last error set (`caller` names the refusal in the log).
int ConnectOwnUser(const std::string& path, const char* name, const char* caller) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return -1;
  }
  int fd = -1;
  const int error = ConnectTo(path, &fd);
  if (error != 0) {
    SetLastError(error == EAGAIN ? ERROR_PIPE_BUSY : error == ENAMETOOLONG ? ERROR_BAD_PATHNAME : ERROR_FILE_NOT_FOUND);
    return -1;
  }
  bool known = false;
  const uid_t uid = PeerUid(fd, &known);
  if (!known || uid != OwnUid()) {
    close(fd);
    fprintf(stderr, "zelcc platform: %s: pipe \"%s\" is served by uid %d - refused\n", caller, name,
            static_cast<int>(uid));
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

}  // namespace

HANDLE PipeOpenClientEnd(const char* name) {
  const int fd = ConnectOwnUser(PipeSocketPath(name), name, "CreateFileA");
  if (fd < 0) return INVALID_HANDLE_VALUE;
  auto client = std::make_shared<PipeClient>();
  client->connection.fd = fd;
  SetLastError(ERROR_SUCCESS);
  return HandleInsert(client);
}

BOOL PipeServeKeptConnections(HANDLE pipe) {
  auto server = HandleLookupAs<PipeServer>(pipe);
  if (!server) return Fail(ERROR_INVALID_HANDLE);
  if (server->keptListener >= 0) return TRUE;
  FolderGuard guard;
  const int fd = ListenBeside(server->keptPath, SOMAXCONN, 0, &server->keptInode);
  if (fd < 0) return FALSE;
  server->keptListener = fd;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE PipeOpenKeptClient(const char* name, DWORD sendTimeoutMs) {
  const int fd = ConnectOwnUser(PipeName(name).empty() ? std::string() : PipeKeptSocketPath(name), name,
                                "PipeOpenKeptClient");
  if (fd < 0) return INVALID_HANDLE_VALUE;
  if (sendTimeoutMs) {
    timeval limit{static_cast<time_t>(sendTimeoutMs / 1000), static_cast<suseconds_t>(sendTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  auto client = std::make_shared<PipeClient>();
  client->connection.fd = fd;
  SetLastError(ERROR_SUCCESS);
  return HandleInsert(client);
}

bool IsPipeHandle(HANDLE handle) {
  return HandleLookupAs<PipeEnd>(handle) != nullptr;
}

BOOL PipeRead(HANDLE handle, void* buffer, DWORD toRead, DWORD* read) {
  auto pipe = PipeOf(handle);
  if (!pipe) return FALSE;
  std::lock_guard<std::mutex> hold(pipe->lock);
  return pipe->Connection()->Read(buffer, toRead, read);
}

BOOL PipeWrite(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written) {
  auto pipe = PipeOf(handle);
  if (!pipe) return FALSE;
  std::lock_guard<std::mutex> hold(pipe->lock);
  return pipe->Connection()->Write(buffer, toWrite, written);
}

BOOL PipeFlush(HANDLE handle) {
  auto pipe = PipeOf(handle);
  if (!pipe) return FALSE;
  std::lock_guard<std::mutex> hold(pipe->lock);
  return pipe->Connection()->Flush();
}

}  // namespace platform

using platform::PipeServer;

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available, LPDWORD leftThisMessage) {
  auto end = platform::PipeOf(pipe);
  if (!end) return FALSE;
  std::lock_guard<std::mutex> hold(end->lock);
  return end->Connection()->Peek(buffer, size, read, available, leftThisMessage);
}

HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES) {
  if (!platform::IsPipePath(name) || platform::PipeName(name).empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD access = openMode & PIPE_ACCESS_DUPLEX;
  if (access == 0 || (openMode & FILE_FLAG_OVERLAPPED) || !(pipeMode & PIPE_TYPE_MESSAGE) ||
      !(pipeMode & PIPE_READMODE_MESSAGE) || (pipeMode & PIPE_NOWAIT) || maxInstances != 1) {
    platform::LogUnsupported("CreateNamedPipeA", "modes other than one blocking message-mode instance");
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = platform::PipeSocketPath(name);
  sockaddr_un address;
  if (!platform::FillAddress(path, &address)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto server = std::make_shared<PipeServer>();
  server->path = path;
  server->keptPath = platform::PipeKeptSocketPath(name);
  server->waitPath = platform::PipeWaitSocketPath(name);
  server->listener = platform::NewSocket();
  if (server->listener < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  platform::FolderGuard guard;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    // A live server answers the probe (or has its queue full); a file whose process has gone refuses it.
    int probe = -1;
    const int error = platform::ConnectTo(path, &probe);
    if (probe >= 0) close(probe);
    if (error == 0 || error == EAGAIN) {
      SetLastError(ERROR_PIPE_BUSY);
      return INVALID_HANDLE_VALUE;
    }
    if (!S_ISSOCK(st.st_mode) || unlink(path.c_str()) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  // Made first: a client that finds the pipe finds where to wait for it.
  server->waitListener = platform::ListenBeside(server->waitPath, SOMAXCONN, SOCK_NONBLOCK, &server->waitInode);
  if (server->waitListener < 0) return INVALID_HANDLE_VALUE;
  const mode_t previous = umask(0177);
  const int bound = bind(server->listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(previous);
  if (bound != 0 || listen(server->listener, 0) != 0 || stat(path.c_str(), &st) != 0) {
    SetLastError(errno == EADDRINUSE ? ERROR_PIPE_BUSY : ErrorFromErrno(errno));
    platform::RemoveSocketFile(server->waitPath, server->waitInode);
    return INVALID_HANDLE_VALUE;
  }
  chmod(path.c_str(), 0600);
  server->inode = st.st_ino;
  platform::RuntimeFileMade(path);  // a server still open when the process ends takes its file along
  SetLastError(ERROR_SUCCESS);
  return platform::HandleInsert(server);
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  if (overlapped) {
    platform::LogUnsupported("ConnectNamedPipe", "overlapped connections");
    return platform::Fail(ERROR_NOT_SUPPORTED);
  }
  auto server = platform::HandleLookupAs<PipeServer>(pipe);
  if (!server) return platform::Fail(ERROR_INVALID_HANDLE);
  {
    std::lock_guard<std::mutex> hold(server->lock);
    if (server->client.fd >= 0) return platform::Fail(ERROR_PIPE_CONNECTED);
  }
  if (server->keptListener >= 0) return platform::ConnectServingKept(server.get());
  // Clients waiting for the pipe are let go while the server waits, and once it has taken a new
  // client (the queue has room again).
  for (;;) {
    if (server->closed) return platform::Fail(ERROR_INVALID_HANDLE);
    pollfd fds[2] = {{server->listener, POLLIN, 0}, {server->waitListener, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return platform::Fail(ErrorFromErrno(errno));
    }
    if (server->closed) return platform::Fail(ERROR_INVALID_HANDLE);
    int fd = -1;
    if (fds[0].revents) {
      fd = platform::AcceptOwnUser(server->listener, server->path);
      if (fd < 0 && errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
        return platform::Fail(server->closed ? ERROR_INVALID_HANDLE : ErrorFromErrno(errno));
    }
    if (fds[1].revents) server->ReleaseWaiters();
    if (fd >= 0) {
      std::lock_guard<std::mutex> hold(server->lock);
      server->client.fd = fd;
      return TRUE;
    }
  }
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto server = platform::HandleLookupAs<PipeServer>(pipe);
  if (!server) return platform::Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> hold(server->lock);
  if (server->client.fd < 0) return platform::Fail(ERROR_PIPE_NOT_CONNECTED);
  if (server->clientKept) {
    // A kept connection stays for its next message; what was left of this one goes.
    server->clientKept = false;
    server->client.rest.clear();
    server->client.restOffset = 0;
    server->kept.push_back(server->client);
    server->client = platform::PipeConnection{};
    return TRUE;
  }
  server->client.Close();
  return TRUE;
}

BOOL WaitNamedPipeA(LPCSTR name, DWORD timeOut) {
  const std::string path = platform::PipeSocketPath(name);
  const auto exists = [&path] {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  };
  if (!exists()) return platform::Fail(ERROR_FILE_NOT_FOUND);
  if (timeOut == NMPWAIT_USE_DEFAULT_WAIT) timeOut = platform::kDefaultWaitMs;
  const TimeLimit limit(timeOut == NMPWAIT_WAIT_FOREVER ? platform::kDefaultWaitMs : timeOut);
  int fd = -1;
  if (platform::ConnectTo(platform::PipeWaitSocketPath(name), &fd) == 0) {
    // The server closes this connection as it takes its next client, or as it goes.
    pollfd waiting{fd, POLLIN | POLLRDHUP, 0};
    int woken;
    for (;;) {
      const DWORD left = timeOut == NMPWAIT_WAIT_FOREVER ? 0x40000000 : limit.LeftMilliseconds();
      if (left == 0) {
        woken = 0;
        break;
      }
      woken = poll(&waiting, 1, static_cast<int>(left < 0x40000000 ? left : 0x40000000));
      if (woken > 0 || (woken < 0 && errno != EINTR)) break;
    }
    close(fd);
    if (woken == 0) return platform::Fail(ERROR_SEM_TIMEOUT);
    return exists() ? TRUE : platform::Fail(ERROR_FILE_NOT_FOUND);
  }
  // A server of a build without the wait socket: only whether it lives can be looked at, and the
  // caller's next open tells the rest.
  for (;;) {
    const DWORD left = limit.LeftMilliseconds();
    if (left == 0) return TRUE;
    Sleep(left < 10 ? left : 10);
    if (!exists()) return platform::Fail(ERROR_FILE_NOT_FOUND);
  }
}

BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount, LPDWORD collectDataTimeout) {
  if (!platform::PipeOf(pipe)) return FALSE;
  if (maxCollectionCount || collectDataTimeout || (mode && *mode != (PIPE_READMODE_MESSAGE | PIPE_WAIT))) {
    platform::LogUnsupported("SetNamedPipeHandleState", "modes other than blocking message reads");
    return platform::Fail(ERROR_NOT_SUPPORTED);
  }
  return TRUE;
}
