// ZELCBUFFER: a fixed-capacity circular byte buffer with its own lock, for one producer and one
// consumer thread. Writing never blocks or fails (the oldest bytes are dropped when full); reading
// takes exactly the length asked for or nothing.
#pragma once

#include <platform/types.h>

#include "base/heap.h"
#include "base/locks.h"

struct ZELCBUFFER {
  char tag[kTagAreaSize];  // "+ZELCBUFFER"
  DWORD reserved;
  DWORD references;
  DWORD writePosition;
  DWORD readPosition;
  DWORD fill;
  DWORD capacity;
  DWORD skipCount;  // reads still to be answered with nothing
  BYTE* data;       // capacity + 3 bytes
  NamedLock lock;   // "ZELCBUFFER"
};

ZELCBUFFER* ZELCBufferCreate(DWORD capacity, ZELCBUFFER* record);
void ZELCBufferReset(ZELCBUFFER* record, DWORD capacity);
void ZELCBufferClear(ZELCBUFFER* record);
// 0, or minus the number of oldest bytes dropped.
LONG RingBufferWrite(ZELCBUFFER* record, const void* bytes, DWORD length);
// 1 when `length` bytes were taken (a null destination discards them), 0 when nothing was.
BOOL RingBufferRead(ZELCBUFFER* record, void* destination, DWORD length);
// Copies the newest `length` bytes without taking them, so that several readers (each scope on a
// sound) see the same audio. 1 when that much has arrived; 0 with the destination zeroed when not.
BOOL RingBufferPeekNewest(ZELCBUFFER* record, void* destination, DWORD length);
// Frees the data and the lock, then the record (a HeapAllocExt block).
void ZELCBufferFree(ZELCBUFFER* record);
