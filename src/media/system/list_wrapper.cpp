/*
 * Maintains a doubly linked list of heap-allocated nodes and a running count. The pushes allocate
 * their node first and splice it in under the lock. Removals, including the destructor's drain, go
 * through Erase, which takes no lock and deletes the node.
 */
#include "media/system/list_wrapper.h"

#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

ListWrapper::ListWrapper() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

ListWrapper::~ListWrapper() {
  if (!Empty()) {
    Trace::Add(kTraceMemory, kTraceUtility, -1, "Potential memory leak in ListWrapper");
    // PopFront returns -1 once the list is empty, which ends the loop.
    while (PopFront() == 0) {
    }
  }
}

void ListWrapper::LinkBack(ListItem* item) {
  CriticalSectionScoped guard(lock_.get());
  item->prev_ = last_;
  if (last_ != nullptr) last_->next_ = item;
  // In an empty list both ends are null, so the new node becomes first and last at once.
  if (first_ == nullptr) first_ = item;
  last_ = item;
  ++size_;
}

int ListWrapper::PushBack(const void* item) {
  LinkBack(new ListItem(item));
  return 0;
}

int ListWrapper::PushBack(unsigned int item) {
  LinkBack(new ListItem(item));
  return 0;
}

int ListWrapper::PushFront(const void* item) {
  auto* new_item = new ListItem(item);
  CriticalSectionScoped guard(lock_.get());
  new_item->next_ = first_;
  if (first_ != nullptr) first_->prev_ = new_item;
  if (last_ == nullptr) last_ = new_item;
  first_ = new_item;
  ++size_;
  return 0;
}

int ListWrapper::PopFront() {
  // On an empty list this passes null, and Erase answers -1.
  return Erase(first_);
}

int ListWrapper::Erase(ListItem* item) {
  if (item == nullptr) return -1;
  // A node without a predecessor is the head, so first_ moves on; erasing a sole node leaves both
  // ends null. Membership is not checked, so the item must belong to this list.
  if (item->prev_ != nullptr) {
    item->prev_->next_ = item->next_;
  } else {
    first_ = item->next_;
  }
  if (item->next_ != nullptr) {
    item->next_->prev_ = item->prev_;
  } else {
    last_ = item->prev_;
  }
  --size_;
  // Fetch Next before erasing during a traversal, because the node is gone afterwards.
  delete item;
  return 0;
}

}  // namespace dederi
