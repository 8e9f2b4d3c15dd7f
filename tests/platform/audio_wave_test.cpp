// The wave and mixer functions over the file device: header queues, positions, the files written
// and read, and controls that really scale the samples.
#include <gtest/gtest.h>
#include <platform/audio.h>
#include <platform/threads.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/audio_file_device.h"

namespace {

using wavtest::FileDevice;

// Builds a 16-bit PCM format whose derived fields agree: a frame is channels * 2 bytes and a
// second is rate frames, so Pcm(48000, 2) has 4-byte frames and 192000 bytes per second.
WAVEFORMATEX Pcm(DWORD rate, WORD channels) {
  return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * channels * 2u, static_cast<WORD>(channels * 2), 16, 0};
}

// Polls `done` on the calling thread about once a millisecond, then once more at the end. Sleeps
// can overrun, so `ms` is the least time before it gives up and returns false.
bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
  for (int i = 0; i < ms; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// The product is taken as an int and cut to 16 bits, so long ramps wrap: with step 7, sample 4681
// is 32767 and sample 4682 is -32762. An odd step repeats no value within 65536 samples, so
// swapped or lost blocks show up in a comparison.
std::vector<int16_t> Ramp(size_t n, int16_t step) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(static_cast<int>(i) * step);
  return v;
}

TEST(AudioWaveTest, OutputPlaysHeadersInOrderAndCompletesTheFile) {
  FileDevice device({48000, 1, {}});
  ASSERT_EQ(waveOutGetNumDevs(), 1u);
  WAVEFORMATEX fmt = Pcm(48000, 2);
  HWAVEOUT out = nullptr;
  // A format query opens nothing, which is why it can do without a handle to fill.
  ASSERT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &fmt, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  WAVEFORMATEX bad = fmt;
  bad.wBitsPerSample = 8;
  EXPECT_EQ(waveOutOpen(&out, 0, &bad, 0, 0, 0), static_cast<MMRESULT>(WAVERR_BADFORMAT));
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &fmt, 0, 0, WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE), MMSYSERR_NOERROR);
  // Headers of 200 ms each, so that they are still queued when looked at on a loaded machine.
  constexpr size_t kFrames = 9600;
  // Three headers of 9600 stereo frames make 57600 samples; each header covers 19200 of them, or
  // 38400 bytes.
  std::vector<int16_t> samples = Ramp(3 * kFrames * 2, 7);
  WAVEHDR headers[3] = {};
  for (int i = 0; i < 3; ++i) {
    headers[i].lpData = reinterpret_cast<LPSTR>(&samples[i * kFrames * 2]);
    headers[i].dwBufferLength = kFrames * 4;
    // The refused write must leave the header untouched, because the same header is prepared and
    // queued next.
    EXPECT_EQ(waveOutWrite(out, &headers[i], sizeof(WAVEHDR)), static_cast<MMRESULT>(WAVERR_UNPREPARED));
    ASSERT_EQ(waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_TRUE(headers[i].dwFlags & WHDR_INQUEUE);
  }
  // Closing with headers queued is refused and the handle stays open; the rest of the test goes on
  // using it.
  EXPECT_EQ(waveOutClose(out), static_cast<MMRESULT>(WAVERR_STILLPLAYING));
  // The back end writes the flags on its own thread.
  ASSERT_TRUE(WaitFor([&] { return (std::atomic_ref<DWORD>(headers[2].dwFlags).load() & WHDR_DONE) != 0; }));
  // Headers complete in the order written, so once the last is done the earlier two are as well.
  // Completion clears WHDR_INQUEUE but keeps WHDR_PREPARED until the header is unprepared.
  for (const WAVEHDR& h : headers) EXPECT_EQ(h.dwFlags, static_cast<DWORD>(WHDR_DONE | WHDR_PREPARED));
  // Still open, OUT.wav's header already covers what was written: a program that ends without
  // closing the device leaves a whole file.
  EXPECT_TRUE(WaitFor([&] {
    FILE* f = std::fopen(device.out.c_str(), "rb");
    if (!f) return false;
    unsigned char h[44] = {};
    const size_t got = std::fread(h, 1, sizeof h, f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    // The top byte is widened to unsigned before the shift, so a set high bit does not land in the
    // sign of an int.
    auto le32 = [&](int at) { return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | static_cast<uint32_t>(h[at + 3]) << 24; };
    // The file must hold at least the 44-byte header and 115200 data bytes. Its two length fields
    // must match the size at that moment: data length at offset 40, RIFF length at offset 4. A
    // mismatch just means another poll.
    return got == sizeof h && size >= 44 + static_cast<long>(3 * kFrames * 4) && le32(40) == size - 44 &&
           le32(4) == size - 8;
  }));
  // wType selects the unit of the answer. A sample here is a whole stereo frame, so the position
  // is 28800 samples or 115200 bytes.
  MMTIME t{TIME_SAMPLES, {}};
  ASSERT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.sample, 3 * kFrames);
  t.wType = TIME_BYTES;
  ASSERT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.cb, 3 * kFrames * 4);
  for (WAVEHDR& h : headers) ASSERT_EQ(waveOutUnprepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  // Read only after the close. The vector comparison covers length as well as values, so a gap or
  // a repeated block fails it.
  wavtest::Wav written;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &written));
  EXPECT_EQ(written.rate, 48000u);
  EXPECT_EQ(written.channels, 2);
  EXPECT_EQ(written.samples, samples);
}

