// Skin images: image references (a path with an optional crop area and words), the four decoders
// (BMP, PNG, ICO, CUR), the process-wide image cache that keeps decoded files for 30 s after their
// last use, and the two screen captures.
//
// Every decoder reads from memory and checks each size, count, offset and length against the
// buffer before it allocates or reads; a file that does not fit gives no image.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>

#include <string>

#include "base/imagerecords.h"

// A file read into memory.
struct ZELMemoryReader {
  const BYTE* data = nullptr;
  size_t size = 0;
  size_t position = 0;
};

// Reference flag: "center".
inline constexpr DWORD SKINIMAGE_CENTER = 1;

// Loads the image a reference names into `out` (always set: an empty image when nothing could be
// loaded). With `motion`, a reference with the word "motion" gives a new motion record sharing the
// image (the caller owns it), else null.
ZELBitmapPtr* SKINLoadImage(const char* reference, ZELBitmapPtr* out, int iconSize, const SkinEffect* effect,
                            ZELMOTION** motion);
// Path (resolved), crop area {x, y, width, height}, flags and motion record of a reference. 1.
BOOL SKINParseImageReference(const char* reference, std::string* path, RECT* crop, DWORD* flags, ZELMOTION** motion);

// The image cache. Value word: low bits 1 opaque (not PNG), 2 partial transparency; high word the
// type (0 bitmap, 1 icon, 2 cursor). A found entry's last use is refreshed; the caller gets a copy.
struct SKINImageCacheHit {
  HANDLE copy = nullptr;
  DWORD value = 0;
};
BOOL SKINImageCacheFind(const char* path, SKINImageCacheHit* hit);
// Takes the handle (destroyed when refused). Lifetime in ms, -1 for ever.
BOOL SKINImageCacheAdd(const char* path, HANDLE handle, DWORD value, LONG lifetime);
// Removes every entry whose lifetime has run out at `now` (GetTickCount); the number removed.
int SKINImageCacheExpire(DWORD now);
// Empties the cache (tests and shutdown).
void SKINImageCacheClear();
// How many files the loader read from storage (not from the cache).
LONG SKINImageFileReads();

// Decoders. Each answers null for data that is not a well-formed file of its kind.
HBITMAP PngToBitmap(ZELMemoryReader* reader, BOOL* partialTransparency);
HICON IcoToIcon(ZELMemoryReader* reader, int size);
HICON CurToIcon(ZELMemoryReader* reader);
HBITMAP BmpToBitmap(ZELMemoryReader* reader);
HICON LoadFileIcon(BOOL small, const char* path);

// Lets the user draw a rectangle over the screen and answers its pixels as the screen showed them
// (null on Escape, and at once where no screen shows windows).
HBITMAP SKINTakeScreenShot();
// The window and its children as the HTML engine last painted them; null for an empty window.
HBITMAP CaptureWindowBitmap(HWND window);
