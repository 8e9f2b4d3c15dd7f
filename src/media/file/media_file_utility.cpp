/*
 * Reads and writes sound files (WAV, iLBC, pre-encoded records, raw PCM) through streams the
 * caller supplies, and AVI files through AviFile objects owned here. An init or prepare method
 * parses or writes the header, fills codec_ and codec_id_ and raises reading_ or writing_; the
 * read and write methods then move one block or frame per call. The stream readers keep the
 * position in milliseconds and save the start and stop points, so that at the end or the stop
 * point they can rewind and run their own init again, which is how a file loops. One object holds
 * a single set of position, byte count and codec fields for all formats, so it serves one file at
 * a time. WAV writing needs a final RewriteWavHeader, because the header goes out before the data
 * length is known.
 */
#include "media/file/media_file_utility.h"

#include <platform/text.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "media/system/trace.h"

namespace dederi {
namespace {

// Identifiers of the codecs a file can hold; the pre-encoded format stores them in its first byte.
enum FileCodecId : int32_t {
  // PreparePreEncodedWriting stores these values in files as one byte and PreparePreEncodedReading
  // compares them, so existing numbers must not change and new ones must fit into 0 to 255.
  kCodecNoCodec = 0,
  kCodecIsac = 1,
  kCodecIsacSwb = 2,
  kCodecL16_8Khz = 4,
  kCodecL16_16kHz = 5,
  kCodecL16_32Khz = 6,
  kCodecPcmu = 7,
  kCodecPcma = 8,
  kCodecIlbc20Ms = 9,
  kCodecIlbc30Ms = 10,
  kCodecG722 = 11,
  kCodecG729 = 20,
};

// The values are the tags of the WAV fmt chunk itself: ParseWavHeader compares them with the field
// as read, and EmitWavHeader writes them unchanged.
enum WavFormatTag { kWaveFormatPcm = 1, kWaveFormatALaw = 6, kWaveFormatMuLaw = 7 };

// The text must match byte for byte, newline included, because the readers compare the whole line
// that ReadHeaderLine returns.
constexpr char kIlbc20Header[] = "#!iLBC20\n";
constexpr char kIlbc30Header[] = "#!iLBC30\n";
// Counts the eight visible characters and the newline, but not the terminating zero, which must
// not reach the file.
constexpr int kIlbcHeaderBytes = 9;
// One frame covers 20 ms (160 samples at 8000 Hz) in 38 bytes, or 30 ms (240 samples) in 50 bytes.
constexpr uint32_t kIlbc20FrameBytes = 38;
constexpr uint32_t kIlbc30FrameBytes = 50;
// Bounds the search for a newline, so that a large binary file without one is given up after 64
// bytes.
constexpr int kMaxHeaderLine = 64;
// The sum of 12 bytes of RIFF header, 8 + 16 bytes of fmt chunk and 8 bytes of data chunk header.
constexpr uint32_t kWavHeaderBytes = 44;

// Trace lines print the objects they work on as 32-bit numbers.
unsigned UtilityPtr(const void* p) {
  // On 64-bit builds the upper half of the address is cut off, so the result fits the %x of the
  // trace formats but cannot be turned back into a pointer, and two objects may print alike.
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

bool SameName(const char* a, const char* b) {
  // Case is ignored, so "pcmu" and "PCMU" select the same codec.
  return _stricmp(a, b) == 0;
}

void SetCodec(CodecInst& codec, int pltype, const char* name, int plfreq, int pacsize, int channels, int rate) {
  codec.pltype = pltype;
  // Clearing the whole array and copying at most one byte less than its size leaves plname
  // terminated even when the name is too long and gets cut.
  std::memset(codec.plname, 0, sizeof(codec.plname));
  std::strncpy(codec.plname, name, sizeof(codec.plname) - 1);
  codec.plfreq = plfreq;
  codec.pacsize = pacsize;
  codec.channels = channels;
  codec.rate = rate;
}

uint32_t LittleEndian32(const uint8_t* at) {
  // Each byte is widened before the shift; at[3] << 24 on a plain int could run into the sign bit.
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

int16_t LittleEndian16(const uint8_t* at) {
  // The result is signed: the bytes FF FF give -1, as 16-bit samples need.
  return static_cast<int16_t>(at[0] | at[1] << 8);
}

// Consumes `count` bytes of the stream; false when it ends first.
bool Skip(InStream& in, uint32_t count) {
  uint8_t scratch[512];
  while (count > 0) {
    // Large counts go through the scratch buffer in pieces; 1200 bytes are read as 512, 512 and
    // 176.
    const int want = static_cast<int>(count < sizeof(scratch) ? count : sizeof(scratch));
    if (in.Read(scratch, want) != want) return false;
    count -= static_cast<uint32_t>(want);
  }
  return true;
}

// The header line of an iLBC file, newline included, or an empty text.
std::string ReadHeaderLine(InStream& in) {
  std::string line;
  char c = 0;
  while (static_cast<int>(line.size()) < kMaxHeaderLine) {
    // Reading byte by byte leaves the stream exactly behind the newline, on the first frame. A
    // larger read would swallow frame data.
    if (in.Read(&c, 1) != 1) return std::string();
    line.push_back(c);
    if (c == '\n') return line;
  }
  return std::string();
}

// 8-bit PCM in WAV files is unsigned around 128.
int16_t Widen(uint8_t sample) {
  // Maps 0 to -32768, 128 to 0 and 255 to 32512, so the result stays within 16 bits.
  return static_cast<int16_t>((sample - 128) * 256);
}

void StoreSample(int8_t* out, uint32_t index, int16_t sample) {
  // The index counts samples, not bytes. Copying the bytes avoids a 16-bit store to a caller's
  // buffer that may not be aligned for it.
  std::memcpy(out + 2 * index, &sample, sizeof(sample));
}

}  // namespace

ModuleFileUtility::ModuleFileUtility(int32_t id) : id_(id) {
  std::memset(&codec_, 0, sizeof(codec_));
  std::memset(temp_data_, 0, sizeof(temp_data_));
  Trace::Add(kTraceMemory, kTraceFile, id_, "ModuleFileUtility::ModuleFileUtility()");
}

ModuleFileUtility::~ModuleFileUtility() {
  Trace::Add(kTraceMemory, kTraceFile, id_, "ModuleFileUtility::~ModuleFileUtility()");
}

// ---------------------------------------------------------------------------------------------
// WAV

int32_t ModuleFileUtility::ParseWavHeader(InStream& wav) {
  // Old values are dropped first, because this runs again on each restart and for DurationOfFile.
  // On success the stream stands on the first byte of the samples if a data chunk was found.
  wav_format_ = WavFormat();
  data_size_ = 0;
  // Bytes 4 to 7 hold the RIFF size, which is read but not used; the length that counts comes from
  // the data chunk.
  uint8_t riff[12];
  if (wav.Read(riff, 12) != 12) {
    Trace::Add(kTraceError, kTraceFile, id_, "Not a wave file (too short)");
    return -1;
  }
  if (std::memcmp(riff, "RIFF", 4) != 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "Not a wave file (does not have RIFF)");
    return -1;
  }
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "Not a wave file (does not have WAVE)");
    return -1;
  }

