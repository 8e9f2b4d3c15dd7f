/*
 * Implements the engine's RTP and RTCP calls as a thin layer that holds no RTP state of its own. A
 * call first traces its arguments, then hands the channel number and a small lambda to a helper
 * that runs the lambda on the matching VoiceChannel, and the channel's int result travels back to
 * the caller. The one call that tests an argument itself, the audio level setter, splits this path
 * in two so the test fits between. The only thing the methods share is the pointer to the engine's
 * SharedData, which has to be valid from construction through destruction.
 */
#include "media/voice/voe_rtp_rtcp_impl.h"

#include "media/system/trace.h"
#include "media/voice/utility.h"
#include "media/voice/voe_channel_call.h"
#include "media/voice/voice_engine_impl.h"

namespace dederi {

using voe::CallChannel;
using voe::VoiceChannel;

// Gives out the engine object itself, seen through this interface, so no separate object is
// created and the engine's reference count covers the result.
VoERTP_RTCP* VoERTP_RTCP::GetInterface(VoiceEngine* voiceEngine) {
  if (voiceEngine == nullptr) return nullptr;
  // The static_cast does no run-time check: the pointer has to refer to a real VoiceEngineImpl, or
  // everything after this is undefined.
  VoiceEngineImpl* s = static_cast<VoiceEngineImpl*>(voiceEngine);
  // The reference is taken before the pointer is returned, so each successful call adds one that
  // the caller has to give back.
  s->AddRef();
  return s;
}

// The initializer list sets shared_ before the body runs, which matters because TraceId() already
// reads the instance id through it. The SharedData must therefore be non-null and constructed by
// this point.
VoERTP_RTCPImpl::VoERTP_RTCPImpl(voe::SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoERTP_RTCPImpl::VoERTP_RTCPImpl() - ctor");
}

// The trace reads the instance id once more, so the SharedData must still be alive here. Nothing
// is freed, since the pointer is only borrowed.
VoERTP_RTCPImpl::~VoERTP_RTCPImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VoERTP_RTCPImpl::~VoERTP_RTCPImpl() - dtor");
}

int32_t VoERTP_RTCPImpl::TraceId() const {
  // The second argument is the channel, and -1 stands for none. Traces are thus tagged with the
  // engine instance alone, and the channel number has to be read from the message text.
  return VoEId(static_cast<int32_t>(shared_->instance_id()), -1);
}

// The observer is passed on by reference and this class keeps no record of it, so registration
// state lives entirely in the channel.
int VoERTP_RTCPImpl::RegisterRTPObserver(int channel, VoERTPObserver& observer) {
  // %p expects a void pointer in a variable argument list, hence the cast of the observer's
  // address.
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "RegisterRTPObserver(channel=%d observer=0x%p)", channel,
             static_cast<void*>(&observer));
  return CallChannel(shared_, channel, "RegisterRTPObserver() failed to locate channel",
                     [&](VoiceChannel& c) { return c.RegisterRTPObserver(observer); });
}

// Takes no observer argument: the channel number alone says whose registration is to be dropped.
int VoERTP_RTCPImpl::DeRegisterRTPObserver(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DeRegisterRTPObserver(channel=%d)", channel);
  return CallChannel(shared_, channel, "DeRegisterRTPObserver() failed to locate channel",
                     [&](VoiceChannel& c) { return c.DeRegisterRTPObserver(); });
}

int VoERTP_RTCPImpl::RegisterRTCPObserver(int channel, VoERTCPObserver& observer) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "RegisterRTCPObserver(channel=%d observer=0x%p)", channel,
             static_cast<void*>(&observer));
  // A null message goes in where RegisterRTPObserver passes a text, so this method adds no wording
  // of its own for a channel that can't be located.
  return CallChannel(shared_, channel, nullptr, [&](VoiceChannel& c) { return c.RegisterRTCPObserver(observer); });
}

