/*
 * Turns one coded frame into 80 output samples. G729DecodeFrame checks and unpacks the input, then
 * either the speech path or the comfort noise path builds an excitation for two 40-sample
 * subframes and runs it through the synthesis filter; a post-filter and a high-pass finish the
 * output. The state carries excitation, filter memory, spectrum and gains from frame to frame, so
 * frames must be decoded in order. G729DecoderInit must come first, because it stamps the size and
 * identity that decoding checks.
 */
#include "g729/g729a_decoder.h"

#include <cstring>

#include "g729/g729a_dtx.h"
#include "g729/g729a_postfilter.h"
#include "g729/prim_cpu.h"
#include "g729/sc.h"
#include "g729/vec.h"

namespace {

// Past excitation kept ahead of the current frame: the longest pitch delay, 143, with 11 samples
// to spare.
constexpr int kPast = 154;
constexpr int kSub = 40;

constexpr int16_t kInitLsf[10] = {2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396};
constexpr int16_t kInitLsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
// 100 Hz high-pass of the output with a gain of 2 (Q13): denominator, then numerator.
constexpr int16_t kPostProcCoeffs[6] = {8192, 15836, -7667, 7699, -15398, 7699};

// The cast keeps the low 16 bits, so the sequence wraps: 21845 is followed by 3242.
int16_t NextSeed(int16_t seed) {
  return static_cast<int16_t>(seed * 31821 + 13849);
}

// Places four signed pulses on interleaved tracks. Their positions differ modulo 5, so two pulses
// cannot meet and plain assignment is enough. For c = 3242 they fall at 10, 26, 12 and 18; bit 9
// of c moves the last pulse between two tracks.
void BuildCode(int32_t c, int32_t s, int16_t* code) {
  std::memset(code, 0, kSub * sizeof(int16_t));
  const int32_t pos[4] = {5 * (c & 7), 5 * ((c >> 3) & 7) + 1, 5 * ((c >> 6) & 7) + 2,
                          5 * ((c >> 10) & 7) + 3 + ((c >> 9) & 1)};
  for (int k = 0; k < 4; ++k) code[pos[k]] = ((s >> k) & 1) ? 8191 : -8192;
}

void SaveExcitationEnergy(G729DecoderState* st) {
  int32_t e = 0;
  VecDotProdScaled16(st->exc + kPast, st->exc + kPast, kG729FrameSamples, &e, -1);
  // Normalises the energy into a 16-bit mantissa and an exponent, about savedEnergy *
  // 2^savedShift. For e = 65536, n is 14, the mantissa 16384 and the shift 2. Rounding can reach
  // 32768, hence the clamp.
  const int32_t n = e == 0 ? 0 : (e == -1 ? 31 : __builtin_clrsb(e));
  const int64_t shifted = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(e) << n));
  int64_t rounded = (shifted + 0x8000) >> 16;
  if (rounded > 32767) rounded = 32767;
  st->savedEnergy = static_cast<int16_t>(rounded);
  st->savedShift = static_cast<int16_t>(16 - n);
}

// Speech or concealed speech: excitation and synthesis of both subframes.
void Synthesise(G729DecoderState* st, const int16_t* a, int sf);

