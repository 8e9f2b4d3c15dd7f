// Winsock calls whose form differs from the BSD ones, and the Winsock error word.
#include <fcntl.h>
#include <platform/sockets.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Winsock codes that have no errno of their own are kept in errno above this base.
constexpr int kWsaErrnoBase = 0x40000;

// Successful WSAStartup calls not yet matched by a WSACleanup. WSACleanup alone looks at it; the
// socket calls below work without a start-up.
std::atomic<int> g_startups{0};

int SocketFail(int wsaError) {
  WSASetLastError(wsaError);
  return SOCKET_ERROR;
}

}  // namespace

// Failures are returned as the code itself and not stored for WSAGetLastError. Only a call that
// succeeds counts towards WSACleanup.
int WSAStartup(WORD versionRequested, WSADATA* data) {
  if (data == nullptr) return WSAEFAULT;
  const BYTE major = LOBYTE(versionRequested);
  const BYTE minor = HIBYTE(versionRequested);
  std::memset(data, 0, sizeof(*data));
  data->wHighVersion = MAKEWORD(2, 2);
  if (major < 1) return WSAVERNOTSUPPORTED;
  // The low byte is the major version. A request above 2.2 is answered with 2.2 and a lower one is
  // granted as asked: 3.0 and 2.5 give 2.2, while 1.1 stays 1.1.
  data->wVersion = major > 2 || (major == 2 && minor > 2) ? MAKEWORD(2, 2) : versionRequested;
  std::snprintf(data->szDescription, sizeof(data->szDescription), "BSD sockets");
  std::snprintf(data->szSystemStatus, sizeof(data->szSystemStatus), "Running");
  data->iMaxUdpDg = 0;
  ++g_startups;
  return 0;
}

// The exchange loop takes one off only while the count is above zero, so a surplus call fails
// instead of driving it to -1. A failed exchange reloads `current`, and the test runs again on the
// fresh value.
int WSACleanup() {
  int current = g_startups.load();
  while (current > 0 && !g_startups.compare_exchange_weak(current, current - 1)) {
  }
  if (current <= 0) return SocketFail(WSANOTINITIALISED);
  return 0;
}

// Everything is read from errno, so a failed system call needs no extra recording. Codes stored by
// WSASetLastError lie above the base: 10022 is kept as 262144 + 10022 = 272166 and comes back as
// 10022. Call it before anything else can change errno.
int WSAGetLastError() {
  const int e = errno;
  if (e >= kWsaErrnoBase) return e - kWsaErrnoBase;
  // A non-blocking connect that has begun is "would block" in Winsock.
  if (e == EINPROGRESS) return WSAEWOULDBLOCK;
  return static_cast<int>(WsaErrorFromErrno(e));
}

// Zero is stored as plain 0, since base + 0 would no longer read as "no error" in errno. Wrappers
// that return SOCKET_ERROR straight after a system call set errno only, not the SetLastError word.
void WSASetLastError(int error) {
  errno = error == 0 ? 0 : kWsaErrnoBase + error;
  SetLastError(static_cast<DWORD>(error));
}

// A signal must not end the wait early or lengthen it, so poll is started again with just the time
// that remains.
int WSAPoll(WSAPOLLFD* fds, ULONG count, INT timeout) {
  if (fds == nullptr || count == 0) return SocketFail(WSAEINVAL);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  int left = timeout;
  while (true) {
    const int ready = poll(fds, count, left);
    if (ready >= 0) return ready;
    if (errno != EINTR) return SOCKET_ERROR;
    // A negative timeout waits without limit, so there is no remainder to work out.
    if (timeout < 0) continue;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s is 2000 - 800 =
    // 1200 ms, which leaves 3800 of a 5000 ms timeout.
    const long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    // Stops at 0, because a negative value would make poll wait for ever; with 0 it looks once
    // more and returns.
    left = spent >= timeout ? 0 : static_cast<int>(timeout - spent);
  }
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
  if (argument == nullptr) return SocketFail(WSAEFAULT);
  if (static_cast<unsigned long>(command) == static_cast<unsigned long>(FIONBIO)) {
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0) return SOCKET_ERROR;
    // F_SETFL replaces the status flags together, so the others are read first and carried over.
    const int wanted = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, wanted) < 0 ? SOCKET_ERROR : 0;
  }
  if (static_cast<unsigned long>(command) == static_cast<unsigned long>(FIONREAD)) {
    // The system writes an int here, while the caller's u_long may be wider; reading into an int
    // first leaves no part of it unset.
    int pending = 0;
    if (ioctl(s, FIONREAD, &pending) < 0) return SOCKET_ERROR;
    *argument = static_cast<u_long>(pending);
    return 0;
  }
  return SocketFail(WSAEINVAL);
}

// The socklen_t copy also picks the overload: `&length` selects the system's function, whereas
// passing `nameLength` on would call this one again. The caller's length is updated only on
// success.
int getsockname(SOCKET s, sockaddr* name, int* nameLength) {
  if (nameLength == nullptr || *nameLength < 0) return SocketFail(WSAEFAULT);
  socklen_t length = static_cast<socklen_t>(*nameLength);
  if (::getsockname(s, name, &length) < 0) return SOCKET_ERROR;
  *nameLength = static_cast<int>(length);
  return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* nameLength) {
  if (nameLength == nullptr || *nameLength < 0) return SocketFail(WSAEFAULT);
  socklen_t length = static_cast<socklen_t>(*nameLength);
  if (::getpeername(s, name, &length) < 0) return SOCKET_ERROR;
  *nameLength = static_cast<int>(length);
  return 0;
}