  uint8_t chunk[8];
  while (wav.Read(chunk, 8) == 8) {
    // The size covers the chunk's payload without these 8 header bytes.
    const uint32_t size = LittleEndian32(chunk + 4);
    // Chunks are padded to an even size; the pad byte is not counted in the size.
    const uint32_t pad = size & 1;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t fmt[16];
      if (wav.Read(fmt, 16) != 16) {
        Trace::Add(kTraceError, kTraceFile, id_, "File corrupted, reached EOF (reading fmt)");
        return -1;
      }
      // The offsets are those of the 16-byte base part of the fmt chunk, which is common to the
      // three accepted tags.
      wav_format_.formatTag = LittleEndian16(fmt);
      wav_format_.channels = LittleEndian16(fmt + 2);
      wav_format_.sampleRate = static_cast<int32_t>(LittleEndian32(fmt + 4));
      wav_format_.byteRate = static_cast<int32_t>(LittleEndian32(fmt + 8));
      wav_format_.blockAlign = LittleEndian16(fmt + 12);
      wav_format_.bitsPerSample = LittleEndian16(fmt + 14);
      // Some writers append extra fields to the base part. A size of 18 skips 2 bytes, an odd size
      // of 17 skips 1 + 1, and 16 skips nothing.
      if (size > 16 && !Skip(wav, size - 16 + pad)) {
        Trace::Add(kTraceError, kTraceFile, id_, "File corrupted, reached EOF (reading fmt)");
        return -1;
      }
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The loop stops here without consuming the payload, so the caller's next Read delivers
      // samples. Chunks behind the data are not looked at.
      data_size_ = static_cast<int32_t>(size);
      break;
    } else if (!Skip(wav, size + pad)) {
      Trace::Add(kTraceError, kTraceFile, id_, "File corrupted, reached EOF (reading other)");
      return -1;
    }
  }

  // The loop also ends when the file runs out without a data chunk; the format is still checked
  // then and data_size_ stays 0.
  if (wav_format_.formatTag != kWaveFormatPcm && wav_format_.formatTag != kWaveFormatALaw &&
      wav_format_.formatTag != kWaveFormatMuLaw) {
    Trace::Add(kTraceError, kTraceFile, id_, "Coding formatTag value=%d not supported!", wav_format_.formatTag);
    return -1;
  }
  if (wav_format_.channels != 1 && wav_format_.channels != 2) {
    Trace::Add(kTraceError, kTraceFile, id_, "nChannels value=%d not supported!", wav_format_.channels);
    return -1;
  }
  if (wav_format_.bitsPerSample != 8 && wav_format_.bitsPerSample != 16) {
    Trace::Add(kTraceError, kTraceFile, id_, "nBitsPerSample value=%d not supported!", wav_format_.bitsPerSample);
    return -1;
  }

  // 10 ms of the rates that are no multiple of 100 is read as 440, 220 or 110 samples.
  int32_t samples = wav_format_.sampleRate / 100;
  // 44100 / 100 would be 441, but 440 is used, in step with the 44000 Hz that CodecFromWavHeader
  // reports. A-law and mu-law keep the plain division.
  if (wav_format_.formatTag == kWaveFormatPcm) {
    if (wav_format_.sampleRate == 44100) {
      samples = 440;
    } else if (wav_format_.sampleRate == 22050) {
      samples = 220;
    } else if (wav_format_.sampleRate == 11025) {
      samples = 110;
    }
  }
  // Bytes of one 10 ms block over all channels: 16-bit stereo at 44100 Hz gives 2 * 2 * 440 =
  // 1760, and 8-bit mono at 8000 Hz gives 80.
  read_size_ = (wav_format_.bitsPerSample / 8) * wav_format_.channels * samples;
  return 0;
}

// Fills codec_ and codec_id_ from WAV-style format values; the AVI methods use it for their audio
// stream too. codec_ is written before the format is checked, so after -1 its contents must not be
// relied on.
int32_t ModuleFileUtility::CodecFromWavHeader(uint32_t rate, uint32_t channels, uint32_t bitsPerSample,
                                              uint32_t formatTag) {
  codec_.channels = static_cast<int>(channels);
  codec_.pltype = -1;
  codec_.plfreq = static_cast<int>(rate);
  // Bits per second of one channel, for example 8000 * 16 = 128000; the channel count is not
  // multiplied in.
  codec_.rate = static_cast<int>(rate * bitsPerSample);
  std::memset(codec_.plname, 0, sizeof(codec_.plname));
  if (formatTag == kWaveFormatPcm) {
    // Bytes of 10 ms in one channel: 16 * (8000 / 100) / 8 = 160. Some of the rates below replace
    // this value.
    codec_.pacsize = static_cast<int>(bitsPerSample * (rate / 100) / 8);
    std::strcpy(codec_.plname, "L16");
    switch (rate) {
      case 8000:
        codec_id_ = kCodecL16_8Khz;
        break;
      case 16000:
        codec_id_ = kCodecL16_16kHz;
        break;
      case 32000:
        codec_id_ = kCodecL16_32Khz;
        break;
      // From here to 48000 there is no id of its own for the rate, so kCodecL16_16kHz stands in
      // and plfreq tells the rates apart. 11025, 22050 and 44100 are reported as 100 times the
      // samples read per 10 ms, such as 110 * 100 = 11000.
      case 11025:
        codec_id_ = kCodecL16_16kHz;
        codec_.plfreq = 11000;
        codec_.pacsize = 110;
        break;
      case 22050:
        codec_id_ = kCodecL16_16kHz;
        codec_.plfreq = 22000;
        codec_.pacsize = 220;
        break;
      case 44100:
        codec_id_ = kCodecL16_16kHz;
        codec_.plfreq = 44000;
        codec_.pacsize = 440;
        break;
      case 48000:
        codec_id_ = kCodecL16_16kHz;
        codec_.pacsize = 480;
        break;
      default:
        Trace::Add(kTraceError, kTraceFile, id_, "Unsupported PCM frequency!");
        return -1;
    }
  } else if (formatTag == kWaveFormatALaw) {
    // One byte per sample, so 10 ms at 8000 Hz are 80 bytes. The payload types 8 here and 0 below
    // are the static RTP numbers of PCMA and PCMU.
    codec_.pacsize = static_cast<int>(rate / 100);
    std::strcpy(codec_.plname, "PCMA");
    codec_.pltype = 8;
    codec_id_ = kCodecPcma;
  } else if (formatTag == kWaveFormatMuLaw) {
    codec_.pacsize = static_cast<int>(rate / 100);
    std::strcpy(codec_.plname, "PCMU");
    codec_.pltype = 0;
    codec_id_ = kCodecPcmu;
  } else {
    Trace::Add(kTraceError, kTraceFile, id_, "unknown WAV format TAG!");
    return -1;
  }
  return 0;
}

// Parses the header, skips to the start point and sets up the codec. ReadWavData calls it again
// after each rewind, so it must rebuild all the reading state from the stream and the two points
// alone.
int32_t ModuleFileUtility::InitWavReading(InStream& wav, uint32_t start, uint32_t stop) {
  // Lowered first and raised at the very end, so that each failure in between leaves the object
  // not reading.
  reading_ = false;
  if (ParseWavHeader(wav) != 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "failed to read WAV header!");
    return -1;
  }
  // Every block passes through the temporary buffer on some path.
  if (read_size_ > static_cast<int32_t>(sizeof(temp_data_))) {
    Trace::Add(kTraceError, kTraceFile, id_, "WAV blocks of %d bytes are not supported!", read_size_);
    return -1;
  }
  playout_position_ms_ = 0;
  bytes_read_or_written_ = 0;
  if (start > 0) {
    // Skips whole 10 ms blocks, which rounds the start up: a start of 25 reads three blocks and
    // leaves the position at 30. The data is read and dropped, since skipping is done with Read
    // alone.
    while (playout_position_ms_ < start) {
      if (wav.Read(temp_data_, read_size_) != read_size_) {
        Trace::Add(kTraceError, kTraceFile, id_, "InitWavReading(), EOF before start position");
        return -1;
      }
      playout_position_ms_ += 10;
      // Counted, so that the end of the data chunk is found where it is.
      bytes_read_or_written_ += read_size_;
    }
  }
  if (CodecFromWavHeader(static_cast<uint32_t>(wav_format_.sampleRate), static_cast<uint32_t>(wav_format_.channels),
                         static_cast<uint32_t>(wav_format_.bitsPerSample),
                         static_cast<uint32_t>(wav_format_.formatTag)) != 0) {
    return -1;
  }
  // Kept for ReadWavData, which passes them back in when it starts over.
  start_point_ms_ = start;
  stop_point_ms_ = stop;
  bytes_per_sample_ = wav_format_.bitsPerSample / 8;
  reading_ = true;
  return 0;
}

