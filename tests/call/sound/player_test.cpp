// The sound player and the wave recorder on the file device.
#include "call/sound/player.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>

#include <chrono>
#include <mutex>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "call/sound/recorder.h"
#include "call/sound/sound_files.h"
#include "platform/audio_file_device.h"

namespace {

using namespace soundtest;
using wavtest::FileDevice;
using wavtest::Wav;

// Plays and records sounds through FileDevice, which feeds the recorder from given samples and
// keeps what was played in a WAV file that the tests read back and compare sample for sample.
// Tests that measure time put a ManualClock under GetTickCount; the asynchronous one runs in real
// time, and the one for a call pulls its blocks itself. Events must be alive before a player
// starts, because its constructor installs the hook that collects the end events and its
// destructor removes it. The hook runs on other threads, so the lists are filled under the lock.
// PcmRamp supplies audio in which a lost, repeated or shifted sample shows.
struct Events {
  std::mutex lock;
  std::vector<std::string> names;
  std::vector<const SoundPlayer*> players;
  // The hook is a plain function without a context argument, so it finds its lists through this
  // pointer. One Events may live at a time; a second would take over the first one's events.
  static Events* current;
  static void Hook(HWND, const char* event, DWORD kind, const void* object) {
    std::lock_guard<std::mutex> hold(current->lock);
    current->names.push_back(std::string(event) + ":" + std::to_string(kind));
    // The object is a LockedPtr<SoundPlayer> for this kind alone, so the cast depends on the test.
    // The stored raw pointer takes no share and serves just to compare identities.
    if (kind == kSoundHandlePlayer)
      current->players.push_back(static_cast<const LockedPtr<SoundPlayer>*>(object)->get());
  }
  Events() {
    // Set before the hook is installed, so that an event arriving at once finds its lists.
    current = this;
    SoundSetEventHook(Hook);
  }
  ~Events() { SoundSetEventHook(nullptr); }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return names.size();
  }
};
Events* Events::current = nullptr;

// A ramp that never repeats within the sound, so every sample tells its place.
std::vector<uint8_t> PcmRamp(size_t samples, int channels = 1) {
  std::vector<uint8_t> audio(samples * channels * 2);
  for (size_t i = 0; i < samples; ++i) {
    for (int c = 0; c < channels; ++c) {
      // The first channel runs from 1 to 30000 and so never looks like silence; each further
      // channel lies 100 higher. In stereo, frame 0 is 1 and 101, which tells the channels apart,
      // and the largest value, 30100, still fits 16 bits.
      const int16_t v = static_cast<int16_t>(static_cast<int>(i % 30000) + 1 + c * 100);
      std::memcpy(&audio[(i * channels + c) * 2], &v, 2);
    }
  }
  return audio;
}

std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

SoundPlayRequest Request(const std::string& path, DWORD flags = 0) {
  SoundPlayRequest r;
  r.path = path;
  r.flags = flags;
  return r;
}

