// Output production: every call hands out exactly one 10 ms block. Packets are taken
// in timestamp order and decoded into the speech buffer; a gap is filled with comfort
// noise while a SID is active and with silence otherwise, and a due telephone event
// is played as a tone over the block.
#include <algorithm>
#include <cstring>

#include "media/coding/codecs/cng/cng.h"
#include "media/coding/neteq/neteq.h"
#include "media/coding/neteq/neteq_error_codes.h"
#include "media/coding/neteq/neteq_instance.h"

namespace dederi::neteq {

namespace {

constexpr int kDecodeCapacity = 16384;

// The sign is dropped before storing, so a helper's negative result ends up as a positive code. A
// bare 1, the generic failure, is replaced so that errorCode names something more definite.
int Fail(NetEqInstance* inst, int internal) {
  int code = internal < 0 ? -internal : internal;
  if (code == 1) code = kNetEqOtherErrorNumber;
  inst->errorCode = static_cast<int16_t>(code);
  return -1;
}

// Drops played samples from the front of the speech buffer.
void Compact(NetEqDsp* d) {
  // DecodeNext appends at endPosition, so free space is only won by moving the unplayed samples to
  // the front. Both positions shift by the same amount, which leaves their difference and the
  // timestamps derived from it valid.
  if (d->currentPosition == 0) return;
  int left = d->endPosition - d->currentPosition;
  std::memmove(d->speechBuffer, d->speechBuffer + d->currentPosition, sizeof(int16_t) * left);
  d->currentPosition = 0;
  d->endPosition = static_cast<int16_t>(left);
}

// Decodes the next due packet into the speech buffer; 1 when one was used, 0 when
// none is waiting, or a negative error.
int DecodeNext(NetEqInstance* inst) {
  NetEqControl* c = &inst->control;
  NetEqDsp* d = &inst->dsp;
  uint32_t ts = 0;
  int slot = -1;
  int16_t pt = -1;
  // After a new codec or stream the playout re-synchronises to the lowest timestamp,
  // so nothing counts as late yet.
  if (int r = PacketBufferFindLowestTimestamp(&c->buffer, c->timeStamp, &ts, &slot, !c->newCodec, &pt)) return r;
  // slot keeps its -1 when nothing is due. The 0 ends the loop in Produce, which then fills the
  // block by other means.
  if (slot < 0) return 0;

  // Static per thread, which keeps 32 KB off the stack; the contents mean nothing once the call
  // ends.
  alignas(int16_t) static thread_local int16_t payload[16384];
  NetEqPacket packet{};
  packet.payload = payload;
  int32_t waited = 0;
  if (int r = PacketBufferExtract(&c->buffer, &packet, slot, &waited)) return r;
  RecordWaitingTime(c, waited);

  // Both timestamps jump to this packet, so the gap computed below is 0 and a switch of codec or
  // stream is not counted as loss. The decoder is initialised here, ahead of its first payload.
  if (c->newCodec) {
    c->newCodec = 0;
    c->timeStamp = ts;
    d->endTimestamp = ts;
    if (c->currentCodec > 0) {
      DbGetCodecInfo(&c->db, c->currentCodec, &d->codec);
      if (d->codec.init) d->codec.init(d->codec.state);
    }
  }
  // The signed difference survives wrap-around: expecting 4294967200 and getting 64 gives a gap of
  // 160. During comfort noise a gap is the sender's silence, so it is not counted as lost.
  int32_t gap = static_cast<int32_t>(ts - c->timeStamp);
  if (gap > 0 && !c->cngActive) c->lostTimestamps += static_cast<uint32_t>(gap);

  uint8_t* bytes = reinterpret_cast<uint8_t*>(payload);
  // A SID yields no samples. Returning 1 lets Produce go on looking for speech, and cngActive
  // makes it fill whatever is still missing with noise.
  if (DbIsCngPayload(&c->db, packet.payloadType)) {
    if (d->cngDecoder) CngUpdateSid(static_cast<CngDecState*>(d->cngDecoder), bytes, packet.payloadLengthBytes);
    c->cngActive = 1;
    c->timeStamp = ts;
    d->endTimestamp = ts;
    return 1;
  }

  NetEqDecoderRecord rec{};
  const int kind = DbGetCodec(&c->db, packet.payloadType);
  if (kind < 0 || DbGetCodecInfo(&c->db, kind, &rec) != 0 || rec.decode == nullptr) {
    return -kNetEqRecoutErrorDecoding;
  }
  // A block that RED splitting marked as redundant goes to the codec's own redundant decoder where
  // it has one.
  NetEqDecodeFn decode = (packet.redundancyCounter > 0 && rec.decodeRedundant) ? rec.decodeRedundant : rec.decode;
  // Compacting comes first, so that room covers all the space not held by unplayed samples.
  Compact(d);
  int16_t room = static_cast<int16_t>(kNetEqSpeechBufferSamples - d->endPosition);
  // The decoder interface has no output size; no codec makes more than two samples
  // per payload byte or more than 120 ms at 48 kHz from one payload.
  static thread_local int16_t decoded[kDecodeCapacity];
  // At two samples a byte, 8192 bytes just fill the scratch buffer; longer payloads are refused
  // before the decoder can write past it.
  if (packet.payloadLengthBytes * 2 > kDecodeCapacity) return -kNetEqRecoutErrorDecodedTooMuch;
  int16_t speechType = 1;
  int n = decode(rec.state, bytes, packet.payloadLengthBytes, decoded, &speechType);
  if (n < 0) {
    int16_t codecError = rec.getErrorCode ? rec.getErrorCode(rec.state) : 0;
    return codecError > 0 ? -codecError : -kNetEqRecoutErrorDecoding;
  }
  // The frame is kept whole or not at all; on this return the timestamps do not advance past it.
  if (n > room) return -kNetEqRecoutErrorDecodedTooMuch;
  std::memcpy(d->speechBuffer + d->endPosition, decoded, sizeof(int16_t) * n);
  d->endPosition = static_cast<int16_t>(d->endPosition + n);
  // RecInInternal multiplies this size by the packets gained to find how many samples an arrival
  // brings.
  c->buffer.packetSizeSamples = static_cast<int16_t>(n);
  // This is the timestamp expected next. With ts 1000 and n 160 it becomes 1160: a packet at 1160
  // shows no gap, one at 1320 counts 160 as lost.
  c->timeStamp = ts + static_cast<uint32_t>(n);
  d->endTimestamp = c->timeStamp;
  d->lastMode = speechType == 2 ? kNetEqModeCodecCng : kNetEqModeNormal;
  c->cngActive = 0;
  return 1;
}

// Ageing and level filtering come before decoding, so they see the buffer as it stood when the
// call began. An error from DecodeNext returns before output or samples is written.
int Produce(NetEqInstance* inst, int16_t* output, int16_t* samples) {
  NetEqControl* c = &inst->control;
  NetEqDsp* d = &inst->dsp;
  const int n = c->samplesPerCall;

  PacketBufferAgeWaitingTimes(&c->buffer);
  c->samplesSinceReport += static_cast<uint32_t>(n);
  // The loss counters start afresh after more than 60 seconds of output, which is 480000 samples
  // at 8 kHz.
  if (c->samplesSinceReport > 60u * c->fs) ResetLossCounters(c);
  int32_t level8k =
      (PacketBufferSizeSamples(&c->buffer) + (d->endPosition - d->currentPosition)) / std::max<int16_t>(1, c->fsMult);
  AutomodeFilterLevel(level8k, &c->automode, n, c->fsMult);

  while (d->endPosition - d->currentPosition < n) {
    int r = DecodeNext(inst);
    if (r < 0) return r;
    if (r == 0) break;
  }
  // endTimestamp belongs to the sample just after the buffered ones, so taking off the unplayed
  // count gives the block's first sample: 1160 with 160 unplayed gives 1000. It has to be computed
  // before currentPosition moves.
  const uint32_t blockStart = d->endTimestamp - static_cast<uint32_t>(d->endPosition - d->currentPosition);

  int have = d->endPosition - d->currentPosition;
  int take = std::min(have, n);
  std::memcpy(output, d->speechBuffer + d->currentPosition, sizeof(int16_t) * take);
  d->currentPosition = static_cast<int16_t>(d->currentPosition + take);
  if (take < n) {
    const int missing = n - take;
    // Noise moves the timeline along with playout, and the last argument is true only for the
    // first noise block after another mode. Silence leaves timeStamp alone, so a delayed packet
    // can still arrive with the expected timestamp.
    if (c->cngActive && d->cngDecoder) {
      CngGenerate(static_cast<CngDecState*>(d->cngDecoder), output + take, static_cast<int16_t>(missing),
                  d->lastMode != kNetEqModeRfc3389Cng);
      d->lastMode = kNetEqModeRfc3389Cng;
      c->timeStamp += static_cast<uint32_t>(missing);
      d->endTimestamp = c->timeStamp;
    } else {
      std::fill(output + take, output + n, 0);
      d->expandedSamples += static_cast<uint32_t>(missing);
      d->lastMode = kNetEqModeExpand;
      d->expandMuteFactor = 0;
    }
  }
  c->playedOutTimestamp = blockStart;

  int16_t event = 0;
  int16_t volume = 0;
  // The event is looked up by the block's own timestamp, after speech has been consumed, so
  // playout keeps its pace beneath a tone. Without an event, restart is set so that the next tone
  // begins anew.
  if (c->avtPlayout && EventBufferValue(&c->events, &event, &volume, blockStart) > 0) {
    ToneGenerate(&d->tone, event, volume, output, d->fs, n);
  } else {
    d->tone.restart = 1;
  }

  if (d->vadState && d->vadDecide)
    d->vadLastDecision = static_cast<int16_t>(d->vadDecide(d->vadState, d->fs, output, n));
  *samples = static_cast<int16_t>(n);
  return 0;
}

}  // namespace

int RecOut(void* instance, int16_t* output, int16_t* samples) {
  NetEqInstance* inst = static_cast<NetEqInstance*>(instance);
  if (!inst) return -1;
  // Both halves must point back to this instance; otherwise nothing in them is used.
  if (inst->dsp.main != inst || inst->control.main != inst) {
    inst->errorCode = -kNetEqCorruptInstance;
    return -1;
  }
  if (!output || !samples) return Fail(inst, kNetEqOtherErrorNumber);
  // msInfo points at this local for the length of the call, so it must be cleared again before
  // returning.
  NetEqMasterSlaveInfo mono{};
  inst->dsp.msInfo = &mono;
  inst->control.msMode = 0;
  int r = Produce(inst, output, samples);
  inst->dsp.msInfo = nullptr;
  return r < 0 ? Fail(inst, r) : 0;
}

int RecOutMasterSlave(void* instance, int16_t* output, int16_t* samples, NetEqMasterSlaveInfo* msInfo,
                      int16_t isMaster) {
  NetEqInstance* inst = static_cast<NetEqInstance*>(instance);
  if (!inst) return -1;
  if (inst->dsp.main != inst || inst->control.main != inst) {
    inst->errorCode = -kNetEqCorruptInstance;
    return -1;
  }
  if (!msInfo) {
    inst->errorCode = -kNetEqOtherErrorNumber;
    return -1;
  }
  // Role 0 is undecided, 1 master and 2 slave. Once taken, a role cannot be swapped through this
  // call.
  if ((isMaster && inst->masterSlaveRole == 2) || (!isMaster && inst->masterSlaveRole == 1)) {
    inst->errorCode = -kNetEqIllegalMasterSlaveSwitch;
    return -1;
  }
  if (!output || !samples) return Fail(inst, kNetEqOtherErrorNumber);
  if (!isMaster) inst->masterSlaveRole = 2;
  msInfo->mode = isMaster ? 1 : 2;
  inst->dsp.msInfo = msInfo;
  inst->control.msMode = static_cast<int16_t>(msInfo->mode);
  int r = Produce(inst, output, samples);
  inst->dsp.msInfo = nullptr;
  if (r < 0) return Fail(inst, r);
  // The role and the shared results are written only after success. Slaves read the same msInfo,
  // so the master has to run first for each block.
  if (isMaster) {
    inst->masterSlaveRole = 1;
    msInfo->endTimestamp = inst->dsp.endTimestamp;
    msInfo->samplesLeft = inst->dsp.endPosition - inst->dsp.currentPosition;
  }
  return 0;
}

}  // namespace dederi::neteq
