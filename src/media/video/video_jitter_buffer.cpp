/*
 * Gathers video packets into frames, keeps the frames sorted by timestamp and hands them out for
 * decoding. A packet goes through FrameForPacket, which finds or reserves its frame, and then
 * InsertPacket, which fills and lists it. TakeCompleteFrame or TakeNextFrame takes a frame off the
 * list, and ReleaseFrame returns it to the pool. The last decoded state, moved on by each take,
 * decides which frames are old or continuous and where BuildNackList starts counting. One lock
 * guards this state, and two events wake the threads that wait for a packet or a frame.
 */
#include "media/video/video_jitter_buffer.h"

#include <algorithm>
#include <cstring>

#include "media/system/trace.h"

namespace dederi {

namespace {

// A long run of frames older than the last decoded one suggests that the stream has jumped. The
// flush then forgets the decoded position, so that new frames are no longer measured against it.
constexpr uint32_t kMaxConsecutiveOldFrames = 60;
constexpr uint32_t kMaxConsecutiveOldPackets = 300;
// Counted from the latest packet of the frame. If that came at 5000, a packet of another frame at
// 7000 or later ends the wait.
constexpr int64_t kMaxWaitingForCompletionMs = 2000;
constexpr uint32_t kOperatingSystemJitterMs = 10;

// Leaves a held lock for the length of a wait and enters it again.
class ScopedUnlock {
 public:
  explicit ScopedUnlock(CriticalSectionWrapper* lock) : lock_(lock) { lock_->Leave(); }
  // Enters the lock again before the enclosing CriticalSectionScoped leaves it, so enter and leave
  // stay paired. Whatever was read before the wait may have changed by now and must be checked
  // again.
  ~ScopedUnlock() { lock_->Enter(); }
  ScopedUnlock(const ScopedUnlock&) = delete;
  ScopedUnlock& operator=(const ScopedUnlock&) = delete;

