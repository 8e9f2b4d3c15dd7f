/*
 * Checks codec requests from the application and hands them on, either to the coding module's
 * static codec list or to one voice channel. SILK packet sizes are translated on the way:
 * SetSendCodec turns the caller's size into the coding module's, and GetCodec, GetSendCodec and
 * GetRecCodec turn it back. Calls for a channel pass the initialised check and then a scoped
 * lookup, and the lambda given to that lookup runs while the scope still holds the channel. A
 * failure detected here is stored as the last error in the shared data before -1 is returned.
 */
#include "media/voice/voe_codec_impl.h"

#include <strings.h>

#include "media/coding/audio_coding_module.h"
#include "media/system/trace.h"
#include "media/voice/utility.h"
#include "media/voice/voe_channel_call.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

using voe::CallChannel;
using voe::VoiceChannel;

namespace {

// The packet sizes of SILK differ between the application's form of a codec and the coding
// module's: (rate, external, internal).
struct SilkSize {
  int rate, external, internal;
};
// In each row the internal size is 4/3 of the external one, for example 240 to 320 and 1440 to
// 1920. The rate has to be part of the match: 960 is an internal size at 12000 Hz but an external
// one at 24000 Hz, so a size alone does not tell which form it is in.
constexpr SilkSize kSilkSizes[] = {{12000, 240, 320}, {12000, 480, 640},   {12000, 720, 960},
                                   {24000, 480, 640}, {24000, 960, 1280}, {24000, 1440, 1920}};

// Works on a copy, so the caller's codec keeps its own size. SILK at 24000 Hz with 960 comes out
// with 1280; a SILK size or rate that is not in the table passes through unchanged, as does any
// other codec. The name is compared without regard to case.
CodecInst ToInternal(const CodecInst& codec) {
  CodecInst out = codec;
  if (strcasecmp(codec.plname, "SILK") != 0) return out;
  for (const SilkSize& s : kSilkSizes) {
    // The match reads `codec`, not `out`, so a size that was just translated is not looked up
    // again while the loop runs on.
    if (codec.plfreq == s.rate && codec.pacsize == s.external) out.pacsize = s.internal;
  }
  return out;
}

// The reverse of ToInternal, done in place: SILK at 12000 Hz with 960 becomes 720. Sizes outside
// the table stay as they are.
void ToExternal(CodecInst& codec) {
  if (strcasecmp(codec.plname, "SILK") != 0) return;
  for (const SilkSize& s : kSilkSizes) {
    if (codec.plfreq == s.rate && codec.pacsize == s.internal) {
      codec.pacsize = s.external;
      // Stop here, because pacsize has been overwritten and later rows would be compared with the
      // new value.
      return;
    }
  }
}

}  // namespace

// The cast relies on the engine really being a VoiceEngineImpl, which is itself the codec
// interface, so the pointer returned is the engine object and not a separate one. The reference
// taken here must be matched by one Release.
VoECodec* VoECodec::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  s->AddRef();
  return s;
}

// shared_ is set in the initialiser list because TraceId reads it in the body.
VoECodecImpl::VoECodecImpl(voe::SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoECodecImpl() - ctor");
}

// TraceId still goes through shared_, so the shared data has to be alive when this runs.
VoECodecImpl::~VoECodecImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "~VoECodecImpl() - dtor");
}

// The id depends on the engine instance alone; methods that concern a channel put its number in
// the trace text instead.
int32_t VoECodecImpl::TraceId() const {
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

// Asks the coding module's static list, so it needs neither an initialised engine nor a channel.
int VoECodecImpl::NumOfCodecs() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetNumOfCodecs()");
  return AudioCodingModule::NumberOfCodecs();
}

int VoECodecImpl::GetCodec(int index, CodecInst& codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetCodec(index=%d, codec=?)", index);
  // The range check must come before the cast to uint8_t: an index of 256 would wrap to 0 and
  // return the first codec as if it were valid. Indexes within 0..255 but past the end of the list
  // are refused by the coding module's -1.
  if (index < 0 || index > 255 || AudioCodingModule::Codec(static_cast<uint8_t>(index), &codec) == -1) {
    shared_->SetLastError(kVeInvalidListNr, kTraceError, "GetCodec() invalid index");
    return -1;
  }
  ToExternal(codec);
  return 0;
}

