// RTP and RTCP of one media stream over UDP: the transport interface, its receiver interface and
// the factory.
#pragma once

#include <cstdint>

#include "media/rtp/rtp_rtcp.h"
#include "media/rtp/rtp_rtcp_defines.h"
#include "media/rtp/udp_socket_wrapper.h"

namespace dederi {

// Receiver of the datagrams that pass the transport's filters. The calls come from socket worker
// threads, and InitializeReceiveSockets takes the pointer without taking ownership.
class UdpTransportData {
 public:
  virtual ~UdpTransportData() = default;
  virtual void IncomingRTPPacket(const int8_t* incomingRtpPacket, int32_t rtpPacketLength, const char* fromIP,
                                 uint16_t fromPort) = 0;
  virtual void IncomingRTCPPacket(const int8_t* incomingRtcpPacket, int32_t rtcpPacketLength, const char* fromIP,
                                  uint16_t fromPort) = 0;
};

// A Module for the process thread (nothing periodic happens) and the RTP/RTCP module's Transport.
class UdpTransport : public Module, public Transport {
 public:
  // Last-error codes.
  enum ErrorCode {
    // LastError returns the code of a recent failure; a later success does not set it back to this
    // value, so read it only after a call has failed.
    kNoSocketError = 0,
    kFailedToBindPort = 1,
    kIpAddressInvalid = 2,
    kSocketInvalid = 4,
    kPortInvalid = 5,
    kTosInvalid = 6,
    kMulticastAddressInvalid = 7,
    kQosError = 8,
    kIpVersion6Error = 10,
    FILTER_ERROR = 11,
    kStartReceiveError = 12,
    kStopReceiveError = 13,
    kTosError = 16,
    kPcpError = 18,
  };

  // Obtains the process-wide socket manager; only the first transport's thread count counts.
  static UdpTransport* Create(int32_t id, uint8_t& numSocketThreads);
  // Deletes the transport, then releases the socket manager.
  static void Destroy(UdpTransport* module);

  // An RTCP port of 0 means the RTP port plus one, so 5004 gives 5005. A null address keeps the
  // destination text stored earlier.
  virtual int32_t InitializeSendSockets(const char* ipAddr, uint16_t rtpPort, uint16_t rtcpPort = 0) = 0;
  // Replaces existing receive sockets; an RTP port of 0 falls back to the destination port.
  // Datagrams arrive only after StartReceiving.
  virtual int32_t InitializeReceiveSockets(UdpTransportData* packetCallback, uint16_t rtpPort,
                                           const char* ipAddr = nullptr, const char* multicastIpAddr = nullptr,
                                           uint16_t rtcpPort = 0) = 0;
  // Creates separate sockets for sending, bound to these local ports.
  virtual int32_t InitializeSourcePorts(uint16_t rtpPort, uint16_t rtcpPort = 0) = 0;
  virtual int32_t SourcePorts(uint16_t& rtpPort, uint16_t& rtcpPort) const = 0;
  virtual int32_t ReceiveSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort,
                                           char multicastIpAddr[64]) const = 0;
  virtual int32_t SendSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const = 0;
  virtual int32_t RemoteSocketInformation(char ipAddr[64], uint16_t& rtpPort, uint16_t& rtcpPort) const = 0;
  // QoS excludes ToS and PCP: while either of those is nonzero, enabling fails, and while QoS is
  // on both setters fail.
  virtual int32_t SetQoS(bool QoS, int32_t serviceType, uint32_t maxBitrate = 0, int32_t overrideDSCP = 0,
                         bool audio = false) = 0;
  virtual int32_t QoS(bool& QoS, int32_t& serviceType, int32_t& overrideDSCP) const = 0;
  // DSCP runs from 0 to 63, and 0 switches the marking off.
  virtual int32_t SetToS(int32_t DSCP, bool useSetSockOpt = false) = 0;
  virtual int32_t ToS(int32_t& DSCP, bool& useSetSockOpt) const = 0;
  virtual int32_t SetPCP(int32_t PCP) = 0;
  virtual int32_t PCP(int32_t& PCP) const = 0;
  virtual int32_t EnableIpV6() = 0;
  virtual bool IpV6Enabled() const = 0;
  // Null removes the filter.
  virtual int32_t SetFilterIP(const char* filterIPAddress) = 0;
  virtual int32_t FilterIP(char filterIPAddress[64]) const = 0;
  // A port of 0 accepts datagrams from any source port on that channel.
  virtual int32_t SetFilterPorts(uint16_t rtpFilterPort, uint16_t rtcpFilterPort) = 0;
  virtual int32_t FilterPorts(uint16_t& rtpFilterPort, uint16_t& rtcpFilterPort) const = 0;
  // The buffer count applies to the RTP socket; the RTCP socket uses its own default.
  virtual int32_t StartReceiving(uint32_t numberOfSocketBuffers) = 0;
  virtual int32_t StopReceiving() = 0;
  virtual bool Receiving() const = 0;
  virtual bool SendSocketsInitialized() const = 0;
  virtual bool SourcePortsInitialized() const = 0;
  virtual bool ReceiveSocketsInitialized() const = 0;
  // A nonzero isRTCP selects the RTCP socket; port 0 and a null address fall back to the stored
  // destination.
  virtual int32_t SendRaw(const int8_t* data, uint32_t length, int32_t isRTCP, uint16_t portnr = 0,
                          const char* ip = nullptr) = 0;
  virtual int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) = 0;
  virtual int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, const SocketAddress& to) = 0;
  virtual int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtpPort) = 0;
  virtual int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, uint16_t rtcpPort) = 0;
  // Unlike most setters here, failure returns the positive code kIpAddressInvalid, so compare the
  // result with 0.
  virtual int32_t SetSendIP(const char* ipaddr) = 0;
  virtual int32_t SetSendPorts(uint16_t rtpPort, uint16_t rtcpPort = 0) = 0;
  virtual ErrorCode LastError() const = 0;
  // On entry ipSize is the capacity of ip; on success it becomes the text length without the
  // terminator.
  virtual int32_t IPAddressCached(const SocketAddress& address, char* ip, uint32_t& ipSize, uint16_t& sourcePort) = 0;

  // Host byte order.
  static int32_t LocalHostAddress(uint32_t& localIP);
  // Fills in the 16 raw address bytes in network order, not a text.
  static int32_t LocalHostAddressIPV6(char localIP[16]);
  // The address texts the transport accepts; IPv4 parts are decimal digits only.
  static bool IsIpAddressValid(const char* ipaddr, bool ipV6);
};

}  // namespace dederi
