// The audio object: construction, opening on the file device, stopping, muting, moving and waiting.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>

#include <cmath>

#include "call/sound/audio.h"
#include "platform/audio_file_device.h"

namespace {

using wavtest::FileDevice;
using wavtest::Wav;

TEST(AudioObject, ConstructionSizesTheBufferMeterAndScopeRing) {
  ZELAUDIO a(1, 8000, 16, -1, 0.5);
  EXPECT_EQ(a.bufferBytes, 32000u);
  EXPECT_DOUBLE_EQ(a.bufferSeconds, 2.0);
  EXPECT_EQ(a.scopeRing->capacity, 160u);
  EXPECT_EQ(a.format->nBlockAlign, 2);
  EXPECT_EQ(a.format->nAvgBytesPerSec, 16000u);
  EXPECT_EQ(a.deviceIndex, -1);
  EXPECT_EQ(a.bytesPerSample, 2u);
  EXPECT_EQ(a.meter->activityThreshold, 32);
  EXPECT_EQ(a.meter->hangLength, 2000);
  EXPECT_DOUBLE_EQ(a.meter->floor, -90.0);
  ZELAUDIO stereo(2, 44100, 16, 17640, 1.0);
  EXPECT_EQ(stereo.bufferBytes, 17640u);
  EXPECT_DOUBLE_EQ(stereo.bufferSeconds, 0.1);
  EXPECT_EQ(stereo.scopeRing->capacity, 1764u);
  // Nothing plays or captures: stopping changes nothing, muting makes no DirectSound call.
  EXPECT_EQ(ZELAudioStop(&a), 0);
  EXPECT_EQ(ZELAudioMute(&a, 0), 0);
}

TEST(AudioObject, PlaysStopsMutesMovesAndWaits) {
  FileDevice device(Wav{8000, 1, {0}});
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  LockedPtr<ZELAUDIO> audio;
  ZELAUDIO* a = audio.InitNew(static_cast<WORD>(1), static_cast<DWORD>(8000), static_cast<WORD>(16), 16000, 1.0);
  ASSERT_EQ(ZELAudioOpenPlayback(a, nullptr, -1), 1);
  std::vector<INT16> tone(8000, 1000);
  ASSERT_EQ(ZELAudioWrite(a, 16000, tone.data()), 1);
  a->isPlaying = ZELAudioPlayFrom(a, 0, FALSE);
  ASSERT_EQ(a->isPlaying, 1);
  EXPECT_EQ(ZELAudioSleep(200, audio), 1);
  EXPECT_EQ(ZELAudioMute(a, 1), 1);
  EXPECT_EQ(ZELAudioSleep(100, audio), 1);
  EXPECT_EQ(ZELAudioMute(a, 0), 0);
  EXPECT_EQ(ZELAudioSetPosition(12000, a), 1);
  EXPECT_EQ(a->playPosition, 12000u);
  EXPECT_EQ(ZELAudioSleep(100, audio), 1);
  EXPECT_EQ(ZELAudioStop(a), 0);
  EXPECT_EQ(a->isPlaying, 0);
  EXPECT_EQ(ZELAudioSleep(100, audio), 0);  // a stopped object ends the wait at once
  audio.Release();
  wavtest::Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  ASSERT_EQ(out.samples.size(), 3200u);  // 200 ms, 100 ms muted, 100 ms after the move
  EXPECT_EQ(out.samples[1599], 1000);
  EXPECT_EQ(out.samples[1600], 0);
  EXPECT_EQ(out.samples[2399], 0);
  EXPECT_EQ(out.samples[2400], 1000);

  // Capture opens on the file device's microphone.
  ZELAUDIO capture(1, 8000, 16, -1, 1.0);
  EXPECT_EQ(ZELAudioOpenCapture(&capture, 0), 1);
  ZELAUDIO fallback(1, 8000, 16, -1, 1.0);
  EXPECT_EQ(ZELAudioOpenCapture(&fallback, 5), 1);  // a device without a DirectSound device takes the default
}

}  // namespace
