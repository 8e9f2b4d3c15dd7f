// The network interface of the voice engine: an application's transport in place of a channel's
// sockets and the packets it hands in, socket information and options, the local address, packet
// time-outs and dead-or-alive reports. Got with VoENetwork::GetInterface(engine) and given back
// with Release. Methods return 0, or -1 with the engine's last error set.
#pragma once

#include "media/rtp/rtp_rtcp_defines.h"
#include "media/voice/voice_channel.h"

namespace dederi {

class VoiceEngine;

class VoENetwork {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoENetwork* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  virtual int RegisterExternalTransport(int channel, Transport& transport) = 0;
  virtual int DeRegisterExternalTransport(int channel) = 0;
  // RTP packets of 12..807 bytes, RTCP packets of more than 3, while an external transport is set.
  virtual int ReceivedRTPPacket(int channel, const void* data, unsigned int length) = 0;
  virtual int ReceivedRTCPPacket(int channel, const void* data, unsigned int length) = 0;
  virtual int GetSourceInfo(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64]) = 0;
  virtual int GetLocalIP(char ipAddr[64], bool ipv6 = false) = 0;
  virtual int EnableIPv6(int channel) = 0;
  virtual bool IPv6IsEnabled(int channel) = 0;
  virtual int SetSourceFilter(int channel, int rtpPort, int rtcpPort = 0, const char ipAddr[64] = nullptr) = 0;
  virtual int GetSourceFilter(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64]) = 0;
  // DSCP 0..63, priority -1..7 (802.1p; not together with useSetSockopt).
  virtual int SetSendTOS(int channel, int DSCP, int priority = -1, bool useSetSockopt = false) = 0;
  virtual int GetSendTOS(int channel, int& DSCP, int& priority, bool& useSetSockopt) = 0;
  virtual int SetSendGQoS(int channel, bool enable, int serviceType, int overrideDSCP = 0) = 0;
  virtual int GetSendGQoS(int channel, bool& enabled, int& serviceType, int& overrideDSCP) = 0;
  // 1..150 seconds.
  virtual int SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds = 2) = 0;
  virtual int GetPacketTimeoutNotification(int channel, bool& enabled, int& timeoutSeconds) = 0;
  virtual int RegisterDeadOrAliveObserver(int channel, VoEConnectionObserver& observer) = 0;
  virtual int DeRegisterDeadOrAliveObserver(int channel) = 0;
  // 1..150 seconds.
  virtual int SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sampleTimeSeconds = 2) = 0;
  virtual int GetPeriodicDeadOrAliveStatus(int channel, bool& enabled, int& sampleTimeSeconds) = 0;
  virtual int SendUDPPacket(int channel, const void* data, unsigned int length, int& transmittedBytes,
                            bool useRtcpSocket = false) = 0;

 protected:
  virtual ~VoENetwork() = default;
};

}  // namespace dederi
