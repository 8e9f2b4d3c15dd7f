/*
 * Holds the state of a UDP transport that carries RTP and RTCP side by side. Ports, addresses and
 * sockets come in pairs, one for each protocol, with an optional second pair of sockets for
 * sending that takes precedence when present. Arriving packets enter through static callbacks that
 * mirror two member functions, while outgoing ones start at the public send calls. Four lock
 * pointers sit among the members, so expect the state to be reached from more than one thread.
 */
#pragma once

#include "media/rtp/udp_transport.h"

namespace dederi {

class CriticalSectionWrapper;
class RWLockWrapper;
class UdpSocketManager;

class UdpTransportImpl : public UdpTransport {
 public:
  UdpTransportImpl(int32_t id, UdpSocketFactory* socketFactory, UdpSocketManager* socketManager);
  ~UdpTransportImpl() override;

  int32_t ChangeUniqueId(int32_t id) override;
  // With an empty Process the transport has no periodic work; work added there would depend on the
  // caller keeping to the fixed interval of 100.
  int32_t TimeUntilNextProcess() override { return 100; }
  int32_t Process() override { return 0; }

  // Default arguments of virtual functions come from the static type used in the call, not from
  // the object's class, so each default here must equal the one in UdpTransport or the two call
  // routes differ.
  int32_t InitializeSendSockets(const char* ipAddr, uint16_t rtpPort, uint16_t rtcpPort = 0) override;
  int32_t InitializeReceiveSockets(UdpTransportData* packetCallback, uint16_t rtpPort, const char* ipAddr = nullptr,
                                   const char* multicastIpAddr = nullptr, uint16_t rtcpPort = 0) override;
  int32_t InitializeSourcePorts(uint16_t rtpPort, uint16_t rtcpPort = 0) override;
  int32_t SourcePorts(uint16_t& rtpPort, uint16_t& rtcpPort) const override;
  // The 64 in an array parameter is not checked by the compiler, which sees a plain char pointer.
  // Callers have to bring 64 bytes of room, the size of the address buffers kept below.
  int32_t ReceiveSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort,
                                   char multicastIpAddr[64]) const override;
  int32_t SendSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const override;
  int32_t RemoteSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const override;
  int32_t SetQoS(bool QoS, int32_t serviceType, uint32_t maxBitrate = 0, int32_t overrideDSCP = 0,
                 bool audio = false) override;
  int32_t QoS(bool& QoS, int32_t& serviceType, int32_t& overrideDSCP) const override;
  int32_t SetToS(int32_t DSCP, bool useSetSockOpt = false) override;
  int32_t ToS(int32_t& DSCP, bool& useSetSockOpt) const override;
  int32_t SetPCP(int32_t PCP) override;
  int32_t PCP(int32_t& PCP) const override;
  int32_t EnableIpV6() override;
  bool IpV6Enabled() const override;
  int32_t SetFilterIP(const char* filterIPAddress) override;
  int32_t FilterIP(char filterIPAddress[64]) const override;
  int32_t SetFilterPorts(uint16_t rtpFilterPort, uint16_t rtcpFilterPort) override;
  int32_t FilterPorts(uint16_t& rtpFilterPort, uint16_t& rtcpFilterPort) const override;
  int32_t StartReceiving(uint32_t numberOfSocketBuffers) override;
  int32_t StopReceiving() override;
  bool Receiving() const override;
  bool SendSocketsInitialized() const override;
  bool SourcePortsInitialized() const override;
  bool ReceiveSocketsInitialized() const override;
  int32_t SendRaw(const int8_t* data, uint32_t length, int32_t isRTCP, uint16_t portnr = 0,
                  const char* ip = nullptr) override;
  int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) override;
  int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) override;
  int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtpPort) override;
  int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, uint16_t rtcpPort) override;
  int32_t SetSendIP(const char* ipaddr) override;
  int32_t SetSendPorts(uint16_t rtpPort, uint16_t rtcpPort = 0) override;
  ErrorCode LastError() const override;
  int32_t IPAddressCached(const SocketAddress& address, char* ip, uint32_t& ipSize, uint16_t& sourcePort) override;

  int SendPacket(int channel, const void* data, int length) override;
  int SendRTCPPacket(int channel, const void* data, int length) override;

  UdpSocketManager* SocketManager() const { return _mgr; }

 private:
  // Static functions have no `this`, so the transport has to be recovered from `obj`. The
  // parameters after it are the same as those of IncomingRTPFunction and IncomingRTCPFunction.
  static void IncomingRTPCallback(CallbackObj obj, const int8_t* rtpPacket, int32_t rtpPacketLength,
                                  const SocketAddress* from);
  static void IncomingRTCPCallback(CallbackObj obj, const int8_t* rtcpPacket, int32_t rtcpPacketLength,
                                   const SocketAddress* from);
  void IncomingRTPFunction(const int8_t* rtpPacket, int32_t rtpPacketLength, const SocketAddress* from);
  void IncomingRTCPFunction(const int8_t* rtcpPacket, int32_t rtcpPacketLength, const SocketAddress* from);
  bool FilterIPAddress(const SocketAddress* fromAddress);

  void CloseSendSockets();
  void CloseReceiveSockets();
  void BuildRemoteRTPAddr();
  void BuildRemoteRTCPAddr();
  void BuildSockaddrIn(uint16_t portnr, const char* ip, SocketAddress& remoteAddr) const;
  ErrorCode BindLocalSocket(UdpSocketWrapper* socket, uint16_t port, SocketAddress& address);
  ErrorCode BindSendSocket(UdpSocketWrapper* socket, uint16_t port, SocketAddress& address);
  ErrorCode BindLocalRTPSocket();
  ErrorCode BindLocalRTCPSocket();
  ErrorCode BindRTPSendSocket();
  ErrorCode BindRTCPSendSocket();
  bool ValidDestination(const char* ip) const;
  int32_t EnableQoS(int32_t serviceType, bool audio, uint32_t maxBitrate, int32_t overrideDSCP);
  int32_t DisableQoS();
  // The send socket wins if there is one, else the general one is used, and the result is null
  // when neither exists. RTP and RTCP choose independently, so one may have a send socket while
  // the other falls back.
  UdpSocketWrapper* RtpSocket() const { return _ptrSendRtpSocket ? _ptrSendRtpSocket : _ptrRtpSocket; }
  UdpSocketWrapper* RtcpSocket() const { return _ptrSendRtcpSocket ? _ptrSendRtcpSocket : _ptrRtcpSocket; }

  // The pointers down to _mgr have no initialiser, unlike the sockets below, so the constructor
  // must set them before anything reads them. Being raw, they are not released on destruction
  // unless the destructor does so.
  int32_t _id;
  UdpSocketFactory* _socket_creator;
  CriticalSectionWrapper* _crit;
  CriticalSectionWrapper* _critFilter;
  CriticalSectionWrapper* _critPacketCallback;
  UdpSocketManager* _mgr;
  ErrorCode _lastError = kNoSocketError;

  uint16_t _destPort = 0;
  uint16_t _destPortRTCP = 0;
  uint16_t _localPort = 0;
  uint16_t _localPortRTCP = 0;
  uint16_t _srcPort = 0;
  uint16_t _srcPortRTCP = 0;
  uint16_t _fromPort = 0;
  uint16_t _fromPortRTCP = 0;

  char _fromIP[64] = {};
  char _destIP[64] = {};
  char _localIP[64] = {};
  char _localMulticastIP[64] = {};

  // RtpSocket() and RtcpSocket() test these for null only, so a socket that is destroyed must have
  // its pointer cleared too, or they would go on handing it out.
  UdpSocketWrapper* _ptrRtpSocket = nullptr;
  UdpSocketWrapper* _ptrRtcpSocket = nullptr;
  UdpSocketWrapper* _ptrSendRtpSocket = nullptr;
  UdpSocketWrapper* _ptrSendRtcpSocket = nullptr;

  SocketAddress _remoteRTPAddr{};
  SocketAddress _remoteRTCPAddr{};
  SocketAddress _localRTPAddr{};
  SocketAddress _localRTCPAddr{};

  int32_t _tos = 0;
  bool _receiving = false;
  bool _useSetSockOpt = false;
  bool _qos = false;
  int32_t _pcp = 0;
  bool _ipV6Enabled = false;
  int32_t _serviceType = 0;
  int32_t _overrideDSCP = 0;
  uint32_t _maxBitrate = 0;

  // Has no initialiser, so the constructor must supply it. The fields after it have room for a
  // single entry: one address with one text, size and port.
  RWLockWrapper* _cachLock;
  SocketAddress _previousAddress{};
  char _previousIP[64] = {};
  uint32_t _previousIPSize = 0;
  uint16_t _previousSourcePort = 0;

  SocketAddress _filterIPAddress{};
  uint16_t _rtpFilterPort = 0;
  uint16_t _rtcpFilterPort = 0;

  // Null until a receiver is set, so the receive path has to allow for its absence.
  UdpTransportData* _packetCallback = nullptr;
};

}  // namespace dederi
