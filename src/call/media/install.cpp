// The call media library in the user agent's media table and the transport's hooks.
#include "call/agent/media_table.h"
#include "call/sound/script.h"
#include "call/media/callmedia.h"
#include "sip/services.h"

namespace {

BOOL SetRTP(const SIPTransactionPtr& call) {
  return SIPSetRTP(call, nullptr);
}

BOOL PrepareLocalSDP(const SIPTransactionPtr& call, BOOL offer, std::string* sdp) {
  return SIPPrepareLocalSDP(sdp, offer ? 1 : 0, call);
}

void AdjustAudioDevices(const SIPTransactionPtr& call) {
  SIPAdjustAudioDevices(call);
}

BOOL SessionStart(const SIPTransactionPtr& call, INT32 source) {
  return SIPSessionStart(call, source) ? 1 : 0;
}

// A hang-up: the media thread stops sending, receiving and playout within 10 ms.
void StopMedia(const SIPTransactionPtr& call) {
  SIPSessionSignalToTerminate(call);
}

void ResetRTP(const SIPTransactionPtr& call) {
  SIPResetRTP(call);
}

void RefreshActivity(const SIPTransactionPtr& call) {
  ZELVERefreshActivity(call);
}

// A media thread holds or waits for the call's media: from the media start until its teardown is
// over (so the end event waits for it, even once a hang-up asked it to stop).
BOOL IsStreaming(const SIPTransactionPtr& call) {
  if (!call.IsSet() || !call->Media.Extra) return 0;
  return SIPCallMediaOf(call)->mediaWaiters.load() >= 1 ? 1 : 0;
}

BOOL SendKey(const SIPTransactionPtr& call, INT32 key, BOOL outOfBand) {
  return SIPSessionSendKey(call, key, outOfBand);
}

void SignalToTerminate(const LockedPtr<SIPTransaction>& call) {
  SIPSessionSignalToTerminate(call);
}

void CloseRecordFiles(const LockedPtr<SIPTransaction>& call) {
  SIPCloseRecordFiles(call);
}

// "ZELSetDefaultAudioDevice" on a container's wrapper.
INT32 SetDefaultDevice(void* wrapper, LONG deviceClass, LONG index) {
  auto* engine = static_cast<VOICEENGINE*>(wrapper);
  return deviceClass == 0 ? engine->SetRecordingDevice(index) : engine->SetPlayoutDevice(index);
}

const SIPCallMediaTable kTable = {SetRTP,    PrepareLocalSDP, AdjustAudioDevices, SessionStart,
                                  StopMedia, ResetRTP,        RefreshActivity,    IsStreaming,
                                  SendKey};

}  // namespace

void ZELCallMediaInstall() {
  SIPSetCallMediaTable(&kTable);
  SIPHooks hooks = SIPGetHooks();
  hooks.SIPSessionSignalToTerminate = SignalToTerminate;
  hooks.SIPCloseRecordFiles = CloseRecordFiles;
  SIPSetHooks(&hooks);
  ZELSetSoundDeviceSetter(SetDefaultDevice);
}

void ZELCallMediaUninstall() {
  ZELSetSoundDeviceSetter(nullptr);
  SIPSetCallMediaTable(nullptr);
  SIPHooks hooks = SIPGetHooks();
  hooks.SIPSessionSignalToTerminate = nullptr;
  hooks.SIPCloseRecordFiles = nullptr;
  SIPSetHooks(&hooks);
}
