// The audio object's DirectSound rings on the file device with a manual clock.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/coreaudio.h>
#include <platform/manualclock.h>

#include <cstring>
#include <vector>

#include "call/sound/audio.h"
#include "platform/audio_file_device.h"

namespace {

using wavtest::FileDevice;
using wavtest::Wav;

// The tests check how a ZELAUDIO keeps its offsets, cursors and byte counts over looping
// DirectSound buffers of this size. The cursors follow the manual clock, at 16 bytes a
// millisecond, so each expected number can be worked out exactly. After the clock is advanced, an
// update call has to take the new cursor positions before the counts or the data are used.
constexpr DWORD kSize = 3200;  // 0.2 s of 8 kHz mono 16-bit

// Neighbouring samples differ and the first is 1, so shifted data or silence cannot pass for the
// ramp. The longest one used, 4000 samples, ends at 11998 and still fits 16 bits.
Wav Ramp(size_t samples) {
  Wav w{8000, 1, {}};
  for (size_t i = 0; i < samples; ++i) w.samples.push_back(static_cast<int16_t>(i * 3 + 1));
  return w;
}

// Sets up the record by hand and opens the buffers straight through DirectSound, so the ring
// functions are tested apart from the object's own opening calls.
struct Audio {
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  ZELAUDIO a;
  Audio() {
    a.format = &format;
    a.bitsPerSample = 16;
    a.bufferBytes = kSize;
  }
  // Each buffer is released before the DirectSound object that created it.
  ~Audio() {
    if (a.playbackBuffer) a.playbackBuffer->Release();
    if (a.directSound) a.directSound->Release();
    if (a.captureBuffer) a.captureBuffer->Release();
    if (a.directSoundCapture) a.directSoundCapture->Release();
    // The record's destructor must not release them again, nor free the fixture's format.
    a.playbackBuffer = nullptr;
    a.directSound = nullptr;
    a.captureBuffer = nullptr;
    a.directSoundCapture = nullptr;
    a.format = nullptr;
  }
  void OpenPlayback() {
    ASSERT_EQ(DirectSoundCreate(nullptr, &a.directSound, nullptr), DS_OK);
    DSBUFFERDESC d{sizeof d, DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME, kSize, 0, &format, {}};
    ASSERT_EQ(a.directSound->CreateSoundBuffer(&d, &a.playbackBuffer, nullptr), DS_OK);
  }
  void OpenCapture() {
    ASSERT_EQ(DirectSoundCaptureCreate(nullptr, &a.directSoundCapture, nullptr), DS_OK);
    DSCBUFFERDESC d{sizeof d, DSCBCAPS_WAVEMAPPED, kSize, 0, &format, 0, nullptr};
    ASSERT_EQ(a.directSoundCapture->CreateCaptureBuffer(&d, &a.captureBuffer, nullptr), DS_OK);
  }
  // Lock returns two spans when the range runs past the end of the ring: 800 bytes at 2800 come as
  // 400 up to 3200 and 400 from 0. Otherwise the second pointer is null.
  std::vector<BYTE> Bytes(DWORD offset, DWORD count) {
    void *a1, *a2;
    DWORD b1, b2;
    std::vector<BYTE> out(count);
    EXPECT_EQ(a.playbackBuffer->Lock(offset, count, &a1, &b1, &a2, &b2, 0), DS_OK);
    std::memcpy(out.data(), a1, b1);
    if (a2) std::memcpy(out.data() + b1, a2, b2);
    a.playbackBuffer->Unlock(a1, b1, a2, b2);
    return out;
  }
};

TEST(AudioRing, WritesPlaysAndReadsBackWhatWasPlayed) {
  FileDevice device(Ramp(100));
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  Audio audio;
  audio.OpenPlayback();
  ZELAUDIO& a = audio.a;
  ASSERT_EQ(ZELAudioUpdatePlayPositions(&a), 1);
  EXPECT_EQ(a.writable, kSize);  // write offset on the play cursor: the whole ring is free

  const std::vector<INT16> block = Ramp(800).samples;
  ASSERT_EQ(ZELAudioWrite(&a, 1600, block.data()), 1);
  EXPECT_EQ(a.writeOffset, 1600u);
  ASSERT_EQ(ZELAudioPlayFrom(&a, 0, TRUE), 1);
  EXPECT_EQ(a.playFlags, static_cast<DWORD>(DSBPLAY_LOOPING));
  clock.AdvanceMilliseconds(50);
  ASSERT_EQ(ZELAudioUpdatePlayPositions(&a), 1);
  // 50 ms at 16 bytes a millisecond.
  EXPECT_EQ(a.playCursor, 800u);
  EXPECT_EQ(a.played, 800u);
  EXPECT_EQ(a.playPosition, 800u);
  // The free space runs from the write offset round to the play cursor: 800 + 3200 - 1600 = 2400
  // bytes.
  EXPECT_EQ(a.writable, 800u + kSize - 1600u);
  EXPECT_EQ(a.gap, 160u);
  // Queued data is counted from 960, the play cursor plus the gap of 160, up to the write offset,
  // which gives 640.
  EXPECT_EQ(a.queued, 1600u - 960u);

  std::vector<BYTE> back(800);
  // A request for more than was played yields nothing, not a shorter read.
  EXPECT_EQ(ZELAudioReadPlayed(&a, 801, back.data()), 0u);  // fewer bytes were played
  ASSERT_EQ(ZELAudioReadPlayed(&a, 800, back.data()), 800u);
  EXPECT_EQ(std::memcmp(back.data(), block.data(), 800), 0);

  // Silence when no data is given; the ring wraps.
  ASSERT_EQ(ZELAudioWrite(&a, 1200, nullptr), 1);
  ASSERT_EQ(ZELAudioWrite(&a, 800, block.data()), 1);
  // 1600 + 1200 + 800 = 3600, which wraps to 400. The 2000 bytes fit in the 2400 that were free,
  // so nothing unplayed is overwritten.
  EXPECT_EQ(a.writeOffset, 400u);
  EXPECT_EQ(audio.Bytes(1600, 1200), std::vector<BYTE>(1200, 0));
  const std::vector<BYTE> wrapped = audio.Bytes(2800, 800);
  EXPECT_EQ(std::memcmp(wrapped.data(), block.data(), 800), 0);

  // Played past the end of the ring: the cursor difference is taken around it.
  clock.AdvanceMilliseconds(150);
  ASSERT_EQ(ZELAudioUpdatePlayPositions(&a), 1);
  EXPECT_EQ(a.playCursor, 0u);
  // The cursor went from 800 to 0, so 0 - 800 + 3200 = 2400. playPosition adds this to its earlier
  // 800 and does not wrap with the ring.
  EXPECT_EQ(a.played, 2400u);
  EXPECT_EQ(a.playPosition, 3200u);
}

TEST(AudioRing, LostBufferIsRestoredOnceAndTheWriterKeepsItsPace) {
  FileDevice device(Ramp(100));
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  Audio audio;
  audio.OpenPlayback();
  ZELAUDIO& a = audio.a;
  ASSERT_EQ(ZELAudioPlayFrom(&a, 0, TRUE), 1);
  // Taking the endpoint away makes the buffer unusable, so the writes that follow cannot copy
  // their data.
  ZelccAudioSetEndpointPresent(eRender, 0, FALSE);
  clock.AdvanceMilliseconds(10);
  const std::vector<INT16> block(160, 1234);
  ASSERT_EQ(ZELAudioWrite(&a, 320, block.data()), 1);
  EXPECT_EQ(a.writeOffset, 320u);  // moved on although nothing was copied
  // The lower-level write does report the failure that ZELAudioWrite hides from its caller.
  EXPECT_EQ(ZELAudioBufferWrite(a.playbackBuffer, 0, 320, block.data()), 0);
  ZelccAudioSetEndpointPresent(eRender, 0, TRUE);
  // No explicit restore comes first: the write itself brings the buffer back once the endpoint is
  // present.
  ASSERT_EQ(ZELAudioBufferWrite(a.playbackBuffer, 320, 320, block.data()), 1);
  const std::vector<BYTE> written = audio.Bytes(320, 320);
  EXPECT_EQ(std::memcmp(written.data(), block.data(), 320), 0);
}

TEST(AudioRing, CaptureReadsWhatTheReadCursorPassed) {
  const Wav input = Ramp(4000);
  FileDevice device(input);
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  Audio audio;
  audio.OpenCapture();
  ZELAUDIO& a = audio.a;
  ASSERT_EQ(a.captureBuffer->Start(DSCBSTART_LOOPING), DS_OK);
  ASSERT_EQ(ZELAudioUpdateCapturePositions(&a), 1);
  // The 0xEE fill shows that a refused read leaves the caller's buffer untouched.
  std::vector<BYTE> block(320, 0xEE);
  EXPECT_EQ(ZELAudioReadCapture(&a, 320, block.data()), 0);  // read cursor on the read offset
  EXPECT_EQ(block[0], 0xEE);

  clock.AdvanceMilliseconds(20);
  ASSERT_EQ(ZELAudioUpdateCapturePositions(&a), 1);
  // 20 ms make 320 bytes between the read offset and the read cursor.
  EXPECT_EQ(a.available, 320u);
  EXPECT_EQ(a.captured, 320u);
  EXPECT_EQ(a.pending, 160u);
  ASSERT_EQ(ZELAudioReadCapture(&a, 320, block.data()), 1);
  EXPECT_EQ(std::memcmp(block.data(), input.samples.data(), 320), 0);
  EXPECT_EQ(a.readOffset, 320u);

  clock.AdvanceMilliseconds(200);  // a whole ring later: the difference wraps
  ASSERT_EQ(ZELAudioUpdateCapturePositions(&a), 1);
  // 200 ms are exactly 3200 bytes, so the cursor is back at 320 and a full turn looks like no
  // movement. Updates must come more often than once a ring for the counts to hold.
  EXPECT_EQ(a.readCursor, 320u);
  EXPECT_EQ(a.available, 0u);
  EXPECT_EQ(a.captured, 0u);
}

}  // namespace
