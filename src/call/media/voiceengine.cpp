/*
 * Wraps the voice engine library in VOICEENGINE objects: Initialize creates an engine, fetches its
 * interfaces and publishes them to the SIP code, partly through adapter objects, and Terminate
 * undoes this in a fixed order. Device and volume calls go through the wrapper, which remembers
 * the last request. One process-wide engine is built under a lock on first use and terminated at
 * exit, once the media threads are gone; other engines belong to whoever made them. A count of
 * active media, shared with the call threads, decides how much of the engine's trace reaches the
 * log.
 */
#include "call/media/voiceengine.h"

#include <platform/windowing.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "base/log.h"
#include "base/messages.h"
#include "browser/basecontainer.h"
#include "call/media/callmedia.h"
#include "call/sound/devices.h"
#include "media/system/trace.h"
#include "media/voice/voe_audio_processing.h"
#include "media/voice/voe_base.h"
#include "media/voice/voe_codec.h"
#include "media/voice/voe_dtmf.h"
#include "media/voice/voe_encryption.h"
#include "media/voice/voe_external_media.h"
#include "media/voice/voe_file.h"
#include "media/voice/voe_hardware.h"
#include "media/voice/voe_network.h"
#include "media/voice/voe_rtp_rtcp.h"
#include "media/voice/voe_video_sync.h"
#include "media/voice/voe_volume_control.h"
#include "media/voice/voice_engine.h"
#include "package/descriptors.h"

using namespace dederi;

