// The audio object's DirectSound buffers used as rings: cursor updates, block writes and reads.
#include <cstring>
#include <vector>

#include "call/sound/audio.h"

namespace {

// b - a around a ring of `size` bytes.
DWORD Around(DWORD a, DWORD b, DWORD size) {
  // Equal offsets give 0, so a full turn looks like none. With size 1000, from 900 to 100 is 1000
  // - 900 + 100 = 200.
  return b >= a ? b - a : size - a + b;
}

WORD BitsOf(const ZELAUDIO* audio) {
  return audio->format ? audio->format->wBitsPerSample : audio->bitsPerSample;
}

// Copies the two regions of a lock into `destination`, in order, and unlocks.
template <typename Buffer>
void CopyOut(Buffer* buffer, void* a1, DWORD b1, void* a2, DWORD b2, void* destination) {
  // b1 + b2 is the locked length, and destination must hold that many bytes. The second region
  // exists only when the lock ran past the ring's end.
  std::memcpy(destination, a1, b1);
  if (a2 && b2) std::memcpy(static_cast<BYTE*>(destination) + b1, a2, b2);
  buffer->Unlock(a1, b1, a2, b2);
}

}  // namespace

// Calls must come less than one buffer length of playback apart: played is a distance within the
// ring, so whole turns would be missing from playPosition. A missing buffer or a failed query
// leaves the fields as they were.
BOOL ZELAudioUpdatePlayPositions(ZELAUDIO* audio) {
  DWORD play = 0, write = 0;
  if (!audio->playbackBuffer || FAILED(audio->playbackBuffer->GetCurrentPosition(&play, &write))) return 0;
  const DWORD size = audio->bufferBytes;
  audio->playCursor = play;
  audio->writeCursor = write;
  audio->played = Around(audio->prevPlayCursor, play, size);
  audio->playPosition += audio->played;
  // A player standing on writeOffset counts as the whole ring free, where Around alone would give
  // 0. With size 1000, writeOffset 800 and play 300, 500 bytes are writable.
  audio->writable = play == audio->writeOffset ? size : Around(audio->writeOffset, play, size);
  audio->gap = Around(play, write, size);
  audio->queued = Around(write, audio->writeOffset, size);
  audio->prevPlayCursor = play;
  audio->prevWriteCursor = write;
  return 1;
}

BOOL ZELAudioBufferWrite(IDirectSoundBuffer* buffer, DWORD offset, DWORD count, const void* data) {
  void *a1 = nullptr, *a2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  HRESULT hr = buffer->Lock(offset, count, &a1, &b1, &a2, &b2, 0);
  // A lost buffer must be restored before it can be locked again; the lock is retried once.
  if (hr == DSERR_BUFFERLOST) {
    buffer->Restore();
    hr = buffer->Lock(offset, count, &a1, &b1, &a2, &b2, 0);
  }
  if (FAILED(hr)) return 0;
  std::memcpy(a1, data, b1);
  if (a2 && b2) std::memcpy(a2, static_cast<const BYTE*>(data) + b1, b2);
  return SUCCEEDED(buffer->Unlock(a1, b1, a2, b2));
}

BOOL ZELAudioWrite(ZELAUDIO* audio, DWORD count, const void* data) {
  std::vector<BYTE> silence;
  if (!data) {
    // 8-bit PCM is unsigned with its midpoint at 0x80, while wider samples rest at 0. The vector
    // lives outside this block because data points into it until the write below.
    silence.assign(static_cast<size_t>(count) + 3, BitsOf(audio) == 8 ? 0x80 : 0);
    data = silence.data();
  }
  if (audio->playbackBuffer) ZELAudioBufferWrite(audio->playbackBuffer, audio->writeOffset, count, data);
  // The offset moves on even when the copy failed, so the writer keeps its distance to the player.
  if (audio->bufferBytes) audio->writeOffset = (audio->writeOffset + count) % audio->bufferBytes;
  return 1;
}

// Fetches bytes the player passed between the last two position updates. With size 1000,
// playCursor 100 and played 200, start is (100 + 1000 - 200) % 1000 = 900; adding size first keeps
// the unsigned subtraction from wrapping.
DWORD ZELAudioReadPlayed(ZELAUDIO* audio, DWORD count, void* destination) {
  if (audio->played < count || !audio->playbackBuffer || !audio->bufferBytes) return 0;
  const DWORD size = audio->bufferBytes;
  IDirectSoundBuffer* buffer = audio->playbackBuffer;
  // Where the play cursor stood at the update before.
  const DWORD start = (audio->playCursor + size - audio->played % size) % size;
  void *a1 = nullptr, *a2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  HRESULT hr = buffer->Lock(start, count, &a1, &b1, &a2, &b2, 0);
  if (hr == DSERR_BUFFERLOST) {
    buffer->Restore();
    hr = buffer->Lock(audio->playCursor, count, &a1, &b1, &a2, &b2, 0);
  }
  if (FAILED(hr)) return 0;
  CopyOut(buffer, a1, b1, a2, b2, destination);
  return count;
}

BOOL ZELAudioPlayFrom(ZELAUDIO* audio, DWORD position, BOOL loop) {
  if (!audio->playbackBuffer) return 0;
  audio->playFlags = loop ? DSBPLAY_LOOPING : 0;
  const HRESULT hr = audio->playbackBuffer->SetCurrentPosition(position);
  audio->playPosition = position;
  DWORD play = 0, write = 0;
  // Moves the previous cursors to the new place, so the next update does not count the jump as
  // played bytes.
  if (SUCCEEDED(audio->playbackBuffer->GetCurrentPosition(&play, &write))) {
    audio->prevPlayCursor = play;
    audio->prevWriteCursor = write;
  }
  if (FAILED(hr)) return 0;
  return SUCCEEDED(audio->playbackBuffer->Play(0, 0, audio->playFlags));
}

BOOL ZELAudioUpdateCapturePositions(ZELAUDIO* audio) {
  DWORD capture = 0, read = 0;
  if (!audio->captureBuffer || FAILED(audio->captureBuffer->GetCurrentPosition(&capture, &read))) return 0;
  const DWORD size = audio->bufferBytes;
  audio->captureCursor = capture;
  audio->readCursor = read;
  audio->captured = Around(audio->prevReadCursor, read, size);
  // Equal offsets mean nothing to read here, the opposite of writable on the playback side.
  audio->available = read == audio->readOffset ? 0 : Around(audio->readOffset, read, size);
  audio->pending = Around(read, capture, size);
  audio->prevCaptureCursor = capture;
  audio->prevReadCursor = read;
  return 1;
}

BOOL ZELAudioReadCapture(ZELAUDIO* audio, DWORD count, void* destination) {
  if (audio->available < count || !audio->captureBuffer || !audio->bufferBytes) return 0;
  void *a1 = nullptr, *a2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  if (FAILED(audio->captureBuffer->Lock(audio->readOffset, count, &a1, &b1, &a2, &b2, 0))) return 0;
  CopyOut(audio->captureBuffer, a1, b1, a2, b2, destination);
  // Advances only after a successful copy, so a failed lock can be tried again at the same place.
  audio->readOffset = (audio->readOffset + count) % audio->bufferBytes;
  return 1;
}
