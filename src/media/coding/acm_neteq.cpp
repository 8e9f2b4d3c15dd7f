/*
 * Feeds received audio packets into NetEq and pulls decoded 10 ms frames back out, with instance 0
 * serving mono or the left channel and instance 1 the right channel. Init builds the instances,
 * AllocatePacketBuffer then gives them packet storage and AddCodec registers decoders; after that
 * RecIn pushes packets and RecOut pulls frames. The rate RecOut derives from its output feeds back
 * into the arrival time RecIn computes. Delay, AVT and playout settings are remembered so that
 * AddSlave can repeat them on an instance created later. RecIn and RecOut take neteq_crit_sect_
 * before decode_lock_, an order other code holding both must follow.
 */
#include "media/coding/acm_neteq.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "media/coding/acm_codec_database.h"
#include "media/coding/audio_frame.h"
#include "media/coding/neteq/neteq_error_codes.h"
#include "media/coding/neteq/neteq_instance.h"
#include "media/coding/vad.h"
#include "media/rtp/rtp_header.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/rw_lock_wrapper.h"
#include "media/system/tick_util.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

// Sizes the two stack buffers in RecOut's stereo branch and caps the lengths used to interleave
// them.
constexpr int kNetEqStereoSamples = 480;  // 10 ms at 48 kHz per channel
constexpr int kNetworkTypeForBuffers = 3;
// Both the length of the array in NetworkStatistics and the limit passed to NetEq with it, so the
// two uses have to stay equal.
constexpr int kMaxWaitingTimes = 100;

// NetEq's post-decode detector hooks over our detector.
int VadInitHook(void* state) {
  // The state is the vad_ entry that EnableVADByIdxSafe registers together with these hooks, so
  // the cast holds only while that call passes a VadInst.
  return VadInit(static_cast<VadInst*>(state));
}
int VadSetModeHook(void* state, int mode) {
  return VadSetMode(static_cast<VadInst*>(state), mode);
}
int VadDecideHook(void* state, int fs, int16_t* samples, int count) {
  return VadProcess(static_cast<VadInst*>(state), fs, samples, count);
}

// Translates the module's numbering into NetEq's: 1 becomes 2, 2 becomes 3, and a value outside 0
// to 2, such as 7 or -1, becomes 1. The result must not be mapped twice: fax would go from 1 to 2
// and then to 3, which is streaming. For that reason playout_mode_ keeps the unmapped number.
int MapPlayoutMode(int mode) {
  switch (mode) {
    case 0:
      return 0;  // normal
    case 1:
      return 2;  // fax
    case 2:
      return 3;  // streaming
    default:
      return 1;  // off
  }
}

}  // namespace

ACMNetEQ::ACMNetEQ()
    : neteq_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()), decode_lock_(RWLockWrapper::CreateRWLock()) {}

// The inner scope ends before the locks are deleted, because the scoped lock still has to release
// neteq_crit_sect_ when it is destroyed. RemoveSlaves takes the same lock again, so the critical
// section must be recursive.
ACMNetEQ::~ACMNetEQ() {
  {
    CriticalSectionScoped lock(neteq_crit_sect_);
    RemoveSlaves();
    FreeInstance(0);
  }
  delete neteq_crit_sect_;
  delete decode_lock_;
}

// Returns a slot to its empty state. Only inst_mem_ is deleted for the instance, since inst_ is a
// handle that Assign set up on that memory. The pointers are nulled, so calling this on an empty
// or half-built slot does nothing harmful and AddSlave can use it to undo a failed start. The
// caller holds the NetEq lock.
void ACMNetEQ::FreeInstance(int idx) {
  delete[] inst_mem_[idx];
  inst_mem_[idx] = nullptr;
  inst_[idx] = nullptr;
  delete[] packet_buffer_[idx];
  packet_buffer_[idx] = nullptr;
  if (vad_[idx]) VadFree(vad_[idx]);
  vad_[idx] = nullptr;
  is_initialized_[idx] = false;
}

