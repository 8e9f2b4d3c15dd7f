// Beep over a DirectSound buffer of the default device.
#include <platform/clock.h>
#include <platform/dsound.h>
#include <platform/sound.h>
#include <platform/threads.h>

#include <cmath>
#include <cstring>
#include <vector>

// Plays a sine tone and blocks the caller for the duration. For 100 ms it fills 110 * 48 = 5280
// samples, or 10560 bytes.
BOOL Beep(DWORD frequency, DWORD duration) {
  if (frequency < 37 || frequency > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  constexpr DWORD kRate = 48000;
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
  // One extra 10 ms period so that the device is never starved before the stop.
  const DWORD samples = static_cast<DWORD>((static_cast<unsigned long long>(duration) + 10) * kRate / 1000);
  IDirectSound* sound = nullptr;
  IDirectSoundBuffer* buffer = nullptr;
  BOOL played = FALSE;
  if (samples && SUCCEEDED(DirectSoundCreate(nullptr, &sound, nullptr)) && sound) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = samples * 2;
    desc.lpwfxFormat = &format;
    if (SUCCEEDED(sound->CreateSoundBuffer(&desc, &buffer, nullptr)) && buffer) {
      void *a1 = nullptr, *a2 = nullptr;
      DWORD b1 = 0, b2 = 0;
      // Locking the whole buffer from offset 0 gives one contiguous span, which is why the second
      // pointer is not filled.
      if (SUCCEEDED(buffer->Lock(0, desc.dwBufferBytes, &a1, &b1, &a2, &b2, 0))) {
        auto* out = static_cast<INT16*>(a1);
        const double step = 2.0 * M_PI * frequency / kRate;
        // 16384 is half of full scale.
        for (DWORD i = 0; i < b1 / 2; ++i) out[i] = static_cast<INT16>(std::sin(step * i) * 16384);
        buffer->Unlock(a1, b1, a2, b2);
        // Without the looping flag the buffer plays once.
        played = SUCCEEDED(buffer->Play(0, 0, 0));
      }
    }
  }
  // Waits even when nothing plays, so the caller's timing is the same with or without a device.
  Sleep(duration);
  if (buffer) {
    buffer->Stop();
    // The buffer goes before the object that created it.
    buffer->Release();
  }
  if (sound) sound->Release();
  if (!played) SetLastError(ERROR_NOT_SUPPORTED);
  return played;
}
