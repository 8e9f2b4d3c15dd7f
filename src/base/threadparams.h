// Small tagged records that start threads: the parameter block of the per-call media thread and the
// block of a watched process launch. Their users fill and free them; the constructors fix the tag and
// what every user relies on.
#pragma once

#include <platform/types.h>

#include "base/heap.h"
#include "base/marshal.h"

inline constexpr char kBeginThreadExParamTag[] = "+BEGINTHREADEXPARAM";
inline constexpr char kZelThunkDataTag[] = "+ZELTHUNKDATA";

// Belongs to the thread it starts: that thread adopts the envelope, signals `done` at its end, closes
// `done` and `thread` and frees the block.
struct BEGINTHREADEXPARAM {
  TaggedHeader header;
  HANDLE thread;  // set by the starter from the thread-creation result
  HANDLE done;    // manual-reset completion event, not signalled at first
  UINT_PTR parameter;
  ZELCCMARSHAL* transaction;  // one-shot envelope carrying the call's transaction
};

struct ZELTHUNKDATA {
  TaggedHeader header;
  HWND notify;
  HANDLE process;
  char* verb;
  char* file;
  char* parameters;
};

// Writes the tag and creates the completion event. Returns the block.
BEGINTHREADEXPARAM* BeginThreadExParamInit(BEGINTHREADEXPARAM* block);
ZELTHUNKDATA* ZelThunkDataInit(ZELTHUNKDATA* block);
