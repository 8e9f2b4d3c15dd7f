// The audio coding module's only road into NetEq. It owns one NetEq instance for mono
// reception (the master) and, while stereo is received, one for the right channel (the
// slave), sizes their memory and packet buffers, applies every setting to both, turns parsed
// RTP headers into NetEq's packet description, pulls 10 ms of output (interleaving master and
// slave) and maps NetEq's output type onto the frame's speech type and VAD activity.
//
// The NetEq lock guards everything here. RecOut also holds the decode lock exclusively while
// NetEq decodes, since NetEq calls the codec wrappers' decoders, whose encoders and decoder
// initialisation take the same lock (see ACMCodecBase).
#pragma once

#include <cstdint>

#include "media/coding/acm_common_defs.h"
#include "media/coding/neteq/neteq.h"

namespace dederi {

class AudioFrame;
class CriticalSectionWrapper;
class RWLockWrapper;
struct DedEriRTPHeader;
struct VadInst;

class ACMNetEQ {
 public:
  ACMNetEQ();
  ~ACMNetEQ();

  ACMNetEQ(const ACMNetEQ&) = delete;
  ACMNetEQ& operator=(const ACMNetEQ&) = delete;

  // (Re)creates every instance at 8 kHz with the post-decode detector on.
  int32_t Init();
  // Sizes the packet buffers of every instance for these decoder kinds.
  int32_t AllocatePacketBuffer(const int* decoderKinds, int count);
  int32_t SetExtraDelay(int32_t delayMs);
  int32_t SetAVTPlayout(bool enable);
  bool AVTPlayout() const;
  // Hz of the last output, 8000 before the first; -1 when NetEq is not initialised.
  int32_t CurrentSampFreqHz() const;
  // The module's modes 0 (normal), 1 (fax), 2 (streaming); any other value turns playout off.
  int32_t SetPlayoutMode(int mode);
  int PlayoutMode() const;
  // NetEq's statistics of the master and the mean, median, minimum and maximum waiting time.
  int32_t NetworkStatistics(ACMNetworkStats* stats) const;
  int32_t RecIn(const uint8_t* payload, int32_t length, const DedEriRTPHeader& header);
  // 10 ms into the frame (samples, rate, channels, speech type, VAD activity).
  int32_t RecOut(AudioFrame& frame);
  int32_t AddCodec(NetEqCodecDef* def, bool toMaster);
  // Kind 1..40; from the slave as well when stereo.
  int32_t RemoveCodec(int kind, bool stereo);
  // 0 when a slave exists already.
  int32_t AddSlave(const int* decoderKinds, int count);
  void RemoveSlaves();
  int32_t FlushBuffers();
  int32_t SetVADStatus(bool status);
  int32_t SetVADMode(int mode);
  int VADMode() const;
  int32_t SetBackgroundNoiseMode(int mode);
  int32_t BackgroundNoiseMode(int* mode);
  int32_t PlayoutTimestamp(uint32_t* timestamp);
  void SetUniqueId(int32_t id);
  void SetReceivedStereo(bool stereo);
  RWLockWrapper* DecodeLock() const { return decode_lock_; }

 private:
  static constexpr int kMaxInstances = 2;

  int16_t InitByIdxSafe(int idx);
  int16_t EnableVADByIdxSafe(int idx);
  int16_t AllocatePacketBufferByIdxSafe(const int* decoderKinds, int count, int idx);
  void FreeInstance(int idx);
  void TraceNetEqError(const char* function, int idx) const;
  // Whether instances 0..num_slaves_ are initialised; traces "<operation>: NetEq is not initialized." if not.
  bool AllInitialized(const char* operation) const;
  // Runs one NetEq setting on every instance; a failure is traced under netEqFunction.
  template <typename Setting>
  int32_t ForEveryInstance(const char* operation, const char* netEqFunction, Setting setting);

  void* inst_[kMaxInstances] = {};
  uint64_t* inst_mem_[kMaxInstances] = {};
  uint64_t* packet_buffer_[kMaxInstances] = {};
  VadInst* vad_[kMaxInstances] = {};
  bool is_initialized_[kMaxInstances] = {};
  uint8_t num_slaves_ = 0;
  bool received_stereo_ = false;
  NetEqMasterSlaveInfo* master_slave_info_ = nullptr;
  int32_t id_ = 0;
  float current_samp_freq_khz_ = 8.0f;
  bool avt_playout_ = false;
  int playout_mode_ = 0;
  bool vad_status_ = false;
  int vad_mode_ = 0;
  int32_t extra_delay_ = 0;
  int previous_audio_activity_ = 2;
  CriticalSectionWrapper* neteq_crit_sect_;
  RWLockWrapper* decode_lock_;
};

}  // namespace dederi