// Checks run from cheap to costly: engine state, then the arguments, then the channel, then the
// coding module's verdict. The first one to fail sets the last error, so a bad channel count is
// reported even when the channel does not exist either.
int VoECodecImpl::SetSendCodec(int channel, const CodecInst& codec) {
  const CodecInst internal = ToInternal(codec);
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSendCodec(channel=%d, codec)", channel);
  // Logs the codec as the caller gave it, before the SILK translation and before any check, so
  // refused requests are traced too.
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "codec: plname=%s, pacsize=%d, plfreq=%d, pltype=%d, channels=%d, rate=%d", codec.plname, codec.pacsize,
             codec.plfreq, codec.pltype, codec.channels, codec.rate);
  if (!voe::EngineInitialized(shared_)) return -1;
  // L16 packets of 960 or more are refused here; 959 passes on to the later checks.
  if (strcasecmp(internal.plname, "L16") == 0 && internal.pacsize >= 960) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetSendCodec() invalid L16 packet size");
    return -1;
  }
  // Comfort noise, telephone events and redundancy are payloads that accompany a speech codec, so
  // none of them can be the send codec itself.
  if (strcasecmp(internal.plname, "CN") == 0 || strcasecmp(internal.plname, "TELEPHONE-EVENT") == 0 ||
      strcasecmp(internal.plname, "RED") == 0) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetSendCodec() invalid codec name");
    return -1;
  }
  if (internal.channels != 1 && internal.channels != 2) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetSendCodec() invalid number of channels");
    return -1;
  }
  // The null text makes a missing channel report 8002 without a message. The lookup comes before
  // IsCodecValid, so with both faults present the caller sees the channel error.
  return voe::WithVoiceChannel(shared_, channel, nullptr, [&](VoiceChannel& c) {
    if (!AudioCodingModule::IsCodecValid(internal)) {
      shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetSendCodec() invalid codec");
      return -1;
    }
    // The channel gets the translated codec; passing the caller's form would give it SILK sizes in
    // the application's units.
    if (c.SetSendCodec(internal) != 0) {
      shared_->SetLastError(kVeCannotSetSendCodec, kTraceError, "SetSendCodec() failed to set send codec");
      return -1;
    }
    return 0;
  });
}

int VoECodecImpl::GetSendCodec(int channel, CodecInst& codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetSendCodec(channel=%d, codec=?)", channel);
  return CallChannel(shared_, channel, "GetSendCodec() failed to locate channel", [&](VoiceChannel& c) {
    if (c.GetSendCodec(codec) != 0) {
      shared_->SetLastError(kVeCannotGetSendCodec, kTraceError, "GetSendCodec() failed to get send codec");
      return -1;
    }
    // Translated after the channel has filled the codec in, so that a codec set through
    // SetSendCodec reads back with the size the application used.
    ToExternal(codec);
    return 0;
  });
}

// Follows the same path as GetSendCodec, with its own error code when the channel cannot name a
// received codec.
int VoECodecImpl::GetRecCodec(int channel, CodecInst& codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRecCodec(channel=%d, codec=?)", channel);
  return CallChannel(shared_, channel, "GetRecCodec() failed to locate channel", [&](VoiceChannel& c) {
    if (c.GetRecCodec(codec) != 0) {
      shared_->SetLastError(kVeCannotGetRecCodec, kTraceError, "GetRecCodec() failed to get received codec");
      return -1;
    }
    ToExternal(codec);
    return 0;
  });
}

// The rate is not checked here. Once the channel is found, its return value goes to the caller as
// it is, and the same holds for the two iSAC limits below.
int VoECodecImpl::SetISACInitTargetRate(int channel, int rateBps, bool useFixedFrameSize) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "SetISACInitTargetRate(channel=%d, rateBps=%d, useFixedFrameSize=%d)", channel, rateBps,
             useFixedFrameSize);
  return CallChannel(shared_, channel, "SetISACInitTargetRate() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetISACInitTargetRate(rateBps, useFixedFrameSize); });
}

int VoECodecImpl::SetISACMaxRate(int channel, int rateBps) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetISACMaxRate(channel=%d, rateBps=%d)", channel, rateBps);
  return CallChannel(shared_, channel, "SetISACMaxRate() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetISACMaxRate(rateBps); });
}

int VoECodecImpl::SetISACMaxPayloadSize(int channel, int sizeBytes) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetISACMaxPayloadSize(channel=%d, sizeBytes=%d)", channel,
             sizeBytes);
  return CallChannel(shared_, channel, "SetISACMaxPayloadSize() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetISACMaxPayloadSize(sizeBytes); });
}

