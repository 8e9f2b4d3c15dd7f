// Completion ports over epoll, and the overlapped socket operations they complete.
//
// Each port owns an epoll descriptor and one I/O thread. A socket associated with a port gets an
// entry that holds its posted receives and waiting sends; the I/O thread (or the posting call,
// when the operation can finish at once) performs the system call under the entry's lock and
// queues the completion. closesocket marks the entry closed under the same lock and queues an
// aborted completion for everything still posted, so no completion of the socket follows it.
#include <platform/iocp.h>
#include <platform/kernel_object.h>
#include <platform/sockets.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A non-zero error makes GetQueuedCompletionStatus return FALSE while still handing out the other
// three fields.
struct Packet {
  DWORD bytes;
  ULONG_PTR key;
  OVERLAPPED* overlapped;
  DWORD error;
};

// The op is copied into the entry's queue, but overlapped, buffer, from and fromLength still point
// at the caller's memory, which must stay valid until the completion is queued.
struct PendingOp {
  OVERLAPPED* overlapped;
  char* buffer;
  ULONG length;
  // Receive: where the sender goes. Send: the destination (copied).
  sockaddr* from;
  int* fromLength;
  sockaddr_storage to;
  socklen_t toLength;
};

class PortObject;

// The lock guards the two queues, closed and interest. The remaining fields are set before the
// entry enters the registry and are only read afterwards. The port is held weakly because the
// port's own map holds the entry strongly; a strong pointer back would keep both alive.
struct SocketEntry {
  SOCKET fd = INVALID_SOCKET;
  ULONG_PTR key = 0;
  std::uint64_t id = 0;
  std::weak_ptr<PortObject> port;
  std::mutex lock;
  std::deque<PendingOp> reads;
  std::deque<PendingOp> writes;
  bool closed = false;
  std::uint32_t interest = 0;
};

// Lock order: an entry's lock or the registry's may be held while entriesLock_ or queueLock_ is
// taken, never the reverse. Nothing here may take an entry's lock under entriesLock_, since
// closesocket calls Remove with the entry's lock held.
class PortObject : public platform::KernelObject {
 public:
  PortObject() = default;
  ~PortObject() override { Shutdown(); }

  bool Open() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) < 0) return false;
    // The thread starts last, once the wake descriptor is registered: Shutdown joins it and relies
    // on that descriptor to end its epoll_wait. When Open fails earlier, the destructor closes
    // whatever was opened.
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void OnLastHandleClosed() override { Shutdown(); }

  void Queue(const Packet& packet) {
    {
      std::lock_guard<std::mutex> guard(queueLock_);
      queue_.push_back(packet);
    }
    queueCv_.notify_one();
  }

  // Returns false only on timeout. The predicate covers packets queued before the wait and
  // spurious wakeups, and zero milliseconds simply tests the queue.
  bool Dequeue(Packet* packet, DWORD milliseconds) {
    std::unique_lock<std::mutex> guard(queueLock_);
    auto ready = [this] { return !queue_.empty(); };
    if (milliseconds == INFINITE) {
      queueCv_.wait(guard, ready);
    } else if (!queueCv_.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
      return false;
    }
    *packet = queue_.front();
    queue_.pop_front();
    return true;
  }

  bool Add(const std::shared_ptr<SocketEntry>& entry) {
    std::lock_guard<std::mutex> guard(entriesLock_);
    // Ids count up and are not reused, so an event still in flight for a closed socket finds no
    // entry even when its descriptor number already belongs to a new socket.
    entry->id = nextId_++;
    epoll_event event{};
    event.events = 0;
    event.data.u64 = entry->id;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, entry->fd, &event) < 0) return false;
    entries_.emplace(entry->id, entry);
    return true;
  }

  // Called with the entry's lock held.
  void Remove(SocketEntry& entry) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.fd, nullptr);
    std::lock_guard<std::mutex> guard(entriesLock_);
    entries_.erase(entry.id);
  }

  // Called with the entry's lock held: wait for what the entry still needs.
  void UpdateInterest(SocketEntry& entry) {
    // The registration is level-triggered, so a readable socket with no receive posted would wake
    // the thread again and again if EPOLLIN stayed set. For example, with one receive posted and
    // no send waiting the mask is EPOLLIN, and it falls to 0 once that receive completes.
    std::uint32_t wanted = 0;
    if (!entry.reads.empty()) wanted |= EPOLLIN;
    if (!entry.writes.empty()) wanted |= EPOLLOUT;
    if (wanted == entry.interest) return;
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = entry.id;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, entry.fd, &event) == 0) entry.interest = wanted;
  }

 private:
  void Shutdown() {
    {
      std::lock_guard<std::mutex> guard(entriesLock_);
      // Closing the last handle and the destructor both come here; the second call finds the flag
      // set and leaves.
      if (stopping_) return;
      stopping_ = true;
    }
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof(one));
    }
    // The descriptors are closed only after the join, because Run uses epoll_ until it returns.
    if (thread_.joinable()) thread_.join();
    if (epoll_ >= 0) close(epoll_);
    if (wake_ >= 0) close(wake_);
    epoll_ = wake_ = -1;
  }

  void Run();

  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;
  std::mutex queueLock_;
  std::condition_variable queueCv_;
  std::deque<Packet> queue_;
  std::mutex entriesLock_;
  std::map<std::uint64_t, std::shared_ptr<SocketEntry>> entries_;
  // Starts at 1 because 0 marks the wake descriptor's events.
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;
};

