/*
 * Encodes pictures and writes them to a file beside queued audio, on one thread that sleeps on an
 * event. StartRecordingVideo resets the counters, opens the file, sets up the encoders and only
 * then starts the thread. RecordVideoToFile and StoreEncodedAudio fill the two queues, and Process
 * drains them under the lock. With audio, the milliseconds of audio written decide how many
 * pictures follow; without it, each timer tick yields at most one. Stopping joins the thread
 * before the file is finished.
 */
#include "media/file/avi_recorder.h"

#include <cstring>

#include "media/system/tick_util.h"

namespace dederi {

namespace {
constexpr uint32_t kThreadWaitMs = 500;
}  // namespace

// Members are built in the order of their declaration, so the thread object receives this before
// the timer and lock exist. That works because the body runs only once StartRecordingVideo calls
// Start.
AviRecorder::AviRecorder(int32_t instanceId)
    : AudioFileRecorder(instanceId, FileFormat::Avi),
      videoBridge_(instanceId),
      thread_(ThreadWrapper::CreateThread(Run, this, kNormalPriority, "AviRecorder()")),
      timer_(EventWrapper::Create()),
      lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

AviRecorder::~AviRecorder() {
  // Joins the thread while the queues, timer and lock it uses still exist.
  StopRecording();
}

bool AviRecorder::SkipsVideoOnlyPicture(uint64_t pictureNumber, uint32_t frameRate) {
  if (frameRate == 0) return false;
  const uint32_t frameLengthMs = 1000 / frameRate;
  if (frameLengthMs == 0 || 1000 % frameLengthMs == 0) return false;  // no rounding error to catch up
  // At 30 pictures a second the length is 33 ms and the remainder 10, so the period is 30 x 33 /
  // 10 = 99: pictures 99, 198 and so on are skipped.
  const uint64_t period = static_cast<uint64_t>(frameRate) * frameLengthMs / (1000 % frameLengthMs);
  return period != 0 && pictureNumber % period == 0;
}

int32_t AviRecorder::StartRecordingVideo(const char* fileNameUTF8, const CodecInst& audioCodec,
                                         const VideoCodec& videoCodec, int32_t storageFormat, bool videoOnly) {
  // Process divides by this rate, so 0 is refused before any state changes.
  if (videoCodec.maxFramerate == 0) {
    Trace::Add(kTraceError, kTraceVideo, id_, "AviRecorder::StartRecordingVideo() frame rate 0");
    return -1;
  }
  {
    CriticalSectionScoped cs(lock_.get());
    firstAudioReceived_ = false;
    videoCodec_ = videoCodec;
    videoOnly_ = videoOnly;
    audioQueue_.clear();
    writtenVideoFrames_ = 0;
    writtenAudioMs_ = 0;
    writtenVideoMs_ = 0;
  }
  if (file_->StartRecordingVideoToFile(fileNameUTF8, FileFormat::Avi, audioCodec, videoCodec, videoOnly) != 0) {
    return -1;
  }
  // A failed audio set-up stops the recording itself.
  if (!videoOnly && StartRecordingAudioFile(fileNameUTF8, audioCodec, 0, storageFormat) != 0) return -1;
  bool ready = true;
  {
    CriticalSectionScoped cs(lock_.get());
    // I420 holds one full luma plane and two quarter-size chroma planes: 640 x 480 needs 460800
    // bytes.
    maxVideoPayload_ = videoCodec.width * videoCodec.height * 3 / 2;
    ready = encoded_.EnsureBuffer(static_cast<uint32_t>(maxVideoPayload_)) == 0;
    // The module takes the payload type of the codec's name from its own list.
    if (videoCodec_.plType == 0) videoCodec_.plType = VideoCodingBridge::ListedPayloadType(videoCodec_.plName);
    ready = ready && videoBridge_.SelectEncodeCodec(videoCodec_) == 0;
  }
  if (!ready) {
    // The thread has not been started for this attempt, so the base class's stop is enough to
    // close the file.
    AudioFileRecorder::StopRecording();
    return -1;
  }
  // Only video-only recordings need ticks, every 33 ms at 30 pictures a second; otherwise each
  // queued audio block wakes the thread.
  if (videoOnly) timer_->StartTimer(true, 1000 / videoCodec.maxFramerate);
  CriticalSectionScoped cs(lock_.get());
  // StopThread gives the thread object away, so a recorder used again needs a new one.
  if (thread_ == nullptr) thread_.reset(ThreadWrapper::CreateThread(Run, this, kNormalPriority, "AviRecorder()"));
  unsigned int threadId = 0;
  thread_->Start(threadId);
  return 0;
}

int32_t AviRecorder::RecordVideoToFile(const I420Picture& frame) {
  int32_t status;
  {
    CriticalSectionScoped cs(lock_.get());
    if (!IsRecording() || frame.IsEmpty()) return -1;
    status = framesQueue_.AddFrame(frame);
  }
  // Called after the lock is released: stopping joins the recorder thread, which may itself be
  // waiting for that lock.
  if (status != 0) StopRecording();
  return status;
}

int32_t AviRecorder::StoreEncodedAudio(const int8_t* audioBuffer, uint16_t bufferLength, uint16_t durationMs,
                                       const int64_t* playoutTimeMs) {
  {
    CriticalSectionScoped cs(lock_.get());
    if (!IsRecording() || bufferLength > kMaxAudioBlockBytes || videoOnly_) return -1;
    // The size is tested before the push, so the queue can grow to 101 blocks before one is
    // refused.
    if (audioQueue_.size() <= kMaxQueuedAudioBlocks) {
      firstAudioReceived_ = true;
      auto block = std::make_unique<QueuedAudioBlock>();
      std::memcpy(block->data, audioBuffer, bufferLength);
      block->length = bufferLength;
      block->durationMs = durationMs;
      block->playoutTimeMs = playoutTimeMs != nullptr ? *playoutTimeMs : TickTime::Now();
      audioQueue_.push_back(std::move(block));
      timer_->Set();
      return 0;
    }
  }
  // The recorder thread has fallen too far behind.
  StopRecording();
  return -1;
}

void AviRecorder::StopThread() {
  std::unique_ptr<ThreadWrapper> thread;
  {
    CriticalSectionScoped cs(lock_.get());
    timer_->StopTimer();
    if (thread_ != nullptr) {
      thread_->SetNotAlive();
      thread = std::move(thread_);  // released: the body sees no thread and ends
    }
    // Wakes a waiting thread at once, so that the join need not last until the wait times out.
    timer_->Set();
  }
  if (thread != nullptr) thread->Stop();
}

int32_t AviRecorder::StopRecording() {
  // The thread goes first, so no write from it can meet a file that is being finished.
  StopThread();
  return AudioFileRecorder::StopRecording();
}

bool AviRecorder::Run(void* recorder) {
  return static_cast<AviRecorder*>(recorder)->Process();
}

bool AviRecorder::Process() {
  switch (timer_->Wait(kThreadWaitMs)) {
    case kEventError:
      return false;
    case kEventTimeout:
      return true;
    default:
      break;
  }
  CriticalSectionScoped cs(lock_.get());
  if (thread_ == nullptr) return false;
  I420Picture* frame = framesQueue_.DueFrame();
  // With no picture due, queued audio also stays where it is until a later wake-up.
  if (frame == nullptr) return true;

  const uint32_t frameRate = videoCodec_.maxFramerate;
  const int64_t frameLengthMs = 1000 / frameRate;
  int32_t error = 0;
  if (videoOnly_) {
    // Counted before the skip test and the encoding, so in video-only recordings this number
    // includes skipped and failed pictures.
    ++writtenVideoFrames_;
    if (SkipsVideoOnlyPicture(writtenVideoFrames_, frameRate)) {
      writtenVideoMs_ += frameLengthMs;
    } else {
      error = EncodeAndStoreFrame(*frame);
      if (error == 0) {
        writtenVideoMs_ += frameLengthMs;
      } else {
        Trace::Add(kTraceError, kTraceVideo, id_, "AviRecorder::Process() error writing to file.");
      }
    }
    return error == 0;
  }
  if (!firstAudioReceived_) return true;
  WriteDueAudio(*frame);
  // Audio leads: the current picture is written again until the video catches up.
  while (writtenAudioMs_ > writtenVideoMs_) {
    error = EncodeAndStoreFrame(*frame);
    if (error != 0) {
      Trace::Add(kTraceError, kTraceVideo, id_, "AviRecorder::Process() error writing to file.");
      break;
    }
    writtenVideoMs_ += frameLengthMs;
    ++writtenVideoFrames_;
    // Makes up for the truncated frame length: at 30 pictures a second, 30 x 33 = 990 ms, and the
    // added 10 ms completes the second.
    if (writtenVideoFrames_ % frameRate == 0) writtenVideoMs_ += 1000 % frameLengthMs;
  }
  return error == 0;
}

void AviRecorder::WriteDueAudio(const I420Picture& frame) {
  if (writtenVideoFrames_ == 0) {
    // Audio from before the first picture has nothing to go with.
    while (!audioQueue_.empty() && audioQueue_.front()->playoutTimeMs < frame.RenderTimeMs()) audioQueue_.pop_front();
  }
  const int64_t now = TickTime::Now();
  // Blocks leave strictly in arrival order, so one whose playout time is still ahead holds back
  // those behind it.
  while (!audioQueue_.empty() && audioQueue_.front()->playoutTimeMs < now) {
    const QueuedAudioBlock& block = *audioQueue_.front();
    file_->IncomingData(block.data, block.length);
    writtenAudioMs_ += block.durationMs;
    audioQueue_.pop_front();
  }
}

int32_t AviRecorder::EncodeAndStoreFrame(I420Picture& frame) {
  if (!IsRecording() || frame.IsEmpty()) return -1;
  if (resizer_.FitTo(frame, videoCodec_.width, videoCodec_.height) != 0) return -1;
  if (_stricmp(videoCodec_.plName, "I420") == 0) {
    const int packed = PackedPictureSize(kVideoI420, videoCodec_.width, videoCodec_.height);
    if (encoded_.EnsureBuffer(static_cast<uint32_t>(packed)) != 0) return -1;
    const int length = PackPicture(frame, packed, encoded_.payloadData);
    // A failed packing becomes size 0 and is then handled like a picture the encoder dropped.
    encoded_.payloadSize = length > 0 ? static_cast<uint32_t>(length) : 0;
    encoded_.frameType = kVideoFrameKey;
  } else if (videoBridge_.Encode(frame, encoded_) != 0) {
    return -1;
  }
  if (encoded_.payloadSize == 0) {
    Trace::Add(kTraceError, kTraceVideo, id_,
               "FileRecorder::RecordVideoToFile() frame dropped by encoder bitrate likely to low.");
    // Counts as success, so the caller still advances the video time and its catch-up loop can
    // end.
    return 0;
  }
  if (file_->IncomingVideoData(reinterpret_cast<const int8_t*>(encoded_.payloadData), encoded_.payloadSize) != 0) {
    Trace::Add(kTraceError, kTraceVideo, id_, "Error writing AVI file");
    return -1;
  }
  return 0;
}

size_t AviRecorder::QueuedAudioBlocks() const {
  CriticalSectionScoped cs(lock_.get());
  return audioQueue_.size();
}

uint64_t AviRecorder::WrittenVideoFrames() const {
  CriticalSectionScoped cs(lock_.get());
  return writtenVideoFrames_;
}

int64_t AviRecorder::WrittenVideoMs() const {
  CriticalSectionScoped cs(lock_.get());
  return writtenVideoMs_;
}

int64_t AviRecorder::WrittenAudioMs() const {
  CriticalSectionScoped cs(lock_.get());
  return writtenAudioMs_;
}

}  // namespace dederi
