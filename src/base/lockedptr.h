// Locked shared pointer and the live-object registry.
//
// A record that several threads, windows or script objects can reach is owned jointly by the
// LockedPtr<T> values that point at it: a reference count in a shared control block, and a
// critical section per pointer value. The last pointer to let go destroys the record (a heap
// object made with HeapNew<T>). Holders that must not keep a record alive keep its weak id: a
// 32-bit number that the registry turns back into a pointer while the record lives and into an
// empty pointer afterwards; ids are handed out 1, 2, 3... and never reused.
//
// Lock order: a pointer's own lock, then the registry's lock. The decrement that may be the last
// happens under the registry's lock together with the removal of the registration at 0, so a
// weak-id lookup either takes its share before the last release or does not find the record;
// decrements that leave the count above 0 take no lock.
#pragma once

#include <platform/heap.h>
#include <platform/sync.h>
#include <platform/types.h>

#include <utility>

#include "base/heap.h"
#include "base/marshal.h"

struct LockedPtrControl {
  LONG volatile count;
  void* object;
  DWORD weakId;        // 0 until the first LockedPtrGetWeakId
  DWORD inObjectBlock; // the block lies in the object's block and goes with it: kLockedPtrInHeapBlock
                       // or kLockedPtrInUnlistedBlock (0: a block of its own)
};

inline constexpr DWORD kLockedPtrInHeapBlock = 1;
inline constexpr DWORD kLockedPtrInUnlistedBlock = 2;  // HeapAllocUnlisted

// Called with the object just before it is destroyed at the last release.
using LockedPtrDeleter = LONG (*)(void* object);

// Takes one from the count when it stays above 0; false (the count untouched) when this share may
// be the last.
bool DropShareIfNotLast(LockedPtrControl* control);

// Gives up a share that may be the last: false when others still hold one; true when it was the
// last, the control block is gone, and the caller destroys the object. A share whose object never
// had a weak id takes no registry lock: no look-up can find the object, and nobody else holds it.
bool LockedPtrDropLastShare(LockedPtrControl* control);
// Registry primitives behind the templates.
void LockedPtrRegistryEnter();
void LockedPtrRegistryLeave();
LockedPtrControl* LockedPtrControlCreate(void* object);
void LockedPtrControlFree(LockedPtrControl* control);
// Called with the registry's lock held, after the count reached 0.
void LockedPtrRegistryRemove(DWORD weakId);
// Called with the registry's lock held; null when the id is 0 or not registered.
LockedPtrControl* LockedPtrRegistryFind(DWORD weakId);
DWORD LockedPtrControlWeakId(LockedPtrControl* control);
// Number of registered weak ids (for diagnostics and tests).
LONG LockedPtrRegistryCount();

// Destroys an object whose last share went, and frees its block.
template <class T>
void LockedPtrDestroy(T* object, DWORD inObjectBlock, LockedPtrDeleter deleter) {
  if (object == nullptr) return;
  if (deleter != nullptr) deleter(object);
  if (inObjectBlock == kLockedPtrInUnlistedBlock) {
    object->~T();
    HeapFreeUnlisted(object);
  } else {
    HeapDelete(object);
  }
}

// Gives up one share of the object; the last one destroys it (after the deleter, when given).
template <class T>
void LockedPtrReleaseShare(T* object, LockedPtrControl* control, LockedPtrDeleter deleter = nullptr) {
  if (control == nullptr || DropShareIfNotLast(control)) return;
  // Read while the control block is there: it may lie in the object's block.
  const DWORD inObjectBlock = control->inObjectBlock;
  if (LockedPtrDropLastShare(control)) LockedPtrDestroy(object, inObjectBlock, deleter);
}

// Gives up two shares that the caller holds together. When they are all the object has and it
// never had a weak id, nobody else can reach it: it goes without an atomic step.
template <class T>
void LockedPtrReleaseTwoShares(T* object, LockedPtrControl* control) {
  if (control == nullptr) return;
  LONG* count = const_cast<LONG*>(&control->count);
  if (__atomic_load_n(count, __ATOMIC_ACQUIRE) == 2 && control->weakId == 0) {
    __atomic_store_n(count, 0, __ATOMIC_RELAXED);
    const DWORD inObjectBlock = control->inObjectBlock;
    LockedPtrControlFree(control);
    LockedPtrDestroy(object, inObjectBlock, nullptr);
    return;
  }
  LockedPtrReleaseShare(object, control);
  LockedPtrReleaseShare(object, control);
}

