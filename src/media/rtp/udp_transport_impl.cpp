/*
 * Carries one stream's RTP and RTCP over UDP, using receive sockets bound to local ports and
 * optional send sockets bound to source ports. Incoming datagrams enter through static callbacks
 * on worker threads, pass the address and port filters under _critFilter, and reach the receiver
 * under _critPacketCallback. Outgoing packets take _crit, which also guards the socket pointers
 * and the destination, and go to prepared remote address records that must be rebuilt when the
 * destination text or ports change. A destination has to be set before SendPacket or
 * SendRTCPPacket works, and StartReceiving needs sockets to exist first.
 */
#include "media/rtp/udp_transport_impl.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/rtp/socket_manager.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/rw_lock_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

// Wildcard texts for binding to any local address. The IPv6 form has 39 characters, the longest
// text IsIpV6Valid lets through.
constexpr char kAnyIPv4[] = "0.0.0.0";
constexpr char kAnyIPv6[] = "0000:0000:0000:0000:0000:0000:0000:0000";

// Copies at most size - 1 characters and always terminates.
void CopyText(char* to, const char* from, size_t size) {
  // The size must be at least 1, because size - 1 would wrap at 0. strnlen stops there, so an
  // overlong source is cut: size 16 keeps 15 characters plus the terminator.
  const size_t length = strnlen(from, size - 1);
  std::memcpy(to, from, length);
  to[length] = 0;
}

bool IsIpV4Valid(const char* ip, size_t length) {
  if (length < 1 || length > 15) return false;
  int dots = 0;
  size_t partLength = 0;
  int value = 0;
  for (size_t i = 0; i <= length; ++i) {
    const char c = i < length ? ip[i] : '.';
    if (c == '.') {
      // A part length of 0 catches a leading, trailing or doubled dot, as in "1..2.3".
      if (partLength < 1 || partLength > 3 || value > 255) return false;
      if (i < length) ++dots;
      partLength = 0;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      ++partLength;
      value = value * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return dots == 3;
}

// Screens the characters and the shape of the text, then lets inet_pton decide. A dotted IPv4 tail
// is accepted after the last colon; a scope suffix or brackets fail as unknown characters.
bool IsIpV6Valid(const char* ip, size_t length) {
  if (length < 1 || length > 39) return false;
  int colons = 0;
  int doubleColons = 0;
  int dots = 0;
  size_t lastColon = 0;
  size_t groupLength = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = ip[i];
    if (c == ':') {
      // Dots belong to an IPv4 tail, which must come last, so a colon after a dot ends the check.
      if (dots > 0) return false;
      ++colons;
      // Counts pairs of adjacent colons by their first one. ":::" counts as two pairs and is
      // rejected below, since "::" may appear once only.
      if (i + 1 < length && ip[i + 1] == ':') ++doubleColons;
      lastColon = i;
      groupLength = 0;
    } else if (c == '.') {
      ++dots;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      // Only hexadecimal groups are limited to four digits here; once a dot was seen, the digits
      // are left to the IPv4 check.
      if (dots == 0 && ++groupLength > 4) return false;
    } else {
      return false;
    }
  }
  if (colons < 2 || colons > 7 || doubleColons > 1) return false;
  if (dots == 0) {
    if (groupLength > 4) return false;
  } else {
    if (dots != 3) return false;
    const size_t tail = length - lastColon - 1;
    if (tail > 0 && !IsIpV4Valid(ip + lastColon + 1, tail)) return false;
  }
  // The text rules above admit a few forms the system cannot read (too few groups without "::").
  in6_addr address;
  return inet_pton(AF_INET6, ip, &address) == 1;
}

bool IsMulticast(const char* ipv4) {
  const unsigned first = static_cast<unsigned>(std::atoi(ipv4));
  return first >= 224 && first <= 239;
}

}  // namespace

// ---------------------------------------------------------------- factory and statics

UdpTransport* UdpTransport::Create(int32_t id, uint8_t& numSocketThreads) {
  // The transport owns the factory and deletes it in its destructor. The manager is shared and is
  // given back by Destroy, so every Create needs a matching Destroy rather than a plain delete.
  auto* factory = new UdpSocketFactory();
  UdpSocketManager* manager = UdpSocketManager::Create(id, numSocketThreads);
  return new UdpTransportImpl(id, factory, manager);
}

void UdpTransport::Destroy(UdpTransport* module) {
  if (module == nullptr) return;
  // The transport must go first: its destructor closes the sockets, and they still use the manager
  // while their pending operations drain.
  delete module;
  UdpSocketManager::Return();
}

bool UdpTransport::IsIpAddressValid(const char* ipaddr, bool ipV6) {
  if (ipaddr == nullptr) return false;
  const size_t length = std::strlen(ipaddr);
  return ipV6 ? IsIpV6Valid(ipaddr, length) : IsIpV4Valid(ipaddr, length);
}

int32_t UdpTransport::LocalHostAddress(uint32_t& localIP) {
  char name[256] = {};
  addrinfo* result = nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // The buffer is zeroed and its last byte withheld, so the name stays terminated. A failing
  // gethostname is mapped to EAI_FAIL to share the error path below.
  int error = gethostname(name, sizeof(name) - 1) == 0 ? getaddrinfo(name, nullptr, &hints, &result) : EAI_FAIL;
  if (error != 0 || result == nullptr) {
    Trace::Add(kTraceWarning, kTraceTransport, -1, "gethostbyname failed, error:%d", error);
    return -1;
  }
  if (result->ai_family != AF_INET) {
    // Each path that got a list from getaddrinfo has to free it before returning.
    freeaddrinfo(result);
    Trace::Add(kTraceError, kTraceTransport, -1, "LocalHostAddress can only get local IP for IP Version 4");
    return -1;
  }
  localIP = ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(result);
  return 0;
}

// Resolves the machine's own name and prefers a non-loopback IPv6 address. The caller's buffer
// stays untouched on failure.
int32_t UdpTransport::LocalHostAddressIPV6(char localIP[16]) {
  char name[256] = {};
  if (gethostname(name, 255) != 0) {
    Trace::Add(kTraceWarning, kTraceTransport, -1, "gethostname failed");
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  const int error = getaddrinfo(name, nullptr, &hints, &result);
  if (error != 0) {
    Trace::Add(kTraceWarning, kTraceTransport, -1, "getaddrinfo failed, error:%d", error);
    return -1;
  }
  const addrinfo* chosen = nullptr;
  for (const addrinfo* it = result; it != nullptr; it = it->ai_next) {
    if (it->ai_family != AF_INET6) continue;
    // Remembers the entry before testing it: the loop stops at the first non-loopback address, but
    // if there are only loopback ones, the last of them is still returned.
    chosen = it;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ai_addr);
    if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) break;
  }
  if (chosen == nullptr) {
    freeaddrinfo(result);
    Trace::Add(kTraceWarning, kTraceTransport, -1, "getaddrinfo failed to find address");
    return -1;
  }
  std::memcpy(localIP, &reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr, 16);
  freeaddrinfo(result);
  return 0;
}

// ---------------------------------------------------------------- life

UdpTransportImpl::UdpTransportImpl(int32_t id, UdpSocketFactory* socketFactory, UdpSocketManager* socketManager)
    : _id(id),
      _socket_creator(socketFactory),
      _crit(CriticalSectionWrapper::CreateCriticalSection()),
      _critFilter(CriticalSectionWrapper::CreateCriticalSection()),
      _critPacketCallback(CriticalSectionWrapper::CreateCriticalSection()),
      _mgr(socketManager),
      _cachLock(RWLockWrapper::CreateRWLock()) {
  Trace::Add(kTraceMemory, kTraceTransport, id, "%s created", "dederi::UdpTransportImpl::UdpTransportImpl");
}

