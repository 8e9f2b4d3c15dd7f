/*
 * Wraps the two halves of one instance, the decision side in control and the signal side in dsp,
 * in calls that take an untyped pointer. Assign must come first, because it writes the
 * self-pointers that Intact checks before the other calls touch either half. Packets enter the
 * control half through RecInRTPStruct, and an output call goes through Produce, which runs both
 * halves and copies the played timestamp back to control. Failures generally come back as -1, with
 * the reason kept in errorCode for GetErrorCode. The caller provides the memory and the codec and
 * detector states.
 */
#include "media/coding/neteq/neteq.h"

#include <algorithm>
#include <cstring>

#include "media/coding/codecs/cng/cng.h"
#include "media/coding/neteq/dsp.h"
#include "media/coding/neteq/neteq_error_codes.h"
#include "media/coding/neteq/neteq_instance.h"

namespace dederi::neteq {

namespace {

NetEqInstance* Inst(void* p) {
  return static_cast<NetEqInstance*>(p);
}

// Both halves must point back at this very address; a copied record does not.
bool Intact(const NetEqInstance* inst) {
  return inst->dsp.main == inst && inst->control.main == inst;
}

// Inner calls return negative codes, which are stored here as positive: -4001 becomes 4001. A
// plain 1 is replaced by the general error number. The caller just passes on the -1.
int Fail(NetEqInstance* inst, int internal) {
  int code = internal < 0 ? -internal : internal;
  if (code == 1) code = kNetEqOtherErrorNumber;
  inst->errorCode = static_cast<int16_t>(code);
  return -1;
}

// Stores its code with a negative sign, unlike Fail. GetErrorName accepts both signs.
int Corrupt(NetEqInstance* inst) {
  inst->errorCode = -kNetEqCorruptInstance;
  return -1;
}

int FsMult(int fs) {
  return fs == 48000 ? 6 : fs / 8000;
}

// Shared by Assign and Init, which pass only 8000, 16000 or 32000, so the result of
// McuSetSampleRate needs no check. The call length must be set before that call, which computes
// samplesPerCall from it. AutomodeReset comes last and takes the slot count of the buffer as it
// stands.
void ResetDecisionSide(NetEqControl* c, uint16_t fs) {
  c->fs = fs;
  c->fsMult = static_cast<int16_t>(FsMult(fs));
  c->millisecondsPerCall = 10;
  c->samplesPerCall = static_cast<int16_t>(fs / 100);
  c->currentCodec = -1;
  c->currentPayloadType = -1;
  c->firstPacket = 1;
  c->newCodec = 0;
  c->awaitingAudio = 0;
  c->eventTimeline = 0;
  c->split.deltaBytes = -1;
  c->split.deltaTime = 0;
  EventBufferInit(&c->events, fs, 560 * FsMult(fs));
  McuSetSampleRate(c, fs);
  AutomodeReset(&c->automode, c->buffer.slotCount);
}

}  // namespace

int AssignSize(int* sizeBytes) {
  if (sizeBytes) *sizeBytes = static_cast<int>(sizeof(NetEqInstance));
  return 0;
}

// The memory must hold the size given by AssignSize and be aligned for the record. It stays the
// caller's and must not be moved, since the self-pointers hold its address. The instance starts at
// 8000 Hz until Init chooses a rate.
int Assign(void** instance, void* memory) {
  if (instance == nullptr || memory == nullptr) return -1;
  *instance = memory;
  NetEqInstance* inst = Inst(memory);
  // Must come before the self-pointers are written, or it would wipe them and Intact would refuse
  // the instance.
  std::memset(inst, 0, sizeof(*inst));
  inst->dsp.main = inst;
  inst->control.main = inst;
  inst->dsp.millisecondsPerCall = 10;
  DspInit(&inst->dsp, 8000);
  CodecDbReset(&inst->control.db);
  ResetDecisionSide(&inst->control, 8000);
  return 0;
}

// Starts playout afresh at the given rate without emptying the codec database as Assign does. An
// unsupported rate is refused before the playout state is touched.
int Init(void* instance, uint16_t fs) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  if (fs != 8000 && fs != 16000 && fs != 32000) return Fail(inst, kNetEqCodecDbUnsupportedFs);

