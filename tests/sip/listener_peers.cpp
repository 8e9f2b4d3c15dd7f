/*
 * Implements the loopback servers that the listener tests talk to. Each one binds its socket in
 * the constructor, then starts a thread whose Run loop polls with short time limits so that a stop
 * request is noticed soon. Run records what arrives under the lock and replies on its own thread,
 * while the test thread reads copies of those records. The registrar builds its answer from the
 * headers of the request, and the name server builds its reply from the bytes of the query.
 */
#include "listener_peers.h"

#include <poll.h>
#include <strings.h>

#include <cstdlib>

#include "sip_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool Readable(SOCKET s, int milliseconds) {
  pollfd waiting{static_cast<int>(s), POLLIN, 0};
  return poll(&waiting, 1, milliseconds) > 0;
}

}  // namespace

std::string HeaderValue(const std::string& message, const std::string& name) {
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find("\r\n", at);
    if (end == std::string::npos) end = message.size();
    const std::string line = message.substr(at, end - at);
    // The colon must follow the name directly, so asking for "To" does not match a longer name
    // that begins with it.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t value = name.size() + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      return line.substr(value);
    }
    // For a last line without CRLF this passes the end of the text and stops the loop.
    at = end + 2;
  }
  return "";
}

Registrar::Registrar(bool tcp, bool answer) : tcp_(tcp), answer_(answer) {
  socket_ = BindLoopback(tcp ? SOCK_STREAM : SOCK_DGRAM, &port_);
  if (tcp) listen(socket_, 8);
  // The thread starts last, when the socket is bound and, for TCP, listening, because Run uses it
  // at once.
  thread_ = std::thread([this] { Run(); });
}

Registrar::~Registrar() {
  stop_ = true;
  // The join comes before the close so that Run never polls a closed socket.
  thread_.join();
  closesocket(socket_);
}

std::vector<ReceivedRequest> Registrar::Requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

void Registrar::Handle(const std::string& request, SOCKET replyOn, const sockaddr_in& from) {
  {
    // The request is recorded before any answer goes out, so a test that has seen the answer also
    // finds the request. The block ends the lock before sending.
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back({request, ntohs(from.sin_port)});
  }
  if (!answer_ || request.rfind("REGISTER ", 0) != 0) return;
  std::string via = HeaderValue(request, "Via");
  // The bare ";rport" flag, six characters, is removed because the answer appends rport with the
  // actual source port.
  for (size_t at; (at = via.find(";rport")) != std::string::npos;) via.erase(at, 6);
  const std::string sourcePort = std::to_string(ntohs(from.sin_port));
  const std::string answer = "SIP/2.0 200 OK\r\nVia: " + via + ";received=127.0.0.1;rport=" + sourcePort +
                             "\r\nFrom: " + HeaderValue(request, "From") + "\r\nTo: " + HeaderValue(request, "To") +
                             ";tag=registrar\r\nCall-ID: " + HeaderValue(request, "Call-ID") +
                             "\r\nCSeq: " + HeaderValue(request, "CSeq") +
                             "\r\nExpires: 60\r\nContent-Length: 0\r\n\r\n";
  if (forge_ && !tcp_) {
    // Claims another address for the sender, from a socket that is not the server's.
    int forgedPort = 0;
    SOCKET forger = BindLoopback(SOCK_DGRAM, &forgedPort);
    std::string forged = answer;
    // Seven characters for ";rport=" plus the digits are replaced: with source port 40100, twelve
    // characters become ";rport=1". The rest stays identical to the real answer.
    forged.replace(forged.find(";rport=" + sourcePort), 7 + sourcePort.size(), ";rport=1");
    sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    closesocket(forger);
  }
  if (tcp_) {
    send(replyOn, answer.data(), answer.size(), 0);
  } else {
    sendto(replyOn, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  }
}

void Registrar::Run() {
  std::vector<std::pair<SOCKET, std::string>> connections;
  while (!stop_) {
    if (!tcp_) {
      // The 20 ms limit bounds how long a stop can go unnoticed while nothing arrives.
      if (!Readable(socket_, 20)) continue;
      char buffer[8192];
      sockaddr_in from{};
      int length = sizeof from;
      int n = recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n > 0) Handle(std::string(buffer, static_cast<size_t>(n)), socket_, from);
      continue;
    }
    if (Readable(socket_, 10)) {
      SOCKET accepted = accept(socket_, nullptr, nullptr);
      if (accepted != INVALID_SOCKET) connections.push_back({accepted, ""});
    }
    for (auto& [connection, pending] : connections) {
      if (!Readable(connection, 10)) continue;
      char buffer[8192];
      int n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      // TCP keeps no message borders: one read may hold part of a request or several. Text is
      // gathered per connection and cut after each empty line; an unfinished rest waits for the
      // next read.
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        const std::string request = pending.substr(0, end + 4);  // no bodies in these tests
        pending.erase(0, end + 4);
        sockaddr_in from{};
        int length = sizeof from;
        // The accept call did not ask for the peer's address, so it is fetched here for the
        // recorded source port.
        getpeername(connection, reinterpret_cast<sockaddr*>(&from), &length);
        Handle(request, connection, from);
      }
    }
  }
  for (auto& c : connections) closesocket(c.first);
}