UdpTransportImpl::~UdpTransportImpl() {
  // Sockets go before the locks. CloseBlocking waits for operations in flight, and their callbacks
  // use _critFilter, _critPacketCallback and the cache lock, which therefore must still exist.
  CloseSendSockets();
  CloseReceiveSockets();
  _receiving = false;
  delete _crit;
  delete _critFilter;
  delete _critPacketCallback;
  delete _cachLock;
  delete _socket_creator;
  Trace::Add(kTraceMemory, kTraceTransport, _id, "%s deleted", "dederi::UdpTransportImpl::~UdpTransportImpl");
}

UdpTransport::ErrorCode UdpTransportImpl::LastError() const {
  return _lastError;
}

int32_t UdpTransportImpl::ChangeUniqueId(int32_t id) {
  CriticalSectionScoped cs(_crit);
  _id = id;
  if (_mgr) _mgr->ChangeUniqueId(id);
  // Either pair of sockets may be absent, so each pointer is tested before the new id is passed
  // on.
  for (UdpSocketWrapper* s : {_ptrRtpSocket, _ptrRtcpSocket, _ptrSendRtpSocket, _ptrSendRtcpSocket}) {
    if (s) s->ChangeUniqueId(id);
  }
  return 0;
}

// CloseBlocking deletes the socket object, so each pointer is cleared right after to keep later
// calls from reaching it. Apart from the destructor, callers hold _crit.
void UdpTransportImpl::CloseSendSockets() {
  if (_ptrSendRtpSocket) _ptrSendRtpSocket->CloseBlocking();
  _ptrSendRtpSocket = nullptr;
  if (_ptrSendRtcpSocket) _ptrSendRtcpSocket->CloseBlocking();
  _ptrSendRtcpSocket = nullptr;
}

// Waits for callbacks still running on worker threads, while most callers hold _crit. The incoming
// functions therefore must not take _crit themselves, or the close and the callback would wait for
// each other.
void UdpTransportImpl::CloseReceiveSockets() {
  if (_ptrRtpSocket) _ptrRtpSocket->CloseBlocking();
  _ptrRtpSocket = nullptr;
  if (_ptrRtcpSocket) _ptrRtcpSocket->CloseBlocking();
  _ptrRtcpSocket = nullptr;
}

// ---------------------------------------------------------------- addresses

void UdpTransportImpl::BuildSockaddrIn(uint16_t portnr, const char* ip, SocketAddress& remoteAddr) const {
  // Clears the full 128-byte record first, so that fields not set below, such as the IPv6 scope
  // and flow info, are zero.
  std::memset(&remoteAddr, 0, sizeof(remoteAddr));
  if (_ipV6Enabled) {
    remoteAddr._sockaddr_in6.sin6_family = AF_INET6;
    remoteAddr._sockaddr_in6.sin6_port = htons(portnr);
    if (inet_pton(AF_INET6, ip, &remoteAddr._sockaddr_in6.sin6_addr) != 1) {
      // A text that does not parse becomes the IPv6 any address; callers that need a real
      // destination check the text beforehand.
      std::memset(&remoteAddr._sockaddr_in6.sin6_addr, 0, sizeof(in6_addr));
    }
  } else {
    remoteAddr._sockaddr_in.sin_family = AF_INET;
    remoteAddr._sockaddr_in.sin_port = htons(portnr);
    remoteAddr._sockaddr_in.sin_addr.s_addr = inet_addr(ip);
  }
}

// Must run after each change of _destIP, _destPort or the IP version used for the text, because
// SendPacket sends to the record and does not look at the text again.
void UdpTransportImpl::BuildRemoteRTPAddr() {
  BuildSockaddrIn(_destPort, _destIP, _remoteRTPAddr);
}

void UdpTransportImpl::BuildRemoteRTCPAddr() {
  BuildSockaddrIn(_destPortRTCP, _destIP, _remoteRTCPAddr);
}

// A destination must be a valid address text and, for IPv4, not the limited broadcast address.
bool UdpTransportImpl::ValidDestination(const char* ip) const {
  if (!IsIpAddressValid(ip, _ipV6Enabled)) return false;
  // inet_addr returns its result in network order, hence the htonl on the constant. IPv6 has no
  // broadcast address, so there the syntax check is enough.
  return _ipV6Enabled || inet_addr(ip) != htonl(INADDR_BROADCAST);
}

// Stores the destination and rebuilds both remote records; it creates no socket. For an IPv4
// multicast destination it also sets the TTL, which requires RTP and RTCP sockets to exist
// already.
int32_t UdpTransportImpl::InitializeSendSockets(const char* ipaddr, uint16_t rtpPort, uint16_t rtcpPort) {
  {
    CriticalSectionScoped cs(_crit);
    _destPort = rtpPort;
    // The sum is cut to 16 bits: RTP port 65535 gives RTCP port 0, and SendRTCPPacket then refuses
    // to send.
    _destPortRTCP = rtcpPort == 0 ? static_cast<uint16_t>(rtpPort + 1) : rtcpPort;
    const char* ip = ipaddr ? ipaddr : _destIP;
    if (!ValidDestination(ip)) {
      // Zeroed ports make SendPacket and SendRTCPPacket return -1 until a usable destination is
      // set. The old address text stays in place.
      _destPort = 0;
      _destPortRTCP = 0;
      _lastError = kIpAddressInvalid;
      return -1;
    }
    if (ipaddr) CopyText(_destIP, ipaddr, sizeof(_destIP));
    BuildRemoteRTPAddr();
    BuildRemoteRTCPAddr();
  }
  if (_ipV6Enabled) {
    if (_qos) {
      Trace::Add(kTraceWarning, kTraceTransport, _id, "QOS is enabled but will be ignored since IPv6 is enabled");
    }
    return 0;
  }
  // Unicast is finished here. In the multicast case the new destination is already stored, so a -1
  // from the steps below does not bring back the previous one.
  if (!IsMulticast(_destIP)) return 0;
  CriticalSectionScoped cs(_crit);
  UdpSocketWrapper* rtpSock = RtpSocket();
  UdpSocketWrapper* rtcpSock = RtcpSocket();
  if (rtpSock == nullptr || !rtpSock->ValidHandle() || rtcpSock == nullptr || !rtcpSock->ValidHandle()) {
    _lastError = kSocketInvalid;
    return -1;
  }
  // Multicast datagrams leave with a TTL of 1 by default, which keeps them on the local network;
  // 64 lets them cross routers.
  const int32_t ttl = 64;
  const char* failure = nullptr;
  if (!rtpSock->SetSockopt(IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const int8_t*>(&ttl), sizeof(ttl))) {
    failure = "setsockopt for multicast error on RTP socket";
  } else if (!rtcpSock->SetSockopt(IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const int8_t*>(&ttl), sizeof(ttl))) {
    failure = "setsockopt for multicast error on RTCP socket";
  }
  if (failure) {
    Trace::Add(kTraceError, kTraceTransport, _id, failure);
    if (_ptrRtpSocket) _ptrRtpSocket->CloseBlocking();
    _ptrRtpSocket = nullptr;
    _lastError = kMulticastAddressInvalid;
    return -1;
  }
  return 0;
}

