/*
 * Turns an application's network calls into calls on one voice channel, looked up by number
 * through the shared engine data. A call is traced first, then its arguments are checked where
 * there is a limit to enforce, and last the channel's own method runs in a lambda whose result is
 * handed back. Requests that need the channel's sockets pass through InternalTransportOnly, while
 * the two methods that take in received packets demand the opposite, an external transport.
 * Argument and transport refusals store an error code in the shared data. GetLocalIP works without
 * a channel and asks the UDP transport class for the host's address.
 */
#include "media/voice/voe_network_impl.h"

#include <cstdio>
#include <string>

#include "media/rtp/udp_transport.h"
#include "media/system/trace.h"
#include "media/voice/utility.h"
#include "media/voice/voe_channel_call.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

using voe::CallChannel;
using voe::VoiceChannel;

// The cast is unchecked, so the pointer must really refer to a VoiceEngineImpl. The result is that
// same engine object seen as a VoENetwork, not a separate one, which is why the reference is
// counted on the engine.
VoENetwork* VoENetwork::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  s->AddRef();
  return s;
}

// shared_ is set in the initializer list because TraceId() in the body already reads through it;
// `shared` must therefore not be null.
VoENetworkImpl::VoENetworkImpl(voe::SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoENetworkImpl() - ctor");
}

// TraceId() still reads the instance id here, so the shared data has to outlive this object.
VoENetworkImpl::~VoENetworkImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "~VoENetworkImpl() - dtor");
}

// Passes -1 in the channel position, so the id is the same for every call on this engine; methods
// that take a channel print its number in the message text instead.
int32_t VoENetworkImpl::TraceId() const {
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

// Looks the channel up and runs f on it only if no external transport is set. `operation` is the
// bare method name from which both error texts are built: "EnableIPv6" gives "EnableIPv6() failed
// to locate channel". f must return int, because the lambda below also returns -1 and both returns
// have to deduce the same type. The template is defined in this source file, so it can be used
// only here.
template <typename F>
int VoENetworkImpl::InternalTransportOnly(int channel, const char* operation, F f) {
  // Kept in a named string so that the pointer from c_str() stays valid for the whole lookup call.
  const std::string lookup = std::string(operation) + "() failed to locate channel";
  return voe::WithVoiceChannel(shared_, channel, lookup.c_str(), [&](VoiceChannel& c) {
    // Tested inside the callback, on the channel just found, so an unknown channel is reported as
    // a failed lookup and not as a transport conflict.
    if (c.ExternalTransport()) {
      const std::string text = std::string(operation) + "() external transport is enabled";
      shared_->SetLastError(kVeExternalTransportEnabled, kTraceError, text.c_str());
      return -1;
    }
    return f(c);
  });
}

// Traces and lookup errors carry the name SetExternalTransport, which is the text to search for in
// a log. Once the channel reports an external transport, the InternalTransportOnly calls are
// refused and received packets are accepted.
int VoENetworkImpl::RegisterExternalTransport(int channel, Transport& transport) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetExternalTransport(channel=%d, transport=0x%p)", channel,
             static_cast<void*>(&transport));
  return CallChannel(shared_, channel, "SetExternalTransport() failed to locate channel",
                     [&](VoiceChannel& c) { return c.RegisterExternalTransport(transport); });
}

int VoENetworkImpl::DeRegisterExternalTransport(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DeRegisterExternalTransport(channel=%d)", channel);
  return CallChannel(shared_, channel, "DeRegisterExternalTransport() failed to locate channel",
                     [&](VoiceChannel& c) { return c.DeRegisterExternalTransport(); });
}

