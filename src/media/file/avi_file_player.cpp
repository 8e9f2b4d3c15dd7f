/*
 * Plays the pictures of an AVI file, paced either by the clock or by how much of the file's audio
 * has been decoded. Starting opens the file, then sets up the video decoder from the codec found
 * there. After that the caller alternates two calls: TimeUntilNextVideoFrame reads one chunk into
 * `pending_` and says how long to wait, and NextVideoFrame turns that chunk into a picture and
 * empties `pending_`. A non-zero `payloadSize` is what marks a chunk as waiting.
 */
#include "media/file/avi_file_player.h"

#include <cstring>

#include "media/system/tick_util.h"

namespace dederi {

namespace {
// Fits in int32_t, so the cast of a wait that passes this limit loses nothing.
constexpr int64_t kMaxWaitMs = 0x0FFFFFFF;
}  // namespace

AviFilePlayer::AviFilePlayer(int32_t instanceId)
    : FilePlayerImpl(instanceId, FileFormat::Avi),
      videoBridge_(instanceId),
      lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

AviFilePlayer::~AviFilePlayer() = default;

// The lock is held throughout, and the failure path enters StopPlayingFile, which takes it again,
// so it has to be re-entrant.
int32_t AviFilePlayer::StartPlayingVideo(const char* fileNameUTF8, bool loop, bool videoOnly) {
  CriticalSectionScoped cs(lock_.get());
  if (file_->StartPlayingVideoFromFile(fileNameUTF8, loop, videoOnly, FileFormat::Avi) != 0) return -1;
  decodedVideoFrames_ = 0;
  videoTimeMs_ = 0;
  frameLengthMs_ = 0;
  framesRead_ = 0;
  videoOnly_ = videoOnly;
  // Pictures are due by the audio of this file: a player used before starts its audio count again.
  decoded_length_ms_ = 0;
  if (SetUpVideoDecoder() != 0) {
    StopPlayingFile();
    return -1;
  }
  // A failed audio set-up stops playing itself.
  return videoOnly || SetUpAudioDecoder() == 0 ? 0 : -1;
}

int32_t AviFilePlayer::SetUpVideoDecoder() {
  if (file_->VideoCodecInfo(videoCodec_) != 0) {
    Trace::Add(kTraceWarning, kTraceVideo, id_,
               "FilePlayerImpl::SetVideoDecoder() failed to retrieve Codec info of file data.");
    return -1;
  }
  // The module decodes by payload type: take the one its list has for the codec's name.
  if (videoCodec_.plType == 0) videoCodec_.plType = VideoCodingBridge::ListedPayloadType(videoCodec_.plName);
  // A zero frame rate is refused here because the frame length and the timestamp step both divide
  // by it.
  if (videoCodec_.maxFramerate == 0 || videoBridge_.SelectDecodeCodec(videoCodec_, 1) != 0) {
    Trace::Add(kTraceWarning, kTraceVideo, id_, "FilePlayerImpl::SetUpVideoDecoder() codec %s not supported",
               videoCodec_.plName);
    return -1;
  }
  frameLengthMs_ = 1000 / videoCodec_.maxFramerate;
  // Room for one I420 picture, 460800 bytes at 640x480; this is also the size limit passed to each
  // chunk read.
  if (pending_.EnsureBuffer(static_cast<uint32_t>(videoCodec_.width) * videoCodec_.height * 3 / 2) != 0) return -1;
  pending_.payloadSize = 0;
  pending_.encodedWidth = videoCodec_.width;
  pending_.encodedHeight = videoCodec_.height;
  pending_.payloadType = videoCodec_.plType;
  pending_.timeStamp = 0;
  pending_.completeFrame = true;  // chunks of a file are whole pictures
  pending_.codec = videoCodec_.codecType;
  return 0;
}

// Asking again before the picture is fetched reads nothing new and only recomputes the wait. A
// late picture gives 0; -1 covers not playing, a failed read, the end of the file and a wait
// beyond the limit.
int32_t AviFilePlayer::TimeUntilNextVideoFrame() {
  if (format_ != FileFormat::Avi || !file_->IsPlaying()) return -1;
  CriticalSectionScoped cs(lock_.get());
  if (pending_.payloadSize == 0) {
    uint32_t length = pending_.bufferSize;
    if (file_->PlayoutVideoData(reinterpret_cast<int8_t*>(pending_.payloadData), length) != 0) {
      Trace::Add(kTraceWarning, kTraceVideo, id_, "FilePlayerImpl::TimeUntilNextVideoFrame() error reading video data");
      return -1;
    }
    if (length == 0) return -1;  // the file ended
    pending_.payloadSize = length;
    pending_.codec = videoCodec_.codecType;
    ++framesRead_;
    if (framesRead_ == 1) {
      startTimeMs_ = TickTime::Now();
      videoTimeMs_ = 1;
    } else {
      // At 30 frames a second the length is 33 ms: picture 30 falls at 1 + 29 * 33 + 10 = 968 and
      // picture 31 at 1001, exactly a second after the first.
      videoTimeMs_ += frameLengthMs_;
      // The whole milliseconds lost to rounding the frame length, once per second of pictures.
      if (framesRead_ % videoCodec_.maxFramerate == 0) videoTimeMs_ += 1000 % frameLengthMs_;
    }
  }
  // With sound, a picture due at 34 ms when 20 ms of audio are decoded waits 14 ms; if the audio
  // count stands still, so does the video.
  const int64_t remaining = videoOnly_ ? startTimeMs_ + videoTimeMs_ - TickTime::Now()
                                       : videoTimeMs_ - static_cast<int64_t>(decoded_length_ms_);
  if (remaining < 0) return 0;
  if (remaining <= kMaxWaitMs) return static_cast<int32_t>(remaining);
  return -1;
}

int32_t AviFilePlayer::FileVideoCodec(VideoCodec& codec) const {
  CriticalSectionScoped cs(lock_.get());
  if (videoCodec_.plName[0] == '\0') return -1;
  codec = videoCodec_;
  return 0;
}

int32_t AviFilePlayer::NextVideoFrame(I420Picture& frame) {
  CriticalSectionScoped cs(lock_.get());
  if (pending_.payloadSize == 0) {
    frame.MarkEmpty();
    return -1;
  }
  int32_t status;
  if (_stricmp(videoCodec_.plName, "I420") != 0) {
    // Timestamps step in 90 kHz units, 3000 per picture at 30 frames a second.
    pending_.timeStamp += 90000 / videoCodec_.maxFramerate;
    status = videoBridge_.Decode(frame, pending_);
  } else {
    const int width = videoCodec_.width;
    const int height = videoCodec_.height;
    const int halfWidth = (width + 1) / 2;
    const int sizeY = width * height;
    const int sizeChroma = halfWidth * ((height + 1) / 2);
    const uint8_t* y = pending_.payloadData;
    // A chunk shorter than the picture it should hold is refused, not read past.
    status = static_cast<int64_t>(pending_.payloadSize) < PackedPictureSize(kVideoI420, width, height)
                 ? -1
                 : frame.FillPicture(sizeY, y, sizeChroma, y + sizeY, sizeChroma, y + sizeY + sizeChroma, width, height,
                                     width, halfWidth, halfWidth);
  }
  frame.SetRenderTimeMs(TickTime::Now());
  // Cleared even when decoding failed, so a bad chunk is dropped and the next wait call reads on.
  pending_.payloadSize = 0;
  if (status == 0) ++decodedVideoFrames_;
  return status;
}

int32_t AviFilePlayer::NextVideoFrame(I420Picture& frame, uint32_t width, uint32_t height) {
  CriticalSectionScoped cs(lock_.get());
  const int32_t status = NextVideoFrame(frame);
  // Decoding can succeed without yielding a picture, which leaves nothing to resize.
  if (status != 0 || frame.IsEmpty()) return status;
  return resizer_.FitTo(frame, width, height);
}

int32_t AviFilePlayer::StopPlayingFile() {
  {
    CriticalSectionScoped cs(lock_.get());
    decodedVideoFrames_ = 0;
    videoBridge_.ResetDecoder();
  }
  return FilePlayerImpl::StopPlayingFile();
}

}  // namespace dederi
