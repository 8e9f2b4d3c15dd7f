// The WebSocket server core (see wsserver.h).
#include "net/wsserver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/websocket.h"

namespace {

// How long a send to a client that does not read may wait before the client is dropped.
constexpr int kSendWaitMs = 5000;
constexpr char kGoodbye[] = "Goodbye...";

void PrintServer(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// A close frame's payload: the status code, then the reason.
std::string ClosePayload(int code) {
  std::string payload;
  payload += static_cast<char>((code >> 8) & 0xFF);
  payload += static_cast<char>(code & 0xFF);
  return payload + kGoodbye;
}

bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

// Sends everything, waiting for room while the socket would block; false when the peer is gone
// or does not take the bytes within the wait.
bool SendAll(SOCKET s, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t sent = send(s, data, length, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      length -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WSAPOLLFD writable{s, POLLWRNORM, 0};
      if (WSAPoll(&writable, 1, kSendWaitMs) > 0) continue;
    }
    return false;
  }
  return true;
}

}  // namespace

wsServer::wsServer(wsHookInterface* hook, int port, bool allAddresses) : hook_(hook) {
  if (!WinsockControl(1)) {
    LogError("WSAStartup failed.");
    return;
  }
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, wake_) != 0) {
    LogError("Error opening the socket.");
    return;
  }
  SetNonBlocking(wake_[0]);
  SetNonBlocking(wake_[1]);
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET) {
    LogError("Error opening the socket.");
    return;
  }
  if (!SetNonBlocking(listener_)) {
    LogError("Failed to set socket to nonblocking-io mode");
    return;
  }
  // Lets a restarted server take its port while old connections linger in TIME_WAIT; a port that
  // another socket listens on still fails.
  int reuse = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(allAddresses ? INADDR_ANY : INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    LogError("Failed to bind to port");
    return;
  }
  if (listen(listener_, kBacklog) != 0) {
    LogError("Failed to listen on port");
    return;
  }
  socklen_t length = sizeof address;
  if (getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) port_ = ntohs(address.sin_port);
  LogMessage("Server started. Now listening on port");
  if (hook_) hook_->OnServerStartup(this);
}

