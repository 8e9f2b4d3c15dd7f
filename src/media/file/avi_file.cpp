/*
 * Writes and reads AVI files, handling one video and one audio stream at most. A writer declares
 * its streams, creates the file, appends chunks and closes; sizes and counts unknown at the start
 * are written as placeholders and patched later, and the index is gathered in memory until the
 * close. A reader parses the headers once at open, then walks the chunks in file order and hands
 * out those of one stream kind. state_, opened_ and created_ decide which calls are accepted. The
 * entry points take lock_, and the helpers they call expect it to be held.
 */
#include "media/file/avi_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"

namespace dederi {
namespace {

constexpr uint32_t kRiff = MakeFourCc("RIFF");
constexpr uint32_t kAvi = MakeFourCc("AVI ");
constexpr uint32_t kList = MakeFourCc("LIST");
constexpr uint32_t kHdrl = MakeFourCc("hdrl");
constexpr uint32_t kAvih = MakeFourCc("avih");
constexpr uint32_t kStrl = MakeFourCc("strl");
constexpr uint32_t kStrh = MakeFourCc("strh");
constexpr uint32_t kStrf = MakeFourCc("strf");
constexpr uint32_t kStrn = MakeFourCc("strn");
constexpr uint32_t kStrd = MakeFourCc("strd");
constexpr uint32_t kJunk = MakeFourCc("JUNK");
constexpr uint32_t kMovi = MakeFourCc("movi");
constexpr uint32_t kIdx1 = MakeFourCc("idx1");
constexpr uint32_t kVids = MakeFourCc("vids");
constexpr uint32_t kAuds = MakeFourCc("auds");
constexpr uint32_t kI420 = MakeFourCc("I420");

constexpr uint32_t kAvihSize = 56;
constexpr uint32_t kStrhSize = 56;
constexpr uint32_t kBitmapInfoSize = 40;
constexpr uint32_t kWaveFormatSize = 18;
constexpr char kStreamName[] = "DedEri.avi ";  // 12 bytes with its NUL
constexpr uint32_t kStreamNameSize = sizeof(kStreamName);
// The header list and the junk after it take this many bytes, so "movi" is at 2036.
constexpr uint32_t kHeaderAndJunk = 2008;
// Bit of the main header's dwFlags; OpenAVIFile refuses such files because it reads chunks in file
// order and never looks at the index.
constexpr uint32_t kMustUseIndex = 0x20;

// Names inside the system use '\' as the separator.
std::string LocalPath(const char* fileNameUTF8) {
  std::string path(fileNameUTF8);
  // Bytewise replacement works for UTF-8, where the value of '\' never occurs inside a multi-byte
  // character.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace

AviFile::AviFile() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  ResetLocked();
}

AviFile::~AviFile() {
  Close();
}

// Closes the file and returns the fields to their idle values, so the same object can write or
// read another file afterwards. Declared streams are dropped as well. Nothing is completed on disk
// here; CloseLocked patches the sizes first and then calls this.
void AviFile::ResetLocked() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  main_header_ = AviMainHeader();
  video_stream_header_ = AviStreamHeader();
  audio_stream_header_ = AviStreamHeader();
  video_format_ = AviBitmapInfoHeader();
  audio_format_ = AviWaveFormat();
  std::memset(video_codec_config_, 0, sizeof(video_codec_config_));
  std::memset(audio_codec_config_, 0, sizeof(audio_codec_config_));
  std::memset(video_stream_name_, 0, sizeof(video_stream_name_));
  std::memset(audio_stream_name_, 0, sizeof(audio_stream_name_));
  video_codec_config_length_ = audio_codec_config_length_ = 0;
  video_stream_number_ = audio_stream_number_ = 0;
  movi_size_ = read_position_ = movi_start_ = 0;
  video_frames_ = audio_frames_ = 0;
  opened_ = false;
  reading_stream_ = AVI_AUDIO;
  loop_ = false;
  bytes_written_ = 0;
  riff_size_position_ = movi_size_position_ = total_frames_position_ = 0;
  video_length_position_ = audio_length_position_ = movi_list_offset_ = 0;
  write_audio_stream_ = write_video_stream_ = false;
  state_ = kClosed;
  video_chunk_id_ = audio_chunk_id_ = 0;
  created_ = false;
  index_.clear();
}

// ---------------------------------------------------------------------------------------------
// Writing

int32_t AviFile::AddVideoStream(const AviStreamHeader& streamHeader, const AviBitmapInfoHeader& bitmapInfo,
                                const uint8_t* codecConfigParams, int32_t codecConfigParamsLength) {
  CriticalSectionScoped lock(*lock_);
  // Streams have to be declared before CreateForWriting, which lays the headers out once at fixed
  // positions. Calling again before then replaces the earlier description.
  if (state_ == kReading || created_) return -1;
  state_ = kWriting;
  write_video_stream_ = true;
  video_stream_header_ = streamHeader;
  video_format_ = bitmapInfo;
  video_codec_config_length_ = 0;
  if (codecConfigParams != nullptr && codecConfigParamsLength > 0) {
    // Kept small, so the header list always fits in front of offset 2048.
    video_codec_config_length_ = std::min<int32_t>(codecConfigParamsLength, sizeof(video_codec_config_));
    std::memcpy(video_codec_config_, codecConfigParams, static_cast<size_t>(video_codec_config_length_));
  }
  return 0;
}

int32_t AviFile::AddAudioStream(const AviStreamHeader& streamHeader, const AviWaveFormat& waveFormat) {
  CriticalSectionScoped lock(*lock_);
  if (state_ == kReading || created_) return -1;
  state_ = kWriting;
  write_audio_stream_ = true;
  audio_stream_header_ = streamHeader;
  audio_format_ = waveFormat;
  return 0;
}

int32_t AviFile::CreateForWriting(const char* fileNameUTF8) {
  CriticalSectionScoped lock(*lock_);
  if (state_ != kWriting || created_ || (!write_video_stream_ && !write_audio_stream_)) return -1;
  if (fileNameUTF8 == nullptr || std::strlen(fileNameUTF8) >= 1024) return -1;
  file_ = std::fopen(LocalPath(fileNameUTF8).c_str(), "w+b");
  if (file_ == nullptr) return -1;
  created_ = true;
  WriteHeaders();
  return 0;
}

void AviFile::PutLE32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  PutBytes(bytes, 4);
}

