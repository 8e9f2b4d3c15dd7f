// The wave recorder's start, capture thread and stop, and raw sounds made of recordings.
#include "call/sound/recorder.h"

#include <platform/clock.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <cstring>
#include <exception>

#include "base/fileext.h"
#include "base/log.h"
#include "browser/basecontainer.h"
#include "package/vfshandle.h"

namespace {

bool ReadChunk(HANDLE file, void* record) {
  return ZELWaveReadExtraChunk(file, static_cast<SoundChunk*>(record)) != 0;
}

bool MicrophoneOn(HWND window) {
  if (!window) return true;
  ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  return !container.IsSet() || container->micEnabled.load() != 0;
}

// Opens a WAV file for writing audio: "+path" continues an existing one (its chunk read into
// `chunk` and cut off), any other path starts anew with the header reserved.
HANDLE OpenForAudio(const std::string& path, SoundChunk* chunk, std::string* plainPath) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back(0);
  HANDLE file = ZELWaveFileOpen(nullptr, copy.data(), chunk, ReadChunk);
  *plainPath = copy.data();
  return file;
}

// Writes the header and chunk; a password enciphers the audio as a password change does, so that
// the file plays back with it (the check block never sits on clear audio).
INT32 CompleteFile(HANDLE* file, const std::string& path, SoundChunk* chunk, const std::string& password, WORD channels,
                   DWORD sampleRate, WORD bits) {
  const BOOL written = ZELWaveFileWriteHeader(chunk, *file, "", channels, sampleRate, bits);
  CloseHandleExt(file);
  if (!written) return kSoundGeneralFailure;
  if (password.empty()) return kSoundNoError;
  return SoundSetPassword(password.c_str(), path.c_str(), "");
}

DWORD WINAPI ZELRecordWaveThread(void* envelope) {
  LockedPtr<WaveRecorder> recorder;
  recorder.Unmarshal(static_cast<ZELCCMARSHAL*>(envelope));
  WaveRecorder* r = recorder.get();
  LockedPtr<ZELAUDIO> audio = r->audio;
  ZELAUDIO* a = audio.get();
  const DWORD block = a->format->nAvgBytesPerSec / 100;
  std::vector<BYTE> buffer(static_cast<size_t>(block) * 2 + 3);
  const auto capturing = [a] {
    AutoCriticalSection held(ZELAudioSection(a));
    return a->isCapturing == 1;
  };
  // The cursors, the level meter and the scope ring are read by other threads (a stop, a page's
  // meter) under the object's lock, so one block is taken and measured under it too; the file and
  // the list are the thread's own and are written without it.
  const auto takeBlock = [a, block, &buffer](bool microphoneOn) {
    AutoCriticalSection held(ZELAudioSection(a));
    if (!ZELAudioReadCapture(a, block, buffer.data())) return false;
    a->available -= block;
    if (microphoneOn) {
      PcmGainAndLevel(buffer.data(), nullptr, block, a->bitsPerSample, a->gain, PCM_LEVEL_ENERGY | PCM_LEVEL_ACTIVITY,
                      a->meter);
    } else if (a->bitsPerSample == 16) {
      std::memset(buffer.data(), 0, block);
    } else {
      PcmFillSilence(block, buffer.data(), a->bitsPerSample);
    }
    RingBufferWrite(a->scopeRing, buffer.data(), block);
    return true;
  };
  // Every whole block that is waiting: a late poll must not leave audio behind to be lost.
  const auto drain = [&] {
    try {
      {
        AutoCriticalSection held(ZELAudioSection(a));
        if (!ZELAudioUpdateCapturePositions(a)) return;
      }
      const bool microphoneOn = MicrophoneOn(r->window);
      while (takeBlock(microphoneOn)) {
        if (r->file != INVALID_HANDLE_VALUE) {
          DWORD written = 0;
          WriteFileExt(&written, r->file, buffer.data(), block);
        }
        std::lock_guard<std::mutex> hold(r->blocksLock);
        r->blocks.emplace_back(buffer.begin(), buffer.begin() + block);
      }
    } catch (const std::exception&) {
      ZELTraceLine("!ZELRecordWaveThread: Unexpected exception...");
    }
  };
  while (capturing()) {
    Sleep(10);
    drain();
  }
  // The stop ends the capture, not the recording: what the buffer took before it and no poll read
  // yet (all of it, where this thread was not scheduled since the start) still goes to the file.
  drain();
  return 0;
}

}  // namespace

WaveRecorder::~WaveRecorder() {
  if (thread && thread != INVALID_HANDLE_VALUE) CloseHandle(thread);
  if (file != INVALID_HANDLE_VALUE) CloseHandleExt(&file);
  audio.Release();
}

