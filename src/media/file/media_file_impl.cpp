// The one implementation of MediaFile. The play/record lock guards all state; the callback lock
// guards only the callback pointer and is taken after the state lock is released, so callbacks
// may call back into the module.
#include <platform/text.h>

#include <cstring>
#include <memory>
#include <utility>

#include "media/file/media_file.h"
#include "media/file/media_file_utility.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"
#include "media/system/video_codec.h"

namespace dederi {
namespace {

// Includes the terminator, so StoreName keeps at most 511 bytes of a name.
constexpr size_t kMaxFileNameSize = 512;
constexpr uint32_t kMinPlayDurationMs = 20;

// Keeps the low 32 bits of an address, which is what the %x in the trace lines takes.
unsigned Ptr(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

bool NeedsCodec(FileFormat format) {
  return format == FileFormat::PreEncoded || format == FileFormat::Pcm16kHz || format == FileFormat::Pcm8kHz ||
         format == FileFormat::Pcm32kHz;
}

bool ValidFrequency(uint32_t hz) {
  return hz == 8000 || hz == 16000 || hz == 32000;
}

// Checks shared by the start routines; their lines carry no module id.
bool ValidStartStop(uint32_t startPointMs, uint32_t stopPointMs) {
  // A stop of 0 means play to the end, so the start point has nothing to be compared with.
  if (stopPointMs == 0) return true;
  if (startPointMs >= stopPointMs) {
    Trace::Add(kTraceError, kTraceFile, -1, "startPointMs must be less than stopPointMs!");
    return false;
  }
  // The check above has already ensured start < stop, so this unsigned subtraction cannot wrap. A
  // range of 1000 to 1015 gives 15 and is refused; 1000 to 1020 gives 20 and passes.
  if (stopPointMs - startPointMs < kMinPlayDurationMs) {
    Trace::Add(kTraceError, kTraceFile, -1, "minimum play duration for files is 20 ms!");
    return false;
  }
  return true;
}

class MediaFileImpl : public MediaFile {
 public:
  explicit MediaFileImpl(int32_t id) : id_(id) {
    // Zeroing gives pltype 0 and an empty plname, the pair that CodecInfo reads as an unknown
    // codec.
    std::memset(&codec_, 0, sizeof(codec_));
    Trace::Add(kTraceMemory, kTraceFile, id_, "Created");
  }

  ~MediaFileImpl() override {
    Trace::Add(kTraceMemory, kTraceFile, id_, "~MediaFileImpl()");
    // Held across both stop calls, which take the same lock again. It is released at the end of
    // this body, before the member lock_ is destroyed.
    CriticalSectionScoped lock(*lock_);
    if (playing_) StopPlaying();
    if (recording_) StopRecording();
    // Needed even after the stops: with neither flag set no stop runs, yet a reader or writer may
    // still be there.
    utility_.reset();
    CloseOwnedStream();
  }

  int32_t ChangeUniqueId(int32_t id) override {
    CriticalSectionScoped lock(*lock_);
    id_ = id;
    return 0;
  }

  int32_t TimeUntilNextProcess() override {
    Trace::Add(kTraceWarning, kTraceFile, id_, "TimeUntilNextProcess: This method is not used by MediaFile class.");
    return -1;
  }

  int32_t Process() override {
    Trace::Add(kTraceWarning, kTraceFile, id_, "Process: This method is not used by MediaFile class.");
    return -1;
  }

  int32_t PlayoutData(int8_t* buffer, uint32_t& lengthInBytes) override {
    // The flag matters for AVI alone, where it picks the audio or the picture track; for the other
    // formats PlayoutData and PlayoutVideoData read the same way.
    return Playout(buffer, lengthInBytes, false);
  }

  int32_t PlayoutVideoData(int8_t* buffer, uint32_t& lengthInBytes) override {
    return Playout(buffer, lengthInBytes, true);
  }

  int32_t PlayoutStereoData(int8_t* left, int8_t* right, uint32_t& lengthInBytes) override {
    Trace::Add(kTraceStream, kTraceFile, id_, "MediaFileImpl::PlayoutStereoData(Left = 0x%x, Right = 0x%x, Len= %ld)",
               Ptr(left), Ptr(right), static_cast<int32_t>(lengthInBytes));
    const uint32_t bufferLength = lengthInBytes;
    // Cleared before the checks so that each early return reports 0 bytes; the buffer size lives
    // on in bufferLength.
    lengthInBytes = 0;
    if (left == nullptr || right == nullptr || bufferLength == 0) {
      Trace::Add(kTraceError, kTraceFile, id_, "A buffer pointer or the length is NULL!");
      return -1;
    }
    // Stays 0 when nothing is read, and HandlePlayoutBlock takes that as the end of the file.
    int32_t read = 0;
    {
      CriticalSectionScoped lock(*lock_);
      if (!playing_ || !stereo_) {
        Trace::Add(kTraceWarning, kTraceFile, id_, "Not currently playing stereo!");
        return -1;
      }
      if (utility_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "Playing stereo, but the FileUtility objects is NULL!");
        // This path stops the playout without raising PlayFileEnded; the caller learns of it from
        // the -1.
        StopPlaying();
        return -1;
      }
      if (format_ != FileFormat::Wav) {
        // Ends the playout below.
        Trace::Add(kTraceError, kTraceFile, id_, "Trying to read non-WAV as stereo audio (not supported)");
      } else {
        read = utility_->ReadWavDataAsStereo(*in_stream_, left, right, bufferLength);
        if (read > 0) lengthInBytes = static_cast<uint32_t>(read);
      }
    }
    // Called after the scope above has released the state lock, because it may run callbacks that
    // call back into the module. The result is 0 even when the file ended; the caller sees that
    // from the length of 0.
    HandlePlayoutBlock(read);
    return 0;
  }

  int32_t StartPlayingFromFile(const char* fileNameUTF8, uint32_t notificationTimeMs, bool loop, FileFormat format,
                               const CodecInst* codec, uint32_t startPointMs, uint32_t stopPointMs) override {
    return StartPlayingFile(fileNameUTF8, notificationTimeMs, loop, false, format, codec, startPointMs, stopPointMs);
  }

  int32_t StartPlayingVideoFromFile(const char* fileNameUTF8, bool loop, bool videoOnly, FileFormat format) override {
    return StartPlayingFile(fileNameUTF8, 0, loop, videoOnly, format, nullptr, 0, 0);
  }

  int32_t StartPlayingFromStream(InStream& stream, uint32_t notificationTimeMs, FileFormat format,
                                 const CodecInst* codec, uint32_t startPointMs, uint32_t stopPointMs) override {
    return StartPlaying(stream, nullptr, false, notificationTimeMs, format, codec, startPointMs, stopPointMs, true);
  }

  int32_t StopPlaying() override {
    // The lock is taken again here by threads that already hold it, since StartPlaying and
    // HandlePlayoutBlock call this from inside their own locked sections.
    CriticalSectionScoped lock(*lock_);
    stereo_ = false;
    // The clean-up comes before the playing_ test because StartPlaying uses this method to undo a
    // start that failed before playing_ was set. The -1 returned then is ignored there.
    utility_.reset();
    // in_stream_ is set only once a start has succeeded. After a failed start it is null, and
    // StartPlayingFile closes the file it opened itself.
    if (in_stream_ != nullptr) CloseOwnedStream();
    in_stream_ = nullptr;
    codec_.pltype = 0;
    codec_.plname[0] = '\0';
    if (!playing_) {
      Trace::Add(kTraceWarning, kTraceFile, id_, "playing is not active!");
      return -1;
    }
    playing_ = false;
    // No case in the format switches matches this value, so an idle module has no reader or writer
    // selected.
    format_ = kIdle;
    return 0;
  }

  bool IsPlaying() override {
    CriticalSectionScoped lock(*lock_);
    return playing_;
  }

  int32_t PositionMs(uint32_t& positionMs) const override {
    CriticalSectionScoped lock(*lock_);
    if (!playing_) {
      positionMs = 0;
      return -1;
    }
    // The value stored after the last block, not a fresh question to the reader, so it moves on
    // only when a block is pulled.
    positionMs = playout_position_ms_;
    return 0;
  }

  int32_t IncomingData(const int8_t* buffer, uint32_t bufferLengthInBytes) override {
    // The flag picks the audio or the picture track of an AVI file. It also decides whether the
    // block advances the recorded time.
    return Incoming(buffer, bufferLengthInBytes, false);
  }

  int32_t IncomingVideoData(const int8_t* buffer, uint32_t bufferLengthInBytes) override {
    return Incoming(buffer, bufferLengthInBytes, true);
  }

  int32_t StartRecordingToFile(const char* fileNameUTF8, FileFormat format, const CodecInst& codec,
                               uint32_t notificationTimeMs, uint32_t maxSizeBytes) override {
    return StartRecordingFile(fileNameUTF8, format, codec, nullptr, notificationTimeMs, maxSizeBytes, false);
  }

  int32_t StartRecordingVideoToFile(const char* fileNameUTF8, FileFormat format, const CodecInst& codec,
                                    const VideoCodec& videoCodec, bool videoOnly) override {
    return StartRecordingFile(fileNameUTF8, format, codec, &videoCodec, 0, 0, videoOnly);
  }

  int32_t StartRecordingToStream(OutStream& stream, FileFormat format, const CodecInst& codec,
                                 uint32_t notificationTimeMs) override {
    return StartRecording(stream, nullptr, format, codec, nullptr, notificationTimeMs, false);
  }

  int32_t StopRecording() override {
    CriticalSectionScoped lock(*lock_);
    // Unlike StopPlaying, this tests the flag first, so a failed start gets only its writer
    // removed here; StartRecording sets the stream, format and codec fields after its checks.
    if (!recording_) {
      Trace::Add(kTraceWarning, kTraceFile, id_, "recording is not active!");
      // A start that failed half-way leaves its writer behind; the module goes back to idle.
      if (!playing_) utility_.reset();
      return -1;
    }
    stereo_ = false;
    // Has to run while the writer and the stream both still exist: the length is known only now,
    // and the header sits in a stream that is about to be closed.
    if (utility_ != nullptr && out_stream_ != nullptr && format_ == FileFormat::Wav) {
      utility_->RewriteWavHeader(*out_stream_);
    }
    // The AVI writer has the file itself, so it must finish before the reset below destroys it.
    if (utility_ != nullptr && format_ == FileFormat::Avi) utility_->FinishAviFile();
    utility_.reset();
    // Does nothing when the recording went to a stream of the caller's, as owned_stream_ is then
    // null.
    if (out_stream_ != nullptr) CloseOwnedStream();
    out_stream_ = nullptr;
    recording_ = false;
    format_ = kIdle;
    codec_.pltype = 0;
    codec_.plname[0] = '\0';
    return 0;
  }

  bool IsRecording() override {
    CriticalSectionScoped lock(*lock_);
    return recording_;
  }

  int32_t RecordedMs(uint32_t& durationMs) override {
    CriticalSectionScoped lock(*lock_);
    if (!recording_) {
      durationMs = 0;
      return -1;
    }
    durationMs = record_duration_ms_;
    return 0;
  }

  bool IsStereo() override {
    CriticalSectionScoped lock(*lock_);
    return stereo_;
  }

  int32_t SetFileCallback(FileCallback* callback) override {
    CriticalSectionScoped lock(*callback_lock_);
    callback_ = callback;
    return 0;
  }

  int32_t DurationOfFile(const char* fileNameUTF8, uint32_t& durationMs, FileFormat format,
                         uint32_t frequencyInHz) override {
    durationMs = 0;
    if (fileNameUTF8 == nullptr || fileNameUTF8[0] == '\0') {
      Trace::Add(kTraceError, kTraceFile, -1, "FileName not specified!");
      return -1;
    }
    if (!ValidFrequency(frequencyInHz)) {
      Trace::Add(kTraceError, kTraceFile, -1, "Frequency should be 8000, 16000 or 32000 (Hz)");
      return -1;
    }
    // A separate local utility does the measuring, so a playout or recording in progress keeps its
    // own reader or writer.
    ModuleFileUtility utility(id_);
    const int32_t duration = utility.DurationOfFile(fileNameUTF8, format, frequencyInHz);
    // durationMs was set to 0 at the top and stays so on this failure.
    if (duration < 0) return -1;
    durationMs = static_cast<uint32_t>(duration);
    return 0;
  }

  int32_t CodecInfo(CodecInst& codec) const override {
    CriticalSectionScoped lock(*lock_);
    if (!playing_ && !recording_) {
      Trace::Add(kTraceError, kTraceFile, id_, "Neither playout nor recording has been initialized!");
      return -1;
    }
    // Both fields must be blank to count as unknown, because payload type 0 alone is a real one:
    // it is the static RTP type of PCMU.
    if (codec_.pltype == 0 && codec_.plname[0] == '\0') {
      Trace::Add(kTraceError, kTraceFile, id_, "The CodecInst for %s is unknown!", playing_ ? "Playback" : "Recording");
      return -1;
    }
    codec = codec_;
    return 0;
  }

  int32_t VideoCodecInfo(VideoCodec& codec) const override {
    CriticalSectionScoped lock(*lock_);
    if (!playing_ && !recording_) {
      Trace::Add(kTraceError, kTraceFile, id_, "Neither playout nor recording has been initialized!");
      return -1;
    }
    // Asks the reader or writer directly; unlike the audio codec, no copy of the video codec is
    // kept in this class.
    if (utility_ == nullptr) return -1;
    return utility_->VideoCodecInfo(codec);
  }

 private:
  // The format word while idle.
  static constexpr FileFormat kIdle = static_cast<FileFormat>(-1);

  const char* NameForLog() const { return file_name_[0] != '\0' ? file_name_ : "(name not set)"; }

  void StoreName(const char* fileNameUTF8) {
    // strncpy leaves the buffer unterminated when the name is 511 bytes or longer, hence the
    // explicit terminator in the last byte. A longer name is cut, which affects only the trace
    // lines that print it.
    std::strncpy(file_name_, fileNameUTF8, kMaxFileNameSize - 1);
    file_name_[kMaxFileNameSize - 1] = '\0';
  }

  void CloseOwnedStream() {
    // owned_stream_ is null for streams the caller passed in, so those are never closed here. A
    // second call is harmless for the same reason.
    if (owned_stream_ == nullptr) return;
    owned_stream_->CloseFile();
    owned_stream_.reset();
  }

  int32_t StartPlayingFile(const char* fileNameUTF8, uint32_t notificationTimeMs, bool loop, bool videoOnly,
                           FileFormat format, const CodecInst* codec, uint32_t startPointMs, uint32_t stopPointMs) {
    if (fileNameUTF8 == nullptr || fileNameUTF8[0] == '\0') {
      Trace::Add(kTraceError, kTraceFile, -1, "FileName not specified!");
      return -1;
    }
    if (NeedsCodec(format) && codec == nullptr) {
      Trace::Add(kTraceError, kTraceFile, -1, "Codec info required for file format specified!");
      return -1;
    }
    if (!ValidStartStop(startPointMs, stopPointMs)) return -1;
    // Without looping, a notification beyond the played range could not be reached: 1000 to 3000
    // plays 2000 ms, so a time of 2500 is refused. The test applies only when both points are
    // non-zero, and ValidStartStop has made the subtraction free of wrap-around.
    if (startPointMs != 0 && stopPointMs != 0 && !loop && notificationTimeMs > stopPointMs - startPointMs) {
      Trace::Add(kTraceError, kTraceFile, id_,
                 "specified notification time is longer than amount of ms that will be played");
      return -1;
    }

    std::unique_ptr<FileWrapper> stream(FileWrapper::Create());
    if (stream == nullptr) {
      Trace::Add(kTraceMemory, kTraceFile, id_, "Failed to allocate input stream for file %s", fileNameUTF8);
      return -1;
    }
    // AVI files are opened by the AVI reader itself, by name.
    const bool opened = format != FileFormat::Avi;
    // Looping of an opened file is handed to the stream here, so StartPlaying uses its loop
    // argument only for AVI.
    if (opened && stream->OpenFile(fileNameUTF8, true, loop) == -1) {
      Trace::Add(kTraceError, kTraceFile, id_, "Could not open input file %s", fileNameUTF8);
      return -1;
    }
    // Taken here and again inside StartPlaying, so that no other thread can stop the playout
    // between playing_ becoming true and owned_stream_ receiving the file.
    CriticalSectionScoped lock(*lock_);
    if (StartPlaying(*stream, fileNameUTF8, loop, notificationTimeMs, format, codec, startPointMs, stopPointMs,
                     videoOnly) == -1) {
      // StartPlaying never closes the stream it was given, so the file opened above is closed here
      // before the local pointer deletes the wrapper.
      if (opened) stream->CloseFile();
      return -1;
    }
    // Moving the pointer leaves the wrapper at the same address, so in_stream_, set inside
    // StartPlaying, still points to it.
    owned_stream_ = std::move(stream);
    StoreName(fileNameUTF8);
    return 0;
  }

  int32_t StartPlaying(InStream& stream, const char* fileNameUTF8, bool loop, uint32_t notificationTimeMs,
                       FileFormat format, const CodecInst* codec, uint32_t startPointMs, uint32_t stopPointMs,
                       bool videoOnly) {
    // Repeated from StartPlayingFile because StartPlayingFromStream comes here directly. The
    // PreEncoded and PCM cases below dereference codec and rely on it.
    if (NeedsCodec(format) && codec == nullptr) {
      Trace::Add(kTraceError, kTraceFile, -1, "Codec info required for file format specified!");
      return -1;
    }
    if (!ValidStartStop(startPointMs, stopPointMs)) return -1;

    CriticalSectionScoped lock(*lock_);
    // Playing and recording share utility_, codec_, format_ and notification_ms_, so one module
    // does one of them at a time.
    if (playing_ || recording_) {
      Trace::Add(kTraceError, kTraceFile, id_, "StartPlaying called, but already playing or recording file %s",
                 NameForLog());
      return -1;
    }
    if (utility_ != nullptr) {
      Trace::Add(kTraceError, kTraceFile, id_, "StartPlaying called, but FileUtilityObj already exists!");
      return -1;
    }
    utility_ = std::make_unique<ModuleFileUtility>(id_);

    // The cases below only record why they failed; the common exit after the switch traces the
    // text and cleans up.
    const char* failure = nullptr;
    switch (format) {
      case FileFormat::Wav:
        if (utility_->InitWavReading(stream, startPointMs, stopPointMs) == -1) failure = "Not a valid WAV file!";
        break;
      case FileFormat::Compressed:
        if (utility_->InitCompressedReading(stream, startPointMs, stopPointMs) == -1) {
          failure = "Not a valid Compressed file!";
        }
        break;
      case FileFormat::Avi:
        // The AVI reader works from the name and does its own looping, so the stream argument goes
        // unused in this case.
        if (utility_->PrepareAviReading(fileNameUTF8, videoOnly, loop) == -1) failure = "Not a valid AVI file!";
        break;
      case FileFormat::PreEncoded:
        // The start and stop points are not passed on, so they have no effect on this format.
        if (utility_->PreparePreEncodedReading(stream, *codec) == -1) failure = "Not a valid PreEncoded file!";
        break;
      case FileFormat::Pcm16kHz:
      case FileFormat::Pcm8kHz:
      case FileFormat::Pcm32kHz:
        // The rate comes from the codec and not from the format code: Pcm8kHz with a plfreq of
        // 16000 is set up for 16000 Hz. A negative plfreq becomes a huge unsigned number and is
        // refused as well.
        if (!ValidFrequency(static_cast<uint32_t>(codec->plfreq))) {
          failure = "Frequency should be 8000, 16000 or 32000 (Hz)";
        } else if (utility_->InitPCMReading(stream, startPointMs, stopPointMs, static_cast<uint32_t>(codec->plfreq)) ==
                   -1) {
          failure = "Not a valid raw 8 or 16 KHz PCM file!";
        }
        break;
      default:
        // A format without a case sets no failure, so whether the start goes on is decided by
        // codec_info below.
        break;
    }
    if (failure != nullptr) {
      Trace::Add(kTraceError, kTraceFile, id_, "%s", failure);
      StopPlaying();
      return -1;
    }

    format_ = format;
    // For playout the codec comes from the reader, so CodecInfo reports what the reader made of
    // the input, not the caller's argument.
    if (utility_->codec_info(codec_) == -1) {
      Trace::Add(kTraceError, kTraceFile, id_, "Failed to retrieve codec info!");
      StopPlaying();
      return -1;
    }
    // Can be tested only now, once the reader has supplied the channel count. PlayoutStereoData
    // depends on this flag.
    stereo_ = codec_.channels == 2;
    if (stereo_ && format != FileFormat::Wav) {
      Trace::Add(kTraceWarning, kTraceFile, id_, "Stereo is only allowed for WAV files");
      StopPlaying();
      return -1;
    }
    // The playing state is set only after the last check, so the failure exits above find
    // in_stream_ still null and have no stream to close.
    playing_ = true;
    notification_ms_ = notificationTimeMs;
    // Taken from the reader instead of set to 0, so PositionMs has a value before the first block
    // is pulled.
    playout_position_ms_ = utility_->PlayoutPosition();
    in_stream_ = &stream;
    return 0;
  }

  int32_t Playout(int8_t* buffer, uint32_t& lengthInBytes, bool video) {
    Trace::Add(kTraceStream, kTraceFile, id_, "MediaFileImpl::PlayoutData(buffer= 0x%x, bufLen= %ld)", Ptr(buffer),
               static_cast<int32_t>(lengthInBytes));
    const uint32_t bufferLength = lengthInBytes;
    // Cleared before the checks so that each early return reports 0 bytes.
    lengthInBytes = 0;
    if (buffer == nullptr || bufferLength == 0) {
      Trace::Add(kTraceError, kTraceFile, id_, "Buffer pointer or length is NULL!");
      return -1;
    }
    // A format without a case below leaves this at 0, which ends the playout.
    int32_t read = 0;
    {
      CriticalSectionScoped lock(*lock_);
      if (!playing_) {
        Trace::Add(kTraceWarning, kTraceFile, id_, "Not currently playing!");
        return -1;
      }
      if (utility_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "Playing, but no FileUtility object!");
        // Stops without raising PlayFileEnded, as the method returns before reaching
        // HandlePlayoutBlock.
        StopPlaying();
        return -1;
      }
      switch (format_) {
        case FileFormat::Wav:
          read = utility_->ReadWavDataAsMono(*in_stream_, buffer, bufferLength);
          break;
        case FileFormat::Compressed:
          read = utility_->ReadCompressedData(*in_stream_, buffer, bufferLength);
          break;
        case FileFormat::Avi:
          read = video ? utility_->TakeAviVideo(buffer, bufferLength) : utility_->TakeAviAudio(buffer, bufferLength);
          break;
        case FileFormat::PreEncoded:
          read = utility_->ReadPreEncodedData(*in_stream_, buffer, bufferLength);
          break;
        case FileFormat::Pcm16kHz:
        case FileFormat::Pcm8kHz:
        case FileFormat::Pcm32kHz:
          read = utility_->ReadPCMData(*in_stream_, buffer, bufferLength);
          break;
        default:
          break;
      }
      // A negative result leaves the length at 0, so a read error looks to the caller just like
      // the end of the file: a return of 0 and PlayFileEnded.
      if (read > 0) lengthInBytes = static_cast<uint32_t>(read);
      // Pre-encoded frames carry no time of their own: no position, no notification.
      if (format_ == FileFormat::PreEncoded && read > 0) return 0;
    }
    HandlePlayoutBlock(read);
    return 0;
  }

