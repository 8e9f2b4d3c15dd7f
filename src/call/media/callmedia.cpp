// The call's channel, its RTP ports and the SDP it announces.
#include "call/media/callmedia.h"

#include <platform/clock.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/messages.h"
#include "base/sockethelpers.h"
#include "call/media/hooks.h"
#include "call/media/voiceengine.h"
#include "media/coding/acm_resampler.h"
#include "media/voice/voe_audio_processing.h"
#include "media/voice/voe_base.h"
#include "media/voice/voe_codec.h"
#include "media/voice/voe_rtp_rtcp.h"
#include "media/voice/voe_volume_control.h"
#include "sip/sdp.h"
#include "sip/services.h"

using namespace dederi;

namespace {

// Number of media records whose voice-engine channel is set up. SIPVoiceEngineInitialize raises it
// and SIPVoiceEngineFinalize lowers it, both guarded by the record's `initialized` flag, so
// repeated calls don't unbalance it.
std::atomic<LONG> g_initialized{0};
std::atomic<BYTE> g_agc{1};
// Guards the creation of Media.Extra, so that two threads asking for the same call's media at once
// get one record between them.
std::mutex g_extraLock;

const char* TrueFalse(BOOL value) {
  return value ? "TRUE" : "FALSE";
}

// A log tag only: the cast keeps the low 32 bits of the pointer to fit %08X, so a record at
// 0x00007FF612345678 shows as 12345678 and two records could share a tag.
DWORD Id(const void* record) {
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(record));
}

// Null when the record has no engine yet (SIPSetRTP attaches it) or the engine has no base
// interface; callers turn that into -1.
VoEBase* BaseOf(SIPVOICEENGINE* r) {
  return r->Wrapper != nullptr ? r->Wrapper->_veBasePtr : nullptr;
}

// The engine's codecs the call offers when it has none of its own, in the order of preference.
void TakeEngineCodecs(SIPCallMedia* media, VOICEENGINE* engine) {
  // A call that already has codecs keeps its list unchanged, which also makes a second SIPSetRTP
  // on the same call harmless here.
  if (media->CodecCount > 0 || engine == nullptr || engine->_veCodecPtr == nullptr) return;
  static const char* const kPreferred[] = {"PCMU", "PCMA", "G722", "opus", "telephone-event"};
  const int count = engine->_veCodecPtr->NumOfCodecs();
  // The outer loop runs over the preferences, so the call's order is theirs and not the engine's:
  // an engine listing opus, PCMA, PCMU gives PCMU, PCMA, opus. A name the engine lacks is skipped.
  for (const char* name : kPreferred) {
    for (int i = 0; i < count && media->CodecCount < SIP_MAX_CALL_CODECS; ++i) {
      CodecInst codec{};
      if (engine->_veCodecPtr->GetCodec(i, codec) != 0 || strcasecmp(codec.plname, name) != 0) continue;
      // The engine may list the event codec at several clock rates; only the 8000 Hz entry is
      // taken, the one SIPApplyTelephoneEvent later looks for when it sets the negotiated payload
      // type.
      if (strcasecmp(name, "telephone-event") == 0 && codec.plfreq != 8000) continue;
      media->Codecs[media->CodecCount++] = codec;
      // One entry per name: the first match wins and later variants of the same codec are not
      // offered.
      break;
    }
  }
}

}  // namespace

CallMedia::CallMedia() {
  NamedLockInitNamed(&mediaLock, "SIPRTP");
  captureResampler = std::make_unique<ACMAudioResampler>();
  recordResampler = std::make_unique<ACMAudioResampler>();
  // The taps live as long as the media record: a scope may size them before the first block.
  for (ZELCBUFFER** tap : {&sentTap, &receivedTap}) {
    // The ring's header is allocated here and handed to ZELCBufferCreate. If the allocation fails
    // the tap stays null, so users of a tap have to test it, as the destructor does.
    auto* ring = static_cast<ZELCBUFFER*>(HeapAllocExt(sizeof(ZELCBUFFER)));
    *tap = ring != nullptr ? ZELCBufferCreate(kTapBytes, ring) : nullptr;
  }
}

