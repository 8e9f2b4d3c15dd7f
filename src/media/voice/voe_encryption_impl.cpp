/*
 * Passes the registration of an application's packet encryption on to a channel, and turns down
 * the four SRTP calls. A register or deregister call is traced, then hands CallChannel the channel
 * id, an error text and a lambda that calls the channel's method. The SRTP calls do not look the
 * channel up: they trace their arguments, leave kVeFunctionNotSupported as the last error and
 * return -1. The object keeps no state of its own beyond the pointer to the shared data.
 */
#include "media/voice/voe_encryption_impl.h"

#include "media/system/trace.h"
#include "media/voice/utility.h"
#include "media/voice/voe_channel_call.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

using voe::CallChannel;
using voe::VoiceChannel;

VoEEncryption* VoEEncryption::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  // The cast is unchecked at run time, so the pointer must really be a VoiceEngineImpl.
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  s->AddRef();
  // Converting to the base class may shift the address, so the result must not be compared with
  // voiceEngine as raw bytes or cast back without going through the types.
  return s;
}

VoEEncryptionImpl::VoEEncryptionImpl(voe::SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEEncryptionImpl::VoEEncryptionImpl() - ctor");
}

// The trace reads the instance id through shared_, so the shared data must still be alive here.
VoEEncryptionImpl::~VoEEncryptionImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoEEncryptionImpl::~VoEEncryptionImpl() - dtor");
}

int32_t VoEEncryptionImpl::TraceId() const {
  // The -1 stands where a channel id would go, as these trace lines concern the instance.
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

// The key is never traced.
int VoEEncryptionImpl::EnableSRTPSend(int channel, int cipherType, int cipherKeyLength, int authType,
                                      int authKeyLength, int authTagLength, int level, const unsigned char[30],
                                      bool useForRTCP) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "EnableSRTPSend(channel=%i, cipherType=%i, cipherKeyLength=%i, authType=%i, authKeyLength=%i, "
             "authTagLength=%i, level=%i, key=?, useForRTCP=%d)",
             channel, cipherType, cipherKeyLength, authType, authKeyLength, authTagLength, level, useForRTCP);
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "EnableSRTPSend() SRTP is not supported");
  return -1;
}

int VoEEncryptionImpl::DisableSRTPSend(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DisableSRTPSend(channel=%i)", channel);
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "DisableSRTPSend() SRTP is not supported");
  return -1;
}

int VoEEncryptionImpl::EnableSRTPReceive(int channel, int cipherType, int cipherKeyLength, int authType,
                                         int authKeyLength, int authTagLength, int level, const unsigned char[30],
                                         bool useForRTCP) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "EnableSRTPReceive(channel=%i, cipherType=%i, cipherKeyLength=%i, authType=%i, authKeyLength=%i, "
             "authTagLength=%i, level=%i, key=?, useForRTCP=%d)",
             channel, cipherType, cipherKeyLength, authType, authKeyLength, authTagLength, level, useForRTCP);
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "EnableSRTPReceive() SRTP is not supported");
  return -1;
}

int VoEEncryptionImpl::DisableSRTPReceive(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DisableSRTPReceive(channel=%i)", channel);
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "DisableSRTPReceive() SRTP is not supported");
  return -1;
}

// No test is made here for encryption that is already registered; the channel's return value
// decides that.
int VoEEncryptionImpl::RegisterExternalEncryption(int channel, Encryption& encryption) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "RegisterExternalEncryption(channel=%d, encryption=0x%p)",
             channel, static_cast<void*>(&encryption));
  return CallChannel(shared_, channel, "RegisterExternalEncryption() failed to locate channel",
                     [&](VoiceChannel& c) { return c.RegisterExternalEncryption(encryption); });
}

int VoEEncryptionImpl::DeRegisterExternalEncryption(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DeRegisterExternalEncryption(channel=%d)", channel);
  return CallChannel(shared_, channel, "DeRegisterExternalEncryption() failed to locate channel",
                     [&](VoiceChannel& c) { return c.DeRegisterExternalEncryption(); });
}

}  // namespace dederi
