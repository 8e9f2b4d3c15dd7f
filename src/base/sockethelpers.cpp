/*
 * Wraps socket calls in loops that finish whole buffers, and builds name resolution, HTTP message
 * reading and ping on top of them. The receive loops pass each error through one translation,
 * which tells a passed time-out from a plain block, and then through one retry decision driven by
 * the caller's flags. Name resolution shares a process-wide, mutex-guarded cache of host and
 * address texts, which ping uses as well. Socket set-up and closing are tied together: a linger
 * time set at the start decides whether the close runs on its own thread.
 */
#include "base/sockethelpers.h"

#include <platform/asyncselect.h>
#include <platform/clock.h>
#include <platform/iphlpapi.h>
#include <platform/threads.h>
#include <linux/sockios.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/heap.h"
#include "base/hosthooks.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/params.h"
#include "base/strings.h"
#include "base/text.h"

namespace {

constexpr DWORD kCacheLifetimeMs = 5 * 60 * 1000;
constexpr int kHeaderChunk = 2048;
constexpr size_t kHeaderLimit = 64 * 1024;
constexpr DWORD kSendWaitMs = 30000;
const char kPingDefaultPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";

// Atomic, so the limit can be changed while other threads are reading requests.
std::atomic<DWORD> g_bodyLimit{16 * 1024 * 1024};

struct CacheEntry {
  std::string value;
  DWORD stamp;
};

// One lock guards both maps, which mirror each other: host to address text, and address text to
// the host stored last for it. Code that changes one has to keep the other in step.
struct ResolverCache {
  std::mutex lock;
  std::map<std::string, CacheEntry> byHost;
  std::map<std::string, CacheEntry> byAddress;
};

ResolverCache& Cache() {
  // Never deleted, so threads still running while the process shuts down do not meet a destroyed
  // mutex. The language makes the first initialisation thread-safe.
  static auto* cache = new ResolverCache;
  return *cache;
}

// The receive time-out of the socket in milliseconds (0: none).
DWORD ReceiveTimeOut(SOCKET s) {
  timeval limit{};
  int length = sizeof limit;
  if (getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&limit), &length) != 0) return 0;
  return static_cast<DWORD>(limit.tv_sec * 1000 + limit.tv_usec / 1000);
}

// The monotonic clock in nanoseconds: a time-out counted in tick counts passes up to a millisecond
// early, the tick count rounding both of its readings down.
ULONGLONG Now() {
  return CurrentClockSource()->MonotonicNanoseconds();
}

// A blocking socket reports its receive time-out as a block; the platform's form is WSAETIMEDOUT,
// once the socket's time-out has passed while retrying since `waitStart` (from Now()).
int ReceiveError(SOCKET s, ULONGLONG waitStart) {
  // Read before ReceiveTimeOut, whose own socket call may replace the last error.
  const int error = WSAGetLastError();
  if (error != WSAEWOULDBLOCK) return error;
  const DWORD limit = ReceiveTimeOut(s);
  // A limit of 10,000 ms becomes 10,000,000,000 ns, which needs the 64-bit factor. With no limit
  // set, or when a non-blocking socket returns early, the error stays WSAEWOULDBLOCK.
  return limit && Now() - waitStart >= limit * 1000000ull ? WSAETIMEDOUT : error;
}

// The two flags are independent: with ZELSOCK_RETRYBLOCK alone, a passed time-out still ends the
// caller's loop. Only the block case sleeps, since a non-blocking socket would otherwise spin; a
// time-out has already waited.
bool Retry(int error, DWORD flags) {
  if (error == WSAETIMEDOUT && (flags & ZELSOCK_RETRYTIMEOUT)) return true;
  if (error == WSAEWOULDBLOCK && (flags & ZELSOCK_RETRYBLOCK)) {
    Sleep(1);
    return true;
  }
  return false;
}

void FreeOutputs(char** header, char** body, DWORD* bodyLength) {
  HeapFreeExt(*header);
  HeapFreeExt(*body);
  *header = *body = nullptr;
  *bodyLength = 0;
}