 private:
  CriticalSectionWrapper* lock_;
};

// Keeps only the low 32 bits, to fit the 0x%x in the traces. The result tells objects apart in a
// log and must not be turned back into a pointer.
unsigned Address(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

VideoJitterBuffer::VideoJitterBuffer(VideoClock* clock, int32_t moduleId, int32_t receiverId, bool master)
    : moduleId_(moduleId),
      receiverId_(receiverId),
      clock_(clock),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      master_(master),
      frameEvent_(EventWrapper::Create()),
      packetEvent_(EventWrapper::Create()),
      jitterEstimate_(moduleId, receiverId),
      delayMeter_(clock->NowMs()) {
  // Only the starting pool; GetEmptyFrame adds more frames one at a time, up to kMaxFrames.
  for (int i = 0; i < kStartFrames; ++i) frameBuffers_.push_back(std::make_unique<FrameBuffer>());
}

VideoJitterBuffer::~VideoJitterBuffer() {
  Stop();
}

// Clears the counters and events but neither the frame list nor the last decoded state, which Stop
// resets. The jitter estimate is not touched by either of them; a flush is what resets it.
void VideoJitterBuffer::Start() {
  CriticalSectionScoped cs(lock_.get());
  running_ = true;
  incomingFrameCount_ = 0;
  incomingFrameRate_ = 0;
  incomingBitCount_ = 0;
  incomingBitRate_ = 0;
  timeLastIncomingFrameCount_ = clock_->NowMs();
  std::fill(std::begin(receiveStatistics_), std::end(receiveStatistics_), 0);
  numConsecutiveOldFrames_ = 0;
  numConsecutiveOldPackets_ = 0;
  discardedPackets_ = 0;
  frameEvent_->Reset();
  packetEvent_->Reset();
  waitingForCompletion_ = WaitingFrame{};
  firstPacket_ = true;
  nackSeqNumLength_ = 0;
  waitingForKeyFrame_ = false;
  rttMs_ = 0;
  droppedPackets_ = 0;
  Trace::Add(kTraceDebug, kTraceVideoCoding, (moduleId_ << 16) + receiverId_, "JB(0x%x): Jitter buffer: start",
             Address(this));
}

void VideoJitterBuffer::Stop() {
  {
    // The lock is left before the events are set, so a woken thread can enter it at once and find
    // running_ already false.
    CriticalSectionScoped cs(lock_.get());
    running_ = false;
    lastDecoded_.Reset();
    frameList_.clear();
    for (auto& frame : frameBuffers_) frame->SetState(kStateFree);
    Trace::Add(kTraceDebug, kTraceVideoCoding, (moduleId_ << 16) + receiverId_, "JB(0x%x): Jitter buffer: stop",
               Address(this));
  }
  // Wake whoever waits, so they see that the buffer stopped.
  frameEvent_->Set();
  packetEvent_->Set();
}

bool VideoJitterBuffer::Running() const {
  CriticalSectionScoped cs(lock_.get());
  return running_;
}

void VideoJitterBuffer::Flush() {
  CriticalSectionScoped cs(lock_.get());
  FlushLocked();
}

// The lock must be held. It is apart from Flush for FrameForPacket and UpdateFrameState, which
// find out in the middle of their own locked work that a flush is needed.
void VideoJitterBuffer::FlushLocked() {
  frameList_.clear();
  for (auto& frame : frameBuffers_) {
    // A frame in decoding is in use outside the lock, so its buffer must not go to a new packet
    // yet. ReleaseFrame brings it back later.
    if (frame->State() != kStateDecoding) frame->SetState(kStateFree);
  }
  lastDecoded_.Reset();
  droppedPackets_ = 0;
  frameEvent_->Reset();
  packetEvent_->Reset();
  numConsecutiveOldFrames_ = 0;
  numConsecutiveOldPackets_ = 0;
  jitterEstimate_.Reset();
  delayMeter_.Reset(clock_->NowMs());
  waitingForCompletion_ = WaitingFrame{};
  // Makes the next InsertPacket restart the delay meter at the arrival of that packet, so the
  // pause since the flush is not measured as delay.
  firstPacket_ = true;
  nackSeqNumLength_ = 0;
  Trace::Add(kTraceDebug, kTraceVideoCoding, (moduleId_ << 16) + receiverId_, "JB(0x%x): Jitter buffer: flush",
             Address(this));
}

// The thresholds matter in hybrid mode only. A high threshold of -1 means that no round trip is
// too long for retransmission, and a negative low threshold keeps the round trip in the jitter
// delay.
void VideoJitterBuffer::SetNackMode(VideoNackMode mode, int lowRttThresholdMs, int highRttThresholdMs) {
  CriticalSectionScoped cs(lock_.get());
  nackMode_ = mode;
  lowRttNackThresholdMs_ = lowRttThresholdMs;
  highRttNackThresholdMs_ = highRttThresholdMs;
  if (mode == kNoNack) jitterEstimate_.ResetNackCount();
}

VideoNackMode VideoJitterBuffer::NackMode() const {
  CriticalSectionScoped cs(lock_.get());
  return nackMode_;
}

void VideoJitterBuffer::UpdateRtt(uint32_t rttMs) {
  CriticalSectionScoped cs(lock_.get());
  rttMs_ = rttMs;
  jitterEstimate_.UpdateRtt(rttMs);
}

uint32_t VideoJitterBuffer::LastDecodedTimestamp() const {
  CriticalSectionScoped cs(lock_.get());
  return lastDecoded_.Timestamp();
}

// Golden frames count as key frames and alt-ref frames as delta frames. UpdateFrameState does the
// counting when a frame completes, so frames decoded with packets missing are not included.
void VideoJitterBuffer::FrameCounts(uint32_t* keyFrames, uint32_t* deltaFrames) const {
  CriticalSectionScoped cs(lock_.get());
  *keyFrames = receiveStatistics_[0] + receiveStatistics_[2];
  *deltaFrames = receiveStatistics_[1] + receiveStatistics_[3];
}

uint32_t VideoJitterBuffer::DiscardedPackets() const {
  CriticalSectionScoped cs(lock_.get());
  return discardedPackets_;
}

int VideoJitterBuffer::FrameBufferCount() const {
  CriticalSectionScoped cs(lock_.get());
  return static_cast<int>(frameBuffers_.size());
}

int VideoJitterBuffer::ListedFrames() const {
  CriticalSectionScoped cs(lock_.get());
  return static_cast<int>(frameList_.size());
}

// Within a second of the last measurement the stored rates are returned, provided both are above
// zero. Otherwise the frame rate is averaged with the previous one: 30 frames in 1000 ms after a
// rate of 20 give 25. The bit rate is cut to a multiple of 10, so 123456 bits in 1000 ms give
// 123450.
void VideoJitterBuffer::IncomingRates(uint32_t* frameRate, uint32_t* bitRateBps) {
  CriticalSectionScoped cs(lock_.get());
  const int64_t now = clock_->NowMs();
  const int64_t diff = now - timeLastIncomingFrameCount_;
  if (diff < 1000 && incomingFrameRate_ > 0 && incomingBitRate_ > 0) {
    *frameRate = incomingFrameRate_;
    *bitRateBps = incomingBitRate_;
    return;
  }
  if (incomingFrameCount_ > 0) {
    // A call in the same millisecond as the last measurement, or after the clock stepped back,
    // would otherwise divide by zero or a negative time.
    const int64_t elapsed = diff <= 0 ? 1 : diff;
    const uint32_t rate = std::max<uint32_t>(1, static_cast<uint32_t>(incomingFrameCount_ * 1000.0 / elapsed + 0.5));
    *frameRate = (rate + incomingFrameRate_) / 2;
    *bitRateBps = incomingBitCount_ == 0 ? 0 : static_cast<uint32_t>(incomingBitCount_ * 100 / elapsed) * 10;
    incomingFrameRate_ = *frameRate;
    incomingBitRate_ = *bitRateBps;
    incomingFrameCount_ = 0;
    incomingBitCount_ = 0;
  } else {
    *frameRate = 0;
    *bitRateBps = 0;
    // A zero bit rate keeps the next call from using the stored values, so it measures again even
    // within the second. The stored frame rate stays and enters the next average.
    incomingBitRate_ = 0;
  }
  timeLastIncomingFrameCount_ = now;
}

// The lock must be held. Moving the frame from free to empty reserves it, so a second search
// cannot hand out the same buffer. Null means that the buffer is stopped or that all kMaxFrames
// frames are taken.
FrameBuffer* VideoJitterBuffer::GetEmptyFrame() {
  if (!running_) return nullptr;
  for (auto& frame : frameBuffers_) {
    if (frame->State() == kStateFree) {
      frame->SetState(kStateEmpty);
      return frame.get();
    }
  }
  if (static_cast<int>(frameBuffers_.size()) >= kMaxFrames) return nullptr;
  // The vector owns the frames through pointers, so growing it moves the pointers and not the
  // frames. Addresses in frameList_ and in the hands of callers stay valid.
  frameBuffers_.push_back(std::make_unique<FrameBuffer>());
  FrameBuffer* frame = frameBuffers_.back().get();
  frame->SetState(kStateEmpty);
  Trace::Add(kTraceDebug, kTraceVideoCoding, (moduleId_ << 16) + receiverId_,
             "JB(0x%x) FB(0x%x): Jitter buffer  increased to:%d frames", Address(this), Address(frame),
             static_cast<int>(frameBuffers_.size()));
  return frame;
}

void VideoJitterBuffer::ReleaseLocked(FrameBuffer* frame) {
  if (frame->State() != kStateDecoding) frame->SetState(kStateFree);
}

// A newly reserved frame is not in the list yet; InsertPacket puts it there. The caller must
// therefore insert this packet before asking for the next one, or a second packet of the same
// timestamp would not find the frame and would get another buffer.
JitterBufferAnswer VideoJitterBuffer::FrameForPacket(const VideoPacket& packet, FrameBuffer** frame) {
  CriticalSectionScoped cs(lock_.get());
  *frame = nullptr;
  if (!running_) return kJbNotRunning;
  if (lastDecoded_.IsOldPacket(packet)) {
    // Packets without payload neither count as discarded nor lengthen the run of old packets, so
    // they alone cannot bring about a flush.
    if (packet.sizeBytes > 0) {
      ++discardedPackets_;
      ++numConsecutiveOldPackets_;
    }
    lastDecoded_.NoteOldPacket(packet);
    // The 301st old packet with payload in a row triggers the flush, which also sets the count
    // back to zero.
    if (numConsecutiveOldPackets_ > kMaxConsecutiveOldPackets) {
      FlushLocked();
      return kJbFlushed;
    }
    return kJbOldPacket;
  }
  numConsecutiveOldPackets_ = 0;
  for (FrameBuffer* listed : frameList_) {
    if (listed->TimeStamp() == packet.timestamp) {
      *frame = listed;
      return kJbOk;
    }
  }
  *frame = GetEmptyFrame();
  if (*frame == nullptr) {
    // All buffers hold frames: drop up to the next key frame (or everything) and try again.
    RecycleFramesUntilKeyFrame();
    *frame = GetEmptyFrame();
  }
  return *frame != nullptr ? kJbOk : kJbNoFrameBuffer;
}

// Searches the list that BuildNackList last produced. A hit means that the packet had been asked
// for again, so it probably arrived as a retransmission.
bool VideoJitterBuffer::InNackList(uint16_t seqNum) const {
  for (uint32_t i = 0; i < nackSeqNumLength_; ++i) {
    if (nackSeqNum_[i] == seqNum) return true;
  }
  return false;
}

int VideoJitterBuffer::InsertPacket(FrameBuffer* frame, const VideoPacket& packet) {
  CriticalSectionScoped cs(lock_.get());
  const int64_t now = clock_->NowMs();
  if (firstPacket_) {
    delayMeter_.Reset(now);
    firstPacket_ = false;
  }
  if (packet.frameType != kFrameEmpty) {
    // TakeNextFrame may give out a frame before all its packets are there. Packets inserted later
    // under its timestamp still add to its size and move its arrival time, so the jitter sample
    // describes the whole frame.
    if (waitingForCompletion_.timestamp == packet.timestamp) {
      waitingForCompletion_.frameSize += packet.sizeBytes;
      waitingForCompletion_.latestPacketTimeMs = now;
    } else if (waitingForCompletion_.latestPacketTimeMs >= 0 &&
               waitingForCompletion_.latestPacketTimeMs + kMaxWaitingForCompletionMs <= now) {
      // The frame that was decoded incomplete will not complete any more.
      UpdateJitterEstimate(waitingForCompletion_.timestamp, waitingForCompletion_.frameSize,
                           waitingForCompletion_.latestPacketTimeMs, true);
      waitingForCompletion_ = WaitingFrame{};
    }
  }
  lastDecoded_.NoteOldPacket(packet);

  const FrameBufferState previousState = frame->State();
  // Has to be read before the insertion below, which can change both values. The empty state alone
  // is not enough, since a listed frame can be in it too; a frame with no sequence number yet has
  // not been listed.
  const bool unlisted = previousState == kStateEmpty && frame->HighSequenceNumber() == -1;
  const FrameBufferAnswer answer = frame->InsertPacket(packet, now, nackMode_ == kNackHybrid, static_cast<int>(rttMs_));
  int result = answer;
  if (answer > 0) {
    incomingBitCount_ += packet.sizeBytes << 3;
    if (InNackList(packet.seqNum)) frame->CountNack();
    if (unlisted) {
      // Into the list at its timestamp, searching back from the newest frame.
      auto it = frameList_.end();
      while (it != frameList_.begin()) {
        auto previous = std::prev(it);
        // New frames usually belong at the end, so the search is short. With 3000 and 9000 listed,
        // 6000 passes 9000, stops at 3000 and goes between them. The comparison allows for
        // timestamps that wrap.
        if (!IsNewerTimestamp((*previous)->TimeStamp(), frame->TimeStamp())) break;
        it = previous;
      }
      frameList_.insert(it, frame);
      // Changes only what the caller sees. The switch below tests answer, so a frame made of a
      // single packet is still completed.
      result = kFirstPacket;
    }
  }
  switch (answer) {
    case kCompleteFrame:
      // After a flush this frame is back in the pool, so it must not be touched or announced any
      // more.
      if (UpdateFrameState(frame) == kFlushedInsert) return kFlushedInsert;
      packetEvent_->Set();
      break;
    case kIncompletePacket:
      packetEvent_->Set();
      break;
    case kSizeError:
    case kTimeStampError:
    case kFrameBufferFreeError:
      if (unlisted) {
        frame->SetState(kStateFree);  // never listed: back to the pool
      } else {
        frame->Reset();
      }
      break;
    default:
      break;
  }
  return result;
}

// The lock must be held. It handles a frame that just became complete: an old one is dropped, any
// other is marked complete, counted by type and announced to the waiting decoder if that can help.
int VideoJitterBuffer::UpdateFrameState(FrameBuffer* frame) {
  const int32_t traceId = (moduleId_ << 16) + receiverId_;
  if (frame == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, traceId, "JB(0x%x) FB(0x%x): UpdateFrameState NULL frame pointer",
               Address(this), Address(frame));
    return 0;
  }
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId,
               "JB(0x%x) FB(0x%x): Complete frame added to jitter buffer, size:%d type %d", Address(this),
               Address(frame), frame->Length(), frame->Type());
  }
  // The flag keeps a frame from entering the frame rate twice when it comes through here again.
  if (frame->Length() > 0 && !frame->Counted()) {
    ++incomingFrameCount_;
    frame->SetCounted(true);
  }
  if (lastDecoded_.IsOldFrame(*frame)) {
    frame->Reset();
    Trace::Add(kTraceDebug, kTraceVideoCoding, traceId, "JB(0x%x) FB(0x%x): Dropping old frame in Jitter buffer",
               Address(this), Address(frame));
    ++dropCount_;
    Trace::Add(kTraceWarning, kTraceVideoCoding, traceId, "Jitter buffer drop count: %d, consecutive drops: %u",
               dropCount_, numConsecutiveOldFrames_);
    ++numConsecutiveOldFrames_;
    // The 61st old frame in a row flushes the buffer. The caller must learn of it, because the
    // flush has also freed the frame it is working on.
    if (numConsecutiveOldFrames_ > kMaxConsecutiveOldFrames) {
      FlushLocked();
      return kFlushedInsert;
    }
    return 0;
  }
  numConsecutiveOldFrames_ = 0;
  frame->SetState(kStateComplete);
  if (frame->IsComplete()) {
    switch (frame->Type()) {
      case kVideoFrameKey:
        ++receiveStatistics_[0];
        break;
      case kVideoFrameDelta:
        ++receiveStatistics_[1];
        break;
      case kVideoFrameGolden:
        ++receiveStatistics_[2];
        break;
      case kVideoFrameAltRef:
        ++receiveStatistics_[3];
        break;
      default:
        break;
    }
  }
  // Without retransmission, or with a round trip at or above the high threshold in hybrid mode, a
  // gap is not expected to fill. With a threshold of 100, this begins at a round trip of exactly
  // 100.
  const bool waitingPointless = nackMode_ == kNoNack || (nackMode_ == kNackHybrid && highRttNackThresholdMs_ >= 0 &&
                                                         rttMs_ >= static_cast<uint32_t>(highRttNackThresholdMs_));
  // Otherwise a complete frame behind a gap wakes no one, as it cannot be decoded yet. A needless
  // wake does little harm, because TakeCompleteFrame searches again and goes on waiting.
  if (waitingPointless || FindOldestCompleteContinuousFrame() == frame) frameEvent_->Set();
  return 0;
}