int VoERTP_RTCPImpl::DeRegisterRTCPObserver(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "DeRegisterRTCPObserver(channel=%d)", channel);
  return CallChannel(shared_, channel, "DeRegisterRTCPObserver() failed to locate channel",
                     [&](VoiceChannel& c) { return c.DeRegisterRTCPObserver(); });
}

int VoERTP_RTCPImpl::SetLocalSSRC(int channel, unsigned int ssrc) {
  // %lu reads an unsigned long, which is wider than unsigned int on some platforms, so the cast
  // keeps the argument in step with the format.
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetLocalSSRC(channel=%d, %lu)", channel,
             static_cast<unsigned long>(ssrc));
  return CallChannel(shared_, channel, "SetLocalSSRC() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetLocalSSRC(ssrc); });
}

int VoERTP_RTCPImpl::GetLocalSSRC(int channel, unsigned int& ssrc) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetLocalSSRC(channel=%d, ssrc=?)", channel);
  // The lambda captures ssrc by reference, so the channel writes straight into the caller's
  // variable. If the lambda isn't run, the variable keeps its old value.
  return CallChannel(shared_, channel, "GetLocalSSRC() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetLocalSSRC(ssrc); });
}

int VoERTP_RTCPImpl::GetRemoteSSRC(int channel, unsigned int& ssrc) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRemoteSSRC(channel=%d, ssrc=?)", channel);
  return CallChannel(shared_, channel, "GetRemoteSSRC() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetRemoteSSRC(ssrc); });
}

// Does the work of CallChannel in two steps, so that the ID is tested after the engine state but
// before the channel is looked up. A bad ID on an unknown channel is therefore reported as an
// invalid argument, not as a missing channel.
int VoERTP_RTCPImpl::SetRTPAudioLevelIndicationStatus(int channel, bool enable, unsigned char ID) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRTPAudioLevelIndicationStatus(channel=%d, enable=%d, ID=%u)",
             channel, enable, ID);
  if (!voe::EngineInitialized(shared_)) return -1;
  // IDs 1 to 14 pass; 0 and 15 fail. The test doesn't look at enable, so switching the indication
  // off needs a valid ID as well.
  if (ID < 1 || ID > 14) {
    shared_->SetLastError(kVeInvalidArgument, kTraceError, "SetRTPAudioLevelIndicationStatus() invalid ID parameter");
    return -1;
  }
  // The engine state was checked above, so only the lookup and the call on the channel remain.
  return voe::WithVoiceChannel(shared_, channel, "SetRTPAudioLevelIndicationStatus() failed to locate channel",
                               [&](VoiceChannel& c) { return c.SetRTPAudioLevelIndicationStatus(enable, ID); });
}

int VoERTP_RTCPImpl::GetRTPAudioLevelIndicationStatus(int channel, bool& enabled, unsigned char& ID) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "GetRTPAudioLevelIndicationStatus(channel=%d, enable=?, ID=?)", channel);
  return CallChannel(shared_, channel, "GetRTPAudioLevelIndicationStatus() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetRTPAudioLevelIndicationStatus(enabled, ID); });
}

// The array parameter is really a pointer and the 15 isn't enforced by the compiler. Callers
// should give room for 15 entries, the most an RTP header can list with its four-bit count.
int VoERTP_RTCPImpl::GetRemoteCSRCs(int channel, unsigned int arrCSRC[15]) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRemoteCSRCs(channel=%d, arrCSRC=?)", channel);
  return CallChannel(shared_, channel, "GetRemoteCSRCs() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetRemoteCSRCs(arrCSRC); });
}

