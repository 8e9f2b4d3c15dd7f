/*
 * Drives the speech codec through one instance that holds both directions. Encoding takes 10 ms
 * blocks, splits them in two bands at 32 kHz, and once a frame is full writes the lower band's
 * stream, then an optional upper-band section, with filler where the rate model asks for it.
 * Decoding walks the same layout and joins the bands again. The bandwidth estimator is shared:
 * received packets update it, and the encoder takes its rate from it in channel-adaptive mode. An
 * instance is created, given its sample rates and then initialised per direction; flags guard the
 * calls that depend on this.
 */
#include "media/coding/codecs/isac/isac.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace dederi {

namespace {

// These are separate bits of initFlags, so that either direction can be initialised without the
// other.
constexpr int16_t kDecoderReady = 1;
constexpr int16_t kEncoderReady = 2;

// Lower and upper band rates at evenly spaced total rates. Entry i of the 12 kHz pair belongs to
// 38000 + i * 1166.67 bit/s, so the seven entries end at 45000.
constexpr double kL12[7] = {29000, 30000, 30000, 31000, 31000, 32000, 32000};
constexpr double kU12[7] = {25000, 25000, 27000, 27000, 29000, 29000, 32000};
// The 16 kHz pair has a step of 1200 bit/s from 50000, so its six entries end at 56000.
constexpr double kL16[6] = {31000, 31000, 32000, 32000, 32000, 32000};
constexpr double kU16[6] = {28000, 29000, 29000, 30000, 31000, 32000};

// Success does not clear the stored code, and some -1 returns below do not pass through here, so
// the code tells of the last failure that did.
int16_t Fail(IsacInstance* inst, int16_t code) {
  inst->errorCode = code;
  return -1;
}

bool EncoderReady(const IsacInstance* inst) {
  return (inst->initFlags & kEncoderReady) != 0;
}
bool DecoderReady(const IsacInstance* inst) {
  return (inst->initFlags & kDecoderReady) != 0;
}

// Has to run after each change of the payload maximum, the rate maximum or the coded bandwidth, as
// the encoders see only the limits derived here. With maxima of 400 and 200 bytes at 8 kHz, the
// limits are 200 for 30 ms and 400 for 60 ms.
void UpdatePayloadLimits(IsacInstance* inst) {
  const int lim30 = std::min<int>(inst->maxPayloadSizeBytes, inst->maxRateBytesPer30Ms);
  const int lim60 = std::min<int>(inst->maxPayloadSizeBytes, 2 * inst->maxRateBytesPer30Ms);
  IsacLowerBandEncoder& lower = inst->lowerBandEncoder;
  if (inst->bandwidthKHz == 8) {
    lower.payloadLimit30 = static_cast<int16_t>(lim30);
    lower.payloadLimit60 = static_cast<int16_t>(lim60);
    return;
  }
  // The upper band takes what the lower band leaves of the whole payload's limit.
  inst->upperBandEncoder.maxPayload = static_cast<int16_t>(lim30);
  // The three pieces meet at their borders: 200 gives 180 from the last and 201 also gives 180
  // from the middle one, while 250 and 251 both give 200. A limit of 600 leaves the lower band
  // 480.
  lower.payloadLimit30 = static_cast<int16_t>(lim30 > 250 ? lim30 * 4 / 5 : (lim30 > 200 ? lim30 * 2 / 5 + 100 : lim30 - 20));
}

// A new coded bandwidth: the upper band starts its frame in step with the lower band.
void ChangeBandwidth(IsacInstance* inst, int bandwidthKHz) {
  // With an unchanged bandwidth the upper band is already in step, and aligning it again in
  // mid-frame is avoided.
  if (bandwidthKHz == inst->bandwidthKHz) return;
  if (bandwidthKHz != 8)
    IsacAlignUpperBandEncoder(&inst->upperBandEncoder, bandwidthKHz, inst->lowerBandEncoder.bufferPosition);
  inst->bandwidthKHz = bandwidthKHz;
  UpdatePayloadLimits(inst);
}

double SendRate(const IsacInstance* inst) {
  return IsacGetUplinkBandwidth(&inst->bandwidthEstimator);
}

// In channel-adaptive mode the bottleneck is planned again at every frame start.
void UpdateBottleneck(IsacInstance* inst) {
  const IsacLowerBandEncoder& e = inst->lowerBandEncoder;
  // Only a block that opens a whole frame may change the rate, so both halves of a 60 ms frame are
  // coded with one bottleneck.
  if (inst->codingMode != 0 || e.bufferPosition != 0 || e.frameHalf != 0) return;
  int32_t rate = IsacGetUplinkBandwidth(&inst->bandwidthEstimator);
  // Hysteresis against flapping: IsacAllocateRate would leave 8 kHz at 38000, but from 8 kHz the
  // switch waits for 41000. An estimate of 39500 thus keeps an 8 kHz encoder at 8 and a 12 kHz
  // encoder at 12.
  if (inst->bandwidthKHz == 8 && rate > 37000 && rate < 41000) rate = 37000;
  // 46000 lies in the 12 kHz range, so an encoder that has dropped below 16 kHz is not taken back
  // up by this function.
  if (inst->bandwidthKHz != 16 && rate > 46000) rate = 46000;
  // 16 kHz input has no upper band, so the lower band gets the whole rate up to its ceiling of
  // 32000.
  if (inst->encoderSampleRateKHz == 16) {
    inst->lowerBandEncoder.bottleneck = std::min(rate, 32000);
    inst->bandwidthKHz = 8;
    return;
  }
  double lower = 0, upper = 0;
  int bandwidth = 8;
  IsacAllocateRate(rate, &lower, &upper, &bandwidth);
  inst->lowerBandEncoder.bottleneck = lower;
  inst->upperBandEncoder.bottleneck = upper;
  // The wider bandwidths work with 30 ms frames only, the same rule IsacSetRateAndFrameSize
  // enforces.
  if (bandwidth != 8) inst->lowerBandEncoder.newFrameLength = kIsacHalfFrame;
  ChangeBandwidth(inst, bandwidth);
}

int16_t ToSamples(const float* in, int count, int16_t* out) {
  for (int n = 0; n < count; ++n) {
    // Rounds first and clips second, so that 32767.6 becomes 32768 and then 32767 instead of
    // leaving the int16_t range in the cast.
    const double v = std::nearbyint(static_cast<double>(in[n]));
    out[n] = static_cast<int16_t>(v > 32767.0 ? 32767 : (v < -32768.0 ? -32768 : v));
  }
  return static_cast<int16_t>(count);
}

void PutCheckWord(uint8_t* out, const uint8_t* bytes, size_t length) {
  uint32_t word = 0;
  IsacChecksum(bytes, length, &word);
  // Most significant byte first, whatever the machine's byte order: 0x01020304 is written as 1, 2,
  // 3, 4.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (24 - 8 * i));
}

bool CheckWordMatches(const uint8_t* bytes, size_t length, const uint8_t* word) {
  uint8_t expected[4];
  PutCheckWord(expected, bytes, length);
  return std::memcmp(expected, word, 4) == 0;
}

// Appends an upper-band section (section byte, stream, check word) of an upper-band stream
// to a payload of `length` bytes; the lower band alone stays when the stream is empty or too
// long. Returns the new length.
int AppendUpperBand(uint8_t* out, int length, const IsacBitStream& upper, int upperLength) {
  if (upperLength <= 0 || upperLength > kIsacMaxUpperBandBytes) return length;
  // The section byte counts itself, the stream and the four check bytes. With length 100 and
  // upperLength 50, out[100] is 55, the stream fills 101 to 150, the check word 151 to 154, and
  // 155 is returned.
  out[length] = static_cast<uint8_t>(upperLength + 5);
  std::memcpy(out + length + 1, upper.stream, upperLength);
  PutCheckWord(out + length + 1 + upperLength, out + length + 1, static_cast<size_t>(upperLength));
  return length + upperLength + 5;
}

// The upper band of a payload whose lower band ends at `lower`, for a 32 kHz decoder: out
// stays silent when there is none or its check word fails. Returns 0 or an error code.
int16_t DecodeUpperBand(IsacInstance* inst, const uint8_t* payload, int length, int lower, int lowerSamples,
                        bool redundant, float* out) {
  // A payload that ends with the lower band is valid. The counter makes the next two 12 kHz upper
  // bands silent as well, which softens the switch back.
  if (lower == length) {
    inst->resetFlag8kHz = 2;
    return 0;
  }
  const int section = payload[lower];
  // A section needs at least one stream byte besides its five bytes of overhead. The check word is
  // compared before the stream is decoded, and a mismatch costs only the upper band.
  if (section <= 5 || !CheckWordMatches(payload + lower + 1, static_cast<size_t>(section - 5),
                                        payload + lower + section - 4))
    return 0;
  // The upper band covers 480 samples, so it cannot accompany a 60 ms lower band.
  if (lowerSamples > kIsacHalfFrame) return kIsacLengthMismatch;
  IsacUpperBandDecoder* d = &inst->upperBandDecoder;
  IsacLoadBitStream(&d->bitStream, payload + lower + 1, static_cast<size_t>(section - 5));
  int jitterFlag = 0, bandwidth = 0;
  const int header = IsacDecodeUpperBandHeader(&d->bitStream, &jitterFlag, &bandwidth);
  if (header < 0) return static_cast<int16_t>(-header);
  // The sender's jitter flag describes this side's uplink, so it matters only if this side also
  // encodes at 32 kHz.
  if (inst->encoderSampleRateKHz == 32 && IsacApplyUplinkJitter(&inst->bandwidthEstimator, jitterFlag) < 0)
    return kIsacUpperBandwidthUndecodable;
  float decoded[kIsacHalfFrame];
  const int bytes = bandwidth == 16 ? IsacDecodeUpperBand16(decoded, d, redundant)
                                    : IsacDecodeUpperBand12(decoded, d, redundant);
  if (bytes < 0) return kIsacLengthMismatch;
  const int streamLength = section - 5;
  // Either the decoder used the whole stream or the rest is filler, whose first byte gives its own
  // length. A 60-byte stream with 50 bytes decoded needs the value 10 at the 51st byte.
  const bool fits = bytes == streamLength ||
                    (bytes < streamLength && bytes + payload[lower + 1 + bytes] == streamLength);
  if (!fits) return kIsacLengthMismatch;
  // The band is decoded before it is dropped, so a malformed section still reports an error. 16
  // kHz sections skip this and leave the counter as it is.
  if (bandwidth == 12 && inst->resetFlag8kHz > 0) {
    --inst->resetFlag8kHz;  // one of the two frames after a payload without upper band
    return 0;
  }
  std::memcpy(out, decoded, sizeof decoded);
  return 0;
}

// Decodes the lower band first, since only its decoder can tell where the upper-band section
// starts. The caller's buffer needs room for frameLength samples at 16 kHz and twice that at 32
// kHz. On failure no samples are written.
int16_t Decode(IsacInstance* inst, const uint8_t* payload, int16_t length, int16_t* samples, int16_t* speechType,
               bool redundant) {
  if (!DecoderReady(inst)) return Fail(inst, kIsacDecoderNotInitialised);
  if (length <= 0) return Fail(inst, kIsacEmptyPayload);
  IsacLowerBandDecoder* d = &inst->lowerBandDecoder;
  IsacLoadBitStream(&d->bitStream, payload, static_cast<size_t>(length));
  float out[960];
  int frameLength = 0;
  const int bytes = IsacDecodeLowerBand(out, d, &frameLength, redundant);
  if (bytes < 0 || bytes > length) return Fail(inst, kIsacLengthMismatch);
  // Checks the bytes after the lower band before DecodeUpperBand reads its section byte from them.
  if (IsacWalkSections(payload, static_cast<size_t>(length), static_cast<size_t>(bytes)) < 0)
    return Fail(inst, kIsacLengthMismatch);
  if (speechType != nullptr) *speechType = 0;
  // A 16 kHz decoder ignores an upper-band section and returns the lower band as its output.
  if (inst->decoderSampleRateKHz == 16) return ToSamples(out, frameLength, samples);

  // Starts as silence, so a missing, damaged or muted upper band still goes through the synthesis
  // and keeps its filter states running.
  float upper[960] = {};
  const int16_t err = DecodeUpperBand(inst, payload, length, bytes, frameLength, redundant, upper);
  if (err != 0) return Fail(inst, err);
  int16_t low[960], high[960];
  ToSamples(out, frameLength, low);
  ToSamples(upper, frameLength, high);
  // The synthesis takes 160 samples per band at a time and gives 320, hence the doubled output
  // offset.
  for (int at = 0; at < frameLength; at += 160)
    IsacQmfSynthesis(low + at, high + at, samples + 2 * at, inst->synthesisState1, inst->synthesisState2);
  return static_cast<int16_t>(2 * frameLength);
}

}  // namespace