// The lock must be held. Stops at the first frame worth keeping, which is enough because the list
// is sorted by age.
void VideoJitterBuffer::CleanUpOldFrames() {
  while (!frameList_.empty()) {
    FrameBuffer* oldest = frameList_.front();
    const bool old = lastDecoded_.IsOldFrame(*oldest);
    // An empty frame that follows the last decoded one has nothing to decode and would only block
    // those behind it. As the sole frame it stays, since its packets may still be arriving.
    const bool emptyContinuous =
        oldest->State() == kStateEmpty && frameList_.size() > 1 && lastDecoded_.IsContinuous(*oldest);
    if (!old && !emptyContinuous) break;
    frameList_.pop_front();
    ReleaseLocked(oldest);
  }
}

// Looks from the oldest frame on for one that is complete and follows the last decoded frame. A
// frame in the base layer, or with no layer, that fails this test ends the search, because later
// frames may depend on it. The lock must be held and old frames cleaned up first.
FrameBuffer* VideoJitterBuffer::FindOldestCompleteContinuousFrame() {
  for (FrameBuffer* frame : frameList_) {
    if (frame->State() == kStateComplete && lastDecoded_.IsContinuous(*frame)) {
      if (waitingForKeyFrame_ && frame->Type() != kVideoFrameKey) return nullptr;
      return frame;
    }
    // Only frames of higher temporal layers may be skipped.
    if (frame->TemporalId() <= 0) return nullptr;
  }
  return nullptr;
}

