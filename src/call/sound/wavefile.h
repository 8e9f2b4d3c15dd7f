// Sound files: canonical PCM WAV files with the program's trailing "xZEL" chunk (a description
// and, for a protected sound, a check block of its password), the sound password that enciphers
// their audio, and the information reader behind the page's sound functions.
//
// The chunk lies behind the RIFF size (so other programs read exactly the audio) and is always
// found by its position: the last 4,114 bytes of the file. The password is a protection against
// casual playback, not encryption: the scheme stays byte-compatible with the files already stored.
// Passwords are never logged.
#pragma once

#include <platform/types.h>

// The body of the "xZEL" chunk: an 8-byte check block, its terminator, a 4,096-byte description
// (offset 9) and a final zero.
inline constexpr DWORD kSoundChunkBytes = 4106;
inline constexpr DWORD kSoundChunkFileBytes = kSoundChunkBytes + 8;
inline constexpr DWORD kSoundDescriptionOffset = 9;
inline constexpr DWORD kSoundDescriptionBytes = 4096;
inline constexpr DWORD kWaveHeaderBytes = 44;
inline constexpr DWORD kSoundPasswordBytes = 132;
inline constexpr DWORD kSoundPathBytes = 260;

struct SoundChunk {
  BYTE body[kSoundChunkBytes];
};

// What the information reader tells of a sound file.
struct SoundInfo {
  INT32 hasChunk;
  SoundChunk chunk;
  WORD formatTag;
  WORD channels;
  DWORD sampleRate;
  DWORD avgBytesPerSec;
  WORD blockAlign;
  WORD bitsPerSample;
  float durationMs;
};

// Result codes of the sound functions.
inline constexpr INT32 kSoundNoError = 0;
inline constexpr INT32 kSoundGeneralFailure = 2;
inline constexpr INT32 kSoundNotFound = 104;
inline constexpr INT32 kSoundNotAcceptable = 501;
inline constexpr INT32 kSoundNotApplicable = 502;
inline constexpr INT32 kSoundNotSupported = 503;

// Writes the 44-byte header over the start of the file (sizes from the file as it is) and, with a
// chunk, appends it with a check block for `password` (zero without one; the chunk record is
// changed accordingly). 0 when the file is shorter than 44 bytes. Write errors are not reported.
BOOL ZELWaveFileWriteHeader(SoundChunk* chunk, HANDLE file, const char* password, WORD channels, DWORD sampleRate,
                            WORD bitsPerSample);
// 1 with the body when the file ends in an "xZEL" chunk (its size field is not compared), else 0
// with the record zeroed.
BOOL ZELWaveReadExtraChunk(HANDLE file, SoundChunk* chunk);
// 1 when the password fits the chunk: an empty password fits a missing chunk or a zero check block.
// The chunk's check block is left deciphered.
BOOL SoundPasswordCheck(const char* password, SoundChunk* chunk, WORD channels, DWORD sampleRate, WORD bitsPerSample);
// The check text of a format, "%02X%04X%02X"; `text` holds at least 12 bytes.
void SoundCheckText(char* text, WORD channels, DWORD sampleRate, WORD bitsPerSample);
// Enciphers or deciphers audio with the password (Blowfish CBC, zero vector, the password's bytes
// as the key). Lengths that are not a multiple of 8, and an empty password, leave it unchanged (0).
BOOL SoundCipher(const char* password, void* data, DWORD length, BOOL encipher);
// Changes a WAV file's password (an empty new password removes it): 0, 2, 104 (no such file), 501
// (the old password is wrong) or 502 (not a ".wav" path, or not PCM). The audio is rewritten padded
// with 1 to 8 zero bytes to a multiple of 8.
INT32 SoundSetPassword(const char* newPassword, const char* path, const char* oldPassword);
// 1 with the record filled for a readable WAV file; 0 otherwise (a "data" chunk before "fmt "
// included).
BOOL WaveInfoRead(const char* path, SoundInfo* info);
// WAV files through WaveInfoRead; MP3 files get only their duration (through the playback graph).
BOOL SoundInfoRead(const char* path, SoundInfo* info);
// True when the text after the path's last '.' is `extension` (any case).
BOOL SoundPathHasExtension(const char* path, const char* extension);

// A WAV file read whole: format, audio and chunk. `data` is a heap block (HeapFreeExt) the caller owns.
struct WaveFileData {
  WORD formatTag;
  WORD channels;
  DWORD sampleRate;
  DWORD avgBytesPerSec;
  WORD blockAlign;
  WORD bitsPerSample;
  BYTE* data;
  DWORD dataLength;
  SoundChunk chunk;
};
// Reads a WAV file's format, its chunk and its audio; the password is checked against the chunk
// before the audio is read. 0 on success, 2 for a file that cannot be read (no "fmt " before
// "data", sizes beyond the file), 501 for a wrong password.
INT32 WaveFileRead(const char* path, const char* password, WaveFileData* out);