int VoERTP_RTCPImpl::SetRTCPStatus(int channel, bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRTCPStatus(channel=%d, enable=%d)", channel, enable);
  return CallChannel(shared_, channel, "SetRTCPStatus() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetRTCPStatus(enable); });
}

// Two results come back: the int tells whether the query worked, and enabled holds the answer.
// Read enabled only after checking the int.
int VoERTP_RTCPImpl::GetRTCPStatus(int channel, bool& enabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRTCPStatus(channel=%d)", channel);
  return CallChannel(shared_, channel, "GetRTCPStatus() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetRTCPStatus(enabled); });
}

int VoERTP_RTCPImpl::SetRTCP_CNAME(int channel, const char cName[256]) {
  // Formatting a null pointer with %s is undefined, so the trace shows an empty string instead.
  // Only the trace is guarded this way: the channel still receives the caller's pointer, null
  // included.
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetRTCP_CNAME(channel=%d, name=%s)", channel,
             cName != nullptr ? cName : "");
  return CallChannel(shared_, channel, "SetRTCP_CNAME() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetRTCP_CNAME(cName); });
}

// The channel fills the caller's buffer directly. The 256 in the signature is the size callers are
// expected to provide, but it decays to a plain pointer, so a shorter buffer would compile too.
int VoERTP_RTCPImpl::GetRTCP_CNAME(int channel, char cName[256]) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRTCP_CNAME(channel=%d, cName=?)", channel);
  return CallChannel(shared_, channel, "GetRTCP_CNAME() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetRTCP_CNAME(cName); });
}

int VoERTP_RTCPImpl::GetRemoteRTCP_CNAME(int channel, char cName[256]) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRemoteRTCP_CNAME(channel=%d, cName=?)", channel);
  return CallChannel(shared_, channel, "GetRemoteRTCP_CNAME() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetRemoteRTCP_CNAME(cName); });
}

// The four references always name a variable, while jitter and fractionLost are pointers that are
// handed to the channel as given, with no null test at this level.
int VoERTP_RTCPImpl::GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow,
                                       unsigned int& timestamp, unsigned int& playoutTimestamp, unsigned int* jitter,
                                       unsigned short* fractionLost) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRemoteRTCPData(channel=%d,...)", channel);
  return CallChannel(shared_, channel, nullptr, [&](VoiceChannel& c) {
    return c.GetRemoteRTCPData(NTPHigh, NTPLow, timestamp, playoutTimestamp, jitter, fractionLost);
  });
}

// Uses the three-value overload of the channel's GetRTPStatistics; GetRTCPStatistics below reaches
// the other overload.
int VoERTP_RTCPImpl::GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                                      unsigned int& discardedPackets) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRTPStatistics(channel=%d,....)", channel);
  return CallChannel(shared_, channel, "GetRTPStatistics() failed to locate channel", [&](VoiceChannel& c) {
    return c.GetRTPStatistics(averageJitterMs, maxJitterMs, discardedPackets);
  });
}

int VoERTP_RTCPImpl::GetRTCPStatistics(int channel, CallStatistics& stats) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRTCPStatistics(channel=%d)", channel);
  // The channel's method is called GetRTPStatistics here too. The CallStatistics argument selects
  // the overload, so renaming or changing either one affects both public calls.
  return CallChannel(shared_, channel, nullptr, [&](VoiceChannel& c) { return c.GetRTPStatistics(stats); });
}

int VoERTP_RTCPImpl::GetRemoteRTCPSenderInfo(int channel, SenderInfo* sender_info) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRemoteRTCPSenderInfo(channel=%d)", channel);
  return CallChannel(shared_, channel, "GetRemoteRTCPSenderInfo() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetRemoteRTCPSenderInfo(sender_info); });
}

// The vector belongs to the caller and its pointer goes to the channel untested.
int VoERTP_RTCPImpl::GetRemoteRTCPReportBlocks(int channel, std::vector<ReportBlock>* receive_blocks) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetRemoteRTCPReportBlocks(channel=%d)", channel);
  return CallChannel(shared_, channel, "GetRemoteRTCPReportBlocks() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetRemoteRTCPReportBlocks(receive_blocks); });
}