// Drops at least the oldest frame, even if it is a key frame, so repeated calls always make
// progress. From key, delta, key, delta, the first call drops two and returns true with the second
// key frame in front. The next call drops the rest and returns false.
bool VideoJitterBuffer::RecycleFramesUntilKeyFrame() {
  while (!frameList_.empty()) {
    ++dropCount_;
    FrameBuffer* oldest = frameList_.front();
    Trace::Add(kTraceWarning, kTraceVideoCoding, (moduleId_ << 16) + receiverId_,
               "Jitter buffer drop count:%d, low_seq %d", dropCount_, oldest->LowSequenceNumber());
    frameList_.pop_front();
    ReleaseLocked(oldest);
    if (!frameList_.empty() && frameList_.front()->Type() == kVideoFrameKey) {
      // Sets the decoded position just before the key frame, so that it counts as the direct
      // successor and the dropped frames count as past.
      lastDecoded_.SetStateBefore(*frameList_.front());
      return true;
    }
  }
  // With nothing left to start from, the next frame that a search for continuous frames returns
  // has to be a key frame.
  waitingForKeyFrame_ = true;
  lastDecoded_.Reset();
  return false;
}

void VideoJitterBuffer::UpdateJitterEstimate(uint32_t timestamp, uint32_t size, int64_t latestPacketTimeMs,
                                             bool incomplete) {
  // A negative time means that no packet arrival is known, so there is nothing to measure.
  if (latestPacketTimeMs < 0) return;
  int64_t delay = 0;
  if (delayMeter_.CalculateDelay(timestamp, &delay, latestPacketTimeMs)) {
    jitterEstimate_.UpdateEstimate(delay, size, incomplete);
  }
}

