/*
 * Turns socket readiness into window messages. WSAAsyncSelect records the window, message and
 * event mask for a socket and adds it to one epoll set; a single background thread waits on that
 * set and posts the wanted events. Both sides meet in the map of armed sockets under the
 * selector's lock. A new call for a socket first drops its old registration, and a mask of zero
 * stops there.
 */
#include <platform/asyncselect.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

namespace {

// While connected is false, the next writable report counts as the end of a connect; closed
// silences the socket until it is armed again.
struct Armed {
  HWND window;
  UINT message;
  long events;
  bool connected;
  bool closed;
  bool listening;
};

struct Selector {
  std::mutex lock;
  std::map<SOCKET, Armed> armed;
  int epoll = -1;

  // If epoll cannot be created no thread starts, and WSAAsyncSelect refuses its calls.
  Selector() {
    epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll >= 0) std::thread([this] { Run(); }).detach();
  }

  void Run() {
    epoll_event ready[64];
    for (;;) {
      int n = epoll_wait(epoll, ready, 64, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < n; ++i) Dispatch(static_cast<SOCKET>(ready[i].data.fd), ready[i].events);
    }
  }

  void Post(const Armed& a, SOCKET s, long event, int error) {
    PostMessageA(a.window, a.message, static_cast<WPARAM>(s), WSAMAKESELECTREPLY(event, error));
  }

  void Dispatch(SOCKET s, uint32_t events) {
    std::lock_guard<std::mutex> hold(lock);
    // A report fetched just before the socket was disarmed finds no entry and is dropped.
    auto found = armed.find(s);
    if (found == armed.end() || found->second.closed) return;
    Armed& a = found->second;
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR clears it, so it is read once and shared by the messages below.
    if ((events & EPOLLERR) != 0) getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
    if ((events & EPOLLOUT) != 0 && !a.connected) {
      a.connected = true;
      if (a.events & FD_CONNECT) Post(a, s, FD_CONNECT, error);
    } else if ((events & EPOLLOUT) != 0 && (a.events & FD_WRITE)) {
      Post(a, s, FD_WRITE, 0);
    }
    if ((events & EPOLLIN) != 0) {
      if (a.listening && (a.events & FD_ACCEPT)) Post(a, s, FD_ACCEPT, 0);
      if (!a.listening && (a.events & FD_READ)) Post(a, s, FD_READ, 0);
    }
    if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 && !a.listening) {
      int type = 0;
      socklen_t typeLength = sizeof type;
      getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &typeLength);
      // A UDP socket reports ICMP errors as EPOLLERR; the next receive answers them.
      if (type == SOCK_STREAM) {
        a.closed = true;
        if (a.events & FD_CLOSE) Post(a, s, FD_CLOSE, error);
      } else if (a.events & FD_READ) {
        Post(a, s, FD_READ, error);
      }
    }
  }
};

// Never freed, because the detached thread keeps using it.
Selector& TheSelector() {
  static Selector* selector = new Selector();
  return *selector;
}

}  // namespace

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events) {
  int type = 0;
  socklen_t typeLength = sizeof type;
  if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  Selector& selector = TheSelector();
  if (selector.epoll < 0 || (events != 0 && window == nullptr)) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  // The socket becomes non-blocking even when the mask is zero.
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  std::lock_guard<std::mutex> hold(selector.lock);
  // Fails harmlessly for a socket that was not registered.
  epoll_ctl(selector.epoll, EPOLL_CTL_DEL, s, nullptr);
  selector.armed.erase(s);
  if (events == 0) return 0;
  int listening = 0;
  socklen_t length = sizeof listening;
  getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length);
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  // Datagram and listening sockets count as connected, so they do not get FD_CONNECT.
  const bool connected = type != SOCK_STREAM || ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
  selector.armed[s] = Armed{window, message, events, connected || listening != 0, false, listening != 0};
  // Edge-triggered: data left unread does not make the thread post again and again.
  epoll_event e{};
  e.events =
      EPOLLIN | EPOLLRDHUP | EPOLLET | ((events & (FD_WRITE | FD_CONNECT)) != 0 ? static_cast<uint32_t>(EPOLLOUT) : 0u);
  e.data.fd = s;
  if (epoll_ctl(selector.epoll, EPOLL_CTL_ADD, s, &e) != 0) {
    selector.armed.erase(s);
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  return 0;
}