TEST(SoundPlayer, SynchronousWavPlaysToItsEndOnTheClock) {
  Folder folder;
  FileDevice device(Wav{8000, 1, {0}});
  ManualClock clock(1000000000ull);
  // Declared after the clock and so destroyed before it: the clock source is put back while the
  // clock still exists.
  ScopedClockSource use(&clock);
  const std::string path = folder / "s.WAV";      // the extension in any case
  const std::vector<uint8_t> audio = PcmRamp(4000);  // 500 ms
  ASSERT_TRUE(WriteSound(path, audio, 1, 8000, 16, "d"));
  // The count covers players outside this test too, so the checks below compare with this start
  // value instead of with zero.
  const LONG before = SoundPlayerCount();
  const DWORD start = GetTickCount();
  LockedPtr<SoundPlayer> player = SoundPlayerStart(Request(path));
  ASSERT_TRUE(player.IsSet());
  EXPECT_EQ(player->resultCode, 0);
  const DWORD took = GetTickCount() - start;
  // 4000 samples at 8000 Hz last 500 ms, and a synchronous start returns after the sound. The
  // upper limit leaves 20 ms for the waiting around it.
  EXPECT_GE(took, 500u);
  EXPECT_LE(took, 520u);
  EXPECT_EQ(SoundPlayerCount(), before + 1);
  ZELPlaySoundClose(player);
  player.Release();
  EXPECT_EQ(SoundPlayerCount(), before);
  Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  EXPECT_EQ(out.samples, AsSamples(audio));

  // Refused kinds and paths; a wrong or missing password.
  EXPECT_FALSE(SoundPlayerStart(Request(folder / "s.ogg")).IsSet());
  // The path has 1 + 300 + 4 = 305 characters. Like the unknown extension it yields an unset
  // pointer, while a bad password or a missing file yields a player with the reason in resultCode;
  // callers have to check both.
  EXPECT_FALSE(SoundPlayerStart(Request("/" + std::string(300, 'a') + ".wav")).IsSet());
  ASSERT_EQ(SoundSetPassword("pw", path.c_str(), ""), kSoundNoError);
  for (const char* password : {"", "wrong"}) {
    SoundPlayRequest r = Request(path);
    r.password = password;
    LockedPtr<SoundPlayer> refused = SoundPlayerStart(r);
    ASSERT_TRUE(refused.IsSet());
    EXPECT_EQ(refused->resultCode, kSoundNotAcceptable);
  }
  LockedPtr<SoundPlayer> missing = SoundPlayerStart(Request(folder / "missing.wav"));
  ASSERT_TRUE(missing.IsSet());
  EXPECT_EQ(missing->resultCode, kSoundGeneralFailure);
}

TEST(SoundPlayer, ProtectedSoundPlaysWithItsPassword) {
  Folder folder;
  FileDevice device(Wav{8000, 1, {0}});
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  const std::string path = folder / "p.wav";
  const std::vector<uint8_t> audio = PcmRamp(800);
  ASSERT_TRUE(WriteSound(path, audio, 1, 8000, 16, "d"));
  ASSERT_EQ(SoundSetPassword("pw", path.c_str(), ""), kSoundNoError);
  SoundPlayRequest r = Request(path);
  r.password = "pw";
  LockedPtr<SoundPlayer> player = SoundPlayerStart(r);
  ASSERT_TRUE(player.IsSet());
  EXPECT_EQ(player->resultCode, 0);
  ZELPlaySoundClose(player);
  Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  std::vector<uint8_t> padded = audio;
  // The 800 samples fill 1600 bytes, already a multiple of 8, yet the protected sound comes out
  // one 8-byte block longer: four zero samples follow the audio.
  padded.resize(1608, 0);
  EXPECT_EQ(out.samples, AsSamples(padded));
}

TEST(SoundPlayer, RepeatsWithPausesWithoutAnEndEvent) {
  Folder folder;
  FileDevice device(Wav{8000, 1, {0}});
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  Events events;
  const std::string path = folder / "r.wav";
  const std::vector<uint8_t> audio = PcmRamp(800);  // 100 ms
  ASSERT_TRUE(WriteSound(path, audio, 1, 8000, 16));
  SoundPlayRequest r = Request(path);
  // Counts all passes, not the extra ones: 3 gives the sound three times with two pauses between,
  // and the player has counted it down to 0 when the call returns.
  r.repeatCount = 3;
  r.pauseTime = 500;
  const DWORD start = GetTickCount();
  LockedPtr<SoundPlayer> player = SoundPlayerStart(r);
  ASSERT_TRUE(player.IsSet());
  // Three passes of 100 ms and two pauses of 500 ms (the clock moves for every sleeping thread).
  EXPECT_GE(GetTickCount() - start, 1300u);
  EXPECT_EQ(player->repeatCount, 0u);
  EXPECT_EQ(events.Count(), 0u);
  Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  std::vector<uint8_t> three = audio;
  three.insert(three.end(), audio.begin(), audio.end());
  three.insert(three.end(), audio.begin(), audio.end());
  EXPECT_EQ(out.samples, AsSamples(three));  // the pauses are the device's silence between them
}

