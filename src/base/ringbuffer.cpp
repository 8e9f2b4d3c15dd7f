/*
 * A byte ring guarded by its own lock, in which new data overwrites the oldest unread bytes.
 * Writes move the write position and raise the fill, reads do the reverse, and a peek copies the
 * newest bytes without moving anything. Reads and writes that cross the end of the block call
 * themselves for the two parts, and a reset clears while already locked, so the lock must allow
 * the same thread to enter it again.
 */
#include "base/ringbuffer.h"

#include <platform/invariant.h>

#include <algorithm>
#include <cstring>

namespace {

// The ring's shape, checked under its lock when a read or write begins and ends: the fill never
// exceeds the capacity, both positions stay inside the data block, and the unread bytes run from
// the read position to the write position.
void CheckRing(const ZELCBUFFER* record) {
  ZELCC_ASSERT(HeldByThisThread(&record->lock.section));
  ZELCC_ASSERT(record->fill <= record->capacity);
  // An empty block has no valid position, and the modulo below would divide by zero.
  if (record->capacity == 0) return;
  ZELCC_ASSERT(record->readPosition < record->capacity && record->writePosition < record->capacity);
  ZELCC_ASSERT((record->readPosition + record->fill) % record->capacity == record->writePosition);
}

void ClearLocked(ZELCBUFFER* record) {
  LockRecord(&record->lock);
  if (record->data) memset(record->data, 0, static_cast<size_t>(record->capacity) + 1);
  record->writePosition = record->readPosition = record->fill = record->skipCount = 0;
  UnlockRecord(&record->lock);
}

}  // namespace

// The caller supplies the record's memory. The lock has to be initialised before the clear, which
// takes it.
ZELCBUFFER* ZELCBufferCreate(DWORD capacity, ZELCBUFFER* record) {
  TaggedHeaderInit(record, "+ZELCBUFFER");
  record->reserved = 0;
  ++record->references;
  record->capacity = capacity;
  record->data = static_cast<BYTE*>(HeapAllocExt(static_cast<SIZE_T>(capacity) + 3));
  NamedLockInitNamed(&record->lock, "ZELCBUFFER");
  ClearLocked(record);
  return record;
}

// Unread bytes are lost. Freeing, resizing and clearing happen under one hold of the lock, so no
// reader or writer meets a new capacity with the old block.
void ZELCBufferReset(ZELCBUFFER* record, DWORD capacity) {
  LockRecord(&record->lock);
  if (record->data) HeapFreeExt(record->data);
  record->capacity = capacity;
  record->data = static_cast<BYTE*>(HeapAllocExt(static_cast<SIZE_T>(capacity) + 3));
  ClearLocked(record);
  UnlockRecord(&record->lock);
}

void ZELCBufferClear(ZELCBUFFER* record) {
  ClearLocked(record);
}

LONG RingBufferWrite(ZELCBUFFER* record, const void* bytes, DWORD length) {
  if (!record || !bytes || length == 0) return 0;
  const BYTE* source = static_cast<const BYTE*>(bytes);
  // The capacity is read under the lock: a reader may resize the ring meanwhile.
  LockRecord(&record->lock);
  if (record->capacity == 0) {
    UnlockRecord(&record->lock);
    return 0;
  }
  CheckRing(record);
  // More than the capacity at once: only the last capacity bytes can stay.
  LONG dropped = 0;
  if (length > record->capacity) {
    dropped = static_cast<LONG>(length - record->capacity);
    source += length - record->capacity;
    length = record->capacity;
  }
  LONG result;
  if (record->writePosition + length > record->capacity) {
    // The first part ends exactly at the capacity, which brings the write position back to 0 for
    // the second. With capacity 10, position 8 and length 4, the parts are 2 and 2 bytes.
    const DWORD first = record->capacity - record->writePosition;
    const LONG a = RingBufferWrite(record, source, first);
    const LONG b = RingBufferWrite(record, source + first, length - first);
    // If the first part overwrote unread bytes, the ring is full and the second must overwrite
    // too, so both losses add up. Otherwise only the second can have lost any.
    result = (a < 0 && b < 0) ? a + b : b;
  } else {
    memcpy(record->data + record->writePosition, source, length);
    record->writePosition += length;
    if (record->writePosition >= record->capacity) record->writePosition -= record->capacity;
    record->fill += length;
    result = 0;
    if (record->fill > record->capacity) {
      const DWORD over = record->fill - record->capacity;
      // The read position skips the overwritten bytes. With capacity 10, fill 9 and 3 new bytes,
      // over is 2: the reader moves on by 2 and the result is -2.
      record->readPosition = (record->readPosition + over) % record->capacity;
      record->fill = record->capacity;
      result = -static_cast<LONG>(over);
    }
  }
  CheckRing(record);
  UnlockRecord(&record->lock);
  // The result is 0 or minus the number of bytes lost, counting those of the input that never
  // fitted: 13 bytes into an empty ring of 10 give -3.
  return dropped ? result - dropped : result;
}

BOOL RingBufferRead(ZELCBUFFER* record, void* destination, DWORD length) {
  if (!record) return FALSE;
  BYTE* target = static_cast<BYTE*>(destination);
  LockRecord(&record->lock);
  CheckRing(record);
  BOOL result;
  // While skipCount is above zero, a read uses up one count and fails, leaving the destination and
  // the unread bytes as they were.
  if (record->skipCount > 0) {
    --record->skipCount;
    result = FALSE;
  } else if (record->fill < length) {
    // A short ring gives zeros and consumes nothing; there are no partial reads.
    if (target) memset(target, 0, length);
    result = FALSE;
  } else if (record->readPosition + length > record->capacity) {
    const DWORD first = record->capacity - record->readPosition;
    // Its result can be ignored: the fill covers both parts and the lock is still held, so neither
    // can fall short. A null target consumes the bytes without copying them.
    RingBufferRead(record, target, first);
    result = RingBufferRead(record, target ? target + first : nullptr, length - first);
  } else {
    if (target) memcpy(target, record->data + record->readPosition, length);
    record->readPosition += length;
    if (record->readPosition >= record->capacity) record->readPosition -= record->capacity;
    record->fill -= length;
    result = TRUE;
  }
  CheckRing(record);
  UnlockRecord(&record->lock);
  return result;
}

BOOL RingBufferPeekNewest(ZELCBUFFER* record, void* destination, DWORD length) {
  if (!record || !destination) return FALSE;
  BYTE* target = static_cast<BYTE*>(destination);
  LockRecord(&record->lock);
  CheckRing(record);
  const BOOL enough = length > 0 && record->fill >= length && length <= record->capacity;
  if (!enough) {
    memset(target, 0, length);
  } else {
    // Counts back from the write position; adding the capacity first keeps the unsigned value from
    // wrapping. With capacity 10, position 3 and length 5 the start is 8: 2 bytes come from the
    // end, 3 from the front.
    const DWORD start = (record->writePosition + record->capacity - length) % record->capacity;
    const DWORD first = std::min(length, record->capacity - start);
    memcpy(target, record->data + start, first);
    if (first < length) memcpy(target + first, record->data, length - first);
  }
  UnlockRecord(&record->lock);
  return enough;
}

// No other thread may still use the ring, as its lock is deleted here. The record itself is freed
// too, so it must be a HeapAllocExt block.
void ZELCBufferFree(ZELCBUFFER* record) {
  if (!record) return;
  if (record->data) HeapFreeExt(record->data);
  record->data = nullptr;
  NamedLockDelete(&record->lock);
  HeapFreeExt(record);
}
