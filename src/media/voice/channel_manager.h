// The engine's channel registry: channels by id (0..31, the lowest free id first) and the scoped
// lookup through which every user reaches them. A ChannelScope holds the registry's reader lock
// while it holds a channel, and removing a channel takes the writer lock, so a channel is never
// deleted while another thread uses it through a scope.
//
// Locks: the items lock guards the table and the free ids; it is taken before the reader/writer
// lock. A thread must not open a scope while it holds one (a waiting remover holds back new
// readers).
#pragma once

#include <cstdint>
#include <memory>

namespace dederi {

class CriticalSectionWrapper;
class RWLockWrapper;

namespace voe {

class Channel;

class ChannelManager {
 public:
  static constexpr int32_t kMaxChannels = 32;

  // How channels are made: Channel::CreateChannel unless a test installs its own.
  using ChannelFactory = int32_t (*)(Channel*& channel, int32_t channelId, uint32_t instanceId);

  explicit ChannelManager(uint32_t instanceId);
  // Deletes every channel.
  ~ChannelManager();

  // Takes the lowest free id and makes its channel; false when no id is free or the channel
  // could not be made (the id is then free again).
  bool CreateChannel(int32_t& channelId);
  // Waits until no scope holds a channel, removes the channel and frees its id, then deletes it.
  // 0, or -1 for an unknown id.
  int32_t DestroyChannel(int32_t channelId);
  int32_t MaxNumOfChannels() const { return kMaxChannels; }
  int32_t NumOfChannels() const;
  // Copies the ids in ascending order, at most numOfChannels of them; numOfChannels becomes the
  // number copied.
  void GetChannelIds(int32_t* channelIds, int32_t& numOfChannels) const;
  void DestroyAllChannels();

  void SetChannelFactory(ChannelFactory factory);

 private:
  friend class ChannelScope;

  const uint32_t instance_id_;
  std::unique_ptr<CriticalSectionWrapper> items_lock_;
  std::unique_ptr<RWLockWrapper> rw_lock_;
  Channel* channels_[kMaxChannels] = {};  // by id
  bool id_free_[kMaxChannels];
  ChannelFactory factory_;
};

// A short-lived lookup: of one channel (ChannelPtr, null when there is none), or of every
// channel for iteration in ascending id order (GetFirstChannel / GetNextChannel, null at the
// end). Allocates nothing, so the 10 ms paths may use it.
class ChannelScope {
 public:
  ChannelScope(ChannelManager& manager, int32_t channelId);
  explicit ChannelScope(ChannelManager& manager);
  ~ChannelScope();

  ChannelScope(const ChannelScope&) = delete;
  ChannelScope& operator=(const ChannelScope&) = delete;

  Channel* ChannelPtr() const { return count_ == 1 ? channels_[0] : nullptr; }
  Channel* GetFirstChannel(int& iterator) const;
  Channel* GetNextChannel(int& iterator) const;
  // The id of the channel at `iterator` (after GetFirstChannel or GetNextChannel).
  int32_t ChannelId(int iterator) const { return ids_[iterator]; }

 private:
  ChannelManager& manager_;
  Channel* channels_[ChannelManager::kMaxChannels];
  int32_t ids_[ChannelManager::kMaxChannels];
  int count_ = 0;
};

}  // namespace voe
}  // namespace dederi