CallMedia::~CallMedia() {
  // The channel is deleted first, while the rings, the processors and the lock still exist. `sip`
  // is null for a record that SIPCallMediaOf did not attach to a call, and then there is no
  // channel to give back.
  if (sip != nullptr) SIPVoiceEngineFinalize(&sip->Media.VoiceEngine, this);
  processInput.reset();
  processOutput.reset();
  for (ConferenceLeg& leg : conferenceLegs) {
    if (leg.ring != nullptr) ZELCBufferFree(leg.ring);
  }
  for (ZELCBUFFER* ring : {soundResampleBuffer, recordFarEnd, sentTap, receivedTap}) {
    if (ring != nullptr) ZELCBufferFree(ring);
  }
  NamedLockDelete(&mediaLock);
}

// Returns the call's media record and creates it on first use, so null means only that the
// transaction is not set. The pointer is borrowed: the transaction owns the record through
// Media.Extra, and the caller must keep the transaction while using it.
CallMedia* SIPCallMediaOf(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return nullptr;
  SIPCallMedia& m = transaction->Media;
  std::lock_guard<std::mutex> hold(g_extraLock);
  if (!m.Extra) {
    auto made = std::make_unique<CallMedia>();
    // A raw back pointer on purpose of ownership: the transaction owns this record, so a counted
    // reference here would form a cycle and neither would be released.
    made->sip = transaction.get();
    m.Extra = std::move(made);
  }
  return static_cast<CallMedia*>(m.Extra.get());
}

LONG SIPCallMediaErrorDetail(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  // Reads without creating: asking for the error of a call that never had media gives 0 and leaves
  // it without a record.
  std::lock_guard<std::mutex> hold(g_extraLock);
  const SIPVoEOwned* extra = transaction->Media.Extra.get();
  return extra != nullptr ? static_cast<const CallMedia*>(extra)->lastErrorDetail.load() : 0;
}

LONG SIPVoiceEngineInitializedCount() {
  return g_initialized.load();
}

// Stores a process-wide setting, on by default, that SIPMicrophoneAGC hands back; no engine is
// touched here.
void SIPSetMicrophoneAGC(BOOL enable) {
  g_agc.store(enable ? 1 : 0);
}

BOOL SIPMicrophoneAGC() {
  return g_agc.load() != 0 ? 1 : 0;
}

// Gives the call its channel. The result is -1 without an engine and positive otherwise, which is
// why SIPSetRTP tests for <= 0; the channel number itself is in r->Channel.
int SIPVoiceEngineInitialize(SIPVOICEENGINE* r, CallMedia* media) {
  VoEBase* base = BaseOf(r);
  if (base == nullptr) return -1;
  // A repeated call keeps the existing channel; creating another would overwrite r->Channel and
  // leave the first one with nobody to delete it.
  if (media->initialized) return media->initialized;
  r->Channel = base->CreateChannel();
  if (r->Channel != -1) {
    SIPLog("SIPVOICEENGINE (%08X) Initialize: CreateChannel: %d - OK!", Id(r), r->Channel);
  } else {
    SIPLog("SIPVOICEENGINE (%08X) Initialize: CreateChannel - Error: %d", Id(r), base->LastError());
  }
  base->SetNetEQPlayoutMode(r->Channel, kNetEqDefault);
  base->SetNetEQBGNMode(r->Channel, kBgnOn);
  SetConferenceAudioProcessing(r->Wrapper, FALSE);
  media->initialized = 1;
  g_initialized.fetch_add(1);
  return 1;
}

// Stops receiving, then sending. It is also the cleanup of the start functions, so it accepts a
// half-started channel: a direction that isn't running is only logged. The result covers the send
// side alone; a failed StopListen shows only in the log.
int SIPVoiceEngineStopNetwork(SIPVOICEENGINE* r) {
  VoEBase* base = BaseOf(r);
  if (base == nullptr) {
    SIPLog("SIPVOICEENGINE (%08X) StopNetwork - Invalid _veBasePtr", Id(r));
    return -1;
  }
  if (r->Channel == -1) {
    SIPLog("SIPVOICEENGINE (%08X) StopNetwork - Invalid Channel", Id(r));
    return -1;
  }
  if (r->Receiving) {
    if (base->StopListen(r->Channel) != 0) {
      SIPLog("SIPVOICEENGINE (%08X) StopNetwork::StopReceive, Error: %d", Id(r), base->LastError());
    } else {
      // Cleared only on success, so after a failure a later StopNetwork tries again. Sending is
      // handled the same way below.
      r->Receiving = 0;
    }
  } else {
    SIPLog("SIPVOICEENGINE (%08X) StopNetwork - Not receiving", Id(r));
  }
  if (!r->Sending) {
    SIPLog("SIPVOICEENGINE (%08X) StopNetwork - Not sending", Id(r));
    return 0;
  }
  const int result = base->StopSend(r->Channel);
  if (result != 0) {
    SIPLog("SIPVOICEENGINE (%08X) StopNetwork::StopSend, Error: %d", Id(r), base->LastError());
  } else {
    r->Sending = 0;
  }
  return result;
}