// Fills a and t0s for the post-filter as well as the excitation and synthesis buffers. When the
// frame is erased, the spectrum, delay and gains are carried on from the state and the pulses are
// drawn at random.
void DecodeSpeech(G729DecoderState* st, int16_t a[2][11], int16_t t0s[2]) {
  st->noiseSeed = 11111;
  st->gaussCounter = 0;
  const int16_t* w = st->words;
  const int16_t rec[4] = {static_cast<int16_t>((w[0] >> 7) & 1), static_cast<int16_t>(w[0] & 127),
                          static_cast<int16_t>((w[1] >> 5) & 31), static_cast<int16_t>(w[1] & 31)};
  if (!st->erased) {
    // Remembered for erased frames, which have no predictor choice of their own.
    st->prevMa = rec[0];
    ScLspDecode(rec, &st->lsfMem[0][0], st->prevLsf);
  } else {
    ScLspErasureUpdate(st->prevMa, &st->lsfMem[0][0], st->prevLsf);
  }
  int16_t lsp[10], mid[10];
  ScLsfToLsp(st->prevLsf, lsp);
  // The first subframe uses the midpoint between the old and new spectrum, so prevLsp may be
  // replaced only after this average.
  ScAverage16(st->prevLsp, lsp, mid, 10);
  ScLspToLpc(mid, a[0]);
  ScLspToLpc(lsp, a[1]);
  std::memcpy(st->prevLsp, lsp, sizeof lsp);

  int16_t t0Sub1 = st->prevT0;
  for (int sf = 0; sf < 2; ++sf) {
    int16_t* excSub = st->exc + kPast + sf * kSub;
    const int32_t index = sf == 0 ? w[2] : w[7];
    // For the first subframe w[3] holds the parity flag set by G729DecodeFrame, so a parity error
    // replaces the delay but leaves the rest of the frame in use.
    const int32_t pitchErased = st->erased + (sf == 0 ? w[3] : 0);
    int16_t t0, frac;
    G729DecodePitchDelay(sf, index, pitchErased, t0Sub1, &t0, &frac, &st->prevT0);
    if (sf == 0) t0Sub1 = t0;
    t0s[sf] = t0;
    const int16_t delay[2] = {t0, frac};
    ScAdaptiveVectorFrac3(delay, st->exc + sf * kSub);

    int32_t c, s;
    if (!st->erased) {
      c = w[sf == 0 ? 4 : 8];
      s = w[sf == 0 ? 5 : 9];
    } else {
      // Two draws replace the 13-bit position index and the 4 sign bits.
      st->eraseSeed = NextSeed(st->eraseSeed);
      c = st->eraseSeed & 8191;
      st->eraseSeed = NextSeed(st->eraseSeed);
      s = st->eraseSeed & 15;
    }
    int16_t code[kSub];
    BuildCode(c, s, code);
    // Sharpening starts at t0, where an earlier pulse sample first exists: a delay of 30 changes
    // the last 10 samples. sharp still holds the value from the previous subframe, and its cap of
    // 13017 lets the doubled value fit 16 bits.
    if (t0 < kSub) ScPitchSharpen(2 * st->sharp, t0, code + t0, kSub - t0);

    if (!st->erased) {
      // Measured after sharpening, so the gain decoding sees the code as it is used.
      int32_t energy = 0;
      VecDotProdScaled16(code, code, kSub, &energy, 0);
      const int16_t g = w[sf == 0 ? 6 : 10];
      const int16_t idx[2] = {static_cast<int16_t>(g >> 4), static_cast<int16_t>(g & 15)};
      ScGainDecode(energy, st->pastQuaEn, idx, st->gains);
    } else {
      ScGainDecode(0, st->pastQuaEn, nullptr, st->gains);
    }
    // Gains[0] has 14 fractional bits, so the limits are about 0.2 and 0.79.
    st->sharp = st->gains[0] < 3277 ? 3277 : (st->gains[0] > 13017 ? 13017 : st->gains[0]);

    ScWeightedSumRound16(excSub, st->gains[0], code, st->gains[1], excSub, kSub, 14);
    Synthesise(st, a[sf], sf);
  }
}

// Synthesis of one subframe; on overflow the excitation history is scaled down and it is redone.
void Synthesise(G729DecoderState* st, const int16_t* a, int sf) {
  // The ten samples before y serve as filter memory; for the second subframe they are the end of
  // the first.
  int16_t* excSub = st->exc + kPast + sf * kSub;
  int16_t* y = st->syn + 10 + sf * kSub;
  const int16_t* mem = st->syn + sf * kSub;
  if (ScSynthesisFilter10(a, excSub, y, kSub, 12, mem) == kPrimSaturated) {
    // The whole buffer is quartered, history included, so later pitch prediction continues at the
    // same level as this subframe.
    VecShiftRightInPlace16(2, st->exc, kPast + kG729FrameSamples);
    ScSynthesisFilter10(a, excSub, y, kSub, 12, mem);
  }
}

