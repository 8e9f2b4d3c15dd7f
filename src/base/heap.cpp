/*
 * Hands out zeroed process-heap blocks and builds string copies, counted buffers and record tag
 * checks on them. Plain blocks and string copies add their spare bytes through an overflow check,
 * and exhaustion surfaces as std::bad_alloc. A SizedBuffer releases its old block before it takes
 * another, so it owns at most one at a time.
 */
#include "base/heap.h"

#include <platform/clock.h>
#include <platform/heap.h>

#include <cstring>

namespace {

constexpr DWORD kHeapFlags = HEAP_ZERO_MEMORY | HEAP_GENERATE_EXCEPTIONS;

void* RawAlloc(SIZE_T bytes) {
  void* p = HeapAlloc(GetProcessHeap(), kHeapFlags, bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// size + spare bytes, refusing a size whose total would wrap around.
SIZE_T WithSpare(SIZE_T size, SIZE_T spare) {
  if (size > static_cast<SIZE_T>(-1) - spare) throw std::bad_alloc();
  return size + spare;
}

}  // namespace

void* HeapAllocExt(SIZE_T size) {
  return RawAlloc(WithSpare(size, 2));
}

void* HeapReAllocExt(void* block, SIZE_T size) {
  if (block == nullptr) return HeapAllocExt(size);
  // The result goes to p first: when resizing fails, the old block is still allocated and still
  // the caller's.
  void* p = HeapReAlloc(GetProcessHeap(), kHeapFlags, block, WithSpare(size, 2));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void HeapFreeExt(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

SIZE_T HeapSizeExt(const void* block) {
  if (block == nullptr) return 0;
  // HeapSize reports failure as the largest SIZE_T, which is turned into 0 below.
  SIZE_T size = HeapSize(GetProcessHeap(), 0, block);
  return size == static_cast<SIZE_T>(-1) ? 0 : size;
}

char* StrDupExt(const char* text, SIZE_T extra) {
  if (text == nullptr) text = "";
  SIZE_T length = std::strlen(text);
  // Two of the three spare bytes come from HeapAllocExt's rule.
  char* copy = static_cast<char*>(HeapAllocExt(WithSpare(WithSpare(length, extra), 1)));
  // No terminator is copied because the block is already zero. "abc" with extra 4 gets 3 + 4 + 1 +
  // 2 = 10 bytes.
  std::memcpy(copy, text, length);
  return copy;
}

char* SizedBuffer::Alloc(LONG n) {
  Free();
  // Free keeps the length, so it is reset here; if RawAlloc throws, the buffer is left as {0,
  // null}.
  length = 0;
  if (n <= 0) return nullptr;
  data = static_cast<char*>(RawAlloc(static_cast<SIZE_T>(n) + 3));
  length = n;
  return data;
}

WCHAR* SizedBuffer::AllocWide(LONG n) {
  Free();
  length = 0;
  if (n <= 0) return nullptr;
  data = static_cast<char*>(RawAlloc(2 * static_cast<SIZE_T>(n) + 3));
  length = n;
  return Wide();
}

void SizedBuffer::Free() {
  HeapFreeExt(data);
  data = nullptr;
}

void SizedBuffer::Attach(void* p) {
  Free();
  data = static_cast<char*>(p);
}

void SizedBuffer::Wipe() {
  if (data != nullptr && length > 0) {
    // volatile so the zeroing survives the free that follows it.
    volatile char* bytes = data;
    for (LONG i = 0; i < length; ++i) bytes[i] = 0;
  }
  Free();
}

void SizedBuffer::WipeAttach(void* p) {
  Wipe();
  data = static_cast<char*>(p);
}

void TaggedHeaderInit(void* record, const char* tag) {
  auto* header = static_cast<TaggedHeader*>(record);
  std::memset(header, 0, sizeof(TaggedHeader));
  // The 65th byte stays zero from the memset, so a 64-character tag is still terminated.
  if (tag != nullptr) std::strncpy(header->tag, tag, kTagMaxLength);
}

BOOL IsValidMemoryBlock(const void* address, SIZE_T size) {
  if (address == nullptr) return FALSE;
  return HeapIsLiveRange(address, size) ? TRUE : FALSE;
}

BOOL CheckTag(const char* expected, const void* record) {
  if (expected == nullptr || record == nullptr) return FALSE;
  // Only the expected tag's own length is compared, so a longer tag that starts with it matches
  // too.
  SIZE_T n = strnlen(expected, kTagMaxLength);
  return std::memcmp(record, expected, n) == 0 ? TRUE : FALSE;
}

DWORD TickCountSince(DWORD stamp) {
  // Unsigned subtraction handles the wrap: stamp 0xFFFFFFF0 and a count of 0x10 give 0x20, 32 ms.
  return GetTickCount() - stamp;
}
