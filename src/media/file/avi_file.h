// AVI 1.0 files (RIFF "AVI " with a header list, a "movi" list and an "idx1" index) holding one
// video stream (raw I420 or VP8 pictures) and at most one audio stream (PCMU, PCMA or 16-bit
// PCM): written chunk by chunk, with the first chunk always at offset 2048, and read back one
// chunk of one stream at a time, optionally looping. The headers are those of the published
// format (main header "avih", stream header "strh", bitmap and wave formats, old-style index),
// stored little-endian field by field.
//
// Every public operation takes the object's lock, so a recorder thread may append chunks while
// another thread closes the file. Operations return 0 or -1 unless said otherwise; messages go
// to the trace module VIDEO with id -1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace dederi {

class CriticalSectionWrapper;

// The "avih" main header.
struct AviMainHeader {
  uint32_t fcc = 0;
  uint32_t cb = 0;
  uint32_t dwMicroSecPerFrame = 0;
  uint32_t dwMaxBytesPerSec = 0;
  uint32_t dwPaddingGranularity = 0;
  uint32_t dwFlags = 0;
  uint32_t dwTotalFrames = 0;
  uint32_t dwInitialFrames = 0;
  uint32_t dwStreams = 0;
  uint32_t dwSuggestedBufferSize = 0;
  uint32_t dwWidth = 0;
  uint32_t dwHeight = 0;
  uint32_t dwReserved[4] = {};
};

// The "strh" stream header; fccType "vids" or "auds".
struct AviStreamHeader {
  uint32_t fcc = 0;
  uint32_t cb = 0;
  uint32_t fccType = 0;
  uint32_t fccHandler = 0;
  uint32_t dwFlags = 0;
  uint16_t wPriority = 0;
  uint16_t wLanguage = 0;
  uint32_t dwInitialFrames = 0;
  uint32_t dwScale = 0;
  uint32_t dwRate = 0;
  uint32_t dwStart = 0;
  uint32_t dwLength = 0;
  uint32_t dwSuggestedBufferSize = 0;
  uint32_t dwQuality = 0;
  uint32_t dwSampleSize = 0;
  struct {
    int16_t left = 0;
    int16_t top = 0;
    int16_t right = 0;
    int16_t bottom = 0;
  } rcFrame;
};

// The video stream's "strf" (a BITMAPINFOHEADER, 40 bytes).
struct AviBitmapInfoHeader {
  uint32_t biSize = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

// The audio stream's "strf" (a WAVEFORMATEX, 18 bytes).
struct AviWaveFormat {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

// A four-character code as the file stores it.
constexpr uint32_t MakeFourCc(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}

class AviFile {
 public:
  enum AVIStreamType { AVI_AUDIO = 0, AVI_VIDEO = 1 };
  // Main header flags as written: has index, is interleaved (two streams), trust chunk type.
  static constexpr uint32_t kFlagsOneStream = 0x10810;
  static constexpr uint32_t kFlagsTwoStreams = 0x10910;
  static constexpr long kFirstChunkOffset = 2048;

  AviFile();
  // Closes the file.
  ~AviFile();
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;

  // Writing: add the streams, create the file, append chunks, Close. Only before CreateForWriting.
  int32_t AddVideoStream(const AviStreamHeader& streamHeader, const AviBitmapInfoHeader& bitmapInfo,
                         const uint8_t* codecConfigParams, int32_t codecConfigParamsLength);
  int32_t AddAudioStream(const AviStreamHeader& streamHeader, const AviWaveFormat& waveFormat);
  int32_t CreateForWriting(const char* fileNameUTF8);
  // The bytes added to the file (header, data and pad), or -1.
  int32_t AppendAudioChunk(const uint8_t* data, int32_t length);
  int32_t AppendVideoChunk(const uint8_t* data, int32_t length);

