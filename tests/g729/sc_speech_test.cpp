// The LPC analysis chain on recorded speech: windowed autocorrelation, lag window and
// Levinson-Durbin must give a stable filter for every frame, in every column.
//
// data/speech_8k.wav was made once with:
//   espeak-ng -w sp.wav "The quick brown fox jumps over the lazy dog. Speech coding needs a stable filter."
//   sox sp.wav -r 8000 -b 16 -c 1 -e signed-integer speech_8k.wav
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "g729/g729_tables.h"
#include "g729/prim_dispatch.h"
#include "g729/sc.h"
#include "g729/sc_columns.h"
#include "harness.h"
#include "test_tree.h"

namespace {

using namespace g729test;

// The samples of a 16-bit mono PCM file.
std::vector<int16_t> ReadWav(const char* path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size;
    std::memcpy(&size, &bytes[pos + 4], 4);
    if (std::memcmp(&bytes[pos], "data", 4) == 0) {
      std::vector<int16_t> out(std::min<size_t>(size, bytes.size() - pos - 8) / 2);
      std::memcpy(out.data(), &bytes[pos + 8], out.size() * 2);
      return out;
    }
    pos += 8 + size + (size & 1);
  }
  return {};
}

// Whether the Q12 polynomial a[0..m] has every root inside the unit circle (step-down recursion).
bool Stable(const std::vector<int16_t>& a, int m) {
  std::vector<double> c(m + 1);
  for (int i = 0; i <= m; ++i) c[i] = a[i] / 4096.0;
  for (int p = m; p >= 1; --p) {
    const double k = c[p];
    if (std::fabs(k) >= 1.0) return false;
    std::vector<double> d(p);
    for (int i = 0; i < p; ++i) d[i] = (c[i] - k * c[p - i]) / (1 - k * k);
    c.assign(d.begin(), d.end());
  }
  return true;
}

TEST(ScSpeech, AnalysisGivesAStableFilterEveryFrame) {
  const std::vector<int16_t> speech = ReadWav(test_tree::Source("tests/g729/data/speech_8k.wav").c_str());
  ASSERT_GT(speech.size(), 8000u);
  ForEachColumn([&](int c) {
    const auto mul = PrimEntryAs<decltype(&g729_generic::ScMulScaled16)>(24, c);
    const auto autocorr = PrimEntryAs<decltype(&g729_generic::ScAutocorrNormalize)>(46, c);
    const auto lag = PrimEntryAs<decltype(&g729_generic::ScLagWindow)>(45, c);
    const auto lev10 = PrimEntryAs<decltype(&g729_generic::ScLevinson10)>(44, c);
    const auto lev30 = PrimEntryAs<decltype(&g729_generic::ScLevinson30)>(69, c);
    int frames = 0, voiced = 0;
    for (size_t end = 240; end <= speech.size(); end += 80, ++frames) {
      std::vector<int16_t> w(240);
      ASSERT_EQ(mul(&speech[end - 240], g729_tables::kHamwindow, w.data(), 240, 15), 0);
      // The order-12 analysis: 13 lags, rescaled until the energy fits.
      std::vector<int32_t> r(13);
      int32_t scale = 0, status;
      while ((status = autocorr(w.data(), 240, r.data(), 13, &scale)) == 12)
        for (int16_t& v : w) v = static_cast<int16_t>(v >> 2);
      ASSERT_EQ(status, 0) << "frame " << frames;
      if (r[0] > (1 << 30) && scale < 20) ++voiced;
      ASSERT_EQ(lag(r.data() + 1, 12), 0);
      std::vector<int16_t> a(11), rc(2), a12(13), rc12(12);
      int16_t err = 0, err12 = 0;
      ASSERT_EQ(lev10(r.data(), a.data(), rc.data(), &err), 0) << "frame " << frames;
      EXPECT_EQ(a[0], 4096);
      EXPECT_TRUE(Stable(a, 10)) << "frame " << frames;
      EXPECT_GE(err, 0);
      ASSERT_EQ(lev30(r.data(), 12, a12.data(), rc12.data(), &err12), 0) << "frame " << frames;
      EXPECT_TRUE(Stable(a12, 12)) << "frame " << frames;
      EXPECT_EQ(rc12[0], rc[0]);
      EXPECT_EQ(rc12[1], rc[1]);
    }
    EXPECT_GT(frames, 400);
    EXPECT_GT(voiced, 50);  // the fixture is speech, not silence
  });
}

}  // namespace

namespace {

// The primitives share nothing: threads analysing their own frames get the single-thread answer.
TEST(ScSpeech, ThreadsAnalyseIndependently) {
  const std::vector<int16_t> speech = ReadWav(test_tree::Source("tests/g729/data/speech_8k.wav").c_str());
  ASSERT_GT(speech.size(), 8000u);
  auto analyse = [&](size_t first, std::vector<int16_t>* out) {
    std::vector<int32_t> state(31, 0);
    for (size_t end = first + 240; end <= first + 240 + 80 * 40; end += 80) {
      std::vector<int16_t> w(240), a(13), rc(12);
      std::vector<int32_t> r(31);
      int32_t scale = 0;
      int16_t err = 0;
      ScMulScaled16(&speech[end - 240], g729_tables::kHamwindow, w.data(), 240, 15);
      while (ScAutocorrNormalize(w.data(), 240, r.data(), 13, &scale) == 12)
        for (int16_t& v : w) v = static_cast<int16_t>(v >> 2);
      ScLagWindow(r.data() + 1, 12);
      if (ScLevinson30(r.data(), 12, a.data(), rc.data(), &err) == 0) out->insert(out->end(), a.begin(), a.end());
      ScBackwardAutocorr30(&speech[end - 145], r.data(), state.data());
      out->insert(out->end(), r.begin(), r.end());
    }
  };
  constexpr int kThreads = 4;
  std::vector<std::vector<int16_t>> alone(kThreads), together(kThreads);
  for (int t = 0; t < kThreads; ++t) analyse(static_cast<size_t>(t) * 4000, &alone[t]);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(analyse, static_cast<size_t>(t) * 4000, &together[t]);
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(alone[t], together[t]) << t;
}

}  // namespace
