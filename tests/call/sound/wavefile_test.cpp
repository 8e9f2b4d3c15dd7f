// WAV files with the "xZEL" chunk, the sound password and the information readers.
#include "call/sound/wavefile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/heap.h"
#include "call/sound/sound_files.h"

namespace {

using namespace soundtest;

// Checks the WAV code against exact bytes, hand-made layouts and password round trips. Each test
// writes files into its own Folder, calls the readers or SoundSetPassword on them, and compares
// return codes, decoded fields and often the whole file. Refusals are tested for their side
// effects too: a refused password change must leave the file byte for byte as it was. Buffers that
// WaveFileRead fills belong to the caller, who gives them back with HeapFreeExt.
std::string Description(const SoundChunk& chunk) {
  return reinterpret_cast<const char*>(chunk.body + kSoundDescriptionOffset);
}

TEST(WaveFile, LayoutIsByteExactWithTheChunkOutsideTheRiffSize) {
  Folder folder;
  const std::string path = folder / "a.wav";
  const std::vector<uint8_t> audio = Samples16(1000);
  ASSERT_TRUE(WriteSound(path, audio, 1, 8000, 16, "a description"));
  const std::vector<uint8_t> bytes = ReadAll(path);
  // A 44-byte header, 1000 samples of two bytes, and a chunk of 8 bytes of tag and size plus a
  // 4106-byte body.
  ASSERT_EQ(bytes.size(), 44u + 2000u + 4114u);
  // The RIFF size F4 07 is 2036, which is 36 header bytes plus 2000 of audio. The 4114 bytes of
  // the chunk are left out, so a reader that trusts this size stops before it. The data size D0 07
  // is 2000.
  const uint8_t header[44] = {'R', 'I', 'F', 'F', 0xF4, 0x07, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
                              ' ', 16,  0,   0,   0,    1,    0,   1,   0,   0x40, 0x1F, 0,    0,   0x80, 0x3E,
                              0,   0,   2,   0,   16,   0,    'd', 'a', 't', 'a',  0xD0, 0x07, 0,   0};
  EXPECT_EQ(std::memcmp(bytes.data(), header, 44), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 44, audio.data(), audio.size()), 0);
  const size_t chunk = bytes.size() - 4114;
  EXPECT_EQ(std::string(bytes.begin() + chunk, bytes.begin() + chunk + 4), "xZEL");
  EXPECT_EQ(Dword(bytes, chunk + 4), 4106u);
  // Without a password the nine bytes ahead of the description are zero. The description therefore
  // starts at 8 + 9 = 17 from the chunk's tag.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + chunk + 8, bytes.begin() + chunk + 17), std::vector<uint8_t>(9, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + chunk + 17)), "a description");

  SoundInfo info{};
  ASSERT_TRUE(SoundInfoRead(path.c_str(), &info));
  EXPECT_EQ(info.formatTag, 1);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.sampleRate, 8000u);
  EXPECT_EQ(info.avgBytesPerSec, 16000u);
  EXPECT_EQ(info.blockAlign, 2);
  EXPECT_EQ(info.bitsPerSample, 16);
  // 2000 bytes at 16000 bytes per second.
  EXPECT_FLOAT_EQ(info.durationMs, 125.0f);
  EXPECT_TRUE(info.hasChunk);
  EXPECT_EQ(Description(info.chunk), "a description");

  // Without a chunk the file ends with the audio; a file shorter than a header gets none.
  ASSERT_TRUE(WriteSound(path, audio, 2, 44100, 16));
  // The same path held 6158 bytes before, so this also shows that opening for writing drops the
  // old contents.
  EXPECT_EQ(ReadAll(path).size(), 2044u);
  ASSERT_TRUE(WaveInfoRead(path.c_str(), &info));
  // The same info still held hasChunk from the read above, so the reader has to reset it.
  EXPECT_FALSE(info.hasChunk);
  EXPECT_EQ(info.blockAlign, 4);
  // One byte short of the 44-byte header.
  WriteAll(path, std::vector<uint8_t>(43, 0));
  HANDLE file = CreateFileExt(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
  EXPECT_FALSE(ZELWaveFileWriteHeader(nullptr, file, "", 1, 8000, 16));
  CloseHandleExt(&file);
  EXPECT_EQ(ReadAll(path), std::vector<uint8_t>(43, 0));
}