void ACMNetEQ::TraceNetEqError(const char* function, int idx) const {
  // The error code is read from the instance itself, so without one there is nothing to report; a
  // failure of AssignSize on a slot not yet built leaves no trace here.
  if (inst_[idx] == nullptr) return;
  const int code = neteq::GetErrorCode(inst_[idx]);
  char name[40];
  neteq::GetErrorName(code, name, sizeof(name));
  char fn[50];
  std::snprintf(fn, sizeof(fn), "%s", function);
  Trace::Add(kTraceError, kTraceAudioCoding, id_, "NetEq-%d Error in function %s, error-code: %d, error-string: %s",
             idx, fn, code, name);
}

bool ACMNetEQ::AllInitialized(const char* operation) const {
  // The bound is num_slaves_ inclusive: with 0 slaves only the master is checked, with 1 both are.
  for (int i = 0; i <= num_slaves_; ++i) {
    if (!is_initialized_[i]) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "%s: NetEq is not initialized.", operation);
      return false;
    }
  }
  return true;
}

// Checks all active instances before changing the first, then applies the setting in index order
// and stops at the first negative result. A master that already accepted the value is not rolled
// back when the slave refuses it. Callers therefore update their remembered value only after a 0,
// which keeps a repeated call from being skipped as unchanged. The caller holds the NetEq lock.
template <typename Setting>
int32_t ACMNetEQ::ForEveryInstance(const char* operation, const char* netEqFunction, Setting setting) {
  if (!AllInitialized(operation)) return -1;
  for (int idx = 0; idx <= num_slaves_; ++idx) {
    if (setting(inst_[idx]) < 0) {
      TraceNetEqError(netEqFunction, idx);
      return -1;
    }
  }
  return 0;
}

// Rebuilds the active instances in place and drops their packet buffers, so AllocatePacketBuffer
// and the codec registrations have to follow. On the first run vad_status_ is false and the
// closing SetVADStatus(true) creates the detectors; on a later run with the status already true,
// the loop attaches new ones and the closing call returns 0 at once.
int32_t ACMNetEQ::Init() {
  CriticalSectionScoped lock(neteq_crit_sect_);
  for (int idx = 0; idx <= num_slaves_; ++idx) {
    if (InitByIdxSafe(idx) < 0) return -1;
    // The old detector can go now because the instance that referred to it was replaced by
    // InitByIdxSafe just above.
    if (vad_[idx]) VadFree(vad_[idx]);
    vad_[idx] = nullptr;
    if (vad_status_ && EnableVADByIdxSafe(idx) < 0) {
      FreeInstance(idx);
      return -1;
    }
  }
  return SetVADStatus(true);
}

// Builds one instance in a fixed order: ask for the size, allocate, Assign, Init. The initialised
// flag is cleared before the old memory is replaced and set again only at the end, so a failure in
// between leaves a slot the other methods refuse to use. If AssignSize fails, the old instance is
// left untouched. The caller holds the NetEq lock.
int16_t ACMNetEQ::InitByIdxSafe(int idx) {
  int size = 0;
  if (neteq::AssignSize(&size) != 0) {
    TraceNetEqError("AssignSize", idx);
    return -1;
  }
  delete[] inst_mem_[idx];
  inst_[idx] = nullptr;
  is_initialized_[idx] = false;
  // Rounds the byte size up to whole 64-bit words, which also aligns the memory to 8 bytes: 17
  // bytes give (17 + 7) / 8 = 3 words, or 24 bytes.
  inst_mem_[idx] = new (std::nothrow) uint64_t[(static_cast<size_t>(size) + 7) / 8];
  if (inst_mem_[idx] == nullptr) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "InitByIdxSafe: NetEq Initialization error: could not allocate memory for NetEq");
    return -1;
  }
  if (neteq::Assign(&inst_[idx], inst_mem_[idx]) != 0) {
    TraceNetEqError("Assign", idx);
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InitByIdxSafe: NetEq Initialization error: could not Assign");
    return -1;
  }
  // The old packet buffer belonged to the instance just replaced.
  delete[] packet_buffer_[idx];
  packet_buffer_[idx] = nullptr;
  // 8000 Hz is only the starting rate and matches the initial 8.0 in current_samp_freq_khz_;
  // RecOut derives the actual rate from the samples it gets.
  if (neteq::Init(inst_[idx], 8000) != 0) {
    TraceNetEqError("Init", idx);
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "InitByIdxSafe: NetEq Initialization error: could not initialize NetEq");
    return -1;
  }
  is_initialized_[idx] = true;
  return 0;
}

