// Our sound files as sox, ffprobe and ffmpeg read them, sox's and ffmpeg's files as we read them,
// and the sound password against openssl and md5sum.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/heap.h"
#include "call/sound/sound_files.h"
#include "call/sound/wavefile.h"

namespace {

using namespace soundtest;

// Trailing line ends are cut so that a one-line answer compares equal to a plain literal. The exit
// status is dropped and a failed popen gives an empty string, so a failing tool shows up as a text
// mismatch.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The shell's "command -v" exits with 0 only when it finds the tool; the tests use this to skip
// rather than fail.
bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The file carries a description besides its audio. The other tools must still find exactly one
// second of sound, so the description may not count as samples.
TEST(WaveFilePeer, SoxAndFfprobeSeeExactlyTheAudio) {
  if (!Have("sox") || !Have("ffprobe")) GTEST_SKIP() << "sox and ffprobe read the files";
  Folder folder;
  const std::string path = folder / "ours.wav", raw = folder / "ours.raw";
  const std::vector<uint8_t> audio = Samples16(2 * 11025);  // 1 s of 11,025 Hz stereo
  ASSERT_TRUE(WriteSound(path, audio, 2, 11025, 16, "described"));
  EXPECT_EQ(Output("sox --i -r " + path), "11025");
  EXPECT_EQ(Output("sox --i -c " + path), "2");
  EXPECT_EQ(Output("sox --i -D " + path), "1.000000");
  EXPECT_EQ(Output("ffprobe -v error -show_entries stream=sample_rate,channels,duration -of csv=p=0 " + path),
            "11025,2,1.000000");
  // Raw output has no header, so equality with the input shows that no byte was lost and none of
  // the description was taken for audio.
  ASSERT_EQ(std::system(("sox " + path + " -t raw " + raw).c_str()), 0);
  EXPECT_EQ(ReadAll(raw), audio);
}

TEST(WaveFilePeer, SoxAndFfmpegFilesReadCorrectly) {
  if (!Have("sox") || !Have("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg make the files";
  Folder folder;
  struct Case {
    int bits, channels, rate;
  } cases[] = {{8, 1, 8000}, {16, 1, 16000}, {8, 2, 22050}, {16, 2, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels, " +
                 std::to_string(c.rate) + " Hz");
    const std::string path = folder / "sox.wav";
    ASSERT_EQ(std::system(("sox -n -b " + std::to_string(c.bits) + " -c " + std::to_string(c.channels) + " -r " +
                           std::to_string(c.rate) + " " + path + " synth 0.5 sine 440")
                              .c_str()),
              0);
    SoundInfo info{};
    ASSERT_TRUE(WaveInfoRead(path.c_str(), &info));
    EXPECT_EQ(info.bitsPerSample, c.bits);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.sampleRate, static_cast<DWORD>(c.rate));
    EXPECT_NEAR(info.durationMs, 500.0, 0.5);
    // A file made by another tool has no description chunk of ours, and this must not make reading
    // its info fail.
    EXPECT_FALSE(info.hasChunk);
    WaveFileData wave{};
    ASSERT_EQ(WaveFileRead(path.c_str(), "", &wave), kSoundNoError);
    const std::vector<uint8_t> bytes = ReadAll(path);
    // sox puts the audio last, so the file's tail must equal what was read. Each case has an even
    // byte count (8-bit stereo at 22050 Hz for 0.5 s is 22050 bytes); an odd one would be followed
    // by a RIFF pad byte and shift this comparison.
    EXPECT_EQ(std::vector<uint8_t>(wave.data, wave.data + wave.dataLength),
              std::vector<uint8_t>(bytes.end() - wave.dataLength, bytes.end()));
    // The caller owns the audio buffer, so each turn of the loop frees its own.
    HeapFreeExt(wave.data);
  }
  // ffmpeg writes a LIST chunk before the audio.
  const std::string listed = folder / "ffmpeg.wav";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=f=300:d=0.25:r=16000 -ac 1 " + listed).c_str()), 0);
  const std::vector<uint8_t> bytes = ReadAll(listed);
  // Without this check the test could pass on a file that has no extra chunk to step over.
  ASSERT_NE(std::string(bytes.begin(), bytes.end()).find("LIST"), std::string::npos);
  SoundInfo info{};
  ASSERT_TRUE(WaveInfoRead(listed.c_str(), &info));
  EXPECT_EQ(info.sampleRate, 16000u);
  EXPECT_NEAR(info.durationMs, 250.0, 0.5);
}

// Blowfish CBC with a zero vector and a key of any length, through libcrypto.
std::vector<uint8_t> BlowfishCbc(const std::string& key, const uint8_t* data, size_t length) {
  // OpenSSL 3 keeps Blowfish in the legacy provider. Loading a provider explicitly stops the
  // automatic loading of the default one, so that is loaded by hand too.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const unsigned char iv[8] = {};
  std::vector<uint8_t> out(length + 8);
  int n = 0, tail = 0;
  // The cipher is chosen first without a key, because the key length has to be set before the key
  // is given; otherwise the cipher's default of 16 bytes would be read whatever the key's size.
  EVP_EncryptInit_ex(ctx, EVP_bf_cbc(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
  // With padding off the length must be a multiple of 8; with it on, an extra block would follow
  // the data.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, data, static_cast<int>(length));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  if (standard) OSSL_PROVIDER_unload(standard);
  if (legacy) OSSL_PROVIDER_unload(legacy);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

TEST(WaveFilePeer, PasswordVectorMatchesOpensslAndMd5sum) {
  if (!Have("openssl") || !Have("md5sum")) GTEST_SKIP() << "openssl and md5sum compute the reference";
  Folder folder;
  // The password is exactly 16 bytes, the key size that "openssl enc" uses for bf-cbc, so its hex
  // form is taken whole, neither filled up nor cut.
  const std::string path = folder / "p.wav", password = "sixteen-byte-key";
  const std::vector<uint8_t> audio = Samples16(4000);  // 8,000 bytes of 16 kHz mono
  ASSERT_TRUE(WriteSound(path, audio, 1, 16000, 16, "vector"));
  ASSERT_EQ(SoundSetPassword(password.c_str(), path.c_str(), ""), kSoundNoError);
  const std::vector<uint8_t> file = ReadAll(path);
  // Header, enciphered audio and the chunk after it. The 8000 audio bytes already divide by 8 and
  // still grow to 8008, so a full block is added even then.
  ASSERT_EQ(file.size(), 44u + 8008u + 4114u);

  // The check block: the check text under the password's MD5 text as the key.
  const std::string md5 = Output("printf %s '" + password + "' | md5sum | cut -c1-32");
  // The 32 hex characters themselves serve as the key, not the 16 bytes they spell. printf is used
  // because a trailing newline would change the digest.
  ASSERT_EQ(md5.size(), 32u);
  const uint8_t text[8] = {'0', '1', '3', 'E', '8', '0', '1', '0'};
  // The block starts 8 bytes into the 4114-byte tail (4114 - 4106), right after the space of a
  // RIFF chunk header.
  EXPECT_EQ(std::vector<uint8_t>(file.end() - 4106, file.end() - 4098), BlowfishCbc(md5, text, 8));
  EXPECT_EQ(file[file.size() - 4098], 0);  // the terminator stays plain

  // The audio: the password itself as the key; openssl enciphers the padded audio the same way.
  const std::string plain = folder / "plain.bin", hexKey = Output("printf %s '" + password + "' | xxd -p");
  std::vector<uint8_t> padded = audio;
  padded.resize(8008, 0);
  WriteAll(plain, padded);
  const std::string reference = folder / "ref.bin";
  // The input is padded already, so -nopad keeps openssl from adding another block and making 8016
  // bytes; -K passes the key as it is, with no derivation from a passphrase.
  ASSERT_EQ(std::system(("openssl enc -provider legacy -provider default -bf-cbc -nopad -K " + hexKey +
                         " -iv 0000000000000000 -in " + plain + " -out " + reference)
                            .c_str()),
            0);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.begin() + 44 + 8008), ReadAll(reference));
}

}  // namespace
