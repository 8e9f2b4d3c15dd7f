/*
 * Turns audio frames and queued telephone events into RTP packets. Registration and setters store
 * payload types and options, and SendAudio reads them for each frame. Tones wait in DTMFqueue
 * until SendAudio starts one, and a running tone takes the place of the frame's audio. Otherwise
 * SendAudio picks the marker bit, has the RTP sender write the header, adds the optional
 * audio-level and RED octets and passes the packet back to that sender. sendAudioCritsect_ guards
 * the settings and tone state, and helpers such as MarkerBit take it themselves, so SendAudio
 * releases it before calling them.
 */
#include "media/rtp/rtp_sender_audio.h"

#include <cstring>

#include "media/rtp/rtp_clock.h"
#include "media/rtp/rtp_sender.h"
#include "media/rtp/telephone_event.h"

namespace dederi {

using ModuleRTPUtility::AssignUWord24ToBuffer;
using ModuleRTPUtility::StringCompare;

// ---- DTMF queue ----

int32_t DTMFqueue::AddDTMF(uint8_t key, uint16_t len, uint8_t level) {
  RtpLockScoped cs(dtmfCritsect_);
  // A full queue refuses the new tone and keeps the waiting ones unchanged.
  if (nextEmptyIndex_ >= kDtmfQueueSize) {
    return -1;
  }
  // The three arrays are parallel: one index describes one tone, so they must be written and
  // shifted together.
  dtmfKey_[nextEmptyIndex_] = key;
  dtmfLength_[nextEmptyIndex_] = len;
  dtmfLevel_[nextEmptyIndex_] = level;
  ++nextEmptyIndex_;
  return 0;
}

// Removes the oldest tone by shifting the rest down one slot, so tones leave in the order they
// were added. On an empty queue it returns -1 and leaves the outputs untouched.
int8_t DTMFqueue::NextDTMF(uint8_t* dtmfKey, uint16_t* len, uint8_t* level) {
  RtpLockScoped cs(dtmfCritsect_);
  if (nextEmptyIndex_ == 0) {
    return -1;
  }
  *dtmfKey = dtmfKey_[0];
  *len = dtmfLength_[0];
  *level = dtmfLevel_[0];
  // Source and destination overlap, which memmove permits and memcpy does not. With three tones
  // queued two entries move; with one, zero bytes do.
  std::memmove(dtmfKey_, dtmfKey_ + 1, (nextEmptyIndex_ - 1) * sizeof(dtmfKey_[0]));
  std::memmove(dtmfLength_, dtmfLength_ + 1, (nextEmptyIndex_ - 1) * sizeof(dtmfLength_[0]));
  std::memmove(dtmfLevel_, dtmfLevel_ + 1, (nextEmptyIndex_ - 1) * sizeof(dtmfLevel_[0]));
  --nextEmptyIndex_;
  return 0;
}

// The answer can be out of date once the lock is released, so SendAudio still checks the result of
// NextDTMF.
bool DTMFqueue::PendingDTMF() const {
  RtpLockScoped cs(dtmfCritsect_);
  return nextEmptyIndex_ > 0;
}

void DTMFqueue::ResetDTMF() {
  RtpLockScoped cs(dtmfCritsect_);
  // Old entries stay in the arrays but are unreachable, and AddDTMF overwrites them.
  nextEmptyIndex_ = 0;
}

// ---- Audio sender ----

RTPSenderAudio::RTPSenderAudio(int32_t id, RtpRtcpClock* clock, RTPSenderInterface* rtpSender)
    : id_(id), clock_(clock), rtpSender_(rtpSender) {}

// On the normal path payload receives a new record that the caller has to own. The telephone-event
// path returns 0 without assigning payload, so the caller must set it to null beforehand to tell
// the two apart.
int32_t RTPSenderAudio::RegisterAudioPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType,
                                             uint32_t frequency, uint8_t channels, uint32_t rate,
                                             ModuleRTPUtility::Payload*& payload) {
  RtpLockScoped cs(sendAudioCritsect_);
  // Comfort noise has one slot per clock rate, and another rate fails before anything is
  // allocated. A known rate falls through, so comfort noise also gets a Payload record.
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
        return -1;
    }
  }
  if (StringCompare(payloadName, "telephone-event", 15)) {
    // Events are sent out of band; no payload of this type goes out as audio.
    dtmfPayloadType_ = payloadType;
    return 0;
  }
  payload = new ModuleRTPUtility::Payload{};
  payload->audio = true;
  // strncpy writes no terminator when the name fills the space, so the last octet is set by hand;
  // longer names are cut.
  std::strncpy(payload->name, payloadName, kRtpPayloadNameSize - 1);
  payload->name[kRtpPayloadNameSize - 1] = '\0';
  payload->typeSpecific.Audio.frequency = frequency;
  payload->typeSpecific.Audio.channels = channels;
  payload->typeSpecific.Audio.rate = rate;
  return 0;
}