// Creates a detector if the slot has none, hands it to NetEq with the three hooks, then applies
// the remembered vad_mode_, so a mode chosen earlier carries over to a new detector. The slot
// keeps ownership of the detector, and the instance must exist before this is called.
int16_t ACMNetEQ::EnableVADByIdxSafe(int idx) {
  if (vad_[idx] == nullptr && VadCreate(&vad_[idx]) < 0) {
    vad_[idx] = nullptr;
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "EnableVADByIdxSafe: NetEq Initialization error: could not create VAD");
    return -1;
  }
  if (neteq::setVADinstance(inst_[idx], vad_[idx], VadInitHook, VadSetModeHook, VadDecideHook) != 0) {
    TraceNetEqError("setVADinstance", idx);
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "EnableVADByIdxSafe: NetEq Initialization error: could not set VAD instance");
    return -1;
  }
  if (neteq::setVADmode(inst_[idx], vad_mode_) != 0) {
    TraceNetEqError("setVADmode", idx);
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "EnableVADByIdxSafe: NetEq Initialization error: could not set VAD mode");
    return -1;
  }
  return 0;
}

int32_t ACMNetEQ::AllocatePacketBuffer(const int* decoderKinds, int count) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  for (int idx = 0; idx <= num_slaves_; ++idx) {
    if (AllocatePacketBufferByIdxSafe(decoderKinds, count, idx) < 0) return -1;
  }
  return 0;
}

// Asks the instance how many packets and bytes suit the given decoders, then allocates and assigns
// that much. It needs an instance that InitByIdxSafe completed, and replaces a buffer from an
// earlier call. The buffer stays owned by packet_buffer_, not by NetEq. The caller holds the NetEq
// lock.
int16_t ACMNetEQ::AllocatePacketBufferByIdxSafe(const int* decoderKinds, int count, int idx) {
  if (!is_initialized_[idx]) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "AllocatePacketBufferByIdxSafe: NetEq is not initialized.");
    return -1;
  }
  int maxSlots = 0;
  int maxBytes = 0;
  if (neteq::GetRecommendedBufferSize(inst_[idx], decoderKinds, count, kNetworkTypeForBuffers, &maxSlots, &maxBytes) !=
      0) {
    TraceNetEqError("GetRecommendedBufferSize", idx);
    return -1;
  }
  delete[] packet_buffer_[idx];
  packet_buffer_[idx] = new (std::nothrow) uint64_t[(static_cast<size_t>(maxBytes) + 7) / 8];
  if (packet_buffer_[idx] == nullptr) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "AllocatePacketBufferByIdxSafe: NetEq Initialization error: could not allocate memory for NetEq "
               "Packet Buffer");
    return -1;
  }
  // NetEq is told the requested byte count, not the rounded one: for 1001 bytes, 126 words or 1008
  // bytes are allocated and 1001 are announced.
  if (neteq::AssignBuffer(inst_[idx], maxSlots, packet_buffer_[idx], maxBytes) != 0) {
    TraceNetEqError("AssignBuffer", idx);
    delete[] packet_buffer_[idx];
    packet_buffer_[idx] = nullptr;
    return -1;
  }
  return 0;
}

// Switching on creates and attaches a detector per active instance; switching off detaches and
// frees them. The status changes only after the loop has finished, and asking for the current
// status returns 0 without touching NetEq, a shortcut Init relies on.
int32_t ACMNetEQ::SetVADStatus(bool status) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  if (!AllInitialized("SetVADStatus")) return -1;
  if (status == vad_status_) return 0;
  for (int idx = 0; idx <= num_slaves_; ++idx) {
    if (status) {
      if (EnableVADByIdxSafe(idx) < 0) return -1;
    } else {
      // NetEq must let go of the detector before it is freed, otherwise the next decode could call
      // the hooks with a dangling state.
      neteq::setVADinstance(inst_[idx], nullptr, nullptr, nullptr, nullptr);
      if (vad_[idx]) VadFree(vad_[idx]);
      vad_[idx] = nullptr;
    }
  }
  // Drops the kVadUnknown that RecOut stored while detection was off, so a concealed frame
  // arriving first inherits passive instead.
  if (status) previous_audio_activity_ = AudioFrame::kVadPassive;
  vad_status_ = status;
  return 0;
}

