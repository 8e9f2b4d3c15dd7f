// Per-call voice-engine operations, volume forwarders, codec lookup and audio-graph volume.
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/heap.h"
#include "sip/media.h"
#include "sip/text_internal.h"

namespace {

// Held without ownership: nothing here frees it. Construct copies the pointer into a record, so a
// later SIPSetVoiceEngine leaves records constructed earlier on the engine they already have.
VOICEENGINE* g_engine = nullptr;

// `api` is the engine interface that the caller is about to use, Base or Dtmf. Channel -1 means no
// channel, so an operation on a freshly constructed record answers -1 without reaching the engine.
bool Ready(const SIPVOICEENGINE* r, const void* api) {
  return r != nullptr && r->Wrapper != nullptr && api != nullptr && r->Channel != -1;
}

}  // namespace

void SIPSetVoiceEngine(VOICEENGINE* engine) {
  g_engine = engine;
}

VOICEENGINE* SIPGetVoiceEngine() {
  return g_engine;
}

// Codec itself is not written here; CodecSet 0 tells that its contents do not count until SetCodec
// fills it.
void SIPVOICEENGINE::Construct(SIPVOICEENGINE* r, INT32 value) {
  r->Wrapper = g_engine;
  r->Value = value;
  r->Receiving = 0;
  r->Sending = 0;
  r->Playing = 0;
  r->Channel = -1;
  r->CodecSet = 0;
}

int SIPVOICEENGINE::SetCodec(SIPVOICEENGINE* r, const CodecInst& codec) {
  r->Codec = codec;
  r->CodecSet = 1;
  return 1;
}

int SIPVOICEENGINE::SetOnHold(SIPVOICEENGINE* r, int flag) {
  if (!Ready(r, r->Wrapper != nullptr ? r->Wrapper->Base : nullptr)) return -1;
  return r->Wrapper->Base->SetOnHoldStatus(r->Channel, flag != 0, 2);
}

int SIPVOICEENGINE::GetSendDestination(SIPVOICEENGINE* r, char* address, int* port, int* sourcePort, int* rtcpPort) {
  if (!Ready(r, r->Wrapper != nullptr ? r->Wrapper->Base : nullptr)) return -1;
  // The engine takes the port before the address, the reverse of this method's own parameters.
  return r->Wrapper->Base->GetSendDestination(r->Channel, port, address, sourcePort, rtcpPort);
}

int SIPVOICEENGINE::SetSendDestination(SIPVOICEENGINE* r, int port, const char* address) {
  if (!Ready(r, r->Wrapper != nullptr ? r->Wrapper->Base : nullptr)) return -1;
  return r->Wrapper->Base->SetSendDestination(r->Channel, port, address, -1, -1);
}

int SIPVOICEENGINE::SetLocalReceiver(SIPVOICEENGINE* r, int port) {
  if (!Ready(r, r->Wrapper != nullptr ? r->Wrapper->Base : nullptr)) return -1;
  return r->Wrapper->Base->SetLocalReceiver(r->Channel, port, -1, nullptr, nullptr);
}

int SIPVOICEENGINE::SendDTMF(SIPVOICEENGINE* r, int eventCode, int outOfBand) {
  if (!Ready(r, r->Wrapper != nullptr ? r->Wrapper->Dtmf : nullptr)) return -1;
  return r->Wrapper->Dtmf->SendTelephoneEvent(r->Channel, eventCode, outOfBand != 0, 160, 10);
}

int SIPVOICEENGINE::SetTelephoneEventPayload(SIPVOICEENGINE* r, int payloadType) {
  if (!Ready(r, r->Wrapper != nullptr ? r->Wrapper->Dtmf : nullptr)) return -1;
  int result = r->Wrapper->Dtmf->SetDtmfPlayoutStatus(r->Channel, true);
  // When playout of the tones cannot be set, the engine's code goes back and the payload type is
  // left unchanged.
  if (result != 0) return result;
  return r->Wrapper->Dtmf->SetSendTelephoneEventPayloadType(r->Channel, static_cast<unsigned char>(payloadType));
}

int SIPVOICEENGINE::StartPlayout(SIPVOICEENGINE* r) {
  if (!Ready(r, r->Wrapper != nullptr ? r->Wrapper->Base : nullptr) || r->Wrapper->RtpRtcp == nullptr) return -1;
  int result = r->Wrapper->RtpRtcp->SetRTCPStatus(r->Channel, true);
  if (result != 0) return result;
  result = r->Wrapper->Base->StartPlayout(r->Channel);
  // Playing follows the engine's answer: a start that fails leaves the flag as it was, and
  // StopPlayout clears it by the same rule.
  if (result == 0) r->Playing = 1;
  return result;
}

int SIPVOICEENGINE::StopPlayout(SIPVOICEENGINE* r) {
  if (!Ready(r, r->Wrapper != nullptr ? r->Wrapper->Base : nullptr)) return -1;
  int result = r->Wrapper->Base->StopPlayout(r->Channel);
  if (result == 0) r->Playing = 0;
  return result;
}

// Answers 1 with a heap copy in `found` that the caller must free, 0 when no codec has both the
// name and the frequency, and -1 without an engine. For 0 and -1 `found` is not written.
int SIPFindCodec(VOICEENGINE* engine, const char* name, int frequency, CodecInst** found) {
  if (engine == nullptr || engine->Codec == nullptr) return -1;
  int count = engine->Codec->NumOfCodecs();
  for (int i = 0; i < count; ++i) {
    CodecInst codec{};
    if (engine->Codec->GetCodec(i, &codec) != 0) continue;
    // A name that fills the whole field would have no terminator, and the comparison would run
    // past it.
    codec.plname[sizeof(codec.plname) - 1] = '\0';
    if (sipinternal::EqualNoCase(codec.plname, name) && codec.plfreq == frequency) {
      *found = HeapNew<CodecInst>(codec);
      return 1;
    }
  }
  return 0;
}

BOOL SetGraphVolumePercent(SIPBasicAudio* graph, double percent) {
  if (graph == nullptr) return 0;
  long level = -10000;
  if (percent > 0) {
    // The level is in hundredths of a decibel: 100 percent gives 0, and 50 percent gives 2000 *
    // log10(0.5) = -602. Zero and below skip the logarithm, which has no finite value there, and
    // keep -10000.
    double value = 2000.0 * std::log10(percent / 100.0);
    if (value > 10000) value = 10000;
    if (value < -10000) value = -10000;
    level = static_cast<long>(value);
  }
  return graph->put_Volume(level) == 0 ? 1 : 0;
}

BOOL GetGraphVolumePercent(SIPBasicAudio* graph, double* percent) {
  if (graph == nullptr || percent == nullptr) return 0;
  long level = 0;
  if (graph->get_Volume(&level) != 0) return 0;
  // The integer division drops the fraction of a decibel, so a volume set to 50 percent (-602)
  // becomes -6 and reads back as about 50.1. The lowest level, -10000, reads back as 0.001 and not
  // as 0.
  long decibels = level / 100;
  double value = 100.0 * std::pow(10.0, static_cast<double>(decibels) / 20.0);
  *percent = value < 0 ? 0 : value;
  return 1;
}
