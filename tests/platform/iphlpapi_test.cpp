#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <platform/iphlpapi.h>

#include <set>
#include <vector>

namespace {

// The host's IPv4 interface addresses as getifaddrs lists them.
std::multiset<DWORD> SystemAddresses() {
  std::multiset<DWORD> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) {
      found.insert(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    }
  }
  freeifaddrs(list);
  return found;
}

TEST(IpAddrTable, SizeQueryThenEveryInterfaceAddressInOrder) {
  EXPECT_EQ(GetIpAddrTable(nullptr, nullptr, TRUE), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ULONG size = 0;
  ASSERT_EQ(GetIpAddrTable(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GE(size, sizeof(DWORD) + sizeof(MIB_IPADDRROW));  // loopback at least
  ULONG tooSmall = size - 1;
  std::vector<unsigned char> memory(size);
  auto* table = reinterpret_cast<PMIB_IPADDRTABLE>(memory.data());
  EXPECT_EQ(GetIpAddrTable(table, &tooSmall, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(tooSmall, size);
  ASSERT_EQ(GetIpAddrTable(table, &size, TRUE), static_cast<DWORD>(NO_ERROR));

  const MIB_IPADDRROW* rows = table->table;
  std::multiset<DWORD> listed;
  bool loopback = false;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    listed.insert(rows[i].dwAddr);
    if (i > 0) {
      EXPECT_LE(ntohl(rows[i - 1].dwAddr), ntohl(rows[i].dwAddr));
    }
    if (rows[i].dwAddr == htonl(INADDR_LOOPBACK)) {
      loopback = true;
      EXPECT_EQ(rows[i].dwMask, htonl(0xFF000000u));
      EXPECT_EQ(rows[i].dwIndex, if_nametoindex("lo"));
      EXPECT_EQ(rows[i].dwBCastAddr, 0u);
    }
  }
  EXPECT_TRUE(loopback);
  EXPECT_EQ(listed, SystemAddresses());
}

}  // namespace
