/*
 * Closes the three kinds of sound handle and finishes a recording as a RIFF wave file. Each close
 * returns 0 for a null or unset handle; otherwise it clears the flags, stops or releases the audio
 * side, and releases the handle last because the record is reached through it. The recorder close
 * also has WriteWaveFile complete the file, which appends at the end first and writes the header
 * last, once the sizes are known.
 */
#include "sip/sound.h"

#include <cstring>

namespace {

constexpr long kHeaderSize = 44;

void PutWord(BYTE* p, WORD value) {
  p[0] = static_cast<BYTE>(value);
  p[1] = static_cast<BYTE>(value >> 8);
}

void PutDword(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

// The file must already have 44 bytes of header room and must not be open in append mode, which
// would put the header at the end.
BOOL WriteWaveFile(FILE* file, WORD channels, DWORD sampleRate, WORD bitsPerSample, const void* chunk,
                   DWORD chunkSize) {
  if (file == nullptr || fseek(file, 0, SEEK_END) != 0) return 0;
  long end = ftell(file);
  if (end < kHeaderSize) return 0;
  DWORD dataSize = static_cast<DWORD>(end - kHeaderSize);
  // The pad byte stays out of dataSize: a 1045-byte file has 1001 data bytes and is padded to
  // 1046, and a 3-byte chunk takes it to 1058, so the RIFF size is 1050.
  if (dataSize % 2 != 0 && fputc(0, file) == EOF) return 0;  // chunks start on even offsets
  BYTE chunkHead[8];
  memcpy(chunkHead, "xZEL", 4);
  PutDword(chunkHead + 4, chunkSize);
  if (fwrite(chunkHead, 1, 8, file) != 8) return 0;
  if (chunkSize > 0 && fwrite(chunk, 1, chunkSize, file) != chunkSize) return 0;
  if (chunkSize % 2 != 0 && fputc(0, file) == EOF) return 0;
  long total = ftell(file);

  BYTE header[kHeaderSize];
  // Stereo at 16 bits gives 2 * 2 = 4 bytes a frame, and at 8000 Hz a byte rate of 32000.
  WORD blockAlign = static_cast<WORD>(channels * (bitsPerSample / 8));
  memcpy(header, "RIFF", 4);
  PutDword(header + 4, static_cast<DWORD>(total - 8));
  memcpy(header + 8, "WAVEfmt ", 8);
  PutDword(header + 16, 16);
  PutWord(header + 20, 1);  // PCM
  PutWord(header + 22, channels);
  PutDword(header + 24, sampleRate);
  PutDword(header + 28, sampleRate * blockAlign);
  PutWord(header + 32, blockAlign);
  PutWord(header + 34, bitsPerSample);
  memcpy(header + 36, "data", 4);
  PutDword(header + 40, dataSize);
  if (fseek(file, 0, SEEK_SET) != 0 || fwrite(header, 1, kHeaderSize, file) != kHeaderSize) return 0;
  return fflush(file) == 0 ? 1 : 0;
}

BOOL ZELPlaySoundClose(LockedPtr<SoundPlayer>* player) {
  if (player == nullptr || !player->IsSet()) return 0;
  SoundPlayer* p = player->get();
  p->Active = 0;
  p->Playing = 0;
  if (p->Audio != nullptr)
    p->Audio->StopOutput();
  else if (p->Graph != nullptr)
    p->Graph->Stop();
  player->Release();
  return 1;
}

BOOL ZELRecordSoundClose(LockedPtr<WaveRecorder>* recorder) {
  if (recorder == nullptr || !recorder->IsSet()) return 0;
  WaveRecorder* r = recorder->get();
  r->Active = 0;
  // Input stops first, since WriteWaveFile takes the file's length at that moment as the amount of
  // samples.
  if (r->Audio != nullptr && r->Audio->IsValid()) r->Audio->StopInput();
  if (r->File != nullptr) {
    WriteWaveFile(r->File, r->Channels, r->SampleRate, r->BitsPerSample, r->ChunkData.data(),
                  static_cast<DWORD>(r->ChunkData.size()));
    fclose(r->File);
    r->File = nullptr;
  }
  recorder->Release();
  return 1;
}

BOOL ZELSoundHandleClose(LockedPtr<RTTTLPlayer>* player) {
  if (player == nullptr || !player->IsSet()) return 0;
  RTTTLPlayer* p = player->get();
  p->Playing = 0;
  if (p->Audio != nullptr) p->Audio->Release();
  p->Audio = nullptr;
  player->Release();
  return 1;
}