// Tells whether samples grow from one byte to two on the way out. A-law and mu-law also have 8
// bits but are delivered still encoded.
bool ModuleFileUtility::Widened() const {
  return wav_format_.formatTag == kWaveFormatPcm && wav_format_.bitsPerSample == 8;
}

// Gives the output size of one block for one channel. With 8-bit stereo PCM at 8000 Hz, read_size_
// is 160, one channel has 80 bytes, and widening makes them 160. The test on the channel count
// avoids a division by zero before a header has been parsed.
uint32_t ModuleFileUtility::DeliveredBytesPerChannel() const {
  const uint32_t perChannel = static_cast<uint32_t>(read_size_ / (wav_format_.channels > 0 ? wav_format_.channels : 1));
  return Widened() ? 2 * perChannel : perChannel;
}

// Reads one raw block, still interleaved, and handles looping and the stop point. Returns the
// bytes read, 0 when the data is used up and the stream cannot rewind, and -1 on failure. It does
// not test reading_ itself; the mono and stereo readers do that before calling.
int32_t ModuleFileUtility::ReadWavData(InStream& wav, uint8_t* buffer, uint32_t dataLengthInBytes) {
  Trace::Add(kTraceStream, kTraceFile, id_, "ModuleFileUtility::ReadWavData(wav= 0x%x, buffer= 0x%x, dataLen= %ld)",
             UtilityPtr(&wav), UtilityPtr(buffer), static_cast<int32_t>(dataLengthInBytes));
  if (buffer == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: output buffer NULL!");
    return -1;
  }
  const int32_t length = static_cast<int32_t>(dataLengthInBytes);

  // Too little left of the data chunk: start over (or end, when the stream does not loop).
  if (data_size_ < bytes_read_or_written_ + length) {
    // A tail shorter than a block is dropped, not delivered: with 1000 data bytes and blocks of
    // 160, six blocks use 960 and the last 40 are left out. This also keeps chunks behind the data
    // from being played as sound.
    if (wav.Rewind() != 0) {
      reading_ = false;
      return 0;
    }
    // This parses the header again and resets the position and byte count, so the read below
    // continues from the start point.
    if (InitWavReading(wav, start_point_ms_, stop_point_ms_) != 0) return -1;
  }

  int32_t read = wav.Read(buffer, length);
  if (read < 0) return -1;
  // The file is shorter than its data chunk claims. One restart is tried, and the block read from
  // the start point overwrites the partial one in the buffer.
  if (read != length) {
    if (wav.Rewind() != 0 || InitWavReading(wav, start_point_ms_, stop_point_ms_) != 0) {
      reading_ = false;
      return -1;
    }
    read = wav.Read(buffer, length);
    if (read != length) {
      reading_ = false;
      return -1;
    }
  }

  // Adding a fixed 10 ms holds because callers ask for exactly read_size_ bytes.
  playout_position_ms_ += 10;
  bytes_read_or_written_ += read;
  // A stop point of 0 means play to the end. The rewind happens right after the last block, so
  // that block is still returned, and if rewinding fails the next call finds reading_ false.
  if (stop_point_ms_ > 0 && playout_position_ms_ >= stop_point_ms_) {
    if (wav.Rewind() != 0 || InitWavReading(wav, start_point_ms_, stop_point_ms_) != 0) reading_ = false;
  }
  return read;
}

// Delivers 10 ms as one channel: stereo is averaged, 8-bit PCM becomes 16-bit, and the rest is
// passed through. Returns the bytes stored, 0 when a stream that does not loop has ended, or -1.
int32_t ModuleFileUtility::ReadWavDataAsMono(InStream& wav, int8_t* outData, uint32_t bufferSize) {
  Trace::Add(kTraceStream, kTraceFile, id_,
             "ModuleFileUtility::ReadWavDataAsMono(wav= 0x%x, outData= 0x%d, bufSize= %ld)", UtilityPtr(&wav), UtilityPtr(outData),
             static_cast<int32_t>(bufferSize));
  if (outData == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: output buffer NULL!");
    return -1;
  }
  const uint32_t delivered = DeliveredBytesPerChannel();
  // Tested before the read, so a buffer that is too small costs no audio and the call can be
  // repeated.
  if (bufferSize < delivered) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: output buffer is too short!");
    return -1;
  }
  if (!reading_) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: no longer reading file.");
    return -1;
  }

  const bool stereo = wav_format_.channels == 2;
  // Stereo and widened data change size, so they go through temp_data_. Otherwise the block
  // already has its final form and size and is read straight into the caller's buffer.
  uint8_t* target = (stereo || Widened()) ? temp_data_ : reinterpret_cast<uint8_t*>(outData);
  const int32_t read = ReadWavData(wav, target, static_cast<uint32_t>(read_size_));
  if (read == 0) return 0;
  if (read < 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: failed to read data from WAV file.");
    return -1;
  }

  if (stereo) {
    // Rounded average of each pair.
    if (bytes_per_sample_ == 1) {
      for (int32_t i = 0; i < read_size_ / 2; ++i) {
        // The sum is formed as int, so 255 + 255 + 1 does not wrap. The pair 100 and 103 gives 204
        // >> 1 = 102, which Widen turns into -6656.
        const uint8_t mixed = static_cast<uint8_t>((temp_data_[2 * i] + temp_data_[2 * i + 1] + 1) >> 1);
        if (Widened()) {
          StoreSample(outData, static_cast<uint32_t>(i), Widen(mixed));
        } else {
          outData[i] = static_cast<int8_t>(mixed);
        }
      }
    } else {
      // One stereo pair of 16-bit samples takes 4 bytes.
      const int32_t samples = read_size_ / 4;
      for (int32_t i = 0; i < samples; ++i) {
        // Held in 32 bits because two 16-bit samples can add up to more than 16 bits hold: 32767 +
        // 32767 + 1 = 65535, halved to 32767.
        const int32_t left = LittleEndian16(temp_data_ + 4 * i);
        const int32_t right = LittleEndian16(temp_data_ + 4 * i + 2);
        StoreSample(outData, static_cast<uint32_t>(i), static_cast<int16_t>((left + right + 1) >> 1));
      }
    }
  } else if (Widened()) {
    for (int32_t i = 0; i < read_size_; ++i) StoreSample(outData, static_cast<uint32_t>(i), Widen(temp_data_[i]));
  }
  return static_cast<int32_t>(delivered);
}

// Splits one 10 ms block into two channels. bufferSize is the size of each output buffer, not of
// both together, and so is the returned count. The end of a stream that does not loop gives -1
// here, where the mono reader returns 0.
int32_t ModuleFileUtility::ReadWavDataAsStereo(InStream& wav, int8_t* outLeft, int8_t* outRight, uint32_t bufferSize) {
  Trace::Add(kTraceStream, kTraceFile, id_,
             "ModuleFileUtility::ReadWavDataAsStereo(wav= 0x%x, outLeft= 0x%x, outRight= 0x%x, bufSize= %ld)",
             UtilityPtr(&wav), UtilityPtr(outLeft), UtilityPtr(outRight), static_cast<int32_t>(bufferSize));
  if (outLeft == nullptr || outRight == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: an input buffer is NULL!");
    return -1;
  }
  if (wav_format_.channels != 2) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsStereo: WAV file does not contain stereo data!");
    return -1;
  }
  if (!reading_) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsStereo: no longer reading file.");
    return -1;
  }
  const uint32_t delivered = DeliveredBytesPerChannel();
  if (bufferSize < delivered) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavData: Output buffers are too short!");
    return -1;
  }
  // The interleaved block is always read into temp_data_ first, whose size InitWavReading has
  // checked against read_size_.
  if (ReadWavData(wav, temp_data_, static_cast<uint32_t>(read_size_)) <= 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsStereo: failed to read data from WAV file.");
    return -1;
  }

  if (bytes_per_sample_ == 1) {
    for (int32_t i = 0; i < read_size_ / 2; ++i) {
      if (Widened()) {
        StoreSample(outLeft, static_cast<uint32_t>(i), Widen(temp_data_[2 * i]));
        StoreSample(outRight, static_cast<uint32_t>(i), Widen(temp_data_[2 * i + 1]));
      } else {
        outLeft[i] = static_cast<int8_t>(temp_data_[2 * i]);
        outRight[i] = static_cast<int8_t>(temp_data_[2 * i + 1]);
      }
    }
  } else if (bytes_per_sample_ == 2) {
    // Each pair has 4 bytes, left sample first; the two bytes of a sample are copied in file order
    // without decoding them.
    for (int32_t i = 0; i < read_size_ / 4; ++i) {
      std::memcpy(outLeft + 2 * i, temp_data_ + 4 * i, 2);
      std::memcpy(outRight + 2 * i, temp_data_ + 4 * i + 2, 2);
    }
  } else {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavStereoData: unsupported sample size %d!", bytes_per_sample_);
    return -1;
  }
  return static_cast<int32_t>(delivered);
}

