/*
 * Passes the user agent's media requests on to functions that a media library installs, so callers
 * need no null checks. The installed table is one atomic pointer, read again at each use. Two
 * wrappers differ: sending a key can fall back to the voice engine, and the request to terminate
 * goes through the transport's hooks.
 */
#include "call/agent/media_table.h"

#include <atomic>

#include "sip/services.h"

namespace {

std::atomic<const SIPCallMediaTable*> g_table{nullptr};

// With no table installed, an empty static one stands in. Its entries are all null, so the
// wrappers test just the entry.
const SIPCallMediaTable& Table() {
  static const SIPCallMediaTable none{};
  const SIPCallMediaTable* table = g_table.load();
  return table != nullptr ? *table : none;
}

}  // namespace

// Stores the pointer without copying the table; null brings back the empty one.
void SIPSetCallMediaTable(const SIPCallMediaTable* table) {
  g_table.store(table);
}

namespace sipagent {

BOOL MediaSetRTP(const SIPTransactionPtr& call) {
  return Table().SetRTP != nullptr ? Table().SetRTP(call) : 0;
}

BOOL MediaPrepareLocalSDP(const SIPTransactionPtr& call, BOOL offer, std::string* sdp) {
  return Table().PrepareLocalSDP != nullptr ? Table().PrepareLocalSDP(call, offer, sdp) : 0;
}

void MediaAdjustAudioDevices(const SIPTransactionPtr& call) {
  if (Table().AdjustAudioDevices != nullptr) Table().AdjustAudioDevices(call);
}

BOOL MediaSessionStart(const SIPTransactionPtr& call, INT32 source) {
  return Table().SessionStart != nullptr ? Table().SessionStart(call, source) : 0;
}

void MediaStop(const SIPTransactionPtr& call) {
  if (Table().StopMedia != nullptr) Table().StopMedia(call);
}

void MediaResetRTP(const SIPTransactionPtr& call) {
  if (Table().ResetRTP != nullptr) Table().ResetRTP(call);
}

void MediaRefreshActivity(const SIPTransactionPtr& call) {
  if (Table().RefreshActivity != nullptr) Table().RefreshActivity(call);
}

BOOL MediaIsStreaming(const SIPTransactionPtr& call) {
  return Table().IsStreaming != nullptr ? Table().IsStreaming(call) : 0;
}

BOOL MediaSendKey(const SIPTransactionPtr& call, INT32 key, BOOL outOfBand) {
  if (Table().SendKey != nullptr) return Table().SendKey(call, key, outOfBand);
  // SendDTMF reports success as 0, which is turned into 1 here; an unset call gives 0.
  return call.IsSet() && SIPVOICEENGINE::SendDTMF(&call->Media.VoiceEngine, key, outOfBand) == 0 ? 1 : 0;
}

void MediaSignalToTerminate(const SIPTransactionPtr& call) {
  const SIPHooks& hooks = SIPGetHooks();
  if (hooks.SIPSessionSignalToTerminate != nullptr) hooks.SIPSessionSignalToTerminate(call);
}

}  // namespace sipagent
