// The audio object: its construction, its DirectSound buffers, stopping, muting, moving and the
// timed wait on a playing object.
#include <platform/clock.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>

#include "base/heap.h"
#include "base/log.h"
#include "call/sound/audio.h"
#include "call/sound/devices.h"

// A requestedBytes of -1 becomes two seconds of the format. For 8000 Hz, mono, 16 bits that is 2
// bytes a block, 16000 bytes a second, a buffer of 32000 bytes and 2.0 seconds, and a scope ring
// of 160 bytes.
ZELAUDIO::ZELAUDIO(WORD channelCount, DWORD rate, WORD bits, INT32 requestedBytes, double gainFactor) {
  lock = HeapNew<NamedLock>();
  NamedLockInitNamed(lock, "ZELAUDIO");
  gain = gainFactor;
  channels = channelCount;
  sampleRate = rate;
  bitsPerSample = bits;
  bytesPerSample = bits >> 3;
  format = HeapNew<WAVEFORMATEX>();
  std::memset(format, 0, sizeof *format);
  format->wFormatTag = WAVE_FORMAT_PCM;
  format->nChannels = channels;
  format->nSamplesPerSec = rate;
  format->wBitsPerSample = bits;
  format->nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format->nAvgBytesPerSec = format->nBlockAlign * rate;
  const DWORD perSecond = format->nAvgBytesPerSec;
  bufferBytes = requestedBytes == -1 ? 2 * perSecond : static_cast<DWORD>(requestedBytes);
  bufferSeconds = perSecond ? static_cast<double>(bufferBytes) / perSecond : 0.0;
  meter = HeapNew<LevelMeter>();
  meter->hangLength = 2000;
  // Overrides the meter's default of 184: 0.001 * 32767 is 32.767, cut to 32.
  meter->activityThreshold = static_cast<INT32>(std::pow(10.0, -3.0) * 32767);
  scopeRing = ZELCBufferCreate(perSecond / 100, static_cast<ZELCBUFFER*>(HeapAllocExt(sizeof(ZELCBUFFER))));
}

// Buffers are stopped and released ahead of the device object that made them. The members are
// tested because a bare record or a failed open leaves some of them null. The lock is deleted
// without being taken, so no other thread may still be using the object.
ZELAUDIO::~ZELAUDIO() {
  if (playbackBuffer) {
    playbackBuffer->Stop();
    playbackBuffer->Release();
  }
  if (directSound) directSound->Release();
  if (captureBuffer) {
    captureBuffer->Stop();
    captureBuffer->Release();
  }
  if (directSoundCapture) directSoundCapture->Release();
  if (lock) {
    NamedLockDelete(lock);
    HeapDelete(lock);
  }
  if (format) HeapDelete(format);
  if (meter) HeapDelete(meter);
  if (scopeRing) ZELCBufferFree(scopeRing);
}

namespace {

// The DirectSound device of a Wave device, or the default one.
const GUID* DeviceGuid(INT32 direction, INT32 deviceIndex, GUID* guid) {
  // Null selects the default device in DirectSound; otherwise the answer points to the caller's
  // guid, which must outlive its use.
  if (deviceIndex == -1 || !WaveDeviceToDirectSoundGuid(guid, direction, deviceIndex)) return nullptr;
  return guid;
}

}  // namespace

// A failure at any step returns 0 and leaves what was already made in the object, where the
// destructor releases it. Without a window the desktop window is used for the cooperative level.
BOOL ZELAudioOpenPlayback(ZELAUDIO* audio, HWND window, INT32 deviceIndex) {
  GUID guid;
  const GUID* device = DeviceGuid(SOUND_DATAFLOW_RENDER, deviceIndex, &guid);
  if (FAILED(DirectSoundCreate(device, &audio->directSound, nullptr)) || !audio->directSound) return 0;
  if (FAILED(audio->directSound->SetCooperativeLevel(window ? window : GetDesktopWindow(), DSSCL_PRIORITY))) return 0;
  DSBUFFERDESC desc{};
  // The record's first form (36 bytes with 32-bit pointers), as this platform lays it out.
  desc.dwSize = sizeof desc;
  // Volume control is what lets ZELAudioMute call SetVolume, and global focus keeps the sound
  // audible while another window is in front.
  desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY;
  desc.dwBufferBytes = audio->bufferBytes;
  desc.lpwfxFormat = audio->format;
  return SUCCEEDED(audio->directSound->CreateSoundBuffer(&desc, &audio->playbackBuffer, nullptr)) &&
                 audio->playbackBuffer
             ? 1
             : 0;
}

