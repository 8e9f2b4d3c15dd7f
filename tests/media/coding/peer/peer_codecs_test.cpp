// Interoperability of the codecs with ffmpeg and sox used as independent black-box peers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../test_util.h"
#include "media/coding/codecs/g711/g711.h"
#include "media/coding/codecs/g722/g722.h"

using namespace dederi;

namespace {

bool FfmpegInstalled() {
  return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// Gives each test its own temporary directory, created before the body and deleted after it. Tests
// trade data with the peer programs through files there: Write or an earlier peer run supplies the
// input, Run or std::system starts the program, and Read or ReadPcm fetches what it made.
class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs, with dir_ empty.
    if (!FfmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed; peer test skipped";
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/coding-peer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // dir_ is set only after mkdtemp succeeds; the check keeps rm from being run with an empty
    // path after a skip or a failed SetUp.
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // The ASSERT macros return without a value, so this function has to stay void.
  static void Write(const std::string& path, const void* data, size_t bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data, 1, bytes, f), bytes);
    std::fclose(f);
  }

  // A file that cannot be opened reads as an empty vector, so callers notice a missing peer output
  // by its size.
  static std::vector<uint8_t> Read(const std::string& path) {
    std::vector<uint8_t> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
  }

  // Joins the bytes low byte first, whatever the host's byte order: 0x34 0x12 becomes 0x1234, and
  // 0x00 0x80 becomes -32768. An odd last byte is dropped.
  static std::vector<int16_t> ReadPcm(const std::string& path) {
    std::vector<uint8_t> b = Read(path);
    std::vector<int16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return out;
  }

  // Returns the status from std::system, 0 when ffmpeg succeeded. The -y option matters because
  // the loops below write to the same output names again on each pass.
  static int Run(const std::string& args) { return std::system(("ffmpeg -nostdin -v error -y " + args).c_str()); }

  std::string dir_;
};

using G711Peer = Peer;
using G722Peer = Peer;

bool HaveSox() {
  return std::system("command -v sox >/dev/null 2>&1") == 0;
}

TEST_F(G711Peer, AllInputsAndAllCodesMatchThePeer) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed; peer test skipped";
  std::vector<int16_t> all(65536);
  // Index i holds sample i - 32768, so 0 maps to -32768 and 65535 to 32767, and every 16-bit value
  // occurs once.
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
  std::vector<uint8_t> codes(256);
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  Write(Path("all.raw"), all.data(), all.size() * 2);
  Write(Path("codes.bin"), codes.data(), codes.size());

  struct Law {
    const char* ffmpegFormat;
    const char* soxEncoding;
    int slack;  // input bits below the law's 13 (A) or 14 (u) bit resolution
    uint8_t (*encode)(int16_t);
    int16_t (*decode)(uint8_t);
  } laws[] = {{"alaw", "a-law", 8, G711LinearToAlaw, G711AlawToLinear},
              {"mulaw", "u-law", 4, G711LinearToUlaw, G711UlawToLinear}};
  // Both passes use the same file names. Each peer run is asserted first, so a failed one ends the
  // test before the previous law's output could be read.
  for (const Law& law : laws) {
    SCOPED_TRACE(law.ffmpegFormat);
    // Encoding, against sox without dither. The law is defined on 13- or 14-bit input,
    // and sox reduces 16-bit samples to that resolution by rounding, where we take the
    // reference's truncation (and one's complement for negative samples). So a peer
    // code must be the code our encoder gives some sample less than one input step away.
    ASSERT_EQ(std::system(("sox -D -t raw -r 8000 -e signed -b 16 -c 1 " + Path("all.raw") + " -t raw -e " +
                           law.soxEncoding + " -b 8 " + Path("enc.bin") + " 2>/dev/null")
                              .c_str()),
              0);
    std::vector<uint8_t> peerCodes = Read(Path("enc.bin"));
    // One code byte per sample, so peerCodes[i] belongs to all[i].
    ASSERT_EQ(peerCodes.size(), all.size());
    int mismatches = 0;
    int bad = 0;
    for (int i = 0; i < 65536; ++i) {
      int16_t x = all[i];
      uint8_t ours = law.encode(x);
      if (ours == peerCodes[i]) continue;
      ++mismatches;
      bool explained = false;
      for (int d = -law.slack; d <= law.slack; ++d) {
        int y = x + d;
        // Without the range check the cast would wrap: x = 32767 with d = 1 gives 32768, which
        // would be encoded as -32768.
        if (y >= -32768 && y <= 32767) explained = explained || law.encode(static_cast<int16_t>(y)) == peerCodes[i];
      }
      // bad counts each unexplained sample, while only the first five are reported one by one.
      if (!explained && bad++ < 5) {
        ADD_FAILURE() << "sample " << x << ": ours " << int(ours) << " peer " << int(peerCodes[i]);
      }
    }
    std::printf("%s: %d of 65536 codes differ from the peer only by input rounding\n", law.ffmpegFormat, mismatches);
    EXPECT_EQ(bad, 0);
    // Limits even the explained differences, to about 3% of the inputs.
    EXPECT_LT(mismatches, 2048);

    // Decoding: every code, against both peers, exactly.
    ASSERT_EQ(std::system(("sox -D -t raw -r 8000 -e " + std::string(law.soxEncoding) + " -b 8 -c 1 " +
                           Path("codes.bin") + " -t raw -e signed -b 16 " + Path("sox.raw"))
                              .c_str()),
              0);
    ASSERT_EQ(Run("-f " + std::string(law.ffmpegFormat) + " -ar 8000 -ac 1 -i " + Path("codes.bin") + " -f s16le " +
                  Path("ffmpeg.raw")),
              0);
    for (const char* out : {"sox.raw", "ffmpeg.raw"}) {
      std::vector<int16_t> peerPcm = ReadPcm(Path(out));
      ASSERT_EQ(peerPcm.size(), 256u) << out;
      for (int c = 0; c < 256; ++c) EXPECT_EQ(law.decode(static_cast<uint8_t>(c)), peerPcm[c]) << out << " code " << c;
    }
  }
}