// Stores the receiver, then closes the old receive sockets, validates the arguments and binds a
// new pair. Since the close comes before validation, a rejected argument leaves the transport
// without receive sockets.
int32_t UdpTransportImpl::InitializeReceiveSockets(UdpTransportData* packetCallback, uint16_t portnr, const char* ip,
                                                   const char* multicastIpAddr, uint16_t rtcpPort) {
  {
    // Taking this lock waits for a delivery in progress, so once the block is left no packet goes
    // to the previous receiver. It is released before _crit is taken, so the two are not nested
    // here.
    CriticalSectionScoped cs(_critPacketCallback);
    _packetCallback = packetCallback;
    if (packetCallback == nullptr) {
      Trace::Add(kTraceStateInfo, kTraceTransport, _id, "Closing down receive sockets");
      return 0;
    }
  }
  CriticalSectionScoped cs(_crit);
  CloseReceiveSockets();
  _receiving = false;

  // With port 0 the socket listens on the port it sends to, for instance 5004 on both sides; this
  // works only after a destination port has been set.
  _localPort = portnr != 0 ? portnr : _destPort;
  if (_localPort == 0) {
    Trace::Add(kTraceError, kTraceTransport, _id, "InitializeReceiveSockets port 0 not allowed");
    _lastError = kPortInvalid;
    return -1;
  }
  if (rtcpPort != 0) {
    _localPortRTCP = rtcpPort;
  } else {
    _localPortRTCP = static_cast<uint16_t>(_localPort + 1);
    Trace::Add(kTraceStateInfo, kTraceTransport, _id,
               "InitializeReceiveSockets RTCP port not configured using RTP port+1=%d", _localPortRTCP);
  }
  if (_localPortRTCP == 0) {
    // RTP port 65535 has no next port to carry RTCP.
    Trace::Add(kTraceError, kTraceTransport, _id, "InitializeReceiveSockets port 0 not allowed");
    _lastError = kPortInvalid;
    return -1;
  }
  if (ip != nullptr) {
    if (!IsIpAddressValid(ip, _ipV6Enabled)) {
      Trace::Add(kTraceError, kTraceTransport, _id, "InitializeReceiveSockets invalid IP address");
      _lastError = kIpAddressInvalid;
      return -1;
    }
    CopyText(_localIP, ip, sizeof(_localIP));
  } else {
    CopyText(_localIP, _ipV6Enabled ? kAnyIPv6 : kAnyIPv4, sizeof(_localIP));
  }
  // Clears the group from an earlier call; BindLocalSocket joins a group whenever this text is not
  // empty.
  _localMulticastIP[0] = 0;
  if (!_ipV6Enabled && multicastIpAddr != nullptr) {
    if (!IsIpAddressValid(multicastIpAddr, false)) {
      Trace::Add(kTraceError, kTraceTransport, _id, "InitializeReceiveSockets invalid IP address");
      _lastError = kIpAddressInvalid;
      return -1;
    }
    CopyText(_localMulticastIP, multicastIpAddr, sizeof(_localMulticastIP));
  }
  if (_mgr == nullptr) {
    Trace::Add(kTraceError, kTraceTransport, _id, "InitializeReceiveSockets no socket manager");
    return -1;
  }
  // New sockets carry no marking yet, so the remembered ToS and PCP are reset to match them. A
  // caller wanting either has to set it again.
  _useSetSockOpt = false;
  _tos = 0;
  _pcp = 0;
  // Passes this object as the callback context, which IncomingRTPCallback casts back. A null
  // result is not tested here; the bind step reports it as kSocketInvalid.
  _ptrRtpSocket = _socket_creator->CreateSocket(_id, _mgr, this, IncomingRTPCallback, _ipV6Enabled, false);
  _ptrRtcpSocket = _socket_creator->CreateSocket(_id, _mgr, this, IncomingRTCPCallback, _ipV6Enabled, false);

  ErrorCode retVal = BindLocalRTPSocket();
  if (retVal != kNoSocketError) {
    Trace::Add(kTraceError, kTraceTransport, _id, "InitializeReceiveSockets faild to bind RTP socket");
    _lastError = retVal;
    // The two sockets are usable only as a pair, so a failed bind of one closes both.
    CloseReceiveSockets();
    return -1;
  }
  retVal = BindLocalRTCPSocket();
  if (retVal != kNoSocketError) {
    _lastError = retVal;
    Trace::Add(kTraceError, kTraceTransport, _id, "InitializeReceiveSockets faild to bind RTCP socket");
    CloseReceiveSockets();
    return -1;
  }
  return 0;
}

// Binds a receive socket to the local address and joins the multicast group, if one is set.
UdpTransport::ErrorCode UdpTransportImpl::BindLocalSocket(UdpSocketWrapper* socket, uint16_t port,
                                                          SocketAddress& address) {
  if (socket == nullptr) return kSocketInvalid;
  BuildSockaddrIn(port, _localIP, address);
  if (!socket->Bind(address)) {
    Trace::Add(kTraceWarning, kTraceTransport, _id, "Failed to bind to port:%d ", port);
    return kFailedToBindPort;
  }
  // Joining comes after the bind. A failed join is only logged and the function still reports
  // success, so the socket keeps receiving unicast datagrams.
  if (_localMulticastIP[0] != 0) {
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = inet_addr(_localMulticastIP);
    // INADDR_ANY leaves the choice of the interface for the group to the system.
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (socket->SetSockopt(IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const int8_t*>(&mreq), sizeof(mreq))) {
      Trace::Add(kTraceInfo, kTraceTransport, _id, "multicast group successfully joined");
    } else {
      Trace::Add(kTraceError, kTraceTransport, _id, "setsockopt() for multicast failed, not closing socket");
    }
  }
  return kNoSocketError;
}

UdpTransport::ErrorCode UdpTransportImpl::BindLocalRTPSocket() {
  return BindLocalSocket(_ptrRtpSocket, _localPort, _localRTPAddr);
}

UdpTransport::ErrorCode UdpTransportImpl::BindLocalRTCPSocket() {
  return BindLocalSocket(_ptrRtcpSocket, _localPortRTCP, _localRTCPAddr);
}

// Binds a send socket to the source port on any local address.
UdpTransport::ErrorCode UdpTransportImpl::BindSendSocket(UdpSocketWrapper* socket, uint16_t port,
                                                         SocketAddress& address) {
  if (socket == nullptr) return kSocketInvalid;
  BuildSockaddrIn(port, _ipV6Enabled ? kAnyIPv6 : kAnyIPv4, address);
  if (!socket->Bind(address)) {
    Trace::Add(kTraceWarning, kTraceTransport, _id, "Failed to bind to port:%d ", port);
    return kFailedToBindPort;
  }
  return kNoSocketError;
}

UdpTransport::ErrorCode UdpTransportImpl::BindRTPSendSocket() {
  if (_ptrSendRtpSocket != nullptr && !_ptrSendRtpSocket->ValidHandle()) return kIpAddressInvalid;
  // Writes the bound address to _localRTPAddr, the same record the receive socket uses, so it
  // describes whichever of the two was bound last.
  return BindSendSocket(_ptrSendRtpSocket, _srcPort, _localRTPAddr);
}

UdpTransport::ErrorCode UdpTransportImpl::BindRTCPSendSocket() {
  return BindSendSocket(_ptrSendRtcpSocket, _srcPortRTCP, _localRTCPAddr);
}

// Closes the previous send sockets and creates a pair bound to the given source ports on any local
// address. Port 0 is rejected before the close, so that mistake leaves the existing sockets alone.
int32_t UdpTransportImpl::InitializeSourcePorts(uint16_t rtpPort, uint16_t rtcpPort) {
  if (rtpPort == 0) {
    Trace::Add(kTraceError, kTraceTransport, _id, "InitializeSourcePorts port 0 not allowed");
    _lastError = kPortInvalid;
    return -1;
  }
  CriticalSectionScoped cs(_crit);
  CloseSendSockets();
  if (_mgr == nullptr) return -1;
  _srcPort = rtpPort;
  _srcPortRTCP = rtcpPort == 0 ? static_cast<uint16_t>(rtpPort + 1) : rtcpPort;
  // Reached only when the RTCP port was derived from RTP port 65535 and wrapped to 0.
  if (_srcPortRTCP == 0) {
    Trace::Add(kTraceError, kTraceTransport, _id, "InitializeSourcePorts port 0 not allowed");
    _lastError = kPortInvalid;
    return -1;
  }
  _useSetSockOpt = false;
  _tos = 0;
  _pcp = 0;
  // No callback and no context: these sockets only send, and replies are expected on the receive
  // sockets.
  _ptrSendRtpSocket = _socket_creator->CreateSocket(_id, _mgr, nullptr, nullptr, _ipV6Enabled, false);
  _ptrSendRtcpSocket = _socket_creator->CreateSocket(_id, _mgr, nullptr, nullptr, _ipV6Enabled, false);
  ErrorCode retVal = BindRTPSendSocket();
  if (retVal != kNoSocketError) {
    _lastError = retVal;
    return -1;
  }
  retVal = BindRTCPSendSocket();
  if (retVal != kNoSocketError) {
    _lastError = retVal;
    return -1;
  }
  return 0;
}

