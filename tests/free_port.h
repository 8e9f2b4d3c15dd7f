// Loopback ports for tests that bind sockets, or start peer programs that bind them, beside other
// tests.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>

namespace test_ports {

// Candidates below the range the system hands out by itself (a port from that range, free when
// asked, could go to any socket of a test running beside this one before it is bound). Each
// process starts at a random place, so that tests running side by side do not pick the same
// ports, and moves on with each candidate, so that two picks of one test never answer the same
// port before either is bound. One sequence for the whole program, whichever helper asks.
inline std::atomic<unsigned> g_next{[] {
  std::random_device seed;
  return static_cast<unsigned>(std::minstd_rand(seed() ^ static_cast<unsigned>(getpid()))());
}()};

// The next even candidate in 20000..31998 (with the odd one after it: an RTP and RTCP pair).
inline int NextEvenPort() {
  return 20000 + static_cast<int>(g_next.fetch_add(1) % 6000) * 2;
}

// A socket bound to a loopback port of the system's choice, the port in `port`.
inline int BindLoopback(int type, int* port) {
  const int s = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return s;
}

// A port of the system's choice that was free a moment ago.
inline int FreePort(int type = SOCK_STREAM) {
  int port = 0;
  close(BindLoopback(type, &port));
  return port;
}

}  // namespace test_ports