int32_t ACMNetEQ::SetVADMode(int mode) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  if (mode < 0 || mode > 3) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "SetVADMode: NetEq error: could not set VAD mode, mode is not supported");
    return -1;
  }
  if (ForEveryInstance("SetVADMode", "SetVADmode", [mode](void* i) { return neteq::SetVADmode(i, mode); }) < 0) {
    return -1;
  }
  // Stored only once the instances accepted it, because EnableVADByIdxSafe applies this value to
  // detectors it attaches later.
  vad_mode_ = mode;
  return 0;
}

int ACMNetEQ::VADMode() const {
  CriticalSectionScoped lock(neteq_crit_sect_);
  return vad_mode_;
}

int32_t ACMNetEQ::SetExtraDelay(int32_t delayMs) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  if (ForEveryInstance("SetExtraDelay", "SetExtraDelay",
                       [delayMs](void* i) { return neteq::SetExtraDelay(i, delayMs); }) < 0) {
    return -1;
  }
  // Remembered for AddSlave, which gives the same delay to a new slave.
  extra_delay_ = delayMs;
  return 0;
}

int32_t ACMNetEQ::SetAVTPlayout(bool enable) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  if (avt_playout_ == enable) return 0;
  if (ForEveryInstance("SetAVTPlayout", "SetAVTPlayout",
                       [enable](void* i) { return neteq::SetAVTPlayout(i, enable ? 1 : 0); }) < 0) {
    return -1;
  }
  avt_playout_ = enable;
  return 0;
}

bool ACMNetEQ::AVTPlayout() const {
  CriticalSectionScoped lock(neteq_crit_sect_);
  return avt_playout_;
}

int32_t ACMNetEQ::CurrentSampFreqHz() const {
  CriticalSectionScoped lock(neteq_crit_sect_);
  if (!is_initialized_[0]) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "CurrentSampFreqHz: NetEq is not initialized.");
    return -1;
  }
  // The stored rate is in kHz and comes from the last frame pulled, so 32.0 yields 32000 whatever
  // rate the registered codecs have.
  return static_cast<int32_t>(1000 * current_samp_freq_khz_);
}

int32_t ACMNetEQ::SetPlayoutMode(int mode) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  if (playout_mode_ == mode) return 0;
  const int mapped = MapPlayoutMode(mode);
  if (ForEveryInstance("SetPlayoutMode", "SetPlayoutMode",
                       [mapped](void* i) { return neteq::SetPlayoutMode(i, mapped); }) < 0) {
    return -1;
  }
  // Keeps the module's own number, which PlayoutMode returns, the check above compares and
  // AddSlave maps again.
  playout_mode_ = mode;
  return 0;
}

int ACMNetEQ::PlayoutMode() const {
  CriticalSectionScoped lock(neteq_crit_sect_);
  return playout_mode_;
}

// Unlike the delay and playout settings, this mode is not remembered here; AddSlave reads it back
// from the master.
int32_t ACMNetEQ::SetBackgroundNoiseMode(int mode) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  return ForEveryInstance("SetBackgroundNoiseMode", "SetBGNMode",
                          [mode](void* i) { return neteq::SetBGNMode(i, mode); });
}

int32_t ACMNetEQ::BackgroundNoiseMode(int* mode) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  if (!is_initialized_[0]) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "BackgroundNoiseMode: NetEq is not initialized.");
    return -1;
  }
  if (neteq::GetBGNMode(inst_[0], mode) < 0) {
    TraceNetEqError("DedEriNetEQ_GetBGNMode", 0);
    return -1;
  }
  return 0;
}

int32_t ACMNetEQ::FlushBuffers() {
  CriticalSectionScoped lock(neteq_crit_sect_);
  return ForEveryInstance("FlushBuffers", "FlushBuffers", [](void* i) { return neteq::FlushBuffers(i); });
}