int32_t UdpTransportImpl::SourcePorts(uint16_t& rtpPort, uint16_t& rtcpPort) const {
  CriticalSectionScoped cs(_crit);
  // Without a configured source port, packets leave through the receive socket, so its local port
  // is the one reported.
  rtpPort = _srcPort != 0 ? _srcPort : _localPort;
  rtcpPort = _srcPortRTCP != 0 ? _srcPortRTCP : _localPortRTCP;
  return 0;
}

int32_t UdpTransportImpl::ReceiveSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort,
                                                   char multicastIpAddr[64]) const {
  CriticalSectionScoped cs(_crit);
  rtpPort = _localPort;
  rtcpPort = _localPortRTCP;
  // An IPv4 text needs at most 15 characters plus the terminator, so a 16-byte buffer is enough
  // unless IPv6 is enabled, when up to 64 bytes are written. Null buffers are skipped.
  const size_t size = _ipV6Enabled ? 64 : 16;
  if (ipAddr) CopyText(ipAddr, _localIP, size);
  if (multicastIpAddr) CopyText(multicastIpAddr, _localMulticastIP, size);
  return 0;
}

int32_t UdpTransportImpl::SendSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const {
  CriticalSectionScoped cs(_crit);
  rtpPort = _destPort;
  rtcpPort = _destPortRTCP;
  if (ipAddr) CopyText(ipAddr, _destIP, _ipV6Enabled ? 64 : 16);
  return 0;
}

int32_t UdpTransportImpl::RemoteSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const {
  // Uses the filter lock and not _crit, because the incoming functions write these three fields
  // under it. RTP and RTCP share _fromIP, so the address is that of the latest sender on either
  // channel.
  CriticalSectionScoped cs(_critFilter);
  if (ipAddr) CopyText(ipAddr, _fromIP, _ipV6Enabled ? 64 : 16);
  rtpPort = _fromPort;
  rtcpPort = _fromPortRTCP;
  return 0;
}

// ---------------------------------------------------------------- QoS, ToS, PCP

int32_t UdpTransportImpl::SetQoS(bool QoS, int32_t serviceType, uint32_t maxBitrate, int32_t overrideDSCP, bool audio) {
  return QoS ? EnableQoS(serviceType, audio, maxBitrate, overrideDSCP) : DisableQoS();
}

// Requests a traffic reservation on the RTP and RTCP sockets towards the stored destination. It
// needs IPv4, no active ToS or PCP, a destination port and both sockets with valid handles.
int32_t UdpTransportImpl::EnableQoS(int32_t serviceType, bool audio, uint32_t maxBitrate, int32_t overrideDSCP) {
  if (_ipV6Enabled) {
    Trace::Add(kTraceError, kTraceTransport, _id, "QOS is enabled but will be ignored since IPv6 is enabled");
    _lastError = kQosError;
    return -1;
  }
  if (_tos) {
    Trace::Add(kTraceError, kTraceTransport, _id, "TOS already enabled, can't use TOS and QoS at the same time");
    _lastError = kQosError;
    return -1;
  }
  if (_pcp) {
    Trace::Add(kTraceError, kTraceTransport, _id, "PCP already enabled, can't use PCP and QoS at the same time");
    _lastError = kQosError;
    return -1;
  }
  // SetQos is given the remote address records, which are meaningful only once a destination has
  // been configured.
  if (_destPort == 0) {
    Trace::Add(kTraceError, kTraceTransport, _id,
               "QOS is enabled but not started since we have not yet configured the send destination");
    return -1;
  }
  // An override cannot be added to QoS that runs without one: 0 to 46 is refused, while 46 to 34
  // goes on. Calling DisableQoS first clears the way.
  if (_qos && _overrideDSCP == 0 && overrideDSCP != 0) {
    Trace::Add(kTraceError, kTraceTransport, _id, "QOS is already enabled and overrideDSCP differs, not allowed");
    return -1;
  }
  CriticalSectionScoped cs(_crit);
  UdpSocketWrapper* rtpSock = RtpSocket();
  if (rtpSock == nullptr || !rtpSock->ValidHandle()) {
    Trace::Add(kTraceError, kTraceTransport, _id,
               "QOS is enabled but not started since we have not yet created the RTP socket");
    return -1;
  }
  UdpSocketWrapper* rtcpSock = RtcpSocket();
  if (rtcpSock == nullptr || !rtcpSock->ValidHandle()) {
    Trace::Add(kTraceError, kTraceTransport, _id,
               "QOS is enabled but not started since we have not yet created the RTCP socket");
    return -1;
  }
  int32_t tokenRate;
  int32_t bucketSize;
  int32_t peakBandwith;
  // The products below stay within int32_t for bitrates up to 8589934, the limit set by the
  // largest factor, 250.
  const int32_t rate = static_cast<int32_t>(maxBitrate);
  if (audio) {
    if (maxBitrate) {
      Trace::Add(kTraceStateInfo, kTraceTransport, _id, "Enable QOS for audio with max bitrate:%d", rate);
      // Multiplying by 125 turns kilobits into bytes. A maximum of 64 gives a token rate and peak
      // of 8000 and a bucket of 512.
      tokenRate = rate * 125;
      bucketSize = rate * 8;
      peakBandwith = rate * 125;
    } else {
      Trace::Add(kTraceStateInfo, kTraceTransport, _id, "Enable QOS for audio with default max bitrate");
      tokenRate = 30000;
      bucketSize = 2000;
      peakBandwith = 30000;
    }
  } else if (maxBitrate) {
    Trace::Add(kTraceStateInfo, kTraceTransport, _id, "Enable QOS for video with max bitrate:%d", rate);
    tokenRate = rate * 250;
    bucketSize = rate * 31;
    peakBandwith = rate * 125;
  } else {
    Trace::Add(kTraceStateInfo, kTraceTransport, _id, "Enable QOS for video with default max bitrate");
    tokenRate = 1280000;
    bucketSize = 32000;
    peakBandwith = 256000;
  }
  // 12 and 1500 are the minimum policed size and the largest packet size. An RTP failure ends the
  // call before any of the remembered QoS settings change.
  if (!rtpSock->SetQos(serviceType, tokenRate, bucketSize, peakBandwith, 12, 1500, _remoteRTPAddr, overrideDSCP)) {
    Trace::Add(kTraceError, kTraceTransport, _id, "QOS failed on the RTP socket");
    _lastError = kQosError;
    return -1;
  }
  const bool rtcpOk = audio ? rtcpSock->SetQos(serviceType, 200, 200, 400, 12, 1500, _remoteRTCPAddr, overrideDSCP)
                            : rtcpSock->SetQos(serviceType, 5000, 100, 10000, 12, 1500, _remoteRTCPAddr, _overrideDSCP);
  // A failure on RTCP alone is not fatal: the error code is kept, but QoS counts as enabled and
  // the call returns 0.
  if (!rtcpOk) {
    Trace::Add(kTraceWarning, kTraceTransport, _id, "QOS failed on the RTCP socket");
    _lastError = kQosError;
  }
  _serviceType = serviceType;
  _qos = true;
  _maxBitrate = maxBitrate;
  _overrideDSCP = overrideDSCP;
  return 0;
}

