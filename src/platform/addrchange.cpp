// NotifyAddrChange: a netlink route socket joined to the IPv4 address group. The overlapped form
// has a small thread of its own per pending wait, which sets the caller's event on the first
// address message and ends; cancelling wakes it through an eventfd.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <platform/iphlpapi.h>
#include <platform/sync.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Internal while a wait is pending (the platform's STATUS_PENDING).
constexpr ULONG_PTR kPending = 0x103;

// Returns the bound socket, which the caller must close, or -1 with the error filled in. Binding
// with the group set is what subscribes to address messages.
int OpenAddressSocket(DWORD* error) {
  const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (s < 0) {
    *error = ErrorFromErrno(errno);
    return -1;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR;
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    *error = ErrorFromErrno(errno);
    // The error was converted first because close may change errno.
    close(s);
    return -1;
  }
  return s;
}

// Reads what is waiting; true when it held an address change.
bool ReadChange(int s) {
  alignas(nlmsghdr) char buffer[8192];
  // The socket is blocking, so this waits when nothing is queued. Serve polls beforehand so that a
  // cancel can still reach it.
  const ssize_t n = recv(s, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  const size_t size = static_cast<size_t>(n);
  // One read may hold several messages. Each length is checked against what is left, then rounded
  // up to 4 bytes: a message of 70 moves on by 72.
  for (size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
    const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + at);
    if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - at) break;
    if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) return true;
    at += NLMSG_ALIGN(h->nlmsg_len);
  }
  return false;
}

// One pending wait. It stays in the map after its thread has ended, until it is cancelled or its
// OVERLAPPED is used again.
struct Watch {
  int socket = -1;
  int cancel = -1;
  std::thread thread;
};

std::mutex g_lock;
std::map<OVERLAPPED*, std::unique_ptr<Watch>>& Watches() {
  // Never destroyed: destroying a thread object that was not joined would terminate the process at
  // exit.
  static auto* watches = new std::map<OVERLAPPED*, std::unique_ptr<Watch>>;
  return *watches;
}

void Serve(int s, int cancel, OVERLAPPED* overlapped, HANDLE event) {
  for (;;) {
    pollfd fds[2] = {{s, POLLIN, 0}, {cancel, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Cancel is looked at first, so when both descriptors are ready the event is not set.
    if (fds[1].revents) return;
    if ((fds[0].revents & POLLIN) && ReadChange(s)) {
      // Stored before the event is set, so a woken waiter finds the wait completed.
      overlapped->Internal = 0;
      SetEvent(event);
      return;
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

// The order matters: wake the thread, join it, and only then close the descriptors it polls. An
// eventfd write takes exactly eight bytes.
void Finish(std::unique_ptr<Watch> watch) {
  const uint64_t one = 1;
  (void)!write(watch->cancel, &one, sizeof one);
  if (watch->thread.joinable()) watch->thread.join();
  close(watch->socket);
  close(watch->cancel);
}

}  // namespace

DWORD NotifyAddrChange(HANDLE* handle, LPOVERLAPPED overlapped) {
  if (overlapped && !overlapped->hEvent) return ERROR_INVALID_PARAMETER;
  DWORD error = NO_ERROR;
  const int s = OpenAddressSocket(&error);
  if (s < 0) return error;
  // Without an OVERLAPPED the caller itself is held here until an address changes or polling
  // fails.
  if (!overlapped) {
    while (!ReadChange(s)) {
      pollfd fd{s, POLLIN, 0};
      if (poll(&fd, 1, -1) < 0 && errno != EINTR) {
        error = ErrorFromErrno(errno);
        break;
      }
    }
    close(s);
    return error;
  }
  auto watch = std::make_unique<Watch>();
  watch->socket = s;
  watch->cancel = eventfd(0, EFD_CLOEXEC);
  if (watch->cancel < 0) {
    error = ErrorFromErrno(errno);
    close(s);
    return error;
  }
  // Set before the thread starts, or it could overwrite the thread's completed status.
  overlapped->Internal = kPending;
  watch->thread = std::thread(Serve, s, watch->cancel, overlapped, overlapped->hEvent);
  std::unique_ptr<Watch> previous;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto& slot = Watches()[overlapped];
    // A wait already registered for this OVERLAPPED is taken out under the lock but finished after
    // it, since joining can take time.
    previous = std::move(slot);
    slot = std::move(watch);
  }
  if (previous) Finish(std::move(previous));
  // This is the caller's own event, not a new handle.
  if (handle) *handle = overlapped->hEvent;
  return ERROR_IO_PENDING;
}

// Also returns TRUE for a wait that has already fired. After that the thread is joined and no
// longer touches the OVERLAPPED.
BOOL CancelIPChangeNotify(LPOVERLAPPED overlapped) {
  std::unique_ptr<Watch> watch;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto at = Watches().find(overlapped);
    if (at == Watches().end()) return FALSE;
    watch = std::move(at->second);
    Watches().erase(at);
  }
  Finish(std::move(watch));
  return TRUE;
}