// Where LockedPtrNewShared puts the control block and the room after it in the object's block.
template <class T>
struct LockedPtrBlockLayout {
  static constexpr size_t kControlAt =
      (sizeof(T) + alignof(LockedPtrControl) - 1) / alignof(LockedPtrControl) * alignof(LockedPtrControl);
  static constexpr size_t kRoomAt = (kControlAt + sizeof(LockedPtrControl) + 15) / 16 * 16;
};

// A new object made from the arguments with its control block in the same heap block (one block
// instead of two), followed by `roomBytes` of zeroed room, 16-byte aligned (*room; null without
// room), that the caller may use while it holds a share. The one share (count 1) is the caller's:
// it hands it to a pointer (AdoptShare) or gives it back (LockedPtrReleaseShare).
template <class T, class... Args>
T* LockedPtrNewSharedIn(DWORD blockKind, size_t roomBytes, LockedPtrControl** control, void** room, Args&&... args) {
  using Layout = LockedPtrBlockLayout<T>;
  const size_t bytes = roomBytes ? Layout::kRoomAt + roomBytes : Layout::kControlAt + sizeof(LockedPtrControl);
  const bool unlisted = blockKind == kLockedPtrInUnlistedBlock;
  void* block = unlisted ? HeapAllocUnlisted(bytes) : HeapAllocExt(bytes);
  T* object;
  try {
    object = new (block) T(std::forward<Args>(args)...);
  } catch (...) {
    unlisted ? HeapFreeUnlisted(block) : HeapFreeExt(block);
    throw;
  }
  auto* made = reinterpret_cast<LockedPtrControl*>(static_cast<BYTE*>(block) + Layout::kControlAt);
  made->count = 1;
  made->object = object;
  made->weakId = 0;
  made->inObjectBlock = unlisted ? kLockedPtrInUnlistedBlock : kLockedPtrInHeapBlock;
  *control = made;
  if (room) *room = roomBytes ? static_cast<BYTE*>(block) + Layout::kRoomAt : nullptr;
  return object;
}

template <class T, class... Args>
T* LockedPtrNewSharedWithRoom(size_t roomBytes, LockedPtrControl** control, void** room, Args&&... args) {
  return LockedPtrNewSharedIn<T>(kLockedPtrInHeapBlock, roomBytes, control, room, std::forward<Args>(args)...);
}

// The same in a block the process heap does not list (HeapAllocUnlisted), for an object that is
// never looked up by its address.
template <class T, class... Args>
T* LockedPtrNewSharedUnlisted(size_t roomBytes, LockedPtrControl** control, void** room, Args&&... args) {
  return LockedPtrNewSharedIn<T>(kLockedPtrInUnlistedBlock, roomBytes, control, room, std::forward<Args>(args)...);
}

template <class T, class... Args>
T* LockedPtrNewShared(LockedPtrControl** control, Args&&... args) {
  return LockedPtrNewSharedWithRoom<T>(0, control, nullptr, std::forward<Args>(args)...);
}

// The control block of the object whose room (LockedPtrNewSharedWithRoom) starts at `room`.
template <class T>
LockedPtrControl* LockedPtrControlOfRoom(void* room) {
  using Layout = LockedPtrBlockLayout<T>;
  return reinterpret_cast<LockedPtrControl*>(static_cast<BYTE*>(room) - (Layout::kRoomAt - Layout::kControlAt));
}

template <class T>
class LockedPtr {
 public:
  LockedPtrDeleter deleter;
  CRITICAL_SECTION lock;
  const void* source;
  ZELCCMARSHAL* envelope;  // adopted without being freed
  LockedPtrControl* control;
  T* object;
  BOOL temporary;  // a weak-id result; the temporary-taking assignment deletes it

  LockedPtr() { Init(); }
  LockedPtr(const LockedPtr& other) {
    Init();
    ShareFrom(other);
  }
  LockedPtr& operator=(const LockedPtr& other) {
    Assign(other);
    return *this;
  }
  // A move hands the share over: the count and the registry are not touched, and the source is
  // left empty.
  LockedPtr(LockedPtr&& other) noexcept {
    Init();
    MoveFrom(other);
  }
  LockedPtr& operator=(LockedPtr&& other) noexcept {
    if (&other != this) MoveFrom(other);
    return *this;
  }
  ~LockedPtr() { Destroy(); }

  // Adopts an envelope (see Unmarshal).
  static LockedPtr* NewFromEnvelope(ZELCCMARSHAL* from) {
    auto* p = HeapNew<LockedPtr>();
    p->Unmarshal(from);
    return p;
  }