// Silence period: random excitation at the smoothed SID gain through the SID filter.
void DecodeComfortNoise(G729DecoderState* st, int16_t kind, bool resetGain, int16_t a[2][11], int16_t t0s[2]) {
  const int16_t* w = st->words;
  if (kind == 1) {
    const int16_t rec[3] = {static_cast<int16_t>(w[0] & 1), static_cast<int16_t>(w[1] & 31),
                            static_cast<int16_t>(w[2] & 15)};
    int16_t lsf[10];
    ScLspDecodeSid(rec, &st->lsfMem[0][0], lsf);
    ScLsfToLsp(lsf, st->sidLsp);
    st->sidGain = G729SidGainValue(w[3]);
  } else if (st->prevKind == 3) {
    // Silence began without a descriptor, so the gain is estimated from the energy of the last
    // frame that was not erased.
    int16_t energy, index;
    G729SidGain(&st->savedEnergy, &st->savedShift, 0, &energy, &index);
    st->sidGain = G729SidGainValue(index);
  }
  if (st->prevKind == 3 || resetGain) {
    st->curGain = st->sidGain;
  } else {
    // Moves one eighth of the way to the target: a current gain of 800 and a SID gain of 1600 give
    // 700 + 200 = 900.
    const int32_t g = ((st->curGain * 28672 + 16384) >> 15) + ((st->sidGain * 4096 + 16384) >> 15);
    st->curGain = static_cast<int16_t>(g > 32767 ? 32767 : g);
  }
  int16_t mid[10];
  ScAverage16(st->prevLsp, st->sidLsp, mid, 10);
  ScLspToLpc(mid, a[0]);
  ScLspToLpc(st->sidLsp, a[1]);
  std::memcpy(st->prevLsp, st->sidLsp, sizeof mid);
  for (int sf = 0; sf < 2; ++sf) {
    // The generator is skipped at zero gain, so its seed does not advance.
    if (st->curGain == 0)
      std::memset(st->exc + kPast + sf * kSub, 0, kSub * sizeof(int16_t));
    else
      G729NoiseExcitation(st->curGain, st->exc + sf * kSub, &st->noiseSeed, &st->gaussCounter, nullptr, nullptr);
    Synthesise(st, a[sf], sf);
    t0s[sf] = st->prevT0;
  }
  // Speech after the silence starts from the lowest sharpening value.
  st->sharp = 3277;
}

}  // namespace

int32_t G729DecoderStateSize(int32_t mode, int32_t* size) {
  if (mode < 0 || mode > 4) return kG729DecBadIdentity;
  if (!size) return kG729DecNull;
  *size = kG729DecoderStateBytes;
  return kG729DecOk;
}

int32_t G729DecoderInit(G729DecoderState* st, int32_t mode) {
  // Done here and in G729DecodeFrame ahead of the vector and filter routines.
  PrimChooseColumnOnce();
  if (mode < 0 || mode > 4) return kG729DecBadIdentity;
  if (!st) return kG729DecNull;
  if (mode != 1) return kG729DecFailed;  // the other cores are not part of this codec
  // Clears the history, so just the fields with a nonzero start are set below.
  std::memset(st, 0, sizeof *st);
  st->byteSize = kG729DecoderStateBytes;
  st->identity = kG729DecoderIdentity;
  st->mode = mode;
  for (int i = 0; i < 4; ++i) std::memcpy(st->lsfMem[i], kInitLsf, sizeof kInitLsf);
  std::memcpy(st->prevLsp, kInitLsp, sizeof kInitLsp);
  std::memcpy(st->prevLsf, kInitLsf, sizeof kInitLsf);
  for (int16_t& e : st->pastQuaEn) e = -14336;
  ScIirStateInit(kPostProcCoeffs, &st->postProc);
  st->sharp = 3277;
  st->prevT0 = 60;
  st->noiseSeed = 11111;
  st->eraseSeed = 21845;
  // Starting as if after speech makes an erased first frame take the speech path and a silent one
  // take its gain unsmoothed.
  st->prevKind = 3;
  st->savedShift = 1;
  st->pfGain = 4096;
  static constexpr int16_t kInitSidLsp[10] = {31441, 27566, 21458, 13612, 4663, -4663, -13612, -21458, -27566, -31441};
  std::memcpy(st->sidLsp, kInitSidLsp, sizeof kInitSidLsp);
  return kG729DecOk;
}

