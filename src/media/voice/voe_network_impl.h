// The network interface over the channels and their UDP transports (see voe_network.h).
#pragma once

#include <cstdint>

#include "media/voice/voe_network.h"

namespace dederi {

namespace voe {
class SharedData;
}

// Release() is not overridden, so the class stays abstract and a derived class has to supply it.
// The overrides leave out the default arguments of VoENetwork: a call through that interface may
// omit, say, ipv6 or timeoutSeconds, while one through this type must pass them.
class VoENetworkImpl : public VoENetwork {
 public:
  int RegisterExternalTransport(int channel, Transport& transport) override;
  int DeRegisterExternalTransport(int channel) override;
  int ReceivedRTPPacket(int channel, const void* data, unsigned int length) override;
  int ReceivedRTCPPacket(int channel, const void* data, unsigned int length) override;
  int GetSourceInfo(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64]) override;
  // The only method here that takes no channel number, as it asks about the host.
  int GetLocalIP(char ipAddr[64], bool ipv6) override;
  int EnableIPv6(int channel) override;
  // Returns bool where the others return an int status, so a failed call looks like a plain false.
  bool IPv6IsEnabled(int channel) override;
  int SetSourceFilter(int channel, int rtpPort, int rtcpPort, const char ipAddr[64]) override;
  int GetSourceFilter(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64]) override;
  int SetSendTOS(int channel, int DSCP, int priority, bool useSetSockopt) override;
  int GetSendTOS(int channel, int& DSCP, int& priority, bool& useSetSockopt) override;
  int SetSendGQoS(int channel, bool enable, int serviceType, int overrideDSCP) override;
  int GetSendGQoS(int channel, bool& enabled, int& serviceType, int& overrideDSCP) override;
  int SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds) override;
  int GetPacketTimeoutNotification(int channel, bool& enabled, int& timeoutSeconds) override;
  int RegisterDeadOrAliveObserver(int channel, VoEConnectionObserver& observer) override;
  int DeRegisterDeadOrAliveObserver(int channel) override;
  int SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sampleTimeSeconds) override;
  int GetPeriodicDeadOrAliveStatus(int channel, bool& enabled, int& sampleTimeSeconds) override;
  int SendUDPPacket(int channel, const void* data, unsigned int length, int& transmittedBytes,
                    bool useRtcpSocket) override;

 protected:
  // Protected together with the destructor, so outside code can neither create this class on its
  // own nor delete an engine through it.
  explicit VoENetworkImpl(voe::SharedData* shared);
  ~VoENetworkImpl() override;

 private:
  int32_t TraceId() const;
  // The channel call for the operations that need the channel's own sockets: 8029 with
  // "<operation>() external transport is enabled" when an application transport replaces them.
  template <typename F>
  int InternalTransportOnly(int channel, const char* operation, F f);
  // Gives access to the channels, the instance id and the last error. It is not deleted by this
  // class and has to stay valid until the destructor has traced its message.
  voe::SharedData* shared_;
};

}  // namespace dederi
