// The RTP/RTCP interface over the channels (see voe_rtp_rtcp.h).
#pragma once

#include <cstdint>

#include "media/voice/voe_rtp_rtcp.h"

namespace dederi {

namespace voe {
// A forward declaration is enough because the header only stores and passes a pointer; the full
// type is needed just in the source file.
class SharedData;
}

// Meant to be a base class of the engine object: the protected constructor and destructor keep
// outside code from creating or deleting one directly. Callers get it from
// VoERTP_RTCP::GetInterface, which casts the engine to VoiceEngineImpl and returns that same
// object.
class VoERTP_RTCPImpl : public VoERTP_RTCP {
 public:
  int RegisterRTPObserver(int channel, VoERTPObserver& observer) override;
  int DeRegisterRTPObserver(int channel) override;
  int RegisterRTCPObserver(int channel, VoERTCPObserver& observer) override;
  int DeRegisterRTCPObserver(int channel) override;
  int SetLocalSSRC(int channel, unsigned int ssrc) override;
  int GetLocalSSRC(int channel, unsigned int& ssrc) override;
  int GetRemoteSSRC(int channel, unsigned int& ssrc) override;
  int SetRTPAudioLevelIndicationStatus(int channel, bool enable, unsigned char ID) override;
  int GetRTPAudioLevelIndicationStatus(int channel, bool& enabled, unsigned char& ID) override;
  // The bound is documentation for the caller, as an array parameter is compiled as a pointer.
  int GetRemoteCSRCs(int channel, unsigned int arrCSRC[15]) override;
  int SetRTCPStatus(int channel, bool enable) override;
  int GetRTCPStatus(int channel, bool& enabled) override;
  int SetRTCP_CNAME(int channel, const char cName[256]) override;
  int GetRTCP_CNAME(int channel, char cName[256]) override;
  int GetRemoteRTCP_CNAME(int channel, char cName[256]) override;
  int GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow, unsigned int& timestamp,
                        unsigned int& playoutTimestamp, unsigned int* jitter, unsigned short* fractionLost) override;
  int GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                       unsigned int& discardedPackets) override;
  // Filled through the channel's GetRTPStatistics overload for CallStatistics.
  int GetRTCPStatistics(int channel, CallStatistics& stats) override;
  int GetRemoteRTCPSenderInfo(int channel, SenderInfo* sender_info) override;
  int GetRemoteRTCPReportBlocks(int channel, std::vector<ReportBlock>* receive_blocks) override;
  int SendApplicationDefinedRTCPPacket(int channel, unsigned char subType, unsigned int name, const char* data,
                                       unsigned short dataLengthInBytes) override;
  int SetFECStatus(int channel, bool enable, int redPayloadtype) override;
  int GetFECStatus(int channel, bool& enabled, int& redPayloadtype) override;
  int StartRTPDump(int channel, const char fileNameUTF8[1024], RTPDirections direction) override;
  int StopRTPDump(int channel, RTPDirections direction) override;
  // Returns 1 or 0 as the answer once the channel is found, not a success code.
  int RTPDumpIsActive(int channel, RTPDirections direction) override;
  int InsertExtraRTPPacket(int channel, unsigned char payloadType, bool markerBit, const char* payloadData,
                           unsigned short payloadSize) override;

 protected:
  explicit VoERTP_RTCPImpl(voe::SharedData* shared);
  ~VoERTP_RTCPImpl() override;

 private:
  // Builds the id from shared_ on each call, so it can't be used before shared_ is set.
  int32_t TraceId() const;
  // Borrowed, never deleted here; it has to outlive this object because the destructor still
  // traces through it.
  voe::SharedData* shared_;
};

}  // namespace dederi
