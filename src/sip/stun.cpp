/*
 * Learns the public IPv4 address from a STUN server, and also holds two network checks.
 * SIPGetSTUNInfo returns early when the address is known; otherwise SIPQuerySTUNServer splits the
 * server text, STUNBindingRequest sends and waits on its own socket, and STUNParseBindingResponse
 * extracts the address, with the fall-back servers tried after a failure. These calls block their
 * caller. The fall-back list and the probe domain are shared state, each behind its own mutex,
 * which is released before any network work.
 */
#include "sip/stun.h"

#include <platform/clock.h>
#include <platform/dns.h>
#include <platform/guid.h>
#include <platform/iphlpapi.h>
#include <platform/sockets.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "sip/listener.h"
#include "sip/services.h"

namespace {

// Sent in each request header, and also the mask that hides the address in XOR-MAPPED-ADDRESS.
constexpr DWORD kMagicCookie = 0x2112A442;
constexpr WORD kBindingRequest = 0x0001;
constexpr WORD kBindingSuccess = 0x0101;
constexpr WORD kMappedAddress = 0x0001;
constexpr WORD kXorMappedAddress = 0x0020;
constexpr BYTE kFamilyIPv4 = 0x01;

std::mutex g_fallbackLock;

// Returns a reference to the shared list, so callers must hold g_fallbackLock while they use it.
std::vector<STUNServer>& Fallbacks() {
  static std::vector<STUNServer> servers = [] {
    const int ports[] = {19302, 19305, 3478, 19302, 19305, 3478, 19302, 19305, 3478,
                         19302, 19305, 3478, 19302, 19305, 3478, 3478,  10000};
    std::vector<STUNServer> list;
    for (int port : ports) list.push_back({"", port});
    return list;
  }();
  return servers;
}

WORD Read16(const BYTE* p) {
  return static_cast<WORD>((p[0] << 8) | p[1]);
}

bool RandomBytes(BYTE* out, size_t length) {
  size_t done = 0;
  // getrandom may return fewer bytes than asked for, so the rest is requested again.
  while (done < length) {
    ssize_t n = getrandom(out + done, length - done, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Cuts at the last colon. A port outside 1 to 65535 or not a number is dropped and the default
// stays: "host:70000" gives "host" and 3478.
void SplitHostPort(const char* server, std::string* host, int* port) {
  std::string text = server != nullptr ? server : "";
  *port = STUN_DEFAULT_PORT;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    int value = std::atoi(text.c_str() + colon + 1);
    if (value > 0 && value < 65536) *port = value;
    text.resize(colon);
  }
  *host = text;
}

// Waits for a datagram from the server until `deadline`; datagrams from anyone else are dropped.
// Returns its length, 0 at the deadline, -1 on a socket error.
int ReceiveFromServer(SOCKET s, const sockaddr_in& server, BYTE* buffer, int size, ULONGLONG deadline) {
  for (;;) {
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) return 0;
    // Polled rather than selected: a socket numbered past select's 1,024 is waited on too.
    WSAPOLLFD readable{s, POLLRDNORM, 0};
    const int ready = WSAPoll(&readable, 1, static_cast<INT>(deadline - now));
    if (ready < 0) return -1;
    // Back to the top, where the clock decides whether the deadline has really passed.
    if (ready == 0) continue;
    sockaddr_in from{};
    int fromLength = sizeof from;
    int n = recvfrom(s, reinterpret_cast<char*>(buffer), size, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return -1;
    if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port) continue;
    // With a size of 512 the longest datagram accepted is 511 bytes. An empty one is dropped as
    // well, because a return of 0 means the deadline.
    if (n == 0 || n >= size) continue;  // a datagram that fills the buffer was cut
    return n;
  }
}

}  // namespace

void SIPSetSTUNFallbackServers(const std::vector<STUNServer>& servers) {
  std::lock_guard<std::mutex> hold(g_fallbackLock);
  Fallbacks() = servers;
}

std::vector<STUNServer> SIPGetSTUNFallbackServers() {
  std::lock_guard<std::mutex> hold(g_fallbackLock);
  return Fallbacks();
}

// Walks the attributes after the 20-byte header, bounded by the received length and not by the
// length field in the message. *address is written only on STUN_OK.
int STUNParseBindingResponse(const BYTE* data, SIZE_T length, const BYTE* transactionId, DWORD* address) {
  if (length < 20 || Read16(data) != kBindingSuccess) return STUN_E_BAD_ANSWER;
  if (std::memcmp(data + 8, transactionId, 12) != 0) return STUN_E_SOCKET;
  SIZE_T at = 20;
  while (at + 4 <= length) {
    const WORD type = Read16(data + at);
    const SIZE_T valueLength = Read16(data + at + 2);
    const BYTE* value = data + at + 4;
    if (at + 4 + valueLength > length) break;
    // Only an IPv4 value of the full length counts; another family is passed over.
    if ((type == kMappedAddress || type == kXorMappedAddress) && valueLength >= 8 && value[1] == kFamilyIPv4) {
      DWORD ip;
      std::memcpy(&ip, value + 4, 4);
      // The address is kept in network byte order, so the mask is converted too: E1 12 A6 43 on
      // the wire XOR 21 12 A4 42 gives C0 00 02 01, which is 192.0.2.1.
      if (type == kXorMappedAddress) ip ^= htonl(kMagicCookie);
      *address = ip;
      return STUN_OK;
    }
    // Values are padded to a multiple of four, and the padding is not in the length: a 5-byte
    // value advances 4 + 8 = 12 bytes.
    at += 4 + ((valueLength + 3) & ~static_cast<SIZE_T>(3));
  }
  return STUN_E_BAD_ANSWER;
}

int STUNBindingRequest(DWORD* address, const char* host, int port) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return STUN_E_SOCKET;
  // The zeroed address and port let the system choose both.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    closesocket(s);
    return STUN_E_SOCKET;
  }
  const DWORD resolved = host != nullptr && host[0] != '\0' ? ResolveToIP(host) : 0xFFFFFFFF;
  if (resolved == 0xFFFFFFFF) {
    closesocket(s);
    return STUN_E_RESOLVE;
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = resolved;
  server.sin_port = htons(static_cast<u_short>(port));

  // Type, then a length of 0 as no attributes follow; the cookie goes in bytes 4 to 7 and the
  // random transaction id in bytes 8 to 19.
  BYTE request[20] = {0, kBindingRequest, 0, 0};
  const DWORD cookie = htonl(kMagicCookie);
  std::memcpy(request + 4, &cookie, 4);
  if (!RandomBytes(request + 8, 12)) {
    closesocket(s);
    return STUN_E_SOCKET;
  }
  // Each resend carries the same transaction id, so a late answer to an earlier send still
  // matches.
  auto send = [&] {
    return sendto(s, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&server), sizeof server) ==
           static_cast<ssize_t>(sizeof request);
  };
  if (!send()) {
    closesocket(s);
    return STUN_E_SEND;
  }
  // Resent 500 ms after the first send, then after twice the previous interval, until the
  // receive time-out.
  const ULONGLONG start = GetTickCount64();
  const ULONGLONG deadline = start + STUN_RECEIVE_TIMEOUT_MS;
  ULONGLONG interval = STUN_FIRST_RESEND_MS;
  ULONGLONG nextSend = start + interval;
  BYTE answer[513];
  int received = 0;
  bool resending = true;
  // With 500 ms and 3000 ms the sends fall at 0, 500 and 1500 ms. The next would be at 3500, past
  // the deadline, so the last wait runs to 3000.
  while (received == 0) {
    const ULONGLONG until = resending && nextSend < deadline ? nextSend : deadline;
    received = ReceiveFromServer(s, server, answer, 512, until);
    if (received != 0) break;
    if (until == deadline) break;
    // A failed resend is not an error: an answer to an earlier send may still come, so the loop
    // just waits until the deadline.
    if (!send()) resending = false;
    interval *= 2;
    nextSend += interval;
  }
  closesocket(s);
  if (received <= 0) return STUN_E_NO_ANSWER;
  return STUNParseBindingResponse(answer, static_cast<SIZE_T>(received), request + 8, address);
}