void AviFile::PutLE16(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  PutBytes(bytes, 2);
}

// Counts the bytes fwrite reports as written, not those asked for; AppendChunk takes the chunk
// size from this count. The overwrites of PatchLE32 bypass it, as they add no length to the file.
void AviFile::PutBytes(const void* data, size_t length) {
  bytes_written_ += static_cast<uint32_t>(std::fwrite(data, 1, length, file_));
}

long AviFile::Position() const {
  return std::ftell(file_);
}

// Overwrites four bytes already in the file and returns to the place it came from, so that
// appending goes on at the end.
void AviFile::PatchLE32(long position, uint32_t value) {
  const long here = Position();
  std::fseek(file_, position, SEEK_SET);
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  std::fwrite(bytes, 1, 4, file_);
  std::fseek(file_, here, SEEK_SET);
}

// Writes the 64 bytes of an strh chunk, 8 of chunk header and 56 of fields, in the order
// ReadStreamHeader reads them. The place of dwLength goes to lengthPosition, because the number of
// chunks is known only at close.
void AviFile::WriteStreamHeader(const AviStreamHeader& h, long* lengthPosition) {
  PutLE32(kStrh);
  PutLE32(kStrhSize);
  PutLE32(h.fccType);
  PutLE32(h.fccHandler);
  PutLE32(h.dwFlags);
  PutLE16(h.wPriority);
  PutLE16(h.wLanguage);
  PutLE32(h.dwInitialFrames);
  PutLE32(h.dwScale);
  PutLE32(h.dwRate);
  PutLE32(h.dwStart);
  *lengthPosition = Position();
  PutLE32(h.dwLength);
  PutLE32(h.dwSuggestedBufferSize);
  PutLE32(h.dwQuality);
  PutLE32(h.dwSampleSize);
  PutLE16(static_cast<uint16_t>(h.rcFrame.left));
  PutLE16(static_cast<uint16_t>(h.rcFrame.top));
  PutLE16(static_cast<uint16_t>(h.rcFrame.right));
  PutLE16(static_cast<uint16_t>(h.rcFrame.bottom));
}