// Checks run from cheap to specific: engine state, length, pointer, then channel and its
// transport. The first failure decides the error, so a null pointer with length 5 is reported as
// an invalid packet, not as an invalid argument.
int VoENetworkImpl::ReceivedRTPPacket(int channel, const void* data, unsigned int length) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "ReceivedRTPPacket(channel=%d, length=%u)", channel, length);
  if (!voe::EngineInitialized(shared_)) return -1;
  // The lower bound is the size of the fixed RTP header, so the channel is not handed a packet too
  // short to hold one. Both limits are inclusive: 12 and 807 pass, 11 and 808 do not.
  if (length < 12 || length > 807) {
    shared_->SetLastError(kVeInvalidPacket, kTraceError, "ReceivedRTPPacket() invalid packet length");
    return -1;
  }
  if (data == nullptr) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "ReceivedRTPPacket() invalid data vector");
    return -1;
  }
  return voe::WithVoiceChannel(shared_, channel, "ReceivedRTPPacket() failed to locate channel",
                               [&](VoiceChannel& c) {
                                 // With the channel's own sockets in use, packets from the
                                 // application are refused; this is the reverse of the test in
                                 // InternalTransportOnly.
                                 if (!c.ExternalTransport()) {
                                   shared_->SetLastError(kVeInvalidOperation, kTraceError,
                                                         "ReceivedRTPPacket() external transport is not enabled");
                                   return -1;
                                 }
                                 return c.ReceivedRTPPacket(data, length);
                               });
}

// Follows the same order of checks as ReceivedRTPPacket, but sets no upper limit on the length.
int VoENetworkImpl::ReceivedRTCPPacket(int channel, const void* data, unsigned int length) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "ReceivedRTCPPacket(channel=%d, length=%u)", channel, length);
  if (!voe::EngineInitialized(shared_)) return -1;
  // The common RTCP header takes 4 bytes, so 4 is the smallest length let through.
  if (length <= 3) {
    shared_->SetLastError(kVeInvalidPacket, kTraceError, "ReceivedRTCPPacket() invalid packet length");
    return -1;
  }
  if (data == nullptr) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "ReceivedRTCPPacket() invalid data vector");
    return -1;
  }
  return voe::WithVoiceChannel(shared_, channel, "ReceivedRTCPPacket() failed to locate channel",
                               [&](VoiceChannel& c) {
                                 if (!c.ExternalTransport()) {
                                   shared_->SetLastError(kVeInvalidOperation, kTraceError,
                                                         "ReceivedRTCPPacket() external transport is not enabled");
                                   return -1;
                                 }
                                 return c.ReceivedRTCPPacket(data, length);
                               });
}

// The ports and address come from the channel's own sockets, hence the refusal under an external
// transport. ipAddr must have room for 64 characters, which the array parameter does not enforce.
int VoENetworkImpl::GetSourceInfo(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64]) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSourceInfo(channel=%d, rtpPort=?, rtcpPort=?, ipAddr[]=?)",
             channel);
  if (!voe::EngineInitialized(shared_)) return -1;
  if (ipAddr == nullptr) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "GetSourceInfo() invalid IP-address buffer");
    return -1;
  }
  return InternalTransportOnly(channel, "GetSourceInfo",
                               [&](VoiceChannel& c) { return c.GetSourceInfo(rtpPort, rtcpPort, ipAddr); });
}

