// Fuzz target: what a client sends the WebSocket server. A server on 127.0.0.1 (its hook echoes
// every message) takes each input on a connection of its own: the first byte's lowest bit puts a
// valid opening handshake before the rest, and the other bits give the size of the writes the rest
// is written in (0: at once). The harness then ends its side and reads until the server closes, so
// the server has read, decoded and answered the whole input before the next one. What came back
// must be nothing, or the 101 answer followed by whole unmasked frames with FIN set (text, pong,
// close), a close frame only as the last.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "net/websocket.h"
#include "net/wsserver.h"

namespace {

class EchoHook : public wsHook {
 public:
  void OnMessage(int slot, std::string message) override { server_->Send(slot, message); }
};

wsServer* g_server = nullptr;

constexpr char kHandshake[] =
    "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
constexpr char kSwitching[] = "HTTP/1.1 101 Switching Protocols\r\n";

int Connect() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(g_server->Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A server that never closes a connection whose client has ended is a finding, not a wait.
  timeval wait{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

void CheckAnswer(const std::string& answer) {
  if (answer.empty()) return;
  const size_t head = answer.find("\r\n\r\n");
  if (answer.compare(0, sizeof kSwitching - 1, kSwitching) != 0 || head == std::string::npos) __builtin_trap();
  for (size_t at = head + 4; at < answer.size();) {
    const auto* frame = reinterpret_cast<const uint8_t*>(answer.data()) + at;
    const int64_t length = wsFrameLength(frame, answer.size() - at, 1u << 30);
    if (length <= 0) __builtin_trap();  // a frame cut short
    const int opcode = frame[0] & 0x0F;
    if ((frame[0] & 0xF0) != 0x80 || (frame[1] & 0x80) != 0) __builtin_trap();
    if (opcode != 1 && opcode != 8 && opcode != 10) __builtin_trap();
    at += static_cast<size_t>(length);
    if (opcode == 8 && at != answer.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signal(SIGPIPE, SIG_IGN);
  // The server writes a few diagnostic lines a connection to standard output.
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  static EchoHook hook;
  g_server = new wsServer(&hook, 0);
  if (g_server->Failed()) __builtin_trap();
  std::thread([] { g_server->Run(); }).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) input.insert(0, kHandshake);
  const size_t chunk = data[0] >> 1 ? data[0] >> 1 : input.size();
  const int s = Connect();
  if (s < 0) return 0;
  for (size_t at = 0; at < input.size();) {
    const ssize_t n = ::send(s, input.data() + at, std::min(chunk, input.size() - at), MSG_NOSIGNAL);
    if (n <= 0) break;  // the server closed the connection
    at += static_cast<size_t>(n);
  }
  ::shutdown(s, SHUT_WR);
  std::string answer;
  char buffer[16384];
  ssize_t n;
  while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  const bool timedOut = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  ::close(s);
  if (timedOut) __builtin_trap();
  // A reset (the server closed with input unread) may have cut the answer short.
  if (n == 0) CheckAnswer(answer);
  return 0;
}