  NetEqDsp* d = &inst->dsp;
  NetEqControl* c = &inst->control;
  // The detector is installed again by its owner; the decoder comes back with the
  // next new codec; the comfort-noise decoder, statistics counters and master/slave
  // record survive.
  std::memset(&d->vad, 0, sizeof(d->vad));
  // The noise mode goes back to on, and further down the extra delay goes to zero. SetBGNMode and
  // SetExtraDelay therefore have to be called after Init to last.
  d->bgnMode = kNetEqBgnOn;
  if (int r = DspInit(d, fs)) return Fail(inst, r);
  d->expandedSamples = d->preemptiveSamples = d->acceleratedSamples = 0;
  d->expandedSpeechSamples = d->expandedNoiseSamples = 0;

  ResetLossCounters(c);
  c->waitingTimeCount = 0;
  c->waitingTimeIndex = 0;
  c->automode.count500ms = c->automode.count1000ms = c->automode.count2000ms = 0;
  c->automode.longestGapMs = 0;
  PacketBufferFlush(&c->buffer);
  c->automode.extraDelayMs = 0;
  c->oneDescCount = 0;
  c->expandCallCount = 0;
  c->cngActive = 0;
  std::memset(&c->stats, 0, sizeof(c->stats));
  c->usingStereo = 0;
  std::memset(&c->rtcp, 0, sizeof(c->rtcp));
  ResetDecisionSide(c, fs);
  c->scaling.initialised = 0;
  inst->errorCode = 0;
  // Back to mono, so the next RecOutMasterSlave call may choose either role. Nothing else here
  // undoes a role once taken.
  inst->masterSlaveRole = kNetEqMono;
  return 0;
}

// Sizes one buffer that serves whichever listed codec is in use: the largest byte need and the
// largest slot need are taken separately, slot records are added, and both are scaled by network
// type. Needs of 1000 bytes in 5 slots and 600 in 10 give 10 slots and 1000 bytes plus 10 slot
// records; type 1 multiplies both by 4.
int GetRecommendedBufferSize(void* instance, const int* codecs, int count, int networkType, int* maxSlots,
                             int* maxBytes) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  if (maxSlots == nullptr || maxBytes == nullptr || (count > 0 && codecs == nullptr)) {
    return Fail(inst, kNetEqOtherErrorNumber);
  }
  int bytes = 0;
  int slots = 0;
  bool unknown = false;
  for (int i = 0; i < count; ++i) {
    int b = 0;
    int s = 0;
    // An unknown codec does not stop the loop. The sizes for the known ones are still written, and
    // the call fails only afterwards, so a caller may find usable values next to the -1.
    if (!PacketBufferSizing(codecs[i], &b, &s)) unknown = true;
    bytes = std::max(bytes, b);
    slots = std::max(slots, s);
  }
  bytes += kNetEqSlotBytes * slots;
  int factor;
  switch (networkType) {
    case 0:
      factor = 1;
      break;
    case 1:
    case 2:
      factor = 4;
      break;
    case 3:
      factor = 8;
      break;
    case 4:
      factor = 20;
      break;
    default:
      *maxSlots = 0;
      *maxBytes = 0;
      return Fail(inst, kNetEqFaultyNetworkType);
  }
  *maxSlots = slots * factor;
  *maxBytes = bytes * factor;
  if (unknown) return Fail(inst, kNetEqCodecDbUnknownCodec);
  return 0;
}

int AssignBuffer(void* instance, int maxSlots, void* memory, int memoryBytes) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  // The packet size describes the stream, not the storage, so it is carried over the
  // initialisation and put back afterwards.
  int16_t keepSize = inst->control.buffer.packetSizeSamples;
  // The size is passed in units of two bytes, and an odd byte is dropped: 1001 bytes count as 500.
  // The packets live in the caller's memory, which must outlast its use here.
  if (int r = PacketBufferInit(&inst->control.buffer, maxSlots, memory, memoryBytes / 2)) return Fail(inst, r);
  inst->control.buffer.packetSizeSamples = keepSize;
  return 0;
}

// Empties both sides together, so no decoded audio of the old stream is left to play before new
// packets, and marks the next packet as a first one.
int FlushBuffers(void* instance) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  PacketBufferFlush(&inst->control.buffer);
  inst->control.firstPacket = 1;
  DspFlush(&inst->dsp);
  return 0;
}