int32_t ACMNetEQ::PlayoutTimestamp(uint32_t* timestamp) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  if (!is_initialized_[0]) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "PlayoutTimestamp: NetEq is not initialized.");
    return -1;
  }
  if (neteq::GetSpeechTimeStamp(inst_[0], timestamp) < 0) {
    TraceNetEqError("GetSpeechTimeStamp", 0);
    return -1;
  }
  return 0;
}

// Reads the master only. The NetEq counters are copied first and the waiting times worked out
// afterwards, so when the second step fails the caller gets -1 with the counters already filled
// in.
int32_t ACMNetEQ::NetworkStatistics(ACMNetworkStats* stats) const {
  CriticalSectionScoped lock(neteq_crit_sect_);
  if (!is_initialized_[0]) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "NetworkStatistics: NetEq is not initialized.");
    return -1;
  }
  NetEqNetworkStatistics ns{};
  if (neteq::getNetworkStatistics(inst_[0], &ns) != 0) {
    TraceNetEqError("getNetworkStatistics", 0);
    return -1;
  }
  stats->currentBufferSize = ns.bufferSizeMs;
  stats->preferredBufferSize = ns.preferredBufferSizeMs;
  stats->jitterPeaksFound = ns.jitterPeaksFound != 0;
  stats->currentPacketLossRate = ns.packetLossRate;
  stats->currentDiscardRate = ns.discardRate;
  stats->currentExpandRate = ns.expandRate;
  stats->currentPreemptiveRate = ns.preemptiveRate;
  stats->currentAccelerateRate = ns.accelerateRate;
  stats->clockDriftPPM = ns.clockDriftPpm;

  int16_t waiting[kMaxWaitingTimes];
  const int count = neteq::getRawFrameWaitingTimes(inst_[0], kMaxWaitingTimes, waiting);
  if (count < 0) {
    TraceNetEqError("getRawFrameWaitingTimes", 0);
    return -1;
  }
  if (count == 0) {
    // With no waiting times there is nothing to average or index, so -1 marks the four values as
    // unavailable while the call still succeeds.
    stats->meanWaitingTimeMs = stats->medianWaitingTimeMs = stats->minWaitingTimeMs = stats->maxWaitingTimeMs = -1;
    return 0;
  }
  // Sorting puts the minimum first, the maximum last and the median in the middle. For 40, 10, 30,
  // 20 the sorted middle pair gives (20 + 30) / 2 = 25; for three values the median is the one at
  // index 1.
  std::sort(waiting, waiting + count);
  stats->medianWaitingTimeMs =
      count % 2 ? waiting[count / 2] : (static_cast<int32_t>(waiting[count / 2 - 1]) + waiting[count / 2]) / 2;
  stats->minWaitingTimeMs = waiting[0];
  stats->maxWaitingTimeMs = waiting[count - 1];
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += waiting[i];
  // The cast cuts off the fraction: a sum of 11 over 2 values gives 5.
  stats->meanWaitingTimeMs = static_cast<int32_t>(sum / count);
  return 0;
}

// Copies the RTP fields into NetEq's description and pushes the payload to the master, plus the
// slave for stereo. The header's channel count decides this for each packet, independently of
// received_stereo_, which steers only RecOut.
int32_t ACMNetEQ::RecIn(const uint8_t* payload, int32_t length, const DedEriRTPHeader& header) {
  NetEqRTPInfo info{};
  info.payloadType = header.header.payloadType;
  info.sequenceNumber = header.header.sequenceNumber;
  info.timeStamp = header.header.timestamp;
  info.SSRC = header.header.ssrc;
  info.markerBit = header.header.markerBit ? 1 : 0;

  CriticalSectionScoped lock(neteq_crit_sect_);
  // NetEq hands each payload to its decoder's bandwidth estimator (iSAC's lives in the codec
  // instance that the send side encodes with): the decode lock keeps the encoder out.
  WriteLockScoped decodeLock(*decode_lock_);
  // Only the low 26 bits of the millisecond clock, so the product stays within 32 bits.
  const uint32_t arrival = static_cast<uint32_t>((TickTime::Now() & 0x3FFFFFF) * current_samp_freq_khz_);
  // A stereo payload holds the left channel's bytes first and the right channel's after them. With
  // 160 bytes, the master gets bytes 0 to 79 and the slave bytes 80 to 159.
  const bool stereo = header.type.Audio.channel == 2;
  const int32_t part = stereo ? length / 2 : length;
  if (!is_initialized_[0]) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "RecIn: NetEq is not initialized.");
    return -1;
  }
  if (neteq::RecInRTPStruct(inst_[0], &info, payload, static_cast<int16_t>(part), arrival) != 0) {
    TraceNetEqError("RecInRTPStruct", 0);
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "RecIn: NetEq, error in pushing in Master");
    return -1;
  }
  if (stereo) {
    if (!is_initialized_[1]) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "RecIn: NetEq is not initialized.");
      return -1;
    }
    // The same header fields and arrival time go to both instances, so the two halves keep one
    // sequence number and timestamp and the channels can stay aligned.
    if (neteq::RecInRTPStruct(inst_[1], &info, payload + part, static_cast<int16_t>(part), arrival) != 0) {
      TraceNetEqError("RecInRTPStruct", 1);
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "RecIn: NetEq, error in pushing in Slave");
      return -1;
    }
  }
  return 0;
}