  // A new pointee made from the arguments, owned by this (freshly initialised) pointer.
  template <class... Args>
  T* InitNew(Args&&... args) {
    T* created = HeapNew<T>(std::forward<Args>(args)...);
    Attach(created);
    return created;
  }

  // Takes a HeapNew'ed object with a new control block; for a freshly initialised pointer (it does
  // not release what it held).
  void Attach(T* created) {
    deleter = nullptr;
    source = nullptr;
    object = created;
    control = LockedPtrControlCreate(created);
  }

  // Takes the object with a given control block (its count incremented) or a new one.
  void AttachShared(T* shared, LockedPtrControl* block) {
    deleter = nullptr;
    source = nullptr;
    object = shared;
    if (block != nullptr) {
      control = block;
      InterlockedIncrement(&block->count);
    } else {
      control = LockedPtrControlCreate(shared);
    }
  }

  // Takes over a share the caller holds (LockedPtrNewShared); for a freshly initialised pointer.
  void AdoptShare(T* shared, LockedPtrControl* block) {
    deleter = nullptr;
    source = nullptr;
    object = shared;
    control = block;
  }
  void Assign(const LockedPtr& from) {
    if (&from == this) return;
    ShareFrom(from);
  }

  // As Assign; a temporary source (a weak-id result) is deleted afterwards.
  void AssignTemp(LockedPtr* from) {
    if (from == this || from == nullptr) return;
    ShareFrom(*from);
    if (from->temporary) from->DeletePtr();
  }

  // The step behind every copy. The new share is taken under the source's lock before the old
  // one is dropped, and the two locks are never held together.
  void ShareFrom(const LockedPtr& from) {
    auto& src = const_cast<LockedPtr&>(from);
    LockedPtrDeleter newDeleter = nullptr;
    LockedPtrControl* newControl = nullptr;
    T* newObject = nullptr;
    EnterCriticalSection(&src.lock);
    if (src.control != nullptr) {
      newDeleter = src.deleter;
      newControl = src.control;
      newObject = src.object;
      InterlockedIncrement(&newControl->count);
    }
    LeaveCriticalSection(&src.lock);
    EnterCriticalSection(&lock);
    Release();
    if (newControl != nullptr) {
      deleter = newDeleter;
      control = newControl;
      object = newObject;
      source = &from;
    }
    LeaveCriticalSection(&lock);
  }

  // The step behind every move: as ShareFrom, but the source's share is taken over instead of a
  // new one. The pointer moved into is a copy as one copied is (Clear releases it): callers that
  // keep a returned pointer and clear it later rely on that.
  void MoveFrom(LockedPtr& from) {
    LockedPtrDeleter newDeleter = nullptr;
    LockedPtrControl* newControl = nullptr;
    T* newObject = nullptr;
    EnterCriticalSection(&from.lock);
    if (from.control != nullptr) {
      newDeleter = from.deleter;
      newControl = from.control;
      newObject = from.object;
      from.deleter = nullptr;
      from.source = nullptr;
      from.control = nullptr;
      from.object = nullptr;
    }
    LeaveCriticalSection(&from.lock);
    EnterCriticalSection(&lock);
    Release();
    if (newControl != nullptr) {
      deleter = newDeleter;
      control = newControl;
      object = newObject;
      source = &from;
    }
    LeaveCriticalSection(&lock);
  }

  // Drops this pointer's share; the last one destroys the object. A share that is not the last
  // is given up without the registry's lock: only the count's step to 0 must not meet a weak-id
  // lookup, and a lookup takes its share only while the count is above 0.
  void Release() {
    EnterCriticalSection(&lock);
    LockedPtrReleaseShare(object, control, deleter);
    // A pointer that keeps no share must not be able to give one up twice.
    deleter = nullptr;
    source = nullptr;
    envelope = nullptr;
    control = nullptr;
    object = nullptr;
    LeaveCriticalSection(&lock);
  }

  // Release and free a heap pointer value (weak-id results, the copies inside envelopes).
  void DeletePtr() { HeapDelete(this); }

  // A copy releases its share; every pointer forgets its remembered envelope.
  void Clear() { Unmarshal(nullptr); }

  // A new envelope sharing this pointer's object (which must be set).
  ZELCCMARSHAL* Marshal(DWORD freeOnAdopt);

  // Adopts the object of a live envelope of this process (a one-shot envelope is freed, a
  // reusable one remembered); a value that is not one changes nothing but the remembered envelope.
  // Null: a copied pointer releases its share.
  void Unmarshal(ZELCCMARSHAL* from);

  // Frees the remembered envelope.
  void FreeEnvelope();

