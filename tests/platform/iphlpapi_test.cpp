/*
 * Checks GetAdaptersInfo and GetIpAddrTable against what getifaddrs reports on the same host, so
 * the expected values come from the machine and not from constants. Two helpers collect the
 * addresses and the adapters; the tests then walk the usual calling sequence: no size pointer, a
 * null buffer to learn the size, then a buffer of that size. The comparison holds only while the
 * host's interfaces stay unchanged between the two readings.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <platform/iphlpapi.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The host's IPv4 interface addresses as getifaddrs lists them.
std::multiset<DWORD> SystemAddresses() {
  std::multiset<DWORD> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs may list an interface with a null ifa_addr, so the pointer is tested before the
    // family is read.
    if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) {
      found.insert(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    }
  }
  freeifaddrs(list);
  return found;
}

// The hardware addresses of the host's interfaces other than loopback, by name, as getifaddrs lists them.
std::vector<std::pair<std::string, std::string>> SystemAdapters() {
  std::vector<std::pair<std::string, std::string>> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    // An interface with a zero-length hardware address is left out here, so GetAdaptersInfo has to
    // leave it out too for the counts to agree.
    if (link->sll_halen == 0) continue;
    found.emplace_back(a->ifa_name, std::string(reinterpret_cast<const char*>(link->sll_addr), link->sll_halen));
  }
  freeifaddrs(list);
  return found;
}

TEST(AdaptersInfo, SizeQueryThenEveryAdapterWithItsAddress) {
  EXPECT_EQ(GetAdaptersInfo(nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const auto expected = SystemAdapters();
  ULONG size = 0;
  if (expected.empty()) {
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_NO_DATA));
    return;
  }
  ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(size, expected.size() * sizeof(IP_ADAPTER_INFO));
  std::vector<IP_ADAPTER_INFO> adapters(expected.size());
  ASSERT_EQ(GetAdaptersInfo(adapters.data(), &size), static_cast<DWORD>(NO_ERROR));
  size_t i = 0;
  for (const IP_ADAPTER_INFO* a = adapters.data(); a != nullptr; a = a->Next, ++i) {
    // Must come before expected[i] is read: it ends the walk if the list is too long or loops.
    // Matching by index also requires the adapters in getifaddrs order.
    ASSERT_LT(i, expected.size());
    EXPECT_EQ(expected[i].first, a->AdapterName);
    EXPECT_EQ(expected[i].second.size(), a->AddressLength);
    EXPECT_EQ(0, memcmp(expected[i].second.data(), a->Address, a->AddressLength));
  }
  EXPECT_EQ(expected.size(), i);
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
  // Multisets ignore order but count duplicates, so an address present on two interfaces must be
  // listed twice.
  EXPECT_EQ(listed, SystemAddresses());
}

}  // namespace
