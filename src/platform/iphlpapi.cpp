/*
 * Answers adapter and IPv4 address queries from getifaddrs and sends ICMP echo requests through
 * kernel sockets. The two table calls work alike: they collect rows in a vector, work out the
 * size, and copy only if the caller's buffer is big enough, otherwise storing the needed size for
 * a second call. For echoes, IcmpCreateFile picks the socket kind and wraps it in a handle object,
 * and IcmpSendEcho looks that object up, sends one request and waits for the matching reply. The
 * object's raw flag decides who fills in the id and checksum.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <platform/clock.h>
#include <platform/iphlpapi.h>
#include <platform/kernel_object.h>
#include <platform/sync.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cstddef>
#include <vector>

// An interface with two IPv4 addresses gives two rows with the same index.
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
  // offsetof leaves out the row array declared in the structure, so the size is the header plus
  // the rows actually found.
  const ULONG needed = static_cast<ULONG>(offsetof(MIB_IPADDRTABLE, table) + rows.size() * sizeof(MIB_IPADDRROW));
  if (table == nullptr || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  std::copy(rows.begin(), rows.end(), table->table);
  return NO_ERROR;
}

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapters, ULONG* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  std::vector<IP_ADAPTER_INFO> found;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (link->sll_halen == 0) continue;
    IP_ADAPTER_INFO info{};
    snprintf(info.AdapterName, sizeof info.AdapterName, "%s", a->ifa_name);
    snprintf(info.Description, sizeof info.Description, "%s", a->ifa_name);
    info.AddressLength = std::min<UINT>(link->sll_halen, MAX_ADAPTER_ADDRESS_LENGTH);
    memcpy(info.Address, link->sll_addr, info.AddressLength);
    info.Index = if_nametoindex(a->ifa_name);
    info.ComboIndex = info.Index;
    info.Type = link->sll_hatype == ARPHRD_ETHER ? MIB_IF_TYPE_ETHERNET : MIB_IF_TYPE_OTHER;
    // Takes the first IPv4 address listed under the same interface name and stops. An interface
    // without one is still reported, with its address strings empty.
    for (const ifaddrs* b = list; b != nullptr; b = b->ifa_next) {
      if (b->ifa_addr == nullptr || b->ifa_addr->sa_family != AF_INET || strcmp(b->ifa_name, a->ifa_name) != 0)
        continue;
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(b->ifa_addr)->sin_addr, info.IpAddressList.IpAddress.String,
                sizeof info.IpAddressList.IpAddress.String);
      if (b->ifa_netmask)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(b->ifa_netmask)->sin_addr,
                  info.IpAddressList.IpMask.String, sizeof info.IpAddressList.IpMask.String);
      break;
    }
    found.push_back(info);
  }
  freeifaddrs(list);
  if (found.empty()) return ERROR_NO_DATA;
  const ULONG needed = static_cast<ULONG>(found.size() * sizeof(IP_ADAPTER_INFO));
  if (adapters == nullptr || *size < needed) {
    *size = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  for (size_t i = 0; i < found.size(); ++i) {
    adapters[i] = found[i];
    // The links must point into the caller's array, so they are set here and not while collecting.
    adapters[i].Next = i + 1 < found.size() ? &adapters[i + 1] : nullptr;
  }
  return NO_ERROR;
}

namespace {

class IcmpObject : public platform::KernelObject {
 public:
  ~IcmpObject() override {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  // A raw socket (where ping sockets are not allowed): the echo id and the checksum are ours, and
  // what arrives starts with the IP header.
  bool raw = false;
  unsigned short id = 0;
  unsigned short sequence = 0;
};

// One's-complement sum of big-endian 16-bit words, with an odd last byte padded by zero and
// carries folded back in. The bytes 08 00 00 00 00 01 00 01 add up to 0x0802, and the inverse
// 0xF7FD is stored high byte first.
unsigned short Checksum(const unsigned char* data, size_t size) {
  unsigned long sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<unsigned>(data[i] << 8 | data[i + 1]);
  if (size & 1) sum += static_cast<unsigned>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return htons(static_cast<unsigned short>(~sum & 0xFFFF));
}

}  // namespace

HANDLE IcmpCreateFile() {
  bool raw = false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  int error = fd < 0 ? errno : 0;
  // Only a refusal of permission leads to the raw socket; other errors, such as no free
  // descriptors, are reported below.
  if (fd < 0 && (error == EACCES || error == EPERM)) {
    // Ping sockets are not allowed for this user (net.ipv4.ping_group_range); a process that may
    // open raw sockets echoes through one.
    fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = fd >= 0;
    if (fd < 0) {
      static std::atomic<bool> told{false};
      if (!told.exchange(true))
        std::fprintf(stderr, "zelcc platform: IcmpCreateFile: neither ICMP sockets (net.ipv4.ping_group_range) nor "
                             "raw sockets are allowed for this process\n");
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (fd < 0) {
    SetLastError(ErrorFromErrno(error));
    return INVALID_HANDLE_VALUE;
  }
  // Starts from the low 16 bits of the process id and goes up by one for each handle, so replies
  // to different handles of a process can be told apart on raw sockets.
  static std::atomic<unsigned short> ids{static_cast<unsigned short>(getpid())};
  auto icmp = std::make_shared<IcmpObject>();
  icmp->fd = fd;
  icmp->raw = raw;
  icmp->id = ids.fetch_add(1);
  return platform::HandleInsert(icmp);
}

BOOL IcmpCloseHandle(HANDLE icmp) {
  return CloseHandle(icmp);
}

DWORD IcmpSendEcho(HANDLE handle, ULONG destination, LPVOID requestData, WORD requestSize, PIP_OPTION_INFORMATION,
                   LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
  auto icmp = platform::HandleLookupAs<IcmpObject>(handle);
  if (!icmp) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!replyBuffer || replySize < sizeof(ICMP_ECHO_REPLY) + requestSize + 8) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::vector<unsigned char> packet(sizeof(icmphdr) + requestSize);
  icmphdr header{};
  header.type = ICMP_ECHO;
  header.un.echo.sequence = htons(++icmp->sequence);
  if (icmp->raw) header.un.echo.id = htons(icmp->id);
  std::memcpy(packet.data(), &header, sizeof header);
  if (requestSize) std::memcpy(packet.data() + sizeof header, requestData, requestSize);
  if (icmp->raw) {
    // The sum runs over the whole packet while the checksum field is still zero; the header is
    // then copied in again with the result.
    header.checksum = Checksum(packet.data(), packet.size());
    std::memcpy(packet.data(), &header, sizeof header);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;
  const DWORD start = GetTickCount();
  const TimeLimit limit(timeout);
  if (sendto(icmp->fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  std::vector<unsigned char> answer(sizeof(icmphdr) + requestSize + 64 + (icmp->raw ? 60 : 0));
  for (;;) {
    // Recomputed for every round, so unrelated messages cannot stretch the wait past the timeout.
    const DWORD left = limit.LeftMilliseconds();
    pollfd p{icmp->fd, POLLIN, 0};
    if (left == 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      SetLastError(IP_REQ_TIMED_OUT);
      return 0;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(icmp->fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    size_t at = 0;
    if (icmp->raw && n > 0) {
      // A raw socket sees every ICMP message of the host, behind its IP header.
      at = static_cast<size_t>(answer[0] & 0x0F) * 4;
      // With a first byte of 0x45, at is 5 * 4 = 20; a 60-byte reply then leaves n = 40, which is
      // the 8-byte ICMP header and 32 bytes of data.
      n = n >= static_cast<ssize_t>(at) ? n - static_cast<ssize_t>(at) : 0;
    }
    // The signed cast also lets a failed receive (n = -1) go back to polling; compared as
    // unsigned, -1 would look like a huge size.
    if (n < static_cast<ssize_t>(sizeof(icmphdr))) continue;
    icmphdr got;
    std::memcpy(&got, answer.data() + at, sizeof got);
    // A ping socket gets its own echo id from the kernel; the sequence tells this request's reply.
    if (got.type != ICMP_ECHOREPLY || got.un.echo.sequence != header.un.echo.sequence) continue;
    // Needed because a raw socket also gets the replies meant for other programs' pings.
    if (icmp->raw && got.un.echo.id != header.un.echo.id) continue;
    auto* reply = static_cast<ICMP_ECHO_REPLY*>(replyBuffer);
    *reply = {};
    reply->Address = from.sin_addr.s_addr;
    reply->Status = IP_SUCCESS;
    reply->RoundTripTime = GetTickCount() - start;
    reply->DataSize = static_cast<USHORT>(static_cast<size_t>(n) - sizeof(icmphdr));
    // The data sits right behind the structure in the caller's buffer, so the pointer lives as
    // long as that buffer.
    reply->Data = reply + 1;
    std::memcpy(reply->Data, answer.data() + at + sizeof(icmphdr), reply->DataSize);
    return 1;
  }
}
