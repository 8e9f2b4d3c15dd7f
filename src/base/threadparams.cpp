/*
 * Stamps the records that start threads with their tags; the media thread's block also gets its
 * completion event.
 */
#include "base/threadparams.h"

#include <platform/sync.h>

BEGINTHREADEXPARAM* BeginThreadExParamInit(BEGINTHREADEXPARAM* block) {
  TaggedHeaderInit(block, kBeginThreadExParamTag);
  block->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return block;
}

ZELTHUNKDATA* ZelThunkDataInit(ZELTHUNKDATA* block) {
  TaggedHeaderInit(block, kZelThunkDataTag);
  return block;
}
