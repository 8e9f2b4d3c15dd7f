// Ring tones: the parser's grammar and lengths, and the notes as they come out of the file device.
#include "call/sound/rtttl.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/sound.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_file_device.h"

namespace {

using wavtest::FileDevice;
using wavtest::Wav;

std::string Notes(const std::vector<RTTTLNote>& notes) {
  std::string out;
  for (const RTTTLNote& n : notes)
    out += (out.empty() ? "" : " ") + std::to_string(n.frequency) + "/" + std::to_string(n.length);
  return out;
}

TEST(RTTTL, ParserGrammarAndLengths) {
  struct Case {
    const char* melody;
    bool parses;
    const char* notes;
  } cases[] = {
      {"Beat:d=4,o=5,b=120:c,e,g,8c6", true, "523/500 659/500 784/500 1046/250"},
      {"Q:d=4,o=5,b=63:c,c.", true, "523/952 523/1428"},  // (4000 / 4) x 60 / 63; dotted adds half
      {"P:d=4,o=5,b=100:32p,p", true, "0/75 0/600"},
      {"S:d=16,o=6,b=200:a#,8g#7,2b4", true, "1864/75 3322/150 493/600"},  // 16 and 32 are durations
      {"Sp: d = 8 , o = 4 , b = 90 : c , d", true, "261/333 293/333"},     // blanks go; '=' and blanks
      {"Tab:d=4,o=5,b=120:\tc\t,e", true, "523/500 659/500"},
      {"Case:D=4,O=5,B=120:c", true, "523/500"},  // setting keys ignore case
      {"Order:b=120,o=5,d=4:c", true, "523/500"},
      {"Empty:d=4,o=5,b=120:", true, ""},
      {"Upper:d=4,o=5,b=120:c,8E,g", false, ""},  // an upper-case letter is a separator: a token without a note
      {"UpperAlone:d=4,o=5,b=120:c,E,g", true, "523/500 784/500"},
      {"Sharp:d=4,o=5,b=120:c,b#", false, ""},  // not in the table
      {"Flat:d=4,o=5,b=120:ab", false, ""},
      {"NoTempo:d=4,o=5:c", false, ""},
      {"ZeroTempo:d=4,o=5,b=0:c", false, ""},
      {"NoDuration:o=5,b=120:c", false, ""},
      {"NoDurationButOwn:o=5,b=120:8c", true, "523/250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.melody);
    std::vector<RTTTLNote> notes;
    EXPECT_EQ(RTTTLParse(c.melody, &notes), c.parses);
    if (c.parses) {
      EXPECT_EQ(Notes(notes), c.notes);
    }
  }
}

// Frequency of a tone segment from its zero crossings.
double Frequency(const std::vector<int16_t>& s, size_t from, size_t count, double rate) {
  int crossings = 0;
  for (size_t i = from + 1; i < from + count; ++i) {
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  }
  return crossings / 2.0 * rate / count;
}

// Events raised by the players' threads, kept under a lock.
struct Recorded {
  std::mutex lock;
  std::vector<std::string> events;
  static Recorded* current;
  static void Hook(HWND, const char* event, DWORD kind, const void*) {
    std::lock_guard<std::mutex> hold(current->lock);
    current->events.push_back(std::string(event) + ":" + std::to_string(kind));
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return events.size();
  }
};
Recorded* Recorded::current = nullptr;

LockedPtr<RTTTLPlayer> MakePlayer(const char* melody, INT32 device, DWORD flags = 0) {
  LockedPtr<RTTTLPlayer> player;
  RTTTLPlayer* p = player.InitNew();
  p->melody = melody;
  p->device = device;
  p->flags = flags;
  return player;
}

TEST(RTTTLPlayer, TonesComeOutOfTheDeviceAtTheirFrequenciesAndLengths) {
  FileDevice device(Wav{8000, 1, {0}});
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  Recorded recorded;
  Recorded::current = &recorded;
  SoundSetEventHook(Recorded::Hook);
  LockedPtr<RTTTLPlayer> player = MakePlayer("Beat:d=4,o=5,b=120:c,e,32p,g,8c6", 0);
  const DWORD start = GetTickCount();
  ZELPlayRTTTL(player);
  EXPECT_EQ(GetTickCount() - start, 500u * 3 + 250 + 62);  // the pause takes its time, silently
  EXPECT_EQ(player->resultCode, 0);
  EXPECT_EQ(recorded.events, std::vector<std::string>{"ZELOnPlayRTTTLFinalize:25"});
  player->audio.Release();
  wavtest::Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  EXPECT_EQ(out.rate, 8000u);
  ASSERT_EQ(out.samples.size(), 4000u * 3 + 2000);
  const double expected[] = {523, 659, 784, 1046};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const size_t length = i == 3 ? 2000 : 4000;
    EXPECT_NEAR(Frequency(out.samples, i * 4000, length, 8000), expected[i], 3.0);
  }
  SoundSetEventHook(nullptr);
}

TEST(RTTTLPlayer, PassesPausesAndTheTimeLimit) {
  FileDevice device(Wav{8000, 1, {0}});
  ManualClock clock(1000000000ull);
  ScopedClockSource use(&clock);
  // Two passes of 300 ms cut at 250 ms each, 100 ms apart: the second pass keeps the cut length.
  LockedPtr<RTTTLPlayer> player = MakePlayer("Cut:d=4,o=5,b=200:c,e", 0, kRTTTLTimeLimit);
  player->repeatCount = 1;
  player->pauseTime = 100;
  player->timeLimit = 250;
  const DWORD start = GetTickCount();
  ZELPlayRTTTL(player);
  EXPECT_EQ(GetTickCount() - start, 250u + 100 + 250);
  player->audio.Release();
  wavtest::Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  ASSERT_EQ(out.samples.size(), 2000u * 2);  // c for 250 ms in each pass; e is cut to nothing
  EXPECT_NEAR(Frequency(out.samples, 2000, 2000, 8000), 523, 3.0);

  // A melody that cannot be parsed plays nothing and still ends with its event.
  Recorded recorded;
  Recorded::current = &recorded;
  SoundSetEventHook(Recorded::Hook);
  LockedPtr<RTTTLPlayer> refused = MakePlayer("Zero:d=4,o=5,b=0:c", 0);
  ZELPlayRTTTL(refused);
  EXPECT_EQ(refused->resultCode, 2);
  EXPECT_EQ(recorded.Count(), 1u);
  SoundSetEventHook(nullptr);
}

TEST(RTTTLPlayer, BeepDeviceAndTheThreadedPlayer) {
  FileDevice device(Wav{48000, 1, {0}});
  // Device -2 plays through Beep, at 48 kHz on the default device.
  LockedPtr<RTTTLPlayer> beeped;
  {
    ManualClock clock(1000000000ull);
    ScopedClockSource use(&clock);
    beeped = MakePlayer("B:d=4,o=6,b=120:a", kRTTTLBeepDevice);
    ZELPlayRTTTL(beeped);
    EXPECT_FALSE(beeped->audio.IsSet());
  }
  wavtest::Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  EXPECT_EQ(out.rate, 48000u);
  ASSERT_GE(out.samples.size(), 24000u);
  EXPECT_NEAR(Frequency(out.samples, 0, 24000, 48000), 1760, 3.0);
  EXPECT_FALSE(Beep(20, 10));

  // The thread: synchronous start waits for the end; asynchronous returns at once and stops on request.
  Recorded recorded;
  Recorded::current = &recorded;
  SoundSetEventHook(Recorded::Hook);
  LockedPtr<RTTTLPlayer> sync = RTTTLPlayerStart(nullptr, 0, "S:d=32,o=5,b=200:c,d", "", 0, 0, 0, 0, 1.0);
  ASSERT_TRUE(sync.IsSet());
  EXPECT_EQ(sync->resultCode, 0);
  EXPECT_EQ(recorded.Count(), 1u);
  LockedPtr<RTTTLPlayer> async =
      RTTTLPlayerStart(nullptr, 0, "L:d=4,o=5,b=120:c,c,c,c", "text", 0, 0, 0, kRTTTLAsynchronous, 1.0);
  ASSERT_TRUE(async.IsSet());
  EXPECT_EQ(async->text, "text");
  EXPECT_EQ(async->playing, 1);
  async->paused = 1;
  EXPECT_EQ(ZELSoundHandleClose(async), 0);
  for (int i = 0; i < 500 && recorded.Count() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(recorded.Count(), 2u);
  SoundSetEventHook(nullptr);
}

}  // namespace