int SetAVTPlayout(void* instance, int on) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  // Stored as 0 or 1. SignalMcu looks up queued keys only while this is set.
  inst->control.avtPlayout = static_cast<int16_t>(on != 0);
  return 0;
}

// Accepts 0 to 1000 ms. The decision adds the delay to both stretching thresholds, so playout
// settles at a fuller buffer rather than inserting a fixed pause.
int SetExtraDelay(void* instance, int ms) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  if (ms < 0 || ms > 1000) return Fail(inst, kNetEqFaultyDelayValue);
  inst->control.automode.extraDelayMs = static_cast<int16_t>(ms);
  return 0;
}

int SetPlayoutMode(void* instance, int mode) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  // The range check relies on kNetEqPlayoutOn being the lowest mode value and
  // kNetEqPlayoutStreaming the highest. A new mode has to lie between them or move the bound.
  if (mode < kNetEqPlayoutOn || mode > kNetEqPlayoutStreaming) return Fail(inst, kNetEqFaultyPlayoutMode);
  inst->control.playoutMode = static_cast<int16_t>(mode);
  return 0;
}

int SetBGNMode(void* instance, int mode) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  inst->dsp.bgnMode = static_cast<int16_t>(mode);
  return 0;
}

int GetBGNMode(void* instance, int* mode) {
  NetEqInstance* inst = Inst(instance);
  if (!inst || !mode) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  *mode = inst->dsp.bgnMode;
  return 0;
}

int CodecDB_Add(void* instance, const NetEqCodecDef* codec) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  if (!codec) return Fail(inst, kNetEqOtherErrorNumber);
  // The qualified name selects the database function in the outer namespace, not this wrapper of
  // the same name.
  if (int r = dederi::CodecDB_Add(&inst->control.db, codec)) return Fail(inst, r);
  // The comfort-noise entry brings the decoder state the signal side plays from.
  if (codec->codec == kNetEqCNG && codec->state) inst->dsp.cngDecoder = codec->state;
  return 0;
}

int CodecDB_Remove(void* instance, int codec) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  // Clears the signal side's decoder record before the entry goes away, so it keeps no reference
  // to a state its owner may free after removal. It happens even if the removal then fails.
  if (codec == inst->control.currentCodec) std::memset(&inst->dsp.codec, 0, sizeof(inst->dsp.codec));
  if (int r = dederi::CodecDB_Remove(&inst->control.db, codec)) return Fail(inst, r);
  if (codec == kNetEqCNG) inst->dsp.cngDecoder = nullptr;
  return 0;
}

// Builds a packet from the header fields and payload and hands it to the decision side with its
// arrival time. A null payload is accepted only without a positive length. Fields that the header
// does not supply start at zero.
int RecInRTPStruct(void* instance, const NetEqRTPInfo* rtp, const uint8_t* payload, int16_t length, uint32_t arrival) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  if (!rtp || (!payload && length > 0)) return Fail(inst, kNetEqOtherErrorNumber);
  NetEqPacket packet{};
  packet.sequenceNumber = rtp->sequenceNumber;
  packet.timeStamp = rtp->timeStamp;
  packet.SSRC = rtp->SSRC;
  packet.payloadType = rtp->payloadType;
  packet.payloadLengthBytes = length;
  SetPacketBytes(&packet, payload);
  if (int r = RecInInternal(&inst->control, &packet, arrival)) return Fail(inst, r);
  return 0;
}

int GetMasterSlaveInfoSize() {
  return static_cast<int>(sizeof(NetEqMasterSlaveInfo));
}

// Reports the end of the last output call, which Produce copied to the control half. When the
// stream runs on a scaled clock, the value is converted back to the sender's scale; before scaling
// is set up it is returned as it is.
int GetSpeechTimeStamp(void* instance, uint32_t* timestamp) {
  NetEqInstance* inst = Inst(instance);
  if (!inst || !timestamp) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  const NetEqControl* c = &inst->control;
  *timestamp = c->scaling.initialised && c->scaling.mode != kNetEqScaleNone ? ScaleTimestampOut(&c->scaling, c->playedOutTimestamp)
                                                              : c->playedOutTimestamp;
  return 0;
}

