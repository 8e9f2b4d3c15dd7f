/*
 * Turns 160-sample blocks into entropy-coded packets of one or two halves, and turns such packets
 * back into samples. Each half passes through band split, pitch analysis, LPC analysis, filtering
 * with the quantised parameters and spectrum coding, and is coded again at a smaller scale while
 * it is too long. Filter memories, bit stream and position counters live in the encoder or decoder
 * struct, so blocks must arrive in order and one struct serves one stream. The encoder also keeps
 * what it coded, from which the last frame can be coded again without the audio.
 */
#include "media/coding/codecs/isac/lower_band.h"

#include <cmath>
#include <cstring>

#include "media/coding/codecs/isac/bandwidth_estimator.h"
#include "media/coding/codecs/isac/rate_control.h"

namespace dederi {

namespace {

constexpr int kSub = kIsacSubBand;

// Anything but 480 or 960 samples gives -1, which both callers turn into -6430 before a symbol is
// coded.
int FrameSymbol(int frameLength) {
  return frameLength == 480 ? 1 : (frameLength == 960 ? 2 : -1);
}

void CodeFrameLength(IsacBitStream* s, int symbol) {
  const uint16_t* cdf = kIsacFrameLengthCdf;
  IsacEncodeSymbols(s, &symbol, &cdf, 1);
}

void CodeBandwidthIndex(IsacBitStream* s, int index) {
  const uint16_t* cdf = kIsacBandwidthIndexCdf;
  IsacEncodeSymbols(s, &index, &cdf, 1);
}

// Everything the limit loop needs to code the LPC gains and the spectrum again.
struct CoderSnapshot {
  IsacBitStream stream;  // prefix up to the position; a later carry may have changed any of it
  double lowGains[kIsacSubFrames], highGains[kIsacSubFrames];
};

// Called after the shape is coded and before the gains are, so the kept gains are the unquantised
// ones and a restored stream continues with the gain symbols. The byte at position is copied too:
// at position 37 that makes 38 bytes, capped at the buffer size.
void TakeSnapshot(const IsacBitStream& s, const IsacLpcSets& sets, CoderSnapshot* snap) {
  snap->stream.intervalWidth = s.intervalWidth;
  snap->stream.low = s.low;
  snap->stream.position = s.position;
  snap->stream.length = s.length;
  std::memcpy(snap->stream.stream, s.stream, s.position + 1 < kIsacStreamBytes ? s.position + 1 : kIsacStreamBytes);
  for (int k = 0; k < kIsacSubFrames; ++k) {
    snap->lowGains[k] = sets.low[k][0];
    snap->highGains[k] = sets.high[k][0];
  }
}

void RestoreSnapshot(const CoderSnapshot& snap, IsacBitStream* s) {
  s->intervalWidth = snap.stream.intervalWidth;
  s->low = snap.stream.low;
  s->position = snap.stream.position;
  std::memcpy(s->stream, snap.stream.stream,
              snap.stream.position + 1 < kIsacStreamBytes ? snap.stream.position + 1 : kIsacStreamBytes);
}

// The cast drops the fraction toward zero, so with scale 0.4 a 7 becomes 2 and values from -2 to 2
// vanish. Input and output may be the same arrays, as in the encoder's limit loop.
void ScaleSpectrum(const int16_t* re, const int16_t* im, double scale, int16_t* outRe, int16_t* outIm) {
  for (int i = 0; i < kIsacCoefficients; ++i) {
    outRe[i] = static_cast<int16_t>(re[i] * scale);
    outIm[i] = static_cast<int16_t>(im[i] * scale);
  }
}

}  // namespace

void IsacInitLowerBandEncoder(IsacLowerBandEncoder* e, int newFrameLength) {
  // Zeroing has to come first, because the initialisers below write into the cleared struct. It
  // also leaves bufferPosition and frameHalf at 0, which makes the first block pick up
  // newFrameLength.
  std::memset(e, 0, sizeof *e);
  IsacResetBitStream(&e->bitStream);
  IsacInitMaskingState(&e->masking);
  IsacInitPitchFilterState(&e->pitchFilter);
  IsacInitPitchAnalysisState(&e->pitchAnalysis);
  e->newFrameLength = static_cast<int16_t>(newFrameLength);
  e->bottleneck = 32000.0;
  // 200 bytes per 30 ms and 400 per 60 ms are the same rate, about 53.3 kbit/s.
  e->payloadLimit30 = 200;
  e->payloadLimit60 = 400;
  e->lastBandwidthIndex = -1;
}

void IsacInitLowerBandDecoder(IsacLowerBandDecoder* d) {
  std::memset(d, 0, sizeof *d);
  IsacResetBitStream(&d->bitStream);
  IsacInitMaskingState(&d->masking);
  IsacInitPitchFilterState(&d->pitchFilter);
}

int IsacEncodeLowerBand(const float* in, IsacLowerBandEncoder* e, int codingMode, int bandwidthIndex) {
  // A new length is taken up only at the first block of a frame, so both halves of a 60 ms frame
  // use the same one.
  if (e->bufferPosition == 0 && e->frameHalf == 0) e->currentFrameLength = e->newFrameLength;
  const int frameMode = e->currentFrameLength / 960;
  std::memcpy(e->buffer + e->bufferPosition, in, 160 * sizeof(float));
  if (e->bufferPosition + 160 < kIsacHalfFrame) {
    e->bufferPosition += 160;
    return 0;
  }
  e->bufferPosition = 0;

  IsacBitStream* s = &e->bitStream;
  // The header symbols are written once per frame; the second half of a 60 ms frame appends to the
  // same stream and reuses signalToNoise.
  if (frameMode == 0 || e->frameHalf == 0) {
    IsacResetBitStream(s);
    // The length chosen here applies from the next frame on. For 60 ms frames the choice is made
    // after the second half instead.
    if (codingMode == 0 && frameMode == 0 && e->fixedFrameLength == 0)
      e->newFrameLength = static_cast<int16_t>(IsacNextFrameLength(e->bottleneck, e->currentFrameLength));
    e->signalToNoise = IsacSignalToNoise(e->bottleneck, e->currentFrameLength);
    const int symbol = FrameSymbol(e->currentFrameLength);
    if (symbol < 0) return -6430;
    CodeFrameLength(s, symbol);
    e->stored.frameLength = e->currentFrameLength;
    e->lastBandwidthIndex = static_cast<int16_t>(bandwidthIndex);
    CodeBandwidthIndex(s, bandwidthIndex);
  }

  float low[kSub], high[kSub], laLow[kSub], laHigh[kSub];
  IsacSplitBands(e->buffer, low, high, laLow, laHigh, &e->preFilterBank);
  double laLowD[kSub], laHighD[kSub], filteredLookAhead[264], lags[4], gains[4];
  for (int n = 0; n < kSub; ++n) {
    laLowD[n] = laLow[n];
    laHighD[n] = laHigh[n];
  }
  IsacPitchAnalysis(laLowD, filteredLookAhead, &e->pitchAnalysis, lags, gains);
  // Truncated to Q12, so 0.5 becomes 2048. The filter gains are later derived back from these
  // integers, as the decoder does.
  int gainsQ12[4];
  for (int k = 0; k < 4; ++k) gainsQ12[k] = static_cast<int>(gains[k] * 4096.0);

  const int h = frameMode == 1 && e->frameHalf == 1 ? 1 : 0;
  e->stored.startIndex = h;
  IsacStoredHalf& st = e->stored.half[h];
  st.pitchGainIndex = IsacQuantisePitchGains(gainsQ12);
  IsacEncodePitchGains(s, st.pitchGainIndex);
  // Kept with the lag indices because coding the lags again needs the same mean gain.
  st.meanPitchGain = IsacMeanPitchGain(gainsQ12);
  int lagIndices[4];
  IsacQuantisePitchLags(lags, st.meanPitchGain, lagIndices);
  IsacEncodePitchLags(s, st.meanPitchGain, lagIndices);
  std::memcpy(st.pitchLagIndices, lagIndices, sizeof lagIndices);
  const int averageGain = (gainsQ12[0] + gainsQ12[1] + gainsQ12[2] + gainsQ12[3]) >> 2;
  double quantisedGains[4];
  for (int k = 0; k < 4; ++k) quantisedGains[k] = gainsQ12[k] / 4096.0;

  IsacLpcSets sets;
  IsacLpcAnalysis(filteredLookAhead, laHighD, &e->masking, e->signalToNoise, gainsQ12, &sets);
  int shape[kIsacShapeValues];
  IsacEncodeLpcShape(&sets, s, shape);
  std::memcpy(st.shapeIndices, shape, sizeof shape);

  CoderSnapshot snapshot;
  TakeSnapshot(*s, sets, &snapshot);
  int gainIndices[kIsacGainValues];
  IsacEncodeLpcGains(&sets, s, gainIndices);
  std::memcpy(st.gainIndices, gainIndices, sizeof gainIndices);
  st.lpc = sets;

  // The first half may fill half of the 60 ms limit; the second is held to the limit of the whole
  // frame, because position counts from the start of the stream. With the initial limits that
  // gives 200, then 397, and 197 for a 30 ms frame. Three bytes are held back since position is
  // read before IsacTerminate closes the stream.
  const int limit = frameMode == 1 ? (h == 0 ? e->payloadLimit60 / 2 : e->payloadLimit60 - 3) : e->payloadLimit30 - 3;
  int room = limit - static_cast<int>(snapshot.stream.position);

  double lowD[kSub], highD[kSub], lowWhite[kSub], highWhite[kSub], lowPitch[kSub];
  for (int n = 0; n < kSub; ++n) {
    lowD[n] = low[n];
    highD[n] = high[n];
  }
  // Filtering uses the quantised polynomials and gains, the ones the decoder rebuilds, so that
  // synthesis there can undo it. The filter memories advance once per half here, which is why the
  // limit loop scales the finished spectrum and does not filter again.
  IsacLatticeAnalysis(kIsacLowOrder, &e->masking.preLow, lowD, &sets.low[0][0], lowWhite);
  IsacLatticeAnalysis(kIsacHighOrder, &e->masking.preHigh, highD, &sets.high[0][0], highWhite);
  IsacPitchFilter(lowWhite, &e->pitchFilter, lags, quantisedGains, IsacPitchMode::kPre, lowPitch, nullptr);
  IsacTimeToSpectrum(lowPitch, highWhite, st.re, st.im);
  st.averagePitchGain = static_cast<int16_t>(averageGain);

  int err = IsacEncodeSpectrum(st.re, st.im, averageGain, IsacBand::kLower, s, st.envelopeIndices);
  // A full stream is not final, as the loop below can retry with smaller values. Any other error
  // ends the frame, and clearing frameHalf makes the next block start a new one.
  if (err < 0 && err != kIsacStreamFull) {
    if (h == 1) e->frameHalf = 0;
    return err;
  }
  for (int iteration = 0; static_cast<int>(s->position) > limit || err == kIsacStreamFull; ++iteration) {
    if (iteration == 5) {
      // After five tries a first half is kept at the size it has, since the second half is
      // measured against the whole frame's limit.
      if (frameMode == 1 && h == 0) {
        e->frameHalf = 1;
        return 0;
      }
      if (h == 1) e->frameHalf = 0;
      return err == kIsacStreamFull ? 0 : -6450;
    }
    // The scale is the room divided by the bytes used since the snapshot, cut further with each
    // try. With limit 197, snapshot at 37 and position 237 it is 160 / 200 = 0.8 on the first try;
    // on the second the quotient is multiplied by 0.82. For a full stream a fixed 600 replaces the
    // length: 160 / 600 * 0.5 is about 0.13.
    double scale = err == kIsacStreamFull
                       ? room / 600.0 * 0.5
                       : static_cast<double>(room) / (static_cast<int>(s->position) - snapshot.stream.position);
    scale *= 1.0 - 0.9 * iteration / 5.0;
    for (int k = 0; k < kIsacSubFrames; ++k) {
      // The snapshot gains collect the product of the scales so far, in step with the spectrum,
      // which is scaled in place. The gains in sets cannot serve as the base, because coding has
      // replaced them with quantised ones.
      snapshot.lowGains[k] *= scale;
      snapshot.highGains[k] *= scale;
      sets.low[k][0] = snapshot.lowGains[k];
      sets.high[k][0] = snapshot.highGains[k];
    }
    ScaleSpectrum(st.re, st.im, scale, st.re, st.im);
    RestoreSnapshot(snapshot, s);
    IsacEncodeLpcGains(&sets, s, gainIndices);
    std::memcpy(st.gainIndices, gainIndices, sizeof gainIndices);
    st.lpc = sets;
    room = limit - static_cast<int>(snapshot.stream.position);
    err = IsacEncodeSpectrum(st.re, st.im, averageGain, IsacBand::kLower, s, st.envelopeIndices);
    if (err < 0 && err != kIsacStreamFull) {
      if (h == 1) e->frameHalf = 0;
      return err;
    }
  }

  if (frameMode == 1) {
    if (h == 0) {
      e->frameHalf = 1;
      return 0;
    }
    e->frameHalf = 0;
    if (codingMode == 0 && e->fixedFrameLength == 0)
      e->newFrameLength = static_cast<int16_t>(IsacNextFrameLength(e->bottleneck, e->currentFrameLength));
  } else {
    e->frameHalf = 0;
  }
  return IsacTerminate(s);
}

int IsacDecodeLowerBand(float* out, IsacLowerBandDecoder* d, int* frameLength, bool redundant) {
  IsacBitStream* s = &d->bitStream;
  IsacResetBitStream(s);
  const uint16_t* cdf = kIsacFrameLengthCdf;
  int symbol = 0;
  if (IsacDecodeSymbolsStepwise(&symbol, s, &cdf, &kIsacFrameLengthInit, 1) < 0) return -6640;
  // The symbol is also the number of halves decoded below: 1 for 480 samples, 2 for 960.
  if (symbol != 1 && symbol != 2) return -6630;
  *frameLength = 480 * symbol;
  // The index is not used here, but it has to be read, because the symbols after it can only be
  // decoded in order.
  cdf = kIsacBandwidthIndexCdf;
  int index = 0;
  if (IsacDecodeSymbolsStepwise(&index, s, &cdf, &kIsacBandwidthIndexInit, 1) < 0) return -6650;

  int bytes = 0;
  for (int h = 0; h < symbol; ++h) {
    int gainsQ12[4];
    double lags[4];
    if (IsacDecodePitchGains(s, gainsQ12) < 0) return -6660;
    if (IsacDecodePitchLags(s, gainsQ12, lags) < 0) return -6670;
    const int averageGain = (gainsQ12[0] + gainsQ12[1] + gainsQ12[2] + gainsQ12[3]) >> 2;
    IsacLpcSets sets;
    const int lpc = IsacDecodeLpc(s, &sets);
    if (lpc < 0) return lpc;
    double re[kIsacCoefficients], im[kIsacCoefficients];
    // Overwritten in each pass, so the count returned is the one from the last half.
    bytes = IsacDecodeSpectrum(s, averageGain, IsacBand::kLower, re, im);
    if (bytes < 0) return bytes;
    double lowRes[kSub], highRes[kSub], lowPitch[kSub];
    IsacSpectrumToTime(re, im, lowRes, highRes);
    // A redundant payload carries gains and residual scaled by 0.4. A residual of 100 arrives as
    // 40 and is raised to 100 here, so the pitch filter's memory stays at the level of normal
    // frames; after the filter 0.4 brings it back to match the scaled gains.
    if (redundant)
      for (int n = 0; n < kSub; ++n) {
        lowRes[n] *= 2.5;
        highRes[n] *= 2.5;
      }
    double gains[4];
    for (int k = 0; k < 4; ++k) gains[k] = gainsQ12[k] / 4096.0;
    IsacPitchFilter(lowRes, &d->pitchFilter, lags, gains, IsacPitchMode::kPost, lowPitch, nullptr);
    // The factor falls as the pitch gain rises: an average of 2048 (0.5) gives 1 - 0.45 * 0.5 =
    // 0.775.
    const double compensation = 1.0 - 0.45 * averageGain / 4096.0;
    for (int n = 0; n < kSub; ++n) lowPitch[n] *= compensation;
    if (redundant)
      for (int n = 0; n < kSub; ++n) {
        lowPitch[n] *= 0.4;
        highRes[n] *= 0.4;
      }
    double lowOut[kSub], highOut[kSub];
    IsacLatticeSynthesis(kIsacLowOrder, &d->masking.postLow, lowPitch, &sets.low[0][0], lowOut);
    IsacLatticeSynthesis(kIsacHighOrder, &d->masking.postHigh, highRes, &sets.high[0][0], highOut);
    float lowF[kSub], highF[kSub];
    for (int n = 0; n < kSub; ++n) {
      lowF[n] = static_cast<float>(lowOut[n]);
      highF[n] = static_cast<float>(highOut[n]);
    }
    IsacJoinBands(lowF, highF, out + kIsacHalfFrame * h, &d->postFilterBank);
  }
  return bytes;
}

// Leaves the stored frame unchanged, so it can be coded repeatedly at different scales. The symbol
// order has to stay that of IsacEncodeLowerBand, since the same decoder reads both.
int IsacRecodeStoredLowerBand(const IsacStoredEncoderData& stored, IsacBitStream* s, int bandwidthIndex, double scale) {
  if (bandwidthIndex < 0 || bandwidthIndex > 23) return -6240;
  IsacResetBitStream(s);
  const int symbol = FrameSymbol(stored.frameLength);
  if (symbol < 0) return -6430;
  CodeFrameLength(s, symbol);
  CodeBandwidthIndex(s, bandwidthIndex);
  // A scale outside the open range 0 to 1 means that the stored indices and spectrum are coded as
  // they are.
  const bool scaled = scale > 0.0 && scale < 1.0;
  for (int h = 0; h <= stored.startIndex; ++h) {
    const IsacStoredHalf& st = stored.half[h];
    IsacEncodePitchGains(s, st.pitchGainIndex);
    IsacEncodePitchLags(s, st.meanPitchGain, st.pitchLagIndices);
    int gainIndices[kIsacGainValues];
    int16_t re[kIsacCoefficients], im[kIsacCoefficients];
    if (scaled) {
      // Scaling works on a copy and only the gains are quantised again. The shape indices stay
      // valid because a gain change does not touch the polynomials.
      IsacLpcSets sets = st.lpc;
      for (int k = 0; k < kIsacSubFrames; ++k) {
        sets.low[k][0] *= scale;
        sets.high[k][0] *= scale;
      }
      IsacRequantiseLpcGains(sets, gainIndices);
      ScaleSpectrum(st.re, st.im, scale, re, im);
    } else {
      std::memcpy(gainIndices, st.gainIndices, sizeof gainIndices);
      std::memcpy(re, st.re, sizeof re);
      std::memcpy(im, st.im, sizeof im);
    }
    IsacEncodeLpcIndices(s, st.shapeIndices, gainIndices);
    const int err = IsacEncodeSpectrum(re, im, st.averagePitchGain, IsacBand::kLower, s);
    if (err < 0 && err != kIsacStreamFull) return err;
  }
  return IsacTerminate(s);
}

}  // namespace dederi