// Writes the host address as text into ipAddr, which needs room for 64 characters. The text is
// built in a local buffer first, so the caller's buffer is untouched when a step fails.
int VoENetworkImpl::GetLocalIP(char ipAddr[64], bool ipv6) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetLocalIP(ipAddr[]=?, ipv6=%d)", ipv6);
  if (!voe::EngineInitialized(shared_)) return -1;
  if (ipAddr == nullptr) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "GetLocalIP() invalid IP-address buffer");
    return -1;
  }
  uint8_t threads = 1;
  // The address lookups below are static and do not take this object, but from here on every
  // return path has to destroy it or it leaks.
  UdpTransport* socketModule = UdpTransport::Create(-1, threads);
  if (socketModule == nullptr) {
    shared_->SetLastError(kVeSocketTransportModuleError, kTraceError, "GetLocalIP() failed to create socket module");
    return -1;
  }
  char text[64] = {};
  if (ipv6) {
    char address[16] = {};
    if (UdpTransport::LocalHostAddressIPV6(address) != 0) {
      shared_->SetLastError(kVeInvalidIpAddress, kTraceError, "GetLocalIP() failed to retrieve local IP - 1");
      UdpTransport::Destroy(socketModule);
      return -1;
    }
    int at = 0;
    // Prints the 16 bytes as eight groups of four hex digits, without shortening zeros: bytes 0x0a
    // and 0x0b at i = 0 give "0a0b:". The group at i = 14 gets no colon. The full text is 7 * 5 +
    // 4 = 39 characters plus the terminator, which fits in 64. The uint8_t casts matter where char
    // is signed: 0xfe would otherwise be sign-extended and printed as fffffffe.
    for (int i = 0; i < 16; i += 2) {
      at += std::snprintf(text + at, sizeof(text) - static_cast<size_t>(at), i == 14 ? "%.2x%.2x" : "%.2x%.2x:",
                          static_cast<uint8_t>(address[i]), static_cast<uint8_t>(address[i + 1]));
    }
  } else {
    uint32_t address = 0;
    if (UdpTransport::LocalHostAddress(address) != 0) {
      shared_->SetLastError(kVeInvalidIpAddress, kTraceError, "GetLocalIP() failed to retrieve local IP - 2");
      UdpTransport::Destroy(socketModule);
      return -1;
    }
    // The first number comes from the highest byte, so the address is expected in host order: 0xC0
    // in bits 24 to 31 prints as a leading 192.
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<int>((address >> 24) & 0xFF),
                  static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                  static_cast<int>(address & 0xFF));
  }
  voe::CopyIpText(ipAddr, text);
  UdpTransport::Destroy(socketModule);
  Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetLocalIP() => ipAddr=%s", ipAddr);
  return 0;
}

int VoENetworkImpl::EnableIPv6(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "EnableIPv6(channel=%d)", channel);
  if (!voe::EngineInitialized(shared_)) return -1;
  return InternalTransportOnly(channel, "EnableIPv6", [&](VoiceChannel& c) { return c.EnableIPv6(); });
}

// The lambda turns the answer into 1 or 0 to give InternalTransportOnly the int it needs. A
// failure gives -1, so comparing with 1 makes false mean either "not enabled" or "could not be
// asked"; an unknown channel or an external transport also returns false.
bool VoENetworkImpl::IPv6IsEnabled(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "IPv6IsEnabled(channel=%d)", channel);
  if (!voe::EngineInitialized(shared_)) return false;
  return InternalTransportOnly(channel, "IPv6IsEnabled",
                               [&](VoiceChannel& c) { return c.IPv6IsEnabled() ? 1 : 0; }) == 1;
}

// ipAddr may be null, which is its default in the interface, and is then passed on as null.
// Otherwise it must be a terminated string, because the trace prints it before any check has run.
int VoENetworkImpl::SetSourceFilter(int channel, int rtpPort, int rtcpPort, const char ipAddr[64]) {
  if (ipAddr != nullptr) {
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSourceFilter(channel=%d, rtpPort=%d, rtcpPort=%d, ipAddr=%s)",
               channel, rtpPort, rtcpPort, ipAddr);
  } else {
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSourceFilter(channel=%d, rtpPort=%d, rtcpPort=%d)", channel,
               rtpPort, rtcpPort);
  }
  if (!voe::EngineInitialized(shared_)) return -1;
  // The cast lets one comparison catch both ends: -1 becomes 4294967295 and is refused. Port 0
  // passes.
  if (static_cast<unsigned int>(rtpPort) > 65535) {
    shared_->SetLastError(kVeInvalidPort, kTraceError, "SetSourceFilter() invalid RTP port");
    return -1;
  }
  if (static_cast<unsigned int>(rtcpPort) > 65535) {
    shared_->SetLastError(kVeInvalidPort, kTraceError, "SetSourceFilter() invalid RTCP port");
    return -1;
  }
  return InternalTransportOnly(channel, "SetSourceFilter",
                               [&](VoiceChannel& c) { return c.SetSourceFilter(rtpPort, rtcpPort, ipAddr); });
}