// Pulls one frame, then derives the sample rate, speech type and voice activity from what NetEq
// returned. received_stereo_ selects the branch; the stereo one needs a slave from AddSlave and
// fails with -1 without it.
int32_t ACMNetEQ::RecOut(AudioFrame& frame) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  // Starting from normal means a frame counts as speech unless NetEq reports another type.
  int type = kNetEqOutputNormal;
  int16_t length = 0;
  if (!received_stereo_) {
    if (!is_initialized_[0]) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "RecOut: NetEq is not initialized.");
      return -1;
    }
    {
      // Held just for the pull, in which decoders may run; the work on the frame afterwards needs
      // only the NetEq lock.
      WriteLockScoped decodeLock(*decode_lock_);
      if (neteq::RecOut(inst_[0], frame.data_, &length) != 0) {
        TraceNetEqError("RecOut", 0);
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "RecOut: NetEq, error in pulling out for mono case");
        // A sample underrun is traced but not fatal: the frame goes on with the length NetEq
        // returned. Other errors end the call.
        if (neteq::GetErrorCode(inst_[0]) != kNetEqRecoutErrorSampleUnderrun) return -1;
      }
    }
    neteq::GetSpeechOutputType(inst_[0], &type);
    frame.num_channels_ = 1;
  } else {
    if (!is_initialized_[0] || !is_initialized_[1] || master_slave_info_ == nullptr) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "RecOut: NetEq is not initialized.");
      return -1;
    }
    int16_t master[kNetEqStereoSamples];
    int16_t slave[kNetEqStereoSamples];
    int16_t slaveLength = 0;
    {
      WriteLockScoped decodeLock(*decode_lock_);
      // The master goes first with flag 1 and the slave second with flag 0, both sharing
      // master_slave_info_, so that the slave can follow the master's playout decisions. Swapping
      // the calls would break that link.
      if (neteq::RecOutMasterSlave(inst_[0], master, &length, master_slave_info_, 1) != 0) {
        TraceNetEqError("RecOutMasterSlave", 0);
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "RecOut: NetEq, error in pulling out for master");
        if (neteq::GetErrorCode(inst_[0]) != kNetEqRecoutErrorSampleUnderrun) return -1;
      }
      if (neteq::RecOutMasterSlave(inst_[1], slave, &slaveLength, master_slave_info_, 0) != 0) {
        TraceNetEqError("RecOutMasterSlave", 1);
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "RecOut: NetEq, error in pulling out for slave");
        if (neteq::GetErrorCode(inst_[1]) != kNetEqRecoutErrorSampleUnderrun) return -1;
      }
    }
    // Keeps the padding and interleaving loops below inside the two 480-sample arrays.
    length = std::clamp<int16_t>(length, 0, kNetEqStereoSamples);
    slaveLength = std::clamp<int16_t>(slaveLength, 0, kNetEqStereoSamples);
    if (length != slaveLength) {
      Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
                 "RecOut: mismatch between the lenght of the decoded audio by Master (%d samples) and Slave (%d "
                 "samples).",
                 length, slaveLength);
      // The master's length decides the frame. With 320 master and 160 slave samples, slave
      // samples 160 to 319 become silence; with a longer slave, the loop below leaves out its
      // surplus.
      for (int i = slaveLength; i < length; ++i) slave[i] = 0;
    }
    for (int i = 0; i < length; ++i) {
      frame.data_[2 * i] = master[i];
      frame.data_[2 * i + 1] = slave[i];
    }
    int slaveType = kNetEqOutputNormal;
    neteq::GetSpeechOutputType(inst_[0], &type);
    neteq::GetSpeechOutputType(inst_[1], &slaveType);
    // One channel with normal speech makes the whole frame normal: comfort noise on the master and
    // speech on the slave yield normal. If neither is normal, the master's type stands.
    if (type == kNetEqOutputNormal || slaveType == kNetEqOutputNormal) type = kNetEqOutputNormal;
    frame.num_channels_ = 2;
  }

  frame.samples_per_channel_ = length;
  // A frame lasts 10 ms, so the length gives the rate: 320 samples are 32.0 kHz here and 320 * 100
  // = 32000 Hz below. RecIn uses the kHz value to express arrival times in samples.
  current_samp_freq_khz_ = static_cast<float>(length) / 10.0f;
  frame.sample_rate_hz_ = length * 100;

  if (vad_status_) {
    switch (type) {
      case kNetEqOutputVadPassive:
        frame.vad_activity_ = AudioFrame::kVadPassive;
        frame.speech_type_ = AudioFrame::kNormalSpeech;
        break;
      case kNetEqOutputNormal:
        frame.vad_activity_ = AudioFrame::kVadActive;
        frame.speech_type_ = AudioFrame::kNormalSpeech;
        break;
      case kNetEqOutputPlc:
        // A concealed frame holds no new decoded audio to judge, so it inherits the activity of
        // the frame before; a run of them keeps the last known state.
        frame.vad_activity_ = previous_audio_activity_;
        frame.speech_type_ = AudioFrame::kPLC;
        break;
      case kNetEqOutputCng:
        frame.vad_activity_ = AudioFrame::kVadPassive;
        frame.speech_type_ = AudioFrame::kCNG;
        break;
      default:
        frame.vad_activity_ = AudioFrame::kVadPassive;
        frame.speech_type_ = AudioFrame::kPLCCNG;
        break;
    }
  } else {
    frame.vad_activity_ = AudioFrame::kVadUnknown;
    if (type == kNetEqOutputVadPassive) {
      Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
                 "RecOut: NetEq returned kVadPassive while _vadStatus is false.");
      frame.speech_type_ = AudioFrame::kNormalSpeech;
    } else {
      // The type is stored without mapping, so NetEq's output numbers must agree with AudioFrame's
      // speech types for the values that reach this line.
      frame.speech_type_ = type;
    }
  }
  previous_audio_activity_ = frame.vad_activity_;
  return 0;
}