// Writes a header with data length 0 to reserve its 44 bytes; samples follow through WriteWavData
// and RewriteWavHeader puts in the real length at the end. SetCodecId stores the codec in codec_,
// where RewriteWavHeader finds it again.
int32_t ModuleFileUtility::PrepareWavWriting(OutStream& wav, const CodecInst& codec) {
  if (SetCodecId(codec) != 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "codecInst identifies unsupported codec!");
    return -1;
  }
  writing_ = false;
  // A channel count of 0 is taken as mono; RewriteWavHeader applies the same rule, so both headers
  // agree.
  const uint32_t channels = codec.channels == 0 ? 1 : static_cast<uint32_t>(codec.channels);
  if (SameName(codec.plname, "PCMU")) {
    bytes_per_sample_ = 1;
    // PCMU and PCMA are written as 8000 Hz whatever plfreq says, while L16 takes its rate from the
    // codec.
    if (EmitWavHeader(wav, 8000, 1, channels, kWaveFormatMuLaw, 0) == -1) return -1;
  } else if (SameName(codec.plname, "PCMA")) {
    bytes_per_sample_ = 1;
    if (EmitWavHeader(wav, 8000, 1, channels, kWaveFormatALaw, 0) == -1) return -1;
  } else if (SameName(codec.plname, "L16")) {
    bytes_per_sample_ = 2;
    if (EmitWavHeader(wav, static_cast<uint32_t>(codec.plfreq), 2, channels, kWaveFormatPcm, 0) == -1) return -1;
  } else {
    Trace::Add(kTraceError, kTraceFile, id_, "codecInst identifies unsupported codec for WAV file!");
    return -1;
  }
  writing_ = true;
  // Counts sample bytes alone, without the header, since the total becomes the length of the data
  // chunk.
  bytes_read_or_written_ = 0;
  return 0;
}

// Appends samples that must already be in the format named in the header; nothing is converted
// here.
int32_t ModuleFileUtility::WriteWavData(OutStream& wav, const int8_t* buffer, uint32_t dataLength) {
  Trace::Add(kTraceStream, kTraceFile, id_, "ModuleFileUtility::WriteWavData(out= 0x%x, buf= 0x%x, dataLen= %d)",
             UtilityPtr(&wav), UtilityPtr(buffer), static_cast<int32_t>(dataLength));
  if (buffer == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "WriteWavData: input buffer NULL!");
    return -1;
  }
  return WriteCounted(wav, buffer, dataLength);
}

// Shared by the WAV and PCM writers. The count grows after a successful write, so a failed one
// does not enter the length that RewriteWavHeader stores.
int32_t ModuleFileUtility::WriteCounted(OutStream& out, const int8_t* buffer, uint32_t dataLength) {
  if (!out.Write(buffer, static_cast<int>(dataLength))) return -1;
  bytes_read_or_written_ += static_cast<int32_t>(dataLength);
  return static_cast<int32_t>(dataLength);
}

