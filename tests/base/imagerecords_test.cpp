/*
 * Checks who owns and who releases bitmaps, icons, menus, memory device contexts and counted
 * motion records. Most tests build a record, release it, then ask the system whether the
 * underlying object still exists, rather than trusting the record's own fields. Records placed in
 * heap memory must go through their Init function before use, and each has a matching release.
 */
#include "base/imagerecords.h"

#include <gtest/gtest.h>
#include <platform/gdi.h>

#include <cstring>

namespace {

// GetObjectA returns 0 for a deleted handle. Both a bitmap and a brush structure are tried, so one
// helper serves either type.
bool IsLiveObject(HANDLE object) {
  BITMAP bitmap{};
  LOGBRUSH brush{};
  return GetObjectA(object, sizeof bitmap, &bitmap) != 0 || GetObjectA(object, sizeof brush, &brush) != 0;
}

TEST(ImageRecords, EveryNewImagePointerHoldsAnEmptyBitmap) {
  auto check = [](const ZELBitmapPtr& pointer) {
    ASSERT_TRUE(pointer.IsSet());
    EXPECT_EQ(nullptr, pointer->handle);
    EXPECT_EQ(0, pointer->width);
    EXPECT_EQ(0, pointer->height);
    EXPECT_TRUE(pointer->ownsHandle);
  };
  auto* slot = static_cast<ZELBitmapPtr*>(HeapAllocExt(sizeof(ZELBitmapPtr)));
  BitmapSlotInit(slot);
  check(*slot);
  BitmapSlotFree(slot);

  auto* five = static_cast<ZELBitmapPtr*>(HeapAllocExt(5 * sizeof(ZELBitmapPtr)));
  BitmapSlot5Init(five);
  for (int i = 0; i < 5; ++i) check(five[i]);
  EXPECT_NE(five[0].get(), five[4].get());
  // Destroys the five pointers but not the memory they lie in, which is freed separately;
  // BitmapSlotFree above needs no such second step.
  BitmapSlot5Destroy(five);
  HeapFreeExt(five);

  ZELMOTION* motion = ZELMotionInit(HeapAllocExt(sizeof(ZELMOTION)));
  check(motion->bitmap);
  EXPECT_TRUE(IsValidTaggedRecord(motion, "+ZELMOTION"));
  EXPECT_EQ(1, motion->references);
  ZELMotionRelease(motion);
}

TEST(ImageRecords, BitmapRecordsOwnTheirHandle) {
  HBITMAP handle = CreateBitmap(12, 7, 1, 32, nullptr);
  ASSERT_NE(nullptr, handle);
  {
    ZELBitmapPtr first;
    first.InitNew(handle);
    EXPECT_EQ(12, first->width);
    EXPECT_EQ(7, first->height);
    // Copying shares the record instead of duplicating the bitmap, so clearing the first pointer
    // must leave the handle alive.
    ZELBitmapPtr second = first;
    first.Clear();
    EXPECT_TRUE(IsLiveObject(handle));  // a share remains
  }
  EXPECT_FALSE(IsLiveObject(handle));  // the last release deleted it
}

TEST(ImageRecords, HoldersDestroyIconsWithTheirBitmapsAndOtherObjects) {
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  { HandleHolder holder(brush); }
  EXPECT_FALSE(IsLiveObject(brush));

  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = CreateBitmap(16, 16, 1, 1, nullptr);
  info.hbmColor = CreateBitmap(16, 16, 1, 32, nullptr);
  HICON icon = CreateIconIndirect(&info);
  ASSERT_NE(nullptr, icon);
  // CreateIconIndirect copies both bitmaps, so the originals remain the caller's to delete.
  DeleteObject(info.hbmMask);
  DeleteObject(info.hbmColor);
  { HandleHolder holder(icon); }
  ICONINFO after{};
  EXPECT_FALSE(GetIconInfo(icon, &after));
  { HandleHolder empty; }
}

TEST(ImageRecords, MemoryDCReleaseOnlyForActiveRecords) {
  HDC screen = GetDC(nullptr);
  MemoryDCRecord record{};
  record.dc = CreateCompatibleDC(screen);
  record.bitmap = CreateCompatibleBitmap(screen, 8, 8);
  // The former object is kept because a bitmap cannot be deleted properly while selected into a
  // device context; the release has to put this one back first.
  record.previous = SelectObject(record.dc, record.bitmap);
  record.extra = CreateSolidBrush(RGB(9, 9, 9));
  ReleaseDC(nullptr, screen);

  MemoryDCRelease(&record);  // not active: nothing is released
  EXPECT_NE(nullptr, record.dc);
  EXPECT_TRUE(IsLiveObject(record.bitmap));
  EXPECT_TRUE(IsLiveObject(record.extra));

  // The handles are saved now because the release sets the record's fields to null.
  const HBITMAP bitmap = record.bitmap;
  const HGDIOBJ extra = record.extra;
  record.active = TRUE;
  MemoryDCRelease(&record);
  EXPECT_EQ(nullptr, record.dc);
  EXPECT_EQ(nullptr, record.bitmap);
  EXPECT_EQ(nullptr, record.extra);
  EXPECT_FALSE(IsLiveObject(bitmap));  // selected out first, so it could be deleted
  EXPECT_FALSE(IsLiveObject(extra));
}

TEST(ImageRecords, MotionRecordsLiveByTheirCount) {
  ZELMOTION* motion = ZELMotionInit(HeapAllocExt(sizeof(ZELMOTION)));
  // The record starts with a count of 1, so this makes 2: the first release leaves it alive and
  // the second frees it.
  ++motion->references;
  ZELMotionRelease(motion);
  ASSERT_TRUE(IsValidTaggedRecord(motion, "+ZELMOTION"));
  EXPECT_EQ(1, motion->references);
  ZELMotionRelease(motion);
  EXPECT_FALSE(IsValidMemoryBlock(motion, sizeof(ZELMOTION)));

  // A record whose count is already 0 is left alone.
  ZELMOTION* spent = ZELMotionInit(HeapAllocExt(sizeof(ZELMOTION)));
  spent->references = 0;
  ZELMotionRelease(spent);
  EXPECT_TRUE(IsValidTaggedRecord(spent, "+ZELMOTION"));
  // The release did nothing at count 0, so the record is taken apart and its block freed by hand.
  ZELMotionDestroy(spent);
  HeapFreeExt(spent);
}

TEST(ImageRecords, TextOutItems) {
  TextOutItem item;
  // Filling with a non-zero pattern first exposes any field the initialiser forgets.
  std::memset(&item, 0x5A, sizeof item);
  const RECT rect{1, 2, 3, 4};
  TextOutItemInit(&item, &rect);
  EXPECT_EQ(0xFF000000u, item.color);
  // The combined value is 0 only if all four words are.
  EXPECT_EQ(0u, item.words[0] | item.words[1] | item.words[2] | item.words[3]);
  EXPECT_EQ(3, item.rect.right);
  EXPECT_EQ(0.0f, item.size);
  TextOutItem other;
  std::memset(&other, 0, sizeof other);
  TextOutItemInit(&other, nullptr);
  EXPECT_EQ(0, other.rect.left);
}

TEST(ImageRecords, MenuHoldersDestroyTheirMenu) {
  static int destroyed;
  destroyed = 0;
  int menu = 0;
  // The callback adds the pointed-to 0 plus 1, so the counter shows that it ran exactly once and
  // received the right pointer. An empty or null holder must not change it.
  MenuHolderFree(MenuHolderInit(HeapNew<MenuHolder>(), &menu, [](void* m) { destroyed += *static_cast<int*>(m) + 1; }));
  EXPECT_EQ(1, destroyed);
  MenuHolderFree(MenuHolderInit(HeapNew<MenuHolder>(), nullptr, nullptr));
  MenuHolderFree(nullptr);
  EXPECT_EQ(1, destroyed);
}

}  // namespace