// Picks the coded bandwidth from the total rate and interpolates between table entries. For 44000,
// x is about 5.14, so i = 5: the lower band gets 32000 and the upper 29000 + 428 = 29428 at 12
// kHz. Above 56000 it returns -1 and leaves the outputs unset. There is no lower bound, so callers
// that need one check it themselves.
int IsacAllocateRate(int32_t rate, double* lowerRate, double* upperRate, int* bandwidthKHz) {
  if (rate > 56000) return -1;
  if (rate <= 37999) {
    *lowerRate = std::min(rate, 32000);
    *upperRate = 0;
    *bandwidthKHz = 8;
  } else {
    const bool wide12 = rate <= 49999;
    const double x = wide12 ? (rate - 38000) * 0.00085714286 : (rate - 50000) * 0.00083333333;
    const int top = wide12 ? 6 : 5;
    // Totals from 45000 to 49999 lie past the last 12 kHz entry and are held at it.
    const int i = std::min(top, static_cast<int>(std::floor(x)));
    const double* l = wide12 ? kL12 : kL16;
    const double* u = wide12 ? kU12 : kU16;
    *lowerRate = l[i];
    *upperRate = u[i];
    // The last entry has no successor to interpolate towards.
    if (i < top) {
      *lowerRate += static_cast<int>((x - i) * (l[i + 1] - l[i]));
      *upperRate += static_cast<int>((x - i) * (u[i + 1] - u[i]));
    }
    *bandwidthKHz = wide12 ? 12 : 16;
  }
  *lowerRate = std::min(*lowerRate, 32000.0);
  *upperRate = std::min(*upperRate, 32000.0);
  return 0;
}