int GetSpeechOutputType(void* instance, int* type) {
  NetEqInstance* inst = Inst(instance);
  if (!inst || !type) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  const NetEqDsp* d = &inst->dsp;
  // The background-only flag rides on top of the mode and must be removed before comparing. The
  // order of the tests is the priority: a passive detector decision wins over concealment, and
  // concealment that has faded to zero is reported as noise.
  const int mode = d->mode & ~kNetEqModeBgnOnlyFlag;
  if ((d->mode & kNetEqModeBgnOnlyFlag) || mode == kNetEqModeFadeToBgn) {
    *type = kNetEqOutputPlcCng;
  } else if (mode == kNetEqModeRfc3389Cng || mode == kNetEqModeCodecCng) {
    *type = kNetEqOutputCng;
  } else if (d->vad.active && d->vad.decision == 0) {
    *type = kNetEqOutputVadPassive;
  } else if (mode == kNetEqModeExpand && d->expand.expandMuteFactor == 0) {
    *type = kNetEqOutputPlcCng;
  } else if (mode == kNetEqModeExpand) {
    *type = kNetEqOutputPlc;
  } else {
    *type = kNetEqOutputNormal;
  }
  return 0;
}

// Reading is destructive: the ratios are worked out first, then the counters are cleared, so the
// next call reports only what follows. Two readers of one instance would take samples from each
// other's reports.
int getNetworkStatistics(void* instance, NetEqNetworkStatistics* stats) {
  NetEqInstance* inst = Inst(instance);
  if (!inst || !stats) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  NetEqControl* c = &inst->control;
  NetEqDsp* d = &inst->dsp;
  const NetEqAutomode* a = &c->automode;
  std::memset(stats, 0, sizeof(*stats));
  const uint32_t fs = c->fs;
  if (fs > 0) {
    // Adds the audio still in packets to the decoded samples not yet played: at 16000, 960 and 160
    // samples give 60 + 10 = 70 ms. The clamp keeps a negative remainder out of the unsigned sum.
    uint32_t ms = static_cast<uint32_t>(PacketBufferSizeSamples(&c->buffer)) * 1000 / fs +
                  static_cast<uint32_t>(std::max(0, d->endPosition - d->currentPosition)) * 1000 / fs;
    stats->bufferSizeMs = static_cast<uint16_t>(ms);
  }
  if (fs > 0 && fs < 32768 && fs / 1000 > 0) {
    // Only whole packets of the level count, because the 8 fraction bits are shifted out first.
    // Level 512 with 320-sample packets at 16000 gives 2 * 20 = 40 ms, plus the extra delay.
    int32_t pref = (a->optimalLevel >> 8) * (a->packetLengthSamples / static_cast<int32_t>(fs / 1000));
    if (a->extraDelayMs > 0) pref += a->extraDelayMs;
    stats->preferredBufferSizeMs = static_cast<uint16_t>(pref);
  }
  stats->jitterPeaksFound = a->peakFound;
  stats->packetLossRate = Q14Ratio(c->lostTimestamps, c->samplesSinceReport);
  // Discards are counted in packets, so they are multiplied by the packet size to compare with the
  // samples of the period. A negative size counts as zero.
  stats->discardRate =
      Q14Ratio(c->buffer.discardedPackets * static_cast<uint32_t>(std::max<int16_t>(0, c->buffer.packetSizeSamples)),
               c->samplesSinceReport);
  stats->expandRate = Q14Ratio(d->expandedSamples, c->samplesSinceReport);
  stats->preemptiveRate = Q14Ratio(d->preemptiveSamples, c->samplesSinceReport);
  stats->accelerateRate = Q14Ratio(d->acceleratedSamples, c->samplesSinceReport);
  stats->clockDriftPpm = AutomodeAverageIat(a);

  ResetLossCounters(c);
  d->expandedSamples = d->preemptiveSamples = d->acceleratedSamples = 0;
  return 0;
}

