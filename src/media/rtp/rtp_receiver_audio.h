// Audio half of the RTP receiver: telephone events, comfort noise and
// single-block RED in received audio payloads.
#pragma once

#include <cstdint>
#include <set>

#include "media/rtp/rtp_header.h"
#include "media/rtp/rtp_rtcp_defines.h"
#include "media/rtp/rtp_system.h"
#include "media/rtp/rtp_utility.h"

namespace dederi {

// Abstract base: the derived receiver supplies the statistics reset and the final delivery, and
// this class decides when to call them.
class RTPReceiverAudio {
 public:
  explicit RTPReceiverAudio(int32_t id);
  virtual ~RTPReceiverAudio() = default;

  // Builds the registry entry; null for a comfort-noise type at an unknown rate.
  ModuleRTPUtility::Payload* RegisterReceiveAudioPayload(const char payloadName[kRtpPayloadNameSize],
                                                         int8_t payloadType, uint32_t frequency, uint8_t channels,
                                                         uint32_t rate);
  int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone);
  bool TelephoneEvent() const { return telephoneEvent_; }
  bool TelephoneEventForwardToDecoder() const { return telephoneEventForwardToDecoder_; }
  int32_t RegisterIncomingAudioCallback(RtpAudioFeedback* incomingMessagesCallback);
  bool TelephoneEventPayloadType(int8_t payloadType) const;
  // Not const because it remembers the matched type and can trigger ResetStatistics.
  bool CNGPayloadType(int8_t payloadType, uint32_t& frequency);
  uint32_t AudioFrequency() const { return lastReceivedFrequency_; }

  // Returns 0 when a packet is dropped on purpose, such as an empty payload or an event not meant
  // for the decoder, and -1 for a malformed event payload. Otherwise the result is that of the
  // delivery callback.
  int32_t ParseAudioCodecSpecific(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData, uint16_t payloadLength,
                                  const ModuleRTPUtility::AudioPayload& audioSpecific, bool isRED);

 protected:
  virtual void ResetStatistics() = 0;
  virtual int32_t CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                const DedEriRTPHeader* rtpHeader) = 0;

 private:
  int32_t id_;
  // AudioFrequency reports 8000 until the first non-empty packet that is not a telephone event
  // arrives.
  uint32_t lastReceivedFrequency_ = 8000;
  bool telephoneEvent_ = false;
  bool telephoneEventForwardToDecoder_ = false;
  bool telephoneEventDetectEndOfTone_ = false;
  int8_t telephoneEventPayloadType_ = -1;
  // Events that have started and not yet ended, which lets repeated packets be told from new
  // events.
  std::set<uint8_t> telephoneEventReported_;
  int8_t cngNBPayloadType_ = -1;
  int8_t cngWBPayloadType_ = -1;
  int8_t cngSWBPayloadType_ = -1;
  int8_t cngFBPayloadType_ = -1;
  // The comfort-noise type last seen in a packet, unlike the four above, which registration sets.
  int8_t cngPayloadType_ = -1;
  // Guards the callback pointer and is also held while the event set is updated.
  RtpLock criticalSectionFeedback_;
  RtpAudioFeedback* cbAudioFeedback_ = nullptr;
};

}  // namespace dederi