int16_t IsacCreate(IsacInstance** instance) {
  // Zeroed memory leaves initFlags clear, so calls that need an initialised encoder or decoder are
  // refused until that has happened. On failure the caller's pointer is null.
  auto* inst = static_cast<IsacInstance*>(std::calloc(1, sizeof(IsacInstance)));
  *instance = inst;
  if (inst == nullptr) return -1;
  inst->bandwidthKHz = 8;
  inst->encoderSampleRateKHz = 16;
  inst->decoderSampleRateKHz = 16;
  return 0;
}

void IsacFree(IsacInstance* instance) {
  std::free(instance);
}

// Mode 0 follows the bandwidth estimate and mode 1 keeps the rate set by the caller. The sample
// rate has to be chosen first, because the limits, the frame length and the set-up of the upper
// band depend on it.
int16_t IsacInitEncoder(IsacInstance* inst, int16_t codingMode) {
  if (codingMode != 0 && codingMode != 1) return Fail(inst, kIsacCodingModeInvalid);
  const bool super = inst->encoderSampleRateKHz == 32;
  inst->bottleneck = 56000;
  inst->bandwidthKHz = super ? 16 : 8;
  inst->maxPayloadSizeBytes = super ? 600 : 400;
  inst->maxRateBytesPer30Ms = super ? 600 : 200;
  inst->codingMode = codingMode;
  // This also discards what the decoder side has learned so far, as the estimator is shared.
  IsacInitBandwidthEstimator(&inst->bandwidthEstimator, inst->encoderSampleRateKHz, inst->decoderSampleRateKHz);
  IsacInitRateModel(&inst->rateModel);
  inst->maxDelay = 10.0;
  // Only channel-adaptive 16 kHz input starts with 60 ms frames; the other cases start with 30 ms.
  IsacInitLowerBandEncoder(&inst->lowerBandEncoder, codingMode == 1 || super ? kIsacHalfFrame : 960);
  if (super) {
    std::memset(inst->analysisState1, 0, sizeof inst->analysisState1);
    std::memset(inst->analysisState2, 0, sizeof inst->analysisState2);
    IsacInitUpperBandEncoder(&inst->upperBandEncoder, inst->bandwidthKHz);
  }
  inst->initFlags |= kEncoderReady;
  return 0;
}

