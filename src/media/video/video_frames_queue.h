// Raw frames handed in by the capture side, held until their render time has come. Frames are
// recycled through a free list, so a steady stream allocates nothing; at most 301 frames exist.
#pragma once

#include <cstdint>

#include "media/system/list_wrapper.h"
#include "media/video/i420_picture.h"

namespace dederi {

class VideoFramesQueue {
 public:
  static constexpr unsigned kMaxFrames = 300;

  VideoFramesQueue() = default;
  ~VideoFramesQueue();
  VideoFramesQueue(const VideoFramesQueue&) = delete;
  VideoFramesQueue& operator=(const VideoFramesQueue&) = delete;

  // Stores a copy; -1 when more than 300 frames are held or memory runs out.
  int32_t AddFrame(const I420Picture& frame);
  // The newest frame whose render time (less the render delay) has come, or null. Older due
  // frames are recycled; the returned one stays queued until a newer frame is due.
  I420Picture* DueFrame();
  void SetRenderDelay(int32_t ms) { renderDelayMs_ = ms; }

  unsigned QueuedFrames() const { return incoming_.GetSize(); }
  unsigned FreeFrames() const { return free_.GetSize(); }

 private:
  ListWrapper incoming_;
  ListWrapper free_;
  int32_t renderDelayMs_ = 10;
};

}  // namespace dederi