// Sockets associated with a port, by descriptor.
struct Registry {
  std::mutex lock;
  std::map<SOCKET, std::shared_ptr<SocketEntry>> sockets;
};

Registry& Sockets() {
  static Registry* registry = new Registry;
  return *registry;
}

// The registry's lock is released on return, so closesocket may run before the caller locks the
// entry; callers must therefore check closed under the entry's lock.
std::shared_ptr<SocketEntry> FindEntry(SOCKET s) {
  Registry& registry = Sockets();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.sockets.find(s);
  return it == registry.sockets.end() ? nullptr : it->second;
}

// Called with the entry's lock held. The OVERLAPPED is filled in before the packet is queued, so
// the thread that dequeues it finds the result there.
void Complete(PortObject& port, SocketEntry& entry, const PendingOp& op, DWORD bytes, DWORD error) {
  op.overlapped->InternalHigh = bytes;
  op.overlapped->Internal = error;
  port.Queue(Packet{bytes, entry.key, op.overlapped, error});
}

enum class Attempt { kDone, kWouldBlock };

// One receive into the op's buffer; kDone when it completed (with data or an error).
Attempt TryReceive(PortObject& port, SocketEntry& entry, const PendingOp& op) {
  sockaddr_storage from{};
  iovec vector{op.buffer, op.length};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof(from);
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  // MSG_TRUNC makes the call return a datagram's full length even when the buffer is smaller. A
  // 1500-byte datagram received into 512 bytes gives got = 1500 and completes with 512 bytes and
  // WSAEMSGSIZE. MSG_DONTWAIT keeps the entry's lock from being held over a blocking call.
  const ssize_t got = recvmsg(entry.fd, &message, MSG_DONTWAIT | MSG_TRUNC);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Attempt::kWouldBlock;
    Complete(port, entry, op, 0, WsaErrorFromErrno(errno));
    return Attempt::kDone;
  }
  if (op.from != nullptr && op.fromLength != nullptr) {
    // A zero or negative length copies nothing. When a 28-byte address meets 16 bytes of room, 16
    // are copied and the caller's length is set to 28, which shows that the address was cut.
    const socklen_t room = *op.fromLength > 0 ? static_cast<socklen_t>(*op.fromLength) : 0;
    const socklen_t copied = message.msg_namelen < room ? message.msg_namelen : room;
    std::memcpy(op.from, &from, copied);
    *op.fromLength = static_cast<int>(message.msg_namelen);
  }
  if ((message.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(got) > op.length) {
    Complete(port, entry, op, op.length, WSAEMSGSIZE);
  } else {
    Complete(port, entry, op, static_cast<DWORD>(got), 0);
  }
  return Attempt::kDone;
}

Attempt TrySend(PortObject& port, SocketEntry& entry, const PendingOp& op) {
  // A toLength of 0 means no destination, so the socket's connected peer is used. MSG_NOSIGNAL
  // turns a broken connection into an error code rather than SIGPIPE.
  const ssize_t sent = sendto(entry.fd, op.buffer, op.length, MSG_DONTWAIT | MSG_NOSIGNAL,
                              op.toLength ? reinterpret_cast<const sockaddr*>(&op.to) : nullptr, op.toLength);
  if (sent < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Attempt::kWouldBlock;
    Complete(port, entry, op, 0, WsaErrorFromErrno(errno));
    return Attempt::kDone;
  }
  Complete(port, entry, op, static_cast<DWORD>(sent), 0);
  return Attempt::kDone;
}