BOOL SIPQuerySTUNServer(const char* server, char* address, SIZE_T addressSize, BOOL fallBack) {
  std::string host;
  int port = 0;
  SplitHostPort(server, &host, &port);
  DWORD ip = 0;
  int result = STUNBindingRequest(&ip, host.c_str(), port);
  if (result == STUN_OK) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&ip);
    std::snprintf(address, addressSize, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return 1;
  }
  SIPLog("[FAILED] STUN Server %s:%d -> Error: %d", host.c_str(), port, result);
  if (!fallBack) return 0;
  // Works on a copy of the list, so the lock is not held during the queries. Each server that
  // stays silent costs about three seconds.
  for (const STUNServer& entry : SIPGetSTUNFallbackServers()) {
    if (entry.host.empty()) continue;
    std::string text = entry.host + ":" + std::to_string(entry.port);
    // Passing 0 for fallBack keeps a failing entry from going through the list again.
    if (SIPQuerySTUNServer(text.c_str(), address, addressSize, 0)) return 1;
  }
  return 0;
}

BOOL SIPGetSTUNInfo(const char* stunServer, char* publicAddress) {
  if (stunServer == nullptr || stunServer[0] == '\0') return 1;
  SIPLog("SIPGetSTUNInfo: Trying STUN Server \"%s\"...", stunServer);
  if (publicAddress[0] != '\0') {
    SIPLog("SIPGetSTUNInfo: [CACHED] Public IP: \"%s\"", publicAddress);
    return 1;
  }
  // The rest of the array is zero, so copying all 33 bytes below leaves nothing stale in
  // publicAddress.
  char found[33] = "";
  if (SIPQuerySTUNServer(stunServer, found, sizeof found, 1)) {
    SIPLog("SIPGetSTUNInfo: Public IP: \"%s\"", found);
    if (std::strcmp(found, "0.0.0.0") == 0) {
      std::memset(publicAddress, 0, 33);
    } else {
      std::memcpy(publicAddress, found, sizeof found);
    }
  }
  return 1;
}

