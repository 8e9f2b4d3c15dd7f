// The local HTTP proxy (see httpproxy.h).
#include "net/httpproxy.h"

#include <platform/text.h>
#include <platform/threads.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "base/heap.h"
#include "base/listvalues.h"
#include "base/log.h"
#include "base/sockethelpers.h"
#include "base/strings.h"
#include "net/httptext.h"

namespace {

constexpr size_t kNameSize = 261;
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 16u << 20;
constexpr DWORD kTimeoutMs = 30000;
constexpr DWORD kTunnelTimeoutMs = 86400000;
constexpr size_t kRelaySize = 8196;

bool IsLoopback(const sockaddr_in& address) { return (ntohl(address.sin_addr.s_addr) >> 24) == 127; }

void SetOptions(SOCKET s, DWORD timeoutMs) {
  // The platform's zero-sized socket buffers mean "no copy" there; on Linux they mean the smallest
  // buffers, which would throttle every transfer, so the system's sizes stay.
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SetSocketTimeOut(timeoutMs, s);
}

bool SendAll(SOCKET s, const std::string& data) {
  return data.empty() || SendBuffer(s, data.data(), static_cast<int>(data.size()), 0) == 0;
}

void SendBadGateway(SOCKET client) {
  SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// Reads one answer of the origin: its head and its whole body, whatever frames it.
class AnswerReader {
 public:
  explicit AnswerReader(SOCKET s) : s_(s) {}

  // 1 with the answer's bytes appended to `out`; 0 when the origin failed or broke a limit.
  bool Read(bool headRequest, std::string* out) {
    while (true) {
      size_t end;
      while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (buffer_.size() > kMaxHead || !Fill()) return false;
      }
      if (end + 4 > kMaxHead) return false;
      const std::string head = Take(end + 4);
      out->append(head);
      HTTPStatusLine status{};
      if (!HTTPParseStatusLine(head.c_str(), &status)) return false;
      if (status.status >= 100 && status.status < 200) continue;  // an interim answer; the final one follows
      if (headRequest || status.status == 204 || status.status == 304) return true;
      char value[64] = "";
      if (GetHeaderValue(head.c_str(), "Transfer-Encoding", value, sizeof value) && StrFindNoCase(value, "chunked"))
        return Chunked(out);
      if (GetHeaderValue(head.c_str(), "Content-Length", value, sizeof value)) {
        char* stop = nullptr;
        const unsigned long long length = std::strtoull(value, &stop, 10);
        if (stop == value || length > kMaxBody) return false;
        return Exactly(static_cast<size_t>(length), out);
      }
      // No length: the body ends when the origin closes.
      while (Fill()) {
        if (buffer_.size() > kMaxBody) return false;
      }
      if (!closed_) return false;
      out->append(Take(buffer_.size()));
      return true;
    }
  }

 private:
  bool Fill() {
    char piece[16384];
    const int n = static_cast<int>(recv(s_, piece, sizeof piece, 0));
    if (n > 0) {
      buffer_.append(piece, static_cast<size_t>(n));
      return true;
    }
    closed_ = n == 0;
    return false;
  }
  std::string Take(size_t n) {
    std::string part = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return part;
  }
  bool Exactly(size_t n, std::string* out) {
    while (buffer_.size() < n) {
      if (!Fill()) return false;
    }
    out->append(Take(n));
    return true;
  }
  bool Line(std::string* out, std::string* line) {
    size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
      if (buffer_.size() > kMaxHead || !Fill()) return false;
    }
    *line = Take(end + 2);
    out->append(*line);
    return true;
  }
  bool Chunked(std::string* out) {
    size_t total = 0;
    std::string line;
    while (true) {
      if (!Line(out, &line)) return false;
      char* stop = nullptr;
      const unsigned long long size = std::strtoull(line.c_str(), &stop, 16);
      if (stop == line.c_str()) return false;
      if (size == 0) break;
      total += size;
      if (total > kMaxBody || !Exactly(static_cast<size_t>(size) + 2, out)) return false;
    }
    do {  // trailers up to the blank line
      if (!Line(out, &line)) return false;
    } while (line != "\r\n");
    return true;
  }

  SOCKET s_;
  std::string buffer_;
  bool closed_ = false;
};

// Sets the socket to end with a reset when it is closed (SO_LINGER 0): its peer learns that the
// connection was cut, not ended, and nothing left unsent is kept.
void ResetOnClose(SOCKET s) {
  linger now{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

// Closes the socket: shut down both ways first, unless it is set to end with a reset (a shutdown
// would end it in order before the reset).
void CloseConnection(SOCKET s) {
  linger lingering{};
  int length = sizeof lingering;
  const bool reset = getsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&lingering), &length) == 0 &&
                     lingering.l_onoff && lingering.l_linger == 0;
  if (!reset) shutdown(s, SHUT_RDWR);
  closesocket(s);
}