TEST(WaveFile, ChunkWalkReadsForeignLayoutsAndRefusesBrokenOnes) {
  Folder folder;
  // The LIST body is 15 bytes long, so Riff pads it and the walk must step over the pad byte to
  // find the next tag.
  const std::vector<uint8_t> data(800, 7), list = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'x', 'y', 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool readable;
  } cases[] = {
      {"plain", Riff({{"fmt ", FormatBody(1, 8000, 8)}, {"data", data}}), true},
      {"a LIST chunk first", Riff({{"LIST", list}, {"fmt ", FormatBody(2, 22050, 16)}, {"data", data}}), true},
      {"an odd-sized chunk between", Riff({{"fmt ", FormatBody(1, 48000, 16)}, {"junk", {1, 2, 3}}, {"data", data}}),
       true},
      {"data before fmt", Riff({{"data", data}, {"fmt ", FormatBody(1, 8000, 16)}}), false},
      {"no data", Riff({{"fmt ", FormatBody(1, 8000, 16)}}), false},
      {"a data size beyond the file",
       [&] {
         auto f = Riff({{"fmt ", FormatBody(1, 8000, 16)}, {"data", data}});
         // With 12 bytes of RIFF header and 24 of fmt chunk, "data" stands at 36 and its size at
         // 40. The new size is 0x7FFFFFFF, the largest positive 32-bit value, against 800 bytes
         // present.
         f[40] = 0xFF, f[41] = 0xFF, f[42] = 0xFF, f[43] = 0x7F;
         return f;
       }(),
       false},
      {"not RIFF",
       [&] {
         auto f = Riff({{"fmt ", FormatBody(1, 8000, 16)}, {"data", data}});
         f[0] = 'X';
         return f;
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / "f.wav";
    WriteAll(path, c.file);
    SoundInfo info{};
    EXPECT_EQ(WaveInfoRead(path.c_str(), &info), c.readable ? 1 : 0);
    WaveFileData wave{};
    EXPECT_EQ(WaveFileRead(path.c_str(), "", &wave), c.readable ? kSoundNoError : kSoundGeneralFailure);
    if (c.readable) {
      EXPECT_EQ(wave.dataLength, 800u);
      EXPECT_EQ(std::vector<uint8_t>(wave.data, wave.data + wave.dataLength), data);
      // For the plain case 800 bytes at 8000 per second make 100 ms.
      EXPECT_FLOAT_EQ(info.durationMs, 800.0f / info.avgBytesPerSec * 1000.0f);
    }
    // Runs for refused files too; wave is zeroed afresh on each turn, so no pointer of an earlier
    // case is freed twice.
    HeapFreeExt(wave.data);
  }
  SoundInfo info{};
  EXPECT_FALSE(SoundInfoRead((folder / "missing.wav").c_str(), &info));
  EXPECT_FALSE(SoundInfoRead((folder / "f.ogg").c_str(), &info));
}

TEST(WaveFile, PasswordCheckBlock) {
  struct Case {
    DWORD rate;
    const char* written;
    const char* tried;
    BOOL fits;
  } cases[] = {
      {8000, "secret", "secret", 1}, {8000, "secret", "", 0},        {8000, "secret", "Secret", 0}, {8000, "", "", 1},
      {8000, "", "secret", 0},       {96000, "secret", "secret", 1}, {96000, "secret", "x", 0},
  };
  Folder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.written) + " / " + c.tried + " at " + std::to_string(c.rate));
    const std::string path = folder / "p.wav";
    ASSERT_TRUE(WriteSound(path, Samples16(80), 1, c.rate, 16, "d", c.written));
    SoundInfo info{};
    ASSERT_TRUE(WaveInfoRead(path.c_str(), &info));
    // The first byte of the check block tells whether a password is set: nonzero exactly when one
    // was written.
    EXPECT_EQ(info.chunk.body[0] != 0, *c.written != 0);
    EXPECT_EQ(SoundPasswordCheck(c.tried, &info.chunk, 1, c.rate, 16), c.fits);
  }
  // With no chunk to check against, only the empty password fits.
  EXPECT_TRUE(SoundPasswordCheck("", nullptr, 1, 8000, 16));
  EXPECT_FALSE(SoundPasswordCheck("x", nullptr, 1, 8000, 16));
  char text[12];
  SoundCheckText(text, 1, 8000, 16);
  // Hexadecimal fields run together: channels 01, rate 1F40 (8000), bits 10 (16).
  EXPECT_STREQ(text, "011F4010");
  SoundCheckText(text, 2, 96000, 8);
  EXPECT_STREQ(text, "021770008");  // five hex digits of the rate: nine characters
}

