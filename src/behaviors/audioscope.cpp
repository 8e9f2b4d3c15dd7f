// The audio scope's attributes, samples and painting (see audioscope.h).
#include "behaviors/audioscope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/ringbuffer.h"
#include "behaviors/audio_internal.h"
#include "behaviors/audiosources.h"
#include "behaviors/behaviors_internal.h"
#include "behaviors/timers.h"
#include "call/sound/audio.h"
#include "paint/drawing.h"
#include "paint/skinimages.h"

namespace {

using audioread::Color;
using audioread::PictureReference;
using audioread::Real;
using audioread::SetText;

// Table slots of the analyser record used by the painter.
enum : int { kLogPositions = 0, kLogWeights = 1, kLinearWeights = 2 };
// Slots of scope->counters: the number of bins each weight table was built for, with 0 meaning not
// built.
enum : int { kLogBins = 0, kLinearBins = 1 };
// Slots of scope->fractions, the measures PaintTrace works out once and keeps between paints; 0
// means not worked out yet.
enum : int { kChannelWidth = 0, kCentre = 1, kScale = 2 };
enum : int { kOnlyPeaks = 0, kUsesBlend = 1, kPaintPeaks = 2 };
enum : int { kPeakHeight = 0, kPeakSeparation = 1, kPeakSensibility = 2 };
// Slots of painter->brushes. The colour array in AudioScopePaint has to keep this order.
enum : int { kTrace = 0, kBar = 1, kPeak = 2 };
enum : int { kBack = 0, kPower = 1, kPeakPicture = 2 };

// The level that fills a bar to its whole height. PaintSpectrum's pixel formula repeats the number
// as 12287.0, so both have to change together.
constexpr LONG kFullBar = 12287;

// Keeps sizes derived from a small rectangle usable: a height of 30 divided by 50 gives 0, which
// becomes 1. It also guards the integer divisor in PaintSpectrum.
LONG AtLeastOne(LONG v) {
  return v < 1 ? 1 : v;
}

// Holds the record's lock for a block. AudioScopeDraw, ReadAudioScopeAttributes and
// AudioScopeSetBitmaps each take it while their caller may already hold it, so the lock has to let
// the same thread enter again.
class ScopeLock {
 public:
  explicit ScopeLock(AudioScope* scope) : scope_(scope) { LockRecord(&scope_->lock); }
  ~ScopeLock() { UnlockRecord(&scope_->lock); }
  ScopeLock(const ScopeLock&) = delete;
  ScopeLock& operator=(const ScopeLock&) = delete;