namespace {

// Raised and lowered by the calls' media threads and read by the trace sink on whichever thread
// the engine logs from, hence atomic.
std::atomic<LONG> g_activeMedia{0};

// While a call's media is active, just errors and critical lines pass, which keeps the log quiet
// during audio; with none active, whatever the engine's filter lets through is logged.
class VOICEENGINE_TraceCallback final : public TraceCallback {
 public:
  void Print(TraceLevel level, const char* message, uint16_t) override {
    if (g_activeMedia.load() == 0 || (level & (kTraceError | kTraceCritical)) != 0) ZELTrace("VE - %s", message);
  }
};
// The callback is set for the library and not for one engine, so this single static sink serves
// all of them and outlives each.
VOICEENGINE_TraceCallback g_traceSink;

// The SIP code's seams over the engine's own interfaces.
class EngineSeams final : public SIPVoEOwned,
                    public SIPVoECodec,
                    public SIPVoEBase,
                    public SIPVoEDtmf,
                    public SIPVoEVolume,
                    public SIPVoERTP_RTCP {
 public:
  // Borrows the wrapper that owns it through Seams. The methods use the interface pointers
  // untested, because Initialize hands out each seam only when the interface behind it exists.
  explicit EngineSeams(VOICEENGINE* e) : e_(e) {}
  int NumOfCodecs() override { return e_->_veCodecPtr->NumOfCodecs(); }
  int GetCodec(int index, CodecInst* codec) override { return e_->_veCodecPtr->GetCodec(index, *codec); }
  int SetOnHoldStatus(int channel, bool enable, int mode) override {
    return e_->_veBasePtr->SetOnHoldStatus(channel, enable, static_cast<OnHoldModes>(mode));
  }
  int GetSendDestination(int channel, int* port, char* address, int* sourcePort, int* rtcpPort) override {
    // The engine fills references, while the callers here may pass null for what they don't need,
    // so the answers land in locals first.
    int p = 0, s = 0, r = 0;
    char text[64] = {};
    const int result = e_->_veBasePtr->GetSendDestination(channel, p, text, s, r);
    if (port != nullptr) *port = p;
    if (sourcePort != nullptr) *sourcePort = s;
    if (rtcpPort != nullptr) *rtcpPort = r;
    // Copies all 64 bytes whatever the text's length, so the caller's buffer must hold at least
    // 64.
    if (address != nullptr) std::memcpy(address, text, sizeof text);
    return result;
  }
  int SetSendDestination(int channel, int port, const char* address, int sourcePort, int rtcpPort) override {
    char text[64] = {};
    // The buffer starts zeroed and at most 63 characters are copied, so the text stays terminated;
    // a null address becomes an empty one.
    std::strncpy(text, address != nullptr ? address : "", sizeof text - 1);
    return e_->_veBasePtr->SetSendDestination(channel, port, text, sourcePort, rtcpPort);
  }
  int SetLocalReceiver(int channel, int port, int rtcpPort, const char* address, const char*) override {
    return e_->_veBasePtr->SetLocalReceiver(channel, port, rtcpPort, address);
  }
  int StartPlayout(int channel) override { return e_->_veBasePtr->StartPlayout(channel); }
  int StopPlayout(int channel) override { return e_->_veBasePtr->StopPlayout(channel); }
  int SendTelephoneEvent(int channel, int eventCode, bool outOfBand, int lengthMs, int attenuationDb) override {
    return e_->_veDtmfPtr->SendTelephoneEvent(channel, eventCode, outOfBand, lengthMs, attenuationDb);
  }
  int SetDtmfPlayoutStatus(int channel, bool enable) override {
    return e_->_veDtmfPtr->SetDtmfPlayoutStatus(channel, enable);
  }
  int SetSendTelephoneEventPayloadType(int channel, unsigned char type) override {
    return e_->_veDtmfPtr->SetSendTelephoneEventPayloadType(channel, type);
  }
  int SetSpeakerVolume(unsigned int volume) override { return e_->_veVolumeControlPtr->SetSpeakerVolume(volume); }
  int SetMicVolume(unsigned int volume) override { return e_->_veVolumeControlPtr->SetMicVolume(volume); }
  int GetMicVolume(unsigned int* volume) override { return e_->_veVolumeControlPtr->GetMicVolume(*volume); }
  int SetRTCPStatus(int channel, bool enable) override { return e_->_veRtpRtcpPtr->SetRTCPStatus(channel, enable); }

 private:
  VOICEENGINE* e_;
};

// Gives -1 when there is no base interface to ask, as after a failed creation or after Terminate.
int LastError(VOICEENGINE* e) {
  return e->_veBasePtr != nullptr ? e->_veBasePtr->LastError() : -1;
}

// Takes the pointer by reference so that the member itself becomes null and a later test sees the
// interface as gone.
template <typename T>
void ReleaseInterface(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// Wave numbering to the engine's: under the Core Audio layer the endpoint of the same device.
int DeviceIndexForLayer(VOICEENGINE* e, int index, bool recording) {
  // Preset to the default layer, so a failed query leaves the index as it came. The caller has
  // already checked that the hardware interface exists.
  AudioLayers layer = kAudioPlatformDefault;
  if (e->_veHardwarePtr->GetAudioDeviceLayer(layer) == 0 && layer == kAudioWindowsCore) {
    return recording ? WaveInToEndpointIndex(index) : WaveOutToEndpointIndex(index);
  }
  return index;
}

// Guards the creation of the process-wide engine and its termination at exit.
std::mutex g_processLock;
VOICEENGINE* g_process = nullptr;

// At the end of the process (registered after the engine started, so it runs before the static
// objects of the program are destroyed): the calls' media threads end and the engine stops with its
// threads. A thread still running during static destruction works on freed memory (the audio
// layer's client set, the activity lists, ...).
void EndProcessVoiceEngine() {
  // Waits up to three seconds. If threads remain, the engine is left running, since they may still
  // be using its channels.
  if (!SIPEndAllMediaThreads(3000)) {
    ZELTrace("VOICEENGINE: media threads still running at exit");
    return;
  }
  std::lock_guard<std::mutex> hold(g_processLock);
  // The engine inside is ended but the wrapper is not deleted, so pointers to it held elsewhere
  // still reach an object, now with null interfaces.
  if (g_process != nullptr) g_process->Terminate();
}

}  // namespace

// Posted, not sent, so the calling thread does not wait for the window to handle it. Without a
// main window the notice is dropped.
void ZELPostMicrophoneAccessDenied(int error) {
  HWND main = FindWindowA("ZELCC Main Window", nullptr);
  if (main != nullptr) PostMessageA(main, CMSG_ZELCCMICACCESSDENIED, 0, static_cast<LPARAM>(error));
}

LONG ZELActiveMediaCount() {
  return g_activeMedia.load();
}

void ZELAddActiveMedia(LONG delta) {
  g_activeMedia.fetch_add(delta);
}

// Case is ignored. Null or unknown text gives 0, for which Initialize leaves the engine's layer
// untouched.
int ZELAudioLayerFromText(const char* text) {
  if (text == nullptr) return 0;
  if (strcasecmp(text, "wave") == 0) return 1;
  if (strcasecmp(text, "core") == 0) return 2;
  return 0;
}

// Splits a request into a device volume of 0..255 and a software gain of 1..10. Up to 128 the
// request is doubled, so 100 gives device 200 and gain 1. Above that, 208 gives (208 - 128) / 40 =
// 2, or 510: the device gets 255, and the excess of 255 becomes gain 2.
void ZELSpeakerVolumeCurve(int request, unsigned int* deviceValue, float* gain) {
  long device = 0;
  if (request <= 128) {
    device = static_cast<long>(request) * 2;
  } else {
    float g = static_cast<float>(request - 128) / 40.0f;
    // Requests from 129 to 167 give a factor below 1, which would make the sound quieter than at
    // 128; they are held at full device volume with gain 1.
    if (static_cast<int>(g) == 0) g = 1.0f;
    device = static_cast<long>(g * 255.0f);
  }
  long excess = 0;
  if (device > 255) {
    excess = device - 255;
    device = 255;
  }
  float value = 1.0f;
  // What the device cannot take becomes gain, capped at 10. The cap is reached at 528: 400 / 40 =
  // 10, or 2550, an excess of 2295 and so a gain of 1 + 9.
  if (excess > 0) {
    value = 1.0f + static_cast<float>(excess) / 255.0f;
    if (value > 10.0f) value = 10.0f;
    if (value < 1.0f) value = 1.0f;
  }
  *deviceValue = static_cast<unsigned int>(device < 0 ? 0 : device);
  *gain = value;
}

VOICEENGINE* VOICEENGINE::Initialize() {
  std::atomic_ref<float>(_speakerGain).store(1.0f);
  // -1 means nothing chosen yet: GetSpeakerVolume then asks the device, and the device setters
  // take any other index as a change.
  _speakerVolume = -1;
  _channel = -1;
  _recordingDevice = -1;
  _playoutDevice = -1;
  // An existing engine is kept, so a repeated call creates no second one and fetches no interface
  // twice.
  if (_vePtr != nullptr) return this;
  _vePtr = VoiceEngine::Create();
  // The interface pointers stay null in this case; the device and volume methods test for that and
  // report failure.
  if (_vePtr == nullptr) return this;
  VoiceEngine::SetTraceFilter(0x0D);
  // The filter is closed before the sink goes in: the engine's threads, starting meanwhile, would
  // otherwise slip their state lines ("Thread with name:... started") into the log now and then.
  VoiceEngine::SetTraceFilter(0);
  VoiceEngine::SetTraceCallback(&g_traceSink);
  // Each interface fetched from here on holds a reference that Terminate gives back, so one added
  // here needs its release there.
  _veExternalPtr = VoEExternalMedia::GetInterface(_vePtr);
  _veVolumeControlPtr = VoEVolumeControl::GetInterface(_vePtr);
  _veEncryptionPtr = VoEEncryption::GetInterface(_vePtr);
  _veVideoSyncPtr = VoEVideoSync::GetInterface(_vePtr);
  _veNetworkPtr = VoENetwork::GetInterface(_vePtr);
  _veFilePtr = VoEFile::GetInterface(_vePtr);
  _veAudioProcessingPtr = VoEAudioProcessing::GetInterface(_vePtr);
  _veDtmfPtr = VoEDtmf::GetInterface(_vePtr);
  _veCodecPtr = VoECodec::GetInterface(_vePtr);
  _veHardwarePtr = VoEHardware::GetInterface(_vePtr);
  // The audio layer is picked before Init below, because Init sets up the audio device on the
  // layer chosen by then.
  if (_veHardwarePtr != nullptr) {
    const char* text = ZELGetLoaderDescriptor()->audioLayer;
    const int layer = ZELAudioLayerFromText(text);
    if (layer == 1) {
      _veHardwarePtr->SetAudioDeviceLayer(kAudioWindowsWave);
      ZELTrace("VOICEENGINE: Audio Layer: WAVE");
    } else if (layer == 2) {
      _veHardwarePtr->SetAudioDeviceLayer(kAudioWindowsCore);
      ZELTrace("VOICEENGINE: Audio Layer: WINDOWS CORE");
    } else {
      ZELTrace("VOICEENGINE: Audio Layer: DEFAULT");
    }
  }
  _veRtpRtcpPtr = VoERTP_RTCP::GetInterface(_vePtr);
  _veBasePtr = VoEBase::GetInterface(_vePtr);
  if (_veBasePtr != nullptr) {
    const bool started = _veBasePtr->Init(nullptr) == 0;
    // Read straight after Init, before the device queries below can replace it.
    const int error = _veBasePtr->LastError();
    // -1 marks a count that was not obtained, so a failed Init is not mistaken for a machine
    // without devices and goes to the error branch.
    int inputs = -1, outputs = -1;
    if (started && _veHardwarePtr != nullptr) {
      _veHardwarePtr->GetNumOfRecordingDevices(inputs);
      _veHardwarePtr->GetNumOfPlayoutDevices(outputs);
    }
    // A machine without sound devices is no failure: calls still set up, without sound.
    if (inputs == 0 && outputs == 0) {
      ZELTrace("VOICEENGINE: no audio device: the engine runs without sound until one appears");
    } else if (error != 0) {
      ZELTrace("VOICEENGINE: FAILED to Initialize: %d", error);
    }
  }
  // The SIP code's view of the same interfaces.
  auto seams = std::make_unique<EngineSeams>(this);
  Engine = _vePtr;
  ExternalMedia = _veExternalPtr;
  Encryption = _veEncryptionPtr;
  Hardware = _veHardwarePtr;
  VideoSync = _veVideoSyncPtr;
  Network = _veNetworkPtr;
  File = _veFilePtr;
  AudioProcessing = _veAudioProcessingPtr;
  // A seam is published just where its interface exists, so a null test on these pointers tells
  // the SIP code whether it may call. All five point into the one adapter object.
  Codec = _veCodecPtr != nullptr ? seams.get() : nullptr;
  Dtmf = _veDtmfPtr != nullptr ? seams.get() : nullptr;
  Volume = _veVolumeControlPtr != nullptr ? seams.get() : nullptr;
  Base = _veBasePtr != nullptr ? seams.get() : nullptr;
  RtpRtcp = _veRtpRtcpPtr != nullptr ? seams.get() : nullptr;
  // Moving the owner does not move the object, so the pointers taken above stay valid until
  // Terminate resets Seams.
  Seams = std::move(seams);
  return this;
}

// Returns 0 when there is no engine to end, which makes a second call harmless, and 1 after ending
// one, even if a step on the way failed and was logged.
int VOICEENGINE::Terminate() {
  if (_vePtr == nullptr) return 0;
  // The SIP code's pointers are cleared before Seams is reset, as several of them point into the
  // object that the reset destroys.
  Engine = ExternalMedia = Encryption = Hardware = VideoSync = Network = File = AudioProcessing = nullptr;
  Codec = nullptr;
  Dtmf = nullptr;
  Volume = nullptr;
  Base = nullptr;
  RtpRtcp = nullptr;
  Seams.reset();
  VoEBase* base = _veBasePtr;
  ReleaseInterface(_veExternalPtr);
  ReleaseInterface(_veVolumeControlPtr);
  ReleaseInterface(_veEncryptionPtr);
  ReleaseInterface(_veVideoSyncPtr);
  ReleaseInterface(_veNetworkPtr);
  ReleaseInterface(_veFilePtr);
  ReleaseInterface(_veAudioProcessingPtr);
  ReleaseInterface(_veDtmfPtr);
  ReleaseInterface(_veCodecPtr);
  ReleaseInterface(_veHardwarePtr);
  ReleaseInterface(_veRtpRtcpPtr);
  // The base goes last: its channel and its termination come first (releasing only drops a
  // reference, the engine lives until Delete).
  if (base != nullptr) {
    // Also runs with _channel at -1, when no channel was made; the result is ignored.
    base->DeleteChannel(_channel);
    if (base->Terminate() != 0) ZELTrace("VOICEENGINE: FAILED to Terminate: %d", base->LastError());
    base->Release();
  }
  _veBasePtr = nullptr;
  if (!VoiceEngine::Delete(_vePtr)) ZELTrace("VOICEENGINE: FAILED to Clean up");
  // Null again, so that a later Initialize builds a new engine.
  _vePtr = nullptr;
  return 1;
}

// The index is the wave number, and that is also what _recordingDevice keeps; the translation to
// an endpoint number happens just for the hardware call, so the comparison works the same under
// each layer.
int VOICEENGINE::SetRecordingDevice(int index) {
  if (index == _recordingDevice) return 0;
  _recordingDevice = index;
  if (_veHardwarePtr == nullptr) return -1;
  return _veHardwarePtr->SetRecordingDevice(DeviceIndexForLayer(this, index, true), kStereoBoth);
}

int VOICEENGINE::SetPlayoutDevice(int index) {
  if (index == _playoutDevice) return 0;
  _playoutDevice = index;
  if (_veHardwarePtr == nullptr) return -1;
  return _veHardwarePtr->SetPlayoutDevice(DeviceIndexForLayer(this, index, false));
}

// Answers 0..255, or -1 on failure. Failure also notifies the main window, so even a plain read
// can raise the access-denied notice.
int VOICEENGINE::GetMicrophoneVolume() {
  unsigned int volume = 0;
  if (_veVolumeControlPtr != nullptr && _veVolumeControlPtr->GetMicVolume(volume) == 0) {
    return static_cast<int>(volume);
  }
  const int error = LastError(this);
  ZELTrace("VOICEENGINE - [ERROR] GetMicrophoneVolume: Error %d", error);
  ZELPostMicrophoneAccessDenied(error);
  return -1;
}

// Failure is treated as in GetMicrophoneVolume: logged, posted to the main window and answered
// with -1.
int VOICEENGINE::SetMicrophoneVolume(int volume) {
  if (_veVolumeControlPtr != nullptr && _veVolumeControlPtr->SetMicVolume(static_cast<unsigned int>(volume)) == 0) {
    return 0;
  }
  const int error = LastError(this);
  ZELTrace("VOICEENGINE - [ERROR] SetMicrophoneVolume: Error %d", error);
  ZELPostMicrophoneAccessDenied(error);
  return -1;
}

// Prefers the last request over the device's value, because the curve cannot be reversed: 129 and
// 160 both give device 255 with gain 1. After a request of 100 this answers 100, though the device
// stands at 200.
int VOICEENGINE::GetSpeakerVolume() {
  if (_speakerVolume != -1) return _speakerVolume;
  unsigned int volume = 0;
  if (_veVolumeControlPtr == nullptr || _veVolumeControlPtr->GetSpeakerVolume(volume) != 0) return -1;
  return static_cast<int>(volume);
}

int VOICEENGINE::SetSpeakerVolume(int volume) {
  _speakerVolume = volume;
  unsigned int device = 0;
  float gain = 1.0f;
  ZELSpeakerVolumeCurve(volume, &device, &gain);
  // When the device refuses, the method leaves before the gain is stored, so the playback hooks go
  // on with the previous gain.
  if (_veVolumeControlPtr == nullptr || _veVolumeControlPtr->SetSpeakerVolume(device) != 0) {
    ZELTrace("VOICEENGINE - [ERROR] SetSpeakerVolume: Error %d", LastError(this));
    return -1;
  }
  // The calls' playback hooks read the gain on the engine's threads.
  std::atomic_ref<float>(_speakerGain).store(gain);
  return 0;
}

// The new wrapper has no engine yet: the caller runs Initialize on it and later gives it to
// ZELVoiceEngineFree.
VOICEENGINE* ZELVoiceEngineNew() {
  return new VOICEENGINE{};
}

// Ignores null and the process-wide engine, which stays in use by others until
// EndProcessVoiceEngine, so a caller need not know which kind it holds.
void ZELVoiceEngineFree(VOICEENGINE* engine) {
  if (engine == nullptr || engine == g_process) return;
  engine->Terminate();
  delete engine;
}

// The lock is held through the whole set-up, so a second caller arriving meanwhile waits and gets
// an engine that is ready to use.
VOICEENGINE* ZELGetProcessVoiceEngine() {
  std::lock_guard<std::mutex> hold(g_processLock);
  if (g_process == nullptr) {
    g_process = ZELVoiceEngineNew();
    g_process->Initialize();
    // Shared after Initialize, which fills in the interfaces that the SIP code and the containers
    // reach through this pointer.
    SIPSetVoiceEngine(g_process);
    ZELSetSharedVoiceEngine(g_process);
    // Registered once, since g_process does not go back to null after its creation.
    std::atexit(EndProcessVoiceEngine);
  }
  return g_process;
}

// Noise suppression and echo cancellation are switched on in both cases and differ just in mode;
// gain control follows the process-wide switch. FALSE means there was no processing interface,
// while TRUE says the settings were handed over, not that the engine accepted them.
BOOL SetConferenceAudioProcessing(VOICEENGINE* engine, BOOL conference) {
  dederi::VoEAudioProcessing* processing = engine ? engine->_veAudioProcessingPtr : nullptr;
  if (!processing) return FALSE;
  processing->SetNsStatus(true, conference ? dederi::kNsConference : dederi::kNsModerateSuppression);
  processing->SetEcStatus(true, conference ? dederi::kEcConference : dederi::kEcAec);
  processing->SetAgcStatus(SIPMicrophoneAGC() != 0, dederi::kAgcAdaptiveAnalog);
  return TRUE;
}
