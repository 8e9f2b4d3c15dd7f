// The RTP/RTCP interface of the voice engine: a channel's SSRC and CSRCs, RTCP and its CNAME,
// application-defined RTCP packets, reception statistics, round-trip times and report blocks, FEC
// with RED, the audio-level header extension and extra RTP packets. Got with
// VoERTP_RTCP::GetInterface(engine) and given back with Release. Methods return 0, or -1 with the
// engine's last error set.
#pragma once

#include <vector>

namespace dederi {

class VoiceEngine;

// Told every change of the received stream's CSRCs and SSRC.
class VoERTPObserver {
 public:
  virtual void OnIncomingCSRCChanged(int channel, unsigned int CSRC, bool added) = 0;
  virtual void OnIncomingSSRCChanged(int channel, unsigned int SSRC) = 0;
  virtual ~VoERTPObserver() = default;
};

// Told every application-defined RTCP packet received.
class VoERTCPObserver {
 public:
  virtual void OnApplicationDataReceived(int channel, unsigned char subType, unsigned int name,
                                         const unsigned char* data, unsigned short dataLengthInBytes) = 0;
  virtual ~VoERTCPObserver() = default;
};

struct CallStatistics {
  unsigned short fractionLost;
  unsigned int cumulativeLost;
  unsigned int extendedMax;
  unsigned int jitterSamples;
  int rttMs;
  int bytesSent;
  int packetsSent;
  int bytesReceived;
  int packetsReceived;
};

struct SenderInfo {
  unsigned int NTP_timestamp_high;
  unsigned int NTP_timestamp_low;
  unsigned int RTP_timestamp;
  unsigned int sender_packet_count;
  unsigned int sender_octet_count;
};

struct ReportBlock {
  unsigned int sender_SSRC;
  unsigned int source_SSRC;
  unsigned char fraction_lost;
  unsigned int cumulative_num_packets_lost;
  unsigned int extended_highest_sequence_number;
  unsigned int interarrival_jitter;
  unsigned int last_SR_timestamp;
  unsigned int delay_since_last_SR;
};

enum RTPDirections : int { kRtpIncoming = 0, kRtpOutgoing = 1 };

class VoERTP_RTCP {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoERTP_RTCP* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  virtual int RegisterRTPObserver(int channel, VoERTPObserver& observer) = 0;
  virtual int DeRegisterRTPObserver(int channel) = 0;
  virtual int RegisterRTCPObserver(int channel, VoERTCPObserver& observer) = 0;
  virtual int DeRegisterRTCPObserver(int channel) = 0;
  virtual int SetLocalSSRC(int channel, unsigned int ssrc) = 0;
  virtual int GetLocalSSRC(int channel, unsigned int& ssrc) = 0;
  virtual int GetRemoteSSRC(int channel, unsigned int& ssrc) = 0;
  // Extension ID 1..14.
  virtual int SetRTPAudioLevelIndicationStatus(int channel, bool enable, unsigned char ID = 1) = 0;
  virtual int GetRTPAudioLevelIndicationStatus(int channel, bool& enabled, unsigned char& ID) = 0;
  // The count of CSRCs written to arrCSRC (room for 15).
  virtual int GetRemoteCSRCs(int channel, unsigned int arrCSRC[15]) = 0;
  virtual int SetRTCPStatus(int channel, bool enable) = 0;
  virtual int GetRTCPStatus(int channel, bool& enabled) = 0;
  virtual int SetRTCP_CNAME(int channel, const char cName[256]) = 0;
  virtual int GetRTCP_CNAME(int channel, char cName[256]) = 0;
  virtual int GetRemoteRTCP_CNAME(int channel, char cName[256]) = 0;
  virtual int GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow, unsigned int& timestamp,
                                unsigned int& playoutTimestamp, unsigned int* jitter = nullptr,
                                unsigned short* fractionLost = nullptr) = 0;
  virtual int GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                               unsigned int& discardedPackets) = 0;
  virtual int GetRTCPStatistics(int channel, CallStatistics& stats) = 0;
  virtual int GetRemoteRTCPSenderInfo(int channel, SenderInfo* sender_info) = 0;
  virtual int GetRemoteRTCPReportBlocks(int channel, std::vector<ReportBlock>* receive_blocks) = 0;
  // `dataLengthInBytes` a multiple of 4.
  virtual int SendApplicationDefinedRTCPPacket(int channel, unsigned char subType, unsigned int name,
                                               const char* data, unsigned short dataLengthInBytes) = 0;
  virtual int SetFECStatus(int channel, bool enable, int redPayloadtype = -1) = 0;
  virtual int GetFECStatus(int channel, bool& enabled, int& redPayloadtype) = 0;
  // Writes the channel's incoming (0) or outgoing (1) RTP and RTCP packets to a dump file.
  virtual int StartRTPDump(int channel, const char fileNameUTF8[1024], RTPDirections direction = kRtpIncoming) = 0;
  virtual int StopRTPDump(int channel, RTPDirections direction = kRtpIncoming) = 0;
  virtual int RTPDumpIsActive(int channel, RTPDirections direction = kRtpIncoming) = 0;
  virtual int InsertExtraRTPPacket(int channel, unsigned char payloadType, bool markerBit, const char* payloadData,
                                   unsigned short payloadSize) = 0;

 protected:
  virtual ~VoERTP_RTCP() = default;
};

}  // namespace dederi