uint32_t RTPSenderAudio::AudioFrequency() const {
  RtpLockScoped cs(sendAudioCritsect_);
  return frequency_;
}

int32_t RTPSenderAudio::SetAudioPacketSize(uint16_t packetSizeSamples) {
  RtpLockScoped cs(sendAudioCritsect_);
  packetSizeSamples_ = packetSizeSamples;
  return 0;
}

int32_t RTPSenderAudio::RegisterAudioCallback(RtpAudioFeedback* messagesCallback) {
  // SendAudio holds this same lock while it runs the callback, so replacing the pointer from
  // another thread waits until a running callback has returned.
  RtpLockScoped cs(audioFeedbackCritsect_);
  audioFeedback_ = messagesCallback;
  return 0;
}

// Queues the tone; a later SendAudio call starts it. The result is -1 when no telephone-event
// payload type is registered or the queue is full.
int32_t RTPSenderAudio::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  {
    RtpLockScoped cs(sendAudioCritsect_);
    if (dtmfPayloadType_ < 0) {
      return -1;
    }
  }
  return AddDTMF(key, time_ms, level);
}

bool RTPSenderAudio::SendTelephoneEventActive(int8_t& telephoneEvent) const {
  RtpLockScoped cs(sendAudioCritsect_);
  if (dtmfEventIsOn_) {
    telephoneEvent = static_cast<int8_t>(dtmfKey_);
    return true;
  }
  const int64_t delaySinceLastDTMF = clock_->GetTimeInMS() - dtmfTimeLastSent_;
  // A tone still counts as active for 100 ms after it ends. At 99 ms this reports the key and at
  // 100 ms it reports -1, while SendAudio waits for more than 100 ms before it starts another
  // tone.
  if (delaySinceLastDTMF < 100) {
    telephoneEvent = static_cast<int8_t>(dtmfKey_);
    return true;
  }
  telephoneEvent = -1;
  return false;
}

int32_t RTPSenderAudio::SetAudioLevelIndicationStatus(bool enable, uint8_t id) {
  // The id goes into the 4-bit field of a one-byte header extension, where 0 is padding and 15 is
  // reserved. The check also applies when enable is false, so switching off needs a valid id too.
  if (id < 1 || id > 14) {
    return -1;
  }
  RtpLockScoped cs(sendAudioCritsect_);
  includeAudioLevelIndication_ = enable;
  audioLevelIndicationID_ = id;
  return 0;
}

int32_t RTPSenderAudio::AudioLevelIndicationStatus(bool* enable, uint8_t* id) const {
  RtpLockScoped cs(sendAudioCritsect_);
  *enable = includeAudioLevelIndication_;
  *id = audioLevelIndicationID_;
  return 0;
}

int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_dBov) {
  // The level shares its octet with the voice flag in bit 7, so it has to fit in 7 bits.
  if (level_dBov > 127) {
    return -1;
  }
  RtpLockScoped cs(sendAudioCritsect_);
  audioLevel_dBov_ = level_dBov;
  return 0;
}

int32_t RTPSenderAudio::SetRED(int8_t payloadType) {
  // -1 is accepted and switches RED off; RED() then returns -1 and leaves its output alone.
  if (payloadType < -1) {
    return -1;
  }
  RtpLockScoped cs(sendAudioCritsect_);
  REDPayloadType_ = payloadType;
  return 0;
}

int32_t RTPSenderAudio::RED(int8_t* payloadType) const {
  RtpLockScoped cs(sendAudioCritsect_);
  if (REDPayloadType_ == -1) {
    return -1;
  }
  *payloadType = REDPayloadType_;
  return 0;
}