// Returns how many waiting times were written, converted from output calls to milliseconds: 3
// calls of 10 ms give 30. The whole record is then cleared, even if maxCount left some out. A null
// output with times to deliver fails before that and keeps them.
int getRawFrameWaitingTimes(void* instance, int maxCount, int16_t* out) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  NetEqControl* c = &inst->control;
  int n = std::min<int>(std::max(maxCount, 0), c->waitingTimeCount);
  if (n > 0 && !out) return Fail(inst, kNetEqOtherErrorNumber);
  for (int i = 0; i < n; ++i) {
    int32_t ms = c->waitingTimes[i] * c->millisecondsPerCall;
    out[i] = static_cast<int16_t>(std::min<int32_t>(ms, 32767));
  }
  std::memset(c->waitingTimes, 0, sizeof(c->waitingTimes));
  c->waitingTimeCount = 0;
  c->waitingTimeIndex = 0;
  return n;
}

// Installs a voice detector, or detaches it when the state or a function is null, which also
// returns 0. Init wipes this record, so the detector has to be set after it. The mode stored
// earlier by setVADmode is applied here.
int setVADinstance(void* instance, void* vadState, NetEqVadInitFn init, NetEqVadSetModeFn setMode,
                   NetEqVadDecideFn decide) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  NetEqPostDecodeVad* v = &inst->dsp.vad;
  v->state = vadState;
  v->init = init;
  v->setMode = setMode;
  v->decide = decide;
  v->active = 0;
  // Starts as active speech, so nothing is reported as passive before the detector has decided.
  v->decision = 1;
  v->passiveCalls = 0;
  if (vadState && init && setMode && decide) {
    if (init(vadState) != 0 || setMode(vadState, v->mode) != 0) {
      v->state = nullptr;
      return -1;
    }
    // Above 16000 Hz the detector stays installed but is not run.
    v->active = inst->dsp.fs <= 16000 ? 1 : 0;
  }
  return 0;
}

// The mode is remembered even with no detector installed, so it may be set before or after one.
// The detector's own result is returned directly and does not reach errorCode.
int setVADmode(void* instance, int mode) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  inst->dsp.vad.mode = mode;
  inst->control.vadMode = static_cast<int16_t>(mode);
  if (inst->dsp.vad.state && inst->dsp.vad.setMode) return inst->dsp.vad.setMode(inst->dsp.vad.state, mode);
  return 0;
}

// Leaves out the Intact check on purpose of use: the code that Corrupt stored has to stay
// readable. Reading does not clear it.
int GetErrorCode(void* instance) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  return inst->errorCode;
}

// Writes a terminated name, cut to fit: code 1 with room for 6 characters gives OTHER. An unknown
// code still writes a text but returns -1, so the buffer is usable in both cases.
int GetErrorName(int code, char* buffer, int maxLength) {
  if (buffer == nullptr || maxLength <= 0) return -1;
  const int c = code < 0 ? -code : code;
  const char* name = nullptr;
  struct Entry {
    int from, to;
    const char* name;
  };
  // Several neighbouring codes share one name through a range, as 4002 to 4006 do. The first
  // matching entry wins, so ranges should not overlap.
  static const Entry kNames[] = {
      {1, 1, "OTHER_ERROR"},
      {1001, 1001, "FAULTY_INSTRUCTION"},
      {1002, 1002, "FAULTY_NETWORK_TYPE"},
      {1003, 1003, "FAULTY_DELAYVALUE"},
      {1004, 1004, "FAULTY_PLAYOUTMODE"},
      {1005, 1005, "CORRUPT_INSTANCE"},
      {1006, 1006, "ILLEGAL_MASTER_SLAVE_SWITCH"},
      {1007, 1007, "MASTER_SLAVE_ERROR"},
      {2001, 2001, "UNKNOWN_BUFSTAT_DECISION"},
      {2002, 2002, "RECOUT_ERROR_DECODING"},
      {2003, 2003, "RECOUT_ERROR_SAMPLEUNDERRUN"},
      {2004, 2004, "RECOUT_ERROR_DECODED_TOO_MUCH"},
      {3001, 3001, "RECIN_CNG_ERROR"},
      {3002, 3002, "RECIN_UNKNOWNPAYLOAD"},
      {3003, 3003, "RECIN_BUFFERINSERT_ERROR"},
      {4001, 4001, "PBUFFER_INIT_ERROR"},
      {4002, 4006, "PBUFFER_INSERT_ERROR1"},
      {4007, 4007, "UNKNOWN_G723_HEADER"},
      {4008, 4008, "PBUFFER_NONEXISTING_PACKET"},
      {4009, 4009, "PBUFFER_NOT_INITIALIZED"},
      {4010, 4010, "AMBIGUOUS_ILBC_FRAME_SIZE"},
      {5001, 5001, "CODEC_DB_FULL"},
      {5002, 5005, "CODEC_DB_NOT_EXIST"},
      {5006, 5006, "CODEC_DB_UNKNOWN_CODEC"},
      {5007, 5007, "CODEC_DB_PAYLOAD_TAKEN"},
      {5008, 5008, "CODEC_DB_UNSUPPORTED_CODEC"},
      {5009, 5009, "CODEC_DB_UNSUPPORTED_FS"},
      {6001, 6001, "DTMF_DEC_PARAMETER_ERROR"},
      {6002, 6002, "DTMF_INSERT_ERROR"},
      {6003, 6003, "DTMF_GEN_UNKNOWN_SAMP_FREQ"},
      {6004, 6004, "DTMF_NOT_SUPPORTED"},
      {6010, 6810, "iSAC ERROR"},
      {7001, 7002, "RED_SPLIT_ERROR"},
      {7003, 7003, "RTP_TOO_SHORT_PACKET"},
      {7004, 7004, "RTP_CORRUPT_PACKET"},
  };
  for (const Entry& e : kNames) {
    if (c >= e.from && c <= e.to) {
      name = e.name;
      break;
    }
  }
  const char* text = name ? name : "UNKNOWN_ERROR";
  size_t n = std::min<size_t>(std::strlen(text), static_cast<size_t>(maxLength - 1));
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return name ? 0 : -1;
}