// "Content-Length" of a header block (name without regard to case, at a line start), up to 16 characters.
bool ContentLength(const char* header, long long* value) {
  // Steps from line start to line start, so the name is not matched in the middle of another
  // header's value.
  for (const char* line = header; line && *line;) {
    if (strncasecmp(line, "Content-Length", 14) == 0) {
      const char* p = line + 14;
      while (*p == ' ' || *p == '\t') ++p;
      if (*p != ':') return false;
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
      // Sixteen digits always fit a long long, so the conversion cannot overflow.
      char digits[17] = {};
      size_t n = 0;
      while (n < 16 && p[n] >= '0' && p[n] <= '9') {
        digits[n] = p[n];
        ++n;
      }
      // An empty value or one starting with a minus sign has no leading digit and counts as no
      // length.
      if (!n) return false;
      *value = std::strtoll(digits, nullptr, 10);
      return true;
    }
    const char* next = std::strchr(line, '\n');
    line = next ? next + 1 : nullptr;
  }
  return false;
}

}  // namespace

void SetSocketTimeOut(DWORD milliseconds, SOCKET s) {
  // 1,500 ms becomes 1 s and 500,000 µs.
  timeval limit{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
  if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
    ZELTrace("SetSocketTimeOut: Id: %d (SO_SNDTIMEO) - Error: %d", s, WSAGetLastError());
  if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
    ZELTrace("SetSocketTimeOut: Id: %d (SO_RCVTIMEO) - Error: %d", s, WSAGetLastError());
}

int InitializeSocket(SOCKET s) {
  SetSocketTimeOut(10000, s);
  // The 60 s linger makes a close wait for unsent data; CloseSocketExt looks for it and moves such
  // a close to another thread.
  linger value{1, 60};
  if (setsockopt(s, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0)
    ZELTrace("InitializeSocket: Id: %d (SO_LINGER) - Error: %d", s, WSAGetLastError());
  return 0;
}

int EnableAsyncSocket(SOCKET s) {
  if (WSAAsyncSelect(s, ZELGetMainContainerWindow(), CMSG_WSA_SIPTCP_EVENTMESSAGE, FD_READ | FD_CLOSE) != 0)
    ZELTrace("EnableAsyncSocket: Id: %d - Error: %d", s, WSAGetLastError());
  return 0;
}

BOOL DisableAsyncSocket(HWND window, SOCKET s) {
  if (!window) return FALSE;
  if (WSAAsyncSelect(s, window, 0, 0) != 0) ZELTrace("DisableAsyncSocket: Id: %d - Error: %d", s, WSAGetLastError());
  // Blocking mode comes second: Winsock refuses it while an event selection is still active on the
  // socket.
  u_long off = 0;
  if (ioctlsocket(s, FIONBIO, &off) != 0) ZELTrace("EnableBlockSocket: Id: %d - Error: %d", s, WSAGetLastError());
  return TRUE;
}

BOOL DisableBlockSocket(SOCKET s) {
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) ZELTrace("DisableBlockSocket: Id: %d - Error: %d", s, WSAGetLastError());
  return TRUE;
}

BOOL EnableBlockSocket(SOCKET s) {
  u_long off = 0;
  if (ioctlsocket(s, FIONBIO, &off) != 0) ZELTrace("EnableBlockSocket: Id: %d - Error: %d", s, WSAGetLastError());
  return TRUE;
}

int CloseSocketExt(SOCKET* variable) {
  if (!variable || *variable == INVALID_SOCKET || *variable == 0) return WSAENOTSOCK;
  // Taken and cleared before the shutdown, so a later call on the same variable stops at the check
  // above instead of closing a number the system may have given to a new socket.
  const SOCKET s = *variable;
  *variable = INVALID_SOCKET;
  shutdown(s, SHUT_RDWR);
  linger value{};
  int length = sizeof value;
  // Captures the socket by value, because the detached thread can outlive this call and its
  // locals.
  auto close = [s] {
    const int result = closesocket(s);
    if (result != 0) {
      ZELTrace("CloseSocketExt: Id: %d - Error: %d", s, WSAGetLastError());
    } else {
      ZELTrace("@CloseSocketExt: Id: %d [OK]: %d", s, WSAGetLastError());
    }
    return result;
  };
  // Only a positive linger can hold up closesocket; a linger of zero ends the connection at once,
  // so that close runs here and its result is returned.
  if (getsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&value), &length) == 0 && value.l_onoff &&
      value.l_linger > 0) {
    std::thread(close).detach();
    return 0;
  }
  return close();
}

