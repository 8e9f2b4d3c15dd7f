// The player of AVI files (format 3): the file's video stream (raw I420 or VP8 pictures) in step
// with its audio stream, or on its own clock when played video-only. The audio side is the common
// player's. The caller polls TimeUntilNextVideoFrame to learn when the next picture is due and
// then fetches it with NextVideoFrame. One lock guards the pending picture, counters and clock.
#pragma once

#include <cstdint>
#include <memory>

#include "media/file/file_player_impl.h"
#include "media/system/critical_section_wrapper.h"
#include "media/video/video_coding_bridge.h"

namespace dederi {

class AviFilePlayer : public FilePlayerImpl {
 public:
  explicit AviFilePlayer(int32_t instanceId);
  ~AviFilePlayer() override;

  int32_t StartPlayingVideo(const char* fileNameUTF8, bool loop, bool videoOnly) override;
  int32_t TimeUntilNextVideoFrame() override;
  int32_t FileVideoCodec(VideoCodec& codec) const override;
  int32_t NextVideoFrame(I420Picture& frame) override;
  int32_t NextVideoFrame(I420Picture& frame, uint32_t width, uint32_t height) override;
  int32_t StopPlayingFile() override;

 private:
  int32_t SetUpVideoDecoder();

  VideoCodingBridge videoBridge_;
  VideoCodec videoCodec_;
  uint32_t decodedVideoFrames_ = 0;
  EncodedFrameData pending_;
  PictureResizer resizer_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  int64_t startTimeMs_ = 0;
  int64_t videoTimeMs_ = 0;
  uint32_t frameLengthMs_ = 0;
  uint32_t framesRead_ = 0;
  bool videoOnly_ = false;
};

}  // namespace dederi
