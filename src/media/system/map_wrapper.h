// Int-keyed ordered map of untyped items. It has no lock; its owners lock it.
#pragma once

#include <map>

namespace dederi {

class MapItem {
 public:
  MapItem(int id, void* item) : id_(id), item_(item) {}
  virtual ~MapItem() = default;

  void* GetItem() const { return item_; }
  int GetId() const { return id_; }
  unsigned int GetUnsignedId() const { return static_cast<unsigned int>(id_); }
  void SetItem(void* item) { item_ = item; }

 private:
  int id_;
  void* item_;
};

class MapWrapper {
 public:
  MapWrapper() = default;
  // Deletes the remaining map items (not what they point to) and traces the leak.
  ~MapWrapper();
  MapWrapper(const MapWrapper&) = delete;
  MapWrapper& operator=(const MapWrapper&) = delete;

  // Replaces an item with the same id. 0.
  int Insert(int id, void* item);
  // Delete the map item (not the object it points to). -1 for null or an absent id.
  int Erase(MapItem* item);
  int Erase(int id);

  int Size() const { return static_cast<int>(map_.size()); }
  MapItem* First() const;
  // The item with the next larger id; null when `item` is null, absent or last.
  MapItem* Next(MapItem* item) const;
  MapItem* Find(int id) const;

 private:
  std::map<int, MapItem*> map_;
};

}  // namespace dederi