// Time-outs and WSAEWOULDBLOCK are not in the list: after them the connection may still be usable.
BOOL IsSocketDisconnectError(int error) {
  switch (error) {
    case WSAENOTSOCK:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOTCONN:
    case WSAEDISCON:
      return TRUE;
    default:
      return FALSE;
  }
}

void IPv4ToString(DWORD address, char* output) {
  const auto* b = reinterpret_cast<const BYTE*>(&address);
  std::sprintf(output, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

int SendBuffer(SOCKET s, const char* data, int length, DWORD flags) {
  int sent = 0;
  while (sent < length) {
    // send may take only part of the data, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = send(s, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<int>(n);
      continue;
    }
    const int error = WSAGetLastError();
    if (Retry(error, flags)) continue;
    ZELTrace("SendBuffer: Id: %d - #1 Error: %d", s, error);
    // Set again in case the logging changed it, since the return value does not carry the error.
    WSASetLastError(error);
    return kSendBufferFailed;
  }
  return 0;
}

int SendToBuffer(SOCKET s, int length, const char* data, const sockaddr* address) {
  int sent = 0;
  while (sent < length) {
    // 16 is the size of an IPv4 sockaddr_in, so the address has to be of that kind.
    const ssize_t n = sendto(s, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL, address, 16);
    if (n < 0) {
      const int error = WSAGetLastError();
      ZELTrace("SendToBuffer: Id: %d - #1 Error: %d", s, error);
      WSASetLastError(error);
      return kSendBufferFailed;
    }
    sent += static_cast<int>(n);
  }
  return 0;
}

// `*length` is the wanted count on entry and is written only on success. After an error or an
// early close it still holds the wanted count, not what arrived. The buffer is zeroed first, so
// the part not received reads as zeros.
int ReceiveBuffer(SOCKET s, char* buffer, int* length, DWORD flags) {
  const int wanted = *length;
  std::memset(buffer, 0, static_cast<size_t>(wanted));
  int received = 0;
  ULONGLONG waitStart = Now();
  while (received < wanted) {
    const ssize_t n = recv(s, buffer + received, static_cast<size_t>(wanted - received), 0);
    if (n < 0) {
      const int error = ReceiveError(s, waitStart);
      if (Retry(error, flags)) {
        // A new wait begins; with the old start, every later block would at once count as a
        // time-out.
        if (error == WSAETIMEDOUT) waitStart = Now();
        continue;
      }
      ZELTrace("ReceiveBuffer: Id: %d - Error: %d, Total Amount: %d, Current Received: %d", s, error, wanted, -1);
      return error;
    }
    // The loop asks for at least one byte, so 0 can only mean that the peer closed its side.
    if (n == 0) {
      ZELTrace("ReceiveBuffer: Id: %d - Connection Closed,  Last Error: %d, Total Amount: %d, Current Received: %d", s,
               WSAGetLastError(), wanted, 0);
      return WSAEDISCON;
    }
    received += static_cast<int>(n);
    // Each arrival restarts the wait, so the time-out limits the silence between parts, not the
    // whole transfer.
    waitStart = Now();
    if (flags & ZELSOCK_FIRSTCHUNK) {
      *length = received;
      return 0;
    }
  }
  *length = received;
  return 0;
}

int ReceiveFromBuffer(int* length, SOCKET s, char* buffer, DWORD flags, sockaddr* address, int* addressLength) {
  std::memset(buffer, 0, static_cast<size_t>(*length));
  ULONGLONG waitStart = Now();
  for (;;) {
    const int n = recvfrom(s, buffer, *length, 0, address, addressLength);
    // Zero is a success here, unlike in ReceiveBuffer: a datagram may be empty.
    if (n >= 0) {
      *length = n;
      return 0;
    }
    const int error = ReceiveError(s, waitStart);
    if (Retry(error, flags)) {
      if (error == WSAETIMEDOUT) waitStart = Now();
      continue;
    }
    ZELTrace("ReceiveFromBuffer: Id: %d - Get Header - Error: %d", s, error);
    return error;
  }
}

// Advances `buf` and reduces `len` as data goes out, so after a failure they describe the unsent
// rest. A caller that frees the block must keep its own pointer to the start. The overlapped
// argument is not used; the call returns when all is sent or has failed.
int WSASendBuffer(WSAOVERLAPPED*, WSABUF* buffer, SOCKET s) {
  while (buffer->len > 0) {
    // Polled rather than selected: a socket numbered past select's 1,024 is waited on too.
    WSAPOLLFD writable{s, POLLWRNORM, 0};
    // The 30 s start anew for each part. When they pass, the result is WAIT_TIMEOUT, not
    // WSAETIMEDOUT.
    const int ready = WSAPoll(&writable, 1, static_cast<INT>(kSendWaitMs));
    if (ready <= 0) {
      const int error = ready == 0 ? static_cast<int>(WAIT_TIMEOUT) : WSAGetLastError();
      ZELTrace("WSASendBuffer: WSAWaitForMultipleEvents Error: %d, Socket: %d", error, s);
      return error;
    }
    // MSG_DONTWAIT keeps a blocking socket from waiting inside send, where the poll's limit would
    // not apply. If the space is gone again, the loop returns to the poll.
    const ssize_t n = send(s, buffer->buf, buffer->len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) continue;
      return error;
    }
    buffer->buf += n;
    buffer->len -= static_cast<ULONG>(n);
  }
  return 0;
}