  // After a block was read (read > 0) or the file ended (read <= 0).
  void HandlePlayoutBlock(int32_t read) {
    // What happened is noted in locals under the state lock and reported after its release, since
    // the fields may change once the lock is gone.
    bool ended = false;
    bool notify = false;
    uint32_t position = 0;
    {
      CriticalSectionScoped lock(*lock_);
      if (read <= 0) {
        // The return value is ignored: another thread may have stopped the playout after the block
        // was read, and PlayFileEnded is raised all the same.
        StopPlaying();
        ended = true;
      } else if (utility_ != nullptr) {
        // The null test guards the gap between the read and this section, in which the state lock
        // was free and a stop could have removed the reader.
        playout_position_ms_ = utility_->PlayoutPosition();
        position = playout_position_ms_;
        if (notification_ms_ > 0 && playout_position_ms_ >= notification_ms_) {
          // Makes the notification fire once per start. With a time of 50 and positions rising by
          // 30 ms, it fires at 60, and the callback is given 60 and not 50.
          notification_ms_ = 0;
          notify = true;
        }
      }
    }
    // Held during the callbacks, so SetFileCallback on another thread waits until they return and
    // the object cannot be replaced in the middle of a call. The state lock is free by now, which
    // lets a callback stop or restart the playout.
    CriticalSectionScoped lock(*callback_lock_);
    if (callback_ == nullptr) return;
    if (notify) callback_->PlayNotification(id_, position);
    if (ended) callback_->PlayFileEnded(id_);
  }

