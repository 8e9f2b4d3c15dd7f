/*
 * Builds and tears down the state that one voice engine shares. The constructor starts tracing and
 * makes both mixers, giving them the statistics and the transmit mixer also the process thread and
 * the channel registry. The destructor drops the channels first, then the mixers, then the modules
 * and the process thread.
 */
#include "media/voice/shared_data.h"

#include <atomic>

#include "media/system/critical_section_wrapper.h"
#include "media/system/process_thread.h"
#include "media/voice/audio_processing.h"
#include "media/voice/channel.h"
#include "media/voice/output_mixer.h"
#include "media/voice/transmit_mixer.h"

namespace dederi::voe {
namespace {

// The first engine of a process has the instance id 1.
std::atomic<uint32_t> g_instance_counter{0};

}  // namespace

SharedData::SharedData()
    : instance_id_(++g_instance_counter),
      api_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      channel_manager_(instance_id_),
      engine_statistics_(instance_id_),
      process_thread_(NewProcessThread()) {
  Trace::CreateTrace();
  Trace::SetLevelFilter(kTraceStateInfo | kTraceWarning | kTraceError | kTraceCritical | kTraceApiCall);
  if (OutputMixer::Create(output_mixer_, instance_id_) == 0) output_mixer_->SetEngineInformation(engine_statistics_);
  if (TransmitMixer::Create(transmit_mixer_, instance_id_) == 0) {
    transmit_mixer_->SetEngineInformation(*process_thread_, engine_statistics_, channel_manager_);
  }
}

SharedData::~SharedData() {
  // Termination has deleted the channels already; any left would outlive the mixers they use.
  channel_manager_.DestroyAllChannels();
  OutputMixer::Destroy(output_mixer_);
  // The transmit mixer's destructor removes its monitor module from the process thread, so the
  // thread object must still exist here. The mixer only borrows the thread.
  TransmitMixer::Destroy(transmit_mixer_);
  set_audio_device(nullptr);
  set_audio_processing(nullptr);
  process_thread_->Stop();
  process_thread_.reset();
  Trace::ReturnTrace();
}

void SharedData::set_audio_device(AudioDeviceModule* module) {
  // Adding before releasing keeps a module alive when it is set again: a count of 1 goes to 2 and
  // back to 1, not through 0.
  if (module != nullptr) module->AddRef();
  if (audio_device_ != nullptr) audio_device_->Release();
  audio_device_ = module;
}

void SharedData::set_audio_processing(AudioProcessing* module) {
  if (audio_processing_ != nullptr) AudioProcessing::Destroy(audio_processing_);
  audio_processing_ = module;
}

uint16_t SharedData::NumOfSendingChannels() {
  ChannelScope scope(channel_manager_);
  uint16_t sending = 0;
  int it = 0;
  for (Channel* channel = scope.GetFirstChannel(it); channel != nullptr; channel = scope.GetNextChannel(it)) {
    if (channel->Sending()) ++sending;
  }
  return sending;
}

}  // namespace dederi::voe