void AviFile::WriteHeaders() {
  const uint32_t streams = (write_video_stream_ ? 1 : 0) + (write_audio_stream_ ? 1 : 0);
  const uint32_t videoStrf = kBitmapInfoSize + static_cast<uint32_t>(video_codec_config_length_);
  // RIFF sizes leave out a chunk's own 8 bytes of id and size, hence the 8 added per nested chunk;
  // the leading 4 is the list type. Without codec data the video list is 4 + 64 + 48 + 20 = 136
  // and the audio list 4 + 64 + 26 + 20 = 114, so hdrl is 4 + 64 + 144 + 122 = 334 with both.
  const uint32_t videoStrl = 4 + (8 + kStrhSize) + (8 + videoStrf) + (8 + kStreamNameSize);
  const uint32_t audioStrl = 4 + (8 + kStrhSize) + (8 + kWaveFormatSize) + (8 + kStreamNameSize);
  const uint32_t hdrl =
      4 + (8 + kAvihSize) + (write_video_stream_ ? 8 + videoStrl : 0) + (write_audio_stream_ ? 8 + audioStrl : 0);

  PutLE32(kRiff);
  riff_size_position_ = Position();
  PutLE32(0);
  PutLE32(kAvi);

  PutLE32(kList);
  PutLE32(hdrl);
  PutLE32(kHdrl);
  PutLE32(kAvih);
  PutLE32(kAvihSize);
  uint32_t perFrame = 0;
  if (write_video_stream_) {
    // A zero scale counts as 1 to avoid dividing by zero, and a rate below the scale gives 0. Rate
    // 30 at scale 1 gives 1000000 / 30 = 33333 microseconds.
    const uint32_t scale = video_stream_header_.dwScale == 0 ? 1 : video_stream_header_.dwScale;
    const uint32_t fps = video_stream_header_.dwRate / scale;
    perFrame = fps > 0 ? 1000000 / fps : 0;
  }
  PutLE32(perFrame);
  PutLE32(0);  // maximum bytes per second
  PutLE32(0);  // padding granularity
  PutLE32(streams == 2 ? kFlagsTwoStreams : kFlagsOneStream);
  total_frames_position_ = Position();
  PutLE32(0);  // total frames, at close
  PutLE32(0);  // initial frames
  PutLE32(streams);
  if (write_video_stream_) {
    PutLE32(video_stream_header_.dwSuggestedBufferSize);
    PutLE32(static_cast<uint32_t>(video_stream_header_.rcFrame.right - video_stream_header_.rcFrame.left));
    PutLE32(static_cast<uint32_t>(video_stream_header_.rcFrame.bottom - video_stream_header_.rcFrame.top));
  } else {
    PutLE32(0);
    PutLE32(0);
    PutLE32(0);
  }
  for (int i = 0; i < 4; ++i) PutLE32(0);

  // Numbers follow the order of the stream lists, video first. With both streams the video chunks
  // are "00dc" or "00db" and the audio chunks "01wb"; audio alone gets "00wb".
  uint32_t streamNumber = 0;
  if (write_video_stream_) {
    PutLE32(kList);
    PutLE32(videoStrl);
    PutLE32(kStrl);
    WriteStreamHeader(video_stream_header_, &video_length_position_);
    PutLE32(kStrf);
    PutLE32(videoStrf);
    PutLE32(video_format_.biSize);
    PutLE32(static_cast<uint32_t>(video_format_.biWidth));
    PutLE32(static_cast<uint32_t>(video_format_.biHeight));
    PutLE16(video_format_.biPlanes);
    PutLE16(video_format_.biBitCount);
    PutLE32(video_format_.biCompression);
    PutLE32(video_format_.biSizeImage);
    PutLE32(static_cast<uint32_t>(video_format_.biXPelsPerMeter));
    PutLE32(static_cast<uint32_t>(video_format_.biYPelsPerMeter));
    PutLE32(video_format_.biClrUsed);
    PutLE32(video_format_.biClrImportant);
    PutBytes(video_codec_config_, static_cast<size_t>(video_codec_config_length_));
    PutLE32(kStrn);
    PutLE32(kStreamNameSize);
    PutBytes(kStreamName, kStreamNameSize);
    // Uncompressed pictures are "db" chunks, compressed ones "dc".
    video_chunk_id_ = StreamChunkId(video_stream_header_.fccHandler == kI420 ? "db" : "dc", streamNumber++);
  }
  if (write_audio_stream_) {
    PutLE32(kList);
    PutLE32(audioStrl);
    PutLE32(kStrl);
    WriteStreamHeader(audio_stream_header_, &audio_length_position_);
    PutLE32(kStrf);
    PutLE32(kWaveFormatSize);
    PutLE16(audio_format_.wFormatTag);
    PutLE16(audio_format_.nChannels);
    PutLE32(audio_format_.nSamplesPerSec);
    PutLE32(audio_format_.nAvgBytesPerSec);
    PutLE16(audio_format_.nBlockAlign);
    PutLE16(audio_format_.wBitsPerSample);
    PutLE16(audio_format_.cbSize);
    PutLE32(kStrn);
    PutLE32(kStreamNameSize);
    PutBytes(kStreamName, kStreamNameSize);
    audio_chunk_id_ = StreamChunkId("wb", streamNumber++);
  }

  // The junk takes up what the header list leaves: 334 bytes of headers give 1674 of junk. The
  // list that follows then starts at 12 + 8 + 8 + 2008 = 2036, and the first chunk at 2048.
  const uint32_t junk = kHeaderAndJunk - hdrl;
  PutLE32(kJunk);
  PutLE32(junk);
  const std::vector<uint8_t> zeros(junk, 0);
  PutBytes(zeros.data(), zeros.size());

  PutLE32(kList);
  movi_size_position_ = Position();
  PutLE32(0);
  // Index offsets and the list size are both measured from the "movi" tag, which lies at 2044,
  // after the list's id and size.
  movi_list_offset_ = Position();
  PutLE32(kMovi);
}