int UDPGetValidListenPort(int start, int end, BOOL even) {
  for (;;) {
    ZELTrace("UDPGetValidListenPort: [START] - Start: %d, End: %d, Even: %s", start, end, even ? "TRUE" : "FALSE");
    // Start 0 lets the system choose the port, so the caller's end is replaced by the widest
    // range.
    if (start == 0) end = 65534;
    // With `even`, a start of 5061 becomes 5062 before the range check.
    if (even && (start & 1)) ++start;
    if (start >= 65535 || end < start) {
      ZELTrace("UDPGetValidListenPort: [OVERFLOW] - %d-%d", start, end);
      return 0;
    }
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(start));
    int tried = start;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      int length = sizeof address;
      if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        const int port = ntohs(address.sin_port);
        // With start 0 the search goes on from the port the system gave: an odd 40001 with `even`
        // set leads to 40002 next, within the range widened above.
        tried = port;
        if (!even || (port & 1) == 0) {
          // The probe socket is closed before the caller binds the port; the number is not held
          // for it.
          closesocket(s);
          ZELTrace("UDPGetValidListenPort: [OK] - Port: %d", port);
          return port;
        }
      } else {
        ZELTrace("UDPGetValidListenPort: [QUERY PORT FAILED] - %d-%d", start, end);
      }
    }
    closesocket(s);
    start = tried + 1;
  }
}

void AddIPResolvedToCache(const char* address, const char* host) {
  ResolverCache& cache = Cache();
  const DWORD now = GetTickCount();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    // Replaces an older entry for the same host. When two hosts share an address, the reverse map
    // keeps only the later one.
    cache.byHost[host] = {address, now};
    cache.byAddress[address] = {host, now};
  }
  ZELTrace("AddIPResolvedToCache: \"%s\" to %s", host, address);
}

// Unlike the other readers, this one enforces the lifetime and removes an expired entry. The age
// is an unsigned difference, so it stays right when the tick count wraps to zero. `*address` is
// written only on success.
BOOL LookupResolvedIP(const char* host, DWORD* address) {
  ResolverCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  auto it = cache.byHost.find(host ? host : "");
  if (it == cache.byHost.end()) return FALSE;
  // A name may move to another address: an entry counts for five minutes.
  if (GetTickCount() - it->second.stamp >= kCacheLifetimeMs) {
    auto back = cache.byAddress.find(it->second.value);
    // The reverse entry goes only while it still names this host; a host stored later for the same
    // address keeps its own. This must precede the erase of `it`, which it reads.
    if (back != cache.byAddress.end() && back->second.value == it->first) cache.byAddress.erase(back);
    cache.byHost.erase(it);
    return FALSE;
  }
  *address = inet_addr(it->second.value.c_str());
  return TRUE;
}

void ResolveCacheClear() {
  ResolverCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.byHost.clear();
  cache.byAddress.clear();
}

BOOL ResolveCacheLookup(const char* key, BOOL* isAddress) {
  ResolverCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  auto it = cache.byHost.find(key ? key : "");
  if (it == cache.byHost.end()) return FALSE;
  if (isAddress) *isAddress = IsDottedIPv4(it->second.value.c_str()) != 0;
  return TRUE;
}

std::vector<std::string> ResolveCacheCollect(const char* key) {
  std::vector<std::string> values;
  if (!key) return values;
  ResolverCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  // Each map holds one entry per key, so the result has at most one value.
  const auto& table = IsIPv4Text(key) ? cache.byAddress : cache.byHost;
  auto it = table.find(key);
  if (it != table.end()) values.push_back(it->second.value);
  return values;
}

