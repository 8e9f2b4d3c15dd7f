// Heap blocks, counted buffers, string copies and tagged records.
//
// Every block comes from the process heap zeroed and two bytes longer than asked for, so a text
// written into exactly the requested size stays terminated. Exhaustion throws std::bad_alloc; it
// unwinds to the nearest thread, window-procedure or dispatch boundary.
//
// Records that travel by address (list items, timers, handles, delivery records) begin with a
// tag area; users check the address and the tag before they touch one.
#pragma once

#include <platform/types.h>

#include <new>
#include <utility>

// A zeroed block of size + 2 bytes; never returns null (throws std::bad_alloc).
void* HeapAllocExt(SIZE_T size);
// Grows or shrinks a block to size + 2 bytes; added bytes are zero. A null block allocates.
void* HeapReAllocExt(void* block, SIZE_T size);
// Frees a block of HeapAllocExt/StrDupExt/SizedBuffer; null is ignored.
void HeapFreeExt(void* block);
// The usable size of a heap block as the heap reports it (including the two spare bytes).
SIZE_T HeapSizeExt(const void* block);

// HeapBlockPtr, the owner of a heap block, is in base/heapptr.h.

// A copy of text in a zeroed block of strlen(text) + extra + 3 bytes; null copies as "".
char* StrDupExt(const char* text, SIZE_T extra = 0);

// Objects of the system's records live in process-heap blocks too.
template <class T, class... Args>
T* HeapNew(Args&&... args) {
  void* p = HeapAllocExt(sizeof(T));
  try {
    return new (p) T(std::forward<Args>(args)...);
  } catch (...) {
    HeapFreeExt(p);
    throw;
  }
}

template <class T>
void HeapDelete(T* object) {
  if (object == nullptr) return;
  object->~T();
  HeapFreeExt(object);
}

// Counted text buffer that owns its data block. The narrow form holds length + 3 bytes, the
// wide form 2 * length + 3, both zeroed, so a text of `length` characters is always terminated.
struct SizedBuffer {
  LONG length = 0;
  char* data = nullptr;

  SizedBuffer() = default;
  SizedBuffer(const SizedBuffer&) = delete;
  SizedBuffer& operator=(const SizedBuffer&) = delete;
  ~SizedBuffer() { Free(); }

  // n <= 0 gives {0, null}; the previous data is freed first.
  char* Alloc(LONG n);
  WCHAR* AllocWide(LONG n);
  // Frees the data; the length is left as it was.
  void Free();
  void Clear() { Free(); }
  // Frees the old data and takes p (a heap block); the caller sets the length.
  void Attach(void* p);
  // Zeroes the first `length` bytes before freeing: for passwords, keys and signature blocks.
  void Wipe();
  void WipeAttach(void* p);

  WCHAR* Wide() const { return reinterpret_cast<WCHAR*>(data); }
};

// Tagged record header: a 65-byte tag area ("+" and the upper-case record name, NUL padded)
// and a word that record kinds numbering their instances use as a serial.
inline constexpr SIZE_T kTagAreaSize = 65;
inline constexpr SIZE_T kTagMaxLength = 64;

struct TaggedHeader {
  char tag[kTagAreaSize];
  DWORD serial;
};

// Zeroes the header and writes the tag (at most 64 characters).
void TaggedHeaderInit(void* record, const char* tag);

// 1 when [address, address + size) lies wholly inside one live heap block. Never reads the memory.
BOOL IsValidMemoryBlock(const void* address, SIZE_T size);

// 1 when the record's tag area begins with the expected tag (compared on at most 64 characters).
BOOL CheckTag(const char* expected, const void* record);

// A record is valid when it is a live heap block of its full size and carries its tag.
template <class T>
BOOL IsValidTaggedRecord(const T* record, const char* tag) {
  return IsValidMemoryBlock(record, sizeof(T)) && CheckTag(tag, record);
}

// Milliseconds from a GetTickCount stamp to now, in 32-bit arithmetic (survives the wrap).
DWORD TickCountSince(DWORD stamp);