// Starts the send side: send codec, receive payload type, then StartSend. The first failing step
// ends it with that step's result, after StopNetwork, which also takes down a receiver that was
// already running.
int SIPVoiceEngineStartNetwork(SIPVOICEENGINE* r, CallMedia*) {
  VoEBase* base = BaseOf(r);
  if (base == nullptr) {
    SIPLog("SIPVOICEENGINE (%08X) StartNetwork - Invalid _veBasePtr", Id(r));
    return -1;
  }
  VoECodec* codec = r->Wrapper->_veCodecPtr;
  if (codec == nullptr) {
    SIPLog("SIPVOICEENGINE (%08X) StartNetwork - Invalid _veCodecPtr", Id(r));
    return -1;
  }
  if (r->Channel == -1) {
    SIPLog("SIPVOICEENGINE (%08X) StartNetwork - Invalid Channel", Id(r));
    return -1;
  }
  int result = codec->SetSendCodec(r->Channel, r->Codec);
  if (result != 0) {
    SIPLog("SIPVOICEENGINE (%08X) StartNetwork::SetSendCodec, Error: %d", Id(r), base->LastError());
    SIPVoiceEngineStopNetwork(r);
    return result;
  }
  result = codec->SetRecPayloadType(r->Channel, r->Codec);
  if (result != 0) {
    SIPLog("SIPVOICEENGINE (%08X) StartNetwork::SetRecPayloadType, Error: %d", Id(r), base->LastError());
    SIPVoiceEngineStopNetwork(r);
    return result;
  }
  result = base->StartSend(r->Channel);
  if (result != 0) {
    // Kept in a variable because both the log line and the message to the main window carry it.
    const int error = base->LastError();
    SIPLog("SIPVOICEENGINE (%08X) StartNetwork::StartSend, Error: %d", Id(r), error);
    // Sending cannot start when the capture device cannot be opened.
    HWND main = FindWindowA("ZELCC Main Window", nullptr);
    // Posted, not sent, so the call's thread does not wait for the window to handle it. Without
    // that window the failure is still logged and returned.
    if (main != nullptr) PostMessageA(main, CMSG_ZELCCMICACCESSDENIED, 0, static_cast<LPARAM>(error));
    SIPVoiceEngineStopNetwork(r);
    return result;
  }
  r->Sending = 1;
  return 0;
}

// Starts the receive side separately from StartNetwork. A failure here runs StopNetwork too, so it
// also stops sending if that was on.
int SIPVoiceEngineStartReceive(SIPVOICEENGINE* r) {
  VoEBase* base = BaseOf(r);
  if (base == nullptr || r->Channel == -1) {
    SIPLog("SIPVOICEENGINE (%08X) StartReceive - Invalid _veBasePtr or Channel", Id(r));
    return -1;
  }
  const int result = base->StartReceive(r->Channel);
  if (result != 0) {
    SIPLog("SIPVOICEENGINE (%08X) StartNetwork::StartReceive, Error: %d", Id(r), base->LastError());
    SIPVoiceEngineStopNetwork(r);
    return result;
  }
  r->Receiving = 1;
  return 0;
}