 private:
  AudioScope* scope_;
};

// The result may point into the scope's own buffer and is good only until the selector is set
// again. Callers therefore copy it into a string while they hold the lock.
const char* SourceType(const AudioScope* scope) {
  return scope->sourceSelector.data && scope->sourceSelector.data[0] ? scope->sourceSelector.data : "BOTH";
}

// Replaces the picture's DC: the old one released, the new picture selected into a new one.
void SelectPicture(HDC* dc, HGDIOBJ* old, const ZELBitmapPtr& picture) {
  if (*dc) {
    // The DC's first bitmap goes back in before the DC is deleted, so that the picture is no
    // longer selected anywhere. GDI lets a bitmap be selected into only one DC at a time.
    SelectObject(*dc, *old);
    DeleteDC(*dc);
  }
  *dc = nullptr;
  *old = nullptr;
  // An unset picture just leaves both handles null; the record's destructor uses this to release
  // its DCs.
  if (!picture.IsSet() || !picture->handle) return;
  *dc = CreateCompatibleDC(nullptr);
  if (*dc) *old = SelectObject(*dc, picture->handle);
}

// Two blocks of samples added with saturation, at the sample width of the scope.
void Mix(BYTE* destination, const BYTE* source, DWORD bytes, WORD bitsPerSample) {
  if (bitsPerSample == 16) {
    // The byte blocks need not be aligned for 16-bit access, so the samples are copied into
    // vectors and back. An odd last byte stays as it was in the destination.
    std::vector<INT16> a(bytes / 2), b(bytes / 2);
    std::memcpy(a.data(), destination, a.size() * 2);
    std::memcpy(b.data(), source, b.size() * 2);
    PcmMixSaturate(static_cast<DWORD>(a.size()), b.data(), a.data());
    std::memcpy(destination, a.data(), a.size() * 2);
  } else {
    // 8-bit samples are unsigned around 128.
    for (DWORD i = 0; i < bytes; ++i) {
      // One of the two offsets of 128 is taken out again: 200 and 100 give 172, while 250 and 200
      // give 322, held at 255.
      destination[i] = static_cast<BYTE>(std::clamp(destination[i] + source[i] - 128, 0, 255));
    }
  }
}

void TilePicture(HDC dc, const RECT* rect, const ZELBitmapPtr& picture) {
  // A width or height of 0 would keep the loops below from ever advancing.
  if (!picture.IsSet() || !picture->handle || picture->width <= 0 || picture->height <= 0) return;
  HDC memory = CreateCompatibleDC(dc);
  if (!memory) return;
  HGDIOBJ old = SelectObject(memory, picture->handle);
  for (LONG y = rect->top; y < rect->bottom; y += picture->height) {
    for (LONG x = rect->left; x < rect->right; x += picture->width) {
      // The last tile of a row or column is cut to the rectangle: a width of 250 with a picture
      // 100 wide is covered by 100, 100 and 50.
      BitBlt(dc, x, y, std::min(picture->width, rect->right - x), std::min(picture->height, rect->bottom - y), memory,
             0, 0, SRCCOPY);
    }
  }
  SelectObject(memory, old);
  DeleteDC(memory);
}

void Fill(HDC dc, LONG left, LONG top, LONG right, LONG bottom, HBRUSH brush) {
  if (right <= left || bottom <= top || !brush) return;
  const RECT area{left, top, right, bottom};
  FillRect(dc, &area, brush);
}

// Rectangles of one brush filled as one region: a frame fills a bar and a peak for each of its
// bars, and a fill call costs more than the few pixels of a bar.
class FillBatch {
 public:
  void Add(LONG left, LONG top, LONG right, LONG bottom) {
    if (right > left && bottom > top) rects_.push_back(RECT{left, top, right, bottom});
  }
  void Fill(HDC dc, HBRUSH brush) {
    if (rects_.empty() || !brush) return;
    // ExtCreateRegion expects one block with the header followed directly by the rectangles. The
    // bounding rectangle in the header has to enclose them all, hence the union below.
    std::vector<BYTE> bytes(sizeof(RGNDATAHEADER) + rects_.size() * sizeof(RECT));
    auto* data = reinterpret_cast<RGNDATA*>(bytes.data());
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = static_cast<DWORD>(rects_.size());
    data->rdh.nRgnSize = static_cast<DWORD>(rects_.size() * sizeof(RECT));
    RECT bound = rects_.front();
    for (const RECT& r : rects_) UnionRect(&bound, &bound, &r);
    data->rdh.rcBound = bound;
    std::memcpy(bytes.data() + sizeof(RGNDATAHEADER), rects_.data(), rects_.size() * sizeof(RECT));
    HRGN region = ExtCreateRegion(nullptr, static_cast<DWORD>(bytes.size()), data);
    if (region) {
      FillRgn(dc, region, brush);
      DeleteObject(region);
    } else {
      // If the region cannot be made, the rectangles are filled one by one; the picture is the
      // same, only slower.
      for (const RECT& r : rects_) FillRect(dc, &r, brush);
    }
    rects_.clear();
  }