int16_t IsacInitDecoder(IsacInstance* inst) {
  IsacInitLowerBandDecoder(&inst->lowerBandDecoder);
  if (inst->decoderSampleRateKHz == 32) {
    std::memset(inst->synthesisState1, 0, sizeof inst->synthesisState1);
    std::memset(inst->synthesisState2, 0, sizeof inst->synthesisState2);
    IsacInitUpperBandDecoder(&inst->upperBandDecoder);
  }
  // An encoder that is already running relies on the estimator's state, so it is reset here only
  // when there is none.
  if (!EncoderReady(inst))
    IsacInitBandwidthEstimator(&inst->bandwidthEstimator, inst->encoderSampleRateKHz, inst->decoderSampleRateKHz);
  inst->initFlags |= kDecoderReady;
  inst->resetFlag8kHz = 0;
  return 0;
}

// Takes 10 ms per call: 160 samples at 16 kHz or 320 at 32 kHz. Returns 0 while the frame is still
// filling, the payload's length once it is complete, and -1 on failure.
int16_t IsacEncode(IsacInstance* inst, const int16_t* samples, uint8_t* out) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitialised);
  const bool super = inst->encoderSampleRateKHz == 32;
  float block[160], upperBlock[160] = {};
  if (super) {
    IsacQmfAnalysis(samples, block, upperBlock, inst->analysisState1, inst->analysisState2);
  } else {
    for (int n = 0; n < 160; ++n) block[n] = samples[n];
  }
  // Keep the filters out of denormal numbers.
  for (float* b : {block, upperBlock}) {
    b[0] += 0.001234553289f;
    b[1] -= 0.002043242333f;
    b[2] += 0.001908549573f;
    b[9] += 0.001848548767f;
    // With 16 kHz input the upper block is not coded.
    if (!super) break;
  }
  // Has to come before the lower band is encoded, while bufferPosition still shows whether this
  // block opens a frame.
  UpdateBottleneck(inst);

  IsacLowerBandEncoder* e = &inst->lowerBandEncoder;
  int index = 0, jitter = 0;
  // True for the third 10 ms block of a frame's first half. In the other calls index and jitter
  // stay 0.
  if (e->bufferPosition == 320 && e->frameHalf == 0)
    IsacGetDownlinkIndex(&inst->bandwidthEstimator, &index, &jitter, inst->decoderSampleRateKHz);
  const int length = IsacEncodeLowerBand(block, e, inst->codingMode, index);

  // The upper band runs in step with the lower band (even when the lower band failed, so
  // that both stay aligned).
  IsacUpperBandEncoder* u = &inst->upperBandEncoder;
  int upperLength = 0;
  if (super && inst->bandwidthKHz != 8) {
    // Tells the upper band how much of the payload is taken: the lower band plus the section byte
    // and the four check bytes. A failed lower band counts as 0.
    u->bytesUsed = static_cast<int16_t>(std::max(length, 0) + 5);
    upperLength = inst->bandwidthKHz == 16 ? IsacEncodeUpperBand16(upperBlock, u, jitter)
                                           : IsacEncodeUpperBand12(upperBlock, u, jitter);
    // An upper band that exceeds its limit is dropped and the lower band goes out alone; other
    // errors end the call.
    if (upperLength < 0 && upperLength != -kIsacPayloadAboveLimit) return -1;
    if (upperLength < 0 || upperLength > kIsacMaxUpperBandBytes) upperLength = 0;
  }
  if (length <= 0) return length < 0 ? -1 : 0;
  std::memcpy(out, e->bitStream.stream, length);
  int total = length;
  if (upperLength > 0) {
    // Leaves out[length] free for the section byte, whose value is known only after the filler is
    // chosen.
    std::memcpy(out + length + 1, u->bitStream.stream, upperLength);
    total += 1 + upperLength;
  }

  const double sendRate = SendRate(inst);
  // The fixed-rate mode only keeps the rate model up to date and adds no filler.
  if (inst->codingMode == 1) {
    IsacRateModelUpdate(&inst->rateModel, total, e->currentFrameLength, sendRate);
  } else {
    inst->maxDelay = IsacGetUplinkMaxDelay(&inst->bandwidthEstimator);
    int minBytes = IsacRateModelMinBytes(&inst->rateModel, total, e->currentFrameLength, sendRate, inst->maxDelay,
                                         inst->bandwidthKHz);
    const int cap = inst->bandwidthKHz != 8
                        ? u->maxPayload
                        : (e->currentFrameLength == kIsacHalfFrame ? e->payloadLimit30 : e->payloadLimit60);
    // The filler must not push the payload past the limit that applies to this bandwidth and frame
    // length.
    minBytes = std::min(minBytes, cap);
    // The filler's section byte (the upper band's with one) stays within 255.
    const int filler = std::min(minBytes - total, upperLength > 0 ? 250 - upperLength : 255);
    if (filler > 0) {
      // The first filler byte holds the filler's length including itself, which is how the decoder
      // recognises it. A filler of one byte is just the value 1.
      out[total] = static_cast<uint8_t>(filler);
      for (int i = 1; i < filler; ++i) out[total + i] = static_cast<uint8_t>(std::rand() & 0xFF);
      total += filler;
    }
  }
  if (upperLength > 0) {
    // Here total - length is the section byte, the stream and the filler; the 4 is the check word
    // still to come. The check word therefore covers the filler too, section - 5 bytes in all.
    const int section = total - length + 4;
    out[length] = static_cast<uint8_t>(section);
    PutCheckWord(out + total, out + length + 1, static_cast<size_t>(section - 5));
    total += 4;
  }
  return static_cast<int16_t>(total);
}

