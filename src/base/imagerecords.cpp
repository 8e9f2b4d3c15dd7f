/*
 * Controls the lifetime of image handles and of the records that hold them, and saves bitmaps as
 * BMP files. DeleteIconOrBitmap is the shared way to dispose of a handle that may be either kind.
 * Motion records and bitmap slots live in raw blocks, so their init functions construct members in
 * place and the matching destroy functions run the destructors by hand, which must happen before
 * the block is freed.
 */
#include "base/imagerecords.h"

#include <platform/files.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/fileext.h"
#include "base/timers.h"

void DeleteIconOrBitmap(HANDLE handle) {
  if (handle == nullptr) return;
  ICONINFO info{};
  // GetIconInfo doubles as the type test, since it fails for a bitmap. On success it creates
  // copies of the mask and colour bitmaps, which must be deleted along with the icon.
  if (GetIconInfo(static_cast<HICON>(handle), &info)) {
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    DestroyIcon(static_cast<HICON>(handle));
  } else {
    DeleteObject(static_cast<HGDIOBJ>(handle));
  }
}

ZELBitmap::ZELBitmap(HANDLE image) : handle(image), ownsHandle(TRUE) {
  BITMAP bitmap{};
  // GetObjectA returns the number of bytes stored, so the size is taken only when a full BITMAP
  // came back.
  if (image != nullptr && GetObjectA(image, sizeof bitmap, &bitmap) == static_cast<int>(sizeof bitmap)) {
    width = bitmap.bmWidth;
    height = bitmap.bmHeight;
  }
  loaded = image != nullptr;
}

ZELBitmap::~ZELBitmap() {
  if (ownsHandle && handle != nullptr) DeleteIconOrBitmap(handle);
  handle = nullptr;
  ownsHandle = FALSE;
  width = height = 0;
}

// Takes ownership of the handle. It must not be one the image already owns, because the old handle
// is deleted before the new one is stored.
void ZELBitmapSetHandle(ZELBitmap* image, HANDLE handle) {
  if (image == nullptr) return;
  if (image->handle != nullptr) {
    if (image->ownsHandle) DeleteIconOrBitmap(image->handle);
    image->prepared = image->premultiplied = image->loaded = FALSE;
  }
  image->handle = handle;
  image->ownsHandle = TRUE;
  image->width = image->height = 0;
  BITMAP bitmap{};
  ICONINFO icon{};
  // An icon keeps width and height 0; only a bitmap gets its size recorded.
  if (handle != nullptr && !GetIconInfo(static_cast<HICON>(handle), &icon) &&
      GetObjectA(handle, sizeof bitmap, &bitmap) == static_cast<int>(sizeof bitmap)) {
    image->width = bitmap.bmWidth;
    image->height = bitmap.bmHeight;
  }
  // These are set only if GetIconInfo succeeded, and are then copies that belong to this function.
  if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
  if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
  if (handle != nullptr) image->loaded = TRUE;
}

HandleHolder::~HandleHolder() {
  HANDLE taken = handle;
  handle = nullptr;
  DeleteIconOrBitmap(taken);
}

// Active stays set, but every released handle is nulled, so a second call finds nothing left to
// release.
void MemoryDCRelease(MemoryDCRecord* record) {
  if (record == nullptr || !record->active) return;
  // The earlier object is selected back first, because GDI does not delete a bitmap properly while
  // it is selected into a DC.
  if (record->previous != nullptr && record->dc != nullptr) SelectObject(record->dc, record->previous);
  record->previous = nullptr;
  DeleteIconOrBitmap(record->bitmap);
  record->bitmap = nullptr;
  if (record->dc != nullptr) DeleteDC(record->dc);
  record->dc = nullptr;
  if (record->extra != nullptr) DeleteObject(record->extra);
  record->extra = nullptr;
}

// Expects a zeroed block such as HeapAllocExt returns: only the header is cleared here, and the
// reference count is incremented, not set, so it starts at 1 only from zero.
ZELMOTION* ZELMotionInit(void* block) {
  auto* record = static_cast<ZELMOTION*>(block);
  TaggedHeaderInit(record, "+ZELMOTION");
  new (&record->bitmap) ZELBitmapPtr();
  record->bitmap.InitNew();
  record->currentFrame = -1;
  record->stopToFrame = -1;
  ++record->references;
  return record;
}

// Stops both timers before the bitmap goes. The block itself is left to the caller, as in
// ZELMotionRelease.
void ZELMotionDestroy(ZELMOTION* record) {
  if (record->timer != 0) {
    KillW32Timer(record->timer, nullptr);
    record->timer = 0;
  }
  if (record->releaseTimer != 0) {
    KillW32Timer(record->releaseTimer, nullptr);
    record->releaseTimer = 0;
  }
  record->bitmap.~ZELBitmapPtr();
}

