// The signal side of NetEq: once per 10 ms it reports to the decision side, decodes
// what it is handed, runs the chosen operation on the speech buffer and copies one
// output block out.
#include "media/coding/neteq/dsp.h"

#include <algorithm>
#include <cstring>

#include "media/coding/codecs/cng/cng.h"
#include "media/coding/neteq/neteq_error_codes.h"
#include "media/coding/signal_util.h"

namespace dederi {

namespace {

constexpr int kDecodeCapacity = 8192;  // decoded samples one call may hold
// Room for 4320 decoded samples plus 960 borrowed from the speech buffer, which is the 240 * F
// that accelerate asks for at 32 kHz, where F is 4.
constexpr int kStretchCapacity = 4320 + 960;
constexpr int kMaxSpeechLength = 4320;

// The rate in units of 8 kHz. Lengths below are written for 8 kHz and multiplied by this factor.
int FsMultOf(const NetEqDsp* d) {
  return d->fs >= 32000 ? 4 : d->fs >= 16000 ? 2 : 1;
}

void DetectorInit(NetEqPostDecodeVad* v, uint16_t fs) {
  v->active = 0;
  // The detector needs its state and all three functions. A failed init drops the state pointer,
  // and RecOutInternal retries only detectors that still have one, so the failure lasts until a
  // state is set again.
  if (v->state && v->init && v->setMode && v->decide) {
    if (v->init(v->state) != 0 || v->setMode(v->state, v->mode) != 0) {
      v->state = nullptr;
    } else {
      v->active = fs <= 16000 ? 1 : 0;
    }
  }
  v->passiveCalls = 0;
  // 1 is also what a positive detection gives, so a passive detector reports speech.
  v->decision = 1;
}

// Appends samples to the speech buffer, shifting the history left.
void Append(NetEqDsp* d, const int16_t* x, int n) {
  // The history ends at endPosition, with the newest sample just before it. With an end of 565 and
  // 80 new samples, 485 move to the front and the 80 land behind them. Positions into the buffer
  // are not adjusted here; the caller has to move them by the same count.
  const int end = d->endPosition;
  if (n >= end) {
    std::memcpy(d->speechBuffer, x + n - end, sizeof(int16_t) * end);
  } else {
    std::memmove(d->speechBuffer, d->speechBuffer + n, sizeof(int16_t) * (end - n));
    std::memcpy(d->speechBuffer + end - n, x, sizeof(int16_t) * n);
  }
}

// Time stretching on the last `total` samples: borrowed from the buffer's end when
// fewer were decoded. Fills `fresh` with the samples beyond the buffer.
int Stretch(NetEqDsp* d, bool accelerate, int16_t* decoded, int count, int total, int16_t* fresh, int* freshCount) {
  int16_t in[kStretchCapacity];
  int16_t res[kStretchCapacity];
  // With a total of 240 and 160 decoded samples, 80 are borrowed; with 240 or more decoded, none.
  int borrowed = std::clamp(total - count, 0, d->endPosition);
  if (count > kStretchCapacity - borrowed) count = kStretchCapacity - borrowed;
  std::memcpy(in, d->speechBuffer + d->endPosition - borrowed, sizeof(int16_t) * borrowed);
  std::memcpy(in + borrowed, decoded, sizeof(int16_t) * count);
  const int length = borrowed + count;
  int outLength = 0;
  int r;
  if (accelerate) {
    r = Accelerate(d, in, length, res, &outLength);
  } else {
    // How many of the borrowed samples have been played already: with position 560, end 565 and 80
    // borrowed, 560 + 80 - 565 = 75.
    const int played = std::max(0, d->currentPosition + borrowed - d->endPosition);
    r = PreemptiveExpand(d, in, length, played, res, &outLength);
  }
  // Only the master/slave error ends the call; after any other code the outLength samples in res
  // are used and the function answers 0.
  if (r == -kNetEqMasterSlaveError) return r;
  if (outLength >= borrowed) {
    // The front of the result goes back where the borrowed samples came from and the rest becomes
    // fresh. With 80 borrowed and a result of 200, 80 return to the buffer and 120 are fresh.
    std::memcpy(d->speechBuffer + d->endPosition - borrowed, res, sizeof(int16_t) * borrowed);
    *freshCount = outLength - borrowed;
    std::memcpy(fresh, res + borrowed, sizeof(int16_t) * *freshCount);
  } else {
    // Fewer samples than were borrowed: the buffer content moves later.
    const int shift = borrowed - outLength;
    // With 200 borrowed and a result of 160, the older content moves 40 later and the result fills
    // the last 160 places. currentPosition moves by the same 40 to stay on its sample. The move
    // must come first, since the result overwrites part of the old content's new surroundings.
    std::memmove(d->speechBuffer + shift, d->speechBuffer, sizeof(int16_t) * (d->endPosition - borrowed));
    std::memcpy(d->speechBuffer + d->endPosition - outLength, res, sizeof(int16_t) * outLength);
    d->currentPosition += shift;
    *freshCount = 0;
  }
  return 0;
}

// Comfort noise from the RFC 3389 decoder; a new period fades in over the overlap.
int CngPlay(NetEqDsp* d, int16_t* out, int count) {
  CngDecState* cng = static_cast<CngDecState*>(d->cngDecoder);
  const int overlap = d->expand.overlap;
  // Without a decoder the block is silence and still counts as success.
  if (cng == nullptr) {
    std::memset(out, 0, sizeof(int16_t) * count);
    return 0;
  }
  // A running noise period simply continues, with no fade. The flag is masked off first because it
  // can be set together with the mode.
  if ((d->mode & ~kNetEqModeBgnOnlyFlag) == kNetEqModeRfc3389Cng) {
    if (CngGenerate(cng, out, static_cast<int16_t>(count), 0) < 0) return -CngGetErrorCode(cng);
    return 0;
  }
  int16_t noise[kCngMaxSamples];
  if (CngGenerate(cng, noise, static_cast<int16_t>(overlap + count), 1) < 0) return -CngGetErrorCode(cng);
  const int F = FsMultOf(d);
  // The step is 32768 / (5 * F + 1), rounded: 32768 / 6 gives 5461, / 11 gives 2979 and / 21 gives
  // 1560. It thus suits an overlap of 5 * F samples. The two weights add up to 32768 throughout,
  // so the shift by 15 restores the level.
  const int32_t step = F == 1 ? 5461 : F == 2 ? 2979 : 1560;
  int32_t wOld = 32768 - step;
  int32_t wNew = step;
  int16_t* tail = d->speechBuffer + d->endPosition - overlap;
  for (int i = 0; i < overlap; ++i) {
    // Samples before currentPosition have been played, so only the unplayed part of the overlap is
    // blended.
    if (d->endPosition - overlap + i >= d->currentPosition) {
      tail[i] = static_cast<int16_t>((tail[i] * wOld + noise[i] * wNew + 16384) >> 15);
    }
    wOld -= step;
    wNew += step;
  }
  std::memcpy(out, noise + overlap, sizeof(int16_t) * count);
  return 0;
}

// Common exit for a failed block: silence in the output, error mode, and the code handed back for
// the caller to return. Buffer positions and timestamps are not moved.
int Fail16(NetEqDsp* d, int16_t* output, int error) {
  std::memset(output, 0, sizeof(int16_t) * d->samplesPerCall);
  d->mode = kNetEqModeError;
  return error;
}

}  // namespace

int DspInit(NetEqDsp* d, uint16_t fs) {
  int F;
  switch (fs) {
    case 8000:
      F = 1;
      break;
    case 16000:
      F = 2;
      break;
    case 32000:
      F = 4;
      break;
    default:
      // Refused before anything is touched, so a failed call leaves the old state whole. 48 kHz
      // lands here too, although the codec table accepts that rate.
      return -kNetEqCodecDbUnsupportedFs;
  }
  // These fields must outlive the memset below. The codec record is not among them, so a caller
  // that wants to keep decoding has to set it again afterwards.
  NetEqInstance* main = d->main;
  const int16_t ms = d->millisecondsPerCall > 0 ? d->millisecondsPerCall : 10;
  void* cng = d->cngDecoder;
  NetEqPostDecodeVad vad = d->vad;
  const int16_t bgnMode = d->bgnMode;
  const uint32_t counters[5] = {d->expandedSamples, d->preemptiveSamples, d->acceleratedSamples,
                                d->expandedSpeechSamples, d->expandedNoiseSamples};
  NetEqMasterSlaveInfo* msInfo = d->msInfo;
  std::memset(d, 0, sizeof(*d));
  d->main = main;
  d->millisecondsPerCall = ms;
  d->cngDecoder = cng;
  d->vad = vad;
  d->bgnMode = bgnMode;
  d->expandedSamples = counters[0];
  d->preemptiveSamples = counters[1];
  d->acceleratedSamples = counters[2];
  d->expandedSpeechSamples = counters[3];
  d->expandedNoiseSamples = counters[4];
  d->msInfo = msInfo;

  d->fs = fs;
  // 10 ms give 80, 160 or 320 samples at 8, 16 and 32 kHz.
  d->samplesPerCall = static_cast<int16_t>(ms * 8 * F);
  d->frameLength = static_cast<int16_t>(240 * F);
  d->endPosition = 565 * F;
  // Leaves 5 * F samples of silence unplayed: at 8 kHz the position is 560 and the end 565.
  d->currentPosition = d->endPosition - 5 * F;
  d->seedIncrement = 1;
  d->seed = 777;
  d->muteFactor = 16384;
  d->tone.restart = 1;
  ExpandReset(d);
  d->bgn.energy = 2500;
  d->bgn.energyUpdate = 500000;
  d->bgn.filter[0] = 4096;
  d->bgn.scale = 20000;
  d->bgn.scaleShift = 24;
  if (cng) CngInitDecoder(static_cast<CngDecState*>(cng));
  DetectorInit(&d->vad, fs);
  return 0;
}

// Empties the speech history and puts the positions where DspInit puts them, but keeps the codec,
// the mode and the timestamps.
int DspFlush(NetEqDsp* d) {
  const int F = FsMultOf(d);
  std::memset(d->speechBuffer, 0, sizeof(d->speechBuffer));
  d->endPosition = 565 * F;
  d->currentPosition = d->endPosition - 5 * F;
  return 0;
}

int RecOutInternal(NetEqInstance* inst, int16_t* output, int16_t* samples, NetEqMcuOutMessage* msg) {
  NetEqDsp* d = &inst->dsp;
  NetEqMasterSlaveInfo* ms = d->msInfo;
  if (ms == nullptr) return -kNetEqMasterSlaveError;
  const int overlap = d->expand.overlap;

  // A slave follows the master's timeline.
  if (ms->mode == kNetEqSlave && d->codec.decode) {
    // The timestamp now being played is the end of the buffer less the samples still unplayed,
    // worked out alike for both sides.
    const uint32_t own = d->endTimestamp - static_cast<uint32_t>(d->endPosition - d->currentPosition);
    const uint32_t master = ms->endTimestamp - static_cast<uint32_t>(ms->samplesLeft);
    int64_t diff;
    // Handles one side having wrapped: master 100 and own 4294967196 give a difference of 200, not
    // a huge negative one.
    if (master < (1u << 30) && own > 3u * (1u << 30)) {
      diff = static_cast<int64_t>(master) + (int64_t{1} << 32) - own;
    } else if (own < (1u << 30) && master > 3u * (1u << 30)) {
      diff = static_cast<int64_t>(master) - (static_cast<int64_t>(own) + (int64_t{1} << 32));
    } else {
      diff = static_cast<int64_t>(master) - own;
    }
    // A master that is ahead moves the slave forward. The upper bound keeps at least overlap
    // samples unplayed.
    d->currentPosition =
        static_cast<int32_t>(std::clamp<int64_t>(d->currentPosition + diff, 0, d->endPosition - overlap));
  }

  NetEqMcuInMessage in{};
  in.playedOutTimestamp = d->endTimestamp;
  // The overlap is not offered as playable, so the decision side sees only samples beyond it.
  in.samplesLeft = static_cast<uint16_t>(std::max(0, d->endPosition - d->currentPosition - overlap));
  in.multipleDescription =
      (d->codec.getMultipleDescriptionInfo && d->codec.getMultipleDescriptionInfo(d->codec.state) > 0) ? 1 : 0;
  uint16_t lastMode = static_cast<uint16_t>(d->mode);
  if (d->codec.decode == nullptr) lastMode |= kNetEqFlagNoDecoder;
  if (ms->mode == kNetEqSlave && (ms->extraInfo == kNetEqExtraToneOverSpeech || ms->extraInfo == kNetEqExtraToneOnly))
    lastMode |= kNetEqFlagMasterTone;
  if (ms->mode != kNetEqMono) lastMode |= kNetEqFlagStereo;
  in.lastMode = lastMode;
  in.frameLength = d->frameLength;
  if (ms->mode == kNetEqMaster) {
    // The master clears the shared fields and publishes its timeline before the slave reads them,
    // so the master has to run first for each block.
    ms->extraInfo = kNetEqExtraNone;
    ms->instruction = 0;
    ms->bestIndex = 0;
    ms->distortionLag = 0;
    ms->correlationLag = 0;
    ms->endTimestamp = d->endTimestamp;
    ms->samplesLeft = d->endPosition - d->currentPosition;
  }

  if (int r = SignalMcu(inst, &in, msg)) return Fail16(d, output, r);
  if (ms->mode == kNetEqMaster) ms->instruction = msg->instruction;
  // The operation and the action flags share one word; the flags are tested on the unmasked
  // instruction below.
  uint16_t op = msg->instruction & kNetEqOpMask;
  int error = 0;
  // Taken before a new decoder can run DspInit, which clears the mode.
  const int16_t previousMode = static_cast<int16_t>(d->mode & ~kNetEqModeBgnOnlyFlag);

  const bool hasEvent = (msg->instruction & kNetEqEventFollows) != 0;
  if (hasEvent && ms->mode == kNetEqMaster) ms->extraInfo = kNetEqExtraToneOverSpeech;
  if (msg->instruction & kNetEqActionNewDecoder) {
    d->codec = msg->decoder;
    if (msg->decoder.sampleRate != 0) {
      // A rate DspInit refuses turns the block into a fade to background noise instead of an
      // error.
      if (DspInit(d, msg->decoder.sampleRate) != 0) op = kNetEqOpFadeToBgn;
      // Set a second time because DspInit has just zeroed it. The timestamps and the noise decoder
      // below are likewise assigned after it for that reason.
      d->codec = msg->decoder;
    }
    d->endTimestamp = msg->decoderTimestamp;
    d->playedTimestamp = msg->decoderTimestamp;
    d->cngDecoder = msg->cngDecoder;
    if (d->codec.init) d->codec.init(d->codec.state);
    if (d->cngDecoder) CngInitDecoder(static_cast<CngDecState*>(d->cngDecoder));
  } else if (msg->instruction & kNetEqActionResetDecoder) {
    if (d->codec.init) d->codec.init(d->codec.state);
    if (d->cngDecoder) CngInitDecoder(static_cast<CngDecState*>(d->cngDecoder));
  }
  // Read only now, since a new decoder may have changed the rate.
  const int F = FsMultOf(d);
  const int spc = d->samplesPerCall;

  // Decoding.
  int16_t decoded[kDecodeCapacity];
  int count = 0;
  int16_t speechType = 1;
  if (op == kNetEqOpNormal || op == kNetEqOpMerge || op == kNetEqOpAccelerate || op == kNetEqOpPreemptiveExpand) {
    // count stays 0, so the concealed samples are overwritten by the first payload; the call
    // matters for what it does to the decoder's state.
    if (op == kNetEqOpMerge && d->codec.conceal) d->codec.conceal(d->codec.state, decoded, 1);
    // Stops once 30 ms are decoded: with 20 ms frames at 8 kHz count goes from 160 to 320, and a
    // third payload would not be read.
    for (int p = 0; p < msg->payloadCount && count < 240 * F; ++p) {
      const NetEqMcuPayload& pl = msg->payloads[p];
      NetEqDecodeFn fn = (pl.redundant && d->codec.decodeRedundant) ? d->codec.decodeRedundant : d->codec.decode;
      if (fn == nullptr) continue;
      // The decoder interface has no output size: refuse what could overflow.
      if (MaxDecodedSamples(d->codec.kind, pl.lengthBytes) > kDecodeCapacity - count) {
        return Fail16(d, output, -kNetEqRecoutErrorDecodedTooMuch);
      }
      int n = fn(d->codec.state, msg->data + pl.offset, pl.lengthBytes, decoded + count, &speechType);
      // The back pointer must still name this instance after foreign decoder code has run. If not,
      // nothing more is written to the instance, which is why Fail16 is not used.
      if (inst->dsp.main != inst) return -kNetEqCorruptInstance;
      if (n > 0) {
        count += n;
        d->frameLength = static_cast<int16_t>(n);
        if (count > kNetEqMaxFrameSamples) return Fail16(d, output, -kNetEqRecoutErrorDecodedTooMuch);
      } else if (n < 0) {
        // The timeline advances by the last known frame length although no frame came out. The
        // block is still produced as a fade, and the error is returned at the end with it.
        d->endTimestamp += static_cast<uint32_t>(d->frameLength);
        count = 0;
        const int16_t code = d->codec.getErrorCode ? d->codec.getErrorCode(d->codec.state) : 0;
        error = code > 0 ? -code : -kNetEqRecoutErrorDecoding;
        op = kNetEqOpFadeToBgn;
        break;
      }
    }
    // Type 2 is the codec's own comfort noise, which does not move the end timestamp.
    if (speechType != 2) d->endTimestamp += static_cast<uint32_t>(count);
  } else if (op == kNetEqOpNormalSecondDescription) {
    // No payload is passed: the decoder is asked for a frame from what it already holds.
    int n = d->codec.decode ? d->codec.decode(d->codec.state, nullptr, 0, decoded, &speechType) : -1;
    if (n > 0 && n <= kNetEqMaxFrameSamples) {
      count = n;
      d->endTimestamp += static_cast<uint32_t>(n);
    } else {
      d->endTimestamp += static_cast<uint32_t>(d->frameLength);
      const int16_t code = d->codec.getErrorCode ? d->codec.getErrorCode(d->codec.state) : 0;
      error = code > 0 ? -code : -kNetEqRecoutErrorDecoding;
      op = kNetEqOpFadeToBgn;
    }
    if (d->codec.init) d->codec.init(d->codec.state);
  }

  // Post-decode detector.
  NetEqPostDecodeVad* vad = &d->vad;
  // The detector is switched off for codec comfort noise, for a block with a SID payload and above
  // 16 kHz.
  if (speechType == 2 || (op == kNetEqOpRfc3389Cng && msg->payloadCount > 0) || d->fs > 16000) {
    vad->active = 0;
    vad->decision = 1;
    vad->passiveCalls = 0;
  } else if (!vad->active && vad->state) {
    // A passive detector is tried again after more than 3000 calls, about 30 s at 10 ms per call.
    if (++vad->passiveCalls > 3000) DetectorInit(vad, d->fs);
  }
  if (vad->active && count > 0) {
    if (vad->decide == nullptr) {
      vad->decision = 1;
      vad->active = 0;
    } else {
      int decision = 0;
      int pos = 0;
      // Covers the decoded samples with the longest pieces first: 400 samples at 8 kHz are checked
      // as 240 and then 160. The first piece with speech ends the search, and a rest shorter than
      // 10 ms is not looked at.
      for (int ms10 : {30, 20, 10}) {
        const int len = F * ms10 * 8;
        while (decision == 0 && pos + len <= count) {
          decision |= vad->decide(vad->state, d->fs, decoded + pos, len) > 0 ? 1 : 0;
          pos += len;
        }
      }
      vad->decision = static_cast<int16_t>(decision);
    }
  }

  d->endTimestamp += msg->gap;

  // New samples: a decoded frame joined behind up to a few thousand samples of merge.
  int16_t fresh[kDecodeCapacity];
  int freshCount = 0;
  // Each operation leaves its new samples in fresh, except expand, which appends them to the
  // speech buffer itself. The code after the switch relies on that difference.
  switch (op) {
    case kNetEqOpNormal:
    case kNetEqOpNormalSecondDescription:
      // With nothing decoded the mode stays as it was and the block must come from the buffer, or
      // the underrun check below fails it.
      if (count > 0) {
        if (int r = Normal(d, decoded, count, fresh, &freshCount)) return Fail16(d, output, r);
        d->mode = speechType == 2                         ? kNetEqModeCodecCng
                  : op == kNetEqOpNormalSecondDescription ? kNetEqModeLpcNormal
                                                          : kNetEqModeNormal;
      }
      break;
    case kNetEqOpMerge:
      if (int r = Merge(d, decoded, count, fresh, &freshCount)) return Fail16(d, output, r);
      if (speechType == 2) d->mode = kNetEqModeCodecCng;
      break;
    case kNetEqOpExpand:
      // Repeats until a whole block plus the overlap is unplayed. Each append shifts the history,
      // so both positions move back by n to stay on their samples.
      while (d->endPosition - d->currentPosition - overlap < spc) {
        int16_t piece[120 * 4 + 8];
        int n = 0;
        if (int r = Expand(d, piece, &n, 0)) return Fail16(d, output, r);
        // Keeps an expansion that yields nothing from looping forever; the underrun check then
        // reports the shortage.
        if (n <= 0) break;
        Append(d, piece, n);
        d->currentPosition -= n;
        d->tonePosition -= n;
        d->concealedSamples = static_cast<int16_t>(std::min(d->concealedSamples + n, 32767));
      }
      break;
    case kNetEqOpAccelerate:
    case kNetEqOpPreemptiveExpand: {
      // Accelerate works on 30 ms and preemptive expand on three output blocks, which are equal
      // with 10 ms blocks.
      const int total = op == kNetEqOpAccelerate ? 240 * F : 3 * spc;
      if (int r = Stretch(d, op == kNetEqOpAccelerate, decoded, count, total, fresh, &freshCount)) {
        return Fail16(d, output, r);
      }
      break;
    }
    case kNetEqOpRfc3389Cng:
      if (msg->payloadCount > 0 && d->cngDecoder) {
        CngDecState* cng = static_cast<CngDecState*>(d->cngDecoder);
        const NetEqMcuPayload& pl = msg->payloads[0];
        if (CngUpdateSid(cng, msg->data + pl.offset, pl.lengthBytes) < 0) {
          return Fail16(d, output, -CngGetErrorCode(cng));
        }
      }
      // CngPlay has to run before the mode is set below: it reads the previous mode to tell a new
      // noise period, which it fades in, from a running one.
      if (int r = CngPlay(d, fresh, spc)) return Fail16(d, output, r);
      freshCount = spc;
      d->mode = kNetEqModeRfc3389Cng;
      break;
    case kNetEqOpDtmfOnly: {
      // A tone that was already running over speech takes over the unplayed part too.
      if (previousMode != kNetEqModeDtmf && !d->tone.restart && hasEvent) {
        const int future = d->endPosition - d->currentPosition;
        if (future > 0) {
          ToneGenerate(&d->tone, msg->event, msg->volume, d->speechBuffer + d->currentPosition, d->fs, future);
        }
      }
      if (hasEvent) {
        if (ToneGenerate(&d->tone, msg->event, msg->volume, fresh, d->fs, spc) < 0) std::memset(fresh, 0, spc * 2);
      } else {
        std::memset(fresh, 0, sizeof(int16_t) * spc);
      }
      freshCount = spc;
      // No payload is decoded here, so the timeline is advanced by the tone's own length.
      d->endTimestamp += static_cast<uint32_t>(spc);
      d->mode = kNetEqModeDtmf;
      if (ms->mode == kNetEqMaster) ms->extraInfo = kNetEqExtraToneOnly;
      break;
    }
    case kNetEqOpCodecCng: {
      int n = 0;
      if (d->codec.decode) {
        n = d->codec.decode(d->codec.state, nullptr, 0, decoded, &speechType);
        // A decoder error becomes zero samples instead of a failed block.
        n = std::clamp(n, 0, kNetEqMaxFrameSamples);
      } else {
        GenerateBackgroundNoise(d, decoded, spc);
        n = spc;
      }
      if (int r = Normal(d, decoded, n, fresh, &freshCount)) return Fail16(d, output, r);
      d->mode = kNetEqModeCodecCng;
      break;
    }
    case kNetEqOpCodecPlc:
    case kNetEqOpCodecPlcAdvance: {
      int n = d->codec.conceal ? d->codec.conceal(d->codec.state, fresh, 1) : 0;
      // Without a concealment function, or with an unusable length from it, one block of silence
      // stands in.
      if (n <= 0 || n > kNetEqMaxFrameSamples) {
        n = spc;
        std::memset(fresh, 0, sizeof(int16_t) * spc);
      }
      freshCount = n;
      // The two variants differ only here: the advancing one counts the concealed samples on the
      // timeline.
      if (op == kNetEqOpCodecPlcAdvance) d->endTimestamp += static_cast<uint32_t>(n);
      d->mode = kNetEqModeNormal;
      break;
    }
    case kNetEqOpFaxRepeat:
    case kNetEqOpFaxRepeatAdvance:
      // Plays the newest block of the history once more.
      std::memcpy(fresh, d->speechBuffer + d->endPosition - spc, sizeof(int16_t) * spc);
      freshCount = spc;
      if (op == kNetEqOpFaxRepeatAdvance) d->endTimestamp += static_cast<uint32_t>(spc);
      d->mode = kNetEqModeNormal;
      break;
    case kNetEqOpFadeToBgn: {
      // The speech that is left fades linearly into background noise.
      const int future = std::clamp(d->endPosition - d->currentPosition, 0, spc);
      // With 160 samples of frame length and 5 unplayed, total is 165: the 5 are blended in the
      // buffer and 160 go to fresh.
      const int total = std::min(d->frameLength + future, kMaxSpeechLength);
      const int n = std::max(0, total - future);
      int16_t noise[kMaxSpeechLength];
      if (int r = GenerateBackgroundNoise(d, noise, total)) return Fail16(d, output, r);
      int16_t* speech = d->speechBuffer + d->currentPosition;
      for (int i = 0; i < total; ++i) {
        // Past the unplayed speech the signal is taken as zero, so the noise alone keeps rising,
        // from weight 0 toward i / total.
        const int32_t s = i < future ? speech[i] : 0;
        const int32_t v = static_cast<int32_t>(
            (static_cast<int64_t>(s) * (total - i) + static_cast<int64_t>(noise[i]) * i) / std::max(total, 1));
        if (i < future) {
          speech[i] = static_cast<int16_t>(v);
        } else {
          fresh[i - future] = static_cast<int16_t>(v);
        }
      }
      freshCount = n;
      d->mode = kNetEqModeFadeToBgn;
      break;
    }
    default:
      return Fail16(d, output, -kNetEqFaultyInstruction);
  }

  // The block must be covered without using up the overlap: with 5 unplayed, an overlap of 5 and
  // 80 fresh samples, 80 + 0 just suffices for a block of 80.
  if (freshCount + (d->endPosition - d->currentPosition - overlap) < spc) {
    return Fail16(d, output, -kNetEqRecoutErrorSampleUnderrun);
  }
  // Unplayed buffer samples go out first. In that example 5 come from the buffer and 75 from
  // fresh, and the last 5 fresh ones remain for the next block.
  const int fromBuffer = std::clamp(d->endPosition - d->currentPosition, 0, spc);
  std::memcpy(output, d->speechBuffer + d->currentPosition, sizeof(int16_t) * fromBuffer);
  std::memcpy(output + fromBuffer, fresh, sizeof(int16_t) * (spc - fromBuffer));

  if (hasEvent && op != kNetEqOpDtmfOnly) {
    // The tone begins at tonePosition, so samples before it in this block are left alone.
    const int start = std::clamp(d->tonePosition - d->currentPosition, 0, spc);
    ToneGenerate(&d->tone, msg->event, msg->volume, output + start, d->fs, spc - start);
  } else if (!hasEvent) {
    // A block without an event makes the next tone a new one, and also closes the takeover path of
    // the tone-only case.
    d->tone.restart = 1;
  }

  if (op != kNetEqOpExpand) {
    const int shift = std::min(d->endPosition, freshCount);
    Append(d, fresh, freshCount);
    // tonePosition follows the shift of the history; after a tone-only block it sits at the end,
    // so a tone over speech goes on behind the samples already holding it.
    d->tonePosition = op == kNetEqOpDtmfOnly ? d->endPosition : d->tonePosition - shift;
  }
  const int16_t mode = static_cast<int16_t>(d->mode & ~kNetEqModeBgnOnlyFlag);
  switch (mode) {
    case kNetEqModeNormal:
    case kNetEqModeAccelerateFail:
    case kNetEqModeRfc3389Cng:
    case kNetEqModeLpcNormal:
    case kNetEqModeCodecCng:
    case kNetEqModePreemptiveFail:
      // Runs after the append, so the buffer already holds this block's samples. Expand, tone-only
      // and fade modes skip it and leave the background estimate as it is.
      BackgroundNoiseUpdate(d);
      break;
    default:
      break;
  }
  // A fade does not break a run of expansions; other modes start the count afresh.
  if (mode != kNetEqModeExpand && mode != kNetEqModeFadeToBgn) d->expand.consecutiveExpands = 0;

  // The history has moved by freshCount. The lower bound makes sure that adding spc further down
  // cannot give a negative index. In the 80-sample example 560 falls to 480 and returns to 560.
  d->currentPosition = std::max(d->currentPosition - freshCount, -static_cast<int32_t>(spc));
  if (mode == kNetEqModeExpand || mode == kNetEqModeRfc3389Cng) {
    // In these modes the end timestamp stands still, so played time is counted by the block.
    d->playedTimestamp += static_cast<uint32_t>(spc);
  } else {
    const uint32_t now = d->endTimestamp - static_cast<uint32_t>(d->endPosition - d->currentPosition);
    // The signed difference copes with the timestamp wrap and keeps the played timestamp from
    // going backward.
    if (static_cast<int32_t>(now - d->playedTimestamp) > 0) d->playedTimestamp = now;
  }
  d->currentPosition += spc;
  *samples = static_cast<int16_t>(spc);
  // Zero, or the decoding error of a block that was still produced and whose length was set.
  return error;
}

}  // namespace dederi
