// The engine object: the shared data, the sub-interfaces and one reference count that all of
// them share. GetInterface of each sub-interface adds a reference; Release of any of them drops
// one, and the last one deletes the engine (which terminates it first).
//
// The sub-interfaces built so far are the base, codec, DTMF, encryption, hardware, jitter-buffer statistics,
// network, RTP/RTCP, lip-sync and volume-control interfaces; a new one is added as a base class
// here and its GetInterface casts the engine the same way.
#pragma once

#include <atomic>

#include "media/voice/shared_data.h"
#include "media/voice/voe_audio_processing_impl.h"
#include "media/voice/voe_base_impl.h"
#include "media/voice/voe_call_report_impl.h"
#include "media/voice/voe_codec_impl.h"
#include "media/voice/voe_dtmf_impl.h"
#include "media/voice/voe_encryption_impl.h"
#include "media/voice/voe_external_media_impl.h"
#include "media/voice/voe_file_impl.h"
#include "media/voice/voe_hardware_impl.h"
#include "media/voice/voe_network_impl.h"
#include "media/voice/voe_rtp_rtcp_impl.h"
#include "media/voice/voe_sync_stats_impl.h"
#include "media/voice/voe_volume_control_impl.h"
#include "media/voice/voice_engine.h"

namespace dederi {

class VoiceEngineImpl : public voe::SharedData,
                        public VoiceEngine,
                        public VoEAudioProcessingImpl,
                        public VoECallReportImpl,
                        public VoECodecImpl,
                        public VoEDtmfImpl,
                        public VoEEncryptionImpl,
                        public VoEExternalMediaImpl,
                        public VoEFileImpl,
                        public VoEHardwareImpl,
                        public VoENetEqStatsImpl,
                        public VoENetworkImpl,
                        public VoERTP_RTCPImpl,
                        public VoEVideoSyncImpl,
                        public VoEVolumeControlImpl,
                        public VoEBaseImpl {
 public:
  VoiceEngineImpl();
  ~VoiceEngineImpl() override;

  void AddRef() { ++ref_count_; }
  // Release of every sub-interface.
  int Release() override;

 private:
  std::atomic<int> ref_count_{0};
};

}  // namespace dederi
