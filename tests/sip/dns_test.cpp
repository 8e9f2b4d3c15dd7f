/*
 * Runs DnsQuery_A and the internet reachability check against a small name server on loopback, so
 * real UDP packets pass through the resolver without outside network access. The server works on
 * its own thread and picks its records by the name in the query, while helpers append them in wire
 * format. Each test points the resolver at an address with DnsSetResolverServer and resets it with
 * nullptr at the end, so that later queries do not go to a server that is gone.
 */
#include <gtest/gtest.h>
#include <platform/dns.h>
#include <platform/sockets.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sip/stun.h"
#include "sip_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One answer record whose owner name points back at the question.
void Answer(Bytes* b, int type, const Bytes& data) {
  // The two top bits mark a compression pointer; the rest is offset 12, where the question's name
  // starts right after the header.
  DnsPut16(b, 0xC00C);
  DnsPut16(b, type);
  DnsPut16(b, 1);
  // The time to live, 60 seconds in four bytes.
  b->insert(b->end(), {0, 0, 0, 60});
  DnsPut16(b, static_cast<int>(data.size()));
  b->insert(b->end(), data.begin(), data.end());
}
Bytes Srv(int priority, int weight, int port, const std::string& target) {
  Bytes d;
  DnsPut16(&d, priority);
  DnsPut16(&d, weight);
  DnsPut16(&d, port);
  DnsPutName(&d, target);
  return d;
}

// A name server on loopback that answers from the query's name.
class NameServer {
 public:
  // Binds to port 0 so that the system picks a free port, then reads it back into address_ for the
  // resolver. The thread starts last, once the socket is ready.
  NameServer() {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    int length = sizeof address_;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address_), &length);
    // 50,000 microseconds: the receive wakes every 50 ms so that Run can notice stop_. Without it
    // the join in the destructor could block forever.
    timeval wait{0, 50000};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    thread_ = std::thread([this] { Run(); });
  }
  // The socket is closed only after the join, because the thread uses it until then.
  ~NameServer() {
    stop_ = true;
    thread_.join();
    closesocket(socket_);
  }
  const sockaddr_in& address() const { return address_; }

 private:
  void Run() {
    while (!stop_) {
      unsigned char query[512];
      sockaddr_in from{};
      int fromLength = sizeof from;
      int n = recvfrom(socket_, reinterpret_cast<char*>(query), sizeof query, 0, reinterpret_cast<sockaddr*>(&from),
                       &fromLength);
      // Covers both the timeout, where n is -1, and packets shorter than the 12-byte header.
      if (n < 12) continue;
      // The question ends at the first zero label after the header, then type and class.
      size_t end = 12;
      std::string name;
      // Each label is a length byte followed by its text. For "a.example.test" end moves from 12
      // to 14, 22 and 27, where the zero byte stands.
      while (end < static_cast<size_t>(n) && query[end] != 0) {
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<char*>(query) + end + 1, query[end]);
        end += query[end] + 1;
      }
      // Steps over the zero byte, two bytes of type and two of class.
      end += 5;
      // The reply starts as a copy of header and question, which keeps the query's ID for the
      // resolver to match.
      Bytes reply(query, query + end);
      reply[2] = 0x81;
      reply[3] = 0x80;
      reply[6] = reply[7] = 0;
      reply[8] = reply[9] = reply[10] = reply[11] = 0;  // no authority or additional records
      int answers = 0;
      if (name == "_sip._udp.example.test") {
        Answer(&reply, 1, {192, 0, 2, 1});  // another type in the answer is skipped
        Answer(&reply, 33, Srv(10, 60, 5060, "sip1.example.test"));
        Answer(&reply, 33, Srv(20, 0, 5070, "sip2.example.test"));
        answers = 3;
      } else if (name == "a.example.test") {
        Answer(&reply, 1, {203, 0, 113, 9});
        answers = 1;
      } else if (name == "bad.example.test") {
        // Three bytes cannot hold the six of priority, weight and port, so the resolver has to
        // reject the record.
        Answer(&reply, 33, {0, 1, 0});
        answers = 1;
      } else {
        reply[3] = 0x83;  // NXDOMAIN
      }
      // Written last, when the number of appended records is known; the skipped address record
      // counts too.
      reply[7] = static_cast<unsigned char>(answers);
      sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  }
  SOCKET socket_;
  sockaddr_in address_{};
  // Atomic because the destructor sets it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(DnsQuery, SrvAndARecordsFromALoopbackServer) {
  NameServer server;
  DnsSetResolverServer(&server.address());
  PDNS_RECORD records = nullptr;
  ASSERT_EQ(DnsQuery_A("_sip._udp.example.test", DNS_TYPE_SRV, DNS_QUERY_STANDARD, nullptr, &records, nullptr), 0);
  ASSERT_NE(records, nullptr);
  EXPECT_STREQ(records->pName, "_sip._udp.example.test");
  EXPECT_STREQ(records->Data.SRV.pNameTarget, "sip1.example.test");
  EXPECT_EQ(records->Data.SRV.wPriority, 10);
  EXPECT_EQ(records->Data.SRV.wWeight, 60);
  EXPECT_EQ(records->Data.SRV.wPort, 5060);
  ASSERT_NE(records->pNext, nullptr);
  EXPECT_STREQ(records->pNext->Data.SRV.pNameTarget, "sip2.example.test");
  EXPECT_EQ(records->pNext->Data.SRV.wPort, 5070);
  // Three records were sent, but only the two of the requested type may be in the list.
  EXPECT_EQ(records->pNext->pNext, nullptr);
  DnsRecordListFree(records, DnsFreeRecordList);

  ASSERT_EQ(DnsQuery_A("a.example.test", DNS_TYPE_A, 0, nullptr, &records, nullptr), 0);
  // The address is kept in network byte order, so its bytes in memory read 203, 0, 113, 9 on any
  // host.
  const unsigned char* ip = reinterpret_cast<const unsigned char*>(&records->Data.A.IpAddress);
  EXPECT_EQ(std::vector<int>(ip, ip + 4), (std::vector<int>{203, 0, 113, 9}));
  DnsRecordListFree(records, DnsFreeRecordList);

  EXPECT_EQ(DnsQuery_A("missing.example.test", DNS_TYPE_A, 0, nullptr, &records, nullptr), DNS_ERROR_RCODE_NAME_ERROR);
  // The pointer still held the list freed above, so this shows that a failed query clears it.
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(DnsQuery_A("bad.example.test", DNS_TYPE_SRV, 0, nullptr, &records, nullptr), ERROR_INVALID_DATA);
  EXPECT_EQ(records, nullptr);
  DnsSetResolverServer(nullptr);
}

// "No such name" from the server counts as reachable; no server at all does not.
TEST(DnsQuery, InternetReachability) {
  SipTestServices services;
  {
    // The inner scope stops this server before the unreachable case begins.
    NameServer server;
    DnsSetResolverServer(&server.address());
    EXPECT_EQ(NCMEnsureInternetConnection(), 1);
  }
  sockaddr_in silent{};
  silent.sin_family = AF_INET;
  silent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  silent.sin_port = htons(9);  // discard: nothing answers on loopback
  DnsSetResolverServer(&silent);
  EXPECT_EQ(NCMEnsureInternetConnection(), 0);
  EXPECT_TRUE(SipTestServices::Logged("NetworkConnectionMonitor - NCMEnsureInternetConnection failed with Error: "));
  DnsSetResolverServer(nullptr);
}

}  // namespace
