// DirectSound buffers on the file device with a manual clock: what the play cursor passes comes
// out in OUT.wav, the capture cursor takes IN.wav, and the device property set lists the devices.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/coreaudio.h>
#include <platform/dsound.h>
#include <platform/manualclock.h>

#include <vector>

#include "platform/audio_file_device.h"

namespace {

using wavtest::FileDevice;
using wavtest::ReadWav;
using wavtest::Wav;

// At 16 bytes a millisecond every cursor value below can be worked out by hand: 100 ms is 1600
// bytes or 800 samples.
constexpr DWORD kRate = 8000;
constexpr DWORD kBytesPerSecond = kRate * 2;  // mono 16-bit

WAVEFORMATEX Mono16() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = kRate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = kBytesPerSecond;
  return f;
}

// Neighbouring samples differ by 7 and no value repeats in the lengths used here, so a copy
// shifted by even one sample fails the comparison. The cast keeps the low 16 bits: from sample
// 7539 on the ramp passes 32767 and goes on from the negative end.
Wav Ramp(size_t samples) {
  Wav w{kRate, 1, {}};
  for (size_t i = 0; i < samples; ++i) w.samples.push_back(static_cast<int16_t>(i * 7 - 20000));
  return w;
}

// Owns the device object and one buffer. A constructor can't use ASSERT, which returns from the
// function, so a failure leaves buffer null and each test checks it before going on.
struct Playback {
  IDirectSound* ds = nullptr;
  IDirectSoundBuffer* buffer = nullptr;
  explicit Playback(DWORD bytes, DWORD flags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME) {
    EXPECT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
    if (!ds) return;
    EXPECT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    WAVEFORMATEX f = Mono16();
    DSBUFFERDESC d{sizeof d, flags, bytes, 0, &f, {}};
    EXPECT_EQ(ds->CreateSoundBuffer(&d, &buffer, nullptr), DS_OK);
  }
  // The buffer goes before the object that created it; either may be null after a failed
  // constructor.
  ~Playback() {
    if (buffer) buffer->Release();
    if (ds) ds->Release();
  }
  // Locks the buffer from offset 0 over its full length, so the first region covers it and the
  // second has nothing to take. The samples must fill the buffer exactly, such as 4000 samples for
  // 8000 bytes. A failed ASSERT leaves only this helper, not the test that called it.
  void Fill(const std::vector<int16_t>& samples) {
    void *a1, *a2;
    DWORD b1, b2;
    ASSERT_EQ(buffer->Lock(0, 0, &a1, &b1, &a2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
    ASSERT_EQ(b1, samples.size() * 2);
    std::memcpy(a1, samples.data(), b1);
    ASSERT_EQ(buffer->Unlock(a1, b1, a2, b2), DS_OK);
  }
  // Byte offsets into the buffer, play cursor first and write cursor second.
  std::pair<DWORD, DWORD> Cursors() {
    DWORD play = 0, write = 0;
    EXPECT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    return {play, write};
  }
};

// The tests call this while the buffer and the device still exist, so OUT.wav must be readable
// after Stop, without waiting for their teardown.
std::vector<int16_t> Out(const FileDevice& device) {
  Wav w;
  EXPECT_TRUE(ReadWav(device.out, &w));
  return w.samples;
}

// The order of the locals matters here and below: they are destroyed in reverse, so the buffer is
// released while the manual clock is still in use, and the clock outlives the scope that installed
// it.
TEST(DirectSound, LoopingBufferPlaysWhatItsCursorPassesIntoTheDevice) {
  FileDevice device(Ramp(100));
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  Playback p(8000);  // 0.5 s
  ASSERT_TRUE(p.buffer);
  const std::vector<int16_t> data = Ramp(4000).samples;
  p.Fill(data);
  EXPECT_EQ(p.Cursors(), std::make_pair(0u, 0u));  // stopped: both at the start

  ASSERT_EQ(p.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  clock.AdvanceMilliseconds(100);
  EXPECT_EQ(p.Cursors(), std::make_pair(1600u, 1760u));  // the write cursor leads by 10 ms
  // 600 ms in all is 9600 bytes, and 9600 - 8000 = 1600.
  clock.AdvanceMilliseconds(500);                        // past the end: the cursor wraps
  EXPECT_EQ(p.Cursors().first, 1600u);
  DWORD status = 0;
  ASSERT_EQ(p.buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  ASSERT_EQ(p.buffer->Stop(), DS_OK);
  clock.AdvanceMilliseconds(300);  // stopped: no time counts
  // The 10 ms lead of the write cursor exists only while the buffer plays.
  EXPECT_EQ(p.Cursors(), std::make_pair(1600u, 1600u));

  // 0.6 s of time came out: the whole buffer, then its first 0.1 s again.
  const std::vector<int16_t> out = Out(device);
  // 600 ms at 8 samples a millisecond; the 300 ms after Stop must add nothing to the file.
  ASSERT_EQ(out.size(), 4800u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 800, out.begin() + 4000));
}

TEST(DirectSound, BufferPlayedOnceStopsAtItsEndAndVolumeScalesOrMutesIt) {
  FileDevice device(Ramp(100));
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  Playback p(1600);  // 0.1 s
  ASSERT_TRUE(p.buffer);
  p.Fill(std::vector<int16_t>(800, 10000));
  // Byte 800 is sample 400, which leaves 400 samples or 50 ms to play.
  ASSERT_EQ(p.buffer->SetCurrentPosition(800), DS_OK);
  // Volume is given in hundredths of a decibel.
  ASSERT_EQ(p.buffer->SetVolume(-600), DS_OK);  // -6 dB
  ASSERT_EQ(p.buffer->Play(0, 0, 0), DS_OK);
  clock.AdvanceMilliseconds(30);
  // 800 + 30 x 16 = 1280.
  EXPECT_EQ(p.Cursors().first, 1280u);
  clock.AdvanceMilliseconds(100);  // the data ends 20 ms later
  DWORD status = 1;
  ASSERT_EQ(p.buffer->GetStatus(&status), DS_OK);
  // Status began as 1, so 0 shows that the call wrote it and that the buffer stopped by itself,
  // without a call to Stop.
  EXPECT_EQ(status, 0u);
  // After its end a buffer played once goes back to the start.
  EXPECT_EQ(p.Cursors(), std::make_pair(0u, 0u));

  // Muted with -10000: the time passes in silence.
  ASSERT_EQ(p.buffer->SetVolume(DSBVOLUME_MIN), DS_OK);
  LONG volume = 0;
  ASSERT_EQ(p.buffer->GetVolume(&volume), DS_OK);
  EXPECT_EQ(volume, DSBVOLUME_MIN);
  ASSERT_EQ(p.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  clock.AdvanceMilliseconds(20);
  ASSERT_EQ(p.buffer->Stop(), DS_OK);

  const std::vector<int16_t> out = Out(device);
  // 400 samples up to the buffer's end, then 160 for the 20 ms of muted looping. The 80 ms between
  // the end of the data and the next Play leave no samples.
  ASSERT_EQ(out.size(), 400u + 160u);
  // The exact product is about 5011.87, so the expected value is cut off, not rounded.
  for (size_t i = 0; i < 400; ++i) ASSERT_EQ(out[i], 5011) << i;  // 10000 x 10^(-6/20)
  for (size_t i = 400; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;

  // Without DSBCAPS_CTRLVOLUME at creation the volume can't be set later.
  Playback fixed(1600, DSBCAPS_GETCURRENTPOSITION2);
  ASSERT_TRUE(fixed.buffer);
  EXPECT_EQ(fixed.buffer->SetVolume(-100), DSERR_CONTROLUNAVAIL);
}

TEST(DirectSound, CaptureCursorsTakeTheInputFile) {
  const Wav input = Ramp(8000);
  FileDevice device(input);
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  IDirectSoundCapture* capture = nullptr;
  ASSERT_EQ(DirectSoundCaptureCreate(nullptr, &capture, nullptr), DS_OK);
  WAVEFORMATEX f = Mono16();
  DSCBUFFERDESC d{sizeof d, DSCBCAPS_WAVEMAPPED, 4000, 0, &f, 0, nullptr};
  IDirectSoundCaptureBuffer* buffer = nullptr;
  // 4000 bytes hold 250 ms, so the 300 ms recorded below go once past the end.
  ASSERT_EQ(capture->CreateCaptureBuffer(&d, &buffer, nullptr), DS_OK);
  ASSERT_EQ(buffer->Start(DSCBSTART_LOOPING), DS_OK);
  clock.AdvanceMilliseconds(100);
  DWORD cap = 0, read = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&cap, &read), DS_OK);
  // Data is ready up to the read cursor, while the capture cursor runs 10 ms or 160 bytes ahead of
  // it.
  EXPECT_EQ(read, 1600u);
  EXPECT_EQ(cap, 1760u);
  clock.AdvanceMilliseconds(100);  // 3200 bytes: wraps past 4000 on the next 100 ms
  clock.AdvanceMilliseconds(100);
  ASSERT_EQ(buffer->GetCurrentPosition(&cap, &read), DS_OK);
  // 4800 - 4000 = 800.
  EXPECT_EQ(read, 800u);
  // Two regions across the wrap: input samples 1600 .. 2399 (bytes 3200 .. 4799 of the input).
  void *a1, *a2;
  DWORD b1, b2;
  // 3200 + 1600 = 4800 passes the end at 4000, so the lock splits into 800 bytes at the end and
  // 800 at the start. Both lie behind the read cursor and hold finished data.
  ASSERT_EQ(buffer->Lock(3200, 1600, &a1, &b1, &a2, &b2, 0), DS_OK);
  ASSERT_EQ(b1, 800u);
  ASSERT_EQ(b2, 800u);
  EXPECT_EQ(std::memcmp(a1, &input.samples[1600], 800), 0);
  // The second region starts at input byte 4000, which is sample 2000.
  EXPECT_EQ(std::memcmp(a2, &input.samples[2000], 800), 0);
  ASSERT_EQ(buffer->Unlock(a1, b1, a2, b2), DS_OK);
  ASSERT_EQ(buffer->Stop(), DS_OK);
  DWORD status = 1;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  buffer->Release();
  capture->Release();
}

TEST(DirectSound, BufferOfAVanishedDeviceIsLostUntilRestored) {
  FileDevice device(Ramp(100));
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  Playback p(1600);
  ASSERT_TRUE(p.buffer);
  ASSERT_EQ(p.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Takes the render endpoint away while the buffer is looping.
  ZelccAudioSetEndpointPresent(eRender, 0, FALSE);
  clock.AdvanceMilliseconds(10);
  void *a1, *a2;
  DWORD b1, b2, status = 0;
  EXPECT_EQ(p.buffer->Lock(0, 160, &a1, &b1, &a2, &b2, 0), DSERR_BUFFERLOST);
  ASSERT_EQ(p.buffer->GetStatus(&status), DS_OK);
  // The comparison is exact: the playing and looping bits must be gone too.
  EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_BUFFERLOST));
  EXPECT_EQ(p.buffer->Play(0, 0, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(p.buffer->Restore(), DSERR_BUFFERLOST);  // the device is still gone
  ZelccAudioSetEndpointPresent(eRender, 0, TRUE);
  // The device's return is followed by Restore before the buffer is locked and played again.
  ASSERT_EQ(p.buffer->Restore(), DS_OK);
  ASSERT_EQ(p.buffer->Lock(0, 160, &a1, &b1, &a2, &b2, 0), DS_OK);
  EXPECT_EQ(p.buffer->Unlock(a1, b1, a2, b2), DS_OK);
  EXPECT_EQ(p.buffer->Play(0, 0, 0), DS_OK);
}

// Copies one description, text included, so the list stays usable after the callback has returned.
struct Listed {
  DIRECTSOUNDDEVICE_DATAFLOW flow;
  GUID id;
  ULONG wave;
  std::u16string name;
};

// The context is the second field of the request, here the vector to fill. TRUE asks for the next
// device; FALSE would end the listing early.
BOOL Collect(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA d, LPVOID context) {
  static_cast<std::vector<Listed>*>(context)->push_back({d->DataFlow, d->DeviceId, d->WaveDeviceId, d->Description});
  return TRUE;
}

TEST(DirectSound, PrivatePropertySetListsOneGuidPerWaveDevice) {
  FileDevice device(Ramp(100));
  IClassFactory* factory = nullptr;
  // Takes the class factory straight from the module's entry point, so no COM registration is
  // needed.
  ASSERT_EQ(dsound::DllGetClassObject(CLSID_DirectSoundPrivate, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  IKsPropertySet* set = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKsPropertySet, reinterpret_cast<void**>(&set)), S_OK);
  // The property set is used after its factory has been released.
  factory->Release();
  std::vector<Listed> devices;
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA request{Collect, &devices};
  ASSERT_EQ(set->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W, nullptr, 0, &request,
                     sizeof request, nullptr),
            S_OK);
  EXPECT_EQ(set->Get(DSPROPSETID_DirectSoundDevice, 1, nullptr, 0, &request, sizeof request, nullptr), E_NOTIMPL);
  set->Release();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].flow, DIRECTSOUNDDEVICE_DATAFLOW_RENDER);
  EXPECT_EQ(devices[1].flow, DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE);
  EXPECT_EQ(devices[0].wave, 0u);
  EXPECT_NE(devices[0].id, devices[1].id);
  // A search backwards from position 0 can match only there, so this tests the start of the name.
  EXPECT_EQ(devices[0].name.rfind(u"Speakers (", 0), 0u);

  // The listed GUIDs open their device; another GUID, or one of the other direction, does not.
  IDirectSound* ds = nullptr;
  EXPECT_EQ(DirectSoundCreate(&devices[0].id, &ds, nullptr), DS_OK);
  if (ds) ds->Release();
  EXPECT_EQ(DirectSoundCreate(&devices[1].id, &ds, nullptr), DSERR_NODRIVER);
  IDirectSoundCapture* capture = nullptr;
  EXPECT_EQ(DirectSoundCaptureCreate(&devices[1].id, &capture, nullptr), DS_OK);
  if (capture) capture->Release();

  // Flags the system never uses are refused, not pretended.
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  WAVEFORMATEX f = Mono16();
  // Only the flags change between the two refused requests, and buffer must still be null after
  // both.
  DSBUFFERDESC d{sizeof d, DSBCAPS_CTRL3D, 1600, 0, &f, {}};
  IDirectSoundBuffer* buffer = nullptr;
  EXPECT_EQ(ds->CreateSoundBuffer(&d, &buffer, nullptr), DSERR_UNSUPPORTED);
  d.dwFlags = DSBCAPS_PRIMARYBUFFER;
  EXPECT_EQ(ds->CreateSoundBuffer(&d, &buffer, nullptr), DSERR_UNSUPPORTED);
  EXPECT_EQ(buffer, nullptr);
  ds->Release();
}

}  // namespace