int16_t IsacDecode(IsacInstance* inst, const uint8_t* payload, int16_t length, int16_t* samples, int16_t* speechType) {
  return Decode(inst, payload, length, samples, speechType, false);
}

int16_t IsacDecodeRedundant(IsacInstance* inst, const uint8_t* payload, int16_t length, int16_t* samples,
                            int16_t* speechType) {
  // The flag reaches the decoders of both bands; the payload is checked in the same way as a
  // primary one.
  return Decode(inst, payload, length, samples, speechType, true);
}

int16_t IsacUpdateBandwidthEstimate(IsacInstance* inst, const uint8_t* payload, int32_t length, uint16_t sequenceNumber,
                                    uint32_t sendTimestamp, uint32_t arrivalTimestamp) {
  if (!DecoderReady(inst)) return Fail(inst, kIsacDecoderNotInitialised);
  if (length <= 0) return Fail(inst, kIsacEmptyPayload);
  // Feeds the estimator from which IsacEncode takes its send rate in the same instance.
  const int rc = IsacUpdateFromReceivedPacket(&inst->bandwidthEstimator, payload, static_cast<size_t>(length),
                                              sequenceNumber, sendTimestamp, arrivalTimestamp,
                                              inst->encoderSampleRateKHz, inst->decoderSampleRateKHz);
  if (rc < 0) return Fail(inst, static_cast<int16_t>(-rc));
  return 0;
}

