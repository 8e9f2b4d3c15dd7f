// The records that carry one incoming video frame through the jitter buffer: the packet as
// received from RTP, the encoded frame handed to the decoder, the frame buffer that owns the
// frame's payload and state, the ordered packets of a frame with their places in the payload
// (trimmed to what can be decoded when the frame is taken incomplete), and the record of what was
// decoded last, against which every later frame is judged old, continuous or not.
#pragma once

#include <cstdint>
#include <list>

#include "media/rtp/rtp_header.h"
#include "media/video/video_codec_interface.h"

namespace dederi {

class VideoFrameStorageCallback;

// Of two sequence numbers (-1: none), the later one, with wrap-around.
int32_t LatestSequenceNumber(int32_t a, int32_t b);
// Of two 90 kHz timestamps (-1: none), the later one, with wrap-around.
int64_t LatestTimestamp(int64_t a, int64_t b);
// True when b is later than a (and different).
inline bool IsNewerSequenceNumber(uint16_t b, uint16_t a) {
  return b != a && LatestSequenceNumber(a, b) == b;
}
inline bool IsNewerTimestamp(uint32_t b, uint32_t a) {
  return b != a && LatestTimestamp(a, b) == b;
}

// Where a packet lies in its VP8 partition.
enum PacketCompleteness { kUnsetPacket = 0, kCompletePacket = 1, kStartPacket = 2, kMiddlePacket = 3, kEndPacket = 4 };

struct VideoPacket {
  VideoPacket() = default;
  // `payload` may be null (length 0).
  VideoPacket(const uint8_t* payload, uint32_t length, const DedEriRTPHeader& header);

  uint8_t payloadType = 0;
  uint32_t timestamp = 0;
  uint16_t seqNum = 0;
  const uint8_t* dataPtr = nullptr;
  uint32_t sizeBytes = 0;
  bool markerBit = false;
  FrameType frameType = kFrameEmpty;
  VideoCodecType codec = kVideoCodecUnknown;
  bool isFirstPacket = false;
  PacketCompleteness completeness = kUnsetPacket;
  bool insertStartCode = false;
  RTPVideoHeader videoHeader{};
};

// The ordered packets of one frame, whose payloads lie back to back in the frame buffer.
class FrameSession {
 public:
  static constexpr int kMaxPackets = 800;

  void Reset();
  // Bytes placed into `buffer` (0 for a packet without frame data), -1 when full, -2 duplicate.
  int InsertPacket(VideoPacket packet, uint8_t* buffer);
  // Points every packet at a moved buffer.
  void Rebase(const uint8_t* oldBuffer, uint8_t* newBuffer);
  bool IsComplete() const { return complete_; }
  uint32_t SessionLength() const;
  int32_t LowSequenceNumber() const;
  int32_t HighSequenceNumber() const;
  int PictureId() const;
  int TemporalId() const;
  bool LayerSync() const;
  int Tl0PicId() const;
  bool NonReference() const;
  FrameType Type() const { return frameType_; }
  bool PreviousFrameLoss() const { return previousFrameLoss_; }
  void SetPreviousFrameLoss() { previousFrameLoss_ = true; }
  // Removes what cannot be decoded without the missing packets; answers the bytes removed.
  uint32_t MakeDecodable(uint8_t* buffer);
  int PacketsNotDecodable() const { return packetsNotDecodable_; }
  int PacketCount() const { return static_cast<int>(packets_.size()); }
  bool HasPacket(uint16_t seqNum) const;
  // Marks received (-1) and not needed (-2) numbers in a NACK working list; -1 for a bad list.
  int StrikeReceived(int32_t* list, int n) const;
  int StrikeReceivedHybrid(int32_t* list, int n, int rttMs) const;

 private:
  using PacketIterator = std::list<VideoPacket>::iterator;
  void UpdateComplete();
  PacketIterator PartitionEnd(PacketIterator start);
  uint32_t DeletePackets(PacketIterator start, PacketIterator end, uint8_t* buffer);
  uint32_t OffsetOf(PacketIterator it);
  const VideoPacket* FirstVp8Packet() const;

  bool complete_ = false;
  FrameType frameType_ = kVideoFrameDelta;
  bool previousFrameLoss_ = false;
  std::list<VideoPacket> packets_;
  int32_t emptySeqNumLow_ = -1;
  int32_t emptySeqNumHigh_ = -1;
  int packetsNotDecodable_ = 0;
};

// A compressed frame as the decoder takes it. Owns its payload buffer.
class EncodedFrame {
 public:
  EncodedFrame();
  virtual ~EncodedFrame();
  EncodedFrame(const EncodedFrame&) = delete;
  EncodedFrame& operator=(const EncodedFrame&) = delete;

  virtual void Reset();
  // Copies the other frame's fields and payload into an own buffer. 0, or -1 when memory runs out.
  int CopyFrom(const EncodedFrame& other);
  // 0, or -1 when the buffer cannot grow to minimumSize.
  int EnsureBuffer(uint32_t minimumSize);
  void TakeCodecInfo(const RTPVideoHeader* header);
  // Hands a private copy of the frame to the storage callback; 0.
  int32_t Store(VideoFrameStorageCallback& callback) const;

