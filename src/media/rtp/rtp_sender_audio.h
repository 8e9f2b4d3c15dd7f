// Audio half of the RTP sender: marker bits at talk-spurt starts, RED,
// the audio-level extension and out-of-band telephone events.
#pragma once

#include <cstdint>

#include "media/rtp/fragmentation_info.h"
#include "media/rtp/rtp_header.h"
#include "media/rtp/rtp_rtcp_defines.h"
#include "media/rtp/rtp_system.h"
#include "media/rtp/rtp_utility.h"

namespace dederi {

class RtpRtcpClock;
class RTPSenderInterface;

// Capacity shared by the key, length and level arrays, so one index addresses all three parts of
// an event.
enum { kDtmfQueueSize = 20 };

class DTMFqueue {
 public:
  DTMFqueue() = default;
  virtual ~DTMFqueue() = default;

  int32_t AddDTMF(uint8_t key, uint16_t len, uint8_t level);
  // Hands the event back through the three pointers; the return value is only a status.
  int8_t NextDTMF(uint8_t* dtmfKey, uint16_t* len, uint8_t* level);
  bool PendingDTMF() const;
  void ResetDTMF();

 private:
  // Mutable so that the const PendingDTMF can also take the lock.
  mutable RtpLock dtmfCritsect_;
  uint8_t nextEmptyIndex_ = 0;
  uint8_t dtmfKey_[kDtmfQueueSize] = {};
  uint16_t dtmfLength_[kDtmfQueueSize] = {};
  uint8_t dtmfLevel_[kDtmfQueueSize] = {};
};

// Public inheritance makes the sender its own event queue: AddDTMF and PendingDTMF can be called
// directly on it.
class RTPSenderAudio : public DTMFqueue {
 public:
  RTPSenderAudio(int32_t id, RtpRtcpClock* clock, RTPSenderInterface* rtpSender);
  ~RTPSenderAudio() override = default;

  // The payload is a reference to a pointer, so the method can hand an entry back to the caller.
  int32_t RegisterAudioPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType, uint32_t frequency,
                               uint8_t channels, uint32_t rate, ModuleRTPUtility::Payload*& payload);
  int32_t SendAudio(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* payloadData,
                    uint32_t payloadSize, const FragmentationInfo* fragmentation);
  uint32_t AudioFrequency() const;
  int32_t SetAudioPacketSize(uint16_t packetSizeSamples);
  int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id);
  int32_t AudioLevelIndicationStatus(bool* enable, uint8_t* id) const;
  int32_t SetAudioLevel(uint8_t level_dBov);
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
  bool SendTelephoneEventActive(int8_t& telephoneEvent) const;
  int32_t SetRED(int8_t payloadType);
  int32_t RED(int8_t* payloadType) const;
  int32_t RegisterAudioCallback(RtpAudioFeedback* messagesCallback);

 private:
  bool MarkerBit(FrameType frameType, int8_t payloadType);
  int32_t SendTelephoneEventPacket(bool ended, uint32_t dtmfTimeStamp, uint16_t duration, bool markerBit);

  const int32_t id_;
  RtpRtcpClock* clock_;
  // Held as a raw pointer, as is the clock. The defaulted destructor releases neither, so both
  // must outlive this object.
  RTPSenderInterface* rtpSender_;
  mutable RtpLock audioFeedbackCritsect_;
  RtpAudioFeedback* audioFeedback_ = nullptr;
  mutable RtpLock sendAudioCritsect_;

  uint32_t frequency_ = 8000;
  // With the default frequency this is 20 ms of audio: 160 / 8000 s.
  uint16_t packetSizeSamples_ = 160;

  bool dtmfEventIsOn_ = false;
  bool dtmfEventFirstPacketSent_ = false;
  // -1 lies outside the 7-bit RTP payload type range 0 to 127, so it can mark a type that is not
  // set.
  int8_t dtmfPayloadType_ = -1;
  uint32_t dtmfTimestamp_ = 0;
  // Separate from the private array of the same name in DTMFqueue, which this class cannot reach.
  // The same holds for dtmfLevel_.
  uint8_t dtmfKey_ = 0;
  // 32 bits wide because a 16-bit time in milliseconds can exceed 16 bits of samples: 65535 ms at
  // 8000 Hz is 524280.
  uint32_t dtmfLengthSamples_ = 0;
  uint8_t dtmfLevel_ = 0;
  int64_t dtmfTimeLastSent_ = 0;
  uint32_t dtmfTimestampLastSent_ = 0;

  int8_t REDPayloadType_ = -1;
  bool inbandVADactive_ = false;
  int8_t cngNBPayloadType_ = -1;
  int8_t cngWBPayloadType_ = -1;
  int8_t cngSWBPayloadType_ = -1;
  int8_t cngFBPayloadType_ = -1;
  int8_t lastPayloadType_ = -1;

  bool includeAudioLevelIndication_ = false;
  uint8_t audioLevelIndicationID_ = 0;
  uint8_t audioLevel_dBov_ = 0;
};

}  // namespace dederi
