#include "sip/receive.h"

#include <platform/asyncselect.h>
#include <platform/clock.h>
#include <platform/threads.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/hosthooks.h"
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

// Where the header block ends: *headerEnd just after the line end of its last line, *bodyStart just
// after the empty line. Lines may end in CR LF or a bare LF. False when no empty line is there yet.
bool FindEmptyLine(std::string_view text, size_t* headerEnd, size_t* bodyStart) {
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    const size_t next = lf + 1;
    if (next < text.size() && text[next] == '\n') {
      *headerEnd = next;
      *bodyStart = next + 1;
      return true;
    }
    if (next + 1 < text.size() && text[next] == '\r' && text[next + 1] == '\n') {
      *headerEnd = next;
      *bodyStart = next + 2;
      return true;
    }
  }
  return false;
}

constexpr long long kNoLength = -1;
constexpr long long kBadLength = -2;

// The Content-Length (or compact "l") of a header block, read line by line so that a NUL byte in
// the block cannot hide it: the byte count, kNoLength without the header, kBadLength when its value
// is not a plain number.
// One line of it (without its LF): the byte count or kBadLength for a Content-Length line,
// kNoLength for any other line.
long long LineContentLength(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  size_t i = 0;
  if (text.size() >= 14 && (text[0] == 'C' || text[0] == 'c') && strncasecmp(text.data(), "Content-Length", 14) == 0) {
    i = 14;
  } else if (!text.empty() && (text[0] == 'l' || text[0] == 'L')) {
    i = 1;
  } else {
    return kNoLength;
  }
  while (i < text.size() && sipinternal::IsBlank(text[i])) ++i;
  if (i == text.size() || text[i] != ':') return kNoLength;
  const std::string_view digits = base::TrimBlanks(text.substr(i + 1));
  if (digits.empty() || digits.size() > 16) return kBadLength;
  long long length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kBadLength;
    length = length * 10 + (c - '0');
  }
  return length;
}

long long ContentLengthOf(std::string_view header) {
  for (size_t line = 0; line < header.size();) {
    size_t end = header.find('\n', line);
    if (end == std::string_view::npos) end = header.size();
    const long long length = LineContentLength(header.substr(line, end - line));
    if (length != kNoLength) return length;
    line = end + 1;
  }
  return kNoLength;
}

// FindEmptyLine and the ContentLengthOf of the header before it (the whole text when there is no
// empty line), in one walk over the lines: every datagram is framed this way.
void FindHeaderEnd(std::string_view text, size_t* headerEnd, size_t* bodyStart, long long* contentLength) {
  *contentLength = kNoLength;
  bool lengthRead = false;
  size_t line = 0;
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    if (!lengthRead) {
      *contentLength = LineContentLength(text.substr(line, lf - line));
      lengthRead = *contentLength != kNoLength;
    }
    const size_t next = lf + 1;
    line = next;
    if (next < text.size() && text[next] == '\n') {
      *headerEnd = next;
      *bodyStart = next + 1;
      return;
    }
    if (next + 1 < text.size() && text[next] == '\r' && text[next + 1] == '\n') {
      *headerEnd = next;
      *bodyStart = next + 2;
      return;
    }
  }
  if (!lengthRead && line < text.size()) *contentLength = LineContentLength(text.substr(line));
}

// The text begins with a request line (any method) or a status line. The line is read from a
// copy that ends in a NUL (on the stack unless it is long).
bool IsStartLine(std::string_view text) {
  const size_t lf = text.find('\n');
  const std::string_view line = text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
  char shortLine[256];
  std::string longLine;
  const char* copy = shortLine;
  if (line.size() < sizeof shortLine) {
    memcpy(shortLine, line.data(), line.size());
    shortLine[line.size()] = '\0';
  } else {
    longLine.assign(line);
    copy = longLine.c_str();
  }
  return SIPIsRequestLine(copy) || SIPIsStatusLine(copy);
}

// A violation: the request that broke the limits gets `status` and the connection is closed.
// `header` is what was read of its header; only its complete lines are kept.
INT32 RefuseStream(SIPStreamFramer* framer, INT32 status, std::string_view header) {
  const size_t lastLine = header.rfind('\n');
  framer->Refusal = status;
  framer->RefusedHeader.assign(header.substr(0, lastLine == std::string_view::npos ? 0 : lastLine + 1));
  return SIP_FRAME_VIOLATION;
}

