// Datagrams per second received on loopback: through the transport (completion port, worker,
// filters, receiver callback) and, as the reference in the same run, through a plain recvfrom loop.
// Both send windows of 64 datagrams of 172 bytes (a 20 ms G.711 packet) and wait for all of them.
#include <benchmark/benchmark.h>
#include <platform/sockets.h>

#include <atomic>
#include <string>
#include <thread>

#include "media/rtp/udp_transport.h"

namespace {

// Measures how fast small UDP datagrams arrive on loopback, once through UdpTransport and once
// through bare recvfrom calls. Both runs push a window with SendWindow and collect it before
// sending the next, which bounds what is queued at any moment. The transport reports through the
// Counter callback, whose atomic total the sending thread polls; the plain run sends and receives
// on the same thread.
constexpr int kWindow = 64;
const std::string kPayload(172, 'p');

class Counter : public dederi::UdpTransportData {
 public:
  void IncomingRTPPacket(const int8_t*, int32_t, const char*, uint16_t) override { count.fetch_add(1); }
  void IncomingRTCPPacket(const int8_t*, int32_t, const char*, uint16_t) override {}
  std::atomic<int64_t> count{0};
};

SOCKET LoopbackSocket(uint16_t* port) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address makes the system choose a free port, and getsockname can report
  // it only after this bind.
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  int length = sizeof(address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return s;
}

void SendWindow(SOCKET s, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kWindow; ++i) {
    sendto(s, kPayload.data(), kPayload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
}

// An even port whose successor is free as well, for the transport's RTP/RTCP pair.
uint16_t FreePortPair() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    uint16_t port = 0;
    SOCKET first = LoopbackSocket(&port);
    SOCKET second = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in next{};
    next.sin_family = AF_INET;
    next.sin_port = htons(static_cast<uint16_t>(port + 1));
    next.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // first is still open here, so the successor is tested while its neighbour is held. The port
    // check comes before bind: for 65535 the cast above wraps to 0, which bind would take as a
    // request for any free port.
    const bool ok = port < 65534 && bind(second, reinterpret_cast<sockaddr*>(&next), sizeof(next)) == 0;
    // Both sockets close before the return because the transport binds these ports itself.
    closesocket(first);
    closesocket(second);
    if (ok) return port;
  }
  return 0;
}

void BM_TransportReceive(benchmark::State& state) {
  uint8_t threads = 1;
  dederi::UdpTransport* transport = dederi::UdpTransport::Create(1, threads);
  Counter counter;
  const uint16_t port = FreePortPair();
  if (transport->InitializeReceiveSockets(&counter, port, "127.0.0.1") != 0 || transport->StartReceiving(8) != 0) {
    state.SkipWithError("cannot bind the transport");
    dederi::UdpTransport::Destroy(transport);
    return;
  }
  uint16_t senderPort = 0;
  SOCKET sender = LoopbackSocket(&senderPort);
  int64_t expected = 0;
  for (auto _ : state) {
    SendWindow(sender, port);
    // count is never reset, so the target is cumulative: 64, 128, 192 after three windows.
    expected += kWindow;
    while (counter.count.load() < expected) std::this_thread::yield();
  }
  state.SetItemsProcessed(expected);
  closesocket(sender);
  // The transport was given a pointer to counter, so it is destroyed before that local goes out of
  // scope.
  dederi::UdpTransport::Destroy(transport);
}
// Receiving happens on the transport's worker, which the benchmark thread's CPU time would miss,
// hence wall time.
BENCHMARK(BM_TransportReceive)->UseRealTime();

void BM_PlainRecvfromReference(benchmark::State& state) {
  uint16_t port = 0;
  SOCKET receiver = LoopbackSocket(&port);
  uint16_t senderPort = 0;
  SOCKET sender = LoopbackSocket(&senderPort);
  char buffer[1600];
  int64_t received = 0;
  for (auto _ : state) {
    SendWindow(sender, port);
    for (int i = 0; i < kWindow; ++i) {
      sockaddr_storage from;
      // recvfrom overwrites fromLength with the sender's address size, so it is set to the full
      // size again before each call.
      int fromLength = sizeof(from);
      if (recvfrom(receiver, buffer, static_cast<int>(sizeof(buffer)), 0, reinterpret_cast<sockaddr*>(&from),
                   &fromLength) > 0) {
        ++received;
      }
    }
  }
  state.SetItemsProcessed(received);
  closesocket(sender);
  closesocket(receiver);
}
BENCHMARK(BM_PlainRecvfromReference)->UseRealTime();

}  // namespace
