// Loopback fixtures for the UDP transport tests: trace capture, a socket factory that remembers
// what it made, a recording receiver and plain peer sockets.
#pragma once

#include <platform/sockets.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/rtp/udp_socket2_windows.h"
#include "media/rtp/udp_transport.h"
#include "media/system/trace.h"
#include "free_port.h"

namespace dederi::testing {

// Collects trace lines for as long as it exists. It holds its own reference to the trace, lets all
// levels through and puts the old filter back at the end.
class TraceCapture : public TraceCallback {
 public:
  TraceCapture() {
    Trace::CreateTrace();
    // Reads the current filter into the member, so it has to come before the new one is set.
    Trace::LevelFilter(previousFilter_);
    Trace::SetLevelFilter(kTraceAll);
    Trace::SetTraceCallback(this);
  }
  ~TraceCapture() override {
    // The callback is removed first, so that no further line is sent to an object being destroyed.
    Trace::SetTraceCallback(nullptr);
    Trace::SetLevelFilter(previousFilter_);
    Trace::ReturnTrace();
  }
  void Print(TraceLevel, const char* message, uint16_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.emplace_back(message);
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    // Adds 0 or 1 for each line, so a line that holds the text twice counts once.
    for (const std::string& line : lines_) count += line.find(text) != std::string::npos;
    return count;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }

 private:
  uint32_t previousFilter_ = 0;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// Creates sockets as the base class does and notes each pointer. The list does not own them: a
// pointer is good only until the transport deletes its socket.
class RecordingFactory : public UdpSocketFactory {
 public:
  UdpSocketWrapper* CreateSocket(int32_t id, UdpSocketManager* mgr, CallbackObj obj, IncomingSocketCallback cb,
                                 bool ipV6Enable, bool disableGQOS) override {
    UdpSocketWrapper* s = UdpSocketFactory::CreateSocket(id, mgr, obj, cb, ipV6Enable, disableGQOS);
    std::lock_guard<std::mutex> guard(*lock);
    made->push_back(static_cast<UdpSocket2Windows*>(s));
    return s;
  }
  // Shared with the test: the transport owns and deletes the factory.
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<UdpSocket2Windows*>> made = std::make_shared<std::vector<UdpSocket2Windows*>>();
};

struct Packet {
  bool rtcp;
  std::string data;
  std::string ip;
  uint16_t port;
};

// Stores copies of what the transport delivers. Delivery happens on worker threads while the test
// waits, so the list is guarded, and the object must outlive the transport that calls it.
class Receiver : public UdpTransportData {
 public:
  void IncomingRTPPacket(const int8_t* p, int32_t n, const char* ip, uint16_t port) override {
    Add(false, p, n, ip, port);
  }
  void IncomingRTCPPacket(const int8_t* p, int32_t n, const char* ip, uint16_t port) override {
    Add(true, p, n, ip, port);
  }
  // True once `count` packets have arrived (within two seconds).
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    // The count is the total since construction, not the number of new packets. The condition is
    // tested before sleeping, so packets that came earlier are not missed.
    return cv_.wait_for(guard, std::chrono::seconds(2), [&] { return packets_.size() >= count; });
  }
  std::vector<Packet> Packets() {
    // Returns a copy, so the test can walk it while more packets arrive.
    std::lock_guard<std::mutex> guard(lock_);
    return packets_;
  }

 private:
  void Add(bool rtcp, const int8_t* p, int32_t n, const char* ip, uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    packets_.push_back({rtcp, std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)), ip, port});
    cv_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Packet> packets_;
};

// Fills storage large enough for either family and reports the size of the address really used,
// which bind and sendto need. A family other than AF_INET is taken as IPv6.
inline sockaddr_storage Loopback(int family, uint16_t port, socklen_t* length) {
  sockaddr_storage address{};
  if (family == AF_INET) {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    *length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = in6addr_loopback;
    *length = sizeof(sockaddr_in6);
  }
  return address;
}

// A plain UDP socket on loopback (port 0: any free port).
class Peer {
 public:
  // A failed bind is noted in ok_ and not reported otherwise, so tests can use a Peer to find out
  // whether a port is taken. For port 0, getsockname supplies the number the system chose.
  explicit Peer(int family = AF_INET, uint16_t port = 0) : family_(family) {
    s_ = socket(family, SOCK_DGRAM, IPPROTO_UDP);
    socklen_t length = 0;
    sockaddr_storage address = Loopback(family, port, &length);
    ok_ = bind(s_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    int nameLength = sizeof(address);
    getsockname(s_, reinterpret_cast<sockaddr*>(&address), &nameLength);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  ~Peer() { closesocket(s_); }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  SOCKET fd() const { return s_; }
  bool SendTo(uint16_t port, const std::string& data) {
    socklen_t length = 0;
    sockaddr_storage to = Loopback(family_, port, &length);
    return sendto(s_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), length) ==
           static_cast<ssize_t>(data.size());
  }
  // The next datagram's length, or -1 after a second without one.
  int Receive(std::string* data = nullptr) {
    timeval timeout{1, 0};
    setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[4096];
    const int got = recvfrom(s_, buffer, static_cast<int>(sizeof(buffer)), 0, nullptr, nullptr);
    // An empty datagram returns 0 and leaves the caller's string as it was.
    if (got > 0 && data) data->assign(buffer, static_cast<size_t>(got));
    return got;
  }

 private:
  int family_;
  SOCKET s_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

// A port P with P and P + 1 both free on loopback and the any-address of the family, from the
// test programs' sequence of candidates (free_port.h).
inline uint16_t FreePortPair(int family = AF_INET) {
  // Both sockets are closed again on return so that the caller can bind the ports, which means
  // another program could take one in between. After 200 failed candidates the result is 0, which
  // is not a usable port.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(test_ports::NextEvenPort());
    Peer first(family, port);
    if (!first.ok()) continue;
    // The first socket is still open here, so both ports are held at the same moment.
    Peer second(family, static_cast<uint16_t>(port + 1));
    if (second.ok()) return port;
  }
  return 0;
}

}  // namespace dederi::testing