uint32_t AviFile::StreamChunkId(const char (&suffix)[3], uint32_t streamNumber) const {
  const char digit = streamNumber <= 2 ? static_cast<char>('0' + streamNumber) : '0';
  const char id[5] = {'0', digit, suffix[0], suffix[1], '\0'};
  return MakeFourCc(id);
}

// Writes the id, a placeholder size, the data and a pad byte if the size is odd, then notes the
// chunk for the index. Returns the bytes added to the file, header and pad included. A first chunk
// with 5 bytes of data starts at 2048, gets size 5 and index offset 2048 - 2044 = 4, and returns 8
// + 5 + 1 = 14; the next chunk starts at 2062.
int32_t AviFile::AppendChunk(uint32_t id, const uint8_t* data, int32_t length, uint32_t& counter) {
  if (data == nullptr || length < 0) return -1;
  const long offset = Position();
  const uint32_t before = bytes_written_;
  PutLE32(id);
  PutLE32(0);
  const uint32_t dataStart = bytes_written_;
  PutBytes(data, static_cast<size_t>(length));
  const uint32_t written = bytes_written_ - dataStart;
  PatchLE32(offset + 4, written);
  // The size field leaves out the pad byte, and so does the index entry; a reader rounds odd sizes
  // up to find the next chunk.
  if (written & 1) {
    const uint8_t pad = 0;
    PutBytes(&pad, 1);
  }
  index_.push_back({id, 0, static_cast<uint32_t>(offset - movi_list_offset_), written});
  ++counter;
  return static_cast<int32_t>(bytes_written_ - before);
}

int32_t AviFile::AppendAudioChunk(const uint8_t* data, int32_t length) {
  CriticalSectionScoped lock(*lock_);
  if (state_ != kWriting || !created_ || !write_audio_stream_) return -1;
  return AppendChunk(audio_chunk_id_, data, length, audio_frames_);
}

int32_t AviFile::AppendVideoChunk(const uint8_t* data, int32_t length) {
  CriticalSectionScoped lock(*lock_);
  if (state_ != kWriting || !created_ || !write_video_stream_) return -1;
  return AppendChunk(video_chunk_id_, data, length, video_frames_);
}

int32_t AviFile::Close() {
  CriticalSectionScoped lock(*lock_);
  return CloseLocked();
}