  int32_t StartRecordingFile(const char* fileNameUTF8, FileFormat format, const CodecInst& codec,
                             const VideoCodec* videoCodec, uint32_t notificationTimeMs, uint32_t maxSizeBytes,
                             bool videoOnly) {
    if (fileNameUTF8 == nullptr || fileNameUTF8[0] == '\0') {
      Trace::Add(kTraceError, kTraceFile, -1, "FileName not specified!");
      return -1;
    }
    std::unique_ptr<FileWrapper> stream(FileWrapper::Create());
    if (stream == nullptr) {
      Trace::Add(kTraceMemory, kTraceFile, id_, "Failed to allocate memory for output stream");
      return -1;
    }
    // An AVI recording is opened by its writer from the name, so the wrapper stays unopened and
    // the size limit below is not applied.
    const bool opened = format != FileFormat::Avi;
    if (opened) {
      if (stream->OpenFile(fileNameUTF8, false) == -1) {
        Trace::Add(kTraceError, kTraceFile, id_, "Could not open output file '%s' for writing!", fileNameUTF8);
        return -1;
      }
      // The limit lives in the stream; this class keeps no byte count of its own and would notice
      // a refused write only as a short count in Incoming.
      if (maxSizeBytes > 0) stream->SetMaxFileSize(maxSizeBytes);
    }
    // Spans the start and the ownership transfer, so no other thread can stop the recording before
    // owned_stream_ holds the file.
    CriticalSectionScoped lock(*lock_);
    if (StartRecording(*stream, fileNameUTF8, format, codec, videoCodec, notificationTimeMs, videoOnly) == -1) {
      if (opened) stream->CloseFile();
      return -1;
    }
    // out_stream_ already points to this wrapper, and the move does not change its address.
    owned_stream_ = std::move(stream);
    StoreName(fileNameUTF8);
    return 0;
  }

