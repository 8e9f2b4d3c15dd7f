// The file interface of the voice engine: files and streams played into a channel's playout
// (locally) or in place of, or mixed with, the microphone; recordings of a channel's playout, of
// the mixed playout of all channels (channel -1) and of the microphone; durations; and conversions
// between raw 16 kHz PCM, WAV and compressed files. Channel -1 in the microphone operations means
// the engine-wide file of the transmit mixer. Got with VoEFile::GetInterface(engine) and given back
// with Release. Methods return 0, or -1 with the engine's last error set.
#pragma once

#include "media/system/codec_inst.h"
#include "media/file/media_file.h"
#include "media/system/file_wrapper.h"

namespace dederi {

class VoiceEngine;

class VoEFile {
 public:
  // Null for a null engine; else the interface, with one more reference to the engine.
  static VoEFile* GetInterface(VoiceEngine* voiceEngine);

  virtual int Release() = 0;
  virtual int StartPlayingFileLocally(int channel, InStream* stream, FileFormat format = FileFormat::Pcm16kHz,
                                      float volumeScaling = 1.0f, int startPointMs = 0, int stopPointMs = 0) = 0;
  virtual int StartPlayingFileLocally(int channel, const char fileNameUTF8[1024], bool loop = false,
                                      FileFormat format = FileFormat::Pcm16kHz, float volumeScaling = 1.0f,
                                      int startPointMs = 0, int stopPointMs = 0) = 0;
  virtual int StopPlayingFileLocally(int channel) = 0;
  // 1 while the channel plays a local file, else 0.
  virtual int IsPlayingFileLocally(int channel) = 0;
  virtual int ScaleLocalFilePlayout(int channel, float scale) = 0;
  virtual int StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone = false,
                                           FileFormat format = FileFormat::Pcm16kHz,
                                           float volumeScaling = 1.0f) = 0;
  virtual int StartPlayingFileAsMicrophone(int channel, const char fileNameUTF8[1024], bool loop = false,
                                           bool mixWithMicrophone = false, FileFormat format = FileFormat::Pcm16kHz,
                                           float volumeScaling = 1.0f) = 0;
  virtual int StopPlayingFileAsMicrophone(int channel) = 0;
  virtual int IsPlayingFileAsMicrophone(int channel) = 0;
  virtual int ScaleFileAsMicrophonePlayout(int channel, float scale) = 0;
  // Without a codec: raw 16 kHz PCM; L16, PCMU and PCMA: a WAV file; others a compressed file.
  virtual int StartRecordingPlayout(int channel, OutStream* stream, CodecInst* compression = nullptr) = 0;
  virtual int StartRecordingPlayout(int channel, const char* fileNameUTF8, CodecInst* compression = nullptr,
                                    int maxSizeBytes = -1) = 0;
  virtual int StopRecordingPlayout(int channel) = 0;
  virtual int StartRecordingMicrophone(OutStream* stream, CodecInst* compression = nullptr) = 0;
  virtual int StartRecordingMicrophone(const char* fileNameUTF8, CodecInst* compression = nullptr,
                                       int maxSizeBytes = -1) = 0;
  virtual int StopRecordingMicrophone() = 0;
  virtual int GetFileDuration(const char* fileNameUTF8, int& durationMs, FileFormat format = FileFormat::Pcm16kHz) = 0;
  virtual int GetPlaybackPosition(int channel, int& positionMs) = 0;
  virtual int ConvertPCMToWAV(InStream* streamIn, OutStream* streamOut) = 0;
  virtual int ConvertPCMToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8) = 0;
  virtual int ConvertWAVToPCM(InStream* streamIn, OutStream* streamOut) = 0;
  virtual int ConvertWAVToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) = 0;
  virtual int ConvertPCMToCompressed(InStream* streamIn, OutStream* streamOut, CodecInst* compression) = 0;
  virtual int ConvertPCMToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                                     CodecInst* compression) = 0;
  virtual int ConvertCompressedToPCM(InStream* streamIn, OutStream* streamOut) = 0;
  virtual int ConvertCompressedToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) = 0;

 protected:
  virtual ~VoEFile() = default;
};

}  // namespace dederi