  const EncodedImage& Image() const { return image_; }
  uint32_t TimeStamp() const { return image_.timeStamp; }
  uint32_t Length() const { return image_.length; }
  const uint8_t* Buffer() const { return image_.buffer; }
  VideoFrameType FrameKind() const { return image_.frameType; }
  bool Complete() const { return image_.completeFrame; }
  int64_t RenderTimeMs() const { return renderTimeMs_; }
  void SetRenderTime(int64_t ms) { renderTimeMs_ = ms; }
  uint8_t PayloadType() const { return payloadType_; }
  bool MissingFrame() const { return missingFrame_; }
  const CodecFrameInfo* CodecInfo() const { return codecInfo_.codecType != kVideoCodecUnknown ? &codecInfo_ : nullptr; }
  VideoCodecType Codec() const { return codec_; }
  const FragmentationInfo* Fragmentation() const { return &fragmentation_; }
  void SetEncodedSize(uint32_t width, uint32_t height) {
    image_.encodedWidth = width;
    image_.encodedHeight = height;
  }

 protected:
  EncodedImage image_;
  int64_t renderTimeMs_ = -1;
  uint8_t payloadType_ = 0;
  bool missingFrame_ = false;
  CodecFrameInfo codecInfo_;
  VideoCodecType codec_ = kVideoCodecUnknown;
  FragmentationInfo fragmentation_;
};

enum FrameBufferState { kStateFree = 0, kStateEmpty = 1, kStateIncomplete = 2, kStateComplete = 3, kStateDecoding = 4 };

// Answers of FrameBuffer::InsertPacket (and of the jitter buffer, which adds kFirstPacket and kFlushed).
enum FrameBufferAnswer {
  kFrameBufferFreeError = -4,
  kFlushedInsert = -3,
  kTimeStampError = -2,
  kSizeError = -1,
  kIgnoredWhileDecoding = 0,
  kIncompletePacket = 1,
  kFirstPacket = 2,
  kCompleteFrame = 3,
  kDuplicatePacket = 5,
};

class FrameBuffer : public EncodedFrame {
 public:
  static constexpr uint32_t kMaxFrameBytes = 4000000;
  static constexpr uint32_t kGrowthStep = 30000;

  FrameBuffer() = default;
  void Reset() override;

  FrameBufferAnswer InsertPacket(const VideoPacket& packet, int64_t nowMs, bool hybrid, int rttMs);
  void SetState(FrameBufferState state);
  FrameBufferState State() const { return state_; }
  FrameType Type() const { return session_.Type(); }
  int32_t LowSequenceNumber() const { return session_.LowSequenceNumber(); }
  int32_t HighSequenceNumber() const { return session_.HighSequenceNumber(); }
  int PictureId() const { return session_.PictureId(); }
  int TemporalId() const { return session_.TemporalId(); }
  bool LayerSync() const { return session_.LayerSync(); }
  int BaseLayerIndex() const { return session_.Tl0PicId(); }
  bool IsComplete() const { return session_.IsComplete(); }
  bool HasPacket(uint16_t seqNum) const { return session_.HasPacket(seqNum); }
  int64_t LastArrival() const { return latestPacketTimeMs_; }
  void CountNack() { ++nackCount_; }
  uint16_t NackCount() const { return nackCount_; }
  void MarkPreviousLoss() { session_.SetPreviousFrameLoss(); }
  // Bytes removed to make the frame decodable.
  uint32_t TrimToDecodable();
  int StrikeReceived(int32_t* list, int n) const { return session_.StrikeReceived(list, n); }
  int StrikeReceivedHybrid(int32_t* list, int n, int rttMs) const {
    return session_.StrikeReceivedHybrid(list, n, rttMs);
  }
  int RemovedPacketCount() const { return session_.PacketsNotDecodable(); }
  bool Counted() const { return counted_; }
  void SetCounted(bool counted) { counted_ = counted; }
  // Takes a stored frame for decoding; -3 when the buffer cannot grow.
  int TakeStoredFrame(const EncodedFrameData& data);
  // The payload and packets of another frame buffer, for the copy of a jitter buffer.
  int CopyFromBuffer(const FrameBuffer& other);

 private:
  FrameBufferState state_ = kStateFree;
  bool counted_ = false;
  FrameSession session_;
  uint16_t nackCount_ = 0;
  int64_t latestPacketTimeMs_ = -1;
  bool timestampSet_ = false;
};

// What was decoded last.
class LastDecodedState {
 public:
  void Reset();
  void SetState(const FrameBuffer& frame);
  // Just before the frame (its first packet), so that it counts as continuous.
  void SetStateBefore(const FrameBuffer& frame);
  void SetSequenceNumber(uint16_t seqNum) { sequenceNumber_ = seqNum; }
  // A packet of the last decoded frame raises the sequence number.
  void NoteOldPacket(const VideoPacket& packet);
  bool IsOldFrame(const FrameBuffer& frame) const;
  bool IsOldPacket(const VideoPacket& packet) const;
  bool IsContinuous(const FrameBuffer& frame) const;
  uint16_t SequenceNumber() const { return sequenceNumber_; }
  uint32_t Timestamp() const { return timestamp_; }
  bool InInitialState() const { return initial_; }

 private:
  void UpdateSyncState(const FrameBuffer& frame);
  bool ContinuousPictureId(int pictureId) const;
  bool ContinuousSequenceNumber(int32_t lowSeqNum) const;
  bool ContinuousBaseLayer(int temporalId, int baseLayerIndex) const;

  uint16_t sequenceNumber_ = 0;
  uint32_t timestamp_ = 0;
  int pictureId_ = -1;
  int temporalId_ = -1;
  int tl0PicId_ = -1;
  bool fullSync_ = true;
  bool initial_ = true;
};

}  // namespace dederi