bool VideoJitterBuffer::NackInUse() const {
  if (nackMode_ == kNackWait) return true;
  return nackMode_ == kNackHybrid &&
         (highRttNackThresholdMs_ == -1 || rttMs_ < static_cast<uint32_t>(highRttNackThresholdMs_));
}

// Only looks at the oldest frame, which stays listed and may still be incomplete. The return type
// is wider than a timestamp so that -1 cannot be mistaken for one.
int64_t VideoJitterBuffer::NextTimestamp(uint32_t maxWaitMs, FrameType* frameType, int64_t* renderTimeMs) {
  CriticalSectionScoped cs(lock_.get());
  if (!running_) return -1;
  CleanUpOldFrames();
  if (frameList_.empty()) {
    // Clears signals from earlier packets. InsertPacket sets the event under the lock still held
    // here, so a packet that comes in just before the wait begins leaves the event set and is not
    // missed.
    packetEvent_->Reset();
    EventTypeWrapper fired;
    {
      ScopedUnlock unlock(lock_.get());
      fired = packetEvent_->Wait(maxWaitMs);
    }
    if (fired == kEventSignaled && running_) CleanUpOldFrames();
  }
  if (!running_ || frameList_.empty()) return -1;
  const FrameBuffer* oldest = frameList_.front();
  *frameType = oldest->Type();
  *renderTimeMs = oldest->RenderTimeMs();
  return oldest->TimeStamp();
}

void VideoJitterBuffer::TakeFromList(FrameBuffer* frame) {
  frameList_.remove(frame);
}

// The order matters. The frame leaves the list first, so the clean-up cannot free it, and
// continuity is tested before lastDecoded_ moves on, or the frame would be compared with itself. A
// key frame gets no loss mark because it does not build on earlier frames.
void VideoJitterBuffer::PrepareForDecoding(FrameBuffer* frame, bool trim) {
  TakeFromList(frame);
  if (trim) {
    frame->TrimToDecodable();
    droppedPackets_ += static_cast<uint32_t>(frame->RemovedPacketCount());
  }
  if (frame->Type() != kVideoFrameKey && !lastDecoded_.IsContinuous(*frame)) frame->MarkPreviousLoss();
  frame->SetState(kStateDecoding);
  CleanUpOldFrames();
  if (frame->Type() == kVideoFrameKey) waitingForKeyFrame_ = false;
  lastDecoded_.SetState(*frame);
}

