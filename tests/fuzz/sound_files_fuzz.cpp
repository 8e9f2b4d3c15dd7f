// Fuzz target: sound files that pages play, recordings that come back and files users drop in.
// The first byte picks the reader: the sound player's WAV reader (its format, its protection chunk
// checked against no password and against one, its audio), the sound information reader, the
// voice engine's WAV reader from memory (mono and stereo reads), or the AVI reader (the audio
// stream, or the video stream with its headers). The rest is the file.
#include <platform/files.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "base/heap.h"
#include "call/sound/wavefile.h"
#include "fuzz/scratch_folder.h"
#include "media/file/avi_file.h"
#include "media/file/media_file_utility.h"

namespace {

// The file as the voice engine's readers take it.
class MemoryStream : public dederi::InStream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Read(void* buf, int length) override {
    if (length < 0) return -1;
    const size_t n = std::min(static_cast<size_t>(length), size_ - at_);
    std::memcpy(buf, data_ + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }
  int Rewind() override {
    at_ = 0;
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetDriveRoot(fuzz::ScratchFolder("sound-files"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& root = fuzz::ScratchFolder("sound-files");
  const uint8_t* file = data + 1;
  const size_t length = size - 1;
  std::ofstream(root + "/s.wav", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file), static_cast<std::streamsize>(length));
  uint8_t buffer[4096];
  switch (data[0] % 6) {
    case 0:
    case 1: {
      WaveFileData wave{};
      if (WaveFileRead("C:\\s.wav", data[0] % 6 == 0 ? "" : "pw", &wave) == 0) HeapFreeExt(wave.data);
      break;
    }
    case 2: {
      SoundInfo info{};
      SoundInfoRead("C:\\s.wav", &info);
      break;
    }
    case 3: {
      MemoryStream in(file, length);
      dederi::ModuleFileUtility reader(0);
      if (reader.InitWavReading(in) == 0) {
        int8_t left[960], right[960];
        for (int i = 0; i < 64; ++i) {
          const int32_t got = (i & 1) ? reader.ReadWavDataAsStereo(in, left, right, sizeof left)
                                      : reader.ReadWavDataAsMono(in, left, sizeof left);
          if (got <= 0) break;
        }
      }
      break;
    }
    default: {
      dederi::AviFile avi;
      const bool video = data[0] % 6 == 5;
      const std::string path = root + "/s.wav";
      if (avi.OpenAVIFile(video ? dederi::AviFile::AVI_VIDEO : dederi::AviFile::AVI_AUDIO, path.c_str()) == 0) {
        if (video) {
          dederi::AviStreamHeader header;
          dederi::AviBitmapInfoHeader bitmap;
          int32_t configLength = sizeof buffer;
          avi.VideoStreamHeaders(header, bitmap, buffer, configLength);
        } else {
          dederi::AviWaveFormat format;
          avi.AudioStreamFormat(format);
        }
        for (int i = 0; i < 64; ++i) {
          int32_t got = sizeof buffer;
          if ((video ? avi.ReadVideo(buffer, got) : avi.ReadAudio(buffer, got)) != 0 || got == 0) break;
        }
      }
      avi.Close();
      break;
    }
  }
  return 0;
}