// Relays bytes both ways until both directions have ended, a side fails, or nothing moves for the
// tunnel's time-out. A side that ends its sending (a half-close) ends only its direction: the other
// socket's writing side is shut after it, and the other direction goes on, so a client may send its
// request and half-close, and an origin may answer and half-close, as over a direct connection. A
// side that fails (a reset, or bytes it does not take) is passed on as a reset: a cut answer must
// not reach the client as one that ended in order.
void Tunnel(SOCKET client, SOCKET origin) {
  char buffer[kRelaySize];
  struct Direction {
    SOCKET from, to;
    bool open;
  } directions[2] = {{client, origin, true}, {origin, client, true}};
  while (directions[0].open || directions[1].open) {
    // Polled rather than selected: sockets numbered past select's 1,024 are relayed too.
    WSAPOLLFD readable[2];
    Direction* polled[2];
    ULONG count = 0;
    for (Direction& d : directions) {
      if (!d.open) continue;
      readable[count] = {d.from, POLLRDNORM, 0};
      polled[count++] = &d;
    }
    if (WSAPoll(readable, count, static_cast<INT>(kTunnelTimeoutMs)) <= 0) return;
    for (ULONG i = 0; i < count; ++i) {
      if (readable[i].revents == 0) continue;
      Direction& d = *polled[i];
      const ssize_t n = recv(d.from, buffer, sizeof buffer, 0);
      if (n <= 0 && d.from == origin) {
        ZELTrace("ZELHTTPProxyExecuteTransaction: [ERROR RECEIVING FROM PEER] Connection: %d", origin);
      }
      if (n == 0) {
        shutdown(d.to, SHUT_WR);
        d.open = false;
        continue;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        ResetOnClose(d.to);
        return;
      }
      if (SendBuffer(d.to, buffer, static_cast<int>(n), 0) != 0) {
        if (d.to == client) {
          ZELTrace("ZELHTTPProxyExecuteTransaction: [ERROR SENDING TO ORIGIN] Connection: %d", client);
        }
        // Whether it was reset or took nothing for the send time-out, neither side's bytes went
        // through whole.
        ResetOnClose(d.from);
        ResetOnClose(d.to);
        return;
      }
    }
  }
}

SOCKET ConnectOrigin(const char* host, int port, SOCKET client) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET || getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
    ZELTrace("ZELHTTPProxyExecuteTransaction: [ERROR CREATING SOCKET TO PEER] Connection: %d", s);
    if (s != INVALID_SOCKET) closesocket(s);
    (void)client;
    return INVALID_SOCKET;
  }
  sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  address.sin_port = htons(static_cast<uint16_t>(port));
  SetOptions(s, kTimeoutMs);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ZELTrace("ZELHTTPProxyExecuteTransaction: [ERROR CONECTING TO PEER] Connection: %d", s);
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

BOOL ZELHTTPProxyGetRequestInfo(const char* head, char* method, char* host, int* port) {
  if (!head || !*head) return FALSE;
  const char* p = head;
  size_t n = std::strcspn(p, " \t\r\n");
  if (n == 0 || n >= kNameSize) return FALSE;
  std::memcpy(method, p, n);
  method[n] = '\0';
  p += n;
  p += std::strspn(p, " \t");
  const size_t targetLength = std::strcspn(p, " \t\r\n");
  std::string value(p, targetLength);
  // Read into room for any header value, so a Host too long for its buffer is refused, not skipped.
  char header[kMaxHead] = "";
  if (GetHeaderValue(head, "Host", header, sizeof header)) value = header;
  value = value.substr(0, value.find_last_not_of(" \t") + 1);
  *port = 80;
  const size_t colon = value.find(':');
  if (colon != std::string::npos) {
    *port = std::atoi(value.c_str() + colon + 1);
    value.resize(colon);
  }
  if (value.empty() || value.size() >= kNameSize) return FALSE;
  std::memcpy(host, value.c_str(), value.size() + 1);
  return TRUE;
}

BOOL ZELHTTPProxyAdjustRequestMessage(char* head) {
  if (!head || !std::strstr(head, "\r\n\r\n")) return FALSE;
  static const char kFrom[] = "Proxy-Connection:";
  static const char kTo[] = "Connection:";
  for (char* at; (at = std::strstr(head, kFrom)) != nullptr;) {
    std::memcpy(at, kTo, sizeof kTo - 1);
    std::memmove(at + sizeof kTo - 1, at + sizeof kFrom - 1, std::strlen(at + sizeof kFrom - 1) + 1);
  }
  return TRUE;
}