FrameBuffer* VideoJitterBuffer::TakeCompleteFrame(uint32_t maxWaitMs) {
  CriticalSectionScoped cs(lock_.get());
  if (!running_) return nullptr;
  CleanUpOldFrames();
  // With retransmission in use and nothing decoded so far, decoding has to begin at a key frame,
  // so delta frames are held back until one is taken.
  if (lastDecoded_.InInitialState() && NackInUse()) waitingForKeyFrame_ = true;
  FrameBuffer* frame = FindOldestCompleteContinuousFrame();
  if (frame == nullptr) {
    if (maxWaitMs == 0) return nullptr;
    // The deadline is fixed once, so several wake-ups together wait no longer than maxWaitMs. With
    // 200 ms from 1000, a useless wake at 1080 leaves 120 ms.
    const int64_t deadline = clock_->NowMs() + maxWaitMs;
    int64_t remaining = maxWaitMs;
    while (remaining > 0) {
      EventTypeWrapper fired;
      {
        ScopedUnlock unlock(lock_.get());
        fired = frameEvent_->Wait(static_cast<uint32_t>(remaining));
      }
      if (fired != kEventSignaled || !running_) return nullptr;
      CleanUpOldFrames();
      frame = FindOldestCompleteContinuousFrame();
      if (frame != nullptr) break;
      remaining = deadline - clock_->NowMs();
    }
    if (frame == nullptr) return nullptr;
  } else {
    // Clears the signal that may have announced this frame, so the next wait does not return at
    // once on its account.
    frameEvent_->Reset();
  }
  // The arrival time of a retransmitted frame includes the wait for the repeat, which would
  // distort the network jitter. Such a frame is reported separately and gives no delay sample.
  if (frame->NackCount() > 0) {
    jitterEstimate_.FrameNacked();
  } else if (frame->Length() > 0) {
    UpdateJitterEstimate(frame->TimeStamp(), frame->Length(), frame->LastArrival(), false);
  }
  // PrepareForDecoding is not needed here: the frame is complete and continuous, so there is
  // nothing to trim and no loss to mark.
  TakeFromList(frame);
  frame->SetState(kStateDecoding);
  CleanUpOldFrames();
  if (frame->Type() == kVideoFrameKey) waitingForKeyFrame_ = false;
  lastDecoded_.SetState(*frame);
  return frame;
}

// The lock must be held. If no frame continues the stream, the oldest complete key frame is taken,
// even across a gap, as decoding can restart there. Without one the answer is null, and the
// missing packets get more time.
FrameBuffer* VideoJitterBuffer::DecodingWithNack() {
  CleanUpOldFrames();
  if (lastDecoded_.InInitialState()) waitingForKeyFrame_ = true;
  FrameBuffer* frame = FindOldestCompleteContinuousFrame();
  if (frame == nullptr) {
    for (FrameBuffer* listed : frameList_) {
      if (listed->State() == kStateComplete && listed->Type() == kVideoFrameKey) {
        frame = listed;
        break;
      }
    }
  }
  if (frame == nullptr) return nullptr;
  if (frame->NackCount() > 0) {
    jitterEstimate_.FrameNacked();
  } else if (frame->Length() > 0) {
    UpdateJitterEstimate(frame->TimeStamp(), frame->Length(), frame->LastArrival(), false);
  }
  PrepareForDecoding(frame, true);
  return frame;
}

FrameBuffer* VideoJitterBuffer::TakeNextFrame() {
  CriticalSectionScoped cs(lock_.get());
  if (!running_) return nullptr;
  if (NackInUse()) return DecodingWithNack();
  CleanUpOldFrames();
  if (frameList_.empty()) return nullptr;
  FrameBuffer* oldest = frameList_.front();
  // A sole incomplete frame is probably still arriving. Once a newer frame is listed behind it, it
  // is handed out even with packets missing.
  if (frameList_.size() == 1 && oldest->State() != kStateComplete) return nullptr;
  if (oldest->NackCount() > 0) {
    jitterEstimate_.FrameNacked();
  } else if (oldest->Length() > 0) {
    // The sample of the previous frame was held back for its late packets and must go in before
    // its record is overwritten. A frame taken with 3000 bytes that arrived by 100, then given 500
    // more at 120, is measured as 3500 bytes at 120.
    if (waitingForCompletion_.latestPacketTimeMs >= 0) {
      UpdateJitterEstimate(waitingForCompletion_.timestamp, waitingForCompletion_.frameSize,
                           waitingForCompletion_.latestPacketTimeMs, true);
    }
    waitingForCompletion_.frameSize = oldest->Length();
    waitingForCompletion_.latestPacketTimeMs = oldest->LastArrival();
    waitingForCompletion_.timestamp = oldest->TimeStamp();
  }
  PrepareForDecoding(oldest, true);
  return oldest;
}

