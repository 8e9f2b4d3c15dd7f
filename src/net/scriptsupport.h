// Small routines that other script objects use: result-object checks and properties, the pause
// of ZELSleep, the state words of the stream player and item lookup of script lists.
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include <cstddef>

class CZELDispatchEx;
struct LockedList;
struct ZELBASECONTAINER;

inline constexpr size_t kContainerNameSize = 513;

// True for a live result-member record (the first 100 bytes are a heap block and carry its tag).
BOOL IsReturnDataRecord(const void* record);
// Sleeps up to `milliseconds` in 10 ms steps; a held key (virtual-key code, 0 for none) ends it early.
BOOL SleepUntilKey(DWORD milliseconds, int virtualKey);
// Appends " loaded ", " playing ", " paused " for the stream state bits 1, 2 and 4, spaces
// collapsed; nothing without a stream (null state). The text stays within its capacity.
BOOL ZELRadioStateText(char* text, size_t capacity, const DWORD* streamState);
// The item a script value names in a list keyed by UTF-16 texts: a text by key (binary search in
// a sorted list), a number as the index itself; -1 for an unknown or empty key or any other value.
LONG ZELListIndexFromVariant(LockedList* list, const VARIANT* value);
// A byte-array property (a copy of the array), or a null property without one.
BOOL ZELReturnDataAddByteArray(CZELDispatchEx* result, const WCHAR* name, SAFEARRAY* bytes);
// A text property "<prefix><number in lower-case hexadecimal>" of at most 31 characters.
BOOL ZELReturnDataAddHexText(CZELDispatchEx* result, const WCHAR* name, const char* prefix, DWORD number);
// The container's name into `name` (kContainerNameSize characters): the name its page window
// carries, else the container's own (the id it was created with, or the GUID text made for it).
// False without a container (the text is left alone).
BOOL ZELContainerGetName(const ZELBASECONTAINER* container, char* name);
