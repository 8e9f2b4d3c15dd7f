// WAV files with the "xZEL" chunk, the sound password and the information readers.
#include "call/sound/wavefile.h"

#include <platform/files.h>
#include <platform/text.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/crypto.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "call/sound/graphs.h"
#include "package/vfshandle.h"

namespace {

// Reads and rewrites PCM WAV files whose password check block sits in a chunk at the very end,
// beyond what the RIFF size covers. The readers walk the chunks to the audio, then fetch that last
// chunk by its distance from the end of the file. A password does two separate jobs: its MD5
// digits encipher a short text made from the sound format, which later proves the password, and
// its own bytes encipher the audio. Changing a password therefore rewrites audio, header and chunk
// together, in that order, because the header takes its sizes from the file's length.
void PutWord(BYTE* p, WORD value) {
  p[0] = static_cast<BYTE>(value);
  p[1] = static_cast<BYTE>(value >> 8);
}

void PutDword(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
}

WORD GetWord(const BYTE* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}

// Each byte is widened to DWORD before its shift; as a plain int, a top byte of 0x80 or more would
// be shifted into the sign bit.
DWORD GetDword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}

// Closes the file on every way out.
struct FileScope {
  // INVALID_HANDLE_VALUE stands for a failed open and is never closed.
  HANDLE file;
  explicit FileScope(HANDLE h) : file(h) {}
  ~FileScope() {
    if (file != INVALID_HANDLE_VALUE) CloseHandleExt(&file);
  }
  bool Valid() const { return file != INVALID_HANDLE_VALUE; }
};

struct HeapBlock {
  void operator()(void* block) const { HeapFreeExt(block); }
};
using HeapBytes = std::unique_ptr<BYTE, HeapBlock>;

// A read that meets the end of the file can succeed with fewer bytes, so the count is compared too
// and a truncated file counts as a failure.
bool ReadExact(HANDLE file, void* buffer, DWORD length) {
  DWORD read = 0;
  return ReadFileExt(file, buffer, length, &read) && read == length;
}

// The 32 lower-case hexadecimal digits of the password's MD5 digest: the key of the check block.
void PasswordKey(const char* password, char key[33]) {
  MD5Buffer(static_cast<DWORD>(std::strlen(password)), password, key);
}

// Sharing read and write lets the readers open a sound that another handle still has open.
// SoundSetPassword asks for exclusive access instead, so it cannot open a file while one of these
// handles is held.
HANDLE OpenForReading(const char* path) {
  return CreateFileExt(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN);
}

// The walk over a RIFF/WAVE file's chunks up to its "data" chunk: the kept format and where the
// audio lies. False for a file that is not RIFF/WAVE, has no "data" chunk, or has "data" before
// "fmt " (no format to read it with).
struct WaveLayout {
  BYTE format[16];
  DWORD dataOffset;
  DWORD dataSize;
};