int32_t UdpTransportImpl::DisableQoS() {
  // Already off counts as success, even when no sockets exist.
  if (!_qos) return 0;
  CriticalSectionScoped cs(_crit);
  UdpSocketWrapper* rtpSock = RtpSocket();
  if (rtpSock == nullptr || !rtpSock->ValidHandle()) {
    Trace::Add(kTraceError, kTraceTransport, _id,
               "QOS is enabled but not started since we have not yet created the RTP socket");
    return -1;
  }
  UdpSocketWrapper* rtcpSock = RtcpSocket();
  if (rtcpSock == nullptr || !rtcpSock->ValidHandle()) {
    Trace::Add(kTraceError, kTraceTransport, _id,
               "QOS is enabled but not started since we have not yet created the RTCP socket");
    return -1;
  }
  // Service type 0 with -1 for every rate and size withdraws the request. If RTP refuses, _qos
  // stays true, so ToS and PCP remain blocked and the call can be repeated.
  if (!rtpSock->SetQos(0, -1, -1, -1, -1, -1, _remoteRTPAddr, _overrideDSCP)) {
    _lastError = kQosError;
    return -1;
  }
  if (!rtcpSock->SetQos(0, -1, -1, -1, -1, -1, _remoteRTCPAddr, _overrideDSCP)) _lastError = kQosError;
  _qos = false;
  return 0;
}

int32_t UdpTransportImpl::QoS(bool& QoS, int32_t& serviceType, int32_t& overrideDSCP) const {
  CriticalSectionScoped cs(_crit);
  QoS = _qos;
  serviceType = _serviceType;
  overrideDSCP = _overrideDSCP;
  return 0;
}

// Marks both sockets with a DSCP value, either through the socket's own SetTOS or through the
// IP_TOS option. The value is remembered only after both sockets accepted it.
int32_t UdpTransportImpl::SetToS(int32_t DSCP, bool useSetSockOpt) {
  if (_qos) {
    Trace::Add(kTraceError, kTraceTransport, _id, "QoS already enabled");
    _lastError = kQosError;
    return -1;
  }
  if (DSCP < 0 || DSCP > 63) {
    Trace::Add(kTraceError, kTraceTransport, _id, "Invalid DSCP");
    _lastError = kTosInvalid;
    return -1;
  }
  // Changing the method needs a reset first: after SetToS(46, false), call SetToS(0, false) and
  // only then SetToS(46, true). Otherwise the first marking would remain active beside the second.
  if (_tos && useSetSockOpt != _useSetSockOpt) {
    Trace::Add(kTraceError, kTraceTransport, _id, "Can't switch SetSockOpt method without disabling TOS first");
    _lastError = kTosInvalid;
    return -1;
  }
  CriticalSectionScoped cs(_crit);
  UdpSocketWrapper* rtpSock = RtpSocket();
  UdpSocketWrapper* rtcpSock = RtcpSocket();
  if (rtpSock == nullptr || !rtpSock->ValidHandle() || rtcpSock == nullptr || !rtcpSock->ValidHandle()) {
    _lastError = kSocketInvalid;
    return -1;
  }
  if (!useSetSockOpt) {
    Trace::Add(kTraceDebug, kTraceTransport, _id, "Setting TOS NOT using SetSockopt");
    if (rtpSock->SetTOS(DSCP) != 0) {
      Trace::Add(kTraceError, kTraceTransport, _id, "Could not set tos value on RTP socket");
      _lastError = kTosError;
      return -1;
    }
    if (rtcpSock->SetTOS(DSCP) != 0) {
      Trace::Add(kTraceError, kTraceTransport, _id, "Could not set tos value on RTCP socket");
      _lastError = kTosError;
      return -1;
    }
  } else {
    Trace::Add(kTraceDebug, kTraceTransport, _id, "Setting TOS using SetSockopt");
    // DSCP occupies the upper six bits of the TOS byte and the lower two belong to congestion
    // notification, so 46 becomes 184.
    const int32_t tosShifted = DSCP << 2;
    if (!rtpSock->SetSockopt(IPPROTO_IP, IP_TOS, reinterpret_cast<const int8_t*>(&tosShifted), sizeof(tosShifted))) {
      Trace::Add(kTraceError, kTraceTransport, _id, "Could not SetSockopt tos value on RTP socket");
      _lastError = kTosInvalid;
      return -1;
    }
    if (!rtcpSock->SetSockopt(IPPROTO_IP, IP_TOS, reinterpret_cast<const int8_t*>(&tosShifted), sizeof(tosShifted))) {
      Trace::Add(kTraceError, kTraceTransport, _id, "Could not sSetSockopt tos value on RTCP socket");
      _lastError = kTosInvalid;
      return -1;
    }
  }
  _useSetSockOpt = useSetSockOpt;
  _tos = DSCP;
  return 0;
}

int32_t UdpTransportImpl::ToS(int32_t& DSCP, bool& useSetSockOpt) const {
  CriticalSectionScoped cs(_crit);
  DSCP = _tos;
  useSetSockOpt = _useSetSockOpt;
  return 0;
}

int32_t UdpTransportImpl::SetPCP(int32_t PCP) {
  if (_qos) {
    Trace::Add(kTraceError, kTraceTransport, _id, "QoS already enabled");
    _lastError = kQosError;
    return -1;
  }
  // The priority field of an Ethernet VLAN tag is three bits wide, hence 0 to 7.
  if (PCP < 0 || PCP > 7) {
    Trace::Add(kTraceError, kTraceTransport, _id, "Invalid PCP");
    _lastError = kPcpError;
    return -1;
  }
  CriticalSectionScoped cs(_crit);
  UdpSocketWrapper* rtpSock = RtpSocket();
  UdpSocketWrapper* rtcpSock = RtcpSocket();
  if (rtpSock == nullptr || !rtpSock->ValidHandle() || rtcpSock == nullptr || !rtcpSock->ValidHandle()) {
    _lastError = kSocketInvalid;
    return -1;
  }
  if (rtpSock->SetPCP(PCP) != 0) {
    Trace::Add(kTraceError, kTraceTransport, _id, "Could not set PCP value on RTP socket");
    _lastError = kPcpError;
    return -1;
  }
  if (rtcpSock->SetPCP(PCP) != 0) {
    Trace::Add(kTraceError, kTraceTransport, _id, "Could not set PCP value on RTCP socket");
    _lastError = kPcpError;
    return -1;
  }
  // Stored after both sockets agreed. A nonzero value blocks EnableQoS until SetPCP(0) succeeds.
  _pcp = PCP;
  return 0;
}

int32_t UdpTransportImpl::PCP(int32_t& PCP) const {
  CriticalSectionScoped cs(_crit);
  PCP = _pcp;
  return 0;
}

int32_t UdpTransportImpl::EnableIpV6() {
  CriticalSectionScoped cs(_crit);
  // The IP version is fixed when a socket is created, so it cannot change under an existing RTP
  // socket. Nothing here switches back to IPv4; repeating the call is harmless.
  if (!_ipV6Enabled && (_ptrRtpSocket != nullptr || _ptrSendRtpSocket != nullptr)) {
    _lastError = kIpVersion6Error;
    return -1;
  }
  _ipV6Enabled = true;
  return 0;
}

bool UdpTransportImpl::IpV6Enabled() const {
  Trace::Add(kTraceStream, kTraceTransport, _id, "%s", "dederi::UdpTransportImpl::IpV6Enabled");
  return _ipV6Enabled;
}

// ---------------------------------------------------------------- filter

