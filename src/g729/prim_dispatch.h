// The CPU dispatch table: 94 rows of primitives, one entry per column, constant for the
// life of the process. Rows 19 to 93 are the speech-coding primitives; a row whose
// primitive is not built yet has no name and null entries.
#pragma once

#include <cstdint>

#include "g729/prim_cpu.h"

using PrimEntry = void (*)();

struct PrimDispatchRow {
  const char* name;
  PrimEntry column[kPrimColumns];
};

constexpr int kPrimDispatchRows = 94;
extern const PrimDispatchRow PrimDispatchTable[kPrimDispatchRows];

// A column's name as tests and benchmarks print it: "generic", "sse2", "sse3", "ssse3", "sse41", "avx".
inline const char* PrimColumnName(int column) {
  static constexpr const char* kNames[kPrimColumns] = {"generic", "sse2", "sse3", "ssse3", "sse41", "avx"};
  return column >= 0 && column < kPrimColumns ? kNames[column] : "?";
}

// Casts a table entry to its primitive's signature.
template <class Fn>
Fn PrimEntryAs(int row, int column) {
  return reinterpret_cast<Fn>(PrimDispatchTable[row].column[column]);
}

// The entry of a row in the current column; the index is read afresh on every call.
template <class Fn>
Fn PrimCurrent(int row) {
  return PrimEntryAs<Fn>(row, PrimDispatchIndex.load(std::memory_order_relaxed));
}

template <class Fn>
PrimEntry PrimMakeEntry(Fn fn) {
  return reinterpret_cast<PrimEntry>(fn);
}