  // Reading: open for one stream, read its chunks one by one. With looping the reader goes back
  // to the first chunk after the last.
  int32_t OpenAVIFile(AVIStreamType streamType, const char* fileNameUTF8, bool loop = false);
  // length: the buffer's size on the way in, the chunk's on the way out (0 on failure).
  int32_t ReadAudio(uint8_t* data, int32_t& length);
  int32_t ReadVideo(uint8_t* data, int32_t& length);
  int32_t VideoStreamHeaders(AviStreamHeader& streamHeader, AviBitmapInfoHeader& bitmapInfo, uint8_t* codecConfigParams,
                             int32_t& codecConfigParamsLength);
  int32_t AudioStreamFormat(AviWaveFormat& waveFormat);

  // Finishes a written file (sizes, lengths, index) or closes a read one; the object can be used again.
  int32_t Close();

 private:
  struct IndexEntry {
    uint32_t ckid;
    uint32_t flags;
    uint32_t offset;
    uint32_t size;
  };
  enum State { kClosed, kReading, kWriting };

  void ResetLocked();
  int32_t CloseLocked();
  int32_t AppendChunk(uint32_t id, const uint8_t* data, int32_t length, uint32_t& counter);
  int32_t ReadMoviSubChunk(uint8_t* data, int32_t& length, uint32_t wantedId, uint32_t alternativeId);
  uint32_t StreamChunkId(const char (&suffix)[3], uint32_t streamNumber) const;

  // Writing helpers: each writes at the current position and counts the bytes.
  void PutLE32(uint32_t value);
  void PutLE16(uint16_t value);
  void PutBytes(const void* data, size_t length);
  long Position() const;
  void PatchLE32(long position, uint32_t value);
  void WriteHeaders();
  void WriteStreamHeader(const AviStreamHeader& header, long* lengthPosition);

  // Reading helpers; false at the end of the file.
  bool GetLE32(uint32_t& value);
  bool GetLE16(uint16_t& value);
  bool GetBytes(void* data, size_t length);
  bool SkipBytes(uint32_t length);
  bool ReadStreamHeader(AviStreamHeader& header);
  bool ReadVideoFormat(uint32_t listEnd);
  bool ReadAudioFormat(uint32_t listEnd);
  bool ReadStreamTail(uint32_t listEnd, uint8_t* codecData, int32_t& codecDataLength, char* name);

  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::FILE* file_ = nullptr;

  AviMainHeader main_header_;
  AviStreamHeader video_stream_header_;
  AviStreamHeader audio_stream_header_;
  AviBitmapInfoHeader video_format_;
  AviWaveFormat audio_format_;
  uint8_t video_codec_config_[64] = {};
  int32_t video_codec_config_length_ = 0;
  char video_stream_name_[32] = {};
  uint8_t audio_codec_config_[64] = {};
  int32_t audio_codec_config_length_ = 0;
  char audio_stream_name_[32] = {};
  uint32_t video_stream_number_ = 0;
  uint32_t audio_stream_number_ = 0;

  uint32_t movi_size_ = 0;
  uint32_t read_position_ = 0;  // bytes consumed from the start of the file
  uint32_t movi_start_ = 0;     // where looping starts again
  uint32_t video_frames_ = 0;   // chunks written or read
  uint32_t audio_frames_ = 0;   // chunks written
  bool opened_ = false;
  AVIStreamType reading_stream_ = AVI_AUDIO;
  bool loop_ = false;

  uint32_t bytes_written_ = 0;
  long riff_size_position_ = 0;
  long movi_size_position_ = 0;
  long total_frames_position_ = 0;
  long video_length_position_ = 0;
  long audio_length_position_ = 0;
  long movi_list_offset_ = 0;  // the "movi" code, base of the index offsets
  bool write_audio_stream_ = false;
  bool write_video_stream_ = false;
  State state_ = kClosed;
  uint32_t video_chunk_id_ = 0;
  uint32_t audio_chunk_id_ = 0;
  bool created_ = false;
  std::vector<IndexEntry> index_;
};

}  // namespace dederi
