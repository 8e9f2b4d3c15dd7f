// The companion records the factory makes for the painted kinds, empty and owned by their
// behavior (freed at Detach). Null when the allocation failed: the behavior stays usable and the
// kind paints nothing.
#pragma once

#include "behaviors/behavior.h"

ZELRoundRectRecord* ZELRoundRectRecordInit(ZELBehavior* behavior);
// With its (empty) list of drawn links.
ZELTextRecord* ZELTextRecordInit(ZELBehavior* behavior);
ZELRadioRecord* ZELRadioButtonRecordInit(ZELBehavior* behavior);
ZELBkColorRecord* ZELBkColorRecordInit(ZELBehavior* behavior);