// For the fixed-rate mode only. The checks all come before the first assignment, so a refused call
// leaves the encoder's settings as they were.
int16_t IsacSetRateAndFrameSize(IsacInstance* inst, int32_t rate, int16_t frameMs) {
  if (inst->codingMode == 0) return Fail(inst, kIsacDisallowedInMode);
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitialised);
  double lower = std::min(rate, 32000), upper = 0;
  int bandwidth = 8;
  if (inst->encoderSampleRateKHz == 32 && IsacAllocateRate(rate, &lower, &upper, &bandwidth) < 0) return -1;
  if (bandwidth != 8 && frameMs != 30) return Fail(inst, kIsacFrameLengthNotAllowed);
  // Tests the lower band's share, not the total, so with 16 kHz input a rate of 40000 passes as
  // 32000.
  if (lower < 10000 || lower > 32000) return Fail(inst, kIsacRateOutOfRange);
  if (frameMs != 30 && frameMs != 60) return Fail(inst, kIsacFrameLengthNotAllowed);
  if (bandwidth != 8 && (upper < 10000 || upper > 32000)) return Fail(inst, kIsacRateOutOfRange);
  inst->lowerBandEncoder.bottleneck = lower;
  // The lower band counts samples at 16 kHz, 16 per millisecond: 30 ms is 480 and 60 ms is 960.
  inst->lowerBandEncoder.newFrameLength = static_cast<int16_t>(16 * frameMs);
  if (bandwidth != 8) inst->upperBandEncoder.bottleneck = upper;
  ChangeBandwidth(inst, bandwidth);
  // Keeps the total rate, which IsacGetUplinkBottleneck reports and a later change of sample rate
  // splits anew.
  inst->bottleneck = rate;
  return 0;
}

// For the channel-adaptive mode only. A rate of 0 keeps the present estimate and a frameMs of 0
// keeps the frame length with 16 kHz input; 32 kHz input accepts only 30.
int16_t IsacConfigBandwidthEstimator(IsacInstance* inst, int32_t rate, int16_t frameMs, int16_t enforceFrameSize) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitialised);
  if (inst->codingMode == 1) return Fail(inst, kIsacDisallowedInMode);
  if (inst->encoderSampleRateKHz == 32 && frameMs != 30) return -1;
  // Takes effect even if the rate or the frame length is refused further down.
  inst->lowerBandEncoder.fixedFrameLength = enforceFrameSize != 0 ? 1 : 0;
  if (rate != 0) {
    double lower, upper;
    int bandwidth;
    // With 16 kHz input the split is not used, but the call still refuses rates above 56000.
    if (IsacAllocateRate(rate, &lower, &upper, &bandwidth) < 0) return -1;
    // Wideband input codes 8 kHz whatever the rate.
    if (inst->encoderSampleRateKHz == 32) ChangeBandwidth(inst, bandwidth);
    // Sets the estimate from which the next frames are planned; later feedback moves it on from
    // there.
    inst->bandwidthEstimator.sendBandwidthAverage = static_cast<float>(rate);
  }
  if (frameMs == 30 || frameMs == 60)
    inst->lowerBandEncoder.newFrameLength = static_cast<int16_t>(16 * frameMs);
  else if (frameMs != 0)
    return Fail(inst, kIsacFrameLengthNotAllowed);
  return 0;
}

int16_t IsacGetDownlinkBandwidthIndex(IsacInstance* inst, int16_t* index, int16_t* jitterFlag) {
  if (!DecoderReady(inst)) return Fail(inst, kIsacEncoderNotInitialised);
  int i = 0, j = 0;
  IsacGetDownlinkIndex(&inst->bandwidthEstimator, &i, &j, inst->decoderSampleRateKHz);
  *index = static_cast<int16_t>(i);
  *jitterFlag = static_cast<int16_t>(j);
  return 0;
}

int16_t IsacSetUplinkBandwidthIndex(IsacInstance* inst, int16_t index) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitialised);
  if (IsacApplyUplinkIndex(&inst->bandwidthEstimator, index, inst->encoderSampleRateKHz) < 0)
    return Fail(inst, kIsacBandwidthIndexOutOfRange);
  return 0;
}

int16_t IsacGetNextFrameLength(const IsacInstance* inst) {
  const int n = inst->lowerBandEncoder.newFrameLength;
  // The stored length counts samples at 16 kHz, so it is doubled for 32 kHz input: 480 is reported
  // as 960.
  return static_cast<int16_t>(inst->encoderSampleRateKHz == 32 ? 2 * n : n);
}