// Writes the fixed 44-byte header in one piece. Its size does not depend on the arguments, which
// lets RewriteWavHeader replace an earlier one in place.
int32_t ModuleFileUtility::EmitWavHeader(OutStream& wav, uint32_t frequency, uint32_t bytesPerSample, uint32_t channels,
                                         uint32_t format, uint32_t lengthInBytes) {
  // The data length is kept to whole 10 ms blocks.
  const uint32_t block = (frequency / 100) * bytesPerSample * channels;
  // At 8000 Hz, 2 bytes and one channel a block is 160 bytes, so 1000 bytes are announced as 960.
  // A rate under 100 makes the block 0, and the test then avoids the division.
  const uint32_t length = block > 0 ? (lengthInBytes / block) * block : 0;
  uint8_t header[kWavHeaderBytes];
  auto put32 = [&header](int at, uint32_t value) {
    // Shifting the bytes out lowest first gives the little-endian order of WAV whatever the order
    // of the machine.
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  auto put16 = [&header](int at, uint32_t value) {
    header[at] = static_cast<uint8_t>(value);
    // The high byte is fixed at 0, so a value must be below 256; the tags go up to 7 and the bits
    // per sample up to 16.
    header[at + 1] = 0;
  };
  std::memcpy(header, "RIFF", 4);
  // The RIFF size counts what follows its own field: the 44 header bytes less the first 8, plus
  // the data. 960 data bytes give 996.
  put32(4, length + 36);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  // The size of the fmt chunk without extra fields, the same 16 bytes that ParseWavHeader reads.
  put32(16, 16);
  put16(20, format);
  put16(22, channels);
  put32(24, frequency);
  // Bytes per second over all channels, for instance 8000 * 2 * 1 = 16000; DurationOfFile relies
  // on this field.
  put32(28, frequency * bytesPerSample * channels);
  put16(32, bytesPerSample * channels);
  put16(34, bytesPerSample * 8);
  std::memcpy(header + 36, "data", 4);
  put32(40, length);
  return wav.Write(header, kWavHeaderBytes) ? 0 : -1;
}

// Call it after the last WriteWavData: it rewinds, and a write after it would land on the first
// samples. For a codec other than L16, PCMU and PCMA it rewinds and returns 0 without writing.
int32_t ModuleFileUtility::RewriteWavHeader(OutStream& wav) {
  if (wav.Rewind() != 0) return -1;
  const uint32_t channels = codec_.channels == 0 ? 1 : static_cast<uint32_t>(codec_.channels);
  const uint32_t length = static_cast<uint32_t>(bytes_read_or_written_);
  if (SameName(codec_.plname, "L16")) {
    return EmitWavHeader(wav, static_cast<uint32_t>(codec_.plfreq), 2, channels, kWaveFormatPcm, length);
  }
  if (SameName(codec_.plname, "PCMU")) return EmitWavHeader(wav, 8000, 1, channels, kWaveFormatMuLaw, length);
  if (SameName(codec_.plname, "PCMA")) return EmitWavHeader(wav, 8000, 1, channels, kWaveFormatALaw, length);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// iLBC files

int32_t ModuleFileUtility::InitCompressedReading(InStream& in, uint32_t start, uint32_t stop) {
  Trace::Add(kTraceDebug, kTraceFile, id_, "ModuleFileUtility::InitCompressedReading(in= 0x%x, start= %d, stop= %d)",
             UtilityPtr(&in), static_cast<int>(start), static_cast<int>(stop));
  // Saved before anything can fail, because ReadCompressedData passes them back in when it starts
  // over.
  stop_point_ms_ = stop;
  start_point_ms_ = start;
  codec_id_ = kCodecNoCodec;
  playout_position_ms_ = 0;
  reading_ = false;

  const std::string line = ReadHeaderLine(in);
  if (line.empty()) return -1;
  uint32_t frameBytes = 0;
  uint32_t frameMs = 0;
  // The header line is the sole place where the file tells its frame length. The frames themselves
  // carry no size, so a wrong choice here would misalign all that follow.
  if (line == kIlbc20Header) {
    SetCodec(codec_, 102, "ilbc", 8000, 160, 1, 13300);
    codec_id_ = kCodecIlbc20Ms;
    frameBytes = kIlbc20FrameBytes;
    frameMs = 20;
  } else if (line == kIlbc30Header) {
    SetCodec(codec_, 102, "ilbc", 8000, 240, 1, 13300);
    codec_id_ = kCodecIlbc30Ms;
    frameBytes = kIlbc30FrameBytes;
    frameMs = 30;
  } else {
    return -1;
  }

  if (start > 0) {
    while (playout_position_ms_ <= start) {
      if (in.Read(temp_data_, static_cast<int>(frameBytes)) != static_cast<int>(frameBytes)) return -1;
      playout_position_ms_ += frameMs;
    }
  }
  reading_ = true;
  return 0;
}

// Delivers exactly one encoded frame, 38 or 50 bytes, without decoding it. InitCompressedReading
// must have succeeded, as it picks the codec id that fixes the frame size.
int32_t ModuleFileUtility::ReadCompressedData(InStream& in, int8_t* outData, uint32_t bufferSize) {
  Trace::Add(kTraceStream, kTraceFile, id_, "ModuleFileUtility::ReadCompressedData(in=0x%x, outData=0x%x, bytes=%ld)",
             UtilityPtr(&in), UtilityPtr(outData), static_cast<int32_t>(bufferSize));
  if (!reading_) {
    Trace::Add(kTraceError, kTraceFile, id_, "not currently reading!");
    return -1;
  }
  if (codec_id_ != kCodecIlbc20Ms && codec_id_ != kCodecIlbc30Ms) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadCompressedData() no bytes read, codec not supported");
    return -1;
  }
  const uint32_t frameBytes = codec_id_ == kCodecIlbc20Ms ? kIlbc20FrameBytes : kIlbc30FrameBytes;
  const uint32_t frameMs = codec_id_ == kCodecIlbc20Ms ? 20 : 30;
  if (outData == nullptr || bufferSize < frameBytes) {
    Trace::Add(kTraceError, kTraceFile, id_, "output buffer is too short to read ILBC compressed data.");
    return -1;
  }
  if (in.Read(outData, static_cast<int>(frameBytes)) != static_cast<int>(frameBytes)) {
    // The order matters: rewind, let the init pass the header line and the start point, then read
    // the frame. Any failure ends the reading, including a stream that refuses to rewind.
    if (in.Rewind() != 0 || InitCompressedReading(in, start_point_ms_, stop_point_ms_) != 0 ||
        in.Read(outData, static_cast<int>(frameBytes)) != static_cast<int>(frameBytes)) {
      reading_ = false;
      return -1;
    }
  }
  playout_position_ms_ += frameMs;
  // As in ReadWavData, the frame just read is still returned, and the next call starts at the
  // start point or fails.
  if (stop_point_ms_ > 0 && playout_position_ms_ >= stop_point_ms_) {
    if (in.Rewind() != 0 || InitCompressedReading(in, start_point_ms_, stop_point_ms_) != 0) reading_ = false;
  }
  return static_cast<int32_t>(frameBytes);
}

// Chooses the frame length by pacsize, in samples at 8000 Hz: 160 is 20 ms and 240 is 30 ms. Other
// sizes are rejected before anything is written.
int32_t ModuleFileUtility::InitCompressedWriting(OutStream& out, const CodecInst& codec) {
  Trace::Add(kTraceDebug, kTraceFile, id_, "ModuleFileUtility::InitCompressedWriting(out= 0x%x, codecName= %s)",
             UtilityPtr(&out), codec.plname);
  std::memset(&codec_, 0, sizeof(codec_));
  const char* header = nullptr;
  if (SameName(codec.plname, "ilbc") && codec.pacsize == 160) {
    codec_id_ = kCodecIlbc20Ms;
    header = kIlbc20Header;
  } else if (SameName(codec.plname, "ilbc") && codec.pacsize == 240) {
    codec_id_ = kCodecIlbc30Ms;
    header = kIlbc30Header;
  } else {
    Trace::Add(kTraceError, kTraceFile, id_, "codecInst defines unsupported compression codec!");
    return -1;
  }
  if (!out.Write(header, kIlbcHeaderBytes)) return -1;
  // Stored after the header has been written; since codec_ was cleared above, a failure leaves no
  // codec behind.
  codec_ = codec;
  writing_ = true;
  return 0;
}

// Appends the bytes as they are. The frame size is not checked, so callers must pass whole frames,
// or the reader, which cuts the file into 38 or 50 bytes, loses its place.
int32_t ModuleFileUtility::WriteCompressedData(OutStream& out, const int8_t* buffer, uint32_t dataLength) {
  Trace::Add(kTraceStream, kTraceFile, id_, "ModuleFileUtility::WriteCompressedData(out= 0x%x, buf= 0x%x, dataLen= %d)",
             UtilityPtr(&out), UtilityPtr(buffer), static_cast<int32_t>(dataLength));
  if (buffer == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "WriteCompressedData: buffer NULL");
    return -1;
  }
  return out.Write(buffer, static_cast<int>(dataLength)) ? static_cast<int32_t>(dataLength) : -1;
}

// ---------------------------------------------------------------------------------------------
// Pre-encoded files

int32_t ModuleFileUtility::PreparePreEncodedReading(InStream& in, const CodecInst& codec) {
  uint8_t id = 0;
  if (in.Read(&id, 1) != 1) return -1;
  // Sets codec_id_ from the codec the caller expects, and the id byte of the file must then equal
  // it: a file starting with 7 opens for PCMU alone. The file holds no rate or packet size, so
  // those are the caller's values.
  if (SetCodecId(codec) != 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "Pre-encoded file send codec mismatch!");
    return -1;
  }
  if (codec_id_ != id) {
    Trace::Add(kTraceError, kTraceFile, id_, "Pre-encoded file format codec mismatch!");
    return -1;
  }
  codec_ = codec;
  reading_ = true;
  return 0;
}

// Delivers one record: two length bytes, lowest first, then that many bytes of encoded sound. The
// size varies from record to record, so the caller has to use the returned count.
int32_t ModuleFileUtility::ReadPreEncodedData(InStream& in, int8_t* outData, uint32_t bufferSize) {
  Trace::Add(kTraceStream, kTraceFile, id_,
             "ModuleFileUtility::ReadPreEncodedData(in= 0x%x, outData= 0x%x, bufferSize= %d)", UtilityPtr(&in), UtilityPtr(outData),
             static_cast<int32_t>(bufferSize));
  if (outData == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "output buffer NULL");
    return -1;
  }
  uint8_t lengthBytes[2];
  if (in.Read(lengthBytes, 2) != 2) {
    // The end: start over behind the codec id byte (a stream that does not loop refuses).
    uint8_t id = 0;
    if (in.Rewind() != 0 || in.Read(&id, 1) != 1 || in.Read(lengthBytes, 2) != 2) return -1;
  }
  // The bytes 2C 01 mean 0x012C = 300 bytes of payload.
  const uint32_t length = static_cast<uint32_t>(lengthBytes[0] | lengthBytes[1] << 8);
  // The length bytes are already consumed at this point, so a buffer fit for the largest record
  // has to be passed from the start; calling again would not begin at a record.
  if (length > bufferSize) {
    Trace::Add(kTraceError, kTraceFile, id_, "buffer not large enough to read %d bytes of pre-encoded data!",
               static_cast<int>(length));
    return -1;
  }
  return in.Read(outData, static_cast<int>(length));
}

