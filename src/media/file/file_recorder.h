// Records 10 ms AudioFrames into a media file in the chosen codec: the voice engine records the
// microphone, the playout or a whole call through it. Frames are brought to the file's channels
// (stereo files: WAV with L16, PCMU or PCMA only); L16 files take the samples at the codec's
// rate, every other codec goes through an audio coding module. A write the file refuses (its
// maximum size reached) ends the recording and raises RecordFileEnded.
//
// A recorder is driven by one thread at a time and has no lock of its own. Operations return 0
// or -1; failures are traced (module VOICE) with the recorder's id.
#pragma once

#include <cstdint>

#include "media/coding/audio_frame.h"
#include "media/system/codec_inst.h"
#include "media/file/media_file.h"
#include "media/video/i420_picture.h"
#include "media/system/video_codec.h"

namespace dederi {

class FileRecorder {
 public:
  // A recorder for the file format (1 to 9 but 5 and 6), or null. Delete it with Destroy.
  static FileRecorder* Create(int32_t instanceId, int32_t fileFormat);
  // Accepts null.
  static void Destroy(FileRecorder* recorder);

  // Null clears.
  virtual int32_t SetFileCallback(FileCallback* callback) = 0;
  virtual FileFormat FormatOfRecording() const = 0;
  // The stream stays the caller's. storageFormat is kept and has no further effect.
  virtual int32_t StartRecordingAudioFile(OutStream& destStream, const CodecInst& codec, uint32_t notificationMs,
                                          int32_t storageFormat = 2) = 0;
  virtual int32_t StartRecordingAudioFile(const char* fileNameUTF8, const CodecInst& codec, uint32_t notificationMs,
                                          int32_t storageFormat = 2) = 0;
  // Finishes the file.
  virtual int32_t StopRecording() = 0;
  virtual bool IsRecording() const = 0;
  // The codec recorded with; -1 while no recording is set up.
  virtual int32_t codec_info(CodecInst& codec) const = 0;
  // One 10 ms frame of 8, 16, 32 or 48 kHz audio. playoutTimeMs (of TickTime::Now, may be null)
  // tells when the frame is played, for recorders that interleave it with video.
  virtual int32_t RecordAudioToFile(const AudioFrame& frame, const int64_t* playoutTimeMs = nullptr) = 0;

  // Video into AVI files (format 3); every other recorder answers -1. The recording holds the
  // video and, unless videoOnly, the audio given to RecordAudioToFile, interleaved by time.
  virtual int32_t StartRecordingVideo(const char* /*fileNameUTF8*/, const CodecInst& /*audioCodec*/,
                                      const VideoCodec& /*videoCodec*/, int32_t /*storageFormat*/ = 2,
                                      bool /*videoOnly*/ = false) {
    return -1;
  }
  // Queues one raw picture; it is written once its render time has come.
  virtual int32_t RecordVideoToFile(const I420Picture& /*frame*/) { return -1; }

  virtual ~FileRecorder() = default;

  // Stores one encoded block of durationMs.
  virtual int32_t StoreEncodedAudio(const int8_t* audioBuffer, uint16_t bufferLength, uint16_t durationMs,
                                    const int64_t* playoutTimeMs) = 0;
};

}  // namespace dederi