// Completes a file being written, then resets in every case. Order matters: the end of the chunk
// data has to be taken before the index goes behind it, and the RIFF size can be set only after
// the index. With one 14-byte chunk the data ends at 2062, the list size is 18, the index adds 8 +
// 16 bytes and the RIFF size is 2086 - 8 = 2078.
int32_t AviFile::CloseLocked() {
  if (state_ == kWriting && created_ && file_ != nullptr) {
    const long moviEnd = Position();
    PatchLE32(movi_size_position_, static_cast<uint32_t>(moviEnd - movi_list_offset_));
    PatchLE32(total_frames_position_, video_frames_);
    if (write_video_stream_) PatchLE32(video_length_position_, video_frames_);
    if (write_audio_stream_) PatchLE32(audio_length_position_, audio_frames_);
    PutLE32(kIdx1);
    PutLE32(static_cast<uint32_t>(index_.size() * 16));
    for (const IndexEntry& e : index_) {
      PutLE32(e.ckid);
      PutLE32(e.flags);
      PutLE32(e.offset);
      PutLE32(e.size);
    }
    PatchLE32(riff_size_position_, static_cast<uint32_t>(Position() - 8));
  }
  ResetLocked();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Reading

bool AviFile::GetBytes(void* data, size_t length) {
  // A short read counts as failure and leaves read_position_ unchanged, though the file itself may
  // have moved.
  if (std::fread(data, 1, length, file_) != length) return false;
  read_position_ += static_cast<uint32_t>(length);
  return true;
}

bool AviFile::GetLE32(uint32_t& value) {
  uint8_t b[4];
  if (!GetBytes(b, 4)) return false;
  value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool AviFile::GetLE16(uint16_t& value) {
  uint8_t b[2];
  if (!GetBytes(b, 2)) return false;
  value = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool AviFile::SkipBytes(uint32_t length) {
  if (length == 0) return true;
  // A seek beyond the end of a file usually succeeds, so a cut-off chunk may show up only when the
  // next read fails.
  if (std::fseek(file_, static_cast<long>(length), SEEK_CUR) != 0) return false;
  read_position_ += length;
  return true;
}

bool AviFile::ReadStreamHeader(AviStreamHeader& h) {
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
  if (!(GetLE32(h.fccType) && GetLE32(h.fccHandler) && GetLE32(h.dwFlags) && GetLE16(h.wPriority) &&
        GetLE16(h.wLanguage) && GetLE32(h.dwInitialFrames) && GetLE32(h.dwScale) && GetLE32(h.dwRate) &&
        GetLE32(h.dwStart) && GetLE32(h.dwLength) && GetLE32(h.dwSuggestedBufferSize) && GetLE32(h.dwQuality) &&
        GetLE32(h.dwSampleSize) && GetLE16(left) && GetLE16(top) && GetLE16(right) && GetLE16(bottom))) {
    return false;
  }
  // Stored in 16 bits; the cast brings back the sign, so 0xFFFF becomes -1.
  h.rcFrame.left = static_cast<int16_t>(left);
  h.rcFrame.top = static_cast<int16_t>(top);
  h.rcFrame.right = static_cast<int16_t>(right);
  h.rcFrame.bottom = static_cast<int16_t>(bottom);
  // The caller has consumed id and size already, so they are filled in here; cb is 56 even if the
  // file's chunk is longer.
  h.fcc = kStrh;
  h.cb = kStrhSize;
  return true;
}

// The chunks after "strf" up to the end of the stream list: its name and codec data are kept.
bool AviFile::ReadStreamTail(uint32_t listEnd, uint8_t* codecData, int32_t& codecDataLength, char* name) {
  while (read_position_ < listEnd) {
    uint32_t id = 0, size = 0;
    if (!GetLE32(id) || !GetLE32(size)) return false;
    // Chunks start on even offsets. A name of 13 bytes is kept whole and one pad byte skipped;
    // codec data of 100 bytes is cut to 64 and 36 are skipped.
    const uint32_t padded = size + (size & 1);
    uint32_t kept = 0;
    if (id == kStrn) {
      kept = std::min<uint32_t>(size, 32);
      if (!GetBytes(name, kept)) return false;
      // Ends the name even when 32 bytes without a NUL were read, at the cost of the last one.
      name[31] = '\0';
    } else if (id == kStrd) {
      kept = std::min<uint32_t>(size, 64);
      if (!GetBytes(codecData, kept)) return false;
      codecDataLength = static_cast<int32_t>(kept);
    }
    if (!SkipBytes(padded - kept)) return false;
  }
  return true;
}

bool AviFile::ReadVideoFormat(uint32_t listEnd) {
  uint32_t id = 0, size = 0;
  if (!GetLE32(id) || id != kStrf || !GetLE32(size)) return false;
  AviBitmapInfoHeader& f = video_format_;
  uint32_t width = 0, height = 0, xppm = 0, yppm = 0;
  if (!(GetLE32(f.biSize) && GetLE32(width) && GetLE32(height) && GetLE16(f.biPlanes) && GetLE16(f.biBitCount) &&
        GetLE32(f.biCompression) && GetLE32(f.biSizeImage) && GetLE32(xppm) && GetLE32(yppm) && GetLE32(f.biClrUsed) &&
        GetLE32(f.biClrImportant))) {
    return false;
  }
  f.biWidth = static_cast<int32_t>(width);
  f.biHeight = static_cast<int32_t>(height);
  f.biXPelsPerMeter = static_cast<int32_t>(xppm);
  f.biYPelsPerMeter = static_cast<int32_t>(yppm);
  // rest is what remains of the chunk after the 40 bytes read, pad byte included. With size 52 and
  // biSize 44 it is 12: 4 header bytes are skipped, 8 bytes of codec data are kept if the buffer
  // has room, and 0 remain.
  uint32_t rest = size > kBitmapInfoSize ? size - kBitmapInfoSize : 0;
  rest += size & 1;
  if (size > f.biSize && f.biSize >= kBitmapInfoSize) {
    // Bytes beyond the header's own size are codec data.
    const uint32_t extra = std::min<uint32_t>(size - f.biSize, sizeof(video_codec_config_));
    if (!SkipBytes(f.biSize - kBitmapInfoSize) || !GetBytes(video_codec_config_, extra)) return false;
    video_codec_config_length_ = static_cast<int32_t>(extra);
    rest -= f.biSize - kBitmapInfoSize + extra;
  }
  if (!SkipBytes(rest)) return false;
  return ReadStreamTail(listEnd, video_codec_config_, video_codec_config_length_, video_stream_name_);
}

bool AviFile::ReadAudioFormat(uint32_t listEnd) {
  uint32_t id = 0, size = 0;
  if (!GetLE32(id) || id != kStrf || !GetLE32(size)) return false;
  AviWaveFormat& f = audio_format_;
  if (!(GetLE16(f.wFormatTag) && GetLE16(f.nChannels) && GetLE32(f.nSamplesPerSec) && GetLE32(f.nAvgBytesPerSec) &&
        GetLE16(f.nBlockAlign) && GetLE16(f.wBitsPerSample))) {
    return false;
  }
  uint32_t rest = size > 16 ? size - 16 : 0;
  // A 16-byte format has no cbSize field. How much codec data follows is taken from the chunk size
  // and not from cbSize: size 30 leaves 14, of which 2 are cbSize and 12 are data, kept as far as
  // the buffer reaches.
  if (size > 16) {
    if (!GetLE16(f.cbSize)) return false;
    rest -= 2;
    const uint32_t extra = std::min<uint32_t>(rest, sizeof(audio_codec_config_));
    if (!GetBytes(audio_codec_config_, extra)) return false;
    audio_codec_config_length_ = static_cast<int32_t>(extra);
    rest -= extra;
  }
  if (!SkipBytes(rest + (size & 1))) return false;
  return ReadStreamTail(listEnd, audio_codec_config_, audio_codec_config_length_, audio_stream_name_);
}

// Opens a file and reads as far as the first chunk of "movi". A failure after the state check
// leaves state_ at kReading with opened_ false, so reads are refused, and so is another open until
// Close has been called. streamType settles which of ReadAudio and ReadVideo will work; the other
// is refused.
int32_t AviFile::OpenAVIFile(AVIStreamType streamType, const char* fileNameUTF8, bool loop) {
  Trace::Add(kTraceStateInfo, kTraceVideo, -1, "OpenAVIFile(%s)", fileNameUTF8 != nullptr ? fileNameUTF8 : "");
  CriticalSectionScoped lock(*lock_);
  if (state_ != kClosed) return -1;
  state_ = kReading;
  if (fileNameUTF8 == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, -1, "\tfileName not valid!");
    return -1;
  }
  file_ = std::fopen(LocalPath(fileNameUTF8).c_str(), "rb");
  if (file_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not open file!");
    return -1;
  }
  read_position_ = 0;
  uint32_t id = 0, size = 0;
  if (!GetLE32(id) || id != kRiff || !GetLE32(size)) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Not a RIFF file!");
    ResetLocked();
    state_ = kReading;
    return -1;
  }
  if (!GetLE32(id) || id != kAvi) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Not an AVI file!");
    ResetLocked();
    state_ = kReading;
    return -1;
  }

  bool ok = false;
  // The loop runs once; a break out of it leads to the common failure path below, with ok still
  // false.
  do {
    uint32_t hdrlSize = 0;
    if (!GetLE32(id) || id != kList || !GetLE32(hdrlSize) || !GetLE32(id) || id != kHdrl) break;
    // The list size counts the 4-byte type that was just read, hence the - 4. read_position_ is 24
    // here, so the end is 20 + hdrlSize.
    const uint32_t hdrlEnd = read_position_ - 4 + hdrlSize;
    AviMainHeader& m = main_header_;
    if (!GetLE32(m.fcc) || m.fcc != kAvih || !GetLE32(m.cb)) break;
    if (!(GetLE32(m.dwMicroSecPerFrame) && GetLE32(m.dwMaxBytesPerSec) && GetLE32(m.dwPaddingGranularity) &&
          GetLE32(m.dwFlags) && GetLE32(m.dwTotalFrames) && GetLE32(m.dwInitialFrames) && GetLE32(m.dwStreams) &&
          GetLE32(m.dwSuggestedBufferSize) && GetLE32(m.dwWidth) && GetLE32(m.dwHeight) && GetLE32(m.dwReserved[0]) &&
          GetLE32(m.dwReserved[1]) && GetLE32(m.dwReserved[2]) && GetLE32(m.dwReserved[3]))) {
      break;
    }
    if (m.cb > kAvihSize && !SkipBytes(m.cb - kAvihSize)) break;
    if ((m.dwFlags & kMustUseIndex) != 0 || m.dwStreams == 0) break;

    bool haveVideo = false, haveAudio = false, failed = false;
    for (uint32_t stream = 0; stream < m.dwStreams && !failed; ++stream) {
      uint32_t listSize = 0;
      if (!GetLE32(id) || id != kList || !GetLE32(listSize)) {
        failed = true;
        break;
      }
      const uint32_t listEnd = read_position_ + listSize;
      uint32_t strhSize = 0;
      AviStreamHeader header;
      if (!GetLE32(id) || id != kStrl || !GetLE32(id) || id != kStrh || !GetLE32(strhSize) ||
          !ReadStreamHeader(header) || (strhSize > kStrhSize && !SkipBytes(strhSize - kStrhSize))) {
        failed = true;
        break;
      }
      if (header.fccType == kVids && !haveVideo) {
        video_stream_header_ = header;
        // A video stream with length 0 makes the whole open fail; for audio the length isn't
        // checked.
        if (!ReadVideoFormat(listEnd) || header.dwLength == 0) {
          failed = true;
          break;
        }
        video_stream_number_ = stream;
        haveVideo = true;
      } else if (header.fccType == kAuds && !haveAudio) {
        audio_stream_header_ = header;
        if (!ReadAudioFormat(listEnd)) {
          failed = true;
          break;
        }
        audio_stream_number_ = stream;
        haveAudio = true;
      }
      // The rest of each list is skipped, so unknown kinds and second streams of a kind are passed
      // over but still count in the numbering that chunk ids use.
      if (read_position_ < listEnd && !SkipBytes(listEnd - read_position_)) failed = true;
    }
    if (failed || (!haveVideo && !haveAudio)) break;

    // Whatever else the header list holds, and whatever lies between it and "movi" (JUNK, an
    // INFO list), is passed over.
    if (read_position_ < hdrlEnd && !SkipBytes(hdrlEnd - read_position_)) break;
    bool foundMovi = false;
    while (GetLE32(id) && GetLE32(size)) {
      uint32_t listType = 0;
      if (id == kList) {
        if (!GetLE32(listType)) break;
        if (listType == kMovi) {
          foundMovi = true;
          break;
        }
        // Four bytes of the list, its type, are already read: an INFO list of size 30 has 26 left.
        if (!SkipBytes(size - 4 + (size & 1))) break;
      } else if (!SkipBytes(size + (size & 1))) {
        break;
      }
    }
    if (!foundMovi) break;
    movi_size_ = size;
    // Where the first chunk begins, and where ReadMoviSubChunk returns to when looping.
    movi_start_ = read_position_;
    ok = true;
  } while (false);

  if (!ok) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Unsupported or corrupt AVI format");
    std::fclose(file_);
    file_ = nullptr;
    return -1;
  }
  reading_stream_ = streamType;
  loop_ = loop;
  opened_ = true;
  return 0;
}

