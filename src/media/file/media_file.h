// The media file module: the one object through which the media engine plays audio (and AVI
// video) out of a file or stream and records encoded audio (and AVI video) into one. It keeps
// the play and record state, owns the format reader or writer for one playout or recording,
// counts played and recorded milliseconds and tells a FileCallback when a notification time is
// reached and when playing or recording ends. It is passive: it works only when its caller
// pulls (PlayoutData...) or pushes (IncomingData...) one 10 ms block at a time, and although it
// carries the Module operations it is never registered with the process thread.
//
// Every operation returns 0 or -1 unless said otherwise and traces its reason (trace module
// FILE). The end of a played file is no error: the read returns 0 with a length of 0 and
// PlayFileEnded is raised. Callbacks run without the state lock held and may call back in.
#pragma once

#include <cstdint>

#include "media/system/codec_inst.h"
#include "media/system/file_wrapper.h"
#include "media/system/module.h"

namespace dederi {

struct VideoCodec;

// File format codes of the media file module, players and recorders. 5 and 6 are served by nothing.
enum class FileFormat : int32_t {
  Wav = 1,
  Compressed = 2,  // iLBC with a "#!iLBC20\n" or "#!iLBC30\n" header line
  Avi = 3,
  PreEncoded = 4,  // one codec id byte, then frames each behind a 2-byte little-endian length
  Pcm16kHz = 7,    // raw 16-bit little-endian mono PCM
  Pcm8kHz = 8,
  Pcm32kHz = 9,
};

// Implemented by whoever drives a player or recorder (the voice engine's channels and mixers).
class FileCallback {
 public:
  virtual ~FileCallback() = default;
  virtual void PlayNotification(int32_t id, uint32_t durationMs) = 0;
  virtual void RecordNotification(int32_t id, uint32_t durationMs) = 0;
  virtual void PlayFileEnded(int32_t id) = 0;
  virtual void RecordFileEnded(int32_t id) = 0;
};

class MediaFile : public Module {
 public:
  // Stores the id; 0.
  int32_t ChangeUniqueId(int32_t id) override = 0;
  // Not used: -1 with a warning.
  int32_t TimeUntilNextProcess() override = 0;
  int32_t Process() override = 0;
  ~MediaFile() override = default;

  // One 10 ms block (or one codec frame) into buffer; lengthInBytes is the buffer's size on the
  // way in and the bytes delivered on the way out (0 once the file has ended).
  virtual int32_t PlayoutData(int8_t* buffer, uint32_t& lengthInBytes) = 0;
  // One encoded picture of an AVI file.
  virtual int32_t PlayoutVideoData(int8_t* buffer, uint32_t& lengthInBytes) = 0;
  // One block of a stereo WAV file split into its channels; the length is per channel.
  virtual int32_t PlayoutStereoData(int8_t* left, int8_t* right, uint32_t& lengthInBytes) = 0;

  // Formats 4, 7, 8 and 9 need a codec (7 to 9 take only its frequency). A stop of 0 plays to
  // the end; otherwise start < stop and stop - start >= 20 ms.
  virtual int32_t StartPlayingFromFile(const char* fileNameUTF8, uint32_t notificationTimeMs, bool loop,
                                       FileFormat format, const CodecInst* codec = nullptr, uint32_t startPointMs = 0,
                                       uint32_t stopPointMs = 0) = 0;
  virtual int32_t StartPlayingVideoFromFile(const char* fileNameUTF8, bool loop, bool videoOnly, FileFormat format) = 0;
  // The stream stays the caller's; it is read without looping.
  virtual int32_t StartPlayingFromStream(InStream& stream, uint32_t notificationTimeMs, FileFormat format,
                                         const CodecInst* codec = nullptr, uint32_t startPointMs = 0,
                                         uint32_t stopPointMs = 0) = 0;
  // -1 when nothing was playing (the clean-up runs all the same).
  virtual int32_t StopPlaying() = 0;
  virtual bool IsPlaying() = 0;
  virtual int32_t PositionMs(uint32_t& positionMs) const = 0;

  // One encoded block (or AVI picture) into the recording. A write the stream refuses stops
  // the recording, raises RecordFileEnded and returns -1.
  virtual int32_t IncomingData(const int8_t* buffer, uint32_t bufferLengthInBytes) = 0;
  virtual int32_t IncomingVideoData(const int8_t* buffer, uint32_t bufferLengthInBytes) = 0;

  // Formats 4, 7 and 8 need a codec; a maximum size of 0 means no limit. AVI recordings start
  // only through StartRecordingVideoToFile.
  virtual int32_t StartRecordingToFile(const char* fileNameUTF8, FileFormat format, const CodecInst& codec,
                                       uint32_t notificationTimeMs = 0, uint32_t maxSizeBytes = 0) = 0;
  virtual int32_t StartRecordingVideoToFile(const char* fileNameUTF8, FileFormat format, const CodecInst& codec,
                                            const VideoCodec& videoCodec, bool videoOnly = false) = 0;
  // The stream stays the caller's.
  virtual int32_t StartRecordingToStream(OutStream& stream, FileFormat format, const CodecInst& codec,
                                         uint32_t notificationTimeMs = 0) = 0;
  // Finishes the file (the WAV header gets its length, an AVI file its index). -1 when nothing
  // was recording.
  virtual int32_t StopRecording() = 0;
  virtual bool IsRecording() = 0;
  virtual int32_t RecordedMs(uint32_t& durationMs) = 0;

  virtual bool IsStereo() = 0;
  // Null clears; 0.
  virtual int32_t SetFileCallback(FileCallback* callback) = 0;
  // Duration of a WAV, iLBC or raw 8/16 kHz PCM file without playing it; frequency 8000, 16000
  // or 32000. -1 sets durationMs to 0.
  virtual int32_t DurationOfFile(const char* fileNameUTF8, uint32_t& durationMs, FileFormat format,
                                 uint32_t frequencyInHz = 16000) = 0;
  // The codec of what is being played or recorded.
  virtual int32_t CodecInfo(CodecInst& codec) const = 0;
  virtual int32_t VideoCodecInfo(VideoCodec& codec) const = 0;
};

// A new idle module with the given id; ownership passes to the caller (delete it).
MediaFile* MakeMediaFile(int32_t id);

}  // namespace dederi