TEST(SoundPlayer, AsynchronousSoundEndsWithItsEventAndPausesResumesAndMoves) {
  Folder folder;
  // No manual clock here: the sound runs in real time on the player's thread while this thread
  // pauses, resumes and moves it.
  FileDevice device(Wav{8000, 1, {0}});
  Events events;
  const std::string path = folder / "a.wav";
  const std::vector<uint8_t> audio = PcmRamp(8000);  // 1 s
  ASSERT_TRUE(WriteSound(path, audio, 1, 8000, 16));
  LockedPtr<SoundPlayer> player = SoundPlayerStart(Request(path, kSoundAsynchronous));
  ASSERT_TRUE(player.IsSet());
  EXPECT_EQ(player->resultCode, 0);
  EXPECT_EQ(player->playing, 1);
  EXPECT_EQ(SoundPlayerPause(player), 0);
  EXPECT_EQ(player->playing, 0);
  EXPECT_EQ(player->audio->isPlaying, 0);
  EXPECT_EQ(SoundPlayerResume(player), 0);
  EXPECT_EQ(player->audio->isPlaying, 1);
  // At 8000 Hz, 16-bit mono, a millisecond is 16 bytes, so 800 ms is byte 12800 of playPosition.
  // The 200 ms left are the 1600 samples compared at the end.
  EXPECT_EQ(SoundPlayerSetPosition(player, 800), 0);  // milliseconds: 200 ms are left
  {
    // The block gives the section back before the wait below, so the player's thread can go on. It
    // may have moved past the new position already, hence "at least" in the check.
    AutoCriticalSection held(ZELAudioSection(player->audio.get()));  // the player's thread moves it
    EXPECT_GE(player->audio->playPosition, 12800u);
  }
  // Waits up to 3 seconds for the end event, which comes from the player's thread; the assertion
  // after it also guards the indexing of the two lists.
  for (int i = 0; i < 300 && events.Count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(events.Count(), 1u);
  EXPECT_EQ(events.names[0], "ZELOnPlaySoundFinalize:9");
  EXPECT_EQ(events.players[0], player.get());
  ZELPlaySoundClose(player);
  EXPECT_EQ(player->alive, 0);
  player.Release();
  Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  // The end of the sound came out after the move; what played before it is some of its start.
  ASSERT_GE(out.samples.size(), 1600u);
  const std::vector<int16_t> all = AsSamples(audio);
  EXPECT_EQ(std::vector<int16_t>(out.samples.end() - 1600, out.samples.end()),
            std::vector<int16_t>(all.end() - 1600, all.end()));
  // The move skipped part of the second, so less than the whole sound may come out; equal length
  // would mean that the position had no effect.
  EXPECT_LT(out.samples.size(), all.size());
}

TEST(SoundPlayer, PlayTimeLoopsUntilStopped) {
  Folder folder;
  FileDevice device(Wav{8000, 1, {0}});
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  const std::string path = folder / "l.wav";
  ASSERT_TRUE(WriteSound(path, PcmRamp(800), 1, 8000, 16));
  SoundPlayRequest r = Request(path, kSoundPlayTime);
  r.playTime = 350;
  const DWORD start = GetTickCount();
  LockedPtr<SoundPlayer> player = SoundPlayerStart(r);
  ASSERT_TRUE(player.IsSet());
  EXPECT_GE(GetTickCount() - start, 350u);
  EXPECT_EQ(player->audio->isPlaying, 1);  // still looping after the call returned
  // Adds 100 ms to the 350 the call waited for. At 8 samples per millisecond the 450 ms make the
  // 3600 samples expected below.
  clock.AdvanceMilliseconds(100);
  ZELPlaySoundClose(player);
  EXPECT_EQ(player->audio->isPlaying, 0);
  player.Release();
  Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  EXPECT_GE(out.samples.size(), 3600u);  // 450 ms: the 100 ms sound four and a half times
  // The sound has 800 samples, so index 800 is the first sample of the second pass.
  EXPECT_EQ(out.samples[800], out.samples[0]);
}

TEST(SoundPlayer, IntoACallOnly16BitAndStereoFoldedToMono) {
  Folder folder;
  Events events;
  const std::string eight = folder / "8.wav", stereo = folder / "st.wav";
  ASSERT_TRUE(WriteSound(eight, std::vector<uint8_t>(800, 0x90), 1, 8000, 8));
  const std::vector<uint8_t> audio = PcmRamp(1600, 2);
  ASSERT_TRUE(WriteSound(stereo, audio, 2, 16000, 16));
  // With a call in the request the sound goes to this source instead of a device, which is why the
  // test sets up no FileDevice; SoundCallSourceRead takes it out block by block.
  auto call = std::make_shared<SoundCallSource>();
  SoundPlayRequest r = Request(eight);
  r.call = call;
  LockedPtr<SoundPlayer> refused = SoundPlayerStart(r);
  ASSERT_TRUE(refused.IsSet());
  EXPECT_EQ(refused->resultCode, kSoundNotSupported);

  r.path = stereo;
  // The flags are 0, yet the start returns with the sound still playing: the reads below are what
  // moves it on.
  LockedPtr<SoundPlayer> player = SoundPlayerStart(r);
  ASSERT_TRUE(player.IsSet());
  EXPECT_EQ(player->resultCode, 0);
  EXPECT_EQ(player->playing, 1);
  std::vector<int16_t> heard;
  std::vector<INT16> block(160);
  DWORD rate = 0;
  SoundPlayerPause(player);
  // A paused source gives no block, just like one that has run out. The reading loop therefore has
  // to come after the resume, or it would end at once with nothing heard.
  EXPECT_FALSE(SoundCallSourceRead(call.get(), block.data(), 160, &rate));
  SoundPlayerResume(player);
  while (SoundCallSourceRead(call.get(), block.data(), 160, &rate))
    heard.insert(heard.end(), block.begin(), block.end());
  EXPECT_EQ(rate, 16000u);
  ASSERT_EQ(heard.size(), 1600u);  // ten blocks of 10 ms
  const std::vector<int16_t> s = AsSamples(audio);
  // Each mono sample is the mean of its stereo pair: frame 0 holds 1 and 101 and becomes 51. The
  // step of 397 does not divide by the block size of 160, so the places checked differ from block
  // to block.
  for (size_t i = 0; i < 1600; i += 397) EXPECT_EQ(heard[i], (s[2 * i] + s[2 * i + 1]) >> 1);
  ASSERT_EQ(events.Count(), 1u);  // the source raised the end when the sound ran out
  EXPECT_EQ(events.players[0], player.get());
  EXPECT_EQ(player->playing, 0);
}

// Blocks the recorder's thread has kept so far, read under the list's lock.
size_t BlocksHeld(const LockedPtr<WaveRecorder>& recorder) {
  std::lock_guard<std::mutex> hold(recorder->blocksLock);
  return recorder->blocks.size();
}

TEST(WaveRecorder, RecordsTheInputToFileAndMemoryAndAppends) {
  Folder folder;
  const std::vector<uint8_t> input = PcmRamp(16000);  // 2 s at 8 kHz
  FileDevice device(Wav{8000, 1, AsSamples(input)});
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  const std::string path = folder / "rec.wav";
  LockedPtr<WaveRecorder> recorder = WaveRecorderStart(nullptr, 0, 1, 8000, 16, path.c_str(), "", 1.0);
  ASSERT_TRUE(recorder.IsSet());
  EXPECT_EQ(recorder->resultCode, 0);
  EXPECT_EQ(recorder->alive, 1);
  // The recorder's thread works on its own, so this waits in real time, for at most about a
  // second, until 50 blocks are held.
  for (int i = 0; i < 500 && BlocksHeld(recorder) < 50; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(ZELRecordSoundClose(recorder), kSoundNoError);
  EXPECT_EQ(recorder->alive, 0);
  // Taken after the close, when the recorder's thread adds no more blocks.
  LockedPtr<RawSound> raw = WaveRecorderTakeRawSound(recorder);
  ASSERT_GE(raw->data.size(), 800u);
  // The input, then the device's silence after its end.
  std::vector<uint8_t> expected = input;
  // Works both ways: it cuts the input if the recording stopped earlier and fills up with zeros if
  // it ran past the input's 32000 bytes.
  expected.resize(raw->data.size(), 0);
  EXPECT_EQ(raw->data, expected);
  EXPECT_FLOAT_EQ(raw->durationMs, raw->data.size() / 16.0f);
  const std::vector<uint8_t> file = ReadAll(path);
  // A 44-byte header, the samples, then a 4114-byte chunk of the program's own that starts with
  // "xZEL".
  ASSERT_EQ(file.size(), 44 + raw->data.size() + 4114);
  // The size field covers header and samples less its first 8 bytes, 44 - 8 = 36, and leaves the
  // trailing chunk out.
  EXPECT_EQ(Dword(file, 4), 36 + raw->data.size());
  EXPECT_EQ(Dword(file, 40), raw->data.size());
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end() - 4114), raw->data);
  EXPECT_EQ(std::string(file.end() - 4114, file.end() - 4110), "xZEL");

  // The raw sound saved byte for byte; "+" appends and keeps the file's description.
  const std::string saved = folder / "saved.wav";
  ASSERT_EQ(RawSoundSave(raw, saved.c_str()), kSoundNoError);
  EXPECT_EQ(ReadAll(saved), file);
  ASSERT_TRUE(WriteSound(folder / "old.wav", PcmRamp(400), 1, 8000, 16, "kept"));
  // The slash binds tighter than the plus, so the path is joined first and the "+" lands in front
  // of it.
  ASSERT_EQ(RawSoundSave(raw, ("+" + folder / "old.wav").c_str()), kSoundNoError);
  SoundInfo info{};
  ASSERT_TRUE(WaveInfoRead((folder / "old.wav").c_str(), &info));
  EXPECT_STREQ(reinterpret_cast<const char*>(info.chunk.body + kSoundDescriptionOffset), "kept");
  WaveFileData wave{};
  ASSERT_EQ(WaveFileRead((folder / "old.wav").c_str(), "", &wave), kSoundNoError);
  std::vector<uint8_t> both = PcmRamp(400);
  both.insert(both.end(), raw->data.begin(), raw->data.end());
  EXPECT_EQ(std::vector<uint8_t>(wave.data, wave.data + wave.dataLength), both);
  // WaveFileRead hands its buffer over to the caller, who frees it with HeapFreeExt.
  HeapFreeExt(wave.data);

  // A raw sound plays like a file.
  SoundPlayRequest r;
  r.sound = raw;
  LockedPtr<SoundPlayer> player = SoundPlayerStart(r);
  ASSERT_TRUE(player.IsSet());
  EXPECT_EQ(player->resultCode, 0);
}