int16_t IsacGetErrorCode(const IsacInstance* inst) {
  return inst->errorCode;
}

int16_t IsacGetUplinkBottleneck(const IsacInstance* inst, int32_t* bottleneck) {
  int32_t b =
      inst->codingMode == 1 ? inst->bottleneck : static_cast<int32_t>(inst->bandwidthEstimator.sendBandwidthAverage);
  // Rates between the bandwidth ranges fall back to the end of the range below, since the split
  // gains nothing there: 35000 reports 32000 and 47000 reports 45000. The cap at 56000 keeps the
  // result acceptable to IsacAllocateRate.
  if (b > 32000 && b < 38000) b = 32000;
  if (b > 45000 && b < 50000) b = 45000;
  if (b > 56000) b = 56000;
  *bottleneck = b;
  return 0;
}

// A value out of range is clamped and still applied; the -1 then only says that it was changed,
// and no error code is stored.
int16_t IsacSetMaxPayloadSize(IsacInstance* inst, int16_t bytes) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitialised);
  const int16_t top = inst->encoderSampleRateKHz == 32 ? 600 : 400;
  const int16_t v = std::clamp<int16_t>(bytes, 120, top);
  inst->maxPayloadSizeBytes = v;
  UpdatePayloadLimits(inst);
  return v == bytes ? 0 : -1;
}

int16_t IsacSetMaxRate(IsacInstance* inst, int32_t rate) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitialised);
  // Bits per second to bytes per 30 ms: rate * 0.03 / 8. A rate of 32000 gives 120 bytes and 53400
  // gives 200, the two ends of the range for 16 kHz input.
  int32_t bytes = rate * 3 / 800;
  int16_t rc = 0;
  if (inst->encoderSampleRateKHz == 16) {
    if (rate < 32000) {
      bytes = 120;
      rc = -1;
    } else if (rate > 53400) {
      bytes = 200;
      rc = -1;
    }
  } else if (bytes < 120 || bytes > 600) {
    bytes = bytes < 120 ? 120 : 600;
    rc = -1;
  }
  inst->maxRateBytesPer30Ms = static_cast<int16_t>(bytes);
  UpdatePayloadLimits(inst);
  return rc;
}

// Codes the stored data of the last frame again without touching the encoder's buffers, at the
// same 0.4 scale that IsacTranscode uses for redundant copies.
int16_t IsacGetRedundantPayload(IsacInstance* inst, uint8_t* out) {
  if (!EncoderReady(inst)) return Fail(inst, kIsacEncoderNotInitialised);
  IsacBitStream s;
  const IsacLowerBandEncoder& e = inst->lowerBandEncoder;
  const int length = IsacRecodeStoredLowerBand(e.stored, &s, e.lastBandwidthIndex, 0.4);
  if (length < 0) return Fail(inst, static_cast<int16_t>(-length));
  // The lower band must be copied out now, because s is used again for the upper band.
  std::memcpy(out, s.stream, length);
  if (inst->bandwidthKHz == 8) return static_cast<int16_t>(length);
  const IsacUpperStoredData& stored = inst->upperBandEncoder.stored;
  const int upper = IsacRedundantUpperBand(stored, &s, stored.bandwidthKHz);
  return static_cast<int16_t>(AppendUpperBand(out, length, s, upper));
}

int16_t IsacSetEncoderSampleRate(IsacInstance* inst, int kHz) {
  if (kHz != 16 && kHz != 32) return Fail(inst, kIsacSampleRateNotSupported);
  // Before initialisation only the choice is recorded; IsacInitEncoder sets up the rest from it.
  if (!EncoderReady(inst)) {
    inst->encoderSampleRateKHz = kHz;
    inst->bandwidthKHz = kHz == 16 ? 8 : 16;
    return 0;
  }
  IsacLowerBandEncoder* lower = &inst->lowerBandEncoder;
  if (inst->encoderSampleRateKHz == 32 && kHz == 16) {
    inst->bandwidthKHz = 8;
    if (inst->codingMode == 1) {
      const int32_t rate = std::min(inst->bottleneck, 32000);
      // A rate below the lower band's minimum of 10000 leaves its present bottleneck in place.
      if (rate >= 10000) lower->bottleneck = rate;
      lower->newFrameLength = kIsacHalfFrame;
    }
    inst->maxRateBytesPer30Ms = 200;
    inst->maxPayloadSizeBytes = 400;
  } else if (inst->encoderSampleRateKHz == 16 && kHz == 32) {
    double lowerRate = 0, upperRate = 0;
    int bandwidth = 16;
    if (inst->codingMode == 1) IsacAllocateRate(inst->bottleneck, &lowerRate, &upperRate, &bandwidth);
    inst->bandwidthKHz = 16;
    inst->maxRateBytesPer30Ms = 600;
    inst->maxPayloadSizeBytes = 600;
    // Going up to 32 kHz restarts both bands from empty buffers, so that they begin their first
    // frame in step.
    IsacInitLowerBandEncoder(lower, kIsacHalfFrame);
    IsacInitUpperBandEncoder(&inst->upperBandEncoder, 16);
    std::memset(inst->analysisState1, 0, sizeof inst->analysisState1);
    std::memset(inst->analysisState2, 0, sizeof inst->analysisState2);
    // IsacSetRateAndFrameSize reads this field to decide whether to split the rate between the
    // bands, so it has to be set before that call.
    inst->encoderSampleRateKHz = kHz;
    if (inst->codingMode == 1) {
      const int32_t bottleneck = inst->bottleneck;
      IsacSetRateAndFrameSize(inst, bottleneck, 30);  // failures leave the defaults
      inst->bottleneck = bottleneck;
    } else {
      lower->fixedFrameLength = 0;
      lower->newFrameLength = kIsacHalfFrame;
    }
  }
  inst->encoderSampleRateKHz = kHz;
  // Comes last because it reads the maxima and the bandwidth changed above.
  UpdatePayloadLimits(inst);
  return 0;
}

