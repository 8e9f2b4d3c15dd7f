// The call's media thread: one per media start, driving the channel while it holds the call's
// "SIPRTP" lock, and handing over to a newer thread of the same call when one waits.
#include <platform/com.h>
#include <platform/threads.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "base/log.h"
#include "call/agent/events.h"
#include "call/media/callmedia.h"
#include "call/media/voiceengine.h"
#include "media/voice/voe_base.h"
#include "media/voice/voe_codec.h"
#include "sip/services.h"
#include "sip/sdp.h"
#include "sip/trace.h"

namespace {

// Media threads of every call: started and not yet gone (with their share of the call), and the
// request that they all end (the end of the process).
std::atomic<LONG> g_sessionThreads{0};
std::atomic<bool> g_endAll{false};

DWORD TransactionId(const SIPTransactionPtr& t) {
  return SIPTraceId(t.get());
}

bool CallEnded(const SIPTransactionPtr& t) {
  return std::atomic_ref<DWORD>(t->EndReason).load() != 0;
}

// Reports the playing state when it changed since the last report.
void ReportPlaying(const SIPTransactionPtr& t, CallMedia* media, INT32 source, DWORD flags) {
  const LONG past = SIPIsPastProceeding(t);
  if (media->playMediaState.exchange(past) != past) SIPInvokeEvent(t, "ZELOnPlayRTPMedia", source, {}, flags);
}

// The error event stores the code as the call's LastError.
BOOL ThreadError(const SIPTransactionPtr& t, CallMedia* media, INT32 code, INT32 engineError) {
  media->lastErrorDetail = engineError;
  SIPLog("SIPSessionThreadError: SIP: %08X - [SIGNAL]", TransactionId(t));
  SIPInvokeErrorEvent(t, code, 0);
  return 0;
}

void StreamInfo(const SIPTransactionPtr& t, SIPVOICEENGINE* r, bool out) {
  char address[64] = {};
  int port = 0, rtcp = 0, source = 0;
  if (out) {
    if (SIPVOICEENGINE::GetSendDestination(r, address, &port, &source, &rtcp) != 0) {
      SIPLog("SIPSessionThread: [ERROR] GetSendDestination() failed");
      return;
    }
  } else if (SIPVoiceEngineGetLocalReceiver(r, &port, &rtcp, address) != 0) {
    SIPLog("SIPSessionThread: [ERROR] GetLocalReceiver() failed");
    return;
  }
  char first[513], second[513];
  std::snprintf(first, sizeof first, out ? "RTPPort: %d, RTCPPort: %d, Encoder: Name=\"%s\", Payload=\"%d\""
                                         : "RTPPort: %d, RTCPPort: %d, Decoder: Name=\"%s\", Payload=\"%d\"",
                port, rtcp, r->Codec.plname, r->Codec.pltype);
  std::snprintf(second, sizeof second, "Rate=\"%d\", Frequency=\"%d\", Channels=\"%d\", Packet Size=\"%d\"",
                r->Codec.rate, r->Codec.plfreq, static_cast<int>(r->Codec.channels), r->Codec.pacsize);
  SIPWriteTraceRecord("SIP:RTPStreamInfo", first, second, 0, "", out ? "Direction=\"OUT\"" : "Direction=\"IN\"",
                      address, port, 0, t, SIPTransactionPtr());
}

constexpr size_t kMaxPendingKeys = 32;

// The channel sends: the keys the page sent while the media started go now, in order (the RTP
// sender queues them and spaces them out), and later ones go straight to the channel.
void OpenKeys(CallMedia* media, SIPVOICEENGINE* r) {
  std::lock_guard<std::mutex> hold(media->keysLock);
  media->keysOpen = true;
  for (const auto& [key, outOfBand] : media->pendingKeys) {
    if (SIPVOICEENGINE::SendDTMF(r, key, outOfBand) != 0) {
      SIPLog("SIPSessionThread: [ERROR] SendDTMF( %d ) - Channel: %d, Error: %d", key, r->Channel,
             SIPVoiceEngineLastError(r));
    }
  }
  media->pendingKeys.clear();
}

void CloseKeys(CallMedia* media) {
  std::lock_guard<std::mutex> hold(media->keysLock);
  media->keysOpen = false;
  media->pendingKeys.clear();
}

void SIPSessionThread(SIPTransactionPtr t, INT32 source) {
  SIPLog("SIPSessionThread: - [PREPARING...]");
  CoInitializeEx(nullptr, 0);
  CallMedia* media = SIPCallMediaOf(t);
  SIPVOICEENGINE* r = &t->Media.VoiceEngine;
  bool granted = false;
  if (!SIPIsValidTransaction(t)) {
    SIPLog("SIPSessionThread: SIP: %08X - [TRANSACTION NOT ACTIVE]", TransactionId(t));
  } else if (!SIPSessionEnterExclusive(t)) {
    SIPLog("SIPSessionThread: ZELSIP: %08X - Error Granting exclusive access", TransactionId(t));
    SIPLog("SIPSessionThread: SIP: %08X - [LEAVE #2]", TransactionId(t));
  } else if (CallEnded(t) || g_endAll.load()) {
    // Granted after the call ended (a newer start waited for the lock while the older thread
    // stopped for the end) or while the process ends: no media starts.
    granted = true;
    media->mediaRunning = 0;
    if (CallEnded(t)) SIPVoiceEngineFinalize(r, media);
    SIPSessionLeaveExclusive(t);
  } else {
    granted = true;
    SIPSessionSetAsActive(t, 1);
    SIPLog("SIPSessionThread: [ENTER] ZELSIP: %08X - channel: %d, address: %s, recv port: %d, send port: %d", TransactionId(t),
           r->Channel, media->currentMediaSdp.Address, t->Media.LocalRtpPort, media->currentMediaSdp.Port);
    [&] {
      if (!ZELVERegister(t, 1)) {
        SIPLog("SIPSessionThread: [ERROR] SIPVERegisterChannel( TRUE ) - Channel: %d, Error: %d", r->Channel,
               SIPVoiceEngineLastError(r));
        SIPLog("SIPSessionThread: SIP: %08X - [LEAVE #3]", TransactionId(t));
        ThreadError(t, media, SIP_MEDIA_ERROR_REGISTER, SIPVoiceEngineLastError(r));
        return;
      }
      if (SIPVOICEENGINE::SetSendDestination(r, media->currentMediaSdp.Port, media->currentMediaSdp.Address) != 0) {
        SIPLog("SIPSessionThread: [ERROR] SetSendDestination - Channel: %d, Address: %s, Port: %d, Error: %d",
               r->Channel, media->currentMediaSdp.Address, media->currentMediaSdp.Port, SIPVoiceEngineLastError(r));
        ThreadError(t, media, SIP_MEDIA_ERROR_REGISTER, SIPVoiceEngineLastError(r));
        return;
      }
      if (SIPVEAttachProcessing(r, t, 1) != 0) {
        SIPLog("SIPSessionThread: [ERROR] EnableExternalMediaProcessing - Channel: %d, Error: %d", r->Channel,
               SIPVoiceEngineLastError(r));
        ThreadError(t, media, SIP_MEDIA_ERROR_HOOKS, SIPVoiceEngineLastError(r));
        return;
      }
      CodecInst dtmf{};
      if (SIPFindCallCodec(&t->Media, "telephone-event", &dtmf) == 1 &&
          SIPVOICEENGINE::SetTelephoneEventPayload(r, dtmf.pltype) != 0) {
        SIPLog("SIPSessionThread: [ERROR] SetDTMFPayloadType - Channel: %d, Error: %d", r->Channel,
               SIPVoiceEngineLastError(r));
        ThreadError(t, media, SIP_MEDIA_ERROR_DTMF, SIPVoiceEngineLastError(r));
        return;
      }
      // The peer's telephone events come on the payload type the SDP named, which the channel
      // must know as a receive payload to hand them to the playout (its own default is another).
      if (dtmf.pltype > 0 && r->Wrapper != nullptr && r->Wrapper->_veCodecPtr != nullptr &&
          r->Wrapper->_veCodecPtr->SetRecPayloadType(r->Channel, dtmf) != 0) {
        SIPLog("SIPSessionThread: [ERROR] SetRecPayloadType( telephone-event %d ) - Channel: %d, Error: %d",
               dtmf.pltype, r->Channel, SIPVoiceEngineLastError(r));
      }
      SIPLog("SIPSessionThread: SIP: %08X - [SIGNAL]", TransactionId(t));
      ReportPlaying(t, media, source, 0x200);
      if (SIPVoiceEngineStartNetwork(r, media) != 0) {
        SIPLog("SIPSessionThread: [ERROR] Start network - Channel: %d, Error: %d", r->Channel,
               SIPVoiceEngineLastError(r));
        ThreadError(t, media, SIP_MEDIA_ERROR_NETWORK, SIPVoiceEngineLastError(r));
        return;
      }
      OpenKeys(media, r);
      if (SIPVOICEENGINE::StartPlayout(r) != 0) {
        SIPLog("SIPSessionThread: [ERROR] Start playout - Channel: %d, Error: %d", r->Channel,
               SIPVoiceEngineLastError(r));
        ThreadError(t, media, SIP_MEDIA_ERROR_PLAYOUT, SIPVoiceEngineLastError(r));
        return;
      }
      // Receiving starts once the channel plays, which drops what it receives before: the peer's
      // first packets (a key sent the moment the call was answered) wait in the socket meanwhile.
      if (SIPVoiceEngineStartReceive(r) != 0) {
        SIPLog("SIPSessionThread: [ERROR] Start receive - Channel: %d, Error: %d", r->Channel,
               SIPVoiceEngineLastError(r));
        ThreadError(t, media, SIP_MEDIA_ERROR_NETWORK, SIPVoiceEngineLastError(r));
        return;
      }
      SIPLog("SIPSessionThread: [ENTER] ZELSIP: %08X - Receive Loop", TransactionId(t));
      DWORD noted = GetTickCount();
      bool sentStarted = false, receivedStarted = false;
      media->audioSent = 0;
      media->audioReceived = 0;
      while (SIPIsValidTransaction(t) && media->mediaRunning.load() != 0 && media->mediaWaiters.load() == 1 &&
             !g_endAll.load()) {
        const DWORD now = GetTickCount();
        if (now - noted > 1000) {
          noted = now;
          if (media->audioSent.load() != 0) {
            if (!sentStarted) SIPInvokeEvent(t, "ZELOnRTPStartStreaming", 2, {}, 1);
            sentStarted = true;
            StreamInfo(t, r, true);
          }
          if (media->audioReceived.load() != 0) {
            if (!receivedStarted) SIPInvokeEvent(t, "ZELOnRTPStartStreaming", 1, {}, 1);
            receivedStarted = true;
            StreamInfo(t, r, false);
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      SIPLog("SIPSessionThread: [LEAVE] ZELSIP: %08X - Receive Loop", TransactionId(t));
      if (media->audioSent.load() != 0) SIPInvokeEvent(t, "ZELOnRTPStopStreaming", 2, {}, 0x200);
      if (media->audioReceived.load() != 0) SIPInvokeEvent(t, "ZELOnRTPStopStreaming", 1, {}, 0x200);
      SIPInvokeEvent(t, "ZELOnStopRTPMedia", source, {}, 0x200);
    }();
    // Teardown, on every path once the lock was granted.
    CloseKeys(media);
    if (SIPVEAttachProcessing(r, t, 0) != 0) {
      SIPLog("SIPSessionThread: DisableExternalMediaProcessing - SPK (FALSE) - Error: %d", SIPVoiceEngineLastError(r));
    }
    if (SIPVoiceEngineStopNetwork(r) != 0) {
      SIPLog("SIPSessionThread: StopSend - Channel: %d, Error: %d", r->Channel, SIPVoiceEngineLastError(r));
    }
    dederi::VoEBase* base = r->Wrapper != nullptr ? r->Wrapper->_veBasePtr : nullptr;
    if (base != nullptr && r->Channel != -1 && base->StopPlayout(r->Channel) == 0) {
      std::atomic_ref<INT32>(r->Playing).store(0);
    } else {
      SIPLog("SIPSessionThread: [ERROR] Stop playout - Channel: %d, Error: %d", r->Channel, SIPVoiceEngineLastError(r));
    }
    if (!ZELVERegister(t, 0)) {
      SIPLog("SIPSessionThread: [ERROR] SIPVERegisterChannel( FALSE) - Channel: %d, Error: %d", r->Channel,
             SIPVoiceEngineLastError(r));
    }
    if (CallEnded(t)) {
      SIPVoiceEngineFinalize(r, media);
      media->mediaRunning = 0;
    }
    SIPSessionSetAsActive(t, 0);
    SIPSessionLeaveExclusive(t);
  }
  // The call's end event was held back while this thread held or waited for the media lock; it goes
  // now that the media has stopped (also when the call ended during the teardown).
  if (granted && CallEnded(t)) ZELInvokeSIPDestroyTransactionEvent(t, nullptr);
  CoUninitialize();
  SIPLog("SIPSessionThread: SIP: %08X - [LEAVE]", TransactionId(t));
  SIPLog("SIPSessionThread: [LEAVE] ZELSIP: %08X", TransactionId(t));
  media->threads.fetch_sub(1);
}

struct SessionBlock {
  SIPTransactionPtr transaction;
  INT32 source;
};

void SIPSessionThreadMain(SessionBlock* block) {
  {
    std::unique_ptr<SessionBlock> owned(block);
    SIPSessionThread(owned->transaction, owned->source);
  }
  // Counted out only once the thread's share of the call is released: that release may be the last
  // and destroy the call.
  g_sessionThreads.fetch_sub(1);
}

}  // namespace

BOOL SIPIsPastProceeding(const SIPTransactionPtr& t) {
  return t.IsSet() && SIPGetTransactionState(t.get()) != SIP_STATE_PROCEEDING ? 1 : 0;
}

bool SIPSessionStart(SIPTransactionPtr t, INT32 source) {
  SIPLog("SIPSessionStart: SIP: %08X - [ENTER]", TransactionId(t));
  if (!SIPIsValidTransaction(t)) {
    SIPLog("SIPSessionStart: SIP: %08X - [TRANSACTION NOT ACTIVE]", TransactionId(t));
    return false;
  }
  if (!t->Media.VoiceEngine.CodecSet) {
    SIPLog("SIPSessionStart: SIP: %08X - No Codec Defined", TransactionId(t));
    return false;
  }
  if (g_endAll.load()) return false;  // the process ends
  CallMedia* media = SIPCallMediaOf(t);
  if (SIPSessionHasChanged(source, t)) {
    SIPAdjustAudioDevices(t);
    SIPCopySDPBySource(source, &media->currentMediaSdp, t);
    media->threads.fetch_add(1);
    g_sessionThreads.fetch_add(1);
    std::thread(SIPSessionThreadMain, new SessionBlock{t, source}).detach();
    SIPLog("SIPSessionStart: SIP: %08X - [LEAVE]", TransactionId(t));
    return true;
  }
  SIPLog("SIPSessionStart: [UNCHANGED] ZELSIP: %08X", TransactionId(t));
  ReportPlaying(t, media, source, 1);
  SIPLog("SIPSessionStart: [LEAVE UNCHANGED] ZELSIP: %08X", TransactionId(t));
  return true;
}

BOOL SIPSessionSendKey(const SIPTransactionPtr& t, INT32 key, BOOL outOfBand) {
  if (!t.IsSet() || !t->Media.Extra) return 0;
  CallMedia* media = SIPCallMediaOf(t);
  std::lock_guard<std::mutex> hold(media->keysLock);
  if (media->keysOpen) return SIPVOICEENGINE::SendDTMF(&t->Media.VoiceEngine, key, outOfBand) == 0 ? 1 : 0;
  // A thread counts from its start, before it waits for the media lock.
  if (media->threads.load() == 0 || media->pendingKeys.size() >= kMaxPendingKeys) return 0;
  media->pendingKeys.emplace_back(key, outOfBand);
  return 1;
}

BOOL SIPSessionEnterExclusive(const SIPTransactionPtr& t) {
  CallMedia* media = SIPCallMediaOf(t);
  SIPLog("SIPSessionEnterExclusive: [WAITING] ZELSIP: %08X", TransactionId(t));
  media->mediaWaiters.fetch_add(1);
  LockRecord(&media->mediaLock);
  if (SIPIsValidTransaction(t)) {
    media->mediaRunning = 1;
    media->mediaGrants.fetch_add(1);
    SIPLog("SIPSessionEnterExclusive: [GRANTED] ZELSIP: %08X", TransactionId(t));
    return 1;
  }
  SIPLog("SIPSessionEnterExclusive: [NOT ACTIVE] ZELSIP: %08X", TransactionId(t));
  media->mediaWaiters.fetch_sub(1);
  UnlockRecord(&media->mediaLock);
  return 0;
}

BOOL SIPSessionLeaveExclusive(const SIPTransactionPtr& t) {
  CallMedia* media = SIPCallMediaOf(t);
  media->mediaWaiters.fetch_sub(1);
  UnlockRecord(&media->mediaLock);
  return 1;
}

BOOL SIPSessionSignalToTerminate(const SIPTransactionPtr& t) {
  if (!t.IsSet() || !t->Media.Extra) return 1;
  CallMedia* media = SIPCallMediaOf(t);
  if (media->mediaWaiters.load() >= 1) {
    ZELTrace("SIPSessionSignalToTerminate: ZELSIP: %08X", TransactionId(t));
    media->mediaRunning = 0;
  }
  return 1;
}

BOOL SIPSessionSetAsActive(const SIPTransactionPtr& t, BOOL active) {
  if (!t->Media.VoiceEngine.CodecSet) {
    SIPLog("SIPSessionSetAsActive: SIP: %08X - No Codec Defined", TransactionId(t));
    return 0;
  }
  CallMedia* media = SIPCallMediaOf(t);
  SIPLog("SIPSessionSetAsActive( %s ): SIP: %08X", active ? "TRUE" : "FALSE", TransactionId(t));
  if (active) {
    media->mediaActive.fetch_add(1);
    ZELAddActiveMedia(1);
  } else {
    media->mediaActive.fetch_sub(1);
    ZELAddActiveMedia(-1);
    media->playMediaState = -1;
  }
  return 1;
}

BOOL SIPResetRTP(SIPTransactionPtr t) {
  CallMedia* media = SIPCallMediaOf(t);
  if (media != nullptr) SIPVoiceEngineFinalize(&t->Media.VoiceEngine, media);
  return 1;
}

bool SIPWaitMediaThreads(const SIPTransactionPtr& t, DWORD milliseconds) {
  if (!t.IsSet() || !t->Media.Extra) return true;
  CallMedia* media = SIPCallMediaOf(t);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (media->threads.load() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool SIPEndAllMediaThreads(DWORD milliseconds) {
  g_endAll = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (g_sessionThreads.load() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
