#include "sip/receive.h"

#include <platform/asyncselect.h>
#include <platform/clock.h>
#include <platform/threads.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "sip/send.h"
#include "sip/text_internal.h"

namespace {

std::atomic<SIPMessageRouter> g_router{nullptr};

// Read state of a TCP connection: its framer, and whether a peer connected to us (an accepted
// connection) rather than the account to its server. Keyed by handle; the socket record's weak id
// (never reused) tells a handle the system gave out again from the connection that had it before,
// whose leftover bytes must not start the new stream.
struct Stream {
  DWORD socketId = 0;
  bool accepted = false;
  SIPStreamFramer framer;
};
std::mutex g_streamLock;
std::map<SOCKET, Stream>& Streams() {
  static auto* streams = new std::map<SOCKET, Stream>();
  return *streams;
}
// Under g_streamLock.
Stream& StreamOf(SOCKET s, DWORD socketId) {
  Stream& stream = Streams()[s];
  if (stream.socketId != socketId) stream = Stream{socketId, false, {}};
  return stream;
}

bool IsBlankHeaderLine(char c) {
  return c == '\r' || c == '\n';
}

// The Content-Length of a header block; -1 when it is not a plain number.
long long BodyLength(const std::string& header) {
  std::string value;
  const char* names[] = {"Content-Length", "l"};
  for (const char* name : names) {
    if (sipinternal::FindHeader(header.c_str(), name, &value) == nullptr) continue;
    std::string digits = sipinternal::Trim(value);
    if (digits.empty() || digits.size() > 16) return -1;
    for (char c : digits) {
      if (c < '0' || c > '9') return -1;
    }
    return std::stoll(digits);
  }
  return 0;
}

void Route(const SIPTransactionPtr& owner, const std::string& header, const std::string& body,
           const sockaddr_in& from) {
  SIPMessageRouter router = g_router.load();
  if (router == nullptr) return;
  char address[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
  router(owner, header.c_str(), body.c_str(), address, ntohs(from.sin_port));
}

void LogReceived(const SIPTransaction* t, SOCKET s, const std::string& text, const sockaddr_in& from, bool ok) {
  const BYTE* b = reinterpret_cast<const BYTE*>(&from.sin_addr.s_addr);
  if (ok) {
    SIPLog("Received SIP: %08X, Socket: %d - %s (%d Bytes) from %d.%d.%d.%d:%d", SIPTraceId(t), s,
           SIPIsStatusLine(text.c_str()) ? "Response" : "Request", static_cast<int>(text.size()), b[0], b[1], b[2],
           b[3], ntohs(from.sin_port));
  } else {
    SIPLog("Error %d Receiving SIP: %08X, Socket: %d - (%d Bytes) from %d.%d.%d.%d:%d", WSAGetLastError(),
           SIPTraceId(t), s, static_cast<int>(text.size()), b[0], b[1], b[2], b[3], ntohs(from.sin_port));
  }
}

void Pong(const SIPTransaction* t, SIPSOCKET* socket, SIZE_T bytes, const sockaddr_in& from) {
  const BYTE* b = reinterpret_cast<const BYTE*>(&from.sin_addr.s_addr);
  SIPLog("SIPKeepAlive: Received SIP: %08X, Socket: %d - PONG Keep Alive (%d Bytes) from %d.%d.%d.%d:%d", SIPTraceId(t),
         socket->Socket, static_cast<int>(bytes), b[0], b[1], b[2], b[3], ntohs(from.sin_port));
  socket->LastPongTick = GetTickCount();
}

bool IsLostConnection(int error) {
  return error == ECONNRESET || error == ENOTCONN || error == ECONNABORTED || error == ENETDOWN ||
         error == ENETUNREACH || error == ENETRESET || error == EBADF || error == ENOTSOCK;
}

void ConnectionLost(const SIPTransactionPtr& owner, SOCKET s, bool accepted) {
  SIPLog("SIPListenerOnNewRequest: SIP: %08X - Socket has been closed...", SIPTraceId(owner.get()));
  // The owner of an accepted connection is the account itself; a caller hanging up its
  // connection says nothing about the account's own one to its server.
  if (!accepted) {
    SIPSetTransactionEndReason(SIP_END_CANCELLED, 0, owner);
    SIPInvokeTransportErrorEvent(owner, 503);
  }
  SIPListenerOnClose(s);
  SIPCloseAllConnectionsRelated(s);
}

}  // namespace

bool SIPGetContentLength(const std::string& header, INT32* length) {
  *length = 0;
  std::string value;
  if (sipinternal::FindHeader(header.c_str(), "Content-Length", &value) == nullptr &&
      sipinternal::FindHeader(header.c_str(), "l", &value) == nullptr) {
    return false;
  }
  *length = sipinternal::ReadInt(value);
  return true;
}

bool SIPSplitReceived(const std::string& text, std::string* header, std::string* body, bool* pong) {
  header->clear();
  body->clear();
  *pong = text.size() >= 2 && text[0] == '\r' && text[1] == '\n';
  size_t start = 0;
  while (start < text.size() && IsBlankHeaderLine(text[start])) ++start;
  const std::string rest = text.substr(start);
  if (SIPGetMethodFromText(rest.c_str()) == 0 && !SIPIsStatusLine(rest.c_str())) return false;
  size_t blank = rest.find("\r\n\r\n");
  if (blank == std::string::npos) {
    *header = rest;
    return true;
  }
  *header = rest.substr(0, blank + 2);
  INT32 length = 0;
  SIPGetContentLength(*header, &length);
  if (length >= 1) *body = rest.substr(blank + 4, SIP_RECEIVE_BODY_LIMIT);
  return true;
}

INT32 SIPStreamFeed(SIPStreamFramer* framer, const char* data, SIZE_T length, std::vector<std::string>* messages,
                    INT32* pongs) {
  std::string& buffer = framer->Buffer;
  buffer.append(data, length);
  for (;;) {
    // Line ends between messages: a lone CR LF is a keep-alive reply, a double one a ping.
    size_t start = 0;
    while (start < buffer.size() && IsBlankHeaderLine(buffer[start])) ++start;
    if (start > 0) {
      if (start == buffer.size() && buffer != "\r\n" && buffer.back() == '\r') {
        buffer.erase(0, start - 1);  // a CR whose LF is still on the way
        return SIP_FRAME_MORE;
      }
      if (start == 2 && buffer.size() == 2 && buffer == "\r\n") ++*pongs;
      buffer.erase(0, start);
    }
    if (buffer.empty()) return SIP_FRAME_MORE;
    size_t blank = buffer.find("\r\n\r\n");
    if (blank == std::string::npos) {
      return buffer.size() > SIP_RECEIVE_HEADER_LIMIT ? SIP_FRAME_VIOLATION : SIP_FRAME_MORE;
    }
    const size_t headerLength = blank + 4;
    if (headerLength > SIP_RECEIVE_HEADER_LIMIT) return SIP_FRAME_VIOLATION;
    const long long body = BodyLength(buffer.substr(0, headerLength));
    if (body < 0 || body > static_cast<long long>(SIP_RECEIVE_BODY_LIMIT)) return SIP_FRAME_VIOLATION;
    const size_t total = headerLength + static_cast<size_t>(body);
    if (buffer.size() < total) return SIP_FRAME_MORE;
    messages->push_back(buffer.substr(0, total));
    buffer.erase(0, total);
  }
}

void SIPSetMessageRouter(SIPMessageRouter router) {
  g_router.store(router);
}

void SIPListenerOnClose(SOCKET s) {
  std::lock_guard<std::mutex> hold(g_streamLock);
  Streams().erase(s);
}

void SIPListenerOnNewRequest(SOCKET s) {
  SIPTransactionPtr owner;
  SIPSocketPtr socket;
  if (!SIPConnectionLookup(s, &owner, &socket)) return;
  if (!SIPIsValidTransaction(owner)) return;
  if ((SIPGetRootAccount(owner.get())->TestOptions & 1) != 0) return;
  const bool tcp = SIPIsTCPTransport(owner.get());
  char buffer[8192];
  if (!tcp) {
    // Notifications come on edges: every datagram waiting is taken now.
    for (;;) {
      sockaddr_in from{};
      int fromLength = sizeof from;
      int n = recvfrom(s, buffer, sizeof buffer - 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        if (error == EINTR) continue;
        SIPLog("Error %d Receiving Packet", error);
        if (IsLostConnection(error) || error == ECONNREFUSED) ConnectionLost(owner, s, false);
        return;
      }
      std::string text(buffer, static_cast<size_t>(n));
      std::string header, body;
      bool pong = false;
      const bool ok = SIPSplitReceived(text, &header, &body, &pong);
      if (pong) Pong(owner.get(), socket.get(), text.size(), from);
      LogReceived(owner.get(), s, text, from, ok);
      Route(owner, header, body, from);
    }
  }
  sockaddr_in from{};
  int fromLength = sizeof from;
  getpeername(s, reinterpret_cast<sockaddr*>(&from), &fromLength);
  std::vector<std::string> messages;
  INT32 pongs = 0;
  bool violation = false;
  bool closed = false;
  bool accepted = false;
  {
    std::lock_guard<std::mutex> hold(g_streamLock);
    Stream& stream = StreamOf(s, LockedPtrGetWeakId(socket));
    accepted = stream.accepted;
    SIPStreamFramer& framer = stream.framer;
    for (;;) {
      ssize_t n = recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      if (SIPStreamFeed(&framer, buffer, static_cast<SIZE_T>(n), &messages, &pongs) == SIP_FRAME_VIOLATION) {
        violation = true;
        break;
      }
    }
  }
  for (INT32 i = 0; i < pongs; ++i) {
    SIPLog("SIPKeepAlive: Socket: %d - Received PONG", s);
    socket->LastPongTick = GetTickCount();
  }
  for (const std::string& text : messages) {
    std::string header, body;
    bool pong = false;
    const bool ok = SIPSplitReceived(text, &header, &body, &pong);
    LogReceived(owner.get(), s, text, from, ok);
    Route(owner, header, body, from);
  }
  if (violation) {
    SIPLog("SIPListenerOnNewRequest: SIP: %08X, Socket: %d - Message over the size limits, connection closed",
           SIPTraceId(owner.get()), s);
    SIPListenerOnClose(s);
    SIPCloseAllConnectionsRelated(s);
  } else if (closed) {
    ConnectionLost(owner, s, accepted);
  }
}

namespace {

HWND g_window = nullptr;
UINT g_message = 0;

BOOL EnableNotify(SOCKET s, INT32 mask) {
  return WSAAsyncSelect(s, g_window, g_message, mask) == 0 ? 1 : 0;
}
void DisableNotify(SOCKET s) {
  WSAAsyncSelect(s, g_window, 0, 0);
}
const SIPSocketNotifier kWindowNotifier = {EnableNotify, DisableNotify};

}  // namespace

void SIPInstallWindowNotifier(HWND window, UINT message) {
  g_window = window;
  g_message = message;
  SIPSetSocketNotifier(&kWindowNotifier);
}

void SIPOnSocketMessage(WPARAM wParam, LPARAM lParam) {
  const SOCKET s = static_cast<SOCKET>(wParam);
  switch (WSAGETSELECTEVENT(lParam)) {
    case FD_READ:
      SIPListenerOnNewRequest(s);
      break;
    case FD_ACCEPT: {
      SIPTransactionPtr owner = SIPConnectionOwner(s);
      for (;;) {
        SOCKET accepted = accept(s, nullptr, nullptr);
        if (accepted == INVALID_SOCKET) break;
        if (!owner.IsSet()) {
          closesocket(accepted);
          continue;
        }
        sockaddr_in peer{};
        int length = sizeof peer;
        getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length);
        SIPSocketPtr record = SIPNewSocket(accepted);
        {
          std::lock_guard<std::mutex> hold(g_streamLock);
          StreamOf(accepted, LockedPtrGetWeakId(record)).accepted = true;
        }
        SIPAddConnection(record, SIP_MASK_CONNECTION, peer.sin_addr.s_addr, ntohs(peer.sin_port), owner, 1);
        SIPListenerOnNewRequest(accepted);  // bytes that came with the connection
      }
      break;
    }
    case FD_CLOSE:
      SIPListenerOnNewRequest(s);  // what the peer sent before it closed
      SIPListenerOnClose(s);
      SIPCloseAllConnectionsRelated(s);
      break;
    default:
      break;
  }
}