int16_t IsacSetDecoderSampleRate(IsacInstance* inst, int kHz) {
  if (kHz != 16 && kHz != 32) return Fail(inst, kIsacSampleRateNotSupported);
  // Only the step up needs clean upper-band and synthesis states, as a 16 kHz decoder does not run
  // them and they would be out of date.
  if (inst->decoderSampleRateKHz == 16 && kHz == 32) {
    std::memset(inst->synthesisState1, 0, sizeof inst->synthesisState1);
    std::memset(inst->synthesisState2, 0, sizeof inst->synthesisState2);
    IsacInitUpperBandDecoder(&inst->upperBandDecoder);
  }
  inst->decoderSampleRateKHz = kHz;
  return 0;
}

int IsacGetEncoderSampleRate(const IsacInstance* inst) {
  return inst->encoderSampleRateKHz;
}
int IsacGetDecoderSampleRate(const IsacInstance* inst) {
  return inst->decoderSampleRateKHz;
}

// Codes the last frame again for a lower rate, with a bandwidth index and jitter flag chosen by
// the caller. The target is the smaller of rate and the present bottleneck, so the copy is not
// planned above what was encoded.
int16_t IsacTranscode(IsacInstance* inst, int16_t bandwidthIndex, int16_t jitterFlag, int32_t rate, uint8_t* out,
                      int16_t redundant) {
  if (!EncoderReady(inst)) return -1;
  int32_t bottleneck = 0;
  IsacGetUplinkBottleneck(inst, &bottleneck);
  double lower, upper;
  int bandwidth;
  if (IsacAllocateRate(std::min(bottleneck, rate), &lower, &upper, &bandwidth) < 0) return -1;
  // A frame coded at 16 kHz is not recoded at 12 kHz; the caller gets -1.
  if (bandwidth == 12 && inst->bandwidthKHz == 16) return -1;
  const IsacLowerBandEncoder& e = inst->lowerBandEncoder;
  const int frame = e.currentFrameLength;
  // The drop in signal-to-noise ratio between the two rates, in dB, becomes an amplitude factor: 6
  // dB less gives 10^(-0.3), about 0.5.
  double scale = std::pow(10.0, (IsacSignalToNoise(lower, frame) - IsacSignalToNoise(e.bottleneck, frame)) / 20.0);
  if (redundant) scale *= 0.4;
  IsacBitStream s;
  const int length = IsacRecodeStoredLowerBand(e.stored, &s, bandwidthIndex, scale);
  if (length < 0) return Fail(inst, static_cast<int16_t>(-length));
  std::memcpy(out, s.stream, length);
  // If either the target rate or the encoder is at 8 kHz, the copy consists of the lower band
  // alone.
  if (bandwidth == 8 || inst->bandwidthKHz == 8) return static_cast<int16_t>(length);
  // The upper band's gains follow the rate; a redundant copy halves only its spectrum, which
  // the decoder doubles again.
  const IsacUpperBandEncoder& u = inst->upperBandEncoder;
  const double upperScale =
      std::pow(10.0, (IsacSignalToNoise(upper, kIsacHalfFrame) - IsacSignalToNoise(u.bottleneck, kIsacHalfFrame)) / 20.0);
  // The stored bandwidth is used here, not the one just allocated, because the data was quantised
  // for it.
  const int upperLength =
      IsacRecodeStoredUpperBand(u.stored, &s, jitterFlag, upperScale, u.stored.bandwidthKHz, redundant ? 0.5 : 1.0);
  return static_cast<int16_t>(AppendUpperBand(out, length, s, upperLength));
}

}  // namespace dederi