DWORD GetPeerAddress(SOCKET s) {
  sockaddr_in peer{};
  int length = sizeof peer;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) return 0;
  return peer.sin_addr.s_addr;
}

size_t UnacknowledgedBytes(SOCKET s) {
  int queued = 0;
  if (ioctl(s, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

DWORD ResolveToIP(int* port, const char* hostText, BOOL useCache) {
  std::string host, service = "5060";
  if (hostText) {
    host = hostText;
    if (port && *port != 0) service = std::to_string(*port);
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
      // A port in the text wins over the caller's: "host:5070" with 5080 in `*port` gives 5070.
      service = host.substr(colon + 1);
      host.resize(colon);
    }
  } else {
    char own[256] = "";
    gethostname(own, sizeof own - 1);
    host = own;
  }
  // StrTrim works in place on a terminated text; the explicit zero puts the terminator inside the
  // string's own length, and the resize below drops it with whatever was trimmed.
  host.push_back('\0');
  service.push_back('\0');
  StrTrim(host.data());
  StrTrim(service.data());
  host.resize(std::strlen(host.c_str()));
  service.resize(std::strlen(service.c_str()));
  // Lower case makes one cache entry serve every spelling of a name.
  host = base::LowerAscii(host);
  // Written before the look-up, so the caller's port changes even when the host cannot be
  // resolved.
  if (port) *port = std::atoi(service.c_str());

  // The dotted-address check answers the address itself, so 0.0.0.0 passes it as 0.
  if (IsIPv4Text(host.c_str()) && !IsDottedIPv4(host.c_str()) && inet_addr(host.c_str()) != 0) {
    ZELTrace("ResolveToIP: [INVALID] \"%s\"", host.c_str());
    return 0xFFFFFFFF;
  }
  DWORD address = 0;
  if (useCache && LookupResolvedIP(host.c_str(), &address)) return address;
  // Dotted addresses are answered without a query; INADDR_NONE means the text is not one and sends
  // it to the resolver.
  address = inet_addr(host.c_str());
  if (address == 0) {
    ZELTrace("ResolveToIP: [ERROR] %d \"%s\"", static_cast<int>(GetLastError()), host.c_str());
    return 0xFFFFFFFF;
  }
  if (address == INADDR_NONE) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) {
      for (addrinfo* a = found; a; a = a->ai_next) {
        // There is no break, so the last IPv4 address in the list is the one used. Without any,
        // the address stays INADDR_NONE and the call fails below.
        if (a->ai_family == AF_INET) address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      }
      freeaddrinfo(found);
      if (address == 0) {
        if (hostent* entry = gethostbyname(host.c_str())) {
          for (char** a = entry->h_addr_list; a && *a; ++a) {
            DWORD candidate;
            std::memcpy(&candidate, *a, sizeof candidate);
            if (candidate) {
              address = candidate;
              break;
            }
          }
        }
      }
    }
  }
  if (address == INADDR_NONE || address == 0) {
    ZELTrace("ResolveToIP: [ERROR] \"%s\"", host.c_str());
    return 0xFFFFFFFF;
  }
  char text[65];
  IPv4ToString(address, text);
  // Stored even without `useCache`, so a forced look-up refreshes the entry for later callers.
  AddIPResolvedToCache(text, host.c_str());
  return address;
}

void SetHTTPReadBodyLimit(DWORD bytes) {
  g_bodyLimit = bytes;
}