// The codec goes to the channel as the caller gave it, without the SILK translation, and a missing
// channel is 8002 without a message.
int VoECodecImpl::SetRecPayloadType(int channel, const CodecInst& codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRecPayloadType(channel=%d, codec)", channel);
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "codec: plname=%s, plfreq=%d, pltype=%d, channels=%u, pacsize=%d, rate=%d", codec.plname, codec.plfreq,
             codec.pltype, codec.channels, codec.pacsize, codec.rate);
  return CallChannel(shared_, channel, nullptr, [&](VoiceChannel& c) { return c.SetRecPayloadType(codec); });
}

int VoECodecImpl::GetRecPayloadType(int channel, CodecInst& codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRecPayloadType(channel=%d, codec)", channel);
  return CallChannel(shared_, channel, "GetRecPayloadType() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetRecPayloadType(codec); });
}

// Does the initialised check itself instead of using CallChannel, so that the type and frequency
// are judged before the channel is looked up.
int VoECodecImpl::SetSendCNPayloadType(int channel, int type, int frequency) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetSendCNPayloadType(channel=%d, type=%d, frequency=%d)",
             channel, type, frequency);
  if (!voe::EngineInitialized(shared_)) return -1;
  // 96..127 is the dynamic payload type range of RTP; 95 and 128 are both refused.
  if (type < 96 || type > 127) {
    shared_->SetLastError(kVeInvalidPayloadType, kTraceError, "SetSendCNPayloadType() invalid payload type");
    return -1;
  }
  if (frequency != 16000 && frequency != 32000) {
    shared_->SetLastError(kVeInvalidPayloadFrequency, kTraceError, "SetSendCNPayloadType() invalid payload frequency");
    return -1;
  }
  return voe::WithVoiceChannel(shared_, channel, "SetSendCNPayloadType() failed to locate channel",
                               [&](VoiceChannel& c) { return c.SetSendCNPayloadType(type, frequency); });
}

int VoECodecImpl::SetVADStatus(int channel, bool enable, VadModes mode, bool disableDTX) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetVADStatus(channel=%i, enable=%i, mode=%i, disableDTX=%i)",
             channel, enable, static_cast<int>(mode), disableDTX);
  // A mode outside the enum, such as a cast 7, falls back to 0, the conventional mode, and is not
  // treated as an error.
  const int vadMode = (mode == kVadAggressiveLow || mode == kVadAggressiveMid || mode == kVadAggressiveHigh)
                          ? static_cast<int>(mode)
                          : 0;
  return CallChannel(shared_, channel, "SetVADStatus failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetVADStatus(enable, vadMode, disableDTX); });
}

int VoECodecImpl::GetVADStatus(int channel, bool& enabled, VadModes& mode, bool& disabledDTX) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetVADStatus(channel=%i)", channel);
  return CallChannel(shared_, channel, "GetVADStatus failed to locate channel", [&](VoiceChannel& c) {
    // The channel reports the mode as an int, so it lands in a local first and reaches the
    // caller's enum after the range check.
    int vadMode = 0;
    if (c.GetVADStatus(enabled, vadMode, disabledDTX) != 0) {
      shared_->SetLastError(kVeInvalidOperation, kTraceError, "GetVADStatus failed to get VAD mode");
      return -1;
    }
    // A value outside 0..3 leaves the caller's `mode` untouched while the call still returns 0.
    if (vadMode >= 0 && vadMode <= 3) mode = static_cast<VadModes>(vadMode);
    return 0;
  });
}

// The four AMR methods fail with 8003 whatever the arguments and the engine state; they look at
// neither the initialised flag nor the channel.
int VoECodecImpl::SetAMREncFormat(int channel, int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAMREncFormat(channel=%d, mode=%d)", channel, mode);
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "SetAMREncFormat() AMR codec is not supported");
  return -1;
}

int VoECodecImpl::SetAMRDecFormat(int channel, int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAMRDecFormat(channel=%i, mode=%i)", channel, mode);
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "SetAMRDecFormat() AMR codec is not supported");
  return -1;
}

int VoECodecImpl::SetAMRWbEncFormat(int channel, int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAMRWbEncFormat(channel=%d, mode=%d)", channel, mode);
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "SetAMRWbEncFormat() AMR-wb codec is not supported");
  return -1;
}

int VoECodecImpl::SetAMRWbDecFormat(int channel, int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetAMRWbDecFormat(channel=%i, mode=%i)", channel, mode);
  shared_->SetLastError(kVeFunctionNotSupported, kTraceError, "SetAMRWbDecFormat() AMR-wb codec is not supported");
  return -1;
}

}  // namespace dederi
