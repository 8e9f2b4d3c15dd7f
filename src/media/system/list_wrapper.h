// Doubly linked list of untyped items. Only insertions take the list's lock; owners guard erasure and
// traversal of a list shared between threads.
#pragma once

#include <memory>

namespace dederi {

class CriticalSectionWrapper;

// Carries either a pointer or an unsigned value.
class ListItem {
 public:
  explicit ListItem(const void* item) : item_ptr_(item), item_(0) {}
  explicit ListItem(unsigned int item) : item_ptr_(nullptr), item_(item) {}
  virtual ~ListItem() = default;

  void* GetItem() const { return const_cast<void*>(item_ptr_); }
  unsigned int GetUnsignedItem() const { return item_; }

 private:
  friend class ListWrapper;
  ListItem* next_ = nullptr;
  ListItem* prev_ = nullptr;
  const void* item_ptr_;
  unsigned int item_;
};

class ListWrapper {
 public:
  ListWrapper();
  // Deletes the remaining list items (not what they point to) and traces the leak.
  virtual ~ListWrapper();
  ListWrapper(const ListWrapper&) = delete;
  ListWrapper& operator=(const ListWrapper&) = delete;

  unsigned int GetSize() const { return size_; }
  bool Empty() const { return first_ == nullptr && last_ == nullptr; }

  // 0.
  int PushBack(const void* item);
  int PushBack(unsigned int item);
  int PushFront(const void* item);
  // Erase the first item; -1 when empty.
  int PopFront();
  // Unlink and delete the item; -1 for null.
  int Erase(ListItem* item);

  ListItem* First() const { return first_; }
  ListItem* Last() const { return last_; }
  // Null-safe.
  ListItem* Next(ListItem* item) const { return item ? item->next_ : nullptr; }
  ListItem* Previous(ListItem* item) const { return item ? item->prev_ : nullptr; }

 private:
  void LinkBack(ListItem* item);

  std::unique_ptr<CriticalSectionWrapper> lock_;
  ListItem* first_ = nullptr;
  ListItem* last_ = nullptr;
  unsigned int size_ = 0;
};

}  // namespace dederi