  int32_t StartRecording(OutStream& stream, const char* fileNameUTF8, FileFormat format, const CodecInst& codec,
                         const VideoCodec* videoCodec, uint32_t notificationTimeMs, bool videoOnly) {
    CriticalSectionScoped lock(*lock_);
    if (recording_ || playing_) {
      Trace::Add(kTraceError, kTraceFile, id_, "StartRecording called, but already recording or playing file %s!",
                 file_name_);
      return -1;
    }
    if (utility_ != nullptr) {
      Trace::Add(kTraceError, kTraceFile, id_, "StartRecording called, but fileUtilityObj already exists!");
      // With neither flag set, StopRecording only drops the leftover writer. This start still
      // fails, but the next one finds utility_ empty.
      StopRecording();
      return -1;
    }
    utility_ = std::make_unique<ModuleFileUtility>(id_);
    // Starts as the caller's codec and is replaced only for AVI, where the writer's own
    // description is what CodecInfo should return later.
    CodecInst stored = codec;

    const char* failure = nullptr;
    switch (format) {
      case FileFormat::Wav:
        if (utility_->PrepareWavWriting(stream, codec) == -1) failure = "Failed to initialize WAV file!";
        break;
      case FileFormat::Compressed:
        if (utility_->InitCompressedWriting(stream, codec) == -1) failure = "Failed to initialize Compressed file!";
        break;
      case FileFormat::Avi: {
        // Recordings started without a video codec describe none, which the writer refuses.
        const VideoCodec noVideo;
        // The second call runs only if the first succeeded, so stored is filled from a writer that
        // has been set up.
        if (utility_->InitAviWriting(fileNameUTF8, codec, videoCodec != nullptr ? *videoCodec : noVideo, videoOnly) ==
                -1 ||
            utility_->codec_info(stored) == -1) {
          failure = "Failed to initialize AVI file!";
        }
        break;
      }
      case FileFormat::PreEncoded:
        if (utility_->PreparePreEncodedWriting(stream, codec) == -1) failure = "Failed to initialize Pre-Encoded file!";
        break;
      case FileFormat::Pcm16kHz:
      case FileFormat::Pcm8kHz:
        // As in playout, the writer's rate comes from plfreq and not from the format code.
        // Pcm32kHz has no case here, so it can be played but is refused for recording.
        if (!ValidFrequency(static_cast<uint32_t>(codec.plfreq))) {
          failure = "Frequency should be 8000, 16000 or 32000 (Hz)";
        } else if (utility_->PreparePCMWriting(stream, static_cast<uint32_t>(codec.plfreq)) == -1) {
          failure = "Failed to initialize 8 or 16KHz PCM file!";
        }
        break;
      default:
        Trace::Add(kTraceError, kTraceFile, id_, "Invalid file format %d specified!", static_cast<int>(format));
        // recording_ is still false, so this call just removes the new writer and traces a
        // warning; the same goes for the failure exits below.
        StopRecording();
        return -1;
    }
    if (failure != nullptr) {
      Trace::Add(kTraceError, kTraceFile, id_, "%s", failure);
      StopRecording();
      return -1;
    }

    // Tested on stored and not on codec, because the AVI writer may have changed the description.
    if (stored.channels == 2) {
      if (format != FileFormat::Wav) {
        Trace::Add(kTraceWarning, kTraceFile, id_, "Stereo is only allowed for WAV files");
        StopRecording();
        return -1;
      }
      if (_stricmp(stored.plname, "L16") != 0 && _stricmp(stored.plname, "PCMU") != 0 &&
          _stricmp(stored.plname, "PCMA") != 0) {
        Trace::Add(kTraceWarning, kTraceFile, id_, "Stereo is only allowed for codec PCMU, PCMA and L16 ");
        StopRecording();
        return -1;
      }
      // Set only for stereo; mono relies on the flag being false while idle, which StopPlaying and
      // StopRecording see to.
      stereo_ = true;
    }
    // From here on nothing can fail, so the recording state is set as a whole or not at all.
    codec_ = stored;
    format_ = format;
    out_stream_ = &stream;
    recording_ = true;
    notification_ms_ = notificationTimeMs;
    record_duration_ms_ = 0;
    return 0;
  }