int VoENetworkImpl::GetSourceFilter(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64]) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSourceFilter(channel=%d, rtpPort=?, rtcpPort=?, ipAddr[]=?)",
             channel);
  if (!voe::EngineInitialized(shared_)) return -1;
  if (ipAddr == nullptr) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "GetSourceFilter() invalid IP-address buffer");
    return -1;
  }
  return InternalTransportOnly(channel, "GetSourceFilter",
                               [&](VoiceChannel& c) { return c.GetSourceFilter(rtpPort, rtcpPort, ipAddr); });
}

// All limits are checked before the lookup, so a bad value leaves the channel untouched.
int VoENetworkImpl::SetSendTOS(int channel, int DSCP, int priority, bool useSetSockopt) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSendTOS(channel=%d, DSCP=%d, useSetSockopt=%d)", channel,
             DSCP, useSetSockopt);
  if (!voe::EngineInitialized(shared_)) return -1;
  // As unsigned, a negative DSCP becomes a huge number, so this accepts exactly 0 to 63, the range
  // of the six-bit field.
  if (static_cast<unsigned int>(DSCP) >= 64) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetSendTOS() Invalid DSCP value");
    return -1;
  }
  if (priority < -1 || priority > 7) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetSendTOS() Invalid priority value");
    return -1;
  }
  // -1 stands for no priority and is the one value that may go with useSetSockopt; even priority 0
  // conflicts with it.
  if (priority != -1 && useSetSockopt) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetSendTOS() priority and useSetSockopt conflict");
    return -1;
  }
  return InternalTransportOnly(channel, "SetSendTOS",
                               [&](VoiceChannel& c) { return c.SetSendTOS(DSCP, priority, useSetSockopt); });
}

int VoENetworkImpl::GetSendTOS(int channel, int& DSCP, int& priority, bool& useSetSockopt) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSendTOS(channel=%d)", channel);
  if (!voe::EngineInitialized(shared_)) return -1;
  return InternalTransportOnly(channel, "GetSendTOS",
                               [&](VoiceChannel& c) { return c.GetSendTOS(DSCP, priority, useSetSockopt); });
}

// serviceType and overrideDSCP are not checked here but go to the channel as given. The trace and
// error texts spell the name SetSendGQOS.
int VoENetworkImpl::SetSendGQoS(int channel, bool enable, int serviceType, int overrideDSCP) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "SetSendGQOS(channel=%d, enable=%d, serviceType=%d, overrideDSCP=%d)", channel, enable, serviceType,
             overrideDSCP);
  if (!voe::EngineInitialized(shared_)) return -1;
  return InternalTransportOnly(channel, "SetSendGQOS",
                               [&](VoiceChannel& c) { return c.SetSendGQoS(enable, serviceType, overrideDSCP); });
}

int VoENetworkImpl::GetSendGQoS(int channel, bool& enabled, int& serviceType, int& overrideDSCP) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSendGQOS(channel=%d)", channel);
  if (!voe::EngineInitialized(shared_)) return -1;
  return InternalTransportOnly(channel, "GetSendGQOS",
                               [&](VoiceChannel& c) { return c.GetSendGQoS(enabled, serviceType, overrideDSCP); });
}

// Uses the plain channel lookup and not InternalTransportOnly, so an external transport does not
// make this method refuse the call.
int VoENetworkImpl::SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "SetPacketTimeoutNotification(channel=%d, enable=%d, timeoutSeconds=%d)", channel, enable, timeoutSeconds);
  if (!voe::EngineInitialized(shared_)) return -1;
  // The range counts only when enabling: a call with enable false and timeout 0 passes, and the 0
  // is handed to the channel.
  if (enable && (timeoutSeconds < 1 || timeoutSeconds > 150)) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetPacketTimeoutNotification() invalid timeout size");
    return -1;
  }
  return voe::WithVoiceChannel(shared_, channel, "SetPacketTimeoutNotification() failed to locate channel",
                               [&](VoiceChannel& c) { return c.SetPacketTimeoutNotification(enable, timeoutSeconds); });
}

