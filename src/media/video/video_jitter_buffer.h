// The receiver's jitter buffer: collects the RTP packets of incoming frames into pooled frame
// buffers (at most 100), keeps frames in timestamp order, decides which frame may be decoded next
// (complete and continuous with what was decoded, or the best incomplete one once waiting would
// make it late), builds the list of missing sequence numbers to request again (at most 450),
// recovers from heavy loss by skipping to a key frame, measures incoming rates and feeds the
// jitter estimator. One lock guards everything; waits on the frame and packet events happen
// without it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "media/system/critical_section_wrapper.h"
#include "media/system/event_wrapper.h"
#include "media/video/frame_buffer.h"
#include "media/video/jitter_estimator.h"
#include "media/video/video_clock.h"

namespace dederi {

enum VideoNackMode { kNackWait = 0, kNackHybrid = 1, kNoNack = 2 };

// Answers of FrameForPacket.
enum JitterBufferAnswer {
  kJbOk = 0,
  kJbFlushed = 4,
  kJbNotRunning = -7,
  kJbNoFrameBuffer = -9,
  kJbOldPacket = -10,
};

class VideoJitterBuffer {
 public:
  static constexpr int kMaxFrames = 100;
  static constexpr int kStartFrames = 6;
  static constexpr int kMaxNackListSize = 450;
  // NACK size that asks for a key frame instead of a list.
  static constexpr uint16_t kNackKeyFrameRequest = 0xFFFF;

  VideoJitterBuffer(VideoClock* clock, int32_t moduleId, int32_t receiverId, bool master);
  ~VideoJitterBuffer();
  VideoJitterBuffer(const VideoJitterBuffer&) = delete;
  VideoJitterBuffer& operator=(const VideoJitterBuffer&) = delete;

  void Start();
  void Stop();
  bool Running() const;
  void Flush();

  void SetNackMode(VideoNackMode mode, int lowRttThresholdMs, int highRttThresholdMs);
  VideoNackMode NackMode() const;
  void UpdateRtt(uint32_t rttMs);
  uint32_t LastDecodedTimestamp() const;
  // Key = key + golden, delta = delta + alt-ref frames received complete.
  void FrameCounts(uint32_t* keyFrames, uint32_t* deltaFrames) const;
  uint32_t DiscardedPackets() const;
  void IncomingRates(uint32_t* frameRate, uint32_t* bitRateBps);

  // The frame buffer for the packet's timestamp (a new empty one when there is none).
  JitterBufferAnswer FrameForPacket(const VideoPacket& packet, FrameBuffer** frame);
  // The frame buffer's answer (2 for a frame's first packet), or -3 when the buffer flushed itself.
  int InsertPacket(FrameBuffer* frame, const VideoPacket& packet);
  // The oldest frame's timestamp (waiting up to maxWaitMs for a packet when empty), or -1.
  int64_t NextTimestamp(uint32_t maxWaitMs, FrameType* frameType, int64_t* renderTimeMs);
  // The oldest complete frame continuous with what was decoded, waiting up to maxWaitMs.
  FrameBuffer* TakeCompleteFrame(uint32_t maxWaitMs);
  // The oldest frame even if incomplete, trimmed to what can be decoded.
  FrameBuffer* TakeNextFrame();
  bool NextFrameContinues();
  uint32_t JitterDelayMs();
  int64_t LatestPacketOf(const FrameBuffer* frame, bool* retransmitted) const;
  // The missing sequence numbers (size may be 0), or null with size 0 (nothing to ask for) or
  // kNackKeyFrameRequest (ask for a key frame). The list stays valid until the next call.
  uint16_t* BuildNackList(uint16_t* nackSize, bool* listExtended);
  void ReleaseFrame(FrameBuffer* frame);
  // Makes this buffer a copy of `source`, for dual decoding.
  void CopyFrom(VideoJitterBuffer& source);

  int FrameBufferCount() const;
  int ListedFrames() const;

 private:
  struct WaitingFrame {
    uint32_t timestamp = 0;
    uint32_t frameSize = 0;
    int64_t latestPacketTimeMs = -1;
  };

  FrameBuffer* GetEmptyFrame();
  void FlushLocked();
  void CleanUpOldFrames();
  int UpdateFrameState(FrameBuffer* frame);
  FrameBuffer* FindOldestCompleteContinuousFrame();
  bool RecycleFramesUntilKeyFrame();
  void ReleaseLocked(FrameBuffer* frame);
  void UpdateJitterEstimate(uint32_t timestamp, uint32_t size, int64_t latestPacketTimeMs, bool incomplete);
  void TakeFromList(FrameBuffer* frame);
  FrameBuffer* DecodingWithNack();
  void PrepareForDecoding(FrameBuffer* frame, bool trim);
  bool NackInUse() const;
  int32_t HighestSequenceNumberAmongFrames() const;
  bool InNackList(uint16_t seqNum) const;

  int32_t moduleId_;
  int32_t receiverId_;
  VideoClock* clock_;
  bool running_ = false;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  bool master_;
  std::unique_ptr<EventWrapper> frameEvent_;
  std::unique_ptr<EventWrapper> packetEvent_;
  std::vector<std::unique_ptr<FrameBuffer>> frameBuffers_;
  std::list<FrameBuffer*> frameList_;
  LastDecodedState lastDecoded_;
  bool firstPacket_ = true;
  uint32_t droppedPackets_ = 0;
  uint32_t receiveStatistics_[4] = {};  // key, delta, golden, alt-ref
  uint32_t incomingFrameRate_ = 0;
  uint32_t incomingFrameCount_ = 0;
  int64_t timeLastIncomingFrameCount_ = 0;
  uint32_t incomingBitCount_ = 0;
  uint32_t incomingBitRate_ = 0;
  uint32_t dropCount_ = 0;
  uint32_t numConsecutiveOldFrames_ = 0;
  uint32_t numConsecutiveOldPackets_ = 0;
  uint32_t discardedPackets_ = 0;
  JitterEstimator jitterEstimate_;
  FrameDelayMeter delayMeter_;
  WaitingFrame waitingForCompletion_;
  uint32_t rttMs_ = 0;
  VideoNackMode nackMode_ = kNoNack;
  int lowRttNackThresholdMs_ = -1;
  int highRttNackThresholdMs_ = -1;
  int32_t nackSeqNumInternal_[kMaxNackListSize];
  uint16_t nackSeqNum_[kMaxNackListSize];
  uint32_t nackSeqNumLength_ = 0;
  bool waitingForKeyFrame_ = false;
};

}  // namespace dederi
