// The recorder of AVI files (format 3): raw I420 or VP8 video and, unless the recording is
// video-only, the encoded audio of the same call, interleaved by time. Audio arrives every 10 ms
// with its playout time and is queued; pictures arrive whenever the capture side has one and are
// queued by render time. A thread of its own ("AviRecorder()") takes what is due from both
// queues, encodes the video and writes both through the MediaFile. When audio leads, the current
// picture is written again so the video keeps pace; video-only recordings run on a timer.
//
// Three threads meet here (capture, audio, recorder); one lock guards the queues, counters and
// writes. Operations return 0 or -1.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "media/file/file_recorder_impl.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/event_wrapper.h"
#include "media/system/thread_wrapper.h"
#include "media/video/video_coding_bridge.h"
#include "media/video/video_frames_queue.h"

namespace dederi {

class AviRecorder : public AudioFileRecorder {
 public:
  static constexpr size_t kMaxQueuedAudioBlocks = 100;
  static constexpr uint16_t kMaxAudioBlockBytes = 3840;

  explicit AviRecorder(int32_t instanceId);
  ~AviRecorder() override;

  // -1 when the file cannot be made, the audio or video codec is refused or the frame rate is 0.
  int32_t StartRecordingVideo(const char* fileNameUTF8, const CodecInst& audioCodec, const VideoCodec& videoCodec,
                              int32_t storageFormat = 2, bool videoOnly = false) override;
  // -1 when not recording, for an empty picture, or when the queue is full (which stops the
  // recording).
  int32_t RecordVideoToFile(const I420Picture& frame) override;
  // -1 when not recording, for a video-only recording, for more than 3840 bytes, or when more
  // than 100 blocks already wait (which stops the recording).
  int32_t StoreEncodedAudio(const int8_t* audioBuffer, uint16_t bufferLength, uint16_t durationMs,
                            const int64_t* playoutTimeMs) override;
  int32_t StopRecording() override;

  // Video-only recordings drop one picture every (frameRate x L) / (1000 mod L) pictures, L being
  // the frame length in whole milliseconds, so that the picture count keeps to the wall clock;
  // none when L divides 1000.
  static bool SkipsVideoOnlyPicture(uint64_t pictureNumber, uint32_t frameRate);

  // State, for callers that watch a recording.
  size_t QueuedAudioBlocks() const;
  uint64_t WrittenVideoFrames() const;
  int64_t WrittenVideoMs() const;
  int64_t WrittenAudioMs() const;

 private:
  struct QueuedAudioBlock {
    int8_t data[kMaxAudioBlockBytes];
    uint16_t length;
    uint16_t durationMs;
    int64_t playoutTimeMs;
  };

  static bool Run(void* recorder);
  bool Process();
  void WriteDueAudio(const I420Picture& frame);
  // Scales, encodes and writes one picture; 0 also when the encoder dropped it.
  int32_t EncodeAndStoreFrame(I420Picture& frame);
  // The thread ends and is joined outside the lock.
  void StopThread();

  VideoCodec videoCodec_;
  bool videoOnly_ = false;
  std::deque<std::unique_ptr<QueuedAudioBlock>> audioQueue_;
  bool firstAudioReceived_ = false;
  VideoFramesQueue framesQueue_;
  PictureResizer resizer_;
  VideoCodingBridge videoBridge_;
  int32_t maxVideoPayload_ = 0;
  EncodedFrameData encoded_;
  std::unique_ptr<ThreadWrapper> thread_;
  std::unique_ptr<EventWrapper> timer_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  uint64_t writtenVideoFrames_ = 0;
  int64_t writtenAudioMs_ = 0;
  int64_t writtenVideoMs_ = 0;
};

}  // namespace dederi