int getsockopt(SOCKET s, int level, int option, char* value, int* valueLength) {
  if (valueLength == nullptr || *valueLength < 0) return SocketFail(WSAEFAULT);
  socklen_t length = static_cast<socklen_t>(*valueLength);
  if (::getsockopt(s, level, option, value, &length) < 0) return SOCKET_ERROR;
  *valueLength = static_cast<int>(length);
  return 0;
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
  // A negative length would become a huge size_t in the call below.
  if (length < 0) return SocketFail(WSAEINVAL);
  socklen_t addressLength = fromLength ? static_cast<socklen_t>(*fromLength) : 0;
  const ssize_t got =
      ::recvfrom(s, buffer, static_cast<size_t>(length), flags, from, fromLength ? &addressLength : nullptr);
  if (got < 0) return SOCKET_ERROR;
  if (fromLength) *fromLength = static_cast<int>(addressLength);
  return static_cast<int>(got);
}

SOCKET WSASocketA(int family, int type, int protocol, WSAPROTOCOL_INFOA* protocolInfo, GROUP group, DWORD /*flags*/) {
  if (protocolInfo != nullptr || group != 0) return SocketFail(WSAEINVAL);
  // Close-on-exec keeps the descriptor from passing to a program started with exec.
  const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return s < 0 ? INVALID_SOCKET : s;
}

int WSAIoctl(SOCKET s, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength, DWORD* bytesReturned,
             OVERLAPPED* overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (overlapped != nullptr || routine != nullptr) return SocketFail(WSAEOPNOTSUPP);
  // Cleared before the code is looked at, so the failures below report zero bytes.
  if (bytesReturned) *bytesReturned = 0;
  if (code == SIO_SET_QOS || code == SIO_GET_QOS) {
    // Probe the descriptor so that a closed socket reports WSAENOTSOCK as it would elsewhere.
    int type = 0;
    socklen_t length = sizeof(type);
    if (::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &length) < 0) return SocketFail(WSAENOTSOCK);
    return SocketFail(WSAEOPNOTSUPP);
  }
  if (code == static_cast<DWORD>(FIONBIO)) {
    // ioctlsocket reads a whole u_long, so a shorter input is refused before the cast.
    if (in == nullptr || inLength < sizeof(u_long)) return SocketFail(WSAEFAULT);
    return ioctlsocket(s, FIONBIO, static_cast<u_long*>(in));
  }
  if (code == static_cast<DWORD>(FIONREAD)) {
    if (out == nullptr || outLength < sizeof(u_long)) return SocketFail(WSAEFAULT);
    if (ioctlsocket(s, FIONREAD, static_cast<u_long*>(out)) != 0) return SOCKET_ERROR;
    if (bytesReturned) *bytesReturned = sizeof(u_long);
    return 0;
  }
  return SocketFail(WSAEINVAL);
}

int WSAAddressToStringA(sockaddr* address, DWORD addressLength, WSAPROTOCOL_INFOA* protocolInfo, char* text,
                        DWORD* textLength) {
  if (address == nullptr || textLength == nullptr || protocolInfo != nullptr) return SocketFail(WSAEFAULT);
  // The longest IPv6 text gains at most 19 characters: two brackets, 11 for the scope and 6 for
  // ":65535". The extra 32 covers that.
  char result[INET6_ADDRSTRLEN + 32];
  if (address->sa_family == AF_INET) {
    if (addressLength < sizeof(sockaddr_in)) return SocketFail(WSAEFAULT);
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in4->sin_addr, ip, sizeof(ip));
    const unsigned port = ntohs(in4->sin_port);
    if (port != 0)
      std::snprintf(result, sizeof(result), "%s:%u", ip, port);
    else
      std::snprintf(result, sizeof(result), "%s", ip);
  } else if (address->sa_family == AF_INET6) {
    if (addressLength < sizeof(sockaddr_in6)) return SocketFail(WSAEFAULT);
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    char ip[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof(ip));
    char scope[16] = "";
    if (in6->sin6_scope_id != 0) std::snprintf(scope, sizeof(scope), "%%%u", in6->sin6_scope_id);
    // Brackets part the address's own colons from the one before the port. Without a port they are
    // left out; a scope of 3 adds "%3" in both forms.
    const unsigned port = ntohs(in6->sin6_port);
    if (port != 0)
      std::snprintf(result, sizeof(result), "[%s%s]:%u", ip, scope, port);
    else
      std::snprintf(result, sizeof(result), "%s%s", ip, scope);
  } else {
    return SocketFail(WSAEINVAL);
  }
  // Counts the ending zero: a text of 12 characters needs 13. When the buffer is null or too short
  // the caller gets this size along with WSAEFAULT and can call again.
  const DWORD needed = static_cast<DWORD>(std::strlen(result) + 1);
  if (text == nullptr || *textLength < needed) {
    *textLength = needed;
    return SocketFail(WSAEFAULT);
  }
  std::memcpy(text, result, needed);
  *textLength = needed;
  return 0;
}