TEST(AudioWaveTest, InputFillsHeadersProgressivelyAndStopReturnsThePartOne) {
  wavtest::Wav input{16000, 1, Ramp(16000, 3)};
  // The capture stops after 90 ms, 15 ms into the fourth header, so that header stays part
  // filled however late this thread looks at it.
  FileDevice device(input, ";stallin=90");
  WAVEFORMATEX fmt = Pcm(16000, 1);
  // An auto-reset event: each successful wait uses up the signal, so the later wait for data
  // cannot be satisfied by the one from opening.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HWAVEIN in = nullptr;
  ASSERT_EQ(waveInOpen(&in, 0, &fmt, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // WIM_OPEN
  // Headers of 25 ms fill across 10 ms periods.
  std::vector<int16_t> buffer(4 * 400);
  WAVEHDR headers[4] = {};
  for (int i = 0; i < 4; ++i) {
    headers[i].lpData = reinterpret_cast<LPSTR>(&buffer[i * 400]);
    headers[i].dwBufferLength = 800;
    ASSERT_EQ(waveInPrepareHeader(in, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  // 90 ms at 16000 Hz is 1440 samples. Three headers take 400 each, leaving 240 samples, or 480
  // bytes, in the fourth.
  ASSERT_TRUE(WaitFor([&] { return std::atomic_ref<DWORD>(headers[3].dwBytesRecorded).load() == 480; }));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::atomic_ref<DWORD>(headers[i].dwFlags).load() & WHDR_DONE) << i;
  EXPECT_FALSE(std::atomic_ref<DWORD>(headers[3].dwFlags).load() & WHDR_DONE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // WIM_DATA
  // Stopping hands back the part-filled header as done, with its byte count unchanged.
  ASSERT_EQ(waveInStop(in), MMSYSERR_NOERROR);
  EXPECT_TRUE(headers[3].dwFlags & WHDR_DONE);
  EXPECT_EQ(headers[3].dwBytesRecorded, 480u);
  // The header borders at samples 400 and 800 fall inside 160-sample periods, so this also checks
  // that a period split over two headers loses nothing.
  EXPECT_EQ(std::vector<int16_t>(buffer.begin(), buffer.begin() + 1200),
            std::vector<int16_t>(input.samples.begin(), input.samples.begin() + 1200));
  MMTIME t{TIME_SAMPLES, {}};
  ASSERT_EQ(waveInGetPosition(in, &t, sizeof t), MMSYSERR_NOERROR);
  // Only a lower bound, since the part-filled header may count too; the reset below takes the
  // position back to exactly 0.
  EXPECT_GE(t.u.sample, 1200u);
  ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInGetPosition(in, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.sample, 0u);
  for (WAVEHDR& h : headers) ASSERT_EQ(waveInUnprepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
  CloseHandle(event);
}

TEST(AudioWaveTest, DeviceIdsNamesAndFunctionInstanceIds) {
  FileDevice device({48000, 1, {}});
  WAVEOUTCAPSW caps{};
  ASSERT_EQ(waveOutGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(caps.szPname), u"Speakers (out.wav)");
  EXPECT_TRUE(caps.dwFormats & WAVE_FORMAT_48S16);
  EXPECT_EQ(caps.dwSupport & WAVECAPS_VOLUME, static_cast<DWORD>(WAVECAPS_VOLUME));
  EXPECT_EQ(waveOutGetDevCapsW(1, &caps, sizeof caps), static_cast<MMRESULT>(MMSYSERR_BADDEVICEID));
  DWORD size = 0;
  // The handle argument carries device id 0 here, not an open device. The size comes back in
  // bytes, hence the division by 2 for the WCHAR count, and must include the terminator because
  // the id is read as a C string.
  ASSERT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(0), DRV_QUERYFUNCTIONINSTANCEIDSIZE,
                          reinterpret_cast<DWORD_PTR>(&size), 0),
            MMSYSERR_NOERROR);
  std::vector<WCHAR> id(size / 2);
  ASSERT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(0), DRV_QUERYFUNCTIONINSTANCEID,
                          reinterpret_cast<DWORD_PTR>(id.data()), size),
            MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(id.data()), u"{0.0.1.00000000}.{zelcc-file-capture}");
  WAVEFORMATEX fmt = Pcm(48000, 1);
  HWAVEOUT out = nullptr;
  EXPECT_EQ(waveOutOpen(&out, 0, &fmt, 1, 0, CALLBACK_WINDOW), static_cast<MMRESULT>(MMSYSERR_NOTSUPPORTED));
}

TEST(AudioWaveTest, MixerControlsScaleMuteAndBoostTheCapturedSamples) {
  // Every input sample is 1000, so a single captured sample shows the gain whatever its position.
  wavtest::Wav input{8000, 1, std::vector<int16_t>(8000, 1000)};
  FileDevice device(input);
  ASSERT_EQ(mixerGetNumDevs(), 1u);
  HMIXER mixer = nullptr;
  ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
  MIXERLINEW line{};
  line.cbStruct = sizeof line;
  line.dwDestination = 1;
  ASSERT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(mixer), &line,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION),
            MMSYSERR_NOERROR);
  EXPECT_EQ(line.dwComponentType, static_cast<DWORD>(MIXERLINE_COMPONENTTYPE_DST_WAVEIN));
  ASSERT_EQ(line.cControls, 3u);
  MIXERCONTROLW controls[3];
  MIXERLINECONTROLSW query{sizeof query, line.dwLineID, {0}, 3, sizeof(MIXERCONTROLW), controls};
  ASSERT_EQ(mixerGetLineControlsW(reinterpret_cast<HMIXEROBJ>(mixer), &query, MIXER_OBJECTF_HMIXER),
            MMSYSERR_NOERROR);
  // Sets the first control of the given type on the capture line, with one value for the whole
  // line. A type the line lacks gives MIXERR_INVALCONTROL.
  auto set = [&](DWORD type, DWORD value) {
    for (const MIXERCONTROLW& c : controls) {
      if (c.dwControlType != type) continue;
      MIXERCONTROLDETAILS d{sizeof d, c.dwControlID, 1, {nullptr}, sizeof(DWORD), &value};
      return mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(mixer), &d, MIXER_OBJECTF_HMIXER);
    }
    return static_cast<MMRESULT>(MIXERR_INVALCONTROL);
  };
  // Records one 10 ms header through a newly opened input and returns a sample from its middle.
  // `data` is on the stack, so the reset and unprepare must come before the return, even when the
  // wait timed out.
  auto capture = [&] {
    WAVEFORMATEX fmt = Pcm(8000, 1);
    HWAVEIN in = nullptr;
    EXPECT_EQ(waveInOpen(&in, 0, &fmt, 0, 0, 0), MMSYSERR_NOERROR);
    int16_t data[80];
    WAVEHDR h{reinterpret_cast<LPSTR>(data), sizeof data, 0, 0, 0, 0, nullptr, 0};
    waveInPrepareHeader(in, &h, sizeof h);
    waveInAddBuffer(in, &h, sizeof h);
    waveInStart(in);
    EXPECT_TRUE(WaitFor([&] { return (std::atomic_ref<DWORD>(h.dwFlags).load() & WHDR_DONE) != 0; }));
    waveInReset(in);
    waveInUnprepareHeader(in, &h, sizeof h);
    waveInClose(in);
    return data[40];
  };
  EXPECT_EQ(capture(), 1000);
  // The settings outlast each capture and add up: 32768 halves 1000 to 500, the on/off boost then
  // multiplies that by ten to 5000, and mute overrides both.
  ASSERT_EQ(set(MIXERCONTROL_CONTROLTYPE_VOLUME, 32768), MMSYSERR_NOERROR);
  EXPECT_EQ(capture(), 500);
  ASSERT_EQ(set(MIXERCONTROL_CONTROLTYPE_ONOFF, 1), MMSYSERR_NOERROR);
  EXPECT_EQ(capture(), 5000);
  ASSERT_EQ(set(MIXERCONTROL_CONTROLTYPE_MUTE, 1), MMSYSERR_NOERROR);
  EXPECT_EQ(capture(), 0);
  // Starts at 99 so that the 0 below proves the call wrote it.
  UINT id = 99;
  EXPECT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(0), &id, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
  EXPECT_EQ(mixerClose(mixer), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
}

}  // namespace