// Chooses the marker that starts a talk spurt. It also updates inbandVADactive_, so call it once
// per packet: a second call for the first speech frame after in-band noise would return false.
bool RTPSenderAudio::MarkerBit(FrameType frameType, int8_t payloadType) {
  RtpLockScoped cs(sendAudioCritsect_);
  bool markerBit = false;
  if (lastPayloadType_ != payloadType) {
    // A switch to a comfort-noise type is no new talk spurt. The -1 test keeps an absent type from
    // matching a slot that holds -1.
    if (payloadType != -1 && (cngNBPayloadType_ == payloadType || cngWBPayloadType_ == payloadType ||
                              cngSWBPayloadType_ == payloadType || cngFBPayloadType_ == payloadType)) {
      return false;
    }
    if (lastPayloadType_ == -1) {
      if (frameType != kAudioFrameCN) {
        return true;  // the first packet of the stream
      }
      inbandVADactive_ = true;
      return false;
    }
    markerBit = true;  // a change of codec starts a new talk spurt
  }
  if (frameType == kAudioFrameCN) {
    inbandVADactive_ = true;
  } else if (inbandVADactive_) {
    inbandVADactive_ = false;
    markerBit = true;
  }
  return markerBit;
}

// Returns 0 without sending for an empty frame when no tone is running, and -1 when a frame cannot
// be packed. Empty frames must still be passed in, since they keep a tone advancing when there is
// no audio.
int32_t RTPSenderAudio::SendAudio(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                  const uint8_t* payloadData, uint32_t dataSize,
                                  const FragmentationInfo* fragmentation) {
  uint16_t payloadSize = static_cast<uint16_t>(dataSize);
  const uint16_t maxPayloadLength = rtpSender_->MaxPayloadLength();

  bool dtmfToneStarted = false;
  uint16_t dtmfLengthMS = 0;
  uint8_t key = 0;
  uint8_t level = 0;
  bool eventOn = false;
  {
    RtpLockScoped cs(sendAudioCritsect_);
    eventOn = dtmfEventIsOn_;
  }
  if (!eventOn && PendingDTMF()) {
    RtpLockScoped cs(sendAudioCritsect_);
    const int64_t delaySinceLastDTMF = clock_->GetTimeInMS() - dtmfTimeLastSent_;
    if (delaySinceLastDTMF > 100) {
      // The tone starts at this frame's timestamp, and later durations are measured from here.
      dtmfTimestamp_ = captureTimeStamp;
      if (NextDTMF(&key, &dtmfLengthMS, &level) >= 0) {
        dtmfEventFirstPacketSent_ = false;
        dtmfKey_ = key;
        // Converts milliseconds to samples: at 8000 Hz, 160 ms becomes 8 * 160 = 1280. The
        // division comes first, so a rate that is no multiple of 1000 is rounded down.
        dtmfLengthSamples_ = (frequency_ / 1000) * dtmfLengthMS;
        dtmfLevel_ = level;
        dtmfEventIsOn_ = true;
        dtmfToneStarted = true;
      }
    }
  }
  // Runs after sendAudioCritsect_ is released, so the callback does not execute under the lock
  // that guards the tone state.
  if (dtmfToneStarted) {
    RtpLockScoped cs(audioFeedbackCritsect_);
    if (audioFeedback_ != nullptr) {
      audioFeedback_->OnPlayTelephoneEvent(id_, key, dtmfLengthMS, level);
    }
  }

  {
    RtpLockScoped cs(sendAudioCritsect_);
    if (dtmfEventIsOn_) {
      // Empty frames are held to one event packet per packetSizeSamples_: with 160, a frame 80
      // samples after the last is skipped and one at 160 passes. Frames of other types are not
      // held back.
      if (frameType == kFrameEmpty && captureTimeStamp - dtmfTimestampLastSent_ < packetSizeSamples_) {
        return 0;  // not yet time for the next event packet
      }
      dtmfTimestampLastSent_ = captureTimeStamp;
      // Unsigned subtraction survives timestamp wrap: from 0xFFFFFFB0 to 0x50 gives 160.
      uint32_t dtmfDurationSamples = captureTimeStamp - dtmfTimestamp_;
      bool ended = false;
      bool send = true;
      // For a 1280-sample tone fed every 160 samples, the first call sends nothing, the calls at
      // 160 to 1120 send seven updates, and the call at 1280 ends it.
      if (dtmfDurationSamples >= dtmfLengthSamples_) {
        ended = true;
        dtmfEventIsOn_ = false;
        dtmfTimeLastSent_ = clock_->GetTimeInMS();
      } else if (dtmfDurationSamples == 0) {
        send = false;  // no zero-duration packet
      }
      if (!send) {
        return 0;
      }
      if (dtmfDurationSamples > 0xFFFF) {
        // Too long for the duration field: close this segment and start another.
        const uint32_t oldTimestamp = dtmfTimestamp_;
        dtmfTimestamp_ = captureTimeStamp;
        dtmfLengthSamples_ -= 0xFFFF;
        const uint32_t newTimestamp = dtmfTimestamp_;
        // SendTelephoneEventPacket takes this lock itself, so it is released first; the timestamps
        // were copied while it was still held.
        cs.Leave();
        SendTelephoneEventPacket(ended, oldTimestamp, 0xFFFF, false);
        return SendTelephoneEventPacket(ended, newTimestamp, static_cast<uint16_t>(dtmfDurationSamples - 0xFFFF),
                                        false);
      }
      // The marker goes on the first packet of an event, not on its updates.
      const bool marker = !dtmfEventFirstPacketSent_;
      dtmfEventFirstPacketSent_ = true;
      const uint32_t timestamp = dtmfTimestamp_;
      cs.Leave();
      return SendTelephoneEventPacket(ended, timestamp, static_cast<uint16_t>(dtmfDurationSamples), marker);
    }
  }

  // Comes after the tone handling because empty frames carry no payload yet must drive a running
  // tone.
  if (payloadSize == 0 || payloadData == nullptr) {
    return frameType == kFrameEmpty ? 0 : -1;
  }

  const bool markerBit = MarkerBit(frameType, payloadType);
  int8_t redPayloadType = -1;
  {
    RtpLockScoped cs(sendAudioCritsect_);
    redPayloadType = REDPayloadType_;
  }

  // Room for the RED and audio-level octets beyond the largest packet.
  uint8_t dataBuffer[kRtpMaxPacketSize + 16];
  int32_t rtpHeaderLength = 0;
  uint16_t timestampOffset = 0;
  const bool red =
      redPayloadType >= 0 && fragmentation != nullptr && !markerBit && fragmentation->fragmentationVectorSize > 1;
  if (red) {
    // Read before BuildRTPheader moves the timestamp on; the difference tells the receiver how far
    // back the redundant block lies.
    const uint32_t oldTimeStamp = rtpSender_->Timestamp();
    rtpHeaderLength = rtpSender_->BuildRTPheader(dataBuffer, redPayloadType, false, captureTimeStamp);
    timestampOffset = static_cast<uint16_t>(rtpSender_->Timestamp() - oldTimeStamp);
  } else {
    rtpHeaderLength = rtpSender_->BuildRTPheader(dataBuffer, payloadType, markerBit, captureTimeStamp);
  }
  if (rtpHeaderLength <= 0) {
    return -1;
  }

  {
    RtpLockScoped cs(sendAudioCritsect_);
    if (includeAudioLevelIndication_) {
      // Sets the extension bit and appends one 4-octet word in the one-byte format, which 0xBEDE
      // marks. With id 1, ext[4] is 0x10, whose low nibble 0 means one data octet. Speech at level
      // 30 makes ext[5] 0x80 | 0x1E = 0x9E, and two zero octets pad the word.
      dataBuffer[0] |= 0x10;
      uint8_t* ext = dataBuffer + rtpHeaderLength;
      ext[0] = 0xBE;
      ext[1] = 0xDE;
      ext[2] = 0x00;
      ext[3] = 0x01;
      ext[4] = static_cast<uint8_t>(audioLevelIndicationID_ << 4);
      ext[5] = static_cast<uint8_t>((frameType == kAudioFrameSpeech ? 0x80 : 0x00) | audioLevel_dBov_);
      ext[6] = 0x00;
      ext[7] = 0x00;
      rtpHeaderLength += 8;
    }
    // The RED octets added below, up to 1 + 3 + 1 = 5, are not counted here.
    if (maxPayloadLength < rtpHeaderLength + payloadSize) {
      return -1;
    }
    // Fragments must lie inside the payload they describe.
    auto fragmentFits = [&](int i) {
      // Checking the offset first keeps the subtraction from going below zero, whereas offset plus
      // length could wrap and pass.
      return fragmentation->fragmentationOffset[i] <= dataSize &&
             fragmentation->fragmentationLength[i] <= dataSize - fragmentation->fragmentationOffset[i];
    };
    if (red) {
      if (!fragmentFits(0) || !fragmentFits(1)) {
        return -1;
      }
      const uint32_t length0 = fragmentation->fragmentationLength[0];
      const uint32_t length1 = fragmentation->fragmentationLength[1];
      // The RED block header has 14 bits for the offset and 10 for the length, hence the limits
      // 0x3FFF and 0x3FF.
      if (timestampOffset <= 0x3FFF) {
        if (fragmentation->fragmentationVectorSize != 2 || length1 > 0x3FF || length0 + length1 > payloadSize) {
          return -1;
        }
        // Bit 7 says another block header follows. Offset 160 and length 40 pack to (160 << 10) +
        // 40 = 0x028028. The final header is the primary's type alone, and the data must follow in
        // header order, redundant block first.
        dataBuffer[rtpHeaderLength++] = static_cast<uint8_t>(0x80 | fragmentation->fragmentationPlType[1]);
        AssignUWord24ToBuffer(dataBuffer + rtpHeaderLength, (static_cast<uint32_t>(timestampOffset) << 10) + length1);
        rtpHeaderLength += 3;
        dataBuffer[rtpHeaderLength++] = fragmentation->fragmentationPlType[0];
        std::memcpy(dataBuffer + rtpHeaderLength, payloadData + fragmentation->fragmentationOffset[1], length1);
        std::memcpy(dataBuffer + rtpHeaderLength + length1, payloadData + fragmentation->fragmentationOffset[0],
                    length0);
        payloadSize = static_cast<uint16_t>(length0 + length1);
      } else {
        // Silence too long for the offset field: send the primary block only.
        dataBuffer[rtpHeaderLength++] = fragmentation->fragmentationPlType[0];
        std::memcpy(dataBuffer + rtpHeaderLength, payloadData + fragmentation->fragmentationOffset[0], length0);
        payloadSize = static_cast<uint16_t>(length0);
      }
    } else if (fragmentation != nullptr && fragmentation->fragmentationVectorSize > 0) {
      if (!fragmentFits(0)) {
        return -1;
      }
      dataBuffer[rtpHeaderLength++] = fragmentation->fragmentationPlType[0];
      std::memcpy(dataBuffer + rtpHeaderLength, payloadData + fragmentation->fragmentationOffset[0],
                  fragmentation->fragmentationLength[0]);
      payloadSize = static_cast<uint16_t>(fragmentation->fragmentationLength[0]);
    } else {
      std::memcpy(dataBuffer + rtpHeaderLength, payloadData, payloadSize);
    }
    // Stores the caller's type, not the RED type, so MarkerBit compares like with like. Earlier
    // failures skip this, and the next frame still counts as a change.
    lastPayloadType_ = payloadType;
  }
  return rtpSender_->SendToNetwork(dataBuffer, payloadSize, static_cast<uint16_t>(rtpHeaderLength), -1,
                                   kAllowRetransmission);
}