// For a canonical file the walk starts at 12, finds "fmt " with size 16, moves to 12 + 8 + 16 =
// 36, finds "data" there and reports the audio at 44.
bool WalkToData(HANDLE file, WaveLayout* layout) {
  BYTE riff[12];
  if (!ReadExact(file, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return false;
  }
  const DWORD riffSize = GetDword(riff + 4);
  const DWORD fileSize = GetFileSizeExt(file, nullptr);
  bool haveFormat = false;
  DWORD offset = 12;
  for (;;) {
    // Seeking afresh on every round makes it irrelevant how much of the previous chunk was read,
    // so a "fmt " body longer than 16 bytes is simply stepped over.
    if (SetFilePointerExt(file, FILE_BEGIN, static_cast<LONG>(offset)) == INVALID_SET_FILE_POINTER) return false;
    BYTE header[8];
    if (!ReadExact(file, header, 8)) return false;
    const DWORD size = GetDword(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (size < 16 || !ReadExact(file, layout->format, 16)) return false;
      haveFormat = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      // The audio must lie inside the file: allocations follow the file, not the size field.
      if (!haveFormat || size > fileSize || offset + 8 > fileSize - size) return false;
      layout->dataOffset = offset + 8;
      layout->dataSize = size;
      return true;
    }
    // Chunks are padded to an even length that their size field does not count. The sum is 64-bit
    // because a size near 4 GB would wrap a DWORD and could send the walk backwards.
    const unsigned long long next = static_cast<unsigned long long>(offset) + 8 + size + (size & 1);
    // The RIFF size counts from byte 8, hence the 8 taken off. The walk stops at that limit, so
    // the trailing "xZEL" chunk is not reached from here.
    if (next - 8 >= riffSize || next >= fileSize) return false;
    offset = static_cast<DWORD>(next);
  }
}

// Needs 16 readable bytes; both ways of loading a format refuse a smaller "fmt " chunk first.
void FillFormat(const BYTE* format, WORD* tag, WORD* channels, DWORD* rate, DWORD* avg, WORD* align, WORD* bits) {
  *tag = GetWord(format);
  *channels = GetWord(format + 2);
  *rate = GetDword(format + 4);
  *avg = GetDword(format + 8);
  *align = GetWord(format + 12);
  *bits = GetWord(format + 14);
}

}  // namespace

// A null path or one without a dot is a plain mismatch, which is how SoundSetPassword comes to
// answer kSoundNotApplicable for a null path.
BOOL SoundPathHasExtension(const char* path, const char* extension) {
  if (!path) return FALSE;
  const char* dot = std::strrchr(path, '.');
  return dot && _stricmp(dot + 1, extension) == 0;
}

void SoundCheckText(char* text, WORD channels, DWORD sampleRate, WORD bitsPerSample) {
  // At most 4 + 8 + 4 digits for the widest values; the callers' 12 bytes hold every real format.
  char wide[24];
  // Two channels at 44,100 Hz and 16 bits give "02AC4410", exactly one 8-byte Blowfish block. At
  // 96,000 Hz the rate needs five digits and the text grows to nine characters, "021770010".
  std::snprintf(wide, sizeof wide, "%02X%04X%02X", channels, static_cast<unsigned>(sampleRate), bitsPerSample);
  std::memcpy(text, wide, 11);
  text[11] = 0;
}

// Works in place. Each call starts a new CBC chain, so audio must be deciphered from the same
// first byte at which it was enciphered.
BOOL SoundCipher(const char* password, void* data, DWORD length, BOOL encipher) {
  const int keyLength = static_cast<int>(password ? std::strlen(password) : 0);
  if (keyLength == 0 || length == 0 || length % 8 != 0) return 0;
  return encipher ? BlowfishEncryptBuffer(keyLength, length, password, data, data, BLOWFISH_CBC)
                  : BlowfishDecryptBuffer(keyLength, length, password, data, data, BLOWFISH_CBC);
}

