#include "media/voice/channel.h"

#include "media/system/trace.h"
#include "media/voice/utility.h"

namespace dederi::voe {

// The engine has no voice channel implementation yet: every creation fails, so CreateChannel of
// the base interface answers 8013.
int32_t Channel::CreateChannel(Channel*& channel, int32_t channelId, uint32_t instanceId) {
  const int32_t id = VoEId(static_cast<int32_t>(instanceId), channelId);
  Trace::Add(kTraceMemory, kTraceVoice, id, "Channel::CreateChannel(channelId=%d, instanceId=%d)", channelId,
             instanceId);
  channel = nullptr;
  Trace::Add(kTraceError, kTraceVoice, id, "Channel::CreateChannel() no voice channel implementation");
  return -1;
}

}  // namespace dederi::voe