// Two samples make one code byte, so each block of 320 gives 160 bytes. A shorter tail is not
// encoded: 1000 samples yield three blocks, 480 bytes. One state serves all blocks, because the
// coder adapts from sample to sample.
std::vector<uint8_t> OurG722Encode(const std::vector<int16_t>& pcm) {
  G722State* enc = G722Init(nullptr, 64000, 0);
  std::vector<uint8_t> out(pcm.size() / 2);
  size_t n = 0;
  for (size_t off = 0; off + 320 <= pcm.size(); off += 320) n += G722Encode(enc, &pcm[off], 320, &out[n]);
  out.resize(n);
  G722Free(enc);
  return out;
}

// Each code byte yields two samples. Codes go in blocks of up to 160 through a single state; for
// 400 codes the blocks are 160, 160 and 80.
std::vector<int16_t> OurG722Decode(const std::vector<uint8_t>& codes, int rate) {
  G722State* dec = G722Init(nullptr, rate, 0);
  std::vector<int16_t> out(codes.size() * 2 + 2);
  size_t n = 0;
  for (size_t off = 0; off < codes.size(); off += 160) {
    int16_t len = static_cast<int16_t>(std::min<size_t>(160, codes.size() - off));
    n += G722Decode(dec, &codes[off], len, &out[n], nullptr);
  }
  out.resize(n);
  G722Free(dec);
  return out;
}