namespace {

std::mutex g_probeLock;
std::string& ProbeDomain() {
  static std::string* domain = new std::string("probe.zelcc.net");
  return *domain;
}

}  // namespace

void NCMSetProbeDomain(const char* domain) {
  std::lock_guard<std::mutex> hold(g_probeLock);
  ProbeDomain() = domain != nullptr ? domain : "";
}

// A new GUID makes a name no resolver can have cached, so a reply shows that a name server was
// reached now. Without its hyphens the GUID is a label of 32 hex digits.
BOOL NCMEnsureInternetConnection() {
  GUID guid{};
  if (CoCreateGuid(&guid) != 0) return 0;
  RPC_CSTR raw = nullptr;
  if (UuidToStringA(&guid, &raw) != 0 || raw == nullptr) return 0;
  std::string name = reinterpret_cast<const char*>(raw);
  RpcStringFreeA(&raw);
  std::erase(name, '-');
  {
    std::lock_guard<std::mutex> hold(g_probeLock);
    name += "." + ProbeDomain();
  }
  PDNS_RECORD records = nullptr;
  DNS_STATUS status = DnsQuery_A(name.c_str(), DNS_TYPE_A, DNS_QUERY_STANDARD, nullptr, &records, nullptr);
  if (records != nullptr) DnsRecordListFree(records, DnsFreeRecordList);
  // "No such name" is the usual reply for a random name and proves the connection as well as a
  // record would.
  if (status == 0 || status == DNS_ERROR_RCODE_NAME_ERROR) return 1;
  SIPLog("NetworkConnectionMonitor - NCMEnsureInternetConnection failed with Error: %d to host %s",
         static_cast<int>(status), name.c_str());
  return 0;
}

DWORD NCMRefreshAddressList(NCMMonitor* monitor) {
  constexpr DWORD kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order
  const DWORD host = ResolveToIP(nullptr);
  std::vector<unsigned char> memory(sizeof(MIB_IPADDRTABLE));
  ULONG size = static_cast<ULONG>(memory.size());
  DWORD status = GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(memory.data()), &size, FALSE);
  // The first call has room for one row and on failure reports the size needed. If the second
  // fails too, the function returns 0 and the monitor keeps its old list.
  if (status == ERROR_INSUFFICIENT_BUFFER) {
    memory.resize(size);
    status = GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(memory.data()), &size, FALSE);
  }
  if (status != NO_ERROR) return 0;
  const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(memory.data());
  const MIB_IPADDRROW* rows = table->table;
  monitor->Addresses.clear();
  bool hostListed = false;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&rows[i].dwAddr);
    char text[20];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    monitor->Addresses.push_back(text);
    if (rows[i].dwAddr == host) hostListed = true;
  }
  return hostListed ? host : kLoopback;
}
