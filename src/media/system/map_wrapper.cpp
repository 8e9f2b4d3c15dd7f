/*
 * Keeps heap-allocated MapItem nodes in a std::map ordered by id. The map owns the nodes but not
 * the objects they point to, and each traversal step looks the current id up again.
 */
#include "media/system/map_wrapper.h"

#include "media/system/trace.h"

namespace dederi {

MapWrapper::~MapWrapper() {
  if (!map_.empty()) {
    Trace::Add(kTraceMemory, kTraceUtility, -1, "Potential memory leak in MapWrapper");
    for (auto& entry : map_) delete entry.second;
  }
}

int MapWrapper::Insert(int id, void* item) {
  auto it = map_.find(id);
  if (it != map_.end()) {
    // Pointers to the old node obtained from Find, First or Next dangle after a replacement.
    delete it->second;
    it->second = new MapItem(id, item);
  } else {
    map_.emplace(id, new MapItem(id, item));
  }
  return 0;
}

int MapWrapper::Erase(MapItem* item) {
  if (item == nullptr) return -1;
  // Erasure goes by id, so the node removed is whichever one the map now holds under it.
  return Erase(item->GetId());
}

int MapWrapper::Erase(int id) {
  auto it = map_.find(id);
  if (it == map_.end()) return -1;
  delete it->second;
  map_.erase(it);
  return 0;
}

MapItem* MapWrapper::First() const {
  return map_.empty() ? nullptr : map_.begin()->second;
}

MapItem* MapWrapper::Next(MapItem* item) const {
  if (item == nullptr) return nullptr;
  auto it = map_.find(item->GetId());
  // With ids 2, 5 and 9, the item after 5 is 9 and the one after 9 is null.
  if (it == map_.end() || ++it == map_.end()) return nullptr;
  return it->second;
}

MapItem* MapWrapper::Find(int id) const {
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : it->second;
}

}  // namespace dederi