BOOL ZELHTTPProxyExecuteTransaction(const char* method, const char* body, SOCKET client, const char* head,
                                    DWORD bodyLength, const char* host, int port) {
  SOCKET origin = ConnectOrigin(host, port, client);
  if (origin == INVALID_SOCKET) {
    SendBadGateway(client);
    return TRUE;
  }
  if (_stricmp(method, "CONNECT") != 0) {
    std::string answer;
    if (!SendAll(origin, head)) {
      ZELTrace("ZELHTTPProxyExecuteTransaction: [ERROR SENDING HEADERS TO PEER] Connection: %d", origin);
      SendBadGateway(client);
    } else if (bodyLength > 0 && SendBuffer(origin, body, static_cast<int>(bodyLength), 0) != 0) {
      ZELTrace("ZELHTTPProxyExecuteTransaction: [ERROR SENDING CONTENTS TO PEER] Connection: %d", origin);
      SendBadGateway(client);
    } else if (!AnswerReader(origin).Read(_stricmp(method, "HEAD") == 0, &answer)) {
      ZELTrace("ZELHTTPProxyExecuteTransaction: [ERROR RECEIVING FROM PEER] Connection: %d", origin);
      SendBadGateway(client);
    } else if (!SendAll(client, answer)) {
      ZELTrace("ZELHTTPProxyExecuteTransaction: [ERROR SENDING TO ORIGIN] Connection: %d", client);
    }
  } else {
    char line[64];
    FormatStripTabs(line, sizeof line, "%s 200 OK\r\n\r\n", "HTTP/1.1");
    if (SendAll(client, line)) {
      SetSocketTimeOut(kTunnelTimeoutMs, origin);
      Tunnel(client, origin);
    } else {
      ZELTrace("ZELHTTPProxyExecuteTransaction: [ERROR SENDING TO ORIGIN] Connection: %d", client);
    }
  }
  CloseConnection(origin);
  return TRUE;
}

DWORD WINAPI ZELHTTPProxyRequestThread(LPVOID parameter) {
  const auto client = static_cast<SOCKET>(reinterpret_cast<INT_PTR>(parameter));
  if (client == 0) return 0;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  char* head = nullptr;
  char* body = nullptr;
  try {
    SetOptions(client, kTimeoutMs);
    linger lingering{1, 60};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering);
    DWORD bodyLength = 0;
    char method[kNameSize] = "";
    char host[kNameSize] = "";
    int port = 80;
    if (!HTTPReadRequest(client, &head, &body, &bodyLength)) {
      ZELTrace("ZELHTTPProxyRequestThread: [ERROR RECEIVING] Connection: %d", client);
    } else if (!ZELHTTPProxyGetRequestInfo(head, method, host, &port)) {
      ZELTrace("ZELHTTPProxyRequestThread: [ERROR GETTING INFO] Connection: %d", client);
      SendBadGateway(client);
    } else if (!ZELHTTPProxyAdjustRequestMessage(head)) {
      ZELTrace("ZELHTTPProxyAdjustRequestMessage: [ERROR ADJUSTING MESSAGE] Connection: %d", client);
      SendBadGateway(client);
    } else {
      ZELHTTPProxyExecuteTransaction(method, body, client, head, bodyLength, host, port);
    }
  } catch (...) {
  }
  HeapFreeExt(head);
  HeapFreeExt(body);
  CloseConnection(client);
  return 0;
}

DWORD WINAPI ZELHTTPProxyWorkerThread(LPVOID parameter) {
  auto* worker = static_cast<ZELHTTPProxyWorker*>(parameter);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  worker->port = ntohs(worker->address.sin_port);
  if (!IsLoopback(worker->address)) {
    ZELTrace("ZELHTTPProxyWorkerThread: the listener is not bound to a loopback address; the proxy does not run");
    worker->listener = INVALID_SOCKET;
  }
  SOCKET listener;
  while ((listener = worker->listener.load()) != 0 && listener != INVALID_SOCKET) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const SOCKET client = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    if (client == INVALID_SOCKET) {
      if (worker->listener.load() != listener) break;
      ZELTrace("ZELHTTPProxyWorkerThread: WSAAccept error %d", WSAGetLastError());
      Sleep(10);
      continue;
    }
    if (!IsLoopback(peer)) {
      closesocket(client);
      continue;
    }
    ZELTrace("-ZELHTTPProxyWorkerThread: [NEW TRANSACTION]");
    HANDLE thread = CreateThread(nullptr, 0, ZELHTTPProxyRequestThread,
                                 reinterpret_cast<LPVOID>(static_cast<INT_PTR>(client)), 0, nullptr);
    if (thread) {
      CloseHandle(thread);
    } else {
      closesocket(client);
    }
  }
  ZELHTTPProxyWorkerFree(worker);
  HeapDelete(worker);
  return 0;
}

void ZELHTTPProxyWorkerStop(ZELHTTPProxyWorker* worker) {
  const SOCKET listener = worker->listener.load();
  if (listener == INVALID_SOCKET || listener == 0) return;
  // The worker closes the socket (through `closing`) and frees the record as soon as it sees the
  // listener reset, so everything else is done first: the shut socket fails every accept until then.
  worker->closing.store(listener);
  shutdown(listener, SHUT_RDWR);
  worker->listener.store(INVALID_SOCKET);
}

void ZELHTTPProxyWorkerFree(ZELHTTPProxyWorker* worker) {
  SOCKET listener = worker->listener.exchange(INVALID_SOCKET);
  if (listener == INVALID_SOCKET || listener == 0) listener = worker->closing.exchange(INVALID_SOCKET);
  if (listener != INVALID_SOCKET && listener != 0) {
    shutdown(listener, SHUT_RDWR);
    closesocket(listener);
  }
  LLRefFree(&worker->list);
}
