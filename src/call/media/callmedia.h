// The media side of one call: its voice-engine channel (the SIPVOICEENGINE record of sip/media.h
// and the CallMedia state the transaction keeps beside it), the local RTP ports, the address the
// SDP announces, the test whether a new SDP moves the media, the call's media thread with its
// exclusive "SIPRTP" lock, the two media hooks on the engine's audio threads, and the container's
// voice-engine activity and call focus.
//
// Threads: SIPSetRTP and the SDP work run on the SIP thread; one media thread per media start
// drives the channel while it holds the call's media lock; the hooks run on the engine's capture
// and playout threads and never wait for a lock the other threads hold for long (the recording
// goes through a bounded queue to a writer thread).
#pragma once

#include <platform/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/locks.h"
#include "base/ringbuffer.h"
#include "browser/basecontainer.h"
#include "call/media/hooks.h"
#include "sip/media.h"
#include "sip/transaction.h"

struct SoundCallSource;
namespace dederi {
class ACMAudioResampler;
}
class SIPVEProcessInput;
class SIPVEProcessOutput;
struct CallRecording;

// SDP sources of a media start.
inline constexpr INT32 SIP_SDP_SOURCE_RESPONSE = 1;  // the SDP of an answer (or an ACK)
inline constexpr INT32 SIP_SDP_SOURCE_REMOTE = 2;    // the SDP of the peer's request

// Media thread errors reported through "ZELOnSIPError".
inline constexpr INT32 SIP_MEDIA_ERROR_REGISTER = 901;
inline constexpr INT32 SIP_MEDIA_ERROR_HOOKS = 902;
inline constexpr INT32 SIP_MEDIA_ERROR_DTMF = 903;
inline constexpr INT32 SIP_MEDIA_ERROR_NETWORK = 904;
inline constexpr INT32 SIP_MEDIA_ERROR_PLAYOUT = 905;

// One conference leg: 100 ms of another call's received audio, at that call's rate.
struct ConferenceLeg {
  DWORD call = 0;  // the other call's weak id
  INT32 rate = 0;
  ZELCBUFFER* ring = nullptr;
};

struct CallMedia final : SIPVoEOwned {
  CallMedia();
  ~CallMedia() override;

  SIPTransaction* sip = nullptr;  // the owner (not counted)
  INT32 initialized = 0;
  float outputScaling = 0;
  std::unique_ptr<SIPVEProcessInput> processInput;
  std::unique_ptr<SIPVEProcessOutput> processOutput;

  // Ports and addresses.
  INT32 rtpPortFirst = 0;  // 0: any port
  INT32 rtpPortLast = 0;
  char localRtpAddress[65] = {};
  INT32 localRtcpPort = 0;
  SIPSDPInfo currentMediaSdp{};  // Address and Port: the peer's RTP destination in force

  // The media thread.
  NamedLock mediaLock{};  // "SIPRTP"
  std::atomic<LONG> mediaWaiters{0};
  std::atomic<LONG> mediaRunning{0};
  std::atomic<LONG> mediaActive{0};
  std::atomic<LONG> mediaGrants{0};
  std::atomic<LONG> audioSent{0};
  std::atomic<LONG> audioReceived{0};
  std::atomic<LONG> playMediaState{-1};
  std::atomic<LONG> lastErrorDetail{0};
  std::atomic<LONG> threads{0};  // media threads started and not yet ended

  // Keys the page sends (SIPSessionSendKey): straight to the channel while a media thread has it
  // sending, else kept until one does.
  std::mutex keysLock;
  bool keysOpen = false;
  std::vector<std::pair<INT32, BOOL>> pendingKeys;

  // The call's switches read by the hooks.
  std::atomic<LONG> disableAudioInput{0};
  std::atomic<LONG> disableAudioOutput{0};
  std::atomic<LONG> focus{0};
  std::atomic<LONG> conference{0};
  std::atomic<LONG> userHold{0};

  // Conference legs (under legsLock), the capture side's resampler.
  std::mutex legsLock;
  std::vector<ConferenceLeg> conferenceLegs;
  std::unique_ptr<dederi::ACMAudioResampler> captureResampler;
  std::unique_ptr<dederi::ACMAudioResampler> recordResampler;