int32_t UdpTransportImpl::SetFilterIP(const char* filterIPAddress) {
  if (filterIPAddress == nullptr) {
    CriticalSectionScoped cs(_critFilter);
    // A zeroed record has address family 0, which matches neither AF_INET nor AF_INET6;
    // FilterIPAddress then lets both through and FilterIP reports that no filter is set.
    std::memset(&_filterIPAddress, 0, sizeof(_filterIPAddress));
    Trace::Add(kTraceDebug, kTraceTransport, _id, "Filter IP reset");
    return 0;
  }
  CriticalSectionScoped cs(_critFilter);
  // The new filter is parsed into a local record and copied over only at the end, so a bad text
  // leaves the previous filter in force.
  SocketAddress filter{};
  if (_ipV6Enabled) {
    filter._sockaddr_in6.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, filterIPAddress, &filter._sockaddr_in6.sin6_addr) != 1) {
      Trace::Add(kTraceError, kTraceTransport, _id, "Failed to set filter IP for IPv6");
      _lastError = FILTER_ERROR;
      return -1;
    }
  } else {
    filter._sockaddr_in.sin_family = AF_INET;
    // The text is first held to the same four-part rule as the transport's other IPv4 addresses,
    // then converted.
    if (!IsIpAddressValid(filterIPAddress, false) ||
        inet_pton(AF_INET, filterIPAddress, &filter._sockaddr_in.sin_addr) != 1) {
      Trace::Add(kTraceError, kTraceTransport, _id, "Failed to set filter IP for IPv4");
      _lastError = FILTER_ERROR;
      return -1;
    }
  }
  _filterIPAddress = filter;
  Trace::Add(kTraceDebug, kTraceTransport, _id, "Filter IP set");
  return 0;
}

int32_t UdpTransportImpl::FilterIP(char filterIPAddress[64]) const {
  if (filterIPAddress == nullptr) {
    Trace::Add(kTraceError, kTraceTransport, _id, "FilterIP: Invalid argument");
    return -1;
  }
  CriticalSectionScoped cs(_critFilter);
  const int family = _filterIPAddress._storage.ss_family;
  if (family == AF_INET) {
    // The buffer must hold 64 bytes, as that size is passed on without a way to check it.
    inet_ntop(AF_INET, &_filterIPAddress._sockaddr_in.sin_addr, filterIPAddress, 64);
    return 0;
  }
  if (family == AF_INET6) {
    inet_ntop(AF_INET6, &_filterIPAddress._sockaddr_in6.sin6_addr, filterIPAddress, 64);
    return 0;
  }
  Trace::Add(kTraceError, kTraceTransport, _id, "No Filter configured");
  return -1;
}

int32_t UdpTransportImpl::SetFilterPorts(uint16_t rtpFilterPort, uint16_t rtcpFilterPort) {
  // Both ports change under the lock the incoming functions hold while comparing, so a packet is
  // judged against a consistent pair.
  CriticalSectionScoped cs(_critFilter);
  _rtpFilterPort = rtpFilterPort;
  _rtcpFilterPort = rtcpFilterPort;
  return 0;
}

int32_t UdpTransportImpl::FilterPorts(uint16_t& rtpFilterPort, uint16_t& rtcpFilterPort) const {
  CriticalSectionScoped cs(_critFilter);
  rtpFilterPort = _rtpFilterPort;
  rtcpFilterPort = _rtcpFilterPort;
  return 0;
}

// Returns true if the packet may pass; the caller holds _critFilter. A filter applies only to
// senders of its own address family, and addresses are compared in network order without
// conversion.
bool UdpTransportImpl::FilterIPAddress(const SocketAddress* fromAddress) {
  const int family = fromAddress->_storage.ss_family;
  const int filterFamily = _filterIPAddress._storage.ss_family;
  if (family == AF_INET) {
    if (filterFamily == AF_INET && _filterIPAddress._sockaddr_in.sin_addr.s_addr != 0 &&
        _filterIPAddress._sockaddr_in.sin_addr.s_addr != fromAddress->_sockaddr_in.sin_addr.s_addr) {
      return false;
    }
    return true;
  }
  if (family == AF_INET6) {
    if (filterFamily == AF_INET6) {
      uint32_t filterWords[4];
      uint32_t fromWords[4];
      std::memcpy(filterWords, &_filterIPAddress._sockaddr_in6.sin6_addr, 16);
      std::memcpy(fromWords, &fromAddress->_sockaddr_in6.sin6_addr, 16);
      for (int i = 0; i < 4; ++i) {
        // The address is compared in four 32-bit words, and a zero word in the filter matches
        // anything. With 2001:db8::1 the first and last words are compared and the middle two are
        // skipped.
        if (filterWords[i] != 0 && filterWords[i] != fromWords[i]) return false;
      }
    }
    return true;
  }
  Trace::Add(kTraceError, kTraceTransport, _id, "UdpTransportImpl::FilterIPAddress() unknown address family");
  return false;
}

// ---------------------------------------------------------------- receiving

int32_t UdpTransportImpl::StartReceiving(uint32_t numberOfSocketBuffers) {
  CriticalSectionScoped cs(_crit);
  if (_receiving) return 0;
  if (_ptrRtpSocket) {
    if (!_ptrRtpSocket->StartReceiving(numberOfSocketBuffers)) {
      Trace::Add(kTraceError, kTraceTransport, _id, "Failed to start receive on RTP socket");
      _lastError = kStartReceiveError;
      return -1;
    }
  }
  if (_ptrRtcpSocket) {
    // Uses the overload without a count, which for the Windows socket means 8 buffers.
    if (!_ptrRtcpSocket->StartReceiving()) {
      Trace::Add(kTraceError, kTraceTransport, _id, "Failed to start receive on RTCP socket");
      _lastError = kStartReceiveError;
      return -1;
    }
  }
  if (_ptrRtpSocket == nullptr && _ptrRtcpSocket == nullptr) {
    Trace::Add(kTraceError, kTraceTransport, _id, "Failed to StartReceiving, no socket initialized");
    _lastError = kStartReceiveError;
    return -1;
  }
  _receiving = true;
  return 0;
}

int32_t UdpTransportImpl::StopReceiving() {
  CriticalSectionScoped cs(_crit);
  // Cleared before the sockets are asked, so StartReceiving can run again even if stopping one of
  // them fails. The sockets stay open and bound.
  _receiving = false;
  if (_ptrRtpSocket && !_ptrRtpSocket->StopReceiving()) {
    Trace::Add(kTraceError, kTraceTransport, _id, "Failed to stop receiving on RTP socket");
    _lastError = kStopReceiveError;
    return -1;
  }
  if (_ptrRtcpSocket && !_ptrRtcpSocket->StopReceiving()) {
    Trace::Add(kTraceError, kTraceTransport, _id, "Failed to stop receiving on RTCP socket");
    _lastError = kStopReceiveError;
    return -1;
  }
  return 0;
}

bool UdpTransportImpl::Receiving() const {
  CriticalSectionScoped cs(_crit);
  return _receiving;
}

bool UdpTransportImpl::SendSocketsInitialized() const {
  CriticalSectionScoped cs(_crit);
  // A destination port is enough, since packets can also leave through the receive socket or one
  // that SendPacket creates.
  return _ptrSendRtpSocket != nullptr || _destPort != 0;
}

bool UdpTransportImpl::SourcePortsInitialized() const {
  CriticalSectionScoped cs(_crit);
  return _ptrSendRtpSocket != nullptr;
}

bool UdpTransportImpl::ReceiveSocketsInitialized() const {
  CriticalSectionScoped cs(_crit);
  return _ptrRtpSocket != nullptr;
}