  bool IsSet() const { return object != nullptr; }
  T* operator->() const { return object; }
  T* get() const { return object; }

 private:
  void Init() {
    deleter = nullptr;
    InitializeCriticalSection(&lock);
    source = nullptr;
    envelope = nullptr;
    control = nullptr;
    object = nullptr;
    temporary = FALSE;
  }

  // Nothing else may use a pointer while it is destroyed, so one that holds no share is let go
  // without taking its lock.
  void Destroy() {
    if (control != nullptr) Release();
    DeleteCriticalSection(&lock);
  }
};

template <class T>
void LockedPtrAttach(LockedPtr<T>* pointer, T* object) {
  pointer->Attach(object);
}

template <class T>
void LockedPtrAttachShared(T* object, LockedPtr<T>* pointer, LockedPtrControl* control) {
  pointer->AttachShared(object, control);
}

// The weak id of the pointer's object (which must be set), registering it on first request.
template <class T>
DWORD LockedPtrGetWeakId(const LockedPtr<T>& pointer) {
  return LockedPtrControlWeakId(pointer.control);
}

// A new heap pointer (temporary) sharing the object registered under the id, or an empty one for
// 0, an unknown or a stale id. found (optional) is 0 only when a non-zero id was not found.
// The caller deletes it (DeletePtr) or takes it with AssignTemp.
template <class T>
LockedPtr<T>* LockedPtrFromWeakIdEx(DWORD weakId, BOOL* found) {
  auto* result = HeapNew<LockedPtr<T>>();
  LockedPtrRegistryEnter();
  LockedPtrControl* control = LockedPtrRegistryFind(weakId);
  if (control != nullptr) {
    result->AttachShared(static_cast<T*>(control->object), control);
  } else {
    result->AttachShared(nullptr, nullptr);
  }
  result->temporary = TRUE;
  LockedPtrRegistryLeave();
  if (found != nullptr) *found = (weakId == 0 || control != nullptr) ? TRUE : FALSE;
  return result;
}

template <class T>
LockedPtr<T>* LockedPtrFromWeakId(DWORD weakId) {
  return LockedPtrFromWeakIdEx<T>(weakId, nullptr);
}

template <class T>
BOOL LockedPtrIsSet(LockedPtr<T> copy) {
  return copy.object != nullptr ? TRUE : FALSE;
}

// ---- Envelopes ----

// Writes the tag and gives the envelope its own share of the pointer's object; free-on-adopt 0.
template <class T>
void ZELCCMarshalCreate(ZELCCMARSHAL* envelope, LockedPtr<T> pointer) {
  MarshalEnvelopeWriteTag(envelope);
  auto* carried = HeapNew<LockedPtr<T>>();
  carried->ShareFrom(pointer);
  envelope->carried = carried;
  envelope->freeOnAdopt = 0;
}

// Marks the envelope dead, frees its carried pointer and the envelope. Anything that is not a
// live envelope of this process is left alone.
template <class T>
void ZELCCMarshalFree(ZELCCMARSHAL* envelope) {
  if (envelope == nullptr || !IsMarshalEnvelope(envelope)) return;
  MarshalEnvelopeRetire(envelope);
  if (envelope->carried != nullptr) static_cast<LockedPtr<T>*>(envelope->carried)->DeletePtr();
  envelope->carried = nullptr;
  HeapFreeExt(envelope);
}

template <class T>
ZELCCMARSHAL* LockedPtr<T>::Marshal(DWORD freeOnAdopt) {
  auto* created = static_cast<ZELCCMARSHAL*>(HeapAllocExt(sizeof(ZELCCMARSHAL)));
  ZELCCMarshalCreate<T>(created, *this);
  created->freeOnAdopt = freeOnAdopt;
  return created;
}

template <class T>
void LockedPtr<T>::Unmarshal(ZELCCMARSHAL* from) {
  EnterCriticalSection(&lock);
  if (from == nullptr) {
    if (source != nullptr) Release();
    envelope = nullptr;
  } else if (!IsMarshalEnvelope(from)) {
    envelope = nullptr;
  } else {
    ShareFrom(*static_cast<LockedPtr<T>*>(from->carried));
    if (from->freeOnAdopt == 1) {
      ZELCCMarshalFree<T>(from);
      envelope = nullptr;
    } else {
      envelope = from;
    }
  }
  LeaveCriticalSection(&lock);
}

template <class T>
void LockedPtr<T>::FreeEnvelope() {
  EnterCriticalSection(&lock);
  ZELCCMarshalFree<T>(envelope);
  envelope = nullptr;
  LeaveCriticalSection(&lock);
}