int32_t RTPSenderAudio::SendTelephoneEventPacket(bool ended, uint32_t dtmfTimeStamp, uint16_t duration,
                                                 bool markerBit) {
  uint8_t dtmfbuffer[kRtpMaxPacketSize];
  // The end of a tone is sent three times, so one lost packet does not leave the receiver without
  // it. A failed send stops the repeats.
  int sendCount = ended ? 3 : 1;
  int32_t retVal = 0;
  do {
    {
      RtpLockScoped cs(sendAudioCritsect_);
      if (rtpSender_->BuildRTPheader(dtmfbuffer, dtmfPayloadType_, markerBit, dtmfTimeStamp) <= 0) {
        return -1;
      }
      // An event packet is a bare 12-octet header and one block.
      dtmfbuffer[0] &= 0xE0;
      // The mask clears the extension bit and the CSRC count, for example 0x92 to 0x80, so that
      // the header really ends at octet 12, where the event block begins.
      WriteTelephoneEvent(dtmfbuffer + 12, TelephoneEventBlock{dtmfKey_, ended, dtmfLevel_, duration});
    }
    retVal = rtpSender_->SendToNetwork(dtmfbuffer, 4, 12, -1, kAllowRetransmission);
    --sendCount;
  } while (sendCount > 0 && retVal == 0);
  return retVal;
}

}  // namespace dederi