 private:
  std::vector<RECT> rects_;
};

// Turns the newest n bytes into bars: each channel is transformed, its magnitudes are weighted and
// gathered into barCount levels, and the levels are smoothed against the previous paint and drawn
// with their peak marks. barLevels and capPositions carry the state from paint to paint. The
// caller holds the scope's lock, since the reader, the transform and all tables are shared.
void PaintSpectrum(ZELAudioScopeRecord* painter, AudioScope* scope, HDC dc, const RECT* rect, DWORD n) {
  const DWORD bytesPerSample = scope->bitsPerSample / 8;
  const BOOL stereo = scope->channels == 2;
  // The reader starts at blockBytes - n, so only the end of the block is analysed: with 128 bytes
  // in the block and n at 64 it starts at byte 64. n must not exceed blockBytes.
  if (!scope->fft || !scope->reader || !scope->sampleBlock || n == 0 ||
      !PcmSampleReaderInit(scope->reader, stereo, scope->sampleBlock + (scope->blockBytes - n), bytesPerSample, n))
    return;
  float divisor = scope->levelDivisor;
  if (scope->levelAdjustment > 0) {
    // The gain is a percentage taken off the divisor: a divisor of 2 with a gain of 50 becomes 1,
    // which doubles the levels. Zero or negative gains change nothing.
    divisor = divisor - divisor / 100.0f * static_cast<float>(scope->levelAdjustment);
  }
  const LONG rectWidth = rect->right - rect->left;
  const LONG rectHeight = rect->bottom - rect->top;
  const DWORD bars = scope->barCount;
  const LONG barHeight = painter->barHeight;
  const LONG peakHeight = static_cast<LONG>(scope->capSettings[kPeakHeight]);
  const LONG peakSeparation = static_cast<LONG>(scope->capSettings[kPeakSeparation]);
  const LONG peakSensibility = static_cast<LONG>(scope->capSettings[kPeakSensibility]);
  const bool onlyPeaks = scope->painterFlags[kOnlyPeaks] != 0;
  const bool paintPeaks = scope->painterFlags[kPaintPeaks] != 0;
  const DWORD transformSize = scope->fft->size / 2;  // magnitudes per channel
  // Only the whole part of the divisor counts here: 2.5 works as 2, and 0.4 becomes 0 and is
  // raised to 1.
  const LONG frequencyDivisor = AtLeastOne(static_cast<LONG>(scope->frameDivisor));
  // A higher divisor drops the upper frequencies. With a transform of 512 there are 256
  // magnitudes, and a divisor of 2 keeps the lowest 128.
  const DWORD bins = std::min<DWORD>(transformSize / frequencyDivisor, scope->analysisBytes);
  const DWORD perBar = bars ? bins / bars : 0;
  float* positions = scope->weighting[kLogPositions];
  float* logWeights = scope->weighting[kLogWeights];
  float* linearWeights = scope->weighting[kLinearWeights];
  if (!positions || !logWeights || !linearWeights || !scope->currentLevels || !scope->barLevels || !scope->capPositions)
    return;

  if (scope->counters[kLogBins] == 0 || scope->counters[kLogBins] != bins) {
    const float binWidth = static_cast<float>(scope->sampleRate / 2) / static_cast<float>(transformSize);
    const float highest = static_cast<float>(bins) * binWidth;
    // Spreads the decades from 20 Hz to the highest bin over barScale positions. At 8000 samples a
    // second and 256 magnitudes a bin is 15.625 Hz wide; 128 bins reach 2000 Hz, two decades, so a
    // barScale of 40 gives 20 positions a decade and bin 64 (1000 Hz) lands at about 33.98.
    const float scale = static_cast<float>(scope->barScale) / (std::log10(highest) - std::log10(20.0f));
    for (DWORD i = 0; i < bins; ++i) {
      // The lowest bin has no logarithm: it joins the first bar.
      const float position = i == 0 ? 0.0f : (std::log10(static_cast<float>(i) * binWidth) - std::log10(20.0f)) * scale;
      positions[i] = position;
      logWeights[i] =
          std::sinh(position * static_cast<float>(6.283185307179586) / highest) * position + 0.009999999776482582f;
    }
    scope->counters[kLogBins] = bins;
  }
  if (scope->counters[kLinearBins] == 0 || scope->counters[kLinearBins] != bins || painter->linearWidth != rectWidth) {
    for (DWORD i = 0; i < bins; ++i) {
      // The weight grows with the bin: 0.01 for bin 0 and about 0.56 for bin 1000, which lifts the
      // higher bins against the low ones.
      linearWeights[i] = static_cast<float>(std::sinh(i * 0.0005235987755982988) + 0.01);
    }
    scope->counters[kLinearBins] = bins;
    painter->linearWidth = rectWidth;
  }
  const bool logarithmic = scope->logarithmicAxis != 0;
  const float* weights = logarithmic ? logWeights : linearWeights;

  HBRUSH barBrush = painter->brushes[kBar];
  HBRUSH peakBrush = painter->brushes[kPeak];
  // Filled bars apart from each other never cover an earlier bar's peak, so all bars can be
  // filled first and all peaks over them, each set at once. Overlapping bars and pictures (a peak
  // picture may be wider than its bar) keep the order of one bar and its peak after another.
  const bool batched =
      painter->barSeparation >= 0 && painter->barWidth > 0 && !painter->powerDC && !painter->peakDC;
  FillBatch barFills, peakFills;
  // Sends a rectangle to its batch or straight to the DC. Either way the calls are made in drawing
  // order, which matters only when nothing is batched.
  auto fill = [&](FillBatch& batch, LONG left, LONG top, LONG right, LONG bottom, HBRUSH brush) {
    if (!brush) return;
    if (batched)
      batch.Add(left, top, right, bottom);
    else
      Fill(dc, left, top, right, bottom, brush);
  };
  // Runs on across the channels, so the second channel's bars continue to the right of the
  // first's. With 32 bars, a bar width of 6 and a separation of 2, its first bar starts at 6 * 32
  // + 2 = 194.
  DWORD barCounter = 0;
  LONG channelStart = 0;
  const DWORD channels = std::min<DWORD>(scope->channels, 2);
  for (DWORD c = 0; c < channels; ++c) {
    // currentLevels is reused for each channel; without the reset, bars that get no bin would show
    // the previous channel's level.
    std::fill(scope->currentLevels, scope->currentLevels + bars, 0);
    scope->reader->channel = c == 1 ? 1 : 0;
    FFTMagnitudes(scope->reader, scope->fft);
    const float* magnitudes = scope->fft->magnitudes;
    DWORD bar = 0;
    DWORD counter = 0;
    LONG running = 0;
    for (DWORD i = 0; i < bins; ++i) {
      float value = weights[i] * magnitudes[i];
      if (value > 0) value /= divisor;
      // The clamp keeps the value inside the range of LONG, since converting a float beyond it is
      // undefined.
      const LONG truncated = static_cast<LONG>(std::clamp(value, -2.0e9f, 2.0e9f));
      // A bar shows the strongest of its bins and not their mean, so a single tone stays visible
      // among quiet neighbours.
      if (truncated > running) running = truncated;
      bool close = false;
      if (logarithmic) {
        // Bins under 20 Hz have negative positions: bin 1 at 15.625 Hz gives about -2.14 in the
        // example above, which counts as 2. A bin closes at most one bar even if its position
        // skips several, so at the low end bars follow each other bin by bin.
        close = static_cast<DWORD>(std::labs(static_cast<long>(positions[i]))) > bar;
      } else if (++counter > perBar) {
        counter = 0;
        close = true;
      }
      // The check on bar keeps the writes inside currentLevels when there are more closings than
      // bars; later bins are then ignored.
      if (close && bar < bars) {
        scope->currentLevels[bar] = static_cast<DWORD>(std::min(running, kFullBar));
        ++bar;
        running = 0;
      }
    }
    // The bar still open after the last bin gets what was gathered for it. Bars after it keep the
    // 0 from the reset.
    if (bar < bars) scope->currentLevels[bar] = static_cast<DWORD>(running);

    for (DWORD j = 0; j < bars; ++j, ++barCounter) {
      // Both channels share the array, the second starting at index bars, so it needs room for
      // channels * bars entries.
      DWORD& shown = scope->barLevels[c * bars + j];
      const DWORD now = scope->currentLevels[j];
      if (now >= shown) {
        shown = now;
      } else {
        // A level rises at once but falls by fallSpeed * 110 a paint: at a speed of 10 a full bar
        // of 12287 needs 12 paints to reach 0. The signed subtraction lets 500 - 1100 be seen as
        // negative and set to 0 instead of wrapping round.
        const LONG fallen = static_cast<LONG>(shown) - static_cast<LONG>(scope->fallSpeed * 110);
        shown = fallen < 0 ? 0 : static_cast<DWORD>(fallen);
      }
      // With a bar height of 100 a level of 6144 gives 50 pixels. The minimum also holds the last
      // open bar, whose level was stored without the kFullBar limit.
      const LONG pixels = std::min(barHeight, static_cast<LONG>(shown * (barHeight / 12287.0)));
      const LONG top = barHeight - pixels;
      const LONG left = painter->barWidth * static_cast<LONG>(barCounter) + channelStart;
      const LONG right = left + painter->barWidth - painter->barSeparation;
      if (!onlyPeaks) {
        if (painter->powerDC) {
          // The source row equals the target row, so the picture stays in place and a higher level
          // uncovers more of it from the bottom up.
          BitBlt(dc, left, top, painter->barWidth, rectHeight, painter->powerDC, 0, top, SRCCOPY);
        } else if (painter->flip == 0) {
          fill(barFills, left, top, right, rectHeight, barBrush);
        } else {
          // Flipped bars hang from the top: with both heights at 100 and 30 pixels to show, top is
          // 70 and rows 0 to 30 are filled.
          fill(barFills, left, 0, right, rectHeight - top, barBrush);
        }
      }
      if (!paintPeaks) continue;
      DWORD& stored = scope->capPositions[c * bars + j];
      LONG peak = static_cast<LONG>(stored);
      if (onlyPeaks) {
        // Without bars the mark simply follows the level; it does not fall at its own pace.
        peak = top;
      } else {
        // Positions count downwards, so a mark above its bar sinks by peakSensibility a paint.
        // With a rectangle height of 100, a step of 20 and the bar's top at 70, a mark at 30 goes
        // to 50 and then to 70.
        if (peak < top) peak = std::min(peak + peakSensibility, rectHeight);
        // A bar reaching the mark carries it along. Near the bottom the mark rests where the
        // separation, subtracted again below, puts it on the edge: height 100, mark height 2 and
        // separation 10 store 108, drawn from 98 to 100.
        if (top <= peak) peak = top >= rectHeight - peakHeight ? peakSeparation + rectHeight - peakHeight : top;
      }
      stored = static_cast<DWORD>(std::max<LONG>(peak, 0));
      const LONG y = std::max<LONG>(peak - peakSeparation, 0);
      if (painter->peakDC) {
        const LONG pictureWidth = scope->bitmaps[kPeakPicture].IsSet() ? scope->bitmaps[kPeakPicture]->width : 0;
        BitBlt(dc, left, y, pictureWidth, peakHeight, painter->peakDC, 0, y, SRCCOPY);
      } else if (painter->flip == 0) {
        fill(peakFills, left, y, right, y + peakHeight, peakBrush);
      } else {
        fill(peakFills, left, barHeight - y, right, barHeight + peakHeight - y, peakBrush);
      }
    }
    // The second channel's bars stand apart from the first's by a bar gap.
    channelStart += painter->barSeparation;
  }
  // Peaks come second so that they lie over the bars. When nothing was batched both sets are empty
  // and these calls do nothing.
  barFills.Fill(dc, barBrush);
  peakFills.Fill(dc, peakBrush);
}

// Draws the newest n bytes as one line per channel, the channels side by side. The caller holds
// the scope's lock, because the point arrays and the kept fractions belong to the scope.
void PaintTrace(ZELAudioScopeRecord* painter, AudioScope* scope, HDC dc, const RECT* rect, DWORD n) {
  const DWORD bytesPerSample = scope->bitsPerSample / 8;
  const DWORD channels = std::clamp<DWORD>(scope->channels, 1, 2);
  if (!scope->sampleBlock || n == 0 || bytesPerSample == 0 || !scope->points[0] || !scope->points[1]) return;
  const DWORD color = painter->traceColor;
  // The colour holds red in its third byte while a COLORREF holds it in the lowest, so the bytes
  // are taken apart: 0xFF8000 becomes RGB(255, 128, 0). The top byte is dropped.
  HPEN pen = CreatePen(PS_SOLID, painter->lineSize, RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  const LONG rectWidth = rect->right - rect->left;
  const LONG rectHeight = rect->bottom - rect->top;
  float* kept = scope->fractions;
  if (kept[kChannelWidth] == 0) kept[kChannelWidth] = static_cast<float>(rectWidth) / static_cast<float>(channels);
  if (kept[kCentre] == 0) kept[kCentre] = static_cast<float>(rectHeight) * 0.5f;
  // Computed only while the slot is 0, so the reductions yOf makes to the scale last into later
  // paints. A sample of 32767 moves the line by the rectangle's width over the divisor.
  if (kept[kScale] == 0) {
    const float divisor = scope->frameDivisor != 0 ? scope->frameDivisor : 1.0f;
    kept[kScale] = static_cast<float>(rectWidth) / divisor / 32767.0f;
  }
  const float channelWidth = kept[kChannelWidth];
  const float centre = kept[kCentre];
  const DWORD samples = n / bytesPerSample;
  const DWORD frames = samples / channels;
  // 128 bytes of 16-bit stereo are 64 samples or 32 frames; on a rectangle 320 wide each channel
  // has 160 pixels and a step of 5.
  const float step = frames ? channelWidth / static_cast<float>(frames) : 0.0f;
  const BYTE* block = scope->sampleBlock + (scope->blockBytes - n);
  const auto sampleAt = [&](DWORD index) -> float {
    // Brings 8-bit samples to the 16-bit range so that one scale fits both: 255 gives 32512, 128
    // gives 0 and 0 gives -32768.
    if (bytesPerSample == 1) return static_cast<float>((static_cast<int>(block[index]) - 128) * 256);
    // Put together from two bytes, low byte first, so the block needs no 16-bit alignment.
    return static_cast<float>(static_cast<INT16>(block[index * 2] | (block[index * 2 + 1] << 8)));
  };
  // Each array has to hold a POINT for every frame after the first, and three for each when
  // subMode is set.
  auto* first = reinterpret_cast<POINT*>(scope->points[0]);
  auto* second = reinterpret_cast<POINT*>(scope->points[1]);
  int firstCount = 0;
  int secondCount = 0;
  const LONG middle = static_cast<LONG>(centre);
  const auto yOf = [&](float sample) {
    const LONG y = static_cast<LONG>(sample * kept[kScale] + centre);
    // A trace leaving the rectangle turns the scale down a little for the next samples.
    if (y >= rectHeight) kept[kScale] -= 9.999999747378752e-06f;
    return y;
  };
  float x = 0.0f;
  bool firstFrame = true;
  // The condition needs a whole frame, so a single sample left over at the end of a stereo block
  // is dropped.
  for (DWORD k = 0; k + channels <= samples; k += channels) {
    const LONG x1 = static_cast<LONG>(x);
    const LONG y1 = yOf(sampleAt(k));
    const LONG y2 = channels == 2 ? yOf(sampleAt(k + 1)) : 0;
    if (!firstFrame) {
      first[firstCount++] = POINT{x1, y1};
      // Every frame adds the sample, its mirror image about the centre and the centre itself,
      // which makes a symmetric shape of upright strokes. With the centre at 50 and a sample at 30
      // the points are 30, 70 and 50.
      if (painter->subMode) {
        first[firstCount++] = POINT{x1, 2 * middle - y1};
        first[firstCount++] = POINT{x1, middle};
      }
      if (channels == 2) {
        const LONG x2 = static_cast<LONG>(x + channelWidth);
        second[secondCount++] = POINT{x2, y2};
        if (painter->subMode) {
          second[secondCount++] = POINT{x2, 2 * middle - y2};
          second[secondCount++] = POINT{x2, middle};
        }
      }
    }
    firstFrame = false;
    x += step;
  }
  if (firstCount > 1) Polyline(dc, first, firstCount);
  if (secondCount > 1) Polyline(dc, second, secondCount);
  // The pen has to leave the DC before it is deleted, as a GDI pen must not be deleted while
  // selected.
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

}  // namespace

// The body runs before the members are destroyed, so the pictures are taken out of their DCs while
// this record still holds the scope that refers to them.
ZELAudioScopeRecord::~ZELAudioScopeRecord() {
  for (HBRUSH& brush : brushes) {
    if (brush) DeleteObject(brush);
    brush = nullptr;
  }
  const ZELBitmapPtr none;
  SelectPicture(&powerDC, &powerOld, none);
  SelectPicture(&peakDC, &peakOld, none);
}

// Creates the scope on first use and initialises it only then; later calls return the same one
// with its state. Null without a painter or when the creation fails.
AudioScope* ZELAudioScopeEnsure(ZELAudioScopeRecord* painter) {
  if (!painter) return nullptr;
  if (!painter->scope.IsSet()) {
    if (AudioScope* created = painter->scope.InitNew()) AudioScopeInit(created);
  }
  return painter->scope.IsSet() ? painter->scope.get() : nullptr;
}

// Rounds up to a power of two by filling all bits below the highest one: 80 becomes 79, then 127,
// then 128. Taking 1 off first keeps 64 at 64. Values above 0x80000000 wrap to 0.
DWORD AudioScopeRoundUp(DWORD v) {
  if (v == 0) return 0;
  v -= 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

// The power path comes before the painter and the back path after it; all three are plain strings,
// so a swapped pair still compiles. An empty or null path leaves the picture already there.
void AudioScopeSetBitmaps(const char* powerPath, ZELAudioScopeRecord* painter, const char* backPath,
                          const char* peakPath) {
  AudioScope* scope = painter && painter->scope.IsSet() ? painter->scope.get() : nullptr;
  if (!scope) return;
  ScopeLock held(scope);
  if (backPath && backPath[0]) SKINLoadImage(backPath, &scope->bitmaps[kBack], 0, nullptr, nullptr);
  if (powerPath && powerPath[0]) {
    SKINLoadImage(powerPath, &scope->bitmaps[kPower], 0, nullptr, nullptr);
    SelectPicture(&painter->powerDC, &painter->powerOld, scope->bitmaps[kPower]);
    if (scope->bitmaps[kPower].IsSet() && scope->bitmaps[kPower]->handle) {
      // The picture sets the bar size. ReadAudioScopeAttributes relies on this having happened
      // before it reads the bar width and height, where these values serve as fallbacks.
      painter->barWidth = scope->bitmaps[kPower]->width;
      painter->barHeight = scope->bitmaps[kPower]->height;
    }
  }
  if (peakPath && peakPath[0]) {
    SKINLoadImage(peakPath, &scope->bitmaps[kPeakPicture], 0, nullptr, nullptr);
    SelectPicture(&painter->peakDC, &painter->peakOld, scope->bitmaps[kPeakPicture]);
  }
}

BOOL ReadAudioScopeAttributes(ZELAudioScopeRecord* painter, IHTMLElement* element, const RECT* rect) {
  ZELBehavior* behavior = painter ? painter->behavior : nullptr;
  AudioScope* scope = painter && painter->scope.IsSet() ? painter->scope.get() : nullptr;
  if (!behavior || !scope || !element) return 0;
  // With nothing pending the answer is 1 without reading. The 0 above leaves the refresh pending,
  // so a later paint tries again.
  if (!behavior->refreshPending) return 1;
  const LONG W = rect ? rect->right - rect->left : 0;
  const LONG H = rect ? rect->bottom - rect->top : 0;
  ScopeLock held(scope);
  const std::string back = PictureReference(element, u"ASBackBitmap");
  const std::string power = PictureReference(element, u"ASPowerBitmap");
  const std::string peak = PictureReference(element, u"ASPeakBitmap");
  SetText(&painter->backPath, back);
  SetText(&painter->powerPath, power);
  SetText(&painter->peakPath, peak);
  const bool havePower = !power.empty();
  AudioScopeSetBitmaps(power.c_str(), painter, back.c_str(), peak.c_str());
  const bool powerLoaded = havePower && scope->bitmaps[kPower].IsSet() && scope->bitmaps[kPower]->handle;

  const auto Int = [&](const WCHAR* name, LONG fallback) { return ZELElementReadInt(element, name, fallback); };
  scope->barStyle = static_cast<DWORD>(Int(u"ASMode", 0));
  painter->subMode = Int(u"ASSubMode", 0);
  scope->sampleRate = static_cast<DWORD>(Int(u"ASSampleRate", 8000));
  scope->bitsPerSample = static_cast<WORD>(Int(u"ASBitsPerSample", 16));
  scope->channels = static_cast<DWORD>(Int(u"ASChannels", 1));
  painter->refreshMs = AtLeastOne(Int(u"ASRefreshInterval", 40));
  // The analyser keeps its refresh in 10-ms units.
  scope->resetInterval = static_cast<DWORD>(AtLeastOne(painter->refreshMs / 10));
  // The order of the reads matters from here: the block size falls back on the sample rate, the
  // part to analyse on the block size. By default 8000 / 100 = 80 bytes are rounded up to 128.
  scope->blockBytes =
      AudioScopeRoundUp(static_cast<DWORD>(Int(u"ASSampleWidth", static_cast<LONG>(scope->sampleRate / 100))));
  scope->analysisBytes =
      AudioScopeRoundUp(static_cast<DWORD>(Int(u"ASSampleWidthToProcess", static_cast<LONG>(scope->blockBytes))));
  // The default is one bar for each pixel of width. A negative number would turn into a huge count
  // as a DWORD, hence the lower limit of 0.
  scope->barCount = static_cast<DWORD>(std::max<LONG>(0, Int(u"ASWidth", W)));
  scope->barScale = static_cast<DWORD>(Int(u"ASSensibility", static_cast<LONG>(scope->barCount / 2)));
  scope->frameDivisor = static_cast<float>(Real(element, u"ASFreqDivisor", 1.0));
  scope->levelDivisor = static_cast<float>(Real(element, u"ASSignalDivisor", 1.0));
  scope->levelAdjustment = Real(element, u"ASGain", 0.0);
  scope->fallSpeed = static_cast<DWORD>(Int(u"ASPowerDecay", H / 10));
  scope->capSettings[kPeakHeight] = static_cast<DWORD>(Int(u"ASPeakHeight", AtLeastOne(H / 50)));
  scope->capSettings[kPeakSeparation] = static_cast<DWORD>(Int(u"ASPeakSeparation", AtLeastOne(H / 10)));
  scope->capSettings[kPeakSensibility] = static_cast<DWORD>(Int(u"ASPeakSensibility", AtLeastOne(H / 5)));
  painter->lineSize = Int(u"ASLineSize", 1);
  // A loaded power picture gave the bar size; the attributes still win.
  painter->barWidth = Int(u"ASBarWidth", powerLoaded ? painter->barWidth : AtLeastOne(H / 10));
  painter->barHeight = Int(u"ASBarHeight", powerLoaded ? painter->barHeight : AtLeastOne(H));
  painter->barSeparation = Int(u"ASBarSeparation", AtLeastOne(H / 50));
  painter->gridHeight = Int(u"ASBarGridHeight", AtLeastOne(H / 50));
  painter->gridSeparation = Int(u"ASBarGridSeparation", AtLeastOne(H / 50));
  scope->painterFlags[kPaintPeaks] = static_cast<DWORD>(ZELElementReadSwitch(element, u"ASPaintPeaks", 1));
  scope->painterFlags[kOnlyPeaks] = static_cast<DWORD>(ZELElementReadSwitch(element, u"ASOnlyPaintPeaks", 0));
  painter->flip = Int(u"ASFlip", 0);
  scope->painterFlags[kUsesBlend] = static_cast<DWORD>(ZELElementReadSwitch(element, u"ASUsesBlend", 0));
  // ASColor stands in for a missing line colour, and the line colour for missing bar and peak
  // colours, so one attribute can colour the whole scope.
  const DWORD color = Color(element, u"ASColor", 0xFFFFFFFF);
  painter->traceColor = Color(element, u"ASLineColor", color);
  painter->barColor = Color(element, u"ASBarColor", painter->traceColor);
  painter->peakColor = Color(element, u"ASPeakColor", painter->traceColor);
  // The brushes hold the old colours; once they are gone, AudioScopePaint makes new ones from the
  // colours just read.
  for (HBRUSH& brush : painter->brushes) {
    if (brush) DeleteObject(brush);
    brush = nullptr;
  }

  VARIANT source;
  VariantInit(&source);
  BSTR name = SysAllocString(u"ASSourceData");
  if (FAILED(element->getAttribute(name, 0, &source))) VariantInit(&source);
  SysFreeString(name);
  VariantClear(&scope->source);
  // The plain copy hands the object over to the scope, so source is not cleared on this path. The
  // scope's former source was released just above.
  if (source.vt != VT_NULL)
    scope->source = source;
  else
    VariantClear(&source);
  BOOL found = FALSE;
  const std::string type = ZELElementReadValue(element, u"ASSourceType", &found);
  SetText(&scope->sourceSelector, found && !type.empty() ? type : "BOTH");

  if (ZELAudioSourceIsCall(&scope->source)) {
    const ZELBehaviorCallAudio call = ZELGetBehaviorCallAudio();
    const std::string which = SourceType(scope);
    if (call.sizeBuffer) {
      // "BOTH" sizes both directions, since AudioScopeFetchSamples then reads blockBytes from
      // each. The words are compared with their case.
      if (which == "INPUT" || which == "BOTH") call.sizeBuffer(&scope->source, FALSE, scope->blockBytes);
      if (which == "OUTPUT" || which == "BOTH") call.sizeBuffer(&scope->source, TRUE, scope->blockBytes);
    }
  } else {
    ZELAudioSourceSizeHandleBuffer(&scope->source, scope->blockBytes);
  }
  // Cleared only after everything has been read, under the same lock, so the flag never claims a
  // half-read set of attributes is complete.
  behavior->refreshPending = 0;
  return 1;
}

// Fills sampleBlock from the source and returns blockBytes, or 0 when nothing could be read. The
// lock keeps a paint from seeing a half-written block.
DWORD AudioScopeFetchSamples(AudioScope* scope) {
  if (!scope) return 0;
  ScopeLock held(scope);
  const DWORD bytes = scope->blockBytes;
  // The size check covers a block size that has been read while the buffer is still the smaller,
  // earlier one.
  if (!scope->sampleBlock || bytes == 0 || scope->sampleBlockSize < bytes) return 0;
  std::memset(scope->sampleBlock, 0, bytes);
  if (!ZELAudioSourceIsCall(&scope->source)) {
    return ZELAudioSourceReadHandle(&scope->source, scope->sampleBlock, bytes) ? bytes : 0;
  }
  const ZELBehaviorCallAudio call = ZELGetBehaviorCallAudio();
  if (!call.read) return 0;
  const std::string which = SourceType(scope);
  if (which == "INPUT" || which == "OUTPUT") {
    return call.read(&scope->source, which == "OUTPUT", scope->sampleBlock, bytes) ? bytes : 0;
  }
  if (which != "BOTH") return 0;
  // Each direction is read into a block of its own, because one may fail while the other delivers;
  // the one that succeeded is then shown alone.
  std::vector<BYTE> input(bytes), output(bytes);
  const BOOL haveInput = call.read(&scope->source, FALSE, input.data(), bytes);
  const BOOL haveOutput = call.read(&scope->source, TRUE, output.data(), bytes);
  if (!haveInput && !haveOutput) return 0;
  if (scope->bitsPerSample != 16) {
    // Silence is 128 in unsigned 8-bit samples. Mixing into zeros would pull every sample down by
    // 128.
    std::memset(scope->sampleBlock, 128, bytes);
  }
  if (haveInput) Mix(scope->sampleBlock, input.data(), bytes, scope->bitsPerSample);
  if (haveOutput) Mix(scope->sampleBlock, output.data(), bytes, scope->bitsPerSample);
  return bytes;
}

LONG AudioScopePaint(ZELAudioScopeRecord* painter, HDC dc, const RECT* rect) {
  AudioScope* scope = painter && painter->scope.IsSet() ? painter->scope.get() : nullptr;
  if (!scope || !dc || !rect) return 0;
  ScopeLock held(scope);
  // Limits the painters to what both sizes allow, which keeps their start offset blockBytes - n
  // from going below 0.
  const DWORD n = std::min(scope->blockBytes, scope->analysisBytes);
  const DWORD now = GetTickCount();
  // After a gap of more than ten refresh intervals, 400 ms at the default of 40, the scope is
  // reset before painting. The unsigned difference stays right when the tick count wraps round.
  if (now - painter->lastPaint > static_cast<DWORD>(10 * painter->refreshMs)) AudioScopeReset(scope);
  painter->lastPaint = now;
  const DWORD colors[3] = {painter->traceColor, painter->barColor, painter->peakColor};
  for (int i = 0; i < 3; ++i) {
    // Made on the first paint after the attributes were read, then kept for later paints.
    if (!painter->brushes[i]) painter->brushes[i] = CreateAlphaBrush(dc, colors[i]);
  }
  TilePicture(dc, rect, scope->bitmaps[kBack]);
  // Without users only the background appears. The same holds for a barStyle other than 0 and 1.
  if (painter->users <= 0) return 0;
  if (scope->barStyle == 0) {
    PaintSpectrum(painter, scope, dc, rect, n);
  } else if (scope->barStyle == 1) {
    PaintTrace(painter, scope, dc, rect, n);
  }
  return 0;
}

LONG AudioScopeDraw(ZELBehavior* behavior, IHTMLElement* element, HDC dc, const RECT* rect) {
  ZELAudioScopeRecord* painter = behavior ? behavior->records.audioScope : nullptr;
  AudioScope* scope = ZELAudioScopeEnsure(painter);
  if (!scope) return 0;
  if (behavior->refreshPending) {
    // Reading and allocating share one hold of the lock, so AudioScopeFetchSamples cannot run
    // between the new sizes and their buffers. It is released before AudioScopePaint, which takes
    // it again.
    ScopeLock held(scope);
    if (ReadAudioScopeAttributes(painter, element, rect)) ZELAudioScopeAllocate(scope);
  }
  return AudioScopePaint(painter, dc, rect);
}
