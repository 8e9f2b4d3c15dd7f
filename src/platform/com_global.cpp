/*
 * Provides global memory blocks on top of malloc and an IStream that reads and writes such a
 * block. The Global functions look a handle up in one process-wide table, under one mutex, before
 * touching the block's record. A stream has its own position but shares the block's handle with
 * its clones through a counted record that has its own lock. Stream calls take that lock first and
 * the table's mutex second, inside the Global functions, so code holding the table's mutex must
 * not call into a stream.
 */
#include <platform/com.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct GlobalBlock {
  BYTE* data;
  SIZE_T size;
  SIZE_T capacity;
  UINT flags;
  // Outstanding GlobalLock calls on a movable block. While it is above zero the data must keep its
  // address, so GlobalReAlloc refuses to grow past capacity.
  UINT locks;
};

std::mutex g_globalLock;
// Keyed by handle: a fixed block's data address, or the record's own address for a movable one.
std::unordered_map<HGLOBAL, GlobalBlock*>& Blocks() {
  static auto* blocks = new std::unordered_map<HGLOBAL, GlobalBlock*>();
  return *blocks;
}

// Expects g_globalLock to be held, and the result may be used only while it is held, since
// GlobalFree can delete the record afterwards.
GlobalBlock* Find(HGLOBAL memory) {
  auto it = Blocks().find(memory);
  return it == Blocks().end() ? nullptr : it->second;
}