// Static entry point for the socket layer; obj is the transport passed to CreateSocket. Null or
// empty datagrams end here, so the member function can rely on at least one byte.
void UdpTransportImpl::IncomingRTPCallback(CallbackObj obj, const int8_t* rtpPacket, int32_t rtpPacketLength,
                                           const SocketAddress* from) {
  if (rtpPacket && rtpPacketLength > 0) {
    static_cast<UdpTransportImpl*>(obj)->IncomingRTPFunction(rtpPacket, rtpPacketLength, from);
  }
}

void UdpTransportImpl::IncomingRTCPCallback(CallbackObj obj, const int8_t* rtcpPacket, int32_t rtcpPacketLength,
                                            const SocketAddress* from) {
  if (rtcpPacket && rtcpPacketLength > 0) {
    static_cast<UdpTransportImpl*>(obj)->IncomingRTCPFunction(rtcpPacket, rtcpPacketLength, from);
  }
}

// Turns an address record into text and port and remembers the last result, since consecutive
// packets mostly come from one sender. Returns -1 if the conversion fails, leaving the outputs and
// the cached entry unchanged.
int32_t UdpTransportImpl::IPAddressCached(const SocketAddress& address, char* ip, uint32_t& ipSize,
                                          uint16_t& sourcePort) {
  auto copyOut = [&](const char* text, uint32_t length, uint16_t port) {
    if (ip != nullptr && ipSize > 0) {
      const uint32_t copied = length < ipSize - 1 ? length : ipSize - 1;
      std::memcpy(ip, text, copied);
      ip[copied] = 0;
      ipSize = copied;
    }
    sourcePort = port;
  };
  {
    ReadLockScoped rl(*_cachLock);
    // The comparison covers the whole 128-byte record including the port, so the same host with
    // another port is a miss. A cached length of 0 marks an entry not yet filled.
    if (std::memcmp(&_previousAddress, &address, sizeof(address)) == 0 && _previousIPSize != 0) {
      copyOut(_previousIP, _previousIPSize, _previousSourcePort);
      return 0;
    }
  }
  // The read lock was released at the end of its block, because taking the write lock while still
  // holding it would block. Another thread may fill the entry in between; it is then simply
  // computed again.
  WriteLockScoped wl(*_cachLock);
  char text[128] = {};
  DWORD textLength = sizeof(text);
  // WSAAddressToStringA takes a pointer to non-const data, so it works on a copy.
  SocketAddress copy = address;
  if (WSAAddressToStringA(reinterpret_cast<sockaddr*>(&copy), sizeof(copy), nullptr, text, &textLength) != 0) {
    return -1;
  }
  uint16_t port = 0;
  const int family = address._storage.ss_family;
  if (family == AF_INET) {
    if (char* colon = std::strchr(text, ':')) *colon = 0;
    port = ntohs(address._sockaddr_in.sin_port);
  } else if (family == AF_INET6) {
    if (text[0] == '[') {
      char* close = std::strchr(text, ']');
      if (close == nullptr) return -1;
      *close = 0;
      // "[2001:db8::1]:5004" has been cut at the closing bracket and now moves one place left over
      // the opening one. The ranges overlap, hence memmove, and the + 1 carries the terminator
      // along.
      std::memmove(text, text + 1, std::strlen(text + 1) + 1);
    }
    port = ntohs(address._sockaddr_in6.sin6_port);
  } else {
    return -1;
  }
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  if (length == 0) return -1;
  _previousAddress = address;
  CopyText(_previousIP, text, sizeof(_previousIP));
  _previousIPSize = static_cast<uint32_t>(std::strlen(_previousIP));
  _previousSourcePort = port;
  copyOut(_previousIP, _previousIPSize, port);
  return 0;
}

// Runs on a worker thread: checks the address filter, resolves the sender, checks the port filter
// and then hands the packet over. The filter lock is released before the receiver is called, so
// filter changes need not wait for it.
void UdpTransportImpl::IncomingRTPFunction(const int8_t* rtpPacket, int32_t rtpPacketLength,
                                           const SocketAddress* fromSocket) {
  char ipAddress[64] = {};
  uint16_t portNr = 0;
  {
    CriticalSectionScoped cs(_critFilter);
    if (!FilterIPAddress(fromSocket)) {
      Trace::Add(kTraceStream, kTraceTransport, _id, "Incoming RTP packet blocked by IP filter");
      return;
    }
    uint32_t ipSize = sizeof(ipAddress);
    if (IPAddressCached(*fromSocket, ipAddress, ipSize, portNr) < 0) {
      Trace::Add(kTraceError, kTraceTransport, _id,
                 "UdpTransportImpl::IncomingRTPFunction - Cannot get sender information");
      // An unknown sender is still delivered, with an empty address and port 0, unless a port
      // filter is set, which port 0 cannot match.
      ipAddress[0] = 0;
      portNr = 0;
    } else {
      CopyText(_fromIP, ipAddress, sizeof(_fromIP));
    }
    if (_rtpFilterPort != 0 && _rtpFilterPort != portNr) {
      Trace::Add(kTraceStream, kTraceTransport, _id,
                 "Incoming RTP packet blocked by filter incoming from port:%d allowed port:%d", portNr, _rtpFilterPort);
      // _fromIP was already overwritten above, so a packet blocked by its port clears it and
      // RemoteSocketInformation does not report that sender.
      _fromIP[0] = 0;
      return;
    }
    _fromPort = portNr;
  }
  // Held during the whole call to the receiver. InitializeReceiveSockets takes the same lock to
  // swap the pointer, so a receiver is not replaced in the middle of a packet.
  CriticalSectionScoped cs(_critPacketCallback);
  if (_packetCallback) {
    Trace::Add(kTraceStream, kTraceTransport, _id, "Incoming RTP packet from ip:%s port:%d", ipAddress, portNr);
    _packetCallback->IncomingRTPPacket(rtpPacket, rtpPacketLength, ipAddress, portNr);
  }
}

// Follows the same steps as the RTP function but converts the address itself, so the single entry
// kept by IPAddressCached is not displaced by RTCP packets, whose source port usually differs.
void UdpTransportImpl::IncomingRTCPFunction(const int8_t* rtcpPacket, int32_t rtcpPacketLength,
                                            const SocketAddress* fromSocket) {
  char ipAddress[64] = {};
  uint16_t portNr = 0;
  {
    CriticalSectionScoped cs(_critFilter);
    if (!FilterIPAddress(fromSocket)) {
      Trace::Add(kTraceStream, kTraceTransport, _id, "Incoming RTCP packet blocked by IP filter");
      return;
    }
    char text[128] = {};
    DWORD textLength = sizeof(text);
    SocketAddress copy = *fromSocket;
    bool converted =
        WSAAddressToStringA(reinterpret_cast<sockaddr*>(&copy), sizeof(copy), nullptr, text, &textLength) == 0;
    if (converted) {
      const int family = fromSocket->_storage.ss_family;
      if (family == AF_INET) {
        if (char* colon = std::strchr(text, ':')) *colon = 0;
        portNr = ntohs(fromSocket->_sockaddr_in.sin_port);
      } else {
        if (text[0] == '[') {
          char* close = std::strchr(text, ']');
          if (close) *close = 0;
          std::memmove(text, text + 1, std::strlen(text + 1) + 1);
        }
        portNr = ntohs(fromSocket->_sockaddr_in6.sin6_port);
      }
      // An empty text counts as a failed conversion and takes the path with port 0.
      converted = text[0] != 0;
    }
    if (!converted) {
      Trace::Add(kTraceError, kTraceTransport, _id,
                 "UdpTransportImpl::IncomingRTCPFunction - Cannot get sender information");
      portNr = 0;
    } else {
      CopyText(ipAddress, text, sizeof(ipAddress));
      CopyText(_fromIP, text, sizeof(_fromIP));
    }
    if (_rtcpFilterPort != 0 && _rtcpFilterPort != portNr) {
      Trace::Add(kTraceStream, kTraceTransport, _id,
                 "Incoming RTCP packet blocked by filter incoming from port:%d allowed port:%d", portNr,
                 _rtcpFilterPort);
      return;
    }
    _fromPortRTCP = portNr;
  }
  CriticalSectionScoped cs(_critPacketCallback);
  if (_packetCallback) {
    Trace::Add(kTraceStream, kTraceTransport, _id, "Incoming RTCP packet from ip:%s port:%d", ipAddress, portNr);
    _packetCallback->IncomingRTCPPacket(rtcpPacket, rtcpPacketLength, ipAddress, portNr);
  }
}

