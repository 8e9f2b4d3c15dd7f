// A small WebSocket server: one listening TCP socket (127.0.0.1 unless all addresses are asked
// for), 50 client slots, and one thread that runs a poll loop to accept connections, answer
// opening handshakes and decode frames (net/websocket.h). Its owner learns of start-up,
// shut-down, connections, disconnections and text messages through a wsHookInterface; clients are
// named by their slot number (0 to 49) everywhere.
//
// The loop thread builds the server, runs Run and destroys it; every hook call happens there.
// Send, Broadcast and Stop may be called from any thread: the client table is guarded by a lock,
// and Stop wakes the loop through a descriptor of its own (closing a socket does not wake poll
// on Linux). Sockets of any number are served (select's sets end at 1,024). Each client has a
// receive buffer parsed by the frame length, so several frames in one read and a frame split over
// reads decode correctly. Diagnostic lines go to standard output.
#pragma once

#include <platform/sockets.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class wsServerInterface {
 public:
  virtual void Send(int slot, std::string message) = 0;
  virtual void Broadcast(std::string message) = 0;
  virtual void Stop() = 0;
  virtual ~wsServerInterface() = default;
};

class wsHookInterface {
 public:
  virtual ~wsHookInterface() = default;
  virtual void OnServerStartup(wsServerInterface* server) = 0;
  virtual void OnServerShutdown() = 0;
  virtual void OnConnect(int slot) = 0;
  virtual void OnDisconnect(int slot) = 0;
  virtual void OnMessage(int slot, std::string message) = 0;
};

// The default hook: keeps the server, ignores everything else.
class wsHook : public wsHookInterface {
 public:
  void OnServerStartup(wsServerInterface* server) override { server_ = server; }
  void OnServerShutdown() override {}
  void OnConnect(int) override {}
  void OnDisconnect(int) override {}
  void OnMessage(int, std::string) override {}

 protected:
  wsServerInterface* server_ = nullptr;
};

class wsServer : public wsServerInterface {
 public:
  static constexpr int kSlots = 50;
  static constexpr int kBacklog = 10;
  static constexpr int kReadPiece = 256;
  static constexpr size_t kMaxHandshake = 8192;
  static constexpr uint64_t kMaxPayload = 16u << 20;

  // Sets everything up and, on success, calls the hook's OnServerStartup before it returns; on a
  // failure Failed() tells and the "[ERROR]" line says which step. Port 0 takes a free port.
  wsServer(wsHookInterface* hook, int port, bool allAddresses = false);
  // Closes the listener, releases Winsock and calls the hook's OnServerShutdown.
  ~wsServer() override;
  wsServer(const wsServer&) = delete;
  wsServer& operator=(const wsServer&) = delete;

  // The loop; returns after Stop, having closed every client socket (without hook calls).
  void Run();
  // A text frame to the slot; nothing is sent to a free slot.
  void Send(int slot, std::string message) override;
  // Send to every occupied slot, in slot order.
  void Broadcast(std::string message) override;
  void Stop() override;

  bool Failed() const { return failed_; }
  // The port the listener is bound to (0 without one).
  int Port() const { return port_; }

 private:
  struct Client {
    SOCKET socket = INVALID_SOCKET;
    bool handshaken = false;
    std::string buffer;
  };

  bool WinsockControl(int action);
  void AcceptClient();
  void ReadClient(int slot);
  void ProcessInput(int slot);
  void ProcessMessage(int slot, const std::string& bytes);
  void Disconnect(int slot, const std::string& reason);
  void Refuse(int slot, int code, const std::string& line, const std::string& reason);
  void SendFrame(int slot, const std::string& type, const std::string& payload, bool masked);
  void SendRaw(int slot, const std::string& bytes);
  void LogClient(int slot, const std::string& text);
  void LogMessage(const std::string& text);
  void LogError(const std::string& text);
  bool IsOpen(int slot) const { return clients_[slot].socket != INVALID_SOCKET; }

  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  bool failed_ = false;
  bool winsock_ = false;
  wsHookInterface* hook_;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET wake_[2] = {INVALID_SOCKET, INVALID_SOCKET};
  int port_ = 0;
  Client clients_[kSlots];
  // Guards the slots' sockets against the other threads' Send and Broadcast; the loop thread is
  // the only one that changes them.
  std::mutex table_;
};
