#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <platform/iphlpapi.h>

#include <algorithm>
#include <cstddef>
#include <vector>

DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, ULONG* size, BOOL order) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  std::vector<MIB_IPADDRROW> rows;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    MIB_IPADDRROW row{};
    row.dwAddr = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    row.dwIndex = if_nametoindex(a->ifa_name);
    if (a->ifa_netmask != nullptr) row.dwMask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
    row.dwBCastAddr = (a->ifa_flags & IFF_BROADCAST) != 0 ? 1 : 0;
    row.dwReasmSize = 65535;
    row.wType = MIB_IPADDR_PRIMARY | ((a->ifa_flags & IFF_RUNNING) == 0 ? MIB_IPADDR_DISCONNECTED : 0);
    rows.push_back(row);
  }
  freeifaddrs(list);
  if (order) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) { return ntohl(a.dwAddr) < ntohl(b.dwAddr); });
  }
  const ULONG needed = static_cast<ULONG>(offsetof(MIB_IPADDRTABLE, table) + rows.size() * sizeof(MIB_IPADDRROW));
  if (table == nullptr || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  std::copy(rows.begin(), rows.end(), table->table);
  return NO_ERROR;
}
