/*
 * Recognises the special audio payload types and hands received audio to the derived class with
 * its header classified. Registration records which payload types mean telephone events or comfort
 * noise, so a type has to be registered before its packets can be recognised. For each packet,
 * ParseAudioCodecSpecific first tracks starting and ending telephone events and reports them under
 * the feedback lock, then sets the frame type, strips a single-block RED octet and calls
 * CallbackOfReceivedPayloadData. A change of comfort-noise type along the way resets the receive
 * statistics.
 */
#include "media/rtp/rtp_receiver_audio.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace dederi {

using ModuleRTPUtility::StringCompare;

RTPReceiverAudio::RTPReceiverAudio(int32_t id) : id_(id) {}

// The entry is allocated with new and the caller takes ownership. Registering a second
// telephone-event type, or a second comfort-noise type at the same rate, replaces the remembered
// one.
ModuleRTPUtility::Payload* RTPReceiverAudio::RegisterReceiveAudioPayload(const char payloadName[kRtpPayloadNameSize],
                                                                         int8_t payloadType, uint32_t frequency,
                                                                         uint8_t channels, uint32_t rate) {
  if (StringCompare(payloadName, "telephone-event", 15)) {
    telephoneEventPayloadType_ = payloadType;
  }
  if (StringCompare(payloadName, "cn", 2)) {
    switch (frequency) {
      case 8000:
        cngNBPayloadType_ = payloadType;
        break;
      case 16000:
        cngWBPayloadType_ = payloadType;
        break;
      case 32000:
        cngSWBPayloadType_ = payloadType;
        break;
      case 48000:
        cngFBPayloadType_ = payloadType;
        break;
      default:
        // Leaves before the allocation below, so a comfort-noise type at, say, 44100 Hz changes
        // none of the four fields and leaks nothing.
        return nullptr;
    }
  }
  // The braces zero the entry and strncpy stops one short of the array size, so an overlong name
  // is cut but still ends in NUL.
  auto* payload = new ModuleRTPUtility::Payload{};
  std::strncpy(payload->name, payloadName, kRtpPayloadNameSize - 1);
  payload->audio = true;
  payload->typeSpecific.Audio.frequency = frequency;
  payload->typeSpecific.Audio.channels = channels;
  payload->typeSpecific.Audio.rate = rate;
  return payload;
}

int32_t RTPReceiverAudio::SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone) {
  telephoneEvent_ = enable;
  telephoneEventForwardToDecoder_ = forwardToDecoder;
  telephoneEventDetectEndOfTone_ = detectEndOfTone;
  return 0;
}

// Null is accepted and turns the reports off, since the parser tests the pointer before each use.
int32_t RTPReceiverAudio::RegisterIncomingAudioCallback(RtpAudioFeedback* incomingMessagesCallback) {
  RtpLockScoped lock(criticalSectionFeedback_);
  cbAudioFeedback_ = incomingMessagesCallback;
  return 0;
}

bool RTPReceiverAudio::TelephoneEventPayloadType(int8_t payloadType) const {
  return telephoneEventPayloadType_ == payloadType;
}

// More than a query: a match also records the type as current and may reset statistics. The
// frequency argument is written only when the result is true.
bool RTPReceiverAudio::CNGPayloadType(int8_t payloadType, uint32_t& frequency) {
  uint32_t rate = 0;
  if (payloadType == cngNBPayloadType_) {
    rate = 8000;
  } else if (payloadType == cngWBPayloadType_) {
    rate = 16000;
  } else if (payloadType == cngSWBPayloadType_) {
    rate = 32000;
  } else if (payloadType == cngFBPayloadType_) {
    rate = 48000;
  }
  // Unregistered fields hold -1, so a payload type of -1 would match one of them and seem to have
  // a rate. The second test rejects it.
  if (rate == 0 || payloadType == -1) {
    return false;
  }
  frequency = rate;
  // The first comfort-noise packet finds -1 here and resets nothing. With types 13, 13, 98
  // arriving in turn, only the 98 causes a reset.
  if (cngPayloadType_ != -1 && cngPayloadType_ != payloadType) {
    ResetStatistics();  // a new comfort-noise rate starts new statistics
  }
  cngPayloadType_ = payloadType;
  return true;
}