// Registers a decoder with one instance only, so stereo reception takes one call for the master
// and another for the slave, the latter after AddSlave. The state pointer inside def must stay
// valid for as long as NetEq may decode with it.
int32_t ACMNetEQ::AddCodec(NetEqCodecDef* def, bool toMaster) {
  if (def == nullptr) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "ACMNetEQ::AddCodec: error, codecDef is NULL");
    return -1;
  }
  CriticalSectionScoped lock(neteq_crit_sect_);
  const int idx = toMaster ? 0 : 1;
  if (!is_initialized_[idx]) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "ACMNetEQ::AddCodec: NetEq is not initialized.");
    return -1;
  }
  if (neteq::CodecDB_Add(inst_[idx], def) < 0) {
    TraceNetEqError("CodecDB_Add", idx);
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "ACMNetEQ::AddCodec: NetEq, error in adding codec");
    return -1;
  }
  return 0;
}

int32_t ACMNetEQ::RemoveCodec(int kind, bool stereo) {
  if (kind < 1 || kind > 40) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "RemoveCodec: NetEq error: could not Remove Codec, codec index out of range");
    return -1;
  }
  CriticalSectionScoped lock(neteq_crit_sect_);
  if (!is_initialized_[0]) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "RemoveCodec: NetEq is not initialized.");
    return -1;
  }
  if (neteq::CodecDB_Remove(inst_[0], kind) < 0) {
    TraceNetEqError("CodecDB_Remove", 0);
    return -1;
  }
  // A slave that does not exist is skipped without an error, so asking for stereo removal on a
  // mono setup still returns 0.
  if (stereo && is_initialized_[1]) {
    if (neteq::CodecDB_Remove(inst_[1], kind) < 0) {
      TraceNetEqError("CodecDB_Remove", 1);
      return -1;
    }
  }
  return 0;
}

