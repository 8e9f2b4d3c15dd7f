// The audio coding module: one per voice channel. On the send side it takes 10 ms frames,
// brings them to the send codec's channels and rate, encodes them (with VAD, DTX and comfort
// noise, and RED when asked) and hands each payload to the packetization callback; on the
// receive side it passes received payloads to NetEq and pulls 10 ms of decoded audio at the
// rate the caller wants.
//
// Every operation returns 0 (or a value) on success and -1 on failure unless said otherwise;
// failures are traced with the module's id.
#pragma once

#include <cstdint>

#include "media/coding/acm_common_defs.h"
#include "media/coding/audio_frame.h"
#include "media/system/codec_inst.h"
#include "media/rtp/fragmentation_info.h"
#include "media/rtp/rtp_header.h"
#include "media/system/module.h"

namespace dederi {

// Receives every encoded frame (the voice channel, which gives it to the RTP module).
class AudioPacketizationCallback {
 public:
  virtual ~AudioPacketizationCallback() = default;
  // fragmentation is given only for a RED payload: block 0 is the primary at offset 0, block 1
  // the redundant one at offset kACMMaxPayloadBytes.
  virtual int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timestamp, const uint8_t* payloadData,
                           uint16_t payloadSize, const FragmentationInfo* fragmentation) = 0;
};

// Told the ACMEncodingType of every delivered frame.
class ACMVADCallback {
 public:
  virtual ~ACMVADCallback() = default;
  virtual int32_t InFrameType(int16_t frameType) = 0;
};

class AudioCodingModule : public Module {
 public:
  // A new module, deleted through its virtual destructor; null when it cannot be made.
  static AudioCodingModule* Create(int32_t id);
  // The codecs of the database (23).
  static uint8_t NumberOfCodecs();
  // 0 and the database row; -1 for a row above 22.
  static int32_t Codec(uint8_t row, CodecInst* codec);
  // 0 and the first row with that name (case-insensitive), frequency (-1: any) and channels;
  // -1 with pltype -1, an empty name and zero frequency, packet size and rate when none.
  static int32_t CodecByName(const char* payloadName, CodecInst* codec, int samplingFreqHz, int channels);
  // Whether the database accepts the codec for sending; traces the reason when not.
  static bool IsCodecValid(const CodecInst& codec);

  ~AudioCodingModule() override = default;

  // Send side.
  // Forgets the send codec and releases every encoder.
  virtual int32_t InitSender() = 0;
  virtual int32_t ResetEncoder() = 0;
  // Also registers comfort-noise and RED payload types (names "CN" and "red"); a change of
  // packet size, payload type or rate alone keeps the encoder's state where it can.
  virtual int32_t RegisterSendCodec(const CodecInst& codec) = 0;
  virtual int32_t SendCodec(CodecInst* codec) const = 0;
  virtual int32_t SendFrequency() const = 0;
  virtual int32_t SendBitrate() const = 0;
  virtual int32_t SetReceivedBandwidthEstimate(int32_t bitsPerSecond) = 0;
  virtual int32_t RegisterPacketizationCallback(AudioPacketizationCallback* callback) = 0;
  // 10 ms at 8, 16, 32 or 48 kHz, mono or stereo.
  virtual int32_t Add10MsData(const AudioFrame& frame) = 0;
  virtual int32_t SetREDStatus(bool enable) = 0;
  virtual bool REDStatus() const = 0;
  // 0, or -1 for a mode outside 0..3 or VAD/DTX asked while sending stereo.
  virtual int32_t SetVAD(bool enableDTX, bool enableVAD, int vadMode) = 0;
  virtual int32_t VADStatus(bool* dtxEnabled, bool* vadEnabled, int* vadMode) const = 0;
  virtual int32_t ReplaceInternalDTXWithDedEri(bool useDedEriDTX) = 0;
  virtual int32_t IsInternalDTXReplacedWithDedEri(bool* usesDedEriDTX) = 0;
  virtual int32_t RegisterVADCallback(ACMVADCallback* callback) = 0;

  // Receive side.
  // Unregisters every decoder, restarts NetEq and registers comfort noise and RED again.
  virtual int32_t InitializeReceiver() = 0;
  virtual int32_t ResetDecoder() = 0;
  virtual int32_t ReceiveFrequency() const = 0;
  virtual int32_t PlayoutFrequency() const = 0;
  virtual int32_t RegisterReceiveCodec(const CodecInst& codec) = 0;
  // 0 also when the payload type is registered nowhere.
  virtual int32_t RemoveReceiveCodec(uint8_t payloadType) = 0;
  virtual int32_t LastReceiveCodec(CodecInst* codec) const = 0;
  virtual int32_t IncomingPacket(const uint8_t* payload, int32_t length, const DedEriRTPHeader& header) = 0;
  // A payload without RTP: the module makes up sequence numbers and, when timestamp is 0,
  // advances the previous timestamp by the codec's packet size.
  virtual int32_t IncomingBarePayload(const uint8_t* payload, int32_t length, uint8_t payloadType,
                                      uint32_t timestamp = 0) = 0;
  virtual int32_t SetMinimumDelay(int32_t timeMs) = 0;
  // Not supported: -1.
  virtual int32_t RegisterToneCallback(void* callback, int mode) = 0;
  virtual int32_t SetAVTPlayout(bool enable) = 0;
  virtual bool AVTPlayout() const = 0;
  virtual int32_t SetBackgroundNoiseMode(int mode) = 0;
  virtual int32_t BackgroundNoiseMode(int* mode) = 0;
  virtual int32_t PlayoutTimestamp(uint32_t* timestamp) = 0;
  virtual int32_t DecoderEstimatedBandwidth() const = 0;
  virtual int32_t SetPlayoutMode(int mode) = 0;
  virtual int PlayoutMode() const = 0;
  // 10 ms at desiredFreqHz (-1: the decoded rate).
  virtual int32_t PlayoutData10Ms(int32_t desiredFreqHz, AudioFrame* frame) = 0;
  virtual int32_t SetVADMode(int mode) = 0;
  virtual int VADMode() const = 0;

  virtual int32_t SetISACMaxRate(uint32_t bitsPerSecond) = 0;
  virtual int32_t SetISACMaxPayloadSize(uint16_t bytes) = 0;
  virtual int32_t ConfigISACBandwidthEstimator(uint8_t initFrameSizeMs, uint16_t initRateBitsPerSecond,
                                               bool enforceFrameSize) = 0;
  virtual int32_t NetworkStatistics(ACMNetworkStats* statistics) const = 0;
};

}  // namespace dederi
