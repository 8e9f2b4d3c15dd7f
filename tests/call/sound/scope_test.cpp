// The audio scope's FFT against FFTW, its sample reader and its record.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "call/sound/scope.h"

namespace {

// Compares the scope's FFT with FFTW on stereo sines of known bins, then checks the sample
// reader's limits and the life of the AudioScope record. A transform takes its samples through a
// PcmSampleReader: the reader is initialised on a block, its channel is chosen, and FFTMagnitudes
// leaves the result in the FFT object. Fft holds that object for the length of a test.
constexpr double kPi = 3.14159265358979323846;

// A stereo 16-bit block: a sine of bin `left` on the left, of bin `right` on the right.
std::vector<INT16> StereoBlock(size_t frames, double left, double right, double amplitude = 12000) {
  std::vector<INT16> block(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    // Bin k means k whole periods in the block, so a transform of the same length gathers the sine
    // in one bin instead of spreading it.
    block[2 * i] = static_cast<INT16>(amplitude * std::sin(2 * kPi * left * i / frames));
    block[2 * i + 1] = static_cast<INT16>(amplitude * std::cos(2 * kPi * right * i / frames + 0.3));
  }
  return block;
}

struct Fft {
  FFTObject* fft;
  explicit Fft(DWORD n, DWORD capacity = 44100) {
    fft = static_cast<FFTObject*>(HeapAllocExt(sizeof(FFTObject)));
    FFTCreate(fft, capacity, n);
  }
  ~Fft() {
    // Release comes first because it works on the object whose memory the next line frees.
    FFTRelease(fft);
    HeapFreeExt(fft);
  }
};

// |X[k]| of FFTW's real transform of one channel.
std::vector<double> Reference(const std::vector<INT16>& block, size_t channel, size_t n) {
  std::vector<float> in(n);
  for (size_t i = 0; i < n; ++i) in[i] = block[2 * i + channel];
  std::vector<fftwf_complex> out(n / 2 + 1);
  // FFTW_ESTIMATE plans without touching the arrays; a measuring plan would overwrite the input
  // filled above.
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out.data(), FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  std::vector<double> magnitudes(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) magnitudes[k] = std::hypot(out[k][0], out[k][1]);
  return magnitudes;
}

size_t Peak(const float* magnitudes, size_t count) {
  // Bin 0 is left out because it mixes the constant with the highest bin. The count must be at
  // least 2; of equal bins the lowest wins.
  size_t best = 1;
  for (size_t k = 1; k < count; ++k) {
    if (magnitudes[k] > magnitudes[best]) best = k;
  }
  return best;
}

TEST(ScopeFFT, MatchesFftwOnEachChannel) {
  const std::vector<INT16> block = StereoBlock(256, 20, 50);
  Fft f(256);  // a stereo 16-bit block of 1,024 bytes
  // 2 to the 7th is 128, half the 256 samples and the number of magnitudes compared below.
  EXPECT_EQ(f.fft->bits, 7);
  PcmSampleReader reader{};
  ASSERT_TRUE(PcmSampleReaderInit(&reader, TRUE, block.data(), 2, 1024));
  EXPECT_EQ(reader.channel, 3);
  for (const size_t channel : {0u, 1u}) {
    // Init leaves 3 for stereo; 0 picks the left and 1 the right samples. Nothing else is reset
    // between the rounds, so the second transform has to start at the block's beginning by itself.
    reader.channel = static_cast<INT32>(channel);
    FFTMagnitudes(&reader, f.fft);
    const std::vector<double> expected = Reference(block, channel, 256);
    EXPECT_EQ(Peak(f.fft->magnitudes, 128), channel == 0 ? 20u : 50u);
    const double top = expected[channel == 0 ? 20 : 50];
    for (size_t k = 1; k < 128; ++k) {
      // The relative part alone would allow almost nothing in the near-empty bins. A peak of about
      // 12000 x 128 = 1,536,000 adds some 154 to each bin's tolerance.
      EXPECT_NEAR(f.fft->magnitudes[k], expected[k], 0.002 * expected[k] + 1e-4 * top) << "channel " << channel
                                                                                     << " bin " << k;
    }
    // Bin 0 carries the constant and the highest bin together.
    EXPECT_NEAR(f.fft->magnitudes[0], std::hypot(expected[0], expected[128]), 0.002 * top);
  }
}

TEST(ScopeFFT, LongerTransformFindsItsPeak) {
  const std::vector<INT16> block = StereoBlock(1024, 300, 7);
  Fft f(1024);
  PcmSampleReader reader{};
  ASSERT_TRUE(PcmSampleReaderInit(&reader, TRUE, block.data(), 2, 4096));
  reader.channel = 0;
  FFTMagnitudes(&reader, f.fft);
  EXPECT_EQ(Peak(f.fft->magnitudes, 512), 300u);
}

TEST(ScopeFFT, SilenceLeavesOnlyTheApproximationsResidue) {
  const std::vector<INT16> silence(512, 0);
  Fft f(256);
  PcmSampleReader reader{};
  ASSERT_TRUE(PcmSampleReaderInit(&reader, TRUE, silence.data(), 2, 1024));
  FFTMagnitudes(&reader, f.fft);
  for (size_t k = 0; k < 128; ++k) {
    // Zero input must not give exactly zero: a change to the arithmetic that does so fails here.
    EXPECT_GT(f.fft->magnitudes[k], 0.0f) << k;
    EXPECT_LT(f.fft->magnitudes[k], 1e-6f) << k;
  }
}

TEST(ScopeReader, ChannelsWidthsAndLimits) {
  const BYTE bytes[] = {0x00, 0x80, 0x34, 0x12, 0xFF, 0x7F};
  PcmSampleReader reader{};
  ASSERT_TRUE(PcmSampleReaderInit(&reader, TRUE, bytes, 2, sizeof bytes));
  reader.channel = 0;
  EXPECT_EQ(PcmSampleReaderRead(&reader), -32768);
  reader.channel = 1;
  EXPECT_EQ(PcmSampleReaderRead(&reader), 0x1234);
  // The left sample at 4 is the last in the 6 bytes; the right one would start at 6, and the
  // reader answers 0 instead of reading on.
  reader.offset = 4;
  EXPECT_EQ(PcmSampleReaderRead(&reader), 0);  // the right sample lies past the end
  ASSERT_TRUE(PcmSampleReaderInit(&reader, FALSE, bytes, 1, sizeof bytes));
  EXPECT_EQ(reader.channel, 2);
  reader.offset = 1;
  EXPECT_EQ(PcmSampleReaderRead(&reader), -128);  // 8-bit samples read as signed bytes
  reader.offset = 5;
  EXPECT_EQ(PcmSampleReaderRead(&reader), 127);
  reader.bytesPerSample = 3;
  // An unsupported width gives -1, which is also a valid sample value, so a caller cannot tell the
  // two apart by the result.
  EXPECT_EQ(PcmSampleReaderRead(&reader), -1);
  EXPECT_FALSE(PcmSampleReaderInit(&reader, TRUE, nullptr, 2, 10));
  EXPECT_EQ(reader.data, nullptr);
  EXPECT_EQ(reader.bytesPerSample, 3u);  // unchanged but for the data
  EXPECT_EQ(PcmSampleReaderRead(&reader), -1);
}

TEST(AudioScopeRecord, DefaultsResetAndDestruction) {
  LockedPtr<AudioScope> held;
  AudioScopeInit(held.InitNew());
  AudioScope* s = held.get();
  EXPECT_EQ(s->bitsPerSample, 16);
  EXPECT_EQ(s->barCount, 40u);
  EXPECT_EQ(s->channels, 2u);
  EXPECT_EQ(s->sampleRate, 44100u);
  EXPECT_EQ(s->analysisBytes, 1024u);
  EXPECT_EQ(s->painterFlags[2], 1u);
  EXPECT_EQ(s->capSettings[2], 4u);
  EXPECT_EQ(s->resetInterval, 10u);
  EXPECT_EQ(s->fft, nullptr);
  // A format as the behaviors apply it, then a reset clears what was drawn.
  s->barLevels = static_cast<DWORD*>(HeapAllocExt(80 * sizeof(DWORD)));
  s->sampleBlock = static_cast<BYTE*>(HeapAllocExt(1026));
  // FFTCreate returns the object it is given. The 256 frames of 4 bytes make up the 1024 analysis
  // bytes.
  s->fft = FFTCreate(static_cast<FFTObject*>(HeapAllocExt(sizeof(FFTObject))), 44100, 256);
  s->reader = static_cast<PcmSampleReader*>(HeapAllocExt(sizeof(PcmSampleReader)));
  s->barLevels[79] = 5;
  s->sampleBlock[1023] = 9;
  s->counters[4] = 3;
  AudioScopeReset(s);
  EXPECT_EQ(s->barLevels[79], 0u);
  EXPECT_EQ(s->sampleBlock[1023], 0);
  EXPECT_EQ(s->counters[4], 0u);
  held.Release();  // the last share frees the arrays, the FFT and the reader
}

}  // namespace