// Starts the file with the codec id that PreparePreEncodedReading checks. There is no other
// header, so nothing has to be corrected when writing ends.
int32_t ModuleFileUtility::PreparePreEncodedWriting(OutStream& out, const CodecInst& codec) {
  if (SetCodecId(codec) != 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "CodecInst not recognized!");
    return -1;
  }
  writing_ = true;
  // The id byte is counted in advance, so the count matches the size of the file, unlike in the
  // WAV writer.
  bytes_read_or_written_ = 1;
  const uint8_t id = static_cast<uint8_t>(codec_id_);
  return out.Write(&id, 1) ? 0 : -1;
}

// Stores one encoded frame as a record that ReadPreEncodedData can read back. The result includes
// the two length bytes, so a frame of 300 bytes returns 302.
int32_t ModuleFileUtility::WritePreEncodedData(OutStream& out, const int8_t* buffer, uint32_t dataLength) {
  Trace::Add(kTraceStream, kTraceFile, id_,
             "ModuleFileUtility::WritePreEncodedData(out= 0x%x, inData= 0x%x, dataLen= %d)", UtilityPtr(&out), UtilityPtr(buffer),
             static_cast<int32_t>(dataLength));
  if (buffer == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "buffer NULL");
    return -1;
  }
  // The record's length field has two bytes; a longer frame cannot be stored.
  if (dataLength > 0xFFFF) return -1;
  const uint8_t lengthBytes[2] = {static_cast<uint8_t>(dataLength), static_cast<uint8_t>(dataLength >> 8)};
  if (!out.Write(lengthBytes, 2) || !out.Write(buffer, static_cast<int>(dataLength))) return -1;
  bytes_read_or_written_ += static_cast<int32_t>(dataLength) + 2;
  return static_cast<int32_t>(dataLength) + 2;
}

// ---------------------------------------------------------------------------------------------
// Raw PCM

int32_t ModuleFileUtility::SetPcmCodec(uint32_t frequency) {
  // Cleared first, so an unsupported rate leaves no codec id, although codec_ keeps its former
  // contents.
  codec_id_ = kCodecNoCodec;
  switch (frequency) {
    case 8000:
      SetCodec(codec_, -1, "L16", 8000, 160, 1, 128000);
      codec_id_ = kCodecL16_8Khz;
      return 0;
    case 16000:
      SetCodec(codec_, -1, "L16", 16000, 320, 1, 256000);
      codec_id_ = kCodecL16_16kHz;
      return 0;
    case 32000:
      SetCodec(codec_, -1, "L16", 32000, 320, 1, 512000);
      codec_id_ = kCodecL16_32Khz;
      return 0;
    default:
      return -1;
  }
}

// Raw PCM has no header, so the rate must come from the caller; it is kept in codec_.plfreq for
// the restarts in ReadPCMData. The data is taken as 16-bit mono.
int32_t ModuleFileUtility::InitPCMReading(InStream& pcm, uint32_t start, uint32_t stop, uint32_t frequency) {
  Trace::Add(kTraceInfo, kTraceFile, id_, "ModuleFileUtility::InitPCMReading(pcm= 0x%x, start=%d, stop=%d, freq=%d)",
             UtilityPtr(&pcm), static_cast<int>(start), static_cast<int>(stop), static_cast<int>(frequency));
  playout_position_ms_ = 0;
  start_point_ms_ = start;
  stop_point_ms_ = stop;
  reading_ = false;
  if (SetPcmCodec(frequency) != 0) return -1;
  // 10 ms are frequency / 100 samples of 2 bytes each, hence frequency / 50: 16000 Hz gives 320
  // bytes.
  read_size_ = static_cast<int32_t>(frequency / 50);
  if (start > 0) {
    while (playout_position_ms_ < start) {
      if (pcm.Read(temp_data_, read_size_) != read_size_) return -1;
      playout_position_ms_ += 10;
    }
  }
  reading_ = true;
  return 0;
}

// Delivers 10 ms, joining the end of the file to its start when the stream loops. When it does not
// loop, the last block may be shorter than read_size_, so the returned count must be used.
int32_t ModuleFileUtility::ReadPCMData(InStream& pcm, int8_t* outData, uint32_t bufferSize) {
  Trace::Add(kTraceStream, kTraceFile, id_, "ModuleFileUtility::ReadPCMData(pcm= 0x%x, outData= 0x%x, bufSize= %d)",
             UtilityPtr(&pcm), UtilityPtr(outData), static_cast<int32_t>(bufferSize));
  if (outData == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "buffer NULL");
    return -1;
  }
  if (bufferSize < static_cast<uint32_t>(read_size_)) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadPCMData: buffer not long enough for a 10ms frame.");
    return -1;
  }
  // Past a stop point of a stream that does not loop.
  if (!reading_) return -1;

  int32_t read = pcm.Read(outData, read_size_);
  // A read error is handled like the end of the data, so it leads into the restart below instead
  // of an immediate failure.
  if (read < 0) read = 0;
  if (read < read_size_) {
    if (pcm.Rewind() == 0) {
      if (InitPCMReading(pcm, start_point_ms_, stop_point_ms_, static_cast<uint32_t>(codec_.plfreq)) == 0) {
        // Fills up the block across the seam: if 100 of 160 bytes came from the end, the other 60
        // are taken from the start point and the sound has no gap. A file too short even for that
        // stops the reading.
        const int32_t rest = pcm.Read(outData + read, read_size_ - read);
        if (rest > 0) read += rest;
        if (read < read_size_) reading_ = false;
      } else {
        reading_ = false;
      }
      if (read == 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "ReadPCMData: Failed to rewind audio file.");
        return -1;
      }
    } else {
      // Without a rewind the rest is still handed out, and the next call fails at the test of
      // reading_.
      reading_ = false;
      if (read == 0) {
        Trace::Add(kTraceStream, kTraceFile, id_, "ReadPCMData: end of file");
        return -1;
      }
    }
  }
  playout_position_ms_ += 10;
  if (stop_point_ms_ > 0 && playout_position_ms_ >= stop_point_ms_) {
    if (pcm.Rewind() != 0 ||
        InitPCMReading(pcm, start_point_ms_, stop_point_ms_, static_cast<uint32_t>(codec_.plfreq)) != 0) {
      reading_ = false;
    }
  }
  return read;
}

// Writes nothing to the stream, since raw PCM has no header; it selects the codec and clears the
// byte count. Rates other than 8000, 16000 and 32000 are refused.
int32_t ModuleFileUtility::PreparePCMWriting(OutStream& out, uint32_t frequency) {
  Trace::Add(kTraceInfo, kTraceFile, id_, "ModuleFileUtility::PreparePCMWriting(out= 0x%x, freq= %d)", UtilityPtr(&out),
             static_cast<int>(frequency));
  if (SetPcmCodec(frequency) != 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "CodecInst is not 8KHz PCM or 16KHz PCM!");
    return -1;
  }
  writing_ = true;
  bytes_read_or_written_ = 0;
  return 0;
}

// Samples must be 16-bit at the rate given to PreparePCMWriting; the file stores no format, so a
// mismatch cannot be noticed later.
int32_t ModuleFileUtility::WritePCMData(OutStream& out, const int8_t* buffer, uint32_t dataLength) {
  Trace::Add(kTraceStream, kTraceFile, id_, "ModuleFileUtility::WritePCMData(out= 0x%x, buf= 0x%x, dataLen= %d)",
             UtilityPtr(&out), UtilityPtr(buffer), static_cast<int32_t>(dataLength));
  if (buffer == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "buffer NULL");
    return -1;
  }
  return WriteCounted(out, buffer, dataLength);
}

// ---------------------------------------------------------------------------------------------
// Queries