  // A sound played into the call, and the ring through which the local user hears it.
  std::shared_ptr<SoundCallSource> sound;
  std::mutex soundLock;
  ZELCBUFFER* soundResampleBuffer = nullptr;

  // Recording: only tried by the hooks, never waited for.
  std::mutex recordLock;
  std::shared_ptr<CallRecording> recording;
  ZELCBUFFER* recordFarEnd = nullptr;
  std::atomic<INT32> recordRate{0};

  // Taps of the last audio sent and received, which the hooks write at the call's rate and the
  // audio scope reads. Made with the record and kept until it goes (the pointers never change), so
  // a scope sizes them (ZELCBufferReset) also before the media start; unsized they hold kTapBytes.
  static constexpr DWORD kTapBytes = 1600;  // 100 ms at 8 kHz
  ZELCBUFFER* sentTap = nullptr;
  ZELCBUFFER* receivedTap = nullptr;
};

// The call's media state, made on first use (empty pointer: null).
CallMedia* SIPCallMediaOf(const SIPTransactionPtr& transaction);
// The engine error of the call's last media-thread failure (0: none, or no media state yet).
LONG SIPCallMediaErrorDetail(const SIPTransactionPtr& transaction);

// ---- The channel of a call (the record's operations) ----
int SIPVoiceEngineInitialize(SIPVOICEENGINE* record, CallMedia* media);
// The codecs and the send side; receiving starts apart, once the channel plays.
int SIPVoiceEngineStartNetwork(SIPVOICEENGINE* record, CallMedia* media);
int SIPVoiceEngineStartReceive(SIPVOICEENGINE* record);
int SIPVoiceEngineStopNetwork(SIPVOICEENGINE* record);
int SIPVoiceEngineFinalize(SIPVOICEENGINE* record, CallMedia* media);
int SIPVoiceEngineLastError(SIPVOICEENGINE* record);
int SIPVoiceEngineGetLocalReceiver(SIPVOICEENGINE* record, int* rtpPort, int* rtcpPort, char* address);
int SIPVoiceEngineSetRecordingDevice(SIPVOICEENGINE* record, const ZELContainerPtr& container, int index);
int SIPVoiceEngineSetPlayoutDevice(SIPVOICEENGINE* record, const ZELContainerPtr& container, int index);
int SIPVoiceEngineGetSpeechInputLevel(SIPVOICEENGINE* record, const ZELContainerPtr& container);
int SIPVoiceEngineGetSpeechOutputLevel(SIPVOICEENGINE* record, const ZELContainerPtr& container);
// Records initialised and not yet finalised, process-wide.
LONG SIPVoiceEngineInitializedCount();
// The process-wide switch of automatic gain control (the container's MicrophoneAGC member), 1 at
// start; new channels take it.
void SIPSetMicrophoneAGC(BOOL enable);
BOOL SIPMicrophoneAGC();

// ---- Ports, addresses and SDP ----
BOOL SIPSetRTP(SIPTransactionPtr transaction, const char* localAddress);
BOOL RTPAllocatePortRange(int start, int end, BOOL even, SIPTransactionPtr transaction);
const char* SIPSDPGetConnectionIP(SIPTransactionPtr transaction);
BOOL SIPCopySDPBySource(INT32 source, SIPSDPInfo* destination, SIPTransactionPtr transaction);
BOOL SIPSessionHasChanged(INT32 source, SIPTransactionPtr transaction);
BOOL SIPApplyTelephoneEvent(const SIPSDPInfo* sdp, SIPTransactionPtr transaction);
BOOL SIPPrepareLocalSDP(std::string* out, DWORD flags, SIPTransactionPtr transaction);
BOOL SIPAdjustAudioDevices(SIPTransactionPtr transaction);
// The RTP port range of a call (the ZELSIP member SetPortRange; a first port of 0 means any).
void SIPSetRTPPortRange(const SIPTransactionPtr& transaction, int first, int last);
// The local receiver ports the channel holds.
void SIPGetRTPPorts(const SIPTransactionPtr& transaction, int* rtp, int* rtcp);