BOOL ZELWaveFileWriteHeader(SoundChunk* chunk, HANDLE file, const char* password, WORD channels, DWORD sampleRate,
                            WORD bitsPerSample) {
  // The length is taken before the chunk is appended, so the audio must already be in place and
  // any old chunk gone. With 1,008 audio bytes the file has 1,052: the RIFF size becomes 1,044 and
  // the data size 1,008, and the chunk then goes on behind both.
  const DWORD size = GetFileSizeExt(file, nullptr);
  if (size == INVALID_FILE_SIZE || size < kWaveHeaderBytes) return 0;
  BYTE header[kWaveHeaderBytes];
  // Bytes per sample frame: 16 bits in 2 channels give 4, and at 44,100 Hz that makes 176,400
  // bytes per second.
  const WORD blockAlign = static_cast<WORD>(bitsPerSample * channels / 8);
  std::memcpy(header, "RIFF", 4);
  PutDword(header + 4, size - 8);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutDword(header + 16, 16);
  PutWord(header + 20, 1);
  PutWord(header + 22, channels);
  PutDword(header + 24, sampleRate);
  PutDword(header + 28, sampleRate * blockAlign);
  PutWord(header + 32, blockAlign);
  PutWord(header + 34, bitsPerSample);
  std::memcpy(header + 36, "data", 4);
  PutDword(header + 40, size - kWaveHeaderBytes);
  DWORD written = 0;
  SetFilePointerExt(file, FILE_BEGIN, 0);
  WriteFileExt(&written, file, header, kWaveHeaderBytes);
  if (!chunk) return 1;
  SetFilePointerExt(file, FILE_END, 0);
  BYTE chunkHeader[8];
  std::memcpy(chunkHeader, "xZEL", 4);
  PutDword(chunkHeader + 4, kSoundChunkBytes);
  WriteFileExt(&written, file, chunkHeader, 8);
  if (password && *password) {
    char key[33];
    PasswordKey(password, key);
    // Nine characters for rates above 65,535: the terminator then falls on the description.
    char text[12];
    SoundCheckText(text, channels, sampleRate, bitsPerSample);
    std::memcpy(chunk->body, text, std::strlen(text) + 1);
    // Only the first 8 bytes are enciphered; a ninth character of the check text stays readable at
    // body[8].
    BlowfishEncryptBuffer(32, 8, key, chunk->body, chunk->body, BLOWFISH_CBC);
  } else {
    // Clears the check block and its terminator but stops short of the description at offset 9,
    // which survives removing a password.
    std::memset(chunk->body, 0, 9);
  }
  WriteFileExt(&written, file, chunk->body, kSoundChunkBytes);
  return 1;
}

BOOL ZELWaveReadExtraChunk(HANDLE file, SoundChunk* chunk) {
  std::memset(chunk, 0, sizeof *chunk);
  const DWORD size = GetFileSizeExt(file, nullptr);
  if (size == INVALID_FILE_SIZE || size < kSoundChunkFileBytes) return 0;
  if (SetFilePointerExt(file, FILE_END, -static_cast<LONG>(kSoundChunkFileBytes)) == INVALID_SET_FILE_POINTER) {
    return 0;
  }
  BYTE header[8];
  if (!ReadExact(file, header, 8) || std::memcmp(header, "xZEL", 4) != 0) return 0;
  if (!ReadExact(file, chunk->body, kSoundChunkBytes)) {
    // A failed read may have filled part of the body, and callers use the record even after a 0,
    // so it is cleared again.
    std::memset(chunk, 0, sizeof *chunk);
    return 0;
  }
  return 1;
}

BOOL SoundPasswordCheck(const char* password, SoundChunk* chunk, WORD channels, DWORD sampleRate, WORD bitsPerSample) {
  if (!password) password = "";
  // A zero first byte in the check block means no password. A non-empty password is not waved
  // through for such a chunk; it goes on to the comparison below.
  if ((!chunk || chunk->body[0] == 0) && *password == 0) return 1;
  if (!chunk) return 0;
  char key[33];
  PasswordKey(password, key);
  // Overwrites the check block in the caller's record, so callers that still need the stored one
  // pass a copy.
  BlowfishDecryptBuffer(32, 8, key, chunk->body, chunk->body, BLOWFISH_CBC);
  char text[12];
  SoundCheckText(text, channels, sampleRate, bitsPerSample);
  const size_t length = std::strlen(text);
  return std::memcmp(chunk->body, text, length) == 0 && chunk->body[length] == 0;
}