TEST_F(G722Peer, SpeechCrossesBothWaysAt64k) {
  std::vector<int16_t> speech = coding_test::LoadSpeech16k();
  ASSERT_GE(speech.size(), 16000u);
  Write(Path("speech.raw"), speech.data(), speech.size() * 2);

  // The peer's stream decoded by us.
  ASSERT_EQ(Run("-f s16le -ar 16000 -ac 1 -i " + Path("speech.raw") + " -c:a g722 -f g722 " + Path("peer.g722")), 0);
  std::vector<uint8_t> peerStream = Read(Path("peer.g722"));
  // Allows the peer's stream to be up to 160 bytes short, which is 320 samples or 20 ms.
  ASSERT_GE(peerStream.size(), speech.size() / 2 - 160);
  std::vector<int16_t> oursFromPeer = OurG722Decode(peerStream, 64000);
  size_t delay = 0;
  double snrA = coding_test::BestSnrDb(speech, oursFromPeer, &delay);
  std::printf("peer encoder -> our decoder: SNR %.2f dB (delay %zu)\n", snrA, delay);
  EXPECT_GT(snrA, 15.0);

  // Our stream decoded by the peer.
  std::vector<uint8_t> ourStream = OurG722Encode(speech);
  Write(Path("ours.g722"), ourStream.data(), ourStream.size());
  ASSERT_EQ(Run("-f g722 -i " + Path("ours.g722") + " -f s16le -ar 16000 -ac 1 " + Path("peer_dec.raw")), 0);
  std::vector<int16_t> peerFromOurs = ReadPcm(Path("peer_dec.raw"));
  double snrB = coding_test::BestSnrDb(speech, peerFromOurs, &delay);
  std::printf("our encoder -> peer decoder: SNR %.2f dB (delay %zu)\n", snrB, delay);
  EXPECT_GT(snrB, 15.0);

  // Both coders follow the same fixed-point algorithm, so the streams and the decoded
  // samples must be identical.
  size_t common = std::min(ourStream.size(), peerStream.size());
  // Comparing empty ranges would succeed, so an empty stream has to fail here.
  ASSERT_GT(common, 0u);
  // Only the common prefix is compared, since our encoder leaves out an incomplete last block and
  // the lengths may differ.
  EXPECT_TRUE(std::equal(ourStream.begin(), ourStream.begin() + common, peerStream.begin()));
  // The peer decodes its own stream, the same bytes oursFromPeer came from, so any difference lies
  // in the decoders.
  ASSERT_EQ(Run("-f g722 -i " + Path("peer.g722") + " -f s16le -ar 16000 -ac 1 " + Path("peer_self.raw")), 0);
  std::vector<int16_t> peerSelf = ReadPcm(Path("peer_self.raw"));
  size_t n = std::min(peerSelf.size(), oursFromPeer.size());
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(std::equal(peerSelf.begin(), peerSelf.begin() + n, oursFromPeer.begin()));
}

TEST_F(G722Peer, LowRateDecodingMatchesThePeer) {
  std::vector<int16_t> speech = coding_test::LoadSpeech16k();
  Write(Path("speech.raw"), speech.data(), speech.size() * 2);
  ASSERT_EQ(Run("-f s16le -ar 16000 -ac 1 -i " + Path("speech.raw") + " -c:a g722 -f g722 " + Path("s.g722")), 0);
  std::vector<uint8_t> stream = Read(Path("s.g722"));
  ASSERT_FALSE(stream.empty());

  struct Case {
    int rate;
    int bits;
  } cases[] = {{56000, 7}, {48000, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // At the lower rates the auxiliary low bits of each octet are dropped; our unpacked
    // mode takes the remaining bits right-aligned.
    std::vector<uint8_t> codes(stream.size());
    // For example 0xB7 becomes 0x5B with 7 bits and 0x2D with 6.
    for (size_t i = 0; i < stream.size(); ++i) codes[i] = static_cast<uint8_t>(stream[i] >> (8 - c.bits));
    std::vector<int16_t> ours = OurG722Decode(codes, c.rate);
    // The peer gets the untouched 8-bit stream and is told through -bits_per_codeword how many
    // bits of each octet to use.
    ASSERT_EQ(Run("-bits_per_codeword " + std::to_string(c.bits) + " -f g722 -i " + Path("s.g722") +
                  " -f s16le -ar 16000 -ac 1 " + Path("low.raw")),
              0);
    std::vector<int16_t> peer = ReadPcm(Path("low.raw"));
    size_t n = std::min(peer.size(), ours.size());
    // Requires more than one second of audio at 16 kHz, so the comparison below cannot pass on a
    // nearly empty output.
    ASSERT_GT(n, 16000u);
    EXPECT_TRUE(std::equal(peer.begin(), peer.begin() + n, ours.begin()));
    size_t delay = 0;
    double snr = coding_test::BestSnrDb(speech, ours, &delay);
    std::printf("%d bit/s decoding: SNR %.2f dB\n", c.rate, snr);
    // The floor is lower than the 15 dB asked at 64 kbit/s, because the dropped bits cost
    // precision.
    EXPECT_GT(snr, 10.0);
  }
}

}  // namespace
