/*
 * Puts incoming packets into the jitter buffer and picks the moment a frame leaves it for the
 * decoder. A packet with an implausible render time flushes the buffer and resets the timing. On
 * the way out, the jitter estimate first moves the playout delay, then the frame's render time
 * decides how long a complete frame is awaited before an incomplete one is taken. The taken
 * frame's arrival time feeds back into the timing, and its condition steps the dual receiver's
 * state.
 */
#include "media/video/video_receiver.h"

#include <algorithm>
#include <cstring>

#include "media/system/trace.h"

namespace dederi {

namespace {
constexpr int64_t kMaxVideoDelayMs = 2000;
constexpr int kLowRttNackMs = 20;
constexpr int kHighRttNackMs = -1;
}  // namespace

VideoReceiver::VideoReceiver(VideoTiming* timing, VideoClock* clock, int32_t moduleId, int32_t receiverId, bool master)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()),
      moduleId_(moduleId),
      clock_(clock),
      receiverId_(receiverId),
      master_(master),
      jitterBuffer_(clock, moduleId, receiverId, master),
      timing_(timing),
      renderWait_(EventWrapper::Create()) {}

VideoReceiver::~VideoReceiver() {
  renderWait_->Set();
}

void VideoReceiver::Reset() {
  CriticalSectionScoped cs(lock_.get());
  if (jitterBuffer_.Running()) {
    jitterBuffer_.Flush();
  } else {
    jitterBuffer_.Start();
  }
  renderWait_->Reset();
  state_ = master_ ? kReceiving : kPassive;
}

int32_t VideoReceiver::Initialize() {
  Reset();
  // The dual starts without NACK, so StepState leaves its state alone until another mode is set.
  if (!master_) SetNackMode(kNoNack);
  return 0;
}

void VideoReceiver::SetNackMode(VideoNackMode mode) {
  CriticalSectionScoped cs(lock_.get());
  jitterBuffer_.SetNackMode(mode, kLowRttNackMs, kHighRttNackMs);
  if (!master_) state_ = kPassive;
}

VideoNackMode VideoReceiver::NackMode() const {
  CriticalSectionScoped cs(lock_.get());
  return jitterBuffer_.NackMode();
}

VideoReceiverState VideoReceiver::State() const {
  CriticalSectionScoped cs(lock_.get());
  return state_;
}

void VideoReceiver::SetState(VideoReceiverState state) {
  CriticalSectionScoped cs(lock_.get());
  state_ = state;
}

void VideoReceiver::UpdateRtt(uint32_t rttMs) {
  jitterBuffer_.UpdateRtt(rttMs);
}