NameServer::NameServer(std::map<std::string, std::vector<SrvAnswer>> srv) : srv_(std::move(srv)) {
  int port = 0;
  socket_ = BindLoopback(SOCK_DGRAM, &port);
  address_.sin_family = AF_INET;
  address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address_.sin_port = htons(static_cast<u_short>(port));
  thread_ = std::thread([this] { Run(); });
}

NameServer::~NameServer() {
  stop_ = true;
  thread_.join();
  closesocket(socket_);
}

std::vector<std::string> NameServer::Queried() {
  std::lock_guard<std::mutex> hold(lock_);
  return queried_;
}

void NameServer::Run() {
  while (!stop_) {
    if (!Readable(socket_, 20)) continue;
    unsigned char query[512];
    sockaddr_in from{};
    int fromLength = sizeof from;
    int n = recvfrom(socket_, reinterpret_cast<char*>(query), sizeof query, 0, reinterpret_cast<sockaddr*>(&from),
                     &fromLength);
    // A DNS header is 12 bytes long, and the question's name starts right after it.
    if (n < 12) continue;
    size_t end = 12;
    std::string name;
    // Each label is a length byte followed by that many characters, and a zero length ends the
    // name. For "_sip" at offset 12 the length is 4, the text starts at 13 and the next label at
    // 17.
    while (end < static_cast<size_t>(n) && query[end] != 0) {
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<char*>(query) + end + 1, query[end]);
      end += query[end] + 1;
    }
    // Skips the zero byte, the two-byte type and the two-byte class, so the reply copies the
    // header and exactly one question.
    end += 5;
    {
      std::lock_guard<std::mutex> hold(lock_);
      queried_.push_back(name);
    }
    Bytes reply(query, query + end);
    // These two bytes mark the message as a response without error; the query's id in the first
    // two bytes stays, so the resolver can match it.
    reply[2] = 0x81;
    reply[3] = 0x80;
    // Clears the answer, authority and additional counts; the answer count is set again once the
    // records are appended.
    reply[6] = reply[7] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
    auto found = srv_.find(name);
    if (found == srv_.end()) {
      reply[3] = 0x83;  // no such name
    } else {
      for (const SrvAnswer& a : found->second) {
        // The record data is built apart because its length has to be written before it. The order
        // is priority, weight (here 0), port and target.
        Bytes data;
        DnsPut16(&data, a.priority);
        DnsPut16(&data, 0);
        DnsPut16(&data, a.port);
        DnsPutName(&data, a.target);
        // A compression pointer to offset 12, where the question's name stands, instead of
        // repeating the name. Type 33 is SRV, class 1 is Internet, and the four bytes after them
        // give a lifetime of 60 seconds.
        DnsPut16(&reply, 0xC00C);
        DnsPut16(&reply, 33);
        DnsPut16(&reply, 1);
        reply.insert(reply.end(), {0, 0, 0, 60});
        DnsPut16(&reply, static_cast<int>(data.size()));
        reply.insert(reply.end(), data.begin(), data.end());
      }
      // Only the low byte of the count is written, which is enough for up to 255 records.
      reply[7] = static_cast<unsigned char>(found->second.size());
    }
    sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
}
