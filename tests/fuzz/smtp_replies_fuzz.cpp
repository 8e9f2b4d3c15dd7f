// Fuzz target: what a mail server answers. A server of the harness on 127.0.0.1 takes the client's
// connection, sends the input (after its first byte) as everything it has to say, reads what the
// client sends until the client ends, and closes. The first byte chooses whether the client
// authenticates (the reply parser, the extension list and each authentication method's challenge
// run) and whether it may start TLS. The client must end: a reply it waits for never comes.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "net/smtp.h"

namespace {

int g_listener = -1;
std::string g_server;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signal(SIGPIPE, SIG_IGN);
  g_listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (g_listener < 0 || ::bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(g_listener, 4) != 0 || ::getsockname(g_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    __builtin_trap();
  g_server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string said(reinterpret_cast<const char*>(data + 1), size - 1);
  std::thread server([&said] {
    const int client = ::accept(g_listener, nullptr, nullptr);
    if (client < 0) return;
    size_t sent = 0;
    while (sent < said.size()) {
      const ssize_t n = ::send(client, said.data() + sent, said.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    char sink[4096];
    while (::recv(client, sink, sizeof sink, 0) > 0) {
    }
    ::close(client);
  });
  const bool login = data[0] & 1;
  SMTPSendMail("from@example.test", "to@example.test", g_server.c_str(), login ? "user" : "", login ? "secret" : "",
               "subject", "body\r\n.\r\nmore", (data[0] & 2) ? 0 : SMTP_NO_STARTTLS);
  server.join();
  return 0;
}