// Everything is validated and loaded into memory before the first write, so a refused password or
// an unsuitable layout leaves the file as it was.
INT32 SoundSetPassword(const char* newPassword, const char* path, const char* oldPassword) {
  if (!newPassword) newPassword = "";
  if (!oldPassword) oldPassword = "";
  if (!SoundPathHasExtension(path, "wav")) return kSoundNotApplicable;
  // Share mode 0 demands sole use of the file. Any failed open gives kSoundNotFound, including a
  // file that is merely open elsewhere.
  FileScope f(CreateFileExt(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!f.Valid()) return kSoundNotFound;
  BYTE riff[12];
  if (!ReadExact(f.file, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return kSoundGeneralFailure;
  }
  BYTE header[8];
  if (!ReadExact(f.file, header, 8)) return kSoundGeneralFailure;
  // Stricter than WalkToData: "fmt " must come first and "data" directly after it.
  if (std::memcmp(header, "fmt ", 4) != 0) return kSoundNotApplicable;
  const DWORD formatSize = GetDword(header + 4);
  const DWORD fileSize = GetFileSizeExt(f.file, nullptr);
  if (formatSize < 16 || formatSize > fileSize) return kSoundNotApplicable;
  HeapBytes formatBody(static_cast<BYTE*>(HeapAllocExt(formatSize)));
  // Reads the whole body, not just the 16 bytes used, so that the file position ends at the next
  // chunk.
  if (!ReadExact(f.file, formatBody.get(), formatSize)) return kSoundGeneralFailure;
  WORD tag, channels, align, bits;
  DWORD rate, avg;
  FillFormat(formatBody.get(), &tag, &channels, &rate, &avg, &align, &bits);
  // The header written at the end has format tag 1 and a 16-byte "fmt " body, which can describe
  // only PCM.
  if (tag != 1) return kSoundNotApplicable;
  if (formatSize & 1) SetFilePointerExt(f.file, FILE_CURRENT, 1);
  if (!ReadExact(f.file, header, 8) || std::memcmp(header, "data", 4) != 0) return kSoundGeneralFailure;
  const DWORD audioStart = SetFilePointerExt(f.file, FILE_CURRENT, 0);
  const DWORD dataSize = GetDword(header + 4);
  if (dataSize > fileSize || audioStart > fileSize - dataSize) return kSoundGeneralFailure;

  SoundChunk chunk;
  const BOOL hadChunk = ZELWaveReadExtraChunk(f.file, &chunk);
  const bool hadPassword = hadChunk && chunk.body[0] != 0;
  // For a file without a password the old password is ignored, whatever it is.
  if (hadPassword) {
    SoundChunk probe = chunk;
    if (!SoundPasswordCheck(oldPassword, &probe, channels, rate, bits)) return kSoundNotAcceptable;
  }
  SetFilePointerExt(f.file, FILE_BEGIN, static_cast<LONG>(audioStart));
  // The 8 extra bytes are room for the padding: 1,001 bytes read become 1,008, and 1,008 become
  // 1,016.
  HeapBytes audio(static_cast<BYTE*>(HeapAllocExt(static_cast<SIZE_T>(dataSize) + 8)));
  DWORD read = 0;
  ReadFileExt(f.file, audio.get(), dataSize, &read);
  // Always padded: 1 to 8 zero bytes, so a protected sound's audio is a multiple of 8.
  const DWORD n = (read + 8) & ~7u;
  // Only what was read is deciphered: the zero bytes added here were never enciphered, and
  // deciphering them would leave noise at the end of the sound after every change.
  if (hadPassword) SoundCipher(oldPassword, audio.get(), read & ~7u, FALSE);
  SoundChunk fresh;
  // An existing chunk is written back with its description. A file that had none gets one only
  // when a password is set.
  SoundChunk* written = hadChunk ? &chunk : nullptr;
  if (*newPassword) {
    if (!hadChunk) {
      std::memset(&fresh, 0, sizeof fresh);
      std::memcpy(fresh.body + kSoundDescriptionOffset, "5783805001", 10);
      written = &fresh;
    }
    SoundCipher(newPassword, audio.get(), n, TRUE);
  }
  // The audio moves to offset 44 even if a longer "fmt " chunk had placed it further on. Cutting
  // the file here also drops the old "xZEL" chunk, which is why it was read beforehand.
  SetFilePointerExt(f.file, FILE_BEGIN, static_cast<LONG>(kWaveHeaderBytes));
  SetEndOfFileExt(f.file);
  DWORD count = 0;
  WriteFileExt(&count, f.file, audio.get(), n);
  return ZELWaveFileWriteHeader(written, f.file, newPassword, channels, rate, bits) ? kSoundNoError
                                                                                    : kSoundGeneralFailure;
}

// Asks for no password: the format is never enciphered, so protected sounds can be described too.
// A missing chunk only leaves hasChunk at 0.
BOOL WaveInfoRead(const char* path, SoundInfo* info) {
  FileScope f(OpenForReading(path));
  if (!f.Valid()) return 0;
  WaveLayout layout;
  if (!WalkToData(f.file, &layout)) return 0;
  FillFormat(layout.format, &info->formatTag, &info->channels, &info->sampleRate, &info->avgBytesPerSec,
             &info->blockAlign, &info->bitsPerSample);
  // 352,800 bytes at 176,400 per second give 2,000 ms. A zero byte rate gives 0 rather than a
  // division by zero.
  info->durationMs = info->avgBytesPerSec
                         ? static_cast<float>(static_cast<double>(layout.dataSize) / info->avgBytesPerSec * 1000.0)
                         : 0.0f;
  info->hasChunk = ZELWaveReadExtraChunk(f.file, &info->chunk);
  return 1;
}

BOOL SoundInfoRead(const char* path, SoundInfo* info) {
  if (SoundPathHasExtension(path, "wav")) return WaveInfoRead(path, info);
  if (!SoundPathHasExtension(path, "mp3")) return 0;
  DirectShowPlayback graph;
  DirectShowPlaybackInit(&graph);
  const BOOL loaded = DirectShowPlaybackOpen(path, &graph, 0);
  if (loaded) {
    // MP3 files have no format fields or chunk to report, so all but the duration is zero. When
    // the open fails, the caller's record is left untouched.
    std::memset(info, 0, sizeof *info);
    info->durationMs = static_cast<float>(graph.duration);
  }
  // Runs after a failed open as well, and only once the duration has been copied out.
  DirectShowPlaybackRelease(&graph);
  return loaded ? 1 : 0;
}

INT32 WaveFileRead(const char* path, const char* password, WaveFileData* out) {
  // Clearing the record first means data stays null on every failure, although format and chunk
  // may already be filled in.
  std::memset(out, 0, sizeof *out);
  FileScope f(OpenForReading(path));
  if (!f.Valid()) return kSoundGeneralFailure;
  WaveLayout layout;
  if (!WalkToData(f.file, &layout)) return kSoundGeneralFailure;
  FillFormat(layout.format, &out->formatTag, &out->channels, &out->sampleRate, &out->avgBytesPerSec, &out->blockAlign,
             &out->bitsPerSample);
  ZELWaveReadExtraChunk(f.file, &out->chunk);
  // The check deciphers its argument, so a copy is tested and out->chunk keeps the check block as
  // stored.
  SoundChunk probe = out->chunk;
  if (!SoundPasswordCheck(password, &probe, out->channels, out->sampleRate, out->bitsPerSample)) {
    return kSoundNotAcceptable;
  }
  SetFilePointerExt(f.file, FILE_BEGIN, static_cast<LONG>(layout.dataOffset));
  HeapBytes data(static_cast<BYTE*>(HeapAllocExt(layout.dataSize)));
  if (!ReadExact(f.file, data.get(), layout.dataSize)) return kSoundGeneralFailure;
  // Ownership passes to the caller only after a complete read. The audio of a protected sound is
  // still enciphered here; SoundCipher has to be applied to it separately.
  out->data = data.release();
  out->dataLength = layout.dataSize;
  return kSoundNoError;
}