int32_t VideoReceiver::InsertPacket(const VideoPacket& packet, uint16_t frameWidth, uint16_t frameHeight) {
  FrameBuffer* frame = nullptr;
  const JitterBufferAnswer answer = jitterBuffer_.FrameForPacket(packet, &frame);
  if (answer == kJbOldPacket) return 0;
  if (answer != kJbOk) return answer;

  CriticalSectionScoped cs(lock_.get());
  const int32_t traceId = (moduleId_ << 16) + receiverId_;
  const int64_t now = clock_->NowMs();
  if (frameWidth != 0 && frameHeight != 0) frame->SetEncodedSize(frameWidth, frameHeight);
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "Packet seqNo %u of frame %u at %u", packet.seqNum,
               packet.timestamp, static_cast<uint32_t>(now));
  }
  const int64_t render = timing_->RenderTime(packet.timestamp, now);
  // RenderTime gives a negative value for a timestamp too far ahead, and the second test catches
  // one too far behind. With now at 10000, a render time of 8000 still passes and 7999 ends in the
  // flush below.
  if (render >= 0 && render >= now - kMaxVideoDelayMs) {
    if (timing_->TargetDelay() > kMaxVideoDelayMs) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, traceId,
                 "More than %u ms target delay. Flushing jitter buffer and resetting timing.",
                 static_cast<uint32_t>(kMaxVideoDelayMs));
      jitterBuffer_.Flush();
      timing_->Reset(now);
      return kVcmFlushIndicator;
    }
    // Only a packet that finds the frame empty sets the render time here; later ones leave it, so
    // the due time does not shift while the frame fills.
    if (frame->State() == kStateEmpty) {
      if (master_) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "First packet of frame %u at %u", packet.timestamp,
                   static_cast<uint32_t>(now));
      }
      const int64_t frameRender = timing_->RenderTime(packet.timestamp, now);
      frame->SetRenderTime(frameRender >= 0 ? frameRender : now);
    }
    const int inserted = jitterBuffer_.InsertPacket(frame, packet);
    if (inserted == kFlushedInsert) return kVcmFlushIndicator;
    if (inserted < 0) {
      Trace::Add(kTraceError, kTraceVideoCoding, traceId, "Error inserting packet seqNo=%u, timeStamp=%u",
                 packet.seqNum, packet.timestamp);
      return kVcmJitterBufferError;
    }
    return kVcmOk;
  }
  if (render >= 0) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, traceId,
               "This frame should have been rendered more than %u ms ago.Flushing jitter buffer and resetting timing.",
               static_cast<uint32_t>(kMaxVideoDelayMs));
  }
  jitterBuffer_.Flush();
  timing_->Reset(now);
  return kVcmFlushIndicator;
}

// Copies only into a passive dual in kNackWait mode, and only when the primary's next frame does
// not follow on. It runs before TakeNextFrame, while the primary's buffer still holds the frames
// the dual is to wait for.
void VideoReceiver::DualCopyCheck(VideoReceiver* dualReceiver) {
  if (dualReceiver != nullptr && dualReceiver->State() == kPassive && dualReceiver->NackMode() == kNackWait &&
      !jitterBuffer_.NextFrameContinues()) {
    // A gap ahead: let the dual decoder wait for the retransmissions from here on.
    dualReceiver->jitterBuffer_.CopyFrom(jitterBuffer_);
  }
}

FrameBuffer* VideoReceiver::FrameToDecode(uint16_t maxWaitMs, int64_t& nextRenderTimeMs, bool renderTiming,
                                          VideoReceiver* dualReceiver) {
  nextRenderTimeMs = -1;
  const int64_t start = clock_->NowMs();
  FrameType frameType = kVideoFrameDelta;
  const int64_t timestamp = jitterBuffer_.NextTimestamp(maxWaitMs, &frameType, &nextRenderTimeMs);
  if (timestamp < 0) return nullptr;

  // The new jitter delay goes in first because AdjustCurrentDelay moves towards a target that
  // includes it.
  timing_->SetJitterDelay(jitterBuffer_.JitterDelayMs());
  timing_->AdjustCurrentDelay(static_cast<uint32_t>(timestamp));
  // Waiting for a timestamp has used part of the caller's time: with 50 ms allowed and 20 ms
  // spent, 30 remain. The floor at 0 keeps an overrun from wrapping around in the unsigned type.
  const uint16_t remaining =
      static_cast<uint16_t>(std::max<int64_t>(0, static_cast<int64_t>(maxWaitMs) - (clock_->NowMs() - start)));

  FrameBuffer* frame = nullptr;
  if (renderTiming) {
    const uint32_t wait = timing_->WaitBudget(nextRenderTimeMs, clock_->NowMs());
    frame = jitterBuffer_.TakeCompleteFrame(0);
    // This call has no time left but the frame is not due yet: the caller gets null and can ask
    // again, rather than an incomplete frame too early.
    if (frame == nullptr && remaining == 0 && wait > 0) return nullptr;
    // After the return above, zero here means the render budget is spent, so an incomplete frame
    // is taken rather than a late one.
    if (frame == nullptr && std::min<uint32_t>(wait, remaining) == 0) {
      DualCopyCheck(dualReceiver);
      frame = jitterBuffer_.TakeNextFrame();
    }
    if (frame == nullptr) frame = jitterBuffer_.TakeCompleteFrame(remaining);
    if (frame == nullptr) {
      // The budget is read afresh because the wait above took time; if some is left, the missing
      // packets may still arrive before the deadline.
      if (timing_->WaitBudget(nextRenderTimeMs, clock_->NowMs()) > 0) return nullptr;
      DualCopyCheck(dualReceiver);
      frame = jitterBuffer_.TakeNextFrame();
    }
  } else {
    const uint32_t wait = timing_->WaitBudget(nextRenderTimeMs, clock_->NowMs());
    if (remaining < wait) return nullptr;
    renderWait_->Wait(wait);  // nothing sets it: a timed sleep until the frame is due
    frame = jitterBuffer_.TakeCompleteFrame(0);
    if (frame == nullptr) {
      DualCopyCheck(dualReceiver);
      frame = jitterBuffer_.TakeNextFrame();
    }
  }
  if (frame == nullptr) return nullptr;

  bool retransmitted = false;
  const int64_t lastPacketMs = jitterBuffer_.LatestPacketOf(frame, &retransmitted);
  // A retransmitted packet arrives late by the time the repeat took, which would distort the
  // mapping from timestamps to local time.
  if (lastPacketMs >= 0 && !retransmitted) timing_->NoteArrival(frame->TimeStamp(), lastPacketMs);
  if (dualReceiver != nullptr) dualReceiver->StepState(*frame);
  return frame;
}