// ---------------------------------------------------------------- sending

int UdpTransportImpl::SendPacket(int /*channel*/, const void* data, int length) {
  Trace::Add(kTraceStream, kTraceTransport, _id, "%s", "dederi::UdpTransportImpl::SendPacket");
  CriticalSectionScoped cs(_crit);
  if (_destIP[0] == 0 || _destPort == 0) return -1;
  // With neither a source nor a receive socket, the first packet creates one in the receive slot.
  // It is bound but not started, so nothing arrives on it until StartReceiving.
  if (_ptrSendRtpSocket == nullptr && _ptrRtpSocket == nullptr) {
    Trace::Add(kTraceStateInfo, kTraceTransport, _id,
               "Creating RTP socket since no receive or source socket is configured");
    _ptrRtpSocket = _socket_creator->CreateSocket(_id, _mgr, this, IncomingRTPCallback, _ipV6Enabled, false);
    CopyText(_localIP, _ipV6Enabled ? kAnyIPv6 : kAnyIPv4, sizeof(_localIP));
    // Binds locally to the destination's port number, so sending to port 5004 also leaves from
    // 5004.
    _localPort = _destPort;
    const ErrorCode retVal = BindLocalRTPSocket();
    if (retVal != kNoSocketError) {
      Trace::Add(kTraceError, kTraceTransport, _id, "SendPacket() failed to bind RTP socket");
      _lastError = retVal;
      // Closes both receive sockets, the RTCP one included; the next SendPacket tries the creation
      // again.
      CloseReceiveSockets();
      return -1;
    }
  }
  return RtpSocket()->SendTo(static_cast<const int8_t*>(data), length, _remoteRTPAddr);
}

int UdpTransportImpl::SendRTCPPacket(int /*channel*/, const void* data, int length) {
  CriticalSectionScoped cs(_crit);
  if (_destIP[0] == 0 || _destPortRTCP == 0) return -1;
  // Same on-demand creation as in SendPacket, decided for RTCP alone, so an RTP socket may already
  // exist or still be absent.
  if (_ptrSendRtcpSocket == nullptr && _ptrRtcpSocket == nullptr) {
    Trace::Add(kTraceStateInfo, kTraceTransport, _id,
               "Creating RTCP socket since no receive or source socket is configured");
    _ptrRtcpSocket = _socket_creator->CreateSocket(_id, _mgr, this, IncomingRTCPCallback, _ipV6Enabled, false);
    CopyText(_localIP, _ipV6Enabled ? kAnyIPv6 : kAnyIPv4, sizeof(_localIP));
    _localPortRTCP = _destPortRTCP;
    const ErrorCode retVal = BindLocalRTCPSocket();
    if (retVal != kNoSocketError) {
      Trace::Add(kTraceError, kTraceTransport, _id, "SendRTCPPacket() failed to bind RTCP socket");
      _lastError = retVal;
      CloseReceiveSockets();
      return -1;
    }
  }
  return RtcpSocket()->SendTo(static_cast<const int8_t*>(data), length, _remoteRTCPAddr);
}

// Sends through an existing socket and, unlike SendPacket, creates none. Returns -1 without a
// socket or with an unusable address, otherwise whatever SendTo returns.
int32_t UdpTransportImpl::SendRaw(const int8_t* data, uint32_t length, int32_t isRTCP, uint16_t portnr,
                                  const char* ip) {
  CriticalSectionScoped cs(_crit);
  UdpSocketWrapper* socket = isRTCP ? RtcpSocket() : RtpSocket();
  if (socket == nullptr) return -1;
  if (ip != nullptr && !ValidDestination(ip)) {
    _lastError = kIpAddressInvalid;
    return -1;
  }
  SocketAddress to;
  if (portnr == 0) {
    if (ip) {
      // An address without a port is combined with the stored destination port of the chosen
      // channel.
      BuildSockaddrIn(isRTCP ? _destPortRTCP : _destPort, ip, to);
    } else {
      to = isRTCP ? _remoteRTCPAddr : _remoteRTPAddr;
    }
  } else {
    // An explicit port goes with the given address or, if that is null, with the stored
    // destination text.
    BuildSockaddrIn(portnr, ip ? ip : _destIP, to);
  }
  return socket->SendTo(data, static_cast<int32_t>(length), to);
}

// The caller supplies the complete address record; the stored destination and its checks play no
// part.
int32_t UdpTransportImpl::SendRTPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) {
  CriticalSectionScoped cs(_crit);
  UdpSocketWrapper* socket = RtpSocket();
  return socket ? socket->SendTo(data, static_cast<int32_t>(length), to) : -1;
}

int32_t UdpTransportImpl::SendRTCPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) {
  CriticalSectionScoped cs(_crit);
  UdpSocketWrapper* socket = RtcpSocket();
  return socket ? socket->SendTo(data, static_cast<int32_t>(length), to) : -1;
}

int32_t UdpTransportImpl::SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtpPort) {
  CriticalSectionScoped cs(_crit);
  // Works on a copy of the stored destination and replaces only the port, so later SendPacket
  // calls keep the configured one. The port's position depends on the IP version.
  SocketAddress to = _remoteRTPAddr;
  if (_ipV6Enabled)
    to._sockaddr_in6.sin6_port = htons(rtpPort);
  else
    to._sockaddr_in.sin_port = htons(rtpPort);
  UdpSocketWrapper* socket = RtpSocket();
  return socket ? socket->SendTo(data, static_cast<int32_t>(length), to) : -1;
}

int32_t UdpTransportImpl::SendRTCPPacketTo(const int8_t* data, uint32_t length, uint16_t rtcpPort) {
  CriticalSectionScoped cs(_crit);
  SocketAddress to = _remoteRTCPAddr;
  if (_ipV6Enabled)
    to._sockaddr_in6.sin6_port = htons(rtcpPort);
  else
    to._sockaddr_in.sin_port = htons(rtcpPort);
  UdpSocketWrapper* socket = RtcpSocket();
  return socket ? socket->SendTo(data, static_cast<int32_t>(length), to) : -1;
}

int32_t UdpTransportImpl::SetSendIP(const char* ipaddr) {
  // Checked before anything is stored, so a rejected text leaves the old destination in use.
  // LastError is not updated on this path.
  if (!ValidDestination(ipaddr)) return kIpAddressInvalid;
  CriticalSectionScoped cs(_crit);
  CopyText(_destIP, ipaddr, sizeof(_destIP));
  // Both records hold the address in binary form and would keep sending to the old one without
  // this.
  BuildRemoteRTPAddr();
  BuildRemoteRTCPAddr();
  return 0;
}

// Keeps the address and changes the ports only. RTP port 0 is accepted, but SendPacket then
// returns -1 until a nonzero port is set.
int32_t UdpTransportImpl::SetSendPorts(uint16_t rtpPort, uint16_t rtcpPort) {
  CriticalSectionScoped cs(_crit);
  _destPort = rtpPort;
  _destPortRTCP = rtcpPort == 0 ? static_cast<uint16_t>(rtpPort + 1) : rtcpPort;
  BuildRemoteRTPAddr();
  BuildRemoteRTCPAddr();
  return 0;
}

}  // namespace dederi