// Undoes Initialize and may be called more than once: a record that is not initialized is just
// logged and still gives 1. Only a missing engine gives -1.
int SIPVoiceEngineFinalize(SIPVOICEENGINE* r, CallMedia* media) {
  VoEBase* base = BaseOf(r);
  if (base == nullptr) return -1;
  if (media->initialized) {
    if (r->Channel < 0) {
      SIPLog("SIPVOICEENGINE (%08X) Finalize: No CHANNEL initialized...", Id(r));
    } else if (base->DeleteChannel(r->Channel) == 0) {
      SIPLog("SIPVOICEENGINE (%08X) Finalize: DeleteChannel: %d - OK!", Id(r), r->Channel);
    } else {
      SIPLog("SIPVOICEENGINE (%08X) Finalize: DeleteChannel - Error: %d", Id(r), base->LastError());
    }
    // Reset even when DeleteChannel failed, so the other functions see -1 and refuse the old
    // channel number instead of using it again.
    r->Channel = -1;
    r->Sending = r->Receiving = r->Playing = 0;
    media->initialized = 0;
    g_initialized.fetch_sub(1);
  } else {
    SIPLog("SIPVOICEENGINE (%08X) Finalize: Not initialized...", Id(r));
  }
  return 1;
}

int SIPVoiceEngineLastError(SIPVOICEENGINE* r) {
  VoEBase* base = BaseOf(r);
  return base != nullptr ? base->LastError() : -1;
}

// Each output pointer may be null. `address` needs room for 64 bytes, since the whole local buffer
// is copied and not just the text. The outputs are written even when the engine reports an error,
// so check the result first.
int SIPVoiceEngineGetLocalReceiver(SIPVOICEENGINE* r, int* rtpPort, int* rtcpPort, char* address) {
  VoEBase* base = BaseOf(r);
  if (base == nullptr || r->Channel == -1) return -1;
  char text[64] = {};
  int rtp = 0, rtcp = 0;
  const int result = base->GetLocalReceiver(r->Channel, rtp, rtcp, text);
  if (rtpPort != nullptr) *rtpPort = rtp;
  if (rtcpPort != nullptr) *rtcpPort = rtcp;
  if (address != nullptr) std::memcpy(address, text, sizeof text);
  return result;
}

int SIPVoiceEngineSetRecordingDevice(SIPVOICEENGINE* r, const ZELContainerPtr& container, int index) {
  if (r->Wrapper == nullptr) return -1;
  // An index of -1 means the call has no device of its own and takes the container's. With no
  // container either, -1 goes on to the engine. SetPlayoutDevice below follows the same rule with
  // the speaker.
  if (index == -1) index = container.IsSet() ? container->micDevice.load() : -1;
  return r->Wrapper->SetRecordingDevice(index);
}

int SIPVoiceEngineSetPlayoutDevice(SIPVOICEENGINE* r, const ZELContainerPtr& container, int index) {
  if (r->Wrapper == nullptr) return -1;
  if (index == -1) index = container.IsSet() ? container->speakerDevice.load() : -1;
  return r->Wrapper->SetPlayoutDevice(index);
}

int SIPVoiceEngineGetSpeechInputLevel(SIPVOICEENGINE* r, const ZELContainerPtr& container) {
  if (r->Wrapper == nullptr || r->Wrapper->_veVolumeControlPtr == nullptr) return -1;
  // A microphone switched off in the container reads as level 0, which differs from -1 for an
  // engine that cannot be asked.
  if (container.IsSet() && container->micEnabled.load() == 0) return 0;
  unsigned int level = 0;
  r->Wrapper->_veVolumeControlPtr->GetSpeechInputLevel(level);
  return static_cast<int>(level);
}

int SIPVoiceEngineGetSpeechOutputLevel(SIPVOICEENGINE* r, const ZELContainerPtr& container) {
  if (r->Wrapper == nullptr || r->Wrapper->_veVolumeControlPtr == nullptr) return -1;
  // The output level belongs to a channel, unlike the input level above, so a call without one
  // reads as silent (0) rather than as an error.
  if (r->Channel == -1 || (container.IsSet() && container->speakerEnabled.load() == 0)) return 0;
  unsigned int level = 0;
  r->Wrapper->_veVolumeControlPtr->GetSpeechOutputLevel(r->Channel, level);
  return static_cast<int>(level);
}

// ---- Ports, addresses and SDP ----

void SIPSetRTPPortRange(const SIPTransactionPtr& transaction, int first, int last) {
  CallMedia* media = SIPCallMediaOf(transaction);
  if (media == nullptr) return;
  // Only stored: the range takes effect when SIPSetRTP next allocates ports. A first port of 0
  // makes the allocation look for a free port instead of starting at a fixed one.
  media->rtpPortFirst = first;
  media->rtpPortLast = last;
}