int32_t ModuleFileUtility::SetCodecId(const CodecInst& codec) {
  // The id is worked out in a local variable and stored on success alone, so an unknown codec
  // leaves codec_ and codec_id_ as they were.
  int32_t id = kCodecNoCodec;
  if (SameName(codec.plname, "PCMU")) {
    id = kCodecPcmu;
  } else if (SameName(codec.plname, "PCMA")) {
    id = kCodecPcma;
  } else if (SameName(codec.plname, "L16")) {
    // Other rates keep kCodecNoCodec and fail. PrepareWavWriting therefore refuses L16 at 44100
    // Hz, although WAV files of that rate can be read.
    if (codec.plfreq == 8000) id = kCodecL16_8Khz;
    if (codec.plfreq == 16000) id = kCodecL16_16kHz;
    if (codec.plfreq == 32000) id = kCodecL16_32Khz;
  } else if (SameName(codec.plname, "ilbc")) {
    // Both iLBC modes run at 8000 Hz, so the packet size in samples has to tell them apart, where
    // iSAC is told apart by its rate.
    if (codec.pacsize == 160) id = kCodecIlbc20Ms;
    if (codec.pacsize == 240) id = kCodecIlbc30Ms;
  } else if (SameName(codec.plname, "isac")) {
    if (codec.plfreq == 16000) id = kCodecIsac;
    if (codec.plfreq == 32000) id = kCodecIsacSwb;
  } else if (SameName(codec.plname, "G722")) {
    id = kCodecG722;
  } else if (SameName(codec.plname, "G729")) {
    id = kCodecG729;
  }
  if (id == kCodecNoCodec) return -1;
  codec_id_ = id;
  codec_ = codec;
  return 0;
}

// Estimates the playing time in milliseconds from the file size, without reading the sound;
// returns -1 when that is not possible. For WAV it parses the header into the same fields the
// readers use, so it must not be called on an object that is in the middle of reading a WAV file.
int32_t ModuleFileUtility::DurationOfFile(const char* fileNameUTF8, FileFormat format, uint32_t /*frequencyInHz*/) {
  if (fileNameUTF8 == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "filename NULL");
    return -1;
  }
  std::string path(fileNameUTF8);
  // The changed path serves the size query alone; OpenFile below gets the name as it was passed
  // in.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::error_code error;
  const uintmax_t fileSize = std::filesystem::file_size(path, error);
  // Sizes above 0x7FFFFFFF are refused, which also keeps each result below within the int32_t that
  // is returned.
  if (error || fileSize > 0x7FFFFFFF) {
    Trace::Add(kTraceError, kTraceFile, id_, "failed to retrieve file size with stat!");
    return -1;
  }
  const int64_t size = static_cast<int64_t>(fileSize);

  std::unique_ptr<FileWrapper> in(FileWrapper::Create());
  if (in == nullptr) {
    Trace::Add(kTraceMemory, kTraceFile, id_, "failed to create InStream object!");
    return -1;
  }
  if (in->OpenFile(fileNameUTF8, true) == -1) {
    Trace::Add(kTraceError, kTraceFile, id_, "failed to open file %s!", fileNameUTF8);
    return -1;
  }

  // The cases set this value instead of returning, so that CloseFile is reached after each of
  // them.
  int64_t duration = -1;
  switch (format) {
    case FileFormat::Wav:
      if (ParseWavHeader(*in) != 0) {
        Trace::Add(kTraceError, kTraceFile, id_, "failed to read WAV file header!");
      } else if (wav_format_.byteRate < 1000) {
        // Too slow to measure in whole milliseconds per byte.
        Trace::Add(kTraceError, kTraceFile, id_, "WAV byte rate %d too low!", wav_format_.byteRate);
      } else {
        // Takes the header as 44 bytes: a file of 160044 bytes at 16000 bytes per second gives
        // 160000 / 16 = 10000 ms. The check above keeps byteRate / 1000 from being 0.
        duration = size > kWavHeaderBytes ? (size - kWavHeaderBytes) / (wav_format_.byteRate / 1000) : 0;
      }
      break;
    case FileFormat::Compressed: {
      const std::string line = ReadHeaderLine(*in);
      if (line == kIlbc20Header) {
        // A frame has 38 * 8 = 304 bits and lasts 20 ms, so 100 frames or 3800 bytes come to 2000
        // ms. The 30 ms mode below works alike with 50 * 8 = 400 bits.
        duration = size * 160 / 304;
      } else if (line == kIlbc30Header) {
        duration = size * 240 / 400;
      } else {
        Trace::Add(kTraceError, kTraceFile, id_, "cannot determine duration of Pre-Encoded file!");
      }
      break;
    }
    case FileFormat::PreEncoded:
      Trace::Add(kTraceError, kTraceFile, id_, "cannot determine duration of Pre-Encoded file!");
      break;
    case FileFormat::Pcm16kHz:
      // 16000 samples of 2 bytes per second are 32 bytes per millisecond, and 8000 Hz makes 16.
      duration = size / 32;
      break;
    case FileFormat::Pcm8kHz:
      duration = size / 16;
      break;
    default:
      Trace::Add(kTraceError, kTraceFile, id_, "unsupported file format %d!", static_cast<int>(format));
      break;
  }
  in->CloseFile();
  return static_cast<int32_t>(duration);
}

// The position runs in file time: it includes the skipped start and falls back to the start point
// at each loop. It is 0 while nothing is being read.
uint32_t ModuleFileUtility::PlayoutPosition() {
  Trace::Add(kTraceStream, kTraceFile, id_, "ModuleFileUtility::PlayoutPosition()");
  return reading_ ? playout_position_ms_ : 0;
}

// ---------------------------------------------------------------------------------------------
// AVI

int32_t ModuleFileUtility::InitAviWriting(const char* fileNameUTF8, const CodecInst& audioCodec,
                                          const VideoCodec& videoCodec, bool videoOnly) {
  writing_ = false;
  // Replaces a writer left from an earlier call, which is destroyed here; call FinishAviFile first
  // to get the status of closing it.
  avi_writer_ = std::make_unique<AviFile>();
  uint32_t fourCc = 0;
  if (std::strncmp(videoCodec.plName, "I420", sizeof(videoCodec.plName)) == 0) {
    fourCc = MakeFourCc("I420");
  } else if (std::strncmp(videoCodec.plName, "VP8", sizeof(videoCodec.plName)) == 0) {
    // The codec is named VP8 but its code in the file is VP80; PrepareAviReading maps it back.
    fourCc = MakeFourCc("VP80");
  } else {
    Trace::Add(kTraceError, kTraceFile, id_, "InitAviWriting() Codec not supported");
    return -1;
  }
  const uint32_t width = videoCodec.width;
  const uint32_t height = videoCodec.height;

  AviStreamHeader video;
  video.fccType = MakeFourCc("vids");
  video.fccHandler = fourCc;
  // The frame rate of an AVI stream is dwRate / dwScale, so a scale of 1 lets dwRate hold frames
  // per second directly.
  video.dwScale = 1;
  video.dwRate = videoCodec.maxFramerate;
  // The size of one uncompressed I420 frame at 12 bits per pixel: 640 x 480 gives 320 * 480 * 3 =
  // 460800, the same as biSizeImage below.
  video.dwSuggestedBufferSize = width / 2 * height * 3;
  video.dwQuality = 0xFFFFFFFF;
  video.dwSampleSize = 0;
  video.rcFrame.right = static_cast<int16_t>(width);
  video.rcFrame.bottom = static_cast<int16_t>(height);
  AviBitmapInfoHeader bitmap;
  bitmap.biSize = 40;
  bitmap.biWidth = static_cast<int32_t>(width);
  bitmap.biHeight = static_cast<int32_t>(height);
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 12;
  bitmap.biCompression = fourCc;
  bitmap.biSizeImage = width * height * 12 / 8;
  if (avi_writer_->AddVideoStream(video, bitmap, nullptr, 0) != 0) return -1;

  if (!videoOnly) {
    AviStreamHeader audio;
    AviWaveFormat wave;
    audio.fccType = MakeFourCc("auds");
    audio.dwScale = 1;
    audio.dwQuality = 0xFFFFFFFF;
    // The audio stream is declared as mono whatever audioCodec.channels says, and the block sizes
    // below are built on that.
    wave.nChannels = 1;
    const uint32_t frequency = static_cast<uint32_t>(audioCodec.plfreq);
    // Compares the first four characters without regard to case, so a longer name that starts with
    // them is accepted too.
    if (_strnicmp(audioCodec.plname, "PCMU", 4) == 0 || _strnicmp(audioCodec.plname, "PCMA", 4) == 0) {
      audio.dwRate = 8000;
      // 10 ms at 8000 Hz with one byte per sample; the L16 branch has two bytes, so 16000 Hz gives
      // 16000 / 100 * 2 = 320.
      audio.dwSuggestedBufferSize = 80;
      audio.dwSampleSize = 1;
      wave.wFormatTag = _strnicmp(audioCodec.plname, "PCMU", 4) == 0 ? kWaveFormatMuLaw : kWaveFormatALaw;
      wave.nSamplesPerSec = 8000;
      wave.nAvgBytesPerSec = 8000;
      wave.nBlockAlign = 1;
      wave.wBitsPerSample = 8;
    } else if (_strnicmp(audioCodec.plname, "L16", 3) == 0) {
      audio.dwRate = frequency;
      audio.dwSuggestedBufferSize = frequency / 100 * 2;
      audio.dwSampleSize = 2;
      wave.wFormatTag = kWaveFormatPcm;
      wave.nSamplesPerSec = frequency;
      wave.nAvgBytesPerSec = 2 * frequency;
      wave.nBlockAlign = 2;
      wave.wBitsPerSample = 16;
    } else {
      return -1;
    }
    if (avi_writer_->AddAudioStream(audio, wave) != 0) return -1;
    // Fills codec_ for codec_info and also rejects L16 rates that CodecFromWavHeader does not
    // know.
    if (CodecFromWavHeader(wave.nSamplesPerSec, wave.nChannels, wave.wBitsPerSample, wave.wFormatTag) != 0) return -1;
  }
  // Comes after all codec checks, so an unsupported codec returns before the file is created.
  if (avi_writer_->CreateForWriting(fileNameUTF8) != 0) return -1;
  video_codec_ = videoCodec;
  writing_ = true;
  return 0;
}