// Answers true when the list is empty or its only frame is still filling, since nothing shows a
// gap yet. An incomplete frame with newer ones behind it does count as a break. Before the first
// decoded frame, only a key frame continues.
bool VideoJitterBuffer::NextFrameContinues() {
  CriticalSectionScoped cs(lock_.get());
  CleanUpOldFrames();
  if (frameList_.empty()) return true;
  const FrameBuffer* oldest = frameList_.front();
  if (frameList_.size() == 1 && oldest->State() != kStateComplete) return true;
  if (oldest->State() != kStateComplete) return false;
  if (oldest->LowSequenceNumber() == -1) return false;
  if (lastDecoded_.InInitialState()) return oldest->Type() == kVideoFrameKey;
  return lastDecoded_.IsContinuous(*oldest);
}

uint32_t VideoJitterBuffer::JitterDelayMs() {
  CriticalSectionScoped cs(lock_.get());
  double rttMultiplier = 1.0;
  // In hybrid mode on long round trips FEC, not retransmission, repairs losses.
  if (nackMode_ == kNackHybrid && lowRttNackThresholdMs_ >= 0 &&
      rttMs_ > static_cast<uint32_t>(lowRttNackThresholdMs_)) {
    rttMultiplier = 0.0;
  }
  // The half rounds to the nearest millisecond. An estimate of 23.4 becomes 23 and, with the fixed
  // allowance for the system, 33.
  return static_cast<uint32_t>(jitterEstimate_.GetJitterEstimate(rttMultiplier) + 0.5) + kOperatingSystemJitterMs;
}

int64_t VideoJitterBuffer::LatestPacketOf(const FrameBuffer* frame, bool* retransmitted) const {
  CriticalSectionScoped cs(lock_.get());
  *retransmitted = frame->NackCount() > 0;
  return frame->LastArrival();
}

// The lock must be held. Frames in decoding are left out because lastDecoded_ already covers them.
// The result is -1 if no frame holds packets, and the comparison follows sequence numbers across
// their wrap.
int32_t VideoJitterBuffer::HighestSequenceNumberAmongFrames() const {
  int32_t high = -1;
  for (const auto& frame : frameBuffers_) {
    const FrameBufferState state = frame->State();
    if (state == kStateIncomplete || state == kStateComplete) {
      high = LatestSequenceNumber(frame->HighSequenceNumber(), high);
    }
  }
  return high;
}

// Lists the sequence numbers missing after the last decoded frame. A null result with size 0 means
// nothing to ask for; null with kNackKeyFrameRequest asks for a key frame instead. A non-null
// result points into this object, and the next call can overwrite it.
uint16_t* VideoJitterBuffer::BuildNackList(uint16_t* nackSize, bool* listExtended) {
  CriticalSectionScoped cs(lock_.get());
  const int32_t traceId = (moduleId_ << 16) + receiverId_;
  *listExtended = false;
  if (nackMode_ == kNoNack || (nackMode_ == kNackHybrid && highRttNackThresholdMs_ >= 0 &&
                               rttMs_ >= static_cast<uint32_t>(highRttNackThresholdMs_))) {
    *nackSize = 0;
    return nullptr;
  }
  auto span = [](int32_t low, int32_t high) {
    int32_t n = high - low;
    // From 65534 to 2 the plain difference is -65532, and adding 65536 gives the 4 numbers 65535,
    // 0, 1 and 2. From 100 to 90 the step back is only 10, so it is taken as reordering and gives
    // 0.
    if (high < low) n = low - high < 256 ? 0 : n + 65536;  // reordering, or a wrap
    return n;
  };
  int32_t low = lastDecoded_.InInitialState() ? -1 : lastDecoded_.SequenceNumber();
  int32_t high = HighestSequenceNumberAmongFrames();
  if (low == -1) {
    // Nothing decoded yet: only a key frame can start the stream.
    *nackSize = high != -1 ? kNackKeyFrameRequest : 0;
    return nullptr;
  }
  if (high == -1) {
    *nackSize = 0;
    return nullptr;
  }
  int32_t n = span(low, high);
  if (n > kMaxNackListSize) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, traceId,
               "Nack list too large, try to find a key frame and restart from seq: %d. Lowest seq in jb %d", high, low);
    // Each pass moves the decoded position up to the next key frame, so the gap shrinks until it
    // fits or the list runs empty. Once it fits, this call asks for nothing and the next one
    // starts from the new position.
    while (RecycleFramesUntilKeyFrame()) {
      low = lastDecoded_.SequenceNumber();
      const int32_t newHigh = HighestSequenceNumberAmongFrames();
      if (newHigh != -1) high = newHigh;
      n = span(low, high);
      if (n <= kMaxNackListSize) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "\tKey frame found. last_decoded_seq_num_ %d", low);
        *nackSize = 0;
        return nullptr;
      }
    }
    // Gives up on the numbers up to high, so that the same oversized gap is not measured again
    // while the key frame is on its way.
    lastDecoded_.SetSequenceNumber(static_cast<uint16_t>(high));
    *nackSize = kNackKeyFrameRequest;
    *listExtended = true;
    Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "\tNo key frame found, request one. last_decoded_seq_num_ %d", high);
    return nullptr;
  }

  // Every number after low is first taken as missing: 100 and 103 give 101, 102 and 103. The
  // frames then strike out what they hold, and the negative entries are skipped below.
  for (int32_t i = 0; i < n; ++i) nackSeqNumInternal_[i] = static_cast<uint16_t>(low + 1 + i);
  for (const auto& frame : frameBuffers_) {
    const FrameBufferState state = frame->State();
    if (state == kStateFree || state == kStateEmpty) continue;
    if (nackMode_ == kNackHybrid) {
      frame->StrikeReceivedHybrid(nackSeqNumInternal_, n, static_cast<int>(rttMs_));
    } else {
      frame->StrikeReceived(nackSeqNumInternal_, n);
    }
  }
  // The old list is needed to see what is new. It fits, because no list is built from more than
  // kMaxNackListSize candidates.
  uint16_t previous[kMaxNackListSize];
  const uint32_t previousLength = nackSeqNumLength_;
  std::memcpy(previous, nackSeqNum_, previousLength * sizeof(uint16_t));
  uint32_t size = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (nackSeqNumInternal_[i] >= 0) nackSeqNum_[size++] = static_cast<uint16_t>(nackSeqNumInternal_[i]);
  }
  if (size > previousLength) {
    *listExtended = true;
  } else {
    for (uint32_t i = 0; i < size && !*listExtended; ++i) {
      bool found = false;
      // Starting at i is enough, as both lists run in sequence order: if nothing is new, entry i
      // cannot stand earlier in the old list. After 5, 7, 9, the list 7, 9 is no extension, while
      // 7, 10 is one because of the 10.
      for (uint32_t j = i; j < previousLength && !found; ++j) found = previous[j] == nackSeqNum_[i];
      if (!found) *listExtended = true;
    }
  }
  nackSeqNumLength_ = size;
  *nackSize = static_cast<uint16_t>(size);
  return nackSeqNum_;
}