// Walks forward from the current position to the next chunk with one of the two ids, skipping
// others, so chunks come out in file order. length is the buffer's room on entry and the chunk's
// size on return, 0 on failure. The walk isn't bounded by movi_size_: an index behind the data is
// skipped as just another chunk, and the end shows as a failed read.
int32_t AviFile::ReadMoviSubChunk(uint8_t* data, int32_t& length, uint32_t wantedId, uint32_t alternativeId) {
  if (!opened_ || file_ == nullptr) {
    Trace::Add(kTraceDebug, kTraceVideo, -1, "AviFile::ReadMoviSubChunk(): File not open!");
    length = 0;
    return -1;
  }
  const int32_t room = length;
  bool wrapped = false;
  for (;;) {
    uint32_t id = 0, size = 0;
    if (GetLE32(id) && GetLE32(size)) {
      const uint32_t padded = size + (size & 1);
      if (id == wantedId || (alternativeId != 0 && id == alternativeId)) {
        if (data == nullptr || size > static_cast<uint32_t>(room)) {
          Trace::Add(kTraceDebug, kTraceVideo, -1, "AviFile::ReadMoviSubChunk(): AVI read buffer too small!");
          // The chunk is skipped, so the next call goes on with the following one instead of
          // meeting this one again.
          SkipBytes(padded);
          length = 0;
          return -1;
        }
        // The pad byte must be consumed too, or the next id would be read one byte early.
        if (!GetBytes(data, size) || !SkipBytes(padded - size)) {
          length = 0;
          return -1;
        }
        length = static_cast<int32_t>(size);
        ++video_frames_;
        return 0;
      }
      if (SkipBytes(padded)) continue;
    }
    // The end of the file.
    if (!loop_) {
      Trace::Add(kTraceDebug, kTraceVideo, -1,
                 "AviFile::ReadMoviSubChunk(): Reached end of AVI                             file!");
      length = 0;
      return -1;
    }
    // A second end without a chunk of the stream in between: it has none.
    if (wrapped) {
      length = 0;
      return -1;
    }
    Trace::Add(kTraceDebug, kTraceVideo, -1,
               "AviFile::ReadMoviSubChunk(): Reached end of AVI                              data file, starting "
               "from the beginning.");
    std::clearerr(file_);
    if (std::fseek(file_, static_cast<long>(movi_start_), SEEK_SET) != 0) {
      length = 0;
      return -1;
    }
    read_position_ = movi_start_;
    video_frames_ = 0;
    wrapped = true;
  }
}

