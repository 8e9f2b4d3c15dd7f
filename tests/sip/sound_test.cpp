/*
 * Checks what closing a sound player, a ring tone and a wave recorder does to their devices and
 * data. The fakes append each call to one vector, so a test can see which calls were made, in
 * which order, and that no others were. A second LockedPtr keeps the closed object reachable for
 * inspection. The recorder test goes through a real temporary file and reads the finished bytes
 * back.
 */
#include "sip/sound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The fake only borrows the vector, which must outlive it; both fakes can write to the same one.
struct FakeAudio : ZELAudio {
  std::vector<std::string>* calls;
  BOOL valid = 1;
  explicit FakeAudio(std::vector<std::string>* log) : calls(log) {}
  BOOL IsValid() override { return valid; }
  void StopInput() override { calls->push_back("stop input"); }
  void StopOutput() override { calls->push_back("stop output"); }
  void Release() override { calls->push_back("release"); }
};

struct FakeGraph : SIPSoundGraph {
  std::vector<std::string>* calls;
  explicit FakeGraph(std::vector<std::string>* log) : calls(log) {}
  void Stop() override { calls->push_back("stop graph"); }
};

// Reads four bytes, lowest first, by starting from the highest: 40 1F 00 00 in hex gives 0x1F40,
// or 8000. The cast to BYTE keeps a byte above 0x7F from being sign-extended into the value.
DWORD Dword(const std::string& bytes, size_t at) {
  DWORD value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<BYTE>(bytes[at + i]);
  return value;
}

TEST(SipSound, PlayerAndRingToneClose) {
  std::vector<std::string> calls;
  FakeAudio audio(&calls);
  FakeGraph graph(&calls);
  for (bool withAudio : {true, false}) {
    LockedPtr<SoundPlayer> player;
    SoundPlayer* p = player.InitNew();
    *p = SoundPlayer{1, 1, withAudio ? &audio : nullptr, &graph};
    // Closing clears `player`, so this second reference is what keeps the object available for the
    // check of its flags.
    LockedPtr<SoundPlayer> held(player);
    EXPECT_TRUE(ZELPlaySoundClose(&player));
    EXPECT_FALSE(player.IsSet());
    EXPECT_EQ(held->Active | held->Playing, 0);
  }
  // Covers both passes. The graph is set in each, but it is stopped only in the pass that has no
  // audio device.
  EXPECT_EQ(calls, (std::vector<std::string>{"stop output", "stop graph"}));

  calls.clear();
  LockedPtr<RTTTLPlayer> tone;
  *tone.InitNew() = RTTTLPlayer{1, &audio};
  LockedPtr<RTTTLPlayer> held(tone);
  EXPECT_TRUE(ZELSoundHandleClose(&tone));
  EXPECT_EQ(held->Playing, 0);
  EXPECT_EQ(held->Audio, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"release"}));
}

TEST(SipSound, RecorderCloseWritesTheWaveFile) {
  std::vector<std::string> calls;
  FakeAudio audio(&calls);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  const char samples[] = "\x01\x02\x03\x04\x05\x06";
  // Reserves the 44 bytes of the header, which closing the recorder has to fill in.
  std::string header(44, '\0');
  fwrite(header.data(), 1, 44, file);
  fwrite(samples, 1, 6, file);
  // A second descriptor keeps the temporary file readable even after the recorder's own stream is
  // closed.
  int fd = dup(fileno(file));

  LockedPtr<WaveRecorder> recorder;
  WaveRecorder* r = recorder.InitNew();
  r->Active = 1;
  r->Audio = &audio;
  r->File = file;
  r->Channels = 1;
  r->SampleRate = 8000;
  r->BitsPerSample = 16;
  r->ChunkData = "abc";
  EXPECT_TRUE(ZELRecordSoundClose(&recorder));
  EXPECT_FALSE(recorder.IsSet());
  EXPECT_EQ(calls, (std::vector<std::string>{"stop input"}));

  FILE* back = fdopen(fd, "rb");
  ASSERT_NE(back, nullptr);
  // A duplicated descriptor shares its file position with the original, so reading must first go
  // back to the start.
  fseek(back, 0, SEEK_SET);
  // Larger than the 62 bytes expected, so surplus output would show in the size check.
  std::string bytes(256, '\0');
  bytes.resize(fread(bytes.data(), 1, bytes.size(), back));
  fclose(back);
  ASSERT_EQ(bytes.size(), 44u + 6 + 8 + 4);  // header, samples, chunk head, "abc" and its pad byte
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first eight bytes: 62 - 8 = 54.
  EXPECT_EQ(Dword(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Dword(bytes, 24), 8000u);
  // 8000 samples of one channel at 16 bits make 8000 * 1 * 2 bytes.
  EXPECT_EQ(Dword(bytes, 28), 16000u);  // bytes per second
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(Dword(bytes, 40), 6u);
  EXPECT_EQ(bytes.substr(44, 6), std::string(samples, 6));
  EXPECT_EQ(bytes.substr(50, 4), "xZEL");
  // The chunk length counts the three bytes of "abc" without the pad byte that makes the chunk
  // even.
  EXPECT_EQ(Dword(bytes, 54), 3u);
  EXPECT_EQ(bytes.substr(58, 3), "abc");
}

}  // namespace