INT32 WaveRecorderCapture(const LockedPtr<WaveRecorder>& recorder) {
  WaveRecorder* r = recorder.get();
  r->resultCode = 2;
  LockedPtr<ZELAUDIO> audio;
  ZELAUDIO* a =
      audio.InitNew(static_cast<WORD>(r->channels), r->sampleRate, static_cast<WORD>(r->bitsPerSample), -1, r->volume);
  r->audio = audio;
  a->opened = ZELAudioOpenCapture(a, r->device);
  a->deviceIndex = r->device;
  if (a->opened) {
    const INT32 started = SUCCEEDED(a->captureBuffer->Start(DSCBSTART_LOOPING)) ? 1 : 0;
    a->isCapturing = started;
    r->alive = started;
    a->meter->active = started;
    if (started) {
      LockedPtr<WaveRecorder> shared = recorder;
      r->thread = CreateThread(nullptr, 0, ZELRecordWaveThread, shared.Marshal(1), 0, nullptr);
      if (r->thread) r->resultCode = 0;
    }
  }
  if (r->resultCode != 0) {
    if (a->isCapturing) ZELAudioStop(a);
    r->audio.Release();
  }
  return r->resultCode == 0 ? 1 : 0;
}

LockedPtr<WaveRecorder> WaveRecorderStart(HWND window, INT32 device, DWORD channels, DWORD sampleRate,
                                          DWORD bitsPerSample, const char* path, const char* password, double volume) {
  LockedPtr<WaveRecorder> recorder;
  WaveRecorder* r = recorder.InitNew();
  r->window = window;
  r->device = device;
  r->channels = channels;
  r->sampleRate = sampleRate;
  r->bitsPerSample = bitsPerSample;
  r->volume = volume;
  if (password) r->password = std::string(password).substr(0, kSoundPasswordBytes - 1);
  if (path && *path) {
    if (std::strlen(path) >= kSoundPathBytes) return LockedPtr<WaveRecorder>();
    r->file = OpenForAudio(path, &r->chunk, &r->path);
    if (r->file == INVALID_HANDLE_VALUE) return LockedPtr<WaveRecorder>();
  }
  if (!WaveRecorderCapture(recorder)) return LockedPtr<WaveRecorder>();
  return recorder;
}

INT32 ZELRecordSoundClose(const LockedPtr<WaveRecorder>& recorder) {
  WaveRecorder* r = recorder.get();
  if (!r) return kSoundGeneralFailure;
  r->alive = 0;
  LockedPtr<ZELAUDIO> audio = r->audio;
  if (audio.IsSet()) ZELAudioStop(audio.get());
  // The thread writes the file until its next poll: the header waits for it.
  HANDLE thread = r->thread;
  r->thread = INVALID_HANDLE_VALUE;
  if (thread && thread != INVALID_HANDLE_VALUE) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  if (r->file == INVALID_HANDLE_VALUE || !audio.IsSet()) return kSoundNoError;
  return CompleteFile(&r->file, r->path, &r->chunk, r->password, audio->channels, audio->sampleRate,
                      audio->bitsPerSample);
}

LockedPtr<RawSound> WaveRecorderTakeRawSound(const LockedPtr<WaveRecorder>& recorder) {
  WaveRecorder* r = recorder.get();
  LockedPtr<RawSound> sound;
  RawSound* s = sound.InitNew();
  {
    std::lock_guard<std::mutex> hold(r->blocksLock);
    size_t total = 0;
    for (const auto& b : r->blocks) total += b.size();
    s->data.reserve(total);
    for (const auto& b : r->blocks) s->data.insert(s->data.end(), b.begin(), b.end());
    r->blocks.clear();
  }
  s->channels = static_cast<WORD>(r->channels);
  s->sampleRate = r->sampleRate;
  s->bitsPerSample = static_cast<WORD>(r->bitsPerSample);
  s->blockAlign = static_cast<WORD>(r->channels * r->bitsPerSample / 8);
  s->avgBytesPerSec = s->blockAlign * r->sampleRate;
  s->durationMs = s->avgBytesPerSec ? static_cast<float>(s->data.size()) / s->avgBytesPerSec * 1000.0f : 0.0f;
  s->password = r->password;
  return sound;
}

INT32 RawSoundSave(const LockedPtr<RawSound>& sound, const char* path) {
  RawSound* s = sound.get();
  if (!s || !path || !*path || std::strlen(path) >= kSoundPathBytes) return kSoundGeneralFailure;
  std::string plainPath;
  HANDLE file = OpenForAudio(path, &s->chunk, &plainPath);
  if (file == INVALID_HANDLE_VALUE) return kSoundGeneralFailure;
  DWORD written = 0;
  if (!s->data.empty()) WriteFileExt(&written, file, s->data.data(), static_cast<DWORD>(s->data.size()));
  return CompleteFile(&file, plainPath, &s->chunk, s->password, s->channels, s->sampleRate, s->bitsPerSample);
}