int VoERTP_RTCPImpl::SendApplicationDefinedRTCPPacket(int channel, unsigned char subType, unsigned int name,
                                                      const char* data, unsigned short dataLengthInBytes) {
  // The payload bytes are left out of the trace, which shows data=? and the length only.
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "SendApplicationDefinedRTCPPacket(channel=%d, subType=%u, name=%u, data=?, dataLengthInBytes=%u)",
             channel, subType, name, dataLengthInBytes);
  return CallChannel(shared_, channel, "SendApplicationDefinedRTCPPacket() failed to locate channel",
                     [&](VoiceChannel& c) {
                       // The pointer and length travel as a pair and aren't compared with each
                       // other here, so data has to hold at least dataLengthInBytes bytes.
                       return c.SendApplicationDefinedRTCPPacket(subType, name, data, dataLengthInBytes);
                     });
}

// The payload type is forwarded whatever enable says, and its range isn't tested at this level.
int VoERTP_RTCPImpl::SetFECStatus(int channel, bool enable, int redPayloadtype) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "SetFECStatus(channel=%d, enable=%d, redPayloadtype=%d)",
             channel, enable, redPayloadtype);
  return CallChannel(shared_, channel, "SetFECStatus() failed to locate channel",
                     [&](VoiceChannel& c) { return c.SetFECStatus(enable, redPayloadtype); });
}

int VoERTP_RTCPImpl::GetFECStatus(int channel, bool& enabled, int& redPayloadtype) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "GetFECStatus(channel=%d, enabled=?, redPayloadtype=?)",
             channel);
  return CallChannel(shared_, channel, "GetFECStatus() failed to locate channel",
                     [&](VoiceChannel& c) { return c.GetFECStatus(enabled, redPayloadtype); });
}

int VoERTP_RTCPImpl::StartRTPDump(int channel, const char fileNameUTF8[1024], RTPDirections direction) {
  // As with the CNAME, a null file name is replaced for the trace alone and reaches the channel
  // unchanged.
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartRTPDump(channel=%d, fileNameUTF8=%s, direction=%d)",
             channel, fileNameUTF8 != nullptr ? fileNameUTF8 : "", static_cast<int>(direction));
  return CallChannel(shared_, channel, "StartRTPDump() failed to locate channel",
                     [&](VoiceChannel& c) { return c.StartRTPDump(fileNameUTF8, direction); });
}

// The direction is passed along with the channel number, so a stop request names the same pair
// that StartRTPDump was given.
int VoERTP_RTCPImpl::StopRTPDump(int channel, RTPDirections direction) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopRTPDump(channel=%d, direction=%d)", channel,
             static_cast<int>(direction));
  return CallChannel(shared_, channel, "StopRTPDump() failed to locate channel",
                     [&](VoiceChannel& c) { return c.StopRTPDump(direction); });
}

// Unlike a plain status call, 0 here is an answer: it means no dump is active, and 1 means one is.
// A failed lookup comes back through the same int, so compare the result with 1 and don't test it
// for truth.
int VoERTP_RTCPImpl::RTPDumpIsActive(int channel, RTPDirections direction) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "RTPDumpIsActive(channel=%d, direction=%d)", channel,
             static_cast<int>(direction));
  return CallChannel(shared_, channel, nullptr,
                     [&](VoiceChannel& c) { return c.RTPDumpIsActive(direction) ? 1 : 0; });
}

int VoERTP_RTCPImpl::InsertExtraRTPPacket(int channel, unsigned char payloadType, bool markerBit,
                                          const char* payloadData, unsigned short payloadSize) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(),
             "InsertExtraRTPPacket(channel=%d, payloadType=%u, markerBit=%u, payloadSize=%u)", channel, payloadType,
             markerBit, payloadSize);
  // The payload is captured by reference with the other arguments and handed over as pointer plus
  // size, so payloadData must cover payloadSize bytes for the duration of the call.
  return CallChannel(shared_, channel, nullptr, [&](VoiceChannel& c) {
    return c.InsertExtraRTPPacket(payloadType, markerBit, payloadData, payloadSize);
  });
}

}  // namespace dederi
