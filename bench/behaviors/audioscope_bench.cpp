// One audio-scope frame of the spectrum painter (N = 1,024 samples of 16-bit mono, 64 bars into a
// 32-bit surface: transform, logarithmic bar mapping, falling levels, bar and peak fills), beside
// what the frame needs at the least: FFTW's real transform of the same block (plan made once) and
// a plain GDI fill of 64 bars of the same heights.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <platform/gdi.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "behaviors/audioscope.h"
#include "behaviors/behavior.h"
#include "behaviors/timers.h"

namespace {

constexpr int kSamples = 1024;
constexpr int kBars = 64;
constexpr int kWidth = 128;
constexpr int kHeight = 64;

std::vector<INT16> Block() {
  std::vector<INT16> block(kSamples);
  for (int k = 0; k < kSamples; ++k) {
    block[k] = static_cast<INT16>(8000 * std::sin(2 * 3.14159265358979 * 1000 * k / 8000.0) +
                                  4000 * std::sin(2 * 3.14159265358979 * 2750 * k / 8000.0));
  }
  return block;
}

struct Dib {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  Dib() {
    BITMAPINFO info{};
    info.bmiHeader = {40, kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, bitmap);
  }
  ~Dib() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

void BM_ScopeFrame(benchmark::State& state) {
  ZELAudioScopeRecord painter;
  AudioScope* scope = ZELAudioScopeEnsure(&painter);
  scope->barStyle = 0;
  scope->sampleRate = 8000;
  scope->bitsPerSample = 16;
  scope->channels = 1;
  scope->blockBytes = scope->analysisBytes = kSamples * 2;
  scope->barCount = kBars;
  scope->barScale = kBars / 2;
  scope->levelDivisor = 1000.0f;
  scope->fallSpeed = 6;
  scope->capSettings[0] = 1;
  scope->capSettings[1] = 6;
  scope->capSettings[2] = 12;
  ZELAudioScopeAllocate(scope);
  painter.users = 1;
  painter.barWidth = 2;
  painter.barHeight = kHeight;
  painter.barSeparation = 1;
  painter.barColor = 0xFFFF0000;
  painter.peakColor = 0xFF00FF00;
  const std::vector<INT16> block = Block();
  std::memcpy(scope->sampleBlock, block.data(), kSamples * 2);
  Dib dib;
  const RECT rect{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    painter.lastPaint = GetTickCount();
    AudioScopePaint(&painter, dib.dc, &rect);
  }
}
BENCHMARK(BM_ScopeFrame);

void BM_FftwAndGdiBars(benchmark::State& state) {
  float* in = fftwf_alloc_real(kSamples);
  fftwf_complex* out = fftwf_alloc_complex(kSamples / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(kSamples, in, out, FFTW_MEASURE);
  const std::vector<INT16> block = Block();
  Dib dib;
  HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
  for (auto _ : state) {
    for (int k = 0; k < kSamples; ++k) in[k] = block[k];
    fftwf_execute(plan);
    // The same 64 bars, each from the largest magnitude of its bins (linear grouping).
    for (int j = 0; j < kBars; ++j) {
      float largest = 0;
      for (int i = j * (kSamples / 2 / kBars); i < (j + 1) * (kSamples / 2 / kBars); ++i) {
        largest = std::max(largest, std::hypot(out[i][0], out[i][1]));
      }
      const LONG height = std::min<LONG>(kHeight, static_cast<LONG>(largest / 100000.0f));
      const RECT bar{2 * j, kHeight - height, 2 * j + 1, kHeight};
      FillRect(dib.dc, &bar, brush);
    }
    benchmark::DoNotOptimize(out);
  }
  DeleteObject(brush);
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}
BENCHMARK(BM_FftwAndGdiBars);

}  // namespace