int32_t RTPReceiverAudio::ParseAudioCodecSpecific(DedEriRTPHeader* rtpHeader, const uint8_t* payloadData,
                                                  uint16_t payloadLength,
                                                  const ModuleRTPUtility::AudioPayload& audioSpecific, bool isRED) {
  const bool telephoneEventPacket = TelephoneEventPayloadType(static_cast<int8_t>(rtpHeader->header.payloadType));
  if (payloadLength == 0) {
    return 0;
  }
  {
    RtpLockScoped lock(criticalSectionFeedback_);
    if (telephoneEventPacket) {
      // Telephone events come in 4-byte blocks. A 6-byte payload is rejected here, before the
      // event set changes.
      if (payloadLength % 4 != 0) {
        return -1;
      }
      // No more than 10 blocks are read: a 44-byte payload has 11, and the last is ignored.
      const int numberOfEvents = std::min(payloadLength / 4, 10);
      std::vector<uint8_t> added;
      std::vector<uint8_t> removed;
      for (int n = 0; n < numberOfEvents; ++n) {
        const uint8_t event = payloadData[4 * n];
        const bool end = (payloadData[4 * n + 1] & 0x80) != 0;
        // Senders repeat event packets, and the set filters the repeats. If event 5 arrives three
        // times without the end bit and then three times with it, the first packet adds it, the
        // fourth removes it and the others change nothing.
        if (telephoneEventReported_.count(event) != 0) {
          if (end) {
            removed.push_back(event);
            telephoneEventReported_.erase(event);
          }
        } else if (!end) {
          added.push_back(event);
          telephoneEventReported_.insert(event);
        }
      }
      // The set is kept current even while reports are off. The callbacks run with the lock held,
      // so the registered object cannot be swapped during the loops.
      if (telephoneEvent_ && cbAudioFeedback_ != nullptr) {
        for (uint8_t event : added) {
          cbAudioFeedback_->OnReceivedTelephoneEvent(id_, event, false);
        }
        if (telephoneEventDetectEndOfTone_) {
          for (uint8_t event : removed) {
            cbAudioFeedback_->OnReceivedTelephoneEvent(id_, event, true);
          }
        }
      }
    }
  }
  // Telephone events leave the frequency alone, so AudioFrequency keeps describing the audio
  // around them.
  if (!telephoneEventPacket) {
    lastReceivedFrequency_ = audioSpecific.frequency;
  }
  uint32_t cngFrequency = 0;
  if (CNGPayloadType(static_cast<int8_t>(rtpHeader->header.payloadType), cngFrequency)) {
    rtpHeader->type.Audio.isCNG = true;
    rtpHeader->frameType = kAudioFrameCN;
  } else {
    rtpHeader->frameType = kAudioFrameSpeech;
    rtpHeader->type.Audio.isCNG = false;
  }
  if (telephoneEventPacket) {
    if (!telephoneEventForwardToDecoder_) {
      return 0;
    }
    // Only DTMF digits (codes up to 15) go on to the decoder.
    if (!telephoneEventReported_.empty() && *telephoneEventReported_.begin() > 15) {
      return 0;
    }
  }
  // A clear top bit in the RED octet means no further block follows, and the other seven bits are
  // the real payload type. With 0x6F in front of 160 bytes of audio, the type becomes 111 and 160
  // of the 161 bytes go on.
  if (isRED && (payloadData[0] & 0x80) == 0) {
    // A single RED block: drop the RED octet.
    rtpHeader->header.payloadType = payloadData[0];
    return CallbackOfReceivedPayloadData(payloadData + 1, static_cast<uint16_t>(payloadLength - 1), rtpHeader);
  }
  rtpHeader->type.Audio.channel = audioSpecific.channels;
  return CallbackOfReceivedPayloadData(payloadData, payloadLength, rtpHeader);
}

}  // namespace dederi
