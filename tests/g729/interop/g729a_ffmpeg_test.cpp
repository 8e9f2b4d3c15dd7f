// Our stream decoded by an independent decoder (the ffmpeg command, raw "g729" frames) must
// sound like our own decoding of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "g729/g729a_coding.h"
#include "test_tree.h"

namespace {

// Returns an empty vector when the directory can't be made or the command exits non-zero, so the
// caller's size comparison is what reports a missing or failing ffmpeg.
std::vector<int16_t> DecodeWithFfmpeg(const std::vector<uint8_t>& bits) {
  char dir[] = "/tmp/g729interopXXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string in = std::string(dir) + "/in.g729", out = std::string(dir) + "/out.raw";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // ffmpeg opens the file.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bits.data()), bits.size());
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -y -f g729 -i " + in + " -f s16le -acodec pcm_s16le -ac 1 -ar 8000 " + out;
  std::vector<int16_t> y;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // An odd trailing byte is dropped; the copy below takes s16le bytes as they are, which needs a
    // little-endian host.
    y.resize(b.size() / 2);
    std::memcpy(y.data(), b.data(), y.size() * 2);
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  // rmdir removes only an empty directory, so both files have to go first.
  rmdir(dir);
  return y;
}

TEST(G729Interop, FfmpegDecodesOurStream) {
  const auto x = g729test::ReadWavSamples(test_tree::Source("tests/g729/data/speech_8k.wav").c_str());
  ASSERT_GT(x.size(), 8000u);
  const auto bits = g729test::Encode(x);
  const auto ours = g729test::Decode(bits);
  const auto theirs = DecodeWithFfmpeg(bits);
  ASSERT_EQ(theirs.size(), ours.size());
  const double snr = g729test::SegmentalSnr(ours, theirs, 0);
  // Shifted by the coder's 40-sample delay, unlike the decoder-to-decoder comparison; this value
  // is printed but not checked.
  const double vsInput = g729test::SegmentalSnr(x, theirs, 40);
  std::printf("ffmpeg against our decoder: %.2f dB; ffmpeg against the input: %.2f dB\n", snr, vsInput);
  EXPECT_GT(snr, 10.0);
}

// One decoder state runs through the whole stream, so speech frames also follow erased, SID and
// no-data ones; only the status is checked.
TEST(G729Interop, ErasedAndSidFramesDecodeWithoutFaults) {
  const auto x = g729test::ReadWavSamples(test_tree::Source("tests/g729/data/speech_8k.wav").c_str());
  const auto bits = g729test::Encode(x);
  G729DecoderState dec;
  ASSERT_EQ(G729DecoderInit(&dec, 1), 0);
  std::mt19937 rng(5);
  const uint8_t sid[2] = {0x5A, 0x4C};
  for (size_t f = 0; f + 10 <= bits.size(); f += 10) {
    int16_t out[80];
    const unsigned r = rng() % 20;
    // Draws 0, 1 and 2 of 20 replace a frame, so about 17 in 20 stay speech (type 3).
    const int32_t type = r == 0 ? kG729FrameErased : (r == 1 ? kG729FrameSid : (r == 2 ? kG729FrameNoData : 3));
    const uint8_t* frame = type == kG729FrameSid ? sid : &bits[f];
    ASSERT_EQ(G729DecodeFrame(&dec, frame, G729FrameBytes(type), type, out), 0) << f / 10;
  }
}

}  // namespace
