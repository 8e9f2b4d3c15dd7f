#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sip/listener.h"
#include "sip/stun.h"

namespace {

// The list holds every IPv4 interface address in the system's order and replaces what it held;
// the answer is the host name's address when an interface has it, else loopback.
TEST(NetworkMonitor, AddressListFromTheInterfaces) {
  std::vector<std::string> expected;
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    expected.push_back(text);
  }
  freeifaddrs(list);

  NCMMonitor monitor;
  monitor.Addresses = {"203.0.113.77"};
  const DWORD answer = NCMRefreshAddressList(&monitor);
  EXPECT_EQ(monitor.Addresses, expected);
  const DWORD host = ResolveToIP(nullptr);
  in_addr hostAddress{host};
  const bool hostListed =
      std::find(expected.begin(), expected.end(), std::string(inet_ntoa(hostAddress))) != expected.end();
  EXPECT_EQ(answer, hostListed ? host : htonl(INADDR_LOOPBACK));
}

}  // namespace