// ---- The media thread ----
bool SIPSessionStart(SIPTransactionPtr transaction, INT32 source);
BOOL SIPSessionEnterExclusive(const SIPTransactionPtr& transaction);
BOOL SIPSessionLeaveExclusive(const SIPTransactionPtr& transaction);
BOOL SIPSessionSignalToTerminate(const SIPTransactionPtr& transaction);
// Sends a key as a telephone event on the call's channel. The call is answered, and its media
// thread started, before the channel sends (the capture device opens first): a key sent meanwhile
// is kept (up to 32) and goes, in order, once the channel sends. 0 when it was refused.
BOOL SIPSessionSendKey(const SIPTransactionPtr& transaction, INT32 key, BOOL outOfBand);
BOOL SIPSessionSetAsActive(const SIPTransactionPtr& transaction, BOOL active);
BOOL SIPIsPastProceeding(const SIPTransactionPtr& transaction);
BOOL SIPResetRTP(SIPTransactionPtr transaction);
// Waits (bounded) until no media thread of the call runs; false after the time.
bool SIPWaitMediaThreads(const SIPTransactionPtr& transaction, DWORD milliseconds);
// For the end of the process: every media thread leaves its loop and tears its media down, and no
// new one starts; waits (bounded) until none is left. False after the time.
bool SIPEndAllMediaThreads(DWORD milliseconds);

// ---- The hooks ----
int SIPVEAttachProcessing(SIPVOICEENGINE* record, const SIPTransactionPtr& transaction, BOOL attach);
// The processing of one block (also what the engine's hooks call).
void SIPVECaptureProcess(const SIPTransactionPtr& call, INT16* block, int bytes, int rate);
void SIPVEPlaybackProcess(const SIPTransactionPtr& call, INT16* block, int bytes, int rate);
// The sound source the sound player feeds into the call (made on first use).
std::shared_ptr<SoundCallSource> SIPCallSoundSource(const SIPTransactionPtr& transaction);
// Starts recording the call into a WAV file (near and far end mixed); a password enciphers it when
// the file is closed. 0, or 2 when the file cannot be made.
INT32 SIPStartRecordCall(const SIPTransactionPtr& transaction, const char* path, const char* password,
                         const char* description);
// Completes and closes the call's recording file; 1 when one was open.
BOOL SIPCloseRecordFiles(const SIPTransactionPtr& transaction);
// Blocks the capture hook could not queue for the writer (a full queue).
LONG SIPRecordDroppedBlocks();

// ---- Activity and focus ----
// The container a call's hooks and activity use (the ZELSIP objects' owner once they exist; until
// then the main container, or none).
using SIPCallContainerLookup = ZELContainerPtr (*)(const SIPTransactionPtr& call);
void SIPSetCallContainerLookup(SIPCallContainerLookup lookup);
ZELContainerPtr SIPCallContainer(const SIPTransactionPtr& call);
BOOL ZELVERegister(SIPTransactionPtr transaction, BOOL add);
BOOL ZELVERefreshActivity(const SIPTransactionPtr& transaction);
BOOL SIPSetFocus(const SIPTransactionPtr& transaction, BOOL focus);
BOOL SIPFocusCall(const SIPTransactionPtr& transaction, BOOL focus);
BOOL SIPIsAncestorOnHold(const SIPTransactionPtr& transaction);
// Puts the call into the local conference or takes it out.
void SIPSetConference(const SIPTransactionPtr& transaction, BOOL conference);
// The calls registered for the container's activity, the conference snapshot (weak ids) and the
// focused call's weak id (0: none).
LONG ZELVEActivityCount(const ZELContainerPtr& container);
// Copies at most `max` conference calls' weak ids; the number copied.
int ZELVEConferenceSnapshot(const ZELContainerPtr& container, DWORD* ids, int max);
DWORD ZELVEFocusedCall(const ZELContainerPtr& container);

// A container's own voice-engine wrapper (OpenAudioDevice) is swapped for another and retired under
// this lock held exclusively; a call's playback hook, on the engine's thread, reads the wrapper its
// container points to, and uses it, only under the lock held shared, so it never reaches a wrapper
// that is being freed.
std::shared_mutex& ZELContainerEngineLock();

// Fills the user agent's media table and the transport's media hooks with the above.
void ZELCallMediaInstall();
void ZELCallMediaUninstall();
