// HeapBlockPtr: a heap block's owner. Apart from heap.h so that the many files that only allocate
// do not parse <memory>.
#pragma once

#include <memory>

#include "base/heap.h"

// Owns a heap block and frees it (HeapFreeExt) when it goes out of scope: HeapBlockPtr<char> for a
// text of StrDupExt, HeapBlockPtr<T> for a record of HeapAllocExt. No destructor runs (for objects
// of HeapNew, HeapDelete is the pair).
struct HeapBlockFree {
  void operator()(void* block) const { HeapFreeExt(block); }
};
template <class T>
using HeapBlockPtr = std::unique_ptr<T, HeapBlockFree>;