void PortObject::Run() {
  epoll_event events[32];
  for (;;) {
    const int count = epoll_wait(epoll_, events, 32, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < count; ++i) {
      // epoll_event is packed: its 64-bit word may sit unaligned, so take a copy before binding to it.
      const uint64_t id = events[i].data.u64;
      if (id == 0) {
        std::lock_guard<std::mutex> guard(entriesLock_);
        if (stopping_) return;
        continue;
      }
      // The pointer is copied under entriesLock_, and that lock is released before the entry's is
      // taken. Holding both could deadlock with closesocket, which takes them in the opposite
      // order; the copy keeps the entry alive meanwhile.
      std::shared_ptr<SocketEntry> entry;
      {
        std::lock_guard<std::mutex> guard(entriesLock_);
        auto it = entries_.find(id);
        if (it != entries_.end()) entry = it->second;
      }
      if (!entry) continue;
      std::lock_guard<std::mutex> guard(entry->lock);
      if (entry->closed) continue;
      // The event bits are not looked at: both queues are tried, since a call that is not ready
      // costs little and an error on the socket surfaces as a failed call. Within each queue, ops
      // finish in the order they were posted.
      while (!entry->reads.empty() && TryReceive(*this, *entry, entry->reads.front()) == Attempt::kDone) {
        entry->reads.pop_front();
      }
      while (!entry->writes.empty() && TrySend(*this, *entry, entry->writes.front()) == Attempt::kDone) {
        entry->writes.pop_front();
      }
      UpdateInterest(*entry);
    }
  }
}

int Fail(int wsaError) {
  WSASetLastError(wsaError);
  return SOCKET_ERROR;
}

bool IsSocket(SOCKET s) {
  int type = 0;
  socklen_t length = sizeof(type);
  return s >= 0 && ::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

}  // namespace

HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR completionKey, DWORD /*concurrency*/) {
  // With INVALID_HANDLE_VALUE a new port is made and the key is ignored; otherwise fileHandle
  // carries a socket number that is attached to existingPort, which is also the return value.
  if (fileHandle == INVALID_HANDLE_VALUE) {
    if (existingPort != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto port = std::make_shared<PortObject>();
    if (!port->Open()) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    return platform::HandleInsert(port);
  }
  const auto value = reinterpret_cast<INT_PTR>(fileHandle);
  const SOCKET s = static_cast<SOCKET>(value);
  if (value < 0 || value > 0x7FFFFFFF || !IsSocket(s)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto port = platform::HandleLookupAs<PortObject>(existingPort);
  if (!port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Registry& registry = Sockets();
  // Held across the check, Add and the insertion, so two threads cannot attach one socket twice.
  // An attached socket keeps its port until closesocket.
  std::lock_guard<std::mutex> guard(registry.lock);
  if (registry.sockets.count(s) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto entry = std::make_shared<SocketEntry>();
  entry->fd = s;
  entry->key = completionKey;
  entry->port = port;
  if (!port->Add(entry)) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  registry.sockets.emplace(s, entry);
  return existingPort;
}

BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* completionKey, OVERLAPPED** overlapped,
                               DWORD milliseconds) {
  // Cleared first so that a caller can tell FALSE without a packet (null) from FALSE for a failed
  // operation, where the pointer is the operation's own.
  if (overlapped) *overlapped = nullptr;
  auto object = platform::HandleLookupAs<PortObject>(port);
  if (!object || bytes == nullptr || completionKey == nullptr || overlapped == nullptr) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Packet packet{};
  if (!object->Dequeue(&packet, milliseconds)) {
    SetLastError(WAIT_TIMEOUT);
    return FALSE;
  }
  *bytes = packet.bytes;
  *completionKey = packet.key;
  *overlapped = packet.overlapped;
  if (packet.error != 0) {
    SetLastError(packet.error);
    return FALSE;
  }
  return TRUE;
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR completionKey, OVERLAPPED* overlapped) {
  auto object = platform::HandleLookupAs<PortObject>(port);
  if (!object) return FALSE;
  object->Queue(Packet{bytes, completionKey, overlapped, 0});
  return TRUE;
}

int WSARecvFrom(SOCKET s, WSABUF* buffers, DWORD bufferCount, DWORD* bytesReceived, DWORD* flags, sockaddr* from,
                int* fromLength, OVERLAPPED* overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (buffers == nullptr || bufferCount == 0) return Fail(WSAEFAULT);
  if (routine != nullptr) return Fail(WSAEOPNOTSUPP);
  if (flags != nullptr) *flags = 0;
  if (overlapped == nullptr) {
    const int got = recvfrom(s, buffers[0].buf, static_cast<int>(buffers[0].len), 0, from, fromLength);
    if (got < 0) return SOCKET_ERROR;
    if (bytesReceived) *bytesReceived = static_cast<DWORD>(got);
    return 0;
  }
  auto entry = FindEntry(s);
  if (!entry) return Fail(IsSocket(s) ? WSAEINVAL : WSAENOTSOCK);
  // Held until the op is completed or queued, so closesocket cannot slip in between the closed
  // check and the push and leave an op that never completes.
  std::lock_guard<std::mutex> guard(entry->lock);
  auto port = entry->port.lock();
  if (entry->closed || !port) return Fail(WSAENOTSOCK);
  PendingOp op{overlapped, buffers[0].buf, buffers[0].len, from, fromLength, {}, 0};
  overlapped->Internal = STATUS_PENDING;
  overlapped->InternalHigh = 0;
  // Tried at once only when nothing is queued; otherwise this receive would overtake the earlier
  // ones.
  if (entry->reads.empty() && TryReceive(*port, *entry, op) == Attempt::kDone) {
    if (overlapped->Internal == 0) {
      if (bytesReceived) *bytesReceived = static_cast<DWORD>(overlapped->InternalHigh);
      return 0;
    }
    // Failed at once: the completion is queued as well, as for a pending receive.
    return Fail(WSA_IO_PENDING);
  }
  // Data that arrives between the failed attempt and the epoll change is not lost, as a
  // level-triggered registration reports readiness that already exists.
  entry->reads.push_back(op);
  port->UpdateInterest(*entry);
  return Fail(WSA_IO_PENDING);
}

int WSASendTo(SOCKET s, WSABUF* buffers, DWORD bufferCount, DWORD* bytesSent, DWORD flags, const sockaddr* to,
              int toLength, OVERLAPPED* overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (buffers == nullptr || bufferCount == 0) return Fail(WSAEFAULT);
  if (routine != nullptr) return Fail(WSAEOPNOTSUPP);
  if (toLength < 0 || static_cast<size_t>(toLength) > sizeof(sockaddr_storage)) return Fail(WSAEFAULT);
  if (overlapped == nullptr) {
    const ssize_t sent = sendto(s, buffers[0].buf, buffers[0].len, static_cast<int>(flags) | MSG_NOSIGNAL, to,
                                static_cast<socklen_t>(toLength));
    if (sent < 0) return SOCKET_ERROR;
    if (bytesSent) *bytesSent = static_cast<DWORD>(sent);
    return 0;
  }
  auto entry = FindEntry(s);
  if (!entry) return Fail(IsSocket(s) ? WSAEINVAL : WSAENOTSOCK);
  std::lock_guard<std::mutex> guard(entry->lock);
  auto port = entry->port.lock();
  if (entry->closed || !port) return Fail(WSAENOTSOCK);
  PendingOp op{overlapped, buffers[0].buf, buffers[0].len, nullptr, nullptr, {}, 0};
  if (to != nullptr) {
    std::memcpy(&op.to, to, static_cast<size_t>(toLength));
    op.toLength = static_cast<socklen_t>(toLength);
  }
  overlapped->Internal = STATUS_PENDING;
  overlapped->InternalHigh = 0;
  if (entry->writes.empty()) {
    const ssize_t sent = sendto(s, op.buffer, op.length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                op.toLength ? reinterpret_cast<const sockaddr*>(&op.to) : nullptr, op.toLength);
    if (sent >= 0) {
      // Success at once still queues a completion, so the caller gets both the 0 and a packet.
      Complete(*port, *entry, op, static_cast<DWORD>(sent), 0);
      if (bytesSent) *bytesSent = static_cast<DWORD>(sent);
      return 0;
    }
    // A hard failure here is only returned to the caller and queues no packet, unlike a failed
    // receive or a send that fails later in the I/O thread.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      const int error = errno;
      overlapped->Internal = WsaErrorFromErrno(error);
      errno = error;
      return SOCKET_ERROR;
    }
  }
  entry->writes.push_back(op);
  port->UpdateInterest(*entry);
  return Fail(WSA_IO_PENDING);
}

int closesocket(SOCKET s) {
  std::shared_ptr<SocketEntry> entry;
  {
    Registry& registry = Sockets();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.sockets.find(s);
    if (it != registry.sockets.end()) {
      entry = it->second;
      registry.sockets.erase(it);
    }
  }
  if (entry) {
    std::lock_guard<std::mutex> guard(entry->lock);
    entry->closed = true;
    auto port = entry->port.lock();
    if (port) {
      port->Remove(*entry);
      for (const PendingOp& op : entry->reads) Complete(*port, *entry, op, 0, WSA_OPERATION_ABORTED);
      for (const PendingOp& op : entry->writes) Complete(*port, *entry, op, 0, WSA_OPERATION_ABORTED);
    }
    entry->reads.clear();
    entry->writes.clear();
    // Closed while the entry's lock is held, after the epoll removal, so the I/O thread is never
    // inside a call on a number that the kernel may hand out again.
    if (close(s) < 0) return Fail(WSAENOTSOCK);
    return 0;
  }
  if (!IsSocket(s)) return Fail(WSAENOTSOCK);
  return close(s) < 0 ? Fail(WSAENOTSOCK) : 0;
}
