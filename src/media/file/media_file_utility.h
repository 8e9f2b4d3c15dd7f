// Reader and writer of the media file module's formats: WAV (RIFF/WAVE with PCM, A-law or
// mu-law data), raw 16-bit mono PCM at 8, 16 or 32 kHz, iLBC files behind a one-line text header,
// pre-encoded files (one codec id byte, then frames each behind a 2-byte little-endian length),
// and AVI files with one I420 or VP8 video stream and optionally one PCMU, PCMA or L16 audio
// stream (through AviFile). It hands out one 10 ms block (or one codec frame) per call, keeps the playout
// position in milliseconds, honours start and stop points and loops through the stream's Rewind
// (a stream that does not loop refuses it, which ends reading). One object serves one playout or
// one recording of a MediaFile and is deleted afterwards; it has no lock of its own.
//
// Reads return the bytes delivered (0 at the end of a WAV file) or -1; writes the bytes written
// or -1; the rest 0 or -1. 8-bit PCM WAV data is delivered as 16-bit samples, as its "L16" codec
// says.
#pragma once

#include <cstdint>
#include <memory>

#include "media/system/codec_inst.h"
#include "media/file/avi_file.h"
#include "media/file/media_file.h"
#include "media/system/file_wrapper.h"
#include "media/system/video_codec.h"

namespace dederi {

class ModuleFileUtility {
 public:
  explicit ModuleFileUtility(int32_t id);
  ~ModuleFileUtility();

  ModuleFileUtility(const ModuleFileUtility&) = delete;
  ModuleFileUtility& operator=(const ModuleFileUtility&) = delete;

  // WAV. The stereo reader returns the bytes of each channel.
  int32_t InitWavReading(InStream& wav, uint32_t start = 0, uint32_t stop = 0);
  int32_t ReadWavDataAsMono(InStream& wav, int8_t* outData, uint32_t bufferSize);
  int32_t ReadWavDataAsStereo(InStream& wav, int8_t* outLeft, int8_t* outRight, uint32_t bufferSize);
  // Writes a header with length 0; RewriteWavHeader puts the final length in at the end.
  int32_t PrepareWavWriting(OutStream& wav, const CodecInst& codec);
  int32_t WriteWavData(OutStream& wav, const int8_t* buffer, uint32_t dataLength);
  int32_t RewriteWavHeader(OutStream& wav);

  // iLBC files.
  int32_t InitCompressedReading(InStream& in, uint32_t start = 0, uint32_t stop = 0);
  int32_t ReadCompressedData(InStream& in, int8_t* outData, uint32_t bufferSize);
  int32_t InitCompressedWriting(OutStream& out, const CodecInst& codec);
  int32_t WriteCompressedData(OutStream& out, const int8_t* buffer, uint32_t dataLength);

  // Pre-encoded files; the file's id byte must match the caller's codec.
  int32_t PreparePreEncodedReading(InStream& in, const CodecInst& codec);
  int32_t ReadPreEncodedData(InStream& in, int8_t* outData, uint32_t bufferSize);
  int32_t PreparePreEncodedWriting(OutStream& out, const CodecInst& codec);
  // Returns dataLength + 2.
  int32_t WritePreEncodedData(OutStream& out, const int8_t* buffer, uint32_t dataLength);

  // Raw PCM at 8000, 16000 or 32000 Hz.
  int32_t InitPCMReading(InStream& pcm, uint32_t start, uint32_t stop, uint32_t frequency);
  int32_t ReadPCMData(InStream& pcm, int8_t* outData, uint32_t bufferSize);
  int32_t PreparePCMWriting(OutStream& out, uint32_t frequency);
  int32_t WritePCMData(OutStream& out, const int8_t* buffer, uint32_t dataLength);

  // AVI. The video codec must be "I420" or "VP8"; the audio codec (unless video-only) PCMU, PCMA
  // or L16. The Put operations return the bytes added to the file.
  int32_t InitAviWriting(const char* fileNameUTF8, const CodecInst& audioCodec, const VideoCodec& videoCodec,
                         bool videoOnly);
  int32_t PutAviAudio(const int8_t* buffer, uint32_t length);
  int32_t PutAviVideo(const int8_t* buffer, uint32_t length);
  // Finishes the file (sizes and index) and drops the writer.
  int32_t FinishAviFile();
  int32_t PrepareAviReading(const char* fileNameUTF8, bool videoOnly, bool loop);
  // One chunk into buffer; its length, or -1 (also at the end of a file that does not loop).
  int32_t TakeAviAudio(int8_t* buffer, uint32_t bufferSize);
  int32_t TakeAviVideo(int8_t* buffer, uint32_t bufferSize);
  // The video codec of the AVI file being read; -1 when there is none.
  int32_t VideoCodecInfo(VideoCodec& codec) const;

  // Milliseconds of a WAV, iLBC or raw 8/16 kHz PCM file, or -1.
  int32_t DurationOfFile(const char* fileNameUTF8, FileFormat format, uint32_t frequencyInHz);
  // The position while reading, else 0.
  uint32_t PlayoutPosition();
  // The codec of the file being read or written.
  int32_t codec_info(CodecInst& codec);

 private:
  // Format header as read from the "fmt " chunk.
  struct WavFormat {
    int16_t formatTag = 0;
    int16_t channels = 0;
    int32_t sampleRate = 0;
    int32_t byteRate = 0;
    int16_t blockAlign = 0;
    int16_t bitsPerSample = 0;
  };

  int32_t ParseWavHeader(InStream& wav);
  int32_t CodecFromWavHeader(uint32_t rate, uint32_t channels, uint32_t bitsPerSample, uint32_t formatTag);
  int32_t ReadWavData(InStream& wav, uint8_t* buffer, uint32_t dataLengthInBytes);
  int32_t EmitWavHeader(OutStream& wav, uint32_t frequency, uint32_t bytesPerSample, uint32_t channels, uint32_t format,
                        uint32_t lengthInBytes);
  int32_t SetCodecId(const CodecInst& codec);
  // The codec of raw 16-bit PCM at 8, 16 or 32 kHz.
  int32_t SetPcmCodec(uint32_t frequency);
  // Writes and counts the bytes; returns them or -1.
  int32_t WriteCounted(OutStream& out, const int8_t* buffer, uint32_t dataLength);
  // Bytes of one 10 ms block per channel as handed out (8-bit PCM widened to 16 bits).
  uint32_t DeliveredBytesPerChannel() const;
  bool Widened() const;

  WavFormat wav_format_;
  int32_t data_size_ = 0;  // bytes of the "data" chunk
  int32_t read_size_ = 0;  // bytes of one 10 ms block in the file
  int32_t id_;
  uint32_t stop_point_ms_ = 0;
  uint32_t start_point_ms_ = 0;
  uint32_t playout_position_ms_ = 0;
  int32_t bytes_read_or_written_ = 0;
  CodecInst codec_;
  int32_t codec_id_ = 0;
  int32_t bytes_per_sample_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  std::unique_ptr<AviFile> avi_audio_reader_;
  std::unique_ptr<AviFile> avi_video_reader_;
  std::unique_ptr<AviFile> avi_writer_;
  VideoCodec video_codec_;
  // One 10 ms block of 48 kHz 16-bit stereo.
  uint8_t temp_data_[1920];
};

}  // namespace dederi