wsServer::~wsServer() {
  {
    std::lock_guard<std::mutex> hold(table_);
    for (Client& client : clients_) {
      if (client.socket != INVALID_SOCKET) closesocket(client.socket);
      client.socket = INVALID_SOCKET;
    }
  }
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  for (SOCKET s : wake_) {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  if (winsock_) WinsockControl(2);
  if (hook_) hook_->OnServerShutdown();
}

bool wsServer::WinsockControl(int action) {
  if (action == 2) {
    WSACleanup();
    winsock_ = false;
    return true;
  }
  WSADATA data;
  const int error = WSAStartup(0x0202, &data);
  if (error != 0) {
    PrintServer("Winsock 2 couldn't be launched! Error #" + std::to_string(error) + "\n");
    return false;
  }
  winsock_ = true;
  return true;
}

void wsServer::Run() {
  running_ = true;
  while (running_ && !stopRequested_) {
    // Polled rather than selected: sockets numbered past select's 1,024 (in a process that holds
    // many connections) are waited on like any other. Entry 0 is the wake descriptor, entry 1 the
    // listener, then one entry per slot; a negative descriptor is passed over.
    WSAPOLLFD watched[2 + kSlots];
    watched[0] = {wake_[0], POLLRDNORM, 0};
    // While every slot is taken the listener stays out: new connections wait in the listen queue
    // instead of waking the loop for nothing.
    bool freeSlot = false;
    for (const Client& client : clients_) freeSlot = freeSlot || client.socket == INVALID_SOCKET;
    watched[1] = {freeSlot ? listener_ : INVALID_SOCKET, POLLRDNORM, 0};
    for (int slot = 0; slot < kSlots; ++slot) watched[2 + slot] = {clients_[slot].socket, POLLRDNORM, 0};
    if (WSAPoll(watched, 2 + kSlots, -1) < 0) {
      LogError("Error using select()");
      continue;  // nothing was reported
    }
    if (watched[0].revents != 0) {
      char drain[64];
      while (recv(wake_[0], drain, sizeof drain, 0) > 0) {
      }
    }
    if (stopRequested_) break;
    if (watched[1].fd != INVALID_SOCKET && watched[1].revents != 0) AcceptClient();
    for (int slot = 0; slot < kSlots; ++slot) {
      const WSAPOLLFD& entry = watched[2 + slot];
      if (entry.fd == INVALID_SOCKET || entry.revents == 0) continue;
      ReadClient(slot);
    }
  }
  running_ = false;
  std::lock_guard<std::mutex> hold(table_);
  for (Client& client : clients_) {
    if (client.socket != INVALID_SOCKET) {
      shutdown(client.socket, SHUT_RDWR);
      closesocket(client.socket);
    }
    client = Client{};
  }
}

void wsServer::Stop() {
  running_ = false;
  stopRequested_ = true;
  if (wake_[1] != INVALID_SOCKET) {
    const char byte = 1;
    send(wake_[1], &byte, 1, MSG_NOSIGNAL);
  }
}

void wsServer::AcceptClient() {
  int slot = 0;
  while (slot < kSlots && IsOpen(slot)) ++slot;
  if (slot == kSlots) return;
  const SOCKET s = accept(listener_, nullptr, nullptr);
  if (s == INVALID_SOCKET) return;
  SetNonBlocking(s);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  {
    std::lock_guard<std::mutex> hold(table_);
    clients_[slot] = Client{};
    clients_[slot].socket = s;
  }
  LogClient(slot, "new connection");
}

void wsServer::ReadClient(int slot) {
  Client& client = clients_[slot];
  char piece[kReadPiece];
  size_t got = 0;
  ssize_t status;
  while ((status = recv(client.socket, piece, sizeof piece, 0)) > 0) {
    client.buffer.append(piece, static_cast<size_t>(status));
    got += static_cast<size_t>(status);
  }
  if (status == 0) {
    PrintServer("Errno: " + std::to_string(errno) + "\n" + "Client " + std::to_string(slot) + " quit. Status: 0\n");
    Disconnect(slot, "Client Status is 0");
    return;
  }
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    Disconnect(slot, "Client Status is " + std::to_string(status) + " (error " + std::to_string(errno) + ")");
    return;
  }
  if (got == 0) return;
  PrintServer("Client " + std::to_string(slot) + ": Status: " + std::to_string(status) + "\nData: " +
        wsTraceBytes(client.buffer) + "\n");
  ProcessInput(slot);
}

void wsServer::ProcessInput(int slot) {
  Client& client = clients_[slot];
  if (!client.handshaken) {
    // The opening handshake may arrive in pieces; anything but a GET is no handshake.
    if (client.buffer.compare(0, std::min<size_t>(3, client.buffer.size()), std::string("GET"), 0,
                              std::min<size_t>(3, client.buffer.size())) != 0) {
      LogClient(slot, "handshake failed");
      Disconnect(slot, "Handshake failed");
      return;
    }
    const size_t end = client.buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (client.buffer.size() > kMaxHandshake) {
        LogClient(slot, "handshake failed");
        Disconnect(slot, "Handshake failed");
      }
      return;
    }
    const std::string head = client.buffer.substr(0, end + 4);
    client.buffer.erase(0, end + 4);
    ProcessMessage(slot, head);
    if (!IsOpen(slot)) return;
  }
  while (IsOpen(slot) && !client.buffer.empty()) {
    const int64_t length = wsFrameLength(reinterpret_cast<const uint8_t*>(client.buffer.data()), client.buffer.size(),
                                         kMaxPayload);
    if (length < 0) {
      Refuse(slot, kWsCloseTooBig, "sent a message that is too big!", "message too big");
      return;
    }
    if (length == 0) return;
    const std::string frame = client.buffer.substr(0, static_cast<size_t>(length));
    client.buffer.erase(0, static_cast<size_t>(length));
    ProcessMessage(slot, frame);
  }
}