void Route(const SIPTransactionPtr& owner, std::string_view header, std::string_view body, INT32 refusal,
           const sockaddr_in& from) {
  SIPMessageRouter router = g_router.load();
  if (router == nullptr) return;
  char address[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
  router(owner, SIPReceivedMessage{header, body, address, ntohs(from.sin_port), refusal});
}

// The text begins with a status line's version.
bool IsStatusText(std::string_view text) {
  char start[17] = {};
  memcpy(start, text.data(), std::min<size_t>(text.size(), 16));
  return SIPIsStatusLine(start);
}

void LogReceived(const SIPTransaction* t, SOCKET s, std::string_view text, const sockaddr_in& from, bool ok) {
  const BYTE* b = reinterpret_cast<const BYTE*>(&from.sin_addr.s_addr);
  if (ok) {
    SIPLog("Received SIP: %08X, Socket: %d - %s (%d Bytes) from %d.%d.%d.%d:%d", SIPTraceId(t), s,
           IsStatusText(text) ? "Response" : "Request", static_cast<int>(text.size()), b[0], b[1], b[2], b[3],
           ntohs(from.sin_port));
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

// Datagrams of one receive call. Each slot has room for the largest datagram, so that none is ever
// cut; only the pages a datagram touches are ever made resident.
struct Datagrams {
  static constexpr int kCount = 32;
  std::vector<char> Buffers = std::vector<char>(kCount * (SIP_RECEIVE_MESSAGE_LIMIT + 1));
  iovec Vectors[kCount];
  mmsghdr Headers[kCount];
  sockaddr_in From[kCount];

  // What is waiting, up to kCount datagrams, without blocking; -1 with errno as recvmmsg sets it.
  int Receive(SOCKET s) {
    for (int i = 0; i < kCount; ++i) {
      Vectors[i] = {Buffers.data() + static_cast<size_t>(i) * (SIP_RECEIVE_MESSAGE_LIMIT + 1),
                    SIP_RECEIVE_MESSAGE_LIMIT + 1};
      Headers[i] = {};
      Headers[i].msg_hdr.msg_iov = &Vectors[i];
      Headers[i].msg_hdr.msg_iovlen = 1;
      Headers[i].msg_hdr.msg_name = &From[i];
      Headers[i].msg_hdr.msg_namelen = sizeof From[i];
    }
    return recvmmsg(static_cast<int>(s), Headers, kCount, MSG_DONTWAIT, nullptr);
  }
  std::string_view Text(int i) const { return {static_cast<const char*>(Vectors[i].iov_base), Headers[i].msg_len}; }
};

// What one read of a socket works in: the batch and the texts of the datagram being routed (their
// capacity is reused). A handler that pumps messages may read again from within the routing: that
// read gets scratch of its own.
struct ReceiveScratch {
  Datagrams Batch;
  std::string Header;
  std::string Body;
};
thread_local int t_readDepth = 0;

class ScratchScope {
 public:
  ScratchScope() {
    static thread_local ReceiveScratch first;
    if (t_readDepth++ == 0) {
      scratch_ = &first;
    } else {
      owned_ = std::make_unique<ReceiveScratch>();
      scratch_ = owned_.get();
    }
  }
  ~ScratchScope() { --t_readDepth; }
  ScratchScope(const ScratchScope&) = delete;
  ScratchScope& operator=(const ScratchScope&) = delete;
  ReceiveScratch& operator*() { return *scratch_; }

 private:
  std::unique_ptr<ReceiveScratch> owned_;
  ReceiveScratch* scratch_ = nullptr;
};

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

bool SIPSplitReceived(std::string_view text, bool datagram, std::string* header, std::string* body, bool* pong,
                      INT32* refusal) {
  header->clear();
  body->clear();
  *refusal = 0;
  *pong = text.size() >= 2 && text[0] == '\r' && text[1] == '\n';
  size_t start = 0;
  while (start < text.size() && IsBlankHeaderLine(text[start])) ++start;
  const std::string_view rest = text.substr(start);
  if (!IsStartLine(rest)) return false;
  size_t headerEnd = rest.size();
  size_t bodyStart = rest.size();
  long long length = kNoLength;
  FindHeaderEnd(rest, &headerEnd, &bodyStart, &length);
  header->assign(rest.substr(0, headerEnd));
  if (bodyStart > SIP_RECEIVE_HEADER_LIMIT) *refusal = 513;
  std::string_view after = rest.substr(bodyStart);
  if (length == kBadLength) {
    if (*refusal == 0) *refusal = 400;
  } else if (datagram && length != kNoLength) {
    // A datagram carries the whole message: a body shorter than announced was cut on the way, and
    // bytes beyond the announced length belong to nothing.
    if (static_cast<unsigned long long>(length) > after.size()) {
      if (*refusal == 0) *refusal = 400;
    } else {
      after = after.substr(0, static_cast<size_t>(length));
    }
  }
  body->assign(after);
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
    size_t headerEnd = 0;
    size_t bodyStart = 0;
    if (!FindEmptyLine(buffer, &headerEnd, &bodyStart)) {
      if (buffer.size() <= SIP_RECEIVE_HEADER_LIMIT) return SIP_FRAME_MORE;
      return RefuseStream(framer, 513, std::string_view(buffer).substr(0, SIP_RECEIVE_HEADER_LIMIT));
    }
    const std::string_view header = std::string_view(buffer).substr(0, headerEnd);
    if (bodyStart > SIP_RECEIVE_HEADER_LIMIT)
      return RefuseStream(framer, 513, header.substr(0, SIP_RECEIVE_HEADER_LIMIT));
    long long body = ContentLengthOf(header);
    if (body == kBadLength) return RefuseStream(framer, 400, header);
    if (body == kNoLength) body = 0;
    if (body > static_cast<long long>(SIP_RECEIVE_MESSAGE_LIMIT - bodyStart)) return RefuseStream(framer, 413, header);
    const size_t total = bodyStart + static_cast<size_t>(body);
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
  if (!tcp) {
    // Notifications come on edges: every datagram waiting is taken now, a batch per system call.
    ScratchScope scope;
    ReceiveScratch& scratch = *scope;
    Datagrams& batch = scratch.Batch;
    for (;;) {
      const int n = batch.Receive(s);
      if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        if (error == EINTR) continue;
        SIPLog("Error %d Receiving Packet", error);
        if (IsLostConnection(error) || error == ECONNREFUSED) ConnectionLost(owner, s, false);
        return;
      }
      for (int i = 0; i < n; ++i) {
        const std::string_view text = batch.Text(i);
        const sockaddr_in& from = batch.From[i];
        bool pong = false;
        INT32 refusal = 0;
        const bool ok = SIPSplitReceived(text, true, &scratch.Header, &scratch.Body, &pong, &refusal);
        if (pong) Pong(owner.get(), socket.get(), text.size(), from);
        LogReceived(owner.get(), s, text, from, ok);
        Route(owner, scratch.Header, scratch.Body, refusal, from);
      }
      if (n < Datagrams::kCount) return;  // the queue is empty now
    }
  }
  char buffer[8192];
  sockaddr_in from{};
  int fromLength = sizeof from;
  getpeername(s, reinterpret_cast<sockaddr*>(&from), &fromLength);
  std::vector<std::string> messages;
  INT32 pongs = 0;
  bool violation = false;
  bool closed = false;
  bool accepted = false;
  INT32 refusal = 0;
  std::string refusedHeader;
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
        refusal = framer.Refusal;
        refusedHeader.swap(framer.RefusedHeader);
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
    INT32 unused = 0;
    const bool ok = SIPSplitReceived(text, false, &header, &body, &pong, &unused);
    LogReceived(owner.get(), s, text, from, ok);
    Route(owner, header, body, 0, from);
  }
  if (violation) {
    SIPLog("SIPListenerOnNewRequest: SIP: %08X, Socket: %d - Message over the size limits, connection closed",
           SIPTraceId(owner.get()), s);
    // The request is answered (when it can be read) before its connection goes.
    if (IsStartLine(refusedHeader)) Route(owner, refusedHeader, "", refusal, from);
    SIPListenerOnClose(s);
    SIPCloseAllConnectionsRelated(s);
  } else if (closed) {
    ConnectionLost(owner, s, accepted);
  }
}

namespace {

std::atomic<HWND> g_window{nullptr};
std::atomic<UINT> g_message{0};

// Without a window of its own the transport follows the main container window: a page may name
// another one later, and the sockets armed from then on notify the new one.
HWND NotifiedWindow() {
  HWND window = g_window.load();
  return window != nullptr ? window : ZELGetMainContainerWindow();
}

BOOL EnableNotify(SOCKET s, INT32 mask) {
  return WSAAsyncSelect(s, NotifiedWindow(), g_message.load(), mask) == 0 ? 1 : 0;
}
void DisableNotify(SOCKET s) {
  WSAAsyncSelect(s, NotifiedWindow(), 0, 0);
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
