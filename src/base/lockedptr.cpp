#include "base/lockedptr.h"

#include "base/lockedlist.h"

#include <atomic>

namespace {

// The registry: a list sorted by weak id (a number key), each item's value 1 the object's control
// block. Its lock is the registry's lock. Made on first use and kept to the end of the process so
// that pointers released by static destructors still find it.
struct Registry {
  LLRef holder{};
  DWORD lastId = 0;
  Registry() { LockedListCreate(&holder); }
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// Made before main so that the first registry use never races with its construction.
[[maybe_unused]] const Registry& g_registryAtStart = TheRegistry();

const void* IdKey(DWORD id) {
  return reinterpret_cast<const void*>(static_cast<ULONG_PTR>(id));
}

}  // namespace

bool DropShareIfNotLast(LockedPtrControl* control) {
  std::atomic_ref<LONG> count(const_cast<LONG&>(control->count));
  LONG seen = count.load(std::memory_order_relaxed);
  while (seen > 1) {
    if (count.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

bool LockedPtrDropLastShare(LockedPtrControl* control) {
  std::atomic_ref<LONG> count(const_cast<LONG&>(control->count));
  // Seen with acquire, a count of 1 is this share alone, and every weak id given before is seen.
  if (count.load(std::memory_order_acquire) == 1 && control->weakId == 0) {
    count.store(0, std::memory_order_relaxed);
  } else {
    LockedPtrRegistryEnter();
    const bool last = InterlockedDecrement(&control->count) == 0;
    if (last && control->weakId != 0) LockedPtrRegistryRemove(control->weakId);
    LockedPtrRegistryLeave();
    if (!last) return false;
  }
  LockedPtrControlFree(control);
  return true;
}

void LockedPtrRegistryEnter() {
  LockedListRefLock(&TheRegistry().holder);
}

void LockedPtrRegistryLeave() {
  LockedListRefUnlock(&TheRegistry().holder);
}

LockedPtrControl* LockedPtrControlCreate(void* object) {
  auto* control = static_cast<LockedPtrControl*>(HeapAllocExt(sizeof(LockedPtrControl)));
  control->count = 1;
  control->object = object;
  control->weakId = 0;
  control->inObjectBlock = 0;
  return control;
}

void LockedPtrControlFree(LockedPtrControl* control) {
  if (!control->inObjectBlock) HeapFreeExt(control);
}

void LockedPtrRegistryRemove(DWORD weakId) {
  LockedListRemoveKey(IdKey(weakId), &TheRegistry().holder);
}

LockedPtrControl* LockedPtrRegistryFind(DWORD weakId) {
  if (weakId == 0) return nullptr;
  LockedList* list = TheRegistry().holder.list;
  LONG position = LockedListFindSorted(list, IdKey(weakId), 0, TRUE, nullptr);
  if (position < 0) return nullptr;
  auto* item = static_cast<LLITEM*>(LockedListGetItem(list, position, TRUE));
  if (!IsLLItem(item)) return nullptr;
  return reinterpret_cast<LockedPtrControl*>(item->value1);
}

DWORD LockedPtrControlWeakId(LockedPtrControl* control) {
  if (control == nullptr) return 0;
  Registry& registry = TheRegistry();
  LockedPtrRegistryEnter();
  if (control->weakId == 0) {
    control->weakId = ++registry.lastId;
    LockedListInsertValue(&registry.holder, 0, IdKey(control->weakId), reinterpret_cast<ULONG_PTR>(control));
  }
  DWORD id = control->weakId;
  LockedPtrRegistryLeave();
  return id;
}

LONG LockedPtrRegistryCount() {
  return LockedListGetCount(TheRegistry().holder.list);
}