void SIPGetRTPPorts(const SIPTransactionPtr& transaction, int* rtp, int* rtcp) {
  CallMedia* media = SIPCallMediaOf(transaction);
  *rtp = transaction.IsSet() ? transaction->Media.LocalRtpPort : 0;
  *rtcp = media != nullptr ? media->localRtcpPort : 0;
}

// Tries ports upwards until the engine accepts one, and stores the RTP and RTCP ports it reports.
// Each failed turn restarts one above the last candidate, so the loop ends by success or by
// passing `end`. With start 5000, end 5010 and `even`, a refused 5000 moves start to 5001, which
// is rounded up to 5002. Returns 0 when the range is used up or the call has no channel.
BOOL RTPAllocatePortRange(int start, int end, BOOL even, SIPTransactionPtr transaction) {
  CallMedia* media = SIPCallMediaOf(transaction);
  if (media == nullptr) return 0;
  SIPVOICEENGINE* r = &transaction->Media.VoiceEngine;
  VoEBase* base = BaseOf(r);
  bool probe = true;
  for (;;) {
    if (r->Channel < 0) {
      SIPLog("RTPAllocatePortRange: [INVALID CHANNEL] - Channel: %d, Start: %d, End: %d, Even: %s", r->Channel, start,
             end, TrueFalse(even));
      return 0;
    }
    SIPLog("RTPAllocatePortRange: [START] - Channel: %d, Start: %d, End: %d, Even: %s", r->Channel, start, end,
           TrueFalse(even));
    int candidate = start;
    if (start == 0 && probe) {
      candidate = UDPGetValidListenPort(0, end, even);
      // `end` limited the probe only. From here the search may go up to 65534; otherwise a range
      // of 0 to 0 would reject any port the probe found, say 40000, at the check against `end`.
      end = 65534;
      if (candidate == 0) {
        // No free port found: the allocation fails rather than guess one next to the SIP port.
        SIPLog("RTPAllocatePortRange: [INVALID RANGE] - Channel: %d, Error: %d", r->Channel, SIPVoiceEngineLastError(r));
        return 0;
      }
    }
    probe = false;
    // RTP conventionally sits on an even port with RTCP on the odd one above. The rounding can
    // step past the range, so both limits are checked after it: 65535 becomes 65536 and ends as an
    // overflow.
    if (even && (candidate & 1) != 0) ++candidate;
    if (candidate > 65534) {
      SIPLog("RTPAllocatePortRange: [OVERFLOW] - Channel: %d, Error: %d", r->Channel, SIPVoiceEngineLastError(r));
      return 0;
    }
    if (candidate > end) {
      SIPLog("RTPAllocatePortRange: [INVALID RANGE] - Channel: %d, Error: %d", r->Channel, SIPVoiceEngineLastError(r));
      return 0;
    }
    // Moved on before the engine is asked, so that every `continue` below tries a higher port and
    // none is tried twice.
    start = candidate + 1;
    if (base == nullptr || base->SetLocalReceiver(r->Channel, candidate, -1, nullptr) != 0) {
      SIPLog("RTPAllocatePortRange: [SET PORTS FAILED] - Channel: %d, Port: %d, Error: %d", r->Channel,
             transaction->Media.LocalRtpPort, SIPVoiceEngineLastError(r));
      continue;
    }
    int rtp = 0, rtcp = 0;
    char address[64] = {};
    // The ports are read back from the engine because the RTCP port was passed as -1 and is not
    // known here until the engine reports it.
    if (base->GetLocalReceiver(r->Channel, rtp, rtcp, address) != 0) {
      SIPLog("RTPAllocatePortRange: [QUERY PORTS FAILED] - Channel: %d, Port: %d, Error: %d", r->Channel,
             transaction->Media.LocalRtpPort, SIPVoiceEngineLastError(r));
      continue;
    }
    transaction->Media.LocalRtpPort = rtp;
    media->localRtcpPort = rtcp;
    if (!even || (rtp & 1) == 0) return 1;
    SIPLog("RTPAllocatePortRange: [NOT EVEN] - Channel: %d, Port: %d", r->Channel, rtp);
  }
}

