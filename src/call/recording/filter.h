// Recording files by name: "[a] [b] [MM-DD-YYYY] [hh.mm.ss.mmm].wav". A name matches a pattern
// (wildcards, a substring, or the digits of its date, second field and time run together) and a
// period around a reference date-time; a pattern prefix (#wd, #dm, #my, #d, #m, #y) asks for the same
// weekday, day and month, month and year, day, month or year.
#pragma once

#include <platform/types.h>

#include "base/lockedlist.h"

// Period codes.
inline constexpr int kRecordPeriodSameDate = 100;

// 1 when the file name passes the pattern and the period around the reference ("MM/DD/YYYY
// hh:mm:ss[:mmm]"; empty: now).
BOOL RecordFileMatch(const char* reference, const char* pattern, const char* fileName, int periodCode);
// Adds each matching recording file of the folder (its sub-folders with `recursive`) to the list as
// "file://" folder "\" name, with the file size as the item's value. 0 when the folder cannot be
// listed.
BOOL RecordFilesEnum(const char* folder, LockedList* list, const char* pattern, const char* reference, int periodCode,
                     BOOL recursive);