TEST(WaveFile, SetPasswordPadsEnciphersChangesAndRemoves) {
  Folder folder;
  const std::string path = folder / "s.wav";
  // The order matters: the file of the last turn, 16000 bytes of audio under "first", is what the
  // change and remove steps below work on.
  for (DWORD length : {16001u, 16000u}) {
    SCOPED_TRACE(length);
    // Both lengths give 8001 samples, 16002 bytes, which the resize then cuts to the wanted
    // length, odd or even.
    std::vector<uint8_t> audio = Samples16(length / 2 + 1);
    audio.resize(length);
    ASSERT_TRUE(WriteSound(path, audio, 1, 8000, 8));
    ASSERT_EQ(SoundSetPassword("first", path.c_str(), ""), kSoundNoError);
    SoundInfo info{};
    ASSERT_TRUE(WaveInfoRead(path.c_str(), &info));
    // 16001 bytes grow by 7 and 16000 by a full 8, so both end at 16008. At 8000 bytes per second
    // that is 2001 ms.
    EXPECT_FLOAT_EQ(info.durationMs, 16008.0f / 8000 * 1000);
    EXPECT_TRUE(info.hasChunk);
    EXPECT_EQ(Description(info.chunk), "5783805001");  // a chunkless file gets this description
    WaveFileData wave{};
    ASSERT_EQ(WaveFileRead(path.c_str(), "first", &wave), kSoundNoError);
    ASSERT_EQ(wave.dataLength, 16008u);
    // WaveFileRead checks the password but hands the audio back still enciphered; the caller
    // deciphers it in place with SoundCipher.
    EXPECT_NE(std::memcmp(wave.data, audio.data(), 64), 0);
    ASSERT_TRUE(SoundCipher("first", wave.data, wave.dataLength, FALSE));
    std::vector<uint8_t> padded = audio;
    padded.resize(16008, 0);
    EXPECT_EQ(std::vector<uint8_t>(wave.data, wave.data + wave.dataLength), padded);
    HeapFreeExt(wave.data);
    EXPECT_EQ(WaveFileRead(path.c_str(), "", &wave), kSoundNotAcceptable);
  }

  // Change: the old password must fit, a wrong one changes nothing.
  const std::vector<uint8_t> before = ReadAll(path);
  EXPECT_EQ(SoundSetPassword("second", path.c_str(), "wrong"), kSoundNotAcceptable);
  EXPECT_EQ(ReadAll(path), before);
  ASSERT_EQ(SoundSetPassword("second", path.c_str(), "first"), kSoundNoError);
  WaveFileData wave{};
  EXPECT_EQ(WaveFileRead(path.c_str(), "first", &wave), kSoundNotAcceptable);
  ASSERT_EQ(WaveFileRead(path.c_str(), "second", &wave), kSoundNoError);
  // 16008 is already a multiple of eight, so the change adds a whole block of eight.
  EXPECT_EQ(wave.dataLength, 16016u);  // every change adds 1 to 8 zero bytes
  HeapFreeExt(wave.data);
  // Remove: plain audio, a zero check block, the description kept.
  ASSERT_EQ(SoundSetPassword("", path.c_str(), "second"), kSoundNoError);
  ASSERT_EQ(WaveFileRead(path.c_str(), "", &wave), kSoundNoError);
  ASSERT_EQ(wave.dataLength, 16024u);
  std::vector<uint8_t> expected = Samples16(8001);
  expected.resize(16000);
  // Padding is never taken off again: three password calls added 8 bytes each, so 24 zeros follow
  // the 16000 original bytes.
  expected.resize(16024, 0);
  EXPECT_EQ(std::vector<uint8_t>(wave.data, wave.data + wave.dataLength), expected);
  EXPECT_EQ(Description(wave.chunk), "5783805001");
  EXPECT_EQ(wave.chunk.body[0], 0);
  HeapFreeExt(wave.data);

  // Paths and layouts it refuses, leaving the file as it was.
  EXPECT_EQ(SoundSetPassword("x", (folder / "s.mp3").c_str(), ""), kSoundNotApplicable);
  EXPECT_EQ(SoundSetPassword("x", (folder / "none.wav").c_str(), ""), kSoundNotFound);
  const std::string other = folder / "o.wav";
  // Stricter than the reader: WaveFileRead accepts a chunk ahead of fmt or between fmt and data,
  // but setting a password refuses both, with different codes. The first row is refused for its
  // format tag 3 instead of 1.
  for (const auto& [file, code] : std::vector<std::pair<std::vector<uint8_t>, INT32>>{
           {Riff({{"fmt ", FormatBody(1, 8000, 16, 3)}, {"data", {1, 2}}}), kSoundNotApplicable},
           {Riff({{"LIST", {1, 2}}, {"fmt ", FormatBody(1, 8000, 16)}, {"data", {1, 2}}}), kSoundNotApplicable},
           {Riff({{"fmt ", FormatBody(1, 8000, 16)}, {"LIST", {1, 2}}, {"data", {1, 2}}}), kSoundGeneralFailure},
       }) {
    WriteAll(other, file);
    EXPECT_EQ(SoundSetPassword("x", other.c_str(), ""), code);
    EXPECT_EQ(ReadAll(other), file);
  }
}

TEST(WaveFile, CipherLeavesLengthsThatAreNoMultipleOfEight) {
  // Twelve samples are 24 bytes, three blocks of eight.
  std::vector<uint8_t> data = Samples16(12), copy = data;
  EXPECT_FALSE(SoundCipher("key", data.data(), 20, TRUE));
  EXPECT_FALSE(SoundCipher("", data.data(), 24, TRUE));
  // One comparison covers both refusals above, the length of 20 and the empty password: neither
  // may touch the buffer.
  EXPECT_EQ(data, copy);
  ASSERT_TRUE(SoundCipher("key", data.data(), 24, TRUE));
  EXPECT_NE(data, copy);
  ASSERT_TRUE(SoundCipher("key", data.data(), 24, FALSE));
  EXPECT_EQ(data, copy);
}

}  // namespace