// Prepares the call's media for SDP: engine, codecs, channel, ports, then SSRC, CNAME and
// addresses. The order matters, as the ports need the channel and the connection address needs
// localRtpAddress. Returns 0 if the channel setup or the port allocation fails, leaving
// VoiceEngineReady as it was.
BOOL SIPSetRTP(SIPTransactionPtr transaction, const char* localAddress) {
  CallMedia* media = SIPCallMediaOf(transaction);
  if (media == nullptr) return 0;
  SIPCallMedia& m = transaction->Media;
  SIPVOICEENGINE* r = &m.VoiceEngine;
  if (r->Wrapper == nullptr) r->Wrapper = ZELGetProcessVoiceEngine();
  TakeEngineCodecs(&m, r->Wrapper);
  if (SIPVoiceEngineInitialize(r, media) <= 0) {
    SIPLog("SIPSetRTP: [ERROR] Initialize -  Error: %d", SIPVoiceEngineLastError(r));
    return 0;
  }
  if (!RTPAllocatePortRange(media->rtpPortFirst, media->rtpPortLast, 1, transaction)) {
    SIPLog("SIPSetRTP: [FAILED] RTPAllocatePortRange - Channel: %d, Error: %d", r->Channel,
           SIPVoiceEngineLastError(r));
    return 0;
  }
  unsigned int ssrc = 0;
  // The wrapper is not null at this point: without one, Initialize has already returned -1 and
  // ended the function.
  VoERTP_RTCP* rtp = r->Wrapper->_veRtpRtcpPtr;
  if (rtp != nullptr) rtp->GetLocalSSRC(r->Channel, ssrc);
  m.Ssrc = ssrc;
  LARGE_INTEGER counter{}, frequency{};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  const double uptimeMs =
      frequency.QuadPart != 0 ? static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart)
                              : 0.0;
  // The CNAME is the uptime in milliseconds plus the SSRC, as a whole number. A counter of
  // 50000000 at 10000000 Hz is 5000 ms, and with SSRC 1234 the text is "6234".
  std::snprintf(m.Cname, sizeof m.Cname, "%.0f", uptimeMs + static_cast<double>(ssrc));
  if (rtp != nullptr) rtp->SetRTCP_CNAME(r->Channel, m.Cname);
  const char* address = localAddress != nullptr && localAddress[0] != '\0'
                            ? localAddress
                            : SIPGetRootListenerInfo(transaction.get())->LocalAddressText;
  const SIPAccount* account = SIPGetRootAccount(transaction.get());
  // The account's SDPAddress outranks both the caller's address and the root listener's, which is
  // used when the caller passes null or an empty text.
  if (account->SDPAddress[0] != '\0') address = account->SDPAddress;
  std::snprintf(media->localRtpAddress, sizeof media->localRtpAddress, "%s", address);
  // Has to follow the write of localRtpAddress, which SIPSDPGetConnectionIP returns when the
  // account has no public address.
  std::snprintf(m.ConnectionAddress, sizeof m.ConnectionAddress, "%s", SIPSDPGetConnectionIP(transaction));
  m.VoiceEngineReady = 1;
  return 1;
}

// The account's public address goes first, then the local RTP address. The result points into the
// account or the media record and is no copy, so callers that keep it copy it, as SIPSetRTP does
// into ConnectionAddress.
const char* SIPSDPGetConnectionIP(SIPTransactionPtr transaction) {
  CallMedia* media = SIPCallMediaOf(transaction);
  const SIPAccount* account = SIPGetRootAccount(transaction.get());
  SIPLog("SIPSDPGetConnectionIP: STUN: %s - RTP: %s", account->PublicAddress, media->localRtpAddress);
  return account->PublicAddress[0] != '\0' ? account->PublicAddress : media->localRtpAddress;
}

// RESPONSE selects the stored answer and REMOTE the stored offer. Any other source gives 0 and
// leaves `destination` untouched.
BOOL SIPCopySDPBySource(INT32 source, SIPSDPInfo* destination, SIPTransactionPtr transaction) {
  if (source == SIP_SDP_SOURCE_RESPONSE) {
    *destination = transaction->AnswerSDP;
    return 1;
  }
  if (source == SIP_SDP_SOURCE_REMOTE) {
    *destination = transaction->OfferSDP;
    return 1;
  }
  return 0;
}