HGLOBAL HandleOf(GlobalBlock* block) {
  return (block->flags & GMEM_MOVEABLE) != 0 ? static_cast<HGLOBAL>(block) : static_cast<HGLOBAL>(block->data);
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // Capacity is at least 1 because malloc(0) may return null, which would look like a failure, and
  // a fixed block needs an address as its key.
  auto* block = new (std::nothrow) GlobalBlock{nullptr, bytes, std::max<SIZE_T>(bytes, 1), flags, 0};
  if (block != nullptr) {
    block->data = static_cast<BYTE*>((flags & GMEM_ZEROINIT) != 0 ? std::calloc(block->capacity, 1)
                                                                  : std::malloc(block->capacity));
  }
  if (block == nullptr || block->data == nullptr) {
    delete block;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_globalLock);
  const HGLOBAL handle = HandleOf(block);
  Blocks()[handle] = block;
  return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  std::lock_guard<std::mutex> lock(g_globalLock);
  GlobalBlock* block = Find(memory);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((flags & GMEM_MODIFY) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const bool movable = (block->flags & GMEM_MOVEABLE) != 0;
  if (bytes > block->capacity) {
    // A fixed block may only move when the caller allows it; a locked movable one may not move.
    if ((!movable && (flags & GMEM_MOVEABLE) == 0) || (movable && block->locks > 0)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // Growing by at least half keeps a run of small stream writes from reallocating each time.
    // With a capacity of 100, asking for 101 gives 150, while asking for 400 gives 400.
    const SIZE_T capacity = std::max(bytes, block->capacity + block->capacity / 2);
    // On failure realloc leaves the old memory alone, so block->data is replaced only after the
    // null check and the handle stays usable.
    auto* data = static_cast<BYTE*>(std::realloc(block->data, capacity));
    if (data == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // A fixed block's key is its data address, so the entry is moved to the new address. A movable
    // block is keyed by its record, which stays put.
    if (!movable) Blocks().erase(memory);
    block->data = data;
    block->capacity = capacity;
    if (!movable) Blocks()[HandleOf(block)] = block;
  }
  // Zeroes from the old size, not the old capacity: after shrinking from 80 to 20 and growing to
  // 50, bytes 20 to 49 still hold old data.
  if (bytes > block->size && (flags & GMEM_ZEROINIT) != 0) {
    std::memset(block->data + block->size, 0, bytes - block->size);
  }
  block->size = bytes;
  return HandleOf(block);
}

LPVOID GlobalLock(HGLOBAL memory) {
  std::lock_guard<std::mutex> lock(g_globalLock);
  GlobalBlock* block = Find(memory);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((block->flags & GMEM_MOVEABLE) != 0 && block->locks < GMEM_LOCKCOUNT) ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  std::lock_guard<std::mutex> lock(g_globalLock);
  GlobalBlock* block = Find(memory);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  // The last unlock returns FALSE too, so NO_ERROR is set to tell it from a failed call.
  if (--block->locks > 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  std::lock_guard<std::mutex> lock(g_globalLock);
  GlobalBlock* block = Find(memory);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return block->size;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  GlobalBlock* block;
  {
    std::lock_guard<std::mutex> lock(g_globalLock);
    block = Find(memory);
    if (block == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return memory;
    }
    Blocks().erase(memory);
  }
  std::free(block->data);
  delete block;
  return nullptr;
}

namespace {

// State shared by a stream and its clones: the block and whether the last reference frees it.
struct StreamShared {
  std::mutex lock;
  HGLOBAL memory;
  bool deleteOnRelease;
  std::atomic<LONG> refs{1};
};

class HGlobalStream final : public IStream {
 public:
  HGlobalStream(StreamShared* shared, ULONGLONG position) : shared_(shared), position_(position) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = --refs_;
    if (left == 0) {
      // The last stream frees the block before the record, because the handle is read from the
      // record.
      if (--shared_->refs == 0) {
        if (shared_->deleteOnRelease) GlobalFree(shared_->memory);
        delete shared_;
      }
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override {
    if (read != nullptr) *read = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(shared_->lock);
    const SIZE_T size = GlobalSize(shared_->memory);
    ULONG n = 0;
    // A position at or past the end reads nothing and still returns S_OK. With size 10, position 7
    // and cb 8, n is 3.
    if (position_ < size) n = static_cast<ULONG>(std::min<ULONGLONG>(cb, size - position_));
    if (n > 0) {
      auto* data = static_cast<BYTE*>(GlobalLock(shared_->memory));
      std::memcpy(pv, data + position_, n);
      GlobalUnlock(shared_->memory);
      position_ += n;
    }
    if (read != nullptr) *read = n;
    return S_OK;
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* written) override {
    if (written != nullptr) *written = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    std::lock_guard<std::mutex> lock(shared_->lock);
    const ULONGLONG end = position_ + cb;
    // Writing past the end grows the block first, and Resize zero-fills any gap left by a seek:
    // size 4, position 10 and cb 2 give size 12 with bytes 4 to 9 zero.
    if (end > GlobalSize(shared_->memory) && !Resize(end)) return STG_E_MEDIUMFULL;
    auto* data = static_cast<BYTE*>(GlobalLock(shared_->memory));
    std::memcpy(data + position_, pv, cb);
    GlobalUnlock(shared_->memory);
    position_ = end;
    if (written != nullptr) *written = cb;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard<std::mutex> lock(shared_->lock);
    LONGLONG base;
    switch (origin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(GlobalSize(shared_->memory));
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    const LONGLONG target = base + move.QuadPart;
    // The position may lie past the end, but not before the start; a refused seek leaves it
    // unchanged.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition != nullptr) newPosition->QuadPart = position_;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER newSize) override {
    std::lock_guard<std::mutex> lock(shared_->lock);
    return Resize(newSize.QuadPart) ? S_OK : STG_E_MEDIUMFULL;
  }

  // Copies through Read and target->Write without holding the shared lock across the loop, since
  // the target may be a clone that takes the same lock. A count larger than the rest of the stream
  // ends normally when Read returns nothing.
  STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    ULONGLONG left = cb.QuadPart;
    ULONGLONG totalRead = 0;
    ULONGLONG totalWritten = 0;
    HRESULT hr = S_OK;
    BYTE chunk[4096];
    while (left > 0) {
      ULONG got = 0;
      hr = Read(chunk, static_cast<ULONG>(std::min<ULONGLONG>(left, sizeof chunk)), &got);
      if (FAILED(hr) || got == 0) break;
      totalRead += got;
      left -= got;
      ULONG put = 0;
      hr = target->Write(chunk, got, &put);
      totalWritten += put;
      if (FAILED(hr)) break;
    }
    if (read != nullptr) read->QuadPart = totalRead;
    if (written != nullptr) written->QuadPart = totalWritten;
    return hr;
  }

  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    std::lock_guard<std::mutex> lock(shared_->lock);
    stat->cbSize.QuadPart = GlobalSize(shared_->memory);
    stat->grfMode = STGM_READWRITE;
    return S_OK;
  }

  STDMETHODIMP Clone(IStream** clone) override {
    if (clone == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(shared_->lock);
    // The clone starts at this position and then moves on its own. This stream's own reference
    // keeps the shared record alive until the count is raised.
    auto* copy = new (std::nothrow) HGlobalStream(shared_, position_);
    if (copy == nullptr) return E_OUTOFMEMORY;
    ++shared_->refs;
    *clone = copy;
    return S_OK;
  }

  HGLOBAL Memory() {
    std::lock_guard<std::mutex> lock(shared_->lock);
    return shared_->memory;
  }

 private:
  // With the shared lock held.
  bool Resize(ULONGLONG size) {
    if (size > static_cast<SIZE_T>(-1)) return false;
    // GMEM_MOVEABLE lets a fixed block move too, which changes its handle, so the result must be
    // stored back. A movable block that someone has locked cannot grow past its capacity, and the
    // stream's caller then gets STG_E_MEDIUMFULL.
    const HGLOBAL moved = GlobalReAlloc(shared_->memory, static_cast<SIZE_T>(size), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (moved == nullptr) return false;
    shared_->memory = moved;
    return true;
  }

  std::atomic<LONG> refs_{1};
  StreamShared* shared_;
  ULONGLONG position_;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  if (memory == nullptr) {
    memory = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (memory == nullptr) return E_OUTOFMEMORY;
  } else {
    // A valid empty block also has size 0, so the last error is cleared first and tells the two
    // cases apart.
    SetLastError(NO_ERROR);
    if (GlobalSize(memory) == 0 && GetLastError() == ERROR_INVALID_HANDLE) return E_INVALIDARG;
  }
  auto* shared = new (std::nothrow) StreamShared();
  auto* created = shared == nullptr ? nullptr : new (std::nothrow) HGlobalStream(shared, 0);
  if (created == nullptr) {
    delete shared;
    return E_OUTOFMEMORY;
  }
  shared->memory = memory;
  shared->deleteOnRelease = deleteOnRelease != FALSE;
  *stream = created;
  return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* memory) {
  if (memory == nullptr) return E_INVALIDARG;
  *memory = nullptr;
  // Only streams made here are accepted: the cast gives null for a null pointer or another IStream
  // class.
  auto* ours = dynamic_cast<HGlobalStream*>(stream);
  if (ours == nullptr) return E_INVALIDARG;
  *memory = ours->Memory();
  return S_OK;
}