// Builds the right-channel instance, gives it a packet buffer and copies the master's delay, AVT,
// background noise and playout settings to it. Up to the point where num_slaves_ is set, a failure
// frees the slot again. Decoders are not copied; AddCodec has to register them for the slave.
int32_t ACMNetEQ::AddSlave(const int* decoderKinds, int count) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  if (num_slaves_ > 0) return 0;
  const int slave = 1;
  if (InitByIdxSafe(slave) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "AddSlave: AddSlave Failed, Could not Initialize");
    FreeInstance(slave);
    return -1;
  }
  if (AllocatePacketBufferByIdxSafe(decoderKinds, count, slave) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "AddSlave: AddSlave Failed, Could not Allocate Packet Buffer");
    FreeInstance(slave);
    return -1;
  }
  if (master_slave_info_ == nullptr) {
    master_slave_info_ = new (std::nothrow) NetEqMasterSlaveInfo{};
    if (master_slave_info_ == nullptr) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_,
                 "AddSlave: AddSlave Failed, Could not Allocate memory for Master-Slave Info");
      FreeInstance(slave);
      return -1;
    }
  }
  // From here on the slave counts as active, so the setters cover it too; a failure below returns
  // -1 but leaves it in place until RemoveSlaves.
  num_slaves_ = 1;
  is_initialized_[slave] = true;

  if (neteq::SetExtraDelay(inst_[slave], extra_delay_) < 0) {
    TraceNetEqError("SetExtraDelay", slave);
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "AddSlave: AddSlave Failed, Could not set delay");
    return -1;
  }
  if (neteq::SetAVTPlayout(inst_[slave], avt_playout_ ? 1 : 0) < 0) {
    TraceNetEqError("SetAVTPlayout", slave);
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "AddSlave: AddSlave Failed, Could not set AVT playout.");
    return -1;
  }
  int bgn = 0;
  if (neteq::GetBGNMode(inst_[0], &bgn) < 0) {
    TraceNetEqError("GetBGNMode", 0);
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "AAddSlave: AddSlave Failed, Could not Get BGN form Master.");
    return -1;
  }
  if (neteq::SetBGNMode(inst_[slave], bgn) < 0) {
    TraceNetEqError("SetBGNMode", slave);
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "AddSlave: AddSlave Failed, Could not set BGN mode.");
    return -1;
  }
  if (neteq::SetPlayoutMode(inst_[slave], MapPlayoutMode(playout_mode_)) < 0) {
    TraceNetEqError("SetPlayoutMode", slave);
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "AddSlave: AddSlave Failed, Could not Set Playout Mode.");
    return -1;
  }
  return 0;
}

// Frees the slave slot whatever num_slaves_ says, then limits the setters to the master again.
// received_stereo_ is left alone, so RecOut returns -1 until SetReceivedStereo(false) or a new
// AddSlave.
void ACMNetEQ::RemoveSlaves() {
  CriticalSectionScoped lock(neteq_crit_sect_);
  for (int idx = 1; idx < kMaxInstances; ++idx) FreeInstance(idx);
  delete master_slave_info_;
  master_slave_info_ = nullptr;
  num_slaves_ = 0;
}

void ACMNetEQ::SetUniqueId(int32_t id) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  id_ = id;
}

// Only selects the branch RecOut takes on the next pull; creating or removing the slave is up to
// AddSlave and RemoveSlaves.
void ACMNetEQ::SetReceivedStereo(bool stereo) {
  CriticalSectionScoped lock(neteq_crit_sect_);
  received_stereo_ = stereo;
}

}  // namespace dederi