TEST(WaveRecorder, RecordingWithAPasswordPlaysBackWithIt) {
  Folder folder;
  const std::vector<uint8_t> input = PcmRamp(8000);
  FileDevice device(Wav{8000, 1, AsSamples(input)});
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  const std::string path = folder / "pw.wav";
  LockedPtr<WaveRecorder> recorder = WaveRecorderStart(nullptr, 0, 1, 8000, 16, path.c_str(), "secret", 1.0);
  ASSERT_TRUE(recorder.IsSet());
  for (int i = 0; i < 500 && BlocksHeld(recorder) < 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(ZELRecordSoundClose(recorder), kSoundNoError);
  LockedPtr<RawSound> raw = WaveRecorderTakeRawSound(recorder);
  WaveFileData wave{};
  EXPECT_EQ(WaveFileRead(path.c_str(), "", &wave), kSoundNotAcceptable);
  ASSERT_EQ(WaveFileRead(path.c_str(), "secret", &wave), kSoundNoError);
  ASSERT_EQ(wave.dataLength % 8, 0u);
  // WaveFileRead checks the password but returns the data still enciphered; this call with FALSE
  // deciphers it in place. The cipher's 8-byte blocks are why the length is checked first.
  ASSERT_TRUE(SoundCipher("secret", wave.data, wave.dataLength, FALSE));
  std::vector<uint8_t> padded = raw->data;
  // The raw sound in memory is plain and unpadded, while the file's data is filled up with zeros
  // to whole blocks.
  padded.resize(wave.dataLength, 0);
  EXPECT_EQ(std::vector<uint8_t>(wave.data, wave.data + wave.dataLength), padded);
  HeapFreeExt(wave.data);
}

}  // namespace