// Starts from the account's DTMF payload and type, then lets the SDP override them. A line
// "a=rtpmap:101 telephone-event/8000" sets DtmfPayload to 101 and gives the call's 8000 Hz
// telephone-event codec the same payload type, so the two stay in step.
BOOL SIPApplyTelephoneEvent(const SIPSDPInfo* sdp, SIPTransactionPtr transaction) {
  SIPCallMedia& m = transaction->Media;
  const SIPAccount* account = SIPGetRootAccount(transaction.get());
  m.DtmfPayload = account->DTMFPayload;
  m.DtmfType = account->DTMFType;
  // Encoding names are case-insensitive: the search is too (the line is lower-cased anyway).
  std::string text(sdp->Text.view());
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const SIZE_T at = text.find("telephone-event");
  if (at != std::string::npos) {
    // Cuts out the line holding the first mention: back to just after the previous newline (or the
    // start of the text), forward to the next CR or LF (or its end), at most 512 characters.
    SIZE_T begin = text.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    SIZE_T end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, std::min<SIZE_T>(end - begin, 512));
    int payload = 0;
    if (std::sscanf(line.c_str(), "a=rtpmap:%d telephone-event/8000", &payload) == 1) {
      m.DtmfPayload = payload;
      for (int i = 0; i < m.CodecCount && i < SIP_MAX_CALL_CODECS; ++i) {
        if (strcasecmp(m.Codecs[i].plname, "telephone-event") == 0 && m.Codecs[i].plfreq == 8000) {
          m.Codecs[i].pltype = payload;
        }
      }
    }
  }
  // An account type of 0 leaves the choice to the SDP: 2 when it mentions telephone-event, 1 when
  // it doesn't. A nonzero account type stands whatever the SDP says.
  if (account->DTMFType == 0) m.DtmfType = at != std::string::npos ? 2 : 1;
  return 1;
}

// Compares the proposed address and port with those in currentMediaSdp; 1 if either differs.
// Codecs are not compared. It is not a pure query: the call's DTMF settings are updated from the
// proposed SDP even when the result is 0.
BOOL SIPSessionHasChanged(INT32 source, SIPTransactionPtr transaction) {
  CallMedia* media = SIPCallMediaOf(transaction);
  auto proposed = std::make_unique<SIPSDPInfo>();
  SIPCopySDPBySource(source, proposed.get(), transaction);
  SIPApplyTelephoneEvent(proposed.get(), transaction);
  if (strcasecmp(proposed->Address, "0.0.0.0") == 0) return 0;
  if (strcasecmp(proposed->Address, media->currentMediaSdp.Address) != 0) {
    ZELTrace("SIPSessionHasChanged: <c.Address> = Current: \"%s\", Proposed: \"%s\"", media->currentMediaSdp.Address,
             proposed->Address);
    return 1;
  }
  if (proposed->Port != media->currentMediaSdp.Port) {
    ZELTrace("SIPSessionHasChanged: <m.nPort> = Current: %d, Proposed: %d", media->currentMediaSdp.Port, proposed->Port);
    return 1;
  }
  return 0;
}

BOOL SIPPrepareLocalSDP(std::string* out, DWORD flags, SIPTransactionPtr transaction) {
  SIPCallMedia& m = transaction->Media;
  // Refreshed for each SDP, so a public address the account has gained since SIPSetRTP is the one
  // announced.
  std::snprintf(m.ConnectionAddress, sizeof m.ConnectionAddress, "%s", SIPSDPGetConnectionIP(transaction));
  // Bit 0 of `flags` forces an offer. Without it a stored remote offer gets an answer, and a call
  // that has none makes an offer: flags 0 with offer text answers, flags 1 with the same text
  // offers.
  if ((flags & 1) == 0 && transaction->OfferSDP.Text[0] != '\0') return SIPPrepareSDPAnswer(transaction.get(), out);
  return SIPPrepareSDPOffer(transaction.get(), out);
}

// Applies the call's own device choices, where -1 falls back to the container's. Failures of the
// two device calls are not reported: the result is 1 either way.
BOOL SIPAdjustAudioDevices(SIPTransactionPtr transaction) {
  SIPVOICEENGINE* r = &transaction->Media.VoiceEngine;
  const ZELContainerPtr container = SIPCallContainer(transaction);
  SIPVoiceEngineSetRecordingDevice(r, container, transaction->MicrophoneDevice);
  SIPVoiceEngineSetPlayoutDevice(r, container, transaction->SpeakerDevice);
  SIPLog("SIPAdjustAudioDevices: Input: %d, Output: %d", transaction->MicrophoneDevice, transaction->SpeakerDevice);
  return 1;
}