BOOL ZELAudioOpenCapture(ZELAUDIO* audio, INT32 deviceIndex) {
  GUID guid;
  const GUID* device = DeviceGuid(SOUND_DATAFLOW_CAPTURE, deviceIndex, &guid);
  if (FAILED(DirectSoundCaptureCreate(device, &audio->directSoundCapture, nullptr)) || !audio->directSoundCapture) {
    return 0;
  }
  DSCBUFFERDESC desc{};
  // The record without the effect fields (20 bytes with 32-bit pointers), as this platform lays it out.
  desc.dwSize = offsetof(DSCBUFFERDESC, dwFXCount);
  // Lets the wave mapper convert formats that the capture device does not offer itself.
  desc.dwFlags = DSCBCAPS_WAVEMAPPED;
  desc.dwBufferBytes = audio->bufferBytes;
  desc.lpwfxFormat = audio->format;
  return SUCCEEDED(audio->directSoundCapture->CreateCaptureBuffer(&desc, &audio->captureBuffer, nullptr)) &&
                 audio->captureBuffer
             ? 1
             : 0;
}

// Handles one direction per call, playback first. A flag is cleared only when Stop succeeded, so
// an object marked as running but without its buffer keeps answering 1.
INT32 ZELAudioStop(ZELAUDIO* audio) {
  AutoCriticalSection held(ZELAudioSection(audio));
  if (audio->isPlaying) {
    const bool stopped = audio->playbackBuffer && SUCCEEDED(audio->playbackBuffer->Stop());
    // Stop leaves the play cursor where it is; this rewinds it for the next start.
    if (audio->playbackBuffer) audio->playbackBuffer->SetCurrentPosition(0);
    audio->isPlaying = stopped ? 0 : 1;
    return audio->isPlaying;
  }
  if (audio->isCapturing) {
    const bool stopped = audio->captureBuffer && SUCCEEDED(audio->captureBuffer->Stop());
    audio->isCapturing = stopped ? 0 : 1;
    return audio->isCapturing;
  }
  return 0;
}

// Without a playback buffer nothing changes, so a mute before opening is not remembered.
INT32 ZELAudioMute(ZELAUDIO* audio, INT32 mute) {
  AutoCriticalSection held(ZELAudioSection(audio));
  if (mute != audio->isMuted && audio->playbackBuffer) {
    audio->playbackBuffer->SetVolume(mute ? DSBVOLUME_MIN : 0);
    audio->isMuted = mute;
  }
  return audio->isMuted;
}

BOOL ZELAudioSetPosition(DWORD offset, ZELAUDIO* audio) {
  AutoCriticalSection held(ZELAudioSection(audio));
  if (!audio->playbackBuffer || FAILED(audio->playbackBuffer->SetCurrentPosition(offset))) return 0;
  audio->playPosition = offset;
  DWORD play = 0, write = 0;
  if (SUCCEEDED(audio->playbackBuffer->GetCurrentPosition(&play, &write))) {
    // Moves the previous cursors to the new place, so that a later difference from them does not
    // count the jump as played bytes.
    audio->prevPlayCursor = play;
    audio->prevWriteCursor = write;
  }
  return 1;
}

BOOL ZELAudioSleep(DWORD milliseconds, LockedPtr<ZELAUDIO> audio) {
  try {
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32. The object is fetched again in each round, because it may go or stop meanwhile. A wait
    // of 0 milliseconds answers 1 without looking at it.
    while (GetTickCount() - start < milliseconds) {
      ZELAUDIO* a = audio.get();
      if (!a || !a->isPlaying) return 0;
      Sleep(1);
    }
    return 1;
  } catch (const std::exception&) {
    ZELTraceLine("!ZELAudioSleep: Unexpected exception...");
    return 0;
  }
}