  int32_t Incoming(const int8_t* buffer, uint32_t bufferLength, bool video) {
    Trace::Add(kTraceStream, kTraceFile, id_, "MediaFile::IncomingData(buffer= 0x%x, bufLen= %hd", Ptr(buffer),
               static_cast<int>(bufferLength));
    if (buffer == nullptr || bufferLength == 0) {
      Trace::Add(kTraceError, kTraceFile, id_, "Buffer pointer or length is NULL!");
      return -1;
    }
    bool notify = false;
    bool ended = false;
    uint32_t duration = 0;
    {
      CriticalSectionScoped lock(*lock_);
      if (!recording_) {
        Trace::Add(kTraceWarning, kTraceFile, id_, "Not currently recording!");
        return -1;
      }
      if (out_stream_ == nullptr) {
        Trace::Add(kTraceError, kTraceFile, id_, "Recording is active, but output stream is NULL!");
        return -1;
      }
      // Default for encoded blocks: each counts as one packet of pacsize samples, whatever its
      // size in bytes. With pacsize 160 and plfreq 8000 that adds 20 ms.
      int32_t samples = codec_.pacsize;
      int32_t written = 0;
      switch (format_) {
        case FileFormat::Wav:
          written = utility_->WriteWavData(*out_stream_, buffer, bufferLength);
          // Interleaved stereo holds two samples per instant.
          if (written > 0 && _stricmp(codec_.plname, "L16") == 0) {
            // Two bytes per sample and channel: 640 bytes of stereo give 640 / 4 = 160 samples per
            // channel, which is 10 ms at 16 kHz. Without the channel factor stereo would count
            // double.
            samples = written / (2 * (codec_.channels == 2 ? 2 : 1));
          }
          break;
        case FileFormat::Compressed:
          written = utility_->WriteCompressedData(*out_stream_, buffer, bufferLength);
          break;
        case FileFormat::Avi:
          written = video ? utility_->PutAviVideo(buffer, bufferLength) : utility_->PutAviAudio(buffer, bufferLength);
          // 16-bit PCM blocks count by their samples, as in WAV files.
          if (!video && written > 0 && _stricmp(codec_.plname, "L16") == 0) {
            // No channel factor is needed, as StartRecording refuses stereo outside WAV.
            samples = static_cast<int32_t>(bufferLength / 2);
          }
          break;
        case FileFormat::PreEncoded:
          written = utility_->WritePreEncodedData(*out_stream_, buffer, bufferLength);
          break;
        case FileFormat::Pcm16kHz:
        case FileFormat::Pcm8kHz:
        case FileFormat::Pcm32kHz:
          written = utility_->WritePCMData(*out_stream_, buffer, bufferLength);
          // 320 bytes hold 160 samples, which is 10 ms at 16 kHz.
          if (written > 0) samples = written / 2;
          break;
        default:
          break;
      }
      // Pictures do not advance the time. The lower bound keeps the divisor from becoming 0, as
      // 500 / 1000 would. The division is in whole numbers: at 44100 Hz the divisor is 44, so 441
      // samples count as 10 ms and the remainder is dropped.
      if (!video && codec_.plfreq >= 1000) {
        record_duration_ms_ += static_cast<uint32_t>(samples / (codec_.plfreq / 1000));
      }
      if (notification_ms_ > 0 && record_duration_ms_ >= notification_ms_) {
        // Cleared so that the notification fires once per recording.
        notification_ms_ = 0;
        notify = true;
      }
      duration = record_duration_ms_;
      // The cast makes the comparison signed, so a negative error result counts as too little
      // instead of as a huge unsigned number. Writers may return more than bufferLength, for
      // instance when they count framing bytes.
      if (written < static_cast<int32_t>(bufferLength)) {
        Trace::Add(kTraceWarning, kTraceFile, id_, "Failed to write all requested bytes!");
        // Finishes and closes the file as a normal stop would, so what was written before the
        // failure is kept as a completed recording.
        StopRecording();
        ended = true;
      }
    }
    // Taken after the state lock is released, as in HandlePlayoutBlock. Here one block can raise
    // both callbacks, with the notification before the end.
    CriticalSectionScoped lock(*callback_lock_);
    if (callback_ != nullptr) {
      if (notify) callback_->RecordNotification(id_, duration);
      if (ended) callback_->RecordFileEnded(id_);
    }
    return ended ? -1 : 0;
  }

