// The WebSocket server core (see wsserver.h).
#include "net/wsserver.h"

#include <platform/invariant.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/sockethelpers.h"
#include "net/websocket.h"

namespace {

constexpr char kGoodbye[] = "Goodbye...";
// Frames smaller than this run together in one piece of a client's queue while it is below it.
constexpr size_t kJoinedPiece = 64 * 1024;
// An input buffer emptied after a large frame gives its memory back above this.
constexpr size_t kKeptInput = 64 * 1024;
// How often what a client took of what waits for it is looked at.
constexpr int kLookMs = 1000;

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

// A frame's line, written while the frame trace is on.
void TraceSending(const std::string& bytes, int slot) {
  if (wsFrameTrace()) PrintServer("Sending: " + bytes + " to " + std::to_string(slot) + "\n");
}

bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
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
  loopThread_ = std::this_thread::get_id();
  running_ = true;
  while (running_ && !stopRequested_) {
    bool writing[kSlots];
    const int timeout = Prepare(writing);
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
    for (int slot = 0; slot < kSlots; ++slot) {
      const short events = static_cast<short>(POLLRDNORM | (writing[slot] ? POLLWRNORM : 0));
      watched[2 + slot] = {clients_[slot].socket, events, 0};
    }
    if (WSAPoll(watched, 2 + kSlots, timeout) < 0) {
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
      if (entry.revents & POLLWRNORM) clients_[slot].blocked = false;
      if (entry.revents & ~POLLWRNORM) ReadClient(slot);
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

namespace {

// Lowers the wait's time-out (-1 none) to the milliseconds until `until`.
void WaitAtMost(int* timeout, std::chrono::steady_clock::time_point until, std::chrono::steady_clock::time_point now) {
  const auto left = std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
  if (*timeout < 0 || left < *timeout) *timeout = static_cast<int>(left);
}

}  // namespace

int wsServer::Prepare(bool writing[]) {
  bool overflowed[kSlots];
  {
    std::lock_guard<std::mutex> hold(table_);
    for (int slot = 0; slot < kSlots; ++slot) {
      writing[slot] = clients_[slot].waiting > 0;
      overflowed[slot] = clients_[slot].overflowed;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  int timeout = -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    Client& client = clients_[slot];
    if (!IsOpen(slot)) {
      writing[slot] = false;
      continue;
    }
    if (overflowed[slot]) {
      LogClient(slot, "does not read what is sent to it");
      Disconnect(slot, "too much waiting to be sent");
      writing[slot] = false;
      continue;
    }
    // The handshake, and once it is done a frame begun, must be whole by the deadline; a
    // connection with nothing begun may stay quiet.
    if (!client.handshaken || !client.input.empty()) {
      if (now >= client.deadline) {
        LogClient(slot, client.handshaken ? "frame not completed in time" : "handshake failed");
        Disconnect(slot, client.handshaken ? "Frame not completed (timed out)" : "Handshake failed (timed out)");
        writing[slot] = false;
        continue;
      }
      WaitAtMost(&timeout, client.deadline, now);
    }
    // What was queued since the last pass goes out now; a client whose socket is full waits for
    // the poll to say it takes more.
    if (writing[slot] && !client.blocked) {
      const int error = Flush(slot);
      if (error != 0) {
        Disconnect(slot, "Client Status is -1 (error " + std::to_string(error) + ")");
        writing[slot] = false;
        continue;
      }
      writing[slot] = client.blocked;
    }
    if (Stalled(slot, now, &timeout)) {
      LogClient(slot, "takes nothing of what is sent to it");
      // Reset: what waited for it is dropped at once, by the system too.
      linger reset{1, 0};
      setsockopt(client.socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      Disconnect(slot, "nothing taken of what waits (timed out)");
      writing[slot] = false;
    }
  }
  return timeout;
}

bool wsServer::Stalled(int slot, std::chrono::steady_clock::time_point now, int* timeout) {
  Client& client = clients_[slot];
  if (client.taken == client.handed) return false;
  // What the socket took waits in the system's send queue until the client takes it, and leaves it
  // as the client reads (whether or not the socket is reported writable, which waits until much of
  // it is free). Looked at once a second at most: a time-out of many seconds needs no finer clock.
  if (now >= client.nextLook) {
    const uint64_t taken = client.handed - std::min<uint64_t>(client.handed, UnacknowledgedBytes(client.socket));
    if (taken > client.taken) {
      client.taken = taken;
      client.lastTaken = now;
    }
    client.nextLook = now + std::chrono::milliseconds(kLookMs);
    if (client.taken == client.handed) return false;
  }
  const auto end = client.lastTaken + std::chrono::milliseconds(kStallMs);
  if (now >= end) return true;
  WaitAtMost(timeout, std::min(end, client.nextLook), now);
  return false;
}

void wsServer::Stop() {
  running_ = false;
  stopRequested_ = true;
  Wake();
}

void wsServer::Wake() {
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
  clients_[slot].deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeMs);
  LogClient(slot, "new connection");
}

void wsServer::ReadClient(int slot) {
  Client& client = clients_[slot];
  // The input never holds more than one frame's worth (or a handshake's): what is read is decoded
  // before more is read, so the room left bounds it.
  const size_t limit = client.handshaken ? kMaxFrame : kMaxHandshake;
  ZELCC_ASSERT(client.input.size() < limit);
  const size_t room = std::min(kReadBatch, limit - client.input.size());
  const ssize_t status = recv(client.socket, scratch_.get(), room, 0);
  if (status == 0) {
    PrintServer("Errno: " + std::to_string(errno) + "\n" + "Client " + std::to_string(slot) + " quit. Status: 0\n");
    Disconnect(slot, "Client Status is 0");
    return;
  }
  if (status < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    Disconnect(slot, "Client Status is " + std::to_string(status) + " (error " + std::to_string(errno) + ")");
    return;
  }
  const size_t got = static_cast<size_t>(status);
  if (wsFrameTrace()) {
    PrintServer("Client " + std::to_string(slot) + ": Status: " + std::to_string(status) + "\nData: " +
                std::string(scratch_.get(), got) + "\n");
  }
  // Frames are decoded where they lie, in the read buffer when nothing was left over; what was
  // consumed is dropped once per read.
  const bool continued = !client.input.empty();
  size_t used = 0;
  if (!continued) {
    used = ProcessInput(slot, scratch_.get(), got);
    if (!IsOpen(slot)) return;
    if (used < got) client.input.assign(scratch_.get() + used, got - used);
  } else {
    client.input.append(scratch_.get(), got);
    used = ProcessInput(slot, client.input.data(), client.input.size());
    if (!IsOpen(slot)) return;
    client.input.erase(0, used);
    if (client.input.empty() && client.input.capacity() > kKeptInput) std::string().swap(client.input);
  }
  // A frame left unfinished began in this read unless it is the one the input held before (which
  // nothing was taken of): its time runs from now.
  if (client.handshaken && !client.input.empty() && (!continued || used > 0)) {
    client.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameMs);
  }
}

size_t wsServer::ProcessInput(int slot, const char* data, size_t length) {
  Client& client = clients_[slot];
  size_t at = 0;
  if (!client.handshaken) {
    // The opening handshake may arrive in pieces; anything but a GET is no handshake.
    const std::string_view text(data, length);
    const size_t start = std::min<size_t>(3, length);
    if (text.substr(0, start) != std::string_view("GET", start)) {
      LogClient(slot, "handshake failed");
      Disconnect(slot, "Handshake failed");
      return 0;
    }
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      if (length >= kMaxHandshake) {
        LogClient(slot, "handshake failed");
        Disconnect(slot, "Handshake failed");
      }
      return 0;
    }
    at = end + 4;
    ProcessMessage(slot, std::string(data, at));
    if (!IsOpen(slot)) return at;
  }
  while (at < length) {
    const int64_t frame = wsFrameLength(reinterpret_cast<const uint8_t*>(data) + at, length - at, kMaxPayload);
    if (frame < 0) {
      Refuse(slot, kWsCloseTooBig, "sent a message that is too big!", "message too big");
      return at;
    }
    if (frame == 0) break;
    ProcessMessage(slot, std::string(data + at, static_cast<size_t>(frame)));
    at += static_cast<size_t>(frame);
    if (!IsOpen(slot)) break;
  }
  return at;
}

void wsServer::ProcessMessage(int slot, const std::string& bytes) {
  Client& client = clients_[slot];
  if (!client.handshaken) {
    LogClient(slot, "handshake");
    wsHandshake handshake(bytes);
    handshake.Parse();
    if (handshake.Accepted()) {
      SendRaw(slot, handshake.Response());
      {
        std::lock_guard<std::mutex> hold(table_);
        client.handshaken = true;
      }
      LogClient(slot, "handshake complete");
      if (hook_) hook_->OnConnect(slot);
    } else {
      LogClient(slot, "handshake failed");
      Disconnect(slot, "Handshake failed");
    }
    return;
  }
  const auto first = static_cast<uint8_t>(bytes[0]), second = static_cast<uint8_t>(bytes[1]);
  const int opcode = first & 0x0F;
  const bool final = (first & 0x80) != 0;
  // Clients must mask what they send.
  if (!(second & 0x80)) {
    Refuse(slot, kWsCloseProtocolError, "sent unmasked data!", "unmasked data");
    return;
  }
  // Control frames (close, ping, pong) are never fragmented and carry at most 125 bytes.
  if ((opcode == 8 || opcode == 9 || opcode == 10) && (!final || (second & 0x7F) > 125)) {
    Refuse(slot, kWsCloseProtocolError, "sent an invalid control frame!", "invalid control frame");
    return;
  }
  // Messages are taken whole only: the first fragment is no message.
  if (opcode == 1 && !final) {
    Refuse(slot, kWsCloseUnsupportedData, "sent a fragmented message!", "fragmented message");
    return;
  }
  const wsFrame frame = DecodeFrame(bytes);
  if (frame.code != 0) {
    Refuse(slot, kWsCloseUnsupportedData, "sent invalid hybi10 data!", "invalid hybi10 data");
  } else if (frame.type == "ping") {
    SendFrame(slot, "pong", frame.payload, false);
  } else if (frame.type == "pong") {
    if (wsFrameTrace()) LogMessage("recieved a pong but never pinged?!");
  } else if (frame.type == "close") {
    LogClient(slot, "close connection");
    SendFrame(slot, "close", frame.payload, false);
    Disconnect(slot, "asked to close connection");
  } else {
    if (wsFrameTrace()) LogClient(slot, "Got message: " + frame.payload);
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
  // What waits (a close frame among it) goes out as far as the socket takes it now.
  if (IsOpen(slot)) Flush(slot);
  Client gone;
  {
    std::lock_guard<std::mutex> hold(table_);
    if (clients_[slot].socket != INVALID_SOCKET) closesocket(clients_[slot].socket);
    gone = std::move(clients_[slot]);
    clients_[slot] = Client{};
  }
  if (hook_) hook_->OnDisconnect(slot);
}

void wsServer::Send(int slot, std::string message) {
  Outgoing frame;
  frame.bytes = EncodeFrame("text", message, false);
  TraceSending(frame.bytes, slot);
  if (slot < 0 || slot >= kSlots) return;
  if (Queue(slot, std::move(frame), true)) Wake();
}

void wsServer::Broadcast(std::string message) {
  Outgoing frame;
  frame.shared = std::make_shared<const std::string>(EncodeFrame("text", message, false));
  bool open[kSlots];
  {
    std::lock_guard<std::mutex> hold(table_);
    for (int slot = 0; slot < kSlots; ++slot)
      open[slot] = clients_[slot].socket != INVALID_SOCKET && clients_[slot].handshaken;
  }
  bool wake = false;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (!open[slot]) continue;
    TraceSending(*frame.shared, slot);
    wake = Queue(slot, frame, true) || wake;
  }
  if (wake) Wake();
}

void wsServer::SendFrame(int slot, const std::string& type, const std::string& payload, bool masked) {
  SendRaw(slot, EncodeFrame(type, payload, masked));
}

void wsServer::SendRaw(int slot, const std::string& bytes) {
  TraceSending(bytes, slot);
  if (slot < 0 || slot >= kSlots) return;
  Outgoing frame;
  frame.bytes = bytes;
  if (Queue(slot, std::move(frame), false)) Wake();
}

bool wsServer::Queue(int slot, Outgoing bytes, bool fromPage) {
  const size_t size = bytes.Bytes().size();
  if (size == 0) return false;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(table_);
    Client& client = clients_[slot];
    if (client.socket == INVALID_SOCKET || client.overflowed || (fromPage && !client.handshaken)) return false;
    if (client.waiting > 0 && client.waiting + size > kMaxQueued) {
      // A client that does not read: the loop closes it, and what comes for it meanwhile is dropped.
      client.overflowed = true;
      wake = true;
    } else {
      wake = client.waiting == 0;
      client.waiting += size;
      Outgoing* last = client.queued.empty() ? nullptr : &client.queued.back();
      if (!bytes.shared && size < kJoinedPiece && last && !last->shared && last->bytes.size() < kJoinedPiece) {
        last->bytes += bytes.bytes;
      } else {
        client.queued.push_back(std::move(bytes));
      }
    }
  }
  // The loop sends what it queued itself before it waits again.
  return wake && std::this_thread::get_id() != loopThread_.load();
}

int wsServer::Flush(int slot) {
  Client& client = clients_[slot];
  size_t done = 0;
  while (true) {
    {
      // What was sent is counted off, and what was queued meanwhile is taken, under one hold: a
      // frame queued after the count found nothing waiting wakes the loop.
      std::lock_guard<std::mutex> hold(table_);
      client.waiting -= done;
      done = 0;
      for (Outgoing& piece : client.queued) client.sending.push_back(std::move(piece));
      client.queued.clear();
    }
    if (client.sending.empty()) return 0;
    while (!client.sending.empty()) {
      const std::string& bytes = client.sending.front().Bytes();
      const ssize_t sent = send(client.socket, bytes.data() + client.sent, bytes.size() - client.sent, MSG_NOSIGNAL);
      if (sent > 0) {
        done += static_cast<size_t>(sent);
        client.handed += static_cast<uint64_t>(sent);
        client.lastTaken = std::chrono::steady_clock::now();
        client.sent += static_cast<size_t>(sent);
        if (client.sent == bytes.size()) {
          client.sending.pop_front();
          client.sent = 0;
        }
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      const int error = sent < 0 ? errno : EPIPE;
      if (error == EAGAIN || error == EWOULDBLOCK) client.blocked = true;
      std::lock_guard<std::mutex> hold(table_);
      client.waiting -= done;
      return client.blocked ? 0 : error;
    }
  }
}

void wsServer::LogClient(int slot, const std::string& text) {
  PrintServer("[MESSAGE] [CLI: " + std::to_string(slot) + "] " + text + "\n");
}

void wsServer::LogMessage(const std::string& text) { PrintServer("[MESSAGE] " + text + "\n"); }

void wsServer::LogError(const std::string& text) {
  failed_ = true;
  PrintServer("[ERROR] " + text + "\n");
}