// Ends the decoding state, which flushes and clean-ups leave alone. Until the taker of a frame
// calls this, its buffer is missing from the pool. Null is accepted, so an empty result can be
// passed straight back.
void VideoJitterBuffer::ReleaseFrame(FrameBuffer* frame) {
  CriticalSectionScoped cs(lock_.get());
  if (frame != nullptr) frame->SetState(kStateFree);
}

// Takes over the counters, estimates, decoded position and listed frames of another buffer. The
// NACK mode and its thresholds are not copied, so this buffer keeps its own. The source must be a
// different object, because the frames here are destroyed before the copying starts.
void VideoJitterBuffer::CopyFrom(VideoJitterBuffer& source) {
  CriticalSectionScoped cs(lock_.get());
  CriticalSectionScoped sourceLock(source.lock_.get());
  moduleId_ = source.moduleId_;
  receiverId_ = source.receiverId_;
  running_ = source.running_;
  // The copy takes the opposite role, so of the two buffers only one traces its completed frames.
  master_ = !source.master_;
  incomingFrameRate_ = source.incomingFrameRate_;
  incomingFrameCount_ = source.incomingFrameCount_;
  timeLastIncomingFrameCount_ = source.timeLastIncomingFrameCount_;
  incomingBitCount_ = source.incomingBitCount_;
  incomingBitRate_ = source.incomingBitRate_;
  dropCount_ = source.dropCount_;
  numConsecutiveOldFrames_ = source.numConsecutiveOldFrames_;
  numConsecutiveOldPackets_ = source.numConsecutiveOldPackets_;
  discardedPackets_ = source.discardedPackets_;
  jitterEstimate_ = source.jitterEstimate_;
  delayMeter_ = source.delayMeter_;
  waitingForCompletion_ = source.waitingForCompletion_;
  rttMs_ = source.rttMs_;
  std::memcpy(nackSeqNumInternal_, source.nackSeqNumInternal_, sizeof(nackSeqNumInternal_));
  std::memcpy(nackSeqNum_, source.nackSeqNum_, sizeof(nackSeqNum_));
  nackSeqNumLength_ = source.nackSeqNumLength_;
  waitingForKeyFrame_ = source.waitingForKeyFrame_;
  firstPacket_ = source.firstPacket_;
  lastDecoded_ = source.lastDecoded_;
  droppedPackets_ = source.droppedPackets_;
  std::memcpy(receiveStatistics_, source.receiveStatistics_, sizeof(receiveStatistics_));

  frameList_.clear();
  // Destroys the frames of this buffer, so no frame taken from it may still be in use. The list is
  // cleared first because it points into them.
  frameBuffers_.clear();
  for (FrameBuffer* frame : source.frameList_) {
    if (frame->Length() == 0) continue;
    auto copy = std::make_unique<FrameBuffer>();
    // A frame that cannot be copied is left out, and the others still go over in their order.
    if (copy->CopyFromBuffer(*frame) < 0) continue;
    // The raw pointer has to be stored before the move below, which leaves copy empty.
    frameList_.push_back(copy.get());
    frameBuffers_.push_back(std::move(copy));
  }
  // Fills up with free frames, so the pool is never smaller than after construction.
  while (static_cast<int>(frameBuffers_.size()) < kStartFrames)
    frameBuffers_.push_back(std::make_unique<FrameBuffer>());
}

}  // namespace dederi
