// The process heap, and the registry of its live blocks.
//
// Blocks come from calloc/free. The heap records every live block (address and the size asked
// for) so that HeapSize can answer and HeapIsLiveRange can tell whether an address range lies in
// one live block without ever reading the memory: on Linux a read of a stale or foreign address
// cannot be caught, so the system never probes memory. The heap never allocates through
// operator new, so a global operator new may be built on HeapAlloc. Stands on types.h and the C
// library.
#pragma once

#include <platform/types.h>

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GROWABLE 0x00000002
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010

HANDLE GetProcessHeap();
// With HEAP_GENERATE_EXCEPTIONS an exhausted heap throws std::bad_alloc instead of answering null.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// Bytes beyond the old size are zero. A null block, or one the heap did not give out, fails.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes);
// Null is accepted; an address the heap did not give out (or gave out and took back) fails
// with ERROR_INVALID_PARAMETER and is left alone.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
// The size asked for, or (SIZE_T)-1 for an address that is not a live block.
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID memory);
// Without a block, TRUE; with one, whether it is live.
BOOL HeapValidate(HANDLE heap, DWORD flags, LPCVOID memory);

// True when [p, p + bytes) lies wholly inside one live heap block; false for null.
bool HeapIsLiveRange(const void* p, SIZE_T bytes);

// Bytes in live blocks, and the most there were since the last reset: tests bound the memory that
// an operation needs with them.
SIZE_T HeapLiveBytes();
SIZE_T HeapPeakBytes();
void HeapResetPeak();
// Live blocks: with the bytes, what tests compare before and after an operation.
SIZE_T HeapLiveBlocks();
// Gives the pages of free memory back to the system (the C library keeps freed blocks for reuse);
// answers 0, as the size of the largest free block is not known.
SIZE_T HeapCompact(HANDLE heap, DWORD flags);
// Makes the pages wholly inside [start, start + bytes) present and writable in one call, for a new
// block that is about to be written over whole: a page fault per page costs several times what
// the bulk call costs per page. The contents do not change; where the system lacks the call,
// nothing happens.
void HeapPrefaultForWriting(const void* start, SIZE_T bytes);
// A block as HeapAlloc gives it (zeroed, live until HeapFree), whose pages are made present before
// they are zeroed: for a large record that is written whole as soon as it is made.
LPVOID HeapAllocPresent(HANDLE heap, DWORD flags, SIZE_T bytes);
// A zeroed block that the heap does not list, for a record that nothing looks up by its address:
// HeapSize, HeapValidate and HeapIsLiveRange do not know it, and the live counts leave it out. It
// costs no registry entry and no shared counter, and goes back with HeapFreeUnlisted only.
// Exhaustion throws std::bad_alloc.
LPVOID HeapAllocUnlisted(SIZE_T bytes);
void HeapFreeUnlisted(LPVOID memory);
