// A receiver of the video coding module, between the module and its jitter buffer: inserts
// packets with their render-time checks, hands out frames for decoding at the right moment
// (waiting for a complete frame while the frame's render time allows, then settling for an
// incomplete one), produces the NACK list, reports incoming rates and runs the state machine of
// the dual receiver used for dual decoding. The module owns two: the primary (master) and the dual.
#pragma once

#include <cstdint>
#include <memory>

#include "media/system/critical_section_wrapper.h"
#include "media/system/event_wrapper.h"
#include "media/video/video_jitter_buffer.h"
#include "media/video/video_timing.h"

namespace dederi {

enum VideoReceiverState { kReceiving = 0, kPassive = 1, kWaitForPrimaryDecode = 2 };

class VideoReceiver {
 public:
  VideoReceiver(VideoTiming* timing, VideoClock* clock, int32_t moduleId, int32_t receiverId, bool master);
  ~VideoReceiver();

  void Reset();
  int32_t Initialize();
  void SetNackMode(VideoNackMode mode);
  VideoNackMode NackMode() const;
  VideoReceiverState State() const;
  void SetState(VideoReceiverState state);
  void UpdateRtt(uint32_t rttMs);

  // 0; 4 when the jitter buffer was flushed; -9 when a packet could not be inserted; other
  // negative jitter-buffer answers as they are.
  int32_t InsertPacket(const VideoPacket& packet, uint16_t frameWidth, uint16_t frameHeight);
  // A frame in decoding state (give it back with ReleaseFrame), or null.
  FrameBuffer* FrameToDecode(uint16_t maxWaitMs, int64_t& nextRenderTimeMs, bool renderTiming = true,
                             VideoReceiver* dualReceiver = nullptr);
  void ReleaseFrame(FrameBuffer* frame);
  // 0 (size set to the count), 1 (does not fit: size set to what is needed), 2 (ask for a key frame).
  int32_t FetchNackList(uint16_t* list, uint16_t& size);
  void ReceiverRates(uint32_t& bitRateKbps, uint32_t& frameRate);
  // Called on the primary: the dual decoder reached the frame the primary decoded last.
  bool DualCaughtUp(const FrameBuffer* dualFrame, VideoReceiver& dualReceiver) const;
  // Called on the dual receiver with each frame the primary takes.
  void StepState(const FrameBuffer& frame);

  VideoJitterBuffer& JitterBuffer() { return jitterBuffer_; }
  const VideoJitterBuffer& JitterBuffer() const { return jitterBuffer_; }

 private:
  void DualCopyCheck(VideoReceiver* dualReceiver);

  std::unique_ptr<CriticalSectionWrapper> lock_;
  int32_t moduleId_;
  VideoClock* clock_;
  int32_t receiverId_;
  bool master_;
  VideoJitterBuffer jitterBuffer_;
  VideoTiming* timing_;
  std::unique_ptr<EventWrapper> renderWait_;
  VideoReceiverState state_ = kPassive;
};

}  // namespace dederi