int32_t AviFile::ReadAudio(uint8_t* data, int32_t& length) {
  CriticalSectionScoped lock(*lock_);
  Trace::Add(kTraceDebug, kTraceVideo, -1, "AviFile::ReadAudio()");
  if (state_ != kReading || !opened_ || reading_stream_ != AVI_AUDIO) {
    Trace::Add(kTraceDebug, kTraceVideo, -1, "File not open as audio!");
    length = 0;
    return -1;
  }
  return ReadMoviSubChunk(data, length, StreamChunkId("wb", audio_stream_number_), 0);
}

int32_t AviFile::ReadVideo(uint8_t* data, int32_t& length) {
  CriticalSectionScoped lock(*lock_);
  Trace::Add(kTraceDebug, kTraceVideo, -1, "AviFile::ReadVideo()");
  if (state_ != kReading || !opened_ || reading_stream_ != AVI_VIDEO) {
    Trace::Add(kTraceDebug, kTraceVideo, -1, "File not open as video!");
    length = 0;
    return -1;
  }
  return ReadMoviSubChunk(data, length, StreamChunkId("dc", video_stream_number_),
                          StreamChunkId("db", video_stream_number_));
}

int32_t AviFile::VideoStreamHeaders(AviStreamHeader& streamHeader, AviBitmapInfoHeader& bitmapInfo,
                                    uint8_t* codecConfigParams, int32_t& codecConfigParamsLength) {
  CriticalSectionScoped lock(*lock_);
  // opened_ is set only by a successful OpenAVIFile, so the call fails while a file is being
  // written.
  if (!opened_) return -1;
  streamHeader = video_stream_header_;
  bitmapInfo = video_format_;
  // codecConfigParamsLength is the buffer's room on entry and the bytes copied on return. Without
  // a buffer, or with too small a one, it becomes 0 and the call still returns 0 with the headers
  // filled in.
  if (codecConfigParams != nullptr && codecConfigParamsLength >= video_codec_config_length_) {
    std::memcpy(codecConfigParams, video_codec_config_, static_cast<size_t>(video_codec_config_length_));
    codecConfigParamsLength = video_codec_config_length_;
  } else {
    codecConfigParamsLength = 0;
  }
  return 0;
}

int32_t AviFile::AudioStreamFormat(AviWaveFormat& waveFormat) {
  CriticalSectionScoped lock(*lock_);
  // Once a file is open this succeeds even if it has no audio stream; the format is then the one
  // ResetLocked left.
  if (!opened_) return -1;
  waveFormat = audio_format_;
  return 0;
}

}  // namespace dederi
