// The image and painting records the controls and the skin engine share: the bitmap record behind
// LockedPtr<ZELBitmap>, the holder of an icon or other GDI handle, the memory-DC record, the
// "+ZELMOTION" animation record, bitmap slots, the text-out item and the holder of a menu. Every
// image pointer made here holds a bitmap record (perhaps without a handle), never nothing.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/heap.h"
#include "base/lockedptr.h"

// Destroys an icon (GetIconInfo succeeds) with its mask and colour bitmaps, or deletes any other
// GDI object. Null is ignored.
void DeleteIconOrBitmap(HANDLE handle);

// A colour effect of a skin image: kind flags (1 grey "gcb", 2 alpha "acb", 4 two-colour map
// "mcb", 8 two-colour map with a mask "dlb"), the first value (the alpha of "acb", the fore colour
// of "mcb" and "dlb"), the second value (their back colour) and the area it applies to.
inline constexpr LONG SKINEFFECT_GCB = 1;
inline constexpr LONG SKINEFFECT_ACB = 2;
inline constexpr LONG SKINEFFECT_MCB = 4;
inline constexpr LONG SKINEFFECT_DLB = 8;
struct SkinEffect {
  LONG kinds = 0;
  DWORD first = 0;
  DWORD second = 0;
  RECT area{0, 0, 0, 0};
};

// An image: a bitmap or icon handle, owned by the record, with the bitmap's size (0 x 0 for an
// icon or without a handle), and what drawing learned of it: prepared once for alpha drawing,
// pixels already premultiplied (PNG), some pixel not opaque, and the colour effect to apply.
struct ZELBitmap {
  explicit ZELBitmap(HANDLE image = nullptr);
  ~ZELBitmap();
  ZELBitmap(const ZELBitmap&) = delete;
  ZELBitmap& operator=(const ZELBitmap&) = delete;

  BOOL prepared = FALSE;
  BOOL premultiplied = FALSE;
  BOOL loaded = FALSE;
  BOOL partialTransparency = FALSE;
  SkinEffect effect;
  LONG width = 0;
  LONG height = 0;
  DWORD referenceFlags = 0;  // 1: "center"
  HANDLE handle = nullptr;
  BOOL ownsHandle = FALSE;
};
using ZELBitmapPtr = LockedPtr<ZELBitmap>;

// Replaces the image's handle: the old one destroyed and the prepared, premultiplied and loaded
// flags cleared; the size read from the new bitmap (0 for an icon or null); loaded set for a handle.
void ZELBitmapSetHandle(ZELBitmap* image, HANDLE handle);

// An icon or any GDI object; destroyed with the holder (an icon with its two bitmaps).
struct HandleHolder {
  explicit HandleHolder(HANDLE h = nullptr) : handle(h) {}
  ~HandleHolder();
  HandleHolder(const HandleHolder&) = delete;
  HandleHolder& operator=(const HandleHolder&) = delete;
  HANDLE handle;
};

// A memory device context with its bitmap, the object it replaced and one more GDI object.
struct MemoryDCRecord {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
  HGDIOBJ extra;
  RECT source;
  RECT target;
  BOOL active;
  BOOL ended;
};
// Only for an active record: the previous object selected back, the bitmap, the DC and the extra
// object deleted and their fields cleared.
void MemoryDCRelease(MemoryDCRecord* record);

// The animation record, shared by reference count: its creator holds the first reference. One
// picture holds every frame side by side (or stacked when vertical); frames advance on a timer of
// the thread that started it.
struct ZELMOTION {
  TaggedHeader header;  // "+ZELMOTION"
  LONG references;
  HWND window;  // repainted on every step; may be none
  UINT_PTR timer;
  LONG offsetX;
  LONG offsetY;
  LONG frameWidth;
  LONG frameHeight;
  ZELBitmapPtr bitmap;
  double framesPerSecond;
  LONG frameCount;
  LONG period;        // ms between frames
  LONG currentFrame;  // -1: the natural first frame
  DWORD lastStep;
  LONG playRequests;
  LONG stopToFrame;  // -1 keeps the current frame
  LONG stopAtLastFrame;
  LONG autoPlay;
  LONG inversePlay;
  LONG vertical;
  DWORD referenceFlags;
  UINT_PTR releaseTimer;  // the deferred release's timer
  // A splash's: the host window it covers, its outer window, where the frame goes (a negative
  // coordinate centres it), the inner window's size and the skin's stop-at-first-frame value.
  HWND host;
  HWND outer;
  POINT position;
  LONG displayWidth;
  LONG displayHeight;
  LONG autoStop;
};
// Makes the record in a zeroed heap block (HeapAllocExt(sizeof(ZELMOTION))): an empty bitmap, the
// tag, one reference.
ZELMOTION* ZELMotionInit(void* block);
// Kills the record's window timer when one is set and destroys its bitmap pointer.
void ZELMotionDestroy(ZELMOTION* record);
// Lowers the count when above 0; at 0 the record is destroyed and freed. A count already at 0
// does nothing. The count is changed atomically: several threads may hold references.
void ZELMotionRelease(ZELMOTION* record);

// Bitmap pointers constructed in place with an empty bitmap record, and destroyed; the Free form
// also frees the block holding one pointer. The "5" forms handle five consecutive pointers.
void BitmapSlotInit(ZELBitmapPtr* slot);
void BitmapSlotDestroy(ZELBitmapPtr* slot);
void BitmapSlotFree(ZELBitmapPtr* slot);
void BitmapSlot5Init(ZELBitmapPtr* slots);
void BitmapSlot5Destroy(ZELBitmapPtr* slots);

// An item of text to draw: opaque black, the rectangle when one is given, size 0.
struct TextOutItem {
  DWORD words[4];
  DWORD color;  // ARGB
  RECT rect;
  float size;
};
TextOutItem* TextOutItemInit(TextOutItem* item, const RECT* rect);

// A menu kept by a record below the menu code (a skin painter, a window record): the menu's
// library passes its destroy call with it.
struct MenuHolder {
  void* menu = nullptr;
  void (*destroy)(void* menu) = nullptr;
};
MenuHolder* MenuHolderInit(MenuHolder* holder, void* menu, void (*destroy)(void* menu));
// Destroys the held menu and frees the holder (a heap holder of HeapNew). Null is ignored.
void MenuHolderFree(MenuHolder* holder);

// Writes the bitmap's bits in the layout `info` describes as a BMP file, with the colour table the
// bits were read with. The file appears whole or not at all: it is written beside the path and
// renamed into place. 1 on success, 0 when the bits cannot be read or the file cannot be written.
BOOL SaveBitmapToFile(const char* path, const BITMAPINFO* info, HBITMAP bitmap);
