/*
 * Hands out channel ids and keeps the table from id to channel. Creation reserves an id under the
 * items lock, runs the factory with that lock released, then stores the result in the table.
 * Removal empties the table slot under both locks and deletes the channel after letting them go.
 * ChannelScope copies the pointers it finds into its own arrays, so iterating needs the items lock
 * only while the scope is being built.
 */
#include "media/voice/channel_manager.h"

#include "media/system/critical_section_wrapper.h"
#include "media/system/rw_lock_wrapper.h"
#include "media/voice/channel.h"

namespace dederi::voe {

ChannelManager::ChannelManager(uint32_t instanceId)
    : instance_id_(instanceId),
      items_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      rw_lock_(RWLockWrapper::CreateRWLock()),
      factory_(&Channel::CreateChannel) {
  for (bool& free : id_free_) free = true;
}

ChannelManager::~ChannelManager() {
  DestroyAllChannels();
}

void ChannelManager::SetChannelFactory(ChannelFactory factory) {
  CriticalSectionScoped lock(*items_lock_);
  factory_ = factory;
}

bool ChannelManager::CreateChannel(int32_t& channelId) {
  CriticalSectionScoped lock(*items_lock_);
  int32_t id = 0;
  while (id < kMaxChannels && !id_free_[id]) ++id;
  if (id == kMaxChannels) return false;
  // Reserved before the lock is left, so a concurrent CreateChannel cannot pick the same id while
  // the factory runs. Until the channel is stored, the id is taken but lookups still find null.
  id_free_[id] = false;
  ChannelFactory factory = factory_;
  lock.Leave();

  Channel* channel = nullptr;
  if (factory(channel, id, instance_id_) != 0 || channel == nullptr) {
    // A channel that could not be made gives its id back.
    CriticalSectionScoped relock(*items_lock_);
    id_free_[id] = true;
    return false;
  }
  CriticalSectionScoped relock(*items_lock_);
  channels_[id] = channel;
  channelId = id;
  return true;
}

int32_t ChannelManager::DestroyChannel(int32_t channelId) {
  if (channelId < 0 || channelId >= kMaxChannels) return -1;
  Channel* channel = nullptr;
  {
    CriticalSectionScoped lock(*items_lock_);
    WriteLockScoped exclusive(*rw_lock_);
    channel = channels_[channelId];
    if (channel == nullptr) return -1;
    channels_[channelId] = nullptr;
    id_free_[channelId] = true;
  }
  // The slot is already empty and no scope held the reader lock, so nobody can reach the channel
  // through the registry. Its destructor runs without holding up other lookups.
  delete channel;
  return 0;
}

int32_t ChannelManager::NumOfChannels() const {
  CriticalSectionScoped lock(*items_lock_);
  int32_t n = 0;
  for (Channel* c : channels_) n += c != nullptr ? 1 : 0;
  return n;
}

void ChannelManager::GetChannelIds(int32_t* channelIds, int32_t& numOfChannels) const {
  CriticalSectionScoped lock(*items_lock_);
  int32_t copied = 0;
  for (int32_t id = 0; id < kMaxChannels && copied < numOfChannels; ++id) {
    if (channels_[id] != nullptr) channelIds[copied++] = id;
  }
  numOfChannels = copied;
}

void ChannelManager::DestroyAllChannels() {
  Channel* doomed[kMaxChannels] = {};
  {
    CriticalSectionScoped lock(*items_lock_);
    WriteLockScoped exclusive(*rw_lock_);
    for (int32_t id = 0; id < kMaxChannels; ++id) {
      doomed[id] = channels_[id];
      channels_[id] = nullptr;
      id_free_[id] = true;
    }
  }
  for (Channel* channel : doomed) delete channel;
}

ChannelScope::ChannelScope(ChannelManager& manager, int32_t channelId) : manager_(manager) {
  CriticalSectionScoped lock(*manager_.items_lock_);
  if (channelId < 0 || channelId >= ChannelManager::kMaxChannels) return;
  Channel* channel = manager_.channels_[channelId];
  if (channel == nullptr) return;
  // Taken while the items lock is still held. Otherwise DestroyChannel could empty the slot and
  // delete the channel between the lookup and this line.
  manager_.rw_lock_->AcquireLockShared();
  channels_[0] = channel;
  ids_[0] = channelId;
  count_ = 1;
}

ChannelScope::ChannelScope(ChannelManager& manager) : manager_(manager) {
  CriticalSectionScoped lock(*manager_.items_lock_);
  for (int32_t id = 0; id < ChannelManager::kMaxChannels; ++id) {
    if (manager_.channels_[id] == nullptr) continue;
    channels_[count_] = manager_.channels_[id];
    ids_[count_] = id;
    ++count_;
  }
  // One shared hold covers all the copied channels. An empty scope takes none, and the destructor
  // tests the same count.
  if (count_ > 0) manager_.rw_lock_->AcquireLockShared();
}

ChannelScope::~ChannelScope() {
  if (count_ > 0) manager_.rw_lock_->ReleaseLockShared();
}

Channel* ChannelScope::GetFirstChannel(int& iterator) const {
  iterator = 0;
  return count_ > 0 ? channels_[0] : nullptr;
}

Channel* ChannelScope::GetNextChannel(int& iterator) const {
  // With two channels the iterator goes 0, 1, then 2 with null.
  if (iterator + 1 >= count_) {
    iterator = count_;
    return nullptr;
  }
  return channels_[++iterator];
}

}  // namespace dederi::voe