  int32_t id_;
  // Must allow the same thread to enter it again: StartPlayingFile, StartPlaying and StopPlaying
  // can each hold it at the same time in one call chain.
  std::unique_ptr<CriticalSectionWrapper> lock_{CriticalSectionWrapper::CreateCriticalSection()};
  std::unique_ptr<CriticalSectionWrapper> callback_lock_{CriticalSectionWrapper::CreateCriticalSection()};
  // The reader or writer of the current run. A start is refused while one is present, so each
  // failure exit has to remove it.
  std::unique_ptr<ModuleFileUtility> utility_;
  // Has no initializer of its own; the constructor zeroes it.
  CodecInst codec_;
  // Does not own its target: it points either to owned_stream_ or to the caller's stream, which
  // must then outlive the playout. Null when nothing is played.
  InStream* in_stream_ = nullptr;
  OutStream* out_stream_ = nullptr;
  std::unique_ptr<FileWrapper> owned_stream_;  // the file the module opened itself, closed at the stop
  FileFormat format_ = kIdle;
  uint32_t record_duration_ms_ = 0;
  uint32_t playout_position_ms_ = 0;
  // Shared by playout and recording. 0 means that no notification was asked for or that it has
  // already fired.
  uint32_t notification_ms_ = 0;
  bool playing_ = false;
  bool recording_ = false;
  bool stereo_ = false;
  char file_name_[kMaxFileNameSize] = {};
  // Not owned and guarded by callback_lock_, so its object must stay alive until SetFileCallback
  // has cleared or replaced it.
  FileCallback* callback_ = nullptr;
};

}  // namespace

MediaFile* MakeMediaFile(int32_t id) {
  return new MediaFileImpl(id);
}

}  // namespace dederi
