/*
 * Holds copies of raw frames until they are due, and moves the frame objects between a waiting
 * list and a free list so that their buffers get reused. AddFrame appends to the tail of the
 * waiting list; DueFrame works from its head and frees what newer due frames replace. No method
 * here takes a lock, so callers must keep their calls from overlapping.
 */
#include "media/video/video_frames_queue.h"

#include <new>

#include "media/system/tick_util.h"
#include "media/system/trace.h"

namespace dederi {

namespace {
constexpr const char* kAddFrame = "dederi::VideoFramesQueue::AddFrame";

void DeleteAll(ListWrapper& list) {
  while (ListItem* item = list.First()) {
    delete static_cast<I420Picture*>(item->GetItem());
    list.PopFront();
  }
}
}  // namespace

VideoFramesQueue::~VideoFramesQueue() {
  DeleteAll(incoming_);
  DeleteAll(free_);
}

int32_t VideoFramesQueue::AddFrame(const I420Picture& frame) {
  if (ListItem* item = free_.First()) {
    auto* recycled = static_cast<I420Picture*>(item->GetItem());
    free_.PopFront();
    recycled->CopyPicture(frame);
    incoming_.PushBack(recycled);
    return 0;
  }
  const unsigned held = incoming_.GetSize() + free_.GetSize();
  // Tested before the new frame is counted, so 300 held frames still admit one more and 301 do
  // not.
  if (held > kMaxFrames) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, -1, "%s: too many frames, limit: %d", kAddFrame,
               static_cast<int>(kMaxFrames));
    return -1;
  }
  auto* copy = new (std::nothrow) I420Picture();
  if (copy == nullptr || copy->CopyPicture(frame) < 0) {
    delete copy;
    Trace::Add(kTraceError, kTraceVideoRenderer, -1, "%s: could not create new frame for", kAddFrame);
    return -1;
  }
  Trace::Add(kTraceMemory, kTraceVideoRenderer, -1, "%s: allocating buffer %d", kAddFrame, static_cast<int>(held + 1));
  incoming_.PushBack(copy);
  return 0;
}

I420Picture* VideoFramesQueue::DueFrame() {
  const int64_t now = TickTime::Now();
  I420Picture* candidate = nullptr;  // always the head of the incoming list
  // The step starts from the current head because the body may have popped the old one. With A and
  // B due and C later, B recycles A and becomes the head, so the step lands on C.
  for (ListItem* item = incoming_.First(); item != nullptr; item = incoming_.Next(incoming_.First())) {
    auto* frame = static_cast<I420Picture*>(item->GetItem());
    if (frame->RenderTimeMs() > now + renderDelayMs_) break;
    if (candidate != nullptr) {
      // Superseded by a newer due frame: recycle it.
      candidate->SetTimestamp(0);
      candidate->SetRenderTimeMs(0);
      candidate->MarkEmpty();
      free_.PushBack(candidate);
      incoming_.PopFront();
    }
    candidate = frame;
  }
  return candidate;
}

}  // namespace dederi
