/*
 * Checks that the two record initialisers stamp blocks from HeapAllocExt with a tag that
 * validation accepts, and that a thread parameter block also gets an unsignalled completion event.
 */
#include "base/threadparams.h"

#include <gtest/gtest.h>
#include <platform/sync.h>

namespace {

TEST(ThreadParams, TaggedBlocksAndCompletionEvent) {
  auto* block = static_cast<BEGINTHREADEXPARAM*>(HeapAllocExt(sizeof(BEGINTHREADEXPARAM)));
  ASSERT_EQ(BeginThreadExParamInit(block), block);
  EXPECT_TRUE(IsValidTaggedRecord(block, kBeginThreadExParamTag));
  EXPECT_FALSE(IsValidTaggedRecord(block, kZelThunkDataTag));
  ASSERT_NE(block->done, nullptr);
  // A zero timeout only polls, so the test never blocks.
  EXPECT_EQ(WaitForSingleObject(block->done, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(block->done);
  // Manual reset: every waiter sees the completion.
  EXPECT_EQ(WaitForSingleObject(block->done, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(block->done, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  // The handle is stored in the block, so it is closed before the block is freed.
  CloseHandle(block->done);
  HeapFreeExt(block);

  auto* thunk = static_cast<ZELTHUNKDATA*>(HeapAllocExt(sizeof(ZELTHUNKDATA)));
  ZelThunkDataInit(thunk);
  EXPECT_TRUE(IsValidTaggedRecord(thunk, kZelThunkDataTag));
  EXPECT_EQ(thunk->header.serial, 0u);
  HeapFreeExt(thunk);
}

}  // namespace
