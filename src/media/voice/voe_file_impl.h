// The file interface over the channels, the mixers and the media file module (see voe_file.h).
#pragma once

#include <cstdint>

#include "media/voice/voe_file.h"

namespace dederi {

namespace voe {
// A forward declaration is enough here because the class holds only a pointer; code that calls
// into SharedData needs its full definition.
class SharedData;
}

// Outside code can neither create nor delete one directly, as constructor and destructor are
// protected. The overrides declare no default arguments, so a call made through this type must
// spell out each one, whatever the base class offers.
class VoEFileImpl : public VoEFile {
 public:
  int StartPlayingFileLocally(int channel, InStream* stream, FileFormat format, float volumeScaling,
                              int startPointMs, int stopPointMs) override;
  // The array size in the parameter is only a hint to the reader: the compiler passes a plain
  // pointer and checks no length.
  int StartPlayingFileLocally(int channel, const char fileNameUTF8[1024], bool loop, FileFormat format,
                              float volumeScaling, int startPointMs, int stopPointMs) override;
  int StopPlayingFileLocally(int channel) override;
  int IsPlayingFileLocally(int channel) override;
  int ScaleLocalFilePlayout(int channel, float scale) override;
  int StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone, FileFormat format,
                                   float volumeScaling) override;
  int StartPlayingFileAsMicrophone(int channel, const char fileNameUTF8[1024], bool loop, bool mixWithMicrophone,
                                   FileFormat format, float volumeScaling) override;
  int StopPlayingFileAsMicrophone(int channel) override;
  int IsPlayingFileAsMicrophone(int channel) override;
  int ScaleFileAsMicrophonePlayout(int channel, float scale) override;
  int StartRecordingPlayout(int channel, OutStream* stream, CodecInst* compression) override;
  int StartRecordingPlayout(int channel, const char* fileNameUTF8, CodecInst* compression,
                            int maxSizeBytes) override;
  int StopRecordingPlayout(int channel) override;
  int StartRecordingMicrophone(OutStream* stream, CodecInst* compression) override;
  int StartRecordingMicrophone(const char* fileNameUTF8, CodecInst* compression, int maxSizeBytes) override;
  int StopRecordingMicrophone() override;
  int GetFileDuration(const char* fileNameUTF8, int& durationMs, FileFormat format) override;
  int GetPlaybackPosition(int channel, int& positionMs) override;
  int ConvertPCMToWAV(InStream* streamIn, OutStream* streamOut) override;
  // Two bare nullptr arguments would be ambiguous between this overload and the stream one, so at
  // least one must have a type.
  int ConvertPCMToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8) override;
  int ConvertWAVToPCM(InStream* streamIn, OutStream* streamOut) override;
  int ConvertWAVToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) override;
  int ConvertPCMToCompressed(InStream* streamIn, OutStream* streamOut, CodecInst* compression) override;
  int ConvertPCMToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                             CodecInst* compression) override;
  int ConvertCompressedToPCM(InStream* streamIn, OutStream* streamOut) override;
  int ConvertCompressedToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) override;

 protected:
  // Explicit, so a SharedData pointer never turns into this type silently.
  explicit VoEFileImpl(voe::SharedData* shared);
  ~VoEFileImpl() override;

 private:
  int32_t TraceId() const;
  // Overload choice comes before the access check, so an outside call with a name, a stream and a
  // codec picks this one and fails to compile.
  int StartRecordingMicrophone(const char* fileNameUTF8, OutStream* stream, CodecInst* compression);
  // A raw pointer: the member by itself frees nothing when the object goes away.
  voe::SharedData* shared_;
};

}  // namespace dederi