// The length is passed on as a signed value, so it must stay below 2^31. InitAviWriting has to
// succeed first; before it there is no writer and the call fails.
int32_t ModuleFileUtility::PutAviAudio(const int8_t* buffer, uint32_t length) {
  if (avi_writer_ == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "AVI file not initialized");
    return -1;
  }
  return avi_writer_->AppendAudioChunk(reinterpret_cast<const uint8_t*>(buffer), static_cast<int32_t>(length));
}

int32_t ModuleFileUtility::PutAviVideo(const int8_t* buffer, uint32_t length) {
  if (avi_writer_ == nullptr) {
    Trace::Add(kTraceError, kTraceFile, id_, "AVI file not initialized");
    return -1;
  }
  return avi_writer_->AppendVideoChunk(reinterpret_cast<const uint8_t*>(buffer), static_cast<int32_t>(length));
}

// Closes the file and drops the writer, so later calls of this method and of PutAviAudio and
// PutAviVideo return -1. The status of Close is kept aside because the object is gone by the time
// it is returned.
int32_t ModuleFileUtility::FinishAviFile() {
  if (avi_writer_ == nullptr) return -1;
  const int32_t status = avi_writer_->Close();
  avi_writer_.reset();
  writing_ = false;
  return status;
}

// Opens the same file twice, once per stream, so that TakeAviAudio and TakeAviVideo can advance
// independently. reading_ is raised at the end, after both streams have been accepted.
int32_t ModuleFileUtility::PrepareAviReading(const char* fileNameUTF8, bool videoOnly, bool loop) {
  reading_ = false;
  avi_video_reader_ = std::make_unique<AviFile>();
  if (avi_video_reader_->OpenAVIFile(AviFile::AVI_VIDEO, fileNameUTF8, loop) != 0) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Unable to open AVI file (video)");
    return -1;
  }
  AviStreamHeader header;
  AviBitmapInfoHeader bitmap;
  uint8_t codecData[64];
  // Set to the capacity of codecData before the call; this method makes no use of the codec data
  // itself.
  int32_t codecDataLength = sizeof(codecData);
  if (avi_video_reader_->VideoStreamHeaders(header, bitmap, codecData, codecDataLength) != 0) return -1;
  // Old contents are cleared, so a failure below does not leave the name of an earlier file's
  // codec.
  video_codec_ = VideoCodec{};
  video_codec_.width = static_cast<uint16_t>(header.rcFrame.right);
  video_codec_.height = static_cast<uint16_t>(header.rcFrame.bottom);
  video_codec_.maxFramerate = static_cast<uint8_t>(header.dwRate & 0xFF);
  if (bitmap.biCompression == MakeFourCc("I420")) {
    std::strcpy(video_codec_.plName, "I420");
    video_codec_.codecType = kVideoCodecI420;
  } else if (bitmap.biCompression == MakeFourCc("VP80")) {
    std::strcpy(video_codec_.plName, "VP8");
    video_codec_.codecType = kVideoCodecVP8;
  } else {
    return -1;
  }
  if (!videoOnly) {
    avi_audio_reader_ = std::make_unique<AviFile>();
    if (avi_audio_reader_->OpenAVIFile(AviFile::AVI_AUDIO, fileNameUTF8, loop) != 0) {
      Trace::Add(kTraceError, kTraceVideo, -1, "Unable to open AVI file (audio)");
      return -1;
    }
    AviWaveFormat wave;
    if (avi_audio_reader_->AudioStreamFormat(wave) != 0) return -1;
    // Audio goes through the same checks as a WAV header, so an AVI file with another audio format
    // is refused as a whole unless videoOnly is set.
    if (CodecFromWavHeader(wave.nSamplesPerSec, wave.nChannels, wave.wBitsPerSample, wave.wFormatTag) != 0) return -1;
  }
  reading_ = true;
  return 0;
}

// length goes into ReadAudio as the room in the buffer, and its value after the call is returned
// as the number of bytes. TakeAviVideo does the same with the other reader.
int32_t ModuleFileUtility::TakeAviAudio(int8_t* buffer, uint32_t bufferSize) {
  if (avi_audio_reader_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, -1, "AVI file not opened.");
    return -1;
  }
  int32_t length = static_cast<int32_t>(bufferSize);
  if (avi_audio_reader_->ReadAudio(reinterpret_cast<uint8_t*>(buffer), length) != 0) return -1;
  return length;
}

int32_t ModuleFileUtility::TakeAviVideo(int8_t* buffer, uint32_t bufferSize) {
  if (avi_video_reader_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, -1, "AVI file not opened.");
    return -1;
  }
  int32_t length = static_cast<int32_t>(bufferSize);
  if (avi_video_reader_->ReadVideo(reinterpret_cast<uint8_t*>(buffer), length) != 0) return -1;
  return length;
}

// Works while reading alone, and an empty codec name counts as no video, which is the case when no
// AVI file has been opened. After InitAviWriting it therefore returns -1.
int32_t ModuleFileUtility::VideoCodecInfo(VideoCodec& codec) const {
  Trace::Add(kTraceStream, kTraceFile, id_, "ModuleFileUtility::CodecInst(codecInst= 0x%x)", UtilityPtr(&codec));
  if (!reading_ || video_codec_.plName[0] == '\0') return -1;
  codec = video_codec_;
  return 0;
}

// Hands out codec_ while reading or writing is active; outside of that the contents may stem from
// an earlier file or a failed init.
int32_t ModuleFileUtility::codec_info(CodecInst& codec) {
  Trace::Add(kTraceStream, kTraceFile, id_, "ModuleFileUtility::codec_info(codecInst= 0x%x)", UtilityPtr(&codec));
  if (!reading_ && !writing_) {
    Trace::Add(kTraceError, kTraceFile, id_, "CodecInst: not currently reading audio file!");
    return -1;
  }
  codec = codec_;
  return 0;
}

}  // namespace dederi
