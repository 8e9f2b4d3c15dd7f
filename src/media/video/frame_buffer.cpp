/*
 * Assembles received RTP video packets into encoded frames and judges whether a frame can follow
 * the last one decoded. The frame buffer checks a packet, grows its byte buffer when needed and
 * hands the packet to its session, which keeps packets in sequence order with their bytes packed
 * in the same order. The session points into a buffer it does not own, so growing or copying a
 * frame that has packets needs a rebase, and the frame length must change together with the packet
 * list. A frame being decoded takes no more packets, and the last-decoded state keeps its numbers
 * for comparison with later frames.
 */
#include "media/video/frame_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/video/video_coding_module.h"

namespace dederi {

namespace {
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
}  // namespace

// The arguments are wider than 16 bits so that -1 can mean "none yet"; the other argument then
// wins. Near the wrap the smaller number is the later one: for 3 and 65533 the result is 3. Pairs
// outside those two end ranges compare as plain integers.
int32_t LatestSequenceNumber(int32_t a, int32_t b) {
  if (a == -1) return b;
  if (b == -1) return a;
  const bool wrap = (a < 0x00FF && b > 0xFF00) || (a > 0xFF00 && b < 0x00FF);
  if (wrap) return std::min(a, b);
  return std::max(a, b);
}

// Same scheme as for sequence numbers, in 64 bits so that -1 stays distinct from every 32-bit
// timestamp. For 0x10 and 0xFFFFFFF0 the wrap test holds and 0x10 is returned.
int64_t LatestTimestamp(int64_t a, int64_t b) {
  if (a == -1) return b;
  if (b == -1) return a;
  const bool wrap = (a < 0x0000FFFF && b > 0xFFFF0000LL) || (a > 0xFFFF0000LL && b < 0x0000FFFF);
  if (wrap) return std::min(a, b);
  return std::max(a, b);
}

// Keeps a pointer to the caller's payload without copying it, so the payload must outlive the
// packet until a session has copied the bytes into the frame. A null payload forces the size to 0,
// whatever length was passed.
VideoPacket::VideoPacket(const uint8_t* payload, uint32_t length, const DedEriRTPHeader& header)
    : payloadType(header.header.payloadType),
      timestamp(header.header.timestamp),
      seqNum(header.header.sequenceNumber),
      dataPtr(payload),
      sizeBytes(payload != nullptr ? length : 0),
      markerBit(header.header.markerBit),
      frameType(header.frameType),
      isFirstPacket(header.type.Video.isFirstPacket),
      videoHeader(header.type.Video) {
  switch (header.type.Video.codec) {
    case kRTPVideoVP8:
      codec = kVideoCodecVP8;
      // For VP8, completeness describes the packet's place between a first-packet flag and a
      // marker bit. The session later uses it to find where a run of dependent packets begins and
      // ends.
      if (isFirstPacket && markerBit) {
        completeness = kCompletePacket;
      } else if (isFirstPacket) {
        completeness = kStartPacket;
      } else if (markerBit) {
        completeness = kEndPacket;
      } else {
        completeness = kMiddlePacket;
      }
      break;
    // Neither I420 nor unknown packets depend on their neighbours here, so each counts as complete
    // and a gap between such packets makes the session drop nothing.
    case kRTPVideoI420:
      codec = kVideoCodecI420;
      completeness = kCompletePacket;
      break;
    default:
      codec = kVideoCodecUnknown;
      completeness = kCompletePacket;
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// FrameSession

void FrameSession::Reset() {
  complete_ = false;
  frameType_ = kVideoFrameDelta;
  previousFrameLoss_ = false;
  packets_.clear();
  emptySeqNumLow_ = -1;
  emptySeqNumHigh_ = -1;
  packetsNotDecodable_ = 0;
}

uint32_t FrameSession::SessionLength() const {
  uint32_t length = 0;
  for (const VideoPacket& p : packets_) length += p.sizeBytes;
  return length;
}

// Packet bytes lie back to back in list order, so the sizes of the earlier packets add up to the
// offset. Passing end() gives the whole session length.
uint32_t FrameSession::OffsetOf(PacketIterator it) {
  uint32_t offset = 0;
  for (PacketIterator p = packets_.begin(); p != it; ++p) offset += p->sizeBytes;
  return offset;
}

// Returns the number of bytes added to the buffer, start code included, -1 when the session is
// full and -2 for a duplicate. The caller must already have made room for the payload and the
// start code, since nothing here checks the buffer size.
int FrameSession::InsertPacket(VideoPacket packet, uint8_t* buffer) {
  // The first packet decides the frame type. Other packets change it only when it is still
  // "empty", so padding cannot hide the type of real data that follows.
  if (packet.isFirstPacket) {
    frameType_ = packet.frameType;
  } else if (frameType_ == kFrameEmpty && packet.frameType != kFrameEmpty) {
    frameType_ = packet.frameType;
  }
  if (packet.frameType == kFrameEmpty) {
    // Padding: only widens the range of numbers that carry nothing.
    emptySeqNumHigh_ = LatestSequenceNumber(packet.seqNum, emptySeqNumHigh_);
    if (emptySeqNumLow_ == -1 || !IsNewerSequenceNumber(packet.seqNum, static_cast<uint16_t>(emptySeqNumLow_))) {
      emptySeqNumLow_ = packet.seqNum;
    }
    // Padding is not stored in the list, so it neither counts against the packet limit nor affects
    // completeness.
    return 0;
  }
  if (static_cast<int>(packets_.size()) >= kMaxPackets) return -1;

  // The place after the newest packet that is older than this one.
  auto rit = packets_.rbegin();
  // Scans from the newest packet backwards, which ends at once for packets that arrive in order.
  // If no older packet is found, the base of the reverse iterator is begin() and the packet goes
  // to the front.
  for (; rit != packets_.rend(); ++rit) {
    if (rit->seqNum == packet.seqNum && rit->sizeBytes > 0) return -2;
    if (IsNewerSequenceNumber(packet.seqNum, rit->seqNum)) break;
  }
  const PacketIterator place = rit.base();
  const uint32_t offset = OffsetOf(place);
  const uint32_t total = SessionLength();
  const uint32_t payload = packet.sizeBytes;
  const uint32_t added = payload + (packet.insertStartCode ? sizeof(kStartCode) : 0);
  // Opens a gap for a late packet. With packets 10 (100 bytes) and 12 (50 bytes) stored, a 30-byte
  // packet 11 without start code gets offset 100; the last 50 bytes move to offset 130 and the
  // pointer of packet 12 advances by 30. The ranges can overlap, hence memmove.
  if (added > 0 && total > offset) std::memmove(buffer + offset + added, buffer + offset, total - offset);
  for (PacketIterator p = place; p != packets_.end(); ++p) {
    if (p->dataPtr != nullptr) p->dataPtr += added;
  }
  uint8_t* out = buffer + offset;
  if (packet.insertStartCode) {
    std::memcpy(out, kStartCode, sizeof(kStartCode));
  }
  if (payload > 0) std::memcpy(out + (packet.insertStartCode ? sizeof(kStartCode) : 0), packet.dataPtr, payload);
  // From here on the stored packet refers to the frame's buffer instead of the caller's payload,
  // and its size includes the start code, which keeps the offset sums right.
  packet.dataPtr = added > 0 ? out : nullptr;
  packet.sizeBytes = added;
  packets_.insert(place, packet);
  UpdateComplete();
  return static_cast<int>(added);
}

// Keeps each packet's offset and changes only the base address. Packets without bytes hold a null
// pointer and must stay null.
void FrameSession::Rebase(const uint8_t* oldBuffer, uint8_t* newBuffer) {
  for (VideoPacket& p : packets_) {
    if (p.dataPtr != nullptr) p.dataPtr = newBuffer + (p.dataPtr - oldBuffer);
  }
}

// Complete means a first packet at the front, a marker at the back and no missing number between
// them. The cast lets 0 follow 65535.
void FrameSession::UpdateComplete() {
  complete_ = false;
  if (packets_.empty() || !packets_.front().isFirstPacket || !packets_.back().markerBit) return;
  uint16_t previous = packets_.front().seqNum;
  for (auto it = std::next(packets_.begin()); it != packets_.end(); ++it) {
    if (it->seqNum != static_cast<uint16_t>(previous + 1)) return;
    previous = it->seqNum;
  }
  complete_ = true;
}

int32_t FrameSession::LowSequenceNumber() const {
  return packets_.empty() ? emptySeqNumLow_ : packets_.front().seqNum;
}

// Padding can carry higher numbers than the last data packet, so both are compared. A following
// frame is expected to start after the padding, not after the data.
int32_t FrameSession::HighSequenceNumber() const {
  if (packets_.empty()) return emptySeqNumHigh_;
  return LatestSequenceNumber(packets_.back().seqNum, emptySeqNumHigh_);
}

// The VP8 fields of a frame are read from its lowest stored packet. The accessors below fall back
// to -1 or false when there is no packet or the codec is another one.
const VideoPacket* FrameSession::FirstVp8Packet() const {
  if (packets_.empty() || packets_.front().codec != kVideoCodecVP8) return nullptr;
  return &packets_.front();
}

int FrameSession::PictureId() const {
  const VideoPacket* p = FirstVp8Packet();
  return p != nullptr ? p->videoHeader.codecHeader.pictureId : -1;
}

int FrameSession::TemporalId() const {
  const VideoPacket* p = FirstVp8Packet();
  return p != nullptr ? p->videoHeader.codecHeader.temporalIdx : -1;
}

bool FrameSession::LayerSync() const {
  const VideoPacket* p = FirstVp8Packet();
  return p != nullptr && p->videoHeader.codecHeader.layerSync;
}

int FrameSession::Tl0PicId() const {
  const VideoPacket* p = FirstVp8Packet();
  return p != nullptr ? p->videoHeader.codecHeader.tl0PicIdx : -1;
}

bool FrameSession::NonReference() const {
  const VideoPacket* p = FirstVp8Packet();
  return p != nullptr && p->videoHeader.codecHeader.nonReference;
}

bool FrameSession::HasPacket(uint16_t seqNum) const {
  for (const VideoPacket& p : packets_) {
    if (p.seqNum == seqNum) return true;
  }
  return false;
}

// Returns the last packet of the run, inclusive. The run ends at an end packet, or just before the
// next start packet or non-empty complete packet, or at the end of the list. Gaps in the numbers
// are not considered.
FrameSession::PacketIterator FrameSession::PartitionEnd(PacketIterator start) {
  if (start->completeness == kEndPacket || start->completeness == kCompletePacket) return start;
  PacketIterator previous = start;
  for (PacketIterator it = std::next(start); it != packets_.end(); ++it) {
    if (it->completeness == kStartPacket || (it->completeness == kCompletePacket && it->sizeBytes > 0)) {
      return previous;
    }
    if (it->completeness == kEndPacket) return it;
    previous = it;
  }
  return previous;
}

// Removes start to end inclusive and closes the hole in the buffer. The offset of the remainder
// must be computed before the erase, while the removed packets still count in the sums. The caller
// has to subtract the returned bytes from the frame length.
uint32_t FrameSession::DeletePackets(PacketIterator start, PacketIterator end, uint8_t* buffer) {
  const PacketIterator stop = std::next(end);
  uint32_t removed = 0;
  int count = 0;
  for (PacketIterator it = start; it != stop; ++it) {
    removed += it->sizeBytes;
    ++count;
  }
  if (removed > 0) {
    const uint32_t from = OffsetOf(stop);
    const uint32_t total = SessionLength();
    std::memmove(buffer + from - removed, buffer + from, total - from);
    for (PacketIterator it = stop; it != packets_.end(); ++it) {
      if (it->dataPtr != nullptr) it->dataPtr -= removed;
    }
  }
  packets_.erase(start, stop);
  packetsNotDecodable_ += count;
  return removed;
}

// Drops packets that cannot be decoded because an earlier packet of their partition is missing.
// For 5 (start), 6 (middle), 8 (middle), 9 (end), 10 (start), packet 8 does not follow 6, so 8 and
// 9 go, while 10 stays because it begins a new partition. Packets ahead of a gap are kept.
uint32_t FrameSession::MakeDecodable(uint8_t* buffer) {
  uint32_t removed = 0;
  if (packets_.empty()) return 0;
  PacketIterator it = packets_.begin();
  if (it->completeness == kMiddlePacket || it->completeness == kEndPacket) {
    // The frame starts inside a partition whose beginning is lost.
    removed += DeletePackets(it, PartitionEnd(it), buffer);
    it = packets_.begin();
  }
  if (it == packets_.end()) return removed;
  PacketIterator previous = it;
  for (++it; it != packets_.end();) {
    const bool startsPartition = it->completeness == kStartPacket || it->completeness == kCompletePacket;
    if (!startsPartition && it->seqNum != static_cast<uint16_t>(previous->seqNum + 1)) {
      // The successor is fetched before the deletion and used after it, so the packet container
      // must keep iterators to other elements valid on erase, as std::list does. "previous" stays
      // on the last packet kept.
      const PacketIterator next = std::next(PartitionEnd(it));
      removed += DeletePackets(it, std::prev(next), buffer);
      it = next;
      continue;
    }
    previous = it;
    ++it;
  }
  UpdateComplete();
  return removed;
}

// Marks received numbers in a list of consecutive sequence numbers with -1, leaving the missing
// ones. Packets 5 and 7 turn {5, 6, 7, 8} into {-1, 6, -1, 8}. If the lowest packet is not in the
// list, nothing is marked.
int FrameSession::StrikeReceived(int32_t* list, int n) const {
  if (list == nullptr || n <= 0) return -1;
  if (packets_.empty()) return 0;
  int index = 0;
  while (index < n && list[index] != packets_.front().seqNum) ++index;
  if (index == n) return 0;
  list[index] = -1;
  uint16_t previous = packets_.front().seqNum;
  for (auto it = std::next(packets_.begin()); it != packets_.end(); ++it) {
    index += static_cast<uint16_t>(it->seqNum - previous);  // skips the missing numbers
    if (index >= n) break;
    list[index] = -1;
    previous = it->seqNum;
  }
  return 0;
}

// Works like the plain variant, but also strikes gaps in higher temporal layers with -1 and
// padding numbers with -2. With packets 5 and 6 and padding 7 to 8, {5, 6, 7, 8, 9} becomes {-1,
// -1, -2, -2, 9}. A session holding only padding starts from its lowest padding number.
int FrameSession::StrikeReceivedHybrid(int32_t* list, int n, int /*rttMs*/) const {
  if (list == nullptr || n <= 0) return -1;
  const int32_t first = packets_.empty() ? emptySeqNumLow_ : packets_.front().seqNum;
  if (first == -1) return 0;
  int index = 0;
  while (index < n && list[index] != first) ++index;
  if (index == n) return 0;
  list[index] = -1;
  if (!packets_.empty()) {
    // The last number data may have: the marker packet if it arrived, else the one before the
    // padding, else one past the newest packet.
    int32_t last;
    if (packets_.back().markerBit) {
      last = packets_.back().seqNum;
    } else if (emptySeqNumLow_ != -1) {
      last = static_cast<uint16_t>(emptySeqNumLow_ - 1);
    } else {
      last = static_cast<uint16_t>(packets_.back().seqNum + 1);
    }
    // Missing packets of higher temporal layers are not worth a retransmission.
    const bool baseLayer = TemporalId() <= 0;
    uint16_t previous = packets_.front().seqNum;
    for (auto it = std::next(packets_.begin()); it != packets_.end(); ++it) {
      if (LatestSequenceNumber(it->seqNum, last) != last) break;  // beyond the last expected number
      const int gap = static_cast<uint16_t>(it->seqNum - previous);
      for (int k = 1; k < gap && index + k < n; ++k) {
        if (!baseLayer) list[index + k] = -1;
      }
      index += gap;
      if (index >= n) break;
      list[index] = -1;
      previous = it->seqNum;
    }
  }
  if (emptySeqNumLow_ != -1) {
    for (int i = 0; i < n; ++i) {
      // Entries already struck are negative and must be skipped, because the cast below would turn
      // -1 into 65535.
      if (list[i] < 0) continue;
      const uint16_t seq = static_cast<uint16_t>(list[i]);
      const bool atOrAfterLow = !IsNewerSequenceNumber(static_cast<uint16_t>(emptySeqNumLow_), seq);
      const bool atOrBeforeHigh = !IsNewerSequenceNumber(seq, static_cast<uint16_t>(emptySeqNumHigh_));
      if (atOrAfterLow && atOrBeforeHigh) list[i] = -2;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// EncodedFrame

EncodedFrame::EncodedFrame() {
  image_.frameType = kDeltaFrame;
}

EncodedFrame::~EncodedFrame() {
  delete[] image_.buffer;
}

// The buffer and its capacity are kept, so the next frame can reuse the memory; only the length
// returns to 0.
void EncodedFrame::Reset() {
  renderTimeMs_ = -1;
  image_.timeStamp = 0;
  payloadType_ = 0;
  image_.frameType = kDeltaFrame;
  image_.encodedWidth = 0;
  image_.encodedHeight = 0;
  image_.completeFrame = false;
  missingFrame_ = false;
  image_.length = 0;
  codecInfo_ = CodecFrameInfo{};
  codec_ = kVideoCodecUnknown;
}

// Only grows, and copies just the bytes in use. On failure the old buffer stays intact. After
// growth the address differs, so pointers into the old buffer need rebasing.
int EncodedFrame::EnsureBuffer(uint32_t minimumSize) {
  if (minimumSize <= image_.size) return 0;
  auto* grown = new (std::nothrow) uint8_t[minimumSize];
  if (grown == nullptr) return -1;
  if (image_.buffer != nullptr && image_.length > 0) std::memcpy(grown, image_.buffer, image_.length);
  delete[] image_.buffer;
  image_.buffer = grown;
  image_.size = minimumSize;
  return 0;
}

int EncodedFrame::CopyFrom(const EncodedFrame& other) {
  if (EnsureBuffer(other.image_.length) < 0) return -1;
  // The struct assignment would overwrite this frame's own buffer pointer and capacity with those
  // of the other frame, leading to a double delete, so both are saved first and put back.
  uint8_t* buffer = image_.buffer;
  const uint32_t size = image_.size;
  image_ = other.image_;
  image_.buffer = buffer;
  image_.size = size;
  if (other.image_.length > 0) std::memcpy(image_.buffer, other.image_.buffer, other.image_.length);
  renderTimeMs_ = other.renderTimeMs_;
  payloadType_ = other.payloadType_;
  missingFrame_ = other.missingFrame_;
  codecInfo_ = other.codecInfo_;
  codec_ = other.codec_;
  fragmentation_ = other.fragmentation_;
  return 0;
}

void EncodedFrame::TakeCodecInfo(const RTPVideoHeader* header) {
  if (header == nullptr) return;
  if (header->codec != kRTPVideoVP8) {
    codecInfo_ = CodecFrameInfo{};
    return;
  }
  // Values from several packets are merged: a field the header leaves at -1 keeps what an earlier
  // packet supplied. The defaults are set only when the codec changes to VP8.
  CodecFrameInfoVP8& vp8 = codecInfo_.vp8;
  if (codecInfo_.codecType != kVideoCodecVP8) {
    codecInfo_.codecType = kVideoCodecVP8;
    vp8.pictureId = -1;
    vp8.temporalIdx = 0;
    vp8.layerSync = false;
    vp8.keyIdx = -1;
  }
  const RTPVideoHeaderVP8& h = header->codecHeader;
  vp8.nonReference = h.nonReference;
  if (h.pictureId != -1) vp8.pictureId = h.pictureId;
  // The sync flag is taken only together with a temporal index, so a packet without one cannot
  // clear it.
  if (h.temporalIdx != -1) {
    vp8.temporalIdx = static_cast<uint8_t>(h.temporalIdx);
    vp8.layerSync = h.layerSync;
  }
  if (h.keyIdx != -1) vp8.keyIdx = static_cast<int8_t>(h.keyIdx);
}

int32_t EncodedFrame::Store(VideoFrameStorageCallback& callback) const {
  EncodedFrameData data;
  data.payloadType = payloadType_;
  data.timeStamp = image_.timeStamp;
  data.renderTimeMs = renderTimeMs_;
  data.encodedWidth = image_.encodedWidth;
  data.encodedHeight = image_.encodedHeight;
  data.completeFrame = image_.completeFrame;
  data.missingFrame = missingFrame_;
  if (image_.length > 0 && data.EnsureBuffer(image_.length) == 0) {
    std::memcpy(data.payloadData, image_.buffer, image_.length);
    data.payloadSize = image_.length;
  }
  data.fragmentationHeader = fragmentation_;
  data.frameType = ToFrameType(image_.frameType);
  data.codec = codec_;
  callback.StoreFrame(data);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// FrameBuffer

void FrameBuffer::Reset() {
  EncodedFrame::Reset();
  session_.Reset();
  nackCount_ = 0;
  counted_ = false;
  latestPacketTimeMs_ = -1;
  timestampSet_ = false;
  state_ = kStateEmpty;
}

// Checks come first, so a refused state, timestamp or size leaves the frame unchanged. A complete
// session is reported through the answer only; this method does not move the state to complete.
FrameBufferAnswer FrameBuffer::InsertPacket(const VideoPacket& packet, int64_t nowMs, bool /*hybrid*/, int /*rttMs*/) {
  if (state_ == kStateDecoding) return kIgnoredWhileDecoding;
  if (state_ == kStateFree) return kFrameBufferFreeError;
  if (timestampSet_ && image_.timeStamp != packet.timestamp) return kTimeStampError;
  const uint32_t startCode = packet.insertStartCode ? sizeof(kStartCode) : 0;
  if (static_cast<uint64_t>(image_.size) + packet.sizeBytes + startCode > kMaxFrameBytes) return kSizeError;
  if (packet.dataPtr != nullptr) {
    payloadType_ = packet.payloadType;
  } else if (packet.sizeBytes > 0) {
    return kSizeError;
  }
  // The first accepted packet, padding included, fixes the timestamp and codec. Later packets must
  // match that timestamp.
  if (state_ == kStateEmpty && !timestampSet_) {
    image_.timeStamp = packet.timestamp;
    codec_ = packet.codec;
    timestampSet_ = true;
  }
  // Padding alone leaves the buffer empty; only a packet of another type starts the frame.
  if (state_ == kStateEmpty && packet.frameType != kFrameEmpty) SetState(kStateIncomplete);

  const uint32_t needed = image_.length + packet.sizeBytes + startCode;
  if (needed >= image_.size) {
    // Rounds the needed length up to a multiple of the step and adds that to the present capacity,
    // so the new buffer always exceeds what is needed.
    const uint32_t grownBy = (needed + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
    const uint64_t newSize = static_cast<uint64_t>(image_.size) + grownBy;
    if (newSize > kMaxFrameBytes) return kSizeError;
    const uint8_t* old = image_.buffer;
    if (EnsureBuffer(static_cast<uint32_t>(newSize)) < 0) return kSizeError;
    // Growth moved the bytes, so the session's pointers must be shifted before it inserts and
    // moves data in the new buffer.
    session_.Rebase(old, image_.buffer);
  }
  TakeCodecInfo(&packet.videoHeader);

  const int added = session_.InsertPacket(packet, image_.buffer);
  if (added == -1) return kSizeError;
  if (added == -2) return kDuplicatePacket;
  image_.length += static_cast<uint32_t>(added);
  latestPacketTimeMs_ = nowMs;
  if (session_.IsComplete()) return kCompleteFrame;
  if (state_ == kStateComplete) state_ = kStateIncomplete;
  return kIncompletePacket;
}

void FrameBuffer::SetState(FrameBufferState state) {
  if (state_ == state) return;
  // Reset leaves the state empty, and the assignment at the end then makes it free. Setting the
  // state before the reset would lose it.
  if (state == kStateFree) {
    Reset();
  } else if (state == kStateDecoding) {
    // Copies the session's verdict into the image for the decoder. Trimming has to happen before
    // this, because it can change completeness.
    image_.frameType = ToVideoFrameType(session_.Type());
    image_.completeFrame = session_.IsComplete();
    missingFrame_ = session_.PreviousFrameLoss();
  }
  state_ = state;
}

// Takes the dropped bytes off the image length, which must equal the sum of the session's packet
// sizes.
uint32_t FrameBuffer::TrimToDecodable() {
  const uint32_t removed = session_.MakeDecodable(image_.buffer);
  image_.length -= removed;
  return removed;
}

// Fills the image directly and leaves the session alone, so the stored bytes have no packets
// behind them. Returns -3 if memory runs out, by which time the descriptive fields are already
// overwritten.
int FrameBuffer::TakeStoredFrame(const EncodedFrameData& data) {
  image_.frameType = ToVideoFrameType(data.frameType);
  image_.timeStamp = data.timeStamp;
  payloadType_ = data.payloadType;
  image_.encodedWidth = data.encodedWidth;
  image_.encodedHeight = data.encodedHeight;
  missingFrame_ = data.missingFrame;
  image_.completeFrame = data.completeFrame;
  renderTimeMs_ = data.renderTimeMs;
  codec_ = data.codec;
  if (EnsureBuffer(data.payloadSize) < 0) return -3;
  if (data.payloadSize > 0) std::memcpy(image_.buffer, data.payloadData, data.payloadSize);
  image_.length = data.payloadSize;
  fragmentation_ = data.fragmentationHeader;
  return 0;
}

int FrameBuffer::CopyFromBuffer(const FrameBuffer& other) {
  if (CopyFrom(other) < 0) return -1;
  state_ = other.state_;
  counted_ = other.counted_;
  session_ = other.session_;
  // The copied session still points into the other frame's buffer until this call moves its
  // pointers to the copy.
  session_.Rebase(other.image_.buffer, image_.buffer);
  nackCount_ = other.nackCount_;
  latestPacketTimeMs_ = other.latestPacketTimeMs_;
  timestampSet_ = other.timestampSet_;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// LastDecodedState

void LastDecodedState::Reset() {
  sequenceNumber_ = 0;
  timestamp_ = 0;
  pictureId_ = -1;
  temporalId_ = -1;
  tl0PicId_ = -1;
  fullSync_ = true;
  initial_ = true;
}

// The sync state must be updated first, since it compares the frame with the numbers of the
// previous one, which the following lines overwrite.
void LastDecodedState::SetState(const FrameBuffer& frame) {
  UpdateSyncState(frame);
  sequenceNumber_ = static_cast<uint16_t>(frame.HighSequenceNumber());
  timestamp_ = frame.TimeStamp();
  pictureId_ = frame.PictureId();
  temporalId_ = frame.TemporalId();
  tl0PicId_ = frame.BaseLayerIndex();
  initial_ = false;
}

void LastDecodedState::SetStateBefore(const FrameBuffer& frame) {
  // Just before the frame's first packet, so that a frame of several packets is continuous.
  sequenceNumber_ = static_cast<uint16_t>(frame.LowSequenceNumber() - 1);
  timestamp_ = frame.TimeStamp() - 1;
  temporalId_ = frame.TemporalId();
  // Steps back with wrap: id 0 gives 0x7FFF, whose successor modulo 0x8000 is 0 again. Base-layer
  // index 0 likewise gives 255.
  if (frame.PictureId() != -1) pictureId_ = frame.PictureId() == 0 ? 0x7FFF : frame.PictureId() - 1;
  if (frame.BaseLayerIndex() != -1) tl0PicId_ = frame.BaseLayerIndex() == 0 ? 255 : frame.BaseLayerIndex() - 1;
  initial_ = false;
}

// A late packet of the frame just decoded still moves the number on. If that frame ended at 20 and
// padding 21 arrives, a next frame starting at 22 counts as continuous.
void LastDecodedState::NoteOldPacket(const VideoPacket& packet) {
  if (packet.timestamp == timestamp_) {
    sequenceNumber_ = static_cast<uint16_t>(LatestSequenceNumber(packet.seqNum, sequenceNumber_));
  }
}

// Until a frame has been recorded, nothing counts as old.
bool LastDecodedState::IsOldFrame(const FrameBuffer& frame) const {
  return !initial_ && !IsNewerTimestamp(frame.TimeStamp(), timestamp_);
}

bool LastDecodedState::IsOldPacket(const VideoPacket& packet) const {
  return !initial_ && !IsNewerTimestamp(packet.timestamp, timestamp_);
}

// After 127 the next id is 128, or 0 if the ids are 7 bits wide: a received 0 is smaller than 127,
// so 128 % 128 gives the expected 0.
bool LastDecodedState::ContinuousPictureId(int pictureId) const {
  int next = pictureId_ + 1;
  if (pictureId < pictureId_) {
    // Wrapped: 7-bit ids wrap at 128, 15-bit ones at 32768.
    next = pictureId_ >= 0x80 ? next % 0x8000 : next % 0x80;
  }
  return pictureId == next;
}

bool LastDecodedState::ContinuousSequenceNumber(int32_t lowSeqNum) const {
  return lowSeqNum != -1 && static_cast<uint16_t>(lowSeqNum) == static_cast<uint16_t>(sequenceNumber_ + 1);
}

bool LastDecodedState::ContinuousBaseLayer(int temporalId, int baseLayerIndex) const {
  // Only a frame that names its base-layer index can be known to continue the base layer.
  if (temporalId != 0 || baseLayerIndex == -1) return false;
  if (tl0PicId_ == -1) return true;  // nothing layered decoded yet: any base-layer frame continues
  return baseLayerIndex == (tl0PicId_ + 1) % 256;
}

// The tests run from strongest to weakest. The next base-layer frame continues even after upper
// layers were lost; without full sync any other frame needs a layer sync. Picture ids then decide
// when both sides have one, and sequence numbers otherwise.
bool LastDecodedState::IsContinuous(const FrameBuffer& frame) const {
  if (initial_) return true;
  if (ContinuousBaseLayer(frame.TemporalId(), frame.BaseLayerIndex())) return true;
  if (!fullSync_ && !frame.LayerSync()) return false;
  if (pictureId_ != -1 && frame.PictureId() != -1) return ContinuousPictureId(frame.PictureId());
  return ContinuousSequenceNumber(frame.LowSequenceNumber());
}

// Full sync is lost when an upper or base-layer frame does not directly follow its predecessor. It
// returns only with a key frame, a layer sync or a frame without layer numbers, not with a merely
// continuous one.
void LastDecodedState::UpdateSyncState(const FrameBuffer& frame) {
  if (initial_) return;
  if (frame.TemporalId() == -1 || frame.BaseLayerIndex() == -1 || frame.Type() == kVideoFrameKey || frame.LayerSync()) {
    fullSync_ = true;
  } else if (fullSync_) {
    if (pictureId_ != -1 && frame.PictureId() != -1) {
      fullSync_ = ContinuousPictureId(frame.PictureId());
    } else {
      fullSync_ = ContinuousSequenceNumber(frame.LowSequenceNumber());
    }
  }
}

}  // namespace dederi