namespace {

int Produce(NetEqInstance* inst, int16_t* output, int16_t* samples, NetEqMasterSlaveInfo* msInfo) {
  // The message and work areas live on this call's stack; nothing is allocated.
  NetEqMcuOutMessage message;
  // The rest of the message is left unset, being over 32 kB; zero payloads marks it as empty until
  // SignalMcu fills it.
  message.payloadCount = 0;
  inst->dsp.msInfo = msInfo;
  int r = RecOutInternal(inst, output, samples, &message);
  // The record belongs to the caller, for RecOut even to its stack frame, so the pointer must not
  // outlive this call. The sample count and timestamp below are written after a failure too.
  inst->dsp.msInfo = nullptr;
  *samples = inst->dsp.samplesPerCall;
  inst->control.playedOutTimestamp = inst->dsp.playedTimestamp;
  return r;
}

}  // namespace

int RecOut(void* instance, int16_t* output, int16_t* samples) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  if (!output || !samples) return Fail(inst, kNetEqOtherErrorNumber);
  // A plain output call gets a throwaway record, so the signal side has one to work with in mono
  // as well.
  NetEqMasterSlaveInfo mono{};
  inst->control.msMode = kNetEqMono;
  int r = Produce(inst, output, samples, &mono);
  return r < 0 ? Fail(inst, r) : 0;
}

// Produces one channel of a stereo pair, with msInfo carrying the shared data between the master's
// and the slave's call. The first call that passes the checks fixes the instance's role, and the
// opposite one is refused until Init.
int RecOutMasterSlave(void* instance, int16_t* output, int16_t* samples, NetEqMasterSlaveInfo* msInfo,
                      int16_t isMaster) {
  NetEqInstance* inst = Inst(instance);
  if (!inst) return -1;
  if (!Intact(inst)) return Corrupt(inst);
  if (!msInfo) {
    inst->errorCode = -kNetEqOtherErrorNumber;
    return -1;
  }
  if ((isMaster && inst->masterSlaveRole == kNetEqSlave) || (!isMaster && inst->masterSlaveRole == kNetEqMaster)) {
    inst->errorCode = -kNetEqIllegalMasterSlaveSwitch;
    return -1;
  }
  if (!output || !samples) return Fail(inst, kNetEqOtherErrorNumber);
  // The role is taken before audio is produced, so it stays fixed even if Produce then fails.
  inst->masterSlaveRole = isMaster ? kNetEqMaster : kNetEqSlave;
  msInfo->mode = isMaster ? kNetEqMaster : kNetEqSlave;
  inst->control.msMode = static_cast<int16_t>(msInfo->mode);
  int r = Produce(inst, output, samples, msInfo);
  return r < 0 ? Fail(inst, r) : 0;
}

}  // namespace dederi::neteq
