/*
 * Allocates the records of four kinds through Make, which links each to its behavior and gives
 * null on a failed allocation, so the text record's list is created only after a check.
 */
#include "behaviors/kindrecords.h"

#include <new>

namespace {

template <class T>
T* Make(ZELBehavior* behavior) {
  T* record = new (std::nothrow) T();
  if (record) record->behavior = behavior;
  return record;
}

}  // namespace

ZELRoundRectRecord* ZELRoundRectRecordInit(ZELBehavior* behavior) {
  return Make<ZELRoundRectRecord>(behavior);
}

ZELTextRecord* ZELTextRecordInit(ZELBehavior* behavior) {
  ZELTextRecord* record = Make<ZELTextRecord>(behavior);
  if (record) LLRefCreate(&record->items);
  return record;
}

ZELRadioRecord* ZELRadioButtonRecordInit(ZELBehavior* behavior) {
  return Make<ZELRadioRecord>(behavior);
}

ZELBkColorRecord* ZELBkColorRecordInit(ZELBehavior* behavior) {
  return Make<ZELBkColorRecord>(behavior);
}
