// The call media the user agent drives: the per-call channel and RTP ports, the local SDP, the
// media session and its teardown. The call-media library fills the table at start-up; without it a
// call cannot prepare its media (Invite and AcceptInvite answer ZELERROR_OUTOFRANGE) and no media
// starts. Every entry may be left null.
#pragma once

#include <platform/types.h>

#include <string>

#include "sip/transaction.h"

// SDP sources of a media start.
inline constexpr INT32 SIP_SDP_FROM_ANSWER = 1;   // the SDP of an answer this side received
inline constexpr INT32 SIP_SDP_FROM_REQUEST = 2;  // the SDP of the peer's request

struct SIPCallMediaTable {
  // The call's voice-engine channel and local RTP port; 0 on failure.
  BOOL (*SetRTP)(const SIPTransactionPtr& call);
  // The call's SDP: with `offer` an offer, else the answer to the SDP the call received (an offer
  // when it received none); 0 on failure.
  BOOL (*PrepareLocalSDP)(const SIPTransactionPtr& call, BOOL offer, std::string* sdp);
  void (*AdjustAudioDevices)(const SIPTransactionPtr& call);
  // Starts the call's media, or takes it over with a new SDP; the source says which SDP.
  BOOL (*SessionStart)(const SIPTransactionPtr& call, INT32 source);
  // Detaches the call's media hooks and stops its network (the first steps of a hang-up).
  void (*StopMedia)(const SIPTransactionPtr& call);
  // Gives up the call's ports and channel settings (a redirected call).
  void (*ResetRTP)(const SIPTransactionPtr& call);
  // The voice engine's activity after a hold change.
  void (*RefreshActivity)(const SIPTransactionPtr& call);
  // 1 while a media thread of the call streams (holds or waits for the call's media, up to the end
  // of its teardown).
  BOOL (*IsStreaming)(const SIPTransactionPtr& call);
  // Sends a key as a telephone event (out of band, or as tones in the audio) on the call's channel;
  // a key sent while the media thread is still starting goes once the channel sends. 0 when it was
  // refused (no media thread started, or the channel refused it).
  BOOL (*SendKey)(const SIPTransactionPtr& call, INT32 key, BOOL outOfBand);
};

// Installs the table (null: none); the table must outlive its use.
void SIPSetCallMediaTable(const SIPCallMediaTable* table);

namespace sipagent {

// The entries, each a no-op (or a failure) without the table or the entry.
BOOL MediaSetRTP(const SIPTransactionPtr& call);
BOOL MediaPrepareLocalSDP(const SIPTransactionPtr& call, BOOL offer, std::string* sdp);
void MediaAdjustAudioDevices(const SIPTransactionPtr& call);
BOOL MediaSessionStart(const SIPTransactionPtr& call, INT32 source);
void MediaStop(const SIPTransactionPtr& call);
void MediaResetRTP(const SIPTransactionPtr& call);
void MediaRefreshActivity(const SIPTransactionPtr& call);
BOOL MediaIsStreaming(const SIPTransactionPtr& call);
// Without the entry, straight to the call's voice-engine record.
BOOL MediaSendKey(const SIPTransactionPtr& call, INT32 key, BOOL outOfBand);
// Asks the call's media thread to end (the transport's hook).
void MediaSignalToTerminate(const SIPTransactionPtr& call);

}  // namespace sipagent