void wsServer::ProcessMessage(int slot, const std::string& bytes) {
  Client& client = clients_[slot];
  if (!client.handshaken) {
    LogClient(slot, "handshake");
    wsHandshake handshake(bytes);
    handshake.Parse();
    if (handshake.Accepted()) {
      SendRaw(slot, handshake.Response());
      client.handshaken = true;
      LogClient(slot, "handshake complete");
      if (hook_) hook_->OnConnect(slot);
    } else {
      LogClient(slot, "handshake failed");
      Disconnect(slot, "Handshake failed");
    }
    return;
  }
  // Clients must mask what they send.
  if (bytes.size() >= 2 && !(static_cast<uint8_t>(bytes[1]) & 0x80)) {
    Refuse(slot, kWsCloseProtocolError, "sent unmasked data!", "unmasked data");
    return;
  }
  const wsFrame frame = DecodeFrame(bytes);
  if (frame.code != 0) {
    Refuse(slot, kWsCloseUnsupportedData, "sent invalid hybi10 data!", "invalid hybi10 data");
  } else if (frame.type == "ping") {
    SendFrame(slot, "pong", frame.payload, false);
  } else if (frame.type == "pong") {
    LogMessage("recieved a pong but never pinged?!");
  } else if (frame.type == "close") {
    LogClient(slot, "close connection");
    SendFrame(slot, "close", frame.payload, false);
    Disconnect(slot, "asked to close connection");
  } else {
    LogClient(slot, "Got message: " + wsTraceBytes(frame.payload));
    if (hook_) hook_->OnMessage(slot, frame.payload);
  }
}

void wsServer::Refuse(int slot, int code, const std::string& line, const std::string& reason) {
  LogClient(slot, line);
  SendFrame(slot, "close", ClosePayload(code), false);
  Disconnect(slot, reason);
}

void wsServer::Disconnect(int slot, const std::string& reason) {
  LogClient(slot, "disconnected. Reason: " + reason);
  {
    std::lock_guard<std::mutex> hold(table_);
    if (clients_[slot].socket != INVALID_SOCKET) closesocket(clients_[slot].socket);
    clients_[slot] = Client{};
  }
  if (hook_) hook_->OnDisconnect(slot);
}

void wsServer::Send(int slot, std::string message) { SendFrame(slot, "text", message, false); }

void wsServer::Broadcast(std::string message) {
  bool open[kSlots];
  {
    std::lock_guard<std::mutex> hold(table_);
    for (int slot = 0; slot < kSlots; ++slot) open[slot] = clients_[slot].socket != INVALID_SOCKET;
  }
  for (int slot = 0; slot < kSlots; ++slot) {
    if (open[slot]) Send(slot, message);
  }
}

void wsServer::SendFrame(int slot, const std::string& type, const std::string& payload, bool masked) {
  SendRaw(slot, EncodeFrame(type, payload, masked));
}

void wsServer::SendRaw(int slot, const std::string& bytes) {
  PrintServer("Sending: " + wsTraceBytes(bytes) + " to " + std::to_string(slot) + "\n");
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard<std::mutex> hold(table_);
  const SOCKET s = clients_[slot].socket;
  if (s == INVALID_SOCKET) return;
  // A client that cannot take the frame is cut off; the loop then sees its end and frees the slot.
  if (!SendAll(s, bytes.data(), bytes.size())) shutdown(s, SHUT_RDWR);
}

void wsServer::LogClient(int slot, const std::string& text) {
  PrintServer("[MESSAGE] [CLI: " + std::to_string(slot) + "] " + text + "\n");
}

void wsServer::LogMessage(const std::string& text) { PrintServer("[MESSAGE] " + text + "\n"); }

void wsServer::LogError(const std::string& text) {
  failed_ = true;
  PrintServer("[ERROR] " + text + "\n");
}