void VideoReceiver::ReleaseFrame(FrameBuffer* frame) {
  jitterBuffer_.ReleaseFrame(frame);
}

// On entry, size is the capacity of the list. With room for 10 and 25 missing numbers, nothing is
// copied, size becomes 25 and the result is 1, so the caller can retry with a larger list.
int32_t VideoReceiver::FetchNackList(uint16_t* list, uint16_t& size) {
  uint16_t needed = 0;
  bool extended = false;
  const uint16_t* nackList = jitterBuffer_.BuildNackList(&needed, &extended);
  if (nackList == nullptr && needed == VideoJitterBuffer::kNackKeyFrameRequest) {
    size = 0;
    return 2;
  }
  if (nackList == nullptr) needed = 0;
  if (size < needed) {
    size = needed;
    return 1;
  }
  if (needed > 0) std::memcpy(list, nackList, needed * sizeof(uint16_t));
  size = needed;
  return 0;
}

void VideoReceiver::ReceiverRates(uint32_t& bitRateKbps, uint32_t& frameRate) {
  uint32_t bitRateBps = 0;
  jitterBuffer_.IncomingRates(&frameRate, &bitRateBps);
  bitRateKbps = bitRateBps / 1000;
}

bool VideoReceiver::DualCaughtUp(const FrameBuffer* dualFrame, VideoReceiver& dualReceiver) const {
  if (dualFrame == nullptr || dualFrame->TimeStamp() != jitterBuffer_.LastDecodedTimestamp()) return false;
  dualReceiver.SetState(kWaitForPrimaryDecode);
  return true;
}

// A complete key frame needs nothing earlier, so it makes the dual passive at once. Any other
// complete frame with no missing frame reported turns kWaitForPrimaryDecode into passive and
// leaves the other states alone; an incomplete frame, or one that reports a missing frame, sets
// kReceiving.
void VideoReceiver::StepState(const FrameBuffer& frame) {
  if (NackMode() == kNoNack) return;
  const bool complete = frame.Complete();
  if (complete && frame.Type() == kVideoFrameKey) {
    SetState(kPassive);
    return;
  }
  if (State() == kWaitForPrimaryDecode && complete) {
    if (frame.MissingFrame()) {
      SetState(kReceiving);
      return;
    }
    SetState(kPassive);
  }
  if (complete && !frame.MissingFrame()) return;
  SetState(kReceiving);
}

}  // namespace dederi
