// The common frame of a sub-interface method that names a channel: the initialised check (8026
// without a text), then a scoped lookup of the channel that keeps it alive for the call (8002 with
// the method's text, or without one when the text is null), then the channel method.
#pragma once

#include "media/voice/channel_manager.h"
#include "media/voice/shared_data.h"
#include "media/voice/voe_errors.h"
#include "media/voice/voice_channel.h"

namespace dederi::voe {

inline bool EngineInitialized(SharedData* shared) {
  if (shared->statistics().Initialized()) return true;
  shared->SetLastError(kVeNotInitialized, kTraceError);
  return false;
}

// `f` on the voice channel `channel` under a scoped lookup; -1 (or `failed`) with 8002 when there
// is none.
template <typename F, typename R = int>
R WithVoiceChannel(SharedData* shared, int channel, const char* lookupFailure, F f, R failed = -1) {
  ChannelScope scope(shared->channel_manager(), channel);
  VoiceChannel* c = dynamic_cast<VoiceChannel*>(scope.ChannelPtr());
  if (c == nullptr) {
    if (lookupFailure != nullptr) {
      shared->SetLastError(kVeChannelNotFound, kTraceError, lookupFailure);
    } else {
      shared->SetLastError(kVeChannelNotFound, kTraceError);
    }
    return failed;
  }
  return f(*c);
}

// The initialised check, then the lookup.
template <typename F>
int CallChannel(SharedData* shared, int channel, const char* lookupFailure, F f) {
  if (!EngineInitialized(shared)) return -1;
  return WithVoiceChannel(shared, channel, lookupFailure, f);
}

}  // namespace dederi::voe
