// Plays a media file as 10 ms blocks of 16-bit mono audio at whatever rate the caller asks:
// the voice engine plays files into calls and to the speaker through it. Files of any codec
// other than 16-bit linear PCM are decoded through an audio coding module. The end of the file
// reaches the caller through the registered FileCallback (PlayFileEnded).
//
// A player is driven by one thread at a time and has no lock of its own. Operations return 0 or
// -1 unless said otherwise; failures are traced (module VOICE) with the player's id.
#pragma once

#include <cstdint>

#include "media/system/codec_inst.h"
#include "media/file/media_file.h"
#include "media/video/i420_picture.h"
#include "media/system/video_codec.h"

namespace dederi {

class FilePlayer {
 public:
  // A player for the file format (1 to 9 but 5 and 6), or null. Delete it with Destroy.
  static FilePlayer* Create(int32_t instanceId, int32_t fileFormat);
  // Accepts null.
  static void Destroy(FilePlayer* player);

  // Writes 10 ms of mono audio at frequencyInHz into outBuffer (room for frequencyInHz / 100
  // samples) and its sample count into lengthInSamples; a count of 0 once the file has ended.
  virtual int32_t Get10msAudioFromFile(int16_t* outBuffer, uint32_t& lengthInSamples, int frequencyInHz) = 0;
  // Null clears.
  virtual int32_t SetFileCallback(FileCallback* callback) = 0;
  // The stream stays the caller's. Formats 4, 7, 8 and 9 take the codec; volumeScaling 0.0 to 2.0.
  virtual int32_t StartPlayingFile(InStream& sourceStream, uint32_t startPositionMs, float volumeScaling,
                                   uint32_t notificationMs, uint32_t stopPositionMs, const CodecInst* codec) = 0;
  virtual int32_t StartPlayingFile(const char* fileNameUTF8, bool loop, uint32_t startPositionMs, float volumeScaling,
                                   uint32_t notificationMs, uint32_t stopPositionMs, const CodecInst* codec) = 0;
  virtual int32_t StopPlayingFile() = 0;
  virtual bool FileIsPlaying() = 0;
  virtual int32_t PlayedMs(uint32_t& playedMs) = 0;
  // The codec the file is played with.
  virtual int32_t FileAudioCodec(CodecInst& codec) = 0;
  // The rate in Hz at which the file's audio is best taken: its codec's rate, with 11 kHz
  // files brought to 16 kHz and 22, 44 and 48 kHz files to 32 kHz; -1 while nothing plays.
  virtual int32_t OutputFrequency() const = 0;
  // 0.0 to 2.0; samples are scaled with saturation.
  virtual int32_t SetAudioScaling(float scaleFactor) = 0;

  // Video of AVI files (format 3); every other player answers -1.
  // Milliseconds until the next picture is due (0: now), or -1 when nothing plays (also once the
  // file has ended).
  virtual int32_t TimeUntilNextVideoFrame() { return -1; }
  // Plays the file's video, and its audio unless videoOnly (then the video runs on its own clock).
  virtual int32_t StartPlayingVideo(const char* /*fileNameUTF8*/, bool /*loop*/, bool /*videoOnly*/) { return -1; }
  // The file's video codec; -1 while none is known.
  virtual int32_t FileVideoCodec(VideoCodec& /*codec*/) const { return -1; }
  // The pending picture, decoded (and scaled to width x height); -1 when none is pending.
  virtual int32_t NextVideoFrame(I420Picture& /*frame*/, uint32_t /*width*/, uint32_t /*height*/) { return -1; }
  virtual int32_t NextVideoFrame(I420Picture& /*frame*/) { return -1; }

  virtual ~FilePlayer() = default;
};

}  // namespace dederi