void ZELMotionRelease(ZELMOTION* record) {
  if (record == nullptr) return;
  std::atomic_ref<LONG> references(record->references);
  LONG count = references.load();
  // A failed exchange reloads count and tries again. With two threads at 2, one stores 1 and the
  // other then stores 0, so only the latter destroys the record. A count already at 0 or below is
  // left alone.
  do {
    if (count <= 0) return;
  } while (!references.compare_exchange_weak(count, count - 1));
  if (count - 1 > 0) return;
  ZELMotionDestroy(record);
  HeapFreeExt(record);
}

void BitmapSlotInit(ZELBitmapPtr* slot) {
  new (slot) ZELBitmapPtr();
  slot->InitNew();
}

void BitmapSlotDestroy(ZELBitmapPtr* slot) {
  slot->~ZELBitmapPtr();
}

void BitmapSlotFree(ZELBitmapPtr* slot) {
  if (slot == nullptr) return;
  BitmapSlotDestroy(slot);
  HeapFreeExt(slot);
}

// Needs room for five adjacent slots; the memory stays the caller's, and BitmapSlot5Destroy does
// not free it.
void BitmapSlot5Init(ZELBitmapPtr* slots) {
  for (int i = 0; i < 5; ++i) BitmapSlotInit(&slots[i]);
}

void BitmapSlot5Destroy(ZELBitmapPtr* slots) {
  for (int i = 0; i < 5; ++i) BitmapSlotDestroy(&slots[i]);
}

TextOutItem* TextOutItemInit(TextOutItem* item, const RECT* rect) {
  item->words[0] = item->words[1] = item->words[2] = item->words[3] = 0;
  item->color = 0xFF000000u;
  // A null rect leaves the item's rectangle as it was.
  if (rect != nullptr) item->rect = *rect;
  item->size = 0.0f;
  return item;
}

MenuHolder* MenuHolderInit(MenuHolder* holder, void* menu, void (*destroy)(void* menu)) {
  holder->menu = menu;
  holder->destroy = destroy;
  return holder;
}

void MenuHolderFree(MenuHolder* holder) {
  if (!holder) return;
  // The menu is destroyed only when a callback was given, while the holder is freed either way.
  if (holder->menu && holder->destroy) holder->destroy(holder->menu);
  HeapDelete(holder);
}

BOOL SaveBitmapToFile(const char* path, const BITMAPINFO* info, HBITMAP bitmap) {
  if (!path || !*path || !info || !bitmap) return FALSE;
  const BITMAPINFOHEADER& header = info->bmiHeader;
  // biSizeImage may be 0 in a valid uncompressed header, but here it sizes the pixel buffer, so 0
  // is refused.
  if (header.biSizeImage == 0 || header.biHeight == 0 || header.biSize < sizeof(BITMAPINFOHEADER)) return FALSE;
  // Colour table entries take 4 bytes each: 256 colours after a 40-byte header make infoBytes 1064
  // and put the bits at offset 1078.
  const DWORD tableBytes = 4 * header.biClrUsed;
  const DWORD infoBytes = header.biSize + tableBytes;
  // GetDIBits fills the colour table of the copy it is given; the file takes that table.
  std::vector<BYTE> infoCopy(infoBytes);
  std::memcpy(infoCopy.data(), info, infoBytes);
  std::vector<BYTE> bits(header.biSizeImage);
  HDC screen = GetDC(nullptr);
  // A negative height marks a top-down bitmap; GetDIBits needs the plain count of lines.
  const LONG lines = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  const int read = GetDIBits(screen, bitmap, 0, static_cast<UINT>(lines), bits.data(),
                             reinterpret_cast<BITMAPINFO*>(infoCopy.data()), DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (read <= 0) return FALSE;

  // The 14-byte file header: "BM", the file's size, two reserved words, the offset of the bits.
  const WORD type = 0x4D42;
  const DWORD fileSize = header.biSizeImage + infoBytes + 14;
  const DWORD bitsOffset = infoBytes + 14;
  // Fields are copied to byte offsets because a struct would pad after the 2-byte type. Bytes 6 to
  // 9 stay zero as the reserved words.
  BYTE fileHeader[14] = {};
  std::memcpy(fileHeader, &type, 2);
  std::memcpy(fileHeader + 2, &fileSize, 4);
  std::memcpy(fileHeader + 10, &bitsOffset, 4);

  // Written beside the target and renamed over it, so a reader never sees a half-written picture
  // and a failure leaves nothing behind.
  const std::string temporary = std::string(path) + ".part";
  HANDLE handle =
      CreateFileExt(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return FALSE;
  const auto write = [&](const void* data, DWORD size) {
    DWORD written = 0;
    // A short write, as on a full disk, counts as a failure.
    return WriteFile(handle, data, size, &written, nullptr) && written == size;
  };
  const bool ok =
      write(fileHeader, sizeof fileHeader) && write(infoCopy.data(), infoBytes) && write(bits.data(), header.biSizeImage);
  // Closed before the rename or delete, which an open handle could block.
  CloseHandle(handle);
  if (!ok || !MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(temporary.c_str());
    return FALSE;
  }
  return TRUE;
}