void G729DecodePitchDelay(int32_t subframe, int32_t index, int32_t erased, int16_t t0_sub1, int16_t* t0, int16_t* frac,
                          int16_t* prev_t0) {
  if (erased) {
    *t0 = *prev_t0;
    *frac = 0;
    // The delay grows by one per erased subframe up to 143: from 60, successive calls use 60, 61,
    // 62.
    if (*prev_t0 < 143) ++*prev_t0;
    return;
  }
  if (subframe == 0) {
    // Indices below 197 count in thirds, the true delay being t0 + frac / 3: index 0 gives 19 1/3
    // and index 196 gives 84 2/3. From 197 up the delays are whole, 85 to 143.
    if (index < 197) {
      *t0 = static_cast<int16_t>((index + 2) / 3 + 19);
      *frac = static_cast<int16_t>(index - 3 * *t0 + 58);
    } else {
      *t0 = static_cast<int16_t>(index - 112);
      *frac = 0;
    }
  } else {
    // The second delay is coded relative to the first, in a ten-value window kept within 20 to
    // 143. After a first delay of 60 the window starts at 55, and index 10 gives t0 = 58 with frac
    // = -1, or 57 2/3.
    int32_t t0min = t0_sub1 - 5;
    if (t0min < 20) t0min = 20;
    if (t0min + 9 > 143) t0min = 134;
    const int32_t i = (index + 2) / 3 - 1;
    *t0 = static_cast<int16_t>(i + t0min);
    *frac = static_cast<int16_t>(index - 2 - 3 * i);
  }
  *prev_t0 = *t0;
}

int32_t G729DecodeFrame(G729DecoderState* st, const uint8_t* frame, int32_t frame_bytes, int32_t frame_type,
                        int16_t* out) {
  PrimChooseColumnOnce();
  if (!st || !out) return kG729DecNull;
  if (!frame && frame_type != kG729FrameErased && frame_type != kG729FrameNoData) return kG729DecNull;
  // Both fields are written by G729DecoderInit.
  if (st->byteSize <= 0) return kG729DecBadSize;
  if (st->identity != kG729DecoderIdentity) return kG729DecBadIdentity;
  // Refuse what this core cannot read before touching the state.
  int32_t need;
  switch (frame_type) {
    case kG729FrameErased:
    case kG729FrameNoData:
      need = 0;
      break;
    case kG729FrameSid:
    case kG729FrameSidReset:
      need = kG729SidBytes;
      break;
    case kG729FrameSpeech:
      need = kG729SpeechBytes;
      break;
    default:
      return kG729DecBadFrame;
  }
  if (frame_bytes < need) return kG729DecBadFrame;

  int16_t erased = 0, kind = 0;
  int16_t words[11];
  // Starting from the previous words matters because a SID overwrites just the first four and an
  // erased frame none.
  std::memcpy(words, st->words, sizeof words);
  if (frame_type == kG729FrameErased) {
    erased = 1;
  } else if (frame_type == kG729FrameSid || frame_type == kG729FrameSidReset) {
    kind = 1;
    G729UnpackSid(frame, words);
  } else if (frame_type == kG729FrameSpeech) {
    kind = 3;
    G729UnpackSpeech(frame, words);
    // The received parity bit is replaced by an error flag, which DecodeSpeech adds to the erasure
    // flag.
    words[3] = G729ParityError(words[2], words[3]);
  }
  int16_t effective = kind;
  // A loss after speech is concealed as speech; after a SID it becomes an untransmitted frame, so
  // the old descriptor words are not decoded again.
  if (erased) effective = st->prevKind == 1 ? 0 : st->prevKind;
  st->erased = erased;
  st->kind = kind;
  std::memcpy(st->words, words, sizeof words);
  // Must precede synthesis, which overwrites the tail of the last frame that serves as filter
  // memory.
  std::memmove(st->syn, st->syn + kG729FrameSamples, 10 * sizeof(int16_t));
  int16_t a[2][11], t0s[2];
  if (effective == 3)
    DecodeSpeech(st, a, t0s);
  else
    DecodeComfortNoise(st, effective, frame_type == kG729FrameSidReset, a, t0s);
  // Measured before the shift below, while the current frame still sits at kPast.
  if (!erased) SaveExcitationEnergy(st);
  // The ranges overlap, 154 samples moved by 80, so memmove is needed.
  std::memmove(st->exc, st->exc + kG729FrameSamples, kPast * sizeof(int16_t));
  // Storing the effective kind keeps a run of losses on the path chosen at its start.
  st->prevKind = effective;

  for (int sf = 0; sf < 2; ++sf) G729PostFilterA(t0s[sf], sf * kSub, a[sf], out + sf * kSub, effective, st);
  ScIirFilter2(out, kG729FrameSamples, 13, &st->postProc);
  return kG729DecOk;
}
