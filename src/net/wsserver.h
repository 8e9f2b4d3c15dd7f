// A small WebSocket server: one listening TCP socket (127.0.0.1 unless all addresses are asked
// for), 50 client slots, and one thread that runs a poll loop to accept connections, answer
// opening handshakes, decode frames (net/websocket.h) and send what waits for each client. Its
// owner learns of start-up, shut-down, connections, disconnections and text messages through a
// wsHookInterface; clients are named by their slot number (0 to 49) everywhere.
//
// The loop thread builds the server, runs Run and destroys it; every hook call happens there.
// Send, Broadcast and Stop may be called from any thread and never wait for a client: a frame is
// put in the client's queue under the table's lock, and the loop sends it when the client's socket
// takes it (another thread wakes the loop through a descriptor of its own, as Stop does). A client
// whose queue would pass kMaxQueued bytes is closed. Sockets of any number are served (select's
// sets end at 1,024). Each client's input is read in batches of at most kReadBatch bytes per pass
// of the loop and decoded where it lies, whole frames first; what remains of a frame is kept, at
// most one frame of the largest payload (the handshake's limit before it). A connection that has
// not completed its opening handshake within kHandshakeMs is closed, and so is one whose frame
// begun is not whole within kFrameMs of its first byte, or whose client takes no byte of what waits
// for it for kStallMs (a reset: what waited is dropped); a connection that is merely quiet is
// kept. Messages come in single frames: a text frame without FIN closes the connection with 1003,
// a control frame that is fragmented or carries more than 125 bytes with 1002. Diagnostic lines go
// to standard output: connections, closes and errors always, and a frame's lines only while the
// frame trace is on (net/websocket.h).
#pragma once

#include <platform/sockets.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
  // The most read from one client in a pass of the loop, so that one client's stream cannot hold
  // the others.
  static constexpr size_t kReadBatch = 64 * 1024;
  static constexpr size_t kMaxHandshake = 8192;
  static constexpr uint64_t kMaxPayload = 16u << 20;
  // What a client's unread input may hold: one frame of the largest payload, longest header included.
  static constexpr size_t kMaxFrame = kMaxPayload + 14;
  // A client with more than this waiting to be sent is closed when more comes (a frame alone may be
  // larger).
  static constexpr size_t kMaxQueued = 16u << 20;
  static constexpr int kHandshakeMs = 10000;
  // A frame must be whole this long after its first byte came.
  static constexpr int kFrameMs = 10000;
  // A client that takes no byte of what waits for it for this long is closed.
  static constexpr int kStallMs = 30000;

  // Sets everything up and, on success, calls the hook's OnServerStartup before it returns; on a
  // failure Failed() tells and the "[ERROR]" line says which step. Port 0 takes a free port.
  wsServer(wsHookInterface* hook, int port, bool allAddresses = false);
  // Closes the listener, releases Winsock and calls the hook's OnServerShutdown.
  ~wsServer() override;
  wsServer(const wsServer&) = delete;
  wsServer& operator=(const wsServer&) = delete;

  // The loop; returns after Stop, having closed every client socket (without hook calls).
  void Run();
  // A text frame to the slot; nothing is sent to a free slot or one whose handshake is not
  // complete. Returns once the frame is queued.
  void Send(int slot, std::string message) override;
  // Send to every open slot, in slot order; the frame is encoded once and shared by their queues.
  void Broadcast(std::string message) override;
  void Stop() override;

  bool Failed() const { return failed_; }
  // The port the listener is bound to (0 without one).
  int Port() const { return port_; }

 private:
  // Bytes on their way to a client: frames of its own (small ones run together in one piece), or
  // a broadcast frame that every client's queue shares.
  struct Outgoing {
    std::string bytes;
    std::shared_ptr<const std::string> shared;
    const std::string& Bytes() const { return shared ? *shared : bytes; }
  };
  struct Client {
    // Changed by the loop thread under the table's lock, read by the others under it.
    SOCKET socket = INVALID_SOCKET;
    bool handshaken = false;
    // Under the table's lock: frames not yet taken by the loop, the bytes queued or taken but not
    // yet sent, and whether the client is to be closed for what waited.
    std::deque<Outgoing> queued;
    size_t waiting = 0;
    bool overflowed = false;
    // The loop thread's alone: the input that is not yet a whole frame, the frames taken from the
    // queue (the first `sent` bytes of the first one are gone), whether the socket took no more at
    // the last try, when the handshake must be complete (then the frame whose start the input
    // holds), what the socket took in all and what of it the client had taken when last looked at,
    // when it last took a byte, and when to look again.
    std::string input;
    std::deque<Outgoing> sending;
    size_t sent = 0;
    bool blocked = false;
    std::chrono::steady_clock::time_point deadline;
    uint64_t handed = 0;
    uint64_t taken = 0;
    std::chrono::steady_clock::time_point lastTaken;
    std::chrono::steady_clock::time_point nextLook;
  };

  bool WinsockControl(int action);
  void AcceptClient();
  void ReadClient(int slot);
  size_t ProcessInput(int slot, const char* data, size_t length);
  void ProcessMessage(int slot, const std::string& bytes);
  void Disconnect(int slot, const std::string& reason);
  void Refuse(int slot, int code, const std::string& line, const std::string& reason);
  void SendFrame(int slot, const std::string& type, const std::string& payload, bool masked);
  void SendRaw(int slot, const std::string& bytes);
  // Puts the bytes in the slot's queue (from a page only once the handshake is complete); true when
  // the loop must be woken to send them.
  bool Queue(int slot, Outgoing bytes, bool fromPage);
  void Wake();
  // Sends what the socket takes of the slot's queue (`blocked` says whether some is left); answers
  // the socket's error when it failed, else 0.
  int Flush(int slot);
  // The loop's pass over the slots before it waits: closes clients whose queue overflowed, whose
  // handshake or frame is late or who took nothing for too long, sends what waits, and answers the
  // wait's time-out in milliseconds (-1 none).
  int Prepare(bool writing[]);
  // Whether the client has taken nothing of what waits for it (in its queue or the socket's) for
  // kStallMs; otherwise the wait's time-out is lowered to when it is next looked at.
  bool Stalled(int slot, std::chrono::steady_clock::time_point now, int* timeout);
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
  std::atomic<std::thread::id> loopThread_{};
  Client clients_[kSlots];
  // Guards the slots' sockets, handshake flags and queues against the other threads' Send and
  // Broadcast; the loop thread is the only one that changes the sockets.
  std::mutex table_;
  // The loop's read buffer: input is decoded here and only a frame's unfinished rest is kept.
  std::unique_ptr<char[]> scratch_{new char[kReadBatch]};
};