BOOL HTTPReadRequest(SOCKET s, char** header, char** body, DWORD* bodyLength) {
  *header = *body = nullptr;
  *bodyLength = 0;
  // String growth can throw; the handler turns that into the ordinary failure with all outputs
  // cleared.
  try {
    std::string received;
    size_t end = std::string::npos;
    while (end == std::string::npos) {
      // Tested before each receive, so the collected text can pass the limit by just under one
      // chunk: at most 65,535 + 2,048 bytes.
      if (received.size() >= kHeaderLimit) {
        ZELTrace("HTTPReadRequest: Id: %d - Header longer than %d bytes", s, static_cast<int>(kHeaderLimit));
        return FALSE;
      }
      char chunk[kHeaderChunk];
      int length = kHeaderChunk;
      // Time-outs are not retried here, so a peer that falls silent within the header ends the
      // read. The body read below does retry them.
      if (ReceiveBuffer(s, chunk, &length, ZELSOCK_FIRSTCHUNK | ZELSOCK_RETRYBLOCK) != 0) return FALSE;
      // Only the new bytes and the three before them can complete the blank line: a peer that
      // sends one byte at a time costs no more than one that sends the header at once.
      const size_t from = received.size() >= 3 ? received.size() - 3 : 0;
      received.append(chunk, static_cast<size_t>(length));
      end = received.find("\r\n\r\n", from);
    }
    const size_t headerLength = end + 4;
    *header = StrDupExt(received.substr(0, headerLength).c_str());
    long long declared = 0;
    if (ContentLength(*header, &declared) && declared > 0) {
      // Compared before the narrowing to DWORD, where 4,294,967,297 would turn into 1.
      if (static_cast<unsigned long long>(declared) > g_bodyLimit.load()) {
        ZELTrace("HTTPReadRequest: Id: %d - Body of %lld bytes refused", s, declared);
        FreeOutputs(header, body, bodyLength);
        return FALSE;
      }
      *bodyLength = static_cast<DWORD>(declared);
      *body = static_cast<char*>(HeapAllocExt(*bodyLength + 1));
      // Body bytes often arrive with the header. With 300 bytes received, a 200-byte header and
      // 500 declared, 100 are copied here and 400 are still to be read. Bytes beyond the declared
      // length are dropped.
      const size_t early = std::min<size_t>(received.size() - headerLength, *bodyLength);
      std::memcpy(*body, received.data() + headerLength, early);
      if (early < *bodyLength) {
        int rest = static_cast<int>(*bodyLength - early);
        if (ReceiveBuffer(s, *body + early, &rest, ZELSOCK_RETRYBLOCK | ZELSOCK_RETRYTIMEOUT) != 0) {
          FreeOutputs(header, body, bodyLength);
          return FALSE;
        }
      }
    }
    return TRUE;
  } catch (...) {
    FreeOutputs(header, body, bodyLength);
    return FALSE;
  }
}

int IcmpPing(const char* payload, HANDLE icmp, const char* host, DWORD timeout) {
  const DWORD address = ResolveToIP(nullptr, host, TRUE);
  if (address == 0xFFFFFFFF) return -1;
  const char* data = payload && *payload ? payload : kPingDefaultPayload;
  const WORD size = static_cast<WORD>(std::strlen(data));
  const DWORD replySize = size + 36 + sizeof(ICMP_ECHO_REPLY);
  char* reply = static_cast<char*>(HeapAllocExt(replySize));
  const DWORD count = IcmpSendEcho(icmp, address, const_cast<char*>(data), size, nullptr, reply, replySize, timeout);
  const auto* echo = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply);
  // A round trip of 0 ms is a valid answer, so failure is -1 and callers must not test for zero.
  const int result = count && echo->Status == IP_SUCCESS ? static_cast<int>(echo->RoundTripTime) : -1;
  HeapFreeExt(reply);
  return result;
}

BOOL PingHost(const char* payload, const char* host) {
  for (int round = 0; round < 3; ++round) {
    // The pause comes only between rounds. A round also counts when no ICMP handle was available
    // or the name did not resolve.
    if (round) Sleep(1000);
    HANDLE icmp = IcmpCreateFile();
    if (icmp == INVALID_HANDLE_VALUE) {
      ZELTrace("PingHost: [FAILED] \"%s\" - No ICMP socket - Error: %d", host ? host : "",
               static_cast<int>(GetLastError()));
      continue;
    }
    const int time = IcmpPing(payload, icmp, host, 1000);
    IcmpCloseHandle(icmp);
    if (time != -1) return TRUE;
  }
  return FALSE;
}

ZELSocketRecord::~ZELSocketRecord() {
  if (s != INVALID_SOCKET) CloseSocketExt(&s);
}

ZELSocketPtr ZELSocketCreateTCP(ZELSocketPtr* out) {
  ZELSocketPtr pointer;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    WSAGetLastError();
  } else {
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SetSocketTimeOut(30000, s);
    pointer.InitNew()->s = s;
  }
  // Assigned on failure too, so `out` receives the empty pointer; on success it and the result
  // share one record, and the socket closes with the last of them.
  if (out) out->Assign(pointer);
  return pointer;
}
