// Process-wide table of 32-bit ids for records.
//
// Script, window messages, DISPIDs, VT_UI4 arguments and "%08X" texts carry 32-bit numbers, which
// cannot hold an address here. A record that must travel as a number is entered in this table and
// travels as its id; the receiver asks the table for the record. An id is a slot index with a
// generation count, and is never handed out twice in the life of the process, so a stale copy of
// an id (its record removed) or a made-up number simply finds no record.
//
// The table does not keep a record alive: a record that other threads may destroy while its id is
// being used is held through a LockedPtr, whose weak ids play the same role.
#pragma once

#include <platform/types.h>

// Enters a record under a caller-chosen kind (a record type) and returns its id, never 0.
// Returns 0 for a null record or once the id space is used up.
DWORD IdTableAdd(void* record, DWORD kind);

// The record entered under the id with the same kind, or null for 0, a stale, unknown or
// foreign id.
void* IdTableGet(DWORD id, DWORD kind);

// Removes the entry; TRUE when the id was live with that kind. The id is never issued again.
BOOL IdTableRemove(DWORD id, DWORD kind);

// Number of live entries (for diagnostics and tests).
DWORD IdTableLiveCount();
