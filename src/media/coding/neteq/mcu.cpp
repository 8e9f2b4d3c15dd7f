// The playout decision: once per output call, from the signal side's report and
// the packet buffer, what the next 10 ms are made of, with the packets it needs.
#include "media/coding/neteq/mcu.h"

#include <platform/invariant.h>

#include <algorithm>
#include <cstring>

#include "media/coding/neteq/neteq_error_codes.h"
#include "media/coding/neteq/neteq_instance.h"

namespace dederi {

namespace {

// The low-energy outcomes count as well as the successes. SignalMcu settles the sample account of
// a stretch on this answer, and BufferStatsDecision keeps the pending flag up on it.
bool IsTimeStretchMode(int mode) {
  return mode == kNetEqModeAccelerateSuccess || mode == kNetEqModeAccelerateLowEnergy ||
         mode == kNetEqModePreemptiveSuccess || mode == kNetEqModePreemptiveLowEnergy;
}

// Takes packets out of the buffer into the message, starting with `slot`, until
// `wanted` samples are gathered or the next packet does not continue the first.
int Extract(NetEqControl* c, NetEqMcuOutMessage* out, int slot, int wanted, int* gathered) {
  NetEqPacketBuffer* b = &c->buffer;
  int32_t used = 0;
  uint32_t firstTs = 0;
  uint16_t firstSeq = 0;
  int16_t firstPt = -1;
  *gathered = 0;
  // Round 0 takes the caller's slot. Later rounds search for the continuation first, so the
  // payloads go into the message in playing order whatever slots they occupy.
  for (int n = 0; n < kNetEqMcuMaxPayloads; ++n) {
    if (n > 0) {
      // Find the packet that continues the first one.
      int next = -1;
      for (int s = 0; s < b->slotCount; ++s) {
        if (b->payloadLengthBytes[s] <= 0 || b->payloadType[s] != firstPt) continue;
        // The cast makes the number wrap like the 16-bit field: after 65535 the next round looks
        // for 0. The other test covers packets sharing the first one's sequence number, told apart
        // by time: with 160 samples per packet, round 2 wants the first timestamp plus 320.
        const bool nextSeq = b->sequenceNumber[s] == static_cast<uint16_t>(firstSeq + n);
        const bool sameSeq = b->sequenceNumber[s] == firstSeq &&
                             b->timeStamp[s] == firstTs + static_cast<uint32_t>(b->packetSizeSamples) * n;
        if (nextSeq || sameSeq) {
          next = s;
          break;
        }
      }
      if (next < 0) break;
      slot = next;
    }
    ZELCC_ASSERT(slot >= 0 && slot < b->slotCount);
    const int len = b->payloadLengthBytes[slot];
    // A payload that no longer fits stays in the buffer, because this test comes before the
    // extraction. In round 0 nothing is used yet.
    if (used + len > kNetEqMcuDataBytes) break;
    NetEqPacket p{};
    p.payload = reinterpret_cast<int16_t*>(out->data + used);
    int32_t waited = 0;
    if (int r = PacketBufferExtract(b, &p, slot, &waited)) return r;
    RecordWaitingTime(c, waited);
    ZELCC_ASSERT(out->payloadCount < kNetEqMcuMaxPayloads);
    NetEqMcuPayload* m = &out->payloads[out->payloadCount++];
    m->offset = used;
    m->lengthBytes = p.payloadLengthBytes;
    m->redundant = p.redundancyCounter > 0 ? 1 : 0;
    // Rounds the offset up to a multiple of 8, so a 33-byte payload advances it by 40. The next
    // payload is written through an int16_t pointer and needs that alignment.
    used += (len + 7) & ~7;
    c->timeStamp = p.timeStamp;
    if (n == 0) {
      firstTs = p.timeStamp;
      firstSeq = p.sequenceNumber;
      firstPt = p.payloadType;
    }
    *gathered = static_cast<int>(p.timeStamp - firstTs) + b->packetSizeSamples;
    // The amount gathered runs from the first timestamp to the end of the latest packet: two
    // packets of 160 samples give 160 + 160 = 320. It is counted from timestamps and the packet
    // size, not from decoded audio.
    if (*gathered >= wanted) break;
  }
  return 0;
}

}  // namespace

// Sets the rate and what follows from it, such as 10 * 8 * 2 = 160 samples per call at 16000 with
// 10 ms calls. An unsupported rate is refused before a field changes. millisecondsPerCall must be
// set beforehand.
int McuSetSampleRate(NetEqControl* c, uint16_t fs) {
  int factor;
  switch (fs) {
    case 8000:
      factor = 1;
      break;
    case 16000:
      factor = 2;
      break;
    case 32000:
      factor = 4;
      break;
    default:
      return -kNetEqCodecDbUnsupportedFs;
  }
  // Events already queued for this rate survive a decoder restart at the same rate
  // (one that arrived with the first packet of a stream would be lost otherwise).
  if (fs != c->fs || c->events.tolerance != 560 * factor) EventBufferInit(&c->events, fs, 560 * factor);
  // Stored only after the comparison above, which needs the old rate to tell whether the event
  // buffer must start anew.
  c->fs = fs;
  c->fsMult = static_cast<int16_t>(factor);
  c->samplesPerCall = static_cast<int16_t>(c->millisecondsPerCall * 8 * factor);
  return 0;
}

// Picks the decision by elimination, so the order of the tests matters: playout without time
// stretching, recovery from an error, noise packets, an empty buffer, then an audio packet that is
// due, late or ahead. It also changes state on the way: the level filter, the noise clock and
// noExpand. Call it once per output call.
int BufferStatsDecision(NetEqBufferStats* s, NetEqAutomode* a, int packetSizeSamples, int32_t bufferLevel,
                        uint32_t target, uint32_t available, int noPacket, int cngPacket, int lastMode, int playoutMode,
                        int samplesPerCall, int expandCalls, int fsMult, int backgroundOnly, int playTone) {
  // SignalMcu raises this flag when it orders a stretch; it stays up only while the signal side
  // reports a stretch mode.
  if (!IsTimeStretchMode(lastMode)) a->timeStretchPending = 0;
  if (lastMode == kNetEqModeRfc3389Cng || lastMode == kNetEqModeCodecCng) {
    a->samplesSinceLastPacket += samplesPerCall;
    a->samplesSincePeak += static_cast<uint32_t>(samplesPerCall);
    a->timeStretchHoldOff >>= 1;
  } else {
    AutomodeFilterLevel(bufferLevel, a, samplesPerCall, fsMult);
  }
  // Tells how far the concealed or noise time has run past the packet; zero or more means the
  // packet is due. With target 1000, 320 samples played and a packet at 1480 it is -160, so 160
  // samples remain. The signed result holds across timestamp wrap.
  const int32_t cngAhead = static_cast<int32_t>(static_cast<uint32_t>(s->cngPlayedSamples) + target - available);

  if (playoutMode == kNetEqPlayoutOff || playoutMode == kNetEqPlayoutFax) {
    const bool off = playoutMode == kNetEqPlayoutOff;
    if (!noPacket && cngPacket) return cngAhead < 0 ? kDecisionCngNoPacket : kDecisionCngPacket;
    if (noPacket) {
      if (s->cngState == kNetEqCngRfc3389) return kDecisionCngNoPacket;
      if (s->cngState == kNetEqCngCodec) return kDecisionCodecCng;
      return off ? kDecisionCodecPlc : kDecisionFaxRepeat;
    }
    // A packet is played when it is the next one or when the time covered meanwhile has reached
    // it. Otherwise the running noise goes on, or one of the two advance decisions is given, for
    // which SignalMcu leaves the packet in the buffer.
    if (available == target || cngAhead >= 0) return kDecisionNormal;
    if (s->cngState == kNetEqCngRfc3389) return kDecisionCngNoPacket;
    if (s->cngState == kNetEqCngCodec) return kDecisionCodecCng;
    return off ? kDecisionCodecPlcAdvance : kDecisionFaxRepeatAdvance;
  }

  if (lastMode == kNetEqModeError) return noPacket ? kDecisionExpand : kDecisionRestart;
  // Zero means that the last call was concealment. The tests below use it to play the next packet
  // without stretching and to choose a merge.
  s->noExpand = lastMode == kNetEqModeExpand ? 0 : 1;

  if (!noPacket && cngPacket) {
    // The level is in packets with 8 fraction bits, so 512 with 160-sample packets is 320 samples.
    // If the noise packet lies more than one and a half times that ahead, the noise clock is moved
    // forward to leave just 320: at d = -600 it gains 280.
    const int32_t optimal = a->packetLengthSamples > 0 ? (a->optimalLevel * a->packetLengthSamples) >> 8 : 0;
    int32_t d = cngAhead;
    if (d + optimal < -optimal / 2) {
      s->cngPlayedSamples += -optimal - d;
      d = -optimal;
    }
    return (d < 0 && lastMode == kNetEqModeRfc3389Cng) ? kDecisionCngNoPacket : kDecisionCngPacket;
  }
  if (noPacket) {
    if (s->cngState == kNetEqCngRfc3389) return kDecisionCngNoPacket;
    if (s->cngState == kNetEqCngCodec) return kDecisionCodecCng;
    return playTone ? kDecisionDtmfOnly : kDecisionExpand;
  }

  // More than 100 concealment calls in a row, over a second at 10 ms each. SignalMcu still plays
  // the packet, but tells the signal side to reset the decoder first.
  if (expandCalls > 100) return kDecisionResetDecoder;
  const int32_t pls = a->packetLengthSamples;
  // Turns the delay into packets with 8 fraction bits: a millisecond has 8 * fsMult samples, and 8
  // * 256 is 2048. At 8000 Hz, 40 ms with 160-sample packets gives 512, two packets.
  const int32_t extra = (a->extraDelayMs > 0 && pls > 0) ? (a->extraDelayMs * fsMult * 2048) / pls : 0;

  if (available == target) {
    if (s->noExpand == 0 || playTone) return kDecisionNormal;
    const int32_t optimal = a->optimalLevel;
    // The band without stretching starts at three quarters of the optimal level and is at least 20
    // ms wide. Level 512, 160-sample packets and fsMult 1 give low 384 and high 384 + 256 = 640. A
    // level of four times high accelerates even during the hold-off, which otherwise blocks both
    // kinds of stretch.
    int32_t low = (optimal >> 1) + (optimal >> 2);
    int32_t high = std::max<int32_t>(optimal, low + (pls > 0 ? (fsMult * 40960) / pls : 0));
    low += extra;
    high += extra;
    const int32_t level = a->filteredLevel;
    if ((level >= high && a->timeStretchHoldOff == 0) || level >= 4 * high) return kDecisionAccelerate;
    if (level >= low) return kDecisionNormal;
    return a->timeStretchHoldOff == 0 ? kDecisionPreemptive : kDecisionNormal;
  }
  if (static_cast<int32_t>(available - target) < 0) return kDecisionRestart;

  const uint32_t gap = available - target;
  const int32_t optimalPlusExtra = a->optimalLevel + extra;
  // Concealment goes on while the packet's time has not come, unless the gap is long, ten calls
  // have passed or the buffer is fuller than wanted. With 80 samples per call and a gap of 320,
  // three calls cover 240 and a fourth follows; after that the packet is merged.
  if (lastMode == kNetEqModeExpand && gap < static_cast<uint32_t>(100 * samplesPerCall) && expandCalls < 10 &&
      static_cast<int32_t>(target + static_cast<uint32_t>(expandCalls * samplesPerCall) - available) < 0 &&
      a->filteredLevel <= optimalPlusExtra) {
    return playTone ? kDecisionDtmfOnly : kDecisionExpand;
  }
  if (lastMode == kNetEqModeRfc3389Cng || lastMode == kNetEqModeCodecCng || backgroundOnly) {
    // Shifting by 6 instead of 8 makes this four times the wanted level: 512 with 160-sample
    // packets gives 1280. Above that the packet is played early rather than letting the noise use
    // up its full gap.
    if (cngAhead >= 0 || ((optimalPlusExtra * pls) >> 6) < bufferLevel) return kDecisionNormal;
    if (lastMode == kNetEqModeRfc3389Cng) return kDecisionCngNoPacket;
    if (lastMode == kNetEqModeCodecCng) return kDecisionCodecCng;
    return playTone ? kDecisionDtmfOnly : kDecisionExpand;
  }
  // A merge needs concealed audio to join the packet to, hence the test for a preceding Expand.
  // Without it, concealment comes first, except for packets shorter than a call with more than 160
  // buffered samples at the 8 kHz scale, 20 ms.
  if (s->noExpand == 0 || (packetSizeSamples < samplesPerCall && 16 * bufferLevel > 2560)) return kDecisionMerge;
  return playTone ? kDecisionDtmfOnly : kDecisionExpand;
}

// Reads the report, finds the next packet, looks up a key, takes the decision and turns it into an
// instruction with payloads. Returns 0, or a nonzero error from the packet buffer or for a
// decision with no operation. Several decisions return early and leave the packet where it is.
int SignalMcu(NetEqInstance* inst, const NetEqMcuInMessage* in, NetEqMcuOutMessage* out) {
  NetEqControl* c = &inst->control;
  NetEqBufferStats* s = &c->stats;
  NetEqAutomode* a = &c->automode;
  NetEqPacketBuffer* b = &c->buffer;
  const int factor = std::max(1, c->fs / 8000);
  const int spc = c->samplesPerCall;

  c->samplesSinceReport += static_cast<uint32_t>(spc);
  PacketBufferAgeWaitingTimes(b);
  out->instruction = 0;
  out->gap = 0;
  out->payloadCount = 0;

  int lastMode = in->lastMode;
  int playTone = 0;
  int backgroundOnly = 0;
  // With no decoder on the signal side the current codec is forgotten, unless a new one is already
  // waiting to be started. The restart below then takes its rate from a noise packet or the
  // present rate.
  if (lastMode & kNetEqFlagNoDecoder) {
    if (!c->newCodec) c->currentCodec = -1;
  }
  if (lastMode & kNetEqFlagMasterTone) playTone = 1;
  if (lastMode & kNetEqFlagStereo) {
    if (!c->usingStereo) AutomodeReset(a, b->slotCount);
    c->usingStereo = 1;
  } else {
    c->usingStereo = 0;
  }
  if (lastMode & kNetEqFlagBgnOnly) backgroundOnly = 1;
  lastMode &= 0xFF;

  // Time covered without packets adds up here while playedOutTimestamp is used as the fixed base.
  // The sum must be up to date before the due tests and the key lookup below.
  if (lastMode == kNetEqModeRfc3389Cng || lastMode == kNetEqModeCodecCng || lastMode == kNetEqModeExpand) {
    s->cngPlayedSamples += spc;
    if (lastMode == kNetEqModeRfc3389Cng) s->cngState = kNetEqCngRfc3389;
    if (lastMode == kNetEqModeCodecCng) s->cngState = kNetEqCngCodec;
  }
  if (in->frameLength > 0) b->packetSizeSamples = in->frameLength;

  // The next packet; old ones are dropped unless a new decoder restarts the timeline.
  uint32_t available = 0;
  int slot = -1;
  int16_t pt = -1;
  if (int r = PacketBufferFindLowestTimestamp(b, in->playedOutTimestamp, &available, &slot, !c->newCodec, &pt)) {
    return r;
  }
  // While RFC 3389 noise plays, noise packets at or before the played-out time are thrown away, so
  // the decision sees a later one, another kind of packet or none. The scratch copy is dropped and
  // no waiting time is recorded.
  while (s->cngState == kNetEqCngRfc3389 && slot >= 0 && DbIsCngPayload(&c->db, pt) &&
         static_cast<int32_t>(available - in->playedOutTimestamp) <= 0) {
    alignas(8) uint8_t scratch[kNetEqMcuDataBytes];
    NetEqPacket p{};
    p.payload = reinterpret_cast<int16_t*>(scratch);
    if (int r = PacketBufferExtract(b, &p, slot, nullptr)) return r;
    if (int r = PacketBufferFindLowestTimestamp(b, in->playedOutTimestamp, &available, &slot, !c->newCodec, &pt)) {
      return r;
    }
  }
  const int noPacket = slot < 0;
  const int cngPacket = !noPacket && DbIsCngPayload(&c->db, pt);

  // The amount stored when the stretch was ordered, less what is left and what was played, is the
  // time removed. 300 before, 140 left and 80 played give 80; a negative result means time was
  // added.
  if (IsTimeStretchMode(lastMode)) a->timeStretchSamples -= in->samplesLeft + spc;
  // Dividing by the factor brings the level to 8 kHz samples, so the limits are the same at each
  // rate: 320 + 640 samples at 16000 become 480. Below, 16 * 480 / 128 gives 60, the same delay in
  // milliseconds.
  const int32_t bufferLevel = (in->samplesLeft + PacketBufferSizeSamples(b)) / factor;
  s->averageDelayQ8 =
      static_cast<uint16_t>(((s->averageDelayQ8 * 511) >> 9) + (std::min(16 * bufferLevel, 32767) >> 9));
  s->maxDelay = static_cast<int16_t>(std::max<int32_t>(s->maxDelay, std::min(16 * bufferLevel / 128, 32767)));

  // Until a stream's first audio packet sets the timeline, the playout runs on the receiver's own
  // clock, where a key that opens the stream (sent before its audio) would be long past or far
  // ahead: the key's start sets the timeline instead, and the audio waits for the key to end. The
  // offset waits in cngPlayedSamples, which the tone-only playout hands to the signal side as a gap.
  const bool keyOpensStream = c->avtPlayout && c->awaitingAudio && c->events.count > 0 &&
                              (noPacket || static_cast<int32_t>(c->events.start[0] - available) < 0);
  // Done once until a decoder start clears the flag. Repeating it would put the event clock back
  // to the key's start on each call, and the key would not advance.
  if (keyOpensStream && !c->eventTimeline) {
    s->cngPlayedSamples = static_cast<int32_t>(c->events.start[0] - in->playedOutTimestamp);
    c->eventTimeline = 1;
  }
  if (c->avtPlayout) {
    // Keys play on the packets' timeline: after concealment the playout goes on at a late packet,
    // not where the concealed time reached (a key that came late with it was lost).
    uint32_t eventClock = static_cast<uint32_t>(s->cngPlayedSamples) + in->playedOutTimestamp;
    if (!noPacket && !cngPacket && s->cngPlayedSamples > 0 && static_cast<int32_t>(available - eventClock) < 0) {
      eventClock = available;
    }
    int16_t event = 0;
    int16_t volume = 0;
    // The lookup has to come before the decision, because playTone turns concealment into
    // tone-only playout and rules out stretching.
    if (EventBufferValue(&c->events, &event, &volume, eventClock) > 0) {
      out->instruction |= kNetEqEventFollows;
      out->event = event;
      out->volume = volume;
      playTone = 1;
    }
  }

  int decision = BufferStatsDecision(s, a, b->packetSizeSamples, bufferLevel, in->playedOutTimestamp, available,
                                     noPacket, cngPacket, lastMode, c->playoutMode, spc, c->expandCallCount, factor,
                                     backgroundOnly, playTone);
  const bool audioWaitsForKey =
      keyOpensStream && c->eventTimeline && playTone && !noPacket &&
      static_cast<int32_t>(available - (static_cast<uint32_t>(s->cngPlayedSamples) + in->playedOutTimestamp)) > 0;
  if (audioWaitsForKey) decision = kDecisionDtmfOnly;

  if (c->samplesSinceReport > static_cast<uint32_t>(c->fs) * 60u) ResetLossCounters(c);

  // Enough decoded samples remain for this call, so no packet is taken. Returning here also
  // postpones a waiting codec change until the old audio has run down, and leaves the concealment
  // count alone.
  if (in->samplesLeft >= spc && decision != kDecisionAccelerate && decision != kDecisionMerge &&
      decision != kDecisionPreemptive) {
    out->instruction |= kNetEqOpNormal;
    return 0;
  }
  c->expandCallCount = decision == kDecisionExpand ? static_cast<int16_t>(std::min(c->expandCallCount + 1, 32767)) : 0;

  uint32_t reference = in->playedOutTimestamp;
  // Starts the timeline at the packet in hand. With the reference moved to its timestamp, the gap
  // computed later is zero and the jump is not counted as loss. While audio waits for a key this
  // is held back, or the key would lose its timeline.
  if ((c->newCodec || decision == kDecisionRestart) && !noPacket && !audioWaitsForKey) {
    c->timeStamp = available;
    reference = available;
    std::memset(&out->decoder, 0, sizeof(out->decoder));
    if (c->currentCodec < 0) {
      uint16_t rate = cngPacket ? DbGetSampleRate(&c->db, pt) : 0;
      // McuSetSampleRate accepts nothing above 32000, so a faster noise payload is run at that
      // rate.
      if (rate > 32000) rate = 32000;
      out->decoder.sampleRate = rate != 0 ? rate : c->fs;
    } else {
      DbGetCodecInfo(&c->db, c->currentCodec, &out->decoder);
    }
    out->decoderTimestamp = c->timeStamp;
    const int cngIndex = c->db.position[kNetEqCNG];
    out->cngDecoder = cngIndex >= 0 ? c->db.state[cngIndex] : nullptr;
    c->newCodec = 0;
    c->awaitingAudio = 0;
    c->eventTimeline = 0;
    if (out->decoder.sampleRate != 0) McuSetSampleRate(c, out->decoder.sampleRate);
    // Uses the samples per call just updated by McuSetSampleRate, so it must follow it. Until a
    // frame length is reported, packets are taken to last three calls, 480 samples at 16000 with
    // 10 ms calls.
    b->packetSizeSamples = static_cast<int16_t>(3 * c->samplesPerCall);
    AutomodeReset(a, b->slotCount);
    out->instruction |= kNetEqActionNewDecoder;
    // The packet now lies exactly at the reference, so only playing it or feeding it to the noise
    // remains. This also removes kDecisionRestart, which has no operation in the final switch.
    decision =
        decision == kDecisionCngNoPacket || decision == kDecisionCngPacket ? kDecisionCngPacket : kDecisionNormal;
    ResetLossCounters(c);
  }
  // Read again because the restart may have changed the rate; spc and factor still describe the
  // old one.
  const int spcNow = c->samplesPerCall;
  const int F = std::max(1, c->fs / 8000);

  int wanted = spcNow;
  switch (decision) {
    case kDecisionResetDecoder:
      decision = kDecisionNormal;
      out->instruction |= kNetEqActionResetDecoder;
      break;
    case kDecisionExpand:
      c->timeStamp = in->playedOutTimestamp;
      out->instruction |= kNetEqOpExpand;
      return 0;
    case kDecisionMerge:
      if (in->multipleDescription) {
        out->instruction |= kNetEqOpNormalSecondDescription;
        return 0;
      }
      break;
    case kDecisionCngNoPacket:
      out->instruction |= kNetEqOpRfc3389Cng;
      return 0;
    case kDecisionCodecCng:
      out->instruction |= kNetEqOpCodecCng;
      return 0;
    case kDecisionDtmfOnly:
      // The first tone call after noise or concealment hands over the time covered so far: played
      // out to 1000 with 240 concealed gives gap 240 and timestamp 1240. Clearing the count
      // afterwards keeps it from being added twice.
      if (s->cngPlayedSamples != 0 && lastMode != kNetEqModeDtmf) {
        out->gap = static_cast<uint32_t>(s->cngPlayedSamples);
        c->timeStamp = static_cast<uint32_t>(s->cngPlayedSamples) + in->playedOutTimestamp;
      } else {
        c->timeStamp = in->playedOutTimestamp;
      }
      s->cngPlayedSamples = 0;
      c->expandCallCount = 0;
      out->instruction |= kNetEqOpDtmfOnly;
      return 0;
    case kDecisionAccelerate:
    case kDecisionPreemptive: {
      const int L = in->samplesLeft;
      const uint16_t op = decision == kDecisionAccelerate ? kNetEqOpAccelerate : kNetEqOpPreemptiveExpand;
      // Stretching works on at least 30 ms, 240 samples per 8 kHz. If that much is left, it runs
      // without new packets. Between 10 and 30 ms with packets of 30 ms or more, acceleration
      // gives way to normal playout while expansion still goes ahead.
      if (L >= 240 * F) {
        out->instruction |= op;
        a->timeStretchSamples = L;
        a->timeStretchPending = 1;
        return 0;
      }
      if (L >= 80 * F && b->packetSizeSamples >= 240 * F) {
        if (decision == kDecisionAccelerate) {
          out->instruction |= kNetEqOpNormal;
        } else {
          out->instruction |= op;
          a->timeStretchSamples = L;
          a->timeStretchPending = 1;
        }
        return 0;
      }
      // Below 10 ms, one long packet brings enough by itself. With shorter packets and less than
      // 20 ms left, two calls' worth is asked for and acceleration is given up.
      if (L < 80 * F && b->packetSizeSamples >= 240 * F) {
        wanted = spcNow;
      } else if (L < 160 * F) {
        wanted = 2 * spcNow;
        if (decision == kDecisionAccelerate) decision = kDecisionNormal;
      }
      break;
    }
    default:
      break;
  }

  int gathered = 0;
  // The codec concealment and fax repeat decisions have the highest values and are excluded here,
  // so they consume no packet.
  if (!noPacket && decision < kDecisionCodecPlc) {
    const uint32_t gap = available - reference;
    out->gap = gap;
    // A gap that follows comfort noise is a pause of the sender, not loss. The state must
    // therefore be read before the next line clears it.
    if (s->cngState == kNetEqCngNone) c->lostTimestamps += gap;
    if (decision != kDecisionCngPacket) s->cngState = kNetEqCngNone;
    s->cngPlayedSamples = 0;
    if (int r = Extract(c, out, slot, wanted, &gathered)) return r;
  }
  if (decision == kDecisionAccelerate || decision == kDecisionPreemptive) {
    // Checks what was really gathered, since Extract may stop short. Acceleration needs three
    // calls' worth; expansion is still ordered with less, but then no sample account is opened for
    // it.
    if (in->samplesLeft + gathered < 3 * spcNow) {
      if (decision == kDecisionAccelerate) decision = kDecisionNormal;
    } else {
      a->timeStretchSamples = in->samplesLeft + gathered;
      a->timeStretchPending = 1;
    }
  }
  switch (decision) {
    case kDecisionNormal:
      out->instruction |= kNetEqOpNormal;
      break;
    case kDecisionAccelerate:
      out->instruction |= kNetEqOpAccelerate;
      break;
    case kDecisionMerge:
      out->instruction |= kNetEqOpMerge;
      break;
    case kDecisionCngPacket:
      out->instruction |= kNetEqOpRfc3389Cng;
      break;
    case kDecisionPreemptive:
      out->instruction |= kNetEqOpPreemptiveExpand;
      break;
    case kDecisionCodecPlc:
    case kDecisionCodecPlcAdvance:
    case kDecisionFaxRepeat:
    case kDecisionFaxRepeatAdvance: {
      static const uint16_t kOps[] = {kNetEqOpCodecPlc, kNetEqOpCodecPlcAdvance, kNetEqOpFaxRepeat,
                                      kNetEqOpFaxRepeatAdvance};
      // The table follows the order of the decision values from kDecisionCodecPlc on: 12 - 11 = 1
      // selects kNetEqOpCodecPlcAdvance. Change both together.
      out->instruction |= kOps[decision - kDecisionCodecPlc];
      out->gap &= 0xFFFF;
      break;
    }
    default:
      return -kNetEqUnknownBufstatDecision;
  }
  // Replaces the timestamp of the last packet that Extract left here with the point where this
  // call's playout starts.
  c->timeStamp = reference;
  return 0;
}

}  // namespace dederi