int VoENetworkImpl::GetPacketTimeoutNotification(int channel, bool& enabled, int& timeoutSeconds) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "GetPacketTimeoutNotification(channel=%d, enabled=?, timeoutSeconds=?)", channel);
  return CallChannel(shared_, channel, "GetPacketTimeoutNotification() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetPacketTimeoutNotification(enabled, timeoutSeconds); });
}

int VoENetworkImpl::RegisterDeadOrAliveObserver(int channel, VoEConnectionObserver& observer) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "RegisterDeadOrAliveObserver(channel=%d, observer=0x%p)",
             channel, static_cast<void*>(&observer));
  return CallChannel(shared_, channel, "RegisterDeadOrAliveObserver() failed to locate channel",
                     [&](VoiceChannel& c) { return c.RegisterDeadOrAliveObserver(observer); });
}

int VoENetworkImpl::DeRegisterDeadOrAliveObserver(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DeRegisterDeadOrAliveObserver(channel=%d)", channel);
  return CallChannel(shared_, channel, "DeRegisterDeadOrAliveObserver() failed to locate channel",
                     [&](VoiceChannel& c) { return c.DeRegisterDeadOrAliveObserver(); });
}

// Built like SetPacketTimeoutNotification: the sample time is checked only when enabling, and no
// transport test is made here.
int VoENetworkImpl::SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sampleTimeSeconds) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "SetPeriodicDeadOrAliveStatus(channel=%d, enable=%d, sampleTimeSeconds=%d)", channel, enable,
             sampleTimeSeconds);
  if (!voe::EngineInitialized(shared_)) return -1;
  if (enable && (sampleTimeSeconds < 1 || sampleTimeSeconds > 150)) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetPeriodicDeadOrAliveStatus() invalid sample time");
    return -1;
  }
  return voe::WithVoiceChannel(shared_, channel, "SetPeriodicDeadOrAliveStatus() failed to locate channel",
                               [&](VoiceChannel& c) { return c.SetPeriodicDeadOrAliveStatus(enable, sampleTimeSeconds); });
}

int VoENetworkImpl::GetPeriodicDeadOrAliveStatus(int channel, bool& enabled, int& sampleTimeSeconds) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "GetPeriodicDeadOrAliveStatus(channel=%d, enabled=?, sampleTimeSeconds=?)", channel);
  return CallChannel(shared_, channel, "GetPeriodicDeadOrAliveStatus() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetPeriodicDeadOrAliveStatus(enabled, sampleTimeSeconds); });
}

// Sends the caller's bytes through the channel, with useRtcpSocket passed on as the choice of
// socket. transmittedBytes is not written here, so it keeps the caller's value when a check below
// fails.
int VoENetworkImpl::SendUDPPacket(int channel, const void* data, unsigned int length, int& transmittedBytes,
                                  bool useRtcpSocket) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SendUDPPacket(channel=%d, data=0x%p, length=%u, useRTCP=%d)",
             channel, data, length, useRtcpSocket);
  if (!voe::EngineInitialized(shared_)) return -1;
  if (data == nullptr) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SendUDPPacket() invalid data buffer");
    return -1;
  }
  if (length == 0) {
    shared_->SetLastError(kVeInvalidPacket, kTraceError, "SendUDPPacket() invalid packet size");
    return -1;
  }
  // No external transport test is made at this level; the channel gets the request either way and
  // its result is returned unchanged.
  return voe::WithVoiceChannel(shared_, channel, "SendUDPPacket() failed to locate channel", [&](VoiceChannel& c) {
    return c.SendUDPPacket(data, length, transmittedBytes, useRtcpSocket);
  });
}

}  // namespace dederi
